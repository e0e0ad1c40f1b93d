#pragma once
// The table lock manager: the lock table of one lockable table. It keeps, per
// session, the locks of each type the session holds or waits for on the table,
// grants or refuses requests, makes a requester wait and retry until a time-out,
// keeps the locks a transaction holds until it ends, and in file-server mode hands
// every grant and release to the table's lock file through three callbacks.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDAdvancedTableData;

// The table summary: the sessions holding X, IRW and RW (-1 none), and the IS, S
// and U locks of all sessions.
struct TQRDTableLockInfo {
    int32_t LockXSessionID = -1;
    int32_t LockIRWSessionID = -1;
    int32_t LockRWSessionID = -1;
    uint32_t NumLockIS = 0;
    uint32_t NumLockS = 0;
    uint32_t NumLockU = 0;
};

// One session that holds or waits for a lock on the table. The lock file reads
// SessionID and WaitLockType; the fields keep the order of the packed record.
struct TQRDSessionLockInfo {
    int32_t SessionID = 0;
    uint32_t NumLocksIS = 0;
    uint32_t NumLocksS = 0;
    uint32_t NumLocksIRW = 0;
    TQRDRecordID LockedRecordID;  // the record of the session's U lock
    uint32_t WaitTime = 0;        // tick count when the current request started waiting
    // The type of the current request, and during a release the type being released.
    TQRDLockType WaitLockType = ltIS;
    bool IsWaiting = false;
    bool LockX = false;
    bool LockRW = false;
    bool LockU = false;
    // RW requests the session made again while it held RW (a nested action of the
    // same session on the table): each release of one of them keeps the lock.
    uint32_t NumNestedRW = 0;
};
using PQRDSessionLockInfo = TQRDSessionLockInfo*;

// The lock types a session's transaction keeps on the table until it ends.
struct TQRDTransactionLockItem {
    int32_t SessionID = 0;
    bool HasIS = false;
    bool HasS = false;
    bool HasIRW = false;
    bool HasRW = false;
};

// The lock file grants the entry's WaitLockType.
using TQRDLockTableInFileServer = std::function<bool(PQRDSessionLockInfo PSessionLockInfo)>;
// The lock file releases the entry's WaitLockType (its answer is not used).
using TQRDUnlockTableInFileServer = std::function<bool(PQRDSessionLockInfo PSessionLockInfo)>;
// The lock file forgets that the session waits for its WaitLockType.
using TQRDClearWaitLevelInFileServer = std::function<void(PQRDSessionLockInfo PSessionLockInfo)>;

// A lock file that keeps a session's S byte for a moment after the lock manager
// gives S back (file-server mode). The lock manager asks it straight away, before
// and instead of the lock and unlock callbacks, for what it can answer alone.
class TQRDReadLockKeeper {
public:
    virtual ~TQRDReadLockKeeper() = default;
    // The session asks for S again: true when its kept byte is its own again, so that
    // S is granted without the lock file; false leaves the request to the callback.
    virtual bool TakeBackReadLock(int32_t SessionID) = 0;
    // The session's S goes: true when its byte is kept, so that nothing is left for
    // the unlock callback to do; false leaves the release to the callback.
    virtual bool KeepReadLock(int32_t SessionID) = 0;
};

// While one lives on a thread, a record lock (U) that a session of that thread takes
// on a table whose writer lock (IRW or RW) it holds may be kept in memory by the
// table's lock file (QRDTableLockFile.h): a statement that changes many rows opens
// one around its row loop, so that its rows cost the lock file nothing. Scopes nest.
class TQRDStatementRowLocks {
public:
    TQRDStatementRowLocks();
    ~TQRDStatementRowLocks();
    TQRDStatementRowLocks(const TQRDStatementRowLocks&) = delete;
    TQRDStatementRowLocks& operator=(const TQRDStatementRowLocks&) = delete;
    // Whether one lives on the calling thread.
    static bool Active();
};

// Whether Entry's request can go with what Other holds or waits for.
bool AreLocksCompatible(const TQRDSessionLockInfo& Entry, const TQRDSessionLockInfo& Other);
// Whether Entry's request goes before Other's wait.
bool HasLockPriority(const TQRDSessionLockInfo& Entry, const TQRDSessionLockInfo& Other);

class TQRDTableLockManager {
public:
    // A nil aTableData raises 11944. The longest wait comes from the database's lock
    // parameters; FNormalDelay is their Delay, which in file-server mode is at least
    // 1, as is FMinDelay there (0 otherwise). No lock, no entry, no callback.
    TQRDTableLockManager(TQRDAdvancedTableData* aTableData, bool aFileServer);
    TQRDTableLockManager(const TQRDTableLockManager&) = delete;
    TQRDTableLockManager& operator=(const TQRDTableLockManager&) = delete;
    // Releases every lock of every session, the lock file's included, and frees the
    // entries and transaction items; nothing is raised.
    ~TQRDTableLockManager();

    // Waits for and takes one lock; PRecordID for ltU only. False after the time-out.
    bool LockTable(int32_t SessionID, TQRDLockType LockType, const TQRDRecordID* PRecordID, bool bInTransaction);
    // Releases one lock of the type; nothing when the session has no entry.
    void UnlockTable(int32_t SessionID, TQRDLockType LockType);
    bool UnlockSessionAll(int32_t SessionID);
    // One attempt, without waiting, at RW for the commit of the session's transaction.
    bool TryToLockRWForCommit(int32_t SessionID);
    // Ends the session's transaction on this table.
    void FinishTransaction(int32_t SessionID);

