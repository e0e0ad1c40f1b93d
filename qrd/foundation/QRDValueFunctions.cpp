// ABS, SIGN, CEILING, FLOOR, MOD, POWER, RAND, ROUND, TRUNCATE and HEX on TQRDVariant.

#include "qrd/foundation/QRDValueFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "common/DecimalRound.h"
#include "platform/os/Random.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDValueOperators.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

using platform::ArithmeticErrorKind;

namespace {

bool IsFloatingType(TQRDBaseFieldType Type) {
    return Type == bftSingle || Type == bftDouble || Type == bftExtended || Type == bftCurrency;
}

// Whole X (already integral or to be truncated) as Int64; outside that range or NaN
// raises the range error.
int64_t WholeToInt64(long double X) {
    // The test is negated so that NaN, for which both comparisons are false, raises too. 2^63
    // itself is excluded since int64_t ends one below it.
    if (!(X >= -9223372036854775808.0L && X < 9223372036854775808.0L))
        RaiseArithmeticError(ArithmeticErrorKind::RangeError);
    return static_cast<int64_t>(X);
}

}  // namespace

// ---- Random draws -------------------------------------------------------------------

long double RandomFraction() {
    const uint64_t bits = (uint64_t{platform::NonSecretRandom32()} << 32) | platform::NonSecretRandom32();
    // All 64 bits fit the long double significand, so nothing rounds up to 1: the result runs from
    // 0 to 1 - 2^-64.
    return std::ldexp(static_cast<long double>(bits), -64);
}

int32_t RandomBelow(int32_t Limit) {
    if (Limit <= 0) return 0;
    const uint64_t bits = (uint64_t{platform::NonSecretRandom32()} << 32) | platform::NonSecretRandom32();
    // A limit of 5 gives 0 to 4. Drawing 64 bits for a limit below 2^31 keeps the remainder's bias
    // toward low results negligible.
    return static_cast<int32_t>(bits % static_cast<uint64_t>(Limit));
}

// ---- Sign and magnitude -------------------------------------------------------------

void TQRDVariant::AbsData() {
    if (IsNull()) return;
    const TQRDBaseFieldType t = FDataType;
    if (IsSignedIntegerType(t)) {
        const int64_t a = ReadExactInteger(*this, t);
        // The positive counterpart of INT64_MIN does not fit int64_t, so negating it below would
        // overflow.
        if (a == INT64_MIN) RaiseIntegerRangeError(t);
        StoreInteger(*this, t, a < 0 ? -a : a);
    } else if (IntegerTypeBits(t) != 0) {
        // Unsigned integers are their own magnitude.
        return;
    } else if (IsFloatingType(t)) {
        StoreFloating(*this, t, std::fabs(ReadFloating(*this, t)));
    } else {
        RaiseNotNumericOperator(11651, "ABS");
    }
}

void TQRDVariant::SignData() {
    if (IsNull()) return;
    const TQRDBaseFieldType t = FDataType;
    if (IntegerTypeBits(t) != 0) {
        const int64_t a = ReadExactInteger(*this, t);
        StoreInteger(*this, t, a < 0 ? -1 : a > 0 ? 1 : 0);
    } else if (IsFloatingType(t)) {
        const long double a = ReadFloating(*this, t);
        // NaN fails both comparisons and yields 0. The result keeps the value's own type, as in
        // the integer branch.
        StoreFloating(*this, t, a < 0 ? -1.0L : a > 0 ? 1.0L : 0.0L);
    } else {
        RaiseNotNumericOperator(11652, "SIGN");
    }
}

namespace {

void CeilingOrFloor(TQRDVariant& Self, bool Ceiling) {
    // A non-numeric value becomes NULL here, where ABS and SIGN raise an error.
    if (Self.IsNull() || !IsNumericFieldType(Self.DataType())) {
        Self.SetNull(Self.DataType());
        return;
    }
    // Integers have nothing to round, but are still cast so that the result is bftSignedInt32 as
    // in the floating case.
    if (IntegerTypeBits(Self.DataType()) != 0) {
        Self.Cast(bftSignedInt32);
        return;
    }
    const long double x = ReadFloating(Self, Self.DataType());
    const long double r = Ceiling ? std::ceil(x) : std::floor(x);
    // Checked after rounding: the ceiling of 2147483647.5 is 2147483648 and raises, while its
    // floor fits. NaN raises as well.
    if (!(r >= INT32_MIN && r <= INT32_MAX)) RaiseArithmeticError(ArithmeticErrorKind::RangeError);
    // Going through int64_t extends the sign, so -2 is passed as 64-bit two's complement.
    StoreIntegerBits(Self, bftSignedInt32, static_cast<uint64_t>(static_cast<int64_t>(r)));
}

}  // namespace

void TQRDVariant::CeilingData() { CeilingOrFloor(*this, true); }
void TQRDVariant::FloorData() { CeilingOrFloor(*this, false); }

// ---- MOD and POWER ----------------------------------------------------------------------

