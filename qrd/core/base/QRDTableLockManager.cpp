#include "qrd/core/base/QRDTableLockManager.h"

#include <algorithm>
#include <utility>

#include "platform/os/Clock.h"
#include "qrd/core/base/QRDAdvancedTableData.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;  // "Nil pointer occured"
// The longest single sleep of a waiting request.
constexpr uint32_t MaxRetrySleep = 10;

// Holds one of the manager's sections while the scope lives, called on the section's
// own (final) class, so that the hold and its release are inline.
class SectionScope {
public:
    explicit SectionScope(TQRDReadWriteThreadSyncBySingleCriticalSection& Section) : FSection(Section) {
        FSection.WaitAndLockForWrite();
    }
    ~SectionScope() {
        try {
            FSection.Unlock();
        } catch (...) {
            // A destructor never throws; the hold was taken by the constructor.
        }
    }
    SectionScope(const SectionScope&) = delete;
    SectionScope& operator=(const SectionScope&) = delete;

private:
    TQRDReadWriteThreadSyncBySingleCriticalSection& FSection;
};

bool HoldsIS(const TQRDSessionLockInfo& Entry) { return Entry.NumLocksIS > 0; }
bool HoldsS(const TQRDSessionLockInfo& Entry) { return Entry.NumLocksS > 0; }
bool HoldsIRW(const TQRDSessionLockInfo& Entry) { return Entry.NumLocksIRW > 0; }
// A session keeps its entry while it has the table open (IS) or exclusively (X).
bool KeepsEntry(const TQRDSessionLockInfo& Entry) { return HoldsIS(Entry) || Entry.LockX; }

// The lock types a transaction keeps until it ends.
bool IsTransactionLockType(TQRDLockType LockType) { return LockType <= ltRW; }

bool IsReadWriteRequest(TQRDLockType LockType) { return LockType == ltS || LockType == ltIRW || LockType == ltRW; }

// The flag of a transaction item that keeps the lock type, or nil for U and X.
bool* TransactionFlag(TQRDTransactionLockItem& Item, TQRDLockType LockType) {
    switch (LockType) {
        case ltIS:
            return &Item.HasIS;
        case ltS:
            return &Item.HasS;
        case ltIRW:
            return &Item.HasIRW;
        case ltRW:
            return &Item.HasRW;
        default:
            return nullptr;
    }
}

// Milliseconds from Start to Now; 0 when Now is not after Start.
int64_t TicksSince(uint32_t Now, uint32_t Start) {
    const auto elapsed = static_cast<int32_t>(Now - Start);
    return elapsed > 0 ? elapsed : 0;
}

}  // namespace

namespace {
thread_local int32_t StatementRowLockDepth = 0;
}  // namespace

TQRDStatementRowLocks::TQRDStatementRowLocks() { ++StatementRowLockDepth; }
TQRDStatementRowLocks::~TQRDStatementRowLocks() { --StatementRowLockDepth; }
bool TQRDStatementRowLocks::Active() { return StatementRowLockDepth > 0; }

bool AreLocksCompatible(const TQRDSessionLockInfo& Entry, const TQRDSessionLockInfo& Other) {
    if (&Entry == &Other) return true;
    switch (Entry.WaitLockType) {
        case ltIS:
            return !Other.LockX;
        case ltS:
        case ltIRW:
        case ltRW:
            return !IsReadWriteRequest(Other.WaitLockType);
        case ltX:
            return false;
        case ltU:
            if (Other.LockU) return !(Entry.LockedRecordID == Other.LockedRecordID);
            return !Other.LockX;
    }
    return false;
}

bool HasLockPriority(const TQRDSessionLockInfo& Entry, const TQRDSessionLockInfo& Other) {
    if (Entry.WaitLockType == ltX && Other.WaitLockType == ltIS) return true;
    if (Entry.WaitLockType == ltU || Entry.WaitLockType == ltIS) return false;
    if (HoldsS(Entry) && !HoldsS(Other)) return true;
    return HoldsIRW(Entry);
}

