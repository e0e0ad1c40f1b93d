// The free-space maps: the maps of a new file, appending across PFS intervals and
// extent groups, taking and releasing pages with their GAM and SGAM bits, trimming the
// end of the file, the refusals with their texts, and the rollback of a transaction
// whose page write fails.

#include <gtest/gtest.h>

#include <cerrno>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qrd/storage/pages/QRDDiskEngine.h"
#include "qrd/storage/pages/QRDPage.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/storage/pages/DatabaseFileTestSupport.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"

namespace {

using dbfile_test::ErrorOf;
using dbfile_test::RaisedError;
using dbfile_test::WithCode;
using disk_test::Bytes;
using disk_test::ReadFileBytes;
using disk_test::Slice;
using qrd::TQRDDatabaseFreeSpaceManager;
using qrd::TQRDDiskPageManager;

constexpr int64_t FirstPage = 333;
constexpr int64_t PageSize = 4096;
constexpr int64_t DataOffset = 21;

// A database of 4096-byte pages with ExtentPageCount 8, opened exclusively.
class FreeSpaceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        FPath = FFolder / "maps.qrd";
        disk_test::MakeDatabase(FPath);
    }

    void Open() { FManager = disk_test::OpenDatabase(FPath); }

    // Rewrites the free-space header of the closed file with every page below the new
    // total in use, as pages handed out and not yet written leave it: their bits set in
    // page 0, and the PFS pages of the first extent group below the total that the file
    // lacks laid down (whole pages with a header like page 0's and every bit set below
    // the total): the file holds every map page that its count names.
    void SetCounts(int32_t total) {
        Bytes file = ReadFileBytes(FPath);
        disk_test::PutInt32(file, 298, total);
        disk_test::PutInt32(file, 302, 0);
        for (int32_t p = 3; p < std::min(total, 32600); ++p)
            file[static_cast<size_t>(FirstPage + DataOffset + p / 8)] |= static_cast<uint8_t>(1 << (p % 8));
        disk_test::WriteFileBytes(FPath, file);
        Bytes mapPage = Slice(file, FirstPage, DataOffset);
        mapPage.resize(PageSize, 0);
        for (int32_t p = 0; p < 32600; ++p) mapPage[static_cast<size_t>(DataOffset + p / 8)] |= static_cast<uint8_t>(1 << (p % 8));
        std::fstream out(FPath, std::ios::in | std::ios::out | std::ios::binary);
        for (int64_t pfs = 32600; pfs < std::min<int64_t>(total, 260800); pfs += 32600) {
            out.seekp(FirstPage + pfs * PageSize);
            out.write(reinterpret_cast<const char*>(mapPage.data()), static_cast<std::streamsize>(mapPage.size()));
        }
    }

    TQRDDatabaseFreeSpaceManager& Maps() { return *FManager->DatabaseFreeSpaceManager(); }

    // Bit of a map page as stored in the file.
    bool StoredBit(int32_t mapPage, int32_t bit) {
        uint8_t byte = 0;
        FManager->ReadFileBuffer(&byte, 1, FManager->GetPageOffset(mapPage) + DataOffset + bit / 8, 1);
        return (byte >> (bit % 8) & 1) != 0;
    }

    Bytes StoredBytes(int64_t offset, int64_t count) {
        Bytes bytes(static_cast<size_t>(count));
        FManager->ReadFileBuffer(bytes.data(), 1, offset, count);
        return bytes;
    }

    platform_test::TempFolder FFolder;
    std::string FPath;
    std::unique_ptr<TQRDDiskPageManager> FManager;
};

TEST_F(FreeSpaceFixture, NewFileHasThreeMapPages) {
    Open();
    EXPECT_EQ(Maps().Header().TotalPageCount, 3);
    EXPECT_EQ(Maps().Header().FreePageCount, 0);
    EXPECT_EQ(Maps().PagePerPFSPage, 32600);
    EXPECT_EQ(Maps().PagePerExt, 260800);
    for (int32_t bit = 0; bit < 8; ++bit) EXPECT_EQ(StoredBit(0, bit), bit < 3) << bit;
    EXPECT_TRUE(StoredBit(1, 0));
    EXPECT_FALSE(StoredBit(1, 1));
    EXPECT_FALSE(StoredBit(2, 0));
}

