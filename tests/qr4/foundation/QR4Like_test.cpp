// Helpers of the foundation's values: the name key, LIKE matching, text buffer
// lengths, reserved-word texts and BLOB literals.

#include "qr4/foundation/QR4Like.h"

#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/text/CaseMap.h"
#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/foundation/QR4StringFormats.h"
#include "tests/common/LikeTestWords.h"
#include "tests/qr4/foundation/FoundationStartUp.h"

namespace qr4 {
namespace {

class LikeTest : public ::testing::Test {
protected:
    void SetUp() override { StartFoundationUnits(); }
};

// ---- Name key -------------------------------------------------------------------------

TEST_F(LikeTest, GetNameCRC) {
    struct Case {
        std::string A;
        std::string B;
    };
    EXPECT_EQ(GetNameCRC(""), 0u);
    EXPECT_EQ(GetNameCRC("abc"), 0x5CC2DA5Au);
    EXPECT_EQ(GetNameCRC("ABC"), 0x5CC2DA5Au);
    const Case same[] = {{"\xE9", "\xC9"}, {"i", "I"}, {"table_1", "TABLE_1"}};
    for (const auto& c : same) EXPECT_EQ(GetNameCRC(c.A), GetNameCRC(c.B)) << c.A;
    // Without upper-casing the bytes are taken as they are.
    EXPECT_NE(GetNameCRC("abc", false), GetNameCRC("ABC", false));
    // "ß" stays one character: the CRC is that of the same number of bytes.
    EXPECT_EQ(GetNameCRC("stra\xDF" "e"), GetNameCRC("STRA\xDF" "E"));
}

TEST_F(LikeTest, GetNameCRCIgnoresTheDefaultLocale) {
    const std::string previous = uloc_getDefault();
    UErrorCode status = U_ZERO_ERROR;
    uloc_setDefault("tr_TR", &status);
    ASSERT_TRUE(U_SUCCESS(status));
    const uint32_t lower = GetNameCRC("i");
    const uint32_t upper = GetNameCRC("I");
    status = U_ZERO_ERROR;
    uloc_setDefault(previous.c_str(), &status);
    EXPECT_EQ(lower, upper);
}

TEST_F(LikeTest, NameKeyUpperCasesThroughTheCodePage) {
    struct Case {
        const char* Name;
        std::string Input;
        std::string SameAsRaw;  // the bytes whose plain CRC the key must equal
    };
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

// Long names are upper-cased a piece at a time: across the pieces the CRC is that of
// the whole upper-cased name.
TEST_F(LikeTest, GetNameCRCOfLongNames) {
    for (size_t length : {127, 128, 129, 300}) {
        std::string name;
        for (size_t i = 0; i < length; ++i) name += static_cast<char>(i % 2 ? 'a' + i % 26 : 0xE0 + i % 16);
        EXPECT_EQ(GetNameCRC(name), GetNameCRC(platform::UpperCaseAnsi(name), false)) << length;
    }
}

// ---- LIKE ------------------------------------------------------------------------------

TEST_F(LikeTest, MatchLikePattern) {
    struct Case {
        const char* Value;
        const char* Pattern;
        bool CaseInsensitive;
        bool Matches;
    };
    const Case cases[] = {
        {"abc", "a%c", false, true},   {"abc", "a_c", false, true},  {"abc", "A%", false, false},
        {"abc", "A%", true, true},     {"abc", "ab", false, false},  {"", "%", false, true},
        {"", "%%", false, true},       {"x", "x%%", false, true},    {"", "_", false, false},
        {"\xE9", "\xC9", true, true},  {"\xE9", "\xC9", false, false}, {"abc", "abc", false, true},
        {"abc", "abcd", false, false}, {"abcd", "abc", false, false}, {"abcbc", "%bc", false, true},
        {"aXbXc", "a%b%c", false, true}, {"ab", "a%b%c", false, false}, {"abc", "%_%_%_%", false, true},
        {"ab", "%_%_%_%", false, false}, {"", "", false, true},     {"a", "", false, false},
        // Control characters are equal only to themselves, as in the current engine.
        {"\x11", "\x19", true, false},  {"\x11", "\x11", true, true},  {"\x01x", "\x7F%", true, false},
        {"\xAA", "a", true, true},       {"\xB2", "2", true, true},      {"\x81", "\xAD", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchLikePattern(c.Value, c.Pattern, c.CaseInsensitive), c.Matches)
            << "'" << c.Value << "' LIKE '" << c.Pattern << "' ci=" << c.CaseInsensitive;
        const std::u16string value = platform::AnsiToWide(c.Value);
        const std::u16string pattern = platform::AnsiToWide(c.Pattern);
        EXPECT_EQ(MatchLikePatternWide(value.c_str(), pattern.c_str(), c.CaseInsensitive), c.Matches)
            << "wide '" << c.Value << "' LIKE '" << c.Pattern << "' ci=" << c.CaseInsensitive;
    }
}

TEST_F(LikeTest, MatchLikePatternOnALongTextCompletes) {
    const std::string text(10000, 'a');
    const std::u16string wide(10000, u'a');
    for (bool ci : {false, true}) {
        EXPECT_FALSE(MatchLikePattern(text.c_str(), "%a%a%a%a%b", ci));
        EXPECT_TRUE(MatchLikePattern(text.c_str(), "%a%a%a%a%", ci));
        EXPECT_FALSE(MatchLikePatternWide(wide.c_str(), u"%a%a%a%a%b", ci));
    }
}

// ---- LIKE against the earlier matcher ----------------------------------------------------
// The engine's matcher before it placed runs by vector scans: a greedy walk that went back
// to the last "%" on a mismatch, with a byte table built by asking the collator about
// every pair of bytes, and the collator asked about every pair of wide characters. The
// copy below has one deliberate change in its character equality: two different
// characters that the collator ignores altogether (control characters among them) are
// not equal; the earlier matcher found them equal.

bool IgnoredByCollator(char16_t c) { return platform::CompareText(std::u16string_view(&c, 1), u"", true) == 0; }

template <class Char, class Equal>
bool EarlierMatch(const Char* value, size_t valueLen, const Char* pattern, size_t patternLen, Equal equal) {
    constexpr Char Percent = static_cast<Char>('%');
    constexpr Char Underscore = static_cast<Char>('_');
    size_t v = 0;
    size_t p = 0;
    size_t starP = SIZE_MAX;
    size_t starV = 0;
    while (v < valueLen) {
        if (p < patternLen && pattern[p] == Percent) {
            starP = p++;
            starV = v;
            continue;
        }
        if (p < patternLen && (pattern[p] == Underscore || equal(pattern[p], value[v]))) {
            ++p;
            ++v;
            continue;
        }
        if (starP == SIZE_MAX) return false;
        p = starP + 1;
        v = ++starV;
    }
    while (p < patternLen && pattern[p] == Percent) ++p;
    return p == patternLen;
}

// The earlier equality of one pair of characters, amended as above.
bool EarlierEqual(char16_t a, char16_t b, bool amendIgnored) {
    if (a == b) return true;
    const bool equal = platform::CompareText(std::u16string_view(&a, 1), std::u16string_view(&b, 1), true) == 0;
    return equal && !(amendIgnored && IgnoredByCollator(a) && IgnoredByCollator(b));
}

const char AnsiLikeChars[] = {'a', 'A', 'b', 'B', '2', '%', '_', '\x01', '\x11', '\x19', '\x7F', '\xAA',
                              '\xB2', '\xE4', '\xC4', '\xAD', '\x81', '\x8D', '\x9A', '\x8A', '\xE9', '\xC9'};
const char16_t WideLikeChars[] = {u'a',   u'A',   u'b',   u'B',   u'2',   u'%',   u'_',   0x11,   0x19,
                                  0x7F,   0x00AA, 0x00B2, 0xFF21, 0xFF41, 0x03C2, 0x03A3, 0x03C3, 0x00E4,
                                  0x00C4, 0x00AD, 0x0081, 0x200B, 0xD83D, 0xDE00, 0xDE01, 0x00E9, 0xFF05};

TEST_F(LikeTest, MatchLikePatternAgreesWithTheEarlierMatcher) {
    // The earlier byte table: for every byte, the smallest byte equal to it.
    uint8_t classes[256];
    for (int b = 0; b < 256; ++b) {
        classes[b] = static_cast<uint8_t>(b);
        for (int c = 0; c < b; ++c)
            if (classes[c] == c && EarlierEqual(platform::AnsiCharToWide(static_cast<unsigned char>(b)),
                                                platform::AnsiCharToWide(static_cast<unsigned char>(c)), true)) {
                classes[b] = static_cast<uint8_t>(c);
                break;
            }
    }
    auto ansiEqual = [&](bool ci) {
        return [&classes, ci](char a, char b) {
            return a == b || (ci && classes[static_cast<uint8_t>(a)] == classes[static_cast<uint8_t>(b)]);
        };
    };
    auto wideEqual = [](bool ci) { return [ci](char16_t a, char16_t b) { return a == b || (ci && EarlierEqual(a, b, true)); }; };
    std::mt19937 random(2024);
    int failures = 0;
    int matched = 0;
    const int rounds = 3000;
    for (int round = 0; round < rounds && failures < 10; ++round) {
        const std::string value = liketest::RandomWord(random, AnsiLikeChars, round % 20 == 0 ? 150 : 24);
        const std::string pattern = liketest::RandomPattern(random, AnsiLikeChars, value);
        const std::u16string wideValue = liketest::RandomWord(random, WideLikeChars, round % 20 == 0 ? 150 : 24);
        const std::u16string widePattern = liketest::RandomPattern(random, WideLikeChars, wideValue);
        for (const bool ci : {false, true}) {
            const bool expected = EarlierMatch(value.data(), value.size(), pattern.data(), pattern.size(), ansiEqual(ci));
            matched += expected;
            if (MatchLikePattern(value.c_str(), pattern.c_str(), ci) != expected && ++failures <= 10)
                ADD_FAILURE() << "ANSI round " << round << " ci " << ci;
            const bool wideExpected = EarlierMatch(wideValue.data(), wideValue.size(), widePattern.data(),
                                                   widePattern.size(), wideEqual(ci));
            matched += wideExpected;
            if (MatchLikePatternWide(wideValue.c_str(), widePattern.c_str(), ci) != wideExpected && ++failures <= 10)
                ADD_FAILURE() << "wide round " << round << " ci " << ci;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(matched, rounds / 2);  // both outcomes common
    EXPECT_LT(matched, 4 * rounds - rounds / 2);
}

// The amendment is the only change: the earlier and the amended equality differ only
// for two different characters that the collator ignores.
TEST_F(LikeTest, OnlyIgnoredCharactersChangedTheirEquality) {
    int changed = 0;
    for (const char16_t a : WideLikeChars)
        for (const char16_t b : WideLikeChars) {
            if (EarlierEqual(a, b, false) == EarlierEqual(a, b, true)) continue;
            ++changed;
            EXPECT_TRUE(IgnoredByCollator(a) && IgnoredByCollator(b) && a != b) << int(a) << " " << int(b);
        }
    EXPECT_GT(changed, 0);
}

TEST_F(LikeTest, TextBufferLength) {
    const char ansi[] = "abc";
    const char16_t wide[] = u"ab\u0100";  // 0x0100 holds a zero byte at an even offset + 1
    EXPECT_EQ(TextBufferLength(ansi, aftString), 3);
    EXPECT_EQ(TextBufferLength(wide, aftWideString), 6);
    EXPECT_EQ(TextBufferLength(wide, aftWideMemo), 6);
    EXPECT_EQ(TextBufferLength(nullptr, aftWideChar), 0);
    EXPECT_EQ(TextBufferLength(wide, aftString), 1);  // 'a' then a zero byte
}

TEST_F(LikeTest, ReservedWordText) {
    EXPECT_EQ(GetReservedWordText(rwABSOLUTE), ReservedWordTexts[0]);
    EXPECT_EQ(GetReservedWordText(rwGROUP_CONCAT), ReservedWordTexts[rwGROUP_CONCAT]);
    EXPECT_EQ(GetReservedWordText(rwNone), "");
}

// ---- BLOB literals ---------------------------------------------------------------------

TEST_F(LikeTest, BlobLiterals) {
    struct Case {
        std::function<void*(std::string_view, int32_t*)> Decode;
        std::string Text;
        std::vector<uint8_t> Bytes;
    };
    const Case cases[] = {
        {DecodeHEXToBuffer, "0x1F2E", {0x1F, 0x2E}},
        {DecodeHEXToBuffer, "", {}},
        {DecodeMIME64ToBuffer, "YWJj", {'a', 'b', 'c'}},
        {DecodeMIME64ToBuffer, "", {}},
    };
    for (const auto& c : cases) {
        int32_t size = -1;
        void* block = c.Decode(c.Text, &size);
        EXPECT_EQ(size, static_cast<int32_t>(c.Bytes.size())) << c.Text;
        if (c.Bytes.empty()) {
            EXPECT_EQ(block, nullptr) << c.Text;
            continue;
        }
        ASSERT_NE(block, nullptr) << c.Text;
        EXPECT_EQ(MemoryManager->GetMemoryBufferSize(block), static_cast<int64_t>(c.Bytes.size()));
        const auto* p = static_cast<const uint8_t*>(block);
        EXPECT_EQ(std::vector<uint8_t>(p, p + size), c.Bytes) << c.Text;
        MemoryManager->FreeAndNilMem(block);
    }
    EXPECT_THROW(DecodeHEXToBuffer("12G"), EStringFormat);
    EXPECT_EQ(EncodeMIME64("abc", 3), "YWJj");
}

}  // namespace
}  // namespace qr4
