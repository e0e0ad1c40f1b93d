#include "qr4/core/base/QR4RecordBuffer.h"

#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t MsgInvalidFieldNumber = 64420;  // "Invalid field number - FieldNo = %d, FieldCount = %d"
// "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d"
constexpr int32_t MsgFieldDataCopy = 64425;

}  // namespace

void RaiseRecordBufferFieldNumber(int32_t Code, int32_t FieldNo, int32_t FieldCount) {
    RaiseQR4Error(Code, MsgInvalidFieldNumber, {FieldNo, FieldCount});
}

void RaiseRecordBufferFieldCopy(int32_t Code, int32_t FieldNo, int32_t MemoryOffset, int32_t MemoryDataSize) {
    RaiseQR4Error(Code, MsgFieldDataCopy, {FieldNo, MemoryOffset, MemoryDataSize});
}

int32_t BoundedWideTextLength(const uint8_t* Text, int32_t Limit) {
    int32_t n = 0;
    while (n + 1 < Limit && (Text[n] != 0 || Text[n + 1] != 0)) n += 2;
    return n + 1 < Limit ? n : Limit - Limit % 2;
}

}  // namespace qr4
