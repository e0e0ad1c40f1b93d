// The typed value: arithmetic, numeric, bitwise and HEX functions.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "platform/text/Errors.h"
#include "tests/qr4/foundation/FoundationStartUp.h"
#include "tests/qr4/foundation/VariantTestSupport.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {
namespace {

using test_support::Int;
using test_support::Raised;
using platform::ArithmeticErrorKind;

// Runs arithmetic, bitwise, rounding, power and HEX operations on typed values and checks the
// resulting type, number or error. The main table is built from closures: a Make fills a fresh
// variant, an Action applies one operation to it, and Outcome turns the result or the exception
// into one string to compare. The calendar test reuses these closures, while the remaining tests
// set up their operands by hand, often to show that a failed operation left them unchanged.
// Closures capture their arguments by value and run inside the test body, so variants are created
// after SetUp.
class VariantArithTest : public ::testing::Test {
protected:
    // Called before each test of the fixture, hence repeatedly in one process, which
    // StartFoundationUnits has to accept.
    void SetUp() override { StartFoundationUnits(); }
};

// Clear(t) sets the type first and SetAsInt64 then stores into it, which lets one variable be
// reused for another type. x has to fit t.
void SetInt(TQR4Variant& v, TQR4BaseFieldType t, int64_t x) {
    v.Clear(t);
    v.SetAsInt64(x);
}

// A return of -1 means that the action finished without an arithmetic error. An EQR4Exception is
// not turned into a number here but passes through to the test.
int ArithmeticKind(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::EArithmeticError& e) {
        return static_cast<int>(e.Kind());
    }
    return -1;
}

using Make = std::function<void(TQR4Variant&)>;
using Action = std::function<void(TQR4Variant&)>;

// Captures type and number and touches no variant until the closure is called, so a table row can
// be declared before any value exists.
Make Integer(TQR4BaseFieldType t, int64_t x) {
    return [t, x](TQR4Variant& v) { SetInt(v, t, x); };
}
Make Dbl(double x) {
    return [x](TQR4Variant& v) { v.SetAsDouble(x); };
}
Make Cur(double x) {
    return [x](TQR4Variant& v) { v.SetAsCurrency(x); };
}
Make Date(int32_t d) {
    return [d](TQR4Variant& v) { v.SetAsQR4Date(d); };
}
// A wide CLOB as the dataset hands it over: the bytes and two zero bytes.
Make WideClob(std::vector<uint8_t> bytes) {
    // The closure owns its copy of the bytes, so a row can be run without the vector it was made
    // from.
    return [bytes](TQR4Variant& v) {
        const auto n = static_cast<int32_t>(bytes.size());
        // Two bytes beyond the data hold the closing zero unit of the wide text. The copy below
        // fills just the first n bytes, so AllocMem has to deliver them zeroed.
        auto* buffer = static_cast<uint8_t*>(MemoryManager->AllocMem(n + 2));
        std::memcpy(buffer, bytes.data(), bytes.size());
        // The type has to be set before the buffer is handed over. The length passed along is n,
        // without the closing zero unit, and the buffer is not freed here.
        v.Clear(bftWideClob);
        v.InternalSetBuffer(buffer, n);
    };
}

// An operation with a right operand made by Arg.
Action With(void (TQR4Variant::*Op)(const TQR4Variant&), Make Arg) {
    // The operand is built anew on each call and lives until the operation returns, so running an
    // action twice starts from the same right side.
    return [Op, Arg](TQR4Variant& v) {
        TQR4Variant arg;
        Arg(arg);
        (v.*Op)(arg);
    };
}
// Same scheme for operations that take their operand by non-const reference, as PowerData does; a
// pointer to such a method does not match the parameter type of With.
Action WithVar(void (TQR4Variant::*Op)(TQR4Variant&), Make Arg) {
    return [Op, Arg](TQR4Variant& v) {
        TQR4Variant arg;
        Arg(arg);
        (v.*Op)(arg);
    };
}
// For ROUND and TRUNCATE, whose digit count is an optional pointer. The count is stored as a
// 64-bit integer, so a value such as 2^40 reaches the operation whole and can be refused there.
Action WithCount(void (TQR4Variant::*Op)(TQR4Variant*), int64_t Count) {
    return [Op, Count](TQR4Variant& v) {
        TQR4Variant count;
        count.SetAsInt64(Count);
        (v.*Op)(&count);
    };
}

