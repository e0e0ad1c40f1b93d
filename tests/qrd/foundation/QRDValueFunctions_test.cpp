/*
 * Checks the value functions of TQRDVariant: rounding, signs, powers, hexadecimal text, random
 * numbers, mathematics and date arithmetic. Much of it is driven by tables: a row pairs a setter
 * that fills a fresh value with an action that applies one operation, and RunCases compares the
 * described result, or the error raised, with the expected text. Date arithmetic is checked
 * against known answers and then against a slow reference that walks broken-down dates one unit at
 * a time. That reference counts differences forward, so its callers pass the earlier moment first
 * and negate the count when they had to swap.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <tuple>

#include "common/DecimalRound.h"
#include "platform/text/DateTime.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDValueFunctions.h"
#include "qrd/foundation/QRDVariant.h"
#include "tests/qrd/foundation/ValueTestSupport.h"

namespace qrd {
namespace {

using namespace value_test;
using Action = std::function<void(TQRDVariant&)>;

class ValueFunctionsFixture : public EngineMemoryFixture {};

// One row of a table. Value and Op are callables rather than plain data, so a row can carry an
// operation with its argument already bound, such as POWER with 10.
struct FunctionCase {
    const char* What;
    Setter Value;
    Action Op;
    std::string Expected;  // Describe of the result, or the error raised
};

// A new value is made for each row, so nothing carries over from the row before. An error takes
// the place of the result in the comparison, so a row that expected a result fails with the error
// text on show. EXPECT_EQ lets the remaining rows run after a mismatch.
void RunCases(std::initializer_list<FunctionCase> Cases) {
    for (const FunctionCase& c : Cases) {
        TQRDVariant v;
        c.Value(v);
        const std::string error = ErrorOf([&] { c.Op(v); });
        EXPECT_EQ(error.empty() ? Describe(v) : error, c.Expected) << c.What;
    }
}

// The member pointer is captured by copy, because the returned action runs after this function has
// returned.
Action Unary(void (TQRDVariant::*Op)()) {
    return [Op](TQRDVariant& v) { (v.*Op)(); };
}
// An operation with an argument made by Arg (nil when Arg is empty).
Action WithPtr(void (TQRDVariant::*Op)(TQRDVariant*), Setter Arg) {
    return [Op, Arg](TQRDVariant& v) {
        TQRDVariant arg;
        // This has to come before Arg is called, since calling an empty std::function throws. It
        // is how rows without a count, such as ROUND(2.5), reach the operation with a null
        // pointer.
        if (!Arg) return (v.*Op)(nullptr);
        Arg(arg);
        (v.*Op)(&arg);
    };
}
// There is no null-pointer form here; a row that wants a NULL operand passes the Null setter. The
// argument lives inside the action, so a change the operation makes to it is lost to the table. A
// test of such a change must call the operation directly, as the end of ModAndPower does.
Action WithRef(void (TQRDVariant::*Op)(TQRDVariant&), Setter Arg) {
    return [Op, Arg](TQRDVariant& v) {
        TQRDVariant arg;
        Arg(arg);
        (v.*Op)(arg);
    };
}
Action Hex(TQRDHexStringFormat Format) {
    return [Format](TQRDVariant& v) { v.HexData(Format); };
}

// Raised by TRUNCATE on a NULL value and by MOD with a NULL argument. ROUND on a NULL value, and
// MOD on a NULL value, hand back a NULL instead, so the functions cannot share one NULL rule.
const std::string ValueIsNull = "E30016: Value is Null - Native error: 30016";

TEST_F(ValueFunctionsFixture, RoundAndTruncate) {
    // With a count the result is text padded to that many decimals, so 2 rounded to 2 places is
    // 2.00; with a null pointer it is a 64-bit integer. The two forms break ties differently:
    // without a count 2.5 goes to the even 2 and 3.5 to 4, while with the count INT32_MIN, which
    // acts like 0, 2.5 becomes 3.
    const auto round = &TQRDVariant::RoundData;
    const auto trunc = &TQRDVariant::TruncateData;
    // The decimal digits decide, not the binary fraction. In double arithmetic 0.29 * 100 falls
    // just short of 29, so truncating by scaling would show 0.28, and the row wants 0.29. A value
    // that rounds to zero loses its minus sign, as -0.001 becomes 0.00. A count of 2^40 raises a
    // range error, whereas a negative 32-bit count is accepted.
    RunCases({
        {"ROUND(2.345, 2)", Dbl(2.345), WithPtr(round, I64(2)), "Varchar:2.35"},
        {"ROUND(2.345, I32 2)", Dbl(2.345), WithPtr(round, I32(2)), "Varchar:2.35"},
        {"ROUND(extended 2.345, 2)", Ext(2.345L), WithPtr(round, I32(2)), "Varchar:2.35"},
        {"ROUND(-2.345, 2)", Dbl(-2.345), WithPtr(round, I32(2)), "Varchar:-2.35"},
        {"ROUND(2, 2)", I32(2), WithPtr(round, I32(2)), "Varchar:2.00"},
        {"ROUND(2.344, 2)", Dbl(2.344), WithPtr(round, I32(2)), "Varchar:2.34"},
        {"ROUND(-0.001, 2)", Dbl(-0.001), WithPtr(round, I32(2)), "Varchar:0.00"},
        {"ROUND(2.6, -1)", Dbl(2.6), WithPtr(round, I32(-1)), "Varchar:3"},
        {"ROUND(1.5, 10)", Dbl(1.5), WithPtr(round, I32(10)), "Varchar:1.5000000000"},
        {"ROUND(1.5, 2^40)", Dbl(1.5), WithPtr(round, I64(int64_t{1} << 40)), Range},
        {"ROUND(2.5)", Dbl(2.5), WithPtr(round, nullptr), "I64:2"},
        {"ROUND(3.5)", Dbl(3.5), WithPtr(round, nullptr), "I64:4"},
        {"ROUND(-2.5)", Dbl(-2.5), WithPtr(round, nullptr), "I64:-2"},
        {"ROUND(NULL)", Null(bftDouble), WithPtr(round, nullptr), "NULL I64"},
        {"ROUND(NULL, 2)", Null(bftDouble), WithPtr(round, I32(2)), "NULL Varchar"},
        {"ROUND(1e30)", Dbl(1e30), WithPtr(round, nullptr), Range},
        {"TRUNCATE(2.567, 2)", Dbl(2.567), WithPtr(trunc, I32(2)), "Varchar:2.56"},
        {"TRUNCATE(-2.567, 2)", Dbl(-2.567), WithPtr(trunc, I32(2)), "Varchar:-2.56"},
        {"TRUNCATE(0.29, 2)", Dbl(0.29), WithPtr(trunc, I32(2)), "Varchar:0.29"},
        // on the decimal digits the value shows, halves away from zero
        {"ROUND(-2.6, 0)", Dbl(-2.6), WithPtr(round, I32(0)), "Varchar:-3"},
        {"ROUND(extended -2.345, 2)", Ext(-2.345L), WithPtr(round, I32(2)), "Varchar:-2.35"},
        {"ROUND(currency 2.345, 2)", Cur(2.345), WithPtr(round, I32(2)), "Varchar:2.35"},
        {"ROUND(text 2.345, 2)", Text("2.345"), WithPtr(round, I32(2)), "Varchar:2.35"},
        {"ROUND(single 0.125, 2)", [](TQRDVariant& v) { v.SetAsSingle(0.125f); }, WithPtr(round, I32(2)),
         "Varchar:0.13"},
        {"TRUNCATE(extended 0.29, 2)", Ext(0.29L), WithPtr(trunc, I32(2)), "Varchar:0.29"},
        {"TRUNCATE(-0.29, 2)", Dbl(-0.29), WithPtr(trunc, I32(2)), "Varchar:-0.29"},
        {"ROUND(9.995, 2)", Dbl(9.995), WithPtr(round, I32(2)), "Varchar:10.00"},
        {"ROUND(1.25, 12)", Dbl(1.25), WithPtr(round, I32(12)), "Varchar:1.250000000000"},
        {"ROUND(2.5, I32 min)", Dbl(2.5), WithPtr(round, I32(INT32_MIN)), "Varchar:3"},
        {"TRUNCATE(-2.7)", Dbl(-2.7), WithPtr(trunc, nullptr), "I64:-2"},
        {"TRUNCATE(NULL)", Null(bftDouble), WithPtr(trunc, nullptr), ValueIsNull},
        {"TRUNCATE(NULL, 2)", Null(bftDouble), WithPtr(trunc, I32(2)), ValueIsNull},
    });
}

// A count of decimals beyond the last place an extended number holds changes
// nothing and costs no more than that last place.
TEST_F(ValueFunctionsFixture, HugeCountsOfDecimalsAreBounded) {
    // Round chooses between RoundData and TruncateData. Shown holds the digits that must survive:
    // -1e-300 has its single 1 in the 300th decimal place, hence 299 zeros before it. That row
    // fails if the bound on decimals ever drops below 300.
    const struct {
        const char* What;
        Setter Value;
        bool Round;
        int64_t Count;
        std::string Shown;  // the text before the padding zeros
    } cases[] = {
        {"ROUND(2, 100000000)", I32(2), true, 100000000, "2."},
        {"ROUND(2, 2147483600)", I32(2), true, 2147483600, "2."},
        {"ROUND(2.345, 2147483645)", Dbl(2.345), true, 2147483645, "2.345"},
        {"TRUNCATE(0.29, I64 2147483647)", Dbl(0.29), false, 2147483647, "0.29"},
        {"TRUNCATE(-1e-300, 100000)", Dbl(-1e-300), false, 100000, "-0." + std::string(299, '0') + "1"},
    };
    for (const auto& c : cases) {
        TQRDVariant v;
        c.Value(v);
        TQRDVariant count;
        count.SetAsInt64(c.Count);
        c.Round ? v.RoundData(&count) : v.TruncateData(&count);
        ASSERT_EQ(v.DataType(), bftVarchar) << c.What;
        const std::string text = v.AsString();
        const size_t point = text.find('.');
        // Stops here when there is no point. With point equal to npos the subtraction below would
        // wrap round to the length of the whole text and report a misleading count.
        ASSERT_NE(point, std::string::npos) << c.What;
        // The counts asked for run from 100000 to 2147483647, yet the text ends at the same
        // bounded number of decimals for each of them. This is what keeps a huge count from
        // building a text of gigabytes.
        EXPECT_EQ(text.size() - point - 1, static_cast<size_t>(common::MaxCutDecimals)) << c.What;
        EXPECT_EQ(text.substr(0, c.Shown.size()), c.Shown) << c.What;
        // Finding no character other than 0 after the shown digits proves that the rest is
        // padding. For 2.345 the search starts right after the 5.
        EXPECT_EQ(text.find_first_not_of('0', c.Shown.size()), std::string::npos) << c.What;
    }
}

TEST_F(ValueFunctionsFixture, SignMagnitudeCeilingFloor) {
    // ABS and SIGN keep the type of the value, so a magnitude the type cannot hold must raise:
    // -128 would become 128, one more than I8 holds, and gives a range error, while the 64-bit
    // minimum gives an overflow. Text raises in ABS, and a date raises in SIGN.
    const auto abs = Unary(&TQRDVariant::AbsData);
    const auto sign = Unary(&TQRDVariant::SignData);
    // CEILING and FLOOR give an I32 even for an I8 or a floating value, so 3e10 raises a range
    // error in either direction. Unlike ABS they do not raise on text but turn it into a NULL of
    // the text type.
    const auto ceil = Unary(&TQRDVariant::CeilingData);
    const auto floor = Unary(&TQRDVariant::FloorData);
    RunCases({
        {"ABS I8 -128", I8(-128), abs, Range},
        {"ABS I64 min", I64(INT64_MIN), abs, Overflow},
        {"ABS I32 -5", I32(-5), abs, "I32:5"},
        {"ABS U8 5", U8(5), abs, "U8:5"},
        {"ABS double", Dbl(-1.5), abs, "Double:1.5"},
        {"ABS NULL", Null(bftVarchar), abs, "NULL Varchar"},
        {"ABS text", Text("a"), abs, "E11651: Not numeric argument in numeric operator 'ABS' - Native error: 11651"},
        {"SIGN I16 -7", I16(-7), sign, "I16:-1"},
        {"SIGN U32 7", U32(7), sign, "U32:1"},
        {"SIGN double 0", Dbl(0), sign, "Double:0"},
        {"SIGN currency", Cur(-3), sign, "Currency:-1"},
        {"SIGN date", Date(3), sign, "E11652: Not numeric argument in numeric operator 'SIGN' - Native error: 11652"},
        {"CEILING(2.1)", Dbl(2.1), ceil, "I32:3"},
        {"FLOOR(-2.1)", Dbl(-2.1), floor, "I32:-3"},
        {"FLOOR(extended 2.9)", Ext(2.9L), floor, "I32:2"},
        {"CEILING(I8 5)", I8(5), ceil, "I32:5"},
        {"CEILING(text)", Text("2.5"), ceil, "NULL Varchar"},
        {"CEILING(NULL)", Null(bftDouble), ceil, "NULL Double"},
        {"CEILING(3e10)", Dbl(3e10), ceil, Range},
        {"FLOOR(-3e10)", Dbl(-3e10), floor, Range},
    });
}

TEST_F(ValueFunctionsFixture, ModAndPower) {
    // The remainder takes the sign of the value, not of the argument: -7 is -2 * 3 - 1, so the
    // result is -1, and 7 with -3 gives 1. A floating value loses its fraction first: 7.9 counts
    // as 7 and leaves 1, where rounding to 8 would leave 2. The 64-bit minimum with -1 must give
    // 0, although the plain C++ expression for it is undefined.
    const auto mod = &TQRDVariant::ModData;
    // Two integers give an I64, so 2 to the power -1, which is 0.5, becomes 0, and 10 to the power
    // 30 raises because it exceeds 64 bits. With a double value, 10 to the power 5000 is beyond
    // even the extended range. A negative value with a fractional exponent has no real result and
    // raises.
    const auto power = &TQRDVariant::PowerData;
    RunCases({
        {"MOD(-7, 3)", I32(-7), WithRef(mod, I32(3)), "I64:-1"},
        {"MOD(7, -3)", I32(7), WithRef(mod, I32(-3)), "I64:1"},
        {"MOD(7, 0)", I32(7), WithRef(mod, I32(0)), "A: Division by zero"},
        {"MOD(min, -1)", I64(INT64_MIN), WithRef(mod, I64(-1)), "I64:0"},
        {"MOD(7.9, 3)", Dbl(7.9), WithRef(mod, I32(3)), "I64:1"},
        {"MOD(7, NULL)", I32(7), WithRef(mod, Null(bftSignedInt32)), ValueIsNull},
        {"MOD(NULL, 3)", Null(bftSignedInt32), WithRef(mod, I32(3)), "NULL I32"},
        {"MOD(text, 3)", Text("7"), WithRef(mod, I32(3)), "NULL Varchar"},
        {"POWER(2, 10)", I32(2), WithRef(power, I32(10)), "I64:1024"},
        {"POWER(2, -1)", I32(2), WithRef(power, I32(-1)), "I64:0"},
        {"POWER(0, -1)", I32(0), WithRef(power, I32(-1)), "A: Floating point division by zero"},
        {"POWER(10, 30)", I32(10), WithRef(power, I32(30)), "A: Floating point overflow"},
        {"POWER(-8, 0.5)", Dbl(-8), WithRef(power, Dbl(0.5)), "A: Invalid floating point operation"},
        {"POWER(10.0, 5000)", Dbl(10.0), WithRef(power, I32(5000)), "A: Floating point overflow"},
        {"POWER(0.0, -1)", Dbl(0.0), WithRef(power, I32(-1)), "A: Floating point division by zero"},
        {"POWER(NULL, 2)", Null(bftDouble), WithRef(power, I32(2)), "NULL Double"},
    });
    // Done outside the table because the check needs the argument after the call. Both sides start
    // as doubles and both end as extended.
    TQRDVariant v;
    TQRDVariant arg;
    v.SetAsDouble(2.0);
    arg.SetAsDouble(0.5);
    v.PowerData(arg);
    EXPECT_EQ(v.DataType(), bftExtended);
    // Exact equality is intended: a square root computed in double precision and widened
    // afterwards would differ from the long double one in its last digits.
    EXPECT_EQ(v.AsExtended(), std::sqrt(2.0L));
    EXPECT_EQ(arg.DataType(), bftExtended) << "the argument is cast in place";
}

// The number of digits follows the width of the type: 2 for U8, 4 for I16, 8 for I32 and 16 for
// I64. I8 is the exception, as -1 is widened to 32 bits and shows eight F digits. The 0x format
// also switches to lower-case digits. A double has no hexadecimal form and becomes a NULL, while a
// value that is already NULL keeps its type.
TEST_F(ValueFunctionsFixture, HexText) {
    RunCases({
        {"I32 255", I32(255), Hex(ahexfDefault), "WideChar:000000FF"},
        {"I32 255 dollar", I32(255), Hex(ahexfDollar), "WideChar:$000000FF"},
        {"I32 255 0x", I32(255), Hex(ahexfZeroX), "WideChar:0x000000ff"},
        {"I8 -1", I8(-1), Hex(ahexfDefault), "WideChar:FFFFFFFF"},
        {"U8 10", U8(10), Hex(ahexfDefault), "WideChar:0A"},
        {"I16 255", I16(255), Hex(ahexfDefault), "WideChar:00FF"},
        {"I64 -1", I64(-1), Hex(ahexfDefault), "WideChar:FFFFFFFFFFFFFFFF"},
        {"I64 1", I64(1), Hex(ahexfDefault), "WideChar:0000000000000001"},
        {"text AB", Text("AB"), Hex(ahexfDefault), "WideChar:4142"},
        {"wide AB", Wide(u"AB"), Hex(ahexfDefault), "WideChar:41004200"},
        {"wide clob ab", [](TQRDVariant& v) {
             // Two 16-bit letters with the low byte first. The text shows bytes in memory order,
             // so the letter a, 0x0061, appears as 6100.
             uint8_t units[] = {'a', 0, 'b', 0};
             v.SetData(units, 4, bftWideClob, true);
         }, Hex(ahexfDefault), "WideChar:61006200"},
        {"double", Dbl(1), Hex(ahexfDefault), "NULL Char"},
        {"NULL stays", Null(bftSignedInt32), Hex(ahexfDollar), "NULL I32"},
    });
    TQRDVariant v;
    // The length passed is 4 and covers the c after the zero byte, so the missing 63 in the result
    // shows that the zero ends the text, not the length.
    uint8_t chars[] = {'a', 'b', 0, 'c'};
    v.SetData(chars, 4, bftChar, true);
    v.HexData(ahexfDefault);
    EXPECT_EQ(Describe(v), "WideChar:6162") << "stops at the first zero";
}

TEST_F(ValueFunctionsFixture, RandomNumbers) {
    // The values are random, so the loop can check the types and bounds but no particular number.
    // A limit of 10 allows 0 to 9, and a null limit gives an extended fraction from 0 up to but
    // not including 1.
    for (int i = 0; i < 200; ++i) {
        TQRDVariant v;
        TQRDVariant limit;
        limit.SetAsInteger(10);
        v.SetAsInteger(0);
        v.RandomData(&limit);
        ASSERT_EQ(v.DataType(), bftSignedInt32);
        EXPECT_GE(v.AsInteger(), 0);
        EXPECT_LT(v.AsInteger(), 10);
        TQRDVariant f;
        f.RandomData(nullptr);
        ASSERT_EQ(f.DataType(), bftExtended);
        EXPECT_GE(f.AsExtended(), 0.0L);
        EXPECT_LT(f.AsExtended(), 1.0L);
    }
    // A limit of 0 or below has no number under it, and the answer is 0. The value starts as 1, so
    // a 0 afterwards shows that the call wrote it.
    RunCases({{"RAND(0)", I32(1), WithPtr(&TQRDVariant::RandomData, I32(0)), "I32:0"},
              {"RAND(-5)", I32(1), WithPtr(&TQRDVariant::RandomData, I32(-5)), "I32:0"}});
}

TEST_F(ValueFunctionsFixture, MathematicalFunctions) {
    // The value is the y of the arctangent and the argument is the x. For 1 and 1 the angle is
    // about 0.785, and the row expects 1 because the value is an I32 and the result is rounded to
    // it.
    const Action atan2One = [](TQRDVariant& v) {
        TQRDVariant x;
        x.SetAsInteger(1);
        v.Atan2Data(x);
    };
    // The base goes in by pointer, and the row for LOG(0) passes a null one instead. With base 2
    // the value 8 gives 3.
    const Action logBase2 = [](TQRDVariant& v) {
        TQRDVariant base;
        base.SetAsInteger(2);
        v.LogData(&base);
    };
    // Results return to the type of the value, rounded to the nearest whole number for integers: 3
    // radians are about 171.89 degrees, so DEGREES gives 172. SQR must fit that type too. 50000
    // squared is 2500000000, beyond I32; 182 squared is 33124, beyond U8; 3e9 squared is 9e18 and
    // just fits I64, while 4e9 squared does not. The kind of error depends on the width, and I16
    // reports a failed cast.
    RunCases({
        {"EXP(I32 2)", I32(2), Unary(&TQRDVariant::ExpData), "I32:7"},
        {"EXP(double 1e6)", Dbl(1e6), Unary(&TQRDVariant::ExpData), "A: Floating point overflow"},
        {"EXP(text)", Text("1"), Unary(&TQRDVariant::ExpData),
         "E12488: Not numeric argument in numeric operator 'EXP' - Native error: 12488"},
        {"EXP(NULL)", Null(bftDouble), Unary(&TQRDVariant::ExpData), "NULL Double"},
        {"SQRT(-1)", Dbl(-1), Unary(&TQRDVariant::SqrtData), "A: Invalid floating point operation"},
        {"SQRT(I32 17)", I32(17), Unary(&TQRDVariant::SqrtData), "I32:4"},
        {"ATAN2(I32 1, 1)", I32(1), atan2One, "I32:1"},
        {"LOG(0)", Dbl(0), [](TQRDVariant& v) { v.LogData(nullptr); }, "A: Floating point division by zero"},
        {"LOG(8, base 2)", Dbl(8), logBase2, "Double:3"},
        {"LOG10(1000)", Dbl(1000), Unary(&TQRDVariant::Log10Data), "Double:3"},
        {"ACOS(2)", Dbl(2), Unary(&TQRDVariant::AcosData), "A: Invalid floating point operation"},
        {"COT(0)", Dbl(0), Unary(&TQRDVariant::CotData), "A: Floating point division by zero"},
        {"DEGREES(I32 3)", I32(3), Unary(&TQRDVariant::DegreesData), "I32:172"},
        {"COS(date)", Date(1), Unary(&TQRDVariant::CosData),
         "E12491: Not numeric argument in numeric operator 'COS' - Native error: 12491"},
        {"SQR(I32 50000)", I32(50000), Unary(&TQRDVariant::SqrData), Overflow},
        {"SQR(I32 3)", I32(3), Unary(&TQRDVariant::SqrData), "I32:9"},
        {"SQR(U8 182)", U8(182), Unary(&TQRDVariant::SqrData), Range},
        {"SQR(I16 300)", I16(300), Unary(&TQRDVariant::SqrData),
         "E30051: Cannot cast from 'INTEGER' to 'SIGNEDINT16' - Native error: 30051"},
        {"SQR(U32 70000)", U32(70000), Unary(&TQRDVariant::SqrData), Overflow},
        {"SQR(I64 3e9)", I64(3000000000), Unary(&TQRDVariant::SqrData), "I64:9000000000000000000"},
        {"SQR(I64 4e9)", I64(4000000000), Unary(&TQRDVariant::SqrData), Overflow},
        {"SQR(double 1.5)", Dbl(1.5), Unary(&TQRDVariant::SqrData), "Double:2.25"},
        {"SQR(logical)", Bool(true), Unary(&TQRDVariant::SqrData),
         "E12511: Not numeric argument in numeric operator 'SQR' - Native error: 12511"},
        {"PI into I32", I32(0), Unary(&TQRDVariant::PiData), "I32:3"},
    });
    TQRDVariant y;
    TQRDVariant x;
    y.SetAsDouble(1);
    x.SetAsDouble(1);
    y.Atan2Data(x);
    EXPECT_DOUBLE_EQ(y.AsDouble(), std::atan(1.0) );
    // On a value with no type yet the constant stays extended with its full precision, whereas the
    // table row that starts from an I32 gets 3.
    TQRDVariant pi;
    pi.PiData();
    EXPECT_EQ(pi.DataType(), bftExtended);
    EXPECT_EQ(pi.AsExtended(), 3.141592653589793238462643383279502884L);
}

// ---- Date arithmetic --------------------------------------------------------------------

int32_t Day(int y, int m, int d) {
    // Shifts an encoded date by DateDelta to reach the day number that the Date setter and the
    // described results use. The tables can then name calendar dates instead of raw day numbers.
    return static_cast<int32_t>(platform::EncodeDate(y, m, d)) + platform::DateDelta;
}

Action AddAction(TQRDDatePart Part, int32_t Number) {
    return [Part, Number](TQRDVariant& v) { v.DateAdd(Part, Number); };
}

// Adding months, quarters or years keeps the day of the month where it can and otherwise falls
// back to the last day, so 31 January plus a month is 28 February. The result keeps the type of a
// date, time or date-time value, while text becomes a date-time. A year of 10011, a NULL or
// unreadable text gives a NULL without a type, not an error.
TEST_F(ValueFunctionsFixture, DateAddKnownAnswers) {
    const int32_t hour = 3600000;
    // A date drops the hours left over, so 25 hours move it by one day, and a time drops the days,
    // so 23:00 plus 2 hours is 01:00. In the last row 2000000000 ms are 23 days of 86400000 ms, or
    // 1987200000, plus 12800000 ms, which leads from 1 January to 24 January.
    RunCases({
        {"month +1 of 01-31", Date(Day(2011, 1, 31)), AddAction(dpMONTH, 1), "Date:" + std::to_string(Day(2011, 2, 28))},
        {"day -1 of 03-01", Date(Day(2011, 3, 1)), AddAction(dpDAY, -1), "Date:" + std::to_string(Day(2011, 2, 28))},
        {"year +1 of 2012-02-29", Date(Day(2012, 2, 29)), AddAction(dpYEAR, 1),
         "Date:" + std::to_string(Day(2013, 2, 28))},
        {"quarter -1", Date(Day(2011, 5, 31)), AddAction(dpQUARTER, -1), "Date:" + std::to_string(Day(2011, 2, 28))},
        {"week +1", Date(Day(2011, 12, 28)), AddAction(dpWEEK, 1), "Date:" + std::to_string(Day(2012, 1, 4))},
        {"year +8000", Date(Day(2011, 1, 1)), AddAction(dpYEAR, 8000), "NULL Unknown"},
        {"NULL value", Null(bftDate), AddAction(dpDAY, 1), "NULL Unknown"},
        {"text cannot cast", Text("x"), AddAction(dpDAY, 1), "NULL Unknown"},
        {"undefined part", Date(5), AddAction(dpUNDEFINED, 1), "Date:5"},
        {"date keeps only the date", Date(Day(2011, 3, 5)), AddAction(dpHOUR, 25),
         "Date:" + std::to_string(Day(2011, 3, 6))},
        {"time keeps only the time", Time(23 * hour), AddAction(dpHOUR, 2), "Time:" + std::to_string(hour)},
        {"date-time hours carry", DateTime(Day(2011, 12, 31), 23 * hour), AddAction(dpHOUR, 2),
         "DateTime:" + std::to_string(Day(2012, 1, 1)) + "/" + std::to_string(hour)},
        {"date-time ms borrow", DateTime(Day(2011, 1, 1), 0), AddAction(dpMILLISECOND, -1),
         "DateTime:" + std::to_string(Day(2010, 12, 31)) + "/86399999"},
        {"text date cast", Text("2011-03-05"), AddAction(dpDAY, 1),
         "DateTime:" + std::to_string(Day(2011, 3, 6)) + "/0"},
        {"millions of milliseconds", DateTime(Day(2011, 1, 1), 0), AddAction(dpMILLISECOND, 2000000000),
         "DateTime:" + std::to_string(Day(2011, 1, 24)) + "/12800000"},
    });
}

// The value the action runs on receives only the count. What it held before matters for the
// undefined part, where the 7 must still be there afterwards.
Action DiffAction(TQRDDatePart Part, Setter Start, Setter End) {
    return [Part, Start, End](TQRDVariant& v) {
        TQRDVariant s;
        TQRDVariant e;
        Start(s);
        End(e);
        v.DateDiff(Part, s, e);
    };
}

// The difference counts the boundaries crossed, not the full units elapsed: from 31 December to 1
// January is one year, and from 10:59 to 11:00 is one hour. Weeks begin on Sunday, so Saturday to
// Sunday counts 1, but Sunday to the next Saturday counts 0. Eleven years in milliseconds are far
// more than an Int32 holds, and the answer is then NULL, not a wrapped number.
TEST_F(ValueFunctionsFixture, DateDiffKnownAnswers) {
    RunCases({
        {"year 2010-12-31 to 2011-01-01", I32(0), DiffAction(dpYEAR, Date(Day(2010, 12, 31)), Date(Day(2011, 1, 1))),
         "I32:1"},
        {"day 01-02 to 01-01", I32(0), DiffAction(dpDAY, Date(Day(2011, 1, 2)), Date(Day(2011, 1, 1))), "I32:-1"},
        {"week Saturday to Sunday", I32(0), DiffAction(dpWEEK, Date(Day(2011, 3, 5)), Date(Day(2011, 3, 6))),
         "I32:1"},
        {"week Sunday to Saturday", I32(0), DiffAction(dpWEEK, Date(Day(2011, 3, 6)), Date(Day(2011, 3, 12))),
         "I32:0"},
        {"quarter 03-31 to 04-01", I32(0), DiffAction(dpQUARTER, Date(Day(2011, 3, 31)), Date(Day(2011, 4, 1))),
         "I32:1"},
        {"hour 10:59 to 11:00", I32(0), DiffAction(dpHOUR, Time(10 * 3600000 + 59 * 60000), Time(11 * 3600000)),
         "I32:1"},
        {"ms beyond Int32", I32(0),
         DiffAction(dpMILLISECOND, Date(Day(2000, 1, 1)), Date(Day(2011, 1, 1))), "NULL Unknown"},
        {"NULL start", I32(0), DiffAction(dpDAY, Null(bftDate), Date(5)), "NULL Unknown"},
        {"undefined part", I32(7), DiffAction(dpUNDEFINED, Date(1), Date(5)), "I32:7"},
    });
}

// ---- Reference: the definitions stepped one unit at a time --------------------------------

struct Fields {
    // The order matches the arguments of EncodeDateTime and the brace initialisers in the tests.
    // The steps below keep M within 1 to 12 and D at 1 or more, while the four time fields count
    // from 0.
    int32_t Y, M, D, H, N, S, Z;
};

double DateTimeOf(const Fields& f) { return platform::EncodeDateTime(f.Y, f.M, f.D, f.H, f.N, f.S, f.Z); }

// Moves by one day, with dir above 0 for forward and anything else for backward. Stepping on from
// 28 February 2011 makes D 29, which is more than the 28 days there, so it becomes 1 March.
void StepDay(Fields& f, int dir) {
    if (dir > 0) {
        if (++f.D > platform::DaysInMonth(f.Y, f.M)) {
            f.D = 1;
            if (++f.M > 12) f.M = 1, ++f.Y;
        }
    } else if (--f.D < 1) {
        if (--f.M < 1) f.M = 12, --f.Y;
        // The month has to be moved back first, because the day wanted is the last of the earlier
        // month: 1 March 2012 goes back to 29 February.
        f.D = platform::DaysInMonth(f.Y, f.M);
    }
}

// Expects dir to be 1 or -1, since a single wrap is all it handles. D is left alone and may be too
// large for the new month until the caller trims it.
void StepMonth(Fields& f, int dir) {
    f.M += dir;
    if (f.M > 12) f.M = 1, ++f.Y;
    if (f.M < 1) f.M = 12, --f.Y;
}

// One step of a time unit with carry and borrow; Level 0 = hour .. 3 = millisecond.
void StepTime(Fields& f, int level, int dir) {
    int32_t* fields[] = {&f.H, &f.N, &f.S, &f.Z};
    const int32_t limits[] = {24, 60, 60, 1000};
    // The carry runs from the chosen unit up towards the hour and stops at the first field that
    // stays within its limit. One minute after 23:59 makes N 60, so it becomes 0; H becomes 24, so
    // it becomes 0 too; the loop then ends and the day moves on.
    for (int i = level; i >= 0; --i) {
        *fields[i] += dir;
        if (*fields[i] >= 0 && *fields[i] < limits[i]) return;
        *fields[i] = dir > 0 ? 0 : limits[i] - 1;
    }
    StepDay(f, dir);
}

// A part that is not hour, minute or second yields level 3, so callers must deal with the date
// parts before they ask.
int TimeLevel(TQRDDatePart p) { return p == dpHOUR ? 0 : p == dpMINUTE ? 1 : p == dpSECOND ? 2 : 3; }

// Takes the fields by value and returns the moved copy, so the caller's start is still there for
// the difference check.
Fields ReferenceAdd(TQRDDatePart part, int32_t n, Fields f) {
    const int dir = n < 0 ? -1 : 1;
    // The count is negated as an Int32, which rules out INT32_MIN; the tests pass at most 3000
    // either way.
    const int32_t steps = n < 0 ? -n : n;
    if (part == dpYEAR || part == dpQUARTER || part == dpMONTH) {
        const int32_t months = part == dpYEAR ? 12 : part == dpQUARTER ? 3 : 1;
        for (int32_t i = 0; i < steps * months; ++i) StepMonth(f, dir);
        // The day is trimmed once, after the last step. 31 January plus two months is then 31
        // March; trimming on the way would pass through 28 February and end on 28 March.
        f.D = std::min(f.D, platform::DaysInMonth(f.Y, f.M));
    } else if (part == dpDAY || part == dpWEEK) {
        for (int32_t i = 0; i < steps * (part == dpWEEK ? 7 : 1); ++i) StepDay(f, dir);
    } else {
        for (int32_t i = 0; i < steps; ++i) StepTime(f, TimeLevel(part), dir);
    }
    return f;
}

// Apart from years, a is walked forward until it meets b, so a must not be the later moment or the
// loops would run away from their goal. It is a copy, which makes the walk harmless to the caller.
int64_t ReferenceDiff(TQRDDatePart part, Fields a, const Fields& b) {
    int64_t count = 0;
    switch (part) {
        case dpYEAR:
            return b.Y - a.Y;
        case dpQUARTER:
            // Walks by months but counts just the steps that change the quarter number. March
            // gives (3 - 1) / 3 = 0 and April gives 1, so that step counts, while April to May
            // does not.
            while (a.Y != b.Y || a.M != b.M) {
                const int q = (a.M - 1) / 3;
                StepMonth(a, 1);
                if ((a.M - 1) / 3 != q) ++count;
            }
            return count;
        case dpMONTH:
            while (a.Y != b.Y || a.M != b.M) StepMonth(a, 1), ++count;
            return count;
        case dpDAY:
            while (a.Y != b.Y || a.M != b.M || a.D != b.D) StepDay(a, 1), ++count;
            return count;
        case dpWEEK:
            while (a.Y != b.Y || a.M != b.M || a.D != b.D) {
                // Stepping off a Saturday, day 7, enters a new week, so the count goes up before
                // the step. Counting days and dividing by 7 would miss that a single day can cross
                // a week boundary.
                if (platform::DayOfWeek(platform::EncodeDate(a.Y, a.M, a.D)) == 7) ++count;
                StepDay(a, 1);
            }
            return count;
        default: {
            const int level = TimeLevel(part);
            // Compares the date and the time fields down to the chosen level. For minutes that is
            // H and N, so two moments within the same minute agree at once and the count is 0.
            auto agree = [&] {
                const int32_t av[] = {a.H, a.N, a.S, a.Z};
                const int32_t bv[] = {b.H, b.N, b.S, b.Z};
                for (int i = 0; i <= level; ++i)
                    if (av[i] != bv[i]) return false;
                return a.Y == b.Y && a.M == b.M && a.D == b.D;
            };
            // smaller units take no part
            if (level < 3) a.Z = 0;
            if (level < 2) a.S = 0;
            if (level < 1) a.N = 0;
            while (!agree()) StepTime(a, level, 1), ++count;
            return count;
        }
    }
}

TEST_F(ValueFunctionsFixture, DateArithmeticAgreesWithStepping) {
    // The fixed seed makes a failure repeat on the next run. The numbers are reduced with the
    // remainder operator because the output of mt19937 is standardised, while that of the library
    // distributions is not.
    std::mt19937 rng(20110305);
    const TQRDDatePart parts[] = {dpYEAR, dpQUARTER, dpMONTH, dpDAY, dpWEEK, dpHOUR, dpMINUTE, dpSECOND, dpMILLISECOND};
    // The largest move per part, matched to parts by index, so the two arrays must change
    // together. The sizes keep the stepping short and the years sensible: starts from 1700 to 2199
    // moved by up to 300 years stay within 1400 to 2499.
    const int32_t spans[] = {300, 1000, 3000, 3000, 500, 3000, 3000, 3000, 3000};
    for (size_t p = 0; p < std::size(parts); ++p) {
        const TQRDDatePart part = parts[p];
        for (int i = 0; i < 40; ++i) {
            // Days stop at 28 so that they exist in each month. Trimming at the end of a month
            // therefore does not arise here and rests on the known answers above.
            const Fields start{static_cast<int32_t>(1700 + rng() % 500), static_cast<int32_t>(1 + rng() % 12),
                               static_cast<int32_t>(1 + rng() % 28), static_cast<int32_t>(rng() % 24),
                               static_cast<int32_t>(rng() % 60), static_cast<int32_t>(rng() % 60),
                               static_cast<int32_t>(rng() % 1000)};
            // For a span of 300 the remainder runs from 0 to 600, which gives moves from -300 to
            // 300, zero included.
            const int32_t n = static_cast<int32_t>(rng() % (2 * spans[p] + 1)) - spans[p];
            const double startDt = DateTimeOf(start);
            const Fields expected = ReferenceAdd(part, n, start);

            TQRDVariant v;
            v.SetAsTDateTime(startDt);
            v.DateAdd(part, n);
            ASSERT_FALSE(v.IsNull()) << "part " << part << " n " << n;
            const TQRDDateTime got = v.AsQRDDateTime();
            // The expected moment goes through the same conversion as a stored one, and the parts
            // are compared separately, so a failure shows whether the date or the time is off.
            const TQRDDateTime want = DateTimeToQRDDateTime(DateTimeOf(expected));
            EXPECT_EQ(got.Date, want.Date) << "part " << part << " n " << n;
            EXPECT_EQ(got.Time, want.Time) << "part " << part << " n " << n;

            // DATEDIFF from the start to the moved moment, both ways round
            TQRDVariant s;
            TQRDVariant e;
            TQRDVariant diff;
            s.SetAsTDateTime(startDt);
            e.SetAsTDateTime(DateTimeOf(expected));
            diff.DateDiff(part, s, e);
            const bool forward = n >= 0;
            // A negative move puts the expected moment before the start, so the arguments are
            // swapped to let the reference walk forward, and the count is negated.
            const int64_t ref = forward ? ReferenceDiff(part, start, expected) : -ReferenceDiff(part, expected, start);
            ASSERT_FALSE(diff.IsNull()) << "part " << part << " n " << n;
            EXPECT_EQ(diff.AsInteger(), ref) << "part " << part << " n " << n;
        }
    }
}

// Independent moments: the end lies a few thousand units of the part away, with its
// smaller fields drawn anew, and either moment may be the later one.
TEST_F(ValueFunctionsFixture, DateDiffOfIndependentMomentsAgreesWithStepping) {
    std::mt19937 rng(19990101);
    const TQRDDatePart parts[] = {dpYEAR, dpQUARTER, dpMONTH, dpDAY, dpWEEK, dpHOUR, dpMINUTE, dpSECOND, dpMILLISECOND};
    const int32_t spans[] = {300, 1000, 3000, 3000, 500, 3000, 3000, 3000, 3000};
    auto draw = [&rng](int32_t from, int32_t count) { return from + static_cast<int32_t>(rng() % count); };
    for (size_t p = 0; p < std::size(parts); ++p) {
        const TQRDDatePart part = parts[p];
        for (int i = 0; i < 40; ++i) {
            const Fields start{draw(1700, 500), draw(1, 12), draw(1, 28), draw(0, 24), draw(0, 60), draw(0, 60),
                               draw(0, 1000)};
            // Draws from -span to span, as from plus a remainder below 2 * span + 1.
            const int32_t n = draw(-spans[p], 2 * spans[p] + 1);
            Fields end = ReferenceAdd(part, n, start);
            // Redraw the fields below the part.
            switch (part) {
                // Each case falls through to the finer fields: a year redraws the month, the day
                // and the whole time, an hour just the minutes, seconds and milliseconds. Quarter
                // and month keep the month the stepping reached, and day and week keep the day.
                // The millisecond has nothing below it.
                case dpYEAR: end.M = draw(1, 12); [[fallthrough]];
                case dpQUARTER:
                case dpMONTH: end.D = draw(1, 28); [[fallthrough]];
                case dpDAY:
                case dpWEEK: end.H = draw(0, 24); [[fallthrough]];
                case dpHOUR: end.N = draw(0, 60); [[fallthrough]];
                case dpMINUTE: end.S = draw(0, 60); [[fallthrough]];
                case dpSECOND: end.Z = draw(0, 1000); break;
                default: break;
            }
            const double startDt = DateTimeOf(start);
            const double endDt = DateTimeOf(end);
            // Chronological order of the fields (a date-time before 1899-12-30 is negative
            // with a positive fraction, so the plain numbers do not order it).
            const auto key = [](const Fields& f) { return std::tie(f.Y, f.M, f.D, f.H, f.N, f.S, f.Z); };
            // The sign of n cannot decide the order here. With n at 0 the redrawn fields may put
            // the end before the start, so the fields themselves are compared.
            const int64_t ref =
                key(start) <= key(end) ? ReferenceDiff(part, start, end) : -ReferenceDiff(part, end, start);

            TQRDVariant s;
            TQRDVariant e;
            TQRDVariant diff;
            s.SetAsTDateTime(startDt);
            e.SetAsTDateTime(endDt);
            diff.DateDiff(part, s, e);
            ASSERT_FALSE(diff.IsNull()) << "part " << part << " n " << n;
            EXPECT_EQ(diff.AsInteger(), ref) << "part " << part << " n " << n;
        }
    }
}

}  // namespace
}  // namespace qrd
