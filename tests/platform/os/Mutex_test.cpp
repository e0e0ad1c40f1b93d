#include "platform/os/Mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/platform/os/OtherThread.h"

namespace {

using platform::Mutex;
using platform_test::EntersOnOtherThread;
using platform_test::OnOtherThread;

TEST(Mutex, AHeldMutexRefusesEveryTryUntilItsUnlock) {
    Mutex mutex;
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_FALSE(mutex.TryLock()) << "not re-entrant";
    EXPECT_FALSE(OnOtherThread([&] { return mutex.TryLock(); }));
    mutex.Unlock();
    EXPECT_TRUE(EntersOnOtherThread(mutex));
    mutex.Lock();
    mutex.Unlock();
}

TEST(Mutex, AWaiterSleepsUntilTheHolderUnlocks) {
    Mutex mutex;
    mutex.Lock();
    std::atomic<bool> entered{false};
    std::jthread waiter([&] {
        mutex.Lock();
        entered = true;
        mutex.Unlock();
    });
    // However long the waiter runs, it cannot enter while the mutex is held.
    for (int i = 0; i < 1000; ++i) std::this_thread::yield();
    EXPECT_FALSE(entered);
    mutex.Unlock();
    waiter.join();
    EXPECT_TRUE(entered);
    EXPECT_TRUE(mutex.TryLock()) << "free again after the waiter's unlock";
    mutex.Unlock();
}

// Four threads change a pair of plain counters under the mutex: every change is seen
// whole, none is lost, and the waiters marked on the way are all woken.
TEST(Mutex, ThreadsTakeTurnsWithoutLosingAChange) {
    Mutex mutex;
    int64_t first = 0;
    int64_t second = 0;
    std::atomic<int32_t> torn{0};
    constexpr int32_t Threads = 4;
    constexpr int32_t Rounds = 20000;
    {
        std::vector<std::jthread> threads;
        for (int32_t t = 0; t < Threads; ++t)
            threads.emplace_back([&] {
                for (int32_t i = 0; i < Rounds; ++i) {
                    const std::lock_guard guard(mutex);
                    if (first != second) ++torn;
                    ++first;
                    if (i % 64 == 0) std::this_thread::yield();
                    ++second;
                }
            });
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(first, int64_t{Threads} * Rounds);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(mutex.TryLock());
    mutex.Unlock();
}

}  // namespace
