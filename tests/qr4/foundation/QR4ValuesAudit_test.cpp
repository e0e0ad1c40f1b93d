// Further cases for the typed value, the name key and the date formats: fixed text
// forms, exact integer rules, mixed-sign comparisons, long texts and parsing corners.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "platform/text/DateTime.h"
#include "platform/text/Errors.h"
#include "qr4/foundation/QR4DateFormat.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Like.h"
#include "tests/qr4/foundation/FoundationStartUp.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {
namespace {

using platform::ArithmeticErrorKind;
using test_support::Raised;

// Checks single typed values, the name key and the date formats against tables of expected
// results. Most tests walk an array of rows: a helper builds a value of a given type, one
// operation runs on it, and the loop compares the type, the number, the text or the error code.
// Operations expected to fail run inside Raised, where code 0 stands for no error, or inside
// ArithmeticKind, where -1 does. After a refused integer cast, type change or calculation the
// tests also read the operand back, since a failure has to leave it as it was.
class ValuesAuditTest : public ::testing::Test {
protected:
    // Runs before each test, because gtest builds a new fixture object per test.
    // StartFoundationUnits is therefore called several times in one process and has to tolerate
    // that.
    void SetUp() override { StartFoundationUnits(); }
};

// The type is fixed in the constructor and SetAsInt64 then stores into that type, so x has to fit
// t: 255 works for bftUnsignedInt8, while -1 belongs with a signed type. Returning a pointer
// avoids any need to copy or move the variant.
std::unique_ptr<TQR4Variant> Int(TQR4BaseFieldType t, int64_t x) {
    auto v = std::make_unique<TQR4Variant>(t);
    v->SetAsInt64(x);
    return v;
}

// Builds a bftVarchar value, the type that cast errors call 'STRING' in their message.
std::unique_ptr<TQR4Variant> Text(const std::string& s) {
    auto v = std::make_unique<TQR4Variant>(bftVarchar);
    v->SetAsString(s);
    return v;
}

// The kind is returned as an int so that -1 can mean that nothing was thrown. Exceptions of other
// types are not caught here and make the calling test fail.
int ArithmeticKind(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::EArithmeticError& e) {
        return static_cast<int>(e.Kind());
    }
    return -1;
}

// ---- Fixed text forms, whatever the locale ------------------------------------------------

TEST_F(ValuesAuditTest, ValuesBecomeFixedTexts) {
    // Set picks both the type and the value, as it is applied to a variant constructed without a
    // type.
    struct Case {
        const char* Name;
        std::function<void(TQR4Variant&)> Set;
        std::string Text;
    };
    // The smallest 64-bit integer is spelled as a subtraction because the literal
    // 9223372036854775808 does not fit a signed 64-bit type. The date-time row is day 734227,
    // counted from 0001-01-01 as day 1, and 45296000 ms, which is 12*3600 + 34*60 + 56 seconds.
    const Case cases[] = {
        {"small double", [](TQR4Variant& v) { v.SetAsDouble(1.5E-7); }, "1.5E-7"},
        {"negative double", [](TQR4Variant& v) { v.SetAsDouble(-2.25); }, "-2.25"},
        {"whole double", [](TQR4Variant& v) { v.SetAsDouble(3.0); }, "3"},
        {"true", [](TQR4Variant& v) { v.SetAsBoolean(true); }, "True"},
        {"false", [](TQR4Variant& v) { v.SetAsBoolean(false); }, "False"},
        {"currency", [](TQR4Variant& v) { v.SetAsCurrency(2.5); }, "2.5"},
        {"whole currency", [](TQR4Variant& v) { v.SetAsCurrency(7); }, "7"},
        {"date-time", [](TQR4Variant& v) { v.SetAsQR4DateTime({734227, 45296000}); }, "2011-03-31 12:34:56"},
        {"int64", [](TQR4Variant& v) { v.SetAsInt64(-9223372036854775807LL - 1); }, "-9223372036854775808"},
    };
    // A fresh variant per row keeps the type left by one setter from influencing the next.
    for (const auto& c : cases) {
        TQR4Variant v;
        c.Set(v);
        EXPECT_EQ(v.AsString(), c.Text) << c.Name;
    }
}

