// Field data through the platform's fields: each value is written into a fresh record,
// posted, its record form checked in the posted buffer, and read back after the table
// was closed and opened again.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "platform/text/DateTime.h"
#include "qr4/components/QR4RecordCopy.h"
#include "tests/qr4/components/DataSetSupport.h"

namespace qr4::components_test {
namespace {

using platform::EncodeDate;
using platform::EncodeTime;
using platform::TField;

std::string Hex(const uint8_t* Bytes, int32_t Size) {
    std::string text;
    // Room for a space, two digits and the terminator, which is the longest text written for one
    // byte. The first byte has no space in front, so the bytes 1 and 255 give "01 FF".
    char cell[4];
    for (int32_t i = 0; i < Size; ++i) {
        std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : " %02X", Bytes[i]);
        text += cell;
    }
    return text;
}

// Fifteen significant digits show that a value went through single precision: 0.1 stored as a
// single prints as 0.100000001490116, while the double 0.1 prints as 0.1.
std::string Printed(double Value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", Value);
    return text;
}

// Each test gets a fresh table F without records. Tests that need other kinds of field add a table
// of their own to the same database file.
class QR4DataSetFieldsTest : public DataSetTest {
protected:
    void SetUp() override {
        DataSetTest::SetUp();
        auto session = FileSession(Path("db.qr4"), true);
        // The order of the fields counts: the test of the closed dataset's definitions looks up TS
        // at index 7 and A1 at index 9 and expects 11 in all.
        local_test::CreateTable(*session, "F",
                                {{"ID", aftInteger},
                                 {"D", aftDate},
                                 {"T", aftTime},
                                 {"DT", aftDateTime},
                                 {"S", aftSingle},
                                 {"X", aftExtended},
                                 {"W", aftWideString, 5},
                                 {"TS", aftTimeStamp},
                                 {"L", aftLargeint},
                                 {"A1", aftAutoIncShortint},
                                 {"B", aftBytes, 4}});
        session->SetConnected(false);
    }

