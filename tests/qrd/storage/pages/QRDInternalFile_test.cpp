// Internal files: chains of pages, whole-file access with packing, resizing, chain
// walking and the errors of the whole-file operations.

#include "qrd/storage/pages/QRDInternalFile.h"

#include "qrd/storage/pages/QRDCache.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "tests/common/AllocationCap.h"
#include "tests/qrd/storage/pages/StorageClockScope.h"
#include "tests/qrd/storage/pages/DatabaseFileTestSupport.h"
#include "tests/qrd/storage/pages/InternalFileTestSupport.h"

namespace {

using dbfile_test::ErrorOf;
using dbfile_test::RaisedError;
using dbfile_test::WithCode;
using ifile_test::ChainPageManager;
using qrd::TQRDInternalDBFile;
using qrd::TQRDInternalFileOperation;

// Linear congruential generator: the 32-bit state wraps by unsigned arithmetic and bits 16 to 23
// of each state become a byte, so a seed gives the same bytes on each run. With seed 1 the first
// state is 1103527590 and the first byte 198. Tests that rewrite a file pass another seed, so that
// old bytes left behind do not compare equal to the new ones.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

// Text repeated, so that it packs well.
std::vector<uint8_t> Text(size_t size) {
    static const char kWords[] = "internal file data ";
    std::vector<uint8_t> bytes(size);
    // The modulus is sizeof minus one, 19, which keeps the terminating zero of the literal out of
    // the data: byte 19 is the first letter again.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(kWords[i % (sizeof kWords - 1)]);
    return bytes;
}

// Fixture for whole files on a page manager kept by the test. The files hold a plain pointer to
// FManager, so they must be gone before it; as locals of a test body or helper they are.
class InternalFileTest : public ::testing::Test {
protected:
    // The constant arguments are the object number -1, no direct access and no cache. Tests that
    // need one of these build the file themselves.
    std::unique_ptr<TQRDInternalDBFile> NewFile(bool compressed = false, uint16_t type = 7) {
        return std::make_unique<TQRDInternalDBFile>(&FManager, type, -1, false, compressed, nullptr);
    }

    // A file created and written with Bytes; answers its first page.
    int32_t WriteNew(const std::vector<uint8_t>& bytes, bool compressed = false) {
        auto file = NewFile(compressed);
        // Size 0 still takes one page for the file header, so StartPageNo is valid at once;
        // WriteFile later adds the pages that the stream needs.
        file->CreateFile(0, -1, qrd::dbstNone, 0);
        file->DataStream()->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        file->WriteFile(-1, qrd::dbstNone, 0);
        // The page number outlives the file object, which ends here. The callers find the data
        // again through this number alone.
        return file->StartPageNo();
    }

    // Opens the chain with a new object, so the bytes come from the stored pages and not from the
    // stream of the object that wrote them. OpenFile must come before ReadFile, and the stream is
    // filled by ReadFile.
    std::vector<uint8_t> ReadBack(int32_t startPageNo, bool compressed = false) {
        auto file = NewFile(compressed);
        file->OpenFile(startPageNo);
        file->ReadFile(-1, qrd::dbstNone, 0);
        qrd::TQRDMemoryStream& stream = *file->DataStream();
        // For an empty file both pointers are equal and the result is an empty vector.
        return std::vector<uint8_t>(stream.Buffer(), stream.Buffer() + stream.StreamSize());
    }

    // Besides holding the pages, it records the released page numbers in order in Released and can
    // be told through FailAdds to fail an added page.
    ChainPageManager FManager;
};

// The sizes sit on both sides of each page edge. 4065 + 10 = 4075 just fills one page and 4066
// needs a second; 8140 + 10 = 8150 fills two and 8141 needs a third. Size 0 keeps one page for the
// header.
TEST_F(InternalFileTest, PageCountFollowsSizeAndHeader) {
    struct Case {
        uint32_t Size;
        int32_t Pages;
    };
    // 4096-byte pages hold 4075 data bytes; the first page gives 10 to the file header.
    const Case cases[] = {{0, 1}, {1, 1}, {4065, 1}, {4066, 2}, {8140, 2}, {8141, 3}};
    for (const Case& c : cases) {
        // A manager for each case, so pages of an earlier case cannot take part in the count.
        ChainPageManager manager;
        TQRDInternalDBFile file(&manager, 7, -1, false, false, nullptr);
        file.CreateFile(c.Size, -1, qrd::dbstNone, 0);
        EXPECT_EQ(file.Pages().Count(), c.Pages) << c.Size;
        EXPECT_EQ(file.Size(), c.Size);
        EXPECT_EQ(file.TotalSize(), c.Size + 10);
        // Creating a file counts as reading it. This is why WriteFile may follow CreateFile with
        // no ReadFile between them.
        EXPECT_TRUE(file.FileRead());
    }
}

TEST_F(InternalFileTest, ChainPagesCarryTypeObjectAndLinks) {
    TQRDInternalDBFile file(&FManager, 14, 42, false, false, nullptr);
    // 9000 + 10 = 9010 bytes: two full pages of 4075 and 860 bytes on a third, which gives a
    // first, a middle and a last link to check.
    file.CreateFile(9000, -1, qrd::dbstNone, 0);
    ASSERT_EQ(file.Pages().Count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        const int32_t pageNo = file.Pages().PageNoAt(i);
        EXPECT_EQ(FManager.Header(pageNo).PageType(), 14);
        EXPECT_EQ(FManager.Header(pageNo).ObjectID(), 42);
        // Each page names its successor in its own header and the last one holds -1, which is how
        // a reader knows where the chain ends.
        EXPECT_EQ(FManager.Header(pageNo).NextPageNo(), i < 2 ? file.Pages().PageNoAt(i + 1) : -1);
    }
    const uint8_t* data = FManager.Data(file.StartPageNo());
    // The header is the four signature bytes, the size as a little-endian Int32 (9000 is 0x2328,
    // stored as 28 23 00 00), then the algorithm byte and the mode byte, both 0 for plain data.
    const uint8_t expected[10] = {'Q', 'R', 'S', 'F', 0x28, 0x23, 0, 0, 0, 0};  // Size 9000
    EXPECT_EQ(std::memcmp(data, expected, 10), 0);
}

TEST_F(InternalFileTest, WholeFileRoundTrip) {
    struct Case {
        size_t Size;
        bool Compressed;
        uint8_t Algorithm;  // as stored
    };
    // The plain sizes cover an empty file and the edge of the first page. The packed ones show the
    // threshold: 1433 bytes stay plain although the file is made with compression, and 1434 are
    // packed. A file stored plain must also read back through an object with compression on.
    const Case cases[] = {
        {0, false, 0},     {1, false, 0},    {4065, false, 0},  {4066, false, 0}, {20000, false, 0},
        {1433, true, 0},   {1434, true, 1},  {20000, true, 1},  {100, true, 0},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = Text(c.Size);
        const int32_t start = WriteNew(bytes, c.Compressed);
        // Offset 8 is the algorithm byte of the file header and offset 9 the mode byte.
        EXPECT_EQ(FManager.Data(start)[8], c.Algorithm) << c.Size;
        EXPECT_EQ(FManager.Data(start)[9], c.Algorithm) << c.Size;  // mode 1 exactly when packed
        EXPECT_EQ(ReadBack(start, c.Compressed), bytes) << c.Size << " " << c.Compressed;
    }
}

TEST_F(InternalFileTest, PackedFormIsSizeThenZlibStream) {
    // 1434 is the smallest size that gets packed in the round-trip cases, and the result fits the
    // first page, so the packed bytes can be read in one piece from there.
    const std::vector<uint8_t> bytes = Text(1434);
    const int32_t start = WriteNew(bytes, true);
    const uint8_t* data = FManager.Data(start);
    uint32_t storedSize = 0;
    // The size word of a packed file counts the packed bytes with their leading Int32, but not the
    // 10-byte file header.
    std::memcpy(&storedSize, data + 4, 4);
    // Also guards the subtraction of 4 below: at a smaller value the unsigned result would wrap to
    // a huge length.
    ASSERT_GT(storedSize, 4u);
    ASSERT_LT(storedSize, 1434u);
    // Int32 uncompressed size, then the zlib stream of the bytes.
    EXPECT_EQ(data[10] | data[11] << 8 | data[12] << 16 | data[13] << 24, 1434);
    std::vector<uint8_t> out(1434);
    uLongf outSize = out.size();
    // The zlib stream begins at 14, after the 10-byte file header and the 4-byte uncompressed
    // size, so its length is the stored size less 4. The call replaces outSize, at first the room
    // in the buffer, with the count of bytes it wrote.
    ASSERT_EQ(uncompress(out.data(), &outSize, data + 14, storedSize - 4), Z_OK);
    EXPECT_EQ(outSize, 1434u);
    EXPECT_EQ(out, bytes);
}

// Packing must not touch the stream that the caller holds. After the write the stream still has
// the 5000 plain bytes while Size answers for the stored form, so the two may differ for a packed
// file.
TEST_F(InternalFileTest, DataStreamKeepsPlainBytesAfterWrite) {
    auto file = NewFile(true);
    file->CreateFile(0, -1, qrd::dbstNone, 0);
    const std::vector<uint8_t> bytes = Text(5000);
    file->DataStream()->Write(bytes.data(), 5000);
    file->WriteFile(-1, qrd::dbstNone, 0);
    ASSERT_EQ(file->DataStream()->StreamSize(), 5000);
    EXPECT_EQ(std::memcmp(file->DataStream()->Buffer(), bytes.data(), 5000), 0);
    EXPECT_LT(file->Size(), 5000u);  // the stored size is the packed one
}

TEST_F(InternalFileTest, ShrinkReleasesTailAndGrowAppends) {
    auto file = NewFile();
    file->CreateFile(0, -1, qrd::dbstNone, 0);
    // 4075 * 5 - 10 = 20365 bytes; with the header they fill five pages to the last byte, so one
    // page too many or too few would show in the count.
    std::vector<uint8_t> bytes = Pattern(4075 * 5 - 10, 1);  // exactly five pages
    file->DataStream()->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    file->WriteFile(-1, qrd::dbstNone, 0);
    ASSERT_EQ(file->Pages().Count(), 5);
    std::vector<int32_t> chain;
    for (int32_t i = 0; i < 5; ++i) chain.push_back(file->Pages().PageNoAt(i));

    // Cuts the stream and keeps its first 5000 bytes. 5010 bytes with the header take one full
    // page and 935 bytes of the second, so three pages become spare at the next write.
    file->DataStream()->SetSize(5000);  // two pages
    file->WriteFile(-1, qrd::dbstNone, 0);
    // The tail is given back from the end of the chain towards the front; the order is part of
    // what is checked.
    EXPECT_EQ(FManager.Released, (std::vector<int32_t>{chain[4], chain[3], chain[2]}));
    ASSERT_EQ(file->Pages().Count(), 2);
    // The new last page must lose its link. With the old number left in it a reader would walk on
    // into released pages.
    EXPECT_EQ(FManager.Header(chain[1]).NextPageNo(), -1);
    EXPECT_EQ(ReadBack(chain[0]), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5000));

