/*
 * Fixes where each field of a stored record lies, and gives the structs that hold those records in
 * memory. In each record the Offset constants and StoredSize describe the bytes, while the members
 * below them follow the compiler's own layout, so sizeof must not stand in for StoredSize.
 * ReadFrom builds a struct from stored bytes, WriteTo does the reverse, and the defaulted
 * comparison goes member by member, untouched by padding. The static_asserts tie the end of each
 * record to its StoredSize, so a field that is added or widened has to be followed through
 * offsets, size and assert together.
 */
#pragma once
// The enumerations the older engine shares and the records a format-4 file stores.
// Every stored record is packed and little-endian; each has a reader and a writer over
// its stored bytes at named offsets (the struct itself is never copied to disk).

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Const.h"

namespace qr4 {

// ---- Enumerations (stored as one byte) -----------------------------------------

enum TQR4GetRecordMode : uint8_t { grmCurrent, grmNext, grmPrior };
// Success is the zero value, so a result must be compared with grrOK and not tested as a truth
// value.
enum TQR4GetRecordResult : uint8_t { grrOK, grrBOF, grrEOF, grrError };
enum TQR4BLOBOpenMode : uint8_t { bomWrite, bomRead, bomReadWrite };
// Stored in TQR4SystemDirectoryListItem::FileID. The numbers are part of the file format: new
// types go at the end, as reordering would change the meaning of existing files.
enum TQR4DBFileType : uint8_t { dbftUnknown, dbftTablesList, dbftActiveSessionsList };
// Stored in TQR4SessionLockItem::WaitLockType, so the order is fixed by the format. There is no
// value for "none": a zero byte reads as ltIS.
enum TQR4LockType : uint8_t { ltIS, ltS, ltIRW, ltRW, ltU, ltX };
enum TQR4TablePageType : uint8_t { tptRowStart, tptRowContinue, tptVarchar, tptBLOB };
enum TQR4DBStateType : uint8_t { dbstFreeSpaceManager, dbstTableList, dbstData };
// The zero value is exclusive, so a value-initialized mode asks for exclusive and not shared use.
enum TQR4ShareMode : uint8_t { smExclusive, smShared };
enum TQR4AccessMode : uint8_t { amReadOnly, amReadWrite };
enum TQR4JoinType : uint8_t { ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter };
// Numbered differently from TQR4QueryExprType: intersect comes before except here and after it
// there. Adding one to convert would turn autIntersect (1) into qetExcept (2), so map the values
// by name.
enum TQR4UnionType : uint8_t { autUnion, autIntersect, autExcept };
enum TQR4TableType : uint8_t { attTable, attJoinedTable, attSubQuery };
enum TQR4QueryExprType : uint8_t { qetSelect, qetUnion, qetExcept, qetIntersect };
enum TQR4DistinctAlgorithm : uint8_t { adaNone, adaBySourceIndex, adaByDestIndex, adaByRecordHash };
// Nulls have results of their own, so "not equal" does not imply lower or greater; code that
// orders values must handle the three null cases separately.
enum TQR4CompareResult : uint8_t { cmprEqual, cmprLower, cmprGreater, cmprLeftNull, cmprRightNull, cmprBothNull };
enum TQR4HexStringFormat : uint8_t { ahexfDefault, ahexfDollar, ahexfZeroX };
// Because of scNone these numbers run one ahead of TQR4CompareResult: scEqual is 1 where cmprEqual
// is 0, so the two cannot be compared directly.
enum TQR4SearchCondition : uint8_t { scNone, scEqual, scLower, scGreater, scLowerEqual, scGreaterEqual };

// The stored crypto header inside the file header and each table-list item, kept here
// as its raw 268 bytes; the crypto adapter reads and writes its fields.
inline constexpr int32_t QR4CryptoHeaderStoredSize = 268;
using TQR4CryptoHeaderBytes = std::array<uint8_t, QR4CryptoHeaderStoredSize>;

// ---- Record address -----------------------------------------------------------

struct TQR4RecordID {
    // Four bytes of page number and two of item number make six, whereas the struct itself usually
    // takes eight because of alignment.
    static constexpr int32_t OffsetPageNo = 0;
    static constexpr int32_t OffsetPageItemNo = 4;
    static constexpr int32_t StoredSize = 6;

    // Signed, and a default address is page 0, item 0; nothing in the struct marks an address as
    // unset.
    int32_t PageNo = 0;
    uint16_t PageItemNo = 0;

