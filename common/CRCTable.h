#pragma once

// Generic table builder for table-driven CRCs of 8 to 32 bits, usable at
// compile time.

#include <array>
#include <cstdint>

namespace common {

using CRCTable = std::array<std::uint32_t, 256>;

// Fills `table` for a CRC of `bits` bits with the given polynomial (normal
// form, without the top bit). Reflected: the polynomial's low `bits` bits are
// reversed and each entry is built by shifting right; otherwise the
// polynomial is aligned to the top of 32 bits, each entry is built by shifting
// left and the result is moved back down. Returns false, leaving `table`
// untouched, when `bits` is below 8 or above 32.
constexpr bool BuildCRCTable(CRCTable& table, std::uint32_t polynomial, std::uint32_t bits,
                             bool reflected) noexcept {
  if (bits < 8 || bits > 32) return false;
  if (reflected) {
    std::uint32_t reversed = 0;
    for (std::uint32_t i = 0; i < bits; ++i)
      if (polynomial & (std::uint32_t{1} << i)) reversed |= std::uint32_t{1} << (bits - 1 - i);
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t value = i;
      for (int k = 0; k < 8; ++k) value = (value & 1) ? (value >> 1) ^ reversed : value >> 1;
      table[i] = value;
    }
  } else {
    const std::uint32_t aligned = polynomial << (32 - bits);
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t value = i << 24;
      for (int k = 0; k < 8; ++k) value = (value & 0x80000000u) ? (value << 1) ^ aligned : value << 1;
      table[i] = value >> (32 - bits);
    }
  }
  return true;
}

}  // namespace common
