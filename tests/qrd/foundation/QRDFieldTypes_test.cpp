/*
 * Checks the field type layer of the engine: mappings between type systems, type tests, value
 * sizes and buffers, date and time conversion, LIKE matching, BLOB literals, wide text and sorting
 * of table lists. Tables hold known answers, while the LIKE matcher is also compared with a plain
 * recursive version and the sort with the rule of CompareWide. Tests that receive a memory block
 * read and free it through the fixture's memory manager, and some failing calls are followed by a
 * look at that manager's total. Engine errors are turned into a code and a message by a small
 * helper, so that both can be compared.
 */
#include "qrd/foundation/QRDFieldTypes.h"

#include <gtest/gtest.h>

#include <utility>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/text/DateTime.h"
#include "platform/text/Errors.h"
#include "platform/text/NumberText.h"
#include "qrd/foundation/QRDBlobLiterals.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDLikePattern.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTableInfoSort.h"

namespace qrd {
namespace {

using platform::TFieldType;

// The engine error a call raises; code 0 and an empty text when it raises none.
struct RaisedError {
    int32_t Code = 0;
    std::u16string Message;
};

// Catches engine errors only. Another kind of exception passes through and fails the test, so a
// code of 0 means that nothing was raised.
RaisedError ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const EQRDException& e) {
        return {e.NativeError, e.Message()};
    }
    return {};
}

class QRDFieldTypesTest : public ::testing::Test {
protected:
    // Each test gets a new fixture object and so a new holder. Calls that are given no manager
    // still return blocks that this one can measure and free.
    TQRDMemoryManagerHolder FHolder;
    TQRDMemoryManager& Memory() { return FHolder.Manager(); }

    // Copies a block into a vector, then frees it and clears the caller's pointer. The size must
    // be asked for before the block is freed, and it is the manager's own figure, so a block of
    // the wrong size shows up as a difference in the bytes.
    std::vector<uint8_t> TakeBlock(void*& block) {
        const auto size = static_cast<std::size_t>(Memory().GetMemoryBufferSize(block));
        std::vector<uint8_t> bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
        Memory().FreeAndNilMem(block);
        return bytes;
    }
};

// ---- Mappings -------------------------------------------------------------------

TEST_F(QRDFieldTypesTest, TableRowsAndNameCRCs) {
    // Both sizes must hold before rows 0 and 58 are read and before one index is used for both
    // tables.
    ASSERT_EQ(SQLFieldTypes().size(), 59u);
    ASSERT_EQ(SQLFieldTypeNameCRCs().size(), 59u);
    EXPECT_EQ(SQLFieldTypes()[0].SqlName, "CHAR");
    EXPECT_EQ(SQLFieldTypes()[58].SqlName, "VARBYTES");
    // The CRC table runs parallel to the type table, so a row inserted or renamed in one needs the
    // same change in the other.
    for (std::size_t i = 0; i < SQLFieldTypes().size(); ++i)
        EXPECT_EQ(SQLFieldTypeNameCRCs()[i], GetNameCRCAnsi(SQLFieldTypes()[i].SqlName, true)) << i;
}

TEST_F(QRDFieldTypesTest, BaseAndAdvancedMappings) {
    struct Case {
        TQRDBaseFieldType Base;
        TQRDAdvancedFieldType Advanced;
    };
    // The two mappings are not inverses. bftDateTime gives aftDateTime, yet aftTimeStamp also
    // leads back to bftDateTime, and the auto-increment kinds fall back to plain integers.
    // bftBFile has no advanced type and gives aftUnknown without an error.
    const Case baseToAdvanced[] = {
        {bftSignedInt32, aftInteger}, {bftClob, aftMemo},       {bftBFile, aftUnknown},   {bftUnknown, aftUnknown},
        {bftChar, aftChar},           {bftWideClob, aftWideMemo}, {bftDateTime, aftDateTime}, {bftBlob, aftBlob},
        {bftDouble, aftDouble},       {bftBytes, aftBytes},
    };
    for (const Case& c : baseToAdvanced)
        EXPECT_EQ(BaseToAdvancedFieldType(c.Base), c.Advanced) << int(c.Base);

    const Case advancedToBase[] = {
        {bftSignedInt64, aftAutoIncLargeint}, {bftSignedInt8, aftAutoIncShortint}, {bftDateTime, aftTimeStamp},
        {bftBlob, aftGraphic},                {bftClob, aftFormattedMemo},         {bftUnknown, aftUnknown},
        {bftUnsignedInt32, aftAutoIncCardinal},
    };
    for (const Case& c : advancedToBase)
        EXPECT_EQ(AdvancedToBaseFieldType(c.Advanced), c.Base) << int(c.Advanced);
}

