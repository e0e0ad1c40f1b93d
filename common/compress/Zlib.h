#pragma once
// Whole-buffer zlib stream format (2-byte header, deflate data, Adler-32
// trailer) with the library's default window and memory settings.
// Nothing here throws or keeps state between calls; every call may run on
// any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace common {

// Compresses inSize bytes at level 0..9 into out (replaced). The output
// room is zlib's own bound, taken once and cut to the produced length.
// Returns false for a level outside 0..9 or a library failure (out empty).
bool ZlibCompress(const uint8_t* in, size_t inSize, int level, std::vector<uint8_t>& out);

// The most bytes the compressed form of inSize bytes can take (zlib's bound).
size_t ZlibCompressBound(size_t inSize);

// One deflate stream kept for a run of buffers compressed at one level: each
// Compress gives the very bytes ZlibCompress gives for that buffer, written
// into the caller's room, without taking the library's working memory again.
// One object serves one thread at a time.
class ZlibBlockCompressor {
 public:
  // Any level outside 0..9, or a library failure, leaves the object not ready.
  explicit ZlibBlockCompressor(int level);
  ~ZlibBlockCompressor();
  ZlibBlockCompressor(const ZlibBlockCompressor&) = delete;
  ZlibBlockCompressor& operator=(const ZlibBlockCompressor&) = delete;

  bool Ready() const;
  // Compresses inSize bytes into out[0..capacity); outSize is the length
  // produced. False (outSize 0) when not ready, for a room smaller than the
  // compressed form (ZlibCompressBound always suffices), for sizes beyond
  // 4 GiB - 1 or a library failure; nothing is written past out + capacity.
  bool Compress(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity, size_t& outSize);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

// Inflates one zlib stream into out[0..capacity). Succeeds only when the
// stream ends within the bound; outSize is then the produced length, which
// may be shorter than the bound. A stream that holds more than capacity
// bytes, a damaged or truncated stream fails; nothing is ever written past
// out + capacity. Bytes after the stream's end are ignored.
bool ZlibDecompress(const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity,
                    size_t& outSize);

// Inflates one zlib stream into out (replaced), starting with firstSize
// bytes of room (at least 1) and growing by growStep bytes (at least 1)
// while the stream needs more, never beyond maxSize bytes. For callers that
// cannot tell the size in advance; maxSize keeps a hostile stream from
// taking unbounded memory. Fails like ZlibDecompress, and when the stream
// holds more than maxSize bytes.
bool ZlibDecompressGrowing(const uint8_t* in, size_t inSize, size_t firstSize, size_t growStep,
                           size_t maxSize, std::vector<uint8_t>& out);

// Inflates one zlib stream into out (replaced), never beyond maxSize bytes,
// for a bound read from stored data: the room grows with the bytes the
// stream really holds (see DecodeBounded), so a huge bound costs nothing by
// itself. Fails like ZlibDecompressGrowing.
bool ZlibDecompressBounded(const uint8_t* in, size_t inSize, size_t maxSize,
                           std::vector<uint8_t>& out);

// One inflate stream kept for a run of buffers: each DecompressBounded gives
// exactly what ZlibDecompressBounded gives for that buffer, without taking the
// library's working memory again. A damaged or cut buffer fails as there and
// leaves the object ready for the next. One object serves one thread at a time.
class ZlibInflater {
 public:
  ZlibInflater();
  ~ZlibInflater();
  ZlibInflater(const ZlibInflater&) = delete;
  ZlibInflater& operator=(const ZlibInflater&) = delete;

  // False after a library failure to start the stream; nothing then succeeds.
  bool Ready() const;
  bool DecompressBounded(const uint8_t* in, size_t inSize, size_t maxSize,
                         std::vector<uint8_t>& out);

 private:
  struct Stream;
  std::unique_ptr<Stream> stream_;
};

}  // namespace common
