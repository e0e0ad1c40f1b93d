// The table data's record reading, positions, record counts, visible-list upkeep,
// constraint checks and BLOB fields. Their bodies come with the table behaviour of
// the record operations; until then each raises the abstract-method error.

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;  // "Nil pointer occured"

[[noreturn]] void RaiseAbstract(const char* Operation) {
    throw platform::EAbstractError("TQRDTableData", Operation);
}

}  // namespace

bool TQRDTableData::IsRecordExists(TQRDCursor*) { RaiseAbstract("IsRecordExists"); }
TQRDGetRecordResult TQRDTableData::GetRecordBuffer(TQRDCursor*, TQRDGetRecordMode) {
    RaiseAbstract("GetRecordBuffer");
}
std::unique_ptr<TQRDStream> TQRDTableData::InternalCreateBlobStream(TQRDCursor*, bool, int32_t, TQRDBLOBOpenMode) {
    RaiseAbstract("InternalCreateBlobStream");
}
void TQRDTableData::WriteBLOBFieldToRecordBuffer(TQRDCursor*, int32_t, TQRDStream*) {
    RaiseAbstract("WriteBLOBFieldToRecordBuffer");
}
void TQRDTableData::ClearBLOBFieldInRecordBuffer(uint8_t*, int32_t) { RaiseAbstract("ClearBLOBFieldInRecordBuffer"); }
void TQRDTableData::CheckConstraints(TQRDCursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer,
                                     uint8_t* OldRecordBuffer, bool ToInsert, const TQRDRecordID& CurrentRecordID,
                                     bool SkipFKCheck) {
    if (FConstraintManager == nullptr || FConstraintManager->Empty()) return;
    FConstraintManager->CheckConstraints(Cursor, SessionID, NewRecordBuffer, OldRecordBuffer, ToInsert,
                                         CurrentRecordID, SkipFKCheck);
}
void TQRDTableData::CancelRecord(TQRDCursor*, bool) { RaiseAbstract("CancelRecord"); }
void TQRDTableData::DeleteVisibleRecords(TQRDCursor*) { RaiseAbstract("DeleteVisibleRecords"); }
void TQRDTableData::UpdateVisibleRecords(TQRDCursor*, TQRDWideStringList*, const std::vector<TQRDVariant*>&, bool) {
    RaiseAbstract("UpdateVisibleRecords");
}
int64_t TQRDTableData::GetRecordCount(TQRDCursor*, bool) { RaiseAbstract("GetRecordCount"); }
void TQRDTableData::SetRecNo(TQRDCursor*, int64_t) { RaiseAbstract("SetRecNo"); }
int64_t TQRDTableData::GetRecNo(TQRDCursor*) { RaiseAbstract("GetRecNo"); }

void TQRDTableData::ReadRecord(int32_t SessionID, TQRDNavigationInfo& NavigationInfo) {
    if (FRecordManager == nullptr) RaiseQRDError(10015, MsgNilPointer);
    if (FIndexManager == nullptr) RaiseQRDError(10380, MsgNilPointer);
    if (NavigationInfo.RecordBuffer == nullptr) RaiseQRDError(10016, MsgNilPointer);
    NavigationInfo.SessionID = SessionID;
    if (NavigationInfo.IndexID != -1 && NavigationInfo.GetRecordMode != grmCurrent) {
        FIndexManager->GetRecordBuffer(SessionID, NavigationInfo);
        return;
    }
    FRecordManager->SetRepair(FRepair);
    FRecordManager->GetRecordBuffer(NavigationInfo);
}

int64_t TQRDTableData::InternalGetRecordCount() {
    return FRecordManager != nullptr ? FRecordManager->GetRecordCount() : 0;
}
void TQRDTableData::ShowRecord(TQRDCursor*) { RaiseAbstract("ShowRecord"); }
void TQRDTableData::UpdateCursorAfterInsert(TQRDCursor*, void*) { RaiseAbstract("UpdateCursorAfterInsert"); }
void TQRDTableData::UpdateCursorAfterUpdate(TQRDCursor*) { RaiseAbstract("UpdateCursorAfterUpdate"); }
bool TQRDTableData::IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID, uint8_t* NewRecordBuffer,
                                             uint8_t* OldRecordBuffer, bool ToInsert, const TQRDRecordID&) {
    if (InternalGetRecordCount() == 0) return false;
    TQRDIndex* index = FIndexManager->OpenIndex(IndexID);
    return ToInsert ? !index->CanInsertRecord(SessionID, NewRecordBuffer)
                    : !index->CanUpdateRecord(SessionID, OldRecordBuffer, NewRecordBuffer);
}
bool TQRDTableData::IsBLOBModified(const uint8_t*, const TQRDFieldDef*) { RaiseAbstract("IsBLOBModified"); }
void TQRDTableData::SetBLOBModified(bool, uint8_t*, const TQRDFieldDef*) { RaiseAbstract("SetBLOBModified"); }
void TQRDTableData::ClearBLOBFieldsInRecordBuffer(uint8_t*) { RaiseAbstract("ClearBLOBFieldsInRecordBuffer"); }
void TQRDTableData::ClearTemporaryBLOBValues(TQRDCursor*) { RaiseAbstract("ClearTemporaryBLOBValues"); }
void TQRDTableData::SetBLOBValuesModified(bool, TQRDCursor*) { RaiseAbstract("SetBLOBValuesModified"); }

}  // namespace qrd
