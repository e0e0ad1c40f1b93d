/*
 * Exercises temporary tables from creation to deletion: appending records, index upkeep, refused
 * definitions, saving and loading through a stream, and BLOB storage. The fixture connects a
 * session double to the database, creates a table and points a cursor double at a record buffer;
 * an insert fills that buffer and hands the table only the cursor. Reading back goes past the
 * cursor, through the table's record manager. A second helper does the same for a table with a
 * BLOB field, sharing the fixture's database and cursor.
 */
#include "qrd/storage/tables/QRDTempEngineTables.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/storage/tables/QRDBTreeIndex.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/foundation/RaisedError.h"

namespace qrd {
namespace {

using test_support::Raised;

// The "TEMP" database with one temporary table of an integer and a string field.
class TTemporaryTableFixture {
public:
    // The B-tree code is started before a table with an index can be created, and the destructor
    // shuts it down again.
    TTemporaryTableFixture() {
        StartUpBTree();
        Db.ConnectSession(&Session);
        Cursor.SetSession(&Session);
    }
    // This body runs before the members are destroyed, so Db and Session both still exist when
    // they are disconnected.
    ~TTemporaryTableFixture() {
        Db.DisconnectSession(&Session);
        ShutDownBTree();
    }
    // Field 0 is the integer and field 1 the string, the positions Insert and Values rely on. A
    // second call replaces Table and Record and moves the cursor to the new buffer.
    TQRDTemporaryTableData* Create(bool WithIndex = false) {
        core_test::TTableDefs defs;
        defs.Field(u"I", aftInteger);
        defs.Field(u"S", aftString, 20);
        if (WithIndex) defs.Index(u"IX", {u"I"});
        Table = static_cast<TQRDTemporaryTableData*>(Db.CreateTableData(&Cursor));
        Table->CreateTable(&Cursor, defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        // The buffer layout comes from the table's own definitions, which exist only once
        // CreateTable has succeeded.
        Record = std::make_unique<core_test::TRecord>(*Table->FieldManager()->FieldDefs());
        Cursor.SetCurrentRecordBuffer(Record->Data());
        return Table;
    }
    // InsertRecord gets no values as arguments: it takes them from the buffer that Create gave the
    // cursor, so Create has to run first.
    void Insert(int32_t Value) {
        Record->SetInt(0, Value);
        Record->SetText(1, "t" + std::to_string(Value));
        ASSERT_TRUE(Table->InsertRecord(&Cursor));
    }
    // Returns the integer field of each record in record order, without moving the fixture's
    // cursor. The table may be another than the fixture's, as the buffer is built from its own
    // definitions.
    std::vector<int64_t> Values(TQRDTemporaryTableData& T) {
        std::vector<int64_t> values;
        core_test::TRecord buffer(*T.FieldManager()->FieldDefs());
        TQRDNavigationInfo info;
        info.RecordBuffer = buffer.Data();
        info.FirstPosition = true;
        info.GetRecordMode = grmNext;
        // The loop never resets FirstPosition, so it relies on GetRecordBuffer clearing it;
        // otherwise it would read the first record forever. It ends at the first result other than
        // grrOK.
        for (T.RecordManager()->GetRecordBuffer(info); info.GetRecordResult == grrOK;
             T.RecordManager()->GetRecordBuffer(info))
            values.push_back(buffer.Int(0));
        return values;
    }

    // Members are destroyed in reverse order, so the record buffer, the cursor and the session go
    // before the database.
    TQRDTemporaryDatabaseData Db;
    core_test::TSessionDouble Session;
    core_test::TCursorDouble Cursor;
    // Not owned here: Db hands it out. It stays null until Create is called.
    TQRDTemporaryTableData* Table = nullptr;
    std::unique_ptr<core_test::TRecord> Record;
};

TEST(TemporaryTables, TheDatabaseIsTEMPAndItsSessionsHaveIdZero) {
    TTemporaryTableFixture f;
    EXPECT_EQ(f.Db.DatabaseName(), "TEMP");
    EXPECT_TRUE(f.Db.Temporary());
    EXPECT_EQ(f.Session.SessionID(), 0);
    TQRDTemporaryTableData* a = f.Create();
    core_test::TCursorDouble other;
    auto* b = f.Db.CreateTableData(&other);
    EXPECT_EQ(a->TableName().rfind(u"TEMPORARY_TABLE_", 0), 0u);
    EXPECT_NE(a->TableName(), b->TableName());
    // CreateTableData also gives the cursor the new table's name, before CreateTable has defined
    // any fields.
    EXPECT_EQ(other.TableName(), b->TableName());
}

TEST(TemporaryTables, RecordsAreAppendedAndNeverChanged) {
    TTemporaryTableFixture f;
    f.Create(true);
    // The values fall while the record numbers rise: record 0 holds 2500 and record 2499 holds 1.
    // Key order is thus the reverse of record order.
    for (int32_t i = 0; i < 2500; ++i) f.Insert(2500 - i);
    EXPECT_EQ(f.Table->TemporaryRecords()->BlockCount(), 3);
    EXPECT_EQ(TemporaryRecordNumber(f.Cursor.CurrentRecordID), 2499);
    EXPECT_EQ(f.Table->InternalGetRecNo(&f.Cursor), 2500);
    // Positions count from one, and 0 is treated like 1, so both lead to record 0.
    for (int64_t recNo : {0, 1}) {
        f.Table->InternalSetRecNo(&f.Cursor, recNo);
        EXPECT_EQ(TemporaryRecordNumber(f.Cursor.CurrentRecordID), 0);
    }
    // Deleting or updating one record is refused by returning false, while deleting the visible
    // records raises an error.
    EXPECT_FALSE(f.Table->DeleteRecord(&f.Cursor));
    EXPECT_FALSE(f.Table->UpdateRecord(&f.Cursor));
    const auto error = Raised([&] { f.Table->DeleteVisibleRecords(&f.Cursor); });
    EXPECT_EQ(error.code, 11301);
    EXPECT_EQ(error.message, "Error - operation is not supported - Native error: 11301");
    // The index holds every record in key order.
    const TQRDIndexDef* def = f.Table->IndexManager()->IndexDefs()->GetIndexDef(0);
    auto* index = static_cast<TQRDBTreeIndex*>(f.Table->IndexManager()->OpenIndex(def->ObjectID()));
    index->CheckIntegrity(0);
    TQRDKeyPath path;
    ASSERT_TRUE(index->GoToFirstPosition(0, path));
    // A reference is a record ID in six bytes, enough for the 48-bit record number. The first one
    // in key order belongs to value 1, the record inserted last.
    uint8_t reference[6];
    index->GetReferenceAtPosition(0, path, reference);
    EXPECT_EQ(TemporaryRecordNumber(ReadQRDRecordID(reference)), 2499);
    f.Table->IndexManager()->CloseIndex(def->ObjectID());
}

// An index whose build fails after its root page was added (no cursor can walk the
// records here): the root goes with the cancelled change and never reaches the table's
// pages, also once the next insert applies the cache's changes.
TEST(TemporaryTables, AFailedIndexBuildLeavesNoPageBehind) {
    TTemporaryTableFixture f;
    f.Create(true);
    for (int32_t i = 0; i < 10; ++i) f.Insert(i);
    TQRDPageManager& pages = *f.Table->GetPageManager();
    // Taken after the ten inserts, so that a page left by the failed build would show as a higher
    // count.
    const int32_t allocated = pages.PageCount();
    core_test::TTableDefs other;
    other.Index(u"IX2", {u"S"});
    EXPECT_THROW(f.Table->AddIndex(other.Indexes->GetIndexDef(0), &f.Cursor), std::exception);
    EXPECT_EQ(f.Table->IndexManager()->IndexDefs()->Count(), 1);
    EXPECT_EQ(pages.PageCount(), allocated);
    // One more small key fits in the index pages already there, so growth here could only come
    // from the cancelled root.
    f.Insert(10);
    EXPECT_EQ(pages.PageCount(), allocated);
    EXPECT_EQ(f.Values(*f.Table).size(), 11u);
}

TEST(TemporaryTables, ForeignKeysAndTooLongKeysMakeNoTable) {
    TTemporaryTableFixture f;
    core_test::TTableDefs defs;
    defs.Field(u"I", aftInteger);
    defs.Constraints->AddFK()->SetName(u"FK");
    auto* table = static_cast<TQRDTemporaryTableData*>(f.Db.CreateTableData(&f.Cursor));
    const auto fk = Raised([&] { table->CreateTable(&f.Cursor, defs.Fields.get(), nullptr, defs.Constraints.get()); });
    EXPECT_EQ(fk.code, 11426);
    EXPECT_EQ(fk.message, "Foreign keys are not supported in temporary tables - Native error: 11426");
    // A refused CreateTable leaves no definitions behind, so the same table object can be tried
    // again below.
    EXPECT_EQ(table->FieldManager(), nullptr);
    core_test::TTableDefs wide;
    wide.Field(u"C", aftChar, 1354);
    wide.Index(u"IX", {u"C"});
    EXPECT_EQ(Raised([&] { table->CreateTable(&f.Cursor, wide.Fields.get(), wide.Indexes.get(), nullptr); }).code,
              20081);
    EXPECT_EQ(table->FieldManager(), nullptr);
}

TEST(TemporaryTables, SavedAndLoadedUnderANewName) {
    TTemporaryTableFixture f;
    f.Create();
    // Takes the record size from the table, so 1000 records stay in memory and 500 go to the spill
    // file. Saving has to bring both parts together.
    f.Table->TemporaryRecords()->SetMemoryBudget(1000LL * f.Table->GetRecordSize());
    for (int32_t i = 0; i < 1500; ++i) f.Insert(i);
    platform::TMemoryStream stream;
    f.Table->SaveTableToStream(stream, qcaNone, 0, 0, true);
    EXPECT_EQ(stream.Position(), stream.Size());
    core_test::TCursorDouble cursor;
    cursor.SetSession(&f.Session);
    auto* loaded = static_cast<TQRDTemporaryTableData*>(f.Db.CreateTableData(&cursor));
    stream.SetPosition(0);
    // CreateTable is not called for this table: its fields come from the stream. Its name does
    // not, as the checks below show.
    loaded->LoadTableFromStream(&cursor, stream);
    EXPECT_EQ(loaded->TableName().rfind(u"TEMPORARY_TABLE_", 0), 0u);
    EXPECT_NE(loaded->TableName(), f.Table->TableName());
    EXPECT_EQ(f.Values(*loaded), f.Values(*f.Table));
    // Without this count, two empty lists would also pass the comparison above.
    EXPECT_EQ(f.Values(*loaded).size(), 1500u);
}

TEST(TemporaryTables, AStreamWhoseRecordSizeDiffersReadsNoRecords) {
    TTemporaryTableFixture f;
    f.Create();
    f.Insert(1);
    platform::TMemoryStream stream;
    f.Table->SaveTableToStream(stream, qcaNone, 0, 0, true);
    // The record manager's part starts with the record size: find it after the definitions.
    platform::TMemoryStream defs;
    // The offset is right only while SaveTableToStream writes these two parts first, in the same
    // form. A new part ahead of the records has to be added here too.
    f.Table->FieldManager()->SaveToStream(defs);
    f.Table->IndexManager()->SaveToStream(defs);
    std::vector<uint8_t> bytes(static_cast<size_t>(stream.Size()));
    stream.SetPosition(0);
    stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
    // Adding one changes the byte whatever it holds, since 255 wraps to 0, so the stored record
    // size can no longer match.
    bytes[static_cast<size_t>(defs.Size())] += 1;
    stream.SetPosition(0);
    stream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    core_test::TCursorDouble cursor;
    cursor.SetSession(&f.Session);
    auto* loaded = static_cast<TQRDTemporaryTableData*>(f.Db.CreateTableData(&cursor));
    stream.SetPosition(0);
    EXPECT_EQ(Raised([&] { loaded->LoadTableFromStream(&cursor, stream); }).code, 11217);
    EXPECT_EQ(loaded->RecordManager()->GetRecordCount(), 0);
}

TEST(TemporaryTables, DeletingTheTableTakesItOutOfTheDatabase) {
    TTemporaryTableFixture f;
    f.Create();
    // Makes the inserts below create a spill file, whose removal is checked at the end.
    f.Table->TemporaryRecords()->SetMemoryBudget(0);
    f.Insert(1);
    f.Insert(2);
    ASSERT_NE(f.Table->TemporaryRecords()->TempPageFile(), nullptr);
    // The path and the table name are copied before DeleteTable, because the table must not be
    // used afterwards.
    const std::string spill = f.Table->TemporaryRecords()->TempPageFile()->FileName();
    EXPECT_TRUE(std::filesystem::exists(spill));
    const std::u16string name = f.Table->TableName();
    ASSERT_NE(f.Db.FindTableDataByName(name), nullptr);
    f.Table->DeleteTable(&f.Session, true, false);
    EXPECT_EQ(f.Db.FindTableDataByName(name), nullptr);
    EXPECT_FALSE(std::filesystem::exists(spill));
}


// A temporary table of an integer and a BLOB field, whose values are written and read
// through the table's BLOB streams.
class TTemporaryBLOBTable {
public:
    // Points the fixture's cursor at this table's buffer, while the fixture's own Table stays as
    // it was. Its Insert must therefore not be mixed with the one here.
    explicit TTemporaryBLOBTable(TTemporaryTableFixture& F) : FFixture(F) {
        core_test::TTableDefs defs;
        defs.Field(u"I", aftInteger);
        defs.Field(u"B", aftBlob);
        Table = static_cast<TQRDTemporaryTableData*>(F.Db.CreateTableData(&F.Cursor));
        Table->CreateTable(&F.Cursor, defs.Fields.get(), nullptr, nullptr);
        Record = std::make_unique<core_test::TRecord>(*Table->FieldManager()->FieldDefs());
        F.Cursor.SetCurrentRecordBuffer(Record->Data());
    }
    void Insert(int32_t Value, const std::string& Blob) {
        Record->SetInt(0, Value);
        // The buffer is reused for each insert, so the previous record's BLOB entry must not carry
        // over. An empty value leaves the field null.
        Record->SetNull(1, true);
        std::unique_ptr<TQRDStream> stream = Table->InternalCreateBlobStream(&FFixture.Cursor, true, 1, bomWrite);
        if (!Blob.empty()) stream->Write(Blob.data(), static_cast<int64_t>(Blob.size()));
        else stream->SetSize(0);
        stream->SetModified(true);  // as the cursor marks a value it wrote
        // Has to come before InsertRecord, which stores the buffer as it stands, with the BLOB
        // entry this call puts there.
        Table->WriteBLOBFieldToRecordBuffer(&FFixture.Cursor, 1, stream.get());
        ASSERT_TRUE(Table->InsertRecord(&FFixture.Cursor));
    }
    // The BLOB of record No, or "<null>".
    std::string Blob(int64_t No) {
        // A buffer and cursor of its own keep the read from disturbing the record being prepared
        // for insertion.
        core_test::TRecord read(*Table->FieldManager()->FieldDefs());
        Table->TemporaryRecords()->ReadRecord(No, read.Data());
        if (read.IsNull(1)) return "<null>";
        core_test::TCursorDouble reader;
        reader.SetCurrentRecordBuffer(read.Data());
        std::unique_ptr<TQRDStream> stream = Table->InternalCreateBlobStream(&reader, false, 1, bomRead);
        std::string text(static_cast<size_t>(stream->Size()), '\0');
        stream->SetPosition(0);
        if (!text.empty()) stream->Read(text.data(), static_cast<int64_t>(text.size()));
        return text;
    }