void TQRDVariant::ModData(TQRDVariant& Value) {
    if (IsNull() || !IsNumericFieldType(FDataType) || !IsNumericFieldType(Value.FDataType)) {
        SetNull(FDataType);
        return;
    }
    // Both operands are cast in place, so the caller's Value also ends up as bftSignedInt64.
    Cast(bftSignedInt64);
    Value.Cast(bftSignedInt64);
    const int64_t a = AsInt64();
    const int64_t b = Value.AsInt64();
    if (b == 0) RaiseArithmeticError(ArithmeticErrorKind::DivisionByZero);
    // INT64_MIN % -1 overflows in C++, and the remainder by -1 is 0 for any number, so that
    // divisor skips the operation. Otherwise the sign follows the left operand: -7 and 3 give -1.
    StoreInteger(*this, bftSignedInt64, b == -1 ? 0 : a % b);
}

namespace {

long double CheckedPower(long double A, long double B) {
    // Tested beforehand because pow would return an infinity here, and this case is to be raised
    // as a division by zero.
    if (A == 0 && B < 0) RaiseArithmeticError(ArithmeticErrorKind::FloatingDivisionByZero);
    const long double r = std::pow(A, B);
    CheckFloatingResult(r, std::isnan(A) || std::isnan(B), std::isfinite(A) && std::isfinite(B));
    return r;
}

}  // namespace

void TQRDVariant::PowerData(TQRDVariant& Value) {
    if (IsNull() || !IsNumericFieldType(FDataType) || !IsNumericFieldType(Value.FDataType)) {
        SetNull(FDataType);
        return;
    }
    // Two integers give a bftSignedInt64, truncated toward zero: 2 to the power -1 is 0.5 and
    // becomes 0. Any other numeric pair is computed and stored as bftExtended.
    if (IntegerTypeBits(FDataType) != 0 && IntegerTypeBits(Value.FDataType) != 0) {
        Cast(bftSignedInt64);
        Value.Cast(bftSignedInt64);
        const long double r = CheckedPower(static_cast<long double>(AsInt64()), static_cast<long double>(Value.AsInt64()));
        const long double whole = std::trunc(r);
        if (!(whole >= -9223372036854775808.0L && whole < 9223372036854775808.0L))
            RaiseArithmeticError(ArithmeticErrorKind::FloatingOverflow);
        StoreInteger(*this, bftSignedInt64, static_cast<int64_t>(whole));
        return;
    }
    Cast(bftExtended);
    Value.Cast(bftExtended);
    StoreFloating(*this, bftExtended, CheckedPower(AsExtended(), Value.AsExtended()));
}

// ---- RAND -------------------------------------------------------------------------------

void TQRDVariant::RandomData(TQRDVariant* Value) {
    // Without a limit, or when this variant is NULL, the result is a fraction in [0, 1); with one
    // it is a whole number below the limit, or 0 if the limit is not positive.
    if (IsNull() || Value == nullptr) {
        const long double x = RandomFraction();
        Clear(bftExtended);
        SetAsExtended(x);
        return;
    }
    Value->Cast(bftSignedInt32);
    // The limit is read before Clear, so it is not lost if Value is this same variant.
    const int32_t limit = Value->AsInteger();
    Clear(bftSignedInt32);
    SetAsInteger(RandomBelow(limit));
}

// ---- ROUND and TRUNCATE -------------------------------------------------------------------

namespace {

// The decimal digits the value shows: binary32 and binary64 values (currency
// included) through the shortest text of their own type, so that 2.345 is 2.345
// and not the digits of its binary64 neighbour; empty for the other types, which
// are read as extended.
std::string ShownDigits(const TQRDVariant& Value) {
    if (Value.IsNull()) return {};
    switch (Value.DataType()) {
        case bftSingle: return common::ShortestDecimal(Value.AsSingle());
        case bftDouble: return common::ShortestDecimal(Value.AsDouble());
        case bftCurrency: return common::ShortestDecimal(Value.AsCurrency());
        default: return {};
    }
}

// ROUND or TRUNCATE with a count of decimals: the value becomes fixed-point text
// with that many places, rounded half away from zero or truncated toward zero on
// the decimal digits it shows. A count beyond the last place an extended number can
// hold gives the text of that last place; infinities and NaN keep their text.
void RoundToDecimals(TQRDVariant& Self, TQRDVariant& Count, bool Round) {
    // Must come before the cast: once the value is bftExtended, the shortest text of its original
    // type can no longer be had. A bftDouble 2.345 cut to 2 places gives 2.35 rounded and 2.34
    // truncated.
    std::string shown = ShownDigits(Self);
    Self.Cast(bftExtended);
    const long double x = Self.AsExtended();  // a NULL value raises 30016 here
    if (Count.DataType() != bftSignedInt64) Count.Cast(bftSignedInt64);
    const int64_t n64 = Count.AsInt64();
    // CutDecimals is given a 32-bit count, so a larger one is raised instead of wrapping in the
    // conversion.
    if (n64 < INT32_MIN || n64 > INT32_MAX) RaiseArithmeticError(ArithmeticErrorKind::RangeError);
    // Integer and extended values arrive here without digits and take them from the extended
    // value.
    if (shown.empty()) shown = common::ShortestDecimal(x);
    std::string text = common::CutDecimals(
        shown, static_cast<int32_t>(n64), Round ? common::DecimalCut::HalfAwayFromZero : common::DecimalCut::TowardZero);
    if (text.empty()) text = shown;
    Self.Clear(bftVarchar);
    Self.SetAsString(text);
}

}  // namespace

