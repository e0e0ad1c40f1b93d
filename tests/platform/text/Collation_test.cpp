#include "platform/text/Collation.h"

#include <gtest/gtest.h>

#include <iterator>
#include <thread>
#include <vector>

namespace {

using platform::CompareText;
using platform::CompareTextAnsi;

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

}  // namespace