TEST_F(ValuesAuditTest, TextsParseWithoutTheLocale) {
    struct Case {
        const char* Text;
        TQR4BaseFieldType Target;
        bool Ok;
        // A long double with a 64-bit significand holds 9223372036854775807 exactly, so the
        // largest signed value can share this field with the fractions.
        long double Number;  // for numeric targets
    };
    // An integer target takes a sign but neither a fraction nor trailing characters: "1.5" is
    // refused, not rounded. The decimal separator is the point, so "1,5" fails for a double. Range
    // edges come in pairs, such as 255 and 256 for the unsigned byte.
    const Case cases[] = {
        {"-12", bftSignedInt32, true, -12},   {"+12", bftSignedInt32, true, 12},
        {"1.5", bftSignedInt32, false, 0},    {"12a", bftSignedInt32, false, 0},
        {"-2.5E2", bftDouble, true, -250},    {"1e3", bftDouble, true, 1000},
        {"1,5", bftDouble, false, 0},         {"0.25", bftCurrency, true, 0.25},
        {"x", bftDouble, false, 0},           {"255", bftUnsignedInt8, true, 255},
        {"256", bftUnsignedInt8, false, 0},   {"-129", bftSignedInt8, false, 0},
        {"9223372036854775807", bftSignedInt64, true, 9223372036854775807.0L},
        {"9223372036854775808", bftSignedInt64, false, 0},
    };
    for (const auto& c : cases) {
        auto v = Text(c.Text);
        const auto r = Raised([&] { v->Cast(c.Target); });
        if (!c.Ok) {
            // A text that is no number and a number outside the target's range end in the same
            // code: "x" as a double and "256" as an unsigned byte both give 30051.
            EXPECT_EQ(r.Code, 30051) << c.Text;
            // The parser's own words never reach the caller.
            EXPECT_EQ(r.Message.rfind("Cannot cast from 'STRING' to '", 0), 0u) << r.Message;
            continue;
        }
        ASSERT_EQ(r.Code, 0) << c.Text << ": " << r.Message;
        // The cast changes the variant in place, so the target type has to show on the same object
        // that held the text.
        EXPECT_EQ(v->DataType(), c.Target);
        EXPECT_EQ(v->AsExtended(), c.Number) << c.Text;
    }
}

TEST_F(ValuesAuditTest, DateAndTimeTexts) {
    struct Case {
        const char* Text;
        TQR4BaseFieldType Target;
        TQR4DateTime Value;  // Date and Time as stored; the unused part ignored
        bool Ok;
    };
    // Times count milliseconds from midnight: 12:34 is (12*60 + 34) * 60000 = 45240000. The hour
    // 24 is refused, as are month 13 and the order day.month.year. Rows with Ok false leave Value
    // empty because the loop moves on before reading it.
    const Case cases[] = {
        {"12:34", bftTime, {0, 45240000}, true},
        {"12:34:56.789", bftTime, {0, 45296789}, true},
        {"24:00", bftTime, {}, false},
        {"2011-03-31 12:34:56", bftDateTime, {734227, 45296000}, true},
        {"2011-03-31", bftDate, {734227, 0}, true},
        {"31.03.2011", bftDate, {}, false},
        {"2011-13-01", bftDate, {}, false},
    };
    for (const auto& c : cases) {
        auto v = Text(c.Text);
        const auto r = Raised([&] { v->Cast(c.Target); });
        if (!c.Ok) {
            EXPECT_EQ(r.Code, 30051) << c.Text;
            continue;
        }
        ASSERT_EQ(r.Code, 0) << c.Text << ": " << r.Message;
        // Each type is read through its own accessor, so a time is compared without its day and a
        // date without its time of day.
        if (c.Target == bftTime) {
            EXPECT_EQ(v->AsQR4Time(), c.Value.Time) << c.Text;
        } else if (c.Target == bftDate) {
            EXPECT_EQ(v->AsQR4Date(), c.Value.Date) << c.Text;
        } else {
            EXPECT_EQ(v->AsQR4DateTime(), c.Value) << c.Text;
        }
    }
}

// ---- Integer casts and the type setter -------------------------------------------------------

TEST_F(ValuesAuditTest, IntegerCastsThatDoNotFitRaise) {
    struct Case {
        TQR4BaseFieldType From;
        int64_t Value;
        TQR4BaseFieldType To;
        bool Ok;
    };
    // Fitting is decided by value, not by width: -128 passes from 16 to 8 bits, while -32768 does
    // not. Dates and times refuse 2^40 as well. 4294967295 fails for a signed 32-bit target, where
    // its bits would read as -1, and passes for a 64-bit one.
    const Case cases[] = {
        {bftSignedInt64, -1, bftUnsignedInt8, false},
        {bftSignedInt64, int64_t{1} << 40, bftSignedInt32, false},
        {bftSignedInt64, int64_t{1} << 40, bftDate, false},
        {bftSignedInt64, int64_t{1} << 40, bftTime, false},
        {bftSignedInt16, -32768, bftSignedInt8, false},
        {bftUnsignedInt32, 4294967295LL, bftSignedInt32, false},
        {bftSignedInt16, -128, bftSignedInt8, true},
        {bftUnsignedInt32, 4294967295LL, bftSignedInt64, true},
        {bftSignedInt8, 0, bftUnsignedInt32, true},
    };
    for (const auto& c : cases) {
        auto v = Int(c.From, c.Value);
        const auto r = Raised([&] { v->Cast(c.To); });
        EXPECT_EQ(r.Code, c.Ok ? 0 : 30051) << c.Value << " " << int(c.From) << "->" << int(c.To);
        if (c.Ok) {
            EXPECT_EQ(v->AsInt64(), c.Value);
        } else {
            // A refused cast must not leave the variant half converted, so both the old type and
            // the old number are read back.
            EXPECT_EQ(v->DataType(), c.From);
            EXPECT_EQ(v->AsInt64(), c.Value);
        }
    }
}

