/*
 * Turns one of ten stored parameter sets, or a caller's own, into a filled TCRCDef. InitCRCKind
 * looks a set up and hands it to BuildCRCTable, which derives the shift and mask and has the
 * shared builder fill the table. CalcCRC32 needs no such setup, as it reads a constant table of
 * its own.
 */
#include "qrd/crypto/ciphers/QRDCryCRC.h"

#include <cstddef>

namespace qrd {

namespace {

struct TCRCKind {
  uint32_t Polynomial;
  uint32_t Bits;
  uint32_t InitVector;
  uint32_t FinalVector;
  bool Inverse;
};

// The row index is the kind number callers pass, and DefaultCRCKind relies on it too, so
// reordering rows changes results.
constexpr TCRCKind CRCKinds[CRCKindCount] = {
    {0x000000D1, 8, 0x00000000, 0x00000000, true},
    {0x00000233, 10, 0x00000000, 0x00000000, true},
    {0x0000080F, 12, 0x00000000, 0x00000000, true},
    {0x00008005, 16, 0x00000000, 0x00000000, true},
    {0x00001021, 16, 0x00001D0F, 0x00000000, false},
    {0x00008408, 16, 0x00000000, 0x00000000, true},
    {0x00864CFB, 24, 0x00B704CE, 0x00000000, false},
    {0x9DB11213, 32, 0xFFFFFFFF, 0xFFFFFFFF, true},
    {0x04C11DB7, 32, 0xFFFFFFFF, 0xFFFFFFFF, true},
    {0x04C11DB7, 32, 0xFFFFFFFF, 0x00000000, true},
};

constexpr int DefaultCRCKind = 8;

// The default table (kind 8), built once at compile time.
constexpr common::CRCTable MakeDefaultTable() {
  common::CRCTable table{};
  const TCRCKind& kind = CRCKinds[DefaultCRCKind];
  common::BuildCRCTable(table, kind.Polynomial, kind.Bits, kind.Inverse);
  return table;
}

constexpr common::CRCTable DefaultTable = MakeDefaultTable();

}  // namespace

bool BuildCRCTable(TCRCDef& CRCDef, uint32_t Polynomial, uint32_t Bits, uint32_t InitVector,
                   uint32_t FinalVector, bool Inverse) noexcept {
  // Below 8, the unsigned Bits - 8 would wrap around.
  if (Bits < 8 || Bits > 32) return false;
  CRCDef.Polynomial = Polynomial;
  CRCDef.Bits = Bits;
  CRCDef.CRC = InitVector;
  CRCDef.InitVector = InitVector;
  CRCDef.FinalVector = FinalVector;
  CRCDef.Inverse = Inverse;
  CRCDef.Shift = Bits - 8;
  // Shifting a 32-bit one by 32 is undefined, hence the separate case; width 12 gives 0x1000 - 1 =
  // 0xFFF.
  CRCDef.Mask = Bits == 32 ? 0xFFFFFFFFu : (uint32_t{1} << Bits) - 1;
  return common::BuildCRCTable(CRCDef.Table, Polynomial, Bits, Inverse);
}

bool InitCRCKind(TCRCDef& CRCDef, int Kind) noexcept {
  if (Kind < 0 || Kind >= CRCKindCount) return false;
  const TCRCKind& kind = CRCKinds[Kind];
  return BuildCRCTable(CRCDef, kind.Polynomial, kind.Bits, kind.InitVector, kind.FinalVector,
                       kind.Inverse);
}

uint32_t CalcCRC32(uint32_t CRC, const void* Data, int Size) noexcept {
  if (Size <= 0) return CRC;
  const auto* bytes = static_cast<const uint8_t*>(Data);
  // Cancels the inversion that ended the previous call, so checksumming two pieces in turn equals
  // one pass over both.
  CRC = ~CRC;
  for (int i = 0; i < Size; ++i) CRC = (CRC >> 8) ^ DefaultTable[(CRC ^ bytes[i]) & 0xFF];
  return ~CRC;
}

}  // namespace qrd
