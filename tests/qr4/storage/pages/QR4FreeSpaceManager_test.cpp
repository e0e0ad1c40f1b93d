// The free-space maps through the disk page manager: the bytes of a new file, the
// creation checks, allocation at the file's end and at PFS and group boundaries,
// reuse of freed pages, release with its refusals and the cut of a free tail,
// counting, enciphered map pages, growth that survives a failed write, and releases and
// allocations whose writes fail.

#include "qr4/storage/pages/QR4FreeSpaceManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Const.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/pages/Format4FileBuilder.h"

namespace {

using qr4::TQR4DiskPageManager;
using qr4::test_support::Raised;
using qr4_storage_test::Bytes;
using qr4_storage_test::Format4File;

constexpr int32_t B = (4096 - 40) * 8;  // pages per PFS page with 4096-byte pages

class FreeSpaceTest : public qr4::test_support::WithMemoryManager {
protected:
    void SetUp() override {
        WithMemoryManager::SetUp();
        ASSERT_TRUE(FFolder.Valid());
        qr4::TQR4DatabaseFile::FailWrite(0, 0);
    }
    void TearDown() override { qr4::TQR4DatabaseFile::FailWrite(0, 0); }

    TQR4DiskPageManager& Create(uint16_t extent = 8, const qr4::TQR4CryptoInfo* info = nullptr) {
        FManager = std::make_unique<TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
        if (info != nullptr) FManager->CryptoInfo() = *info;
        FManager->CreateAndOpenDatabase(Path(), u"", 4096, extent);
        return *FManager;
    }
    TQR4DiskPageManager& Open(const std::string& path) {
        FManager = std::make_unique<TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
        bool readOnly = false;
        FManager->OpenDatabase(path, u"", readOnly, false, false);
        return *FManager;
    }
    std::string Path() const { return FFolder / "x.qr4"; }
    Bytes Bitmap(int32_t pageNo) {
        Bytes page(4096);
        FManager->ReadPageRegion(page.data(), pageNo, -40, 4096);
        return Bytes(page.begin() + 40, page.end());
    }
    static bool BitOf(const Bytes& map, int32_t n) { return (map[static_cast<size_t>(n / 8)] >> (n % 8) & 1) != 0; }
    uint8_t FreeSpaceCounter() { return static_cast<uint8_t>(FManager->GetState() >> 8); }

