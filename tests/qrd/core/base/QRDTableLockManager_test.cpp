#include "qrd/core/base/QRDTableLockManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/Clock.h"

#include "qrd/core/base/QRDAdvancedTableData.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/platform/os/OtherThread.h"
#include "tests/qrd/storage/pages/StorageClockScope.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;

TEST(QRDTableLockManager, ANilTableDataIsRefused) {
    EXPECT_EQ(ErrorOf([] { TQRDTableLockManager manager(nullptr, false); }), Error(11944, "Nil pointer occured"));
}

TEST(QRDTableLockManager, WaitAndDelaysComeFromTheLockParametersAndTheMode) {
    struct Case {
        int32_t RetryCount;
        int32_t Delay;
        bool FileServer;
        uint32_t MaxWaitLockTime;
        uint32_t NormalDelay;
        uint32_t MinDelay;
    };
    const Case cases[] = {
        {1000, 1, false, 1000, 1, 0}, {5, 0, false, 5, 0, 0}, {5, 0, true, 5, 1, 1},
        {1000, 4, true, 4000, 4, 1},  {1, 0, false, 1, 0, 0}, {0, 0, true, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.RetryCount << ", " << c.Delay << ", " << c.FileServer);
        core_test::TDatabaseDataDouble data;
        data.SetLockParams({c.RetryCount, c.Delay});
        core_test::TAdvancedTableDataDouble tableData(&data, u"T");
        TQRDTableLockManager manager(&tableData, c.FileServer);
        EXPECT_EQ(manager.TableData(), &tableData);
        EXPECT_EQ(manager.FileServer(), c.FileServer);
        EXPECT_EQ(manager.MaxWaitLockTime(), c.MaxWaitLockTime);
        EXPECT_EQ(manager.NormalDelay(), c.NormalDelay);
        EXPECT_EQ(manager.MinDelay(), c.MinDelay);
    }
}

TEST(QRDTableLockManager, ANewManagerHoldsNoLockAndNoCallback) {
    core_test::TDatabaseDataDouble data;
    core_test::TAdvancedTableDataDouble tableData(&data, u"T");
    TQRDTableLockManager manager(&tableData, true);
    const TQRDTableLockInfo& info = manager.TableLockInfo();
    EXPECT_EQ(info.LockXSessionID, -1);
    EXPECT_EQ(info.LockIRWSessionID, -1);
    EXPECT_EQ(info.LockRWSessionID, -1);
    EXPECT_EQ(info.NumLockIS, 0u);
    EXPECT_EQ(info.NumLockS, 0u);
    EXPECT_EQ(info.NumLockU, 0u);
    EXPECT_FALSE(manager.LockTableInFileServer());
    EXPECT_FALSE(manager.UnlockTableInFileServer());
    EXPECT_FALSE(manager.ClearWaitLevelInFileServer());

    // The lock file's callbacks, as the disk table assigns them.
    TQRDSessionLockInfo entry;
    entry.SessionID = 3;
    entry.WaitLockType = ltS;
    int calls = 0;
    manager.SetLockTableInFileServer([&](PQRDSessionLockInfo p) { return ++calls, p->WaitLockType == ltS; });
    manager.SetUnlockTableInFileServer([&](PQRDSessionLockInfo p) { return ++calls, p->SessionID == 3; });
    manager.SetClearWaitLevelInFileServer([&](PQRDSessionLockInfo) { ++calls; });
    EXPECT_TRUE(manager.LockTableInFileServer()(&entry));
    EXPECT_TRUE(manager.UnlockTableInFileServer()(&entry));
    manager.ClearWaitLevelInFileServer()(&entry);
    EXPECT_EQ(calls, 3);
}

TEST(QRDTableLockManager, EntriesAndTransactionItemsStartZeroed) {
    const TQRDSessionLockInfo entry;
    EXPECT_EQ(entry.SessionID, 0);
    EXPECT_EQ(entry.NumLocksIS, 0u);
    EXPECT_EQ(entry.NumLocksS, 0u);
    EXPECT_EQ(entry.NumLocksIRW, 0u);
    EXPECT_EQ(entry.LockedRecordID, (TQRDRecordID{0, 0}));
    EXPECT_EQ(entry.WaitTime, 0u);
    EXPECT_EQ(entry.WaitLockType, ltIS);
    EXPECT_FALSE(entry.IsWaiting || entry.LockX || entry.LockRW || entry.LockU);
    const TQRDTransactionLockItem item;
    EXPECT_EQ(item.SessionID, 0);
    EXPECT_FALSE(item.HasIS || item.HasS || item.HasIRW || item.HasRW);
}

// ---- Lock behaviour ----

// A clock that records every sleep with the time it began, and runs a step once
// the time reaches a chosen moment.
class TRecordingClock : public platform::Clock {
public:
    struct TSleep {
        uint32_t At;
        uint32_t Milliseconds;
    };
    uint32_t Ticks() override {
        ++Reads;
        return FNow.load();
    }
    void Sleep(uint32_t Milliseconds) override {
        std::function<void()> step;
        {
            std::lock_guard<std::mutex> guard(FMutex);
            Sleeps.push_back({FNow.load(), Milliseconds});
            FNow.fetch_add(Milliseconds);
            if (FStep && FNow.load() >= FStepAt) step = std::exchange(FStep, {});
        }
        if (step) step();
    }
    void At(uint32_t Time, std::function<void()> Step) {
        FStepAt = Time;
        FStep = std::move(Step);
    }
    std::vector<TSleep> Sleeps;
    std::atomic<int> Reads{0};

private:
    std::mutex FMutex;
    std::atomic<uint32_t> FNow{1000};
    uint32_t FStepAt = 0;
    std::function<void()> FStep;
};

