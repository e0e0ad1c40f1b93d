#pragma once
// Thread locks of the engine (one abstract read/write interface, a reader-writer lock
// with a timed and a nested mode, an exclusive re-entrant lock) and the process-wide
// register of critical sections, which can release the sections held by a dead thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/RecursiveMutex.h"

namespace qrd {

// The longest wait of a timed lock, in milliseconds.
inline constexpr uint32_t QRDMaxLockWaitTime = 40960;

// An object that a lock guards describes itself by its given class name.
class TQRDLockOwner {
public:
    virtual ~TQRDLockOwner() = default;
    virtual std::string ClassName() const = 0;
};

// "<class name or NULL Pointer>[ - <description>] - <low 32 bits of the address in hex>".
std::string MakeLockOwnerName(const TQRDLockOwner* Owner, std::string_view OwnerDesc);

class TQRDReadWriteThreadSync {
public:
    TQRDReadWriteThreadSync(const TQRDLockOwner* Owner, std::string OwnerName)
        : FOwner(Owner), FOwnerName(std::move(OwnerName)) {}
    virtual ~TQRDReadWriteThreadSync() = default;
    TQRDReadWriteThreadSync(const TQRDReadWriteThreadSync&) = delete;
    TQRDReadWriteThreadSync& operator=(const TQRDReadWriteThreadSync&) = delete;

    virtual void WaitAndLockForRead() = 0;
    virtual void WaitAndLockForWrite() = 0;
    virtual void Unlock() = 0;

    void Lock(bool Exclusive) {
        if (Exclusive)
            WaitAndLockForWrite();
        else
            WaitAndLockForRead();
    }

    const TQRDLockOwner* Owner() const { return FOwner; }
    const std::string& OwnerName() const { return FOwnerName; }

protected:
    const TQRDLockOwner* FOwner;
    std::string FOwnerName;
};

// Reader-writer lock. Timed mode: waiters of one kind are ordered by their wait level
// and give up with 12362 (read) or 12363 (write) after QRDMaxLockWaitTime ms.
// Nested mode: a thread may take the lock again and again, a sole reader may upgrade
// to writing, and waits are unbounded.
//
// The timed mode keeps its whole state in one word that changes only by
// compare-and-swap: a reader or writer that finds the lock open (and no longer waiter
// of its kind) gets in with one atomic step and never sleeps; only a thread that must
// wait sleeps between its tries. Each thread records its own holds of timed locks, so
// that an Unlock by a thread that holds nothing is refused.
class TQRDReadWriteThreadSyncByCriticalSections : public TQRDReadWriteThreadSync {
public:
    TQRDReadWriteThreadSyncByCriticalSections(bool bAllowNestedLocks, const TQRDLockOwner* pOwner,
                                               std::string_view OwnerDesc);
    ~TQRDReadWriteThreadSyncByCriticalSections() override = default;

    void WaitAndLockForRead() override;
    void WaitAndLockForWrite() override;
    void Unlock() override;

    // A read hold for a short stretch of code that takes no lock and raises nothing: one
    // compare-and-swap in, one subtraction out, and no record in the thread's holds.
    // False, with nothing held, in nested mode, when the calling thread holds the lock
    // already, or when a new reader would not get in at once; the caller then takes the
    // lock the ordinary way. Every true answer is ended by EndBriefRead on the same thread.
    bool TryBriefRead();
    void EndBriefRead();

    bool AllowNestedLocks() const { return FAllowNestedLocks; }

private:
    struct ThreadHold {
        uint32_t ThreadID;
        int64_t NumLocks;
    };

    // Timed mode. A try at `level` (the caller's wait level); `held` tells whether the
    // calling thread holds the lock already.
    bool TryTimedRead(uint8_t level, bool held);
    bool TryTimedWrite(uint8_t level, bool held);
    void TimedWait(bool forWrite);
    void TimedUnlock(uint32_t thread);
    // Clears the recorded wait level of one kind (a waiter of that kind gave up).
    void ClearTimedWaitLevel(bool forWrite);

