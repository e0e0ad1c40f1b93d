#pragma once
// Helpers shared by the value's source files: message ids, raise helpers, the
// little-endian readers and writers of the value layouts and zero-terminated text reads.

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "platform/text/Errors.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"

namespace qr4::variant_detail {

inline constexpr int32_t MsgUnsupportedVariantType = 64225;  // "Unsupported Variant Type %s"
inline constexpr int32_t MsgNotNumericArgument = 64229;      // "Not numeric argument in numeric operator '%s'"
inline constexpr int32_t MsgCannotInvert = 64230;            // "Cannot invert value with not numeric type '%s'"
inline constexpr int32_t MsgDivisionError = 64231;           // "Division error: %s"
inline constexpr int32_t MsgCannotCast = 64240;              // "Cannot cast from '%s' to '%s'"
inline constexpr int32_t MsgValueIsNull = 64261;             // "Value is Null"
inline constexpr int32_t MsgIncompatibleTypes = 64269;       // "Cannot compare Incompatible DataTypes: ..."
inline constexpr int32_t MsgUnknownReturnCode = 64270;       // "Unknown return code: %d"
inline constexpr int32_t MsgUnknownDataType = 64271;         // "Unknown DataType: '%s'"
inline constexpr int32_t MsgInvalidDataSize = 64346;         // "Invalid data size = %d"
inline constexpr int32_t MsgCannotReadStream = 64386;        // "Cannot read from stream. ..."

inline std::string SqlName(TQR4BaseFieldType t) { return std::string(BaseFieldTypeToSQLName(t)); }

[[noreturn]] inline void RaiseRangeError() {
    throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
}
[[noreturn]] inline void RaiseIntegerOverflow() {
    throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
}

// ---- Little-endian fields ----

inline int64_t ReadSignedLE(const void* p, int32_t size) noexcept {
    const auto* b = static_cast<const uint8_t*>(p);
    uint64_t v = 0;
    for (int32_t i = size - 1; i >= 0; --i) v = (v << 8) | b[i];
    const int shift = 64 - 8 * size;
    return shift == 0 ? static_cast<int64_t>(v) : static_cast<int64_t>(v << shift) >> shift;
}
inline uint64_t ReadUnsignedLE(const void* p, int32_t size) noexcept {
    const auto* b = static_cast<const uint8_t*>(p);
    uint64_t v = 0;
    for (int32_t i = size - 1; i >= 0; --i) v = (v << 8) | b[i];
    return v;
}
inline void WriteLE(uint64_t v, void* p, int32_t size) noexcept {
    auto* b = static_cast<uint8_t*>(p);
    for (int32_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline float ReadSingle(const void* p) noexcept {
    const auto bits = static_cast<uint32_t>(ReadUnsignedLE(p, 4));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
inline void WriteSingle(float f, void* p) noexcept {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    WriteLE(bits, p, 4);
}
inline double ReadDouble(const void* p) noexcept {
    const uint64_t bits = ReadUnsignedLE(p, 8);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
inline void WriteDouble(double d, void* p) noexcept {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    WriteLE(bits, p, 8);
}

// Integer storage types: byte width and signedness.
inline int32_t IntegerWidth(TQR4BaseFieldType t) noexcept {
    switch (t) {
        case bftSignedInt8: case bftUnsignedInt8: return 1;
        case bftSignedInt16: case bftUnsignedInt16: return 2;
        case bftSignedInt32: case bftUnsignedInt32: return 4;
        default: return 8;
    }
}
inline bool IsSignedIntegerType(TQR4BaseFieldType t) noexcept { return t >= bftSignedInt8 && t <= bftSignedInt64; }
inline int64_t IntegerMin(TQR4BaseFieldType t) noexcept {
    if (!IsSignedIntegerType(t)) return 0;
    const int32_t w = IntegerWidth(t);
    return w == 8 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (8 * w - 1));
}
inline int64_t IntegerMax(TQR4BaseFieldType t) noexcept {
    const int32_t w = IntegerWidth(t);
    if (w == 8) return std::numeric_limits<int64_t>::max();
    return IsSignedIntegerType(t) ? (int64_t{1} << (8 * w - 1)) - 1 : (int64_t{1} << (8 * w)) - 1;
}
// The exact value of an integer buffer.
inline int64_t ReadInteger(const void* p, TQR4BaseFieldType t) noexcept {
    const int32_t w = IntegerWidth(t);
    return IsSignedIntegerType(t) ? ReadSignedLE(p, w) : static_cast<int64_t>(ReadUnsignedLE(p, w));
}

// ---- Zero-terminated text within a bound (-1: no bound) ----

inline std::string_view AnsiTextAt(const void* p, int32_t maxBytes) noexcept {
    const char* s = static_cast<const char*>(p);
    if (s == nullptr) return {};
    size_t n = 0;
    if (maxBytes < 0) {
        n = std::strlen(s);
    } else {
        const void* zero = std::memchr(s, 0, static_cast<size_t>(maxBytes));
        n = zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - s) : static_cast<size_t>(maxBytes);
    }
    return {s, n};
}
inline std::u16string WideTextAt(const void* p, int32_t maxBytes) {
    const auto* b = static_cast<const uint8_t*>(p);
    std::u16string out;
    if (b == nullptr) return out;
    for (int64_t i = 0; maxBytes < 0 || i + 1 < maxBytes; i += 2) {
        const auto c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (c == 0) break;
        out.push_back(c);
    }
    return out;
}

}  // namespace qr4::variant_detail