    platform_test::TempFolder FFolder;
    std::unique_ptr<TQR4DiskPageManager> FManager;
};

TEST_F(FreeSpaceTest, TheBytesOfANewFile) {
    Create(8).CloseDatabase();
    const Bytes file = Format4File::Read(Path());
    ASSERT_EQ(file.size(), 12586u);
    const Bytes head = {0x51, 0x52, 0x53, 0x32, 0x26, 0x01, 0xE1, 0x7A, 0x14, 0xAE, 0x47, 0xE1, 0x13,
                        0x40, 0x00, 0x10, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 26), head);
    EXPECT_EQ(Bytes(file.begin() + 26, file.begin() + 294), Bytes(268, 0));
    EXPECT_EQ(Bytes(file.begin() + 294, file.begin() + 298), (Bytes{2, 0, 0, 0}));
    Bytes pageHeader = {0x51, 0x52, 0x53, 0x50, 0, 0, 0, 0, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
    pageHeader.resize(22, 0);
    for (uint8_t b : {0xFB, 0xFF, 0xFF, 0xFF}) pageHeader.push_back(b);
    pageHeader.resize(40, 0);
    EXPECT_EQ(Bytes(file.begin() + 298, file.begin() + 338), pageHeader);
    EXPECT_EQ(file[338], 0x07);
    EXPECT_EQ(Bytes(file.begin() + 339, file.begin() + 4394), Bytes(4055, 0));
    EXPECT_EQ(file[4394 + 8], 0x02);
    EXPECT_EQ(file[4434], 0x01);
    EXPECT_EQ(Bytes(file.begin() + 4435, file.begin() + 8490), Bytes(4055, 0));
    EXPECT_EQ(file[8490 + 8], 0x03);
    EXPECT_EQ(Bytes(file.begin() + 8530, file.end()), Bytes(4056, 0));
}

TEST_F(FreeSpaceTest, RefusedCreationsLeaveNoFile) {
    struct Case {
        uint16_t PageSize;
        uint16_t Extent;
        int32_t Code;
        std::string Message;
    };
    const std::string path = Path();
    const Case cases[] = {
        {40, 8, 11291, "Cannot create database file '" + path + "' due to error: invalid PageSize = 40"},
        {51, 8, 11291, "Cannot create database file '" + path + "' due to error: invalid PageSize = 51"},
        {4096, 3, 50028, "Error - Too small ExtentPageCount: < 4"},
        {4096, 5, 50030, "Error - invalid ExtentPageCount = 5, it must divide PageDataSize * 8 = 32448"},
        {8192, 65216, 11291, "Cannot create database file '" + path + "' due to error: invalid ExtentPageCount = 65216"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Message);
        TQR4DiskPageManager manager({1, 1});
        const auto error = Raised([&] { manager.CreateAndOpenDatabase(path, u"", c.PageSize, c.Extent); });
        EXPECT_EQ(error.Code, c.Code);
        EXPECT_EQ(error.Message, c.Message + " - Native error: " + std::to_string(c.Code));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST_F(FreeSpaceTest, TheFirstPageOfANewFile) {
    for (uint16_t extent : {4, 8}) {
        SCOPED_TRACE(extent);
        TQR4DiskPageManager& manager = Create(extent);
        const uint8_t counter = FreeSpaceCounter();
        EXPECT_EQ(manager.DirectAddPage(), 3);
        EXPECT_EQ(FreeSpaceCounter(), static_cast<uint8_t>(counter + 1));
        EXPECT_EQ(manager.PageCount(), 4);
        EXPECT_EQ(std::filesystem::file_size(Path()), 298u + 4 * 4096);
        EXPECT_EQ(BitOf(Bitmap(2), 0), extent == 4);
        EXPECT_EQ(Bitmap(0)[0], 0x0F);
        EXPECT_EQ(manager.FreeSpaceManager()->GetFreePageCount(), 0);
        manager.CloseDatabase();
    }
}

TEST_F(FreeSpaceTest, FreedPagesAreReusedAndATailIsCut) {
    TQR4DiskPageManager& manager = Create(8);
    for (int32_t expected = 3; expected < 20; ++expected) ASSERT_EQ(manager.DirectAddPage(), expected);
    uint8_t counter = FreeSpaceCounter();
    manager.InternalRemovePage(10);
    EXPECT_EQ(FreeSpaceCounter(), ++counter);
    EXPECT_EQ(manager.FreeSpaceManager()->GetFreePageCount(), 1);
    EXPECT_FALSE(BitOf(Bitmap(2), 1));  // extent 1 has room again
    EXPECT_EQ(manager.DirectAddPage(), 10);
    EXPECT_EQ(manager.FreeSpaceManager()->GetFreePageCount(), 0);

    // The last pages: the file shrinks to the last page in use.
    manager.InternalRemovePage(18);
    EXPECT_EQ(manager.PageCount(), 20);
    manager.InternalRemovePage(19);
    EXPECT_EQ(manager.PageCount(), 18);
    EXPECT_EQ(std::filesystem::file_size(Path()), 298u + 18 * 4096);
    EXPECT_EQ(manager.FreeSpaceManager()->GetFreePageCount(), 0);
}

TEST_F(FreeSpaceTest, RefusedReleasesChangeNothing) {
    TQR4DiskPageManager& manager = Create(8);
    for (int i = 0; i < 5; ++i) manager.DirectAddPage();
    manager.InternalRemovePage(5);
    const Bytes before = Format4File::Read(Path());
    struct Case {
        int32_t PageNo;
        int32_t Code;
        std::string Message;
    };
    const Case cases[] = {
        {0, 50001, "Error - cannot free PFS page, pageNo = 0"},
        {B, 50001, "Error - cannot free PFS page, pageNo = 32448"},
        {-1, 50001, "Error - cannot free PFS page, pageNo = -1"},
        {1, 11818, "Invalid PageNo = 1 - system page. TotalPageCount = 8, PagePerExt = 259584, PagePerPFSPage = 32448"},
        {2, 11818, "Invalid PageNo = 2 - system page. TotalPageCount = 8, PagePerExt = 259584, PagePerPFSPage = 32448"},
        {5, 11817, "Error - page is already deleted. PageNo = 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.PageNo);
        const auto error = Raised([&] { manager.InternalRemovePage(c.PageNo); });
        EXPECT_EQ(error.Code, c.Code);
        EXPECT_EQ(error.Message, c.Message + " - Native error: " + std::to_string(c.Code));
        EXPECT_EQ(Format4File::Read(Path()), before);
    }
}

// A file of B pages, every page in use but page 100: the next page starts a new PFS range.
TEST_F(FreeSpaceTest, AFileEndingAtAPFSBoundaryGrows) {
    Format4File file;
    file.Header.TotalPageCount = B;
    Bytes pfs(4056, 0xFF);
    pfs[100 / 8] &= static_cast<uint8_t>(~(1u << (100 % 8)));
    Bytes gam(4056, 0);
    Bytes sgam(4056, 0);
    for (int e = 0; e < B / 8; ++e) {
        gam[static_cast<size_t>(e / 8)] |= static_cast<uint8_t>(1u << (e % 8));
        if (e != 12) sgam[static_cast<size_t>(e / 8)] |= static_cast<uint8_t>(1u << (e % 8));
    }
    file.Pages[0] = Format4File::MapPage(qr4::PageTypeIDPFS, pfs);
    file.Pages[1] = Format4File::MapPage(qr4::PageTypeIDGAM, gam);
    file.Pages[2] = Format4File::MapPage(qr4::PageTypeIDSGAM, sgam);
    TQR4DiskPageManager& manager = Open(file.WriteSparseTo(Path()));
    EXPECT_EQ(manager.DirectAddPage(), B + 1);
    EXPECT_EQ(manager.PageCount(), B + 2);
    const Bytes newPFS = Bitmap(B);
    EXPECT_EQ(newPFS[0], 0x03);
    Bytes header(40);
    manager.ReadPageRegion(header.data(), B, -40, 40);
    EXPECT_EQ(qr4::TQR4DiskPageHeader::ReadFrom(header.data()).PageType, qr4::PageTypeIDPFS);
    EXPECT_EQ(manager.FreeSpaceManager()->GetFreePageCount(), 1);  // page 100
}

// A file of 1,600 pages with extents of 8 (extents 0 to 199), every extent marked full
// in the SGAM page but those a case leaves clear, and every page in use but the case's
// free one: the search finds the first extent not marked full wherever its bit lies in
// the map's bytes and words, marks full a clear extent that has no free page, and grows
// the file when no extent has room.
TEST_F(FreeSpaceTest, TheFirstExtentNotMarkedFullIsFoundAnywhereInTheMap) {
    constexpr int32_t Total = 1600;
    struct Case {
        std::vector<int32_t> ClearExtents;
        int32_t FreePage;  // -1: none
        int32_t Expected;
    };
    const Case cases[] = {
        {{0}, 3, 3},
        {{1}, 8, 8},
        {{7}, 7 * 8 + 2, 58},
        {{8}, 8 * 8, 64},
        {{63}, 63 * 8 + 7, 511},
        {{64}, 64 * 8 + 1, 513},
        {{65}, 65 * 8 + 4, 524},
        {{127}, 127 * 8 + 6, 1022},
        {{128}, 128 * 8 + 5, 1029},
        {{199}, 199 * 8 + 7, 1599},
        {{5, 70}, 70 * 8 + 4, 564},    // extent 5 is full: marked so, and the search goes on
        {{63, 64}, 64 * 8 + 3, 515},   // the same across a word boundary
        {{70, 5}, 5 * 8 + 4, 44},      // the lower extent first
        {{}, -1, Total},               // no room: the file grows
        {{199}, -1, Total},            // the last extent full but not marked: marked, then growth
        {{3, 100, 190}, -1, Total},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected);
        Format4File file;
        file.Header.TotalPageCount = Total;
        Bytes pfs(4056, 0);
        Bytes gam(4056, 0);
        Bytes sgam(4056, 0);
        for (int32_t p = 0; p < Total; ++p)
            if (p != c.FreePage) pfs[static_cast<size_t>(p / 8)] |= static_cast<uint8_t>(1u << (p % 8));
        for (int32_t e = 0; e < Total / 8; ++e) {
            gam[static_cast<size_t>(e / 8)] |= static_cast<uint8_t>(1u << (e % 8));
            if (std::find(c.ClearExtents.begin(), c.ClearExtents.end(), e) == c.ClearExtents.end())
                sgam[static_cast<size_t>(e / 8)] |= static_cast<uint8_t>(1u << (e % 8));
        }
        file.Pages[0] = Format4File::MapPage(qr4::PageTypeIDPFS, pfs);
        file.Pages[1] = Format4File::MapPage(qr4::PageTypeIDGAM, gam);
        file.Pages[2] = Format4File::MapPage(qr4::PageTypeIDSGAM, sgam);
        std::filesystem::remove(Path());
        TQR4DiskPageManager& manager = Open(file.WriteSparseTo(Path()));
        EXPECT_EQ(manager.DirectAddPage(), c.Expected);
        EXPECT_EQ(manager.PageCount(), c.Expected == Total ? Total + 1 : Total);
        EXPECT_TRUE(BitOf(Bitmap(0), c.Expected));
        // The answer's extent and every one before it are marked full now; with growth, every one.
        const Bytes marks = Bitmap(2);
        for (int32_t e : c.ClearExtents) EXPECT_EQ(BitOf(marks, e), e <= c.Expected / 8 || c.Expected == Total) << e;
        EXPECT_EQ(manager.FreeSpaceManager()->GetFreePageCount(), 0);
        manager.CloseDatabase();
    }
}

// A file of exactly one group with extents of 4: the next page starts a new group.
TEST_F(FreeSpaceTest, AFileEndingAtAGroupBoundaryGrows) {
    const int32_t perExt = 4 * B;
    Format4File file;
    file.Header.ExtentPageCount = 4;
    file.Header.TotalPageCount = perExt;
    file.Pages[1] = Format4File::MapPage(qr4::PageTypeIDGAM, Bytes(4056, 0xFF));
    file.Pages[2] = Format4File::MapPage(qr4::PageTypeIDSGAM, Bytes(4056, 0xFF));
    TQR4DiskPageManager& manager = Open(file.WriteSparseTo(Path()));
    EXPECT_EQ(manager.DirectAddPage(), perExt + 3);
    EXPECT_EQ(manager.PageCount(), perExt + 4);
    EXPECT_EQ(Bitmap(perExt)[0], 0x0F);
    EXPECT_EQ(Bitmap(perExt + 1)[0], 0x01);
    EXPECT_EQ(Bitmap(perExt + 2)[0], 0x01);
}

TEST_F(FreeSpaceTest, GrowthSurvivesAFailedMapWrite) {
    TQR4DiskPageManager& manager = Create(8);
    manager.DirectAddPage();
    const Bytes before = Format4File::Read(Path());
    const Bytes header(before.begin(), before.begin() + 298);
    // A dry run finds the writes of a growing GetPage.
    qr4::TQR4DatabaseFile::FailWrite(1, ENOSPC);
    const auto error = Raised([&] { manager.DirectAddPage(); });
    EXPECT_EQ(error.Code, 10475);  // the plain region write of the first map page
    const Bytes after = Format4File::Read(Path());
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 298), header);
    EXPECT_EQ(manager.DirectAddPage(), 4);
    EXPECT_EQ(manager.PageCount(), 5);
    EXPECT_EQ(Bitmap(0)[0], 0x1F);
    EXPECT_EQ(manager.FreeSpaceManager()->GetFreePageCount(), 0);
    EXPECT_EQ(std::filesystem::file_size(Path()), 298u + 5 * 4096);
}

// A page of a full extent released with its n-th write failing, for every n a dry run
// counted: the page is in use (and the release says so) or free, and every page the maps
// count free is handed out again before the file grows.
TEST_F(FreeSpaceTest, EveryFreePageIsHandedOutAfterAFailedRelease) {
    const auto make = [&]() -> TQR4DiskPageManager& {
        TQR4DiskPageManager& manager = Create(8);
        while (manager.PageCount() < 24) manager.DirectAddPage();  // extents 0 to 2 full
        return manager;
    };
    int32_t writes = 0;
    {
        TQR4DiskPageManager& manager = make();
        qr4::TQR4DatabaseFile::FailWrite(0, 0);
        manager.InternalRemovePage(10);
        writes = static_cast<int32_t>(qr4::TQR4DatabaseFile::WritesLetPass().size());
        ASSERT_GT(writes, 0);
    }
    for (int32_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
        TQR4DiskPageManager& manager = make();
        qr4::TQR4DatabaseFile::FailWrite(n, EIO);
        EXPECT_NE(Raised([&] { manager.InternalRemovePage(10); }).Code, -1);
        qr4::TQR4DatabaseFile::FailWrite(0, 0);
        EXPECT_EQ(manager.InternalRemovePageLeftInUse(), BitOf(Bitmap(0), 10));
        const int32_t free = manager.FreeSpaceManager()->GetFreePageCount();
        EXPECT_EQ(free, BitOf(Bitmap(0), 10) ? 0 : 1);
        for (int32_t i = 0; i < free; ++i) EXPECT_EQ(manager.DirectAddPage(), 10);
        EXPECT_EQ(manager.PageCount(), 24);
        EXPECT_EQ(manager.DirectAddPage(), 24);
    }
}

// The last free page of an extent handed out with the allocation's n-th write failing, for
// every n a dry run counted: the allocation raises and the page stays free, so that the
// next allocation hands it out before the file grows.
TEST_F(FreeSpaceTest, AFailedAllocationLeavesItsPageFree) {
    const auto make = [&]() -> TQR4DiskPageManager& {
        TQR4DiskPageManager& manager = Create(8);
        while (manager.PageCount() < 24) manager.DirectAddPage();  // extents 0 to 2 full
        manager.InternalRemovePage(10);
        return manager;
    };
    int32_t writes = 0;
    {
        TQR4DiskPageManager& manager = make();
        qr4::TQR4DatabaseFile::FailWrite(0, 0);
        ASSERT_EQ(manager.DirectAddPage(), 10);
        writes = static_cast<int32_t>(qr4::TQR4DatabaseFile::WritesLetPass().size());
        ASSERT_GT(writes, 1);
    }
    for (int32_t n = 1; n <= writes; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes));
        TQR4DiskPageManager& manager = make();
        qr4::TQR4DatabaseFile::FailWrite(n, EIO);
        EXPECT_NE(Raised([&] { manager.DirectAddPage(); }).Code, -1);
        qr4::TQR4DatabaseFile::FailWrite(0, 0);
        EXPECT_FALSE(BitOf(Bitmap(0), 10));
        EXPECT_EQ(manager.FreeSpaceManager()->GetFreePageCount(), 1);
        EXPECT_EQ(manager.DirectAddPage(), 10);
        EXPECT_EQ(manager.PageCount(), 24);
        EXPECT_EQ(manager.DirectAddPage(), 24);
    }
}

