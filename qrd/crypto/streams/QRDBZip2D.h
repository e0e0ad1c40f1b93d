#pragma once
// The compression adapter's bzip2 entries: the bzip2 stream format on whole
// buffers (block size Mode x 100 000 bytes), with the adapter's sizes and its
// Boolean contract. Never raise.

#include <cstdint>
#include <vector>

namespace qrd {

// Block size 1..9; OutBuffer holds exactly the compressed bytes on success.
bool BZip2CompressBuffer(const uint8_t* InBuffer, int32_t InSize, int BlockSize100k,
                         std::vector<uint8_t>& OutBuffer) noexcept;
// Decompresses at most ExpectedSize bytes (above 0) into a block that grows
// with the bytes the stream really holds; a stream that holds more, or a
// damaged or cut stream, fails. A shorter result is returned with its own
// size.
bool BZip2DecompressBuffer(const uint8_t* InBuffer, int32_t InSize, int32_t ExpectedSize,
                           std::vector<uint8_t>& OutBuffer) noexcept;

}  // namespace qrd
