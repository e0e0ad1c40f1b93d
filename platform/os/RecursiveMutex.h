#pragma once
// A re-entrant mutex whose owner and recursion count can be read, and whose holds
// by one thread can be released on that thread's behalf.

#include <atomic>
#include <cstdint>

namespace platform {

class RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock();
    bool TryLock();
    // Releases one hold of the calling thread; returns false if it holds none.
    bool Unlock();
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
    std::atomic<uint32_t> FOwner{0};  // kernel thread id of the owner, 0 when free
    std::atomic<uint32_t> FCount{0};
};

}  // namespace platform
