/*
 * Checks the tables that group characters equal under case-insensitive comparison. Class maps a
 * character to the smallest member of its group, and Next leads from each member to the following
 * one and from the last back to the first. The wide table is compared with CompareText, and the
 * byte table is then compared with the wide one through the code page, so errors in the wide table
 * would carry over. A last test holds collation keys to the same comparison.
 */
#include "platform/text/CharClasses.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"

namespace {

using platform::CompareText;
using platform::IgnoreCaseClassesAnsi;
using platform::IgnoreCaseClassesWide;

// A character is ignored when it compares equal to the empty text. The view points at the
// parameter itself, which lives until the call returns.
bool Ignored(char16_t c) { return CompareText(std::u16string_view(&c, 1), u"", true) == 0; }

bool CollatorEqual(char16_t a, char16_t b) {
    return CompareText(std::u16string_view(&a, 1), std::u16string_view(&b, 1), true) == 0;
}

TEST(CharClasses, KnownClasses) {
    struct Case {
        char16_t A;
        char16_t B;
        bool Equal;
    };
    const Case cases[] = {
        {u'a', u'A', true},          {u'a', u'\u00AA', true},     // feminine ordinal
        {u'2', u'\u00B2', true},     {u'a', u'\uFF21', true},     // superscript two, full-width A
        {u'\u03C2', u'\u03A3', true}, {u'\u00E4', u'\u00C4', true}, // final sigma, capital sigma
        {u'a', u'\u00E4', false},    {u'e', u'\u00E9', false},    // accents count
        {u'a', u'b', false},         {u'%', u'\uFF05', true},
        {0x11, 0x19, false},         {0x11, 0x00AD, false},       // ignored characters stay apart
        {0x200B, 0x200C, false},     {0xD83D, 0xD840, false},     // surrogates are distinct units
    };
    const auto& classes = IgnoreCaseClassesWide();
    for (const Case& c : cases)
        EXPECT_EQ(classes.Class[c.A] == classes.Class[c.B], c.Equal) << int(c.A) << " " << int(c.B);
}

// Every class is a ring in ascending order from its smallest member, which Class names.
TEST(CharClasses, ClassesAreAscendingRings) {
    const auto& classes = IgnoreCaseClassesWide();
    std::vector<bool> seen(65536, false);
    for (size_t c = 0; c < 65536; ++c) {
        // Only the smallest member of a class names itself, so each ring is walked once, from its
        // start.
        if (classes.Class[c] != c) continue;
        char16_t member = static_cast<char16_t>(c);
        size_t members = 0;
        do {
            ASSERT_FALSE(seen[member]) << int(member);
            seen[member] = true;
            ASSERT_EQ(classes.Class[member], c);
            const char16_t next = classes.Next[member];
            // Each step must climb or return to the start. From 'A' the ring passes 'a' and later
            // U+00AA before it comes back to 'A'.
            ASSERT_TRUE(next > member || next == c) << int(member);
            member = next;
            ASSERT_LT(++members, 65536u);
        } while (member != c);
    }
    // A character left unseen belongs to a class whose ring does not reach it.
    for (size_t c = 0; c < 65536; ++c) EXPECT_TRUE(seen[c]) << c;
}

// The table says what the collator says about two characters, except that an ignored
// character equals only itself. Checked on every pair of a sample of the ranges.
TEST(CharClasses, AgreesWithTheCollator) {
    std::vector<char16_t> sample;
    for (char16_t c = 0x01; c < 0x250; ++c) sample.push_back(c);
    for (const char16_t c : std::u16string_view(u"\u0363\u1D43\u2090\u24B6\u24D0\uFF21\uFF41\u03A3\u03C2\u03C3"
                                                u"\u0130\u0131\u212A\u00DF\u200B\u200C\uFEFF\uFF05\uFE6A"))
        sample.push_back(c);
    sample.insert(sample.end(), {0xD800, 0xD83D, 0xDC00, 0xDE00});
    const auto& classes = IgnoreCaseClassesWide();
    int failures = 0;
    for (const char16_t a : sample)
        for (const char16_t b : sample) {
            // U+200B and U+200C both compare equal to the empty text and so to each other, yet the
            // table must keep them apart; a == b still lets each equal itself.
            const bool expected = a == b || (CollatorEqual(a, b) && !Ignored(a) && !Ignored(b));
            // The counter rises only on a mismatch, and just the first ten are printed, so a
            // broken table does not flood the log. The check after the loops still sees the full
            // count.
            if ((classes.Class[a] == classes.Class[b]) != expected && ++failures <= 10)
                ADD_FAILURE() << int(a) << " " << int(b);
        }
    EXPECT_EQ(failures, 0);
}

// Bytes are equal exactly when their characters in the code page are.
TEST(CharClasses, AnsiClassesFollowTheCodePage) {
    const auto& ansi = IgnoreCaseClassesAnsi();
    const auto& wide = IgnoreCaseClassesWide();
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const bool wideEqual = wide.Class[platform::AnsiCharToWide(static_cast<unsigned char>(a))] ==
                                   wide.Class[platform::AnsiCharToWide(static_cast<unsigned char>(b))];
            ASSERT_EQ(ansi.Class[a] == ansi.Class[b], wideEqual) << a << " " << b;
        }
        // Class names the smallest member, so it can never exceed the byte itself. The next line
        // checks that a step along Next stays inside the class.
        EXPECT_LE(ansi.Class[a], a);
        EXPECT_EQ(ansi.Class[ansi.Next[a]], ansi.Class[a]);
    }
    // 'A' is 0x41 and 'a' is 0x61, so the capital is the smaller and names the class.
    EXPECT_EQ(ansi.Class[0xAA], 'A');  // feminine ordinal
    EXPECT_EQ(ansi.Class[0xB2], '2');  // superscript two
    // 0x11 and 0x19 are ignored by the collator, so each forms a class alone.
    EXPECT_EQ(ansi.Class[0x11], 0x11);
    EXPECT_EQ(ansi.Class[0x19], 0x19);
}

TEST(Collation, KeysAreEqualExactlyWhenTextsCompareEqual) {
    // The empty text, U+0011 and U+00AD are listed together so that ignored characters are held to
    // the rule too.
    const std::u16string texts[] = {u"", u"a", u"A", u"\u00E4", u"\u00C4", u"ab", u"aB", u"\x11", u"\u00AD", u"b"};
    for (const bool caseInsensitive : {false, true})
        for (const auto& a : texts)
            for (const auto& b : texts)
                EXPECT_EQ(platform::CollationKey(a, caseInsensitive) == platform::CollationKey(b, caseInsensitive),
                          CompareText(a, b, caseInsensitive) == 0);
    // A key of more than 300 units for 300 characters shows that a long text's key is not cut
    // short.
    EXPECT_EQ(platform::CollationKey(std::u16string(300, u'x'), false).size() > 300, true);
}

}  // namespace
