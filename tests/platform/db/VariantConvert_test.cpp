/*
 * Checks the lenient conversions from a Variant to numbers, booleans, dates, text and bytes, and
 * the comparison VarSameValue. Where a conversion has a sensible reading it is made: Null becomes
 * zero, false or empty text, and text is parsed. A kind or text that cannot be read raises
 * EConversionError, and a number that does not fit raises EArithmeticError. VarSameValue compares
 * by meaning across kinds, which makes it looser than the equality operator of Variant.
 */
#include "platform/db/VariantConvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/text/Errors.h"

namespace {

using namespace platform;

// The two helpers build the same text in single-byte and in UTF-16 form, so a case can set one
// against the other: "\xE9" and u"é" are the same character.
Variant Ansi(const char* s) { return Variant::FromAnsiString(s); }
Variant Wide(const char16_t* s) { return Variant::FromWideString(s); }

TEST(VariantConvertTest, ToInt64) {
    struct Case {
        Variant V;
        int64_t Expected;
    } cases[] = {
        {Variant(), 0},
        {Variant::Null(), 0},
        {Variant::FromUInt32(4294967295u), 4294967295},
        {Variant::FromInt64(INT64_MIN), INT64_MIN},
        {Variant::FromBoolean(true), 1},
        {Variant::FromDouble(2.7), 2},
        {Variant::FromDouble(-2.7), -2},
        {Wide(u" -12 "), -12},
        {Ansi("$FF"), 255},
        {Ansi("9223372036854775807"), INT64_MAX},
    };
    // Fractions are cut toward zero, so 2.7 gives 2 and -2.7 gives -2. Blanks around a number are
    // ignored, and a leading dollar sign marks hexadecimal, so $FF is 255.
    for (const Case& c : cases) EXPECT_EQ(VarToInt64(c.V), c.Expected) << VariantKindName(c.V.Kind());
    // The whole text has to be a number; the digits before the stray letter are not taken as 12.
    EXPECT_THROW(VarToInt64(Wide(u"12a")), EConversionError);
    EXPECT_THROW(VarToInt64(Variant::FromBytes({1, 2})), EConversionError);
    EXPECT_THROW(VarToInt64(Variant::FromArray({Variant::FromInt32(1)})), EConversionError);
    // These are numbers already, so the error is arithmetic: NaN has no integer value, and 1e19 is
    // above the 64-bit limit of about 9.22e18.
    EXPECT_THROW(VarToInt64(Variant::FromDouble(std::nan(""))), EArithmeticError);
    EXPECT_THROW(VarToInt64(Variant::FromDouble(1e19)), EArithmeticError);
}

TEST(VariantConvertTest, ToDoubleBooleanAndDateTime) {
    EXPECT_EQ(VarToDouble(Ansi(" 1.5 ")), 1.5);
    EXPECT_EQ(VarToDouble(Variant::FromInt32(-3)), -3.0);
    EXPECT_EQ(VarToDouble(Variant::Null()), 0.0);
    EXPECT_THROW(VarToDouble(Ansi("x")), EConversionError);
    struct BoolCase {
        Variant V;
        bool Expected;
    } bools[] = {
        {Wide(u"TRUE"), true}, {Wide(u"false"), false}, {Ansi("1"), true},  {Ansi("0"), false},
        {Variant::FromInt32(2), true}, {Variant::FromDouble(0.0), false}, {Variant::Null(), false},
    };
    // The words true and false are accepted in either case, and a number is true when it is not
    // zero, so 2 is true. Other words, such as "yes", raise an error instead of counting as false.
    for (const BoolCase& c : bools) EXPECT_EQ(VarToBoolean(c.V), c.Expected);
    EXPECT_THROW(VarToBoolean(Wide(u"yes")), EConversionError);
    // A date without a time means midnight of that day. The fields are checked as well, so month
    // 13 below raises an error.
    EXPECT_EQ(VarToDateTime(Wide(u"2011-03-05")), EncodeDate(2011, 3, 5));
    EXPECT_EQ(VarToDateTime(Wide(u"2011-03-05 14:30:00")), EncodeDateTime(2011, 3, 5, 14, 30, 0, 0));
    EXPECT_EQ(VarToDateTime(Variant::FromDateTime(5.25)), 5.25);
    EXPECT_THROW(VarToDateTime(Wide(u"2011-13-05")), EConversionError);
}

TEST(VariantConvertTest, ToTextAndBytes) {
    struct Case {
        Variant V;
        std::u16string Expected;
    } cases[] = {
        {Variant::Null(), u""},
        {Variant::FromBoolean(false), u"False"},
        {Variant::FromDouble(1e20), u"1E20"},
        {Variant::FromDouble(1.5), u"1.5"},
        {Variant::FromInt64(-42), u"-42"},
        {Variant::FromDateTime(EncodeDateTime(2011, 3, 5, 14, 30, 0, 250)), u"2011-03-05 14:30:00"},
        {Ansi("\xE9"), u"é"},
        {Variant::FromBytes({0x41, 0xE9}), u"Aé"},
    };
    // The milliseconds of a date are dropped, so the 250 in the case above does not show. Bytes
    // are read as single-byte text: 0x41 and 0xE9 become "Aé".
    for (const Case& c : cases) EXPECT_EQ(VarToWideString(c.V), c.Expected) << VariantKindName(c.V.Kind());
    EXPECT_EQ(VarToAnsiString(Wide(u"é")), "\xE9");
    EXPECT_EQ(VarToBytes(Wide(u"é")), (std::vector<uint8_t>{0xE9}));
    EXPECT_EQ(VarToBytes(Variant::FromBytes({0, 0xFF})), (std::vector<uint8_t>{0, 0xFF}));
    // A number turns into the bytes of its decimal text, here two digits, and not into its binary
    // form.
    EXPECT_EQ(VarToBytes(Variant::FromInt32(12)), (std::vector<uint8_t>{'1', '2'}));
    EXPECT_TRUE(VarToBytes(Variant::Null()).empty());
    // Even an array without items is refused: the kind decides, not the content.
    EXPECT_THROW(VarToWideString(Variant::FromArray({})), EConversionError);
}

// Numbers match across kinds, but without rounding: INT64_MAX differs from the double written with
// the same digits, because that double is really 2 to the power 63, one more. Text matches across
// single-byte and wide form, with case and trailing blanks counting. Null equals Empty but neither
// 0 nor empty text, a boolean never equals a number, and arrays are compared item by item under
// the same rules.
TEST(VariantConvertTest, SameValue) {
    struct Case {
        Variant A, B;
        bool Same;
    } cases[] = {
        {Variant::FromInt32(5), Variant::FromUInt32(5), true},
        {Variant::FromInt32(5), Variant::FromDouble(5.0), true},
        {Variant::FromCurrency(5.0), Variant::FromInt8(5), true},
        {Variant::FromInt64(INT64_MAX), Variant::FromDouble(9223372036854775807.0), false},
        {Variant::FromInt64(INT64_MAX), Variant::FromInt64(INT64_MAX - 1), false},
        {Ansi("\xE9"), Wide(u"é"), true},
        {Ansi("abcde"), Ansi("abcdefg"), false},
        {Ansi("abcde"), Wide(u"ABCDE"), false},
        {Ansi("a "), Ansi("a"), false},
        {Variant::Null(), Variant::Null(), true},
        {Variant::Null(), Variant(), true},
        {Variant::Null(), Variant::FromInt32(0), false},
        {Variant::Null(), Wide(u""), false},
        {Variant::FromBoolean(true), Variant::FromInt32(1), false},
        {Variant::FromBoolean(true), Variant::FromBoolean(true), true},
        {Variant::FromBytes({1, 2}), Variant::FromBytes({1, 2}), true},
        {Variant::FromBytes({1, 2}), Variant::FromBytes({1, 3}), false},
        {Variant::FromArray({Variant::FromInt32(1), Ansi("x")}), Variant::FromArray({Variant::FromDouble(1), Wide(u"x")}), true},
        {Variant::FromArray({Variant::FromInt32(1)}), Variant::FromArray({}), false},
        {Variant::FromBytes({'1'}), Ansi("1"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VarSameValue(c.A, c.B), c.Same) << VariantKindName(c.A.Kind()) << " " << VariantKindName(c.B.Kind());
        // The swapped call checks that the order of the arguments makes no difference, so the
        // table needs each pair only once.
        EXPECT_EQ(VarSameValue(c.B, c.A), c.Same);
    }
}

}  // namespace
