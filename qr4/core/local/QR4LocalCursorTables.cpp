// The local cursor's table operations: create, delete, empty and rename a table,
// rename a field, foreign keys and constraints, and the table streams.

#include "platform/text/Errors.h"
#include "qr4/core/local/QR4LocalEngine.h"

namespace qr4 {

void TQR4LocalCursor::CreateTable(TQR4FieldDefs*, TQR4IndexDefs*, TQR4ConstraintDefs*) {
    throw platform::EAbstractError("TQR4LocalCursor", "CreateTable");
}

void TQR4LocalCursor::DeleteTable(bool) {
    throw platform::EAbstractError("TQR4LocalCursor", "DeleteTable");
}

void TQR4LocalCursor::EmptyTable() {
    throw platform::EAbstractError("TQR4LocalCursor", "EmptyTable");
}

void TQR4LocalCursor::RenameTable(const std::string&) {
    throw platform::EAbstractError("TQR4LocalCursor", "RenameTable");
}

void TQR4LocalCursor::RenameField(const std::string&, const std::string&) {
    throw platform::EAbstractError("TQR4LocalCursor", "RenameField");
}

void TQR4LocalCursor::AddForeignKey(TQR4ConstraintDefForeignKey*) {
    throw platform::EAbstractError("TQR4LocalCursor", "AddForeignKey");
}

void TQR4LocalCursor::DeleteConstraint(const std::string&, bool, bool) {
    throw platform::EAbstractError("TQR4LocalCursor", "DeleteConstraint");
}

void TQR4LocalCursor::LoadTableFromStream(platform::TStream&) {
    throw platform::EAbstractError("TQR4LocalCursor", "LoadTableFromStream");
}

void TQR4LocalCursor::SaveTableToStream(platform::TStream&, TQR4CompressionAlgorithm, uint8_t, int32_t, bool, bool) {
    throw platform::EAbstractError("TQR4LocalCursor", "SaveTableToStream");
}

}  // namespace qr4
