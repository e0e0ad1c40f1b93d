// The local cursor's table operations: create, delete, empty and rename tables and
// fields, foreign keys and constraints, and the memory-table streams, with their
// refusals leaving the database as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "tests/qr4/core/base/ExpressionDoubles.h"
#include "tests/qr4/core/local/TableOperationSupport.h"

namespace qr4::local_test {
namespace {

// Exercises the cursor's table-level operations on two databases, one in a file and one in memory,
// both made anew for each test. A test usually builds a table with MakeT, runs one operation
// through a Cursor wrapper (third argument true for exclusive use), then compares the raised code
// and text. It also checks whether the cursor still holds a table object. Tables and Count look at
// the database independently of the cursor under test. TableStreamsTest extends the fixture with a
// BLOB table that is saved to a memory stream and loaded back, whole or cut.
class TablesTest : public LocalTest {
protected:
    void SetUp() override {
        LocalTest::SetUp();
        Disk = NewSession(Path("db.qr4"), true);
        // The database name ends in the running test's name. In-memory databases are found by
        // name, so a fixed name could hand one test the tables of another.
        Memory = FreshMemorySession("TABLES_");
    }
    // The sessions go before the base fixture is torn down, the reverse of SetUp. Cursors are
    // locals of the test bodies, so they are already destroyed by now.
    void TearDown() override {
        Memory.reset();
        Disk.reset();
        LocalTest::TearDown();
    }

    // Table T (N integer, NAME string 10) with Count records N = 1 … Count.
    static void MakeT(TQR4LocalSession& Session, int32_t Count, const std::string& Name = "T") {
        CreateTable(Session, Name, {{"N", aftInteger}, {"NAME", aftString, 10}});
        Cursor c(Session, Name);
        c.Open();
        // InsertInt returns 0 on success. A failed ASSERT here leaves only MakeT, not the calling
        // test, which then runs on with too few records.
        for (int32_t n = 1; n <= Count; ++n) ASSERT_EQ(c.InsertInt(n, "n" + std::to_string(n)), 0);
        c->CloseTable();
    }
    static std::vector<std::string> Tables(TQR4LocalSession& Session) {
        std::vector<std::string> names;
        Session.GetTablesList(names);
        // Sorted so that the expectations don't depend on the order in which the session lists its
        // tables.
        std::sort(names.begin(), names.end());
        return names;
    }
    static int64_t Count(TQR4LocalSession& Session, const std::string& Name) {
        // A second, shared cursor does the counting, so the number comes from the stored table and
        // not from the state of the cursor under test.
        Cursor c(Session, Name);
        c.Open();
        return c.Count();
    }

