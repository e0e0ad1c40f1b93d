// The table data's table-level operations: delete, empty, rename, rename a field,
// the checks of loading and saving, opening and closing for cursors, and the index
// operations.

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;               // "Nil pointer occured"
constexpr int32_t MsgDeleteTableOpen = 64796;          // "Cannot delete table '%s'. Table is open by another dataset"
constexpr int32_t MsgEmptyTableOpen = 64967;           // the same text, for emptying
constexpr int32_t MsgRenameTableOpen = 64968;          // "Cannot rename table '%s'. Table is open by another dataset"
constexpr int32_t MsgSaveTableOpen = 64969;            // "Cannot save table '%s'. Table is open by another dataset"
constexpr int32_t MsgLoadTableOpen = 64970;            // "Cannot load table '%s'. Table is open by another dataset"
constexpr int32_t MsgForeignKeysViolated = 65147;      // "Cannot delete table '%s' - foreign key constraint(s) violated"
constexpr int32_t MsgFieldNotFound = 64695;            // "Field '%s' not found"
constexpr int32_t MsgFieldExists = 64686;              // "Cannot rename field '%s'. Field '%s' already exists"
constexpr int32_t MsgFieldInIndex = 65143;             // "Cannot rename field '%s' in table '%s' - index '%s' ..."
constexpr int32_t MsgFieldInForeignKey = 65144;        // "Cannot rename field '%s' in table '%s' - foreign key ..."
constexpr int32_t MsgCannotFindIndexByID = 64993;      // "Cannot find index by ID = %d"

int32_t SessionIDOf(const TQRDCursor* Cursor) {
    return Cursor != nullptr && Cursor->Session() != nullptr ? Cursor->Session()->SessionID() : -1;
}

bool HasForeignKeys(const TQRDBaseConstraintManager* Manager) {
    if (Manager == nullptr) return false;
    const TQRDConstraintDefs* defs = Manager->ConstraintDefs();
    return defs->ForeignKeysExists || defs->ForeignKeysActionsExists;
}

}  // namespace

// ---- Table operations ----

void TQRDTableData::DeleteTable(TQRDBaseSession* Session, bool Cascade, bool DesignMode) {
    if (!DesignMode && !FCursorList.empty()) RaiseQRDError(20017, MsgDeleteTableOpen, {FTableName});
    const bool foreignKeys = HasForeignKeys(FConstraintManager.get());
    // Foreign keys refuse the delete unless Cascade is set. The partners are then deleted only if
    // there is a session; without one, just the flags below are cleared.
    if (!Cascade && foreignKeys) RaiseQRDError(11481, MsgForeignKeysViolated, {FTableName});
    if (Session != nullptr && foreignKeys) DeleteForeignKeyPartners(Session);
    if (FConstraintManager != nullptr) {
        // With both flags off, HasForeignKeys gives false from here on, so a repeated DeleteTable
        // is not refused for keys already dealt with.
        FConstraintManager->ConstraintDefs()->ForeignKeysExists = false;
        FConstraintManager->ConstraintDefs()->ForeignKeysActionsExists = false;
    }
}

void TQRDTableData::EmptyTable(TQRDCursor* Cursor, bool) {
    // The cursor passed in must not be in the list either: one open cursor, even the caller's own,
    // is enough to refuse.
    if (!FCursorList.empty()) RaiseQRDError(10072, MsgEmptyTableOpen, {FTableName});
    if (Cursor == nullptr) RaiseQRDError(11887, MsgNilPointer);
    // This body empties only the indexes and does not touch the records.
    EmptyAllIndexes(SessionIDOf(Cursor));
}

void TQRDTableData::RenameTable(TQRDCursor* Cursor, const std::u16string& NewTableName) {
    if (!FCursorList.empty()) RaiseQRDError(10150, MsgRenameTableOpen, {FTableName});
    // Runs while FTableName still holds the old name; after SetTableName both arguments would be
    // the same. A raise here leaves the table's own name and state unchanged.
    if (HasForeignKeys(FConstraintManager.get())) RenameReferencesInRelatedTables(Cursor, FTableName, NewTableName);
    SetTableName(NewTableName);
    IncTableMetaDataState(ltoRename);
}

