#include "qrd/query/QRDAOJoin.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

class Joins : public QueryFixture {};

TEST_F(Joins, RowsOfEveryKind) {
    const std::vector<std::pair<const char16_t*, Rows>> cases{
        {u"SELECT t.id, u.id FROM t JOIN u ON u.t_id = t.id", {{"1", "1"}, {"1", "2"}, {"3", "3"}}},
        {u"SELECT t.id, u.id FROM t LEFT JOIN u ON u.t_id = t.id",
         {{"1", "1"}, {"1", "2"}, {"2", "NULL"}, {"3", "3"}, {"4", "NULL"}}},
        {u"SELECT t.id, u.id FROM t LEFT JOIN u ON u.t_id = t.id AND t.a = 20",
         {{"1", "NULL"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}}},
        {u"SELECT t.id, u.id FROM t LEFT JOIN u ON u.t_id = t.id WHERE u.d = 'p'", {{"1", "1"}}},
        {u"SELECT t.id, u.id FROM t LEFT JOIN u ON u.t_id = t.id WHERE t.id = u.id", {{"1", "1"}, {"3", "3"}}},
        {u"SELECT t.id, u.id FROM t RIGHT JOIN u ON u.t_id = t.id",
         {{"1", "1"}, {"1", "2"}, {"3", "3"}, {"NULL", "4"}, {"NULL", "5"}}},
        {u"SELECT t.id, u.id FROM t FULL JOIN u ON u.t_id = t.id",
         {{"1", "1"}, {"1", "2"}, {"2", "NULL"}, {"3", "3"}, {"4", "NULL"}, {"NULL", "4"}, {"NULL", "5"}}},
        {u"SELECT t.id, u.id FROM t JOIN u ON u.t_id = t.a", {}},
        {u"SELECT t.id, u.id FROM t, u WHERE u.t_id = t.id", {{"1", "1"}, {"1", "2"}, {"3", "3"}}},
        {u"SELECT t.id, u.d FROM t JOIN u USING (id)", {{"1", "p"}, {"2", "q"}, {"3", "r"}, {"4", "s"}}},
        {u"SELECT t.id, u.d FROM t NATURAL JOIN u", {{"1", "p"}, {"2", "q"}, {"3", "r"}, {"4", "s"}}},
        {u"SELECT x.id, y.b FROM t x JOIN t y USING (id)", {{"1", "x"}, {"2", "y"}, {"3", "x"}, {"4", "NULL"}}},
        {u"SELECT t.id, e.a FROM t JOIN e ON e.a = t.a", {}},
        {u"SELECT t.id, e.a FROM t LEFT JOIN e ON e.a = t.a", {{"1", "NULL"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}}},
        {u"SELECT t.id, w.x FROM t CROSS JOIN w WHERE t.id < 2", {{"1", "10"}, {"1", "30"}}},
        {u"SELECT t.id FROM t, e", {}},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        Rows rows;
        ASSERT_NO_THROW(rows = Run(sql)) << ErrorText(sql);
        EXPECT_EQ(Sorted(rows), Sorted(expected));
    }
    EXPECT_EQ(Run(u"SELECT t.id, u.id FROM t, u").size(), 20u);
}

TEST_F(Joins, ResultColumnNamesOfTheSameColumnTwice) {
    TQRDQuery& query = NewQuery(u"SELECT t1.id, t2.id FROM t t1, t t2 WHERE t1.id = t2.id");
    query.Open();
    ASSERT_EQ(query.Fields().Count(), 2);
    EXPECT_EQ(query.Fields()[0]->FieldName(), u"id");
    EXPECT_EQ(query.Fields()[1]->FieldName(), u"t2_id");
    EXPECT_EQ(Sorted(ReadRows(query)), (Rows{{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}}));
}

TEST_F(Joins, TextKeysCompareAsTheQuerySays) {
    UseCopy();
    CreateFixtureTable(*database, u"c1", {{u"k", aftString, 5}}, u"", {{u"P"}, {u"x"}});
    CreateFixtureTable(*database, u"c2", {{u"k", aftString, 5}}, u"", {{u"p"}});
    EXPECT_EQ(Run(u"SELECT c1.k, c2.k FROM c1 JOIN c2 ON c2.k = c1.k"), Rows{});
    TQRDQuery& query = NewQuery(u"SELECT c1.k, c2.k FROM c1 JOIN c2 ON c2.k = c1.k");
    query.SetCaseInsensitive(true);
    query.Open();
    EXPECT_EQ(ReadRows(query), (Rows{{"P", "p"}}));
}

TEST_F(Joins, Errors) {
    const std::vector<std::pair<const char16_t*, std::string>> cases{
        {u"SELECT t.id FROM t JOIN u ON t.a = t.id",
         Native("Both join fields are from the same table. Field1 = 'a', Field2 = 'id', No1 = 1, No2 = 0.", 10334)},
        {u"SELECT t.id FROM t JOIN u ON u.t_id > t.id", Native("Empty field list, item count = 0", 10333)},
        {u"SELECT * FROM t, u ORDER BY INDEX ix",
         Native("Error - ORDER BY INDEX 'ix' needs a single table in FROM", 12643)},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_EQ(ErrorText(sql), expected);
    }
}

}  // namespace
}  // namespace qrd::query_test
