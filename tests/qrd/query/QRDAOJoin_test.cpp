#include "qrd/query/QRDAOJoin.h"

#include <gtest/gtest.h>

#include <string>

#include "qrd/query/QRDSQLProcessor.h"
#include "qrd/query/QRDSQLSelect.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

// The inner joins on integer columns join through a hash of the smaller side unless a
// test that looks at the look-ups switches that off.
struct NoHashJoin {
    bool Earlier = TQRDAOJoin::SetHashJoinEnabled(false);
    ~NoHashJoin() { TQRDAOJoin::SetHashJoinEnabled(Earlier); }
};

class Joins : public QueryFixture {
protected:
    // What the join at the root of SQL did: its rows, the scanned rows it looked up
    // through its lookup condition, the lookup records the cursor tested against it, and
    // the lookup rows the join itself read.
    struct Lookups {
        Rows Result;
        int64_t Indexed = 0;
        int64_t Tested = 0;
        int64_t Read = 0;
        bool Hashed = false;
    };

    Lookups RunJoin(const std::u16string& SQL, bool CaseInsensitive = false) {
        Lookups lookups;
        TQRDQuery& query = NewQuery(SQL);
        query.SetCaseInsensitive(CaseInsensitive);
        query.Open();
        lookups.Result = ReadRows(query);
        query.Close();
        TQRDQuery& owner = NewQuery(u"SELECT 1 FROM t");
        owner.Prepare();
        TQRDLocalSQLProcessor processor(&owner, CaseInsensitive);
        processor.PrepareStatement(SQL.c_str());
        EXPECT_NE(processor.OpenQuery(nullptr), nullptr);
        auto* statement = dynamic_cast<TQRDSQLCursorCommand*>(processor.LastStatement());
        auto* join = statement != nullptr ? dynamic_cast<TQRDAOJoin*>(statement->RootAO.get()) : nullptr;
        EXPECT_NE(join, nullptr);
        if (join != nullptr) {
            lookups.Indexed = join->IndexedLookups();
            lookups.Tested = join->LookupRecordsTested();
            lookups.Read = join->LookupRowsRead();
            lookups.Hashed = join->HashJoined();
        }
        owner.UnPrepare();
        return lookups;
    }
};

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

// Every kind of equality join positions its lookup side through the lookup condition,
// served by an index (a table's own or one asked of the operand): the lookup cursor
// tests about one record per match, where a scan would test every record per lookup.
TEST_F(Joins, LookupsGoThroughAnIndex) {
    const NoHashJoin lookUp;
    struct Case {
        const char16_t* Sql;
        Rows Expected;
        int64_t Lookups;  // scanned rows with a non-NULL key
    };
    const std::vector<Case> cases{
        // t's primary key serves the lookups; u is scanned (its NULL key looks up nothing).
        {u"SELECT t.id, u.id FROM t JOIN u ON u.t_id = t.id", {{"1", "1"}, {"1", "2"}, {"3", "3"}}, 4},
        // u is asked for an index over t_id; t is scanned.
        {u"SELECT t.id, u.id FROM t LEFT JOIN u ON u.t_id = t.id",
         {{"1", "1"}, {"1", "2"}, {"2", "NULL"}, {"3", "3"}, {"4", "NULL"}}, 4},
        {u"SELECT t.id, u.id FROM t RIGHT JOIN u ON u.t_id = t.id",
         {{"1", "1"}, {"1", "2"}, {"3", "3"}, {"NULL", "4"}, {"NULL", "5"}}, 4},
        {u"SELECT t.id, u.id FROM t FULL JOIN u ON u.t_id = t.id",
         {{"1", "1"}, {"1", "2"}, {"2", "NULL"}, {"3", "3"}, {"4", "NULL"}, {"NULL", "4"}, {"NULL", "5"}}, 4},
        // The join condition still applies to each looked-up record.
        {u"SELECT t.id, u.id FROM t LEFT JOIN u ON u.t_id = t.id AND u.d = 'q'",
         {{"1", "2"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}}, 4},
        // NULL keys on either side find nothing.
        {u"SELECT t.id, u.id FROM t JOIN u ON u.t_id = t.a", {}, 4},
        {u"SELECT t.id, u.id FROM t, u WHERE u.t_id = t.id", {{"1", "1"}, {"1", "2"}, {"3", "3"}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Sql));
        const Lookups lookups = RunJoin(c.Sql);
        EXPECT_EQ(Sorted(lookups.Result), Sorted(c.Expected));
        EXPECT_EQ(lookups.Indexed, c.Lookups);
        // A scan of the lookup side would test four or five records per lookup; the join
        // reads only the records with its key.
        EXPECT_LE(lookups.Tested, lookups.Indexed);
        EXPECT_LE(lookups.Read, 3);
    }
}

