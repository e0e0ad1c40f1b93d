/*
 * Runs grouping statements through the query fixture and compares their rows or error texts with
 * fixed expectations. The last test has no fixed rows: it takes the answer of the ordered path as
 * its reference, then repeats each statement with hashing on and again with a tiny memory budget.
 * Static switches and counters of TQRDAOGroupBy choose the path and prove which one ran. As they
 * are shared by later queries, each changed setting is put back from the value its setter
 * returned.
 */
#include "qrd/query/QRDAOGroupBy.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

class Grouping : public QueryFixture {};

TEST_F(Grouping, GroupsAggregatesAndHaving) {
    // NULL keys form one group of their own. The group a = 20 holds two rows, one with a NULL b,
    // so COUNT(*) is 2 while MIN and MAX are both y. Without GROUP BY, an aggregate over the empty
    // table e still yields one row, 0; with GROUP BY there are no groups and so no rows. DISTINCT
    // applies after grouping: the counts 1, 2 and 1 become 1 and 2.
    const std::vector<std::pair<const char16_t*, Rows>> cases{
        {u"SELECT b, COUNT(*) FROM t GROUP BY b", {{"NULL", "1"}, {"x", "2"}, {"y", "1"}}},
        {u"SELECT a, COUNT(*), SUM(c), MIN(b), MAX(b) FROM t GROUP BY a HAVING COUNT(*) > 1",
         {{"20", "2", "2", "y", "y"}}},
        {u"SELECT COUNT(*) FROM e", {{"0"}}},
        {u"SELECT a, COUNT(*) FROM e GROUP BY a", {}},
        {u"SELECT COUNT(*) FROM t HAVING COUNT(*) > 3", {{"4"}}},
        {u"SELECT COUNT(*) * 2 FROM t", {{"8"}}},
        {u"SELECT DISTINCT COUNT(*) FROM t GROUP BY a", {{"1"}, {"2"}}},
        {u"SELECT 'k' FROM t HAVING COUNT(*) > 3", {{"k"}}},
        {u"SELECT COUNT(*) FROM t", {{"4"}}},
        {u"SELECT COUNT(*) FROM t WHERE a = 20 OR b = 'x'", {{"4"}}},
        {u"SELECT COUNT(*) FROM t WHERE a = 20", {{"2"}}},
        {u"SELECT t_id, COUNT(*) FROM u GROUP BY t_id", {{"NULL", "1"}, {"1", "2"}, {"3", "1"}, {"9", "1"}}},
        {u"SELECT t.a, COUNT(u.id) FROM t JOIN u ON u.t_id = t.id GROUP BY t.a", {{"10", "2"}, {"NULL", "1"}}},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        Rows rows;
        // The message is evaluated only when the statement throws, and then supplies the engine's
        // error text. Both sides are sorted below because these statements ask for no order.
        ASSERT_NO_THROW(rows = Run(sql)) << ErrorText(sql);
        EXPECT_EQ(Sorted(rows), Sorted(expected));
    }
}

// A count of an unfiltered table (alone, in an expression with constants, or seen by a
// HAVING of counts) is answered from its record count; a filter, another aggregate or a
// field makes the rows be read. Both ways give the same answers.
TEST_F(Grouping, CountWithoutConditions) {
    // Adding SUM(a) gives 4 + 50 = 54, as the NULL in a is skipped by the sum but its row is still
    // counted. A HAVING that fails removes even the single row of an ungrouped count.
    const std::vector<std::pair<const char16_t*, Rows>> cases{
        {u"SELECT COUNT(*) FROM t", {{"4"}}},
        {u"SELECT COUNT(*) * 2 FROM t", {{"8"}}},
        {u"SELECT COUNT(*) FROM t HAVING COUNT(*) > 3", {{"4"}}},
        {u"SELECT COUNT(*) FROM t HAVING COUNT(*) > 4", {}},
        {u"SELECT COUNT(*) FROM e", {{"0"}}},
        {u"SELECT COUNT(*) FROM t WHERE a = 20", {{"2"}}},
        {u"SELECT COUNT(*) + SUM(a) FROM t", {{"54"}}},
        {u"SELECT COUNT(*) FROM t HAVING SUM(a) > 3", {{"4"}}},
        {u"SELECT COUNT(*) FROM (SELECT * FROM t WHERE a = 20) q", {{"2"}}},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        // No sorting is needed, since each of these statements gives at most one row.
        EXPECT_EQ(Run(sql), expected);
    }
}

