// The random search's draws of ranges against the plain way of drawing them: the
// remainders taken by divide instructions and the ranges drawn so far walked for a repeat.

#include "qr4/storage/tables/QR4RangeDraws.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// One search of Tries draws over Count ranges, the plain way: each draw's range, or -1
// for a range drawn before in the search.
std::vector<int32_t> PlainSearch(std::mt19937& Random, int32_t Count, int32_t Tries) {
    std::vector<int32_t> drawn;
    std::vector<int32_t> named;
    for (int32_t t = 0; t < Tries; ++t) {
        const auto range = static_cast<int32_t>(Random() % 2147483647u % static_cast<uint32_t>(Count));
        const bool again = std::find(drawn.begin(), drawn.end(), range) != drawn.end();
        if (!again) drawn.push_back(range);
        named.push_back(again ? -1 : range);
    }
    return named;
}

std::vector<int32_t> MarkedSearch(qr4::TQR4RangeDraws& Draws, std::mt19937& Random, int32_t Count, int32_t Tries) {
    Draws.Begin(Count);
    std::vector<int32_t> named;
    for (int32_t t = 0; t < Tries; ++t) named.push_back(Draws.Draw(Random));
    return named;
}

}  // namespace

// Searches in a row over range counts that grow, shrink and stay, one generator each way:
// the same ranges, the same repeats, the generator's numbers used alike.
TEST(RangeDraws, SearchesNameTheRangesAndRepeatsOfThePlainDraws) {
    const int32_t counts[] = {1, 2, 3, 11, 11, 64, 7, 330, 1801, 2, 65536, 2147483, 12, 12, 12};
    for (const uint32_t seed : {1u, 1234u, 4321u, 0xDEADBEEFu}) {
        std::mt19937 plain(seed);
        std::mt19937 marked(seed);
        qr4::TQR4RangeDraws draws;
        for (int round = 0; round < 20; ++round) {
            for (const int32_t count : counts) {
                const int32_t tries = count < 20 ? 3 * count + 1 : 10;
                ASSERT_EQ(MarkedSearch(draws, marked, count, tries), PlainSearch(plain, count, tries))
                    << "seed " << seed << ", round " << round << ", " << count << " ranges";
            }
        }
        EXPECT_EQ(marked(), plain());
    }
}

// A range drawn in one search is drawn anew in the next: its mark is of the search before.
TEST(RangeDraws, ARangeDrawnInASearchIsNewToTheNext) {
    qr4::TQR4RangeDraws draws;
    std::mt19937 random(99);
    for (int search = 0; search < 5; ++search) {
        draws.Begin(1);
        EXPECT_EQ(draws.Draw(random), 0);
        EXPECT_EQ(draws.Draw(random), -1);
        EXPECT_EQ(draws.Draw(random), -1);
    }
}
