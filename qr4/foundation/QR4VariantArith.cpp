// Arithmetic, numeric and bitwise functions of the typed value.

#include <cmath>
#include <cstdio>
#include <string>
#include <random>

#include "common/DecimalRound.h"
#include "platform/text/NumberText.h"
#include "qr4/foundation/QR4StringFormats.h"
#include "qr4/foundation/QR4Variant.h"
#include "qr4/foundation/QR4VariantInternal.h"

namespace qr4 {

using namespace variant_detail;
using platform::ArithmeticErrorKind;

namespace {

[[noreturn]] void RaiseArithmetic(ArithmeticErrorKind kind) { throw platform::EArithmeticError(kind); }

// The width class of an integer type for its failure: range error for 8- and 16-bit
// types, integer overflow for 32- and 64-bit types.
[[noreturn]] void RaiseDoesNotFit(TQR4BaseFieldType t) {
    if (IntegerWidth(t) <= 2) RaiseRangeError();
    RaiseIntegerOverflow();
}

// Code of the error ArithmeticInType raises when the common type has no arithmetic. As in ExactOp
// and FloatOp, an operator other than +, - and * counts as division.
int32_t OperatorCode(char op) {
    switch (op) {
        case '+': return 30124;
        case '-': return 30125;
        case '*': return 30126;
        default: return 30127;
    }
}

// Exact integer arithmetic; false on a 64-bit overflow. Division by zero raises.
bool ExactOp(char op, int64_t a, int64_t b, int64_t& r) {
    // The overflow builtins store the wrapped result in r even when they report overflow, so a
    // caller must not use r after false.
    switch (op) {
        case '+': return !__builtin_add_overflow(a, b, &r);
        case '-': return !__builtin_sub_overflow(a, b, &r);
        case '*': return !__builtin_mul_overflow(a, b, &r);
        default:
            if (b == 0) RaiseArithmetic(ArithmeticErrorKind::DivisionByZero);
            // The quotient would be 2^63, one above the largest int64_t, and C++ leaves that
            // division undefined. It has to be caught before a / b runs, and it is reported like
            // any other overflow.
            if (a == std::numeric_limits<int64_t>::min() && b == -1) return false;
            // Integer division drops the fraction toward zero: -7 / 2 gives -3.
            r = a / b;
            return true;
    }
}

// Works in 64 bits and checks the range afterwards, so the test sees the true result: 2147483647 +
// 1 becomes 2147483648 and raises instead of wrapping. A zero divisor raises DivisionByZero inside
// ExactOp, before the range test.
int32_t Int32Op(char op, int32_t a, int32_t b) {
    int64_t r = 0;
    if (!ExactOp(op, a, b, r) || r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
        RaiseIntegerOverflow();
    return static_cast<int32_t>(r);
}

// Computes in F itself, so overflow is judged by the range of the result type: 1e38 * 10 raises
// for float but is an ordinary number for double.
template <class F>
F FloatOp(char op, F a, F b) {
    F r;
    switch (op) {
        case '+': r = a + b; break;
        case '-': r = a - b; break;
        case '*': r = a * b; break;
        default:
            // Tested before dividing, so that a zero divisor gets its own error kind: 0 / 0 and
            // NaN / 0 are invalid operations, 5 / 0 is a floating division by zero.
            if (b == 0) {
                RaiseArithmetic(a == 0 || std::isnan(a) ? ArithmeticErrorKind::InvalidFloatingOperation
                                                        : ArithmeticErrorKind::FloatingDivisionByZero);
            }
            r = a / b;
            break;
    }
    // Overflow is an infinity made from finite operands. An operand that is already infinite or
    // NaN passes its result on without an error, so infinity + 1 stays infinity.
    if (std::isfinite(a) && std::isfinite(b) && !std::isfinite(r)) RaiseArithmetic(ArithmeticErrorKind::FloatingOverflow);
    return r;
}

// A power whose result is a number: zero to a negative power divides by zero, a
// NaN from operands that are numbers is an invalid operation, and an infinity from
// finite operands overflows.
long double CheckedPower(long double A, long double B) {
    // Must come before the power is taken: std::pow gives an infinity here, and with finite
    // operands the last test would report it as an overflow.
    if (A == 0 && B < 0) RaiseArithmetic(ArithmeticErrorKind::FloatingDivisionByZero);
    const long double r = std::pow(A, B);
    if (std::isnan(A) || std::isnan(B)) return r;
    // A NaN operand has already returned above, so a NaN here comes from real numbers, such as -8
    // to the power 0.5.
    if (std::isnan(r)) RaiseArithmetic(ArithmeticErrorKind::InvalidFloatingOperation);
    if (std::isinf(r) && std::isfinite(A) && std::isfinite(B)) RaiseArithmetic(ArithmeticErrorKind::FloatingOverflow);
    return r;
}

constexpr int32_t QR4FirstDate = 1;        // 0001-01-01
// Day 1 is the first day of year 1, so the last day equals the number of days in 9999 Gregorian
// years: 9999 * 365 = 3649635, plus 2424 leap days, gives 3652059.
constexpr int32_t QR4LastDate = 3652059;   // 9999-12-31
constexpr const char* MsgDateOutsideRange = "Error - the result of '%s' lies outside the dates 0001-01-01 to 9999-12-31";
constexpr const char* MsgTimeOutsideDay = "Error - the result of '%s' lies outside the times of a day (00:00:00 to 23:59:59.999)";

// The message must hold one %s, which receives the operator as a one-character text.
[[noreturn]] void RaiseOutsideRange(char op, const char* message) {
    const char opText[2] = {op, 0};
    RaiseQR4ErrorText(12660, message, {std::string(opText)});
}

// A day number that date arithmetic gave: one no date field can hold raises, so that no
// invalid date is stored, compared or shown.
int32_t CheckedDate(char op, int32_t day) {
    if (day < QR4FirstDate || day > QR4LastDate) RaiseOutsideRange(op, MsgDateOutsideRange);
    return day;
}

// Date-time arithmetic over days and milliseconds. A missing part (a whole number or a
// date has no time, a time no date) counts as 0; the time is carried into the days both
// ways, so the result is a valid date-time or an error.
TQR4DateTime DateTimeOp(char op, const TQR4DateTime& x, const TQR4DateTime& y) {
    const auto part = [](int32_t value, int32_t none) { return value == none ? 0 : value; };
    // Taken from the original operands, because part() turns a missing time into 0 and midnight
    // could then not be told from no time. A date plus a whole number thus stays without a time.
    const bool timeless = x.Time == QR4NoTime && y.Time == QR4NoTime;
    int64_t days = Int32Op(op, part(x.Date, QR4NoDate), part(y.Date, QR4NoDate));
    int64_t time = Int32Op(op, part(x.Time, QR4NoTime), part(y.Time, QR4NoTime));
    // Whole days in the time move to the date: 23:00 + 02:00 is 82800000 + 7200000 = 90000000 ms,
    // which carries 1 day and leaves 3600000 ms, or 01:00.
    days += time / QR4MSecsPerDay;
    time %= QR4MSecsPerDay;
    // Division and remainder round toward zero, so a negative time needs one more borrow: 01:00 -
    // 02:00 is -3600000 ms, carries 0 days, then becomes 82800000 ms (23:00) on the day before.
    if (time < 0) {
        time += QR4MSecsPerDay;
        --days;
    }
    // Checked after the carry, since the carry itself can push a valid day past either end. days
    // is 64 bits wide, so adding the carry cannot wrap.
    if (days < QR4FirstDate || days > QR4LastDate) RaiseOutsideRange(op, MsgDateOutsideRange);
    return {static_cast<int32_t>(days), timeless ? QR4NoTime : static_cast<int32_t>(time)};
}

std::mt19937_64& RandomGenerator() {
    // Each thread has its own generator, seeded on its first use there, so callers need no lock
    // and threads do not share a sequence.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator;
}

}  // namespace

// ---- Helpers -----------------------------------------------------------------------------

int64_t TQR4Variant::ExactInteger(const TQR4Variant& Value, TQR4BaseFieldType T) {
    Value.CheckNotNull();
    // An integer is read in its own type and T is ignored, so an unsigned 4000000000 keeps its
    // value even if T is a signed 32-bit type. Anything else is first converted to T, which must
    // be an integer type of at most 8 bytes.
    if (IsIntegerFieldType(Value.FDataType)) return ReadInteger(Value.FPData, Value.FDataType);
    uint8_t raw[8];
    Value.InternalGetValue(T, raw, IntegerWidth(T));
    return ReadInteger(raw, T);
}

void TQR4Variant::StoreInteger(TQR4BaseFieldType T, int64_t V) {
    // The range test runs before anything is written, so a failed store leaves the value
    // untouched. Two signed 8-bit values of 100 add up to 200, which is above 127 and raises.
    if (V < IntegerMin(T) || V > IntegerMax(T)) RaiseDoesNotFit(T);
    StoreIntegerBits(T, static_cast<uint64_t>(V));
}

// Stores without a range check and keeps just the low bytes that fit T; callers that need a check
// go through StoreInteger.
void TQR4Variant::StoreIntegerBits(TQR4BaseFieldType T, uint64_t Bits) {
    uint8_t raw[8];
    WriteLE(Bits, raw, IntegerWidth(T));
    // The value takes on type T here, which drops its old content; whatever the caller still needs
    // from it must have been read before.
    if (FDataType != T) Clear(T);
    InternalSetValue(T, raw);
}

// ---- Binary arithmetic ---------------------------------------------------------------------

void TQR4Variant::Add(const TQR4Variant& Value) { Arithmetic(Value, '+'); }
void TQR4Variant::Sub(const TQR4Variant& Value) { Arithmetic(Value, '-'); }
void TQR4Variant::Mul(const TQR4Variant& Value) { Arithmetic(Value, '*'); }

void TQR4Variant::Division(const TQR4Variant& Value) {
    // An EQR4Exception leaves unchanged, and its handler has to stay first so that the general one
    // cannot wrap it. Other platform exceptions become error 30128 carrying their message. Add,
    // Sub and Mul do no such wrapping.
    try {
        Arithmetic(Value, '/');
    } catch (const EQR4Exception&) {
        throw;
    } catch (const platform::Exception& e) {
        RaiseQR4Error(30128, MsgDivisionError, {e.Message()});
    }
}

void TQR4Variant::Concatenate(const TQR4Variant& Value) {
    // One wide operand makes the whole concatenation wide; the 8-bit path is for two operands that
    // are both not wide.
    if (IsWideStringDataType() || Value.IsWideStringDataType()) {
        // The joined text is complete before Clear below, which discards the left operand it was
        // built from.
        const std::u16string text = AsWideString() + Value.AsWideString();
        // An 8-bit left side becomes wide first: kept 8-bit, it would lose every letter
        // of the right side outside its code page.
        if (!IsWideStringDataType()) Clear(bftWideVarchar);
        SetAsWideString(text);
    } else {
        const std::string text = AsString() + Value.AsString();
        SetAsString(text);
    }
}

void TQR4Variant::Arithmetic(const TQR4Variant& Value, char Op) {
    // Text comes before the null tests, so a null operand in a text '+' is handled by Concatenate
    // and not by the rules below.
    if (Op == '+' && (IsStringDataType() || Value.IsStringDataType())) {
        Concatenate(Value);
        return;
    }
    // A null right operand makes the result null for every operator, while a null left operand
    // takes over the right one under '+' and stays null otherwise: 5 + null is null, null + 5 is
    // 5.
    if (Value.IsNull()) {
        FIsNull = true;
        return;
    }
    if (IsNull()) {
        if (Op == '+') Assign(Value, true);
        return;
    }
    // The common type decides both how the operands are read and what type the result has, so the
    // left value may change its type.
    const TQR4BaseFieldType t = GetCompatibleBaseFieldType(FDataType, Value.FDataType);
    if (t == bftUnknown) Cast(t);  // raises the cast error; the value stays as it was
    ArithmeticInType(Value, Op, t);
}

// Each case that changes the type computes its result before calling Clear, because the left
// operand lives in this same value and Clear would discard it.
void TQR4Variant::ArithmeticInType(const TQR4Variant& Value, char Op, TQR4BaseFieldType T) {
    if (IsIntegerFieldType(T)) {
        // Both operands at their exact values; the result must fit T.
        const int64_t a = ExactInteger(*this, T);
        const int64_t b = ExactInteger(Value, T);
        int64_t r = 0;
        // Two limits apply: ExactOp catches what 64 bits cannot hold, and StoreInteger what T
        // cannot hold. For a signed 32-bit T, 2000000000 + 2000000000 passes the first as
        // 4000000000 and fails the second.
        if (!ExactOp(Op, a, b, r)) RaiseDoesNotFit(T);
        StoreInteger(T, r);
        return;
    }
    switch (T) {
        case bftSingle: {
            const float r = FloatOp(Op, AsSingle(), Value.AsSingle());
            if (FDataType != T) Clear(T);
            SetAsSingle(r);
            return;
        }
        case bftDouble: case bftCurrency: {
            // Currency is computed in double as well and differs just in the accessors that read
            // and store it.
            const double a = T == bftDouble ? AsDouble() : AsCurrency();
            const double b = T == bftDouble ? Value.AsDouble() : Value.AsCurrency();
            const double r = FloatOp(Op, a, b);
            if (FDataType != T) Clear(T);
            if (T == bftDouble)
                SetAsDouble(r);
            else
                SetAsCurrency(r);
            return;
        }
        case bftExtended: {
            const long double r = FloatOp(Op, AsExtended(), Value.AsExtended());
            if (FDataType != T) Clear(T);
            SetAsExtended(r);
            return;
        }
        case bftDate: {
            // Int32Op guards the 32-bit range and CheckedDate the calendar: day 3652059 + 1 fits
            // an integer but raises as a date.
            const int32_t r = CheckedDate(Op, Int32Op(Op, AsQR4Date(), Value.AsQR4Date()));
            if (FDataType != T) Clear(T);
            SetAsQR4Date(r);
            return;
        }
        case bftTime: {
            const int32_t r = Int32Op(Op, AsQR4Time(), Value.AsQR4Time());
            // A plain time has no day to carry into, so it raises where DateTimeOp would carry:
            // 23:00 + 02:00 is 90000000 ms, beyond the 86400000 ms of a day.
            if (r < 0 || r >= QR4MSecsPerDay) RaiseOutsideRange(Op, MsgTimeOutsideDay);
            if (FDataType != T) Clear(T);
            SetAsQR4Time(r);
            return;
        }
        case bftDateTime: {
            const TQR4DateTime r = DateTimeOp(Op, AsQR4DateTime(), Value.AsQR4DateTime());
            if (FDataType != T) Clear(T);
            SetAsQR4DateTime(r);
            return;
        }
        case bftLogical: {
            const bool r = AsBoolean() || Value.AsBoolean();
            SetAsBoolean(r);
            return;
        }
        default:
            break;
    }
    // Reached by types without a case above. OperatorCode gives each operator its own error
    // number.
    const char opText[2] = {Op, 0};
    RaiseQR4Error(OperatorCode(Op), MsgNotNumericArgument, {std::string(opText)});
}

// ---- Unary operations ---------------------------------------------------------------------

void TQR4Variant::InvertValue() {
    if (IsNull()) return;
    const TQR4BaseFieldType t = FDataType;
    if (IsSignedIntegerType(t)) {
        const int64_t v = ReadInteger(FPData, t);
        // The smallest signed value has no positive counterpart in its width: -(-128) would be
        // 128, while a signed 8-bit type ends at 127.
        if (v == IntegerMin(t)) RaiseDoesNotFit(t);
        StoreInteger(t, -v);
        return;
    }
    if (IsIntegerFieldType(t)) {
        // Negated as a signed value of the same width; the bits are kept unsigned.
        const int32_t w = IntegerWidth(t);
        const int64_t v = ReadInteger(FPData, t);
        // The negated number must fit the signed type of the same width. For 8 bits the limit is
        // 128: 5 becomes -5, kept as the bits of 251, while 200 raises because -200 does not fit.
        if (v > (int64_t{1} << (8 * w - 1))) RaiseRangeError();
        // The shift is defined because unsigned types here are at most 4 bytes wide; a width of 8
        // would shift by 64, which C++ leaves undefined.
        const uint64_t mask = (uint64_t{1} << (8 * w)) - 1;
        StoreInteger(t, static_cast<int64_t>((~static_cast<uint64_t>(v) + 1) & mask));
        return;
    }
    switch (t) {
        case bftSingle: SetAsSingle(-AsSingle()); return;
        case bftDouble: SetAsDouble(-AsDouble()); return;
        case bftCurrency: SetAsCurrency(-AsCurrency()); return;
        case bftExtended: SetAsExtended(-AsExtended()); return;
        case bftDate: SetAsQR4Date(Int32Op('-', 0, AsQR4Date())); return;
        case bftTime: SetAsQR4Time(Int32Op('-', QR4MSecsPerDay, AsQR4Time())); return;
        case bftDateTime: {
            const TQR4DateTime x = AsQR4DateTime();
            SetAsQR4DateTime({Int32Op('-', 0, x.Date), Int32Op('-', 0, x.Time)});
            return;
        }
        case bftLogical: SetAsBoolean(!AsBoolean()); return;
        default: break;
    }
    RaiseQR4Error(30123, MsgCannotInvert, {SqlName(t)});
}

void TQR4Variant::AbsData() {
    if (IsNull()) return;
    const TQR4BaseFieldType t = FDataType;
    if (IsSignedIntegerType(t)) {
        const int64_t v = ReadInteger(FPData, t);
        // As in InvertValue, the smallest value has no positive form in its type and raises before
        // anything is stored.
        if (v == IntegerMin(t)) RaiseDoesNotFit(t);
        if (v < 0) StoreInteger(t, -v);
        return;
    }
    // Unsigned integers are their own absolute value. Types that are neither integer nor listed
    // below, dates and texts among them, raise error 11651.
    if (IsIntegerFieldType(t)) return;
    switch (t) {
        case bftSingle: SetAsSingle(std::fabs(AsSingle())); return;
        case bftDouble: SetAsDouble(std::fabs(AsDouble())); return;
        case bftCurrency: SetAsCurrency(std::fabs(AsCurrency())); return;
        case bftExtended: SetAsExtended(std::fabs(AsExtended())); return;
        default: break;
    }
    RaiseQR4Error(11651, MsgNotNumericArgument, {"*"});
}

void TQR4Variant::SignData() {
    if (IsNull()) return;
    const TQR4BaseFieldType t = FDataType;
    if (IsIntegerFieldType(t)) {
        const int64_t v = ReadInteger(FPData, t);
        // The sign is stored in the value's own type, so the type does not change.
        StoreInteger(t, v < 0 ? -1 : (v > 0 ? 1 : 0));
        return;
    }
    // NaN fails both comparisons and therefore gets sign 0.
    const auto sign = [](long double x) { return x < 0 ? -1.0L : (x > 0 ? 1.0L : 0.0L); };
    switch (t) {
        case bftSingle: SetAsSingle(static_cast<float>(sign(AsSingle()))); return;
        case bftDouble: SetAsDouble(static_cast<double>(sign(AsDouble()))); return;
        case bftCurrency: SetAsCurrency(static_cast<double>(sign(AsCurrency()))); return;
        case bftExtended: SetAsExtended(sign(AsExtended())); return;
        default: break;
    }
    RaiseQR4Error(11652, MsgNotNumericArgument, {"*"});
}

void TQR4Variant::CeilingOrFloor(bool Ceiling) {
    // A value that is not numeric turns into null here, where AbsData and SignData raise an error.
    if (IsNull() || !IsNumericDataType()) {
        FIsNull = true;
        return;
    }
    if (IsIntegerDataType()) {
        Cast(bftSignedInt32);
        return;
    }
    const long double x = AsExtended();
    const long double r = Ceiling ? std::ceil(x) : std::floor(x);
    // Tested after rounding, as the direction matters: 2147483647.5 raises for the ceiling but
    // gives 2147483647 for the floor. The negated form also catches NaN, for which both
    // comparisons are false; converting such a number to int32_t would be undefined.
    if (!(r >= std::numeric_limits<int32_t>::min() && r <= std::numeric_limits<int32_t>::max())) RaiseRangeError();
    Clear(bftSignedInt32);
    SetAsInteger(static_cast<int32_t>(r));
}

void TQR4Variant::CeilingData() { CeilingOrFloor(true); }
void TQR4Variant::FloorData() { CeilingOrFloor(false); }

void TQR4Variant::NotData() {
    if (IsNull()) return;
    const TQR4BaseFieldType t = FDataType;
    if (IsIntegerFieldType(t)) {
        const int64_t v = ReadInteger(FPData, t);
        const int32_t w = IntegerWidth(t);
        uint64_t bits = ~static_cast<uint64_t>(v);
        // Cuts the complement to the type's width: an unsigned 8-bit 5 becomes 0xFA, or 250.
        // Eight-byte types skip this because a shift by 64 is undefined.
        if (w < 8) bits &= (uint64_t{1} << (8 * w)) - 1;
        uint8_t raw[8];
        WriteLE(bits, raw, w);
        InternalSetValue(t, raw);
        return;
    }
    if (t == bftLogical) {
        SetAsBoolean(!AsBoolean());
        return;
    }
    RaiseQR4Error(11647, MsgNotNumericArgument, {"*"});
}

// ---- Numeric functions --------------------------------------------------------------------

void TQR4Variant::ModData(TQR4Variant& Value) {
    if (IsNull() || !IsNumericDataType() || !Value.IsNumericDataType()) {
        FIsNull = true;
        return;
    }
    Cast(bftSignedInt64);
    // The argument itself is converted, so the caller's Value is a signed 64-bit integer
    // afterwards.
    Value.Cast(bftSignedInt64);
    const int64_t b = Value.AsInt64();
    const int64_t a = AsInt64();
    if (b == 0) RaiseArithmetic(ArithmeticErrorKind::DivisionByZero);
    // The remainder by -1 is 0 for every a, but computing it for the smallest int64_t is undefined
    // in C++, hence the shortcut. Otherwise the result takes the sign of a: -7 mod 3 gives -1.
    SetAsInt64(b == -1 ? 0 : a % b);
}

void TQR4Variant::PowerData(TQR4Variant& Value) {
    if (IsNull() || !IsNumericDataType() || !Value.IsNumericDataType()) {
        FIsNull = true;
        return;
    }
    // Two integers give an integer, with the fraction cut off: 2 to the power -1 is 0.5 and
    // becomes 0. Any other numeric pair is computed and kept as extended. Both paths also convert
    // the caller's Value.
    if (IsIntegerDataType() && Value.IsIntegerDataType()) {
        Cast(bftSignedInt64);
        Value.Cast(bftSignedInt64);
        const long double b = static_cast<long double>(Value.AsInt64());
        const long double r = std::trunc(CheckedPower(static_cast<long double>(AsInt64()), b));
        // The lower bound is included and the upper one is not: (-2)^63 is the smallest int64_t
        // and fits, 2^63 is one too large and raises.
        if (!(r >= -9223372036854775808.0L && r < 9223372036854775808.0L))
            RaiseArithmetic(ArithmeticErrorKind::FloatingOverflow);
        SetAsInt64(static_cast<int64_t>(r));
        return;
    }
    Cast(bftExtended);
    Value.Cast(bftExtended);
    const long double b = Value.AsExtended();
    SetAsExtended(CheckedPower(AsExtended(), b));
}

void TQR4Variant::RandomData(TQR4Variant* Value) {
    // A null value takes this path even when an argument is given, and yields a fraction from 0 up
    // to but not including 1.
    if (IsNull() || Value == nullptr) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        Clear(bftExtended);
        SetAsExtended(unit(RandomGenerator()));
        return;
    }
    Value->Cast(bftSignedInt32);
    const int32_t n = Value->AsInteger();
    int32_t r = 0;
    // The distribution includes both ends, so n = 6 draws 0 to 5. It also needs its lower bound
    // not above the upper one, so a count of 0 or less skips the draw and gives 0.
    if (n > 0) r = std::uniform_int_distribution<int32_t>(0, n - 1)(RandomGenerator());
    Clear(bftSignedInt32);
    SetAsInteger(r);
}

void TQR4Variant::RoundOrTruncate(TQR4Variant* Value, bool Round) {
    const auto toInt64 = [](long double x) {
        // 2^63 itself does not fit and is excluded; NaN fails both comparisons and raises too.
        // Without this test the conversion would be undefined.
        if (!(x >= -9223372036854775808.0L && x < 9223372036854775808.0L)) RaiseRangeError();
        return static_cast<int64_t>(x);
    };
    // Without a digit count the result is a 64-bit integer, otherwise extended. A null value being
    // rounded goes this way even when a count is given.
    if (Value == nullptr || (Round && IsNull())) {
        Cast(bftExtended);
        const long double x = AsExtended();
        // In the default floating-point mode nearbyint sends ties to the even neighbour, so 2.5
        // gives 2 and 3.5 gives 4. The path with a digit count rounds halves away from zero, so
        // 2.5 with 0 digits gives 3.
        const int64_t r = toInt64(Round ? std::nearbyint(x) : std::trunc(x));
        Clear(bftSignedInt64);
        SetAsInt64(r);
        return;
    }
    // The decimal digits the value shows: binary32 and binary64 values (currency
    // included) through the shortest text of their own type, anything else as extended.
    std::string shown;
    // Must run before the cast to extended, which would expose the binary error of the shorter
    // types. The double nearest 2.675 lies slightly below it, yet its shortest text is 2.675, so
    // rounding to 2 digits gives 2.68.
    if (!IsNull()) {
        if (FDataType == bftSingle) shown = common::ShortestDecimal(AsSingle());
        else if (FDataType == bftDouble) shown = common::ShortestDecimal(AsDouble());
        else if (FDataType == bftCurrency) shown = common::ShortestDecimal(AsCurrency());
    }
    Cast(bftExtended);
    if (Value->FDataType != bftSignedInt64) Value->Cast(bftSignedInt64);
    const int64_t n64 = Value->AsInt64();
    // CutDecimals receives a 32-bit count; a larger one would change its value in the narrowing,
    // so it raises first.
    if (n64 < std::numeric_limits<int32_t>::min() || n64 > std::numeric_limits<int32_t>::max()) RaiseRangeError();
    const long double x = AsExtended();
    if (shown.empty()) shown = common::ShortestDecimal(x);
    // Rounded half away from zero, or truncated toward zero, on those digits; a count
    // beyond the last place an extended number can hold changes nothing, and
    // infinities and NaN stay as they are.
    const std::string text = common::CutDecimals(
        shown, static_cast<int32_t>(n64), Round ? common::DecimalCut::HalfAwayFromZero : common::DecimalCut::TowardZero);
    long double r = x;
    // A failed parse may have touched r, so the unrounded number is put back.
    if (!text.empty() && !platform::TryTextToExtended(text, r)) r = x;
    SetAsExtended(r);
}

void TQR4Variant::RoundData(TQR4Variant* Value) { RoundOrTruncate(Value, true); }
void TQR4Variant::TruncateData(TQR4Variant* Value) { RoundOrTruncate(Value, false); }

// ---- Bitwise operations -------------------------------------------------------------------

void TQR4Variant::AndData(const TQR4Variant& Value) { Bitwise(Value, '&'); }
void TQR4Variant::OrData(const TQR4Variant& Value) { Bitwise(Value, '|'); }
void TQR4Variant::XorData(const TQR4Variant& Value) { Bitwise(Value, '^'); }
void TQR4Variant::ShlData(const TQR4Variant& Value) { Bitwise(Value, '<'); }
void TQR4Variant::ShrData(const TQR4Variant& Value) { Bitwise(Value, '>'); }

void TQR4Variant::Bitwise(const TQR4Variant& Value, char Op) {
    // A null right operand clears the left one but keeps its type; a null left operand is left as
    // it is.
    if (Value.IsNull()) {
        Clear(FDataType);
        return;
    }
    if (IsNull()) return;
    const TQR4BaseFieldType t = GetCompatibleBaseFieldType(FDataType, Value.FDataType);
    const bool shift = Op == '<' || Op == '>';
    if (IsIntegerFieldType(t)) {
        // Both operands at their exact values (an integer is not cast first, so a
        // negative value meets an unsigned type as its bits); the result's bits are
        // stored in the width of the common type.
        if (!IsIntegerFieldType(FDataType)) Cast(t);
        const int64_t a = ExactInteger(*this, t);
        const int64_t b = ExactInteger(Value, t);
        const auto ua = static_cast<uint64_t>(a);
        const auto ub = static_cast<uint64_t>(b);
        if (!shift) {
            // No range check here, unlike in arithmetic: the low bytes of the result are the
            // answer. A signed 32-bit -1 & 255 gives 255.
            StoreIntegerBits(t, Op == '&' ? (ua & ub) : (Op == '|' ? (ua | ub) : (ua ^ ub)));
            return;
        }
        // The shift runs on the unsigned form, so a right shift brings in zeros even for a
        // negative value: -8 >> 1 gives 9223372036854775804, not -4.
        if (t == bftSignedInt64) {
            // A count of the width or more, or below 0, shifts every bit out.
            const uint64_t r = b < 0 || b > 63 ? 0 : (Op == '<' ? ua << b : ua >> b);
            StoreIntegerBits(t, r);
            return;
        }
        // The 32-bit form of the value (sign-extended for signed types); as for the
        // 64-bit form, a count of its width or more, or below 0, shifts every bit out.
        const auto bits = static_cast<uint32_t>(static_cast<int32_t>(a));
        uint32_t r = 0;
        // C++ leaves a 32-bit shift by 32 or more, or by a negative count, undefined, so those
        // counts keep the 0 set above.
        if (b >= 0 && b <= 31) {
            const int count = static_cast<int>(b);
            r = Op == '<' ? bits << count : bits >> count;
        }
        // A 4-byte type takes the 32 bits as they are. Narrower types go through the range check
        // instead, so an unsigned 8-bit 200 << 1 is 400 and raises rather than keeping the low
        // byte 144.
        if (IntegerWidth(t) == 4)
            StoreIntegerBits(t, r);
        else
            StoreInteger(t, IsSignedIntegerType(t) ? int64_t{static_cast<int32_t>(r)} : int64_t{r});
        return;
    }
    // Operands without a common type fail in this cast. Of the remaining types, logical ones have
    // AND, OR and XOR; a shift of them, or any other type, ends in the error below.
    Cast(t);
    if (t == bftLogical && !shift) {
        const bool a = AsBoolean();
        const bool b = Value.AsBoolean();
        SetAsBoolean(Op == '&' ? (a && b) : (Op == '|' ? (a || b) : (a != b)));
        return;
    }
    // The starting code belongs to XOR, the one operator not listed in the switch.
    int32_t code = 11650;
    switch (Op) {
        case '&': code = 11645; break;
        case '|': code = 11646; break;
        case '<': code = 11648; break;
        case '>': code = 11649; break;
        default: break;
    }
    RaiseQR4Error(code, MsgNotNumericArgument, {"*"});
}

// ---- HEX ----------------------------------------------------------------------------------

void TQR4Variant::HexData(TQR4HexStringFormat Format) {
    if (IsNull()) return;
    std::string digits;
    if (IsStringDataType()) {
        if (IsWideStringDataType()) {
            // The bytes of the code units before the first zero unit, within the data.
            const auto units = static_cast<int32_t>(WideTextAt(FPData, FDataSize).size());
            digits = BytesToFormatText(static_cast<const char*>(FPData), 2 * units, 16);
        } else {
            const std::string_view text = AnsiTextAt(FPData, FDataSize);
            digits = BytesToFormatText(text.data(), static_cast<int32_t>(text.size()), 16);
        }
    } else if (IsIntegerDataType()) {
        const int64_t v = ReadInteger(FPData, FDataType);
        // Two hex digits per byte, as a minimum that snprintf pads with zeros: a signed 8-bit 10
        // gives 0A.
        const int width = 2 * IntegerWidth(FDataType);
        char text[24];
        // These two types print from 64 bits. The others pass through a 32-bit integer, so a
        // negative value shows its sign-extended form: a signed 8-bit -1 gives FFFFFFFF, longer
        // than the minimum width.
        if (FDataType == bftSignedInt64 || FDataType == bftUnsignedInt32)
            std::snprintf(text, sizeof text, "%0*llX", width, static_cast<unsigned long long>(v));
        else
            std::snprintf(text, sizeof text, "%0*X", width, static_cast<unsigned>(static_cast<int32_t>(v)));
        digits = text;
    } else {
        // Types that are neither text nor integer end as a cleared char value instead of raising.
        Clear(bftChar);
        return;
    }
    std::string result = (Format == ahexfDollar ? "$" : (Format == ahexfZeroX ? "0x" : "")) + digits;
    // This format is lower case throughout: a 16-bit 255 gives 0x00ff, while the dollar format
    // gives $00FF.
    if (Format == ahexfZeroX)
        for (char& c : result)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    // The digits were copied out earlier, so the source data can be dropped here.
    Clear(bftChar);
    SetAsString(result);
}

}  // namespace qr4
