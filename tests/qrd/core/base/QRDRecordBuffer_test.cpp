// One field of a record buffer: NULL bits, text cuts, BLOB fields, bad field
// numbers and copies that would leave the record buffer.

#include "qrd/core/base/QRDRecordBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/qrd/core/base/CoreTestSupport.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;

// Int32, varchar(10), BLOB: offsets 1, 5, 16; 24 bytes.
class RecordBufferAccess : public ::testing::Test {
protected:
    void SetUp() override {
        const std::pair<TQRDAdvancedFieldType, int32_t> types[] = {{aftInteger, 0}, {aftString, 10}, {aftBlob, 0}};
        for (const auto& [type, size] : types) fields.AddCreated()->SetFieldDefDataType(type, size);
        // Offsets and the buffer size depend on all the definitions, so this runs after the last
        // one is added and before the size is asked for.
        fields.RecalcFieldOffsets();
        record.assign(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0);
        // Bit n of the leading bytes belongs to field n and a set bit means NULL, so 0x07 starts
        // all three fields as NULL.
        record[0] = 0x07;
    }
    int32_t Size() const { return static_cast<int32_t>(record.size()); }
    // Declared first, so it exists before the field definitions are created and is still there
    // when they are destroyed.
    core_test::EngineMemory memory;
    TQRDFieldDefs fields;
    std::vector<uint8_t> record;
};

TEST_F(RecordBufferAccess, TextIsCutSoThatItsTerminatorFits) {
    // Sixteen characters go into a field of ten: the first ten are kept and the eleventh byte, at
    // offset 15, takes the terminator.
    SetRecordBufferFieldData(1, fields, "abcdefghijklmnop", record.data(), Size());
    EXPECT_EQ(std::memcmp(&record[5], "abcdefghij\0", 11), 0);
    // Only bit 1 is cleared, 0x07 becoming 0x05, so the integer and the BLOB stay NULL.
    EXPECT_EQ(record[0], 0x05);
    char out[16] = {};
    std::memset(out, 'x', sizeof out);
    EXPECT_TRUE(GetRecordBufferFieldData(1, fields, out, record.data(), Size()));
    EXPECT_EQ(std::string(out, 11), std::string("abcdefghij\0", 11));
    SetRecordBufferFieldData(1, fields, "abc", record.data(), Size());
    std::memset(out, 'x', sizeof out);
    EXPECT_TRUE(GetRecordBufferFieldData(1, fields, out, record.data(), Size()));
    EXPECT_EQ(std::string(out, 5), std::string("abc\0x", 5)) << "the text and its terminator only";
}

TEST(RecordBufferWideText, IsCutInWholeCharacters) {
    core_test::EngineMemory memory;
    TQRDFieldDefs fields;
    fields.AddCreated()->SetFieldDefDataType(aftInteger, 0);
    fields.AddCreated()->SetFieldDefDataType(aftWideString, 2);
    fields.RecalcFieldOffsets();
    // The filler is neither zero nor text, so the terminator's two zero bytes must come from the
    // write. It also has bit 1 set, which lets the check below see that bit being cleared.
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0xEE);
    const std::u16string text = u"xyz";
    SetRecordBufferFieldData(1, fields, text.c_str(), record.data(), static_cast<int32_t>(record.size()));
    // Size 2 means two characters plus a terminator, six bytes with the low byte of each character
    // first; the z is dropped whole.
    const uint8_t expected[6] = {'x', 0, 'y', 0, 0, 0};
    EXPECT_EQ(std::memcmp(&record[5], expected, 6), 0);
    EXPECT_EQ(record[0] & 0x02, 0);
    char16_t out[4] = {u'q', u'q', u'q', u'q'};
    EXPECT_TRUE(GetRecordBufferFieldData(1, fields, out, record.data(), static_cast<int32_t>(record.size())));
    // The fourth character keeps its filler, as the read copies three characters including the
    // terminator.
    EXPECT_EQ(std::u16string(out, 4), std::u16string(u"xy\0q", 4));
}

