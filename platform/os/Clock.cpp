#include "platform/os/Clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {

namespace {

uint32_t Milliseconds(const timespec& now) {
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

class SystemClock final : public Clock {
public:
    uint32_t Ticks() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return Milliseconds(now);
    }

    // The monotonic time of the last timer tick: the same clock, read without the
    // hardware counter.
    uint32_t CoarseTicks() override {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return Milliseconds(now);
    }

    void Sleep(uint32_t milliseconds) override {
        if (milliseconds == 0) {
            std::this_thread::yield();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

// Never destroyed: a thread still running while the process exits (a cache or timer thread
// between its last tick and its join) may read the time after static destruction began.
SystemClock& TheSystemClock() {
    static SystemClock* clock = new SystemClock;
    return *clock;
}

// nullptr stands for the system clock.
std::atomic<Clock*> gInstalled{nullptr};

}  // namespace

Clock& GetClock() {
    Clock* installed = gInstalled.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : TheSystemClock();
}

Clock* SetClock(Clock* clock) {
    return gInstalled.exchange(clock, std::memory_order_acq_rel);
}

void TestClock::Sleep(uint32_t milliseconds) {
    FNow.fetch_add(milliseconds);
    std::this_thread::yield();
}

}  // namespace platform
