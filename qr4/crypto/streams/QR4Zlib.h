#pragma once
// Whole-buffer zlib streams for the older engine: the default window, memory and
// strategy, no gzip wrapper. These routines report every failure by false and never
// raise; the output buffer is owned by the caller (empty after a failure).

#include <cstdint>
#include <vector>

namespace qr4 {

// Compresses InSize bytes at Level 0..9 (0 stores). On success OutBuffer holds
// exactly OutSize bytes; otherwise it is empty and OutSize is 0.
bool ZlibCompressBuffer(const void* InBuffer, int32_t InSize, std::vector<uint8_t>& OutBuffer, int32_t& OutSize,
                        int32_t Level) noexcept;

// Inflates one zlib stream. With OutEstimate above 0 the output is bounded by it: a
// stream that holds more fails, a shorter one is returned with its own size; the
// output block grows with the bytes the stream really holds, so an estimate read from
// damaged data takes no memory by itself. With
// OutEstimate 0 the buffer starts at (InSize + 255) and not 255 bytes and grows by that
// much while the stream needs more. A damaged or cut stream fails: OutBuffer empty,
// OutSize 0.
bool ZlibDecompressBuffer(const void* InBuffer, int32_t InSize, int32_t OutEstimate, std::vector<uint8_t>& OutBuffer,
                          int32_t& OutSize) noexcept;

// The growth step of the decompression buffers: (InSize + 255) and not 255.
int32_t DecompressBufferIncrement(int32_t InSize) noexcept;

}  // namespace qr4
