/*
 * Checks the sizes before handing a buffer to the given codec function and turns an exception from
 * it into false, since one that left these noexcept functions would end the program.
 */
#include "qrd/crypto/streams/QRDBufferCodec.h"

#include <limits>

namespace qrd {

bool CompressWholeBuffer(TWholeBufferCompress Compress, const uint8_t* InBuffer, int32_t InSize, int Parameter,
                         std::vector<uint8_t>& OutBuffer) noexcept {
    try {
        if (InBuffer == nullptr || InSize <= 0) return false;
        if (!Compress(InBuffer, static_cast<size_t>(InSize), Parameter, OutBuffer)) return false;
        // Sizes travel as int32_t in this interface, so a larger output counts as a failure, as
        // does an empty one.
        return !OutBuffer.empty() && OutBuffer.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
    } catch (...) {
        return false;
    }
}

bool DecompressWholeBuffer(TWholeBufferDecompress Decompress, const uint8_t* InBuffer, int32_t InSize,
                           int32_t ExpectedSize, std::vector<uint8_t>& OutBuffer) noexcept {
    try {
        if (InBuffer == nullptr || InSize <= 0 || ExpectedSize <= 0) return false;
        if (!Decompress(InBuffer, static_cast<size_t>(InSize), static_cast<size_t>(ExpectedSize), OutBuffer))
            return false;
        return !OutBuffer.empty();
    } catch (...) {
        return false;
    }
}

}  // namespace qrd