// For each cipher choice and mode with a password, and once with a raw key and vector.
TEST_F(FreeSpaceTest, MapPagesOfAnEncipheredFileAreEncipheredTwice) {
    std::vector<qr4::TQR4CryptoInfo> infos;
    for (uint8_t choice : {1, 2, 5, 8, 12}) {
        for (uint8_t mode = 0; mode <= 3; ++mode) {
            qr4::TQR4CryptoInfo info;
            info.CryptoAlgorithm = choice;
            info.CryptoMode = mode;
            info.SetPassword("maps");
            infos.push_back(info);
        }
    }
    qr4::TQR4CryptoInfo raw;
    raw.CryptoAlgorithm = 2;
    raw.CryptoMode = 1;
    for (size_t i = 0; i < 32; ++i) raw.KeyInfo.Key[i] = static_cast<uint8_t>(i * 5 + 3);
    raw.KeyInfo.KeySize = 32;
    raw.UseInitVector = true;
    raw.InitVector.fill(0x24);
    infos.push_back(raw);
    for (const qr4::TQR4CryptoInfo& info : infos) {
        SCOPED_TRACE(testing::Message() << "choice " << int(info.CryptoAlgorithm) << " mode " << int(info.CryptoMode));
        TQR4DiskPageManager& manager = Create(8, &info);
        EXPECT_EQ(manager.DirectAddPage(), 3);
        for (int32_t pageNo = 0; pageNo < 3; ++pageNo) {
            SCOPED_TRACE(pageNo);
            Bytes stored(4096);
            manager.DatabaseFile().ReadBuffer(stored.data(), 4096, manager.GetPageOffset(pageNo), 1);
            Bytes plain = stored;
            qr4::QR4Crypto::DecryptBuffer(info, plain.data(), 4096);
            qr4::QR4Crypto::DecryptBuffer(info, plain.data(), 4096);
            const qr4::TQR4DiskPageHeader header = qr4::TQR4DiskPageHeader::ReadFrom(plain.data());
            EXPECT_EQ(header.ObjectID, -5);
            EXPECT_EQ(header.PageType, std::vector<uint16_t>({4, 2, 3})[static_cast<size_t>(pageNo)]);
            Bytes twice = plain;
            qr4::QR4Crypto::EncryptBuffer(info, twice.data(), 4096);
            qr4::QR4Crypto::EncryptBuffer(info, twice.data(), 4096);
            EXPECT_EQ(twice, stored);
            // Stored enciphered once only: the type is wrong.
            Bytes once = plain;
            qr4::QR4Crypto::EncryptBuffer(info, once.data(), 4096);
            manager.DatabaseFile().WriteBuffer(once.data(), 4096, manager.GetPageOffset(pageNo), 1);
            // Written behind the writing open's back: it reads the page again only once it
            // forgets the bytes it keeps.
            manager.FreeSpaceManager()->ForgetPagesFrom(0);
            const int32_t type = std::vector<int32_t>({0, 1, 2})[static_cast<size_t>(pageNo)];
            const auto error = Raised([&] { manager.FreeSpaceManager()->ReadFSMPage(pageNo, type); });
            EXPECT_EQ(error.Message, "Error - invalid FSM page, pageNo = " + std::to_string(pageNo) +
                                         ", page type = " + std::to_string(type) + " - Native error: " +
                                         std::to_string(10726 + type));
            manager.DatabaseFile().WriteBuffer(stored.data(), 4096, manager.GetPageOffset(pageNo), 1);
        }
        manager.CloseDatabase();
        FManager.reset();
    }
    qr4::EncryptionInUse.store(false);
}

