/*
 * Checks two functions that work together on decimal text: ShortestDecimal writes a floating-point
 * number with as few digits as identify it, and CutDecimals shortens such text to a number of
 * places by rounding or truncating. Because the cut sees digits and not the binary value, its
 * results can be stated exactly as strings.
 */
#include "common/DecimalRound.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace common {
namespace {

// strtold, unlike from_chars, also reads back the numbers below the normal range.
long double ReadBack(const std::string& text) { return std::strtold(text.c_str(), nullptr); }

// The first dropped digit decides the rounding: 4.9e-05 is 0.000049, so at four places a 4 goes
// and 0.0000 stays, while 5e-05 drops a 5 and gives 0.0001. A carry may run through all digits and
// add one in front, as from 9.995 to 10.00.
TEST(DecimalRound, CutsTheDigitsTheNumberShows) {
    const struct {
        const char* Number;
        int32_t Decimals;
        const char* Rounded;
        const char* Truncated;
    } cases[] = {
        {"2.345", 2, "2.35", "2.34"},
        {"-2.345", 2, "-2.35", "-2.34"},
        {"0.29", 2, "0.29", "0.29"},
        {"2.567", 2, "2.57", "2.56"},
        {"-2.567", 2, "-2.57", "-2.56"},
        {"-2.6", 0, "-3", "-2"},
        {"2.5", 0, "3", "2"},
        {"9.995", 2, "10.00", "9.99"},
        {"0.996", 2, "1.00", "0.99"},
        {"-0.004", 2, "0.00", "0.00"},  // no minus sign on zero
        {"-0.005", 2, "-0.01", "0.00"},
        {"2", 3, "2.000", "2.000"},
        {"0", 2, "0.00", "0.00"},
        {"-0", 0, "0", "0"},
        {"1e+20", 1, "100000000000000000000.0", "100000000000000000000.0"},
        {"1.5e-05", 5, "0.00002", "0.00001"},
        {"4.9e-05", 4, "0.0000", "0.0000"},
        {"5e-05", 4, "0.0001", "0.0000"},
        {"12.5", -3, "13", "12"},  // a count below 0 counts as 0
        {"+7.25", 1, "7.3", "7.2"},
        {"0.000123", 5, "0.00012", "0.00012"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CutDecimals(c.Number, c.Decimals, DecimalCut::HalfAwayFromZero), c.Rounded) << c.Number;
        EXPECT_EQ(CutDecimals(c.Number, c.Decimals, DecimalCut::TowardZero), c.Truncated) << c.Number;
    }
}

// Refusal shows as an empty string, which a caller can tell from the "0.00" of a real zero. An
// exponent without digits, or digits missing before it, is enough to refuse.
TEST(DecimalRound, RefusesTextThatIsNoFiniteNumber) {
    for (const char* text : {"", "-", ".", "inf", "-inf", "nan", "1e", "1e+", "2.3x", "1..2", "e5", "1e+99999"})
        EXPECT_EQ(CutDecimals(text, 2, DecimalCut::HalfAwayFromZero), "") << text;
}

TEST(DecimalRound, CountsBeyondTheLastPlaceAreBounded) {
    const std::string huge = CutDecimals("2", 2147483647, DecimalCut::HalfAwayFromZero);
    // The 2 and the point, then MaxCutDecimals zeros.
    EXPECT_EQ(huge.size(), 2u + static_cast<size_t>(MaxCutDecimals));
    EXPECT_EQ(huge, CutDecimals("2", MaxCutDecimals, DecimalCut::HalfAwayFromZero));
    // The smallest extended number keeps all its digits within the bound.
    const std::string tiny = ShortestDecimal(std::numeric_limits<long double>::denorm_min());
    const std::string cut = CutDecimals(tiny, MaxCutDecimals, DecimalCut::TowardZero);
    EXPECT_EQ(ReadBack(cut), std::numeric_limits<long double>::denorm_min());
    // The smallest 80-bit number is about 3.6e-4951, so its first nonzero digit stands at place
    // 4951 and a cut at 4950 leaves just zeros. With a long double no wider than double this would
    // not hold.
    EXPECT_EQ(CutDecimals(tiny, 4950, DecimalCut::TowardZero), "0." + std::string(4950, '0'));
}

TEST(DecimalRound, ShortestTextReadsBackExactly) {
    EXPECT_EQ(ShortestDecimal(2.345), "2.345");
    // The argument's type decides how many digits are needed: as a float, 0.1 is enough, but the
    // same value widened to double would read 0.10000000149011612.
    EXPECT_EQ(ShortestDecimal(0.1f), "0.1");
    EXPECT_EQ(ShortestDecimal(2.345L), "2.345");
    // The binary64 0.29 lies just below 0.29; widened, its digits show it.
    EXPECT_EQ(ShortestDecimal(static_cast<long double>(0.29)), "0.28999999999999998002");
    EXPECT_EQ(ShortestDecimal(-5e-324), "-5e-324");
    EXPECT_EQ(ShortestDecimal(std::numeric_limits<double>::infinity()), "inf");
    for (long double x : {1.0L / 3.0L, LDBL_MAX, -LDBL_MIN, 123456789.125L})
        EXPECT_EQ(ReadBack(ShortestDecimal(x)), x);
}

}  // namespace
}  // namespace common
