#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <thread>
#include <vector>

#include "common/compress/PPMd.h"
#include "common/compress/PPMdModel.h"
#include "tests/common/AllocationCap.h"
#include "tests/common/compress/CompressCorpus.h"

namespace common::test {
namespace {

// The engines' modes 1..9: model order and memory in MB.
struct PPMMode {
  int mode;
  int order;
  int memoryMB;
  uint8_t word[4];
};

const PPMMode kModes[] = {
    {1, 2, 2, {0x11, 0x60, 0x00, 0x00}},   {2, 3, 3, {0x22, 0x60, 0x00, 0x00}},
    {3, 4, 7, {0x63, 0x60, 0x00, 0x00}},   {4, 5, 16, {0xF4, 0x60, 0x00, 0x00}},
    {5, 7, 30, {0xD6, 0x61, 0x00, 0x00}},  {6, 8, 30, {0xD7, 0x61, 0x00, 0x00}},
    {7, 10, 45, {0xC9, 0x62, 0x00, 0x00}}, {8, 13, 100, {0x3C, 0x66, 0x00, 0x00}},
    {9, 16, 100, {0x3F, 0x66, 0x00, 0x00}},
};

size_t Capacity(size_t inSize) { return inSize + inSize / 20 + 50; }

ByteVector Encode(const ByteVector& in, int order, int memoryMB, size_t capacity) {
  ByteVector out(capacity + kGuardSize, kGuardByte);
  const size_t size = PPMEncode(in.data(), in.size(), out.data(), capacity, order, memoryMB);
  EXPECT_TRUE(GuardIntact(out, capacity)) << "written past the capacity";
  out.resize(size);
  return out;
}

ByteVector Encode(const ByteVector& in, int order, int memoryMB) {
  return Encode(in, order, memoryMB, Capacity(in.size()));
}

// Decodes into a bound followed by guard bytes; returns the decoded bytes,
// and the count through size (0 for failure).
ByteVector Decode(const ByteVector& coded, size_t bound, size_t& size) {
  ByteVector out(bound + kGuardSize, kGuardByte);
  size = PPMDecode(coded.data(), coded.size(), out.data(), bound);
  EXPECT_TRUE(GuardIntact(out, bound)) << "written past the bound";
  EXPECT_LE(size, bound);
  out.resize(size);
  return out;
}

TEST(PPMCoder, ParameterWordOfEveryMode) {
  for (const PPMMode& m : kModes) {
    SCOPED_TRACE(m.mode);
    const uint32_t expected = static_cast<uint32_t>(m.word[0]) | (static_cast<uint32_t>(m.word[1]) << 8);
    EXPECT_EQ(PPMParameterWord(m.order, m.memoryMB), expected);
    const ByteVector coded = Encode(ByteVector{'x'}, m.order, m.memoryMB);
    ASSERT_GE(coded.size(), 4u);
    EXPECT_EQ(ByteVector(coded.begin(), coded.begin() + 4), ByteVector(m.word, m.word + 4));
  }
}

TEST(PPMCoder, AbcRoundTrips) {
  const ByteVector abc{'a', 'b', 'c'};
  for (const PPMMode& m : {kModes[0], kModes[8]}) {
    const ByteVector coded = Encode(abc, m.order, m.memoryMB);
    // Word, at least the final 4 bytes of the coder, within the capacity.
    EXPECT_GE(coded.size(), 8u);
    EXPECT_LE(coded.size(), Capacity(3));
    size_t size = 0;
    EXPECT_EQ(Decode(coded, 3, size), abc);
    EXPECT_EQ(size, 3u);
  }
}

TEST(PPMCoder, RoundTripsEveryModeOverTheCorpus) {
  for (const CorpusCase& input : CompressCorpus()) {
    for (const PPMMode& m : kModes) {
      // The large input runs at the lowest, a middle and the highest mode.
      if (input.bytes.size() > 100000 && m.mode != 1 && m.mode != 5 && m.mode != 9) continue;
      SCOPED_TRACE(std::string(input.name) + " mode " + std::to_string(m.mode));
      const ByteVector coded = Encode(input.bytes, m.order, m.memoryMB);
      ASSERT_FALSE(coded.empty());
      size_t size = 0;
      EXPECT_EQ(Decode(coded, input.bytes.size(), size), input.bytes);
    }
  }
}

TEST(PPMCoder, SameInputGivesTheSameBytes) {
  const ByteVector input = RecordText(20000, 11);
  EXPECT_EQ(Encode(input, 5, 16), Encode(input, 5, 16));
}

TEST(PPMCoder, ModelRestartsWhenItsMemoryIsFull) {
  // Order 16 in 1 MB fills the model many times over these inputs.
  for (const ByteVector& input : {RandomBytes(60000, 12), RecordText(200000, 13)}) {
    const ByteVector coded = Encode(input, 16, 1);
    ASSERT_FALSE(coded.empty());
    size_t size = 0;
    EXPECT_EQ(Decode(coded, input.size(), size), input);
  }
}

TEST(PPMCoder, EmptyInputCodesOnlyTheEndMark) {
  const ByteVector coded = Encode(ByteVector{}, 2, 2, 50);
  ASSERT_GE(coded.size(), 8u);
  size_t size = 1;
  EXPECT_TRUE(Decode(coded, 10, size).empty());
  EXPECT_EQ(size, 0u);
}

struct WordCase {
  const char* name;
  uint32_t word;
};

const WordCase kRefusedWords[] = {
    {"VariantH", 0x7011},
    {"VariantF", 0x5011},
    {"BitsAboveTheLetter", 0x16011},
    {"HighBitSet", 0x80006011},
    {"OrderOne", 0x6010},
};

TEST(PPMCoder, DecoderRefusesOtherWords) {
  ByteVector coded = Encode(RecordText(1000, 14), 2, 2);
  for (const WordCase& c : kRefusedWords) {
    SCOPED_TRACE(c.name);
    for (int i = 0; i < 4; ++i) coded[i] = static_cast<uint8_t>(c.word >> (8 * i));
    size_t size = 1;
    Decode(coded, 1000, size);
    EXPECT_EQ(size, 0u);
  }
}

TEST(PPMCoder, EncoderRefusesParametersOutsideTheWord) {
  const ByteVector input{'a'};
  uint8_t out[100];
  EXPECT_EQ(PPMEncode(input.data(), 1, out, sizeof out, 1, 2), 0u);
  EXPECT_EQ(PPMEncode(input.data(), 1, out, sizeof out, 17, 2), 0u);
  EXPECT_EQ(PPMEncode(input.data(), 1, out, sizeof out, 2, 0), 0u);
  EXPECT_EQ(PPMEncode(input.data(), 1, out, sizeof out, 2, 257), 0u);
  EXPECT_EQ(PPMEncode(input.data(), 1, out, 3, 2, 2), 0u);
}

TEST(PPMCoder, DecodeBoundBelowTheLengthFails) {
  for (const ByteVector& input : {ByteVector{'a', 'b', 'c'}, RecordText(10000, 15)}) {
    const ByteVector coded = Encode(input, 4, 7);
    size_t size = 1;
    Decode(coded, input.size() - 1, size);
    EXPECT_EQ(size, 0u);
    Decode(coded, 0, size);
    EXPECT_EQ(size, 0u);
    // Any bound at or above the length decodes.
    EXPECT_EQ(Decode(coded, input.size(), size), input);
    EXPECT_EQ(Decode(coded, input.size() * 3, size), input);
  }
}

// A bound read from stored data: the output never passes it, and the memory
// taken follows the bytes really decoded (the model memory aside, which the
// parameter word sets), however large the bound.
TEST(PPMCoder, BoundedDecodeTakesMemoryForTheDataOnly) {
  struct Case {
    const char* name;
    long delta;  // the bound relative to the real size, unless huge
    bool huge;   // the bound is 0x7FFFFFFF
    bool ok;
  };
  const Case cases[] = {
      {"ExactSize", 0, false, true},
      {"OneMore", 1, false, true},
      {"OneLess", -1, false, false},
      {"Huge", 0, true, true},
  };
  // Over the first room and a doubling, a single byte, and no byte at all.
  for (const ByteVector& input : {RecordText(150000, 25), ByteVector{0x42}, ByteVector{}}) {
    const ByteVector coded = Encode(input, 4, 7, Capacity(input.size()) + 50);
    ASSERT_FALSE(coded.empty());
    for (const Case& c : cases) {
      const long bound = c.huge ? 0x7FFFFFFF : static_cast<long>(input.size()) + c.delta;
      if (bound < 0) continue;
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(input.size()));
      ByteVector back{1, 2, 3};
      LargestAllocation largest;
      EXPECT_EQ(PPMDecodeBounded(coded.data(), coded.size(), static_cast<size_t>(bound), back), c.ok);
      EXPECT_LE(largest.Largest(), kSmallAllocationCap);
      if (c.ok) {
        EXPECT_EQ(back, input);
      } else {
        EXPECT_TRUE(back.empty());
      }
    }
  }
}

TEST(PPMCoder, BoundedDecodeRefusesDamageWithAHugeBound) {
  const ByteVector input = RecordText(20000, 26);
  const ByteVector coded = Encode(input, 3, 3);
  ByteVector cut(coded.begin(), coded.begin() + 3);
  ByteVector otherVariant = coded;
  otherVariant[1] = 0x70;
  const ByteVector zlibStream = {0x78, 0x9C, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27};
  for (const ByteVector& broken : {cut, otherVariant, zlibStream}) {
    ByteVector back{1};
    LargestAllocation largest;
    EXPECT_FALSE(PPMDecodeBounded(broken.data(), broken.size(), 0x7FFFFFFF, back));
    EXPECT_LE(largest.Largest(), kSmallAllocationCap);
    EXPECT_TRUE(back.empty());
  }
}

TEST(PPMCoder, EncodeCapacityBelowTheCodedSizeFails) {
  for (const ByteVector& input : {RandomBytes(5000, 16), RecordText(5000, 17)}) {
    const ByteVector coded = Encode(input, 2, 2);
    ASSERT_FALSE(coded.empty());
    EXPECT_TRUE(Encode(input, 2, 2, coded.size() - 1).empty());
    EXPECT_TRUE(Encode(input, 2, 2, 4).empty());
    EXPECT_EQ(Encode(input, 2, 2, coded.size()), coded);
  }
}

TEST(PPMCoder, IncompressibleDataBeyondTheCapacityFails) {
  // Random bytes at a high order cost more than the 5% allowance when the
  // capacity leaves no room for it.
  const ByteVector input = RandomBytes(20000, 18);
  EXPECT_TRUE(Encode(input, 16, 100, input.size()).empty());
}

TEST(PPMCoder, BytesAfterTheEndMarkAreIgnored) {
  const ByteVector input = RecordText(3000, 19);
  ByteVector coded = Encode(input, 3, 3);
  coded.insert(coded.end(), 100, 0x5C);
  size_t size = 0;
  EXPECT_EQ(Decode(coded, input.size(), size), input);
}

TEST(PPMCoder, GarbageAfterAValidWordStaysInBounds) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    ByteVector coded = RandomBytes(64 + seed * 37, seed);
    const uint32_t word = PPMParameterWord(2 + static_cast<int>(seed % 3), 1);
    for (int i = 0; i < 4; ++i) coded[i] = static_cast<uint8_t>(word >> (8 * i));
    size_t size = 0;
    Decode(coded, 2000, size);  // any result up to the bound; the guard must hold
  }
  // A coded buffer cut or damaged at several places.
  const ByteVector input = RecordText(4000, 20);
  const ByteVector coded = Encode(input, 5, 16);
  for (size_t cut : {size_t{4}, size_t{5}, coded.size() / 2, coded.size() - 1}) {
    size_t size = 0;
    Decode(ByteVector(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut)), 4000, size);
  }
  for (size_t at = 4; at < coded.size(); at += coded.size() / 9) {
    ByteVector broken = coded;
    broken[at] ^= 0x41;
    size_t size = 0;
    const ByteVector back = Decode(broken, input.size(), size);
    EXPECT_LE(back.size(), input.size());
  }
}

