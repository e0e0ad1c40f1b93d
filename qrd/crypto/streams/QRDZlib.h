#pragma once
// The compression adapter's zlib entries: the zlib stream format on whole
// buffers, with the adapter's sizes and its Boolean contract. Never raise.

#include <cstdint>
#include <vector>

namespace qrd {

// Level 0..9; OutBuffer holds exactly the compressed bytes on success.
bool ZlibCompressBuffer(const uint8_t* InBuffer, int32_t InSize, int Level, std::vector<uint8_t>& OutBuffer) noexcept;
// Inflates at most ExpectedSize bytes (above 0) into a block that grows with
// the bytes the stream really holds; a stream that holds more, or a damaged
// or cut stream, fails. A shorter result is returned with its own size.
bool ZlibDecompressBuffer(const uint8_t* InBuffer, int32_t InSize, int32_t ExpectedSize,
                          std::vector<uint8_t>& OutBuffer) noexcept;

}  // namespace qrd
