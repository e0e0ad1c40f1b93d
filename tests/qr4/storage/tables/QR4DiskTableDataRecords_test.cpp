// The disk table's record operations: what another session sees, the cursor after a
// delete, record locks, record numbers, autoincrement values, BLOB values, and changes
// that fail.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qr4/core/base/QR4BlobBlocks.h"
#include "qr4/core/base/QR4LocalBLOBStream.h"
#include "tests/qr4/core/base/IndexDoubles.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"
#include "tests/qr4/storage/tables/DiskTableSupport.h"

namespace qr4_tables_test {
namespace {

const CoreFields kInts = {{"N", qr4::aftInteger}};

std::string RecordLockText(const std::string& Table, int32_t Session, const qr4::TQR4RecordID& Id) {
    return "Error editing record - cannot lock record in 'U' mode. TableName = '" + Table +
           "', SessionID = " + std::to_string(Session) + ", PageNo = " + std::to_string(Id.PageNo) +
           ", PageItemNo = " + std::to_string(Id.PageItemNo);
}

using DiskTableRecords = DiskTableTest;

TEST_F(DiskTableRecords, InsertOutsideTransactionIsSeenByTheOtherSession) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c1 = Open(table, kInts, Session1.get());
    TTableCursor* c2 = Open(table, kInts, Session2.get());
    c1->InsertInts({{"N", 42}});
    EXPECT_EQ(c2->GetRecordCount(), 1);
    EXPECT_EQ(ReadInts(c2), std::vector<int32_t>{42});
}

TEST_F(DiskTableRecords, DeleteMovesTheCursorToTheNextRecordOrThePreviousOne) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c = Open(table, kInts, Session1.get());
    InsertInts(c, 0, 3);
    // The middle record: the cursor lands on the next one.
    c->SetRecNo(2);
    ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    ASSERT_EQ(c->GetInt("N"), 1);
    EXPECT_TRUE(table->DeleteRecord(c));
    ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    EXPECT_EQ(c->GetInt("N"), 2);
    // The last record: the cursor lands on the previous one.
    EXPECT_TRUE(table->DeleteRecord(c));
    ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    EXPECT_EQ(c->GetInt("N"), 0);
    // The only record: the cursor is at the start.
    EXPECT_TRUE(table->DeleteRecord(c));
    EXPECT_TRUE(c->FirstPosition);
    EXPECT_EQ(c->GetRecordCount(), 0);
}

TEST_F(DiskTableRecords, RecordLockKeepsOtherSessionsFromEditingOrDeleting) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c1 = Open(table, kInts, Session1.get());
    TTableCursor* c2 = Open(table, kInts, Session2.get());
    InsertInts(c1, 0, 2);
    c1->SetRecNo(1);
    c2->SetRecNo(1);
    const qr4::TQR4RecordID id = c1->CurrentRecordID;
    const int32_t S2 = Session2->SessionID();
    table->EditRecord(c1);
    EXPECT_EQ(ErrorOf([&] { table->EditRecord(c2); }), Error(10583, RecordLockText("T", S2, id)));
    EXPECT_EQ(ErrorOf([&] { table->DeleteRecord(c2); }), Error(10562, RecordLockText("T", S2, id)));
    EXPECT_EQ(Held("T", S2).NumLocksRW, 0);
    table->CancelRecord(c1, false);
    table->EditRecord(c2);
    table->CancelRecord(c2, false);
    // An update releases the record lock too.
    table->EditRecord(c1);
    ASSERT_EQ(c1->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    c1->SetInt("N", 7);
    EXPECT_TRUE(table->UpdateRecord(c1));
    table->EditRecord(c2);
    table->CancelRecord(c2, false);
    EXPECT_EQ(ReadInts(c2), (std::vector<int32_t>{7, 1}));
}

TEST_F(DiskTableRecords, RecordNumbers) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c = Open(table, kInts, Session1.get());
    InsertInts(c, 0, 10);
    EXPECT_EQ(ErrorOf([&] { table->InternalSetRecNo(c, 11); }),
              Error(10580, "Error - cannot set RecNo = 11, TableName = 'T'"));
    table->InternalSetRecNo(c, 4);
    EXPECT_EQ(table->InternalGetRecNo(c), 4);
    c->SetRecNo(7);
    EXPECT_EQ(c->GetRecNo(), 7);

    struct Case {
        qr4::TQR4RecordID A, B;
        int32_t Expected;
    };
    const Case cases[] = {{{7, 3}, {7, 3}, 0}, {{8, 0}, {7, 9}, 1}, {{7, 2}, {7, 3}, -1}, {{7, 3}, {7, 2}, 1}};
    for (const Case& k : cases) EXPECT_EQ(table->CompareRecordID(k.A, k.B), k.Expected);
}

TEST_F(DiskTableRecords, BitmapNumbersAreInverseOverEveryRecord) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c = Open(table, kInts, Session1.get());
    const int32_t perPage = table->DiskRecordManager()->RecordsPerPage();
    int32_t b = 0;
    for (int32_t v = perPage & 0xFFFF; v != 0; v >>= 1) ++b;
    EXPECT_EQ(table->GetBitmapRecNoByRecordID({7, 3}), (int64_t{7} << b) + 3);
    Start(*Session1);
    InsertInts(c, 0, 10000);
    CommitTx(*Session1);
    c->FirstPosition = true;
    int64_t seen = 0;
    while (c->GetRecordBuffer(qr4::grmNext) == qr4::grrOK) {
        const qr4::TQR4RecordID id = c->CurrentRecordID;
        ASSERT_EQ(table->GetRecordIDByBitmapRecNo(table->GetBitmapRecNoByRecordID(id)), id);
        ++seen;
    }
    EXPECT_EQ(seen, 10000);
}

