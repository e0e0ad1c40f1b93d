/*
 * Pins down how two field types combine into one and how a stored value is converted from one type
 * to another. The promotion tests compare every ordered pair of storage types with a text table,
 * then repeat pairs where operand order matters. The conversion tests build source bytes with
 * small helpers, pass them through the fixture's Convert, and compare the resulting bytes, error
 * code or message. Convert turns an exception into an Outcome, so successes and failures run
 * through the same path, and it also checks the size and release of the allocated buffer.
 */
#include "qrd/foundation/QRDTypeConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "tests/qrd/foundation/ValueTestSupport.h"

namespace qrd {
namespace {

using Bytes = std::vector<uint8_t>;
using value_test::Show;

// ---- Promotion ------------------------------------------------------------------

// Rows: left type, then the result for each right type in the order of the header.
const char* const PromotionRows[] = {
    "Ch Ch WCh Vc WVc Ch Ch Ch Ch Ch Ch Ch Ch Ch Ch Da Ti DT - Ch WCh Ch Ch",
    "WCh WCh WCh WCh WVc WCh WCh WCh WCh WCh WCh WCh WCh WCh WCh Da Ti DT - Ch WCh WCh WCh",
    "Vc Vc WCh Vc WVc Vc Vc Vc Vc Vc Vc Vc Vc Vc Vc Da Ti DT - Ch WCh Vc Vc",
    "WVc WVc WVc WVc WVc WVc WVc WVc WVc WVc WVc WVc WVc WVc WVc Da Ti DT - Ch WCh WVc WVc",
    "I8 Ch WCh Vc WVc I8 I16 I32 I64 I16 U16 U32 Sg Db Ex Da Ti DT - - - I8 Cu",
    "I16 Ch WCh Vc WVc I16 I16 I32 I64 I16 U16 U32 Sg Db Ex Da Ti DT - - - I16 Cu",
    "I32 Ch WCh Vc WVc I32 I32 I32 I64 I32 I32 I64 Sg Db Ex Da Ti DT - - - I32 Cu",
    "I64 Ch WCh Vc WVc I64 I64 I64 I64 I64 I64 I64 Sg Db Ex Da Ti DT - - - I64 Cu",
    "U8 Ch WCh Vc WVc I16 I16 I32 I64 U8 U16 U32 Sg Db Ex Da Ti DT - - - U8 Cu",
    "U16 Ch WCh Vc WVc I32 I32 I32 I64 U16 U16 U32 Sg Db Ex Da Ti DT - - - U16 Cu",
    "U32 Ch WCh Vc WVc I64 I64 I64 I64 U32 U32 U32 Sg Db Ex Da Ti DT - - - U32 Cu",
    "Sg Ch WCh Vc WVc Sg Sg Sg Sg Sg Sg Sg Sg Db Ex Da Ti DT - - - Sg Cu",
    "Db Ch WCh Vc WVc Db Db Db Db Db Db Db Db Db Ex Da Ti DT - - - Db Cu",
    "Ex Ch WCh Vc WVc Ex Ex Ex Ex Ex Ex Ex Ex Ex Ex Da Ti DT - - - Ex Cu",
    "Da Da Da Da Da Da Da Da Da Da Da Da Da Da Da Da DT Da - - - - -",
    "Ti Ti Ti Ti Ti Ti Ti Ti Ti Ti Ti Ti Ti Ti Ti DT Ti Ti - - - - -",
    "DT DT DT DT DT DT DT DT DT DT DT DT DT DT DT Da Ti DT - - - - -",
    "Bl - - - - - - - - - - - - - - - - - - - - - -",
    "Cl Ch WCh Vc WVc - - - - - - - - - - - - - - Cl WCl - -",
    "WCl WCh WCh WVc WVc - - - - - - - - - - - - - - WCl WCl - -",
    "Lg Ch WCh Vc WVc I8 I16 I32 I64 U8 U16 U32 Sg Db Ex - - - - - - Lg -",
    "Cu Ch WCh Vc WVc Cu Cu Cu Cu Cu Cu Cu Sg Db Ex - - - - - - - Cu",
};

// Maps the short names in PromotionRows to types; "-" stands for a pair with no common type.
// Lookups use at(), which throws on a misspelt name, so a typing error in the table cannot pass as
// a valid entry.
const std::map<std::string, TQRDBaseFieldType> Abbreviations = {
    {"-", bftUnknown},         {"Ch", bftChar},           {"WCh", bftWideChar},    {"Vc", bftVarchar},
    {"WVc", bftWideVarchar},   {"I8", bftSignedInt8},     {"I16", bftSignedInt16}, {"I32", bftSignedInt32},
    {"I64", bftSignedInt64},   {"U8", bftUnsignedInt8},   {"U16", bftUnsignedInt16}, {"U32", bftUnsignedInt32},
    {"Sg", bftSingle},         {"Db", bftDouble},         {"Ex", bftExtended},     {"Da", bftDate},
    {"Ti", bftTime},           {"DT", bftDateTime},       {"Bl", bftBlob},         {"Cl", bftClob},
    {"WCl", bftWideClob},      {"Lg", bftLogical},        {"Cu", bftCurrency},
};

TEST(QRDTypeConversionTest, PromotionTableAllCells) {
    // Expected result of every ordered pair of the 26 storage types.
    TQRDBaseFieldType expected[26][26] = {};
    // The first word of a row names its left type, so rows may stand in any order. Types without a
    // row or column, such as bftBytes, keep the zero the array was initialised with and are still
    // compared below.
    for (const char* row : PromotionRows) {
        std::istringstream words(row);
        std::string word;
        words >> word;
        const TQRDBaseFieldType left = Abbreviations.at(word);
        // Columns are matched by ordinal, so the words must follow the enumerators from bftChar to
        // bftCurrency without a gap. In the I8 row the ninth result belongs to U8 and is I16, the
        // smallest signed type that holds both ranges. The assertion stops the test at a row that
        // is too short.
        for (int right = bftChar; right <= bftCurrency; ++right) {
            ASSERT_TRUE(words >> word);
            expected[left][right] = Abbreviations.at(word);
        }
    }
    for (int left = 0; left < 26; ++left)
        for (int right = 0; right < 26; ++right)
            EXPECT_EQ(GetCompatibleBaseFieldType(static_cast<TQRDBaseFieldType>(left), static_cast<TQRDBaseFieldType>(right)),
                      expected[left][right])
                << left << " with " << right;
    // An ordinal past the 26 types must give bftUnknown rather than index outside a table.
    EXPECT_EQ(GetCompatibleBaseFieldType(static_cast<TQRDBaseFieldType>(200), bftChar), bftUnknown);
}

// Swapping the operands can change the result, so callers must keep left and right in order. Int8
// with UInt16 gives UInt16, while UInt16 with Int8 gives Int32; Currency with Double gives Double,
// and the reverse gives Currency. A few symmetric pairs are listed as well, for contrast.
TEST(QRDTypeConversionTest, PromotionAsymmetricCells) {
    struct Case {
        TQRDBaseFieldType Left, Right, Result;
    };
    const Case cases[] = {
        {bftSignedInt8, bftUnsignedInt16, bftUnsignedInt16}, {bftUnsignedInt16, bftSignedInt8, bftSignedInt32},
        {bftCurrency, bftSignedInt32, bftCurrency},          {bftSignedInt32, bftCurrency, bftCurrency},
        {bftCurrency, bftDouble, bftDouble},                 {bftDouble, bftCurrency, bftCurrency},
        {bftVarchar, bftClob, bftChar},                      {bftClob, bftVarchar, bftVarchar},
        {bftLogical, bftCurrency, bftUnknown},               {bftCurrency, bftLogical, bftUnknown},
        {bftDate, bftDateTime, bftDate},                     {bftDateTime, bftDate, bftDate},
        {bftTime, bftDate, bftDateTime},                     {bftWideChar, bftVarchar, bftWideChar},
        {bftVarchar, bftWideChar, bftWideChar},              {bftBytes, bftBytes, bftUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetCompatibleBaseFieldType(c.Left, c.Right), c.Result) << int(c.Left) << " " << int(c.Right);
}

TEST(QRDTypeConversionTest, AdvancedPromotionAndWidths) {
    struct Case {
        TQRDAdvancedFieldType Left, Right, Result;
    };
    // The advanced types follow the same left-sensitive pattern: an auto-increment on the left
    // stays one, but on the right it yields to the plain integer. Shortint with Byte becomes
    // Smallint, just as I8 with U8 becomes I16 in the table above.
    const Case cases[] = {
        {aftAutoInc, aftInteger, aftAutoInc},  {aftInteger, aftAutoInc, aftInteger},
        {aftSmallint, aftCardinal, aftCardinal}, {aftShortint, aftByte, aftSmallint},
        {aftBoolean, aftCurrency, aftUnknown}, {aftTimeStamp, aftDate, aftDate},
        {aftDate, aftTime, aftDateTime},       {aftGraphic, aftBlob, aftUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetCompatibleAdvancedFieldType(c.Left, c.Right), c.Result) << int(c.Left) << " " << int(c.Right);

    struct WidthCase {
        TQRDBaseFieldType Left, Right;
        bool Same;
    };
    // Two types match when both hold text with characters of the same width, and CLOBs count as
    // text here. Types that are not text give false even when compared with themselves, as Int32
    // and BLOB show, so this is no test for equal types.
    const WidthCase widths[] = {
        {bftClob, bftVarchar, true},         {bftWideClob, bftChar, false},    {bftWideClob, bftWideChar, true},
        {bftChar, bftVarchar, true},         {bftSignedInt32, bftSignedInt32, false}, {bftVarchar, bftBlob, false},
        {bftWideVarchar, bftWideChar, true}, {bftBlob, bftBlob, false},
    };
    for (const WidthCase& c : widths)
        EXPECT_EQ(IsSameStringWidth(c.Left, c.Right), c.Same) << int(c.Left) << " " << int(c.Right);
}

// ---- Conversion helpers -----------------------------------------------------------

struct Value {
    TQRDBaseFieldType Type;
    // The stored form, byte for byte, including the terminator where the type has one.
    Bytes Data;
};

// Text in character and varchar fields ends with a zero byte that counts towards the source size.
// A BLOB type gets none, because its length is given by the size alone: "abc" takes four bytes as
// varchar and three as CLOB.
Value Ansi(TQRDBaseFieldType type, std::string_view text) {
    Bytes b(text.begin(), text.end());
    if (!IsBLOBFieldType(type))
        b.push_back(0);
    return {type, b};
}
Value Varchar(std::string_view text) { return Ansi(bftVarchar, text); }
// Each UTF-16 unit is written low byte first, whatever the host's byte order, and the terminator
// is two zero bytes. "a" followed by U+00E9 becomes 61 00 E9 00 00 00 in a varchar; a wide CLOB
// would lack the last two bytes.
Value Wide(TQRDBaseFieldType type, std::u16string_view text) {
    Bytes b;
    for (const char16_t c : text) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    if (!IsBLOBFieldType(type)) {
        b.push_back(0);
        b.push_back(0);
    }
    return {type, b};
}
// Stores the low bytes of the two's complement value, least significant first, in as many bytes as
// the type occupies. For example -5 as Int8 is the single byte FB. The value is not range-checked,
// so a case must pass one that fits the type.
Value Int(TQRDBaseFieldType type, int64_t v) {
    Bytes b(static_cast<std::size_t>(GetBaseFieldTypeSize(type, 0)));
    for (std::size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * i));
    return {type, b};
}
// Currency takes the last branch and is therefore stored as an eight-byte double, not as a scaled
// integer. This is why a currency can hold 1.23456 although its text form shows four decimals. Use
// this only with floating types and currency, since the last branch writes eight bytes whatever
// the size of the block.
Value Float(TQRDBaseFieldType type, long double v) {
    Bytes b(static_cast<std::size_t>(GetBaseFieldTypeSize(type, 0)));
    if (type == bftSingle)
        WriteSingleLE(b.data(), static_cast<float>(v));
    else if (type == bftExtended)
        WriteExtendedLE(b.data(), v);
    else
        WriteDoubleLE(b.data(), static_cast<double>(v));
    return {type, b};
}
// A date is a day number where day 1 is 1 January of year 1: 734137 days to the end of 2010 plus
// 64 more give 734201 for 2011-03-05. A time is in milliseconds since midnight, so 14:30 is 14 *
// 3600000 + 30 * 60000 = 52200000.
Value DT(TQRDBaseFieldType type, int32_t date, int32_t time) {
    Bytes b(8);
    WriteQRDDateTimeLE(b.data(), TQRDDateTime{date, time});
    // The shorter types keep four bytes. Cutting the pair down leaves the date, so a time has to
    // be written over it afterwards.
    if (type != bftDateTime)
        b.resize(4);
    if (type == bftTime)
        WriteUInt32LE(b.data(), static_cast<uint32_t>(time));
    return {type, b};
}
// A logical is two bytes wide. Conversions to it write FFFF for true, while as a source any
// nonzero pattern tried here, such as 1, counts as true.
Value Logical(uint16_t raw) { return Int(bftLogical, raw); }
// Takes the bytes as they are, for BLOB contents, sources shorter than their type and types the
// other helpers do not build.
Value Raw(TQRDBaseFieldType type, Bytes data) { return {type, std::move(data)}; }

// The outcome of a conversion: the bytes, or the error's code and message.
struct Outcome {
    // Stays empty when the conversion throws; Code and Message are then filled instead, and a Code
    // of 0 means success.
    Bytes Data;
    int32_t Code = 0;
    std::u16string Message;
};

class QRDTypeConversionFixture : public ::testing::Test {
protected:
    // The test framework builds a new fixture for each test, so the manager and its allocation
    // total are not shared between tests.
    TQRDMemoryManagerHolder FHolder;
    TQRDMemoryManager& Memory() { return FHolder.Manager(); }

    // Runs one conversion and reports its outcome without letting an EQRDException escape, so one
    // failing case does not end the loop over the others.
    Outcome Convert(const Value& v, TQRDBaseFieldType to) {
        // The source lies in a block of exactly its size, so a read past it is caught.
        std::unique_ptr<uint8_t[]> source(new uint8_t[v.Data.size() + (v.Data.empty() ? 1 : 0)]);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // a length of zero.
        if (!v.Data.empty())
            std::memcpy(source.get(), v.Data.data(), v.Data.size());
        Outcome out;
        // Taken before the call, so the catch branch can tell whether a failed conversion left a
        // buffer behind.
        const int64_t before = Memory().TotalMemAllocated();
        try {
            // Starts at an impossible size, so a conversion that forgets to report one fails the
            // comparison with the manager's figure.
            int32_t size = -1;
            void* buffer = ConvertBuffer(source.get(), static_cast<int32_t>(v.Data.size()), v.Type, to, size);
            EXPECT_EQ(Memory().GetMemoryBufferSize(buffer), size);
            // The result belongs to the caller. Its bytes are copied out first because the buffer
            // is released on the next line.
            out.Data.assign(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + size);
            Memory().FreeAndNilMem(buffer);
        } catch (const EQRDException& e) {
            out.Code = e.NativeError;
            out.Message = e.Message();
            EXPECT_EQ(Memory().TotalMemAllocated(), before) << "allocated on failure";
        }
        return out;
    }
};

// ---- Conversions with known answers ---------------------------------------------------

TEST_F(QRDTypeConversionFixture, KnownAnswers) {
    struct Case {
        // Names the case in failure messages, since the loop reports one shared source line for
        // the whole table.
        const char* What;
        // Text is parsed with surrounding blanks, an exponent, or a hexadecimal prefix of $ or 0x.
        // For a logical, "true" in either case and "1" mean true, while "yes", "2" and the empty
        // text give false instead of an error.
        Value From;
        // Between date, time and integer types the raw number is carried over without rescaling,
        // so date 734201 becomes time 734201. When a date-time is made from one half, the other is
        // set to QRDNoDate or QRDNoTime; when it is turned into a double, a missing date counts as
        // zero, so noon alone gives 0.5.
        TQRDBaseFieldType To;
        // Only Data takes part in the comparison; Type just selects the layout when the expected
        // bytes are built.
        Value Expected;
    };
    // A double's fraction times 86400000 gives the time: 1.75 is day 1 and 64800000. For
    // 734000.999999999 the product rounds to 86400000, a full day, so it carries to day 734001 at
    // time 0; below zero the carry goes down, from -2 to -3. The single 0.99999994 yields about
    // 86399994.85, is truncated, and needs no carry. A single printed as text is widened first,
    // hence 0.100000001490116. Text parsed as currency is rounded to four decimals, but a double
    // is stored unrounded.
    const Case cases[] = {
        {"text to double", Varchar("1.5"), bftDouble, Float(bftDouble, 1.5)},
        {"blanks and exponent", Varchar(" -2.5e3 "), bftDouble, Float(bftDouble, -2500)},
        {"text to extended", Varchar("1"), bftExtended, Raw(bftExtended, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F})},
        {"text to single", Varchar("0.1"), bftSingle, Float(bftSingle, 0.1f)},
        {"true", Varchar("true"), bftLogical, Logical(0xFFFF)},
        {"TRUE", Varchar("TRUE"), bftLogical, Logical(0xFFFF)},
        {"1", Varchar("1"), bftLogical, Logical(0xFFFF)},
        {"yes", Varchar("yes"), bftLogical, Logical(0)},
        {"2", Varchar("2"), bftLogical, Logical(0)},
        {"empty text to logical", Varchar(""), bftLogical, Logical(0)},
        {"hex text", Varchar("$FF"), bftSignedInt32, Int(bftSignedInt32, 255)},
        {"0x text", Varchar("0x10"), bftSignedInt16, Int(bftSignedInt16, 16)},
        {"above Int32", Varchar("3000000000"), bftUnsignedInt32, Int(bftUnsignedInt32, 3000000000LL)},
        {"Int64 text", Varchar("-9223372036854775808"), bftSignedInt64, Int(bftSignedInt64, INT64_MIN)},
        {"wide text", Wide(bftWideVarchar, u"42"), bftSignedInt8, Int(bftSignedInt8, 42)},
        {"text to date", Varchar("2011-03-05"), bftDate, DT(bftDate, 734201, 0)},
        {"text to time", Varchar("14:30"), bftTime, DT(bftTime, 0, 52200000)},
        {"text to date-time", Varchar("2011-03-05 14:30:00.250"), bftDateTime, DT(bftDateTime, 734201, 52200250)},
        {"text to currency", Varchar("1.23456"), bftCurrency, Float(bftCurrency, 1.2346)},
        {"double to text", Float(bftDouble, 1.5), bftVarchar, Varchar("1.5")},
        {"double to exponent text", Float(bftDouble, 1e20), bftVarchar, Varchar("1E20")},
        {"single widened", Float(bftSingle, 0.1f), bftVarchar, Varchar("0.100000001490116")},
        {"double to wide text", Float(bftDouble, -0.25), bftWideChar, Wide(bftWideChar, u"-0.25")},
        {"truncated", Float(bftDouble, 2.7), bftSignedInt32, Int(bftSignedInt32, 2)},
        {"truncated negative", Float(bftDouble, -2.7), bftSignedInt32, Int(bftSignedInt32, -2)},
        {"double to date-time", Float(bftDouble, 1.75), bftDateTime, DT(bftDateTime, 1, 64800000)},
        {"last half millisecond carried into the next day", Float(bftDouble, 734000.999999999), bftDateTime,
         DT(bftDateTime, 734001, 0)},
        {"and into the previous day below zero", Float(bftDouble, -2.99999999999), bftDateTime, DT(bftDateTime, -3, 0)},
        {"single never reaches a whole day", Float(bftSingle, 0.99999994f), bftDateTime, DT(bftDateTime, 0, 86399994)},
        {"double to time rounds", Float(bftDouble, 2.5), bftTime, DT(bftTime, 0, 2)},
        {"double to time rounds up", Float(bftDouble, 3.5), bftTime, DT(bftTime, 0, 4)},
        {"single to time truncates", Float(bftSingle, 3.5), bftTime, DT(bftTime, 0, 3)},
        {"time of day wraps", Float(bftDouble, 86400001), bftTime, DT(bftTime, 0, 1)},
        {"double to date", Float(bftDouble, -3.9), bftDate, DT(bftDate, -3, 0)},
        {"double to currency", Float(bftDouble, 1.23456), bftCurrency, Float(bftCurrency, 1.23456)},
        {"double to logical", Float(bftDouble, 0.0), bftLogical, Logical(0)},
        {"date-time to double", DT(bftDateTime, 10, 43200000), bftDouble, Float(bftDouble, 10.5)},
        {"date-time to extended", DT(bftDateTime, 10, 43200000), bftExtended, Float(bftExtended, 10.5)},
        {"date-time to currency", DT(bftDateTime, 10, 43200000), bftCurrency, Float(bftCurrency, 10.5)},
        {"date-time without date", DT(bftDateTime, QRDNoDate, 43200000), bftDouble, Float(bftDouble, 0.5)},
        {"date-time with neither", DT(bftDateTime, QRDNoDate, QRDNoTime), bftLogical, Logical(0)},
        {"date to text", DT(bftDate, 734201, 0), bftVarchar, Varchar("2011-03-05")},
        {"date-time to text", DT(bftDateTime, 734201, 52200000), bftVarchar, Varchar("2011-03-05 14:30:00")},
        {"date to wide text", DT(bftDate, 734201, 0), bftWideVarchar, Wide(bftWideVarchar, u"2011-03-05")},
        {"time to text", DT(bftTime, 0, 3600000), bftChar, Ansi(bftChar, "01:00:00")},
        {"date to time", DT(bftDate, 734201, 0), bftTime, DT(bftTime, 0, 734201)},
        {"time to date-time", DT(bftTime, 0, 5), bftDateTime, DT(bftDateTime, QRDNoDate, 5)},
        {"date to date-time", DT(bftDate, 7, 0), bftDateTime, DT(bftDateTime, 7, QRDNoTime)},
        {"date-time to time", DT(bftDateTime, 7, 9), bftTime, DT(bftTime, 0, 9)},
        {"date to integer", DT(bftDate, 734201, 0), bftSignedInt32, Int(bftSignedInt32, 734201)},
        {"date to a narrower integer that holds it", DT(bftDate, 1000, 0), bftSignedInt16, Int(bftSignedInt16, 1000)},
        {"Int64 to date", Int(bftSignedInt64, 734201), bftDate, DT(bftDate, 734201, 0)},
        {"no date to logical", DT(bftDate, QRDNoDate, 0), bftLogical, Logical(0)},
        {"currency to text", Float(bftCurrency, 1.23456), bftVarchar, Varchar("1.2346")},
        {"whole currency", Float(bftCurrency, 2), bftVarchar, Varchar("2")},
        {"currency to integer", Float(bftCurrency, 2.9), bftSignedInt32, Int(bftSignedInt32, 2)},
        {"logical to text", Logical(0xFFFF), bftVarchar, Varchar("True")},
        {"logical false to text", Logical(0), bftVarchar, Varchar("False")},
        {"logical to integer", Logical(0xFFFF), bftSignedInt32, Int(bftSignedInt32, 1)},
        {"logical keeps its bits", Logical(1), bftLogical, Logical(1)},
        {"logical to double", Logical(1), bftDouble, Float(bftDouble, 1)},
        {"integer to text", Int(bftSignedInt64, INT64_MIN), bftVarchar, Varchar("-9223372036854775808")},
        {"unsigned to text", Int(bftUnsignedInt32, 4294967295LL), bftVarchar, Varchar("4294967295")},
        {"integer widening", Int(bftSignedInt8, -5), bftSignedInt64, Int(bftSignedInt64, -5)},
        {"integer to extended", Int(bftSignedInt32, -7), bftExtended, Float(bftExtended, -7)},
        {"integer to date-time", Int(bftSignedInt32, 12), bftDateTime, DT(bftDateTime, 12, QRDNoTime)},
        {"integer to logical", Int(bftUnsignedInt8, 3), bftLogical, Logical(0xFFFF)},
        {"same type", Int(bftSignedInt32, 123456), bftSignedInt32, Int(bftSignedInt32, 123456)},
        {"text to BLOB", Varchar("ab"), bftBlob, Raw(bftBlob, {'a', 'b', 0})},
        {"wide text to BLOB", Wide(bftWideChar, u"ab"), bftBlob, Raw(bftBlob, {'a', 0, 'b', 0, 0, 0})},
        {"text to wide CLOB", Varchar("ab"), bftWideClob, Raw(bftWideClob, {'a', 0, 'b', 0, 0, 0})},
        {"wide text to CLOB", Wide(bftWideVarchar, u"a\u00E9"), bftClob, Raw(bftClob, {'a', 0xE9, 0})},
        {"text between widths", Varchar("a\xE9"), bftWideVarchar, Wide(bftWideVarchar, u"a\u00E9")},
        {"BLOB to BLOB", Raw(bftBlob, {0, 1, 0, 2}), bftBlob, Raw(bftBlob, {0, 1, 0, 2})},
        {"BLOB to CLOB", Raw(bftBlob, {0, 1, 0, 2}), bftClob, Raw(bftClob, {0, 1, 0, 2})},
        {"BLOB to wide CLOB", Raw(bftBlob, {0, 1, 0}), bftWideClob, Raw(bftWideClob, {0, 1, 0})},
        {"CLOB to wide CLOB", Ansi(bftClob, "abc"), bftWideClob, Raw(bftWideClob, {'a', 0, 'b', 0, 'c', 0})},
        {"wide CLOB to CLOB", Raw(bftWideClob, {'a', 0, 0xE9, 0}), bftClob, Raw(bftClob, {'a', 0xE9})},
        {"wide CLOB to text", Raw(bftWideClob, {'a', 0, 0xE9, 0}), bftVarchar, Varchar("a\xE9")},
        {"wide CLOB stops at zero", Raw(bftWideClob, {'7', 0, 0, 0, '8', 0}), bftSignedInt32, Int(bftSignedInt32, 7)},
        {"CLOB stops at zero", Raw(bftClob, {'4', '2', 0, '9'}), bftSignedInt32, Int(bftSignedInt32, 42)},
        {"BLOB without zero", Raw(bftBlob, {'a', 'b', 'c', 'd'}), bftVarchar, Varchar("abcd")},
        {"BLOB to wide text", Raw(bftBlob, {'h', 'i'}), bftWideChar, Wide(bftWideChar, u"hi")},
    };
    // For large objects, note which bytes survive. Text copied into a BLOB keeps its terminator,
    // and BLOB to CLOB or wide CLOB copies every byte unchanged, embedded zeros and odd lengths
    // included. CLOB to wide CLOB converts each character. Reading a CLOB as a number stops at the
    // first zero character, so '4' '2' 0 '9' gives 42.
    for (const Case& c : cases) {
        const Outcome out = Convert(c.From, c.To);
        EXPECT_EQ(out.Code, 0) << c.What << ": " << std::string(out.Message.begin(), out.Message.end());
        // Comparing bytes rather than values also catches a wrong terminator, or a logical whose
        // bits were changed when its type was not.
        EXPECT_EQ(Show(out.Data), Show(c.Expected.Data)) << c.What;
    }
}

// Two codes separate the failures. 30051 means the types can be converted but this value cannot:
// it does not parse, does not fit, or has too few source bytes. 30052 means the pair has no
// conversion, or the source holds nothing to convert, such as a missing date or an empty BLOB.
TEST_F(QRDTypeConversionFixture, Failures) {
    struct Case {
        const char* What;
        Value From;
        TQRDBaseFieldType To;
        // Empty text shows that the code depends on the target: to an integer it fails to parse
        // and gives 30051, to varchar or BLOB it counts as no value and gives 30052. A missing
        // date likewise gives 30052 as text but 30051 as UInt32.
        int32_t Code;
    };
    // Values must be refused, not wrapped: Int32 300 would otherwise turn into 44 as Int8, and
    // Int8 -1 into 4294967295 as UInt32. Fractions are dropped before the range check, so 300.9 is
    // tested as 300 and still exceeds 255. Day numbers have to fit Int32, which rules out
    // 5000000000 and the unsigned 4000000000. Day 5000000 fits, but lies past 31 December 9999,
    // which is day 3652059, and has no text form.
    const Case cases[] = {
        {"too large for the target", Varchar("300"), bftUnsignedInt8, 30051},
        {"not a number", Varchar("abc"), bftSignedInt32, 30051},
        {"above UInt32", Varchar("5000000000"), bftUnsignedInt32, 30051},
        {"negative to unsigned text", Varchar("-1"), bftUnsignedInt16, 30051},
        {"empty text to integer", Varchar(""), bftSignedInt32, 30051},
        {"narrowing", Int(bftSignedInt32, 300), bftSignedInt8, 30051},
        {"negative to unsigned", Int(bftSignedInt8, -1), bftUnsignedInt32, 30051},
        {"above Int32", Float(bftDouble, 3e10), bftSignedInt32, 30051},
        {"truncated still too large", Float(bftDouble, 300.9), bftUnsignedInt8, 30051},
        {"beyond Int64", Float(bftExtended, 1e19L), bftSignedInt64, 30051},
        {"NaN to integer", Float(bftDouble, NAN), bftSignedInt32, 30051},
        {"floating overflow", Float(bftDouble, 1e300), bftSingle, 30051},
        {"date out of range", Float(bftDouble, 1e10), bftDate, 30051},
        {"bad date text", Varchar("2011-13-05"), bftDate, 30051},
        {"bad float text", Varchar("1,5"), bftDouble, 30051},
        {"source too short", Raw(bftSignedInt32, {1, 2}), bftVarchar, 30051},
        {"date outside the calendar", DT(bftDate, 5000000, 0), bftVarchar, 30051},
        {"no date to text", DT(bftDate, QRDNoDate, 0), bftVarchar, 30052},
        {"no time to text", DT(bftTime, 0, QRDNoTime), bftVarchar, 30052},
        {"neither to text", DT(bftDateTime, QRDNoDate, QRDNoTime), bftWideVarchar, 30052},
        {"empty text", Varchar(""), bftVarchar, 30052},
        {"empty text to BLOB", Varchar(""), bftBlob, 30052},
        {"empty BLOB", Raw(bftBlob, {}), bftClob, 30052},
        {"empty CLOB to text", Raw(bftClob, {}), bftChar, 30052},
        {"integer to BLOB", Int(bftSignedInt32, 5), bftBlob, 30052},
        {"bytes to text", Raw(bftBytes, {1}), bftVarchar, 30052},
        {"bytes to bytes", Raw(bftBytes, {1}), bftBytes, 30052},
        {"text to bytes", Varchar("1"), bftBytes, 30052},
        {"logical to date", Logical(1), bftDate, 30052},
        {"logical to currency", Logical(1), bftCurrency, 30052},
        {"currency to date", Float(bftCurrency, 1), bftDate, 30052},
        {"date to CLOB", DT(bftDate, 1, 0), bftClob, 30052},
        {"unknown", Raw(bftUnknown, {1}), bftVarchar, 30052},
        // integers and day numbers are range-checked both ways
        {"Int64 5e9 to date", Int(bftSignedInt64, 5000000000LL), bftDate, 30051},
        {"Int64 below Int32 to time", Int(bftSignedInt64, -5000000000LL), bftTime, 30051},
        {"UInt32 4e9 to date-time", Int(bftUnsignedInt32, 4000000000LL), bftDateTime, 30051},
        {"date 734201 to Int16", DT(bftDate, 734201, 0), bftSignedInt16, 30051},
        {"time to UInt8", DT(bftTime, 0, 3600000), bftUnsignedInt8, 30051},
        {"date-time to Int8", DT(bftDateTime, 734201, 5), bftSignedInt8, 30051},
        {"no date to UInt32", DT(bftDate, QRDNoDate, 0), bftUnsignedInt32, 30051},
    };
    for (const Case& c : cases) {
        const Outcome out = Convert(c.From, c.To);
        // When a conversion succeeds unexpectedly, the bytes it produced are shown, because the
        // code alone would just read 0.
        EXPECT_EQ(out.Code, c.Code) << c.What << " gave " << Show(out.Data);
    }
}

// The message names both types by their SQL-style names rather than the enumerators, so varchar
// appears as STRING and Int32 as INTEGER. A type without such a name appears as 'Unknown', and the
// native error code is appended to the text.
TEST_F(QRDTypeConversionFixture, ErrorTexts) {
    struct Case {
        Value From;
        TQRDBaseFieldType To;
        std::u16string Message;
    };
    const Case cases[] = {
        {Varchar("300"), bftUnsignedInt8, u"Cannot cast from 'STRING' to 'UNSIGNEDINT8' - Native error: 30051"},
        {Int(bftSignedInt32, 5), bftBlob, u"Cannot cast from 'INTEGER' to 'BLOB' - Native error: 30052"},
        {Raw(bftBytes, {1}), bftBFile, u"Cannot cast from 'BYTES' to 'Unknown' - Native error: 30052"},
        {DT(bftDate, QRDNoDate, 0), bftVarchar, u"Cannot cast from 'DATE' to 'STRING' - Native error: 30052"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Convert(c.From, c.To).Message, c.Message);
}

TEST_F(QRDTypeConversionFixture, CastBufferAndNilSources) {
    const uint8_t five[] = {5, 0, 0, 0};
    // This form returns no size, so the length is taken from the memory manager, and the caller
    // must free the buffer just as with ConvertBuffer.
    void* buffer = CastBuffer(five, 4, bftSignedInt32, bftDouble);
    EXPECT_EQ(ReadDoubleLE(static_cast<uint8_t*>(buffer)), 5.0);
    EXPECT_EQ(Memory().GetMemoryBufferSize(buffer), 8);
    Memory().FreeAndNilMem(buffer);

    // For a type that is not text a nil source is an error, even though the size claims four
    // bytes.
    EXPECT_THROW(CastBuffer(nullptr, 4, bftSignedInt32, bftDouble), EQRDException);
    // A nil text is the empty text.
    try {
        CastBuffer(nullptr, 0, bftVarchar, bftVarchar);
        FAIL() << "no error";
    } catch (const EQRDException& e) {
        EXPECT_EQ(e.NativeError, 30052);
    }
}

}  // namespace
}  // namespace qrd
