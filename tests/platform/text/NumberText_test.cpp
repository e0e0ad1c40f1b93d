/*
 * Checks the conversions between numbers and text in both directions, for narrow and wide strings.
 * Most tests run a table of rows and use the text as the failure label; one also compares the
 * double and long double writers over generated values. The Try forms report bad input by
 * returning false, while the plain forms throw EConversionError; amounts that do not fit the
 * currency range throw EArithmeticError when written. Currency values travel as doubles but are
 * rounded to whole ten-thousandths, so their tests centre on ties and on the signed 64-bit limit.
 */
#include "platform/text/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/text/Errors.h"

namespace {

using platform::ArithmeticErrorKind;

struct FloatTextCase {
    double Value;
    const char* Text;
};

TEST(NumberText, FloatToTextUsesFifteenDigitsAndCompactExponent) {
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding to fifteen digits comes first, then trailing zeros are dropped: 0.1 + 0.2 is stored
    // as 0.30000000000000004, rounds to 0.300000000000000 and is written "0.3". The exponent that
    // chooses between plain and exponent form is the one after rounding.
    const FloatTextCase cases[] = {
        {0.0, "0"},
        {1.5, "1.5"},
        {-2500.0, "-2500"},
        {100.0, "100"},
        {-0.5, "-0.5"},
        {1e20, "1E20"},
        {1.5e-7, "1.5E-7"},
        {static_cast<double>(0.1f), "0.100000001490116"},
        {0.1 + 0.2, "0.3"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {0.0001, "0.0001"},           // exponent -4: still plain
        {0.00001, "1E-5"},            // exponent -5: exponent form
        {123456789012345.0, "123456789012345"},  // exponent 14: plain
        {1e15, "1E15"},               // exponent 15: exponent form
        {1234567890123456.0, "1.23456789012346E15"},
        {999999999999999.9, "1E15"},  // rounding carries into the exponent
        {1e308, "1E308"},
        {1.7976931348623157e308, "1.79769313486232E308"},
        {5e-324, "4.94065645841247E-324"},
        {-1.25e-100, "-1.25E-100"},
        {std::nan(""), "NAN"},
        {inf, "INF"},
        {-inf, "-INF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::FloatToText(c.Value), c.Text) << c.Text;
    }
    EXPECT_EQ(platform::FloatToWideText(1e20), u"1E20");
}

// Values with few binary places and at most 15 digits (amounts, whole numbers) are
// written from their exact digits; the text is the 15-digit one all the same. The
// extended path rounds the same exact value to 15 digits in the general way, so a
// double's text must equal its extended text, on both sides of every limit of the
// short form (places, digits, the plain range, signs) and for random values.
TEST(NumberText, ShortValuesGiveTheFifteenDigitText) {
    // The value 999999999999999.5 is exactly representable as a double, so its row is a true tie
    // at the fifteenth digit; it carries through all the nines to 1E15.
    const FloatTextCase cases[] = {
        {1234.75, "1234.75"},
        {-0.0625, "-0.0625"},
        {0.0009765625, "0.0009765625"},          // 2^-10: the most places written short
        {0.00048828125, "0.00048828125"},        // 2^-11: the general path
        {999999999999999.0, "999999999999999"},  // fifteen digits
        {99999999999999.5, "99999999999999.5"},
        {999999999999999.5, "1E15"},             // sixteen digits: rounded
        {-123456789012.25, "-123456789012.25"},
        {2.5, "2.5"},
        {250000.0, "250000"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::FloatToText(c.Value), c.Text) << c.Text;
    // Widening a double to long double is exact, so both writers get the same value. Texts are
    // compared rather than numbers, which lets NaN take part. A failed ASSERT_EQ leaves only this
    // lambda, so the loops below go on to the next value.
    const auto same = [](double v) {
        ASSERT_EQ(platform::FloatToText(v), platform::ExtendedToText(static_cast<long double>(v))) << v;
    };
    // Halving a base adds one binary place and, for an odd base, one decimal digit:
    // 999999999999999 has fifteen digits, but half of it, 499999999999999.5, has sixteen. The loop
    // thus crosses the limit on places and the limit on digits independently.
    for (int places = 0; places <= 12; ++places)
        for (const double base : {1.0, 3.0, 5.0, 7.0, 1e14 + 1.0, 999999999999999.0, 123456789.0, 2e14 - 1.0, 2e14})
            for (const double sign : {1.0, -1.0}) {
                const double v = sign * std::ldexp(base, -places);
                same(v);
                // The two neighbours lie one step towards zero and one step away from it, for
                // either sign, because v is never zero and v * 2 is always further out. For 1.0
                // they are 1 - 2^-53 and 1 + 2^-52, which need the long digits yet still round to
                // "1".
                same(std::nextafter(v, 0.0));
                same(std::nextafter(v, v * 2));
            }
    // A fixed seed lets a failing value turn up again in the next run of the same build.
    std::mt19937_64 random(39);
    // Whole numbers up to 2^53 in magnitude convert to double without loss, so the cast below does
    // not disturb the chosen digits.
    std::uniform_int_distribution<int64_t> anyInt(-(int64_t{1} << 53), int64_t{1} << 53);
    std::uniform_int_distribution<int> anyPlaces(0, 14);
    std::uniform_int_distribution<uint64_t> anyBits;
    for (int i = 0; i < 20000; ++i) {
        // The shift varies the length of the number: with i % 40 at 39, the magnitude is at most
        // 2^14 = 16384, while with 0 it may need sixteen digits. Scaling by up to 14 binary places
        // then falls on both sides of the short form's limit.
        same(std::ldexp(static_cast<double>(anyInt(random) >> (i % 40)), -anyPlaces(random)));
        double bits = 0;
        const uint64_t raw = anyBits(random);
        // Copying raw bits into a double reaches the whole exponent range, including subnormals,
        // infinities and NaN, which an arithmetic distribution would hardly hit.
        std::memcpy(&bits, &raw, sizeof bits);
        same(bits);
        // Quarters have at most two decimals, like everyday amounts; the last one is 19999 * 0.25
        // = 4999.75.
        same(static_cast<double>(i) * 0.25);
    }
}

// The wide texts are written from the same buffer as the narrow ones: they must be
// their widened copies, at the longest texts and every branch of the format.
TEST(NumberText, WideFloatTextsAreTheNarrowOnesWidened) {
    // Copying char by char is a valid widening here because the number texts are plain ASCII.
    const auto widened = [](const std::string& text) { return std::u16string(text.begin(), text.end()); };
    const double doubles[] = {0.0, -0.0, 1.5, -2500.0, 0.0001, -0.00012345678901234, 1e-5, 123456789012345.0,
                              -123456789012345.6, 1e15, -1.23456789012345e-300, 5e-324, -1.7976931348623157e308,
                              std::numeric_limits<double>::min(), std::nan(""),
                              -std::numeric_limits<double>::infinity()};
    for (double v : doubles) EXPECT_EQ(platform::FloatToWideText(v), widened(platform::FloatToText(v))) << v;
    const long double extendeds[] = {0.0L, -1.0L / 3.0L, 1e4000L, -1.2345678901234567e-4000L,
                                     std::numeric_limits<long double>::denorm_min(),
                                     -std::numeric_limits<long double>::max(), 123456789012345.5L};
    for (long double v : extendeds)
        EXPECT_EQ(platform::ExtendedToWideText(v), widened(platform::ExtendedToText(v)));
    // The expected digits are those of 2^-16445, the smallest subnormal of the 80-bit extended
    // format, so this line holds only where long double has that format.
    EXPECT_EQ(platform::ExtendedToText(-std::numeric_limits<long double>::denorm_min()), "-3.64519953188247E-4951");
}

TEST(NumberText, ExtendedToTextUsesTheSameFormat) {
    EXPECT_EQ(platform::ExtendedToText(1.0L), "1");
    // The root begins 1.414213562373095, which rounds at fifteen digits to 1.41421356237310;
    // dropping the final zero leaves fourteen digits.
    EXPECT_EQ(platform::ExtendedToText(std::sqrt(2.0L)), "1.4142135623731");
    EXPECT_EQ(platform::ExtendedToText(1e4000L), "1E4000");  // beyond binary64
    EXPECT_EQ(platform::ExtendedToText(-0.125L), "-0.125");
    EXPECT_EQ(platform::ExtendedToWideText(2.5e-9L), u"2.5E-9");
}

struct CurrencyTextCase {
    double Amount;
    const char* Text;
};

TEST(NumberText, CurrencyToTextRoundsToFourDecimalsTiesToEven) {
    // Amounts are rounded to whole units of 0.0001 before being written: 1.23456 is 12345.6 units,
    // becomes 12346 and prints as "1.2346". A small negative amount that rounds to zero units
    // loses its sign.
    const CurrencyTextCase cases[] = {
        {0.0, "0"},
        {2.0, "2"},
        {1.23456, "1.2346"},
        {-1.5, "-1.5"},
        {10.5, "10.5"},
        {0.03125, "0.0312"},   // exactly 312.5 units: to even
        {0.09375, "0.0938"},   // exactly 937.5 units: to even
        {0.00015, "0.0001"},   // the binary64 lies just below 1.5 units
        {-0.00001, "0"},
        {123456789.0001, "123456789.0001"},
        {-922337203685477.5, "-922337203685477.5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::CurrencyToText(c.Amount), c.Text) << c.Text;
    }
    EXPECT_EQ(platform::CurrencyToWideText(1.23456), u"1.2346");
    // The scaled form is the count of ten-thousandths itself, with the sign kept.
    EXPECT_EQ(platform::CurrencyToScaled(-1.23456), -12346);
}

TEST(NumberText, CurrencyOutsideItsRangeRaisesArithmeticErrors) {
    struct Case {
        double Amount;
        ArithmeticErrorKind Kind;
    };
    // The units must fit a signed 64-bit integer, whose maximum is 9223372036854775807. The last
    // row needs about 9223372036854776000 units and is just too large. Infinity counts as
    // overflow, whereas NaN is an invalid operation.
    const Case cases[] = {
        {std::nan(""), ArithmeticErrorKind::InvalidFloatingOperation},
        {std::numeric_limits<double>::infinity(), ArithmeticErrorKind::FloatingOverflow},
        {1e15, ArithmeticErrorKind::FloatingOverflow},
        {-1e300, ArithmeticErrorKind::FloatingOverflow},
        {922337203685477.6, ArithmeticErrorKind::FloatingOverflow},
    };
    for (const auto& c : cases) {
        try {
            platform::CurrencyToText(c.Amount);
            // Reached only when the call returns normally; without it a missing exception would
            // pass unnoticed.
            ADD_FAILURE() << c.Amount << " did not raise";
        } catch (const platform::EArithmeticError& e) {
            EXPECT_EQ(e.Kind(), c.Kind) << c.Amount;
        }
    }
}

// Value has meaning only when Valid is true; rejected rows fill it with 0.
struct ParseFloatCase {
    const char* Text;
    bool Valid;
    double Value;
};

TEST(NumberText, TextToFloatAcceptsOnlyTheFixedForm) {
    // Blanks and tabs around the number are skipped, but a trailing newline is not. The range is
    // treated unevenly: a number too small to represent is accepted as zero, while one too large
    // is refused.
    const ParseFloatCase cases[] = {
        {"1.5", true, 1.5},
        {" -2.5e3 ", true, -2500.0},
        {"\t7\t", true, 7.0},
        {"+3", true, 3.0},
        {".5", true, 0.5},
        {"5.", true, 5.0},
        {"1E20", true, 1e20},
        {"1e-7", true, 1e-7},
        {"2.5E+2", true, 250.0},
        {"-0", true, -0.0},
        {"1e-400", true, 0.0},           // below the range: zero
        {"4.9e-324", true, 5e-324},      // the smallest subnormal
        {"1e400", false, 0},             // beyond the range
        {"", false, 0},
        {"  ", false, 0},
        {"abc", false, 0},
        {"1,5", false, 0},
        {"1.5x", false, 0},
        {"1 2", false, 0},
        {".", false, 0},
        {"e5", false, 0},
        {"1e", false, 0},
        {"1e+", false, 0},
        {"--1", false, 0},
        {"+-1", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
        {"0x10", false, 0},
        {"1.5\n", false, 0},
    };
    for (const auto& c : cases) {
        // No row expects 42, so finding it afterwards proves that a failed parse did not write to
        // the output.
        double value = 42.0;
        EXPECT_EQ(platform::TryTextToFloat(std::string_view(c.Text), value), c.Valid) << c.Text;
        if (c.Valid) {
            EXPECT_EQ(value, c.Value) << c.Text;
            // Since -0.0 == 0.0 is true, the equality check alone would not notice a lost minus
            // sign on "-0".
            EXPECT_EQ(std::signbit(value), std::signbit(c.Value)) << c.Text;
        } else {
            EXPECT_EQ(value, 42.0) << c.Text;  // untouched
        }
    }
}

TEST(NumberText, FailedParsesRaiseConversionErrorsNamingTheText) {
    try {
        platform::TextToFloat(std::string_view("abc"));
        ADD_FAILURE();
    } catch (const platform::EConversionError& e) {
        EXPECT_EQ(e.Message(), u"'abc' is not a valid floating point value");
    }
    try {
        // Only ASCII digits count as digits, even in wide text, and the message quotes the
        // original character.
        platform::TextToInt64(std::u16string_view(u"\uFF11"));  // full-width digit one
        ADD_FAILURE();
    } catch (const platform::EConversionError& e) {
        EXPECT_EQ(e.Message(), u"'\uFF11' is not a valid integer value");
    }
    EXPECT_THROW(platform::TextToCurrency(std::string_view("1.2.3")), platform::EConversionError);
    EXPECT_THROW(platform::TextToExtended(std::u16string_view(u"x")), platform::EConversionError);
    // The number is a valid 64-bit integer but exceeds 2147483647, so the narrower target alone
    // makes it fail.
    EXPECT_THROW(platform::TextToInt32(std::string_view("3000000000")), platform::EConversionError);
}

TEST(NumberText, WideTextParsesLikeAnsiText) {
    EXPECT_EQ(platform::TextToFloat(std::u16string_view(u" -2.5e3 ")), -2500.0);
    EXPECT_EQ(platform::TextToInt64(std::u16string_view(u"$FF")), 255);
    EXPECT_EQ(platform::TextToInt32(std::u16string_view(u"-7")), -7);
    EXPECT_EQ(platform::TextToCurrency(std::u16string_view(u"1.23456")), 1.2346);
    EXPECT_EQ(platform::TextToExtended(std::u16string_view(u"0.5")), 0.5L);
    double value = 0;
    // A no-break space is not one of the blanks that get trimmed, so it counts as a stray
    // character.
    EXPECT_FALSE(platform::TryTextToFloat(std::u16string_view(u"1.5\u00A0"), value));
}

TEST(NumberText, TextToExtendedKeepsExtendedRange) {
    EXPECT_EQ(platform::TextToExtended(std::string_view("1e4000")), 1e4000L);
    // 0.1L carries more bits than the double 0.1, so parsing by way of double would fail this
    // check.
    EXPECT_EQ(platform::TextToExtended(std::string_view("0.1")), 0.1L);
    long double value = 0;
    // The largest 80-bit extended value is about 1.19E4932, so this exponent is out of range.
    EXPECT_FALSE(platform::TryTextToExtended(std::string_view("1e5000"), value));
}


TEST(NumberText, FifteenDigitValuesRoundTripThroughText) {
    // Each value is the double nearest to a decimal of at most fifteen digits, and that is what
    // makes the return trip exact; 1.0 / 1024.0 is 0.0009765625, for instance. A value such as 0.1
    // + 0.2 would come back as 0.3, a different double.
    const double values[] = {0.1, 123.456, -98765.4321, 1e-300, 6.02214076e23, 299792458.0, 1.0 / 1024.0};
    for (double v : values) {
        // The view points into a temporary string, which lives until the call has finished;
        // keeping the view longer would leave it dangling.
        EXPECT_EQ(platform::TextToFloat(std::string_view(platform::FloatToText(v))), v) << v;
    }
}

struct CurrencyParseCase {
    const char* Text;
    bool Valid;
    double Value;
};

TEST(NumberText, TextToCurrencyRoundsToFourDecimals) {
    // Ties are judged on the decimal text, not on a nearby double: "1.23445" is exactly 12344.5
    // units and goes to the even 12344, while the extra digit in "1.234450001" lifts it to 12345.
    // The accepted limits are the signed 64-bit ones divided by 10000, and the hexadecimal prefix
    // is not allowed here.
    const CurrencyParseCase cases[] = {
        {"1.23456", true, 1.2346},
        {"1.23455", true, 1.2346},      // half unit: to even (12346)
        {"1.23445", true, 1.2344},      // half unit: to even (12344)
        {"1.234450001", true, 1.2345},  // above half
        {"-2.5", true, -2.5},
        {" 2 ", true, 2.0},
        {"1e3", true, 1000.0},
        {"1e-5", true, 0.0},
        {"5e-5", true, 0.0},            // half unit: to even (0)
        {"1.5e-4", true, 0.0002},       // half unit: to even (2)
        {"2.5e-4", true, 0.0002},
        {"0.00049999", true, 0.0005},
        {"922337203685477.5807", true, 922337203685477.5807},
        {"-922337203685477.5808", true, -922337203685477.5808},
        {"922337203685477.5808", false, 0},
        {"1e20", false, 0},
        {"$10", false, 0},
        {"", false, 0},
    };
    for (const auto& c : cases) {
        double value = 42.0;
        EXPECT_EQ(platform::TryTextToCurrency(std::string_view(c.Text), value), c.Valid) << c.Text;
        if (c.Valid) {
            // Near the limits adjacent doubles are 0.125 apart, so there the Valid flag, not this
            // comparison, tells 5807 from 5808 in the last decimals.
            EXPECT_EQ(value, c.Value) << c.Text;
        }
    }
}

// Shared by the 64-bit and 32-bit tests, hence the wider Value.
struct IntParseCase {
    const char* Text;
    bool Valid;
    int64_t Value;
};

TEST(NumberText, TextToInt64TakesDecimalAndHexadecimalForms) {
    // Decimal input is checked against the signed range, but hexadecimal input may fill all 64
    // bits and is read as two's complement, so sixteen F digits give -1. A minus sign goes before
    // the prefix and negates the result: "-$10" is -16.
    const IntParseCase cases[] = {
        {"0", true, 0},
        {"123", true, 123},
        {" -45 ", true, -45},
        {"+7", true, 7},
        {"3000000000", true, 3000000000},
        {"$FF", true, 255},
        {"0xff", true, 255},
        {"0X1F", true, 31},
        {"-$10", true, -16},
        {"$FFFFFFFFFFFFFFFF", true, -1},              // the 64-bit pattern
        {"$00000000000000000001", true, 1},           // leading zeros do not count
        {"9223372036854775807", true, std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", true, std::numeric_limits<int64_t>::min()},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"$10000000000000000", false, 0},              // 17 digits
        {"", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"0x", false, 0},
        {"$G", false, 0},
        {"1.0", false, 0},
        {"1e3", false, 0},
        {"12a", false, 0},
        {"1 2", false, 0},
    };
    for (const auto& c : cases) {
        int64_t value = 42;
        EXPECT_EQ(platform::TryTextToInt64(std::string_view(c.Text), value), c.Valid) << c.Text;
        // One comparison covers both outcomes: the parsed number on success, the untouched 42 on
        // failure.
        EXPECT_EQ(value, c.Valid ? c.Value : 42) << c.Text;
    }
}

TEST(NumberText, TextToInt32RefusesValuesOutside32Bits) {
    // Hexadecimal text is not read as a 32-bit pattern: "$FFFFFFFF" means 4294967295, which does
    // not fit, rather than -1.
    const IntParseCase cases[] = {
        {"-2147483648", true, std::numeric_limits<int32_t>::min()},
        {"2147483647", true, std::numeric_limits<int32_t>::max()},
        {"$FF", true, 255},
        {"2147483648", false, 0},
        {"$FFFFFFFF", false, 0},
    };
    for (const auto& c : cases) {
        int32_t value = 42;
        EXPECT_EQ(platform::TryTextToInt32(std::string_view(c.Text), value), c.Valid) << c.Text;
        if (c.Valid) {
            EXPECT_EQ(value, c.Value) << c.Text;
        }
    }
}

TEST(NumberText, IntegersToText) {
    // The magnitude of this value, 2^63, does not fit int64_t, so a writer that simply negated its
    // argument would overflow here.
    EXPECT_EQ(platform::IntToText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(platform::UIntToText(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(platform::IntToWideText(-5), u"-5");
}

}  // namespace