TQRDTableLockManager::TQRDTableLockManager(TQRDAdvancedTableData* aTableData, bool aFileServer)
    : FFileServer(aFileServer), LTableData(aTableData) {
    if (aTableData == nullptr) RaiseQRDError(11944, MsgNilPointer);
    TQRDLockParams lockParams;
    if (aTableData->DatabaseData() != nullptr) lockParams = aTableData->DatabaseData()->LockParams();
    FMaxWaitLockTime = GetLockWaitTime(lockParams);
    FNormalDelay = lockParams.Delay > 0 ? static_cast<uint32_t>(lockParams.Delay) : 0;
    if (FFileServer) {
        if (FNormalDelay == 0) FNormalDelay = 1;
        FMinDelay = 1;
    }
}

TQRDTableLockManager::~TQRDTableLockManager() {
    try {
        SectionScope guard(FThreadSync);
        ReleaseAllSessions();
    } catch (...) {
        // A release never fails towards its caller; the entries go all the same.
    }
    FWaitingSessionLocks.clear();
    FSessionLocks.clear();
    FTransactionLocks.clear();
}

// ---- Look-ups ----

TQRDSessionLockInfo* TQRDTableLockManager::FindSessionLock(int32_t SessionID) const {
    for (const std::unique_ptr<TQRDSessionLockInfo>& entry : FSessionLocks)
        if (entry->SessionID == SessionID) return entry.get();
    return nullptr;
}

bool TQRDTableLockManager::IsListed(const TQRDSessionLockInfo* Entry) const {
    for (const std::unique_ptr<TQRDSessionLockInfo>& entry : FSessionLocks)
        if (entry.get() == Entry) return true;
    return false;
}

TQRDTransactionLockItem* TQRDTableLockManager::FindTransactionLock(int32_t SessionID) const {
    for (const std::unique_ptr<TQRDTransactionLockItem>& item : FTransactionLocks)
        if (item->SessionID == SessionID) return item.get();
    return nullptr;
}

void TQRDTableLockManager::StopWaiting(TQRDSessionLockInfo& Entry) {
    Entry.IsWaiting = false;
    std::erase(FWaitingSessionLocks, &Entry);
}

void TQRDTableLockManager::FreeSessionLock(TQRDSessionLockInfo* Entry) {
    std::erase(FWaitingSessionLocks, Entry);
    std::erase_if(FSessionLocks, [Entry](const std::unique_ptr<TQRDSessionLockInfo>& e) { return e.get() == Entry; });
}

// ---- One attempt ----

bool TQRDTableLockManager::IsLockCovered(const TQRDSessionLockInfo& Entry) {
    if (Entry.LockX) return true;
    switch (Entry.WaitLockType) {
        case ltIS:
            return HoldsIS(Entry);
        case ltRW:
            return Entry.LockRW;
        case ltIRW:
            return HoldsIRW(Entry) || Entry.LockRW;
        case ltS:
            return HoldsS(Entry) || HoldsIRW(Entry) || Entry.LockRW;
        default:
            return false;
    }
}

bool TQRDTableLockManager::CanGrantLock(const TQRDSessionLockInfo& Entry) {
    const TQRDTableLockInfo& info = FTableLockInfo;
    switch (Entry.WaitLockType) {
        case ltIS:
            return HoldsIS(Entry) || info.LockXSessionID == -1;
        case ltS:
            return HoldsS(Entry) || info.LockRWSessionID == -1;
        case ltIRW:
            return HoldsIRW(Entry) || (info.LockIRWSessionID == -1 && info.LockRWSessionID == -1);
        case ltRW: {
            if (info.LockRWSessionID != -1) return false;
            if (info.LockIRWSessionID != -1 && info.LockIRWSessionID != Entry.SessionID) return false;
            if (info.NumLockS == 0) return true;
            if (!HoldsS(Entry)) return false;
            SectionScope guard(FThreadSync);
            for (const std::unique_ptr<TQRDSessionLockInfo>& other : FSessionLocks)
                if (other.get() != &Entry && HoldsS(*other)) return false;
            return true;
        }
        case ltU: {
            SectionScope guard(FThreadSync);
            for (const std::unique_ptr<TQRDSessionLockInfo>& other : FSessionLocks)
                if (other.get() != &Entry && other->LockU && other->LockedRecordID == Entry.LockedRecordID)
                    return false;
            return true;
        }
        case ltX:
            return info.LockXSessionID == -1 && info.NumLockIS <= Entry.NumLocksIS;
    }
    return false;
}

