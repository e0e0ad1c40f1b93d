// The arithmetic, logical and bitwise operators of TQRDVariant, and the shared
// pieces they and the SQL functions use.

#include "qrd/foundation/QRDValueOperators.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDTypeConversion.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

using platform::ArithmeticErrorKind;

namespace {

// An operator first makes sure its argument is not the value itself, settles NULL, and then asks
// GetCompatibleBaseFieldType for the common type of both sides. Integers are computed in 64 bits
// and narrowed to that type on storing, floating values are computed in the precision of their
// type, and dates and times work on 32-bit day and millisecond numbers. The left operand receives
// the result, so an operator changes both its content and possibly its type. Errors leave as
// exceptions, and Division rewraps those of the platform under an engine code.
constexpr int32_t MsgNotNumericOperator = 64710;  // "Not numeric argument in numeric operator '%s'"
constexpr int32_t MsgCannotInvert = 64711;        // "Cannot invert value with not numeric type '%s'"
constexpr int32_t MsgDivisionError = 64712;       // "Division error: %s"

constexpr int64_t MSecsPerDay = 86400000;

}  // namespace

// ---- Shared pieces ----------------------------------------------------------------

void RaiseArithmeticError(ArithmeticErrorKind Kind) { throw platform::EArithmeticError(Kind); }

void RaiseNotNumericOperator(int32_t Code, std::string_view OperatorName) {
    RaiseQRDError(Code, MsgNotNumericOperator, {OperatorName});
}

// The range test relies on the signed integer types standing together in the enumeration, from
// bftSignedInt8 to bftSignedInt64.
bool IsSignedIntegerType(TQRDBaseFieldType Type) { return Type >= bftSignedInt8 && Type <= bftSignedInt64; }

// The 0 for other types doubles as the test for "not an integer" throughout the operators, so a
// new integer type must be added here first.
int IntegerTypeBits(TQRDBaseFieldType Type) {
    switch (Type) {
        case bftSignedInt8:
        case bftUnsignedInt8:
            return 8;
        case bftSignedInt16:
        case bftUnsignedInt16:
            return 16;
        case bftSignedInt32:
        case bftUnsignedInt32:
            return 32;
        case bftSignedInt64:
            return 64;
        default:
            return 0;
    }
}

// An int64_t holds the full range of each type listed, unsigned 32-bit included, so the
// comparisons are exact. Types that are not integers accept no value.
bool IntegerFitsType(TQRDBaseFieldType Type, int64_t X) {
    switch (Type) {
        case bftSignedInt8:
            return X >= INT8_MIN && X <= INT8_MAX;
        case bftSignedInt16:
            return X >= INT16_MIN && X <= INT16_MAX;
        case bftSignedInt32:
            return X >= INT32_MIN && X <= INT32_MAX;
        case bftSignedInt64:
            return true;
        case bftUnsignedInt8:
            return X >= 0 && X <= UINT8_MAX;
        case bftUnsignedInt16:
            return X >= 0 && X <= UINT16_MAX;
        case bftUnsignedInt32:
            return X >= 0 && X <= static_cast<int64_t>(UINT32_MAX);
        default:
            return false;
    }
}

// For example, 200 for a bftSignedInt8 raises the range error, and 3000000000 for a bftSignedInt32
// the integer overflow.
void RaiseIntegerRangeError(TQRDBaseFieldType Type) {
    RaiseArithmeticError(IntegerTypeBits(Type) >= 32 ? ArithmeticErrorKind::IntegerOverflow
                                                     : ArithmeticErrorKind::RangeError);
}

