// The disk table: creating, replacing, opening, emptying, renaming and deleting tables
// in a database file, the locks an open takes, stored BLOB values read as streams, and
// record numbers.

#include "qrd/storage/tables/QRDDiskTableData.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "qrd/core/base/QRDBLOBValues.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/pages/QRDDatabaseFile.h"
#include "qrd/storage/pages/QRDInternalFile.h"
#include "qrd/storage/tables/QRDBTreeIndex.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestIndex.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"
#include "tests/qrd/storage/tables/DiskTableTestSupport.h"

namespace qrd {
namespace {

using core_test::TTransactionSessionDouble;
using tables_test::DiskCursor;
using tables_test::DiskTableDatabase;
using tables_test::Error;
using tables_test::ErrorOf;
using tables_test::MakeFields;
using tables_test::RaisedError;
using tables_test::TestRecord;
using tables_test::Bytes;

std::unique_ptr<TQRDFieldDefs> IdAndNote() {
    return MakeFields({{u"ID", bftSignedInt32, 0}, {u"Note", bftVarchar, 100}});
}

// Adds records 0 .. Count - 1 and writes them to the file, as a write outside a
// transaction does.
void AddRecords(DiskCursor& Cursor, int32_t From, int32_t Count) {
    // The IDs run from From to From + Count - 1: AddRecords(cursor, 0, 3) adds 0, 1 and 2 with the
    // notes "note 0" to "note 2". The cursor must be open.
    TQRDDiskTableData* table = Cursor.OpenTable();
    for (int32_t i = From; i < From + Count; ++i) {
        TestRecord record(table);
        record.SetInt(0, i);
        record.SetText(1, "note " + std::to_string(i));
        TQRDRecordID id;
        // The record goes straight to the record manager and not through the table's InsertRecord,
        // which InsertThrough uses further down.
        Cursor.Records()->AddRecord(record.Data(), id, Cursor.SessionID());
    }
    // The page map and sequences are saved first, so that ApplyChanges writes them together with
    // the record pages. The table state is raised before ApplyChanges, which receives it, and is
    // stored last.
    table->SaveMostUpdatedData(Cursor.SessionID());
    table->IncTableState(ltoInsert);
    table->ApplyChanges(table->TableState().TableState, dbstNone, 0);
    table->SaveTableState();
}

// A case of the most-updated data's tests: the ID field's type (plain or autoincrement)
// and the size of the data stream's former content.
struct TMostUpdatedCase {
    const char* Name;
    TQRDAdvancedFieldType IdType;
    // Zero means that the stream is left empty before the save.
    size_t FormerSize;
};

// Creates table Name with an ID field of IdType and a 20-character NOTE.
void CreateIdAndNoteTable(TQRDDatabaseData* Database, TQRDBaseSession* Session, const std::u16string& Name,
                          TQRDAdvancedFieldType IdType) {
    // The fields are described through TTableDefs because aftAutoInc belongs to the advanced field
    // types, while MakeFields above is given base types.
    core_test::TTableDefs defs;
    defs.Field(u"ID", IdType);
    defs.Field(u"NOTE", aftString, 20);
    DiskCursor cursor(Database, Session, Name);
    cursor.Create(defs.Fields.get());
}

std::vector<int32_t> Ids(DiskCursor& Cursor) {
    std::vector<int32_t> ids;
    // Column 0 has to be an integer field. The IDs come in the order in which ReadAll returns the
    // records, with no index involved.
    for (const TestRecord& r : tables_test::ReadAll(Cursor.OpenTable(), Cursor.SessionID())) ids.push_back(r.Int(0));
    return ids;
}

// What a save of Cursor's table holds: the sequences' stream form, whose count (the
// first byte) says whether the ID field of IdType is an autoincrement field, then the
// page map's.
Bytes ExpectedMostUpdatedData(DiskCursor& Cursor, TQRDAdvancedFieldType IdType) {
    // The expected bytes are put together from the two parts' own stream functions, so a
    // comparison checks that a save writes both parts, in this order, with nothing before, between
    // or after them.
    TQRDMemoryStream expected;
    Cursor.OpenTable()->SaveSequencesToStream(expected);
    EXPECT_GE(expected.StreamSize(), 4);
    // EXPECT_GE does not end the function, so the size is tested again before the first byte is
    // read.
    if (expected.StreamSize() >= 4) {
        // The low byte of the sequence count: 1 for a table whose ID is an autoincrement field, 0
        // for a plain one.
        EXPECT_EQ(expected.Buffer()[0], IdType == aftAutoInc ? 1 : 0);
    }
    // Appends to the same stream, behind the sequences.
    Cursor.Records()->SaveTablePFSMapToMemory(expected);
    return Bytes(expected.Buffer(), expected.Buffer() + expected.StreamSize());
}

class DiskTable : public ::testing::Test {
protected:
    void CreateT(TQRDBaseSession* Session, const std::u16string& Name = u"T") {
        auto fields = IdAndNote();
        // The cursor is gone when the function returns, so the new table is not left in use and
        // can be replaced, emptied or deleted by the test.
        DiskCursor cursor(db.Database, Session, Name);
        cursor.Create(fields.get());
    }
    std::string Path() const { return db.Path; }
    // For each case, makes table Prefix + its number with an ID field of the case's type,
    // adds three records and runs Body(case, cursor, table) over it.
    template <size_t N, typename Body>
    void ForEachMostUpdatedCase(const TMostUpdatedCase (&Cases)[N], char16_t Prefix, Body body) {
        auto* s = db.Connect();
        int32_t n = 0;
        for (const TMostUpdatedCase& c : Cases) {
            SCOPED_TRACE(c.Name);
            // Prefix M gives the names M0, M1 and so on. The number is a single character, so at
            // most ten cases get a digit.
            const std::u16string name = std::u16string(1, Prefix) + static_cast<char16_t>(u'0' + n++);
            CreateIdAndNoteTable(db.Database, s, name, c.IdType);
            DiskCursor cursor(db.Database, s, name);
            cursor.Open();
            // Three records give the page map some content, so the saved data is more than an
            // empty table's.
            AddRecords(cursor, 0, 3);
            // The table is passed by reference and belongs to the open cursor, so the body must
            // not keep it after it returns.
            body(c, cursor, *cursor.OpenTable());
        }
    }

