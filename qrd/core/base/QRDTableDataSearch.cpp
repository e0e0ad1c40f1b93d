// The table data's search, filters, ranges, Locate and FindKey, and its foreign
// keys and referential actions. Whether a cursor's current record lies in its
// range and passes its filters is answered here; the search and foreign-key
// operations come with the search and foreign-key code, and until then each
// raises the abstract-method error.

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDTableData.h"

namespace qrd {

namespace {

[[noreturn]] void RaiseAbstract(const char* Operation) {
    throw platform::EAbstractError("TQRDTableData", Operation);
}

}  // namespace

bool TQRDTableData::FindRecord(TQRDCursor*, TQRDExpressionBase*, TQRDScanSearchCondition*, bool, bool, TQRDRecordID*,
                               TQRDRecordBitmap*, bool, bool) {
    RaiseAbstract("FindRecord");
}
bool TQRDTableData::Locate(TQRDCursor*, TQRDExpressionBase*) { RaiseAbstract("Locate"); }
bool TQRDTableData::FindKey(TQRDCursor*, TQRDScanSearchCondition*) { RaiseAbstract("FindKey"); }
void TQRDTableData::BuildVisibleRecordBitmap(TQRDCursor*) { RaiseAbstract("BuildVisibleRecordBitmap"); }
bool TQRDTableData::IsRecordInRange(TQRDCursor* Cursor) {
    uint8_t* current = Cursor->CurrentRecordBuffer();
    if (Cursor->RangeStartBuffer() != nullptr) {
        const int32_t c = FIndexManager->CompareRecordBuffersByIndex(Cursor->IndexID(), current,
                                                                     Cursor->RangeStartBuffer(),
                                                                     Cursor->RangeStartKeyFieldCount());
        if (Cursor->RangeStartExclusive() ? c <= 0 : c < 0) return false;
    }
    if (Cursor->RangeEndBuffer() != nullptr) {
        const int32_t c = FIndexManager->CompareRecordBuffersByIndex(Cursor->IndexID(), current,
                                                                     Cursor->RangeEndBuffer(),
                                                                     Cursor->RangeEndKeyFieldCount());
        if (Cursor->RangeEndExclusive() ? c >= 0 : c > 0) return false;
    }
    return true;
}

bool TQRDTableData::IsCursorRecordVisible(TQRDCursor* Cursor) {
    if (!IsRecordInRange(Cursor)) return false;
    uint8_t* current = Cursor->CurrentRecordBuffer();
    if (TQRDExpressionBase* filter = Cursor->FilterExpression(); filter != nullptr) {
        filter->AssignCursorBuffer(current);
        if (!filter->GetResult()) return false;
    }
    if (TQRDExpressionBase* filter = Cursor->SQLFilterExpression(); filter != nullptr) {
        filter->AssignCursorBuffer(current);
        if (!filter->GetResult()) return false;
    }
    if (Cursor->FilterRecord && !Cursor->FilterRecord(current, Cursor->Dataset)) return false;
    return true;
}

void TQRDTableData::AddForeignKey(TQRDCursor*, TQRDConstraintDefForeignKey*) { RaiseAbstract("AddForeignKey"); }
void TQRDTableData::DeleteConstraint(TQRDCursor*, const std::u16string&, bool, bool) {
    RaiseAbstract("DeleteConstraint");
}
void TQRDTableData::RenameReferenceTableName(TQRDCursor*, const std::u16string&, const std::u16string&) {
    RaiseAbstract("RenameReferenceTableName");
}
TQRDConstraintDefForeignKeyAction* TQRDTableData::AddForeignKeyAction(TQRDCursor*, TQRDConstraintDefForeignKey*,
                                                                      const std::u16string&, int32_t) {
    RaiseAbstract("AddForeignKeyAction");
}
void TQRDTableData::RegisterForeignKeys(TQRDCursor*) { RaiseAbstract("RegisterForeignKeys"); }
bool TQRDTableData::IsForeignKeyConstraintFailed(TQRDCursor*, TQRDConstraintDef*) {
    RaiseAbstract("IsForeignKeyConstraintFailed");
}
void TQRDTableData::ExecuteForeignKeyActions(TQRDCursor*, bool) { RaiseAbstract("ExecuteForeignKeyActions"); }
void TQRDTableData::RenameReferencesInRelatedTables(TQRDCursor*, const std::u16string&, const std::u16string&) {
    RaiseAbstract("RenameReferencesInRelatedTables");
}

}  // namespace qrd
