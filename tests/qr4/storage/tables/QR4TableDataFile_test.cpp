// The table data on a real database file: the record checks before anything reaches
// the file, and a session's transaction seen from a second session of the process.

#include <gtest/gtest.h>

#include <memory>

#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/IndexDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"
#include "tests/qr4/storage/tables/RecordFixture.h"
#include "tests/qr4/storage/tables/StoredTableDouble.h"

namespace qr4_tables_test {
namespace {

using qr4::core_test::Error;
using qr4::core_test::ErrorOf;
using qr4::core_test::TTableCursor;

// NAME has index 1, which Insert uses as a bare number when it writes the name; a field put in
// front of it would shift that.
const std::vector<qr4::core_test::FieldSpec> kTableFields = {
    {"ID", qr4::aftInteger}, {"NAME", qr4::aftString, 30}, {"N", qr4::aftInteger}};

// Table T of a fresh file: ID under a primary index, NAME under NOT NULL and its own
// index, N under CHECK 0..1000; a double and a cursor for each of two sessions.
class TableFileTest : public ::testing::Test {
protected:
    // The order matters: the file is open and T is in its table list before any double is made,
    // and Session2 is connected before MakeTable asks it for its session number.
    void SetUp() override {
        Fixture.Open({{"ID", qr4::bftSignedInt32}}, {}, true);
        TableID = TStoredTableDouble::EnterInTableList(Fixture.Data, "T");
        Session2 = std::make_unique<qr4::core_test::TSessionDouble>();
        Session2->SetDatabaseFileName(Fixture.Path());
        Session2->LockParams() = {20, 5};
        Fixture.Data->ConnectSession(Session2.get());
        Table1 = MakeTable(Fixture.Session.get());
        Table2 = MakeTable(Session2.get());
        Cursor1 = std::make_unique<TTableCursor>(*Table1, kTableFields, Fixture.Session.get());
        Cursor2 = std::make_unique<TTableCursor>(*Table2, kTableFields, Session2.get());
        Table1->OpenTable(Cursor1.get());
        Table2->OpenTable(Cursor2.get());
    }
    // Goes from the users to what they use: the transaction, the open tables, the cursors that
    // refer to the tables, the tables, and at last the second session, which the tables were
    // working for.
    void TearDown() override {
        Transaction.reset();
        Table1->CloseTable(Cursor1.get());
        Table2->CloseTable(Cursor2.get());
        Cursor1.reset();
        Cursor2.reset();
        Table1.reset();
        Table2.reset();
        // An error raised while disconnecting is swallowed, so that cleaning up does not add a
        // failure of its own to the test's result.
        try {
            Fixture.Data->DisconnectSession(Session2.get());
        } catch (...) {
        }
    }

    std::unique_ptr<TStoredTableDouble> MakeTable(qr4::TQR4BaseSession* Session) {
        // Both sessions' doubles get the same table ID and page-map page, so they are two views of
        // one stored table. What one writes, the other can find only through the file and the
        // shared database data.
        auto table = std::make_unique<TStoredTableDouble>(Fixture.Data, "T", Fixture.Owner.ID, Fixture.PFSMapPageNo);
        table->Session = Session->SessionID();
        auto fields = qr4::core_test::MakeFieldDefs(kTableFields);
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4IndexDef* primary = indexes.AddCreated();
        primary->SetName("IX_ID");
        primary->Primary = true;
        primary->SetColumnCount(1);
        primary->GetColumn(0).FieldName = "ID";
        qr4::TQR4IndexDef* names = indexes.AddCreated();
        names->SetName("IX_NAME");
        names->SetColumnCount(1);
        names->GetColumn(0).FieldName = "NAME";
        qr4::TQR4ConstraintDefs constraints;
        qr4::TQR4ConstraintDefPrimary* pk = constraints.AddPK();
        pk->SetName("PK");
        // The constraint finds its index by name, so this has to match the name given to the
        // primary index above.
        pk->IndexName = "IX_ID";
        pk->Columns.push_back({"ID", 0});
        qr4::TQR4ConstraintDefNotNull* notNull = constraints.AddNotNull();
        notNull->SetName("NN");
        notNull->ColumnName = "NAME";
        qr4::TQR4ConstraintDefCheck* check = constraints.AddCheck();
        check->SetName("C");
        check->ColumnName = "N";
        check->MinValue().SetAsInteger(0);
        check->MaxValue().SetAsInteger(1000);
        table->CreateTable(nullptr, fields.get(), &indexes, &constraints);
        // The transaction is built from a session and the database data and is told table names
        // only, so it reaches the double's commit and rollback hooks through this registration.
        Fixture.Data->AddTableData(table.get());
        return table;
    }

