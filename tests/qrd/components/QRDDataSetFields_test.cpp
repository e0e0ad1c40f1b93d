// The dataset component's field data (the conversions between the layer's native
// forms and the engine's record form), editing and posting with the database's
// record events, filters, Locate, Lookup and the definitions of an open table.

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/DBTypes.h"
#include "platform/db/Fields.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/storage/tables/QRDTempEngineTables.h"
#include "tests/qrd/components/DataSetTestSupport.h"
#include "tests/qrd/core/base/SessionDoubles.h"

namespace qrd::components_test {
namespace {

// The columns of the table of kinds, in order.
enum KindColumn : int32_t { KDate, KTime, KDateTime, KStamp, KSingle, KText, KAuto, KWideMemo, KMemo };

class DataSetFields : public DataSetFixture {
protected:
    // The order of these definitions must match KindColumn, whose values are used as field numbers
    // when the tests go through the core. Inserting a field here without the enum would make
    // Stored read the wrong column.
    void SetUp() override {
        DataSetFixture::SetUp();
        core_test::TTableDefs defs;
        defs.Field(u"d", aftDate);
        defs.Field(u"t", aftTime);
        defs.Field(u"dt", aftDateTime);
        defs.Field(u"ts", aftTimeStamp);
        defs.Field(u"s", aftSingle);
        defs.Field(u"v", aftString, 10);
        defs.Field(u"x", aftAutoIncShortint);
        defs.Field(u"wm", aftWideMemo);
        defs.Field(u"memo", aftMemo);
        local_test::CreateTable(Session(), u"kinds", defs);
    }

    // Appends one record of kinds, written by Write, and reopens the dataset on it.
    template <class Write>
    TTableDataSet& WriteAndReopen(Write&& write) {
        // Closing and opening again makes the values come from the stored record and not from the
        // buffer of the edit. A field that the callback leaves alone is NULL, except the
        // autoincrement column x, which gets its value by itself.
        TTableDataSet& kinds = Open(u"kinds");
        kinds.Append();
        write(kinds);
        kinds.Post();
        kinds.Close();
        kinds.Open();
        return kinds;
    }

    // The stored bytes of a field of the first record of kinds, read through the core.
    template <class T>
    T Stored(int32_t FieldNo) {
        // T has to match the stored form of the column, since the field's bytes are placed
        // directly in the value: int32_t for KDate, int8_t for KAuto, TQRDDateTime for KDateTime.
        // A NULL field fails the expectation on GetFieldData.
        local_test::Cursor cursor(Session(), u"kinds");
        cursor.Open();
        // InternalFirst stands before the first record, so the following grmNext fetches that
        // record.
        cursor->InternalFirst();
        EXPECT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);
        T value{};
        EXPECT_TRUE(cursor->GetFieldData(FieldNo, &value, cursor.Current()));
        cursor->CloseTable();
        return value;
    }
};

// The platform counts days from 1899-12-30, the record from 0001-01-01 as day 1. The two differ by
// 693594, so 36526 is stored as 730120.
TEST_F(DataSetFields, DatesAndTimesKeepTheirValueAndStoredForm) {
    const platform::TDateTime day = 36526.0;  // 2000-01-01
    // 12:34:56.789 as a fraction of a day; in milliseconds it is 45,296,789, the number expected
    // below.
    const platform::TDateTime time = (12 * 3600 + 34 * 60 + 56 + 0.789) / 86400.0;
    TTableDataSet& kinds = WriteAndReopen([&](TTableDataSet& t) {
        t.FieldByName(u"d")->SetAsDateTime(day);
        t.FieldByName(u"t")->SetAsDateTime(time);
        t.FieldByName(u"dt")->SetAsDateTime(day + 0.5);
    });
    EXPECT_EQ(kinds.FieldByName(u"d")->AsDateTime(), day);
    // Rounded to whole milliseconds, since the fraction of a day need not come back bit for bit.
    EXPECT_EQ(std::llround(kinds.FieldByName(u"t")->AsDateTime() * 86400000.0), 45296789);
    EXPECT_EQ(kinds.FieldByName(u"dt")->AsDateTime(), day + 0.5);

    // The layer's native forms.
    int32_t dayNumber = 0, msecs = 0;
    double dateTimeMsecs = 0;
    ASSERT_TRUE(kinds.FieldByName(u"d")->GetData(&dayNumber));
    ASSERT_TRUE(kinds.FieldByName(u"t")->GetData(&msecs));
    ASSERT_TRUE(kinds.FieldByName(u"dt")->GetData(&dateTimeMsecs));
    EXPECT_EQ(dayNumber, 730120);
    EXPECT_EQ(msecs, 45296789);
    // A date-time is one number of milliseconds in the native form: 730120 days of 86,400,000 each
    // plus 43,200,000 for noon.
    EXPECT_EQ(dateTimeMsecs, 63082411200000.0);
    // A NULL date reads as NULL.
    EXPECT_TRUE(kinds.FieldByName(u"ts")->IsNull());
    kinds.Close();

    // The engine's forms.
    EXPECT_EQ(Stored<int32_t>(KDate), 730120);
    EXPECT_EQ(Stored<int32_t>(KTime), 45296789);
    // The record keeps the two parts apart, the day number and the milliseconds of the day.
    const TQRDDateTime stored = Stored<TQRDDateTime>(KDateTime);
    EXPECT_EQ(stored.Date, 730120);
    EXPECT_EQ(stored.Time, 43200000);
}

// A date field over stored day numbers written through the core, "no date" and the
// ends of the range among them: the layer's day number is the stored one (no date
// its delta), as the engine's date read as a date-time and cut to whole days gives,
// and the value form is that day number as a date.
TEST_F(DataSetFields, ADateReadsTheStoredDayNumberWholeAtEveryStoredValue) {
    const std::vector<int32_t> days = {QRDNoDate, QRDNoDate + 1, -1, 0, 1, QRDDateDelta, 730120, INT32_MAX};
    {
        // The records are inserted through the core cursor, so each number is stored just as
        // listed, with no conversion by a date field on the way.
        local_test::Cursor cursor(Session(), u"kinds");
        cursor.Open();
        for (int32_t day : days) {
            cursor.NewRecord();
            cursor.SetInt(KDate, day);
            cursor->InternalPost(true);
        }
        cursor->CloseTable();
    }
    TTableDataSet& kinds = Open(u"kinds");
    size_t row = 0;
    for (kinds.First(); !kinds.Eof(); kinds.Next(), ++row) {
        // Guards the index into days in case the table shows more records than were written.
        ASSERT_LT(row, days.size());
        const int32_t stored = days[row];
        // The expected number is worked out along the engine's own path: the stored date as a
        // date-time, cut to whole days, with the delta added to return to the stored count.
        const auto expected = static_cast<int32_t>(std::trunc(QRDDateToDateTime(stored)) + QRDDateDelta);
        int32_t dayNumber = 0;
        ASSERT_TRUE(kinds.FieldByName(u"d")->GetData(&dayNumber)) << stored;
        EXPECT_EQ(dayNumber, expected) << stored;
        EXPECT_EQ(dayNumber, stored == QRDNoDate ? QRDDateDelta : stored);
        const platform::TDateTime value = kinds.FieldByName(u"d")->AsDateTime();
        // Comparing the bits also tells a negative zero from a positive one, which a comparison of
        // values would not.
        EXPECT_EQ(std::bit_cast<uint64_t>(value), std::bit_cast<uint64_t>(platform::DateNumberToDateTime(expected)))
            << stored;
    }
    // Without this check, a loop that ended early would pass.
    EXPECT_EQ(row, days.size());
}

// Date-times before 1899-12-30 with a time of day: the fields show them as
// themselves (the date-time number keeps the day toward zero and the time as the
// fraction's absolute value), and the record holds the day and a time of day that is
// never negative.
TEST_F(DataSetFields, DateTimesBefore18991230KeepTheirValueTextAndStoredForm) {
    const struct {
        const char16_t* Text;  // what is written, with milliseconds
        const char16_t* Shown;  // AsString: the text form drops them
        int32_t Year, Month, Day, Hour, Minute, Second, MilliSecond;
        TQRDDateTime Stored;
    } cases[] = {
        {u"0001-01-01 00:00:00.001", u"0001-01-01 00:00:00", 1, 1, 1, 0, 0, 0, 1, {1, 1}},
        {u"1800-06-15 06:30:00.250", u"1800-06-15 06:30:00", 1800, 6, 15, 6, 30, 0, 250, {657237, 23400250}},
        {u"1899-12-29 23:59:59.999", u"1899-12-29 23:59:59", 1899, 12, 29, 23, 59, 59, 999, {693593, 86399999}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Text));
        // Before 1899-12-30 the whole part is negative and the time is still added away from zero:
        // 1899-12-29 23:59:59.999 is about -1.99999999. Splitting such a number with floor would
        // give day -2 instead of -1.
        const platform::TDateTime value =
            platform::EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.MilliSecond);
        TTableDataSet& kinds = WriteAndReopen([&](TTableDataSet& t) {
            t.FieldByName(u"dt")->SetAsDateTime(value);
            // One field is written from a date-time value and the other from text, and both have
            // to read back as the same value. The text carries milliseconds, while the text read
            // back does not show them.
            t.FieldByName(u"ts")->SetAsString(c.Text);
        });
        for (const char16_t* name : {u"dt", u"ts"}) {
            platform::TField* field = kinds.FieldByName(name);
            EXPECT_EQ(field->AsDateTime(), value) << platform::WideToUtf8(name);
            EXPECT_EQ(field->AsString(), c.Shown) << platform::WideToUtf8(name);
        }
        // And back: the value read is written again unchanged.
        kinds.Edit();
        kinds.FieldByName(u"dt")->SetAsDateTime(kinds.FieldByName(u"ts")->AsDateTime());
        kinds.Post();
        EXPECT_EQ(kinds.FieldByName(u"dt")->AsDateTime(), value);
        // The record is replaced by a new one with both fields written as values. The old one is
        // deleted first because Stored looks at the first record of the table.
        kinds.Delete();
        kinds.Append();
        kinds.FieldByName(u"dt")->SetAsDateTime(value);
        kinds.FieldByName(u"ts")->SetAsDateTime(value);
        kinds.Post();
        kinds.Close();
        // For 1800-06-15 06:30:00.250 the time part is 6.5 hours and 250 milliseconds, that is
        // 23,400,250, counted forward from midnight as for later dates.
        for (const int32_t column : {KDateTime, KStamp}) {
            const TQRDDateTime stored = Stored<TQRDDateTime>(column);
            EXPECT_EQ(stored.Date, c.Stored.Date) << column;
            EXPECT_EQ(stored.Time, c.Stored.Time) << column;
        }
        // Empties the table for the next case, which appends its own record and again reads the
        // first one.
        TTableDataSet& clean = Open(u"kinds");
        while (!clean.IsEmpty()) clean.Delete();
        clean.Close();
    }
}

