// The typed value: arithmetic, numeric, bitwise and HEX functions.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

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

class VariantArithTest : public ::testing::Test {
protected:
    void SetUp() override { StartFoundationUnits(); }
};

void SetInt(TQR4Variant& v, TQR4BaseFieldType t, int64_t x) {
    v.Clear(t);
    v.SetAsInt64(x);
}

int ArithmeticKind(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::EArithmeticError& e) {
        return static_cast<int>(e.Kind());
    }
    return -1;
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
    for (const auto& c : cases) {
        TQR4Variant a, b;
        SetInt(a, c.TA, c.A);
        SetInt(b, c.TB, c.B);
        const int kind = ArithmeticKind([&] { c.Op == '+' ? a.Add(b) : (c.Op == '-' ? a.Sub(b) : a.Mul(b)); });
        EXPECT_EQ(kind, static_cast<int>(c.Kind)) << c.A << c.Op << c.B;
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
        int Kind;  // -1: no error
        int64_t Result;
    };
    const int overflow = static_cast<int>(ArithmeticErrorKind::IntegerOverflow);
    const int range = static_cast<int>(ArithmeticErrorKind::RangeError);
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
        if (c.Op == '/') {
            // Division reports any arithmetic failure as its own error, with the kind's text.
            const auto r = Raised([&] { a->Division(*b); });
            if (r.Code != 0) {
                EXPECT_EQ(r.Code, 30128);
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
    five.Add(seven);
    EXPECT_EQ(five.DataType(), bftSignedInt32);
    EXPECT_EQ(five.AsInteger(), 57);

    TQR4Variant m1, hundred;
    SetInt(m1, bftSignedInt8, -1);
    SetInt(hundred, bftUnsignedInt32, 100);
    m1.Add(hundred);
    EXPECT_EQ(m1.DataType(), bftUnsignedInt32);
    EXPECT_EQ(m1.AsCardinal(), 99u);

    const std::function<void(TQR4Variant&, const TQR4Variant&)> ops[] = {
        [](TQR4Variant& a, const TQR4Variant& b) { a.Add(b); },
        [](TQR4Variant& a, const TQR4Variant& b) { a.Sub(b); },
    };
    const struct {
        bool LeftNull;
        int Op;
        bool ResultNull;
    } nullCases[] = {{true, 0, false}, {false, 0, true}, {false, 1, true}, {true, 1, true}};
    for (const auto& c : nullCases) {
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
    a.Add(b);
    EXPECT_EQ(a.AsQR4DateTime(), (TQR4DateTime{11, 3600000}));

    TQR4Variant seven, two, zero;
    seven.SetAsInteger(7);
    two.SetAsInteger(2);
    zero.SetAsInteger(0);
    seven.Division(two);
    EXPECT_EQ(seven.AsInteger(), 3);
    seven.SetAsInteger(7);
    EXPECT_EQ(Raised([&] { seven.Division(zero); }).Message, "Division error: Division by zero - Native error: 30128");
    TQR4Variant f;
    f.SetAsDouble(7.0);
    f.Division(two);
    EXPECT_EQ(f.AsDouble(), 3.5);
    TQR4Variant t1, t2;
    t1.SetAsString("a");
    t2.SetAsString("b");
    EXPECT_EQ(Raised([&] { t1.Sub(t2); }).Message, "Not numeric argument in numeric operator '-' - Native error: 30125");
}

TEST_F(VariantArithTest, UnaryAndNumericFunctions) {
    TQR4Variant u8;
    SetInt(u8, bftUnsignedInt8, 5);
    u8.InvertValue();
    EXPECT_EQ(u8.AsByte(), 251);
    TQR4Variant time;
    time.SetAsQR4Time(1000);
    time.InvertValue();
    EXPECT_EQ(time.AsQR4Time(), 86399000);
    TQR4Variant text;
    text.SetAsString("x");
    EXPECT_EQ(Raised([&] { text.InvertValue(); }).Message,
              "Cannot invert value with not numeric type 'STRING' - Native error: 30123");

    const struct {
        double X;
        bool Round;
        int64_t Digits;  // -1: no argument
        bool IsInt64;
        long double Expected;
    } cases[] = {
        {2.5, true, -1, true, 2}, {2.5, true, 0, false, 3.0L}, {2.567, true, 2, false, 2.57L},
        {2.567, false, 2, false, 2.56L}, {-2.6, true, 0, false, -2.0L}, {2.567, false, -1, true, 2},
    };
    for (const auto& c : cases) {
        TQR4Variant v, n;
        v.SetAsDouble(c.X);
        n.SetAsInteger(static_cast<int32_t>(c.Digits));
        TQR4Variant* arg = c.Digits < 0 ? nullptr : &n;
        c.Round ? v.RoundData(arg) : v.TruncateData(arg);
        if (c.IsInt64) {
            EXPECT_EQ(v.DataType(), bftSignedInt64);
            EXPECT_EQ(v.AsInt64(), static_cast<int64_t>(c.Expected));
        } else {
            EXPECT_EQ(v.DataType(), bftExtended);
            EXPECT_NEAR(static_cast<double>(v.AsExtended()), static_cast<double>(c.Expected), 1e-12) << c.X;
        }
    }

    TQR4Variant m7, three;
    m7.SetAsInteger(-7);
    three.SetAsInteger(3);
    m7.ModData(three);
    EXPECT_EQ(m7.DataType(), bftSignedInt64);
    EXPECT_EQ(m7.AsInt64(), -1);

    TQR4Variant p, ten, half;
    p.SetAsInteger(2);
    ten.SetAsInteger(10);
    p.PowerData(ten);
    EXPECT_EQ(p.DataType(), bftSignedInt64);
    EXPECT_EQ(p.AsInt64(), 1024);
    p.Clear();
    p.SetAsInteger(2);
    half.SetAsDouble(0.5);
    p.PowerData(half);
    EXPECT_EQ(p.DataType(), bftExtended);
    EXPECT_EQ(p.AsExtended(), std::sqrt(2.0L));

    TQR4Variant c;
    c.SetAsDouble(2.1);
    c.CeilingData();
    EXPECT_EQ(c.DataType(), bftSignedInt32);
    EXPECT_EQ(c.AsInteger(), 3);
    TQR4Variant s;
    s.SetAsString("2.1");
    s.CeilingData();
    EXPECT_EQ(s.DataType(), bftVarchar);
    EXPECT_TRUE(s.NullFlag());
    TQR4Variant big;
    big.SetAsInt64(int64_t{1} << 40);
    EXPECT_EQ(Raised([&] { big.FloorData(); }).Code, 30051);
}

TEST_F(VariantArithTest, BitwiseAndHex) {
    TQR4Variant a, b;
    SetInt(a, bftSignedInt32, 12);
    SetInt(b, bftSignedInt32, 10);
    a.XorData(b);
    EXPECT_EQ(a.AsInteger(), 6);
    TQR4Variant m1, one;
    SetInt(m1, bftSignedInt8, -1);
    SetInt(one, bftSignedInt8, 1);
    EXPECT_EQ(ArithmeticKind([&] { m1.ShrData(one); }), static_cast<int>(ArithmeticErrorKind::RangeError));
    TQR4Variant l;
    l.SetAsBoolean(true);
    TQR4Variant l2;
    l2.SetAsBoolean(true);
    EXPECT_EQ(Raised([&] { l.ShlData(l2); }).Code, 11648);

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
    EXPECT_EQ(t.AsString(), "6162");
}

}  // namespace
}  // namespace qr4
