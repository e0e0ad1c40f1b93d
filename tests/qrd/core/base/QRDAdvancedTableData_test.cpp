/*
 * Checks how a lockable table inserts, updates, deletes and reads for two sessions, inside and
 * outside transactions. Most tests run one operation through a cursor and then look at the stored
 * table state, the record map and the locks left behind. The stored state is a copy apart from the
 * table's own, so a test can tell a change that was written from one that is still pending. Lock
 * waits run on a test clock, so a refused lock shows as elapsed ticks, and RWGrantedAtOnce, asked
 * for the other session, shows whether a blocking lock remains.
 */
#include "qrd/core/base/QRDAdvancedTableData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/LockableTableFixture.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/core/base/TestCursor.h"
#include "tests/qrd/storage/pages/StorageClockScope.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::TAdvancedTableDataDouble;
using core_test::TDatabaseDataDouble;
using core_test::TLockableTableDouble;
using core_test::TRecord;
using core_test::TTableDefs;
using core_test::TTestCursor;
using core_test::TTransactionSessionDouble;

// Without a lock manager the longest wait is 0, and -1 stands for no transaction session.
// Constructing a table data does not list it in the database data; AddTableData does that.
TEST(QRDAdvancedTableData, ANewLockableTableHasNoTransactionAndNoLockManager) {
    TDatabaseDataDouble data;
    TAdvancedTableDataDouble tableData(&data, u"T");
    EXPECT_EQ(tableData.ClassName(), "TQRDAdvancedTableData");
    EXPECT_EQ(tableData.TransactionSessionID(), -1);
    EXPECT_EQ(tableData.TransactionCount(), 0u);
    EXPECT_EQ(tableData.LockCount(), 0u);
    EXPECT_FALSE(tableData.MUDLoaded());
    EXPECT_FALSE(tableData.TransactionMUD());
    EXPECT_FALSE(tableData.IsTableOpened());
    EXPECT_EQ(tableData.LockManager(), nullptr);
    EXPECT_EQ(tableData.MaxWaitLockTime(), 0u);
    EXPECT_EQ(tableData.TableName(), u"T");
    EXPECT_TRUE(data.TableDataList().empty());
}

TEST(QRDAdvancedTableData, TheLongestWaitIsTheLockManagers) {
    TDatabaseDataDouble data;
    // The parameters are set before the lock manager is made. The longest wait is their product,
    // 250 * 2 = 500.
    data.SetLockParams({250, 2});
    TAdvancedTableDataDouble tableData(&data, u"T");
    tableData.SetLockManager(std::make_unique<TQRDTableLockManager>(&tableData, false));
    EXPECT_EQ(tableData.MaxWaitLockTime(), 500u);
    EXPECT_EQ(tableData.LockManager()->TableData(), &tableData);
    const TQRDTableState before = tableData.TableState();
    tableData.SaveMostUpdatedData(1);  // nothing in the base
    EXPECT_EQ(tableData.TableState().TableState, before.TableState);
    EXPECT_FALSE(tableData.MUDLoaded());
}

TEST(QRDAdvancedTableData, DestroyingALockableTableLeavesItsDatabaseData) {
    TDatabaseDataDouble data;
    auto* tableData = new TAdvancedTableDataDouble(&data, u"T");
    data.AddTableData(tableData);
    tableData->SetLockManager(std::make_unique<TQRDTableLockManager>(tableData, true));
    // The table data takes itself off the list while it is destroyed; otherwise data would keep a
    // pointer to freed memory.
    delete tableData;  // frees the lock manager (ASan)
    EXPECT_TRUE(data.TableDataList().empty());
}


