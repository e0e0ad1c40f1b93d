#pragma once
// The small records at the start of a database file of format 5/6: the file header,
// the free-space header, the table-list header and the stored-functions header. Each is
// read from and written to its stored bytes through named offsets (little-endian).

#include <array>
#include <cstdint>
#include <span>

#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/storage/pages/QRDDatabaseFile.h"

namespace qrd {

// ---- File header (298 bytes) ----

inline constexpr int32_t QRDDBHeaderSignatureOffset = 0;         // 4 bytes "QRD5"
inline constexpr int32_t QRDDBHeaderVersionOffset = 4;           // IEEE double
inline constexpr int32_t QRDDBHeaderPageSizeOffset = 12;         // UInt16
inline constexpr int32_t QRDDBHeaderHeaderSizeOffset = 14;       // UInt16
inline constexpr int32_t QRDDBHeaderExtentPageCountOffset = 16;  // UInt16
inline constexpr int32_t QRDDBHeaderMaxSessionCountOffset = 18;  // UInt32
inline constexpr int32_t QRDDBHeaderReservedSizeOffset = 22;     // UInt32
inline constexpr int32_t QRDDBHeaderCryptoHeaderOffset = 26;     // 268 bytes
inline constexpr int32_t QRDDBHeaderFSMHeaderSizeOffset = 294;   // UInt8
inline constexpr int32_t QRDDBHeaderTLHeaderSizeOffset = 295;    // UInt8
inline constexpr int32_t QRDDBHeaderLockedBytesCountOffset = 296;  // UInt8
inline constexpr int32_t QRDDBHeaderUnicodeNamesOffset = 297;    // ByteBool

// Values a new file gets.
inline constexpr double QRDDBFileVersion = 6.0;
inline constexpr double QRDDBMinFileVersion = 5.0;
inline constexpr double QRDDBMaxFileVersion = 6.999999;
// Files of a version below this have no stored-functions header and six system pages.
inline constexpr double QRDDBStoredFunctionsVersion = 5.099999999;
inline constexpr uint16_t QRDDBDefaultHeaderSize = 298;
inline constexpr uint8_t QRDFSMHeaderSize = 12;
inline constexpr uint8_t QRDTLHeaderSize = 12;
inline constexpr int32_t QRDSFMHeaderSize = 8;
inline constexpr uint8_t QRDLockedBytesCount = 3;

struct TQRDDBHeader {
    TQRDSignature Signature{'Q', 'R', 'D', '5'};
    double Version = QRDDBFileVersion;
    uint16_t PageSize = 0;
    uint16_t HeaderSize = QRDDBDefaultHeaderSize;
    uint16_t ExtentPageCount = 0;
    uint32_t MaxSessionCount = 1;
    uint32_t ReservedSize = 0;
    TQRDCryptoHeader CryptoHeader;
    uint8_t FSMHeaderSize = QRDFSMHeaderSize;
    uint8_t TLHeaderSize = QRDTLHeaderSize;
    uint8_t LockedBytesCount = QRDLockedBytesCount;
    uint8_t FUnicodeNames = 0xFF;

    static constexpr int32_t Size = 298;
    static TQRDDBHeader Read(std::span<const uint8_t, Size> Bytes);
    void Write(std::span<uint8_t, Size> Bytes) const;
    // Whether the file has the stored-functions header (version 5.1 and later).
    bool HasStoredFunctionsHeader() const { return Version >= QRDDBStoredFunctionsVersion; }
};

// ---- Free-space header (12 bytes) ----

inline constexpr int32_t QRDFSMHeaderTotalPageCountOffset = 0;  // Int32
inline constexpr int32_t QRDFSMHeaderFreePageCountOffset = 4;   // Int32
inline constexpr int32_t QRDFSMHeaderStateOffset = 8;           // UInt32

struct TQRDFSMHeader {
    int32_t TotalPageCount = 0;
    int32_t FreePageCount = 0;
    uint32_t State = 0;

    static constexpr int32_t Size = 12;
    static TQRDFSMHeader Read(std::span<const uint8_t, Size> Bytes);
    void Write(std::span<uint8_t, Size> Bytes) const;
    // At least the three first map pages, which are never free, and a free count that
    // leaves them out.
    bool IsValid() const {
        return TotalPageCount >= 3 && FreePageCount >= 0 && FreePageCount <= TotalPageCount - 3;
    }
};

// ---- Table-list header (12 bytes) ----

inline constexpr int32_t QRDTLHeaderTableCountOffset = 0;      // UInt32
inline constexpr int32_t QRDTLHeaderStateOffset = 4;           // UInt32
inline constexpr int32_t QRDTLHeaderStatePageCountOffset = 8;  // UInt32

struct TQRDTLHeader {
    uint32_t TableCount = 0;
    uint32_t State = 0;
    uint32_t StatePageCount = 0;

    static constexpr int32_t Size = 12;
    static TQRDTLHeader Read(std::span<const uint8_t, Size> Bytes);
    void Write(std::span<uint8_t, Size> Bytes) const;
};

// ---- Stored-functions header (8 bytes) ----

inline constexpr int32_t QRDSFMHeaderCountOffset = 0;  // Int32
inline constexpr int32_t QRDSFMHeaderStateOffset = 4;  // UInt32

struct TQRDSFMHeader {
    int32_t Count = 0;
    uint32_t State = 0;

    static constexpr int32_t Size = 8;
    static TQRDSFMHeader Read(std::span<const uint8_t, Size> Bytes);
    void Write(std::span<uint8_t, Size> Bytes) const;
};

}  // namespace qrd