// "<SQL type name>:<text>" of the value after Op, or the error Op raised.
std::string Outcome(const Make& Value, const Action& Op) {
    // The value is prepared outside the try block, so an error while building it escapes and fails
    // the test instead of passing for the outcome of the operation.
    TQR4Variant v;
    Value(v);
    try {
        Op(v);
    } catch (const EQR4Exception& e) {
        // The two families of errors get different prefixes: "E" with the native number, such as
        // E12660, and "A: " with the message text. A row therefore also fixes which family is
        // raised.
        return "E" + std::to_string(e.NativeError);
    } catch (const platform::EArithmeticError& e) {
        return std::string("A: ") + e.what();
    }
    // NULL is tested before the text is read and is reported without its type.
    if (v.IsNull()) return "NULL";
    return std::string(BaseFieldTypeToSQLName(v.DataType())) + ":" + v.AsString();
}

TEST_F(VariantArithTest, OperatorAndFunctionTable) {
    // The method pointers are stored under short names so that each row can pass them to With,
    // WithVar or WithCount; which of the three fits depends on the method's parameter type.
    const auto mul = &TQR4Variant::Mul;
    const auto add = &TQR4Variant::Add;
    const auto sub = &TQR4Variant::Sub;
    const auto andOp = &TQR4Variant::AndData;
    const auto orOp = &TQR4Variant::OrData;
    const auto xorOp = &TQR4Variant::XorData;
    const auto shl = &TQR4Variant::ShlData;
    const auto shr = &TQR4Variant::ShrData;
    const auto round = &TQR4Variant::RoundData;
    const auto trunc = &TQR4Variant::TruncateData;
    const auto power = &TQR4Variant::PowerData;
    // HexData takes a format instead of an operand, so it is wrapped directly. The other formats
    // are covered in the last test.
    const auto hex = [](TQR4Variant& v) { v.HexData(ahexfDefault); };
    // Expected joins type and text, so a row fails when the number is right but the type is not.
    // Some worked rows: -1 widened to an unsigned 16-bit value is 65535, and XOR with 100 gives
    // 65435. A 32-bit 1 shifted left by 33 must give 0, where a processor that masks the count to
    // five bits would give 2. For an unsigned byte, 1 shifted by 8 is 256 and raises, while a
    // shift by 32 leaves 0, which fits. TRUNCATE(0.29, 2) must stay 0.29 although 0.29 * 100 in
    // binary lies just below 29.
    const struct {
        const char* What;
        Make Value;
        Action Op;
        std::string Expected;
    } cases[] = {
        // currency with an integer computes in currency whichever side it is on
        {"currency 2.5 * I32 2", Cur(2.5), With(mul, Integer(bftSignedInt32, 2)), "CURRENCY:5"},
        {"I32 2 * currency 2.5", Integer(bftSignedInt32, 2), With(mul, Cur(2.5)), "CURRENCY:5"},
        {"currency 2.5 + U8 1", Cur(2.5), With(add, Integer(bftUnsignedInt8, 1)), "CURRENCY:3.5"},
        // a negative value meets an unsigned type as its bits
        {"I8 -1 OR U16 100", Integer(bftSignedInt8, -1), With(orOp, Integer(bftUnsignedInt16, 100)), "UNSIGNEDINT16:65535"},
        {"I8 -1 AND U16 100", Integer(bftSignedInt8, -1), With(andOp, Integer(bftUnsignedInt16, 100)), "UNSIGNEDINT16:100"},
        {"I8 -1 OR U32 100", Integer(bftSignedInt8, -1), With(orOp, Integer(bftUnsignedInt32, 100)),
         "UNSIGNEDINT32:4294967295"},
        {"I8 -1 XOR U16 100", Integer(bftSignedInt8, -1), With(xorOp, Integer(bftUnsignedInt16, 100)),
         "UNSIGNEDINT16:65435"},
        // a 64-bit shift by the width or more leaves no bit
        {"I64 1 SHL 63", Integer(bftSignedInt64, 1), With(shl, Integer(bftSignedInt32, 63)),
         "SIGNEDINT64:-9223372036854775808"},
        {"I64 1 SHL 64", Integer(bftSignedInt64, 1), With(shl, Integer(bftSignedInt32, 64)), "SIGNEDINT64:0"},
        {"I64 -1 SHR 64", Integer(bftSignedInt64, -1), With(shr, Integer(bftSignedInt32, 64)), "SIGNEDINT64:0"},
        {"I64 1 SHL -1", Integer(bftSignedInt64, 1), With(shl, Integer(bftSignedInt32, -1)), "SIGNEDINT64:0"},
        // so does a shift of the 32-bit form of a narrower value by 32 or more
        {"I32 1 SHL 31", Integer(bftSignedInt32, 1), With(shl, Integer(bftSignedInt32, 31)), "INTEGER:-2147483648"},
        {"I32 1 SHL 32", Integer(bftSignedInt32, 1), With(shl, Integer(bftSignedInt32, 32)), "INTEGER:0"},
        {"I32 1 SHL 33", Integer(bftSignedInt32, 1), With(shl, Integer(bftSignedInt32, 33)), "INTEGER:0"},
        {"I32 1 SHL -1", Integer(bftSignedInt32, 1), With(shl, Integer(bftSignedInt32, -1)), "INTEGER:0"},
        {"I32 -1 SHR 31", Integer(bftSignedInt32, -1), With(shr, Integer(bftSignedInt32, 31)), "INTEGER:1"},
        {"I32 -1 SHR 32", Integer(bftSignedInt32, -1), With(shr, Integer(bftSignedInt32, 32)), "INTEGER:0"},
        {"U32 8 SHR 34", Integer(bftUnsignedInt32, 8), With(shr, Integer(bftUnsignedInt32, 34)), "UNSIGNEDINT32:0"},
        {"I16 1 SHL 32", Integer(bftSignedInt16, 1), With(shl, Integer(bftSignedInt16, 32)), "SIGNEDINT16:0"},
        {"I16 -1 SHR 40", Integer(bftSignedInt16, -1), With(shr, Integer(bftSignedInt16, 40)), "SIGNEDINT16:0"},
        {"U16 1 SHL 15", Integer(bftUnsignedInt16, 1), With(shl, Integer(bftUnsignedInt16, 15)), "UNSIGNEDINT16:32768"},
        {"U8 255 SHL 32", Integer(bftUnsignedInt8, 255), With(shl, Integer(bftUnsignedInt8, 32)), "UNSIGNEDINT8:0"},
        {"U8 1 SHL 33", Integer(bftUnsignedInt8, 1), With(shl, Integer(bftUnsignedInt8, 33)), "UNSIGNEDINT8:0"},
        {"I8 -8 SHR 32", Integer(bftSignedInt8, -8), With(shr, Integer(bftSignedInt8, 32)), "SIGNEDINT8:0"},
        {"U8 1 SHL 8 (the result must fit)", Integer(bftUnsignedInt8, 1), With(shl, Integer(bftUnsignedInt8, 8)),
         "A: Range check error"},
        // day numbers that leave 32 bits raise
        {"date max + 1", Date(2147483647), With(add, Integer(bftSignedInt32, 1)), "A: Integer overflow"},
        {"date -2147483647 - 2", Date(-2147483647), With(sub, Integer(bftSignedInt32, 2)), "A: Integer overflow"},
        // ROUND and TRUNCATE on the decimal digits the value shows
        {"ROUND(2.345, 2)", Dbl(2.345), WithCount(round, 2), "EXTENDED:2.35"},
        {"ROUND(-2.345, 2)", Dbl(-2.345), WithCount(round, 2), "EXTENDED:-2.35"},
        {"TRUNCATE(0.29, 2)", Dbl(0.29), WithCount(trunc, 2), "EXTENDED:0.29"},
        {"TRUNCATE(-2.567, 2)", Dbl(-2.567), WithCount(trunc, 2), "EXTENDED:-2.56"},
        {"ROUND(-2.6, 0)", Dbl(-2.6), WithCount(round, 0), "EXTENDED:-3"},
        {"ROUND(9.995, 2)", Dbl(9.995), WithCount(round, 2), "EXTENDED:10"},
        {"ROUND(1.5, 10)", Dbl(1.5), WithCount(round, 10), "EXTENDED:1.5"},
        {"ROUND(currency 2.345, 2)", Cur(2.345), WithCount(round, 2), "EXTENDED:2.35"},
        // a count beyond what an extended number holds changes nothing
        {"ROUND(2, 100000000)", Integer(bftSignedInt32, 2), WithCount(round, 100000000), "EXTENDED:2"},
        {"ROUND(2.345, 2147483645)", Dbl(2.345), WithCount(round, 2147483645), "EXTENDED:2.345"},
        {"TRUNCATE(0.29, 2147483600)", Dbl(0.29), WithCount(trunc, 2147483600), "EXTENDED:0.29"},
        {"ROUND(1.5, 2^40)", Dbl(1.5), WithCount(round, int64_t{1} << 40), "A: Range check error"},
        // POWER with a result that is no number
        {"POWER(10.0, 5000)", Dbl(10.0), WithVar(power, Integer(bftSignedInt32, 5000)), "A: Floating point overflow"},
        {"POWER(10, 30)", Integer(bftSignedInt32, 10), WithVar(power, Integer(bftSignedInt32, 30)),
         "A: Floating point overflow"},
        {"POWER(0, -1)", Integer(bftSignedInt32, 0), WithVar(power, Integer(bftSignedInt32, -1)),
         "A: Floating point division by zero"},
        {"POWER(-8, 0.5)", Dbl(-8), WithVar(power, Dbl(0.5)), "A: Invalid floating point operation"},
        // HEX of a wide CLOB: the bytes of its code units before the first zero unit
        {"HEX wide CLOB ab", WideClob({'a', 0, 'b', 0}), hex, "CHAR:61006200"},
        {"HEX wide CLOB stops at a zero unit", WideClob({'a', 0, 0, 0, 'b', 0}), hex, "CHAR:6100"},
    };
    // Rows share no variant, so their order does not matter and one failing row does not disturb
    // the next.
    for (const auto& c : cases) EXPECT_EQ(Outcome(c.Value, c.Op), c.Expected) << c.What;
}