bool TQRDTableLockManager::MustYieldToWaiter(const TQRDSessionLockInfo& Entry) {
    const uint8_t level = GetWaitLevel(Entry.WaitTime, FMaxWaitLockTime);
    for (const TQRDSessionLockInfo* waiter : FWaitingSessionLocks) {
        if (waiter == &Entry || HasLockPriority(Entry, *waiter) || AreLocksCompatible(Entry, *waiter)) continue;
        if (GetWaitLevel(waiter->WaitTime, FMaxWaitLockTime) > level) return true;
    }
    return false;
}

void TQRDTableLockManager::GrantLock(TQRDSessionLockInfo& Entry) {
    TQRDTableLockInfo& info = FTableLockInfo;
    switch (Entry.WaitLockType) {
        case ltIS:
            ++Entry.NumLocksIS;
            ++info.NumLockIS;
            break;
        case ltS:
            ++Entry.NumLocksS;
            ++info.NumLockS;
            break;
        case ltIRW:
            ++Entry.NumLocksIRW;
            info.LockIRWSessionID = Entry.SessionID;
            break;
        case ltRW:
            Entry.LockRW = true;
            info.LockRWSessionID = Entry.SessionID;
            break;
        case ltU:
            Entry.LockU = true;
            ++info.NumLockU;
            break;
        case ltX:
            Entry.LockX = true;
            info.LockXSessionID = Entry.SessionID;
            break;
    }
}

bool TQRDTableLockManager::TryToAcquireLock(int32_t SessionID, TQRDLockType LockType, TQRDSessionLockInfo*& Entry,
                                            const TQRDRecordID* PRecordID, uint32_t Now) {
    SectionScope guard(FThreadSync);
    if (Entry == nullptr) Entry = FindSessionLock(SessionID);
    if (Entry == nullptr) {
        auto entry = std::make_unique<TQRDSessionLockInfo>();
        entry->SessionID = SessionID;
        FSessionLocks.push_back(std::move(entry));
        Entry = FSessionLocks.back().get();
    }
    if (!Entry->IsWaiting) {
        Entry->IsWaiting = true;
        Entry->WaitLockType = LockType;
        if (LockType == ltU && PRecordID != nullptr) Entry->LockedRecordID = *PRecordID;
        Entry->WaitTime = Now;
        FWaitingSessionLocks.push_back(Entry);
    }
    bool result = IsLockCovered(*Entry);
    if (!result) {
        result = CanGrantLock(*Entry);
        if (result && FWaitingSessionLocks.size() > 1) result = !MustYieldToWaiter(*Entry);
        if (result && FFileServer) {
            if (!FLockTableInFileServer) {
                // The lock file cannot be asked: the request ends as a time-out does.
                EndWait(Entry);
                RaiseQRDError(11948, MsgNilPointer);
            }
            try {
                result = FLockTableInFileServer(Entry);
            } catch (...) {
                // A lock file that failed leaves no wait behind.
                EndWait(Entry);
                throw;
            }
        }
    }
    if (result) {
        StopWaiting(*Entry);
        GrantLock(*Entry);
    }
    return result;
}

bool TQRDTableLockManager::TryToGrantReadAtOnce(int32_t SessionID) {
    SectionScope guard(FThreadSync);
    TQRDSessionLockInfo* entry = FindSessionLock(SessionID);
    if (entry == nullptr || entry->IsWaiting || !FWaitingSessionLocks.empty()) return false;
    // The tests of the first attempt, on a copy of the entry as it would stand then.
    TQRDSessionLockInfo request = *entry;
    request.WaitLockType = ltS;
    const bool granted =
        IsLockCovered(request) ||
        (CanGrantLock(request) &&
         (!FFileServer || (FReadLockKeeper != nullptr && FReadLockKeeper->TakeBackReadLock(SessionID))));
    if (!granted) return false;
    entry->WaitLockType = ltS;
    GrantLock(*entry);
    return true;
}

void TQRDTableLockManager::EndWait(TQRDSessionLockInfo*& Entry) {
    SectionScope guard(FThreadSync);
    StopWaiting(*Entry);
    if (!KeepsEntry(*Entry)) {
        FreeSessionLock(Entry);
        Entry = nullptr;
    } else if (FFileServer && FClearWaitLevelInFileServer) {
        FClearWaitLevelInFileServer(Entry);
    }
}

// ---- Waiting ----

uint32_t TQRDTableLockManager::GetRetryDelay(uint32_t WaitTime) {
    const uint8_t level = GetWaitLevel(WaitTime, FMaxWaitLockTime);
    if (level <= 127) return (FMaxWaitLockTime >> 8) + 1;
    if (level <= 192) return FNormalDelay;
    return FMinDelay;
}

