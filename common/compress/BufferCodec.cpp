/*
 * Both directions turn a codec's result into a bool and a byte count, which stays 0 unless the
 * call succeeds. DecompressInto picks the codec on each call, while RoomCompressor settles its
 * path at construction: Compress asks only whether a zlib stream is held. Exceptions from a codec
 * or from growing a buffer end here as false, since both calls are noexcept.
 */
#include "common/compress/BufferCodec.h"

#include <cstring>
#include <limits>

#include "common/compress/BZip2.h"
#include "common/compress/PPMd.h"
#include "common/compress/Zlib.h"

namespace common {

bool DecompressInto(uint8_t algorithm, const uint8_t* in, size_t inSize, uint8_t* out, size_t capacity,
                    size_t& outSize) noexcept {
  outSize = 0;
  if (in == nullptr || inSize == 0 || out == nullptr || capacity == 0) return false;
  size_t produced = 0;
  bool ok = false;
  try {
    switch (algorithm) {
      case kBufferZlib: ok = ZlibDecompress(in, inSize, out, capacity, produced); break;
      case kBufferBZip2: ok = BZip2Decompress(in, inSize, out, capacity, produced); break;
      // PPMDecode answers a count and no success flag, so the range check after the switch decides
      // whether it worked.
      case kBufferPPM:
        produced = PPMDecode(in, inSize, out, capacity);
        ok = true;
        break;
      default: break;
    }
  } catch (...) {
    ok = false;
  }
  if (!ok || produced == 0 || produced > capacity) return false;
  outSize = produced;
  return true;
}

RoomCompressor::RoomCompressor(uint8_t algorithm, uint8_t mode, WholeCompress whole)
    : algorithm_(algorithm), mode_(mode), whole_(whole) {
  if (algorithm == kBufferZlib) zlib_ = std::make_unique<ZlibBlockCompressor>(mode);
}

// Defined here because unique_ptr needs the complete ZlibBlockCompressor, which the header only
// declares.
RoomCompressor::~RoomCompressor() = default;

bool RoomCompressor::Compress(const uint8_t* in, int32_t inSize, std::vector<uint8_t>& room,
                              int32_t& outSize) noexcept {
  outSize = 0;
  if (in == nullptr || inSize <= 0) return false;
  try {
    if (zlib_) {
      const size_t bound = ZlibCompressBound(static_cast<size_t>(inSize));
      // The room is sized for the worst case before compressing, so its size says nothing about
      // the packed length; only outSize does.
      if (room.size() < bound) room.resize(bound);
      size_t size = 0;
      if (!zlib_->Compress(in, static_cast<size_t>(inSize), room.data(), bound, size) || size == 0 ||
          size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return false;
      outSize = static_cast<int32_t>(size);
      return true;
    }
    int32_t size = 0;
    if (whole_ == nullptr || !whole_(algorithm_, mode_, in, inSize, packed_, size) || size <= 0) return false;
    if (room.size() < static_cast<size_t>(size)) room.resize(static_cast<size_t>(size));
    std::memcpy(room.data(), packed_.data(), static_cast<size_t>(size));
    outSize = size;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace common