    DiskTableDatabase db;
};

TEST_F(DiskTable, RecordsAddedThroughTheRecordManagerAreThereAfterAReopen) {
    auto* s = db.Connect();
    CreateT(s);
    {
        // The cursor's scope ends before the next block opens the table, so the records have to
        // survive a close of the table.
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Open();
        AddRecords(cursor, 0, 10);
    }
    {
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Open();
        std::vector<TestRecord> records = tables_test::ReadAll(cursor.OpenTable(), cursor.SessionID());
        ASSERT_EQ(records.size(), 10u);
        // Record 7 is the eighth one added, so this checks the order of the records as well as
        // their content.
        EXPECT_EQ(records[7].Int(0), 7);
        EXPECT_EQ(records[7].Text(1), "note 7");
    }
    // The file closes with the last session; another object reads the table again.
    db.Database->DisconnectSession(s);
    // The former session is finished with here; the rest of the test works with the one that the
    // next Connect returns.
    db.Sessions.clear();
    auto* again = db.Connect();
    DiskCursor cursor(db.Database, again, u"T");
    cursor.Open();
    EXPECT_EQ(Ids(cursor).size(), 10u);
    EXPECT_EQ(cursor.OpenTable()->FieldManager()->FieldDefs()->FieldDef(1)->Name(), u"Note");
}

TEST_F(DiskTable, TheMostUpdatedDataSaveStoresTheNewContentWithoutTheFormerTail) {
    auto* s = db.Connect();
    CreateT(s);
    DiskCursor cursor(db.Database, s, u"T");
    cursor.Open();
    AddRecords(cursor, 0, 10);
    TQRDDiskTableData* table = cursor.OpenTable();
    // A reference to the table's own stream, not a copy, so it shows what each later save does to
    // the buffer.
    TQRDMemoryStream& stream = *table->TableMostUpdatedFile()->DataStream();
    const std::vector<uint8_t> saved(stream.Buffer(), stream.Buffer() + stream.StreamSize());
    // no sequences (4), the page count (4), the PFS page count (4), one PFS item (8)
    ASSERT_EQ(saved.size(), 20u);
    // The stream held a longer content before the next save.
    const std::vector<uint8_t> former(64, 0xA5);
    // Writing 64 bytes from position 0 makes the stream longer than the 20 bytes that a save
    // needs. A save that overwrote the start without cutting the size would leave 44 bytes of 0xA5
    // behind.
    stream.SetPosition(0);
    stream.Write(former.data(), static_cast<int64_t>(former.size()));
    table->SaveMostUpdatedData(cursor.SessionID());
    EXPECT_EQ(std::vector<uint8_t>(stream.Buffer(), stream.Buffer() + stream.StreamSize()), saved);
    // The save above fills the stream and prepares the write; ApplyChanges brings it to the pages
    // that the second file object reads.
    table->ApplyChanges(table->TableState().TableState, dbstNone, 0);
    // A separate file object on the same start page has no content of its own, so what it returns
    // comes from the stored pages and not from the table's stream.
    TQRDInternalDBFile stored(table->TableMostUpdatedFile()->PageManager(), QRDPageTypeTableMostUpdated, -1, false,
                              false, nullptr);
    stored.OpenFile(table->TableMostUpdatedFile()->StartPageNo());
    stored.ReadFile(-1, dbstNone, 0);
    EXPECT_EQ(std::vector<uint8_t>(stored.DataStream()->Buffer(),
                                   stored.DataStream()->Buffer() + stored.DataStream()->StreamSize()),
              saved);
}

// The most-updated data of a table with and without an autoincrement field, saved
// over an empty stream and over a longer former content: the table's sequences in
// their stream form followed by the page map's.
TEST_F(DiskTable, TheMostUpdatedDataStartsWithTheSequencesStreamForm) {
    const TMostUpdatedCase cases[] = {
        {"no autoincrement, empty stream", aftInteger, 0},
        {"no autoincrement, former content", aftInteger, 64},
        {"autoincrement, empty stream", aftAutoInc, 0},
        {"autoincrement, former content", aftAutoInc, 200},
    };
    ForEachMostUpdatedCase(cases, u'M', [](const TMostUpdatedCase& c, DiskCursor& cursor, TQRDDiskTableData& table) {
        // Taken before the stream is disturbed. The call reads the table's sequences and page map,
        // not the data stream, so the former content written below cannot influence it.
        const Bytes wanted = ExpectedMostUpdatedData(cursor, c.IdType);
        TQRDMemoryStream& stream = *table.TableMostUpdatedFile()->DataStream();
        // Drops what AddRecords saved, so the stream holds exactly FormerSize bytes when the save
        // begins.
        stream.SetSize(0);
        const std::vector<uint8_t> former(c.FormerSize, 0xA5);
        stream.SetPosition(0);
        if (!former.empty()) stream.Write(former.data(), static_cast<int64_t>(former.size()));
        table.SaveMostUpdatedData(cursor.SessionID());
        EXPECT_EQ(Bytes(stream.Buffer(), stream.Buffer() + stream.StreamSize()), wanted);
    });
}

// A transaction writer's save whose write waits, with and without an autoincrement
// field, over a shorter and a longer former content of the data stream: the stream
// holds the sequences' stream form and the page map's, the write is kept, and once
// written the file holds the same bytes.
TEST_F(DiskTable, AKeptSaveInATransactionHoldsTheSequencesAndPageMapStreamForm) {
    // The table without an autoincrement field saves 20 bytes here, so 8 bytes of former content
    // make the save grow the stream and 64 make it shrink.
    const TMostUpdatedCase cases[] = {
        {"no autoincrement, shorter former content", aftInteger, 8},
        {"no autoincrement, longer former content", aftInteger, 64},
        {"autoincrement, shorter former content", aftAutoInc, 8},
        {"autoincrement, longer former content", aftAutoInc, 200},
    };
    ForEachMostUpdatedCase(cases, u'K', [](const TMostUpdatedCase& c, DiskCursor& cursor, TQRDDiskTableData& table) {
        const Bytes wanted = ExpectedMostUpdatedData(cursor, c.IdType);
        TQRDMemoryStream& stream = *table.TableMostUpdatedFile()->DataStream();
        const std::vector<uint8_t> former(c.FormerSize, 0xA5);
        stream.SetSize(0);
        stream.SetPosition(0);
        stream.Write(former.data(), static_cast<int64_t>(former.size()));
        // Fills the stream at once but leaves the write to the file pending, which the next two
        // checks tell apart.
        table.SaveMostUpdatedDataInTransaction(cursor.SessionID());
        EXPECT_TRUE(table.MostUpdatedDataWritePending());
        EXPECT_EQ(Bytes(stream.Buffer(), stream.Buffer() + stream.StreamSize()), wanted);
        // Carries out the kept write and clears the pending flag. ApplyChanges still has to follow
        // before a second file object can read the data back.
        table.WritePendingMostUpdatedData();
        EXPECT_FALSE(table.MostUpdatedDataWritePending());
        table.ApplyChanges(table.TableState().TableState, dbstNone, 0);
        TQRDInternalDBFile stored(table.TableMostUpdatedFile()->PageManager(), QRDPageTypeTableMostUpdated, -1,
                                  false, false, nullptr);
        stored.OpenFile(table.TableMostUpdatedFile()->StartPageNo());
        stored.ReadFile(-1, dbstNone, 0);
        EXPECT_EQ(Bytes(stored.DataStream()->Buffer(),
                        stored.DataStream()->Buffer() + stored.DataStream()->StreamSize()),
                  wanted);
    });
}

// A table replaced under its name by one whose ID field is (or is no longer) an
// autoincrement field: the saves after the replacement, outside and inside a
// transaction, follow the new definitions (the sequences' stream form, then the page map's).
TEST_F(DiskTable, TheMostUpdatedDataFollowsTheFieldsOfAReplacedTable) {
    auto* s = db.Connect();
    for (const TQRDAdvancedFieldType idType : {aftAutoInc, aftInteger}) {
        const bool toAutoinc = idType == aftAutoInc;
        SCOPED_TRACE(toAutoinc ? "plain, then autoincrement" : "autoincrement, then plain");
        // Each direction uses a table name of its own, so the second pass does not start from what
        // the first one left.
        const std::u16string name = toAutoinc ? u"RA" : u"RP";
        // The first table gets the opposite ID type of the one being tested, so that the
        // replacement really changes the presence of a sequence.
        CreateIdAndNoteTable(db.Database, s, name, toAutoinc ? aftInteger : aftAutoInc);
        {
            // The cursor has to be closed before the name is created again, because replacing a
            // table that is in use is refused.
            DiskCursor cursor(db.Database, s, name);
            cursor.Open();
            AddRecords(cursor, 0, 3);
        }
        CreateIdAndNoteTable(db.Database, s, name, idType);
        DiskCursor cursor(db.Database, s, name);
        cursor.Open();
        // Two records instead of the former three. AddRecords saves outside a transaction, and
        // that save is what the first comparison below checks.
        AddRecords(cursor, 0, 2);
        TQRDDiskTableData* table = cursor.OpenTable();
        const Bytes wanted = ExpectedMostUpdatedData(cursor, idType);
        TQRDMemoryStream& stream = *table->TableMostUpdatedFile()->DataStream();
        EXPECT_EQ(Bytes(stream.Buffer(), stream.Buffer() + stream.StreamSize()), wanted);
        const std::vector<uint8_t> former(64, 0xA5);
        // Overwrites the saved bytes with a longer content, so the save in a transaction cannot
        // pass by leaving the stream as it was.
        stream.SetPosition(0);
        stream.Write(former.data(), static_cast<int64_t>(former.size()));
        table->SaveMostUpdatedDataInTransaction(cursor.SessionID());
        EXPECT_EQ(Bytes(stream.Buffer(), stream.Buffer() + stream.StreamSize()), wanted);
        table->WritePendingMostUpdatedData();
        table->ApplyChanges(table->TableState().TableState, dbstNone, 0);
    }
}

TEST_F(DiskTable, CreatingAnExistingNameReplacesTheTableButKeepsItsIdFilesAndSlot) {
    core_test::TTestIndexStore indexes;
    auto* s = db.Connect();
    {
        auto fields = IdAndNote();
        TQRDIndexDefs indexDefs;
        TQRDIndexDef* index = indexDefs.AddCreated();
        index->SetName(u"IX");
        index->SetColumnCount(1);
        index->Columns(0).SetFieldName(u"ID");
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Create(fields.get(), &indexDefs);
    }
    // A copy of the list entry, taken by value so that it outlives the cursor it is read from.
    TQRDTableListItem before;
    {
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Open();
        EXPECT_EQ(cursor.OpenTable()->IndexManager()->IndexDefs()->Count(), 1);
        AddRecords(cursor, 0, 5);
        before = cursor.OpenTable()->TableItem();
    }
    // The creation date of the replacement must be strictly greater than the first one. Without
    // the pause both could fall on the same tick of the clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto fields = MakeFields({{u"A", bftSignedInt32, 0}});
    DiskCursor replacing(db.Database, s, u"T");
    // No index definitions are passed, so the replacement must not inherit the index IX of the
    // former table.
    replacing.Create(fields.get());

    DiskCursor cursor(db.Database, s, u"T");
    cursor.Open();
    TQRDDiskTableData* table = cursor.OpenTable();
    const TQRDTableListItem& after = table->TableItem();
    // The identity and the places in the file stay: table ID, the start pages of the three
    // internal files and the address of the table state. The creation date, the definitions and
    // the records are new.
    EXPECT_EQ(after.TableID, before.TableID);
    EXPECT_EQ(after.MetaDataFilePageNo, before.MetaDataFilePageNo);
    EXPECT_EQ(after.MostUpdatedDataFilePageNo, before.MostUpdatedDataFilePageNo);
    EXPECT_EQ(after.LockFilePageNo, before.LockFilePageNo);
    EXPECT_EQ(after.TableStateAddress, before.TableStateAddress);
    EXPECT_GT(after.CreationDate, before.CreationDate);
    EXPECT_EQ(table->FieldManager()->FieldDefs()->Count(), 1);
    EXPECT_EQ(table->FieldManager()->FieldDefs()->FieldDef(0)->Name(), u"A");
    EXPECT_EQ(table->IndexManager()->IndexDefs()->Count(), 0);
    EXPECT_EQ(cursor.Records()->GetRecordCount(), 0);
}

TEST_F(DiskTable, TableOperationsRefuseATableThatACursorHasOpen) {
    auto* s = db.Connect();
    CreateT(s);
    DiskCursor open(db.Database, s, u"T");
    open.Open();
    TQRDDiskTableData* table = open.OpenTable();
    // Names the same table but is never opened; it is only the caller of the operations.
    DiskCursor other(db.Database, s, u"T");
    auto fields = IdAndNote();
    // The operations share the message and differ in the code, which tells which of the four
    // refused.
    const auto inUse = [](int32_t code) { return Error(code, "Error - table 'T' is in use"); };
    EXPECT_EQ(ErrorOf([&] { table->CreateTable(&other, fields.get(), nullptr, nullptr); }), inUse(10779));
    EXPECT_EQ(ErrorOf([&] { table->DeleteTable(s, false, false); }), inUse(10782));
    EXPECT_EQ(ErrorOf([&] { table->EmptyTable(&other, false); }), inUse(10785));
    EXPECT_EQ(ErrorOf([&] { table->RenameTable(&other, u"U"); }), inUse(10789));
    // The refused operations must not have disturbed the open cursor, which still reads its table,
    // empty because no record was added.
    EXPECT_EQ(Ids(open).size(), 0u);
    EXPECT_TRUE(db.Database->TableExists(s, u"T"));
}

TEST_F(DiskTable, EmptyingInsideATransactionIsRefusedAndOutsideRemovesEveryRecord) {
    auto* s = db.Connect();
    CreateT(s);
    {
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Open();
        AddRecords(cursor, 0, 50);
    }
    // The cursor stays closed for EmptyTable, since an open one would make the table count as in
    // use.
    DiskCursor cursor(db.Database, s, u"T");
    s->StartTransaction();
    EXPECT_EQ(ErrorOf([&] { cursor.Table()->EmptyTable(&cursor, false); }),
              Error(10836, "Cannot perform this operation inside a transaction"));
    s->Rollback();
    // Counted after the rollback, so that the comparison below measures the emptying alone.
    const int32_t pagesFull = db.PagesInUse();
    cursor.Table()->EmptyTable(&cursor, false);
    // The pages of the 50 records are given back, not merely marked as empty within the table.
    EXPECT_LT(db.PagesInUse(), pagesFull);
    cursor.Open();
    EXPECT_EQ(Ids(cursor).size(), 0u);
}

TEST_F(DiskTable, DeletingAViewNameDropsTheViewAndAnUnknownNameIsRefused) {
    auto* s = db.Connect();
    CreateT(s);
    auto view = std::make_unique<TQRDViewDef>();
    view->SelectStatement = u"SELECT * FROM T";
    // The database takes over the view definition, hence the release.
    db.Database->CreateView(s, u"V", view.release());
    DiskCursor viewCursor(db.Database, s, u"V");
    // The cursor's table object bears the name of a view. DeleteTable finds the view under that
    // name and drops it, leaving the table T that the view selects from.
    viewCursor.Table()->DeleteTable(s, false, false);
    EXPECT_FALSE(db.Database->TableExists(s, u"V"));
    EXPECT_TRUE(db.Database->TableExists(s, u"T"));
    DiskCursor unknown(db.Database, s, u"Nothing");
    EXPECT_EQ(ErrorOf([&] { unknown.Table()->DeleteTable(s, false, false); }),
              Error(10780, "Table 'Nothing' does not exist in the database file '" + Path() + "'"));
}

TEST_F(DiskTable, DeletingATableFreesItsPagesAndItsEntry) {
    auto* s = db.Connect();
    // Counted with the session connected but before the table exists, so the later comparison
    // covers its definitions, internal files and records together.
    const int32_t pagesBefore = db.PagesInUse();
    CreateT(s);
    {
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Open();
        AddRecords(cursor, 0, 300);
    }
    EXPECT_GT(db.PagesInUse(), pagesBefore);
    DiskCursor cursor(db.Database, s, u"T");
    cursor.Table()->DeleteTable(s, false, false);
    EXPECT_FALSE(db.Database->TableExists(s, u"T"));
    // Exact equality: a single page left allocated by the deletion would fail here.
    EXPECT_EQ(db.PagesInUse(), pagesBefore);
}

TEST_F(DiskTable, RenamingOntoAnotherTablesNameLeavesBothTables) {
    auto* s = db.Connect();
    CreateT(s, u"A");
    CreateT(s, u"B");
    DiskCursor a(db.Database, s, u"A");
    // Table names are compared without regard to case, so b collides with B. The message repeats
    // the name as the caller wrote it.
    EXPECT_EQ(ErrorOf([&] { a.Table()->RenameTable(&a, u"b"); }),
              Error(11490, "Cannot rename table 'A' to 'b' - table with such name already exists"));
    EXPECT_TRUE(db.Database->TableExists(s, u"A"));
    EXPECT_TRUE(db.Database->TableExists(s, u"B"));
    a.Open();
    // The refused rename has not changed the name that the table object carries either.
    EXPECT_EQ(a.OpenTable()->TableName(), u"A");
}

TEST_F(DiskTable, ARenamedTableOpensUnderItsNewNameWithItsRecords) {
    auto* s = db.Connect();
    CreateT(s, u"A");
    {
        DiskCursor cursor(db.Database, s, u"A");
        cursor.Open();
        AddRecords(cursor, 0, 3);
    }
    DiskCursor a(db.Database, s, u"A");
    // The rename is done through a cursor that is not open, as an open one would be refused with
    // the error for a table in use.
    a.Table()->RenameTable(&a, u"Z");
    EXPECT_FALSE(db.Database->TableExists(s, u"A"));
    DiskCursor z(db.Database, s, u"Z");
    z.Open();
    EXPECT_EQ(Ids(z).size(), 3u);
}

TEST_F(DiskTable, OpeningRefusesWhatTheLocksOfOtherSessionsForbid) {
    auto* a = db.Connect();
    auto* b = db.Connect();
    CreateT(a);
    DiskCursor shared(db.Database, a, u"T");
    shared.Open();
    // The last argument asks for an exclusive open. The object is used for several attempts, so a
    // failed open must leave it ready for another.
    DiskCursor exclusive(db.Database, b, u"T", true);
    // The other session's shared cursor is enough to refuse the exclusive open; the message has
    // the same wording whichever kind of cursor is in the way.
    EXPECT_EQ(ErrorOf([&] { exclusive.Open(); }),
              Error(10810, "Error - table 'T' is already opened in exclusive mode"));
    shared.Close();

    // A lock of another session without a cursor keeps X away; B's own shared
    // cursor does not.
    DiskCursor own(db.Database, b, u"T");
    own.Open();
    TQRDDiskTableData* table = own.OpenTable();
    // Takes the IS lock in the name of session a directly on the table, so the next open meets a
    // lock with no cursor behind it. That gives 10799, a different error from the one for an open
    // cursor.
    ASSERT_TRUE(table->TryToLockTableIS(a->SessionID()));
    EXPECT_EQ(ErrorOf([&] { exclusive.Open(); }),
              Error(10799, "Error - cannot lock table in 'X' mode, table name = 'T', SessionID = " +
                               std::to_string(b->SessionID())));
    table->TryToUnlockTableIS(a->SessionID());
    // The shared cursor own is still open here. It belongs to the same session, so it does not
    // stand in the way of X.
    exclusive.Open();
    // Closing the shared cursor leaves the exclusive one open, and its X lock is what the reader
    // runs into next.
    own.Close();

    // X held by an exclusive cursor keeps IS away.
    DiskCursor reader(db.Database, a, u"T");
    EXPECT_EQ(ErrorOf([&] { reader.Open(); }),
              Error(10800, "Error - cannot lock table in 'IS' mode, table name = 'T', SessionID = " +
                               std::to_string(a->SessionID())));
    exclusive.Close();
    reader.Open();
    EXPECT_TRUE(reader.Opened());
}

TEST_F(DiskTable, AStoredBLOBReadsBackAsAStreamUnlessItsBlockSizeIsZero) {
    auto* s = db.Connect();
    {
        auto fields = MakeFields({{u"ID", bftSignedInt32, 0}, {u"Data", bftBlob, 0}});
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Create(fields.get());
    }
    std::vector<uint8_t> content(5000);
    // Byte i is (7i + 3) mod 256: 3, 10, 17 and so on, and back to 6 at i = 37. Neighbouring bytes
    // differ, so a read shifted by one byte would not compare equal.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>(i * 7 + 3);
    // Declared outside the block because it carries the record's ID from the cursor that adds the
    // record to the one that reads it.
    TQRDRecordID id;
    {
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Open();
        TQRDDiskTableData* table = cursor.OpenTable();
        TestRecord record(table);
        record.SetInt(0, 1);
        // Puts the content into the record buffer as the value of field 1, so AddRecord below
        // stores the BLOB along with the row.
        WriteBLOBValue(record.Data(), *table->FieldManager()->FieldDefs()->FieldDef(1), 1, content.data(),
                       static_cast<int64_t>(content.size()));
        cursor.Records()->AddRecord(record.Data(), id, cursor.SessionID());
        table->SaveMostUpdatedData(cursor.SessionID());
        table->ApplyChanges(table->TableState().TableState, dbstNone, 0);
        table->SaveTableState();
    }
    DiskCursor cursor(db.Database, s, u"T");
    cursor.Open();
    TQRDDiskTableData* table = cursor.OpenTable();
    TestRecord record(table);
    TQRDNavigationInfo info;
    info.SessionID = cursor.SessionID();
    // Asks for the record named by RecordID itself and not for a neighbour of some position.
    info.GetRecordMode = grmCurrent;
    info.RecordID = id;
    info.RecordBuffer = record.Data();
    cursor.Records()->GetRecordBuffer(info);
    ASSERT_EQ(info.GetRecordResult, grrOK);
    // The stream below is made from the cursor's current record, so the cursor is pointed at the
    // buffer that has just been filled.
    cursor.SetCurrentRecordBuffer(record.Data());
    {
        std::unique_ptr<TQRDStream> stream = table->InternalCreateBlobStream(&cursor, false, 1, bomRead);
        // Ten bytes more than the value holds: the read has to stop at the end of the value and
        // report 5000, not 5010.
        std::vector<uint8_t> read(content.size() + 10);
        EXPECT_EQ(stream->Read(read.data(), static_cast<int64_t>(read.size())), static_cast<int64_t>(content.size()));
        read.resize(content.size());
        EXPECT_EQ(read, content);
    }
    // Changes the definition in memory only; the value stored earlier is untouched. The check on
    // the block size has to come when the stream is made.
    table->FieldManager()->FieldDefs()->FieldDef(1)->BLOBBlockSize = 0;
    EXPECT_EQ(ErrorOf([&] { table->InternalCreateBlobStream(&cursor, false, 1, bomRead); }),
              Error(10628, "Stream block size = 0 is not allowed"));
    // Clearing a stored value's field only marks it NULL.
    table->ClearBLOBFieldInRecordBuffer(record.Data(), 1);
    EXPECT_TRUE(record.IsNull(1));
    // The cursor must not keep a pointer into the record's buffer, because record is declared
    // after cursor and is destroyed first.
    cursor.SetCurrentRecordBuffer(nullptr);
}

TEST_F(DiskTable, RecordNumbersOfTheRecordBitmapsAndOfTheCursor) {
    auto* s = db.Connect();
    {
        // 100-byte disk records: 40 to a page.
        auto fields = MakeFields({{u"Text", bftChar, 98}});
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Create(fields.get());
    }
    {
        auto fields = MakeFields({{u"Text", bftChar, 4000}});
        DiskCursor cursor(db.Database, s, u"L");
        cursor.Create(fields.get());
    }
    DiskCursor cursor(db.Database, s, u"T");
    cursor.Open();
    TQRDDiskTableData* table = cursor.OpenTable();
    // The numbers below rest on this page layout, so the test stops here if it is different.
    ASSERT_EQ(cursor.Records()->RecordsPerPage(), 40);
    // Bitmap numbers do not count by the 40 records that fit on a page but by 64, the next power
    // of two: 10 * 64 + 5 = 645. Some numbers therefore belong to no record.
    EXPECT_EQ(table->GetBitmapRecNoByRecordID({10, 5}), 645);
    EXPECT_EQ(table->GetRecordIDByBitmapRecNo(645), (TQRDRecordID{10, 5}));
    EXPECT_EQ(table->CompareRecordID({10, 5}, {10, 6}), -1);
    // The page number decides first, and a negative page sorts before page 0 whatever the second
    // part is.
    EXPECT_EQ(table->CompareRecordID({-1, 5}, {0, 0}), -1);
    // On the same page the second part is compared as an unsigned number, so 0xFFFF is greater
    // than 1 and not -1.
    EXPECT_EQ(table->CompareRecordID({3, 0xFFFF}, {3, 1}), 1);
    EXPECT_EQ(table->CompareRecordID({3, 1}, {3, 1}), 0);
    // The table is still empty, so there is no first record to move to. After one record is added
    // the same call succeeds and moves the cursor to it.
    EXPECT_EQ(ErrorOf([&] { table->InternalSetRecNo(&cursor, 1); }),
              Error(10580, "Error - cannot set RecNo = 1, TableName = 'T'"));
    TestRecord record(table);
    record.SetText(0, "x");
    TQRDRecordID id;
    cursor.Records()->AddRecord(record.Data(), id, cursor.SessionID());
    table->InternalSetRecNo(&cursor, 1);
    EXPECT_EQ(cursor.CurrentRecordID, id);
    EXPECT_EQ(table->InternalGetRecNo(&cursor), 1);
    // The added record was never applied to the file, and is discarded here before the other table
    // is used.
    table->CancelChanges();

    DiskCursor large(db.Database, s, u"L");
    large.Open();
    ASSERT_TRUE(large.Records()->LargeRows());
    // With large rows the factor is 2 instead of 64: 7 * 2 + 0 = 14.
    EXPECT_EQ(large.OpenTable()->GetBitmapRecNoByRecordID({7, 0}), 14);
    EXPECT_EQ(large.OpenTable()->GetRecordIDByBitmapRecNo(14), (TQRDRecordID{7, 0}));
}

// The stored metadata file of a table, read or replaced while the file is closed.
Bytes MetaDataFile(const std::string& Path, const TQRDTableListItem& Item, const Bytes* Replacement = nullptr) {
    // Opens the database with a page manager of its own, so the sessions of the test must be
    // disconnected before the call.
    auto manager = disk_test::OpenDatabase(Path);
    Bytes data;
    {
        // The inner scope destroys the file object before the manager it works with is closed.
        TQRDInternalDBFile file(manager.get(), QRDPageTypeTableMetaData, Item.TableID, false, false, nullptr);
        file.OpenFile(Item.MetaDataFilePageNo);
        file.ReadFile(-1, dbstNone, 0);
        TQRDMemoryStream& stream = *file.DataStream();
        if (Replacement != nullptr) {
            // The size is set before Buffer is asked for, because growing the stream may move its
            // memory.
            stream.SetSize(static_cast<int64_t>(Replacement->size()));
            std::memcpy(stream.Buffer(), Replacement->data(), Replacement->size());
            file.WriteFile(-1, dbstNone, 0);
        }
        // Taken after a replacement, so a call that passes one returns the new content.
        data.assign(stream.Buffer(), stream.Buffer() + stream.StreamSize());
    }
    manager->CloseDatabase();
    return data;
}

TEST_F(DiskTable, ADamagedMetaDataFileRefusesTheOpenAndStaysAsItWas) {
    auto* s = db.Connect();
    CreateT(s);
    TQRDTableListItem item;
    {
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Open();
        item = cursor.OpenTable()->TableItem();
    }
    // MetaDataFile works on the closed database, and the item copied above is what it still needs
    // to find the metadata file.
    db.DisconnectAll();
    const Bytes good = MetaDataFile(Path(), item);
    ASSERT_GE(good.size(), 8u);
    // The field count, then the length of the first field's name. A damaged count
    // always refuses the open; a damaged name length may also read cleanly.
    for (const size_t offset : {size_t{0}, size_t{4}}) {
        for (const uint32_t nasty : corrupt_test::NastyLengths) {
            Bytes bad = good;
            // Writes the value with its low byte first: 0x01020304 would be stored as 04 03 02 01.
            for (int b = 0; b < 4; ++b) bad[offset + static_cast<size_t>(b)] = static_cast<uint8_t>(nasty >> (8 * b));
            // A value equal to the stored one damages nothing. The open would then succeed and the
            // check for offset 0 would fail for no reason.
            if (bad == good) continue;
            MetaDataFile(Path(), item, &bad);
            // Measured with the database disconnected, as it is again at the second measurement,
            // so a difference is memory that the attempted open did not give back.
            const int64_t memoryBefore = MemoryManager().TotalMemAllocated();
            {
                auto* session = db.Connect();
                DiskCursor cursor(db.Database, session, u"T");
                corrupt_test::ExpectCleanOutcome([&] { cursor.Open(); }, static_cast<int>(nasty));
                if (offset == 0) {
                    EXPECT_FALSE(cursor.Opened()) << nasty;
                }
                // For a damaged name length the open may have succeeded, so the cursor is closed
                // in either case before the sessions go.
                cursor.Close();
            }
            db.DisconnectAll();
            EXPECT_EQ(MemoryManager().TotalMemAllocated(), memoryBefore) << offset << " " << nasty;
            // Reading the file again shows that the attempted open wrote nothing back, neither a
            // repair nor a part of the definitions it had read.
            EXPECT_EQ(MetaDataFile(Path(), item), bad) << offset << " " << nasty;
        }
    }
}

TEST_F(DiskTable, DefinitionChangesOfAnExclusiveCursorReachTheMetaDataFile) {
    core_test::TTestIndexStore indexes;
    auto* s = db.Connect();
    CreateT(s);
    {
        // A shared cursor is not enough for a change of definitions. Both refusals have the same
        // text and differ in the code.
        DiskCursor shared(db.Database, s, u"T");
        shared.Open();
        TQRDIndexDef index;
        EXPECT_EQ(ErrorOf([&] { shared.OpenTable()->RenameField(&shared, u"Note", u"Remark"); }),
                  Error(10804, "Error - table 'T' is not opened in exclusive mode"));
        EXPECT_EQ(ErrorOf([&] { shared.OpenTable()->AddIndex(&index, &shared); }),
                  Error(10609, "Error - table 'T' is not opened in exclusive mode"));
    }
    // Remembered before the changes. The value must differ afterwards, since the state kept for
    // the table is how a change of its metadata is signalled.
    const uint8_t metaDataState = db.Database->GetTableState(u"T").TableMetaDataState;
    {
        // The scope closes this exclusive cursor before the next one is opened on the same table.
        DiskCursor cursor(db.Database, s, u"T", true);
        cursor.Open();
        TQRDDiskTableData* table = cursor.OpenTable();
        table->RenameField(&cursor, u"Note", u"Remark");
        TQRDIndexDef index;
        index.SetName(u"IX");
        index.SetColumnCount(1);
        index.Columns(0).SetFieldName(u"ID");
        table->AddIndex(&index, &cursor);
    }
    EXPECT_NE(db.Database->GetTableState(u"T").TableMetaDataState, metaDataState);
    int32_t ix = -1;
    {
        DiskCursor cursor(db.Database, s, u"T", true);
        cursor.Open();
        TQRDDiskTableData* table = cursor.OpenTable();
        EXPECT_EQ(table->FieldManager()->FieldDefs()->FieldDef(1)->Name(), u"Remark");
        ASSERT_EQ(table->IndexManager()->IndexDefs()->Count(), 1);
        // DeleteIndex takes the index's object ID and not its position in the list, so the ID is
        // read from the definition.
        ix = table->IndexManager()->IndexDefs()->Items(0)->ObjectID();
        table->DeleteIndex(ix, &cursor);
    }
    DiskCursor cursor(db.Database, s, u"T");
    cursor.Open();
    EXPECT_EQ(cursor.OpenTable()->IndexManager()->IndexDefs()->Count(), 0);
}

// The definitions of an open table in their stream forms: fields, indexes, constraints.
std::vector<Bytes> DefinitionBytes(TQRDTableData* Table) {
    std::vector<Bytes> result;
    // Uses a fresh stream for each list of definitions, so a difference in one of the three does
    // not shift the bytes of the next.
    const auto bytesOf = [&](TQRDMetaObjectDefs& Defs) {
        TQRDMemoryStream stream;
        Defs.SaveToStream(stream);
        result.emplace_back(stream.Buffer(), stream.Buffer() + stream.StreamSize());
    };
    bytesOf(*Table->FieldManager()->FieldDefs());
    bytesOf(*Table->IndexManager()->IndexDefs());
    bytesOf(*Table->ConstraintManager()->ConstraintDefs());
    return result;
}

TEST_F(DiskTable, TheDefinitionsReadBackEqualAfterTheDatabaseIsReopened) {
    core_test::TTestIndexStore indexes;
    auto* s = db.Connect();
    {
        core_test::TTableDefs defs;
        defs.Field(u"ID", aftAutoInc);
        defs.Field(u"NAME", aftString, 20);
        // A block size given here must come back as 1024 after the reopen, which is checked
        // separately below, apart from the byte comparison.
        defs.Field(u"NOTE", aftMemo)->BLOBBlockSize = 1024;
        defs.Field(u"N", aftInteger);
        defs.Index(u"PK", {u"ID"}, true, true);
        // Gives the second index a setting other than the default, so the comparison would notice
        // if the sort direction were lost.
        defs.Index(u"IX", {u"N"})->Columns(0).Descending = true;
        defs.NotNull(u"NN", u"NAME");
        // The check is added last, and the end of the test relies on that to find it in the list
        // of constraints.
        TQRDConstraintDefCheck* check = defs.Check(u"C", u"N");
        check->MinValue().SetAsInteger(0);
        check->MaxValue().SetAsInteger(100);
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    }
    std::vector<Bytes> before;
    {
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Open();
        TQRDDiskTableData* table = cursor.OpenTable();
        before = DefinitionBytes(table);
        const TQRDIndexDefs& indexDefs = *table->IndexManager()->IndexDefs();
        ASSERT_EQ(indexDefs.Count(), 2);
        // The two indexes must have been given different root pages at creation. Sharing one would
        // let their keys mix.
        EXPECT_NE(indexDefs.GetIndexDef(0)->RootPageNo, indexDefs.GetIndexDef(1)->RootPageNo);
        EXPECT_GT(indexDefs.GetIndexDef(0)->RootPageNo, 0);
    }
    db.DisconnectAll();
    // The sessions were all disconnected, so s is set to a new one before it is used again.
    s = db.Connect();
    DiskCursor cursor(db.Database, s, u"T");
    cursor.Open();
    TQRDDiskTableData* table = cursor.OpenTable();
    // Compares the stream forms of all three lists byte by byte, so a property that is stored but
    // read back differently shows up even without a check of its own.
    EXPECT_EQ(DefinitionBytes(table), before);
    const TQRDFieldDefs& fields = *table->FieldManager()->FieldDefs();
    ASSERT_EQ(fields.Count(), 4);
    EXPECT_EQ(fields.FieldDef(2)->Name(), u"NOTE");
    EXPECT_EQ(fields.FieldDef(2)->BLOBBlockSize, 1024);
    EXPECT_TRUE(table->BLOBFieldsPresent());
    const TQRDConstraintDefs& constraints = *table->ConstraintManager()->ConstraintDefs();
    // The cast yields null if the last constraint is of another kind, and the assertion below
    // stops the test before the pointer is used.
    const auto* check = dynamic_cast<const TQRDConstraintDefCheck*>(constraints.ConstraintDef(constraints.Count() - 1));
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(check->MaxValue().AsInteger(), 100);
}

TEST_F(DiskTable, StreamFormsAreNotSupported) {
    auto* s = db.Connect();
    CreateT(s);
    DiskCursor cursor(db.Database, s, u"T");
    TQRDMemoryStream stream;
    // The cursor has not been opened; the refusal does not depend on that. Loading and saving fail
    // with codes of their own.
    EXPECT_EQ(ErrorOf([&] { cursor.Table()->LoadTableFromStream(&cursor, stream); }),
              Error(11668, "Error - operation is not supported"));
    EXPECT_EQ(ErrorOf([&] { cursor.Table()->SaveTableToStream(stream, qcaNone, 0, 0, true); }),
              Error(11669, "Error - operation is not supported"));
}

TEST_F(DiskTable, TheDatabaseObjectMakesDiskTablesNamedLikeTheCursor) {
    auto* s = db.Connect();
    DiskCursor cursor(db.Database, s, u"Fresh");
    // No table called Fresh exists in the file. The call only makes the object in memory and
    // registers it under the cursor's name, where a lookup finds it in any case.
    TQRDTableData* table = db.Database->CreateTableData(&cursor);
    EXPECT_EQ(table->ClassName(), "TQRDDiskTableData");
    EXPECT_EQ(table->TableName(), u"Fresh");
    EXPECT_EQ(db.Database->FindTableDataByName(u"fresh"), table);
    EXPECT_EQ(table->PageManager(), db.Manager());
}

}  // namespace
}  // namespace qrd

