#include "qr4/crypto/streams/QR4Zlib.h"

#include <array>
#include <limits>
#include <memory>

#include "common/compress/Zlib.h"

namespace qr4 {

namespace {

bool Fail(std::vector<uint8_t>& OutBuffer, int32_t& OutSize) noexcept {
    std::vector<uint8_t>().swap(OutBuffer);
    OutSize = 0;
    return false;
}

// A BLOB write deflates one small block after another: the thread keeps one stream per
// level (zlib's state, window and hash chains, about 270 KiB at the library's default
// settings) and resets it for each block, instead of making and zeroing one each time.
// The bytes are those of a fresh stream. False, Out unspecified, when no kept stream
// could be made or it failed; the caller then takes a fresh one.
bool CompressWithKeptStream(const uint8_t* In, size_t InSize, int32_t Level, std::vector<uint8_t>& Out) {
    if (Level < 0 || Level > 9) return false;
    thread_local std::array<std::unique_ptr<common::ZlibBlockCompressor>, 10> kept;
    std::unique_ptr<common::ZlibBlockCompressor>& compressor = kept[static_cast<size_t>(Level)];
    if (compressor == nullptr) compressor = std::make_unique<common::ZlibBlockCompressor>(Level);
    if (!compressor->Ready()) return false;
    Out.resize(common::ZlibCompressBound(InSize));
    size_t produced = 0;
    if (!compressor->Compress(In, InSize, Out.data(), Out.size(), produced)) return false;
    Out.resize(produced);
    return true;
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
        const auto* in = static_cast<const uint8_t*>(InBuffer);
        const auto size = static_cast<size_t>(InSize);
        if (!CompressWithKeptStream(in, size, Level, OutBuffer) && !common::ZlibCompress(in, size, Level, OutBuffer))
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