// An AutoIncCardinal column is a UInt32 field of the layer, as Cardinal is: the upper
// half of its range reads and writes as itself.
TEST_F(DataSetFields, AnAutoIncCardinalHoldsTheWholeUInt32Range) {
    core_test::TTableDefs defs;
    defs.Field(u"au32", aftAutoIncCardinal);
    defs.Field(u"au", aftAutoInc);
    local_test::CreateTable(Session(), u"cardinals", defs);
    TTableDataSet& table = Open(u"cardinals");
    // The plain aftAutoInc column beside it stays an autoincrement field of the layer; only the
    // Cardinal kind is shown as an unsigned number here.
    EXPECT_EQ(table.FieldByName(u"au32")->DataType(), platform::ftLongWord);
    EXPECT_EQ(table.FieldByName(u"au")->DataType(), platform::ftAutoInc);
    // The first value is the largest signed 32-bit number, the second would turn negative in a
    // signed field, and the third is the largest unsigned one.
    const std::vector<int64_t> values = {2147483647LL, 2147483648LL, 4294967295LL};
    for (const int64_t value : values) {
        table.Append();
        // Written as a large integer, since two of the three values do not fit a signed 32-bit
        // one.
        table.FieldByName(u"au32")->SetAsLargeInt(value);
        table.Post();
    }
    table.Close();
    table.Open();
    size_t row = 0;
    for (table.First(); !table.Eof(); table.Next(), ++row) {
        ASSERT_LT(row, values.size());
        EXPECT_EQ(table.FieldByName(u"au32")->AsLargeInt(), values[row]);
        EXPECT_EQ(table.FieldByName(u"au32")->AsString(), platform::Utf8ToWide(std::to_string(values[row])));
    }
    EXPECT_EQ(row, values.size());
}

// The layer's time stamp has a member for each part, with the milliseconds in Fractions, but the
// record holds the same pair as a date-time column: day 730120 and 45,296,789 milliseconds.
TEST_F(DataSetFields, TimeStampsReadAsTheLayersTimeStampWithMilliseconds) {
    platform::TSQLTimeStamp stamp;
    stamp.Year = 2000, stamp.Month = 1, stamp.Day = 1;
    stamp.Hour = 12, stamp.Minute = 34, stamp.Second = 56, stamp.Fractions = 789;
    TTableDataSet& kinds = WriteAndReopen([&](TTableDataSet& t) {
        static_cast<platform::TSQLTimeStampField*>(t.FieldByName(u"ts"))->SetAsSQLTimeStamp(stamp);
    });
    const platform::TSQLTimeStamp read = static_cast<platform::TSQLTimeStampField*>(kinds.FieldByName(u"ts"))->AsSQLTimeStamp();
    EXPECT_EQ(std::memcmp(&read, &stamp, sizeof stamp), 0);
    kinds.Close();
    const TQRDDateTime stored = Stored<TQRDDateTime>(KStamp);
    EXPECT_EQ(stored.Date, 730120);
    EXPECT_EQ(stored.Time, 45296789);
}

