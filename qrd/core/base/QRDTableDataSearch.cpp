// The table data's search, filters, ranges, Locate and FindKey, and its foreign
// keys and referential actions. Their bodies come with the search and
// foreign-key code; until then each raises the abstract-method error.

#include "platform/text/Errors.h"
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
bool TQRDTableData::IsRecordInRange(TQRDCursor*) { RaiseAbstract("IsRecordInRange"); }
bool TQRDTableData::IsCursorRecordVisible(TQRDCursor*) { RaiseAbstract("IsCursorRecordVisible"); }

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
