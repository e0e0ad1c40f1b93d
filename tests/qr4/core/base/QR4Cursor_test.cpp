// The abstract cursor: field access through the visible fields, field values with
// BLOBs, buffers and the saved position, the view tests, and the base slots.

#include "qr4/core/base/QR4Cursor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "tests/qr4/core/base/CursorDoubles.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace qr4 {
namespace {

using core_test::RecordBufferScope;
using core_test::TCursorDouble;
using test_support::Raised;
using Bytes = std::vector<uint8_t>;

// These three constants are positions in the list returned by FiveFields(). ID and NAME are
// addressed by the literals 0 and 1, so reordering that list means changing both the constants and
// the literals.
constexpr int32_t BlobField = 2;
constexpr int32_t MemoField = 3;
constexpr int32_t WideMemoField = 4;

std::vector<core_test::FieldSpec> FiveFields() {
    return {{"ID", aftInteger, 0}, {"NAME", aftString, 10}, {"B", aftBlob, 0}, {"M", aftMemo, 0},
            {"W", aftWideMemo, 0}};
}

// The cursor holds a bare pointer to the record buffer, and the scope object owns that buffer. The
// cursor must be declared before the record: the buffer is sized by the cursor during construction
// and is released while the cursor still exists.
class CursorTest : public ::testing::Test {
protected:
    // A fresh record has every null bit set, so a test that wants a field to count as filled must
    // either write it or clear its bit first.
    CursorTest() : cursor(FiveFields()), record(cursor) { cursor.FCurrentRecordBuffer = record.Get(); }

    Bytes Record() const { return Bytes(record.Get(), record.Get() + cursor.FRecordBufferSize); }
    // Takes the table's own field number, not the visible one. The two differ once the visible
    // fields have been moved.
    bool IsNull(int32_t field) const { return GetBufferBit(field, record.Get()); }