TEST_F(DiskTableRecords, AutoincrementValues) {
    const CoreFields fields = {{"ID", qr4::aftAutoInc}, {"A", qr4::aftInteger}, {"B", qr4::aftInteger},
                               {"C", qr4::aftInteger}, {"N", qr4::aftInteger}};
    qr4::TQR4DiskTableData* table = Create("T", fields);
    TTableCursor* c = Open(table, fields, Session1.get());
    table->SetLastAutoincValue(100, 0, c);
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    table->ApplyDefaultValuesToRecordBuffer(c, c->FCurrentRecordBuffer, true);
    ASSERT_TRUE(table->InsertRecord(c));
    EXPECT_EQ(c->GetInt("ID"), 101);
    EXPECT_EQ(table->LastAutoincValue(0, Session1.get()), 101);
    EXPECT_EQ(ErrorOf([&] { table->LastAutoincValue(5, Session1.get()); }), Error(10568, "Field #5 not found"));
    EXPECT_EQ(ErrorOf([&] { table->SetLastAutoincValue(1, 5, c); }), Error(10584, "Field #5 not found"));
}

// An indexed table: the B-tree index stands behind the index manager; the most-updated
// file (index roots) is read and written only around the first record and the last.
class DiskTableIndexed : public DiskTableTest {
protected:
    qr4::TQR4DiskTableData* MakeIndexed() {
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4IndexDef* index = indexes.AddCreated();
        index->SetName("IX_N");
        index->SetColumnCount(1);
        index->GetColumn(0).FieldName = "N";
        return Create("T", kInts, &indexes);
    }
    qr4::btree_test::TBTreeCreatorScope Creator;
    qr4::TQR4InternalFileHook Files;
};

TEST_F(DiskTableIndexed, OnlyTheFirstInsertReadsAndWritesTheMostUpdatedFile) {
    qr4::TQR4DiskTableData* table = MakeIndexed();
    TTableCursor* c = Open(table, kInts, Session1.get());
    const int32_t mostUpdated = table->TableItem().MostUpdatedTableMetadataFilePageNo;
    qr4::TQR4InternalDBFile::SetHook(&Files);
    c->InsertInts({{"N", 1}});
    EXPECT_EQ(Files.Reads(mostUpdated), 1);
    EXPECT_EQ(Files.Writes(mostUpdated), 1);
    Files.Clear();
    c->InsertInts({{"N", 2}});
    EXPECT_EQ(Files.Reads(mostUpdated), 0);
    EXPECT_EQ(Files.Writes(mostUpdated), 0);
    qr4::TQR4InternalDBFile::SetHook(nullptr);
}

TEST_F(DiskTableIndexed, DeletingTheLastRecordWritesTheMostUpdatedFile) {
    qr4::TQR4DiskTableData* table = MakeIndexed();
    TTableCursor* c = Open(table, kInts, Session1.get());
    c->InsertInts({{"N", 1}});
    const int32_t mostUpdated = table->TableItem().MostUpdatedTableMetadataFilePageNo;
    qr4::TQR4InternalDBFile::SetHook(&Files);
    c->SetRecNo(1);
    EXPECT_TRUE(table->DeleteRecord(c));
    EXPECT_EQ(Files.Writes(mostUpdated), 1);
    qr4::TQR4InternalDBFile::SetHook(nullptr);
    EXPECT_TRUE(c->FirstPosition);
    EXPECT_EQ(c->GetRecordCount(), 0);
}

TEST_F(DiskTableIndexed, DeletingATableFreesItsIndexPages) {
    const CoreFields fields = {{"N", qr4::aftInteger}, {"V", qr4::aftString, 300}};
    const int32_t before = PagesInUse();
    qr4::TQR4IndexDefs indexes;
    qr4::TQR4IndexDef* index = indexes.AddCreated();
    index->SetName("IX_N");
    index->SetColumnCount(1);
    index->GetColumn(0).FieldName = "N";
    qr4::TQR4DiskTableData* table = Create("T", fields, &indexes);
    {
        TTableCursor* c = Open(table, fields, Session1.get());
        const qr4::TQR4FieldDefs& defs = table->FieldManager()->FieldDefs();
        for (int32_t i = 0; i < 1000; ++i) {
            c->InternalInitRecord(c->FCurrentRecordBuffer, true);
            c->SetInt("N", i);
            const std::string text(static_cast<size_t>(50 + i % 200), static_cast<char>('a' + i % 26));
            qr4::SetRecordBufferFieldData(1, defs, text.c_str(), c->FCurrentRecordBuffer);
            table->InsertRecord(c);
        }
        const int32_t indexID = table->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
        auto* tree = static_cast<qr4::TQR4BTreeIndex*>(table->IndexManager()->OpenIndex(indexID));
        qr4::TQR4KeyPath path;
        ASSERT_TRUE(tree->GotoFirstPosition(Session1->SessionID(), path));
        ASSERT_EQ(path.Count, 2);  // the index has pages of its own
        table->CloseTable(c);
    }
    table->DeleteTable(Session1.get(), false, false);
    std::vector<std::string> names;
    Data->GetTablesList(names);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(PagesInUse(), before);
}

