// The local cursor's projections, filters, ranges, Locate and FindKey.

#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDScanConditions.h"

namespace qrd {

// Narrows, orders and searches what the cursor shows. The setters only store state in the cursor
// (a projection, a parsed filter, range bounds, an SQL filter), while Locate and FindKey pack
// their criteria and hand them to the table data, which does the search. Changing the expression
// filter or the range also switches the record bitmap off, because its contents were gathered
// under the earlier restriction. Locate and FindKey use the table data without checking it, so the
// cursor must be open by then.
void TQRDLocalCursor::DisableRecordBitmap() {
    if (FRecordBitmap != nullptr) FRecordBitmap->SetActive(false);
}

void TQRDLocalCursor::ApplyProjection(TQRDWideStringList* FieldNamesList, TQRDWideStringList* AliasList) {
    const int32_t names = FieldNamesList != nullptr ? FieldNamesList->Count() : 0;
    const int32_t aliases = AliasList != nullptr ? AliasList->Count() : 0;
    if (names != aliases) RaiseQRDError(10321, LocalMsgListsLength, {names, aliases});
    if (names == 0) RaiseQRDError(10322, LocalMsgNoProjectionFields);
    // The new list is built aside and moved in at the end, so an unknown field name leaves the
    // earlier projection in place.
    auto visible = std::make_unique<TQRDFieldDefs>();
    for (int32_t i = 0; i < names; ++i) {
        const std::u16string& name = FieldNamesList->GetStrings(i);
        const int32_t no = FFieldDefs != nullptr ? FFieldDefs->GetDefNumberByName(name) : -1;
        if (no < 0) RaiseQRDError(10323, LocalMsgCannotFindField, {name});
        TQRDFieldDef* def = visible->AddCreated();
        def->Assign(*FFieldDefs->FieldDef(no));
        // The visible position maps back to the table's field number: projecting the third table
        // field first gives visible field 0 a FieldNoReference of 2. An empty alias keeps the
        // field's own name.
        def->FieldNoReference = no;
        if (const std::u16string& alias = AliasList->GetStrings(i); !alias.empty()) def->SetName(alias);
    }
    FVisibleFieldDefs = std::move(visible);
}

void TQRDLocalCursor::ActivateFilters(const std::u16string& FilterText, bool CaseInsensitive, bool PartialKey) {
    // The old filter goes before the new text is parsed, so a text that fails to parse leaves the
    // cursor with no expression filter rather than the previous one.
    FFilterExpression.reset();
    std::unique_ptr<TQRDExpressionBase> expression = TQRDCreators::CreateCursorExpression(FSession);
    try {
        expression->ParseForFilter(this, FilterText, CaseInsensitive, PartialKey);
    } catch (...) {
        expression.reset();
        DisableRecordBitmap();
        throw;
    }
    FFilterExpression = std::move(expression);
    DisableRecordBitmap();
}

void TQRDLocalCursor::DeactivateFilters() {
    // While an SQL filter is set, this call changes nothing, not even the expression filter.
    if (FSQLFilterExpression != nullptr) return;
    FFilterExpression.reset();
    DisableRecordBitmap();
}

bool TQRDLocalCursor::Locate(const std::u16string& KeyFields, const platform::Variant& KeyValues,
                             bool CaseInsensitive, bool PartialKey) {
    // The expression lives for this one search only, so the cursor's active filter is not
    // replaced.
    std::unique_ptr<TQRDExpressionBase> expression = TQRDCreators::CreateCursorExpression(FSession);
    expression->ParseForLocate(this, KeyFields, KeyValues, CaseInsensitive, PartialKey);
    return FTableData->Locate(this, expression.get());
}

bool TQRDLocalCursor::FindKey(TQRDSearchCondition SearchCondition) {
    TQRDScanSearchCondition condition;
    condition.Condition = SearchCondition;
    condition.KeyRecordBuffer = FKeyBuffer;
    condition.KeyFieldCount = FKeyFieldCount;
    condition.IndexID = FIndexID;
    return FTableData->FindKey(this, &condition);
}

void TQRDLocalCursor::ResetRange() {
    FRangeStartBuffer = nullptr;
    FRangeEndBuffer = nullptr;
    DisableRecordBitmap();
}

void TQRDLocalCursor::ApplyRange(uint8_t* StartBuffer, uint8_t* EndBuffer, int32_t StartKeyFieldCount,
                                 int32_t EndKeyFieldCount, bool StartExclusive, bool EndExclusive) {
    // Only the pointers are kept, not the key bytes, so both buffers must outlive the range, until
    // ResetRange or another ApplyRange.
    FRangeStartBuffer = StartBuffer;
    FRangeEndBuffer = EndBuffer;
    FRangeStartKeyFieldCount = StartKeyFieldCount;
    FRangeEndKeyFieldCount = EndKeyFieldCount;
    FRangeStartExclusive = StartExclusive;
    FRangeEndExclusive = EndExclusive;
    DisableRecordBitmap();
}

void TQRDLocalCursor::SetSQLFilter(TQRDExpressionBase* FilterExpr) {
    FSQLFilterExpression = FilterExpr;
    // The expression is bound to this cursor so that it is evaluated against this cursor's
    // records; null just removes the filter.
    if (FilterExpr != nullptr) FilterExpr->AssignCursor(this);
}

}  // namespace qrd
