// Temporary-table streams from outside: each count of the record store's section is
// checked before anything is allocated or read, and a damaged table stream ends in an
// engine error or a complete table, with every byte it took given back.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/storage/tables/QR4TemporaryRecordManager.h"
#include "qr4/storage/tables/QR4TemporaryTableData.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"
#include "tests/qr4/storage/tables/TemporaryTableSupport.h"

namespace qr4 {
namespace {

using core_test::Bytes;
using core_test::Concat;
using core_test::Error;
using core_test::ErrorOf;
using core_test::Int32LE;
using core_test::Int64LE;
using core_test::InvalidDataSize;
using core_test::RaisedError;
using core_test::ShortRead;

// Eight bytes match the default record size in Section, and a different fill for each record keeps
// the two cached ones and the spilled one apart.
Bytes Record(uint8_t Fill) { return Bytes(8, Fill); }

// Record size 8, 3 records, 10 records per page, page size 80, 2 cached of 2
// allocated, limit 2, AllocRecordsBy 1000; the cached records, S = 8, the spilled one.
Bytes Section(int32_t RecordSize = 8, int64_t Count = 3, int32_t PerPage = 10, int32_t PageSize = 80,
              int32_t Cached = 2, int32_t Allocated = 2, int32_t Limit = 2, int32_t AllocBy = 1000,
              int64_t Spilled = 8) {
    // The eight counts take 36 bytes, the cached records follow at 36 and 44, S at 52 and the
    // spilled record at 60, 68 bytes in all. The expected short reads below quote these offsets,
    // so a change of layout must change them too. The arguments alter only the counts: the body
    // stays two cached records and one spilled, whatever they claim.
    return Concat({Int32LE(RecordSize), Int64LE(Count), Int32LE(PerPage), Int32LE(PageSize), Int32LE(Cached),
                   Int32LE(Allocated), Int32LE(Limit), Int32LE(AllocBy), Record(1), Record(2), Int64LE(Spilled),
                   Record(3)});
}

// Each section breaks one rule and keeps those checked before it, so the expected code tells which
// check refused it.
TEST(CorruptTemporaryStreams, EachCountOfTheStoreSectionIsCheckedBeforeAnythingIsAllocated) {
    struct Case {
        const char* Name;
        Bytes Stream;
        RaisedError Expected;
    };
    // With 2 cached records, S would have to be (2^40 - 2) * 8 bytes. The section says 8, so the
    // count is refused by comparing numbers.
    const int64_t big = int64_t{1} << 40;
    // The other counts are chosen to let the intended check be reached. 1001 records per page come
    // with page size 8008 = 1001 * 8, so only the per-page limit is broken. Allocated 1002 against
    // 2 cached is exactly one step of 1000 too many, while the limit of 2000 still holds. For 3
    // allocated over a limit of 2, the error carries the limit, not the allocated count. A million
    // cached records need 8000000 bytes where 68 - 36 = 32 are left.
    const Case cases[] = {
        {"record size of another layout", Section(9), InvalidDataSize(11217, 9)},
        {"negative record count", Section(8, -1), InvalidDataSize(11218, -1)},
        {"no records per page", Section(8, 3, 0, 0), InvalidDataSize(11219, 0)},
        {"1001 records per page", Section(8, 3, 1001, 8008), InvalidDataSize(11219, 1001)},
        {"page size not per page x record size", Section(8, 3, 10, 81), InvalidDataSize(11220, 81)},
        {"cached count not min(count, limit)", Section(8, 3, 10, 80, 1, 2), InvalidDataSize(11221, 1)},
        {"a huge record count with a spill file of one record", Section(8, big, 10, 80, 2, 2, 2),
         InvalidDataSize(11227, 8)},
        {"allocated below cached", Section(8, 3, 10, 80, 2, 1, 2), InvalidDataSize(11222, 1)},
        {"allocated a whole step beyond cached", Section(8, 2, 10, 80, 2, 1002, 2000), InvalidDataSize(11222, 1002)},
        {"allocated above the limit", Section(8, 1, 10, 80, 1, 3, 2), InvalidDataSize(11223, 2)},
        {"allocated while nothing is cached", Section(8, 0, 10, 80, 0, 5, 100, 1000, 0), InvalidDataSize(11222, 5)},
        {"no growth step", Section(8, 3, 10, 80, 2, 2, 2, 0), InvalidDataSize(11224, 0)},
        {"growth step above max(1000, count)", Section(8, 3, 10, 80, 2, 2, 2, 1001), InvalidDataSize(11224, 1001)},
        {"cached records past the stream", Section(8, 3000000, 10, 80, 1000000, 1000000, 1000000, 1000000),
         ShortRead(11225, 36, 68, 8000000, 32)},
        {"S disagreeing with the counts", Section(8, 3, 10, 80, 2, 2, 2, 1000, 16), InvalidDataSize(11227, 16)},
        {"S for a store that spills nothing", Section(8, 2, 10, 80, 2, 2, 2, 1000, 8), InvalidDataSize(11227, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int64_t before = core_test::EngineMemoryTotal();
        // The peak has to restart for each case, or an earlier, higher one would count against
        // this case.
        MemoryManager->ResetPeak();
        {
            // The inner block destroys the store before the memory total is compared, so the total
            // also covers what the destructor gives back.
            TQR4TemporaryRecordManager store(8, 10, 1000);
            EXPECT_EQ(core_test::LoadError(store, c.Stream), c.Expected);
            EXPECT_EQ(store.GetRecordCount(), 0);
            EXPECT_EQ(store.TempPageFile(), nullptr);
        }
        EXPECT_EQ(core_test::EngineMemoryTotal(), before);
        // The bound of 1 MiB lies well below the 8000000 bytes claimed by the case with a million
        // cached records, so allocating them before the length check would show here even if they
        // were freed again.
        EXPECT_LT(MemoryManager->MaxMemAllocated() - before, 1 << 20);
    }
}

TEST(CorruptTemporaryStreams, ASpillFileCutShortIsRefusedAndLeavesAnEmptyStore) {
    Bytes cut = Section();
    // Three bytes fewer leave 65. All counts and S are still valid, and the read of the 8-byte
    // spilled record at offset 60 finds only 5.
    cut.resize(cut.size() - 3);
    TQR4TemporaryRecordManager store(8, 10, 1000);
    EXPECT_EQ(core_test::LoadError(store, cut), ShortRead(11227, 60, 65, 8, 5));
    EXPECT_EQ(store.GetRecordCount(), 0);
    EXPECT_EQ(store.AllocatedRecordCount(), 0);
    EXPECT_EQ(store.TempPageFile(), nullptr);
    // The valid section loads.
    EXPECT_EQ(core_test::LoadError(store, Section()).Code, -1);
    // The same store object is used again, so this also shows that the refused load left nothing
    // that hinders a later one.
    EXPECT_EQ(store.GetRecordCount(), 3);
}

// A temporary table of the TEMP database, saved with records in its cache and spill
// file and BLOB values, then loaded from damaged copies.
class CorruptTemporaryTableStreams : public ::testing::Test {
protected:
    const std::vector<core_test::FieldSpec> kFields = {{"N", aftInteger}, {"S", aftString, 12}, {"B", aftBlob}};

    CorruptTemporaryTableStreams() {
        Session.SetSessionID(1);
        Db.ConnectSession(&Session);
    }
    // The session is disconnected in the destructor body, while both members still exist;
    // afterwards Session is destroyed before Db, in reverse order of declaration.
    ~CorruptTemporaryTableStreams() override { Db.DisconnectSession(&Session); }

    Bytes SavedTable() {
        temp_test::FreeMemoryScope memory(10 * 8 * 40);
        core_test::TCursorDouble creator(kFields, "");
        creator.FSession = &Session;
        auto* table = static_cast<TQR4TemporaryTableData*>(Db.CreateTableData(&creator));
        auto defs = core_test::MakeFieldDefs(kFields);
        table->CreateTable(&creator, defs.get(), nullptr, nullptr);
        core_test::TTableCursor cursor(*table, kFields, &Session);
        for (int32_t n = 0; n < 40; ++n) {
            cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
            cursor.SetInt("N", n);
            // Records 0, 4, up to 36 get a value of 50 + N bytes, so the ten values differ in
            // length, from 50 to 86, and in content.
            if (n % 4 == 0) {
                std::unique_ptr<TQR4Stream> blob = table->InternalCreateBlobStream(&cursor, true, 2, bomWrite);
                const Bytes value(static_cast<size_t>(50 + n), static_cast<uint8_t>(n));
                blob->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
                table->WriteBLOBFieldToRecordBuffer(&cursor, 2, blob.get());
            }
            // A fatal assertion needs a function returning void, so a failed insert is reported
            // here and the loop goes on.
            EXPECT_TRUE(table->InsertRecord(&cursor));
        }
        platform::TMemoryStream stream;
        table->SaveTableToStream(stream, qcaNone, 0, 0, false);
        delete table;
        return core_test::Content(stream);
    }

    // Loads the bytes into a new table, reads every record and BLOB value of a table
    // that loaded, and frees the table.
    void LoadAndFree(const Bytes& Stream) {
        core_test::TCursorDouble loader(kFields, "");
        loader.FSession = &Session;
        // The unique_ptr frees the table when the load throws too; the memory totals compared by
        // the tests depend on it.
        std::unique_ptr<TQR4TemporaryTableData> table(
            static_cast<TQR4TemporaryTableData*>(Db.CreateTableData(&loader)));
        platform::TMemoryStream stream;
        core_test::Fill(stream, Stream);
        table->LoadTableFromStream(&loader, stream);
        TQR4TemporaryRecordManager* records = table->TemporaryRecords();
        Bytes buffer(static_cast<size_t>(records->RecordBufferSize()));
        TQR4NavigationInfo info;
        info.RecordBuffer = buffer.data();
        info.FirstPosition = true;
        info.GetRecordMode = grmNext;
        // Any result other than grrOK ends the scan, while an engine error leaves through the
        // caller's ErrorOf or ExpectCleanOutcome.
        for (records->GetRecordBuffer(info); info.GetRecordResult == grrOK; records->GetRecordBuffer(info)) {
        }
    }

    TQR4TemporaryDatabaseData Db;
    core_test::TSessionDouble Session;
};

TEST_F(CorruptTemporaryTableStreams, AStreamWhoseRecordSizeDiffersFromItsFieldsReadsNoRecords) {
    const Bytes valid = SavedTable();
    EXPECT_EQ(ErrorOf([&] { LoadAndFree(valid); }).Code, -1);
    // The record store's section follows the field list and the index section; its
    // record size is the first Int32 that holds the table's record size followed by
    // the record count 40.
    Bytes damaged = valid;
    // Zero can stand for not found because the field list comes before the section. Besides the
    // count 40, the match asks for 10 records per page, which makes a chance hit less likely.
    size_t at = 0;
    for (size_t i = 0; i + 12 <= damaged.size(); ++i)
        if (std::memcmp(&damaged[i + 4], Int64LE(40).data(), 8) == 0 && damaged[i + 12] == 10) {
            at = i;
            break;
        }
    ASSERT_NE(at, 0u);
    // Only the low byte is read and raised, so the fields must keep the record size below 255 for
    // this to equal the damaged Int32.
    const int32_t size = static_cast<int32_t>(damaged[at]) + 1;
    damaged[at] = static_cast<uint8_t>(size);
    const int64_t before = core_test::EngineMemoryTotal();
    EXPECT_EQ(ErrorOf([&] { LoadAndFree(damaged); }), InvalidDataSize(11217, size));
    EXPECT_EQ(core_test::EngineMemoryTotal(), before);
}

TEST_F(CorruptTemporaryTableStreams, CutAndChangedStreamsEndInAnEngineErrorOrACompleteTable) {
    const Bytes valid = SavedTable();
    const int64_t before = core_test::EngineMemoryTotal();
    for (int tenth = 0; tenth < 10; ++tenth) {
        // Multiplying before dividing keeps the cuts even. Tenth 0 gives an empty stream and 9 the
        // longest cut; the whole stream is left out, since every cut must fail.
        const Bytes cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(valid.size() * tenth / 10));
        EXPECT_NE(ErrorOf([&] { LoadAndFree(cut); }).Code, -1) << tenth;
    }
    // The fixed seed repeats the same changes on each run, so the iteration number identifies a
    // failing one.
    std::mt19937 g(30);
    for (int i = 0; i < 2000; ++i) {
        Bytes changed = valid;
        // The new byte may equal the old one or fall inside a record's data, so a load that
        // succeeds is accepted as well.
        changed[g() % changed.size()] = static_cast<uint8_t>(g());
        corrupt_test::ExpectCleanOutcome([&] { LoadAndFree(changed); }, i);
    }
    // One comparison after all the loads is enough: a leak in any of them would remain in the
    // total.
    EXPECT_EQ(core_test::EngineMemoryTotal(), before);
}

}  // namespace
}  // namespace qr4
