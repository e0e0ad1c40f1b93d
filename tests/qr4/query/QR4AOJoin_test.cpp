// Joins over fixture F: inner, outer and cross joins, FROM lists, USING and NATURAL, the
// outer joins' ON conditions, NULL keys and the errors of joins.

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace qr4::query_test
