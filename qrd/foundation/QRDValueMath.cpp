// The mathematical SQL functions on TQRDVariant: computed in extended precision and
// written back in the value's own type.

#include <cmath>
#include <cstdint>

#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDValueOperators.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

using platform::ArithmeticErrorKind;

namespace {

// Each function hands its formula to MathFunction as a lambda. That step keeps NULL, refuses types
// that are not numeric, reads the operand as extended, checks the result with CheckFloatingResult
// and passes it to WriteBack. A failed check throws before the store, so the value keeps its old
// content. SqrData takes its own path because it stores integer squares in a wider type, and
// PiData reads no operand at all.
constexpr long double Pi = 3.141592653589793238462643383279502884L;

// Writes R back by the value's type: integers rounded to nearest (ties to even) and
// range-checked, floating types in their precision.
void WriteBack(TQRDVariant& Self, long double R) {
    const TQRDBaseFieldType t = Self.DataType();
    // A width of 0 means the type is not an integer, so no rounding applies. Integer types lose
    // their fraction: EXP of 1 in a bftSignedInt32 is 2.718 and is stored as 3.
    if (IntegerTypeBits(t) == 0) {
        StoreFloating(Self, t, R);
        return;
    }
    const long double whole = std::nearbyint(R);
    // The 64-bit bounds come before the cast because converting an out-of-range floating value to
    // int64_t is undefined. The upper bound is exclusive, as 2^63 itself does not fit, and the
    // negated form also rejects NaN.
    if (!(whole >= -9223372036854775808.0L && whole < 9223372036854775808.0L))
        RaiseArithmeticError(ArithmeticErrorKind::RangeError);
    const auto x = static_cast<int64_t>(whole);
    if (!IntegerFitsType(t, x)) RaiseArithmeticError(ArithmeticErrorKind::RangeError);
    StoreIntegerBits(Self, t, static_cast<uint64_t>(x));
}

// Runs F on the value read as extended; NULL stays NULL, a type that is not numeric
// raises Code "Not numeric argument in numeric operator 'Name'".
template <class F>
void MathFunction(TQRDVariant& Self, int32_t Code, const char* Name, F f) {
    if (Self.IsNull()) return;
    if (!IsNumericFieldType(Self.DataType())) RaiseNotNumericOperator(Code, Name);
    const long double x = Self.AsExtended();
    const long double r = f(x);
    // A NaN operand passes through quietly, but a NaN made from a real number raises the invalid
    // operation. This is how SQRT of -1, ACOS of 2 and LOG of -1 fail without tests of their own.
    CheckFloatingResult(r, std::isnan(x), std::isfinite(x));
    WriteBack(Self, r);
}

// A quotient with the floating division checks.
long double Quotient(long double A, long double B) {
    // NaN is handled before the zero test, so NaN divided by 0 gives NaN and raises nothing.
    if (std::isnan(A) || std::isnan(B)) return A + B;
    if (B == 0)
        RaiseArithmeticError(A == 0 ? ArithmeticErrorKind::InvalidFloatingOperation
                                    : ArithmeticErrorKind::FloatingDivisionByZero);
    return A / B;
}

long double NaturalLog(long double X) {
    // log(0) is minus infinity, which CheckFloatingResult would report as an overflow; testing
    // first gives the division by zero error. Negative input yields NaN and is left to the
    // callers' checks.
    if (X == 0) RaiseArithmeticError(ArithmeticErrorKind::FloatingDivisionByZero);
    return std::log(X);
}

}  // namespace

void TQRDVariant::ExpData() {
    MathFunction(*this, 12488, "EXP", [](long double x) { return std::exp(x); });
}

void TQRDVariant::LogData(const TQRDVariant* Base) {
    // A missing base and a NULL base both select the natural logarithm.
    const bool natural = Base == nullptr || Base->IsNull();
    const long double base = natural ? 0.0L : Base->AsExtended();
    MathFunction(*this, 12489, "LOG", [natural, base](long double x) {
        const long double lx = NaturalLog(x);
        if (natural) return lx;
        const long double lb = NaturalLog(base);
        // MathFunction checks only the final result against x, so the base's logarithm needs its
        // own check here. Base 1 passes it with 0 and then fails in Quotient; 8 with base 2 gives
        // 3.
        CheckFloatingResult(lb, std::isnan(base), std::isfinite(base));
        return Quotient(lx, lb);
    });
}

