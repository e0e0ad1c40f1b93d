// The table data's referential actions: when a referenced record has been deleted, or
// its primary key changed, the records of the referencing tables are refused, deleted,
// set to NULL, set to their defaults or given the new key, through private cursors
// whose SQL filter selects them. The running levels bound the nesting and keep a
// nested level from writing or cancelling a table an outer level has changed.

#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDConstraintManager.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDForeignKeyCursor.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDReferentialLevels.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

namespace {

constexpr int32_t MsgFKDefNoField = 65122;       // "Invalid foreign key '%s' definition in table '%s' - field '%s' ..."
constexpr int32_t MsgFKPrimaryColumns = 65134;   // "... primary key '%s' has invalid number of columns ..."
constexpr int32_t MsgFKNoPrimary = 65135;        // "... primary key not found in referenced table '%s'"
constexpr int32_t MsgFKDeleteRefused = 65148;    // "Cannot delete record(s) in table '%s' - constraint foreign key ..."
constexpr int32_t MsgFKUpdateRefused = 65149;    // "Cannot update record(s) in table '%s' - constraint foreign key ..."
constexpr int32_t MsgFKInvalidAction = 65150;    // "Error - invalid foreign key action (%d) in table '%s' ..."
constexpr char16_t MsgTooDeep[] = u"Error - referential actions nested deeper than %d levels in table '%s'";

}  // namespace

std::vector<const TQRDTableData*>& TQRDReferentialLevels::Running() {
    thread_local std::vector<const TQRDTableData*> levels;
    return levels;
}

bool TQRDReferentialLevels::Holds(const TQRDTableData* TableData) {
    for (const TQRDTableData* level : Running())
        if (level == TableData) return true;
    return false;
}

bool TQRDTableData::IsPrimaryKeyUpdated(TQRDCursor* Cursor) {
    const TQRDIndexDef* primary = FIndexManager->IndexDefs()->FindPrimaryIndex();
    if (primary == nullptr) return false;
    return FIndexManager->CompareRecordBuffersByIndex(primary->ObjectID(), Cursor->CurrentRecordBuffer(),
                                                      Cursor->EditRecordBuffer(), primary->ColumnCount()) != 0;
}

void TQRDTableData::ExecuteForeignKeyActions(TQRDCursor* Cursor, bool ToUpdate) {
    if (FConstraintManager == nullptr) return;
    if (static_cast<int32_t>(TQRDReferentialLevels::Running().size()) >= QRDMaxReferentialDepth)
        RaiseQRDErrorText(11380, MsgTooDeep, {QRDMaxReferentialDepth, FTableName});
    TQRDReferentialLevel level(this);
    TQRDConstraintDefs* defs = FConstraintManager->ConstraintDefs();
    for (int32_t i = 0; i < defs->Count(); ++i) {
        if (defs->ConstraintDef(i)->ConstraintType() != ctFKAction) continue;
        auto* actionDef = static_cast<TQRDConstraintDefForeignKeyAction*>(defs->ConstraintDef(i));
        const TQRDConstraintForeignKeyAction action = ToUpdate ? actionDef->UpdateAction : actionDef->DeleteAction;
        if (action == cfkaNoAction) continue;
        if (ToUpdate && !IsPrimaryKeyUpdated(Cursor)) continue;
        // The filter outlives the cursor that reads it: declared first, freed last.
        std::unique_ptr<TQRDExpressionBase> filter;
        TQRDForeignKeyCursor referencing(*this, OpenForeignKeyCursor(Cursor, actionDef, false, false));
        if (!SelectReferencingRecords(referencing.Get(), Cursor, actionDef, ToUpdate, filter)) {
            if (action == cfkaDefault)
                RaiseQRDError(ToUpdate ? 11454 : 11455, ToUpdate ? MsgFKUpdateRefused : MsgFKDeleteRefused,
                              {FTableName, actionDef->ReferencedFKName, actionDef->ReferencedTableName});
            if (action > cfkaSetDefault)
                RaiseQRDError(11456, MsgFKInvalidAction,
                              {static_cast<int32_t>(action), FTableName, actionDef->ReferencedFKName,
                               actionDef->ReferencedTableName});
            if (!ToUpdate && action == cfkaCascade)
                referencing.Get()->DeleteVisibleRecords();
            else
                ApplyForeignKeyAction(referencing.Get(), Cursor, actionDef, action);
        }
        referencing.Close();
    }
}

