// The disk table's creation, deletion, renaming and emptying, its definition changes,
// and the longest index key.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/storage/tables/QR4IndexKeyLimit.h"
#include "tests/qr4/storage/tables/DiskTableSupport.h"

namespace qr4_tables_test {
namespace {

// Runs table-level operations against a real database file and checks three things: the exact
// error code and text, the list of table names, and the number of pages in use. Records go in
// through an opened cursor, which is closed again before the table is deleted, renamed, emptied or
// replaced, because an open one makes those calls fail. Where a test covers both a refusal and a
// success, the refusal usually comes first, so the later success also shows that the refused call
// left nothing behind.
const CoreFields kInts = {{"N", qr4::aftInteger}};

std::vector<std::string> TableNames(qr4::TQR4DiskDatabaseData* Data) {
    std::vector<std::string> names;
    Data->GetTablesList(names);
    return names;
}

using DiskTableDDL = DiskTableTest;

TEST_F(DiskTableDDL, CreateWithoutFields) {
    qr4::TQR4DiskTableData* table = Table("T");
    // This cursor is constructed but never opened; creation takes it only as an argument, and the
    // table does not exist yet.
    TTableCursor cursor(*table, {}, Session1.get());
    qr4::TQR4FieldDefs none;
    qr4::TQR4IndexDefs indexes;
    qr4::TQR4ConstraintDefs constraints;
    EXPECT_EQ(ErrorOf([&] { table->CreateTable(&cursor, &none, &indexes, &constraints); }),
              Error(10025, "Error creating table - no fields were specified"));
    EXPECT_TRUE(TableNames(Data).empty());
}

TEST_F(DiskTableDDL, CreateOverAnExistingNameReplacesTheTable) {
    qr4::TQR4DiskTableData* t = Create("T", kInts);
    qr4::TQR4DiskTableData* a = Create("A", kInts);
    // Pages in use while T holds no record.
    const int32_t emptyT = [&] {
        // A keeps these 50 records to the end, so their pages are in both counts and the
        // comparison below depends on T alone.
        TTableCursor* c = Open(a, kInts, Session1.get());
        InsertInts(c, 0, 50);
        a->CloseTable(c);
        return PagesInUse();
    }();
    {
        TTableCursor* c = Open(t, kInts, Session1.get());
        InsertInts(c, 0, 500);
        t->CloseTable(c);
    }
    const CoreFields other = {{"X", qr4::aftInteger}, {"Y", qr4::aftInteger}};
    Create("T", other);
    // T took 1 and A took 2, so the replacement gets 3: the number of the replaced table is not
    // used again. The object behind t serves the new table, so the old pointer stays usable.
    EXPECT_EQ(t->TableItem().TableID, 3);
    // The old T's pages are freed: the new T takes only its four files.
    EXPECT_EQ(PagesInUse(), emptyT);
    TTableCursor* c = Open(t, other, Session1.get());
    EXPECT_EQ(c->GetRecordCount(), 0);
    EXPECT_EQ(t->FieldManager()->FieldDefs().Count(), 2);
}

TEST_F(DiskTableDDL, ChangesOfATableInUseAreRefused) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c = Open(table, kInts, Session1.get());
    // One cursor of the same session is enough to block all three changes. Each operation has its
    // own code for the same text.
    const std::string inUse = "Error - table 'T' is in use";
    EXPECT_EQ(ErrorOf([&] { table->DeleteTable(Session1.get(), false, false); }), Error(10782, inUse));
    EXPECT_EQ(ErrorOf([&] { table->RenameTable(c, "U"); }), Error(10789, inUse));
    EXPECT_EQ(ErrorOf([&] { table->EmptyTable(c, false); }), Error(10785, inUse));
    // These two calls give the unsupported-operation error rather than the in-use one, although
    // the cursor is still open. The temporary stream lives until the end of the full expression,
    // so it outlasts the call.
    EXPECT_EQ(ErrorOf([&] { table->LoadTableFromStream(c, *std::make_unique<qr4::TQR4MemoryStream>()); }),
              Error(11668, "Error - operation is not supported"));
    qr4::TQR4MemoryStream stream;
    EXPECT_EQ(ErrorOf([&] { table->SaveTableToStream(stream, qr4::qcaNone, 0, 0, false); }),
              Error(11669, "Error - operation is not supported"));
}

TEST_F(DiskTableDDL, DeleteFreesEveryPageOfTheTable) {
    qr4::TQR4DiskTableData* missing = Table("X");
    EXPECT_EQ(ErrorOf([&] { missing->DeleteTable(Session1.get(), false, false); }),
              Error(10780, "Table 'X' does not exist in the database file '" + FilePath + "'"));
    // Counted after the failed delete and before T exists, so the final comparison covers T's
    // creation, its 1000 records and its deletion together.
    const int32_t before = PagesInUse();
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    {
        TTableCursor* c = Open(table, kInts, Session1.get());
        InsertInts(c, 0, 1000);
        table->CloseTable(c);
    }
    table->DeleteTable(Session1.get(), false, false);
    EXPECT_TRUE(TableNames(Data).empty());
    EXPECT_EQ(PagesInUse(), before);
    EXPECT_EQ(Held("T", -2).NumLocksX, 0);
}

TEST_F(DiskTableDDL, RenameKeepsRecordsAndRefusesAnExistingName) {
    qr4::TQR4DiskTableData* t = Create("T", kInts);
    qr4::TQR4DiskTableData* a = Create("A", kInts);
    {
        TTableCursor* c = Open(a, kInts, Session1.get());
        InsertInts(c, 0, 20);
        a->CloseTable(c);
    }
    // Left unopened on purpose: an opened cursor would make the rename fail with 10789 before the
    // name clash is looked at.
    TTableCursor probe(*a, kInts, Session1.get());
    EXPECT_EQ(ErrorOf([&] { a->RenameTable(&probe, "T"); }),
              Error(11490, "Cannot rename table 'A' to 'T' - table with such name already exists"));
    EXPECT_EQ(a->TableName(), "A");
    EXPECT_EQ(t->TableName(), "T");
    a->RenameTable(&probe, "B");
    EXPECT_EQ(a->TableName(), "B");
    // The renamed table keeps its place in the list: A was second, and so is B.
    EXPECT_EQ(TableNames(Data), (std::vector<std::string>{"T", "B"}));
    // Neither the refused rename nor the successful one may leave an entry in the lock manager,
    // under the old name or the new.
    EXPECT_EQ(Data->TableLocksManager()->TableItemCount(), 0u);
    TTableCursor* c = Open(a, kInts, Session1.get());
    EXPECT_EQ(c->GetRecordCount(), 20);
}

TEST_F(DiskTableDDL, EmptyTable) {
    const CoreFields fields = {{"N", qr4::aftInteger}};
    qr4::TQR4ConstraintDefs constraints;
    // The action is stored with T itself, the table being referenced, so emptying T can be refused
    // although no table R was created here.
    qr4::TQR4ConstraintDefForeignKeyAction* action = constraints.AddFKAction();
    action->SetName("FKA");
    action->ReferencedTableName = "R";
    action->ReferencedFKName = "FK";
    action->DeleteAction = qr4::cfkaCascade;
    qr4::TQR4DiskTableData* table = Create("T", fields, nullptr, &constraints);
    {
        TTableCursor* c = Open(table, fields, Session1.get());
        InsertInts(c, 0, 40);
        table->CloseTable(c);
    }
    TTableCursor cursor(*table, fields, Session1.get());
    EXPECT_EQ(ErrorOf([&] { table->EmptyTable(&cursor, false); }),
              Error(11493, "Cannot empty table 'T' - foreign key(s) with delete action referencing this table exists"));
    // The refused call must leave the table closed, since the next attempts use the same unopened
    // cursor.
    EXPECT_FALSE(table->IsTableOpened());
    Start(*Session1);
    // Passing true gets past the foreign key check but not past the transaction check.
    EXPECT_EQ(ErrorOf([&] { table->EmptyTable(&cursor, true); }),
              Error(10836, "Cannot perform this operation inside a transaction"));
    RollbackTx(*Session1);
    // The same arguments succeed once the transaction has ended, with the foreign key action still
    // defined.
    table->EmptyTable(&cursor, true);
    TTableCursor* c = Open(table, fields, Session1.get());
    EXPECT_EQ(c->GetRecordCount(), 0);
}

TEST_F(DiskTableDDL, DefinitionChangesNeedAnExclusiveCursorOutsideTransactions) {
    qr4::TQR4DiskTableData* table = Create("T", {{"N", qr4::aftInteger}, {"M", qr4::aftInteger}});
    const CoreFields fields = {{"N", qr4::aftInteger}, {"M", qr4::aftInteger}};
    TTableCursor* shared = Open(table, fields, Session1.get());
    qr4::TQR4IndexDef index;
    index.SetName("IX");
    index.SetColumnCount(1);
    index.GetColumn(0).FieldName = "N";
    const std::string notExclusive = "Error - table 'T' is not opened in exclusive mode";
    EXPECT_EQ(ErrorOf([&] { table->AddIndex(&index, shared); }), Error(10609, notExclusive));
    EXPECT_EQ(ErrorOf([&] { table->RenameField(shared, "M", "K"); }), Error(10804, notExclusive));
    // Closed first so that the exclusive cursor is the only one on the table.
    table->CloseTable(shared);
    TTableCursor* exclusive = Open(table, fields, Session1.get(), true);
    Start(*Session1);
    const std::string inside = "Cannot perform this operation inside a transaction";
    EXPECT_EQ(ErrorOf([&] { table->AddIndex(&index, exclusive); }), Error(10834, inside));
    EXPECT_EQ(ErrorOf([&] { table->RenameField(exclusive, "M", "K"); }), Error(10837, inside));
    RollbackTx(*Session1);
    // Only the rename is carried through; AddIndex is tested for its two refusals alone.
    table->RenameField(exclusive, "M", "K");
    table->CloseTable(exclusive);
    // The field list passed here still says M, while K is looked up in the table's own definitions
    // after the reopening.
    Open(table, fields, Session1.get());
    EXPECT_NE(table->FieldManager()->FieldDefs().GetFieldDefByName("K"), nullptr);
}

TEST_F(DiskTableDDL, LongestIndexKey) {
    EXPECT_EQ(qr4::MaxIndexKeySize(4096), 1355);
    const int32_t before = PagesInUse();
    // The key comes out two bytes longer than the declared string size: 1354 gives 1356, one over
    // the limit, and 1353 gives exactly 1355. The failing size runs first, while the database is
    // still empty, so the name list and page count can be checked against that state.
    for (int32_t size : {1354, 1353}) {
        SCOPED_TRACE(size);
        const CoreFields fields = {{"K", qr4::aftString, size}};
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4IndexDef* index = indexes.AddCreated();
        index->SetName("IX");
        index->SetColumnCount(1);
        index->GetColumn(0).FieldName = "K";
        const auto error = ErrorOf([&] { Create("T", fields, &indexes); });
        if (size == 1354) {
            EXPECT_EQ(error,
                      Error(20081, "Error - invalid index key size = 1356 for index 'IX'. Maximum = 1355, PageSize = 4096"));
            EXPECT_TRUE(TableNames(Data).empty());
            EXPECT_EQ(PagesInUse(), before);
        } else {
            // ErrorOf gives code -1 when the call raised no error.
            EXPECT_EQ(error.Code, -1) << error.Message;
            EXPECT_EQ(TableNames(Data), std::vector<std::string>{"T"});
        }
    }
}

}  // namespace
}  // namespace qr4_tables_test