// The sequence of a table set and read inside a transaction: the transaction's index
// roots stay its own (a reload of the stored definitions lost them), and the value
// reaches the file with the commit.
TEST_F(DiskTableIndexed, SequenceChangesInsideATransactionKeepItsIndexChanges) {
    const CoreFields fields = {{"ID", qr4::aftAutoInc}, {"N", qr4::aftInteger}};
    qr4::TQR4IndexDefs indexes;
    qr4::TQR4IndexDef* index = indexes.AddCreated();
    index->SetName("IX_N");
    index->SetColumnCount(1);
    index->GetColumn(0).FieldName = "N";
    Create("T", fields, &indexes);
    const int32_t session = Session1->SessionID();
    const auto entries = [&](qr4::TQR4DiskTableData* table) {
        const int32_t indexID = table->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
        auto* tree = static_cast<qr4::TQR4BTreeIndex*>(table->IndexManager()->OpenIndex(indexID));
        int32_t count = 0;
        qr4::TQR4KeyPath path;
        for (bool more = tree->GotoFirstPosition(session, path); more; more = tree->GotoNextPosition(session, path))
            ++count;
        return count;
    };
    const auto insert = [](qr4::TQR4DiskTableData* table, TTableCursor* c, int32_t N) {
        c->InternalInitRecord(c->FCurrentRecordBuffer, true);
        table->ApplyDefaultValuesToRecordBuffer(c, c->FCurrentRecordBuffer, true);
        c->SetInt("N", N);
        ASSERT_TRUE(table->InsertRecord(c));
    };
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        qr4::TQR4DiskTableData* table = Table("T");
        TTableCursor* c = Open(table, fields, Session1.get(), exclusive);
        const int32_t before = entries(table);
        Start(*Session1);
        for (int32_t n = 0; n < 3; ++n) insert(table, c, n);
        const int64_t last = table->LastAutoincValue(0, Session1.get());
        table->SetLastAutoincValue(last + 8, 0, c);
        EXPECT_EQ(entries(table), before + 3);
        CommitTx(*Session1);
        table->CloseTable(c);
        // Opened again from the file: the index holds every record, and the next
        // value follows the one set.
        table = Table("T");
        TTableCursor* again = Open(table, fields, Session1.get());
        EXPECT_EQ(entries(table), before + 3);
        EXPECT_EQ(again->GetRecordCount(), before + 3);
        insert(table, again, 99);
        EXPECT_EQ(again->GetInt("ID"), last + 9);
        table->CloseTable(again);
    }
}

// An insert, update or delete whose n-th page operation fails, for every n up to the
// first that is not reached: the index the change was splitting or merging reads as
// before, whole and in order, and the change then succeeds.
TEST_F(DiskTableIndexed, AChangeFailingInTheIndexLeavesTheIndexWhole) {
    qr4::TQR4DiskTableData* table = MakeIndexed();
    TTableCursor* c = Open(table, kInts, Session1.get());
    for (int32_t n = 0; n < 370; ++n) c->InsertInts({{"N", n}});  // a full root leaf
    const int32_t indexID = table->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
    auto* tree = static_cast<qr4::TQR4BTreeIndex*>(table->IndexManager()->OpenIndex(indexID));
    const int32_t session = Session1->SessionID();
    const auto entries = [&] {
        tree->CheckIntegrity(session);
        int32_t count = 0;
        qr4::TQR4KeyPath path;
        for (bool more = tree->GotoFirstPosition(session, path); more; more = tree->GotoNextPosition(session, path))
            ++count;
        return count;
    };
    const auto onRecordOf = [&](int32_t N) {
        for (int64_t recNo = 1; recNo <= c->GetRecordCount(); ++recNo) {
            c->SetRecNo(recNo);
            ASSERT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
            if (c->GetInt("N") == N) return;
        }
        FAIL() << "no record holds " << N;
    };
    const auto none = [] {};
    const struct {
        const char* Change;
        std::function<void()> Setup;  // runs before the hook is set
        std::function<void()> Run;
        std::function<void()> AfterFailure;
        int32_t EntriesAfter;
    } changes[] = {
        {"insert (splits the root)", none, [&] { c->InsertInts({{"N", 370}}); }, none, 371},
        {"update",
         [&] {
             onRecordOf(369);
             table->EditRecord(c);
             // The index takes the old key from the edit buffer.
             if (c->FEditRecordBuffer == nullptr) c->FEditRecordBuffer = c->AllocateRecordBuffer();
             std::memcpy(c->FEditRecordBuffer, c->FCurrentRecordBuffer, static_cast<size_t>(c->FRecordBufferSize));
             c->SetInt("N", 1000);
         },
         [&] { ASSERT_TRUE(table->UpdateRecord(c)); }, [&] { table->CancelRecord(c, false); }, 371},
        {"delete", [&] { onRecordOf(0); }, [&] { ASSERT_TRUE(table->DeleteRecord(c)); }, none, 370},
    };
    qr4::TQR4PageOperationHook hook;
    int32_t expected = 370;
    for (const auto& change : changes) {
        SCOPED_TRACE(change.Change);
        int32_t failures = 0;
        for (int32_t n = 1;; ++n) {
            ASSERT_LT(n, 200);
            SCOPED_TRACE(n);
            change.Setup();
            Pages()->SetPageOperationHook(&hook);
            hook.FailNth(n, 77010, "page operation failed");
            const bool failed = ErrorOf(change.Run).Code != -1;
            hook.FailNth(0, 0, "");
            Pages()->SetPageOperationHook(nullptr);
            if (!failed) break;
            ++failures;
            change.AfterFailure();
            EXPECT_EQ(entries(), expected);
        }
        EXPECT_GT(failures, 0);
        expected = change.EntriesAfter;
        EXPECT_EQ(entries(), expected);
    }
}

