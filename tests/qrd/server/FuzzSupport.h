#pragma once
// What the fuzz tests of the server share: how many malformed inputs a run sends.

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace qrd::test {

// Default, or the number in the environment variable QRD_FUZZ_COUNT for a longer run.
inline int32_t FuzzCount(int32_t Default) {
    const char* text = std::getenv("QRD_FUZZ_COUNT");
    if (text == nullptr) return Default;
    const int64_t count = std::strtoll(text, nullptr, 10);
    return count > 0 ? static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)) : Default;
}

}  // namespace qrd::test
