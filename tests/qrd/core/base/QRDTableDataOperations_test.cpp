/*
 * Checks the operations on a table as a whole: deleting, emptying, renaming, loading, saving,
 * changing its indexes, and opening and closing cursors on it. Two kinds of cursor appear: a
 * TTestCursor is opened and then stands in the table's cursor list, while a TCursorDouble is only
 * given a session and passed along. Many results depend on that list, since open cursors block
 * some operations, keep the caches alive and decide on exclusive use. The tests follow the effects
 * through the table's state counters, its last operation and the calls recorded by the index
 * store.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "qrd/core/base/QRDRecordCaches.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDConst.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestCursor.h"
#include "tests/qrd/core/base/TestIndex.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::TManagedTableData;
using core_test::TTableDefs;
using core_test::TTestCursor;

// A table T (A, B, C integers; index IX on A) and two sessions.
class TableOperationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The ids have to differ, because exclusive use and the clearing of index caches are
        // decided per session.
        S1.SetSessionID(1);
        S2.SetSessionID(2);
        TTableDefs defs;
        defs.Field(u"A", aftInteger);
        defs.Field(u"B", aftInteger);
        defs.Field(u"C", aftInteger);
        defs.Index(u"IX", {u"A"});
        Table.Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    }

    // Reads the id by position, so it needs at least one index in the table and means IX only as
    // long as IX is the first.
    int32_t IndexID() const { return Table.IndexManager()->IndexDefs()->Items(0)->ObjectID(); }

    // The cursors are locals of the tests and are therefore destroyed before the table and the
    // sessions they point to.
    core_test::TDatabaseDataDouble Data;
    TManagedTableData Table{&Data, u"T"};
    core_test::TTestIndexStore Indexes;
    core_test::TSessionDouble S1, S2;
};

// The refusal does not depend on who asks: EmptyTable, RenameTable and LoadTableFromStream are
// given the open cursor itself and are refused all the same.
TEST_F(TableOperationsTest, OperationsRefusedWhileACursorIsOpen) {
    TTestCursor cursor(&Table, &S1);
    cursor.Open();
    platform::TMemoryStream stream;
    const struct {
        const char* Case;
        std::function<void()> Call;
        core_test::RaisedError Expected;
    } cases[] = {
        {"DeleteTable", [&] { Table.DeleteTable(&S1, false, false); },
         Error(20017, "Cannot delete table 'T'. Table is open by another dataset")},
        {"EmptyTable", [&] { Table.EmptyTable(&cursor, false); },
         Error(10072, "Cannot delete table 'T'. Table is open by another dataset")},
        {"RenameTable", [&] { Table.RenameTable(&cursor, u"U"); },
         Error(10150, "Cannot rename table 'T'. Table is open by another dataset")},
        {"LoadTableFromStream", [&] { Table.LoadTableFromStream(&cursor, stream); },
         Error(10152, "Cannot load table 'T'. Table is open by another dataset")},
        {"SaveTableToStream", [&] { Table.SaveTableToStream(stream, qcaNone, 0, 0, false); },
         Error(10153, "Cannot save table 'T'. Table is open by another dataset")},
    };
    for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.Call), c.Expected) << c.Case;
    // With the last argument true the open cursor is no obstacle: the code is -1 where the same
    // calls gave 10153 and 20017 above.
    EXPECT_EQ(ErrorOf([&] { Table.SaveTableToStream(stream, qcaNone, 0, 0, true); }).Code, -1);
    EXPECT_EQ(ErrorOf([&] { Table.DeleteTable(&S1, false, true); }).Code, -1) << "design mode";
    // The refused RenameTable has left the name alone.
    EXPECT_EQ(Table.TableName(), u"T");
}

// Both nil cursor errors carry the same text, so only the codes 11887 and 11888 tell which call
// raised.
TEST_F(TableOperationsTest, NilCursorsAndUnknownIndexes) {
    EXPECT_EQ(ErrorOf([&] { Table.EmptyTable(nullptr, false); }), Error(11887, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { Table.DeleteIndex(IndexID(), nullptr); }), Error(11888, "Nil pointer occured"));
    core_test::TCursorDouble cursor;
    cursor.SetSession(&S1);
    // Read after the two nil cursor calls, so that only the DeleteIndex with the unknown id lies
    // between this value and the comparison below.
    const uint8_t metaState = Table.TableState().TableMetaDataState;
    EXPECT_EQ(ErrorOf([&] { Table.DeleteIndex(99, &cursor); }), Error(11379, "Cannot find index by ID = 99"));
    EXPECT_EQ(Table.IndexManager()->IndexDefs()->Count(), 1) << "nothing changed";
    EXPECT_EQ(Table.TableState().TableMetaDataState, metaState);
}

TEST_F(TableOperationsTest, RenamingTheTableAndAField) {
    // This cursor has a session but is not opened on the table, so the check for open cursors does
    // not stop the rename.
    core_test::TCursorDouble cursor;
    cursor.SetSession(&S1);
    const uint8_t metaState = Table.TableState().TableMetaDataState;
    Table.RenameTable(&cursor, u"U");
    EXPECT_EQ(Table.TableName(), u"U");
    EXPECT_EQ(Table.TableNameCRC(), GetNameCRC(u"U", true));
    EXPECT_EQ(Table.LastTableOperation(), ltoRename);
    // The state is one byte, but metaState + 1 is computed as an int. The cast makes the expected
    // value wrap from 255 to 0 as the byte does.
    EXPECT_EQ(Table.TableState().TableMetaDataState, static_cast<uint8_t>(metaState + 1));

    // These three renames fail and must not touch the metadata state: after the one that succeeds
    // it stands at metaState + 2, one step for the table and one for the field.
    EXPECT_EQ(ErrorOf([&] { Table.RenameField(&cursor, u"X", u"Y"); }), Error(30343, "Field 'X' not found"));
    EXPECT_EQ(ErrorOf([&] { Table.RenameField(&cursor, u"B", u"C"); }),
              Error(30344, "Cannot rename field 'B'. Field 'C' already exists"));
    // The lower case 'a' finds field A, which IX covers. The message repeats the name as the
    // caller wrote it.
    EXPECT_EQ(ErrorOf([&] { Table.RenameField(&cursor, u"a", u"Z"); }),
              Error(11489, "Cannot rename field 'a' in table 'U' - index 'IX' includes this field"));
    Table.RenameField(&cursor, u"B", u"D");
    EXPECT_EQ(Table.FieldManager()->FieldDefs()->FieldDef(1)->Name(), u"D");
    EXPECT_EQ(Table.LastTableOperation(), ltoRenameField);
    EXPECT_EQ(Table.TableState().TableMetaDataState, static_cast<uint8_t>(metaState + 2));
}

TEST_F(TableOperationsTest, IndexOperationsAdvanceTheStates) {
    TTestCursor cursor(&Table, &S1);
    cursor.Open();
    // The link stands in for the dataset of the cursor and records which cursors were told about
    // an index change.
    core_test::TDataSetLinkDouble link;
    cursor.Dataset = &link;
    // A copy and not a reference, since the table's own state moves on with the calls below.
    const TQRDTableState before = Table.TableState();

    TQRDIndexDef temp;
    temp.SetName(u"TMP");
    // A unique index normally brings a constraint with it, as the next test shows. Being temporary
    // is what prevents it here.
    temp.Temporary = true;
    temp.Unique = true;
    temp.SetColumnCount(1);
    temp.Columns(0).SetFieldName(u"B");
    Table.AddIndex(&temp, &cursor);
    EXPECT_TRUE(Table.ConstraintManager()->Empty()) << "a temporary index adds no constraint";
    EXPECT_EQ(Table.LastTableOperation(), ltoAddIndex);
    EXPECT_EQ(Table.TableState().TableState, before.TableState + 1);
    EXPECT_EQ(Table.TableState().TableMetaDataState, static_cast<uint8_t>(before.TableMetaDataState + 1));
    EXPECT_EQ(cursor.IndexDefs()->Count(), 2) << "the cursors took the new definitions";
    EXPECT_EQ(link.UpdatedCursors.size(), 1u);

    // AddIndex has written the new object id into temp, which is how the caller can name the index
    // from now on.
    Table.EmptyIndex(temp.ObjectID(), 1);
    EXPECT_EQ(Table.LastTableOperation(), ltoEmptyIndex);
    EXPECT_EQ(Indexes.Data(temp.ObjectID()).Calls.Empty, 1);

    Table.DeleteIndex(temp.ObjectID(), &cursor);
    EXPECT_EQ(Table.LastTableOperation(), ltoDeleteIndex);
    EXPECT_EQ(cursor.IndexDefs()->Count(), 1);
    // AddIndex accounted for the first step; emptying and deleting the index add two more, so the
    // counter stands at + 3.
    EXPECT_EQ(Table.TableState().TableState, before.TableState + 3);

    Table.DeleteAllIndexes(&cursor);
    EXPECT_EQ(Table.IndexManager()->IndexDefs()->Count(), 0);
}

// The constraint takes the name of the index and refers to index and column by object id. Deleting
// the index has to remove it too, or it would point to an index that no longer exists.
TEST_F(TableOperationsTest, AUniqueIndexBringsItsConstraintAndTakesItAway) {
    TTestCursor cursor(&Table, &S1);
    cursor.Open();
    TQRDIndexDef ux;
    ux.SetName(u"UX");
    ux.Unique = true;
    ux.SetColumnCount(1);
    ux.Columns(0).SetFieldName(u"A");
    Table.AddIndex(&ux, &cursor);
    const TQRDConstraintDefs* constraints = Table.ConstraintManager()->ConstraintDefs();
    ASSERT_EQ(constraints->Count(), 1);
    // The cast gives nullptr for a constraint of another class, and the ASSERT stops the test
    // before the pointer is used.
    const auto* unique = dynamic_cast<const TQRDConstraintDefUnique*>(constraints->ConstraintDef(0));
    ASSERT_NE(unique, nullptr);
    EXPECT_EQ(unique->ConstraintType(), ctUnique);
    EXPECT_EQ(unique->Name(), u"UX");
    EXPECT_EQ(unique->IndexObjectID, ux.ObjectID());
    EXPECT_EQ(unique->Columns.at(0).ColumnObjectID, Table.FieldManager()->FieldDefs()->Items(0)->ObjectID());
    Table.DeleteIndex(ux.ObjectID(), &cursor);
    // The pointer was fetched before the index was deleted, so the manager must keep the same list
    // object and only change its contents.
    EXPECT_EQ(constraints->Count(), 0);
    EXPECT_TRUE(Table.ConstraintManager()->Empty());
}

TEST_F(TableOperationsTest, EmptyingTheTableEmptiesEveryIndex) {
    core_test::TCursorDouble cursor;
    cursor.SetSession(&S2);
    Table.EmptyTable(&cursor, false);
    EXPECT_EQ(Indexes.Data(IndexID()).Calls.Empty, 1);
}

// Both caches belong to the table and are shared by its cursors. Closing c1 leaves them alone
// because c2 is still open; closing c2 drops them, and a later open makes them again.
TEST_F(TableOperationsTest, CachesLiveFromTheFirstOpenToTheLastClose) {
    TTestCursor c1(&Table, &S1), c2(&Table, &S2);
    EXPECT_EQ(Table.RecordBufferCache(), nullptr);
    c1.Open();
    ASSERT_NE(Table.RecordBufferCache(), nullptr);
    ASSERT_NE(Table.FindRecordCache(), nullptr);
    EXPECT_TRUE(c1.IsOpen());
    c2.Open();
    EXPECT_EQ(Table.CursorList().size(), 2u);
    c1.CloseTable();
    EXPECT_NE(Table.RecordBufferCache(), nullptr);
    c2.CloseTable();
    EXPECT_EQ(Table.RecordBufferCache(), nullptr);
    EXPECT_EQ(Table.FindRecordCache(), nullptr);
    EXPECT_TRUE(Table.CursorList().empty());
    c1.Open();
    EXPECT_NE(Table.RecordBufferCache(), nullptr);
    c1.CloseTable();
    c1.CloseTable();  // a closed cursor does nothing
}

// The cache is cleared per session, not per cursor. Closing a reports nothing, closing b reports
// session 1 once, and session 2 does not appear because its cursor stays open.
TEST_F(TableOperationsTest, ClosingTheLastCursorOfASessionClearsItsIndexCache) {
    TTestCursor a(&Table, &S1), b(&Table, &S1), other(&Table, &S2);
    a.Open();
    b.Open();
    other.Open();
    // A reference, so that the later checks see what the closing calls add to the list.
    auto& cleared = Indexes.Data(IndexID()).Calls.ClearedSessions;
    Table.IndexManager()->OpenIndex(IndexID());  // an open index hears the clear
    a.CloseTable();
    EXPECT_TRUE(cleared.empty()) << "session 1 still has a cursor";
    b.CloseTable();
    EXPECT_EQ(cleared, std::vector<int32_t>{1});
}

TEST_F(TableOperationsTest, ExclusivityIsCheckedAndRecomputed) {
    // The third argument asks for exclusive use. The check refuses such a cursor only while
    // another session has the table open, so the cursor of S1 is no obstacle to sameSession.
    TTestCursor shared(&Table, &S1), exclusive(&Table, &S2, true);
    shared.Open();
    EXPECT_TRUE(Table.CheckCannotOpenExclusive(&exclusive));
    TTestCursor sameSession(&Table, &S1, true);
    EXPECT_FALSE(Table.CheckCannotOpenExclusive(&sameSession));
    EXPECT_FALSE(Table.CheckCannotOpenExclusive(&shared)) << "a shared open is never refused here";
    shared.CloseTable();
    EXPECT_FALSE(Table.CheckCannotOpenExclusive(&exclusive));
    exclusive.Open();
    // A shared cursor joins the exclusive one and leaves again. Its closing makes the table work
    // out the flag from the cursors that remain, and the answer must still be true.
    shared.Open();
    shared.CloseTable();
    EXPECT_TRUE(Table.Exclusive()) << "an exclusive cursor is still open";
    exclusive.CloseTable();
    EXPECT_FALSE(Table.Exclusive());
}

// The call raises, yet the cursor is already out of the list. Were it left there, the list would
// keep a pointer to a local that ends with this test.
TEST_F(TableOperationsTest, ClosingACursorWithoutASessionRaises) {
    TTestCursor cursor(&Table, &S1);
    cursor.Open();
    cursor.SetSession(nullptr);
    EXPECT_EQ(ErrorOf([&] { Table.CloseTable(&cursor); }), Error(11631, "Nil pointer occured"));
    EXPECT_TRUE(Table.CursorList().empty());
}

}  // namespace
}  // namespace qrd
