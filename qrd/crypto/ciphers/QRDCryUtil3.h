#pragma once
// Process-wide helpers of the protection framework: checksums.

#include <cstdint>

#include "qrd/crypto/ciphers/QRDCryProtection.h"
#include "qrd/crypto/ciphers/QRDCryStringFormats.h"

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

// ---- Processor and byte order ---------------------------------------------------

// The processor family that CPUID reports (with the extended family added
// for family 15); 0 where the processor has no CPUID instruction.
int DetectProcessor() noexcept;

// The family found once at start-up.
int ProcessorClass() noexcept;

// The value with its four bytes in reverse order.
uint32_t ReverseInteger(uint32_t Value) noexcept;

// Count 32-bit words of Source to Dest, each with its bytes reversed,
// processed from the last word to the first; Dest may equal Source.
void ReverseIntegerBuffer(const void* Source, void* Dest, int Count) noexcept;

// ---- Generator helpers ----------------------------------------------------------

// For each byte in order: Seed := ((Seed xor byte in its low byte) *
// 134775813 + 1) mod 2^32 and the byte := the top 8 bits of Seed. Returns the
// final Seed; a null buffer or Size <= 0 returns Seed unchanged.
uint32_t MixLCGBuffer(uint32_t Seed, void* Buffer, int Size) noexcept;

// The UTC milliseconds of the day xor the low and the high 32 bits of the
// monotonic nanosecond clock.
uint32_t ClockSeed() noexcept;

}  // namespace qrd