int64_t ReadExactInteger(const TQRDVariant& Value, TQRDBaseFieldType Target) {
    // The value's own integer type wins over Target. A bftUnsignedInt32 holding 3000000000 is read
    // through AsCardinal even when Target is bftSignedInt32, so nothing is narrowed before the
    // calculation.
    const TQRDBaseFieldType own = IntegerTypeBits(Value.DataType()) != 0 ? Value.DataType() : Target;
    switch (own) {
        case bftSignedInt8:
            return Value.AsShortint();
        case bftSignedInt16:
            return Value.AsSmallint();
        case bftSignedInt32:
            return Value.AsInteger();
        case bftSignedInt64:
            return Value.AsInt64();
        case bftUnsignedInt8:
            return Value.AsByte();
        case bftUnsignedInt16:
            return Value.AsWord();
        case bftUnsignedInt32:
            return Value.AsCardinal();
        default:
            return Value.AsInt64();
    }
}

void StoreIntegerBits(TQRDVariant& Value, TQRDBaseFieldType Target, uint64_t X) {
    uint8_t bytes[8];
    // Little-endian order puts the low bytes first, so passing SetData a size of 1, 2, 4 or 8
    // keeps exactly the low bits. Target must be an integer type, since any other gives size 0.
    WriteUInt64LE(bytes, X);
    Value.SetData(bytes, IntegerTypeBits(Target) / 8, Target, true);
}

void StoreInteger(TQRDVariant& Value, TQRDBaseFieldType Target, int64_t X) {
    // The check comes before the write, so Value is unchanged when this raises.
    if (!IntegerFitsType(Target, X)) RaiseIntegerRangeError(Target);
    StoreIntegerBits(Value, Target, static_cast<uint64_t>(X));
}

long double ReadFloating(const TQRDVariant& Value, TQRDBaseFieldType Type) {
    switch (Type) {
        case bftSingle:
            return Value.AsSingle();
        case bftDouble:
            return Value.AsDouble();
        case bftCurrency:
            return Value.AsCurrency();
        default:
            return Value.AsExtended();
    }
}

void StoreFloating(TQRDVariant& Value, TQRDBaseFieldType Type, long double X) {
    uint8_t bytes[QRDExtendedSize];
    int32_t size = 8;
    bool overflow = false;
    if (Type == bftSingle) {
        const auto f = static_cast<float>(X);
        // Only a finite X that became infinite counts as overflow, such as 1e39 in a bftSingle. An
        // X that was already infinite is stored as it is.
        overflow = std::isinf(f) && !std::isinf(X);
        WriteSingleLE(bytes, f);
        size = 4;
    } else if (Type == bftExtended) {
        WriteExtendedLE(bytes, X);
        size = QRDExtendedSize;
    } else {
        // This branch also takes bftCurrency, which is stored as an 8-byte double.
        const auto d = static_cast<double>(X);
        overflow = std::isinf(d) && !std::isinf(X);
        WriteDoubleLE(bytes, d);
    }
    // Raised before SetData, so a failed store leaves the old value in place.
    if (overflow) RaiseArithmeticError(ArithmeticErrorKind::FloatingOverflow);
    Value.SetData(bytes, size, Type, true);
}

void CheckFloatingResult(long double R, bool OperandsNaN, bool OperandsFinite) {
    // The order matters: NaN operands are let through first, so a NaN found next must come from
    // the operation itself, such as infinity minus infinity. An infinite result is accepted when
    // an operand was already infinite.
    if (OperandsNaN) return;
    if (std::isnan(R)) RaiseArithmeticError(ArithmeticErrorKind::InvalidFloatingOperation);
    if (std::isinf(R) && OperandsFinite) RaiseArithmeticError(ArithmeticErrorKind::FloatingOverflow);
}

// ---- Arithmetic -----------------------------------------------------------------------

