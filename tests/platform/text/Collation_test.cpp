/*
 * Checks that the quick ASCII routes to text order give the same answers as the general collator.
 * The opening tests pin CompareText and CompareTextAnsi to fixed results, and later tests build on
 * that as a chain of references: CollationKey judges AsciiCollationKey, CompareText judges
 * CompareAsciiText, and CompareAsciiText judges CompareAsciiTextInPlace. The ASCII functions tell
 * by their bool return whether they took the text and put the answer in an out parameter, so the
 * helpers check both. Random texts come from generators with fixed seeds, so a failing pair comes
 * up again on the next run.
 */
#include "platform/text/Collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using platform::CompareText;
using platform::CompareTextAnsi;
using platform::AsciiCollationKey;
using platform::CollationKey;
using platform::CompareAsciiText;
using platform::CompareAsciiTextInPlace;

// A row holds one direction only; the test gets the swapped answer by negation. The numbers are
// therefore exact results (-1, 0 or 1), not just signs.
struct CompareCase {
    std::u16string A;
    std::u16string B;
    int CaseSensitive;
    int CaseInsensitive;
};

TEST(Collation, KnownOrders) {
    const CompareCase cases[] = {
        {u"abc", u"ABC", -1, 0},
        {u"abc", u"abc", 0, 0},
        {u"a-b", u"ab", -1, -1},  // punctuation counts (before letters), even without case
        {u"a b", u"ab", -1, -1},
        {u"5", u"10", 1, 1},    // text order, not numeric
        {u"abc", u"abd", -1, -1},
        {u"", u"a", -1, -1},
        {u"", u"", 0, 0},
        {u"\u00E9", u"e", 1, 1},  // accents still count
        {u"\u00C9", u"\u00E9", 1, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const CompareCase& c = cases[i];
        SCOPED_TRACE(i);
        // For "abc" and "ABC" these four lines ask for -1, 1, 0 and 0: lower case sorts first when
        // case counts, and swapping the texts must mirror the answer.
        EXPECT_EQ(CompareText(c.A, c.B, false), c.CaseSensitive);
        EXPECT_EQ(CompareText(c.B, c.A, false), -c.CaseSensitive);
        EXPECT_EQ(CompareText(c.A, c.B, true), c.CaseInsensitive);
        EXPECT_EQ(CompareText(c.B, c.A, true), -c.CaseInsensitive);
    }
}

TEST(Collation, AnsiThroughCodePage) {
    EXPECT_EQ(CompareTextAnsi("abc", "ABC", true), 0);
    EXPECT_EQ(CompareTextAnsi("abc", "ABC", false), -1);
    EXPECT_EQ(CompareTextAnsi("\xE9", "\xC9", true), 0);   // e acute, both cases
    // This pair shows that the bytes go through the code page: 0x9F is U+0178 there, while taking
    // the byte value as the character would give a control code that matches no letter.
    EXPECT_EQ(CompareTextAnsi("\xFF", "\x9F", true), 0);   // y with diaeresis at 0xFF and 0x9F
    EXPECT_EQ(CompareTextAnsi("5", "10", false), 1);
}

// Four threads compare at once, and each switches between the two strengths on every pass, so a
// setting shared between calls would show up as a wrong answer. Each thread counts in its own
// element of a vector that keeps its size while they run, so the counters need no lock.
TEST(Collation, SharedByThreads) {
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < 2000; ++i) {
                if (CompareText(u"abc", u"ABC", true) != 0) ++wrong[t];
                if (CompareText(u"abc", u"ABC", false) != -1) ++wrong[t];
            }
        });
    // The counts may be read only after every thread has ended, and destroying a std::thread that
    // is still joinable would terminate the program.
    for (auto& th : threads) th.join();
    for (int w : wrong) EXPECT_EQ(w, 0);
}