TEST_F(Joins, NullKeysOfAnIndexedLookupNeverMatch) {
    const NoHashJoin lookUp;
    UseCopy();
    CreateFixtureTable(*database, u"n1", {{u"id", aftInteger}, {u"k", aftInteger}}, u"",
                       {{1, 1}, {2, Cell::N()}, {3, 2}, {4, Cell::N()}});
    CreateFixtureTable(*database, u"n2", {{u"k", aftInteger}, {u"v", aftInteger}}, u"k", {{1, 10}, {2, 20}});
    CreateFixtureTable(*database, u"n3", {{u"k", aftInteger}}, u"", {{Cell::N()}, {1}, {Cell::N()}});
    const std::vector<std::pair<const char16_t*, Rows>> cases{
        {u"SELECT n1.id, n2.v FROM n1 LEFT JOIN n2 ON n2.k = n1.k",
         {{"1", "10"}, {"2", "NULL"}, {"3", "20"}, {"4", "NULL"}}},
        {u"SELECT n1.id, n3.k FROM n1 LEFT JOIN n3 ON n3.k = n1.k",
         {{"1", "1"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}}},
        {u"SELECT n1.id, n3.k FROM n1 FULL JOIN n3 ON n3.k = n1.k",
         {{"1", "1"}, {"2", "NULL"}, {"3", "NULL"}, {"4", "NULL"}, {"NULL", "NULL"}, {"NULL", "NULL"}}},
        {u"SELECT n1.id, n3.k FROM n1 JOIN n3 ON n3.k = n1.k", {{"1", "1"}}},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        const Lookups lookups = RunJoin(sql);
        EXPECT_EQ(Sorted(lookups.Result), Sorted(expected));
        EXPECT_GT(lookups.Indexed, 0);
        EXPECT_LE(lookups.Indexed, 2);
        EXPECT_LE(lookups.Tested, 2);
    }
}

// Text keys without an index of their own: the operand asked for one indexes its result
// with the query's case rule, so a case-insensitive join still looks up through it.
TEST_F(Joins, TextKeysLookUpThroughAnIndexOfTheQuerysCase) {
    UseCopy();
    constexpr int Count = 1500;
    std::vector<std::vector<Cell>> upper;
    std::vector<std::vector<Cell>> lower;
    std::vector<std::u16string> keys;
    for (int i = 0; i < Count; ++i) keys.push_back(platform::Utf8ToWide("K" + std::to_string(100000 + i)));
    std::vector<std::u16string> lowerKeys = keys;
    for (auto& key : lowerKeys) key[0] = u'k';
    for (int i = 0; i < Count; ++i) {
        upper.push_back({i, keys[static_cast<size_t>(i)].c_str()});
        lower.push_back({i, lowerKeys[static_cast<size_t>(i)].c_str()});
    }
    CreateFixtureTable(*database, u"c1", {{u"id", aftInteger}, {u"k", aftString, 8}}, u"", upper);
    CreateFixtureTable(*database, u"c2", {{u"id", aftInteger}, {u"k", aftString, 8}}, u"", lower);
    const std::u16string sql = u"SELECT c1.id, c2.id FROM c1 JOIN c2 ON c2.k = c1.k";
    const Lookups insensitive = RunJoin(sql, true);
    EXPECT_EQ(insensitive.Result.size(), static_cast<size_t>(Count));
    for (const Row& row : insensitive.Result) EXPECT_EQ(row[0], row[1]);
    EXPECT_EQ(insensitive.Indexed, Count);
    EXPECT_LE(insensitive.Tested, 10 * Count);
    EXPECT_EQ(insensitive.Read, Count);
    const Lookups sensitive = RunJoin(sql, false);
    EXPECT_TRUE(sensitive.Result.empty());
    EXPECT_EQ(sensitive.Indexed, Count);
    EXPECT_LE(sensitive.Tested, 10 * Count);
    EXPECT_EQ(sensitive.Read, 0);
}

// A prepared join runs again over the operands it kept: its lookups start afresh.
TEST_F(Joins, APreparedJoinRunsAgainWithNewParameters) {
    TQRDQuery& query = NewQuery(u"SELECT t.id, u.id FROM t LEFT JOIN u ON u.t_id = t.id WHERE t.a = :p");
    query.Prepare();
    const std::vector<std::pair<int, Rows>> cases{
        {20, {{"2", "NULL"}, {"4", "NULL"}}}, {10, {{"1", "1"}, {"1", "2"}}}, {20, {{"2", "NULL"}, {"4", "NULL"}}}};
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        query.ParamByName(u"p")->SetAsInteger(value);
        query.Open();
        EXPECT_EQ(Sorted(ReadRows(query)), Sorted(expected));
        query.Close();
    }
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

