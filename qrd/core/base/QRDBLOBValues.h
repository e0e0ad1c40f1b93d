#pragma once
// The process-wide table of live BLOB value blocks, and the BLOB slot of a record
// buffer. A BLOB field's 8-byte memory slot holds, in bytes 0-3, the little-endian
// 32-bit handle of its value block in the table (0 = no block); bytes 4-5 are zero;
// the modified marker is the 16-bit word at the field's memory offset plus its disk
// data size (bytes 6-7). Handles count up and a handle comes back only after 2^32
// further ones, so a stale or unknown handle is found invalid and never reaches
// another block.

#include <cstdint>

#include "qrd/core/base/QRDMetaDefs.h"

namespace qrd {

inline constexpr uint16_t QRDBLOBMarkerModified = 0x0F0F;     // written by the current edit
inline constexpr uint16_t QRDBLOBMarkerNotModified = 0xF0F0;  // posted

// Offsets inside a BLOB slot.
inline constexpr int32_t BLOBSlotHandleOffset = 0;
inline constexpr int32_t BLOBSlotReservedOffset = 4;  // two zero bytes

class TQRDBLOBValueTable {
public:
    // Takes over an engine memory block; returns its handle (never 0). A nil block gives 0.
    static uint32_t Add(void* Block);
    // The block of a handle; nil for 0, a removed or an unknown handle.
    static void* Find(uint32_t Handle);
    // Frees the block of a handle (zero-filled first while encryption is in use);
    // false for 0, a removed or an unknown handle.
    static bool Remove(uint32_t Handle);
    // Number of live blocks.
    static int32_t Count();
};

class TQRDCompressedBLOBStream;

// The size of a value block's header: the low 32 bits of the block count (Int32),
// then the uncompressed size (Int64); the compressed block stream follows.
inline constexpr int32_t BLOBValueHeaderSize = 12;

// A new value block holding the compressed BLOB Value: the header from its
// descriptor, then its underlying stream from position 0. A short read frees the
// block and raises ErrorCode with the short-read text; nothing is listed.
void* CreateBLOBValueBlock(TQRDCompressedBLOBStream& Value, int32_t ErrorCode);
// Stores Size bytes of Data as the value of BLOB field Def in RecordBuffer: a new
// value block compressed with the field's settings, its handle in the slot, the
// modified marker, and the NULL bit cleared. FieldNo is the field's number.
void WriteBLOBValue(uint8_t* RecordBuffer, const TQRDFieldDef& Def, int32_t FieldNo, const void* Data, int64_t Size);

// The handle in a field's slot.
uint32_t ReadBLOBSlotHandle(const uint8_t* RecordBuffer, const TQRDFieldDef& Def);
// Writes the handle and the two zero bytes after it; the marker stays.
void WriteBLOBSlotHandle(uint8_t* RecordBuffer, const TQRDFieldDef& Def, uint32_t Handle);
// The marker word of a field's slot.
uint16_t ReadBLOBSlotMarker(const uint8_t* RecordBuffer, const TQRDFieldDef& Def);
void WriteBLOBSlotMarker(uint8_t* RecordBuffer, const TQRDFieldDef& Def, uint16_t Marker);

}  // namespace qrd