// Texts ordered by the collator's keys must be ordered alike by the ASCII keys, with
// equal keys in exactly the same places: then both keys order every pair alike.
void ExpectAsciiKeysOrderAsTheCollator(const std::vector<std::u16string>& texts) {
    std::vector<std::string> full, ascii(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        full.push_back(CollationKey(texts[i], false));
        ASSERT_TRUE(AsciiCollationKey(texts[i], ascii[i]));
        // Copying unit by unit into a std::string loses nothing only because the callers pass
        // characters from 0x20 to 0x7E. The narrow overload must then build the very same key as
        // the wide one.
        std::string narrow(texts[i].begin(), texts[i].end()), fromNarrow;
        ASSERT_TRUE(AsciiCollationKey(narrow, fromNarrow));
        EXPECT_EQ(fromNarrow, ascii[i]);
    }
    std::vector<size_t> order(texts.size());
    std::iota(order.begin(), order.end(), 0);
    // Indices are sorted, not texts, so both key lists stay aligned with the texts. Checking
    // neighbours in this order is enough, because order and equality carry over from neighbour to
    // neighbour; 9121 texts would otherwise mean over 41 million pairs.
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return full[a] < full[b]; });
    for (size_t i = 1; i < order.size(); ++i) {
        const size_t a = order[i - 1], b = order[i];
        ASSERT_EQ(ascii[a] < ascii[b], full[a] < full[b]) << std::string(texts[a].begin(), texts[a].end()) << " | "
                                                          << std::string(texts[b].begin(), texts[b].end());
        // The check above can't tell "equal" from "greater": with equal full keys and ASCII keys
        // in falling order, both less-than tests are false and agree. This one catches that.
        ASSERT_EQ(ascii[a] == ascii[b], full[a] == full[b]);
    }
}

// There are 95 characters from 0x20 to 0x7E, which makes 1 + 95 + 95 * 95 = 9121 texts, the empty
// one included.
TEST(AsciiCollationKeys, EveryTextOfUpToTwoCharacters) {
    std::vector<std::u16string> texts{u""};
    for (char16_t a = 0x20; a <= 0x7E; ++a) {
        texts.push_back(std::u16string(1, a));
        for (char16_t b = 0x20; b <= 0x7E; ++b) texts.push_back(std::u16string{a, b});
    }
    ExpectAsciiKeysOrderAsTheCollator(texts);
}

TEST(AsciiCollationKeys, RandomTextsOverSmallAndFullAlphabets) {
    // Small alphabets make texts that differ only in case, punctuation or length.
    const std::u16string alphabets[] = {u"aAbB", u"aA -.", u"xX9_ ", u"eE'-,;:!?", u"zZ0123456789", u""};
    // The standard fixes the output of mt19937 for a given seed, and plain remainders are used
    // instead of a library distribution, whose results may differ between implementations.
    std::mt19937 random(7);
    // The alphabet is taken by copy because the empty entry, which stands for all printable ASCII,
    // is filled in here. Left empty, it would make the remainder below divide by zero.
    for (std::u16string alphabet : alphabets) {
        if (alphabet.empty())
            for (char16_t c = 0x20; c <= 0x7E; ++c) alphabet.push_back(c);
        std::vector<std::u16string> texts;
        for (int i = 0; i < 4000; ++i) {
            // Lengths run from 0 to 8, so the short texts repeat often and the check on equal keys
            // has something to compare.
            std::u16string t(random() % 9, u' ');
            for (char16_t& c : t) c = alphabet[random() % alphabet.size()];
            texts.push_back(t);
        }
        ExpectAsciiKeysOrderAsTheCollator(texts);
    }
}

// The ASCII comparison answers as the collator does, in both widths and both strengths,
// and either way round.
void ExpectAsciiCompareAsTheCollator(const std::u16string& a, const std::u16string& b) {
    const std::string na(a.begin(), a.end()), nb(b.begin(), b.end());
    for (bool caseInsensitive : {false, true}) {
        const int expected = CompareText(a, b, caseInsensitive);
        // 2 is not an answer a comparison gives, so a call that returns true without storing its
        // result can't pass by chance.
        int wide = 2, narrow = 2, back = 2;
        ASSERT_TRUE(CompareAsciiText(a, b, caseInsensitive, wide));
        ASSERT_TRUE(CompareAsciiText(na, nb, caseInsensitive, narrow));
        ASSERT_TRUE(CompareAsciiText(nb, na, caseInsensitive, back));
        ASSERT_EQ(wide, expected) << na << " | " << nb << " case-insensitive " << caseInsensitive;
        ASSERT_EQ(narrow, expected) << na << " | " << nb;
        ASSERT_EQ(back, -expected) << na << " | " << nb;
    }
}

TEST(AsciiCompare, KnownOrders) {
    // No expected values are listed, since the helper asks CompareText for them. The rows mix
    // kinds of difference: "aB" and "Ab" differ in case at two places in opposite directions, "ab"
    // and "abC" only in length, "Ab" and "aa" in both case and letter.
    const std::u16string cases[][2] = {
        {u"abc", u"ABC"}, {u"abc", u"abc"}, {u"a-b", u"ab"}, {u"a b", u"ab"}, {u"5", u"10"},
        {u"", u"a"},      {u"", u""},       {u"Ab", u"aa"},  {u"aB", u"Ab"},  {u"ab", u"abC"},
        {u"AB", u"ab "},  {u"city12", u"city112"}, {u"name9", u"Name10"}, {u"~", u"!"}, {u"_a", u"a_"},
    };
    for (const auto& c : cases) ExpectAsciiCompareAsTheCollator(c[0], c[1]);
}

