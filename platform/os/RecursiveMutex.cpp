#include "platform/os/RecursiveMutex.h"

namespace platform {

// The owner word is the lock: a thread takes the mutex by swapping its id in for 0
// and waits on the word (a futex underneath) while another id is there. Only the
// owner touches the count, except ForceReleaseThread, which acts for an owner that
// can no longer run. The count always reaches 0 before the owner word is cleared,
// so a new owner never finds a count left over. Since nothing else writes the count
// while its owner runs, the owner changes it by a plain load and store rather than a
// locked read-modify-write.

void RecursiveMutex::LockContended(uint32_t self) {
    for (;;) {
        uint32_t seen = 0;
        if (FOwner.compare_exchange_weak(seen, self, std::memory_order_acquire, std::memory_order_relaxed)) break;
        if (seen != 0) FOwner.wait(seen, std::memory_order_relaxed);
    }
    FCount.store(1, std::memory_order_relaxed);
}

uint32_t RecursiveMutex::OwnerThreadId() const { return FOwner.load(std::memory_order_acquire); }

uint32_t RecursiveMutex::RecursionCount() const { return FCount.load(std::memory_order_relaxed); }

uint32_t RecursiveMutex::ForceReleaseThread(uint32_t threadId) {
    if (threadId == 0 || FOwner.load(std::memory_order_acquire) != threadId) return 0;
    const uint32_t dropped = FCount.exchange(0, std::memory_order_relaxed);
    uint32_t owner = threadId;
    if (!FOwner.compare_exchange_strong(owner, 0, std::memory_order_release, std::memory_order_relaxed)) return 0;
    FOwner.notify_all();
    return dropped;
}

}  // namespace platform
