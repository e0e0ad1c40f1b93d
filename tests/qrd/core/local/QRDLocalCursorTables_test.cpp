// The local cursor's table operations on real memory, temporary and disk
// databases: which table data each takes and what it leaves behind, the errors
// of a missing table, a transaction and a shared cursor, indexes, and the
// memory-table stream, whose load never loses the table it replaces.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/storage/tables/QRDMemEngineDatabase.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/TableDataFixture.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using Rows = std::vector<std::pair<int32_t, int32_t>>;

// A current record buffer for a cursor's scope.
class TCurrentBuffer {
public:
    // The cursor must already be open, as it is at each use here, because the buffer is allocated
    // for the cursor's present record layout. Insert and Read both work through
    // CurrentRecordBuffer, so neither can run without such a buffer.
    explicit TCurrentBuffer(TQRDLocalCursor& Cursor) : FCursor(Cursor), FBuffer(Cursor.AllocateRecordBuffer()) {
        Cursor.SetCurrentRecordBuffer(FBuffer);
    }
    ~TCurrentBuffer() {
        // The cursor lets go of the buffer before it is freed, so it is not left pointing at
        // released memory.
        FCursor.SetCurrentRecordBuffer(nullptr);
        FCursor.FreeRecordBuffer(FBuffer);
    }
    // A copy would free the same buffer a second time in its destructor.
    TCurrentBuffer(const TCurrentBuffer&) = delete;
    TCurrentBuffer& operator=(const TCurrentBuffer&) = delete;

private:
    // Borrowed, so the cursor must outlive this object. Declaring the buffer after the cursor in a
    // scope ensures that, since locals are destroyed in reverse order.
    TQRDLocalCursor& FCursor;
    uint8_t* FBuffer;
};

