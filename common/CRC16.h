#pragma once

// CRC-16/ARC: reflected polynomial 0x8005 (table of 0xA001), no inversions.

#include <cstddef>
#include <cstdint>

#include "common/CRCTable.h"

namespace common {

// The 256-entry table, built at compile time.
const CRCTable& CRC16Table() noexcept;

// Continues `crc` over `size` bytes: crc := (crc >> 8) ^ table[(crc ^ byte) & 0xFF].
// No start or final inversion (callers invert when they want to). Null data
// or size 0 returns `crc` unchanged. From 0, "123456789" gives 0xBB3D.
std::uint16_t UpdateCRC16(std::uint16_t crc, const void* data, std::size_t size) noexcept;

}  // namespace common
