#pragma once
// Reading and writing one field of a memory record buffer in the layout the field list
// keeps: a NULL bitmap (bit FieldNo set = NULL), then each field at its MemoryOffset with
// MemoryDataSize bytes. Text fields hold zero-terminated text, one zero byte after ANSI
// text and two after wide text, the terminator inside the field.
//
// Every record read and written asks these for each field, so they are inline here; the
// errors are raised out of line, which keeps the callers' frames small.

#include <cstdint>
#include <cstring>

#include "common/FixedValueCopy.h"
#include "qr4/core/base/QR4MetaDefs.h"

namespace qr4 {

// The field number Code: "Invalid field number - FieldNo = %d, FieldCount = %d".
[[noreturn, gnu::noinline, gnu::cold]] void RaiseRecordBufferFieldNumber(int32_t Code, int32_t FieldNo,
                                                                         int32_t FieldCount);
// Code: "Error getting field data - FieldNo = %d, MemoryOffset = %d, MemoryDataSize = %d".
[[noreturn, gnu::noinline, gnu::cold]] void RaiseRecordBufferFieldCopy(int32_t Code, int32_t FieldNo,
                                                                       int32_t MemoryOffset, int32_t MemoryDataSize);
// Bytes of wide text before its terminator, looking at no more than Limit bytes: the
// first zero code unit at an even offset.
int32_t BoundedWideTextLength(const uint8_t* Text, int32_t Limit);

namespace record_buffer {

// Whether FieldNo lies in 0 .. Count - 1 (Count is never negative), in one compare.
inline bool IsFieldNumberIn(int32_t FieldNo, int32_t Count) {
    return static_cast<uint32_t>(FieldNo) < static_cast<uint32_t>(Count);
}

inline const TQR4FieldDef& CheckedField(int32_t FieldNo, const TQR4FieldDefs& FieldDefs, int32_t Code) {
    if (!IsFieldNumberIn(FieldNo, FieldDefs.Count())) RaiseRecordBufferFieldNumber(Code, FieldNo, FieldDefs.Count());
    return *FieldDefs.ItemAt(FieldNo);
}

inline bool IsWideText(TQR4AdvancedFieldType Type) { return Type == aftWideChar || Type == aftWideString; }
inline bool IsAnsiText(TQR4AdvancedFieldType Type) { return Type == aftChar || Type == aftString; }
inline bool IsBLOB(TQR4AdvancedFieldType Type) {
    return Type == aftBlob || Type == aftGraphic || Type == aftMemo || Type == aftFormattedMemo || Type == aftWideMemo;
}

// Bytes of ANSI text before its first zero byte, looking at no more than Limit bytes.
inline int32_t BoundedAnsiTextLength(const uint8_t* Text, int32_t Limit) {
    const void* zero = std::memchr(Text, 0, static_cast<size_t>(Limit));
    return zero == nullptr ? Limit : static_cast<int32_t>(static_cast<const uint8_t*>(zero) - Text);
}

// The field's NULL bit, read here rather than through a call: every field read asks it.
inline bool IsNullBit(int32_t FieldNo, const uint8_t* RecordBuffer) {
    const auto bit = static_cast<uint32_t>(FieldNo);  // checked non-negative by the caller
    return ((RecordBuffer[bit / 8] >> (bit % 8)) & 1) != 0;
}

// Sets or clears the field's NULL bit in place: every field write changes it.
inline void SetNullBit(bool Null, int32_t FieldNo, uint8_t* RecordBuffer) {
    const auto bit = static_cast<uint32_t>(FieldNo);  // checked non-negative by the caller
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    uint8_t& byte = RecordBuffer[bit / 8];
    byte = Null ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
}

}  // namespace record_buffer

// False for a NULL field (Buffer untouched); true for a nil Buffer and for a BLOB field
// (nothing copied). A wide text field puts the address of its data inside RecordBuffer
// into the first pointer-sized cell of Buffer; ANSI text is copied up to its first zero
// byte, at most MemoryDataSize - 1 bytes, then one zero byte; other types copy
// MemoryDataSize bytes. 10000 for a field number outside the list, before anything is
// read.
inline bool GetRecordBufferFieldData(int32_t FieldNo, const TQR4FieldDefs& FieldDefs, void* Buffer,
                                     const uint8_t* RecordBuffer) {
    using namespace record_buffer;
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
        if (def.MemoryDataSize < 1) RaiseRecordBufferFieldCopy(10733, FieldNo, def.MemoryOffset, 0);
        const int32_t length = BoundedAnsiTextLength(place, def.MemoryDataSize - 1);
        auto* out = static_cast<uint8_t*>(Buffer);
        std::memcpy(out, place, static_cast<size_t>(length));
        out[length] = 0;
        return true;
    }
    if (def.MemoryDataSize < 0) RaiseRecordBufferFieldCopy(10002, FieldNo, def.MemoryOffset, def.MemoryDataSize);
    common::CopyFixedValue(Buffer, place, def.MemoryDataSize);
    return true;
}

// A nil Buffer sets the NULL bit only. Otherwise the bit is cleared and the value copied:
// text is read no further than MemoryDataSize bytes and cut so that its terminator fits
// (empty text sets NULL again); other types, BLOB types included, copy MemoryDataSize
// bytes. 10004 for a field number outside the list, before anything is written.
inline void SetRecordBufferFieldData(int32_t FieldNo, const TQR4FieldDefs& FieldDefs, const void* Buffer,
                                     uint8_t* RecordBuffer) {
    using namespace record_buffer;
    const TQR4FieldDef& def = CheckedField(FieldNo, FieldDefs, 10004);
    if (Buffer == nullptr) {
        SetNullBit(true, FieldNo, RecordBuffer);
        return;
    }
    const TQR4AdvancedFieldType type = def.AdvancedFieldType;
    uint8_t* place = RecordBuffer + def.MemoryOffset;
    if (!IsAnsiText(type) && !IsWideText(type)) {
        if (def.MemoryDataSize < 0) RaiseRecordBufferFieldCopy(10732, FieldNo, def.MemoryOffset, def.MemoryDataSize);
        SetNullBit(false, FieldNo, RecordBuffer);
        common::CopyFixedValue(place, static_cast<const uint8_t*>(Buffer), def.MemoryDataSize);
        return;
    }
    const bool wide = IsWideText(type);
    const int32_t terminator = wide ? 2 : 1;
    if (def.MemoryDataSize < terminator)
        RaiseRecordBufferFieldCopy(10734, FieldNo, def.MemoryOffset, def.MemoryDataSize);
    const auto* text = static_cast<const uint8_t*>(Buffer);
    int32_t length = wide ? BoundedWideTextLength(text, def.MemoryDataSize)
                          : BoundedAnsiTextLength(text, def.MemoryDataSize);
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
