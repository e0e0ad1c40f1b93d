// Value layer: mixed-sign integer arithmetic, checked floating results, shift
// counts of the narrow types, integer range on conversion from currency, and the
// byte-array bounds of the variant exchange.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "platform/db/Variant.h"
#include "qrd/foundation/QRDVariant.h"
#include "tests/qrd/foundation/ValueTestSupport.h"

namespace qrd {
namespace {

using namespace value_test;

// Adds nothing of its own to the inherited memory check. The variants are locals of the test
// bodies, so they are destroyed before TearDown compares the manager's total with the one taken in
// SetUp.
class ValuesAuditFixture : public EngineMemoryFixture {};

// Signed and unsigned operands are read at their exact values, the result is
// stored in the common type, and a result outside it fails by the width of that type.
TEST_F(ValuesAuditFixture, MixedSignArithmeticStoresInTheCommonType) {
    // Deduction through auto compiles only while the operator has a single overload, and the
    // pointer must keep the BinaryOp signature to fit a table row.
    const auto add = &TQRDVariant::Add;
    const auto sub = &TQRDVariant::Sub;
    const auto mul = &TQRDVariant::Mul;
    const auto div = &TQRDVariant::Division;
    // The width picks the error: I8 -2 * U16 3 is -6, which U16 can't hold, and fails as a range
    // error, while I8 -1 * U32 5 is -5 and fails as an overflow because the common type has 32
    // bits. Division wraps the same overflow in an engine error of its own, as -6 / 3 = -2 shows.
    const BinaryCase cases[] = {
        {"U16 3 - I8 5 (common I32)", U16(3), sub, I8(5), "I32:-2"},
        {"I8 -2 * U16 3 (common U16)", I8(-2), mul, U16(3), Range},
        {"I8 2 * U16 3 (common U16)", I8(2), mul, U16(3), "U16:6"},
        {"I8 -1 * U32 5 (common U32)", I8(-1), mul, U32(5), Overflow},
        {"I8 -6 / U32 3 (common U32)", I8(-6), div, U32(3),
         "E30128: Division error: Integer overflow - Native error: 30128"},
        {"I8 6 / U32 3", I8(6), div, U32(3), "U32:2"},
        {"U32 4e9 + I8 -1 (common I64)", U32(4000000000u), add, I8(-1), "I64:3999999999"},
        {"I32 -1 + U32 1 (common I64)", I32(-1), add, U32(1), "I64:0"},
        {"I64 max + U32 1", I64(INT64_MAX), add, U32(1), Overflow},
    };
    // RunBinary describes the left operand after the call, so the prefix before the colon checks
    // the result's type as well as its value.
    for (const BinaryCase& c : cases) EXPECT_EQ(RunBinary(c), c.Expected) << c.What;
}

TEST_F(ValuesAuditFixture, FloatingResultsAreChecked) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto add = &TQRDVariant::Add;
    const auto sub = &TQRDVariant::Sub;
    const auto mul = &TQRDVariant::Mul;
    const auto div = &TQRDVariant::Division;
    // The product 1e-600 is below the smallest subnormal and becomes 0. The quotient 1e-318 is
    // subnormal and keeps few digits, hence the odd decimals. Infinity minus infinity is an
    // invalid operation because neither operand was NaN, whereas a NaN operand passes through.
    // Overflow follows the operands' type: 3e39 is too large for a single but would fit a double.
    const BinaryCase cases[] = {
        {"underflow is no error", Dbl(1e-300), mul, Dbl(1e-300), "Double:0"},
        {"subnormal is no error", Dbl(1e-308), div, Dbl(1e10), "Double:9.999987484956E-319"},
        {"NaN operand gives NaN quietly", Dbl(nan), add, Dbl(1), "Double:NAN"},
        {"NaN from non-NaN operands", Dbl(HUGE_VAL), sub, Dbl(HUGE_VAL), "A: Invalid floating point operation"},
        {"single overflow", [](TQRDVariant& v) { v.SetAsSingle(3e38f); }, mul,
         [](TQRDVariant& v) { v.SetAsSingle(10.0f); }, "A: Floating point overflow"},
        {"double overflow by addition", Dbl(1.7e308), add, Dbl(1.7e308), "A: Floating point overflow"},
    };
    for (const BinaryCase& c : cases) EXPECT_EQ(RunBinary(c), c.Expected) << c.What;
}

TEST_F(ValuesAuditFixture, NarrowShiftCountsAreTakenModulo32) {
    const auto shl = &TQRDVariant::ShlData;
    const auto shr = &TQRDVariant::ShrData;
    // Only the count is reduced, and by 32 rather than by the operand's width: 33 becomes 1 and 32
    // becomes 0, but 8 stays 8 for a U8. That last shift gives 256, above 255, so it raises a
    // range error instead of dropping the bit.
    const BinaryCase cases[] = {
        // the count's type takes part in the common type: U8 with I32 is I32
        {"U8 1 SHL I32 33", U8(1), shl, I32(33), "I32:2"},
        {"U8 1 SHL U8 33", U8(1), shl, U8(33), "U8:2"},
        {"U16 1 SHL U8 32", U16(1), shl, U8(32), "U16:1"},
        {"U16 1 SHL U8 15", U16(1), shl, U8(15), "U16:32768"},
        {"U32 8 SHR U8 34", U32(8), shr, U8(34), "U32:2"},
        {"U8 1 SHL U8 8", U8(1), shl, U8(8), Range},
    };
    for (const BinaryCase& c : cases) EXPECT_EQ(RunBinary(c), c.Expected) << c.What;
}

TEST_F(ValuesAuditFixture, CurrencyToIntegerIsRangeChecked) {
    struct Case {
        const char* What;
        double Amount;
        std::string Expected;
    };
    // The fraction is cut off towards zero, so -2.9 reads as -2, not -3. The amount 3e10 exceeds
    // 2147483647 and must raise the cast error rather than wrap.
    const Case cases[] = {
        {"fits", 2.9, "2"},
        {"negative fits", -2.9, "-2"},
        {"above Int32", 3e10, "E30051: Cannot cast from 'CURRENCY' to 'INTEGER' - Native error: 30051"},
    };
    for (const Case& c : cases) {
        TQRDVariant v;
        v.SetAsCurrency(c.Amount);
        int32_t read = 0;
        // When the conversion raises, read keeps its 0, so the error text is looked at first and
        // the number counts only if that text is empty.
        const std::string error = ErrorOf([&] { read = v.AsInteger(); });
        EXPECT_EQ(error.empty() ? std::to_string(read) : error, c.Expected) << c.What;
    }
}

TEST_F(ValuesAuditFixture, BytesGiveAByteArrayIndexedFromZero) {
    TQRDVariant v;
    uint8_t bytes[] = {0x01, 0x02};
    v.SetData(bytes, 2, bftBytes, true);
    const platform::Variant array = v.AsVariant();
    EXPECT_EQ(array.Kind(), platform::VariantKind::ByteArray);
    EXPECT_EQ(array.LowBound(), 0);
    EXPECT_EQ(array.HighBound(), 1);
    EXPECT_EQ(array.Bytes(), (std::vector<uint8_t>{0x01, 0x02}));

    struct Case {
        const char* What;
        Setter Value;
        platform::VariantKind Kind;
    };
    // Only the kind is checked here, not the value. A date without a time and a currency both go
    // out as Double, while a date with a time has a kind of its own.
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
