/*
 * Checks that AssignIntegerAs converts an integer variant to another integer type only when the
 * value survives exactly, and otherwise returns false with the target untouched. SetRaw builds
 * each source from raw bytes, so a case can pick any field type and width. The second test watches
 * the global MemoryManager's call counts and the data pointer to show that repeated assignments
 * reuse one block.
 */
#include "qr4/foundation/QR4IntegerCopy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "qr4/foundation/QR4Memory.h"
#include "tests/qr4/foundation/FoundationStartUp.h"

namespace qr4 {
namespace {

class IntegerCopyTest : public ::testing::Test {
protected:
    void SetUp() override { StartFoundationUnits(); }
};

// Makes v a present value of Type holding the little-endian bytes of V.
void SetRaw(TQR4Variant& v, TQR4BaseFieldType Type, int64_t V, int32_t Width) {
    uint8_t bytes[8];
    // The unsigned cast makes the shift bring in zeros whatever the sign: -300 at width 4 gives D4
    // FE FF FF. Width must not exceed 8.
    for (int32_t b = 0; b < Width; ++b) bytes[b] = static_cast<uint8_t>(static_cast<uint64_t>(V) >> (8 * b));
    v.SetData(bytes, Width, Type, true);
}

TEST_F(IntegerCopyTest, CopiesTheExactValueOrRefusesAndLeavesTheValue) {
    const struct {
        TQR4BaseFieldType From;
        int64_t V;
        int32_t Width;
        TQR4BaseFieldType To;
        bool Copied;
        std::string Text;  // the value afterwards
    } cases[] = {
        {bftSignedInt8, -5, 1, bftSignedInt64, true, "-5"},
        {bftUnsignedInt32, 4000000000, 4, bftSignedInt64, true, "4000000000"},
        {bftSignedInt32, -300, 4, bftSignedInt16, true, "-300"},
        {bftSignedInt32, 300, 4, bftSignedInt8, false, "7"},       // does not fit
        {bftSignedInt16, -1, 2, bftUnsignedInt32, false, "7"},     // no unsigned negative
        {bftSignedInt32, 5, 4, bftDouble, false, "7"},             // not an integer type
        {bftDouble, 0, 8, bftSignedInt64, false, "7"},             // not an integer source
    };
    for (const auto& c : cases) {
        TQR4Variant value;
        // The 7 is a marker: a refused copy must still read "7" with type bftSignedInt32.
        value.SetAsInteger(7);
        TQR4Variant source;
        SetRaw(source, c.From, c.V, c.Width);
        EXPECT_EQ(AssignIntegerAs(value, source, c.To), c.Copied) << c.V;
        EXPECT_EQ(value.AsString(), c.Text) << c.V;
        EXPECT_EQ(value.DataType(), c.Copied ? c.To : bftSignedInt32) << c.V;
        EXPECT_FALSE(value.IsDataLinked()) << c.V;
    }
    TQR4Variant value;
    value.SetAsInteger(7);
    TQR4Variant null(bftSignedInt32);
    EXPECT_FALSE(AssignIntegerAs(value, null, bftSignedInt64));
    // Source and target being the same object is refused, even though 7 would fit.
    EXPECT_FALSE(AssignIntegerAs(value, value, bftSignedInt64));
    EXPECT_EQ(value.AsInteger(), 7);
}

TEST_F(IntegerCopyTest, AValueOfTheSameWidthKeepsItsBlock) {
    TQR4Variant value;
    TQR4Variant first;
    SetRaw(first, bftSignedInt32, 1, 4);
    // This first copy gives the value its 64-bit block before the pointer is recorded.
    ASSERT_TRUE(AssignIntegerAs(value, first, bftSignedInt64));
    const void* block = value.pData();
    for (int64_t v : {2, -3, 2147483647}) {
        TQR4Variant source;
        SetRaw(source, bftSignedInt32, v, 4);
        // Read after SetRaw, so that allocations made for the source are not counted.
        // Reallocations have their own counter; the pointer check below notices a moved block.
        const int64_t before = MemoryManager->GetMemCallCount() + MemoryManager->AllocMemCallCount();
        ASSERT_TRUE(AssignIntegerAs(value, source, bftSignedInt64));
        EXPECT_EQ(MemoryManager->GetMemCallCount() + MemoryManager->AllocMemCallCount() - before, 0) << v;
        EXPECT_EQ(value.pData(), block) << v;
        EXPECT_EQ(value.AsInt64(), v);
    }
}

}  // namespace
}  // namespace qr4