bool TQRDTableLockManager::LockTable(int32_t SessionID, TQRDLockType LockType, const TQRDRecordID* PRecordID,
                                     bool bInTransaction) {
    if (bInTransaction && IsTransactionLockType(LockType)) {
        SectionScope guard(FThreadSyncTransactions);
        TQRDTransactionLockItem* item = FindTransactionLock(SessionID);
        if (item != nullptr && *TransactionFlag(*item, LockType)) return true;
    }
    if (LockType == ltRW && !bInTransaction) {
        // A write of the session nested in its own write (an action on the table
        // itself) is counted, so that its release leaves the outer write's lock.
        SectionScope guard(FThreadSync);
        TQRDSessionLockInfo* entry = FindSessionLock(SessionID);
        if (entry != nullptr && entry->LockRW) {
            ++entry->NumNestedRW;
            return true;
        }
    }
    if (LockType == ltU) {
        // A session holds one record lock per table: the same record again is
        // granted as it is, another record is refused at once.
        SectionScope guard(FThreadSync);
        const TQRDSessionLockInfo* entry = FindSessionLock(SessionID);
        if (entry != nullptr && entry->LockU) return PRecordID != nullptr && entry->LockedRecordID == *PRecordID;
    }
    // Attempts until granted, or until an attempt that began after the longest wait
    // is refused. The sleeps alternate the retry delay (at most 10 ms, at least 1 ms)
    // with 1 ms, on the engine's clock, read once per attempt: the first attempt's
    // start is also when the request began waiting. A read of a session that has the
    // table open usually needs neither the waiting list nor the lock file's callback,
    // nor the clock: that form of the first attempt comes before them.
    if (LockType != ltS || !TryToGrantReadAtOnce(SessionID)) {
        TQRDSessionLockInfo* entry = nullptr;
        bool shortSleep = false;
        for (;;) {
            const uint32_t attemptStart = GetTicks();
            if (TryToAcquireLock(SessionID, LockType, entry, PRecordID, attemptStart)) break;
            if (TicksSince(attemptStart, entry->WaitTime) > static_cast<int64_t>(FMaxWaitLockTime)) {
                EndWait(entry);
                return false;
            }
            uint32_t delay = shortSleep ? 1 : std::min(GetRetryDelay(entry->WaitTime), MaxRetrySleep);
            platform::SleepMs(delay == 0 ? 1 : delay);
            shortSleep = !shortSleep;
        }
    }
    if (bInTransaction && IsTransactionLockType(LockType)) {
        SectionScope guard(FThreadSyncTransactions);
        TQRDTransactionLockItem* item = FindTransactionLock(SessionID);
        if (item == nullptr) {
            auto newItem = std::make_unique<TQRDTransactionLockItem>();
            newItem->SessionID = SessionID;
            FTransactionLocks.push_back(std::move(newItem));
            item = FTransactionLocks.back().get();
        }
        *TransactionFlag(*item, LockType) = true;
    }
    return true;
}

// ---- Releases ----

void TQRDTableLockManager::UnlockInFileServer(TQRDSessionLockInfo& Entry) {
    if (!FFileServer) return;
    // A kept read byte needs nothing of the callback.
    if (Entry.WaitLockType == ltS && FReadLockKeeper != nullptr && FReadLockKeeper->KeepReadLock(Entry.SessionID))
        return;
    // Without the lock file's callback the release still counts in memory.
    if (FUnlockTableInFileServer) FUnlockTableInFileServer(&Entry);
}

void TQRDTableLockManager::ReleaseLockCounters(TQRDSessionLockInfo& Entry, bool All) {
    TQRDTableLockInfo& info = FTableLockInfo;
    auto dropShared = [All](uint32_t& Own, uint32_t& Table) {
        if (All) {
            Table = Own < Table ? Table - Own : 0;
            Own = 0;
            return;
        }
        if (Own > 0) --Own;
        if (Table > 0) --Table;
    };
    switch (Entry.WaitLockType) {
        case ltIS:
            dropShared(Entry.NumLocksIS, info.NumLockIS);
            break;
        case ltS:
            dropShared(Entry.NumLocksS, info.NumLockS);
            break;
        case ltIRW:
            if (All) {
                info.LockIRWSessionID = -1;
                Entry.NumLocksIRW = 0;
            } else if (Entry.NumLocksIRW > 0 && --Entry.NumLocksIRW == 0) {
                info.LockIRWSessionID = -1;
            }
            break;
        case ltRW:
            Entry.LockRW = false;
            Entry.NumNestedRW = 0;
            info.LockRWSessionID = -1;
            break;
        case ltU:
            Entry.LockU = false;
            if (info.NumLockU > 0) --info.NumLockU;
            break;
        case ltX:
            Entry.LockX = false;
            info.LockXSessionID = -1;
            break;
    }
}