    TCursorDouble cursor;
    RecordBufferScope record;
};

// Five null bits fit in one byte, so the field values start at offset 1. The bookmark after the
// values takes 6 bytes and ends the key buffer; a record buffer has one byte more.
TEST_F(CursorTest, TheLayoutOfTheFakeFollowsTheFields) {
    EXPECT_EQ(cursor.FFieldValuesOffset, 1);
    EXPECT_EQ(cursor.FKeyBufferSize, cursor.FBookmarkOffset + 6);
    EXPECT_EQ(cursor.FRecordBufferSize, cursor.FBookmarkOffset + 7);
    for (int32_t i = 0; i < 5; ++i) EXPECT_TRUE(IsNull(i));
}

// ---- Field values -----------------------------------------------------------------

TEST_F(CursorTest, ValuesOfNullAndEmptyBLOBFields) {
    // The value starts out typed and filled, so the checks show that reading a null field clears
    // the old 9 and resets the type as well.
    TQR4Variant value(bftSignedInt32);
    value.SetAsInteger(9);
    cursor.GetFieldValue(value, 0, false, true);
    EXPECT_TRUE(value.IsNull());
    EXPECT_EQ(value.DataType(), bftUnknown);

    // Clearing the bit makes the field non-null although nothing is stored for it. The cursor then
    // has to open the BLOB to learn that it is empty. The result is null again, but this time it
    // carries the field's type.
    SetBufferBit(false, BlobField, record.Get());
    cursor.GetFieldValue(value, BlobField, false, true);
    EXPECT_TRUE(value.IsNull());
    EXPECT_EQ(value.DataType(), bftBlob);
    // A single open with its matching close: the empty result must not leave the BLOB open.
    EXPECT_EQ(cursor.BlobOpens, 1);
    EXPECT_EQ(cursor.BlobCloses, 1);
}

// The reported size includes the terminator. Narrow text of 5 bytes becomes 6, wide text of 4
// bytes gets a two-byte terminator and also becomes 6, and even 3 binary bytes are followed by one
// zero, making 4.
TEST_F(CursorTest, BLOBValuesAreReadWholeAndTerminated) {
    struct Case {
        int32_t Field;
        Bytes Stored;
        TQR4BaseFieldType Type;
        Bytes Expected;
    } cases[] = {
        {MemoField, {'h', 'e', 'l', 'l', 'o'}, bftClob, {'h', 'e', 'l', 'l', 'o', 0}},
        {WideMemoField, {'h', 0, 'i', 0}, bftWideClob, {'h', 0, 'i', 0, 0, 0}},
        {BlobField, {1, 2, 3}, bftBlob, {1, 2, 3, 0}},
    };
    for (const auto& c : cases) {
        cursor.Blobs[c.Field] = c.Stored;
        // The fixture's record starts with all fields null, so without this the stored bytes would
        // not count as a value.
        SetBufferBit(false, c.Field, record.Get());
        TQR4Variant value;
        cursor.GetFieldValue(value, c.Field, false, true);
        ASSERT_FALSE(value.IsNull()) << c.Field;
        EXPECT_EQ(value.DataType(), c.Type);
        // Fatal on a mismatch, because the size is used below to read through the raw pointer.
        ASSERT_EQ(value.DataSize(), static_cast<int32_t>(c.Expected.size()));
        const auto* data = static_cast<const uint8_t*>(value.pData());
        EXPECT_EQ(Bytes(data, data + value.DataSize()), c.Expected);
    }
    EXPECT_EQ(cursor.BlobOpens, cursor.BlobCloses);
}

// The third argument selects direct access. ID is written without it and read with it, NAME the
// other way round, so both paths must agree on where a field lies while the visible fields are in
// table order.
TEST_F(CursorTest, ValuesOfOrdinaryFieldsRoundTrip) {
    TQR4Variant id(bftSignedInt32);
    id.SetAsInteger(42);
    cursor.SetFieldValue(id, 0, false, nullptr);
    TQR4Variant name(bftVarchar);
    name.SetAsString("abc");
    cursor.SetFieldValue(name, 1, true, nullptr);
    EXPECT_FALSE(IsNull(0));
    EXPECT_FALSE(IsNull(1));
    // With copy false the value is linked to its data instead of holding its own, so such a value
    // must not be used after the data it points at is gone.
    for (bool copy : {true, false}) {
        TQR4Variant back;
        cursor.GetFieldValue(back, 0, true, copy);
        EXPECT_EQ(back.AsInteger(), 42);
        EXPECT_EQ(back.IsDataLinked(), !copy);
        cursor.GetFieldValue(back, 1, false, copy);
        EXPECT_EQ(back.AsString(), "abc");
    }
    // A value of another type is cast to the field's type.
    TQR4Variant text(bftVarchar);
    text.SetAsString("17");
    cursor.SetFieldValue(text, 0, false, nullptr);
    // The cast happens in the caller's own variant: it went in as the text "17" and comes out as a
    // signed integer. A caller that still needs the original must keep a copy.
    EXPECT_EQ(text.DataType(), bftSignedInt32);
    TQR4Variant back;
    cursor.GetFieldValue(back, 0, false, true);
    EXPECT_EQ(back.AsInteger(), 17);
}

// A field of Size characters has room for Size + 1 including the terminator. The 16 characters for
// varchar(10) are cut to 10 plus a zero byte, 11 bytes in all. For wide varchar(2), "xyz" keeps
// two units and a two-byte zero, 6 bytes. The values are wide in each case, so the aftString rows
// also go through a cast to narrow text.
TEST(QR4CursorBase, TextLongerThanItsFieldIsCutSoThatItsTerminatorFits) {
    struct Case {
        const char* Name;
        TQR4AdvancedFieldType Type;
        int32_t Size;
        std::u16string Text;
        Bytes Field;
    } cases[] = {
        {"varchar(10), 16 characters", aftString, 10, u"abcdefghijklmnop",
         {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x00}},
        {"varchar(3), 3 characters", aftString, 3, u"abc", {0x61, 0x62, 0x63, 0x00}},
        {"varchar(3), 1 character", aftString, 3, u"a", {0x61, 0x00, 0xEE, 0xEE}},
        {"wide varchar(2), 3 characters", aftWideString, 2, u"xyz", {0x78, 0x00, 0x79, 0x00, 0x00, 0x00}},
        {"wide varchar(2), 2 characters", aftWideString, 2, u"xy", {0x78, 0x00, 0x79, 0x00, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        TCursorDouble cursor({{"F", c.Type, c.Size}});
        // The filler makes untouched bytes visible. In the one-character case only 'a' and its
        // terminator are written, and the other two bytes of the field keep 0xEE.
        Bytes buffer(static_cast<size_t>(cursor.FRecordBufferSize), 0xEE);
        cursor.FCurrentRecordBuffer = buffer.data();
        TQR4Variant value(bftWideVarchar);
        value.SetAsWideString(c.Text);
        cursor.SetFieldValue(value, 0, false, nullptr);
        // The field starts at index 1, after the single byte of null bits.
        EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.begin() + 1 + static_cast<std::ptrdiff_t>(c.Field.size())), c.Field)
            << c.Name;
        EXPECT_EQ(buffer[1 + c.Field.size()], 0xEE) << c.Name << ": nothing beyond the field";
    }
}

// Valid numbers run from 0 to 4, so 5 is the first one past the end. Each entry point raises its
// own code for the same mistake, and for field values the code also depends on direct access:
// 10737 and 10738 without it, 10317 and 10318 with it.
TEST_F(CursorTest, FieldNumbersOutsideTheCountedFields) {
    TQR4Variant value(bftSignedInt32);
    value.SetAsInteger(1);
    char buffer[16] = {};
    // Taken before the failing calls so that the comparison afterwards shows the range check comes
    // before any write to the record.
    const Bytes before = Record();
    struct Case {
        int32_t Code;
        int32_t FieldNo;
        std::function<void()> Call;
    } cases[] = {
        {10005, 5, [&] { cursor.GetFieldData(5, buffer, record.Get()); }},
        {10006, 5, [&] { cursor.SetFieldData(5, buffer, record.Get()); }},
        {10737, 5, [&] { cursor.GetFieldValue(value, 5, false, true); }},
        {10738, 5, [&] { cursor.SetFieldValue(value, 5, false, nullptr); }},
        {10317, 5, [&] { cursor.GetFieldValue(value, 5, true, true); }},
        {10318, 5, [&] { cursor.SetFieldValue(value, 5, true, nullptr); }},
        {10005, -1, [&] { cursor.GetFieldData(-1, buffer, record.Get()); }},
        {10738, -1, [&] { cursor.SetFieldValue(value, -1, false, nullptr); }},
    };
    for (const auto& c : cases) {
        const auto e = Raised(c.Call);
        EXPECT_EQ(e.Code, c.Code);
        EXPECT_EQ(e.Message, "Invalid field number - FieldNo = " + std::to_string(c.FieldNo) +
                                 ", FieldCount = 5 - Native error: " + std::to_string(c.Code));
    }
    EXPECT_EQ(Record(), before);
    // One below the count answers normally.
    EXPECT_FALSE(cursor.GetFieldData(4, buffer, record.Get()));
}

// A non-null BLOB value cannot be stored this way by either access path. The code tells the paths
// apart, 11591 for the ordinary one and 11589 for direct access, while the message text is the
// same.
TEST_F(CursorTest, ABLOBValueIsRefusedBeforeTheRecordChanges) {
    struct Case {
        bool DirectAccess;
        int32_t Code;
    } cases[] = {{false, 11591}, {true, 11589}};
    for (const auto& c : cases) {
        const Bytes before = Record();
        TQR4Variant value(bftBlob);
        // The value needs content to be refused, since a null value on a BLOB field is accepted.
        value.SetAsString("x");
        const auto e = Raised([&] { cursor.SetFieldValue(value, BlobField, c.DirectAccess, nullptr); });
        EXPECT_EQ(e.Code, c.Code);
        EXPECT_EQ(e.Message, "Setting blob field value is not allowed in this method, FieldNo = 2, TableName = T"
                             " - Native error: " + std::to_string(c.Code));
        EXPECT_EQ(Record(), before);
    }
}

TEST_F(CursorTest, ANullValueOnABLOBFieldSetsOnlyItsNullBit) {
    // Cleared first, otherwise the bit would already be set and the call would have nothing to
    // change.
    SetBufferBit(false, BlobField, record.Get());
    Bytes expected = Record();
    TQR4Variant null(bftBlob);
    cursor.SetFieldValue(null, BlobField, false, nullptr);
    // A set bit means null, and byte 0 holds the bits, so field 2 is mask 0x04. The comparison
    // covers the whole record, which shows that no value byte moves.
    expected[0] |= 1u << BlobField;
    EXPECT_EQ(Record(), expected);
}

TEST_F(CursorTest, FieldDataGoesThroughTheVisibleFieldsReferences) {
    // The dataset sees the table's fields 1 and 0, in that order.
    cursor.FVisibleFieldDefs->Move(1, 0);
    const int32_t id = 77;
    // The visible number is translated to the table's number before the record is touched: visible
    // 1 now means ID and visible 0 means NAME.
    cursor.SetFieldData(1, &id, record.Get());
    cursor.SetFieldData(0, "xy", record.Get());
    int32_t idBack = 0;
    EXPECT_TRUE(cursor.GetFieldData(1, &idBack, record.Get()));
    EXPECT_EQ(idBack, 77);
    char text[16] = {};
    EXPECT_TRUE(cursor.GetFieldData(0, text, record.Get()));
    EXPECT_STREQ(text, "xy");
    cursor.SetFieldData(0, nullptr, record.Get());
    // Passing a null pointer for visible field 0 sets the null bit of table field 1. Bit 0 belongs
    // to ID and must stay clear.
    EXPECT_TRUE(IsNull(1));
    EXPECT_FALSE(IsNull(0));
}

TEST_F(CursorTest, FieldNumberReferencesFromAStream) {
    Bytes bytes;
    // Each reference is written as four bytes, lowest byte first, so the stream holds 20 bytes for
    // the five fields. They arrive in visible order and carry no count of their own.
    for (int32_t ref : {4, 3, 2, 1, 0})
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(ref >> shift));
    platform::TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    cursor.ReceiveFieldNoReferences(stream);
    // The stream lists 4 down to 0, so visible field 0 refers to table field 4 and visible field 4
    // to table field 0.
    for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(cursor.FVisibleFieldDefs->GetItem(i)->FieldNoReference, 4 - i);
    // Starting at byte 2 leaves 18 bytes where five references need 20, and the call raises.
    stream.SetPosition(2);
    EXPECT_EQ(Raised([&] { cursor.ReceiveFieldNoReferences(stream); }).Code, 11186);
}

