#pragma once
// Read locks a table lock file keeps for a moment after the lock manager lets them go.
//
// Outside a transaction every read of a cursor takes the table's S lock and gives it
// back, and in file-server mode each of those is a byte lock of the lock file taken
// and released under the file lock: several system calls per record read. A lock file
// that keeps read locks leaves a session's S byte locked when the lock manager
// releases S, and when the session asks for S again soon after, the byte is still
// its own: the grant needs no system call. Holding an S byte longer never lets a
// writer in, so readers see what they saw before; writers wait a little longer:
// - the process's sweeper thread makes a pass every PassMicroseconds; a kept byte
//   not used again since the pass before is released;
// - a byte that has lived through MaxHoldPasses passes is released when the session
//   asks for it again, and taken anew through the file, which reads the header and
//   so yields to a writer that waits;
// - before an open of the database asks a lock file for RW, every byte it keeps goes
//   back (its own S bytes would refuse its own writer);
// - when the session closes the table (its IS lock goes), its kept byte goes with it.
// The hot path reads no clock: the sweeper's passes measure the time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/RecursiveMutex.h"

namespace qrd {

class TQRDKeptReadLocks {
public:
    static constexpr int64_t PassMicroseconds = 1000;
    static constexpr uint32_t MaxHoldPasses = 3;

    // Release gives a session's S byte back to the file; Owner is the open of the
    // database the bytes belong to (its byte locks are one holder). Swept: the
    // sweeper's thread makes the passes (tests that make them themselves leave it out).
    TQRDKeptReadLocks(std::function<void(int32_t SessionID)> Release, const void* Owner, bool Swept = true);
    // Gives every kept byte back and leaves the sweeper.
    ~TQRDKeptReadLocks();
    TQRDKeptReadLocks(const TQRDKeptReadLocks&) = delete;
    TQRDKeptReadLocks& operator=(const TQRDKeptReadLocks&) = delete;

    // The session's S byte was taken in the file now.
    void Taken(int32_t SessionID);
    // The lock manager let the session's S go. True when the byte is kept; false
    // when it was not taken through Taken, and the caller releases it.
    bool Keep(int32_t SessionID);
    // The session asks for S again: true when its byte is still held for it. A kept
    // byte that lived through MaxHoldPasses passes is released first, and the answer
    // is false.
    bool TakeBack(int32_t SessionID);
    // The byte was released by the caller: nothing to keep.
    void Forget(int32_t SessionID);
    // Releases the session's byte when it is kept (not while the lock manager holds it).
    void ReleaseSession(int32_t SessionID);
    // Releases every kept byte.
    void ReleaseKept();
    // One pass: every byte ages, and a kept byte not used since the last pass goes.
    void Pass();

    const void* Owner() const { return FOwner; }
    bool Swept() const { return FSwept; }
    bool IsKept(int32_t SessionID) const;
    bool IsHeld(int32_t SessionID) const;

    // A mark of now, counted for the whole process: a byte taken later, by any lock
    // file, has a greater mark.
    static uint64_t Mark();
    // The session's byte has been held, for it or kept, since the mark Since (0: never).
    bool HeldSince(int32_t SessionID, uint64_t Since) const;
    // From now on no byte counts as held since an earlier mark.
    void Renew();
    // A stamp of what HeldSince answers: it moves whenever a byte is taken, released
    // or forgotten, the marks are renewed, or Touch is called, so that an answer true
    // at one stamp is still true while the stamp is unchanged. Never the same for two
    // objects, never 0.
    uint64_t Stamp() const { return FStamp.load(); }
    // Moves the stamp (the owner's own conditions of an answer changed).
    void Touch();

private:
    struct TEntry {
        int32_t SessionID;
        uint64_t TakenMark;
        uint32_t Passes = 0;  // passes lived through since the byte was taken
        bool Kept = false;
        bool Used = false;  // kept again since the last pass
        // In the sweeper's count: kept, or taken back since it was kept. A byte taken
        // back stays counted until it goes, so that a read after read does not take
        // the count through zero and wake the sweeper's thread each time.
        bool Counted = false;
    };
    // Under FLock: the entry leaves the sweeper's count.
    static void Uncount(TEntry& Entry);
    std::vector<TEntry>::iterator Find(int32_t SessionID);
    // Under FLock: gives the entry's byte back and drops the entry.
    std::vector<TEntry>::iterator ReleaseEntry(std::vector<TEntry>::iterator Entry);

    // Under FLock, or where the bytes cannot change under the caller.
    void MoveStamp();
    // Takes FLock for a pass by tries alone: LockYields tries that give the turn up,
    // then tries LockRetryMicroseconds apart.
    void TakeLockWithoutWaiting();
    static constexpr int LockYields = 64;
    static constexpr int64_t LockRetryMicroseconds = 20;

    std::function<void(int32_t)> FRelease;
    const void* FOwner;
    bool FSwept;
    // Every read of a session takes it twice (TakeBack, then Keep). The owner-word
    // lock takes it with one compare-and-swap and gives it back with a plain store,
    // inline; a contended hold waits on the word like any mutex. Nothing taken under
    // it comes back here, so it is never held twice by one thread.
    mutable platform::RecursiveMutex FLock;
    // The sessions whose S byte this file holds: for the lock manager, or kept.
    std::vector<TEntry> FEntries;
    std::atomic<uint64_t> FStamp{0};
};

// The process's sweeper: one thread that makes the passes of the kept read locks, and
// the way to release every read lock an open of a database keeps.
class TQRDReadLockSweeper {
public:
    static TQRDReadLockSweeper& Instance();

    void Register(TQRDKeptReadLocks* Locks);
    void Unregister(TQRDKeptReadLocks* Locks);
    // A byte began to be kept, or a kept byte went: the count of kept bytes of the
    // process (with those taken back from keeping and still held). The first kept
    // byte wakes the thread, which runs until none is counted.
    void CountKept(int32_t Delta);
    // Every byte kept for the open Owner goes back now.
    void ReleaseAllKept(const void* Owner);
    int64_t KeptCount() const { return FKeptBytes.load(); }

private:
    TQRDReadLockSweeper() = default;
    void Wake();
    void Run();
    // One pass over every registered lock file.
    void Sweep();

    std::mutex FRegistryLock;  // taken before any lock file's own lock
    std::vector<TQRDKeptReadLocks*> FRegistered;
    std::mutex FWakeLock;
    std::condition_variable FWake;
    bool FPending = false;
    bool FStarted = false;
    std::atomic<int64_t> FKeptBytes{0};
    std::thread FThread;
};

}  // namespace qrd
