// Memory tables and memory databases: session numbers, records and where a delete leaves
// the cursor, BLOB values through updates, deletes of visible records, renaming and
// emptying, and freeing a database with tables still in use.

#include "qr4/storage/tables/QR4MemoryTableData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4RecordBuffer.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"
#include "tests/qr4/storage/tables/MemoryTableSupport.h"

namespace qr4_tables_test {
namespace {

// Used wherever a single value per record is enough. N has index 0, and records inserted in a row
// with InsertInts take slots 0, 1, 2 and so on, which the checks on CurrentRecordID count on.
const MemoryFields kInts = {{"N", qr4::aftInteger}};
// B has index 1 here. The NULL step of the BLOB update test sets bit 1 by hand, so adding a field
// in front of B would make that step mark the wrong field.
const MemoryFields kBlobs = {{"N", qr4::aftInteger}, {"B", qr4::aftBlob}};

using Bytes = std::vector<uint8_t>;

// The fixture has already connected both sessions in order, which gives them 0 and 1.
// Disconnecting Session2 frees number 1, yet connecting it again yields 2, so LastSessionID tells
// the highest number handed out and not how many sessions are connected.
TEST_F(MemoryTableTest, SessionNumbersCountUpAndAreNeverReused) {
    EXPECT_EQ(Session1->SessionID(), 0);
    EXPECT_EQ(Session2->SessionID(), 1);
    Data->DisconnectSession(Session2.get());
    Data->ConnectSession(Session2.get());
    EXPECT_EQ(Session2->SessionID(), 2);
    EXPECT_EQ(Data->LastSessionID(), 2);
}

TEST_F(MemoryTableTest, ANewDatabaseIsInMemoryWithoutPageManager) {
    qr4::TQR4MemoryDatabaseData fresh;
    EXPECT_TRUE(fresh.InMemory());
    EXPECT_FALSE(fresh.Temporary());
    EXPECT_EQ(fresh.PageManager(), nullptr);
    // With -1 before any session, counting up by one gives the first session number 0.
    EXPECT_EQ(fresh.LastSessionID(), -1);
}

TEST_F(MemoryTableTest, CreateTableRefusesNoFieldsAndGivesTheStoreItsFirstAllocation) {
    qr4::TQR4MemoryTableData* table = Table("T");
    // The cursor is built without fields and the table has not been created yet, so the empty
    // field list is what CreateTable trips over.
    TTableCursor cursor(*table, {}, Session1.get());
    qr4::TQR4FieldDefs none;
    EXPECT_EQ(ErrorOf([&] { table->CreateTable(&cursor, &none, nullptr, nullptr); }).Message,
              WithCode("Error creating table - no fields were specified", 10025));
    qr4::TQR4MemoryTableData* made = Create("U", kInts);
    TTableCursor* c = Open(made, kInts);
    c->InsertInts({{"N", 1}});
    // One inserted record gives 1000 allocated slots: the store grows in blocks, so this count is
    // capacity. Use GetRecordCount for the number of records.
    EXPECT_EQ(made->MemoryRecordManager()->AllocatedRecordCount(), 1000);
    EXPECT_TRUE(made->InMemory());
    // The database data has no page manager in memory mode, so the table answers with the one it
    // owns itself.
    EXPECT_EQ(made->GetPageManager(), made->MemoryPageManager());
}

TEST_F(MemoryTableTest, RecordsReadBackAndCountUnderRecordNumbers) {
    qr4::TQR4MemoryTableData* table = Create("T", kInts);
    TTableCursor* c = Open(table, kInts);
    InsertInts(c, 10, 5);
    EXPECT_EQ(ReadInts(c), (std::vector<int32_t>{10, 11, 12, 13, 14}));
    EXPECT_EQ(c->GetRecordCount(), 5);
    // Record numbers start at 1 while slots start at 0: record 3 is the value 12, stored in slot
    // 2, hence the record ID {2, 0} below.
    c->SetRecNo(3);
    EXPECT_EQ(c->GetRecNo(), 3);
    EXPECT_EQ(c->CurrentRecordID, (qr4::TQR4RecordID{2, 0}));
    // Only PageNo takes part in the comparison. {1, 9} sorts before {2, 0} although 9 is greater
    // than 0, and {2, 9} equals {2, 0}, because a memory table keeps its slot number in PageNo.
    EXPECT_EQ(table->CompareRecordID({1, 9}, {2, 0}), -1);
    EXPECT_EQ(table->CompareRecordID({2, 9}, {2, 0}), 0);
}

// Where a delete leaves the cursor: on the next record, on the previous one after the
// last, at the first position after the only one.
TEST_F(MemoryTableTest, DeletingTheCursorsRecordMovesTheCursor) {
    qr4::TQR4MemoryTableData* table = Create("T", kInts);
    TTableCursor* c = Open(table, kInts);
    InsertInts(c, 0, 3);
    // Three deletes follow over slots 0, 1 and 2. Record 2 is slot 1; deleting it moves the cursor
    // on to slot 2. That leaves slots 0 and 2, so record 2 is then slot 2, the last one, and its
    // delete moves the cursor back to slot 0.
    c->SetRecNo(2);
    ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    ASSERT_TRUE(table->DeleteRecord(c));
    EXPECT_EQ(c->CurrentRecordID.PageNo, 2);
    EXPECT_FALSE(c->FirstPosition);
    c->SetRecNo(2);
    ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    ASSERT_TRUE(table->DeleteRecord(c));
    EXPECT_EQ(c->CurrentRecordID.PageNo, 0);
    EXPECT_FALSE(c->FirstPosition);
    // No SetRecNo this time: the record is read from where the last delete left the cursor, which
    // shows that the position is a usable one and not just a number.
    ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    ASSERT_TRUE(table->DeleteRecord(c));
    EXPECT_TRUE(c->FirstPosition);
    EXPECT_FALSE(c->LastPosition);
    EXPECT_EQ(c->GetRecordCount(), 0);
}

TEST_F(MemoryTableTest, UpdatesReleaseTheBLOBValuesTheyReplace) {
    qr4::TQR4MemoryTableData* table = Create("T", kBlobs);
    TTableCursor* c = Open(table, kBlobs);
    // The buffer is initialised before any field is set, so whatever an earlier record left in it,
    // BLOB values included, does not enter the new one.
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    c->SetInt("N", 1);
    PutBlob(c, table, "B", {1, 2, 3});
    ASSERT_TRUE(table->InsertRecord(c));
    // Blocks are counted against BlocksBefore, so blocks that exist outside the test do not
    // matter. One stored value means exactly one block more.
    EXPECT_EQ(qr4::TQR4BlobBlocks::Count(), BlocksBefore + 1);
    // A new value: the old block goes.
    PutBlob(c, table, "B", {4, 5});
    // The new value has a block of its own next to the stored one, so a count of two more than
    // before would mean that the update kept the replaced block.
    ASSERT_TRUE(table->UpdateRecord(c));
    EXPECT_EQ(qr4::TQR4BlobBlocks::Count(), BlocksBefore + 1);
    // The value kept: its block stays.
    c->SetInt("N", 2);
    // The buffer still holds the value that is stored. An update that released the old value
    // without comparing would free the block the record goes on using; the count and the read of
    // {4, 5} below catch that.
    ASSERT_TRUE(table->UpdateRecord(c));
    EXPECT_EQ(qr4::TQR4BlobBlocks::Count(), BlocksBefore + 1);
    ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    EXPECT_EQ(BlobOf(c->FCurrentRecordBuffer, table, "B"), (Bytes{4, 5}));
    // NULL: the block goes.
    qr4::SetBufferBit(true, 1, c->FCurrentRecordBuffer);
    // Bit 1 is the NULL flag of field 1, B. Only the flag was changed in the buffer, so the update
    // has to release the block on the strength of the flag alone.
    ASSERT_TRUE(table->UpdateRecord(c));
    EXPECT_EQ(qr4::TQR4BlobBlocks::Count(), BlocksBefore);
}

TEST_F(MemoryTableTest, DeletingAllVisibleRecordsReleasesThemAtOnce) {
    qr4::TQR4MemoryTableData* table = Create("T", kBlobs);
    TTableCursor* c = Open(table, kBlobs);
    for (int32_t n = 0; n < 50; ++n) {
        c->InternalInitRecord(c->FCurrentRecordBuffer, true);
        c->SetInt("N", n);
        // Each record owns one block of ten bytes, so the block count rises by one for each
        // insert, to 50 in all.
        PutBlob(c, table, "B", Bytes(10, static_cast<uint8_t>(n)));
        ASSERT_TRUE(table->InsertRecord(c));
    }
    EXPECT_EQ(qr4::TQR4BlobBlocks::Count(), BlocksBefore + 50);
    table->DeleteVisibleRecords(c);
    EXPECT_EQ(qr4::TQR4BlobBlocks::Count(), BlocksBefore);
    // Zero allocated slots means that the store gave up its arrays altogether; 50 deleted slots
    // kept for reuse would still count as allocated here.
    EXPECT_EQ(table->MemoryRecordManager()->AllocatedRecordCount(), 0);
    // The cursor's old position names a slot that no longer exists, so it has to be put back at
    // the start.
    EXPECT_TRUE(c->FirstPosition);
    EXPECT_EQ(c->GetRecordCount(), 0);
}

TEST_F(MemoryTableTest, DeletingFilteredRecordsTakesOnlyTheVisibleOnes) {
    qr4::TQR4MemoryTableData* table = Create("T", kBlobs);
    TTableCursor* c = Open(table, kBlobs);
    for (int32_t n = 0; n < 10; ++n) {
        c->InternalInitRecord(c->FCurrentRecordBuffer, true);
        c->SetInt("N", n);
        PutBlob(c, table, "B", {static_cast<uint8_t>(n)});
        ASSERT_TRUE(table->InsertRecord(c));
    }
    // The filter takes a dataset link as its second argument, so the cursor gets a double to pass
    // on. The link lives on the stack and the cursor outlives it, which is why Dataset is cleared
    // again further down.
    qr4::core_test::TDataSetLinkDouble link;
    link.HandleCursor = c;
    c->Dataset = &link;
    const qr4::TQR4FieldDefs* fields = c->FieldDefs();
    // The filter reads N from the record buffer it is handed and not from the cursor, whose
    // current buffer may hold another record. It keeps 0, 2, 4, 6 and 8, five of the ten.
    c->FilterRecord = [fields](const uint8_t* Record, qr4::TQR4DataSetLink*) {
        int32_t n = 0;
        qr4::GetRecordBufferFieldData(0, *fields, &n, Record);
        return n % 2 == 0;
    };
    // The filtered view, as the cursor's filter leaves it.
    ASSERT_EQ(c->GetRecordCount(), 5);
    table->DeleteVisibleRecords(c);
    // Filter, link and bitmap are all switched off before the read, so that it goes over the whole
    // table. With the filter still on, the odd values that must have survived would not show up at
    // all.
    c->FilterRecord = nullptr;
    c->Dataset = nullptr;
    c->Bitmap->SetActive(false);
    EXPECT_EQ(ReadInts(c), (std::vector<int32_t>{1, 3, 5, 7, 9}));
    // Ten blocks less the five of the deleted records: the BLOB values of the hidden records must
    // stay.
    EXPECT_EQ(qr4::TQR4BlobBlocks::Count(), BlocksBefore + 5);
}

TEST_F(MemoryTableTest, RenameOntoAnotherTableIsRefused) {
    Create("A", kInts);
    Create("B", kInts);
    qr4::TQR4MemoryTableData* a = Table("A");
    // This cursor is never opened on the table; RenameTable gets it as the caller's cursor while
    // the table itself is closed.
    TTableCursor cursor(*a, kInts, Session1.get());
    EXPECT_EQ(ErrorOf([&] { a->RenameTable(&cursor, "B"); }).Message,
              WithCode("Cannot rename table 'A' to 'B' - table with such name already exists", 11491));
    // The refusal must come before anything is changed, so the old name still holds. The rename to
    // the free name C then shows that the failed attempt does not block a later one.
    EXPECT_EQ(a->TableName(), "A");
    a->RenameTable(&cursor, "C");
    EXPECT_EQ(a->TableName(), "C");
}

TEST_F(MemoryTableTest, EmptyingATableThatForeignKeysDeleteThroughNeedsSkipFKCheck) {
    qr4::TQR4MemoryTableData* table = Create("T", kInts);
    {
        TTableCursor* c = Open(table, kInts);
        InsertInts(c, 0, 4);
        Close(c);
    }
    // No second table with a real foreign key is needed: the action and the flag that says actions
    // exist are set by hand, as a referencing table with ON DELETE CASCADE would leave them.
    qr4::TQR4ConstraintDefs& defs = table->ConstraintManager()->ConstraintDefs();
    qr4::TQR4ConstraintDefForeignKeyAction* action = defs.AddFKAction();
    action->DeleteAction = qr4::cfkaCascade;
    defs.ForeignKeysActionsExists = true;
    TTableCursor cursor(*table, kInts, Session1.get());
    EXPECT_EQ(ErrorOf([&] { table->EmptyTable(&cursor, false); }).Message,
              WithCode("Cannot empty table 'T' - foreign key(s) with delete action referencing this table exists",
                       11494));
    // All four records are still there, so the check runs before the first record goes. Passing
    // true below skips the check and empties the table although the action is still defined.
    EXPECT_EQ(table->InternalGetRecordCount(), 4);
    table->EmptyTable(&cursor, true);
    EXPECT_EQ(table->InternalGetRecordCount(), 0);
}

TEST_F(MemoryTableTest, OperationsWithoutARecordStoreRaise) {
    // CreateTable is never called on this table, so it has no record store and each operation
    // below meets a null pointer.
    qr4::TQR4MemoryTableData* table = Table("T");
    TTableCursor cursor(*table, kInts, Session1.get());
    // Each operation raises the same text with a code of its own, and the code tells which one was
    // called. Pairing code and call keeps a changed code from being hidden by the shared text.
    const std::vector<std::pair<int32_t, std::function<void()>>> cases = {
        {10009, [&] { table->InternalGetRecordCount(); }},
        {10074, [&] { table->InternalSetRecNo(&cursor, 1); }},
        {10033, [&] { table->InternalGetRecNo(&cursor); }},
        {10010, [&] { table->InsertRecord(&cursor); }},
        {10013, [&] { table->DeleteRecord(&cursor); }},
        {10014, [&] { table->UpdateRecord(&cursor); }},
        {11312, [&] { table->DeleteVisibleRecords(&cursor); }},
        {11450, [&] { table->UpdateVisibleRecords(&cursor, {}, {}, false); }},
    };
    // Both the code and the full message are compared, since the message repeats the code and the
    // two could drift apart.
    for (const auto& [code, action] : cases)
        EXPECT_EQ(ErrorOf(action), (qr4::core_test::RaisedError{code, WithCode("Nil pointer occured", code)}));
}

TEST_F(MemoryTableTest, AutoincValuesAreReadAndSetThroughTheFieldsSequence) {
    const MemoryFields fields = {{"ID", qr4::aftAutoInc}, {"N", qr4::aftInteger}};
    qr4::TQR4MemoryTableData* table = Create("T", fields);
    TTableCursor* c = Open(table, fields);
    // ID is not set by the lambda. ApplyDefaultValuesToRecordBuffer takes it from the sequence
    // after N is filled in and before the insert, so the value returned from the buffer is the one
    // that was stored.
    const auto insert = [&](int32_t n) {
        c->InternalInitRecord(c->FCurrentRecordBuffer, true);
        c->SetInt("N", n);
        table->ApplyDefaultValuesToRecordBuffer(c, c->FCurrentRecordBuffer, true);
        EXPECT_TRUE(table->InsertRecord(c));
        return c->GetInt("ID");
    };
    EXPECT_EQ(insert(1), 1);
    EXPECT_EQ(insert(2), 2);
    EXPECT_EQ(table->LastAutoincValue(0, Session1.get()), 2);
    // The value comes first and the field number second, the reverse of what the order in
    // LastAutoincValue suggests. The value given is the last one used, so after 10 the next insert
    // gets 11.
    table->SetLastAutoincValue(10, 0, c);
    EXPECT_EQ(insert(3), 11);
}

TEST_F(MemoryTableTest, AutoincValuesOfAFieldNumberOutsideTheTableRaise) {
    qr4::TQR4MemoryTableData* table = Create("T", kInts);
    TTableCursor cursor(*table, kInts, Session1.get());
    // The table has field 0 only, so 1 is the first number out of range. The message shows the
    // number as passed, counted from 0, and reading and setting carry different codes.
    EXPECT_EQ(ErrorOf([&] { table->LastAutoincValue(1, Session1.get()); }).Message,
              WithCode("Field #1 not found", 30335));
    EXPECT_EQ(ErrorOf([&] { table->SetLastAutoincValue(5, 3, &cursor); }).Message,
              WithCode("Field #3 not found", 10575));
}

TEST_F(MemoryTableTest, DeleteTableFreesTheTable) {
    Create("T", kInts);
    Create("U", kInts);
    Table("T")->DeleteTable(Session1.get(), false, false);
    std::vector<std::string> names;
    // The database is asked for its list, because the table object must not be used once
    // DeleteTable has run.
    Data->GetTablesList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"U"}));
}