// ---- Buffers and position -------------------------------------------------------------

TEST_F(CursorTest, TheFirstRecordBufferAlsoMakesTheScratchBuffer) {
    // The fixture's buffer made it.
    ASSERT_NE(cursor.FTempRecordBuffer, nullptr);
    // Kept to show that later allocations reuse the existing scratch buffer; replacing it would
    // lose the first block.
    uint8_t* scratch = cursor.FTempRecordBuffer;
    uint8_t* another = cursor.AllocateRecordBuffer();
    EXPECT_EQ(cursor.FTempRecordBuffer, scratch);
    EXPECT_EQ(MemoryManager->GetMemoryBufferSize(another), cursor.FRecordBufferSize);
    cursor.FreeRecordBuffer(another);
    // The pointer is passed by reference and set to null on freeing, which guards against using
    // the block again.
    EXPECT_EQ(another, nullptr);
}

// A saved position is 8 bytes: the first-position flag, the last-position flag, and six bytes for
// the record id. The id has two parts, and both must survive the trip.
TEST_F(CursorTest, ASavedPositionComesBackExactly) {
    cursor.FirstPosition = false;
    cursor.LastPosition = true;
    cursor.CurrentRecordID = {123456, 0xBEEF};
    uint8_t* pos = cursor.SavePosition();
    EXPECT_EQ(MemoryManager->GetMemoryBufferSize(pos), 8);
    EXPECT_EQ(pos[0], 0);
    EXPECT_EQ(pos[1], 1);
    // Moving to the first record sets the flags to the opposite of the saved ones, so restoring
    // has to write both of them to pass.
    cursor.InternalFirst();
    cursor.CurrentRecordID = {1, 2};
    EXPECT_TRUE(cursor.FirstPosition);
    EXPECT_FALSE(cursor.LastPosition);
    cursor.RestorePosition(pos);
    EXPECT_FALSE(cursor.FirstPosition);
    EXPECT_TRUE(cursor.LastPosition);
    EXPECT_EQ(cursor.CurrentRecordID, (TQR4RecordID{123456, 0xBEEF}));
    cursor.FreePosition(pos);
    EXPECT_EQ(pos, nullptr);
    cursor.FreePosition(pos);  // nil: nothing
    cursor.InternalLast();
    EXPECT_FALSE(cursor.FirstPosition);
    EXPECT_TRUE(cursor.LastPosition);
}

