// The SQL-processor base: statement text, and when a run rebinds its parameters.

#include "qr4/core/base/QR4SQLProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/CRC32.h"
#include "tests/qr4/core/base/SessionDoubles.h"

namespace qr4 {
namespace {

using core_test::TSQLProcessorDouble;

void SetInt(TQR4SQLParam& p, int32_t v) {
    p.SetDataType(bftSignedInt32);
    p.SetAsInteger(v);
}

TEST(QR4SQLProcessor, StartsNeverOpenedWithAnEmptyStatement) {
    TSQLProcessorDouble processor;
    EXPECT_TRUE(processor.NeverOpened());
    EXPECT_FALSE(processor.ParamsChanged());
    EXPECT_EQ(processor.Cursor(), nullptr);
    EXPECT_EQ(processor.QR4Query(), nullptr);
    EXPECT_EQ(processor.SQLText(), "");
    EXPECT_EQ(processor.SQLParams().Count(), 0);
    processor.PrepareStatement("SELECT * FROM T");
    EXPECT_EQ(processor.SQLText(), "SELECT * FROM T");
}

TEST(QR4SQLProcessor, RunsThatRebindTheParameters) {
    struct Case {
        const char* Label;
        int ParamCount;  // 0: no parameters
        bool ChangeBeforeSecondRun;
        int ExpectedUpdates;
    } cases[] = {
        {"no parameters", 0, false, 0},
        {"unchanged values", 2, false, 0},
        {"one changed value", 2, true, 1},
    };
    for (const auto& c : cases) {
        TSQLProcessorDouble processor;
        for (int i = 0; i < c.ParamCount; ++i) SetInt(*processor.SQLParams().AddCreated(), i + 10);
        processor.ExecuteQuery();
        EXPECT_EQ(processor.UpdateCalls, 0) << c.Label << ": the first run never rebinds";
        if (c.ChangeBeforeSecondRun) SetInt(*processor.SQLParams().Items(1), 99);
        processor.ExecuteQuery();
        EXPECT_EQ(processor.UpdateCalls, c.ExpectedUpdates) << c.Label;
        EXPECT_EQ(processor.ParamsChanged(), c.ExpectedUpdates > 0) << c.Label;
        if (c.ParamCount > 0) {
            EXPECT_EQ(processor.ParamsHash(), processor.SQLParams().GetHashValue());
        }
        // A third run with the same values clears the flag again.
        processor.ExecuteQuery();
        EXPECT_FALSE(processor.ParamsChanged()) << c.Label;
    }
}

TEST(QR4SQLProcessor, AValueChangedAndChangedBackIsNotRebound) {
    TSQLProcessorDouble processor;
    TQR4SQLParam& p = *processor.SQLParams().AddCreated();
    SetInt(p, 5);
    processor.ExecuteQuery();
    SetInt(p, 6);
    SetInt(p, 5);
    processor.ExecuteQuery();
    EXPECT_EQ(processor.UpdateCalls, 0);
}

TEST(QR4SQLProcessor, ARunResetsRowsAffectedBeforeTheDescendantSetsThem) {
    TSQLProcessorDouble processor;
    processor.RowsToReport = 12;
    processor.ExecuteQuery();
    EXPECT_EQ(processor.RowsAffected(), 12);
    EXPECT_EQ(processor.TQR4SQLProcessor::OpenQuery(), nullptr);
    EXPECT_EQ(processor.RowsAffected(), 0);
}

// ---- A changed value with the same list hash -------------------------------------

// CRC-32 (reflected, no final inversion) of four zero bytes from State, and its
// inverse. Four data bytes from S give the same state as four zero bytes from S xor
// the bytes taken as a little-endian number.
uint32_t FourZeros(uint32_t State) {
    const uint8_t zeros[4] = {};
    return common::UpdateCRC32(State, zeros, 4);
}

uint32_t UndoFourZeros(uint32_t State) {
    uint32_t table[256];
    const uint8_t zero = 0;
    for (uint32_t i = 0; i < 256; ++i) table[i] = common::UpdateCRC32(i, &zero, 1);
    for (int step = 0; step < 4; ++step) {
        // The table entry that produced the top byte gives the low byte shifted out.
        for (uint32_t i = 0; i < 256; ++i) {
            if ((table[i] >> 24) == (State >> 24)) {
                State = ((State ^ table[i]) << 8) | i;
                break;
            }
        }
    }
    return State;
}

TEST(QR4SQLProcessor, AChangedValueWhoseListHashCollidesIsStillRebound) {
    constexpr uint32_t ListSeed = 0xF37ADE3B;
    TSQLProcessorDouble processor;
    TQR4SQLParam& first = *processor.SQLParams().AddCreated();
    TQR4SQLParam& second = *processor.SQLParams().AddCreated();
    SetInt(first, 1);
    SetInt(second, 2);
    const uint32_t oldHash = processor.SQLParams().GetHashValue();
    processor.ExecuteQuery();

    // The value hash of an Int32 d is FourZeros(seed ^ d); the seed from the hash of 0.
    TQR4Variant zero(bftSignedInt32);
    zero.SetAsInteger(0);
    const uint32_t valueSeed = UndoFourZeros(zero.GetBinaryHash());
    SetInt(first, 1000);
    // The second value's hash that brings the list back to the old hash, and an
    // Int32 that has it.
    const uint32_t wanted = UndoFourZeros(oldHash) ^ FourZeros(ListSeed ^ first.GetBinaryHash());
    SetInt(second, static_cast<int32_t>(UndoFourZeros(wanted) ^ valueSeed));
    ASSERT_EQ(second.GetBinaryHash(), wanted);
    ASSERT_EQ(processor.SQLParams().GetHashValue(), oldHash);

    processor.ExecuteQuery();
    EXPECT_EQ(processor.UpdateCalls, 1);
}

}  // namespace
}  // namespace qr4