TEST_F(VariantArithTest, IntegerSumsThatDoNotFitRaise) {
    const struct {
        TQR4BaseFieldType TA;
        int64_t A;
        char Op;
        TQR4BaseFieldType TB;
        int64_t B;
        ArithmeticErrorKind Kind;
    } cases[] = {
        {bftSignedInt32, 2147483647, '+', bftSignedInt32, 1, ArithmeticErrorKind::IntegerOverflow},
        {bftSignedInt64, INT64_MAX, '+', bftSignedInt64, 1, ArithmeticErrorKind::IntegerOverflow},
        {bftSignedInt32, 65536, '*', bftSignedInt32, 65536, ArithmeticErrorKind::IntegerOverflow},
        {bftUnsignedInt32, 0, '-', bftUnsignedInt32, 1, ArithmeticErrorKind::IntegerOverflow},
        {bftSignedInt8, 100, '+', bftSignedInt8, 100, ArithmeticErrorKind::RangeError},
        {bftUnsignedInt8, 200, '+', bftUnsignedInt8, 100, ArithmeticErrorKind::RangeError},
    };
    // Both operands are rebuilt for each row, as a successful operation would overwrite the left
    // one.
    for (const auto& c : cases) {
        TQR4Variant a, b;
        SetInt(a, c.TA, c.A);
        SetInt(b, c.TB, c.B);
        // The choice between the three methods works as one expression because each of them
        // returns void.
        const int kind = ArithmeticKind([&] { c.Op == '+' ? a.Add(b) : (c.Op == '-' ? a.Sub(b) : a.Mul(b)); });
        EXPECT_EQ(kind, static_cast<int>(c.Kind)) << c.A << c.Op << c.B;
        // The error has to come before the result is stored, so the left operand keeps its type as
        // well as its number.
        EXPECT_EQ(a.DataType(), c.TA);
        EXPECT_EQ(a.AsInt64(), c.A);
    }
}