    // Little-endian, the page number then the item number. Inline: every record read and
    // bookmark takes one.
    void WriteTo(uint8_t* dest) const noexcept {
        // Unsigned, so that the shifts work on the plain bit pattern. Page 258 (0x102) with item 5
        // is stored as 02 01 00 00 05 00.
        const auto page = static_cast<uint32_t>(PageNo);
        for (int i = 0; i < 4; ++i) dest[OffsetPageNo + i] = static_cast<uint8_t>(page >> (8 * i));
        dest[OffsetPageItemNo] = static_cast<uint8_t>(PageItemNo);
        dest[OffsetPageItemNo + 1] = static_cast<uint8_t>(PageItemNo >> 8);
    }
    static TQR4RecordID ReadFrom(const uint8_t* src) noexcept {
        uint32_t page = 0;
        // Goes from the highest byte down; for 02 01 00 00 the value runs 0, 0, 1, then 1 * 256 +
        // 2 = 258.
        for (int i = 3; i >= 0; --i) page = (page << 8) | src[OffsetPageNo + i];
        TQR4RecordID r;
        // Turns the bit pattern back into a signed number, so FF FF FF FF gives page -1 again.
        r.PageNo = static_cast<int32_t>(page);
        r.PageItemNo = static_cast<uint16_t>(src[OffsetPageItemNo] | (src[OffsetPageItemNo + 1] << 8));
        return r;
    }
    // Page and item must both match; there is no ordering, so sorting addresses needs a comparison
    // of its own.
    friend bool operator==(const TQR4RecordID&, const TQR4RecordID&) = default;
};
// Guards the end of the record only. The records that embed an address build on this size, so
// changing it moves the fields behind it in those too.
static_assert(TQR4RecordID::OffsetPageItemNo + 2 == TQR4RecordID::StoredSize);

// ---- Date and time value (the stored form of a date-time value) ----------------

struct TQR4DateTime {
    static constexpr int32_t OffsetDate = 0;
    static constexpr int32_t OffsetTime = 4;
    static constexpr int32_t StoredSize = 8;

    int32_t Date = 0;  // days
    // A day has 86,400,000 milliseconds, so values up to 86,399,999 fit easily in 32 bits.
    int32_t Time = 0;  // milliseconds since midnight

    void WriteTo(uint8_t* dest) const noexcept;
    static TQR4DateTime ReadFrom(const uint8_t* src) noexcept;
    friend bool operator==(const TQR4DateTime&, const TQR4DateTime&) = default;
};
static_assert(TQR4DateTime::OffsetTime + 4 == TQR4DateTime::StoredSize);

// ---- File header --------------------------------------------------------------

struct TQR4DBHeader {
    // Each offset is the previous one plus the width of its field: 4 + 2 = 6, 6 + 8 = 14, then 16,
    // 18, 22 and 26, and the 268 crypto bytes end at 294.
    static constexpr int32_t OffsetSignature = 0;
    static constexpr int32_t OffsetHeaderSize = 4;
    static constexpr int32_t OffsetVersion = 6;
    static constexpr int32_t OffsetPageSize = 14;
    static constexpr int32_t OffsetExtentPageCount = 16;
    static constexpr int32_t OffsetTotalPageCount = 18;
    static constexpr int32_t OffsetState = 22;
    static constexpr int32_t OffsetCryptoHeader = 26;
    static constexpr int32_t StoredSize = 294;

    TQR4Signature Signature{};
    // A stored value, not derived from StoredSize: it starts at 0, and whoever creates a header
    // has to set it.
    uint16_t HeaderSize = 0;
    // Compared as a double by operator==, so a header whose version is not a number is unequal
    // even to its own copy.
    double Version = 0;
    // Sixteen bits hold at most 65535, so a page of 65536 bytes could not be expressed.
    uint16_t PageSize = 0;
    uint16_t ExtentPageCount = 0;
    int32_t TotalPageCount = 0;
    uint32_t State = 0;
    TQR4CryptoHeaderBytes CryptoHeader{};

    void WriteTo(uint8_t* dest) const noexcept;
    static TQR4DBHeader ReadFrom(const uint8_t* src) noexcept;
    friend bool operator==(const TQR4DBHeader&, const TQR4DBHeader&) = default;
};
// Changing QR4CryptoHeaderStoredSize breaks this check and the one of TQR4TableListItem, as both
// records end with the crypto bytes.
static_assert(TQR4DBHeader::OffsetCryptoHeader + QR4CryptoHeaderStoredSize == TQR4DBHeader::StoredSize);

// A record of a single 16-bit count, 65535 at most, with its own reader and writer so that it is
// stored like the others.
struct TQR4LockedBytes {
    static constexpr int32_t OffsetLockedByteCount = 0;
    static constexpr int32_t StoredSize = 2;

