// The layout values of a cursor's record and key buffers, and the stored forms of
// the bookmark, the key state and a saved position.

#include "qrd/core/base/QRDRecordLayout.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/text/Errors.h"
#include "tests/qrd/core/base/CoreTestSupport.h"

namespace qrd {
namespace {

using core_test::Bytes;
using core_test::Hex;

// The layout stacks up from the field area. Eight Int32 fields leave 1 byte before the values and
// 8 * 4 = 32 bytes of values, so the bookmark starts at 33; a ninth field needs a second leading
// byte, giving 2 + 36 = 38.
TEST(RecordLayout, ValuesAfterTheFieldArea) {
    struct Case {
        const char* name;
        std::vector<std::pair<TQRDAdvancedFieldType, int32_t>> fields;
        int32_t fieldValuesOffset, bookmarkOffset, keyBufferSize, recordSize;
    };
    const Case cases[] = {
        {"8 x Int32", std::vector<std::pair<TQRDAdvancedFieldType, int32_t>>(8, {aftInteger, 0}), 1, 33, 39, 40},
        {"9 x Int32", std::vector<std::pair<TQRDAdvancedFieldType, int32_t>>(9, {aftInteger, 0}), 2, 38, 44, 45},
        {"Int32, varchar(10), BLOB", {{aftInteger, 0}, {aftString, 10}, {aftBlob, 0}}, 1, 24, 30, 31},
    };
    for (const Case& c : cases) {
        core_test::EngineMemory memory;
        TQRDFieldDefs fields;
        for (const auto& [type, size] : c.fields) fields.AddCreated()->SetFieldDefDataType(type, size);
        fields.RecalcFieldOffsets();
        const TQRDRecordLayout layout = ComputeRecordLayout(fields);
        EXPECT_EQ(layout.FieldValuesOffset, c.fieldValuesOffset) << c.name;
        // Key state and bookmark start at the same offset. The key state takes 6 bytes and the
        // bookmark 7, hence 33 + 6 = 39 for a key buffer and 33 + 7 = 40 for a record.
        EXPECT_EQ(layout.BookmarkOffset, c.bookmarkOffset) << c.name;
        EXPECT_EQ(layout.KeyOffset, c.bookmarkOffset) << c.name;
        EXPECT_EQ(layout.KeyBufferSize, c.keyBufferSize) << c.name;
        EXPECT_EQ(layout.RecordSize, c.recordSize) << c.name;
        EXPECT_EQ(layout.RecordBufferSize, c.recordSize) << c.name;
        EXPECT_EQ(layout.CalculatedFieldsOffset, c.recordSize) << c.name;
    }
}

// The field area ends at 1 + 0x7FFFFFFC = 2147483645, which still fits an int32. Adding the 7
// bookmark bytes would pass 2147483647, and that has to raise an error instead of wrapping to a
// negative size.
TEST(RecordLayout, AnOverflowIsAnIntegerOverflow) {
    TQRDFieldDefs fields;
    TQRDFieldDef* def = fields.AddCreated();
    def->MemoryOffset = 1;
    def->MemoryDataSize = 0x7FFFFFFC;
    try {
        ComputeRecordLayout(fields);
        FAIL() << "no error";
    } catch (const platform::EArithmeticError& e) {
        EXPECT_EQ(e.Kind(), platform::ArithmeticErrorKind::IntegerOverflow);
        EXPECT_EQ(e.Message(), u"Integer overflow");
    }
}

// Fixes the byte order and packing of three stored forms. Buffers are prefilled with 0xEE, so a
// byte that the writer skips would show in the comparison.
TEST(RecordLayout, StoredForms) {
    Bytes bookmark(7, 0xEE);
    WriteBookmark(bookmark.data(), TQRDRecordID{7, 3}, BookmarkFlagInserted);
    // Four bytes and then two bytes for the record ID, low byte first, then one byte for the flag.
    EXPECT_EQ(bookmark, Hex("07 00 00 00 03 00 03"));
    EXPECT_EQ(ReadBookmarkRecordID(bookmark.data()), (TQRDRecordID{7, 3}));
    EXPECT_EQ(ReadBookmarkFlag(bookmark.data()), 3);

    Bytes key(6, 0xEE);
    WriteKeyState(key.data(), TQRDKeyState{true, false, 2});
    EXPECT_EQ(key, Hex("01 00 02 00 00 00"));
    EXPECT_EQ(ReadKeyState(key.data()), (TQRDKeyState{true, false, 2}));

    Bytes saved(8, 0xEE);
    WriteSavedPosition(saved.data(), TQRDSavedPosition{true, false, TQRDRecordID{7, 3}});
    EXPECT_EQ(saved, Hex("01 00 07 00 00 00 03 00"));
    EXPECT_EQ(ReadSavedPosition(saved.data()), (TQRDSavedPosition{true, false, TQRDRecordID{7, 3}}));
    saved[1] = 0xFF;
    EXPECT_TRUE(ReadSavedPosition(saved.data()).LastPosition) << "any non-zero byte is true";
}

}  // namespace
}  // namespace qrd
