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

// The types whose value is a plain run of MemoryDataSize bytes: neither text nor BLOB
// (aftShortint .. aftVarBytes), told in one compare.
inline bool IsPlainFixed(TQR4AdvancedFieldType Type) {
    return static_cast<uint8_t>(Type - aftShortint) <= static_cast<uint8_t>(aftVarBytes - aftShortint);
}

}  // namespace record_buffer

// The kinds other than a plain fixed value of a non-negative size, for a non-NULL field
// and a Buffer that is not nil, out of line: text, BLOB and the types outside the table.
bool GetRecordBufferOtherFieldData(int32_t FieldNo, const TQR4FieldDef& Def, void* Buffer,
                                   const uint8_t* RecordBuffer);
// The same for a write with a Buffer that is not nil.
void SetRecordBufferOtherFieldData(int32_t FieldNo, const TQR4FieldDef& Def, const void* Buffer,
                                   uint8_t* RecordBuffer);

// False for a NULL field (Buffer untouched); true for a nil Buffer and for a BLOB field
// (nothing copied). A wide text field puts the address of its data inside RecordBuffer
// into the first pointer-sized cell of Buffer; ANSI text is copied up to its first zero
// byte, at most MemoryDataSize - 1 bytes, then one zero byte; other types copy
// MemoryDataSize bytes. 10000 for a field number outside the list, before anything is
// read. The plain fixed values are copied here; the other kinds in
// GetRecordBufferOtherFieldData.
inline bool GetRecordBufferFieldData(int32_t FieldNo, const TQR4FieldDefs& FieldDefs, void* Buffer,
                                     const uint8_t* RecordBuffer) {
    using namespace record_buffer;
    const TQR4FieldDef& def = CheckedField(FieldNo, FieldDefs, 10000);
    if (IsNullBit(FieldNo, RecordBuffer)) return false;
    if (Buffer == nullptr) return true;
    if (IsPlainFixed(def.AdvancedFieldType) && def.MemoryDataSize >= 0) {
        common::CopyFixedValue(Buffer, RecordBuffer + def.MemoryOffset, def.MemoryDataSize);
        return true;
    }
    return GetRecordBufferOtherFieldData(FieldNo, def, Buffer, RecordBuffer);
}

// A nil Buffer sets the NULL bit only. Otherwise the bit is cleared and the value copied:
// text is read no further than MemoryDataSize bytes and cut so that its terminator fits
// (empty text sets NULL again); other types, BLOB types included, copy MemoryDataSize
// bytes. Def is field FieldNo of the record's definitions, which the caller has looked up
// within them. The plain fixed values are written here; the other kinds in
// SetRecordBufferOtherFieldData.
[[gnu::always_inline]] inline void SetRecordBufferDefData(int32_t FieldNo, const TQR4FieldDef& Def,
                                                          const void* Buffer, uint8_t* RecordBuffer) {
    using namespace record_buffer;
    if (Buffer == nullptr) {
        SetNullBit(true, FieldNo, RecordBuffer);
        return;
    }
    if (IsPlainFixed(Def.AdvancedFieldType) && Def.MemoryDataSize >= 0) {
        SetNullBit(false, FieldNo, RecordBuffer);
        common::CopyFixedValue(RecordBuffer + Def.MemoryOffset, static_cast<const uint8_t*>(Buffer), Def.MemoryDataSize);
        return;
    }
    SetRecordBufferOtherFieldData(FieldNo, Def, Buffer, RecordBuffer);
}

// SetRecordBufferDefData for field FieldNo of FieldDefs: 10004 for a number outside the
// list, before anything is written.
inline void SetRecordBufferFieldData(int32_t FieldNo, const TQR4FieldDefs& FieldDefs, const void* Buffer,
                                     uint8_t* RecordBuffer) {
    SetRecordBufferDefData(FieldNo, record_buffer::CheckedField(FieldNo, FieldDefs, 10004), Buffer, RecordBuffer);
}

}  // namespace qr4