// Owns the engine's lifetime for one test and the sessions opened in it. Cursors are locals of the
// tests and hold a plain pointer to their session, so they are gone before TearDown destroys the
// sessions.
class LocalCursorTables : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry comes before the engine, and TearDown undoes the two in the opposite order.
        TQRDDatabaseDataRegistry::Create();
        StartUpLocalEngine();
    }
    void TearDown() override {
        // Sessions are destroyed while the engine and the registry still exist, and before the
        // Folder member that holds their disk files is destroyed.
        Sessions.clear();
        ShutDownLocalEngine();
        TQRDDatabaseDataRegistry::Free();
    }

    // Each call opens a further session. The returned reference stays valid when later calls grow
    // Sessions, because the vector moves the owning pointers and not the sessions themselves.
    TQRDLocalSession& MemorySession(const std::string& Name) {
        auto session = std::make_unique<TQRDLocalSession>();
        session->SetInMemory(true);
        session->SetDatabaseName(Name);
        session->SetDatabaseFileName(Name);
        session->SetConnected(true);
        Sessions.push_back(std::move(session));
        return *Sessions.back();
    }
    TQRDLocalSession& TempSession() {
        auto session = std::make_unique<TQRDLocalSession>();
        session->SetTemporary(true);
        session->SetConnected(true);
        Sessions.push_back(std::move(session));
        return *Sessions.back();
    }
    // A session on the disk database of File, made by the first call.
    TQRDLocalSession& DiskSession(const std::string& File) {
        auto session = std::make_unique<TQRDLocalSession>();
        session->SetDatabaseName(File);
        session->SetDatabaseFileName(File);
        // Shared access lets a second session connect to the same file, which the test with two
        // sessions on inuse.qrd depends on.
        session->SetExclusive(false);
        session->Options() = TQRDOptions{100, 4096, 8, 5};
        session->LockParams() = TQRDLockParams{20, 1};
        // The existence check runs on a session that is set up but not yet connected. A second
        // call with the same File finds the database and skips creation, so tables made through
        // the first session are kept.
        if (!session->GetDatabaseExists()) {
            // A separate session creates the file and is destroyed at the end of this block,
            // before the lasting session connects. It takes the same options, so the database is
            // created with the values the lasting session holds.
            auto maker = std::make_unique<TQRDLocalSession>();
            maker->SetDatabaseName(File);
            maker->SetDatabaseFileName(File);
            maker->Options() = session->Options();
            maker->CreateDatabase();
        }
        session->SetConnected(true);
        Sessions.push_back(std::move(session));
        return *Sessions.back();
    }

    // The database kind is copied from the session, so cursor and session agree on whether the
    // table is in memory, temporary or on disk. The cursor comes back closed. Exclusive is the
    // default; pass false for a cursor that shares its table.
    static std::unique_ptr<TQRDLocalCursor> NewCursor(TQRDLocalSession& Session, const std::u16string& Name,
                                                      bool Exclusive = true) {
        auto cursor = std::make_unique<TQRDLocalCursor>();
        cursor->SetSession(&Session);
        cursor->SetTableName(Name);
        cursor->SetInMemory(Session.InMemory());
        cursor->SetTemporary(Session.Temporary());
        cursor->SetExclusive(Exclusive);
        return cursor;
    }
    // Table Name with fields A and B (integers) and N (string 10) and the index IAB
    // on (A, B), holding the given rows.
    static void CreateT(TQRDLocalSession& Session, const std::u16string& Name, const Rows& Records = {}) {
        core_test::TTableDefs defs;
        defs.Field(u"A", aftInteger);
        defs.Field(u"B", aftInteger);
        defs.Field(u"N", aftString, 10);
        defs.Index(u"IAB", {u"A", u"B"});
        auto cursor = NewCursor(Session, Name);
        cursor->CreateTable(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        if (Records.empty()) return;
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        TCurrentBuffer buffer(*cursor);
        for (const auto& [a, b] : Records) Insert(*cursor, a, b);
        cursor->CloseTable();
    }
    // Needs an open cursor with a current buffer, whose first two fields are integers. Field N is
    // given no value.
    static void Insert(TQRDLocalCursor& Cursor, int32_t A, int32_t B) {
        uint8_t* buffer = Cursor.CurrentRecordBuffer();
        // The same buffer serves row after row, so what the previous row left in it is cleared
        // before the record is initialised.
        std::memset(buffer, 0, static_cast<size_t>(Cursor.RecordBufferSize()));
        Cursor.InternalInitRecord(buffer, true);
        // Fields are addressed by position, so 0 and 1 are A and B in the order in which the table
        // definition adds them.
        Cursor.SetFieldData(0, &A, buffer);
        Cursor.SetFieldData(1, &B, buffer);
        Cursor.InternalPost(true);
        // A failed post is checked through the cursor's error code. A failing ASSERT_EQ returns
        // from this helper alone, so the calling loop still goes on to its next row.
        ASSERT_EQ(Cursor.ErrorCode(), 0) << platform::WideToUtf8(Cursor.ErrorMessage());
    }
    // The (A, B) of every record of an open cursor, in physical order.
    static Rows Read(TQRDLocalCursor& Cursor) {
        TCurrentBuffer buffer(Cursor);
        Rows rows;
        // This places the cursor ahead of the first record, so the first grmNext yields that
        // record and not the second. An empty table ends the loop at once and gives an empty list.
        Cursor.InternalFirst();
        while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
            // Starting from zero gives the pair a defined value even if a field delivers no data,
            // since the results of GetFieldData are not looked at.
            int32_t a = 0, b = 0;
            Cursor.GetFieldData(0, &a, Cursor.CurrentRecordBuffer());
            Cursor.GetFieldData(1, &b, Cursor.CurrentRecordBuffer());
            rows.emplace_back(a, b);
        }
        return rows;
    }
    // What a table is: its field names and types, its index names, its records.
    static std::string Describe(TQRDLocalSession& Session, const std::u16string& Name) {
        auto cursor = NewCursor(Session, Name, false);
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        std::string text;
        for (int32_t i = 0; i < cursor->FieldDefs()->Count(); ++i) {
            const TQRDFieldDef* def = cursor->FieldDefs()->FieldDef(i);
            text += platform::WideToUtf8(def->Name()) + ":" + std::to_string(def->AdvancedFieldType) + ":" +
                    std::to_string(def->FieldSize) + " ";
        }
        for (int32_t i = 0; i < cursor->GetIndexDefs()->Count(); ++i)
            text += platform::WideToUtf8(cursor->GetIndexDefs()->GetIndexDef(i)->Name()) + " ";
        // Read takes fields 0 and 1 of each record, so a table with a single field can be
        // described only while it is empty, as the replaced table X is.
        for (const auto& [a, b] : Read(*cursor)) text += std::to_string(a) + "," + std::to_string(b) + " ";
        cursor->CloseTable();
        return text;
    }
    // Tells whether the database data holds table data under this name, which is not the same as
    // the table existing. A closed disk table exists but is expected to be unlisted, while a
    // memory table stays listed.
    static bool Listed(TQRDLocalSession& Session, const std::u16string& Name) {
        return Session.GetDatabaseData()->FindTableDataByName(Name) != nullptr;
    }

    // Held by pointer so that the references handed out by the session helpers survive growth of
    // the vector.
    std::vector<std::unique_ptr<TQRDLocalSession>> Sessions;
    platform_test::TempFolder Folder;
};