// A lockable table whose writing session and exclusive flag a test sets.
class TLockedTable : public core_test::TAdvancedTableDataDouble {
public:
    using core_test::TAdvancedTableDataDouble::TAdvancedTableDataDouble;
    void SetTransactionSessionID(int32_t Value) { FTransactionSessionID = Value; }
    void SetExclusive(bool Value) { FExclusive = Value; }
};

// The manager with its lists and single attempts in reach.
class TLockManagerProbe : public TQRDTableLockManager {
public:
    using TQRDTableLockManager::TQRDTableLockManager;
    using TQRDTableLockManager::GetRetryDelay;
    const TQRDSessionLockInfo* Entry(int32_t SessionID) const { return FindSessionLock(SessionID); }
    size_t EntryCount() const { return FSessionLocks.size(); }
    const std::vector<TQRDSessionLockInfo*>& Waiting() const { return FWaitingSessionLocks; }
    const TQRDTransactionLockItem* Transaction(int32_t SessionID) const { return FindTransactionLock(SessionID); }
    // One attempt, as a session that does not wait makes it.
    bool Attempt(int32_t SessionID, TQRDLockType LockType, const TQRDRecordID* PRecordID = nullptr) {
        TQRDSessionLockInfo* entry = nullptr;
        return TryToAcquireLock(SessionID, LockType, entry, PRecordID, platform::GetTickCount());
    }
};

// A manager on a table of a database with chosen lock parameters, every wait on
// the recording clock.
class LockTest : public testing::Test {
protected:
    explicit LockTest(int32_t RetryCount = 1000, int32_t Delay = 1, bool FileServer = false) {
        // A cache thread left by the page caches of earlier tests would read the clock
        // too, and count among the readings a test checks.
        ShutDownCacheManagerThread();
        data.SetLockParams({RetryCount, Delay});
        manager = std::make_unique<TLockManagerProbe>(&table, FileServer);
    }
public:
    bool Lock(int32_t SessionID, TQRDLockType LockType, bool bInTransaction = false) {
        return manager->LockTable(SessionID, LockType, nullptr, bInTransaction);
    }

public:
    bool LockRecord(int32_t SessionID, const TQRDRecordID& RecordID) {
        return manager->LockTable(SessionID, ltU, &RecordID, false);
    }

protected:
    const TQRDTableLockInfo& Info() const { return manager->TableLockInfo(); }
    uint32_t Now() { return clock.Ticks(); }

    TRecordingClock clock;
    storage_test::StorageClockScope useClock{clock};
    core_test::TDatabaseDataDouble data;
    TLockedTable table{&data, u"T"};
    std::unique_ptr<TLockManagerProbe> manager;
};

// The shortest wait: a refusal fails once the clock has moved.
class ShortWaitTest : public LockTest {
protected:
    ShortWaitTest() : LockTest(0, 0) {}
};

const TQRDRecordID RecordR{5, 1};
const TQRDRecordID RecordS{5, 2};

TEST_F(ShortWaitTest, LockCompatibilityBetweenTwoSessionsThatHaveTheTableOpen) {
    enum Column { HoldsS, HoldsIRW, HoldsRW, HoldsUonR };
    struct Row {
        const char* Name;
        std::function<bool(ShortWaitTest&)> Ask;
        bool Granted[4];
    };
    const Row rows[] = {
        {"S", [](ShortWaitTest& t) { return t.Lock(1, ltS); }, {true, true, false, true}},
        {"IRW", [](ShortWaitTest& t) { return t.Lock(1, ltIRW); }, {true, false, false, true}},
        {"RW", [](ShortWaitTest& t) { return t.Lock(1, ltRW); }, {false, false, false, true}},
        {"U on r", [](ShortWaitTest& t) { return t.LockRecord(1, RecordR); }, {true, true, true, false}},
        {"U on s", [](ShortWaitTest& t) { return t.LockRecord(1, RecordS); }, {true, true, true, true}},
        {"X", [](ShortWaitTest& t) { return t.Lock(1, ltX); }, {false, false, false, false}},
    };
    for (const Row& row : rows) {
        for (int column = HoldsS; column <= HoldsUonR; ++column) {
            SCOPED_TRACE(testing::Message() << row.Name << " against column " << column);
            manager = std::make_unique<TLockManagerProbe>(&table, false);
            ASSERT_TRUE(Lock(1, ltIS));
            ASSERT_TRUE(Lock(2, ltIS));
            const TQRDLockType held[] = {ltS, ltIRW, ltRW, ltU};
            ASSERT_TRUE(column == HoldsUonR ? LockRecord(2, RecordR) : Lock(2, held[column]));
            EXPECT_EQ(row.Ask(*this), row.Granted[column]);
        }
    }
}

TEST_F(ShortWaitTest, XRWAndISAgainstTheSessionsOwnAndOtherLocks) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(1, ltIS));
    EXPECT_TRUE(Lock(1, ltX));  // every IS lock is session 1's own
    EXPECT_EQ(Info().LockXSessionID, 1);
    EXPECT_FALSE(Lock(2, ltIS));  // session 2 cannot open the table while 1 holds X
    EXPECT_EQ(manager->Entry(2), nullptr);
    manager->UnlockTable(1, ltX);
    EXPECT_EQ(Info().LockXSessionID, -1);

    ASSERT_TRUE(Lock(1, ltS));
    EXPECT_TRUE(Lock(1, ltRW));  // only session 1 holds S
    EXPECT_EQ(Info().LockRWSessionID, 1);
    manager->UnlockTable(1, ltRW);
    ASSERT_TRUE(Lock(2, ltS));
    EXPECT_FALSE(Lock(1, ltRW));
    EXPECT_EQ(Info().NumLockS, 2u);
}

