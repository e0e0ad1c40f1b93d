/*
 * Checks how a temporary record manager keeps fixed-size records: numbered from zero in the order
 * added, held in memory blocks of a thousand, and sent to a spill file once the memory budget is
 * used up or a block is refused. Add fills a manager with records whose text contains their own
 * number and Read fetches one back, so a mix-up shows as a byte difference. Other tests step
 * through records, save and load them, and look at the spill file itself.
 */
#include "qrd/storage/tables/QRDTempEngineRecords.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "tests/qrd/foundation/EncryptionFlag.h"
#include "tests/qrd/foundation/RaisedError.h"

namespace qrd {
namespace {

using test_support::Raised;
using Bytes = std::vector<uint8_t>;

constexpr int32_t RecordSize = 32;

// The text is padded with zero bytes to 32: record 2499 gives 22 characters and 10 zeros. The
// std::min cuts longer text so that the copy stays inside the vector.
Bytes Record(int64_t No) {
    Bytes r(RecordSize, 0);
    const std::string text = "marker record " + std::to_string(No) + " ###";
    std::memcpy(r.data(), text.data(), std::min(text.size(), r.size()));
    return r;
}

// Needs an empty manager, since the first record must get number 0. A failed ASSERT leaves only
// this helper, and the calling test runs on.
void Add(TQRDTemporaryRecordManager& Manager, int64_t Count) {
    for (int64_t i = 0; i < Count; ++i) {
        Bytes r = Record(i);
        TQRDRecordID id;
        ASSERT_TRUE(Manager.AddRecord(r.data(), id, 0));
        ASSERT_EQ(TemporaryRecordNumber(id), i);
    }
}

Bytes Read(TQRDTemporaryRecordManager& Manager, int64_t No) {
    Bytes r(RecordSize);
    Manager.ReadRecord(No, r.data());
    return r;
}

TEST(TemporaryRecordManager, ARecordSizeOfZeroIsRefused) {
    const auto error = Raised([] { TQRDTemporaryRecordManager manager(0, 10, 1000); });
    EXPECT_EQ(error.code, 10124);
    EXPECT_EQ(error.message, "Invalid record size = 0 - Native error: 10124");
}

TEST(TemporaryRecordManager, RecordsFillBlocksOfAThousand) {
    TQRDTemporaryRecordManager manager(RecordSize, 10, 1000);
    Add(manager, 2500);
    EXPECT_EQ(manager.BlockCount(), 3);
    EXPECT_EQ(manager.CachedRecordCount(), 2500);
    EXPECT_EQ(manager.TempPageFile(), nullptr);
    // The result counts from one, so record 2499 gives 2500; a number past the last record gives
    // -1.
    EXPECT_EQ(manager.GetApproximateRecNo(TemporaryRecordID(2499), 0), 2500);
    EXPECT_EQ(manager.GetApproximateRecNo(TemporaryRecordID(2500), 0), -1);
    EXPECT_EQ(Read(manager, 1999), Record(1999));
    // 48-bit numbers: the high part goes to PageItemNo.
    EXPECT_EQ(TemporaryRecordID(0x1'0000'0005LL), (TQRDRecordID{5, 1}));
}

TEST(TemporaryRecordManager, RecordsBeyondTheBudgetGoToTheSpillFile) {
    TQRDTemporaryRecordManager manager(RecordSize, 10, 1000);
    // Room for exactly two blocks, 64000 bytes, so records 2000 to 2499 go to the file.
    manager.SetMemoryBudget(2000LL * RecordSize);
    Add(manager, 2500);
    EXPECT_EQ(manager.BlockCount(), 2);
    EXPECT_EQ(manager.CachedRecordCount(), 2000);
    EXPECT_EQ(manager.TempPageRecordCount(), 500);
    ASSERT_NE(manager.TempPageFile(), nullptr);
    Bytes at(RecordSize);
    // The file leaves no gap for the records in memory: its offset 0 is record 2000, so record
    // 2100 lies at 100 * 32 = 3200.
    manager.TempPageFile()->Seek((2100 - 2000) * RecordSize, platform::soBeginning);
    manager.TempPageFile()->Read(at.data(), RecordSize);
    EXPECT_EQ(at, Record(2100));
    EXPECT_EQ(Read(manager, 2499), Record(2499));
    EXPECT_EQ(Read(manager, 5), Record(5));
}

TEST(TemporaryRecordManager, ABlockTheMemoryManagerRefusesSendsTheRestToTheSpillFile) {
    TQRDTemporaryRecordManager manager(RecordSize, 10, 1000);
    Add(manager, 2000);
    TQRDMemoryManagerHolder memory;
    memory.Manager().RefuseAllocation(1);  // the third block
    Add(manager, 0);
    Bytes r = Record(2000);
    TQRDRecordID id;
    ASSERT_TRUE(manager.AddRecord(r.data(), id, 0));
    // The refusal ends before record 2001 arrives, so that record does not reach the file through
    // a failed allocation. File offsets count from the number of records in memory, and a new
    // block would shift them.
    memory.Manager().RefuseAllocation(0);
    EXPECT_EQ(manager.BlockCount(), 2);
    EXPECT_EQ(manager.TempPageRecordCount(), 1);
    // Once a record is in the file, later ones go there too.
    Bytes next = Record(2001);
    ASSERT_TRUE(manager.AddRecord(next.data(), id, 0));
    EXPECT_EQ(manager.BlockCount(), 2);
    EXPECT_EQ(manager.TempPageRecordCount(), 2);
    EXPECT_EQ(Read(manager, 2000), Record(2000));
    EXPECT_EQ(Read(manager, 2001), Record(2001));
}

TEST(TemporaryRecordManager, NavigatesAndStopsAtTheEnds) {
    TQRDTemporaryRecordManager manager(RecordSize, 10, 1000);
    Add(manager, 3);
    Bytes buffer(RecordSize);
    TQRDNavigationInfo info;
    info.RecordBuffer = buffer.data();
    info.GetRecordMode = grmNext;
    info.RecordID = TemporaryRecordID(2);
    manager.GetRecordBuffer(info);
    EXPECT_EQ(info.GetRecordResult, grrEOF);
    EXPECT_EQ(TemporaryRecordNumber(info.RecordID), 2);
    info.GetRecordMode = grmPrior;
    manager.GetRecordBuffer(info);
    EXPECT_EQ(info.GetRecordResult, grrOK);
    EXPECT_EQ(buffer, Record(1));
    // The walk stands on record 1, where a plain step back would give record 0. FirstPosition
    // overrides that and puts it before the first record.
    info.FirstPosition = true;
    manager.GetRecordBuffer(info);
    EXPECT_EQ(info.GetRecordResult, grrBOF);
}

TEST(TemporaryRecordManager, TheStreamFormKeepsTheRecordsInOrder) {
    TQRDTemporaryRecordManager manager(RecordSize, 10, 1000);
    manager.SetMemoryBudget(1000LL * RecordSize);
    Add(manager, 1500);
    platform::TMemoryStream stream;
    manager.SaveToStream(stream);
    EXPECT_EQ(stream.Size(), 24 + 1500 * RecordSize);
    stream.SetPosition(0);
    TQRDTemporaryRecordManager loaded(RecordSize, 10, 1000);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.GetRecordCount(), 1500);
    // The first and last records of the part saved from memory and of the part saved from the
    // spill file.
    for (int64_t i : {0, 999, 1000, 1499}) EXPECT_EQ(Read(loaded, i), Record(i)) << i;

