#pragma once
// Reading and writing one field of a memory record buffer in the layout the field list
// keeps: a NULL bitmap (bit FieldNo set = NULL), then each field at its MemoryOffset with
// MemoryDataSize bytes. Text fields hold zero-terminated text, one zero byte after ANSI
// text and two after wide text, the terminator inside the field.

#include <cstdint>

#include "qr4/core/base/QR4MetaDefs.h"

namespace qr4 {

// False for a NULL field (Buffer untouched); true for a nil Buffer and for a BLOB field
// (nothing copied). A wide text field puts the address of its data inside RecordBuffer
// into the first pointer-sized cell of Buffer; ANSI text is copied up to its first zero
// byte, at most MemoryDataSize - 1 bytes, then one zero byte; other types copy
// MemoryDataSize bytes. 10000 for a field number outside the list, before anything is
// read.
bool GetRecordBufferFieldData(int32_t FieldNo, const TQR4FieldDefs& FieldDefs, void* Buffer,
                              const uint8_t* RecordBuffer);

// A nil Buffer sets the NULL bit only. Otherwise the bit is cleared and the value copied:
// text is read no further than MemoryDataSize bytes and cut so that its terminator fits
// (empty text sets NULL again); other types, BLOB types included, copy MemoryDataSize
// bytes. 10004 for a field number outside the list, before anything is written.
void SetRecordBufferFieldData(int32_t FieldNo, const TQR4FieldDefs& FieldDefs, const void* Buffer,
                              uint8_t* RecordBuffer);

}  // namespace qr4
