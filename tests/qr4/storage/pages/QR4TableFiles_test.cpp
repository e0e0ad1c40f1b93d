// The per-table files in a database made by the manager: the PFS-map file's layout,
// items and snapshots, the locks file's size, and the metadata file's streams.

#include "qr4/storage/pages/QR4TableFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace {

using qr4::test_support::Raised;
using Bytes = std::vector<uint8_t>;

// Builds the files of a table in a fresh database and checks them through their own classes. For
// the PFS map a plain TQR4InternalDBFile is also opened on the same first page, to see the stored
// bytes or to damage them. CreateFile returns that first page, and later opens need it. What is
// written under -2 can be read back under -2 before ApplyChanges(-2), and TearDown drops what a
// test left unapplied.
class TableFilesTest : public qr4::test_support::WithMemoryManager {
protected:
    void SetUp() override {
        WithMemoryManager::SetUp();
        ASSERT_TRUE(FFolder.Valid());
        FManager = std::make_unique<qr4::TQR4DiskPageManager>(qr4::TQR4LockParams{5, 3});
        FManager->CreateAndOpenDatabase(FFolder / "x.qr4", u"", 4096, 8);
    }
    void TearDown() override { FManager->CancelChanges(-2); }
    // The stored bytes of a chained file.
    Bytes Content(int32_t startPageNo, uint16_t pageType) {
        // A separate file object reads the pages again, so the result is what was written and not
        // the memory of the object under test.
        qr4::TQR4InternalDBFile file(FManager.get(), pageType);
        file.OpenFile(startPageNo, false);
        file.ReadFile(-2);
        return Bytes(file.Buffer(), file.Buffer() + file.Size());
    }

    platform_test::TempFolder FFolder;
    std::unique_ptr<qr4::TQR4DiskPageManager> FManager;
};

TEST_F(TableFilesTest, PFSMapLayoutItemsAndSnapshots) {
    qr4::TQR4TablePFSMapFile map(FManager.get(), {});
    const int32_t start = map.CreateFile(7);
    map.PageCount = 91;
    map.AddPage(-2, 40);
    map.AddPage(-2, 90);
    map.TablePFSPageMapItems[0].PageRecordCount = 5;
    map.TablePFSPageMapItems[1].PageRecordCount = 6;
    map.SaveFile(-2);
    FManager->ApplyChanges(-2);
    // PageCount takes four bytes, then each item takes 8, page number first, low byte first.
    // TablePFSPageCount is not stored: the load below gets 2, which is (20 - 4) / 8.
    EXPECT_EQ(Content(start, qr4::PageTypeIDTablePFSMap),
              (Bytes{91, 0, 0, 0, 40, 0, 0, 0, 5, 0, 0, 0, 90, 0, 0, 0, 6, 0, 0, 0}));
    // Pages need not come in rising order: 60 goes after 90, with a record count of 0. It is not
    // saved yet, so the load below finds two items.
    map.AddPage(-2, 60);
    EXPECT_EQ(map.TablePFSPageMapItems[2], (qr4::TQR4TablePFSPageMapItem{60, 0}));
    // PageCount in this message is the number of items, 3, and not the map's PageCount of 91. No
    // is the index of the item that already has page 90.
    EXPECT_EQ(Raised([&] { map.AddPage(-2, 90); }).Message,
              "Error - cannot add table PFS page. PageCount = 3, No = 1, Item[No].PageNo = 90, PageNo = 90 - Native "
              "error: 10480");

    qr4::TQR4TablePFSMapFile loaded(FManager.get(), {});
    loaded.OpenFile(start, false);
    loaded.LoadFile(-2);
    EXPECT_EQ(loaded.PageCount, 91);
    EXPECT_EQ(loaded.TablePFSPageCount, 2);

    map.TablePFSPageMapItems[0].PageRecordCount = 2147483647;
    map.TablePFSPageMapItems[1].PageRecordCount = 5;
    map.TablePFSPageMapItems[2].PageRecordCount = 0;
    // 2147483647 + 5 is past the signed 32-bit range, so the sum has to be wider than the counts
    // it adds.
    EXPECT_EQ(map.GetTableRecordCount(), 2147483652);
    auto state = map.SaveState();
    map.TablePFSPageMapItems[0].PageRecordCount = 1;
    map.RestoreState(state.get());
    // Changing the map after the restore shows that the snapshot shares no storage with it: the
    // snapshot's item 1 stays 5.
    map.TablePFSPageMapItems[1].PageRecordCount = 9;
    EXPECT_EQ(state->TablePFSPageMapItems[1].PageRecordCount, 5);
    EXPECT_EQ(map.TablePFSPageMapItems[0].PageRecordCount, 2147483647);
    // FreeState clears the caller's pointer, so state.get() is null in the next call and
    // RestoreState raises.
    qr4::TQR4TablePFSMapFile::FreeState(state);
    EXPECT_EQ(Raised([&] { map.RestoreState(state.get()); }).Message, "Nil pointer occured - Native error: 10840");

    map.EmptyFile(-2);
    map.SaveFile(-2);
    FManager->ApplyChanges(-2);
    // An empty map is stored as no bytes, without even the page count. Loading that must reset the
    // 91 and 2 that the other object still holds.
    EXPECT_TRUE(Content(start, qr4::PageTypeIDTablePFSMap).empty());
    loaded.LoadFile(-2);
    EXPECT_EQ(loaded.PageCount, 0);
    EXPECT_EQ(loaded.TablePFSPageCount, 0);
}

