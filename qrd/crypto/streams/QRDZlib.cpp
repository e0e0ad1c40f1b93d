/*
 * Binds the zlib routines of the common library to the shared whole-buffer codec: each function
 * passes its routine and its arguments on, and the codec's Boolean result comes back unchanged.
 */
#include "qrd/crypto/streams/QRDZlib.h"

#include "common/compress/Zlib.h"
#include "qrd/crypto/streams/QRDBufferCodec.h"

namespace qrd {

bool ZlibCompressBuffer(const uint8_t* InBuffer, int32_t InSize, int Level, std::vector<uint8_t>& OutBuffer) noexcept {
    return CompressWholeBuffer(common::ZlibCompress, InBuffer, InSize, Level, OutBuffer);
}

bool ZlibDecompressBuffer(const uint8_t* InBuffer, int32_t InSize, int32_t ExpectedSize,
                          std::vector<uint8_t>& OutBuffer) noexcept {
    return DecompressWholeBuffer(common::ZlibDecompressBounded, InBuffer, InSize, ExpectedSize, OutBuffer);
}

}  // namespace qrd