    // 12010 bytes with the header: two full pages and 3860 bytes of a third, so exactly one page
    // has to be appended.
    bytes = Pattern(12000, 2);  // three pages again
    // Empties the stream first, so that it ends up with the 12000 new bytes and nothing of the
    // earlier content.
    file->DataStream()->SetSize(0);
    file->DataStream()->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    file->WriteFile(-1, qrd::dbstNone, 0);
    ASSERT_EQ(file->Pages().Count(), 3);
    // The kept pages stay in place through shrinking and growing. Above all the first page must
    // not change, since its number is all that others need to open the file.
    EXPECT_EQ(file->Pages().PageNoAt(0), chain[0]);
    EXPECT_EQ(file->Pages().PageNoAt(1), chain[1]);
    EXPECT_EQ(FManager.Header(chain[1]).NextPageNo(), file->Pages().PageNoAt(2));
    EXPECT_EQ(ReadBack(chain[0]), bytes);
}

TEST_F(InternalFileTest, FailedGrowthKeepsThePageList) {
    auto file = NewFile();
    // 110 bytes with the header take one page. The 12000 bytes written below need three, so the
    // write has to add two.
    file->CreateFile(100, -1, qrd::dbstNone, 0);
    const int32_t start = file->StartPageNo();
    const std::vector<uint8_t> bytes = Pattern(12000, 9);
    file->DataStream()->Reset();
    file->DataStream()->Write(bytes.data(), 12000);
    FManager.FailAdds = 2;  // the second of the two new pages fails
    // The first added page succeeds before the second raises, so there is a half-done growth to
    // take back. 99999 is the code the test manager raises.
    EXPECT_EQ(ErrorOf([&] { file->WriteFile(-1, qrd::dbstNone, 0); }).Code, 99999);
    // The page list, the size and the start page all describe the file as it was before the failed
    // write; a page gained on the way must not stay in the list.
    EXPECT_EQ(file->Pages().Count(), 1);
    EXPECT_EQ(file->Size(), 100u);
    EXPECT_EQ(file->StartPageNo(), start);
    // The stream still holds the bytes, and a second try stores them.
    ASSERT_EQ(file->DataStream()->StreamSize(), 12000);
    // Works on the same object without reopening, which needs both the kept stream and a page list
    // that agrees with the chain.
    file->WriteFile(-1, qrd::dbstNone, 0);
    EXPECT_EQ(ReadBack(start), bytes);
}

TEST_F(InternalFileTest, DeleteReleasesEveryPage) {
    auto file = NewFile();
    file->CreateFile(9000, -1, qrd::dbstNone, 0);
    ASSERT_EQ(file->Pages().Count(), 3);
    file->DeleteFile(-1, qrd::dbstNone, 0);
    // All three pages go back, the first one with its header too, so the manager holds no page
    // afterwards.
    EXPECT_EQ(FManager.Released.size(), 3u);
    EXPECT_EQ(FManager.PageCount(), 0);
}

TEST_F(InternalFileTest, TheOperationHookSeesEveryWholeFileOperationAndCanRefuseIt) {
    // Written before the hook is set, so this write does not appear among the recorded operations.
    const int32_t start = WriteNew(Pattern(5000, 1));
    std::vector<std::pair<int32_t, TQRDInternalFileOperation>> seen;
    // The hook belongs to the class and not to one file. It captures locals of this test by
    // reference, so it has to be taken out again before they go out of scope.
    TQRDInternalDBFile::SetOperationHook([&](const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation) {
        seen.emplace_back(File.StartPageNo(), Operation);
        // The operation is recorded before the error is raised, so the refused delete is in the
        // list as well. An error raised here reaches the caller of DeleteFile.
        if (Operation == TQRDInternalFileOperation::Delete) qrd::RaiseQRDErrorText(99001, u"refused");
    });
    auto file = NewFile();
    file->OpenFile(start);
    file->ReadFile(-1, qrd::dbstNone, 0);
    file->WriteFile(-1, qrd::dbstNone, 0);
    file->EmptyFile(-1, qrd::dbstNone, 0);
    // EmptyFile has already released the second page of the 5000-byte file, so the check below
    // compares with this count and not with zero.
    const size_t released = FManager.Released.size();
    EXPECT_EQ(ErrorOf([&] { file->DeleteFile(-1, qrd::dbstNone, 0); }).Code, 99001);
    // Removed here so that the delete at the end of the test goes through.
    TQRDInternalDBFile::SetOperationHook(nullptr);
    // Refused before anything changed.
    EXPECT_EQ(FManager.Released.size(), released);
    // Opening is not reported, and emptying is reported as a write: the two Write entries come
    // from WriteFile and EmptyFile, in this order.
    const std::vector<std::pair<int32_t, TQRDInternalFileOperation>> expected = {
        {start, TQRDInternalFileOperation::Read},
        {start, TQRDInternalFileOperation::Write},
        {start, TQRDInternalFileOperation::Write},
        {start, TQRDInternalFileOperation::Delete}};
    EXPECT_EQ(seen, expected);
    // The refused file is still open and read, so the same object can delete its pages once
    // nothing objects.
    file->DeleteFile(-1, qrd::dbstNone, 0);
    EXPECT_EQ(FManager.PageCount(), 0);
}

