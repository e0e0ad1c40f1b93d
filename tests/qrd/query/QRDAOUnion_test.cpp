/*
 * Runs UNION, INTERSECT and EXCEPT statements, with and without ALL, against the small fixture
 * tables and checks rows, column count, column type, column name and order. Where the order of the
 * rows is not under test, both sides are sorted before they are compared. Failing statements are
 * checked by their full message, including the error number and, for syntax errors, the column in
 * the text. The last test creates a table of its own to bring a BLOB column into the operations.
 */
#include "qrd/query/QRDAOUnion.h"

#include <gtest/gtest.h>

#include <string>

#include "qrd/expressions/QRDExpressions.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

class SetOperations : public QueryFixture {};

TEST_F(SetOperations, Rows) {
    // NULLs count as equal to each other here, so INTERSECT can return one. INTERSECT also binds
    // tighter than UNION: in the statement that mixes them, u.t_id and w.x share nothing, so the
    // distinct values 10, 20 and NULL of t.a remain. Read from left to right it would give 10
    // alone.
    const std::vector<std::pair<const char16_t*, Rows>> cases{
        {u"SELECT b FROM t UNION SELECT d FROM u", {{"x"}, {"y"}, {"NULL"}, {"p"}, {"q"}, {"r"}, {"s"}, {"t"}}},
        {u"SELECT a FROM t UNION SELECT x FROM w", {{"10"}, {"20"}, {"NULL"}, {"30"}}},
        {u"SELECT a FROM t INTERSECT SELECT t_id FROM u", {{"NULL"}}},
        {u"SELECT b FROM t EXCEPT SELECT d FROM u", {{"x"}, {"y"}, {"NULL"}}},
        {u"SELECT b FROM t EXCEPT ALL SELECT d FROM u", {{"x"}, {"x"}, {"y"}, {"NULL"}}},
        {u"SELECT a FROM t INTERSECT ALL SELECT x FROM w", {{"10"}}},
        {u"SELECT a FROM t MINUS SELECT x FROM w", {{"20"}, {"NULL"}}},
        {u"(SELECT a FROM t UNION SELECT x FROM w) EXCEPT SELECT t_id FROM u", {{"10"}, {"20"}, {"30"}}},
        {u"SELECT a FROM t UNION SELECT t_id FROM u INTERSECT SELECT x FROM w", {{"10"}, {"20"}, {"NULL"}}},
        {u"SELECT a FROM t UNION ALL SELECT c FROM t",
         {{"10"}, {"20"}, {"NULL"}, {"20"}, {"0.5"}, {"NULL"}, {"1.5"}, {"2"}}},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        Rows rows;
        ASSERT_NO_THROW(rows = Run(sql)) << ErrorText(sql);
        EXPECT_EQ(Sorted(rows), Sorted(expected));
    }
    // UNION ALL keeps duplicates: 4 rows of t and 5 of u make 9, where plain UNION above gives 8
    // because x stands twice in t.b.
    EXPECT_EQ(Run(u"SELECT b FROM t UNION ALL SELECT d FROM u").size(), 9u);
}

TEST_F(SetOperations, ColumnsTypesAndOrder) {
    // Operands of two and one columns are not an error; the result has as many columns as the
    // shorter one.
    TQRDQuery& query = NewQuery(u"SELECT id, a FROM t UNION SELECT id FROM u");
    query.Open();
    EXPECT_EQ(query.Fields().Count(), 1);
    query.Close();
    // An integer column united with a float column becomes float, so that 0.5 and 1.5 from c keep
    // their fractions.
    TQRDQuery& mixed = NewQuery(u"SELECT a FROM t UNION ALL SELECT c FROM t");
    mixed.Open();
    EXPECT_EQ(mixed.Fields()[0]->DataType(), platform::ftFloat);
    mixed.Close();
    EXPECT_EQ(Run(u"SELECT a FROM t UNION SELECT t_id FROM u ORDER BY 1 DESC"),
              (Rows{{"20"}, {"10"}, {"9"}, {"3"}, {"1"}, {"NULL"}}));
    // The ORDER BY after the last operand is the statement's.
    EXPECT_EQ(Run(u"SELECT a FROM t ORDER BY a DESC UNION SELECT t_id FROM u ORDER BY 1"),
              (Rows{{"NULL"}, {"1"}, {"3"}, {"9"}, {"10"}, {"20"}}));
    // zz is in neither operand and is dropped from the list, which leaves b. Only a list with no
    // usable name at all fails, as the first case of Errors shows.
    TQRDQuery& corresponding = NewQuery(u"SELECT a, b FROM t UNION CORRESPONDING BY (b, zz) SELECT a, b FROM t");
    corresponding.Open();
    ASSERT_EQ(corresponding.Fields().Count(), 1);
    EXPECT_EQ(corresponding.Fields()[0]->FieldName(), u"b");
}

TEST_F(SetOperations, Errors) {
    // The columns count from 1 over the whole statement. In the second text "SELECT a FROM t UNION
    // CORRESPONDING BY " is 39 characters long, so the offending a stands at 40.
    const std::vector<std::pair<const char16_t*, std::string>> cases{
        {u"SELECT a, b FROM t UNION CORRESPONDING BY (zz) SELECT a, b FROM t",
         Native("Empty field list, item count = 0", 10339)},
        {u"SELECT a FROM t UNION CORRESPONDING BY a SELECT a FROM t",
         Native("Token '(' expected, but 'a' found at line 1, column 40", 30193)},
        {u"SELECT a INTO r4 FROM t UNION SELECT x INTO r5 FROM w",
         Native("Error - more than one INTO clause in a query expression at line 1, column 40", 12642)},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_EQ(ErrorText(sql), expected);
    }
}

// Columns at the same place whose types have no common type (a BLOB beside a number or a
// text) are refused with 12631, naming the column, the operation and both types.
TEST_F(SetOperations, ColumnsWithoutACommonTypeAreRefused) {
    UseCopy();
    NewQuery(u"CREATE TABLE bl (v BLOB)").ExecSQL();
    const std::string blob(GetSQLTypeName(aftBlob));
    // In the EXCEPT case both columns clash, and the message names the first. An empty expected
    // text marks the statement that must succeed, as two BLOB columns do have a common type.
    const std::vector<std::pair<const char16_t*, std::string>> cases{
        {u"SELECT a FROM t UNION SELECT v FROM bl", "column 1 of UNION has incompatible types '" +
                                                        std::string(GetSQLTypeName(aftInteger)) + "' and '" + blob + "'"},
        {u"SELECT b FROM t INTERSECT SELECT v FROM bl", "column 1 of INTERSECT has incompatible types '" +
                                                            std::string(GetSQLTypeName(aftString)) + "' and '" + blob + "'"},
        {u"SELECT id, a FROM t EXCEPT SELECT v, v FROM bl", "column 1 of EXCEPT has incompatible types '" +
                                                                std::string(GetSQLTypeName(aftInteger)) + "' and '" + blob + "'"},
        {u"SELECT v FROM bl UNION ALL SELECT v FROM bl", ""},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        const auto [code, text] = ErrorOf([&] { Run(sql); });
        if (expected.empty()) {
            // ErrorOf gives -1 as the code when nothing was thrown.
            EXPECT_EQ(code, -1) << text;
            continue;
        }
        EXPECT_EQ(code, 12631);
        EXPECT_EQ(text, Native("Error - " + expected, 12631));
    }
}

}  // namespace
}  // namespace qrd::query_test
