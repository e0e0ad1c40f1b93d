/*
 * Checks how variants compare with one another, hash to 32 bits, narrow UTF-16 text to 8-bit text
 * and reuse their memory block. Small factory functions return setters: deferred writes that a
 * table row stores and a test loop later applies to a default-constructed variant, so that one
 * table can mix field types and NULLs. The loops then call the operation under test and match the
 * result, the stored bytes or the raised error against the row. All tests share a fixture that
 * compares the memory manager's total before and after the body, so variants have to be destroyed
 * by the time the body ends.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/foundation/QRDVariant.h"
#include "tests/qrd/foundation/RaisedError.h"

namespace qrd {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::Raised;
using Setter = std::function<void(TQRDVariant&)>;

// Copies out DataSize() bytes, so a terminating zero that the variant counts in its size is part
// of the result and has to be listed in the expected bytes. A null data pointer gives an empty
// vector.
Bytes BytesOf(const TQRDVariant& v) {
    if (v.PData() == nullptr) return {};
    const auto* p = static_cast<const uint8_t*>(v.PData());
    return Bytes(p, p + v.DataSize());
}

// Sets a value of Type holding exactly Data (copied into an owned buffer).
Setter Raw(TQRDBaseFieldType Type, Bytes Data) {
    // The lambda holds its own copy of the bytes, because it runs long after the arguments of Raw
    // are gone and may run more than once.
    return [Type, Data](TQRDVariant& v) {
        // Captured values are const inside a lambda that is not mutable, so a local copy supplies
        // the writable pointer passed on. That local dies on return, so the variant has to take
        // the bytes over by copying, which the final true asks for.
        Bytes copy = Data;
        v.SetData(copy.data(), static_cast<int32_t>(copy.size()), Type, true);
    };
}
// Makes a NULL that still has a field type, so the tests can check that the type of a NULL does
// not affect the outcome.
Setter Null(TQRDBaseFieldType Type) {
    return [Type](TQRDVariant& v) { v.Clear(Type); };
}
Setter Int32(int32_t x) {
    return [x](TQRDVariant& v) { v.SetAsInteger(x); };
}
Setter Text(std::string s) {
    return [s](TQRDVariant& v) { v.SetAsString(s); };
}
Setter Wide(std::u16string s) {
    return [s](TQRDVariant& v) { v.SetAsWideString(s); };
}
Setter Dbl(double x) {
    return [x](TQRDVariant& v) { v.SetAsDouble(x); };
}
Setter DateTime(int32_t Date, int32_t Time) {
    return [Date, Time](TQRDVariant& v) { v.SetAsQRDDateTime({Date, Time}); };
}
// Builds the two bytes directly, low byte first, so a test can store a true value of its choice:
// Logical(1) gives 01 00 and Logical(0xFFFF) gives FF FF.
Setter Logical(uint16_t Raw16) {
    Bytes b(2);
    WriteUInt16LE(b.data(), Raw16);
    return Raw(bftLogical, b);
}
Bytes Utf16(std::u16string_view s) {
    Bytes b;
    for (char16_t c : s) {
        b.push_back(static_cast<uint8_t>(c & 0xFF));
        b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
}

// Leak check around each test. The holder is a member, so it is constructed before SetUp and
// destroyed after TearDown, and both totals come from the same manager.
class QRDVariantCompareFixture : public ::testing::Test {
protected:
    void SetUp() override { FBefore = FHolder.Manager().TotalMemAllocated(); }
    // Runs after the test body has returned, when its local variants have released their blocks. A
    // variant kept as a fixture member would still hold memory here and fail the check.
    void TearDown() override {
        EXPECT_EQ(FHolder.Manager().TotalMemAllocated(), FBefore) << "engine memory leaked";
    }
    TQRDMemoryManagerHolder FHolder;
    int64_t FBefore = 0;
};

// ---- Compare --------------------------------------------------------------------

struct CompareCase {
    const char* What;
    Setter Left;
    Setter Right;
    // When true, a NULL operand is reported as cmprLeftNull, cmprRightNull or cmprBothNull. When
    // false, those fold into an ordering in which NULL is lower than a value and equal to another
    // NULL, whatever the two types are.
    bool NullLogic;
    bool CaseInsensitive;
    // When true, the right operand acts as a key and the left one only has to begin with it:
    // ABCDEF equals key ABC. The rule is one-sided, as AB against key ABC is still lower.
    bool PartialKey;
    TQRDCompareResult Expected;
};

// Operands of different types are brought to a common type first, and that choice decides the
// result. Int32 5 against the text "10" is greater because both become text and '5' sorts after
// '1'; as numbers it would be lower.
TEST_F(QRDVariantCompareFixture, CompareOrdersByCommonType) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Integer rows use values that a careless conversion would misorder. Bytes 00 5E D0 B2 are
    // 0xB2D05E00, or 3000000000, which is negative if read as signed 32-bit. Int16 300 cut to 8
    // bits would be 44 and fall below 100. Int8 -1 turned into uint32 would be 4294967295 and
    // exceed 100. A short buffer is filled with zeros, not sign-extended, so the single byte FF as
    // int64 is 255 and greater than int8 FF, which is -1. NaN compares equal to 1.0 from either
    // side.
    const CompareCase cases[] = {
        // NULLs with and without the three-valued logic
        {"NULL vs 5, logic", Null(bftSignedInt32), Int32(5), true, false, false, cmprLeftNull},
        {"NULL vs 5, folded", Null(bftSignedInt32), Int32(5), false, false, false, cmprLower},
        {"5 vs NULL, logic", Int32(5), Null(bftVarchar), true, false, false, cmprRightNull},
        {"5 vs NULL, folded", Int32(5), Null(bftVarchar), false, false, false, cmprGreater},
        {"NULL vs NULL, logic", Null(bftSignedInt32), Null(bftSignedInt32), true, false, false, cmprBothNull},
        {"NULL vs NULL, folded", Null(bftSignedInt32), Null(bftSignedInt32), false, false, false, cmprEqual},
        {"NULL of other types", Null(bftBlob), Null(bftLogical), false, false, false, cmprEqual},
        {"SetNull keeps bytes but is NULL",
         [](TQRDVariant& v) {
             // A real value goes in first so that the row can tell the NULL state from the stored
             // bytes: a comparison that looked at the bytes would see 1 against 0 and answer
             // greater.
             v.SetAsInteger(1);
             v.SetNull();
         },
         Int32(0), true, false, false, cmprLeftNull},
        // text
        {"abc vs ABC ignoring case", Text("abc"), Text("ABC"), false, true, false, cmprEqual},
        {"abc vs ABC with case", Text("abc"), Text("ABC"), false, false, false, cmprLower},
        {"abc vs abd", Text("abc"), Text("abd"), false, false, false, cmprLower},
        {"char vs varchar same width", Raw(bftChar, {'a', 'b', 0, 'x', 'y', 0}), Text("ab"), false, false, false,
         cmprEqual},
        {"wide ÄB vs äb ignoring case", Wide(u"\u00C4B"), Wide(u"\u00E4b"), false, true, false, cmprEqual},
        {"wide vs ansi promoted", Wide(u"abc"), Text("abd"), false, false, false, cmprLower},
        {"ABCDEF vs key ABC", Text("ABCDEF"), Text("ABC"), false, false, true, cmprEqual},
        {"ABCDEF vs ABC whole", Text("ABCDEF"), Text("ABC"), false, false, false, cmprGreater},
        {"AB vs key ABC", Text("AB"), Text("ABC"), false, false, true, cmprLower},
        {"wide key", Wide(u"abcdef"), Wide(u"ABC"), false, true, true, cmprEqual},
        // promotion to text: 5 compared as "5" with "10"
        {"5 vs '10' as text", Int32(5), Text("10"), false, false, false, cmprGreater},
        // integers
        {"unsigned 3e9 vs 1", Raw(bftUnsignedInt32, {0x00, 0x5E, 0xD0, 0xB2}), Raw(bftUnsignedInt32, {1, 0, 0, 0}),
         false, false, false, cmprGreater},
        {"int64 high words signed", Raw(bftSignedInt64, Bytes(8, 0xFF)), Raw(bftSignedInt64, {1, 0, 0, 0, 0, 0, 0, 0}),
         false, false, false, cmprLower},
        {"int8 -1 vs uint32 100 exactly", Raw(bftSignedInt8, {0xFF}), Raw(bftUnsignedInt32, {100, 0, 0, 0}), false,
         false, false, cmprLower},
        {"uint32 3e9 vs int32 -1 exactly", Raw(bftUnsignedInt32, {0x00, 0x5E, 0xD0, 0xB2}), Int32(-1), false, false,
         false, cmprGreater},
        {"int8 -1 vs uint16 1 exactly", Raw(bftSignedInt8, {0xFF}), Raw(bftUnsignedInt16, {1, 0}), false, false,
         false, cmprLower},
        {"int16 300 vs int8 100", Raw(bftSignedInt16, {0x2C, 0x01}), Raw(bftSignedInt8, {100}), false, false, false,
         cmprGreater},
        {"int64 minimum vs uint32 maximum", Raw(bftSignedInt64, {0, 0, 0, 0, 0, 0, 0, 0x80}),
         Raw(bftUnsignedInt32, {0xFF, 0xFF, 0xFF, 0xFF}), false, false, false, cmprLower},
        {"uint16 65535 vs int64 65535", Raw(bftUnsignedInt16, {0xFF, 0xFF}),
         Raw(bftSignedInt64, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}), false, false, false, cmprEqual},
        {"int32 short buffer reads as zero-filled", Raw(bftSignedInt32, {7, 0}), Int32(7), false, false, false,
         cmprEqual},
        {"int64 short buffer vs int8", Raw(bftSignedInt64, {0xFF}), Raw(bftSignedInt8, {0xFF}), false, false, false,
         cmprGreater},
        // floating
        {"NaN vs 1.0", Dbl(nan), Dbl(1.0), false, false, false, cmprEqual},
        {"1.0 vs NaN", Dbl(1.0), Dbl(nan), false, false, false, cmprEqual},
        {"-0.0 vs 0.0", Dbl(-0.0), Dbl(0.0), false, false, false, cmprEqual},
        {"-1.5 vs -1.25", Dbl(-1.5), Dbl(-1.25), false, false, false, cmprLower},
        {"double short buffer", Raw(bftDouble, {0, 0, 0, 0}), Dbl(0.0), false, false, false, cmprEqual},
        {"currency ordered", [](TQRDVariant& v) { v.SetAsCurrency(-2.5); },
         [](TQRDVariant& v) { v.SetAsCurrency(1.25); }, false, false, false, cmprLower},
        {"2 vs 2.5 promoted", Int32(2), Dbl(2.5), false, false, false, cmprLower},
        {"extended", [](TQRDVariant& v) { v.SetAsExtended(1.5L); }, [](TQRDVariant& v) { v.SetAsExtended(1.25L); },
         false, false, false, cmprGreater},
        {"single", [](TQRDVariant& v) { v.SetAsSingle(-1.0f); }, [](TQRDVariant& v) { v.SetAsSingle(0.5f); }, false,
         false, false, cmprLower},
        {"currency", [](TQRDVariant& v) { v.SetAsCurrency(1.2345); },
         [](TQRDVariant& v) { v.SetAsCurrency(1.2345); }, false, false, false, cmprEqual},
        // dates, times, logical
        {"date", [](TQRDVariant& v) { v.SetAsQRDDate(734201); }, [](TQRDVariant& v) { v.SetAsQRDDate(734200); },
         false, false, false, cmprGreater},
        {"time negative", [](TQRDVariant& v) { v.SetAsQRDTime(-1); }, [](TQRDVariant& v) { v.SetAsQRDTime(0); },
         false, false, false, cmprLower},
        {"date-time by time", DateTime(10, 5), DateTime(10, 6), false, false, false, cmprLower},
        {"date-time by date first", DateTime(11, 0), DateTime(10, 99), false, false, false, cmprGreater},
        {"false lower than true", Logical(0), Logical(0xFFFF), false, false, false, cmprLower},
        {"nonzero logicals equal", Logical(1), Logical(0xFFFF), false, false, false, cmprEqual},
    };
    // New variants for each row keep a type, NULL state or buffer from one row out of the next,
    // and the row's name is printed on failure because the line number is the same for all of
    // them.
    for (const CompareCase& c : cases) {
        TQRDVariant left;
        TQRDVariant right;
        c.Left(left);
        c.Right(right);
        EXPECT_EQ(left.Compare(right, c.NullLogic, c.CaseInsensitive, c.PartialKey), c.Expected) << c.What;
    }
}

// Currency with an integer meets as currency in both orders: the amount keeps its
// fraction whichever side it is on.
TEST_F(QRDVariantCompareFixture, CurrencyMeetsIntegersAsCurrency) {
    // Returns a Setter rather than a bare lambda, so the result has the same type as what the
    // other factory functions give the table.
    const auto cur = [](double x) { return Setter([x](TQRDVariant& v) { v.SetAsCurrency(x); }); };
    // The fractions are what matters: 2.7 cut down to an integer would equal 2, and 3e9 + 0.25
    // would equal 3e9. The second row swaps the operands of the first and expects the mirrored
    // result, so the common type must not depend on which side the currency is on.
    const CompareCase cases[] = {
        {"currency 2.7 vs I32 2", cur(2.7), Int32(2), false, false, false, cmprGreater},
        {"I32 2 vs currency 2.7", Int32(2), cur(2.7), false, false, false, cmprLower},
        {"currency 2.0 vs I32 2", cur(2.0), Int32(2), false, false, false, cmprEqual},
        {"currency -0.5 vs I8 -1", cur(-0.5), Raw(bftSignedInt8, {0xFF}), false, false, false, cmprGreater},
        {"U32 3e9 vs currency 3e9 + 0.25", Raw(bftUnsignedInt32, {0x00, 0x5E, 0xD0, 0xB2}), cur(3e9 + 0.25), false,
         false, false, cmprLower},
    };
    for (const CompareCase& c : cases) {
        TQRDVariant left;
        TQRDVariant right;
        c.Left(left);
        c.Right(right);
        EXPECT_EQ(left.Compare(right, c.NullLogic, c.CaseInsensitive, c.PartialKey), c.Expected) << c.What;
    }
}

TEST_F(QRDVariantCompareFixture, CompareOfClobWithText) {
    // There is no terminating zero here. Against "abd" or "ab", the end of a clob's text has to
    // come from its data size.
    const Bytes abcAnsi = {'a', 'b', 'c'};
    // Clobs meet text of either width, and swapping the sides must mirror the result. In the row
    // with case counted, ABC is greater than abc because lower case sorts first. The wide clob 61
    // 00 E9 00 equals the 8-bit text 61 E9, so the two are matched by character and not by byte. A
    // blob is also read as text when the other side is text.
    const CompareCase cases[] = {
        {"clob abc vs wide ABC ignoring case", Raw(bftClob, abcAnsi), Wide(u"ABC"), false, true, false, cmprEqual},
        {"wide ABC vs clob abc ignoring case", Wide(u"ABC"), Raw(bftClob, abcAnsi), false, true, false, cmprEqual},
        {"wide ABC vs clob abc with case", Wide(u"ABC"), Raw(bftClob, abcAnsi), false, false, false, cmprGreater},
        {"clob abc vs abd", Raw(bftClob, abcAnsi), Text("abd"), false, false, false, cmprLower},
        {"abd vs clob abc (reversed)", Text("abd"), Raw(bftClob, abcAnsi), false, false, false, cmprGreater},
        {"wide clob vs ansi text", Raw(bftWideClob, Utf16(u"a\u00E9")), Text("a\xE9"), false, false, false,
         cmprEqual},
        {"clob only its data bytes", Raw(bftClob, {'a', 'b'}), Text("ab"), false, false, false, cmprEqual},
        {"blob read as text", Raw(bftBlob, {'x'}), Text("x"), false, false, false, cmprEqual},
        {"clob vs key", Raw(bftClob, {'a', 'b', 'c', 'd'}), Text("abc"), false, false, true, cmprEqual},
        {"clob vs NULL text, logic", Raw(bftClob, abcAnsi), Null(bftVarchar), true, false, false, cmprRightNull},
        {"NULL text vs clob, folded", Null(bftVarchar), Raw(bftClob, abcAnsi), false, false, false, cmprLower},
        {"clob vs wide clob promoted", Raw(bftClob, abcAnsi), Raw(bftWideClob, Utf16(u"abc")), false, false, false,
         cmprEqual},
        {"clob vs clob", Raw(bftClob, abcAnsi), Raw(bftClob, {'a', 'b'}), false, false, false, cmprGreater},
    };
    for (const CompareCase& c : cases) {
        TQRDVariant left;
        TQRDVariant right;
        c.Left(left);
        c.Right(right);
        EXPECT_EQ(left.Compare(right, c.NullLogic, c.CaseInsensitive, c.PartialKey), c.Expected) << c.What;
    }
}

// The first argument turns the result round, NULL results included: with a value in the memo and a
// NULL text, false gives cmprRightNull and true gives cmprLeftNull. Two NULLs have no side to swap
// and give cmprBothNull.
TEST_F(QRDVariantCompareFixture, CompareMemoAndAnsiStringKeepsNullResults) {
    TQRDVariant memo;
    Raw(bftClob, {'a'})(memo);
    TQRDVariant nullText(bftVarchar);
    EXPECT_EQ(memo.CompareMemoAndAnsiString(false, nullText, false), cmprRightNull);
    EXPECT_EQ(memo.CompareMemoAndAnsiString(true, nullText, false), cmprLeftNull);
    TQRDVariant nullMemo(bftClob);
    EXPECT_EQ(nullMemo.CompareMemoAndAnsiString(false, nullText, false), cmprBothNull);
    TQRDVariant text;
    text.SetAsString("b");
    // The third argument is left to its default here. The memo "a" is lower than "b", and asking
    // for the reversed result turns the same pair into greater.
    EXPECT_EQ(memo.CompareMemoAndAnsiString(false, text), cmprLower);
    EXPECT_EQ(memo.CompareMemoAndAnsiString(true, text), cmprGreater);
}

// Some pairs have no ordering and must raise instead of returning a result. Two blobs fail even
// with identical bytes, although a blob against text compares as text, so it is the pair of types
// that decides.
TEST_F(QRDVariantCompareFixture, CompareErrors) {
    struct Case {
        const char* What;
        Setter Left;
        Setter Right;
        int32_t Code;
        std::string Message;  // empty: only the code is checked
    };
    // Error 30047 names one type, since both operands share it, while 30044 names both, the left
    // operand first. The messages are matched as whole strings, including the native error suffix.
    const Case cases[] = {
        {"blob vs blob", Raw(bftBlob, {1}), Raw(bftBlob, {1}), 30047,
         "Unknown DataType: 'BLOB' - Native error: 30047"},
        {"bytes vs bytes", Raw(bftBytes, {1}), Raw(bftBytes, {1}), 30047,
         "Unknown DataType: 'BYTES' - Native error: 30047"},
        {"logical vs currency", Logical(1), [](TQRDVariant& v) { v.SetAsCurrency(1); }, 30044,
         "Cannot compare Incompatible DataTypes: 'LOGICAL' and 'CURRENCY' - Native error: 30044"},
    };
    for (const Case& c : cases) {
        TQRDVariant left;
        TQRDVariant right;
        c.Left(left);
        c.Right(right);
        // Raised runs the lambda and hands back the error's code and message, so both can be
        // checked without a try block. Capturing by reference works because the call is made while
        // both variants are still in scope.
        const auto raised = Raised([&] { left.Compare(right); });
        EXPECT_EQ(raised.code, c.Code) << c.What;
        if (!c.Message.empty()) {
            EXPECT_EQ(raised.message, c.Message) << c.What;
        }
    }
}

// ---- GetBinaryHash --------------------------------------------------------------

// The hash as defined: CRC-32 from the seed over the hashed bytes, plus their sum
// when there are at most 10 of them.
uint32_t ReferenceHash(const Bytes& Hashed) {
    uint32_t hash = UpdateCRC32(0xDE3C6A08, Hashed.data(), static_cast<int64_t>(Hashed.size()));
    // Ten bytes still get the sum and eleven do not. The bytes 1 to 8 add 36, while eleven bytes
    // of AB add nothing. The addition is unsigned 32-bit and wraps on overflow.
    if (Hashed.size() <= 10)
        for (uint8_t b : Hashed) hash += b;
    return hash;
}

// Expected values are literals, so this test does not depend on ReferenceHash and would notice if
// the seed or the algorithm changed. NULLs of different types share one hash, and so does "abc"
// whether stored as varchar or as char of 4 or 8 bytes, because bytes after the first zero do not
// count.
TEST_F(QRDVariantCompareFixture, BinaryHashKnownAnswers) {
    struct Case {
        const char* What;
        Setter Value;
        uint32_t Expected;
    };
    const Case cases[] = {
        {"NULL int", Null(bftSignedInt32), 0x73B58EAF},
        {"NULL text", Null(bftVarchar), 0x73B58EAF},
        {"NULL blob", Null(bftBlob), 0x73B58EAF},
        {"NULL after SetNull",
         [](TQRDVariant& v) {
             // The 5 is stored before the NULL mark so that a hash taken over leftover bytes would
             // differ from the common NULL value.
             v.SetAsInteger(5);
             v.SetNull();
         },
         0x73B58EAF},
        {"int32 5", Int32(5), 0xA5B2100C},
        {"char abc in 4 bytes", Raw(bftChar, {'a', 'b', 'c', 0}), 0x740B3742},
        {"char abc in 8 bytes", Raw(bftChar, {'a', 'b', 'c', 0, 'x', 'y', 'z', 0}), 0x740B3742},
        {"varchar abc", Text("abc"), 0x740B3742},
    };
    for (const Case& c : cases) {
        TQRDVariant v;
        c.Value(v);
        EXPECT_EQ(v.GetBinaryHash(), c.Expected) << c.What;
    }
}

TEST_F(QRDVariantCompareFixture, BinaryHashFollowsItsDefinition) {
    // Forty characters are well over the ten-byte limit, so the long text row covers the CRC
    // without the sum.
    const std::string longText(40, 'q');
    struct Case {
        const char* What;
        Setter Value;
        Bytes Hashed;
    };
    // Each row lists the stored value and the bytes expected to be hashed. Wide text ends at the
    // first zero 16-bit unit, not at the first zero byte: 61 00 62 00 00 00 7A 00 hashes its first
    // four bytes. Clobs have no terminator, so zeros inside them count. The extended 1.0 takes
    // exactly ten bytes, the largest size that still gets the sum.
    const Case cases[] = {
        {"int64", Raw(bftSignedInt64, {1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6, 7, 8}},
        {"extended, 10 bytes with sum", [](TQRDVariant& v) { v.SetAsExtended(1.0L); },
         {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
        {"11 bytes without sum", Raw(bftBytes, Bytes(11, 0xAB)), Bytes(11, 0xAB)},
        {"wide text, 2 bytes a character", Raw(bftWideVarchar, {'a', 0, 'b', 0, 0, 0, 'z', 0}), {'a', 0, 'b', 0}},
        {"long text", Text(longText), Bytes(longText.begin(), longText.end())},
        {"clob: all its data", Raw(bftClob, {'a', 0, 'b'}), {'a', 0, 'b'}},
        {"wide clob: all its data", Raw(bftWideClob, {'a', 0, 0, 0}), {'a', 0, 0, 0}},
    };
    for (const Case& c : cases) {
        TQRDVariant v;
        c.Value(v);
        EXPECT_EQ(v.GetBinaryHash(), ReferenceHash(c.Hashed)) << c.What;
    }
}

// ---- Narrowing of wide text -----------------------------------------------------

TEST_F(QRDVariantCompareFixture, WideTextNarrowsOnlyWhenLatin1) {
    struct Case {
        const char* What;
        Setter Value;
        TQRDBaseFieldType Type;
        Bytes Data;
    };
    // The resulting type is part of the expectation: wide varchar and wide char both become
    // bftChar, not bftVarchar, and a wide clob becomes bftClob. Converted text keeps one
    // terminating zero in its size, so "ab" takes three bytes, while the clob has none. Values
    // that are not wide must come through unchanged.
    const Case cases[] = {
        {"wide clob aé", Raw(bftWideClob, {0x61, 0, 0xE9, 0}), bftClob, {0x61, 0xE9}},
        {"wide clob with U+0100 stays", Raw(bftWideClob, {0x61, 0, 0x00, 0x01}), bftWideClob, {0x61, 0, 0x00, 0x01}},
        {"wide varchar ab", Wide(u"ab"), bftChar, {'a', 'b', 0}},
        {"wide char ab", Raw(bftWideChar, {'a', 0, 'b', 0, 0, 0}), bftChar, {'a', 'b', 0}},
        {"wide varchar with U+0100 stays", Wide(u"a\u0100"), bftWideVarchar, {'a', 0, 0x00, 0x01, 0, 0}},
        {"varchar untouched", Text("ab"), bftVarchar, {'a', 'b', 0}},
        {"int untouched", Int32(1), bftSignedInt32, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        TQRDVariant v;
        c.Value(v);
        v.ConvertWideStringToAnsiStringIfNotUnicode();
        EXPECT_EQ(v.DataType(), c.Type) << c.What;
        EXPECT_EQ(BytesOf(v), c.Data) << c.What;
    }
}

}  // namespace
// 8-bit text against UTF-16 text compares as UTF-16 after the code page's mapping,
// for texts short enough for a field and for longer ones alike.
TEST_F(QRDVariantCompareFixture, AnsiTextAgainstWideTextOfAnyLength) {
    // The length counts the special last character, so each text is length - 1 letters plus one.
    // The values 255, 256 and 257 lie on both sides of a size boundary, and 5000 is far beyond it.
    for (size_t length : {size_t{3}, size_t{255}, size_t{256}, size_t{257}, size_t{5000}}) {
        // Widening this byte without the code page would give U+0085 and make the "equal" rows
        // fail, so the mapping itself is under test.
        const std::string ansi = std::string(length - 1, 'a') + "\x85";  // the last byte maps to U+2026
        const std::u16string wide = std::u16string(length - 1, u'a') + u"\u2026";
        std::u16string wideUpper = std::u16string(length - 1, u'A') + u"\u2026";
        // Differs from the 8-bit text in the last character alone. A comparison that stopped early
        // on a long text would answer equal instead of greater.
        std::u16string wideLess = std::u16string(length - 1, u'a') + u"!";
        // The bftChar row stores the characters without a terminating zero, so its text has to end
        // at the data size.
        const CompareCase cases[] = {
            {"equal", Text(ansi), Wide(wide), false, false, false, cmprEqual},
            {"equal reversed", Wide(wide), Text(ansi), false, false, false, cmprEqual},
            {"case ignored", Text(ansi), Wide(wideUpper), false, true, false, cmprEqual},
            {"case counted", Text(ansi), Wide(wideUpper), false, false, false, cmprLower},
            {"last character", Text(ansi), Wide(wideLess), false, false, false, cmprGreater},
            {"char against wide", Raw(bftChar, Bytes(ansi.begin(), ansi.end())), Wide(wide), false, false, false,
             cmprEqual},
        };
        for (const CompareCase& c : cases) {
            TQRDVariant left;
            TQRDVariant right;
            c.Left(left);
            c.Right(right);
            EXPECT_EQ(left.Compare(right, c.NullLogic, c.CaseInsensitive, c.PartialKey), c.Expected)
                << c.What << ", length " << length;
        }
    }
}

// Two 8-bit texts are compared as the characters of the code page: bytes below 0x80 as
// they are, the others through the code page (0x8A is U+0160, 0x9A U+0161).
TEST_F(QRDVariantCompareFixture, EightBitTextsCompareAsTheirCodePageCharacters) {
    // Byte order would give the opposite answer in the first and third rows: 'a' is 61 and 'B' is
    // 42, yet "a" is lower, and 8A is below 9A, yet the upper-case letter is greater. Lower case
    // sorts before upper case for the mapped characters just as it does for a and A.
    const CompareCase cases[] = {
        {"collation order, not byte order", Text("a"), Text("B"), false, false, false, cmprLower},
        {"case counted", Text("a"), Text("A"), false, false, false, cmprLower},
        {"upper-case S caron after lower-case", Text("x\x8A"), Text("x\x9A"), false, false, false, cmprGreater},
        {"S caron, case ignored", Text("x\x8A"), Text("x\x9A"), false, true, false, cmprEqual},
        {"S caron after plain s", Text("\x9A"), Text("s"), false, false, false, cmprGreater},
    };
    for (const CompareCase& c : cases) {
        TQRDVariant left;
        TQRDVariant right;
        c.Left(left);
        c.Right(right);
        EXPECT_EQ(left.Compare(right, c.NullLogic, c.CaseInsensitive, c.PartialKey), c.Expected) << c.What;
    }
}

// A value written again and again keeps its block when the new bytes fit, with the
// bytes it no longer uses cleared; comparing texts of one width or the other takes
// no memory.
TEST_F(QRDVariantCompareFixture, RewrittenValuesAndTextComparisonsTakeNoMemory) {
    TQRDMemoryManager& memory = *GetMemoryManager();
    // Adds the manager's two call counters, so an allocation through either route shows up. Only
    // differences between two readings are used, because earlier work has already raised the
    // counters.
    auto allocations = [&] { return memory.GetMemCallCount() + memory.AllocMemCallCount(); };
    TQRDVariant v;
    // Fills eight bytes with FF, which gives a block large enough for the later writes and leaves
    // nonzero bytes that show whether clearing happens.
    v.SetAsInt64(-1);
    void* block = v.PData();
    // Read after the first write, so that the block's own allocation is not counted.
    const int64_t before = allocations();
    uint8_t seven[4] = {7, 0, 0, 0};
    v.SetData(seven, 4, bftSignedInt32, true);
    EXPECT_EQ(v.PData(), block);
    EXPECT_EQ(v.DataType(), bftSignedInt32);
    EXPECT_EQ(v.AsInteger(), 7);
    // Byte 4 lies just past the new four-byte value but still inside the eight-byte block. It held
    // FF from the -1 and has to be zero now.
    EXPECT_EQ(static_cast<uint8_t*>(block)[4], 0) << "the unused bytes are cleared";
    // Widening back to eight bytes must also fit in the kept block; the allocation check below
    // covers this cast as well as the reads.
    v.Cast(bftSignedInt64);
    EXPECT_EQ(v.AsInt64(), 7);
    EXPECT_EQ(v.AsDouble(), 7.0);
    EXPECT_EQ(allocations() - before, 0);
    TQRDVariant ansi;
    TQRDVariant wide;
    ansi.SetAsString("abc\x85");
    wide.SetAsWideString(u"ABC\u2026");
    // Both texts are already stored by now, so the difference measures the comparison alone. The
    // pair mixes widths, letter case and a mapped character, and still must not allocate a
    // temporary buffer from the manager.
    const int64_t textBefore = allocations();
    EXPECT_EQ(ansi.Compare(wide, false, true, false), cmprEqual);
    EXPECT_EQ(allocations() - textBefore, 0);
}

}  // namespace qrd
