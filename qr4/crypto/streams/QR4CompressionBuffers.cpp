// The whole-buffer compression adapter of the compression unit.

#include <atomic>
#include <cstring>
#include <limits>

#include "common/compress/BZip2.h"
#include "common/compress/PPMd.h"
#include "common/compress/Zlib.h"
#include "qr4/crypto/streams/QR4BZip2D.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/crypto/streams/QR4Zlib.h"

namespace qr4 {

namespace {

bool PPMCompressBuffer(uint8_t Mode, const void* InBuffer, int32_t InSize, std::vector<uint8_t>& OutBuffer) {
    if (Mode < 1 || Mode > PPMModeParameters.size()) return false;
    const TQR4PPMParameters parameters = PPMModeParameters[Mode - 1];
    const int64_t capacity = PPMEncodeCapacity(InSize);
    if (capacity > std::numeric_limits<int32_t>::max()) return false;
    OutBuffer.assign(static_cast<size_t>(capacity), 0);
    const int32_t written = PPMEncode(InBuffer, InSize, OutBuffer.data(), static_cast<int32_t>(capacity),
                                      parameters.MaxOrder, parameters.MemoryMB);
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

std::atomic<bool> FailNextCompress{false};

bool Finish(bool ok, std::vector<uint8_t>& OutBuffer, int32_t& OutSize) noexcept {
    if (ok && !OutBuffer.empty()) {
        OutSize = static_cast<int32_t>(OutBuffer.size());
        return true;
    }
    std::vector<uint8_t>().swap(OutBuffer);
    OutSize = 0;
    return false;
}

}  // namespace

void FailNextCompressBuffer() noexcept { FailNextCompress.store(true); }

int64_t PPMEncodeCapacity(int64_t InSize) noexcept { return InSize + InSize / 20 + 50; }

bool CompressBuffer(uint8_t Algorithm, uint8_t Mode, const void* InBuffer, int32_t InSize,
                    std::vector<uint8_t>& OutBuffer, int32_t& OutSize) noexcept {
    OutSize = 0;
    if (FailNextCompress.exchange(false)) return Finish(false, OutBuffer, OutSize);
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
        ok = false;
    }
    return Finish(ok, OutBuffer, OutSize);
}

bool DecompressBuffer(uint8_t Algorithm, const void* InBuffer, int32_t InSize, std::vector<uint8_t>& OutBuffer,
                      int32_t& OutSize) noexcept {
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

TQR4BufferCompressor::TQR4BufferCompressor(uint8_t Algorithm, uint8_t Mode) : FAlgorithm(Algorithm), FMode(Mode) {
    if (Algorithm == qcaZLIB) FZlib = std::make_unique<common::ZlibBlockCompressor>(Mode);
}

TQR4BufferCompressor::~TQR4BufferCompressor() = default;

bool TQR4BufferCompressor::Compress(const void* InBuffer, int32_t InSize, std::vector<uint8_t>& Room, int32_t& OutSize) noexcept {
    OutSize = 0;
    if (FailNextCompress.exchange(false)) return false;
    const auto* in = static_cast<const uint8_t*>(InBuffer);
    if (in == nullptr || InSize <= 0) return false;
    try {
        if (FZlib) {
            const size_t bound = common::ZlibCompressBound(static_cast<size_t>(InSize));
            if (Room.size() < bound) Room.resize(bound);
            size_t size = 0;
            if (!FZlib->Compress(in, static_cast<size_t>(InSize), Room.data(), bound, size) || size == 0 ||
                size > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
                return false;
            OutSize = static_cast<int32_t>(size);
            return true;
        }
        int32_t size = 0;
        if (!CompressBuffer(FAlgorithm, FMode, in, InSize, FPacked, size)) return false;
        if (Room.size() < static_cast<size_t>(size)) Room.resize(static_cast<size_t>(size));
        std::memcpy(Room.data(), FPacked.data(), static_cast<size_t>(size));
        OutSize = size;
        return true;
    } catch (...) {
        return false;
    }
}

bool DecompressBufferInto(uint8_t Algorithm, const void* InBuffer, int32_t InSize, void* OutBuffer,
                          int32_t OutCapacity, int32_t& OutSize) noexcept {
    OutSize = 0;
    if (InBuffer == nullptr || InSize <= 0 || OutBuffer == nullptr || OutCapacity <= 0) return false;
    const auto* in = static_cast<const uint8_t*>(InBuffer);
    const auto inSize = static_cast<size_t>(InSize);
    auto* out = static_cast<uint8_t*>(OutBuffer);
    const auto capacity = static_cast<size_t>(OutCapacity);
    size_t produced = 0;
    bool ok = false;
    try {
        switch (Algorithm) {
            case qcaZLIB: ok = common::ZlibDecompress(in, inSize, out, capacity, produced); break;
            case qcaBZIP: ok = common::BZip2Decompress(in, inSize, out, capacity, produced); break;
            case qcaPPM:
                produced = common::PPMDecode(in, inSize, out, capacity);
                ok = true;
                break;
            default: break;
        }
    } catch (...) {
        ok = false;
    }
    if (!ok || produced == 0 || produced > capacity) return false;
    OutSize = static_cast<int32_t>(produced);
    return true;
}

int32_t PPMEncode(const void* InBuffer, int32_t InSize, void* OutBuffer, int32_t OutCapacity, int32_t MaxOrder,
                  int32_t MemoryMB) noexcept {
    try {
        if (InBuffer == nullptr || InSize <= 0 || OutBuffer == nullptr || OutCapacity <= 0) return 0;
        return static_cast<int32_t>(common::PPMEncode(static_cast<const uint8_t*>(InBuffer), static_cast<size_t>(InSize),
                                                      static_cast<uint8_t*>(OutBuffer),
                                                      static_cast<size_t>(OutCapacity), MaxOrder, MemoryMB));
    } catch (...) {
        return 0;
    }
}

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