// Inside a transaction, an insert whose second index fails takes its row and the first
// index's key back: the commit writes only what every index holds, and the table read
// again from the file agrees in natural order and in both indexes.
TEST_F(DiskTableIndexed, AnInsertWhoseIndexFailsTakesItsRowAndKeysBack) {
    qr4::btree_test::TFailingIndexScope failing;
    const CoreFields fields = {{"N", qr4::aftInteger}, {"M", qr4::aftInteger}};
    qr4::TQR4IndexDefs indexes;
    for (const auto& [name, field] : {std::pair<const char*, const char*>{"IX_N", "N"}, {"IX_M", "M"}}) {
        qr4::TQR4IndexDef* index = indexes.AddCreated();
        index->SetName(name);
        index->SetColumnCount(1);
        index->GetColumn(0).FieldName = field;
    }
    Create("T", fields, &indexes);
    const int32_t session = Session1->SessionID();
    const auto entries = [&](qr4::TQR4DiskTableData* table, int32_t IndexNo) {
        const int32_t indexID = table->IndexManager()->IndexDefs().GetIndexDef(IndexNo)->ObjectID;
        auto* tree = static_cast<qr4::TQR4BTreeIndex*>(table->IndexManager()->OpenIndex(indexID));
        tree->CheckIntegrity(session);
        int32_t count = 0;
        qr4::TQR4KeyPath path;
        for (bool more = tree->GotoFirstPosition(session, path); more; more = tree->GotoNextPosition(session, path))
            ++count;
        return count;
    };
    qr4::TQR4DiskTableData* table = Table("T");
    TTableCursor* c = Open(table, fields, Session1.get());
    c->InsertInts({{"N", 1}, {"M", 10}});
    Start(*Session1);
    c->InsertInts({{"N", 2}, {"M", 20}});
    qr4::btree_test::TFailingIndexScope::Armed() = "IX_M";
    EXPECT_EQ(ErrorOf([&] { c->InsertInts({{"N", 3}, {"M", 30}}); }).Code, 99001);
    qr4::btree_test::TFailingIndexScope::Armed().clear();
    EXPECT_EQ(ReadInts(c), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(entries(table, 0), 2);
    EXPECT_EQ(entries(table, 1), 2);
    c->InsertInts({{"N", 4}, {"M", 40}});
    CommitTx(*Session1);
    table->CloseTable(c);
    table = Table("T");
    TTableCursor* again = Open(table, fields, Session1.get());
    EXPECT_EQ(ReadInts(again), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(again->GetRecordCount(), 3);
    EXPECT_EQ(entries(table, 0), 3);
    EXPECT_EQ(entries(table, 1), 3);
    table->CloseTable(again);
}

// The first record of a transaction makes the index's root; the rollback gives the page
// up, and the next record, read against the table's file, makes a root of its own: the
// index holds exactly that record.
TEST_F(DiskTableIndexed, RollbackOfTheFirstRecordTakesItsRootAway) {
    qr4::TQR4DiskTableData* table = MakeIndexed();
    TTableCursor* c = Open(table, kInts, Session1.get());
    const int32_t indexID = table->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
    auto* tree = static_cast<qr4::TQR4BTreeIndex*>(table->IndexManager()->OpenIndex(indexID));
    Start(*Session1);
    c->InsertInts({{"N", 1}});
    EXPECT_NE(tree->RootPageNo(), -1);
    RollbackTx(*Session1);
    c->InsertInts({{"N", 2}});
    const int32_t session = Session1->SessionID();
    tree->CheckIntegrity(session);
    qr4::TQR4KeyPath path;
    int32_t entries = 0;
    for (bool more = tree->GotoFirstPosition(session, path); more; more = tree->GotoNextPosition(session, path))
        ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(c->GetRecordCount(), 1);
}

// A file opened exclusively answers descents from the kept copies of inner nodes even
// when the transaction's noted file state differs from the pages' states; the index then
// ends as whole as on a shared file.
TEST_F(DiskTableIndexed, ExclusiveFileKeepsDescentCopiesWhereStatesLookStale) {
    const auto run = [&](const std::string& Name, bool ExclusiveFile, int64_t& Answers) {
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4IndexDef* index = indexes.AddCreated();
        index->SetName("IX_" + Name);
        index->SetColumnCount(1);
        index->GetColumn(0).FieldName = "N";
        qr4::TQR4DiskTableData* table = Create(Name, kInts, &indexes);
        TTableCursor* c = Open(table, kInts, Session1.get());
        const int32_t indexID = table->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
        auto* tree = static_cast<qr4::TQR4BTreeIndex*>(table->IndexManager()->OpenIndex(indexID));
        const bool fileExclusive = Pages()->Exclusive();
        Pages()->SetExclusive(ExclusiveFile);
        Start(*Session1);
        table->SetLastDBStates(0x7F000000, 0x7F000000);
        const int64_t before = tree->InnerNodeCopies().Answers();
        for (int32_t k = 0; k < 1500; ++k) c->InsertInts({{"N", (k * 7919) % 1500}});
        Answers = tree->InnerNodeCopies().Answers() - before;
        CommitTx(*Session1);
        Pages()->SetExclusive(fileExclusive);
        const int32_t session = Session1->SessionID();
        EXPECT_EQ(ErrorOf([&] { tree->CheckIntegrity(session); }).Code, -1);
        EXPECT_EQ(c->GetRecordCount(), 1500);
        int32_t entries = 0;
        qr4::TQR4KeyPath path;
        for (bool more = tree->GotoFirstPosition(session, path); more; more = tree->GotoNextPosition(session, path))
            ++entries;
        return entries;
    };
    int64_t sharedAnswers = 0;
    int64_t exclusiveAnswers = 0;
    EXPECT_EQ(run("S", false, sharedAnswers), 1500);
    EXPECT_EQ(run("X", true, exclusiveAnswers), 1500);
    EXPECT_GT(exclusiveAnswers, 1000);
}

// Descents inside a transaction read inner nodes from the copies they keep. A rollback of
// splits, and another session's committed splits, must send the next descent to the
// pages: the index then holds exactly the committed records, in order.
TEST_F(DiskTableIndexed, KeptInnerNodesFollowRollbacksAndOtherSessionsCommits) {
    qr4::TQR4DiskTableData* table = MakeIndexed();
    TTableCursor* c1 = Open(table, kInts, Session1.get());
    TTableCursor* c2 = Open(table, kInts, Session2.get());
    const int32_t indexID = table->IndexManager()->IndexDefs().GetIndexDef(0)->ObjectID;
    auto* tree = static_cast<qr4::TQR4BTreeIndex*>(table->IndexManager()->OpenIndex(indexID));
    const auto insert = [](TTableCursor* c, int32_t First, int32_t Count) {
        for (int32_t k = 0; k < Count; ++k) c->InsertInts({{"N", First + 4 * k}});
    };
    const auto expectIndex = [&](int32_t Records) {
        const int32_t session = Session1->SessionID();
        EXPECT_EQ(ErrorOf([&] { tree->CheckIntegrity(session); }).Code, -1);
        qr4::TQR4KeyPath path;
        int32_t entries = 0;
        for (bool more = tree->GotoFirstPosition(session, path); more; more = tree->GotoNextPosition(session, path))
            ++entries;
        EXPECT_EQ(entries, Records);
        EXPECT_EQ(c1->GetRecordCount(), Records);
    };
    Start(*Session1);
    insert(c1, 4, 1500);  // multiples of 4: a root above several leaves
    CommitTx(*Session1);
    // 4k+1 splits leaves, and so changes the root, in the session's changes only.
    Start(*Session1);
    const int64_t answers = tree->InnerNodeCopies().Answers();
    insert(c1, 1, 1500);
    EXPECT_GT(tree->InnerNodeCopies().Answers() - answers, 1000);
    RollbackTx(*Session1);
    Start(*Session1);
    insert(c1, 2, 1500);  // 4k+2 lands where the rolled-back splits were
    CommitTx(*Session1);
    expectIndex(3000);
    // The other session splits the same leaves and commits.
    Start(*Session1);
    insert(c1, 1, 10);  // copies kept by this session
    CommitTx(*Session1);
    Start(*Session2);
    insert(c2, 3, 1500);
    CommitTx(*Session2);
    Start(*Session1);
    insert(c1, 2001, 10);  // where the other session split
    CommitTx(*Session1);
    expectIndex(4520);
}

class DiskTableBLOBs : public DiskTableTest {
protected:
    const CoreFields kFields = {{"N", qr4::aftInteger}, {"B", qr4::aftBlob}};

    // Writes the bytes into the cursor's BLOB field as a modified value block.
    void PutBlob(qr4::TQR4DiskTableData* Table, TTableCursor* Cursor, const Bytes& Value) {
        std::unique_ptr<qr4::TQR4Stream> stream = Table->InternalCreateBlobStream(Cursor, true, 1, qr4::bomWrite);
        stream->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
        Table->WriteBLOBFieldToRecordBuffer(Cursor, 1, stream.get());
    }
    Bytes ReadBlob(qr4::TQR4DiskTableData* Table, TTableCursor* Cursor) {
        std::unique_ptr<qr4::TQR4Stream> stream = Table->InternalCreateBlobStream(Cursor, false, 1, qr4::bomRead);
        Bytes value(static_cast<size_t>(stream->GetSize()));
        if (!value.empty()) stream->ReadBuffer(value.data(), static_cast<int64_t>(value.size()));
        return value;
    }
};

TEST_F(DiskTableBLOBs, StoredValueReadsBackAndSIsHeldOnlyWhileTheItemIsRead) {
    qr4::TQR4DiskTableData* table = Create("T", kFields);
    TTableCursor* c = Open(table, kFields, Session1.get());
    Bytes value(5000);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7);
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    c->SetInt("N", 1);
    PutBlob(table, c, value);
    ASSERT_TRUE(table->InsertRecord(c));
    c->FirstPosition = true;
    ASSERT_EQ(c->GetRecordBuffer(qr4::grmNext), qr4::grrOK);
    EXPECT_EQ(ReadBlob(table, c), value);
    EXPECT_EQ(Held("T", Session1->SessionID()).NumLocksS, 0);
    table->FieldManager()->FieldDefs().GetItem(1)->BLOBBlockSize = 0;
    EXPECT_EQ(ErrorOf([&] { ReadBlob(table, c); }), Error(10628, "Stream block size = 0 is not allowed"));
}

// Values whose item shares a page (written from the page to the value's stream) and values
// whose item takes a chain of pages (gathered first) read back whole, and leave no S held.
TEST_F(DiskTableBLOBs, SharedPageAndChainedValuesReadBack) {
    qr4::TQR4DiskTableData* table = Create("T", kFields);
    TTableCursor* c = Open(table, kFields, Session1.get());
    const std::vector<size_t> sizes = {1, 100, 3000, 4100, 20000};
    const auto valueOf = [&](size_t N) {
        Bytes value(sizes[N]);
        for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 13 + N);
        return value;
    };
    for (size_t n = 0; n < sizes.size(); ++n) {
        c->InternalInitRecord(c->FCurrentRecordBuffer, true);
        c->SetInt("N", static_cast<int32_t>(n));
        PutBlob(table, c, valueOf(n));
        ASSERT_TRUE(table->InsertRecord(c));
    }
    c->FirstPosition = true;
    size_t read = 0;
    while (c->GetRecordBuffer(qr4::grmNext) == qr4::grrOK) {
        const auto n = static_cast<size_t>(c->GetInt("N"));
        ASSERT_LT(n, sizes.size());
        EXPECT_EQ(ReadBlob(table, c), valueOf(n)) << sizes[n];
        EXPECT_EQ(Held("T", Session1->SessionID()).NumLocksS, 0);
        ++read;
    }
    EXPECT_EQ(read, sizes.size());
}