    // The record form of Field in the active buffer.
    static std::string Stored(TTestDataSet& Set, const TField& Field) {
        // The platform numbers its fields from 1 and the engine's definitions count from 0, hence
        // the subtraction. The bytes come straight from the record buffer without a look at the
        // NULL state, so the dataset has to be open and on the record in question.
        const TQR4FieldDef* def = Set.Handle()->VisibleFieldDefs()->GetItem(Field.FieldNo() - 1);
        return Hex(Set.ActiveBuffer() + def->MemoryOffset, def->MemoryDataSize);
    }
};

// The form in the record and the value read back are checked apart, because two wrong conversions
// that undo each other would pass a plain round trip.
TEST_F(QR4DataSetFieldsTest, ValuesRoundTripInTheirRecordForms) {
    // Write gets the dataset as well as the field, since some cases put a value into the record
    // through the engine's cursor that the field itself would not write. Check runs on a field
    // looked up after the table was reopened.
    struct Case {
        const char* Name;
        const char16_t* Field;
        std::function<void(TTestDataSet&, TField&)> Write;
        std::string Stored;
        std::function<void(TField&)> Check;
    };
    // This day is number 734227, hex 0B3413, counted with 0001-01-01 as day 1. The record holds it
    // as four bytes with the lowest first: 13 34 0B 00.
    const platform::TDateTime day = EncodeDate(2011, 3, 31);
    // Fetches the native form, the number the platform field converts from. It is the day number
    // for a date and the milliseconds for a time. A NULL fails the expectation inside and gives 0.
    const auto nativeInt = [](const TField& f) {
        int32_t n = 0;
        EXPECT_TRUE(f.GetData(&n));
        return n;
    };
    // Returns a write step that keeps its own copy of the number, as it runs long after this call
    // is over. The record form has ten bytes, an 8-byte mantissa and then sign and exponent: 1.0
    // is mantissa 80 00 00 00 00 00 00 00 with exponent 3F FF, both stored lowest byte first.
    const auto extended = [](double v) {
        return [v](TTestDataSet&, TField& f) { f.SetAsFloat(v); };
    };
    const Case cases[] = {
        {"date", u"D", [&](TTestDataSet&, TField& f) { f.SetAsDateTime(day); }, "13 34 0B 00",
         [&](TField& f) {
             // The date-time number counts from 1899-12-30 and the native form from year 1. The
             // two differ by 693594, so 40633 and 734227 mean the same day.
             EXPECT_EQ(f.AsDateTime(), day);
             EXPECT_EQ(nativeInt(f), 734227);
         }},
        {"first day", u"D", [](TTestDataSet&, TField& f) { f.SetAsDateTime(EncodeDate(1, 1, 1)); }, "01 00 00 00",
         [&](TField& f) {
             EXPECT_EQ(f.AsDateTime(), EncodeDate(1, 1, 1));
             EXPECT_EQ(nativeInt(f), 1);
         }},
        {"day before day 0 of the date-time", u"D",
         [](TTestDataSet&, TField& f) { f.SetAsDateTime(EncodeDate(1899, 12, 29)); }, "59 95 0A 00",
         [&](TField& f) {
             // The day before the date-time origin is -1.0, and its native number is one less than
             // 693594. A conversion that treated negative numbers as no date would fail here.
             EXPECT_EQ(f.AsDateTime(), -1.0);
             EXPECT_EQ(nativeInt(f), 693593);
         }},
        {"date written as none by the engine", u"D",
         [](TTestDataSet& s, TField& f) {
             // The smallest 32-bit integer is the engine's mark for no date. It is written through
             // the cursor, because the field's own setter starts from a date.
             const int32_t none = std::numeric_limits<int32_t>::min();
             s.Handle()->SetFieldData(f.FieldNo() - 1, &none, s.ActiveBuffer());
         },
         "00 00 00 80",
         [&](TField& f) {
             // The mark is a stored value and not a NULL. The field shows it as date-time 0, whose
             // native day number is 693594.
             EXPECT_FALSE(f.IsNull());
             EXPECT_EQ(f.AsDateTime(), 0.0);
             EXPECT_EQ(nativeInt(f), 693594);
         }},
        {"time", u"T", [](TTestDataSet&, TField& f) { f.SetAsDateTime(EncodeTime(18, 0, 0, 0)); }, "00 C5 DC 03",
         [](TField& f) { EXPECT_EQ(f.AsDateTime(), 0.75); }},
        {"time written as none by the engine", u"T",
         [](TTestDataSet& s, TField& f) {
             // For a time the mark is -1, stored as four FF bytes. Here too the field is not NULL,
             // and it reads as midnight.
             const int32_t none = -1;
             s.Handle()->SetFieldData(f.FieldNo() - 1, &none, s.ActiveBuffer());
         },
         "FF FF FF FF",
         [&](TField& f) {
             EXPECT_FALSE(f.IsNull());
             EXPECT_EQ(f.AsDateTime(), 0.0);
             EXPECT_EQ(nativeInt(f), 0);
         }},
        {"date-time", u"DT", [&](TTestDataSet&, TField& f) { f.SetAsDateTime(day + 0.5); }, "13 34 0B 00 00 2E 93 02",
         [&](TField& f) {
             // The record keeps the day and the milliseconds of the day side by side: 734227, then
             // 43200000 for noon, hex 02932E00. The native form joins them to a single count,
             // 734227 * 86400000 + 43200000 = 63437256000000.
             EXPECT_EQ(f.AsDateTime(), day + 0.5);
             double ms = 0;
             EXPECT_TRUE(f.GetData(&ms));
             EXPECT_EQ(ms, 63437256000000.0);
         }},
        {"single", u"S", [](TTestDataSet&, TField& f) { f.SetAsFloat(0.1); }, "CD CC CC 3D",
         [](TField& f) { EXPECT_EQ(Printed(f.AsFloat()), "0.100000001490116"); }},
        // A NaN keeps its payload on the way through the layer's double.
        {"single NaN with a payload", u"S",
         [](TTestDataSet&, TField& f) { f.SetAsFloat(static_cast<double>(std::bit_cast<float>(0x7FC00001u))); },
         "01 00 C0 7F", [](TField& f) { EXPECT_TRUE(std::isnan(f.AsFloat())); }},
        {"single negative infinity", u"S",
         [](TTestDataSet&, TField& f) { f.SetAsFloat(-std::numeric_limits<double>::infinity()); }, "00 00 80 FF",
         [](TField& f) { EXPECT_EQ(f.AsFloat(), -std::numeric_limits<double>::infinity()); }},
        // Before 1899-12-30 the date-time number keeps the day toward zero and the time of
        // day as its fraction's absolute value: the record holds the day and the time.
        {"date-time of the first day", u"DT",
         [](TTestDataSet&, TField& f) { f.SetAsDateTime(platform::EncodeDateTime(1, 1, 1, 0, 0, 0, 1)); },
         "01 00 00 00 01 00 00 00",
         [](TField& f) {
             // Day 1 and one millisecond give 86400000 + 1 as the native count. The text stops at
             // whole seconds, so the millisecond shows in the number and not in the string.
             EXPECT_EQ(f.AsDateTime(), platform::EncodeDateTime(1, 1, 1, 0, 0, 0, 1));
             EXPECT_EQ(f.AsString(), u"0001-01-01 00:00:00");
             double ms = 0;
             EXPECT_TRUE(f.GetData(&ms));
             EXPECT_EQ(ms, 86400001.0);
         }},
        {"date-time of 1800 written as text", u"DT",
         [](TTestDataSet&, TField& f) { f.SetAsString(u"1800-06-15 06:30:00.250"); }, "55 07 0A 00 3A 0F 65 01",
         [](TField& f) {
             // The record holds day 657237 and 23400250 milliseconds. 657237 - 693594 is -36357
             // and the time is about 0.2708 of a day, so the date-time number is about
             // -36357.2708, with the time added away from zero.
             EXPECT_EQ(f.AsDateTime(), platform::EncodeDateTime(1800, 6, 15, 6, 30, 0, 250));
             EXPECT_EQ(f.AsString(), u"1800-06-15 06:30:00");
         }},
        {"date-time of the last millisecond before 1899-12-30", u"DT",
         [](TTestDataSet&, TField& f) { f.SetAsDateTime(platform::EncodeDateTime(1899, 12, 29, 23, 59, 59, 999)); },
         "59 95 0A 00 FF 5B 26 05",
         [](TField& f) { EXPECT_EQ(f.AsDateTime(), platform::EncodeDateTime(1899, 12, 29, 23, 59, 59, 999)); }},
        {"time stamp of 1800", u"TS",
         [](TTestDataSet&, TField& f) { f.SetAsDateTime(platform::EncodeDateTime(1800, 6, 15, 6, 30, 0, 250)); },
         "55 07 0A 00 3A 0F 65 01",
         [](TField& f) {
             // The parts are read from the time stamp itself, which needs the cast to its field
             // class. They must agree with the date-time number and the text checked after them.
             const platform::TSQLTimeStamp t = static_cast<platform::TSQLTimeStampField&>(f).AsSQLTimeStamp();
             EXPECT_EQ((std::vector<int>{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second,
                                         static_cast<int>(t.Fractions)}),
                       (std::vector<int>{1800, 6, 15, 6, 30, 0, 250}));
             EXPECT_EQ(f.AsDateTime(), platform::EncodeDateTime(1800, 6, 15, 6, 30, 0, 250));
             EXPECT_EQ(f.AsString(), u"1800-06-15 06:30:00");
         }},
        {"extended 1.0", u"X", extended(1.0), "00 00 00 00 00 00 00 80 FF 3F",
         [](TField& f) { EXPECT_EQ(f.AsFloat(), 1.0); }},
        {"extended 0.1", u"X", extended(0.1), "00 D0 CC CC CC CC CC CC FB 3F",
         [](TField& f) { EXPECT_EQ(f.AsFloat(), 0.1); }},
        {"extended -2.5", u"X", extended(-2.5), "00 00 00 00 00 00 00 A0 00 C0",
         [](TField& f) { EXPECT_EQ(f.AsFloat(), -2.5); }},
        {"wide string", u"W", [](TTestDataSet&, TField& f) { f.SetAsString(u"Grüße"); },
         "47 00 72 00 FC 00 DF 00 65 00 00 00", [](TField& f) { EXPECT_EQ(f.AsString(), u"Grüße"); }},
        {"wide string cut to its size", u"W", [](TTestDataSet&, TField& f) { f.SetAsString(u"abcdefg"); },
         "61 00 62 00 63 00 64 00 65 00 00 00", [](TField& f) { EXPECT_EQ(f.AsString(), u"abcde"); }},
        {"time stamp", u"TS",
         [](TTestDataSet&, TField& f) {
             // The fraction is in milliseconds: noon and 123 of them are 43200123, hex 02932E7B,
             // so the time bytes differ from those of plain noon in the first one alone.
             static_cast<platform::TSQLTimeStampField&>(f).SetAsSQLTimeStamp({2011, 3, 31, 12, 0, 0, 123});
         },
         "13 34 0B 00 7B 2E 93 02",
         [](TField& f) {
             const platform::TSQLTimeStamp t = static_cast<platform::TSQLTimeStampField&>(f).AsSQLTimeStamp();
             EXPECT_EQ((std::vector<int>{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second,
                                         static_cast<int>(t.Fractions)}),
                       (std::vector<int>{2011, 3, 31, 12, 0, 0, 123}));
         }},
        {"largeint", u"L", [](TTestDataSet&, TField& f) { f.SetAsLargeInt(std::numeric_limits<int64_t>::min()); },
         "00 00 00 00 00 00 00 80",
         [](TField& f) { EXPECT_EQ(f.AsLargeInt(), std::numeric_limits<int64_t>::min()); }},
        {"1-byte autoincrement", u"A1", [](TTestDataSet&, TField& f) { f.SetAsInteger(-5); }, "FB",
         [](TField& f) { EXPECT_EQ(f.AsInteger(), -5); }},
        {"bytes", u"B",
         [](TTestDataSet&, TField& f) {
             // The setter for bytes belongs to TBytesField, so the general field has to be cast; B
             // is declared with aftBytes, which makes the cast valid.
             const uint8_t bytes[] = {1, 2, 3, 4};
             static_cast<platform::TBytesField&>(f).SetAsBytes(bytes);
         },
         "01 02 03 04",
         [](TField& f) {
             EXPECT_EQ(static_cast<platform::TBytesField&>(f).AsBytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
         }},
    };
    TTestDataSet& set = NewSet("F");
    set.Open();
    // A record is added for every case and its other fields are left unset, so a case cannot
    // disturb the bytes another one checks.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        set.Append();
        c.Write(set, *set.FieldByName(c.Field));
        set.Post();
        // The bytes are compared before the table is closed, while the posted record is still the
        // active one.
        EXPECT_EQ(Stored(set, *set.FieldByName(c.Field)), c.Stored);
        // Opening again brings the value back from storage. It also makes new field objects, which
        // is why the field is looked up afresh for the check and not kept from above.
        set.Close();
        set.Open();
        // The table has no index, and the record just appended is the last one.
        set.Last();
        c.Check(*set.FieldByName(c.Field));
    }
    // One record for every case shows that no post was lost or written twice.
    EXPECT_EQ(set.GetRecordCount(), static_cast<int64_t>(std::size(cases)));
}

// Every kind of field read back through the platform's fields after the table was
// opened again: the typed getter, the text and the native bytes, then each field of a
// record that left it unset reads as NULL.
TEST_F(QR4DataSetFieldsTest, EveryKindReadsBackItsValueOrNull) {
    {
        // A second table with more kinds and longer texts. Its sessions are closed before the
        // dataset opens the file, as in the fixture.
        auto session = FileSession(Path("db.qr4"), false);
        local_test::CreateTable(*session, "K",
                                {{"ID", aftInteger},
                                 {"S", aftString, 40},
                                 {"C", aftChar, 3},
                                 {"I2", aftSmallint},
                                 {"U1", aftByte},
                                 {"L", aftLargeint},
                                 {"F", aftDouble},
                                 {"BO", aftBoolean},
                                 {"CU", aftCurrency},
                                 {"D", aftDate},
                                 {"T", aftTime},
                                 {"DT", aftDateTime},
                                 {"W", aftWideString, 20},
                                 {"A4", aftAutoIncCardinal}});
        session->SetConnected(false);
    }
    // An empty Text means that the text is not compared, and an empty Check means that the text
    // comparison is enough.
    struct Case {
        const char* Name;
        const char16_t* Field;
        std::function<void(TField&)> Write;
        std::u16string Text;  // AsString of the value read back
        std::function<void(TField&)> Check;
    };
    const platform::TDateTime day = EncodeDate(2024, 2, 29);
    // Text is converted to the field's code page and cut to its size. A character the code page
    // lacks turns into one question mark, also where it takes two UTF-16 units. In the 3-character
    // field C, four characters with one unknown among them come back as the first three, the
    // second being a question mark.
    const Case cases[] = {
        {"ASCII text longer than sixteen bytes", u"S", [](TField& f) { f.SetAsString(u"abcdefghijklmnopqrstuvwxyz0123"); },
         u"abcdefghijklmnopqrstuvwxyz0123", [](TField& f) { EXPECT_EQ(f.AsString().size(), 30u); }},
        {"text filling the field", u"S", [](TField& f) { f.SetAsString(std::u16string(40, u'x')); },
         std::u16string(40, u'x'), nullptr},
        {"text with bytes from 0x80 up", u"S",
         [](TField& f) { f.SetAsString(u"Gr\u00FC\u00DFe \u20AC5 0123456789abcdef \u2122"); },
         u"Gr\u00FC\u00DFe \u20AC5 0123456789abcdef \u2122",
         [](TField& f) {
             // The bytes of the field's code page are checked directly: FC, DF, 80 for the euro
             // sign and 99 for the trade mark sign. The literal is split in two places because a
             // hex escape would take in a following e or 5 as a further digit.
             EXPECT_EQ(static_cast<platform::TStringField&>(f).AsAnsiString(), "Gr\xFC\xDF" "e \x80" "5 0123456789abcdef \x99");
         }},
        {"text longer than the field, cut to it", u"S", [](TField& f) { f.SetAsString(std::u16string(41, u'y') + u"z"); },
         std::u16string(40, u'y'), nullptr},
        {"text with characters outside the code page", u"S",
         [](TField& f) { f.SetAsString(u"a\u4E00b \U0001F600 0123456789abcdefgh \u0100"); }, u"a?b ? 0123456789abcdefgh ?",
         nullptr},
        {"fixed characters", u"C", [](TField& f) { f.SetAsString(u"ab"); }, u"ab", nullptr},
        {"fixed characters cut to the field", u"C", [](TField& f) { f.SetAsString(u"\u00E9\u4E00cd"); }, u"\u00E9?c",
         nullptr},
        {"small integer", u"I2", [](TField& f) { f.SetAsInteger(-32768); }, u"-32768",
         [](TField& f) { EXPECT_EQ(f.AsInteger(), -32768); }},
        {"byte", u"U1", [](TField& f) { f.SetAsInteger(255); }, u"255", [](TField& f) { EXPECT_EQ(f.AsLargeInt(), 255); }},
        {"large integer", u"L", [](TField& f) { f.SetAsLargeInt(-1234567890123LL); }, u"-1234567890123",
         [](TField& f) { EXPECT_EQ(f.AsFloat(), -1234567890123.0); }},
        {"double", u"F", [](TField& f) { f.SetAsFloat(-2.5e-3); }, u"",
         [](TField& f) { EXPECT_EQ(f.AsFloat(), -2.5e-3); }},
        {"Boolean", u"BO", [](TField& f) { f.SetAsBoolean(true); }, u"True",
         [](TField& f) { EXPECT_TRUE(f.AsBoolean()); }},
        {"currency", u"CU", [](TField& f) { f.SetAsFloat(12.25); }, u"",
         [](TField& f) { EXPECT_EQ(f.AsFloat(), 12.25); }},
        {"date", u"D", [&](TField& f) { f.SetAsDateTime(day); }, u"", [&](TField& f) { EXPECT_EQ(f.AsDateTime(), day); }},
        {"time", u"T", [](TField& f) { f.SetAsDateTime(EncodeTime(23, 59, 59, 999)); }, u"",
         [](TField& f) { EXPECT_EQ(f.AsDateTime(), EncodeTime(23, 59, 59, 999)); }},
        {"date-time", u"DT", [&](TField& f) { f.SetAsDateTime(day + 0.25); }, u"",
         [&](TField& f) { EXPECT_EQ(f.AsDateTime(), day + 0.25); }},
        {"wide text", u"W", [](TField& f) { f.SetAsString(u"\u65E5\u672C abc"); }, u"\u65E5\u672C abc", nullptr},
        {"wide text longer than the field, cut to it", u"W",
         [](TField& f) { f.SetAsString(u"\u65E5\u672C" + std::u16string(20, u'w')); }, u"\u65E5\u672C" + std::u16string(18, u'w'),
         nullptr},
        {"4-byte unsigned autoincrement", u"A4", [](TField& f) { f.SetAsInteger(70000); }, u"70000",
         [](TField& f) { EXPECT_EQ(f.AsInteger(), 70000); }},
        // AutoIncCardinal is a UInt32 field, as Cardinal is: its upper half is itself.
        {"4-byte unsigned autoincrement at 2^31", u"A4", [](TField& f) { f.SetAsLargeInt(2147483648LL); },
         u"2147483648", [](TField& f) { EXPECT_EQ(f.AsLargeInt(), 2147483648LL); }},
        {"4-byte unsigned autoincrement at its largest", u"A4", [](TField& f) { f.SetAsLargeInt(4294967295LL); },
         u"4294967295", [](TField& f) {
             // The field has to be of the unsigned 32-bit type. 4294967295 does not fit a signed
             // 32-bit integer, so it is read through the 64-bit getter, and a signed reading would
             // give -1.
             EXPECT_EQ(f.DataType(), platform::ftLongWord);
             EXPECT_EQ(f.AsLargeInt(), 4294967295LL);
         }},
    };
    TTestDataSet& set = NewSet("K");
    set.Open();
    int32_t id = 0;
    // The records are written in the order of the cases, and the second loop relies on that order
    // when it steps through them with Next.
    for (const Case& c : cases) {
        set.Append();
        set.FieldByName(u"ID")->SetAsInteger(++id);
        c.Write(*set.FieldByName(c.Field));
        set.Post();
    }
    // One more record with nothing but its ID supplies the NULL of every other kind.
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(++id);
    set.Post();
    set.Close();
    set.Open();
    set.First();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TField& field = *set.FieldByName(c.Field);
        EXPECT_FALSE(field.IsNull());
        // For the kinds without an expected text, the number or date compared in Check carries the
        // test.
        if (!c.Text.empty()) {
            EXPECT_EQ(field.AsString(), c.Text);
        }
        // An empty std::function must not be called, so the cases that passed nullptr are skipped
        // here.
        if (c.Check) c.Check(field);
        set.Next();
    }
    // Going on without a record would make the NULL checks below meaningless, so the test stops
    // here if the last one is missing.
    ASSERT_FALSE(set.Eof());
    // Starts behind the ID, the one field this record was given.
    for (int i = 1; i < set.Fields().Count(); ++i) {
        TField& field = *set.Fields()[i];
        // The names are plain ASCII, so narrowing each unit to a char keeps them readable in a
        // failure message.
        SCOPED_TRACE(std::string(field.FieldName().begin(), field.FieldName().end()));
        if (field.FieldName() == u"A4") {
            EXPECT_FALSE(field.IsNull());  // the engine numbers an autoincrement left unset
            continue;
        }
        EXPECT_TRUE(field.IsNull());
        EXPECT_EQ(field.AsString(), u"");
        uint8_t native[64] = {};
        // A NULL is reported by the return value of GetData, apart from the empty text checked
        // before it.
        EXPECT_FALSE(field.GetData(native));
    }
}