TEST_F(ShortWaitTest, CoveredRequestsAreGrantedAndCounted) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(1, ltRW));
    ASSERT_TRUE(Lock(2, ltIS));
    // RW covers S and IRW: granted although RW blocks them for everyone else.
    EXPECT_TRUE(Lock(1, ltS));
    EXPECT_TRUE(Lock(1, ltIRW));
    EXPECT_FALSE(Lock(2, ltS));
    EXPECT_EQ(manager->Entry(1)->NumLocksS, 1u);
    EXPECT_EQ(manager->Entry(1)->NumLocksIRW, 1u);
    EXPECT_EQ(Info().LockIRWSessionID, 1);
}

// An action of the same session nested in a write (a cascade on the table itself)
// takes RW again and gives it back: the outer write keeps its lock until its own release.
// A request granted at its first attempt reads the clock once, whether the
// session held the lock's type before or not, and the wait it started is over. An S
// request of a session that has the table open, while nobody waits, is granted
// before the clock is read: it reads none and leaves the entry's wait time alone.
TEST_F(LockTest, ARequestGrantedAtOnceReadsTheClockOnce) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(2, ltIS));
    struct Step {
        int32_t SessionID;
        TQRDLockType LockType;
        bool Release;  // given back before the next step
        bool Clockless;  // granted without the clock
    };
    const Step steps[] = {{1, ltS, false, true},  {2, ltS, true, true}, {1, ltS, true, true},
                          {2, ltIRW, true, false}, {2, ltS, true, true}, {1, ltRW, true, false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.SessionID << " " << static_cast<int>(step.LockType));
        clock.Sleep(1);  // every step at a time of its own
        const uint32_t before = manager->Entry(step.SessionID)->WaitTime;
        const int reads = clock.Reads.load();
        const uint32_t start = Now();
        ASSERT_TRUE(Lock(step.SessionID, step.LockType));
        EXPECT_EQ(clock.Reads.load() - reads, step.Clockless ? 1 : 2);  // Now(), and the request's
        EXPECT_EQ(manager->Entry(step.SessionID)->WaitTime, step.Clockless ? before : start);
        EXPECT_TRUE(manager->Waiting().empty());
        if (step.Release) manager->UnlockTable(step.SessionID, step.LockType);
    }
    EXPECT_EQ(Info().NumLockS, 1u);
    EXPECT_EQ(Info().LockIRWSessionID, -1);
    EXPECT_EQ(Info().LockRWSessionID, -1);
}

TEST_F(ShortWaitTest, ANestedRWReleaseKeepsTheOuterLock) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(2, ltIS));
    ASSERT_TRUE(Lock(1, ltRW));
    ASSERT_TRUE(Lock(1, ltRW));
    manager->UnlockTable(1, ltRW);
    EXPECT_EQ(Info().LockRWSessionID, 1);
    EXPECT_FALSE(Lock(2, ltS));
    manager->UnlockTable(1, ltRW);
    EXPECT_EQ(Info().LockRWSessionID, -1);
    EXPECT_TRUE(Lock(2, ltS));
    manager->UnlockTable(2, ltS);
    ASSERT_TRUE(Lock(1, ltRW));
    ASSERT_TRUE(Lock(1, ltRW));
    EXPECT_TRUE(manager->UnlockSessionAll(1));
    EXPECT_EQ(Info().LockRWSessionID, -1) << "releasing everything drops the nested requests too";
}

TEST_F(LockTest, SWaitsBehindRWAndIsGrantedRightAfterTheRelease) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(2, ltIS));
    ASSERT_TRUE(Lock(2, ltRW));
    const uint32_t start = Now();
    clock.At(start + 300, [this] { manager->UnlockTable(2, ltRW); });
    EXPECT_TRUE(Lock(1, ltS));
    EXPECT_GE(Now(), start + 300);
    EXPECT_LE(Now(), start + 304);  // the next attempt after the release
    EXPECT_EQ(Info().NumLockS, 1u);
    EXPECT_TRUE(manager->Waiting().empty());
}

TEST_F(LockTest, WithoutAReleaseTheRequestTimesOutAndTheOpenTableStays) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(2, ltIS));
    ASSERT_TRUE(Lock(2, ltRW));
    const uint32_t start = Now();
    EXPECT_FALSE(Lock(1, ltS));
    EXPECT_GT(Now() - start, manager->MaxWaitLockTime());
    const TQRDSessionLockInfo* entry = manager->Entry(1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->NumLocksIS, 1u);
    EXPECT_FALSE(entry->IsWaiting);
    EXPECT_TRUE(manager->Waiting().empty());
    EXPECT_EQ(Info().NumLockS, 0u);
}

TEST_F(LockTest, TheSleepScheduleFollowsTheWaitLevel) {
    struct Case {
        int32_t RetryCount;
        uint32_t FirstHalfSleep;
    };
    for (const Case c : {Case{1000, 4}, Case{10000, 10}}) {
        SCOPED_TRACE(c.RetryCount);
        data.SetLockParams({c.RetryCount, 1});
        manager = std::make_unique<TLockManagerProbe>(&table, false);
        ASSERT_TRUE(Lock(2, ltIS));
        ASSERT_TRUE(Lock(2, ltRW));
        clock.Sleeps.clear();
        const uint32_t start = Now();
        EXPECT_FALSE(Lock(1, ltS));
        const uint32_t maxWait = manager->MaxWaitLockTime();
        ASSERT_FALSE(clock.Sleeps.empty());
        for (size_t i = 0; i < clock.Sleeps.size(); ++i) {
            const uint32_t elapsed = clock.Sleeps[i].At - start;
            // The first half of the wait (wait level below 128) sleeps longer on
            // every other attempt; the rest sleeps 1 ms.
            const uint32_t level = elapsed <= 1 ? 0 : elapsed / (maxWait / 255 + 1);
            const uint32_t expected = (i % 2 == 0 && level <= 127) ? c.FirstHalfSleep : 1;
            ASSERT_EQ(clock.Sleeps[i].Milliseconds, expected) << "sleep " << i << " at " << elapsed;
        }
        EXPECT_EQ(clock.Sleeps.front().Milliseconds, c.FirstHalfSleep);
        EXPECT_EQ(clock.Sleeps.back().Milliseconds, 1u);
        // It fails at the first refusal of an attempt that began after the longest wait.
        EXPECT_GT(Now() - start, maxWait);
        EXPECT_LE(Now() - start, maxWait + 1);
        manager.reset();
    }
}

