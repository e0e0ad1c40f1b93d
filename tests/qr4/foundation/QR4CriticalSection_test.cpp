/*
 * Exercises the read/write lock and its single-section counterpart from one and two threads:
 * nested holds, upgrades from read to write, refused unlocks and a guard's scope. State() is the
 * window on the first lock: Active is the number of reading threads, -1 under a writer and 0 when
 * free, while CallerLockCount counts the holds of the thread that asks. Second threads are steered
 * by latches, atomic flags and the lock's own waiting counts, so that the checks meet a known
 * state.
 */
#include "qr4/foundation/QR4CriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>

#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "platform/os/Thread.h"

namespace qr4 {
namespace {

using test_support::Raised;
using Lock = TQR4ReadWriteThreadSyncByCriticalSections;

// Waits (yielding) until `lock` has `count` threads waiting to write.
void AwaitWriters(Lock& lock, int32_t count) {
    while (lock.State().NumWantToWrite != count) std::this_thread::yield();
}

TEST(QR4ReadWriteLock, NestedHoldsOnOneThread) {
    struct Step {
        const char* Name;
        void (Lock::*Action)();
        int32_t Active;
        int32_t Holders;
        int64_t Count;
    };
    // Each hold needs its own unlock, and a write keeps the lock in write mode until the last one:
    // read, read, write, read counts up to 4, and Active stays -1 while the count falls to 3, 2
    // and 1, then turns 0.
    const Step steps[] = {
        {"read", &Lock::WaitAndLockForRead, 1, 1, 1},   {"read again", &Lock::WaitAndLockForRead, 1, 1, 2},
        {"write", &Lock::WaitAndLockForWrite, -1, 1, 3}, {"read inside write", &Lock::WaitAndLockForRead, -1, 1, 4},
        {"unlock", &Lock::Unlock, -1, 1, 3},            {"unlock", &Lock::Unlock, -1, 1, 2},
        {"unlock", &Lock::Unlock, -1, 1, 1},            {"last unlock", &Lock::Unlock, 0, 0, 0},
        // Held again after the last unlock, as a record read after another takes it.
        {"read again after", &Lock::WaitAndLockForRead, 1, 1, 1}, {"write", &Lock::WaitAndLockForWrite, -1, 1, 2},
        {"unlock", &Lock::Unlock, -1, 1, 1},            {"last unlock", &Lock::Unlock, 0, 0, 0},
        {"write alone", &Lock::WaitAndLockForWrite, -1, 1, 1}, {"last unlock", &Lock::Unlock, 0, 0, 0},
    };
    Lock lock;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.Name);
        (lock.*step.Action)();
        const Lock::TState state = lock.State();
        EXPECT_EQ(state.Active, step.Active);
        EXPECT_EQ(state.HolderCount, step.Holders);
        EXPECT_EQ(state.CallerLockCount, step.Count);
    }
}

TEST(QR4ReadWriteLock, WriteWaitsForTheOtherReader) {
    Lock lock;
    std::latch bothRead(2);
    std::atomic<bool> otherReleased{false};
    std::jthread other([&] {
        lock.WaitAndLockForRead();
        bothRead.arrive_and_wait();
        // Keeps the read hold until the main thread is counted as waiting to write, so the upgrade
        // really has to wait. The flag is set before Unlock, or the writer could return and find
        // it still false.
        AwaitWriters(lock, 1);
        otherReleased = true;
        lock.Unlock();
    });
    lock.WaitAndLockForRead();
    // Both threads must be reading at this point; otherwise Active could be 1 and the upgrade
    // could succeed without waiting.
    bothRead.arrive_and_wait();
    EXPECT_EQ(lock.State().Active, 2);
    lock.WaitAndLockForWrite();  // returns once the other reader has gone
    EXPECT_TRUE(otherReleased.load());
    const Lock::TState state = lock.State();
    EXPECT_EQ(state.Active, -1);
    EXPECT_EQ(state.HolderCount, 1);
    EXPECT_EQ(state.CallerLockCount, 2);
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(lock.State().Active, 0);
}

