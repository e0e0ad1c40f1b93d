#pragma once

// RIPEMD-128 and RIPEMD-256 compression functions. The state is the chaining
// value as 32-bit words (4 for RIPEMD-128, 8 for RIPEMD-256); the digest is
// those words stored little-endian, in order. Padding and length belong to
// the caller (MD4-family padding with a little-endian 64-bit bit count).

#include <cstddef>
#include <cstdint>

namespace common {

struct RipeMD {
  static constexpr std::size_t BlockSize = 64;
  static constexpr std::uint32_t InitialState128[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  static constexpr std::uint32_t InitialState256[8] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                                       0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567};

  // Compresses one 64-byte block (16 little-endian words) into the state.
  static void Compress128(std::uint32_t state[4], const std::uint8_t* block) noexcept;
  static void Compress256(std::uint32_t state[8], const std::uint8_t* block) noexcept;
};

}  // namespace common