    TQRDTemporaryTableData* Table;
    std::unique_ptr<core_test::TRecord> Record;

private:
    // Only a reference, so the fixture must outlive this object.
    TTemporaryTableFixture& FFixture;
};

TEST(TemporaryTables, BLOBValuesAreAppendedToTheBLOBFileAndReadBack) {
    TTemporaryTableFixture f;
    TTemporaryBLOBTable t(f);
    t.Insert(1, "first value");
    t.Insert(2, "");
    t.Insert(3, std::string(5000, 'z'));
    EXPECT_EQ(t.Blob(0), "first value");
    EXPECT_EQ(t.Blob(1), "<null>");
    EXPECT_EQ(t.Blob(2), std::string(5000, 'z'));
    // An empty table takes new values and reads them back.
    t.Table->EmptyTable(&f.Cursor, true);
    EXPECT_EQ(t.Table->BLOBFile()->Size(), 0);
    t.Insert(4, "after emptying");
    // Record numbers start again at 0 after emptying, so this is the new value and not "first
    // value".
    EXPECT_EQ(t.Blob(0), "after emptying");
}

TEST(TemporaryTables, TwoMegabytesOfBLOBValuesPutTheBLOBFileOnDisk) {
    TTemporaryTableFixture f;
    TTemporaryBLOBTable t(f);
    // The fixed seed gives the same bytes on every run. Random bytes do not shrink under
    // compression, so the size checked below does not depend on whether values are packed.
    std::mt19937 random(5);
    // 32 values of 65536 bytes are exactly 2097152 bytes, the two megabytes checked below.
    for (int32_t i = 0; i < 32; ++i) {
        std::string value(65536, ' ');
        for (char& c : value) c = static_cast<char>(random());
        t.Insert(i, value);
    }
    EXPECT_GE(t.Table->BLOBFile()->Size(), 2 * 1024 * 1024);
    EXPECT_FALSE(t.Table->BLOBFile()->InMemory());
    EXPECT_EQ(t.Blob(31).size(), 65536u);
}

TEST(TemporaryTables, AnEntryOutsideTheBLOBFileIsRefused) {
    TTemporaryTableFixture f;
    TTemporaryBLOBTable t(f);
    t.Insert(1, "value");
    core_test::TRecord read(*t.Table->FieldManager()->FieldDefs());
    t.Table->TemporaryRecords()->ReadRecord(0, read.Data());
    const int32_t at = t.Table->FieldManager()->FieldDefs()->FieldDef(1)->MemoryOffset;
    // Overwrites the first eight bytes of the BLOB entry in this copy of the record with a number
    // far beyond a file holding one five-byte value. The stored record is unchanged.
    WriteUInt64LE(read.Data() + at, 1000000);
    core_test::TCursorDouble reader;
    reader.SetCurrentRecordBuffer(read.Data());
    // The entry is checked when the stream is created, so the error comes before anything is read.
    EXPECT_EQ(Raised([&] { t.Table->InternalCreateBlobStream(&reader, false, 1, bomRead); }).code, 10141);
}

}  // namespace
}  // namespace qrd
