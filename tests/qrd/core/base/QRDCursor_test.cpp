// The cursor base: record buffer layout, record and key buffers, positions and
// bookmarks, field values, BLOB values, refresh, and the calls into the owning
// dataset.

#include "qrd/core/base/QRDCursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDRecordBuffer.h"
#include "qrd/foundation/QRDConst.h"
#include "tests/qrd/foundation/ExpressionBaseDouble.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"

namespace qrd {
namespace {

using core_test::Bytes;
using core_test::Error;
using core_test::ErrorOf;
using core_test::Hex;
using core_test::TCursorDouble;
using core_test::TDataSetLinkDouble;

// A cursor double on table T over (Int32, varchar(10), BLOB) with a current
// record buffer of RecordBufferSize bytes.
class CursorTest : public ::testing::Test {
protected:
    // The fields must be set before the buffer is sized, because the record size follows from
    // them. For this table it is 31 bytes, zero-filled. A test that gives the cursor other fields
    // needs a buffer of its own.
    void SetUp() override {
        cursor.SetTableName(u"T");
        cursor.SetFields({{aftInteger, 0}, {aftString, 10}, {aftBlob, 0}});
        record.assign(static_cast<size_t>(cursor.RecordBufferSize()), 0);
        cursor.SetCurrentRecordBuffer(record.data());
    }

    // Declared first and therefore destroyed last: the cursor returns its buffers to the engine
    // memory when it is destroyed.
    core_test::EngineMemory memory;
    TCursorDouble cursor;
    Bytes record;
};

TEST(QRDCursor, LayoutValuesOfTheFields) {
    struct Case {
        const char* name;
        std::vector<TCursorDouble::FieldSpec> fields;
        int32_t fieldValuesOffset, bookmarkOffset, keyBufferSize, recordSize;
    };
    // A record is made of NULL flags at one bit per field, the field values, 6 bytes of record ID
    // or key state, and 1 more byte. Eight Int32 need 1 flag byte: 1 + 32 = 33, + 6 = 39, + 1 =
    // 40. A ninth field needs a second flag byte: 2 + 36 = 38, then 44 and 45. In the mixed table
    // the varchar takes 11 bytes with its terminator and the BLOB 8, so 1 + 4 + 11 + 8 = 24.
    const Case cases[] = {
        {"8 x Int32", std::vector<TCursorDouble::FieldSpec>(8, {aftInteger, 0}), 1, 33, 39, 40},
        {"9 x Int32", std::vector<TCursorDouble::FieldSpec>(9, {aftInteger, 0}), 2, 38, 44, 45},
        {"Int32, varchar(10), BLOB", {{aftInteger, 0}, {aftString, 10}, {aftBlob, 0}}, 1, 24, 30, 31},
    };
    for (const Case& c : cases) {
        core_test::EngineMemory memory;
        TCursorDouble cursor;
        cursor.SetFields(c.fields);
        EXPECT_EQ(cursor.FieldValuesOffset(), c.fieldValuesOffset) << c.name;
        EXPECT_EQ(cursor.BookmarkOffset(), c.bookmarkOffset) << c.name;
        // Key state and bookmark start at the same offset; a key buffer merely lacks the last byte
        // of a record.
        EXPECT_EQ(cursor.KeyOffset(), c.bookmarkOffset) << c.name;
        EXPECT_EQ(cursor.KeyBufferSize(), c.keyBufferSize) << c.name;
        EXPECT_EQ(cursor.RecordSize(), c.recordSize) << c.name;
        EXPECT_EQ(cursor.RecordBufferSize(), c.recordSize) << c.name;
        // Calculated fields would follow the record. There are none here, so the buffer ends where
        // they would begin.
        EXPECT_EQ(cursor.CalculatedFieldsOffset(), c.recordSize) << c.name;
    }
}

TEST(QRDCursor, ALayoutThatOverflowsIsAnIntegerOverflowAndChangesNothing) {
    core_test::EngineMemory memory;
    TCursorDouble cursor;
    cursor.SetFields({{aftInteger, 0}});
    // The size is 2147483644. Adding the flag byte still fits in 32 bits, and the 7 bytes after
    // the fields push the sum past 2147483647.
    cursor.FieldDefs()->FieldDef(0)->MemoryDataSize = 0x7FFFFFFC;
    try {
        cursor.SetRecordLayout();
        FAIL() << "no error";
    } catch (const platform::EArithmeticError& e) {
        EXPECT_EQ(e.Kind(), platform::ArithmeticErrorKind::IntegerOverflow);
    }
    // The size is still that of the single Int32, 1 + 4 + 7 = 12, so the failed calculation did
    // not replace the stored layout.
    EXPECT_EQ(cursor.RecordBufferSize(), 12) << "the layout before stays";
}

TEST(QRDCursor, ANewCursorHasNoIndexNoFilterNoRangeAndTakesTheDesignMode) {
    core_test::EngineMemory memory;
    {
        TCursorDouble cursor;
        EXPECT_EQ(cursor.IndexID(), -1);
        EXPECT_FALSE(cursor.IsIndexApplied());
        EXPECT_FALSE(cursor.IsViewRestricted());
        EXPECT_FALSE(cursor.DoNotUnlockTable());
        EXPECT_FALSE(cursor.IsDesignMode());
        EXPECT_EQ(cursor.Dataset, nullptr);
        EXPECT_EQ(cursor.GetIndexDefs(), nullptr);
    }
    // The global is read when a cursor is constructed. It is reset at once so that later tests are
    // not affected, and the cursor keeps the mode it started with.
    DesignTimeMode = true;
    TCursorDouble designed;
    DesignTimeMode = false;
    EXPECT_TRUE(designed.IsDesignMode());
}

TEST_F(CursorTest, InitRecordSetsEveryFieldNullAndAppliesDefaultsOnInsertUnlessTemporary) {
    cursor.FieldDefs()->FieldDef(0)->DefaultValue().SetAsInteger(7);
    cursor.FieldDefs()->RecalcFieldOffsets();  // notes that defaults exist
    TQRDVariant value;
    struct Case {
        bool insertMode, temporary;
        bool defaultApplied;
    };
    // The default is applied only when inserting into a table that is not temporary; the other two
    // combinations leave the field NULL.
    for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{true, true, false}}) {
        // The buffer is filled with a recognisable byte, so anything the initialisation does not
        // write can be seen afterwards.
        std::memset(record.data(), 0x5A, record.size());
        cursor.SetTemporary(c.temporary);
        cursor.InternalInitRecord(record.data(), c.insertMode);
        // The third argument chooses how the field is numbered: false counts the visible fields,
        // true the table's own fields. The fourth chooses a copied value (true) or one linked to
        // the buffer (false).
        cursor.GetFieldValue(value, 0, false, true);
        EXPECT_EQ(!value.IsNull(), c.defaultApplied) << c.insertMode << c.temporary;
        if (c.defaultApplied) {
            EXPECT_EQ(value.AsInteger(), 7);
        }
        for (int32_t no : {1, 2}) {
            cursor.GetFieldValue(value, no, true, true);
            EXPECT_TRUE(value.IsNull()) << no;
            EXPECT_EQ(value.DataType(), bftUnknown);
        }
        // The varchar starts at 1 + 4 = 5, so byte 6 lies inside it. A field becomes NULL through
        // its flag alone, and its old bytes must not be relied on.
        EXPECT_EQ(record[6], 0x5A) << "the field area of the varchar is not cleared";
    }
}