TEST_F(VariantArithTest, DivisionAndProductsAtTheLimits) {
    struct Case {
        TQR4BaseFieldType TA;
        int64_t A;
        char Op;
        TQR4BaseFieldType TB;
        int64_t B;
        // Holds the error kind as an int, because ArithmeticErrorKind has to share the field with
        // -1.
        int Kind;  // -1: no error
        int64_t Result;
    };
    const int overflow = static_cast<int>(ArithmeticErrorKind::IntegerOverflow);
    const int range = static_cast<int>(ArithmeticErrorKind::RangeError);
    // Rows sit on the edge of a type. The smallest 64-bit value times -1 or divided by -1 would be
    // 2^63, one more than the type holds. 65535 + 1 is 65536, a range error for 16 bits. The
    // signed byte -1 times an unsigned 32-bit 0 is a plain 0, so a negative operand beside an
    // unsigned type raises nothing by itself.
    const Case cases[] = {
        {bftSignedInt64, std::numeric_limits<int64_t>::min(), '/', bftSignedInt64, -1, overflow, 0},
        {bftSignedInt32, std::numeric_limits<int32_t>::min(), '/', bftSignedInt32, -1, overflow, 0},
        {bftSignedInt8, -128, '/', bftSignedInt8, -1, range, 0},
        {bftSignedInt64, std::numeric_limits<int64_t>::min(), '*', bftSignedInt64, -1, overflow, 0},
        {bftSignedInt64, std::numeric_limits<int64_t>::min(), '-', bftSignedInt64, 1, overflow, 0},
        {bftUnsignedInt16, 65535, '+', bftUnsignedInt16, 1, range, 0},
        {bftSignedInt32, -7, '/', bftSignedInt32, 2, -1, -3},
        {bftSignedInt32, 46340, '*', bftSignedInt32, 46340, -1, 2147395600},
        {bftSignedInt8, -1, '*', bftUnsignedInt32, 0, -1, 0},
    };
    for (const auto& c : cases) {
        auto a = Int(c.TA, c.A);
        auto b = Int(c.TB, c.B);
        const TQR4BaseFieldType before = a->DataType();
        int kind = -1;
        // Division needs its own branch: its failures arrive as an EQR4Exception, which
        // ArithmeticKind would let through.
        if (c.Op == '/') {
            // Division reports any arithmetic failure as its own error, with the kind's text.
            const auto r = Raised([&] { a->Division(*b); });
            if (r.Code != 0) {
                EXPECT_EQ(r.Code, 30128);
                // Searches the message for the text of the expected kind. A miss yields -2, which
                // equals no Kind in the table, so the comparison after the branches fails too.
                kind = r.Message.find(c.Kind == overflow ? "Integer overflow" : "Range check error") !=
                               std::string::npos
                           ? c.Kind
                           : -2;
                EXPECT_NE(kind, -2) << r.Message;
            }
        } else {
            kind = ArithmeticKind([&] {
                switch (c.Op) {
                    case '+': a->Add(*b); break;
                    case '-': a->Sub(*b); break;
                    default: a->Mul(*b); break;
                }
            });
        }
        EXPECT_EQ(kind, c.Kind) << c.A << c.Op << c.B;
        if (c.Kind >= 0) {
            EXPECT_EQ(a->DataType(), before);
            EXPECT_EQ(a->AsInt64(), c.A);
        } else {
            // Just the number is checked on success: -7 / 2 must be -3, truncated toward zero, and
            // 46340 * 46340 must be 2147395600, still below 2147483647.
            EXPECT_EQ(a->AsInt64(), c.Result) << c.A << c.Op << c.B;
        }
    }
}