// The value is first brought to fifteen digits and then rounded to a single. The second case is 1
// + 2^-24 + 2^-52, just above the middle between 1 and the next single, so direct rounding goes
// up. In fifteen digits it is 1.00000005960464, just below that middle, and so it goes down to 1.
TEST(DataSetSingles, ADoubleIsStoredAsTheSingleNearestItsFifteenDigitForm) {
    struct Case {
        double Value;
        uint32_t Bits;
    };
    const Case cases[] = {
        {0.1, 0x3DCCCCCDu},
        {1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -52), 0x3F800000u},  // direct rounding: 0x3F800001
        {-2.5, 0xC0200000u},
        {0.0, 0x00000000u},
    };
    for (const Case& c : cases) EXPECT_EQ(std::bit_cast<uint32_t>(DoubleToStoredSingle(c.Value)), c.Bits) << c.Value;
}

// Three conversions in one record: 0.1 comes back as the widened single and not as the double
// written, an empty text is stored as NULL, and the one-byte autoincrement column numbers the
// record 1 when nothing is written to it.
TEST_F(DataSetFields, SinglesTextsAndNarrowAutoincrements) {
    TTableDataSet& kinds = WriteAndReopen([&](TTableDataSet& t) {
        t.FieldByName(u"s")->SetAsFloat(0.1);
        t.FieldByName(u"v")->SetAsString(u"");
    });
    EXPECT_EQ(kinds.FieldByName(u"s")->AsFloat(), static_cast<double>(0.1f));
    EXPECT_TRUE(kinds.FieldByName(u"v")->IsNull());

    platform::TField* x = kinds.FieldByName(u"x");
    EXPECT_EQ(x->DataType(), platform::ftAutoInc);
    EXPECT_EQ(x->AsInteger(), 1);
    kinds.Edit();
    // The column has one byte, so 300 is beyond its range. The refusal comes at the assignment and
    // not at the post, and the record stays in edit, so that -5 can be written right after.
    EXPECT_EQ(ErrorText([&] { x->SetAsInteger(300); }), "Value 300 is out of range for field 'x'");
    x->SetAsInteger(-5);
    kinds.Post();
    EXPECT_EQ(x->AsInteger(), -5);
    kinds.Close();
    EXPECT_EQ(std::bit_cast<uint32_t>(Stored<float>(KSingle)), 0x3DCCCCCDu);
    EXPECT_EQ(Stored<int8_t>(KAuto), -5);
}

// Every kind of fixed-size and text column read back through the platform's fields
// after the table was opened again: the typed getter and the text, then each field of
// a record that left it unset reads as NULL.
TEST_F(DataSetFields, EveryKindReadsBackItsValueOrNull) {
    core_test::TTableDefs defs;
    defs.Field(u"id", aftInteger);
    defs.Field(u"s", aftString, 40);
    defs.Field(u"c", aftChar, 3);
    defs.Field(u"i2", aftSmallint);
    defs.Field(u"l", aftLargeint);
    defs.Field(u"f", aftDouble);
    defs.Field(u"bo", aftBoolean);
    defs.Field(u"d", aftDate);
    defs.Field(u"w", aftWideString, 20);
    local_test::CreateTable(Session(), u"every", defs);
    // Each case fills one field of a record of its own; apart from id, the other fields of that
    // record stay NULL. Check is null where the text alone says enough.
    struct Case {
        const char* Name;
        const char16_t* Field;
        std::function<void(platform::TField&)> Write;
        std::u16string Text;  // AsString of the value read back; empty: not compared
        std::function<void(platform::TField&)> Check;
    };
    const platform::TDateTime day = 45351.0;  // 2024-02-29
    // The narrow text columns hold characters of a code page. Those outside it turn into one
    // question mark each, and U+1F600 gives a single one although it takes two UTF-16 units. Text
    // beyond the column is cut and not refused: 41 times y plus z gives 40 times y, and two wide
    // characters plus 20 times w in a column of 20 leave 18 of the w.
    const Case cases[] = {
        {"ASCII text longer than sixteen bytes", u"s",
         [](platform::TField& f) { f.SetAsString(u"abcdefghijklmnopqrstuvwxyz0123"); },
         u"abcdefghijklmnopqrstuvwxyz0123", nullptr},
        {"text filling the column", u"s", [](platform::TField& f) { f.SetAsString(std::u16string(40, u'x')); },
         std::u16string(40, u'x'), nullptr},
        {"text with bytes from 0x80 up", u"s",
         [](platform::TField& f) { f.SetAsString(u"Gr\u00FC\u00DFe \u20AC5 0123456789abcdef \u2122"); },
         u"Gr\u00FC\u00DFe \u20AC5 0123456789abcdef \u2122", nullptr},
        {"text longer than the column, cut to it", u"s",
         [](platform::TField& f) { f.SetAsString(std::u16string(41, u'y') + u"z"); }, std::u16string(40, u'y'), nullptr},
        {"text with characters outside the code page", u"s",
         [](platform::TField& f) { f.SetAsString(u"a\u4E00b \U0001F600 0123456789abcdefgh \u0100"); },
         u"a?b ? 0123456789abcdefgh ?", nullptr},
        {"fixed characters", u"c", [](platform::TField& f) { f.SetAsString(u"ab"); }, u"ab", nullptr},
        {"fixed characters cut to the column", u"c", [](platform::TField& f) { f.SetAsString(u"\u00E9\u4E00cd"); },
         u"\u00E9?c", nullptr},
        {"small integer", u"i2", [](platform::TField& f) { f.SetAsInteger(-32768); }, u"-32768",
         [](platform::TField& f) { EXPECT_EQ(f.AsInteger(), -32768); }},
        {"large integer", u"l", [](platform::TField& f) { f.SetAsLargeInt(-1234567890123LL); }, u"-1234567890123",
         [](platform::TField& f) { EXPECT_EQ(f.AsLargeInt(), -1234567890123LL); }},
        {"double", u"f", [](platform::TField& f) { f.SetAsFloat(-2.5e-3); }, u"",
         [](platform::TField& f) { EXPECT_EQ(f.AsFloat(), -2.5e-3); }},
        {"Boolean", u"bo", [](platform::TField& f) { f.SetAsBoolean(true); }, u"True",
         [](platform::TField& f) { EXPECT_TRUE(f.AsBoolean()); }},
        {"date", u"d", [&](platform::TField& f) { f.SetAsDateTime(day); }, u"",
         [&](platform::TField& f) { EXPECT_EQ(f.AsDateTime(), day); }},
        {"wide text", u"w", [](platform::TField& f) { f.SetAsString(u"\u65E5\u672C abc"); }, u"\u65E5\u672C abc",
         nullptr},
        {"wide text longer than the column, cut to it", u"w",
         [](platform::TField& f) { f.SetAsString(u"\u65E5\u672C" + std::u16string(20, u'w')); },
         u"\u65E5\u672C" + std::u16string(18, u'w'), nullptr},
    };
    TTableDataSet& every = Open(u"every");
    int32_t id = 0;
    for (const Case& c : cases) {
        every.Append();
        every.FieldByName(u"id")->SetAsInteger(++id);
        c.Write(*every.FieldByName(c.Field));
        every.Post();
    }
    // One more record with nothing but its id; the NULL checks at the end work on it.
    every.Append();
    every.FieldByName(u"id")->SetAsInteger(++id);
    every.Post();
    every.Close();
    every.Open();
    every.First();
    // The records come back in the order they were appended, so each one meets the case that wrote
    // it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::TField& field = *every.FieldByName(c.Field);
        EXPECT_FALSE(field.IsNull());
        if (!c.Text.empty()) {
            EXPECT_EQ(field.AsString(), c.Text);
        }
        if (c.Check) c.Check(field);
        every.Next();
    }
    // The loop over the cases has moved one record past the last of them, onto the record that has
    // only an id.
    ASSERT_FALSE(every.Eof());
    for (const char16_t* name : {u"s", u"c", u"i2", u"l", u"f", u"bo", u"d", u"w"}) {
        platform::TField& field = *every.FieldByName(name);
        SCOPED_TRACE(platform::WideToUtf8(name));
        EXPECT_TRUE(field.IsNull());
        EXPECT_EQ(field.AsString(), u"");
        // The buffer has room for the longest value here, 40 narrow or 20 wide characters. For a
        // NULL field GetData returns false, which is the only thing checked.
        uint8_t native[128] = {};
        EXPECT_FALSE(field.GetData(native));
    }
}