// ---- Deleting a table under faults -------------------------------------------------

namespace qrd {
namespace {

// Three codes for the injected faults, so a test can tell that the error it catches is the one it
// raised and not another failure on the way.
constexpr int32_t ListFault = 99101;
constexpr int32_t EmptyFault = 99102;
constexpr int32_t LockFileFault = 99103;

// Adds 1,000 records of one varchar field to table T and writes them to the file.
void FillNotes(DiskTableDatabase& Db, TQRDBaseSession* Session) {
    {
        auto fields = MakeFields({{u"Note", bftVarchar, 100}});
        DiskCursor cursor(Db.Database, Session, u"T");
        cursor.Create(fields.get());
    }
    DiskCursor cursor(Db.Database, Session, u"T");
    cursor.Open();
    TQRDDiskTableData* table = cursor.OpenTable();
    for (int32_t i = 0; i < 1000; ++i) {
        TestRecord record(table);
        // The texts vary in length, with i % 70 letters n in the middle: record 75 reads "record
        // nnnnn75". A record restored in the wrong place or cut short is therefore noticeable.
        record.SetText(0, "record " + std::string(static_cast<size_t>(i % 70), 'n') + std::to_string(i));
        TQRDRecordID id;
        cursor.Records()->AddRecord(record.Data(), id, cursor.SessionID());
    }
    table->SaveMostUpdatedData(cursor.SessionID());
    table->IncTableState(ltoInsert);
    table->ApplyChanges(table->TableState().TableState, dbstNone, 0);
    table->SaveTableState();
}

bool IsLockFileDelete(const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation) {
    return File.PageTypeID() == QRDPageTypeTableLock && Operation == TQRDInternalFileOperation::Delete;
}

bool IsListWrite(const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation) {
    return File.PageTypeID() == QRDPageTypeTableList && Operation == TQRDInternalFileOperation::Write;
}

// The first write of the free-space transaction that ApplyChanges runs when the
// table's pages are released, counted from the deletion of the lock file (the last
// step before ApplyChanges): found by deleting the table of a database made the same
// way and logging its writes.
int32_t FirstFreeSpaceWrite() {
    // A separate database, filled in the same way as the one under test. The returned number holds
    // there only as long as both are made by the same steps.
    DiskTableDatabase dry;
    auto* session = dry.Connect();
    FillNotes(dry, session);
    std::vector<std::pair<int64_t, int64_t>> log;
    size_t mark = 0;
    bool marked = false;
    // The log and the hook below are static and refer to local variables, so both have to be
    // removed before this function returns.
    TQRDDatabaseFile::SetWriteLog([&](int64_t Offset, int64_t Count) { log.emplace_back(Offset, Count); });
    TQRDInternalDBFile::SetOperationHook([&](const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation) {
        if (IsLockFileDelete(File, Operation) && !marked) {
            marked = true;
            // The log's length at the deletion of the lock file is the index of the first write
            // after it. The flag keeps a later deletion from moving the mark.
            mark = log.size();
        }
    });
    DiskCursor cursor(dry.Database, session, u"T");
    cursor.Table()->DeleteTable(session, false, false);
    TQRDDatabaseFile::SetWriteLog(nullptr);
    TQRDInternalDBFile::SetOperationHook(nullptr);
    EXPECT_TRUE(marked);
    TQRDDiskPageManager* manager = dry.Manager();
    // Offsets are turned into page numbers from here: with pages of 4096 bytes, a write at first +
    // 12288 is page 3.
    const int64_t first = manager->GetPageOffset(0);
    const int64_t pageSize = manager->DBHeader().PageSize;
    // Looks for the first write that is not an ordinary page. The result counts from 1, as
    // FailWrite does: with mark 5 and a match at index 7 it is 3.
    for (size_t i = mark; i < log.size(); ++i) {
        const int64_t offset = log[i].first;
        const bool pageWrite = offset >= first && (offset - first) % pageSize == 0;
        // The map pages of the free space and the free-space header are system areas.
        if (!pageWrite || manager->IsSystemPage(static_cast<int32_t>((offset - first) / pageSize)))
            return static_cast<int32_t>(i - mark + 1);
    }
    ADD_FAILURE() << "no write of the free-space transaction";
    // Callers check that the number is above zero, since FailWrite is disarmed by 0.
    return 0;
}

class DeleteTableUnderFaults : public ::testing::Test {
protected:
    void SetUp() override {
        session = db.Connect();
        FillNotes(db, session);
        // Counted with the records in place: this is the number of pages that a table put back has
        // to have again.
        pagesBefore = db.PagesInUse();
    }
    // The fault, the log and the hook are static, and a failed assertion can end a test before its
    // own reset. They are cleared here so that the next test starts without them.
    void TearDown() override {
        TQRDDatabaseFile::FailWrite(0, 0);
        TQRDDatabaseFile::SetWriteLog(nullptr);
        TQRDInternalDBFile::SetOperationHook(nullptr);
    }
    RaisedError Delete() {
        // A new, unopened cursor for each deletion, so that the table does not count as in use.
        DiskCursor cursor(db.Database, session, u"T");
        return ErrorOf([&] { cursor.Table()->DeleteTable(session, false, false); });
    }
    // The table is listed, holds every record and every page it had.
    void ExpectTableWhole() {
        // Must be called with the hooks removed, because opening and reading the table goes
        // through the same internal files.
        EXPECT_TRUE(db.Database->TableExists(session, u"T"));
        EXPECT_EQ(db.PagesInUse(), pagesBefore);
        DiskCursor cursor(db.Database, session, u"T");
        cursor.Open();
        const std::vector<TestRecord> records = tables_test::ReadAll(cursor.OpenTable(), cursor.SessionID());
        // The assertion leaves this helper if the count is wrong, so the access to record 999
        // below stays within the vector.
        ASSERT_EQ(records.size(), 1000u);
        // The last record has 999 % 70 = 19 letters n before its number.
        EXPECT_EQ(records[999].Text(0), "record " + std::string(999 % 70, 'n') + "999");
    }
    int32_t TableID() {
        DiskCursor cursor(db.Database, session, u"T");
        cursor.Open();
        // The cursor closes on return. A deletion that follows is not refused because of it.
        return cursor.OpenTable()->TableID();
    }