TEST_F(InternalFileTest, EmptyFileKeepsFirstPageOnly) {
    const int32_t start = WriteNew(Pattern(9000, 3));
    auto file = NewFile();
    file->OpenFile(start);
    file->ReadFile(-1, qrd::dbstNone, 0);
    file->EmptyFile(-1, qrd::dbstNone, 0);
    EXPECT_EQ(file->Pages().Count(), 1);
    EXPECT_EQ(FManager.Released.size(), 2u);
    // The first page keeps its number and becomes the end of the chain, so the file can still be
    // opened from the same start.
    EXPECT_EQ(FManager.Header(start).NextPageNo(), -1);
    EXPECT_EQ(file->Size(), 0u);
    const uint8_t* data = FManager.Data(start);
    // The 4071 bytes are the page's 4075 less the four of the signature. They take in the size
    // word, the algorithm and mode bytes and the whole data part.
    EXPECT_EQ(std::vector<uint8_t>(data + 4, data + 4075), std::vector<uint8_t>(4071, 0));  // Size 0, no old bytes
    EXPECT_TRUE(ReadBack(start).empty());
}

TEST_F(InternalFileTest, NewChainsNeverShowOldBytes) {
    // A file full of 0xAB is deleted; a new file takes the same page numbers.
    const int32_t start = WriteNew(std::vector<uint8_t>(9000, 0xAB));
    {
        auto file = NewFile();
        file->OpenFile(start);
        file->ReadFile(-1, qrd::dbstNone, 0);
        // DeleteFile needs a file that has been read, since it releases the pages on the list that
        // ReadFile builds from the chain.
        file->DeleteFile(-1, qrd::dbstNone, 0);
    }
    auto file = NewFile();
    file->CreateFile(9000, -1, qrd::dbstNone, 0);
    for (int32_t i = 0; i < file->Pages().Count(); ++i) {
        const int32_t pageNo = file->Pages().PageNoAt(i);
        // Only the first page begins with the 10-byte file header, which is not zero; on later
        // pages the zeros start at offset 0.
        const uint8_t* data = FManager.Data(pageNo) + (i == 0 ? 10 : 0);
        const size_t length = 4075 - (i == 0 ? 10 : 0);
        EXPECT_EQ(std::vector<uint8_t>(data, data + length), std::vector<uint8_t>(length, 0)) << pageNo;
    }
    // Writing fewer bytes leaves zeros, not the former contents, after the data.
    file->DataStream()->Write("abc", 3);
    // 3 bytes and the header take one page, so this write also shortens the chain of three pages.
    // The data ends at offset 13 and the rest of the page must be zero.
    file->WriteFile(-1, qrd::dbstNone, 0);
    const uint8_t* data = FManager.Data(file->StartPageNo());
    EXPECT_EQ(std::memcmp(data + 10, "abc", 3), 0);
    EXPECT_EQ(std::vector<uint8_t>(data + 13, data + 4075), std::vector<uint8_t>(4075 - 13, 0));
}

TEST_F(InternalFileTest, RewritesClearEveryStaleByteAfterTheData) {
    // A file of Written bytes is stored, then bytes after its data on the last page
    // are made non-zero (as a foreign or damaged writer might leave them); a reader
    // of the file rewrites it with Rewritten bytes. Nothing but zeros may follow.
    struct Case {
        // Written and Rewritten are data sizes without the header, whereas Stale counts from the
        // start of the page's data area. On a first page the 100 data bytes therefore end before
        // offset 110.
        size_t Written;
        size_t Rewritten;
        std::vector<int32_t> Stale;  // offsets inside the last page's data area
    };
    // Offsets run from 0 to 4074. Two rows have no planted bytes because the former data is itself
    // what must vanish: going from 3000 to 12 bytes leaves old data at offsets 22 to 3009, and
    // going from 9000 to 5000 leaves it on the second page from offset 935.
    const Case cases[] = {
        {100, 100, {}},                        // nothing to clear
        {100, 100, {110}},                     // the first byte after the data
        {100, 100, {4074}},                    // the page's last byte
        {100, 100, {4074 - 63, 4074 - 64, 4074 - 65}},  // around the last 64-byte block
        {100, 40, {2000}},                     // shorter rewrite, one byte in the middle
        {3000, 12, {}},                        // shorter rewrite over the old data only
        {9000, 5000, {}},                      // two pages; the last one's buffer held a full page
        {5000, 5000, {4074 - 917, 4074}},      // the second page's tail
    };
    for (const Case& c : cases) {
        const int32_t start = WriteNew(Pattern(c.Written, 5));
        auto file = NewFile();
        file->OpenFile(start);
        file->ReadFile(-1, qrd::dbstNone, 0);
        // Taken before the rewrite: the planted bytes belong on the last page of the chain as
        // first stored.
        const int32_t last = file->Pages().PageNoAt(file->Pages().Count() - 1);
        // Writes into the manager's page directly, past the file object, whose own view of the
        // page may then be out of date until it reads again.
        for (int32_t offset : c.Stale) FManager.Data(last)[offset] = 0x5A;
        if (!c.Stale.empty()) {  // the reader's page holds the stale bytes as stored
            file->OpenFile(start);
            file->ReadFile(-1, qrd::dbstNone, 0);
        }
        const std::vector<uint8_t> bytes = Pattern(c.Rewritten, 6);
        file->DataStream()->SetSize(0);
        file->DataStream()->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        file->WriteFile(-1, qrd::dbstNone, 0);
        EXPECT_EQ(ReadBack(start), bytes) << c.Written << " " << c.Rewritten;
        const int32_t pages = file->Pages().Count();
        // Bytes in use on the last page, with the header counted in. For 5000 bytes on two pages
        // this is 5010 - 4075 = 935, so the remaining 3140 bytes must be zero.
        const size_t used = (c.Rewritten + 10) - static_cast<size_t>(pages - 1) * 4075;
        const uint8_t* data = FManager.Data(file->Pages().PageNoAt(pages - 1));
        EXPECT_EQ(std::vector<uint8_t>(data + used, data + 4075), std::vector<uint8_t>(4075 - used, 0))
            << c.Written << " " << c.Rewritten;
    }
}

TEST_F(InternalFileTest, OpenFileRefusesSystemPages) {
    // Type 5 differs from the type 7 that WriteNew uses. Page 3 below opens all the same, so
    // opening does not compare the page's type with the file's.
    auto file = NewFile(false, 5);
    EXPECT_EQ(ErrorOf([&] { file->OpenFile(2); }),
              (RaisedError{10698, WithCode("Error - cannot open internal file, type = 5, pageNo = 2", 10698)}));
    const int32_t start = WriteNew(Pattern(10, 4));
    ASSERT_GE(start, 3);
    // Page 3 is the first number accepted. Code -1 is what ErrorOf answers when nothing was
    // raised.
    EXPECT_EQ(ErrorOf([&] { file->OpenFile(3); }).Code, -1);
    // Opening only sets the start page. The file does not count as read until ReadFile has walked
    // the chain.
    EXPECT_FALSE(file->FileRead());
}

