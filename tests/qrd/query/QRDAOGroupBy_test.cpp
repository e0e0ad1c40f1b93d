#include "qrd/query/QRDAOGroupBy.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

class Grouping : public QueryFixture {};

TEST_F(Grouping, GroupsAggregatesAndHaving) {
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
        ASSERT_NO_THROW(rows = Run(sql)) << ErrorText(sql);
        EXPECT_EQ(Sorted(rows), Sorted(expected));
    }
}

// A count of an unfiltered table (alone, in an expression with constants, or seen by a
// HAVING of counts) is answered from its record count; a filter, another aggregate or a
// field makes the rows be read. Both ways give the same answers.
TEST_F(Grouping, CountWithoutConditions) {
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
        EXPECT_EQ(Run(sql), expected);
    }
}

TEST_F(Grouping, Errors) {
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

}  // namespace
}  // namespace qrd::query_test
