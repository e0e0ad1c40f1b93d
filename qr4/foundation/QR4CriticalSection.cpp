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

// ---- The lone holder's word

namespace {

constexpr uint64_t LoneWriteBit = uint64_t{1} << 31;
constexpr uint64_t LoneCountMask = LoneWriteBit - 1;
// No thread id: the holders, if any, are in the lists.
constexpr uint64_t MovedToLists = 1;

int32_t LoneThread(uint64_t Word) { return static_cast<int32_t>(static_cast<uint32_t>(Word >> 32)); }
bool LoneWrites(uint64_t Word) { return (Word & LoneWriteBit) != 0; }
int64_t LoneCount(uint64_t Word) { return static_cast<int64_t>(Word & LoneCountMask); }
uint64_t LoneWord(int32_t Thread, bool Write) {
    return uint64_t{static_cast<uint32_t>(Thread)} << 32 | (Write ? LoneWriteBit : 0) | 1;
}

}  // namespace

bool TQR4ReadWriteThreadSyncByCriticalSections::TryLoneLock(int32_t Thread, bool Write) {
    uint64_t word = FLone.load(std::memory_order_relaxed);
    if (word == 0)
        return FLone.compare_exchange_strong(word, LoneWord(Thread, Write), std::memory_order_acquire,
                                             std::memory_order_relaxed);
    // A nested hold; a write request of the lone reader is granted at once, as in the
    // lists, and the lock stays written until its last hold goes.
    if (LoneThread(word) != Thread || LoneCount(word) == static_cast<int64_t>(LoneCountMask)) return false;
    const uint64_t next = (Write ? word | LoneWriteBit : word) + 1;
    return FLone.compare_exchange_strong(word, next, std::memory_order_acquire, std::memory_order_relaxed);
}

bool TQR4ReadWriteThreadSyncByCriticalSections::TryLoneUnlock(int32_t Thread) {
    uint64_t word = FLone.load(std::memory_order_relaxed);
    if (LoneThread(word) != Thread) return false;
    // Nobody waits for a lone hold (a waiter first moves it to the lists): nobody to wake.
    const uint64_t next = LoneCount(word) == 1 ? 0 : word - 1;
    return FLone.compare_exchange_strong(word, next, std::memory_order_release, std::memory_order_relaxed);
}

void TQR4ReadWriteThreadSyncByCriticalSections::MoveLoneHoldToLists() {
    uint64_t word = FLone.load(std::memory_order_acquire);
    while (word != MovedToLists &&
           !FLone.compare_exchange_weak(word, MovedToLists, std::memory_order_acq_rel, std::memory_order_acquire)) {
    }
    if (word == MovedToLists || word == 0) return;
    // The lists are empty while the word is not marked. A marked word changes only under
    // FSect, so a failed move puts the hold back where it was.
    try {
        AddHolder(LoneThread(word));
    } catch (...) {
        FActiveThreads.ItemCount = 0;
        FActiveThreadsNumLocks.ItemCount = 0;
        FLone.store(word, std::memory_order_release);
        throw;
    }
    FActiveThreadsNumLocks.Items[0] = LoneCount(word);
    FActive = LoneWrites(word) ? -1 : 1;
}

bool TQR4ReadWriteThreadSyncByCriticalSections::TakeLoneWhenIdle(int32_t Thread, bool Write) {
    if (FActiveThreads.ItemCount != 0 || FNumWantToRead != 0 || FNumWantToWrite != 0) return false;
    // Only a thread under FSect changes the marked word.
    FLone.store(LoneWord(Thread, Write), std::memory_order_relaxed);
    return true;
}

// ---- Holds and releases

void TQR4ReadWriteThreadSyncByCriticalSections::WaitAndLockForRead() {
    const int32_t thread = CallingThread();
    if (!TryLoneLock(thread, false)) WaitAndLockForReadInLists(thread);
}

void TQR4ReadWriteThreadSyncByCriticalSections::WaitAndLockForWrite() {
    const int32_t thread = CallingThread();
    if (!TryLoneLock(thread, true)) WaitAndLockForWriteInLists(thread);
}

void TQR4ReadWriteThreadSyncByCriticalSections::Unlock() {
    const int32_t thread = CallingThread();
    if (!TryLoneUnlock(thread)) UnlockInLists(thread);
}

void TQR4ReadWriteThreadSyncByCriticalSections::WaitAndLockForReadInLists(int32_t Thread) {
    std::unique_lock lock(FSect);
    MoveLoneHoldToLists();
    if (TakeLoneWhenIdle(Thread, false)) return;
    ++FNumWantToRead;
    FReleased.wait(lock, [&] { return FActive >= 0 || FindThread(Thread) >= 0; });
    --FNumWantToRead;
    const int32_t index = FActive != 0 ? FindThread(Thread) : -1;
    if (index >= 0) {
        ++FActiveThreadsNumLocks.Items[index];
    } else {
        AddHolder(Thread);
        ++FActive;
    }
}

void TQR4ReadWriteThreadSyncByCriticalSections::WaitAndLockForWriteInLists(int32_t Thread) {
    std::unique_lock lock(FSect);
    MoveLoneHoldToLists();
    if (TakeLoneWhenIdle(Thread, true)) return;
    const bool isReader = FActive > 0 && FindThread(Thread) >= 0;
    const bool mustUpgrade = isReader && FActiveThreads.ItemCount > 1;
    if (mustUpgrade) {
        if (FUpgradeWaiter != 0) RaiseQR4Error(ErrUpgradeDeadlock, MsgNotSupported);
        FUpgradeWaiter = Thread;
    }
    ++FNumWantToWrite;
    FReleased.wait(lock, [&] {
        return FActive == 0 || (FActiveThreads.ItemCount == 1 && FindThread(Thread) >= 0);
    });
    --FNumWantToWrite;
    if (mustUpgrade) FUpgradeWaiter = 0;
    const int32_t index = FActive != 0 ? FindThread(Thread) : -1;
    FActive = -1;
    if (index >= 0) {
        ++FActiveThreadsNumLocks.Items[index];
    } else {
        AddHolder(Thread);
    }
}

void TQR4ReadWriteThreadSyncByCriticalSections::UnlockInLists(int32_t Thread) {
    std::unique_lock lock(FSect);
    MoveLoneHoldToLists();
    const int32_t index = FindThread(Thread);
    if (index < 0) RaiseNotHeld(Thread, FActiveThreads.ItemCount);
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
    // the release. The word stays marked: the next thread to hold the lock takes it
    // back under FSect, never this one after its release.
    if (FNumWantToRead > 0 || FNumWantToWrite > 0) FReleased.notify_all();
}

TQR4ReadWriteThreadSyncByCriticalSections::TState TQR4ReadWriteThreadSyncByCriticalSections::State() {
    const int32_t thread = CallingThread();
    std::lock_guard lock(FSect);
    const uint64_t word = FLone.load(std::memory_order_acquire);
    if (LoneThread(word) != 0)
        return {LoneWrites(word) ? -1 : 1, FNumWantToRead, FNumWantToWrite, 1,
                LoneThread(word) == thread ? LoneCount(word) : 0};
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
