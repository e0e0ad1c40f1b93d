#include "qrd/query/QRDRecordComparison.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qrd/foundation/QRDMemory.h"
#include "tests/qrd/components/ComponentsTestSupport.h"

namespace qrd {
namespace {

using components_test::ErrorOf;

// The table of a test: the kept rows' values by id, read back as a result table's are.
class KeptRows {
public:
    explicit KeptRows(int32_t Fields)
        : Comparison(Fields, [this](uint64_t Id, std::vector<TQRDVariant>& Values) {
              ++ReadBacks;
              for (size_t i = 0; i < Values.size(); ++i) Values[i].Assign(FRows[Id][i].get());
          }) {}

    // Offers a record; keeps it and answers true when no equal one was kept.
    bool Offer(const std::vector<TQRDVariant*>& Values) {
        for (size_t i = 0; i < Values.size(); ++i) Comparison.AddFieldHash(*Values[i], static_cast<int32_t>(i));
        Comparison.CalculateRecordHash();
        if (Comparison.ContainsRecord()) return false;
        std::vector<std::unique_ptr<TQRDVariant>> row;
        for (TQRDVariant* value : Values) {
            row.push_back(std::make_unique<TQRDVariant>());
            row.back()->Assign(value);
        }
        FRows.push_back(std::move(row));
        Comparison.AppendRecord(FRows.size() - 1);
        return true;
    }
    bool OfferInt(int32_t Value, bool Null = false) {
        TQRDVariant value;
        if (Null)
            value.SetNull(bftSignedInt32);
        else
            value.SetAsInteger(Value);
        return Offer({&value});
    }

    TQRDMemoryManagerHolder Memory;
    TQRDRecordComparison Comparison;
    int64_t ReadBacks = 0;

private:
    std::vector<std::vector<std::unique_ptr<TQRDVariant>>> FRows;
};

TEST(RecordComparison, EqualRecordsAreDuplicatesAndNullEqualsNull) {
    KeptRows kept(1);
    EXPECT_TRUE(kept.OfferInt(5));
    EXPECT_TRUE(kept.OfferInt(6));
    EXPECT_FALSE(kept.OfferInt(5));
    EXPECT_TRUE(kept.OfferInt(0, true));
    EXPECT_FALSE(kept.OfferInt(0, true));
    EXPECT_EQ(kept.Comparison.Count(), 3);
}

TEST(RecordComparison, CollidingHashesKeepDistinctValues) {
    // Every record hashes alike: only the values, read back, decide.
    TQRDRecordComparison::SetRecordHashHook([](uint32_t) { return 7u; });
    KeptRows kept(2);
    int count = 0;
    for (int32_t i = 0; i < 300; ++i) {
        TQRDVariant a;
        a.SetAsInteger(i % 100);
        TQRDVariant b;
        b.SetAsWideString(i % 3 == 0 ? u"x" : u"X");
        if (kept.Offer({&a, &b})) ++count;
    }
    TQRDRecordComparison::SetRecordHashHook(nullptr);
    // i % 100 and i % 3 == 0 vary together with a period of 300: every pair differs
    // unless both agree, which gives 200 distinct pairs (texts differ in case only).
    EXPECT_EQ(count, 200);
    EXPECT_GT(kept.ReadBacks, 0);
}

TEST(RecordComparison, FieldNumberOutsideTheRecord) {
    KeptRows kept(2);
    TQRDVariant value;
    value.SetAsInteger(1);
    EXPECT_EQ(ErrorOf([&] { kept.Comparison.AddFieldHash(value, 2); }),
              std::make_pair(11661, std::string("Invalid item number - ItemNo = 2, ItemCount = 2 - Native error: 11661")));
}

// Per kept record a hash and an id, in the engine's memory: the manager counts them, a
// new record is read back only on an equal hash, and the manager's limit refuses the
// growth of the kept records (30004) with everything kept so far still answering.
TEST(RecordComparison, KeptRecordsLiveInTheEngineMemoryWithinItsLimit) {
    KeptRows kept(1);
    TQRDMemoryManager& manager = kept.Memory.Manager();
    const int64_t before = manager.TotalMemAllocated();
    constexpr int32_t Rows = 50000;
    for (int32_t i = 0; i < Rows; ++i) ASSERT_TRUE(kept.OfferInt(i * 7919));
    const int64_t held = manager.TotalMemAllocated() - before;
    EXPECT_GE(held, kept.Comparison.BytesHeld());
    EXPECT_GE(kept.Comparison.BytesHeld(), int64_t{Rows} * 12);
    EXPECT_LE(kept.Comparison.BytesHeld(), int64_t{Rows} * 12 * 3);
    // Distinct values with distinct hashes are never read back.
    EXPECT_LT(kept.ReadBacks, Rows / 100);
    EXPECT_FALSE(kept.OfferInt(7919));

    manager.SetMaxMemorySize(manager.TotalMemAllocated() + 4096);
    int32_t added = 0;
    int32_t code = 0;
    try {
        for (int32_t i = 0; i < Rows; ++i, ++added) kept.OfferInt(-1 - i);
    } catch (const EQRDException& e) {
        code = e.NativeError;
    }
    manager.SetMaxMemorySize(0);
    EXPECT_EQ(code, 30004);
    EXPECT_LT(added, Rows);
    EXPECT_FALSE(kept.OfferInt(0));
    EXPECT_FALSE(kept.OfferInt((Rows - 1) * 7919));
    EXPECT_TRUE(kept.OfferInt(Rows * 7919));
}

}  // namespace
}  // namespace qrd
