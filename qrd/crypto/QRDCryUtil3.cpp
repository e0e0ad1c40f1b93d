/*
 * Guards the shared CRC updates; passing each result into the next call checksums data piece by
 * piece.
 */
#include "qrd/crypto/QRDCryUtil3.h"

#include <cstddef>

#include "common/CRC16.h"
#include "common/CRC32.h"

namespace qrd {

uint16_t CalcCRC16(uint16_t CRC, const void* Data, int Size) noexcept {
  // Tested before the cast, which would turn a negative Size into a huge length.
  if (Data == nullptr || Size <= 0) return CRC;
  return common::UpdateCRC16(CRC, Data, static_cast<std::size_t>(Size));
}

uint32_t CalcCRC32NoInversion(uint32_t CRC, const void* Data, int Size) noexcept {
  if (Data == nullptr || Size <= 0) return CRC;
  return common::UpdateCRC32(CRC, Data, Size);
}

}  // namespace qrd
