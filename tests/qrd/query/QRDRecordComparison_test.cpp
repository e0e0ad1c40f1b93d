#include "qrd/query/QRDRecordComparison.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/qrd/components/ComponentsTestSupport.h"

namespace qrd {
namespace {

using components_test::ErrorOf;

// Appends a record of one Int32 (NULL when Null) and answers whether it was new.
bool AppendInt(TQRDRecordComparison& Comparison, int32_t Value, bool Null = false) {
    TQRDVariant value;
    if (Null)
        value.SetNull(bftSignedInt32);
    else
        value.SetAsInteger(Value);
    Comparison.AddFieldHash(value, 0);
    Comparison.CalculateRecordHash();
    return Comparison.AppendRecordHash();
}

TEST(RecordComparison, EqualRecordsAreDuplicatesAndNullEqualsNull) {
    TQRDRecordComparison comparison(1, 10);
    EXPECT_TRUE(AppendInt(comparison, 5));
    EXPECT_TRUE(AppendInt(comparison, 6));
    EXPECT_FALSE(AppendInt(comparison, 5));
    EXPECT_TRUE(AppendInt(comparison, 0, true));
    EXPECT_FALSE(AppendInt(comparison, 0, true));
    EXPECT_EQ(comparison.Count(), 3);
}

TEST(RecordComparison, CollidingHashesKeepDistinctValues) {
    // Every record hashes alike: only the values decide.
    TQRDRecordComparison::SetRecordHashHook([](uint32_t) { return 7u; });
    TQRDRecordComparison comparison(2, 1000);
    int kept = 0;
    for (int32_t i = 0; i < 300; ++i) {
        TQRDVariant a;
        a.SetAsInteger(i % 100);
        TQRDVariant b;
        b.SetAsWideString(i % 3 == 0 ? u"x" : u"X");
        comparison.AddFieldHash(a, 0);
        comparison.AddFieldHash(b, 1);
        comparison.CalculateRecordHash();
        if (comparison.AppendRecordHash()) ++kept;
    }
    TQRDRecordComparison::SetRecordHashHook(nullptr);
    // i % 100 and i % 3 == 0 vary together with a period of 300: every pair differs
    // unless both agree, which gives 200 distinct pairs (texts differ in case only).
    EXPECT_EQ(kept, 200);
}

TEST(RecordComparison, FieldNumberOutsideTheRecord) {
    TQRDRecordComparison comparison(2, 0);
    TQRDVariant value;
    value.SetAsInteger(1);
    EXPECT_EQ(ErrorOf([&] { comparison.AddFieldHash(value, 2); }),
              std::make_pair(11661, std::string("Invalid item number - ItemNo = 2, ItemCount = 2 - Native error: 11661")));
}

}  // namespace
}  // namespace qrd