    // Checks the record's constraints, then inserts it, as the local cursor posts.
    void Insert(int32_t ID, const char* Name, int32_t N) {
        TTableCursor& cursor = *Cursor1;
        cursor.InternalInitRecord(cursor.FCurrentRecordBuffer, true);
        cursor.SetInt("ID", ID);
        cursor.SetInt("N", N);
        // A null Name leaves the field as InternalInitRecord set it, NULL, which is how the NOT
        // NULL case is brought about.
        if (Name != nullptr)
            qr4::SetRecordBufferFieldData(1, *cursor.FieldDefs(), Name, cursor.FCurrentRecordBuffer);
        // A violated constraint raises here, so InsertRecord is never reached. InsertRecord is
        // called without a check of its own in this helper, so the order of the two calls is what
        // keeps a bad record out.
        Table1->CheckConstraints(&cursor, Table1->Session, cursor.FCurrentRecordBuffer, nullptr, true,
                                 cursor.CurrentRecordID, false);
        Table1->InsertRecord(&cursor);
    }
    // Counts as Session2 sees the table, so changes that the first session has not committed must
    // not show up in it.
    int64_t Count2() { return Table2->InternalGetRecordCount(); }
    // The table has to be both opened in the transaction by name and pointed at it. After that,
    // what Insert does through Table1 belongs to the transaction until Commit or Rollback.
    void Begin() {
        Transaction = std::make_unique<qr4::TQR4Transaction>(Fixture.Session.get(), Fixture.Data);
        Transaction->OpenTableForRead("T", false);
        Table1->Transaction = Transaction.get();
    }
    // Call it after Commit or Rollback. The table lets go of the pointer first, so it never refers
    // to a freed transaction.
    void End() {
        Table1->Transaction = nullptr;
        Transaction.reset();
    }