namespace {

// NotNumericCode adds the position in this list to its base code, so reordering the operators
// would change the reported errors.
enum class ArithOp : uint8_t { Add, Sub, Mul, Div };

const char* OperatorChar(ArithOp Op) {
    switch (Op) {
        case ArithOp::Add:
            return "+";
        case ArithOp::Sub:
            return "-";
        case ArithOp::Mul:
            return "*";
        default:
            return "/";
    }
}

// Add gives 30124, Sub 30125, Mul 30126 and Div 30127.
int32_t NotNumericCode(ArithOp Op) { return 30124 + static_cast<int32_t>(Op); }

// Computes in 64 bits whatever the operand types; the callers check the result against the
// narrower type. Division truncates toward zero, so -7 / 2 is -3.
int64_t IntegerOp(ArithOp Op, int64_t A, int64_t B) {
    int64_t r = 0;
    bool overflow = false;
    switch (Op) {
        case ArithOp::Add:
            overflow = __builtin_add_overflow(A, B, &r);
            break;
        case ArithOp::Sub:
            overflow = __builtin_sub_overflow(A, B, &r);
            break;
        case ArithOp::Mul:
            overflow = __builtin_mul_overflow(A, B, &r);
            break;
        case ArithOp::Div:
            if (B == 0) RaiseArithmeticError(ArithmeticErrorKind::DivisionByZero);
            // This quotient would be 2^63, one above the largest int64_t, and computing it is
            // undefined in C++.
            if (A == INT64_MIN && B == -1) RaiseArithmeticError(ArithmeticErrorKind::IntegerOverflow);
            r = A / B;
            break;
    }
    if (overflow) RaiseArithmeticError(ArithmeticErrorKind::IntegerOverflow);
    return r;
}

// 32-bit operation on day numbers and milliseconds; a result outside 32 bits
// raises the integer overflow, as in the other integer types.
int32_t DateOp(ArithOp Op, int32_t A, int32_t B) {
    // Two 32-bit operands cannot overflow in 64 bits, so the true result is available for the
    // range test below. Even the smallest int32_t divided by -1 arrives as 2147483648 and is
    // refused.
    const int64_t r = IntegerOp(Op, A, B);
    if (r < INT32_MIN || r > INT32_MAX) RaiseArithmeticError(ArithmeticErrorKind::IntegerOverflow);
    return static_cast<int32_t>(r);
}

// The operation runs in F itself, so single and double operands give results rounded to their own
// precision and overflow at their own limits.
template <class F>
F FloatOp(ArithOp Op, F A, F B) {
    const bool nan = std::isnan(A) || std::isnan(B);
    F r = 0;
    switch (Op) {
        case ArithOp::Add:
            r = A + B;
            break;
        case ArithOp::Sub:
            r = A - B;
            break;
        case ArithOp::Mul:
            r = A * B;
            break;
        case ArithOp::Div:
            // Returning here keeps NaN / 0 from reaching the zero test, which would raise. For
            // ordinary numbers, 0 / 0 is the invalid operation and 1 / 0 the floating division by
            // zero.
            if (nan) return std::numeric_limits<F>::quiet_NaN();
            if (B == 0)
                RaiseArithmeticError(A == 0 ? ArithmeticErrorKind::InvalidFloatingOperation
                                            : ArithmeticErrorKind::FloatingDivisionByZero);
            r = A / B;
            break;
    }
    CheckFloatingResult(r, nan, std::isfinite(A) && std::isfinite(B));
    return r;
}

void FloatingArith(TQRDVariant& Self, const TQRDVariant& Value, TQRDBaseFieldType T, ArithOp Op) {
    const long double a = ReadFloating(Self, T);
    const long double b = ReadFloating(Value, T);
    long double r = 0;
    // Both operands were read in type T, and bftCurrency shares the double branch with bftDouble.
    if (T == bftSingle)
        r = FloatOp<float>(Op, static_cast<float>(a), static_cast<float>(b));
    else if (T == bftExtended)
        r = FloatOp<long double>(Op, a, b);
    else
        r = FloatOp<double>(Op, static_cast<double>(a), static_cast<double>(b));
    StoreFloating(Self, T, r);
}

void DateTimeArith(TQRDVariant& Self, const TQRDVariant& Value, ArithOp Op) {
    const TQRDDateTime a = Self.AsQRDDateTime();
    const TQRDDateTime b = Value.AsQRDDateTime();
    // Days and milliseconds are combined separately, each with its own overflow check.
    TQRDDateTime r{DateOp(Op, a.Date, b.Date), DateOp(Op, a.Time, b.Time)};
    // Carries whole days out of the time part: 64800000 + 43200000 ms (18:00 plus 12:00) is
    // 108000000, which becomes one more day and 21600000 ms (06:00).
    if (r.Time >= MSecsPerDay) {
        r.Date = DateOp(ArithOp::Add, r.Date, static_cast<int32_t>(r.Time / MSecsPerDay));
        r.Time %= MSecsPerDay;
    }
    Self.SetAsQRDDateTime(r);
}

void Arithmetic(TQRDVariant& Self, const TQRDVariant& Value, ArithOp Op) {
    // Callers have already dealt with NULL on either side, so both operands hold values from here
    // on.
    const TQRDBaseFieldType t = GetCompatibleBaseFieldType(Self.DataType(), Value.DataType());
    if (IntegerTypeBits(t) != 0) {
        // An integer Self is not cast, because ReadExactInteger takes it in its own type and
        // StoreInteger then writes the result as t. Any other type is converted first.
        if (IntegerTypeBits(Self.DataType()) == 0) Self.Cast(t);
        const int64_t r = IntegerOp(Op, ReadExactInteger(Self, t), ReadExactInteger(Value, t));
        // The 64-bit result is checked against t only now: 100 + 100 in a bftSignedInt8 is 200 and
        // raises the range error, leaving Self as it was.
        StoreInteger(Self, t, r);
        return;
    }
    Self.Cast(t);  // an incompatible pair raises 30052 here
    switch (t) {
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency:
            FloatingArith(Self, Value, t, Op);
            return;
        case bftDate:
            Self.SetAsQRDDate(DateOp(Op, Self.AsQRDDate(), Value.AsQRDDate()));
            return;
        case bftTime:
            Self.SetAsQRDTime(DateOp(Op, Self.AsQRDTime(), Value.AsQRDTime()));
            return;
        case bftDateTime:
            DateTimeArith(Self, Value, Op);
            return;
        case bftLogical:
            Self.SetAsBoolean(Self.AsBoolean() || Value.AsBoolean());
            return;
        default:
            RaiseNotNumericOperator(NotNumericCode(Op), OperatorChar(Op));
    }
}

// Text concatenation: the wide form when either side is wide; NULL reads as empty.
void Concatenate(TQRDVariant& Self, const TQRDVariant& Value) {
    if (IsWideStringFieldType(Self.DataType()) || IsWideStringFieldType(Value.DataType())) {
        // The joined text is built in a local variable because Self is cleared or overwritten
        // before the result goes back.
        std::u16string text = Self.IsNull() ? std::u16string() : Self.AsWideString();
        if (!Value.IsNull()) text += Value.AsWideString();
        // An 8-bit text joined with a wide one becomes wide: written back into its own
        // type, every letter outside the code page would turn into '?'.
        if (IsStringFieldType(Self.DataType()) && !IsWideStringFieldType(Self.DataType())) Self.Clear(bftWideVarchar);
        Self.SetAsWideString(text);
    } else {
        std::string text = Self.IsNull() ? std::string() : Self.AsString();
        if (!Value.IsNull()) text += Value.AsString();
        Self.SetAsString(text);
    }
}

// Runs Body with an argument that never aliases Self.
template <class Body>
void WithSeparateArgument(TQRDVariant& Self, const TQRDVariant& Value, Body body) {
    if (&Value != &Self) {
        body(Value);
        return;
    }
    // In a call such as x.Add(x), casting or storing into Self would change the argument in the
    // middle of the operation, so the body works with a copy.
    TQRDVariant copy;
    copy.Assign(&Value, true, false);
    body(copy);
}

}  // namespace