    const TQRDLockTableInFileServer& LockTableInFileServer() const { return FLockTableInFileServer; }
    void SetLockTableInFileServer(TQRDLockTableInFileServer Value) { FLockTableInFileServer = std::move(Value); }
    const TQRDUnlockTableInFileServer& UnlockTableInFileServer() const { return FUnlockTableInFileServer; }
    void SetUnlockTableInFileServer(TQRDUnlockTableInFileServer Value) {
        FUnlockTableInFileServer = std::move(Value);
    }
    const TQRDClearWaitLevelInFileServer& ClearWaitLevelInFileServer() const { return FClearWaitLevelInFileServer; }
    void SetClearWaitLevelInFileServer(TQRDClearWaitLevelInFileServer Value) {
        FClearWaitLevelInFileServer = std::move(Value);
    }
    // The lock file's keeper of read locks (not owned; nil: none), set with the callbacks.
    TQRDReadLockKeeper* ReadLockKeeper() const { return FReadLockKeeper; }
    void SetReadLockKeeper(TQRDReadLockKeeper* Value) { FReadLockKeeper = Value; }
    bool FileServer() const { return FFileServer; }
    uint32_t MaxWaitLockTime() const { return FMaxWaitLockTime; }
    uint32_t NormalDelay() const { return FNormalDelay; }
    uint32_t MinDelay() const { return FMinDelay; }
    TQRDAdvancedTableData* TableData() const { return LTableData; }
    const TQRDTableLockInfo& TableLockInfo() const { return FTableLockInfo; }

protected:
    // One attempt of a session at a lock (Entry looked up when nil; made and listed
    // as waiting when the session has none). Now, the engine's clock at the attempt's
    // start, becomes the wait's start when the entry begins waiting.
    bool TryToAcquireLock(int32_t SessionID, TQRDLockType LockType, TQRDSessionLockInfo*& Entry,
                          const TQRDRecordID* PRecordID, uint32_t Now);
    // The first attempt at S of a session that has an entry and does not wait, while
    // nobody waits: granted when the session holds what covers S, or the table allows
    // S and (in file-server mode) the keeper gives the session its kept byte back.
    // Nothing changes when it is not granted, and the request goes the usual way. It
    // reads no clock: the wait time of an entry that does not wait is never read.
    bool TryToGrantReadAtOnce(int32_t SessionID);
    // The entry already holds what it asks for.
    bool IsLockCovered(const TQRDSessionLockInfo& Entry);
    bool CanGrantLock(const TQRDSessionLockInfo& Entry);
    // An incompatible waiter that has waited longer goes first.
    bool MustYieldToWaiter(const TQRDSessionLockInfo& Entry);
    void GrantLock(TQRDSessionLockInfo& Entry);
    void ReleaseLockCounters(TQRDSessionLockInfo& Entry, bool All);
    void ReleaseLockType(TQRDSessionLockInfo& Entry, TQRDLockType LockType, bool All);
    void ReleaseSessionLock(TQRDSessionLockInfo* Entry, bool All, TQRDLockType LockType);
    // The release of a listed entry, under FThreadSync; the entry is freed when it
    // keeps nothing.
    void ReleaseListedLock(TQRDSessionLockInfo& Entry, bool All, TQRDLockType LockType);
    // ReleaseListedLock of one S of a listed entry, under FThreadSync.
    void ReleaseRead(TQRDSessionLockInfo& Entry);
    void UnlockInFileServer(TQRDSessionLockInfo& Entry);
    // The sleep before the next attempt of a request that began waiting at WaitTime.
    uint32_t GetRetryDelay(uint32_t WaitTime);
    void ReleaseAllSessions();

    // The session's entry (the first listed), or nil.
    TQRDSessionLockInfo* FindSessionLock(int32_t SessionID) const;
    bool IsListed(const TQRDSessionLockInfo* Entry) const;
    TQRDTransactionLockItem* FindTransactionLock(int32_t SessionID) const;
    void StopWaiting(TQRDSessionLockInfo& Entry);
    // Takes the entry off both lists and frees it.
    void FreeSessionLock(TQRDSessionLockInfo* Entry);
    // Ends a request that was not granted: the entry stops waiting and is freed (Entry
    // nil) when it holds neither IS nor X; otherwise the lock file forgets the wait.
    void EndWait(TQRDSessionLockInfo*& Entry);

    TQRDReadWriteThreadSyncBySingleCriticalSection FThreadSync;
    TQRDReadWriteThreadSyncBySingleCriticalSection FThreadSyncTransactions;
    bool FFileServer;
    uint32_t FMaxWaitLockTime = 0;
    uint32_t FNormalDelay = 0;
    uint32_t FMinDelay = 0;
    TQRDAdvancedTableData* LTableData;
    TQRDLockTableInFileServer FLockTableInFileServer;
    TQRDUnlockTableInFileServer FUnlockTableInFileServer;
    TQRDClearWaitLevelInFileServer FClearWaitLevelInFileServer;
    TQRDReadLockKeeper* FReadLockKeeper = nullptr;
    TQRDTableLockInfo FTableLockInfo;
    // Every entry, owned; the waiting list points into them in the order they began waiting.
    std::vector<std::unique_ptr<TQRDSessionLockInfo>> FSessionLocks;
    std::vector<TQRDSessionLockInfo*> FWaitingSessionLocks;
    std::vector<std::unique_ptr<TQRDTransactionLockItem>> FTransactionLocks;
};

}  // namespace qrd