// A snapshot filled again and restored over maps of another length: the items come across
// whole whether the target has the room already, must grow, shrinks, or holds many; and
// over maps of the same length, few (copied inline) or more.
TEST_F(TableFilesTest, SnapshotsFilledAgainAndRestoredOverOtherLengthsCopyEveryItem) {
    // Page numbers and counts both depend on the seed, so a stale item shows: seed 1 makes {1, 1},
    // {101, 2} and seed 7 makes {7, 7}, {107, 8}.
    const auto items = [](int32_t Count, int32_t Seed) {
        std::vector<qr4::TQR4TablePFSPageMapItem> made;
        for (int32_t i = 0; i < Count; ++i) made.push_back({Seed + 100 * i, Seed + i});
        return made;
    };
    const struct {
        int32_t Before;  // the items the snapshot (or the maps) held
        int32_t After;   // the items copied into it
    } cases[] = {{0, 0}, {0, 1}, {1, 1}, {1, 3}, {3, 1}, {3, 0}, {16, 16}, {2, 17}, {40, 17}, {17, 2},
                 {2, 2}, {4, 4}, {5, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Before << " -> " << c.After);
        qr4::TQR4TablePFSMapFile map(FManager.get(), {});
        qr4::TQR4TablePFSMapState state;
        state.TablePFSPageMapItems = items(c.Before, 7);
        map.PageCount = 33;
        map.TablePFSPageCount = c.After;
        map.TablePFSPageMapItems = items(c.After, 1);
        map.SaveStateTo(state);
        EXPECT_EQ(state.PageCount, 33);
        EXPECT_EQ(state.TablePFSPageCount, c.After);
        EXPECT_EQ(state.TablePFSPageMapItems, items(c.After, 1));
        // And back: maps of the other length take the snapshot's items.
        map.TablePFSPageMapItems = items(c.Before, 9);
        map.RestoreState(&state);
        EXPECT_EQ(map.TablePFSPageMapItems, items(c.After, 1));
        EXPECT_EQ(map.TablePFSPageCount, c.After);
    }
}