// An inner join on integer columns keeps the smaller side's rows in a hash and reads the
// other side once: the same rows as the look-ups give (unordered, as neither promises an
// order), NULL keys matching nothing, duplicate keys pairing every row. Past a lowered
// memory budget, with another column type or an outer join, it looks the rows up as
// before.
TEST_F(Joins, HashJoinAnswersAsTheLookups) {
    UseCopy();
    CreateFixtureTable(*database, u"h1", {{u"id", aftInteger}, {u"k", aftInteger}, {u"k2", aftLargeint}, {u"s", aftString, 8}},
                       u"id",
                       {{1, 1, 1, u"a"}, {2, Cell::N(), 1, u"b"}, {3, 2, 2, u"c"}, {4, 2, Cell::N(), u"d"},
                        {5, 7, 1, Cell::N()}, {6, 1, 2, u"f"}});
    CreateFixtureTable(*database, u"h2", {{u"k", aftInteger}, {u"k2", aftInteger}, {u"v", aftDouble}}, u"",
                       {{1, 1, 0.5}, {1, 2, 1.5}, {2, 2, Cell::N()}, {Cell::N(), 1, 3.0}, {2, Cell::N(), 4.0},
                        {9, 9, 5.0}, {1, 1, 6.0}});
    struct Case {
        const char16_t* Sql;
        bool Hashed;
    };
    const std::vector<Case> cases{
        {u"SELECT h1.id, h2.v FROM h1 JOIN h2 ON h2.k = h1.k", true},
        {u"SELECT h1.id, h1.s, h2.v, h2.k FROM h2 JOIN h1 ON h1.k = h2.k", true},
        {u"SELECT h1.id, h2.v FROM h1 JOIN h2 ON h2.k = h1.k AND h2.k2 = h1.k2", true},
        {u"SELECT h1.id, h2.v FROM h1 JOIN h2 ON h2.k = h1.k WHERE h2.v > 1 AND h1.s <> 'f'", true},
        {u"SELECT h1.id, h2.v FROM h1, h2 WHERE h2.k = h1.k", true},
        {u"SELECT h1.id, h2.v FROM h1 JOIN h2 ON h2.k = h1.k WHERE EXISTS (SELECT * FROM t WHERE t.id = h1.id)", true},
        {u"SELECT h1.id, h2.v FROM h1 JOIN h2 ON h2.k = h1.k WHERE h2.v < (SELECT MAX(t.c) FROM t WHERE t.id <= h1.id)",
         true},
        {u"SELECT * FROM h1 JOIN h2 USING (k)", true},
        {u"SELECT h1.id, h2.v, t.a FROM h1 JOIN h2 ON h2.k = h1.k JOIN t ON t.id = h1.id", true},
        {u"SELECT h1.id, h2.v FROM h1 JOIN (SELECT * FROM h2 WHERE v < 5) h2 ON h2.k = h1.k", true},
        {u"SELECT h1.k, COUNT(*), SUM(h2.v) FROM h1 JOIN h2 ON h2.k = h1.k GROUP BY h1.k", true},
        {u"SELECT DISTINCT h1.k FROM h1 JOIN h2 ON h2.k = h1.k", true},
        {u"SELECT h1.id, h2.v FROM h1 JOIN h2 ON h2.k = h1.k ORDER BY h2.v DESC, h1.id", true},
        {u"SELECT h1.id, h2.v FROM h1 JOIN e ON e.a = h1.k JOIN h2 ON h2.k = h1.k", false},
        {u"SELECT h1.id, h2.v FROM h1 LEFT JOIN h2 ON h2.k = h1.k", false},
        {u"SELECT h1.id, h2.v FROM h1 JOIN h2 ON h2.k = h1.k AND h2.v > 1", true},
        {u"SELECT h1.id, h2.v FROM h1 JOIN h2 ON h2.k = h1.k AND h2.k2 > h1.k2", true},
        {u"SELECT h1.id, t.id FROM h1 JOIN t ON t.b = h1.s", false},
        {u"SELECT h1.id, h2.v FROM h1 JOIN h2 ON h2.v = h1.k", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Sql));
        Rows looked;
        {
            const NoHashJoin lookUp;
            ASSERT_NO_THROW(looked = Run(c.Sql)) << ErrorText(c.Sql);
        }
        const std::u16string sql = c.Sql;
        if (sql.find(u"GROUP BY") == std::u16string::npos) {
            const Lookups hashed = RunJoin(c.Sql);
            EXPECT_EQ(Sorted(hashed.Result), Sorted(looked));
            EXPECT_EQ(hashed.Hashed, c.Hashed);
            if (c.Hashed) {
                EXPECT_EQ(hashed.Indexed, 0);
            }
        } else {
            EXPECT_EQ(Sorted(Run(c.Sql)), Sorted(looked));
        }
        // A budget too small for one row: the rows are looked up.
        const int64_t budget = TQRDAOJoin::SetHashJoinBudget(1);
        Rows overBudget;
        EXPECT_NO_THROW(overBudget = Run(c.Sql));
        TQRDAOJoin::SetHashJoinBudget(budget);
        EXPECT_EQ(Sorted(overBudget), Sorted(looked));
    }
}

}  // namespace
}  // namespace qrd::query_test
