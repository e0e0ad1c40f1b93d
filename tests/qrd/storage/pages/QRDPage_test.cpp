/*
 * Checks the byte layout of the disk page header and the rules a page keeps for its use count,
 * header check and buffer. A small manager supplies the page size, header size and system page
 * number, while its storage slots do nothing. Page buffers therefore hold just what allocation and
 * the test itself put there. The last tests cover the controller that forwards to a page and the
 * text form of an object's address.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/qrd/storage/pages/QRDPageTestSupport.h"
#include "qrd/storage/pages/QRDPage.h"

namespace qrd {
namespace {

using pagetest::Catch;
using pagetest::WithCode;

// A page manager with a chosen page and header size and a chosen system page.
class TSizedPageManager : public TQRDPageManager {
public:
    // A new page carries number -1, so the default of -2 keeps it from being taken for the system
    // page.
    TSizedPageManager(uint16_t pageSize, uint16_t headerSize, int32_t systemPage = -2) : FSystemPage(systemPage) {
        SetPageSizes(pageSize, headerSize);
    }
    ~TSizedPageManager() override { FreeCache(); }
    void InternalAddPage(TQRDPage*) override {}
    void InternalRemovePage(int32_t) override {}
    void InternalReadPage(TQRDPage*) override {}
    void InternalWritePage(TQRDPage*) override {}
    bool IsSystemPage(int32_t PageNo) override { return PageNo == FSystemPage; }

private:
    int32_t FSystemPage;
};

TEST(DiskPageHeader, InitialisedHeaderBytes) {
    TSizedPageManager manager(4096, 21);
    TQRDPage page(&manager, nullptr);
    page.AllocPageBuffer();
    // The 21 bytes are the signature (4), next page number (4) and object ID (4), both -1 and so
    // all 0xFF, then checksum (4), page type (2) and three single-byte fields, all zero.
    const std::vector<uint8_t> expected = {'Q', 'R', 'S', 'P', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                           0xFF, 0,   0,   0,   0,    0,    0,    0,    0,    0};
    EXPECT_EQ(std::vector<uint8_t>(page.PageBuffer(), page.PageBuffer() + QRDDiskPageHeaderSize), expected);
    // Offset 21 is the first byte after the header, where page data starts.
    EXPECT_EQ(page.PageBuffer()[21], 0);
    EXPECT_EQ(page.PageHeader().NextPageNo(), -1);
    EXPECT_EQ(page.PageHeader().ObjectID(), -1);
}

TEST(DiskPageHeader, FieldsAtTheirOffsetsLittleEndian) {
    TQRDDiskPageHeader h;
    std::memcpy(h.Signature, "QRSP", 4);
    // Four different bytes make a wrong byte order visible: 0x01020304 must be stored as 04 03 02
    // 01.
    h.NextPageNo = 0x01020304;
    h.ObjectID = -2;
    h.CRC32 = 0xA1B2C3D4;
    h.PageType = QRDPageTypeTableMostUpdated;
    h.CRCType = 7;
    h.CipherType = 8;
    h.Reserved = 9;
    uint8_t bytes[QRDDiskPageHeaderSize] = {};
    h.Write(bytes);
    const std::vector<uint8_t> expected = {'Q',  'R',  'S',  'P',  0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF, 0xFF,
                                           0xFF, 0xD4, 0xC3, 0xB2, 0xA1, 0x0F, 0x00, 7,    8,    9};
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + QRDDiskPageHeaderSize), expected);
    const TQRDDiskPageHeader back = TQRDDiskPageHeader::Read(bytes);
    EXPECT_TRUE(back.HasSignature());
    EXPECT_EQ(back.NextPageNo, h.NextPageNo);
    EXPECT_EQ(back.ObjectID, -2);
    EXPECT_EQ(back.CRC32, h.CRC32);
    EXPECT_EQ(back.PageType, 15);
    EXPECT_EQ(back.Reserved, 9);
    // The view works on the caller's bytes directly, without a Write step: setting the page type
    // changes offsets 16 and 17 at once.
    PQRDDiskPageHeader view(bytes);
    view.SetPageType(QRDPageTypeStoredFunctions);
    view.SetNextPageNo(-1);
    EXPECT_EQ(bytes[16], 17);
    EXPECT_EQ(bytes[17], 0);
    EXPECT_EQ(view.NextPageNo(), -1);
}

TEST(DiskPageHeader, PageTypeValues) {
    // These numbers are written into page headers, so changing one would make pages already stored
    // read as another type.
    const std::pair<uint16_t, uint16_t> cases[] = {
        {QRDPageTypeGeneric, 0},       {QRDPageTypeNewDiskPage, 1},       {QRDPageTypeSystemDirectory, 5},
        {QRDPageTypeActiveSessions, 6}, {QRDPageTypeTableList, 7},          {QRDPageTypeTableLock, 9},
        {QRDPageTypeDataItem, 10},     {QRDPageTypeDataItemContinue, 11}, {QRDPageTypeRow, 12},
        {QRDPageTypeTablePageMap, 13}, {QRDPageTypeTableMetaData, 14},    {QRDPageTypeTableMostUpdated, 15},
        {QRDPageTypeStoredFunctions, 17}};
    for (const auto& [value, expected] : cases) EXPECT_EQ(value, expected);
}

TEST(Page, NewPageDefaults) {
    TSizedPageManager manager(4096, 21);
    TQRDPage page(&manager, nullptr);
    EXPECT_EQ(page.PageNo(), -1);
    EXPECT_EQ(page.StateType(), dbstData);
    EXPECT_EQ(page.TableID(), -1);
    EXPECT_EQ(page.UseCount(), 0);
    EXPECT_EQ(page.PageBuffer(), nullptr);
    EXPECT_TRUE(page.OwnBuffer());
    EXPECT_FALSE(page.Updated());
    EXPECT_FALSE(page.ContentsChecked());
    EXPECT_FALSE(page.Deleted());
    EXPECT_EQ(page.State(), 0u);
    EXPECT_EQ(page.PageSize(), 4096);
    EXPECT_EQ(page.PageHeaderSize(), 21);
    // The data size is the page size less the header: 4096 - 21 = 4075.
    EXPECT_EQ(page.PageDataSize(), 4075);
    EXPECT_EQ(page.PageManager(), &manager);
    // A page needs its manager from the start, so the constructor itself refuses null.
    const auto r = Catch([] { TQRDPage orphan(nullptr, nullptr); });
    EXPECT_EQ(r.Code, 11867);
    EXPECT_EQ(r.Text, WithCode("Nil pointer occured", 11867));
}

// The use count and the Deleted mark: who must free a page. Each row starts from a
// count and a mark, applies one operation, and gives the answer and the state after it.
TEST(Page, PinsAndDeletedMarkDecideWhoFreesThePage) {
    enum TOp { opUnpin, opDetach, opDecUseCount, opSetUseCount3, opIncUseCount };
    struct Row {
        const char* Name;
        int32_t Count;
        bool Deleted;
        TOp Op;
        bool Answer;  // Unpin / Detach: the caller frees the page
        int32_t CountAfter;
        bool DeletedAfter;
    };
    // Unpin answers true only when it takes a marked page from 1 to 0; at 0 it answers false, so a
    // page is not handed out for freeing twice. Detach answers true at once for an unheld page,
    // and otherwise sets the mark and leaves freeing to the last Unpin. With two pins, Detach
    // gives false, the first Unpin false (count 1) and the second true (count 0).
    const Row rows[] = {
        {"last pin of a marked page", 1, true, opUnpin, true, 0, true},
        {"a pin of a marked page, others left", 2, true, opUnpin, false, 1, true},
        {"last pin of a listed page", 1, false, opUnpin, false, 0, false},
        {"unpin of an unheld page", 0, false, opUnpin, false, 0, false},
        {"unpin of an unheld marked page", 0, true, opUnpin, false, 0, true},
        {"detach of an unheld page", 0, false, opDetach, true, 0, false},
        {"detach of a held page", 2, false, opDetach, false, 2, true},
        {"detach of a marked page", 1, true, opDetach, false, 1, true},
        {"decrement stops at 0", 0, true, opDecUseCount, false, 0, true},
        {"a new count keeps the mark", 1, true, opSetUseCount3, false, 3, true},
        {"a pin keeps the mark", 1, true, opIncUseCount, false, 2, true},
    };
    TSizedPageManager manager(4096, 21);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // The page lives on the stack, so a true answer is only compared and nothing is deleted on
        // its account.
        TQRDPage page(&manager, nullptr);
        page.SetUseCount(row.Count);
        page.SetDeleted(row.Deleted);
        // Stays false for the operations that give no freeing answer, which matches their rows.
        bool answer = false;
        switch (row.Op) {
            case opUnpin: answer = page.Unpin(); break;
            case opDetach: answer = page.Detach(); break;
            case opDecUseCount: EXPECT_EQ(page.DecUseCount(), row.CountAfter); break;
            case opSetUseCount3: page.SetUseCount(3); break;
            case opIncUseCount: EXPECT_EQ(page.IncUseCount(), row.CountAfter); break;
        }
        EXPECT_EQ(answer, row.Answer);
        EXPECT_EQ(page.UseCount(), row.CountAfter);
        EXPECT_EQ(page.Deleted(), row.DeletedAfter);
    }
}

TEST(Page, HeaderlessPageStillGetsHeaderBytes) {
    TSizedPageManager manager(4096, 0);
    TQRDPage page(&manager, nullptr);
    page.AllocPageBuffer();
    // With a header size of 0 the data begins at the buffer's first byte, so the header bytes
    // written on allocation lie inside the data area.
    EXPECT_EQ(page.PageData(), page.PageBuffer());
    EXPECT_EQ(std::memcmp(page.PageData(), "QRSP", 4), 0);
    EXPECT_EQ(page.PageHeader().NextPageNo(), -1);
}

TEST(Page, UseCountNeverFallsBelowZero) {
    TSizedPageManager manager(4096, 21);
    TQRDPage page(&manager, nullptr);
    EXPECT_EQ(page.IncUseCount(), 1);
    EXPECT_EQ(page.DecUseCount(), 0);
    // A surplus decrement stays at 0; a negative count would let a later pin look like no pin at
    // all.
    EXPECT_EQ(page.DecUseCount(), 0);
}

TEST(Page, IsHeaderCorrupted) {
    struct Case {
        const char* name;
        bool buffer;
        TQRDDBStateType stateType;
        int32_t pageNo;
        bool signature;
        bool corrupted;
    };
    // A page without a buffer always counts as corrupted. A data page needs the signature, while
    // an index page needs it only when the manager calls it a system page, which here is page 0.
    const Case cases[] = {
        {"no buffer", false, dbstData, 1, false, true},
        {"data page with QRSP", true, dbstData, 1, true, false},
        {"data page without QRSP", true, dbstData, 1, false, true},
        {"index page without QRSP", true, dbstIndex, 1, false, false},
        {"index page that is a system page", true, dbstIndex, 0, false, true},
        {"system index page with QRSP", true, dbstIndex, 0, true, false},
    };
    for (const Case& c : cases) {
        TSizedPageManager manager(4096, 21, 0);
        TQRDPage page(&manager, nullptr);
        page.SetPageNo(c.pageNo);
        page.SetStateType(c.stateType);
        if (c.buffer) {
            page.AllocPageBuffer();
            // One wrong byte is enough to spoil the signature, since all four must match.
            if (!c.signature) page.PageBuffer()[0] = 'X';
        }
        EXPECT_EQ(page.IsHeaderCorrupted(), c.corrupted) << c.name;
    }
}

TEST(Page, EnlargePageBuffer) {
    TSizedPageManager manager(64, 21);
    {
        TQRDPage page(&manager, nullptr);
        // The missing buffer is reported before any size is considered: 100 would be large enough
        // for a page of 64.
        auto r = Catch([&] { page.EnlargePageBuffer(100); });
        EXPECT_EQ(r.Code, 20038);
        EXPECT_EQ(r.Text, WithCode("Invalid page buffer. Buffer is Nil", 20038));
        page.AllocPageBuffer();
        // A size below the page size is refused, here 63 against 64, because the page's own bytes
        // would not fit.
        r = Catch([&] { page.EnlargePageBuffer(63); });
        EXPECT_EQ(r.Code, 20039);
        EXPECT_EQ(r.Text, WithCode("Invalid page modification", 20039));
        std::memset(page.PageBuffer(), 0xAB, 64);
        page.EnlargePageBuffer(128);
        // PageSize stays 64 although the buffer now has 128 bytes, so it must not be used as the
        // length of an enlarged buffer.
        EXPECT_EQ(page.PageSize(), 64);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(page.PageBuffer()[i], 0xAB);
        for (int i = 64; i < 128; ++i) ASSERT_EQ(page.PageBuffer()[i], 0) << i;
    }
    {
        // A borrowed buffer is replaced by an owned copy; the lender's bytes stay.
        std::vector<uint8_t> lent(64, 0x5A);
        TQRDPage page(&manager, nullptr);
        page.SetPageBuffer(lent.data());
        // Without this the page would count as owner of memory that belongs to the vector.
        page.SetOwnBuffer(false);
        page.EnlargePageBuffer(96);
        EXPECT_TRUE(page.OwnBuffer());
        EXPECT_NE(page.PageBuffer(), lent.data());
        EXPECT_EQ(page.PageBuffer()[63], 0x5A);
        EXPECT_EQ(page.PageBuffer()[64], 0);
        // Writing through the page and then looking at the vector proves that the two no longer
        // share memory.
        page.PageBuffer()[0] = 1;
        EXPECT_EQ(lent[0], 0x5A);
    }
}

// A node splitting holds one entry over its page: the larger buffer keeps the bytes, an
// enlarged buffer grows again keeping its own, and FitPageBuffer gives back a buffer of
// the page's size with its first PageSize bytes. Other buffers stay as they are.
TEST(Page, FitPageBufferAfterEnlarging) {
    TSizedPageManager manager(64, 21);
    TQRDPage page(&manager, nullptr);
    page.AllocPageBuffer();
    const uint8_t* initial = page.PageBuffer();
    // The buffer already has the page's size, so the call must keep the same pointer and not
    // reallocate.
    page.FitPageBuffer();
    EXPECT_EQ(page.PageBuffer(), initial);
    EXPECT_TRUE(page.HasOwnPageSizeBuffer());
    for (int i = 0; i < 64; ++i) page.PageBuffer()[i] = static_cast<uint8_t>(i);
    page.EnlargePageBuffer(70);
    EXPECT_FALSE(page.HasOwnPageSizeBuffer());
    // Marks the six bytes beyond the page size. They survive the next growth only if it copies the
    // buffer's current 70 bytes and not just the first 64.
    for (int i = 64; i < 70; ++i) page.PageBuffer()[i] = 0xEE;
    page.EnlargePageBuffer(200);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(page.PageBuffer()[i], i);
    for (int i = 64; i < 70; ++i) ASSERT_EQ(page.PageBuffer()[i], 0xEE) << i;
    for (int i = 70; i < 200; ++i) ASSERT_EQ(page.PageBuffer()[i], 0) << i;
    // Shrinking drops everything from offset 64 on, so whatever lies there must have been moved
    // elsewhere first.
    page.FitPageBuffer();
    EXPECT_TRUE(page.HasOwnPageSizeBuffer());
    for (int i = 0; i < 64; ++i) ASSERT_EQ(page.PageBuffer()[i], i);

    std::vector<uint8_t> lent(64, 0x5A);
    TQRDPage borrowed(&manager, nullptr);
    borrowed.SetPageBuffer(lent.data());
    borrowed.SetOwnBuffer(false);
    // Fitting leaves a borrowed buffer alone: same pointer, still not owned. Enlarging, by
    // contrast, replaces it with an owned copy.
    borrowed.FitPageBuffer();
    EXPECT_EQ(borrowed.PageBuffer(), lent.data());
    EXPECT_FALSE(borrowed.OwnBuffer());
}

TEST(PageController, ForwardsToThePage) {
    TSizedPageManager manager(4096, 21);
    TQRDPage page(&manager, nullptr);
    page.AllocPageBuffer();
    TQRDPageController view(&page);
    view.SetPageNo(12);
    view.SetUseCount(3);
    EXPECT_EQ(page.PageNo(), 12);
    EXPECT_EQ(page.UseCount(), 3);
    EXPECT_EQ(view.PageBuffer(), page.PageBuffer());
    EXPECT_EQ(view.PageSize(), 4096);
    EXPECT_EQ(view.PageManager(), &manager);
    // Growing goes through the view, and both must then answer the same buffer; a pointer fetched
    // before this call should not be used after it.
    view.EnlargePageBuffer(5000);
    EXPECT_EQ(view.PageBuffer(), page.PageBuffer());
}

TEST(ObjectIdentity, EightUpperCaseHexDigits) {
    // The addresses are made up and only turned into text, never dereferenced. Short values are
    // padded on the left, so 0x1F becomes 0000001F.
    EXPECT_EQ(ObjectIdentityText(reinterpret_cast<const void*>(uintptr_t{0xABCDEF12})), "ABCDEF12");
    EXPECT_EQ(ObjectIdentityText(reinterpret_cast<const void*>(uintptr_t{0x1F})), "0000001F");
}

}  // namespace
}  // namespace qrd