    // Members are destroyed from the bottom up, so the index store and the open file outlast the
    // sessions, tables and cursors declared after them.
    qr4::core_test::TTestIndexStore Indexes;
    RecordFixture Fixture;
    int32_t TableID = 0;
    std::unique_ptr<qr4::core_test::TSessionDouble> Session2;
    std::unique_ptr<TStoredTableDouble> Table1, Table2;
    std::unique_ptr<TTableCursor> Cursor1, Cursor2;
    std::unique_ptr<qr4::TQR4Transaction> Transaction;
};

TEST_F(TableFileTest, ConstraintsRefuseARecordBeforeItReachesTheFile) {
    Insert(1, "one", 10);
    // Taken after one good insert, so the pages that a first record needs are already there and
    // any later growth comes from a refused one.
    const int32_t pages = Fixture.TotalPageCount();
    const int64_t seen = Count2();
    EXPECT_EQ(seen, 1);
    struct Case {
        int32_t ID;
        const char* Name;
        int32_t N;
        qr4::core_test::RaisedError Expected;
    };
    // Each case breaks one rule and keeps the others: ID 1 is taken, NAME is NULL, or N is 1001
    // with a maximum of 1000. The expected error therefore does not depend on the order in which
    // the constraints are checked.
    for (const Case& c :
         {Case{1, "dup", 10, Error(30319, "Primary Key constraint 'PK' violated. Duplicate found.")},
          Case{2, nullptr, 10, Error(30026, "Constraint 'NN' violated. Value in field 'NAME' cannot be null")},
          Case{3, "big", 1001, Error(30030, "Constraint 'C' violated. Value in field 'N' cannot be greater then '1000'")}}) {
        EXPECT_EQ(ErrorOf([&] { Insert(c.ID, c.Name, c.N); }), c.Expected);
        EXPECT_EQ(Fixture.TotalPageCount(), pages);
        EXPECT_EQ(Count2(), seen);
    }
    // ID 2 was refused above for its missing name. That it goes in now shows that the refused
    // record left no key in the primary index.
    Insert(2, "two", 20);
    EXPECT_EQ(Count2(), 2);
}

TEST_F(TableFileTest, ATransactionIsSeenByTheOtherSessionOnlyAfterItsCommit) {
    Begin();
    for (int32_t i = 1; i <= 3; ++i) Insert(i, "row", i);
    // The writer's own count includes its pending records, 3, while the other session still sees
    // the empty table.
    EXPECT_EQ(Count2(), 0);
    EXPECT_EQ(Table1->InternalGetRecordCount(), 3);
    Transaction->Commit(false);
    End();
    EXPECT_EQ(Count2(), 3);
    EXPECT_EQ(Table1->Commits, 1);

    // The baseline is taken after the first commit, so that any pages the rolled-back inserts take
    // must all be given back for the count to match.
    const int32_t inUse = Fixture.PagesInUse();
    Cursor1->CurrentRecordID = {7, 1};
    Begin();
    for (int32_t i = 4; i <= 5; ++i) Insert(i, "more", i);
    Transaction->Rollback();
    End();
    EXPECT_EQ(Count2(), 3);
    EXPECT_EQ(Table1->InternalGetRecordCount(), 3);
    EXPECT_EQ(Fixture.PagesInUse(), inUse);
    EXPECT_EQ(Table1->Rollbacks, 1);
    // Two transactions give two saves of the cursor's position, but only the rolled-back one
    // restores it: after a commit the position is kept as it is.
    EXPECT_EQ(Cursor1->PositionSaves, 2);
    EXPECT_EQ(Cursor1->PositionRestores, 1);
}


TEST_F(TableFileTest, ATransactionsTableLocksHoldUpTheOtherSession) {
    Begin();
    Insert(1, "one", 1);
    qr4::TQR4TableLockInfo info;
    // The lock is refused by returning false and not by raising. The insert's lock lasts as long
    // as the transaction, so the same request succeeds once it is committed.
    EXPECT_FALSE(Fixture.Data->TryToLockTable("T", Session2->SessionID(), qr4::ltRW, &info));
    Transaction->Commit(false);
    End();
    EXPECT_TRUE(Fixture.Data->TryToLockTable("T", Session2->SessionID(), qr4::ltRW, &info));
    // The lock just won is given back, so that none is left when TearDown closes the tables.
    EXPECT_TRUE(Fixture.Data->UnlockTableAll("T", Session2->SessionID(), &info));
}

TEST_F(TableFileTest, AFailingTableHookRollsTheWholeCommitBack) {
    // Table U after T in the table list, with a page-map file of its own.
    TStoredTableDouble::EnterInTableList(Fixture.Data, "U");
    int32_t mapPage = 0;
    {
        qr4::TQR4TablePFSMapFile file(Fixture.Pages(), {});
        // U was entered right after T and so has the next table ID. The page-map file has to carry
        // that same ID, as does the double made below.
        mapPage = file.CreateFile(Fixture.Owner.ID + 1);
        Fixture.Pages()->ApplyChanges(-2);
    }
    auto tableU = std::make_unique<TStoredTableDouble>(Fixture.Data, "U", Fixture.Owner.ID + 1, mapPage);
    tableU->Session = Fixture.Session->SessionID();
    {
        auto fields = qr4::core_test::MakeFieldDefs(kTableFields);
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4ConstraintDefs constraints;
        tableU->CreateTable(nullptr, fields.get(), &indexes, &constraints);
    }
    Fixture.Data->AddTableData(tableU.get());
    TTableCursor cursorU(*tableU, kTableFields, Fixture.Session.get());
    tableU->OpenTable(&cursorU);

    // Inserted outside any transaction, so it is in the file at once and must survive the rollback
    // that follows.
    Insert(1, "one", 1);
    Begin();
    Transaction->OpenTableForRead("U", false);
    tableU->Transaction = Transaction.get();
    Insert(2, "two", 2);
    cursorU.InsertInts({{"ID", 1}});
    tableU->CommitHook = [] { qr4::RaiseQR4ErrorText(77010, "U's commit failed"); };
    EXPECT_EQ(ErrorOf([&] { Transaction->Commit(false); }), Error(77010, "U's commit failed"));
    // T comes first, so its commit step had already run when U's raised. One commit followed by
    // one rollback on T shows that a table that got through is taken back as well.
    EXPECT_EQ(Table1->Commits, 1);
    EXPECT_EQ(Table1->Rollbacks, 1);
    EXPECT_EQ(tableU->Rollbacks, 1);
    // U is not known to End, which detaches Table1 only, so its pointer is cleared by hand before
    // the transaction is freed. The hook goes too, or later commits could fail again.
    tableU->Transaction = nullptr;
    tableU->CommitHook = nullptr;
    End();
    EXPECT_EQ(Count2(), 1);
    EXPECT_EQ(Table1->InternalGetRecordCount(), 1);
    EXPECT_EQ(tableU->InternalGetRecordCount(), 0);

    // The failed commit must not leave locks or half-done state behind: a plain insert and a whole
    // transaction both work again. Records 1, 3 and 4 remain, and 2 is gone.
    Insert(3, "three", 3);
    EXPECT_EQ(Count2(), 2);
    Begin();
    Insert(4, "four", 4);
    Transaction->Commit(false);
    End();
    EXPECT_EQ(Count2(), 3);
    // TearDown closes only the fixture's two tables, so U is closed here while its cursor still
    // exists.
    tableU->CloseTable(&cursorU);
}

}  // namespace
}  // namespace qr4_tables_test
