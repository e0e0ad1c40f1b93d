// Duplicates decided by value: colliding record hashes, values read in different types,
// NULLs, and a hash that maps every row to one of 16 values.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Memory.h"
#include "qr4/query/QR4RecordComparison.h"
#include "tests/qr4/query/QueryFixture.h"

namespace qr4::query_test {
namespace {

// The table of a test: the kept rows' values by id, read back as a result table's are.
class KeptRows {
public:
    explicit KeptRows(int32_t Fields)
        : Comparison(Fields, [this](uint64_t Id, TQR4KeptValues& Values) {
              ++ReadBacks;
              for (size_t i = 0; i < Values.size(); ++i) Values[i]->Assign(*FRows[Id][i]);
          }) {}

    // Offers a record of one value in the column type Type; keeps it and answers true
    // when no equal one was kept.
    bool Offer(const TQR4Variant& Value, TQR4BaseFieldType Type) {
        Comparison.AddFieldHash(Value, 0, Type);
        Comparison.CalculateRecordHash();
        if (Comparison.ContainsRecord()) return false;
        TQR4KeptValues row;
        row.push_back(std::make_unique<TQR4Variant>(bftUnknown));
        row.back()->Assign(Value);
        FRows.push_back(std::move(row));
        Comparison.AppendRecord(FRows.size() - 1);
        return true;
    }

    // The kept records' hashes and ids are engine memory.
    struct MemoryStarted {
        MemoryStarted() { QR4MemoryStartUp(); }
    } Memory;
    TQR4RecordComparison Comparison;
    int64_t ReadBacks = 0;

private:
    std::vector<TQR4KeptValues> FRows;
};

TEST(RecordComparison, EqualValuesOnlyAreDuplicates) {
    KeptRows kept(1);
    TQR4Variant one(bftSignedInt64), other(bftSignedInt64), ten(bftSignedInt32), tenLarge(bftSignedInt64);
    one.SetAsInt64(1);
    other.SetAsInt64(7976584768LL);
    ten.SetAsInteger(10);
    tenLarge.SetAsInt64(10);
    EXPECT_TRUE(kept.Offer(one, bftSignedInt64));
    EXPECT_TRUE(kept.Offer(other, bftSignedInt64));
    EXPECT_FALSE(kept.Offer(one, bftSignedInt64));
    // 10 read as an Integer and as a LARGEINT is one value in a LARGEINT column.
    EXPECT_TRUE(kept.Offer(ten, bftSignedInt64));
    EXPECT_FALSE(kept.Offer(tenLarge, bftSignedInt64));
    TQR4Variant null1(bftSignedInt64), null2(bftSignedInt32);
    EXPECT_TRUE(kept.Offer(null1, bftSignedInt64));
    EXPECT_FALSE(kept.Offer(null2, bftSignedInt64));
    EXPECT_EQ(kept.Comparison.Count(), 4);
}

TEST(RecordComparison, SlotOutsideTheRecordRaises) {
    KeptRows kept(2);
    TQR4Variant value(bftSignedInt32);
    EXPECT_EQ(QueryTest::ErrorOf([&] { kept.Comparison.AddFieldHash(value, 2); }),
              "Invalid item number - ItemNo = 2, ItemCount = 2 - Native error: 11661");
}

TEST(RecordComparison, TextIsCaseSensitive) {
    KeptRows kept(1);
    TQR4Variant lower(bftVarchar), upper(bftVarchar);
    lower.SetAsString("abc");
    upper.SetAsString("ABC");
    EXPECT_TRUE(kept.Offer(lower, bftVarchar));
    EXPECT_TRUE(kept.Offer(upper, bftVarchar));
}

// A record of one short value (at most 7 comparison bytes: an integer, a short text,
// NULL) is decided without reading a kept record back, even when every hash collides;
// longer ones are read back and still answer by value.
TEST(RecordComparison, ShortSingleValuesAreNeverReadBack) {
    TQR4RecordComparison::SetRecordHashHook([](uint32_t) { return 7u; });
    KeptRows kept(1);
    struct Case {
        TQR4BaseFieldType Type;
        const char* Text;  // nullptr: NULL
        bool New;
    };
    const std::vector<Case> cases{
        {bftSignedInt32, "5", true},      {bftSignedInt32, "6", true},       {bftSignedInt32, "5", false},
        {bftSignedInt32, nullptr, true},  {bftSignedInt32, nullptr, false},  {bftVarchar, "ab", true},
        {bftVarchar, "AB", true},         {bftVarchar, "ab", false},         {bftVarchar, "abcdef", true},
        {bftVarchar, "abcdefg", true},    {bftVarchar, "abcdefgh", true},    {bftVarchar, "abcdefg", false},
        {bftVarchar, "abcdefgh", false},
        // An empty text is NULL, kept already.
        {bftVarchar, "", false},
    };
    int64_t readBacks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text != nullptr ? c.Text : "NULL");
        TQR4Variant value(c.Type);
        if (c.Text != nullptr && c.Type == bftVarchar) value.SetAsString(c.Text);
        if (c.Text != nullptr && c.Type == bftSignedInt32) value.SetAsInteger(std::stoi(c.Text));
        const int64_t before = kept.ReadBacks;
        EXPECT_EQ(kept.Offer(value, c.Type), c.New);
        // Only texts of 7 bytes and more are read back: one marker byte and the text.
        if (c.Text == nullptr || c.Type != bftVarchar || std::string(c.Text).size() < 7) {
            EXPECT_EQ(kept.ReadBacks, before);
        }
        readBacks = kept.ReadBacks;
    }
    EXPECT_GT(readBacks, 0);
    TQR4RecordComparison::SetRecordHashHook({});
}

