#pragma once

// Square single-block core: 128-bit block and key, 8 rounds. The block is
// four rows of four bytes (block bytes 0..3 are the first row), each row
// handled as a little-endian 32-bit word.
//
// Key schedule layout (ScheduleSize = 288 bytes, in memory the caller
// provides, every word little-endian):
//   bytes   0 .. 143  the encryption round keys, 9 rounds x 4 row words;
//                     the theta transform is applied to round keys 0..7;
//   bytes 144 .. 287  the decryption round keys, 9 x 4 words, in the order
//                     the decryption uses them (round key 8 first, then
//                     round keys 7 .. 1, then theta of round key 0).

#include <cstddef>
#include <cstdint>

namespace common {

struct Square {
  static constexpr std::size_t BlockSize = 16;
  static constexpr std::size_t KeySize = 16;
  static constexpr std::size_t ScheduleSize = 288;
  static constexpr std::size_t DecodeOffset = 144;

  // Uses the first min(size, 16) key bytes, zero-padded to 16.
  static void SetupKey(const std::uint8_t* key, std::size_t size, std::uint8_t* schedule) noexcept;

  // One block; `source` and `dest` may be the same memory.
  static void EncodeBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                          std::uint8_t* dest) noexcept;
  static void DecodeBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                          std::uint8_t* dest) noexcept;
};

}  // namespace common
