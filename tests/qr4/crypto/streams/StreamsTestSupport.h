#pragma once
// Test data for the streams: text-like bytes (the letters a to f) from a fixed seed,
// which every compression algorithm packs well.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace qr4::test_support {

inline std::vector<uint8_t> Data(size_t size, uint32_t seed = 3) {
    std::vector<uint8_t> out(size);
    std::mt19937 gen(seed);
    for (auto& b : out) b = static_cast<uint8_t>('a' + gen() % 6);
    return out;
}

}  // namespace qr4::test_support
