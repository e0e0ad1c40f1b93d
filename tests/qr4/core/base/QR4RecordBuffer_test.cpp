// Field access in a memory record buffer: NULL bits, text cut to its field, wide text
// handed out by address, BLOB fields, and field numbers outside the list refused
// before any byte is read or written.

#include "qr4/core/base/QR4RecordBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "qr4/foundation/QR4Types.h"
#include "tests/qr4/core/base/CoreTestSupport.h"

namespace qr4 {
namespace {

using core_test::Error;
using core_test::ErrorOf;

// Fields: ID Integer, NAME String(3), WNAME WideString(4), DATA Blob.
class RecordBufferFields : public ::testing::Test {
protected:
    void SetUp() override {
        Add("ID", aftInteger, 0);
        Add("NAME", aftString, 3);
        Add("WNAME", aftWideString, 4);
        fields.RecalcFieldOffsets();
        // Exactly the record's size: ASan sees any byte outside it.
        record = std::make_unique<uint8_t[]>(static_cast<size_t>(fields.GetMemoryRecordBufferSize()));
        std::memset(record.get(), 0xEE, static_cast<size_t>(fields.GetMemoryRecordBufferSize()));
        record[0] = 0x07;  // every field NULL
    }
    void Add(const char* name, TQR4AdvancedFieldType type, int32_t size) {
        TQR4FieldDef* def = fields.AddCreated();
        def->SetName(name);
        def->SetFieldDefDataType(type, size);
    }
    std::vector<uint8_t> Record() const {
        return {record.get(), record.get() + fields.GetMemoryRecordBufferSize()};
    }

    TQR4FieldDefs fields;
    std::unique_ptr<uint8_t[]> record;
};

TEST_F(RecordBufferFields, NullFieldsAnswerFalse) {
    uint8_t buffer[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(GetRecordBufferFieldData(0, fields, buffer, record.get()));
    EXPECT_FALSE(GetRecordBufferFieldData(0, fields, nullptr, record.get()));
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[7], 8);
}

TEST_F(RecordBufferFields, FieldNumbersOutsideTheList) {
    const std::vector<uint8_t> before = Record();
    uint8_t buffer[8] = {};
    for (int32_t fieldNo : {-1, 3}) {
        const std::string text =
            "Invalid field number - FieldNo = " + std::to_string(fieldNo) + ", FieldCount = 3";
        EXPECT_EQ(ErrorOf([&] { GetRecordBufferFieldData(fieldNo, fields, buffer, record.get()); }), Error(10000, text));
        EXPECT_EQ(ErrorOf([&] { SetRecordBufferFieldData(fieldNo, fields, buffer, record.get()); }), Error(10004, text));
        EXPECT_EQ(ErrorOf([&] { SetRecordBufferFieldData(fieldNo, fields, nullptr, record.get()); }).Code, 10004);
    }
    EXPECT_EQ(Record(), before);
}

TEST_F(RecordBufferFields, TextIsCutToItsField) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: set NULL
        bool null;
        std::vector<uint8_t> stored;
    };
    const Case cases[] = {
        {"abcdef into size 3", "abcdef", false, {'a', 'b', 'c', 0}},
        {"ab", "ab", false, {'a', 'b', 0, 0xEE}},
        {"empty text", "", true, {0xEE, 0xEE, 0xEE, 0xEE}},
        {"nil", nullptr, true, {0xEE, 0xEE, 0xEE, 0xEE}},
    };
    const TQR4FieldDef& name = *fields.GetItem(1);
    for (const Case& c : cases) {
        SetUp();
        SetRecordBufferFieldData(1, fields, c.text, record.get());
        EXPECT_EQ(GetBufferBit(1, record.get()), c.null) << c.name;
        EXPECT_EQ(record[0] & 0x05, 0x05) << c.name;  // the other bits stay
        const uint8_t* place = record.get() + name.MemoryOffset;
        EXPECT_EQ(std::vector<uint8_t>(place, place + 4), c.stored) << c.name;
    }
    // A caller's text is read no further than the field's size.
    SetUp();
    const std::vector<char> unterminated(4, 'x');
    SetRecordBufferFieldData(1, fields, unterminated.data(), record.get());
    char out[4];
    EXPECT_TRUE(GetRecordBufferFieldData(1, fields, out, record.get()));
    EXPECT_STREQ(out, "xxx");
}

TEST_F(RecordBufferFields, AnsiTextWithoutAZeroIsReadToItsFieldLessOne) {
    record[0] = 0;
    std::memset(record.get() + fields.GetItem(1)->MemoryOffset, 'z', 4);
    char out[8];
    std::memset(out, 0x55, sizeof out);
    EXPECT_TRUE(GetRecordBufferFieldData(1, fields, out, record.get()));
    EXPECT_EQ(std::vector<char>(out, out + 5), (std::vector<char>{'z', 'z', 'z', 0, 0x55}));
}