// Table T: ID (autoincrement) and N (integer, NOT NULL "NN"), no index; two
// sessions, each with a cursor, and waits on the test clock.
class LockableTableTest : public ::testing::Test {
protected:
    // Table already made a lock manager in its constructor, before the lock parameters were set,
    // so it needs a new one. The renewal comes before the cursors open, because an open cursor
    // holds IS on the table and that lock has to be in the manager the tests use.
    void SetUp() override {
        Data.SetLockParams({100, 1});
        TTableDefs defs;
        defs.Field(u"ID", aftAutoInc);
        defs.Field(u"N", aftInteger);
        defs.NotNull(u"NN", u"N");
        Table.Create(defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
        Table.RenewLockManager();  // with the lock parameters above
        Cursor1.Open();
        Cursor2.Open();
    }

    // Inserts a record with N = Value (NULL when Null) and ID NULL, through Cursor.
    bool Insert(TTestCursor& Cursor, int64_t Value, bool Null = false) {
        // This is the cursor's own buffer, so an insert overwrites the record the cursor was
        // showing. Zeroing it first drops the values and null marks of that record; ID is then
        // marked NULL so that the table fills it from the sequence.
        uint8_t* buffer = Cursor.CurrentRecordBuffer();
        std::memset(buffer, 0, static_cast<size_t>(Table.Fields().GetMemoryRecordBufferSize()));
        TRecord::SetNullAt(buffer, 0, true);
        if (Null)
            TRecord::SetNullAt(buffer, 1, true);
        else
            TRecord::SetIntAt(Table.Fields(), buffer, 1, Value);
        return Table.InsertRecord(&Cursor);
    }
    // Reads the cursor's buffer, not the stored record, so it tells what the last insert or read
    // left there.
    int64_t CurrentID(TTestCursor& Cursor) { return TRecord::IntAt(Table.Fields(), Cursor.CurrentRecordBuffer(), 0); }
    // An active record bitmap on Cursor that lists Count records, from the first stored
    // record's page on.
    void ShowRecords(TTestCursor& Cursor, int32_t Count) {
        // At least one record must be stored, since begin() of an empty map cannot be read. The
        // ids after the first are counted up without a lookup, so Count may be larger than the
        // number of stored records.
        const int32_t first = Table.Records().Records().begin()->first;
        auto bitmap = std::make_unique<TQRDRecordBitmap>(&Table);
        bitmap->SetActive(true);
        for (int32_t i = 0; i < Count; ++i) {
            TQRDRecordID id{first + i, 0};
            bitmap->InsertVisibleRecord(id, id, i == 0, i != 0);
        }
        Cursor.SetRecordBitmap(std::move(bitmap));
    }
    // Moves the position without reading the record, so the buffer still holds the old bytes. Both
    // flags have to be cleared, because a set flag means the cursor is before the first or after
    // the last record, whatever its id says.
    void StandOn(TTestCursor& Cursor, int32_t PageNo) {
        Cursor.CurrentRecordID = {PageNo, 0};
        Cursor.FirstPosition = Cursor.LastPosition = false;
    }
    // True when the session takes RW on T without waiting on the clock.
    bool RWGrantedAtOnce(int32_t SessionID) {
        // A refused lock is retried until its time-out on the test clock, so unchanged ticks prove
        // that nothing stood in the way. A granted lock is given back at once, so the probe leaves
        // no lock of its own.
        const uint32_t start = Clock.Ticks();
        const bool granted = Table.TryToLockTableRW(SessionID);
        if (granted) Table.TryToUnlockTableRW(SessionID);
        return granted && Clock.Ticks() == start;
    }

    // Members are built from top to bottom and destroyed in reverse: the cursors go before the
    // sessions and the table they point to, and the table goes before its database data. The clock
    // comes first so that it outlives them.
    platform::TestClock Clock;
    storage_test::StorageClockScope ClockScope{Clock};
    TDatabaseDataDouble Data;
    TLockableTableDouble Table{&Data, u"T"};
    TTransactionSessionDouble Session1{1, &Data};
    TTransactionSessionDouble Session2{2, &Data};
    TTestCursor Cursor1{&Table, &Session1};
    TTestCursor Cursor2{&Table, &Session2};
};

TEST_F(LockableTableTest, AnInsertOutsideATransactionIsWrittenAtOnceUnderTheFailureFlag) {
    const uint32_t before = Table.Stored.TableState;
    ASSERT_TRUE(Insert(Cursor1, 7));
    EXPECT_EQ(CurrentID(Cursor1), 1);
    // One operation raises the stored state by one; other sessions can compare it with their own
    // copy.
    EXPECT_EQ(Table.Stored.TableState, before + 1);
    EXPECT_EQ(Table.Stored.LastTableOperation, ltoInsert);
    // Flag 1 is stored before the records are written and 0 after, so an interrupted write leaves
    // the 1 behind. The list holds just these two entries because CreateTable assigns Stored
    // directly and does not go through SaveTableState.
    EXPECT_EQ(Table.SavedFlags, (std::vector<uint16_t>{1, 0}));
    EXPECT_EQ(Table.Applies, 1);
    EXPECT_EQ(Table.MUDState(), Table.Stored.TableState);
    EXPECT_TRUE(Table.MUDLoaded());
    EXPECT_FALSE(Table.TransactionMUD());
    EXPECT_EQ(Table.LockCount(), 0u);
    EXPECT_FALSE(Cursor1.FirstPosition);
    EXPECT_EQ(Table.Records().Records().size(), 1u);
    EXPECT_TRUE(RWGrantedAtOnce(2));  // the insert's RW is gone
}

TEST_F(LockableTableTest, AFailedWriteLeavesTheFailureFlagStoredAndReloadsTheSessionsData) {
    // ApplyChanges now raises before it counts or writes, which is after flag 1 was stored and
    // before it would be cleared.
    Table.FailApply = true;
    // Loads made before the insert are dropped from the list, so the last entry can come only from
    // the insert or its cancel.
    Table.MUDLoads.clear();
    EXPECT_EQ(ErrorOf([&] { Insert(Cursor1, 7); }).Code, 10999);
    EXPECT_EQ(Table.Stored.TableFailureFlags & 1, 1);
    EXPECT_EQ(Table.MUDLoads.back(), 1);  // the cancel reloads sequences and page map
    EXPECT_EQ(Table.LockCount(), 0u);
    EXPECT_TRUE(RWGrantedAtOnce(2));
}

TEST_F(LockableTableTest, AConstraintFailureStoresNothingAndGivesTheLockBack) {
    const uint32_t before = Table.Stored.TableState;
    // N is NULL, which breaks the constraint NN. The check comes before the record reaches the
    // record manager, so the map stays empty and the stored state does not move.
    EXPECT_EQ(ErrorOf([&] { Insert(Cursor1, 0, true); }).Code, 30026);
    EXPECT_EQ(Cursor1.ErrorCode(), -8);
    EXPECT_TRUE(Table.Records().Records().empty());
    EXPECT_EQ(Table.Stored.TableState, before);
    EXPECT_TRUE(RWGrantedAtOnce(2));
}

TEST_F(LockableTableTest, ADeleteLeavesTheCursorOnTheNextThePriorOrBeforeTheFirstRecord) {
    struct Case {
        int Records;
        int32_t Deleted;
        bool AtBOF;
        int32_t Then;
    };
    // Deleted and Then are positions counted from 1 among the stored records. Deleting 2 of 3
    // moves on to the third, deleting the last falls back to the second, and deleting a single
    // record leaves the cursor before the first, where Then has no meaning.
    const Case cases[] = {{1, 1, true, 0}, {3, 2, false, 3}, {3, 3, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Deleted);
        Table.Records().Records().clear();
        for (int i = 0; i < c.Records; ++i) ASSERT_TRUE(Insert(Cursor1, i));
        const int32_t first = Table.Records().Records().begin()->first;
        // Ids go on rising from case to case, so positions are turned into ids. In the second case
        // the records are 2, 3 and 4: position 2 is id 3, and after the delete the cursor must
        // stand on first + 3 - 1 = 4.
        StandOn(Cursor1, first + c.Deleted - 1);
        const uint32_t before = Table.Stored.TableState;
        ASSERT_TRUE(Table.DeleteRecord(&Cursor1));
        EXPECT_EQ(Table.Stored.TableState, before + 1);
        EXPECT_EQ(Table.Stored.LastTableOperation, ltoDelete);
        EXPECT_EQ(Cursor1.FirstPosition, c.AtBOF);
        EXPECT_FALSE(Cursor1.LastPosition);
        if (!c.AtBOF) {
            EXPECT_EQ(Cursor1.CurrentRecordID.PageNo, first + c.Then - 1);
        }
        EXPECT_TRUE(RWGrantedAtOnce(2));  // the record lock and the table lock are gone
    }
}

TEST_F(LockableTableTest, DeletingEveryVisibleRecordEmptiesTheTableInOneStep) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Insert(Cursor1, i));
    const uint32_t before = Table.Stored.TableState;
    const int deletesBefore = Table.Records().Deletes;
    // The cursor has neither a filter nor a record bitmap, so its visible records are the whole
    // table. The table is then emptied with one call: Deletes stays the same and three records
    // raise the state by one, not by three.
    Table.DeleteVisibleRecords(&Cursor1);
    EXPECT_TRUE(Table.Records().Records().empty());
    EXPECT_EQ(Table.Records().Deletes, deletesBefore);  // no record deleted one by one
    EXPECT_EQ(Table.Stored.TableState, before + 1);
    EXPECT_EQ(Table.Stored.LastTableOperation, ltoDelete);
    EXPECT_TRUE(Cursor1.FirstPosition);
}

