// The disk table's record changes: autoincrement values, inserting, editing, updating,
// cancelling and deleting records, and the changes of all visible records. Outside a
// transaction a change that fails is cancelled before its error leaves.

#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/tables/QR4DiskTableData.h"
#include "qr4/storage/tables/QR4DiskTableParts.h"

namespace qr4 {

namespace {

bool BitmapActive(const TQR4Cursor* Cursor) {
    return Cursor->FRecordBitmap != nullptr && Cursor->FRecordBitmap->Active();
}

}  // namespace

// ---- Autoincrement values ----------------------------------------------------------------------

void TQR4DiskTableData::ApplyDefaultValuesToRecordBuffer(TQR4Cursor* Cursor, uint8_t* RecordBuffer,
                                                         bool InsertMode) {
    if (!InsertMode) return;
    // Decided by the field definitions, which only a definition change alters: the
    // sequence list is reloaded from the file by other sessions' reads meanwhile.
    if (FSequenceManager == nullptr || FFieldManager == nullptr || !FFieldManager->FieldDefs().AutoIncFieldsExists()) {
        TQR4TableData::ApplyDefaultValuesToRecordBuffer(Cursor, RecordBuffer, InsertMode);
        return;
    }
    ApplySequenceValues(Cursor, RecordBuffer);
}

// Out of line, so that a table without autoincrement fields passes the checks above
// without the set-up of the lock and its failure path.
void TQR4DiskTableData::ApplySequenceValues(TQR4Cursor* Cursor, uint8_t* RecordBuffer) {
    const int32_t S = SessionOfCursor(Cursor);
    if (!TryToLockTableRW(S)) RaiseTableLock(10550, "RW", S, false);
    try {
        TDiskWriteGuard write(*this);
        if (!FExclusive && FTransactionCount <= 0) ReadMostUpdatedFile(S);
        TQR4TableData::ApplyDefaultValuesToRecordBuffer(Cursor, RecordBuffer, true);
        if (FTransactionCount <= 0) WriteMostUpdatedFile(S);
        // Applied for an exclusive table too: a later change that fails cancels the
        // session's pages, and the value taken must stay taken.
        ApplyOutsideTransaction(Cursor);
    } catch (...) {
        if (!InTransaction(Cursor)) CancelFailedChange(S, true);
        TryToUnlockTableRW(S);
        throw;
    }
    if (!TryToUnlockTableRW(S)) RaiseTableLock(10551, "RW", S, true);
}

int64_t TQR4DiskTableData::LastAutoincValue(int32_t FieldNo, TQR4BaseSession* Session) {
    if (FFieldManager == nullptr || FieldNo < 0 || FieldNo >= FFieldManager->FieldDefs().Count())
        RaiseQR4Error(10568, MsgFieldNoNotFound, {FieldNo});
    const int32_t S = Session != nullptr ? Session->SessionID() : NoSessionID;
    if (!TryToLockTableS(S)) RaiseTableLock(10569, "S", S, false);
    int64_t value = 0;
    try {
        TDiskWriteGuard write(*this);
        // Inside a transaction the table's sequences and index roots in memory are the
        // transaction's own: the stored ones would take the place of its index roots.
        if (!FExclusive && FTransactionCount <= 0) ReadMostUpdatedFile(S);
        value = FSequenceManager->GetLastVal(Session, FFieldManager->FieldDefs().GetItem(FieldNo)->SequenceDefObjectId);
    } catch (...) {
        TryToUnlockTableS(S);
        throw;
    }
    if (!TryToUnlockTableS(S)) RaiseTableLock(10570, "S", S, true);
    return value;
}

void TQR4DiskTableData::SetLastAutoincValue(int64_t Value, int32_t FieldNo, TQR4Cursor* Cursor) {
    if (FFieldManager == nullptr || FieldNo < 0 || FieldNo >= FFieldManager->FieldDefs().Count())
        RaiseQR4Error(10584, MsgFieldNoNotFound, {FieldNo});
    const int32_t S = SessionOfCursor(Cursor);
    if (!TryToLockTableRW(S)) RaiseTableLock(10586, "RW", S, false);
    try {
        TDiskWriteGuard write(*this);
        // As for a drawn value: inside a transaction the commit writes the sequences
        // with the transaction's index roots, and reading the stored ones would lose them.
        if (!FExclusive && FTransactionCount <= 0) ReadMostUpdatedFile(S);
        const int32_t sequenceID = FFieldManager->FieldDefs().GetItem(FieldNo)->SequenceDefObjectId;
        auto* sequence = static_cast<TQR4SequenceDef*>(FSequenceManager->SequenceDefs().GetDefByObjectId(sequenceID));
        if (sequence != nullptr) sequence->LastValue = Value;
        if (FTransactionCount <= 0) WriteMostUpdatedFile(S);
        ApplyOutsideTransaction(Cursor);
    } catch (...) {
        if (!InTransaction(Cursor)) CancelFailedChange(S, true);
        TryToUnlockTableRW(S);
        throw;
    }
    if (!TryToUnlockTableRW(S)) RaiseTableLock(10585, "RW", S, true);
}

// ---- Single records ----------------------------------------------------------------------------

bool TQR4DiskTableData::InsertRecord(TQR4Cursor* Cursor) {
    if (FRecordManager == nullptr) RaiseQR4Error(10531, MsgNilPointer);
    if (Cursor->FCurrentRecordBuffer == nullptr) RaiseQR4Error(10532, MsgNilPointer);
    const int32_t S = SessionOfCursor(Cursor);
    const bool inTransaction = TakeWriteLock(Cursor, 10533);
    bool result = false;
    bool mostUpdated = false;
    bool stored = false;
    // The cursor's position before the insert, for a restricted view to go back to.
    uint8_t saved[QR4SavedPositionSize];
    try {
        TDiskWriteGuard write(*this);
        // Nothing runs before the record's own change (the index entries follow it): the
        // maps may still hold the session's snapshot, as its last read or change left them.
        const TQR4TablePFSMapState* held = FMapsHoldState;
        StartChange();
        PrepareChangeView(S, held);
        const bool wasEmpty = InternalGetRecordCount() == 0;
        Cursor->SavePositionTo(saved);
        result = DiskRecordManager()->AddRecord(Cursor->FCurrentRecordBuffer, Cursor->CurrentRecordID, S);
        if (result) {
            if (FExclusive || FTransactionCount > 0) ++FCachedRecordCount;
            stored = true;
            StoreMaps(S);
            if (HasIndexes()) {
                mostUpdated = true;
                if (wasEmpty && !FExclusive && FTransactionCount <= 0) ReadMostUpdatedFile(S);
                FIndexManager->InsertRecord(Cursor);
                if (wasEmpty && FTransactionCount <= 0) WriteMostUpdatedFile(S);
            }
            if (!inTransaction) ApplyOutsideTransaction(Cursor);
            DiskRecordManager()->AcceptWrittenBLOBFields(Cursor->FCurrentRecordBuffer);
            Cursor->FirstPosition = false;
            Cursor->LastPosition = false;
            if (BitmapActive(Cursor)) UpdateCursorAfterInsert(Cursor, saved);
        }
    } catch (...) {
        if (!inTransaction) {
            CancelFailedChange(S, mostUpdated);
        } else {
            if (stored) UndoStoredRecord(Cursor->CurrentRecordID, S);
            DiskRecordManager()->ForgetWrittenBLOBFields();
        }
        if (!inTransaction) TryToUnlockTableRW(S);
        throw;
    }
    if (!inTransaction) ReleaseWriteLock(Cursor, 10534);
    return result;
}

void TQR4DiskTableData::UndoStoredRecord(const TQR4RecordID& RecordID, int32_t SessionID) noexcept {
    // Inside a transaction the writer's pages wait for its commit or rollback: the row
    // (and its items) goes again, as the index manager gave back the keys it had taken,
    // so that a commit writes only what every index holds.
    try {
        TDiskWriteGuard write(*this);
        TQR4RecordID id = RecordID;
        if (DiskRecordManager()->DeleteRecord(id, SessionID)) {
            if (FExclusive || FTransactionCount > 0) --FCachedRecordCount;
            StoreMaps(SessionID);
        }
    } catch (...) {
    }
}

void TQR4DiskTableData::EditRecord(TQR4Cursor* Cursor) {
    const int32_t S = SessionOfCursor(Cursor);
    if (!InTransaction(Cursor)) {
        if (!TryToLockTableIRW(S)) RaiseTableLock(10552, "IRW", S, false);
        if (!TryToUnlockTableIRW(S)) RaiseTableLock(10554, "IRW", S, true);
    }
    if (!TryToLockRecordU(S, Cursor->CurrentRecordID)) RaiseRecordLock(10583, S, Cursor->CurrentRecordID, false);
}

bool TQR4DiskTableData::UpdateRecord(TQR4Cursor* Cursor) {
    if (FRecordManager == nullptr) RaiseQR4Error(10556, MsgNilPointer);
    if (Cursor->FCurrentRecordBuffer == nullptr) RaiseQR4Error(10557, MsgNilPointer);
    const int32_t S = SessionOfCursor(Cursor);
    const bool inTransaction = TakeWriteLock(Cursor, 10558);
    const TQR4RecordID recordID = Cursor->CurrentRecordID;
    bool result = false;
    const bool mostUpdated = HasIndexes();
    try {
        TDiskWriteGuard write(*this);
        // Nothing runs before the record's own change: the maps may still hold the
        // session's snapshot, as the record's read left them.
        const bool plain = !ReferencingActions(true) && !mostUpdated;
        const TQR4TablePFSMapState* held = FMapsHoldState;
        StartChange();
        if (!plain) {
            if (ReferencingActions(true)) ExecuteForeignKeyActions(Cursor, true);
            if (HasIndexes()) FIndexManager->UpdateRecord(Cursor);
        }
        PrepareChangeView(S, plain ? held : nullptr);
        result = DiskRecordManager()->UpdateRecord(Cursor->FCurrentRecordBuffer, recordID, S);
        if (result) {
            StoreMaps(S);
            if (!inTransaction) ApplyOutsideTransaction(Cursor);
            DiskRecordManager()->AcceptWrittenBLOBFields(Cursor->FCurrentRecordBuffer);
            if (!TryToUnlockRecordU(S, recordID)) RaiseRecordLock(10582, S, recordID, true);
            if (BitmapActive(Cursor)) UpdateCursorAfterUpdate(Cursor);
        }
    } catch (...) {
        if (!inTransaction)
            CancelFailedChange(S, mostUpdated);
        else
            DiskRecordManager()->ForgetWrittenBLOBFields();
        if (!inTransaction) TryToUnlockTableRW(S);
        throw;
    }
    if (!inTransaction) ReleaseWriteLock(Cursor, 10559);
    return result;
}

void TQR4DiskTableData::CancelRecord(TQR4Cursor* Cursor, bool ToInsert) {
    const TQR4RecordID recordID = Cursor->CurrentRecordID;
    NoteRecordsChanged();
    TQR4TableData::CancelRecord(Cursor, ToInsert);
    const int32_t S = SessionOfCursor(Cursor);
    if (!ToInsert && !TryToUnlockRecordU(S, recordID)) RaiseRecordLock(10581, S, recordID, true);
}

bool TQR4DiskTableData::DeleteRecord(TQR4Cursor* Cursor) {
    if (FRecordManager == nullptr) RaiseQR4Error(10560, MsgNilPointer);
    const int32_t S = SessionOfCursor(Cursor);
    const TQR4RecordID recordID = Cursor->CurrentRecordID;
    const bool inTransaction = TakeWriteLock(Cursor, 10561);
    if (!TryToLockRecordU(S, recordID)) {
        if (!inTransaction) TryToUnlockTableRW(S);
        RaiseRecordLock(10562, S, recordID, false);
    }
    bool result = false;
    const bool mostUpdated = HasIndexes();
    try {
        TDiskWriteGuard write(*this);
        StartChange();
        if (ReferencingActions(false)) ExecuteForeignKeyActions(Cursor, false);
        ClearBLOBFieldsInRecordBuffer(Cursor->FCurrentRecordBuffer);
        // The record the cursor moves to: the next one, else the one before.
        TQR4RecordID neighbour;
        const bool hasNeighbour = FindNeighbourOfCurrentRecord(Cursor, neighbour);
        PrepareView(S, true);
        const bool wasLast = InternalGetRecordCount() == 1;
        if (HasIndexes()) {
            if (wasLast && !FExclusive && FTransactionCount <= 0) ReadMostUpdatedFile(S);
            FIndexManager->DeleteRecord(Cursor);
            if (wasLast && FTransactionCount <= 0) WriteMostUpdatedFile(S);
        }
        TQR4RecordID id = recordID;
        result = DiskRecordManager()->DeleteRecord(id, S);
        if (result) {
            if (FExclusive || FTransactionCount > 0) --FCachedRecordCount;
            StoreMaps(S);
            if (BitmapActive(Cursor)) Cursor->FRecordBitmap->HideRecord(recordID);
            if (hasNeighbour && GetRecordCount(Cursor, true) > 0) {
                Cursor->FirstPosition = false;
                Cursor->LastPosition = false;
                Cursor->CurrentRecordID = neighbour;
            } else {
                Cursor->FirstPosition = true;
                Cursor->LastPosition = false;
            }
            ApplyOutsideTransaction(Cursor);
        }
    } catch (...) {
        if (!inTransaction) CancelFailedChange(S, mostUpdated);
        TryToUnlockRecordU(S, recordID);
        if (!inTransaction) TryToUnlockTableRW(S);
        throw;
    }
    if (!TryToUnlockRecordU(S, recordID)) {
        if (!inTransaction) TryToUnlockTableRW(S);
        RaiseRecordLock(10563, S, recordID, true);
    }
    if (!inTransaction) ReleaseWriteLock(Cursor, 10564);
    return result;
}

// ---- All visible records -----------------------------------------------------------------------

void TQR4DiskTableData::DeleteVisibleRecords(TQR4Cursor* Cursor) {
    if (FRecordManager == nullptr) RaiseQR4Error(11307, MsgNilPointer);
    const int32_t S = SessionOfCursor(Cursor);
    const bool inTransaction = TakeWriteLock(Cursor, 11308);
    bool mostUpdated = HasIndexes();
    try {
        LockTableForRead(S);
        try {
            TDiskWriteGuard write(*this);
            StartChange();
            if (FTransactionCount > 0 && !FExclusive) RestorePFSMapState(S);
            const int64_t visible =
                BitmapActive(Cursor) ? Cursor->FRecordBitmap->GetRecordCount() : FCachedRecordCount;
            if (visible > 0) {
                if (visible > FCachedRecordCount)
                    RaiseQR4Error(11311, MsgInvalidRecordCount, {visible, FCachedRecordCount});
                if (visible == FCachedRecordCount && !ReferencingActions(false)) {
                    mostUpdated = true;
                    DiskRecordManager()->Empty(S);
                    EmptyAllIndexes(S);
                    if (FTransactionCount <= 0) WriteMostUpdatedFile(S);
                } else {
                    TQR4TableData::DeleteVisibleRecords(Cursor);
                }
            }
            Cursor->FirstPosition = true;
            Cursor->LastPosition = false;
            // The cached count follows the maps, so that a snapshot carries the new count.
            if (FExclusive || FTransactionCount > 0) FCachedRecordCount = DiskRecordManager()->GetRecordCount();
            StoreMaps(S);
            ApplyOutsideTransaction(Cursor);
        } catch (...) {
            try {
                UnlockTableForRead(S);
            } catch (...) {
            }
            throw;
        }
        UnlockTableForRead(S);
    } catch (...) {
        if (!inTransaction) {
            CancelFailedChange(S, mostUpdated);
            TryToUnlockTableRW(S);
        }
        throw;
    }
    if (!inTransaction) ReleaseWriteLock(Cursor, 11309);
}

void TQR4DiskTableData::UpdateVisibleRecords(TQR4Cursor* Cursor, const std::vector<std::string>& FieldNames,
                                             const std::vector<std::unique_ptr<TQR4Variant>>& Values,
                                             bool SkipFKCheck) {
    if (FRecordManager == nullptr) RaiseQR4Error(11451, MsgNilPointer);
    const int32_t S = SessionOfCursor(Cursor);
    const bool inTransaction = TakeWriteLock(Cursor, 11452);
    const bool mostUpdated = HasIndexes();
    try {
        LockTableForRead(S);
        try {
            TDiskWriteGuard write(*this);
            StartChange();
            if (FTransactionCount > 0 && !FExclusive) RestorePFSMapState(S);
            TQR4TableData::UpdateVisibleRecords(Cursor, FieldNames, Values, SkipFKCheck);
            StoreMaps(S);
            ApplyOutsideTransaction(Cursor);
        } catch (...) {
            try {
                UnlockTableForRead(S);
            } catch (...) {
            }
            throw;
        }
        UnlockTableForRead(S);
    } catch (...) {
        if (!inTransaction) {
            CancelFailedChange(S, mostUpdated);
            TryToUnlockTableRW(S);
        }
        throw;
    }
    if (!inTransaction) ReleaseWriteLock(Cursor, 11453);
}

}  // namespace qr4
