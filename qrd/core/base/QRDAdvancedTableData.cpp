/*
 * Guards the record operations of a table with session and thread locks, and decides when their
 * changes reach the file. An operation builds an OperationLock: LockTable gets the session's table
 * lock from FLockManager, refreshes the cached state if it is behind and leaves FSessionsSync
 * locked until UnlockTable. Writers then change records and indexes and end in WriteChange, which
 * writes to the file at once, or inside a transaction leaves that to Commit or Rollback.
 * FLockCount, FTransactionCount and FTransactionSessionID link these paths. FLockSync is the
 * innermost sync: it is taken after FSessionsSync or FTransactionSync, not before them.
 */
#include "qrd/core/base/QRDAdvancedTableData.h"

#include <atomic>

#include "qrd/core/base/QRDConstraintManager.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDRecordManager.h"
#include "qrd/core/base/QRDReferentialLevels.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/core/base/QRDTransaction.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/pages/QRDPageManager.h"

namespace qrd {

namespace {

// These numbers choose the message text, while the first argument of RaiseQRDError is a separate
// code for the place that raises it. Several places can so share one message. The values in braces
// must follow the order of the placeholders in the text.
constexpr int32_t MsgNilPointer = 64980;          // "Nil pointer occured"
constexpr int32_t MsgLockTableMode = 65032;       // "Error - cannot lock table in '%s' mode, ... FInMemory = %s, ..."
constexpr int32_t MsgLockTableProbe = 65031;      // "Error - cannot lock table in '%s' mode, table name = '%s', ..."
constexpr int32_t MsgLockRecord = 65026;          // "Error editing record - cannot lock record in '%s' mode. ..."
constexpr int32_t MsgOtherWriter = 64891;         // "... another transaction already started table writing. ..."
constexpr int32_t MsgRecordNotExist = 64892;      // "... record does not exist. ID = (%d, %d), SessionID = %d"
constexpr int32_t MsgCursorOnBOF = 64893;         // "... cursor is on BOF position. SessionID = %d"
constexpr int32_t MsgCursorOnEOF = 64894;         // "... cursor is on EOF position. SessionID = %d"
constexpr int32_t MsgInvalidRecordCount = 64954;  // "Invalid record count = %d. Limit is %d"
constexpr int32_t MsgViewInsert = 64803;          // "Error - cannot insert record in table '%s' from view '%s' ..."
constexpr int32_t MsgViewUpdate = 64804;          // "Error - cannot update record in table '%s' from view '%s' ..."

// No session gives -1, which is also what FTransactionSessionID holds while no transaction writes
// the table. Code that compares the two has to keep this in mind, as LockTable does.
int32_t SessionIDOf(const TQRDBaseSession* Session) { return Session != nullptr ? Session->SessionID() : -1; }
bool InTransactionOf(TQRDBaseSession* Session) { return Session != nullptr && Session->InTransaction(); }
const char16_t* BoolText(bool Value) { return Value ? u"True" : u"False"; }

// Holds a sync for writing while the scope lives.
class SyncScope {
public:
    explicit SyncScope(TQRDReadWriteThreadSyncBySingleCriticalSection& Sync) : FSync(Sync) {
        FSync.WaitAndLockForWrite();
    }
    // Takes over a sync the caller holds already.
    SyncScope(TQRDReadWriteThreadSyncBySingleCriticalSection& Sync, bool /*Held*/) : FSync(Sync) {}
    // Unlocks for both constructors, so a caller that passes in a held sync must not unlock it
    // again itself.
    ~SyncScope() { FSync.Unlock(); }
    // A copy would unlock the same sync a second time.
    SyncScope(const SyncScope&) = delete;
    SyncScope& operator=(const SyncScope&) = delete;

private:
    TQRDReadWriteThreadSyncBySingleCriticalSection& FSync;
};

}  // namespace

// Takes the table lock of an operation and releases it when the operation leaves,
// also by an exception.
class TQRDAdvancedTableData::OperationLock {
public:
    // If LockTable throws, the object was never built and its destructor does not run. LockTable
    // therefore has to give back by itself what it took before it failed.
    OperationLock(TQRDAdvancedTableData& TableData, bool WriteMode, TQRDBaseSession* Session, int32_t ErrorCode)
        : FTableData(TableData), FWriteMode(WriteMode), FSession(Session) {
        FTableData.LockTable(WriteMode, Session, ErrorCode, false);
    }
    // The destructor may run while an exception is on its way out, and a second one leaving it
    // would end the process, so errors of the unlock are dropped.
    ~OperationLock() {
        try {
            FTableData.UnlockTable(FWriteMode, FSession, false);
        } catch (...) {
        }
    }
    OperationLock(const OperationLock&) = delete;
    OperationLock& operator=(const OperationLock&) = delete;

private:
    TQRDAdvancedTableData& FTableData;
    // UnlockTable picks the lock to give back from this flag, RW for true and S for false, so it
    // must be the mode the lock was taken in.
    bool FWriteMode;
    TQRDBaseSession* FSession;
};

TQRDAdvancedTableData::TQRDAdvancedTableData(TQRDDatabaseData* aDatabaseData) : TQRDTableData(aDatabaseData) {}

// The lock manager goes in the destructor's body, while the other members and the base part still
// exist.
TQRDAdvancedTableData::~TQRDAdvancedTableData() { FLockManager.reset(); }

// With false, LockTable loads the table state whenever it takes a first lock and the page manager
// is not exclusive. True would let it keep the FTableState it has.
bool TQRDAdvancedTableData::StoredTableStateUnchanged(int32_t) { return false; }

// ---- Lock requests ----

bool TQRDAdvancedTableData::TryToLockTableS(int32_t aSessionID, bool bInTransaction) {
    return FLockManager->LockTable(aSessionID, ltS, nullptr, bInTransaction);
}
bool TQRDAdvancedTableData::TryToLockTableIRW(int32_t aSessionID, bool bInTransaction) {
    return FLockManager->LockTable(aSessionID, ltIRW, nullptr, bInTransaction);
}
bool TQRDAdvancedTableData::TryToLockTableRW(int32_t aSessionID) {
    // The requests for RW, X, IS and U pass false as the transaction flag; just S and IRW let the
    // caller choose it.
    return FLockManager->LockTable(aSessionID, ltRW, nullptr, false);
}
bool TQRDAdvancedTableData::TryToLockTableX(int32_t aSessionID) {
    return FLockManager->LockTable(aSessionID, ltX, nullptr, false);
}
bool TQRDAdvancedTableData::TryToLockTableIS(int32_t aSessionID) {
    return FLockManager->LockTable(aSessionID, ltIS, nullptr, false);
}
bool TQRDAdvancedTableData::TryToLockRecordU(int32_t aSessionID, const TQRDRecordID& aRecordID) {
    // The only request that names a record; the table locks pass a null pointer there.
    return FLockManager->LockTable(aSessionID, ltU, &aRecordID, false);
}
void TQRDAdvancedTableData::TryToUnlockTableS(int32_t aSessionID) { FLockManager->UnlockTable(aSessionID, ltS); }
void TQRDAdvancedTableData::TryToUnlockTableIRW(int32_t aSessionID) { FLockManager->UnlockTable(aSessionID, ltIRW); }
void TQRDAdvancedTableData::TryToUnlockTableRW(int32_t aSessionID) { FLockManager->UnlockTable(aSessionID, ltRW); }
void TQRDAdvancedTableData::TryToUnlockTableX(int32_t aSessionID) { FLockManager->UnlockTable(aSessionID, ltX); }
void TQRDAdvancedTableData::TryToUnlockTableIS(int32_t aSessionID) { FLockManager->UnlockTable(aSessionID, ltIS); }
// A session holds one U lock per table: the record id is not needed.
void TQRDAdvancedTableData::TryToUnlockRecordU(int32_t aSessionID, const TQRDRecordID&) {
    FLockManager->UnlockTable(aSessionID, ltU);
}
void TQRDAdvancedTableData::RemoveAllSessionLocks(int32_t aSessionID) {
    // Unlike the single lock and unlock calls above, this one may be used when there is no lock
    // manager.
    if (FLockManager != nullptr) FLockManager->UnlockSessionAll(aSessionID);
}
bool TQRDAdvancedTableData::TryToLockRWForCommit(int32_t SessionID) {
    return FLockManager->TryToLockRWForCommit(SessionID);
}

// ---- Table locks of an operation ----

void TQRDAdvancedTableData::RaiseLockRefused(int32_t ErrorCode, const char16_t* Mode, int32_t SessionID) {
    RaiseQRDError(ErrorCode, MsgLockTableMode, {Mode, FTableName, BoolText(FInMemory), SessionID});
}

// Works in three stages: the session's lock from the lock manager, then FSessionsSync against
// other threads, then the refresh of the cached state and the count. Unless the table is exclusive
// or DoNotLockThread is set, it returns with FSessionsSync still locked. Each successful call
// needs one UnlockTable with the same mode, session and DoNotLockThread.
void TQRDAdvancedTableData::LockTable(bool bWriteMode, TQRDBaseSession* Session, int32_t ErrorCode,
                                      bool DoNotLockThread) {
    const int32_t sessionID = SessionIDOf(Session);
    const bool inTransaction = InTransactionOf(Session);
    // An exclusive table uses neither the lock manager nor FSessionsSync, and UnlockTable returns
    // at once to match. What remains is to join the transaction on its first lock and to note the
    // writing session.
    if (FExclusive) {
        if (inTransaction) {
            SyncScope transactionSync(FTransactionSync);
            if (FTransactionCount == 0) {
                AddTableDataToTransaction(Session, this);
                FTransactionCount = 1;
            }
            if (bWriteMode) FTransactionSessionID = sessionID;
        }
        return;
    }

    // The table lock. A session joins its transaction only once IRW is granted, so
    // a refusal changes neither the transaction nor the table's counters.
    bool joined = false;
    const char16_t* taken = nullptr;  // the lock to give back when the rest fails
    // The transaction's writer got its lock earlier and skips this stage. The test for -1 is
    // needed because a call without a session would otherwise equal an FTransactionSessionID of -1
    // and pass without a lock.
    if (sessionID != FTransactionSessionID || sessionID == -1) {
        if (inTransaction) {
            TQRDTransaction* transaction = Session->GetTransaction();
            if (transaction == nullptr || !transaction->HasTableData(this)) {
                if (transaction == nullptr) AddTableDataToTransaction(Session, this);  // raises 11909
                if (!TryToLockTableIRW(sessionID, true)) RaiseLockRefused(ErrorCode, u"IRW", sessionID);
                // The answer decides whether FTransactionCount rises here and whether this call
                // adds one or two to FLockCount below.
                joined = transaction->AddTableData(this);
            }
            // Testing for a free writer's place and taking it happen under one sync, so two
            // transactions cannot both become the writer. A transaction that only reads joins
            // without taking the place.
            SyncScope transactionSync(FTransactionSync);
            if (joined) ++FTransactionCount;
            if (FTransactionSessionID == -1) {
                if (bWriteMode) FTransactionSessionID = sessionID;
            } else if (FTransactionSessionID != sessionID && bWriteMode) {
                // If the table joined the transaction in this call, it stays joined although the
                // write is refused. LeaveTransaction will later lower FLockCount for it, and the
                // line that normally adds that count is not reached.
                if (joined) {
                    SyncScope lockSync(FLockSync);
                    ++FLockCount;  // the transaction's count, given back by its rollback
                }
                RaiseQRDError(11943, MsgOtherWriter,
                              {FTableName, BoolText(FInMemory), FTransactionSessionID.load(), sessionID});
            }
        } else if (bWriteMode) {
            if (!TryToLockTableRW(sessionID)) RaiseLockRefused(ErrorCode, u"RW", sessionID);
            taken = u"RW";
        } else {
            if (!TryToLockTableS(sessionID, false)) RaiseLockRefused(ErrorCode, u"S", sessionID);
            taken = u"S";
        }
    }

    // Taken only after the session's lock is granted, so a refusal above never leaves this sync
    // locked.
    FSessionsSync.WaitAndLockForWrite();
    try {
        SyncScope lockSync(FLockSync);
        // With no lock counted, the state in memory may be behind the stored one and is loaded
        // again. If FMUDState is 7 and the loaded TableState is 8, the data is loaded and
        // FMUDState becomes 8; if both are 8, the load is skipped.
        if (FLockCount == 0) {
            TQRDPageManager* pageManager = GetPageManager();
            if ((pageManager == nullptr || !pageManager->Exclusive()) && !StoredTableStateUnchanged(sessionID))
                FTableState = LoadTableState();
            if (!FMUDLoaded || FMUDState != FTableState.TableState) {
                LoadMostUpdatedData(sessionID);
                FMUDLoaded = true;
                FMUDState = FTableState.TableState;
            }
            FTransactionMUD = sessionID == FTransactionSessionID;
        }
        // The memory holds either the view of the transaction's writer or the common one, and
        // FTransactionMUD tells which. If session 3 is the writer and session 5 is granted a lock,
        // 5 finds the flag true, loads its own view and sets it to false; the next lock of session
        // 3 switches back.
        const bool transactionSession = sessionID == FTransactionSessionID;
        if (transactionSession != FTransactionMUD) {
            LoadMostUpdatedData(sessionID);
            FTransactionMUD = transactionSession;
        }
        // Counted last: nothing after this fails, so a refused lock never counts.
        if (DoNotLockThread) {
            // These counts let LockHeldRead find out that the session has a lock already.
            // HeldLocksOf may have to allocate, so it comes before the total: if it throws,
            // neither has changed.
            ++HeldLocksOf(sessionID);
            ++FHeldLockTotal;
        }
        // A session that joins counts twice, once for this operation and once for the transaction.
        // From 0 the count goes to 2, UnlockTable makes it 1, and LeaveTransaction brings it back
        // to 0 at the commit or rollback.
        FLockCount += joined ? 2 : 1;
    } catch (...) {
        FSessionsSync.Unlock();
        try {
            // Gives back only an RW or S lock taken by this call. An IRW lock is not noted in
            // taken, as it belongs to the transaction until FinishTransaction.
            if (taken != nullptr) {
                if (bWriteMode)
                    TryToUnlockTableRW(sessionID);
                else
                    TryToUnlockTableS(sessionID);
            }
        } catch (...) {
        }
        throw;
    }
    // A lock meant to outlast the call must not keep other threads out, so only the session's lock
    // and the counts remain.
    if (DoNotLockThread) FSessionsSync.Unlock();
}

// Finds the session's count or adds one of 0. The reference points into FHeldLocks, so use it
// before the list changes again, and call this under FLockSync as LockTable does.
int32_t& TQRDAdvancedTableData::HeldLocksOf(int32_t SessionID) {
    for (auto& [session, count] : FHeldLocks)
        if (session == SessionID) return count;
    return FHeldLocks.emplace_back(SessionID, 0).second;
}

// Undoes one LockTable call, and the arguments must be those of that call. A lock taken within a
// transaction is not given back here; it stays until Commit or Rollback calls FinishTransaction.
void TQRDAdvancedTableData::UnlockTable(bool bWriteMode, TQRDBaseSession* Session, bool DoNotLockThread) {
    if (FExclusive) return;
    const int32_t sessionID = SessionIDOf(Session);
    if (DoNotLockThread) {
        // Lowered before the lock goes: a read that still sees the count finds the lock.
        SyncScope lockSync(FLockSync);
        for (auto at = FHeldLocks.begin(); at != FHeldLocks.end(); ++at) {
            if (at->first != sessionID) continue;
            --FHeldLockTotal;
            // The erase makes the iterator invalid, so the loop has to end right after it. Two
            // held locks of a session go from 2 to 1 and keep the entry; the next unlock removes
            // it.
            if (--at->second <= 0) FHeldLocks.erase(at);
            break;
        }
    }
    // The counterpart of the lock stage in LockTable: only sessions outside a transaction took an
    // RW or S lock there.
    if (!InTransactionOf(Session) && sessionID != FTransactionSessionID) {
        if (bWriteMode)
            TryToUnlockTableRW(sessionID);
        else
            TryToUnlockTableS(sessionID);
    }
    // A lowering needs no sync: the decisions on the count are made under it by those
    // that raise it, and see the count before or after this step as before.
    DropLockCount();
    // Releases the sync that LockTable left locked, as the last step, so no other operation gets
    // in before the count is lowered.
    if (!DoNotLockThread) FSessionsSync.Unlock();
}

// Lowers the count by one but never below 0, since an unsigned value would wrap to a huge one. If
// two threads find 1, one exchange succeeds; the other fails, reads 0 into count and leaves the
// loop.
void TQRDAdvancedTableData::DropLockCount() noexcept {
    uint32_t count = FLockCount.load();
    while (count > 0 && !FLockCount.compare_exchange_weak(count, count - 1)) {
    }
}

// ---- Read operations ----

bool TQRDAdvancedTableData::FindRecord(TQRDCursor* Cursor, TQRDExpressionBase* SearchExpression,
                                       TQRDScanSearchCondition* KeyCondition, bool Restart, bool GoForward,
                                       TQRDRecordID* ResultRecordID, TQRDRecordBitmap* RecordBitmap, bool InternalCall,
                                       bool StopAtFirstFoundRecord) {
    // An internal call takes no lock of its own, so it relies on the one its caller holds.
    if (InternalCall)
        return TQRDTableData::FindRecord(Cursor, SearchExpression, KeyCondition, Restart, GoForward, ResultRecordID,
                                         RecordBitmap, InternalCall, StopAtFirstFoundRecord);
    OperationLock lock(*this, false, Cursor->Session(), 11894);
    return TQRDTableData::FindRecord(Cursor, SearchExpression, KeyCondition, Restart, GoForward, ResultRecordID,
                                     RecordBitmap, InternalCall, StopAtFirstFoundRecord);
}

bool TQRDAdvancedTableData::IsRecordExists(TQRDCursor* Cursor) {
    OperationLock lock(*this, false, Cursor->Session(), 11895);
    return TQRDTableData::IsRecordExists(Cursor);
}

namespace {

// Switch and counter are shared by all tables of the process and are atomic because no sync of a
// single table covers them.
std::atomic<bool> HeldLockReadsOn{true};
std::atomic<int64_t> HeldLockReadCount{0};

}  // namespace

// Returns the former setting, so a caller can put it back afterwards.
bool TQRDAdvancedTableData::SetHeldLockReads(bool Enabled) { return HeldLockReadsOn.exchange(Enabled); }

int64_t TQRDAdvancedTableData::HeldLockReads() { return HeldLockReadCount.load(); }

// Tries to serve a read from a lock the session holds through DoNotLockThread, without asking the
// lock manager. True means FSessionsSync is locked and the caller must release it. False means
// nothing is locked and the caller has to take the usual lock.
bool TQRDAdvancedTableData::LockHeldRead(TQRDCursor* Cursor) {
    // A cheap test without any sync. An outdated value does no harm: a total seen as 0 leads to
    // the usual lock, and one seen above 0 is checked again below under the syncs.
    if (!HeldLockReadsOn.load(std::memory_order_relaxed) || FExclusive ||
        FHeldLockTotal.load(std::memory_order_relaxed) == 0)
        return false;
    TQRDBaseSession* session = Cursor->Session();
    if (InTransactionOf(session)) {
        // A session joins its transaction on its first lock of the table: only a
        // table that is in the transaction already needs nothing of the lock.
        TQRDTransaction* transaction = session->GetTransaction();
        if (transaction == nullptr || !transaction->HasTableData(this)) return false;
    }
    const int32_t sessionID = SessionIDOf(session);
    // Same order as in LockTable, FSessionsSync before FLockSync; the opposite order could make
    // two threads wait for each other.
    FSessionsSync.WaitAndLockForWrite();
    try {
        SyncScope lockSync(FLockSync);
        // Only while the session's lock is held (and counted in the table's).
        bool held = false;
        for (const auto& [heldSession, count] : FHeldLocks) held = held || (heldSession == sessionID && count > 0);
        if (!held || FLockCount == 0) {
            FSessionsSync.Unlock();
            return false;
        }
        // Another session may have loaded its view since the held lock was taken, so the view is
        // switched here by the same rule as in LockTable.
        const bool transactionSession = sessionID == FTransactionSessionID;
        if (transactionSession != FTransactionMUD) {
            LoadMostUpdatedData(sessionID);
            FTransactionMUD = transactionSession;
        }
    } catch (...) {
        FSessionsSync.Unlock();
        throw;
    }
    return true;
}

TQRDGetRecordResult TQRDAdvancedTableData::GetRecordBuffer(TQRDCursor* Cursor, TQRDGetRecordMode GetRecordMode) {
    if (LockHeldRead(Cursor)) {
        // LockHeldRead has locked the sync already; the scope only takes it over and releases it,
        // also when the read throws.
        SyncScope section(FSessionsSync, true);
        HeldLockReadCount.fetch_add(1, std::memory_order_relaxed);
        return TQRDTableData::GetRecordBuffer(Cursor, GetRecordMode);
    }
    OperationLock lock(*this, false, Cursor->Session(), 11896);
    return TQRDTableData::GetRecordBuffer(Cursor, GetRecordMode);
}

int64_t TQRDAdvancedTableData::GetRecordCount(TQRDCursor* Cursor, bool InternalCall) {
    if (InternalCall) return TQRDTableData::GetRecordCount(Cursor, InternalCall);
    OperationLock lock(*this, false, Cursor->Session(), 11902);
    return TQRDTableData::GetRecordCount(Cursor, InternalCall);
}

void TQRDAdvancedTableData::SetRecNo(TQRDCursor* Cursor, int64_t RecNo) {
    OperationLock lock(*this, false, Cursor->Session(), 11903);
    TQRDTableData::SetRecNo(Cursor, RecNo);
}

int64_t TQRDAdvancedTableData::GetRecNo(TQRDCursor* Cursor) {
    OperationLock lock(*this, false, Cursor->Session(), 11904);
    return TQRDTableData::GetRecNo(Cursor);
}

int64_t TQRDAdvancedTableData::LastAutoincValue(int32_t FieldNo, TQRDBaseSession* Session) {
    OperationLock lock(*this, false, Session, 11905);
    // The last value is kept with a sequence, not with the field itself; the field only gives the
    // sequence's object id.
    const TQRDFieldDef* field = FFieldManager->FieldDefs()->FieldDef(FieldNo);
    return FSequenceManager->GetLastVal(Session, field->SequenceDefObjectId);
}

// ---- Writing a change ----

void TQRDAdvancedTableData::WriteChange(int32_t SessionID, bool InTransaction, TQRDLastTableOperation Operation) {
    // An outer level of referential actions changed the table: it writes the changes.
    if (TQRDReferentialLevels::Holds(this)) return;
    if (InTransaction) {
        SaveMostUpdatedDataInTransaction(SessionID);
        return;  // kept in the table cache until the commit
    }
    // The change reaches the file whole or not at all, whenever the process dies.
    TQRDAtomicChange change(PageManager());
    // The table state rises before the write, so the state stored with the changes is the new one.
    // A reader whose FMUDState is still the old number then knows at its next first lock that it
    // has to load again.
    SaveMostUpdatedData(SessionID);
    IncTableState(Operation);
    WriteChangesToFile();
    change.End(false);
}

void TQRDAdvancedTableData::WriteChangesToFile() {
    // The state is saved twice: first with the failure flag set, before the changes are applied,
    // and again with the flag cleared once they are. An exception from ApplyChanges skips the
    // clearing.
    SetTableFailureFlag(true, false);
    SaveTableState();
    ApplyChanges(FTableState.TableState, dbstNone, 0);
    SetTableFailureFlag(false, false);
    SaveTableState();
}

// A table without a cache has no pages to apply, but its bookkeeping must still move on.
// Afterwards the memory counts as loaded for State1 and as the common view, because a writer's
// data is now everyone's.
void TQRDAdvancedTableData::ApplyChanges(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2) {
    NoteRecordsChanged();
    if (FCache != nullptr) TQRDTableData::ApplyChanges(State1, StateType2, State2);
    FMUDState = State1;
    FMUDLoaded = true;
    FTransactionMUD = false;
}

// Drops the changes of a failed operation from the cache and loads the table's data again. For the
// transaction's writer, or within referential actions that hold this table, it stops early, since
// dropping the pages would also lose changes made before this operation.
void TQRDAdvancedTableData::CancelSessionChanges(int32_t SessionID) {
    NoteRecordsChanged();
    // A transaction writer's earlier changes wait for its rollback.
    if (SessionID == FTransactionSessionID) return;
    // An outer level of referential actions changed the table: it cancels the changes.
    if (TQRDReferentialLevels::Holds(this)) return;
    if (FCache != nullptr) CancelChanges();
    LoadMostUpdatedData(SessionID);
}

// For use in catch blocks: an error of the cancel must not replace the one about to be thrown on.
void TQRDAdvancedTableData::CancelSessionChangesQuietly(int32_t SessionID) noexcept {
    try {
        CancelSessionChanges(SessionID);
    } catch (...) {
    }
}

void TQRDAdvancedTableData::LoadMostUpdatedData(int32_t) {
    NoteRecordsChanged();
    // At this level the load only notes which table state the memory stands for. The next first
    // lock compares that number and skips the load while it is the same.
    FMUDState = FTableState.TableState;
    FMUDLoaded = true;
}

// Nothing to save at this level. The callers run this step before they raise the table state, and
// that order has to stay.
void TQRDAdvancedTableData::SaveMostUpdatedData(int32_t) {}

// By default a change in a transaction is saved the same way as one outside it.
void TQRDAdvancedTableData::SaveMostUpdatedDataInTransaction(int32_t SessionID) { SaveMostUpdatedData(SessionID); }

// Commit runs this step before it applies the changes, so data still waiting can go out with them.
void TQRDAdvancedTableData::WritePendingMostUpdatedData() {}

// Rollback runs this step before it cancels the cached changes. It must not throw, as the locks
// and counts are released after it.
void TQRDAdvancedTableData::DropPendingMostUpdatedData() noexcept {}

// ---- Record operations ----

void TQRDAdvancedTableData::CheckCursorOnRecord(TQRDCursor* Cursor, int32_t BOFCode, int32_t EOFCode) {
    const int32_t sessionID = SessionIDOf(Cursor->Session());
    // The two flags mean that the cursor stands before the first or after the last record, where
    // CurrentRecordID names no record to work on. If both were set, the BOF error would win.
    if (Cursor->FirstPosition) RaiseQRDError(BOFCode, MsgCursorOnBOF, {FTableName, BoolText(FInMemory), sessionID});
    if (Cursor->LastPosition) RaiseQRDError(EOFCode, MsgCursorOnEOF, {FTableName, BoolText(FInMemory), sessionID});
}

void TQRDAdvancedTableData::RaiseRecordLockRefused(int32_t ErrorCode, TQRDCursor* Cursor) {
    RaiseQRDError(ErrorCode, MsgLockRecord,
                  {u"U", FTableName, BoolText(FInMemory), SessionIDOf(Cursor->Session()),
                   Cursor->CurrentRecordID.PageNo, static_cast<int32_t>(Cursor->CurrentRecordID.PageItemNo)});
}

void TQRDAdvancedTableData::RaiseRecordMissing(int32_t ErrorCode, TQRDCursor* Cursor) {
    RaiseQRDError(ErrorCode, MsgRecordNotExist,
                  {FTableName, BoolText(FInMemory), Cursor->CurrentRecordID.PageNo,
                   static_cast<int32_t>(Cursor->CurrentRecordID.PageItemNo), SessionIDOf(Cursor->Session())});
}

bool TQRDAdvancedTableData::HasIndexDefs() const {
    return FIndexManager != nullptr && FIndexManager->IndexDefs() != nullptr &&
           FIndexManager->IndexDefs()->Count() > 0;
}

bool TQRDAdvancedTableData::HasForeignKeyActions() const {
    return FConstraintManager != nullptr && FConstraintManager->ConstraintDefs()->ForeignKeysActionsExists;
}

// Runs in a fixed order: automatic values, checks, record, indexes, file. The flags stored and
// indexed note how far it got, so the catch block undoes only what was done. A refusal by
// AddRecord is not an exception: the changes are cancelled and the result is false.
bool TQRDAdvancedTableData::InsertRecord(TQRDCursor* Cursor) {
    NoteRecordsChanged();
    if (FRecordManager == nullptr) RaiseQRDError(10531, MsgNilPointer);
    if (Cursor->CurrentRecordBuffer() == nullptr) RaiseQRDError(10532, MsgNilPointer);
    TQRDBaseSession* session = Cursor->Session();
    const int32_t sessionID = SessionIDOf(session);
    OperationLock lock(*this, true, session, 11897);
    // The position is needed only while this insert runs: it stays on the stack.
    uint8_t saved[SavedPositionSize];
    void* position = Cursor->SavePositionIn(saved);

    if (FInMemory) SetBLOBValuesModified(false, Cursor);
    bool result = false;
    bool stored = false;
    bool indexed = false;
    try {
        // Comes before the checks, so that constraints see the generated values. A cursor with
        // DirectSetAutoInc keeps the values already in its buffer.
        if (!Cursor->DirectSetAutoInc())
            FFieldManager->ApplyAutoIncValuesToRecordBuffer(session, Cursor->CurrentRecordBuffer());
        try {
            CheckConstraints(Cursor, sessionID, Cursor->CurrentRecordBuffer(), Cursor->EditRecordBuffer(), true,
                             Cursor->CurrentRecordID, false);
            // A view with check option refuses a record it would not show itself. The test runs
            // before anything is stored, so a refusal leaves no record to remove.
            if (Cursor->IsViewWithCheckOption() && !IsCursorRecordVisible(Cursor))
                RaiseQRDError(12578, MsgViewInsert, {FTableName, Cursor->ViewName()});
        } catch (...) {
            Cursor->SetErrorCode(-8);
            throw;
        }
        result = FRecordManager->AddRecord(Cursor->CurrentRecordBuffer(), Cursor->CurrentRecordID, sessionID);
        if (!result) {
            CancelSessionChanges(sessionID);
            return false;
        }
        // Set before the indexes are touched. If the index insert throws, stored is true and
        // indexed is false, so the record is deleted again but UndoInsertRecord is not called.
        stored = true;
        if (HasIndexDefs()) FIndexManager->InsertRecord(Cursor);
        indexed = true;
        WriteChange(sessionID, InTransactionOf(session), ltoInsert);
        // The cursor now stands on the new record, so it is at neither end any more.
        Cursor->FirstPosition = false;
        Cursor->LastPosition = false;
        if (Cursor->RecordBitmap() != nullptr && Cursor->RecordBitmap()->Active())
            UpdateCursorAfterInsert(Cursor, position);
    } catch (...) {
        if (stored) UndoStoredRecord(Cursor, sessionID, indexed);
        CancelSessionChangesQuietly(sessionID);
        throw;
    }
    return result;
}

void TQRDAdvancedTableData::UndoStoredRecord(TQRDCursor* Cursor, int32_t SessionID, bool Indexed) noexcept {
    // Outside a transaction the cancel drops a disk table's changed pages; a transaction
    // writer's pages stay for its commit or rollback.
    if (!FInMemory && SessionID != FTransactionSessionID) return;
    if (Indexed && HasIndexDefs()) FIndexManager->UndoInsertRecord(Cursor);
    try {
        // The delete works on a copy, so it cannot change the cursor's CurrentRecordID.
        TQRDRecordID id = Cursor->CurrentRecordID;
        FRecordManager->DeleteRecord(id, SessionID);
    } catch (...) {
    }
}

// Locks the record and reads it afresh into the cursor's buffer. On success the record lock
// outlives the call; UpdateRecord releases it after a successful post, CancelRecord when the edit
// is given up.
void TQRDAdvancedTableData::EditRecord(TQRDCursor* Cursor) {
    CheckCursorOnRecord(Cursor, 11919, 11920);
    TQRDBaseSession* session = Cursor->Session();
    const int32_t sessionID = SessionIDOf(session);
    if (!InTransactionOf(session)) {
        // Outside a transaction: no transaction may be writing the table.
        if (!TryToLockTableIRW(sessionID, false))
            RaiseQRDError(10552, MsgLockTableProbe, {u"IRW", FTableName, sessionID});
        // Only the fact that the lock was granted matters here. What the session keeps for the
        // edit is the record lock taken next.
        TryToUnlockTableIRW(sessionID);
    }
    if (!TryToLockRecordU(sessionID, Cursor->CurrentRecordID)) RaiseRecordLockRefused(10583, Cursor);
    // The cursor's buffer may hold the record as it was before another session changed
    // it; the edit starts from the stored record, which the lock now keeps as it is.
    // Without this the post would write the stale values back and look up the old keys,
    // which the indexes no longer hold. A record gone meanwhile is left to the post.
    if (Cursor->CurrentRecordBuffer() == nullptr || FRecordManager == nullptr) return;
    try {
        OperationLock lock(*this, false, session, 11896);
        // Calls the base method directly, because this class's own IsRecordExists would take the
        // table lock a second time.
        if (TQRDTableData::IsRecordExists(Cursor)) {
            TQRDNavigationInfo read;
            read.GetRecordMode = grmCurrent;
            read.IndexID = -1;
            read.RecordID = Cursor->CurrentRecordID;
            read.RecordBuffer = Cursor->CurrentRecordBuffer();
            ReadRecord(sessionID, read);
        }
    } catch (...) {
        // The edit has not begun, so no later post or cancel would release the record lock.
        TryToUnlockRecordU(sessionID, Cursor->CurrentRecordID);
        throw;
    }
}

// Expects the record lock that EditRecord took. A failure before the end leaves that lock in
// place, so the user can correct the record and post again or cancel.
bool TQRDAdvancedTableData::UpdateRecord(TQRDCursor* Cursor) {
    NoteRecordsChanged();
    CheckCursorOnRecord(Cursor, 11917, 11918);
    TQRDBaseSession* session = Cursor->Session();
    const int32_t sessionID = SessionIDOf(session);
    OperationLock lock(*this, true, session, 11899);
    // Keeps the ID of the locked record, as the cursor may be moved by UpdateCursorAfterUpdate
    // before the unlock at the end.
    TQRDRecordID recordID = Cursor->CurrentRecordID;
    if (FRecordManager == nullptr || !FRecordManager->IsRecordExists(recordID, sessionID))
        RaiseRecordMissing(11916, Cursor);
    // The checks have their own block because only their failures give the cursor this error code;
    // neither record nor indexes have been touched yet.
    try {
        CheckConstraints(Cursor, sessionID, Cursor->CurrentRecordBuffer(), Cursor->EditRecordBuffer(), false,
                         Cursor->CurrentRecordID, false);
        if (Cursor->IsViewWithCheckOption() && !IsCursorRecordVisible(Cursor))
            RaiseQRDError(12579, MsgViewUpdate, {FTableName, Cursor->ViewName()});
    } catch (...) {
        CancelSessionChangesQuietly(sessionID);
        Cursor->SetErrorCode(-8);
        throw;
    }
    bool result = false;
    try {
        // The indexes change first, while the stored record still has its old values.
        if (HasIndexDefs()) FIndexManager->UpdateRecord(Cursor);
        result = FRecordManager->UpdateRecord(Cursor->CurrentRecordBuffer(), Cursor->CurrentRecordID, sessionID);
        if (!result) {
            CancelSessionChanges(sessionID);  // the record lock stays for the cancel
            return false;
        }
        // The actions run before WriteChange, so the changes they make to this table are written
        // together with the update and not by themselves.
        if (HasForeignKeyActions()) ExecuteForeignKeyActions(Cursor, true);
        if (FInMemory) SetBLOBValuesModified(false, Cursor);
        WriteChange(sessionID, InTransactionOf(session), ltoUpdate);
        if (Cursor->RecordBitmap() != nullptr && Cursor->RecordBitmap()->Active()) UpdateCursorAfterUpdate(Cursor);
        TryToUnlockRecordU(sessionID, recordID);
    } catch (...) {
        CancelSessionChangesQuietly(sessionID);
        throw;
    }
    return result;
}

// The record that becomes current once the cursor's record is gone: the next one,
// else the prior one. The cursor's position and buffer are left as they were.
bool TQRDAdvancedTableData::FindNeighbourRecord(TQRDCursor* Cursor, TQRDRecordID& Neighbour) {
    uint8_t* savedBuffer = Cursor->CurrentRecordBuffer();
    // The search reads into a buffer of its own, since the caller still needs the record in the
    // cursor's buffer to delete its index entries.
    uint8_t* temporary = Cursor->AllocateRecordBuffer();
    void* position = Cursor->SavePosition();
    bool found = false;
    Cursor->SetCurrentRecordBuffer(temporary);
    try {
        // With records 3, 5 and 7 in this order, a cursor on 5 gets 7. On 7 the next record is
        // missing and the prior one gives 5. A single record gives false and leaves Neighbour as
        // it was.
        if (TQRDTableData::GetRecordBuffer(Cursor, grmNext) == grrOK) {
            found = true;
        } else {
            // The failed step forward may have moved the cursor, so the step back has to start
            // from the saved position.
            Cursor->RestorePosition(position);
            found = TQRDTableData::GetRecordBuffer(Cursor, grmPrior) == grrOK;
        }
        // The ID must be taken now, because restoring the position puts the cursor back on the old
        // record.
        if (found) Neighbour = Cursor->CurrentRecordID;
    } catch (...) {
        Cursor->RestorePosition(position);
        Cursor->SetCurrentRecordBuffer(savedBuffer);
        Cursor->FreeRecordBuffer(temporary);
        Cursor->FreePosition(position);
        throw;
    }
    Cursor->RestorePosition(position);
    Cursor->SetCurrentRecordBuffer(savedBuffer);
    Cursor->FreeRecordBuffer(temporary);
    Cursor->FreePosition(position);
    return found;
}

bool TQRDAdvancedTableData::DeleteRecord(TQRDCursor* Cursor) {
    NoteRecordsChanged();
    CheckCursorOnRecord(Cursor, 11921, 11922);
    if (FRecordManager == nullptr) RaiseQRDError(10560, MsgNilPointer);
    TQRDBaseSession* session = Cursor->Session();
    const int32_t sessionID = SessionIDOf(session);
    if (!TryToLockRecordU(sessionID, Cursor->CurrentRecordID)) RaiseRecordLockRefused(10562, Cursor);
    // Declared before the operation lock and so destroyed after it: the record lock is given up
    // once the table lock is gone, on each way out. It has its own copy of the ID, as the cursor
    // moves to a neighbour below.
    struct RecordLockGuard {
        TQRDAdvancedTableData& TableData;
        int32_t SessionID;
        TQRDRecordID RecordID;
        ~RecordLockGuard() {
            try {
                TableData.TryToUnlockRecordU(SessionID, RecordID);
            } catch (...) {
            }
        }
    } recordLock{*this, sessionID, Cursor->CurrentRecordID};

    OperationLock lock(*this, true, session, 11898);
    TQRDRecordID recordID = Cursor->CurrentRecordID;
    bool result = false;
    try {
        // The test gets a copy, so recordID stays the record to delete whatever the call does with
        // its argument.
        TQRDRecordID probe = recordID;
        if (!FRecordManager->IsRecordExists(probe, sessionID)) RaiseRecordMissing(11923, Cursor);
        ClearBLOBFieldsInRecordBuffer(Cursor->CurrentRecordBuffer());
        TQRDRecordID neighbour{};
        // The neighbour must be looked up before the delete, while the record still has its place
        // in the cursor's order.
        const bool found = FindNeighbourRecord(Cursor, neighbour);
        if (HasIndexDefs()) FIndexManager->DeleteRecord(Cursor);
        result = FRecordManager->DeleteRecord(recordID, sessionID);
        if (!result) {
            CancelSessionChanges(sessionID);
            return false;
        }
        if (HasForeignKeyActions()) ExecuteForeignKeyActions(Cursor, false);
        WriteChange(sessionID, InTransactionOf(session), ltoDelete);
        // CurrentRecordID still names the deleted record at this point; the neighbour takes its
        // place only below.
        if (Cursor->RecordBitmap() != nullptr && Cursor->RecordBitmap()->Active())
            Cursor->RecordBitmap()->HideRecord(Cursor->CurrentRecordID);
        // An empty table puts the cursor before the first record. If records remain but no
        // neighbour was found, the cursor gets a default record ID instead.
        if (FRecordManager->GetRecordCount() == 0) {
            Cursor->FirstPosition = true;
            Cursor->LastPosition = false;
        } else {
            Cursor->FirstPosition = false;
            Cursor->LastPosition = false;
            Cursor->CurrentRecordID = found ? neighbour : TQRDRecordID{};
        }
    } catch (...) {
        CancelSessionChangesQuietly(sessionID);
        throw;
    }
    return result;
}

void TQRDAdvancedTableData::CancelRecord(TQRDCursor* Cursor, bool ToInsert) {
    NoteRecordsChanged();
    TQRDTableData::CancelRecord(Cursor, ToInsert);
    // Only an edit took a record lock, so a cancelled insert has none to give back.
    if (!ToInsert) TryToUnlockRecordU(SessionIDOf(Cursor->Session()), Cursor->CurrentRecordID);
}

void TQRDAdvancedTableData::DeleteVisibleRecords(TQRDCursor* Cursor) {
    NoteRecordsChanged();
    TQRDBaseSession* session = Cursor->Session();
    const int32_t sessionID = SessionIDOf(session);
    OperationLock lock(*this, true, session, 11900);
    const int64_t total = FRecordManager != nullptr ? FRecordManager->GetRecordCount() : 0;
    const bool restricted = Cursor->RecordBitmap() != nullptr && Cursor->RecordBitmap()->Active();
    // Without an active bitmap all records count as visible. With 10 records and no bitmap,
    // visible is 10 and the table can be emptied in one go; a bitmap showing 4 leads to the base
    // method.
    const int64_t visible = restricted ? Cursor->RecordBitmap()->GetRecordCount() : total;
    // With nothing to delete the cursor keeps its position, and the table state does not rise.
    if (visible <= 0) return;
    // A bitmap that shows more records than the table has does not match it, so nothing is deleted
    // by it.
    if (total < visible) RaiseQRDError(11311, MsgInvalidRecordCount, {visible, total});
    try {
        // Emptying the whole table goes past the single records and calls no foreign key actions,
        // so a table with such actions takes the other way even when all records are visible.
        if (visible != total || HasForeignKeyActions()) {
            TQRDTableData::DeleteVisibleRecords(Cursor);
        } else {
            if (FInMemory)
                EmptyRecords(sessionID);
            else
                FRecordManager->Empty(sessionID);
            // The indexes must be emptied together with the records, or their entries would point
            // to records that are gone.
            EmptyAllIndexes(sessionID);
        }
        WriteChange(sessionID, InTransactionOf(session), ltoDelete);
    } catch (...) {
        CancelSessionChangesQuietly(sessionID);
        throw;
    }
    Cursor->FirstPosition = true;
    Cursor->LastPosition = false;
}

void TQRDAdvancedTableData::UpdateVisibleRecords(TQRDCursor* Cursor, TQRDWideStringList* FieldNames,
                                                 const std::vector<TQRDVariant*>& Values, bool SkipFKCheck) {
    NoteRecordsChanged();
    TQRDBaseSession* session = Cursor->Session();
    const int32_t sessionID = SessionIDOf(session);
    OperationLock lock(*this, true, session, 11901);
    try {
        TQRDTableData::UpdateVisibleRecords(Cursor, FieldNames, Values, SkipFKCheck);
        // One call closes the whole set of updates; an exception before it leads to the cancel
        // below and not to a write.
        WriteChange(sessionID, InTransactionOf(session), ltoUpdate);
    } catch (...) {
        CancelSessionChangesQuietly(sessionID);
        throw;
    }
}

void TQRDAdvancedTableData::SetLastAutoincValue(int64_t Value, int32_t FieldNo, TQRDCursor* Cursor) {
    TQRDBaseSession* session = Cursor->Session();
    const int32_t sessionID = SessionIDOf(session);
    const bool inTransaction = InTransactionOf(session);
    OperationLock lock(*this, true, session, 11906);
    try {
        const TQRDFieldDef* field = FFieldManager->FieldDefs()->FieldDef(FieldNo);
        // Sets the value in memory only; it reaches the file through the write below or, in a
        // transaction, through the commit.
        FSequenceManager->GetSequenceDef(field->SequenceDefObjectId)->LastValue = Value;
        SaveMostUpdatedData(sessionID);
        // Unlike WriteChange, this raises the table state inside a transaction too, and Commit
        // raises it once more.
        IncTableState(ltoSetAutoInc);
        if (!inTransaction) WriteChangesToFile();
    } catch (...) {
        try {
            // Inside a transaction the cache also holds earlier changes of the same transaction,
            // which a cancel here would lose, so it is left alone.
            if (!inTransaction && FCache != nullptr) CancelChanges();
            LoadMostUpdatedData(sessionID);
        } catch (...) {
        }
        throw;
    }
}

// ---- Commit and rollback of the table ----

void TQRDAdvancedTableData::ExportPagesIfClosed() noexcept {
    // An open table keeps its pages in its own cache. This must run before LeaveTransaction, as
    // the table may be freed there.
    if (FIsTableOpened || FInMemory || FCache == nullptr) return;
    try {
        FCache->ExportPagesToParent();
    } catch (...) {
    }
}

void TQRDAdvancedTableData::LeaveTransaction() {
    // Held until the free decision: the transaction's count alone kept it alive.
    AddUse();
    {
        SyncScope lockSync(FLockSync);
        DropLockCount();  // the count the transaction added
    }
    // May free this very object, so no member may be touched afterwards. Commit and Rollback
    // therefore call LeaveTransaction as their last statement.
    ReleaseUseAndFreeIfUnused();
}

void TQRDAdvancedTableData::Commit(int32_t aSessionID) {
    NoteRecordsChanged();
    // A session that only read the table has nothing to write; for it, Commit just gives back the
    // lock, the transaction's place and its count.
    if (aSessionID == FTransactionSessionID) {
        // Part of the transaction's atomic change when it has one.
        TQRDAtomicChange change(PageManager());
        WritePendingMostUpdatedData();
        // Another session may have switched the memory to the common view since the last write.
        // The writer's view is loaded back before the state is raised and saved.
        if (!FTransactionMUD && FIsTableOpened) LoadMostUpdatedData(aSessionID);
        // The same two saves around the write as in WriteChangesToFile, but here the state of the
        // table's metadata is passed on as well.
        SetTableFailureFlag(true, false);
        IncTableState(ltoCommit);
        SaveTableState();
        ApplyChanges(FTableState.TableState, dbstTableMetaData, FTableState.TableMetaDataState);
        SetTableFailureFlag(false, false);
        SaveTableState();
        FMUDState = FTableState.TableState;
        FMUDLoaded = true;
        FTransactionMUD = false;
        change.End(false);
    }
    ExportPagesIfClosed();
    {
        SyncScope transactionSync(FTransactionSync);
        // The locks go only after the changes are written, so a session that gets a lock next
        // finds the committed state. Clearing the writer happens under the same sync in which
        // LockTable claims it.
        if (FLockManager != nullptr) FLockManager->FinishTransaction(aSessionID);
        if (aSessionID == FTransactionSessionID) FTransactionSessionID = -1;
        if (FTransactionCount > 0) --FTransactionCount;
    }
    LeaveTransaction();
}

void TQRDAdvancedTableData::Rollback(int32_t aSessionID) {
    NoteRecordsChanged();
    // Only the table's writing session has pending changes in the table cache; a
    // reading transaction's rollback leaves another session's changes alone.
    if (aSessionID == FTransactionSessionID) DropPendingMostUpdatedData();
    if (aSessionID == FTransactionSessionID && FCache != nullptr) {
        // A failed cancel must not stop the rollback, or the session's locks and counts would
        // never be released.
        try {
            CancelChanges();
        } catch (...) {
        }
    }
    ExportPagesIfClosed();
    {
        SyncScope transactionSync(FTransactionSync);
        if (aSessionID == FTransactionSessionID) {
            SyncScope lockSync(FLockSync);
            FTransactionSessionID = -1;
            // The memory still holds the writer's view, which has just become void. It is loaded
            // again and marked as common, so other sessions do not read changes that were rolled
            // back.
            if (FTransactionMUD && FIsTableOpened) {
                LoadMostUpdatedData(aSessionID);
                FTransactionMUD = false;
            }
        }
        if (FLockManager != nullptr) FLockManager->FinishTransaction(aSessionID);
        if (FTransactionCount > 0) --FTransactionCount;
    }
    LeaveTransaction();
}

}  // namespace qrd