// ReadBlobValue answers as IsNull and then AsBytes: plain and compressed BLOBs,
// stored or written into the record being inserted, NULL, empty, one byte and more
// than a page; with a stream open on the dataset it reads through the stream.
TEST_F(DataSetFields, ABlobValueReadsAsItsStreamGivesIt) {
    // The column z is a BLOB like b but compressed with ZLIB, and it gets the same bytes, so the
    // plain and the compressed way of reading are held against each other's input.
    core_test::TTableDefs defs;
    defs.Field(u"id", aftInteger);
    defs.Field(u"b", aftBlob);
    defs.Field(u"z", aftBlob)->BLOBCompressionAlgorithm = qcaZLIB;
    defs.Field(u"m", aftMemo);
    local_test::CreateTable(Session(), u"blobs", defs);
    // Byte k is Seed + 13 * k cut to eight bits, so the size and the seed fix the whole content.
    // The seed is the id of the record, which gives neighbouring records different bytes.
    const auto bytesOf = [](size_t Size, int Seed) {
        std::vector<uint8_t> bytes(Size);
        for (size_t k = 0; k < Size; ++k) bytes[k] = static_cast<uint8_t>(Seed + k * 13);
        return bytes;
    };
    const struct {
        const char* Name;
        bool Null;
        size_t Size;
    } rows[] = {{"NULL", true, 0}, {"empty", false, 0}, {"one byte", false, 1}, {"beyond a page", false, 9000}};
    TTableDataSet& blobs = Open(u"blobs");
    int32_t id = 0;
    // A NULL row leaves the BLOB fields unwritten, whereas a size of 0 writes an empty value. The
    // id goes up with each row and serves as the seed.
    const auto writeRow = [&](size_t Size, bool Null) {
        blobs.FieldByName(u"id")->SetAsInteger(++id);
        for (const char16_t* name : {u"b", u"z", u"m"}) {
            auto& field = static_cast<platform::TBlobField&>(*blobs.FieldByName(name));
            if (!Null) field.SetAsBytes(bytesOf(Size, id));
        }
    };
    // What the dataset answers for each BLOB field of its current record.
    const auto expectAsItsStream = [&](const std::string& What) {
        for (const char16_t* name : {u"b", u"z", u"m"}) {
            auto& field = static_cast<platform::TBlobField&>(*blobs.FieldByName(name));
            // The array starts with one byte in it, so a call that reports an empty value without
            // clearing the array is noticed.
            std::vector<uint8_t> bytes{7};
            const bool present = blobs.ReadBlobValue(field, bytes);
            EXPECT_EQ(present, !field.IsNull()) << What << " " << platform::WideToUtf8(name);
            if (present) {
                EXPECT_EQ(bytes, field.AsBytes()) << What << " " << platform::WideToUtf8(name);
            }
        }
    };
    for (const auto& row : rows) {
        blobs.Append();
        writeRow(row.Size, row.Null);
        // Checked before the post, while the values exist only in the record being inserted.
        expectAsItsStream(std::string(row.Name) + " while inserted");
        blobs.Post();
    }
    blobs.Close();
    blobs.Open();
    for (const auto& row : rows) {
        expectAsItsStream(std::string(row.Name) + " stored");
        blobs.Next();
    }
    // Two steps from the first record lead to the third, which holds a single byte. Its seed is
    // its id, 3, and the last comparison relies on that.
    blobs.First();
    blobs.Next();
    blobs.Next();
    {
        auto& b = *blobs.FieldByName(u"b");
        std::unique_ptr<platform::TStream> open = blobs.CreateBlobStream(&b, platform::bmRead);
        expectAsItsStream("with a stream open");
    }
    // With the stream gone again, the value is compared with the bytes that were written, so here
    // the answer does not depend on what the field itself gives.
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(blobs.ReadBlobValue(*blobs.FieldByName(u"z"), bytes));
    EXPECT_EQ(bytes, bytesOf(1, 3));
}

TEST_F(DataSetFields, WideMemos) {
    // The length is passed because the literal alone would end at its zero character. The memo
    // reads back only up to that zero, hence "AB" below.
    const std::u16string text(u"AB\0CD", 5);
    TTableDataSet& kinds = WriteAndReopen([&](TTableDataSet& t) { t.SetWideMemoField(t.FieldByName(u"wm"), text); });
    EXPECT_EQ(kinds.GetWideMemoField(kinds.FieldByName(u"wm")), u"AB");
    // The column memo is a memo too, but not a wide one, so reading and writing through these two
    // methods are both refused.
    EXPECT_EQ(ErrorText([&] { kinds.GetWideMemoField(kinds.FieldByName(u"memo")); }),
              "Field memo is not a wide memo field");
    kinds.Edit();
    EXPECT_EQ(ErrorText([&] { kinds.SetWideMemoField(kinds.FieldByName(u"memo"), u"x"); }),
              "Field memo is not a wide memo field");
    kinds.SetWideMemoField(kinds.FieldByName(u"wm"), u"");
    kinds.Post();
    EXPECT_EQ(kinds.GetWideMemoField(kinds.FieldByName(u"wm")), u"");
}