TEST_F(TableFilesTest, APFSMapFileOfThreeBytesIsRefused) {
    qr4::TQR4TablePFSMapFile map(FManager.get(), {});
    const int32_t start = map.CreateFile(7);
    qr4::TQR4InternalDBFile raw(FManager.get(), qr4::PageTypeIDTablePFSMap);
    raw.OpenFile(start, false);
    raw.ResizeFileData(3);
    raw.WriteFile(-2);
    map.OpenFile(start, false);
    // An empty file loads as an empty map, but three bytes cannot hold the 4-byte PageCount.
    EXPECT_EQ(Raised([&] { map.LoadFile(-2); }).Message,
              "Invalid stream size = 3. Should be = 4 - Native error: 10481");
}

TEST_F(TableFilesTest, ALocksFileForAThousandSessions) {
    qr4::TQR4TableMetadataFile metadata(FManager.get());
    metadata.CreateFile(-2, 7);  // page 3: a locked file never starts there
    FManager->ApplyChanges(-2);
    qr4::TQR4TableLocksFile made(FManager.get(), {5, 3});
    const int32_t start = made.CreateFile(1000, 7);
    EXPECT_EQ(start, 4);
    EXPECT_EQ(made.MaxSessionCount(), 1000);
    // 1000 sessions at 11 bytes plus the 12-byte file header make 11,012. A page has room for 4096
    // - 40 = 4056, so two pages hold 8112 and a third is needed.
    EXPECT_EQ(FManager->PageCount(), start + 3);  // 11,012 bytes take three pages
    qr4::TQR4TableLocksFile opened(FManager.get(), {5, 3});
    EXPECT_TRUE(opened.OpenFile(start));
    EXPECT_EQ(opened.Handle().Size(), 11000);
    // The test passes no session count to this object, so the number has to come from the stored
    // file.
    EXPECT_EQ(opened.MaxSessionCount(), 1000);
    opened.DeleteFile(-2, start);
    FManager->ApplyChanges(-2);
    EXPECT_EQ(FManager->PageCount(), start);
}

TEST_F(TableFilesTest, MetadataStreams) {
    qr4::TQR4TableMetadataFile metadata(FManager.get());
    const int32_t start = metadata.CreateFile(-2, 7);
    qr4::TQR4MemoryStream stream;
    // A file just created has size 0, which is an error to read. Writing an empty stream is
    // refused as well, with its own code.
    EXPECT_EQ(Raised([&] { metadata.ReadFile(-2, start, stream); }).Message,
              "Error - invalid file size = 0 - Native error: 10667");
    EXPECT_EQ(Raised([&] { metadata.WriteFile(-2, start, stream); }).Message,
              "Error - invalid file size = 0 - Native error: 10668");
    const std::string text(5000, 'm');
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
    // The stream stands at its end after WriteBuffer, yet the whole text is written and the
    // position is 0 afterwards. 5000 bytes also exceed the 4056 of one page, so the text crosses
    // into a second.
    metadata.WriteFile(-2, start, stream);
    EXPECT_EQ(stream.Position(), 0);
    FManager->ApplyChanges(-2);
    qr4::TQR4MemoryStream back;
    metadata.ReadFile(-2, start, back);
    EXPECT_EQ(back.Size(), 5000);
    EXPECT_EQ(back.Position(), 0);
    std::string got(5000, '\0');
    back.ReadBuffer(got.data(), 5000);
    EXPECT_EQ(got, text);

    qr4::TQR4TableMostUpdatedFile mostUpdated(FManager.get(), [](uint32_t) { return true; });
    const int32_t other = mostUpdated.CreateFile(-2, 7);
    // Here the content is what Handle() holds, not a stream passed in. The size is checked after
    // opening and reading the file again.
    mostUpdated.Handle().ResizeFileData(3);
    mostUpdated.WriteFile(-2);
    mostUpdated.OpenFile(other, false);
    mostUpdated.ReadFile(-2);
    EXPECT_EQ(mostUpdated.Handle().Size(), 3);
}

}  // namespace
