/*
 * Tests the field classes: how each one converts between text, numbers, dates, variants and the
 * native bytes kept in a record, and what it refuses. FieldsTest opens a dataset with one field
 * per type on a new, empty record; a test writes through one form and reads back through another,
 * often comparing the raw bytes obtained by Native. A refused write must leave the old value in
 * place, and several tests check the value again after the error. The FieldListTest cases build
 * their own datasets or fields to cover binding, ownership and the lifetime of the field list.
 */
#include "platform/db/Fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/text/DateTime.h"
#include "platform/db/Params.h"
#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "platform/text/Exception.h"
#include "platform/text/NumberText.h"
#include "tests/platform/db/MemDataSet.h"

namespace {

using namespace platform;
using platform_test::TMemDataSet;

// Gives the error's text so that the exact message can be compared; "(none)" means that f raised
// nothing.
std::u16string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    return u"(none)";
}

// True just for E or a class derived from it. A different exception and no exception both give
// false, so an unexpected type shows as a failed check and does not end the test.
template <typename E>
bool Raises(const std::function<void()>& f) {
    try {
        f();
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

// Reads the field's native form, DataSize bytes long. GetData returns false for NULL, which
// becomes an empty vector here, so callers that copy out of the result must have set a value
// first.
std::vector<uint8_t> Native(const TField* f) {
    std::vector<uint8_t> bytes(static_cast<size_t>(f->DataSize()));
    if (!f->GetData(bytes.data(), true)) return {};
    return bytes;
}

// One field of every class, the dataset open in dsInsert on a new record.
class FieldsTest : public ::testing::Test {
protected:
    // The fields are added before Open, which creates the field objects from them. Tests look
    // fields up by name, so their order is free, but each name and size here is relied on by
    // tables below.
    void SetUp() override {
        ds.SetName(u"T1");
        ds.AddField(u"S", ftSmallint);
        ds.AddField(u"I", ftInteger);
        ds.AddField(u"L", ftLargeint);
        ds.AddField(u"W", ftLongWord);
        ds.AddField(u"F", ftFloat);
        ds.AddField(u"B", ftBoolean);
        ds.AddField(u"Str", ftString, 5);
        ds.AddField(u"Wide", ftWideString, 3);
        ds.AddField(u"D", ftDate);
        ds.AddField(u"T", ftTime);
        ds.AddField(u"DT", ftDateTime);
        ds.AddField(u"TS", ftTimeStamp);
        ds.AddField(u"By", ftBytes, 4);
        ds.AddField(u"A", ftAutoInc);
        ds.AddField(u"Sh", ftShortint);
        ds.AddField(u"By1", ftByte);
        ds.AddField(u"Wo", ftWord);
        ds.AddField(u"C", ftCurrency);
        ds.AddField(u"G", ftGuid, 38);
        ds.AddField(u"FC", ftFixedChar, 3);
        ds.AddField(u"FW", ftFixedWideChar, 3);
        ds.AddField(u"VB", ftVarBytes, 6);
        ds.AddField(u"M", ftMemo);
        ds.AddField(u"WM", ftWideMemo);
        ds.AddField(u"Bl", ftBlob);
        ds.AddField(u"Gr", ftGraphic);
        ds.Open();
        ds.Append();
    }
    TField* F(const char16_t* name) { return ds.FieldByName(name); }
    TMemDataSet ds;
};

TEST_F(FieldsTest, ClassesAndNativeSizesFollowTheTable) {
    // Sizes follow from the declared ones: Str 5 + 1 = 6, Wide 2 * (3 + 1) = 8, G 38 + 1 = 39,
    // while byte fields add nothing and blobs have 0. The small integer types, signed or not, give
    // Int32 variants; W needs UInt32 because its upper half does not fit in Int32.
    struct Case {
        const char16_t* name;
        const char* className;
        int32_t dataSize;
        VariantKind kind;
    };
    const Case cases[] = {
        {u"S", "TSmallintField", 2, VariantKind::Int32},      {u"I", "TIntegerField", 4, VariantKind::Int32},
        {u"L", "TLargeintField", 8, VariantKind::Int64},      {u"W", "TLongWordField", 4, VariantKind::UInt32},
        {u"F", "TFloatField", 8, VariantKind::Double},        {u"B", "TBooleanField", 2, VariantKind::Boolean},
        {u"Str", "TStringField", 6, VariantKind::AnsiString}, {u"Wide", "TWideStringField", 8, VariantKind::WideString},
        {u"D", "TDateField", 4, VariantKind::DateTime},       {u"T", "TTimeField", 4, VariantKind::DateTime},
        {u"DT", "TDateTimeField", 8, VariantKind::DateTime},  {u"TS", "TSQLTimeStampField", 16, VariantKind::DateTime},
        {u"By", "TBytesField", 4, VariantKind::ByteArray},    {u"A", "TAutoIncField", 4, VariantKind::Int32},
        {u"Sh", "TShortintField", 1, VariantKind::Int32},     {u"By1", "TByteField", 1, VariantKind::Int32},
        {u"Wo", "TWordField", 2, VariantKind::Int32},         {u"C", "TCurrencyField", 8, VariantKind::Double},
        {u"G", "TGuidField", 39, VariantKind::AnsiString},    {u"FC", "TStringField", 4, VariantKind::AnsiString},
        {u"FW", "TWideStringField", 8, VariantKind::WideString}, {u"VB", "TVarBytesField", 6, VariantKind::ByteArray},
        {u"M", "TMemoField", 0, VariantKind::AnsiString},     {u"WM", "TWideMemoField", 0, VariantKind::WideString},
        {u"Bl", "TBlobField", 0, VariantKind::ByteArray},     {u"Gr", "TGraphicField", 0, VariantKind::ByteArray},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.className);
        TField* f = F(c.name);
        EXPECT_EQ(f->ClassName(), c.className);
        EXPECT_EQ(f->DataSize(), c.dataSize);
        EXPECT_TRUE(f->IsNull());
        EXPECT_EQ(f->AsString(), u"");
        EXPECT_TRUE(f->AsVariant().IsNull());
        // Picks a text that each class accepts. T alone has 4 bytes and a name starting with T, so
        // it gets a time; D, DT and TS get a date, and TS is told apart from T by its 16 bytes.
        // "1" suits all the others.
        f->SetAsString(c.kind == VariantKind::DateTime ? (c.dataSize == 4 && c.name[0] == u'T' ? u"14:30:00" : u"2011-03-05")
                                                       : u"1");
        EXPECT_FALSE(f->IsNull());
        EXPECT_EQ(f->AsVariant().Kind(), c.kind);
        f->Clear();
        EXPECT_TRUE(f->IsNull());
        // A native size of 0 and being a blob go together throughout the table.
        EXPECT_EQ(f->IsBlob(), c.dataSize == 0);
    }
    EXPECT_EQ(ds.DirtyGetBuffers, 0);
    // IsNull costs exactly one read without a buffer. The next test counts on this to show that
    // AsString makes no such read.
    int before = ds.NullBufferReads;
    EXPECT_TRUE(F(u"I")->IsNull());
    EXPECT_EQ(ds.NullBufferReads, before + 1);
}

// An integer's text is its value's, at each class's limits, and "" when NULL; one
// read of the record answers both (no separate NULL test).
TEST_F(FieldsTest, IntegerTextsAtTheLimitsOfEachClass) {
    struct Case {
        const char16_t* name;
        int64_t low, high;
        const char16_t *lowText, *highText;
    };
    const Case cases[] = {
        {u"Sh", INT8_MIN, INT8_MAX, u"-128", u"127"},
        {u"By1", 0, UINT8_MAX, u"0", u"255"},
        {u"S", INT16_MIN, INT16_MAX, u"-32768", u"32767"},
        {u"Wo", 0, UINT16_MAX, u"0", u"65535"},
        {u"I", INT32_MIN, INT32_MAX, u"-2147483648", u"2147483647"},
        {u"A", INT32_MIN, INT32_MAX, u"-2147483648", u"2147483647"},
        {u"W", 0, UINT32_MAX, u"0", u"4294967295"},
        {u"L", INT64_MIN, INT64_MAX, u"-9223372036854775808", u"9223372036854775807"},
    };
    for (const Case& c : cases) {
        // Copies the name one unit to one char, which works because the field names are plain
        // ASCII.
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        TField* f = F(c.name);
        const int nullReads = ds.NullBufferReads;
        EXPECT_EQ(f->AsString(), u"");
        f->SetAsLargeInt(c.low);
        EXPECT_EQ(f->AsString(), c.lowText);
        f->SetAsLargeInt(c.high);
        EXPECT_EQ(f->AsString(), c.highText);
        // For the signed classes this gives -1, as with -64 + 63 for Sh; for the unsigned ones it
        // gives the middle of the range, as with 127 for By1.
        f->SetAsLargeInt(c.low / 2 + c.high / 2);
        EXPECT_EQ(f->AsString(), IntToWideText(f->AsLargeInt()));
        EXPECT_EQ(ds.NullBufferReads, nullReads);
        f->Clear();
        EXPECT_EQ(f->AsString(), u"");
    }
}

TEST_F(FieldsTest, IntegerConversionsAndRanges) {
    F(u"S")->SetAsInteger(32767);
    EXPECT_EQ(F(u"S")->AsInteger(), 32767);
    // The range is checked before anything is stored: 32767 is still there after the refusal.
    EXPECT_EQ(ErrorOf([&] { F(u"S")->SetAsInteger(32768); }), u"Value 32768 is out of range for field 'S'");
    EXPECT_EQ(F(u"S")->AsInteger(), 32767);

    F(u"I")->SetAsString(u" -12 ");
    EXPECT_EQ(F(u"I")->AsInteger(), -12);
    EXPECT_EQ(ErrorOf([&] { F(u"I")->SetAsString(u"12a"); }), u"Invalid value '12a' for field 'I'");
    // The same failure is checked by class too: text that is no number raises EConversionError,
    // and the message alone would not show that.
    EXPECT_TRUE(Raises<EConversionError>([&] { F(u"I")->SetAsString(u"12a"); }));
    // The fraction is dropped toward zero and not rounded: 2.7 gives 2, and -2.7 gives -2 where
    // rounding down would give -3. NaN has no integer value and is refused.
    F(u"I")->SetAsFloat(2.7);
    EXPECT_EQ(F(u"I")->AsInteger(), 2);
    F(u"I")->SetAsFloat(-2.7);
    EXPECT_EQ(F(u"I")->AsInteger(), -2);
    EXPECT_TRUE(Raises<EDatabaseError>([&] { F(u"I")->SetAsFloat(std::nan("")); }));
    // A leading $ marks hexadecimal digits: 1 * 16 + 15 = 31.
    F(u"I")->SetAsString(u"$1F");
    EXPECT_EQ(F(u"I")->AsInteger(), 31);
    F(u"I")->SetAsBoolean(true);
    EXPECT_EQ(F(u"I")->AsInteger(), 1);

    F(u"L")->SetAsString(u"9223372036854775807");
    EXPECT_EQ(F(u"L")->AsLargeInt(), std::numeric_limits<int64_t>::max());
    // Reading can fail as well as writing: a value too large for 32 bits raises an error and is
    // not cut down.
    EXPECT_EQ(ErrorOf([&] { F(u"L")->AsInteger(); }),
              u"Value 9223372036854775807 is out of range for field 'L'");

    F(u"W")->SetAsLargeInt(4294967295LL);
    // -1 cut to 32 bits would have these same four bytes, so it has to be refused before it is
    // stored.
    EXPECT_EQ(Native(F(u"W")), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(F(u"W")->AsVariant(), Variant::FromUInt32(4294967295u));
    EXPECT_TRUE(Raises<EDatabaseError>([&] { F(u"W")->SetAsLargeInt(-1); }));

    // The limits are 64-bit, so min - 1 and max + 1 are true neighbours outside the range even for
    // the 32-bit class and do not wrap round.
    struct Range {
        const char16_t* name;
        int64_t min, max;
    };
    for (const Range& r : {Range{u"Sh", -128, 127}, Range{u"By1", 0, 255}, Range{u"Wo", 0, 65535},
                           Range{u"A", INT32_MIN, INT32_MAX}}) {
        SCOPED_TRACE(std::string(r.name, r.name + std::char_traits<char16_t>::length(r.name)));
        F(r.name)->SetAsLargeInt(r.min);
        EXPECT_EQ(F(r.name)->AsLargeInt(), r.min);
        F(r.name)->SetAsLargeInt(r.max);
        EXPECT_EQ(F(r.name)->AsLargeInt(), r.max);
        EXPECT_TRUE(Raises<EDatabaseError>([&] { F(r.name)->SetAsLargeInt(r.max + 1); }));
        EXPECT_TRUE(Raises<EDatabaseError>([&] { F(r.name)->SetAsLargeInt(r.min - 1); }));
    }
    F(u"A")->SetAsInteger(7);
    EXPECT_EQ(F(u"A")->AsInteger(), 7);
    // Native integers are stored with the low byte first.
    EXPECT_EQ(Native(F(u"A")), (std::vector<uint8_t>{7, 0, 0, 0}));
}

TEST_F(FieldsTest, FloatBooleanAndTextConversions) {
    F(u"F")->SetAsFloat(1.5);
    EXPECT_EQ(F(u"F")->AsString(), u"1.5");
    F(u"F")->SetAsFloat(1e20);
    EXPECT_EQ(F(u"F")->AsString(), u"1E20");
    // 1e20 lies far outside the integer range, so the read raises an error; the -3.75 set next is
    // in range and loses its fraction toward zero.
    EXPECT_TRUE(Raises<EDatabaseError>([&] { F(u"F")->AsInteger(); }));
    F(u"F")->SetAsString(u"-3.75");
    EXPECT_EQ(F(u"F")->AsInteger(), -3);

    F(u"B")->SetAsBoolean(true);
    // True is stored as two bytes with every bit set, not as 1. Text is accepted as true or false
    // in any case or as 1 or 0, and is always written back as True or False.
    EXPECT_EQ(Native(F(u"B")), (std::vector<uint8_t>{0xFF, 0xFF}));
    EXPECT_EQ(F(u"B")->AsString(), u"True");
    F(u"B")->SetAsString(u"FALSE");
    EXPECT_FALSE(F(u"B")->AsBoolean());
    EXPECT_EQ(F(u"B")->AsString(), u"False");
    F(u"B")->SetAsString(u"1");
    EXPECT_TRUE(F(u"B")->AsBoolean());
    F(u"B")->SetAsString(u"0");
    EXPECT_FALSE(F(u"B")->AsBoolean());
    EXPECT_TRUE(Raises<EConversionError>([&] { F(u"B")->SetAsString(u"yes"); }));

    F(u"Str")->SetAsString(u"abcdefg");
    EXPECT_EQ(F(u"Str")->AsString(), u"abcde");
    F(u"Str")->SetAsString(u"é");
    // One character becomes one byte, and the rest of the field is filled with zeros.
    EXPECT_EQ(Native(F(u"Str")), (std::vector<uint8_t>{0xE9, 0, 0, 0, 0, 0}));
    F(u"Str")->SetAsString(u"");
    EXPECT_FALSE(F(u"Str")->IsNull());  // "" is a text value
    F(u"Str")->SetAsInteger(42);
    EXPECT_EQ(F(u"Str")->AsInteger(), 42);

    // The last character takes two units but just one of the three is left. It is dropped whole,
    // since cutting after three units would leave half of a pair.
    F(u"Wide")->SetAsString(u"ab\U0001F600");
    EXPECT_EQ(F(u"Wide")->AsString(), u"ab");
    F(u"Wide")->SetAsString(u"xyzw");
    EXPECT_EQ(F(u"Wide")->AsString(), u"xyz");

    F(u"I")->SetAsInteger(5);
    // For a number an empty text means NULL, unlike for the string field above, where it is a
    // value.
    F(u"I")->SetAsString(u"");
    EXPECT_TRUE(F(u"I")->IsNull());
    F(u"I")->AssignValue(Variant::Null());
    EXPECT_TRUE(F(u"I")->IsNull());
    EXPECT_EQ(F(u"I")->AsInteger(), 0);
    // F still holds the -3.75 set near the top of this test; a number other than zero reads as
    // true.
    EXPECT_EQ(F(u"F")->AsBoolean(), true);

    // Zero and high bytes have to survive the way into text and back. The Clear in between makes
    // sure that the bytes compared really come from the text.
    static_cast<TBytesField*>(F(u"By"))->SetAsBytes(std::vector<uint8_t>{0x00, 0xFF, 0x80, 0x41});
    std::u16string text = F(u"By")->AsString();
    F(u"By")->Clear();
    F(u"By")->SetAsString(text);
    EXPECT_EQ(Native(F(u"By")), (std::vector<uint8_t>{0x00, 0xFF, 0x80, 0x41}));
    F(u"By")->SetAsString(u"A");
    // Text shorter than the field is filled with zeros up to its 4 bytes.
    EXPECT_EQ(Native(F(u"By")), (std::vector<uint8_t>{0x41, 0, 0, 0}));
    EXPECT_EQ(ds.DirtyGetBuffers, 0);
}

TEST_F(FieldsTest, StringTextIsItsBytesThroughTheCodePage) {
    struct Case {
        const char16_t* Field;
        std::vector<uint8_t> Bytes;  // the native form, Size + 1 bytes
        std::u16string Text;
    };
    // Text ends at the first zero byte or at the declared size, whichever comes first, so "cd"
    // after the zero and the Z in the sixth byte are not seen. Byte 0x80 reads as U+20AC through
    // the code page, while 0x9D keeps its own number.
    const Case cases[] = {
        {u"Str", {0, 0, 0, 0, 0, 0}, u""},
        {u"Str", {'a', 'b', 0, 'c', 'd', 0}, u"ab"},
        {u"Str", {'a', 'b', 'c', 'd', 'e', 'Z'}, u"abcde"},  // no terminator within the size
        {u"Str", {0x80, 0x99, 0xE9, 0x9D, 0x41, 0}, u"\u20AC\u2122\u00E9\u009DA"},
        {u"FC", {'x', 'y', 'z', 0}, u"xyz"},
        {u"FC", {0xFF, 0, 0, 0}, u"\u00FF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Field, c.Field + std::char_traits<char16_t>::length(c.Field)));
        auto* field = static_cast<TStringField*>(F(c.Field));
        // SetData takes a bare pointer without a length, so a row shorter than the field would
        // make it read past the vector. The check has to stop the test first.
        ASSERT_EQ(c.Bytes.size(), static_cast<size_t>(field->DataSize()));
        field->SetData(c.Bytes.data(), true);
        EXPECT_EQ(field->AsString(), c.Text);
        EXPECT_EQ(field->AsString(), platform::AnsiToWide(field->AsAnsiString()));
    }
    F(u"Str")->Clear();
    EXPECT_EQ(F(u"Str")->AsString(), u"");
}

// The text read into a caller's string: the same text as AsString whatever the string
// held before (nothing, longer or shorter text), NULL clearing it; its room is kept when
// the text fits.
TEST_F(FieldsTest, TextReadIntoAStringIsAsStringAndKeepsItsRoom) {
    const std::vector<uint8_t> nothing;
    struct Case {
        const char16_t* Field;
        std::vector<uint8_t> Bytes;  // the native form; none: NULL
        std::u16string Before;
        std::u16string Text;
    };
    // Wide units are stored with the low byte first: 0xAC, 0x20 is U+20AC. The pair 0x3D, 0xD8 is
    // the first half of a surrogate pair; reading hands it on as it stands, and the third unit
    // ends the text before Z.
    const Case cases[] = {
        {u"Str", {'a', 'b', 0, 'c', 'd', 0}, u"", u"ab"},
        {u"Str", {'a', 'b', 0, 'c', 'd', 0}, u"a longer text than the field's", u"ab"},
        {u"Str", {'a', 'b', 'c', 'd', 'e', 'Z'}, u"x", u"abcde"},  // no terminator within the size
        {u"Str", {0x80, 0x99, 0xE9, 0x9D, 0x41, 0}, u"12345", u"\u20AC\u2122\u00E9\u009DA"},
        {u"Str", {0, 0, 0, 0, 0, 0}, u"old", u""},
        {u"Str", nothing, u"old", u""},
        {u"FC", {0xFF, 0, 0, 0}, u"old", u"\u00FF"},
        {u"Wide", {'a', 0, 'b', 0, 0, 0, 'c', 0}, u"old text", u"ab"},
        {u"Wide", {0xAC, 0x20, 'y', 0, 0x3D, 0xD8, 'Z', 0}, u"", u"\u20ACy\xD83D"},  // no terminator within the size
        {u"Wide", {0, 0, 'x', 0, 0, 0, 0, 0}, u"old", u""},
        {u"Wide", nothing, u"old", u""},
        {u"I", {7, 0, 0, 0}, u"old", u"7"},  // a class without its own: AsString's text
        {u"I", nothing, u"old", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Field, c.Field + std::char_traits<char16_t>::length(c.Field)));
        TField* field = F(c.Field);
        // An empty vector can stand for NULL because the native form of these fields always has at
        // least one byte.
        if (c.Bytes.empty()) {
            field->Clear();
        } else {
            ASSERT_EQ(c.Bytes.size(), static_cast<size_t>(field->DataSize()));
            field->SetData(c.Bytes.data(), true);
        }
        std::u16string value = c.Before;
        field->AsStringInto(value);
        EXPECT_EQ(value, c.Text);
        EXPECT_EQ(value, field->AsString());
    }
    // Text that fits is read into the room the string already has.
    F(u"Str")->SetAsString(u"abcde");
    // 40 units are far more than either text needs. An unchanged data() after each read shows that
    // the string was filled in place and did not get another buffer.
    std::u16string value(40, u'x');
    const char16_t* room = value.data();
    F(u"Str")->AsStringInto(value);
    EXPECT_EQ(value, u"abcde");
    EXPECT_EQ(value.data(), room);
    F(u"Wide")->SetAsString(u"xyz");
    F(u"Wide")->AsStringInto(value);
    EXPECT_EQ(value, u"xyz");
    EXPECT_EQ(value.data(), room);
}

// A date, time or date-time field's text read into a string is AsString's text, whatever
// the string held (NULL empties it), and a string with room keeps it.
TEST_F(FieldsTest, DateTimeTextReadIntoAStringIsAsString) {
    // One moment serves all three classes: D keeps its day, T its time, DT both. The 250
    // milliseconds are absent from each text, which stops at seconds.
    const TDateTime stamp = EncodeDate(2011, 3, 5) + EncodeTime(14, 30, 5, 250);
    struct Case {
        const char16_t* Field;
        bool Null;
        std::u16string Before;
        std::u16string Text;
    };
    const Case cases[] = {
        {u"D", false, u"", u"2011-03-05"},
        {u"D", false, u"a text longer than the date's", u"2011-03-05"},
        {u"D", true, u"old", u""},
        {u"T", false, u"x", u"14:30:05"},
        {u"T", true, u"old", u""},
        {u"DT", false, u"", u"2011-03-05 14:30:05"},
        {u"DT", false, u"a text longer than the date-time's", u"2011-03-05 14:30:05"},
        {u"DT", true, u"old", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Field, c.Field + std::char_traits<char16_t>::length(c.Field)));
        TField* field = F(c.Field);
        if (c.Null)
            field->Clear();
        else
            field->SetAsDateTime(stamp);
        std::u16string value = c.Before;
        field->AsStringInto(value);
        EXPECT_EQ(value, c.Text);
        EXPECT_EQ(value, field->AsString());
    }
    F(u"DT")->SetAsDateTime(stamp);
    std::u16string value(40, u'x');
    const char16_t* room = value.data();
    // 19 characters go into a string of 40, so its buffer must stay where it is.
    F(u"DT")->AsStringInto(value);
    EXPECT_EQ(value, u"2011-03-05 14:30:05");
    EXPECT_EQ(value.data(), room);
}

// Text written to a string field becomes its bytes through the code page, cut to the
// field's size and zero-filled; a character without a byte becomes '?'.
TEST_F(FieldsTest, StringTextWritesItsBytesThroughTheCodePage) {
    struct Case {
        const char16_t* Field;
        std::u16string Text;
        std::vector<uint8_t> Bytes;  // the native form, Size + 1 bytes
    };
    // The cut to the field's size comes after conversion and counts bytes. A surrogate pair turns
    // into a single '?', so the text with two pairs still fits its 5 bytes, while a pair that
    // begins after the fifth byte leaves no trace.
    const Case cases[] = {
        {u"Str", u"", {0, 0, 0, 0, 0, 0}},
        {u"Str", u"ab", {'a', 'b', 0, 0, 0, 0}},
        {u"Str", u"abcde", {'a', 'b', 'c', 'd', 'e', 0}},
        {u"Str", u"abcdefghijklmnopqrstuvwxyz0123456789", {'a', 'b', 'c', 'd', 'e', 0}},  // longer than the field
        {u"Str", u"\u20AC\u2122\u00E9\u009DA", {0x80, 0x99, 0xE9, 0x9D, 0x41, 0}},
        {u"Str", u"a\u4E00b\u0100", {'a', '?', 'b', '?', 0, 0}},
        {u"Str", u"\U0001F600x\U0001F600yz", {'?', 'x', '?', 'y', 'z', 0}},  // a pair is one '?'
        {u"Str", u"abcd\U0001F600", {'a', 'b', 'c', 'd', '?', 0}},
        {u"Str", u"abcde\U0001F600", {'a', 'b', 'c', 'd', 'e', 0}},
        {u"FC", u"xyz", {'x', 'y', 'z', 0}},
        {u"FC", u"\u00FF\u0416", {0xFF, '?', 0, 0}},
        {u"G", u"{00000000-0000-0000-0000-000000000001}", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Field, c.Field + std::char_traits<char16_t>::length(c.Field)));
        TField* field = F(c.Field);
        field->SetAsString(c.Text);
        std::vector<uint8_t> expected = c.Bytes;
        // The row for G leaves its bytes out. They are built here from the text, one byte per
        // ASCII character plus the terminator: 38 + 1 = 39.
        if (expected.empty()) {
            for (const char16_t u : c.Text) expected.push_back(static_cast<uint8_t>(u));
            expected.push_back(0);
        }
        EXPECT_EQ(Native(field), expected);
        // Works out the expected text separately: the whole text goes through the code page and
        // back, then is cut to Size characters. c.Text itself would not do, because of the '?'
        // replacements.
        EXPECT_EQ(field->AsString(), platform::AnsiToWide(platform::WideToAnsi(c.Text)).substr(0, static_cast<size_t>(field->Size())));
    }
}

