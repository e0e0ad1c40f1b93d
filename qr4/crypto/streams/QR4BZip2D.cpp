/*
 * Wraps the library's bzip2 routines so that callers see only a bool, a vector and an int32 size.
 * Both entry points refuse unusable input first, run the library call inside a catch-all, and send
 * every failure through one helper that empties the output, so no partial result reaches the
 * caller. Decompression takes a bounded or a growing path, depending on whether the caller gave an
 * estimate.
 */
#include "qr4/crypto/streams/QR4BZip2D.h"

#include <limits>

#include "common/compress/BZip2.h"
#include "qr4/crypto/streams/QR4Zlib.h"

namespace qr4 {

namespace {

// Swapping with a temporary gives the vector's memory back, which clear() would not do.
bool Fail(std::vector<uint8_t>& OutBuffer, int32_t& OutSize) noexcept {
    std::vector<uint8_t>().swap(OutBuffer);
    OutSize = 0;
    return false;
}

}  // namespace

bool BZip2CompressBuffer(const void* InBuffer, int32_t InSize, std::vector<uint8_t>& OutBuffer, int32_t& OutSize,
                         int32_t BlockSize100k) noexcept {
    OutSize = 0;
    if (InBuffer == nullptr || InSize <= 0) return Fail(OutBuffer, OutSize);
    try {
        if (!common::BZip2Compress(static_cast<const uint8_t*>(InBuffer), static_cast<size_t>(InSize), BlockSize100k,
                                   OutBuffer))
            return Fail(OutBuffer, OutSize);
        // OutSize is an int32, so a longer result is refused rather than cut by the cast below.
        if (OutBuffer.empty() || OutBuffer.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            return Fail(OutBuffer, OutSize);
        OutSize = static_cast<int32_t>(OutBuffer.size());
        return true;
    } catch (...) {
        return Fail(OutBuffer, OutSize);
    }
}

bool BZip2DecompressBuffer(const void* InBuffer, int32_t InSize, int32_t OutEstimate, std::vector<uint8_t>& OutBuffer,
                           int32_t& OutSize) noexcept {
    OutSize = 0;
    if (InBuffer == nullptr || InSize <= 0 || OutEstimate < 0) return Fail(OutBuffer, OutSize);
    const auto* in = static_cast<const uint8_t*>(InBuffer);
    try {
        if (OutEstimate > 0) {
            if (!common::BZip2DecompressBounded(in, static_cast<size_t>(InSize), static_cast<size_t>(OutEstimate),
                                                OutBuffer))
                return Fail(OutBuffer, OutSize);
        } else {
            const size_t step = static_cast<size_t>(DecompressBufferIncrement(InSize));
            if (!common::BZip2DecompressGrowing(in, static_cast<size_t>(InSize), step, step,
                                                static_cast<size_t>(std::numeric_limits<int32_t>::max()), OutBuffer))
                return Fail(OutBuffer, OutSize);
        }
        // A stream that decodes to no bytes counts as a failure too, so success means OutSize is
        // at least 1.
        if (OutBuffer.empty()) return Fail(OutBuffer, OutSize);
        OutSize = static_cast<int32_t>(OutBuffer.size());
        return true;
    } catch (...) {
        return Fail(OutBuffer, OutSize);
    }
}

}  // namespace qr4
