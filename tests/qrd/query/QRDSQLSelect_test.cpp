#include "qrd/query/QRDSQLSelect.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/query/QRDAO.h"
#include "qrd/query/QRDAOTable.h"
#include "qrd/query/QRDSQLProcessor.h"
#include "tests/qrd/components/OverwrittenPageSupport.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

class SelectOneTable : public QueryFixture {};

struct RowsCase {
    const char16_t* SQL;
    Rows Expected;
    bool Ordered;
};

TEST_F(SelectOneTable, ProjectionWhereOrderByTopAndDistinct) {
    const std::vector<RowsCase> cases{
        {u"SELECT id FROM t WHERE a = 20 ORDER BY id", {{"2"}, {"4"}}, true},
        {u"SELECT * FROM t ORDER BY id", {{"1", "10", "x", "0.5"}, {"2", "20", "y", "NULL"}, {"3", "NULL", "x", "1.5"},
                                          {"4", "20", "NULL", "2"}}, true},
        {u"SELECT TOP 2, 2 id FROM t ORDER BY id", {{"2"}, {"3"}}, true},
        {u"SELECT b FROM t ORDER BY 1 DESC", {{"y"}, {"x"}, {"x"}, {"NULL"}}, true},
        {u"SELECT DISTINCT a FROM t", {{"10"}, {"20"}, {"NULL"}}, false},
        // NULL + x is x in this dialect.
        {u"SELECT a + 1 FROM t", {{"11"}, {"21"}, {"1"}, {"21"}}, false},
        {u"SELECT id, b FROM t WHERE b IS NULL OR a > 15", {{"2", "y"}, {"4", "NULL"}}, false},
        {u"SELECT id FROM t WHERE b = 'x' AND NOT (c > 1)", {{"1"}}, false},
        {u"SELECT id FROM t WHERE a IN (10, 30) OR c BETWEEN 1.5 AND 1.75", {{"1"}, {"3"}}, false},
        {u"SELECT id FROM t ORDER BY c DESC", {{"4"}, {"3"}, {"1"}, {"2"}}, true},
        {u"SELECT t.id AS k FROM t WHERE k < 3 ORDER BY k DESC", {{"2"}, {"1"}}, true},
        {u"SELECT a FROM e", {}, false},
        {u"SELECT x FROM w WHERE x > 20", {{"30"}}, false},
    };
    for (const RowsCase& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL));
        Rows rows;
        ASSERT_NO_THROW(rows = Run(c.SQL)) << ErrorText(c.SQL);
        if (c.Ordered)
            EXPECT_EQ(rows, c.Expected);
        else
            EXPECT_EQ(Sorted(rows), Sorted(c.Expected));
    }
}

TEST_F(SelectOneTable, DistinctIgnoresOrderByColumns) {
    // c orders the rows but takes no part in the duplicate test: 20 comes once.
    const Rows rows = Run(u"SELECT DISTINCT a FROM t ORDER BY c");
    EXPECT_EQ(Sorted(rows), Sorted(Rows{{"10"}, {"20"}, {"NULL"}}));
    TQRDQuery& query = NewQuery(u"SELECT DISTINCT a FROM t ORDER BY c");
    query.Open();
    EXPECT_EQ(query.Fields().Count(), 1);
}

TEST_F(SelectOneTable, ColumnNames) {
    TQRDQuery& query = NewQuery(u"SELECT a AS k, a FROM t ORDER BY id");
    query.Open();
    ASSERT_EQ(query.Fields().Count(), 2);
    EXPECT_EQ(query.Fields()[0]->FieldName(), u"k");
    EXPECT_EQ(query.Fields()[1]->FieldName(), u"a");
    EXPECT_EQ(ReadRows(query), (Rows{{"10", "10"}, {"20", "20"}, {"NULL", "NULL"}, {"20", "20"}}));
    TQRDQuery& expression = NewQuery(u"SELECT a + 1 FROM t");
    expression.Open();
    EXPECT_EQ(expression.Fields()[0]->FieldName().substr(0, 4), u"Expr");
}

