#pragma once

// Blowfish single-block core: 16 rounds, 64-bit block read and written as two
// big-endian 32-bit words.
//
// Key schedule layout (ScheduleSize = 4168 bytes, in memory the caller
// provides, every word stored little-endian):
//   bytes    0 .. 4095  the four key-dependent S-boxes, S-box 0 first
//                       (S-box k, entry x at byte 4 * (256 * k + x));
//   bytes 4096 .. 4167  the P-array, 18 words.
// The first 8 bytes are therefore the first two words of S-box 0.

#include <cstddef>
#include <cstdint>

namespace common {

struct Blowfish {
  static constexpr std::size_t BlockSize = 8;
  static constexpr std::size_t MaxKeySize = 56;
  static constexpr std::size_t ScheduleSize = 4168;
  static constexpr std::size_t PArrayOffset = 4096;

  // Builds the schedule from `size` key bytes. Each P word is xored with the
  // next four key bytes taken cyclically over all `size` bytes (big-endian);
  // with size 0 that xoring is skipped. Then a zero block is enciphered
  // repeatedly to replace the P-array and the S-boxes (521 blocks).
  static void SetupKey(const std::uint8_t* key, std::size_t size, std::uint8_t* schedule) noexcept;

  // One block; `source` and `dest` may be the same memory.
  static void EncodeBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                          std::uint8_t* dest) noexcept;
  static void DecodeBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                          std::uint8_t* dest) noexcept;
};

}  // namespace common