// Damages a sound chain of three pages in one place per case, and expects ReadFile to stop with
// its own code and text and to leave the file unread.
TEST_F(InternalFileTest, BrokenChainsAreRefused) {
    struct Case {
        const char* Name;
        // A plain function pointer is enough, because the lambdas below capture nothing.
        void (*Break)(ChainPageManager& manager, const std::vector<int32_t>& chain);
        RaisedError Expected;
    };
    // The size messages compare what the pages can hold with the stored size. Two pages hold 2 *
    // 4075 - 10 = 8140 bytes, too few for 9000; three hold 12215, more than 16 bytes call for. The
    // chain that leads back to its first page is caught because that page is already in the list
    // at index 0, which also ends the walk.
    const Case cases[] = {
        {"last page points back to the first",
         [](ChainPageManager& m, const std::vector<int32_t>& c) { m.Header(c[2]).SetNextPageNo(c[0]); },
         {11812, WithCode("Error - page already exists. PageNo = 3, index = 0", 11812)}},
        {"chain one page shorter than its size",
         [](ChainPageManager& m, const std::vector<int32_t>& c) { m.Header(c[1]).SetNextPageNo(-1); },
         {11848, WithCode("Invalid stream size = 8140. Should be = 9000", 11848)}},
        {"chain one page longer than its size",
         [](ChainPageManager& m, const std::vector<int32_t>& c) {
             // Only the size word at offset 4 changes and the links stay, so the chain has two
             // pages more than 16 bytes need.
             std::memcpy(m.Data(c[0]) + 4, "\x10\x00\x00\x00", 4);  // Size 16
         },
         {11848, WithCode("Invalid stream size = 12215. Should be = 16", 11848)}},
        {"second page of another kind",
         [](ChainPageManager& m, const std::vector<int32_t>& c) { m.Header(c[1]).SetPageType(14); },
         {12701, WithCode("Error - page 4 of the internal file of type 7 and object -1 is a page of type 14",
                          12701)}},
        {"first page without signature",
         [](ChainPageManager& m, const std::vector<int32_t>& c) { std::memcpy(m.Data(c[0]), "QRSX", 4); },
         {11847, WithCode("Invalid signature = QRSX. Should be QRSF", 11847)}},
    };
    for (const Case& c : cases) {
        ChainPageManager manager;
        TQRDInternalDBFile file(&manager, 7, -1, false, false, nullptr);
        file.CreateFile(0, -1, qrd::dbstNone, 0);
        const std::vector<uint8_t> bytes = Pattern(9000, 5);
        file.DataStream()->Write(bytes.data(), 9000);
        file.WriteFile(-1, qrd::dbstNone, 0);
        std::vector<int32_t> chain;
        for (int32_t i = 0; i < file.Pages().Count(); ++i) chain.push_back(file.Pages().PageNoAt(i));
        // The expected texts name pages 3 and 4, so the chain must have exactly these numbers.
        ASSERT_EQ(chain, (std::vector<int32_t>{3, 4, 5}));
        c.Break(manager, chain);
        // The writer already has its page list and stream in memory. A second object has to follow
        // the stored links.
        TQRDInternalDBFile reader(&manager, 7, -1, false, false, nullptr);
        reader.OpenFile(3);
        EXPECT_EQ(ErrorOf([&] { reader.ReadFile(-1, qrd::dbstNone, 0); }), c.Expected) << c.Name;
        EXPECT_FALSE(reader.FileRead()) << c.Name;
    }
}

TEST_F(InternalFileTest, PackedDataThatDoesNotUnpackIsRefused) {
    struct Case {
        const char* Name;
        uint32_t Size;
        uint8_t Algorithm;
        std::vector<uint8_t> Data;
        RaisedError Expected;
    };
    std::vector<uint8_t> garbage = {50, 0, 0, 0};  // 50 bytes unpacked, then no zlib stream
    // The cast keeps the low 8 bits. 40 such bytes after the 4-byte size give the 44 that the
    // cases below store as the file size.
    for (int i = 0; i < 40; ++i) garbage.push_back(static_cast<uint8_t>(i * 37 + 1));
    // A packed file needs at least its inner size word, so size 0 with an algorithm set is refused
    // before any unpacking. For the unknown algorithm the empty text means that only the code is
    // compared.
    const Case cases[] = {
        {"packed without bytes", 0, 1, {}, {11872, WithCode("Invalid stream size = 0. Should be = 0", 11872)}},
        {"packed bytes that do not unpack", 44, 1, garbage,
         {11873, WithCode("Decompress buffer failed. CompAlg = 1, InSize = 44, OutSize = 0", 11873)}},
        {"unknown algorithm", 44, 7, garbage, {12250, ""}},
    };
    for (const Case& c : cases) {
        ChainPageManager manager;
        TQRDInternalDBFile file(&manager, 7, -1, false, true, nullptr);
        file.CreateFile(0, -1, qrd::dbstNone, 0);
        uint8_t* data = manager.Data(file.StartPageNo());
        // Lays the header over the one made by CreateFile. One byte is enough for the size since
        // the cases stay below 256, and the mode byte 1 goes with packed data.
        const uint8_t header[10] = {'Q', 'R', 'S', 'F', static_cast<uint8_t>(c.Size), 0, 0, 0, c.Algorithm, 1};
        std::memcpy(data, header, 10);
        // The data pointer of an empty vector may be null, and memcpy must not be given a null
        // pointer even for a length of zero.
        if (!c.Data.empty()) std::memcpy(data + 10, c.Data.data(), c.Data.size());
        TQRDInternalDBFile reader(&manager, 7, -1, false, true, nullptr);
        reader.OpenFile(file.StartPageNo());
        const RaisedError raised = ErrorOf([&] { reader.ReadFile(-1, qrd::dbstNone, 0); });
        EXPECT_EQ(raised.Code, c.Expected.Code) << c.Name;
        if (!c.Expected.Message.empty()) {
            EXPECT_EQ(raised.Message, c.Expected.Message) << c.Name;
        }
        // A file that failed to unpack must not pass for read, or a later write could store what
        // is left in its stream.
        EXPECT_FALSE(reader.FileRead()) << c.Name;
    }
}

