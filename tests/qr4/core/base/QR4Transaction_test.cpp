// Transactions over a real table lock manager on the test clock: the locks a start
// takes and refuses, table modification, commits with their lock upgrades, hooks, page
// application and flushes, rollbacks of failed commits, finished transactions, refused
// unlocks and unfinished ends.

#include "qr4/core/base/QR4Transaction.h"

#include <gtest/gtest.h>

#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/TransactionDoubles.h"
#include "tests/qr4/storage/pages/RecordingClock.h"

namespace qr4::core_test {
namespace {

using Log = std::vector<std::string>;

// Builds the full text of a refused table lock. Mode is the bare name used in the message, such as
// "IRW". The tests compare it whole together with code 10829, so one differing character fails
// them.
std::string LockRefusal(const char* Mode, const std::string& Table, int32_t Session) {
    return "Error - cannot lock table in '" + std::string(Mode) + "' mode, table name = '" + Table +
           "', SessionID = " + std::to_string(Session);
}

// One database with two tables and two sessions. C1 on T and C2 on T2 belong to session 1, Other
// on T2 belongs to session 2, so a test can tell whether an effect follows the table or the
// session.
class TransactionTest : public ::testing::Test {
protected:
    // Both tables write into the same Hooks log, which lets a test assert the order of calls
    // across tables and not just within one.
    TransactionTest() : T(&Database, "T", Hooks), T2(&Database, "T2", Hooks), C1(T, S1), C2(T2, S1), Other(T2, S2) {
        S1.SetSessionID(1);
        S2.SetSessionID(2);
    }

    // Locks directly through the lock manager, outside any transaction. The answer tells whether
    // the lock was granted, so callers assert it before relying on the lock.
    bool Hold(int32_t Session, TQR4LockType Type, const std::string& Table = "T") {
        return Database.Locks->TryToLockTable(Table, Session, Type, nullptr);
    }
    std::unique_ptr<TQR4Transaction> Start(TQR4BaseSession& Session) {
        return std::make_unique<TQR4Transaction>(&Session, &Database);
    }
    // The milliseconds an action took on the test clock.
    uint32_t Waited(const std::function<void()>& Action) {
        const uint32_t start = Clock.Ticks();
        Action();
        return Clock.Ticks() - start;
    }
    // Looks at IRW, RW and X on T and T2. IS and S are left out because tests take those for a
    // session themselves and expect them to outlive the transaction.
    bool NoTransactionLocks(int32_t Session = 1) {
        const TQR4TableLockInfo t = Database.Held("T", Session);
        const TQR4TableLockInfo t2 = Database.Held("T2", Session);
        return t.NumLocksIRW == 0 && t.NumLocksRW == 0 && t.NumLocksX == 0 && t2.NumLocksIRW == 0 &&
               t2.NumLocksRW == 0 && t2.NumLocksX == 0;
    }