// Freeing the database frees every table, also one still open and holding BLOB values,
// and gives back every byte; nothing is raised.
TEST_F(MemoryTableTest, FreeingTheDatabaseReleasesEverything) {
    qr4::TQR4MemoryTableData* table = Create("T", kBlobs);
    Create("U", kInts);
    // The test owns this cursor itself, because it has to live on after the database is gone and
    // be freed before the bytes are counted.
    auto cursor = std::make_unique<TTableCursor>(*table, kBlobs, Session1.get());
    table->OpenTable(cursor.get());
    for (int32_t n = 0; n < 20; ++n) {
        cursor->InternalInitRecord(cursor->FCurrentRecordBuffer, true);
        cursor->SetInt("N", n);
        PutBlob(cursor.get(), table, "B", Bytes(100, 7));
        ASSERT_TRUE(table->InsertRecord(cursor.get()));
    }
    // The table goes while its cursor is still open on it. CloseTable is deliberately not called
    // first, so the database has to deal with the open table and its 20 BLOB values alone.
    EXPECT_NO_THROW(Data.reset());
    // The cursor's own buffers count towards the allocated bytes, so it has to go before the
    // totals are compared. By now its table no longer exists.
    cursor.reset();
    EXPECT_EQ(qr4::TQR4BlobBlocks::Count(), BlocksBefore);
    EXPECT_EQ(qr4::MemoryManager->TotalMemAllocated(), TotalBefore);
}

