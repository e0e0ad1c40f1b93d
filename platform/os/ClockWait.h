#pragma once
// A timed wait on a condition variable that follows the clock in use: on a clock whose time
// passes by itself a real timed wait, on a test clock an advance of the test time as its
// Sleep does (the lock released meanwhile), so schedules run on test time.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Waits at most `milliseconds` or until woken; callers re-check their condition, since a
// wake-up may be spurious. The lock is held again on return.
void ClockWait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint32_t milliseconds);

}  // namespace platform