TEST_F(SelectOneTable, TopWithoutOrderStopsReadingEarly) {
    EXPECT_EQ(Run(u"SELECT TOP 2 id FROM t").size(), 2u);
    const std::vector<std::pair<const char16_t*, int64_t>> cases{
        {u"SELECT TOP 2 id FROM t", 2}, {u"SELECT TOP 2 id FROM t WHERE a = 20", 2}, {u"SELECT TOP 0 id FROM t", 0}};
    for (const auto& [sql, read] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        TQRDQuery& query = NewQuery(u"SELECT 1 FROM t");
        query.Prepare();
        TQRDLocalSQLProcessor processor(&query, false);
        processor.PrepareStatement(sql);
        ASSERT_NE(processor.OpenQuery(nullptr), nullptr);
        auto* statement = dynamic_cast<TQRDSQLCursorCommand*>(processor.LastStatement());
        ASSERT_NE(statement, nullptr);
        auto* leaf = dynamic_cast<TQRDAOTable*>(statement->RootAO.get());
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->RowsRead(), read);
        query.UnPrepare();
    }
}

TEST_F(SelectOneTable, Errors) {
    const std::vector<std::pair<const char16_t*, std::string>> cases{
        {u"SELECT b FROM t ORDER BY 5",
         Native("Invalid field number in ORDER BY clause. FieldNo = 4, number of fields = 1", 11666)},
        {u"SELECT nosuch FROM t", Native("Cannot find field nosuch", 10305)},
        {u"SELECT * FROM t ORDER BY nosuch", Native("Column 'nosuch' from ORDER BY clause not found", 30195)},
        {u"SELECT * FROM t ORDER BY INDEX nosuch", Native("Error - index 'nosuch' does not exist in table 't'", 11667)},
        {u"SELECT TOP x a FROM t", Native("Integer expected, but 'x' found at line 1, column 12", 30158)},
        {u"SELECT a b c FROM t", Native("Token 'FROM' expected, but 'c' found at line 1, column 12", 30184)},
        {u"SELECT *, a FROM t", Native("Token 'FROM' expected, but ',' found at line 1, column 9", 30184)},
        {u"SELECT a FROM t INTO u", Native("INTO clause should be before FROM, line 1, column 17", 11337)},
        {u"SELECT a FROM t GROUP a", Native("Token 'BY' expected, but 'a' found at line 1, column 23", 30185)},
        {u"SELECT a FROM t ORDER a", Native("Token 'BY' expected, but 'a' found at line 1, column 23", 30188)},
        {u"SELECT a AS , b FROM t", Native("Field pseudonym expected, but ',' found at line 1, column 13", 30162)},
        {u"SELECT a FROM t LEFT u", Native("Unexpected token 'u' found at line 1, column 22", 30171)},
        {u"SELECT a FROM t JOIN u USING id", Native("Token '(' expected, but 'id' found at line 1, column 30", 30167)},
        // The lexer finds the open parenthesis before the statement reads it.
        {u"SELECT a FROM (SELECT a FROM t", Native("Missing symbol ')' at line 1, column 15", 30059)},
        {u"SELECT a FROM t HAVING a > 5",
         Native("Error - HAVING clause requires GROUP BY or an aggregate at line 1, column 17", 12639)},
        {u"SELECT a FROM t WHERE COUNT(*) > 1",
         Native("Error - aggregate function not allowed in WHERE at line 1, column 17", 12640)},
        {u"SELECT * FROM t LIMIT 5", Native("Unexpected token '5' found at line 1, column 23", 12616)},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_EQ(ErrorText(sql), expected);
    }
}