// The uncompressed size inside the packed bytes is stored data too: a size
// that does not match what the bytes decompress to (huge, one more, one less)
// and bytes read with another algorithm than they were packed with are
// refused with 11873, and nothing is allocated from the size.
TEST_F(InternalFileTest, PackedSizeThatDoesNotMatchTheDataIsRefused) {
    // 3000 bytes are few enough for one page in each packed form, and also as plain text.
    const std::vector<uint8_t> text = Text(3000);
    const uint32_t real = static_cast<uint32_t>(text.size());
    // One way of storing the text, with the algorithm and mode bytes to put in the file header.
    struct Kind {
        const char* Name;
        uint8_t Algorithm;
        uint8_t Mode;
        uint8_t Other;  // an algorithm that cannot read the packed bytes
    };
    // The row with qcaNone holds the text without a size word, so it serves only for the change of
    // the algorithm byte.
    const Kind kinds[] = {{"zlib", qrd::qcaZLIB, 6, qrd::qcaBZIP},
                          {"bzip2", qrd::qcaBZIP, 9, qrd::qcaPPM},
                          {"PPM", qrd::qcaPPM, 3, qrd::qcaZLIB},
                          {"stored", qrd::qcaNone, 0, qrd::qcaZLIB}};
    struct Change {
        const char* Name;
        uint32_t Size;  // the size word; 0 keeps the real one
        bool OtherAlgorithm;
    };
    // The first row changes nothing and must read back. The sizes tried are the largest Int32,
    // 3001 and 2999; the last row keeps the true inner size but names another algorithm.
    const Change changes[] = {
        {"true size", 0, false},       {"huge", 0x7FFFFFFF, false}, {"one more", real + 1, false},
        {"one less", real - 1, false}, {"algorithm byte", 0, true},
    };
    for (const Kind& kind : kinds) {
        std::vector<uint8_t> packed = text;  // stored bytes: the text itself
        if (kind.Algorithm != qrd::qcaNone) {
            std::vector<uint8_t> compressed;
            int32_t compressedSize = 0;
            ASSERT_TRUE(qrd::CompressBuffer(kind.Algorithm, kind.Mode, text.data(), static_cast<int32_t>(real),
                                            compressed, compressedSize));
            // The inner size as a little-endian Int32. Writing two bytes and two zeros works
            // because 3000 (0x0BB8, stored as B8 0B 00 00) is below 65536.
            packed = {static_cast<uint8_t>(real), static_cast<uint8_t>(real >> 8), 0, 0};
            packed.insert(packed.end(), compressed.begin(), compressed.end());
        }
        // The bytes are copied straight into the first page, which has room for 4065 after the
        // header; a longer form would have to be spread over a chain.
        ASSERT_LT(packed.size(), 4000u);  // one page
        for (const Change& change : changes) {
            if (kind.Algorithm == qrd::qcaNone && !change.OtherAlgorithm) continue;  // no size word
            SCOPED_TRACE(std::string(kind.Name) + ", " + change.Name);
            std::vector<uint8_t> bytes = packed;
            if (change.Size != 0) {
                // Overwrites the inner size only. The size in the file header still counts the
                // packed bytes correctly, so the chain check passes and the mismatch is found
                // while unpacking.
                for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(change.Size >> (8 * i));
            }
            const uint8_t algorithm = change.OtherAlgorithm ? kind.Other : kind.Algorithm;
            const auto size = static_cast<uint32_t>(bytes.size());
            ChainPageManager manager;
            TQRDInternalDBFile file(&manager, 7, -1, false, true, nullptr);
            file.CreateFile(0, -1, qrd::dbstNone, 0);
            uint8_t* data = manager.Data(file.StartPageNo());
            const uint8_t header[10] = {'Q',
                                        'R',
                                        'S',
                                        'F',
                                        static_cast<uint8_t>(size),
                                        static_cast<uint8_t>(size >> 8),
                                        0,
                                        0,
                                        algorithm,
                                        kind.Mode};
            std::memcpy(data, header, 10);
            std::memcpy(data + 10, bytes.data(), bytes.size());
            TQRDInternalDBFile reader(&manager, 7, -1, false, true, nullptr);
            reader.OpenFile(file.StartPageNo());
            // Stands directly before the read and is asked directly after it, before the message
            // and the comparison vectors are built, so the test's own buffers do not blur the
            // figure.
            common::test::LargestAllocation largest;
            const RaisedError raised = ErrorOf([&] { reader.ReadFile(-1, qrd::dbstNone, 0); });
            // Holds for the unchanged rows too. For the row with 0x7FFFFFFF it shows that no
            // buffer of the claimed size was taken.
            EXPECT_LE(largest.Largest(), common::test::kSmallAllocationCap);
            if (change.Size == 0 && !change.OtherAlgorithm) {
                // The unchanged row is the control: it proves that the page built by hand is
                // readable, so a refusal in the other rows comes from the change alone.
                EXPECT_EQ(raised.Code, -1) << raised.Message;
                qrd::TQRDMemoryStream& stream = *reader.DataStream();
                EXPECT_EQ(std::vector<uint8_t>(stream.Buffer(), stream.Buffer() + stream.StreamSize()), text);
                continue;
            }
            // The text names the algorithm byte found in the header, not the one used for packing,
            // and InSize counts the inner size word as well.
            const std::string message = "Decompress buffer failed. CompAlg = " + std::to_string(algorithm) +
                                        ", InSize = " + std::to_string(size) + ", OutSize = 0";
            EXPECT_EQ(raised, (RaisedError{11873, WithCode(message, 11873)}));
            EXPECT_FALSE(reader.FileRead());
        }
    }
}

// The object is neither opened nor read during the whole loop. ReadFile asks for an open file and
// the others for a read one; these share one text, so the code is what tells the caller which
// operation was refused.
TEST_F(InternalFileTest, OperationsBeforeReadOrOpenAreRefused) {
    auto file = NewFile(false, 9);
    const std::string notRead = "Error - internal file is not read, type = 9";
    struct Case {
        const char* Name;
        std::function<void()> Action;
        RaisedError Expected;
    };
    const Case cases[] = {
        {"ReadFile", [&] { file->ReadFile(-1, qrd::dbstNone, 0); },
         {11849, WithCode("Error - internal file is not opened, type = 9", 11849)}},
        {"WriteFile", [&] { file->WriteFile(-1, qrd::dbstNone, 0); }, {11850, WithCode(notRead, 11850)}},
        {"EmptyFile", [&] { file->EmptyFile(-1, qrd::dbstNone, 0); }, {11852, WithCode(notRead, 11852)}},
        {"DeleteFile", [&] { file->DeleteFile(-1, qrd::dbstNone, 0); }, {11835, WithCode(notRead, 11835)}},
        {"DirectReadBuffer",
         [&] {
             // Left unset on purpose of the case: the refusal comes before a byte is read into it.
             char b[1];
             file->DirectReadBuffer(b, 1, 0, true);
         },
         {11853, WithCode(notRead, 11853)}},
        {"DirectWriteBuffer", [&] { file->DirectWriteBuffer("x", 1, 0, true); }, {11854, WithCode(notRead, 11854)}},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Action), c.Expected) << c.Name;
}

TEST_F(InternalFileTest, DirectAccessFileHasNoStreamOperations) {
    // The fourth argument asks for direct access. Such a file has no stream, so DataStream answers
    // null and a caller must not use it unchecked.
    TQRDInternalDBFile file(&FManager, 6, -1, true, false, nullptr);
    EXPECT_EQ(file.DataStream(), nullptr);
    // Gets past the check that the file has been read. Without it WriteFile would stop at 11850
    // and not reach the refusal of the operation itself.
    file.SetFileRead(true);
    EXPECT_EQ(ErrorOf([&] { file.WriteFile(-1, qrd::dbstNone, 0); }),
              (RaisedError{11851, WithCode("Error - operation is not supported", 11851)}));
}

TEST_F(InternalFileTest, CachedFileFollowsTheSession) {
    // Declared before the files that use it, so that it outlives them.
    qrd::TQRDTableCache cache(&FManager, FManager.Cache());
    const std::vector<uint8_t> bytes = Pattern(9000, 8);
    int32_t start = -1;
    {
        TQRDInternalDBFile file(&FManager, 14, 1, false, false, &cache);
        file.CreateFile(0, 1, qrd::dbstTableMetaData, 7);
        file.DataStream()->Write(bytes.data(), 9000);
        file.WriteFile(1, qrd::dbstTableMetaData, 7);
        start = file.StartPageNo();
        EXPECT_EQ(file.Pages().Count(), 3);
        EXPECT_EQ(cache.ActiveSessionID(), 1);
        // Hands the session's pages over to the page manager. The file in the next block has no
        // cache and can find the bytes only there.
        cache.ApplyChanges(7, qrd::dbstTableMetaData, 7);
    }
    {
        // Goes past the cache, so it sees what was stored and not what the cache still holds.
        TQRDInternalDBFile direct(&FManager, 14, 1, false, false, nullptr);
        direct.OpenFile(start);
        direct.ReadFile(-1, qrd::dbstNone, 0);
        ASSERT_EQ(direct.DataStream()->StreamSize(), 9000);
        EXPECT_EQ(std::memcmp(direct.DataStream()->Buffer(), bytes.data(), 9000), 0);
    }
    {
        TQRDInternalDBFile reader(&FManager, 14, 1, false, false, &cache);
        reader.OpenFile(start);
        // Another session reads the same chain through the cache and must get the same bytes as
        // the direct reader.
        reader.ReadFile(2, qrd::dbstTableMetaData, 7);
        ASSERT_EQ(reader.DataStream()->StreamSize(), 9000);
        EXPECT_EQ(std::memcmp(reader.DataStream()->Buffer(), bytes.data(), 9000), 0);
    }
    // A file made in a session that is cancelled gives its pages back.
    const size_t releasedBefore = FManager.Released.size();
    {
        TQRDInternalDBFile file(&FManager, 14, 1, false, false, &cache);
        // A new session, 3, takes three pages. The file object is gone before the cancel, so
        // giving the pages back rests on the cache and not on the file.
        file.CreateFile(9000, 3, qrd::dbstTableMetaData, 8);
        ASSERT_EQ(file.Pages().Count(), 3);
    }
    cache.CancelChanges();
    // Compares with the earlier count, so that pages released before this session do not matter.
    EXPECT_EQ(FManager.Released.size(), releasedBefore + 3);
}

