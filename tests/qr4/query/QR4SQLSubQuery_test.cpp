// Sub-queries through the query component: IN, scalar and EXISTS sub-queries in
// conditions, sub-queries in FROM, parameters reaching them and their errors.

#include <gtest/gtest.h>

#include <string>

#include "tests/qr4/query/QueryFixture.h"

namespace qr4::query_test {
namespace {

using SubQueryTest = QueryTest;

TEST_F(SubQueryTest, Rows) {
    struct Case {
        const char* Sql;
        Rows Expected;
    };
    const Case cases[] = {
        {"SELECT id FROM t WHERE a IN (SELECT x FROM w)", {{"1"}}},
        {"SELECT id FROM t WHERE c = (SELECT MAX(c) FROM t)", {{"4"}}},
        {"SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE d = 'zz')", {}},
        // The dialect's lookup: NOT IN over a result holding NULL is true for values not found.
        {"SELECT id FROM t WHERE a NOT IN (SELECT t_id FROM u)", {{"1"}, {"2"}, {"4"}}},
        {"SELECT q.k FROM (SELECT a AS k FROM t WHERE b = 'x') q", {{"NULL"}, {"10"}}},
        {"SELECT * FROM (SELECT * FROM t WHERE a = 20) q WHERE q.id > 2", {{"4", "20", "NULL", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sql);
        EXPECT_EQ(Set(c.Sql), Sorted(c.Expected));
    }
}

TEST_F(SubQueryTest, FromSubQueryNeedsItsAlias) {
    EXPECT_EQ(Error("SELECT * FROM (SELECT a FROM t)"), "Missing symbol ')' at line 1, column 31 - Native error: 11658");
}

TEST_F(SubQueryTest, ParametersReachTheSubQuery) {
    auto query = NewQuery("SELECT id FROM t WHERE a IN (SELECT a FROM t WHERE id = :p)");
    query->Prepare();
    query->ParamByName("p")->SetAsInteger(1);
    query->Open();
    EXPECT_EQ(ReadRows(*query), (Rows{{"1"}}));
    query->Close();
    query->ParamByName("p")->SetAsInteger(2);
    query->Open();
    EXPECT_EQ(Sorted(ReadRows(*query)), (Rows{{"2"}, {"4"}}));
}

TEST_F(SubQueryTest, MissingTableInFromSubQuery) {
    const std::string message = Error("SELECT * FROM (SELECT * FROM nosuch) q");
    EXPECT_EQ(message.rfind("Cannot open table or sub-query. \r\n", 0), 0u) << message;
    EXPECT_NE(message.find("SELECT * FROM nosuch"), std::string::npos) << message;
    EXPECT_NE(message.find("Native error: 10303"), std::string::npos) << message;
}

}  // namespace
}  // namespace qr4::query_test
