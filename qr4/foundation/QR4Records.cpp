/*
 * Turns the record structs into their stored bytes and back, one field at a time. Each writer puts
 * its fields at the record's named offsets through the small Put helpers, and the matching reader
 * fetches them from the same offsets with the Get helpers, so a field added to one side must be
 * added to the other. Records that hold another record pass that part of the buffer on to its own
 * reader or writer. Neither side checks the buffer or judges the values: the caller supplies
 * StoredSize bytes and decides whether what was read makes sense.
 */
#include "qr4/foundation/QR4Records.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qr4 {
namespace {

// Little-endian field access at a byte offset.

void Put16(uint8_t* dest, int32_t offset, uint16_t value) noexcept {
    // The low byte goes first: 0x1234 is stored as 34 12. The cast drops the bits above the lowest
    // eight.
    dest[offset] = static_cast<uint8_t>(value);
    dest[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Shifting the value makes the result the same on a host of either byte order, and writing single
// bytes lets the field start at an odd offset. 0x11223344 becomes 44 33 22 11.
void Put32(uint8_t* dest, int32_t offset, uint32_t value) noexcept {
    for (int i = 0; i < 4; ++i) dest[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void Put64(uint8_t* dest, int32_t offset, uint64_t value) noexcept {
    for (int i = 0; i < 8; ++i) dest[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The cast to unsigned keeps the bit pattern, so negative numbers survive the round trip: -1 is
// stored as FF FF FF FF.
void PutI32(uint8_t* dest, int32_t offset, int32_t value) noexcept { Put32(dest, offset, static_cast<uint32_t>(value)); }
void PutI64(uint8_t* dest, int32_t offset, int64_t value) noexcept { Put64(dest, offset, static_cast<uint64_t>(value)); }
void PutBool(uint8_t* dest, int32_t offset, bool value) noexcept { dest[offset] = value ? 1 : 0; }

uint16_t Get16(const uint8_t* src, int32_t offset) noexcept {
    // Both bytes widen to int before the shift, so the high byte is not lost: 34 12 gives 0x34 |
    // 0x1200 = 0x1234.
    return static_cast<uint16_t>(src[offset] | (src[offset + 1] << 8));
}

uint32_t Get32(const uint8_t* src, int32_t offset) noexcept {
    uint32_t value = 0;
    // Starts at the highest byte, so that each pass pushes the earlier ones up by eight bits: 44
    // 33 22 11 grows as 0x11, 0x1122, 0x112233, 0x11223344.
    for (int i = 3; i >= 0; --i) value = (value << 8) | src[offset + i];
    return value;
}

uint64_t Get64(const uint8_t* src, int32_t offset) noexcept {
    // The accumulator must be 64 bits wide from the start; in a narrower one the first four bytes
    // taken would be shifted out.
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | src[offset + i];
    return value;
}

int32_t GetI32(const uint8_t* src, int32_t offset) noexcept { return static_cast<int32_t>(Get32(src, offset)); }
int64_t GetI64(const uint8_t* src, int32_t offset) noexcept { return static_cast<int64_t>(Get64(src, offset)); }
// Any nonzero byte reads as true while PutBool writes just 0 or 1, so a stored 2 comes back as 1
// once the record is rewritten.
bool GetBool(const uint8_t* src, int32_t offset) noexcept { return src[offset] != 0; }

template <size_t N, typename T>
void PutBytes(uint8_t* dest, int32_t offset, const std::array<T, N>& bytes) noexcept {
    // N counts elements, and memcpy takes it as a byte count; the two agree only for one-byte
    // element types. The length is part of the array's type and is not stored.
    static_assert(sizeof(T) == 1);
    std::memcpy(dest + offset, bytes.data(), N);
}

template <size_t N, typename T>
void GetBytes(const uint8_t* src, int32_t offset, std::array<T, N>& bytes) noexcept {
    static_assert(sizeof(T) == 1);
    std::memcpy(bytes.data(), src + offset, N);
}

}  // namespace

// ---- TQR4RecordID / TQR4DateTime ----------------------------------------------

void TQR4DateTime::WriteTo(uint8_t* dest) const noexcept {
    // The two numbers are stored as they are; a Time outside one day is neither refused nor
    // carried over into Date.
    PutI32(dest, OffsetDate, Date);
    PutI32(dest, OffsetTime, Time);
}

TQR4DateTime TQR4DateTime::ReadFrom(const uint8_t* src) noexcept {
    TQR4DateTime r;
    r.Date = GetI32(src, OffsetDate);
    r.Time = GetI32(src, OffsetTime);
    return r;
}

// ---- TQR4DBHeader / TQR4LockedBytes -------------------------------------------

void TQR4DBHeader::WriteTo(uint8_t* dest) const noexcept {
    // The signature's length comes from its type, not from this record; it has to be four bytes to
    // end where HeaderSize begins.
    PutBytes(dest, OffsetSignature, Signature);
    Put16(dest, OffsetHeaderSize, HeaderSize);
    // The double travels as its bit pattern, not as a converted number, so the reader gets back
    // exactly the same value.
    Put64(dest, OffsetVersion, std::bit_cast<uint64_t>(Version));
    Put16(dest, OffsetPageSize, PageSize);
    Put16(dest, OffsetExtentPageCount, ExtentPageCount);
    PutI32(dest, OffsetTotalPageCount, TotalPageCount);
    Put32(dest, OffsetState, State);
    PutBytes(dest, OffsetCryptoHeader, CryptoHeader);
}

TQR4DBHeader TQR4DBHeader::ReadFrom(const uint8_t* src) noexcept {
    TQR4DBHeader r;
    // The signature is copied, not compared, so bytes that are no file header still yield a filled
    // struct; telling them apart is up to the caller.
    GetBytes(src, OffsetSignature, r.Signature);
    r.HeaderSize = Get16(src, OffsetHeaderSize);
    r.Version = std::bit_cast<double>(Get64(src, OffsetVersion));
    r.PageSize = Get16(src, OffsetPageSize);
    r.ExtentPageCount = Get16(src, OffsetExtentPageCount);
    r.TotalPageCount = GetI32(src, OffsetTotalPageCount);
    r.State = Get32(src, OffsetState);
    GetBytes(src, OffsetCryptoHeader, r.CryptoHeader);
    return r;
}

void TQR4LockedBytes::WriteTo(uint8_t* dest) const noexcept { Put16(dest, OffsetLockedByteCount, LockedByteCount); }

TQR4LockedBytes TQR4LockedBytes::ReadFrom(const uint8_t* src) noexcept {
    TQR4LockedBytes r;
    r.LockedByteCount = Get16(src, OffsetLockedByteCount);
    return r;
}

// ---- TQR4DiskPageHeader -------------------------------------------------------

void TQR4DiskPageHeader::WriteTo(uint8_t* dest) const noexcept {
    // Fields sit at offsets such as 10, 14 and 22, which are not multiples of four, hence the
    // bytewise helpers instead of a cast of dest to a wider pointer.
    PutBytes(dest, OffsetSignature, Signature);
    PutI32(dest, OffsetState, State);
    Put16(dest, OffsetPageType, PageType);
    PutI32(dest, OffsetNextPageNo, NextPageNo);
    // The checksum is stored as the caller set it; it is not computed here, nor compared in
    // ReadFrom.
    Put32(dest, OffsetCRC32, CRC32);
    dest[OffsetCRCType] = CRCType;
    dest[OffsetHashType] = HashType;
    dest[OffsetCipherype] = Cipherype;
    dest[OffsetMACType] = MACType;
    PutI32(dest, OffsetObjectID, ObjectID);
    // The record address takes six bytes, 26 to 31, and Reserved follows at 32.
    RecordID.WriteTo(dest + OffsetRecordID);
    PutBytes(dest, OffsetReserved, Reserved);
}

TQR4DiskPageHeader TQR4DiskPageHeader::ReadFrom(const uint8_t* src) noexcept {
    TQR4DiskPageHeader r;
    GetBytes(src, OffsetSignature, r.Signature);
    r.State = GetI32(src, OffsetState);
    r.PageType = Get16(src, OffsetPageType);
    r.NextPageNo = GetI32(src, OffsetNextPageNo);
    r.CRC32 = Get32(src, OffsetCRC32);
    r.CRCType = src[OffsetCRCType];
    r.HashType = src[OffsetHashType];
    r.Cipherype = src[OffsetCipherype];
    r.MACType = src[OffsetMACType];
    r.ObjectID = GetI32(src, OffsetObjectID);
    r.RecordID = TQR4RecordID::ReadFrom(src + OffsetRecordID);
    // Reserved is carried along so that reading a header and writing it again leaves these bytes
    // as they were.
    GetBytes(src, OffsetReserved, r.Reserved);
    return r;
}

// ---- Directory and table list -------------------------------------------------

void TQR4SystemDirectoryListItem::WriteTo(uint8_t* dest) const noexcept {
    dest[OffsetFileID] = FileID;
    PutI32(dest, OffsetFirstPageNo, FirstPageNo);
}

TQR4SystemDirectoryListItem TQR4SystemDirectoryListItem::ReadFrom(const uint8_t* src) noexcept {
    TQR4SystemDirectoryListItem r;
    // The enumeration has a fixed one-byte base, so every byte value can be held. A number without
    // an enumerator, such as 7, passes through unchanged, and code that switches on FileID must
    // expect it.
    r.FileID = static_cast<TQR4DBFileType>(src[OffsetFileID]);
    r.FirstPageNo = GetI32(src, OffsetFirstPageNo);
    return r;
}

void TQR4TableListItem::WriteTo(uint8_t* dest) const noexcept {
    // The limit makes the length fit its single byte: a name of 300 bytes is cut to 255, where a
    // plain cast would have stored 300 - 256 = 44.
    const size_t length = std::min(TableName.size(), static_cast<size_t>(TableNameCapacity));
    dest[OffsetTableName] = static_cast<uint8_t>(length);
    // The clearing must come before the copy, as it covers the whole name area. For a five-byte
    // name, byte 0 holds 5, bytes 1 to 5 the name and bytes 6 to 255 zeros, so nothing left in the
    // buffer reaches the stored record.
    std::memset(dest + OffsetTableName + 1, 0, TableNameCapacity);
    std::memcpy(dest + OffsetTableName + 1, TableName.data(), length);
    PutI32(dest, OffsetTableID, TableID);
    PutI32(dest, OffsetTableMetaDataFilePageNo, TableMetaDataFilePageNo);
    PutI32(dest, OffsetMostUpdatedTableMetadataFilePageNo, MostUpdatedTableMetadataFilePageNo);
    PutI32(dest, OffsetPFSPageMapFilePageNo, PFSPageMapFilePageNo);
    PutI32(dest, OffsetLockFilePageNo, LockFilePageNo);
    PutBytes(dest, OffsetCryptoHeader, CryptoHeader);
}

TQR4TableListItem TQR4TableListItem::ReadFrom(const uint8_t* src) {
    TQR4TableListItem r;
    const uint8_t length = src[OffsetTableName];  // at most 255: the field always holds it
    // The length byte decides where the name ends, not a zero byte; whatever follows the name in
    // the field is ignored, and length 0 gives an empty name.
    r.TableName.assign(reinterpret_cast<const char*>(src + OffsetTableName + 1), length);
    r.TableID = GetI32(src, OffsetTableID);
    r.TableMetaDataFilePageNo = GetI32(src, OffsetTableMetaDataFilePageNo);
    r.MostUpdatedTableMetadataFilePageNo = GetI32(src, OffsetMostUpdatedTableMetadataFilePageNo);
    r.PFSPageMapFilePageNo = GetI32(src, OffsetPFSPageMapFilePageNo);
    r.LockFilePageNo = GetI32(src, OffsetLockFilePageNo);
    GetBytes(src, OffsetCryptoHeader, r.CryptoHeader);
    return r;
}

void TQR4TablePFSPageMapItem::WriteTo(uint8_t* dest) const noexcept {
    PutI32(dest, OffsetPageNo, PageNo);
    PutI32(dest, OffsetPageRecordCount, PageRecordCount);
}

TQR4TablePFSPageMapItem TQR4TablePFSPageMapItem::ReadFrom(const uint8_t* src) noexcept {
    TQR4TablePFSPageMapItem r;
    r.PageNo = GetI32(src, OffsetPageNo);
    r.PageRecordCount = GetI32(src, OffsetPageRecordCount);
    return r;
}

void TQR4DataItem::WriteTo(uint8_t* dest) const noexcept {
    // Both fields are 16 bits wide, so an item takes four bytes: ItemID 1 with DataSize 300 is
    // stored as 01 00 2C 01.
    Put16(dest, OffsetItemID, ItemID);
    Put16(dest, OffsetDataSize, DataSize);
}

TQR4DataItem TQR4DataItem::ReadFrom(const uint8_t* src) noexcept {
    TQR4DataItem r;
    r.ItemID = Get16(src, OffsetItemID);
    r.DataSize = Get16(src, OffsetDataSize);
    return r;
}

// ---- Lock bookkeeping ---------------------------------------------------------

void TQR4TableLockInfo::WriteTo(uint8_t* dest) const noexcept {
    // The counters are stored in the order X, IS, S, IRW, RW, which is not the order of
    // TQR4LockType, so a lock type cannot serve as an index into them.
    PutI32(dest, OffsetNumLocksX, NumLocksX);
    PutI32(dest, OffsetNumLocksIS, NumLocksIS);
    PutI32(dest, OffsetNumLocksS, NumLocksS);
    PutI32(dest, OffsetNumLocksIRW, NumLocksIRW);
    PutI32(dest, OffsetNumLocksRW, NumLocksRW);
    PutBool(dest, OffsetIsRecordLocked, IsRecordLocked);
    // Written even when IsRecordLocked is false; the address then still lands in the stored bytes
    // and still counts in a comparison.
    LockedRecordID.WriteTo(dest + OffsetLockedRecordID);
}

TQR4TableLockInfo TQR4TableLockInfo::ReadFrom(const uint8_t* src) noexcept {
    TQR4TableLockInfo r;
    r.NumLocksX = GetI32(src, OffsetNumLocksX);
    r.NumLocksIS = GetI32(src, OffsetNumLocksIS);
    r.NumLocksS = GetI32(src, OffsetNumLocksS);
    r.NumLocksIRW = GetI32(src, OffsetNumLocksIRW);
    r.NumLocksRW = GetI32(src, OffsetNumLocksRW);
    r.IsRecordLocked = GetBool(src, OffsetIsRecordLocked);
    r.LockedRecordID = TQR4RecordID::ReadFrom(src + OffsetLockedRecordID);
    return r;
}

void TQR4SessionLockItem::WriteTo(uint8_t* dest) const noexcept {
    PutI32(dest, OffsetSessionID, SessionID);
    // The nested record fills bytes 4 to 30, which is why WaitTime starts at the odd offset 31.
    TableLockInfo.WriteTo(dest + OffsetTableLockInfo);
    Put32(dest, OffsetWaitTime, WaitTime);
    PutI32(dest, OffsetRetryCount, RetryCount);
    PutBool(dest, OffsetIsWaiting, IsWaiting);
    dest[OffsetWaitLockType] = WaitLockType;
}

TQR4SessionLockItem TQR4SessionLockItem::ReadFrom(const uint8_t* src) noexcept {
    TQR4SessionLockItem r;
    r.SessionID = GetI32(src, OffsetSessionID);
    r.TableLockInfo = TQR4TableLockInfo::ReadFrom(src + OffsetTableLockInfo);
    r.WaitTime = Get32(src, OffsetWaitTime);
    r.RetryCount = GetI32(src, OffsetRetryCount);
    r.IsWaiting = GetBool(src, OffsetIsWaiting);
    // As with FileID, a byte beyond the last enumerator is kept and not rejected.
    r.WaitLockType = static_cast<TQR4LockType>(src[OffsetWaitLockType]);
    return r;
}

// ---- Compressed BLOB records --------------------------------------------------

void TQR4BLOBDescriptor::WriteTo(uint8_t* dest) const noexcept {
    PutI32(dest, OffsetBlockSize, BlockSize);
    // The 64-bit fields start at 4, 12 and 20, right after the 32-bit block size and without
    // padding to a multiple of eight.
    PutI64(dest, OffsetNumBlocks, NumBlocks);
    PutI64(dest, OffsetUncompressedSize, UncompressedSize);
    PutI64(dest, OffsetStartPosition, StartPosition);
    dest[OffsetCompressionAlgorithm] = CompressionAlgorithm;
    dest[OffsetCompressionMode] = CompressionMode;
    PutBytes(dest, OffsetReserved, Reserved);
}

TQR4BLOBDescriptor TQR4BLOBDescriptor::ReadFrom(const uint8_t* src) noexcept {
    TQR4BLOBDescriptor r;
    r.BlockSize = GetI32(src, OffsetBlockSize);
    r.NumBlocks = GetI64(src, OffsetNumBlocks);
    r.UncompressedSize = GetI64(src, OffsetUncompressedSize);
    r.StartPosition = GetI64(src, OffsetStartPosition);
    // Algorithm and mode are handed on as raw bytes; whether they are known values is for the code
    // that unpacks the data to decide.
    r.CompressionAlgorithm = src[OffsetCompressionAlgorithm];
    r.CompressionMode = src[OffsetCompressionMode];
    GetBytes(src, OffsetReserved, r.Reserved);
    return r;
}

void TQR4CompressedStreamBlockHeader::WriteTo(uint8_t* dest) const noexcept {
    PutI32(dest, OffsetCompressedSize, CompressedSize);
    PutI32(dest, OffsetUncompressedSize, UncompressedSize);
    Put32(dest, OffsetCrc32, Crc32);
    // The doubled word is the naming pattern at work: Offset plus the field name
    // OffsetToNextHeader gives the position of that field within the header, byte 12.
    PutI64(dest, OffsetOffsetToNextHeader, OffsetToNextHeader);
}

TQR4CompressedStreamBlockHeader TQR4CompressedStreamBlockHeader::ReadFrom(const uint8_t* src) noexcept {
    TQR4CompressedStreamBlockHeader r;
    // Sizes are read as signed numbers without a range check, so a damaged header can give a
    // negative one; test them before sizing a buffer.
    r.CompressedSize = GetI32(src, OffsetCompressedSize);
    r.UncompressedSize = GetI32(src, OffsetUncompressedSize);
    r.Crc32 = Get32(src, OffsetCrc32);
    r.OffsetToNextHeader = GetI64(src, OffsetOffsetToNextHeader);
    return r;
}

}  // namespace qr4
