#include "platform/text/Format.h"
#include "platform/text/Unicode.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

namespace {

using platform::Format;
using platform::FormatArg;

struct FormatCase {
    const char16_t* Pattern;
    std::vector<FormatArg> Args;
    const char16_t* Expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << '"' << platform::WideToUtf8(c.Pattern) << '"'; }

class FormatKnownAnswer : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatKnownAnswer, GivesText) {
    const FormatCase& c = GetParam();
    auto result = Format(c.Pattern, std::span<const FormatArg>(c.Args));
    ASSERT_TRUE(result.has_value()) << "pattern failed";
    EXPECT_EQ(*result, std::u16string(c.Expected));
}

const FormatCase SuccessCases[] = {
    // %d: 32 and 64 bits, signed and unsigned, zero padding by precision.
    {u"%d", {-5}, u"-5"},
    {u"%d", {INT64_MAX}, u"9223372036854775807"},
    {u"%d", {INT64_MIN}, u"-9223372036854775808"},
    {u"%d", {INT32_MIN}, u"-2147483648"},
    {u"%d", {UINT64_MAX}, u"18446744073709551615"},
    {u"%d", {4000000000u}, u"4000000000"},
    {u"%.5d", {2156}, u"02156"},
    {u"%.5d", {30004}, u"30004"},
    {u"%.5d", {123456}, u"123456"},
    {u"%.5d", {-42}, u"-00042"},
    {u"%.5d", {2011LL}, u"02011"},
    {u"%d", {0}, u"0"},
    // %f: two decimals by default, exact halves away from zero, '.' always.
    {u"%f", {1.5}, u"1.50"},
    {u"%8.3f", {3.14159}, u"   3.142"},
    {u"%f", {-2.0}, u"-2.00"},
    {u"%f", {0.125}, u"0.13"},
    {u"%f", {-0.125}, u"-0.13"},
    {u"%.0f", {2.5}, u"3"},
    {u"%.0f", {-2.5}, u"-3"},
    {u"%.0f", {0.5}, u"1"},
    {u"%f", {2.675}, u"2.67"},  // the double lies just below the half
    {u"%f", {9.999}, u"10.00"},
    {u"%f", {-0.001}, u"0.00"},
    {u"%f", {1e20}, u"100000000000000000000.00"},
    {u"%.3f", {0.0}, u"0.000"},
    {u"%.20f", {0.1}, u"0.10000000000000000555"},  // the double's exact digits, not a guess
    {u"%f", {5e-324}, u"0.00"},                     // smallest subnormal
    {u"%f", {std::numeric_limits<double>::infinity()}, u"INF"},
    {u"%f", {-std::numeric_limits<double>::infinity()}, u"-INF"},
    {u"%f", {std::numeric_limits<double>::quiet_NaN()}, u"NAN"},
    // %x: upper case, two's complement in the argument's own width.
    {u"%x", {255}, u"FF"},
    {u"%x", {-1}, u"FFFFFFFF"},
    {u"%x", {-1LL}, u"FFFFFFFFFFFFFFFF"},
    {u"%x", {0xDEADBEEFu}, u"DEADBEEF"},
    {u"%.8x", {0x1234}, u"00001234"},
    // %s: wide text as it is, ANSI through the code page; precision cuts.
    {u"%s", {"\xE9"}, u"\u00E9"},
    {u"%s", {"\x80"}, u"\u20AC"},
    {u"%s", {u"\u4E00x"}, u"\u4E00x"},
    {u"[%s]", {""}, u"[]"},
    {u"%.2s", {"abcd"}, u"ab"},
    // Width pads with blanks on the left, '-' on the right; never cuts.
    {u"[%5d]", {42}, u"[   42]"},
    {u"[%-5d]", {42}, u"[42   ]"},
    {u"[%-6s]", {"ab"}, u"[ab    ]"},
    {u"[%2d]", {12345}, u"[12345]"},
    {u"[%8.5d]", {7}, u"[   00007]"},
    // Literal text, %% and extra arguments.
    {u"100%%", {}, u"100%"},
    {u"%%d", {1}, u"%d"},
    {u"Invalid capacity = $d", {-1}, u"Invalid capacity = $d"},
    {u"plain", {1, 2, 3}, u"plain"},
    {u"%d and %s", {1, "two", 3.0}, u"1 and two"},
    {u"Memory limit exceeded (Limit = %d bytes)", {1000}, u"Memory limit exceeded (Limit = 1000 bytes)"},
    {u"", {}, u""},
};

INSTANTIATE_TEST_SUITE_P(Cases, FormatKnownAnswer, testing::ValuesIn(SuccessCases));

struct FailureCase {
    const char16_t* Pattern;
    std::vector<FormatArg> Args;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << '"' << platform::WideToUtf8(c.Pattern) << '"'; }

class FormatFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(FormatFailure, GivesNoValue) {
    const FailureCase& c = GetParam();
    EXPECT_FALSE(Format(c.Pattern, std::span<const FormatArg>(c.Args)).has_value());
}

const FailureCase FailureCases[] = {
    {u"%d, %d", {1}},          // fewer arguments than specifiers
    {u"%d", {}},               //
    {u"%d", {"text"}},         // %d with text
    {u"%d", {u"wide"}},        //
    {u"%d", {1.5}},            // %d with a floating number
    {u"%x", {"text"}},         // %x with text
    {u"%x", {2.0}},            // %x with a floating number
    {u"%s", {5}},              // %s with a number
    {u"%s", {5.0}},            //
    {u"%f", {1}},              // %f with an integer
    {u"%f", {1ULL}},           //
    {u"%f", {"1.5"}},          //
    {u"%q", {1}},              // unknown specifier
    {u"%D", {1}},              //
    {u"abc%", {}},             // '%' at the end
    {u"abc%-5", {1}},          // specifier cut off
    {u"abc%5.", {1}},          //
    {u"%99999999d", {1}},      // width beyond any sensible field
    {u"ok %d then %s", {1, 2}} // failure after good output still fails
};

INSTANTIATE_TEST_SUITE_P(Cases, FormatFailure, testing::ValuesIn(FailureCases));

TEST(Format, LargestDoubleInFull) {
    auto text = Format(u"%f", {std::numeric_limits<double>::max()});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), 309u + 3u);
    EXPECT_EQ(text->substr(0, 17), u"17976931348623157");
    EXPECT_EQ(text->substr(text->size() - 3), u".00");
}

TEST(Format, InitializerListForm) {
    EXPECT_EQ(Format(u"%s = %d", {"x", 7}), std::u16string(u"x = 7"));
    EXPECT_FALSE(Format(u"%s = %d", {"x"}).has_value());
}

}  // namespace