TEST_F(LockableTableTest, EditingAndUpdatingNeedTheCursorOnAnExistingRecord) {
    Cursor1.FirstPosition = true;
    EXPECT_EQ(ErrorOf([&] { Table.EditRecord(&Cursor1); }),
              Error(11919, "Error in table 'T', inMemory = False - cursor is on BOF position. SessionID = 1"));
    Cursor1.FirstPosition = false;
    Cursor1.LastPosition = true;
    EXPECT_EQ(ErrorOf([&] { Table.UpdateRecord(&Cursor1); }),
              Error(11918, "Error in table 'T', inMemory = False - cursor is on EOF position. SessionID = 1"));
    // The insert puts the cursor on the new record and clears LastPosition, so the next refusal
    // comes from the missing record and not from the position.
    ASSERT_TRUE(Insert(Cursor1, 5));
    const int32_t id = Cursor1.CurrentRecordID.PageNo;
    Table.Records().Records().clear();  // another session deleted it
    EXPECT_EQ(ErrorOf([&] { Table.UpdateRecord(&Cursor1); }),
              Error(11916, "Error in table 'T', inMemory = False - record does not exist. ID = (" +
                               std::to_string(id) + ", 0), SessionID = 1"));
    EXPECT_TRUE(RWGrantedAtOnce(2));
}

TEST_F(LockableTableTest, AnEditedRecordIsLockedUntilItsUpdateOrCancel) {
    ASSERT_TRUE(Insert(Cursor1, 5));
    // Both cursors stand on the same record, so the second edit meets the record lock that the
    // first one holds.
    StandOn(Cursor2, Cursor1.CurrentRecordID.PageNo);
    Table.EditRecord(&Cursor1);
    const int32_t id = Cursor1.CurrentRecordID.PageNo;
    EXPECT_EQ(ErrorOf([&] { Table.EditRecord(&Cursor2); }),
              Error(10583, "Error editing record - cannot lock record in 'U' mode. TableName = 'T', InMemory = "
                           "False, SessionID = 2, PageNo = " + std::to_string(id) + ", PageItemNo = 0"));
    TRecord::SetIntAt(Table.Fields(), Cursor1.CurrentRecordBuffer(), 1, 6);
    ASSERT_TRUE(Table.UpdateRecord(&Cursor1));
    EXPECT_EQ(Table.Stored.LastTableOperation, ltoUpdate);
    // This edit would raise 10583 again if the update had kept the record lock of session 1.
    Table.EditRecord(&Cursor2);  // the update gave the record lock back
    Table.CancelRecord(&Cursor2, false);
    Table.EditRecord(&Cursor1);  // and so did the cancel
    Table.CancelRecord(&Cursor1, false);
}

