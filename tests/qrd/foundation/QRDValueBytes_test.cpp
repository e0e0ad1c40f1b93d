#include "qrd/foundation/QRDValueBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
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
        EXPECT_EQ(std::signbit(back), std::signbit(c.Value));
    }
    Bytes nan(10);
    WriteExtendedLE(nan.data(), std::numeric_limits<long double>::quiet_NaN());
    EXPECT_TRUE(std::isnan(ReadExtendedLE(nan.data())));
    const long double third = 1.0L / 3;
    Bytes stored(10);
    WriteExtendedLE(stored.data(), third);
    EXPECT_EQ(ReadExtendedLE(stored.data()), third);
}

}  // namespace
}  // namespace qrd