// A position saved into the caller's bytes: the same 8 bytes as the allocated block, and
// nothing taken from the memory manager.
TEST_F(CursorTest, APositionSavedIntoTheCallersBytesMatchesTheSavedBlock) {
    const struct {
        bool First;
        bool Last;
        TQR4RecordID Id;
    } cases[] = {{true, false, {-1, 0}}, {false, true, {123456, 0xBEEF}}, {false, false, {7, 0}}};
    for (const auto& c : cases) {
        cursor.FirstPosition = c.First;
        cursor.LastPosition = c.Last;
        cursor.CurrentRecordID = c.Id;
        uint8_t* block = cursor.SavePosition();
        uint8_t own[QR4SavedPositionSize];
        // Filled with a pattern so that any byte SavePositionTo leaves unwritten shows up in the
        // comparison with the allocated block.
        std::memset(own, 0xCD, sizeof own);
        // Read after SavePosition has taken its block, so the only call that could change the
        // total is the one under test.
        const int64_t allocated = MemoryManager->TotalMemAllocated();
        cursor.SavePositionTo(own);
        EXPECT_EQ(MemoryManager->TotalMemAllocated(), allocated);
        EXPECT_EQ(std::memcmp(own, block, sizeof own), 0);
        cursor.FreePosition(block);
        // The cursor is moved and given another id before restoring, so that a restore which did
        // nothing would be noticed.
        cursor.InternalLast();
        cursor.CurrentRecordID = {1, 2};
        cursor.RestorePosition(own);
        EXPECT_EQ(cursor.FirstPosition, c.First);
        EXPECT_EQ(cursor.LastPosition, c.Last);
        EXPECT_EQ(cursor.CurrentRecordID, c.Id);
    }
}

