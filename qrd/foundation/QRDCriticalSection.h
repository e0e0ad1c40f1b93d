#pragma once
// Thread locks of the engine (one abstract read/write interface, a reader-writer lock
// with a timed and a nested mode, an exclusive re-entrant lock) and the process-wide
// register of critical sections, which can release the sections held by a dead thread.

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
class TQRDReadWriteThreadSyncByCriticalSections : public TQRDReadWriteThreadSync {
public:
    TQRDReadWriteThreadSyncByCriticalSections(bool bAllowNestedLocks, const TQRDLockOwner* pOwner,
                                               std::string_view OwnerDesc);
    ~TQRDReadWriteThreadSyncByCriticalSections() override = default;

    void WaitAndLockForRead() override;
    void WaitAndLockForWrite() override;
    void Unlock() override;

    bool AllowNestedLocks() const { return FAllowNestedLocks; }

private:
    struct ThreadHold {
        uint32_t ThreadID;
        int64_t NumLocks;
    };

    // `start` is nullptr on the first try of a wait.
    bool TryTimedRead(uint32_t thread, const uint32_t* start);
    bool TryTimedWrite(uint32_t thread, const uint32_t* start);
    bool TryNestedRead(uint32_t thread);
    bool TryNestedWrite(uint32_t thread);
    void TimedUnlock(uint32_t thread);
    void NestedUnlock(uint32_t thread);
    void TimedWait(bool forWrite);
    void NestedWait(bool forWrite);

    // Hold bookkeeping, called under FSect.
    ThreadHold* FindHold(uint32_t thread);
    void AddHold(uint32_t thread);
    [[noreturn]] void RaiseNotHeld(uint32_t thread) const;

    std::mutex FSect;
    int32_t FActive = 0;
    uint8_t FMaxWaitReadLevel = 0;
    uint8_t FMaxWaitWriteLevel = 0;
    uint32_t FActiveThreadID = 0xFFFFFFFFu;
    const bool FAllowNestedLocks;
    // The threads holding the lock and how many holds each has (both modes).
    std::vector<ThreadHold> FActiveThreads;
};

// Exclusive lock on one re-entrant section: reading and writing both enter it.
class TQRDReadWriteThreadSyncBySingleCriticalSection : public TQRDReadWriteThreadSync {
public:
    TQRDReadWriteThreadSyncBySingleCriticalSection() : TQRDReadWriteThreadSync(nullptr, std::string()) {}
    ~TQRDReadWriteThreadSyncBySingleCriticalSection() override = default;

    void WaitAndLockForRead() override;
    void WaitAndLockForWrite() override;
    void Unlock() override;

private:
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