TEST_F(RecordBufferFields, WideTextIsHandedOutByAddress) {
    const char16_t text[] = u"wxyz12";
    SetRecordBufferFieldData(2, fields, text, record.get());
    const TQR4FieldDef& wide = *fields.GetItem(2);
    EXPECT_EQ(std::memcmp(record.get() + wide.MemoryOffset, u"wxyz", 10), 0);  // cut, two zero bytes
    const void* cell = nullptr;
    EXPECT_TRUE(GetRecordBufferFieldData(2, fields, &cell, record.get()));
    EXPECT_EQ(cell, record.get() + wide.MemoryOffset);
}

TEST_F(RecordBufferFields, OtherTypesCopyTheirSize) {
    const int32_t value = 0x01020304;
    SetRecordBufferFieldData(0, fields, &value, record.get());
    EXPECT_FALSE(GetBufferBit(0, record.get()));
    int32_t out = 0;
    EXPECT_TRUE(GetRecordBufferFieldData(0, fields, &out, record.get()));
    EXPECT_EQ(out, value);
    SetRecordBufferFieldData(0, fields, nullptr, record.get());
    EXPECT_TRUE(GetBufferBit(0, record.get()));
    EXPECT_EQ(std::memcmp(record.get() + fields.GetItem(0)->MemoryOffset, &value, 4), 0);  // only the bit
}

// A field whose size cannot hold its value is refused with its number, offset and size
// before any byte is read or written (sizes no field list gives; set by hand here).
TEST_F(RecordBufferFields, SizesThatCannotHoldTheValueAreRefused) {
    record[0] = 0;
    const std::vector<uint8_t> before = Record();  // the sizes change below; the record does not
    const auto bytes = [&] { return std::vector<uint8_t>(record.get(), record.get() + before.size()); };
    TQR4FieldDef& id = *fields.GetItem(0);
    TQR4FieldDef& name = *fields.GetItem(1);
    TQR4FieldDef& wide = *fields.GetItem(2);
    const auto text = [](int32_t FieldNo, int32_t Offset, int32_t Size) {
        return "Error getting field data - FieldNo = " + std::to_string(FieldNo) +
               ", MemoryOffset = " + std::to_string(Offset) + ", MemoryDataSize = " + std::to_string(Size);
    };
    const int32_t value = 5;
    uint8_t out[16] = {};
    id.MemoryDataSize = -1;
    EXPECT_EQ(ErrorOf([&] { GetRecordBufferFieldData(0, fields, out, record.get()); }),
              Error(10002, text(0, id.MemoryOffset, -1)));
    EXPECT_EQ(ErrorOf([&] { SetRecordBufferFieldData(0, fields, &value, record.get()); }),
              Error(10732, text(0, id.MemoryOffset, -1)));
    name.MemoryDataSize = 0;
    EXPECT_EQ(ErrorOf([&] { GetRecordBufferFieldData(1, fields, out, record.get()); }),
              Error(10733, text(1, name.MemoryOffset, 0)));
    EXPECT_EQ(ErrorOf([&] { SetRecordBufferFieldData(1, fields, "ab", record.get()); }),
              Error(10734, text(1, name.MemoryOffset, 0)));
    wide.MemoryDataSize = 1;
    EXPECT_EQ(ErrorOf([&] { SetRecordBufferFieldData(2, fields, u"ab", record.get()); }),
              Error(10734, text(2, wide.MemoryOffset, 1)));
    EXPECT_EQ(bytes(), before);
    EXPECT_EQ(out[0], 0);
}

