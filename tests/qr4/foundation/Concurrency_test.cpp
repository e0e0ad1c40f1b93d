#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "qr4/foundation/QR4CriticalSection.h"

namespace qr4 {
namespace {

using RWLock = TQR4ReadWriteThreadSyncByCriticalSections;
using SingleLock = TQR4ReadWriteThreadSyncBySingleCriticalSection;

// A lock handed from its holder to a waiter that frees it at once (the last user of an
// object ends its life): the releasing thread must not touch the lock after the waiter
// got it. Each round the waiter takes the lock only after the holder let it go.
template <class LockType, class AwaitWaiters>
void HandOffAndFree(int Waiters, AwaitWaiters&& awaitWaiters) {
    constexpr int kRounds = 200;
    for (int round = 0; round < kRounds; ++round) {
        auto* lock = new LockType();
        std::atomic<bool> released{false};
        std::atomic<int> gotEarly{0};
        std::atomic<int> left{Waiters};
        std::atomic<int> started{0};
        lock->WaitAndLockForWrite();
        std::vector<std::thread> waiters;
        for (int w = 0; w < Waiters; ++w) {
            waiters.emplace_back([&, lock, w] {
                started.fetch_add(1);
                if (w % 2 == 0)
                    lock->WaitAndLockForWrite();
                else
                    lock->WaitAndLockForRead();
                if (!released.load()) gotEarly.fetch_add(1);
                lock->Unlock();
                // The last one out frees the lock.
                if (left.fetch_sub(1) == 1) delete lock;
            });
        }
        awaitWaiters(*lock, started, Waiters);
        released.store(true);
        lock->Unlock();
        for (auto& waiter : waiters) waiter.join();
        ASSERT_EQ(gotEarly.load(), 0) << "round " << round;
    }
}

TEST(QR4LockHandOff, ReaderWriterLockFreedByItsLastWaiter) {
    HandOffAndFree<RWLock>(3, [](RWLock& lock, std::atomic<int>&, int waiters) {
        // Writers show in the state; readers are counted as soon as they wait.
        const int32_t writers = (waiters + 1) / 2;
        const int32_t readers = waiters / 2;
        for (;;) {
            const RWLock::TState state = lock.State();
            if (state.NumWantToWrite == writers && state.NumWantToRead == readers) break;
            std::this_thread::yield();
        }
    });
}

TEST(QR4LockHandOff, SingleSectionLockFreedByItsLastWaiter) {
    HandOffAndFree<SingleLock>(2, [](SingleLock&, std::atomic<int>& started, int waiters) {
        // The section shows no waiters: wait until both threads run, then give them
        // a moment to block on it.
        while (started.load() != waiters) std::this_thread::yield();
        for (int i = 0; i < 50; ++i) std::this_thread::yield();
    });
}

// Threads taking the lock for reading and writing in turn, alone for stretches and
// together: a writer never shares the lock, readers may share it with each other.
TEST(QR4LockExclusion, ReadersAndWritersInTurn) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 3000;
    RWLock lock;
    std::atomic<int> readers{0};
    std::atomic<int> writers{0};
    std::atomic<int> overlaps{0};
    int64_t written = 0;  // changed only under the write lock
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                if ((round + t) % 3 == 0) {
                    lock.WaitAndLockForWrite();
                    lock.WaitAndLockForRead();  // nested inside the write
                    if (writers.fetch_add(1) != 0 || readers.load() != 0) overlaps.fetch_add(1);
                    ++written;
                    writers.fetch_sub(1);
                    lock.Unlock();
                    lock.Unlock();
                } else {
                    lock.WaitAndLockForRead();
                    readers.fetch_add(1);
                    if (writers.load() != 0) overlaps.fetch_add(1);
                    readers.fetch_sub(1);
                    lock.Unlock();
                }
                if (round % 64 == 0) std::this_thread::yield();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    int64_t expected = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int round = 0; round < kRounds; ++round) expected += (round + t) % 3 == 0 ? 1 : 0;
    EXPECT_EQ(written, expected);
    const RWLock::TState state = lock.State();
    EXPECT_EQ(state.Active, 0);
    EXPECT_EQ(state.HolderCount, 0);
    EXPECT_EQ(state.NumWantToRead + state.NumWantToWrite, 0);
}

}  // namespace
}  // namespace qr4