TEST_F(RecordBufferAccess, EmptyTextAndNilBuffersSetNull) {
    // This write clears the field's NULL bit, so the bit found after the empty text was set by
    // that second write.
    SetRecordBufferFieldData(1, fields, "abc", record.data(), Size());
    SetRecordBufferFieldData(1, fields, "", record.data(), Size());
    EXPECT_EQ(record[0] & 0x02, 0x02);
    EXPECT_EQ(record[5], 'a') << "nothing copied";
    SetRecordBufferFieldData(0, fields, nullptr, record.data(), Size());
    EXPECT_EQ(record[0] & 0x01, 0x01);
}

TEST_F(RecordBufferAccess, GetAnswersForNullNilAndBLOB) {
    int32_t out = 0;
    // The return value tells whether the field has a value; the integer is still NULL from the
    // set-up.
    EXPECT_FALSE(GetRecordBufferFieldData(0, fields, &out, record.data(), Size()));
    const int32_t value = 77;
    SetRecordBufferFieldData(0, fields, &value, record.data(), Size());
    // Without an output buffer the call still answers, so it can serve as a pure NULL test.
    EXPECT_TRUE(GetRecordBufferFieldData(0, fields, nullptr, record.data(), Size()));
    EXPECT_TRUE(GetRecordBufferFieldData(0, fields, &out, record.data(), Size()));
    EXPECT_EQ(out, 77);
    record[0] = 0;
    uint8_t blob[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // The stored bytes differ from the 9s in the output, so a copy of the BLOB field would be
    // noticed.
    std::memset(&record[16], 0x55, 8);
    EXPECT_TRUE(GetRecordBufferFieldData(2, fields, blob, record.data(), Size()));
    EXPECT_EQ(blob[0], 9) << "nothing copied";
}

TEST_F(RecordBufferAccess, BadFieldNumbers) {
    int32_t out = 0;
    // Three fields are numbered 0 to 2, so 3 is the first number out of range. Reading and writing
    // report it with the same text but different codes, 10000 and 10004.
    EXPECT_EQ(ErrorOf([&] { GetRecordBufferFieldData(3, fields, &out, record.data(), Size()); }),
              Error(10000, "Invalid field number - FieldNo = 3, FieldCount = 3"));
    EXPECT_EQ(ErrorOf([&] { SetRecordBufferFieldData(3, fields, &out, record.data(), Size()); }),
              Error(10004, "Invalid field number - FieldNo = 3, FieldCount = 3"));
    EXPECT_EQ(ErrorOf([&] { GetRecordBufferFieldData(-1, fields, &out, record.data(), Size()); }).Code, 10000);
}

TEST_F(RecordBufferAccess, CopiesBeyondTheRecordBufferAreRefused) {
    record[0] = 0;
    std::memset(&record[1], 0x11, 4);
    int32_t out = 5;
    // The integer takes bytes 1 to 4 and needs a buffer of at least 5, so a size of 4 is one byte
    // short.
    EXPECT_EQ(ErrorOf([&] { GetRecordBufferFieldData(0, fields, &out, record.data(), 4); }),
              Error(10002, "Error getting field data - FieldNo = 0, MemoryOffset = 1, MemoryDataSize = 4"));
    EXPECT_EQ(out, 5) << "nothing copied";
    const int32_t value = 9;
    EXPECT_EQ(ErrorOf([&] { SetRecordBufferFieldData(0, fields, &value, record.data(), 4); }).Code, 10732);
    EXPECT_EQ(record[1], 0x11) << "nothing copied";
    // Six characters and a terminator from offset 5 end at 12, beyond the 8 bytes passed. Text has
    // its own code here, 10734, where the fixed field gives 10732.
    EXPECT_EQ(ErrorOf([&] { SetRecordBufferFieldData(1, fields, "abcdef", record.data(), 8); }).Code, 10734);
    EXPECT_EQ(record[0], 0) << "the NULL bit stays";
    // The write by a definition taken from the list refuses the same copies.
    EXPECT_EQ(ErrorOf([&] { SetRecordBufferFieldDataOf(0, *fields.FieldDef(0), &value, record.data(), 4); }).Code,
              10732);
    EXPECT_EQ(record[1], 0x11) << "nothing copied";
    EXPECT_EQ(ErrorOf([&] { SetRecordBufferFieldDataOf(1, *fields.FieldDef(1), "abcdef", record.data(), 8); }).Code,
              10734);
    EXPECT_EQ(record[0], 0) << "the NULL bit stays";
    std::memset(&record[5], 'a', 11);
    // Bytes 5 to 9 of the buffer belong to the field and none of them is zero, so no terminator is
    // found. The size of 6 in the message is one more than those five bytes, not the field's full
    // 11.
    EXPECT_EQ(ErrorOf([&] { GetRecordBufferFieldData(1, fields, &out, record.data(), 10); }),
              Error(10733, "Error getting field data - FieldNo = 1, MemoryOffset = 5, MemoryDataSize = 6"));
}

// Reads of the text field (varchar(10): 11 bytes at offset 5 of 24) by its definition, over
// record buffers cut at several sizes: the copy ends at the terminator found inside the
// buffer, a field without one copies its whole size where the buffer holds it, and is
// refused where the buffer ends first; the same for the fixed field, and a field number
// whose NULL bit lies past the buffer.
TEST_F(RecordBufferAccess, ReadsByDefinitionStopAtTheTerminatorOrTheBuffer) {
    struct Case {
        const char* name;
        const char* text;  // the field's bytes (eleven, or fewer and then zeros)
        int32_t field;
        int32_t recordSize;  // the size passed for the record buffer
        int32_t fieldNo;     // the number passed with the definition
        int32_t copied;      // bytes expected in the buffer; -1: refused
        int32_t error;
    };
    // With a size of 8 the text field has only bytes 5 to 7: "ab" and its terminator just fit,
    // while "abcdef" shows a, b, c and no end. The integer needs exactly 5 bytes. In the last row
    // field number 8 has its NULL bit in the second byte, which a buffer of one byte lacks.
    const Case cases[] = {
        {"short text", "ab", 1, 24, 1, 3, 0},
        {"terminator at the field's last byte", "abcdefghij", 1, 24, 1, 11, 0},
        {"no terminator, the whole field", "abcdefghijk", 1, 24, 1, 11, 0},
        {"terminator at the buffer's last byte", "ab", 1, 8, 1, 3, 0},
        {"no terminator before the buffer's end", "abcdef", 1, 8, 1, -1, 10733},
        {"field starting past the buffer", "ab", 1, 4, 1, -1, 10733},
        {"fixed field inside the buffer", "", 0, 5, 0, 4, 0},
        {"fixed field past the buffer", "", 0, 4, 0, -1, 10002},
        {"NULL bit past the buffer", "ab", 1, 1, 8, -1, 10002},
    };
    for (const Case& c : cases) {
        // Zeroing everything marks all fields as not NULL and also supplies the terminator behind
        // the shorter texts.
        record.assign(record.size(), 0);
        std::memset(&record[1], 0x21, 4);
        // The terminator is not copied along, so the eleven-character text fills the field
        // completely and leaves no zero inside it.
        std::memcpy(&record[5], c.text, std::strlen(c.text));
        const TQRDFieldDef& def = *fields.FieldDef(c.field);
        // Larger than the longest copy of 11 bytes, so the byte after the copy can still be
        // checked.
        char out[16];
        std::memset(out, 'x', sizeof out);
        if (c.error != 0) {
            EXPECT_EQ(ErrorOf([&] { GetRecordBufferFieldDataOf(c.fieldNo, def, out, record.data(), c.recordSize); }).Code,
                      c.error)
                << c.name;
            EXPECT_EQ(out[0], 'x') << c.name << ": nothing copied";
            // Refused rows carry -1 as their copied count, which must not reach the comparison or
            // the index below.
            continue;
        }
        EXPECT_TRUE(GetRecordBufferFieldDataOf(c.fieldNo, def, out, record.data(), c.recordSize)) << c.name;
        EXPECT_EQ(std::memcmp(out, &record[static_cast<size_t>(def.MemoryOffset)], static_cast<size_t>(c.copied)), 0)
            << c.name;
        EXPECT_EQ(out[c.copied], 'x') << c.name << ": nothing past the copy";
    }
}

TEST(RecordBufferWideText, ReadingPastTheBufferIsRefused) {
    core_test::EngineMemory memory;
    TQRDFieldDefs fields;
    fields.AddCreated()->SetFieldDefDataType(aftWideString, 4);
    fields.RecalcFieldOffsets();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 'a');
    // The filler 'a' is 0x61 and has bit 0 set, which would mark the field as NULL; the byte is
    // cleared so that the read goes on to the text.
    record[0] = 0;
    char16_t out[8] = {};
    // The text starts at offset 1, so a size of 7 leaves three whole characters, none of them a
    // terminator. Wide text reports this with 70733, where narrow text gives 10733.
    EXPECT_EQ(ErrorOf([&] { GetRecordBufferFieldData(0, fields, out, record.data(), 7); }).Code, 70733);
}

