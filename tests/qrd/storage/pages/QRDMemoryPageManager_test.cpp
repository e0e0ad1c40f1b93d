/*
 * Exercises the in-memory page manager: how it hands out page numbers and buffers, reads and
 * writes pages, raises coded errors and stores itself in a stream. AddNumberedPages fills a
 * manager with recognisable bytes, and RemoveAll empties it again. Tests that end with Close first
 * remove their pages, because Close raises 20023 while a page is still counted. The stream tests
 * load a saved image into a second manager: whole, cut short, or with one field changed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/qrd/storage/pages/QRDPageTestSupport.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/storage/pages/QRDPage.h"

namespace qrd {
namespace {

using pagetest::Catch;
using pagetest::WithCode;

// Adds Count pages and writes their number into the first byte of each.
void AddNumberedPages(TQRDMemoryPageManager& m, int32_t Count) {
    for (int32_t i = 0; i < Count; ++i) {
        // The page object lives for one round only; the bytes written through it stay, because its
        // buffer is the manager's own.
        TQRDPage page(&m, nullptr);
        m.InternalAddPage(&page);
        // The added one keeps page 0 apart from a zeroed buffer: page 0 holds 1, page 4 holds 5.
        page.PageBuffer()[0] = static_cast<uint8_t>(page.PageNo() + 1);
        page.PageBuffer()[4095] = 0xEE;
    }
}

// Goes through the allocated slots, not PageCount, since removed numbers leave holes and the slots
// past the last page were never handed out.
void RemoveAll(TQRDMemoryPageManager& m) {
    for (int32_t n = 0; n < m.AllocatedPageCount(); ++n)
        if (m.IsPageAllocated(n)) m.DirectRemovePage(n);
}

TEST(MemoryPageManager, BuffersComeInStepsOfFifty) {
    struct Case {
        int32_t pages;
        int32_t buffers;
        int32_t allocated;
    };
    // Page 51 no longer fits the first fifty buffers, so a second step brings the total to 100.
    const Case cases[] = {{1, 50, 50}, {50, 50, 50}, {51, 100, 100}};
    for (const Case& c : cases) {
        TQRDMemoryPageManager m;
        AddNumberedPages(m, c.pages);
        EXPECT_EQ(m.DataPtrCount(), c.buffers) << c.pages;
        EXPECT_EQ(m.AllocatedPageCount(), c.allocated) << c.pages;
        EXPECT_EQ(m.PageCount(), c.pages);
        // The highest number in use, not the last buffer: 50 for 51 pages, although 100 are
        // allocated.
        EXPECT_EQ(m.LastAllocatedPageNo(), c.pages - 1);
        RemoveAll(m);
        m.Close();
    }
}

TEST(MemoryPageManager, PagesBorrowTheStoredBuffer) {
    TQRDMemoryPageManager m;
    EXPECT_EQ(m.PageSize(), 4096);
    EXPECT_EQ(m.PageHeaderSize(), 0);
    EXPECT_EQ(m.ClassName(), "TQRDMemoryPageManager");
    TQRDPage page(&m, nullptr);
    m.InternalAddPage(&page);
    EXPECT_EQ(page.PageNo(), 0);
    EXPECT_FALSE(page.OwnBuffer());
    EXPECT_EQ(page.PageBuffer(), m.DataPtr(0));
    m.DirectRemovePage(0);
    m.Close();
}

TEST(MemoryPageManager, RemovedNumberIsHandedOutAgainWithZeros) {
    TQRDMemoryPageManager m;
    AddNumberedPages(m, 5);
    m.DirectRemovePage(2);
    EXPECT_EQ(m.PageCount(), 4);
    const int32_t n = m.DirectAddPage();
    // The hole at 2 is filled before a new number is taken.
    EXPECT_EQ(n, 2);
    const uint8_t* buffer = m.DataPtr(2);
    // Page 2 held 3 in its first byte and 0xEE in its last, so a buffer reused without clearing
    // would fail here.
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 4096), std::vector<uint8_t>(4096, 0));
    EXPECT_EQ(m.DataPtr(3)[0], 4);  // other pages keep their bytes
    // Numbers 0 to 4 are in use again, so the next one extends the range.
    EXPECT_EQ(m.DirectAddPage(), 5);
    RemoveAll(m);
    m.Close();
}

TEST(MemoryPageManager, ReadAndWrite) {
    TQRDMemoryPageManager m;
    AddNumberedPages(m, 2);
    TQRDPage page(&m, nullptr);
    page.SetPageNo(1);
    page.SetStateType(dbstIndex);
    page.AllocPageBuffer();  // an owned buffer is dropped by the read
    m.DirectReadPage(&page);
    EXPECT_FALSE(page.OwnBuffer());
    EXPECT_EQ(page.PageBuffer()[0], 2);
    // An enlarged page owns its buffer: writing copies it back.
    page.EnlargePageBuffer(8192);
    page.PageBuffer()[0] = 0x77;
    // Offset 5000 exists only in the enlarged buffer; the stored page ends at 4096.
    page.PageBuffer()[5000] = 0x66;
    // Still the old byte: the enlarged buffer is a separate copy until the page is written.
    EXPECT_EQ(m.DataPtr(1)[0], 2);
    m.DirectWritePage(&page);
    EXPECT_EQ(m.DataPtr(1)[0], 0x77);
    RemoveAll(m);
    m.Close();
}

TEST(MemoryPageManager, Errors) {
    struct Case {
        const char* name;
        int32_t code;
        std::string text;
    };
    TQRDMemoryPageManager m;
    AddNumberedPages(m, 2);
    // Page 1 becomes the free number for the first two cases, while page 0 stays counted and makes
    // Close fail.
    m.DirectRemovePage(1);
    const std::string identity = ObjectIdentityText(&m);
    TQRDPage freed(&m, nullptr);
    freed.SetPageNo(1);
    freed.SetStateType(dbstIndex);
    freed.AllocPageBuffer();
    TQRDPage plain(&m, nullptr);
    plain.SetPageNo(0);
    plain.SetStateType(dbstRow);
    plain.AllocPageBuffer();
    // Page 0 is in use, so its write gets past the free-number error and fails on the header
    // instead.
    plain.PageBuffer()[0] = 'X';
    const std::vector<std::pair<Case, std::function<void()>>> cases = {
        {{"read of a free number", 10392, "Not released page is allocated"}, [&] { m.InternalReadPage(&freed); }},
        {{"write of a free number", 10393, "Not released page is allocated"}, [&] { m.InternalWritePage(&freed); }},
        {{"write without page", 12294, "Nil pointer occured"}, [&] { m.InternalWritePage(nullptr); }},
        {{"write of a corrupted header", 12295,
          "Error - cannot write page. Page header is corrupted, pageNo = 0, StateType = 7, "
          "PageManager.ClassName = TQRDMemoryPageManager, PageManager = " +
              identity},
         [&] { m.InternalWritePage(&plain); }},
        {{"close with a page counted", 20023, "Index pages are not released"}, [&] { m.Close(); }},
    };
    for (const auto& [c, action] : cases) {
        const auto r = Catch(action);
        EXPECT_EQ(r.Code, c.code) << c.name;
        EXPECT_EQ(r.Text, WithCode(c.text, c.code)) << c.name;
    }
    // The failed calls, Close included, leave the count as it was.
    EXPECT_EQ(m.PageCount(), 1);
    // Destroyed with a page still counted: nothing is raised.
}

TEST(MemoryPageManager, DestroyWithPagesCountedRaisesNothing) {
    // The manager is destroyed at the end of this block, so its destructor runs inside the check.
    EXPECT_NO_THROW({
        TQRDMemoryPageManager m;
        AddNumberedPages(m, 3);
    });
}

TEST(MemoryPageManager, StreamFormRoundTrip) {
    TQRDMemoryPageManager m;
    AddNumberedPages(m, 5);
    TQRDMemoryStream stream;
    m.SaveToStream(stream);
    // Little-endian fields: 50 allocated pages, last page 4, allocate by 50, page size 0x1000 =
    // 4096, header size 0, page count 5. The page map follows from byte 20; its 0x1F has the low
    // five bits set, one for each page in use.
    const std::vector<uint8_t> head = {0x32, 0, 0, 0, 0x04, 0, 0, 0, 0x32, 0, 0, 0, 0x00, 0x10,
                                       0x00, 0, 5, 0, 0, 0, 0x32, 0, 0, 0, 0x05, 0, 0, 0, 0x1F, 0};
    ASSERT_GE(stream.Size(), static_cast<int64_t>(head.size()));
    EXPECT_EQ(std::vector<uint8_t>(stream.Buffer(), stream.Buffer() + head.size()), head);
    // 20 bytes of fields, 8 of map counts, 7 for 50 map bits rounded up to bytes, then all fifty
    // buffers, used or not.
    EXPECT_EQ(stream.Size(), 20 + 8 + 7 + 50 * 4096);

    stream.SetPosition(0);
    TQRDMemoryPageManager loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.PageCount(), 5);
    EXPECT_EQ(loaded.AllocatedPageCount(), 50);
    EXPECT_EQ(loaded.LastAllocatedPageNo(), 4);
    for (int32_t n = 0; n < 50; ++n)
        ASSERT_EQ(std::memcmp(loaded.DataPtr(n), m.DataPtr(n), 4096), 0) << n;
    // The map came back with the pages, so the first free number is still 5.
    EXPECT_EQ(loaded.DirectAddPage(), 5);
    RemoveAll(loaded);
    loaded.Close();
    RemoveAll(m);
    m.Close();
}

TEST(MemoryPageManager, StreamErrorsCarryTheItemsCode) {
    TQRDMemoryPageManager m;
    AddNumberedPages(m, 1);
    TQRDMemoryStream full;
    m.SaveToStream(full);
    // Cut after each item: the read of the next item fails with its code.
    struct Case {
        int64_t keep;
        int32_t code;
    };
    // Each keep is the offset where an item starts: 14 bytes end just after the page size, so
    // reading the header size fails with 10373.
    const Case cases[] = {{0, 10369}, {4, 10370}, {8, 10371}, {12, 10372}, {14, 10373},
                          {16, 10374}, {20, 10401}, {24, 10426}, {28, 10402}, {35, 10375}};
    for (const Case& c : cases) {
        TQRDMemoryStream cut;
        cut.Write(full.Buffer(), c.keep);
        cut.SetPosition(0);
        TQRDMemoryPageManager target;
        const auto r = Catch([&] { target.LoadFromStream(cut); });
        EXPECT_EQ(r.Code, c.code) << c.keep;
        EXPECT_NE(r.Text.find("Cannot read from stream. Position = "), std::string::npos) << r.Text;
    }
    RemoveAll(m);
    m.Close();
}


TEST(MemoryPageManager, StoredSizesAndCountsAreCheckedBeforeAnythingIsTaken) {
    TQRDMemoryPageManager m;
    AddNumberedPages(m, 2);
    TQRDMemoryStream full;
    m.SaveToStream(full);
    struct Case {
        const char* Name;
        // Byte offset of the field in the saved image, in the layout the round-trip test spells
        // out.
        size_t At;
        std::vector<uint8_t> Value;
        int32_t Code;
    };
    const std::vector<Case> cases = {
        {"allocated page count below 0", 0, {0xFF, 0xFF, 0xFF, 0xFF}, 10369},
        {"last allocated page 2^31 - 1", 4, {0xFF, 0xFF, 0xFF, 0x7F}, 10370},
        {"allocate by 0", 8, {0, 0, 0, 0}, 10371},
        {"page size 10", 12, {10, 0}, 10372},
        {"page header size 4", 14, {4, 0}, 10373},
        {"page count not the pages the map marks", 16, {3, 0, 0, 0}, 10374},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so only one field is wrong at a time.
        std::vector<uint8_t> bytes(full.Buffer(), full.Buffer() + full.Size());
        std::copy(c.Value.begin(), c.Value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.At));
        TQRDMemoryStream in;
        in.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        in.SetPosition(0);
        TQRDMemoryPageManager target;
        EXPECT_EQ(Catch([&] { target.LoadFromStream(in); }).Code, c.Code) << c.Name;
        // The load was refused before a single buffer was allocated.
        EXPECT_EQ(target.DataPtrCount(), 0) << c.Name;
    }
    RemoveAll(m);
    m.Close();
}

}  // namespace
}  // namespace qrd