TEST(PPMCoder, TwoThreadsCodeAtOnce) {
  const ByteVector first = RecordText(100000, 21);
  const ByteVector second = RandomBytes(50000, 22);
  bool firstOk = false;
  bool secondOk = false;
  auto roundTrip = [](const ByteVector& input, int order, int memoryMB, bool& ok) {
    ByteVector coded(Capacity(input.size()));
    const size_t size = PPMEncode(input.data(), input.size(), coded.data(), coded.size(), order, memoryMB);
    ByteVector back(input.size());
    ok = size != 0 && PPMDecode(coded.data(), size, back.data(), back.size()) == input.size() &&
         back == input;
  };
  std::thread a(roundTrip, std::cref(first), 2, 2, std::ref(firstOk));
  std::thread b(roundTrip, std::cref(second), 16, 100, std::ref(secondOk));
  a.join();
  b.join();
  EXPECT_TRUE(firstOk);
  EXPECT_TRUE(secondOk);
}

// Known answers: the coded bytes of fixed inputs at several orders and
// memory sizes, so that any change to the model or the coder shows here and
// not only as a round trip that still works. Short codes are pinned byte for
// byte; long ones (the model restarting many times in 1 MB) by length and
// CRC-32. Each pinned code also decodes back to its input.
ByteVector KnownInput(const std::string& name) {
  if (name == "abc") return ByteVector{'a', 'b', 'c'};
  if (name == "fox") {
    const std::string text =
        "the quick brown fox jumps over the lazy dog; the quick brown fox jumps again";
    return ByteVector(text.begin(), text.end());
  }
  if (name == "zeros300") return ByteVector(300, 0);
  if (name == "text1000") return RecordText(1000, 31);
  if (name == "random256") return RandomBytes(256, 32);
  if (name == "text200K") return RecordText(200000, 33);
  if (name == "random60K") return RandomBytes(60000, 34);
  ADD_FAILURE() << "no input " << name;
  return {};
}