// Between two datasets of this engine a value whose native read and write would store
// its bytes unchanged goes over as those bytes: the record form and the NULL are what the
// fields' own read and write store. The kinds that convert, the date the engine wrote as
// none, and a destination field with OnValidate, read-only or not being edited are
// declined with nothing written.
TEST_F(QR4DataSetFieldsTest, StoredValuesGoOverAsTheFieldsReadAndWriteStoreThem) {
    {
        // Three tables with the same fields: P holds the source, Q receives the direct copies and
        // R the copies made through the fields.
        auto session = FileSession(Path("db.qr4"), false);
        const local_test::Fields fields = {
            {"ID", aftInteger},  {"S", aftString, 10}, {"C", aftChar, 3},    {"I2", aftSmallint}, {"U1", aftByte},
            {"L", aftLargeint},  {"F", aftDouble},     {"BO", aftBoolean},   {"CU", aftCurrency}, {"D", aftDate},
            {"B", aftBytes, 4},  {"T", aftTime},       {"DT", aftDateTime},  {"SG", aftSingle},   {"X", aftExtended},
            {"W", aftWideString, 5}, {"TS", aftTimeStamp}};
        for (const char* table : {"P", "Q", "R"}) local_test::CreateTable(*session, table, fields);
        session->SetConnected(false);
    }
    // In these kinds the record form differs from the native form. A time of -1, for example,
    // reads as 0, and a single becomes a double, so copying the stored bytes would not be the same
    // as reading and writing the field.
    const std::set<std::u16string> converted = {u"T", u"DT", u"SG", u"X", u"W", u"TS"};
    TTestDataSet& source = NewSet("P");
    source.Open();
    source.Append();
    source.FieldByName(u"ID")->SetAsInteger(-7);
    source.FieldByName(u"S")->SetAsString(u"text");
    source.FieldByName(u"C")->SetAsString(u"ab");
    source.FieldByName(u"I2")->SetAsInteger(-32768);
    source.FieldByName(u"U1")->SetAsInteger(255);
    source.FieldByName(u"L")->SetAsLargeInt(-1234567890123LL);
    source.FieldByName(u"F")->SetAsFloat(0.1);
    source.FieldByName(u"BO")->SetAsBoolean(true);
    source.FieldByName(u"CU")->SetAsFloat(12.25);
    source.FieldByName(u"D")->SetAsDateTime(EncodeDate(1, 1, 1));
    // The zero in the middle would cut the value short if it were copied like a terminated text,
    // and 255 would change if bytes were taken as signed.
    const uint8_t bytes[] = {1, 0, 255, 4};
    static_cast<platform::TBytesField*>(source.FieldByName(u"B"))->SetAsBytes(bytes);
    source.FieldByName(u"T")->SetAsDateTime(EncodeTime(18, 0, 0, 0));
    source.FieldByName(u"DT")->SetAsDateTime(EncodeDate(2011, 3, 31) + 0.5);
    source.FieldByName(u"SG")->SetAsFloat(0.1);
    source.FieldByName(u"X")->SetAsFloat(-2.5);
    source.FieldByName(u"W")->SetAsString(u"\u65E5w");
    source.Post();
    source.Append();  // every field NULL
    source.Post();
    source.Append();  // the date as the engine writes none
    // The third record holds no value but this mark for no date. D is otherwise copied as stored
    // bytes, and this one value has to be declined because the field reads it as day 0.
    const int32_t none = std::numeric_limits<int32_t>::min();
    TField& date = *source.FieldByName(u"D");
    source.Handle()->SetFieldData(date.FieldNo() - 1, &none, source.ActiveBuffer());
    source.Post();

    // The two targets get the same records by different ways. What the field-by-field copy stores
    // in one is the measure for the bytes in the other.
    TTestDataSet& fast = NewSet("Q");
    TTestDataSet& slow = NewSet("R");
    fast.Open();
    slow.Open();
    source.First();
    for (int record = 0; record < 3; ++record, source.Next()) {
        SCOPED_TRACE(record);
        fast.Append();
        slow.Append();
        for (int32_t i = 0; i < source.Fields().Count(); ++i) {
            TField& from = *source.Fields()[i];
            TField& to = *fast.Fields()[i];
            TField& through = *slow.Fields()[i];
            SCOPED_TRACE(std::string(from.FieldName().begin(), from.FieldName().end()));
            // The source decides what to expect: a value goes over as Value and a NULL as Null,
            // unless the next lines turn the case into a refusal.
            const bool present = !from.IsNull();
            TQR4StoredCopy expected = present ? TQR4StoredCopy::Value : TQR4StoredCopy::Null;
            // A converting kind is declined for a NULL as well. The date is declined in the third
            // record alone; in the first it holds a real day and in the second a NULL.
            if (converted.count(from.FieldName()) != 0 || (record == 2 && &from == &date))
                expected = TQR4StoredCopy::Declined;
            EXPECT_EQ(fast.CopyStoredValue(source, from, to), expected);
            if (expected == TQR4StoredCopy::Declined) {
                // A refusal must leave the target untouched, because the caller then copies the
                // value in the ordinary way, as the next line does.
                EXPECT_TRUE(to.IsNull());
                // The result says whether there was a value to copy, so a NULL source gives false
                // here although nothing went wrong.
                EXPECT_EQ(CopyNativeBytes(from, to, &source, &fast), present);
            }
            EXPECT_EQ(CopyNativeBytes(from, through), present);  // through the fields
            EXPECT_EQ(to.IsNull(), through.IsNull());
            // The record bytes are compared for NULL fields too, so the direct copy must also
            // leave the same bytes behind a NULL.
            EXPECT_EQ(Stored(fast, to), Stored(slow, through));
        }
        fast.Post();
        slow.Post();
        // Looked at once more after the posts, to show that writing the records did not change the
        // date's bytes.
        EXPECT_EQ(Stored(fast, *fast.FieldByName(u"D")), Stored(slow, *slow.FieldByName(u"D")));
    }
    // Both targets still stand on the third record. Its bytes are 693594, hex 0A955A, and no
    // longer the mark the source holds: going through the fields turned no date into day 0.
    EXPECT_EQ(Stored(fast, *fast.FieldByName(u"D")), "5A 95 0A 00");  // the none date read as day 0

    source.First();
    TField& from = *source.FieldByName(u"ID");
    TField& to = *fast.FieldByName(u"ID");
    // The loop ended with a post, so the target is in browse state, and a direct copy must not get
    // around the rule that values are written while editing.
    EXPECT_EQ(fast.CopyStoredValue(source, from, to), TQR4StoredCopy::Declined);  // browsing
    fast.Append();
    // The handler does nothing, yet its presence is enough to decline, since copying stored bytes
    // would pass the validation by.
    to.OnValidate = [](TField&) {};
    EXPECT_EQ(fast.CopyStoredValue(source, from, to), TQR4StoredCopy::Declined);
    to.OnValidate = nullptr;
    to.SetReadOnly(true);
    EXPECT_EQ(fast.CopyStoredValue(source, from, to), TQR4StoredCopy::Declined);
    to.SetReadOnly(false);
    // None of the three refusals wrote anything. With the obstacles gone the same call succeeds,
    // so it was they that caused the refusals and not the field.
    EXPECT_TRUE(to.IsNull());
    EXPECT_EQ(fast.CopyStoredValue(source, from, to), TQR4StoredCopy::Value);
    EXPECT_EQ(to.AsInteger(), -7);
    // The record is dropped, since the copy into the buffer is what was to be shown.
    fast.Cancel();
}

