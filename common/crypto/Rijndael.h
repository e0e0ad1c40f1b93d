#pragma once

// Rijndael with a 128-bit block (AES): single-block core.
//
// Key schedule layout (ScheduleSize = 480 bytes, in memory the caller
// provides). Round keys are stored as bytes in the order of the key
// expansion (round-key word i at bytes 4i .. 4i+3, its first byte first):
//   bytes   0 .. 239  the encryption round keys, 4 * (Rounds + 1) words;
//   bytes 240 .. 479  the decryption round keys of the equivalent inverse
//                     cipher, in the order the decryption uses them: the
//                     last encryption round key first, then InvMixColumns
//                     of the inner round keys from the last to the first,
//                     then the first encryption round key.
// Bytes beyond the rounds in use are zero.

#include <cstddef>
#include <cstdint>

namespace common {

// How a key is expanded. Both engines name theirs explicitly: there is no
// default, so no caller gets the other engine's schedule by accident.
enum class RijndaelKeyExpansion : std::uint8_t {
  Fips197,       // the published key expansion for 128-, 192- and 256-bit keys
  Legacy32Byte,  // as Fips197, except that 256-bit keys are expanded by the
                 // older engine's rule (each step chains all eight words)
};

struct Rijndael {
  static constexpr std::size_t BlockSize = 16;
  static constexpr std::size_t KeySize = 32;
  static constexpr std::size_t ScheduleSize = 480;
  static constexpr std::size_t DecodeOffset = 240;

  // Rounds for a key of `size` bytes: 10 up to 16 bytes, 12 up to 24, else 14.
  static int RoundsForKeySize(std::size_t size) noexcept;

  // Zeroes the schedule, copies the first min(size, 32) key bytes into its
  // start (so a shorter key is zero-padded to 16, 24 or 32 bytes) and expands
  // it. Returns the number of rounds, which the block calls need.
  static int SetupKey(const std::uint8_t* key, std::size_t size, std::uint8_t* schedule,
                      RijndaelKeyExpansion expansion) noexcept;

  // One block; `source` and `dest` may be the same memory.
  static void EncodeBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                          std::uint8_t* dest) noexcept;
  static void DecodeBlock(const std::uint8_t* schedule, int rounds, const std::uint8_t* source,
                          std::uint8_t* dest) noexcept;
};

}  // namespace common
