/*
 * Guards the parts of the basic types that stored data relies on. Enumerator ordinals, one-byte
 * enumeration sizes and a sample record ID are checked at compile time, so a reordered enumeration
 * stops the build. The tests then check record IDs in both directions and the starting values of
 * the information records.
 */
#include "qrd/foundation/QRDTypes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <type_traits>

namespace {

using namespace qrd;

// Ordinals that stored records and streams depend on.
static_assert(aftWideMemo == 35);
static_assert(bftBFile == 25);
static_assert(ltoCreateView == 15);
static_assert(dpUNDEFINED == 9);
static_assert(dbstBLOB == 11);
static_assert(atRenameFunction == 9);
static_assert(cmprBothNull == 5);
static_assert(scGreaterEqual == 5);
static_assert(grrReloadCache == 4);
static_assert(QRDModem == 3);
static_assert(ltX == 5);
static_assert(tptBLOB == 3);

// Every enumeration occupies one byte.
static_assert(sizeof(TQRDBaseFieldType) == 1 && sizeof(TQRDAdvancedFieldType) == 1);
static_assert(sizeof(TQRDLastTableOperation) == 1 && sizeof(TQRDDatePart) == 1);
static_assert(sizeof(TQRDDBStateType) == 1 && sizeof(TAlterType) == 1);
// The size alone would also accept a signed byte, so the underlying type is checked too.
static_assert(std::is_same_v<std::underlying_type_t<TQRDCompareResult>, uint8_t>);

// Being constexpr, this lets the writer run inside the static_assert below, which requires
// WriteQRDRecordID to stay constexpr as well.
constexpr std::array<uint8_t, 6> StoredBytes(TQRDRecordID id) {
    std::array<uint8_t, 6> bytes{};
    WriteQRDRecordID(bytes.data(), id);
    return bytes;
}

static_assert(StoredBytes({1, 2}) == std::array<uint8_t, 6>{0x01, 0x00, 0x00, 0x00, 0x02, 0x00});

struct RecordIDCase {
    TQRDRecordID id;
    std::array<uint8_t, 6> bytes;
};

TEST(QRDTypes, RecordIDStoredBytes) {
    EXPECT_EQ(QRDRecordIDStoredSize, 6);
    // The page number fills the first four bytes and the second field the last two, both low byte
    // first: 0x12345678 is stored as 78 56 34 12.
    const RecordIDCase cases[] = {
        {{1, 2}, {0x01, 0x00, 0x00, 0x00, 0x02, 0x00}},
        {{0, 0}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {{0x12345678, 0xABCD}, {0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB}},
        {{-1, 0xFFFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{INT32_MIN, 1}, {0x00, 0x00, 0x00, 0x80, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.PageNo);
        // Six bytes for the ID and one guard byte on each side.
        std::array<uint8_t, 8> buffer;
        buffer.fill(0xEE);
        WriteQRDRecordID(buffer.data() + 1, c.id);
        EXPECT_EQ(buffer[0], 0xEE);  // nothing written outside the six bytes
        EXPECT_EQ(buffer[7], 0xEE);
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), buffer.begin() + 1));
        // Reads the expected bytes rather than those just written, so matching mistakes in reader
        // and writer cannot cancel out.
        EXPECT_EQ(ReadQRDRecordID(c.bytes.data()), c.id);
    }
}

TEST(QRDTypes, RecordIDEqualityNeedsBothFields) {
    EXPECT_EQ((TQRDRecordID{5, 1}), (TQRDRecordID{5, 1}));
    EXPECT_NE((TQRDRecordID{5, 1}), (TQRDRecordID{5, 2}));
    EXPECT_NE((TQRDRecordID{5, 1}), (TQRDRecordID{6, 1}));
}

TEST(QRDTypes, RecordsStartCleared) {
    // Declared without braces, so the cleared values must come from the type's own initialisers.
    const TQRDTableInfo info;
    EXPECT_TRUE(info.TableName.empty());
    EXPECT_EQ(info.TableState.TableState, 0u);
    EXPECT_EQ(info.TableState.LastTableOperation, ltoCreateTable);
    const TQRDNavigationInfo nav;
    EXPECT_EQ(nav.RecordBuffer, nullptr);
    EXPECT_EQ(nav.GetRecordResult, grrOK);
    TQRDTableInfoArray array;
    array.push_back(info);
    EXPECT_EQ(array.size(), 1u);
    EXPECT_EQ(InternalFileCompressionThreshold, 1433);
}

}  // namespace