// ---- Creating, deleting, emptying and renaming ----

TEST_F(LocalCursorTables, CreatingAMemoryTableOfAnExistingNameReplacesIt) {
    TQRDLocalSession& session = MemorySession("create");
    CreateT(session, u"T", {{1, 2}, {3, 4}});
    core_test::TTableDefs defs;
    defs.Field(u"X", aftString, 5);
    auto cursor = NewCursor(session, u"T");
    cursor->CreateTable(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    // The cursor keeps the new table data but stays closed.
    EXPECT_NE(cursor->TableData(), nullptr);
    EXPECT_FALSE(cursor->IsOpen());
    // The cursor still holds the new table data, so it is destroyed before Describe opens the
    // table through another one.
    cursor.reset();
    // The exact text shows that the old fields, the index IAB and both rows are gone.
    EXPECT_EQ(Describe(session, u"T"), "X:" + std::to_string(aftString) + ":5 ");
}

TEST_F(LocalCursorTables, AFailedCreationLeavesNoTableOfItsName) {
    TQRDLocalSession& memory = MemorySession("failed");
    TQRDLocalSession& disk = DiskSession(Folder / "failed.qrd");
    for (TQRDLocalSession* session : {&memory, &disk}) {
        SCOPED_TRACE(session->InMemory() ? "memory" : "disk");
        // A definition without a single field is what makes the creation fail.
        core_test::TTableDefs none;
        auto cursor = NewCursor(*session, u"T");
        EXPECT_GT(ErrorOf([&] { cursor->CreateTable(none.Fields.get(), none.Indexes.get(), none.Constraints.get()); })
                      .Code,
                  0);
        EXPECT_EQ(cursor->TableData(), nullptr);
        EXPECT_FALSE(session->TableExists(u"T"));
        EXPECT_FALSE(Listed(*session, u"T"));
        // The name must be usable again at once, which would not hold if the failed attempt had
        // left part of a table behind.
        CreateT(*session, u"T", {{1, 1}});
        EXPECT_NE(Describe(*session, u"T").find("1,1"), std::string::npos);
    }
}

TEST_F(LocalCursorTables, CreatingGivesEveryIndexANewRoot) {
    TQRDLocalSession& session = MemorySession("roots");
    core_test::TTableDefs defs;
    defs.Field(u"A", aftInteger);
    defs.Field(u"B", aftInteger);
    // A root page number left over from elsewhere must not be taken over. Creation resets it to -1
    // in the caller's own definition, and the 50 inserts then have to work with an index that
    // starts without a root.
    defs.Index(u"IA", {u"A"})->RootPageNo = 77;
    NewCursor(session, u"T")->CreateTable(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    EXPECT_EQ(defs.Indexes->GetIndexDef(0)->RootPageNo, -1);
    auto cursor = NewCursor(session, u"T");
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    TCurrentBuffer buffer(*cursor);
    for (int32_t i = 0; i < 50; ++i) Insert(*cursor, i, 0);
    EXPECT_EQ(cursor->GetRecordCount(), 50);
}

TEST_F(LocalCursorTables, DeletingOnAMemoryDatabase) {
    TQRDLocalSession& session = MemorySession("delete");
    CreateT(session, u"T", {{1, 1}});
    TQRDObjectNameArray reads;
    reads.Add(u"T");
    session.GetDatabaseData()->CreateView(&session, u"V",
                                          new TQRDViewDef(u"V", u"SELECT * FROM T", reads, nullptr, false, u""));
    // A view name drops the view.
    NewCursor(session, u"V")->DeleteTable(false);
    EXPECT_FALSE(session.TableExists(u"V"));
    // On a memory database a name that is no table is tried as a view, so the error for a wholly
    // unknown name speaks of a view and not of a table.
    EXPECT_EQ(ErrorOf([&] { NewCursor(session, u"Z")->DeleteTable(false); }),
              Error(12624, "View 'Z' does not exist"));
    // A table another cursor has open is refused and stays, usable by that cursor.
    auto reader = NewCursor(session, u"T", false);
    reader->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    EXPECT_EQ(ErrorOf([&] { NewCursor(session, u"T")->DeleteTable(false); }).Code, 20017);
    EXPECT_EQ(Read(*reader), (Rows{{1, 1}}));
    // Closing is enough to release the table; the reader object itself still exists when the
    // second deletion succeeds.
    reader->CloseTable();
    NewCursor(session, u"T")->DeleteTable(false);
    EXPECT_FALSE(session.TableExists(u"T"));
    EXPECT_FALSE(Listed(session, u"T"));
}

TEST_F(LocalCursorTables, DeletingAnUnknownNameOnTheTemporaryDatabaseIsNoView) {
    TQRDLocalSession& session = TempSession();
    // The same call as on the memory database, but here the missing name is reported as a table,
    // with a different code.
    EXPECT_EQ(ErrorOf([&] { NewCursor(session, u"Z")->DeleteTable(false); }),
              Error(10027, "Table not found, table name = Z"));
}

TEST_F(LocalCursorTables, DiskTableOperationsAreRefusedInsideATransaction) {
    TQRDLocalSession& session = DiskSession(Folder / "tx.qrd");
    CreateT(session, u"T", {{1, 2}});
    const std::string before = Describe(session, u"T");
    session.StartTransaction();
    // The three operations share one message, so the code is what tells which of them refused.
    struct Case {
        const char* name;
        std::function<void(TQRDLocalCursor&)> operation;
        int32_t code;
    };
    const Case cases[] = {
        {"DeleteTable", [](TQRDLocalCursor& c) { c.DeleteTable(false); }, 10838},
        {"RenameTable", [](TQRDLocalCursor& c) { c.RenameTable(u"U"); }, 10839},
        {"RenameField", [](TQRDLocalCursor& c) { c.RenameField(u"N", u"M"); }, 11165},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cursor = NewCursor(session, u"T");
        EXPECT_EQ(ErrorOf([&] { c.operation(*cursor); }),
                  Error(c.code, "Cannot perform this operation inside a transaction"));
        // A successful rename changes the cursor's own table name, so the old name shows that
        // RenameTable stopped before that step.
        EXPECT_EQ(cursor->TableName(), u"T");
    }
    // The transaction ends before the table is described again, so the comparison looks at the
    // state after the rollback.
    session.Rollback();
    EXPECT_EQ(Describe(session, u"T"), before);
}

TEST_F(LocalCursorTables, RenamingAMemoryTableInsideATransaction) {
    TQRDLocalSession& session = MemorySession("rename");
    CreateT(session, u"T", {{5, 6}});
    session.StartTransaction();
    auto cursor = NewCursor(session, u"T");
    // Unlike the disk table, a memory table may be renamed while a transaction is open. The cursor
    // takes the new name and lets go of its table data.
    cursor->RenameTable(u"U");
    EXPECT_EQ(cursor->TableName(), u"U");
    EXPECT_EQ(cursor->TableData(), nullptr);
    session.Commit(false);
    EXPECT_FALSE(session.TableExists(u"T"));
    EXPECT_NE(Describe(session, u"U").find("5,6"), std::string::npos);
}

TEST_F(LocalCursorTables, DiskOperationsLeaveNoTableDataBehind) {
    TQRDLocalSession& session = DiskSession(Folder / "ops.qrd");
    CreateT(session, u"T", {{1, 2}, {3, 4}});
    EXPECT_FALSE(Listed(session, u"T"));

    // Each operation runs on a temporary cursor that is destroyed at the end of its statement, so
    // the Listed check that follows sees what is left once no cursor remains.
    NewCursor(session, u"T")->RenameField(u"N", u"M");
    EXPECT_FALSE(Listed(session, u"T"));
    EXPECT_NE(Describe(session, u"T").find("M:"), std::string::npos);

    NewCursor(session, u"T")->RenameTable(u"U");
    EXPECT_FALSE(Listed(session, u"U"));
    EXPECT_FALSE(session.TableExists(u"T"));

    NewCursor(session, u"U")->EmptyTable();
    EXPECT_FALSE(Listed(session, u"U"));
    EXPECT_EQ(Describe(session, u"U").find(","), std::string::npos);

    NewCursor(session, u"U")->DeleteTable(false);
    EXPECT_FALSE(Listed(session, u"U"));
    EXPECT_FALSE(session.TableExists(u"U"));
}

TEST_F(LocalCursorTables, RenamingAColumnThatAnIndexUsesFailsAndLeavesTheCursorClosed) {
    TQRDLocalSession& disk = DiskSession(Folder / "field.qrd");
    TQRDLocalSession& memory = MemorySession("field");
    for (TQRDLocalSession* session : {&disk, &memory}) {
        SCOPED_TRACE(session->InMemory() ? "memory" : "disk");
        CreateT(*session, u"T", {{1, 2}});
        auto cursor = NewCursor(*session, u"T");
        // A belongs to the index IAB, so the rename is refused after the table was found, with a
        // code other than the one for a missing table.
        EXPECT_EQ(ErrorOf([&] { cursor->RenameField(u"A", u"Z"); }).Code, 11489);
        EXPECT_FALSE(cursor->IsOpen());
        EXPECT_EQ(cursor->TableData(), nullptr);
        EXPECT_EQ(cursor->FieldDefs(), nullptr);
        // The code for a missing table depends on the database kind: 11166 in memory and 10797 on
        // disk.
        EXPECT_EQ(ErrorOf([&] { NewCursor(*session, u"Y")->RenameField(u"A", u"Z"); }).Code,
                  session->InMemory() ? 11166 : 10797);
    }
    EXPECT_FALSE(Listed(disk, u"T"));
    // The memory table still opens: its cursor left its list.
    EXPECT_EQ(memory.GetDatabaseData()->FindTableDataByName(u"T")->CursorList().size(), 0u);
}

TEST_F(LocalCursorTables, EmptyingAnUnknownMemoryTable) {
    TQRDLocalSession& session = MemorySession("empty");
    // Emptying, renaming and renaming a field give the same text for a missing table and differ in
    // the code alone. None of them turns to views as DeleteTable does.
    EXPECT_EQ(ErrorOf([&] { NewCursor(session, u"Z")->EmptyTable(); }),
              Error(10073, "Table not found, table name = Z"));
    EXPECT_EQ(ErrorOf([&] { NewCursor(session, u"Z")->RenameTable(u"Y"); }),
              Error(10151, "Table not found, table name = Z"));
    EXPECT_EQ(ErrorOf([&] { NewCursor(session, u"Z")->RenameField(u"A", u"Y"); }),
              Error(11166, "Table not found, table name = Z"));
}

TEST_F(LocalCursorTables, EmptyingADiskTableThatAnotherSessionHasOpenIsRefusedAndTheOtherReadsOn) {
    TQRDLocalSession& first = DiskSession(Folder / "inuse.qrd");
    // The first call made the file, so this one connects to the existing database. The table is
    // created afterwards through the first session and must still be visible to this one.
    TQRDLocalSession& second = DiskSession(Folder / "inuse.qrd");
    CreateT(first, u"T", {{1, 2}, {3, 4}});
    auto reader = NewCursor(second, u"T", false);
    reader->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    EXPECT_EQ(ErrorOf([&] { NewCursor(first, u"T")->EmptyTable(); }), Error(10785, "Error - table 'T' is in use"));
    EXPECT_EQ(ErrorOf([&] { NewCursor(first, u"T")->RenameTable(u"U"); }).Code, 10789);
    EXPECT_EQ(Read(*reader), (Rows{{1, 2}, {3, 4}}));
    // The other session's open cursor was the obstacle: once it is closed, the same call succeeds.
    reader->CloseTable();
    NewCursor(first, u"T")->EmptyTable();
    EXPECT_EQ(Describe(first, u"T").find(","), std::string::npos);
}

// ---- Constraints and indexes ----

TEST_F(LocalCursorTables, ConstraintChangesNeedAnExclusiveOpenTable) {
    TQRDLocalSession& session = MemorySession("fk");
    CreateT(session, u"T");
    // An empty definition is enough, since both cursors are refused because of their own state.
    TQRDConstraintDefForeignKey foreignKey;
    auto closed = NewCursor(session, u"T");
    // The table exists; the message refers to the cursor, which has no table open. An open but
    // shared cursor gets further and fails on the missing exclusive mode instead.
    EXPECT_EQ(ErrorOf([&] { closed->AddForeignKey(&foreignKey); }), Error(11582, "Table not found, table name = T"));
    EXPECT_EQ(ErrorOf([&] { closed->DeleteConstraint(u"C", false, false); }),
              Error(11484, "Table not found, table name = T"));
    auto shared = NewCursor(session, u"T", false);
    shared->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    EXPECT_EQ(ErrorOf([&] { shared->AddForeignKey(&foreignKey); }),
              Error(11583, "Error - table 'T' is not opened in exclusive mode"));
    EXPECT_EQ(ErrorOf([&] { shared->DeleteConstraint(u"C", false, false); }),
              Error(11486, "Error - table 'T' is not opened in exclusive mode"));
}

TEST_F(LocalCursorTables, IndexOperationsOnAClosedCursorAreRefused) {
    TQRDLocalSession& session = MemorySession("closed-index");
    CreateT(session, u"T");
    auto closed = NewCursor(session, u"T");
    core_test::TTableDefs defs;
    TQRDWideStringList fields, ascDesc, cases;
    // The calls capture the cursor and the lists by reference and run in the loop below, so the
    // index definition IB is made only when its row is reached. AddIndex reports 20022 and the
    // other three 20021.
    const struct {
        const char* Operation;
        std::function<void()> Call;
        int32_t Code;
    } rows[] = {
        {"AddIndex", [&] { closed->AddIndex(defs.Index(u"IB", {u"B"})); }, 20022},
        {"DeleteIndex", [&] { closed->DeleteIndex(u"IB"); }, 20021},
        {"DeleteAllIndexes", [&] { closed->DeleteAllIndexes(); }, 20021},
        {"FindIndex", [&] { closed->FindIndex(&fields, &ascDesc, &cases); }, 20021},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Operation);
        EXPECT_EQ(ErrorOf(row.Call), Error(row.Code, "Table not found, table name = T"));
    }
}

TEST_F(LocalCursorTables, IndexesAreAddedDeletedAndFoundThroughTheCursor) {
    TQRDLocalSession& session = MemorySession("index");
    CreateT(session, u"T", {{2, 1}, {1, 2}});
    auto cursor = NewCursor(session, u"T");
    cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    // In a memory database this shared cursor opens although the first one holds the table
    // exclusively. It serves to show that index changes reach a cursor that was already open.
    auto other = NewCursor(session, u"T", false);
    other->OpenTableByFieldDefs(nullptr, nullptr, nullptr);

    core_test::TTableDefs defs;
    TQRDIndexDef* again = defs.Index(u"IAB", {u"A", u"B"});
    // This code is also the one for a closed cursor, so the message is needed to tell a duplicate
    // name from a missing table.
    EXPECT_EQ(ErrorOf([&] { cursor->AddIndex(again); }),
              Error(20022, "Cannot create index 'IAB'. Index already exists"));
    EXPECT_EQ(ErrorOf([&] { cursor->DeleteIndex(u"IY"); }), Error(20021, "Cannot delete index 'IY'. Index not found"));

    cursor->AddIndex(defs.Index(u"IB", {u"B"}));
    // Stops the test here on failure, as the search and the deletion below need the index.
    ASSERT_NE(cursor->IndexDefs()->GetIndexDefByName(u"IB"), nullptr);
    EXPECT_NE(other->GetIndexDefs()->GetIndexDefByName(u"IB"), nullptr);
    TQRDWideStringList fields, ascDesc, cases;
    // The three lists run in parallel, with one entry for each index column: name, direction and
    // case handling.
    fields.Add(u"B");
    ascDesc.Add(u"ASC");
    cases.Add(u"CASE");
    EXPECT_EQ(cursor->FindIndex(&fields, &ascDesc, &cases), u"IB");

    cursor->DeleteIndex(u"IB");
    EXPECT_EQ(cursor->IndexDefs()->GetIndexDefByName(u"IB"), nullptr);
    EXPECT_EQ(other->GetIndexDefs()->GetIndexDefByName(u"IB"), nullptr);
    cursor->DeleteAllIndexes();
    EXPECT_EQ(cursor->IndexDefs()->Count(), 0);
    EXPECT_EQ(other->GetIndexDefs()->Count(), 0);
    // Dropping the indexes must not touch the records, so both rows can still be read without one.
    EXPECT_EQ(Read(*other).size(), 2u);
}

TEST_F(LocalCursorTables, AnotherCursorsNewDiskIndexIsInTheIndexDefinitions) {
    TQRDLocalSession& session = DiskSession(Folder / "defs.qrd");
    CreateT(session, u"T", {{1, 1}});
    auto owner = NewCursor(session, u"T");
    owner->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    core_test::TTableDefs defs;
    owner->AddIndex(defs.Index(u"IB", {u"B"}));
    owner->CloseTable();
    auto reader = NewCursor(session, u"T", false);
    reader->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    EXPECT_NE(reader->GetIndexDefs()->GetIndexDefByName(u"IB"), nullptr);
}

// ---- The memory-table stream ----

TEST_F(LocalCursorTables, SavingNeedsASessionWithItsDatabase) {
    // Set up like a memory session but not connected, so it has no database data. It is a local
    // declared before the cursor, which therefore is destroyed first.
    TQRDLocalSession unconnected;
    unconnected.SetInMemory(true);
    unconnected.SetDatabaseName("M");
    unconnected.SetDatabaseFileName("M");
    TQRDMemoryStream stream;
    auto cursor = NewCursor(unconnected, u"T");
    EXPECT_EQ(ErrorOf([&] { cursor->SaveTableToStream(stream, qcaNone, 0, 4096, false, false); }),
              Error(11761, "DatabaseData not found. DatabaseName = M, DatabaseFileName = M, "
                           "DatabaseFileNameUnicode = , InMemory = True, Temporary = False"));
    // Without a session there is nothing to ask for database data, and the failure has its own
    // code. With a connected session, the missing table is the next thing to be reported.
    cursor->SetSession(nullptr);
    EXPECT_EQ(ErrorOf([&] { cursor->SaveTableToStream(stream, qcaNone, 0, 4096, false, false); }),
              Error(11762, "Nil pointer occured"));
    TQRDLocalSession& session = MemorySession("save");
    EXPECT_EQ(ErrorOf([&] { NewCursor(session, u"Z")->SaveTableToStream(stream, qcaNone, 0, 4096, false, false); }),
              Error(10154, "Table not found, table name = Z"));
}

// Adds a saved copy of a three-row table to each test, taken from a memory database named source.
class LocalCursorTableStreams : public LocalCursorTables {
protected:
    void SetUp() override {
        // The base set-up must run first, because the source session needs the registry and the
        // engine.
        LocalCursorTables::SetUp();
        Source = &MemorySession("source");
        CreateT(*Source, u"T", {{1, 2}, {3, 4}, {5, 6}});
        auto saver = NewCursor(*Source, u"T");
        // The saver was not opened: saving finds the table by name and lets go of its table data
        // afterwards.
        saver->SaveTableToStream(Saved, qcaNone, 0, 4096, false, false);
        EXPECT_EQ(saver->TableData(), nullptr);
    }
    // Loads the bytes through a cursor of Session; the cursor's table name after it.
    std::u16string Load(TQRDLocalSession& Session, const std::vector<uint8_t>& Bytes) {
        TQRDMemoryStream stream;
        // An empty vector may give a null data pointer, so nothing is written in that case.
        if (!Bytes.empty()) stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        // Writing leaves the position at the end, and a load from there would find no data.
        stream.SetPosition(0);
        auto cursor = NewCursor(Session, u"");
        cursor->LoadTableFromStream(stream);
        EXPECT_EQ(cursor->TableData(), nullptr);
        EXPECT_FALSE(cursor->CreateTableStarted());
        return cursor->TableName();
    }
    std::vector<uint8_t> SavedBytes() {
        std::vector<uint8_t> bytes(static_cast<size_t>(Saved.Size()));
        // Rewinding on each call lets a test take the bytes repeatedly, whatever position the last
        // read left.
        Saved.SetPosition(0);
        Saved.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
        return bytes;
    }

    // Owned by Sessions, and still valid after a test adds its target session.
    TQRDLocalSession* Source = nullptr;
    TQRDMemoryStream Saved;
};

TEST_F(LocalCursorTableStreams, ASavedTableLoadsIntoAnotherMemoryDatabase) {
    TQRDLocalSession& target = MemorySession("target");
    EXPECT_EQ(Load(target, SavedBytes()), u"T");
    EXPECT_EQ(Describe(target, u"T"), Describe(*Source, u"T"));
    // Loading over it again replaces it.
    EXPECT_EQ(Load(target, SavedBytes()), u"T");
    EXPECT_EQ(Describe(target, u"T"), Describe(*Source, u"T"));
}

TEST_F(LocalCursorTableStreams, ACutStreamLeavesTheTableItWouldReplaceAsItWas) {
    TQRDLocalSession& target = MemorySession("target");
    // The row (7, 8) is not in the saved table, so a partly applied load would show up in the
    // description.
    CreateT(target, u"T", {{7, 8}});
    const std::string before = Describe(target, u"T");
    const std::vector<uint8_t> bytes = SavedBytes();
    core_test::EngineMemory memory;
    // Measured after the table and the saved bytes exist, so a change in the loop comes from a
    // failed load that kept memory.
    const int64_t total = memory.Total();
    for (int tenth = 1; tenth <= 9; ++tenth) {
        SCOPED_TRACE(tenth);
        // Multiplying before dividing keeps the fraction: for 1000 bytes, tenth 3 gives 300, while
        // 3 / 10 alone would give 0. The last round stops at nine tenths, so the stream is cut in
        // every round.
        const auto length = static_cast<std::ptrdiff_t>(bytes.size() * static_cast<size_t>(tenth) / 10);
        const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + length);
        EXPECT_GT(ErrorOf([&] { Load(target, cut); }).Code, 0);
        EXPECT_EQ(Describe(target, u"T"), before);
        EXPECT_EQ(memory.Total(), total);
    }
}

TEST_F(LocalCursorTableStreams, ADiskCursorRefusesToLoadBeforeItTouchesTheDiskTable) {
    TQRDLocalSession& disk = DiskSession(Folder / "load.qrd");
    // The disk table has the same name as the saved one, so a load that went ahead would be aimed
    // at this very table.
    CreateT(disk, u"T", {{9, 9}});
    const std::string before = Describe(disk, u"T");
    EXPECT_EQ(ErrorOf([&] { Load(disk, SavedBytes()); }), Error(11668, "Error - operation is not supported"));
    EXPECT_EQ(Describe(disk, u"T"), before);
}

}  // namespace
}  // namespace qrd