    stream.SetPosition(0);
    TQRDTemporaryRecordManager otherSize(RecordSize + 1, 10, 1000);
    // The stream's record size of 32 does not match 33, and the load fails before it adds a
    // record.
    EXPECT_EQ(Raised([&] { otherSize.LoadFromStream(stream); }).code, 11217);
    EXPECT_EQ(otherSize.GetRecordCount(), 0);
}

TEST(TemporaryRecordManager, TheSpillFileOfAnEncryptedProcessHoldsNoRecordBytes) {
    test_support::EncryptionFlag encrypted(true);
    TQRDTemporaryRecordManager manager(RecordSize, 10, 1000);
    // With no budget even the first record goes to the file.
    manager.SetMemoryBudget(0);
    Add(manager, 10000);
    ASSERT_NE(manager.TempPageFile(), nullptr);
    const std::string path = manager.TempPageFile()->FileName();
    EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("QRD", 0), 0u);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Make the stream write its cached block out.
    Bytes probe(RecordSize);
    manager.ReadRecord(0, probe.data());
    EXPECT_EQ(probe, Record(0));
    // Opened by path to see the bytes on disk, not those the manager's own stream returns.
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find("marker record"), std::string::npos);
    EXPECT_EQ(bytes.find(" ###"), std::string::npos);
}

}  // namespace
}  // namespace qrd
