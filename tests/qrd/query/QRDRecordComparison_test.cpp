#include "qrd/query/QRDRecordComparison.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qrd/foundation/QRDMemory.h"
#include "tests/qrd/components/ComponentsTestSupport.h"
#include "tests/qrd/query/QueryFixture.h"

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

TEST(RecordComparison, ValuesAreEqualByTypeAndBytes) {
    // Every record hashes alike, so each answer comes from the value comparison.
    struct Case {
        const char* Name;
        void (*SetA)(TQRDVariant&);
        void (*SetB)(TQRDVariant&);
        bool Duplicate;
    };
    const std::vector<Case> cases{
        {"equal integers", [](TQRDVariant& V) { V.SetAsInteger(5); }, [](TQRDVariant& V) { V.SetAsInteger(5); }, true},
        {"other integers", [](TQRDVariant& V) { V.SetAsInteger(5); }, [](TQRDVariant& V) { V.SetAsInteger(6); }, false},
        {"Int32 and Int64", [](TQRDVariant& V) { V.SetAsInteger(5); }, [](TQRDVariant& V) { V.SetAsInt64(5); }, false},
        {"NULLs of two types", [](TQRDVariant& V) { V.SetNull(bftSignedInt32); },
         [](TQRDVariant& V) { V.SetNull(bftVarchar); }, true},
        {"texts in two cases", [](TQRDVariant& V) { V.SetAsWideString(u"ab"); },
         [](TQRDVariant& V) { V.SetAsWideString(u"AB"); }, false},
        {"equal texts", [](TQRDVariant& V) { V.SetAsWideString(u"ab"); },
         [](TQRDVariant& V) { V.SetAsWideString(u"ab"); }, true},
        {"text and its prefix", [](TQRDVariant& V) { V.SetAsWideString(u"ab"); },
         [](TQRDVariant& V) { V.SetAsWideString(u"a"); }, false},
    };
    TQRDRecordComparison::SetRecordHashHook([](uint32_t) { return 7u; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        KeptRows kept(1);
        TQRDVariant a;
        c.SetA(a);
        TQRDVariant b;
        c.SetB(b);
        EXPECT_TRUE(kept.Offer({&a}));
        EXPECT_EQ(kept.Offer({&b}), !c.Duplicate);
    }
    TQRDRecordComparison::SetRecordHashHook(nullptr);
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

// DISTINCT reads its kept rows back from its result table between the inserts: with
// every row hashing alike (each new row is compared with every kept one), the answers
// stay those of distinct values and the rows written after the reads are the right ones.
class KeptRecordReading : public query_test::QueryFixture {
protected:
    void TearDown() override {
        TQRDRecordComparison::SetRecordHashHook(nullptr);
        QueryFixture::TearDown();
    }
};

TEST_F(KeptRecordReading, DistinctAnswersWithEveryHashAlike) {
    using query_test::Rows;
    struct Case {
        const char16_t* Sql;
        Rows Expected;
    };
    const std::vector<Case> cases{
        {u"SELECT DISTINCT b FROM t", {{"NULL"}, {"x"}, {"y"}}},
        {u"SELECT DISTINCT a, b FROM t", {{"10", "x"}, {"20", "NULL"}, {"20", "y"}, {"NULL", "x"}}},
        {u"SELECT DISTINCT t_id FROM u", {{"1"}, {"3"}, {"9"}, {"NULL"}}},
        {u"SELECT DISTINCT UPPER(b) FROM t UNION ALL SELECT DISTINCT LOWER(d) FROM u",
         {{"NULL"}, {"X"}, {"Y"}, {"p"}, {"q"}, {"r"}, {"s"}, {"t"}}},
    };
    TQRDRecordComparison::SetRecordHashHook([](uint32_t) { return 7u; });
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Sql));
        EXPECT_EQ(query_test::Sorted(Run(c.Sql)), query_test::Sorted(c.Expected));
    }
}

// A kept BLOB or memo value read back from the result table equals the same value read
// from its source: DISTINCT and UNION keep one row per value.
TEST_F(KeptRecordReading, MemoAndBLOBValuesDeduplicate) {
    using query_test::Rows;
    UseCopy();
    const auto exec = [this](const std::u16string& Sql) { NewQuery(Sql).ExecSQL(); };
    exec(u"CREATE TABLE tag (id INTEGER, note MEMO, wnote WIDEMEMO, data BLOB)");
    for (int i = 0; i < 12; ++i) {
        const std::u16string n = platform::Utf8ToWide(std::to_string(i % 3));
        exec(u"INSERT INTO tag VALUES (" + platform::Utf8ToWide(std::to_string(i)) + u", 'note " + n + u"', 'Жук " + n +
             u"', TOBLOB('AA0" + n + u"', HEX))");
    }
    exec(u"INSERT INTO tag (id) VALUES (99)");
    const std::pair<const char16_t*, const char*> cases[] = {
        {u"SELECT COUNT(*) FROM (SELECT DISTINCT note FROM tag) x", "4"},
        {u"SELECT COUNT(*) FROM (SELECT DISTINCT wnote FROM tag) x", "4"},
        {u"SELECT COUNT(*) FROM (SELECT DISTINCT data FROM tag) x", "4"},
        {u"SELECT COUNT(*) FROM (SELECT DISTINCT note, data FROM tag) x", "4"},
        {u"SELECT COUNT(*) FROM (SELECT note FROM tag UNION SELECT note FROM tag) x", "4"},
        {u"SELECT COUNT(*) FROM (SELECT data FROM tag UNION SELECT data FROM tag WHERE id < 5) x", "4"},
    };
    for (const auto& [sql, count] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_EQ(Run(sql), (Rows{{count}}));
    }
    EXPECT_EQ(query_test::Sorted(Run(u"SELECT DISTINCT wnote FROM tag")),
              (Rows{{"NULL"}, {"Жук 0"}, {"Жук 1"}, {"Жук 2"}}));
}

}  // namespace
}  // namespace qrd