TEST(RecordBufferBLOB, NothingIsCopied) {
    TQR4FieldDefs fields;
    fields.AddCreated()->SetFieldDefDataType(aftBlob, 0);
    fields.RecalcFieldOffsets();
    uint8_t record[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[8] = {};
    EXPECT_TRUE(GetRecordBufferFieldData(0, fields, out, record));
    EXPECT_EQ(out[0], 0);
    const uint8_t handle[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    SetRecordBufferFieldData(0, fields, handle, record);  // what the caller passes is stored
    EXPECT_EQ(record[8], 9);
}

// Every fixed size, over more fields than one byte of NULL bits holds: a write stores
// exactly the value's bytes at its offset and clears only its own bit; a NULL write sets
// only that bit and leaves the bytes; the value reads back.
TEST(RecordBufferFixedSizes, WritesTouchOnlyTheirValueAndBit) {
    const TQR4AdvancedFieldType types[] = {aftShortint, aftSmallint, aftInteger, aftLargeint, aftByte, aftWord,
                                            aftCardinal, aftBoolean, aftDouble, aftExtended, aftDate};
    TQR4FieldDefs fields;
    for (const auto type : types) fields.AddCreated()->SetFieldDefDataType(type, 0);
    fields.RecalcFieldOffsets();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0xEE);
    record[0] = 0xFF;
    record[1] = 0x07;
    for (int32_t fieldNo = 0; fieldNo < fields.Count(); ++fieldNo) {
        SCOPED_TRACE(fieldNo);
        const auto& def = *fields.GetItem(fieldNo);
        std::vector<uint8_t> value(static_cast<size_t>(def.MemoryDataSize));
        for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(0x10 * (fieldNo + 1) + i);
        std::vector<uint8_t> expected = record;
        std::memcpy(expected.data() + def.MemoryOffset, value.data(), value.size());
        expected[static_cast<size_t>(fieldNo / 8)] &= static_cast<uint8_t>(~(1u << (fieldNo % 8)));
        SetRecordBufferFieldData(fieldNo, fields, value.data(), record.data());
        ASSERT_EQ(record, expected);
        std::vector<uint8_t> out(value.size() + 1, 0xAA);
        EXPECT_TRUE(GetRecordBufferFieldData(fieldNo, fields, out.data(), record.data()));
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), value);
        EXPECT_EQ(out.back(), 0xAA);
        SetRecordBufferFieldData(fieldNo, fields, nullptr, record.data());
        expected[static_cast<size_t>(fieldNo / 8)] |= static_cast<uint8_t>(1u << (fieldNo % 8));
        ASSERT_EQ(record, expected);
        SetRecordBufferFieldData(fieldNo, fields, value.data(), record.data());
    }
}

// The kinds told apart by the field's type, at the edges of the plain fixed types and
// beyond the table (values no definition gives; set by hand): plain values and the
// types outside the table copy their bytes both ways, a BLOB field hands nothing out
// but stores what it is given; a negative size is refused with the same codes and the
// record untouched, except by a BLOB field's read, which copies nothing.
TEST(RecordBufferKinds, EveryKindAtTheEdgesOfThePlainTypes) {
    struct Case {
        uint8_t type;
        bool blob;
    };
    const Case cases[] = {{aftUnknown, false}, {aftShortint, false},      {aftCardinal, false},
                          {aftAutoIncCardinal, false}, {aftVarBytes, false}, {aftBlob, true},
                          {aftWideMemo, true},   {36, false},               {200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        TQR4FieldDefs fields;
        fields.AddCreated()->SetFieldDefDataType(aftInteger, 0);
        fields.RecalcFieldOffsets();
        TQR4FieldDef& def = *fields.GetItem(0);
        def.AdvancedFieldType = static_cast<TQR4AdvancedFieldType>(c.type);
        ASSERT_EQ(def.MemoryDataSize, 4);
        uint8_t record[5] = {0xFF, 0xEE, 0xEE, 0xEE, 0xEE};
        const uint8_t value[4] = {1, 2, 3, 4};
        SetRecordBufferFieldData(0, fields, value, record);
        EXPECT_EQ(std::vector<uint8_t>(record, record + 5), (std::vector<uint8_t>{0xFE, 1, 2, 3, 4}));
        uint8_t out[5] = {9, 9, 9, 9, 9};
        EXPECT_TRUE(GetRecordBufferFieldData(0, fields, out, record));
        const std::vector<uint8_t> read = c.blob ? std::vector<uint8_t>{9, 9, 9, 9, 9}
                                                 : std::vector<uint8_t>{1, 2, 3, 4, 9};
        EXPECT_EQ(std::vector<uint8_t>(out, out + 5), read);

        def.MemoryDataSize = -1;
        const std::string text =
            "Error getting field data - FieldNo = 0, MemoryOffset = " + std::to_string(def.MemoryOffset) +
            ", MemoryDataSize = -1";
        const uint8_t other[4] = {5, 6, 7, 8};
        EXPECT_EQ(ErrorOf([&] { SetRecordBufferFieldData(0, fields, other, record); }), Error(10732, text));
        if (c.blob)
            EXPECT_TRUE(GetRecordBufferFieldData(0, fields, out, record));
        else
            EXPECT_EQ(ErrorOf([&] { GetRecordBufferFieldData(0, fields, out, record); }), Error(10002, text));
        EXPECT_EQ(std::vector<uint8_t>(record, record + 5), (std::vector<uint8_t>{0xFE, 1, 2, 3, 4}));
        EXPECT_EQ(std::vector<uint8_t>(out, out + 5), read);
    }
}

}  // namespace
}  // namespace qr4