TEST_F(QR4DataSetFieldsTest, AProjectionReadsEachFieldFromTheTableFieldItNames) {
    {
        auto session = FileSession(Path("db.qr4"), false);
        local_test::CreateTable(*session, "P",
                                {{"ID", aftInteger},
                                 {"S", aftString, 10},
                                 {"C", aftChar, 2},
                                 {"L", aftLargeint},
                                 {"W", aftWideString, 4},
                                 {"F", aftDouble}});
        session->SetConnected(false);
    }
    TTestDataSet& set = NewSet("P");
    set.Open();
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(1);
    set.FieldByName(u"S")->SetAsString(u"0123456789");
    set.FieldByName(u"C")->SetAsString(u"ab");
    // The number needs more than 32 bits, so a read with the wrong width would not give it back.
    set.FieldByName(u"L")->SetAsLargeInt(-5000000000LL);
    set.FieldByName(u"W")->SetAsString(u"wé");
    set.FieldByName(u"F")->SetAsFloat(0.5);
    set.Post();
    // In the second record S, L, W and F stay unset, so the NULL checks have both kinds of field
    // to tell apart.
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(2);
    set.FieldByName(u"C")->SetAsString(u"c");
    set.Post();
    // Another order, a field twice: each reads its table field's value and NULL bit.
    std::vector<std::string> names = {"F", "L", "W", "S", "ID", "C", "S"};
    std::vector<std::string> aliases = {"F1", "L1", "W1", "S1", "I1", "C1", "S2"};
    // Applied while the dataset is open. Name and alias at the same position belong together:
    // field 0 becomes F1 and reads F, although the table keeps ID in that place.
    set.ApplyProjection(&names, &aliases);
    ASSERT_EQ(set.Fields().Count(), 7);
    set.First();
    const std::u16string first[] = {u"0.5", u"-5000000000", u"w\u00E9", u"0123456789", u"1", u"ab", u"0123456789"};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(set.Fields()[i]->IsNull());
        // The double is left out of the text comparison and is checked as a number after the loop.
        if (i != 0) {
            EXPECT_EQ(set.Fields()[i]->AsString(), first[i]);
        }
    }
    EXPECT_EQ(set.FieldByName(u"F1")->AsFloat(), 0.5);
    EXPECT_EQ(set.FieldByName(u"L1")->AsLargeInt(), -5000000000LL);
    set.Next();
    ASSERT_FALSE(set.Eof());
    // S1 and S2 both read the table's S, so one unset value has to show as NULL in two places.
    for (const char16_t* name : {u"F1", u"L1", u"W1", u"S1", u"S2"}) {
        TField& field = *set.FieldByName(name);
        EXPECT_TRUE(field.IsNull());
        uint8_t native[64] = {};
        EXPECT_FALSE(field.GetData(native));
    }
    // These two hold values in the same record. A NULL state taken from the position in the
    // projection and not from the table field would be wrong here, since ID has moved from first
    // to fifth.
    EXPECT_EQ(set.FieldByName(u"I1")->AsInteger(), 2);
    EXPECT_EQ(set.FieldByName(u"C1")->AsString(), u"c");
    set.Close();
}

