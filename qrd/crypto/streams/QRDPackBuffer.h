#pragma once
// Packing of buffers: compression and/or encryption with a checksum, and the
// way back. Internal files keep their compressed form this way, and network
// buffers travel in it. Every buffer given out is a block of the engine's
// shared memory manager, owned by the caller (free it with FreeAndNilMem).
//
// Packed forms (little-endian; the form is not marked in the buffer):
//   none / none:        the input itself
//   compressed / none:  UInt32 uncompressed size, compressed data
//   none / enciphered:  UInt32 CRC-32 of the plain input, the input enciphered
//   compressed / enciphered: UInt32 CRC-32 of bytes 4 onward before enciphering,
//                       then the uncompressed size and the data, enciphered together

#include <cstdint>

#include "qrd/crypto/ciphers/QRDCrypto.h"

namespace qrd {

inline constexpr int32_t QRDErrPackInvalidCompressionAlgorithm = 12246;
inline constexpr int32_t QRDErrPackInvalidCompressionMode = 12247;
inline constexpr int32_t QRDErrPackInvalidCryptoAlgorithm = 12248;
inline constexpr int32_t QRDErrPackInvalidCryptoMode = 12249;
inline constexpr int32_t QRDErrUnpackInvalidCompressionAlgorithm = 12250;
inline constexpr int32_t QRDErrUnpackInvalidCompressionMode = 12251;
inline constexpr int32_t QRDErrUnpackInvalidCryptoAlgorithm = 12252;
inline constexpr int32_t QRDErrUnpackInvalidCryptoMode = 12253;

// Packs InSize bytes. With neither compression nor a cipher, or an empty
// input, OutBuffer is InBuffer itself and OutSize is InSize (no copy). When the
// compressor yields nothing, OutBuffer and OutSize stay as the caller set them.
void PackBuffer(const TQRDCryptoInfo& CryptoInfo, uint8_t CompressionAlgorithm, uint8_t CompressionMode,
                char* InBuffer, int32_t InSize, char*& OutBuffer, int32_t& OutSize);

// Reverses PackBuffer on a block of the memory manager, which it may replace.
// False for data that do not unpack (checksum, too short, not decompressing,
// or decompressing to another size than the stored uncompressed size, which
// bounds the output but is never allocated from by itself).
// A buffer too short for its form, or an enciphered-only buffer whose checksum
// fails, is kept; otherwise a failure leaves Buffer nil and BufferSize 0.
// Raises only for invalid algorithm or mode numbers. A stored uncompressed size above
// MaxSize fails before anything is decompressed. StoredSize, when given, receives that
// stored size once it could be read (deciphered and checked first when enciphered), else
// -1: a caller tells a size it refused from data that are damaged.
bool UnpackBuffer(const TQRDCryptoInfo& CryptoInfo, uint8_t CompressionAlgorithm, uint8_t CompressionMode,
                  char*& Buffer, int32_t& BufferSize, int32_t MaxSize = 2147483647, int64_t* StoredSize = nullptr);

}  // namespace qrd
