#include "platform/db/Variant.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/text/Errors.h"

namespace {

using platform::Variant;
using platform::VariantKind;

// One sample value with everything its kind must report. Number is written out and not taken from
// the enum, so renumbering a kind makes the test fail.
struct KindCase {
    Variant Value;
    VariantKind Kind;
    uint16_t Number;
    const char* Name;
};

TEST(Variant, EveryKindHasItsFixedNumber) {
    const KindCase cases[] = {
        {Variant(), VariantKind::Empty, 0, "Empty"},
        {Variant::Null(), VariantKind::Null, 1, "Null"},
        {Variant::FromInt16(-2), VariantKind::Int16, 2, "Int16"},
        {Variant::FromInt32(-3), VariantKind::Int32, 3, "Int32"},
        {Variant::FromSingle(0.5f), VariantKind::Single, 4, "Single"},
        {Variant::FromDouble(0.25), VariantKind::Double, 5, "Double"},
        {Variant::FromCurrency(1.2345), VariantKind::Currency, 6, "Currency"},
        {Variant::FromDateTime(40607.5), VariantKind::DateTime, 7, "DateTime"},
        {Variant::FromWideString(u"w"), VariantKind::WideString, 8, "WideString"},
        {Variant::FromBoolean(true), VariantKind::Boolean, 11, "Boolean"},
        {Variant::FromInt8(-1), VariantKind::Int8, 16, "Int8"},
        {Variant::FromUInt8(255), VariantKind::UInt8, 17, "UInt8"},
        {Variant::FromUInt16(65535), VariantKind::UInt16, 18, "UInt16"},
        {Variant::FromUInt32(4000000000u), VariantKind::UInt32, 19, "UInt32"},
        {Variant::FromInt64(-5000000000), VariantKind::Int64, 20, "Int64"},
        {Variant::FromAnsiString("a"), VariantKind::AnsiString, 256, "AnsiString"},
        {Variant::FromArray({Variant::FromInt32(1)}), VariantKind::VariantArray, 8204, "VariantArray"},
        {Variant::FromBytes({1, 2}), VariantKind::ByteArray, 8209, "ByteArray"},
    };
    // The checks run in both directions: IsEmpty and IsNull must be true for their own kind and
    // false for the others, so Empty and Null stay two different states.
    for (const auto& c : cases) {
        EXPECT_EQ(c.Value.Kind(), c.Kind) << c.Name;
        EXPECT_EQ(c.Value.KindNumber(), c.Number) << c.Name;
        EXPECT_EQ(platform::VariantKindName(c.Kind), c.Name);
        EXPECT_EQ(c.Value.IsEmpty(), c.Kind == VariantKind::Empty) << c.Name;
        EXPECT_EQ(c.Value.IsNull(), c.Kind == VariantKind::Null) << c.Name;
        // Array kinds are those numbered from 8192 up: 8204 is 8192 + 12, and 8209 is 8192 + 17,
        // where 17 is the number of UInt8.
        EXPECT_EQ(c.Value.IsArray(), c.Number >= 8192) << c.Name;
    }
}

// Uses the limits of the integer types, where a wrong width or sign would show.
TEST(Variant, ExactReadsGiveTheStoredValue) {
    EXPECT_EQ(Variant::FromInt8(-128).Int8Value(), -128);
    EXPECT_EQ(Variant::FromInt16(-32768).Int16Value(), -32768);
    // Written as a subtraction because 2147483648 does not fit an int, so the plain literal would
    // have a wider type.
    EXPECT_EQ(Variant::FromInt32(-2147483647 - 1).Int32Value(), -2147483647 - 1);
    EXPECT_EQ(Variant::FromInt64(INT64_MIN).Int64Value(), INT64_MIN);
    EXPECT_EQ(Variant::FromUInt8(255).UInt8Value(), 255);
    EXPECT_EQ(Variant::FromUInt16(65535).UInt16Value(), 65535);
    EXPECT_EQ(Variant::FromUInt32(4294967295u).UInt32Value(), 4294967295u);
    // Both sides must be float: 0.1f and the double 0.1 are different numbers.
    EXPECT_EQ(Variant::FromSingle(0.1f).SingleValue(), 0.1f);
    EXPECT_EQ(Variant::FromDouble(0.1).DoubleValue(), 0.1);
    EXPECT_EQ(Variant::FromCurrency(1.2345).CurrencyValue(), 1.2345);
    EXPECT_EQ(Variant::FromDateTime(-1.25).DateTimeValue(), -1.25);
    EXPECT_TRUE(Variant::FromBoolean(true).BooleanValue());
    EXPECT_FALSE(Variant::FromBoolean(false).BooleanValue());
    EXPECT_EQ(Variant::FromAnsiString("abc").AnsiStringValue(), "abc");
    EXPECT_EQ(Variant::FromWideString(u"\u00E9").WideStringValue(), u"\u00E9");
}

TEST(Variant, ReadingAnotherKindRaisesConversionError) {
    const std::vector<std::function<void()>> reads = {
        [] { (void)Variant().Int32Value(); },
        [] { (void)Variant::Null().AnsiStringValue(); },
        [] { (void)Variant::FromInt16(1).Int32Value(); },
        [] { (void)Variant::FromDouble(1).CurrencyValue(); },
        [] { (void)Variant::FromCurrency(1).DoubleValue(); },
        [] { (void)Variant::FromAnsiString("1").WideStringValue(); },
        [] { (void)Variant::FromBytes({1}).Items(); },
        [] { (void)Variant::FromArray({}).Bytes(); },
        [] { (void)Variant::FromAnsiString("1").ToInt64(); },
        [] { (void)Variant::Null().ToDouble(); },
        [] { (void)Variant::FromInt32(1).LowBound(); },
    };
    for (size_t i = 0; i < reads.size(); ++i) {
        try {
            reads[i]();
            // ADD_FAILURE does not end the test, so the remaining reads are still tried; the index
            // tells which one failed to raise.
            ADD_FAILURE() << "read " << i << " did not raise";
        } catch (const platform::EConversionError& e) {
            EXPECT_EQ(e.Kind(), platform::ConversionErrorKind::VariantTypeMismatch);
            EXPECT_EQ(e.Message(), u"Invalid variant type conversion");
        }
    }
}

TEST(Variant, WideningReads) {
    EXPECT_EQ(Variant::FromInt8(-5).ToInt64(), -5);
    // The top bit must not be taken as a sign, which would give -1.
    EXPECT_EQ(Variant::FromUInt32(4294967295u).ToInt64(), 4294967295);
    EXPECT_EQ(Variant::FromBoolean(true).ToInt64(), 1);
    EXPECT_EQ(Variant::FromInt64(-7).ToDouble(), -7.0);
    EXPECT_EQ(Variant::FromSingle(0.5f).ToDouble(), 0.5);
    EXPECT_EQ(Variant::FromDateTime(10.5).ToDouble(), 10.5);
    EXPECT_EQ(Variant::FromCurrency(2.5).ToDouble(), 2.5);
    // A fraction is refused here and not cut off, whereas VarToInt64 turns 2.7 into 2.
    EXPECT_THROW((void)Variant::FromDouble(1.5).ToInt64(), platform::EConversionError);
}

TEST(Variant, ArraysHaveBoundsAndItems) {
    const Variant bytes = Variant::FromBytes({1, 2});
    EXPECT_EQ(bytes.LowBound(), 0);
    EXPECT_EQ(bytes.HighBound(), 1);
    EXPECT_EQ(bytes.Bytes(), (std::vector<uint8_t>{1, 2}));

    // The second argument is the low bound. The high bound is low + count - 1, here 5 + 3 - 1 = 7;
    // without items and with low bound 0 it comes to -1.
    const Variant shifted = Variant::FromBytes({7, 8, 9}, 5);
    EXPECT_EQ(shifted.LowBound(), 5);
    EXPECT_EQ(shifted.HighBound(), 7);

    const Variant empty = Variant::FromBytes({});
    EXPECT_EQ(empty.HighBound(), -1);  // high bound below the low bound

    Variant list = Variant::FromArray({Variant::Null(), Variant::FromInt32(5), Variant::FromWideString(u"x")});
    EXPECT_EQ(list.HighBound(), 2);
    EXPECT_TRUE(list.Items()[0].IsNull());
    // Items() of a variant that is not const gives access to the stored elements, so this replaces
    // the 5 in place. An element may itself be an array, and the read below goes through both
    // levels down to the byte 3.
    list.Items()[1] = Variant::FromArray({Variant::FromBytes({3})});  // nested
    EXPECT_EQ(list.Items()[1].Items()[0].Bytes()[0], 3);
}

// Stricter than VarSameValue: 5 as Int32 and 5 as Int64 are unequal, and so are Empty and Null.
// Arrays compare their elements in turn, and equal bytes with different low bounds are unequal.
TEST(Variant, EqualityComparesKindAndValue) {
    EXPECT_EQ(Variant(), Variant());
    EXPECT_EQ(Variant::Null(), Variant::Null());
    EXPECT_NE(Variant(), Variant::Null());
    EXPECT_EQ(Variant::FromInt32(5), Variant::FromInt32(5));
    EXPECT_NE(Variant::FromInt32(5), Variant::FromInt64(5));   // kinds differ
    EXPECT_NE(Variant::FromDouble(1), Variant::FromCurrency(1));
    EXPECT_NE(Variant::FromBytes({1}), Variant::FromBytes({1}, 1));  // bounds differ
    EXPECT_EQ(Variant::FromArray({Variant::FromAnsiString("a")}), Variant::FromArray({Variant::FromAnsiString("a")}));
    EXPECT_NE(Variant::FromArray({Variant::FromAnsiString("a")}), Variant::FromArray({Variant::FromAnsiString("b")}));
    const Variant copy = Variant::FromWideString(u"abc");
    // This makes a copy, since the source is const; both must hold the same text afterwards.
    Variant moved = copy;
    EXPECT_EQ(moved, copy);
}

}  // namespace