// A write may wait only while it would take and give back no page: a cached, read,
// uncompressed file whose size needs the pages it has.
TEST_F(InternalFileTest, AWriteKeepsThePagesOnlyOfACachedPlainReadFileOfTheSamePageCount) {
    qrd::TQRDTableCache cache(&FManager, FManager.Cache());
    TQRDInternalDBFile file(&FManager, 14, 1, false, false, &cache);
    // A file that has not been read has no page list to compare the new size with, so even size 0
    // answers false.
    EXPECT_FALSE(file.WriteKeepsPages(0));  // not read yet
    // 4010 bytes with the header take one page. Creating the file marks it as read, so the answers
    // below depend on the size alone.
    file.CreateFile(4000, 1, qrd::dbstTableMetaData, 7);
    struct Case {
        int64_t Size;
        bool Keeps;
    };
    // 4096-byte pages hold 4075 data bytes; the first page gives 10 to the file header.
    const Case cases[] = {{0, true}, {4065, true}, {4066, false}, {9000, false}};
    // The comparison is by page count and not by size: with one page, each size from 0 to 4065
    // keeps the chain and 4066 would add to it.
    for (const Case& c : cases) EXPECT_EQ(file.WriteKeepsPages(c.Size), c.Keeps) << c.Size;
    const std::vector<uint8_t> bytes = Pattern(5000, 3);
    file.DataStream()->SetSize(0);
    file.DataStream()->Write(bytes.data(), 5000);
    file.WriteFile(1, qrd::dbstTableMetaData, 7);
    // The file has two pages now, so 4066 to 8140 bytes keep them. 4065 would release one and 8141
    // would add one, and both must answer false.
    EXPECT_FALSE(file.WriteKeepsPages(4065));
    EXPECT_TRUE(file.WriteKeepsPages(4066));
    EXPECT_TRUE(file.WriteKeepsPages(8140));
    EXPECT_FALSE(file.WriteKeepsPages(8141));

    // Without a cache, or packed, a write is never kept back.
    TQRDInternalDBFile uncached(&FManager, 14, 1, false, false, nullptr);
    uncached.CreateFile(100, -1, qrd::dbstNone, 0);
    EXPECT_FALSE(uncached.WriteKeepsPages(100));
    TQRDInternalDBFile packed(&FManager, 14, 1, false, true, &cache);
    packed.CreateFile(100, 1, qrd::dbstTableMetaData, 7);
    // The size given is the plain one, which does not tell how many pages the packed form would
    // take.
    EXPECT_FALSE(packed.WriteKeepsPages(100));
    // Nothing made here is to be stored, so the pages of the open session are dropped before the
    // cache goes.
    cache.CancelChanges();
}

// ---- Direct access on a database file ----

using ifile_test::DiskDatabase;
using ifile_test::RecordingClock;
using qrd::TQRDDiskPageManager;

// Fixture for files whose ranges are read and written in place in a real database file. It keeps
// no manager of its own; each test opens one and must let it outlive the files made on it.
class DirectFileTest : public ::testing::Test {
protected:
    // A direct-access file of Size bytes; the manager stays open.
    std::unique_ptr<TQRDInternalDBFile> NewDirect(TQRDDiskPageManager& manager, uint32_t size) {
        auto file = std::make_unique<TQRDInternalDBFile>(&manager, 6, -1, true, false, nullptr);
        file->CreateFile(size, -1, qrd::dbstNone, 0);
        return file;
    }

    // Reads the database file at an absolute position, past the internal file, and so shows the
    // bytes as they are stored, enciphered or not.
    std::vector<uint8_t> FileBytes(TQRDDiskPageManager& manager, int64_t position, int64_t count) {
        std::vector<uint8_t> bytes(static_cast<size_t>(count));
        manager.ReadFileBuffer(bytes.data(), 1, position, count);
        return bytes;
    }

    // The file position of data byte Position of file.
    int64_t DataOffset(TQRDDiskPageManager& manager, const TQRDInternalDBFile& file, int32_t position) {
        // The header counts as the first 10 bytes of the chain, so it is added before dividing by
        // the 4075 data bytes of a page; 21 skips the page header. Position 4070 gives 4080: page
        // index 1, offset 5. The position must lie within the chain, or the index has no page.
        const int32_t index = (position + 10) / 4075;
        return manager.GetPageOffset(file.Pages().PageNoAt(index)) + 21 + (position + 10) % 4075;
    }
};

TEST_F(DirectFileTest, RangesAcrossPagesRoundTrip) {
    DiskDatabase db;
    auto manager = db.Open(true);
    auto file = NewDirect(*manager, 10000);
    ASSERT_EQ(file->Pages().Count(), 3);
    const std::vector<uint8_t> bytes = Pattern(200, 7);
    // Position 3990 is offset 4000 of the first page, which leaves 75 bytes there and sends 125 to
    // the second.
    file->DirectWriteBuffer(bytes.data(), 200, 3990, false);  // pages 0 and 1
    std::vector<uint8_t> back(200);
    file->DirectReadBuffer(back.data(), 200, 3990, false);
    EXPECT_EQ(back, bytes);
    // On disk: 75 bytes at the end of the first page, the rest at the start of the second.
    EXPECT_EQ(FileBytes(*manager, DataOffset(*manager, *file, 3990), 75),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 75));
    // Data position 4065 is where the second page begins: 4065 + 10 = 4075.
    EXPECT_EQ(FileBytes(*manager, DataOffset(*manager, *file, 4065), 125),
              std::vector<uint8_t>(bytes.begin() + 75, bytes.end()));

    // Reading the chain back from its headers.
    TQRDInternalDBFile reader(manager.get(), 6, -1, true, false, nullptr);
    reader.OpenFile(file->StartPageNo());
    // For a direct file this loads the size and the page list from the chain. The data itself is
    // fetched by DirectReadBuffer.
    reader.ReadFile(-1, qrd::dbstNone, 0);
    EXPECT_EQ(reader.Size(), 10000u);
    ASSERT_EQ(reader.Pages().Count(), 3);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(reader.Pages().PageNoAt(i), file->Pages().PageNoAt(i));
    reader.DirectReadBuffer(back.data(), 200, 3990, false);
    EXPECT_EQ(back, bytes);
}

TEST_F(DirectFileTest, NewDirectChainsArePlainWithZeroData) {
    DiskDatabase db(100, 2);
    auto manager = db.Open(true);
    auto file = NewDirect(*manager, 5000);
    for (int32_t i = 0; i < file->Pages().Count(); ++i) {
        // Takes the whole stored page, its header included, so signature, type and data can be
        // checked on the raw bytes of an encrypted database.
        const std::vector<uint8_t> page = FileBytes(*manager, manager->GetPageOffset(file->Pages().PageNoAt(i)), 4096);
        EXPECT_EQ(std::memcmp(page.data(), "QRSP", 4), 0);
        EXPECT_EQ(page[16], 6);  // PageType
        // Data starts at 21, and on the first page at 31, after the file header.
        const size_t from = 21 + (i == 0 ? 10 : 0);
        EXPECT_EQ(std::vector<uint8_t>(page.begin() + static_cast<long>(from), page.end()),
                  std::vector<uint8_t>(4096 - from, 0));
    }
}