TEST_F(DiskTableBLOBs, FailedItemReadReleasesS) {
    qr4::TQR4DiskTableData* table = Create("T", kFields);
    TTableCursor* c = Open(table, kFields, Session1.get());
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    PutBlob(table, c, Bytes(500, 0x33));
    ASSERT_TRUE(table->InsertRecord(c));
    c->FirstPosition = true;
    ASSERT_EQ(c->GetRecordBuffer(qr4::grmNext), qr4::grrOK);
    // The stored address now names a page that holds no data item.
    const qr4::TQR4FieldDef* field = table->FieldManager()->FieldDefs().GetItem(1);
    qr4::TQR4RecordID{1, 0}.WriteTo(c->FCurrentRecordBuffer + field->MemoryOffset);
    EXPECT_NE(ErrorOf([&] { ReadBlob(table, c); }).Code, -1);
    EXPECT_EQ(Held("T", Session1->SessionID()).NumLocksS, 0);
}

TEST_F(DiskTableBLOBs, ClearingAModifiedFieldReleasesItsBlock) {
    qr4::TQR4DiskTableData* table = Create("T", kFields);
    TTableCursor* c = Open(table, kFields, Session1.get());
    c->InternalInitRecord(c->FCurrentRecordBuffer, true);
    const int64_t blocks = qr4::TQR4BlobBlocks::Count();
    PutBlob(table, c, Bytes(300, 0x5A));
    EXPECT_EQ(qr4::TQR4BlobBlocks::Count(), blocks + 1);
    table->ClearBLOBFieldInRecordBuffer(c->FCurrentRecordBuffer, 1);
    EXPECT_EQ(qr4::TQR4BlobBlocks::Count(), blocks);
    EXPECT_TRUE(qr4::GetBufferBit(1, c->FCurrentRecordBuffer));
}