    uint16_t LockedByteCount = 0;

    void WriteTo(uint8_t* dest) const noexcept;
    static TQR4LockedBytes ReadFrom(const uint8_t* src) noexcept;
    friend bool operator==(const TQR4LockedBytes&, const TQR4LockedBytes&) = default;
};
static_assert(TQR4LockedBytes::OffsetLockedByteCount + 2 == TQR4LockedBytes::StoredSize);

// ---- Page header --------------------------------------------------------------

struct TQR4DiskPageHeader {
    static constexpr int32_t OffsetSignature = 0;
    static constexpr int32_t OffsetState = 4;
    static constexpr int32_t OffsetPageType = 8;
    static constexpr int32_t OffsetNextPageNo = 10;
    static constexpr int32_t OffsetCRC32 = 14;
    // The four type fields take one byte each, 18 to 21, which leaves ObjectID at 22.
    static constexpr int32_t OffsetCRCType = 18;
    static constexpr int32_t OffsetHashType = 19;
    static constexpr int32_t OffsetCipherype = 20;
    static constexpr int32_t OffsetMACType = 21;
    static constexpr int32_t OffsetObjectID = 22;
    static constexpr int32_t OffsetRecordID = 26;
    static constexpr int32_t OffsetReserved = 32;
    static constexpr int32_t StoredSize = 40;

    // Exactly four characters without a terminating zero, so it must not be passed on as a C
    // string.
    std::array<char, 4> Signature{};
    int32_t State = 0;
    uint16_t PageType = 0;  // a page type number (PageTypeNames)
    // Signed, so a negative page number comes back from the file as it was written.
    int32_t NextPageNo = 0;
    uint32_t CRC32 = 0;
    uint8_t CRCType = 0;
    uint8_t HashType = 0;
    uint8_t Cipherype = 0;
    uint8_t MACType = 0;
    int32_t ObjectID = 0;
    TQR4RecordID RecordID;
    // Kept as a member so that a header which is read, changed and rewritten does not lose these
    // bytes.
    std::array<uint8_t, 8> Reserved{};

    void WriteTo(uint8_t* dest) const noexcept;
    static TQR4DiskPageHeader ReadFrom(const uint8_t* src) noexcept;
    friend bool operator==(const TQR4DiskPageHeader&, const TQR4DiskPageHeader&) = default;
};
// 26 + 6 = 32: the embedded address must end exactly where Reserved begins.
static_assert(TQR4DiskPageHeader::OffsetRecordID + TQR4RecordID::StoredSize == TQR4DiskPageHeader::OffsetReserved);
static_assert(TQR4DiskPageHeader::OffsetReserved + 8 == TQR4DiskPageHeader::StoredSize);

// ---- Directory and table list -------------------------------------------------

struct TQR4SystemDirectoryListItem {
    static constexpr int32_t OffsetFileID = 0;
    static constexpr int32_t OffsetFirstPageNo = 1;
    // One byte of type and four of page number. Stepping through stored items by sizeof, usually
    // 8, would miss them.
    static constexpr int32_t StoredSize = 5;

    TQR4DBFileType FileID = dbftUnknown;
    int32_t FirstPageNo = 0;

    void WriteTo(uint8_t* dest) const noexcept;
    static TQR4SystemDirectoryListItem ReadFrom(const uint8_t* src) noexcept;
    friend bool operator==(const TQR4SystemDirectoryListItem&, const TQR4SystemDirectoryListItem&) = default;
};
static_assert(TQR4SystemDirectoryListItem::OffsetFirstPageNo + 4 == TQR4SystemDirectoryListItem::StoredSize);

struct TQR4TableListItem {
    static constexpr int32_t OffsetTableName = 0;  // a length byte, then up to 255 bytes
    static constexpr int32_t TableNameCapacity = 255;
    // The name field takes its full 1 + 255 = 256 bytes however short the name is, so the fields
    // after it have fixed positions.
    static constexpr int32_t OffsetTableID = 256;
    static constexpr int32_t OffsetTableMetaDataFilePageNo = 260;
    static constexpr int32_t OffsetMostUpdatedTableMetadataFilePageNo = 264;
    static constexpr int32_t OffsetPFSPageMapFilePageNo = 268;
    static constexpr int32_t OffsetLockFilePageNo = 272;
    static constexpr int32_t OffsetCryptoHeader = 276;
    static constexpr int32_t StoredSize = 544;