TEST_F(QRDFieldTypesTest, DataAccessTypeMappings) {
    // aftAutoIncLargeint becomes a plain ftLargeint, so the auto-increment property is lost on the
    // way, while aftAutoInc keeps it.
    EXPECT_EQ(AdvancedToFieldType(aftAutoIncLargeint), TFieldType::ftLargeint);
    EXPECT_EQ(AdvancedToFieldType(aftAutoInc), TFieldType::ftAutoInc);
    EXPECT_EQ(AdvancedToFieldType(aftBlob), TFieldType::ftBlob);
    EXPECT_EQ(AdvancedToFieldType(aftUnknown), TFieldType::ftUnknown);

    struct Case {
        TFieldType Field;
        TQRDAdvancedFieldType Advanced;
    };
    const Case cases[] = {
        {TFieldType::ftWideString, aftWideChar}, {TFieldType::ftGuid, aftChar},      {TFieldType::ftFloat, aftDouble},
        {TFieldType::ftAutoInc, aftAutoInc},     {TFieldType::ftDBaseOle, aftBlob}, {TFieldType::ftTimeStamp, aftTimeStamp},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FieldTypeToAdvancedFieldType(c.Field), c.Advanced) << int(c.Field);

    // This direction raises for a type without a row, while AdvancedToFieldType(aftUnknown) above
    // returns ftUnknown. The message shows the type as a number, not a name.
    for (const TFieldType noRow : {TFieldType::ftUnknown, TFieldType::ftBCD, TFieldType::ftOraClob}) {
        const RaisedError e = ErrorOf([&] { FieldTypeToAdvancedFieldType(noRow); });
        EXPECT_EQ(e.Code, 30289);
        EXPECT_EQ(e.Message, u"Unknown DataType: '" + platform::IntToWideText(static_cast<int64_t>(noRow)) + u"' - Native error: 30289");
    }
}

TEST_F(QRDFieldTypesTest, SQLNames) {
    EXPECT_EQ(AdvancedFieldTypeToSQLName(aftDouble), "FLOAT");
    EXPECT_EQ(AdvancedFieldTypeToSQLName(aftTimeStamp), "TIMESTAMP");
    EXPECT_EQ(AdvancedFieldTypeToSQLName(aftUnknown), "Unknown");
    // A type can have several SQL names, but this direction returns one: "varchar" is accepted for
    // bftVarchar, which is written back as STRING.
    EXPECT_EQ(BaseFieldTypeToSQLName(bftClob), "MEMO");
    EXPECT_EQ(BaseFieldTypeToSQLName(bftVarchar), "STRING");
    EXPECT_EQ(BaseFieldTypeToSQLName(bftDouble), "FLOAT");
    EXPECT_EQ(BaseFieldTypeToSQLName(bftBFile), "Unknown");

    struct Case {
        std::string Name;
        TQRDBaseFieldType Expected;
    };
    // Names match in either case. An empty or unlisted name gives bftUnknown and raises nothing.
    const Case cases[] = {
        {"money", bftCurrency},      {"varchar", bftVarchar},  {"NUMBER", bftUnknown}, {"WideClob", bftWideClob},
        {"Timestamp", bftDateTime},  {"", bftUnknown},         {"bit", bftLogical},
        // Same name CRC as "MONEY" but another name.
        {std::string("MONEYS") + "\x3E\x23\xCC\xAC", bftUnknown},
    };
    // Proves that the two names really share a CRC. Without that, the last case would pass even if
    // the lookup trusted the CRC and never compared the names. The index 7 must follow the case if
    // rows are added before it.
    ASSERT_EQ(GetNameCRCAnsi(cases[7].Name, true), 0x86A92649u);
    ASSERT_EQ(GetNameCRCAnsi("MONEY", true), 0x86A92649u);
    for (const Case& c : cases)
        EXPECT_EQ(SQLNameToBaseFieldType(std::string_view(c.Name)), c.Expected) << c.Name;
    EXPECT_EQ(SQLNameToBaseFieldType(std::u16string_view(u"int64")), bftSignedInt64);
}

// ---- Type tests -----------------------------------------------------------------

TEST_F(QRDFieldTypesTest, BaseTypeTestsOverEveryValue) {
    struct Case {
        const char* Name;
        bool (*Test)(TQRDBaseFieldType);
        std::set<int> TrueFor;
    };
    // bftClob and bftWideClob count both as BLOB and as string types, so a caller that treats the
    // two groups differently must mind the order of its tests.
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
    for (const Case& c : cases)
        for (int t = 0; t <= 255; ++t)
            EXPECT_EQ(c.Test(static_cast<TQRDBaseFieldType>(t)), c.TrueFor.contains(t)) << c.Name << " " << t;
}