// Two states with different rules. In browse state no field may be written; after SetKey the
// fields describe a search key, and only those of the current index may be. IX_CUST covers cust
// but not amount, so the first write is refused and the second is accepted.
TEST_F(DataSetFields, WritingOutsideEditOrAKeyFieldOutsideTheIndexIsRefused) {
    TTableDataSet& customers = Open(u"customers");
    EXPECT_EQ(ErrorText([&] { customers.FieldByName(u"name")->SetAsString(u"Z"); }),
              EngineText("Dataset not in edit or insert mode", 10007));

    TQRDTable orders(nullptr);
    orders.SetDatabaseName("db");
    orders.SetTableName(u"orders");
    orders.SetIndexName(u"IX_CUST");
    orders.Open();
    orders.SetKey();
    EXPECT_EQ(ErrorText([&] { orders.FieldByName(u"amount")->SetAsFloat(1); }),
              EngineText("Field amount is not in the current index", 20019));
    orders.FieldByName(u"cust")->SetAsInteger(2);
    orders.Cancel();
    orders.Close();
}

// ---- Editing and record events ------------------------------------------------------

using DataSetEditing = DataSetFixture;

// The values come in the order of the fields: in customers index 0 is the id and index 1 the name.
std::u16string Text(const TQRDArrayOfTQRDVariant& Values, size_t Index) { return Values[Index]->AsWideString(); }

// The handler stops the post with an error, and the dataset stays in insert state with its record
// until Cancel gives it up. The table keeps its three records.
TEST_F(DataSetEditing, ABeforeInsertHandlerThatAbortsBlocksThePost) {
    Database->BeforeInsertRecord = [](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant&,
                                      bool& Abort) { Abort = true; };
    TTableDataSet& customers = Open(u"customers");
    customers.Append();
    customers.FieldByName(u"name")->SetAsString(u"Dan");
    EXPECT_EQ(ErrorText([&] { customers.Post(); }), "Insert record is blocked by database event");
    EXPECT_EQ(customers.State(), platform::dsInsert);
    customers.Cancel();
    EXPECT_EQ(customers.RecordCount(), 3);
}

// The before handler sees "Dan", the value about to be posted, and writes another one through
// Sender. The after handler, the current record and the stored record must all show the value of
// the handler and not the one the caller set.
TEST_F(DataSetEditing, AFieldWrittenByABeforeHandlerReachesTheAfterHandlerAndTheRecord) {
    std::u16string table;
    std::u16string seen;
    TQRDDataSet* sender = nullptr;
    Database->BeforeInsertRecord = [](TQRDDataSet* Sender, const std::u16string&, const TQRDArrayOfTQRDVariant& Values,
                                      bool&) {
        EXPECT_EQ(Text(Values, 1), u"Dan");
        Sender->FieldByName(u"name")->SetAsString(u"Set by event");
    };
    Database->AfterInsertRecord = [&](TQRDDataSet* Sender, const std::u16string& TableName,
                                      const TQRDArrayOfTQRDVariant& Values) {
        sender = Sender;
        table = TableName;
        seen = Text(Values, 1);
    };
    TTableDataSet& customers = Open(u"customers");
    customers.Append();
    customers.FieldByName(u"name")->SetAsString(u"Dan");
    customers.Post();
    EXPECT_EQ(sender, &customers);
    EXPECT_EQ(table, u"customers");
    EXPECT_EQ(seen, u"Set by event");
    EXPECT_EQ(customers.FieldByName(u"name")->AsString(), u"Set by event");
    // Between events the values are NULL.
    for (const auto& value : customers.NewFieldValues()) EXPECT_TRUE(value->IsNull());
    // Opened again, the dataset reads the stored record, so the check does not rest on the buffer
    // of the post.
    customers.Close();
    customers.Open();
    customers.Last();
    EXPECT_EQ(customers.FieldByName(u"name")->AsString(), u"Set by event");
}

// Both handlers get the record twice, as it was before the edit and as it is posted. The texts are
// copied out at once, as the arrays hold their values only during the event.
TEST_F(DataSetEditing, UpdateEventsSeeTheValuesBeforeAndAfter) {
    std::vector<std::u16string> before, after;
    Database->BeforeUpdateRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant& Old,
                                       const TQRDArrayOfTQRDVariant& New, bool&) {
        before = {Text(Old, 1), Text(New, 1)};
    };
    Database->AfterUpdateRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant& Old,
                                      const TQRDArrayOfTQRDVariant& New) { after = {Text(Old, 1), Text(New, 1)}; };
    TTableDataSet& customers = Open(u"customers");
    customers.Edit();
    customers.FieldByName(u"name")->SetAsString(u"Amy");
    customers.Post();
    EXPECT_EQ(before, (std::vector<std::u16string>{u"Ann", u"Amy"}));
    EXPECT_EQ(after, (std::vector<std::u16string>{u"Ann", u"Amy"}));
}

// The handler reads block by reference, so the same handler first refuses the delete and then lets
// it through. The after handler still gets the values of the record that is gone, and the single
// entry "3" shows that the blocked attempt did not reach it.
TEST_F(DataSetEditing, DeleteEventsAndABlockedDelete) {
    std::vector<std::u16string> deleted;
    bool block = true;
    Database->BeforeDeleteRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant&,
                                       bool& Abort) { Abort = block; };
    Database->AfterDeleteRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant& Values) {
        deleted.push_back(platform::Utf8ToWide(std::to_string(Values[0]->AsInteger())));
    };
    TTableDataSet& orders = Open(u"orders");
    orders.Last();
    EXPECT_EQ(ErrorText([&] { orders.Delete(); }), "Delete record is blocked by database event");
    EXPECT_EQ(orders.RecordCount(), 3);
    block = false;
    orders.Delete();
    EXPECT_EQ(orders.RecordCount(), 2);
    EXPECT_EQ(deleted, (std::vector<std::u16string>{u"3"}));
}

