// Query expressions under hostile text: nesting of parentheses and sub-queries, breadth
// of FROM and of set operations, and a soup of the dialect's tokens; each runs or raises
// an engine error, never crashes.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>

#include "qr4/foundation/QR4Except.h"
#include "tests/qr4/query/QueryFixture.h"

namespace qr4::query_test {
namespace {

using NestingTest = QueryTest;

// A Count of zero or less gives an empty string.
std::string Repeat(const std::string& Text, int Count) {
    std::string out;
    for (int i = 0; i < Count; ++i) out += Text;
    return out;
}

TEST_F(NestingTest, ParenthesesAroundAQueryExpression) {
    // The limit is tested from both sides: 256 levels still give the four rows of t, and one more
    // raises the error.
    EXPECT_EQ(Set(Repeat("(", 256) + "SELECT a FROM t" + Repeat(")", 256)).size(), 4u);
    // The statement opens with its parentheses, so the 257th one, the first over the limit, stands
    // at column 257, as the message says.
    EXPECT_EQ(Error(Repeat("(", 257) + "SELECT a FROM t" + Repeat(")", 257)),
              "Expression is nested too deeply (more than 256 levels) at line 1, column 257 - Native error: 12534");
}

TEST_F(NestingTest, ParenthesesAroundATableReference) {
    EXPECT_EQ(Set("SELECT * FROM " + Repeat("(", 256) + "t" + Repeat(")", 256)).size(), 4u);
    const std::string message = Error("SELECT * FROM " + Repeat("(", 257) + "t" + Repeat(")", 257));
    EXPECT_NE(message.find("Native error: 12534"), std::string::npos) << message;
}

TEST_F(NestingTest, NestedFromSubQueries) {
    // Each level wraps the statement so far as a derived table with its own alias, q0 innermost,
    // so 32 levels make 33 SELECTs.
    const auto nested = [](int Levels) {
        std::string sql = "SELECT a FROM t";
        for (int i = 0; i < Levels; ++i) sql = "SELECT a FROM (" + sql + ") q" + std::to_string(i);
        return sql;
    };
    EXPECT_EQ(Set(nested(32)).size(), 4u);
    const std::string message = Error(nested(33));
    EXPECT_NE(message.find("Native error: 12534"), std::string::npos) << message;
}

TEST_F(NestingTest, NestedInSubQueries) {
    // Every level filters t by the level inside it. The innermost gives 10, 20, NULL and 20, and
    // each level passes all of them on, so the row count doesn't depend on the depth.
    const auto nested = [](int Levels) {
        std::string sql = "SELECT a FROM t";
        for (int i = 0; i < Levels; ++i) sql = "SELECT a FROM t WHERE a IN (" + sql + ")";
        return sql;
    };
    // The dialect's lookup finds a NULL a among the sub-query's NULLs: all four rows.
    EXPECT_EQ(Set(nested(32)).size(), 4u);
    const std::string message = Error(nested(33));
    EXPECT_NE(message.find("Native error: 12534"), std::string::npos) << message;
}

TEST_F(NestingTest, Breadth) {
    std::string from = "SELECT COUNT(*) FROM w x0";
    // x0 to x63 make exactly 64 table references. The values 10 and 30 in w are distinct, so each
    // join matches one row per row and the count stays 2; without the ON conditions it would
    // double with every join.
    for (int i = 1; i < 64; ++i) from += " JOIN w x" + std::to_string(i) + " ON x" + std::to_string(i) + ".x = x0.x";
    EXPECT_EQ(Run(from), (Rows{{"2"}}));
    const std::string more = from + " JOIN w x64 ON x64.x = x0.x";
    EXPECT_NE(Error(more).find("Error - statement too complex: more than 64 table references"), std::string::npos);
    // 501 SELECTs joined by 500 set operations, the most allowed. UNION removes duplicates, which
    // leaves 10, 20 and one NULL.
    std::string unions = "SELECT a FROM t" + Repeat(" UNION SELECT a FROM t", 500);
    EXPECT_EQ(Set(unions).size(), 3u);
    std::string tooMany = "SELECT a FROM t" + Repeat(" UNION SELECT a FROM t", 100000);
    EXPECT_NE(Error(tooMany).find("Error - statement too complex: more than 500 set operations"), std::string::npos);
    // Only the error number is checked here, so the wording of the message may change.
    std::string joins = "SELECT * FROM t" + Repeat(" JOIN t ON a = a", 100000);
    EXPECT_NE(Error(joins).find("Native error: 12634"), std::string::npos);
}

// A seeded soup of the dialect's words: every statement runs or raises an engine error.
TEST_F(NestingTest, TokenSoup) {
    // The names exist in the fixture's tables, so some statements can get beyond parsing. Run sets
    // no value for :p.
    static const char* words[] = {"SELECT", "FROM", "WHERE", "t", "u", "a", "b", "id", "(", ")", ",", "*", "=", "1",
                                  "'x'", "JOIN", "ON", "UNION", "ORDER", "BY", "GROUP", "COUNT", "DISTINCT", "TOP",
                                  "AS", "IN", "AND", "LEFT", "INTERSECT", "HAVING", ".", "NULL", ":p"};
    // The fixed seed and the plain remainders below, in place of a library distribution, give the
    // same statements on every platform, so a failure can be repeated.
    std::mt19937 random(42);
    for (int i = 0; i < 300; ++i) {
        // Half of the statements start with SELECT, so that more of them get past the first word.
        std::string sql = i % 2 == 0 ? "SELECT" : "";
        const int length = 1 + static_cast<int>(random() % 14);
        for (int k = 0; k < length; ++k) sql += std::string(" ") + words[random() % (sizeof words / sizeof *words)];
        SCOPED_TRACE(sql);
        // Only engine errors are swallowed; an exception of another type escapes and fails the
        // test.
        try {
            Run(sql);
        } catch (const platform::Exception&) {
        }
    }
}

}  // namespace
}  // namespace qr4::query_test

