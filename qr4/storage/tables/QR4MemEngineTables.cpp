// The memory table: creation, deletion and definition changes, records and their
// navigation, all under the table lock; index page changes are applied at once.

#include <algorithm>
#include <exception>

#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/tables/QR4DiskTableParts.h"
#include "qr4/storage/tables/QR4IndexKeyLimit.h"
#include "qr4/storage/tables/QR4MemoryTableData.h"

namespace qr4 {

namespace {

// Swallows whatever the step throws. It serves the destructor and the catch blocks, where a second
// exception would end the program or replace the error already on its way to the caller.
template <class Step>
void Quietly(Step&& step) noexcept {
    try {
        step();
    } catch (...) {
    }
}

// A cursor without a bitmap counts as inactive, so callers can use FRecordBitmap without a null
// check of their own once this returns true.
bool BitmapActive(const TQR4Cursor* Cursor) {
    return Cursor->FRecordBitmap != nullptr && Cursor->FRecordBitmap->Active();
}

}  // namespace

// The page manager exists from construction on, because CreateTable asks it for the page size
// before any other manager is built.
TQR4MemoryTableData::TQR4MemoryTableData(TQR4DatabaseData* aDatabaseData, int32_t AllocRecordsBy)
    : TQR4TableData(aDatabaseData), FAllocRecordsBy(AllocRecordsBy),
      FPageManager(std::make_unique<TQR4MemoryPageManager>()) {
    FInMemory = true;
    FTemporary = false;
}

// Teardown runs from users to providers: cursors, records, indexes, then the page manager, which
// FreeAllRecords and the index drop still need. Each step is wrapped on its own, so one failure
// does not skip the rest.
TQR4MemoryTableData::~TQR4MemoryTableData() {
    // The base's CloseTable only: nothing here may delete the table again.
    const std::vector<TQR4Cursor*> cursors = FCursorList;
    // The loop walks a copy of the list, so a close that takes the cursor out of FCursorList
    // cannot upset the iteration.
    for (TQR4Cursor* cursor : cursors) Quietly([&] { TQR4TableData::CloseTable(cursor); });
    FCursorList.clear();
    Quietly([&] { FreeAllRecords(); });
    // The index manager is null when CreateTable was never called or failed before creating it.
    Quietly([&] {
        if (FIndexManager != nullptr) FIndexManager->DropAllIndexes(NoSessionID);
    });
    Quietly([&] { FPageManager->ApplyChanges(NoSessionID); });
    FIndexManager.reset();
    FSequenceManager.reset();
    Quietly([&] { FPageManager->Close(); });
    FPageManager.reset();
}

TQR4PageManager* TQR4MemoryTableData::GetPageManager() { return FPageManager.get(); }

// Also false before the index manager exists, so code guarded by it may use FIndexManager
// directly.
bool TQR4MemoryTableData::HasIndexes() const {
    return FIndexManager != nullptr && FIndexManager->IndexDefs().Count() > 0;
}

// The old store is destroyed before the new one is built; if the construction throws,
// FRecordManager stays null and the null checks in the record methods catch it. The record size is
// read once here, which is why CreateTable calls this after the field manager is in place.
void TQR4MemoryTableData::CreateRecordManager(int32_t) {
    FRecordManager.reset();
    FRecordManager = std::make_unique<TQR4MemoryRecordManager>(this, GetRecordSize(), FAllocRecordsBy);
}

// ---- Creation, deletion and definitions -----------------------------------------------

void TQR4MemoryTableData::CreateTable(TQR4Cursor* Cursor, TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs,
                                      TQR4ConstraintDefs* ConstraintDefs) {
    if (FieldDefs == nullptr || FieldDefs->Count() == 0) RaiseQR4Error(10025, MsgNoFieldsSpecified);
    // Empty local lists take the place of null arguments, so the checks and managers below need no
    // null handling.
    TQR4IndexDefs noIndexes;
    TQR4ConstraintDefs noConstraints;
    if (IndexDefs == nullptr) IndexDefs = &noIndexes;
    if (ConstraintDefs == nullptr) ConstraintDefs = &noConstraints;
    SetTableName(Cursor->TableName());
    CheckFieldDefs(FieldDefs);
    CheckIndexDefs(IndexDefs);
    {
        // Offsets are calculated on a copy, leaving the caller's definitions untouched by the key
        // size check. An index key too large for a page is refused here, before any manager has
        // been created.
        TQR4FieldDefs laidOut;
        laidOut.Assign(*FieldDefs);
        laidOut.RecalcFieldOffsets();
        CheckIndexKeySizes(*IndexDefs, laidOut, FPageManager->PageSize());
    }
    CheckConstraintDefs(ConstraintDefs);
    // Order matters: autoincrement sequences need the sequence and field managers, and foreign
    // keys are registered once the constraint manager holds them. The cursor's record layout comes
    // last.
    CreateSequenceManager();
    CreateFieldManager(FieldDefs);
    CreateIndexManager(IndexDefs);
    CreateConstraintManager(ConstraintDefs);
    CreateAutoincSequences();
    if (ConstraintDefs->ForeignKeysExists) RegisterForeignKeys(Cursor);
    CreateRecordManager(0);
    InitCursorRecordLayout(Cursor);
}

// Normally ends with the object deleting itself, so the caller must not use the table pointer
// afterwards. If the base refuses by throwing, the indexes and the object are left as they were.
void TQR4MemoryTableData::DeleteTable(TQR4BaseSession* Session, bool Cascade, bool DesignMode) {
    TQR4TableData::DeleteTable(Session, Cascade, DesignMode);
    if (HasIndexes()) {
        const int32_t S = Session != nullptr ? Session->SessionID() : NoSessionID;
        FIndexManager->DropAllIndexes(S);
        FIndexManager->PageManager()->ApplyChanges(S);
    }
    // In design mode a table that still has cursors on its list stays alive as an object, since
    // those cursors would otherwise be left with a dangling table.
    if (DesignMode && !FCursorList.empty()) return;
    delete this;
}

void TQR4MemoryTableData::EmptyTable(TQR4Cursor* Cursor, bool SkipFKCheck) {
    // Refuses to empty a table whose constraints carry delete actions, because dropping all
    // records at once would bypass those actions. SkipFKCheck turns the refusal off.
    if (!SkipFKCheck && FConstraintManager != nullptr &&
        FConstraintManager->ConstraintDefs().ForeignKeysActionsDeleteExists())
        RaiseQR4Error(11494, MsgEmptyReferenced, {FTableName});
    TQR4TableData::EmptyTable(Cursor, SkipFKCheck);
    FreeAllRecords();
    // FreeAllRecords applies page changes under NoSessionID only; changes made under the cursor's
    // session need this second call.
    if (Cursor != nullptr) FPageManager->ApplyChanges(CursorSessionID(Cursor));
}

void TQR4MemoryTableData::RenameTable(TQR4Cursor* Cursor, const std::string& NewTableName) {
    // The clash is looked up before the base does anything, so a refused rename leaves the old
    // name in force.
    if (FDatabaseData->TableExists(NewTableName)) RaiseQR4Error(11491, MsgRenameExists, {FTableName, NewTableName});
    TQR4TableData::RenameTable(Cursor, NewTableName);
}

// Runs one index change as a unit: Body does the work, then its page changes are applied, or
// cancelled if either step throws. The write guard spans the cancel too, as the catch block lies
// inside its scope. Bodies call the base method by qualified name; an unqualified call would come
// back here without end.
template <class Work>
void TQR4MemoryTableData::ChangeIndexes(bool LockCursors, int32_t SessionID, Work&& Body) {
    TWriteGuard write(*this);
    std::unique_ptr<TQR4CursorListGuard> cursors;
    // Held through a pointer so that the guard can be optional and still last until the method
    // returns. It is taken after the write guard and released before it.
    if (LockCursors) cursors = std::make_unique<TQR4CursorListGuard>(*this);
    try {
        Body();
        FPageManager->ApplyChanges(SessionID);
    } catch (...) {
        // A failing cancel is swallowed so that the caller sees the error that caused it.
        Quietly([&] { FPageManager->CancelChanges(SessionID); });
        throw;
    }
}

void TQR4MemoryTableData::DeleteConstraint(TQR4Cursor* Cursor, const std::string& Name, bool Cascade,
                                           bool FKPartialDelete) {
    ChangeIndexes(false, CursorSessionID(Cursor),
                  [&] { TQR4TableData::DeleteConstraint(Cursor, Name, Cascade, FKPartialDelete); });
}

void TQR4MemoryTableData::AddIndex(TQR4IndexDef* IndexDef, TQR4Cursor* Cursor) {
    // Takes the cursor list guard as well, the same one OpenTable and CloseTable use, so the list
    // of cursors is held while the index is added.
    ChangeIndexes(true, CursorSessionID(Cursor), [&] { TQR4TableData::AddIndex(IndexDef, Cursor); });
}

void TQR4MemoryTableData::DeleteIndex(int32_t IndexID, TQR4Cursor* Cursor) {
    ChangeIndexes(true, CursorSessionID(Cursor), [&] { TQR4TableData::DeleteIndex(IndexID, Cursor); });
}

void TQR4MemoryTableData::EmptyIndex(int32_t IndexID, int32_t SessionID) {
    ChangeIndexes(false, SessionID, [&] { TQR4TableData::EmptyIndex(IndexID, SessionID); });
}

void TQR4MemoryTableData::DeleteAllIndexes(TQR4Cursor* Cursor) {
    ChangeIndexes(false, CursorSessionID(Cursor), [&] { TQR4TableData::DeleteAllIndexes(Cursor); });
}

// DeleteVisibleRecords calls this while already holding the write guard, so that guard has to
// allow nesting within one thread.
void TQR4MemoryTableData::EmptyAllIndexes(int32_t SessionID) {
    ChangeIndexes(false, SessionID, [&] { TQR4TableData::EmptyAllIndexes(SessionID); });
}

void TQR4MemoryTableData::OpenTable(TQR4Cursor* Cursor) {
    // Held across the whole open, so the name change and the base's work on the cursor list happen
    // under one guard.
    TQR4CursorListGuard cursors(*this);
    SetTableName(Cursor->TableName());
    TQR4TableData::OpenTable(Cursor);
}

void TQR4MemoryTableData::CloseTable(TQR4Cursor* Cursor) {
    TQR4CursorListGuard cursors(*this);
    TQR4TableData::CloseTable(Cursor);
}

// The thread sync covers only the bookkeeping in the base call, not the life of the table lock: it
// is released before returning, on success and on failure alike. UnlockTableForRead follows the
// same pattern.
void TQR4MemoryTableData::LockTableForRead(int32_t aSessionID) {
    LockForReadThreadSync();
    try {
        TQR4TableData::LockTableForRead(aSessionID);
    } catch (...) {
        UnlockForReadThreadSync();
        throw;
    }
    UnlockForReadThreadSync();
}

void TQR4MemoryTableData::UnlockTableForRead(int32_t aSessionID) {
    LockForReadThreadSync();
    try {
        TQR4TableData::UnlockTableForRead(aSessionID);
    } catch (...) {
        UnlockForReadThreadSync();
        throw;
    }
    UnlockForReadThreadSync();
}

// ---- Reading under the table lock -------------------------------------------------------

bool TQR4MemoryTableData::FindRecord(TQR4Cursor* Cursor, TQR4ScanConditionSource* SearchExpression,
                                     TQR4ScanSearchCondition* KeyCondition, bool Restart, bool GoForward,
                                     TQR4RecordID* ResultRecordID, TQR4RecordBitmap* RecordBitmap,
                                     bool InternalCall, bool StopAtFirstFoundRecord) {
    const auto find = [&] {
        return TQR4TableData::FindRecord(Cursor, SearchExpression, KeyCondition, Restart, GoForward, ResultRecordID,
                                         RecordBitmap, InternalCall, StopAtFirstFoundRecord);
    };
    // An internal call takes no guard here, so its protection has to come from the caller.
    if (InternalCall) return find();
    TWriteGuard write(*this);
    return find();
}

bool TQR4MemoryTableData::IsRecordExists(TQR4Cursor* Cursor) {
    TWriteGuard write(*this);
    return TQR4TableData::IsRecordExists(Cursor);
}

TQR4GetRecordResult TQR4MemoryTableData::GetRecordBuffer(TQR4Cursor* Cursor, TQR4GetRecordMode GetRecordMode) {
    // Even a read takes the write guard, because fetching a record also moves the cursor's
    // position and must not overlap a change to the records.
    TWriteGuard write(*this);
    return TQR4TableData::GetRecordBuffer(Cursor, GetRecordMode);
}

void TQR4MemoryTableData::CheckConstraints(TQR4Cursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer,
                                           uint8_t* OldRecordBuffer, bool ToInsert,
                                           const TQR4RecordID& CurrentRecordID, bool SkipFKCheck) {
    TWriteGuard write(*this);
    TQR4TableData::CheckConstraints(Cursor, SessionID, NewRecordBuffer, OldRecordBuffer, ToInsert, CurrentRecordID,
                                    SkipFKCheck);
}

void TQR4MemoryTableData::ApplyDefaultValuesToRecordBuffer(TQR4Cursor* Cursor, uint8_t* RecordBuffer,
                                                           bool InsertMode) {
    TWriteGuard write(*this);
    TQR4TableData::ApplyDefaultValuesToRecordBuffer(Cursor, RecordBuffer, InsertMode);
}

int64_t TQR4MemoryTableData::GetRecordCount(TQR4Cursor* Cursor, bool InternalCall) {
    // Unlike in FindRecord, InternalCall does not skip the guard; it is only passed on to the
    // base.
    TWriteGuard write(*this);
    return TQR4TableData::GetRecordCount(Cursor, InternalCall);
}

void TQR4MemoryTableData::SetRecNo(TQR4Cursor* Cursor, int64_t RecNo) {
    TWriteGuard write(*this);
    TQR4TableData::SetRecNo(Cursor, RecNo);
}

int64_t TQR4MemoryTableData::GetRecNo(TQR4Cursor* Cursor) {
    TWriteGuard write(*this);
    return TQR4TableData::GetRecNo(Cursor);
}

// Counts what the store holds, without regard to a cursor's bitmap, and takes no lock itself.
int64_t TQR4MemoryTableData::InternalGetRecordCount() {
    if (FRecordManager == nullptr) RaiseQR4Error(10009, MsgNilPointer);
    return FRecordManager->GetRecordCount();
}

void TQR4MemoryTableData::InternalSetRecNo(TQR4Cursor* Cursor, int64_t RecNo) {
    if (FRecordManager == nullptr) RaiseQR4Error(10074, MsgNilPointer);
    // Record numbers start at 1 and the store's positions at 0: RecNo 1 asks for position 0, RecNo
    // 5 for position 4. A result of -1 means there is no such record, and the cursor then stays
    // where it is.
    const int32_t slot = MemoryRecordManager()->GetRecordIDByRecNo(RecNo - 1);
    if (slot != -1) Cursor->CurrentRecordID = {slot, 0};
}

int64_t TQR4MemoryTableData::InternalGetRecNo(TQR4Cursor* Cursor) {
    if (FRecordManager == nullptr) RaiseQR4Error(10033, MsgNilPointer);
    // In a memory table PageNo carries the record's slot, so it alone identifies the record.
    return MemoryRecordManager()->GetRecNoByRecordID(Cursor->CurrentRecordID.PageNo);
}

// Only PageNo is compared, since PageItemNo is kept at 0 for memory records. {3, 0} against {7, 0}
// gives -1, the reverse gives 1.
int32_t TQR4MemoryTableData::CompareRecordID(const TQR4RecordID& RecordID1, const TQR4RecordID& RecordID2) {
    return RecordID1.PageNo < RecordID2.PageNo ? -1 : (RecordID1.PageNo > RecordID2.PageNo ? 1 : 0);
}

int64_t TQR4MemoryTableData::LastAutoincValue(int32_t FieldNo, TQR4BaseSession* Session) {
    TWriteGuard write(*this);
    // FieldNo counts from 0: with three fields, 0 to 2 are accepted and 3 raises the error.
    if (FFieldManager == nullptr || FieldNo < 0 || FieldNo >= FFieldManager->FieldDefs().Count())
        RaiseQR4Error(30335, MsgFieldNoNotFound, {FieldNo});
    return FSequenceManager->GetLastVal(Session, FFieldManager->FieldDefs().GetItem(FieldNo)->SequenceDefObjectId);
}

void TQR4MemoryTableData::SetLastAutoincValue(int64_t Value, int32_t FieldNo, TQR4Cursor*) {
    TWriteGuard write(*this);
    if (FFieldManager == nullptr || FieldNo < 0 || FieldNo >= FFieldManager->FieldDefs().Count())
        RaiseQR4Error(10575, MsgFieldNoNotFound, {FieldNo});
    const int32_t sequenceID = FFieldManager->FieldDefs().GetItem(FieldNo)->SequenceDefObjectId;
    auto* sequence = static_cast<TQR4SequenceDef*>(FSequenceManager->SequenceDefs().GetDefByObjectId(sequenceID));
    // The value is written straight into the definition. A field for which no sequence is found is
    // passed over without an error.
    if (sequence != nullptr) sequence->LastValue = Value;
}

// ---- Record changes ---------------------------------------------------------------------

void TQR4MemoryTableData::FreeAllRecords() {
    // The store is null when the table is destroyed before CreateTable got as far as the record
    // manager; the page changes are still applied then.
    TQR4MemoryRecordManager* store = MemoryRecordManager();
    // BLOB fields have to be cleared record by record before Empty, because afterwards there are
    // no records left to read them from. Tables without BLOB fields skip the walk.
    if (store != nullptr && FBLOBFieldsPresent && store->GetRecordCount() > 0) {
        TQR4MemoryBlock scratch(*MemoryManager, store->RecordBufferSize(), true);
        TQR4NavigationInfo info;
        info.GetRecordMode = grmNext;
        // Together with grmNext this starts the walk at the first record. From then on the store
        // keeps the position in info, and any result other than grrOK ends the loop.
        info.FirstPosition = true;
        info.RecordBuffer = scratch.As<uint8_t>();
        for (store->GetRecordBuffer(info); info.GetRecordResult == grrOK; store->GetRecordBuffer(info))
            ClearBLOBFieldsInRecordBuffer(info.RecordBuffer);
    }
    if (store != nullptr) store->Empty(-1);
    FPageManager->ApplyChanges(NoSessionID);
}

bool TQR4MemoryTableData::InsertRecord(TQR4Cursor* Cursor) {
    TWriteGuard write(*this);
    if (FRecordManager == nullptr) RaiseQR4Error(10010, MsgNilPointer);
    if (Cursor->FCurrentRecordBuffer == nullptr) RaiseQR4Error(10018, MsgNilPointer);
    // A key that no page could hold refuses the record before it is stored.
    if (HasIndexes())
        CheckIndexKeySizes(FIndexManager->IndexDefs(), FFieldManager->FieldDefs(), FPageManager->PageSize());
    SetBLOBValuesModified(false, Cursor);
    // Taken before AddRecord, which overwrites CurrentRecordID with the new record's ID.
    // UpdateCursorAfterInsert needs the old position, and both exits below must free it.
    uint8_t* saved = Cursor->SavePosition();
    bool result = false;
    // Tells a failure inside AddRecord, where there is nothing to take back, from one after it,
    // where the new record must be removed again.
    bool stored = false;
    try {
        result = FRecordManager->AddRecord(Cursor->FCurrentRecordBuffer, Cursor->CurrentRecordID, -1);
        Cursor->CurrentRecordID.PageItemNo = 0;
        if (result) {
            stored = true;
            Cursor->FirstPosition = false;
            Cursor->LastPosition = false;
            if (BitmapActive(Cursor)) UpdateCursorAfterInsert(Cursor, saved);
            if (HasIndexes()) {
                // May throw, for instance on a duplicate key in a unique index; the record is
                // already stored by then, and the catch block takes it out.
                FIndexManager->InsertRecord(Cursor);
                FPageManager->ApplyChanges(CursorSessionID(Cursor));
            }
        }
    } catch (...) {
        if (stored) UndoStoredRecord(Cursor);
        Cursor->FreePosition(saved);
        throw;
    }
    Cursor->FreePosition(saved);
    return result;
}

// Called from InsertRecord's catch block, with CurrentRecordID still naming the new record. Being
// noexcept, it leaves the original exception free to be rethrown.
void TQR4MemoryTableData::UndoStoredRecord(TQR4Cursor* Cursor) noexcept {
    // The index manager gave back the keys the other indexes took; the record goes too,
    // so the table and every index agree again.
    const TQR4RecordID recordID = Cursor->CurrentRecordID;
    Quietly([&] {
        // DeleteRecord works on its own copy, so recordID stays intact for the bitmap step.
        TQR4RecordID id = recordID;
        FRecordManager->DeleteRecord(id, -1);
    });
    Quietly([&] {
        if (BitmapActive(Cursor)) Cursor->FRecordBitmap->HideRecord(recordID);
    });
    // Applied rather than cancelled, since taking the keys back out is itself a set of page
    // changes.
    if (HasIndexes()) Quietly([&] { FPageManager->ApplyChanges(CursorSessionID(Cursor)); });
}

bool TQR4MemoryTableData::DeleteRecord(TQR4Cursor* Cursor) {
    TWriteGuard write(*this);
    if (FRecordManager == nullptr) RaiseQR4Error(10013, MsgNilPointer);
    const TQR4RecordID recordID = Cursor->CurrentRecordID;
    // Foreign key actions run first, while the record and its field values are still there to find
    // the referencing rows by.
    if (FConstraintManager != nullptr && FConstraintManager->ConstraintDefs().ForeignKeysActionsDeleteExists())
        ExecuteForeignKeyActions(Cursor, false);
    ClearBLOBFieldsInRecordBuffer(Cursor->FCurrentRecordBuffer);
    // The record the cursor moves to: the next one, else the one before.
    TQR4RecordID neighbour;
    // Must be found before the deletion: once the record and its keys are gone, there is no
    // current record to step from.
    const bool hasNeighbour = FindNeighbourOfCurrentRecord(Cursor, neighbour);
    if (HasIndexes()) FIndexManager->DeleteRecord(Cursor);
    TQR4RecordID id = recordID;
    const bool result = FRecordManager->DeleteRecord(id, -1);
    if (result) {
        if (BitmapActive(Cursor)) Cursor->FRecordBitmap->HideRecord(recordID);
        // The count goes through the base, so it respects the cursor's view. With nothing left
        // there, the cursor is set to the start instead of to a neighbour.
        if (hasNeighbour && TQR4TableData::GetRecordCount(Cursor, true) > 0) {
            Cursor->FirstPosition = false;
            Cursor->LastPosition = false;
            Cursor->CurrentRecordID = neighbour;
        } else {
            Cursor->FirstPosition = true;
            Cursor->LastPosition = false;
        }
        if (HasIndexes()) FPageManager->ApplyChanges(CursorSessionID(Cursor));
    }
    return result;
}

bool TQR4MemoryTableData::UpdateRecord(TQR4Cursor* Cursor) {
    TWriteGuard write(*this);
    if (FRecordManager == nullptr) RaiseQR4Error(10014, MsgNilPointer);
    if (Cursor->FCurrentRecordBuffer == nullptr) RaiseQR4Error(10017, MsgNilPointer);
    if (FConstraintManager != nullptr && FConstraintManager->ConstraintDefs().ForeignKeysActionsUpdateExists())
        ExecuteForeignKeyActions(Cursor, true);
    // Indexes go before the store, so when a key is refused by an exception the stored record has
    // not yet been overwritten.
    if (HasIndexes()) FIndexManager->UpdateRecord(Cursor);
    const bool result = FRecordManager->UpdateRecord(Cursor->FCurrentRecordBuffer, Cursor->CurrentRecordID, -1);
    SetBLOBValuesModified(false, Cursor);
    if (result) {
        if (HasIndexes()) FPageManager->ApplyChanges(CursorSessionID(Cursor));
        // The cursor's view is refreshed only after the new values have been stored.
        if (BitmapActive(Cursor)) UpdateCursorAfterUpdate(Cursor);
    }
    return result;
}

void TQR4MemoryTableData::DeleteVisibleRecords(TQR4Cursor* Cursor) {
    TWriteGuard write(*this);
    if (FRecordManager == nullptr) RaiseQR4Error(11312, MsgNilPointer);
    if (Cursor == nullptr) RaiseQR4Error(11509, MsgNilPointer);
    const int64_t total = FRecordManager->GetRecordCount();
    FCachedRecordCount = total;
    // Without an active bitmap the cursor sees the whole table, so visible equals total.
    const int64_t visible = BitmapActive(Cursor) ? Cursor->FRecordBitmap->GetRecordCount() : total;
    if (visible > 0) {
        // A bitmap cannot rightly show more records than exist: 5 visible out of 3 stored stops
        // here before anything is deleted.
        if (visible > total) RaiseQR4Error(11311, MsgInvalidRecordCount, {visible, total});
        const bool deleteActions =
            FConstraintManager != nullptr && FConstraintManager->ConstraintDefs().ForeignKeysActionsDeleteExists();
        // With 40 of 100 records visible, or with delete actions to carry out, the base handles
        // the deletion. With all 100 visible and no actions, the store is emptied in one go.
        if (visible < total || deleteActions) {
            TQR4TableData::DeleteVisibleRecords(Cursor);
        } else {
            FreeAllRecords();
            // FreeAllRecords leaves the index keys in place, so the indexes have to be emptied
            // under the same lock, or they would point to records that are gone.
            EmptyAllIndexes(CursorSessionID(Cursor));
        }
        if (HasIndexes()) FPageManager->ApplyChanges(CursorSessionID(Cursor));
    }
    Cursor->FirstPosition = true;
    Cursor->LastPosition = false;
}

void TQR4MemoryTableData::UpdateVisibleRecords(TQR4Cursor* Cursor, const std::vector<std::string>& FieldNames,
                                               const std::vector<std::unique_ptr<TQR4Variant>>& Values,
                                               bool SkipFKCheck) {
    // Held for the whole run, so no other thread sees the table with only part of the records
    // updated.
    TWriteGuard write(*this);
    if (FRecordManager == nullptr) RaiseQR4Error(11450, MsgNilPointer);
    TQR4TableData::UpdateVisibleRecords(Cursor, FieldNames, Values, SkipFKCheck);
    if (HasIndexes()) FPageManager->ApplyChanges(CursorSessionID(Cursor));
}

// ---- The memory database ----------------------------------------------------------------

TQR4MemoryDatabaseData::TQR4MemoryDatabaseData() {
    FInMemory = true;
    FTemporary = false;
    // The database has no page manager of its own; each memory table creates one in its
    // constructor.
    FPageManager = nullptr;
}

void TQR4MemoryDatabaseData::ConnectSession(TQR4BaseSession* Session) {
    Lock(true);
    try {
        // FLastSessionID advances only after SetSessionID has succeeded. From 4, a failure there
        // leaves 4 and the next session gets 5; a failure in AddSession leaves 5 used up and the
        // next gets 6. The lock keeps two sessions from drawing the same number.
        const int32_t id = FLastSessionID + 1;
        Session->SetSessionID(id);
        FLastSessionID = id;
        AddSession(Session);
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

TQR4TableData* TQR4MemoryDatabaseData::CreateTableData(TQR4Cursor* Cursor) {
    // Owned by the smart pointer until AddTableData has succeeded, so a failure to register frees
    // the table. After release the object lives on the heap until it is deleted, as DeleteTable
    // does with delete this.
    auto table = std::make_unique<TQR4MemoryTableData>(this, Cursor->FMemoryTableAllocBy);
    table->SetTableName(Cursor->TableName());
    AddTableData(table.get());
    return table.release();
}

}  // namespace qr4
