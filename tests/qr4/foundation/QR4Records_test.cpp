/*
 * Pins the stored byte layout of the record types, so that data written earlier stays readable.
 * Each sample function fills one record with telling values, and MakeCase wraps it into a
 * RecordCase that can write the sample and compare what is read back. The layout test runs these
 * cases through one loop, checking the size, the bytes at chosen offsets and the round trip.
 * Separate tests cover long table names, odd Boolean bytes and the ordinals of enumerations, which
 * matter because some of them are stored as bytes.
 */
#include "qr4/foundation/QR4Records.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qr4 {
namespace {

constexpr uint8_t Guard = 0xCC;
constexpr int GuardSize = 8;

// Hides the record type behind two functions, so that records of different types fit in one array.
// StoredSize comes from the type itself and ExpectedSize is written out by hand, so a changed
// constant is noticed.
struct RecordCase {
    const char* Name;
    int32_t StoredSize;
    int32_t ExpectedSize;
    std::function<void(uint8_t*)> Write;           // writes the sample
    std::function<bool(const uint8_t*)> ReadsBack;  // reads and compares with the sample
    std::vector<std::pair<int, uint8_t>> Pinned;    // golden bytes at their offsets
};

// All six bytes differ, so a swapped byte order or a shifted field shows up in the pinned bytes.
TQR4RecordID SampleRecordID() { return {0x0A0B0C0D, 0x0E0F}; }

TQR4TableLockInfo SampleLockInfo() {
    TQR4TableLockInfo r;
    r.NumLocksX = 1;
    r.NumLocksIS = 2;
    r.NumLocksS = 3;
    r.NumLocksIRW = 4;
    r.NumLocksRW = 5;
    r.IsRecordLocked = true;
    r.LockedRecordID = {0x0708090A, 0x0B0C};
    return r;
}

TQR4DBHeader SampleDBHeader() {
    TQR4DBHeader r;
    r.Signature = {'A', 'B', 'C', 'D'};
    r.HeaderSize = 0x0126;
    // As a little-endian double, 4.0 is six zero bytes followed by 0x10 and 0x40, which are pinned
    // at offsets 12 and 13.
    r.Version = 4.0;
    r.PageSize = 0x1000;
    r.ExtentPageCount = 0x0203;
    r.TotalPageCount = 0x11223344;
    r.State = 0xA1B2C3D4;
    // The cast keeps the low byte. The last index is 267, giving 267 * 7 + 1 = 1870 = 0x74E, hence
    // the 0x4E pinned at offset 26 + 267 = 293.
    for (size_t i = 0; i < r.CryptoHeader.size(); ++i) r.CryptoHeader[i] = static_cast<uint8_t>(i * 7 + 1);
    return r;
}

TQR4DiskPageHeader SamplePageHeader() {
    TQR4DiskPageHeader r;
    r.Signature = {'P', 'G', '0', '1'};
    // A negative value checks the sign: -2 is stored as FE FF FF FF, pinned at both ends, offsets
    // 4 and 7.
    r.State = -2;
    r.PageType = 15;
    r.NextPageNo = 0x01020304;
    r.CRC32 = 0xDEADBEEF;
    r.CRCType = 1;
    r.HashType = 2;
    r.Cipherype = 3;
    r.MACType = 4;
    r.ObjectID = 0x7F000001;
    r.RecordID = SampleRecordID();
    r.Reserved = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    return r;
}

TQR4TableListItem SampleTableListItem() {
    TQR4TableListItem r;
    // Stored as a length byte 9, the characters at offsets 1 to 9, and zeros up to offset 255; the
    // next field starts at 256.
    r.TableName = "Customers";
    r.TableID = 0x101;
    r.TableMetaDataFilePageNo = 0x202;
    r.MostUpdatedTableMetadataFilePageNo = 0x303;
    r.PFSPageMapFilePageNo = 0x404;
    r.LockFilePageNo = 0x505;
    for (size_t i = 0; i < r.CryptoHeader.size(); ++i) r.CryptoHeader[i] = static_cast<uint8_t>(0xF0 ^ i);
    return r;
}

TQR4SessionLockItem SampleSessionLockItem() {
    TQR4SessionLockItem r;
    r.SessionID = 0x55;
    // The nested record takes 27 bytes from offset 4, so WaitTime follows at 31.
    r.TableLockInfo = SampleLockInfo();
    r.WaitTime = 0xCAFEBABE;
    r.RetryCount = 300;
    r.IsWaiting = true;
    r.WaitLockType = ltX;
    return r;
}

TQR4BLOBDescriptor SampleBLOBDescriptor() {
    TQR4BLOBDescriptor r;
    // 102400 is 0x19000, whose low bytes 00, 90 and 01 are pinned at offsets 0 to 2.
    r.BlockSize = 102400;
    r.NumBlocks = 0x0102030405060708;
    r.UncompressedSize = 0x1122334455667788;
    r.StartPosition = -2;
    r.CompressionAlgorithm = 3;
    r.CompressionMode = 9;
    r.Reserved = {0x5A, 0xA5};
    return r;
}

TQR4CompressedStreamBlockHeader SampleBlockHeader() {
    TQR4CompressedStreamBlockHeader r;
    r.CompressedSize = 1000;
    r.UncompressedSize = 4096;
    r.Crc32 = 0xCBF43926;
    // Equals the 20 bytes of this header plus the 1000 compressed bytes. The field is eight bytes
    // wide, so offset 19 is pinned as zero.
    r.OffsetToNextHeader = 1020;
    return r;
}

// A case for record type T from its sample.
template <typename T>
RecordCase MakeCase(const char* name, int32_t expectedSize, T (*sample)(), std::vector<std::pair<int, uint8_t>> pinned) {
    // T is deduced from the sample function. Both lambdas call that function afresh, so the reader
    // is compared with a new sample and not with an object the writer has touched.
    return {name,
            T::StoredSize,
            expectedSize,
            [sample](uint8_t* dest) { sample().WriteTo(dest); },
            [sample](const uint8_t* src) { return T::ReadFrom(src) == sample(); },
            std::move(pinned)};
}

TQR4SystemDirectoryListItem SampleDirectoryItem() { return {dbftActiveSessionsList, 0x00ABCDEF}; }
TQR4TablePFSPageMapItem SamplePFSItem() { return {0x12345678, -1}; }
TQR4DataItem SampleDataItem() { return {0xBEEF, 0x0102}; }
// The largest positive 32-bit value and a 16-bit value with its top bit set show whether either
// field loses bits.
TQR4RecordID SampleMaxRecordID() { return {0x7FFFFFFF, 0xFFFE}; }
TQR4LockedBytes SampleLockedBytes() { return {0xABCD}; }
TQR4DateTime SampleDateTime() { return {738000, 86399999}; }

// A round trip alone would pass if writer and reader shared the same wrong offset or byte order;
// the pinned bytes catch that. When a field is added or moved, its offsets here and the expected
// size must change with it.
TEST(QR4RecordsTest, StoredLayouts) {
    const RecordCase cases[] = {
        MakeCase("TQR4DBHeader", 294, SampleDBHeader,
                 {{0, 'A'}, {3, 'D'}, {4, 0x26}, {5, 0x01}, {6, 0x00}, {12, 0x10}, {13, 0x40}, {14, 0x00},
                  {15, 0x10}, {16, 0x03}, {17, 0x02}, {18, 0x44}, {21, 0x11}, {22, 0xD4}, {25, 0xA1},
                  {26, 0x01}, {27, 0x08}, {293, 0x4E}}),
        MakeCase("TQR4DiskPageHeader", 40, SamplePageHeader,
                 {{0, 'P'}, {3, '1'}, {4, 0xFE}, {7, 0xFF}, {8, 0x0F}, {9, 0x00}, {10, 0x04}, {13, 0x01},
                  {14, 0xEF}, {17, 0xDE}, {18, 1}, {19, 2}, {20, 3}, {21, 4}, {22, 0x01}, {25, 0x7F},
                  {26, 0x0D}, {29, 0x0A}, {30, 0x0F}, {31, 0x0E}, {32, 0xA0}, {39, 0xA7}}),
        MakeCase("TQR4SystemDirectoryListItem", 5, SampleDirectoryItem,
                 {{0, 2}, {1, 0xEF}, {2, 0xCD}, {3, 0xAB}, {4, 0x00}}),
        MakeCase("TQR4TableListItem", 544, SampleTableListItem,
                 {{0, 9}, {1, 'C'}, {9, 's'}, {10, 0}, {255, 0}, {256, 0x01}, {257, 0x01}, {259, 0},
                  {260, 0x02}, {264, 0x03}, {268, 0x04}, {272, 0x05}, {273, 0x05}, {276, 0xF0}, {277, 0xF1},
                  {543, static_cast<uint8_t>(0xF0 ^ 267)}}),
        MakeCase("TQR4TablePFSPageMapItem", 8, SamplePFSItem,
                 {{0, 0x78}, {3, 0x12}, {4, 0xFF}, {7, 0xFF}}),
        MakeCase("TQR4DataItem", 4, SampleDataItem, {{0, 0xEF}, {1, 0xBE}, {2, 0x02}, {3, 0x01}}),
        MakeCase("TQR4RecordID", 6, SampleMaxRecordID,
                 {{0, 0xFF}, {3, 0x7F}, {4, 0xFE}, {5, 0xFF}}),
        MakeCase("TQR4TableLockInfo", 27, SampleLockInfo,
                 {{0, 1}, {4, 2}, {8, 3}, {12, 4}, {16, 5}, {17, 0}, {20, 1}, {21, 0x0A}, {24, 0x07},
                  {25, 0x0C}, {26, 0x0B}}),
        MakeCase("TQR4SessionLockItem", 41, SampleSessionLockItem,
                 {{0, 0x55}, {4, 1}, {20, 5}, {24, 1}, {25, 0x0A}, {30, 0x0B}, {31, 0xBE}, {34, 0xCA},
                  {35, 0x2C}, {36, 0x01}, {39, 1}, {40, 5}}),
        MakeCase("TQR4LockedBytes", 2, SampleLockedBytes, {{0, 0xCD}, {1, 0xAB}}),
        MakeCase("TQR4BLOBDescriptor", 32, SampleBLOBDescriptor,
                 {{0, 0x00}, {1, 0x90}, {2, 0x01}, {4, 0x08}, {11, 0x01}, {12, 0x88}, {19, 0x11}, {20, 0xFE},
                  {27, 0xFF}, {28, 3}, {29, 9}, {30, 0x5A}, {31, 0xA5}}),
        MakeCase("TQR4CompressedStreamBlockHeader", 20, SampleBlockHeader,
                 {{0, 0xE8}, {1, 0x03}, {4, 0x00}, {5, 0x10}, {8, 0x26}, {11, 0xCB}, {12, 0xFC}, {13, 0x03},
                  {19, 0x00}}),
        MakeCase("TQR4DateTime", 8, SampleDateTime,
                 {{0, 0xD0}, {1, 0x42}, {2, 0x0B}, {3, 0x00}, {4, 0xFF}, {5, 0x5B}, {6, 0x26}, {7, 0x05}}),
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.StoredSize, c.ExpectedSize);
        // The writer fills exactly its bytes: the guard after them stays.
        std::vector<uint8_t> bytes(static_cast<size_t>(c.StoredSize) + GuardSize, Guard);
        // The buffer holds the guard value throughout, so a byte the writer skips keeps 0xCC and
        // fails wherever zero is pinned.
        c.Write(bytes.data());
        for (int i = 0; i < GuardSize; ++i) EXPECT_EQ(bytes[c.StoredSize + i], Guard) << "guard " << i;
        for (const auto& [offset, value] : c.Pinned) {
            EXPECT_EQ(bytes[offset], value) << "offset " << offset;
        }
        // Also covers the fields and bytes that have no pinned offset, as far as the record's
        // comparison looks at them.
        EXPECT_TRUE(c.ReadsBack(bytes.data()));
    }
}

