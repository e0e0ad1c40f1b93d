/*
 * Pins down a timed wait on a condition variable under both kinds of clock. With a TestClock
 * installed it returns without a notification and moves the time on by the timeout; on the system
 * clock a notification ends it early. Either way the caller holds the lock again afterwards.
 */
#include "platform/os/ClockWait.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/os/Clock.h"

namespace {

TEST(ClockWait, OnATestClockAdvancesTheTestTimeAndHoldsTheLockAgain) {
    platform::TestClock clock(1000);
    platform::ScopedClock installed(clock);
    EXPECT_FALSE(platform::GetClock().RealTime());
    std::mutex mutex;
    std::condition_variable condition;
    std::unique_lock lock(mutex);
    platform::ClockWait(condition, lock, 300);
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_EQ(clock.Ticks(), 1300u);
    platform::ClockWait(condition, lock, 0);
    EXPECT_EQ(clock.Ticks(), 1300u);
}

TEST(ClockWait, OnTheSystemClockReturnsWhenWoken) {
    std::mutex mutex;
    std::condition_variable condition;
    // Guarded by mutex. The waker may finish before the wait begins, so this flag ends the loop,
    // not the notification.
    bool ready = false;
    std::thread waker([&] {
        std::lock_guard guard(mutex);
        ready = true;
        condition.notify_all();
    });
    std::unique_lock lock(mutex);
    // A wait of a minute ends as soon as the flag is set.
    while (!ready) platform::ClockWait(condition, lock, 60000);
    EXPECT_TRUE(lock.owns_lock());
    lock.unlock();
    waker.join();
    EXPECT_TRUE(platform::GetClock().RealTime());
}

}  // namespace