// AppendRecord fills the fields by position, here id 4, cust 2 and amount 7.5, and posts at once,
// so the insert events apply to it as to a plain post.
TEST_F(DataSetEditing, AppendRecordPostsThroughTheInsertEvents) {
    int inserted = 0;
    bool block = true;
    Database->BeforeInsertRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant& Values,
                                       bool& Abort) {
        EXPECT_EQ(Values[0]->AsInteger(), 4);
        Abort = block;
    };
    Database->AfterInsertRecord = [&](TQRDDataSet*, const std::u16string&, const TQRDArrayOfTQRDVariant&) {
        ++inserted;
    };
    TTableDataSet& orders = Open(u"orders");
    const std::vector<platform::Variant> values{platform::Variant::FromInt32(4), platform::Variant::FromInt32(2),
                                                platform::Variant::FromDouble(7.5)};
    EXPECT_EQ(ErrorText([&] { orders.AppendRecord(values); }), "Insert record is blocked by database event");
    EXPECT_EQ(orders.RecordCount(), 3);
    block = false;
    // The second call follows the blocked one directly, without a Cancel by the caller, and must
    // still add exactly one record.
    orders.AppendRecord(values);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(orders.RecordCount(), 4);
    orders.Last();
    EXPECT_EQ(orders.FieldByName(u"amount")->AsFloat(), 7.5);
}

// Changing the id to 2 collides with the second order. The post fails, but the edit stays open, so
// the value could be corrected and posted again; here it is cancelled instead.
TEST_F(DataSetEditing, AFailedPostKeepsTheEditAndCancelRestoresTheRecord) {
    TTableDataSet& orders = Open(u"orders");
    orders.Edit();
    orders.FieldByName(u"id")->SetAsInteger(2);  // the primary key of the second order
    const std::string error = ErrorText([&] { orders.Post(); });
    EXPECT_EQ(error,
              "Error updating record: Primary Key constraint 'PK_ORDERS' violated. Duplicate found. - Native error: "
              "30319");
    EXPECT_EQ(orders.State(), platform::dsEdit);
    orders.Cancel();
    EXPECT_EQ(orders.FieldByName(u"id")->AsInteger(), 1);
    // Reads the record again from the table, to show that the failed post has stored nothing.
    orders.Refresh();
    EXPECT_EQ(orders.FieldByName(u"id")->AsInteger(), 1);
    EXPECT_EQ(orders.RecordCount(), 3);
}

// ---- Append after a Post ------------------------------------------------------------

// How an append finds the dataset's end after the dataset's own appended post when
// something else may have changed the records in between.
struct AppendAfterPostCase {
    const char* Name;
    bool InTransaction;
    // An empty name leaves the records in physical order, and an empty filter shows all of them.
    std::u16string IndexName;
    std::u16string Filter;
    // Runs between the post of the appended records and the next append.
    std::function<void(TQRDDatabase& Database, TTableDataSet& Orders, std::function<TTableDataSet&()> Other)> Between;
    // Whether the append may leave every record unread (the window already ends there).
    bool AppendReadsNothing;
};

// googletest finds this function by its parameter type and uses it to name the case in a failure;
// without it the object would be printed as raw bytes.
void PrintTo(const AppendAfterPostCase& Case, std::ostream* Out) { *Out << Case.Name; }

class DataSetAppendAfterPost : public DataSetFixture,
                               public ::testing::WithParamInterface<AppendAfterPostCase> {
protected:
    // Opens a dataset with the given view each time, so a test can hold the dataset that did the
    // appending against a new one with the same index and filter.
    TTableDataSet& Orders(const std::u16string& IndexName, const std::u16string& Filter) {
        TTableDataSet& orders = Table(u"orders");
        orders.IndexName = IndexName;
        orders.Open();
        if (!Filter.empty()) {
            orders.SetFilter(Filter);
            orders.SetFiltered(true);
        }
        return orders;
    }
    static void AppendOrder(TTableDataSet& Orders, int32_t Id, int32_t Cust, double Amount) {
        Orders.Append();
        Orders.FieldByName(u"id")->SetAsInteger(Id);
        Orders.FieldByName(u"cust")->SetAsInteger(Cust);
        Orders.FieldByName(u"amount")->SetAsFloat(Amount);
        Orders.Post();
    }
    // Takes the count from the table data below the cursor. The test compares two readings, so
    // only the increase matters. The cast is to a reference and throws if the handle is not a
    // local cursor.
    static int64_t RecordsRead(TTableDataSet& Orders) {
        return dynamic_cast<TQRDLocalCursor&>(*Orders.Handle()).TableData()->ReadRecordCount();
    }
};

// Orders 4 and 5 are posted, the step of the case comes in between, and then one more append is
// begun and cancelled. Where the cancel lands shows what the append took for the end of the
// dataset.
TEST_P(DataSetAppendAfterPost, TheAppendStartsFromTheRecordsAsTheyAreNow) {
    const AppendAfterPostCase& c = GetParam();
    if (c.InTransaction) Database->StartTransaction();
    TTableDataSet& orders = Orders(c.IndexName, c.Filter);
    AppendOrder(orders, 4, 1, 4.5);
    AppendOrder(orders, 5, 1, 5.5);
    // The further dataset is opened only when a case calls the function, so the cases that do not
    // call it run with a single dataset.
    c.Between(*Database, orders, [&]() -> TTableDataSet& { return Orders(u"", u""); });

    // Taken after the step in between, so that only what the append itself reads is counted.
    const int64_t readBefore = RecordsRead(orders);
    orders.Append();
    if (c.AppendReadsNothing) {
        EXPECT_EQ(RecordsRead(orders), readBefore);
    }
    // Cancelled, the append goes back to the record that was last when it began.
    const auto expectLastShown = [&] {
        orders.Cancel();
        // A dataset opened just now and moved to its last record is the measure, since it knows
        // nothing of the posts before. The amount is compared too, because one case changes the
        // amount of a record and leaves its id alone.
        TTableDataSet& fresh = Orders(c.IndexName, c.Filter);
        fresh.Last();
        EXPECT_EQ(orders.FieldByName(u"id")->AsInteger(), fresh.FieldByName(u"id")->AsInteger());
        EXPECT_EQ(orders.FieldByName(u"amount")->AsFloat(), fresh.FieldByName(u"amount")->AsFloat());
        fresh.Close();
    };
    expectLastShown();
    // And so after one more appended record.
    AppendOrder(orders, 7, 1, 7.5);
    orders.Append();
    expectLastShown();
    if (c.InTransaction) Database->Rollback();
}

// For the cases where nothing comes between post and append, so that the transaction, the index
// order or the filter alone makes the difference.
const auto Nothing = [](TQRDDatabase&, TTableDataSet&, const std::function<TTableDataSet&()>&) {};

