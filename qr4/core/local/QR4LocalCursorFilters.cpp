// The local cursor's filters, Locate, ranges, projection and table locks.

#include "platform/text/Errors.h"
#include "qr4/core/local/QR4LocalEngine.h"

namespace qr4 {

void TQR4LocalCursor::DisableRecordBitmap() {
    throw platform::EAbstractError("TQR4LocalCursor", "DisableRecordBitmap");
}

void TQR4LocalCursor::ApplyDistinct(std::vector<std::string>*, std::vector<std::string>*, std::vector<std::string>*) {
    throw platform::EAbstractError("TQR4LocalCursor", "ApplyDistinct");
}

void TQR4LocalCursor::ApplyProjection(std::vector<std::string>*, std::vector<std::string>*) {
    throw platform::EAbstractError("TQR4LocalCursor", "ApplyProjection");
}

void TQR4LocalCursor::ActivateFilters(const std::string&, bool, bool) {
    throw platform::EAbstractError("TQR4LocalCursor", "ActivateFilters");
}

void TQR4LocalCursor::DeactivateFilters() {
    throw platform::EAbstractError("TQR4LocalCursor", "DeactivateFilters");
}

bool TQR4LocalCursor::Locate(const std::string&, const platform::Variant&, bool, bool) {
    throw platform::EAbstractError("TQR4LocalCursor", "Locate");
}

bool TQR4LocalCursor::FindKey(TQR4SearchCondition) {
    throw platform::EAbstractError("TQR4LocalCursor", "FindKey");
}

void TQR4LocalCursor::ResetRange() {
    throw platform::EAbstractError("TQR4LocalCursor", "ResetRange");
}

void TQR4LocalCursor::ApplyRange(uint8_t*, uint8_t*, int32_t, int32_t, bool, bool) {
    throw platform::EAbstractError("TQR4LocalCursor", "ApplyRange");
}

void TQR4LocalCursor::SetSQLFilter(TQR4ScanConditionSource*) {
    throw platform::EAbstractError("TQR4LocalCursor", "SetSQLFilter");
}

void TQR4LocalCursor::LockTableForRead() {
    throw platform::EAbstractError("TQR4LocalCursor", "LockTableForRead");
}

void TQR4LocalCursor::UnlockTableForRead() {
    throw platform::EAbstractError("TQR4LocalCursor", "UnlockTableForRead");
}

void TQR4LocalCursor::LockTableS(int32_t) {
    throw platform::EAbstractError("TQR4LocalCursor", "LockTableS");
}

void TQR4LocalCursor::UnlockTableS(int32_t) {
    throw platform::EAbstractError("TQR4LocalCursor", "UnlockTableS");
}

void TQR4LocalCursor::LockTableIRW(int32_t) {
    throw platform::EAbstractError("TQR4LocalCursor", "LockTableIRW");
}

void TQR4LocalCursor::UnlockTableIRW(int32_t) {
    throw platform::EAbstractError("TQR4LocalCursor", "UnlockTableIRW");
}

void TQR4LocalCursor::LockTableRW(int32_t) {
    throw platform::EAbstractError("TQR4LocalCursor", "LockTableRW");
}

void TQR4LocalCursor::UnlockTableRW(int32_t) {
    throw platform::EAbstractError("TQR4LocalCursor", "UnlockTableRW");
}

bool TQR4LocalCursor::TryToLockTableS() {
    throw platform::EAbstractError("TQR4LocalCursor", "TryToLockTableS");
}

bool TQR4LocalCursor::TryToUnlockTableS() {
    throw platform::EAbstractError("TQR4LocalCursor", "TryToUnlockTableS");
}

bool TQR4LocalCursor::TryToLockTableIRW() {
    throw platform::EAbstractError("TQR4LocalCursor", "TryToLockTableIRW");
}

bool TQR4LocalCursor::TryToUnlockTableIRW() {
    throw platform::EAbstractError("TQR4LocalCursor", "TryToUnlockTableIRW");
}

bool TQR4LocalCursor::TryToLockTableRW() {
    throw platform::EAbstractError("TQR4LocalCursor", "TryToLockTableRW");
}

bool TQR4LocalCursor::TryToUnlockTableRW() {
    throw platform::EAbstractError("TQR4LocalCursor", "TryToUnlockTableRW");
}

}  // namespace qr4
