#include "qr4/core/base/QR4RecordBuffer.h"

#include <cstring>

#include "common/FixedValueCopy.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

namespace {

constexpr int32_t MsgInvalidFieldNumber = 64420;  // "Invalid field number - FieldNo = %d, FieldCount = %d"
// "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d"
constexpr int32_t MsgFieldDataCopy = 64425;

const TQR4FieldDef& CheckedField(int32_t FieldNo, const TQR4FieldDefs& FieldDefs, int32_t Code) {
    if (FieldNo < 0 || FieldNo >= FieldDefs.Count())
        RaiseQR4Error(Code, MsgInvalidFieldNumber, {FieldNo, FieldDefs.Count()});
    return *FieldDefs.GetItem(FieldNo);
}

bool IsWideText(TQR4AdvancedFieldType Type) { return Type == aftWideChar || Type == aftWideString; }
bool IsAnsiText(TQR4AdvancedFieldType Type) { return Type == aftChar || Type == aftString; }
bool IsBLOB(TQR4AdvancedFieldType Type) {
    return Type == aftBlob || Type == aftGraphic || Type == aftMemo || Type == aftFormattedMemo || Type == aftWideMemo;
}

// Bytes of text before its terminator, looking at no more than Limit bytes: the first
// zero byte, or for wide text the first zero code unit at an even offset.
int32_t BoundedTextLength(const uint8_t* Text, int32_t Limit, bool Wide) {
    if (!Wide) {
        const void* zero = std::memchr(Text, 0, static_cast<size_t>(Limit));
        return zero == nullptr ? Limit : static_cast<int32_t>(static_cast<const uint8_t*>(zero) - Text);
    }
    int32_t n = 0;
    while (n + 1 < Limit && (Text[n] != 0 || Text[n + 1] != 0)) n += 2;
    return n + 1 < Limit ? n : Limit - Limit % 2;
}

// The field's NULL bit, read here rather than through a call: every field read asks it.
bool IsNullBit(int32_t FieldNo, const uint8_t* RecordBuffer) {
    return ((RecordBuffer[FieldNo / 8] >> (FieldNo % 8)) & 1) != 0;
}

// Sets or clears the field's NULL bit in place: every field write changes it.
void SetNullBit(bool Null, int32_t FieldNo, uint8_t* RecordBuffer) {
    const auto bit = static_cast<uint32_t>(FieldNo);  // checked non-negative by the caller
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    uint8_t& byte = RecordBuffer[bit / 8];
    byte = Null ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

}  // namespace

bool GetRecordBufferFieldData(int32_t FieldNo, const TQR4FieldDefs& FieldDefs, void* Buffer,
                              const uint8_t* RecordBuffer) {
    const TQR4FieldDef& def = CheckedField(FieldNo, FieldDefs, 10000);
    if (IsNullBit(FieldNo, RecordBuffer)) return false;
    if (Buffer == nullptr) return true;
    const TQR4AdvancedFieldType type = def.AdvancedFieldType;
    if (IsBLOB(type)) return true;
    const uint8_t* place = RecordBuffer + def.MemoryOffset;
    if (IsWideText(type)) {
        // The components read the field in place through this cell.
        const void* address = place;
        std::memcpy(Buffer, &address, sizeof address);
        return true;
    }
    if (IsAnsiText(type)) {
        if (def.MemoryDataSize < 1) RaiseQR4Error(10733, MsgFieldDataCopy, {FieldNo, def.MemoryOffset, 0});
        const int32_t length = BoundedTextLength(place, def.MemoryDataSize - 1, false);
        auto* out = static_cast<uint8_t*>(Buffer);
        std::memcpy(out, place, static_cast<size_t>(length));
        out[length] = 0;
        return true;
    }
    if (def.MemoryDataSize < 0)
        RaiseQR4Error(10002, MsgFieldDataCopy, {FieldNo, def.MemoryOffset, def.MemoryDataSize});
    common::CopyFixedValue(Buffer, place, def.MemoryDataSize);
    return true;
}

void SetRecordBufferFieldData(int32_t FieldNo, const TQR4FieldDefs& FieldDefs, const void* Buffer,
                              uint8_t* RecordBuffer) {
    const TQR4FieldDef& def = CheckedField(FieldNo, FieldDefs, 10004);
    if (Buffer == nullptr) {
        SetNullBit(true, FieldNo, RecordBuffer);
        return;
    }
    const TQR4AdvancedFieldType type = def.AdvancedFieldType;
    uint8_t* place = RecordBuffer + def.MemoryOffset;
    if (!IsAnsiText(type) && !IsWideText(type)) {
        if (def.MemoryDataSize < 0)
            RaiseQR4Error(10732, MsgFieldDataCopy, {FieldNo, def.MemoryOffset, def.MemoryDataSize});
        SetNullBit(false, FieldNo, RecordBuffer);
        common::CopyFixedValue(place, static_cast<const uint8_t*>(Buffer), def.MemoryDataSize);
        return;
    }
    const bool wide = IsWideText(type);
    const int32_t terminator = wide ? 2 : 1;
    if (def.MemoryDataSize < terminator)
        RaiseQR4Error(10734, MsgFieldDataCopy, {FieldNo, def.MemoryOffset, def.MemoryDataSize});
    int32_t length = BoundedTextLength(static_cast<const uint8_t*>(Buffer), def.MemoryDataSize, wide);
    if (length == 0) {
        SetNullBit(true, FieldNo, RecordBuffer);
        return;
    }
    SetNullBit(false, FieldNo, RecordBuffer);
    if (length + terminator > def.MemoryDataSize) length = def.MemoryDataSize - terminator;
    std::memcpy(place, Buffer, static_cast<size_t>(length));
    std::memset(place + length, 0, static_cast<size_t>(terminator));
}

}  // namespace qr4
