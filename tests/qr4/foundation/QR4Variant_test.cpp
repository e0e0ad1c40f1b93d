// The typed value: stream form, accessors, promotion and conversions.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "platform/os/Stream.h"
#include "tests/qr4/foundation/FoundationStartUp.h"
#include "tests/qr4/foundation/VariantTestSupport.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {
namespace {

using test_support::Int;
using test_support::Raised;
using Bytes = std::vector<uint8_t>;

// Checks the typed value through its public interface: the exact bytes it saves and loads, what
// its setters and accessors do with its type and block, and which common type two types promote
// to. SetUp calls StartFoundationUnits before each test body runs. Saved and LoadBytes carry
// values through a memory stream, and Raised turns an expected error into a code and message to
// compare. Memory checks read the MemoryManager total before and after the step under test,
// because that total is shared by everything using the manager.
class VariantTest : public ::testing::Test {
protected:
    void SetUp() override { StartFoundationUnits(); }
};

Bytes Saved(const TQR4Variant& v) {
    platform::TMemoryStream s;
    v.SaveToStream(s);
    // The bytes are copied out because the stream and its memory end with this call.
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

void LoadBytes(TQR4Variant& v, const Bytes& b) {
    platform::TMemoryStream s;
    // An empty vector may give a null data pointer, so nothing is written and the load meets an
    // empty stream.
    if (!b.empty()) s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    // Writing leaves the position at the end; without the rewind the load would find no bytes to
    // read.
    s.SetPosition(0);
    v.LoadFromStream(s);
}

// A stream that takes only the first Limit bytes written.
class ShortStream : public platform::TMemoryStream {
public:
    explicit ShortStream(int64_t limit) : FLimit(limit) {}
    int64_t Write(const void* Buffer, int64_t Count) override {
        // With a limit of 9, a write of 4 bytes at position 6 has room for 3 and comes back short.
        // The lower bound of 0 keeps the count from going negative once the position is past the
        // limit.
        const int64_t room = std::max<int64_t>(0, FLimit - Position());
        return platform::TMemoryStream::Write(Buffer, std::min(Count, room));
    }

private:
    int64_t FLimit;
};

// ---- Stream form ----------------------------------------------------------------------

TEST_F(VariantTest, StreamFormGoldenBytesRoundTrip) {
    // A value built from a type alone stays NULL until it is set, so it is saved as its type byte
    // and 0xFF, with no size or data.
    TQR4Variant nullInt(bftSignedInt32);
    TQR4Variant five;
    five.SetAsInteger(5);
    TQR4Variant text(bftVarchar);
    text.SetAsString("abc");
    struct Case {
        const TQR4Variant* Value;
        // Byte 0 is the type, byte 1 the NULL mark (0x00 or 0xFF), bytes 2 to 5 the size with its
        // lowest byte first, and the data follows. "abc" has size 4 because its closing zero byte
        // is stored too.
        Bytes Expected;
    } cases[] = {
        {&nullInt, {0x07, 0xFF}},
        {&five, {0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}},
        {&text, {0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Saved(*c.Value), c.Expected);
        TQR4Variant back;
        LoadBytes(back, c.Expected);
        EXPECT_EQ(back.DataType(), c.Value->DataType());
        EXPECT_EQ(back.IsNull(), c.Value->IsNull());
        // Two NULL values do not compare as equal but give a result of their own, so the expected
        // outcome depends on the case.
        EXPECT_EQ(back.Compare(*c.Value, true, false, false), c.Value->IsNull() ? cmprBothNull : cmprEqual);
    }
}

TEST_F(VariantTest, StreamWriteFailuresCarryTheFieldCode) {
    TQR4Variant text(bftVarchar);
    text.SetAsString("abc");
    const struct {
        int64_t Limit;
        // The limit decides which write comes up short: 0 stops the type byte, 1 the NULL mark, 2
        // the size. 6 and 9 both stop the data, with none or 3 of its 4 bytes taken, and share one
        // code.
        int32_t Code;
    } cases[] = {{0, 10179}, {1, 10180}, {2, 10181}, {6, 10182}, {9, 10182}};
    for (const auto& c : cases) {
        ShortStream s(c.Limit);
        EXPECT_EQ(Raised([&] { text.SaveToStream(s); }).Code, c.Code) << c.Limit;
    }
}

TEST_F(VariantTest, StreamReadFailuresCarryTheFieldCode) {
    const Bytes full = {0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63, 0x00};
    const struct {
        size_t Keep;
        // A field cut in the middle fails like one that is absent: 5 bytes leave 3 of the size's
        // 4, and 9 leave 3 of the 4 data bytes.
        int32_t Code;
    } cases[] = {{0, 10183}, {1, 10184}, {2, 10185}, {5, 10185}, {6, 10186}, {9, 10186}};
    for (const auto& c : cases) {
        TQR4Variant v;
        EXPECT_EQ(Raised([&] { LoadBytes(v, Bytes(full.begin(), full.begin() + c.Keep)); }).Code, c.Code) << c.Keep;
    }
}

TEST_F(VariantTest, StreamRefusesBadSizesBeforeAllocating) {
    const struct {
        // Four 0xFF bytes read as the signed size -1 and are refused as a size. A size of 100 with
        // 2 bytes left fails with "Bytes Read = 0", so the remaining length is checked before any
        // data is read. A size of 0 gets past both checks and fails in the allocation.
        Bytes Data;
        int32_t Code;
        std::string Message;
    } cases[] = {
        {{0x03, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 10185, "Invalid data size = -1 - Native error: 10185"},
        {{0x03, 0x00, 0x64, 0x00, 0x00, 0x00, 0x61, 0x62}, 10186,
         "Cannot read from stream. Position = 6, Stream size = 8, Block size = 100, Bytes Read = 0 - Native error: 10186"},
        {{0x03, 0x00, 0x00, 0x00, 0x00, 0x00}, 30286, "Cannot alocate 0 bytes - Native error: 30286"},
    };
    for (const auto& c : cases) {
        TQR4Variant v;
        // Taken after v is built and compared while v still exists, so a block left behind by the
        // failed load would show in the total.
        const int64_t before = MemoryManager->TotalMemAllocated();
        const auto r = Raised([&] { LoadBytes(v, c.Data); });
        EXPECT_EQ(r.Code, c.Code);
        EXPECT_EQ(r.Message, c.Message);
        EXPECT_EQ(MemoryManager->TotalMemAllocated(), before);
        EXPECT_TRUE(v.IsNull());
    }
}

TEST_F(VariantTest, LoadedBlobGetsTrailingZerosAndClearFlagWithoutBufferWritesNull) {
    TQR4Variant blob;
    LoadBytes(blob, {0x12, 0x00, 0x03, 0x00, 0x00, 0x00, 'x', 'y', 'z'});
    EXPECT_EQ(blob.DataType(), bftBlob);
    EXPECT_EQ(blob.DataSize(), 3);
    const auto* p = static_cast<const uint8_t*>(blob.pData());
    // The block is two bytes longer than the data, 3 + 2 = 5, while DataSize still reports 3.
    EXPECT_EQ(MemoryManager->GetMemoryBufferSize(p), 5);
    EXPECT_EQ(p[3], 0);
    EXPECT_EQ(p[4], 0);

    TQR4Variant linkedNil;
    // This value has no buffer although its NULL flag is clear. Saving goes by the absent buffer
    // and writes the NULL mark, so the flag alone does not tell what reaches the stream.
    linkedNil.SetData(nullptr, 0, bftSignedInt32, false);
    EXPECT_FALSE(linkedNil.NullFlag());
    EXPECT_EQ(Saved(linkedNil), (Bytes{0x07, 0xFF}));
}

// A stored size shorter than the type reads as its bytes padded with zero bytes; a
// longer one reads its first bytes. Both keep their stored size, and every
// operation stays within the value's block.
TEST_F(VariantTest, ShortAndLongStoredValuesReadTheirTypesBytes) {
    const struct {
        const char* What;
        Bytes Stored;
        int32_t Held;
        // The padding is zero even when the top stored bit is set: F7 FF in an Int64 gives 65527,
        // not -9, and 80 in an Int32 gives 128. Of the six bytes 01 02 00 00 AA BB an Int32 reads
        // the first four, 1 + 2 * 256 = 513.
        int64_t Value;
        const char* Hex;
    } cases[] = {
        {"Int64 with 2 bytes", {0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0xF7, 0xFF}, 2, 65527, "000000000000FFF7"},
        {"Int32 with 1 byte", {0x07, 0x00, 0x01, 0x00, 0x00, 0x00, 0x80}, 1, 128, "00000080"},
        {"Int32 with 6 bytes", {0x07, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0xAA, 0xBB}, 6, 513,
         "00000201"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TQR4Variant v;
        LoadBytes(v, c.Stored);
        EXPECT_EQ(v.DataSize(), c.Held);
        // Saving again gives back the same bytes, so neither loading nor the size query widens or
        // trims the block.
        EXPECT_EQ(Saved(v), c.Stored);
        EXPECT_EQ(v.AsInt64(), c.Value);
        TQR4Variant same;
        same.SetAsInt64(c.Value);
        // Compared from both sides, since the value with the odd size may be either the object or
        // the argument.
        EXPECT_EQ(v.Compare(same, false, false, false), cmprEqual);
        EXPECT_EQ(same.Compare(v, false, false, false), cmprEqual);
        // Add, InvertValue and HexData change the value they are called on, so each starts from a
        // fresh load.
        TQR4Variant sum;
        LoadBytes(sum, c.Stored);
        TQR4Variant one;
        one.SetAsShortint(1);
        sum.Add(one);
        EXPECT_EQ(sum.AsInt64(), c.Value + 1);
        TQR4Variant negated;
        LoadBytes(negated, c.Stored);
        negated.InvertValue();
        EXPECT_EQ(negated.AsInt64(), -c.Value);
        TQR4Variant hex;
        LoadBytes(hex, c.Stored);
        // HexData replaces the value with its text, highest byte first and at the full width of
        // the type: 16 digits for an Int64 and 8 for an Int32, whatever size was stored.
        hex.HexData(ahexfDefault);
        EXPECT_EQ(hex.AsString(), c.Hex);
    }
}

// A copy of a short stored value (copied or linked) reads the type's bytes as the
// loaded value does: every operation stays within the copy's block.
TEST_F(VariantTest, CopiesOfShortStoredValuesStayWithinTheirBlocks) {
    const Bytes stored = {0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0xF7, 0xFF};  // Int64, 2 data bytes
    const int64_t value = 65527;
    const struct {
        const char* What;
        // A plain function pointer is enough because the lambdas capture nothing; each builds its
        // own operand.
        void (*Apply)(TQR4Variant&);
        int64_t Expected;
    } cases[] = {
        {"Add", [](TQR4Variant& v) { TQR4Variant five; five.SetAsInteger(5); v.Add(five); }, value + 5},
        {"Sub", [](TQR4Variant& v) { TQR4Variant five; five.SetAsInteger(5); v.Sub(five); }, value - 5},
        {"Mul", [](TQR4Variant& v) { TQR4Variant five; five.SetAsInteger(5); v.Mul(five); }, value * 5},
    };
    for (const bool copyData : {true, false}) {
        SCOPED_TRACE(copyData ? "copied" : "linked");
        TQR4Variant a;
        LoadBytes(a, stored);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.What);
            TQR4Variant copy;
            // Each operation starts from a new copy of the same a. In the linked pass this also
            // shows that a is not written through: had Add stored 65532 in a's block, Sub would no
            // longer give 65522 nor Mul 327635.
            copy.Assign(a, copyData);
            c.Apply(copy);
            EXPECT_EQ(copy.AsInt64(), c.Expected);
        }
        TQR4Variant copy;
        copy.Assign(a, copyData);
        EXPECT_EQ(copy.AsInt64(), value);
        TQR4Variant same;
        same.SetAsInt64(value);
        EXPECT_EQ(copy.Compare(same, false, false, false), cmprEqual);
        EXPECT_EQ(same.Compare(copy, false, false, false), cmprEqual);
        TQR4Variant second;
        // A copy taken from a copy, which in the second pass is itself only a link, must read the
        // same number.
        second.Assign(copy, true);
        EXPECT_EQ(second.Compare(copy, false, false, false), cmprEqual);
        TQR4Variant hex;
        hex.Assign(a, copyData);
        hex.HexData(ahexfDefault);
        EXPECT_EQ(hex.AsString(), "000000000000FFF7");
    }
}

// ---- Accessors -------------------------------------------------------------------------

// A date and time read back as text: the last half millisecond of a day is the
// next day's midnight.
TEST_F(VariantTest, DateTimeOfTheLastHalfMillisecondReadsAsTheNextDay) {
    TQR4Variant v;
    // The missing part of the day is about 0.001 milliseconds, so rounding to whole milliseconds
    // reaches 24:00 and must carry into the date, not print an hour of 24.
    v.SetAsTDateTime(40607.99999999999);  // 2011-03-05 + 0.99999999999
    EXPECT_EQ(v.AsString(), "2011-03-06 00:00:00");
    TQR4Variant time;
    // A time alone has no date to carry into, so it wraps to midnight.
    time.SetAsTTime(0.99999999999);
    EXPECT_EQ(time.AsString(), "00:00:00");
}

TEST_F(VariantTest, EmptyTextLeavesNullOrFailsThroughConversion) {
    TQR4Variant v(bftVarchar);
    // Setting empty text on a Varchar makes it NULL. Reading that as text gives an empty string,
    // but reading it as a number raises an error.
    v.SetAsString("");
    EXPECT_TRUE(v.IsNull());
    EXPECT_EQ(v.AsString(), "");
    const auto r = Raised([&] { (void)v.AsInteger(); });
    EXPECT_EQ(r.Code, 30016);
    EXPECT_EQ(r.Message, "Value is Null - Native error: 30016");

    TQR4Variant c(bftChar);
    // A Char differs from a Varchar here: it refuses empty text with an error.
    EXPECT_EQ(Raised([&] { c.SetAsString(""); }).Code, 30052);

    TQR4Variant abc(bftVarchar);
    abc.SetAsString("abc");
    // DataSize counts the closing zero byte and StrLen does not.
    EXPECT_EQ(abc.DataSize(), 4);
    EXPECT_EQ(abc.StrLen(), 3);
}

TEST_F(VariantTest, SettersKeepOrChangeTheType) {
    TQR4Variant d(bftDouble);
    // A value that already has a numeric type keeps it and converts the number, so 7 is stored as
    // 7.0.
    d.SetAsInteger(7);
    EXPECT_EQ(d.DataType(), bftDouble);
    EXPECT_EQ(d.AsDouble(), 7.0);
    // A Double is read from its bytes, linked or owned; a NULL one is not read.
    uint8_t bytes[8];
    const double half = 0.5;
    std::memcpy(bytes, &half, 8);
    TQR4Variant linked;
    // The last argument false links the value to the caller's bytes, which must therefore outlive
    // it.
    linked.SetData(bytes, 8, bftDouble, false);
    EXPECT_EQ(linked.AsDouble(), 0.5);
    d.Clear(bftDouble);
    EXPECT_EQ(Raised([&] { (void)d.AsDouble(); }).Code, 30016);

    TQR4Variant clob(bftClob);
    // The block has two bytes more than the data size passed with it, the same surplus a loaded
    // Blob has.
    clob.InternalSetBuffer(MemoryManager->AllocMem(6), 4);
    // Unlike the Double above, a Clob does not keep its type and becomes a 32-bit integer.
    clob.SetAsInteger(7);
    EXPECT_EQ(clob.DataType(), bftSignedInt32);
    EXPECT_EQ(clob.AsInteger(), 7);

    TQR4Variant i;
    i.SetAsInteger(1);
    // Kept to show that a second set of the same type reuses the block instead of allocating
    // another.
    void* first = i.pData();
    i.SetAsInteger(2);
    EXPECT_EQ(i.pData(), first);
    EXPECT_EQ(i.AsInteger(), 2);

    // A Boolean is rewritten in the block it owns, a NULL one too; a linked one is
    // never written through.
    TQR4Variant b;
    b.SetAsBoolean(true);
    void* own = b.pData();
    b.SetNull();
    b.SetAsBoolean(false);
    EXPECT_EQ(b.pData(), own);
    EXPECT_FALSE(b.IsNull());
    EXPECT_FALSE(b.AsBoolean());
    // Both bytes start as 0xFF so that zeros written through the link would show: the OR below
    // would then be 0.
    uint8_t logical[2] = {0xFF, 0xFF};
    b.SetData(logical, 2, bftLogical, false);
    b.SetAsBoolean(false);
    EXPECT_EQ(logical[0] | logical[1], 0xFF);
    // The set has ended the link, and the value now holds its own storage.
    EXPECT_FALSE(b.IsDataLinked());
    EXPECT_FALSE(b.AsBoolean());
    b.SetAsBoolean(true);
    EXPECT_TRUE(b.AsBoolean());
}

TEST_F(VariantTest, AssignLinksWithoutCopying) {
    TQR4Variant source(bftVarchar);
    source.SetAsString("abc");
    {
        TQR4Variant link;
        link.Assign(source, false);
        EXPECT_TRUE(link.IsDataLinked());
        EXPECT_EQ(link.pData(), source.pData());
        // Clear and then the destructor run on the link while source still owns the block. If
        // either released it, reading source below would touch freed memory.
        link.Clear();
    }
    EXPECT_EQ(source.AsString(), "abc");
    TQR4Variant copy;
    copy.Assign(source, true);
    EXPECT_NE(copy.pData(), source.pData());
    EXPECT_EQ(copy.AsString(), "abc");
}

TEST_F(VariantTest, FailedTypeChangeRaisesAndKeepsTheValue) {
    TQR4Variant v(bftVarchar);
    v.SetAsString("x");
    // "x" is no number, so the conversion fails, and the old type and text must both survive.
    EXPECT_EQ(Raised([&] { v.SetDataType(bftSignedInt8); }).Code, 30051);
    EXPECT_EQ(v.DataType(), bftVarchar);
    EXPECT_EQ(v.AsString(), "x");
    TQR4Variant n(bftVarchar);
    // A NULL value has nothing to convert, so the same type change succeeds.
    n.SetDataType(bftSignedInt8);
    EXPECT_EQ(n.DataType(), bftSignedInt8);
    EXPECT_TRUE(n.IsNull());
}

TEST_F(VariantTest, FailedTypeSetterKeepsTheValue) {
    TQR4Variant logical;
    logical.SetAsBoolean(true);
    // Two kinds of failure have different codes: Logical to Date gives 30052, while 300, outside
    // the range 0 to 255 of an unsigned byte, gives 30051.
    EXPECT_EQ(Raised([&] { logical.SetDataType(bftDate); }).Code, 30052);
    EXPECT_EQ(logical.DataType(), bftLogical);
    EXPECT_TRUE(logical.AsBoolean());

    auto big = Int(bftSignedInt32, 300);
    EXPECT_EQ(Raised([&] { big->SetDataType(bftUnsignedInt8); }).Code, 30051);
    EXPECT_EQ(big->DataType(), bftSignedInt32);
    EXPECT_EQ(big->AsInteger(), 300);
}

TEST_F(VariantTest, VariantAccess) {
    TQR4Variant wideClob(bftWideClob);
    // NULL is not treated alike for all types: a WideClob gives a NULL variant, a 32-bit integer
    // raises an error.
    EXPECT_TRUE(wideClob.AsVariant().IsNull());
    TQR4Variant nullInt(bftSignedInt32);
    EXPECT_EQ(Raised([&] { (void)nullInt.AsVariant(); }).Code, 30016);

    const platform::Variant in[] = {
        platform::Variant::FromInt16(-3), platform::Variant::FromUInt32(4000000000u),
        platform::Variant::FromAnsiString("abc"), platform::Variant::FromWideString(u"w"),
        platform::Variant::FromBoolean(true), platform::Variant::FromDateTime(1.25),
    };
    for (const auto& x : in) {
        TQR4Variant v;
        v.SetAsVariant(x);
        EXPECT_EQ(v.AsVariant(), x);
    }
    TQR4Variant bytes;
    bytes.SetAsVariant(platform::Variant::FromBytes({1, 2, 3}));
    EXPECT_EQ(bytes.DataType(), bftBytes);
    EXPECT_EQ(bytes.AsVariant(), platform::Variant::FromBytes({1, 2, 3}));
    TQR4Variant bad;
    EXPECT_EQ(Raised([&] { bad.SetAsVariant(platform::Variant()); }).Message,
              "Unsupported Variant Type 0 - Native error: 30113");
    TQR4Variant clob(bftClob);
    // Once the Clob holds data, the conversion is refused, and the message names its type as MEMO.
    clob.InternalSetBuffer(MemoryManager->AllocMem(3), 1);
    EXPECT_EQ(Raised([&] { (void)clob.AsVariant(); }).Message, "Unsupported Variant Type MEMO - Native error: 30114");
}

TEST_F(VariantTest, WipedAndFreedWithEncryption) {
    // The value releases what it took; the manager's count returns to where it was.
    const int64_t before = MemoryManager->TotalMemAllocated();
    {
        TQR4Variant v;
        v.SetAsString("secret");
        // Shows that the value did take memory from the manager; without this the final equality
        // could hold for a value that never allocated.
        EXPECT_GT(MemoryManager->TotalMemAllocated(), before);
    }
    EXPECT_EQ(MemoryManager->TotalMemAllocated(), before);
}

// ---- Promotion --------------------------------------------------------------------------

// Result ordinals for Type1 = 1..22 (rows) against Type2 = 1..22.
const char* const ExpectedPromotion[22] = {
    "1 2 3 4 1 1 1 1 1 1 1 1 1 1 15 16 17 0 1 2 1 1",
    "2 2 2 4 2 2 2 2 2 2 2 2 2 2 15 16 17 0 1 2 2 2",
    "3 2 3 4 3 3 3 3 3 3 3 3 3 3 15 16 17 0 1 2 3 3",
    "4 4 4 4 4 4 4 4 4 4 4 4 4 4 15 16 17 0 1 2 4 4",
    "1 2 3 4 5 6 7 8 6 10 11 12 13 14 15 16 17 0 0 0 5 22",
    "1 2 3 4 6 6 7 8 6 10 11 12 13 14 15 16 17 0 0 0 6 22",
    "1 2 3 4 7 7 7 8 7 7 8 12 13 14 15 16 17 0 0 0 7 22",
    "1 2 3 4 8 8 8 8 8 8 8 12 13 14 15 16 17 0 0 0 8 22",
    "1 2 3 4 6 6 7 8 9 10 11 12 13 14 15 16 17 0 0 0 9 22",
    "1 2 3 4 7 7 7 8 10 10 11 12 13 14 15 16 17 0 0 0 10 22",
    "1 2 3 4 8 8 8 8 11 11 11 12 13 14 15 16 17 0 0 0 11 22",
    "1 2 3 4 12 12 12 12 12 12 12 12 13 14 15 16 17 0 0 0 12 22",
    "1 2 3 4 13 13 13 13 13 13 13 13 13 14 15 16 17 0 0 0 13 22",
    "1 2 3 4 14 14 14 14 14 14 14 14 14 14 15 16 17 0 0 0 14 22",
    "15 15 15 15 15 15 15 15 15 15 15 15 15 15 15 17 15 0 0 0 0 0",
    "16 16 16 16 16 16 16 16 16 16 16 16 16 16 17 16 16 0 0 0 0 0",
    "17 17 17 17 17 17 17 17 17 17 17 17 17 17 15 16 17 0 0 0 0 0",
    "0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0",
    "1 2 3 4 0 0 0 0 0 0 0 0 0 0 0 0 0 0 19 20 0 0",
    "2 2 4 4 0 0 0 0 0 0 0 0 0 0 0 0 0 0 20 20 0 0",
    "1 2 3 4 5 6 7 8 9 10 11 12 13 14 0 0 0 0 0 0 21 0",
    "1 2 3 4 22 22 22 22 22 22 22 12 13 14 0 0 0 0 0 0 0 22",
};

TEST_F(VariantTest, PromotionTableCellByCell) {
    for (int a = 0; a < QR4BaseFieldTypeCount; ++a) {
        // Starts as zeros, so every pair with an ordinal outside 1 to 22 is expected to give 0.
        std::vector<int> row(QR4BaseFieldTypeCount, 0);
        if (a >= 1 && a <= 22) {
            std::istringstream in(ExpectedPromotion[a - 1]);
            for (int b = 1; b <= 22; ++b) in >> row[b];
        }
        // The order of the arguments matters: 3 with 20 gives 2, but 20 with 3 gives 4. Both
        // orders are therefore looked up rather than one half of the table.
        for (int b = 0; b < QR4BaseFieldTypeCount; ++b)
            EXPECT_EQ(GetCompatibleBaseFieldType(static_cast<TQR4BaseFieldType>(a), static_cast<TQR4BaseFieldType>(b)),
                      row[b])
                << a << " x " << b;
    }
}

TEST_F(VariantTest, AdvancedPromotionAndStringWidth) {
    EXPECT_EQ(GetCompatibleAdvancedFieldType(aftInteger, aftDouble), aftDouble);
    EXPECT_EQ(GetCompatibleAdvancedFieldType(aftAutoIncInteger, aftSmallint), aftAutoIncInteger);
    // Order matters here too: Shortint with Word gives Word, while Word with Shortint gives
    // Integer.
    EXPECT_EQ(GetCompatibleAdvancedFieldType(aftShortint, aftWord), aftWord);
    EXPECT_EQ(GetCompatibleAdvancedFieldType(aftWord, aftShortint), aftInteger);
    EXPECT_EQ(GetCompatibleAdvancedFieldType(aftBlob, aftInteger), aftUnknown);
    const struct {
        TQR4BaseFieldType A, B;
        // True for a character type and the large text type of the same width. Mixed widths give
        // false, and so does a pair in which one side is a number or a Blob.
        bool Same;
    } cases[] = {{bftChar, bftClob, true},       {bftWideChar, bftWideClob, true}, {bftChar, bftWideChar, false},
                 {bftVarchar, bftSignedInt32, false}, {bftBlob, bftVarchar, false}};
    for (const auto& c : cases) EXPECT_EQ(IsSameStringWidth(c.A, c.B), c.Same) << int(c.A) << " " << int(c.B);
}

}  // namespace
}  // namespace qr4
