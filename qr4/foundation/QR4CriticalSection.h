#pragma once
// The older engine's read-write locks: one abstract class and two implementations, a
// re-entrant reader-writer lock and an exclusive lock on one re-entrant section. There
// is no time-out: a waiting thread waits (without spinning) until it gets the lock.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/os/RecursiveMutex.h"
#include "qr4/foundation/QR4Arrays.h"

namespace qr4 {

// An object that owns a lock names itself by its class name.
class TQR4LockOwner {
public:
    virtual ~TQR4LockOwner() = default;
    virtual std::string ClassName() const = 0;
};

class TQR4ReadWriteThreadSync {
public:
    TQR4ReadWriteThreadSync() = default;
    virtual ~TQR4ReadWriteThreadSync() = default;
    TQR4ReadWriteThreadSync(const TQR4ReadWriteThreadSync&) = delete;
    TQR4ReadWriteThreadSync& operator=(const TQR4ReadWriteThreadSync&) = delete;

    virtual void WaitAndLockForRead() = 0;
    virtual void WaitAndLockForWrite() = 0;
    virtual void Unlock() = 0;

    const TQR4LockOwner* Owner() const { return FOwner; }
    // Keeps the owner and its class name ("NULL Pointer" for nil).
    void SetOwner(const TQR4LockOwner* Value);
    const std::string& OwnerName() const { return FOwnerName; }

private:
    const TQR4LockOwner* FOwner = nullptr;
    std::string FOwnerName;
};

// Many readers or one writer; a holder may lock again for reading or writing, and the
// only reader may upgrade to writing without releasing. Readers are not held back by
// waiting writers. A reader's write request while another reader already waits to
// upgrade raises 11637 (the two would wait for each other for ever); the refused
// thread keeps its holds.
//
// A thread that holds the lock alone keeps its holds in one word (FLone) outside the
// mutex: taken, nested, upgraded and released by a compare-and-swap while no other
// thread comes. The first other thread moves that hold into the lists under the mutex
// and leaves the word marked, so that every hold and release passes the mutex until a
// thread finds the lock free with nobody waiting and takes the word again.
class TQR4ReadWriteThreadSyncByCriticalSections : public TQR4ReadWriteThreadSync {
public:
    TQR4ReadWriteThreadSyncByCriticalSections();
    ~TQR4ReadWriteThreadSyncByCriticalSections() override = default;

    void WaitAndLockForRead() override;
    void WaitAndLockForWrite() override;
    // 11638 when the calling thread holds nothing (thread id, number of holders);
    // nothing changes then.
    void Unlock() override;

    // A consistent view of the state, for tests and diagnostics.
    struct TState {
        int32_t Active;  // 0 free, n > 0 read by n threads, -1 written
        int32_t NumWantToRead;
        int32_t NumWantToWrite;
        int32_t HolderCount;
        int64_t CallerLockCount;  // the calling thread's hold count, 0 when it holds none
    };
    TState State();

private:
    // Index of Thread in FActiveThreads, or -1; under FSect.
    int32_t FindThread(int32_t Thread) const;
    // Adds Thread to the holders with one hold; under FSect.
    void AddHolder(int32_t Thread);
    // One more hold of Thread in FLone when the word is free or Thread's own.
    bool TryLoneLock(int32_t Thread, bool Write);
    // One hold of Thread less in FLone when the word is Thread's own.
    bool TryLoneUnlock(int32_t Thread);
    // Under FSect: marks FLone as moved to the lists, with the hold it kept.
    void MoveLoneHoldToLists();
    // Under FSect, the lists empty and nobody waiting: Thread's one hold goes into FLone.
    bool TakeLoneWhenIdle(int32_t Thread, bool Write);
    void WaitAndLockForReadInLists(int32_t Thread);
    void WaitAndLockForWriteInLists(int32_t Thread);
    void UnlockInLists(int32_t Thread);

    // The lone holder's thread id in the upper 32 bits, the write bit and the hold count
    // in the lower; 0 for free, MovedToLists when the holders are in the lists.
    std::atomic<uint64_t> FLone{0};
    std::mutex FSect;
    std::condition_variable FReleased;
    int32_t FNumWantToRead = 0;
    int32_t FNumWantToWrite = 0;
    int32_t FActive = 0;
    int32_t FUpgradeWaiter = 0;  // the reader that waits to upgrade, 0 for none
    TQR4IntegerArray FActiveThreads{0, 10, 100};
    TQR4Int64Array FActiveThreadsNumLocks{0, 10, 100};
};

// Every lock enters one re-entrant section; Unlock leaves it (11638 when the calling
// thread does not hold it).
class TQR4ReadWriteThreadSyncBySingleCriticalSection : public TQR4ReadWriteThreadSync {
public:
    void WaitAndLockForRead() override { Enter(); }
    void WaitAndLockForWrite() override { Enter(); }
    void Unlock() override { Leave(); }
    // The same without a virtual call, for an owner that knows the lock's class: the page
    // managers enter and leave the section around every page access.
    void Enter() { FSect.Lock(); }
    void Leave() {
        if (!FSect.Unlock()) RaiseNotHeld();
    }

private:
    [[noreturn]] void RaiseNotHeld() const;

    platform::RecursiveMutex FSect;
};

// Hold a lock for reading or writing for the guard's lifetime.
class TQR4ReadLockGuard {
public:
    explicit TQR4ReadLockGuard(TQR4ReadWriteThreadSync& Sync) : FSync(Sync) { FSync.WaitAndLockForRead(); }
    ~TQR4ReadLockGuard();
    TQR4ReadLockGuard(const TQR4ReadLockGuard&) = delete;
    TQR4ReadLockGuard& operator=(const TQR4ReadLockGuard&) = delete;

private:
    TQR4ReadWriteThreadSync& FSync;
};

// TQR4WriteLockGuard for a single-section lock as such: its calls are made directly,
// inline, instead of through the lock's virtual slots.
class TQR4SectionGuard {
public:
    explicit TQR4SectionGuard(TQR4ReadWriteThreadSyncBySingleCriticalSection& Sync) : FSync(Sync) {
        FSync.TQR4ReadWriteThreadSyncBySingleCriticalSection::WaitAndLockForWrite();
    }
    ~TQR4SectionGuard() {
        try {
            FSync.TQR4ReadWriteThreadSyncBySingleCriticalSection::Unlock();
        } catch (...) {
            // A destructor never throws; the hold was taken by the constructor.
        }
    }
    TQR4SectionGuard(const TQR4SectionGuard&) = delete;
    TQR4SectionGuard& operator=(const TQR4SectionGuard&) = delete;

private:
    TQR4ReadWriteThreadSyncBySingleCriticalSection& FSync;
};

class TQR4WriteLockGuard {
public:
    explicit TQR4WriteLockGuard(TQR4ReadWriteThreadSync& Sync) : FSync(Sync) { FSync.WaitAndLockForWrite(); }
    ~TQR4WriteLockGuard();
    TQR4WriteLockGuard(const TQR4WriteLockGuard&) = delete;
    TQR4WriteLockGuard& operator=(const TQR4WriteLockGuard&) = delete;

private:
    TQR4ReadWriteThreadSync& FSync;
};

}  // namespace qr4