TEST_F(MemoryTableTest, IndexedRecordsAreFoundByKeyThroughChanges) {
    qr4::btree_test::TBTreeCreatorScope btree;
    auto indexes = IndexOn("N");
    qr4::TQR4MemoryTableData* table = Create("T", kInts, indexes.get());
    TTableCursor* c = Open(table, kInts);
    // 37 and 1000 share no factor, so the 1000 keys are all different and arrive out of order.
    // Record n goes to slot n.
    for (int32_t n = 0; n < 1000; ++n) c->InsertInts({{"N", (n * 37) % 1000}});
    // 973 undoes the factor 37, as 37 * 973 = 36001 leaves 1 modulo 1000. Key 999 therefore lies
    // in slot 999 * 973 % 1000 = 27, and 27 * 37 = 999 confirms it.
    for (int32_t key : {0, 1, 500, 999})
        EXPECT_EQ(FindByKey(table, key), (std::vector<qr4::TQR4RecordID>{{(key * 973) % 1000, 0}})) << key;
    // Slot 27 holds key 999: deleted, it is no longer found; updated, it moves.
    c->CurrentRecordID = {27, 0};
    ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    ASSERT_TRUE(table->DeleteRecord(c));
    EXPECT_TRUE(FindByKey(table, 999).empty());
    // Slot 54 holds 54 * 37 = 1998, modulo 1000 the key 998.
    c->CurrentRecordID = {54, 0};
    ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    ASSERT_EQ(c->GetInt("N"), 998);
    // The copy is made before SetInt, so the cursor holds the record both with key 998 and with
    // key 5000 when UpdateRecord runs. The index needs both, one to remove and one to add.
    c->FEditRecordBuffer = c->AllocateRecordBuffer();
    std::memcpy(c->FEditRecordBuffer, c->FCurrentRecordBuffer, static_cast<size_t>(c->FRecordBufferSize));
    c->SetInt("N", 5000);
    ASSERT_TRUE(table->UpdateRecord(c));
    EXPECT_TRUE(FindByKey(table, 998).empty());
    // The slot stays 54: an update rewrites the record in place and only its key moves.
    EXPECT_EQ(FindByKey(table, 5000), (std::vector<qr4::TQR4RecordID>{{54, 0}}));
    table->DeleteVisibleRecords(c);
    EXPECT_TRUE(FindByKey(table, 5000).empty());
    // A thousand keys take more than one page, so at most one page left shows that the index gave
    // its pages back too.
    EXPECT_LE(table->MemoryPageManager()->PageCount(), 1);
}