TEST_F(VariantArithTest, AddTextNullAndMixedTypes) {
    TQR4Variant ab, cd;
    ab.SetAsString("ab");
    cd.SetAsString("cd");
    ab.Add(cd);
    EXPECT_EQ(ab.AsString(), "abcd");

    TQR4Variant five, seven;
    five.SetAsInteger(5);
    seven.SetAsString("7");
    // A text on the right turns the sum into a concatenation even when the left side is a number:
    // 5 and "7" give 57, not 12. The result is then stored back in the left operand's integer
    // type.
    five.Add(seven);
    EXPECT_EQ(five.DataType(), bftSignedInt32);
    EXPECT_EQ(five.AsInteger(), 57);

    TQR4Variant m1, hundred;
    SetInt(m1, bftSignedInt8, -1);
    SetInt(hundred, bftUnsignedInt32, 100);
    // A signed byte and an unsigned 32-bit value meet in the unsigned type, yet the sum is exact:
    // -1 + 100 is 99.
    m1.Add(hundred);
    EXPECT_EQ(m1.DataType(), bftUnsignedInt32);
    EXPECT_EQ(m1.AsCardinal(), 99u);

    // The position is the meaning: Op 0 in the rows below is addition, Op 1 subtraction.
    const std::function<void(TQR4Variant&, const TQR4Variant&)> ops[] = {
        [](TQR4Variant& a, const TQR4Variant& b) { a.Add(b); },
        [](TQR4Variant& a, const TQR4Variant& b) { a.Sub(b); },
    };
    // Addition treats its sides differently: NULL + 5 is 5, but 5 + NULL is NULL. Subtraction
    // gives NULL whichever side is missing.
    const struct {
        bool LeftNull;
        int Op;
        bool ResultNull;
    } nullCases[] = {{true, 0, false}, {false, 0, true}, {false, 1, true}, {true, 1, true}};
    for (const auto& c : nullCases) {
        // Both variants have a type but no value yet; the next line fills the one that is not
        // meant to be NULL.
        TQR4Variant a(bftSignedInt32), b(bftSignedInt32);
        (c.LeftNull ? b : a).SetAsInteger(5);
        ops[c.Op](a, b);
        EXPECT_EQ(a.IsNull(), c.ResultNull);
        if (!c.ResultNull) {
            EXPECT_EQ(a.AsInteger(), 5);
        }
    }
}

