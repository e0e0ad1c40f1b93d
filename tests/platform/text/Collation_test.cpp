#include "platform/text/Collation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::CompareText;
using platform::CompareTextAnsi;
using platform::AsciiCollationKey;
using platform::CollationKey;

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
    EXPECT_EQ(CompareTextAnsi("\xFF", "\x9F", true), 0);   // y with diaeresis at 0xFF and 0x9F
    EXPECT_EQ(CompareTextAnsi("5", "10", false), 1);
}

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
        std::string narrow(texts[i].begin(), texts[i].end()), fromNarrow;
        ASSERT_TRUE(AsciiCollationKey(narrow, fromNarrow));
        EXPECT_EQ(fromNarrow, ascii[i]);
    }
    std::vector<size_t> order(texts.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return full[a] < full[b]; });
    for (size_t i = 1; i < order.size(); ++i) {
        const size_t a = order[i - 1], b = order[i];
        ASSERT_EQ(ascii[a] < ascii[b], full[a] < full[b]) << std::string(texts[a].begin(), texts[a].end()) << " | "
                                                          << std::string(texts[b].begin(), texts[b].end());
        ASSERT_EQ(ascii[a] == ascii[b], full[a] == full[b]);
    }
}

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
    std::mt19937 random(7);
    for (std::u16string alphabet : alphabets) {
        if (alphabet.empty())
            for (char16_t c = 0x20; c <= 0x7E; ++c) alphabet.push_back(c);
        std::vector<std::u16string> texts;
        for (int i = 0; i < 4000; ++i) {
            std::u16string t(random() % 9, u' ');
            for (char16_t& c : t) c = alphabet[random() % alphabet.size()];
            texts.push_back(t);
        }
        ExpectAsciiKeysOrderAsTheCollator(texts);
    }
}

TEST(AsciiCollationKeys, RefusedBeyondPrintableAscii) {
    std::string key;
    const std::u16string refused[] = {u"caf\u00E9", u"a\tb", u"line\n", std::u16string(1, u'\0'), u"\u007F", u"\u0100"};
    for (const std::u16string& t : refused) EXPECT_FALSE(AsciiCollationKey(t, key));
    EXPECT_FALSE(AsciiCollationKey(std::string_view("caf\xE9"), key));
    EXPECT_FALSE(AsciiCollationKey(std::string_view("\x80"), key));
    EXPECT_TRUE(AsciiCollationKey(std::string_view(""), key));
}

}  // namespace
