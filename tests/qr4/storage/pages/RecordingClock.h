/*
 * Replaces the platform clock with one whose time moves only when Sleep or Advance is called, so
 * waiting code runs without real delays. Both add to the same counter that Ticks reads, but only
 * Sleep records its duration. One mutex guards the counter and the list, which lets several
 * threads share the clock.
 */
#pragma once
// A test clock that keeps every sleep asked of it, installed for its lifetime.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/os/Clock.h"

namespace qr4_storage_test {

class RecordingClock : public platform::Clock {
public:
    // Nested clocks must be destroyed in reverse order, because each one reinstalls the clock it
    // replaced.
    explicit RecordingClock(uint32_t start = 1000) : FNow(start) { FPrevious = platform::SetClock(this); }
    ~RecordingClock() override { platform::SetClock(FPrevious); }
    RecordingClock(const RecordingClock&) = delete;
    RecordingClock& operator=(const RecordingClock&) = delete;

    uint32_t Ticks() override {
        std::lock_guard<std::mutex> hold(FGuard);
        return FNow;
    }
    void Sleep(uint32_t milliseconds) override {
        std::lock_guard<std::mutex> hold(FGuard);
        FNow += milliseconds;
        FSleeps.push_back(milliseconds);
    }
    void Advance(uint32_t milliseconds) {
        std::lock_guard<std::mutex> hold(FGuard);
        FNow += milliseconds;
    }
    std::vector<uint32_t> Sleeps() {
        std::lock_guard<std::mutex> hold(FGuard);
        return FSleeps;
    }

private:
    std::mutex FGuard;
    uint32_t FNow;
    std::vector<uint32_t> FSleeps;
    platform::Clock* FPrevious = nullptr;
};

}  // namespace qr4_storage_test
