#pragma once
// The 20-byte header in front of every block of a compressed BLOB chain, and
// its little-endian reader and writer.
//
// Stored layout (little-endian):
//   offset  0, 4 bytes: CompressedSize      (Int32)  bytes of data after the header
//   offset  4, 4 bytes: UncompressedSize    (Int32)  bytes of the block decompressed
//   offset  8, 4 bytes: Crc32               (UInt32) CRC-32 of the uncompressed bytes
//   offset 12, 8 bytes: OffsetToNextHeader  (Int64)  always 20 + CompressedSize

#include <cstddef>
#include <cstdint>

namespace qrd {

struct TQRDCompressedStreamBlockHeader {
    int32_t CompressedSize = 0;
    int32_t UncompressedSize = 0;
    uint32_t Crc32 = 0;
    int64_t OffsetToNextHeader = 0;
};

inline constexpr int32_t QRDBlockHeaderSize = 20;
inline constexpr size_t QRDBlockHeaderCompressedSizeOffset = 0;
inline constexpr size_t QRDBlockHeaderUncompressedSizeOffset = 4;
inline constexpr size_t QRDBlockHeaderCrc32Offset = 8;
inline constexpr size_t QRDBlockHeaderOffsetToNextHeaderOffset = 12;

namespace blobheader_detail {

inline uint64_t GetLE(const uint8_t* Bytes, size_t Width) {
    uint64_t value = 0;
    for (size_t i = Width; i > 0; --i) value = (value << 8) | Bytes[i - 1];
    return value;
}

inline void PutLE(uint8_t* Bytes, uint64_t Value, size_t Width) {
    for (size_t i = 0; i < Width; ++i) {
        Bytes[i] = static_cast<uint8_t>(Value & 0xFF);
        Value >>= 8;
    }
}

}  // namespace blobheader_detail

// Reads a header from the QRDBlockHeaderSize bytes at Bytes.
inline TQRDCompressedStreamBlockHeader ReadBlockHeader(const uint8_t* Bytes) {
    using blobheader_detail::GetLE;
    TQRDCompressedStreamBlockHeader header;
    header.CompressedSize = static_cast<int32_t>(GetLE(Bytes + QRDBlockHeaderCompressedSizeOffset, 4));
    header.UncompressedSize = static_cast<int32_t>(GetLE(Bytes + QRDBlockHeaderUncompressedSizeOffset, 4));
    header.Crc32 = static_cast<uint32_t>(GetLE(Bytes + QRDBlockHeaderCrc32Offset, 4));
    header.OffsetToNextHeader = static_cast<int64_t>(GetLE(Bytes + QRDBlockHeaderOffsetToNextHeaderOffset, 8));
    return header;
}

// Writes Header into the QRDBlockHeaderSize bytes at Bytes.
inline void WriteBlockHeader(const TQRDCompressedStreamBlockHeader& Header, uint8_t* Bytes) {
    using blobheader_detail::PutLE;
    PutLE(Bytes + QRDBlockHeaderCompressedSizeOffset, static_cast<uint32_t>(Header.CompressedSize), 4);
    PutLE(Bytes + QRDBlockHeaderUncompressedSizeOffset, static_cast<uint32_t>(Header.UncompressedSize), 4);
    PutLE(Bytes + QRDBlockHeaderCrc32Offset, Header.Crc32, 4);
    PutLE(Bytes + QRDBlockHeaderOffsetToNextHeaderOffset, static_cast<uint64_t>(Header.OffsetToNextHeader), 8);
}

}  // namespace qrd
