#pragma once
// Little-endian readers and writers of the bytes of one stored value, including the
// 10-byte extended type (x87 80-bit layout: 64-bit significand with its explicit
// integer bit at bytes 0..7, sign and 15-bit exponent at bytes 8..9).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The bytes of an integer type; 0 for any other type.
inline int32_t IntegerTypeWidth(TQRDBaseFieldType Type) {
    switch (Type) {
        case bftSignedInt8: case bftUnsignedInt8: return 1;
        case bftSignedInt16: case bftUnsignedInt16: return 2;
        case bftSignedInt32: case bftUnsignedInt32: return 4;
        case bftSignedInt64: return 8;
        default: return 0;
    }
}

// The exact value of an integer type whose bytes lie at p (at least the type's width);
// 0 for any other type.
inline int64_t ReadIntegerLE(TQRDBaseFieldType Type, const uint8_t* p) {
    switch (Type) {
        case bftSignedInt8: return static_cast<int8_t>(p[0]);
        case bftUnsignedInt8: return p[0];
        case bftSignedInt16: return static_cast<int16_t>(ReadUInt16LE(p));
        case bftUnsignedInt16: return ReadUInt16LE(p);
        case bftSignedInt32: return static_cast<int32_t>(ReadUInt32LE(p));
        case bftUnsignedInt32: return ReadUInt32LE(p);
        case bftSignedInt64: return static_cast<int64_t>(ReadUInt64LE(p));
        default: return 0;
    }
}

// The exact value of Size bytes at p holding an integer type; false for any other type
// or fewer bytes than the type's width.
inline bool ReadIntegerBytes(TQRDBaseFieldType Type, const void* p, int32_t Size, int64_t& X) {
    const int32_t width = IntegerTypeWidth(Type);
    if (width == 0 || p == nullptr || Size < width) return false;
    X = ReadIntegerLE(Type, static_cast<const uint8_t*>(p));
    return true;
}

// A fixed text's Size bytes copied up to and including its terminator (one zero byte,
// or with Wide a zero UTF-16 unit), zeros after it: no byte past a text's end (an
// earlier value's, or memory's) reaches a row, a key or the file. Without a terminator
// every byte is copied.
inline void CopyTextBytes(uint8_t* To, const uint8_t* From, size_t Size, bool Wide) {
    size_t length = Size;
    if (!Wide) {
        if (const void* end = std::memchr(From, 0, Size); end != nullptr)
            length = static_cast<size_t>(static_cast<const uint8_t*>(end) - From) + 1;
    } else {
        for (size_t i = 0; i + 1 < Size; i += 2)
            if (From[i] == 0 && From[i + 1] == 0) {
                length = i + 2;
                break;
            }
    }
    std::memcpy(To, From, length);
    std::memset(To + length, 0, Size - length);
}

}  // namespace qrd
