#include "platform/os/RecursiveMutex.h"

#include "platform/os/Thread.h"

namespace platform {

void RecursiveMutex::Lock() {
    const uint32_t self = CurrentThreadId();
    std::unique_lock<std::mutex> guard(FMutex);
    if (FOwner == self) {
        ++FCount;
        return;
    }
    FReleased.wait(guard, [this] { return FOwner == 0; });
    FOwner = self;
    FCount = 1;
}

bool RecursiveMutex::TryLock() {
    const uint32_t self = CurrentThreadId();
    std::lock_guard<std::mutex> guard(FMutex);
    if (FOwner == self) {
        ++FCount;
        return true;
    }
    if (FOwner != 0) return false;
    FOwner = self;
    FCount = 1;
    return true;
}

bool RecursiveMutex::Unlock() {
    const uint32_t self = CurrentThreadId();
    std::lock_guard<std::mutex> guard(FMutex);
    if (FOwner != self || FCount == 0) return false;
    if (--FCount != 0) return true;
    FOwner = 0;
    // Notified before FMutex is released: the next owner may free this object as
    // soon as it has the section, so nothing of it may be touched after the release.
    FReleased.notify_one();
    return true;
}

uint32_t RecursiveMutex::OwnerThreadId() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FOwner;
}

uint32_t RecursiveMutex::RecursionCount() const {
    std::lock_guard<std::mutex> guard(FMutex);
    return FCount;
}

uint32_t RecursiveMutex::ForceReleaseThread(uint32_t threadId) {
    uint32_t dropped = 0;
    {
        std::lock_guard<std::mutex> guard(FMutex);
        if (threadId == 0 || FOwner != threadId) return 0;
        dropped = FCount;
        FCount = 0;
        FOwner = 0;
        FReleased.notify_one();  // under FMutex, as in Unlock
    }
    return dropped;
}

}  // namespace platform