TEST_F(CursorTest, KeyBufferHasEveryFieldNullAndAZeroKeyState) {
    uint8_t* key = cursor.AllocateKeyRecordBuffer();
    // The garbage proves that initialising sets the NULL flags and zeroes the 6 bytes of key state
    // itself, without help from the allocation.
    std::memset(key, 0x5A, static_cast<size_t>(cursor.KeyBufferSize()));
    cursor.InternalInitKeyBuffer(key);
    for (int32_t no = 0; no < 3; ++no) EXPECT_TRUE(IsRecordBufferFieldNull(key, no)) << no;
    EXPECT_EQ(Bytes(key + cursor.KeyOffset(), key + cursor.KeyBufferSize()), Bytes(6, 0));
    EXPECT_EQ(ReadKeyState(key + cursor.KeyOffset()), TQRDKeyState{});
    cursor.FreeRecordBuffer(key);
}

TEST_F(CursorTest, BookmarkAndCalculatedFields) {
    TDataSetLinkDouble dataset;
    cursor.CurrentRecordID = {7, 3};
    cursor.GetCalcFieldsAndBookMarkData(true);
    // The record ID {7, 3} is written at offset 24, low byte first, as four bytes and two bytes.
    // The last byte is 3 after the call with true and 0 after the one with false.
    EXPECT_EQ(Bytes(record.begin() + 24, record.end()), Hex("07 00 00 00 03 00 03"));
    EXPECT_TRUE(dataset.CalcFieldsBuffers.empty());

    // The buffer is handed over for calculated fields only when a dataset is attached; the call
    // above without one must simply skip that step.
    cursor.Dataset = &dataset;
    cursor.GetCalcFieldsAndBookMarkData(false);
    EXPECT_EQ(Bytes(record.begin() + 24, record.end()), Hex("07 00 00 00 03 00 00"));
    EXPECT_EQ(dataset.CalcFieldsBuffers, std::vector<uint8_t*>{record.data()});
}

TEST_F(CursorTest, SavedPositionIsRestoredAndFreed) {
    const int64_t before = memory.Total();
    cursor.CurrentRecordID = {7, 3};
    cursor.InternalFirst();
    void* saved = cursor.SavePosition();
    auto* bytes = static_cast<uint8_t*>(saved);
    // The block holds the first and last flags as one byte each, followed by the record ID in six
    // bytes, which makes 8 in all.
    EXPECT_EQ(Bytes(bytes, bytes + SavedPositionSize), Hex("01 00 07 00 00 00 03 00"));

    // Flags and record ID are all changed, so restoring has to bring back each of them.
    cursor.InternalLast();
    cursor.CurrentRecordID = {1, 1};
    EXPECT_TRUE(cursor.LastPosition);
    EXPECT_FALSE(cursor.FirstPosition);
    cursor.RestorePosition(saved);
    EXPECT_TRUE(cursor.FirstPosition);
    EXPECT_FALSE(cursor.LastPosition);
    EXPECT_EQ(cursor.CurrentRecordID, (TQRDRecordID{7, 3}));

    // The pointer is taken by reference and set to null, which makes the second call below do
    // nothing instead of freeing the block twice.
    cursor.FreePosition(saved);
    EXPECT_EQ(saved, nullptr);
    cursor.FreePosition(saved);
    EXPECT_EQ(memory.Total(), before);
}

