#include "qr4/foundation/QR4CriticalSection.h"

#include "platform/os/Thread.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t ErrUpgradeDeadlock = 11637;
constexpr int32_t ErrNotHeld = 11638;
constexpr int32_t MsgNotSupported = 64514;   // "Error - operation is not supported"
constexpr int32_t MsgInvalidItemNo = 64421;  // "Invalid item number - ItemNo = %d, ItemCount = %d"

// Thread ids are kept in an Int32 array; the kernel's ids fit.
int32_t CallingThread() { return static_cast<int32_t>(platform::CurrentThreadId()); }

[[noreturn]] void RaiseNotHeld(int32_t thread, int64_t holders) {
    RaiseQR4Error(ErrNotHeld, MsgInvalidItemNo,
                  {static_cast<int64_t>(static_cast<uint32_t>(thread)), holders});
}

}  // namespace

void TQR4ReadWriteThreadSync::SetOwner(const TQR4LockOwner* Value) {
    FOwner = Value;
    FOwnerName = Value != nullptr ? Value->ClassName() : std::string("NULL Pointer");
}

// ---------------------------------------------------------------------------------------
// Reader-writer lock

TQR4ReadWriteThreadSyncByCriticalSections::TQR4ReadWriteThreadSyncByCriticalSections() = default;

int32_t TQR4ReadWriteThreadSyncByCriticalSections::FindThread(int32_t Thread) const {
    return FActiveThreads.IndexOf(Thread);
}

void TQR4ReadWriteThreadSyncByCriticalSections::AddHolder(int32_t Thread) {
    if (FActiveThreads.ItemCount < FActiveThreads.AllocItemCount &&
        FActiveThreadsNumLocks.ItemCount < FActiveThreadsNumLocks.AllocItemCount) {
        // Room is left in both lists (Unlock keeps their storage): no growth to plan.
        FActiveThreads.Items[FActiveThreads.ItemCount++] = Thread;
        FActiveThreadsNumLocks.Items[FActiveThreadsNumLocks.ItemCount++] = 1;
        return;
    }
    FActiveThreads.Append(Thread);
    FActiveThreadsNumLocks.Append(1);
}

void TQR4ReadWriteThreadSyncByCriticalSections::WaitAndLockForRead() {
    const int32_t thread = CallingThread();
    std::unique_lock lock(FSect);
    ++FNumWantToRead;
    FReleased.wait(lock, [&] { return FActive >= 0 || FindThread(thread) >= 0; });
    --FNumWantToRead;
    const int32_t index = FActive != 0 ? FindThread(thread) : -1;
    if (index >= 0) {
        ++FActiveThreadsNumLocks.Items[index];
    } else {
        AddHolder(thread);
        ++FActive;
    }
}

void TQR4ReadWriteThreadSyncByCriticalSections::WaitAndLockForWrite() {
    const int32_t thread = CallingThread();
    std::unique_lock lock(FSect);
    const bool isReader = FActive > 0 && FindThread(thread) >= 0;
    const bool mustUpgrade = isReader && FActiveThreads.ItemCount > 1;
    if (mustUpgrade) {
        if (FUpgradeWaiter != 0) RaiseQR4Error(ErrUpgradeDeadlock, MsgNotSupported);
        FUpgradeWaiter = thread;
    }
    ++FNumWantToWrite;
    FReleased.wait(lock, [&] {
        return FActive == 0 || (FActiveThreads.ItemCount == 1 && FindThread(thread) >= 0);
    });
    --FNumWantToWrite;
    if (mustUpgrade) FUpgradeWaiter = 0;
    const int32_t index = FActive != 0 ? FindThread(thread) : -1;
    FActive = -1;
    if (index >= 0) {
        ++FActiveThreadsNumLocks.Items[index];
    } else {
        AddHolder(thread);
    }
}

void TQR4ReadWriteThreadSyncByCriticalSections::Unlock() {
    const int32_t thread = CallingThread();
    std::unique_lock lock(FSect);
    const int32_t index = FindThread(thread);
    if (index < 0) RaiseNotHeld(thread, FActiveThreads.ItemCount);
    if (--FActiveThreadsNumLocks.Items[index] > 0) return;
    if (FActiveThreads.ItemCount == 1) {
        // The last holder leaves: the lists empty but keep their storage, which the
        // arrays would free at a count of 0 and allocate again at the next hold.
        FActiveThreads.ItemCount = 0;
        FActiveThreadsNumLocks.ItemCount = 0;
    } else {
        FActiveThreads.Delete(index);
        FActiveThreadsNumLocks.Delete(index);
    }
    if (FActive > 0)
        --FActive;
    else
        FActive = 0;
    // Every waiter counts itself in under FSect before it waits: with none counted
    // there is nobody to wake. Notified before FSect is released: a waiter that gets
    // the lock may free the object holding it, so nothing of it may be touched after
    // the release.
    if (FNumWantToRead > 0 || FNumWantToWrite > 0) FReleased.notify_all();
}

TQR4ReadWriteThreadSyncByCriticalSections::TState TQR4ReadWriteThreadSyncByCriticalSections::State() {
    const int32_t thread = CallingThread();
    std::lock_guard lock(FSect);
    const int32_t index = FindThread(thread);
    return {FActive, FNumWantToRead, FNumWantToWrite, FActiveThreads.ItemCount,
            index >= 0 ? FActiveThreadsNumLocks.Items[index] : 0};
}

// ---------------------------------------------------------------------------------------
// Exclusive lock

void TQR4ReadWriteThreadSyncBySingleCriticalSection::RaiseNotHeld() const {
    qr4::RaiseNotHeld(CallingThread(), FSect.OwnerThreadId() != 0 ? 1 : 0);
}

// ---------------------------------------------------------------------------------------
// Guards

TQR4ReadLockGuard::~TQR4ReadLockGuard() {
    try {
        FSync.Unlock();
    } catch (...) {
        // A destructor never throws; the hold was taken by the constructor.
    }
}

TQR4WriteLockGuard::~TQR4WriteLockGuard() {
    try {
        FSync.Unlock();
    } catch (...) {
    }
}

}  // namespace qr4