// Only the first case demands that the append reads nothing: the dataset still stands at its own
// last post, inside a transaction, in physical order and unfiltered. The others leave the number
// of reads open and check only where the cancel ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataSetAppendAfterPost,
    ::testing::Values(
        AppendAfterPostCase{"NothingElseChanged", true, u"", u"", Nothing, true},
        AppendAfterPostCase{"NothingElseChangedOutsideATransaction", false, u"", u"", Nothing, false},
        AppendAfterPostCase{"AnotherDatasetOfTheSessionAppends", true, u"", u"",
                            [](TQRDDatabase&, TTableDataSet&, const std::function<TTableDataSet&()>& Other) {
                                // Order 6 now lies behind order 5, so an append that relied on its
                                // own last post would return to the wrong record.
                                TTableDataSet& other = Other();
                                other.Append();
                                other.FieldByName(u"id")->SetAsInteger(6);
                                other.FieldByName(u"cust")->SetAsInteger(2);
                                other.FieldByName(u"amount")->SetAsFloat(6.5);
                                other.Post();
                            },
                            false},
        AppendAfterPostCase{"AnotherDatasetEditsThePostedRecord", true, u"", u"",
                            [](TQRDDatabase&, TTableDataSet&, const std::function<TTableDataSet&()>& Other) {
                                // The last record is order 5, whose amount goes from 5.5 to 55.5.
                                // Its id stays, so only the amount shows whether the appending
                                // dataset has read the record again.
                                TTableDataSet& other = Other();
                                other.Last();
                                other.Edit();
                                other.FieldByName(u"amount")->SetAsFloat(55.5);
                                other.Post();
                            },
                            false},
        AppendAfterPostCase{"AnotherDatasetDeletesThePostedRecord", true, u"", u"",
                            [](TQRDDatabase&, TTableDataSet&, const std::function<TTableDataSet&()>& Other) {
                                // With order 5 gone, order 4 is the last record, and the append
                                // must not return to the deleted one.
                                TTableDataSet& other = Other();
                                other.Last();
                                other.Delete();
                            },
                            false},
        // The next record takes the freed first slot: it comes first in physical order.
        AppendAfterPostCase{"AnotherDatasetDeletesTheFirstRecord", true, u"", u"",
                            [](TQRDDatabase&, TTableDataSet&, const std::function<TTableDataSet&()>& Other) {
                                // Deleting order 1 leaves the end as it is for the first check,
                                // but order 7, posted later, then becomes the first record instead
                                // of the last.
                                TTableDataSet& other = Other();
                                other.First();
                                other.Delete();
                            },
                            false},
        AppendAfterPostCase{"TheDatasetMovedAway", true, u"", u"",
                            [](TQRDDatabase&, TTableDataSet& Orders, const std::function<TTableDataSet&()>&) {
                                // The dataset itself has left its end, so the append has to find
                                // it again.
                                Orders.First();
                            },
                            false},
        AppendAfterPostCase{"ARollbackAndANewTransaction", true, u"", u"",
                            [](TQRDDatabase& Database, TTableDataSet&, const std::function<TTableDataSet&()>&) {
                                // The rollback takes orders 4 and 5 with it, which makes order 3
                                // the last again. A new transaction is started because the test
                                // ends with a rollback of its own.
                                Database.Rollback();
                                Database.StartTransaction();
                            },
                            false},
        // The appended records (customer 1) come before customer 2's order in this order.
        AppendAfterPostCase{"AnIndexOrderWhereThePostedRecordIsNotLast", true, u"IX_CUST", u"", Nothing, false},
        AppendAfterPostCase{"AFilterThePostedRecordsDoNotPass", true, u"", u"cust = 2", Nothing, false}),
    [](const ::testing::TestParamInfo<AppendAfterPostCase>& Info) { return std::string(Info.param.Name); });

// The temporary table is built by hand from doubles: the first cursor only creates it, and a
// second one, opened as temporary, is given to the dataset. Appending works there, while editing
// and deleting are refused.
TEST_F(DataSetEditing, AnInsertOnlyTemporaryTableRefusesEditAndDelete) {
    TQRDTemporaryDatabaseData database;
    core_test::TSessionDouble session;
    // The session double has to know its database and be connected to it before the cursor creates
    // the table.
    session.Database = &database;
    database.ConnectSession(&session);
    core_test::TCursorDouble maker;
    maker.SetSession(&session);
    core_test::TTableDefs defs;
    defs.Field(u"I", aftInteger);
    TQRDTableData* data = database.CreateTableData(&maker);
    data->CreateTable(&maker, defs.Fields.get(), defs.Indexes.get(), defs.Constraints.get());
    {
        TQRDLocalCursor cursor;
        cursor.SetSession(&session);
        cursor.SetTableName(data->TableName());
        cursor.SetTemporary(true);
        cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        TTableDataSet& table = Table(u"");
        table.SetExternalHandle(&cursor);
        table.Open();
        table.Append();
        table.FieldByName(u"I")->SetAsInteger(7);
        table.Post();
        EXPECT_EQ(ErrorText([&] { table.Edit(); }), "Cannot update record in temporary mode");
        // A refused edit must leave the dataset in browse state; otherwise the delete after it
        // would start from a half-open edit.
        EXPECT_EQ(table.State(), platform::dsBrowse);
        EXPECT_EQ(ErrorText([&] { table.Delete(); }), "Cannot delete record in temporary mode");
        EXPECT_EQ(table.RecordCount(), 1);
        EXPECT_EQ(table.FieldByName(u"I")->AsInteger(), 7);
        // Taken down from the top: the dataset closes and lets go of the cursor, then the cursor
        // closes its table. The block ends the cursor before the session is disconnected from the
        // database.
        table.Close();
        table.SetExternalHandle(nullptr);
        table.SetDBFlag(QRDDBFlagCursor, false);
        cursor.CloseTable();
    }
    database.DisconnectSession(&session);
}

// ---- Filters and searching ------------------------------------------------------------

TEST_F(DataSetEditing, AFilterHandlerAssignedToAnOpenFilteredDatasetFiltersFromTheNextFirst) {
    TTableDataSet& orders = Open(u"orders");
    orders.SetFilter(u"cust = 1");
    orders.SetFiltered(true);
    EXPECT_EQ(orders.RecordCount(), 2);
    orders.SetOnFilterRecord([](platform::TDataSet& D, bool& Accept) {
        Accept = D.FieldByName(u"amount")->AsFloat() > 15;
    });
    orders.First();
    std::vector<int32_t> ids;
    for (; !orders.Eof(); orders.Next()) ids.push_back(orders.FieldByName(u"id")->AsInteger());
    EXPECT_EQ(ids, (std::vector<int32_t>{2}));

    // With filtering off all three orders show again, although the text and the handler stay
    // assigned.
    orders.SetFiltered(false);
    EXPECT_EQ(orders.RecordCount(), 3);
}

