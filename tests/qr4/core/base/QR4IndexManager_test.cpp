// The index manager over test indexes: the fan-out of record changes, root pages, the
// re-read before a delete, emptying, comparisons and the objects they open, builds that
// fail, the unsupported operations, the stream form and destruction.

#include "qr4/core/base/QR4IndexManager.h"

#include <gtest/gtest.h>

#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/IndexDoubles.h"
#include "tests/qr4/core/base/ManagedTableDoubles.h"

namespace qr4::core_test {
namespace {

// Runs the index manager of a table against index doubles that record their calls and entries in
// one shared store. The cursor's current and edit buffers are both the fixture's single record, so
// a test sets values there, puts them into the slots under an id and then hands the cursor to the
// manager. Counts of created, destroyed, dropped and changed indexes in the store then show what
// the manager did. The counts add up over a whole test, so later expectations include the calls
// made before them.
class IndexManagerTest : public ::testing::Test {
protected:
    IndexManagerTest() : Table(&Database, "T", {{"A", aftInteger}, {"B", aftInteger}}), Cursor({{"A", aftInteger},
                                                                                                {"B", aftInteger}}) {
        // The cursor has no session here. The caches cleared by record changes are then reported
        // for session -1, which RecordChangesReachEveryIndexAndClearTheirCaches expects.
        Cursor.FSession = nullptr;
        Record = std::make_unique<TTableRecord>(Table);
        // Both cursor buffers alias Record. What a test sets in Record is what the manager sees,
        // and a re-read into the cursor's buffer overwrites Record in turn.
        Cursor.FCurrentRecordBuffer = Record->Data();
        Cursor.FEditRecordBuffer = Record->Data();
    }

    // Stores the record under id (n, 0) and makes it the cursor's current one.
    void Current(int32_t n, int32_t A, int32_t B) {
        Record->SetInt("A", A).SetInt("B", B);
        Cursor.CurrentRecordID = {n, 0};
        // The slots hold the bytes as they are at this moment. A later SetInt on Record alone does
        // not reach them, so a test can make the buffer and the stored record differ.
        Table.Slots->Put(Cursor.CurrentRecordID, Record->Data(), Table.Fields().GetMemoryRecordBufferSize());
    }

    TQR4BaseIndexManager& Manager() { return *Table.IndexManager(); }