TEST_F(QRDFieldTypesTest, AdvancedTypeTestsOverEveryValue) {
    std::set<int> simple;
    // The set is built from the enum's order: everything from aftChar to aftTimeStamp counts as
    // simple.
    for (int t = aftChar; t <= aftTimeStamp; ++t)
        simple.insert(t);
    struct Case {
        const char* Name;
        bool (*Test)(TQRDAdvancedFieldType);
        std::set<int> TrueFor;
    };
    // Unlike the base types, memo types are not strings here. aftWideMemo still counts as a wide
    // string, so IsWideStringAdvancedFieldType does not imply IsStringAdvancedFieldType.
    const Case cases[] = {
        {"IsBLOBAdvancedFieldType", IsBLOBAdvancedFieldType, {aftBlob, aftGraphic, aftMemo, aftFormattedMemo, aftWideMemo}},
        {"IsVarcharAdvancedFieldType", IsVarcharAdvancedFieldType, {aftString, aftWideString}},
        {"IsStringAdvancedFieldType", IsStringAdvancedFieldType, {aftChar, aftString, aftWideChar, aftWideString}},
        {"IsWideStringAdvancedFieldType", IsWideStringAdvancedFieldType, {aftWideChar, aftWideString, aftWideMemo}},
        {"IsBytesAdvancedFieldType", IsBytesAdvancedFieldType, {aftBytes, aftVarBytes}},
        {"IsAutoincFieldType", IsAutoincFieldType,
         {aftAutoInc, aftAutoIncShortint, aftAutoIncSmallint, aftAutoIncInteger, aftAutoIncLargeint, aftAutoIncByte,
          aftAutoIncWord, aftAutoIncCardinal}},
        {"IsSimpleAdvancedFieldType", IsSimpleAdvancedFieldType, simple},
    };
    // Fixes the width of the range. An enumerator inserted between its two ends would change the
    // count and fail here, although the set itself would grow along unnoticed.
    EXPECT_EQ(simple.size(), 28u);
    for (const Case& c : cases)
        for (int t = 0; t <= 255; ++t)
            EXPECT_EQ(c.Test(static_cast<TQRDAdvancedFieldType>(t)), c.TrueFor.contains(t)) << c.Name << " " << t;
}

// ---- Sizes and buffers ----------------------------------------------------------

TEST_F(QRDFieldTypesTest, BaseFieldTypeSizes) {
    struct Case {
        TQRDBaseFieldType Type;
        int32_t Length;
        int32_t Size;
    };
    // Text sizes include the closing zero: ten wide characters need (10 + 1) * 2 = 22 bytes and an
    // empty bftVarchar needs 1. Byte types take the length as it is. Fixed types ignore it, so
    // bftSignedInt8 with length 9 is still 1 byte and bftBlob with 100 is 8.
    const Case cases[] = {
        {bftWideVarchar, 10, 22}, {bftExtended, 0, 10},   {bftBytes, 7, 7},       {bftChar, 5, 6},
        {bftVarchar, 0, 1},       {bftWideChar, 0, 2},    {bftSignedInt8, 9, 1},  {bftUnsignedInt8, 0, 1},
        {bftSignedInt16, 0, 2},   {bftUnsignedInt16, 0, 2}, {bftLogical, 0, 2},   {bftSignedInt32, 0, 4},
        {bftUnsignedInt32, 0, 4}, {bftSingle, 0, 4},      {bftDate, 0, 4},        {bftTime, 0, 4},
        {bftSignedInt64, 0, 8},   {bftDouble, 0, 8},      {bftDateTime, 0, 8},    {bftBlob, 100, 8},
        {bftClob, 0, 8},          {bftWideClob, 0, 8},    {bftCurrency, 0, 8},    {bftVarBytes, 300, 300},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetBaseFieldTypeSize(c.Type, c.Length), c.Size) << int(c.Type);

    // Values without an enumerator raise the same error as the named types that have no size. The
    // message says 'Unknown' and does not show the number.
    for (const int t : {int(bftBFile), int(bftUnknown), 26, 200}) {
        const RaisedError e = ErrorOf([&] { GetBaseFieldTypeSize(static_cast<TQRDBaseFieldType>(t), 0); });
        EXPECT_EQ(e.Code, 30050);
        EXPECT_EQ(e.Message, u"Unknown DataType: 'Unknown' - Native error: 30050");
    }
}

TEST_F(QRDFieldTypesTest, TextSizesThatWouldWrapRaiseAnIntegerOverflow) {
    // The longest lengths that still fit in 32 signed bits: 0x7FFFFFFE + 1 is the largest int32_t,
    // and (0x3FFFFFFE + 1) * 2 is 0x7FFFFFFE. One more wide character would need 0x80000000 bytes.
    EXPECT_EQ(GetBaseFieldTypeSize(bftVarchar, 0x7FFFFFFE), 0x7FFFFFFF);
    EXPECT_EQ(GetBaseFieldTypeSize(bftWideChar, 0x3FFFFFFE), 0x7FFFFFFE);
    for (const auto& [type, length] : {std::pair{bftChar, 0x7FFFFFFF}, std::pair{bftVarchar, 0x7FFFFFFF},
                                        std::pair{bftWideChar, 0x3FFFFFFF}, std::pair{bftWideVarchar, 0x7FFFFFFF}}) {
        try {
            GetBaseFieldTypeSize(type, length);
            ADD_FAILURE() << "no error for type " << int(type);
        } catch (const platform::EArithmeticError& e) {
            EXPECT_EQ(e.Kind(), platform::ArithmeticErrorKind::IntegerOverflow);
        }
    }
}