    DiskTableDatabase db;
    core_test::TTransactionSessionDouble* session = nullptr;
    int32_t pagesBefore = 0;
};

TEST_F(DeleteTableUnderFaults, AFailedListSaveLeavesTheTableListedAndWhole) {
    TQRDInternalDBFile::SetOperationHook([](const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation) {
        // The deletion's first write of the list is the one that removes the table's entry, so the
        // failure comes before the entry is gone from the file.
        if (IsListWrite(File, Operation)) RaiseQRDErrorText(ListFault, u"list save fails");
    });
    EXPECT_EQ(Delete().Code, ListFault);
    // Removed before the check, so that the fault cannot affect what the check itself does.
    TQRDInternalDBFile::SetOperationHook(nullptr);
    ExpectTableWhole();
}

TEST_F(DeleteTableUnderFaults, AFailureWhileEmptyingTheRecordsPutsTheTableBack) {
    DiskCursor cursor(db.Database, session, u"T");
    // The fault goes into this table's cache, so the deletion has to run on the same table object
    // and cannot use the Delete helper.
    TQRDDiskTableData* table = cursor.Table();
    table->Cache()->SetPageOperationHook([](TQRDCachePageOperation Operation, int32_t) {
        // By then the entry has already left the list, so the table is only whole again if the
        // deletion puts the entry and the record pages back.
        if (Operation == TQRDCachePageOperation::RemovePages) RaiseQRDErrorText(EmptyFault, u"page removal fails");
    });
    EXPECT_EQ(ErrorOf([&] { table->DeleteTable(session, false, false); }).Code, EmptyFault);
    table->Cache()->SetPageOperationHook(nullptr);
    ExpectTableWhole();
}

TEST_F(DeleteTableUnderFaults, AFailedLockFileDeletionPutsTheTableBack) {
    // Read before the hook is set, because finding the ID opens and closes the table.
    const int32_t id = TableID();
    TQRDInternalDBFile::SetOperationHook([id](const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation) {
        // The object ID limits the fault to the lock file of this table.
        if (IsLockFileDelete(File, Operation) && File.ObjectID() == id)
            RaiseQRDErrorText(LockFileFault, u"lock file deletion fails");
    });
    EXPECT_EQ(Delete().Code, LockFileFault);
    TQRDInternalDBFile::SetOperationHook(nullptr);
    ExpectTableWhole();
}

TEST_F(DeleteTableUnderFaults, AFailedPageReleaseOfTheWriteKeepsEveryPageAndPutsTheTableBack) {
    // A dry run on another database; it has removed its own hook and log by the time the test's
    // hook is set.
    const int32_t n = FirstFreeSpaceWrite();
    ASSERT_GT(n, 0);
    TQRDInternalDBFile::SetOperationHook([n](const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation) {
        // Armed at the moment of the lock file's deletion, because n was counted from there. Armed
        // earlier, the count would hit a write before ApplyChanges.
        if (IsLockFileDelete(File, Operation)) TQRDDatabaseFile::FailWrite(n, EIO);
    });
    const RaisedError error = Delete();
    TQRDInternalDBFile::SetOperationHook(nullptr);
    EXPECT_GT(error.Code, 0);
    // The error that arrives is the write failure itself, not a follow-up from putting the table
    // back.
    EXPECT_NE(error.Message.find("Cannot Write to file"), std::string::npos) << error;
    ExpectTableWhole();
}

TEST_F(DeleteTableUnderFaults, AFailedPutBackLeavesTheTableUnlistedWithItsPagesAllocated) {
    const int32_t n = FirstFreeSpaceWrite();
    ASSERT_GT(n, 0);
    // Tells the two saves of the list apart. The exact count at the end also shows that the
    // put-back was tried once and not repeated.
    int listWrites = 0;
    TQRDInternalDBFile::SetOperationHook([&](const TQRDInternalDBFile& File, TQRDInternalFileOperation Operation) {
        // The write fault makes the deletion fail, and the failing second save of the list then
        // makes its recovery fail too.
        if (IsLockFileDelete(File, Operation)) TQRDDatabaseFile::FailWrite(n, EIO);
        // The first save takes the table out of the list; the second would put it back.
        if (IsListWrite(File, Operation) && ++listWrites == 2) RaiseQRDErrorText(ListFault, u"put-back fails");
    });
    const RaisedError error = Delete();
    TQRDInternalDBFile::SetOperationHook(nullptr);
    // The caller gets the first failure, the write error, and not the ListFault raised during the
    // put-back.
    EXPECT_NE(error.Message.find("Cannot Write to file"), std::string::npos) << error;
    EXPECT_EQ(listWrites, 2);
    // With the put-back failed, the list in memory is dropped. The next use reads it from the
    // file, where the first save has already removed T.
    EXPECT_TRUE(db.Database->TableListFile()->NotLoaded());
    EXPECT_FALSE(db.Database->TableExists(session, u"T"));
    // Only the state page of the list may have gone: the table's metadata, row and
    // item pages are still allocated.
    EXPECT_GE(db.PagesInUse(), pagesBefore - 1);
}

}  // namespace
}  // namespace qrd