TEST_F(FieldsTest, DatesAndTimeStampsUseTheirNativeForms) {
    TDateTime day = EncodeDate(2011, 3, 5);
    F(u"D")->SetAsDateTime(day);
    int32_t dateNumber = 0;
    std::memcpy(&dateNumber, Native(F(u"D")).data(), 4);
    // The date is kept as a day number in which 1 January of year 1 is day 1, not as the TDateTime
    // value, which is 40607 for this day.
    EXPECT_EQ(dateNumber, 734201);
    EXPECT_EQ(F(u"D")->AsString(), u"2011-03-05");

    F(u"T")->SetAsDateTime(EncodeTime(14, 30, 0, 0));
    int32_t msecs = 0;
    std::memcpy(&msecs, Native(F(u"T")).data(), 4);
    // The time is kept as milliseconds since midnight: 14 * 3600000 + 30 * 60000 = 52200000.
    EXPECT_EQ(msecs, 52200000);

    F(u"DT")->SetAsDateTime(day + EncodeTime(14, 30, 0, 0));
    double dt = 0;
    std::memcpy(&dt, Native(F(u"DT")).data(), 8);
    // Day number and time joined in milliseconds: 734201 * 86400000 + 52200000 = 63435018600000.
    EXPECT_DOUBLE_EQ(dt, 63435018600000.0);
    EXPECT_EQ(F(u"DT")->AsString(), u"2011-03-05 14:30:00");

    TDateTime stamp = EncodeDateTime(2011, 3, 5, 14, 30, 0, 250);
    auto* ts = static_cast<TSQLTimeStampField*>(F(u"TS"));
    ts->SetAsDateTime(stamp);
    TSQLTimeStamp got = ts->AsSQLTimeStamp();
    EXPECT_EQ(got.Year, 2011);
    EXPECT_EQ(got.Month, 3);
    EXPECT_EQ(got.Day, 5);
    EXPECT_EQ(got.Hour, 14);
    EXPECT_EQ(got.Minute, 30);
    EXPECT_EQ(got.Second, 0);
    EXPECT_EQ(got.Fractions, 250u);
    // The way back into a fraction of a day can round, so values within half a millisecond count
    // as equal.
    EXPECT_NEAR(ts->AsDateTime(), stamp, 0.5 / MSecsPerDay);

    // A date the native form cannot hold changes nothing.
    EXPECT_TRUE(Raises<EConversionError>([&] { F(u"D")->SetAsDateTime(1e12); }));
    EXPECT_EQ(F(u"D")->AsDateTime(), day);
    // Month 13 is rejected as a bad text, with the text quoted in the message.
    EXPECT_EQ(ErrorOf([&] { F(u"D")->SetAsString(u"2011-13-45"); }), u"Invalid value '2011-13-45' for field 'D'");
}