// An insert whose second index fails leaves neither the stored record nor the first
// index's key behind, and the same record then goes in once.
TEST_F(MemoryTableTest, AnInsertWhoseIndexFailsTakesItsRecordAndKeysBack) {
    qr4::btree_test::TBTreeCreatorScope btree;
    qr4::btree_test::TFailingIndexScope failing;
    const MemoryFields fields = {{"N", qr4::aftInteger}, {"M", qr4::aftInteger}};
    // IX on N is defined first and IY on M second. The order matters: the key in IX has to be in
    // already when IY fails.
    auto indexes = IndexOn("N");
    qr4::TQR4IndexDef* second = indexes->AddCreated();
    second->SetName("IY");
    second->SetColumnCount(1);
    second->GetColumn(0).FieldName = "M";
    qr4::TQR4MemoryTableData* table = Create("T", fields, indexes.get());
    TTableCursor* c = Open(table, fields);
    c->InsertInts({{"N", 1}, {"M", 10}});
    c->InsertInts({{"N", 2}, {"M", 20}});
    // Armed names the index whose insert raises 99001. It is set after two good inserts and
    // cleared right after the failure, so the repeat below meets no obstacle.
    qr4::btree_test::TFailingIndexScope::Armed() = "IY";
    EXPECT_EQ(ErrorOf([&] { c->InsertInts({{"N", 3}, {"M", 30}}); }).Code, 99001);
    qr4::btree_test::TFailingIndexScope::Armed().clear();
    EXPECT_EQ(table->InternalGetRecordCount(), 2);
    EXPECT_TRUE(FindByKey(table, 3).empty());
    c->InsertInts({{"N", 3}, {"M", 30}});
    EXPECT_EQ(table->InternalGetRecordCount(), 3);
    // A key left over from the failed attempt would show here as two entries for 3.
    EXPECT_EQ(FindByKey(table, 3).size(), 1u);
    EXPECT_EQ(FindByKey(table, 1).size(), 1u);
}