struct AppendRow {
    int32_t Total;
    int32_t Expected;
    int32_t TotalAfter;
    std::vector<int32_t> NewMapPages;
};

class FreeSpaceAppend : public FreeSpaceFixture, public ::testing::WithParamInterface<AppendRow> {};

TEST_P(FreeSpaceAppend, AppendingStartsNewIntervalsAndGroups) {
    const AppendRow row = GetParam();
    SetCounts(row.Total);
    Open();
    EXPECT_EQ(FManager->DirectAddPage(), row.Expected);
    EXPECT_EQ(Maps().Header().TotalPageCount, row.TotalAfter);
    for (int32_t mapPage : row.NewMapPages) {
        EXPECT_TRUE(Maps().IsMapPage(mapPage)) << mapPage;
        EXPECT_EQ(StoredBytes(FManager->GetPageOffset(mapPage), 4), (Bytes{'Q', 'R', 'S', 'P'})) << mapPage;
    }
    EXPECT_FALSE(Maps().IsMapPage(row.Expected));
    // The new page's own bit, and its extent in the GAM page of its group.
    const int32_t pfs = row.Expected - row.Expected % 32600;
    EXPECT_TRUE(StoredBit(pfs, row.Expected % 32600));
    const int32_t gam = row.Expected - row.Expected % 260800 + 1;
    EXPECT_TRUE(StoredBit(gam, (row.Expected % 260800) / 8));
    FManager->CloseDatabase();
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(FPath)), FirstPage + row.TotalAfter * PageSize);
}

INSTANTIATE_TEST_SUITE_P(Rows, FreeSpaceAppend,
                         ::testing::Values(AppendRow{3, 3, 4, {}},
                                           AppendRow{32600, 32601, 32602, {32600}},
                                           AppendRow{260800, 260803, 260804, {260800, 260801, 260802}}));

TEST_F(FreeSpaceFixture, RefusalsCarryTheirTexts) {
    Open();
    EXPECT_EQ(FManager->DirectAddPage(), 3);
    EXPECT_EQ(FManager->DirectAddPage(), 4);
    FManager->InternalRemovePage(3);
    const std::vector<std::pair<int32_t, RaisedError>> rows = {
        {3, {11817, WithCode("Error - page is already deleted. PageNo = 3", 11817)}},
        {1, {11818, WithCode("Invalid PageNo = 1 - system page. TotalPageCount = 5, PagePerExt = 260800, "
                             "PagePerPFSPage = 32600",
                             11818)}},
        {5, {11816, WithCode("Invalid PageNo = 5, TotalPageCount = 5", 11816)}},
        {-2, {11816, WithCode("Invalid PageNo = -2, TotalPageCount = 5", 11816)}},
    };
    for (const auto& [pageNo, expected] : rows) {
        EXPECT_EQ(ErrorOf([&] { FManager->InternalRemovePage(pageNo); }), expected) << pageNo;
        // A refused change leaves the counts as they were.
        EXPECT_EQ(Maps().Header().TotalPageCount, 5);
        EXPECT_EQ(Maps().Header().FreePageCount, 1);
    }
    EXPECT_EQ(FManager->DirectAddPage(), 3);
}

struct ExtentRow {
    uint16_t Extent;
    RaisedError Expected;
};

class FreeSpaceCreate : public ::testing::TestWithParam<ExtentRow> {};