    // Member order matters: the tables take the address of Database and a reference to Hooks, and
    // the cursors take the tables and sessions, so each must be declared after what it uses.
    qr4_storage_test::RecordingClock Clock;
    TLockingDatabaseData Database;
    TSessionDouble S1, S2;
    Log Hooks;
    THookedTable T, T2;
    TPositionCursor C1, C2, Other;
};

TEST_F(TransactionTest, AStartOverIntentSharedLocksRecordsTheTablesAndTellsTheSessionsTables) {
    THookedTable third(&Database, "T3", Hooks);  // opened only by session 2
    TPositionCursor otherOnly(third, S2);
    // Only T is locked, so only T gets an entry, while the hooks below reach T2 as well because
    // session 1 has a cursor there.
    ASSERT_TRUE(Hold(1, ltIS));
    auto tx = Start(S1);
    ASSERT_EQ(tx->TableLocksList().size(), 1u);
    EXPECT_EQ(tx->TableLocksList()[0]->TableName, "T");
    // The entry counts the IS held before the start as well as the IRW that the start added.
    EXPECT_EQ(tx->TableLocksList()[0]->TableLockInfo.NumLocksIS, 1);
    EXPECT_EQ(tx->TableLocksList()[0]->TableLockInfo.NumLocksIRW, 1);
    EXPECT_EQ(Hooks, (Log{"T.StartTransaction(1)", "T2.StartTransaction(1)"}));
    EXPECT_EQ(C1.Saved, 1);
    EXPECT_EQ(C2.Saved, 1);
    // Other is on T2, whose hook did run, yet its position is not saved: positions are kept per
    // session, not per table.
    EXPECT_EQ(Other.Saved, 0);
    EXPECT_EQ(otherOnly.Saved, 0);
    tx->Rollback();
}

TEST_F(TransactionTest, AStartOverSharedOrRecordLocksIsRefused) {
    const RaisedError refused = Error(10824, "Cannot start transaction due to remaining table locks in table 'T'");
    ASSERT_TRUE(Hold(1, ltS));
    EXPECT_EQ(ErrorOf([&] { Start(S1); }), refused);
    // Clears the S lock so that the second half is judged on the record lock alone.
    Database.Locks->RemoveAllLocksForSession(1);

    ASSERT_TRUE(Hold(1, ltIS));
    // IS by itself lets a start through, as the test above shows, so the refusal here comes from
    // the record lock.
    ASSERT_TRUE(Database.Locks->LockRecord("T", 1, {1, 0}));
    EXPECT_EQ(ErrorOf([&] { Start(S1); }), refused);
    EXPECT_TRUE(Hooks.empty());
}

TEST_F(TransactionTest, AStartOverAnExclusiveLockTakesXAgain) {
    ASSERT_TRUE(Hold(1, ltX));
    auto tx = Start(S1);
    ASSERT_EQ(tx->TableLocksList().size(), 1u);
    EXPECT_EQ(tx->TableLocksList()[0]->TableLockInfo.NumLocksX, 1);
    // The mode taken follows what the session already holds: X over X, IRW over IS.
    EXPECT_EQ(tx->TableLocksList()[0]->TableLockInfo.NumLocksIRW, 0);
    tx->Commit(false);
}

TEST_F(TransactionTest, AStartThatCannotLockGivesBackItsLocksAndKeepsTheSessionsOwn) {
    ASSERT_TRUE(Hold(1, ltIS, "T"));
    ASSERT_TRUE(Hold(1, ltIS, "T2"));
    // Session 2's IRW on T2 conflicts with the IRW that session 1's start needs there, while T is
    // free.
    ASSERT_TRUE(Hold(2, ltIRW, "T2"));
    RaisedError error;
    const uint32_t waited = Waited([&] { error = ErrorOf([&] { Start(S1); }); });
    EXPECT_EQ(error, Error(10829, LockRefusal("IRW", "T2", 1)));
    // The refusal comes only after at least 100 ticks of waiting on the test clock, not at the
    // first failed try.
    EXPECT_GE(waited, 100u);
    EXPECT_TRUE(NoTransactionLocks());
    EXPECT_EQ(Database.Held("T", 1).NumLocksIS, 1);
    EXPECT_EQ(Database.Held("T2", 1).NumLocksIS, 1);
}

TEST_F(TransactionTest, TableModificationNeedsARecordedTableAndTakesIRWOnlyOnce) {
    auto tx = Start(S1);
    // "X" is a table name here, not a lock mode.
    EXPECT_EQ(ErrorOf([&] { tx->StartTableModification("X"); }), Error(10830, "Error - table 'X' is not opened"));
    tx->OpenTableForRead("T", false);
    // Counted after the open, which already took IRW. The unchanged count below shows that the
    // modification asks for nothing more, and that "t" finds the entry of "T".
    const int requests = Database.LockRequests;
    tx->StartTableModification("t");
    EXPECT_EQ(Database.LockRequests, requests);
    tx->Rollback();
}

// The entry found last is kept by the name it was asked by: other names and spellings
// still find their own entries, and once the entries are released none is found.
TEST_F(TransactionTest, TableModificationFindsEachTablesEntryUntilTheEntriesAreReleased) {
    auto tx = Start(S1);
    tx->OpenTableForRead("T", false);
    tx->OpenTableForRead("T2", false);
    // The order mixes a repeated name, a change of table and a change of spelling, so an entry
    // kept from the previous step is by turns the right one and the wrong one.
    for (const char* asked : {"T", "T", "t2", "T2", "t", "T2"}) {
        SCOPED_TRACE(asked);
        const int requests = Database.LockRequests;
        tx->StartTableModification(asked);
        EXPECT_EQ(Database.LockRequests, requests);
    }
    EXPECT_EQ(ErrorOf([&] { tx->StartTableModification("T3"); }), Error(10830, "Error - table 'T3' is not opened"));
    // Makes T the entry found last just before the release, so the lookup after it would succeed
    // if the kept entry were not dropped too.
    tx->StartTableModification("T");
    tx->UnlockAllTables();
    EXPECT_TRUE(tx->TableLocksList().empty());
    EXPECT_EQ(ErrorOf([&] { tx->StartTableModification("T"); }), Error(10830, "Error - table 'T' is not opened"));
    // A table recorded again is found in the new list.
    tx->OpenTableForRead("T", false);
    const int requests = Database.LockRequests;
    tx->StartTableModification("T");
    EXPECT_EQ(Database.LockRequests, requests);
    EXPECT_EQ(tx->TableLocksList().size(), 1u);
    tx->Rollback();
}

TEST_F(TransactionTest, ATableOpenInOneTransactionCannotBeOpenedInAnother) {
    auto tx1 = Start(S1);
    tx1->OpenTableForRead("T", false);
    auto tx2 = Start(S2);
    RaisedError error;
    // Opening for read already asks for IRW, and two sessions cannot hold IRW on one table.
    const uint32_t waited = Waited([&] { error = ErrorOf([&] { tx2->OpenTableForRead("T", false); }); });
    EXPECT_EQ(error, Error(10829, LockRefusal("IRW", "T", 2)));
    EXPECT_GE(waited, 100u);
    tx2->Rollback();
    tx1->Rollback();
}

TEST_F(TransactionTest, ACommitBlockedByASharedLockRollsBack) {
    auto tx = Start(S1);
    tx->OpenTableForRead("T", false);
    Database.Pages.Change(1);
    // S is granted beside session 1's IRW, but it stands in the way of the stronger lock that the
    // commit needs.
    ASSERT_TRUE(Hold(2, ltS));
    // Drops the start's calls so that the log holds only what the commit causes.
    Hooks.clear();
    RaisedError error;
    const uint32_t waited = Waited([&] { error = ErrorOf([&] { tx->Commit(true); }); });
    EXPECT_EQ(error, Error(10826, "Commit operation failed - rollback called. Some of modified tables are locked by "
                                  "other sessions"));
    EXPECT_GE(waited, 100u);
    EXPECT_FALSE(Database.Pages.HasChanges(1));
    EXPECT_EQ(Database.Pages.Calls(qr4_storage_test::PageStoreDouble::slWrite), 0);
    // No Commit hook appears: the locks are upgraded before any hook runs. T2 is rolled back too,
    // although only T was opened in the transaction.
    EXPECT_EQ(Hooks, (Log{"T.Rollback(1)", "T2.Rollback(1)"}));
    EXPECT_EQ(C1.Restored, 1);
    EXPECT_EQ(C2.Restored, 1);
    EXPECT_EQ(Other.Restored, 0);
    EXPECT_TRUE(tx->IsFinished());
    EXPECT_TRUE(tx->TableLocksList().empty());
    EXPECT_TRUE(NoTransactionLocks());

    // Finished: no hook and no position again; a commit reports that nothing was started.
    Hooks.clear();
    tx->Rollback();
    EXPECT_EQ(ErrorOf([&] { tx->Commit(false); }),
              Error(10816, "Transaction is not started in database 'tx.qr4'"));
    EXPECT_TRUE(Hooks.empty());
    EXPECT_EQ(C1.Restored, 1);
}

TEST_F(TransactionTest, ACommitPassesIntentSharedLocksAndAppliesFlushingOnlyWhenAsked) {
    for (bool flush : {true, false}) {
        Database.Pages.Flushes = 0;
        auto tx = Start(S1);
        tx->OpenTableForRead("T", false);
        ASSERT_TRUE(Hold(2, ltIS));
        Database.Pages.Change(1);
        // The write count runs on over both rounds, so each round compares with its own starting
        // value.
        const int writes = Database.Pages.Calls(qr4_storage_test::PageStoreDouble::slWrite);
        tx->Commit(flush);
        EXPECT_FALSE(Database.Pages.HasChanges(1));
        EXPECT_EQ(Database.Pages.Calls(qr4_storage_test::PageStoreDouble::slWrite), writes + 1);
        EXPECT_EQ(Database.Pages.Flushes, flush ? 1 : 0);
        EXPECT_TRUE(tx->IsFinished());
        EXPECT_TRUE(NoTransactionLocks());
        // Gives back session 2's IS so that the next round starts from the same locks.
        Database.Locks->RemoveAllLocksForSession(2);
    }
}

TEST_F(TransactionTest, ACommitHookThatRaisesRollsTheWholeTransactionBack) {
    auto tx = Start(S1);
    tx->OpenTableForRead("T", false);
    tx->OpenTableForRead("T2", false);
    Database.Pages.Change(1);
    T2.FailCommit = true;
    Hooks.clear();
    // The caller gets the hook's own error, not the 10826 of a blocked upgrade.
    EXPECT_EQ(ErrorOf([&] { tx->Commit(true); }), Error(77010, "commit hook failed"));
    // T's Commit hook had already succeeded and T is still rolled back. No page write follows,
    // since pages are applied only after all the hooks.
    EXPECT_EQ(Hooks, (Log{"T.Commit(1)", "T2.Commit(1)", "T.Rollback(1)", "T2.Rollback(1)"}));
    EXPECT_EQ(Database.Pages.Calls(qr4_storage_test::PageStoreDouble::slWrite), 0);
    EXPECT_FALSE(Database.Pages.HasChanges(1));
    EXPECT_EQ(Database.Pages.Flushes, 0);
    EXPECT_EQ(C1.Restored, 1);
    EXPECT_TRUE(tx->IsFinished());
    EXPECT_TRUE(NoTransactionLocks());
}

TEST_F(TransactionTest, APageWriteThatFailsRollsTheWholeTransactionBack) {
    auto tx = Start(S1);
    tx->OpenTableForRead("T", false);
    Database.Pages.Change(1);
    // Makes the first page write fail, a later stage than in the test above: both Commit hooks
    // have passed by then.
    Database.Pages.FailCall(qr4_storage_test::PageStoreDouble::slWrite, 1);
    Hooks.clear();
    EXPECT_EQ(ErrorOf([&] { tx->Commit(true); }), Error(77777, "store failure"));
    EXPECT_EQ(Hooks, (Log{"T.Commit(1)", "T2.Commit(1)", "T.Rollback(1)", "T2.Rollback(1)"}));
    // A flush was asked for, but it comes after the writes and is not reached.
    EXPECT_EQ(Database.Pages.Flushes, 0);
    EXPECT_EQ(C1.Restored, 1);
    EXPECT_EQ(C2.Restored, 1);
    EXPECT_TRUE(NoTransactionLocks());
}

TEST_F(TransactionTest, ARefusedUnlockKeepsTheEntries) {
    auto tx = Start(S1);
    tx->OpenTableForRead("T", false);
    Database.RefuseUnlock = true;
    EXPECT_EQ(ErrorOf([&] { tx->Rollback(); }),
              Error(10825, "Cannot unlock table 'T' in transaction, SessionID = 1"));
    // The entry must survive the refusal, because the second Rollback takes from it what is still
    // to be released.
    EXPECT_EQ(tx->TableLocksList().size(), 1u);
    Database.RefuseUnlock = false;
    tx->Rollback();  // finished: only the release is tried again
    EXPECT_TRUE(tx->TableLocksList().empty());
    EXPECT_TRUE(NoTransactionLocks());
}

TEST_F(TransactionTest, AnUnfinishedTransactionIsRolledBackByFreeAndByItsDestructor) {
    for (bool viaFree : {true, false}) {
        auto tx = Start(S1);
        tx->OpenTableForRead("T", false);
        Database.Pages.Change(1);
        Hooks.clear();
        // Both ways roll back. Free then reports 10819, while the destructor ends without an
        // error.
        if (viaFree)
            EXPECT_EQ(ErrorOf([&] { TQR4Transaction::Free(std::move(tx)); }),
                      Error(10819, "Transaction is not finished"));
        else
            tx.reset();
        EXPECT_FALSE(Database.Pages.HasChanges(1));
        EXPECT_EQ(Hooks, (Log{"T.Rollback(1)", "T2.Rollback(1)"}));
        EXPECT_TRUE(NoTransactionLocks());
    }
    auto finished = Start(S1);
    finished->Commit(false);
    EXPECT_EQ(ErrorOf([&] { TQR4Transaction::Free(std::move(finished)); }).Code, -1);
}

}  // namespace
}  // namespace qr4::core_test