// Every fixed size, over more fields than one byte of NULL bits holds: a write stores
// exactly the value's bytes at its offset and clears only its own bit; a NULL write sets
// only that bit and leaves the bytes; the value reads back.
TEST(RecordBufferFixedSizes, WritesTouchOnlyTheirValueAndBit) {
    // Eleven types need eleven NULL bits, so the last three fields use the second byte.
    const TQRDAdvancedFieldType types[] = {aftShortint, aftSmallint, aftInteger, aftLargeint, aftByte, aftWord,
                                            aftCardinal, aftBoolean, aftDouble, aftExtended, aftDate};
    core_test::EngineMemory memory;
    TQRDFieldDefs fields;
    for (const auto type : types) fields.AddCreated()->SetFieldDefDataType(type, 0);
    fields.RecalcFieldOffsets();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetMemoryRecordBufferSize()), 0xEE);
    // Both bytes together set exactly the eleven bits in use, so every field starts as NULL.
    record[0] = 0xFF;
    record[1] = 0x07;
    for (int32_t fieldNo = 0; fieldNo < fields.Count(); ++fieldNo) {
        SCOPED_TRACE(fieldNo);
        const auto& def = *fields.FieldDef(fieldNo);
        std::vector<uint8_t> value(static_cast<size_t>(def.MemoryDataSize));
        // Each field gets its own run of bytes, for example 0x30, 0x31, 0x32, 0x33 for field 2, so
        // a value written to the wrong field or in the wrong order is seen.
        for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(0x10 * (fieldNo + 1) + i);
        // A copy of the whole record is changed by hand and compared in full, which catches a
        // stray write anywhere in the buffer.
        std::vector<uint8_t> expected = record;
        std::memcpy(expected.data() + def.MemoryOffset, value.data(), value.size());
        // Field 9, for example, has its bit in byte 1 with mask 0x02.
        expected[static_cast<size_t>(fieldNo / 8)] &= static_cast<uint8_t>(~(1u << (fieldNo % 8)));
        SetRecordBufferFieldData(fieldNo, fields, value.data(), record.data(), static_cast<int32_t>(record.size()));
        ASSERT_EQ(record, expected);
        // One byte more than the value, as a guard that shows a read copying too much.
        std::vector<uint8_t> out(value.size() + 1, 0xAA);
        EXPECT_TRUE(GetRecordBufferFieldData(fieldNo, fields, out.data(), record.data(), static_cast<int32_t>(record.size())));
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), value);
        EXPECT_EQ(out.back(), 0xAA);
        SetRecordBufferFieldData(fieldNo, fields, nullptr, record.data(), static_cast<int32_t>(record.size()));
        expected[static_cast<size_t>(fieldNo / 8)] |= static_cast<uint8_t>(1u << (fieldNo % 8));
        ASSERT_EQ(record, expected);
        // The value is stored again so that this field is not NULL while later fields are written;
        // their comparisons then also prove that its bit and bytes stay as they are.
        SetRecordBufferFieldData(fieldNo, fields, value.data(), record.data(), static_cast<int32_t>(record.size()));
    }
}

}  // namespace
}  // namespace qrd