TEST_P(FreeSpaceCreate, UnusableExtentSizesLeaveNoFile) {
    const ExtentRow row = GetParam();
    platform_test::TempFolder folder;
    const std::string path = folder / "extent.qrd";
    TQRDDiskPageManager manager(disk_test::DefaultLockParams());
    EXPECT_EQ(ErrorOf([&] { manager.CreateAndOpenDatabase(path, u"", 5, 4096, row.Extent, true); }), row.Expected);
    EXPECT_FALSE(std::filesystem::exists(path));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FreeSpaceCreate,
    ::testing::Values(ExtentRow{3, {50028, WithCode("Error - Too small ExtentPageCount: < 4", 50028)}},
                      ExtentRow{16, {50030, WithCode("Error - invalid ExtentPageCount = 16, it must divide "
                                                     "PageDataSize * 8 = 32600",
                                                     50030)}}));

TEST_F(FreeSpaceFixture, ExtentSizesThatDivideTheIntervalAreAccepted) {
    for (uint16_t extent : {4, 8}) {
        const std::string path = FFolder / ("ok" + std::to_string(extent) + ".qrd");
        TQRDDiskPageManager manager(disk_test::DefaultLockParams());
        manager.CreateAndOpenDatabase(path, u"", 5, 4096, extent, true);
        EXPECT_EQ(manager.GetTotalPageCount(), 3);
    }
}

// GAM and SGAM bits follow the extents: a full extent sets its SGAM bit, an empty one
// clears its GAM bit.
TEST_F(FreeSpaceFixture, ExtentBitsFollowTheirPages) {
    Open();
    for (int32_t expected = 3; expected <= 8; ++expected) EXPECT_EQ(FManager->DirectAddPage(), expected);
    EXPECT_TRUE(StoredBit(2, 0));  // extent 0 (pages 0-7) is full
    EXPECT_TRUE(StoredBit(1, 1));  // extent 1 holds page 8
    EXPECT_FALSE(StoredBit(2, 1));

    FManager->InternalRemovePage(5);
    EXPECT_FALSE(StoredBit(2, 0));
    EXPECT_FALSE(StoredBit(0, 5));
    EXPECT_EQ(FManager->GetFreePageCount(), 1);
    EXPECT_EQ(FManager->DirectAddPage(), 5);  // the free page is found through the SGAM bit
    EXPECT_TRUE(StoredBit(2, 0));
    EXPECT_EQ(FManager->GetFreePageCount(), 0);

    FManager->InternalRemovePage(8);  // the last page: extent 1 empties and the file ends at 7
    EXPECT_FALSE(StoredBit(1, 1));
    EXPECT_EQ(FManager->GetTotalPageCount(), 8);
}

TEST_F(FreeSpaceFixture, FreeingTheLastPagesTrimsTheFile) {
    Open();
    for (int32_t expected = 3; expected <= 6; ++expected) EXPECT_EQ(FManager->DirectAddPage(), expected);
    FManager->InternalRemovePage(5);
    EXPECT_EQ(FManager->GetTotalPageCount(), 7);
    EXPECT_EQ(FManager->GetFreePageCount(), 1);
    FManager->InternalRemovePage(6);
    EXPECT_EQ(FManager->GetTotalPageCount(), 5);
    EXPECT_EQ(FManager->GetFreePageCount(), 0);
    FManager->InternalRemovePage(4);
    FManager->InternalRemovePage(3);
    EXPECT_EQ(FManager->GetTotalPageCount(), 3);
    FManager->CloseDatabase();
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(FPath)), FirstPage + 3 * PageSize);
}

TEST_F(FreeSpaceFixture, TrimmingWalksBackOverAnEmptyInterval) {
    SetCounts(32600);
    Open();
    EXPECT_EQ(FManager->DirectAddPage(), 32601);
    EXPECT_EQ(FManager->DirectAddPage(), 32602);
    FManager->InternalRemovePage(32602);
    EXPECT_EQ(FManager->GetTotalPageCount(), 32602);
    // Page 32601 is the last in use; freeing it also drops the PFS page before it, and
    // the trim stops at the pages in use below it.
    FManager->InternalRemovePage(32601);
    EXPECT_EQ(FManager->GetTotalPageCount(), 32600);
}