TEST_F(QR4DataSetFieldsTest, DefinitionsTheRecordCannotBeReadByRaiseTheCursorsErrors) {
    {
        auto session = FileSession(Path("db.qr4"), false);
        local_test::CreateTable(*session, "Q", {{"ID", aftInteger}, {"S", aftString, 8}, {"L", aftLargeint}});
        session->SetConnected(false);
    }
    TTestDataSet& set = NewSet("Q");
    set.Open();
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(3);
    set.FieldByName(u"S")->SetAsString(u"abc");
    set.FieldByName(u"L")->SetAsLargeInt(9);
    set.Post();
    // The visible definitions are what the dataset shows and the field definitions are the table's
    // own; a visible one points into the table's list by number. The references reach into the
    // open cursor, so every change has to be undone before the next step.
    TQR4FieldDef& visible = *set.Handle()->VisibleFieldDefs()->GetItem(0);
    TQR4FieldDef& text = *set.Handle()->FieldDefs()->GetItem(1);
    TQR4FieldDef& large = *set.Handle()->FieldDefs()->GetItem(2);
    // Any read will do to raise the error, so the text getter serves for all three kinds. Both the
    // code and the full message are compared.
    const auto check = [&](const char16_t* Name, int32_t Code, const std::string& Message) {
        EXPECT_EQ(ErrorOf([&] { (void)set.FieldByName(Name)->AsString(); }), (RaisedError{Code, WithCode(Message, Code)}));
    };
    // A reference past the table's fields.
    visible.FieldNoReference = 99;
    check(u"ID", 10000, "Invalid field number - FieldNo = 99, FieldCount = 3");
    // Reference 0 is the table's first field, ID, as it was before.
    visible.FieldNoReference = 0;
    // A text field without room for its terminator, a fixed field of negative size.
    const int32_t textSize = text.MemoryDataSize;
    text.MemoryDataSize = 0;
    // A text takes at least one byte for its terminator, so size 0 leaves no room even for an
    // empty one. The message counts fields from 0, which makes S number 1.
    check(u"S", 10733,
          "Error getting field data - FieldNo = 1, MemoryOffset = " + std::to_string(text.MemoryOffset) +
              ", MemoryDataSize = 0");
    text.MemoryDataSize = textSize;
    const int32_t largeSize = large.MemoryDataSize;
    // Size 0 was the limit for a text; for the fixed-size number a negative size is used, and the
    // code differs from that of the text.
    large.MemoryDataSize = -1;
    check(u"L", 10002,
          "Error getting field data - FieldNo = 2, MemoryOffset = " + std::to_string(large.MemoryOffset) +
              ", MemoryDataSize = -1");
    large.MemoryDataSize = largeSize;
    // With the definitions restored the same record reads as written, so the failed reads did not
    // harm it.
    EXPECT_EQ(set.FieldByName(u"ID")->AsInteger(), 3);
    EXPECT_EQ(set.FieldByName(u"S")->AsString(), u"abc");
    EXPECT_EQ(set.FieldByName(u"L")->AsLargeInt(), 9);
    set.Close();
}

