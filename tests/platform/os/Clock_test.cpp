/*
 * Covers the replaceable clock behind GetTickCount, GetCoarseTickCount and SleepMs, which act on
 * whichever clock is installed. A TestClock moves when it is slept on, advanced or set;
 * ScopedClock installs one and puts the earlier clock back when it goes. It is declared after its
 * TestClock, so it is destroyed first and no dead clock stays installed. Ticks are 32 bits wide
 * and wrap, so elapsed time is an unsigned difference.
 */
#include "platform/os/Clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using platform::GetClock;
using platform::ScopedClock;
using platform::TestClock;

TEST(TestClock, SleepAdvancesItsOwnTime) {
    TestClock clock(100);
    clock.Sleep(0);
    EXPECT_EQ(clock.Ticks(), 100u);
    clock.Sleep(40960);
    EXPECT_EQ(clock.Ticks(), 41060u);
    clock.Advance(5);
    EXPECT_EQ(clock.Ticks(), 41065u);
    // Set may move the time backwards, unlike Sleep and Advance before it.
    clock.Set(7);
    EXPECT_EQ(clock.Ticks(), 7u);
}

TEST(TestClock, WrapsAroundAndElapsedArithmeticHolds) {
    struct Case {
        uint32_t Start;
        uint32_t Slept;
        uint32_t End;
    };
    const Case cases[] = {
        {0xFFFFFFF0u, 32, 0x00000010u},
        {0xFFFFFFFFu, 1, 0},
        {0xFFFFFFFEu, 7, 5},
        {10, 0, 10},
    };
    for (const Case& c : cases) {
        TestClock clock(c.Start);
        ScopedClock installed(clock);
        const uint32_t before = platform::GetTickCount();
        platform::SleepMs(c.Slept);
        const uint32_t after = platform::GetTickCount();
        EXPECT_EQ(after, c.End) << "start " << c.Start;
        // From 0xFFFFFFFE a sleep of 7 takes 2 ticks to reach 0 and ends at 5; 5 - 0xFFFFFFFE is 7
        // again modulo 2^32.
        EXPECT_EQ(static_cast<uint32_t>(after - before), c.Slept) << "start " << c.Start;
    }
}

TEST(TestClock, SleepsFromManyThreadsAllCount) {
    TestClock clock(0);
    {
        // The jthreads join when this block ends, so the total is read after the last sleep: 4 *
        // 1000 * 3 = 12000. A lost update would leave it lower.
        std::vector<std::jthread> sleepers;
        for (int t = 0; t < 4; ++t)
            sleepers.emplace_back([&clock] {
                for (int i = 0; i < 1000; ++i) clock.Sleep(3);
            });
    }
    EXPECT_EQ(clock.Ticks(), 12000u);
}

TEST(ScopedClock, InstallsAndRestoresInNestedOrder) {
    platform::Clock* system = &GetClock();
    TestClock outer(1);
    TestClock inner(2);
    {
        ScopedClock a(outer);
        EXPECT_EQ(&GetClock(), &outer);
        {
            ScopedClock b(inner);
            EXPECT_EQ(&GetClock(), &inner);
            EXPECT_EQ(platform::GetTickCount(), 2u);
        }
        EXPECT_EQ(&GetClock(), &outer);
    }
    EXPECT_EQ(&GetClock(), system);
    EXPECT_NE(&GetClock(), &outer);
}

TEST(SetClock, ReturnsThePreviousClockAndNullRestoresTheSystemClock) {
    platform::Clock* system = &GetClock();
    TestClock clock(0);
    // Null stands for "no clock installed", although GetClock then still answers with the system
    // clock.
    EXPECT_EQ(platform::SetClock(&clock), nullptr);
    EXPECT_EQ(platform::SetClock(nullptr), &clock);
    EXPECT_EQ(&GetClock(), system);
}

TEST(SystemClock, SleepOfZeroReturnsAndTicksDoNotRunBackwards) {
    const uint32_t first = platform::GetTickCount();
    platform::SleepMs(0);
    platform::SleepMs(1);
    const uint32_t second = platform::GetTickCount();
    // Wrap-around arithmetic: the difference is small and never "negative".
    EXPECT_LT(static_cast<uint32_t>(second - first), 0x80000000u);
}

// The coarse reading of the system clock is the same clock a little behind: never
// ahead of a fine reading taken after it, nor behind one taken before it by more than
// a timer tick (allowing generously for a descheduled thread).
TEST(SystemClock, CoarseTicksFollowTicksClosely) {
    for (int i = 0; i < 1000; ++i) {
        const uint32_t before = platform::GetTickCount();
        const uint32_t coarse = platform::GetCoarseTickCount();
        const uint32_t after = platform::GetTickCount();
        // If coarse were one tick ahead, the difference would wrap to 0xFFFFFFFF and fail.
        ASSERT_LT(static_cast<uint32_t>(after - coarse), 0x80000000u) << "coarse ahead of the fine clock";
        // Adding 1000 keeps small negative differences from wrapping: the check accepts before -
        // coarse from -1000 to 999.
        ASSERT_LT(static_cast<uint32_t>(before - coarse + 1000u), 2000u);
    }
}

TEST(TestClock, CoarseTicksAreItsTicks) {
    TestClock clock(0xFFFFFFFEu);
    ScopedClock installed(clock);
    EXPECT_EQ(platform::GetCoarseTickCount(), 0xFFFFFFFEu);
    clock.Advance(3);
    // 0xFFFFFFFE + 3 wraps to 1, and the coarse reading follows at once.
    EXPECT_EQ(platform::GetCoarseTickCount(), 1u);
    EXPECT_EQ(platform::GetCoarseTickCount(), platform::GetTickCount());
}

}  // namespace
