// The whole-buffer compression adapter of the compression unit.

#include <atomic>
#include <limits>

#include "common/compress/BufferCodec.h"
#include "common/compress/PPMd.h"
#include "qr4/crypto/streams/QR4BZip2D.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/crypto/streams/QR4Zlib.h"

namespace qr4 {

namespace {

// Mode is the 1-based row of PPMModeParameters. The test for 0 has to come before Mode - 1 is used
// as an index.
bool PPMCompressBuffer(uint8_t Mode, const void* InBuffer, int32_t InSize, std::vector<uint8_t>& OutBuffer) {
    if (Mode < 1 || Mode > PPMModeParameters.size()) return false;
    const TQR4PPMParameters parameters = PPMModeParameters[Mode - 1];
    const int64_t capacity = PPMEncodeCapacity(InSize);
    // PPMEncode takes its capacity as int32_t. Because of the 5 percent reserve, inputs above
    // roughly 2.04 billion bytes are refused although InSize itself still fits.
    if (capacity > std::numeric_limits<int32_t>::max()) return false;
    // The vector is sized for the full reserve, since the encoder writes through a raw pointer,
    // and is cut to the written length afterwards.
    OutBuffer.assign(static_cast<size_t>(capacity), 0);
    const int32_t written = PPMEncode(InBuffer, InSize, OutBuffer.data(), static_cast<int32_t>(capacity),
                                      parameters.MaxOrder, parameters.MemoryMB);
    // PPMEncode returns 0 both for refused arguments and for an exception it caught, so this one
    // test covers both.
    if (written <= 0) return false;
    OutBuffer.resize(static_cast<size_t>(written));
    return true;
}

// The output grows with the bytes the code really holds, up to ExpectedSize.
bool PPMDecompressBuffer(const void* InBuffer, int32_t InSize, int32_t ExpectedSize,
                         std::vector<uint8_t>& OutBuffer) {
    return common::PPMDecodeBounded(static_cast<const uint8_t*>(InBuffer), static_cast<size_t>(InSize),
                                    static_cast<size_t>(ExpectedSize), OutBuffer) &&
           !OutBuffer.empty();
}

// A one-shot switch. Readers take it with exchange(false), so exactly one compression fails for
// each time it is set, even with several threads compressing.
std::atomic<bool> FailNextCompress{false};

// Common exit of CompressBuffer and DecompressBuffer. The size comes from the vector itself, and
// an empty result counts as failure even when ok is true.
bool Finish(bool ok, std::vector<uint8_t>& OutBuffer, int32_t& OutSize) noexcept {
    if (ok && !OutBuffer.empty()) {
        OutSize = static_cast<int32_t>(OutBuffer.size());
        return true;
    }
    // Swapping with an empty vector also gives up the old storage, where clear() would keep the
    // capacity.
    std::vector<uint8_t>().swap(OutBuffer);
    OutSize = 0;
    return false;
}

}  // namespace

void FailNextCompressBuffer() noexcept { FailNextCompress.store(true); }

// Input plus a twentieth plus 50 bytes: 1000 gives 1000 + 50 + 50 = 1100, and 10 gives 60 because
// 10 / 20 is 0. The sum is in 64 bits, so an int32_t size near its maximum does not overflow.
int64_t PPMEncodeCapacity(int64_t InSize) noexcept { return InSize + InSize / 20 + 50; }

bool CompressBuffer(uint8_t Algorithm, uint8_t Mode, const void* InBuffer, int32_t InSize,
                    std::vector<uint8_t>& OutBuffer, int32_t& OutSize) noexcept {
    OutSize = 0;
    // The switch is taken before the arguments are looked at, so a call with no algorithm or no
    // input uses it up too.
    if (FailNextCompress.exchange(false)) return Finish(false, OutBuffer, OutSize);
    // This return bypasses Finish: OutSize is 0 but OutBuffer keeps what it held, so callers must
    // go by the result.
    if (Algorithm == qcaNone || InSize == 0) return false;
    bool ok = false;
    try {
        if (InBuffer != nullptr && InSize > 0) {
            int32_t size = 0;
            switch (Algorithm) {
                case qcaZLIB: ok = ZlibCompressBuffer(InBuffer, InSize, OutBuffer, size, Mode); break;
                case qcaBZIP: ok = BZip2CompressBuffer(InBuffer, InSize, OutBuffer, size, Mode); break;
                case qcaPPM: ok = PPMCompressBuffer(Mode, InBuffer, InSize, OutBuffer); break;
                default: break;
            }
        }
    } catch (...) {
        // An exception leaving a noexcept function would end the process. It becomes a plain
        // failure here, and Finish drops any partial output.
        ok = false;
    }
    return Finish(ok, OutBuffer, OutSize);
}

bool DecompressBuffer(uint8_t Algorithm, const void* InBuffer, int32_t InSize, std::vector<uint8_t>& OutBuffer,
                      int32_t& OutSize) noexcept {
    // OutSize carries the expected size in and the real size out, so it must be read before it is
    // cleared.
    const int32_t expected = OutSize;
    OutSize = 0;
    if (Algorithm == qcaNone || InSize == 0) return false;
    bool ok = false;
    try {
        if (InBuffer != nullptr && InSize > 0 && expected > 0) {
            int32_t size = 0;
            switch (Algorithm) {
                case qcaZLIB: ok = ZlibDecompressBuffer(InBuffer, InSize, expected, OutBuffer, size); break;
                case qcaBZIP: ok = BZip2DecompressBuffer(InBuffer, InSize, expected, OutBuffer, size); break;
                case qcaPPM: ok = PPMDecompressBuffer(InBuffer, InSize, expected, OutBuffer); break;
                default: break;
            }
        }
    } catch (...) {
        ok = false;
    }
    return Finish(ok, OutBuffer, OutSize);
}

TQR4BufferCompressor::TQR4BufferCompressor(uint8_t Algorithm, uint8_t Mode) : FCore(Algorithm, Mode, CompressBuffer) {}

TQR4BufferCompressor::~TQR4BufferCompressor() = default;

bool TQR4BufferCompressor::Compress(const void* InBuffer, int32_t InSize, std::vector<uint8_t>& Room, int32_t& OutSize) noexcept {
    OutSize = 0;
    // The switch is taken here, before FCore is entered, so a forced failure leaves Room
    // untouched.
    if (FailNextCompress.exchange(false)) return false;
    return FCore.Compress(static_cast<const uint8_t*>(InBuffer), InSize, Room, OutSize);
}

// Decompresses into the caller's own memory. Unlike in DecompressBuffer, OutSize is output only;
// the limit comes from OutCapacity.
bool DecompressBufferInto(uint8_t Algorithm, const void* InBuffer, int32_t InSize, void* OutBuffer,
                          int32_t OutCapacity, int32_t& OutSize) noexcept {
    OutSize = 0;
    if (InBuffer == nullptr || InSize <= 0 || OutBuffer == nullptr || OutCapacity <= 0) return false;
    size_t produced = 0;
    if (!common::DecompressInto(Algorithm, static_cast<const uint8_t*>(InBuffer), static_cast<size_t>(InSize),
                                static_cast<uint8_t*>(OutBuffer), static_cast<size_t>(OutCapacity), produced))
        return false;
    OutSize = static_cast<int32_t>(produced);
    return true;
}

int32_t PPMEncode(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t OutCapacity, int32_t MaxOrder,
                  int32_t MemoryMB) noexcept {
    try {
        if (InBuffer == nullptr || InSize <= 0 || OutBuffer == nullptr || OutCapacity <= 0) return 0;
        // The common:: prefix is needed: an unqualified name would find this function again and
        // recurse.
        return static_cast<int32_t>(common::PPMEncode(static_cast<const uint8_t*>(InBuffer), static_cast<size_t>(InSize),
                                                      static_cast<uint8_t*>(OutBuffer),
                                                      static_cast<size_t>(OutCapacity), MaxOrder, MemoryMB));
    } catch (...) {
        return 0;
    }
}

// Returns 0 for unusable arguments and for exceptions, like PPMEncode, but takes no order or
// memory size.
int32_t PPMDecode(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t OutCapacity) noexcept {
    try {
        if (InBuffer == nullptr || InSize <= 0 || OutBuffer == nullptr || OutCapacity <= 0) return 0;
        return static_cast<int32_t>(common::PPMDecode(static_cast<const uint8_t*>(InBuffer),
                                                      static_cast<size_t>(InSize), static_cast<uint8_t*>(OutBuffer),
                                                      static_cast<size_t>(OutCapacity)));
    } catch (...) {
        return 0;
    }
}

}  // namespace qr4