namespace qr4::query_test {
namespace {

// Every prefix of a statement, and the statement with one word left out, runs or raises
// an engine error.
TEST_F(NestingTest, PrefixesAndGaps) {
    // Words are split at single spaces, so brackets and most commas stand apart and can be dropped
    // alone, while t.id stays one word.
    const char* statements[] = {
        "SELECT DISTINCT TOP 2, 1 a AS k, b FROM t WHERE a = 20 OR b IN ( 'x' , 'y' ) ORDER BY k DESC , b",
        "SELECT t.id , u.d FROM t LEFT OUTER JOIN u ON u.t_id = t.id AND u.d <> 'q' WHERE t.id > 1",
        "SELECT a , COUNT ( * ) FROM t GROUP BY a HAVING COUNT ( * ) > 1 ORDER BY 1",
        "( SELECT a FROM t ) UNION ALL ( SELECT x FROM w ) INTERSECT SELECT a FROM t ORDER BY 1",
        "SELECT q.k FROM ( SELECT a AS k FROM t WHERE b = 'x' ) q WHERE q.k IN ( SELECT x FROM w )",
        "SELECT a INTO MEMORY r9 FROM t , u WHERE u.t_id = t.id",
        "SELECT t.* FROM t NATURAL JOIN u CROSS JOIN w",
    };
    for (const char* text : statements) {
        std::vector<std::string> words;
        // The last word has no space after it, so end becomes the length and the next start lies
        // beyond it: "SELECT a" gives ends 6 and 8, then start 9 stops the loop.
        for (size_t start = 0, end; start < std::string(text).size(); start = end + 1) {
            end = std::string(text).find(' ', start);
            if (end == std::string::npos) end = std::string(text).size();
            words.push_back(std::string(text).substr(start, end - start));
        }
        // Joins the first Count words except the one at index Skip; a Skip of words.size() drops
        // none.
        const auto join = [&](size_t Count, size_t Skip) {
            std::string sql;
            for (size_t i = 0; i < Count; ++i)
                if (i != Skip) sql += words[i] + " ";
            return sql;
        };
        for (size_t n = 1; n <= words.size(); ++n) {
            // For each n, the first n words, then the whole statement without word n - 1. The last
            // prefix is the full statement.
            for (const std::string& sql : {join(n, words.size()), join(words.size(), n - 1)}) {
                SCOPED_TRACE(sql);
                try {
                    Run(sql);
                } catch (const platform::Exception&) {
                }
                try {
                    // A variant that keeps INTO MEMORY r9 may leave that table behind, which could
                    // affect the next one. The drop has its own try block, so it also runs after a
                    // failed statement, and its own error is ignored when there is nothing to
                    // drop.
                    Run("DROP TABLE r9");
                } catch (const platform::Exception&) {
                }
            }
        }
    }
}

}  // namespace
}  // namespace qr4::query_test
