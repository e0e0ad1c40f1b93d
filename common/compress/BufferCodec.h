#pragma once
// Buffer compression into a room the caller keeps from buffer to buffer, and
// decompression straight into a fixed room, over the three algorithms by
// their stored codes (1 zlib, 2 bzip2, 3 PPM).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace common {

class ZlibBlockCompressor;

inline constexpr uint8_t kBufferZlib = 1;
inline constexpr uint8_t kBufferBZip2 = 2;
inline constexpr uint8_t kBufferPPM = 3;

// Decompresses in[0..inSize) straight into out[0..capacity): nothing is
// allocated for the output. A stream that holds more than capacity bytes
// fails, as does a damaged or cut one, one that holds nothing, an unknown
// algorithm, no input or no room. On success outSize is the count written;
// 0 after a failure, when the room may hold part of the output.
bool DecompressInto(uint8_t algorithm, const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity,
                    size_t& outSize) noexcept;

// Compresses buffer after buffer with one algorithm and mode, each time into
// room[0..outSize). zlib keeps one stream for the whole run; the other
// algorithms go through the whole-buffer compressor given, whose output is
// copied into the room. The room only ever grows.
class RoomCompressor {
 public:
  // Compresses in[0..inSize) whole into out, setting outSize; false on failure.
  using WholeCompress = bool (*)(uint8_t algorithm, uint8_t mode, const void* in, int32_t inSize,
                                 std::vector<uint8_t>& out, int32_t& outSize) noexcept;

  RoomCompressor(uint8_t algorithm, uint8_t mode, WholeCompress whole);
  ~RoomCompressor();
  RoomCompressor(const RoomCompressor&) = delete;
  RoomCompressor& operator=(const RoomCompressor&) = delete;

  // False (outSize 0) for no input, or when the algorithm yields nothing.
  bool Compress(const uint8_t* in, int32_t inSize, std::vector<uint8_t>& room, int32_t& outSize) noexcept;

 private:
  uint8_t algorithm_;
  uint8_t mode_;
  WholeCompress whole_;
  std::unique_ptr<ZlibBlockCompressor> zlib_;  // the kept stream of zlib
  std::vector<uint8_t> packed_;                // the other algorithms' output
};

}  // namespace common
