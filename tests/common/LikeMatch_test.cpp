/*
 * Compares the LIKE matcher with a slow table-driven reference, on random text and on a list of
 * known answers, for byte and for 16-bit characters. Class tables built here say which characters
 * count as equal; a null table pointer asks for exact comparison. Every random pair goes through
 * the matcher with explicit lengths and again as zero-terminated text, and both answers must equal
 * the reference. Further down, the vector scans and the wide length function beneath the matcher
 * are held against their plain loops. The random generators have fixed seeds, so a failing round
 * comes back on the next run.
 */
#include "common/LikeMatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "common/LikeScan.h"

namespace {

using common::MatchLike;
using common::TLikeClasses;
using common::ZeroTerminated;
namespace detail = common::like_detail;

// Class tables made of the given groups; every other character is alone.
template <class Unit, size_t Count>
struct TTestClasses {
    // The smallest member of a character's group, so two characters are equal under the classes
    // exactly when their entries here are.
    std::array<Unit, Count> Class;
    // The next member of the same group, the last leading back to the first; a character that is
    // alone leads to itself.
    std::array<Unit, Count> Next;
    // Points into the two arrays of this same object, so a copy of the struct would still refer to
    // the arrays of the one it was copied from.
    TLikeClasses<Unit> View;

    explicit TTestClasses(std::initializer_list<std::vector<Unit>> groups) {
        for (size_t c = 0; c < Count; ++c) Class[c] = Next[c] = static_cast<Unit>(c);
        // Each group is taken by value because the elements of an initializer list are const and
        // the group is sorted here.
        for (std::vector<Unit> group : groups) {
            std::sort(group.begin(), group.end());
            for (size_t i = 0; i < group.size(); ++i) {
                // For {0xE4, 0xC4} the sorted group is 0xC4, 0xE4: both get class 0xC4, Next[0xC4]
                // is 0xE4, and the modulo takes Next[0xE4] back to 0xC4.
                Class[group[i]] = group[0];
                Next[group[i]] = group[(i + 1) % group.size()];
            }
        }
        View = {Class.data(), Next.data()};
    }
};

// Up to four members: an exact scan; five or more: the scan from a threshold.
const TTestClasses<uint8_t, 256> AnsiClasses({{'A', 'a'}, {'B', 'b'}, {'C', 'c', 0x80, 0x90, 0xA0, 0xC3}, {0xE4, 0xC4}});
// The groups reach across distant code points, and one holds 0xD800, half of a surrogate pair,
// since matching goes by single 16-bit units.
const TTestClasses<char16_t, 65536> WideClasses({{u'A', u'a', 0x00AA, 0xFF21, 0xFF41},
                                                 {u'B', u'b'},
                                                 {u'x', 0x03A3, 0x03C2, 0x03C3},
                                                 {0x00E4, 0x00C4, 0xD800},
                                                 {0x0100, 0x0101, 0x0102, 0x0103, 0x0104}});

// The rule written plainly: "%" takes any run, the empty one included.
template <class Unit>
bool ReferenceLike(const Unit* value, size_t n, const Unit* pattern, size_t m, const TLikeClasses<Unit>* classes) {
    // Row i, column j: the pattern from j matches the value from i.
    std::vector<char> matches((n + 2) * (m + 1), 0);
    auto at = [&](size_t i, size_t j) -> char& { return matches[i * (m + 1) + j]; };
    // Rows run from the end of the value upwards and columns from the end of the pattern, because
    // a cell is worked out from the cells below it, to its right and diagonally between them.
    for (size_t i = n + 1; i-- > 0;) {
        // An exhausted pattern matches only when the value is exhausted too.
        at(i, m) = i == n;
        for (size_t j = m; j-- > 0;) {
            const Unit p = pattern[j];
            if (p == '%') {
                // The wildcard either takes nothing more, which moves on in the pattern, or takes
                // one character and stays. At the end of the value only the first is possible.
                at(i, j) = at(i, j + 1) || (i < n && at(i + 1, j));
            } else if (i < n) {
                // Any other pattern character needs a character of the value, so with i == n the
                // cell keeps its initial 0.
                const Unit v = value[i];
                const bool equal = p == '_' || p == v || (classes != nullptr && classes->Class[p] == classes->Class[v]);
                at(i, j) = equal && at(i + 1, j + 1);
            }
        }
    }
    return at(0, 0) != 0;
}

template <class Unit>
std::string Shown(const std::basic_string<Unit>& text) {
    std::string shown;
    for (const Unit c : text) {
        if (c >= 0x20 && c < 0x7F)
            shown += static_cast<char>(c);
        else
            shown += "\\x" + std::to_string(static_cast<unsigned>(c));
    }
    return "'" + shown + "'";
}

// The byte form of MatchLike takes const char*, while the tests hold bytes as uint8_t so that
// values from 0x80 up can index the class tables; hence the casts.
template <class Unit>
bool Match(const std::basic_string<Unit>& value, const std::basic_string<Unit>& pattern,
           const TLikeClasses<Unit>* classes) {
    if constexpr (sizeof(Unit) == 1)
        return MatchLike(reinterpret_cast<const char*>(value.data()), value.size(),
                         reinterpret_cast<const char*>(pattern.data()), pattern.size(), classes);
    else
        return MatchLike(value.data(), value.size(), pattern.data(), pattern.size(), classes);
}

// Here the terminator alone gives the length, so a value or pattern passed in must not contain a
// zero unit.
template <class Unit>
bool MatchZeroTerminated(const std::basic_string<Unit>& value, const std::basic_string<Unit>& pattern,
                         const TLikeClasses<Unit>* classes) {
    if constexpr (sizeof(Unit) == 1)
        return MatchLike(reinterpret_cast<const char*>(value.c_str()), ZeroTerminated,
                         reinterpret_cast<const char*>(pattern.c_str()), ZeroTerminated, classes);
    else
        return MatchLike(value.c_str(), ZeroTerminated, pattern.c_str(), ZeroTerminated, classes);
}

// Random values and patterns over a few characters that the classes join, the
// wildcards among the value's characters too, so that runs meet often.
template <class Unit>
void CompareWithReference(const std::vector<Unit>& valueChars, const TLikeClasses<Unit>& classes, int rounds) {
    std::mt19937 random(20240611);
    std::vector<Unit> patternChars = valueChars;
    // Adds four more of each wildcard to those already among the value's characters. For the 12
    // byte characters that makes 20, of which 10 are wildcards, so patterns have many short runs.
    for (int i = 0; i < 4; ++i) patternChars.insert(patternChars.end(), {Unit('%'), Unit('_')});
    auto word = [&](const std::vector<Unit>& chars, size_t maxLength) {
        std::basic_string<Unit> text(random() % (maxLength + 1), Unit{});
        for (auto& c : text) c = chars[random() % chars.size()];
        return text;
    };
    int failures = 0;
    int matched = 0;
    for (int round = 0; round < rounds && failures < 10; ++round) {
        // Mostly short values, now and then one that spans several vector blocks.
        std::basic_string<Unit> value = word(valueChars, round % 8 == 0 ? 300 : 40);
        const std::basic_string<Unit> pattern = word(patternChars, 12);
        // Each pair is judged once by exact comparison and once with the classes, so matched can
        // reach twice the number of rounds.
        for (const TLikeClasses<Unit>* c : {static_cast<const TLikeClasses<Unit>*>(nullptr), &classes}) {
            const bool expected = ReferenceLike(value.data(), value.size(), pattern.data(), pattern.size(), c);
            matched += expected;
            const bool got = Match(value, pattern, c);
            const bool gotZeroTerminated = MatchZeroTerminated(value, pattern, c);
            if (got != expected || gotZeroTerminated != expected) {
                ++failures;
                ADD_FAILURE() << Shown(value) << " LIKE " << Shown(pattern) << " ci " << (c != nullptr) << " expected "
                              << expected;
            }
        }
        // A zero ends the value early, whatever follows it.
        if (!value.empty()) {
            std::basic_string<Unit> cut = value;
            const size_t at = random() % cut.size();
            cut[at] = 0;
            // The reference gets the text only up to the zero, while Match is told the full length
            // and has to stop at the zero by itself.
            const bool expected = ReferenceLike(cut.data(), at, pattern.data(), pattern.size(), &classes);
            if (Match(cut, pattern, &classes) != expected) {
                ++failures;
                ADD_FAILURE() << Shown(cut) << " LIKE " << Shown(pattern) << " zero at " << at;
            }
        }
    }
    EXPECT_EQ(failures, 0);
    // Both outcomes are common, so neither side of the comparison can pass by itself.
    EXPECT_GT(matched, rounds / 20);
    // With 10000 rounds there are 20000 comparisons, and the number of matches must lie above 500
    // and below 19500.
    EXPECT_LT(matched, 2 * rounds - rounds / 20);
}

TEST(LikeMatch, AgreesWithTheReferenceOnRandomAnsiText) {
    CompareWithReference<uint8_t>({'a', 'A', 'b', 'B', 'c', 'C', 0x80, 0xC3, 0xE4, 0xC4, '%', '_'}, AnsiClasses.View,
                                  10000);
}

TEST(LikeMatch, AgreesWithTheReferenceOnRandomWideText) {
    CompareWithReference<char16_t>({u'a', u'A', 0x00AA, 0xFF41, u'b', u'B', u'x', 0x03A3, 0x03C2, 0x00E4, 0xD800,
                                    0xDC00, 0x0101, 0x0104, u'%', u'_'},
                                   WideClasses.View, 10000);
}

TEST(LikeMatch, KnownAnswers) {
    struct Case {
        std::string Value;
        std::string Pattern;
        bool CaseInsensitive;
        bool Expected;
    };
    // In "%\xC3" "a%" the literal is split because the a would otherwise be read as a further hex
    // digit. That pattern finds "ca" in "cab", as 0xC3 and c share a class.
    const Case cases[] = {
        {"", "", false, true},           {"", "%", false, true},         {"", "%%", false, true},
        {"", "_", false, false},         {"a", "", false, false},        {"a", "a%%", false, true},
        {"abc", "abc%", false, true},    {"abd", "abc%", false, false},  {"ab", "abc%", false, false},
        {"abc", "%c", false, true},      {"abcc", "%bc", false, false},  {"abcbc", "%bc", false, true},
        {"aXbXc", "a%b%c", false, true}, {"ab", "a%b%c", false, false},  {"abc", "%_%_%_%", false, true},
        {"ab", "%_%_%_%", false, false}, {"xaby", "%a_x", false, false}, {"xaby", "%a__%", false, true},
        {"ABC", "a%C", true, true},      {"ABC", "a%C", false, false},   {"cab", "%\xC3" "a%", true, true},
        {"zzz", "%_z_%", false, true},   {"zz", "%_z_%", false, false},  {"aab", "%ab", false, true},
        // The run between two "%" takes its leftmost place and leaves the rest to the end.
        {"abab", "%ab%ab", false, true}, {"aba", "%ab%ab", false, false}, {"aaaa", "%aa%aa", false, true},
    };
    for (const Case& c : cases) {
        const std::basic_string<uint8_t> value(c.Value.begin(), c.Value.end());
        const std::basic_string<uint8_t> pattern(c.Pattern.begin(), c.Pattern.end());
        const TLikeClasses<uint8_t>* classes = c.CaseInsensitive ? &AnsiClasses.View : nullptr;
        EXPECT_EQ(Match(value, pattern, classes), c.Expected) << "'" << c.Value << "' LIKE '" << c.Pattern << "'";
        EXPECT_EQ(MatchZeroTerminated(value, pattern, classes), c.Expected) << c.Value << " " << c.Pattern;
    }
}

// A pattern that ends in "%" after its first run reads only that run of the value; a
// value whose length says more than its bytes hold shows it (the sanitizer build would
// report the read).
TEST(LikeMatch, APrefixPatternReadsOnlyThePrefix) {
    // Three bytes without a terminator: the claimed length of 1000000 goes far past the array, so
    // the matcher has to decide from the first three bytes alone.
    const char value[] = {'a', 'b', 'c'};
    EXPECT_TRUE(MatchLike(value, 1000000, "abc%", ZeroTerminated, nullptr));
    EXPECT_TRUE(MatchLike(value, 1000000, "ab_%%", ZeroTerminated, nullptr));
    EXPECT_FALSE(MatchLike(value, 1000000, "abd%", ZeroTerminated, nullptr));
    EXPECT_TRUE(MatchLike(value, 1000000, "%", ZeroTerminated, nullptr));
    EXPECT_TRUE(MatchLike(nullptr, 0, "%", ZeroTerminated, nullptr));
    // An empty value satisfies "%" but not "_%", which needs one character; the null pointer must
    // not be read in either case.
    EXPECT_FALSE(MatchLike(nullptr, 0, "_%", ZeroTerminated, nullptr));
    EXPECT_TRUE(MatchLike(static_cast<const char16_t*>(nullptr), 0, nullptr, 0, nullptr));
}

template <class Unit>
detail::TUnitFilter<Unit> RandomFilter(std::mt19937& random, const std::vector<Unit>& chars) {
    // Braced initializers are evaluated from left to right, so the random draws come in a fixed
    // order and a round can be repeated.
    detail::TUnitFilter<Unit> filter{{}, static_cast<int>(1 + random() % 4), random() % 3 == 0, 0};
    for (auto& v : filter.Values) v = chars[random() % chars.size()];
    if (filter.HasThreshold) filter.Threshold = random() % 5 == 0 ? 0 : chars[random() % chars.size()];
    return filter;
}

// The vector scans offer the same positions in the same order as the plain loops: each
// round takes every position, or only those a random rule accepts, so that a scan must
// go on past refused positions inside a block.
template <class Unit>
void CompareScans(const std::vector<Unit>& chars) {
    std::mt19937 random(7);
    int failures = 0;
    for (int round = 0; round < 20000 && failures < 10; ++round) {
        std::vector<Unit> text(random() % 80);
        for (auto& c : text) c = chars[random() % chars.size()];
        const size_t size = text.size();
        // The range satisfies from <= to <= size and may be empty. With size 20 and from 15, to
        // falls between 15 and 20.
        const size_t from = size == 0 ? 0 : random() % (size + 1);
        const size_t to = from + (size == from ? 0 : random() % (size - from + 1));
        const uint32_t rule = random() % 4;  // 0: every position; else the multiples of the rule plus one
        // The answer depends on the position alone, so both scans get the same replies however
        // often they ask. Rule 3 accepts 0, 4, 8 and so on.
        auto accept = [rule](size_t at) { return rule == 0 || at % (rule + 1) == 0; };
        const auto first = RandomFilter(random, chars);
        if (detail::scan::Scan(text.data(), from, to, first, accept) !=
            detail::scan::PlainScan(text.data(), from, to, first, accept)) {
            ++failures;
            ADD_FAILURE() << "single, round " << round;
        }
        const size_t distance = random() % 5 + 1;
        // The last position is to - 1 and its partner lies distance further on, so to + distance
        // may not exceed the size. With size 10, to 8 and distance 3 the partner would be at 10,
        // one past the end.
        if (to + distance > size) continue;
        const auto last = RandomFilter(random, chars);
        if (detail::scan::ScanPair(text.data(), from, to, first, distance, last, accept) !=
            detail::scan::PlainScanPair(text.data(), from, to, first, distance, last, accept)) {
            ++failures;
            ADD_FAILURE() << "pair, round " << round;
        }
    }
    EXPECT_EQ(failures, 0);
}

// The characters lie on both sides of the top bit, 0x7F and 0x80 or 0xFFFF and 1, where a signed
// comparison would order them differently from an unsigned one.
TEST(LikeMatch, VectorScansAgreeWithThePlainLoops) {
    CompareScans<uint8_t>({0, 1, 'a', 'b', 'A', 'B', 0x7F, 0x80, 0xFE, 0xFF});
    CompareScans<char16_t>({0, 1, u'a', u'b', u'A', u'B', 0x7F, 0x80, 0x00FF, 0x0100, 0x8000, 0xFFFE, 0xFFFF});
}

// Sixteen starts, two bytes apart, step through 32 bytes of addresses. The highest index written
// is 15 + 59 = 74, well inside the buffer.
TEST(LikeMatch, WideLengthAtEveryAlignment) {
    std::vector<char16_t> buffer(200, u'x');
    for (size_t start = 0; start < 16; ++start)
        for (size_t length = 0; length < 60; ++length) {
            buffer[start + length] = 0;
            EXPECT_EQ(detail::WideLength(buffer.data() + start), length) << start;
            EXPECT_EQ(detail::WideLengthPlain(buffer.data() + start), length) << start;
            // Puts the filler back, or the next, longer text would end at this zero.
            buffer[start + length] = u'x';
        }
}

}  // namespace