TEST(QR4RecordsTest, TableNameKeepsAtMost255Bytes) {
    struct Case {
        size_t Length;
        uint8_t LengthByte;
    };
    // The length is kept in a single byte, so 255 is the longest name it can express. A name of
    // 300 characters is cut to its first 255 rather than having its length wrap to 300 - 256 = 44.
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{255, 255}, Case{300, 255}}) {
        SCOPED_TRACE(c.Length);
        TQR4TableListItem item;
        item.TableName.assign(c.Length, 'x');
        // Filled with the guard value rather than zeros, so the padding after the name passes only
        // if WriteTo clears it.
        std::vector<uint8_t> bytes(TQR4TableListItem::StoredSize, Guard);
        item.WriteTo(bytes.data());
        EXPECT_EQ(bytes[0], c.LengthByte);
        // The rest of the name field is zero.
        for (int i = 1 + c.LengthByte; i <= TQR4TableListItem::TableNameCapacity; ++i) ASSERT_EQ(bytes[i], 0) << i;
        EXPECT_EQ(TQR4TableListItem::ReadFrom(bytes.data()).TableName, std::string(c.LengthByte, 'x'));
    }
}

TEST(QR4RecordsTest, StoredBooleansAndEnumerationsRead) {
    // Any nonzero Boolean byte is true; enumeration bytes are taken as they are.
    std::vector<uint8_t> bytes(TQR4SessionLockItem::StoredSize, 0);
    // Offsets add up for the nested record: 4 for the lock info plus 20 for its five counts gives
    // byte 24. Both 0x80 and 0x02 have a clear lowest bit and differ from 1, so a reader that
    // tested for either would fail.
    bytes[TQR4SessionLockItem::OffsetTableLockInfo + TQR4TableLockInfo::OffsetIsRecordLocked] = 0x80;
    bytes[TQR4SessionLockItem::OffsetIsWaiting] = 0x02;
    bytes[TQR4SessionLockItem::OffsetWaitLockType] = ltU;
    const TQR4SessionLockItem item = TQR4SessionLockItem::ReadFrom(bytes.data());
    EXPECT_TRUE(item.TableLockInfo.IsRecordLocked);
    EXPECT_TRUE(item.IsWaiting);
    EXPECT_EQ(item.WaitLockType, ltU);
}