    // Declared first and so destroyed last: indexes still open when the table goes are counted in
    // a store that still exists.
    TTestIndexStore Store;
    TDatabaseDataDouble Database;
    TManagedTable Table;
    TCursorDouble Cursor;
    std::unique_ptr<TTableRecord> Record;
};

TEST_F(IndexManagerTest, RecordChangesOnATableWithoutIndexesCallNoIndex) {
    Current(1, 1, 1);
    Manager().InsertRecord(&Cursor);
    Manager().UpdateRecord(&Cursor);
    Manager().DeleteRecord(&Cursor);
    // No index object is even created when the definition list is empty.
    EXPECT_EQ(Store.Count.Created, 0);
    EXPECT_EQ(Store.Count.RecordCalls(), 0);
}

TEST_F(IndexManagerTest, RecordChangesReachEveryIndexAndClearTheirCaches) {
    Table.AddIndexDef("IA", 5, {"A"});
    Table.AddIndexDef("IB", 6, {"B"});
    Current(1, 1, 2);
    Manager().InsertRecord(&Cursor);
    // The same id gets new values before the update. B stays 2, yet the index on B is called as
    // well, because the fan-out does not depend on which column changed.
    Current(1, 3, 2);
    Manager().UpdateRecord(&Cursor);
    Manager().DeleteRecord(&Cursor);
    EXPECT_EQ(Store.Count.Inserts, 2);
    EXPECT_EQ(Store.Count.Updates, 2);
    EXPECT_EQ(Store.Count.Deletes, 2);
    // Three changes on two indexes give six clears, each for session -1 because the cursor has
    // none.
    EXPECT_EQ(Store.Count.ClearedSessions, std::vector<int32_t>(6, -1));
    // The delete removes the key for A = 3, the stored value after the update; no entry for the
    // earlier A = 1 is left behind either.
    EXPECT_TRUE(Store.Entries[5].empty());
}

TEST_F(IndexManagerTest, TheFirstInsertCopiesTheNewRootPageIntoTheDefinitionAndItsStream) {
    TQR4IndexDef* def = Table.AddIndexDef("IA", 5, {"A"});
    // The definition starts without this page. The index gets it with its first insert, and the
    // manager has to copy it back, or the next opening would not find the tree.
    Store.RootPageForFirstInsert = 42;
    Current(1, 1, 1);
    Manager().InsertRecord(&Cursor);
    EXPECT_EQ(def->RootPageNo, 42);

    TQR4MemoryStream saved;
    Manager().SaveToStream(saved);
    TQR4IndexDefs reread;
    // The definition list stands first in the manager's stream, so after rewinding it can be read
    // on its own and the page store part behind it is left unread.
    saved.SetPosition(0);
    reread.LoadFromStream(saved);
    ASSERT_EQ(reread.Count(), 1);
    EXPECT_EQ(reread.GetIndexDef(0)->RootPageNo, 42);
}

TEST_F(IndexManagerTest, ADeleteWhoseRereadFailsTouchesNoIndex) {
    Table.AddIndexDef("IA", 5, {"A"});
    Current(1, 1, 1);
    Manager().InsertRecord(&Cursor);
    // The insert above worked; from here on reads of the slots fail, so the delete cannot fetch
    // the stored record whose keys it would remove.
    Table.Slots->FailReads = true;
    EXPECT_EQ(ErrorOf([&] { Manager().DeleteRecord(&Cursor); }).Code, -1);
    EXPECT_EQ(Store.Count.Deletes, 0);
    // The entry made by the insert is still there, so index and table stay in step when the delete
    // gives up.
    EXPECT_EQ(Store.Entries[5].size(), 1u);
}

TEST_F(IndexManagerTest, ADeleteRemovesTheKeysOfTheStoredRecord) {
    Table.AddIndexDef("IA", 5, {"A"});
    Current(1, 7, 1);
    Manager().InsertRecord(&Cursor);
    Record->SetInt("A", 99);  // the cursor's buffer changed since; the stored record wins
    Manager().DeleteRecord(&Cursor);
    // The entry was made for A = 7. Had the delete built its key from the buffer's 99, this entry
    // would not have matched.
    EXPECT_EQ(Store.Entries[5].size(), 0u);
    int32_t a = 0;
    // The re-read went into the cursor's buffer, which is Record, so the 99 has been replaced by
    // the stored 7.
    GetRecordBufferFieldData(Table.FieldNo("A"), Table.Fields(), &a, Record->Data());
    EXPECT_EQ(a, 7);
}

TEST_F(IndexManagerTest, EmptyingAnIndexThatNeverGotARecordDropsItOnceAndKeepsNoRoot) {
    TQR4IndexDef* def = Table.AddIndexDef("IA", 5, {"A"});
    Manager().EmptyIndex(1, 5);
    // Minus one stands for an index without a root page. Emptying leaves this value even though
    // the index had no page before.
    EXPECT_EQ(def->RootPageNo, -1);
    EXPECT_EQ(Store.Count.Drops, 1);
    // The object opened for the emptying is closed again, while the definition stays in the list.
    EXPECT_EQ(Manager().FindOpenIndex(5), nullptr);
    EXPECT_EQ(Manager().IndexDefs().Count(), 1);
}

TEST_F(IndexManagerTest, DroppingRemovesTheDefinitionsAfterEmptyingThem) {
    Table.AddIndexDef("IA", 5, {"A"});
    Table.AddIndexDef("IB", 6, {"B"});
    Current(1, 1, 1);
    Manager().InsertRecord(&Cursor);
    // Emptying resets both roots but keeps both definitions. The drops below start from indexes
    // that are already empty.
    Manager().EmptyAllIndexes(1);
    EXPECT_EQ(Manager().IndexDefs().GetIndexDef(0)->RootPageNo, -1);
    EXPECT_EQ(Manager().IndexDefs().GetIndexDef(1)->RootPageNo, -1);
    Manager().DropIndex(1, 5);
    EXPECT_EQ(Manager().IndexDefs().Count(), 1);
    Manager().DropAllIndexes(1);
    EXPECT_EQ(Manager().IndexDefs().Count(), 0);
    // Emptying both indexes gives two drops, DropIndex a third and DropAllIndexes a fourth for the
    // one index left.
    EXPECT_EQ(Store.Count.Drops, 4);
}

TEST_F(IndexManagerTest, ComparisonsCountColumnsAndReportUnknownIndexes) {
    Table.AddIndexDef("IAB", 5, {"A", "B"});
    TTableRecord other(Table);
    other.SetInt("A", 1).SetInt("B", 3);
    Record->SetInt("A", 1).SetInt("B", 2);
    // A column count of 0 means the whole index, here two columns. A is 1 in both records, so B
    // decides: 2 is less than 3 and the result is -1.
    EXPECT_EQ(Manager().CompareRecordBuffersByIndex(5, Record->Data(), other.Data(), 0), -1);
    EXPECT_EQ(Store.Count.LastCompareCount, 2);
    // With a count of 1 the comparison stops after A, which is equal, and B is not looked at.
    EXPECT_EQ(Manager().CompareRecordBuffersByIndex(5, Record->Data(), other.Data(), 1), 0);
    // The error for an unknown index depends on the count. With 0 the number of columns has to be
    // found from the definition first and that lookup fails; with 1 the failure is the one
    // OpenIndex reports.
    EXPECT_EQ(ErrorOf([&] { Manager().CompareRecordBuffersByIndex(99, Record->Data(), other.Data(), 0); }),
              Error(11497, "Cannot find index by ID = 99"));
    EXPECT_EQ(ErrorOf([&] { Manager().CompareRecordBuffersByIndex(99, Record->Data(), other.Data(), 1); }),
              Error(20018, "Index not found"));
}

TEST_F(IndexManagerTest, AComparisonClosesOnlyTheIndexItOpened) {
    Table.AddIndexDef("IA", 5, {"A"});
    Table.AddIndexDef("IB", 6, {"B"});
    // Index 5 is open before the comparison, so a caller may still hold this pointer and the
    // manager must not free the object under it.
    TQR4Index* open = Manager().OpenIndex(5);
    Manager().CompareRecordBuffersByIndex(5, Record->Data(), Record->Data(), 0);
    EXPECT_EQ(Manager().FindOpenIndex(5), open);
    EXPECT_EQ(Store.Count.Destroyed, 0);

    // Index 6 was not open. The comparison opens it for itself and frees it afterwards, which
    // accounts for the one destroyed object.
    Manager().CompareRecordBuffersByIndex(6, Record->Data(), Record->Data(), 0);
    EXPECT_EQ(Manager().FindOpenIndex(6), nullptr);
    EXPECT_EQ(Store.Count.Destroyed, 1);
}

TEST_F(IndexManagerTest, OpeningFindsTheOpenObjectOrReportsAMissingDefinition) {
    Table.AddIndexDef("IA", 5, {"A"});
    TQR4Index* first = Manager().OpenIndex(5);
    EXPECT_EQ(Manager().OpenIndex(5), first);
    EXPECT_EQ(Store.Count.Created, 1);
    EXPECT_EQ(first->IndexDef()->Name(), "IA");
    EXPECT_EQ(ErrorOf([&] { Manager().OpenIndex(7); }), Error(20018, "Index not found"));
    Manager().CloseIndex(7);  // not open: ignored
    // One close frees the object although it was opened twice: openings are not counted, so a
    // pointer from either OpenIndex call is dangling after this.
    Manager().CloseIndex(5);
    EXPECT_EQ(Manager().FindOpenIndex(5), nullptr);
    EXPECT_EQ(Store.Count.Destroyed, 1);
}

TEST_F(IndexManagerTest, CreateIndexTakesANewObjectIdAndTheBuiltRootAndLeavesNothingOpen) {
    // An index already in the list, so that the new one must be appended at position 1 rather than
    // replace it.
    Table.AddIndexDef("IA", 5, {"A"});
    TQR4IndexDef def;
    def.SetName("IB");
    def.SetColumnCount(1);
    def.GetColumn(0).FieldName = "B";
    Store.RootPageForFirstInsert = 17;
    const int32_t id = Manager().CreateIndex(&Cursor, def);
    // The new id is written back into the caller's definition as well as into the manager's list,
    // so the caller can open the index by it.
    EXPECT_EQ(def.ObjectID, id);
    ASSERT_EQ(Manager().IndexDefs().Count(), 2);
    EXPECT_EQ(Manager().IndexDefs().GetIndexDef(1)->ObjectID, id);
    EXPECT_EQ(Manager().IndexDefs().GetIndexDef(1)->RootPageNo, 17);
    EXPECT_TRUE(Manager().OpenIndexList().empty());
    // The object used for the build is freed once its root page is in the definition.
    EXPECT_EQ(Store.Count.Destroyed, 1);
}

TEST_F(IndexManagerTest, ABuildThatFailsLeavesTheDefinitionsAsTheyWereAndPassesItsError) {
    Table.AddIndexDef("IA", 5, {"A"});
    // Saving the list to bytes compares its stored settings as well as the number of definitions.
    const Bytes before = Saved(Manager().IndexDefs());
    Store.FailBuild = true;
    TQR4IndexDef def;
    def.SetName("IB");
    EXPECT_EQ(ErrorOf([&] { Manager().CreateIndex(&Cursor, def); }), Error(77001, "index build failed"));
    EXPECT_EQ(Saved(Manager().IndexDefs()), before);
    // One object was created for the build and one was destroyed, so the error does not leak the
    // half-built index.
    EXPECT_EQ(Store.Count.Created, 1);
    EXPECT_EQ(Store.Count.Destroyed, 1);
}

TEST_F(IndexManagerTest, TemporaryIndexesAreNotSupported) {
    // Null arguments are enough, as both calls refuse before doing any work. The text is the same,
    // but the codes 11389 and 11390 tell the two operations apart.
    EXPECT_EQ(ErrorOf([&] { Manager().CreateTemporaryIndex(&Cursor, nullptr, nullptr, nullptr); }),
              Error(11389, "Error - operation is not supported"));
    EXPECT_EQ(ErrorOf([&] { Manager().FindOrCreateIndex(&Cursor, nullptr, nullptr, nullptr); }),
              Error(11390, "Error - operation is not supported"));
}

TEST_F(IndexManagerTest, TheStreamFormIsTheDefinitionListThenThePageStorePart) {
    Table.AddIndexDef("IA", 5, {"A"}, true);
    TQR4MemoryStream saved;
    Manager().SaveToStream(saved);
    const Bytes defsOnly = Saved(Manager().IndexDefs());
    const Bytes all(saved.Buffer(), saved.Buffer() + saved.StreamSize());
    // There is no length or separator between the parts: the four marker bytes follow the last
    // definition directly.
    EXPECT_EQ(all, Concat({defsOnly, Bytes{'P', 'A', 'G', 'E'}}));

    // The target has another name and just the field A, which is enough for the one index on A.
    TManagedTable copy(&Database, "U", {{"A", aftInteger}});
    saved.SetPosition(0);
    copy.IndexManager()->LoadFromStream(saved);
    ASSERT_EQ(copy.IndexManager()->IndexDefs().Count(), 1);
    EXPECT_EQ(copy.IndexManager()->IndexDefs().GetIndexDef(0)->Name(), "IA");
    EXPECT_EQ(copy.Pages.LoadedMarker, "PAGE");
    // Loading must consume exactly what saving wrote, otherwise data following it in a longer
    // stream would be read from the wrong place.
    EXPECT_EQ(saved.Position(), saved.Size());
}

TEST_F(IndexManagerTest, NavigationRereadsTheCurrentRecordUnlessAtAnEnd) {
    Table.AddIndexDef("IA", 5, {"A"});
    Current(1, 5, 0);
    Manager().InsertRecord(&Cursor);
    Current(2, 3, 0);
    Manager().InsertRecord(&Cursor);

    TQR4NavigationInfo info;
    info.IndexID = 5;
    info.RecordBuffer = Record->Data();
    // In index order record 2 (A = 3) comes before record 1 (A = 5). Going to the first position
    // needs no starting key, so no stored record is read.
    info.FirstPosition = true;
    info.GetRecordMode = grmNext;
    const int readsBefore = Table.Slots->Reads;
    Manager().GetRecordBuffer(1, info);
    EXPECT_EQ(Table.Slots->Reads, readsBefore);
    EXPECT_EQ(info.RecordID, (TQR4RecordID{2, 0}));

    // Now the step starts from the current record. Record 2 is read once to get its key, and the
    // next entry is record 1.
    info.FirstPosition = false;
    Manager().GetRecordBuffer(1, info);
    EXPECT_EQ(Table.Slots->Reads, readsBefore + 1);
    EXPECT_EQ(info.RecordID, (TQR4RecordID{1, 0}));

    Table.Slots->FailReads = true;  // a record gone: the navigation answer stays as passed
    // A step past the last record would answer grrEOF, so a grrBOF that survives shows that the
    // answer was not written.
    info.GetRecordResult = grrBOF;
    Manager().GetRecordBuffer(1, info);
    EXPECT_EQ(info.GetRecordResult, grrBOF);
    EXPECT_EQ(info.RecordID, (TQR4RecordID{1, 0}));
}

// From a position the index holds, a step that finds a record reads only that record; a
// step that stays reads the record it started from, and leaves the answer as passed when
// that record is gone, as a read before the step would.
TEST_F(IndexManagerTest, NavigationFromAHeldPositionRereadsOnlyWhenTheStepStays) {
    Table.AddIndexDef("IA", 5, {"A"});
    Current(1, 5, 0);
    Manager().InsertRecord(&Cursor);
    Current(2, 3, 0);
    Manager().InsertRecord(&Cursor);
    // Copies the bytes of record 2 while Record still holds them; the next call to Current
    // overwrites the buffer.
    const std::vector<uint8_t> second(Record->Data(), Record->Data() + Table.Fields().GetMemoryRecordBufferSize());
    Current(1, 5, 0);
    const std::vector<uint8_t> first(Record->Data(), Record->Data() + Table.Fields().GetMemoryRecordBufferSize());
    // From here the index double can step from a record id alone, so the manager does not need the
    // starting record's key beforehand.
    Store.HoldsPositions = true;
    // A buffer of its own for the navigation keeps its writes out of Record, and the snapshots
    // above give the expected contents.
    TTableRecord scratch(Table);
    const auto bytes = [&] {
        return std::vector<uint8_t>(scratch.Data(), scratch.Data() + Table.Fields().GetMemoryRecordBufferSize());
    };
    TQR4NavigationInfo info;
    info.IndexID = 5;
    info.RecordBuffer = scratch.Data();
    info.RecordID = {2, 0};
    info.GetRecordMode = grmNext;
    int reads = Table.Slots->Reads;

    Manager().GetRecordBuffer(1, info);  // moves on: no read of record 2
    EXPECT_EQ(Table.Slots->Reads, reads);
    EXPECT_EQ(info.GetRecordResult, grrOK);
    EXPECT_EQ(info.RecordID, (TQR4RecordID{1, 0}));
    EXPECT_EQ(bytes(), first);

    // Spoils the buffer on purpose: the comparison with the first snapshot can then hold only if
    // record 1 really was read back.
    scratch.SetInt("A", 99);
    Manager().GetRecordBuffer(1, info);  // stays at the end: record 1 is read back
    EXPECT_EQ(Table.Slots->Reads, reads + 1);
    EXPECT_EQ(info.GetRecordResult, grrEOF);
    EXPECT_EQ(info.RecordID, (TQR4RecordID{1, 0}));
    EXPECT_EQ(bytes(), first);

    Table.Slots->FailReads = true;  // stays, and record 1 is gone: the answer stays as passed
    info.GetRecordResult = grrBOF;
    Manager().GetRecordBuffer(1, info);
    // The failed read is counted too, which shows that it was tried after the step stayed.
    EXPECT_EQ(Table.Slots->Reads, reads + 2);
    EXPECT_EQ(info.GetRecordResult, grrBOF);
    EXPECT_EQ(info.RecordID, (TQR4RecordID{1, 0}));

    reads = Table.Slots->Reads;  // a step that reads a record answers as before
    // Slot reads still fail, yet stepping back from A = 5 to A = 3 succeeds, because this path
    // does not re-read the starting record.
    info.GetRecordMode = grmPrior;
    info.GetRecordResult = grrOK;
    Manager().GetRecordBuffer(1, info);
    EXPECT_EQ(Table.Slots->Reads, reads);
    EXPECT_EQ(info.GetRecordResult, grrOK);
    EXPECT_EQ(info.RecordID, (TQR4RecordID{2, 0}));
    EXPECT_EQ(bytes(), second);

    Table.Slots->FailReads = false;  // an index that does not hold the position: read first
    // Without a held position the old order applies: one read of record 2 for its key, then the
    // step to record 1. Reads must work again for this.
    Store.HoldsPositions = false;
    info.GetRecordMode = grmNext;
    Manager().GetRecordBuffer(1, info);
    EXPECT_EQ(Table.Slots->Reads, reads + 1);
    EXPECT_EQ(info.RecordID, (TQR4RecordID{1, 0}));
}

TEST(IndexManagerLifetime, DestructionFreesEveryOpenIndex) {
    TTestIndexStore store;
    TDatabaseDataDouble database;
    {
        // The inner scope ends the table while the store is still alive, so that the frees can be
        // counted after it. Both indexes are left open on purpose.
        TManagedTable table(&database, "T", {{"A", aftInteger}});
        table.AddIndexDef("I1", 1, {"A"});
        table.AddIndexDef("I2", 2, {"A"});
        table.IndexManager()->OpenIndex(1);
        table.IndexManager()->OpenIndex(2);
        EXPECT_EQ(store.Count.Destroyed, 0);
    }
    EXPECT_EQ(store.Count.Destroyed, 2);
}

}  // namespace
}  // namespace qr4::core_test
