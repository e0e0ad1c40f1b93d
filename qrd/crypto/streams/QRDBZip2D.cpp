/*
 * Compresses and decompresses whole in-memory buffers by handing the bzip2 routine to shared
 * buffer helpers. Both functions are noexcept, so an exception escaping a helper would end the
 * program instead of reaching the caller.
 */
#include "qrd/crypto/streams/QRDBZip2D.h"

#include "common/compress/BZip2.h"
#include "qrd/crypto/streams/QRDBufferCodec.h"

namespace qrd {

bool BZip2CompressBuffer(const uint8_t* InBuffer, int32_t InSize, int BlockSize100k,
                         std::vector<uint8_t>& OutBuffer) noexcept {
    return CompressWholeBuffer(common::BZip2Compress, InBuffer, InSize, BlockSize100k, OutBuffer);
}

bool BZip2DecompressBuffer(const uint8_t* InBuffer, int32_t InSize, int32_t ExpectedSize,
                           std::vector<uint8_t>& OutBuffer) noexcept {
    return DecompressWholeBuffer(common::BZip2DecompressBounded, InBuffer, InSize, ExpectedSize, OutBuffer);
}

}  // namespace qrd