TEST_F(MemoryTableTest, AKeyLongerThanThePagesAllowIsRefused) {
    qr4::btree_test::TBTreeCreatorScope btree;
    // The key comes to 1356 bytes, two more than the string's length of 1354, and so is one byte
    // over the maximum of 1355.
    const MemoryFields wide = {{"N", qr4::aftInteger}, {"K", qr4::aftString, 1354}};
    auto indexes = IndexOn("K");
    qr4::TQR4MemoryTableData* table = Table("W");
    TTableCursor creator(*table, wide, Session1.get());
    auto fields = qr4::core_test::MakeFieldDefs(wide);
    EXPECT_EQ(ErrorOf([&] { table->CreateTable(&creator, fields.get(), indexes.get(), nullptr); }).Message,
              WithCode("Error - invalid index key size = 1356 for index 'IX'. Maximum = 1355, PageSize = 4096", 20081));
    // The refused CreateTable must leave the table as it was before: no managers and no pages.
    EXPECT_EQ(table->FieldManager(), nullptr);
    EXPECT_EQ(table->RecordManager(), nullptr);
    EXPECT_EQ(table->PageManager()->PageCount(), 0);
    // The same index brought in by a hand-made definition refuses the record.
    qr4::TQR4MemoryTableData* made = Create("M", wide);
    // Adding the definition straight to IndexDefs goes round the size check in CreateTable, so the
    // limit is met only when the first record is inserted. That insert must leave neither a record
    // nor a page.
    qr4::TQR4IndexDef* handMade = made->IndexManager()->IndexDefs().AddCreated();
    handMade->SetName("IX");
    handMade->SetColumnCount(1);
    handMade->GetColumn(0).FieldName = "K";
    TTableCursor* c = Open(made, wide);
    EXPECT_EQ(ErrorOf([&] { c->InsertInts({{"N", 1}}); }).Code, 20081);
    EXPECT_EQ(made->InternalGetRecordCount(), 0);
    EXPECT_EQ(made->PageManager()->PageCount(), 0);
}