TEST(AsciiCompare, EveryPairOfTextsOfUpToOneCharacterAndTwoCharacterSamples) {
    std::vector<std::u16string> texts{u""};
    for (char16_t a = 0x20; a <= 0x7E; ++a) texts.push_back(std::u16string(1, a));
    for (const std::u16string& a : texts)
        for (const std::u16string& b : texts) ExpectAsciiCompareAsTheCollator(a, b);
    // All pairs of two-character texts would be 9025 * 9025, over 81 million, so 20000 of them are
    // sampled. The 96 shorter texts above are few enough to pair completely.
    std::mt19937 random(11);
    for (int i = 0; i < 20000; ++i) {
        std::u16string a(2, u' '), b(2, u' ');
        for (char16_t& c : a) c = static_cast<char16_t>(0x20 + random() % 95);
        for (char16_t& c : b) c = static_cast<char16_t>(0x20 + random() % 95);
        ExpectAsciiCompareAsTheCollator(a, b);
    }
}

TEST(AsciiCompare, RandomTextsOverSmallAndFullAlphabets) {
    // Small alphabets make pairs that differ only in case, punctuation or length.
    const std::u16string alphabets[] = {u"aAbB", u"aA -.", u"xX9_ ", u"eE'-,;:!?", u"zZ0123456789", u""};
    std::mt19937 random(13);
    for (std::u16string alphabet : alphabets) {
        if (alphabet.empty())
            for (char16_t c = 0x20; c <= 0x7E; ++c) alphabet.push_back(c);
        for (int i = 0; i < 4000; ++i) {
            std::u16string a(random() % 9, u' '), b(random() % 9, u' ');
            for (char16_t& c : a) c = alphabet[random() % alphabet.size()];
            for (char16_t& c : b) c = alphabet[random() % alphabet.size()];
            // The part of a that goes in front is as long as the shorter text: a = "aAbB" and b =
            // "bA" give b = "aAbA", which first differs at the fourth character. Without this,
            // most random pairs would be decided by their first characters.
            if (random() % 4 == 0) b = a.substr(0, b.size() < a.size() ? b.size() : a.size()) + b;  // shared prefix
            ExpectAsciiCompareAsTheCollator(a, b);
        }
    }
}

TEST(AsciiCompare, RefusedBeyondPrintableAsciiInEitherTextAnywhere) {
    // The zero text is built by count, because a literal holding only a zero would convert to an
    // empty string, which is accepted.
    const std::u16string refused[] = {u"caf\u00E9", u"a\tb", u"line\n", std::u16string(1, u'\0'), u"\u007F",
                                      u"\u0100",    u"\u00E9"};
    for (const std::u16string& t : refused)
        for (const std::u16string& other : {std::u16string(u"a"), std::u16string(u"zzzzzzzzzz"), std::u16string()}) {
            int result = 7;
            EXPECT_FALSE(CompareAsciiText(t, other, false, result));
            EXPECT_FALSE(CompareAsciiText(other, t, true, result));
            EXPECT_EQ(result, 7);
        }
    int result = 7;
    EXPECT_FALSE(CompareAsciiText(std::string_view("b\xE9"), std::string_view("a"), false, result));
    EXPECT_FALSE(CompareAsciiText(std::string_view("a"), std::string_view("b\x80"), true, result));
    // The control byte comes after the shorter text has ended, so checking only the common length
    // would miss it.
    EXPECT_FALSE(CompareAsciiText(std::string_view("ab"), std::string_view("ab\x01"), true, result));
    EXPECT_EQ(result, 7);
}

// The in-place comparison of two texts laid in buffers of Bound bytes (each ending at its
// first zero or at the bound, other bytes after the zero) answers, refuses and leaves the
// result alone exactly as CompareAsciiText does on the texts up to their ends.
void ExpectInPlaceAsTheAsciiCompare(const std::string& a, const std::string& b, size_t bound) {
    // When the buffer holds no zero, find gives npos and the minimum turns that into the whole
    // buffer. The buffers must hold at least bound bytes, as those of InPlaceBuffer do.
    const auto textOf = [bound](const std::string& buffer) {
        const std::string_view all(buffer.data(), bound);
        return all.substr(0, std::min(all.find('\0'), all.size()));
    };
    for (bool caseInsensitive : {false, true}) {
        int expected = 7, got = 7, back = 7;
        const bool known = CompareAsciiText(textOf(a), textOf(b), caseInsensitive, expected);
        ASSERT_EQ(CompareAsciiTextInPlace(a.data(), b.data(), bound, caseInsensitive, got), known)
            << textOf(a) << " | " << textOf(b) << " bound " << bound;
        ASSERT_EQ(CompareAsciiTextInPlace(b.data(), a.data(), bound, caseInsensitive, back), known);
        ASSERT_EQ(got, expected) << textOf(a) << " | " << textOf(b) << " bound " << bound;
        // After a refusal back must still be 7; negating expected without asking known would look
        // for -7.
        ASSERT_EQ(back, known ? -expected : 7);
    }
}