    std::string TableName;  // ANSI; the writer keeps the first 255 bytes
    // The five numbers take four bytes each from 256 on, so the crypto bytes start at 256 + 20 =
    // 276 and end at 544.
    int32_t TableID = 0;
    int32_t TableMetaDataFilePageNo = 0;
    int32_t MostUpdatedTableMetadataFilePageNo = 0;
    int32_t PFSPageMapFilePageNo = 0;
    int32_t LockFilePageNo = 0;
    TQR4CryptoHeaderBytes CryptoHeader{};

    // Bytes of the name field past the name are written as zeros.
    void WriteTo(uint8_t* dest) const noexcept;
    // Not noexcept, unlike the other readers: filling TableName may allocate memory and throw.
    static TQR4TableListItem ReadFrom(const uint8_t* src);
    // Compares the whole TableName, so an item whose name was cut at 255 bytes on writing differs
    // from the one read back.
    friend bool operator==(const TQR4TableListItem&, const TQR4TableListItem&) = default;
};
static_assert(TQR4TableListItem::OffsetTableName + 1 + TQR4TableListItem::TableNameCapacity ==
              TQR4TableListItem::OffsetTableID);
static_assert(TQR4TableListItem::OffsetCryptoHeader + QR4CryptoHeaderStoredSize == TQR4TableListItem::StoredSize);

struct TQR4TablePFSPageMapItem {
    static constexpr int32_t OffsetPageNo = 0;
    static constexpr int32_t OffsetPageRecordCount = 4;
    static constexpr int32_t StoredSize = 8;

    // The page comes first and its count second, both signed 32-bit numbers, which gives eight
    // bytes per entry.
    int32_t PageNo = 0;
    int32_t PageRecordCount = 0;

    void WriteTo(uint8_t* dest) const noexcept;
    static TQR4TablePFSPageMapItem ReadFrom(const uint8_t* src) noexcept;
    friend bool operator==(const TQR4TablePFSPageMapItem&, const TQR4TablePFSPageMapItem&) = default;
};
static_assert(TQR4TablePFSPageMapItem::OffsetPageRecordCount + 4 == TQR4TablePFSPageMapItem::StoredSize);

struct TQR4DataItem {
    static constexpr int32_t OffsetItemID = 0;
    static constexpr int32_t OffsetDataSize = 2;
    static constexpr int32_t StoredSize = 4;

    uint16_t ItemID = 0;
    // At most 65535, as the field has 16 bits; a larger size has to be caught before it is
    // assigned, since the conversion would wrap it.
    uint16_t DataSize = 0;

    void WriteTo(uint8_t* dest) const noexcept;
    static TQR4DataItem ReadFrom(const uint8_t* src) noexcept;
    friend bool operator==(const TQR4DataItem&, const TQR4DataItem&) = default;
};
static_assert(TQR4DataItem::OffsetDataSize + 2 == TQR4DataItem::StoredSize);

using TQR4DataItemsMap = std::vector<TQR4DataItem>;

// ---- Lock bookkeeping ---------------------------------------------------------

struct TQR4TableLockInfo {
    static constexpr int32_t OffsetNumLocksX = 0;
    static constexpr int32_t OffsetNumLocksIS = 4;
    static constexpr int32_t OffsetNumLocksS = 8;
    static constexpr int32_t OffsetNumLocksIRW = 12;
    static constexpr int32_t OffsetNumLocksRW = 16;
    // The flag takes one byte, so the address after it starts at 21 and the record ends at 21 + 6
    // = 27.
    static constexpr int32_t OffsetIsRecordLocked = 20;
    static constexpr int32_t OffsetLockedRecordID = 21;
    static constexpr int32_t StoredSize = 27;

    int32_t NumLocksX = 0;
    int32_t NumLocksIS = 0;
    int32_t NumLocksS = 0;
    int32_t NumLocksIRW = 0;
    int32_t NumLocksRW = 0;
    // Tells whether LockedRecordID means anything. The address alone cannot, since its default,
    // page 0 and item 0, looks like any other.
    bool IsRecordLocked = false;
    TQR4RecordID LockedRecordID;

