// The typed value: conversions, comparison and hash.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/foundation/FoundationStartUp.h"
#include "tests/qr4/foundation/VariantTestSupport.h"
#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {
namespace {

using test_support::Int;
using test_support::Raised;

// SetUp runs StartFoundationUnits before each test body, so no case calls it itself. A case that
// builds a value outside this fixture would have to make that call first.
class VariantConvertTest : public ::testing::Test {
protected:
    void SetUp() override { StartFoundationUnits(); }
};

// A text value; BLOB types are built as the dataset hands them over (two trailing zeros).
TQR4Variant* Text(const char* s, TQR4BaseFieldType t = bftVarchar) {
    auto* v = new TQR4Variant(t);
    // BLOB types skip SetAsString and get a raw buffer instead, because the cases need control
    // over the stored size and the bytes behind it.
    if (!IsBLOBFieldType(t)) {
        v->SetAsString(s);
        return v;
    }
    const auto n = static_cast<int32_t>(std::strlen(s));
    // Only n of the n + 2 bytes are written below, so the trailing zeros depend on AllocMem
    // returning zeroed memory. For "abc" 5 bytes are allocated and 3 are copied.
    auto* buffer = static_cast<char*>(MemoryManager->AllocMem(n + 2));
    std::memcpy(buffer, s, static_cast<size_t>(n));
    // The size passed is n, without the two zeros, so they lie behind the data and do not count as
    // text. Nothing here frees the buffer after this call.
    v->InternalSetBuffer(buffer, n);
    return v;
}

// A text value owned by the caller. Inside namespace owned this Text hides the raw one
// above, so the cases there own every value they build.
namespace owned {
// Takes a std::string rather than a C string, so callers can pass texts they have put together,
// such as the 5001-character ones in the long comparison test.
std::unique_ptr<TQR4Variant> Text(const std::string& s) {
    auto v = std::make_unique<TQR4Variant>(bftVarchar);
    v->SetAsString(s);
    return v;
}
}  // namespace owned

// ---- Conversions ----------------------------------------------------------------------------

// Compiles de_DE.UTF-8 into a temporary folder and selects it for LC_NUMERIC.
class GermanNumbers {
public:
    // Works in three steps that depend on each other: compile the locale, point LOCPATH at the
    // folder, then select the locale. A failed step leaves Made false and the test using the
    // object reports it, since a constructor cannot use ASSERT.
    GermanNumbers() {
        // The process id in the name keeps test processes running at the same time from sharing a
        // folder, which the destructor of one would delete under the other.
        FFolder = std::filesystem::temp_directory_path() / ("qr4var_locale_" + std::to_string(::getpid()));
        std::filesystem::create_directories(FFolder);
        // The single quotes keep a temporary path with spaces as one argument. All output is
        // discarded, so the exit status is the only sign of success.
        const std::string command = "localedef -i de_DE -f UTF-8 '" + (FFolder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        Made = std::system(command.c_str()) == 0;
        // LOCPATH has to be set before setlocale is called, because the C library looks the name
        // up at that moment and would not find the folder otherwise.
        if (Made) {
            ::setenv("LOCPATH", FFolder.c_str(), 1);
            // Only LC_NUMERIC changes, so the decimal point is the one thing under test. setlocale
            // returns null and keeps the current locale if it cannot load the name.
            Made = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        }
    }
    // Undoes the process-wide changes, also when an ASSERT leaves the test early. LC_NUMERIC goes
    // back to "C", the locale a program starts with, and not to a remembered earlier setting.
    ~GermanNumbers() {
        std::setlocale(LC_NUMERIC, "C");
        ::unsetenv("LOCPATH");
        // The error_code overload reports a failed removal instead of throwing, since an exception
        // leaving a destructor would end the process.
        std::error_code ec;
        std::filesystem::remove_all(FFolder, ec);
    }
    // True only when the locale was both compiled and selected; a test must check it before
    // relying on a decimal comma.
    bool Made = false;

private:
    std::filesystem::path FFolder;
};

// With a decimal comma active, strtod or printf would stop at the point in "12.5" or write "12,5".
// The expected results therefore hold only if both directions go without the C locale.
TEST_F(VariantConvertTest, NumbersAndTextIgnoreTheLocale) {
    GermanNumbers german;
    ASSERT_TRUE(german.Made) << "de_DE.UTF-8 could not be compiled";
    // Proves that the comma is really in force. Without this check the rest would pass under the
    // "C" locale and show nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    TQR4Variant v(bftVarchar);
    v.SetAsString("12.5");
    EXPECT_EQ(v.AsDouble(), 12.5);
    TQR4Variant d;
    d.SetAsDouble(12.5);
    EXPECT_EQ(d.AsString(), "12.5");
    // A large value takes the exponent form with no decimals and no plus sign, and the comma
    // locale must not change that either.
    d.SetAsDouble(1E20);
    EXPECT_EQ(d.AsString(), "1E20");
}

TEST_F(VariantConvertTest, ValuesBecomeFixedTexts) {
    struct Case {
        const char* Name;
        // Each row calls its own typed setter on a fresh value, so the setter alone decides the
        // type that AsString has to format.
        std::function<void(TQR4Variant&)> Set;
        std::string Text;
    };
    // The date-time is a day number and milliseconds since midnight: day 1 is 1 January of year 1,
    // and 12:34:56 is (12 * 3600 + 34 * 60 + 56) * 1000 = 45296000. The smallest int64 is written
    // as a subtraction because 9223372036854775808 does not fit a signed literal.
    const Case cases[] = {
        {"small double", [](TQR4Variant& v) { v.SetAsDouble(1.5E-7); }, "1.5E-7"},
        {"negative double", [](TQR4Variant& v) { v.SetAsDouble(-2.25); }, "-2.25"},
        {"whole double", [](TQR4Variant& v) { v.SetAsDouble(3.0); }, "3"},
        {"true", [](TQR4Variant& v) { v.SetAsBoolean(true); }, "True"},
        {"false", [](TQR4Variant& v) { v.SetAsBoolean(false); }, "False"},
        {"currency", [](TQR4Variant& v) { v.SetAsCurrency(2.5); }, "2.5"},
        {"whole currency", [](TQR4Variant& v) { v.SetAsCurrency(7); }, "7"},
        {"date-time", [](TQR4Variant& v) { v.SetAsQR4DateTime({734227, 45296000}); }, "2011-03-31 12:34:56"},
        {"int64", [](TQR4Variant& v) { v.SetAsInt64(-9223372036854775807LL - 1); }, "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        TQR4Variant v;
        c.Set(v);
        EXPECT_EQ(v.AsString(), c.Text) << c.Name;
    }
}

// Separates the two cast errors. Code 30051 means that the pair of types can be converted but this
// text cannot; 30052 means that there is no conversion for the pair, as with text to bftBytes,
// even though "12" is a good number.
TEST_F(VariantConvertTest, CastsAndTheirErrors) {
    const struct {
        const char* Text;
        TQR4BaseFieldType Target;
        int32_t Code;
        // Null where only the code is checked; one row is enough to pin the wording with both type
        // names and the native error.
        const char* Message;
    } cases[] = {
        {"300", bftSignedInt8, 30051, "Cannot cast from 'STRING' to 'SIGNEDINT8' - Native error: 30051"},
        {"4294967296", bftUnsignedInt32, 30051, nullptr},
        {"-1", bftUnsignedInt32, 30051, nullptr},
        {"abc", bftSignedInt32, 30051, nullptr},
        {"2011-02-30", bftDate, 30051, nullptr},
        {"12", bftBytes, 30052, nullptr},
    };
    for (const auto& c : cases) {
        std::unique_ptr<TQR4Variant> v(Text(c.Text));
        // Raised runs the lambda and hands back the code and message of the error; a code of 0
        // stands for no error in the tests below.
        const auto r = Raised([&] { v->Cast(c.Target); });
        EXPECT_EQ(r.Code, c.Code) << c.Text;
        if (c.Message) {
            EXPECT_EQ(r.Message, c.Message);
        }
        // A failed cast must leave the value as it was, so the text is still readable afterwards.
        EXPECT_EQ(v->AsString(), c.Text);
    }
    // The largest unsigned 32-bit number, one below the 4294967296 rejected above, so the two
    // together pin the upper limit.
    std::unique_ptr<TQR4Variant> big(Text("4294967295"));
    EXPECT_EQ(big->AsCardinal(), 4294967295u);
}

namespace owned {

// Parsing takes the whole text or nothing: "12a" fails instead of giving 12, and "1,5" fails
// instead of giving 1. The limits come in pairs around the edge, such as 255 and 256 for an
// unsigned byte.
TEST_F(VariantConvertTest, TextsParseWithoutTheLocale) {
    struct Case {
        const char* Text;
        TQR4BaseFieldType Target;
        bool Ok;
        // Where long double has a 64-bit mantissa it holds 9223372036854775807 exactly; a double
        // would round it to 9223372036854775808 and hide an error of one.
        long double Number;  // for numeric targets
    };
    const Case cases[] = {
        {"-12", bftSignedInt32, true, -12},   {"+12", bftSignedInt32, true, 12},
        {"1.5", bftSignedInt32, false, 0},    {"12a", bftSignedInt32, false, 0},
        {"-2.5E2", bftDouble, true, -250},    {"1e3", bftDouble, true, 1000},
        {"1,5", bftDouble, false, 0},         {"0.25", bftCurrency, true, 0.25},
        {"x", bftDouble, false, 0},           {"255", bftUnsignedInt8, true, 255},
        {"256", bftUnsignedInt8, false, 0},   {"-129", bftSignedInt8, false, 0},
        {"9223372036854775807", bftSignedInt64, true, 9223372036854775807.0L},
        {"9223372036854775808", bftSignedInt64, false, 0},
    };
    for (const auto& c : cases) {
        auto v = Text(c.Text);
        const auto r = Raised([&] { v->Cast(c.Target); });
        if (!c.Ok) {
            // rfind with start position 0 can only match at the front, so this is a starts-with
            // test. The rest of the message names the target type and differs from row to row.
            EXPECT_EQ(r.Code, 30051) << c.Text;
            // The parser's own words never reach the caller.
            EXPECT_EQ(r.Message.rfind("Cannot cast from 'STRING' to '", 0), 0u) << r.Message;
            continue;
        }
        // Stops the test here, because after an unexpected error the value would still hold text
        // and the checks below would only add noise.
        ASSERT_EQ(r.Code, 0) << c.Text << ": " << r.Message;
        // Cast changes the value in place, so its own type must now be the target.
        EXPECT_EQ(v->DataType(), c.Target);
        EXPECT_EQ(v->AsExtended(), c.Number) << c.Text;
    }
}

// Times count milliseconds since midnight: 12:34 is (12 * 3600 + 34 * 60) * 1000 = 45240000, and
// ".789" adds 789 to the full second. The end of day written as 24:00, a day-first date and month
// 13 are refused with 30051.
TEST_F(VariantConvertTest, DateAndTimeTexts) {
    struct Case {
        const char* Text;
        TQR4BaseFieldType Target;
        TQR4DateTime Value;  // Date and Time as stored; the unused part ignored
        bool Ok;
    };
    const Case cases[] = {
        {"12:34", bftTime, {0, 45240000}, true},
        {"12:34:56.789", bftTime, {0, 45296789}, true},
        {"24:00", bftTime, {}, false},
        {"2011-03-31 12:34:56", bftDateTime, {734227, 45296000}, true},
        {"2011-03-31", bftDate, {734227, 0}, true},
        {"31.03.2011", bftDate, {}, false},
        {"2011-13-01", bftDate, {}, false},
    };
    for (const auto& c : cases) {
        auto v = Text(c.Text);
        const auto r = Raised([&] { v->Cast(c.Target); });
        if (!c.Ok) {
            EXPECT_EQ(r.Code, 30051) << c.Text;
            continue;
        }
        ASSERT_EQ(r.Code, 0) << c.Text << ": " << r.Message;
        // Each target is read through its own accessor, so the half of Value that a pure date or
        // time does not use is never compared.
        if (c.Target == bftTime) {
            EXPECT_EQ(v->AsQR4Time(), c.Value.Time) << c.Text;
        } else if (c.Target == bftDate) {
            EXPECT_EQ(v->AsQR4Date(), c.Value.Date) << c.Text;
        } else {
            EXPECT_EQ(v->AsQR4DateTime(), c.Value) << c.Text;
        }
    }
}

}  // namespace owned

// Covers sources of several widths. Plain truncation would turn 300 into 44 as a signed byte and
// -1 into 4294967295 as an unsigned number, so both must raise instead.
TEST_F(VariantConvertTest, IntegerCastsCheckTheRange) {
    TQR4Variant i32;
    i32.SetAsInteger(300);
    EXPECT_EQ(Raised([&] { i32.Cast(bftSignedInt8); }).Code, 30051);
    TQR4Variant i8;
    i8.SetAsShortint(-1);
    EXPECT_EQ(Raised([&] { i8.Cast(bftUnsignedInt32); }).Code, 30051);
    TQR4Variant u16;
    u16.SetAsWord(300);
    EXPECT_EQ(Raised([&] { u16.Cast(bftSignedInt8); }).Code, 30051);
    // Widening must keep the sign: -1 stays -1 in 64 bits and does not become 4294967295.
    TQR4Variant m1;
    m1.SetAsInteger(-1);
    m1.Cast(bftSignedInt64);
    EXPECT_EQ(m1.AsInt64(), -1);
    // A narrowing cast is allowed when the value itself fits; it is the number that counts, not
    // the width of the source type.
    TQR4Variant fits;
    fits.SetAsInt64(100);
    fits.Cast(bftUnsignedInt8);
    EXPECT_EQ(fits.AsByte(), 100);
}

TEST_F(VariantConvertTest, IntegerCastsThatDoNotFitRaise) {
    struct Case {
        TQR4BaseFieldType From;
        int64_t Value;
        TQR4BaseFieldType To;
        bool Ok;
    };
    // 2^40 has 32 zero low bits, so a truncating cast would give a harmless-looking 0 as number,
    // date or time. The good rows sit on the edges: -128 is the lowest signed byte and 4294967295
    // fits once the target has 64 bits.
    const Case cases[] = {
        {bftSignedInt64, -1, bftUnsignedInt8, false},
        {bftSignedInt64, int64_t{1} << 40, bftSignedInt32, false},
        {bftSignedInt64, int64_t{1} << 40, bftDate, false},
        {bftSignedInt64, int64_t{1} << 40, bftTime, false},
        {bftSignedInt16, -32768, bftSignedInt8, false},
        {bftUnsignedInt32, 4294967295LL, bftSignedInt32, false},
        {bftSignedInt16, -128, bftSignedInt8, true},
        {bftUnsignedInt32, 4294967295LL, bftSignedInt64, true},
        {bftSignedInt8, 0, bftUnsignedInt32, true},
    };
    for (const auto& c : cases) {
        auto v = Int(c.From, c.Value);
        const auto r = Raised([&] { v->Cast(c.To); });
        EXPECT_EQ(r.Code, c.Ok ? 0 : 30051) << c.Value << " " << int(c.From) << "->" << int(c.To);
        // Both branches expect the same number; on failure the type must be unchanged as well, so
        // a cast that changes the type before it checks the range would be caught.
        if (c.Ok) {
            EXPECT_EQ(v->AsInt64(), c.Value);
        } else {
            EXPECT_EQ(v->DataType(), c.From);
            EXPECT_EQ(v->AsInt64(), c.Value);
        }
    }
}

// Text that is not recognised as true reads as false and raises nothing: "yes" gives the same
// result as "0".
TEST_F(VariantConvertTest, TextToLogical) {
    const struct {
        const char* Text;
        bool Value;
    } cases[] = {{"true", true}, {"TRUE", true}, {"1", true}, {"yes", false}, {"0", false}};
    for (const auto& c : cases) {
        std::unique_ptr<TQR4Variant> v(Text(c.Text));
        EXPECT_EQ(v->AsBoolean(), c.Value) << c.Text;
    }
}

// Here the error can depend on the value and not just on the types. A date normally becomes text,
// yet QR4NoDate has none and raises 30052 like a pair without a conversion.
TEST_F(VariantConvertTest, UncoveredPairsRaise30052) {
    TQR4Variant noDate;
    noDate.SetAsQR4Date(QR4NoDate);
    EXPECT_EQ(Raised([&] { noDate.Cast(bftVarchar); }).Message,
              "Cannot cast from 'DATE' to 'STRING' - Native error: 30052");
    TQR4Variant logical;
    logical.SetAsBoolean(true);
    EXPECT_EQ(Raised([&] { logical.Cast(bftDate); }).Message,
              "Cannot cast from 'LOGICAL' to 'DATE' - Native error: 30052");
    TQR4Variant cur;
    cur.SetAsCurrency(1);
    EXPECT_EQ(Raised([&] { cur.Cast(bftTime); }).Code, 30052);
}

TEST_F(VariantConvertTest, DatesTimesAndCurrency) {
    TQR4Variant d;
    // The whole part is the day and the fraction the time: 0.75 * 86400000 = 64800000
    // milliseconds. Reading the date-time back as a number must return 1.75 exactly.
    d.SetAsDouble(1.75);
    d.Cast(bftDateTime);
    EXPECT_EQ(d.AsQR4DateTime(), (TQR4DateTime{1, 64800000}));
    EXPECT_EQ(d.AsDouble(), 1.75);
    EXPECT_EQ(d.AsExtended(), 1.75L);

    TQR4Variant day;
    day.SetAsQR4Date(734227);
    EXPECT_EQ(day.AsString(), "2011-03-31");
    std::unique_ptr<TQR4Variant> dayText(Text("2011-03-31"));
    EXPECT_EQ(dayText->AsQR4Date(), 734227);

    TQR4Variant time;
    time.SetAsQR4Time(45296000);
    EXPECT_EQ(time.AsString(), "12:34:56");
    std::unique_ptr<TQR4Variant> timeText(Text("12:34:56"));
    EXPECT_EQ(timeText->AsQR4Time(), 45296000);

    TQR4Variant cur;
    // Currency keeps four decimals and rounds the fifth, so 1.23456 reads as 1.2346 and not
    // 1.2345.
    cur.SetAsCurrency(1.23456);
    EXPECT_EQ(cur.AsString(), "1.2346");
}

// ConvertBuffer returns a new block and reports its size through the last but one argument; the
// caller must release the block with FreeAndNilMem, as is done after each call here.
TEST_F(VariantConvertTest, ConvertBufferOwnsItsResult) {
    const uint8_t five[4] = {5, 0, 0, 0};
    int32_t size = 0;
    void* text = ConvertBuffer(five, bftSignedInt32, bftWideVarchar, size);
    // Two bytes for the character "5" and two for the closing zero unit: the reported size of a
    // text result includes its terminator.
    EXPECT_EQ(size, 4);
    EXPECT_EQ(std::memcmp(text, "5\0\0\0", 4), 0);
    MemoryManager->FreeAndNilMem(text);
    // An unterminated BLOB source read within its size.
    const char blob[3] = {'4', '2', '7'};
    // The last argument limits the source to 2 of its 3 bytes. The result must be 42; reading on
    // to the '7' would give 427, whose low byte is 171.
    void* number = ConvertBuffer(blob, bftClob, bftSignedInt32, size, 2);
    EXPECT_EQ(static_cast<const uint8_t*>(number)[0], 42);
    MemoryManager->FreeAndNilMem(number);
}

// Known answers of ConvertBuffer: the bytes of the result, or the error code.
TEST_F(VariantConvertTest, ConversionTable) {
    using Bytes = std::vector<uint8_t>;
    // Builds the expected bytes with the writer of TQR4DateTime, so the table states dates and
    // times and not their byte layout.
    const auto dateTime = [](int32_t date, int32_t time) {
        Bytes b(8);
        TQR4DateTime{date, time}.WriteTo(b.data());
        return b;
    };
    // Copies the double bit for bit, as memcpy avoids both rounding and an invalid pointer cast.
    const auto dbl = [](double x) {
        Bytes b(8);
        std::memcpy(b.data(), &x, 8);
        return b;
    };
    // Multi-byte numbers are listed low byte first. 5e9 is 0x12A05F200; its low 32 bits would pass
    // as a positive day number, so the check must come before narrowing. In the last rows
    // 734000.999999999 is 0.0864 ms short of midnight, rounds to 86400000 ms and carries into day
    // 734001 with time 0.
    const struct {
        const char* What;
        Bytes Source;
        TQR4BaseFieldType From, To;
        Bytes Expected;
        int32_t Code;
    } cases[] = {
        // a wide CLOB is UTF-16 text, up to its first zero unit
        {"wide CLOB to text", {'a', 0, 'b', 0, 'c', 0}, bftWideClob, bftVarchar, {'a', 'b', 'c', 0}, 0},
        {"wide CLOB to wide text", {'a', 0, 'b', 0}, bftWideClob, bftWideVarchar, {'a', 0, 'b', 0, 0, 0}, 0},
        {"wide CLOB through the code page", {'a', 0, 0xE9, 0}, bftWideClob, bftVarchar, {'a', 0xE9, 0}, 0},
        {"wide CLOB number", {'4', 0, '2', 0}, bftWideClob, bftSignedInt32, {42, 0, 0, 0}, 0},
        {"wide CLOB stops at a zero unit", {'7', 0, 0, 0, '8', 0}, bftWideClob, bftSignedInt32, {7, 0, 0, 0}, 0},
        {"wide CLOB to CLOB", {'a', 0, 0xE9, 0}, bftWideClob, bftClob, {'a', 0xE9, 0}, 0},
        {"CLOB to wide CLOB", {'a', 'b'}, bftClob, bftWideClob, {'a', 0, 'b', 0, 0, 0}, 0},
        {"text to wide CLOB", {'a', 'b', 0}, bftVarchar, bftWideClob, {'a', 0, 'b', 0, 0, 0}, 0},
        {"wide text to CLOB", {'a', 0, 0xE9, 0, 0, 0}, bftWideVarchar, bftClob, {'a', 0xE9, 0}, 0},
        {"wide text to BLOB keeps its width", {'a', 0, 0, 0}, bftWideVarchar, bftBlob, {'a', 0, 0, 0}, 0},
        {"text to BLOB", {'a', 0}, bftVarchar, bftBlob, {'a', 0}, 0},
        // integers and day numbers are range-checked both ways
        {"Int64 5e9 to date", {0x00, 0xF2, 0x05, 0x2A, 0x01, 0, 0, 0}, bftSignedInt64, bftDate, {}, 30051},
        {"date 734201 to Int16", {0xF9, 0x33, 0x0B, 0x00}, bftDate, bftSignedInt16, {}, 30051},
        {"date 1000 to Int16", {0xE8, 0x03, 0, 0}, bftDate, bftSignedInt16, {0xE8, 0x03}, 0},
        // the last half millisecond of a day is the next midnight
        {"double to date-time carries a day", dbl(734000.999999999), bftDouble, bftDateTime, dateTime(734001, 0), 0},
        {"and below zero the day before", dbl(-2.99999999999), bftDouble, bftDateTime, dateTime(-3, 0), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Size and result start afresh for each row, so a call that raises cannot leave the block
        // of the row before in result.
        int32_t size = 0;
        void* result = nullptr;
        const auto r = Raised([&] {
            // The byte count of the source goes along because the wide CLOB rows have no closing
            // zero unit to stop at.
            result = ConvertBuffer(c.Source.data(), c.From, c.To, size, static_cast<int32_t>(c.Source.size()));
        });
        EXPECT_EQ(r.Code, c.Code);
        // When the conversion raises, the assignment never happens and there are no bytes to
        // compare or free; the code was checked already.
        if (result == nullptr) continue;
        const auto* p = static_cast<const uint8_t*>(result);
        // Compares exactly the reported size, so a missing or extra terminator byte fails the row
        // as well.
        EXPECT_EQ(Bytes(p, p + size), c.Expected);
        MemoryManager->FreeAndNilMem(result);
    }
    // The text of a wide CLOB value read and cast as text.
    TQR4Variant wide(bftWideClob);
    // Room for three UTF-16 units and a zero unit; the last two bytes are not written below and
    // rely on zeroed memory.
    auto* buffer = static_cast<uint8_t*>(MemoryManager->AllocMem(8));
    std::memcpy(buffer, "a\0b\0c\0", 6);
    wide.InternalSetBuffer(buffer, 6);
    EXPECT_EQ(wide.AsString(), "abc");
    // Follows the read on purpose: AsString must leave the wide CLOB usable for a cast, and the
    // cast must give the same text.
    wide.Cast(bftVarchar);
    EXPECT_EQ(wide.AsString(), "abc");
}

// ---- Comparison ---------------------------------------------------------------------------

TEST_F(VariantConvertTest, CompareTable) {
    auto text = [](const char* s, TQR4BaseFieldType t = bftVarchar) { return std::unique_ptr<TQR4Variant>(Text(s, t)); };
    auto integer = [](int64_t x, TQR4BaseFieldType t) {
        auto v = std::make_unique<TQR4Variant>(t);
        v->SetAsInt64(x);
        return v;
    };
    // A value with a type but no data counts as null, which is all the null rows need.
    auto nullOf = [](TQR4BaseFieldType t) { return std::make_unique<TQR4Variant>(t); };
    auto currency = [](double x) {
        auto v = std::make_unique<TQR4Variant>();
        v->SetAsCurrency(x);
        return v;
    };
    // A wide CLOB as the dataset hands it over: UTF-16 bytes and two zero bytes.
    auto wideClob = [](std::u16string_view text) {
        // Stores each unit low byte first by hand, so the bytes do not depend on the host order,
        // and passes a size without the two closing zero bytes.
        auto v = std::make_unique<TQR4Variant>(bftWideClob);
        const auto n = static_cast<int32_t>(2 * text.size());
        auto* buffer = static_cast<uint8_t*>(MemoryManager->AllocMem(n + 2));
        for (size_t i = 0; i < text.size(); ++i) {
            buffer[2 * i] = static_cast<uint8_t>(text[i]);
            buffer[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
        }
        v->InternalSetBuffer(buffer, n);
        return v;
    };
    auto wideText = [](std::u16string text) {
        auto v = std::make_unique<TQR4Variant>();
        v->SetAsWideString(text);
        return v;
    };
    auto dbl = [](double x) {
        auto v = std::make_unique<TQR4Variant>();
        v->SetAsDouble(x);
        return v;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto date = std::make_unique<TQR4Variant>();
    // Paired with a date-time on the same day at 50000000 ms. The two must be equal, so a date
    // against a date-time compares by day only.
    date->SetAsQR4Date(734227);
    auto dateTime = std::make_unique<TQR4Variant>();
    dateTime->SetAsQR4DateTime({734227, 50000000});
    struct Case {
        std::unique_ptr<TQR4Variant> A, B;
        // Passed to Compare in this order. With Tfnl false a null is below any value shown and
        // equal to another null; with Tfnl true the result says instead which side was null.
        bool Tfnl, Ci, Partial;
        TQR4CompareResult Expected;
    };
    // Case-sensitive "abc" is below "ABC", the reverse of their byte order, since texts follow the
    // collation. In the partial rows the longer left text equals the right one when it begins with
    // it. Currency 2.7 against integer 2 would come out equal if the currency were cut to an
    // integer, so both orders are checked.
    Case cases[] = {
        {text("abc"), text("ABC"), false, true, false, cmprEqual},
        {text("abc"), text("ABC"), false, false, false, cmprLower},
        {text("abcdef"), text("abc"), false, false, true, cmprEqual},
        {integer(-1, bftSignedInt8), integer(100, bftUnsignedInt16), false, false, false, cmprLower},
        {integer(100, bftUnsignedInt16), integer(-1, bftSignedInt8), false, false, false, cmprGreater},
        {integer(-1, bftSignedInt32), integer(4000000000, bftUnsignedInt32), false, false, false, cmprLower},
        {std::move(date), std::move(dateTime), false, false, false, cmprEqual},
        {nullOf(bftSignedInt32), integer(5, bftSignedInt32), false, false, false, cmprLower},
        {nullOf(bftSignedInt32), integer(5, bftSignedInt32), true, false, false, cmprLeftNull},
        {nullOf(bftSignedInt32), nullOf(bftSignedInt32), false, false, false, cmprEqual},
        {nullOf(bftSignedInt32), nullOf(bftSignedInt32), true, false, false, cmprBothNull},
        {text("abc", bftClob), text("abd", bftClob), false, false, false, cmprLower},
        {text("abc", bftClob), text("abc"), false, false, false, cmprEqual},
        {text("abd"), text("abc", bftClob), false, false, false, cmprGreater},
        {text("abc", bftClob), text("abd"), false, false, false, cmprLower},
        // currency with an integer meets as currency in both orders
        {currency(2.7), integer(2, bftSignedInt32), false, false, false, cmprGreater},
        {integer(2, bftSignedInt32), currency(2.7), false, false, false, cmprLower},
        {currency(-0.5), integer(-1, bftSignedInt8), false, false, false, cmprGreater},
        {currency(-0.5), currency(-0.25), false, false, false, cmprLower},
        // doubles: an unordered pair is equal, as are the two zeros
        {dbl(-1.5), dbl(-1.25), false, false, false, cmprLower},
        {dbl(nan), dbl(1.0), false, false, false, cmprEqual},
        {dbl(1.0), dbl(nan), false, false, false, cmprEqual},
        {dbl(-0.0), dbl(0.0), false, false, false, cmprEqual},
        {dbl(2.5), integer(2, bftSignedInt32), false, false, false, cmprGreater},
        // a wide CLOB is UTF-16 text against texts of either width
        {wideClob(u"abc"), text("abc"), false, false, false, cmprEqual},
        {text("abd"), wideClob(u"abc"), false, false, false, cmprGreater},
        {wideClob(u"a\u00E9"), text("a\xE9"), false, false, false, cmprEqual},
        {text("ABC", bftClob), wideText(u"abc"), false, true, false, cmprEqual},
        {wideText(u"ABC"), text("abc", bftClob), false, false, false, cmprGreater},
        {wideClob(u"abcd"), text("abc"), false, false, true, cmprEqual},
        {wideClob(u"abc"), wideText(u"abc"), false, false, false, cmprEqual},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // Names the row by its index, as the values have no printable form of their own.
        EXPECT_EQ(c.A->Compare(*c.B, c.Tfnl, c.Ci, c.Partial), c.Expected) << "case " << i;
    }
}

// Numbers compare by value whatever their types. As bits, -1 is 4294967295 in 32 bits and would
// beat 5, and it equals 255 in a byte.
TEST_F(VariantConvertTest, SignedAndUnsignedCompareByValue) {
    struct Case {
        TQR4BaseFieldType TA;
        int64_t A;
        TQR4BaseFieldType TB;
        int64_t B;
        TQR4CompareResult Expected;
    };
    // Two rows catch shortcuts: the smallest int64 minus the largest wraps around to +1, so a
    // result taken from the difference has the wrong sign; and 4294967301 is 2^32 + 5, which looks
    // equal to 5 once cut to 32 bits.
    const Case cases[] = {
        {bftSignedInt8, -1, bftUnsignedInt32, 5, cmprLower},
        {bftUnsignedInt32, 5, bftSignedInt8, -1, cmprGreater},
        {bftSignedInt16, -1, bftUnsignedInt16, 1, cmprLower},
        {bftUnsignedInt32, 4000000000LL, bftSignedInt32, -1, cmprGreater},
        {bftSignedInt64, -1, bftUnsignedInt32, 4294967295LL, cmprLower},
        {bftUnsignedInt8, 255, bftSignedInt8, -1, cmprGreater},
        {bftUnsignedInt16, 65535, bftSignedInt16, -1, cmprGreater},
        {bftSignedInt8, 7, bftUnsignedInt32, 7, cmprEqual},
        {bftSignedInt64, std::numeric_limits<int64_t>::min(), bftSignedInt64, std::numeric_limits<int64_t>::max(),
         cmprLower},
        {bftSignedInt32, -5, bftSignedInt32, 3, cmprLower},
        {bftSignedInt32, 5, bftSignedInt64, 5, cmprEqual},
        {bftSignedInt64, 4294967301LL, bftSignedInt32, 5, cmprGreater},
    };
    for (const auto& c : cases) {
        auto a = Int(c.TA, c.A);
        auto b = Int(c.TB, c.B);
        EXPECT_EQ(a->Compare(*b, false, false, false), c.Expected) << c.A << " vs " << c.B;
    }
}

namespace owned {

// Texts longer than any stack buffer compare to their last character.
TEST_F(VariantConvertTest, LongTextsCompareToTheEnd) {
    // 5000 equal characters come before the one that differs, so a comparison that stops at a
    // fixed buffer length reports equal and fails the first two rows.
    const std::string base(5000, 'q');
    const std::u16string wideBase(5000, u'q');
    struct Case {
        char LastA, LastB;
        bool CaseInsensitive;
        TQR4CompareResult Expected;
    };
    const Case cases[] = {
        {'a', 'b', false, cmprLower}, {'b', 'a', false, cmprGreater}, {'a', 'A', true, cmprEqual},
        {'a', 'a', false, cmprEqual},
    };
    for (const auto& c : cases) {
        auto a = Text(base + c.LastA);
        auto b = Text(base + c.LastB);
        EXPECT_EQ(a->Compare(*b, false, c.CaseInsensitive, false), c.Expected) << c.LastA << c.LastB;
        TQR4Variant wa(bftWideVarchar), wb(bftWideVarchar);
        // The same texts take 10002 bytes here, which also covers a limit counted in bytes.
        // Widening the last letter by a cast is enough because the letters used are ASCII.
        wa.SetAsWideString(wideBase + char16_t(c.LastA));
        wb.SetAsWideString(wideBase + char16_t(c.LastB));
        EXPECT_EQ(wa.Compare(wb, false, c.CaseInsensitive, false), c.Expected) << "wide " << c.LastA << c.LastB;
    }
}

}  // namespace owned

// Text buffers of either width, ASCII or not, in both case modes and with a prefix length,
// compare as the collator compares the texts themselves.
TEST_F(VariantConvertTest, TextBuffersCompareAsTheCollator) {
    // Each alphabet holds a letter in both cases, so the case mode matters, and adds digits,
    // punctuation or bytes above 0x7F. Short alphabets make equal texts and shared prefixes
    // frequent.
    const std::string alphabets[] = {"aAbB -", "xX9_.", "eE\xE9\xC9", "zZ01'", "aA\x80\x9F\xFF"};
    // A fixed seed gives the same sequence in each run, so a failing pair can be reproduced.
    std::mt19937 random(29);
    auto wideBytes = [](const std::string& text) {
        std::vector<uint8_t> bytes;
        for (char c : text) {
            // The cast to unsigned char matters where char is signed: 0xE9 would otherwise be
            // passed as a negative number. The code page then supplies the UTF-16 unit.
            const char16_t unit = platform::AnsiCharToWide(static_cast<unsigned char>(c));
            bytes.push_back(static_cast<uint8_t>(unit));
            bytes.push_back(static_cast<uint8_t>(unit >> 8));
        }
        bytes.insert(bytes.end(), {0, 0});
        return bytes;
    };
    for (const std::string& alphabet : alphabets) {
        for (int i = 0; i < 3000; ++i) {
            // Lengths run from 0 to 6, so empty texts are compared too.
            std::string a(random() % 7, ' '), b(random() % 7, ' ');
            for (char& c : a) c = alphabet[random() % alphabet.size()];
            for (char& c : b) c = alphabet[random() % alphabet.size()];
            const bool ci = random() % 2 == 0;
            // About one pair in three gets a prefix length from 0 to 4; the others get -1, meaning
            // no limit.
            const int32_t length = random() % 3 == 0 ? static_cast<int32_t>(random() % 5) : -1;
            // States the rule for the length: it cuts only when it is above 0 and shorter than the
            // text, so 0 means the whole text just as -1 does. With length 3, "aAbB" becomes "aAb"
            // and "aA" stays.
            const auto cut = [length](const std::string& t) {
                const bool shorter = length > 0 && static_cast<size_t>(length) < t.size();
                return shorter ? t.substr(0, static_cast<size_t>(length)) : t;
            };
            // The collator sees the texts already cut, and its result must match exactly, not just
            // in sign.
            const int expected = platform::CompareTextAnsi(cut(a), cut(b), ci);
            // Adds the terminator explicitly, and the sizes passed below include it; it must not
            // influence the order.
            const std::string za = a + '\0', zb = b + '\0';
            for (TQR4BaseFieldType t : {bftVarchar, bftChar, bftClob})
                ASSERT_EQ(CompareBuffersSign(za.data(), zb.data(), t, t, false, false, length, ci,
                                             static_cast<int32_t>(za.size()), static_cast<int32_t>(zb.size())),
                          expected)
                    << a << " | " << b << " ci " << ci << " length " << length;
            const std::vector<uint8_t> wa = wideBytes(a), wb = wideBytes(b);
            // Uses the same length and expected result as the narrow buffers, so the length counts
            // characters and not bytes.
            ASSERT_EQ(CompareBuffersSign(wa.data(), wb.data(), bftWideVarchar, bftWideVarchar, false, false, length, ci,
                                         static_cast<int32_t>(wa.size()), static_cast<int32_t>(wb.size())),
                      expected)
                << "wide " << a << " | " << b;
        }
    }
}

// Two different failures: BLOB values have no order even among themselves and raise 30047, while a
// date and a logical are each comparable but not with one another and raise 30044.
TEST_F(VariantConvertTest, CompareErrors) {
    std::unique_ptr<TQR4Variant> b1(Text("a", bftBlob));
    std::unique_ptr<TQR4Variant> b2(Text("b", bftBlob));
    EXPECT_EQ(Raised([&] { (void)b1->Compare(*b2, false, false, false); }).Message,
              "Unknown DataType: 'BLOB' - Native error: 30047");
    TQR4Variant date;
    date.SetAsQR4Date(1);
    TQR4Variant logical;
    logical.SetAsBoolean(true);
    EXPECT_EQ(Raised([&] { (void)date.Compare(logical, false, false, false); }).Message,
              "Cannot compare Incompatible DataTypes: 'DATE' and 'LOGICAL' - Native error: 30044");
    // Null pointers with both null flags false contradict each other and raise 30140.
    EXPECT_EQ(Raised([&] {
                  (void)CompareBuffers(nullptr, nullptr, bftSignedInt32, bftSignedInt32, false, false, -1, false);
              }).Code,
              30140);
    // With the first flag true and the second false the left side is below, and the result is -1
    // although both pointers are null: the flags decide before any buffer is read.
    EXPECT_EQ(CompareBuffersSign(nullptr, nullptr, bftSignedInt32, bftSignedInt32, true, false, -1, false), -1);
}

TEST_F(VariantConvertTest, LoadedClobComparesWithinItsBuffer) {
    // No trailing zeros after "abc": the comparison must stop at DataSize (ASan checks).
    platform::TMemoryStream s;
    // The bytes end with the text itself, so the loaded value gets no terminator from the stream.
    const uint8_t bytes[] = {0x13, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'};
    s.WriteBuffer(bytes, sizeof bytes);
    // Writing leaves the position at the end; without going back to 0 the load would find nothing
    // to read.
    s.SetPosition(0);
    TQR4Variant clob;
    clob.LoadFromStream(s);
    // Exactly three bytes, so reading even one byte past the text leaves the block and is caught
    // by an address checker.
    void* raw = MemoryManager->GetMem(3);
    std::memcpy(raw, "abc", 3);
    TQR4Variant unterminated;
    unterminated.SetData(raw, 3, bftClob, false, true);
    std::unique_ptr<TQR4Variant> text(Text("abc"));
    // The three pairs put buffers without a terminator on the left, on both sides and on the
    // right, as each side needs its own limit.
    EXPECT_EQ(clob.Compare(*text, false, false, false), cmprEqual);
    EXPECT_EQ(unterminated.Compare(clob, false, false, false), cmprEqual);
    EXPECT_EQ(text->Compare(unterminated, false, false, false), cmprEqual);
}

// ---- Hash -----------------------------------------------------------------------------------

TEST_F(VariantConvertTest, BinaryHash) {
    // A null value hashes to one constant whatever its type, bftUnknown included.
    for (auto t : {bftSignedInt32, bftVarchar, bftBlob, bftUnknown}) EXPECT_EQ(TQR4Variant(t).GetBinaryHash(), 0x73B58EAFu);
    TQR4Variant five;
    five.SetAsInteger(5);
    EXPECT_EQ(five.GetBinaryHash(), 0xA5B21007u);
    std::unique_ptr<TQR4Variant> abc(Text("abc"));
    EXPECT_EQ(abc->GetBinaryHash(), 0x740B361Cu);
    // The initialiser sets the other seven bytes to zero. The padded value must hash like the
    // plain "abc" above, so the padding of a fixed-length text stays out of the hash.
    char padded[10] = {'a', 'b', 'c'};
    TQR4Variant fixed;
    fixed.SetData(padded, 10, bftChar, true);
    EXPECT_EQ(fixed.GetBinaryHash(), 0x740B361Cu);
}

}  // namespace
}  // namespace qr4