    // Nested mode.
    bool TryNestedRead(uint32_t thread);
    bool TryNestedWrite(uint32_t thread);
    void NestedUnlock(uint32_t thread);
    void NestedWait(bool forWrite);
    // Hold bookkeeping, called under FSect.
    ThreadHold* FindHold(uint32_t thread);

    [[noreturn]] static void RaiseNotHeld(uint32_t thread, int64_t holders);

    // Timed mode: FActive (low 32 bits, signed: n > 0 read holds, -n nested holds of the
    // writer), FMaxWaitReadLevel (bits 32-39), FMaxWaitWriteLevel (bits 40-47) and the
    // number of threads holding the lock (bits 48-63).
    std::atomic<uint64_t> FState{0};
    // Names the lock in the threads' records of their holds (never reused, unlike an address).
    const uint64_t FLockID;
    const bool FAllowNestedLocks;
    // Nested mode: the state under FSect, and the threads holding the lock with their holds.
    std::mutex FSect;
    int32_t FActive = 0;
    std::vector<ThreadHold> FActiveThreads;
};

// Exclusive lock on one re-entrant section: reading and writing both enter it. Final,
// with its holds inline: a table takes several of these around every record read, and
// a caller that knows the class calls them without the virtual call.
class TQRDReadWriteThreadSyncBySingleCriticalSection final : public TQRDReadWriteThreadSync {
public:
    TQRDReadWriteThreadSyncBySingleCriticalSection() : TQRDReadWriteThreadSync(nullptr, std::string()) {}
    ~TQRDReadWriteThreadSyncBySingleCriticalSection() override = default;

    void WaitAndLockForRead() override { FSect.Lock(); }
    void WaitAndLockForWrite() override { FSect.Lock(); }
    void Unlock() override {
        if (!FSect.Unlock()) RaiseNotHeld();
    }

private:
    [[noreturn]] void RaiseNotHeld() const;

    platform::RecursiveMutex FSect;
};

// Holds a lock for reading (or writing) for the guard's lifetime.
class TQRDReadLockGuard {
public:
    explicit TQRDReadLockGuard(TQRDReadWriteThreadSync& Sync) : FSync(Sync) { FSync.WaitAndLockForRead(); }
    ~TQRDReadLockGuard();
    TQRDReadLockGuard(const TQRDReadLockGuard&) = delete;
    TQRDReadLockGuard& operator=(const TQRDReadLockGuard&) = delete;

private:
    TQRDReadWriteThreadSync& FSync;
};

class TQRDWriteLockGuard {
public:
    explicit TQRDWriteLockGuard(TQRDReadWriteThreadSync& Sync) : FSync(Sync) { FSync.WaitAndLockForWrite(); }
    ~TQRDWriteLockGuard();
    TQRDWriteLockGuard(const TQRDWriteLockGuard&) = delete;
    TQRDWriteLockGuard& operator=(const TQRDWriteLockGuard&) = delete;

private:
    TQRDReadWriteThreadSync& FSync;
};

// One registered critical section; Log and Owner are kept for the caller.
struct TQRDCriticalSection {
    platform::RecursiveMutex* CSect = nullptr;
    bool Log = false;
    std::string Owner;
};

// Registers Section (the section itself is ready once constructed).
void InitCriticalSection(platform::RecursiveMutex& Section, std::string_view Owner, bool Log);
void EnterCriticalSection(platform::RecursiveMutex& Section);
void LeaveCriticalSection(platform::RecursiveMutex& Section);
// Removes and frees the record of Section; the section is destroyed by its owner.
void DeleteCriticalSection(platform::RecursiveMutex& Section);
// The newest record registered for Section, or nullptr.
TQRDCriticalSection* FindCriticalSection(const platform::RecursiveMutex& Section);
// Leaves every registered section held by ThreadID as often as it entered it.
void ReleaseThreadCriticalSections(uint32_t ThreadID);

}  // namespace qrd