// Two readers that both ask to write would wait for each other's read hold for ever, so the second
// request fails with 11637 instead of blocking. The refused thread still has its read hold (count
// 1) and must release it, which is what lets the first upgrade return.
TEST(QR4ReadWriteLock, SecondUpgradeIsRefusedAndTheFirstProceeds) {
    Lock lock;
    std::latch bothRead(2);
    test_support::RaisedError refused;
    int64_t holdsAfterRefusal = -1;
    std::jthread other([&] {
        lock.WaitAndLockForRead();
        bothRead.arrive_and_wait();
        // Makes the main thread's request the first one; without this wait, either thread might be
        // the one refused.
        AwaitWriters(lock, 1);
        refused = Raised([&] { lock.WaitAndLockForWrite(); });
        holdsAfterRefusal = lock.State().CallerLockCount;
        lock.Unlock();
    });
    lock.WaitAndLockForRead();
    bothRead.arrive_and_wait();
    lock.WaitAndLockForWrite();
    // refused and holdsAfterRefusal are plain variables written by the other thread, so they may
    // be read only after the join.
    other.join();
    EXPECT_EQ(refused.Code, 11637);
    EXPECT_EQ(refused.Message, "Error - operation is not supported - Native error: 11637");
    EXPECT_EQ(holdsAfterRefusal, 1);
    EXPECT_EQ(lock.State().Active, -1);
    EXPECT_EQ(lock.State().NumWantToWrite, 0);
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(lock.State().Active, 0);
}

TEST(QR4ReadWriteLock, UnlockOfAFreeLockIsRefused) {
    Lock lock;
    const auto error = Raised([&] { lock.Unlock(); });
    EXPECT_EQ(error.Code, 11638);
    // The message carries the calling thread's id as ItemNo and the number of holding threads as
    // ItemCount, 0 here because the lock is free.
    EXPECT_EQ(error.Message, "Invalid item number - ItemNo = " + std::to_string(platform::CurrentThreadId()) +
                                 ", ItemCount = 0 - Native error: 11638");
    EXPECT_EQ(lock.State().Active, 0);
    EXPECT_EQ(lock.State().HolderCount, 0);
}

