/*
 * Converts the four header records between their structs and their stored bytes. Each Read and
 * Write pair goes through the same named offsets and the byte helpers below, so the stored form
 * depends neither on the machine's byte order nor on struct padding or alignment. The fixed-size
 * spans settle the length at the call, and no value is checked here: Read returns what the bytes
 * say, and judging it is left to the caller.
 */
#include "qrd/storage/pages/QRDDBHeader.h"

#include <bit>
#include <cstring>

namespace qrd {

namespace {

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t GetU32(const uint8_t* p) {
    // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t GetU64(const uint8_t* p) { return static_cast<uint64_t>(GetU32(p)) | static_cast<uint64_t>(GetU32(p + 4)) << 32; }

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t* p, uint32_t v) {
    // Lowest byte first: 298 is 0x12A and is stored as 2A 01 00 00.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutU64(uint8_t* p, uint64_t v) {
    PutU32(p, static_cast<uint32_t>(v));
    PutU32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace

TQRDDBHeader TQRDDBHeader::Read(std::span<const uint8_t, Size> Bytes) {
    const uint8_t* p = Bytes.data();
    TQRDDBHeader h;
    std::memcpy(h.Signature.data(), p + QRDDBHeaderSignatureOffset, 4);
    // The eight bytes are taken as the bit pattern of the double, not as a number to convert: 6.0
    // is 0x4018000000000000, so its bytes are six zeros, then 18 at offset 10 and 40 at offset 11.
    h.Version = std::bit_cast<double>(GetU64(p + QRDDBHeaderVersionOffset));
    h.PageSize = GetU16(p + QRDDBHeaderPageSizeOffset);
    h.HeaderSize = GetU16(p + QRDDBHeaderHeaderSizeOffset);
    h.ExtentPageCount = GetU16(p + QRDDBHeaderExtentPageCountOffset);
    h.MaxSessionCount = GetU32(p + QRDDBHeaderMaxSessionCountOffset);
    h.ReservedSize = GetU32(p + QRDDBHeaderReservedSizeOffset);
    h.CryptoHeader = TQRDCryptoHeader::Read(
        std::span<const uint8_t, CryptoHeaderSize>(p + QRDDBHeaderCryptoHeaderOffset, CryptoHeaderSize));
    h.FSMHeaderSize = p[QRDDBHeaderFSMHeaderSizeOffset];
    h.TLHeaderSize = p[QRDDBHeaderTLHeaderSizeOffset];
    h.LockedBytesCount = p[QRDDBHeaderLockedBytesCountOffset];
    // Kept as the raw byte rather than a bool, so that a true value stored as 0xFF is written back
    // as 0xFF and not as 1.
    h.FUnicodeNames = p[QRDDBHeaderUnicodeNamesOffset];
    return h;
}

// Together the fields cover all 298 bytes without a gap, so nothing of the buffer's former content
// remains. A new field would need a new Size and room in the stored format.
void TQRDDBHeader::Write(std::span<uint8_t, Size> Bytes) const {
    uint8_t* p = Bytes.data();
    std::memcpy(p + QRDDBHeaderSignatureOffset, Signature.data(), 4);
    PutU64(p + QRDDBHeaderVersionOffset, std::bit_cast<uint64_t>(Version));
    PutU16(p + QRDDBHeaderPageSizeOffset, PageSize);
    PutU16(p + QRDDBHeaderHeaderSizeOffset, HeaderSize);
    PutU16(p + QRDDBHeaderExtentPageCountOffset, ExtentPageCount);
    PutU32(p + QRDDBHeaderMaxSessionCountOffset, MaxSessionCount);
    PutU32(p + QRDDBHeaderReservedSizeOffset, ReservedSize);
    CryptoHeader.Write(std::span<uint8_t, CryptoHeaderSize>(p + QRDDBHeaderCryptoHeaderOffset, CryptoHeaderSize));
    p[QRDDBHeaderFSMHeaderSizeOffset] = FSMHeaderSize;
    p[QRDDBHeaderTLHeaderSizeOffset] = TLHeaderSize;
    p[QRDDBHeaderLockedBytesCountOffset] = LockedBytesCount;
    p[QRDDBHeaderUnicodeNamesOffset] = FUnicodeNames;
}

TQRDFSMHeader TQRDFSMHeader::Read(std::span<const uint8_t, Size> Bytes) {
    const uint8_t* p = Bytes.data();
    TQRDFSMHeader h;
    // The cast brings back the sign: FF FF FF FF becomes -1, which IsValid then refuses. Read
    // itself does not call IsValid.
    h.TotalPageCount = static_cast<int32_t>(GetU32(p + QRDFSMHeaderTotalPageCountOffset));
    h.FreePageCount = static_cast<int32_t>(GetU32(p + QRDFSMHeaderFreePageCountOffset));
    h.State = GetU32(p + QRDFSMHeaderStateOffset);
    return h;
}

void TQRDFSMHeader::Write(std::span<uint8_t, Size> Bytes) const {
    uint8_t* p = Bytes.data();
    PutU32(p + QRDFSMHeaderTotalPageCountOffset, static_cast<uint32_t>(TotalPageCount));
    PutU32(p + QRDFSMHeaderFreePageCountOffset, static_cast<uint32_t>(FreePageCount));
    PutU32(p + QRDFSMHeaderStateOffset, State);
}

TQRDTLHeader TQRDTLHeader::Read(std::span<const uint8_t, Size> Bytes) {
    const uint8_t* p = Bytes.data();
    TQRDTLHeader h;
    h.TableCount = GetU32(p + QRDTLHeaderTableCountOffset);
    h.State = GetU32(p + QRDTLHeaderStateOffset);
    h.StatePageCount = GetU32(p + QRDTLHeaderStatePageCountOffset);
    return h;
}

void TQRDTLHeader::Write(std::span<uint8_t, Size> Bytes) const {
    uint8_t* p = Bytes.data();
    PutU32(p + QRDTLHeaderTableCountOffset, TableCount);
    PutU32(p + QRDTLHeaderStateOffset, State);
    PutU32(p + QRDTLHeaderStatePageCountOffset, StatePageCount);
}

// Only files for which HasStoredFunctionsHeader is true carry this record; in an older file these
// bytes would belong to something else, so ask that first.
TQRDSFMHeader TQRDSFMHeader::Read(std::span<const uint8_t, Size> Bytes) {
    const uint8_t* p = Bytes.data();
    TQRDSFMHeader h;
    h.Count = static_cast<int32_t>(GetU32(p + QRDSFMHeaderCountOffset));
    h.State = GetU32(p + QRDSFMHeaderStateOffset);
    return h;
}

void TQRDSFMHeader::Write(std::span<uint8_t, Size> Bytes) const {
    uint8_t* p = Bytes.data();
    // A negative Count goes out as its two's complement and is restored by the cast in Read.
    PutU32(p + QRDSFMHeaderCountOffset, static_cast<uint32_t>(Count));
    PutU32(p + QRDSFMHeaderStateOffset, State);
}

}  // namespace qrd
