#pragma once
// Test helpers shared by the stream layer's tests.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd::stream_test {

// size bytes drawn from a generator seeded with seed: the same bytes for the same seed.
inline std::vector<uint8_t> RandomBytes(std::size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

// The bytes a memory stream holds.
inline std::vector<uint8_t> Content(TQRDMemoryStream& s) {
    return std::vector<uint8_t>(s.Buffer(), s.Buffer() + s.StreamSize());
}

// A stream holding Data, positioned at 0.
inline void Fill(TQRDMemoryStream& s, const std::vector<uint8_t>& data) {
    if (!data.empty()) s.Write(data.data(), static_cast<int64_t>(data.size()));
    s.SetPosition(0);
}

// Runs Action and returns the native code and message of the engine error it
// raised (0 and an empty message when it raised none).
struct Raised {
    int32_t Code = 0;
    std::string Message;
};

inline Raised Catch(const std::function<void()>& action) {
    try {
        action();
    } catch (const EQRDException& e) {
        return {e.NativeError, platform::WideToUtf8(e.Message())};
    }
    return {};
}

// The message of an engine error as UTF-8.
inline std::string Utf8(const EQRDException& e) { return platform::WideToUtf8(e.Message()); }

// A memory stream over engine memory, for the stream forms of values: Written
// gives what was written, Load puts bytes in to be read from position 0.
class StreamFormFixture : public ::testing::Test {
protected:
    using Bytes = std::vector<uint8_t>;

    Bytes Written() { return Bytes(FStream.Buffer(), FStream.Buffer() + FStream.StreamSize()); }
    void Load(const Bytes& bytes) {
        FStream.Reset();
        FStream.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        FStream.SetPosition(0);
    }
    TQRDMemoryManagerHolder FMemory;
    TQRDMemoryStream FStream;
};

}  // namespace qrd::stream_test