TEST_F(QRDFieldTypesTest, CopyValueToNewBufferText) {
    // Starts from a pointer and a size that cannot be right, so the checks show that empty text
    // really sets both outputs. The pointer must not be freed or read.
    void* buffer = reinterpret_cast<void*>(1);
    int32_t size = 99;
    CopyValueToNewBuffer(bftVarchar, std::string_view(""), buffer, size);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0);
    CopyValueToNewBuffer(bftWideChar, std::u16string_view(u""), buffer, size);
    EXPECT_EQ(buffer, nullptr);

    // The size counts the closing zero, and the caller owns the block and has to free it.
    CopyValueToNewBuffer(bftChar, std::string_view("ab"), buffer, size);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(TakeBlock(buffer), (std::vector<uint8_t>{'a', 'b', 0}));

    CopyValueToNewBuffer(bftWideVarchar, std::u16string_view(u"a\u0100"), buffer, size);
    EXPECT_EQ(size, 6);
    // Wide text is stored with the low byte first, so U+0100 becomes 00 01, and its zero takes two
    // bytes.
    EXPECT_EQ(TakeBlock(buffer), (std::vector<uint8_t>{'a', 0, 0x00, 0x01, 0, 0}));

    // Text given for a type that is not text raises the standard library's exception and not an
    // engine error.
    EXPECT_THROW(CopyValueToNewBuffer(bftSignedInt32, std::string_view("1"), buffer, size), std::invalid_argument);
}

TEST_F(QRDFieldTypesTest, CopyValueToNewBufferFixedSizes) {
    // Ten bytes are enough for the largest type in the list, bftExtended, so no case reads past
    // the array.
    const uint8_t value[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    struct Case {
        TQRDBaseFieldType Type;
        int32_t Size;
    };
    for (const Case c : {Case{bftSignedInt32, 4}, Case{bftExtended, 10}, Case{bftLogical, 2}, Case{bftDateTime, 8}}) {
        void* buffer = nullptr;
        int32_t size = 0;
        CopyValueToNewBuffer(c.Type, static_cast<const void*>(value), buffer, size);
        EXPECT_EQ(size, c.Size);
        EXPECT_EQ(TakeBlock(buffer), std::vector<uint8_t>(value, value + c.Size));
    }
    // No size: no buffer; an unknown type leaves the size alone.
    void* buffer = nullptr;
    int32_t size = 77;
    // bftBytes takes its size from a length, and none is given here, so the size becomes 0 and no
    // block is made. bftBFile below has no size at all and leaves the old value standing.
    CopyValueToNewBuffer(bftBytes, static_cast<const void*>(value), buffer, size);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0);
    size = 77;
    CopyValueToNewBuffer(bftBFile, static_cast<const void*>(value), buffer, size);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 77);
    // Nothing to copy from.
    const int64_t before = Memory().TotalMemAllocated();
    // A null source raises 30054. The total must be the same as before the call, so a block
    // allocated ahead of the check would have to be released.
    EXPECT_EQ(ErrorOf([&] { CopyValueToNewBuffer(bftDouble, static_cast<const void*>(nullptr), buffer, size); }).Code,
              30054);
    EXPECT_EQ(Memory().TotalMemAllocated(), before);
}

TEST_F(QRDFieldTypesTest, CopyValueToNewBufferPassesMemoryErrors) {
    // The text needs 8 + 1 = 9 bytes but this manager allows 4. It is passed explicitly, so the
    // fixture's own manager is not involved.
    TQRDMemoryManager limited(4);
    void* buffer = nullptr;
    int32_t size = 0;
    const RaisedError e =
        ErrorOf([&] { CopyValueToNewBuffer(bftVarchar, std::string_view("too long"), buffer, size, &limited); });
    EXPECT_EQ(e.Code, 30004);
    // After the failure the pointer is still null and nothing stays allocated, so the caller has
    // nothing to free.
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(limited.TotalMemAllocated(), 0);
}

TEST_F(QRDFieldTypesTest, TextLengths) {
    const uint8_t ansi[] = {'a', 'b', 0, 'c'};
    // The second character is U+0100, whose low byte is 0. A wide search that looked at single
    // bytes would stop too early.
    const uint8_t wide[] = {'a', 0, 0, 1, 0, 0, 'x', 0};
    EXPECT_EQ(TextBufferLength(ansi, aftString), 2);
    EXPECT_EQ(TextBufferLength(ansi, aftMemo), 2);
    // Lengths are in bytes for wide text as well: two characters before the zero give 4. Read as
    // aftChar, the same buffer ends at its second byte and gives 1.
    EXPECT_EQ(TextBufferLength(wide, aftWideString), 4);
    EXPECT_EQ(TextBufferLength(wide, aftWideMemo), 4);
    EXPECT_EQ(TextBufferLength(wide, aftChar), 1);
    EXPECT_EQ(TextBufferLength(nullptr, aftChar), 0);
    const uint8_t noZero[] = {'a', 'b', 'c'};
    // The third argument limits the search when no zero is present. For wide text a limit of 3
    // bytes leaves room for one whole character, so the result is 2 and not 3.
    EXPECT_EQ(TextBufferLength(noZero, aftChar, 3), 3);
    EXPECT_EQ(TextBufferLength(noZero, aftWideChar, 3), 2);
    EXPECT_EQ(AnsiStrLen("hello"), 5);
    EXPECT_EQ(AnsiStrLen(""), 0);
    EXPECT_EQ(AnsiStrLen(nullptr), 0);
}

