// Grouping and aggregates over fixture F: groups, the aggregates over no rows, the
// record-count shortcut, DISTINCT over groups, HAVING and the errors of grouping.

#include <gtest/gtest.h>

#include <string>

#include "qr4/query/QR4AO.h"
#include "tests/qr4/query/QueryFixture.h"

namespace qr4::query_test {
namespace {

using GroupByTest = QueryTest;

// Runs grouped and aggregate queries from tables of cases and compares their rows, the number of
// leaf rows they visit, or the whole text of their error. Set is used where row order does not
// matter, Run where the result is a single row, and Error where the statement must fail.
TEST_F(GroupByTest, Groups) {
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    // NULL forms a group of its own, and SUM skips it: 10 + 20 + 20 = 50, which with the count of
    // 4 makes 54. Over the empty table e an aggregate without GROUP BY still gives one row, while
    // with GROUP BY there are no groups and no rows.
    const Case cases[] = {
        {"SELECT a, COUNT(*) FROM t GROUP BY a", {{"10", "1"}, {"20", "2"}, {"NULL", "1"}}},
        {"SELECT COUNT(*) FROM t", {{"4"}}},
        {"SELECT COUNT(*) FROM e", {{"0"}}},
        {"SELECT a, COUNT(*) FROM e GROUP BY a", {}},
        {"SELECT COUNT(*) FROM t HAVING COUNT(*) > 3", {{"4"}}},
        {"SELECT COUNT(*) * 2 FROM t", {{"8"}}},
        {"SELECT COUNT(*) + SUM(a) FROM t", {{"54"}}},
        {"SELECT DISTINCT COUNT(*) FROM t GROUP BY a", {{"1"}, {"2"}}},
        {"SELECT a FROM t HAVING COUNT(*) > 3", {{"20"}}},
        {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING COUNT(*) > 1", {{"20", "2"}}},
        {"SELECT MIN(id), MAX(id), SUM(a) FROM t", {{"1", "4", "50"}}},
        {"SELECT b, COUNT(id) FROM t GROUP BY b", {{"NULL", "1"}, {"x", "2"}, {"y", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Set(c.Sql), Sorted(c.Expected));
    }
}

TEST_F(GroupByTest, RecordCountShortcutReadsNoRow) {
    struct Case {
        const char* Sql;
        Rows Expected;
        // A count alone needs no row, but adding SUM(a) makes the query read all 4.
        int64_t Visited;
    };
    const Case cases[] = {
        {"SELECT COUNT(*) * 2 FROM t", {{"8"}}, 0},
        {"SELECT COUNT(*) FROM e", {{"0"}}, 0},
        {"SELECT COUNT(*) + SUM(a) FROM t", {{"54"}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        // The counter is shared by all queries and keeps adding up, so it is cleared before each
        // run.
        TQR4AO::LeafRowsVisited() = 0;
        EXPECT_EQ(Run(c.Sql), c.Expected);
        EXPECT_EQ(TQR4AO::LeafRowsVisited(), c.Visited);
    }
}

TEST_F(GroupByTest, Errors) {
    struct Case {
        const char* Sql;
        const char* Message;
    };
    // The statements fail at different points: a selected field outside the groups, an unknown
    // grouping field, an unknown name in HAVING, and a condition that fails under a plain count.
    const Case cases[] = {
        {"SELECT a, b FROM t GROUP BY a",
         "Field is not included in GROUP BY list. Table name = '', Field name = 'b', FieldNo = 2, Found field name = "
         "'b' - Native error: 10342"},
        {"SELECT a FROM t GROUP BY nosuch",
         "Invalid field for join operation. Table name = '', FieldName = 'nosuch', i = 0, FieldExists = 0 - Native "
         "error: 10343"},
        {"SELECT a, COUNT(*) FROM t GROUP BY a HAVING zz > 1", "Field 'zz' not found - Native error: 11764"},
        // The record-count shortcut over a condition that fails raises it, never counts 0.
        {"SELECT COUNT(*) FROM t WHERE a = (SELECT x FROM w WHERE x = 0)", "Subquery returns no rows - Native error: 10848"},
        {"SELECT COUNT(*) FROM t WHERE EXISTS (SELECT * FROM u WHERE u.t_id = t.id)",
         "Field 't_id' not found - Native error: 11764"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Error(c.Sql), c.Message);
    }
}

}  // namespace
}  // namespace qr4::query_test