// The caller's buffer gets the bytes of an engine block, takes no engine memory and
// restores the same position.
TEST_F(CursorTest, APositionSavedInTheCallersBufferHasTheBytesOfASavedBlock) {
    struct TCase {
        bool First;
        bool Last;
        TQRDRecordID RecordID;
    };
    // The record IDs include negative pages, zero and the largest 16-bit item number, so a sign or
    // width mistake in the saved form would show. The flags are tried both set and both clear as
    // well.
    const TCase cases[] = {{true, false, {7, 3}}, {false, true, {-1, 0}}, {false, false, {0, 0}},
                           {false, false, {0x12345678, 0xFFFF}}, {true, true, {-2, 9}}};
    for (const TCase& c : cases) {
        cursor.FirstPosition = c.First;
        cursor.LastPosition = c.Last;
        cursor.CurrentRecordID = c.RecordID;
        void* block = cursor.SavePosition();
        // Measured after the engine block was allocated, so that only memory taken by
        // SavePositionIn could change the total.
        const int64_t before = memory.Total();
        uint8_t saved[SavedPositionSize];
        // The filler makes a byte that SavePositionIn leaves unwritten differ from the engine
        // block.
        std::fill(saved, saved + SavedPositionSize, uint8_t{0xAA});
        EXPECT_EQ(cursor.SavePositionIn(saved), saved);
        EXPECT_EQ(memory.Total(), before);
        const auto* bytes = static_cast<const uint8_t*>(block);
        EXPECT_EQ(Bytes(saved, saved + SavedPositionSize), Bytes(bytes, bytes + SavedPositionSize));
        cursor.FreePosition(block);

        // Both flags are inverted and the page is moved by one, so no restored value can be right
        // by accident.
        cursor.FirstPosition = !c.First;
        cursor.LastPosition = !c.Last;
        cursor.CurrentRecordID = {c.RecordID.PageNo + 1, 1};
        cursor.RestorePosition(saved);
        EXPECT_EQ(cursor.FirstPosition, c.First);
        EXPECT_EQ(cursor.LastPosition, c.Last);
        EXPECT_EQ(cursor.CurrentRecordID, c.RecordID);
    }
}

TEST(QRDCursor, RecordBuffersComeFromTheEngineMemoryWithTheScratchBuffer) {
    core_test::EngineMemory memory;
    const int64_t before = memory.Total();
    {
        TCursorDouble cursor;
        cursor.SetFields({{aftInteger, 0}, {aftString, 10}, {aftBlob, 0}});
        // The scratch buffer does not exist until the first record buffer is allocated, which
        // creates both. Both have the full record size of 31 bytes.
        EXPECT_EQ(cursor.TempRecordBuffer(), nullptr);
        uint8_t* first = cursor.AllocateRecordBuffer();
        uint8_t* scratch = cursor.TempRecordBuffer();
        ASSERT_NE(scratch, nullptr);
        EXPECT_EQ(MemoryManager().GetMemoryBufferSize(first), 31);
        EXPECT_EQ(MemoryManager().GetMemoryBufferSize(scratch), 31);
        uint8_t* second = cursor.AllocateRecordBuffer();
        EXPECT_EQ(cursor.TempRecordBuffer(), scratch) << "one scratch buffer";
        // Freeing sets the caller's pointer to null. The scratch buffer stays, as it belongs to
        // the cursor and is released by its destructor.
        cursor.FreeRecordBuffer(first);
        cursor.FreeRecordBuffer(second);
        EXPECT_EQ(first, nullptr);
        EXPECT_EQ(second, nullptr);
    }
    EXPECT_EQ(memory.Total(), before) << "the scratch buffer goes with the cursor";
}

TEST(QRDCursor, WhatTheCursorOwnsGoesWithIt) {
    core_test::EngineMemory memory;
    core_test::TDatabaseDataDouble database;
    core_test::TTableDataDouble table(&database, u"T");
    // Measured after the database and table doubles exist, so what they hold is not mistaken for a
    // leak of the cursor.
    const int64_t before = memory.Total();
    // Reports its own destruction through a flag that outlives it, because the object cannot be
    // asked once it is gone.
    struct Expression : TExpressionBaseDouble {
        explicit Expression(bool* Freed) : FFreed(Freed) {}
        ~Expression() override { *FFreed = true; }
        bool* FFreed;
    };
    bool filterFreed = false, sqlFilterFreed = false;
    // A stack object, which the cursor must never delete. SetSQLFilter only borrows the pointer,
    // whereas SetFilterExpression takes ownership.
    Expression sqlFilter(&sqlFilterFreed);
    {
        TCursorDouble cursor;
        cursor.SetFields({{aftInteger, 0}, {aftBlob, 0}});
        cursor.SetRecordBitmap(std::make_unique<TQRDRecordBitmap>(&table));
        cursor.SetFilterExpression(std::make_unique<Expression>(&filterFreed));
        cursor.SetSQLFilter(&sqlFilter);
        cursor.BLOBContents[1] = Hex("01 02 03");
        // The stream is not closed by the test, so the cursor's destructor has to release it.
        cursor.InternalCreateBlobStream(false, 1, bomRead);  // left open
        uint8_t* buffer = cursor.AllocateRecordBuffer();
        cursor.FreeRecordBuffer(buffer);
        // Confirms that the cursor really holds engine memory at this point; otherwise the equal
        // totals at the end would prove nothing.
        EXPECT_GT(memory.Total(), before);
    }
    EXPECT_TRUE(filterFreed);
    EXPECT_FALSE(sqlFilterFreed) << "the SQL statement owns its filter";
    EXPECT_EQ(memory.Total(), before);
}

// With three fields, 3 is the first number out of range. Each operation has a code of its own, and
// reading and writing values also differ by list: 10317 and 10318 for table fields, 10737 and
// 10738 for visible ones.
TEST_F(CursorTest, FieldNumbersOutsideTheirListRaiseTheirCodes) {
    TQRDVariant value(bftSignedInt32);
    value.SetAsInteger(1);
    const std::string text = "Invalid field number - FieldNo = 3, FieldCount = 3";
    EXPECT_EQ(ErrorOf([&] { cursor.GetFieldValue(value, 3, true, true); }), Error(10317, text));
    EXPECT_EQ(ErrorOf([&] { cursor.GetFieldValue(value, 3, false, true); }), Error(10737, text));
    EXPECT_EQ(ErrorOf([&] { cursor.SetFieldValue(value, 3, true); }), Error(10318, text));
    EXPECT_EQ(ErrorOf([&] { cursor.SetFieldValue(value, 3, false); }), Error(10738, text));
    // The null data pointer shows that the number is checked before anything else is done with the
    // field.
    EXPECT_EQ(ErrorOf([&] { cursor.GetFieldData(3, nullptr, record.data()); }), Error(10005, text));
    EXPECT_EQ(ErrorOf([&] { cursor.SetFieldData(3, nullptr, record.data()); }), Error(10006, text));
    EXPECT_EQ(ErrorOf([&] { cursor.GetFieldValue(value, -1, false, true); }).Code, 10737);
    // Looking up a definition answers null for a bad number instead of raising, so callers must
    // test the result before they dereference it.
    EXPECT_EQ(cursor.FindVisibleFieldDef(3), nullptr);
    EXPECT_EQ(cursor.FindVisibleFieldDef(-1), nullptr);
    EXPECT_EQ(cursor.FindVisibleFieldDef(2), cursor.VisibleFieldDefs()->FieldDef(2));
}