TEST_F(ValuesAuditTest, FailedTypeSetterKeepsTheValue) {
    TQR4Variant logical;
    logical.SetAsBoolean(true);
    // Two different refusals: a boolean to a date gives 30052, whereas 300 to an unsigned byte, an
    // integer outside the target's range, gives the cast error 30051.
    EXPECT_EQ(Raised([&] { logical.SetDataType(bftDate); }).Code, 30052);
    EXPECT_EQ(logical.DataType(), bftLogical);
    EXPECT_TRUE(logical.AsBoolean());

    auto big = Int(bftSignedInt32, 300);
    EXPECT_EQ(Raised([&] { big->SetDataType(bftUnsignedInt8); }).Code, 30051);
    EXPECT_EQ(big->DataType(), bftSignedInt32);
    EXPECT_EQ(big->AsInteger(), 300);
}

// ---- Mixed-sign comparisons -----------------------------------------------------------------

TEST_F(ValuesAuditTest, SignedAndUnsignedCompareByValue) {
    struct Case {
        TQR4BaseFieldType TA;
        int64_t A;
        TQR4BaseFieldType TB;
        int64_t B;
        TQR4CompareResult Expected;
    };
    // Several rows hold equal bit patterns once both sides are brought to one width: as 32-bit
    // values, -1 and 4294967295 are both FFFFFFFF. A comparison of bits would call them equal, but
    // the sign has to decide. Pairs such as -1 with 5 appear in both orders, so the result must
    // turn round with the operands.
    const Case cases[] = {
        {bftSignedInt8, -1, bftUnsignedInt32, 5, cmprLower},
        {bftUnsignedInt32, 5, bftSignedInt8, -1, cmprGreater},
        {bftSignedInt16, -1, bftUnsignedInt16, 1, cmprLower},
        {bftUnsignedInt32, 4000000000LL, bftSignedInt32, -1, cmprGreater},
        {bftSignedInt64, -1, bftUnsignedInt32, 4294967295LL, cmprLower},
        {bftUnsignedInt8, 255, bftSignedInt8, -1, cmprGreater},
        {bftUnsignedInt16, 65535, bftSignedInt16, -1, cmprGreater},
        {bftSignedInt8, 7, bftUnsignedInt32, 7, cmprEqual},
    };
    for (const auto& c : cases) {
        auto a = Int(c.TA, c.A);
        auto b = Int(c.TB, c.B);
        // The third argument asks for case-insensitive comparison; the next test varies it.
        EXPECT_EQ(a->Compare(*b, false, false, false), c.Expected) << c.A << " vs " << c.B;
    }
}

// Texts longer than any stack buffer compare to their last character.
TEST_F(ValuesAuditTest, LongTextsCompareToTheEnd) {
    // The two sides share 5000 characters and differ at most in the last one, so a comparison that
    // stopped early would report them equal and fail the 'a' against 'b' rows.
    const std::string base(5000, 'q');
    const std::u16string wideBase(5000, u'q');
    struct Case {
        char LastA, LastB;
        bool CaseInsensitive;
        TQR4CompareResult Expected;
    };
    const Case cases[] = {
        {'a', 'b', false, cmprLower}, {'b', 'a', false, cmprGreater}, {'a', 'A', true, cmprEqual},
        {'a', 'a', false, cmprEqual},
    };
    for (const auto& c : cases) {
        auto a = Text(base + c.LastA);
        auto b = Text(base + c.LastB);
        EXPECT_EQ(a->Compare(*b, false, c.CaseInsensitive, false), c.Expected) << c.LastA << c.LastB;
        // The wide type gets the same rows, because narrow and wide texts are set through
        // different methods. The last letters are ASCII, so widening them to char16_t keeps their
        // meaning.
        TQR4Variant wa(bftWideVarchar), wb(bftWideVarchar);
        wa.SetAsWideString(wideBase + char16_t(c.LastA));
        wb.SetAsWideString(wideBase + char16_t(c.LastB));
        EXPECT_EQ(wa.Compare(wb, false, c.CaseInsensitive, false), c.Expected) << "wide " << c.LastA << c.LastB;
    }
}

