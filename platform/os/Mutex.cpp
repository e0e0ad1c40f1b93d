#include "platform/os/Mutex.h"

namespace platform {

// A thread that finds the mutex held marks the word as held with waiters before it
// sleeps on it (a futex underneath), so that the unlock that frees it wakes one of them.
// A thread that takes the mutex this way keeps the mark: it cannot tell whether others
// still wait, and one wake-up too many only sends a thread round the loop again.
void Mutex::LockContended() {
    while (FState.exchange(HeldWithWaiters, std::memory_order_acquire) != Free)
        FState.wait(HeldWithWaiters, std::memory_order_relaxed);
}

}  // namespace platform