TEST_F(ShortWaitTest, ARetryCountOfZeroFailsOnceTheClockHasMoved) {
    ASSERT_TRUE(Lock(2, ltIS));
    ASSERT_TRUE(Lock(2, ltRW));
    const uint32_t start = Now();
    EXPECT_FALSE(Lock(1, ltS));
    ASSERT_EQ(clock.Sleeps.size(), 1u);
    EXPECT_EQ(clock.Sleeps[0].Milliseconds, 1u);  // never 0 ms
    EXPECT_EQ(Now() - start, 1u);
    EXPECT_EQ(manager->Entry(1), nullptr);  // neither IS nor X: the entry went
}

TEST_F(LockTest, ALongerIncompatibleWaiterGoesFirst) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(2, ltIS));
    ASSERT_TRUE(Lock(2, ltRW));
    const uint32_t start = Now();
    bool firstRWOfC = true;
    clock.At(start + 600, [&] {
        manager->UnlockTable(2, ltRW);
        firstRWOfC = manager->Attempt(3, ltRW);  // nothing held, yet A has waited longer
    });
    EXPECT_TRUE(Lock(1, ltS));
    EXPECT_FALSE(firstRWOfC);
    EXPECT_FALSE(manager->Attempt(3, ltRW));  // A still holds S
    manager->UnlockTable(1, ltS);
    EXPECT_TRUE(manager->Attempt(3, ltRW));
    EXPECT_EQ(Info().LockRWSessionID, 3);
}

TEST_F(LockTest, AnXRequestPassesAnOlderISWaiter) {
    ASSERT_TRUE(Lock(2, ltIS));
    ASSERT_TRUE(Lock(2, ltX));
    const uint32_t start = Now();
    bool xOfThree = false;
    clock.At(start + 600, [&] {
        manager->UnlockTable(2, ltX);
        manager->UnlockTable(2, ltIS);
        xOfThree = manager->Attempt(3, ltX);
    });
    EXPECT_FALSE(Lock(1, ltIS));  // session 3 holds X to the end of the wait
    EXPECT_TRUE(xOfThree);
    EXPECT_EQ(Info().LockXSessionID, 3);
}

TEST_F(ShortWaitTest, TheTransactionKeepsTheLastISUntilItEnds) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(1, ltS, true));
    ASSERT_NE(manager->Transaction(1), nullptr);
    EXPECT_TRUE(manager->Transaction(1)->HasS);
    manager->UnlockTable(1, ltIS);
    EXPECT_TRUE(manager->Transaction(1)->HasIS);
    ASSERT_NE(manager->Entry(1), nullptr);
    EXPECT_EQ(manager->Entry(1)->NumLocksIS, 1u);
    // A type the transaction holds is answered at once.
    clock.Sleeps.clear();
    EXPECT_TRUE(Lock(1, ltS, true));
    EXPECT_EQ(manager->Entry(1)->NumLocksS, 1u);
    EXPECT_TRUE(clock.Sleeps.empty());

    manager->FinishTransaction(1);
    EXPECT_EQ(manager->Transaction(1), nullptr);
    EXPECT_EQ(manager->Entry(1), nullptr);
    EXPECT_EQ(Info().NumLockIS, 0u);
    EXPECT_EQ(Info().NumLockS, 0u);
}

TEST_F(ShortWaitTest, ReleasingXInATransactionFirstTakesWhatTheTransactionNeeds) {
    struct Case {
        int32_t WritingSession;
        TQRDLockType KeptByTransaction;  // taken under X, so covered
        uint32_t IS, IRW, S;
    };
    const Case cases[] = {{1, ltS, 1, 1, 1}, {-1, ltIS, 1, 0, 1}, {-1, ltS, 1, 0, 1}, {1, ltIS, 1, 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.WritingSession << " " << int(c.KeptByTransaction));
        manager = std::make_unique<TLockManagerProbe>(&table, false);
        table.SetTransactionSessionID(c.WritingSession);
        ASSERT_TRUE(Lock(1, ltX));
        ASSERT_TRUE(Lock(1, c.KeptByTransaction, true));
        manager->UnlockTable(1, ltX);
        const TQRDSessionLockInfo* entry = manager->Entry(1);
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->LockX);
        EXPECT_EQ(entry->NumLocksIS, c.IS);
        EXPECT_EQ(entry->NumLocksIRW, c.IRW);
        EXPECT_EQ(entry->NumLocksS, c.S);
        EXPECT_EQ(Info().LockIRWSessionID, c.IRW > 0 ? 1 : -1);
        EXPECT_EQ(Info().LockXSessionID, -1);
        EXPECT_TRUE(manager->Waiting().empty());
    }
}