TEST_F(FreeSpaceTest, PlainMapPagesOfAWrongTypeAreRefused) {
    TQR4DiskPageManager& manager = Create(8);
    Bytes header(40);
    manager.ReadPageRegion(header.data(), 1, -40, 40);
    header[8] = 9;
    manager.WritePageRegion(header.data(), 1, -40, 40);
    const Bytes before = Format4File::Read(Path());
    EXPECT_EQ(Raised([&] { manager.DirectAddPage(); }).Message,
              "Error - invalid FSM page, pageNo = 1, page type = 1 - Native error: 50016");
    EXPECT_EQ(Format4File::Read(Path()), before);
}

TEST_F(FreeSpaceTest, TheDiskCacheOverTheMaps) {
    TQR4DiskPageManager& manager = Create(8);
    qr4::TQR4Page* page = manager.AddPage(1);
    EXPECT_EQ(page->PageNo(), 3);
    page->PageData()[0] = 0x77;
    manager.PutPage(page);
    EXPECT_EQ(Raised([&] { manager.Close(); }).Message,
              "Cannot free not commited pages, page manager classname = TQR4DiskPageManager - Native error: 20097");
    manager.ApplyChanges(1);
    Bytes data(1);
    manager.ReadPageRegion(data.data(), 3, 0, 1);
    EXPECT_EQ(data[0], 0x77);
    manager.RemovePage(2, 3);
    manager.ApplyChanges(2);
    EXPECT_EQ(manager.PageCount(), 3);
    EXPECT_EQ(Raised([&] { manager.Close(); }).Code, 0);
}