TEST_F(Grouping, Errors) {
    // A selected field must be grouped on or stand inside an aggregate; b is neither. The full
    // text is compared, so rewording a message means changing it here too.
    const std::vector<std::pair<const char16_t*, std::string>> cases{
        {u"SELECT a, b FROM t GROUP BY a",
         Native("Field is not included in GROUP BY list. Table name = '', Field name = 'b'", 10342)},
        {u"SELECT a FROM t GROUP BY nosuch",
         Native("Invalid field for join operation. Table name = '', FieldName = 'nosuch', i = 0, FieldExists = 0", 10343)},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_EQ(ErrorText(sql), expected);
    }
}

// Groups gathered through the hash of their keys, and past a lowered memory budget from
// a copy of the rows indexed on the group columns, come out as the ordered path
// delivers them: the same rows in the same order. Text keys, aggregates with a store of
// values and a child read through an index keep the ordered path.
TEST_F(Grouping, HashGroupingAnswersAsOrdered) {
    UseCopy();
    // The rows give five groups for k: NULL, -5, 1, 2 and 3. Each row with k = 1 has a NULL v, so
    // SUM, MIN and MAX meet a group without values. The letters in s differ in case, so the
    // query's case rule can change its text results.
    CreateFixtureTable(*database, u"g",
                       {{u"id", aftInteger}, {u"k", aftInteger}, {u"k2", aftLargeint}, {u"v", aftInteger},
                        {u"d", aftDouble}, {u"s", aftString, 10}},
                       u"id",
                       {{1, 2, 1, 5, 0.5, u"b"},
                        {2, Cell::N(), 1, Cell::N(), Cell::N(), u"A"},
                        {3, 2, 2, 3, 1.5, u"a"},
                        {4, 1, 1, Cell::N(), Cell::N(), Cell::N()},
                        {5, Cell::N(), Cell::N(), 7, 2.0, u"B"},
                        {6, 1, 1, Cell::N(), 0.25, u"c"},
                        {7, 3, 2, 1, Cell::N(), u"C"},
                        {8, 2, 1, 4, 3.0, u"B"},
                        {9, -5, 3, 2, 1.0, u"a"},
                        {10, 1, 2, Cell::N(), Cell::N(), u"A"}});
    // Key 2 appears twice, so a join doubles that group: its three rows in g count as 6 and its
    // sum of v, 12, becomes 24. NULL and 9 have no partner.
    CreateFixtureTable(*database, u"h", {{u"id", aftInteger}, {u"k", aftInteger}}, u"",
                       {{1, 2}, {2, 2}, {3, Cell::N()}, {4, 1}, {5, 9}});
    struct Case {
        const char16_t* Sql;
        bool CaseInsensitive;
        bool Hashed;
    };
    // Hashed is false where a text column is the key or goes through MIN or MAX, for
    // COUNT(DISTINCT), for grouping on the primary key and where there is no GROUP BY. COUNT(s)
    // still hashes, as counting keeps no text.
    const std::vector<Case> cases{
        {u"SELECT k, COUNT(*), SUM(v), MIN(v), MAX(v), AVG(d), COUNT(s), COUNT(v) FROM g GROUP BY k", false, true},
        {u"SELECT k2, k, COUNT(*), SUM(d) FROM g GROUP BY k2, k", false, true},
        {u"SELECT k, MIN(s), MAX(s) FROM g GROUP BY k", false, false},
        {u"SELECT k, MIN(s), MAX(s) FROM g GROUP BY k", true, false},
        {u"SELECT k, MIN(d), MAX(d), MIN(k2) FROM g GROUP BY k", true, true},
        {u"SELECT k, COUNT(*) FROM g GROUP BY k HAVING SUM(v) > 3", false, true},
        {u"SELECT k, COUNT(*) FROM g GROUP BY k HAVING k > 1 OR k IS NULL", false, true},
        {u"SELECT k + 1, SUM(v) * 2, COALESCE(MAX(v), -1) FROM g GROUP BY k", false, true},
        {u"SELECT k, COALESCE(MAX(s), 'none') FROM g GROUP BY k", false, false},
        {u"SELECT COUNT(*) FROM g GROUP BY k", false, true},
        {u"SELECT k, COUNT(*) FROM g WHERE v > 100 GROUP BY k", false, true},
        {u"SELECT k, COUNT(*) FROM g WHERE v > 2 GROUP BY k", false, true},
        {u"SELECT k, SUM(v) FROM g GROUP BY k ORDER BY 2 DESC", false, true},
        {u"SELECT DISTINCT COUNT(*) FROM g GROUP BY k", false, true},
        {u"SELECT TOP 2 k, COUNT(*) FROM g GROUP BY k", false, true},
        {u"SELECT g.k, COUNT(h.id), SUM(g.v) FROM g JOIN h ON h.k = g.k GROUP BY g.k", false, true},
        {u"SELECT g.k, COUNT(h.id) FROM g LEFT JOIN h ON h.k = g.k GROUP BY g.k", false, true},
        {u"SELECT q.k, COUNT(*) FROM (SELECT k FROM g WHERE id > 2) q GROUP BY q.k", false, true},
        {u"SELECT s, COUNT(*) FROM g GROUP BY s", false, false},
        {u"SELECT s, COUNT(*) FROM g GROUP BY s", true, false},
        {u"SELECT k, COUNT(DISTINCT v) FROM g GROUP BY k", false, false},
        {u"SELECT id, COUNT(*) FROM g GROUP BY id", false, false},
        {u"SELECT COUNT(*), SUM(v) FROM g", false, false},
    };
    // The case rule is set on the component before Open, and the rows are read before Close.
    const auto run = [this](const Case& c) {
        TQRDQuery& query = NewQuery(c.Sql);
        query.SetCaseInsensitive(c.CaseInsensitive);
        query.Open();
        Rows rows = ReadRows(query);
        query.Close();
        return rows;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Sql) + (c.CaseInsensitive ? " (case-insensitive)" : ""));
        const bool enabled = TQRDAOGroupBy::SetHashGroupingEnabled(false);
        Rows ordered;
        ASSERT_NO_THROW(ordered = run(c)) << ErrorText(c.Sql);
        TQRDAOGroupBy::SetHashGroupingEnabled(enabled);
        // The counter only grows, so the test takes it after the ordered run and checks the
        // difference: exactly one hashed grouping, or none.
        const int64_t hashed = TQRDAOGroupBy::HashGroupingsRun();
        EXPECT_EQ(run(c), ordered);
        EXPECT_EQ(TQRDAOGroupBy::HashGroupingsRun() - hashed, c.Hashed ? 1 : 0);
        // A budget too small for one group: the rows are copied and grouped in order.
        const int64_t budget = TQRDAOGroupBy::SetHashGroupingBudget(1);
        const int64_t copied = TQRDAOGroupBy::CopiedGroupingsRun();
        Rows copiedRows;
        // A throw is recorded without leaving the test, so the budget on the next line is restored
        // either way.
        EXPECT_NO_THROW(copiedRows = run(c));
        TQRDAOGroupBy::SetHashGroupingBudget(budget);
        EXPECT_EQ(copiedRows, ordered);
        // The filter v > 100 matches nothing, as the largest v is 7. With no group to store, even
        // a budget of 1 isn't exceeded and no copy is made, although that statement does count as
        // hashed above.
        EXPECT_EQ(TQRDAOGroupBy::CopiedGroupingsRun() - copied, c.Hashed && !ordered.empty() ? 1 : 0);
    }
}

}  // namespace
}  // namespace qrd::query_test