TEST_F(FieldsTest, AssignCopiesNativeBytesOrConverts) {
    TMemDataSet dest;
    dest.AddField(u"TS", ftTimeStamp);
    dest.AddField(u"I", ftInteger);
    dest.AddField(u"Str", ftString, 10);
    dest.AddField(u"L", ftLargeint);
    dest.Open();
    dest.Append();
    auto* ts = static_cast<TSQLTimeStampField*>(F(u"TS"));
    ts->SetAsDateTime(EncodeDateTime(2011, 3, 5, 14, 30, 0, 250));
    dest.FieldByName(u"TS")->Assign(ts);
    // Both fields are of the same class, so the destination receives the 16-byte native form
    // itself. The 250 in Fractions shows that nothing was lost on the way through a text or a
    // TDateTime.
    ASSERT_EQ(dest.LastSetFieldBytes.size(), sizeof(TSQLTimeStamp));
    TSQLTimeStamp received;
    std::memcpy(&received, dest.LastSetFieldBytes.data(), sizeof received);
    EXPECT_EQ(received.Year, 2011);
    EXPECT_EQ(received.Fractions, 250u);

    F(u"S")->SetAsInteger(-7);
    dest.FieldByName(u"I")->Assign(F(u"S"));  // another class: through the variant
    EXPECT_EQ(dest.FieldByName(u"I")->AsInteger(), -7);
    dest.FieldByName(u"I")->Assign(F(u"I"));  // the same class, NULL source: clears
    EXPECT_TRUE(dest.FieldByName(u"I")->IsNull());
    F(u"F")->SetAsFloat(2.5);
    dest.FieldByName(u"Str")->Assign(F(u"F"));
    // A float assigned to a string field arrives as its text.
    EXPECT_EQ(dest.FieldByName(u"Str")->AsString(), u"2.5");
    dest.FieldByName(u"L")->Assign(F(u"I"));  // NULL source clears
    EXPECT_TRUE(dest.FieldByName(u"L")->IsNull());
    // A value is set first so that the clearing by a null source can be seen. The cast is there to
    // choose the overload that takes a field.
    dest.FieldByName(u"L")->SetAsInteger(1);
    dest.FieldByName(u"L")->Assign(static_cast<const TField*>(nullptr));
    EXPECT_TRUE(dest.FieldByName(u"L")->IsNull());
    // A persistent object that is not a field cannot be converted and raises an error.
    EXPECT_TRUE(Raises<EConversionError>([&] { dest.FieldByName(u"I")->Assign(&dest.FieldDefs()); }));
}

