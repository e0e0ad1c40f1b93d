// The bzip2 codec: its row of the codec suite and its stream header.

#include <bzlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "common/compress/BZip2.h"
#include "tests/common/compress/CompressCodecSuite.h"
#include "tests/common/compress/CompressCorpus.h"

namespace common::test {
namespace {

// Direct library calls, to show that the stream format is the library's.
char* Chars(const ByteVector& bytes) {
  // The library's buffer calls take the source as a non-const pointer although they only read it,
  // hence the const_cast.
  return const_cast<char*>(reinterpret_cast<const char*>(bytes.data()));
}

bool BZip2DirectCompress(const ByteVector& in, int blockSize, ByteVector& out) {
  // One percent plus 600 bytes is the room bzip2 documents as enough for any input: 1000 bytes get
  // 1610. The call replaces size with the length written, and the second resize cuts the buffer to
  // it.
  unsigned size = static_cast<unsigned>(in.size() + in.size() / 100 + 600);
  out.resize(size);
  if (BZ2_bzBuffToBuffCompress(Chars(out), &size, Chars(in), static_cast<unsigned>(in.size()),
                               blockSize, 0, 0) != BZ_OK) {
    return false;
  }
  out.resize(size);
  return true;
}

bool BZip2DirectDecompress(const ByteVector& in, size_t expected, ByteVector& out) {
  unsigned size = static_cast<unsigned>(expected);
  // At least one byte, so that data() is a real pointer even when nothing is expected; size still
  // tells the library the true room, 0.
  out.resize(std::max<size_t>(expected, 1));
  if (BZ2_bzBuffToBuffDecompress(Chars(out), &size, Chars(in), static_cast<unsigned>(in.size()),
                                 0, 0) != BZ_OK) {
    return false;
  }
  out.resize(size);
  return true;
}

// The row gives the codec's own functions, the first and last mode it accepts, and the direct
// library calls to compare with.
const Codec kBZip2Codec[] = {
    {"BZip2", BZip2Compress, BZip2Decompress, BZip2DecompressGrowing, BZip2DecompressBounded, 1, 9,
     BZip2DirectCompress, BZip2DirectDecompress},
};

INSTANTIATE_TEST_SUITE_P(Libraries, CompressCodec, ::testing::ValuesIn(kBZip2Codec),
                         [](const auto& info) { return std::string(info.param.name); });

// A bzip2 stream starts with "BZh" and a digit for the block size in units of 100,000 bytes, so
// mode 9 must give '9' as the fourth byte.
TEST(BZip2Compress, BlockSizeDigitFollowsTheMode) {
  const ByteVector input = RecordText(1000, 9);
  for (int mode = 1; mode <= 9; ++mode) {
    ByteVector packed;
    ASSERT_TRUE(BZip2Compress(input.data(), input.size(), mode, packed));
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(std::string(packed.begin(), packed.begin() + 3), "BZh");
    EXPECT_EQ(packed[3], '0' + mode);
  }
}

// Streams reuse the work memory earlier streams of the thread gave back: the
// bytes stay the library's, and what a thread keeps stays bounded.
TEST(BZip2Compress, KeptWorkMemoryChangesNoByteAndStaysBounded) {
  const ByteVector input = RecordText(5000, 3);
  // A new thread starts with nothing kept, whatever earlier tests did on the main one. The lambda
  // borrows input by reference, which holds because the thread is joined within the same
  // statement.
  std::thread([&] {
    EXPECT_EQ(BZip2WorkMemoryKept(), 0u);
    for (int round = 0; round < 3; ++round) {
      // The modes go up and down so that work memory left by a stream of one block size is on
      // offer to streams of larger and smaller ones. Leftover contents must not show in the
      // output, which the direct call checks.
      for (int mode : {9, 1, 5, 9, 2}) {
        ByteVector packed, direct, unpacked;
        ASSERT_TRUE(BZip2Compress(input.data(), input.size(), mode, packed));
        ASSERT_TRUE(BZip2DirectCompress(input, mode, direct));
        EXPECT_EQ(packed, direct) << "mode " << mode;
        unpacked.resize(input.size());
        size_t size = 0;
        ASSERT_TRUE(BZip2Decompress(packed.data(), packed.size(), unpacked.data(), unpacked.size(), size));
        EXPECT_EQ(size, input.size());
        EXPECT_EQ(unpacked, input);
        EXPECT_GT(BZip2WorkMemoryKept(), 0u);
        // The limit is 12 MiB, tested after each pair of streams so that growth from round to
        // round would show.
        EXPECT_LE(BZip2WorkMemoryKept(), size_t{12} << 20);
      }
    }
  }).join();
}

}  // namespace
}  // namespace common::test