void TQRDVariant::Add(const TQRDVariant& Value) {
    WithSeparateArgument(*this, Value, [this](const TQRDVariant& arg) {
        // Text is tested before NULL because Concatenate reads NULL as empty: 'ab' plus NULL stays
        // 'ab', and no text operand reaches the numeric path.
        if (IsStringFieldType(FDataType) || IsStringFieldType(arg.FDataType)) {
            Concatenate(*this, arg);
        } else if (arg.IsNull()) {
            SetNull(FDataType);
        } else if (IsNull()) {
            Assign(&arg, true, false);
        } else {
            Arithmetic(*this, arg, ArithOp::Add);
        }
    });
}

void TQRDVariant::Sub(const TQRDVariant& Value) {
    WithSeparateArgument(*this, Value, [this](const TQRDVariant& arg) {
        // A NULL argument makes the result NULL in Self's current type, and a Self that is already
        // NULL is left alone. Mul and Division follow the same rule.
        if (arg.IsNull())
            SetNull(FDataType);
        else if (!IsNull())
            Arithmetic(*this, arg, ArithOp::Sub);
    });
}

void TQRDVariant::Mul(const TQRDVariant& Value) {
    WithSeparateArgument(*this, Value, [this](const TQRDVariant& arg) {
        if (arg.IsNull())
            SetNull(FDataType);
        else if (!IsNull())
            Arithmetic(*this, arg, ArithOp::Mul);
    });
}