void TQRDVariant::RoundData(TQRDVariant* Value) {
    if (Value != nullptr) {
        // NULL has to be caught here, since RoundToDecimals raises on it. The NULL result takes
        // the type the call would otherwise give: bftVarchar with a count, bftSignedInt64 without.
        if (IsNull()) {
            Clear(bftVarchar);
            return;
        }
        RoundToDecimals(*this, *Value, true);
        return;
    }
    if (IsNull()) {
        Clear(bftSignedInt64);
        return;
    }
    Cast(bftExtended);
    // nearbyint follows the current rounding mode, by default ties to even: 2.5 gives 2 and 3.5
    // gives 4. The form with a count rounds halves away from zero instead.
    const int64_t r = WholeToInt64(std::nearbyint(AsExtended()));
    StoreInteger(*this, bftSignedInt64, r);
}

void TQRDVariant::TruncateData(TQRDVariant* Value) {
    if (Value != nullptr) {
        RoundToDecimals(*this, *Value, false);
        return;
    }
    // Drops the fraction toward zero, so -2.7 gives -2.
    Cast(bftExtended);
    const int64_t r = WholeToInt64(std::trunc(AsExtended()));  // a NULL value raises 30016
    StoreInteger(*this, bftSignedInt64, r);
}

// ---- HEX ------------------------------------------------------------------------------------

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

void AppendHexBytes(std::string& Out, const uint8_t* Bytes, size_t Count) {
    for (size_t i = 0; i < Count; ++i) {
        Out.push_back(HexDigits[Bytes[i] >> 4]);
        Out.push_back(HexDigits[Bytes[i] & 0x0F]);
    }
}

// Text bytes before the first zero character within the data (UTF-16 bytes for wide text).
size_t TextByteCount(const TQRDVariant& Value) {
    const auto* p = static_cast<const uint8_t*>(Value.PData());
    const auto size = static_cast<size_t>(std::max(Value.DataSize(), 0));
    if (!IsWideStringFieldType(Value.DataType())) {
        const void* zero = std::memchr(p, 0, size);
        return zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : size;
    }
    // Counts whole UTF-16 units up to the first zero unit. An odd last byte is ignored: 5 bytes
    // hold at most 2 units, so 4 is returned.
    size_t units = 0;
    while (2 * units + 1 < size && (p[2 * units] != 0 || p[2 * units + 1] != 0)) ++units;
    return 2 * units;
}

std::string IntegerHexDigits(const TQRDVariant& Value) {
    const TQRDBaseFieldType t = Value.DataType();
    const int64_t x = ReadExactInteger(Value, t);
    // One digit for every four bits of the type, so a bftSignedInt16 holding 10 shows as 000A.
    int width = IntegerTypeBits(t) / 4;
    uint64_t bits = static_cast<uint64_t>(x);
    // Negative values of the narrower types are shown at 32 bits: -1 in a bftSignedInt8 gives
    // FFFFFFFF, not FF. A bftSignedInt64 keeps all 16 digits.
    if (t != bftSignedInt64 && x < 0) {
        bits &= 0xFFFFFFFFu;  // the 32-bit two's complement
        width = 8;
    }
    std::string digits;
    // The body runs at least once, so zero still yields a digit before the padding.
    do {
        digits.insert(digits.begin(), HexDigits[bits & 0x0F]);
        bits >>= 4;
    } while (bits != 0);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    return digits;
}

}  // namespace

void TQRDVariant::HexData(TQRDHexStringFormat Format) {
    if (FIsNull) return;
    const bool text = IsStringFieldType(FDataType);
    // Values that are neither text nor integer, floating ones included, give a NULL bftChar.
    if (!text && IntegerTypeBits(FDataType) == 0) {
        Clear(bftChar);
        return;
    }
    std::string hex = Format == ahexfDollar ? "$" : Format == ahexfZeroX ? "0x" : "";
    if (text) {
        // Text is shown byte by byte in memory order, so narrow "AB" gives 4142.
        if (FPData != nullptr) AppendHexBytes(hex, static_cast<const uint8_t*>(FPData), TextByteCount(*this));
    } else {
        hex += IntegerHexDigits(*this);
    }
    // The 0x format uses lower-case digits, the other two upper-case: 255 in a bftUnsignedInt8 is
    // 0xff, $FF or FF.
    if (Format == ahexfZeroX)
        for (char& c : hex)
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    Clear(bftWideChar);
    // The digits and prefixes are plain ASCII, so widening each char gives the right UTF-16 unit.
    SetAsWideString(std::u16string(hex.begin(), hex.end()));
}

}  // namespace qrd
