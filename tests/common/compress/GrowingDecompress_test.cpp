// Growing decompression: the output room grows step by step up to a limit,
// or doubles up to a bound read from stored data, through both whole-buffer
// codecs.

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>

#include "common/compress/GrowingDecompress.h"
#include "tests/common/AllocationCap.h"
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


// A bound read from stored data: the output never passes it, and the memory
// taken follows the bytes really decompressed, however large the bound.
struct BoundCase {
  const char* name;
  long delta;  // the bound relative to the real size, unless huge
  bool huge;   // the bound is 0x7FFFFFFF
  bool ok;
};

const BoundCase kBoundCases[] = {
    {"ExactSize", 0, false, true},
    {"OneMore", 1, false, true},
    {"OneLess", -1, false, false},
    {"Huge", 0, true, true},
};

constexpr size_t kHugeBound = 0x7FFFFFFF;

TEST_P(CompressCodec, BoundedDecompressionTakesMemoryForTheDataOnly) {
  // Over the first room and a few doublings, and a single byte.
  for (const ByteVector& input : {RecordText(300000, 23), ByteVector{0x42}}) {
    const ByteVector packed = Compress(input, GetParam().lastMode);
    for (const BoundCase& c : kBoundCases) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(input.size()));
      const size_t bound =
          c.huge ? kHugeBound : static_cast<size_t>(static_cast<long>(input.size()) + c.delta);
      ByteVector back{1, 2, 3};
      LargestAllocation largest;
      EXPECT_EQ(GetParam().bounded(packed.data(), packed.size(), bound, back), c.ok);
      EXPECT_LE(largest.Largest(), kSmallAllocationCap);
      if (c.ok) {
        EXPECT_EQ(back, input);
      } else {
        EXPECT_TRUE(back.empty());
      }
    }
  }
}

TEST_P(CompressCodec, BoundedZerosBombStopsAtTheBound) {
  const ByteVector zeros(16u << 20, 0);
  const ByteVector packed = Compress(zeros, GetParam().lastMode);
  ByteVector back;
  LargestAllocation largest;
  EXPECT_FALSE(GetParam().bounded(packed.data(), packed.size(), 1u << 20, back));
  EXPECT_LE(largest.Largest(), size_t{8} << 20);
  EXPECT_TRUE(back.empty());
}

// The measure the bounded tests rely on sees a block really taken.
TEST(LargestAllocation, SeesABlockOfTheSanitizerRuntime) {
  LargestAllocation largest;
  if (!largest.Measured()) GTEST_SKIP() << "no sanitizer runtime in this build";
  auto block = std::make_unique<uint8_t[]>(3u << 20);
  asm volatile("" : : "g"(block.get()) : "memory");  // the block is really taken
  EXPECT_GE(largest.Largest(), size_t{3} << 20);
}

}  // namespace
}  // namespace common::test
