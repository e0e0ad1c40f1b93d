/*
 * Exercises TQRDVariant, a value that carries a type, a NULL flag and a byte buffer, by writing
 * through one accessor and checking the type, the raw bytes and what other accessors read back.
 * The buffer can be held inside the value, owned as an engine block, or linked to memory that
 * belongs to someone else, and many checks tell these apart through PData, IsDataLinked and the
 * engine's allocation total. The tests run on a fixture that compares that total before and after,
 * so a test body must let its variants die before TearDown. Expected bytes are little-endian, and
 * an expected error code of 0 means that nothing was raised.
 */
#include "qrd/foundation/QRDVariant.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/Variant.h"
#include "platform/os/Stream.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "tests/qrd/foundation/RaisedError.h"
#include "tests/qrd/foundation/ValueTestSupport.h"

namespace qrd {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::Raised;
using value_test::Cur;
using value_test::Date;
using value_test::DateTime;
using value_test::ErrorOf;
using value_test::Setter;

// Decides by the buffer pointer and not by the NULL flag, so a value without a buffer gives an
// empty vector. The result is a copy, which stays valid after the variant is changed or cleared.
Bytes BytesOf(const TQRDVariant& v) {
    if (v.PData() == nullptr) return {};
    const auto* p = static_cast<const uint8_t*>(v.PData());
    return Bytes(p, p + v.DataSize());
}

// Returns exactly what SaveToStream wrote, header included, so that tests can compare the stored
// form byte for byte.
Bytes Saved(const TQRDVariant& v) {
    platform::TMemoryStream stream;
    v.SaveToStream(stream);
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

// Writing leaves the position at the end of the stream, so it is set back to 0 before the load;
// otherwise the variant would find nothing to read. An empty input skips the write and gives an
// empty stream, which the test of a missing type byte relies on.
void LoadBytes(TQRDVariant& v, const Bytes& bytes) {
    platform::TMemoryStream stream;
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    stream.SetPosition(0);
    v.LoadFromStream(stream);
}

// Checks that every engine block taken by a test is given back.
class QRDVariantFixture : public ::testing::Test {
protected:
    // The total is compared with this starting figure and not with zero, so whatever the manager
    // already holds does not count as a leak. Tests also use FBefore to tell whether a value took
    // an engine block.
    void SetUp() override { FBefore = Memory().TotalMemAllocated(); }
    // Runs after the test body has returned, when its local variants have been destroyed. A block
    // still counted here was either never freed or was handed to a variant that did not take
    // ownership of it.
    void TearDown() override { EXPECT_EQ(Memory().TotalMemAllocated(), FBefore) << "engine memory leaked"; }
    TQRDMemoryManager& Memory() { return FHolder.Manager(); }

    // Belongs to the fixture and not to a test body, so the manager is still reachable when the
    // variants of the body are destroyed and when TearDown reads the total.
    TQRDMemoryManagerHolder FHolder;
    int64_t FBefore = 0;
};

// ---- Typed writes and reads -------------------------------------------------------

TEST_F(QRDVariantFixture, TypedAccessorsStoreTheirOwnBytes) {
    // One row for each accessor: Write stores a value in a new variant, Type and Data are what
    // must be held afterwards, and ReadsBack reads it again, in some rows through a different
    // accessor than the one that wrote it.
    struct Case {
        const char* What;
        std::function<void(TQRDVariant&)> Write;
        TQRDBaseFieldType Type;
        Bytes Data;
        std::function<bool(const TQRDVariant&)> ReadsBack;
    };
    // Texts include their terminating zero, so "ab" takes 3 bytes and a wide text ends with 2 zero
    // bytes. A logical true is 0xFFFF in 2 bytes. Dates count days with 693594 as day 0 of the
    // floating-point form, and times count milliseconds: 1.75 becomes day 693595 (0x0A955B) and
    // 0.75 * 86400000 = 64800000 ms (0x03DCC500). SetAsTDate drops the fraction, so 1.75 reads
    // back as 1.0.
    const Case cases[] = {
        {"Shortint", [](TQRDVariant& v) { v.SetAsShortint(-2); }, bftSignedInt8, {0xFE},
         [](const TQRDVariant& v) { return v.AsShortint() == -2; }},
        {"Smallint", [](TQRDVariant& v) { v.SetAsSmallint(-300); }, bftSignedInt16, {0xD4, 0xFE},
         [](const TQRDVariant& v) { return v.AsSmallint() == -300; }},
        {"Integer", [](TQRDVariant& v) { v.SetAsInteger(5); }, bftSignedInt32, {5, 0, 0, 0},
         [](const TQRDVariant& v) { return v.AsInteger() == 5; }},
        {"Int64", [](TQRDVariant& v) { v.SetAsInt64(-1); }, bftSignedInt64, Bytes(8, 0xFF),
         [](const TQRDVariant& v) { return v.AsInt64() == -1; }},
        {"Byte", [](TQRDVariant& v) { v.SetAsByte(200); }, bftUnsignedInt8, {200},
         [](const TQRDVariant& v) { return v.AsByte() == 200; }},
        {"Word", [](TQRDVariant& v) { v.SetAsWord(0x1234); }, bftUnsignedInt16, {0x34, 0x12},
         [](const TQRDVariant& v) { return v.AsWord() == 0x1234; }},
        {"Cardinal", [](TQRDVariant& v) { v.SetAsCardinal(3000000000u); }, bftUnsignedInt32, {0x00, 0x5E, 0xD0, 0xB2},
         [](const TQRDVariant& v) { return v.AsLongWord() == 3000000000u; }},
        {"String", [](TQRDVariant& v) { v.SetAsString("ab"); }, bftVarchar, {'a', 'b', 0},
         [](const TQRDVariant& v) { return v.AsString() == "ab"; }},
        {"WideString", [](TQRDVariant& v) { v.SetAsWideString(u"a\u0100"); }, bftWideVarchar, {'a', 0, 0, 1, 0, 0},
         [](const TQRDVariant& v) { return v.AsWideString() == u"a\u0100"; }},
        {"Single", [](TQRDVariant& v) { v.SetAsSingle(1.0f); }, bftSingle, {0, 0, 0x80, 0x3F},
         [](const TQRDVariant& v) { return v.AsSingle() == 1.0f; }},
        {"Double", [](TQRDVariant& v) { v.SetAsDouble(1.0); }, bftDouble, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
         [](const TQRDVariant& v) { return v.AsDouble() == 1.0; }},
        {"Extended", [](TQRDVariant& v) { v.SetAsExtended(1.0L); }, bftExtended,
         {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, [](const TQRDVariant& v) { return v.AsExtended() == 1.0L; }},
        {"QRDDate", [](TQRDVariant& v) { v.SetAsQRDDate(734201); }, bftDate, {0xF9, 0x33, 0x0B, 0x00},
         [](const TQRDVariant& v) { return v.AsQRDDate() == 734201; }},
        {"QRDTime", [](TQRDVariant& v) { v.SetAsQRDTime(43200000); }, bftTime, {0x00, 0x2E, 0x93, 0x02},
         [](const TQRDVariant& v) { return v.AsTTime() == 0.5; }},
        {"QRDDateTime", [](TQRDVariant& v) { v.SetAsQRDDateTime({693594, 43200000}); }, bftDateTime,
         {0x5A, 0x95, 0x0A, 0x00, 0x00, 0x2E, 0x93, 0x02},
         [](const TQRDVariant& v) { return v.AsTDateTime() == 0.5; }},
        {"TDate", [](TQRDVariant& v) { v.SetAsTDate(1.75); }, bftDate, {0x5B, 0x95, 0x0A, 0x00},
         [](const TQRDVariant& v) { return v.AsTDate() == 1.0; }},
        {"TDateTime", [](TQRDVariant& v) { v.SetAsTDateTime(1.75); }, bftDateTime,
         {0x5B, 0x95, 0x0A, 0x00, 0x00, 0xC5, 0xDC, 0x03},
         [](const TQRDVariant& v) { return v.AsQRDDateTime().Time == 64800000; }},
        {"Boolean true", [](TQRDVariant& v) { v.SetAsBoolean(true); }, bftLogical, {0xFF, 0xFF},
         [](const TQRDVariant& v) { return v.AsLogical(); }},
        {"Boolean false", [](TQRDVariant& v) { v.SetAsLogical(false); }, bftLogical, {0, 0},
         [](const TQRDVariant& v) { return !v.AsBoolean(); }},
        {"Currency", [](TQRDVariant& v) { v.SetAsCurrency(1.5); }, bftCurrency, {0, 0, 0, 0, 0, 0, 0xF8, 0x3F},
         [](const TQRDVariant& v) { return v.AsCurrency() == 1.5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // A new variant for each row, so its type is still open and the write decides it. A
        // variant that already had a type would convert the value instead.
        TQRDVariant v;
        c.Write(v);
        EXPECT_EQ(v.DataType(), c.Type);
        EXPECT_FALSE(v.IsNull());
        EXPECT_FALSE(v.IsDataLinked());
        EXPECT_EQ(BytesOf(v), c.Data);
        EXPECT_TRUE(c.ReadsBack(v));
        // A fixed-size value of up to 8 bytes is held without an engine block.
        const bool heldInline = !v.IsStringDataType() && v.DataType() != bftExtended;
        // The total equals FBefore just when no block was taken. Texts and the 10-byte extended
        // are expected to need one; the other rows are at most 8 bytes long and must not.
        EXPECT_EQ(Memory().TotalMemAllocated() == FBefore, heldInline);
        // A second write of the same type reuses the owned buffer in place.
        void* before = v.PData();
        c.Write(v);
        // Only fixed-size values must keep their address. For texts the test asks for the right
        // bytes and leaves open where they are placed.
        if (!v.IsStringDataType()) {
            EXPECT_EQ(v.PData(), before);
        }
        EXPECT_EQ(BytesOf(v), c.Data);
    }
}

TEST_F(QRDVariantFixture, WritesKeepTheValuesTypeAndConvert) {
    // Start is the type the variant has before the write, and Type is the one it must have
    // afterwards. The two differ where the old type does not survive: unknown, CLOB and BLOB take
    // the type of the written value, and an empty text turns an integer or a date into a NULL of
    // the text's type.
    struct Case {
        const char* What;
        TQRDBaseFieldType Start;
        std::function<void(TQRDVariant&)> Write;
        TQRDBaseFieldType Type;
        bool Null;
        Bytes Data;
    };
    // A typed value converts what it is given: integer 5 written into a varchar is stored as '5'
    // and a zero, "$FF" written into an integer is read as hexadecimal 255, and 2.7 written into
    // an integer is cut to 2, not rounded to 3.
    const Case cases[] = {
        {"integer into text", bftVarchar, [](TQRDVariant& v) { v.SetAsInteger(5); }, bftVarchar, false, {'5', 0}},
        {"integer into unknown", bftUnknown, [](TQRDVariant& v) { v.SetAsInteger(5); }, bftSignedInt32, false,
         {5, 0, 0, 0}},
        {"text into integer", bftSignedInt32, [](TQRDVariant& v) { v.SetAsString("$FF"); }, bftSignedInt32, false,
         {0xFF, 0, 0, 0}},
        {"empty text into integer", bftSignedInt32, [](TQRDVariant& v) { v.SetAsString(""); }, bftVarchar, true, {}},
        {"empty wide text into date", bftDate, [](TQRDVariant& v) { v.SetAsWideString(u""); }, bftWideVarchar, true,
         {}},
        {"text into CLOB", bftClob, [](TQRDVariant& v) { v.SetAsString("ab"); }, bftVarchar, false, {'a', 'b', 0}},
        {"integer into BLOB", bftBlob, [](TQRDVariant& v) { v.SetAsInteger(7); }, bftSignedInt32, false,
         {7, 0, 0, 0}},
        {"text into fixed text", bftChar, [](TQRDVariant& v) { v.SetAsString("ab"); }, bftChar, false,
         {'a', 'b', 0}},
        {"wide text into ANSI", bftVarchar, [](TQRDVariant& v) { v.SetAsWideString(u"a\u00E9"); }, bftVarchar, false,
         {'a', 0xE9, 0}},
        {"double into integer", bftSignedInt32, [](TQRDVariant& v) { v.SetAsDouble(2.7); }, bftSignedInt32, false,
         {2, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TQRDVariant v(c.Start);
        // These types get a real value first, so the write has to replace existing data. For the
        // empty texts this shows that the old integer or date is gone and not merely that the
        // variant was NULL from the start. The remaining start types stay NULL and carry only
        // their type.
        if (c.Start == bftClob || c.Start == bftBlob) {
            uint8_t blob[] = {'x', 'y', 'z'};
            v.SetData(blob, 3, c.Start, true);
        } else if (c.Start == bftSignedInt32) {
            v.SetAsInteger(1);
        } else if (c.Start == bftDate) {
            v.SetAsQRDDate(1);
        }
        c.Write(v);
        EXPECT_EQ(v.DataType(), c.Type);
        EXPECT_EQ(v.IsNull(), c.Null);
        EXPECT_EQ(v.IsBlob(), false);
        EXPECT_EQ(BytesOf(v), c.Data);
    }
}

TEST_F(QRDVariantFixture, FailedWriteLeavesANullOfTheType) {
    TQRDVariant v;
    v.SetAsInteger(1);
    // The variant is an integer, so the text has to be converted, and "abc" is no number. Unlike a
    // failed Cast, which keeps the old value, a failed write loses it: the earlier 1 is gone and
    // only the type is left.
    const auto e = Raised([&] { v.SetAsString("abc"); });
    EXPECT_EQ(e.message, "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), bftSignedInt32);
}

TEST_F(QRDVariantFixture, ReadsOfTextAndConversions) {
    TQRDVariant fixedText;
    const uint8_t charBuffer[] = {'A', 'B', 0, 'x', 'y', 'z'};
    // A fixed text may have leftover bytes behind its terminator. Reads and StrLen stop at the
    // first zero, so these 6 bytes read as "AB" with length 2.
    fixedText.SetData(const_cast<uint8_t*>(charBuffer), 6, bftChar, true);
    EXPECT_EQ(fixedText.AsString(), "AB");
    EXPECT_EQ(fixedText.AsWideString(), u"AB");
    EXPECT_EQ(fixedText.StrLen(), 2);

    TQRDVariant wideClob;
    const uint8_t wide[] = {0x61, 0x00, 0xE9, 0x00};
    // A wide CLOB has no terminator, so its length comes from the data size: 4 bytes are 2
    // characters. Read as ANSI, U+00E9 becomes the single byte 0xE9.
    wideClob.SetData(const_cast<uint8_t*>(wide), 4, bftWideClob, true);
    EXPECT_EQ(wideClob.AsString(), "a\xE9");
    EXPECT_EQ(wideClob.AsWideString(), u"a\u00E9");

    TQRDVariant clob;
    const uint8_t ansi[] = {'a', 0, 'b'};  // a CLOB reads all its bytes
    clob.SetData(const_cast<uint8_t*>(ansi), 3, bftClob, true);
    EXPECT_EQ(clob.AsString(), std::string("a\0b", 3));

    TQRDVariant number;
    // Reading converts without changing the stored value: -2.7 reads as integer -2, cut towards
    // zero, and still as text "-2.7" afterwards.
    number.SetAsDouble(-2.7);
    EXPECT_EQ(number.AsInteger(), -2);
    EXPECT_EQ(number.AsString(), "-2.7");
    number.SetAsInteger(300);  // stored as the value's own type
    EXPECT_EQ(number.DataType(), bftDouble);
    EXPECT_EQ(number.AsDouble(), 300.0);
    // The stored 300 lies outside -128..127, so the narrow read must raise an error and not wrap
    // to 44. The failed read leaves the value alone, which the following AsInteger confirms.
    EXPECT_EQ(Raised([&] { (void)number.AsShortint(); }).message,
              "Cannot cast from 'FLOAT' to 'SIGNEDINT8' - Native error: 30051");
    EXPECT_EQ(number.AsInteger(), 300);
}

// An empty text of one width reads as an empty text of the other (a cast refuses empty
// results; a read of the value does not).
TEST_F(QRDVariantFixture, EmptyTextsReadInTheOtherWidth) {
    struct TCase {
        const char* Name;
        std::vector<uint8_t> Bytes;
        TQRDBaseFieldType Type;
    };
    // Several rows have bytes behind the first zero, so an empty text cannot be recognised by its
    // data size. For wide texts the terminator is a pair of zero bytes: {0, 0, 'x', 0} is empty
    // although it is 4 bytes long.
    const TCase cases[] = {
        {"empty varchar", {0}, bftVarchar},
        {"varchar starting with its zero", {0, 'x'}, bftVarchar},
        {"empty char", {0, 0, 0}, bftChar},
        {"empty wide varchar", {0, 0}, bftWideVarchar},
        {"wide varchar starting with its zero", {0, 0, 'x', 0}, bftWideVarchar},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> bytes = c.Bytes;
        TQRDVariant v;
        // The bytes are copied into the variant, so it does not depend on the local vector.
        v.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), c.Type, true);
        EXPECT_EQ(v.AsString(), "");
        EXPECT_EQ(v.AsWideString(), u"");
    }
}

TEST_F(QRDVariantFixture, NullRules) {
    TQRDVariant v(bftSignedInt32);
    EXPECT_TRUE(v.IsNull());
    // A NULL has no number to give, so the integer read raises 30016, while text reads of the same
    // NULL give an empty text. Code that must tell NULL from an empty text therefore has to ask
    // IsNull.
    const auto e = Raised([&] { (void)v.AsInteger(); });
    EXPECT_EQ(e.code, 30016);
    EXPECT_EQ(e.message, "Value is Null - Native error: 30016");
    EXPECT_EQ(v.AsString(), "");
    EXPECT_EQ(v.AsWideString(), u"");

    // A clear flag without a buffer reads as NULL even for text.
    TQRDVariant linked;
    linked.SetData(nullptr, 0, bftVarchar, false);
    EXPECT_TRUE(linked.IsNull());
    EXPECT_EQ(Raised([&] { (void)linked.AsString(); }).code, 30016);

    // Expected is -1 where there is no length to give, which covers both a NULL and a type that is
    // not text. The terminator is not counted.
    struct StrLenCase {
        const char* What;
        TQRDBaseFieldType Type;
        Bytes Data;  // empty: NULL
        int32_t Expected;
    };
    // A wide CLOB reports its size in bytes, so 10 bytes give 10 and not 5, whereas a terminated
    // wide text counts characters: 6 bytes with the terminator give 2. Text without a terminator
    // ends at the data size, so {'a', 'b'} gives 2 and nothing behind the buffer is read.
    const StrLenCase lengths[] = {
        {"NULL text", bftVarchar, {}, -1},
        {"wide CLOB of 10 bytes", bftWideClob, Bytes(10, 'a'), 10},
        {"text", bftVarchar, {'a', 'b', 'c', 0}, 3},
        {"wide text", bftWideChar, {'a', 0, 'b', 0, 0, 0}, 2},
        {"integer", bftSignedInt32, {1, 0, 0, 0}, -1},
        {"unterminated text stays inside", bftVarchar, {'a', 'b'}, 2},
    };
    for (const StrLenCase& c : lengths) {
        SCOPED_TRACE(c.What);
        TQRDVariant s(c.Type);
        if (!c.Data.empty())
            s.SetData(const_cast<uint8_t*>(c.Data.data()), static_cast<int32_t>(c.Data.size()), c.Type, true);
        EXPECT_EQ(s.StrLen(), c.Expected);
    }
}

TEST_F(QRDVariantFixture, SetNullKeepsTheBufferForTheNextSize) {
    TQRDVariant v;
    v.SetAsString("ab");
    // SetNull sets the flag and keeps both type and buffer, in contrast to Clear further down,
    // which gives the buffer up. The saved form shows none of the kept bytes: it is just the type
    // byte and the NULL flag 0xFF.
    v.SetNull();
    EXPECT_TRUE(v.IsNull());
    EXPECT_NE(v.PData(), nullptr);
    EXPECT_EQ(v.DataType(), bftVarchar);
    EXPECT_EQ(Saved(v), (Bytes{0x03, 0xFF}));
    void* kept = v.PData();
    // Giving a size makes the value non-NULL again and brings the kept bytes back, here "ab" with
    // its terminator. A caller that wants fresh content has to write it after setting the size.
    v.SetDataSize(3);
    EXPECT_EQ(v.PData(), kept);
    EXPECT_FALSE(v.IsNull());
    EXPECT_EQ(v.AsString(), "ab");
    v.SetDataSize(5);  // grows, keeping the bytes
    EXPECT_EQ(v.DataSize(), 5);
    EXPECT_EQ(std::memcmp(v.PData(), "ab", 3), 0);
    // A size of 0 makes the value NULL, so this call cannot be used to get an empty but valid
    // value.
    v.SetDataSize(0);
    EXPECT_TRUE(v.IsNull());
    v.Clear(bftDate);
    EXPECT_EQ(v.PData(), nullptr);
    EXPECT_EQ(v.DataType(), bftDate);
    EXPECT_EQ(v.DataSize(), 0);
}

// ---- Buffers: set, assign, copy out --------------------------------------------------

TEST_F(QRDVariantFixture, SetDataCopiesLinksOrTakesOver) {
    uint8_t external[] = {1, 2, 3, 4};
    TQRDVariant linked;
    // With the copy argument false the variant just points at the caller's array, which must
    // outlive the link. The four bytes read little-endian as 0x04030201.
    linked.SetData(external, 4, bftSignedInt32, false);
    EXPECT_TRUE(linked.IsDataLinked());
    EXPECT_EQ(linked.PData(), external);
    EXPECT_EQ(linked.AsInteger(), 0x04030201);
    linked.SetAsInteger(9);  // a linked buffer is never written through
    EXPECT_EQ(external[0], 1);
    EXPECT_FALSE(linked.IsDataLinked());

    TQRDVariant copied;
    copied.SetData(external, 4, bftSignedInt32, true);
    EXPECT_FALSE(copied.IsDataLinked());
    EXPECT_NE(copied.PData(), external);
    void* own = copied.PData();
    copied.SetData(external, 4, bftUnsignedInt32, true);  // same size: the buffer is reused
    EXPECT_EQ(copied.PData(), own);
    EXPECT_EQ(copied.DataType(), bftUnsignedInt32);

    TQRDVariant handed;
    void* block = Memory().GetMem(4);
    std::memcpy(block, external, 4);
    // The last argument hands the block over: the variant uses it without copying, does not count
    // as linked, and frees it later. The block must therefore come from the engine's memory
    // manager, and the caller must not free it. TearDown would report it if the variant did not
    // take ownership.
    handed.SetData(block, 4, bftSignedInt32, false, true);
    EXPECT_FALSE(handed.IsDataLinked());
    EXPECT_EQ(handed.AsInteger(), 0x04030201);

    uint8_t out[4] = {};
    // The second argument limits how many bytes are copied, so the last two of out keep their
    // zeros. Without it the whole value is copied, and the target must have room for DataSize
    // bytes. A NULL copies nothing and returns false.
    EXPECT_TRUE(handed.CopyDataToAddress(out, 2));
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 0, 0}));
    EXPECT_TRUE(handed.CopyDataToAddress(out));
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 4}));
    TQRDVariant null(bftSignedInt32);
    EXPECT_FALSE(null.CopyDataToAddress(out));
}