void TQRDVariant::Division(const TQRDVariant& Value) {
    try {
        WithSeparateArgument(*this, Value, [this](const TQRDVariant& arg) {
            if (arg.IsNull())
                SetNull(FDataType);
            else if (!IsNull())
                Arithmetic(*this, arg, ArithOp::Div);
        });
    } catch (const EQRDException&) {
        // Engine errors, such as the not-numeric one, keep their own code. A platform exception
        // from the arithmetic is raised again below as 30128 with its message inside.
        throw;
    } catch (const platform::Exception& e) {
        RaiseQRDError(30128, MsgDivisionError, {e.Message()});
    }
}

// ---- Unary minus ------------------------------------------------------------------------

void TQRDVariant::InvertValue() {
    if (IsNull()) return;
    const TQRDBaseFieldType t = FDataType;
    if (IsSignedIntegerType(t)) {
        const int64_t a = ReadExactInteger(*this, t);
        // Negating the smallest int64_t is undefined, so it is refused beforehand. Narrower
        // minimums are caught by StoreInteger: -128 in a bftSignedInt8 becomes 128 and raises the
        // range error.
        if (a == INT64_MIN) RaiseIntegerRangeError(t);
        StoreInteger(*this, t, -a);
        return;
    }
    if (IntegerTypeBits(t) != 0) {  // unsigned: 2^n - a up to half the range plus one
        const int bits = IntegerTypeBits(t);
        const auto a = static_cast<uint64_t>(ReadExactInteger(*this, t));
        // For 8 bits, 5 becomes 251 and 128 stays 128, while 200 raises.
        if (a > (uint64_t{1} << (bits - 1))) RaiseArithmeticError(ArithmeticErrorKind::RangeError);
        // Unsigned types here have at most 32 bits, so the 64-bit shift is well defined. For 0 the
        // difference is 2^n, whose low n bits are 0, which is what gets stored.
        StoreIntegerBits(*this, t, (uint64_t{1} << bits) - a);
        return;
    }
    switch (t) {
        case bftSingle:
        case bftDouble:
        case bftExtended:
        case bftCurrency:
            StoreFloating(*this, t, -ReadFloating(*this, t));
            return;
        case bftDate: {
            const int32_t a = AsQRDDate();
            // The smallest int32_t has no positive counterpart.
            if (a == INT32_MIN) RaiseArithmeticError(ArithmeticErrorKind::IntegerOverflow);
            SetAsQRDDate(-a);
            return;
        }
        case bftTime: {
            int32_t r = 0;
            // The minus of a time is its distance to the end of the day: 21600000 ms (06:00)
            // becomes 64800000 ms (18:00).
            if (__builtin_sub_overflow(static_cast<int32_t>(MSecsPerDay), AsQRDTime(), &r))
                RaiseArithmeticError(ArithmeticErrorKind::IntegerOverflow);
            SetAsQRDTime(r);
            return;
        }
        case bftDateTime: {
            const TQRDDateTime a = AsQRDDateTime();
            // Both fields are negated separately below, so both are tested first.
            if (a.Date == INT32_MIN || a.Time == INT32_MIN) RaiseArithmeticError(ArithmeticErrorKind::IntegerOverflow);
            SetAsQRDDateTime({-a.Date, -a.Time});
            return;
        }
        case bftLogical:
            // The minus of a logical value is its negation, the same as NotData gives.
            SetAsBoolean(!AsBoolean());
            return;
        default:
            RaiseQRDError(30123, MsgCannotInvert, {BaseFieldTypeToSQLName(t)});
    }
}