TEST_F(QR4DataSetFieldsTest, DefinitionsReadWhileClosed) {
    TTestDataSet& set = NewSet("F");
    // Reads the definitions from the table without leaving it open: after this the dataset is
    // inactive and has neither a cursor nor a database.
    set.FieldDefs().Update();
    EXPECT_EQ(set.FieldDefs().Count(), 11);
    // The 1-byte autoincrement is reported as the platform's general autoincrement type, and the
    // narrow size does not show in it.
    EXPECT_EQ(set.FieldDefs().Items(9)->DataType(), platform::ftAutoInc);
    EXPECT_EQ(set.FieldDefs().Items(7)->DataType(), platform::ftTimeStamp);
    EXPECT_FALSE(set.Active());
    EXPECT_EQ(set.Handle(), nullptr);
    EXPECT_EQ(set.Database(), nullptr);
}

TEST_F(QR4DataSetFieldsTest, TheValueFormIsTheNativeFormConverted) {
    {
        auto session = FileSession(Path("db.qr4"), false);
        local_test::CreateTable(*session, "V",
                                {{"ID", aftInteger},
                                 {"D", aftDate},
                                 {"T", aftTime},
                                 {"DT", aftDateTime},
                                 {"TS", aftTimeStamp},
                                 {"S", aftString, 40}});
        session->SetConnected(false);
    }
    TTestDataSet& set = NewSet("V");
    set.Open();
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(1);
    set.FieldByName(u"D")->SetAsDateTime(EncodeDate(1999, 12, 31));
    set.FieldByName(u"T")->SetAsDateTime(EncodeTime(7, 8, 9, 10));
    set.FieldByName(u"DT")->SetAsDateTime(EncodeDate(2001, 2, 3) + EncodeTime(4, 5, 6, 7));
    // Dates before 1899-12-30 are negative numbers, so adding one half moves towards the next day:
    // -109571 + 0.5 is -109570.5, which stands for noon of 1600-01-02. The check further down uses
    // the same sum.
    set.FieldByName(u"TS")->SetAsDateTime(EncodeDate(1600, 1, 1) + 0.5);
    set.FieldByName(u"S")->SetAsString(u"text longer than sixteen bytes");
    set.Post();
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(2);
    // The second record has nothing but its ID and supplies the NULL of each kind.
    set.Post();
    // Each field's value form (a date kind's through DataConvert, the text wider than the
    // small scratch value as its bytes) against its native form converted, browsing and
    // while editing; a NULL answers false both ways.
    const auto check = [&](bool Null) {
        // Begins behind the ID, which has a value in both records and would not fit the check for
        // NULL.
        for (int i = 1; i < set.Fields().Count(); ++i) {
            TField& field = *set.Fields()[i];
            SCOPED_TRACE(std::string(field.FieldName().begin(), field.FieldName().end()));
            // The buffers start as zeros because all 64 bytes are compared later, including those
            // behind the value.
            uint8_t native[64] = {};
            uint8_t expected[64] = {};
            uint8_t value[64] = {};
            const bool present = field.GetData(native, true);
            EXPECT_EQ(present, !Null);
            EXPECT_EQ(field.GetData(value, false), present);
            // Without a buffer the call just tells whether there is a value, and must give the
            // same answer as with one.
            EXPECT_EQ(field.GetData(nullptr, false), present);
            if (!present) continue;
            // The value form is built here by hand from the native one. GetData with false may
            // take another way inside, but has to arrive at the same bytes.
            set.DataConvert(&field, native, expected, false);
            EXPECT_EQ(Hex(value, 64), Hex(expected, 64));
        }
    };
    set.First();
    check(false);
    EXPECT_EQ(set.FieldByName(u"D")->AsDateTime(), EncodeDate(1999, 12, 31));
    EXPECT_EQ(set.FieldByName(u"TS")->AsDateTime(), EncodeDate(1600, 1, 1) + 0.5);
    // Once more in edit state, where the value comes from the record being edited. Cancel then
    // leaves that state before the move to the next record.
    set.Edit();
    check(false);
    set.Cancel();
    set.Next();
    check(true);
    set.Close();
}