// ---- Dates ----------------------------------------------------------------------

TEST_F(QRDFieldTypesTest, EngineDates) {
    // The engine counts days from 0001-01-01 as day 1, so 1899-12-30, day 0 of the date-time
    // numbers, is 693594. For 2011-03-05 that gives 40607 + 693594 = 734201.
    EXPECT_EQ(DateTimeToQRDDate(0), 693594);
    EXPECT_EQ(DateTimeToQRDDate(platform::EncodeDate(2011, 3, 5)), 734201);
    EXPECT_EQ(DateTimeToQRDDate(platform::EncodeDate(1, 1, 1)), 1);
    // The day part is cut toward zero, so -1.25 is day -1 and gives 693593; rounding down would
    // give day -2.
    EXPECT_EQ(DateTimeToQRDDate(-1.25), 693593);
    EXPECT_EQ(QRDDateToDateTime(693594), 0);
    EXPECT_EQ(QRDDateToDateTime(734201), platform::EncodeDate(2011, 3, 5));
    // The marker for a missing date becomes 0, so afterwards it can't be told from 1899-12-30.
    EXPECT_EQ(QRDDateToDateTime(QRDNoDate), 0);
    EXPECT_THROW(DateTimeToQRDDate(1e12), platform::EArithmeticError);
}

TEST_F(QRDFieldTypesTest, EngineTimes) {
    // Engine times are milliseconds since midnight, 86400000 to a day, so 43200000 is noon.
    EXPECT_EQ(QRDTimeToDateTime(43200000), 0.5);
    EXPECT_EQ(QRDTimeToDateTime(QRDNoTime), 0);
    EXPECT_EQ(QRDTimeToDateTime(-21600000), -0.25);
    EXPECT_EQ(DateTimeToQRDTime(0.5), 43200000);
    EXPECT_EQ(DateTimeToQRDTime(10.75), 64800000);
    // Before 1899-12-30 the fraction's absolute value is the time of day.
    EXPECT_EQ(DateTimeToQRDTime(-1.25), 21600000);
    // Half a millisecond rounds to the even neighbour.
    EXPECT_EQ(DateTimeToQRDTime(0.5 / QRDMSecsPerDay), 0);
    EXPECT_EQ(DateTimeToQRDTime(1.0 / 3), 28800000);

    const TQRDDateTime split = DateTimeToQRDDateTime(-1.25);
    EXPECT_EQ(split.Date, 693593);
    EXPECT_EQ(split.Time, 21600000);
    // Joining must undo the split: on a day below zero the time is subtracted, -1 - 0.25 = -1.25.
    // Adding it would give -0.75, which is another day.
    EXPECT_EQ(QRDDateTimeToDateTime(split), -1.25);
    // The marker for a missing time counts as midnight, leaving 693604 - 693594 = 10.
    EXPECT_EQ(QRDDateTimeToDateTime(TQRDDateTime{693604, QRDNoTime}), 10);
    EXPECT_EQ(QRDDateTimeToDateTime(TQRDDateTime{693604, 43200000}), 10.5);
}

// A time of day within the last half millisecond rounds to a whole day: the date
// and time form carries it into the next day, the time alone is midnight.
TEST_F(QRDFieldTypesTest, LastHalfMillisecondOfADayCarries) {
    // What decides is the distance to midnight. 0.999999994 of a day is 86399999.48 ms and rounds
    // down, so it stays in the day; 0.99999999999 is less than a thousandth of a millisecond short
    // and rounds up to 86400000. The last row is day -1, 693593, and carries to 693594.
    const struct {
        double X;
        TQRDDateTime Expected;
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
        const TQRDDateTime got = DateTimeToQRDDateTime(c.X);
        EXPECT_EQ(got.Date, c.Expected.Date) << c.X;
        EXPECT_EQ(got.Time, c.Expected.Time) << c.X;
        EXPECT_EQ(DateTimeToQRDTime(c.X), c.TimeAlone) << c.X;
    }
}

