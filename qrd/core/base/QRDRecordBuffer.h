#pragma once
// Reading and writing one field of a record buffer: a NULL bitmap of one bit per
// field (bit FieldNo mod 8 of byte FieldNo div 8; set = NULL), then the fields at
// their memory offsets. Text fields hold zero-terminated text (one zero byte after
// ANSI text, two after wide text). Every copy stays inside the record buffer's size.

#include <cstdint>

#include "common/FixedValueCopy.h"
#include "qrd/core/base/QRDMetaDefs.h"

namespace qrd {

// False for a NULL field; true for a nil Buffer (a test for NULL) and for a BLOB
// field (nothing copied); otherwise copies the field into Buffer: text up to and
// with its terminator, at most MemoryDataSize bytes, other types MemoryDataSize
// bytes. 10000 for a bad field number; a copy that would pass RecordBufferSize
// raises 10733 (ANSI text), 70733 (wide text) or 10002 (other types) and copies
// nothing.
bool GetRecordBufferFieldData(int32_t FieldNo, const TQRDFieldDefs& FieldDefs, void* Buffer,
                              const uint8_t* RecordBuffer, int32_t RecordBufferSize);
// The same read of field FieldNo, whose definition Def the caller has taken from the
// list at that number (the number checked against the list already). Inline below: a
// fixed field's read is a few checks and one move at the caller.
inline bool GetRecordBufferFieldDataOf(int32_t FieldNo, const TQRDFieldDef& Def, void* Buffer,
                                       const uint8_t* RecordBuffer, int32_t RecordBufferSize);

// A nil Buffer sets the NULL bit; otherwise clears it and copies the value: text
// is cut so that its terminator fits the field (empty text sets NULL again), other
// types copy MemoryDataSize bytes. 10004 for a bad field number; a copy that would
// pass RecordBufferSize raises 10734 (text) or 10732 (other types) and changes
// nothing.
void SetRecordBufferFieldData(int32_t FieldNo, const TQRDFieldDefs& FieldDefs, const void* Buffer,
                              uint8_t* RecordBuffer, int32_t RecordBufferSize);
// The same write of field FieldNo, whose definition Def the caller has taken from the
// list at that number (the number checked against the list already).
void SetRecordBufferFieldDataOf(int32_t FieldNo, const TQRDFieldDef& Def, const void* Buffer, uint8_t* RecordBuffer,
                                int32_t RecordBufferSize);

// The NULL bit of a field.
inline bool IsRecordBufferFieldNull(const uint8_t* RecordBuffer, int32_t FieldNo) {
    return (RecordBuffer[FieldNo / 8] & (1u << (FieldNo % 8))) != 0;
}
inline void SetRecordBufferFieldNull(uint8_t* RecordBuffer, int32_t FieldNo, bool Null) {
    const auto bit = static_cast<uint8_t>(1u << (FieldNo % 8));
    if (Null)
        RecordBuffer[FieldNo / 8] = static_cast<uint8_t>(RecordBuffer[FieldNo / 8] | bit);
    else
        RecordBuffer[FieldNo / 8] = static_cast<uint8_t>(RecordBuffer[FieldNo / 8] & ~bit);
}

namespace record_buffer_detail {

// Raises Code, "Error getting field data" with the field's number, offset and size.
[[noreturn]] void RaiseFieldDataCopy(int32_t Code, int32_t FieldNo, int32_t MemoryOffset, int32_t Size);
// GetRecordBufferFieldDataOf of a text or BLOB field that is not NULL, into a Buffer
// that is not nil.
bool GetStoredFormFieldData(int32_t FieldNo, const TQRDFieldDef& Def, void* Buffer, const uint8_t* RecordBuffer,
                            int32_t RecordBufferSize);

// False for the types whose value is text or a BLOB: those that are not one fixed-size
// value in the record buffer.
inline bool HoldsFixedValue(TQRDAdvancedFieldType Type) {
    switch (Type) {
        case aftBlob: case aftGraphic: case aftMemo: case aftFormattedMemo: case aftWideMemo:
        case aftChar: case aftString: case aftWideChar: case aftWideString:
            return false;
        default:
            return true;
    }
}

}  // namespace record_buffer_detail

inline bool GetRecordBufferFieldDataOf(int32_t FieldNo, const TQRDFieldDef& Def, void* Buffer,
                                       const uint8_t* RecordBuffer, int32_t RecordBufferSize) {
    if (FieldNo / 8 >= RecordBufferSize)
        record_buffer_detail::RaiseFieldDataCopy(10002, FieldNo, Def.MemoryOffset, 0);
    if (IsRecordBufferFieldNull(RecordBuffer, FieldNo)) return false;
    if (Buffer == nullptr) return true;
    if (!record_buffer_detail::HoldsFixedValue(Def.AdvancedFieldType))
        return record_buffer_detail::GetStoredFormFieldData(FieldNo, Def, Buffer, RecordBuffer, RecordBufferSize);
    // The value and the NULL bit inside the record buffer.
    const int64_t end = static_cast<int64_t>(Def.MemoryOffset) + Def.MemoryDataSize;
    if (Def.MemoryOffset < 0 || Def.MemoryDataSize < 0 || end > RecordBufferSize)
        record_buffer_detail::RaiseFieldDataCopy(10002, FieldNo, Def.MemoryOffset, Def.MemoryDataSize);
    common::CopyFixedValue(Buffer, RecordBuffer + Def.MemoryOffset, Def.MemoryDataSize);
    return true;
}

}  // namespace qrd
