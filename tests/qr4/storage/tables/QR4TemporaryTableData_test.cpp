/*
 * Checks the behaviour of temporary tables from creation to release, working through the fixture's
 * database, session and helpers. A typical test makes a table in Db, opens a cursor on it, fills
 * the cursor's current record buffer and hands that buffer to InsertRecord, with BLOB values
 * written to the table's store before the record that refers to them. A table lives as long as its
 * last cursor, so several tests raise FCreateTableStarted around a close to keep it. Values needed
 * after a table is gone, such as file paths and memory totals, are copied beforehand.
 */
#include "qr4/storage/tables/QR4TemporaryTableData.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4LocalBLOBStream.h"
#include "qr4/storage/tables/QR4IndexKeyLimit.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"
#include "tests/qr4/storage/tables/TemporaryTableSupport.h"

namespace qr4 {
namespace {

using core_test::Bytes;
using core_test::Error;
using core_test::ErrorOf;
using core_test::FieldSpec;
using core_test::TCursorDouble;
using core_test::TTableCursor;

using temp_test::kBlob;
using temp_test::kPlain;
using temp_test::kWithBlob;
using TemporaryTables = temp_test::TemporaryTableFixture;

// Covers the identity of the database and the form of generated table names, which must differ
// even for two tables with the same fields.
TEST_F(TemporaryTables, TheDatabaseIsTEMPAndItsTablesGetGeneratedNames) {
    EXPECT_EQ(Db->DatabaseName(), "TEMP");
    EXPECT_TRUE(Db->Temporary());
    EXPECT_FALSE(Db->InMemory());
    // The factory's result belongs to the caller, so it is held in a unique_ptr, apart from the
    // fixture's own Db.
    std::unique_ptr<TQR4DatabaseData> made(CreateTemporaryDatabaseData());
    EXPECT_EQ(made->ClassName(), "TQR4TemporaryDatabaseData");
    EXPECT_EQ(made->DatabaseName(), "TEMP");
    // A temporary database is never written to or read from a stream as a whole.
    platform::TMemoryStream stream;
    // Both calls must raise EAbstractError; the stream is only there to satisfy the signatures.
    EXPECT_THROW(made->SaveDatabaseToStream(&Session, stream, qcaNone, 0, 0), platform::EAbstractError);
    EXPECT_THROW(made->LoadDatabaseFromStream(&Session, stream), platform::EAbstractError);

    TQR4TemporaryTableData* a = Make(kPlain);
    TQR4TemporaryTableData* b = Make(kPlain);
    // The name ends in the id of the calling thread, so the tables have to be made on the thread
    // that builds this pattern. On thread 4711, TEMPORARY_TABLE_8-4711 would match.
    const std::regex form("TEMPORARY_TABLE_[0-9]+-" + std::to_string(gettid()));
    EXPECT_TRUE(std::regex_match(a->TableName(), form)) << a->TableName();
    EXPECT_TRUE(std::regex_match(b->TableName(), form)) << b->TableName();
    EXPECT_NE(a->TableName(), b->TableName());
    // The database lists its tables in the order they were made, without a cursor having been
    // opened on them.
    EXPECT_EQ(Db->TableDataList(), (std::vector<TQR4TableData*>{a, b}));
    EXPECT_TRUE(a->Temporary());
    EXPECT_EQ(a->RecordsPerPage(), 10);
    EXPECT_EQ(a->AllocRecordsBy(), 1000);
}

// The table keeps records and BLOB values in separate stores, and the test fills both so that a
// leak in either shows up in the memory total.
TEST_F(TemporaryTables, ClosingTheOnlyCursorDeletesTheTableAndFreesItsStores) {
    const int64_t before = core_test::EngineMemoryTotal();
    // Declared outside the block because the path is checked once the table that owned the file no
    // longer exists.
    std::filesystem::path spill;
    {
        // With the figure set to 640, fifty records are enough to make the record store open its
        // page file, which the assertion after the loop confirms.
        temp_test::FreeMemoryScope memory(10 * 64);
        TQR4TemporaryTableData* table = Make(kWithBlob);
        TTableCursor* cursor = Open(table, kWithBlob);
        for (int32_t n = 0; n < 50; ++n) {
            cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
            cursor->SetInt("N", n);
            // The value goes in before InsertRecord, since the record stores only the position of
            // the BLOB item and that position must be in the buffer by then.
            PutBlob(table, cursor, Bytes(100, static_cast<uint8_t>(n)));
            ASSERT_TRUE(table->InsertRecord(cursor));
        }
        ASSERT_NE(table->TemporaryRecords()->TempPageFile(), nullptr);
        // The path has to be copied now: closing the cursor deletes the table, and the page file
        // object with it.
        spill = temp_test::PathOf(table->TemporaryRecords()->TempPageFile()->FileName());
        EXPECT_TRUE(std::filesystem::exists(spill));
        EXPECT_EQ(table->InternalGetRecordCount(), 50);
        // This is the only cursor, so the table pointer is dead from here on.
        Close(table, cursor);
    }
    EXPECT_TRUE(Db->TableDataList().empty());
    EXPECT_FALSE(std::filesystem::exists(spill));
    EXPECT_EQ(core_test::EngineMemoryTotal(), before);
}

// CloseTable deletes a table with its last cursor unless that cursor has FCreateTableStarted set.
// The flag is what lets a table survive between being created and being used.
TEST_F(TemporaryTables, ACursorThatIsCreatingTheTableDoesNotDeleteIt) {
    TQR4TemporaryTableData* table = Make(kPlain);
    TTableCursor* cursor = Open(table, kPlain);
    cursor->FCreateTableStarted = true;
    table->CloseTable(cursor);
    EXPECT_EQ(Db->TableDataList().size(), 1u);
    cursor->FCreateTableStarted = false;
    // The same cursor is opened again with the flag cleared, so the next close is an ordinary one
    // and removes the table.
    table->OpenTable(cursor);
    Close(table, cursor);
    EXPECT_TRUE(Db->TableDataList().empty());
}

// One table object goes through three refused calls and then an accepted one. That works only
// because a refusal leaves no managers behind, which is checked between the calls.
TEST_F(TemporaryTables, CreateTableRefusesNoFieldsForeignKeysAndTooLongKeys) {
    TCursorDouble creator(kPlain, "");
    creator.FSession = &Session;
    auto* table = static_cast<TQR4TemporaryTableData*>(Db->CreateTableData(&creator));
    TQR4FieldDefs none;
    EXPECT_EQ(ErrorOf([&] { table->CreateTable(&creator, &none, nullptr, nullptr); }),
              Error(10132, "Error creating table - no fields were specified"));

    // These definitions are used twice, first in the refused foreign key call and later in the
    // accepted one with a check constraint.
    auto fields = core_test::MakeFieldDefs(kPlain);
    TQR4ConstraintDefs keys;
    TQR4ConstraintDefForeignKey* key = keys.AddFK();
    key->SetName("FK");
    key->ReferencedTableName = "P";
    key->Columns.push_back({"N", 0});
    EXPECT_EQ(ErrorOf([&] { table->CreateTable(&creator, fields.get(), nullptr, &keys); }),
              Error(11426, "Foreign keys are not supported in temporary tables"));
    // A null field manager shows that the constraints were examined before the table took over the
    // field definitions.
    EXPECT_EQ(table->FieldManager(), nullptr);

    // A string of 1354 gives a key size of 1356, two more than declared and one above the limit of
    // 1355, so this is just past the boundary.
    const std::vector<FieldSpec> wide = {{"K", aftString, 1354}};
    auto wideFields = core_test::MakeFieldDefs(wide);
    TQR4IndexDefs indexes;
    TQR4IndexDef* index = indexes.AddCreated();
    index->SetName("IX");
    index->SetColumnCount(1);
    index->GetColumn(0).FieldName = "K";
    EXPECT_EQ(ErrorOf([&] { table->CreateTable(&creator, wideFields.get(), &indexes, nullptr); }),
              Error(20081, "Error - invalid index key size = 1356 for index 'IX'. Maximum = 1355, PageSize = 4096"));
    EXPECT_EQ(table->FieldManager(), nullptr);
    // The key length is checked before the record store is set up or a page is allocated, so
    // nothing needs undoing.
    EXPECT_EQ(table->RecordManager(), nullptr);
    EXPECT_EQ(table->PageManager()->PageCount(), 0);

    // Check constraints are accepted, in contrast to foreign keys. Code -1 means that the call
    // raised nothing, and the constraint is then found in the table's own manager.
    TQR4ConstraintDefs checks;
    TQR4ConstraintDefCheck* check = checks.AddCheck();
    check->SetName("C");
    check->ColumnName = "N";
    check->MinValue().SetAsInteger(0);
    check->MaxValue().SetAsInteger(1000);
    EXPECT_EQ(ErrorOf([&] { table->CreateTable(&creator, fields.get(), nullptr, &checks); }).Code, -1);
    EXPECT_EQ(table->ConstraintManager()->ConstraintDefs().Count(), 1);
    EXPECT_EQ(table->SequenceManager(), nullptr);
    EXPECT_EQ(table->BLOBFile(), nullptr);
}

// Updates and deletes of one record report failure by returning false, while DeleteVisibleRecords
// raises. Callers have to handle both forms.
TEST_F(TemporaryTables, RecordsAreOnlyAppended) {
    TQR4TemporaryTableData* table = Make(kPlain);
    TTableCursor* cursor = Open(table, kPlain);
    for (int32_t n : {10, 20, 30}) InsertN(table, cursor, n);
    EXPECT_EQ(Ns(cursor), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(table->GetRecordCount(cursor, false), 3);

    // Record number 2 is the second record inserted, and reading with grmCurrent loads it into the
    // buffer, giving 20.
    table->InternalSetRecNo(cursor, 2);
    ASSERT_EQ(cursor->GetRecordBuffer(grmCurrent), grrOK);
    EXPECT_EQ(cursor->GetInt("N"), 20);
    // Changes only the cursor's buffer. The later Ns call reads the records again and must still
    // find 20 in the store.
    cursor->SetInt("N", 99);
    EXPECT_FALSE(table->UpdateRecord(cursor));
    EXPECT_FALSE(table->DeleteRecord(cursor));
    EXPECT_EQ(Ns(cursor), (std::vector<int32_t>{10, 20, 30}));
    EXPECT_EQ(ErrorOf([&] { table->DeleteVisibleRecords(cursor); }),
              Error(11301, "Error - operation is not supported"));
    EXPECT_EQ(table->InternalGetRecordCount(), 3);
}

// A temporary table has no sequences: an autoincrement field keeps the value the record
// brings (a query copies it from its source) and gets none of its own.
TEST_F(TemporaryTables, AutoincrementFieldsKeepTheirValues) {
    const std::vector<FieldSpec> fields = {{"ID", aftAutoInc}, {"N", aftInteger}};
    TQR4TemporaryTableData* table = Make(fields);
    TTableCursor* cursor = Open(table, fields);
    // The ids descend, so a generated sequence such as 1, 2 could not pass for them.
    for (int32_t id : {7, 3}) {
        cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
        // Defaults are applied before the fields are set, in the order that leaves the explicit ID
        // as the last value written.
        table->ApplyDefaultValuesToRecordBuffer(cursor, cursor->FCurrentRecordBuffer, true);
        cursor->SetInt("ID", id);
        cursor->SetInt("N", id * 10);
        ASSERT_TRUE(table->InsertRecord(cursor));
    }
    std::vector<int32_t> ids;
    // Puts the cursor in front of the first record, so that the first grmNext returns that record
    // and not the one after it.
    cursor->FirstPosition = true;
    cursor->LastPosition = false;
    while (cursor->GetRecordBuffer(grmNext) == grrOK) ids.push_back(cursor->GetInt("ID"));
    EXPECT_EQ(ids, (std::vector<int32_t>{7, 3}));
}

// Record numbers seen through a cursor start at 1, while the numbers inside record ids start at 0.
// The two functions that convert between them must stay one apart.
TEST_F(TemporaryTables, RecordNumbersCountFromOne) {
    TQR4TemporaryTableData* table = Make(kPlain);
    TTableCursor* cursor = Open(table, kPlain);
    for (int32_t n : {10, 20, 30}) InsertN(table, cursor, n);
    // Each pair is a requested number and the expected record. A request for 0 lands on record 0
    // just as 1 does, and reads back as 1.
    for (const auto& [recNo, record] : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 0}, {2, 1}, {3, 2}}) {
        table->InternalSetRecNo(cursor, recNo);
        EXPECT_EQ(TemporaryRecordNumber(cursor->CurrentRecordID), record) << recNo;
        EXPECT_EQ(table->InternalGetRecNo(cursor), record + 1);
    }
    // 4294967301 is 2^32 + 5, so its low 32 bits equal 5. A comparison that looked at the low half
    // alone would call these ids equal.
    EXPECT_EQ(table->CompareRecordID(TemporaryRecordID(4294967301), TemporaryRecordID(5)), 1);
    EXPECT_EQ(table->CompareRecordID(TemporaryRecordID(5), TemporaryRecordID(4294967301)), -1);
    // The id {5, 1} holds the low half first: 1 * 2^32 + 5 = 4294967301. Bitmap numbers use the
    // same value, so the conversion must lose nothing in either direction.
    EXPECT_EQ(table->CompareRecordID(TQR4RecordID{5, 1}, TemporaryRecordID(4294967301)), 0);
    EXPECT_EQ(table->GetBitmapRecNoByRecordID(TQR4RecordID{5, 1}), 4294967301);
    EXPECT_EQ(table->GetRecordIDByBitmapRecNo(4294967301), (TQR4RecordID{5, 1}));
}

// A failed allocation inside the store comes back as a false result from InsertRecord, with the
// cursor's position and the record count as they were.
TEST_F(TemporaryTables, ARecordTheStoreRefusesIsNotInsertedAndNothingIsRaised) {
    temp_test::FreeMemoryScope memory(int64_t{1} << 30);
    TQR4TemporaryTableData* table = Make(kPlain);
    TTableCursor* cursor = Open(table, kPlain);
    InsertN(table, cursor, 1);
    // The store's cache is refused the next time it grows, a thousand records on.
    for (int32_t n = 2; n <= 1000; ++n) InsertN(table, cursor, n);
    // The first allocation of the insert saves the cursor's position; the second grows
    // the cache.
    MemoryManager->RefuseAllocation(2);
    cursor->SetInt("N", 1001);
    // Taken after the buffer is filled and right before the insert, so the comparison covers just
    // what the failed insert does to the position.
    const TQR4RecordID before = cursor->CurrentRecordID;
    EXPECT_FALSE(table->InsertRecord(cursor));
    EXPECT_EQ(cursor->CurrentRecordID, before);
    EXPECT_EQ(table->InternalGetRecordCount(), 1000);
    // The same value goes in on the next try, which shows that the refused growth left the store
    // usable.
    InsertN(table, cursor, 1001);
    EXPECT_EQ(table->InternalGetRecordCount(), 1001);
}

// The field in the record buffer holds a position in the BLOB store and not the value. Writing
// again appends a new item and moves the field to it; the earlier item keeps its space.
TEST_F(TemporaryTables, BLOBValuesAreAppendedToTheStoreAndTheFieldKeepsTheItemPosition) {
    TQR4TemporaryTableData* table = Make(kWithBlob);
    TTableCursor* cursor = Open(table, kWithBlob);
    ASSERT_NE(table->BLOBFile(), nullptr);
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    cursor->SetInt("N", 1);
    const Bytes first(300, 0x11);
    const Bytes second(500, 0x22);
    PutBlob(table, cursor, first);
    const int64_t afterFirst = table->BLOBFile()->Size();
    // The first item starts at 0, so 0 is a valid position and cannot be used to mean that there
    // is no value. The null bit says that.
    EXPECT_EQ(BlobPosition(table, cursor), 0);
    PutBlob(table, cursor, second);
    // The second item starts exactly where the store ended after the first.
    EXPECT_EQ(BlobPosition(table, cursor), afterFirst);
    EXPECT_GT(table->BLOBFile()->Size(), afterFirst + 20);
    ASSERT_TRUE(table->InsertRecord(cursor));
    EXPECT_EQ(GetBlob(table, cursor), second);

    // An empty value makes the field NULL and appends nothing.
    const int64_t size = table->BLOBFile()->Size();
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    // Clears the null bit by hand, so that finding it set afterwards can only be the work of
    // PutBlob.
    SetBufferBit(false, kBlob, cursor->FCurrentRecordBuffer);
    PutBlob(table, cursor, {});
    EXPECT_TRUE(GetBufferBit(kBlob, cursor->FCurrentRecordBuffer));
    EXPECT_EQ(table->BLOBFile()->Size(), size);
    ASSERT_TRUE(table->InsertRecord(cursor));
    EXPECT_TRUE(GetBlob(table, cursor).empty());

    // Reading the first record back finds its value again.
    cursor->FirstPosition = true;
    ASSERT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(GetBlob(table, cursor), second);
}

// Positions and sizes that come out of a record or the store are checked against the store's size
// first. The test damages each in turn and expects a different error code.
TEST_F(TemporaryTables, ABLOBItemOutsideTheStoreIsRefusedBeforeAnythingIsCopied) {
    TQR4TemporaryTableData* table = Make(kWithBlob);
    TTableCursor* cursor = Open(table, kWithBlob);
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    PutBlob(table, cursor, Bytes(50, 7));
    const int64_t size = table->BLOBFile()->Size();
    const TQR4FieldDef* field = table->FieldManager()->FieldDefs().GetItem(kBlob);
    const int64_t past = size + 1000;
    // Overwrites the eight-byte item position in the record buffer with one that lies 1000 bytes
    // beyond the end of the store.
    std::memcpy(cursor->FCurrentRecordBuffer + field->MemoryOffset, &past, 8);
    // The message quotes the stream position at the time of the refusal, so it is noted before the
    // read is tried.
    const int64_t position = table->BLOBFile()->Position();
    EXPECT_EQ(ErrorOf([&] { GetBlob(table, cursor); }),
              Error(10141, "Cannot set stream position to " + std::to_string(past) + ". Position = " +
                               std::to_string(position) + ", Size = " + std::to_string(size)));
    // An item whose DataSize runs past the store.
    const int64_t zero = 0;
    // Points the field back at the intact item at position 0, so the next failure comes from the
    // size and not from the position.
    std::memcpy(cursor->FCurrentRecordBuffer + field->MemoryOffset, &zero, 8);
    const int64_t huge = int64_t{1} << 40;
    // The eight bytes at offset 12 of the item are its DataSize. They become 2^40, far more than
    // the store holds.
    table->BLOBFile()->Seek(12, platform::soBeginning);
    table->BLOBFile()->WriteBuffer(&huge, 8);
    EXPECT_EQ(ErrorOf([&] { GetBlob(table, cursor); }).Code, 10142);
}

// EmptyTable is refused while a cursor is open, so the cursor has to be closed without losing the
// table, and opened again afterwards.
TEST_F(TemporaryTables, AnEmptiedTableTakesBLOBValuesAgain) {
    TQR4TemporaryTableData* table = Make(kWithBlob);
    TTableCursor* cursor = Open(table, kWithBlob);
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    PutBlob(table, cursor, Bytes(1000, 1));
    ASSERT_TRUE(table->InsertRecord(cursor));
    EXPECT_EQ(ErrorOf([&] { table->EmptyTable(cursor, false); }).Code, 10072);
    cursor->FCreateTableStarted = true;  // so that the close keeps the table
    table->CloseTable(cursor);
    cursor->FCreateTableStarted = false;
    // No cursor is open at this point, so null is passed in place of one.
    table->EmptyTable(nullptr, false);
    EXPECT_EQ(table->InternalGetRecordCount(), 0);
    // The BLOB store is still there after emptying, with size 0, and can be written to at once.
    ASSERT_NE(table->BLOBFile(), nullptr);
    EXPECT_EQ(table->BLOBFile()->Size(), 0);
    table->OpenTable(cursor);
    cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
    const Bytes value(700, 9);
    PutBlob(table, cursor, value);
    ASSERT_TRUE(table->InsertRecord(cursor));
    cursor->FirstPosition = true;
    ASSERT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);
    EXPECT_EQ(GetBlob(table, cursor), value);
}

