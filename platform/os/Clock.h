#pragma once
// Monotonic milliseconds truncated to 32 bits (wrap-around arithmetic is the caller's),
// and sleep, both through one replaceable clock object so tests never wait for real time.

#include <atomic>
#include <cstdint>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t Ticks() = 0;
    // The same time, cheaper to read and up to a few milliseconds behind Ticks(), never
    // ahead of it. A clock without a cheaper reading answers Ticks().
    virtual uint32_t CoarseTicks() { return Ticks(); }
    virtual void Sleep(uint32_t milliseconds) = 0;
    // Whether the time passes by itself (a timed wait then really waits; see ClockWait.h).
    virtual bool RealTime() const { return true; }
};

// The clock in use (the system clock unless a test installed another).
Clock& GetClock();
// Installs a clock; nullptr restores the system clock. Returns the previous one (nullptr for the system clock).
Clock* SetClock(Clock* clock);

inline uint32_t GetTickCount() { return GetClock().Ticks(); }
// For time stamps that tolerate a few milliseconds: see Clock::CoarseTicks.
inline uint32_t GetCoarseTickCount() { return GetClock().CoarseTicks(); }
inline void SleepMs(uint32_t milliseconds) { GetClock().Sleep(milliseconds); }

// A clock whose time moves only when someone sleeps on it or advances it.
// Sleep advances the time by the requested amount and yields the thread.
class TestClock : public Clock {
public:
    explicit TestClock(uint32_t start = 0) : FNow(start) {}
    uint32_t Ticks() override { return FNow.load(); }
    void Sleep(uint32_t milliseconds) override;
    bool RealTime() const override { return false; }
    void Advance(uint32_t milliseconds) { FNow.fetch_add(milliseconds); }
    void Set(uint32_t now) { FNow.store(now); }

private:
    std::atomic<uint32_t> FNow;
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) : FPrevious(SetClock(&clock)) {}
    ~ScopedClock() { SetClock(FPrevious); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    Clock* FPrevious;
};

}  // namespace platform