TEST_F(SelectOneTable, ANameThatCannotBeAKey) {
    UseCopy();
    CreateFixtureTable(*database, u"q", {{u"a;b", aftInteger}, {u"a", aftInteger}, {u"b", aftInteger}}, u"",
                       {{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(Sorted(Run(u"SELECT [a;b] FROM q")), (Rows{{"1"}, {"4"}}));
    EXPECT_EQ(ErrorText(u"SELECT [a;b] FROM q ORDER BY [a;b]"),
              Native("Error - column name 'a;b' cannot be used in a key or index (it contains ';' or ',') at line 1, "
                     "column 30",
                     12632));
    EXPECT_EQ(ErrorOf([&] { Run(u"SELECT [a;b] FROM q GROUP BY [a;b]"); }).first, 12632);
}

TEST_F(SelectOneTable, TheTableOfTables) {
    TQRDQuery& query = NewQuery(u"SELECT * FROM TABLES");
    query.Open();
    ASSERT_EQ(query.Fields().Count(), 8);
    EXPECT_EQ(query.Fields()[0]->FieldName(), u"Table Name");
    EXPECT_EQ(query.Fields()[3]->FieldName(), u"Last Operation");
    EXPECT_EQ(query.Fields()[3]->Size(), 23);
    EXPECT_EQ(query.Fields()[7]->FieldName(), u"Comment");
    Rows names;
    for (query.First(); !query.Eof(); query.Next()) names.push_back({platform::WideToUtf8(query.Fields()[0]->AsString())});
    EXPECT_EQ(names, (Rows{{"e"}, {"t"}, {"u"}, {"w"}}));
    query.Close();
    EXPECT_EQ(Run(u"GET TABLES 2").size(), 4u);
    EXPECT_EQ(ErrorText(u"GET TABLE"), Native("Token 'TABLES' expected, but 'TABLE' found at line 1, column 5", 11978));
}

TEST_F(SelectOneTable, LiveResultIsTheTable) {
    UseCopy();
    TQRDQuery& query = NewQuery(u"SELECT * FROM t WHERE a = 20", true);
    const int64_t tablesBefore = TQRDAO::ResultTablesCreated();
    query.Open();
    EXPECT_FALSE(query.ReadOnly());
    EXPECT_EQ(ReadRows(query), (Rows{{"2", "20", "y", "NULL"}, {"4", "20", "NULL", "2"}}));
    EXPECT_EQ(TQRDAO::ResultTablesCreated(), tablesBefore);
    query.First();
    query.Edit();
    query.FieldByName(u"b")->SetAsString(u"z");
    query.Post();
    query.Close();
    EXPECT_EQ(Run(u"SELECT b FROM t WHERE id = 2"), (Rows{{"z"}}));
    for (const char16_t* sql : {u"SELECT TOP 1 * FROM t", u"SELECT DISTINCT a FROM t", u"SELECT a + 1 FROM t",
                                u"SELECT * FROM t ORDER BY c", u"SELECT t.id, u.d FROM t JOIN u ON u.t_id = t.id"}) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        TQRDQuery& readOnly = NewQuery(sql, true);
        readOnly.Open();
        EXPECT_TRUE(readOnly.ReadOnly());
        EXPECT_TRUE(readOnly.Handle()->ReadOnly());
        readOnly.Close();
    }
}

TEST_F(SelectOneTable, LiveOrderByAnIndexCopiesNoRow) {
    const int64_t tablesBefore = TQRDAO::ResultTablesCreated();
    EXPECT_EQ(Run(u"SELECT id FROM t ORDER BY id", true), (Rows{{"1"}, {"2"}, {"3"}, {"4"}}));
    EXPECT_EQ(Run(u"SELECT id FROM t WHERE id > 2 ORDER BY id", true), (Rows{{"3"}, {"4"}}));
    EXPECT_EQ(TQRDAO::ResultTablesCreated(), tablesBefore);
}

// With the pages of t's rows overwritten, every statement that reads t raises the
// engine's error instead of answering from what is left; u still answers, GET TABLES
// is unchanged (no result table is left behind), a table component reads u, and the
// database closes and opens again.
TEST_F(SelectOneTable, ADamagedTableGivesAnErrorNeverAWrongAnswer) {
    UseCopy();
    std::set<int32_t> pages;
    {
        TQRDTable t(nullptr);
        t.SetDatabaseName("qdb");
        t.SetTableName(u"t");
        t.Open();
        for (t.First(); !t.Eof(); t.Next()) pages.insert(t.GetCurrentRecordID().PageNo);
    }
    queries.clear();
    database->Close();
    const std::string path = Folder / "copy.qrd";
    for (const int32_t page : pages) components_test::OverwritePage(path, page);
    OpenDatabase(path);
    const Rows tables = Run(u"GET TABLES");
    for (const char16_t* sql : {u"SELECT * FROM t", u"SELECT a, b FROM t WHERE id > 1", u"SELECT SUM(a) FROM t",
                                u"SELECT DISTINCT b FROM t", u"SELECT t.id, u.id FROM t JOIN u ON u.t_id = t.id",
                                u"SELECT id FROM u UNION SELECT id FROM t"}) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        const auto [code, text] = ErrorOf([&] { Run(sql); });
        EXPECT_NE(code, -1) << "answered without an error";
        EXPECT_FALSE(text.empty());
    }
    EXPECT_EQ(Run(u"SELECT id, d FROM u ORDER BY id"),
              (Rows{{"1", "p"}, {"2", "q"}, {"3", "r"}, {"4", "s"}, {"5", "t"}}));
    EXPECT_EQ(Run(u"GET TABLES"), tables);
    {
        TQRDTable u(nullptr);
        u.SetDatabaseName("qdb");
        u.SetTableName(u"u");
        u.Open();
        EXPECT_EQ(ReadRows(u).size(), 5u);
    }
    queries.clear();
    database->Close();
    OpenDatabase(path);
    EXPECT_EQ(Run(u"SELECT COUNT(*) FROM u"), (Rows{{"5"}}));
}

// ---- Table sources a retained statement keeps between its runs ----

class KeptSources : public QueryFixture {
protected:
    // Opens Query with p = Value and reads its rows.
    static Rows RunWith(TQRDQuery& Query, int Value) {
        Query.ParamByName(u"p")->SetAsInteger(Value);
        Query.Open();
        Rows rows = ReadRows(Query);
        Query.Close();
        return rows;
    }
};

TEST_F(KeptSources, ARetainedStatementReadsTheTableItKeptOpenAndSeesNewRows) {
    UseCopy();
    TQRDQuery& query = NewQuery(u"SELECT id, b FROM t WHERE a = :p");
    query.Prepare();
    const int64_t before = TQRDKeptSources::Reused();
    EXPECT_EQ(Sorted(RunWith(query, 20)), (Rows{{"2", "y"}, {"4", "NULL"}}));
    EXPECT_EQ(RunWith(query, 10), (Rows{{"1", "x"}}));
    EXPECT_EQ(RunWith(query, 30), Rows{});
    EXPECT_EQ(TQRDKeptSources::Reused() - before, 2);
    {
        TQRDTable table(nullptr);
        table.SetDatabaseName("qdb");
        table.SetTableName(u"t");
        table.Open();
        table.Append();
        table.FieldByName(u"id")->SetAsInteger(5);
        table.FieldByName(u"a")->SetAsInteger(30);
        table.FieldByName(u"b")->SetAsString(u"z");
        table.Post();
    }
    EXPECT_EQ(RunWith(query, 30), (Rows{{"5", "z"}}));
    EXPECT_EQ(Sorted(RunWith(query, 20)), (Rows{{"2", "y"}, {"4", "NULL"}}));
    query.UnPrepare();
    // Freed with the statement: the table opens exclusively again.
    TQRDTable exclusive(nullptr);
    exclusive.SetDatabaseName("qdb");
    exclusive.SetTableName(u"t");
    exclusive.SetExclusive(true);
    exclusive.Open();
    EXPECT_EQ(exclusive.RecordCount(), 5);
}

TEST_F(KeptSources, SourcesThatAreNotKeptGiveTheSameAnswers) {
    // A live result hands its source to the query, a sub-query's source is a query of its
    // own, the table of tables is built each time, and a statement without parameters is
    // not retained: each run opens its source again.
    struct Case {
        const char16_t* Sql;
        bool Live;
        Rows Twenty;
        Rows Ten;
    };
    const std::vector<Case> cases{
        {u"SELECT id FROM t WHERE a = :p", true, {{"2"}, {"4"}}, {{"1"}}},
        {u"SELECT * FROM (SELECT id FROM t WHERE a = :p) q", false, {{"2"}, {"4"}}, {{"1"}}},
        {u"SELECT COUNT(*) FROM t WHERE a = :p", false, {{"2"}}, {{"1"}}},
        {u"SELECT t.id FROM t JOIN u ON u.t_id = t.id WHERE t.a = :p", false, {}, {{"1"}, {"1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Sql));
        TQRDQuery& query = NewQuery(c.Sql, c.Live);
        query.Prepare();
        const int64_t before = TQRDKeptSources::Reused();
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(Sorted(RunWith(query, 20)), c.Twenty);
            EXPECT_EQ(Sorted(RunWith(query, 10)), c.Ten);
        }
        if (c.Live) {
            EXPECT_EQ(TQRDKeptSources::Reused(), before);
        }
        query.UnPrepare();
    }
}

TEST_F(KeptSources, ASourceReadThroughAnotherIndexIsNotGivenBack) {
    TQRDQuery& query = NewQuery(u"SELECT id FROM t WHERE id >= :p ORDER BY id");
    query.Prepare();
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(RunWith(query, 3), (Rows{{"3"}, {"4"}}));
        EXPECT_EQ(RunWith(query, 1), (Rows{{"1"}, {"2"}, {"3"}, {"4"}}));
    }
    query.UnPrepare();
}

}  // namespace
}  // namespace qrd::query_test