TEST_F(FieldsTest, ReadOnlyAndValidation) {
    TField* i = F(u"I");
    i->SetReadOnly(true);
    EXPECT_EQ(ErrorOf([&] { i->SetAsInteger(1); }), u"Field 'I' cannot be modified");
    // Leaves the insert state first. A read-only field refuses data but accepts a value in the key
    // state, because there it serves as something to search for.
    ds.Cancel();
    ds.SetKey();
    i->SetAsInteger(3);
    EXPECT_EQ(i->AsInteger(), 3);
    ds.Post();
    i->SetReadOnly(false);

    ds.Append();
    std::vector<int32_t> seen;
    std::vector<bool> validating;
    // The handler runs before the value is stored, yet AsInteger already gives it the new one.
    // Throwing is how it refuses: after the attempt with -1 the field still reads 9.
    i->OnValidate = [&](TField& f) {
        validating.push_back(f.Validating());
        seen.push_back(f.AsInteger());
        if (f.AsInteger() < 0) throw EDatabaseError(u"negative");
    };
    EXPECT_FALSE(i->Validating());
    i->SetAsInteger(9);
    EXPECT_FALSE(i->Validating());
    EXPECT_EQ(ErrorOf([&] { i->SetAsInteger(-1); }), u"negative");
    EXPECT_FALSE(i->Validating());  // a refusing handler ends the validation too
    EXPECT_EQ(seen, (std::vector<int32_t>{9, -1}));
    EXPECT_EQ(validating, (std::vector<bool>{true, true}));
    EXPECT_EQ(i->AsInteger(), 9);
    i->OnValidate = nullptr;
    // The same for a class whose native form differs from its value: the handler must read back
    // the new date, 40000, and not the raw day number.
    F(u"D")->OnValidate = [&](TField& f) { seen.push_back(static_cast<int32_t>(f.AsDateTime())); };
    F(u"D")->SetAsDateTime(40000.0);
    EXPECT_EQ(seen.back(), 40000);
}

