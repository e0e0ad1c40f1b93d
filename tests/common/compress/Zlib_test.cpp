// The zlib codec: its row of the codec suite and its stored form.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>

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

}  // namespace
}  // namespace common::test
