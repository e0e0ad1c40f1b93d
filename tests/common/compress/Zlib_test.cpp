// The zlib codec: its row of the codec suite and its stored form.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "common/compress/Zlib.h"
#include "tests/common/compress/CompressCodecSuite.h"
#include "tests/common/compress/CompressCorpus.h"

namespace common::test {
namespace {

// Direct library calls, to show that the stream format is the library's.
bool ZlibDirectCompress(const ByteVector& in, int level, ByteVector& out) {
  uLongf size = compressBound(in.size());
  out.resize(size);
  if (compress2(out.data(), &size, in.data(), in.size(), level) != Z_OK) return false;
  out.resize(size);
  return true;
}

bool ZlibDirectDecompress(const ByteVector& in, size_t expected, ByteVector& out) {
  uLongf size = expected;
  out.resize(std::max<size_t>(expected, 1));
  if (uncompress(out.data(), &size, in.data(), in.size()) != Z_OK) return false;
  out.resize(size);
  return true;
}

const Codec kZlibCodec[] = {
    {"Zlib", ZlibCompress, ZlibDecompress, ZlibDecompressGrowing, ZlibDecompressBounded, 0, 9,
     ZlibDirectCompress, ZlibDirectDecompress},
};

INSTANTIATE_TEST_SUITE_P(Libraries, CompressCodec, ::testing::ValuesIn(kZlibCodec),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZlibCompress, LevelZeroStoresWithAZlibHeader) {
  const ByteVector input = RandomBytes(1000, 8);
  ByteVector packed;
  ASSERT_TRUE(ZlibCompress(input.data(), input.size(), 0, packed));
  ASSERT_GE(packed.size(), 2u);
  EXPECT_EQ(packed[0], 0x78);
  EXPECT_EQ(packed[1], 0x01);
  EXPECT_GT(packed.size(), input.size());
}

// One kept stream over a run of buffers gives, buffer after buffer, the bytes of
// ZlibCompress, also after a room that was too small; it never writes past the
// room, and a level outside 0..9 leaves it unready.
TEST(ZlibBlockCompressor, GivesTheBytesOfZlibCompressBufferAfterBuffer) {
  const std::vector<CorpusCase> corpus = CompressCorpus();
  for (int level : {0, 1, 6, 9}) {
    ZlibBlockCompressor compressor(level);
    ASSERT_TRUE(compressor.Ready()) << level;
    for (int pass = 0; pass < 2; ++pass) {
      for (const CorpusCase& c : corpus) {
        SCOPED_TRACE(testing::Message() << "level " << level << ", " << c.name << ", pass " << pass);
        ByteVector expected;
        ASSERT_TRUE(ZlibCompress(c.bytes.data(), c.bytes.size(), level, expected));
        const size_t bound = ZlibCompressBound(c.bytes.size());
        ASSERT_GE(bound, expected.size());
        // A room one byte short of the output fails within its bounds ...
        ByteVector room(expected.size() - 1 + kGuardSize, kGuardByte);
        size_t size = 99;
        EXPECT_FALSE(compressor.Compress(c.bytes.data(), c.bytes.size(), room.data(), expected.size() - 1, size));
        EXPECT_EQ(size, 0u);
        EXPECT_TRUE(GuardIntact(room, expected.size() - 1));
        // ... and leaves the stream fit for the next buffer.
        room.assign(bound + kGuardSize, kGuardByte);
        ASSERT_TRUE(compressor.Compress(c.bytes.data(), c.bytes.size(), room.data(), bound, size));
        EXPECT_EQ(ByteVector(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(size)), expected);
        EXPECT_TRUE(GuardIntact(room, bound));
      }
    }
  }
  for (int level : {-1, 10}) {
    ZlibBlockCompressor compressor(level);
    EXPECT_FALSE(compressor.Ready()) << level;
    uint8_t in = 1, out[64];
    size_t size = 99;
    EXPECT_FALSE(compressor.Compress(&in, 1, out, sizeof out, size)) << level;
    EXPECT_EQ(size, 0u);
  }
}

// One kept inflate stream over a run of buffers answers, buffer after buffer, what
// ZlibDecompressBounded answers: the bytes of a good buffer, a failure (empty output)
// for a damaged, cut or empty one or one holding more than the bound, and after each
// failure the next good buffer again.
TEST(ZlibInflater, AnswersLikeZlibDecompressBoundedAfterEveryKindOfBuffer) {
  const std::vector<CorpusCase> corpus = CompressCorpus();
  ZlibInflater inflater;
  ASSERT_TRUE(inflater.Ready());
  for (int pass = 0; pass < 2; ++pass) {
    for (const CorpusCase& c : corpus) {
      ByteVector packed;
      ASSERT_TRUE(ZlibCompress(c.bytes.data(), c.bytes.size(), 6, packed));
      ByteVector damaged = packed;
      damaged[damaged.size() / 2] ^= 0x5A;
      damaged.back() ^= 0xFF;  // the checksum, at least, no longer matches
      const ByteVector cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
      const size_t size = c.bytes.size();
      const ByteVector empty;
      const struct {
        const char* name;
        const ByteVector& in;
        size_t bound;
      } cases[] = {
          {"whole", packed, size},       {"damaged", damaged, size}, {"whole again", packed, size + 100},
          {"cut", cut, size},            {"whole, bound 1", packed, 1}, {"whole, bound exact", packed, size},
          {"empty", empty, size},
      };
      for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << k.name << ", pass " << pass);
        ByteVector expected, got{1, 2, 3};
        const bool expectedOk = ZlibDecompressBounded(k.in.data(), k.in.size(), k.bound, expected);
        EXPECT_EQ(inflater.DecompressBounded(k.in.data(), k.in.size(), k.bound, got), expectedOk);
        EXPECT_EQ(got, expected);
        EXPECT_TRUE(inflater.Ready());
      }
    }
  }
}

}  // namespace
}  // namespace common::test