TEST_F(FieldsTest, BlobFieldsGoThroughStreams) {
    auto* memo = static_cast<TMemoField*>(F(u"M"));
    auto* wide = static_cast<TWideMemoField*>(F(u"WM"));
    auto* blob = static_cast<TBlobField*>(F(u"Bl"));
    auto* graphic = static_cast<TBlobField*>(F(u"Gr"));
    EXPECT_TRUE(blob->IsNull());
    // Reading a NULL blob is no error; it gives size 0 and no bytes.
    EXPECT_EQ(blob->BlobSize(), 0);
    EXPECT_TRUE(blob->AsBytes().empty());
    EXPECT_FALSE(memo->Modified());

    memo->SetAsString(u"Größe");
    EXPECT_TRUE(memo->Modified());
    auto stream = ds.CreateBlobStream(memo, bmRead);
    std::string bytes(static_cast<size_t>(stream->Size()), '\0');
    stream->ReadBuffer(bytes.data(), stream->Size());
    // The memo is stored in the code page, one byte per character. The literal is split because
    // the e would otherwise be read as another digit of \xDF.
    EXPECT_EQ(bytes, "Gr\xF6\xDF" "e");

    wide->Assign(memo);
    EXPECT_EQ(wide->AsString(), u"Größe");
    // Assign converts between the two memo forms: the 5 characters take 2 bytes each here.
    EXPECT_EQ(wide->BlobSize(), 10);
    // Cleared so that the text checked afterwards can come from nowhere but the wide memo.
    memo->Clear();
    memo->Assign(wide);
    EXPECT_EQ(memo->AsString(), u"Größe");

    // A blob of no bytes is a value and differs from NULL; Assign has to carry that difference
    // over to the other field.
    blob->SetAsBytes(std::vector<uint8_t>{});
    EXPECT_FALSE(blob->IsNull());
    graphic->Assign(blob);
    EXPECT_FALSE(graphic->IsNull());
    EXPECT_EQ(graphic->BlobSize(), 0);
    blob->SetAsBytes(std::vector<uint8_t>{0, 1, 0xFF});
    graphic->Assign(blob);
    EXPECT_EQ(graphic->AsBytes(), (std::vector<uint8_t>{0, 1, 0xFF}));

    TMemoryStream in;
    in.WriteBuffer("xyz", 3);
    // Called right after the write, without going back to the start of the stream, and still loads
    // all three bytes.
    blob->LoadFromStream(in);
    TMemoryStream out;
    blob->SaveToStream(out);
    EXPECT_EQ(out.Size(), 3);
    EXPECT_EQ(blob->AsString(), u"xyz");

    ds.Post();
    EXPECT_EQ(memo->AsString(), u"Größe");
    EXPECT_EQ(blob->AsBytes(), (std::vector<uint8_t>{'x', 'y', 'z'}));
    EXPECT_TRUE(F(u"I")->IsNull());
}

