#pragma once
// The older engine's mutations for the corrupt-input suites of every layer: one
// damage drawn from a generator (flipped bits, a cut, a nasty length, overwritten or
// appended bytes), the bytes of a memory stream, and a loop that feeds damaged
// copies of a valid input to a loader.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>

#include "platform/os/Stream.h"
#include "tests/platform/os/CorruptInputSupport.h"

namespace qr4::test_support {

inline corrupt_test::Bytes Mutate(const corrupt_test::Bytes& valid, std::mt19937& g) {
    using corrupt_test::NastyLengths;
    corrupt_test::Bytes b = valid;
    const auto pick = [&g](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(g() % n); };
    switch (g() % 5) {
        case 0: {
            const int flips = 1 + static_cast<int>(g() % 4);
            for (int i = 0; i < flips && !b.empty(); ++i) b[pick(b.size())] ^= static_cast<uint8_t>(1u << (g() % 8));
            break;
        }
        case 1: b.resize(pick(b.size())); break;
        case 2: {
            if (b.size() < 4) break;
            const size_t at = pick(b.size() - 3);
            const uint32_t v = (g() % 3 == 0) ? static_cast<uint32_t>(g() % 64) : NastyLengths[pick(NastyLengths.size())];
            for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
            break;
        }
        case 3: {
            const size_t at = pick(b.size());
            const size_t n = std::min(b.size() - at, size_t{1} + pick(16));
            for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(g());
            break;
        }
        default: {
            const size_t n = 1 + pick(32);
            for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(g()));
            break;
        }
    }
    return b;
}

inline corrupt_test::Bytes Content(platform::TMemoryStream& stream) {
    if (stream.Size() == 0) return {};
    return corrupt_test::Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

inline void FuzzLoader(const corrupt_test::Bytes& valid, uint32_t seed, int iterations,
                       const std::function<void(const corrupt_test::Bytes&)>& load) {
    std::mt19937 g(seed);
    for (int i = 0; i < iterations; ++i) {
        const corrupt_test::Bytes damaged = Mutate(valid, g);
        corrupt_test::ExpectCleanOutcome([&] { load(damaged); }, i);
    }
}

}  // namespace qr4::test_support