// Date-times on both sides of 1899-12-30: the date and a time of day that is never
// negative, and back to the same date-time number.
TEST_F(QRDFieldTypesTest, DateTimesBeforeAndAfterTheEpochSplitIntoDayAndTimeOfDay) {
    // The rows go from the first day of the calendar to the last, with times next to midnight on
    // both sides of 1899-12-30. For 06:30:00.250 the time is 21600000 + 1800000 + 250 = 23400250.
    const struct {
        int32_t Year, Month, Day, Hour, Minute, Second, MilliSecond;
        TQRDDateTime Expected;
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
        SCOPED_TRACE(x);
        const TQRDDateTime split = DateTimeToQRDDateTime(x);
        EXPECT_EQ(split.Date, c.Expected.Date);
        EXPECT_EQ(split.Time, c.Expected.Time);
        EXPECT_EQ(DateTimeToQRDTime(x), c.Expected.Time);
        // Compares for exact equality, so joining the parts must give the very same double that
        // EncodeDateTime produced.
        EXPECT_EQ(QRDDateTimeToDateTime(split), x);
    }
    // Noon on the day before 1899-12-30: day -1 and half a day, taken away from zero.
    EXPECT_EQ(QRDDateTimeToDateTime(TQRDDateTime{693593, 43200000}), -1.5);
}

// ---- LIKE -----------------------------------------------------------------------