TEST_F(LockableTableTest, TheLastAutoincValueIsSetAndWritten) {
    Table.SetLastAutoincValue(50, 0, &Cursor1);
    EXPECT_EQ(Table.Stored.LastTableOperation, ltoSetAutoInc);
    // Looked at before the insert, which would add a second pair of flags. The set value counts as
    // used, so the next ID is 50 + 1 = 51.
    EXPECT_EQ(Table.SavedFlags, (std::vector<uint16_t>{1, 0}));
    ASSERT_TRUE(Insert(Cursor1, 1));
    EXPECT_EQ(CurrentID(Cursor1), 51);
    EXPECT_EQ(Table.LastAutoincValue(0, &Session1), 51);
}

TEST_F(LockableTableTest, ReadsTakeAndGiveBackTheSharedLock) {
    ASSERT_TRUE(Insert(Cursor1, 1));
    ASSERT_TRUE(Insert(Cursor1, 2));
    EXPECT_EQ(Table.GetRecordCount(&Cursor2, false), 2);
    // Puts the cursor before the first record, so grmNext reads record 1.
    Cursor2.InternalFirst();
    EXPECT_EQ(Table.GetRecordBuffer(&Cursor2, grmNext), grrOK);
    EXPECT_TRUE(Table.IsRecordExists(&Cursor2));
    Table.SetRecNo(&Cursor2, 2);
    EXPECT_EQ(Table.GetRecNo(&Cursor2), 2);
    // Both cursors are open and hold IS, yet the count is 0: it covers the locks of operations and
    // transactions, not those of open cursors.
    EXPECT_EQ(Table.LockCount(), 0u);
    EXPECT_TRUE(RWGrantedAtOnce(1));
}

// Reads of two sessions on two threads, with held read locks (taken and given back
// without the table's operation lock) beside them: every count an operation adds is
// given back, and a held lock keeps its count through the other thread's reads.
TEST_F(LockableTableTest, ConcurrentReadsAndHeldLocksGiveEveryLockCountBack) {
    ASSERT_TRUE(Insert(Cursor1, 1));
    ASSERT_TRUE(Insert(Cursor1, 2));
    constexpr int Rounds = 2000;
    auto reads = [&](TTestCursor& Cursor, TTransactionSessionDouble& Session, bool Held) {
        for (int i = 0; i < Rounds; ++i) {
            // The false asks for the shared lock (true would ask for RW), and 11892 is the code to
            // raise if it is refused. Both threads ask for shared locks alone, so neither should
            // be refused.
            if (Held) Table.LockTable(false, &Session, 11892, true);
            Cursor.InternalFirst();
            EXPECT_EQ(Table.GetRecordBuffer(&Cursor, grmNext), grrOK);
            EXPECT_EQ(Table.GetRecordCount(&Cursor, false), 2);
            if (Held) Table.UnlockTable(false, &Session, true);
        }
    };
    // First round: this thread holds a lock around its reads while the main thread reads without
    // one. Lost updates of the shared count would leave it off 0 after the join.
    std::thread other([&] { reads(Cursor2, Session2, true); });
    reads(Cursor1, Session1, false);
    other.join();
    EXPECT_EQ(Table.LockCount(), 0u);

    // Second round: session 1 keeps one lock while the other thread adds and gives back its own,
    // so exactly 1 must remain.
    Table.LockTable(false, &Session1, 11892, true);
    std::thread reader([&] { reads(Cursor2, Session2, false); });
    reader.join();
    EXPECT_EQ(Table.LockCount(), 1u);
    Table.UnlockTable(false, &Session1, true);
    EXPECT_EQ(Table.LockCount(), 0u);
    Table.UnlockTable(false, &Session1, true);  // nothing left to give back: stays at 0
    EXPECT_EQ(Table.LockCount(), 0u);
    EXPECT_TRUE(RWGrantedAtOnce(1));
}

