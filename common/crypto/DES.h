#pragma once

// DES single-block core (FIPS 46): 64-bit block read and written as two
// big-endian 32-bit words, table driven with eight combined S-box and
// permutation tables.
//
// One schedule (ScheduleSize = 128 bytes) holds 16 rounds x two 32-bit words,
// every word stored little-endian, the first round first. Each round's 48
// key bits are kept in the classic two-word form: with g1 .. g8 the 6-bit
// groups of the round key (g1 feeding S-box 1),
//   word 0 = g1 << 24 | g3 << 16 | g5 << 8 | g7,
//   word 1 = g2 << 24 | g4 << 16 | g6 << 8 | g8.
// A decryption schedule holds the same round keys in reverse round order.
// SetupKey writes the single-DES layout (SetupSize = 256 bytes): the
// encryption schedule, then the decryption schedule.

#include <cstddef>
#include <cstdint>

namespace common {

struct DES {
  static constexpr std::size_t BlockSize = 8;
  static constexpr std::size_t KeySize = 8;
  static constexpr std::size_t ScheduleSize = 128;
  static constexpr std::size_t SetupSize = 2 * ScheduleSize;

  // One schedule from an 8-byte key (parity bits ignored); `decode` makes
  // the decryption schedule.
  static void MakeSchedule(const std::uint8_t* key8, bool decode, std::uint8_t* schedule) noexcept;

  // The first min(size, 8) key bytes, zero-padded to 8: the encryption
  // schedule at bytes 0..127, the decryption schedule at bytes 128..255.
  static void SetupKey(const std::uint8_t* key, std::size_t size, std::uint8_t* schedule) noexcept;

  // One DES pass of one block with one schedule (encryption or decryption,
  // whichever the schedule is). The whole source block is read before the
  // destination is written, so `source` and `dest` may be the same memory.
  static void TransformBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                             std::uint8_t* dest) noexcept;
};

}  // namespace common
