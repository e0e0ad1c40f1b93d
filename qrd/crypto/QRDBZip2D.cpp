/*
 * Packs and unpacks whole bzip2 buffers in memory, turning every failure, a thrown exception such
 * as a failed allocation included, into a false result.
 */
#include "qrd/crypto/QRDBZip2D.h"

#include <limits>

#include "common/compress/BZip2.h"

namespace qrd {

bool BZip2CompressBuffer(const uint8_t* InBuffer, int32_t InSize, int BlockSize100k,
                         std::vector<uint8_t>& OutBuffer) noexcept {
    try {
        if (InBuffer == nullptr || InSize <= 0) return false;
        if (!common::BZip2Compress(InBuffer, static_cast<size_t>(InSize), BlockSize100k, OutBuffer)) return false;
        // Output above 2147483647 bytes is refused, since its size would not fit the int32_t that
        // InSize and ExpectedSize use.
        return !OutBuffer.empty() && OutBuffer.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max());
    } catch (...) {
        return false;
    }
}

bool BZip2DecompressBuffer(const uint8_t* InBuffer, int32_t InSize, int32_t ExpectedSize,
                           std::vector<uint8_t>& OutBuffer) noexcept {
    try {
        if (InBuffer == nullptr || InSize <= 0 || ExpectedSize <= 0) return false;
        OutBuffer.assign(static_cast<size_t>(ExpectedSize), 0);
        size_t produced = 0;
        if (!common::BZip2Decompress(InBuffer, static_cast<size_t>(InSize), OutBuffer.data(), OutBuffer.size(),
                                     produced))
            return false;
        // A shorter result is accepted: if 40 of 100 expected bytes come out, OutBuffer shrinks to
        // 40 and the call succeeds.
        OutBuffer.resize(produced);
        return produced > 0;
    } catch (...) {
        return false;
    }
}

}  // namespace qrd
