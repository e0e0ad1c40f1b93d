// The level-1 block deflater: the library's own bytes for every buffer it takes, and
// the buffers and rooms it leaves to the library.

#include "common/compress/ZlibFastBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/compress/Zlib.h"
#include "tests/common/compress/CompressCorpus.h"

namespace common::test {
namespace {

// Buffers that reach each kind of symbol and block: single bytes, runs (the longest
// match and the matches whose next positions are inserted one by one), noise (stored
// blocks), text over small and large alphabets (fixed and dynamic trees, runs of code
// lengths of every kind), bytes that share a hash head without sharing their first
// byte, and the largest buffer taken.
struct DeflaterCase {
  std::string name;
  ByteVector bytes;
};

std::vector<DeflaterCase> DeflaterCases() {
  std::vector<DeflaterCase> cases;
  for (const size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{5}, size_t{8}, size_t{9},
                            size_t{100}, size_t{259}, size_t{262}, size_t{263}, size_t{1000}}) {
    const std::string n = std::to_string(size);
    cases.push_back({"run of " + n, Repeated(size, "q")});
    cases.push_back({"noise of " + n, RandomBytes(size, static_cast<uint32_t>(size))});
    cases.push_back({"text of " + n, RecordText(size, static_cast<uint32_t>(size) + 7)});
    cases.push_back({"pairs of " + n, Repeated(size, "ab")});
    cases.push_back({"short units of " + n, Repeated(size, "abcd")});
    cases.push_back({"long units of " + n, Repeated(size, "the record number ")});
  }
  ByteVector alias;
  for (int i = 0; i < 3000; ++i) alias.push_back(static_cast<uint8_t>((i % 3 == 0 ? 0x41 : 0x61) ^ ((i / 7) % 2 ? 0x20 : 0)));
  cases.push_back({"hash aliases", alias});
  ByteVector every;
  for (int i = 0; i < 4096; ++i) every.push_back(static_cast<uint8_t>(i * 7 + (i >> 8)));
  cases.push_back({"every byte value", every});
  cases.push_back({"largest noise", RandomBytes(FastBlockDeflater::kMaxInput, 3)});
  cases.push_back({"largest text", RecordText(FastBlockDeflater::kMaxInput, 4)});
  cases.push_back({"largest run", Repeated(FastBlockDeflater::kMaxInput, "z")});
  for (const CorpusCase& c : CompressCorpus())
    if (!c.bytes.empty() && c.bytes.size() <= FastBlockDeflater::kMaxInput) cases.push_back({c.name, c.bytes});
  return cases;
}

TEST(FastBlockDeflater, GivesTheBytesOfAFreshLibraryStream) {
  FastBlockDeflater deflater;
  ASSERT_TRUE(deflater.Active());
  for (int pass = 0; pass < 2; ++pass) {
    for (const DeflaterCase& c : DeflaterCases()) {
      SCOPED_TRACE(testing::Message() << c.name << ", pass " << pass);
      ByteVector expected;
      ASSERT_TRUE(ZlibCompress(c.bytes.data(), c.bytes.size(), 1, expected));
      const size_t bound = ZlibCompressBound(c.bytes.size());
      ByteVector room(bound + kGuardSize, kGuardByte);
      size_t size = 0;
      ASSERT_TRUE(deflater.Compress(c.bytes.data(), c.bytes.size(), room.data(), bound, size));
      EXPECT_EQ(ByteVector(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(size)), expected);
      EXPECT_TRUE(GuardIntact(room, bound));
    }
  }
}

// Buffers one after another: each gives its own bytes, whatever came before it.
TEST(FastBlockDeflater, GivesEachBufferItsBytesAfterAnyOther) {
  FastBlockDeflater deflater;
  ASSERT_TRUE(deflater.Active());
  const std::vector<DeflaterCase> cases = DeflaterCases();
  std::vector<ByteVector> expected;
  for (const DeflaterCase& c : cases) {
    expected.emplace_back();
    ASSERT_TRUE(ZlibCompress(c.bytes.data(), c.bytes.size(), 1, expected.back()));
  }
  ByteVector room(ZlibCompressBound(FastBlockDeflater::kMaxInput));
  for (size_t step = 1; step < cases.size(); step += 3) {
    for (size_t k = 0; k < cases.size(); ++k) {
      const size_t i = (k * step) % cases.size();
      SCOPED_TRACE(testing::Message() << cases[i].name << ", step " << step);
      size_t size = 0;
      ASSERT_TRUE(deflater.Compress(cases[i].bytes.data(), cases[i].bytes.size(), room.data(), room.size(), size));
      EXPECT_EQ(ByteVector(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(size)), expected[i]);
    }
  }
}

// Short buffers over small alphabets, with runs, where the fixed and the dynamic block
// come close: the block sent without building the trees (fixed or stored) and the block
// chosen after building them are each the library's, on both sides of the bound.
TEST(FastBlockDeflater, ChoosesTheLibrarysBlockForShortBuffersOfFewSymbols) {
  FastBlockDeflater deflater;
  ASSERT_TRUE(deflater.Active());
  uint32_t seed = 2024;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  ByteVector room(ZlibCompressBound(400) + kGuardSize, kGuardByte);
  for (size_t size = 1; size <= 400; size += (size < 40 ? 1 : 7)) {
    for (const unsigned alphabet : {1u, 2u, 3u, 5u, 9u, 30u, 256u}) {
      for (const unsigned runLength : {1u, 4u, 40u}) {
        ByteVector bytes(size);
        for (size_t i = 0; i < size; i += runLength) {
          const unsigned symbol = next() % alphabet;
          const auto value = static_cast<uint8_t>(alphabet < 30 ? 'a' + symbol * 61 : symbol);
          for (size_t k = i; k < std::min(size, i + runLength); ++k) bytes[k] = value;
        }
        SCOPED_TRACE(testing::Message() << "size " << size << ", alphabet " << alphabet << ", runs " << runLength);
        ByteVector expected;
        ASSERT_TRUE(ZlibCompress(bytes.data(), size, 1, expected));
        size_t made = 0;
        ASSERT_TRUE(deflater.Compress(bytes.data(), size, room.data(), room.size() - kGuardSize, made));
        EXPECT_EQ(ByteVector(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(made)), expected);
      }
    }
  }
  EXPECT_TRUE(GuardIntact(room, room.size() - kGuardSize));
}

// What it does not take: no bytes, more than kMaxInput, no buffer, and a room smaller
// than the stream (nothing written, and the next buffer is right).
TEST(FastBlockDeflater, LeavesToTheLibraryWhatItDoesNotTake) {
  FastBlockDeflater deflater;
  ASSERT_TRUE(deflater.Active());
  const ByteVector big = RecordText(FastBlockDeflater::kMaxInput + 1, 5);
  ByteVector room(ZlibCompressBound(big.size()) + kGuardSize, kGuardByte);
  size_t size = 99;
  EXPECT_FALSE(deflater.Compress(big.data(), 0, room.data(), room.size(), size));
  EXPECT_EQ(size, 0u);
  size = 99;
  EXPECT_FALSE(deflater.Compress(big.data(), big.size(), room.data(), room.size(), size));
  EXPECT_EQ(size, 0u);
  size = 99;
  EXPECT_FALSE(deflater.Compress(nullptr, 10, room.data(), room.size(), size));
  EXPECT_EQ(size, 0u);
  size = 99;
  EXPECT_FALSE(deflater.Compress(big.data(), 10, nullptr, room.size(), size));
  EXPECT_EQ(size, 0u);
  ByteVector expected;
  ASSERT_TRUE(ZlibCompress(big.data(), 500, 1, expected));
  room.assign(expected.size() - 1 + kGuardSize, kGuardByte);
  size = 99;
  EXPECT_FALSE(deflater.Compress(big.data(), 500, room.data(), expected.size() - 1, size));
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(GuardIntact(room, 0));
  room.assign(expected.size() + kGuardSize, kGuardByte);
  ASSERT_TRUE(deflater.Compress(big.data(), 500, room.data(), expected.size(), size));
  EXPECT_EQ(ByteVector(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(size)), expected);
  EXPECT_TRUE(GuardIntact(room, expected.size()));
}

}  // namespace
}  // namespace common::test