TEST_F(FieldsTest, ParamsTakeFieldValues) {
    TParam p(ftUnknown, u"P");
    // A NULL field still gives the parameter a type and marks it as bound; just the value stays
    // NULL. The parameter keeps its own name P and does not become D. Each later AssignField
    // replaces type and value together.
    p.AssignField(*F(u"D"));
    EXPECT_TRUE(p.Value().IsNull());
    EXPECT_EQ(p.DataType(), ftDate);
    EXPECT_TRUE(p.Bound());
    EXPECT_EQ(p.Name(), u"P");
    F(u"I")->SetAsInteger(12);
    p.AssignField(*F(u"I"));
    EXPECT_EQ(p.DataType(), ftInteger);
    EXPECT_EQ(p.Value(), Variant::FromInt32(12));
    static_cast<TBlobField*>(F(u"Bl"))->SetAsBytes(std::vector<uint8_t>{1, 2});
    p.AssignField(*F(u"Bl"));
    EXPECT_EQ(p.DataType(), ftBlob);
    EXPECT_EQ(p.Value().Bytes(), (std::vector<uint8_t>{1, 2}));
}

TEST(FieldListTest, AFieldWithoutDatasetRefusesEveryRead) {
    // The read's rare case out of line: every form and getter raises the same error.
    auto id = std::make_unique<TIntegerField>();
    id->SetFieldName(u"Id");
    int32_t native = 0;
    const std::u16string expected = u"Field 'Id' has no dataset";
    EXPECT_EQ(ErrorOf([&] { id->GetData(&native, true); }), expected);
    EXPECT_EQ(ErrorOf([&] { id->GetData(&native, false); }), expected);
    // Without a buffer GetData is a NULL test, and even that needs a dataset.
    EXPECT_EQ(ErrorOf([&] { id->GetData(nullptr, true); }), expected);
    EXPECT_EQ(ErrorOf([&] { id->AsInteger(); }), expected);
    EXPECT_EQ(ErrorOf([&] { id->IsNull(); }), expected);
}