TEST_F(VariantArithTest, DateTimeAndDivision) {
    TQR4Variant a, b;
    a.SetAsQR4DateTime({10, 23 * 3600000});
    b.SetAsQR4DateTime({0, 2 * 3600000});
    // Milliseconds past midnight carry into the day: 23 h + 2 h is 25 h, so day 10 becomes day 11
    // at 1 h, or 3600000 ms.
    a.Add(b);
    EXPECT_EQ(a.AsQR4DateTime(), (TQR4DateTime{11, 3600000}));

    TQR4Variant seven, two, zero;
    seven.SetAsInteger(7);
    two.SetAsInteger(2);
    zero.SetAsInteger(0);
    seven.Division(two);
    // Two integers divide as integers, so 7 / 2 is 3; further down, a double on the left gives 3.5
    // with the same divisor.
    EXPECT_EQ(seven.AsInteger(), 3);
    // The previous division overwrote the operand with 3, so it is set again.
    seven.SetAsInteger(7);
    // Division by zero arrives wrapped in the division error, with the cause inside the text.
    EXPECT_EQ(Raised([&] { seven.Division(zero); }).Message, "Division error: Division by zero - Native error: 30128");
    TQR4Variant f;
    f.SetAsDouble(7.0);
    f.Division(two);
    EXPECT_EQ(f.AsDouble(), 3.5);
    TQR4Variant t1, t2;
    t1.SetAsString("a");
    t2.SetAsString("b");
    // Texts can be added but not subtracted; the message names the operator.
    EXPECT_EQ(Raised([&] { t1.Sub(t2); }).Message, "Not numeric argument in numeric operator '-' - Native error: 30125");
}

