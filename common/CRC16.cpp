/*
 * Computes a reflected 16-bit CRC byte by byte from a table built during compilation, so lookups
 * need no run-time set-up.
 */
#include "common/CRC16.h"

namespace common {

namespace {

constexpr CRCTable MakeTable() {
  CRCTable table{};
  BuildCRCTable(table, 0x8005, 16, true);
  return table;
}

constexpr CRCTable kTable = MakeTable();
static_assert(kTable[1] == 0xC0C1 && kTable[255] == 0x4040);

}  // namespace

const CRCTable& CRC16Table() noexcept { return kTable; }

std::uint16_t UpdateCRC16(std::uint16_t crc, const void* data, std::size_t size) noexcept {
  if (data == nullptr) return crc;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  std::uint32_t value = crc;
  // The value stays within 16 bits, since table entries do, so the final cast drops nothing.
  for (std::size_t i = 0; i < size; ++i) value = (value >> 8) ^ kTable[(value ^ bytes[i]) & 0xFF];
  return static_cast<std::uint16_t>(value);
}

}  // namespace common