TEST_F(CursorTest, FieldValuesAreWrittenAndReadCopiedOrLinked) {
    cursor.InternalInitRecord(record.data(), false);
    TQRDVariant value;
    value.SetAsInt64(42);  // cast in place to the field's Int32
    cursor.SetFieldValue(value, 0, false);
    EXPECT_EQ(value.DataType(), bftSignedInt32);
    EXPECT_FALSE(IsRecordBufferFieldNull(record.data(), 0));
    // Field 0 starts right after the single flag byte, so 42 appears at offset 1 as 2A with the
    // low byte first.
    EXPECT_EQ(Bytes(record.begin() + 1, record.begin() + 5), Hex("2A 00 00 00"));

    TQRDVariant linked;
    // A linked value points into the record buffer and is good only as long as the buffer stays
    // alive and unchanged. The copied value further down keeps 43 when the buffer changes to 44.
    cursor.GetFieldValue(linked, 0, true, false);
    EXPECT_TRUE(linked.IsDataLinked());
    EXPECT_EQ(linked.PData(), record.data() + 1);
    EXPECT_EQ(linked.AsInteger(), 42);
    record[1] = 43;
    EXPECT_EQ(linked.AsInteger(), 43) << "a linked value reads the buffer";

    TQRDVariant copied;
    cursor.GetFieldValue(copied, 0, false, true);
    EXPECT_FALSE(copied.IsDataLinked());
    record[1] = 44;
    EXPECT_EQ(copied.AsInteger(), 43);

    TQRDVariant text;
    text.SetAsString("abc");
    cursor.SetFieldValue(text, 1, true);
    cursor.GetFieldValue(copied, 1, true, true);
    EXPECT_EQ(copied.AsString(), "abc");

    TQRDVariant null;
    // Writing a NULL value sets the field's flag. It needs no conversion to the field's type.
    cursor.SetFieldValue(null, 1, false);
    EXPECT_TRUE(IsRecordBufferFieldNull(record.data(), 1));
    cursor.GetFieldValue(copied, 1, false, true);
    EXPECT_TRUE(copied.IsNull());
}

TEST(QRDCursor, TextLongerThanItsFieldIsCutSoThatItsTerminatorFits) {
    core_test::EngineMemory memory;
    struct Case {
        const char* name;
        TQRDAdvancedFieldType type;
        int32_t size;
        std::u16string text;
        Bytes field;
    };
    // A varchar(10) field takes 11 bytes, so 16 characters are cut to 10 plus a zero byte. A wide
    // varchar(2) takes (2 + 1) * 2 = 6 bytes. Shorter text is written with its terminator only,
    // and the rest of the field keeps its old bytes.
    const Case cases[] = {
        {"varchar(10), 16 characters", aftString, 10, u"abcdefghijklmnop", Hex("61 62 63 64 65 66 67 68 69 6A 00")},
        {"varchar(3), 3 characters", aftString, 3, u"abc", Hex("61 62 63 00")},
        {"varchar(3), 1 character", aftString, 3, u"a", Hex("61 00 EE EE")},
        {"wide varchar(2), 3 characters", aftWideString, 2, u"xyz", Hex("78 00 79 00 00 00")},
        {"wide varchar(2), 2 characters", aftWideString, 2, u"xy", Hex("78 00 79 00 00 00")},
    };
    for (const Case& c : cases) {
        TCursorDouble cursor;
        cursor.SetFields({{c.type, c.size}});
        // The filler shows both what a short text leaves alone and whether a long one runs past
        // its field.
        Bytes buffer(static_cast<size_t>(cursor.RecordBufferSize()), 0xEE);
        cursor.SetCurrentRecordBuffer(buffer.data());
        TQRDVariant value;
        value.SetAsWideString(c.text);
        cursor.SetFieldValue(value, 0, false);
        EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + 1 + static_cast<std::ptrdiff_t>(c.field.size())), c.field)
            << c.name;
        // The values start at offset 1, so this is the first byte after the field, where the
        // bookmark begins.
        EXPECT_EQ(buffer[1 + c.field.size()], 0xEE) << c.name << ": nothing beyond the field";
    }
}

TEST_F(CursorTest, SetFieldValueWritesIntoAGivenRecordBuffer) {
    // With all bits set, each field starts as NULL, so the cleared flag of field 0 can only come
    // from the write.
    Bytes other(record.size(), 0xFF);
    TQRDVariant value;
    value.SetAsInteger(5);
    cursor.SetFieldValue(value, 0, true, other.data());
    EXPECT_FALSE(IsRecordBufferFieldNull(other.data(), 0));
    EXPECT_EQ(Bytes(other.begin() + 1, other.begin() + 5), Hex("05 00 00 00"));
    EXPECT_EQ(record, Bytes(record.size(), 0)) << "the current record buffer is untouched";
}

