/*
 * Exercises a page manager that keeps pages up to a budget in memory and puts the later ones in a
 * temporary file. Most tests add pages filled with one known byte through AddWritten and fetch
 * them through ReadBack, so a page stored in the wrong place shows up as a wrong fill. Pages must
 * be removed before Close, which raises an error while any are still counted; RemoveAll does this
 * at the end of a test. Further tests save the manager to a stream and load it again, cutting or
 * altering single fields to see which error code each one gives.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "tests/qrd/storage/pages/QRDPageTestSupport.h"
#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/storage/pages/QRDPage.h"
#include "tests/qrd/foundation/EncryptionFlag.h"

namespace qrd {
namespace {

using pagetest::Catch;
using pagetest::WithCode;

// Adds a page, fills it with Fill and writes it; answers its number.
int32_t AddWritten(TQRDTemporaryPageManager& m, uint8_t Fill) {
    TQRDPage page(&m, nullptr);
    // The fill covers all 4096 bytes and leaves no valid page header. Index pages carry none here,
    // whereas a dbstData page with a damaged header is refused by InternalWritePage, as the Errors
    // test shows.
    page.SetStateType(dbstIndex);
    m.InternalAddPage(&page);
    std::memset(page.PageBuffer(), Fill, 4096);
    m.DirectWritePage(&page);
    return page.PageNo();
}

// Reads through a new page object, so the bytes come from the manager and not from the buffer that
// was written. The number and state type are set before InitPage, and the result is a copy that
// outlives the page.
std::vector<uint8_t> ReadBack(TQRDTemporaryPageManager& m, int32_t PageNo) {
    TQRDPage page(&m, nullptr);
    page.SetPageNo(PageNo);
    page.SetStateType(dbstIndex);
    m.InitPage(&page);
    m.DirectReadPage(&page);
    return std::vector<uint8_t>(page.PageBuffer(), page.PageBuffer() + 4096);
}

void RemoveAll(TQRDTemporaryPageManager& m) {
    // AllocatedPageCount is the bound on the numbers handed out, not the number of live pages:
    // after four adds and the removal of page 2 it is still 4. Freed numbers therefore have to be
    // skipped.
    for (int32_t n = 0; n < m.AllocatedPageCount(); ++n)
        if (m.IsPageAllocated(n)) m.DirectRemovePage(n);
}

// A stream that takes only Limit bytes.
class TLimitedStream : public platform::TMemoryStream {
public:
    explicit TLimitedStream(int64_t limit) : FLimit(limit) {}
    int64_t Write(const void* Buffer, int64_t Count) override {
        // Only the room left before the limit is passed on: with a limit of 20 and the position at
        // 16, a write of 8 bytes stores 4. The lower bound of 0 keeps the count from going
        // negative once the position is past the limit.
        const int64_t room = std::max<int64_t>(0, FLimit - Position());
        return platform::TMemoryStream::Write(Buffer, std::min(Count, room));
    }

private:
    int64_t FLimit;
};

// With a budget of 2, pages 0 and 1 stay in memory and no file exists until page 2 is added. From
// there on a page lies at (number - 2) * 4096 in the file, so each further page adds 4096 bytes.
TEST(TemporaryPageManager, BudgetSplitsMemoryAndFilePages) {
    TQRDTemporaryPageManager m(2);
    EXPECT_EQ(m.ClassName(), "TQRDTemporaryPageManager");
    EXPECT_EQ(m.PageSize(), 4096);
    EXPECT_EQ(m.PageHeaderSize(), 0);
    struct Case {
        uint8_t fill;
        int32_t pageNo;
        int64_t fileSizeAfter;  // -1: no file yet
    };
    const Case cases[] = {{0xA0, 0, -1}, {0xA1, 1, -1}, {0xA2, 2, 4096}, {0xA3, 3, 8192}};
    for (const Case& c : cases) {
        EXPECT_EQ(AddWritten(m, c.fill), c.pageNo);
        if (c.fileSizeAfter < 0)
            EXPECT_EQ(m.TempPageFile(), nullptr) << c.pageNo;
        else
            EXPECT_EQ(m.TempPageFile()->Size(), c.fileSizeAfter) << c.pageNo;
    }
    EXPECT_EQ(m.MemoryPageManager().PageCount(), 2);
    EXPECT_EQ(m.MemoryPageManager().DataPtr(1)[0], 0xA1);
    // Page 2 at file offset 0, page 3 at 4096.
    uint8_t bytes[2] = {};
    // Two bytes read at 4095 straddle the page boundary: the last byte of page 2 and the first of
    // page 3.
    m.TempPageFile()->SetPosition(4095);
    m.TempPageFile()->Read(bytes, 2);
    EXPECT_EQ(bytes[0], 0xA2);
    EXPECT_EQ(bytes[1], 0xA3);

    // The freed number 2 is not handed out again; the next page gets 4. Five adds less one removal
    // leave a page count of 4.
    m.DirectRemovePage(2);
    EXPECT_EQ(AddWritten(m, 0xA4), 4);
    EXPECT_EQ(ReadBack(m, 3), std::vector<uint8_t>(4096, 0xA3));
    EXPECT_EQ(ReadBack(m, 4), std::vector<uint8_t>(4096, 0xA4));
    EXPECT_EQ(ReadBack(m, 0), std::vector<uint8_t>(4096, 0xA0));
    EXPECT_EQ(m.PageCount(), 4);
    RemoveAll(m);
    m.Close();
}

// With a budget of 1, the second page belongs to the file, and adding it creates the file even
// though nothing has been written to it yet.
TEST(TemporaryPageManager, DirectAddPageCountsLikeInternalAddPage) {
    TQRDTemporaryPageManager m(1);
    EXPECT_EQ(m.DirectAddPage(), 0);
    EXPECT_EQ(m.DirectAddPage(), 1);
    EXPECT_EQ(m.AllocatedPageCount(), 2);
    EXPECT_NE(m.TempPageFile(), nullptr);
    EXPECT_EQ(m.PageCount(), 2);
    // A file page that was never written reads as zeros.
    EXPECT_EQ(ReadBack(m, 1), std::vector<uint8_t>(4096, 0));
    RemoveAll(m);
    m.Close();
}

// A budget of 2 leaves 300 of the 302 pages to the file stream, 1228800 bytes, which is enough to
// move it out of memory into a real file. That file must exist while the manager lives and be gone
// after its destruction, so the path is kept outside the inner scope.
TEST(TemporaryPageManager, PagesPastTheBudgetMoveTheStreamToDisk) {
    std::string path;
    {
        auto m = std::make_unique<TQRDTemporaryPageManager>(2);
        for (int i = 0; i < 302; ++i) AddWritten(*m, static_cast<uint8_t>(i));
        ASSERT_NE(m->TempPageFile(), nullptr);
        EXPECT_FALSE(m->TempPageFile()->InMemory());
        path = platform::WideToUtf8(m->TempPageFile()->FileName());
        const std::filesystem::path file(path);
        const char* tmp = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp. Both folders are made canonical
        // before they are compared, because the temporary folder may be reached through a symbolic
        // link.
        const std::filesystem::path folder(tmp != nullptr && *tmp != 0 ? tmp : "/tmp");
        EXPECT_EQ(std::filesystem::weakly_canonical(file.parent_path()), std::filesystem::weakly_canonical(folder));
        EXPECT_EQ(file.filename().string().rfind("QRD", 0), 0u) << path;
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // Only the owner may read or write the file.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        // The fill wraps at 256, so page 301 holds the byte 45.
        EXPECT_EQ(ReadBack(*m, 301), std::vector<uint8_t>(4096, static_cast<uint8_t>(301)));
        RemoveAll(*m);
        m->Close();
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Page 1 is freed and page 0 stays counted, which sets up the cases: reading or writing number 1
// must fail, and Close must fail because of page 0.
TEST(TemporaryPageManager, Errors) {
    TQRDTemporaryPageManager m(1);
    AddWritten(m, 1);
    AddWritten(m, 2);
    m.DirectRemovePage(1);
    const std::string identity = ObjectIdentityText(&m);
    TQRDPage freed(&m, nullptr);
    freed.SetPageNo(1);
    freed.SetStateType(dbstIndex);
    freed.AllocPageBuffer();
    TQRDPage plain(&m, nullptr);
    plain.SetPageNo(0);
    plain.SetStateType(dbstData);
    plain.AllocPageBuffer();
    // Overwriting a header byte makes the write fail, since this page is of type dbstData, the
    // StateType 3 in the expected message.
    plain.PageBuffer()[1] = 'X';
    struct Case {
        const char* name;
        int32_t code;
        std::string text;
        std::function<void()> action;
    };
    const Case cases[] = {
        {"read of a free number", 10396, "Not released page is allocated", [&] { m.InternalReadPage(&freed); }},
        {"write of a free number", 10397, "Not released page is allocated", [&] { m.InternalWritePage(&freed); }},
        {"write without page", 12292, "Nil pointer occured", [&] { m.InternalWritePage(nullptr); }},
        {"write of a corrupted header", 12293,
         "Error - cannot write page. Page header is corrupted, pageNo = 0, StateType = 3, "
         "PageManager.ClassName = TQRDTemporaryPageManager, PageManager = " +
             identity,
         [&] { m.InternalWritePage(&plain); }},
        {"close with a page counted", 20036, "Index pages are not released", [&] { m.Close(); }},
    };
    for (const Case& c : cases) {
        const auto r = Catch(c.action);
        EXPECT_EQ(r.Code, c.code) << c.name;
        EXPECT_EQ(r.Text, WithCode(c.text, c.code)) << c.name;
    }
    // None of the refused calls changed the count; page 0 is still there when the manager is
    // destroyed.
    EXPECT_EQ(m.PageCount(), 1);
}

// The destructor has to cope with pages that are still counted, the state in which Close raises
// 20036. An exception leaving a destructor would normally end the program.
TEST(TemporaryPageManager, DestroyWithPagesCountedRaisesNothing) {
    EXPECT_NO_THROW({
        TQRDTemporaryPageManager m(1);
        AddWritten(m, 1);
        AddWritten(m, 2);
    });
}

TEST(TemporaryPageManager, StreamFormRoundTrip) {
    TQRDTemporaryPageManager m(2);
    for (uint8_t fill : {0x10, 0x11, 0x12, 0x13}) AddWritten(m, fill);
    m.DirectRemovePage(2);
    TQRDMemoryStream stream;
    m.SaveToStream(stream);
    // The memory part has 35 bytes of fields and then 50 pages, although only two pages are in use
    // there. Next come 33 bytes of the manager's own fields and the page file. The file still
    // contributes two pages, because removing page 2 does not shrink it: 204835 + 33 + 8192 =
    // 213060 bytes.
    const int64_t memoryPart = 20 + 8 + 7 + 50 * 4096;
    const int64_t fixedPart = 8 + 1 + 4 + 4 + 2 + 2 + 4 + 8;
    ASSERT_EQ(stream.Size(), memoryPart + fixedPart + 2 * 4096);
    EXPECT_EQ(stream.Position(), stream.Size());
    // The map byte 0x0B is binary 1011, the bits of pages 0, 1 and 3. All numbers are stored low
    // byte first, so 4096 appears as 0, 0x10.
    const uint8_t* fixed = stream.Buffer() + memoryPart;
    // Map (4 bits, 3 set: 0, 1, 3), allocated 4, budget 2, page size 4096, header 0,
    // page count 3, file size 8192.
    const std::vector<uint8_t> expected = {4, 0, 0, 0, 3, 0, 0, 0, 0x0B, 4, 0, 0, 0, 2, 0, 0, 0,
                                           0, 0x10, 0, 0, 3, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(fixed, fixed + expected.size()), expected);

    stream.SetPosition(0);
    // The budget of 7 is deliberately different from the saved one: loading must replace it with
    // 2, or pages would be looked up in the wrong place.
    TQRDTemporaryPageManager loaded(7);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(loaded.MaxMemoryPageCount(), 2);
    EXPECT_EQ(loaded.PageCount(), 3);
    EXPECT_FALSE(loaded.IsPageAllocated(2));
    for (const auto& [pageNo, fill] : std::vector<std::pair<int32_t, uint8_t>>{{0, 0x10}, {1, 0x11}, {3, 0x13}})
        EXPECT_EQ(ReadBack(loaded, pageNo), std::vector<uint8_t>(4096, fill)) << pageNo;
    // Numbering continues after the highest number handed out before saving; the gap at page 2 is
    // not filled.
    EXPECT_EQ(AddWritten(loaded, 0x14), 4);
    RemoveAll(loaded);
    loaded.Close();
    RemoveAll(m);
    m.Close();
}

// Each field has its own code for a failed write and a failed read. Every case ends the stream
// exactly where a field begins, so that field is the first one that cannot be transferred. Offsets
// 0, 20 and 35 lie in the memory part, the others in the manager's own fields after the page map.
TEST(TemporaryPageManager, StreamErrorCodes) {
    TQRDTemporaryPageManager m(1);
    AddWritten(m, 1);
    AddWritten(m, 2);
    TQRDMemoryStream full;
    m.SaveToStream(full);
    const int64_t fixedStart = 20 + 8 + 7 + 50 * 4096 + 8 + 1;
    struct Case {
        int64_t at;
        int32_t writeCode;
        int32_t readCode;
    };
    const Case cases[] = {{fixedStart, 11196, 11202},      {fixedStart + 4, 11197, 11203},
                          {fixedStart + 8, 11198, 11204},  {fixedStart + 10, 11199, 11205},
                          {fixedStart + 12, 11200, 11206}, {fixedStart + 16, 11201, 11207},
                          {0, 10362, 10369},               {20, 10398, 10401},
                          {35, 10368, 10375}};
    for (const Case& c : cases) {
        TLimitedStream limited(c.at);
        auto r = Catch([&] { m.SaveToStream(limited); });
        EXPECT_EQ(r.Code, c.writeCode) << c.at;
        EXPECT_NE(r.Text.find("Cannot write to stream. Position = "), std::string::npos) << r.Text;
        TQRDMemoryStream cut;
        // Copies only the first c.at bytes of a complete image, so loading runs out of input at
        // the same place where the limited stream stopped the write.
        cut.Write(full.Buffer(), c.at);
        cut.SetPosition(0);
        TQRDTemporaryPageManager target(1);
        r = Catch([&] { target.LoadFromStream(cut); });
        EXPECT_EQ(r.Code, c.readCode) << c.at;
        EXPECT_NE(r.Text.find("Cannot read from stream. Position = "), std::string::npos) << r.Text;
    }
    RemoveAll(m);
    m.Close();
}

// Loading must reject values that are readable but impossible, with the same codes as a field that
// cannot be read. Each case overwrites a single field of a valid image, so the code points to that
// field alone.
TEST(TemporaryPageManager, StoredSizesAndCountsAreCheckedBeforeAnyFileGrows) {
    TQRDTemporaryPageManager m(1);
    AddWritten(m, 1);
    AddWritten(m, 2);
    TQRDMemoryStream full;
    m.SaveToStream(full);
    const size_t fixedStart = 20 + 8 + 7 + 50 * 4096 + 8 + 1;
    struct Case {
        const char* Name;
        size_t At;
        std::vector<uint8_t> Value;
        int32_t Code;
    };
    // The image holds two pages, so a count of 9 contradicts the map. In the file size, a 1 in the
    // sixth byte means 2^40, and the bytes 1, 0x10 mean 4097, one more than a whole page.
    const std::vector<Case> cases = {
        {"budget below 0", fixedStart + 4, {0xFF, 0xFF, 0xFF, 0xFF}, 11203},
        {"page size 10", fixedStart + 8, {10, 0}, 11204},
        {"page header size 4", fixedStart + 10, {4, 0}, 11205},
        {"page count not the pages the map marks", fixedStart + 12, {9, 0, 0, 0}, 11206},
        {"page file of 2^40 bytes", fixedStart + 16, {0, 0, 0, 0, 0, 1, 0, 0}, 11207},
        {"page file not whole pages", fixedStart + 16, {1, 0x10, 0, 0, 0, 0, 0, 0}, 11207},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(full.Buffer(), full.Buffer() + full.Size());
        std::copy(c.Value.begin(), c.Value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.At));
        TQRDMemoryStream in;
        in.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        in.SetPosition(0);
        TQRDTemporaryPageManager target(1);
        const auto r = Catch([&] { target.LoadFromStream(in); });
        EXPECT_EQ(r.Code, c.Code) << c.Name;  // the destructor releases what was loaded
    }
    RemoveAll(m);
    m.Close();
}

// ---- The page file on disk ---------------------------------------------------------
// Plain while no database encryption is in use, enciphered while it is, and read
// back plain either way.

// The names the page-file test below uses for the helpers above.
const auto& AddFilled = AddWritten;
const auto& PageBytes = ReadBack;
using Bytes = std::vector<uint8_t>;
using EncryptionFlagScope = test_support::EncryptionFlag;

size_t LongestRun(const Bytes& bytes) {
    size_t best = 0, current = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A byte equal to its predecessor extends the run and any other starts a new one at 1: 5,
        // 5, 7 gives 2. The i > 0 test keeps the first byte from looking before the start, and
        // empty input gives 0.
        current = i > 0 && bytes[i] == bytes[i - 1] ? current + 1 : 1;
        best = std::max(best, current);
    }
    return best;
}

TEST(TemporaryPageManager, PageFileIsEncipheredWhileEncryptionIsInUse) {
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted);
        // Set before the manager is created and, being declared first, restored only after the
        // manager is gone, so the flag stays the same for the manager's whole life.
        const EncryptionFlagScope flag(encrypted);
        auto m = std::make_unique<TQRDTemporaryPageManager>(2);
        for (int i = 0; i < 302; ++i) AddFilled(*m, static_cast<uint8_t>(i));
        ASSERT_NE(m->TempPageFile(), nullptr);
        ASSERT_FALSE(m->TempPageFile()->InMemory());
        ASSERT_NE(m->TempPageFile()->FileStream(), nullptr);
        EXPECT_EQ(m->TempPageFile()->FileStream()->Enciphering(), encrypted);

        // The first block of the file holds pages 2 to 9 and has been written out.
        std::ifstream in(platform::WideToUtf8(m->TempPageFile()->FileName()), std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration. The file is read through its own stream, so it shows the bytes on
        // disk and not the manager's decoded view.
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GE(file.size(), 8u * 4096u);
        const Bytes first(file.begin(), file.begin() + 4096);
        if (encrypted) {
            EXPECT_NE(first, Bytes(4096, 2));
            // A plain page would give a run of 4096 equal bytes. The limit of 64 also catches a
            // partly plain block, which the comparison of the first page alone could miss.
            EXPECT_LT(LongestRun(Bytes(file.begin(), file.begin() + 8 * 4096)), 64u);
        } else {
            EXPECT_EQ(first, Bytes(4096, 2));
        }
        // The numbers cover a memory page, the first and last page of the first block, one in the
        // middle and the last page added.
        for (int32_t pageNo : {0, 2, 9, 150, 301})
            EXPECT_EQ(PageBytes(*m, pageNo), Bytes(4096, static_cast<uint8_t>(pageNo))) << pageNo;
        for (int32_t n = 0; n < m->AllocatedPageCount(); ++n)
            if (m->IsPageAllocated(n)) m->DirectRemovePage(n);
        m->Close();
    }
}

}  // namespace
}  // namespace qrd
