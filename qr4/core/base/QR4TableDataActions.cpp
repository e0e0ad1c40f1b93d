// The table data's referential actions: when a referenced record is deleted, or its
// primary key changes, the records of the referencing tables are refused, deleted, set
// to NULL, set to their defaults or given the new key, through private cursors whose
// filter selects them. The running chain keeps cycles and repeated records in check.

#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4ConstraintManager.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4ReferentialChain.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/base/QR4TableDataParts.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

// ExecuteForeignKeyActions handles one deleted or updated record: it registers the change on a
// per-thread chain, then walks the foreign key action constraints of its table. For each one
// SelectReferencingRecords narrows a cursor on the referencing table to the records holding the
// old key, and these are then deleted in bulk or handed to ApplyForeignKeyAction, which computes
// one set of values for all of them. On update the cursor's edit buffer holds the old record and
// its current buffer the new one, and the steps depend on that.
std::vector<TQR4ReferentialLink>& TQR4ReferentialChain::Running() {
    // Each thread has its own chain, so it needs no lock, and changes running on other threads are
    // not seen here.
    thread_local std::vector<TQR4ReferentialLink> chain;
    return chain;
}

// Searches from the outermost change inwards and returns null when the record is not being
// changed. The pointer leads into the vector, so it must not be kept once links are added or
// removed.
const TQR4ReferentialLink* TQR4ReferentialChain::Find(const TQR4TableData* Table, const TQR4RecordID& RecordID) {
    for (const TQR4ReferentialLink& link : Running())
        if (link.Table == Table && link.RecordID == RecordID) return &link;
    return nullptr;
}

void TQR4TableData::ExecuteForeignKeyActions(TQR4Cursor* Cursor, bool ToUpdate) {
    if (FConstraintManager == nullptr) return;
    // The test runs before this level is added, so a chain that already holds
    // QR4MaxReferentialDepth links refuses one more.
    if (static_cast<int32_t>(TQR4ReferentialChain::Running().size()) >= QR4MaxReferentialDepth)
        RaiseQR4ErrorText(11380, "Error - referential actions nested deeper than %d levels in table '%s'",
                          {QR4MaxReferentialDepth, FTableName});
    TQR4ReferentialLevel level({this, Cursor->CurrentRecordID, Cursor, !ToUpdate});
    TQR4ConstraintDefs& defs = FConstraintManager->ConstraintDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
        if (defs.GetItem(i)->ConstraintType != ctFKAction) continue;
        auto* actionDef = static_cast<TQR4ConstraintDefForeignKeyAction*>(defs.GetItem(i));
        const TQR4ConstraintForeignKeyAction action = ToUpdate ? actionDef->UpdateAction : actionDef->DeleteAction;
        if (action == cfkaNoAction) continue;
        // An update that leaves the primary key alone cannot orphan a reference, so the
        // referencing table is not even opened.
        if (ToUpdate && !IsPrimaryKeyUpdated(Cursor)) continue;
        TQR4ForeignKeyCursor referencing(*this,
                                         OpenForeignKeyCursor(Cursor, actionDef->ReferencedTableName, false, false));
        // True means that nothing refers to the record; even a refusing action then lets the
        // change pass.
        if (!SelectReferencingRecords(referencing.Get(), Cursor, ToUpdate, actionDef)) {
            if (action == cfkaDefault)
                RaiseQR4Error(ToUpdate ? 11454 : 11455, ToUpdate ? MsgFKUpdateRefused : MsgFKDeleteRefused,
                              {FTableName, actionDef->ReferencedFKName, actionDef->ReferencedTableName});
            // Relies on the enum order: a value after cfkaSetDefault counts as invalid.
            if (action > cfkaSetDefault)
                RaiseQR4Error(11456, MsgFKInvalidAction,
                              {static_cast<int32_t>(action), FTableName, actionDef->ReferencedFKName,
                               actionDef->ReferencedTableName});
            // Only a cascading delete removes records. A cascading update writes the new key, and
            // the set null and set default actions write their values on delete and update alike.
            if (!ToUpdate && action == cfkaCascade)
                referencing.Get()->DeleteVisibleRecords();
            else
                ApplyForeignKeyAction(referencing.Get(), Cursor, action, actionDef);
        }
        referencing.Close();
    }
}