TEST_F(CursorTest, ABLOBFieldTakesOnlyANullValue) {
    cursor.InternalInitRecord(record.data(), false);
    const Bytes before = record;
    TQRDVariant value;
    value.SetAsString("x");
    // Writing by visible number raises 11591 with the full text, and by table field number 11589.
    // A NULL is the only value accepted, since BLOB content is not stored in the record through
    // this method.
    EXPECT_EQ(ErrorOf([&] { cursor.SetFieldValue(value, 2, false); }),
              Error(11591, "Setting blob field value is not allowed in this method, FieldNo = 2, TableName = T"));
    EXPECT_EQ(ErrorOf([&] { cursor.SetFieldValue(value, 2, true); }).Code, 11589);
    EXPECT_EQ(record, before) << "a refused value changes nothing";

    // The flag is cleared by hand first, so that writing the NULL has something to change.
    SetRecordBufferFieldNull(record.data(), 2, false);
    TQRDVariant null;
    cursor.SetFieldValue(null, 2, false);
    EXPECT_TRUE(IsRecordBufferFieldNull(record.data(), 2));
}

TEST_F(CursorTest, BLOBValuesEndInZeroBytesAndAnEmptyBLOBIsNull) {
    struct Case {
        const char* name;
        TQRDAdvancedFieldType type;
        Bytes content;
        Bytes value;  // empty: NULL
        TQRDBaseFieldType baseType;
    };
    // The value is the content plus a terminator: one zero byte, or two for wide text, so 3 bytes
    // become 4 and two wide characters become 6 bytes. An empty BLOB gives NULL, yet still with
    // the BLOB's type.
    const Case cases[] = {
        {"3-byte CLOB", aftMemo, Hex("61 62 63"), Hex("61 62 63 00"), bftClob},
        {"wide CLOB", aftWideMemo, Hex("61 00 62 00"), Hex("61 00 62 00 00 00"), bftWideClob},
        {"BLOB", aftBlob, Hex("01 02"), Hex("01 02 00"), bftBlob},
        {"empty BLOB", aftBlob, {}, {}, bftBlob},
    };
    for (const Case& c : cases) {
        TCursorDouble blobs;
        blobs.SetFields({{aftInteger, 0}, {c.type, 0}});
        Bytes buffer(static_cast<size_t>(blobs.RecordBufferSize()), 0);
        blobs.SetCurrentRecordBuffer(buffer.data());
        blobs.BLOBContents[1] = c.content;
        TQRDVariant value;
        // The variant starts with an integer, so reading has to replace both its type and its
        // data, even when the result is NULL.
        value.SetAsInteger(9);
        blobs.GetBLOBValue(value, 1);
        EXPECT_EQ(value.DataType(), c.baseType) << c.name;
        if (c.value.empty()) {
            EXPECT_TRUE(value.IsNull()) << c.name;
        } else {
            ASSERT_FALSE(value.IsNull()) << c.name;
            const auto* data = static_cast<const uint8_t*>(value.PData());
            EXPECT_EQ(Bytes(data, data + value.DataSize()), c.value) << c.name;
        }
        // Each read opens the stream once and closes it again, leaving no entry in the cursor's
        // list of streams.
        EXPECT_EQ(blobs.OpenedBLOBFields, std::vector<int32_t>{1}) << c.name;
        EXPECT_EQ(blobs.ClosedBLOBFields, std::vector<int32_t>{1}) << c.name;
        EXPECT_TRUE(blobs.BLOBStreams()->empty()) << c.name;

        TQRDVariant read;
        // Linking is requested here, but the content is not in the record buffer, so the value
        // comes through the same full read as above.
        blobs.GetFieldValue(read, 1, false, false);
        EXPECT_EQ(read.IsNull(), c.value.empty()) << c.name << ": GetFieldValue reads the BLOB whole";
    }
}

TEST_F(CursorTest, UnderAProjectionTheBLOBIsReadThroughTheVisibleFieldThatShowsIt) {
    // Visible field 0 now stands for table field 2 and visible field 1 for table field 0.
    // GetBLOBValue takes a table field number and searches the visible fields for one that refers
    // to it, because streams are opened by visible number.
    cursor.Project({2, 0});  // (BLOB, Int32)
    cursor.BLOBContents[0] = Hex("41 42");
    TQRDVariant value;
    cursor.GetBLOBValue(value, 2);
    EXPECT_EQ(cursor.OpenedBLOBFields, std::vector<int32_t>{0});
    EXPECT_EQ(cursor.ClosedBLOBFields, std::vector<int32_t>{0});
    // Two bytes of content and one terminating zero.
    EXPECT_EQ(value.DataSize(), 3);

    cursor.GetFieldValue(value, 0, false, true);
    EXPECT_EQ(cursor.OpenedBLOBFields, (std::vector<int32_t>{0, 0})) << "visible 0 stands for table field 2";

    // The BLOB is no longer shown by a visible field, so it cannot be opened. The count in the
    // message is that of the visible fields.
    cursor.Project({0});
    EXPECT_EQ(ErrorOf([&] { cursor.GetBLOBValue(value, 2); }),
              Error(10737, "Invalid field number - FieldNo = 2, FieldCount = 1"));
}

TEST_F(CursorTest, ABLOBStreamIsClosedWhenReadingFails) {
    // A stream that reports more bytes than it yields.
    class TShortStream : public TQRDMemoryStream {
    public:
        // The stream holds no data but claims 10 bytes, so reading it whole must fail in the
        // middle of GetBLOBValue.
        int64_t GetSize() override { return 10; }
    };
    class TShortCursor : public TCursorDouble {
    public:
        TQRDStream* InternalCreateBlobStream(bool ToInsert, int32_t FieldNo, TQRDBLOBOpenMode Mode) override {
            // The base call records the opening and adds a stream to the cursor's list; that entry
            // is then replaced by the short stream, which the cursor owns from then on.
            TCursorDouble::InternalCreateBlobStream(ToInsert, FieldNo, Mode);
            BLOBStreams()->back() = std::make_unique<TShortStream>();
            return BLOBStreams()->back().get();
        }
    };
    TShortCursor shortCursor;
    shortCursor.SetFields({{aftBlob, 0}});
    TQRDVariant value;
    EXPECT_ANY_THROW(shortCursor.GetBLOBValue(value, 0));
    // The stream must be closed on the error path too, or it would stay in the list until the
    // cursor is destroyed.
    EXPECT_EQ(shortCursor.ClosedBLOBFields, std::vector<int32_t>{0});
    EXPECT_TRUE(shortCursor.BLOBStreams()->empty());
}