    std::unique_ptr<TQR4LocalSession> Disk;
    std::unique_ptr<TQR4LocalSession> Memory;
};

TEST_F(TablesTest, CreateTableReplacesAnInMemoryTableAndLeavesTheCursorClosed) {
    MakeT(*Memory, 3);
    Cursor c(*Memory, "T");
    auto fields = core_test::MakeFieldDefs({{"N", aftInteger}});
    TQR4IndexDefs indexes;
    TQR4ConstraintDefs constraints;
    c->CreateTable(fields.get(), &indexes, &constraints);
    EXPECT_FALSE(c->FIsOpen);
    // Creating leaves the table object attached to a closed cursor. Deleting, emptying and
    // renaming, tested further down, let go of it.
    EXPECT_NE(c->TableData(), nullptr);
    c.Open();
    EXPECT_EQ(c.Count(), 0);
    // MakeT gave T two fields and three records; one field and no records show that definition and
    // data were both replaced.
    EXPECT_EQ(c->FieldDefs()->Count(), 1);
}

TEST_F(TablesTest, CreateTableGivesEveryIndexANewRoot) {
    TableDefs defs;
    defs.Field("N", aftInteger);
    // A root of 77 left over from elsewhere must not be taken as it is. The definitions are passed
    // by pointer and CreateTable writes -1 into them, so the caller's own index definition shows
    // the reset. The insert afterwards works on the table built from it.
    defs.Index("IX", {"N"}).RootPageNo = 77;
    Cursor c(*Disk, "R", true);
    c->CreateTable(&defs.Fields, &defs.Indexes, &defs.Constraints);
    EXPECT_EQ(defs.Indexes.GetIndexDef(0)->RootPageNo, -1);
    c.Open();
    EXPECT_EQ(c.InsertInt(5), 0);
    EXPECT_EQ(c.Count(), 1);
}

TEST_F(TablesTest, DiskDDLIsRefusedInsideATransaction) {
    MakeT(*Disk, 2);
    const std::string text = "Cannot perform this operation inside a transaction";
    struct Case {
        int32_t Code;
        std::function<void(Cursor&)> Run;
    };
    // The text is the same for the three operations; only the code tells which of them refused.
    const std::vector<Case> cases{
        {10838, [](Cursor& c) { c->DeleteTable(false); }},
        {10839, [](Cursor& c) { c->RenameTable("U"); }},
        {11165, [](Cursor& c) { c->RenameField("NAME", "TITLE"); }},
    };
    for (const Case& k : cases) {
        // A new cursor for each case, never opened: the operation has to look up the table itself,
        // and after the refusal the cursor must not hold on to it.
        Cursor c(*Disk, "T", true);
        Disk->StartTransaction();
        EXPECT_EQ(ErrorOf([&] { k.Run(c); }), (RaisedError{k.Code, WithCode(text, k.Code)}));
        EXPECT_EQ(c->TableData(), nullptr);
        // The transaction has to end here, or StartTransaction in the next round would raise
        // because one is already running.
        Disk->Rollback();
        EXPECT_EQ(Tables(*Disk), (std::vector<std::string>{"T"}));
        EXPECT_EQ(Count(*Disk, "T"), 2);
    }
    // The table list and the record count would not notice a renamed field, so the second field's
    // name is read separately.
    Cursor c(*Disk, "T", true);
    c.Open();
    EXPECT_EQ(c->FieldDefs()->GetItem(1)->Name(), "NAME");
}

TEST_F(TablesTest, AMissingInMemoryTableIsNamedInTheRefusal) {
    struct Case {
        int32_t Code;
        std::function<void(Cursor&)> Run;
    };
    const std::vector<Case> cases{
        {10027, [](Cursor& c) { c->DeleteTable(false); }},
        {10073, [](Cursor& c) { c->EmptyTable(); }},
        {10151, [](Cursor& c) { c->RenameTable("U"); }},
        {11166, [](Cursor& c) { c->RenameField("A", "B"); }},
    };
    // Taken once the case table is built, so that its allocations stay out of the comparison. The
    // total must be the same again after the four refusals.
    const int64_t memoryBefore = MemoryTotal();
    for (const Case& k : cases) {
        Cursor c(*Memory, "X");
        EXPECT_EQ(ErrorOf([&] { k.Run(c); }),
                  (RaisedError{k.Code, WithCode("Table not found, table name = X", k.Code)}));
        EXPECT_EQ(c->TableData(), nullptr);
    }
    EXPECT_TRUE(Tables(*Memory).empty());
    EXPECT_EQ(MemoryTotal(), memoryBefore);
}

TEST_F(TablesTest, DeleteEmptyAndRenameOfDiskAndInMemoryTables) {
    // Both kinds of database go through the same steps: T with 3 records becomes U and keeps 3, E
    // goes from 2 records to 0 but stays listed, and deleting U leaves only E.
    for (TQR4LocalSession* session : {Disk.get(), Memory.get()}) {
        MakeT(*session, 3);
        MakeT(*session, 2, "E");
        {
            // Each exclusive cursor lives in its own block, so it is gone before Count opens the
            // table again.
            Cursor c(*session, "T", true);
            c->RenameTable("U");
            // The cursor takes over the new name even though it drops its table object, so it can
            // go on to open U.
            EXPECT_EQ(c->TableName(), "U");
            EXPECT_EQ(c->TableData(), nullptr);
        }
        EXPECT_EQ(Tables(*session), (std::vector<std::string>{"E", "U"}));
        EXPECT_EQ(Count(*session, "U"), 3);
        {
            Cursor c(*session, "E", true);
            c->EmptyTable();
            EXPECT_EQ(c->TableData(), nullptr);
        }
        EXPECT_EQ(Count(*session, "E"), 0);
        {
            Cursor c(*session, "U", true);
            c->DeleteTable(false);
            EXPECT_EQ(c->TableData(), nullptr);
        }
        EXPECT_EQ(Tables(*session), (std::vector<std::string>{"E"}));
    }
}

TEST_F(TablesTest, RenameFieldLeavesTheCursorClosedForTheNextOpen) {
    MakeT(*Disk, 2);
    Cursor c(*Disk, "T", true);
    c.Open();
    // The rename starts from an open cursor and closes it. The old definitions go with the table
    // object, and the next Open reads TITLE with both records still there.
    c->RenameField("NAME", "TITLE");
    EXPECT_FALSE(c->FIsOpen);
    EXPECT_EQ(c->TableData(), nullptr);
    c.Open();
    EXPECT_EQ(c->FieldDefs()->GetItem(1)->Name(), "TITLE");
    EXPECT_EQ(c.Count(), 2);

    // The cursor is made before T exists; the name is only looked up once an operation needs the
    // table.
    Cursor m(*Memory, "T");
    MakeT(*Memory, 1);
    m->RenameField("NAME", "TITLE");
    m.Open();
    EXPECT_EQ(m->FieldDefs()->GetItem(1)->Name(), "TITLE");
}

TEST_F(TablesTest, ARefusedDiskDeleteLeavesNoSecondTableObject) {
    TableDefs parent;
    parent.Field("ID", aftInteger);
    parent.PrimaryIndex("PK", {"ID"});
    Cursor p(*Disk, "P", true);
    p->CreateTable(&parent.Fields, &parent.Indexes, &parent.Constraints);
    TableDefs child;
    child.Field("PID", aftInteger);
    // C.PID references P, and this reference is what makes deleting P fail below.
    child.ForeignKey("F", "PID", "P");
    Cursor c(*Disk, "C", true);
    c->CreateTable(&child.Fields, &child.Indexes, &child.Constraints);
    c->CloseTable();

    // Counted with both tables created. If the refused delete left behind an extra object for P,
    // the list would be longer afterwards.
    const size_t objects = Disk->DatabaseData()->TableDataList().size();
    EXPECT_EQ(ErrorOf([&] { p->DeleteTable(false); }).Code, 11481);
    EXPECT_EQ(Disk->DatabaseData()->TableDataList().size(), objects);
    EXPECT_EQ(p->TableData(), nullptr);
    EXPECT_EQ(Tables(*Disk), (std::vector<std::string>{"C", "P"}));
}

TEST_F(TablesTest, EmptyTableOfATableInUseIsRefusedAndTheReaderGoesOn) {
    MakeT(*Disk, 4);
    Cursor reader(*Disk, "T");
    reader.Open();
    // Asking for exclusive use does nothing until the operation runs. EmptyTable then meets the
    // open reader and refuses, and the reader must still see all four records.
    Cursor c(*Disk, "T", true);
    EXPECT_EQ(ErrorOf([&] { c->EmptyTable(); }), (RaisedError{10785, WithCode("Error - table 'T' is in use", 10785)}));
    EXPECT_EQ(c->TableData(), nullptr);
    EXPECT_EQ(reader.Ints(), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(TablesTest, ConstraintChangesNeedAnExclusiveOpenCursor) {
    core_test::TTestExpressionCreator expressions;
    MakeT(*Disk, 0);
    // Still blank during the refusals: they concern the state of the cursor, not the contents of
    // the definition. An unopened cursor reports a missing table, an open shared one reports the
    // lack of exclusive mode.
    TQR4ConstraintDefForeignKey fk;
    Cursor closed(*Disk, "T", true);
    EXPECT_EQ(ErrorOf([&] { closed->AddForeignKey(&fk); }),
              (RaisedError{11582, WithCode("Table not found, table name = T", 11582)}));
    EXPECT_EQ(ErrorOf([&] { closed->DeleteConstraint("F", false, false); }),
              (RaisedError{11484, WithCode("Table not found, table name = T", 11484)}));
    Cursor shared(*Disk, "T");
    shared.Open();
    EXPECT_EQ(ErrorOf([&] { shared->AddForeignKey(&fk); }),
              (RaisedError{11583, WithCode("Error - table 'T' is not opened in exclusive mode", 11583)}));
    EXPECT_EQ(ErrorOf([&] { shared->DeleteConstraint("F", false, false); }),
              (RaisedError{11486, WithCode("Error - table 'T' is not opened in exclusive mode", 11486)}));
    // T must have no other open cursor before the exclusive one opens it below.
    shared->CloseTable();

    TableDefs parent;
    parent.Field("ID", aftInteger);
    // P needs a primary key, since that is what the foreign key from T refers to.
    parent.PrimaryIndex("PK", {"ID"});
    Cursor p(*Disk, "P", true);
    p->CreateTable(&parent.Fields, &parent.Indexes, &parent.Constraints);
    p->CloseTable();
    // Counts foreign keys alone, so constraints of other types can't disturb the expected 1 and 0.
    const auto foreignKeys = [](Cursor& C) {
        int32_t count = 0;
        for (int32_t i = 0; i < C->ConstraintDefs()->Count(); ++i)
            if (C->ConstraintDefs()->GetItem(i)->ConstraintType == ctFK) ++count;
        return count;
    };
    Cursor exclusive(*Disk, "T", true);
    exclusive.Open();
    fk.SetName("F");
    fk.Columns.push_back({"N", 0});
    fk.ReferencedTableName = "P";
    // ErrorOf gives code -1 when nothing was raised.
    EXPECT_EQ(ErrorOf([&] { exclusive->AddForeignKey(&fk); }).Code, -1);
    // Called after each change and before the definitions are counted: one foreign key after the
    // add, none after the delete.
    exclusive->UpdateTableDefinitions();
    EXPECT_EQ(foreignKeys(exclusive), 1);
    exclusive->DeleteConstraint("F", false, false);
    exclusive->UpdateTableDefinitions();
    EXPECT_EQ(foreignKeys(exclusive), 0);
}

// ---- Table streams ----

class TableStreamsTest : public TablesTest {
protected:
    // In-memory T (N, NAME, B BLOB) with N = 1 and 2, record 1 holding "blob-1".
    void MakeBLOBTable(TQR4LocalSession& Session, int32_t Count, int32_t First = 1) {
        // Records run from First to First + Count - 1, and the BLOB is written only where N is 1.
        // MakeBLOBTable(Session, 5, 10) therefore gives N = 10 to 14, all without a BLOB value.
        TableDefs defs;
        defs.Field("N", aftInteger);
        defs.Field("NAME", aftString, 10);
        defs.Field("B", aftBlob);
        Cursor c(Session, "T");
        c->CreateTable(&defs.Fields, &defs.Indexes, &defs.Constraints);
        c.Open();
        for (int32_t n = First; n < First + Count; ++n) {
            c.NewRecord();
            c.SetInt(0, n);
            // The BLOB comes before Post because closing its stream stores the value in the record
            // buffer, and Post inserts that buffer.
            if (n == 1) WriteBLOB(c, 2, "blob-1");
            Post(c);
        }
    }
    // The N values and BLOB of each record of T.
    std::vector<std::string> Contents(TQR4LocalSession& Session) {
        Cursor c(Session, "T");
        c.Open();
        std::vector<std::string> rows;
        // InternalFirst only sets the starting position; the first grmNext fetches record one. A
        // record without a BLOB value comes out as "2:", with nothing after the colon.
        c->InternalFirst();
        while (c->GetRecordBuffer(grmNext) == grrOK) rows.push_back(std::to_string(c.Int(0)) + ":" + ReadBLOB(c, 2));
        return rows;
    }
    static void Save(TQR4LocalSession& Session, platform::TMemoryStream& Stream) {
        Cursor c(Session, "T");
        c->SaveTableToStream(Stream, qcaNone, 0, 0, false, false);
        // Saving leaves the position behind the written bytes; a load reads from the current
        // position, so the stream is rewound.
        Stream.SetPosition(0);
    }
};

TEST_F(TableStreamsTest, ASavedTableReplacesTheTableOfItsNameWhenLoaded) {
    MakeBLOBTable(*Memory, 2);
    platform::TMemoryStream stream;
    Save(*Memory, stream);
    Cursor deleter(*Memory, "T");
    deleter->DeleteTable(false);
    // The new T holds N = 10 to 14, so the rows 1 and 2 expected below can only have come from the
    // stream.
    MakeBLOBTable(*Memory, 5, 10);

    Cursor x(*Memory, "X");
    x->LoadTableFromStream(stream);
    // The name comes from the stream, not from the cursor: X turns into T, and no table X is
    // created.
    EXPECT_EQ(x->TableName(), "T");
    EXPECT_EQ(x->TableData(), nullptr);
    EXPECT_FALSE(x->FCreateTableStarted);
    EXPECT_EQ(Contents(*Memory), (std::vector<std::string>{"1:blob-1", "2:"}));
    EXPECT_EQ(Tables(*Memory), (std::vector<std::string>{"T"}));
}

TEST_F(TableStreamsTest, ACutStreamLeavesTheExistingTableExactlyAsItWas) {
    MakeBLOBTable(*Memory, 2);
    platform::TMemoryStream full;
    Save(*Memory, full);
    const std::vector<std::string> before = Contents(*Memory);
    const int64_t memoryBefore = MemoryTotal();
    for (int tenth = 0; tenth < 10; ++tenth) {
        const int64_t loopBefore = MemoryTotal();
        // Cuts at 0 to 90 percent, never the whole stream: 1000 bytes would give 0, 100, and so on
        // up to 900.
        const int64_t size = full.Size() * tenth / 10;
        platform::TMemoryStream cut;
        if (size > 0) cut.WriteBuffer(full.Memory(), size);
        cut.SetPosition(0);
        Cursor x(*Memory, "X");
        // Any error will do, since which one is raised may depend on where the cut falls.
        EXPECT_NE(ErrorOf([&] { x->LoadTableFromStream(cut); }).Code, -1) << size << " bytes";
        EXPECT_EQ(x->TableData(), nullptr);
        EXPECT_EQ(Contents(*Memory), before) << size << " bytes";
        EXPECT_EQ(Tables(*Memory), (std::vector<std::string>{"T"}));
        // Compared within each round, so memory left behind shows up together with the cut size
        // that caused it.
        EXPECT_EQ(MemoryTotal(), loopBefore) << size << " bytes";
    }
    {
        // The block closes this cursor before memory is measured for the last time.
        Cursor t(*Memory, "T");
        t.Open();
        EXPECT_EQ(t->FieldDefs()->Count(), 3);
    }
    EXPECT_EQ(MemoryTotal(), memoryBefore);
}

TEST_F(TableStreamsTest, RefusalsOfTheStreamOperations) {
    MakeT(*Disk, 2);
    // A new connection: no cursor of the process has opened T since.
    Disk.reset();
    // Opened without the create flag, so the file keeps T and its two records, which the count
    // below relies on.
    Disk = NewSession(Path("db.qr4"));
    MakeBLOBTable(*Memory, 1);
    platform::TMemoryStream stream;
    Save(*Memory, stream);

    // Shared by the refused saves; its size of 0 at the end shows that none of them wrote anything
    // before failing.
    platform::TMemoryStream out;
    Cursor unopened(*Disk, "T");
    EXPECT_EQ(ErrorOf([&] { unopened->SaveTableToStream(out, qcaNone, 0, 0, false, false); }),
              (RaisedError{10154, WithCode("Table not found, table name = T", 10154)}));

    Cursor disk(*Disk, "T");
    // The stream holds a complete saved table, so it is the disk database that makes the load
    // fail, and T keeps its two records.
    EXPECT_EQ(ErrorOf([&] { disk->LoadTableFromStream(stream); }),
              (RaisedError{11668, WithCode("Error - operation is not supported", 11668)}));
    EXPECT_EQ(Count(*Disk, "T"), 2);

    // This cursor has a table name but no session, which raises a different error from the
    // unconnected session further down.
    TQR4LocalCursor orphan;
    orphan.SetTableName("T");
    EXPECT_EQ(ErrorOf([&] { orphan.SaveTableToStream(out, qcaNone, 0, 0, false, false); }),
              (RaisedError{11762, WithCode("Nil pointer occured", 11762)}));
    auto unconnected = NewSession("M", false, false, true);
    Cursor m(*unconnected, "T");
    EXPECT_EQ(ErrorOf([&] { m->SaveTableToStream(out, qcaNone, 0, 0, false, false); }),
              (RaisedError{11761, WithCode("DatabaseData not found. DatabaseName = M, DatabaseFileName = M, "
                                           "DatabaseFileNameUnicode = , InMemory = True, Temporary = False",
                                           11761)}));
    EXPECT_EQ(out.Size(), 0);
}

TEST_F(TableStreamsTest, SavingKeepsTheCursorOpenOnlyWhenAsked) {
    MakeBLOBTable(*Memory, 2);
    Cursor c(*Memory, "T");
    c.Open();
    // Kept to show that the same table object stays attached after the first save.
    TQR4TableData* table = c->TableData();
    platform::TMemoryStream first;
    // The two saves differ only in the last argument, which decides whether the cursor stays open.
    // The equal sizes show that it has no effect on what is written.
    c->SaveTableToStream(first, qcaNone, 0, 0, true, true);
    EXPECT_TRUE(c->FIsOpen);
    EXPECT_EQ(c->TableData(), table);
    EXPECT_EQ(c.Count(), 2);
    platform::TMemoryStream second;
    c->SaveTableToStream(second, qcaNone, 0, 0, true, false);
    EXPECT_FALSE(c->FIsOpen);
    EXPECT_EQ(c->TableData(), nullptr);
    EXPECT_GT(first.Size(), 0);
    EXPECT_EQ(first.Size(), second.Size());
}

TEST_F(TableStreamsTest, ATemporaryTableLoadsUnderANameOfItsOwn) {
    auto temp = std::make_unique<TQR4LocalSession>();
    temp->SetDatabaseName("TEMP");
    // The temporary flag is set before connecting, so the session attaches to a temporary database
    // from the start.
    temp->SetTemporary(true);
    temp->SetConnected(true);
    Cursor t(*temp, "X");
    auto fields = core_test::MakeFieldDefs({{"N", aftInteger}, {"NAME", aftString, 10}});
    TQR4IndexDefs indexes;
    TQR4ConstraintDefs constraints;
    t->CreateTable(fields.get(), &indexes, &constraints);
    t.Open();
    ASSERT_EQ(t.InsertInt(1, "a"), 0);
    ASSERT_EQ(t.InsertInt(2, "b"), 0);
    platform::TMemoryStream stream;
    t->SaveTableToStream(stream, qcaNone, 0, 0, true, true);
    EXPECT_TRUE(t->FIsOpen);
    stream.SetPosition(0);
    Cursor y(*temp, "Y");
    y->LoadTableFromStream(stream);
    // The prefix is 16 characters long; what follows it is left open. As the loaded table gets a
    // name of its own, it does not replace the one it was saved from, and t still counts its two
    // records.
    EXPECT_EQ(y->TableName().substr(0, 16), "TEMPORARY_TABLE_") << "a temporary table takes a name of its own";
    EXPECT_NE(y->TableName(), t->TableName());
    EXPECT_EQ(y->TableData(), nullptr);
    y.Open();
    EXPECT_EQ(y.Ints(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(t.Count(), 2);
}

}  // namespace
}  // namespace qr4::local_test