// Date, time and date-time arithmetic gives a value of the calendar or raises 12660;
// a part the operand lacks (the time of a whole number or a date) counts as 0.
TEST_F(VariantArithTest, DateArithmeticStaysWithinTheCalendar) {
    // Days count from 1 for 0001-01-01, so valid day numbers run from 1 to this value and 0 is
    // already outside.
    constexpr int32_t lastDay = 3652059;  // 9999-12-31
    constexpr int32_t hour = 3600000;
    const auto add = &TQR4Variant::Add;
    const auto sub = &TQR4Variant::Sub;
    const Make one = Integer(bftSignedInt32, 1), half = Dbl(0.5);
    // Local makers in the style of Date and Dbl. The return type is written out so that each call
    // yields a Make and fits the table fields.
    const auto time = [](int32_t Ms) -> Make { return [Ms](TQR4Variant& v) { v.SetAsQR4Time(Ms); }; };
    const auto stamp = [](int32_t Day, int32_t Ms) -> Make {
        return [Day, Ms](TQR4Variant& v) { v.SetAsQR4DateTime({Day, Ms}); };
    };
    // A whole number means days for a date or a date-time but milliseconds for a time of day. A
    // date minus itself gives day 0, just below the first one. Half a day after 23:00 on the last
    // day is 11:00 of a day that does not exist, and half a day before 10:00 on day 1 falls into
    // day 0. A time of day does not wrap: one millisecond past 86399999 is refused.
    const struct {
        const char* What;
        Make Value;
        Action Op;
    } refused[] = {
        {"9999-12-31 + 1", Date(lastDay), With(add, one)},
        {"0001-01-01 - 1", Date(1), With(sub, one)},
        {"a date minus itself", Date(737426), With(sub, Date(737426))},
        {"23:59:59.999 + 1 ms", time(24 * hour - 1), With(add, one)},
        {"00:00:00 - 1 ms", time(0), With(sub, one)},
        {"9999-12-31 23:00 + 1", stamp(lastDay, 23 * hour), With(add, one)},
        {"9999-12-31 23:00 + 0.5", stamp(lastDay, 23 * hour), With(add, half)},
        {"0001-01-01 10:00 - 0.5", stamp(1, 10 * hour), With(sub, half)},
    };
    for (const auto& r : refused) EXPECT_EQ(Outcome(r.Value, r.Op), "E12660") << r.What;
    TQR4Variant last;
    last.SetAsQR4Date(lastDay);
    // The table compares the number of the error; this call also fixes the wording, including the
    // operator and the limits.
    EXPECT_EQ(Raised([&] { With(add, one)(last); }).Message,
              "Error - the result of '+' lies outside the dates 0001-01-01 to 9999-12-31 - Native error: 12660");

    // Unlike Outcome it returns the value itself, for the accessors to read, and catches nothing,
    // so an unexpected error fails the test.
    const auto result = [](const Make& Value, const Action& Op) {
        auto v = std::make_unique<TQR4Variant>();
        Value(*v);
        Op(*v);
        return v;
    };
    // The last day itself is still allowed: 3652058 + 1 gives 3652059.
    EXPECT_EQ(result(Date(lastDay - 1), With(add, one))->AsQR4Date(), lastDay);
    EXPECT_EQ(result(time(hour), With(sub, one))->AsQR4Time(), hour - 1);
    // A whole number adds days and keeps the time of day; a fraction of a day taken
    // from an earlier hour borrows a day.
    EXPECT_EQ(result(stamp(737426, 10 * hour), With(add, one))->AsQR4DateTime(), (TQR4DateTime{737427, 10 * hour}));
    // Half a day is 12 h, and 10 h - 12 h is -2 h, so one day is borrowed and the time becomes 22
    // h.
    EXPECT_EQ(result(stamp(737426, 10 * hour), With(sub, half))->AsQR4DateTime(), (TQR4DateTime{737425, 22 * hour}));
    // A date and a time of day give the point in time.
    const auto point = result(Date(737426), With(add, time(11 * hour)));
    // The left operand changes its type from date to date-time, since a date alone could not hold
    // the 11 hours.
    EXPECT_EQ(point->DataType(), bftDateTime);
    EXPECT_EQ(point->AsQR4DateTime(), (TQR4DateTime{737426, 11 * hour}));
}

