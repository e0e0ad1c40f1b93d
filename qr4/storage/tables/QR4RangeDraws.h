#pragma once
// The ranges that the random search for a page with room draws in one search: each draw
// takes the generator's next number n and names range n mod 2147483647 mod Count; a
// range drawn before in the same search is named once only. The remainder by the range
// count is taken by multiplications (the count stays the same from one search to the
// next), and a range's mark of the search that drew it last tells a repeat at once
// instead of a walk over the ranges drawn so far.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "qr4/foundation/QR4ConstantDivisor.h"

namespace qr4 {

class TQR4RangeDraws {
public:
    // Starts a search over Count ranges (at least 1): no range is drawn yet.
    void Begin(int32_t Count) {
        const auto count = static_cast<uint32_t>(Count);
        if (FCount.Divisor() != count) FCount = TQR4ConstantDivisor(count);
        if (FMarks.size() < count) FMarks.resize(count, 0);
        if (++FMark == 0) {
            // The marks wrapped: those of old searches could pass for this one's.
            std::fill(FMarks.begin(), FMarks.end(), 0);
            FMark = 1;
        }
    }
    // The range of the generator's next number, or -1 when this search drew it already.
    int32_t Draw(std::mt19937& Random) {
        const auto range = FCount.Remainder(static_cast<uint32_t>(Random() % 2147483647u));
        uint32_t& mark = FMarks[range];
        if (mark == FMark) return -1;
        mark = FMark;
        return static_cast<int32_t>(range);
    }

private:
    TQR4ConstantDivisor FCount;
    // Per range, the search that drew it last (0: none).
    std::vector<uint32_t> FMarks;
    uint32_t FMark = 0;
};

}  // namespace qr4