void TQRDVariant::Log10Data() {
    MathFunction(*this, 12490, "LOG10", [](long double x) {
        if (x == 0) RaiseArithmeticError(ArithmeticErrorKind::FloatingDivisionByZero);
        return std::log10(x);
    });
}

void TQRDVariant::CosData() {
    MathFunction(*this, 12491, "COS", [](long double x) { return std::cos(x); });
}
void TQRDVariant::SinData() {
    MathFunction(*this, 12492, "SIN", [](long double x) { return std::sin(x); });
}
void TQRDVariant::TanData() {
    MathFunction(*this, 12507, "TAN", [](long double x) { return std::tan(x); });
}
void TQRDVariant::AcosData() {
    MathFunction(*this, 12495, "ACOS", [](long double x) { return std::acos(x); });
}
void TQRDVariant::AsinData() {
    MathFunction(*this, 12496, "ASIN", [](long double x) { return std::asin(x); });
}
void TQRDVariant::AtanData() {
    MathFunction(*this, 12502, "ATAN", [](long double x) { return std::atan(x); });
}

void TQRDVariant::Atan2Data(const TQRDVariant& YCoord) {
    if (IsNull() || YCoord.IsNull()) return;
    const long double other = YCoord.AsExtended();
    // The value itself is the first argument of atan2 and the parameter the second, so their signs
    // together choose the quadrant: 1 with -1 gives about 2.356.
    MathFunction(*this, 12503, "ATAN2", [other](long double y) { return std::atan2(y, other); });
}

void TQRDVariant::CotData() {
    // Quotient turns a tangent of exactly 0, as for x = 0, into the division by zero error.
    MathFunction(*this, 12506, "COT", [](long double x) { return Quotient(1.0L, std::tan(x)); });
}

void TQRDVariant::SqrtData() {
    MathFunction(*this, 12512, "SQRT", [](long double x) { return std::sqrt(x); });
}

void TQRDVariant::DegreesData() {
    MathFunction(*this, 12513, "DEGREES", [](long double x) { return x / Pi * 180.0L; });
}

void TQRDVariant::RadiansData() {
    MathFunction(*this, 12514, "RADIANS", [](long double x) { return x / 180.0L * Pi; });
}

void TQRDVariant::PiData() { SetAsExtended(Pi); }

void TQRDVariant::SqrData() {
    if (IsNull()) return;
    // The type is saved because the setters below may change it while the switch works by the
    // original one.
    const TQRDBaseFieldType t = FDataType;
    switch (t) {
        case bftSignedInt8:
        case bftUnsignedInt8: {
            const int64_t a = ReadExactInteger(*this, t);
            // The product cannot overflow in 64 bits, so testing it afterwards is enough. The
            // result type is signed 16-bit: 181 squared is 32761 and fits, while 182 squared is
            // 33124 and raises.
            if (a * a > INT16_MAX) RaiseArithmeticError(ArithmeticErrorKind::RangeError);
            SetAsSmallint(static_cast<int16_t>(a * a));
            return;
        }
        case bftSignedInt16:
        case bftUnsignedInt16: {
            const int64_t a = ReadExactInteger(*this, t);
            if (a * a > INT32_MAX) RaiseArithmeticError(ArithmeticErrorKind::RangeError);
            SetAsInteger(static_cast<int32_t>(a * a));
            return;
        }
        case bftSignedInt32:
        case bftUnsignedInt32:
        case bftSignedInt64: {
            const int64_t a = ReadExactInteger(*this, t);
            int64_t square = 0;
            // The square is stored as a 64-bit integer but must still fit the operand's own type:
            // 46341 in a bftSignedInt32 gives 2147488281 and raises.
            const int64_t limit = t == bftSignedInt32 ? INT32_MAX : t == bftUnsignedInt32 ? UINT32_MAX : INT64_MAX;
            if (__builtin_mul_overflow(a, a, &square) || square > limit)
                RaiseArithmeticError(ArithmeticErrorKind::IntegerOverflow);
            SetAsInt64(square);
            return;
        }
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency: {
            const long double x = AsExtended();
            const long double r = x * x;
            CheckFloatingResult(r, std::isnan(x), std::isfinite(x));
            StoreFloating(*this, t, r);
            return;
        }
        default:
            RaiseNotNumericOperator(12511, "SQR");
    }
}

}  // namespace qrd
