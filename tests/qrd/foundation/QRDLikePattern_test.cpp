// LIKE against the matcher the engine had before: a table-driven O(n x m) walk that
// asked the collator about every pair of characters it had not seen. The tests keep a
// copy of it, with one deliberate change in its character equality (below), and hold
// the engine's matcher against it on random texts and patterns.

#include "qrd/foundation/QRDLikePattern.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_map>
#include <random>
#include <string>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"
#include "platform/text/Unicode.h"
#include "tests/common/LikeTestWords.h"

namespace qrd {
namespace {

// ---- The earlier matcher ------------------------------------------------------------

bool IgnoredByCollator(char16_t c) { return platform::CompareText(std::u16string_view(&c, 1), u"", true) == 0; }

char16_t AsciiLower(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

class TEarlierEquality {
public:
    // AmendIgnored: two different characters that the collator ignores altogether are
    // not equal (the earlier matcher found any two such characters equal unless both
    // were ASCII; the engine now keeps each of them apart).
    TEarlierEquality(bool caseInsensitive, bool amendIgnored)
        : FCaseInsensitive(caseInsensitive), FAmendIgnored(amendIgnored) {}

    bool Equal(char16_t patternChar, char16_t valueChar) {
        if (patternChar == valueChar) return true;
        if (!FCaseInsensitive) return false;
        if (patternChar < 0x80 && valueChar < 0x80) return AsciiLower(patternChar) == AsciiLower(valueChar);
        const uint32_t key = (static_cast<uint32_t>(patternChar) << 16) | valueChar;
        const auto found = FKnown.find(key);
        if (found != FKnown.end()) return found->second;
        bool equal = platform::CompareText(std::u16string_view(&patternChar, 1), std::u16string_view(&valueChar, 1),
                                           true) == 0;
        if (FAmendIgnored && IgnoredByCollator(patternChar) && IgnoredByCollator(valueChar)) equal = false;
        FKnown.emplace(key, equal);
        return equal;
    }

private:
    bool FCaseInsensitive;
    bool FAmendIgnored;
    std::unordered_map<uint32_t, bool> FKnown;
};

std::u16string_view UpToZero(std::u16string_view text) {
    const auto zero = text.find(u'\0');
    return zero == std::u16string_view::npos ? text : text.substr(0, zero);
}

bool EarlierMatch(std::u16string_view value, std::u16string_view pattern, TEarlierEquality& equality) {
    value = UpToZero(value);
    pattern = UpToZero(pattern);
    const std::size_t n = value.size();
    const std::size_t m = pattern.size();
    std::vector<uint8_t> next(m + 1, 0);
    std::vector<uint8_t> row(m + 1, 0);
    next[m] = 1;
    for (std::size_t j = m; j-- > 0;) next[j] = pattern[j] == u'%' && next[j + 1];
    for (std::size_t i = n; i-- > 0;) {
        row[m] = 0;
        for (std::size_t j = m; j-- > 0;) {
            const char16_t p = pattern[j];
            if (p == u'%')
                row[j] = row[j + 1] || next[j];
            else if (p == u'_' || equality.Equal(p, value[i]))
                row[j] = next[j + 1];
            else
                row[j] = 0;
        }
        row.swap(next);
    }
    return next[0] != 0;
}

// ---- Tests --------------------------------------------------------------------------

// Characters that case, the collator's other equalities, ignored characters and the
// wildcards bring together.
const char16_t WideChars[] = {u'a',    u'A',    u'b',    u'B',    u'2',    u'%',    u'_',    0x11,   0x19,
                              0x7F,    0x00AA, 0x00B2, 0xFF21, 0xFF41, 0x03C2, 0x03A3, 0x03C3, 0x00E4,
                              0x00C4,  0x00AD, 0x0081, 0x200B, 0xD83D, 0xDE00, 0xDE01, 0x00E9, 0xFF05};
const char AnsiChars[] = {'a', 'A', 'b', 'B', '2', '%', '_', '\x11', '\x19', '\x7F', '\xAA', '\xB2',
                          '\xE4', '\xC4', '\xAD', '\x81', '\x8D', '\x9A', '\x8A', '\xE9', '\xC9'};

TEST(QRDLikePattern, AgreesWithTheEarlierMatcherOnRandomTexts) {
    std::mt19937 random(1409);
    TEarlierEquality caseSensitive(false, true);
    TEarlierEquality caseInsensitive(true, true);
    int failures = 0;
    int matched = 0;
    const int rounds = 3000;
    for (int round = 0; round < rounds && failures < 10; ++round) {
        const std::u16string value = liketest::RandomWord(random, WideChars, round % 20 == 0 ? 150 : 24);
        const std::u16string pattern = liketest::RandomPattern(random, WideChars, value);
        for (const bool ci : {false, true}) {
            const bool expected = EarlierMatch(value, pattern, ci ? caseInsensitive : caseSensitive);
            matched += expected;
            if (MatchLikePatternWide(value, pattern, ci) != expected && ++failures <= 10)
                ADD_FAILURE() << "wide round " << round << " ci " << ci;
        }
        const std::string ansiValue = liketest::RandomWord(random, AnsiChars, round % 20 == 0 ? 150 : 24);
        const std::string ansiPattern = liketest::RandomPattern(random, AnsiChars, ansiValue);
        for (const bool ci : {false, true}) {
            const bool expected = EarlierMatch(platform::AnsiToWide(ansiValue), platform::AnsiToWide(ansiPattern),
                                               ci ? caseInsensitive : caseSensitive);
            matched += expected;
            if (MatchLikePattern(ansiValue, ansiPattern, ci) != expected && ++failures <= 10)
                ADD_FAILURE() << "ANSI round " << round << " ci " << ci;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(matched, rounds / 2);  // both outcomes common
    EXPECT_LT(matched, 4 * rounds - rounds / 2);
}

// The amendment of the reference is the only change: over every pair of the characters
// above, the earlier equality and the amended one differ only for two different
// characters that the collator ignores, none of them a pair of ASCII characters.
TEST(QRDLikePattern, OnlyIgnoredCharactersChangedTheirEquality) {
    TEarlierEquality earlier(true, false);
    TEarlierEquality amended(true, true);
    int changed = 0;
    for (const char16_t a : WideChars)
        for (const char16_t b : WideChars) {
            if (b == u'%' || b == u'_') continue;
            if (earlier.Equal(b, a) == amended.Equal(b, a)) continue;
            ++changed;
            EXPECT_TRUE(IgnoredByCollator(a) && IgnoredByCollator(b) && a != b && (a >= 0x80 || b >= 0x80))
                << int(a) << " " << int(b);
        }
    EXPECT_GT(changed, 0);
}

TEST(QRDLikePattern, CaseInsensitiveCharacterClasses) {
    struct Case {
        std::u16string Value;
        std::u16string Pattern;
        bool Expected;
    };
    const Case cases[] = {
        {u"a", u"\u00AA", true},           {u"2", u"\u00B2", true},  // feminine ordinal, superscript two
        {u"\uFF21", u"a", true},           {u"\u03C2", u"\u03A3", true},  // full-width A, final and capital sigma
        {u"\u00E4", u"a", false},          {u"\x11", u"\x19", false},     // accents count; control characters differ
        {u"\x11", u"\u00AD", false},       {u"\u00AD", u"\u00AD", true},  // ignored characters equal only themselves
        {u"%", u"\uFF05", true},           {u"ab", u"\uFF05", false},     // a wildcard only as U+0025 in the pattern
        {u"x\u00AAy", u"%A_", true},       {u"\U0001F600", u"\U0001F601", false},  // two emoji
    };
    for (const Case& c : cases) EXPECT_EQ(MatchLikePatternWide(c.Value, c.Pattern, true), c.Expected);
    EXPECT_FALSE(MatchLikePattern("\x11", "\x19", true));
    EXPECT_TRUE(MatchLikePattern("\xAA", "a", true));
    EXPECT_TRUE(MatchLikePattern("\xB2", "2", true));
    EXPECT_FALSE(MatchLikePattern("\x81", "\xAD", true));
}

TEST(QRDLikePattern, EscapeCharacterMakesTheNextPatternCharacterLiteral) {
    struct Case {
        std::u16string Value;
        std::u16string Pattern;
        bool CaseInsensitive;
        bool Expected;
    };
    const Case cases[] = {
        {u"100%", u"100\\%", false, true},   {u"100x", u"100\\%", false, false},
        {u"a_b", u"a\\_b", false, true},     {u"axb", u"a\\_b", false, false},
        {u"a\\", u"a\\", false, true},  // at the end it stands for itself
        {u"a\\", u"a\\\\", false, true},
        {u"a%b%c", u"%\\%b\\%%", false, true}, {u"abc", u"%\\%%", false, false},
        {u"ABC%", u"abc\\%", true, true},    {u"ABC%", u"abc\\%", false, false},
        {u"x_y_z", u"%\\__", false, true},    {u"\u0416%", u"\u0436\\%", true, true},
        {u"ab", u"a\\", false, false},       {u"", u"\\%", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchLikePatternWide(c.Value, c.Pattern, c.CaseInsensitive, true, u'\\'), c.Expected)
            << platform::WideToUtf8(c.Value) << " " << platform::WideToUtf8(c.Pattern);
        std::string value, pattern;
        bool narrow = true;
        for (char16_t ch : c.Value) narrow = narrow && ch < 0x80, value += static_cast<char>(ch);
        for (char16_t ch : c.Pattern) narrow = narrow && ch < 0x80, pattern += static_cast<char>(ch);
        if (narrow) {
            EXPECT_EQ(MatchLikePattern(value, pattern, c.CaseInsensitive, true, '\\'), c.Expected) << value << " " << pattern;
        }
    }
    // Without the escape character in the pattern, or without ESCAPE, nothing changes.
    EXPECT_TRUE(MatchLikePattern("100x", "100%", false, true, '\\'));
    EXPECT_FALSE(MatchLikePattern("100x", "100\\%", false));
    // The escape character may be a wildcard itself.
    EXPECT_TRUE(MatchLikePattern("5%", "5%%", false, true, '%'));
    EXPECT_FALSE(MatchLikePattern("5x", "5%%", false, true, '%'));
}

}  // namespace
}  // namespace qrd