TEST_F(CursorTest, FieldDataGoesThroughTheVisibleFieldsReference) {
    cursor.InternalInitRecord(record.data(), false);
    // Visible field 0 refers to the varchar, table field 1, and visible field 1 to the Int32,
    // table field 0. The flags below are tested by table field number, the data calls by visible
    // number.
    cursor.Project({1, 0});
    const char text[] = "hello";
    cursor.SetFieldData(0, text, record.data());
    char out[11] = {};
    EXPECT_TRUE(cursor.GetFieldData(0, out, record.data()));
    EXPECT_STREQ(out, "hello");
    char byDef[11] = {};
    // A definition found once can be used for repeated reads without checking the number again; it
    // must give the same result as the read by number.
    EXPECT_TRUE(cursor.GetVisibleFieldData(*cursor.FindVisibleFieldDef(0), byDef, record.data()));
    EXPECT_STREQ(byDef, "hello");
    // False means that the field is NULL. Table field 0 has not been written since the record was
    // initialised.
    EXPECT_FALSE(cursor.GetVisibleFieldData(*cursor.FindVisibleFieldDef(1), byDef, record.data()));
    EXPECT_FALSE(IsRecordBufferFieldNull(record.data(), 1));
    EXPECT_FALSE(cursor.GetFieldData(1, out, record.data())) << "table field 0 is NULL";
    // A null data pointer stores NULL rather than an empty text.
    cursor.SetFieldData(0, nullptr, record.data());
    EXPECT_TRUE(IsRecordBufferFieldNull(record.data(), 1));
    // The write by the definition found once goes to the same table field.
    cursor.SetVisibleFieldData(*cursor.FindVisibleFieldDef(0), "world", record.data());
    EXPECT_FALSE(IsRecordBufferFieldNull(record.data(), 1));
    EXPECT_TRUE(cursor.GetFieldData(0, out, record.data()));
    EXPECT_STREQ(out, "world");
    const int32_t id = 7;
    cursor.SetVisibleFieldData(*cursor.FindVisibleFieldDef(1), &id, record.data());
    int32_t idOut = 0;
    EXPECT_TRUE(cursor.GetFieldData(1, &idOut, record.data()));
    EXPECT_EQ(idOut, 7);
    cursor.SetVisibleFieldData(*cursor.FindVisibleFieldDef(0), nullptr, record.data());
    EXPECT_TRUE(IsRecordBufferFieldNull(record.data(), 1));
}

TEST_F(CursorTest, FixedFieldDataIsCopiedWhenItFitsTheRecordAndRefusedOtherwise) {
    // Field 0 (Int32) read through a projection that puts it second: its value, NULL,
    // a nil buffer, and definitions that no longer fit the record buffer.
    struct Case {
        const char* name;
        bool null;
        bool nilBuffer;
        int32_t offsetShift;  // added to the field's MemoryOffset
        int32_t size;         // the field's MemoryDataSize
        bool result;
        int32_t error;  // 0: none
    };
    const Case cases[] = {
        {"value", false, false, 0, 4, true, 0},
        {"NULL", true, false, 0, 4, false, 0},
        {"nil buffer", false, true, 0, 4, true, 0},
        {"past the buffer's end", false, false, 1000, 4, false, 10002},
        {"negative offset", false, false, -1000, 4, false, 10002},
        {"negative size", false, false, 0, -1, false, 10002},
    };
    for (const Case& c : cases) {
        cursor.InternalInitRecord(record.data(), false);
        cursor.Project({1, 0});
        const int32_t id = 0x01020304;
        // Written while the definition still fits the record. The offset and size are altered only
        // afterwards, so it is the read that has to notice.
        cursor.SetFieldData(1, &id, record.data());
        if (c.null) cursor.SetFieldData(1, nullptr, record.data());
        TQRDFieldDef& def = *cursor.FieldDefs()->FieldDef(0);
        // The definitions belong to the fixture's cursor and are used again by the next row, so
        // they are put back at the end of the loop.
        const int32_t offset = def.MemoryOffset;
        const int32_t size = def.MemoryDataSize;
        def.MemoryOffset += c.offsetShift;
        def.MemoryDataSize = c.size;
        // The checked read by number, and the read of the definition found once.
        const TQRDFieldDef& visible = *cursor.FindVisibleFieldDef(1);
        for (const bool byDef : {false, true}) {
            const auto read = [&](void* Buffer) {
                return byDef ? cursor.GetVisibleFieldData(visible, Buffer, record.data())
                             : cursor.GetFieldData(1, Buffer, record.data());
            };
            // A value that no row stores, so a read that leaves the caller's variable alone can be
            // recognised.
            int32_t out = -1;
            if (c.error != 0) {
                EXPECT_EQ(ErrorOf([&] { read(&out); }).Code, c.error) << c.name << byDef;
            } else {
                EXPECT_EQ(read(c.nilBuffer ? nullptr : &out), c.result) << c.name << byDef;
                // Only a successful read with a real buffer may write. A null buffer still answers
                // true for a field that has a value, which makes it a test for NULL without
                // copying.
                EXPECT_EQ(out, c.result && !c.nilBuffer ? id : -1) << c.name << byDef;
            }
        }
        def.MemoryOffset = offset;
        def.MemoryDataSize = size;
    }
}