TEST_F(VariantArithTest, UnaryAndNumericFunctions) {
    TQR4Variant u8;
    SetInt(u8, bftUnsignedInt8, 5);
    u8.InvertValue();
    // Inversion is negation within the type's width: 256 - 5 = 251. Flipping the bits alone would
    // give 250.
    EXPECT_EQ(u8.AsByte(), 251);
    TQR4Variant time;
    time.SetAsQR4Time(1000);
    time.InvertValue();
    // A time is inverted within the day: 86400000 - 1000 = 86399000.
    EXPECT_EQ(time.AsQR4Time(), 86399000);
    TQR4Variant text;
    text.SetAsString("x");
    EXPECT_EQ(Raised([&] { text.InvertValue(); }).Message,
              "Cannot invert value with not numeric type 'STRING' - Native error: 30123");

    // The presence of the argument decides the result type: without it a 64-bit integer, with it
    // an extended number, even for 0 digits. The tie rule differs as well: 2.5 becomes 2 without
    // an argument but 3 with 0 digits.
    const struct {
        double X;
        bool Round;
        int64_t Digits;  // -1: no argument
        bool IsInt64;
        long double Expected;
    } cases[] = {
        {2.5, true, -1, true, 2}, {2.5, true, 0, false, 3.0L}, {2.567, true, 2, false, 2.57L},
        {2.567, false, 2, false, 2.56L}, {-2.6, true, 0, false, -3.0L}, {2.567, false, -1, true, 2},
    };
    for (const auto& c : cases) {
        TQR4Variant v, n;
        v.SetAsDouble(c.X);
        // For rows without an argument n receives -1, but it is not used, as the next line then
        // passes a null pointer.
        n.SetAsInteger(static_cast<int32_t>(c.Digits));
        TQR4Variant* arg = c.Digits < 0 ? nullptr : &n;
        c.Round ? v.RoundData(arg) : v.TruncateData(arg);
        if (c.IsInt64) {
            EXPECT_EQ(v.DataType(), bftSignedInt64);
            EXPECT_EQ(v.AsInt64(), static_cast<int64_t>(c.Expected));
        } else {
            EXPECT_EQ(v.DataType(), bftExtended);
            // A tolerance is needed because 2.57 and 2.56 have no exact binary form; the integer
            // results above are compared exactly.
            EXPECT_NEAR(static_cast<double>(v.AsExtended()), static_cast<double>(c.Expected), 1e-12) << c.X;
        }
    }

    TQR4Variant m7, three;
    m7.SetAsInteger(-7);
    three.SetAsInteger(3);
    m7.ModData(three);
    EXPECT_EQ(m7.DataType(), bftSignedInt64);
    // The remainder takes the sign of the dividend: -7 is -2 * 3 - 1. The result is 64 bits wide
    // although both operands have 32.
    EXPECT_EQ(m7.AsInt64(), -1);

    TQR4Variant p, ten, half;
    p.SetAsInteger(2);
    ten.SetAsInteger(10);
    p.PowerData(ten);
    // A whole exponent keeps an integer base in integers, 2^10 = 1024 as a 64-bit value. The
    // exponent 0.5 below moves the result to the extended type.
    EXPECT_EQ(p.DataType(), bftSignedInt64);
    EXPECT_EQ(p.AsInt64(), 1024);
    // The first power left a 64-bit result in p, so it is cleared before the base is set again.
    p.Clear();
    p.SetAsInteger(2);
    half.SetAsDouble(0.5);
    p.PowerData(half);
    EXPECT_EQ(p.DataType(), bftExtended);
    EXPECT_EQ(p.AsExtended(), std::sqrt(2.0L));

    TQR4Variant c;
    c.SetAsDouble(2.1);
    c.CeilingData();
    // Rounding up turns the double into a 32-bit integer, 2.1 to 3.
    EXPECT_EQ(c.DataType(), bftSignedInt32);
    EXPECT_EQ(c.AsInteger(), 3);
    TQR4Variant s;
    s.SetAsString("2.1");
    s.CeilingData();
    EXPECT_EQ(s.DataType(), bftVarchar);
    // A text is not parsed even when it reads as a number: it keeps its type and becomes NULL.
    EXPECT_TRUE(s.NullFlag());
    TQR4Variant big;
    big.SetAsInt64(int64_t{1} << 40);
    // The result type of 32 bits also sets a limit: 2^40 is a whole number already, but it does
    // not fit and ends in the cast error.
    EXPECT_EQ(Raised([&] { big.FloorData(); }).Code, 30051);
}

TEST_F(VariantArithTest, BitwiseAndHex) {
    TQR4Variant a, b;
    SetInt(a, bftSignedInt32, 12);
    SetInt(b, bftSignedInt32, 10);
    a.XorData(b);
    // 1100 XOR 1010 is 0110 in binary, which is 6.
    EXPECT_EQ(a.AsInteger(), 6);
    TQR4Variant m1, one;
    SetInt(m1, bftSignedInt8, -1);
    SetInt(one, bftSignedInt8, 1);
    // The byte is shifted in its 32-bit form: -1 is FFFFFFFF, and one place to the right gives
    // 7FFFFFFF, or 2147483647, which no longer fits a signed byte.
    EXPECT_EQ(ArithmeticKind([&] { m1.ShrData(one); }), static_cast<int>(ArithmeticErrorKind::RangeError));
    TQR4Variant l;
    l.SetAsBoolean(true);
    TQR4Variant l2;
    l2.SetAsBoolean(true);
    // Booleans are no operands for a shift and raise an error of their own instead of counting as
    // 1.
    EXPECT_EQ(Raised([&] { l.ShlData(l2); }).Code, 11648);

    // A 32-bit integer is padded to eight digits, two per byte. The format chooses the prefix and
    // also the case of the digits: the 0x form writes them in lower case.
    const struct {
        TQR4HexStringFormat Format;
        const char* Expected;
    } cases[] = {{ahexfDefault, "000000FF"}, {ahexfDollar, "$000000FF"}, {ahexfZeroX, "0x000000ff"}};
    for (const auto& c : cases) {
        TQR4Variant v;
        v.SetAsInteger(255);
        v.HexData(c.Format);
        EXPECT_EQ(v.DataType(), bftChar);
        EXPECT_EQ(v.AsString(), c.Expected);
    }
    TQR4Variant t;
    t.SetAsString("ab");
    t.HexData(ahexfDefault);
    // A text gives two digits per character byte: a is 61 and b is 62.
    EXPECT_EQ(t.AsString(), "6162");
}

}  // namespace
}  // namespace qr4