TEST_F(QRDVariantFixture, ValuesHeldWithoutABlockMoveIntoOneWhenNeeded) {
    TQRDVariant v;
    // Four bytes fit inside the variant. Growing to 6 has to move them, so the pointer from before
    // SetDataSize must not be used afterwards. Only the first 4 bytes are compared, as the 2 new
    // ones have no promised content.
    v.SetAsInteger(0x04030201);
    v.SetDataSize(6);  // grows into an engine block, keeping the bytes
    EXPECT_GT(Memory().TotalMemAllocated(), FBefore);
    EXPECT_EQ(v.DataSize(), 6);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(v.PData()), static_cast<uint8_t*>(v.PData()) + 4), (Bytes{1, 2, 3, 4}));

    TQRDVariant source;
    source.SetAsInt64(7);
    TQRDVariant copy;
    copy.Assign(&source, true);
    EXPECT_NE(copy.PData(), source.PData());
    TQRDVariant link;
    // The link points into the storage of source itself, not to a separate block. It is valid only
    // while source stays alive and keeps its value there.
    link.Assign(&source, false);
    EXPECT_TRUE(link.IsDataLinked());
    EXPECT_EQ(link.PData(), source.PData());
    source.SetAsInt64(8);  // written in place: the link sees it, the copy does not
    EXPECT_EQ(copy.AsInt64(), 7);
    EXPECT_EQ(link.AsInt64(), 8);

    uint8_t eight[8] = {9, 0, 0, 0, 0, 0, 0, 0};
    TQRDVariant resized;
    resized.SetAsInteger(5);
    resized.SetData(eight, 8, bftSignedInt64, true);
    EXPECT_EQ(resized.AsInt64(), 9);
    // Takes one value through the storage forms: 8 bytes narrowed to 4, widened again to 8, then
    // turned into the text "9", which needs an engine block. The number must survive each move.
    resized.Cast(bftSignedInt32);
    EXPECT_EQ(resized.AsInteger(), 9);
    resized.Cast(bftSignedInt64);
    EXPECT_EQ(resized.DataSize(), 8);
    EXPECT_EQ(resized.AsInt64(), 9);
    resized.Cast(bftVarchar);
    EXPECT_EQ(resized.AsString(), "9");
    // Frees the 6-byte block that v still has, so the difference measured next belongs to the text
    // of resized alone. That text is '9' and a zero, 2 bytes, which is just enough for the 2-byte
    // logical written after it.
    v.Clear();
    const int64_t textBytes = Memory().TotalMemAllocated() - FBefore;
    resized.SetData(eight, 2, bftLogical, true);  // a block that holds the bytes is kept
    EXPECT_EQ(Memory().TotalMemAllocated() - FBefore, textBytes);
    // The first two bytes of eight are {9, 0}. They are not 0xFFFF, yet a logical that is not zero
    // reads as true.
    EXPECT_TRUE(resized.AsBoolean());

    const bool saved = EncryptionInUse.load();
    EncryptionInUse.store(true);
    source.SetAsInt64(-1);
    TQRDVariant reader;
    // Linked before the Clear in order to look at the storage afterwards: source reports no buffer
    // any more, but reader still points at its old place. Reading 0 in place of -1 shows that the
    // bytes were overwritten and not just forgotten. This works because source itself is still
    // alive.
    reader.SetData(source.PData(), 8, bftSignedInt64, false);
    source.Clear();  // bytes held without a block are wiped too
    EncryptionInUse.store(saved);
    EXPECT_EQ(source.PData(), nullptr);
    EXPECT_EQ(reader.AsInt64(), 0);
}