TEST_F(ShortWaitTest, TheCommitLock) {
    // Without IRW the table's exclusive flag answers.
    EXPECT_FALSE(manager->TryToLockRWForCommit(1));
    table.SetExclusive(true);
    EXPECT_TRUE(manager->TryToLockRWForCommit(1));
    table.SetExclusive(false);

    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(1, ltIRW, true));
    ASSERT_TRUE(Lock(2, ltIS));
    ASSERT_TRUE(Lock(2, ltS));
    EXPECT_FALSE(manager->TryToLockRWForCommit(1));
    const TQRDSessionLockInfo* entry = manager->Entry(1);
    EXPECT_TRUE(entry->IsWaiting);  // keeps its place among the waiters
    ASSERT_EQ(manager->Waiting().size(), 1u);
    EXPECT_FALSE(manager->Transaction(1)->HasRW);

    manager->UnlockTable(2, ltS);
    EXPECT_TRUE(manager->TryToLockRWForCommit(1));
    EXPECT_TRUE(manager->Transaction(1)->HasRW);
    EXPECT_EQ(Info().LockRWSessionID, 1);
    manager->FinishTransaction(1);
    EXPECT_EQ(Info().LockRWSessionID, -1);
    EXPECT_EQ(Info().LockIRWSessionID, -1);
    EXPECT_EQ(manager->Entry(1)->NumLocksIS, 1u);  // the cursor's own IS stays
}

TEST_F(ShortWaitTest, ARefusedIRWLeavesNoTransactionBehind) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(1, ltIRW, true));
    ASSERT_TRUE(Lock(2, ltIS));
    EXPECT_FALSE(Lock(2, ltIRW, true));
    EXPECT_EQ(manager->Transaction(2), nullptr);
    EXPECT_EQ(manager->Entry(2)->NumLocksIRW, 0u);
    EXPECT_EQ(Info().LockIRWSessionID, 1);
    EXPECT_TRUE(Lock(2, ltS));  // a read outside a transaction goes on
}

TEST_F(ShortWaitTest, RecordLocks) {
    ASSERT_TRUE(LockRecord(1, RecordR));
    EXPECT_FALSE(LockRecord(2, RecordR));
    EXPECT_GT(clock.Sleeps.size(), 0u);
    EXPECT_TRUE(LockRecord(2, RecordS));
    EXPECT_EQ(Info().NumLockU, 2u);

    // Another record while holding one: refused at once, its entry untouched.
    clock.Sleeps.clear();
    EXPECT_FALSE(LockRecord(1, RecordS));
    EXPECT_TRUE(clock.Sleeps.empty());
    EXPECT_EQ(manager->Entry(1)->LockedRecordID, RecordR);
    EXPECT_FALSE(manager->Entry(1)->IsWaiting);
    manager->UnlockTable(2, ltU);
    EXPECT_FALSE(LockRecord(2, RecordR));  // r is still session 1's

    // The same record again: granted and counted once.
    EXPECT_TRUE(LockRecord(1, RecordR));
    EXPECT_EQ(Info().NumLockU, 1u);
    ASSERT_TRUE(Lock(1, ltIS));  // keeps the entry after the release
    manager->UnlockTable(1, ltU);
    EXPECT_FALSE(manager->Entry(1)->LockU);
    EXPECT_EQ(Info().NumLockU, 0u);
    EXPECT_TRUE(LockRecord(2, RecordR));
}

// A lock taken and given back around each of many operations leaves the session's
// entry with the open table alone, or frees it when the table is not open: the
// other session gets the write lock, the record, and once the table is closed X, at
// its first attempt.
TEST_F(ShortWaitTest, LocksGivenBackAfterEachOperationLeaveNothingBehind) {
    struct Case {
        TQRDLockType LockType;
        bool TableOpen;
    };
    for (const Case c : {Case{ltS, true}, Case{ltS, false}, Case{ltIRW, true}, Case{ltRW, true}, Case{ltU, true},
                         Case{ltU, false}}) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.LockType) << " " << c.TableOpen);
        manager = std::make_unique<TLockManagerProbe>(&table, false);
        if (c.TableOpen) {
            ASSERT_TRUE(Lock(1, ltIS));
        }
        for (int operation = 0; operation < 3; ++operation) {
            ASSERT_TRUE(c.LockType == ltU ? LockRecord(1, RecordR) : Lock(1, c.LockType));
            manager->UnlockTable(1, c.LockType);
            const TQRDSessionLockInfo* entry = manager->Entry(1);
            ASSERT_EQ(entry != nullptr, c.TableOpen);
            if (entry != nullptr) {
                EXPECT_EQ(entry->NumLocksIS, 1u);
                EXPECT_EQ(entry->NumLocksS + entry->NumLocksIRW, 0u);
                EXPECT_FALSE(entry->LockRW || entry->LockU || entry->LockX || entry->IsWaiting);
            }
        }
        EXPECT_EQ(Info().NumLockS, 0u);
        EXPECT_EQ(Info().NumLockU, 0u);
        EXPECT_EQ(Info().LockIRWSessionID, -1);
        EXPECT_EQ(Info().LockRWSessionID, -1);
        clock.Sleeps.clear();
        EXPECT_TRUE(Lock(2, ltRW));
        manager->UnlockTable(2, ltRW);
        EXPECT_TRUE(LockRecord(2, RecordR));
        manager->UnlockTable(2, ltU);
        if (c.TableOpen) manager->UnlockTable(1, ltIS);
        EXPECT_EQ(manager->EntryCount(), 0u);
        EXPECT_TRUE(Lock(2, ltX));
        EXPECT_TRUE(clock.Sleeps.empty());
        manager->UnlockTable(2, ltX);
        EXPECT_EQ(manager->EntryCount(), 0u);
    }
}

TEST_F(ShortWaitTest, UnlockingASessionWithoutAnEntryDoesNothing) {
    manager->UnlockTable(7, ltS);
    EXPECT_FALSE(manager->UnlockSessionAll(7));
    manager->FinishTransaction(7);
    EXPECT_EQ(manager->EntryCount(), 0u);
}

