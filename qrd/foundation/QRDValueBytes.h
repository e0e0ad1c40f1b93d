#pragma once
// Little-endian readers and writers of the bytes of one stored value, including the
// 10-byte extended type (x87 80-bit layout: 64-bit significand with its explicit
// integer bit at bytes 0..7, sign and 15-bit exponent at bytes 8..9).

#include <bit>
#include <cstdint>
#include <limits>

#include "qrd/foundation/QRDTypes.h"

namespace qrd {

// Extended values compute in long double, which must be the x87 80-bit format here.
static_assert(std::numeric_limits<long double>::digits == 64 && std::numeric_limits<long double>::max_exponent == 16384,
              "long double must be the 80-bit extended format");

inline constexpr int32_t QRDExtendedSize = 10;
inline constexpr uint16_t QRDLogicalTrue = 0xFFFF;

inline uint16_t ReadUInt16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t ReadUInt32LE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t ReadUInt64LE(const uint8_t* p) {
    return static_cast<uint64_t>(ReadUInt32LE(p)) | (static_cast<uint64_t>(ReadUInt32LE(p + 4)) << 32);
}
inline void WriteUInt16LE(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void WriteUInt32LE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void WriteUInt64LE(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline float ReadSingleLE(const uint8_t* p) { return std::bit_cast<float>(ReadUInt32LE(p)); }
inline double ReadDoubleLE(const uint8_t* p) { return std::bit_cast<double>(ReadUInt64LE(p)); }
inline void WriteSingleLE(uint8_t* p, float v) { WriteUInt32LE(p, std::bit_cast<uint32_t>(v)); }
inline void WriteDoubleLE(uint8_t* p, double v) { WriteUInt64LE(p, std::bit_cast<uint64_t>(v)); }

// The 10 stored bytes of an extended value and back (NaN payloads are not kept).
long double ReadExtendedLE(const uint8_t* p);
void WriteExtendedLE(uint8_t* p, long double v);

// Date (Int32) then Time (Int32).
inline TQRDDateTime ReadQRDDateTimeLE(const uint8_t* p) {
    return TQRDDateTime{static_cast<int32_t>(ReadUInt32LE(p)), static_cast<int32_t>(ReadUInt32LE(p + 4))};
}
inline void WriteQRDDateTimeLE(uint8_t* p, const TQRDDateTime& v) {
    WriteUInt32LE(p, static_cast<uint32_t>(v.Date));
    WriteUInt32LE(p + 4, static_cast<uint32_t>(v.Time));
}

}  // namespace qrd
