#pragma once
// Reading and writing one field of a record buffer: a NULL bitmap of one bit per
// field (bit FieldNo mod 8 of byte FieldNo div 8; set = NULL), then the fields at
// their memory offsets. Text fields hold zero-terminated text (one zero byte after
// ANSI text, two after wide text). Every copy stays inside the record buffer's size.

#include <cstdint>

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
// list at that number (the number checked against the list already).
bool GetRecordBufferFieldDataOf(int32_t FieldNo, const TQRDFieldDef& Def, void* Buffer, const uint8_t* RecordBuffer,
                                int32_t RecordBufferSize);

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

}  // namespace qrd
