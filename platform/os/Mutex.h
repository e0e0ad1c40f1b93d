#pragma once
// A plain (not re-entrant) mutex whose uncontended lock and unlock are inline: one
// compare-and-swap and one swap of a word, no call.

#include <atomic>
#include <cstdint>

namespace platform {

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() {
        uint32_t seen = Free;
        if (!FState.compare_exchange_strong(seen, Held, std::memory_order_acquire, std::memory_order_relaxed))
            LockContended();
    }
    bool TryLock() {
        uint32_t seen = Free;
        return FState.compare_exchange_strong(seen, Held, std::memory_order_acquire, std::memory_order_relaxed);
    }
    // Only the holder unlocks. A waiter may be asleep only while the word says so.
    void Unlock() {
        if (FState.exchange(Free, std::memory_order_release) == HeldWithWaiters) FState.notify_one();
    }

    // BasicLockable, for std::lock_guard / std::unique_lock.
    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

private:
    static constexpr uint32_t Free = 0;
    static constexpr uint32_t Held = 1;
    static constexpr uint32_t HeldWithWaiters = 2;

    void LockContended();

    std::atomic<uint32_t> FState{Free};
};

}  // namespace platform