// While one thread inserts, another reads the count and moves by record number in index
// order; the table lock keeps the store's arrays and the index pages from moving under it.
TEST_F(MemoryTableTest, RecordNumbersAreReadUnderTheTableLock) {
    qr4::btree_test::TBTreeCreatorScope btree;
    auto indexes = IndexOn("N");
    qr4::TQR4MemoryTableData* table = Create("T", kInts, indexes.get(), nullptr, 1);
    TTableCursor* writer = Open(table, kInts, Session1.get());
    TTableCursor* reader = Open(table, kInts, Session2.get());
    // With an index set, the reader's record numbers count in key order, so SetRecNo and GetRecNo
    // walk the index pages that the writer is changing at the same time.
    reader->FIndexID = table->IndexManager()->IndexDefs().GetItem(0)->ObjectID;
    std::atomic<bool> done{false};
    // Nothing between here and the join may leave the function, ASSERT macros included: destroying
    // a thread that is still joinable ends the process.
    std::thread insert([&] {
        InsertInts(writer, 0, 20000);
        done = true;
    });
    int32_t mismatches = 0;
    while (!done) {
        // The count may be out of date at once, but records are only added, so the numbers up to
        // it stay valid. The keys rise from 0, so new records go behind the existing ones and
        // record k keeps its number between the two calls.
        const int64_t count = reader->GetRecordCount();
        // The step spreads about eight probes over the table: with 100 records it is 14, giving 1,
        // 15, 29 and on to 99. The lower bound of 1 keeps the loop moving while there are fewer
        // than seven.
        for (int64_t k = 1; k <= count; k += std::max<int64_t>(1, count / 7)) {
            reader->SetRecNo(k);
            if (reader->GetRecNo() != k) ++mismatches;
        }
    }
    insert.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(reader->GetRecordCount(), 20000);
}

}  // namespace
}  // namespace qr4_tables_test