// A buffer of Bound bytes: the text, then (when room is left) a zero, then filler.
std::string InPlaceBuffer(const std::string& text, size_t bound, char filler) {
    // With bound 5 and filler 'x', "abc" becomes "abc", a zero and one 'x'; with bound 3 it has no
    // zero, and with bound 2 it is cut to "ab". The size is at most bound before the resize, so
    // that step only adds filler.
    std::string buffer = text.substr(0, bound);
    if (buffer.size() < bound) buffer.push_back('\0');
    buffer.resize(bound, filler);
    return buffer;
}

TEST(AsciiCompareInPlace, KnownPairsAtEveryBound) {
    // Several differences sit on either side of an eight-byte edge: "abcdefg\x01" has its control
    // as the eighth byte, "abcdefgh\x7F" its DEL as the ninth.
    const char* cases[][2] = {
        {"city12", "city112"}, {"name123456", "name654321"}, {"abc", "ABC"}, {"", ""}, {"", "a"},
        {"a-b", "ab"}, {"ab", "abC"}, {"abcdefghijklmnop", "abcdefghijklmnoP"}, {"abcdefgh", "abcdefgh"},
        {"abcdefghi", "abcdefgh"}, {"abcdefg\x01", "abcdefg\x01"}, {"abcdefgh\x7F", "abcdefgh"},
        {"abc\xE9", "abd"}, {"abd", "abc\x80"}, {"a\tb", "a\tb"}, {"same text!", "same text!"},
        {"0123456789abcdefXYZ", "0123456789abcdefxyz"}, {"\x01", ""}, {"zzzzzzzzzzzzzzzzzzzzzzzzzz~", "zz"}};
    // The fillers expose reads past the zero: 'x' would count as more text, while 0x01 and 0xFF
    // would cause a refusal.
    for (const auto& c : cases)
        for (size_t bound = 0; bound <= 30; ++bound)
            for (char filler : {'\0', 'x', '\x01', '\xFF'})
                ExpectInPlaceAsTheAsciiCompare(InPlaceBuffer(c[0], bound, filler), InPlaceBuffer(c[1], bound, filler),
                                               bound);
}

TEST(AsciiCompareInPlace, RandomTextsWithOtherBytesAnywhere) {
    // Shared starts of every length cross the eight-byte steps; other bytes (a zero, a
    // control, DEL, bytes above 0x7F) fall before, at and after the first difference.
    const std::string alphabets[] = {"aAbB", "aA -.", "xX9_ ", "aAb\x01", "aA\x7F\x80", "ab\xE9", "aA"};
    std::mt19937 random(17);
    for (const std::string& alphabet : alphabets)
        for (int i = 0; i < 6000; ++i) {
            // Bounds reach 25 and the texts 27 characters or more, so some texts are cut at the
            // bound and end without a zero.
            const size_t bound = random() % 26;
            std::string a(random() % 28, ' '), b(random() % 28, ' ');
            for (char& c : a) c = alphabet[random() % alphabet.size()];
            for (char& c : b) c = alphabet[random() % alphabet.size()];
            if (random() % 2 == 0) b = a.substr(0, std::min(a.size(), b.size())) + b;  // shared start
            const char filler = static_cast<char>(random() % 256);
            ExpectInPlaceAsTheAsciiCompare(InPlaceBuffer(a, bound, filler), InPlaceBuffer(b, bound, filler), bound);
        }
}

// Only the return value is checked here; unlike the comparisons, these calls are not asked to
// leave the key alone when they refuse. The empty text has no character to refuse and gets a key.
TEST(AsciiCollationKeys, RefusedBeyondPrintableAscii) {
    std::string key;
    const std::u16string refused[] = {u"caf\u00E9", u"a\tb", u"line\n", std::u16string(1, u'\0'), u"\u007F", u"\u0100"};
    for (const std::u16string& t : refused) EXPECT_FALSE(AsciiCollationKey(t, key));
    EXPECT_FALSE(AsciiCollationKey(std::string_view("caf\xE9"), key));
    EXPECT_FALSE(AsciiCollationKey(std::string_view("\x80"), key));
    EXPECT_TRUE(AsciiCollationKey(std::string_view(""), key));
}

}  // namespace
