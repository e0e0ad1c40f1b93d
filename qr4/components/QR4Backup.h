#pragma once
// The backup file of a format-4 database: a fixed 306-byte header, an information
// stream (the description and the table names) and the database file's bytes, plain,
// enciphered piece by piece or compressed block by block (the older core's backup
// body). The database component's Backup, Restore, GetBackupInfo and the signature
// and crypto tests work on it.
//
// Header, little-endian: 0 "QR4B"; 4 BlockSize Int32; 8 compression algorithm byte;
// 9 compression mode byte; 10 the 268-byte crypto header (its algorithm at 270, mode at
// 271, ask-password at 272); 278 Date Double; 286 DatabaseSize Int64; 294 TableCount
// Int32; 298 DescriptionLength Int32; 302 InfoSize Int32. In an enciphered backup the
// bytes from 278 on and the information stream are each enciphered as one buffer; the
// first 278 bytes stay plain.

#include <array>
#include <cstdint>
#include <string>

#include "qr4/components/QR4Database.h"
#include "qr4/foundation/QR4Records.h"

namespace qr4 {

inline constexpr int32_t QR4BackupHeaderSize = 306;
// Where the enciphered part of the header starts, and its size.
inline constexpr int32_t QR4BackupCipheredOffset = 278;
inline constexpr int32_t QR4BackupCipheredSize = QR4BackupHeaderSize - QR4BackupCipheredOffset;
// The largest block a backup may name.
inline constexpr int32_t QR4BackupMaxBlockSize = 64 * 1024 * 1024;

struct TQR4BackupHeader {
    static constexpr int32_t OffsetBlockSize = 4;
    static constexpr int32_t OffsetCompressionAlgorithm = 8;
    static constexpr int32_t OffsetCompressionMode = 9;
    static constexpr int32_t OffsetCryptoHeader = 10;
    static constexpr int32_t OffsetCryptoAlgorithm = 270;
    static constexpr int32_t OffsetCryptoMode = 271;
    static constexpr int32_t OffsetCryptoAskPassword = 272;
    static constexpr int32_t OffsetDate = 278;
    static constexpr int32_t OffsetDatabaseSize = 286;
    static constexpr int32_t OffsetTableCount = 294;
    static constexpr int32_t OffsetDescriptionLength = 298;
    static constexpr int32_t OffsetInfoSize = 302;

    std::array<char, 4> Signature{'Q', 'R', '4', 'B'};
    int32_t BlockSize = 0;
    uint8_t CompressionAlgorithm = 0;
    uint8_t CompressionMode = 0;
    TQR4CryptoHeaderBytes CryptoHeader{};
    double Date = 0;
    int64_t DatabaseSize = 0;
    int32_t TableCount = 0;
    int32_t DescriptionLength = 0;
    int32_t InfoSize = 0;

    using Bytes = std::array<uint8_t, QR4BackupHeaderSize>;
    static TQR4BackupHeader Read(const Bytes& Stored) noexcept;
    Bytes ToBytes() const noexcept;
};

// What GetBackupInfo tells of a backup file.
struct TQR4BackupInfo {
    double Date = 0;
    int64_t FileSize = 0;
    std::string Description;
    bool Encrypted = false;
    bool EncryptedByPassword = false;
    int32_t TableCount = 0;
};

}  // namespace qr4