// A writing open takes the map pages' bytes it last read or wrote instead of reading
// them again. Random allocations and releases (with tails cut) on two files, one of
// them forgetting every kept page before each step: the same answers, the same bytes.
TEST_F(FreeSpaceTest, KeptMapPagesAnswerAsTheFileDoes) {
    const auto make = [&](const std::string& name) {
        auto manager = std::make_unique<TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
        manager->CreateAndOpenDatabase(FFolder / name, u"", 4096, 8);
        return manager;
    };
    auto kept = make("kept.qr4");
    auto reread = make("reread.qr4");
    std::mt19937 random(11);
    std::set<int32_t> inUse;
    for (int step = 0; step < 400; ++step) {
        reread->FreeSpaceManager()->ForgetPagesFrom(0);
        if (inUse.empty() || random() % 3 != 0) {
            const int32_t page = kept->DirectAddPage();
            ASSERT_EQ(reread->DirectAddPage(), page);
            inUse.insert(page);
        } else {
            auto it = inUse.begin();
            std::advance(it, static_cast<long>(random() % inUse.size()));
            kept->InternalRemovePage(*it);
            reread->InternalRemovePage(*it);
            inUse.erase(it);
        }
        ASSERT_EQ(kept->PageCount(), reread->PageCount());
    }
    EXPECT_GT(kept->FreeSpaceManager()->KnownPageCount(), 0u);
    EXPECT_EQ(kept->FreeSpaceManager()->GetFreePageCount(), reread->FreeSpaceManager()->GetFreePageCount());
    kept->CloseDatabase();
    reread->CloseDatabase();
    EXPECT_EQ(Format4File::Read(FFolder / "kept.qr4"), Format4File::Read(FFolder / "reread.qr4"));

    // A reading open keeps nothing: another process may change the maps.
    FManager = std::make_unique<TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
    bool readOnly = true;
    FManager->OpenDatabase(FFolder / "kept.qr4", u"", readOnly, false, false);
    FManager->FreeSpaceManager()->GetFreePageCount();
    EXPECT_EQ(FManager->FreeSpaceManager()->KnownPageCount(), 0u);
}

