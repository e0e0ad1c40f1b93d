// Compression into a kept room and decompression straight into a fixed room,
// over zlib, bzip2 and PPM by their stored codes.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/compress/BZip2.h"
#include "common/compress/BufferCodec.h"
#include "common/compress/PPMd.h"
#include "common/compress/Zlib.h"
#include "tests/common/compress/CompressCorpus.h"

namespace common::test {
namespace {

// The whole-buffer compressor the room compressor falls back on: the common
// codecs by code, PPM at order 6 with 16 MB.
bool WholeCompress(uint8_t algorithm, uint8_t mode, const void* in, int32_t inSize, std::vector<uint8_t>& out,
                   int32_t& outSize) noexcept {
  // Set before anything can fail, so each failing return reports size 0.
  outSize = 0;
  const auto* bytes = static_cast<const uint8_t*>(in);
  const auto size = static_cast<size_t>(inSize);
  bool ok = false;
  switch (algorithm) {
    case kBufferZlib: ok = ZlibCompress(bytes, size, mode, out); break;
    case kBufferBZip2: ok = BZip2Compress(bytes, size, mode, out); break;
    case kBufferPPM: {
      // PPMEncode writes into a fixed room, so the buffer gets 5 percent and 50 bytes more than
      // the input: 1000 bytes get 1100. The resize then cuts it to what was written, and 0 written
      // counts as failure. The mode plays no part here.
      out.assign(size + size / 20 + 50, 0);
      const size_t written = PPMEncode(bytes, size, out.data(), out.size(), 6, 16);
      out.resize(written);
      ok = written > 0;
      break;
    }
    default: break;
  }
  // An empty result counts as a failure even if the codec reported success, so a true answer comes
  // with a size above 0.
  if (!ok || out.empty()) return false;
  outSize = static_cast<int32_t>(out.size());
  return true;
}

// A fallback that refuses every input, to show that RoomCompressor passes the refusal on.
bool FailingCompress(uint8_t, uint8_t, const void*, int32_t, std::vector<uint8_t>& out, int32_t& outSize) noexcept {
  out.clear();
  outSize = 0;
  return false;
}

// One algorithm by its stored code, with the mode to compress at; name only labels the failure
// messages.
struct AlgorithmCase {
  const char* name;
  uint8_t algorithm;
  uint8_t mode;
};

const AlgorithmCase kAlgorithms[] = {
    {"Zlib", kBufferZlib, 6},
    {"BZip2", kBufferBZip2, 9},
    {"PPM", kBufferPPM, 1},
};

// Each compressor and its room serve all the inputs in turn. An input therefore meets state and
// bytes left by the one before, and the result must still equal that of a fresh WholeCompress.
TEST(BufferCodec, RoomCompressorRoundTripsThroughDecompressInto) {
  const std::vector<ByteVector> inputs = {RecordText(30000, 3), RandomBytes(5000, 4), Repeated(20000, "ab"),
                                          RecordText(1, 5)};
  for (const AlgorithmCase& c : kAlgorithms) {
    SCOPED_TRACE(c.name);
    RoomCompressor compressor(c.algorithm, c.mode, WholeCompress);
    ByteVector room;
    for (const ByteVector& input : inputs) {
      // A value no success can leave behind, so the check below shows that Compress set the size.
      int32_t packedSize = -1;
      ASSERT_TRUE(compressor.Compress(input.data(), static_cast<int32_t>(input.size()), room, packedSize));
      ASSERT_GT(packedSize, 0);
      // The room may be longer than the stream, with older bytes after it. Only the first
      // packedSize bytes count, here and in the calls to DecompressInto.
      ASSERT_GE(room.size(), static_cast<size_t>(packedSize));
      ByteVector whole;
      int32_t wholeSize = 0;
      ASSERT_TRUE(WholeCompress(c.algorithm, c.mode, input.data(), static_cast<int32_t>(input.size()), whole,
                                wholeSize));
      EXPECT_EQ(ByteVector(room.begin(), room.begin() + packedSize), whole);

      ByteVector out(input.size());
      size_t produced = 0;
      ASSERT_TRUE(DecompressInto(c.algorithm, room.data(), static_cast<size_t>(packedSize), out.data(),
                                 out.size(), produced));
      EXPECT_EQ(produced, input.size());
      EXPECT_EQ(out, input);
      // One byte short of the output fails and says nothing was written.
      produced = 99;
      // The capacity passed is one less than the real buffer, so the stream is intact and only the
      // room is short.
      EXPECT_FALSE(DecompressInto(c.algorithm, room.data(), static_cast<size_t>(packedSize), out.data(),
                                  out.size() - 1, produced));
      EXPECT_EQ(produced, 0u);
    }
  }
}

TEST(BufferCodec, RoomOnlyGrows) {
  RoomCompressor compressor(kBufferBZip2, 9, WholeCompress);
  ByteVector room;
  // Random bytes hardly shrink, so this input forces a large room; the repeated text after it
  // needs only a small part of that.
  const ByteVector large = RandomBytes(20000, 7);
  int32_t size = 0;
  ASSERT_TRUE(compressor.Compress(large.data(), static_cast<int32_t>(large.size()), room, size));
  const size_t grown = room.size();
  const ByteVector small = Repeated(100, "x");
  ASSERT_TRUE(compressor.Compress(small.data(), static_cast<int32_t>(small.size()), room, size));
  // The room keeps its length after the small stream, so callers must go by size and not by
  // room.size().
  EXPECT_EQ(room.size(), grown);
  EXPECT_LT(static_cast<size_t>(size), grown);
}

TEST(BufferCodec, RoomCompressorRefusals) {
  const ByteVector input = RecordText(1000, 9);
  ByteVector room;
  // A nonzero start value, set again before the next two calls, shows that the refusal itself
  // writes the 0.
  int32_t size = 7;
  RoomCompressor zlib(kBufferZlib, 6, WholeCompress);
  EXPECT_FALSE(zlib.Compress(nullptr, 10, room, size));
  EXPECT_EQ(size, 0);
  size = 7;
  EXPECT_FALSE(zlib.Compress(input.data(), 0, room, size));
  EXPECT_EQ(size, 0);
  size = 7;
  // The input and the code are valid here, so the refusal can only come from the fallback: PPM is
  // compressed through the function passed in.
  RoomCompressor failing(kBufferPPM, 1, FailingCompress);
  EXPECT_FALSE(failing.Compress(input.data(), static_cast<int32_t>(input.size()), room, size));
  EXPECT_EQ(size, 0);
  // Code 9 is none that WholeCompress knows either; its default branch leaves ok false.
  RoomCompressor unknown(9, 1, WholeCompress);
  EXPECT_FALSE(unknown.Compress(input.data(), static_cast<int32_t>(input.size()), room, size));
  EXPECT_EQ(size, 0);
  // zlib's levels end at 9, so 12 must be refused and not quietly replaced by another level.
  RoomCompressor badLevel(kBufferZlib, 12, WholeCompress);
  EXPECT_FALSE(badLevel.Compress(input.data(), static_cast<int32_t>(input.size()), room, size));
  EXPECT_EQ(size, 0);
}

TEST(BufferCodec, DecompressIntoRefusals) {
  const ByteVector input = RecordText(2000, 11);
  ByteVector packed;
  ASSERT_TRUE(ZlibCompress(input.data(), input.size(), 6, packed));
  ByteVector out(input.size());
  ByteVector damaged = packed;
  // XOR with a nonzero value changes the byte whatever it was, so the stream is sure to differ
  // from the packed one.
  damaged[damaged.size() / 2] ^= 0x5A;
  const ByteVector cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
  // The pointers borrow from packed, damaged, cut and out, so none of these vectors may be resized
  // while the cases are in use.
  struct RefusalCase {
    const char* name;
    uint8_t algorithm;
    const uint8_t* in;
    size_t inSize;
    uint8_t* out;
    size_t capacity;
  };
  // Each row spoils one thing and leaves the rest valid. Damaged and Cut get the full output room,
  // so they must fail on the stream itself; OtherFormat hands a zlib stream to bzip2.
  const RefusalCase cases[] = {
      {"UnknownAlgorithm", 0, packed.data(), packed.size(), out.data(), out.size()},
      {"NoInput", kBufferZlib, nullptr, packed.size(), out.data(), out.size()},
      {"EmptyInput", kBufferZlib, packed.data(), 0, out.data(), out.size()},
      {"NoRoom", kBufferZlib, packed.data(), packed.size(), nullptr, out.size()},
      {"ZeroRoom", kBufferZlib, packed.data(), packed.size(), out.data(), 0},
      {"Damaged", kBufferZlib, damaged.data(), damaged.size(), out.data(), out.size()},
      {"Cut", kBufferZlib, cut.data(), cut.size(), out.data(), out.size()},
      {"OtherFormat", kBufferBZip2, packed.data(), packed.size(), out.data(), out.size()},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts nonzero so that the 0 expected below must have been written by the refused call.
    size_t produced = 5;
    EXPECT_FALSE(DecompressInto(c.algorithm, c.in, c.inSize, c.out, c.capacity, produced));
    EXPECT_EQ(produced, 0u);
  }
}

}  // namespace
}  // namespace common::test