void TQRDTableData::RenameField(TQRDCursor*, const std::u16string& FieldName, const std::u16string& NewFieldName) {
    TQRDFieldDefs* fields = FFieldManager->FieldDefs();
    TQRDFieldDef* field = fields->GetFieldDefByName(FieldName);
    if (field == nullptr) RaiseQRDError(30343, MsgFieldNotFound, {FieldName});
    // Renaming a field to its present name is refused too, as the lookup finds the field itself.
    if (fields->GetFieldDefByName(NewFieldName) != nullptr)
        RaiseQRDError(30344, MsgFieldExists, {FieldName, NewFieldName});
    // Index columns refer to their fields by name, so a rename would leave them with a name that
    // is gone. Both sides are put in upper case, so a column spelled in another case still
    // matches.
    const std::u16string upper = UpperCaseWide(FieldName);
    if (FIndexManager != nullptr) {
        const TQRDIndexDefs* indexes = FIndexManager->IndexDefs();
        for (int32_t i = 0; i < indexes->Count(); ++i) {
            const TQRDIndexDef* index = indexes->GetIndexDef(i);
            for (int32_t c = 0; c < index->ColumnCount(); ++c)
                if (UpperCaseWide(index->Columns(c).FieldName()) == upper)
                    RaiseQRDError(11489, MsgFieldInIndex, {FieldName, FTableName, index->Name()});
        }
    }
    if (FConstraintManager != nullptr && FConstraintManager->ConstraintDefs()->ForeignKeysExists) {
        const TQRDConstraintDefs* constraints = FConstraintManager->ConstraintDefs();
        for (int32_t i = 0; i < constraints->Count(); ++i) {
            const auto* fk = dynamic_cast<const TQRDConstraintDefForeignKeyAction*>(constraints->ConstraintDef(i));
            if (fk == nullptr) continue;
            // Foreign key columns are matched by object id, where the index columns above are
            // matched by name.
            for (const TQRDConstraintColumn& column : fk->Columns)
                if (column.ColumnObjectID == field->ObjectID())
                    RaiseQRDError(11488, MsgFieldInForeignKey, {FieldName, FTableName, fk->Name()});
        }
    }
    // The checks all come before this line, so a refused rename changes neither the field nor the
    // table's state.
    field->SetName(NewFieldName);
    IncTableMetaDataState(ltoRenameField);
}

void TQRDTableData::LoadTableFromStream(TQRDCursor*, platform::TStream&) {
    if (!FCursorList.empty()) RaiseQRDError(10152, MsgLoadTableOpen, {FTableName});
}

void TQRDTableData::SaveTableToStream(platform::TStream&, TQRDCompressionAlgorithm, uint8_t, int32_t,
                                      bool SkipCheckIsTableOpened) {
    if (!SkipCheckIsTableOpened && !FCursorList.empty()) RaiseQRDError(10153, MsgSaveTableOpen, {FTableName});
}

// ---- Opening and closing; the callers hold the cursor-list lock for writing ----

void TQRDTableData::OpenTable(TQRDCursor* Cursor) {
    FCursorList.push_back(Cursor);
    // The first cursor makes the caches, later ones share them, and CloseTable drops them with the
    // last. GetRecordSize raises without fields, so the fields must be defined before a cursor
    // opens the table.
    if (FRecordBufferCache == nullptr) FRecordBufferCache = std::make_unique<TQRDRecordBufferCache>(GetRecordSize());
    if (FFindRecordCache == nullptr) FFindRecordCache = std::make_unique<TQRDFindRecordCache>(this);
    Cursor->SetIsOpen(true);
    Cursor->UpdateTableDefinitions();
    Cursor->SetComment(FComment);
}

