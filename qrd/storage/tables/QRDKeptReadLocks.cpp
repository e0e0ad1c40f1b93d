#include "qrd/storage/tables/QRDKeptReadLocks.h"

#include <algorithm>
#include <chrono>

namespace qrd {

namespace {

std::atomic<uint64_t> ReadLockSequence{1};
// The stamps of every object come from one count, so that two never share one.
std::atomic<uint64_t> ReadLockStamps{0};

}  // namespace

uint64_t TQRDKeptReadLocks::Mark() { return ReadLockSequence.load(); }

// ---- The bytes of one lock file ----------------------------------------------------

TQRDKeptReadLocks::TQRDKeptReadLocks(std::function<void(int32_t SessionID)> Release, const void* Owner, bool Swept)
    : FRelease(std::move(Release)), FOwner(Owner), FSwept(Swept) {
    MoveStamp();
    TQRDReadLockSweeper::Instance().Register(this);
}

void TQRDKeptReadLocks::MoveStamp() { FStamp.store(++ReadLockStamps); }

void TQRDKeptReadLocks::Touch() {
    std::lock_guard guard(FLock);
    MoveStamp();
}

TQRDKeptReadLocks::~TQRDKeptReadLocks() {
    TQRDReadLockSweeper::Instance().Unregister(this);
    try {
        ReleaseKept();
    } catch (...) {
    }
    // The bytes the lock manager still holds leave with their entries.
    std::lock_guard guard(FLock);
    for (TEntry& entry : FEntries) Uncount(entry);
}

void TQRDKeptReadLocks::Uncount(TEntry& Entry) {
    if (!Entry.Counted) return;
    Entry.Counted = false;
    TQRDReadLockSweeper::Instance().CountKept(-1);
}

std::vector<TQRDKeptReadLocks::TEntry>::iterator TQRDKeptReadLocks::Find(int32_t SessionID) {
    return std::find_if(FEntries.begin(), FEntries.end(), [SessionID](const TEntry& e) { return e.SessionID == SessionID; });
}

std::vector<TQRDKeptReadLocks::TEntry>::iterator TQRDKeptReadLocks::ReleaseEntry(std::vector<TEntry>::iterator Entry) {
    const int32_t session = Entry->SessionID;
    Uncount(*Entry);
    auto next = FEntries.erase(Entry);
    MoveStamp();
    try {
        FRelease(session);
    } catch (...) {
        // The byte goes with the file's descriptor at the latest.
    }
    return next;
}

void TQRDKeptReadLocks::Taken(int32_t SessionID) {
    std::lock_guard guard(FLock);
    const uint64_t mark = ++ReadLockSequence;
    MoveStamp();
    auto entry = Find(SessionID);
    if (entry == FEntries.end()) {
        FEntries.push_back({SessionID, mark});
        return;
    }
    Uncount(*entry);
    *entry = {SessionID, mark};
}

bool TQRDKeptReadLocks::Keep(int32_t SessionID) {
    std::lock_guard guard(FLock);
    auto entry = Find(SessionID);
    if (entry == FEntries.end()) return false;
    entry->Kept = true;
    if (!entry->Counted) {
        entry->Counted = true;
        TQRDReadLockSweeper::Instance().CountKept(+1);
    }
    entry->Used = true;
    return true;
}

bool TQRDKeptReadLocks::TakeBack(int32_t SessionID) {
    std::lock_guard guard(FLock);
    auto entry = Find(SessionID);
    if (entry == FEntries.end()) return false;
    // Not kept: the lock manager asks for a byte the file holds for it already.
    if (!entry->Kept) return true;
    if (entry->Passes >= MaxHoldPasses) {
        ReleaseEntry(entry);
        return false;
    }
    entry->Kept = false;
    return true;
}

void TQRDKeptReadLocks::Forget(int32_t SessionID) {
    std::lock_guard guard(FLock);
    auto entry = Find(SessionID);
    if (entry == FEntries.end()) return;
    Uncount(*entry);
    FEntries.erase(entry);
    MoveStamp();
}

void TQRDKeptReadLocks::ReleaseSession(int32_t SessionID) {
    std::lock_guard guard(FLock);
    auto entry = Find(SessionID);
    if (entry != FEntries.end() && entry->Kept) ReleaseEntry(entry);
}

void TQRDKeptReadLocks::ReleaseKept() {
    std::lock_guard guard(FLock);
    for (auto entry = FEntries.begin(); entry != FEntries.end();) entry = entry->Kept ? ReleaseEntry(entry) : entry + 1;
}

void TQRDKeptReadLocks::TakeLockWithoutWaiting() {
    // The sweeper never sleeps in the lock's wait: while a thread waits there, every
    // release of the lock (two per read of a session) makes a wake-up system call
    // until the waiter runs again, which on a busy core can be a whole time slice
    // away. It gives its turn up until the readers' brief hold is over instead, and
    // sleeps a little between tries when a hold lasts (a release through the file).
    for (int tries = 0; !FLock.TryLock(); ++tries) {
        if (tries < LockYields)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(LockRetryMicroseconds));
    }
}