TEST_F(QR4DataSetFieldsTest, AStoredEmptyDateReadsAsTheEngineConvertsIt) {
    // A date field holding the engine's empty date (not NULL) answers the empty date's
    // day number, while editing and browsing; a time and a date-time beside it answer
    // their values.
    TTestDataSet& set = NewSet("F");
    set.Open();
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(1);
    // A real date is stored first, so the field is not NULL when its bytes are overwritten below.
    // The direct write touches the four date bytes and not the NULL state.
    set.FieldByName(u"D")->SetAsDateTime(EncodeDate(2020, 5, 6));
    set.FieldByName(u"T")->SetAsDateTime(EncodeTime(1, 2, 3, 4));
    set.FieldByName(u"DT")->SetAsDateTime(EncodeDate(2020, 5, 6) + 0.25);
    set.Post();
    set.Edit();
    const TQR4FieldDef* def = set.Handle()->VisibleFieldDefs()->GetItem(set.FieldByName(u"D")->FieldNo() - 1);
    const int32_t empty = QR4NoDate;
    // Copied straight into the record buffer, past the field, because the field's setter takes a
    // date and would convert it.
    std::memcpy(set.ActiveBuffer() + def->MemoryOffset, &empty, sizeof empty);
    // The expected number is worked out by the engine's own conversion of its empty date, so the
    // test does not repeat a number of its own.
    const int32_t expected = platform::DateTimeToDateNumber(QR4DateToDateTime(QR4NoDate));
    const auto check = [&] {
        int32_t native = 0;
        // The fields are made again by each open: looked up each time.
        ASSERT_TRUE(set.FieldByName(u"D")->GetData(&native, true));
        EXPECT_EQ(native, expected);
        // The value form: that day number's date.
        EXPECT_EQ(set.FieldByName(u"D")->AsDateTime(), platform::DateNumberToDateTime(expected));
        EXPECT_EQ(set.FieldByName(u"T")->AsDateTime(), EncodeTime(1, 2, 3, 4));
        EXPECT_EQ(set.FieldByName(u"DT")->AsDateTime(), EncodeDate(2020, 5, 6) + 0.25);
    };
    // Reads while the record is being edited; the call at the end of the test reads it browsing,
    // after the post and a reopening.
    check();
    set.Post();
    set.Close();
    set.Open();
    set.First();
    check();
}