// ---- Changes that fail -------------------------------------------------------------------------

TEST_F(DiskTableRecords, FailedInsertLeavesNothingForTheNextChange) {
    for (bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        const std::string name = exclusive ? "E" : "T";
        qr4::TQR4DiskTableData* table = Create(name, kInts);
        TTableCursor* c = Open(table, kInts, Session1.get(), exclusive);
        InsertInts(c, 0, 300);
        qr4::TQR4PageOperationHook hook;
        Pages()->SetPageOperationHook(&hook);
        // A dry run counts the page operations of one insert.
        c->InsertInts({{"N", 1000}});
        const int32_t operations = hook.Total();
        ASSERT_GT(operations, 0);
        for (int32_t n = 1; n <= operations; ++n) {
            SCOPED_TRACE(n);
            const int32_t pages = PagesInUse();
            hook.Clear();
            hook.FailNth(n, 77001, "page operation failed");
            EXPECT_EQ(ErrorOf([&] { c->InsertInts({{"N", 2000 + n}}); }).Code, 77001);
            hook.FailNth(0, 0, "");
            EXPECT_EQ(PagesInUse(), pages);
            EXPECT_EQ(c->GetRecordCount(), 301);
            EXPECT_EQ(Held(name, Session1->SessionID()).NumLocksRW, 0);
        }
        Pages()->SetPageOperationHook(nullptr);
        c->InsertInts({{"N", 5000}});
        EXPECT_EQ(c->GetRecordCount(), 302);
        EXPECT_EQ(ReadInts(c).size(), 302u);
    }
}

// Record reads in a transaction copy a session's snapshot into the page maps only when
// the maps may hold something else: another session's snapshot, or a change since that
// did not save them into the snapshot.
TEST_F(DiskTableRecords, ReadsInATransactionCopyTheSnapshotOnlyWhenTheMapsMayDiffer) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c1 = Open(table, kInts, Session1.get());
    TTableCursor* c2 = Open(table, kInts, Session2.get());
    InsertInts(c1, 0, 10);
    Start(*Session1);
    InsertInts(c1, 10, 5);
    // The inserts saved the maps into the session's snapshot: its read copies nothing.
    const int64_t restored = table->SnapshotsRestoredForReads();
    EXPECT_EQ(ReadInts(c1).size(), 15u);
    EXPECT_EQ(table->SnapshotsRestoredForReads(), restored);
    EXPECT_EQ(ReadInts(c2).size(), 10u);
    EXPECT_EQ(table->SnapshotsRestoredForReads(), restored + 1);
    // Reads of the two sessions in turns: each takes its own snapshot.
    c1->FirstPosition = true;
    c2->FirstPosition = true;
    for (int32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(c1->GetRecordBuffer(qr4::grmNext), qr4::grrOK);
        EXPECT_EQ(c1->GetInt("N"), i);
        ASSERT_EQ(c2->GetRecordBuffer(qr4::grmNext), qr4::grrOK);
        EXPECT_EQ(c2->GetInt("N"), i);
    }
    EXPECT_EQ(table->SnapshotsRestoredForReads(), restored + 7);
    // After a change of the transaction, whole or failed at any page operation, a read
    // gives what a read under the table's read lock gives, which copies the snapshot
    // every time.
    const auto asUnderReadLock = [&](TTableCursor* Cursor, auto* Session) {
        const std::vector<int32_t> read = ReadInts(Cursor);
        table->LockTableForRead(Session->SessionID());
        const int64_t copies = table->SnapshotsRestoredForReads();
        EXPECT_EQ(ReadInts(Cursor), read);
        EXPECT_EQ(table->SnapshotsRestoredForReads(), copies);
        table->UnlockTableForRead(Session->SessionID());
        return read.size();
    };
    InsertInts(c1, 15, 1);
    EXPECT_EQ(asUnderReadLock(c1, Session1.get()), 16u);
    qr4::TQR4PageOperationHook hook;
    Pages()->SetPageOperationHook(&hook);
    c1->InsertInts({{"N", 1000}});
    const int32_t operations = hook.Total();
    ASSERT_GT(operations, 0);
    for (int32_t n = 1; n <= operations; ++n) {
        SCOPED_TRACE(n);
        hook.Clear();
        hook.FailNth(n, 77001, "page operation failed");
        EXPECT_EQ(ErrorOf([&] { c1->InsertInts({{"N", 2000 + n}}); }).Code, 77001);
        hook.FailNth(0, 0, "");
        asUnderReadLock(c1, Session1.get());
        EXPECT_EQ(asUnderReadLock(c2, Session2.get()), 10u);
    }
    Pages()->SetPageOperationHook(nullptr);
    const size_t seen = asUnderReadLock(c1, Session1.get());
    CommitTx(*Session1);
    EXPECT_EQ(ReadInts(c2).size(), seen);
}