// A map page written by anything but the maps, or cut off with the file's tail, is read
// from the file again.
TEST_F(FreeSpaceTest, KeptMapPagesAreForgottenWhenTheFileChangesUnderThem) {
    TQR4DiskPageManager& manager = Create(8);
    for (int i = 0; i < 4; ++i) manager.DirectAddPage();  // 3 to 6: the first extent has room
    // Page 3 marked free behind the maps' back, through a whole-page write.
    Bytes page(4096);
    manager.ReadPageRegion(page.data(), 0, -40, 4096);
    page[40] &= static_cast<uint8_t>(~(1u << 3));
    qr4::TQR4Page raw(&manager);
    raw.SetPageNo(0);
    manager.InternalInitPage(&raw);
    std::copy(page.begin(), page.end(), raw.PageBuffer());
    manager.InternalWritePage(&raw);
    EXPECT_EQ(manager.FreeSpaceManager()->GetFreePageCount(), 1);
    EXPECT_EQ(manager.DirectAddPage(), 3);

    // The tail cut off, then the file grows again over the same numbers.
    for (int i = 0; i < 4; ++i) manager.DirectAddPage();
    const size_t known = manager.FreeSpaceManager()->KnownPageCount();
    for (int32_t p = 10; p >= 3; --p) manager.InternalRemovePage(p);
    EXPECT_EQ(manager.PageCount(), 3);
    EXPECT_LE(manager.FreeSpaceManager()->KnownPageCount(), known);
    EXPECT_EQ(manager.DirectAddPage(), 3);
    EXPECT_EQ(manager.FreeSpaceManager()->GetFreePageCount(), 0);
}

}  // namespace