TEST_F(FreeSpaceFixture, ConsecutivePagesComeFromTheEndOfTheFile) {
    Open();
    for (int32_t expected = 3; expected <= 6; ++expected) EXPECT_EQ(FManager->DirectAddPage(), expected);
    FManager->InternalRemovePage(4);
    qrd::TQRDPageArray pages(0, 1, 100);
    FManager->DirectAddPages(pages, 3, true);
    ASSERT_EQ(pages.Count(), 3);
    EXPECT_EQ(pages.PageNoAt(0), 7);
    EXPECT_EQ(pages.PageNoAt(1), 8);
    EXPECT_EQ(pages.PageNoAt(2), 9);
    EXPECT_EQ(FManager->GetFreePageCount(), 1);

    qrd::TQRDPageArray any(0, 1, 100);
    FManager->DirectAddPages(any, 2, false);
    EXPECT_EQ(any.PageNoAt(0), 4);
    EXPECT_EQ(any.PageNoAt(1), 10);

    FManager->DirectRemovePages(pages, 2);  // 9 and 8, from the end
    EXPECT_EQ(pages.Count(), 3);
    EXPECT_EQ(FManager->GetFreePageCount(), 2);
    EXPECT_TRUE(StoredBit(2, 0));  // extent 0 is full again
    FManager->DirectRemovePages(any, 0);  // 10 and 4: the end of the file goes back to 7
    EXPECT_EQ(FManager->GetTotalPageCount(), 8);
}

TEST_F(FreeSpaceFixture, FailedPageWriteRollsTheTransactionBack) {
    Open();
    EXPECT_EQ(FManager->DirectAddPage(), 3);
    FManager->FlushFileBuffers();
    const Bytes before = ReadFileBytes(FPath);

    qrd::TQRDDatabaseFile::FailNextWrite(EIO);
    const RaisedError failure = ErrorOf([&] { FManager->DirectAddPage(); });
    qrd::TQRDDatabaseFile::FailNextWrite(0);
    EXPECT_NE(failure.Code, -1);
    EXPECT_EQ(ReadFileBytes(FPath), before);
    EXPECT_EQ(Maps().Header().TotalPageCount, 4);
    EXPECT_EQ(Maps().Header().State, 1u);

    EXPECT_EQ(FManager->DirectAddPage(), 4);
    EXPECT_TRUE(StoredBit(0, 4));
    EXPECT_EQ(Maps().Header().TotalPageCount, 5);
}

TEST_F(FreeSpaceFixture, SharedOpenersSeeEachOthersChanges) {
    FManager = disk_test::OpenDatabase(FPath, false);
    auto second = disk_test::OpenDatabase(FPath, false);
    EXPECT_EQ(FManager->DirectAddPage(), 3);
    EXPECT_EQ(second->DirectAddPage(), 4);
    EXPECT_EQ(FManager->DirectAddPage(), 5);
    EXPECT_EQ(second->GetTotalPageCount(), 6);
    second->InternalRemovePage(4);
    EXPECT_EQ(FManager->GetFreePageCount(), 1);
    EXPECT_EQ(FManager->DirectAddPage(), 4);
}

// A table cache gets its new pages through the maps (session -3 on the database cache)
// while its own session is active, and its commit writes them.
TEST_F(FreeSpaceFixture, TableCachePagesComeThroughTheMaps) {
    Open();
    qrd::TQRDTableCache cache(FManager.get(), FManager->Cache());
    qrd::TQRDPage* page = cache.AddPage(1, qrd::dbstData, 0, false);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PageNo(), 3);
    page->PageData()[0] = 0x5C;
    cache.PutPage(page);
    cache.ApplyChanges(1, qrd::dbstNone, 0);
    EXPECT_EQ(StoredBytes(FManager->GetPageOffset(3) + DataOffset, 1), (Bytes{0x5C}));
    EXPECT_TRUE(StoredBit(0, 3));
    EXPECT_EQ(FManager->GetTotalPageCount(), 4);
}

}  // namespace