TEST(FieldListTest, ListsAndBinding) {
    TMemDataSet ds;
    ds.SetName(u"T1");
    ds.AddField(u"Id", ftInteger);
    ds.AddField(u"Name", ftString, 10);
    auto id = std::make_unique<TIntegerField>();
    id->SetFieldName(u"Id");
    // The list takes ownership. The raw pointer it returns is used for the checks below and must
    // not be deleted.
    TField* idField = ds.Fields().Add(std::move(id));
    auto total = std::make_unique<TFloatField>();
    total->SetFieldName(u"Total");
    // A calculated field has no definition behind it, so Open accepts it and its FieldNo becomes
    // -1.
    total->SetFieldKind(fkCalculated);
    ds.Fields().Add(std::move(total));
    auto tag = std::make_unique<TStringField>();
    tag->SetFieldName(u"Tag");
    tag->SetFieldKind(fkCalculated);
    tag->SetSize(10);
    ds.Fields().Add(std::move(tag));
    ds.Open();
    EXPECT_EQ(ds.Fields().Count(), 3);  // persistent fields: no default ones
    EXPECT_EQ(idField->FieldNo(), 1);
    EXPECT_EQ(ds.FieldByName(u"TOTAL")->FieldNo(), -1);
    EXPECT_EQ(ds.FieldByName(u"Total")->Offset(), 0);
    // Each calculated field takes its native size plus one byte: Total uses 8 + 1 and ends at 9.
    // Tag then uses 10 + 1 + 1 = 12, which brings the whole area to 21.
    EXPECT_EQ(ds.FieldByName(u"Tag")->Offset(), 9);
    EXPECT_EQ(ds.CalcFieldsSize(), 21);
    EXPECT_EQ(ds.Fields().FieldByNumber(1), idField);
    // Name has definition number 2, but no field was added for it, so nothing is found under that
    // number.
    EXPECT_EQ(ds.Fields().FieldByNumber(2), nullptr);
    EXPECT_EQ(ds.Fields().IndexOf(idField), 0);
    EXPECT_EQ(ds.FindField(u"Nope"), nullptr);
    EXPECT_EQ(ErrorOf([&] { ds.FieldByName(u"Nope"); }), u"T1: Field 'Nope' not found");
    EXPECT_EQ(ErrorOf([&] { ds.Fields().Add(std::make_unique<TIntegerField>()); }),
              u"T1: Cannot perform this operation on an open dataset");
    EXPECT_EQ(ErrorOf([&] { ds.Fields().Remove(idField); }),
              u"T1: Cannot perform this operation on an open dataset");
    ds.Close();
    EXPECT_EQ(ds.Fields().Count(), 3);

    // A field without definition, and one of the wrong class.
    auto bad = std::make_unique<TIntegerField>();
    bad->SetFieldName(u"Missing");
    TField* missing = ds.Fields().Add(std::move(bad));
    EXPECT_EQ(ErrorOf([&] { ds.Open(); }), u"T1: Field 'Missing' not found");
    // A failed Open has to leave the dataset closed, or the Remove that follows would be refused.
    EXPECT_FALSE(ds.Active());
    // Taken out again before the next case, because Open would otherwise still stop at the missing
    // name.
    ds.Fields().Remove(missing);
    auto wrong = std::make_unique<TFloatField>();
    wrong->SetFieldName(u"Name");
    TField* wrongField = ds.Fields().Add(std::move(wrong));
    EXPECT_EQ(ErrorOf([&] { ds.Open(); }), u"T1: Type mismatch for field 'Name'");
    ds.Fields().Remove(wrongField);

    TMemDataSet odd;
    // ftBCD is a known type without a field class, so the error appears at Open and not when the
    // definition is added. The message has no prefix because this dataset has no name.
    odd.AddField(u"X", ftBCD);
    EXPECT_EQ(ErrorOf([&] { odd.Open(); }), u"Unknown field type for field 'X'");
}

TEST(FieldListTest, DefaultFieldsComeAndGoWithTheDataset) {
    TMemDataSet ds;
    ds.AddField(u"Id", ftInteger);
    ds.AddField(u"Name", ftString, 10);
    ds.Open();
    ASSERT_EQ(ds.Fields().Count(), 2);
    EXPECT_TRUE(ds.Fields()[0]->IsDefaultField());
    EXPECT_EQ(ds.FieldByName(u"Name")->Size(), 10);
    EXPECT_EQ(ds.FieldByName(u"Name")->FieldNo(), 2);
    ds.Close();
    // Fields that Open made by itself are destroyed by Close, so a pointer to one must not be kept
    // across it.
    EXPECT_EQ(ds.Fields().Count(), 0);
    EXPECT_EQ(ErrorOf([&] { ds.FieldDefs().Add(u"W", ftWideString, 2147483646); }),
              u"Invalid size 2147483646 for field 'W'");
    EXPECT_EQ(ds.FieldDefs().Count(), 2);
    TStringField s;
    // The field checks its size on its own, without a dataset or a definition.
    EXPECT_TRUE(Raises<EDatabaseError>([&] { s.SetSize(-1); }));
}

}  // namespace
