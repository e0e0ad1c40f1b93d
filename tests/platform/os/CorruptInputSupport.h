#pragma once
// Test support for feeding damaged inputs to readers: an engine (platform) error
// is an accepted answer; anything else escaping, a crash or a sanitizer report is
// a fault. Engine-neutral: each engine's tests keep their own mutations, tuned to
// the layouts they damage.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <random>
#include <typeinfo>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Exception.h"

namespace corrupt_test {

using Bytes = std::vector<uint8_t>;

// Values a damaged length field is set to.
inline constexpr std::array<uint32_t, 10> NastyLengths = {0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x40000000u,
                                                          0x10000000u, 0x00FFFFFFu, 0xFFFFFFF8u, 0u,
                                                          1u,          0x7FFFFFF9u};

// Runs f; an engine (platform) error is an accepted answer, anything else
// escaping is a fault.
inline void ExpectCleanOutcome(const std::function<void()>& f, int iteration) {
    try {
        f();
    } catch (const platform::Exception&) {
    } catch (const std::exception& e) {
        ADD_FAILURE() << "iteration " << iteration << ": " << typeid(e).name() << ": " << e.what();
    } catch (...) {
        ADD_FAILURE() << "iteration " << iteration << ": unknown exception";
    }
}

// Runs one accessor; its own engine error is an answer too.
inline void Try(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Exception&) {
    }
}

// Replaces the stream's contents by bytes and rewinds it.
inline void Fill(platform::TStream& stream, const Bytes& bytes) {
    stream.SetSize(0);
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
}

// Text-like bytes from a fixed seed.
inline Bytes TextBytes(size_t size, uint32_t seed) {
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta ", "record ", "42 ", "\r\n"};
    std::mt19937 g(seed);
    Bytes bytes;
    while (bytes.size() < size) {
        for (const char* w = words[g() % 7]; *w != '\0' && bytes.size() < size; ++w)
            bytes.push_back(static_cast<uint8_t>(*w));
    }
    return bytes;
}

}  // namespace corrupt_test