TEST_F(ShortWaitTest, UnlockSessionAllReleasesEveryTypeAndTheEntry) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(1, ltS));
    ASSERT_TRUE(Lock(1, ltS));
    ASSERT_TRUE(Lock(1, ltIRW));
    ASSERT_TRUE(Lock(1, ltRW));
    ASSERT_TRUE(LockRecord(1, RecordR));
    ASSERT_TRUE(Lock(2, ltIS));
    EXPECT_TRUE(manager->UnlockSessionAll(1));
    EXPECT_EQ(manager->Entry(1), nullptr);
    const TQRDTableLockInfo& info = Info();
    EXPECT_EQ(info.NumLockIS, 1u);
    EXPECT_EQ(info.NumLockS, 0u);
    EXPECT_EQ(info.NumLockU, 0u);
    EXPECT_EQ(info.LockIRWSessionID, -1);
    EXPECT_EQ(info.LockRWSessionID, -1);
    EXPECT_FALSE(Lock(3, ltX));  // session 2 still has the table open
}

// ---- The lock file's callbacks ----

class FileServerTest : public LockTest {
protected:
    struct Call {
        char Kind;  // 'L' lock, 'U' unlock, 'C' clear wait level
        int32_t SessionID;
        TQRDLockType LockType;
        TQRDSessionLockInfo Entry;  // the entry as the callback saw it
    };
    FileServerTest() : LockTest(0, 0, true) {
        manager->SetLockTableInFileServer([this](PQRDSessionLockInfo p) { return Record('L', p), grant; });
        manager->SetUnlockTableInFileServer([this](PQRDSessionLockInfo p) { return Record('U', p), true; });
        manager->SetClearWaitLevelInFileServer([this](PQRDSessionLockInfo p) { Record('C', p); });
    }
    // The manager goes before the calls it records.
    ~FileServerTest() override { manager.reset(); }
    void Record(char Kind, PQRDSessionLockInfo p) { calls.push_back({Kind, p->SessionID, p->WaitLockType, *p}); }
    std::vector<char> Kinds() const {
        std::vector<char> kinds;
        for (const Call& c : calls) kinds.push_back(c.Kind);
        return kinds;
    }

    std::vector<Call> calls;
    bool grant = true;
};

TEST_F(FileServerTest, GrantsAndTimeOutsReachTheLockFile) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Kind, 'L');
    EXPECT_EQ(calls[0].LockType, ltIS);
    EXPECT_EQ(calls[0].SessionID, 1);

    // The lock file refuses: a session holding IS has its wait level cleared.
    grant = false;
    calls.clear();
    EXPECT_FALSE(Lock(1, ltS));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().Kind, 'C');
    EXPECT_EQ(calls.back().LockType, ltS);
    EXPECT_NE(manager->Entry(1), nullptr);
}

TEST_F(FileServerTest, ATimeOutWithoutAnOpenTableFreesTheEntrySilently) {
    grant = true;
    ASSERT_TRUE(Lock(2, ltIS));
    ASSERT_TRUE(Lock(2, ltRW));
    calls.clear();
    EXPECT_FALSE(Lock(1, ltS));  // refused by the grant rule, never asked of the file
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(manager->Entry(1), nullptr);
}

TEST_F(FileServerTest, ReleasesCallTheLockFileBeforeOrAfterTheCounters) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(1, ltS));
    ASSERT_TRUE(Lock(1, ltS));
    calls.clear();
    manager->UnlockTable(1, ltS);
    EXPECT_TRUE(calls.empty());  // not the last S
    manager->UnlockTable(1, ltS);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].LockType, ltS);
    EXPECT_EQ(calls[0].Entry.NumLocksS, 1u);  // before the counters change

    ASSERT_TRUE(Lock(1, ltRW));
    calls.clear();
    manager->UnlockTable(1, ltRW);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].LockType, ltRW);
    EXPECT_TRUE(calls[0].Entry.LockRW);

    ASSERT_TRUE(Lock(1, ltX));
    ASSERT_TRUE(LockRecord(1, RecordR));
    calls.clear();
    manager->UnlockTable(1, ltU);
    manager->UnlockTable(1, ltX);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].LockType, ltU);
    EXPECT_FALSE(calls[0].Entry.LockU);  // after the counters change
    EXPECT_EQ(calls[1].LockType, ltX);
    EXPECT_FALSE(calls[1].Entry.LockX);

    calls.clear();
    manager->UnlockTable(1, ltIS);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].LockType, ltIS);
    EXPECT_EQ(calls[0].Entry.NumLocksIS, 0u);
    EXPECT_EQ(manager->Entry(1), nullptr);

    // The last IS, also when none was held.
    ASSERT_TRUE(Lock(2, ltX));
    calls.clear();
    manager->UnlockTable(2, ltIS);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].LockType, ltIS);
    EXPECT_NE(manager->Entry(2), nullptr);  // X keeps it
}

TEST_F(FileServerTest, ReleasingAllLocksUnlocksEachTypeOnce) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(1, ltS));
    ASSERT_TRUE(Lock(1, ltS));
    calls.clear();
    manager->UnlockSessionAll(1);
    std::vector<TQRDLockType> unlocked;
    for (const Call& c : calls) {
        EXPECT_EQ(c.Kind, 'U');
        unlocked.push_back(c.LockType);
    }
    EXPECT_EQ(unlocked, (std::vector<TQRDLockType>{ltIS, ltS}));
    EXPECT_EQ(Info().NumLockS, 0u);
}

TEST_F(FileServerTest, TheDestructorReleasesThroughTheLockFile) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(1, ltRW));
    ASSERT_TRUE(Lock(2, ltIS));
    calls.clear();
    manager.reset();
    std::vector<std::pair<int32_t, TQRDLockType>> unlocked;
    for (const Call& c : calls) unlocked.emplace_back(c.SessionID, c.LockType);
    EXPECT_EQ(unlocked, (std::vector<std::pair<int32_t, TQRDLockType>>{{1, ltIS}, {1, ltRW}, {2, ltIS}}));
}

