// The lock retry routines on a recording clock: tries, pauses and their steps, the
// range error of a negative delay, and the wait priority.

#include "qr4/storage/pages/QR4LockRetries.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "platform/text/Errors.h"
#include "tests/qr4/storage/pages/RecordingClock.h"

namespace {

using qr4_storage_test::RecordingClock;
namespace engine = qr4::QR4DiskEngine;

TEST(LockRetries, TriesAndPausesOfAFailingLock) {
    struct Case {
        int32_t RetryCount;
        int32_t Delay;
        int Calls;
        std::vector<uint32_t> Sleeps;
    };
    // Each try that fails is followed by a sleep, the last one too. A delay above 10 is slept in
    // steps of at most 10 with a try before each step: 25 becomes 10, 10, 5, so three rounds make
    // nine calls. A zero delay starts at 1 and doubles up to 10. A count of zero or less makes no
    // try.
    const Case cases[] = {
        {3, 5, 3, {5, 5, 5}},
        {0, 5, 0, {}},
        {-4, 5, 0, {}},
        {3, 25, 9, {10, 10, 5, 10, 10, 5, 10, 10, 5}},
        {2, 20, 4, {10, 10, 10, 10}},
        {6, 0, 6, {1, 2, 4, 8, 10, 10}},
        {2, 10, 2, {10, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.RetryCount << " x " << c.Delay);
        RecordingClock clock;
        int calls = 0;
        EXPECT_FALSE(engine::TryToLock({c.RetryCount, c.Delay}, [&] {
            ++calls;
            return false;
        }));
        EXPECT_EQ(calls, c.Calls);
        EXPECT_EQ(clock.Sleeps(), c.Sleeps);
    }
}

TEST(LockRetries, ATryBetweenTheStepsOfAPauseEndsTheWait) {
    RecordingClock clock;
    int calls = 0;
    // The third try comes after two steps of the first pause, so its last step of 5 is never
    // slept.
    EXPECT_TRUE(engine::TryToLock({3, 25}, [&] { return ++calls == 3; }));
    EXPECT_EQ(clock.Sleeps(), (std::vector<uint32_t>{10, 10}));
    bool asked = false;
    EXPECT_TRUE(engine::TryToLockMode({1, 5}, true, [&](bool exclusive) {
        asked = exclusive;
        return true;
    }));
    EXPECT_TRUE(asked);
}

TEST(LockRetries, ANegativeDelayIsARangeError) {
    RecordingClock clock;
    try {
        engine::TryToLock({3, -1}, [] { return false; });
        FAIL() << "no error";
    } catch (const platform::EArithmeticError& e) {
        EXPECT_STREQ(e.what(), "Range check error");
    }
    // The error comes before the first sleep.
    EXPECT_TRUE(clock.Sleeps().empty());
}

TEST(LockRetries, WaitPriority) {
    struct Case {
        uint32_t Elapsed;
        uint32_t MaxWait;
        uint8_t Priority;
    };
    // The values fit 255 times the elapsed share, rounded up and capped at 255: half the wait
    // gives 127.5 and so 128. Any wait above zero counts at least 1, but a maximum of zero gives
    // 0. In the last row the product exceeds 32 bits and must not wrap.
    const Case cases[] = {
        {0, 320000, 0}, {1, 0, 0}, {1, 320000, 1}, {160000, 320000, 128}, {320000, 320000, 255},
        {20000000, 320000, 255}, {4000000000u, 0xFFFFFFFFu, 238},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Elapsed);
        RecordingClock clock(1000);
        clock.Advance(c.Elapsed);
        EXPECT_EQ(engine::GetLockWaitPriority(1000, c.MaxWait), c.Priority);
    }
    RecordingClock clock(1000);
    clock.Advance(160000);
    EXPECT_EQ(engine::GetLockWaitPriority(1000, 320000), 128);
    // The same start tick gives a higher priority as the clock moves on.
    clock.Advance(160000);
    EXPECT_EQ(engine::GetLockWaitPriority(1000, 320000), 255);
}

}  // namespace