// A session that holds the table's lock through a cursor reads without locking it again
// (the held lock keeps every writer of another session out all the same); another
// session, or the same one once the lock is given back, reads under the whole lock.
TEST_F(LockableTableTest, ReadsOfASessionHoldingTheTableLockTakeOnlyTheThreadSection) {
    ASSERT_TRUE(Insert(Cursor1, 1));
    ASSERT_TRUE(Insert(Cursor1, 2));
    // Reads from before the first record until a result other than grrOK. With two records that
    // makes three reads, the last one finding the end, and the counts below build on this.
    auto readAll = [&](TTestCursor& Cursor) {
        std::vector<int64_t> ids;
        Cursor.InternalFirst();
        while (Table.GetRecordBuffer(&Cursor, grmNext) == grrOK) ids.push_back(CurrentID(Cursor));
        return ids;
    };
    const std::vector<int64_t> all{1, 2};
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "held reads on" : "held reads off");
        // The switch and the counter are static and so shared by all tables: the test compares
        // differences of the counter and turns the switch on again when the loop is done.
        TQRDAdvancedTableData::SetHeldLockReads(on);
        Table.LockTable(false, &Session1, 11892, true);
        const int64_t before = TQRDAdvancedTableData::HeldLockReads();
        EXPECT_EQ(readAll(Cursor1), all);
        EXPECT_EQ(TQRDAdvancedTableData::HeldLockReads() - before, on ? 3 : 0);  // two records and the end
        EXPECT_EQ(Table.LockCount(), 1u);
        EXPECT_EQ(readAll(Cursor2), all);  // another session: the whole lock
        EXPECT_EQ(TQRDAdvancedTableData::HeldLockReads() - before, on ? 3 : 0);
        // Reading without a further lock is sound because of this: session 1's shared lock refuses
        // RW to session 2 whether the switch is on or off.
        EXPECT_FALSE(RWGrantedAtOnce(2));  // the held lock keeps the other writer out
        Table.UnlockTable(false, &Session1, true);
        EXPECT_EQ(Table.LockCount(), 0u);
        EXPECT_EQ(readAll(Cursor1), all);
        EXPECT_EQ(TQRDAdvancedTableData::HeldLockReads() - before, on ? 3 : 0);
        EXPECT_TRUE(RWGrantedAtOnce(2));
    }
    TQRDAdvancedTableData::SetHeldLockReads(true);
    // A lock given back twice counts no further down: the next reads take the whole lock.
    Table.LockTable(false, &Session1, 11892, true);
    // The second release must not push the session's hold below zero or leave it marked as a
    // holder. The reads after it add nothing to HeldLockReads, so they took the whole lock.
    Table.UnlockTable(false, &Session1, true);
    Table.UnlockTable(false, &Session1, true);
    const int64_t before = TQRDAdvancedTableData::HeldLockReads();
    EXPECT_EQ(readAll(Cursor1), all);
    EXPECT_EQ(TQRDAdvancedTableData::HeldLockReads(), before);
    EXPECT_EQ(Table.LockCount(), 0u);
}

TEST_F(LockableTableTest, ARefusedSharedLockRaisesTheCallersCodeWithTheMode) {
    Table.LockTable(true, &Session2, 11897, true);  // session 2 holds RW
    // The read wants S, which RW of session 2 excludes. The error carries the code of the record
    // count, 11902, and names the mode refused.
    EXPECT_EQ(ErrorOf([&] { Table.GetRecordCount(&Cursor1, false); }),
              Error(11902, "Error - cannot lock table in 'S' mode, table name = 'T', FInMemory = False, SessionID = 1"));
    EXPECT_EQ(Table.GetRecordCount(&Cursor1, true), 0);  // an internal count takes no lock
    Table.UnlockTable(true, &Session2, true);
    EXPECT_EQ(Table.GetRecordCount(&Cursor1, false), 0);
}

TEST_F(LockableTableTest, AnInsertInsideATransactionWaitsForTheCommit) {
    const uint32_t before = Table.Stored.TableState;
    Session1.StartTransaction();
    ASSERT_TRUE(Insert(Cursor1, 1));
    // The memory record manager stores the record as soon as it is added, so the map cannot show
    // that the insert is pending. The stored state and Applies can, as both wait for the commit.
    EXPECT_EQ(Table.Stored.TableState, before);  // kept in the table cache
    EXPECT_EQ(Table.Applies, 0);
    EXPECT_EQ(Table.TransactionSessionID(), 1);
    EXPECT_EQ(Table.TransactionCount(), 1u);
    EXPECT_EQ(Table.LockCount(), 1u);  // the transaction's own
    EXPECT_EQ(Session1.GetTransaction()->TableDataList().size(), 1u);
    ASSERT_TRUE(Insert(Cursor1, 2));  // the table already joined: no second IRW
    EXPECT_EQ(Table.TransactionCount(), 1u);
    Session1.Commit(false);
    // Two inserts are written by one commit, so the state rises by one, and the pair of failure
    // flags is stored once.
    EXPECT_EQ(Table.Stored.TableState, before + 1);
    EXPECT_EQ(Table.Stored.LastTableOperation, ltoCommit);
    EXPECT_EQ(Table.SavedFlags, (std::vector<uint16_t>{1, 0}));
    EXPECT_EQ(Table.Applies, 1);
    EXPECT_EQ(Table.TransactionSessionID(), -1);
    EXPECT_EQ(Table.TransactionCount(), 0u);
    EXPECT_EQ(Table.LockCount(), 0u);
    EXPECT_TRUE(RWGrantedAtOnce(2));  // IRW and RW went with the transaction
}

