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

}  // namespace platform_test
