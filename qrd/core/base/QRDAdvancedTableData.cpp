#include "qrd/core/base/QRDAdvancedTableData.h"

#include "platform/text/Errors.h"

namespace qrd {

namespace {

[[noreturn]] void RaiseAbstract(const char* Operation) {
    throw platform::EAbstractError("TQRDAdvancedTableData", Operation);
}

}  // namespace

TQRDAdvancedTableData::TQRDAdvancedTableData(TQRDDatabaseData* aDatabaseData) : TQRDTableData(aDatabaseData) {}

TQRDAdvancedTableData::~TQRDAdvancedTableData() { FLockManager.reset(); }

void TQRDAdvancedTableData::SaveMostUpdatedData(int32_t) {}

// Filled by the table behaviour that comes with the record operations.
void TQRDAdvancedTableData::LockTable(bool, TQRDBaseSession*, int32_t, bool) { RaiseAbstract("LockTable"); }
void TQRDAdvancedTableData::UnlockTable(bool, TQRDBaseSession*, bool) { RaiseAbstract("UnlockTable"); }
bool TQRDAdvancedTableData::FindRecord(TQRDCursor*, TQRDExpressionBase*, TQRDScanSearchCondition*, bool, bool,
                                       TQRDRecordID*, TQRDRecordBitmap*, bool, bool) {
    RaiseAbstract("FindRecord");
}
bool TQRDAdvancedTableData::IsRecordExists(TQRDCursor*) { RaiseAbstract("IsRecordExists"); }
TQRDGetRecordResult TQRDAdvancedTableData::GetRecordBuffer(TQRDCursor*, TQRDGetRecordMode) {
    RaiseAbstract("GetRecordBuffer");
}
bool TQRDAdvancedTableData::InsertRecord(TQRDCursor*) { RaiseAbstract("InsertRecord"); }
bool TQRDAdvancedTableData::DeleteRecord(TQRDCursor*) { RaiseAbstract("DeleteRecord"); }
bool TQRDAdvancedTableData::UpdateRecord(TQRDCursor*) { RaiseAbstract("UpdateRecord"); }
void TQRDAdvancedTableData::EditRecord(TQRDCursor*) { RaiseAbstract("EditRecord"); }
void TQRDAdvancedTableData::CancelRecord(TQRDCursor*, bool) { RaiseAbstract("CancelRecord"); }
void TQRDAdvancedTableData::DeleteVisibleRecords(TQRDCursor*) { RaiseAbstract("DeleteVisibleRecords"); }
void TQRDAdvancedTableData::UpdateVisibleRecords(TQRDCursor*, TQRDWideStringList*, const std::vector<TQRDVariant*>&,
                                                 bool) {
    RaiseAbstract("UpdateVisibleRecords");
}
int64_t TQRDAdvancedTableData::GetRecordCount(TQRDCursor*, bool) { RaiseAbstract("GetRecordCount"); }
void TQRDAdvancedTableData::SetRecNo(TQRDCursor*, int64_t) { RaiseAbstract("SetRecNo"); }
int64_t TQRDAdvancedTableData::GetRecNo(TQRDCursor*) { RaiseAbstract("GetRecNo"); }
int64_t TQRDAdvancedTableData::LastAutoincValue(int32_t, TQRDBaseSession*) { RaiseAbstract("LastAutoincValue"); }
void TQRDAdvancedTableData::SetLastAutoincValue(int64_t, int32_t, TQRDCursor*) {
    RaiseAbstract("SetLastAutoincValue");
}
void TQRDAdvancedTableData::ApplyChanges(uint32_t, TQRDDBStateType, uint32_t) { RaiseAbstract("ApplyChanges"); }
void TQRDAdvancedTableData::LoadMostUpdatedData(int32_t) { RaiseAbstract("LoadMostUpdatedData"); }

bool TQRDAdvancedTableData::TryToLockTableS(int32_t, bool) { RaiseAbstract("TryToLockTableS"); }
bool TQRDAdvancedTableData::TryToLockTableIRW(int32_t, bool) { RaiseAbstract("TryToLockTableIRW"); }
bool TQRDAdvancedTableData::TryToLockTableRW(int32_t) { RaiseAbstract("TryToLockTableRW"); }
bool TQRDAdvancedTableData::TryToLockTableX(int32_t) { RaiseAbstract("TryToLockTableX"); }
bool TQRDAdvancedTableData::TryToLockTableIS(int32_t) { RaiseAbstract("TryToLockTableIS"); }
bool TQRDAdvancedTableData::TryToLockRecordU(int32_t, const TQRDRecordID&) { RaiseAbstract("TryToLockRecordU"); }
void TQRDAdvancedTableData::TryToUnlockTableS(int32_t) { RaiseAbstract("TryToUnlockTableS"); }
void TQRDAdvancedTableData::TryToUnlockTableIRW(int32_t) { RaiseAbstract("TryToUnlockTableIRW"); }
void TQRDAdvancedTableData::TryToUnlockTableRW(int32_t) { RaiseAbstract("TryToUnlockTableRW"); }
void TQRDAdvancedTableData::TryToUnlockTableX(int32_t) { RaiseAbstract("TryToUnlockTableX"); }
void TQRDAdvancedTableData::TryToUnlockTableIS(int32_t) { RaiseAbstract("TryToUnlockTableIS"); }
void TQRDAdvancedTableData::TryToUnlockRecordU(int32_t, const TQRDRecordID&) { RaiseAbstract("TryToUnlockRecordU"); }
void TQRDAdvancedTableData::RemoveAllSessionLocks(int32_t) { RaiseAbstract("RemoveAllSessionLocks"); }
bool TQRDAdvancedTableData::TryToLockRWForCommit(int32_t) { RaiseAbstract("TryToLockRWForCommit"); }
void TQRDAdvancedTableData::Commit(int32_t) { RaiseAbstract("Commit"); }
void TQRDAdvancedTableData::Rollback(int32_t) { RaiseAbstract("Rollback"); }
void TQRDAdvancedTableData::CancelSessionChanges(int32_t) { RaiseAbstract("CancelSessionChanges"); }

}  // namespace qrd
