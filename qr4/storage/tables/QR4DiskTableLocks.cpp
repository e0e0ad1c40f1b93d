// The disk table's read locks, page-map snapshots and per-table transaction hooks.

#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/tables/QR4DiskTableData.h"
#include "qr4/storage/tables/QR4DiskTableParts.h"

namespace qr4 {

namespace {

// The data counter of a page-manager state.
uint32_t DataCounter(uint32_t State) { return State >> 16; }

// Takes a lock of the table data for the length of a scope.
class TReadGuard {
public:
    explicit TReadGuard(TQR4TableData& Table) : FTable(Table) { FTable.LockForReadThreadSync(); }
    ~TReadGuard() { FTable.UnlockForReadThreadSync(); }
    TReadGuard(const TReadGuard&) = delete;
    TReadGuard& operator=(const TReadGuard&) = delete;

private:
    TQR4TableData& FTable;
};

}  // namespace

// ---- Snapshots ---------------------------------------------------------------------------------

void TQR4DiskTableData::SavePFSMapState(int32_t SessionID) {
    std::unique_ptr<TQR4TablePFSMapState>& state =
        SessionID == FActiveTransactionSessionID ? FNewPFSMapState : FOldPFSMapState;
    FMapsHoldState = nullptr;
    // The session's snapshot object is kept and filled again, so that a change in a
    // transaction allocates nothing; one that fails to fill is dropped as a new one would be.
    try {
        if (state == nullptr) state = std::make_unique<TQR4TablePFSMapState>();
        DiskRecordManager()->SaveStateTo(*state);
    } catch (...) {
        state.reset();
        throw;
    }
    state->RecordCount = FCachedRecordCount;
    // The maps hold what was just saved: a record read that restores it copies nothing.
    FMapsHoldState = state.get();
}

void TQR4DiskTableData::RestorePFSMapState(int32_t SessionID) {
    ForgetViewMarks();
    const TQR4TablePFSMapState* state =
        (SessionID == FActiveTransactionSessionID ? FNewPFSMapState : FOldPFSMapState).get();
    if (FRecordManager == nullptr) RaiseQR4Error(10840, MsgNilPointer);
    DiskRecordManager()->RestoreState(state);
    FCachedRecordCount = state->RecordCount;
}

void TQR4DiskTableData::CopySnapshotForRead(int32_t SessionID) {
    const TQR4TablePFSMapState* state =
        (SessionID == FActiveTransactionSessionID ? FNewPFSMapState : FOldPFSMapState).get();
    RestorePFSMapState(SessionID);
    FMapsHoldState = state;
    ++FSnapshotsRestoredForReads;
}

void TQR4DiskTableData::RestoreSnapshotForChange(int32_t SessionID) {
    ++FSnapshotsRestoredForChanges;
    RestorePFSMapState(SessionID);
}

void TQR4DiskTableData::FreePFSMapState(int32_t SessionID) {
    FMapsHoldState = nullptr;
    (SessionID == FActiveTransactionSessionID ? FNewPFSMapState : FOldPFSMapState).reset();
}

// ---- Read locks --------------------------------------------------------------------------------

void TQR4DiskTableData::LockTableForRead(int32_t aSessionID) {
    if (!TryToLockTableS(aSessionID)) RaiseTableLock(11699, "S", aSessionID, false);
    try {
        TReadGuard guard(*this);
        if (FNumLocksForRead == 0) {
            // One look at the counters serves the refresh and the pages read under the lock.
            const uint32_t state = LPageManager->CurrentState();
            if (FTransactionCount <= 0) {
                TDiskWriteGuard write(*this);
                RefreshView(aSessionID, state, true);
                TakeRecordCount();
            }
            FLastDBStateOnLockTable = state;
        }
        TQR4TableData::LockTableForRead(aSessionID);
    } catch (...) {
        // The S lock of a read lock that was not counted goes again.
        TryToUnlockTableS(aSessionID);
        throw;
    }
}

void TQR4DiskTableData::TakeRecordCount() {
    if (FMapsMark.Known && FMapsMark.Counted && FMapsMark.Count == FCachedRecordCount) return;
    FCachedRecordCount = InternalGetRecordCount();
    ++FRecordCountsTaken;
    if (!FMapsMark.Known) return;
    FMapsMark.Counted = true;
    FMapsMark.Count = FCachedRecordCount;
}

void TQR4DiskTableData::UnlockTableForRead(int32_t aSessionID) {
    if (!TryToUnlockTableS(aSessionID)) RaiseTableLock(11700, "S", aSessionID, true);
    TReadGuard guard(*this);
    TQR4TableData::UnlockTableForRead(aSessionID);
    if (FNumLocksForRead <= 0) FNumLocksForRead = 0;
}

// ---- Transactions ------------------------------------------------------------------------------

void TQR4DiskTableData::StartTransaction(int32_t aSessionID) {
    TReadGuard guard(*this);
    FCommitting.erase(aSessionID);
    if (FTransactionCount <= 0) {
        TDiskWriteGuard write(*this);
        ForgetViewMarks();
        if (!FExclusive) {
            FLastDBState = LPageManager->GetState();
            ReadMostUpdatedFile(aSessionID);
            ReadTablePFSMapFile(aSessionID);
        }
        FCachedRecordCount = DiskRecordManager()->GetRecordCount();
        // The old snapshot is the table as committed now: an exclusive table keeps its
        // snapshot between transactions, and changes made outside them move on from it.
        if (FActiveTransactionSessionID == aSessionID) FActiveTransactionSessionID = -1;
        SavePFSMapState(aSessionID);
        SetActiveTransaction(aSessionID);
        SavePFSMapState(aSessionID);
    }
    ++FTransactionCount;
}

void TQR4DiskTableData::SetActiveTransaction(int32_t aSessionID) {
    if (FActiveTransactionSessionID != aSessionID && FActiveTransactionSessionID != -1)
        RaiseQR4Error(11616, MsgSetActiveTransaction, {FTableName, FActiveTransactionSessionID, aSessionID});
    if (FActiveTransactionSessionID != aSessionID) {
        FActiveTransactionSessionID = aSessionID;
        SavePFSMapState(aSessionID);
    }
}

void TQR4DiskTableData::Commit(int32_t aSessionID) {
    TDiskWriteGuard write(*this);
    NoteRecordsChanged();
    if (aSessionID == FActiveTransactionSessionID) {
        FCommitting[aSessionID] = FTransactionCount;
        if (!FExclusive) RestorePFSMapState(aSessionID);
        FreePFSMapState(aSessionID);
        WriteMostUpdatedFile(aSessionID);
        WriteTablePFSMapFile(aSessionID);
        SavePFSMapState(aSessionID);
        FActiveTransactionSessionID = -1;
    }
    --FTransactionCount;
    if (FTransactionCount < 1) {
        FTransactionCount = 0;
        if (!FExclusive) {
            FOldPFSMapState.reset();
            FMapsHoldState = nullptr;
        }
    }
}

void TQR4DiskTableData::Rollback(int32_t aSessionID) {
    TDiskWriteGuard write(*this);
    NoteRecordsChanged();
    const auto marked = FCommitting.find(aSessionID);
    if (marked != FCommitting.end()) {
        // Commit ran for this session, in full or in part, and its pages are gone: the
        // table goes back to what the file holds.
        const int32_t countBefore = marked->second;
        FCommitting.erase(marked);
        if (FActiveTransactionSessionID == aSessionID) FActiveTransactionSessionID = -1;
        FNewPFSMapState.reset();
        FMapsHoldState = nullptr;
        FTransactionCount = countBefore - 1 < 0 ? 0 : countBefore - 1;
        if (FRecordManager != nullptr) {
            ResetFileObjects();
            ReadTablePFSMapFile(aSessionID);
            ReadMostUpdatedFile(aSessionID);
            FCachedRecordCount = DiskRecordManager()->GetRecordCount();
        }
        return;
    }
    if (aSessionID == FActiveTransactionSessionID) {
        FreePFSMapState(aSessionID);
        FActiveTransactionSessionID = -1;
        RestorePFSMapState(aSessionID);
        if (FExclusive) ReadMostUpdatedFile(aSessionID);
    }
    --FTransactionCount;
    if (FTransactionCount < 1) {
        FTransactionCount = 0;
        if (!FExclusive) {
            FOldPFSMapState.reset();
            FMapsHoldState = nullptr;
        }
    }
}

// The record manager asks at every check of a page it kept; the answer is worked out here,
// where the table's own rule can be taken inline (no class derives from the disk table).
TQR4IsPageSynchronizationRequired TQR4DiskTableData::TOwner::IsSynchronizationRequired() const {
    TQR4DiskTableData* table = &FTable;
    return [table](uint32_t PageState) { return table->TQR4DiskTableData::IsSynchronizationRequired(PageState); };
}

bool TQR4DiskTableData::IsSynchronizationRequired(uint32_t PageState) {
    // The common answer of a read in a transaction first: a page of the data counter that
    // the transaction started at needs nothing, whatever the checks below would say.
    if (FTransactionCount > 0 && DataCounter(PageState) == DataCounter(FLastDBState)) return false;
    if (FExclusive) return false;
    // No other process writes a file opened exclusively, and its page store never reads
    // a cached page again (GetPage): copies of pages stay good for as long as it is open.
    if (LPageManager != nullptr && LPageManager->Exclusive()) return false;
    bool required = FTransactionCount > 0 ? DataCounter(PageState) != DataCounter(FLastDBState) : true;
    if (required && FNumLocksForRead > 0) required = DataCounter(PageState) != DataCounter(FLastDBStateOnLockTable);
    // A page marked with the state the file holds now is what the file holds: the page
    // cache would ask the file for the state and find every counter unchanged.
    uint32_t known = 0;
    if (required && LPageManager->KnownState(known) && known == PageState) required = false;
    return required;
}

}  // namespace qr4