// ---- Index keys ----------------------------------------------------------------------

namespace qrd {
namespace {

TEST(DiskTableIndexKeys, AnIndexKeyLongerThanAThirdOfAPageMakesNoTable) {
    tables_test::DiskTableDatabase db;
    auto* s = db.Connect();
    // The key is two bytes longer than the field: 1354 gives 1356, one more than the limit of
    // 1355. That limit lies just below a third of the page, 4096 / 3 = 1365.
    auto fields = tables_test::MakeFields({{u"C", bftChar, 1354}});
    TQRDIndexDefs indexes;
    TQRDIndexDef* index = indexes.AddCreated();
    index->SetName(u"IX");
    index->SetColumnCount(1);
    index->Columns(0).SetFieldName(u"C");
    tables_test::DiskCursor cursor(db.Database, s, u"T");
    EXPECT_EQ(tables_test::ErrorOf([&] { cursor.Create(fields.get(), &indexes); }),
              tables_test::Error(20081, "Error - invalid index key size = 1356 for index 'IX'. Maximum = 1355, "
                                        "PageSize = 4096"));
    // The refusal must come without leaving a table that has no usable index.
    EXPECT_FALSE(db.Database->TableExists(s, u"T"));
}

}  // namespace
}  // namespace qrd

// ---- Inserts whose index fails ---------------------------------------------------------