TEST_F(CursorTest, FieldNoReferencesAreReadFromAStream) {
    cursor.Project({0, 1});
    platform::TMemoryStream stream;
    // Two visible fields need two 4-byte integers, low byte first: 2 and 0. They replace the
    // references 0 and 1 set by the projection.
    core_test::Fill(stream, Hex("02 00 00 00 00 00 00 00"));
    cursor.ReceiveFieldNoReferences(stream);
    EXPECT_EQ(cursor.VisibleFieldDefs()->FieldDef(0)->FieldNoReference, 2);
    EXPECT_EQ(cursor.VisibleFieldDefs()->FieldDef(1)->FieldNoReference, 0);

    // The first reference is complete, but only 2 of the 4 bytes of the second remain at position
    // 4 of the 6-byte stream.
    core_test::Fill(stream, Hex("01 00 00 00 02 00"));
    EXPECT_EQ(ErrorOf([&] { cursor.ReceiveFieldNoReferences(stream); }), core_test::ShortRead(11186, 4, 6, 4, 2));
}

TEST_F(CursorTest, AReceivedReferenceOutsideTheTableFieldsIsRefusedBeforeTheRecordIsTouched) {
    cursor.InternalInitRecord(record.data(), false);
    cursor.Project({0, 1});
    platform::TMemoryStream stream;
    // The second reference is 0x1000, or 4096, far beyond the three table fields.
    core_test::Fill(stream, Hex("00 00 00 00 00 10 00 00"));
    // Receiving does not raise on such a reference. It is refused wherever the field is used, so
    // each access path below has to check it for itself.
    cursor.ReceiveFieldNoReferences(stream);
    TQRDVariant value(bftSignedInt32);
    value.SetAsInteger(1);
    const std::string text = "Invalid field number - FieldNo = 4096, FieldCount = 3";
    EXPECT_EQ(ErrorOf([&] { cursor.GetFieldValue(value, 1, false, true); }), Error(10737, text));
    EXPECT_EQ(ErrorOf([&] { cursor.SetFieldValue(value, 1, false); }), Error(10738, text));
    EXPECT_EQ(ErrorOf([&] { cursor.GetFieldData(1, nullptr, record.data()); }), Error(10005, text));
    EXPECT_EQ(ErrorOf([&] { cursor.GetVisibleFieldData(*cursor.FindVisibleFieldDef(1), nullptr, record.data()); }),
              Error(10005, text));
    EXPECT_EQ(ErrorOf([&] { cursor.SetFieldData(1, nullptr, record.data()); }), Error(10006, text));
    // Taken before the writes with a real and a null pointer, since both would otherwise use the
    // bad number to find a flag or an offset in the record.
    const Bytes before = record;
    const int32_t id = 9;
    EXPECT_EQ(ErrorOf([&] { cursor.SetVisibleFieldData(*cursor.FindVisibleFieldDef(1), &id, record.data()); }),
              Error(10006, text));
    EXPECT_EQ(ErrorOf([&] { cursor.SetVisibleFieldData(*cursor.FindVisibleFieldDef(1), nullptr, record.data()); }),
              Error(10006, text));
    EXPECT_EQ(record, before) << "nothing written";
}

TEST_F(CursorTest, RefreshFallsBackFromCurrentToNextToPriorToBeforeTheFirst) {
    struct Case {
        int failing;  // how many reads fail before one succeeds; 3: all fail
        std::vector<TQRDGetRecordMode> calls;
    };
    const Case cases[] = {
        {0, {grmCurrent}},
        {1, {grmCurrent, grmNext}},
        {2, {grmCurrent, grmNext, grmPrior}},
        {3, {grmCurrent, grmNext, grmPrior}},
    };
    for (const Case& c : cases) {
        int reads = 0;
        cursor.GetRecordCalls.clear();
        cursor.FirstPosition = false;
        // The first c.failing reads report the end of the data and the following ones succeed.
        // With 2, the current and next reads fail and the prior one ends the search.
        cursor.OnGetRecordBuffer = [&](TQRDGetRecordMode) { return reads++ < c.failing ? grrEOF : grrOK; };
        cursor.InternalRefresh();
        EXPECT_EQ(cursor.GetRecordCalls, c.calls) << c.failing;
        // The cursor is placed before the first record only when all three reads have failed.
        EXPECT_EQ(cursor.FirstPosition, c.failing == 3) << c.failing;
    }

    cursor.GetRecordCalls.clear();
    // Without a record buffer there is nowhere to read into, so no read is attempted.
    cursor.SetCurrentRecordBuffer(nullptr);
    cursor.InternalRefresh();
    EXPECT_TRUE(cursor.GetRecordCalls.empty());
    EXPECT_TRUE(cursor.FirstPosition);
}

TEST_F(CursorTest, RefreshAppliesTheFiltersAgainThroughTheDataset) {
    TDataSetLinkDouble dataset;
    cursor.InternalRefresh();
    EXPECT_EQ(cursor.DeactivateFiltersCalls, 0) << "no filter applied";

    cursor.FilterRecord = [](uint8_t*, TQRDCursorDataSetLink*) { return true; };
    cursor.InternalRefresh();
    EXPECT_EQ(cursor.DeactivateFiltersCalls, 1);
    EXPECT_EQ(dataset.ActivateFiltersCalls, 0) << "no dataset";

    cursor.Dataset = &dataset;
    // The filter is set again because the previous refresh has deactivated the filters, and a
    // refresh without an applied filter skips this step.
    cursor.FilterRecord = [](uint8_t*, TQRDCursorDataSetLink*) { return true; };
    // One deactivation was counted by the refresh before, so the count must already be 2 when the
    // dataset is asked to activate its filters.
    dataset.OnActivateFilters = [&] { EXPECT_EQ(cursor.DeactivateFiltersCalls, 2) << "deactivated first"; };
    cursor.InternalRefresh();
    EXPECT_EQ(dataset.ActivateFiltersCalls, 1);
}

