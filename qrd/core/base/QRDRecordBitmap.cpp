#include "qrd/core/base/QRDRecordBitmap.h"

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgNilPointer = 64980;  // "Nil pointer occured"

[[noreturn]] void RaiseAbstract(const char* Operation) {
    throw platform::EAbstractError("TQRDRecordBitmap", Operation);
}

}  // namespace

TQRDRecordBitmap::TQRDRecordBitmap(TQRDTableData* aTableData) : FTableData(aTableData) {
    if (aTableData == nullptr) RaiseQRDError(10425, MsgNilPointer);
    FVisibleRecords = std::make_unique<TQRDRecordIDArray>(0, 100, 10);
    FVisibleRecords->InMemory = aTableData->InMemory();
    FVisibleRecords->Temporary = aTableData->Temporary();
}

TQRDRecordBitmap::~TQRDRecordBitmap() = default;

// Filled by the table behaviour that comes with the record operations.
int64_t TQRDRecordBitmap::GetRecordCount() { RaiseAbstract("GetRecordCount"); }
int64_t TQRDRecordBitmap::GetRecNoByRecordID(const TQRDRecordID&) { RaiseAbstract("GetRecNoByRecordID"); }
TQRDRecordID TQRDRecordBitmap::GetRecordIDByRecNo(int64_t) { RaiseAbstract("GetRecordIDByRecNo"); }
bool TQRDRecordBitmap::IsRecordVisible(const TQRDRecordID&) { RaiseAbstract("IsRecordVisible"); }
void TQRDRecordBitmap::InsertVisibleRecord(TQRDRecordID&, const TQRDRecordID&, bool, bool) {
    RaiseAbstract("InsertVisibleRecord");
}
void TQRDRecordBitmap::ShowRecord(const TQRDRecordID&) { RaiseAbstract("ShowRecord"); }
void TQRDRecordBitmap::HideRecord(const TQRDRecordID&) { RaiseAbstract("HideRecord"); }
void TQRDRecordBitmap::ClearVisibleRecords() { RaiseAbstract("ClearVisibleRecords"); }
void TQRDRecordBitmap::GetRecord(TQRDNavigationInfo&) { RaiseAbstract("GetRecord"); }
void TQRDRecordBitmap::PrepareBitmapForActivation() { RaiseAbstract("PrepareBitmapForActivation"); }
void TQRDRecordBitmap::SetActive(bool) { RaiseAbstract("SetActive"); }

}  // namespace qrd