void TQRDTableLockManager::ReleaseLockType(TQRDSessionLockInfo& Entry, TQRDLockType LockType, bool All) {
    Entry.WaitLockType = LockType;
    switch (LockType) {
        case ltIS:
            if (HoldsIS(Entry)) ReleaseLockCounters(Entry, All);
            if (!HoldsIS(Entry)) UnlockInFileServer(Entry);
            break;
        case ltS:
        case ltIRW: {
            const uint32_t count = LockType == ltS ? Entry.NumLocksS : Entry.NumLocksIRW;
            if (count == 0) break;
            // The lock file keeps one lock per type: it lets go when the last count
            // goes, and when every count goes at once.
            if (count == 1 || All) UnlockInFileServer(Entry);
            ReleaseLockCounters(Entry, All);
            break;
        }
        case ltRW:
            if (!Entry.LockRW) break;
            if (!All && Entry.NumNestedRW > 0) {
                --Entry.NumNestedRW;
                break;
            }
            UnlockInFileServer(Entry);
            ReleaseLockCounters(Entry, All);
            break;
        case ltU:
        case ltX:
            if (!(LockType == ltU ? Entry.LockU : Entry.LockX)) break;
            ReleaseLockCounters(Entry, All);
            UnlockInFileServer(Entry);
            break;
    }
}

void TQRDTableLockManager::ReleaseSessionLock(TQRDSessionLockInfo* Entry, bool All, TQRDLockType LockType) {
    try {
        const int32_t sessionID = Entry->SessionID;
        if (!All && (LockType == ltX || LockType == ltIS)) {
            TQRDTransactionLockItem kept;
            bool inTransaction = false;
            {
                SectionScope guard(FThreadSyncTransactions);
                if (const TQRDTransactionLockItem* item = FindTransactionLock(sessionID)) {
                    kept = *item;
                    inTransaction = true;
                }
            }
            if (inTransaction) {
                if (LockType == ltX) {
                    // The transaction goes on without the exclusive lock: it takes the
                    // locks it needs first (each granted, since X covers every request).
                    TQRDSessionLockInfo* entry = Entry;
                    if (!kept.HasIS) TryToAcquireLock(sessionID, ltIS, entry, nullptr, GetTicks());
                    if (LTableData->TransactionSessionID() == sessionID) {
                        if (!kept.HasIRW) TryToAcquireLock(sessionID, ltIRW, entry, nullptr, GetTicks());
                    } else if (!kept.HasS) {
                        TryToAcquireLock(sessionID, ltS, entry, nullptr, GetTicks());
                    }
                } else {
                    bool lastIS;
                    {
                        SectionScope guard(FThreadSync);
                        lastIS = IsListed(Entry) && Entry->NumLocksIS == 1;
                    }
                    if (lastIS) {
                        // The transaction keeps the table open until it ends.
                        SectionScope guard(FThreadSyncTransactions);
                        if (TQRDTransactionLockItem* item = FindTransactionLock(sessionID)) {
                            item->HasIS = true;
                            return;
                        }
                    }
                }
            }
        }
        SectionScope guard(FThreadSync);
        if (IsListed(Entry)) ReleaseListedLock(*Entry, All, LockType);
    } catch (...) {
        // A release never fails towards its caller.
    }
}

void TQRDTableLockManager::ReleaseListedLock(TQRDSessionLockInfo& Entry, bool All, TQRDLockType LockType) {
    if (All) {
        for (TQRDLockType type : {ltIS, ltS, ltIRW, ltRW, ltU, ltX}) ReleaseLockType(Entry, type, true);
    } else {
        ReleaseLockType(Entry, LockType, false);
    }
    if (!KeepsEntry(Entry)) FreeSessionLock(&Entry);
}