TEST_F(TemporaryTables, ATableWithoutBLOBFieldsHasNoBLOBStore) {
    TQR4TemporaryTableData* table = Make(kPlain);
    TTableCursor* cursor = Open(table, kPlain);
    EXPECT_EQ(table->BLOBFile(), nullptr);
    // Without BLOB fields there is no store to write to. Both ways of reaching it raise, with
    // codes 10140 and 10144 telling them apart.
    EXPECT_EQ(ErrorOf([&] { table->InternalCreateBlobStream(cursor, true, 1, bomWrite); }),
              Error(10140, "Nil pointer occured"));
    TQR4MemoryStream stream;
    EXPECT_EQ(ErrorOf([&] { table->WriteBLOBFieldToRecordBuffer(cursor, 1, &stream); }),
              Error(10144, "Nil pointer occured"));
}

// Eight values of 256 KiB make 2 MiB of data, enough to move the BLOB store out of memory into a
// file.
TEST_F(TemporaryTables, TwoMegabytesOfBLOBValuesGoToATemporaryFileThatIsGoneWithTheTable) {
    TQR4TemporaryTableData* table = Make(kWithBlob);
    TTableCursor* cursor = Open(table, kWithBlob);
    std::vector<Bytes> values;
    for (int32_t n = 0; n < 8; ++n) {
        Bytes value(256 * 1024);
        // The bytes vary along the whole value, so a block read back from the wrong offset would
        // not compare equal.
        for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>((i * 2654435761u + n) >> 13);
        cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
        cursor->SetInt("N", n);
        PutBlob(table, cursor, value);
        ASSERT_TRUE(table->InsertRecord(cursor));
        // The value is moved away last, after the store has taken its copy of the bytes.
        values.push_back(std::move(value));
    }
    ASSERT_FALSE(table->BLOBFile()->InMemory());
    // Copied while the table exists, because the close below deletes both the table and the store
    // that knows the name.
    const std::filesystem::path file = temp_test::PathOf(table->BLOBFile()->FileName());
    EXPECT_TRUE(std::filesystem::exists(file));
    cursor->FirstPosition = true;
    for (const Bytes& value : values) {
        ASSERT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);
        EXPECT_EQ(GetBlob(table, cursor), value);
    }
    Close(table, cursor);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// Saves a table whose records lie partly in a page file, loads it into a second table in the same