void TQRDTableData::CloseTable(TQRDCursor* Cursor) {
    // Taken out first, so the loops below see only the cursors that remain. The raise for a
    // missing session also comes after the removal.
    std::erase(FCursorList, Cursor);
    if (Cursor->Session() == nullptr) RaiseQRDError(11631, MsgNilPointer);
    const int32_t sessionID = Cursor->Session()->SessionID();
    if (FIndexManager != nullptr && FIndexManager->IndexDefs()->Count() > 0) {
        bool sessionStillOpen = false;
        for (const TQRDCursor* other : FCursorList)
            if (other->Session() != nullptr && other->Session()->SessionID() == sessionID) sessionStillOpen = true;
        // The index cache is cleared by session id: with two cursors of session 4 open, the first
        // close leaves it and the second clears it.
        if (!sessionStillOpen) FIndexManager->ClearIndexCache(sessionID);
    }
    // Recomputed on every close: a table whose exclusive cursor went is shared again.
    bool exclusive = false;
    for (const TQRDCursor* other : FCursorList)
        if (other->Exclusive()) exclusive = true;
    // The answer is worked out in a local and stored once, so a reader does not meet a passing
    // false while an exclusive cursor is still open.
    FExclusive.store(exclusive);
    if (FCursorList.empty()) {
        FRecordBufferCache.reset();
        FFindRecordCache.reset();
    }
}

// ---- Index operations ----

namespace {

// Every cursor of the table takes the index manager's definitions again.
void RefreshCursorIndexDefs(const std::vector<TQRDCursor*>& Cursors, const TQRDIndexDefs& Defs) {
    for (TQRDCursor* cursor : Cursors) {
        // A cursor without index definitions skips the copy but is still told to update. The
        // update follows the copy, so that it works from the new definitions.
        if (TQRDIndexDefs* defs = cursor->IndexDefs(); defs != nullptr) defs->Assign(Defs);
        cursor->UpdateIndexDefinitions();
    }
}

}  // namespace

void TQRDTableData::AddIndex(TQRDIndexDef* IndexDef, TQRDCursor* Cursor) {
    // SavePosition returns a raw handle, so the normal path and the catch block must both restore
    // the position and free it.
    void* position = Cursor->SavePosition();
    try {
        FIndexManager->CreateIndex(Cursor, IndexDef);
        // A temporary index or a temporary cursor adds no constraint. DeleteIndex makes the same
        // test, so the two stay paired.
        if (!IndexDef->Temporary && !Cursor->Temporary()) FConstraintManager->AddConstraintFromIndex(IndexDef);
        RefreshCursorIndexDefs(FCursorList, *FIndexManager->IndexDefs());
        IncTableMetaDataState(ltoAddIndex);
        IncTableState(ltoAddIndex);
    } catch (...) {
        Cursor->RestorePosition(position);
        Cursor->FreePosition(position);
        throw;
    }
    Cursor->RestorePosition(position);
    Cursor->FreePosition(position);
}

void TQRDTableData::DeleteIndex(int32_t IndexID, TQRDCursor* Cursor) {
    if (Cursor == nullptr) RaiseQRDError(11888, MsgNilPointer);
    const auto* def = static_cast<const TQRDIndexDef*>(FIndexManager->IndexDefs()->GetDefByObjectId(IndexID));
    if (def == nullptr) RaiseQRDError(11379, MsgCannotFindIndexByID, {IndexID});
    // The definition is read here because DropIndex takes it out of the list, after which the
    // pointer must not be used.
    if (!def->Temporary && !Cursor->Temporary()) FConstraintManager->DeleteConstraintForIndexID(IndexID);
    FIndexManager->DropIndex(SessionIDOf(Cursor), IndexID);
    RefreshCursorIndexDefs(FCursorList, *FIndexManager->IndexDefs());
    IncTableMetaDataState(ltoDeleteIndex);
    IncTableState(ltoDeleteIndex);
}

void TQRDTableData::EmptyIndex(int32_t IndexID, int32_t SessionID) {
    FIndexManager->EmptyIndex(SessionID, IndexID);
    // Only the table state moves, since the index keeps its definition.
    IncTableState(ltoEmptyIndex);
}

void TQRDTableData::DeleteAllIndexes(TQRDCursor* Cursor) {
    // The loop below deletes the first index until none is left, which relies on DropIndex
    // shortening the list; counting upwards would step over entries. If there is an index, a null
    // cursor raises in DeleteIndex.
    if (FIndexManager == nullptr) return;
    while (FIndexManager->IndexDefs()->Count() > 0) DeleteIndex(FIndexManager->IndexDefs()->Items(0)->ObjectID(), Cursor);
}

void TQRDTableData::EmptyAllIndexes(int32_t SessionID) {
    if (FIndexManager != nullptr) FIndexManager->EmptyAllIndexes(SessionID);
}

}  // namespace qrd
