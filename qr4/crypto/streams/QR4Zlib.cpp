#include "qr4/crypto/streams/QR4Zlib.h"

#include <limits>

#include "common/compress/Zlib.h"

namespace qr4 {

namespace {

bool Fail(std::vector<uint8_t>& OutBuffer, int32_t& OutSize) noexcept {
    std::vector<uint8_t>().swap(OutBuffer);
    OutSize = 0;
    return false;
}

}  // namespace

int32_t DecompressBufferIncrement(int32_t InSize) noexcept {
    const int64_t rounded = (static_cast<int64_t>(InSize) + 255) & ~int64_t{255};
    return rounded > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max() - 255
                                                         : static_cast<int32_t>(rounded);
}

bool ZlibCompressBuffer(const void* InBuffer, int32_t InSize, std::vector<uint8_t>& OutBuffer, int32_t& OutSize,
                        int32_t Level) noexcept {
    OutSize = 0;
    if (InBuffer == nullptr || InSize <= 0) return Fail(OutBuffer, OutSize);
    try {
        if (!common::ZlibCompress(static_cast<const uint8_t*>(InBuffer), static_cast<size_t>(InSize), Level, OutBuffer))
            return Fail(OutBuffer, OutSize);
        if (OutBuffer.empty() || OutBuffer.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            return Fail(OutBuffer, OutSize);
        OutSize = static_cast<int32_t>(OutBuffer.size());
        return true;
    } catch (...) {
        return Fail(OutBuffer, OutSize);
    }
}

bool ZlibDecompressBuffer(const void* InBuffer, int32_t InSize, int32_t OutEstimate, std::vector<uint8_t>& OutBuffer,
                          int32_t& OutSize) noexcept {
    OutSize = 0;
    if (InBuffer == nullptr || InSize <= 0 || OutEstimate < 0) return Fail(OutBuffer, OutSize);
    const auto* in = static_cast<const uint8_t*>(InBuffer);
    try {
        if (OutEstimate > 0) {
            // A BLOB read inflates one small block after another: the thread keeps one
            // stream (about 40 KiB of zlib's state and window) instead of making one each.
            thread_local common::ZlibInflater inflater;
            const bool ok = inflater.Ready() ? inflater.DecompressBounded(in, static_cast<size_t>(InSize),
                                                                          static_cast<size_t>(OutEstimate), OutBuffer)
                                             : common::ZlibDecompressBounded(in, static_cast<size_t>(InSize),
                                                                             static_cast<size_t>(OutEstimate), OutBuffer);
            if (!ok) return Fail(OutBuffer, OutSize);
        } else {
            const size_t step = static_cast<size_t>(DecompressBufferIncrement(InSize));
            if (!common::ZlibDecompressGrowing(in, static_cast<size_t>(InSize), step, step,
                                               static_cast<size_t>(std::numeric_limits<int32_t>::max()), OutBuffer))
                return Fail(OutBuffer, OutSize);
        }
        OutSize = static_cast<int32_t>(OutBuffer.size());
        return true;
    } catch (...) {
        return Fail(OutBuffer, OutSize);
    }
}

}  // namespace qr4
