/*
 * Turns the ten stored bytes of an extended value into a long double and back by arithmetic on
 * sign, exponent and significand, so neither direction relies on how a long double lies in memory.
 */
#include "qrd/foundation/QRDValueBytes.h"

#include <cmath>

namespace qrd {
namespace {

constexpr int ExtendedBias = 16383;
constexpr uint16_t ExtendedMaxExponent = 0x7FFF;
constexpr uint64_t IntegerBit = uint64_t{1} << 63;
// Exponent of the lowest significand bit of a denormal: 2^(1 - 16383 - 63).
constexpr int DenormalScale = 1 - ExtendedBias - 63;

}  // namespace

long double ReadExtendedLE(const uint8_t* p) {
    const uint64_t significand = ReadUInt64LE(p);
    const uint16_t signExponent = ReadUInt16LE(p + 8);
    const bool negative = (signExponent & 0x8000) != 0;
    const int exponent = signExponent & ExtendedMaxExponent;
    long double magnitude;
    if (exponent == ExtendedMaxExponent) {
        // The shift drops the explicit integer bit, so only the fraction bits tell infinity from
        // NaN.
        magnitude = (significand << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                            : std::numeric_limits<long double>::quiet_NaN();
    } else if (exponent == 0) {
        magnitude = std::ldexp(static_cast<long double>(significand), DenormalScale);
    } else {
        // The significand is taken as a whole number, hence the extra 63: 1.0 is stored as 2^63
        // with exponent 16383, giving 2^63 * 2^-63.
        magnitude = std::ldexp(static_cast<long double>(significand), exponent - ExtendedBias - 63);
    }
    return negative ? -magnitude : magnitude;
}

void WriteExtendedLE(uint8_t* p, long double v) {
    uint16_t sign = std::signbit(v) ? 0x8000 : 0;
    uint64_t significand = 0;
    int exponent = 0;
    if (std::isnan(v)) {
        sign = 0;
        exponent = ExtendedMaxExponent;
        significand = IntegerBit | (IntegerBit >> 1);
    } else if (std::isinf(v)) {
        exponent = ExtendedMaxExponent;
        significand = IntegerBit;
    } else if (v != 0) {
        int e = 0;
        const long double fraction = std::frexp(std::fabs(v), &e);  // in [0.5, 1)
        // frexp puts 1.0 at 0.5 with e = 1, so one is taken off before the bias: 16383.
        exponent = e - 1 + ExtendedBias;
        if (exponent > 0) {
            significand = static_cast<uint64_t>(std::ldexp(fraction, 64));
        } else {
            exponent = 0;
            significand = static_cast<uint64_t>(std::ldexp(std::fabs(v), -DenormalScale));
        }
    }
    WriteUInt64LE(p, significand);
    WriteUInt16LE(p + 8, static_cast<uint16_t>(sign | exponent));
}

}  // namespace qrd
