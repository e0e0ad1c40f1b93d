#pragma once
// Test support: installs a clock for the storage tests.

#include "platform/os/Clock.h"
#include "qrd/storage/pages/QRDCacheThread.h"

namespace storage_test {

// The process's cache thread reads the installed clock every 100 ms, so on leaving
// the scope the thread is stopped before the previous clock comes back: it never
// reads a clock that is gone. (The next page cache starts a new thread.)
// A null clock installs the system clock, for tests of real contention: on a test
// clock every sleep of a thread waiting for a lock advances the time, so a wait
// behind a busy thread would reach the lock's time-out without any real delay.
class StorageClockScope {
public:
    explicit StorageClockScope(platform::Clock* clock) : FPrevious(platform::SetClock(clock)) {}
    explicit StorageClockScope(platform::Clock& clock) : StorageClockScope(&clock) {}
    ~StorageClockScope() {
        qrd::ShutDownCacheManagerThread();
        platform::SetClock(FPrevious);
    }
    StorageClockScope(const StorageClockScope&) = delete;
    StorageClockScope& operator=(const StorageClockScope&) = delete;

private:
    platform::Clock* FPrevious;
};

}  // namespace storage_test