TEST_F(LockableTableTest, ARefusedIntentLockLeavesTheOtherTransactionAlone) {
    Session1.StartTransaction();
    ASSERT_TRUE(Insert(Cursor1, 1));
    Session2.StartTransaction();
    const uint32_t start = Clock.Ticks();
    // Session 1's transaction holds IRW from its insert, and two sessions cannot hold it together.
    // The lock parameters {100, 1} make session 2 wait 100 ticks before it is refused.
    EXPECT_EQ(ErrorOf([&] { Insert(Cursor2, 2); }),
              Error(11897, "Error - cannot lock table in 'IRW' mode, table name = 'T', FInMemory = False, SessionID = 2"));
    EXPECT_GE(Clock.Ticks() - start, 100u);  // after the time-out
    // The refused table must not stay in session 2's transaction. Otherwise its rollback would
    // also act on a table whose writer is session 1, and the commit below would find no
    // transaction session.
    EXPECT_TRUE(Session2.GetTransaction()->TableDataList().empty());
    EXPECT_EQ(Table.TransactionCount(), 1u);
    EXPECT_EQ(Table.LockCount(), 1u);
    Session2.Rollback();
    EXPECT_EQ(Table.TransactionSessionID(), 1);
    Session1.Commit(false);
    EXPECT_EQ(Table.Stored.LastTableOperation, ltoCommit);
    EXPECT_EQ(Table.Applies, 1);
    EXPECT_EQ(Table.Records().Records().size(), 1u);
}

TEST_F(LockableTableTest, AReadingTransactionCommitsWithoutAWriteLock) {
    Session2.StartTransaction();
    EXPECT_EQ(Table.GetRecordCount(&Cursor2, false), 0);
    // A read joins the table to the transaction and raises its count, but the transaction session
    // is set by a write.
    EXPECT_EQ(Table.TransactionSessionID(), -1);
    EXPECT_EQ(Table.TransactionCount(), 1u);
    Table.LockTable(false, &Session1, 11894, true);  // S held by another session
    // The shared lock of session 1 would block RW and make this commit fail, so its success shows
    // that a transaction without changes does not ask for RW.
    Session2.Commit(false);                             // no RW asked for
    EXPECT_EQ(Table.Applies, 0);
    EXPECT_EQ(Table.TransactionCount(), 0u);
    Table.UnlockTable(false, &Session1, true);
}

TEST_F(LockableTableTest, ACommitBlockedByAReaderRollsBackAndKeepsTheTransaction) {
    Session1.StartTransaction();
    ASSERT_TRUE(Insert(Cursor1, 1));
    Table.LockTable(false, &Session2, 11894, true);  // S, held past the time-out
    // The commit needs RW on the changed table and cannot get it past the reader's S. It rolls
    // back by itself and then raises, so the session's Commit does not reach the line that drops
    // the transaction.
    EXPECT_EQ(ErrorOf([&] { Session1.Commit(false); }),
              Error(10826, "Commit operation failed - rollback called. Some of modified tables are locked by other "
                           "sessions"));
    ASSERT_NE(Session1.GetTransaction(), nullptr);  // until the session's rollback
    EXPECT_TRUE(Session1.GetTransaction()->IsFinished());
    EXPECT_EQ(Table.Applies, 0);
    EXPECT_EQ(Table.TransactionSessionID(), -1);
    EXPECT_EQ(Table.TransactionCount(), 0u);
    // Before the commit the count was 2, one for the transaction and one for the reader. The
    // rollback inside the commit gave back the first.
    EXPECT_EQ(Table.LockCount(), 1u);  // session 2's read only
    Session1.Rollback();               // finds nothing more to roll back
    EXPECT_EQ(Table.TransactionCount(), 0u);
    // Giving the transaction's lock back a second time would take away the count of the reader,
    // which still holds its lock.
    EXPECT_EQ(Table.LockCount(), 1u);
    Table.UnlockTable(false, &Session2, true);
    EXPECT_EQ(Table.LockCount(), 0u);
    EXPECT_TRUE(RWGrantedAtOnce(1));
}

TEST_F(LockableTableTest, ARollbackOfTheWriterLeavesTheTransaction) {
    Session1.StartTransaction();
    ASSERT_TRUE(Insert(Cursor1, 1));
    Session1.Rollback();
    EXPECT_EQ(Table.TransactionSessionID(), -1);
    EXPECT_EQ(Table.TransactionCount(), 0u);
    EXPECT_EQ(Table.LockCount(), 0u);
    EXPECT_EQ(Table.Applies, 0);
    EXPECT_TRUE(RWGrantedAtOnce(2));
}

TEST_F(LockableTableTest, ATransactionDestroyedUnfinishedRollsBack) {
    {
        // This transaction is not the session's own but a local object. It leaves the block
        // without Commit or Rollback, so its destructor has to release the table. AddTableData
        // answers true when the table joins and false when it is already listed.
        TQRDTransaction transaction(&Session1, &Data);
        EXPECT_TRUE(transaction.AddTableData(&Table));
        EXPECT_FALSE(transaction.AddTableData(&Table));
        EXPECT_EQ(transaction.SessionID(), 1);
    }
    EXPECT_TRUE(RWGrantedAtOnce(2));
}

TEST_F(LockableTableTest, TheDatabaseDataRemovesEveryLockOfASession) {
    // The fixture's table is not listed by its constructor, and the database data can reach only
    // the tables on its list.
    Data.AddTableData(&Table);
    Table.LockTable(false, &Session1, 11894, true);  // S
    EXPECT_FALSE(RWGrantedAtOnce(2));
    Table.LockTable(false, &Session1, 11894, true);
    // Session 1 took the lock twice. One call must remove both, while a single unlock would leave
    // one that blocks RW.
    Data.RemoveAllLocks(1);
    EXPECT_TRUE(RWGrantedAtOnce(2));
    Data.RemoveTableData(&Table);
}