// The pattern 0xAB has bits 2 and 4 clear, so those two null bits must really be set by the
// initialisation. The six bookmark bytes, which run to the end of the key buffer, must all be
// zeroed.
TEST_F(CursorTest, AnInitialisedKeyBufferHasEveryFieldNullAndAZeroBookmark) {
    uint8_t* key = cursor.AllocateKeyRecordBuffer();
    std::memset(key, 0xAB, static_cast<size_t>(cursor.FKeyBufferSize));
    cursor.InternalInitKeyBuffer(key);
    for (int32_t i = 0; i < 5; ++i) EXPECT_TRUE(GetBufferBit(i, key));
    for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(key[cursor.FBookmarkOffset + i], 0);
    // Only this copy of the pointer is set to nil; key keeps its old value and must not be used
    // after the call.
    void* block = key;
    MemoryManager->FreeAndNilMem(block);
}

// ---- Index, view and the base slots ---------------------------------------------------

TEST_F(CursorTest, IndexNameSetsTheIndexId) {
    TQR4IndexDef* index = cursor.FIndexDefs->AddCreated();
    index->SetName("ByName");
    index->ObjectID = 12;
    cursor.SetIndexName("BYNAME");
    EXPECT_EQ(cursor.FIndexID, 12);
    EXPECT_TRUE(cursor.IsIndexApplied());
    cursor.SetIndexName("Missing");
    EXPECT_EQ(cursor.IndexName(), "Missing");
    EXPECT_EQ(cursor.FIndexID, -1);
    EXPECT_EQ(cursor.GetIndexDefs(), cursor.FIndexDefs.get());
}