// Inserting or reordering enumerators shifts the ordinals and with them the meaning of bytes
// already stored; ltX, for example, is the 5 pinned at offset 40 of TQR4SessionLockItem.
TEST(QR4RecordsTest, EnumerationOrdinals) {
    struct Case {
        const char* Name;
        int Value;
        int Ordinal;
    };
    const Case cases[] = {
        {"grmPrior", grmPrior, 2},
        {"grrError", grrError, 3},
        {"bomReadWrite", bomReadWrite, 2},
        {"dbftActiveSessionsList", dbftActiveSessionsList, 2},
        {"ltIS", ltIS, 0},
        {"ltIRW", ltIRW, 2},
        {"ltX", ltX, 5},
        {"tptBLOB", tptBLOB, 3},
        {"dbstData", dbstData, 2},
        {"smShared", smShared, 1},
        {"amReadWrite", amReadWrite, 1},
        {"ajtFullOuter", ajtFullOuter, 4},
        {"autExcept", autExcept, 2},
        {"attSubQuery", attSubQuery, 2},
        {"qetIntersect", qetIntersect, 3},
        {"adaByRecordHash", adaByRecordHash, 3},
        {"cmprBothNull", cmprBothNull, 5},
        {"ahexfZeroX", ahexfZeroX, 2},
        {"scGreaterEqual", scGreaterEqual, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Value, c.Ordinal) << c.Name;
    // Checked at compile time: these enumerations must stay one byte wide.
    static_assert(sizeof(TQR4LockType) == 1 && sizeof(TQR4CompareResult) == 1 && sizeof(TQR4DBFileType) == 1);
}

}  // namespace
}  // namespace qr4