TEST_F(QRDFieldTypesTest, LikeKnownAnswers) {
    struct Case {
        std::string Value;
        std::string Pattern;
        bool CaseInsensitive;
        bool Expected;
    };
    // "%" may take nothing, so "a%%" matches "a", while each "_" needs one character and "a___"
    // fails on "abc". Letters outside ASCII also fold their case. Their literals are written in
    // two pieces because a hex escape takes in the hex digits after it, and the B of "\xC4B" would
    // become part of the number.
    const Case cases[] = {
        {"abc", "a%", false, true},   {"abc", "%c", false, true},    {"abc", "_b_", false, true},
        {"abc", "%", false, true},    {"abc", "ab", false, false},   {"", "%", false, true},
        {"", "%%", false, true},      {"", "_", false, false},       {"", "", false, true},
        {"ab", "a%%", false, true},   {"a", "a%%", false, true},     {"a", "a%", false, true},
        {"ac", "a%c", false, true},   {"ABC", "a%c", true, true},    {"ABC", "a%c", false, false},
        {"abc", "abcd", false, false}, {"abcd", "abc", false, false}, {"a%c", "a%c", false, true},
        {"abc", "a__", false, true},  {"abc", "a___", false, false}, {"mississippi", "%iss%ppi", false, true},
        {"\xC4" "B", "\xE4" "b", true, true},                          // code page text
        {"\xC4" "B", "\xE4" "b", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchLikePattern(c.Value, c.Pattern, c.CaseInsensitive), c.Expected)
            << "'" << c.Value << "' LIKE '" << c.Pattern << "'";
    EXPECT_TRUE(MatchLikePatternWide(u"\u00C4B", u"\u00E4b", true));
    EXPECT_FALSE(MatchLikePatternWide(u"\u00C4B", u"\u00E4b", false));
    EXPECT_FALSE(MatchLikePatternWide(u"\u00C4B", u"ab", true));  // accents still count
    // Text ends at its first zero.
    EXPECT_TRUE(MatchLikePattern(std::string_view("ab\0cd", 5), "ab", false));
}

// The matching rule written plainly: "%" takes any run, the empty one included.
bool ReferenceLike(std::u16string_view value, std::u16string_view pattern) {
    // An empty pattern matches nothing but an empty value; this ends the recursion.
    if (pattern.empty())
        return value.empty();
    // Must come before the test for an empty value, since "%" also matches when no text is left.
    // It tries each length for the run: for "ab" and "%b", skipping 0 leaves "ab" against "b" and
    // fails, skipping 1 leaves "b" against "b" and matches. The cost grows steeply with the number
    // of "%", so this is fit for short words only.
    if (pattern[0] == u'%') {
        for (std::size_t skip = 0; skip <= value.size(); ++skip)
            if (ReferenceLike(value.substr(skip), pattern.substr(1)))
                return true;
        return false;
    }
    if (value.empty())
        return false;
    if (pattern[0] != u'_' && pattern[0] != value[0])
        return false;
    return ReferenceLike(value.substr(1), pattern.substr(1));
}

// Lists the words over the alphabet up to maxLength, the empty word first, then length by length.
// Each round appends one character to the words of the round before, which lie between begin and
// end.
std::vector<std::u16string> AllWords(std::u16string_view alphabet, std::size_t maxLength) {
    std::vector<std::u16string> words{u""};
    for (std::size_t begin = 0, length = 1; length <= maxLength; ++length) {
        // The end must be taken before the inner loops, because they append to the same vector and
        // would otherwise never reach it.
        const std::size_t end = words.size();
        for (std::size_t i = begin; i < end; ++i)
            for (const char16_t c : alphabet)
                words.push_back(words[i] + c);
        begin = end;
    }
    return words;
}

TEST_F(QRDFieldTypesTest, LikeAgreesWithReferenceOnAllShortWords) {
    const std::vector<std::u16string> patterns = AllWords(u"ab%_", 6);
    const std::vector<std::u16string> values = AllWords(u"ab", 6);
    // Four characters and lengths 0 to 6 give 1 + 4 + 16 + ... + 4096 = 5461 patterns, and two
    // characters give 127 values. The counts guard the generator: a short list would let the
    // comparison pass with little checked.
    ASSERT_EQ(patterns.size(), 5461u);
    ASSERT_EQ(values.size(), 127u);
    // All mismatches are counted but only the first five are reported, so a broken matcher does
    // not flood the output with up to 693547 pairs.
    int mismatches = 0;
    for (const auto& pattern : patterns)
        for (const auto& value : values)
            if (MatchLikePatternWide(value, pattern, false) != ReferenceLike(value, pattern) && ++mismatches <= 5)
                ADD_FAILURE() << "mismatch";
    EXPECT_EQ(mismatches, 0);
}

TEST_F(QRDFieldTypesTest, LikeCaseInsensitiveCharactersFollowTheCollator) {
    // Printable ASCII plus letters whose case or accent is harder to handle, such as the dotted
    // and dotless i and the Kelvin sign.
    std::vector<char16_t> chars;
    for (char16_t c = 0x20; c < 0x7F; ++c)
        chars.push_back(c);
    for (const char16_t c : std::u16string_view(u"\u00C4\u00E4\u00C9\u00E9\u0100\u0101\u0130\u0131\u212A\u00DF"))
        chars.push_back(c);
    for (const char16_t a : chars)
        for (const char16_t b : chars) {
            // Only the pattern side is skipped. As plain text in the value, '%' and '_' are still
            // compared with the other characters.
            if (b == u'%' || b == u'_')
                continue;  // the wildcards
            const std::u16string_view va(&a, 1);
            const std::u16string_view vb(&b, 1);
            EXPECT_EQ(MatchLikePatternWide(va, vb, true), CompareWide(va, vb, false) == 0)
                << int(a) << " " << int(b);
        }
}

TEST_F(QRDFieldTypesTest, LikeStaysPolynomial) {
    // The value has no "b", so a matcher that tried each split between the "%" signs, as
    // ReferenceLike does, would not finish in any useful time. There is no time limit here; a
    // relapse shows as a test that hangs.
    const std::string value(10000, 'a');
    EXPECT_FALSE(MatchLikePattern(value, "%a%a%a%a%a%a%a%a%b", false));
    EXPECT_FALSE(MatchLikePattern(value, "%a%a%a%a%a%a%a%a%b", true));
    EXPECT_TRUE(MatchLikePattern(value + "b", "%a%a%a%a%a%a%a%a%b", false));
}

// ---- BLOB literals --------------------------------------------------------------

TEST_F(QRDFieldTypesTest, HexLiterals) {
    struct Case {
        std::string Text;
        std::vector<uint8_t> Bytes;
    };
    // Two digits make one byte and an unpaired last digit is dropped, so "01A" gives 01. A "$" is
    // not an error: in "12$34" only the digits after it count, and in "1$2$34" the byte 0x23 comes
    // from the digits on both sides of the second "$", while the 1 before the first and the
    // unpaired 4 give nothing.
    const Case cases[] = {
        {"414243", {0x41, 0x42, 0x43}}, {"01ab", {0x01, 0xAB}}, {"01A", {0x01}}, {"12$34", {0x34}},
        {"1$2$34", {0x23}},
    };
    for (const Case& c : cases) {
        void* block = DecodeHEXToBuffer(c.Text);
        ASSERT_NE(block, nullptr) << c.Text;
        EXPECT_EQ(TakeBlock(block), c.Bytes) << c.Text;
    }
    EXPECT_EQ(DecodeHEXToBuffer(""), nullptr);
    // One digit makes no whole byte, so the result is null, the same as for empty text. Callers
    // have to accept a null block without an error.
    EXPECT_EQ(DecodeHEXToBuffer("4"), nullptr);
    void* wide = DecodeHEXToBuffer(std::u16string_view(u"FF"));
    EXPECT_EQ(TakeBlock(wide), std::vector<uint8_t>{0xFF});

    // Taken before the two failing calls, so a block that either of them leaves behind shows up in
    // the total.
    const int64_t before = Memory().TotalMemAllocated();
    try {
        DecodeHEXToBuffer("12 34");
        FAIL() << "no error";
    } catch (const platform::EConversionError& e) {
        EXPECT_EQ(e.Message(), u"Input is not an valid HEX format.");
    }
    // Bad input has two kinds of error: a space raises EConversionError above, while an "X" raises
    // EArithmeticError. A caller that wants to catch both must handle both.
    EXPECT_THROW(DecodeHEXToBuffer("X0"), platform::EArithmeticError);
    EXPECT_EQ(Memory().TotalMemAllocated(), before);
}

TEST_F(QRDFieldTypesTest, Base64Literals) {
    struct Case {
        std::string Text;
        std::string Bytes;
    };
    // Blanks are skipped, "=" ends the data so that "xyz" after it is ignored, and missing padding
    // is accepted. Three characters carry 18 bits, so "YWI" gives two bytes and the last 2 bits
    // are dropped. The last case passes its length, because its first byte is zero and would end a
    // plain C string.
    const Case cases[] = {
        {"YWJj", "abc"}, {"YW Jj", "abc"}, {"YWI=xyz", "ab"}, {"YWI", "ab"}, {"YQ==", "a"}, {"AAEC", std::string("\x00\x01\x02", 3)},
    };
    for (const Case& c : cases) {
        void* block = DecodeMIME64ToBuffer(c.Text);
        ASSERT_NE(block, nullptr) << c.Text;
        const std::vector<uint8_t> bytes = TakeBlock(block);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.Bytes) << c.Text;
    }
    // One character carries only 6 bits, less than a byte, and "===" ends before any data. Both
    // give null and not an empty block.
    EXPECT_EQ(DecodeMIME64ToBuffer("Y"), nullptr);
    EXPECT_EQ(DecodeMIME64ToBuffer("==="), nullptr);

    struct EncodeCase {
        std::string Bytes;
        std::u16string Text;
    };
    const EncodeCase encodes[] = {{"abc", u"YWJj"}, {"ab", u"YWI="}, {"a", u"YQ=="}, {"", u""}, {"\xFF\xFE\xFD\xFC", u"//79/A=="}};
    for (const EncodeCase& c : encodes) {
        // Old content shows that the output is replaced and not appended to, for empty input as
        // well.
        std::u16string text = u"junk";
        EncodeMIME64(c.Bytes.data(), static_cast<int32_t>(c.Bytes.size()), text);
        EXPECT_EQ(text, c.Text);
    }
}