TEST_F(FileServerTest, AGrantWithoutTheLockCallbackRaisesAndLeavesNothingWaiting) {
    ASSERT_TRUE(Lock(1, ltIS));
    manager->SetLockTableInFileServer({});
    EXPECT_EQ(ErrorOf([&] { Lock(1, ltS); }), Error(11948, "Nil pointer occured"));
    EXPECT_TRUE(manager->Waiting().empty());
    EXPECT_FALSE(manager->Entry(1)->IsWaiting);
    EXPECT_TRUE(manager->FileServer());
    EXPECT_EQ(ErrorOf([&] { Lock(2, ltIS); }), Error(11948, "Nil pointer occured"));
    EXPECT_EQ(manager->Entry(2), nullptr);  // neither IS nor X: freed
    // Releases without the unlock callback still count.
    manager->SetUnlockTableInFileServer({});
    manager->UnlockTable(1, ltIS);
    EXPECT_EQ(Info().NumLockIS, 0u);
    EXPECT_TRUE(manager->FileServer());
}

TEST_F(FileServerTest, ReleasesNeverFailTowardsTheirCaller) {
    ASSERT_TRUE(Lock(1, ltIS));
    ASSERT_TRUE(Lock(1, ltX));
    ASSERT_TRUE(Lock(2, ltS));
    manager->SetUnlockTableInFileServer([this](PQRDSessionLockInfo p) -> bool {
        Record('U', p);
        if (p->SessionID == 1) RaiseQRDErrorText(10001, u"lock file gone");
        return true;
    });
    EXPECT_EQ(ErrorOf([&] { manager->UnlockTable(1, ltX); }).Code, -1);
    EXPECT_EQ(Info().LockXSessionID, -1);  // counted before the lock file is told
    calls.clear();
    EXPECT_EQ(ErrorOf([&] { manager.reset(); }).Code, -1);
    // The failing session does not keep the other from its release.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().SessionID, 2);
    EXPECT_EQ(calls.back().LockType, ltS);
}

// A lock file that keeps read locks: the keeper answers the manager's quick
// questions, the callbacks the rest.
class KeeperTest : public FileServerTest {
protected:
    struct TKeeper : TQRDReadLockKeeper {
        bool TakeBackReadLock(int32_t SessionID) override { return Asked.push_back({'T', SessionID}), TakeBack; }
        bool KeepReadLock(int32_t SessionID) override { return Asked.push_back({'K', SessionID}), Keep; }
        std::vector<std::pair<char, int32_t>> Asked;
        bool TakeBack = true;
        bool Keep = true;
    };
    KeeperTest() {
        manager->SetReadLockKeeper(&keeper);
        EXPECT_TRUE(Lock(1, ltIS));
        EXPECT_TRUE(Lock(2, ltIS));
        calls.clear();
    }
    // The manager's last releases may still ask the keeper.
    ~KeeperTest() override { manager.reset(); }
    TKeeper keeper;
};

