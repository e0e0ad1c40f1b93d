// Atomic changes of the disk page manager: the journal beside the file, what it holds
// while a change writes, its removal at the end, the rollback at an open, and an open
// that leaves a living writer's journal alone.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/PageJournal.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDDiskEngine.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"

namespace qrd {
namespace {

using disk_test::Bytes;
using disk_test::ReadFileBytes;

class QRDDiskPageJournal : public ::testing::Test {
protected:
    void SetUp() override {
        path = folder / "db.qrd";
        disk_test::MakeDatabase(path);
        // One page more, in use, that the tests overwrite (no check of an open reads it).
        auto manager = disk_test::OpenDatabase(path);
        DataPage = manager->DirectAddPage();
        const Bytes filler(4096, 0x33);
        manager->WritePageBuffer(filler.data(), DataPage, 0, 4096, true);
        manager->CloseDatabase();
        original = ReadFileBytes(path);
    }

    // Writes a run of bytes over the data page and a new page past the end, and the
    // header again, inside a change; Middle runs before the change ends.
    void ChangeAndLook(TQRDDiskPageManager& manager, const std::function<void()>& Middle) {
        const Bytes junk(100, 0xA5);
        TQRDAtomicChange change(&manager);
        manager.WritePageBuffer(junk.data(), DataPage, 40, 100, true);
        const int32_t past = static_cast<int32_t>((original.size() - manager.OffsetToFirstPage()) / 4096) + 2;
        manager.WritePageBuffer(junk.data(), past, 0, 100, true);
        manager.WriteDBHeader();
        Middle();
        change.End(true);
    }

    // Copies the database and its journal as a process that died now would leave them.
    void CopyAsLeft(const std::string& To) {
        std::filesystem::copy_file(path, To);
        std::filesystem::copy_file(common::PageJournalName(path), common::PageJournalName(To));
    }