TEST_F(DirectFileTest, NewChainsOverFreedPagesHoldZerosOnDisk) {
    struct Case {
        bool Direct;
    };
    const Case cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        DiskDatabase db;
        auto manager = db.Open(true);
        std::vector<int32_t> freed;
        {
            TQRDInternalDBFile old(manager.get(), 7, -1, false, false, nullptr);
            old.CreateFile(0, -1, qrd::dbstNone, 0);
            const std::vector<uint8_t> bytes(9000, 0xAB);
            old.DataStream()->Write(bytes.data(), 9000);
            old.WriteFile(-1, qrd::dbstNone, 0);
            // Remembered before the delete, to prove later that the new file really stands on
            // these pages.
            for (int32_t i = 0; i < old.Pages().Count(); ++i) freed.push_back(old.Pages().PageNoAt(i));
            // A later file keeps the freed pages inside the file.
            TQRDInternalDBFile later(manager.get(), 7, -1, false, false, nullptr);
            // Freeing the last pages would cut the database file short, and the next file would
            // then get newly added pages instead of the used ones.
            later.CreateFile(10, -1, qrd::dbstNone, 0);
            old.DeleteFile(-1, qrd::dbstNone, 0);
        }
        // Whole-file chains of several pages ask for consecutive pages at the file's end,
        // so the whole-file case takes one page, which reuses a freed one.
        TQRDInternalDBFile file(manager.get(), c.Direct ? 6 : 7, -1, c.Direct, false, nullptr);
        // 9000 bytes take three pages and 4000 take one. The freed set has three, so both cases
        // fit in it.
        file.CreateFile(c.Direct ? 9000 : 4000, -1, qrd::dbstNone, 0);
        for (int32_t i = 0; i < file.Pages().Count(); ++i) {
            const int32_t pageNo = file.Pages().PageNoAt(i);
            // Without this the zero check could pass on pages that had never held the 0xAB bytes.
            EXPECT_NE(std::find(freed.begin(), freed.end(), pageNo), freed.end()) << pageNo;
            const int64_t from = 21 + (i == 0 ? 10 : 0);
            EXPECT_EQ(FileBytes(*manager, manager->GetPageOffset(pageNo) + from, 4096 - from),
                      std::vector<uint8_t>(static_cast<size_t>(4096 - from), 0))
                << pageNo << " direct " << c.Direct;
        }
    }
}

TEST_F(DirectFileTest, EncryptedRangesRoundTripAndDifferOnDisk) {
    DiskDatabase db(100, 2);
    auto manager = db.Open(true);
    auto file = NewDirect(*manager, 8000);
    const std::vector<uint8_t> bytes = Text(100);
    // Offset 4010 of the first page: 65 bytes fit there and 35 go to the second, so enciphering
    // and deciphering must agree across a page edge.
    file->DirectWriteBuffer(bytes.data(), 100, 4000, false);
    std::vector<uint8_t> back(100);
    file->DirectReadBuffer(back.data(), 100, 4000, false);
    EXPECT_EQ(back, bytes);
    std::vector<uint8_t> raw(100);
    // With the last argument true the stored bytes come back undeciphered, which must differ from
    // the text.
    file->DirectReadBuffer(raw.data(), 100, 4000, true);
    EXPECT_NE(raw, bytes);
    // DoNotEncrypt stores the bytes as they are.
    file->DirectWriteBuffer(bytes.data(), 100, 200, true);
    EXPECT_EQ(FileBytes(*manager, DataOffset(*manager, *file, 200), 100), bytes);
}

// In an encrypted database a write outside the file is refused before its bytes are
// copied for enciphering.
TEST_F(DirectFileTest, EncryptedWriteOutsideTheFileIsRefusedFirst) {
    DiskDatabase db(100, 2);
    auto manager = db.Open(true);
    auto file = NewDirect(*manager, 100);
    char buffer[8] = {};
    // The buffer has 8 bytes, so copying the claimed count first would run far past its end. The
    // range check has to come before the count is used.
    EXPECT_EQ(ErrorOf([&] { file->DirectWriteBuffer(buffer, 0x7FFFFFFF, 5, false); }).Code, 10652);
    EXPECT_EQ(ErrorOf([&] { file->DirectReadBuffer(buffer, 0x7FFFFFFF, 5, false); }).Code, 10648);
}

TEST_F(DirectFileTest, RangeErrorsCarryTheirTexts) {
    DiskDatabase db;
    auto manager = db.Open(true);
    // 8140 + 10 fills both pages, so a range that leaves this file also leaves the chain.
    auto full = NewDirect(*manager, 8140);  // data ends exactly at the end of page 2
    // One page with room for 4065 bytes but a size of 100. Here a range can pass the size and
    // still lie in the chain, which is a separate check with its own code.
    auto roomy = NewDirect(*manager, 100);
    char buffer[8] = {};
    // Returns the call instead of making it, so that it runs inside ErrorOf. File and buffer are
    // captured by reference and live until the end of the test.
    auto read = [&](TQRDInternalDBFile& f, int32_t count, int32_t pos) {
        return [&f, count, pos, &buffer] { f.DirectReadBuffer(buffer, count, pos, true); };
    };
    auto write = [&](TQRDInternalDBFile& f, int32_t count, int32_t pos) {
        return [&f, count, pos, &buffer] { f.DirectWriteBuffer(buffer, count, pos, true); };
    };
    // Builds the common tail of the range messages. PageCount and FSize come from the row, so a
    // row must match the file it uses: 2 and 8140, or 1 and 100.
    auto text = [](const char* form, int32_t pos, int32_t count, int32_t pages, int32_t size) {
        char line[200];
        std::snprintf(line, sizeof line, "%s. Position = %d, Count = %d, PageCount = %d, FSize = %d", form, pos,
                      count, pages, size);
        return std::string(line);
    };
    // Writes and region checks carry this text as well, so their codes tell them apart from reads.
    const char* kRead = "Cannot read from file";
    // Used for single bytes, where the message gives Count as 1.
    const char* kByte = "Cannot access byte in the file";
    struct Case {
        const char* Name;
        std::function<void()> Action;
        RaisedError Expected;
    };
    // The checks go from first page to last page to size; reads answer 10647, 10648 and 10649 in
    // that order. Two bytes at 8139 end at offset 8150, page index 2 of a two-page chain: 10648.
    // Two bytes at 99 stay on page 0 but pass size 100: 10649. A negative position or count gets
    // the first code. Locking a byte past the size is refused, while unlocking one within the
    // chain is let through.
    const Case cases[] = {
        {"last byte at a page end", read(*full, 1, 8139), {-1, ""}},
        {"two bytes from there", read(*full, 2, 8139), {10648, WithCode(text(kRead, 8139, 2, 2, 8140), 10648)}},
        {"past FSize with room", read(*roomy, 2, 99), {10649, WithCode(text(kRead, 99, 2, 1, 100), 10649)}},
        {"first page beyond chain", read(*roomy, 1, 5000), {10647, WithCode(text(kRead, 5000, 1, 1, 100), 10647)}},
        {"negative position", read(*roomy, 1, -5), {10647, WithCode(text(kRead, -5, 1, 1, 100), 10647)}},
        {"negative count", read(*roomy, -1, 0), {10647, WithCode(text(kRead, 0, -1, 1, 100), 10647)}},
        {"write first page beyond", write(*roomy, 1, 5000), {10651, WithCode(text(kRead, 5000, 1, 1, 100), 10651)}},
        {"write last page beyond", write(*full, 2, 8139), {10652, WithCode(text(kRead, 8139, 2, 2, 8140), 10652)}},
        {"write past FSize", write(*roomy, 2, 99), {10653, WithCode(text(kRead, 99, 2, 1, 100), 10653)}},
        {"region count 0", [&] { roomy->IsRegionLocked(0, 0); },
         {10729, WithCode("Invalid item count - ItemCount = 0", 10729)}},
        {"region first page beyond", [&] { roomy->IsRegionLocked(5000, 1); },
         {10658, WithCode(text(kRead, 5000, 1, 1, 100), 10658)}},
        {"region last page beyond", [&] { full->IsRegionLocked(8139, 2); },
         {10659, WithCode(text(kRead, 8139, 2, 2, 8140), 10659)}},
        {"region past FSize", [&] { roomy->IsRegionLocked(99, 2); },
         {10660, WithCode(text(kRead, 99, 2, 1, 100), 10660)}},
        {"lock byte past FSize", [&] { roomy->LockByte(100); }, {10655, WithCode(text(kByte, 100, 1, 1, 100), 10655)}},
        {"unlock byte beyond chain", [&] { roomy->UnlockByte(5000); },
         {10656, WithCode(text(kByte, 5000, 1, 1, 100), 10656)}},
        {"probe byte beyond chain", [&] { roomy->IsByteLocked(5000); },
         {10657, WithCode(text(kByte, 5000, 1, 1, 100), 10657)}},
        {"unlock byte past FSize inside the chain", [&] { roomy->UnlockByte(200); }, {-1, ""}},
        // Position + Count passes the largest Int32: the range ends beyond the chain.
        {"read to past Int32", read(*roomy, 0x7FFFFFFF, 5),
         {10648, WithCode(text(kRead, 5, 0x7FFFFFFF, 1, 100), 10648)}},
        {"write to past Int32", write(*roomy, 0x7FFFFFFF, 5),
         {10652, WithCode(text(kRead, 5, 0x7FFFFFFF, 1, 100), 10652)}},
        {"region to past Int32", [&] { roomy->IsRegionLocked(5, 0x7FFFFFFF); },
         {10659, WithCode(text(kRead, 5, 0x7FFFFFFF, 1, 100), 10659)}},
        {"read at the largest position", read(*full, 1, 0x7FFFFFFF),
         {10647, WithCode(text(kRead, 0x7FFFFFFF, 1, 2, 8140), 10647)}},
        {"region at the largest position", [&] { full->IsRegionLocked(0x7FFFFFFF, 0x7FFFFFFF); },
         {10658, WithCode(text(kRead, 0x7FFFFFFF, 0x7FFFFFFF, 2, 8140), 10658)}},
        {"lock the largest byte", [&] { full->LockByte(0x7FFFFFFF); },
         {10655, WithCode(text(kByte, 0x7FFFFFFF, 1, 2, 8140), 10655)}},
    };
    // Rows that expect -1 and an empty text are calls that must go through without an error.
    for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.Action), c.Expected) << c.Name;
}

