/*
 * Checks that the integer array carries its own read/write lock: holds nest within one thread,
 * each Lock needs its own Unlock, and a write request that cannot be granted ends in an error once
 * the longest wait has passed.
 */
#include "qrd/foundation/QRDThreadIntArray.h"

#include <gtest/gtest.h>

#include "platform/os/Clock.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {
namespace {

TEST(QRDThreadIntArrayTest, IsAnIntegerArrayWithItsOwnLock) {
    TQRDThreadIntArray ids(0, 10, 100);
    EXPECT_EQ(ids.ClassName(), "TQRDThreadIntArray");
    EXPECT_EQ(ids.ThreadSync().Owner(), &ids);
    EXPECT_EQ(ids.ThreadSync().OwnerName().rfind("TQRDThreadIntArray - ", 0), 0u) << ids.ThreadSync().OwnerName();

    ids.Lock(true);
    ids.Lock(false);  // the writer reads inside its write hold
    EXPECT_TRUE(ids.Add(7));
    EXPECT_FALSE(ids.Add(7));
    ids.Unlock();
    ids.Unlock();
    EXPECT_EQ(ids.AllocItemCount, 20);

    ids.Lock(false);
    ids.Lock(false);  // readers share it
    EXPECT_EQ(ids.IndexOf(7), 0);
    ids.Unlock();
    ids.Unlock();
    ids.Lock(true);  // free again
    ids.Unlock();
}

TEST(QRDThreadIntArrayTest, TimedLockGivesUpAfterTheLongestWait) {
    // The wait is measured on this clock, which starts at 1000, so Ticks() - 1000 is the time
    // spent waiting.
    platform::TestClock clock(1000);
    platform::ScopedClock useClock(clock);
    TQRDThreadIntArray ids(0, 10, 100);
    ids.Lock(false);
    int32_t code = 0;
    try {
        ids.Lock(true);  // a sole reader asking to write waits for itself
    } catch (const EQRDException& e) {
        code = e.NativeError;
    }
    EXPECT_EQ(code, 12363);
    EXPECT_GT(clock.Ticks() - 1000u, QRDMaxLockWaitTime);
    // The refused write request must leave the earlier read hold intact, so a single Unlock frees
    // the lock for the writer below.
    ids.Unlock();
    ids.Lock(true);
    ids.Unlock();
}

}  // namespace
}  // namespace qrd
