// Joins over fixture F: inner, outer and cross joins, FROM lists, USING and NATURAL, the
// outer joins' ON conditions, NULL keys and the errors of joins; the join that holds its
// smaller side in memory answers as the join through look-ups.

#include <gtest/gtest.h>

#include <string>

#include "qr4/query/QR4AOJoin.h"
#include "tests/qr4/query/QueryFixture.h"

namespace qr4::query_test {
namespace {

using JoinTest = QueryTest;

TEST_F(JoinTest, Rows) {
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    const Case cases[] = {
        {"SELECT t.id, u.id FROM t JOIN u ON u.t_id = t.id", {{"1", "1"}, {"1", "2"}, {"3", "3"}}},
        {"SELECT t.id, u.id FROM t LEFT JOIN u ON u.t_id = t.id",
         {{"1", "1"}, {"1", "2"}, {"2", "NULL"}, {"3", "3"}, {"4", "NULL"}}},
        {"SELECT t.id, u.id FROM t LEFT JOIN u ON u.t_id = t.id AND t.a = 20",
         {{"1", "NULL"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}}},
        {"SELECT t.id, u.id FROM t LEFT JOIN u ON u.t_id = t.id AND u.d = 'p'",
         {{"1", "1"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}}},
        {"SELECT t.id, u.id FROM t LEFT JOIN u ON u.t_id = t.id WHERE t.id = u.id", {{"1", "1"}, {"3", "3"}}},
        {"SELECT t.id, u.id FROM t RIGHT JOIN u ON u.t_id = t.id",
         {{"1", "1"}, {"1", "2"}, {"3", "3"}, {"NULL", "4"}, {"NULL", "5"}}},
        {"SELECT t.id, u.id FROM t FULL JOIN u ON u.t_id = t.id",
         {{"1", "1"}, {"1", "2"}, {"2", "NULL"}, {"3", "3"}, {"4", "NULL"}, {"NULL", "4"}, {"NULL", "5"}}},
        {"SELECT t.id, u.id FROM t FULL JOIN u ON u.t_id = t.id AND u.d <> 'q'",
         {{"1", "1"}, {"2", "NULL"}, {"3", "3"}, {"4", "NULL"}, {"NULL", "2"}, {"NULL", "4"}, {"NULL", "5"}}},
        {"SELECT t.id, u.id FROM t JOIN u ON u.t_id = t.a", {}},
        {"SELECT t.id, u.id FROM t, u WHERE u.t_id = t.id", {{"1", "1"}, {"1", "2"}, {"3", "3"}}},
        {"SELECT t.id, u.d FROM t JOIN u USING (id)", {{"1", "p"}, {"2", "q"}, {"3", "r"}, {"4", "s"}}},
        {"SELECT t.id, u.d FROM t NATURAL JOIN u", {{"1", "p"}, {"2", "q"}, {"3", "r"}, {"4", "s"}}},
        {"SELECT t.id, w.x FROM t CROSS JOIN w WHERE t.id < 3", {{"1", "10"}, {"1", "30"}, {"2", "10"}, {"2", "30"}}},
        {"SELECT t.id FROM t JOIN e ON e.a = t.id", {}},
        {"SELECT t.id, e.a FROM t LEFT JOIN e ON e.a = t.id", {{"1", "NULL"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Set(c.Sql), Sorted(c.Expected));
    }
    EXPECT_EQ(Run("SELECT * FROM t, u").size(), 20u);
}

TEST_F(JoinTest, UniqueNames) {
    auto query = NewQuery("SELECT t.id, u.id FROM t JOIN u ON u.t_id = t.id");
    query->Open();
    // The first keeps the spelling of the select list; the second the name made unique.
    EXPECT_EQ(Names(*query), (std::vector<std::string>{"id", "ID_1"}));
    auto single = NewQuery("SELECT u.id FROM t JOIN u ON u.t_id = t.id");
    single->Open();
    EXPECT_EQ(Names(*single), (std::vector<std::string>{"ID"}));
}

TEST_F(JoinTest, Errors) {
    EXPECT_EQ(Error("SELECT * FROM t JOIN u USING id"),
              "Token '(' expected, but 'id' found at line 1, column 30 - Native error: 30167");
    EXPECT_EQ(Error("SELECT * FROM t x PASSWORD y"),
              "Quoted password expected (for PASSWORD \"passwordData\"), but 'y' found at line 1, column 28 - Native "
              "error: 30178");
    EXPECT_EQ(Error("SELECT * FROM t JOIN u ON id = id"),
              "Ambiguous field reference to 'id' - Native error: 10404");
    EXPECT_EQ(Error("SELECT * FROM t JOIN u USING (nosuch)"),
              "Invalid field for join operation. Table name = 't', FieldName = 'nosuch', i = 0, FieldExists = 0 - "
              "Native error: 10331");
}

// Tables p and q of Count rows each: (id, k) with k = id * 2 in p and k = id in q, so
// that every other row of q has a partner; no index on k.
class JoinLookupTest : public QueryTest {
protected:
    static constexpr int kCount = 400;
    void SetUp() override {
        QueryTest::SetUp();
        Rows p, q;
        for (int i = 1; i <= kCount; ++i) {
            p.push_back({std::to_string(i), std::to_string(i * 2)});
            q.push_back({std::to_string(i), std::to_string(i)});
        }
        MakeTable("p", {{"ID", aftInteger}, {"K", aftInteger}}, p);
        MakeTable("q", {{"ID", aftInteger}, {"K", aftInteger}}, q);
    }
    // The rows of Sql and the records the looked-up side tested per row delivered.
    double TestedPerRow(const std::string& Sql, size_t ExpectedRows) {
        JoinStatistics() = {};
        const size_t rows = Run(Sql).size();
        EXPECT_EQ(rows, ExpectedRows) << Sql;
        return static_cast<double>(JoinStatistics().LookupRecordsTested) / static_cast<double>(rows);
    }
};

TEST_F(JoinLookupTest, LooksUpThroughAnIndex) {
    // Without an index each looked-up row tests every record of the other side: 200 or
    // 400 per row delivered here.
    struct Case {
        const char* Sql;
        size_t Rows;
    };
    const Case cases[] = {
        // Derived tables: the looked-up side is materialized with an index over its key.
        {"SELECT x.id, y.id FROM (SELECT id, k FROM p) x JOIN (SELECT id, k FROM q) y ON y.k = x.k", kCount / 2},
        {"SELECT x.id, y.id FROM (SELECT id, k FROM q) x LEFT JOIN (SELECT id, k FROM p) y ON y.k = x.k", kCount},
        {"SELECT x.id, y.id FROM (SELECT id, k FROM p) x RIGHT JOIN (SELECT id, k FROM q) y ON y.k = x.k", kCount},
        {"SELECT x.id, y.id FROM (SELECT id, k FROM p) x FULL JOIN (SELECT id, k FROM q) y ON y.k = x.k",
         kCount + kCount / 2},
        // Tables without an index on the key: the leaf asked for one is copied with it.
        {"SELECT p.id, q.id FROM p JOIN q ON q.k = p.k", kCount / 2},
        {"SELECT p.id, q.id FROM p, q WHERE q.k = p.k", kCount / 2},
        {"SELECT q.id, p.id FROM q LEFT JOIN p ON p.k = q.k", kCount},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_LT(TestedPerRow(c.Sql, c.Rows), 10.0);
    }
}

TEST_F(JoinLookupTest, TableIndexServesTheLookUp) {
    // t's primary index on id serves the look-ups; u is scanned.
    JoinStatistics() = {};
    EXPECT_EQ(Set("SELECT t.id, u.id FROM u JOIN t ON t.id = u.t_id"), Sorted({{"1", "1"}, {"1", "2"}, {"3", "3"}}));
    EXPECT_EQ(JoinStatistics().Lookups, 4);  // u's rows with a non-NULL key
    EXPECT_LE(JoinStatistics().LookupRecordsTested, 3);
}

TEST_F(JoinLookupTest, NullAndTextKeys) {
    // n1 and n2 hold NULL keys on both sides and texts that differ in case only; n2i is
    // n2 with a case-insensitive index on its text, which the join must not use.
    MakeTable("n1", {{"K", aftInteger}, {"S", aftString, 10}},
              {{"1", "ab"}, {"NULL", "Ab"}, {"2", "NULL"}, {"NULL", "NULL"}});
    MakeTable("n2", {{"K", aftInteger}, {"S", aftString, 10}},
              {{"1", "AB"}, {"NULL", "ab"}, {"3", "NULL"}, {"NULL", "NULL"}});
    {
        TQR4Table table(nullptr);
        table.SetDatabaseName("QDB");
        table.SetTableName("n2i");
        table.AdvFieldDefs().Add("K", aftInteger, 0);
        table.AdvFieldDefs().Add("S", aftString, 10);
        table.IndexDefs().Add(u"IX_S", u"S", {platform::ixCaseInsensitive});
        table.IndexDefs().Add(u"IX_K", u"K", {});
        table.CreateTable();
        Insert("n2i", {{"1", "AB"}, {"NULL", "ab"}, {"3", "NULL"}, {"NULL", "NULL"}});
    }
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    const Case cases[] = {
        {"SELECT n1.k, n2.k FROM n1 JOIN n2 ON n2.k = n1.k", {{"1", "1"}}},
        {"SELECT n1.k, n2.k FROM n1 JOIN n2i n2 ON n2.k = n1.k", {{"1", "1"}}},
        {"SELECT x.k, y.k FROM (SELECT k FROM n1) x JOIN (SELECT k FROM n2) y ON y.k = x.k", {{"1", "1"}}},
        {"SELECT n1.s, n2.s FROM n1 JOIN n2 ON n2.s = n1.s", {{"ab", "ab"}}},
        {"SELECT n1.s, n2.s FROM n1 JOIN n2i n2 ON n2.s = n1.s", {{"ab", "ab"}}},
        {"SELECT n1.s, n2.s FROM n1 LEFT JOIN n2i n2 ON n2.s = n1.s",
         {{"ab", "ab"}, {"Ab", "NULL"}, {"NULL", "NULL"}, {"NULL", "NULL"}}},
        {"SELECT x.s, y.s FROM (SELECT s FROM n1) x JOIN (SELECT s FROM n2) y ON y.s = x.s", {{"ab", "ab"}}},
        {"SELECT n1.k, n2.k FROM n1 FULL JOIN n2i n2 ON n2.k = n1.k",
         {{"1", "1"}, {"NULL", "NULL"}, {"2", "NULL"}, {"NULL", "NULL"}, {"NULL", "NULL"}, {"NULL", "3"},
          {"NULL", "NULL"}}},
        {"SELECT n1.k, n1.s, n2.k FROM n1 JOIN n2 ON n2.k = n1.k AND n2.s = n1.s", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Set(c.Sql), Sorted(c.Expected));
    }
}

// Sides with NULL and repeated keys (d1: 12 rows, d2: 9 rows, k repeated, NULL in k and g).
class HashJoinTest : public QueryTest {
protected:
    void SetUp() override {
        QueryTest::SetUp();
        Rows d1, d2;
        for (int i = 1; i <= 12; ++i)
            d1.push_back({std::to_string(i), i % 5 == 0 ? "NULL" : std::to_string(i % 4), std::to_string(i % 3),
                          "x" + std::to_string(i)});
        for (int i = 1; i <= 9; ++i)
            d2.push_back({std::to_string(i), i == 4 ? "NULL" : std::to_string(i % 3),
                          i % 4 == 0 ? "NULL" : std::to_string(i % 2), "y" + std::to_string(i)});
        MakeTable("d1", {{"ID", aftInteger}, {"K", aftInteger}, {"G", aftInteger}, {"S", aftString, 10}}, d1, true);
        MakeTable("d2", {{"ID", aftInteger}, {"K", aftSmallint}, {"G", aftLargeint}, {"S", aftString, 10}}, d2);
        MakeTable("m", {{"K", aftInteger}, {"M", aftMemo}}, {{"1", "memo one"}, {"3", "memo three"}});
    }
    void TearDown() override {
        HashJoinMinRows() = SavedMinRows;
        QueryTest::TearDown();
    }
    // The rows of Sql (sorted) with joins held in memory from MinRows scanned rows on.
    Rows SetWith(const std::string& Sql, int64_t MinRows) {
        HashJoinMinRows() = MinRows;
        return Set(Sql);
    }
    const int64_t SavedMinRows = HashJoinMinRows();
};

TEST_F(HashJoinTest, SameRowsAsLookups) {
    struct Case {
        const char* Sql;
        bool Held;  // whether the join holds a side in memory
    };
    const Case cases[] = {
        {"SELECT d1.id, d2.id FROM d1 JOIN d2 ON d2.k = d1.k", true},
        {"SELECT d1.id, d2.id, d2.s FROM d2 JOIN d1 ON d1.k = d2.k AND d1.g = d2.g", true},
        {"SELECT d1.id, d2.id FROM d1, d2 WHERE d1.k = d2.k AND d1.id < d2.id", true},
        {"SELECT d1.s, d2.k + d1.id AS x FROM d1 JOIN d2 ON d2.g = d1.k WHERE d2.s <> 'y3'", true},
        {"SELECT DISTINCT d1.k, d2.g FROM d1 JOIN d2 ON d2.k = d1.k", true},
        {"SELECT x.id, d2.id FROM (SELECT id, k FROM d1 WHERE g = 1) x JOIN d2 ON d2.k = x.k", true},
        {"SELECT t.id, w.x FROM t JOIN w ON w.x = t.a", true},
        {"SELECT id FROM t WHERE id IN (SELECT d1.k FROM d1 JOIN d2 ON d2.k = d1.k)", true},
        {"SELECT COUNT(*) FROM d1 JOIN d2 ON d2.k = d1.k", false},
        {"SELECT d1.id, d2.id FROM d1 JOIN d2 ON d2.k = d1.k ORDER BY d1.id DESC", false},
        {"SELECT TOP 3 d1.id FROM d1 JOIN d2 ON d2.k = d1.k", false},
        {"SELECT d1.id, d2.id FROM d1 LEFT JOIN d2 ON d2.k = d1.k", false},
        {"SELECT d1.id, d2.id FROM d1 JOIN d2 ON d2.s = d1.s", false},
        {"SELECT d1.id, d2.id FROM d1 CROSS JOIN d2", false},
        // The smaller side holds a BLOB column.
        {"SELECT d1.id, m.m FROM d1 JOIN m ON m.k = d1.k", false},
        {"SELECT d1.id, m.k FROM m JOIN d1 ON d1.id = m.k", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        const Rows expected = SetWith(c.Sql, INT64_MAX);
        JoinStatistics() = {};
        EXPECT_EQ(SetWith(c.Sql, 0), expected);
        EXPECT_EQ(JoinStatistics().HashJoins, c.Held ? 1 : 0);
    }
    // NULL keys never match; repeated keys give every pair.
    EXPECT_EQ(SetWith("SELECT COUNT(*) FROM d1 JOIN d2 ON d2.k = d1.k", 0), (Rows{{"19"}}));
    EXPECT_EQ(SetWith("SELECT d1.id, d2.id FROM d1 JOIN d2 ON d2.k = d1.k", 0).size(), 19u);
}

TEST(JoinEstimateTest, SaturatesInsteadOfOverflowing) {
    constexpr int64_t huge = 3037000500LL;
    EXPECT_EQ(JoinRecordEstimate(true, false, huge, huge), INT32_MAX);
    EXPECT_EQ(JoinRecordEstimate(true, false, 50000, 50000), INT32_MAX);
    EXPECT_EQ(JoinRecordEstimate(true, false, 300, 200), 60000);
    EXPECT_EQ(JoinRecordEstimate(true, false, 0, huge), 0);
    EXPECT_EQ(JoinRecordEstimate(false, false, huge, 5), INT32_MAX);
    EXPECT_EQ(JoinRecordEstimate(false, false, 7, 5), 7);
    EXPECT_EQ(JoinRecordEstimate(false, true, 0, huge), INT32_MAX);
    EXPECT_EQ(JoinRecordEstimate(false, true, 4, 5), 0);
}

}  // namespace
}  // namespace qr4::query_test
