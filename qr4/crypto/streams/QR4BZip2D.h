#pragma once
// Whole-buffer bzip2 streams for the older engine: block size = mode x 100,000 bytes,
// verbosity 0, the default work factor, normal (not small-memory) decompression. These
// routines report every failure by false and never raise; the output buffer is owned
// by the caller (empty after a failure).

#include <cstdint>
#include <vector>

namespace qr4 {

// Compresses InSize bytes with BlockSize100k 1..9. On success OutBuffer holds exactly
// OutSize bytes; otherwise it is empty and OutSize is 0.
bool BZip2CompressBuffer(const void* InBuffer, int32_t InSize, std::vector<uint8_t>& OutBuffer, int32_t& OutSize,
                         int32_t BlockSize100k) noexcept;

// Decompresses one bzip2 stream, bounded by OutEstimate when it is above 0 (a stream
// that holds more fails; the output block grows with the bytes the stream really
// holds, never with the estimate alone); with OutEstimate 0 the buffer grows by (InSize + 255) and not
// 255 bytes while the stream needs more. A damaged or cut stream fails (a pass that
// makes no progress ends the loop): OutBuffer empty, OutSize 0.
bool BZip2DecompressBuffer(const void* InBuffer, int32_t InSize, int32_t OutEstimate, std::vector<uint8_t>& OutBuffer,
                           int32_t& OutSize) noexcept;

}  // namespace qr4