TEST_F(LockableTableTest, UpdatingEveryVisibleRecordIsWrittenOnceAndAFailureGivesTheLockBack) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Insert(Cursor1, i));
    Cursor1.InternalFirst();
    const uint32_t before = Table.Stored.TableState;
    TQRDWideStringList n;
    n.Add(u"N");
    TQRDVariant seven(bftSignedInt32);
    seven.SetAsInteger(7);
    Table.UpdateVisibleRecords(&Cursor1, &n, {&seven}, false);
    // The stored bytes are compared, not the cursor's buffer, so the loop shows that the value 7
    // reached each record. Three changed records still raise the stored state by one.
    for (auto& [id, bytes] : Table.Records().Records())
        EXPECT_EQ(TRecord::IntAt(Table.Fields(), bytes.data(), 1), 7) << "record " << id;
    EXPECT_EQ(Table.Stored.TableState, before + 1);
    EXPECT_EQ(Table.Stored.LastTableOperation, ltoUpdate);
    TQRDWideStringList unknown;
    unknown.Add(u"Z");
    EXPECT_EQ(ErrorOf([&] { Table.UpdateVisibleRecords(&Cursor1, &unknown, {&seven}, false); }),
              Error(11447, "Cannot find field Z in table T"));
    // The unknown field raises in the middle of the operation, so this checks the release on the
    // way out through an error.
    EXPECT_EQ(Table.LockCount(), 0u);
    EXPECT_TRUE(RWGrantedAtOnce(2));
}

TEST_F(LockableTableTest, ASessionEditingASecondRecordIsRefusedAtOnce) {
    ASSERT_TRUE(Insert(Cursor1, 1));
    const int32_t first = Cursor1.CurrentRecordID.PageNo;
    ASSERT_TRUE(Insert(Cursor1, 2));
    // A second cursor of the same session, so the refusal below comes from the session already
    // holding a record and not from another session.
    TTestCursor other(&Table, &Session1);
    other.Open();
    StandOn(Cursor1, first);
    StandOn(other, first + 1);
    Table.EditRecord(&Cursor1);
    const uint32_t start = Clock.Ticks();
    EXPECT_EQ(ErrorOf([&] { Table.EditRecord(&other); }).Code, 10583);
    // Waiting could not help: the lock in the way belongs to the session that would be waiting.
    EXPECT_EQ(Clock.Ticks(), start);  // no wait
    // Editing a record the session has already locked is allowed and does not stack: the single
    // cancel after it frees the lock, or the edit through the other cursor would be refused.
    Table.EditRecord(&Cursor1);        // the same record again
    Table.CancelRecord(&Cursor1, false);
    Table.EditRecord(&other);          // one release freed it
    Table.CancelRecord(&other, false);
}

// A cursor over view V WITH CHECK OPTION, whose rows are those with N > 0.
TEST_F(LockableTableTest, AViewWithCheckOptionRefusesARecordOutsideItAndStoresNothing) {
    Cursor1.SetIsViewWithCheckOption(true);
    Cursor1.SetViewName(u"V");
    // The filter plays the view's condition. The insert of -1 fails it, 5 passes, and the change
    // to -5 fails it again.
    Cursor1.FilterRecord = [&](uint8_t* Buffer, TQRDCursorDataSetLink*) {
        return TRecord::IntAt(Table.Fields(), Buffer, 1) > 0;
    };
    const std::string rest = " with CHECK OPTION. Record with such field values does not belong to this view.";
    EXPECT_EQ(ErrorOf([&] { Insert(Cursor1, -1); }),
              Error(12578, "Error - cannot insert record in table 'T' from view 'V'" + rest));
    EXPECT_EQ(Cursor1.ErrorCode(), -8);
    EXPECT_TRUE(Table.Records().Records().empty());
    EXPECT_TRUE(RWGrantedAtOnce(2));

    ASSERT_TRUE(Insert(Cursor1, 5));
    const uint32_t before = Table.Stored.TableState;
    Table.EditRecord(&Cursor1);
    TRecord::SetIntAt(Table.Fields(), Cursor1.CurrentRecordBuffer(), 1, -5);
    EXPECT_EQ(ErrorOf([&] { Table.UpdateRecord(&Cursor1); }),
              Error(12579, "Error - cannot update record in table 'T' from view 'V'" + rest));
    EXPECT_EQ(Cursor1.ErrorCode(), -8);
    ASSERT_EQ(Table.Records().Records().size(), 1u);
    // The cursor's buffer still holds -5 while the stored record keeps 5, so the check ran before
    // the write.
    EXPECT_EQ(TRecord::IntAt(Table.Fields(), Table.Records().Records().begin()->second.data(), 1), 5);
    EXPECT_EQ(Table.Stored.TableState, before);
    EXPECT_TRUE(RWGrantedAtOnce(2));

    TRecord::SetIntAt(Table.Fields(), Cursor1.CurrentRecordBuffer(), 1, 6);  // inside the view again
    EXPECT_TRUE(Table.UpdateRecord(&Cursor1));
}

