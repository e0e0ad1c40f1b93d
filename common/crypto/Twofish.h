#pragma once

// Twofish single-block core: 16 rounds, little-endian words, input and output
// whitening, the key-dependent S-boxes folded with the MDS matrix into four
// full 256-entry tables at key setup.
//
// Key schedule layout (ScheduleSize = 4256 bytes, in memory the caller
// provides, every word little-endian):
//   bytes    0 ..  159  the 40 subkeys K0..K39 (whitening K0..K7, then the
//                       round subkeys);
//   bytes  160 .. 4255  four key-dependent tables of 256 words, table 0
//                       first: table j, entry x is the MDS column j times the
//                       key-dependent S-box j of x, so that
//                       g(X) = T0[x0] ^ T1[x1] ^ T2[x2] ^ T3[x3].

#include <cstddef>
#include <cstdint>

namespace common {

// How the odd subkeys are made. Both engines name theirs explicitly: there is
// no default, so no caller gets the other engine's schedule by accident.
enum class TwofishOddSubkeys : std::uint8_t {
  Published,  // K(2i+1) = ROL(A + 2B, 9)
  Legacy,     // the older engine's rule: K(2i+1) = ROL(A + (B >> 1), 9)
};

struct Twofish {
  static constexpr std::size_t BlockSize = 16;
  static constexpr std::size_t KeySize = 32;
  static constexpr std::size_t ScheduleSize = 4256;
  static constexpr std::size_t TablesOffset = 160;

  // Copies the first min(size, 32) key bytes into a zeroed 32-byte area and
  // keys a 128-bit (size <= 16, also size 0), 192-bit (<= 24) or 256-bit key.
  static void SetupKey(const std::uint8_t* key, std::size_t size, std::uint8_t* schedule,
                       TwofishOddSubkeys oddSubkeys) noexcept;

  // One block; `source` and `dest` may be the same memory.
  static void EncodeBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                          std::uint8_t* dest) noexcept;
  static void DecodeBlock(const std::uint8_t* schedule, const std::uint8_t* source,
                          std::uint8_t* dest) noexcept;
};

}  // namespace common