bool TQR4TableData::IsPrimaryKeyUpdated(TQR4Cursor* Cursor) {
    const TQR4IndexDef* primary = FIndexManager->IndexDefs().FindPrimaryIndex();
    // Without a primary key no update counts as a key change, so update actions are skipped.
    if (primary == nullptr) return false;
    return FIndexManager->CompareRecordBuffersByIndex(primary->ObjectID, Cursor->FCurrentRecordBuffer,
                                                      Cursor->FEditRecordBuffer, 0) != 0;
}

// Returns true when no record refers to the old key, and otherwise leaves the referencing cursor
// filtered to those that do. The filter is bound to Cursor, whose current buffer must hold the old
// key meanwhile.
bool TQR4TableData::SelectReferencingRecords(TQR4Cursor* ReferencingCursor, TQR4Cursor* Cursor, bool ToUpdate,
                                             TQR4ConstraintDefForeignKeyAction* ActionDef) {
    TQR4IndexDef* primary = FIndexManager->IndexDefs().FindPrimaryIndex();
    if (primary == nullptr)
        RaiseQR4Error(11457, MsgFKCheckNoPrimary,
                      {ActionDef->ReferencedFKName, ActionDef->ReferencedTableName, FTableName});
    // Columns are paired with the primary key by position, so the key may have more columns than
    // the action but not fewer.
    if (primary->ColumnCount() < static_cast<int32_t>(ActionDef->Columns.size()))
        RaiseQR4Error(11458, MsgFKCheckPrimaryColumns,
                      {ActionDef->ReferencedFKName, ActionDef->ReferencedTableName, primary->Name(), FTableName});
    // On update the old key selects the referencing records.
    uint8_t* current = Cursor->FCurrentRecordBuffer;
    if (ToUpdate) Cursor->FCurrentRecordBuffer = Cursor->FEditRecordBuffer;
    try {
        // The referencing cursor owns its SQL filter from the call on, also when binding
        // it to the cursor raises.
        TQR4ScanConditionSource* owned = TQR4Creators::CreateExpression().release();
        ReferencingCursor->SetSQLFilter(owned);
        owned->PrepareForeignKeyActionFilter(ReferencingCursor, Cursor, ActionDef, primary);
        TQR4TableData* referencingTable = TableDataOf(ReferencingCursor);
        if (!ReferencingCursor->IsMemoryTable()) referencingTable->GetRecordCount(ReferencingCursor, false);
        referencingTable->ActivateRecordBitmap(ReferencingCursor);
    } catch (...) {
        // The swapped pointer must be put back on failure too, or the caller's cursor would go on
        // showing the old record as its current one.
        Cursor->FCurrentRecordBuffer = current;
        throw;
    }
    Cursor->FCurrentRecordBuffer = current;
    return ReferencingCursor->FRecordBitmap->GetRecordCount() == 0;
}

namespace {

// The value of a field in a record buffer; NULL when its bit is set.
void ReadBufferValue(TQR4Variant& Value, const TQR4FieldDefs& Fields, int32_t FieldNo, const uint8_t* Buffer) {
    const TQR4FieldDef& field = *Fields.GetItem(FieldNo);
    if (GetBufferBit(FieldNo, Buffer)) {
        // The null still carries the field's base type.
        Value.SetNull(field.BaseFieldType);
        return;
    }
    Value.SetData(const_cast<uint8_t*>(Buffer) + field.MemoryOffset, field.MemoryDataSize, field.BaseFieldType, true);
}

}  // namespace