TEST_F(LockableTableTest, MoreVisibleRecordsThanStoredOnesIsRefusedBeforeAnyDelete) {
    ASSERT_TRUE(Insert(Cursor1, 1));
    ASSERT_TRUE(Insert(Cursor1, 2));
    // The bitmap claims 3 records where 2 are stored. The count is compared before the first
    // delete, so the refusal leaves both records in place.
    ShowRecords(Cursor1, 3);
    EXPECT_EQ(ErrorOf([&] { Table.DeleteVisibleRecords(&Cursor1); }),
              Error(11311, "Invalid record count = 3. Limit is 2"));
    EXPECT_EQ(Table.Records().Records().size(), 2u);
    EXPECT_TRUE(RWGrantedAtOnce(2));
}

// With an active record bitmap, a record inserted outside the cursor's filter leaves the
// cursor where it stood before the insert (before the first, after the last or on a
// record, read again).
TEST_F(LockableTableTest, AnInsertOutsideTheCursorsFilterLeavesItWhereItStood) {
    ASSERT_TRUE(Insert(Cursor1, 1));
    ASSERT_TRUE(Insert(Cursor1, 2));
    const int32_t first = Table.Records().Records().begin()->first;
    ShowRecords(Cursor1, 2);
    Cursor1.FilterRecord = [&](uint8_t* Buffer, TQRDCursorDataSetLink*) {
        return TRecord::IntAt(Table.Fields(), Buffer, 1) > 0;
    };
    struct TCase {
        bool First;
        bool Last;
        int32_t Record;  // the record stood on (0, 1), -1 for none
    };
    const TCase cases[] = {{true, false, -1}, {false, true, -1}, {false, false, 0}, {false, false, 1}};
    for (const TCase& c : cases) {
        // For -1 the cursor gets the id of the first record, although the flags set next put it
        // before the first or after the last. That gives the comparison of ids a known value in
        // those cases as well.
        StandOn(Cursor1, first + std::max(c.Record, 0));
        Cursor1.FirstPosition = c.First;
        Cursor1.LastPosition = c.Last;
        const TQRDRecordID before = Cursor1.CurrentRecordID;
        ASSERT_TRUE(Insert(Cursor1, -1));
        EXPECT_EQ(Cursor1.FirstPosition, c.First);
        EXPECT_EQ(Cursor1.LastPosition, c.Last);
        EXPECT_EQ(Cursor1.CurrentRecordID, before);
        if (c.Record >= 0) {
            // The insert wrote -1 into the cursor's buffer, so the old value can be there only if
            // the record was read again. The records hold N = 1 and 2, which is c.Record + 1.
            EXPECT_EQ(TRecord::IntAt(Table.Fields(), Cursor1.CurrentRecordBuffer(), 1), c.Record + 1);
        }
    }
    // Two records from the start and one from each of the four cases: the filter hides the new
    // records from the cursor but does not stop them from being stored.
    EXPECT_EQ(Table.Records().Records().size(), 6u);
}

TEST_F(LockableTableTest, AnAutoincrementFieldIsFilledUnlessTheCursorSetsItItself) {
    ASSERT_TRUE(Insert(Cursor1, 1));
    EXPECT_EQ(CurrentID(Cursor1), 1);
    Cursor1.SetDirectSetAutoInc(true);
    uint8_t* buffer = Cursor1.CurrentRecordBuffer();
    TRecord::SetIntAt(Table.Fields(), buffer, 0, 40);
    TRecord::SetIntAt(Table.Fields(), buffer, 1, 2);
    ASSERT_TRUE(Table.InsertRecord(&Cursor1));
    // With the direct setting on, the given 40 is stored as it is and the sequence is not moved.
    // It last gave 1, so the next filled ID is 2 and not 41.
    EXPECT_EQ(CurrentID(Cursor1), 40);
    Cursor1.SetDirectSetAutoInc(false);
    ASSERT_TRUE(Insert(Cursor1, 3));
    EXPECT_EQ(CurrentID(Cursor1), 2);  // the sequence went on from its own value
}

TEST(QRDTransaction, TablesJoinOnceAndOnlyLockableOnes) {
    TDatabaseDataDouble data;
    core_test::TSessionDouble session;
    session.SetSessionID(3);
    TQRDTransaction transaction(&session, &data);
    EXPECT_EQ(ErrorOf([&] { transaction.AddTableData(nullptr); }), Error(11908, "Nil pointer occured"));
    core_test::TTableDataDouble plain(&data, u"P");
    // A table data that is not lockable is left out without an error, whereas a null pointer
    // raises 11908.
    EXPECT_FALSE(transaction.AddTableData(&plain));
    EXPECT_TRUE(transaction.TableDataList().empty());
    // This way in looks for the transaction through the session, and the double's class is not a
    // local session, so it raises before the kind of the table matters.
    EXPECT_EQ(ErrorOf([&] { AddTableDataToTransaction(&session, &plain); }),
              Error(11909, "Error - not a local session object, classname = TQRDBaseSession"));
}

}  // namespace
}  // namespace qrd
