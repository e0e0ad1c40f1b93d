/*
 * Fixes the stored byte layout of ten-byte extended numbers and the rules for reading integers
 * from raw bytes. Reading and writing of extended values are checked separately against known
 * bytes, and the integer reader is checked for exact widths, sign handling and leaving its output
 * alone on failure.
 */
#include "qrd/foundation/QRDValueBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "tests/qrd/foundation/ValueTestSupport.h"

namespace qrd {
namespace {

using Bytes = std::vector<uint8_t>;
using value_test::Show;

TEST(QRDValueBytesTest, ExtendedRoundTrip) {
    struct Case {
        long double Value;
        Bytes Stored;
    };
    // Eight mantissa bytes come first, low byte first and with the leading 1 stored explicitly,
    // then two bytes of sign and exponent biased by 16383. Thus 10.5 is 1.3125 * 2^3: the top
    // mantissa byte is A8 and the exponent 16386, or 4002 in hexadecimal, stored as 02 40.
    const Case cases[] = {
        {1.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
        {-2.0L, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x00, 0xC0}},
        {0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {-0.0L, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {10.5L, {0, 0, 0, 0, 0, 0, 0, 0xA8, 0x02, 0x40}},
        {HUGE_VALL, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
        {std::numeric_limits<long double>::denorm_min(), {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {std::numeric_limits<long double>::max(), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0x7F}},
    };
    for (const Case& c : cases) {
        Bytes stored(10);
        WriteExtendedLE(stored.data(), c.Value);
        EXPECT_EQ(Show(stored), Show(c.Stored)) << static_cast<double>(c.Value);
        const long double back = ReadExtendedLE(c.Stored.data());
        EXPECT_EQ(back, c.Value);
        // Zero and negative zero compare equal, so the sign needs its own check.
        EXPECT_EQ(std::signbit(back), std::signbit(c.Value));
    }
    Bytes nan(10);
    WriteExtendedLE(nan.data(), std::numeric_limits<long double>::quiet_NaN());
    // A NaN is unequal even to itself, so an equality check would fail here.
    EXPECT_TRUE(std::isnan(ReadExtendedLE(nan.data())));
    // One third has no exact binary form and fills the whole mantissa, so a detour through a
    // double would lose bits and show up.
    const long double third = 1.0L / 3;
    Bytes stored(10);
    WriteExtendedLE(stored.data(), third);
    EXPECT_EQ(ReadExtendedLE(stored.data()), third);
}

TEST(QRDValueBytesTest, IntegersAreReadExactlyAtTheirWidth) {
    struct Case {
        TQRDBaseFieldType Type;
        Bytes Stored;
        bool Read;
        int64_t Value;
    };
    // The sign comes from the type, not the bytes: FF FF FF FF is -1 as Int32 and 4294967295 as
    // UInt32. Currency and logical are refused although their bytes could be read as a number.
    const Case cases[] = {
        {bftSignedInt8, {0x80}, true, -128},
        {bftUnsignedInt8, {0xFF}, true, 255},
        {bftSignedInt16, {0x00, 0x80}, true, -32768},
        {bftUnsignedInt16, {0xFF, 0xFF}, true, 65535},
        {bftSignedInt32, {0xFF, 0xFF, 0xFF, 0xFF}, true, -1},
        {bftUnsignedInt32, {0xFF, 0xFF, 0xFF, 0xFF}, true, 4294967295LL},
        {bftSignedInt64, {0, 0, 0, 0, 0, 0, 0, 0x80}, true, std::numeric_limits<int64_t>::min()},
        {bftSignedInt64, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}, true, std::numeric_limits<int64_t>::max()},
        {bftSignedInt32, {0x01, 0x02, 0x03, 0x04, 0x05}, true, 0x04030201},  // bytes past the width are not read
        {bftSignedInt16, {0x01}, false, 0},                                  // shorter than the type
        {bftSignedInt64, {0, 0, 0, 0, 0, 0, 0}, false, 0},
        {bftDouble, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, false, 0},             // not an integer type
        {bftLogical, {0xFF, 0xFF}, false, 0},
        {bftCurrency, {0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
    };
    for (const Case& c : cases) {
        // A marker value that must still be there after a refused read.
        int64_t x = 12345;
        const bool read = ReadIntegerBytes(c.Type, c.Stored.data(), static_cast<int32_t>(c.Stored.size()), x);
        EXPECT_EQ(read, c.Read) << Show(c.Stored);
        EXPECT_EQ(x, c.Read ? c.Value : 12345) << Show(c.Stored);
    }
    // A width of 0 means the type is not an integer, even for a date, which is stored in four
    // bytes.
    const std::pair<TQRDBaseFieldType, int32_t> widths[] = {
        {bftSignedInt8, 1}, {bftUnsignedInt8, 1}, {bftSignedInt16, 2}, {bftUnsignedInt16, 2}, {bftSignedInt32, 4},
        {bftUnsignedInt32, 4}, {bftSignedInt64, 8}, {bftDouble, 0}, {bftCurrency, 0}, {bftDate, 0}, {bftVarchar, 0}};
    for (const auto& [type, width] : widths)
        EXPECT_EQ(IntegerTypeWidth(type), width) << static_cast<int>(type);
    int64_t x = 7;
    // A null source is refused even when the stated size would be enough, and the output again
    // keeps its value.
    EXPECT_FALSE(ReadIntegerBytes(bftSignedInt8, nullptr, 1, x));
    EXPECT_EQ(x, 7);
}

}  // namespace
}  // namespace qrd