void TQRDKeptReadLocks::Pass() {
    TakeLockWithoutWaiting();
    std::lock_guard guard(FLock, std::adopt_lock);
    for (auto entry = FEntries.begin(); entry != FEntries.end();) {
        if (entry->Passes < MaxHoldPasses) ++entry->Passes;
        if (entry->Kept && !entry->Used) {
            entry = ReleaseEntry(entry);
            continue;
        }
        entry->Used = false;
        ++entry;
    }
}

bool TQRDKeptReadLocks::IsKept(int32_t SessionID) const {
    std::lock_guard guard(FLock);
    return std::any_of(FEntries.begin(), FEntries.end(),
                       [SessionID](const TEntry& e) { return e.SessionID == SessionID && e.Kept; });
}

bool TQRDKeptReadLocks::IsHeld(int32_t SessionID) const {
    std::lock_guard guard(FLock);
    return std::any_of(FEntries.begin(), FEntries.end(), [SessionID](const TEntry& e) { return e.SessionID == SessionID; });
}

bool TQRDKeptReadLocks::HeldSince(int32_t SessionID, uint64_t Since) const {
    std::lock_guard guard(FLock);
    return Since != 0 && std::any_of(FEntries.begin(), FEntries.end(), [&](const TEntry& e) {
               return e.SessionID == SessionID && e.TakenMark <= Since;
           });
}

void TQRDKeptReadLocks::Renew() {
    std::lock_guard guard(FLock);
    for (TEntry& entry : FEntries) entry.TakenMark = ++ReadLockSequence;
    MoveStamp();
}

// ---- The sweeper ---------------------------------------------------------------------

TQRDReadLockSweeper& TQRDReadLockSweeper::Instance() {
    // Never destroyed: lock files that outlive the statics still leave it, and its
    // thread ends with the process.
    static TQRDReadLockSweeper* instance = new TQRDReadLockSweeper();
    return *instance;
}

void TQRDReadLockSweeper::Register(TQRDKeptReadLocks* Locks) {
    std::lock_guard guard(FRegistryLock);
    FRegistered.push_back(Locks);
}

void TQRDReadLockSweeper::Unregister(TQRDKeptReadLocks* Locks) {
    std::lock_guard guard(FRegistryLock);
    std::erase(FRegistered, Locks);
}

void TQRDReadLockSweeper::CountKept(int32_t Delta) {
    if (FKeptBytes.fetch_add(Delta) == 0 && Delta > 0) Wake();
}

void TQRDReadLockSweeper::Wake() {
    std::lock_guard guard(FWakeLock);
    FPending = true;
    if (!FStarted) {
        FStarted = true;
        FThread = std::thread([this] { Run(); });
        FThread.detach();
    }
    FWake.notify_one();
}

void TQRDReadLockSweeper::ReleaseAllKept(const void* Owner) {
    if (FKeptBytes.load() == 0) return;
    std::lock_guard guard(FRegistryLock);
    for (TQRDKeptReadLocks* locks : FRegistered)
        if (locks->Owner() == Owner) locks->ReleaseKept();
}

void TQRDReadLockSweeper::Sweep() {
    std::lock_guard guard(FRegistryLock);
    for (TQRDKeptReadLocks* locks : FRegistered)
        if (locks->Swept()) locks->Pass();
}

void TQRDReadLockSweeper::Run() {
    for (;;) {
        {
            std::unique_lock lock(FWakeLock);
            FWake.wait(lock, [this] { return FPending; });
            FPending = false;
        }
        // A byte kept after the count was read wakes the thread again.
        do {
            std::this_thread::sleep_for(std::chrono::microseconds(TQRDKeptReadLocks::PassMicroseconds));
            Sweep();
        } while (FKeptBytes.load() > 0);
    }
}

}  // namespace qrd
