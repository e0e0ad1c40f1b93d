// The tests of the codec suite; each codec's test file instantiates them with
// its own row.

#include <gtest/gtest.h>

#include <string>

#include "tests/common/AllocationCap.h"
#include "tests/common/compress/CompressCodecSuite.h"
#include "tests/common/compress/CompressCorpus.h"

namespace common::test {
namespace {

// Checks one compression codec for each parameter row: round trips, mode limits, output bounds and
// the refusal of damaged streams. GetParam() supplies the row, with its inclusive mode range and
// the functions to call; some checks call those directly, others go through Compress and
// Decompress. Inputs come from the fixed-seed corpus builders, so a failure repeats with the same
// bytes. Failure checks often also require an empty output vector, so a refused stream must leave
// no partial data behind.
TEST_P(CompressCodec, RoundTripsEveryModeOverTheCorpus) {
  const Codec& codec = GetParam();
  for (const CorpusCase& input : CompressCorpus()) {
    for (int mode = codec.firstMode; mode <= codec.lastMode; ++mode) {
      SCOPED_TRACE(std::string(input.name) + " mode " + std::to_string(mode));
      const ByteVector packed = Compress(input.bytes, mode);
      ByteVector back;
      // A failed ASSERT leaves the whole test, so later modes and inputs go unrun, while an EXPECT
      // mismatch lets the loops continue.
      ASSERT_TRUE(Decompress(packed, input.bytes.size(), back));
      EXPECT_EQ(back, input.bytes);
      // A larger bound gives the same bytes and the real size.
      ASSERT_TRUE(Decompress(packed, input.bytes.size() + 100, back));
      EXPECT_EQ(back, input.bytes);
      // The library itself reads our output, and we read the library's.
      ASSERT_TRUE(codec.directDecompress(packed, input.bytes.size(), back));
      EXPECT_EQ(back, input.bytes);
      ByteVector direct;
      ASSERT_TRUE(codec.directCompress(input.bytes, mode, direct));
      // Demands identical bytes: a different but valid encoding of the same input fails here.
      EXPECT_EQ(direct, packed);
    }
  }
}

TEST_P(CompressCodec, EmptyInputGivesAStreamOfNothing) {
  const ByteVector packed = Compress(ByteVector{}, GetParam().lastMode);
  ASSERT_FALSE(packed.empty());
  // Filled beforehand, so success must also clear what the vector held.
  ByteVector back{1, 2, 3};
  ASSERT_TRUE(Decompress(packed, 0, back));
  EXPECT_TRUE(back.empty());
}

TEST_P(CompressCodec, RefusesModesOutsideItsRange) {
  const ByteVector input = RecordText(100, 3);
  // For a range of 1 to 9 the first two values are 0 and 10; a row whose range includes -5 or 100
  // would fail.
  for (int mode : {GetParam().firstMode - 1, GetParam().lastMode + 1, -5, 100}) {
    ByteVector out{1};
    EXPECT_FALSE(GetParam().compress(input.data(), input.size(), mode, out)) << mode;
    EXPECT_TRUE(out.empty());
  }
}

TEST_P(CompressCodec, BoundOneByteShortFailsWithoutWritingPastIt) {
  for (const CorpusCase& input : CompressCorpus()) {
    SCOPED_TRACE(input.name);
    const ByteVector packed = Compress(input.bytes, GetParam().lastMode);
    ByteVector back;
    // Needs a non-empty input, since 0 - 1 would wrap to the largest size_t. For the one-byte
    // input this bound is already 0.
    EXPECT_FALSE(Decompress(packed, input.bytes.size() - 1, back));
    EXPECT_FALSE(Decompress(packed, 0, back));
  }
}

struct Damage {
  const char* name;
  void (*apply)(ByteVector&);
};

// Each entry edits a non-empty stream in place: pop_back, back and b[0] are undefined on an empty
// vector, and resize(2) would pad a shorter one.
const Damage kDamages[] = {
    {"CutInHalf", [](ByteVector& b) { b.resize(b.size() / 2); }},
    {"LastByteMissing", [](ByteVector& b) { b.pop_back(); }},
    {"HeaderOnly", [](ByteVector& b) { b.resize(2); }},
    {"OneByte", [](ByteVector& b) { b.resize(1); }},
    {"Empty", [](ByteVector& b) { b.clear(); }},
    {"LastByteFlipped", [](ByteVector& b) { b.back() ^= 0x55; }},
    {"MiddleByteFlipped", [](ByteVector& b) { b[b.size() / 2] ^= 0x10; }},
    {"FirstByteFlipped", [](ByteVector& b) { b[0] ^= 0xFF; }},
};

TEST_P(CompressCodec, DamagedStreamFails) {
  const ByteVector input = RecordText(20000, 4);
  const ByteVector packed = Compress(input, GetParam().lastMode);
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    ByteVector broken = packed;
    damage.apply(broken);
    ByteVector back;
    // The bound is 21000 for 20000 bytes, so lack of room can't be the reason for failing.
    EXPECT_FALSE(Decompress(broken, input.size() + 1000, back));
    EXPECT_FALSE(GetParam().growing(broken.data(), broken.size(), 256, 256, 1 << 20, back));
    EXPECT_TRUE(back.empty());
  }
}

// With a bound read from stored data, as huge as a damaged size word can be,
// damage is refused without taking memory for the bound.
TEST_P(CompressCodec, BoundedDecompressionRefusesDamageWithAHugeBound) {
  const ByteVector input = RecordText(20000, 24);
  const ByteVector packed = Compress(input, GetParam().lastMode);
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    ByteVector broken = packed;
    damage.apply(broken);
    ByteVector back;
    LargestAllocation largest;
    // A buffer sized from this bound would take 2147483647 bytes.
    EXPECT_FALSE(GetParam().bounded(broken.data(), broken.size(), 0x7FFFFFFF, back));
    EXPECT_LE(largest.Largest(), kSmallAllocationCap);
    EXPECT_TRUE(back.empty());
  }
}

TEST_P(CompressCodec, BytesAfterTheStreamAreIgnored) {
  const ByteVector input = RecordText(5000, 5);
  ByteVector packed = Compress(input, GetParam().lastMode);
  packed.insert(packed.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  ByteVector back;
  // The bound is the exact size, so decoding must succeed with four input bytes left over.
  ASSERT_TRUE(Decompress(packed, input.size(), back));
  EXPECT_EQ(back, input);
}

TEST_P(CompressCodec, ZerosBombStopsAtTheBound) {
  const ByteVector zeros(16u << 20, 0);
  const ByteVector packed = Compress(zeros, GetParam().lastMode);
  ByteVector back;
  EXPECT_FALSE(Decompress(packed, 1u << 20, back));
  // Starting at 4096 and adding 65536 a step, the room reaches the 1048576 limit in about 16
  // steps, a sixteenth of the real 16777216 bytes.
  EXPECT_FALSE(GetParam().growing(packed.data(), packed.size(), 4096, 1 << 16, 1u << 20, back));
  EXPECT_TRUE(back.empty());
}

}  // namespace
}  // namespace common::test
