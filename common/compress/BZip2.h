#pragma once
// Whole-buffer bzip2 stream format: block size mode x 100,000 bytes,
// verbosity 0, the default work factor, and the normal (not small-memory)
// decompression. Nothing here throws; every call may run on any thread.
// Each thread keeps the library's work memory of its last calls (at most
// 12 MiB, freed when the thread ends) for its next ones: the library needs
// megabytes per stream, which cost more to get afresh than a small block
// costs to compress.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace common {

// Compresses inSize bytes with blockSize100k 1..9 into out (replaced). The
// output room is the library's documented bound (input + 1% + 600 bytes),
// taken once and cut to the produced length. Returns false for a block
// size outside 1..9 or a library failure (out empty).
bool BZip2Compress(const uint8_t* in, size_t inSize, int blockSize100k, std::vector<uint8_t>& out);

// Decompresses one bzip2 stream into out[0..capacity). Succeeds only when
// the stream ends within the bound; outSize is then the produced length.
// A stream that holds more than capacity bytes, a damaged or truncated
// stream fails; nothing is ever written past out + capacity. Bytes after the
// stream's end are ignored.
bool BZip2Decompress(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity,
                     size_t& outSize);

// As BZip2Decompress into out (replaced), with room that starts at
// firstSize bytes (at least 1), grows by growStep (at least 1) while the
// stream needs more, and never passes maxSize. A pass that neither takes
// input nor gives output (a truncated stream) fails instead of growing.
bool BZip2DecompressGrowing(const uint8_t* in, size_t inSize, size_t firstSize, size_t growStep,
                            size_t maxSize, std::vector<uint8_t>& out);

// Decompresses one bzip2 stream into out (replaced), never beyond maxSize
// bytes, for a bound read from stored data: the room grows with the bytes
// the stream really holds (see DecodeBounded), so a huge bound costs nothing
// by itself. Fails like BZip2DecompressGrowing.
bool BZip2DecompressBounded(const uint8_t* in, size_t inSize, size_t maxSize,
                            std::vector<uint8_t>& out);

// The work memory this thread keeps for its next calls, in bytes.
size_t BZip2WorkMemoryKept();

}  // namespace common
