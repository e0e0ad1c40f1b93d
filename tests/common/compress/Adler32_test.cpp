/*
 * Compares common::Adler32 with zlib's adler32, which serves as the reference, and with a few
 * fixed values. The inputs are chosen for where a fast implementation can go wrong: tails shorter
 * than a run, unaligned starts, and sums close to overflow before they are reduced.
 */
#include "common/compress/Adler32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

uint32_t LibraryAdler32(const uint8_t* Data, size_t Size) {
  // A call with Z_NULL yields the checksum's starting value, 1, which the pieces below then carry
  // forward.
  uLong value = adler32(0L, Z_NULL, 0);
  // In pieces, so that the sizes beyond the library's length type are taken too.
  while (Size > 0) {
    const size_t n = Size < (1u << 30) ? Size : (1u << 30);
    value = adler32(value, Data, static_cast<uInt>(n));
    Data += n;
    Size -= n;
  }
  return static_cast<uint32_t>(value);
}

TEST(Adler32Test, NothingIsOne) {
  EXPECT_EQ(common::Adler32(nullptr, 0), 1u);
  const uint8_t byte = 7;
  EXPECT_EQ(common::Adler32(&byte, 0), 1u);
}

TEST(Adler32Test, KnownValues) {
  const std::string text = "Wikipedia";
  EXPECT_EQ(common::Adler32(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0x11E60398u);
  const uint8_t one = 'a';
  // The low half is 1 + 97 = 98 (0x62); the high half adds up the low halves, here just that one
  // 98.
  EXPECT_EQ(common::Adler32(&one, 1), 0x00620062u);
}

// Every size around the sixteen-byte runs and the reductions, at each start within a run,
// for random bytes and for the largest bytes (the sums' highest values).
TEST(Adler32Test, MatchesTheLibraryAtEverySizeAndStart) {
  std::mt19937 random(33);
  // The longest case is 3 * 5552 + 33 bytes from start 15, which needs 48 bytes past the last
  // multiple; 64 are there.
  std::vector<uint8_t> noise(3 * 5552 + 64);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
  const std::vector<uint8_t> full(noise.size(), 0xFF);
  // With zero bytes the low sum stays 1 and the high sum grows by one per byte, so 300 bytes give
  // 0x012C0001.
  const std::vector<uint8_t> empty(noise.size(), 0x00);
  std::vector<size_t> sizes;
  for (size_t s = 0; s <= 300; ++s) sizes.push_back(s);
  for (const size_t around : {5552u, 2 * 5552u, 3 * 5552u}) {
    // For 5552 this runs from 5519 to 5585, so two sixteen-byte runs and a tail lie on either side
    // of the boundary.
    for (size_t s = around - 33; s <= around + 33; ++s) sizes.push_back(s);
  }
  for (const std::vector<uint8_t>* bytes : std::vector<const std::vector<uint8_t>*>{&noise, &full, &empty}) {
    for (size_t start = 0; start < 16; ++start) {
      for (const size_t size : sizes) {
        if (start + size > bytes->size()) continue;
        const uint8_t* data = bytes->data() + start;
        ASSERT_EQ(common::Adler32(data, size), LibraryAdler32(data, size)) << "start " << start << " size " << size;
      }
    }
  }
}

TEST(Adler32Test, MatchesTheLibraryOnLargeBuffers) {
  std::mt19937 random(5);
  // The last size is three bytes more than a multiple of sixteen, so a tail follows the long
  // stretch of whole runs.
  for (const size_t size : {65536u, 100000u, 1048576u + 3u}) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 3 == 0 ? 0xFF : random());
    EXPECT_EQ(common::Adler32(bytes.data(), size), LibraryAdler32(bytes.data(), size)) << size;
    const std::vector<uint8_t> full(size, 0xFF);
    EXPECT_EQ(common::Adler32(full.data(), size), LibraryAdler32(full.data(), size)) << size;
  }
}

}  // namespace
