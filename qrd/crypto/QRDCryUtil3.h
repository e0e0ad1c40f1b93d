#pragma once
// Process-wide helpers of the protection framework: checksums.

#include <cstdint>

namespace qrd {

// ---- Checksums ----------------------------------------------------------------

// CRC-16 (reflected table of 0xA001) continued from CRC over Size bytes, with
// no inversion (callers invert). Null data or Size <= 0 returns CRC unchanged.
// From 0, "123456789" gives 0xBB3D.
uint16_t CalcCRC16(uint16_t CRC, const void* Data, int Size) noexcept;

// CRC-32 (reflected table of 0xEDB88320) continued from CRC over Size bytes,
// with no inversion. Null data or Size <= 0 returns CRC unchanged.
// From 0, "123456789" gives 0x2DFD2D88.
uint32_t CalcCRC32NoInversion(uint32_t CRC, const void* Data, int Size) noexcept;

}  // namespace qrd