// An index changes the order of records but does not restrict the view. A filter, a range or a
// distinct count does, each of them by itself, so the previous one is cleared before the next is
// tried.
TEST_F(CursorTest, WhatRestrictsTheView) {
    cursor.FIndexID = 3;
    EXPECT_FALSE(cursor.IsViewRestricted());
    cursor.FilterRecord = [](const uint8_t*, TQR4DataSetLink*) { return true; };
    EXPECT_TRUE(cursor.IsFilterApplied());
    EXPECT_TRUE(cursor.IsViewRestricted());
    cursor.FilterRecord = nullptr;
    uint8_t key[8] = {};
    // The end buffer alone makes a range count as applied; no start buffer is set here. Only the
    // pointer is tested, not the bytes behind it.
    cursor.FRangeEndBuffer = key;
    EXPECT_TRUE(cursor.IsRangeApplied());
    EXPECT_TRUE(cursor.IsViewRestricted());
    // The fixture's cursor outlives the local array, so the pointer must not stay behind.
    cursor.FRangeEndBuffer = nullptr;
    cursor.FDistinctFieldCount = 1;
    EXPECT_TRUE(cursor.IsDistinctApplied());
    EXPECT_TRUE(cursor.IsViewRestricted());
}

// Two errors are told apart: 30345 when the old name does not exist, 30346 when the new one is
// taken. The old name is matched without regard to case, so "a" finds "A". A new name longer than
// 255 characters is cut rather than refused: 300 become 255.
TEST(QR4CursorBase, RenameFieldInTheCursorsOwnDefinitions) {
    TCursorDouble cursor({{"A", aftInteger, 0}, {"B", aftInteger, 0}});
    const auto missing = Raised([&] { cursor.RenameField("X", "Y"); });
    EXPECT_EQ(missing.Code, 30345);
    EXPECT_EQ(missing.Message, "Field 'X' not found - Native error: 30345");
    const auto taken = Raised([&] { cursor.RenameField("A", "B"); });
    EXPECT_EQ(taken.Code, 30346);
    EXPECT_EQ(taken.Message, "Cannot rename field 'A'. Field 'B' already exists - Native error: 30346");
    cursor.RenameField("a", "C");
    EXPECT_EQ(cursor.FFieldDefs->GetItem(0)->Name(), "C");
    cursor.RenameField("C", std::string(300, 'Z'));
    EXPECT_EQ(cursor.FFieldDefs->GetItem(0)->Name(), std::string(255, 'Z'));
    cursor.UpdateTableDefinitions();  // the base does nothing
}

// The size on disk is where the last field ends, its offset plus its size. With no fields there is
// no last one, so the call raises instead of returning 0.
TEST(QR4CursorBase, DiskRecordSize) {
    TCursorDouble empty({});
    const auto e = Raised([&] { empty.GetDiskRecordSize(); });
    EXPECT_EQ(e.Code, 11625);
    EXPECT_EQ(e.Message, "Error creating table - no fields were specified - Native error: 11625");
    TCursorDouble cursor(FiveFields());
    const TQR4FieldDef* last = cursor.FFieldDefs->GetItem(4);
    EXPECT_EQ(cursor.GetDiskRecordSize(), last->DiskOffset + last->DiskDataSize);
}

// Records which cursor each notification came from, so a test can check both the number of calls
// and the sender.
class LinkDouble : public TQR4DataSetLink {
public:
    void UpdateIndexDefinitions(TQR4Cursor* Cursor) override { Calls.push_back(Cursor); }
    std::vector<TQR4Cursor*> Calls;
};

TEST(QR4CursorBase, UpdateIndexDefinitionsTellsTheDataset) {
    TCursorDouble cursor(FiveFields());
    cursor.UpdateIndexDefinitions();  // no dataset: nothing
    LinkDouble link;
    cursor.Dataset = &link;
    cursor.UpdateIndexDefinitions();
    // Exactly one entry: the call made before a dataset was attached must not be delivered later.
    EXPECT_EQ(link.Calls, std::vector<TQR4Cursor*>{&cursor});
}

}  // namespace
}  // namespace qr4