// Builds one value per foreign key column and writes the same set to each record visible in
// ReferencingCursor, so SelectReferencingRecords must have run first.
void TQR4TableData::ApplyForeignKeyAction(TQR4Cursor* ReferencingCursor, TQR4Cursor* Cursor,
                                          TQR4ConstraintForeignKeyAction Action,
                                          TQR4ConstraintDefForeignKeyAction* ActionDef) {
    const std::string& keyName = ActionDef->ReferencedFKName;
    const std::string& referencingName = ActionDef->ReferencedTableName;
    TQR4IndexDef* primary = FIndexManager->IndexDefs().FindPrimaryIndex();
    if (Action == cfkaCascade && primary == nullptr)
        RaiseQR4Error(11460, MsgFKCheckNoPrimary, {keyName, referencingName, FTableName});
    const TQR4FieldDefs& ownFields = FFieldManager->FieldDefs();
    std::vector<std::string> fieldNames;
    std::vector<std::unique_ptr<TQR4Variant>> values;
    for (size_t i = 0; i < ActionDef->Columns.size(); ++i) {
        const std::string& column = ActionDef->Columns[i].ColumnName;
        const TQR4FieldDef* field = ReferencingCursor->FieldDefs()->GetFieldDefByName(column);
        if (field == nullptr) RaiseQR4Error(11458, MsgFKDefNoField, {keyName, referencingName, column});
        fieldNames.push_back(field->Name());
        auto value = std::make_unique<TQR4Variant>();
        switch (Action) {
            case cfkaSetNull: value->SetNull(field->BaseFieldType); break;
            case cfkaSetDefault: value->Assign(field->DefaultValue(), true); break;
            case cfkaCascade: {
                // Pairs by position: with action columns (a, b) and primary key (x, y), b receives
                // the value of y.
                const std::string& primaryName = primary->GetColumn(static_cast<int32_t>(i)).FieldName;
                const int32_t fieldNo = ownFields.GetDefNumberByName(primaryName);
                if (fieldNo < 0) RaiseQR4Error(11461, MsgFKDefNoField, {keyName, FTableName, primaryName});
                // The swap made for the selection has been undone by now, so this reads the new
                // key.
                ReadBufferValue(*value, ownFields, fieldNo, Cursor->FCurrentRecordBuffer);
                break;
            }
            default:
                RaiseQR4Error(11462, MsgFKInvalidAction,
                              {static_cast<int32_t>(Action), FTableName, keyName, referencingName});
        }
        values.push_back(std::move(value));
    }
    // Cascaded values are copied from the changed record itself, so they need no lookup in the
    // referenced table.
    bool skipFKCheck = Action == cfkaCascade;
    if (Action == cfkaSetDefault && primary != nullptr) {
        // A default that names a key of a record whose change is running: that record
        // is still stored, so the check would find it.
        bool anyNull = false;
        // A default with a null in any column names no key, so the comparisons below are left out.
        for (const auto& value : values) anyNull = anyNull || value->IsNull();
        auto keyEquals = [&](const uint8_t* Buffer) {
            if (Buffer == nullptr) return false;
            for (size_t i = 0; i < values.size(); ++i) {
                const int32_t fieldNo =
                    ownFields.GetDefNumberByName(primary->GetColumn(static_cast<int32_t>(i)).FieldName);
                if (fieldNo < 0) return false;
                TQR4Variant key;
                ReadBufferValue(key, ownFields, fieldNo, Buffer);
                // A null key part matches nothing.
                if (key.IsNull() || values[i]->Compare(key, false, false, false) != cmprEqual) return false;
            }
            return true;
        };
        if (!anyNull) {
            // The whole chain is searched, since in a cycle an outer level may be changing another
            // record of this table.
            for (const TQR4ReferentialLink& link : TQR4ReferentialChain::Running()) {
                if (link.Table != this) continue;
                // Picks the key about to vanish: the current buffer on delete, the old record on
                // update. With default 5, deleting record 5 or changing its key to 7 raises here.
                const uint8_t* gone = link.Deleting ? link.Cursor->FCurrentRecordBuffer : link.Cursor->FEditRecordBuffer;
                if (keyEquals(gone)) RaiseQR4Error(11420, MsgFKViolated, {keyName, referencingName});
            }
            const auto& chain = TQR4ReferentialChain::Running();
            // The innermost link must be this very update, because only then does Cursor's current
            // buffer hold the new key being written.
            const bool ownUpdate = !chain.empty() && chain.back().Table == this && chain.back().Cursor == Cursor &&
                                   !chain.back().Deleting;
            // If key 3 becomes 5 and the default is 5, the stored record still has 3 and the check
            // would miss the new key, so it is skipped.
            if (ownUpdate && keyEquals(Cursor->FCurrentRecordBuffer)) skipFKCheck = true;
        }
    }
    // These pointers are borrowed; values keeps ownership and must outlive the update call.
    std::vector<TQR4Variant*> raw;
    for (const auto& value : values) raw.push_back(value.get());
    ReferencingCursor->UpdateVisibleRecords(fieldNames, raw, skipFKCheck);
}

}  // namespace qr4