void TQRDTableLockManager::ReleaseRead(TQRDSessionLockInfo& Entry) {
    // ReleaseLockType of one S, then the entry freed when it keeps nothing.
    Entry.WaitLockType = ltS;
    if (Entry.NumLocksS > 0) {
        // The lock file keeps one lock per type: it lets go when the last count goes.
        if (Entry.NumLocksS == 1) UnlockInFileServer(Entry);
        --Entry.NumLocksS;
        if (FTableLockInfo.NumLockS > 0) --FTableLockInfo.NumLockS;
    }
    if (!KeepsEntry(Entry)) FreeSessionLock(&Entry);
}

void TQRDTableLockManager::UnlockTable(int32_t SessionID, TQRDLockType LockType) {
    if (LockType == ltS) {
        // A read's release, the most frequent: found and released in one hold.
        try {
            SectionScope guard(FThreadSync);
            if (TQRDSessionLockInfo* entry = FindSessionLock(SessionID)) ReleaseRead(*entry);
        } catch (...) {
            // A release never fails towards its caller.
        }
        return;
    }
    if (LockType != ltIS && LockType != ltX) {
        // A release the transaction has no say in: the entry is found and released
        // in one hold of the lock table.
        try {
            SectionScope guard(FThreadSync);
            if (TQRDSessionLockInfo* entry = FindSessionLock(SessionID)) ReleaseListedLock(*entry, false, LockType);
        } catch (...) {
            // A release never fails towards its caller.
        }
        return;
    }
    TQRDSessionLockInfo* entry;
    {
        SectionScope guard(FThreadSync);
        entry = FindSessionLock(SessionID);
    }
    if (entry != nullptr) ReleaseSessionLock(entry, false, LockType);
}

bool TQRDTableLockManager::UnlockSessionAll(int32_t SessionID) {
    SectionScope guard(FThreadSync);
    TQRDSessionLockInfo* entry = FindSessionLock(SessionID);
    if (entry == nullptr) return false;
    ReleaseSessionLock(entry, true, ltIS);
    return true;
}

void TQRDTableLockManager::ReleaseAllSessions() {
    for (const std::unique_ptr<TQRDSessionLockInfo>& entry : FSessionLocks) {
        try {
            for (TQRDLockType type : {ltIS, ltS, ltIRW, ltRW, ltU, ltX}) ReleaseLockType(*entry, type, true);
        } catch (...) {
            // The other entries are released all the same.
        }
    }
    FWaitingSessionLocks.clear();
    FSessionLocks.clear();
}

// ---- Transactions ----

bool TQRDTableLockManager::TryToLockRWForCommit(int32_t SessionID) {
    {
        SectionScope guard(FThreadSyncTransactions);
        const TQRDTransactionLockItem* item = FindTransactionLock(SessionID);
        // A table the session does not write, or has open exclusively, needs no commit lock.
        if (item == nullptr || !item->HasIRW) return LTableData->Exclusive();
    }
    bool granted = false;
    try {
        TQRDSessionLockInfo* entry = nullptr;
        granted = TryToAcquireLock(SessionID, ltRW, entry, nullptr, GetTicks());
    } catch (...) {
        return false;
    }
    if (granted) {
        SectionScope guard(FThreadSyncTransactions);
        if (TQRDTransactionLockItem* item = FindTransactionLock(SessionID)) item->HasRW = true;
    }
    return granted;
}

void TQRDTableLockManager::FinishTransaction(int32_t SessionID) {
    try {
        SectionScope guard(FThreadSync);
        if (TQRDSessionLockInfo* entry = FindSessionLock(SessionID)) StopWaiting(*entry);
    } catch (...) {
    }
    std::unique_ptr<TQRDTransactionLockItem> item;
    try {
        SectionScope guard(FThreadSyncTransactions);
        for (auto it = FTransactionLocks.begin(); it != FTransactionLocks.end(); ++it) {
            if ((*it)->SessionID != SessionID) continue;
            item = std::move(*it);
            FTransactionLocks.erase(it);
            break;
        }
    } catch (...) {
    }
    if (!item) return;
    // The kept locks go one each; the item is gone, so the last IS is released too.
    const std::pair<bool, TQRDLockType> kept[] = {
        {item->HasRW, ltRW}, {item->HasIRW, ltIRW}, {item->HasS, ltS}, {item->HasIS, ltIS}};
    for (const auto& [has, type] : kept) {
        if (has) UnlockTable(SessionID, type);
    }
}

}  // namespace qrd
