/*
 * Holds TQR4ConstantDivisor to the built-in / and % on uint32_t, which serve as the reference. The
 * tests build a divisor object and pass dividends through ExpectSameAsDivide; a divisor of 0 must
 * stay out, because the reference division itself would be undefined.
 */
#include "qr4/foundation/QR4ConstantDivisor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using qr4::TQR4ConstantDivisor;

void ExpectSameAsDivide(const TQR4ConstantDivisor& divisor, uint32_t n) {
    const uint32_t d = divisor.Divisor();
    ASSERT_EQ(divisor.Quotient(n), n / d) << n << " / " << d;
    ASSERT_EQ(divisor.Remainder(n), n % d) << n << " % " << d;
}

// Divisors of every kind: 1, powers of two, their neighbours, the slot counts of the
// table PFS pages of the usual page sizes, and the largest ones.
const std::vector<uint32_t>& Divisors() {
    static const std::vector<uint32_t> divisors = {1u,    2u,     3u,     5u,     7u,          10u,         63u,
                                                   64u,   65u,    178u,   451u,   904u,        1813u,       3633u,
                                                   7274u, 14558u, 29125u, 65535u, 65536u,      1000003u,    0x7FFFFFFFu,
                                                   0x80000000u,   0xFFFFFFFEu,    0xFFFFFFFFu};
    return divisors;
}

TEST(QR4ConstantDivisor, EdgesOfEveryDivisor) {
    for (const uint32_t d : Divisors()) {
        const TQR4ConstantDivisor divisor(d);
        EXPECT_EQ(divisor.Divisor(), d);
        // The unsigned arithmetic may wrap, which only picks another valid dividend: for d =
        // 0x80000000, 2 * d is 0 and 2 * d - 1 is 0xFFFFFFFF. 0xFFFFFFFF / d * d is the largest
        // multiple of d that fits, 4294967290 for d = 10.
        const uint32_t edges[] = {0u,     1u,          d - 1,       d,           d + 1,        2 * d - 1,
                                  2 * d,  0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu,  0xFFFFFFFFu / d * d,
                                  0xFFFFFFFFu / d * d - 1};
        for (const uint32_t n : edges) ExpectSameAsDivide(divisor, n);
    }
}

TEST(QR4ConstantDivisor, EveryNumberAroundTheMultiplesOfASlotCount) {
    const TQR4ConstantDivisor divisor(227);
    for (uint32_t n = 0; n < 200000; ++n) ExpectSameAsDivide(divisor, n);
    // Covers 0xFFFFFFFF itself and stops when ++n wraps to 0.
    for (uint32_t n = 0xFFFFFFFFu - 200000; n != 0; ++n) ExpectSameAsDivide(divisor, n);
}

TEST(QR4ConstantDivisor, RandomNumbersAndDivisors) {
    std::mt19937 random(26);
    for (int i = 0; i < 200000; ++i) {
        uint32_t d = static_cast<uint32_t>(random());
        // Shifting by 0 to 31 bits on even turns brings in small divisors, which plain 32-bit
        // draws rarely give.
        if (i % 2 == 0) d >>= random() % 32;
        if (d == 0) d = 1;
        ExpectSameAsDivide(TQR4ConstantDivisor(d), static_cast<uint32_t>(random()));
    }
}

}  // namespace