// Updates and deletes in a transaction, whole or failed at any page operation: the
// session's next read, which a whole change lets skip the snapshot copy, gives what a
// read under the read lock gives; the other session keeps the committed records, and a
// rollback brings them back for both.
TEST_F(DiskTableRecords, ReadsAfterUpdatesAndDeletesInATransactionSeeTheSessionsOwnView) {
    struct Change {
        const char* Name;
        std::function<void(qr4::TQR4DiskTableData*, TTableCursor*, int32_t)> Run;
    };
    const Change changes[] = {
        {"update",
         [](qr4::TQR4DiskTableData* Table, TTableCursor* Cursor, int32_t Value) {
             Table->EditRecord(Cursor);
             Cursor->SetInt("N", Value);
             Table->UpdateRecord(Cursor);
         }},
        {"delete", [](qr4::TQR4DiskTableData* Table, TTableCursor* Cursor, int32_t) { Table->DeleteRecord(Cursor); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.Name);
        const std::string name = std::string("T") + change.Name;
        qr4::TQR4DiskTableData* table = Create(name, kInts);
        TTableCursor* c1 = Open(table, kInts, Session1.get());
        TTableCursor* c2 = Open(table, kInts, Session2.get());
        InsertInts(c1, 0, 60);
        const std::vector<int32_t> committed = ReadInts(c2);
        const auto underReadLock = [&](TTableCursor* Cursor, auto* Session) {
            table->LockTableForRead(Session->SessionID());
            std::vector<int32_t> read = ReadInts(Cursor);
            table->UnlockTableForRead(Session->SessionID());
            return read;
        };
        const auto atSecond = [&] {
            c1->FirstPosition = true;
            c1->LastPosition = false;
            ASSERT_EQ(c1->GetRecordBuffer(qr4::grmNext), qr4::grrOK);
            ASSERT_EQ(c1->GetRecordBuffer(qr4::grmNext), qr4::grrOK);
        };
        Start(*Session1);
        atSecond();
        change.Run(table, c1, 100);
        const int64_t restored = table->SnapshotsRestoredForReads();
        c1->FirstPosition = true;
        ASSERT_EQ(c1->GetRecordBuffer(qr4::grmNext), qr4::grrOK);
        EXPECT_EQ(table->SnapshotsRestoredForReads(), restored);
        std::vector<int32_t> own = ReadInts(c1);
        EXPECT_EQ(own, underReadLock(c1, Session1.get()));
        EXPECT_EQ(own.size(), change.Name[0] == 'd' ? 59u : 60u);
        EXPECT_EQ(ReadInts(c2), committed);
        qr4::TQR4PageOperationHook hook;
        Pages()->SetPageOperationHook(&hook);
        atSecond();
        change.Run(table, c1, 200);
        const int32_t operations = hook.Total();
        EXPECT_GT(operations, 0);
        for (int32_t n = 1; n <= operations; ++n) {
            SCOPED_TRACE(n);
            atSecond();
            hook.Clear();
            hook.FailNth(n, 77001, "page operation failed");
            const int32_t code = ErrorOf([&] { change.Run(table, c1, 300 + n); }).Code;
            hook.FailNth(0, 0, "");
            if (code != 77001) {  // this change needed fewer operations
                EXPECT_EQ(code, -1);
                continue;
            }
            if (change.Name[0] == 'u') table->CancelRecord(c1, false);
            own = ReadInts(c1);
            EXPECT_EQ(own, underReadLock(c1, Session1.get()));
            EXPECT_EQ(ReadInts(c2), committed);
        }
        Pages()->SetPageOperationHook(nullptr);
        RollbackTx(*Session1);
        EXPECT_EQ(ReadInts(c1), committed);
        EXPECT_EQ(ReadInts(c2), committed);
    }
}

// An update in a transaction copies the session's snapshot into the page maps only when
// they may hold something else (here another session's snapshot, which has none of the
// pages the transaction added); the update lands in the session's own view either way.
TEST_F(DiskTableRecords, UpdatesInATransactionCopyTheSnapshotOnlyWhenTheMapsMayDiffer) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c1 = Open(table, kInts, Session1.get());
    TTableCursor* c2 = Open(table, kInts, Session2.get());
    InsertInts(c1, 0, 10);
    const std::vector<int32_t> committed = ReadInts(c2);
    Start(*Session1);
    InsertInts(c1, 10, 2000);
    const auto update = [&](int32_t Value) {
        table->EditRecord(c1);
        c1->SetInt("N", Value);
        EXPECT_TRUE(table->UpdateRecord(c1));
    };
    // The last record, on a page that the committed table does not have.
    c1->SetRecNo(2010);
    ASSERT_EQ(c1->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
    const int64_t copies = table->SnapshotsRestoredForChanges();
    update(-1);  // after the session's own read
    update(-2);  // after its own update
    EXPECT_EQ(table->SnapshotsRestoredForChanges(), copies);
    EXPECT_EQ(ReadInts(c2), committed);  // the maps hold session 2's snapshot now
    update(-3);
    EXPECT_EQ(table->SnapshotsRestoredForChanges(), copies + 1);
    const std::vector<int32_t> own = ReadInts(c1);
    ASSERT_EQ(own.size(), 2010u);
    EXPECT_EQ(own.back(), -3);
    EXPECT_EQ(std::count(own.begin(), own.end(), -3), 1);
    table->LockTableForRead(Session1->SessionID());
    EXPECT_EQ(ReadInts(c1), own);
    table->UnlockTableForRead(Session1->SessionID());
    EXPECT_EQ(ReadInts(c2), committed);
    CommitTx(*Session1);
    EXPECT_EQ(ReadInts(c2), own);
}

// Inserts in a transaction copy the session's snapshot into the page maps only when they
// may hold something else (another session's snapshot after its read); the records land
// in the session's own view either way, and the other session sees them after the commit.
TEST_F(DiskTableRecords, InsertsInATransactionCopyTheSnapshotOnlyWhenTheMapsMayDiffer) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c1 = Open(table, kInts, Session1.get());
    TTableCursor* c2 = Open(table, kInts, Session2.get());
    InsertInts(c1, 0, 10);
    const std::vector<int32_t> committed = ReadInts(c2);
    Start(*Session1);
    const int64_t copies = table->SnapshotsRestoredForChanges();
    InsertInts(c1, 10, 1);  // the maps hold what the transaction's start saved
    InsertInts(c1, 11, 500);  // each after the last one's save
    EXPECT_EQ(table->SnapshotsRestoredForChanges(), copies);
    ASSERT_EQ(ReadInts(c1).size(), 511u);
    InsertInts(c1, 511, 1);  // after the session's own read
    EXPECT_EQ(table->SnapshotsRestoredForChanges(), copies);
    EXPECT_EQ(ReadInts(c2), committed);  // the maps hold session 2's snapshot now
    InsertInts(c1, 512, 1);
    EXPECT_EQ(table->SnapshotsRestoredForChanges(), copies + 1);
    std::vector<int32_t> expected(513);
    for (int32_t i = 0; i < 513; ++i) expected[static_cast<size_t>(i)] = i;
    std::vector<int32_t> own = ReadInts(c1);
    std::sort(own.begin(), own.end());
    EXPECT_EQ(own, expected);
    table->LockTableForRead(Session1->SessionID());
    std::vector<int32_t> locked = ReadInts(c1);
    table->UnlockTableForRead(Session1->SessionID());
    std::sort(locked.begin(), locked.end());
    EXPECT_EQ(locked, expected);
    EXPECT_EQ(ReadInts(c2), committed);
    CommitTx(*Session1);
    std::vector<int32_t> after = ReadInts(c2);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, expected);
}

