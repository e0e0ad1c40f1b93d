#pragma once
// The base unit of the older engine's cipher library: the protection base class and
// the text formats with the library's message texts (declared in their own headers and
// included here), its CRCs, and the small byte and bit routines the algorithm units share.

#include <cstdint>
#include <string>
#include <string_view>

#include "qr4/crypto/ciphers/QR4Protection.h"
#include "qr4/foundation/QR4StringFormats.h"

namespace qr4 {

// Raised on a circular protection chain.
inline constexpr std::string_view CircularProtectionText =
    "Circular Protection detected, Protection Object is invalid.";

// ---- Line breaks ---------------------------------------------------------------

// A carriage return and line feed after every complete line of LineLength characters;
// unchanged when LineLength <= 0 or LineLength >= the length of Value.
std::string InsertLineBreaks(const std::string& Value, int32_t LineLength);
// Value without any carriage return or line feed.
std::string RemoveLineBreaks(const std::string& Value);

// ---- Checksums (start value from the caller, no final inversion) ------------------

// Reflected CRC-16 with the table of polynomial 0xA001 (CRC-16/ARC).
uint16_t UpdateCRC16(uint16_t CRC, const void* Data, int32_t Size);
// Reflected CRC-32 with polynomial 0xEDB88320.
uint32_t UpdateCRC32(uint32_t CRC, const void* Data, int32_t Size);

// ---- Small routines --------------------------------------------------------------

// Stirs each byte through a linear congruential step and replaces it with the top
// byte of the seed; returns the final seed.
uint32_t StirBuffer(uint32_t Seed, void* Buffer, int32_t Size);
// Milliseconds of the UTC time of day, xor both halves of the raw monotonic counter.
uint32_t TimeSeed();
// Dest[i] := Source1[i] xor Source2[i]; Dest may be one of the sources.
void XorBuffers(const void* Source1, const void* Source2, int32_t Size, void* Dest);
// 0 when equal, else the first differing byte of P1 minus that of P2 (unsigned).
int32_t CompareMemory(const void* P1, const void* P2, int32_t Size);
uint32_t RotateLeft(uint32_t Value, uint8_t Shift);
uint32_t RotateRight(uint32_t Value, uint8_t Shift);
uint32_t SwapBytes32(uint32_t Value);
// Dest word i := SwapBytes32(Source word i), from the last word down; in place allowed.
void SwapBytes32Buffer(const void* Source, void* Dest, int32_t Count);

// ---- Start-up --------------------------------------------------------------------

// Registers the six text formats in order; shut-down empties the registry.
void QR4CryUtilStartUp();
void QR4CryUtilShutDown();

}  // namespace qr4
