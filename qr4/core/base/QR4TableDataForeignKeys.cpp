// The table data's record search and foreign keys. They come with the record search,
// Locate and FindKey and the referential actions; until then each raises the
// abstract-method error naming the operation. The paths that reach them are those of
// tables with foreign keys or action records, and of a restricted cursor whose record
// bitmap is not yet active.

#include "platform/text/Errors.h"
#include "qr4/core/base/QR4TableData.h"

namespace qr4 {

void TQR4TableData::AddForeignKey(TQR4Cursor*, TQR4ConstraintDefForeignKey*) {
    throw platform::EAbstractError(ClassName(), "AddForeignKey");
}

void TQR4TableData::DeleteConstraint(TQR4Cursor*, const std::string&, bool, bool) {
    throw platform::EAbstractError(ClassName(), "DeleteConstraint");
}

bool TQR4TableData::FindRecord(TQR4Cursor*, TQR4ScanConditionSource*, TQR4ScanSearchCondition*, bool, bool,
                               TQR4RecordID*, TQR4RecordBitmap*, bool, bool) {
    throw platform::EAbstractError(ClassName(), "FindRecord");
}

bool TQR4TableData::Locate(TQR4Cursor*, TQR4ScanConditionSource*) {
    throw platform::EAbstractError(ClassName(), "Locate");
}

bool TQR4TableData::FindKey(TQR4Cursor*, TQR4ScanSearchCondition*) {
    throw platform::EAbstractError(ClassName(), "FindKey");
}

bool TQR4TableData::IsForeignKeyConstraintFailed(TQR4Cursor*, TQR4ConstraintDef*) {
    throw platform::EAbstractError(ClassName(), "IsForeignKeyConstraintFailed");
}

void TQR4TableData::RegisterForeignKeys(TQR4Cursor*) {
    throw platform::EAbstractError(ClassName(), "RegisterForeignKeys");
}

void TQR4TableData::ExecuteForeignKeyActions(TQR4Cursor*, bool) {
    throw platform::EAbstractError(ClassName(), "ExecuteForeignKeyActions");
}

void TQR4TableData::RenameTableInRelatedForeignKeys(TQR4Cursor*, const std::string&, const std::string&) {
    throw platform::EAbstractError(ClassName(), "RenameTableInRelatedForeignKeys");
}

}  // namespace qr4
