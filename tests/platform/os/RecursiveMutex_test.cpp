/*
 * Tests a mutex that its owner may take repeatedly and that opens to others only when the count
 * returns to zero. Owner and count are read back after each kind of step, while helper threads try
 * the mutex from outside. ForceReleaseThread is the way past a holder that never unlocks: it drops
 * the whole count, but only for the thread id it is given.
 */
#include "platform/os/RecursiveMutex.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/Thread.h"
#include "tests/platform/os/OtherThread.h"

namespace {

using platform::CurrentThreadId;
using platform::RecursiveMutex;
using platform_test::EntersOnOtherThread;
using platform_test::OnOtherThread;

TEST(RecursiveMutex, ReentryCountsAndOwner) {
    RecursiveMutex mutex;
    EXPECT_EQ(mutex.OwnerThreadId(), 0u);
    EXPECT_EQ(mutex.RecursionCount(), 0u);
    mutex.Lock();
    EXPECT_TRUE(mutex.TryLock());
    mutex.Lock();
    EXPECT_EQ(mutex.OwnerThreadId(), CurrentThreadId());
    EXPECT_EQ(mutex.RecursionCount(), 3u);
    // Three holds count down through 2, 1 and 0. The break comes before the decrement, which would
    // wrap the unsigned value past zero.
    for (uint32_t left = 2;; --left) {
        EXPECT_TRUE(mutex.Unlock());
        EXPECT_EQ(mutex.RecursionCount(), left);
        if (left == 0) break;
        EXPECT_EQ(mutex.OwnerThreadId(), CurrentThreadId());
    }
    EXPECT_EQ(mutex.OwnerThreadId(), 0u);
    EXPECT_FALSE(mutex.Unlock()) << "a free mutex has nothing to release";
}

TEST(RecursiveMutex, OtherThreadsAreKeptOutUntilTheLastUnlock) {
    RecursiveMutex mutex;
    mutex.Lock();
    mutex.Lock();
    EXPECT_FALSE(OnOtherThread([&] { return mutex.TryLock(); }));
    EXPECT_FALSE(OnOtherThread([&] { return mutex.Unlock(); })) << "a non-owner cannot release";
    EXPECT_EQ(mutex.RecursionCount(), 2u);
    mutex.Unlock();
    EXPECT_FALSE(OnOtherThread([&] { return mutex.TryLock(); }));
    mutex.Unlock();
    EXPECT_TRUE(EntersOnOtherThread(mutex));
}

TEST(RecursiveMutex, ForceReleaseThreadLetsAnotherThreadEnter) {
    RecursiveMutex mutex;
    // A thread takes the mutex twice and ends without releasing it.
    const uint32_t gone = OnOtherThread([&] {
        mutex.Lock();
        mutex.Lock();
        return CurrentThreadId();
    });
    // The thread has already been joined, yet its id still owns the mutex; ending a thread
    // releases nothing.
    EXPECT_EQ(mutex.OwnerThreadId(), gone);
    EXPECT_FALSE(mutex.TryLock());
    EXPECT_EQ(mutex.ForceReleaseThread(CurrentThreadId()), 0u) << "not the owner: nothing dropped";
    EXPECT_EQ(mutex.ForceReleaseThread(gone), 2u);
    EXPECT_EQ(mutex.OwnerThreadId(), 0u);
    EXPECT_EQ(mutex.RecursionCount(), 0u);
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_EQ(mutex.ForceReleaseThread(gone), 0u) << "must not drop the new owner's hold";
    EXPECT_EQ(mutex.RecursionCount(), 1u);
    mutex.Unlock();
}

TEST(RecursiveMutex, ForceReleaseWakesABlockedWaiter) {
    RecursiveMutex mutex;
    std::atomic<uint32_t> holder{0};
    std::atomic<bool> release{false};
    std::jthread owner([&] {
        mutex.Lock();
        holder = CurrentThreadId();
        while (!release) std::this_thread::yield();
    });
    while (holder == 0) std::this_thread::yield();
    std::atomic<bool> entered{false};
    std::jthread waiter([&] {
        mutex.Lock();  // blocks until the owner's hold is dropped
        entered = true;
        mutex.Unlock();
    });
    // The waiter may be asleep in Lock or not there yet. Both orders must let it in, since the
    // owner thread never unlocks.
    EXPECT_EQ(mutex.ForceReleaseThread(holder), 1u);
    waiter.join();
    EXPECT_TRUE(entered);
    // The owner thread spins until this is set, and its destructor joins it, so leaving it out
    // would hang the test.
    release = true;
}

TEST(RecursiveMutex, ExcludesOtherThreadsAsAGuard) {
    RecursiveMutex mutex;
    long counter = 0;
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < 4; ++t)
            workers.emplace_back([&] {
                for (int i = 0; i < 20000; ++i) {
                    // The second guard re-enters on the same thread; with a mutex that is not
                    // recursive it would block forever.
                    std::lock_guard<RecursiveMutex> outer(mutex);
                    std::lock_guard<RecursiveMutex> inner(mutex);
                    ++counter;
                }
            });
    }
    EXPECT_EQ(counter, 80000);
    EXPECT_EQ(mutex.OwnerThreadId(), 0u);
}

}  // namespace
