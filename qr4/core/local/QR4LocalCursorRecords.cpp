// The local cursor's records, indexes, editing and saved position.

#include "platform/text/Errors.h"
#include "qr4/core/local/QR4LocalEngine.h"

namespace qr4 {

void TQR4LocalCursor::InternalInitRecord(uint8_t*, bool) {
    throw platform::EAbstractError("TQR4LocalCursor", "InternalInitRecord");
}

bool TQR4LocalCursor::IsRecordExists() {
    throw platform::EAbstractError("TQR4LocalCursor", "IsRecordExists");
}

int64_t TQR4LocalCursor::GetRecordCount() {
    throw platform::EAbstractError("TQR4LocalCursor", "GetRecordCount");
}

TQR4GetRecordResult TQR4LocalCursor::GetRecordBuffer(TQR4GetRecordMode) {
    throw platform::EAbstractError("TQR4LocalCursor", "GetRecordBuffer");
}

void TQR4LocalCursor::SetRecNo(int64_t) {
    throw platform::EAbstractError("TQR4LocalCursor", "SetRecNo");
}

int64_t TQR4LocalCursor::GetRecNo() {
    throw platform::EAbstractError("TQR4LocalCursor", "GetRecNo");
}

int64_t TQR4LocalCursor::LastAutoincValue(int32_t) {
    throw platform::EAbstractError("TQR4LocalCursor", "LastAutoincValue");
}

void TQR4LocalCursor::SetLastAutoincValue(int64_t, int32_t) {
    throw platform::EAbstractError("TQR4LocalCursor", "SetLastAutoincValue");
}

TQR4IndexDefs* TQR4LocalCursor::GetIndexDefs() {
    throw platform::EAbstractError("TQR4LocalCursor", "GetIndexDefs");
}

void TQR4LocalCursor::AddIndex(TQR4IndexDef*) {
    throw platform::EAbstractError("TQR4LocalCursor", "AddIndex");
}

void TQR4LocalCursor::DeleteIndex(const std::string&) {
    throw platform::EAbstractError("TQR4LocalCursor", "DeleteIndex");
}

void TQR4LocalCursor::DeleteAllIndexes() {
    throw platform::EAbstractError("TQR4LocalCursor", "DeleteAllIndexes");
}

std::string TQR4LocalCursor::FindIndex(std::vector<std::string>*, std::vector<std::string>*, std::vector<std::string>*) {
    throw platform::EAbstractError("TQR4LocalCursor", "FindIndex");
}

std::string TQR4LocalCursor::FindOrCreateIndex(std::vector<std::string>*, std::vector<std::string>*, std::vector<std::string>*) {
    throw platform::EAbstractError("TQR4LocalCursor", "FindOrCreateIndex");
}

void TQR4LocalCursor::InternalInsert() {
    throw platform::EAbstractError("TQR4LocalCursor", "InternalInsert");
}

void TQR4LocalCursor::InternalEdit() {
    throw platform::EAbstractError("TQR4LocalCursor", "InternalEdit");
}

void TQR4LocalCursor::InternalCancel(bool) {
    throw platform::EAbstractError("TQR4LocalCursor", "InternalCancel");
}

void TQR4LocalCursor::InternalPost(bool) {
    throw platform::EAbstractError("TQR4LocalCursor", "InternalPost");
}

void TQR4LocalCursor::InternalDelete() {
    throw platform::EAbstractError("TQR4LocalCursor", "InternalDelete");
}

void TQR4LocalCursor::DeleteVisibleRecords() {
    throw platform::EAbstractError("TQR4LocalCursor", "DeleteVisibleRecords");
}

void TQR4LocalCursor::UpdateVisibleRecords(const std::vector<std::string>&, const std::vector<TQR4Variant*>&, bool) {
    throw platform::EAbstractError("TQR4LocalCursor", "UpdateVisibleRecords");
}

void TQR4LocalCursor::SaveCurrentPosition() {
    throw platform::EAbstractError("TQR4LocalCursor", "SaveCurrentPosition");
}

void TQR4LocalCursor::RestoreSavedPosition() {
    throw platform::EAbstractError("TQR4LocalCursor", "RestoreSavedPosition");
}

void TQR4LocalCursor::FreeSavedPosition() {
    throw platform::EAbstractError("TQR4LocalCursor", "FreeSavedPosition");
}

}  // namespace qr4
