/*
 * Checks how field types translate between four vocabularies: SQL names, advanced types, base
 * types and the platform's own field types. It then covers the routines that work on values:
 * storage size, copying into a new buffer, and splitting a platform date-time into a day number
 * and milliseconds. The cases are mostly small tables walked by a loop, and a failing case streams
 * its input so the row can be found. Errors go through Raised, which hands back the code and
 * message, with code 0 when nothing was raised. The buffer tests share one Buffer and Size pair
 * and must free each result before asking for the next.
 */
#include "qr4/foundation/QR4FieldTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "platform/text/DateTime.h"
#include "platform/text/Errors.h"
#include "tests/qr4/foundation/FoundationStartUp.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace qr4 {
namespace {

using test_support::Raised;

// StartFoundationUnits runs before each test here and in CopyValueTest, which derives from this
// fixture and adds no SetUp of its own.
class FieldTypesTest : public ::testing::Test {
protected:
    void SetUp() override { StartFoundationUnits(); }
};

// ---- Type tables ----------------------------------------------------------------

TEST_F(FieldTypesTest, TablesHaveTheirRowCounts) {
    // There are more rows than types because SQL has synonyms: CHAR and FIXEDCHAR share aftChar,
    // and BLOB alone takes four rows.
    EXPECT_EQ(SQLFieldTypes().size(), 58u);
    EXPECT_EQ(FieldTypeDescs().size(), 35u);
    // The display table names every public type but aftUnknown once.
    std::set<int> seen;
    // The set drops repeats, so 35 distinct values out of 35 rows proves that no type is listed
    // twice. One repeated type would leave 34.
    for (const auto& row : FieldTypeDescs()) seen.insert(row.AdvancedFieldType);
    EXPECT_EQ(seen.size(), 35u);
    EXPECT_EQ(seen.count(aftUnknown), 0u);
}

TEST_F(FieldTypesTest, BaseFieldTypeToSQLName) {
    // A base type with several SQL names answers with the name that stands first in the SQL table.
    // bftVarchar has STRING, VARCHAR and VARCHAR2 and gives STRING. bftBFile has no row there, so
    // it falls back to "Unknown" and raises nothing.
    const std::pair<TQR4BaseFieldType, std::string_view> cases[] = {
        {bftVarchar, "STRING"}, {bftSignedInt32, "INTEGER"}, {bftDouble, "FLOAT"},
        {bftClob, "MEMO"},      {bftWideClob, "WIDEMEMO"},   {bftLogical, "LOGICAL"},
        {bftBFile, "Unknown"},  {bftUnknown, "Unknown"},     {bftChar, "CHAR"},
        {bftBlob, "BLOB"},
    };
    for (const auto& [type, name] : cases) EXPECT_EQ(BaseFieldTypeToSQLName(type), name) << int(type);
}

TEST_F(FieldTypesTest, AdvancedTypeMappings) {
    // aftDouble owns both FLOAT and DOUBLE, and FLOAT is the earlier row. aftTimeStamp keeps its
    // own name although it shares bftDateTime with aftDateTime.
    EXPECT_EQ(AdvancedFieldTypeToSQLName(aftDouble), "FLOAT");
    EXPECT_EQ(AdvancedFieldTypeToSQLName(aftUnknown), "Unknown");
    EXPECT_EQ(AdvancedFieldTypeToSQLName(aftTimeStamp), "TIMESTAMP");

    // Several advanced types fold into one base type, so this mapping loses information.
    // aftTimeStamp becomes bftDateTime, and the way back below gives aftDateTime.
    const std::pair<TQR4AdvancedFieldType, TQR4BaseFieldType> toBase[] = {
        {aftAutoIncLargeint, bftSignedInt64}, {aftAutoInc, bftSignedInt32},
        {aftTimeStamp, bftDateTime},          {aftGraphic, bftBlob},
        {aftUnknown, bftUnknown},
    };
    for (const auto& [adv, base] : toBase) EXPECT_EQ(AdvancedToBaseFieldType(adv), base) << int(adv);

    // Where one base type serves several advanced types, the earliest row of the SQL table
    // decides: bftClob gives aftMemo, not aftFormattedMemo. A base type without a row gives
    // aftUnknown.
    const std::pair<TQR4BaseFieldType, TQR4AdvancedFieldType> toAdvanced[] = {
        {bftVarchar, aftString}, {bftClob, aftMemo},         {bftBFile, aftUnknown},
        {bftDouble, aftDouble},  {bftWideClob, aftWideMemo}, {bftDateTime, aftDateTime},
    };
    for (const auto& [base, adv] : toAdvanced) EXPECT_EQ(BaseToAdvancedFieldType(base), adv) << int(base);

    // aftWideChar has two rows, and the first one gives ftWideString rather than ftFixedWideChar.
    // aftAutoIncLargeint maps to ftLargeint, unlike aftAutoInc, which maps to ftAutoInc. Single
    // and extended both widen or narrow to the one ftFloat.
    const std::pair<TQR4AdvancedFieldType, platform::TFieldType> toField[] = {
        {aftChar, platform::ftFixedChar},     {aftWideChar, platform::ftWideString},
        {aftSingle, platform::ftFloat},       {aftExtended, platform::ftFloat},
        {aftAutoIncLargeint, platform::ftLargeint}, {aftUnknown, platform::ftUnknown},
    };
    for (const auto& [adv, field] : toField) EXPECT_EQ(AdvancedToFieldType(adv), field) << int(adv);
}

TEST_F(FieldTypesTest, FieldTypeToAdvancedFieldType) {
    // The reverse lookup also takes the first row with the platform type. ftWideString occurs for
    // WIDECHAR before WIDESTRING, so it gives aftWideChar. The OLE and typed binary kinds reach
    // aftBlob through the additional BLOB rows, which exist in the table with just the platform
    // type changed.
    const std::pair<platform::TFieldType, TQR4AdvancedFieldType> cases[] = {
        {platform::ftWideString, aftWideChar}, {platform::ftFloat, aftDouble},
        {platform::ftParadoxOle, aftBlob},     {platform::ftDBaseOle, aftBlob},
        {platform::ftTypedBinary, aftBlob},    {platform::ftAutoInc, aftAutoInc},
        {platform::ftLargeint, aftLargeint},
    };
    for (const auto& [field, adv] : cases) EXPECT_EQ(FieldTypeToAdvancedFieldType(field), adv) << int(field);

    // No row of the SQL table carries these three platform types. This direction raises an error
    // for them instead of returning aftUnknown, and the message shows the ordinal number, not a
    // name.
    for (platform::TFieldType missing : {platform::ftBCD, platform::ftExtended, platform::ftSingle}) {
        const auto error = Raised([&] { FieldTypeToAdvancedFieldType(missing); });
        EXPECT_EQ(error.Code, 30289);
        EXPECT_NE(error.Message.find("Unknown DataType: '" + std::to_string(int(missing)) + "'"),
                  std::string::npos)
            << error.Message;
    }
}

// Every type test over every enumerator, against the types it is true for.
TEST_F(FieldTypesTest, BaseTypeTests) {
    struct Case {
        const char* Name;
        std::function<bool(TQR4BaseFieldType)> Test;
        // Holds every enumerator the test must accept. The loop below demands false for all the
        // others, so a test that accepts too much fails just like one that accepts too little.
        std::set<int> TrueFor;
    };
    // At the base level the string test includes the two character large objects, so bftClob
    // counts both as a BLOB and as a string. The advanced string test further down leaves the memo
    // types out.
    const Case cases[] = {
        {"IsBLOBFieldType", IsBLOBFieldType, {bftBlob, bftClob, bftWideClob}},
        {"IsVarcharFieldType", IsVarcharFieldType, {bftVarchar, bftWideVarchar}},
        {"IsStringFieldType", IsStringFieldType,
         {bftChar, bftWideChar, bftVarchar, bftWideVarchar, bftClob, bftWideClob}},
        {"IsWideStringFieldType", IsWideStringFieldType, {bftWideChar, bftWideVarchar, bftWideClob}},
        {"IsNumericFieldType", IsNumericFieldType,
         {bftSignedInt8, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16,
          bftUnsignedInt32, bftSingle, bftDouble, bftExtended, bftCurrency}},
        {"IsIntegerFieldType", IsIntegerFieldType,
         {bftSignedInt8, bftSignedInt16, bftSignedInt32, bftSignedInt64, bftUnsignedInt8, bftUnsignedInt16,
          bftUnsignedInt32}},
        {"IsDateTimeFieldType", IsDateTimeFieldType, {bftDate, bftTime, bftDateTime}},
    };
    // Walking by number relies on the enumerators running from 0 without gaps up to the count
    // constant.
    for (const auto& c : cases)
        for (int t = 0; t < QR4BaseFieldTypeCount; ++t)
            EXPECT_EQ(c.Test(static_cast<TQR4BaseFieldType>(t)), c.TrueFor.count(t) == 1) << c.Name << " " << t;
}

TEST_F(FieldTypesTest, AdvancedTypeTests) {
    struct Case {
        const char* Name;
        std::function<bool(TQR4AdvancedFieldType)> Test;
        std::set<int> TrueFor;
    };
    // Both ranges lean on the declaration order of the enumeration. A type inserted between the
    // end points joins the expected set without any edit here, so the order of the enumerators is
    // part of what these tests assume.
    std::set<int> autoinc;
    for (int t = aftAutoInc; t <= aftAutoIncCardinal; ++t) autoinc.insert(t);
    std::set<int> simple;
    for (int t = aftChar; t <= aftTimeStamp; ++t) simple.insert(t);
    // The groups are not nested: aftWideMemo passes the wide string test but not the string test,
    // so code that asks for strings first would miss it.
    const Case cases[] = {
        {"IsBLOBAdvancedFieldType", IsBLOBAdvancedFieldType,
         {aftBlob, aftGraphic, aftMemo, aftFormattedMemo, aftWideMemo}},
        {"IsVarcharAdvancedFieldType", IsVarcharAdvancedFieldType, {aftString, aftWideString}},
        {"IsStringAdvancedFieldType", IsStringAdvancedFieldType, {aftChar, aftString, aftWideChar, aftWideString}},
        {"IsWideStringAdvancedFieldType", IsWideStringAdvancedFieldType, {aftWideChar, aftWideString, aftWideMemo}},
        {"IsBytesAdvancedFieldType", IsBytesAdvancedFieldType, {aftBytes, aftVarBytes}},
        {"IsAutoincFieldType", IsAutoincFieldType, autoinc},
        {"IsSimpleAdvancedFieldType", IsSimpleAdvancedFieldType, simple},
    };
    // Pins the range built above. The SQL table has eight names that begin with AUTOINC, each with
    // its own advanced type, so a ninth type or a reordered enumeration shows up here first.
    EXPECT_EQ(autoinc.size(), 8u);
    for (const auto& c : cases)
        for (int t = 0; t < QR4AdvancedFieldTypeCount; ++t)
            EXPECT_EQ(c.Test(static_cast<TQR4AdvancedFieldType>(t)), c.TrueFor.count(t) == 1)
                << c.Name << " " << t;
}

// ---- Value routines ---------------------------------------------------------------

TEST_F(FieldTypesTest, GetBaseFieldTypeSize) {
    struct Case {
        TQR4BaseFieldType Type;
        // Counts characters for the text types and bytes for bftBytes and bftVarBytes. The
        // fixed-size types are given 0 here because their size does not come from it.
        int32_t Length;
        int32_t Size;
    };
    // Text sizes include the terminator: 10 characters of bftVarchar need 10 + 1 = 11 bytes, and
    // 10 of bftWideVarchar need (10 + 1) * 2 = 22. Even a length of 0 leaves room for it, 1 byte
    // or 2. The byte types have no terminator, so 7 stays 7.
    const Case cases[] = {
        {bftVarchar, 10, 11}, {bftChar, 0, 1},       {bftWideVarchar, 10, 22}, {bftWideChar, 0, 2},
        {bftExtended, 0, 10}, {bftBytes, 7, 7},      {bftVarBytes, 3, 3},      {bftSignedInt8, 0, 1},
        {bftLogical, 0, 2},   {bftDate, 0, 4},       {bftTime, 0, 4},          {bftDateTime, 0, 8},
        {bftBlob, 0, 8},      {bftCurrency, 0, 8},   {bftSingle, 0, 4},        {bftUnsignedInt16, 0, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(GetBaseFieldTypeSize(c.Type, c.Length), c.Size) << int(c.Type);

    // A type without a size is an error, not a size of 0. The number 40, cast into the
    // enumeration, has to end in the same text as bftUnknown, so the name lookup must cope with
    // values it has no name for.
    const std::pair<TQR4BaseFieldType, std::string> unknown[] = {
        {bftBFile, "Unknown DataType: 'Unknown'"},
        {bftUnknown, "Unknown DataType: 'Unknown'"},
        {static_cast<TQR4BaseFieldType>(40), "Unknown DataType: 'Unknown'"},
    };
    for (const auto& [type, text] : unknown) {
        const auto error = Raised([&] { GetBaseFieldTypeSize(type, 0); });
        EXPECT_EQ(error.Code, 30050);
        EXPECT_NE(error.Message.find(text), std::string::npos) << error.Message;
    }
}

// Each successful copy hands ownership of a new block to the fixture. A test with several copies
// frees the block in between, because the next call overwrites the pointer without freeing what it
// pointed to.
class CopyValueTest : public FieldTypesTest {
protected:
    // Runs after a failed ASSERT as well, so the last block is returned either way. Each test has
    // to make at least one copy call, or the marker address set below would be passed to the
    // memory manager.
    void TearDown() override {
        if (Buffer != nullptr) MemoryManager->FreeAndNilMem(Buffer);
    }
    std::vector<uint8_t> Bytes() const {
        const auto* p = static_cast<const uint8_t*>(Buffer);
        // Pointers do not convert to uint8_t, so the braces choose the iterator-range constructor
        // and copy Size bytes. Buffer must not be null and Size must belong to the same call.
        return {p, p + Size};
    }
    void* Buffer = reinterpret_cast<void*>(1);  // must be reset by every call
    // Starts at a value no copy would report, so that the 0 expected for an empty text is known to
    // come from the call.
    int32_t Size = -1;
};

TEST_F(CopyValueTest, TextForms) {
    // An empty text yields no buffer at all, not a buffer with a lone terminator. Callers
    // therefore have to accept a null pointer with Size 0 as a normal result.
    CopyValueToNewBuffer(bftVarchar, std::string_view(""), Buffer, Size);
    EXPECT_EQ(Buffer, nullptr);
    EXPECT_EQ(Size, 0);

    CopyValueToNewBuffer(bftVarchar, std::string_view("ab"), Buffer, Size);
    ASSERT_NE(Buffer, nullptr);
    // Two characters plus the zero byte make 3, and the manager must report the same size for the
    // block as the call did.
    EXPECT_EQ(Bytes(), (std::vector<uint8_t>{'a', 'b', 0}));
    EXPECT_EQ(MemoryManager->GetMemoryBufferSize(Buffer), 3);
    MemoryManager->FreeAndNilMem(Buffer);

    CopyValueToNewBuffer(bftWideChar, std::u16string_view(u"ab"), Buffer, Size);
    ASSERT_NE(Buffer, nullptr);
    // UTF-16 units lie low byte first, and the terminator is a full two-byte unit, so two
    // characters take 6 bytes.
    EXPECT_EQ(Bytes(), (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0}));
    MemoryManager->FreeAndNilMem(Buffer);

    // Size still holds 6 from the previous copy, so the call must write 0 even when it allocates
    // nothing.
    CopyValueToNewBuffer(bftWideVarchar, std::u16string_view(u""), Buffer, Size);
    EXPECT_EQ(Buffer, nullptr);
    EXPECT_EQ(Size, 0);
}

TEST_F(CopyValueTest, RawForms) {
    // The digits are chosen so that a little-endian machine stores them as 1, 2, 3, 4. A copy of
    // the wrong width or order is then plain in the output.
    const int32_t i32 = 0x04030201;
    CopyValueToNewBuffer(bftSignedInt32, &i32, Buffer, Size);
    EXPECT_EQ(Bytes(), (std::vector<uint8_t>{1, 2, 3, 4}));
    MemoryManager->FreeAndNilMem(Buffer);

    // Extended values are handled as ten opaque bytes and are never read as a number, so any
    // pattern can stand in for one.
    const uint8_t extended[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    CopyValueToNewBuffer(bftExtended, extended, Buffer, Size);
    EXPECT_EQ(Bytes(), std::vector<uint8_t>(extended, extended + 10));
    MemoryManager->FreeAndNilMem(Buffer);

    // Types without a size make no buffer and raise nothing.
    for (TQR4BaseFieldType type : {bftBytes, bftVarBytes, bftUnknown, bftBFile}) {
        // The marker is put back for each type. Otherwise the null left by the round before would
        // satisfy the check even if the call did not touch Buffer.
        Buffer = reinterpret_cast<void*>(1);
        EXPECT_EQ(Raised([&] { CopyValueToNewBuffer(type, extended, Buffer, Size); }).Code, 0) << int(type);
        EXPECT_EQ(Buffer, nullptr) << int(type);
    }
}

TEST_F(CopyValueTest, MemoryErrorsPropagate) {
    // This manager is too small for either request: the 64-bit integer needs 8 bytes, and six
    // characters with their terminator need 7. The final argument replaces the default manager for
    // that call.
    TQR4MemoryManager limited(4);
    const int64_t value = 5;
    EXPECT_EQ(Raised([&] { CopyValueToNewBuffer(bftSignedInt64, &value, Buffer, Size, &limited); }).Code, 30004);
    EXPECT_EQ(Buffer, nullptr);
    EXPECT_EQ(Raised([&] { CopyValueToNewBuffer(bftVarchar, std::string_view("abcdef"), Buffer, Size, &limited); })
                  .Code,
              30004);
    EXPECT_EQ(Buffer, nullptr);
    // Neither refused request may stay in the manager's total.
    EXPECT_EQ(limited.TotalMemAllocated(), 0);
}

TEST_F(CopyValueTest, NilValueRaisesCopyError) {
    // The cast gives the null the type const void*, which is the form for raw values. bftDouble
    // has a fixed size, so the block is allocated before the missing source is noticed. That is
    // why this error, unlike a refused allocation, leaves a buffer behind.
    const auto error = Raised([&] { CopyValueToNewBuffer(bftDouble, static_cast<const void*>(nullptr), Buffer, Size); });
    EXPECT_EQ(error.Code, 30054);
    EXPECT_NE(error.Message.find("Cannot copy data into new memory"), std::string::npos);
    EXPECT_NE(Buffer, nullptr);  // left for the caller; TearDown frees it
}

// ---- Dates --------------------------------------------------------------------------

TEST_F(FieldTypesTest, DateConversions) {
    // Day numbers count from 1 for 0001-01-01, and 693594 is the platform's day zero, 1899-12-30.
    // Day 1 is therefore 1 - 693594 = -693593. QR4NoDate also yields 0.0, so after the conversion
    // it cannot be told from that day.
    const std::pair<int32_t, double> dates[] = {{693594, 0.0}, {1, -693593.0}, {QR4NoDate, 0.0}, {693595, 1.0}};
    for (const auto& [date, x] : dates) EXPECT_EQ(QR4DateToDateTime(date), x) << date;

    // The day is cut towards zero, not rounded down: -0.5 still belongs to day 0 and -1.5 to day
    // -1. In a platform date-time the fraction is the time of day whatever the sign.
    const std::pair<double, int32_t> toDate[] = {{0.0, 693594}, {1.75, 693595}, {-0.5, 693594}, {-1.5, 693593}};
    for (const auto& [x, date] : toDate) EXPECT_EQ(DateTimeToQR4Date(x), date) << x;

    // The time is the fraction times 86400000 milliseconds: 0.25 * 86400000 = 21600000, and the
    // whole days are dropped.
    const std::pair<double, int32_t> toTime[] = {{0.5, 43200000}, {1.25, 21600000}, {0.0, 0}};
    for (const auto& [x, time] : toTime) EXPECT_EQ(DateTimeToQR4Time(x), time) << x;

    // A time of -1 means no time and counts as midnight, both alone and inside a pair, where
    // 693595 with -1 gives just the day, 1.0.
    EXPECT_EQ(QR4TimeToDateTime(-1), 0.0);
    EXPECT_EQ(QR4TimeToDateTime(43200000), 0.5);
    EXPECT_EQ(QR4DateTimeToDateTime(TQR4DateTime{693595, 21600000}), 1.25);
    EXPECT_EQ(QR4DateTimeToDateTime(TQR4DateTime{693595, -1}), 1.0);
    EXPECT_EQ(DateTimeToQR4DateTime(1.25), (TQR4DateTime{693595, 21600000}));

    // A day count of 1e12 does not fit in an int32_t, and NaN has no whole part at all. The
    // failure is the platform's arithmetic exception and is caught by its type, and ADD_FAILURE
    // covers the case where nothing is thrown.
    for (double x : {1e12, -1e12, std::nan("")}) {
        try {
            DateTimeToQR4DateTime(x);
            ADD_FAILURE() << x;
        } catch (const platform::EArithmeticError& e) {
            EXPECT_EQ(e.Kind(), platform::ArithmeticErrorKind::RangeError);
        }
    }
}

// A time of day within the last half millisecond rounds to a whole day: the date
// and time form carries it into the next day, the time alone is midnight.
TEST_F(FieldTypesTest, LastHalfMillisecondOfADayCarries) {
    // For the first case 0.99999999999 * 86400000 = 86399999.999, which rounds to a full 86400000.
    // The day 40607 + 693594 = 734201 then becomes 734202 with time 0. For the second, 0.999999994
    // gives 86399999.48, which rounds down and stays. Below zero, -1.99999999999 is cut to day -1,
    // which is 693593, and the carry makes it 693594.
    const struct {
        double X;
        TQR4DateTime Expected;
        int32_t TimeAlone;
    } cases[] = {
        {40607.99999999999, {734202, 0}, 0},               // 2011-03-05 + 0.99999999999
        {40607.999999994, {734201, 86399999}, 86399999},   // the last whole millisecond stays
        {40607.9999999, {734201, 86399991}, 86399991},
        {-0.99999999999, {693595, 0}, 0},                  // below zero the carry goes to the next day too
        {-0.999999994, {693594, 86399999}, 86399999},
        {-1.99999999999, {693594, 0}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTimeToQR4DateTime(c.X), c.Expected) << c.X;
        EXPECT_EQ(DateTimeToQR4Time(c.X), c.TimeAlone) << c.X;
    }
}

// Date-times on both sides of 1899-12-30: the date and a time of day that is never
// negative, and back to the same date-time number.
TEST_F(FieldTypesTest, DateTimesBeforeAndAfterTheEpochSplitIntoDayAndTimeOfDay) {
    // The cases reach from the first day of year 1 to the last of year 9999, with the epoch in the
    // middle. 1899-12-29 at noon is -1.5, which must split into day 693593 and 43200000, not into
    // a negative time.
    const struct {
        int32_t Year, Month, Day, Hour, Minute, Second, MilliSecond;
        TQR4DateTime Expected;
    } cases[] = {
        {1, 1, 1, 0, 0, 0, 1, {1, 1}},
        {1, 1, 1, 23, 59, 59, 999, {1, 86399999}},
        {1800, 6, 15, 6, 30, 0, 250, {657237, 23400250}},
        {1899, 12, 29, 12, 0, 0, 0, {693593, 43200000}},
        {1899, 12, 29, 23, 59, 59, 999, {693593, 86399999}},
        {1899, 12, 30, 0, 0, 0, 1, {693594, 1}},
        {1900, 1, 1, 12, 0, 0, 0, {693596, 43200000}},
        {9999, 12, 31, 23, 59, 59, 999, {3652059, 86399999}},
    };
    for (const auto& c : cases) {
        const double x = platform::EncodeDateTime(c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second, c.MilliSecond);
        EXPECT_EQ(DateTimeToQR4DateTime(x), c.Expected) << x;
        EXPECT_EQ(DateTimeToQR4Time(x), c.Expected.Time) << x;
        // The comparison is exact, so the way back has to rebuild the very same double and not
        // merely one close to it.
        EXPECT_EQ(QR4DateTimeToDateTime(c.Expected), x) << x;
    }
    // Before the epoch the time moves the number away from zero: day -1 at noon is -1 - 0.5.
    // Adding the fraction would give -0.5, which is noon of the next day.
    EXPECT_EQ(QR4DateTimeToDateTime(TQR4DateTime{693593, 43200000}), -1.5);
}

// The SQL type table, transcribed separately from the one the unit holds.
TEST_F(FieldTypesTest, SQLTypeTableMatchesItsTranscription) {
    // The order of the rows matters as much as their content, since lookups stop at the first
    // match. Moving DOUBLE above FLOAT would change the SQL name of aftDouble, and moving
    // FIXEDWIDECHAR above WIDECHAR would change the platform type of aftWideChar.
    const TSQLFieldType expected[] = {
        {"CHAR", aftChar, bftChar, platform::ftFixedChar},
        {"FIXEDCHAR", aftChar, bftChar, platform::ftFixedChar},
        {"STRING", aftString, bftVarchar, platform::ftString},
        {"VARCHAR", aftString, bftVarchar, platform::ftString},
        {"VARCHAR2", aftString, bftVarchar, platform::ftString},
        {"WIDECHAR", aftWideChar, bftWideChar, platform::ftWideString},
        {"FIXEDWIDECHAR", aftWideChar, bftWideChar, platform::ftFixedWideChar},
        {"WIDESTRING", aftWideString, bftWideVarchar, platform::ftWideString},
        {"WIDEVARCHAR", aftWideString, bftWideVarchar, platform::ftWideString},
        {"SIGNEDINT16", aftSmallint, bftSignedInt16, platform::ftSmallint},
        {"SMALLINT", aftSmallint, bftSignedInt16, platform::ftSmallint},
        {"INTEGER", aftInteger, bftSignedInt32, platform::ftInteger},
        {"SIGNEDINT32", aftInteger, bftSignedInt32, platform::ftInteger},
        {"SIGNEDINT64", aftLargeint, bftSignedInt64, platform::ftLargeint},
        {"LARGEINT", aftLargeint, bftSignedInt64, platform::ftLargeint},
        {"INT64", aftLargeint, bftSignedInt64, platform::ftLargeint},
        {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, platform::ftWord},
        {"WORD", aftWord, bftUnsignedInt16, platform::ftWord},
        {"SIGNEDINT8", aftShortint, bftSignedInt8, platform::ftShortint},
        {"SHORTINT", aftShortint, bftSignedInt8, platform::ftShortint},
        {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, platform::ftByte},
        {"BYTE", aftByte, bftUnsignedInt8, platform::ftByte},
        {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, platform::ftLongWord},
        {"CARDINAL", aftCardinal, bftUnsignedInt32, platform::ftLongWord},
        {"AUTOINC", aftAutoInc, bftSignedInt32, platform::ftAutoInc},
        {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, platform::ftAutoInc},
        {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, platform::ftAutoInc},
        {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, platform::ftAutoInc},
        {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, platform::ftLargeint},
        {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, platform::ftAutoInc},
        {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, platform::ftAutoInc},
        {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, platform::ftLongWord},
        {"FLOAT", aftDouble, bftDouble, platform::ftFloat},
        {"SINGLE", aftSingle, bftSingle, platform::ftFloat},
        {"DOUBLE", aftDouble, bftDouble, platform::ftFloat},
        {"EXTENDED", aftExtended, bftExtended, platform::ftFloat},
        {"LOGICAL", aftBoolean, bftLogical, platform::ftBoolean},
        {"BOOLEAN", aftBoolean, bftLogical, platform::ftBoolean},
        {"BOOL", aftBoolean, bftLogical, platform::ftBoolean},
        {"BIT", aftBoolean, bftLogical, platform::ftBoolean},
        {"CURRENCY", aftCurrency, bftCurrency, platform::ftCurrency},
        {"MONEY", aftCurrency, bftCurrency, platform::ftCurrency},
        {"DATE", aftDate, bftDate, platform::ftDate},
        {"TIME", aftTime, bftTime, platform::ftTime},
        {"DATETIME", aftDateTime, bftDateTime, platform::ftDateTime},
        {"TIMESTAMP", aftTimeStamp, bftDateTime, platform::ftTimeStamp},
        {"BYTES", aftBytes, bftBytes, platform::ftBytes},
        {"VARBYTES", aftVarBytes, bftVarBytes, platform::ftVarBytes},
        {"BLOB", aftBlob, bftBlob, platform::ftBlob},
        {"BLOB", aftBlob, bftBlob, platform::ftParadoxOle},
        {"BLOB", aftBlob, bftBlob, platform::ftTypedBinary},
        {"BLOB", aftBlob, bftBlob, platform::ftDBaseOle},
        {"GRAPHIC", aftGraphic, bftBlob, platform::ftGraphic},
        {"MEMO", aftMemo, bftClob, platform::ftMemo},
        {"CLOB", aftMemo, bftClob, platform::ftMemo},
        {"FORMATTEDMEMO", aftFormattedMemo, bftClob, platform::ftFmtMemo},
        {"WIDEMEMO", aftWideMemo, bftWideClob, platform::ftWideMemo},
        {"WIDECLOB", aftWideMemo, bftWideClob, platform::ftWideMemo},
    };
    // This has to stop the test, because the loop indexes both tables with the same counter and
    // would run past the end of a shorter one.
    ASSERT_EQ(SQLFieldTypes().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const TSQLFieldType& row = SQLFieldTypes()[i];
        // Failures print the row number counted from 1.
        EXPECT_EQ(row.SqlName, expected[i].SqlName) << i + 1;
        EXPECT_EQ(row.AdvancedFieldType, expected[i].AdvancedFieldType) << i + 1;
        EXPECT_EQ(row.BaseFieldType, expected[i].BaseFieldType) << i + 1;
        EXPECT_EQ(row.FieldType, expected[i].FieldType) << i + 1;
    }
}

TEST_F(FieldTypesTest, TypeBySQLName) {
    // Case is ignored but blanks are not: "varchar" is found and "BLOB " is not. A name without a
    // row, the empty one included, gives aftUnknown and raises nothing.
    const struct {
        const char* Name;
        TQR4AdvancedFieldType Expected;
    } cases[] = {
        {"VARCHAR", aftString}, {"varchar", aftString},   {"Varchar", aftString},   {"VARCHAR2", aftString},
        {"NUMERIC", aftUnknown}, {"FLOAT", aftDouble},    {"DOUBLE", aftDouble},    {"wideclob", aftWideMemo},
        {"AUTOINCLARGEINT", aftAutoIncLargeint},          {"", aftUnknown},         {"BLOB ", aftUnknown},
    };
    for (const auto& c : cases) EXPECT_EQ(GetAdvancedFieldTypeBySQLName(c.Name), c.Expected) << c.Name;
    // Follows a name through both steps to the platform type, where this type leaves the
    // auto-increment family and becomes a plain large integer.
    EXPECT_EQ(AdvancedToFieldType(GetAdvancedFieldTypeBySQLName("AUTOINCLARGEINT")), platform::ftLargeint);
    // Every row's name gives the public type of the first row with that name.
    for (const TSQLFieldType& row : SQLFieldTypes()) {
        // Searches from the top on purpose, to state the first-match rule without relying on the
        // function being tested. BLOB is the one name that occurs more than once.
        const TSQLFieldType* first = nullptr;
        for (const TSQLFieldType& r : SQLFieldTypes()) {
            if (r.SqlName == row.SqlName) {
                first = &r;
                break;
            }
        }
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(GetAdvancedFieldTypeBySQLName(row.SqlName), first->AdvancedFieldType) << row.SqlName;
    }
}

TEST_F(FieldTypesTest, SQLTypeNameOfAType) {
    const struct {
        TQR4AdvancedFieldType Type;
        const char* Expected;
    } cases[] = {
        {aftDouble, "FLOAT"}, {aftBoolean, "LOGICAL"}, {aftTimeStamp, "TIMESTAMP"}, {aftUnknown, ""},
        {aftString, "STRING"}, {aftInteger, "INTEGER"}, {aftWideMemo, "WIDEMEMO"},
    };
    for (const auto& c : cases) {
        // Filled beforehand so that the aftUnknown case proves the name is cleared. Without this,
        // a function that leaves the string alone would pass.
        std::string name = "previous";
        GetSQLTypeName(c.Type, name);
        EXPECT_EQ(name, c.Expected) << int(c.Type);
    }
    // The older mapping keeps its own answer for a type without a row.
    EXPECT_EQ(AdvancedFieldTypeToSQLName(aftUnknown), "Unknown");
}

}  // namespace
}  // namespace qr4