// database, and compares every record in order.
TEST_F(TemporaryTables, ASavedTableLoadsUnderANewNameWithItsRecordsAndBLOBValues) {
    temp_test::FreeMemoryScope memory(10 * 40);  // a few records spill
    TQR4TemporaryTableData* table = Make(kWithBlob);
    TTableCursor* cursor = Open(table, kWithBlob);
    for (int32_t n = 0; n < 30; ++n) {
        cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
        cursor->SetInt("N", n * 3);
        // Every third record gets a value; record 27, for example, has 127 bytes of 27. The others
        // stay NULL, so both cases pass through the stream.
        if (n % 3 == 0) PutBlob(table, cursor, Bytes(static_cast<size_t>(100 + n), static_cast<uint8_t>(n)));
        ASSERT_TRUE(table->InsertRecord(cursor));
    }
    ASSERT_NE(table->TemporaryRecords()->TempPageFile(), nullptr);
    platform::TMemoryStream stream;
    // Two foreign bytes come first, so the table's data starts at offset 2. Saving and loading
    // must work from the current position and not from the start of the stream.
    stream.WriteBuffer("xy", 2);
    table->SaveTableToStream(stream, qcaNone, 0, 0, false);
    EXPECT_EQ(stream.Position(), stream.Size());

    TCursorDouble loader(kWithBlob, "");
    loader.FSession = &Session;
    auto* copy = static_cast<TQR4TemporaryTableData*>(Db->CreateTableData(&loader));
    stream.SetPosition(2);
    copy->LoadTableFromStream(&loader, stream);
    // Loading must stop exactly at the end of the table's data, as a caller may have more to read
    // behind it.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_NE(copy->TableName(), table->TableName());
    EXPECT_EQ(copy->TableName().rfind("TEMPORARY_TABLE_", 0), 0u);
    EXPECT_EQ(copy->FieldManager()->FieldDefs().Count(), 2);
    EXPECT_EQ(copy->ConstraintManager()->ConstraintDefs().Count(), 0);
    EXPECT_EQ(copy->InternalGetRecordCount(), 30);
    TTableCursor* reader = Open(copy, kWithBlob);
    reader->FirstPosition = true;
    for (int32_t n = 0; n < 30; ++n) {
        ASSERT_EQ(reader->GetRecordBuffer(grmNext), grrOK);
        EXPECT_EQ(reader->GetInt("N"), n * 3);
        if (n % 3 == 0) EXPECT_EQ(GetBlob(copy, reader), Bytes(static_cast<size_t>(100 + n), static_cast<uint8_t>(n)));
        else EXPECT_TRUE(GetBufferBit(kBlob, reader->FCurrentRecordBuffer));
    }
}

