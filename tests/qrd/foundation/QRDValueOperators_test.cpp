/*
 * Checks the operators of TQRDVariant: arithmetic, concatenation, inversion, bitwise logic and
 * shifts over mixed operand types. Rows of operands, an operator and an expected text go through
 * RunBinary, or through a local loop for the operators without an argument, and the text is either
 * the described result or the error raised. The expectations rest on one idea: both operands meet
 * in a common type, the result is stored in it, and a result that does not fit raises instead of
 * wrapping. Separate tests check that a failed operation leaves the value as it was and that a
 * value may be its own operand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "qrd/foundation/QRDVariant.h"
#include "tests/qrd/foundation/ValueTestSupport.h"

namespace qrd {
namespace {

using namespace value_test;

class ValueOperatorsFixture : public EngineMemoryFixture {};

TEST_F(ValueOperatorsFixture, ArithmeticByCommonType) {
    // Addition treats NULL by side: NULL + 5 is 5, but 5 + NULL is NULL, while with text a NULL on
    // either side just adds nothing. An integer plus text joins the texts and casts back, so 5 and
    // '7' give 57, and '5x' fails to cast.
    const auto add = &TQRDVariant::Add;
    // Date-times add days and milliseconds apart. 80000000 + 10000000 ms is 90000000, which is one
    // day and 3600000 ms, so days 10 + 1 become 12. Subtraction does not borrow: 1000 - 2000 stays
    // -1000 beside day 9. A plain time does not wrap at midnight either, so it can exceed
    // 86400000.
    const auto sub = &TQRDVariant::Sub;
    // Currency wins over an integer on either side, so 2 * 2.5 is 5 in both orders. An integer
    // computation would have lost the half.
    const auto mul = &TQRDVariant::Mul;
    // Integer division drops the fraction towards zero, so -7 / 2 is -3. Failures during the
    // division share error 30128 with the cause in its text, including the minimum divided by -1,
    // whose result is one above the largest value. A text operand is refused with error 30127
    // before any division takes place.
    const auto div = &TQRDVariant::Division;
    // The width of the common type picks the error: results that leave 8 or 16 bits give a range
    // error, such as 100 + 100 = 200 in I8, and those that leave 32 or 64 bits give an overflow.
    // I8 -1 + U32 100 is 99 and fits U32, but -1 + 0 is negative and raises.
    const BinaryCase cases[] = {
        // 8- and 16-bit results keep their range
        {"I8 100 + 100", I8(100), add, I8(100), Range},
        {"U8 3 - 5", U8(3), sub, U8(5), Range},
        {"I16 200 * 200", I16(200), mul, I16(200), Range},
        {"U8 200 + 55", U8(200), add, U8(55), "U8:255"},
        // mixed signs read exactly, stored in the common type
        {"I8 -1 + U32 100", I8(-1), add, U32(100), "U32:99"},
        {"I8 -1 + U32 0", I8(-1), add, U32(0), Overflow},
        // 32- and 64-bit overflow raises
        {"I32 max + 1", I32(INT32_MAX), add, I32(1), Overflow},
        {"U32 3 - 5", U32(3), sub, U32(5), Overflow},
        {"I64 max + 1", I64(INT64_MAX), add, I64(1), Overflow},
        {"I64 min - 1", I64(INT64_MIN), sub, I64(1), Overflow},
        {"I32 65536 * 65536", I32(65536), mul, I32(65536), Overflow},
        {"U32 4e9 - 1", U32(4000000000u), sub, U32(1), "U32:3999999999"},
        // text concatenation
        {"ab + cd", Text("ab"), add, Text("cd"), "Varchar:abcd"},
        {"NULL text + ab", Null(bftVarchar), add, Text("ab"), "Varchar:ab"},
        {"ab + NULL text", Text("ab"), add, Null(bftVarchar), "Varchar:ab"},
        {"I32 5 + '7'", I32(5), add, Text("7"), "I32:57"},
        {"wide a + b", Wide(u"a"), add, Text("b"), "WideVarchar:ab"},
        // an 8-bit text joined with a wide one becomes wide and keeps every letter
        {"ab + wide Жук", Text("ab"), add, Wide(u"\u0416\u0443\u043a"), "WideVarchar:ab\u0416\u0443\u043a"},
        {"I32 5 + 'x'", I32(5), add, Text("x"), "E30051: Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051"},
        // NULL rules
        {"NULL + 5", Null(bftSignedInt32), add, I32(5), "I32:5"},
        {"5 + NULL", I32(5), add, Null(bftSignedInt32), "NULL I32"},
        {"5 - NULL", I32(5), sub, Null(bftSignedInt32), "NULL I32"},
        {"NULL - 5", Null(bftSignedInt32), sub, I32(5), "NULL I32"},
        {"NULL * 5", Null(bftSignedInt32), mul, I32(5), "NULL I32"},
        {"5 / NULL", I32(5), div, Null(bftSignedInt32), "NULL I32"},
        // division
        {"7 / 2", I32(7), div, I32(2), "I32:3"},
        {"-7 / 2", I32(-7), div, I32(2), "I32:-3"},
        {"7 / 0", I32(7), div, I32(0), "E30128: Division error: Division by zero - Native error: 30128"},
        {"1.0 / 0.0", Dbl(1.0), div, Dbl(0.0),
         "E30128: Division error: Floating point division by zero - Native error: 30128"},
        {"0.0 / 0.0", Dbl(0.0), div, Dbl(0.0),
         "E30128: Division error: Invalid floating point operation - Native error: 30128"},
        {"I32 min / -1", I32(INT32_MIN), div, I32(-1), "E30128: Division error: Integer overflow - Native error: 30128"},
        {"I64 min / -1", I64(INT64_MIN), div, I64(-1), "E30128: Division error: Integer overflow - Native error: 30128"},
        {"I8 -128 / -1", I8(-128), div, I8(-1), "E30128: Division error: Range check error - Native error: 30128"},
        {"text / 2", Text("a"), div, I32(2), "E30127: Not numeric argument in numeric operator '/' - Native error: 30127"},
        // floating
        {"1.5 + 1", Dbl(1.5), add, I32(1), "Double:2.5"},
        {"1e308 * 10", Dbl(1e308), mul, Dbl(10), "A: Floating point overflow"},
        {"Extended 1e4000 * 1e4000", Ext(1e4000L), mul, Ext(1e4000L), "A: Floating point overflow"},
        {"currency 1.5 * 2", Cur(1.5), mul, Cur(2), "Currency:3"},
        // currency with an integer computes in currency whichever side it is on
        {"currency 2.5 * I32 2", Cur(2.5), mul, I32(2), "Currency:5"},
        {"I32 2 * currency 2.5", I32(2), mul, Cur(2.5), "Currency:5"},
        {"currency 2.5 + U8 1", Cur(2.5), add, U8(1), "Currency:3.5"},
        {"I64 7 / currency 2", I64(7), div, Cur(2), "Currency:3.5"},
        // dates and times
        {"date-time carry", DateTime(10, 80000000), add, DateTime(1, 10000000), "DateTime:12/3600000"},
        {"date-time negative time stays", DateTime(10, 1000), sub, DateTime(1, 2000), "DateTime:9/-1000"},
        {"date 1000 + 5", Date(1000), add, I32(5), "Date:1005"},
        {"time past midnight", Time(86000000), add, Time(1000000), "Time:87000000"},
        {"date / 0", Date(10), div, Date(0), "E30128: Division error: Division by zero - Native error: 30128"},
        // day numbers and milliseconds that leave 32 bits raise instead of wrapping
        {"date max + 1", Date(INT32_MAX), add, I32(1), Overflow},
        {"date -2147483647 - 2", Date(-2147483647), sub, I32(2), Overflow},
        {"date 65536 * 65536", Date(65536), mul, Date(65536), Overflow},
        {"time max + 1", Time(INT32_MAX), add, Time(1), Overflow},
        {"date-time date max + 1", DateTime(INT32_MAX, 0), add, DateTime(1, 0), Overflow},
        {"date-time carry past date max", DateTime(INT32_MAX, 80000000), add, DateTime(0, 10000000), Overflow},
        // logical: every operator is OR
        {"true - true", Bool(true), sub, Bool(true), "Logical:True"},
        {"false * false", Bool(false), mul, Bool(false), "Logical:False"},
        // operand types without arithmetic
        {"10 - '3'", I32(10), sub, Text("3"), "E30125: Not numeric argument in numeric operator '-' - Native error: 30125"},
        {"'a' * 'b'", Text("a"), mul, Text("b"), "E30126: Not numeric argument in numeric operator '*' - Native error: 30126"},
        {"logical + currency", Bool(true), add, Cur(1), "E30052"},
    };
    for (const BinaryCase& c : cases) {
        const std::string got = RunBinary(c);
        // This row pins the error number alone, so the first six characters are compared and the
        // full text is printed on a failure.
        if (c.Expected == "E30052")
            EXPECT_EQ(got.substr(0, 6), "E30052") << c.What << ": " << got;
        else
            EXPECT_EQ(got, c.Expected) << c.What;
    }
}

// The result must be checked before it is stored. If the sum were written first, the value would
// hold a wrapped number after the error. Both error kinds are tried, the range error of I8 and the
// overflow of I32.
TEST_F(ValueOperatorsFixture, FailedOperationLeavesValue) {
    TQRDVariant v;
    v.SetAsShortint(100);
    TQRDVariant arg;
    arg.SetAsShortint(100);
    EXPECT_EQ(ErrorOf([&] { v.Add(arg); }), Range);
    EXPECT_EQ(Describe(v), "I8:100");
    v.Clear();
    arg.Clear();
    v.SetAsInteger(INT32_MAX);
    arg.SetAsInteger(1);
    EXPECT_EQ(ErrorOf([&] { v.Add(arg); }), Overflow);
    EXPECT_EQ(Describe(v), "I32:2147483647");
}

// The argument is the same object as the value, so an operator that changed or freed the value
// before it had finished reading the argument would go wrong. The text case matters most, as the
// joined text is longer than the one it replaces.
TEST_F(ValueOperatorsFixture, OperandMayBeTheValueItself) {
    TQRDVariant v;
    v.SetAsInteger(21);
    v.Add(v);
    EXPECT_EQ(Describe(v), "I32:42");
    v.Clear();
    v.SetAsString("ab");
    v.Add(v);
    EXPECT_EQ(Describe(v), "Varchar:abab");
}

// A row for an operator without an argument. Expected holds the described result or the error
// text, as in the binary tables.
struct UnaryCase {
    const char* What;
    Setter Value;
    void (TQRDVariant::*Op)();
    std::string Expected;
};

TEST_F(ValueOperatorsFixture, InvertAndNot) {
    // A time inverts within the day: 86400000 - 3600000 is 82800000. For U8 the result is the
    // complement to 256, so 5 gives 251 and 128 gives 128, but 200 raises a range error. U32 5
    // gives 2^32 - 5. The smallest signed values raise, because their positive counterparts do not
    // fit the type.
    const auto inv = &TQRDVariant::InvertValue;
    // NOT flips the bits within the width of the type, so U8 0x0F becomes 0xF0, or 240, and I32 0
    // becomes -1. A logical value is negated, and a double, which can be inverted, is refused
    // here.
    const auto notOp = &TQRDVariant::NotData;
    const UnaryCase cases[] = {
        {"time", Time(3600000), inv, "Time:82800000"},
        {"U8 5", U8(5), inv, "U8:251"},
        {"U8 0", U8(0), inv, "U8:0"},
        {"U8 128", U8(128), inv, "U8:128"},
        {"U8 200", U8(200), inv, Range},
        {"U32 5", U32(5), inv, "U32:4294967291"},
        {"I8 -128", I8(-128), inv, Range},
        {"I32 min", I32(INT32_MIN), inv, Overflow},
        {"I64 min", I64(INT64_MIN), inv, Overflow},
        {"I32 7", I32(7), inv, "I32:-7"},
        {"double", Dbl(1.5), inv, "Double:-1.5"},
        {"date", Date(5), inv, "Date:-5"},
        {"date-time", DateTime(5, 1000), inv, "DateTime:-5/-1000"},
        {"logical", Bool(true), inv, "Logical:False"},
        {"NULL stays", Null(bftVarchar), inv, "NULL Varchar"},
        {"text", Text("a"), inv, "E30123: Cannot invert value with not numeric type 'STRING' - Native error: 30123"},
        {"NOT U8 0x0F", U8(0x0F), notOp, "U8:240"},
        {"NOT I32 0", I32(0), notOp, "I32:-1"},
        {"NOT logical", Bool(false), notOp, "Logical:True"},
        {"NOT NULL", Null(bftSignedInt32), notOp, "NULL I32"},
        {"NOT double", Dbl(1), notOp, "E11647: Not numeric argument in numeric operator 'NOT' - Native error: 11647"},
    };
    for (const UnaryCase& c : cases) {
        TQRDVariant v;
        c.Value(v);
        // The parentheses are needed because the call binds more tightly than the member pointer
        // operator. An empty error text means that the operation succeeded and the value is worth
        // describing.
        const std::string error = ErrorOf([&] { (v.*c.Op)(); });
        EXPECT_EQ(error.empty() ? Describe(v) : error, c.Expected) << c.What;
    }
}

TEST_F(ValueOperatorsFixture, BitwiseAndShifts) {
    // Bits, not numbers, are carried into the common type. I8 -1 becomes 65535 in U16, so OR with
    // 100 gives 65535 and XOR gives 65435, where adding a negative result into U32 would raise. A
    // NULL argument clears the value, and a NULL value keeps its own type even when the argument
    // is wider.
    const auto andOp = &TQRDVariant::AndData;
    const auto orOp = &TQRDVariant::OrData;
    const auto xorOp = &TQRDVariant::XorData;
    const auto shl = &TQRDVariant::ShlData;
    // The right shift fills with zeros, not with the sign. I32 -8 is 0xFFFFFFF8, and one place to
    // the right gives 0x7FFFFFFC, or 2147483644. I8 -8 passes through the same 32-bit form, so its
    // result is far too large for I8 and raises.
    const auto shr = &TQRDVariant::ShrData;
    const BinaryCase cases[] = {
        {"6 AND 3", I32(6), andOp, I32(3), "I32:2"},
        {"6 OR 3", I32(6), orOp, I32(3), "I32:7"},
        {"6 XOR 3", I32(6), xorOp, I32(3), "I32:5"},
        {"I8 -1 AND U32 5 keeps bits", I8(-1), andOp, U32(5), "U32:5"},
        {"I8 -1 OR U16 100", I8(-1), orOp, U16(100), "U16:65535"},
        {"I8 -1 AND U16 100", I8(-1), andOp, U16(100), "U16:100"},
        {"I8 -1 OR U32 100", I8(-1), orOp, U32(100), "U32:4294967295"},
        {"I8 -1 XOR U16 100", I8(-1), xorOp, U16(100), "U16:65435"},
        {"true AND false", Bool(true), andOp, Bool(false), "Logical:False"},
        {"true XOR false", Bool(true), xorOp, Bool(false), "Logical:True"},
        {"NULL argument clears", I32(6), andOp, Null(bftSignedInt32), "NULL I32"},
        {"NULL value stays", Null(bftSignedInt16), orOp, I32(1), "NULL I16"},
        {"text AND text", Text("a"), andOp, Text("b"),
         "E11645: Not numeric argument in numeric operator 'AND' - Native error: 11645"},
        {"double OR double", Dbl(1), orOp, Dbl(2), "E11646: Not numeric argument in numeric operator 'OR' - Native error: 11646"},
        {"double XOR double", Dbl(1), xorOp, Dbl(2), "E11650: Not numeric argument in numeric operator 'XOR' - Native error: 11650"},
        {"logical SHL", Bool(true), shl, Bool(true), "E11648: Not numeric argument in numeric operator 'SHL' - Native error: 11648"},
        {"logical SHR", Bool(true), shr, Bool(true), "E11649: Not numeric argument in numeric operator 'SHR' - Native error: 11649"},
        {"I32 -8 SHR 1", I32(-8), shr, I32(1), "I32:2147483644"},
        {"I8 -8 SHR 1", I8(-8), shr, I8(1), Range},
        {"I8 1 SHL 7", I8(1), shl, I8(7), Range},
        {"U8 1 SHL 7", U8(1), shl, U8(7), "U8:128"},
        {"I64 1 SHL 63", I64(1), shl, I32(63), "I64:-9223372036854775808"},
        {"I64 1 SHL 64", I64(1), shl, I32(64), "I64:0"},
        {"I64 1 SHL -1", I64(1), shl, I32(-1), "I64:0"},
        {"I64 -1 SHR 64", I64(-1), shr, I32(64), "I64:0"},
        {"I64 1 SHL 200", I64(1), shl, I32(200), "I64:0"},
        {"I64 min SHR 63", I64(INT64_MIN), shr, I32(63), "I64:1"},
        {"I32 1 SHL 33", I32(1), shl, I32(33), "I32:0"},
        {"I32 1 SHL 31", I32(1), shl, I32(31), "I32:-2147483648"},
    };
    for (const BinaryCase& c : cases) EXPECT_EQ(RunBinary(c), c.Expected) << c.What;
}

// ---- Operands of mixed signs, floating results and narrow shift counts ----

// Signed and unsigned operands are read at their exact values, the result is
// stored in the common type, and a result outside it fails by the width of that type.
TEST_F(ValueOperatorsFixture, MixedSignArithmeticStoresInTheCommonType) {
    const auto add = &TQRDVariant::Add;
    const auto sub = &TQRDVariant::Sub;
    const auto mul = &TQRDVariant::Mul;
    const auto div = &TQRDVariant::Division;
    // The common type depends on which operand comes first: I8 with U32 meets in U32, but U32 with
    // I8 meets in I64. So 4000000000 + -1 is stored as an I64, while -1 * 5 is headed for U32 and
    // raises an overflow. In U16, -2 * 3 raises a range error instead.
    const BinaryCase cases[] = {
        {"U16 3 - I8 5 (common I32)", U16(3), sub, I8(5), "I32:-2"},
        {"I8 -2 * U16 3 (common U16)", I8(-2), mul, U16(3), Range},
        {"I8 2 * U16 3 (common U16)", I8(2), mul, U16(3), "U16:6"},
        {"I8 -1 * U32 5 (common U32)", I8(-1), mul, U32(5), Overflow},
        {"I8 -6 / U32 3 (common U32)", I8(-6), div, U32(3),
         "E30128: Division error: Integer overflow - Native error: 30128"},
        {"I8 6 / U32 3", I8(6), div, U32(3), "U32:2"},
        {"U32 4e9 + I8 -1 (common I64)", U32(4000000000u), add, I8(-1), "I64:3999999999"},
        {"I32 -1 + U32 1 (common I64)", I32(-1), add, U32(1), "I64:0"},
        {"I64 max + U32 1", I64(INT64_MAX), add, U32(1), Overflow},
    };
    for (const BinaryCase& c : cases) EXPECT_EQ(RunBinary(c), c.Expected) << c.What;
}

TEST_F(ValueOperatorsFixture, FloatingResultsAreChecked) {
    // A NaN that comes in as an operand passes through quietly. Infinity minus infinity creates a
    // NaN from operands that were none, and that raises, so a check of the result alone would not
    // be enough.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto add = &TQRDVariant::Add;
    const auto sub = &TQRDVariant::Sub;
    const auto mul = &TQRDVariant::Mul;
    const auto div = &TQRDVariant::Division;
    // Too small is accepted and too large is not: 1e-300 squared becomes 0, and 1e-308 / 1e10
    // keeps the few digits a subnormal number has, which is why it does not read as 1E-318. Two
    // singles are checked against the single range, so 3e38 * 10 overflows although a double could
    // hold it.
    const BinaryCase cases[] = {
        {"underflow is no error", Dbl(1e-300), mul, Dbl(1e-300), "Double:0"},
        {"subnormal is no error", Dbl(1e-308), div, Dbl(1e10), "Double:9.999987484956E-319"},
        {"NaN operand gives NaN quietly", Dbl(nan), add, Dbl(1), "Double:NAN"},
        {"NaN from non-NaN operands", Dbl(HUGE_VAL), sub, Dbl(HUGE_VAL), "A: Invalid floating point operation"},
        {"single overflow", [](TQRDVariant& v) { v.SetAsSingle(3e38f); }, mul,
         [](TQRDVariant& v) { v.SetAsSingle(10.0f); }, "A: Floating point overflow"},
        {"double overflow by addition", Dbl(1.7e308), add, Dbl(1.7e308), "A: Floating point overflow"},
    };
    for (const BinaryCase& c : cases) EXPECT_EQ(RunBinary(c), c.Expected) << c.What;
}

TEST_F(ValueOperatorsFixture, ShiftsByTheWidthOrMoreLeaveNoBitInEveryWidth) {
    // 8-, 16- and 32-bit values shift as their 32-bit form: a count of 32 or more, or
    // below 0, leaves no bit, as a count of 64 or more does for 64-bit values; below
    // that an 8- or 16-bit result must still fit its type.
    const auto shl = &TQRDVariant::ShlData;
    const auto shr = &TQRDVariant::ShrData;
    // Counts such as 33, 34 and 40 guard against processors that use just the low five bits of a
    // count: 1 shifted left by 33 would give 2 there, and the rows want 0. The zero also avoids
    // the range error, so I8 -8 shifted right by 32 succeeds although a shift by 1 does not. U8 1
    // shifted left by 8 is 256 and raises.
    const BinaryCase cases[] = {
        // the count's type takes part in the common type: U8 with I32 is I32
        {"U8 1 SHL I32 33", U8(1), shl, I32(33), "I32:0"},
        {"U8 1 SHL U8 33", U8(1), shl, U8(33), "U8:0"},
        {"U8 255 SHL U8 32", U8(255), shl, U8(32), "U8:0"},
        {"U8 255 SHR U8 200", U8(255), shr, U8(200), "U8:0"},
        {"I8 -1 SHL I8 32", I8(-1), shl, I8(32), "I8:0"},
        {"I8 -8 SHR I8 32", I8(-8), shr, I8(32), "I8:0"},
        {"I8 1 SHL I8 -1", I8(1), shl, I8(-1), "I8:0"},
        {"U8 1 SHL U8 8", U8(1), shl, U8(8), Range},
        {"U16 1 SHL U8 32", U16(1), shl, U8(32), "U16:0"},
        {"U16 1 SHL U8 15", U16(1), shl, U8(15), "U16:32768"},
        {"I16 -1 SHR I16 40", I16(-1), shr, I16(40), "I16:0"},
        {"I16 1 SHL I16 33", I16(1), shl, I16(33), "I16:0"},
        {"U32 8 SHR U8 34", U32(8), shr, U8(34), "U32:0"},
        {"U32 8 SHR U8 3", U32(8), shr, U8(3), "U32:1"},
        {"I32 1 SHL 31", I32(1), shl, I32(31), "I32:-2147483648"},
        {"I32 1 SHL 32", I32(1), shl, I32(32), "I32:0"},
        {"I32 -1 SHR 31", I32(-1), shr, I32(31), "I32:1"},
        {"I32 -1 SHR 32", I32(-1), shr, I32(32), "I32:0"},
        {"I32 -1 SHL 32", I32(-1), shl, I32(32), "I32:0"},
        {"I32 1 SHL -1", I32(1), shl, I32(-1), "I32:0"},
        {"I32 1 SHL 2^31-1", I32(1), shl, I32(2147483647), "I32:0"},
        {"I64 1 SHL 64", I64(1), shl, I32(64), "I64:0"},
    };
    // The comparison is on type and value together, so a row that gives 0 in the wrong common type
    // still fails, as I32:0 is not U8:0.
    for (const BinaryCase& c : cases) EXPECT_EQ(RunBinary(c), c.Expected) << c.What;
}

}  // namespace
}  // namespace qrd
