#pragma once
// The adapter's contract around a whole-buffer compressor and decompressor:
// engine sizes in, Boolean out, never raise. The zlib and bzip2 entries pass
// their library calls in.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrd {

// Compresses size bytes with the given level or block size into out (replaced).
using TWholeBufferCompress = bool (*)(const uint8_t* in, size_t size, int parameter, std::vector<uint8_t>& out);
// Decompresses into out[0..capacity); produced is the length written there.
using TWholeBufferDecompress = bool (*)(const uint8_t* in, size_t size, uint8_t* out, size_t capacity,
                                        size_t& produced);

// Fails for no input; OutBuffer holds exactly the compressed bytes on success.
bool CompressWholeBuffer(TWholeBufferCompress Compress, const uint8_t* InBuffer, int32_t InSize, int Parameter,
                         std::vector<uint8_t>& OutBuffer) noexcept;
// Decompresses into a block of exactly ExpectedSize bytes (above 0); a stream
// that holds more, or a damaged or cut stream, fails. A shorter result is
// returned with its own size; an empty one fails.
bool DecompressWholeBuffer(TWholeBufferDecompress Decompress, const uint8_t* InBuffer, int32_t InSize,
                           int32_t ExpectedSize, std::vector<uint8_t>& OutBuffer) noexcept;

}  // namespace qrd