TEST_F(CursorTest, AppliedTests) {
    // The cursors in the table only receive pointers to this key and to the SQL filter, so both
    // are declared outside the loop and outlive them.
    Bytes key(static_cast<size_t>(cursor.KeyBufferSize()), 0);
    TExpressionBaseDouble sqlFilter;
    struct Case {
        const char* name;
        std::function<void(TCursorDouble&)> set;
        bool filter, range;
    };
    const Case cases[] = {
        {"nothing", [](TCursorDouble&) {}, false, false},
        {"record filter event only",
         [](TCursorDouble& c) { c.FilterRecord = [](uint8_t*, TQRDCursorDataSetLink*) { return false; }; }, true,
         false},
        {"filter expression", [](TCursorDouble& c) { c.SetFilterExpression(std::make_unique<TExpressionBaseDouble>()); },
         true, false},
        {"SQL filter", [&](TCursorDouble& c) { c.SetSQLFilter(&sqlFilter); }, true, false},
        {"range start", [&](TCursorDouble& c) { c.SetRangeStartBuffer(key.data()); }, false, true},
        {"range end", [&](TCursorDouble& c) { c.SetRangeEndBuffer(key.data()); }, false, true},
    };
    for (const Case& c : cases) {
        // A new cursor for each row keeps a filter or range of an earlier row from carrying over.
        TCursorDouble fresh;
        c.set(fresh);
        EXPECT_EQ(fresh.IsFilterApplied(), c.filter) << c.name;
        EXPECT_EQ(fresh.IsRangeApplied(), c.range) << c.name;
        // The view counts as restricted when either a filter or a range is applied.
        EXPECT_EQ(fresh.IsViewRestricted(), c.filter || c.range) << c.name;
    }
}

TEST_F(CursorTest, IndexNameSetsTheIndexIdFromTheDefinitions) {
    auto indexes = std::make_unique<TQRDIndexDefs>();
    // The pointer stays usable after the list is moved into the cursor, because moving the list's
    // owner does not move the definition.
    TQRDIndexDef* index = indexes->AddCreated();
    index->SetName(u"ByName");
    index->SetObjectID(12);
    cursor.SetIndexDefs(std::move(indexes));
    EXPECT_EQ(cursor.GetIndexDefs()->GetIndexDef(0), index);

    // The name is matched without regard to case and kept as it was given. The index ID is taken
    // from the definition at this moment.
    cursor.SetIndexName(u"BYNAME");
    EXPECT_EQ(cursor.IndexName(), u"BYNAME");
    EXPECT_EQ(cursor.IndexID(), 12);
    EXPECT_TRUE(cursor.IsIndexApplied());
    // An unknown name does not raise; it resets the ID to -1, which means that no index is
    // applied.
    cursor.SetIndexName(u"Unknown");
    EXPECT_EQ(cursor.IndexID(), -1);
    EXPECT_FALSE(cursor.IsIndexApplied());
}

TEST_F(CursorTest, RenameFieldRenamesTheTableFieldOnly) {
    EXPECT_EQ(ErrorOf([&] { cursor.RenameField(u"X", u"Y"); }), Error(30345, "Field 'X' not found"));
    // "f1" collides with the existing F1, so the comparison ignores case. The message shows both
    // names as the caller wrote them.
    EXPECT_EQ(ErrorOf([&] { cursor.RenameField(u"F0", u"f1"); }),
              Error(30346, "Cannot rename field 'F0'. Field 'f1' already exists"));
    cursor.RenameField(u"f0", u"Id");
    EXPECT_EQ(cursor.FieldDefs()->FieldDef(0)->Name(), u"Id");
    EXPECT_EQ(cursor.FieldDefs()->GetDefNumberByName(u"ID"), 0) << "the name CRC follows";
    // The visible field keeps its old name. It finds its table field by number, so the rename does
    // not break the link.
    EXPECT_EQ(cursor.VisibleFieldDefs()->FieldDef(0)->Name(), u"F0");
}

TEST_F(CursorTest, DiskRecordSizeEndsAtTheLastField) {
    const TQRDFieldDef* last = cursor.FieldDefs()->FieldDef(2);
    EXPECT_EQ(last->DiskOffset, 11);
    // The size is the last field's offset plus its own size, which relies on the fields being laid
    // out in list order.
    EXPECT_EQ(cursor.GetDiskRecordSize(), 11 + last->DiskDataSize);

    // This cursor has no field definitions at all, and after SetFieldDefs it has an empty list.
    // Both have no last field to measure and raise the same error.
    TCursorDouble empty;
    EXPECT_EQ(ErrorOf([&] { empty.GetDiskRecordSize(); }),
              Error(11625, "Error creating table - no fields were specified"));
    empty.SetFieldDefs(std::make_unique<TQRDFieldDefs>());
    EXPECT_EQ(ErrorOf([&] { empty.GetDiskRecordSize(); }).Code, 11625);
}

TEST_F(CursorTest, BaseBehavioursAndTheDatasetsIndexDefinitions) {
    cursor.SetCaseInsensitive(true);
    EXPECT_TRUE(cursor.CaseInsensitive());
    // In the base class neither this call nor InternalInsert touches the record buffer, which is
    // still zero-filled afterwards.
    cursor.UpdateTableDefinitions();
    cursor.InternalInsert();
    EXPECT_EQ(record, Bytes(record.size(), 0));

    cursor.UpdateIndexDefinitions();  // no dataset: nothing
    TDataSetLinkDouble dataset;
    cursor.Dataset = &dataset;
    // With a dataset attached the request is passed on together with the cursor itself, so the
    // dataset knows which one asked.
    cursor.UpdateIndexDefinitions();
    EXPECT_EQ(dataset.UpdatedCursors, std::vector<TQRDCursor*>{&cursor});

    cursor.DoNotUnlockTable();
    cursor.SetDoNotUnlockTable(true);
    EXPECT_TRUE(cursor.DoNotUnlockTable());
}

}  // namespace
}  // namespace qrd