// ---- Bitwise and logical operators ------------------------------------------------------

namespace {

enum class BitOp : uint8_t { And, Or, Xor, Shl, Shr };

struct TBitOpInfo {
    int32_t Code;
    const char* Name;
};

// These codes are not consecutive, so they are listed one by one instead of being derived from the
// enumeration as NotNumericCode does. Code 11647 between them belongs to NOT.
TBitOpInfo BitOpInfo(BitOp Op) {
    switch (Op) {
        case BitOp::And:
            return {11645, "AND"};
        case BitOp::Or:
            return {11646, "OR"};
        case BitOp::Xor:
            return {11650, "XOR"};
        case BitOp::Shl:
            return {11648, "SHL"};
        default:
            return {11649, "SHR"};
    }
}

// A shift of an integer of type T (A its exact value) by Count bits.
void Shift(TQRDVariant& Self, TQRDBaseFieldType T, int64_t A, int64_t Count, bool Left) {
    if (IntegerTypeBits(T) == 64) {
        uint64_t r = 0;
        // C++ leaves a shift by the full width or by a negative count undefined, so those counts
        // skip the shift and keep 0.
        if (Count >= 0 && Count <= 63) {
            const auto a = static_cast<uint64_t>(A);
            // The shift works on unsigned bits, so a right shift fills with zeros even for
            // negative values: -8 shifted right by 1 gives 9223372036854775804.
            r = Left ? a << Count : a >> Count;
        }
        StoreIntegerBits(Self, T, r);
        return;
    }
    // Widened to 32 bits, sign-extended when signed; as for the 64-bit form, a count
    // of that width or more, or below 0, shifts every bit out.
    const auto a = static_cast<uint32_t>(A);
    uint32_t r = 0;
    if (Count >= 0 && Count <= 31) {
        const auto n = static_cast<uint32_t>(Count);
        r = Left ? a << n : a >> n;
    }
    if (IntegerTypeBits(T) == 32) {
        // A 32-bit result needs no range check; bits pushed past the top are dropped.
        StoreIntegerBits(Self, T, r);
        return;
    }
    // For 8 and 16 bits the 32-bit result is read back with the sign of T and must fit. A
    // bftSignedInt8 of -1 shifted left by 1 gives -2 and is stored, while a bftUnsignedInt8 of 200
    // gives 400 and raises.
    const int64_t result = IsSignedIntegerType(T) ? static_cast<int64_t>(static_cast<int32_t>(r)) : int64_t{r};
    if (!IntegerFitsType(T, result)) RaiseArithmeticError(ArithmeticErrorKind::RangeError);
    StoreIntegerBits(Self, T, static_cast<uint64_t>(result));
}

void BitOperation(TQRDVariant& Self, const TQRDVariant& Value, BitOp Op) {
    // A NULL argument clears Self but keeps its type, even if the other side alone would decide
    // the result, as with FALSE AND NULL.
    if (Value.IsNull()) {
        Self.Clear(Self.DataType());
        return;
    }
    if (Self.IsNull()) return;
    const TQRDBaseFieldType t = GetCompatibleBaseFieldType(Self.DataType(), Value.DataType());
    const bool shift = Op == BitOp::Shl || Op == BitOp::Shr;
    if (IntegerTypeBits(t) != 0) {
        if (IntegerTypeBits(Self.DataType()) == 0) Self.Cast(t);
        const int64_t a = ReadExactInteger(Self, t);
        const int64_t b = ReadExactInteger(Value, t);
        // Negative operands are sign-extended to 64 bits, so operands of different widths line up.
        // StoreIntegerBits then keeps the low bits for t: -1 XOR 5 in a bftSignedInt16 gives -6.
        const auto ua = static_cast<uint64_t>(a);
        const auto ub = static_cast<uint64_t>(b);
        switch (Op) {
            case BitOp::And:
                StoreIntegerBits(Self, t, ua & ub);
                return;
            case BitOp::Or:
                StoreIntegerBits(Self, t, ua | ub);
                return;
            case BitOp::Xor:
                StoreIntegerBits(Self, t, ua ^ ub);
                return;
            default:
                // Shift receives the signed values because it needs the exact operand and must
                // recognise a negative count.
                Shift(Self, t, a, b, Op == BitOp::Shl);
                return;
        }
    }
    Self.Cast(t);
    // Shifts have no meaning for logical values, so they fall through to the not-numeric error
    // with the types that are neither integer nor logical.
    if (t == bftLogical && !shift) {
        const bool a = Self.AsBoolean();
        const bool b = Value.AsBoolean();
        // For logical values XOR is simply inequality.
        Self.SetAsBoolean(Op == BitOp::And ? (a && b) : Op == BitOp::Or ? (a || b) : (a != b));
        return;
    }
    const TBitOpInfo info = BitOpInfo(Op);
    RaiseNotNumericOperator(info.Code, info.Name);
}

}  // namespace

