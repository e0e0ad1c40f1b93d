#pragma once
// What the disk table's source files share: the message ids of their errors, the
// guards of the table's write lock and the checks every record change makes.

#include <cstdint>

#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/base/QR4TableDataParts.h"
#include "qr4/core/base/QR4Transaction.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4TableLocksManager.h"
#include "qr4/storage/tables/QR4DiskDatabaseData.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"
#include "qr4/storage/tables/QR4DiskTableData.h"

namespace qr4 {

inline constexpr int32_t MsgCannotLockTable = 64478;      // "Error - cannot lock table in '%s' mode, ..."
inline constexpr int32_t MsgCannotUnlockTable = 64479;    // "Error - cannot unlock table in '%s' mode, ..."
inline constexpr int32_t MsgCannotLockRecord = 64471;     // "Error editing record - cannot lock record ..."
inline constexpr int32_t MsgCannotUnlockRecord = 64472;   // "Error editing or deleting record - cannot unlock ..."
inline constexpr int32_t MsgInvalidSessionID = 64493;     // "Error - invalid session ID = %d"
inline constexpr int32_t MsgErrorLockingTables = 64465;   // "Error locking Tables in database '%s'"
inline constexpr int32_t MsgErrorUnlockingTables = 64466; // "Error unlocking Tables in database '%s'"
inline constexpr int32_t MsgTableNotInFile = 64508;       // "Table '%s' does not exist in the database file '%s'"
inline constexpr int32_t MsgAlreadyExclusive = 64503;     // "Error - table '%s' is already opened in exclusive mode"
inline constexpr int32_t MsgStillLockedForRead = 64530;   // "UnlockTable was not called - table is still locked ..."
inline constexpr int32_t MsgTableInUse = 64505;           // "Error - table '%s' is in use"
inline constexpr int32_t MsgNotExclusive = 64469;         // "Error - table '%s' is not opened in exclusive mode"
inline constexpr int32_t MsgCannotSetRecNo = 64470;       // "Error - cannot set RecNo = %d, TableName = '%s'"
inline constexpr int32_t MsgFieldNoNotFound = 64262;      // "Field #%d not found"
inline constexpr int32_t MsgInvalidRecordCount = 64398;   // "Invalid record count = %d. Limit is %d"
inline constexpr int32_t MsgInsideTransaction = 64519;    // "Cannot perform this operation inside a transaction"
inline constexpr int32_t MsgSetActiveTransaction = 64522; // "Cannot set active transaction for table '%s'. ..."
inline constexpr int32_t MsgRenameExists = 64577;         // "Cannot rename table '%s' to '%s' - table with such ..."
inline constexpr int32_t MsgEmptyReferenced = 64576;      // "Cannot empty table '%s' - foreign key(s) with delete ..."

// The table's write lock for the length of a scope.
class TWriteGuard {
public:
    explicit TWriteGuard(TQR4TableData& Table) : FTable(Table) { FTable.Lock(true); }
    ~TWriteGuard() { FTable.Unlock(); }
    TWriteGuard(const TWriteGuard&) = delete;
    TWriteGuard& operator=(const TWriteGuard&) = delete;

private:
    TQR4TableData& FTable;
};

// Asked at every read and change of a record: inline in the disk table's sources.
// TQR4TableData::CursorSessionID as such.
inline int32_t SessionOfCursor(const TQR4Cursor* Cursor) {
    return Cursor == nullptr || Cursor->FSession == nullptr ? NoSessionID : Cursor->FSession->SessionID();
}

inline bool TQR4DiskTableData::InTransaction(const TQR4Cursor* Cursor) {
    return Cursor != nullptr && Cursor->FSession != nullptr && Cursor->FSession->InTransaction();
}

// The record's U lock and its release, asked of the lock manager at every edit and
// update: inline in the disk table's sources.
inline bool TQR4DiskTableData::TryToLockRecordU(int32_t aSessionID, const TQR4RecordID& aRecordID) {
    TQR4TableLocksManager* locks = LDiskDatabaseData->TableLocksManager();
    return locks != nullptr && locks->LockRecord(FTableName, aSessionID, aRecordID);
}

inline bool TQR4DiskTableData::TryToUnlockRecordU(int32_t aSessionID, const TQR4RecordID& aRecordID) {
    TQR4TableLocksManager* locks = LDiskDatabaseData->TableLocksManager();
    return locks != nullptr && locks->UnlockRecord(FTableName, aSessionID, aRecordID);
}

inline void TQR4DiskTableData::StoreMaps(int32_t SessionID) {
    if (FTransactionCount <= 0)
        WriteTablePFSMapFile(SessionID);
    else if (!FExclusive)
        SavePFSMapState(SessionID);
}

// At every insert and update: inline in the disk table's sources.
inline bool TQR4DiskTableData::TakeWriteLock(TQR4Cursor* Cursor, int32_t LockCode) {
    if (InTransaction(Cursor)) {
        TQR4Transaction* transaction = Cursor->FSession->GetTransaction();
        if (transaction != nullptr) transaction->StartTableModification(FTableName);
        return true;
    }
    const int32_t S = SessionOfCursor(Cursor);
    if (!TryToLockTableRW(S)) RaiseTableLock(LockCode, "RW", S, false);
    return false;
}

inline void TQR4DiskTableData::StartChange() {
    ForgetViewMarks();
    if (FRecordManager != nullptr) DiskRecordManager()->ForgetChanges();
    FApplyFailed = false;
}

inline void TQR4DiskTableData::PrepareChangeView(int32_t SessionID, const TQR4TablePFSMapState* Held) {
    if (FTransactionCount <= 0 || FExclusive || FRecordManager == nullptr) {
        PrepareView(SessionID, true);
        return;
    }
    const TQR4TablePFSMapState* state =
        (SessionID == FActiveTransactionSessionID ? FNewPFSMapState : FOldPFSMapState).get();
    if (state == nullptr || state != Held) {
        RestoreSnapshotForChange(SessionID);
        return;
    }
    // What RestorePFSMapState leaves, without copying the maps again. The change's start
    // (StartChange, just before) has counted the change and forgotten the marks already;
    // nothing has read or changed the maps since (Held would be nil otherwise).
    FMapsMark.Known = false;
    FMostUpdatedMark.Known = false;
    FMapsHoldState = nullptr;
    FCachedRecordCount = state->RecordCount;
}

inline int64_t TQR4DiskTableData::RecordCountOfView() {
    if (FRecordManager == nullptr) RaiseQR4Error(10560, MsgNilPointer);
    return Frozen() ? FCachedRecordCount : DiskRecordManager()->GetRecordCount();
}

inline bool TQR4DiskTableData::HasIndexes() const {
    return FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0;
}

inline bool TQR4DiskTableData::ReferencingActions(bool ToUpdate) const {
    if (FConstraintManager == nullptr) return false;
    const TQR4ConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    if (!defs.ForeignKeysActionsExists) return false;  // as both asks answer, without a call
    return ToUpdate ? defs.ForeignKeysActionsUpdateExists() : defs.ForeignKeysActionsDeleteExists();
}

// TWriteGuard of the disk table in its own operations: the same lock, taken and left
// inline rather than through the base's virtual Lock and Unlock.
class TDiskWriteGuard {
public:
    explicit TDiskWriteGuard(TQR4DiskTableData& Table) : FTable(Table) { FTable.EnterWriteSection(); }
    ~TDiskWriteGuard() { FTable.LeaveWriteSection(); }
    TDiskWriteGuard(const TDiskWriteGuard&) = delete;
    TDiskWriteGuard& operator=(const TDiskWriteGuard&) = delete;

private:
    TQR4DiskTableData& FTable;
};

}  // namespace qr4