// Per kept record a hash and an id in the engine's memory, which grows with the records
// kept and with nothing else: 1,000 records hold at most four times their 12 bytes, and
// distinct values whose hashes differ are never read back.
TEST(RecordComparison, KeptRecordsHoldWhatTheyNeedInTheEngineMemory) {
    KeptRows kept(1);
    const int64_t before = MemoryManager->TotalMemAllocated();
    for (int32_t i = 0; i < 1000; ++i) {
        TQR4Variant value(bftSignedInt32);
        value.SetAsInteger(i * 7919);
        ASSERT_TRUE(kept.Offer(value, bftSignedInt32));
    }
    const int64_t held = kept.Comparison.BytesHeld();
    EXPECT_GE(MemoryManager->TotalMemAllocated() - before, held);
    EXPECT_GE(held, 1000 * 12);
    EXPECT_LE(held, 1000 * 12 * 4);
    EXPECT_LT(kept.ReadBacks, 10);
}

// A DISTINCT over a cross join estimated at 1.69 million rows (two operands of 1,300)
// takes, for its first 1,000 rows, the memory those rows need (its kept records: 24 KiB),
// never memory sized by the estimate (the estimate of a larger join saturates:
// JoinEstimateTest).
class DistinctMemory : public QueryTest {};

TEST_F(DistinctMemory, DistinctOverALargeEstimateAllocatesForItsRows) {
    Rows rows;
    for (int i = 0; i < 1300; ++i) rows.push_back({std::to_string(i)});
    MakeTable("z", {{"K", aftInteger}}, rows);
    const int64_t before = MemoryManager->TotalMemAllocated();
    MemoryManager->ResetPeak();
    const Rows distinct = Run("SELECT DISTINCT TOP 1000 a.K, b.K FROM z a, z b");
    const int64_t peak = MemoryManager->MaxMemAllocated() - before;
    EXPECT_EQ(distinct.size(), 1000u);
    EXPECT_EQ(std::set<Row>(distinct.begin(), distinct.end()).size(), 1000u);
    EXPECT_LT(peak, 1024 * 1024) << peak;
}

// DISTINCT reads its kept rows back from the table it fills, in memory or on disk; with
// a first row the rows before it are kept for the test too.
TEST_F(DistinctMemory, KeptRowsAreReadBackFromTheTableTheyFill) {
    EXPECT_EQ(Set("SELECT DISTINCT a INTO MEMORY md FROM t"), (Rows{{"10"}, {"20"}, {"NULL"}}));
    EXPECT_EQ(Set("SELECT DISTINCT a, b INTO rd FROM t, u"), Set("SELECT DISTINCT a, b FROM t"));
    EXPECT_EQ(Run("SELECT DISTINCT TOP 5, 2 a FROM t, u").size(), 2u);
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
