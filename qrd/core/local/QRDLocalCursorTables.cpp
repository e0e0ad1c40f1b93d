// The local cursor's table operations.

#include "platform/text/Errors.h"
#include "qrd/core/local/QRDLocalCursor.h"

namespace qrd {

namespace {

[[noreturn]] void NotYet(const char* Operation) { throw platform::EAbstractError("TQRDLocalCursor", Operation); }

}  // namespace

void TQRDLocalCursor::CreateTable(TQRDFieldDefs*, TQRDIndexDefs*, TQRDConstraintDefs*) { NotYet("CreateTable"); }
void TQRDLocalCursor::DeleteTable(bool) { NotYet("DeleteTable"); }
void TQRDLocalCursor::EmptyTable() { NotYet("EmptyTable"); }
void TQRDLocalCursor::RenameTable(const std::u16string&) { NotYet("RenameTable"); }
void TQRDLocalCursor::RenameField(const std::u16string&, const std::u16string&) { NotYet("RenameField"); }
bool TQRDLocalCursor::RepairTable(std::string&, void*, TQRDConstraintDefs*) { NotYet("RepairTable"); }
void TQRDLocalCursor::AddForeignKey(TQRDConstraintDefForeignKey*) { NotYet("AddForeignKey"); }
void TQRDLocalCursor::DeleteConstraint(const std::u16string&, bool, bool) { NotYet("DeleteConstraint"); }
void TQRDLocalCursor::LoadTableFromStream(platform::TStream&) { NotYet("LoadTableFromStream"); }
void TQRDLocalCursor::SaveTableToStream(platform::TStream&, TQRDCompressionAlgorithm, uint8_t, int32_t, bool, bool) {
    NotYet("SaveTableToStream");
}
std::u16string TQRDLocalCursor::ExportTableToSQL(bool, bool, bool, bool, bool, bool, bool, bool) {
    NotYet("ExportTableToSQL");
}

void TQRDLocalCursor::UpdateTableDefinitions() {
    if (!FIsOpen || FTableData == nullptr) return;
    auto indexDefs = std::make_unique<TQRDIndexDefs>();
    if (FTableData->IndexManager() != nullptr) indexDefs->Assign(*FTableData->IndexManager()->IndexDefs());
    FIndexDefs = std::move(indexDefs);
    auto constraintDefs = std::make_unique<TQRDConstraintDefs>();
    if (FTableData->ConstraintManager() != nullptr)
        constraintDefs->Assign(*FTableData->ConstraintManager()->ConstraintDefs());
    FConstraintDefs = std::move(constraintDefs);
    InternalInitFieldDefs();
}

TQRDIndexDefs* TQRDLocalCursor::GetIndexDefs() {
    if (FIndexDefs != nullptr && FTableData != nullptr && FTableData->IndexManager() != nullptr)
        FIndexDefs->Assign(*FTableData->IndexManager()->IndexDefs());
    return FIndexDefs.get();
}

void TQRDLocalCursor::AddIndex(TQRDIndexDef*) { NotYet("AddIndex"); }
void TQRDLocalCursor::DeleteIndex(const std::u16string&) { NotYet("DeleteIndex"); }
void TQRDLocalCursor::DeleteAllIndexes() { NotYet("DeleteAllIndexes"); }
std::u16string TQRDLocalCursor::FindIndex(TQRDWideStringList*, TQRDWideStringList*, TQRDWideStringList*) {
    NotYet("FindIndex");
}

void TQRDLocalCursor::ReleaseTableData() noexcept {
    TQRDTableData* tableData = FTableData;
    FTableData = nullptr;
    if (tableData == nullptr || FInMemory || FTemporary) return;
    try {
        tableData->FreeIfNoSessionsConnected();
    } catch (...) {
    }
}

}  // namespace qrd
