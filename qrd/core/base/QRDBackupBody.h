#pragma once
// The body of a backup file, after its header: the database stream as it is,
// cut into blocks each enciphered by itself (cipher only), or one record per
// block: PackedSize UInt32, UncompressedSize UInt32, then PackedSize bytes of
// compressed data, enciphered when a cipher is set (compression).

#include <cstddef>
#include <cstdint>

#include "platform/os/Stream.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/crypto/streams/QRDStreams.h"

namespace qrd {

// Offsets of a compressed block's record header.
inline constexpr int32_t BackupBlockPackedSizeOffset = 0;
inline constexpr int32_t BackupBlockUncompressedSizeOffset = 4;
inline constexpr int32_t BackupBlockHeaderSize = 8;

// Sees the plain buffers of a body go: when set, it is called with each buffer that held
// the database's plain bytes (a block read or written, compressed bytes before they are
// enciphered or after they are deciphered) right after the buffer is overwritten (the
// engine's wipe fills it with 0xFF) and before it is freed or replaced, on success and
// on error alike. A test's window on the wipes; nullptr (the start) calls nothing.
using TQRDBackupWipeWatch = void (*)(const uint8_t* Data, size_t Size);
void SetBackupWipeWatch(TQRDBackupWipeWatch Watch);

// Writes the database stream from its position to its end. The database stream
// takes BlockSize and OnProgress first; progress goes 0, then after each block
// the share read, then 100 unless aborted. 11378 for a BlockSize of 0 or less,
// 11377 for a block the compressor yields nothing for (nothing of it written),
// 11360..11363 for short reads and writes.
void WriteBackupStream(const TQRDCryptoInfo& CryptoInfo, uint8_t CompressionAlgorithm, uint8_t CompressionMode,
                       int32_t BlockSize, TQRDStream& DatabaseStream, platform::TStream& BackupStream,
                       const TQRDProgressEvent& OnProgress);

// Reads the backup stream from its position to its end into the database stream.
// A record whose sizes do not fit, or whose data does not decipher and decompress
// to exactly its UncompressedSize, raises 11376 before any byte of it is written
// or anything is allocated for it. 11378 for a BlockSize of 0 or less, 11364..11368
// for short reads and writes. True unless aborted.
bool ReadBackupStream(const TQRDCryptoInfo& CryptoInfo, uint8_t CompressionAlgorithm, uint8_t CompressionMode,
                      int32_t BlockSize, platform::TStream& BackupStream, TQRDStream& DatabaseStream,
                      const TQRDProgressEvent& OnProgress);

}  // namespace qrd