// ---- Exact integer arithmetic ---------------------------------------------------------------

TEST_F(ValuesAuditTest, DivisionAndProductsAtTheLimits) {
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
    // Negating the smallest value has no result in its own type: -128 / -1 is 128, one above the
    // signed byte. Types narrower than 32 bits report a range error, the 32-bit and 64-bit ones an
    // overflow. The passing rows show that -7 / 2 truncates toward zero to -3, and that 46340
    // squared, 2147395600, still fits 32 bits, which 46341 squared would not.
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
                // The error code alone does not tell the kinds of failure apart, so the kind is
                // recovered from the message. The value -2 occurs in no row and marks a message
                // without the expected text.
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
        // A failed calculation must leave the left operand's type and number alone. After a
        // success just the number is compared, since mixed operands may change the type.
        if (c.Kind >= 0) {
            EXPECT_EQ(a->DataType(), before);
            EXPECT_EQ(a->AsInt64(), c.A);
        } else {
            EXPECT_EQ(a->AsInt64(), c.Result) << c.A << c.Op << c.B;
        }
    }
}

// ---- Name key --------------------------------------------------------------------------------

TEST_F(ValuesAuditTest, NameKeyUpperCasesThroughTheCodePage) {
    // The second hash runs with false, which leaves out upper-casing, so SameAsRaw spells the
    // exact bytes the first call must arrive at.
    struct Case {
        const char* Name;
        std::string Input;
        std::string SameAsRaw;  // the bytes whose plain CRC the key must equal
    };
    // The pairs follow Windows-1252, where upper-casing can move a byte far away, as 0xFF to 0x9F.
    // In the last row the literal is split after \xDF, because a following b would be read as
    // another hex digit of the escape.
    const Case cases[] = {
        {"y with diaeresis becomes 0x9F", "\xFF", "\x9F"},
        {"micro sign has no upper case in the code page", "\xB5", "\xB5"},
        {"sharp s stays one character", "\xDF", "\xDF"},
        {"o with diaeresis", "\xF6", "\xD6"},
        {"oe ligature", "\x9C", "\x8C"},
        {"mixed", "a\xDF" "b", "A\xDF" "B"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetNameCRC(c.Input), GetNameCRC(c.SameAsRaw, false)) << c.Name;
}

// ---- Date formats ------------------------------------------------------------------------------

TEST_F(ValuesAuditTest, DateFormatParsingCorners) {
    using platform::EncodeDate;
    using platform::EncodeTime;
    struct Case {
        std::string Format;
        std::string Text;
        TDateTime Value;
    };
    // Parts missing from the format take defaults: a month and year give day 1, a lone year gives
    // 1 January. Month names match in either case. The DDD number is read without moving the date,
    // so "090 2011" yields 1 January 2011. With an AM mark, hour 12 means 0, hence "12:30 AM" is
    // half past midnight.
    const Case cases[] = {
        {"HH12 AMPM", "00 AM", 0.0},
        {"HH AMPM", "11 AM", EncodeTime(11, 0, 0, 0)},
        {"H12:NN AMPM", "12:30 AM", EncodeTime(0, 30, 0, 0)},
        {"MON DD YYYY", "feb 01 2011", EncodeDate(2011, 2, 1)},
        {"MONTH YYYY", "MARCH 2011", EncodeDate(2011, 3, 1)},
        {"DY DD.MM.YYYY", "Thu 31.03.2011", EncodeDate(2011, 3, 31)},
        {"DDD YYYY", "090 2011", EncodeDate(2011, 1, 1)},
        {"DW DD.MM.YYYY", "4 31.03.2011", EncodeDate(2011, 3, 31)},
        {"YYYY", "2011", EncodeDate(2011, 1, 1)},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TDateFormater(c.Format).ToDate(c.Text), c.Value) << c.Format << " " << c.Text;

    // Writing drops the parts that the format omits instead of rounding: 11:59 stays "11 AM".
    // Hours 0 and 23 become 12 AM and 11 PM.
    const struct {
        const char* Format;
        TDateTime Value;
        const char* Text;
    } writes[] = {
        {"H12 AMPM", EncodeTime(0, 5, 0, 0), "12 AM"},
        {"H AMPM", EncodeTime(23, 0, 0, 0), "11 PM"},
        {"HH AMPM", EncodeTime(11, 59, 0, 0), "11 AM"},
    };
    for (const auto& w : writes) EXPECT_EQ(TDateFormater(w.Format).TOString(w.Value), w.Text) << w.Format;
}

}  // namespace
}  // namespace qr4