TEST_F(KeeperTest, AReadOfASessionWithTheTableOpenAsksTheKeeperFirst) {
    using TAsked = std::vector<std::pair<char, int32_t>>;
    struct Case {
        const char* Name;
        std::function<void()> Before;  // what else holds or waits
        bool TakeBack;                            // the keeper's answer
        bool Granted;
        TAsked Asked;                 // of the keeper
        std::vector<char> Callbacks;  // of the lock file
        size_t Waiting;               // waiters left
    };
    const Case cases[] = {
        {"kept byte taken back", {}, true, true, {{'T', 1}}, {}, 0},
        {"no kept byte: the lock file", {}, false, true, {{'T', 1}}, {'L'}, 0},
        {"S covered by the session's RW", [this] { ASSERT_TRUE(Lock(1, ltRW)); }, true, true, {}, {}, 0},
        {"another session's RW", [this] { ASSERT_TRUE(Lock(2, ltRW)); }, true, false, {}, {}, 0},
        {"another session waits for X", [this] { ASSERT_FALSE(manager->Attempt(2, ltX)); }, true, true,
         {}, {'L'}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        manager = std::make_unique<TLockManagerProbe>(&table, true);
        manager->SetLockTableInFileServer([this](PQRDSessionLockInfo p) { return Record('L', p), grant; });
        manager->SetUnlockTableInFileServer([this](PQRDSessionLockInfo p) { return Record('U', p), true; });
        manager->SetReadLockKeeper(&keeper);
        ASSERT_TRUE(Lock(1, ltIS));
        ASSERT_TRUE(Lock(2, ltIS));
        if (c.Before) c.Before();
        calls.clear();
        keeper.Asked.clear();
        keeper.TakeBack = c.TakeBack;
        const uint32_t start = Now();
        EXPECT_EQ(Lock(1, ltS), c.Granted);
        EXPECT_EQ(keeper.Asked, c.Asked);
        EXPECT_EQ(Kinds(), c.Callbacks);
        if (!c.Granted) continue;
        EXPECT_EQ(manager->Entry(1)->NumLocksS, 1u);
        EXPECT_EQ(manager->Entry(1)->WaitTime, start);
        EXPECT_FALSE(manager->Entry(1)->IsWaiting);
        EXPECT_EQ(manager->Waiting().size(), c.Waiting);
    }
}

TEST_F(KeeperTest, TheLastReadReleaseAsksTheKeeperThenTheLockFile) {
    // Without the table open the request goes the usual way.
    EXPECT_TRUE(Lock(3, ltS));
    EXPECT_TRUE(keeper.Asked.empty());
    EXPECT_EQ(Kinds(), (std::vector<char>{'L'}));
    ASSERT_TRUE(Lock(1, ltS));
    ASSERT_TRUE(Lock(1, ltS));
    keeper.Asked.clear();
    calls.clear();
    manager->UnlockTable(1, ltS);
    EXPECT_TRUE(keeper.Asked.empty());  // not the last S
    manager->UnlockTable(1, ltS);
    EXPECT_EQ(keeper.Asked, (std::vector<std::pair<char, int32_t>>{{'K', 1}}));
    EXPECT_TRUE(calls.empty());  // kept: nothing for the lock file
    EXPECT_EQ(Info().NumLockS, 1u);  // session 3's

    keeper.Keep = false;
    keeper.Asked.clear();
    ASSERT_TRUE(Lock(1, ltS));
    manager->UnlockTable(1, ltS);
    EXPECT_EQ(keeper.Asked, (std::vector<std::pair<char, int32_t>>{{'T', 1}, {'K', 1}}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Kind, 'U');
    EXPECT_EQ(calls[0].LockType, ltS);
    EXPECT_EQ(calls[0].Entry.NumLocksS, 1u);

    // Other types never ask the keeper.
    keeper.Asked.clear();
    calls.clear();
    ASSERT_TRUE(Lock(2, ltIRW));
    manager->UnlockTable(2, ltIRW);
    manager->UnlockTable(2, ltIS);
    EXPECT_TRUE(keeper.Asked.empty());
    EXPECT_EQ(Kinds(), (std::vector<char>{'L', 'U', 'U'}));
}

TEST_F(KeeperTest, AReadReleaseKeepsOrFreesTheEntryByWhatItStillHolds) {
    struct Case {
        const char* Name;
        int32_t Session;       // 1 and 2 have the table open, 3 does not
        int Reads;             // S taken before the release
        std::vector<char> Asked;      // of the keeper, by the release
        std::vector<char> Callbacks;  // of the lock file, by the release
        uint32_t NumLocksS;    // the session's S count after the release
        bool EntryLeft;
    };
    const Case cases[] = {
        {"no S held: nothing changes", 1, 0, {}, {}, 0, true},
        {"one of two S", 1, 2, {}, {}, 1, true},
        {"the last S: kept", 1, 1, {'K'}, {}, 0, true},
        {"the last S without the table open", 3, 1, {'K'}, {}, 0, false},
        {"a session without an entry", 4, 0, {}, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (int i = 0; i < c.Reads; ++i) ASSERT_TRUE(Lock(c.Session, ltS));
        const uint32_t tableS = Info().NumLockS;
        keeper.Asked.clear();
        calls.clear();
        manager->UnlockTable(c.Session, ltS);
        std::vector<char> asked;
        for (const auto& [kind, session] : keeper.Asked) {
            EXPECT_EQ(session, c.Session);
            asked.push_back(kind);
        }
        EXPECT_EQ(asked, c.Asked);
        EXPECT_EQ(Kinds(), c.Callbacks);
        EXPECT_EQ(Info().NumLockS, c.Reads > 0 ? tableS - 1 : tableS);
        EXPECT_EQ(manager->Entry(c.Session) != nullptr, c.EntryLeft);
        if (c.EntryLeft) {
            EXPECT_EQ(manager->Entry(c.Session)->NumLocksS, c.NumLocksS);
        }
        while (manager->Entry(c.Session) != nullptr && manager->Entry(c.Session)->NumLocksS > 0)
            manager->UnlockTable(c.Session, ltS);
    }
}

// ---- Threads ----

// Sessions on several threads, on the real clock: writers and readers exclude
// each other, and every count comes back.
TEST(QRDTableLockManagerThreads, WritersAndReadersExcludeEachOther) {
    core_test::TDatabaseDataDouble data;
    data.SetLockParams({100000, 1});
    core_test::TAdvancedTableDataDouble table(&data, u"T");
    TQRDTableLockManager manager(&table, false);
    std::atomic<int> writers{0}, readers{0};
    std::atomic<bool> overlap{false};
    int64_t value = 0;  // written under RW only
    constexpr int Rounds = 100;
    {
        std::vector<std::jthread> threads;
        for (int32_t session = 1; session <= 4; ++session) {
            threads.emplace_back([&, session] {
                EXPECT_TRUE(manager.LockTable(session, ltIS, nullptr, false));
                for (int i = 0; i < Rounds; ++i) {
                    const bool write = (i + session) % 2 == 0;
                    if (!manager.LockTable(session, write ? ltRW : ltS, nullptr, false)) {
                        ADD_FAILURE() << "session " << session << " timed out";
                        return;
                    }
                    if (write) {
                        if (writers.fetch_add(1) != 0 || readers.load() != 0) overlap = true;
                        ++value;
                        std::this_thread::yield();
                        writers.fetch_sub(1);
                    } else {
                        readers.fetch_add(1);
                        std::this_thread::yield();
                        if (writers.load() != 0) overlap = true;
                        readers.fetch_sub(1);
                    }
                    manager.UnlockTable(session, write ? ltRW : ltS);
                }
                manager.UnlockTable(session, ltIS);
            });
        }
    }
    EXPECT_FALSE(overlap.load());
    EXPECT_EQ(value, 4 * Rounds / 2);
    const TQRDTableLockInfo& info = manager.TableLockInfo();
    EXPECT_EQ(info.NumLockIS, 0u);
    EXPECT_EQ(info.NumLockS, 0u);
    EXPECT_EQ(info.LockRWSessionID, -1);
}

// A lock belongs to its session, not to the thread that took it.
TEST(QRDTableLockManagerThreads, ALockTakenOnOneThreadIsReleasedOnAnother) {
    core_test::TDatabaseDataDouble data;
    data.SetLockParams({0, 0});
    core_test::TAdvancedTableDataDouble table(&data, u"T");
    TQRDTableLockManager manager(&table, false);
    ASSERT_TRUE(platform_test::OnOtherThread([&] { return manager.LockTable(1, ltX, nullptr, false); }));
    EXPECT_EQ(manager.TableLockInfo().LockXSessionID, 1);
    manager.UnlockTable(1, ltX);
    EXPECT_TRUE(platform_test::OnOtherThread([&] { return manager.LockTable(2, ltX, nullptr, false); }));
}

}  // namespace
}  // namespace qrd