    platform_test::TempFolder folder;
    std::string path;
    Bytes original;
    int32_t DataPage = -1;
};

// What a journal file holds now (Missing when there is none).
common::TPageJournalState JournalState(const std::string& Journal) {
    common::TPageJournalReader reader;
    return reader.Open(Journal);
}

TEST_F(QRDDiskPageJournal, AChangeKeepsTheOldImagesUntilItsEndAndAnOpenRollsBackWhatADeadWriterLeft) {
    auto manager = disk_test::OpenDatabase(path);
    ASSERT_GT(manager->GetTotalPageCount(), DataPage);
    ASSERT_GE(static_cast<int64_t>(original.size()), manager->GetPageOffset(DataPage) + 4096);
    const std::string left = folder / "left.qrd";
    const std::string journal = common::PageJournalName(path);
    ChangeAndLook(*manager, [&] {
        EXPECT_TRUE(manager->InAtomicChange());
        ASSERT_TRUE(std::filesystem::exists(journal));
        common::TPageJournalReader reader;
        ASSERT_EQ(reader.Open(journal), common::TPageJournalState::Valid);
        EXPECT_EQ(reader.Header().DatabaseSize, static_cast<int64_t>(original.size()));
        std::vector<int64_t> offsets;
        reader.ForEachRecord([&](int64_t Offset, const uint8_t* Image, int64_t Size) {
            offsets.push_back(Offset);
            EXPECT_EQ(Bytes(Image, Image + Size), disk_test::Slice(original, static_cast<size_t>(Offset),
                                                                   static_cast<size_t>(Size)));
        });
        // The data page whole, then the header area; the new page has no image.
        const std::vector<int64_t> expected{manager->GetPageOffset(DataPage), 0};
        EXPECT_EQ(offsets, expected);
        EXPECT_GT(ReadFileBytes(path).size(), original.size());
        CopyAsLeft(left);
    });
    EXPECT_FALSE(manager->InAtomicChange());
    EXPECT_EQ(JournalState(journal), common::TPageJournalState::Invalid)
        << "the end invalidates the journal (its file stays for the next change)";
    EXPECT_NE(ReadFileBytes(path), original);
    manager->CloseDatabase();
    EXPECT_FALSE(std::filesystem::exists(journal)) << "the close removes the journal";

    auto reopened = disk_test::OpenDatabase(left, false);
    reopened->CloseDatabase();
    EXPECT_FALSE(std::filesystem::exists(common::PageJournalName(left)));
    EXPECT_EQ(ReadFileBytes(left), original) << "the images back and the file cut to its former size";
}

TEST_F(QRDDiskPageJournal, AnOpenLeavesTheJournalOfAWriterThatLives) {
    auto writer = disk_test::OpenDatabase(path, false);
    const std::string journal = common::PageJournalName(path);
    ChangeAndLook(*writer, [&] {
        ASSERT_TRUE(std::filesystem::exists(journal));
        const Bytes during = ReadFileBytes(path);
        auto other = disk_test::OpenDatabase(path, false);
        EXPECT_TRUE(std::filesystem::exists(journal)) << "the writer holds the commit byte";
        EXPECT_EQ(ReadFileBytes(path), during);
        other->CloseDatabase();
    });
    EXPECT_EQ(JournalState(journal), common::TPageJournalState::Invalid);
    writer->CloseDatabase();
    EXPECT_FALSE(std::filesystem::exists(journal));
}

TEST_F(QRDDiskPageJournal, ATornJournalIsRemovedAtAnOpenAndTheFileLeftAsItIs) {
    disk_test::WriteFileBytes(common::PageJournalName(path), Bytes(300, 0x11));
    auto manager = disk_test::OpenDatabase(path, false);
    manager->CloseDatabase();
    EXPECT_FALSE(std::filesystem::exists(common::PageJournalName(path)));
    EXPECT_EQ(ReadFileBytes(path), original);
}

// A write that fails in the middle of a change (here the growth past the end, as a full
// disk fails it) puts the file back as it was at the change's begin, removes the journal,
// and the open takes no change any more; a new open does.
TEST_F(QRDDiskPageJournal, AChangeWhoseWriteFailsIsRolledBackAndTheOpenThenRefusesToWrite) {
    auto manager = disk_test::OpenDatabase(path);
    const Bytes junk(100, 0xA5);
    const int32_t past = static_cast<int32_t>((original.size() - manager->OffsetToFirstPage()) / 4096) + 2;
    try {
        TQRDAtomicChange change(manager.get());
        // The change's first small write waits for the journal's flush; the second one
        // sends both to the file.
        manager->WritePageBuffer(junk.data(), DataPage, 40, 100, true);
        manager->WritePageBuffer(junk.data(), DataPage, 400, 100, true);
        ASSERT_NE(ReadFileBytes(path), original);
        TQRDDatabaseFile::FailNextWrite(ENOSPC);
        manager->WritePageBuffer(junk.data(), past, 0, 100, true);
        ADD_FAILURE() << "the write did not fail";
    } catch (const EQRDException& error) {
        EXPECT_NE(error.NativeError, QRDErrChangeRolledBack);
    }
    TQRDDatabaseFile::FailNextWrite(0);
    EXPECT_FALSE(manager->InAtomicChange());
    EXPECT_FALSE(std::filesystem::exists(common::PageJournalName(path)));
    EXPECT_EQ(ReadFileBytes(path), original) << "the overwritten page back, the file cut to its former size";
    try {
        TQRDAtomicChange change(manager.get());
        ADD_FAILURE() << "a change after the rollback began";
    } catch (const EQRDException& error) {
        EXPECT_EQ(error.NativeError, QRDErrChangeRolledBack);
        EXPECT_EQ(std::string(error.what()), "Error - a write to database file '" + path +
                                                 "' failed and its change was rolled back from the journal; close "
                                                 "the database and open it again to write to it - Native error: 12713");
    }
    manager->CloseDatabase();
    EXPECT_EQ(ReadFileBytes(path), original) << "the close writes nothing of the change";
    auto reopened = disk_test::OpenDatabase(path);
    ChangeAndLook(*reopened, [] {});
    EXPECT_NE(ReadFileBytes(path), original);
    reopened->CloseDatabase();
}

TEST_F(QRDDiskPageJournal, WritesOutsideAChangeTakeNoJournal) {
    auto manager = disk_test::OpenDatabase(path);
    const Bytes junk(10, 0x5A);
    manager->WritePageBuffer(junk.data(), DataPage, 0, 10, true);
    EXPECT_FALSE(std::filesystem::exists(common::PageJournalName(path)));
    manager->CloseDatabase();
}

}  // namespace
}  // namespace qrd