TEST_F(TemporaryTables, AStreamWithBLOBBytesForATableWithoutBLOBFieldsIsRefused) {
    TQR4TemporaryTableData* table = Make(kPlain);
    platform::TMemoryStream stream;
    table->SaveTableToStream(stream, qcaNone, 0, 0, false);
    // The stream ends with B = 0; B = 100 with 100 bytes behind it.
    stream.SetPosition(stream.Size() - 8);
    const int64_t hundred = 100;
    stream.WriteBuffer(&hundred, 8);
    const Bytes filler(100, 0xEE);
    stream.WriteBuffer(filler.data(), 100);
    TCursorDouble loader(kPlain, "");
    auto* copy = static_cast<TQR4TemporaryTableData*>(Db->CreateTableData(&loader));
    stream.SetPosition(0);
    // The error carries the count of 100 that was read from the stream.
    EXPECT_EQ(ErrorOf([&] { copy->LoadTableFromStream(&loader, stream); }), core_test::InvalidDataSize(11195, 100));
}

// Here the table is deleted directly, without closing its cursor first. The destructor must cope
// with the listed cursor and take the table out of the database's list.
TEST_F(TemporaryTables, DestroyingATableWithACursorStillListedRaisesNothingAndReleasesEverything) {
    const int64_t before = core_test::EngineMemoryTotal();
    {
        temp_test::FreeMemoryScope memory(10 * 40);
        TQR4TemporaryTableData* table = Make(kWithBlob);
        TTableCursor* cursor = Open(table, kWithBlob);
        for (int32_t n = 0; n < 20; ++n) {
            cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
            PutBlob(table, cursor, Bytes(64, 3));
            ASSERT_TRUE(table->InsertRecord(cursor));
        }
        delete table;
        EXPECT_TRUE(Db->TableDataList().empty());
        // The cursors go after their table and inside the block, so that whatever they hold is
        // released before the totals are compared.
        Cursors.clear();
    }
    EXPECT_EQ(core_test::EngineMemoryTotal(), before);
}

TEST_F(TemporaryTables, FreeingTheDatabaseFreesItsTables) {
    const int64_t before = core_test::EngineMemoryTotal();
    {
        TQR4TemporaryTableData* table = Make(kWithBlob);
        TTableCursor* cursor = Open(table, kWithBlob);
        cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
        PutBlob(table, cursor, Bytes(64, 3));
        ASSERT_TRUE(table->InsertRecord(cursor));
        // A second table that was never opened, so that freeing the database covers tables with
        // and without a cursor.
        Make(kPlain);
        Db->DisconnectSession(&Session);
        // Free destroys the object, so the unique_ptr must give it up first or it would be deleted
        // twice.
        Db.release()->Free();
        // Gives the fixture a connected database again, to stand in for the one just freed.
        Db = std::make_unique<TQR4TemporaryDatabaseData>();
        Db->ConnectSession(&Session);
        Cursors.clear();
    }
    EXPECT_EQ(core_test::EngineMemoryTotal(), before);
}

}  // namespace
}  // namespace qr4