TEST_F(DataSetEditing, AnErrorOfTheFilterHandlerGoesToTheExceptionHandlerAndFilteringGoesOn) {
    std::vector<std::string> reported;
    // The exception handler is replaced for the whole process, so the previous one is kept and put
    // back once the loop is done.
    platform::TExceptionHandler previous = platform::SetExceptionHandler(
        [&](platform::TPersistent*, const std::exception& E) { reported.push_back(E.what()); });
    TTableDataSet& orders = Open(u"orders");
    orders.SetOnFilterRecord([](platform::TDataSet& D, bool& Accept) {
        // Accept is set before the exception is thrown. For order 3 it is already true at that
        // point, and that value decides.
        Accept = D.FieldByName(u"id")->AsInteger() != 2;
        if (D.FieldByName(u"id")->AsInteger() == 3) throw std::runtime_error("handler failed");
    });
    orders.SetFiltered(true);
    std::vector<int32_t> ids;
    for (; !orders.Eof(); orders.Next()) ids.push_back(orders.FieldByName(u"id")->AsInteger());
    platform::SetExceptionHandler(std::move(previous));
    // Record 3 is taken by the Accept value the handler left before it raised.
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 3}));
    // Only the first report is looked at, as the filter handler may run more than once for the
    // same record.
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported[0], "handler failed");
}

// The filter text is assigned but Filtered stays off. FindFirst applies the text for this one
// search and lands on order 3; afterwards the dataset moves over all three records as before.
TEST_F(DataSetEditing, FindFirstUsesTheFilterTextOnAnUnfilteredDataset) {
    TTableDataSet& orders = Open(u"orders");
    orders.SetFilter(u"cust = 2");
    EXPECT_TRUE(orders.FindFirst());
    EXPECT_EQ(orders.FieldByName(u"id")->AsInteger(), 3);
    EXPECT_FALSE(orders.Filtered());
    orders.First();
    EXPECT_EQ(orders.FieldByName(u"id")->AsInteger(), 1);
    EXPECT_EQ(orders.RecordCount(), 3);
}

// The search for "bob" finds Bob only because of the option to ignore case. Locate moves the
// dataset to the record, whereas Lookup returns a field of the record found, or a NULL variant
// when there is none, and stays where it was.
TEST_F(DataSetEditing, LocateAndLookup) {
    TTableDataSet& customers = Open(u"customers");
    EXPECT_TRUE(customers.Locate(u"name", platform::Variant::FromWideString(u"bob"),
                                 platform::TLocateOptions{platform::loCaseInsensitive}));
    EXPECT_EQ(customers.FieldByName(u"id")->AsInteger(), 2);

    const platform::Variant found =
        customers.Lookup(u"name", platform::Variant::FromWideString(u"Cid"), u"id");
    EXPECT_EQ(found.ToInt64(), 3);
    EXPECT_EQ(customers.FieldByName(u"id")->AsInteger(), 2);  // Lookup does not move

    const platform::Variant missing = customers.Lookup(u"name", platform::Variant::FromWideString(u"Zed"), u"id");
    EXPECT_TRUE(missing.IsNull());
    EXPECT_EQ(customers.FieldByName(u"id")->AsInteger(), 2);
}

// ---- Definitions of an open table --------------------------------------------------------

TEST_F(DataSetEditing, AnOpenTableDescribesItsColumnsKeysAndIndexes) {
    // Opening the table fills the definitions from what is stored, so columns, the foreign key and
    // the indexes can be read without being declared by the test.
    TTableDataSet& orders = Open(u"orders");
    const TQRDAdvFieldDefs& fields = *orders.AdvFieldDefs();
    ASSERT_EQ(fields.Count(), 3);
    EXPECT_EQ(fields.GetFieldDef(0)->Name, u"id");
    EXPECT_EQ(fields.GetFieldDef(1)->Name, u"cust");
    EXPECT_EQ(fields.GetFieldDef(2)->DataType, aftDouble);
    ASSERT_EQ(orders.ForeignKeyDefs()->Count(), 1);
    EXPECT_EQ(orders.ForeignKeyDefs()->GetForeignKeyDef(0)->Columns, u"cust");
    EXPECT_EQ(orders.ForeignKeyDefs()->GetForeignKeyDef(0)->ReferencedTableName, u"customers");
    EXPECT_EQ(orders.FieldDefs().Count(), 3);
    EXPECT_EQ(orders.FieldByName(u"cust")->DataType(), platform::ftInteger);
    // The key column's NOT NULL makes it required, in the definitions and the field.
    EXPECT_TRUE(orders.FieldDefs().Find(u"id")->Required());
    EXPECT_TRUE(orders.FieldByName(u"id")->Required());
    EXPECT_FALSE(orders.FieldByName(u"cust")->Required());
    // IndexOf gives a negative number for a name it does not find, so 0 or more means that the
    // index is there.
    EXPECT_GE(orders.IndexDefs().IndexOf(u"IX_CUST"), 0);
    EXPECT_EQ(orders.AdvIndexDefs()->Count(), orders.IndexDefs().Count());
    orders.Close();
    // Closing empties the field definitions again; they describe an open table only.
    EXPECT_EQ(orders.AdvFieldDefs()->Count(), 0);
}

// The table has columns a and b, and only b is NOT NULL. The projection keeps a under the name
// alias, so one field remains, and it must not take over the constraint of the column that was
// left out.
TEST_F(DataSetEditing, AProjectionShowsOnlyItsColumnsAndTheirConstraints) {
    core_test::TTableDefs defs;
    defs.Field(u"a", aftInteger);
    defs.Field(u"b", aftInteger);
    defs.NotNull(u"NN_B", u"b");
    local_test::CreateTable(Session(), u"proj", defs);
    TTableDataSet& proj = Open(u"proj");
    ASSERT_EQ(proj.FieldDefs().Count(), 2);
    EXPECT_TRUE(proj.FieldDefs().Items(1)->Required());
    proj.Append();
    proj.FieldByName(u"a")->SetAsInteger(1);
    proj.FieldByName(u"b")->SetAsInteger(2);
    proj.Post();

    TQRDWideStringList names, aliases;
    names.Add(u"a");
    aliases.Add(u"alias");
    // Names and aliases go together by position. The dataset stays open through the call and
    // afterwards offers a new set of field definitions, with the value 1 of a found under its
    // alias.
    proj.ApplyProjection(&names, &aliases);
    EXPECT_TRUE(proj.Active());
    EXPECT_TRUE(proj.IsProjectionSet());
    ASSERT_EQ(proj.FieldDefs().Count(), 1);
    EXPECT_EQ(proj.FieldDefs().Items(0)->Name(), u"alias");
    EXPECT_FALSE(proj.FieldDefs().Items(0)->Required());
    EXPECT_EQ(proj.FieldByName(u"alias")->AsInteger(), 1);
    // The projection does not show as a cursor given from outside, and after the close no database
    // flag is left on the dataset.
    EXPECT_EQ(proj.ExternalHandle(), nullptr);
    proj.Close();
    EXPECT_EQ(proj.DBFlags(), 0);
}

}  // namespace
}  // namespace qrd::components_test
