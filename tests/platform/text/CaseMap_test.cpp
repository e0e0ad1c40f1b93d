#include "platform/text/CaseMap.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace {

using platform::LowerCaseAnsi;
using platform::LowerCaseWide;
using platform::UpperCaseAnsi;
using platform::UpperCaseWide;

struct WideCase {
    std::u16string Lower;
    std::u16string Upper;
};

TEST(CaseMap, WideKnownPairs) {
    const WideCase cases[] = {
        {u"abc", u"ABC"},
        {u"select", u"SELECT"},
        {u"\u00E9t\u00E9", u"\u00C9T\u00C9"},
        {u"\u00FF", u"\u0178"},
        {u"\u03B1\u03B2", u"\u0391\u0392"},            // Greek
        {u"\u0436", u"\u0416"},                        // Cyrillic
        {u"\U00010428", u"\U00010400"},                // surrogate pair mapped as one code point
        {u"1-2_3 $", u"1-2_3 $"},
        {u"", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UpperCaseWide(c.Lower), c.Upper);
        EXPECT_EQ(LowerCaseWide(c.Upper), c.Lower);
    }
}

TEST(CaseMap, LengthNeverChanges) {
    // Full mappings would grow these; the simple mapping keeps one code point for one.
    const std::u16string texts[] = {u"stra\u00DFe", u"\uFB01le", u"\u0149", u"\u0130stanbul", u"\U0001F600x"};
    for (const auto& t : texts) {
        EXPECT_EQ(UpperCaseWide(t).size(), t.size());
        EXPECT_EQ(LowerCaseWide(t).size(), t.size());
    }
    EXPECT_EQ(UpperCaseWide(u"stra\u00DFe"), u"STRA\u00DFE");
}

TEST(CaseMap, LoneSurrogatesStay) {
    const std::u16string text{char16_t(0xD801), u'a', char16_t(0xDC28)};
    EXPECT_EQ(UpperCaseWide(text), (std::u16string{char16_t(0xD801), u'A', char16_t(0xDC28)}));
}

TEST(CaseMap, AnsiThroughCodePage) {
    struct Case {
        unsigned char In;
        unsigned char Upper;
        unsigned char Lower;
    };
    const Case cases[] = {
        {'a', 'A', 'a'},    {'Z', 'Z', 'z'},    {'5', '5', '5'},
        {0xFF, 0x9F, 0xFF},  // y with diaeresis: its capital lives at 0x9F
        {0x9F, 0x9F, 0xFF},
        {0xB5, 0xB5, 0xB5},  // micro sign: its capital has no byte, so it stays
        {0xDF, 0xDF, 0xDF},  // sharp s has no simple upper case
        {0xE9, 0xC9, 0xE9}, {0xC9, 0xC9, 0xE9},
        {0x9A, 0x8A, 0x9A}, {0x8A, 0x8A, 0x9A},  // s with caron
        {0x9C, 0x8C, 0x9C},  // oe ligature
        {0x81, 0x81, 0x81},  // unassigned byte
    };
    for (const auto& c : cases) {
        const std::string in(1, static_cast<char>(c.In));
        EXPECT_EQ(UpperCaseAnsi(in), std::string(1, static_cast<char>(c.Upper))) << int(c.In);
        EXPECT_EQ(LowerCaseAnsi(in), std::string(1, static_cast<char>(c.Lower))) << int(c.In);
    }
    EXPECT_EQ(UpperCaseAnsi("abc"), "ABC");
}

// ASCII characters are mapped without asking ICU: the same result as ICU's for each.
TEST(CaseMap, AsciiAsIcuMapsIt) {
    for (char16_t c = 0; c < 0x80; ++c) {
        const std::u16string one(1, c);
        EXPECT_EQ(UpperCaseWide(one), std::u16string(1, static_cast<char16_t>(u_toupper(c)))) << int(c);
        EXPECT_EQ(LowerCaseWide(one), std::u16string(1, static_cast<char16_t>(u_tolower(c)))) << int(c);
        const std::string byte(1, static_cast<char>(c));
        EXPECT_EQ(UpperCaseAnsi(byte), std::string(1, static_cast<char>(u_toupper(c)))) << int(c);
        EXPECT_EQ(LowerCaseAnsi(byte), std::string(1, static_cast<char>(u_tolower(c)))) << int(c);
    }
}

// The forms that write into the caller's memory give the same text, also in place.
TEST(CaseMap, UpperCaseIntoCallersMemory) {
    const std::u16string wide[] = {u"abc", u"\u00E9t\u00E9", u"\u00FF", u"\U00010428x", u"stra\u00DFe", u""};
    for (const auto& t : wide) {
        std::u16string out(t.size(), u'#');
        platform::UpperCaseWideTo(t, out.data());
        EXPECT_EQ(out, UpperCaseWide(t));
        std::u16string inPlace = t;
        platform::UpperCaseWideTo(inPlace, inPlace.data());
        EXPECT_EQ(inPlace, UpperCaseWide(t));
    }
    const std::string ansi[] = {"abc", "\xFF\xE9\x9A", "1-2_3 $", ""};
    for (const auto& t : ansi) {
        std::string out(t.size(), '#');
        platform::UpperCaseAnsiTo(t, out.data());
        EXPECT_EQ(out, UpperCaseAnsi(t));
        std::string inPlace = t;
        platform::UpperCaseAnsiTo(inPlace, inPlace.data());
        EXPECT_EQ(inPlace, UpperCaseAnsi(t));
    }
}

}  // namespace
