#pragma once
// Test helper: runs a body on another thread and answers what it returned.

#include <thread>

namespace platform_test {

// Runs `body` on another thread and waits for it.
template <typename Body>
auto OnOtherThread(Body body) {
    decltype(body()) result{};
    std::jthread([&] { result = body(); }).join();
    return result;
}

// Whether another thread can take `mutex` now (a try, released again when it took it).
template <typename Lockable>
bool EntersOnOtherThread(Lockable& mutex) {
    return OnOtherThread([&] {
        const bool entered = mutex.TryLock();
        if (entered) mutex.Unlock();
        return entered;
    });
}

}  // namespace platform_test
