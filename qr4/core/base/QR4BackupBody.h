#pragma once
// The body of a backup file, after its header. By the compression algorithm and the
// cipher choice it is either the database file's bytes as they are (neither), the
// database in blocks of BufferSize bytes each enciphered by itself and written without
// a header (cipher only; the reader must use the same BufferSize), or one record per
// BufferSize bytes of the database (compression): packed size P (Int32), unpacked size
// N (Int32), then the P bytes of the compressed block, enciphered after compression
// when a cipher is set. No count, marker or checksum: the body ends with the file.

#include <cstddef>
#include <cstdint>

#include "platform/os/Stream.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/crypto/streams/QR4Streams.h"

namespace qr4 {

// Offsets of a compressed block's header.
inline constexpr int32_t BackupBlockPackedSizeOffset = 0;
inline constexpr int32_t BackupBlockUnpackedSizeOffset = 4;
inline constexpr int32_t BackupBlockHeaderSize = 8;

// Sees the plain buffers of a body go: when set, it is called with each buffer that held
// the database's plain bytes (a block read or written, compressed bytes before they are
// enciphered or after they are deciphered) right after the buffer is overwritten with
// zeros and before it is freed or replaced, on success and on error alike. A test's
// window on the wipes; nullptr (the start) calls nothing. The watch must not throw.
using TQR4BackupWipeWatch = void (*)(const uint8_t* Data, size_t Size);
void SetBackupWipeWatch(TQR4BackupWipeWatch Watch);

// Writes the database (Source, from its position to its end) into Dest. Source takes
// BufferSize as its BlockSize and OnProgress; progress goes 0, then after each block
// the share of Source done, then 100 unless aborted (an abort stops after the current
// block). 11378 for a BufferSize of 0 or less, 11377 for a block that does not
// compress (nothing of it written), 11360..11363 for short reads and writes.
void WriteBackupStream(const TQR4CryptoInfo& CryptoInfo, TQR4CompressionAlgorithm CompressionAlgorithm,
                       uint8_t CompressionMode, int32_t BufferSize, TQR4Stream& Source, platform::TStream& Dest,
                       const TQR4ProgressEvent& OnProgress);

// Reads the body (Source, from its position to its end) into the database Dest.
// Progress as above, with Source as Sender when it is a TQR4Stream. A compressed
// block whose sizes do not fit (P from 1 to the bytes left, N from 1 to BufferSize)
// or that does not decipher and decompress to exactly N bytes raises 11376 before any
// byte of it reaches Dest or anything is allocated for it; the blocks before it stay.
// 11378 for a BufferSize of 0 or less, 11364..11368 for short reads and writes.
void ReadBackupStream(const TQR4CryptoInfo& CryptoInfo, TQR4CompressionAlgorithm CompressionAlgorithm,
                      int32_t BufferSize, TQR4Stream& Dest, platform::TStream& Source,
                      const TQR4ProgressEvent& OnProgress);

}  // namespace qr4
