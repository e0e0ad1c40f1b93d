/*
 * Routes whole buffers to zlib, bzip2 or the PPM coder by an algorithm byte and reports failure as
 * a result instead of raising. CompressBuffer and DecompressBuffer fill the caller's vector and
 * release it on failure, while TQRDBufferCompressor and DecompressBufferInto work in room that the
 * caller keeps. One process-wide flag can make the next compression fail, and both compression
 * paths consume it. The name functions rely on the name table having the order of the algorithm
 * numbers.
 */
#include "qrd/crypto/streams/QRDCompression.h"

#include <atomic>
#include <limits>

#include "common/compress/BufferCodec.h"
#include "common/compress/PPMd.h"
#include "platform/text/CaseMap.h"
#include "qrd/crypto/streams/QRDBZip2D.h"
#include "qrd/crypto/streams/QRDBufferCodec.h"
#include "qrd/crypto/streams/QRDZlib.h"

namespace qrd {

namespace {

// Swapping with an empty vector gives the memory back, whereas clear() would keep the capacity.
void ReleaseOutput(std::vector<uint8_t>& OutBuffer) noexcept { std::vector<uint8_t>().swap(OutBuffer); }

bool PPMModeParameters(uint8_t Mode, TQRDPPMParameters& Parameters) {
    // The table starts at mode 1, so mode 0 has to be turned away before the Mode - 1 index. Mode
    // 4, for example, reads entry 3 and gives order 5 with 16 MB.
    if (Mode < 1 || Mode > QRDPPMModeParameters.size()) return false;
    Parameters = QRDPPMModeParameters[Mode - 1];
    return true;
}

bool PPMCompressBuffer(uint8_t Mode, const uint8_t* InBuffer, int32_t InSize, std::vector<uint8_t>& OutBuffer) {
    TQRDPPMParameters parameters{};
    if (!PPMModeParameters(Mode, parameters)) return false;
    const int64_t capacity = PPMEncodeCapacity(InSize);
    // The room is larger than the input, so an InSize that is itself a valid int32_t can still
    // fail here: 2,100,000,000 bytes would need 2,205,000,050.
    if (capacity > std::numeric_limits<int32_t>::max()) return false;
    OutBuffer.assign(static_cast<size_t>(capacity), 0);
    const int32_t written = PPMEncode(InBuffer, InSize, OutBuffer.data(), static_cast<int32_t>(capacity),
                                      parameters.ModelOrder, parameters.MemoryMB);
    if (written <= 0) return false;
    // Cuts off the unused zero-filled room, because CompressBuffer takes the vector's size as the
    // compressed size.
    OutBuffer.resize(static_cast<size_t>(written));
    return true;
}

bool PPMDecompressBuffer(const uint8_t* InBuffer, int32_t InSize, int32_t ExpectedSize,
                         std::vector<uint8_t>& OutBuffer) noexcept {
    return DecompressWholeBuffer(common::PPMDecodeBounded, InBuffer, InSize, ExpectedSize, OutBuffer);
}

}  // namespace

// For 1000 bytes this is 1000 + 50 + 50 = 1100. The 64-bit result lets the caller see a sum beyond
// int32_t before narrowing it.
int64_t PPMEncodeCapacity(int64_t InSize) { return InSize + InSize / 20 + 50; }

namespace {
std::atomic<bool> FailNextCompress{false};
}  // namespace

void FailNextCompressBuffer() noexcept { FailNextCompress.store(true); }

bool CompressBuffer(uint8_t Algorithm, uint8_t Mode, const void* InBuffer, int32_t InSize,
                    std::vector<uint8_t>& OutBuffer, int32_t& OutSize) noexcept {
    OutSize = 0;
    bool ok = false;
    // The exchange reads and clears the flag in one step, so one request fails one call even when
    // several threads compress at once.
    if (FailNextCompress.exchange(false)) {
        ReleaseOutput(OutBuffer);
        return false;
    }
    try {
        const auto* in = static_cast<const uint8_t*>(InBuffer);
        if (in != nullptr && InSize > 0) {
            switch (Algorithm) {
                case qcaZLIB: ok = ZlibCompressBuffer(in, InSize, Mode, OutBuffer); break;
                case qcaBZIP: ok = BZip2CompressBuffer(in, InSize, Mode, OutBuffer); break;
                case qcaPPM: ok = PPMCompressBuffer(Mode, in, InSize, OutBuffer); break;
                default: break;
            }
        }
    } catch (...) {
        ok = false;
    }
    if (ok && !OutBuffer.empty()) {
        OutSize = static_cast<int32_t>(OutBuffer.size());
        return true;
    }
    ReleaseOutput(OutBuffer);
    return false;
}

bool DecompressBuffer(uint8_t Algorithm, const void* InBuffer, int32_t InSize, std::vector<uint8_t>& OutBuffer,
                      int32_t& OutSize) noexcept {
    // OutSize carries the bound in and the result out, so the bound is saved before the reset that
    // covers the failure paths.
    const int32_t expected = OutSize;
    OutSize = 0;
    bool ok = false;
    try {
        const auto* in = static_cast<const uint8_t*>(InBuffer);
        if (in != nullptr && InSize > 0 && expected > 0) {
            switch (Algorithm) {
                case qcaZLIB: ok = ZlibDecompressBuffer(in, InSize, expected, OutBuffer); break;
                case qcaBZIP: ok = BZip2DecompressBuffer(in, InSize, expected, OutBuffer); break;
                case qcaPPM: ok = PPMDecompressBuffer(in, InSize, expected, OutBuffer); break;
                default: break;
            }
        }
    } catch (...) {
        ok = false;
    }
    if (ok && !OutBuffer.empty()) {
        OutSize = static_cast<int32_t>(OutBuffer.size());
        return true;
    }
    ReleaseOutput(OutBuffer);
    return false;
}

TQRDBufferCompressor::TQRDBufferCompressor(uint8_t Algorithm, uint8_t Mode) : FCore(Algorithm, Mode, CompressBuffer) {}

TQRDBufferCompressor::~TQRDBufferCompressor() = default;

// Nothing here releases Room on failure, unlike CompressBuffer, so the memory stays for the next
// buffer. The valid bytes end at OutSize, not at Room.size().
bool TQRDBufferCompressor::Compress(const void* InBuffer, int32_t InSize, std::vector<uint8_t>& Room, int32_t& OutSize) noexcept {
    OutSize = 0;
    if (FailNextCompress.exchange(false)) return false;
    return FCore.Compress(static_cast<const uint8_t*>(InBuffer), InSize, Room, OutSize);
}

bool DecompressBufferInto(uint8_t Algorithm, const void* InBuffer, int32_t InSize, void* OutBuffer,
                          int32_t OutCapacity, int32_t& OutSize) noexcept {
    OutSize = 0;
    if (InBuffer == nullptr || InSize <= 0 || OutBuffer == nullptr || OutCapacity <= 0) return false;
    size_t produced = 0;
    // The count goes into a local first, so a failure after partial output still leaves OutSize at
    // 0.
    if (!common::DecompressInto(Algorithm, static_cast<const uint8_t*>(InBuffer), static_cast<size_t>(InSize),
                                static_cast<uint8_t*>(OutBuffer), static_cast<size_t>(OutCapacity), produced))
        return false;
    OutSize = static_cast<int32_t>(produced);
    return true;
}

int32_t PPMEncode(const uint8_t* InBuffer, int32_t InSize, uint8_t* OutBuffer, int32_t OutCapacity,
                  int32_t MaxOrder, int32_t MemoryMB) noexcept {
    try {
        // An InSize of 0 is passed on to the coder here, while PPMDecode turns it away; on the way
        // through CompressBuffer an empty input has already been refused.
        if (InBuffer == nullptr || InSize < 0 || OutBuffer == nullptr || OutCapacity <= 0) return 0;
        return static_cast<int32_t>(common::PPMEncode(InBuffer, static_cast<size_t>(InSize), OutBuffer,
                                                      static_cast<size_t>(OutCapacity), MaxOrder, MemoryMB));
    } catch (...) {
        return 0;
    }
}

int32_t PPMDecode(const uint8_t* InBuffer, int32_t InSize, uint8_t* OutBuffer, int32_t OutCapacity) noexcept {
    try {
        if (InBuffer == nullptr || InSize <= 0 || OutBuffer == nullptr || OutCapacity <= 0) return 0;
        return static_cast<int32_t>(
            common::PPMDecode(InBuffer, static_cast<size_t>(InSize), OutBuffer, static_cast<size_t>(OutCapacity)));
    } catch (...) {
        return 0;
    }
}

TQRDCompressionAlgorithm StrToCompressionAlgorithm(std::string_view Name) {
    const std::string upper = platform::UpperCaseAnsi(Name);
    // The index found is cast straight to the enum, so table and enum must keep the same order:
    // "bzip" becomes "BZIP", matches at index 2 and gives qcaBZIP.
    for (size_t i = 0; i < QRDCompressionAlgorithmNames.size(); ++i)
        if (QRDCompressionAlgorithmNames[i] == upper) return static_cast<TQRDCompressionAlgorithm>(i);
    return qcaNone;
}

std::string CompressionAlgorithmToStr(TQRDCompressionAlgorithm Algorithm) {
    const auto index = static_cast<size_t>(Algorithm);
    if (index >= QRDCompressionAlgorithmNames.size()) return std::string();
    return std::string(QRDCompressionAlgorithmNames[index]);
}

}  // namespace qrd
