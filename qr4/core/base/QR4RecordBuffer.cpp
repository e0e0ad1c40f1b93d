/*
 * Handles the field kinds that the inline accessors in the header pass on: text, BLOB types, and
 * values that are not plain fixed ones. Reading either hands out an address inside the record or
 * copies the value; writing keeps the NULL bit in step with the data. Sizes are checked before the
 * record or the caller's buffer is changed, so an error leaves both as they were.
 */
#include "qr4/core/base/QR4RecordBuffer.h"

#include <cstring>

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
    // Both bytes of a unit must be zero to end the text, since a single zero byte is common in
    // wide characters. Without a terminator the result is Limit rounded down to even: 7 gives 6.
    int32_t n = 0;
    while (n + 1 < Limit && (Text[n] != 0 || Text[n + 1] != 0)) n += 2;
    return n + 1 < Limit ? n : Limit - Limit % 2;
}

bool GetRecordBufferOtherFieldData(int32_t FieldNo, const TQR4FieldDef& Def, void* Buffer,
                                   const uint8_t* RecordBuffer) {
    using namespace record_buffer;
    const TQR4AdvancedFieldType type = Def.AdvancedFieldType;
    if (IsBLOB(type)) return true;
    const uint8_t* place = RecordBuffer + Def.MemoryOffset;
    if (IsWideText(type)) {
        // The components read the field in place through this cell.
        const void* address = place;
        // Only the address is stored, so it is valid no longer than the record buffer itself.
        // Copying it bytewise puts no alignment demand on Buffer.
        std::memcpy(Buffer, &address, sizeof address);
        return true;
    }
    if (IsAnsiText(type)) {
        // A size of 0 would make the limit below -1, which turns into a huge length inside memchr.
        if (Def.MemoryDataSize < 1) RaiseRecordBufferFieldCopy(10733, FieldNo, Def.MemoryOffset, 0);
        // One byte is held back for the terminator: a field of 11 bytes yields at most 10 bytes of
        // text, so Buffer needs room for 11.
        const int32_t length = BoundedAnsiTextLength(place, Def.MemoryDataSize - 1);
        auto* out = static_cast<uint8_t*>(Buffer);
        std::memcpy(out, place, static_cast<size_t>(length));
        out[length] = 0;
        return true;
    }
    if (Def.MemoryDataSize < 0) RaiseRecordBufferFieldCopy(10002, FieldNo, Def.MemoryOffset, Def.MemoryDataSize);
    common::CopyFixedValue(Buffer, place, Def.MemoryDataSize);
    return true;
}

void SetRecordBufferOtherFieldData(int32_t FieldNo, const TQR4FieldDef& Def, const void* Buffer,
                                   uint8_t* RecordBuffer) {
    using namespace record_buffer;
    const TQR4AdvancedFieldType type = Def.AdvancedFieldType;
    uint8_t* place = RecordBuffer + Def.MemoryOffset;
    if (!IsAnsiText(type) && !IsWideText(type)) {
        // Checked before the NULL bit is cleared, so a failed write does not mark the field as
        // filled.
        if (Def.MemoryDataSize < 0) RaiseRecordBufferFieldCopy(10732, FieldNo, Def.MemoryOffset, Def.MemoryDataSize);
        SetNullBit(false, FieldNo, RecordBuffer);
        common::CopyFixedValue(place, static_cast<const uint8_t*>(Buffer), Def.MemoryDataSize);
        return;
    }
    const bool wide = IsWideText(type);
    const int32_t terminator = wide ? 2 : 1;
    if (Def.MemoryDataSize < terminator)
        RaiseRecordBufferFieldCopy(10734, FieldNo, Def.MemoryOffset, Def.MemoryDataSize);
    const auto* text = static_cast<const uint8_t*>(Buffer);
    int32_t length = wide ? BoundedWideTextLength(text, Def.MemoryDataSize)
                          : BoundedAnsiTextLength(text, Def.MemoryDataSize);
    // Empty text is stored as NULL, and the field's old bytes stay in place behind the bit.
    if (length == 0) {
        SetNullBit(true, FieldNo, RecordBuffer);
        return;
    }
    SetNullBit(false, FieldNo, RecordBuffer);
    // Text that fills the field gives way to its terminator. HELLO in a 5-byte ANSI field is
    // stored as HELL and a zero; wide text of 10 bytes in a 10-byte field keeps 8.
    if (length + terminator > Def.MemoryDataSize) length = Def.MemoryDataSize - terminator;
    std::memcpy(place, Buffer, static_cast<size_t>(length));
    // Only the terminator is written, so bytes after it keep their former content.
    std::memset(place + length, 0, static_cast<size_t>(terminator));
}

}  // namespace qr4
