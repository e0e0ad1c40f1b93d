// Set operations over fixture F: UNION with and without ALL, INTERSECT, EXCEPT and MINUS,
// the columns' common types, CORRESPONDING, the final ORDER BY and INTO.

#include <gtest/gtest.h>

#include <string>

#include "qr4/foundation/QR4FieldTypes.h"
#include "tests/qr4/query/QueryFixture.h"

namespace qr4::query_test {
namespace {

using UnionTest = QueryTest;

TEST_F(UnionTest, Rows) {
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    const Case cases[] = {
        {"SELECT b FROM t UNION SELECT d FROM u", {{"x"}, {"y"}, {"NULL"}, {"p"}, {"q"}, {"r"}, {"s"}, {"t"}}},
        {"SELECT a FROM t UNION SELECT x FROM w", {{"10"}, {"20"}, {"NULL"}, {"30"}}},
        {"SELECT a FROM t UNION ALL SELECT c FROM t",
         {{"10"}, {"20"}, {"NULL"}, {"20"}, {"0.5"}, {"NULL"}, {"1.5"}, {"2"}}},
        {"SELECT a FROM t INTERSECT SELECT t_id FROM u", {{"NULL"}}},
        {"SELECT b FROM t EXCEPT SELECT d FROM u", {{"x"}, {"y"}, {"NULL"}}},
        {"SELECT b FROM t MINUS SELECT d FROM u", {{"x"}, {"y"}, {"NULL"}}},
        {"SELECT a FROM t INTERSECT ALL SELECT a FROM t", {{"10"}, {"20"}, {"20"}, {"NULL"}}},
        {"SELECT id, a FROM t UNION SELECT id FROM u", {{"1"}, {"2"}, {"3"}, {"4"}, {"5"}}},
        {"SELECT a, b FROM t UNION CORRESPONDING BY (b, zz) SELECT a, b FROM t", {{"x"}, {"y"}, {"NULL"}}},
        {"SELECT a FROM t UNION SELECT t_id FROM u INTERSECT SELECT x FROM w", {{"10"}, {"20"}, {"NULL"}}},
        {"(SELECT a FROM t) UNION (SELECT x FROM w)", {{"10"}, {"20"}, {"NULL"}, {"30"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Set(c.Sql), Sorted(c.Expected));
    }
}

TEST_F(UnionTest, FinalOrderByOrdersTheWhole) {
    EXPECT_EQ(Run("SELECT a FROM t UNION SELECT t_id FROM u ORDER BY 1 DESC"),
              (Rows{{"20"}, {"10"}, {"9"}, {"3"}, {"1"}, {"NULL"}}));
    EXPECT_EQ(Run("SELECT a FROM t UNION SELECT t_id AS k FROM u ORDER BY k"),
              (Rows{{"NULL"}, {"1"}, {"3"}, {"9"}, {"10"}, {"20"}}));
}

TEST_F(UnionTest, Errors) {
    EXPECT_EQ(Error("SELECT a, b FROM t UNION CORRESPONDING BY (zz) SELECT a, b FROM t"),
              "Empty field list, item count = 0 - Native error: 10339");
    EXPECT_EQ(Error("SELECT a FROM t UNION 5"), "Token 'SELECT' expected, but '5' found at line 1, column 23 - Native error: 30194");
    EXPECT_EQ(Error("SELECT a INTO r3 FROM t UNION SELECT x INTO r4 FROM w"),
              "Error - more than one INTO clause in a query expression at line 1, column 40 - Native error: 12642");
}

// Columns at the same place whose types have no common type (a BLOB beside a number, a
// text or another BLOB) are refused with 12631, naming the column, the operation and both types.
TEST_F(UnionTest, ColumnsWithoutACommonTypeAreRefused) {
    NewQuery("CREATE TABLE bl (V BLOB)")->ExecSQL();
    auto name = [](TQR4AdvancedFieldType Type) {
        std::string text;
        GetSQLTypeName(Type, text);
        return text;
    };
    const std::string blob = name(aftBlob);
    struct Case {
        const char* Sql;
        std::string Message;
    };
    const Case cases[] = {
        {"SELECT A FROM t UNION SELECT V FROM bl", "column 1 of UNION has incompatible types '" + name(aftInteger) + "' and '" + blob + "'"},
        {"SELECT B FROM t INTERSECT SELECT V FROM bl", "column 1 of INTERSECT has incompatible types '" + name(aftString) + "' and '" + blob + "'"},
        // Unlike the current engine, two BLOB columns have no common type either.
        {"SELECT V FROM bl UNION ALL SELECT V FROM bl", "column 1 of UNION has incompatible types '" + blob + "' and '" + blob + "'"},
        {"SELECT A FROM t UNION SELECT C FROM t", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Error(c.Sql), c.Message.empty() ? "" : "Error - " + c.Message + " - Native error: 12631") << c.Sql;
}

}  // namespace
}  // namespace qr4::query_test