TEST_F(DirectFileTest, ByteLocksAreSeenByAnotherProcess) {
    DiskDatabase db;
    dbfile_test::OtherProcess other;
    ASSERT_TRUE(other.Valid());
    int64_t byte5 = 0;
    int64_t byte4070 = 0;
    int32_t start = 0;
    {
        auto manager = db.Open(true);
        auto file = NewDirect(*manager, 8000);
        start = file->StartPageNo();
        // The other process knows nothing of internal files and locks by file position, so the
        // positions are worked out here while the chain is at hand.
        byte5 = DataOffset(*manager, *file, 5);
        // 4070 + 10 = 4080 falls on the second page, at offset 5.
        byte4070 = DataOffset(*manager, *file, 4070);
        // The file is made under an exclusive open. It has to be closed before both sides can open
        // the database shared.
        manager->CloseDatabase();
    }
    auto manager = db.Open(false);
    TQRDInternalDBFile file(manager.get(), 6, -1, true, false, nullptr);
    file.OpenFile(start);
    file.ReadFile(-1, qrd::dbstNone, 0);
    ASSERT_EQ(other.Open(db.Path(), true), "ok rw");

    // Locks a single byte of the database file; the other process must see it as taken and fail to
    // lock it.
    EXPECT_TRUE(file.LockByte(5));
    EXPECT_TRUE(other.Probe(byte5));
    EXPECT_FALSE(other.Lock(byte5));
    // The probe also reports a lock that this file holds itself.
    EXPECT_TRUE(file.IsByteLocked(5));
    EXPECT_TRUE(file.UnlockByte(5));
    // A second unlock finds nothing to release and answers false instead of raising.
    EXPECT_FALSE(file.UnlockByte(5));
    EXPECT_FALSE(other.Probe(byte5));

    EXPECT_TRUE(other.Lock(byte4070));  // on the second page
    EXPECT_TRUE(file.IsByteLocked(4070));
    EXPECT_FALSE(file.LockByte(4070));
    // Covers data bytes 4000 to 4099, which lie on two pages, 65 on the first and 35 on the
    // second. The lock is on the second, so the probe must go on past the page edge.
    EXPECT_TRUE(file.IsRegionLocked(4000, 100));
    // Ends at byte 3999, short of the locked one.
    EXPECT_FALSE(file.IsRegionLocked(0, 4000));
    EXPECT_TRUE(other.Unlock(byte4070));
    EXPECT_FALSE(file.IsRegionLocked(0, 8000));
}

TEST_F(DirectFileTest, LockFileGivesUpAfterTheWaitTime) {
    struct Case {
        int32_t RetryCount;
        int32_t Delay;
        uint32_t Limit;  // gives up once more than this has passed
    };
    // The limits fit one rule: the larger of 10000 and RetryCount times Delay, with a Delay of 0
    // counted as 1. So 1000 * 1 and 5 * 3 are raised to 10000, 20000 tries without delay give
    // 20000, and 12000 * 2 gives 24000.
    const Case cases[] = {{1000, 1, 10000}, {20000, 0, 20000}, {5, 3, 10000}, {12000, 2, 24000}};
    DiskDatabase db;
    dbfile_test::OtherProcess other;
    ASSERT_TRUE(other.Valid());
    int32_t start = 0;
    int64_t firstByte = 0;
    {
        auto manager = db.Open(true);
        auto file = std::make_unique<TQRDInternalDBFile>(manager.get(), 9, 1, false, false, nullptr);
        file->CreateFile(20, -1, qrd::dbstNone, 0);
        start = file->StartPageNo();
        // The lock of a whole file is contested on the first byte of its first page, which is the
        // page header and not data, so no 21 is added.
        firstByte = manager->GetPageOffset(start);
        manager->CloseDatabase();
    }
    ASSERT_EQ(other.Open(db.Path(), true), "ok rw");
    // Held through all cases, so each wait has to run to its limit.
    ASSERT_TRUE(other.Lock(firstByte));
    for (const Case& c : cases) {
        // The retry settings belong to the manager, so each case opens its own.
        auto manager = std::make_unique<TQRDDiskPageManager>(qrd::TQRDLockParams{c.RetryCount, c.Delay});
        bool readOnly = false;
        manager->OpenDatabase(db.Path(), u"", readOnly, false, false);
        TQRDInternalDBFile file(manager.get(), 9, 1, true, false, nullptr);
        // LockFile needs an opened file only; nothing is read here.
        file.OpenFile(start);
        RecordingClock clock;
        // Puts the recording clock in place of the storage clock, so the long waits pass without
        // real time. The clock is declared first and so outlives the scope that uses it.
        storage_test::StorageClockScope scoped(clock);
        const uint32_t begin = clock.Ticks();
        EXPECT_FALSE(file.LockFile(true));
        const uint32_t waited = clock.Ticks() - begin;
        EXPECT_GT(waited, c.Limit) << c.RetryCount;
        // The time is checked between pauses, and a pause is at most 10, so the wait may pass the
        // limit by no more than that.
        EXPECT_LE(waited, c.Limit + 10) << c.RetryCount;
        for (uint32_t pause : clock.Sleeps) {
            EXPECT_GE(pause, 1u);
            EXPECT_LE(pause, 10u);
        }
        // A lock that was given up must leave no trace in the file's own state, or a later release
        // would be for a lock it does not hold.
        EXPECT_FALSE(file.ExclusiveLock());
    }
    // A release during the wait lets the lock through.
    auto manager = db.Open(false);
    TQRDInternalDBFile file(manager.get(), 9, 1, true, false, nullptr);
    file.OpenFile(start);
    RecordingClock clock;
    // Runs in each pause with the number of pauses so far, and lets the other process release its
    // lock at the twentieth.
    clock.OnSleep = [&](size_t count) {
        if (count == 20) other.Unlock(firstByte);
    };
    storage_test::StorageClockScope scoped(clock);
    EXPECT_TRUE(file.LockFile(true));
    // The lock is taken at the first try after the release, with no further pause.
    EXPECT_EQ(clock.Sleeps.size(), 20u);
    EXPECT_TRUE(file.ExclusiveLock());
    // The file's own flag is not proof enough; the other process must see the byte as locked, and
    // after UnlockFile as free.
    EXPECT_TRUE(other.Probe(firstByte));
    EXPECT_TRUE(file.UnlockFile(true));
    EXPECT_FALSE(file.ExclusiveLock());
    EXPECT_FALSE(other.Probe(firstByte));
}

}  // namespace