ByteVector FromHex(const std::string& hex) {
  ByteVector bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

uint32_t Crc32Of(const ByteVector& bytes) {
  return static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

struct KnownCode {
  const char* input;
  int order;
  int memoryMB;
  const char* hex;
};

const KnownCode kKnownCodes[] = {
    {"abc", 2, 2, "116000007997F73C80A400"},
    {"abc", 5, 16, "F4600000B41C948106E2C400"},
    {"abc", 16, 100, "3F660000B41C948106E2C400"},
    {"fox", 2, 2,
     "11600000899990A214BB95821411E4BE4AB24C4F66CF055042C41947C8CCA4A0AF696549FBD80FFBDBAB97C26262AC71186D81CBA4"
     "AFF300"},
    {"fox", 5, 16,
     "F4600000BD2625DF0E93CD8CE83F61B8C0F484E8B7567E3BB0845FAC8182974AD368B34A18ABA5FF54630083107C4B168355E7478F"
     "7100"},
    {"fox", 16, 100,
     "3F660000BD2625DF0E93CD8CE83F61B8C0F484E8B7567E3BB0845FAC8182974AD368B34A18ABA5FF54630083107C4B168355E7478F"
     "7100"},
    {"zeros300", 2, 2, "1160000003D3BE162000"},
    {"zeros300", 5, 16, "F46000000CEEF98880"},
    {"zeros300", 16, 100, "3F6600000CEEF98880"},
};

struct KnownDigest {
  const char* input;
  int order;
  int memoryMB;
  size_t size;
  uint32_t crc;
};

const KnownDigest kKnownDigests[] = {
    {"text1000", 2, 2, 320, 0xA98446D7},   {"text1000", 5, 16, 308, 0x982E9F6E},
    {"text1000", 16, 100, 306, 0x5C7DEE24}, {"random256", 2, 2, 285, 0x691FF6E8},
    {"random256", 5, 16, 285, 0x74DD0BF0}, {"random256", 16, 100, 285, 0x211A6F4B},
    {"text200K", 16, 1, 30770, 0x316B35B0}, {"text200K", 4, 1, 30239, 0xEB504890},
    {"random60K", 16, 1, 61186, 0x9285C467},
};

TEST(PPMKnownAnswers, ShortInputsCodeToPinnedBytes) {
  for (const KnownCode& c : kKnownCodes) {
    SCOPED_TRACE(std::string(c.input) + " order " + std::to_string(c.order) + " " +
                 std::to_string(c.memoryMB) + " MB");
    const ByteVector input = KnownInput(c.input);
    const ByteVector expected = FromHex(c.hex);
    EXPECT_EQ(Encode(input, c.order, c.memoryMB), expected);
    size_t size = 0;
    EXPECT_EQ(Decode(expected, input.size(), size), input);
  }
}

TEST(PPMKnownAnswers, LongerInputsCodeToPinnedLengthAndChecksum) {
  for (const KnownDigest& c : kKnownDigests) {
    SCOPED_TRACE(std::string(c.input) + " order " + std::to_string(c.order) + " " +
                 std::to_string(c.memoryMB) + " MB");
    const ByteVector input = KnownInput(c.input);
    const ByteVector coded = Encode(input, c.order, c.memoryMB);
    EXPECT_EQ(coded.size(), c.size);
    EXPECT_EQ(Crc32Of(coded), c.crc);
    size_t size = 0;
    EXPECT_EQ(Decode(coded, input.size(), size), input);
  }
}

// Each thread keeps its model and memory between calls and only restarts
// it. A reused model, its memory full of an earlier call's contexts, must
// code exactly as a fresh one: the pinned answers hold after the memory of
// their size was filled by other input, and random inputs give the same
// bytes on a new thread (a fresh model) and on this one.
TEST(PPMThreadModel, ReusedMemoryGivesThePinnedAnswers) {
  for (int memoryMB : {1, 2, 16, 100}) {
    SCOPED_TRACE(std::to_string(memoryMB) + " MB");
    // Fills the memory (restarting the model many times in the small sizes).
    ASSERT_FALSE(Encode(RandomBytes(200000, 40), 16, memoryMB).empty());
    for (const KnownCode& c : kKnownCodes) {
      if (c.memoryMB != memoryMB) continue;
      SCOPED_TRACE(std::string(c.input) + " order " + std::to_string(c.order));
      EXPECT_EQ(Encode(KnownInput(c.input), c.order, c.memoryMB), FromHex(c.hex));
    }
    for (const KnownDigest& c : kKnownDigests) {
      if (c.memoryMB != memoryMB) continue;
      SCOPED_TRACE(std::string(c.input) + " order " + std::to_string(c.order));
      const ByteVector input = KnownInput(c.input);
      const ByteVector coded = Encode(input, c.order, c.memoryMB);
      EXPECT_EQ(coded.size(), c.size);
      EXPECT_EQ(Crc32Of(coded), c.crc);
      size_t size = 0;
      EXPECT_EQ(Decode(coded, input.size(), size), input);
    }
  }
}

TEST(PPMThreadModel, ReusedModelCodesAsAFreshOne) {
  struct Case {
    bool text;
    size_t size;
    uint32_t seed;
    int order;
    int memoryMB;
  };
  const Case cases[] = {
      {true, 4096, 41, 2, 2},    {false, 4096, 42, 2, 2},   {true, 30000, 43, 5, 16},
      {false, 3000, 44, 7, 30},  {true, 4096, 45, 16, 100}, {true, 90000, 46, 16, 1},
      {false, 20000, 47, 4, 1},  {true, 777, 48, 10, 45},   {true, 4096, 49, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.text ? " text" : " random") + " order " +
                 std::to_string(c.order) + " " + std::to_string(c.memoryMB) + " MB");
    const ByteVector input = c.text ? RecordText(c.size, c.seed) : RandomBytes(c.size, c.seed);
    ByteVector fresh;
    std::thread([&] { fresh = Encode(input, c.order, c.memoryMB); }).join();
    ASSERT_FALSE(fresh.empty());
    EXPECT_EQ(Encode(input, c.order, c.memoryMB), fresh);
    ByteVector decodedFresh;
    std::thread([&] {
      size_t size = 0;
      decodedFresh = Decode(fresh, input.size(), size);
    }).join();
    EXPECT_EQ(decodedFresh, input);
    size_t size = 0;
    EXPECT_EQ(Decode(fresh, input.size(), size), input);
  }
}

// The range coder alone: its final bytes come most significant first, and
// a byte past the end of the input reads as all ones.
TEST(PPMRangeCoder, FlushWritesLowMostSignificantFirst) {
  struct Case {
    uint32_t low;
    uint32_t high;
    uint32_t scale;
    uint8_t bytes[4];
  };
  const Case cases[] = {
      {0, 1, 2, {0x00, 0x00, 0x00, 0x00}},
      {1, 2, 2, {0x7F, 0xFF, 0xFF, 0xFF}},
      {3, 4, 4, {0xBF, 0xFF, 0xFF, 0xFD}},
  };
  for (const Case& c : cases) {
    uint8_t out[8] = {};
    ppmd::RangeEncoder encoder(out, sizeof out);
    ASSERT_TRUE(encoder.Encode(c.low, c.high, c.scale));
    encoder.Flush();
    ASSERT_EQ(encoder.Written(), 4u);
    EXPECT_EQ(ByteVector(out, out + 4), ByteVector(c.bytes, c.bytes + 4));
  }
}

TEST(PPMRangeCoder, InputPastTheEndReadsAsAllOnes) {
  // A missing byte shifted in as -1 sets every bit of the code; read as
  // 0xFF alone, code 12 34 56 FF would give count 0 for a shift of 1.
  struct Case {
    const char* name;
    ByteVector input;
    uint32_t shift;
    bool inside;
    uint32_t count;
  };
  const Case cases[] = {
      {"FourBytes", {0x12, 0x34, 0x56, 0x78}, 16, true, 0x1234},
      {"FourBytesHalf", {0x12, 0x34, 0x56, 0x78}, 1, true, 0},
      {"ThreeBytes", {0x12, 0x34, 0x56}, 1, false, 0},
      {"OneByte", {0x00}, 8, false, 0},
      {"Nothing", {}, 1, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ppmd::RangeDecoder decoder(c.input.data(), c.input.size());
    uint32_t count = 0;
    ASSERT_EQ(decoder.GetShiftCount(c.shift, count), c.inside);
    if (c.inside) {
      EXPECT_EQ(count, c.count);
    }
  }
}

TEST(PPMSubAllocator, UnitClasses) {
  const uint32_t expected[] = {1,  2,  3,  4,  6,  8,  10, 12, 15,  18,  21,  24,  28,
                               32, 36, 40, 44, 48, 52, 56, 60, 64,  68,  72,  76,  80,
                               84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  for (int i = 0; i < ppmd::kUnitClasses; ++i) EXPECT_EQ(ppmd::ClassUnits(i), expected[i]) << i;
  struct Case {
    uint32_t units;
    int unitClass;
  };
  for (const Case& c : {Case{1, 0}, Case{5, 4}, Case{13, 8}, Case{25, 12}, Case{125, 37}, Case{128, 37}}) {
    EXPECT_EQ(ppmd::UnitsToClass(c.units), c.unitClass) << c.units;
  }
}

TEST(PPMSubAllocator, HandsOutTheFreeAreaThenTheReserve) {
  ppmd::SubAllocator memory;
  ASSERT_TRUE(memory.Allocate(1u << 20));
  memory.Reset();
  const uint32_t start = ppmd::kUnitSize;
  const uint32_t top = start + (1u << 20) / 12 * 12;
  EXPECT_EQ(memory.AllocContext(), top - 12);  // contexts from the high end
  EXPECT_EQ(memory.AllocUnits(1), start + ppmd::kReserveBytes);  // arrays from the low end
  EXPECT_EQ(memory.AllocUnits(5), start + ppmd::kReserveBytes + 12);
  uint32_t blocks = 0;
  for (uint32_t block; (block = memory.AllocUnits(128)) != 0; ++blocks) {
  }
  const uint32_t freeArea = top - 12 - (start + ppmd::kReserveBytes + 12 + 6 * 12);
  EXPECT_EQ(blocks, freeArea / (128 * 12));
  // The reserve is released as 128 blocks of the largest class, handed out
  // highest address first to smaller requests, which split them.
  EXPECT_EQ(memory.AllocUnits(124), start + 127 * 128 * 12);
  EXPECT_EQ(memory.AllocUnits(4), start + 127 * 128 * 12 + 124 * 12);  // the split-off rest
  EXPECT_EQ(memory.AllocUnits(100), start + 126 * 128 * 12);
}

}  // namespace
}  // namespace common::test
