/*
 * Waits on the condition in real time, or sleeps on the clock without using the condition.
 */
#include "platform/os/ClockWait.h"

#include <chrono>

#include "platform/os/Clock.h"

namespace platform {

void ClockWait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock, uint32_t milliseconds) {
    Clock& clock = GetClock();
    if (clock.RealTime()) {
        condition.wait_for(lock, std::chrono::milliseconds(milliseconds));
        return;
    }
    // Other threads can take the mutex during the sleep.
    lock.unlock();
    clock.Sleep(milliseconds);
    lock.lock();
}

}  // namespace platform