// ---- Wide text and the table list -------------------------------------------------

TEST_F(QRDFieldTypesTest, WideTextRoutines) {
    EXPECT_EQ(UpperCaseWide(u"abc\u00E4"), u"ABC\u00C4");
    EXPECT_EQ(LowerCaseWide(u"ABC\u00C4"), u"abc\u00E4");
    // The last argument makes the case count. Then lower case sorts before upper case, which is
    // the reverse of the character codes, and "a" sorts before "B" for the same reason: the order
    // is that of a dictionary.
    EXPECT_EQ(CompareWide(u"abc", u"ABC", false), 0);
    EXPECT_LT(CompareWide(u"abc", u"ABC", true), 0);
    EXPECT_LT(CompareWide(u"a", u"B", false), 0);
    EXPECT_GT(CompareWide(u"b", u"A", true), 0);
}

std::vector<std::u16string> Names(const TQRDTableInfoArray& items) {
    std::vector<std::u16string> names;
    for (const auto& item : items)
        names.push_back(item.TableName);
    return names;
}

TQRDTableInfoArray TablesNamed(const std::vector<std::u16string>& names) {
    TQRDTableInfoArray items;
    // The comment is built from the name, so a sort that moved names without the rest of their
    // record can be noticed.
    for (const auto& name : names)
        items.push_back(TQRDTableInfo{name, u"comment of " + name, {}, 0});
    return items;
}

TEST_F(QRDFieldTypesTest, SortTableInfoArray) {
    TQRDTableInfoArray items = TablesNamed({u"b", u"A", u"c"});
    // The bounds are the first and last index, both included, so three entries are 0 and 2.
    SortTableInfoArray(items, 0, 2);
    EXPECT_EQ(Names(items), (std::vector<std::u16string>{u"A", u"b", u"c"}));
    EXPECT_EQ(items[1].Comment, u"comment of b");

    TQRDTableInfoArray single = TablesNamed({u"x"});
    SortTableInfoArray(single, 0, 0);
    EXPECT_EQ(Names(single), std::vector<std::u16string>{u"x"});
    TQRDTableInfoArray empty;
    // An empty list has -1 as its last index; the sort must return without touching an element.
    SortTableInfoArray(empty, 0, -1);
    EXPECT_TRUE(empty.empty());

    // Many names, duplicates among them: the order of a plain sort by the same rule.
    std::mt19937 random(7);
    std::vector<std::u16string> names;
    for (int i = 0; i < 300; ++i) {
        std::u16string name;
        const int length = 1 + static_cast<int>(random() % 4);
        // The fixed seed repeats the same names on each run. Only a, b and c in both cases are
        // used, so names that are equal apart from case come up often.
        for (int k = 0; k < length; ++k)
            name.push_back(static_cast<char16_t>((random() % 2 ? u'a' : u'A') + random() % 3));
        names.push_back(name);
    }
    TQRDTableInfoArray many = TablesNamed(names);
    SortTableInfoArray(many, 0, static_cast<int32_t>(many.size()) - 1);
    const std::vector<std::u16string> sorted = Names(many);
    // Uses the comparison that ignores case. Names that differ only in case count as equal, so
    // their order among themselves is left open and a fixed expected list would be too strict.
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(),
                               [](const auto& a, const auto& b) { return CompareWide(a, b, false) < 0; }));
    // Sorting both lists by character code removes that freedom, so equal lists mean that no name
    // was lost, doubled or changed.
    std::vector<std::u16string> expected = names;
    std::sort(expected.begin(), expected.end());
    std::vector<std::u16string> got = sorted;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);  // the same entries
}

}  // namespace
}  // namespace qrd