    void WriteTo(uint8_t* dest) const noexcept;
    static TQR4TableLockInfo ReadFrom(const uint8_t* src) noexcept;
    friend bool operator==(const TQR4TableLockInfo&, const TQR4TableLockInfo&) = default;
};
static_assert(TQR4TableLockInfo::OffsetLockedRecordID + TQR4RecordID::StoredSize == TQR4TableLockInfo::StoredSize);

struct TQR4SessionLockItem {
    static constexpr int32_t OffsetSessionID = 0;
    // The offsets after the nested record depend on its size: 4 + 27 = 31 for WaitTime, then 35,
    // 39 and 40.
    static constexpr int32_t OffsetTableLockInfo = 4;
    static constexpr int32_t OffsetWaitTime = 31;
    static constexpr int32_t OffsetRetryCount = 35;
    static constexpr int32_t OffsetIsWaiting = 39;
    static constexpr int32_t OffsetWaitLockType = 40;
    static constexpr int32_t StoredSize = 41;

    int32_t SessionID = 0;
    TQR4TableLockInfo TableLockInfo;
    uint32_t WaitTime = 0;
    int32_t RetryCount = 0;
    bool IsWaiting = false;
    // Starts as ltIS simply because that is the zero value; look at IsWaiting to learn whether the
    // session waits.
    TQR4LockType WaitLockType = ltIS;

    void WriteTo(uint8_t* dest) const noexcept;
    static TQR4SessionLockItem ReadFrom(const uint8_t* src) noexcept;
    friend bool operator==(const TQR4SessionLockItem&, const TQR4SessionLockItem&) = default;
};
// Catches a change in the size of TQR4TableLockInfo, which would otherwise make its last bytes
// overlap WaitTime.
static_assert(TQR4SessionLockItem::OffsetTableLockInfo + TQR4TableLockInfo::StoredSize ==
              TQR4SessionLockItem::OffsetWaitTime);
static_assert(TQR4SessionLockItem::OffsetWaitLockType + 1 == TQR4SessionLockItem::StoredSize);

// ---- Compressed BLOB records --------------------------------------------------

struct TQR4BLOBDescriptor {
    static constexpr int32_t OffsetBlockSize = 0;
    // Three 64-bit fields follow the 32-bit block size directly, at 4, 12 and 20; the two single
    // bytes and Reserved fill the record up to 32.
    static constexpr int32_t OffsetNumBlocks = 4;
    static constexpr int32_t OffsetUncompressedSize = 12;
    static constexpr int32_t OffsetStartPosition = 20;
    static constexpr int32_t OffsetCompressionAlgorithm = 28;
    static constexpr int32_t OffsetCompressionMode = 29;
    static constexpr int32_t OffsetReserved = 30;
    static constexpr int32_t StoredSize = 32;

    int32_t BlockSize = 0;
    // Wider than BlockSize, so multiply the two in 64 bits when working out a total.
    int64_t NumBlocks = 0;
    int64_t UncompressedSize = 0;
    int64_t StartPosition = 0;
    uint8_t CompressionAlgorithm = 0;  // 0 = stored plain
    uint8_t CompressionMode = 0;
    std::array<uint8_t, 2> Reserved{};  // passed back unchanged

    void WriteTo(uint8_t* dest) const noexcept;
    static TQR4BLOBDescriptor ReadFrom(const uint8_t* src) noexcept;
    friend bool operator==(const TQR4BLOBDescriptor&, const TQR4BLOBDescriptor&) = default;
};
static_assert(TQR4BLOBDescriptor::OffsetReserved + 2 == TQR4BLOBDescriptor::StoredSize);

struct TQR4CompressedStreamBlockHeader {
    static constexpr int32_t OffsetCompressedSize = 0;
    static constexpr int32_t OffsetUncompressedSize = 4;
    static constexpr int32_t OffsetCrc32 = 8;
    static constexpr int32_t OffsetOffsetToNextHeader = 12;
    // 4 + 4 + 4 + 8 = 20 stored bytes, while the struct usually takes 24 because its 64-bit member
    // is aligned.
    static constexpr int32_t StoredSize = 20;

    int32_t CompressedSize = 0;
    int32_t UncompressedSize = 0;
    uint32_t Crc32 = 0;
    // A signed 64-bit distance, unlike the 32-bit sizes of a single block above.
    int64_t OffsetToNextHeader = 0;

    void WriteTo(uint8_t* dest) const noexcept;
    static TQR4CompressedStreamBlockHeader ReadFrom(const uint8_t* src) noexcept;
    friend bool operator==(const TQR4CompressedStreamBlockHeader&, const TQR4CompressedStreamBlockHeader&) = default;
};
static_assert(TQR4CompressedStreamBlockHeader::OffsetOffsetToNextHeader + 8 ==
              TQR4CompressedStreamBlockHeader::StoredSize);

}  // namespace qr4