TEST_F(DiskTableRecords, DeletingAllVisibleRecordsEmptiesTheTable) {
    qr4::TQR4DiskTableData* table = Create("T", kInts);
    TTableCursor* c = Open(table, kInts, Session1.get());
    const int32_t before = PagesInUse();
    InsertInts(c, 0, 500);
    table->DeleteVisibleRecords(c);
    EXPECT_EQ(c->GetRecordCount(), 0);
    EXPECT_EQ(PagesInUse(), before);
    InsertInts(c, 0, 3);
    EXPECT_EQ(ReadInts(c), (std::vector<int32_t>{0, 1, 2}));
}

}  // namespace
}  // namespace qr4_tables_test

namespace qr4_tables_test {
namespace {

// The same records written twice, from record buffers whose bytes after each text's
// terminator differ between the two builds, give the same file byte for byte: rows
// and index keys hold zero bytes past a text's end, whatever the buffer held there.
class SameDatabaseTwice : public DiskDatabaseTest {
protected:
    Bytes Build(const std::string& Name, uint8_t Junk) {
        const CoreFields fields = {{"N", qr4::aftInteger},
                                   {"C", qr4::aftChar, 24},
                                   {"W", qr4::aftWideChar, 12},
                                   {"V", qr4::aftString, 60}};
        const std::string path = Path(Name);
        CreatePlain(path);
        auto session = Session(path);
        qr4::TQR4DiskDatabaseData* data = Connect(*session);
        qr4::core_test::TCursorDouble probe({}, "T");
        auto* table = static_cast<qr4::TQR4DiskTableData*>(data->FindOrCreateTableData(&probe));
        qr4::TQR4IndexDefs indexes;
        for (const char* field : {"C", "W", "V"}) {
            qr4::TQR4IndexDef* index = indexes.AddCreated();
            index->SetName(std::string("IX_") + field);
            index->SetColumnCount(1);
            index->GetColumn(0).FieldName = field;
        }
        qr4::TQR4ConstraintDefs constraints;
        {
            TTableCursor creator(*table, fields, session.get());
            auto defs = qr4::core_test::MakeFieldDefs(fields);
            table->CreateTable(&creator, defs.get(), &indexes, &constraints);
        }
        {
            TTableCursor c(*table, fields, session.get());
            table->OpenTable(&c);
            const qr4::TQR4FieldDefs& defs = table->FieldManager()->FieldDefs();
            for (int32_t i = 0; i < 400; ++i) {
                uint8_t* buffer = c.FCurrentRecordBuffer;
                c.InternalInitRecord(buffer, true);
                for (int32_t f = 1; f <= 3; ++f) {
                    const qr4::TQR4FieldDef& def = *defs.GetItem(f);
                    std::memset(buffer + def.MemoryOffset, Junk + i, static_cast<size_t>(def.MemoryDataSize));
                }
                c.SetInt("N", i);
                const std::string text(static_cast<size_t>(1 + i % 20), static_cast<char>('a' + i % 26));
                qr4::SetRecordBufferFieldData(1, defs, text.c_str(), buffer);
                const std::u16string wide(static_cast<size_t>(1 + i % 9), static_cast<char16_t>(u'A' + i % 26));
                qr4::SetRecordBufferFieldData(2, defs, wide.c_str(), buffer);
                const std::string varying(static_cast<size_t>(1 + i % 50), static_cast<char>('k' + i % 10));
                qr4::SetRecordBufferFieldData(3, defs, varying.c_str(), buffer);
                table->InsertRecord(&c);
            }
            table->CloseTable(&c);
        }
        Disconnect(*session, data);
        return FileBytes(path);
    }

    qr4::btree_test::TBTreeCreatorScope Creator;
};

TEST_F(SameDatabaseTwice, GivesTheSameFileWhateverTheBuffersHeldPastTheTexts) {
    const Bytes first = Build("a.qr4", 0x11);
    const Bytes second = Build("b.qr4", 0xC3);
    ASSERT_EQ(first.size(), second.size());
    size_t differing = 0;
    for (size_t i = 0; i < first.size(); ++i) differing += first[i] != second[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u);
}

}  // namespace
}  // namespace qr4_tables_test
