// SELECT over one table through the query component: the select list, WHERE, ORDER BY,
// TOP, DISTINCT and the errors of the SELECT grammar.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "qr4/query/QR4AO.h"
#include "tests/qr4/query/QueryFixture.h"

namespace qr4::query_test {
namespace {

using SelectTest = QueryTest;

// Expected rows are text, with a NULL shown as "NULL". The cases together spell out the fixture's
// table t: (1, 10, x, 0.5), (2, 20, y, NULL), (3, NULL, x, 1.5), (4, 20, NULL, 2).
TEST_F(SelectTest, SingleTableRows) {
    struct Case {
        const char* Sql;
        Rows Expected;
        // True for the cases with ORDER BY, whose rows must match one by one. The others are
        // compared after sorting, so their expected rows may be listed in any order.
        bool Ordered;
    };
    // TOP 2, 2 means two rows starting at the second, counted from 1: ids 1 to 4 give 2 and 3.
    // NULL sorts below every value, so ORDER BY c DESC runs 2, 1.5, 0.5, NULL and gives ids 4, 3,
    // 1, 2.
    const Case cases[] = {
        {"SELECT id FROM t WHERE a = 20 ORDER BY id", {{"2"}, {"4"}}, true},
        // The dialect's NULL rule: a <> 20 holds for a NULL a.
        {"SELECT id FROM t WHERE a <> 20", {{"1"}, {"3"}}, false},
        {"SELECT * FROM t ORDER BY id", {{"1", "10", "x", "0.5"}, {"2", "20", "y", "NULL"}, {"3", "NULL", "x", "1.5"},
                                          {"4", "20", "NULL", "2"}}, true},
        {"SELECT TOP 2, 2 id FROM t ORDER BY id", {{"2"}, {"3"}}, true},
        {"SELECT b FROM t ORDER BY 1 DESC", {{"y"}, {"x"}, {"x"}, {"NULL"}}, true},
        {"SELECT DISTINCT a FROM t", {{"10"}, {"20"}, {"NULL"}}, false},
        // NULL + x is x: the value layer's settlement.
        {"SELECT a + 1 FROM t", {{"11"}, {"21"}, {"1"}, {"21"}}, false},
        {"SELECT id, b FROM t WHERE b = 'x' AND c > 1", {{"3", "x"}}, false},
        {"SELECT t.* FROM t WHERE id = 4", {{"4", "20", "NULL", "2"}}, false},
        {"SELECT id FROM t ORDER BY c DESC", {{"4"}, {"3"}, {"1"}, {"2"}}, true},
        {"SELECT x FROM w WHERE x > 15", {{"30"}}, false},
        {"SELECT a FROM e", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        if (c.Ordered)
            EXPECT_EQ(Run(c.Sql), c.Expected);
        else
            EXPECT_EQ(Set(c.Sql), Sorted(c.Expected));
    }
}

TEST_F(SelectTest, TopTwoLeavesTwoRows) {
    // Without ORDER BY the table leaf stops at its second accepted row.
    struct Case {
        const char* Sql;
        size_t Rows;
        // Rows the leaf counts as visited. For a = 20 it is 2 and not 4: ids 2 and 4 count, while
        // 1 and 3 are refused before the counter moves.
        int64_t Visited;
    };
    const Case cases[] = {
        {"SELECT TOP 2 id FROM t", 2, 2},
        {"SELECT TOP 0 id FROM t", 0, 0},
        {"SELECT TOP 2 id FROM t WHERE a = 20", 2, 2},  // the cursor skips the rows WHERE refuses
        {"SELECT TOP 9 id FROM t", 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        // The accessor returns a reference to a running counter. Without this reset a case would
        // also count the rows of the cases before it.
        TQR4AO::LeafRowsVisited() = 0;
        EXPECT_EQ(Run(c.Sql).size(), c.Rows);
        EXPECT_EQ(TQR4AO::LeafRowsVisited(), c.Visited);
    }
}

// The full ordering is read once per ORDER BY and serves as the reference. Each TOP result must
// equal the matching slice of it, so the test needs no hand-written rows.
TEST_F(SelectTest, TopWithOrderByKeepsTheRowsOfTheWholeOrdering) {
    // Many equal keys and NULLs: TOP must give the first rows of the same ordering over
    // every row, equal keys included (the index, not the arrival, orders those).
    Rows data;
    for (int i = 1; i <= 300; ++i) {
        // Only 11 key values over 300 rows, so each key repeats many times. Row 1 gets k = 7, v =
        // 5.25 and s = b; row 221, divisible by both 13 and 17, has NULL in both k and v.
        const std::string k = i % 17 == 0 ? "NULL" : std::to_string((i * 7) % 11);
        const std::string v = i % 13 == 0 ? "NULL" : std::to_string((i * 5) % 9) + ".25";
        data.push_back({std::to_string(i), k, v, i % 2 == 0 ? "a" : "b"});
    }
    MakeTable("tk", {{"ID", aftInteger}, {"K", aftInteger}, {"V", aftDouble}, {"S", aftString, 4}}, data);
    // "s, k DESC" orders by a column outside the select list, and "3 DESC, 2" orders by position,
    // here v and then k.
    const char* orders[] = {"k DESC, v", "v, k", "k", "s, k DESC", "3 DESC, 2"};
    // Count, then an optional first row. 299 stops one short of the table, 400 asks for more than
    // it has, and "10, 295" runs over its end.
    const char* tops[] = {"1", "40, 3", "299", "400", "10, 295"};
    for (const char* order : orders) {
        const Rows all = Run(std::string("SELECT id, k, v FROM tk ORDER BY ") + order);
        // Fatal, because the slices below are cut from these rows.
        ASSERT_EQ(all.size(), 300u);
        for (const char* top : tops) {
            const std::string sql = std::string("SELECT TOP ") + top + " id, k, v FROM tk ORDER BY " + order;
            SCOPED_TRACE(sql);
            const std::string text = top;
            const size_t comma = text.find(',');
            // With no comma, find gives npos and substr takes the whole text.
            const size_t count = std::stoul(text.substr(0, comma));
            const size_t first = comma == std::string::npos ? 1 : std::stoul(text.substr(comma + 1));
            // The first row counts from 1, the vector from 0, and both ends are clamped to the row
            // count. "10, 295" gives begin 294 and end min(300, 304) = 300, so six rows are
            // expected.
            const size_t begin = std::min(all.size(), first - 1);
            const size_t end = std::min(all.size(), begin + count);
            EXPECT_EQ(Run(sql), Rows(all.begin() + static_cast<std::ptrdiff_t>(begin),
                                     all.begin() + static_cast<std::ptrdiff_t>(end)));
        }
    }
}

// The two rows with a = 20 have different c (NULL and 2). If c took part in the comparison, both
// would stay and the result would have four rows.
TEST_F(SelectTest, DistinctIgnoresOrderingColumns) {
    const Rows rows = Run("SELECT DISTINCT a FROM t ORDER BY c");
    EXPECT_EQ(rows.size(), 3u);
}

// Ordering by c ascending puts the NULL of id 2 first, then 0.5, 1.5 and 2, so the rows come from
// ids 2, 1, 3, 4.
TEST_F(SelectTest, RepeatedAliasesGetUniqueColumns) {
    auto query = NewQuery("SELECT a AS x, b AS x FROM t ORDER BY c");
    query->Open();
    EXPECT_EQ(Names(*query), (std::vector<std::string>{"x", "x_1"}));
    EXPECT_EQ(ReadRows(*query), (Rows{{"20", "y"}, {"10", "x"}, {"NULL", "x"}, {"20", "NULL"}}));
}

TEST_F(SelectTest, ComputedColumnIsNamedExpr) {
    auto query = NewQuery("SELECT a + 1 FROM t");
    query->Open();
    ASSERT_EQ(Names(*query).size(), 1u);
    // Only the prefix is fixed; whatever follows "Expr" is left open.
    EXPECT_EQ(Names(*query)[0].rfind("Expr", 0), 0u);
}

// Messages are compared whole, positions included, and columns count from 1. ORDER BY numbers are
// reported from 0, so 5 becomes FieldNo = 4. A misspelt ORDR is accepted after the table name, and
// the error falls on the BY that follows.
TEST_F(SelectTest, Errors) {
    struct Case {
        const char* Sql;
        const char* Message;
    };
    const Case cases[] = {
        {"SELECT b FROM t ORDER BY 5",
         "Invalid field number in ORDER BY clause. FieldNo = 4, number of fields = 1 - Native error: 11666"},
        {"SELECT b FROM t ORDER BY 0",
         "Invalid field number in ORDER BY clause. FieldNo = -1, number of fields = 1 - Native error: 11666"},
        {"SELECT a FROM t ORDER BY nosuch", "Column 'nosuch' from ORDER BY clause not found - Native error: 30195"},
        {"SELECT nosuch FROM t", "Cannot find field nosuch - Native error: 10305"},
        {"SELECT * FROM t ORDER BY INDEX nosuch", "Error - index 'nosuch' does not exist in table 't' - Native error: 11667"},
        {"SELECT TOP x a FROM t", "Integer expected, but 'x' found at line 1, column 12 - Native error: 30158"},
        {"SELECT a b c FROM t", "Token 'FROM' expected, but 'c' found at line 1, column 12 - Native error: 30184"},
        {"SELECT a AS 5 FROM t", "Field pseudonym expected, but '5' found at line 1, column 13 - Native error: 30162"},
        {"SELECT a FROM t INTO u", "INTO clause should be before FROM, line 1, column 17 - Native error: 11337"},
        {"SELECT a FROM t GROUP a", "Token 'BY' expected, but 'a' found at line 1, column 23 - Native error: 30185"},
        {"SELECT a FROM t ORDER a", "Token 'BY' expected, but 'a' found at line 1, column 23 - Native error: 30188"},
        {"SELECT a FROM t LEFT u", "Unexpected token 'u' found at line 1, column 22 - Native error: 30171"},
        {"SELECT * FROM t LIMIT 5", "Unexpected token '5' found at line 1, column 23 - Native error: 12616"},
        {"SELECT * FROM t ORDR BY a", "Unexpected token 'BY' found at line 1, column 22 - Native error: 12616"},
        {"SELECT a FROM t HAVING a > 5",
         "Error - HAVING clause requires GROUP BY or an aggregate at line 1, column 17 - Native error: 12639"},
        {"SELECT a FROM t WHERE COUNT(*) > 1",
         "Error - aggregate function not allowed in WHERE at line 1, column 17 - Native error: 12640"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Error(c.Sql), c.Message);
    }
}

// The number exceeds 2147483647, the largest signed 32-bit value, and must raise an error instead
// of being cut down to some other count.
TEST_F(SelectTest, TopPastInt32Raises) {
    const std::string message = Error("SELECT TOP 99999999999 id FROM t");
    EXPECT_NE(message.find("Native error: 30051"), std::string::npos) << message;
}

}  // namespace
}  // namespace qr4::query_test
