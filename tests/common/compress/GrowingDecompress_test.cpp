// Growing decompression: the output room grows step by step up to a limit,
// through both whole-buffer codecs.

#include <gtest/gtest.h>

#include <cstddef>

#include "common/compress/GrowingDecompress.h"
#include "tests/common/compress/CompressCodecSuite.h"
#include "tests/common/compress/CompressCorpus.h"

namespace common::test {
namespace {

struct GrowCase {
  const char* name;
  size_t first;
  size_t step;
  long maxDelta;  // maxSize relative to the real size
  bool ok;
};

const GrowCase kGrowCases[] = {
    {"FromNothingInSmallSteps", 0, 256, 1000, true},
    {"FromOneByte", 1, 1, 0, true},
    {"FirstRoomTooLarge", 1 << 20, 256, 1 << 20, true},
    {"MaxIsExactSize", 1000, 1000, 0, true},
    {"MaxOneShort", 1000, 1000, -1, false},
    {"ZeroStep", 0, 0, 5, true},
};

TEST_P(CompressCodec, GrowingDecompressionFindsTheSize) {
  const ByteVector input = RecordText(30000, 6);
  const ByteVector packed = Compress(input, GetParam().lastMode);
  for (const GrowCase& c : kGrowCases) {
    SCOPED_TRACE(c.name);
    ByteVector back;
    const size_t maxSize = static_cast<size_t>(static_cast<long>(input.size()) + c.maxDelta);
    EXPECT_EQ(GetParam().growing(packed.data(), packed.size(), c.first, c.step, maxSize, back), c.ok);
    if (c.ok) {
      EXPECT_EQ(back, input);
    } else {
      EXPECT_TRUE(back.empty());
    }
  }
}

}  // namespace
}  // namespace common::test