TEST_F(QR4DataSetFieldsTest, NarrowAutoincrementRefusesAValueItCannotHold) {
    TTestDataSet& set = NewSet("F");
    set.Open();
    set.Append();
    // One signed byte holds -128 to 127. The value is refused when it is assigned, so 300 is not
    // cut down to fit, and cancelling leaves the table without records.
    EXPECT_EQ(MessageOf([&] { set.FieldByName(u"A1")->SetAsInteger(300); }),
              "Value 300 is out of range for field 'A1'");
    set.Cancel();
    EXPECT_EQ(set.GetRecordCount(), 0);
}

TEST_F(QR4DataSetFieldsTest, NullAndStateChecks) {
    TTestDataSet& set = NewSet("F");
    set.Open();
    set.Append();
    set.FieldByName(u"L")->SetAsLargeInt(7);
    // D is cleared and W is never touched, and both must end up NULL. L shows that a value beside
    // them is kept.
    set.FieldByName(u"D")->Clear();
    set.Post();
    EXPECT_TRUE(set.FieldByName(u"D")->IsNull());
    EXPECT_TRUE(set.FieldByName(u"W")->IsNull());
    EXPECT_FALSE(set.FieldByName(u"L")->IsNull());
    // Written in browse state the value goes nowhere.
    uint8_t raw[8] = {};
    // Calls the dataset's write directly in browse state. The zero bytes would turn the 7 into 0
    // if they reached the buffer, which the last check would notice.
    EXPECT_EQ(ErrorOf([&] { set.SetFieldData(set.FieldByName(u"L"), raw); }),
              (RaisedError{10007, WithCode("Dataset not in edit or insert mode", 10007)}));
    EXPECT_EQ(set.FieldByName(u"L")->AsLargeInt(), 7);
}

TEST_F(QR4DataSetFieldsTest, WholeValuesOfTheCurrentRecord) {
    TTestDataSet& set = NewSet("F");
    set.Open();
    set.Append();
    set.FieldByName(u"L")->SetAsLargeInt(42);
    set.Post();
    TQR4Variant value;
    // The whole-value methods count fields from 0, one less than the platform's field number.
    set.GetFieldValue(value, set.FieldByName(u"L")->FieldNo() - 1, false, true);
    EXPECT_EQ(value.AsInt64(), 42);
    // Writing a whole value needs an edit or insert like any other write, and it becomes lasting
    // with the post.
    set.Edit();
    value.SetAsInt64(43);
    set.SetFieldValue(value, set.FieldByName(u"L")->FieldNo() - 1, false);
    set.Post();
    EXPECT_EQ(set.FieldByName(u"L")->AsLargeInt(), 43);
    set.Close();
    // On a closed dataset there is no current record to read. The code alone is compared here, not
    // the text.
    EXPECT_EQ(ErrorOf([&] { set.GetFieldValue(value, 0, false, true); }).Code, 10315);
}

TEST_F(QR4DataSetFieldsTest, BlobValuesAndWideMemoText) {
    {
        auto session = FileSession(Path("db.qr4"), false);
        local_test::CreateTable(*session, "M", {{"ID", aftInteger}, {"WM", aftWideMemo}, {"BL", aftBlob}});
        session->SetConnected(false);
    }
    TTestDataSet& set = NewSet("M");
    set.Open();
    set.Append();
    set.FieldByName(u"ID")->SetAsInteger(1);
    // A wide memo has a setter of its own that takes UTF-16 text. The BLOB beside it is written as
    // a whole value by its index, 2.
    set.SetWideMemoField(set.FieldByName(u"WM"), u"Grüße aus Köln");
    TQR4Variant bytes;
    bytes.SetAsString("abc");
    set.SetFieldValue(bytes, 2, false);
    set.Post();
    // The streams used for writing are gone after the reopening, so both values are read from
    // storage.
    set.Close();
    set.Open();
    EXPECT_EQ(set.GetWideMemoField(set.FieldByName(u"WM")), u"Grüße aus Köln");
    TQR4Variant value;
    set.GetFieldValue(value, 2, false, true);
    ASSERT_FALSE(value.IsNull());
    EXPECT_EQ(value.DataType(), bftBlob);
    EXPECT_EQ(value.DataSize(), 3);
    // The size counts the three data bytes, and behind them the buffer holds a zero, so four bytes
    // may be read here. Code that takes the data as a terminated text relies on that zero.
    EXPECT_EQ(std::string(static_cast<const char*>(value.pData()), 4), std::string("abc\0", 4));

    set.Edit();
    // An empty text is stored as NULL and comes back as an empty text, so after a round trip the
    // two cannot be told apart by reading the text.
    set.SetWideMemoField(set.FieldByName(u"WM"), u"");
    set.Post();
    EXPECT_TRUE(set.FieldByName(u"WM")->IsNull());
    EXPECT_EQ(set.GetWideMemoField(set.FieldByName(u"WM")), u"");
    // BL is a BLOB but not a wide memo, so it is refused by its kind and its bytes are not taken
    // for UTF-16 text.
    EXPECT_EQ(MessageOf([&] { set.GetWideMemoField(set.FieldByName(u"BL")); }),
              "Field BL is not a wide memo field");

    set.SetReadOnly(true);
    // The mode decides: a stream for writing is refused as soon as it is created, while a stream
    // for reading is still given out in read-only mode.
    EXPECT_EQ(ErrorOf([&] { set.CreateBlobStream(set.FieldByName(u"BL"), platform::bmWrite); }),
              (RaisedError{10107, WithCode("Dataset is in read only mode", 10107)}));
    EXPECT_NE(set.CreateBlobStream(set.FieldByName(u"BL"), platform::bmRead), nullptr);
}

}  // namespace
}  // namespace qr4::components_test