TEST_F(QRDVariantFixture, Assign) {
    TQRDVariant source;
    source.SetAsString("ABCDE");

    // MaxStrLen belongs to the target and counts characters without the terminator; 0 means no
    // limit. Linked says whether the target should share the buffer of source.
    struct Case {
        const char* What;
        int32_t MaxStrLen;
        bool Copy;
        Bytes Data;
        bool Linked;
    };
    // Cutting needs a terminator in a new place, and writing it into the shared buffer would
    // damage source. A cut text is therefore owned even when no copy was asked for: "ABCDE"
    // limited to 3 becomes {'A', 'B', 'C', 0}. Only the uncut text can be linked.
    const Case cases[] = {
        {"cut to 3 characters, copied", 3, true, {'A', 'B', 'C', 0}, false},
        {"cut to 3 characters, owned without copy", 3, false, {'A', 'B', 'C', 0}, false},
        {"no limit, copied", 0, true, {'A', 'B', 'C', 'D', 'E', 0}, false},
        {"no limit, linked", 0, false, {'A', 'B', 'C', 'D', 'E', 0}, true},
        {"limit above the length", 10, true, {'A', 'B', 'C', 'D', 'E', 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TQRDVariant target;
        target.SetMaxStrLen(c.MaxStrLen);
        target.Assign(&source, c.Copy);
        EXPECT_EQ(target.DataType(), bftVarchar);
        EXPECT_EQ(BytesOf(target), c.Data);
        EXPECT_EQ(target.IsDataLinked(), c.Linked);
        EXPECT_EQ(target.PData() == source.PData(), c.Linked);
    }

    struct ClobCase {
        const char* What;
        TQRDBaseFieldType Type;
        Bytes Data;
        int32_t MaxStrLen;
        Bytes Expected;
    };
    // CLOBs have no terminator, so a cut only shortens the data and adds no zero. The limit counts
    // characters for wide CLOBs too: 2 characters keep 4 of the 6 bytes.
    const ClobCase clobs[] = {
        {"CLOB cut", bftClob, {'a', 'b', 'c', 'd', 'e'}, 3, {'a', 'b', 'c'}},
        {"CLOB shorter than the limit", bftClob, {'a', 'b', 'c', 'd', 'e'}, 10, {'a', 'b', 'c', 'd', 'e'}},
        {"wide CLOB cut", bftWideClob, {'a', 0, 'b', 0, 'c', 0}, 2, {'a', 0, 'b', 0}},
    };
    for (const ClobCase& c : clobs) {
        SCOPED_TRACE(c.What);
        TQRDVariant clob;
        clob.SetData(const_cast<uint8_t*>(c.Data.data()), static_cast<int32_t>(c.Data.size()), c.Type, true);
        TQRDVariant target;
        target.SetMaxStrLen(c.MaxStrLen);
        target.Assign(&clob);
        EXPECT_EQ(target.DataType(), c.Type);
        EXPECT_EQ(BytesOf(target), c.Expected);
    }

    TQRDVariant wide;
    wide.SetAsWideString(u"abcd");
    TQRDVariant cut;
    cut.SetMaxStrLen(2);
    cut.Assign(&wide);
    EXPECT_EQ(cut.AsWideString(), u"ab");
    // Two wide characters and the wide terminator: 3 * 2 = 6 bytes.
    EXPECT_EQ(cut.DataSize(), 6);

    // A BLOB copy keeps the whole block of an owned source.
    TQRDVariant blob(bftBlob);
    void* block = Memory().GetMem(12);
    std::memset(block, 7, 12);
    // Gives the variant a 12-byte block of which 8 bytes are data, so that block size and data
    // size differ. The variant owns the block from here on, so the test does not free it.
    blob.InternalSetBuffer(block, 8);
    TQRDVariant blobCopy;
    blobCopy.Assign(&blob);
    EXPECT_EQ(blobCopy.DataSize(), 8);
    // Compares the capacity of the copy's block, which follows the 12 bytes of the source block
    // while DataSize stays 8. A linked source has no engine block to ask for its size, so the copy
    // made from it below gets just 8.
    EXPECT_EQ(Memory().GetMemoryBufferSize(blobCopy.PData()), 12);
    EXPECT_EQ(BytesOf(blobCopy), Bytes(8, 7));
    TQRDVariant linkedBlob;
    linkedBlob.SetData(blob.PData(), 8, bftBlob, false);
    TQRDVariant fromLinked;
    fromLinked.Assign(&linkedBlob);  // a borrowed buffer: only its data
    EXPECT_EQ(Memory().GetMemoryBufferSize(fromLinked.PData()), 8);

    TQRDVariant null(bftDate);
    TQRDVariant fromNull;
    fromNull.SetAsInteger(3);
    // Assigning a NULL replaces the type as well as the value: the target was an integer and
    // becomes a NULL date.
    fromNull.Assign(&null);
    EXPECT_TRUE(fromNull.IsNull());
    EXPECT_EQ(fromNull.DataType(), bftDate);

    source.Assign(&source);  // itself: unchanged
    EXPECT_EQ(source.AsString(), "ABCDE");

    const auto e = Raised([&] { source.Assign(nullptr); });
    EXPECT_EQ(e.message, "Nil pointer occured - Native error: 12442");
}

// ---- Cast and change of type ------------------------------------------------------------

TEST_F(QRDVariantFixture, CastAndDataType) {
    TQRDVariant text;
    text.SetAsString("abc");
    void* bytes = text.PData();
    // Varchar and char share the same byte layout, so the cast changes only the type and the
    // buffer stays where it is.
    text.Cast(bftChar);
    EXPECT_EQ(text.DataType(), bftChar);
    EXPECT_EQ(text.PData(), bytes);

    TQRDVariant null(bftVarchar);
    null.Cast(bftSignedInt32);
    EXPECT_EQ(null.DataType(), bftSignedInt32);
    EXPECT_TRUE(null.IsNull());

    // Code is 0 for a cast that must succeed. For the others, Data is the original content,
    // because a failed cast must leave value and type as they were.
    struct Case {
        const char* What;
        std::function<void(TQRDVariant&)> Write;
        TQRDBaseFieldType To;
        int32_t Code;
        Bytes Data;
    };
    // Two different refusals: 30051 means that the types can be cast but this value cannot, as
    // with "abc" to integer, and 30052 is raised for integer to BLOB, where the value itself is an
    // ordinary 5. A logical true is stored as 0xFFFF but casts to 1, so the bytes are not simply
    // reinterpreted.
    const Case cases[] = {
        {"text to integer", [](TQRDVariant& v) { v.SetAsString("12"); }, bftSignedInt32, 0, {12, 0, 0, 0}},
        {"integer to text", [](TQRDVariant& v) { v.SetAsInteger(-7); }, bftVarchar, 0, {'-', '7', 0}},
        {"logical to integer", [](TQRDVariant& v) { v.SetAsBoolean(true); }, bftSignedInt32, 0, {1, 0, 0, 0}},
        {"bad text to integer", [](TQRDVariant& v) { v.SetAsString("abc"); }, bftSignedInt32, 30051,
         {'a', 'b', 'c', 0}},
        {"integer to BLOB", [](TQRDVariant& v) { v.SetAsInteger(5); }, bftBlob, 30052, {5, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // SetDataType on a value that has data must convert it just as Cast does, with the same
        // errors, so each row runs through both.
        for (const bool viaDataType : {false, true}) {
            TQRDVariant v;
            c.Write(v);
            const TQRDBaseFieldType before = v.DataType();
            const auto e = Raised([&] { viaDataType ? v.SetDataType(c.To) : v.Cast(c.To); });
            EXPECT_EQ(e.code, c.Code);
            EXPECT_EQ(v.DataType(), c.Code == 0 ? c.To : before);
            EXPECT_EQ(BytesOf(v), c.Data);
            EXPECT_FALSE(v.IsDataLinked());
        }
    }
    TQRDVariant v;
    v.SetAsString("abc");
    EXPECT_EQ(Raised([&] { v.SetDataType(bftSignedInt32); }).message,
              "Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");
    EXPECT_EQ(v.AsString(), "abc");
}

// ---- Stream form ----------------------------------------------------------------------------

TEST_F(QRDVariantFixture, StreamFormBytes) {
    struct Case {
        const char* What;
        std::function<void(TQRDVariant&)> Make;
        Bytes Expected;
    };
    // The stored form is a type byte, a NULL flag, a 4-byte little-endian size and then the data:
    // integer 5 is 07, 00, 04 00 00 00, 05 00 00 00. A NULL ends after the flag. The last row has
    // the flag clear but no buffer, so it writes a size of 0 whatever size was passed to SetData.
    const Case cases[] = {
        {"integer 5", [](TQRDVariant& v) { v.SetAsInteger(5); }, {0x07, 0x00, 0x04, 0, 0, 0, 0x05, 0, 0, 0}},
        {"text ab", [](TQRDVariant& v) { v.SetAsString("ab"); }, {0x03, 0x00, 0x03, 0, 0, 0, 0x61, 0x62, 0x00}},
        {"extended 1.0", [](TQRDVariant& v) { v.SetAsExtended(1.0L); },
         {0x0E, 0x00, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
        {"logical true", [](TQRDVariant& v) { v.SetAsBoolean(true); }, {0x15, 0x00, 0x02, 0, 0, 0, 0xFF, 0xFF}},
        {"text after SetNull",
         [](TQRDVariant& v) {
             v.SetAsString("ab");
             v.SetNull();
         },
         {0x03, 0xFF}},
        {"new NULL", [](TQRDVariant& v) { v.Clear(bftDate); }, {0x0F, 0xFF}},
        {"flag clear without buffer", [](TQRDVariant& v) { v.SetData(nullptr, 4, bftSignedInt32, false); },
         {0x07, 0x00, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TQRDVariant v;
        c.Make(v);
        const Bytes saved = Saved(v);
        EXPECT_EQ(saved, c.Expected);
        // Starts with a type that none of the rows use, so a matching type after the load must
        // have come from the stream.
        TQRDVariant loaded(bftBlob);
        LoadBytes(loaded, saved);
        EXPECT_EQ(loaded.DataType(), v.DataType());
        EXPECT_EQ(loaded.IsNull(), v.IsNull());
        if (!v.IsNull()) {
            EXPECT_EQ(BytesOf(loaded), BytesOf(v));
        }
        // A header of 6 bytes without data means a clear flag and a size of 0. Loading it gives a
        // true NULL, so saving again writes the short form: 07 00 00 00 00 00 comes back as 07 FF.
        // The other rows are stable under load and save.
        const Bytes resaved = saved.size() == 6 ? Bytes{saved[0], 0xFF} : saved;
        EXPECT_EQ(Saved(loaded), resaved);
    }
}

TEST_F(QRDVariantFixture, StreamLoadingEdges) {
    TQRDVariant v;
    // A clear flag with size 0 loads as a NULL that keeps the stored type and has no buffer, so a
    // stored value of length 0 does not come back as non-NULL.
    LoadBytes(v, {0x07, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), bftSignedInt32);
    EXPECT_EQ(v.PData(), nullptr);

    LoadBytes(v, {0x07, 0x00, 0xFF, 0xFF, 0xFF, 0xFF});  // a negative size: NULL
    EXPECT_TRUE(v.IsNull());
    LoadBytes(v, {0x13, 0x01});  // any nonzero flag is NULL
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.DataType(), bftClob);
    EXPECT_TRUE(v.IsBlob());

    // TypeAfter shows how far loading got. The type is set as soon as its byte is read, so later
    // failures keep it, while an empty stream leaves the type unknown.
    struct Case {
        const char* What;
        Bytes Data;
        int32_t Code;
        TQRDBaseFieldType TypeAfter;
    };
    // Each row ends inside a different part of the stored form, and each part has its own code:
    // 10183 type, 10184 flag, 10185 size, 10186 data. In the last row the size E8 03 00 00 claims
    // 1000 bytes while 4 follow.
    const Case cases[] = {
        {"no type byte", {}, 10183, bftUnknown},
        {"no NULL flag", {0x07}, 10184, bftSignedInt32},
        {"short size", {0x07, 0x00, 0x04, 0x00}, 10185, bftSignedInt32},
        {"1,000 bytes claimed, 4 left", {0x12, 0x00, 0xE8, 0x03, 0, 0, 1, 2, 3, 4}, 10186, bftBlob},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TQRDVariant t;
        const int64_t before = Memory().TotalMemAllocated();
        const auto e = Raised([&] { LoadBytes(t, c.Data); });
        EXPECT_EQ(e.code, c.Code);
        EXPECT_EQ(t.DataType(), c.TypeAfter);
        EXPECT_TRUE(t.IsNull());
        // A load that fails must not keep the block meant for the data; otherwise a false size in
        // a stream would hold memory for a value that is NULL.
        EXPECT_EQ(Memory().TotalMemAllocated(), before);
    }
    TQRDVariant t;
    // The figures come from the layout: the header ends at position 6, the stream has 10 bytes, so
    // 4 of the claimed 1000 can be read.
    EXPECT_EQ(Raised([&] { LoadBytes(t, {0x12, 0x00, 0xE8, 0x03, 0, 0, 1, 2, 3, 4}); }).message,
              "Cannot read from stream. Position = 6, Stream size = 10, Block size = 1000, Bytes Read = 4"
              " - Native error: 10186");
}

// A stored size shorter than the type reads as its bytes padded with zero bytes; a
// longer one reads its first bytes. Both keep their stored size, and every
// operation stays within the value.
TEST_F(QRDVariantFixture, ShortAndLongStoredValuesReadTheirTypesBytes) {
    // Held is the stored size, which must not be changed to the size of the type. Value is the
    // number the bytes stand for, and Hex gives the full width of the type, highest byte first.
    const struct {
        const char* What;
        Bytes Stored;
        int32_t Held;
        int64_t Value;
        const char* Hex;
    } cases[] = {
        {"Int64 with 2 bytes", {0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0xF7, 0xFF}, 2, 65527, "000000000000FFF7"},
        {"Int32 with 1 byte", {0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80}, 1, 128, "00000080"},
        {"Int32 with 6 bytes", {0x07, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0xAA, 0xBB}, 6, 513,
         "00000201"},
    };
    // Reads through the accessor of the value's own type. The sum and the negated value are read
    // this way too, so both must have kept the integer type they were loaded with.
    const auto ownValue = [](const TQRDVariant& v) {
        return v.DataType() == bftSignedInt64 ? v.AsInt64() : int64_t{v.AsInteger()};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TQRDVariant v;
        LoadBytes(v, c.Stored);
        EXPECT_EQ(v.DataSize(), c.Held);
        EXPECT_EQ(Saved(v), c.Stored);
        // Missing bytes are filled with zeros and not with the sign: F7 FF as an Int64 is 0xFFF7 =
        // 65527, not -9, and a single 0x80 as an Int32 is 128, not -128. With 6 bytes just the
        // first 4 count: 01 02 00 00 is 513, and AA BB is ignored.
        EXPECT_EQ(ownValue(v), c.Value);
        TQRDVariant same;
        same.SetAsInt64(c.Value);
        // Compared in both directions, since the short or long value can stand on either side and
        // each side must be read by its own stored size.
        EXPECT_EQ(v.Compare(same, false), cmprEqual);
        EXPECT_EQ(same.Compare(v, false), cmprEqual);
        TQRDVariant sum;
        LoadBytes(sum, c.Stored);
        TQRDVariant one;
        one.SetAsShortint(1);
        sum.Add(one);
        EXPECT_EQ(ownValue(sum), c.Value + 1);
        TQRDVariant negated;
        LoadBytes(negated, c.Stored);
        negated.InvertValue();
        EXPECT_EQ(ownValue(negated), -c.Value);
        TQRDVariant hex;
        LoadBytes(hex, c.Stored);
        // The result is a text, so hex changes its type here. The zeros in front show the padding:
        // one stored byte 80 gives "00000080".
        hex.HexData(ahexfDefault);
        EXPECT_EQ(hex.AsString(), c.Hex);
    }
}

// A date and time read back as text: the last half millisecond of a day is the
// next day's midnight.
TEST_F(QRDVariantFixture, DateTimeOfTheLastHalfMillisecondReadsAsTheNextDay) {
    TQRDVariant v;
    // The missing 0.00000000001 day is less than a microsecond, so rounding to whole milliseconds
    // gives 86400000, a full day. That has to carry into the date, or the text would show an hour
    // 24 or the wrong day. A time alone has no date to carry into and reads as 00:00:00.
    v.SetAsTDateTime(40607.99999999999);  // 2011-03-05 + 0.99999999999
    EXPECT_EQ(v.AsString(), "2011-03-06 00:00:00");
    TQRDVariant time;
    time.SetAsTTime(0.99999999999);
    EXPECT_EQ(time.AsString(), "00:00:00");
}

// A stream that takes at most Limit bytes in all.
class LimitedStream : public platform::TMemoryStream {
public:
    explicit LimitedStream(int64_t limit) : FLimit(limit) {}
    // Accepts as much as still fits and returns that count, as a full disk would. The short count
    // is the only sign of failure, so SaveToStream has to compare it with what it asked for.
    // Size() grows with each write, which makes the limit cover the stream as a whole.
    int64_t Write(const void* Buffer, int64_t Count) override {
        const int64_t n = std::min(Count, FLimit - Size());
        return n <= 0 ? 0 : platform::TMemoryStream::Write(Buffer, n);
    }

private:
    int64_t FLimit;
};

TEST_F(QRDVariantFixture, StreamWriteFailures) {
    TQRDVariant v;
    v.SetAsInteger(5);
    // Each limit breaks off in another part of the 10 bytes that integer 5 takes: 0 stops the type
    // byte, 1 the flag, 3 comes after one byte of the size, and 8 after two of the four data
    // bytes.
    const struct {
        int64_t Limit;
        int32_t Code;
    } cases[] = {{0, 10179}, {1, 10180}, {3, 10181}, {8, 10182}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Limit);
        LimitedStream stream(c.Limit);
        EXPECT_EQ(Raised([&] { v.SaveToStream(stream); }).code, c.Code);
    }
}

// ---- Platform variant -----------------------------------------------------------------------

TEST_F(QRDVariantFixture, VariantReads) {
    using platform::Variant;
    // Code is 0 when AsVariant must succeed. Otherwise Expected is not compared, and the rows just
    // fill it with an empty Variant.
    struct Case {
        const char* What;
        std::function<void(TQRDVariant&)> Make;
        Variant Expected;
        int32_t Code;
    };
    // What a NULL gives depends on the type: an integer raises 30016, bytes give an empty Variant,
    // a CLOB gives the Null variant and a text gives an empty string. Dates, times and currency
    // come out as plain doubles, so day 693595 becomes 1.0, and only a date-time keeps a kind of
    // its own. A BLOB is returned as an ANSI string, while a CLOB that has a value is refused with
    // 30114.
    const Case cases[] = {
        {"NULL integer", [](TQRDVariant& v) { v.Clear(bftSignedInt32); }, Variant(), 30016},
        {"NULL bytes", [](TQRDVariant& v) { v.Clear(bftBytes); }, Variant(), 0},
        {"NULL CLOB", [](TQRDVariant& v) { v.Clear(bftClob); }, Variant::Null(), 0},
        {"NULL text", [](TQRDVariant& v) { v.Clear(bftVarchar); }, Variant::FromAnsiString(""), 0},
        {"bytes",
         [](TQRDVariant& v) {
             uint8_t b[] = {1, 2};
             v.SetData(b, 2, bftBytes, true);
         },
         Variant::FromBytes({1, 2}), 0},
        {"date", [](TQRDVariant& v) { v.SetAsQRDDate(693595); }, Variant::FromDouble(1.0), 0},
        {"time", [](TQRDVariant& v) { v.SetAsQRDTime(43200000); }, Variant::FromDouble(0.5), 0},
        {"date-time", [](TQRDVariant& v) { v.SetAsTDateTime(1.5); }, Variant::FromDateTime(1.5), 0},
        {"currency", [](TQRDVariant& v) { v.SetAsCurrency(2.5); }, Variant::FromDouble(2.5), 0},
        {"extended", [](TQRDVariant& v) { v.SetAsExtended(0.25L); }, Variant::FromDouble(0.25), 0},
        {"single", [](TQRDVariant& v) { v.SetAsSingle(0.5f); }, Variant::FromDouble(0.5), 0},
        {"short", [](TQRDVariant& v) { v.SetAsShortint(-3); }, Variant::FromInt8(-3), 0},
        {"cardinal", [](TQRDVariant& v) { v.SetAsCardinal(7); }, Variant::FromUInt32(7), 0},
        {"int64", [](TQRDVariant& v) { v.SetAsInt64(-9); }, Variant::FromInt64(-9), 0},
        {"logical", [](TQRDVariant& v) { v.SetAsBoolean(true); }, Variant::FromBoolean(true), 0},
        {"wide text", [](TQRDVariant& v) { v.SetAsWideString(u"x"); }, Variant::FromWideString(u"x"), 0},
        {"BLOB as ANSI",
         [](TQRDVariant& v) {
             uint8_t b[] = {'h', 'i'};
             v.SetData(b, 2, bftBlob, true);
         },
         Variant::FromAnsiString("hi"), 0},
        {"CLOB with a value",
         [](TQRDVariant& v) {
             uint8_t b[] = {'h'};
             v.SetData(b, 1, bftClob, true);
         },
         Variant(), 30114},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TQRDVariant v;
        c.Make(v);
        Variant got;
        const auto e = Raised([&] { got = v.AsVariant(); });
        EXPECT_EQ(e.code, c.Code);
        if (c.Code == 0) {
            EXPECT_TRUE(got == c.Expected);
        }
    }
    TQRDVariant clob;
    uint8_t b[] = {'h'};
    clob.SetData(b, 1, bftClob, true);
    EXPECT_EQ(Raised([&] { (void)clob.AsVariant(); }).message,
              "Unsupported Variant Type MEMO - Native error: 30114");
    TQRDVariant bytes;
    bytes.SetData(b, 1, bftBytes, true);
    const Variant array = bytes.AsVariant();
    // One element with indexes from 0 means that both bounds are 0.
    EXPECT_EQ(array.LowBound(), 0);
    EXPECT_EQ(array.HighBound(), 0);
}

TEST_F(QRDVariantFixture, VariantWrites) {
    using platform::Variant;
    // The other direction: Given is written into a new variant, which must take the type that
    // matches the variant's kind and hold these bytes.
    struct Case {
        const char* What;
        Variant Given;
        TQRDBaseFieldType Type;
        Bytes Data;
    };
    // Numbers keep their width and sign. A date-time of 0.5 is split into day 693594 and 43200000
    // ms, and currency is stored as the 8 bytes of a double. The second argument of the byte array
    // row has no effect on the stored bytes, which are just the elements.
    const Case cases[] = {
        {"int16", Variant::FromInt16(-2), bftSignedInt16, {0xFE, 0xFF}},
        {"int32", Variant::FromInt32(5), bftSignedInt32, {5, 0, 0, 0}},
        {"int8", Variant::FromInt8(-1), bftSignedInt8, {0xFF}},
        {"uint8", Variant::FromUInt8(9), bftUnsignedInt8, {9}},
        {"uint16", Variant::FromUInt16(9), bftUnsignedInt16, {9, 0}},
        {"uint32", Variant::FromUInt32(9), bftUnsignedInt32, {9, 0, 0, 0}},
        {"int64", Variant::FromInt64(9), bftSignedInt64, {9, 0, 0, 0, 0, 0, 0, 0}},
        {"single", Variant::FromSingle(1.0f), bftSingle, {0, 0, 0x80, 0x3F}},
        {"double", Variant::FromDouble(1.0), bftDouble, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"currency", Variant::FromCurrency(1.0), bftCurrency, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"date-time", Variant::FromDateTime(0.5), bftDateTime, {0x5A, 0x95, 0x0A, 0, 0x00, 0x2E, 0x93, 0x02}},
        {"boolean", Variant::FromBoolean(true), bftLogical, {0xFF, 0xFF}},
        {"ANSI", Variant::FromAnsiString("ab"), bftVarchar, {'a', 'b', 0}},
        {"wide", Variant::FromWideString(u"a"), bftWideVarchar, {'a', 0, 0, 0}},
        {"byte array", Variant::FromBytes({1, 2, 3}, 5), bftBytes, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TQRDVariant v;
        v.SetAsVariant(c.Given);
        EXPECT_EQ(v.DataType(), c.Type);
        EXPECT_FALSE(v.IsNull());
        EXPECT_EQ(BytesOf(v), c.Data);
    }
    TQRDVariant v;
    v.SetAsInteger(4);
    // The Null variant acts like SetNull: the value becomes NULL and its buffer stays. An empty
    // Variant is something else and is refused, as is an array whose elements are variants and not
    // bytes.
    v.SetAsVariant(Variant::Null());
    EXPECT_TRUE(v.IsNull());
    EXPECT_NE(v.PData(), nullptr);  // only the flag
    EXPECT_EQ(Raised([&] { v.SetAsVariant(Variant()); }).message,
              "Unsupported Variant Type 0 - Native error: 30113");
    EXPECT_EQ(Raised([&] { v.SetAsVariant(Variant::FromArray({Variant::FromInt32(1)})); }).code, 30113);
}

// ---- Release ----------------------------------------------------------------------------------

TEST_F(QRDVariantFixture, ReleaseWhileEncryptionIsInUse) {
    // The flag is shared by the whole program, so its former state is put back at the end;
    // otherwise later tests would run with wiping switched on.
    const bool saved = EncryptionInUse.load();
    EncryptionInUse.store(true);
    uint8_t external[] = {9, 9, 9, 9};
    {
        // The inner block ends the life of both variants while the flag is still set, so their
        // destructors run under it as well. The linked one must let go of external without
        // touching it.
        TQRDVariant linked;
        linked.SetData(external, 4, bftBlob, false);
        TQRDVariant owned;
        owned.SetAsString("secret");
        owned.Clear();
        EXPECT_EQ(owned.PData(), nullptr);
    }
    EncryptionInUse.store(saved);
    EXPECT_EQ(Bytes(external, external + 4), Bytes(4, 9));  // a linked buffer is never wiped
}

// ---- Range of integer reads and the byte array of the variant exchange -------------------------

TEST_F(QRDVariantFixture, CurrencyToIntegerIsRangeChecked) {
    struct Case {
        const char* What;
        double Amount;
        std::string Expected;
    };
    // The fraction is cut towards zero on both sides, 2.9 to 2 and -2.9 to -2. 3e10 is above the
    // Int32 limit of 2147483647 and must raise an error and not be cut down to its low 32 bits.
    const Case cases[] = {
        {"fits", 2.9, "2"},
        {"negative fits", -2.9, "-2"},
        {"above Int32", 3e10, "E30051: Cannot cast from 'CURRENCY' to 'INTEGER' - Native error: 30051"},
    };
    for (const Case& c : cases) {
        TQRDVariant v;
        v.SetAsCurrency(c.Amount);
        int32_t read = 0;
        // ErrorOf gives an empty text when nothing was raised, so a row is compared either with
        // the number read or with the error text, which has the code in front.
        const std::string error = ErrorOf([&] { read = v.AsInteger(); });
        EXPECT_EQ(error.empty() ? std::to_string(read) : error, c.Expected) << c.What;
    }
}

TEST_F(QRDVariantFixture, BytesGiveAByteArrayIndexedFromZero) {
    TQRDVariant v;
    uint8_t bytes[] = {0x01, 0x02};
    v.SetData(bytes, 2, bftBytes, true);
    const platform::Variant array = v.AsVariant();
    EXPECT_EQ(array.Kind(), platform::VariantKind::ByteArray);
    EXPECT_EQ(array.LowBound(), 0);
    // The high bound is the last index and not the count, so 2 bytes give 0 to 1.
    EXPECT_EQ(array.HighBound(), 1);
    EXPECT_EQ(array.Bytes(), (std::vector<uint8_t>{0x01, 0x02}));

    // Value is a setter that writes its sample into the variant it is called with. Only the kind
    // of the result is checked here: a date and a currency both become doubles, so the receiver
    // cannot tell them from ordinary numbers.
    struct Case {
        const char* What;
        Setter Value;
        platform::VariantKind Kind;
    };
    const Case kinds[] = {
        {"date", Date(734201), platform::VariantKind::Double},
        {"date-time", DateTime(734201, 5), platform::VariantKind::DateTime},
        {"currency", Cur(1.5), platform::VariantKind::Double},
    };
    for (const Case& c : kinds) {
        TQRDVariant x;
        c.Value(x);
        EXPECT_EQ(x.AsVariant().Kind(), c.Kind) << c.What;
    }
}

}  // namespace
}  // namespace qrd