// A thread holding the lock alone keeps its holds in one word; the first other thread
// moves them into the lists, with their count and kind, and waits as before.
TEST(QR4ReadWriteLock, LoneHoldsMovedWhenAnotherThreadComes) {
    struct Case {
        const char* Name;
        bool OwnerWrites;   // the first thread's holds end with a write
        bool OtherWrites;   // the second thread asks to write
        bool OtherWaits;    // ... and waits for the first thread's release
    };
    const Case cases[] = {
        {"reader, then a reader", false, false, false},
        {"reader, then a writer", false, true, true},
        {"writer, then a reader", true, false, true},
        {"writer, then a writer", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Lock lock;
        lock.WaitAndLockForRead();
        lock.WaitAndLockForRead();
        if (c.OwnerWrites) lock.WaitAndLockForWrite();
        const int64_t holds = c.OwnerWrites ? 3 : 2;
        std::atomic<bool> otherHolds{false};
        std::atomic<bool> otherMayLeave{false};
        std::jthread other([&] {
            if (c.OtherWrites)
                lock.WaitAndLockForWrite();
            else
                lock.WaitAndLockForRead();
            otherHolds = true;
            while (!otherMayLeave.load()) std::this_thread::yield();
            lock.Unlock();
        });
        if (c.OtherWaits) {
            // Once the other thread is counted as waiting, the state stays put, since only this
            // thread's unlocks can let it in.
            for (;;) {
                const Lock::TState state = lock.State();
                if (state.NumWantToRead + state.NumWantToWrite == 1) break;
                std::this_thread::yield();
            }
            const Lock::TState state = lock.State();
            EXPECT_EQ(state.Active, c.OwnerWrites ? -1 : 1);
            EXPECT_EQ(state.HolderCount, 1);
            EXPECT_EQ(state.CallerLockCount, holds);
            EXPECT_FALSE(otherHolds.load());
        } else {
            while (!otherHolds.load()) std::this_thread::yield();
            const Lock::TState state = lock.State();
            EXPECT_EQ(state.Active, 2);
            EXPECT_EQ(state.HolderCount, 2);
            EXPECT_EQ(state.CallerLockCount, holds);
        }
        for (int64_t i = 0; i < holds; ++i) lock.Unlock();
        while (!otherHolds.load()) std::this_thread::yield();
        // Zero for this thread although the other still holds the lock: it cannot leave before
        // otherMayLeave is set.
        EXPECT_EQ(lock.State().CallerLockCount, 0);
        otherMayLeave = true;
        other.join();
        // Free again, and held alone again with the same answers.
        EXPECT_EQ(lock.State().Active, 0);
        EXPECT_EQ(lock.State().HolderCount, 0);
        lock.WaitAndLockForWrite();
        EXPECT_EQ(lock.State().Active, -1);
        EXPECT_EQ(lock.State().CallerLockCount, 1);
        lock.Unlock();
        EXPECT_EQ(lock.State().Active, 0);
        EXPECT_EQ(Raised([&] { lock.Unlock(); }).Code, 11638);
    }
}

TEST(QR4ReadWriteLock, UnlockByAThreadThatHoldsNothingIsRefused) {
    Lock lock;
    lock.WaitAndLockForRead();
    test_support::RaisedError refused;
    uint32_t otherId = 0;
    std::jthread other([&] {
        // Taken on the thread that makes the call, since the message names that id. ItemCount is 1
        // there because the main thread still holds the lock, and the refusal leaves that hold
        // untouched.
        otherId = platform::CurrentThreadId();
        refused = Raised([&] { lock.Unlock(); });
    });
    other.join();
    EXPECT_EQ(refused.Code, 11638);
    EXPECT_EQ(refused.Message,
              "Invalid item number - ItemNo = " + std::to_string(otherId) + ", ItemCount = 1 - Native error: 11638");
    const Lock::TState state = lock.State();
    EXPECT_EQ(state.Active, 1);
    EXPECT_EQ(state.HolderCount, 1);
    EXPECT_EQ(state.CallerLockCount, 1);
    lock.Unlock();
    EXPECT_EQ(lock.State().Active, 0);
}

// Gives the lock an owner with a known class name, which OwnerName() answers with; for a null
// owner it answers "NULL Pointer".
class NamedOwner : public TQR4LockOwner {
public:
    std::string ClassName() const override { return "TQR4Stream"; }
};

TEST(QR4ReadWriteLock, OwnerName) {
    NamedOwner owner;
    struct Case {
        const TQR4LockOwner* Owner;
        const char* Name;
    };
    const Case cases[] = {{&owner, "TQR4Stream"}, {nullptr, "NULL Pointer"}};
    TQR4ReadWriteThreadSyncBySingleCriticalSection lock;
    for (const Case& c : cases) {
        lock.SetOwner(c.Owner);
        EXPECT_EQ(lock.Owner(), c.Owner);
        EXPECT_EQ(lock.OwnerName(), c.Name);
    }
}

// Read and write holds nest on one thread and each takes one unlock, so the third unlock finds
// nothing held and fails with 11638.
TEST(QR4SingleSectionLock, ReentrantAndRefusesALoneUnlock) {
    TQR4ReadWriteThreadSyncBySingleCriticalSection lock;
    lock.WaitAndLockForRead();
    lock.WaitAndLockForWrite();
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(Raised([&] { lock.Unlock(); }).Code, 11638);
    {
        TQR4WriteLockGuard guard(lock);  // still usable after the refusal
    }
}

TEST(QR4SingleSectionLock, SectionGuardHoldsTheSectionForItsScope) {
    TQR4ReadWriteThreadSyncBySingleCriticalSection lock;
    std::atomic<bool> otherHolds{false};
    // Declared outside the block so that it is joined after the guard has gone. Declared after the
    // guard inside it, its destructor would wait for a thread that is itself waiting for the
    // section, and the test would hang.
    std::jthread other;
    {
        TQR4SectionGuard guard(lock);
        lock.WaitAndLockForWrite();  // nested on the guard's thread
        lock.Unlock();
        other = std::jthread([&] {
            lock.WaitAndLockForWrite();
            otherHolds = true;
            lock.Unlock();
        });
        // Gives the other thread time to reach the held section; a slow start does not upset the
        // check, as the flag is false then too.
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
        EXPECT_FALSE(otherHolds.load());
    }
    other.join();
    EXPECT_TRUE(otherHolds.load());
    EXPECT_EQ(Raised([&] { lock.Unlock(); }).Code, 11638);  // the guard left nothing held
}

}  // namespace
}  // namespace qr4
