#pragma once
// The live BLOB value blocks of the process. A BLOB field's memory slot in a record
// buffer holds a 32-bit handle into this table instead of the block's address, so the
// record layout stays the same on every platform: bytes 0 to 3 of the slot hold the
// handle (little-endian, 0 for no block), bytes 4 and 5 are zero.
//
// A value block is an engine memory block: the Int32 block count, the Int64
// uncompressed size, then the compressed block stream of the value.
//
// A handle carries a generation count, so a stale handle never reaches a block that
// took its place. The table is thread-safe.

#include <cstdint>
#include <functional>

namespace qr4 {

// Value block layout.
inline constexpr int32_t QR4BlobBlockOffsetNumBlocks = 0;
inline constexpr int32_t QR4BlobBlockOffsetUncompressedSize = 4;
inline constexpr int32_t QR4BlobBlockHeaderSize = 12;

// Called with each block that Remove releases, before its memory goes back; empty
// outside tests. Data and Size are the block's bytes.
using TQR4BlobBlockReleaseHook = std::function<void(const uint8_t* Data, int64_t Size)>;

class TQR4BlobBlocks {
public:
    // A new handle for Block (an engine memory block the table now owns).
    static uint32_t Add(uint8_t* Block);
    // The block of Handle, or nil for 0, a released or a foreign handle.
    static uint8_t* Find(uint32_t Handle);
    // Releases the block: zero-filled first while encryption is in use, then the hook,
    // then freed. An unknown handle is ignored.
    static void Remove(uint32_t Handle);
    // The number of live blocks.
    static int64_t Count();
    static void SetReleaseHook(TQR4BlobBlockReleaseHook Hook);
};

// The handle in a BLOB field's memory slot, and its replacement (bytes 4 and 5 zero).
uint32_t ReadBlobSlotHandle(const uint8_t* Slot) noexcept;
void WriteBlobSlotHandle(uint8_t* Slot, uint32_t Handle) noexcept;

}  // namespace qr4
