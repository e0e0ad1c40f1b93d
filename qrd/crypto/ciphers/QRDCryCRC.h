#pragma once
// Parameterised table CRCs of 8 to 32 bits: a definition record, the table
// builder, ten predefined kinds, and the standard CRC-32 over the default
// table (kind 8).

#include <cstdint>

#include "common/CRCTable.h"

namespace qrd {

// A CRC definition: its table and its parameters.
struct TCRCDef {
  common::CRCTable Table{};   // 256 entries
  uint32_t CRC = 0;           // the current CRC value
  bool Inverse = false;       // reflected (bit-reversed) form
  uint32_t Shift = 0;         // Bits - 8
  uint32_t InitVector = 0;    // initial value
  uint32_t FinalVector = 0;   // xored into the final value
  uint32_t Mask = 0;          // the low Bits bits set
  uint32_t Bits = 0;          // width in bits
  uint32_t Polynomial = 0;    // normal form, without the top bit
};

// Fills CRCDef for the given parameters. Returns false, leaving CRCDef
// untouched, when Bits is below 8 (or above 32, which no table can hold).
bool BuildCRCTable(TCRCDef& CRCDef, uint32_t Polynomial, uint32_t Bits, uint32_t InitVector,
                   uint32_t FinalVector, bool Inverse) noexcept;

// Number of predefined kinds (0 .. CRCKindCount - 1).
inline constexpr int CRCKindCount = 10;

// Builds CRCDef from predefined kind Kind. Kind 8 is the standard CRC-32.
// Returns false, leaving CRCDef untouched, for a kind outside 0..9.
bool InitCRCKind(TCRCDef& CRCDef, int Kind) noexcept;

// The standard CRC-32 (kind 8) continued from CRC, with inversion of the
// start value and of the result: CalcCRC32(0, "123456789", 9) = 0xCBF43926.
// Size <= 0 returns CRC unchanged.
uint32_t CalcCRC32(uint32_t CRC, const void* Data, int Size) noexcept;

}  // namespace qrd
