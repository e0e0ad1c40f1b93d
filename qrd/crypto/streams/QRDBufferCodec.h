#pragma once
// The adapter's contract around a whole-buffer compressor and decompressor:
// engine sizes in, Boolean out, never raise. The zlib, bzip2 and PPM entries
// pass their calls in.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qrd {

// Compresses size bytes with the given level or block size into out (replaced).
using TWholeBufferCompress = bool (*)(const uint8_t* in, size_t size, int parameter, std::vector<uint8_t>& out);
// Decompresses into out (replaced), never beyond maxSize bytes, with room that
// grows with the bytes the stream really holds.
using TWholeBufferDecompress = bool (*)(const uint8_t* in, size_t size, size_t maxSize, std::vector<uint8_t>& out);

// Fails for no input; OutBuffer holds exactly the compressed bytes on success.
bool CompressWholeBuffer(TWholeBufferCompress Compress, const uint8_t* InBuffer, int32_t InSize, int Parameter,
                         std::vector<uint8_t>& OutBuffer) noexcept;
// Decompresses at most ExpectedSize bytes (above 0); a stream that holds
// more, or a damaged or cut stream, fails. ExpectedSize is only a bound: the
// output block grows as the stream produces bytes, so a stored size that
// lies costs nothing. A shorter result is returned with its own size; an
// empty one fails.
bool DecompressWholeBuffer(TWholeBufferDecompress Decompress, const uint8_t* InBuffer, int32_t InSize,
                           int32_t ExpectedSize, std::vector<uint8_t>& OutBuffer) noexcept;

}  // namespace qrd