bool TQRDTableData::SelectReferencingRecords(TQRDCursor* ReferencingCursor, TQRDCursor* Cursor,
                                             TQRDConstraintDefForeignKeyAction* ActionDef, bool UseEditBuffer,
                                             std::unique_ptr<TQRDExpressionBase>& Filter) {
    const TQRDIndexDef* primary = FIndexManager->IndexDefs()->FindPrimaryIndex();
    if (primary == nullptr)
        RaiseQRDError(11457, MsgFKNoPrimary, {ActionDef->ReferencedFKName, ActionDef->ReferencedTableName, FTableName});
    if (primary->ColumnCount() < static_cast<int32_t>(ActionDef->Columns.size()))
        RaiseQRDError(11458, MsgFKPrimaryColumns,
                      {ActionDef->ReferencedFKName, ActionDef->ReferencedTableName, primary->Name(), FTableName});
    // On update the old key selects: the edit buffer stands in for the current one.
    struct CurrentBuffer {
        TQRDCursor* Cursor;
        uint8_t* Saved;
        ~CurrentBuffer() { Cursor->SetCurrentRecordBuffer(Saved); }
    } current{Cursor, Cursor->CurrentRecordBuffer()};
    if (UseEditBuffer) Cursor->SetCurrentRecordBuffer(Cursor->EditRecordBuffer());
    Filter = TQRDCreators::CreateCursorExpression(ReferencingCursor->Session());
    ReferencingCursor->SetSQLFilter(Filter.get());
    Filter->PrepareForeignKeyActionFilter(ReferencingCursor, Cursor, *ActionDef, *primary);
    TQRDTableData* referencingTable = TableDataOf(ReferencingCursor);
    if (!referencingTable->InMemory()) referencingTable->GetRecordCount(ReferencingCursor, false);
    referencingTable->BuildVisibleRecordBitmap(ReferencingCursor);
    return ReferencingCursor->RecordBitmap()->GetRecordCount() == 0;
}

void TQRDTableData::ApplyForeignKeyAction(TQRDCursor* ReferencingCursor, TQRDCursor* Cursor,
                                          TQRDConstraintDefForeignKeyAction* ActionDef,
                                          TQRDConstraintForeignKeyAction Action) {
    const std::u16string& keyName = ActionDef->ReferencedFKName;
    const std::u16string& referencingName = ActionDef->ReferencedTableName;
    const TQRDIndexDef* primary = FIndexManager->IndexDefs()->FindPrimaryIndex();
    if (Action == cfkaCascade && primary == nullptr)
        RaiseQRDError(11460, MsgFKNoPrimary, {keyName, referencingName, FTableName});
    TQRDWideStringList names;
    std::vector<std::unique_ptr<TQRDVariant>> values;
    for (size_t i = 0; i < ActionDef->Columns.size(); ++i) {
        const std::u16string& column = ActionDef->Columns[i].ColumnName;
        const TQRDFieldDef* field = ReferencingCursor->FieldDefs()->GetFieldDefByName(column);
        if (field == nullptr) RaiseQRDError(11458, MsgFKDefNoField, {keyName, referencingName, column});
        names.Add(field->Name());
        auto value = std::make_unique<TQRDVariant>(field->BaseFieldType);
        switch (Action) {
            case cfkaSetNull: value->SetNull(field->BaseFieldType); break;
            case cfkaSetDefault: value->Assign(&field->DefaultValue()); break;
            case cfkaCascade: {
                const std::u16string primaryName = primary->Columns(static_cast<int32_t>(i)).FieldName();
                const int32_t fieldNo = Cursor->FieldDefs()->GetDefNumberByName(primaryName);
                if (fieldNo < 0) RaiseQRDError(11461, MsgFKDefNoField, {keyName, FTableName, primaryName});
                Cursor->GetFieldValue(*value, fieldNo, true, true);
                break;
            }
            default:
                RaiseQRDError(11462, MsgFKInvalidAction,
                              {static_cast<int32_t>(Action), FTableName, keyName, referencingName});
        }
        values.push_back(std::move(value));
    }
    std::vector<TQRDVariant*> raw;
    for (const auto& value : values) raw.push_back(value.get());
    ReferencingCursor->UpdateVisibleRecords(&names, raw, Action == cfkaCascade);
}

}  // namespace qrd
