// Duplicates decided by value: colliding record hashes, values read in different types,
// NULLs, and a hash that maps every row to one of 16 values.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "qr4/query/QR4RecordComparison.h"
#include "tests/qr4/query/QueryFixture.h"

namespace qr4::query_test {
namespace {

// Offers one record of one value; whether it was new.
bool Offer(TQR4RecordComparison& Comparison, const TQR4Variant& Value, TQR4BaseFieldType Type) {
    Comparison.AddFieldHash(Value, 0, Type);
    Comparison.CalculateRecordHash();
    return Comparison.AppendRecordHash();
}

TEST(RecordComparison, EqualValuesOnlyAreDuplicates) {
    TQR4RecordComparison comparison(1);
    TQR4Variant one(bftSignedInt64), other(bftSignedInt64), ten(bftSignedInt32), tenLarge(bftSignedInt64);
    one.SetAsInt64(1);
    other.SetAsInt64(7976584768LL);
    ten.SetAsInteger(10);
    tenLarge.SetAsInt64(10);
    EXPECT_TRUE(Offer(comparison, one, bftSignedInt64));
    EXPECT_TRUE(Offer(comparison, other, bftSignedInt64));
    EXPECT_FALSE(Offer(comparison, one, bftSignedInt64));
    // 10 read as an Integer and as a LARGEINT is one value in a LARGEINT column.
    EXPECT_TRUE(Offer(comparison, ten, bftSignedInt64));
    EXPECT_FALSE(Offer(comparison, tenLarge, bftSignedInt64));
    TQR4Variant null1(bftSignedInt64), null2(bftSignedInt32);
    EXPECT_TRUE(Offer(comparison, null1, bftSignedInt64));
    EXPECT_FALSE(Offer(comparison, null2, bftSignedInt64));
    EXPECT_EQ(comparison.Count(), 4);
}

TEST(RecordComparison, SlotOutsideTheRecordRaises) {
    TQR4RecordComparison comparison(2);
    TQR4Variant value(bftSignedInt32);
    EXPECT_EQ(QueryTest::ErrorOf([&] { comparison.AddFieldHash(value, 2); }),
              "Invalid item number - ItemNo = 2, ItemCount = 2 - Native error: 11661");
}

TEST(RecordComparison, TextIsCaseSensitive) {
    TQR4RecordComparison comparison(1);
    TQR4Variant lower(bftVarchar), upper(bftVarchar);
    lower.SetAsString("abc");
    upper.SetAsString("ABC");
    EXPECT_TRUE(Offer(comparison, lower, bftVarchar));
    EXPECT_TRUE(Offer(comparison, upper, bftVarchar));
}

// With a hash of 16 values, DISTINCT, UNION, INTERSECT and EXCEPT still answer by value.
class CollidingHashTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        Rows rows;
        for (int i = 0; i < 2000; ++i) rows.push_back({std::to_string(i % 700), std::to_string(i)});
        MakeTable("big", {{"K", aftInteger}, {"V", aftInteger}}, rows);
        TQR4RecordComparison::SetRecordHashHook([](uint32_t Hash) { return Hash % 16; });
    }
    void TearDown() override {
        TQR4RecordComparison::SetRecordHashHook({});
        QueryTest::TearDown();
    }
};

TEST_F(CollidingHashTest, AnswersByValue) {
    EXPECT_EQ(Run("SELECT DISTINCT k FROM big").size(), 700u);
    EXPECT_EQ(Run("SELECT k FROM big UNION SELECT v FROM big").size(), 2000u);
    EXPECT_EQ(Run("SELECT DISTINCT k FROM big INTERSECT SELECT v FROM big WHERE v < 100").size(), 100u);
    EXPECT_EQ(Run("SELECT DISTINCT k FROM big EXCEPT SELECT v FROM big WHERE v < 100").size(), 600u);
}

}  // namespace
}  // namespace qr4::query_test
