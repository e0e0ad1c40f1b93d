#pragma once
// A re-entrant mutex whose owner and recursion count can be read, and whose holds
// by one thread can be released on that thread's behalf.

#include <atomic>
#include <cstdint>

#include "platform/os/Thread.h"

namespace platform {

class RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    // The uncontended paths are inline: the engines take their re-entrant locks around
    // every page and record access. The owner word is the lock (see the .cpp).
    void Lock() {
        const uint32_t self = CurrentThreadId();
        if (FOwner.load(std::memory_order_relaxed) == self) return AddHold();
        uint32_t seen = 0;
        if (!FOwner.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed))
            return LockContended(self);
        FCount.store(1, std::memory_order_relaxed);
    }
    bool TryLock() {
        const uint32_t self = CurrentThreadId();
        if (FOwner.load(std::memory_order_relaxed) == self) {
            AddHold();
            return true;
        }
        uint32_t seen = 0;
        if (!FOwner.compare_exchange_strong(seen, self, std::memory_order_acquire, std::memory_order_relaxed))
            return false;
        FCount.store(1, std::memory_order_relaxed);
        return true;
    }
    // Releases one hold of the calling thread; returns false if it holds none.
    bool Unlock() {
        const uint32_t self = CurrentThreadId();
        const uint32_t count = FCount.load(std::memory_order_relaxed);
        if (FOwner.load(std::memory_order_relaxed) != self || count == 0) return false;
        FCount.store(count - 1, std::memory_order_relaxed);
        if (count == 1) ReleaseOwner();
        return true;
    }
    // Kernel thread id of the owner, 0 when free.
    uint32_t OwnerThreadId() const;
    uint32_t RecursionCount() const;
    // Drops every hold of `threadId` (e.g. a thread that ended while holding it).
    // Returns the number of holds dropped.
    uint32_t ForceReleaseThread(uint32_t threadId);

    // BasicLockable, for std::lock_guard / std::unique_lock.
    void lock() { Lock(); }
    bool try_lock() { return TryLock(); }
    void unlock() { Unlock(); }

private:
    // Only the owner changes the count while it runs, so a plain load and store will do.
    void AddHold() { FCount.store(FCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }
    void LockContended(uint32_t self);
    // Inline beside Unlock: every release of a last hold clears the word and wakes a waiter.
    // The wake-up only passes the word's address to the kernel; the next owner may already
    // have freed this object, and nothing of it is read here any more.
    void ReleaseOwner() {
        FOwner.store(0, std::memory_order_release);
        FOwner.notify_one();
    }

    std::atomic<uint32_t> FOwner{0};  // kernel thread id of the owner, 0 when free
    std::atomic<uint32_t> FCount{0};
};

}  // namespace platform