namespace qrd {
namespace {

// A B-tree index whose inserts fail, before touching a page, while its name is armed;
// the B-tree creator is put back when the test ends.
class TFailingIndex : public TQRDBTreeIndex {
public:
    using TQRDBTreeIndex::TQRDBTreeIndex;
    // Shared by the indexes of this class, because the tables create them through TQRDCreators and
    // the test has no pointer to them. An empty name disarms the fault.
    static std::u16string& Armed() {
        static std::u16string name;
        return name;
    }
    void InsertRecord(TQRDCursor* Cursor) override {
        // Raising before the call of the base class means that the failing index itself has
        // nothing to undo; what has to be taken back is the row and the keys of other indexes.
        if (IndexDef() != nullptr && IndexDef()->Name() == Armed()) RaiseQRDErrorText(99001, u"armed index fault", {});
        TQRDBTreeIndex::InsertRecord(Cursor);
    }
};

struct FailingIndexes {
    FailingIndexes() {
        // Has to be in force before a table builds its indexes, so the object is made ahead of the
        // cursors in the test.
        TQRDCreators::SetIndex([](TQRDBaseIndexManager* Manager) -> TQRDIndex* { return new TFailingIndex(Manager); });
    }
    ~FailingIndexes() {
        // Disarmed first, since indexes of this class may still exist after the creator has been
        // put back.
        TFailingIndex::Armed().clear();
        TQRDCreators::SetIndex([](TQRDBaseIndexManager* Manager) -> TQRDIndex* { return new TQRDBTreeIndex(Manager); });
    }
};

// Inserts ID = Value, N = 10 * Value through the table's insert path.
void InsertThrough(DiskCursor& Cursor, int32_t Value) {
    TestRecord record(Cursor.OpenTable());
    record.SetInt(0, Value);
    record.SetInt(1, 10 * Value);
    const TQRDFieldDefs& fields = *Cursor.OpenTable()->FieldManager()->FieldDefs();
    // InsertRecord takes the values from the cursor's current record buffer, so the whole record
    // is copied there first. Its size comes from the field definitions.
    std::memcpy(Cursor.CurrentRecordBuffer(), record.Data(), static_cast<size_t>(fields.GetMemoryRecordBufferSize()));
    // A refusal reported by the return value becomes an exception of another kind, so it is not
    // mistaken for the index fault that the test expects.
    if (!Cursor.OpenTable()->InsertRecord(&Cursor)) throw std::runtime_error("an insert was refused");
}

// The IDs in the order of the index Name, read through the table.
std::vector<int32_t> IdsInOrderOf(DiskCursor& Cursor, const std::u16string& Name) {
    Cursor.SetIndexName(Name);
    // Puts the cursor before the first record, so that the first grmNext returns the first key of
    // the index and not the one after the current position.
    Cursor.FirstPosition = true;
    Cursor.LastPosition = false;
    std::vector<int32_t> ids;
    const int32_t offset = Cursor.OpenTable()->FieldManager()->FieldDefs()->FieldDef(0)->MemoryOffset;
    while (Cursor.OpenTable()->GetRecordBuffer(&Cursor, grmNext) == grrOK) {
        int32_t id = 0;
        // Copied byte by byte because the field's offset within the record need not suit the
        // alignment of an integer.
        std::memcpy(&id, Cursor.CurrentRecordBuffer() + offset, sizeof id);
        ids.push_back(id);
    }
    // The cursor goes back to reading without an index, so the choice made here does not carry
    // over to the caller's next use.
    Cursor.SetIndexName(u"");
    return ids;
}

// An insert whose second index fails leaves neither its row nor the first index's key
// behind, outside a transaction and inside one, where the writer's changes wait for the
// commit: the commit then writes only what every index holds.
TEST(DiskTableInserts, AnInsertWhoseIndexFailsTakesItsRowAndKeysBack) {
    tables_test::DiskTableDatabase db;
    FailingIndexes failing;
    auto* s = db.Connect();
    {
        core_test::TTableDefs defs;
        defs.Field(u"ID", aftInteger);
        defs.Field(u"N", aftInteger);
        // PK is defined before IX, so when IX fails the key for PK has already been entered and
        // has to be removed again.
        defs.Index(u"PK", {u"ID"}, true, true);
        defs.Index(u"IX", {u"N"});
        DiskCursor cursor(db.Database, s, u"T");
        cursor.Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    }
    DiskCursor cursor(db.Database, s, u"T");
    cursor.Open();
    // These two rows go in while nothing is armed and are what both passes must find unchanged.
    InsertThrough(cursor, 1);
    InsertThrough(cursor, 2);
    for (const bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "inside a transaction" : "outside a transaction");
        if (inTransaction) s->StartTransaction();
        TFailingIndex::Armed() = u"IX";
        const RaisedError failed = ErrorOf([&] { InsertThrough(cursor, 3); });
        // Disarmed before the checks and the commit, so the fault strikes the one insert only.
        TFailingIndex::Armed().clear();
        EXPECT_EQ(failed.Code, 99001);
        // The transaction contains nothing but the failed insert, so its commit must not bring row
        // 3 or one of its keys into the file.
        if (inTransaction) s->Commit(true);
        EXPECT_EQ(Ids(cursor), (std::vector<int32_t>{1, 2}));
        EXPECT_EQ(cursor.Records()->GetRecordCount(), 2);
        // N is ten times the ID, so both indexes have the same order, and a key of row 3 left in
        // either one would show as a third entry or an error.
        EXPECT_EQ(IdsInOrderOf(cursor, u"PK"), (std::vector<int32_t>{1, 2}));
        EXPECT_EQ(IdsInOrderOf(cursor, u"IX"), (std::vector<int32_t>{1, 2}));
    }
    // A further insert shows that the table and its indexes still work after two failures.
    InsertThrough(cursor, 4);
    cursor.Close();
    db.DisconnectAll();
    // After the reopen the rows and keys come from the file, which shows that the stored state
    // agrees with what the open table reported.
    s = db.Connect();
    DiskCursor reopened(db.Database, s, u"T");
    reopened.Open();
    EXPECT_EQ(Ids(reopened), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(IdsInOrderOf(reopened, u"PK"), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(IdsInOrderOf(reopened, u"IX"), (std::vector<int32_t>{1, 2, 4}));
}

}  // namespace
}  // namespace qrd
