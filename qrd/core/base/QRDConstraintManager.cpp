#include "qrd/core/base/QRDConstraintManager.h"

#include "platform/text/Errors.h"

namespace qrd {

namespace {

[[noreturn]] void RaiseAbstract(const char* Operation) {
    throw platform::EAbstractError("TQRDBaseConstraintManager", Operation);
}

}  // namespace

TQRDBaseConstraintManager::TQRDBaseConstraintManager(TQRDTableData* aTableData)
    : FConstraintDefs(std::make_unique<TQRDConstraintDefs>()), FTableData(aTableData) {}

TQRDBaseConstraintManager::~TQRDBaseConstraintManager() = default;

// Filled by the table behaviour that comes with the record operations.
void TQRDBaseConstraintManager::LoadFromStream(platform::TStream&) { RaiseAbstract("LoadFromStream"); }
void TQRDBaseConstraintManager::SaveToStream(platform::TStream&) { RaiseAbstract("SaveToStream"); }
void TQRDBaseConstraintManager::CheckConstraints(TQRDCursor*, int32_t, uint8_t*, uint8_t*, bool,
                                                 const TQRDRecordID&, bool) {
    RaiseAbstract("CheckConstraints");
}
void TQRDBaseConstraintManager::LinkObjectId(TQRDConstraintDef*) { RaiseAbstract("LinkObjectId"); }
void TQRDBaseConstraintManager::LinkObjectIds() { RaiseAbstract("LinkObjectIds"); }
void TQRDBaseConstraintManager::FillConstraintAutoNames() { RaiseAbstract("FillConstraintAutoNames"); }
void TQRDBaseConstraintManager::AddConstraintFromIndex(TQRDIndexDef*) { RaiseAbstract("AddConstraintFromIndex"); }
void TQRDBaseConstraintManager::DeleteConstraintForIndexID(int32_t) { RaiseAbstract("DeleteConstraintForIndexID"); }
TQRDConstraintDefForeignKeyAction* TQRDBaseConstraintManager::AddForeignKeyAction(TQRDConstraintDefForeignKey*,
                                                                                  const std::u16string&, int32_t) {
    RaiseAbstract("AddForeignKeyAction");
}

}  // namespace qrd