// This and the four operators after it differ only in the BitOp they pass. Going through
// WithSeparateArgument keeps a call such as x.XorData(x) correct even when BitOperation casts Self
// before reading the argument.
void TQRDVariant::AndData(const TQRDVariant& Value) {
    WithSeparateArgument(*this, Value, [this](const TQRDVariant& arg) { BitOperation(*this, arg, BitOp::And); });
}
void TQRDVariant::OrData(const TQRDVariant& Value) {
    WithSeparateArgument(*this, Value, [this](const TQRDVariant& arg) { BitOperation(*this, arg, BitOp::Or); });
}
void TQRDVariant::XorData(const TQRDVariant& Value) {
    WithSeparateArgument(*this, Value, [this](const TQRDVariant& arg) { BitOperation(*this, arg, BitOp::Xor); });
}
void TQRDVariant::ShlData(const TQRDVariant& Value) {
    WithSeparateArgument(*this, Value, [this](const TQRDVariant& arg) { BitOperation(*this, arg, BitOp::Shl); });
}
void TQRDVariant::ShrData(const TQRDVariant& Value) {
    WithSeparateArgument(*this, Value, [this](const TQRDVariant& arg) { BitOperation(*this, arg, BitOp::Shr); });
}

void TQRDVariant::NotData() {
    if (IsNull()) return;
    if (IntegerTypeBits(FDataType) != 0) {
        // All 64 bits are inverted and the store cuts them to the type's width, so no range check
        // is needed: 5 becomes 250 in a bftUnsignedInt8 and -6 in a bftSignedInt16.
        StoreIntegerBits(*this, FDataType, ~static_cast<uint64_t>(ReadExactInteger(*this, FDataType)));
        return;
    }
    if (FDataType == bftLogical) {
        SetAsBoolean(!AsBoolean());
        return;
    }
    RaiseNotNumericOperator(11647, "NOT");
}

}  // namespace qrd
