/*
 * Runs SELECT statements against small fixture tables and compares rows, column names and error
 * texts with expected ones. Beyond the answers it checks how they were reached: static counters of
 * result tables, reused sources, unread texts and held-lock reads are noted before a run and
 * compared after it. Tests that write to a table switch to a copy of the database first, because
 * the fixture file is shared. The last part runs the same scans with two read optimisations on and
 * off and requires equal results.
 */
#include "qrd/query/QRDSQLSelect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/core/base/QRDAdvancedTableData.h"
#include "qrd/core/base/QRDTableSearch.h"
#include "qrd/query/QRDAO.h"
#include "qrd/query/QRDAOTable.h"
#include "qrd/query/QRDSQLProcessor.h"
#include "tests/qrd/components/OverwrittenPageSupport.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

class SelectOneTable : public QueryFixture {};

// One statement with its rows. Ordered is set where the statement fixes the row order; otherwise
// both sides are sorted before the comparison, so a change of scan order does not fail the test.
struct RowsCase {
    const char16_t* SQL;
    Rows Expected;
    bool Ordered;
};

TEST_F(SelectOneTable, ProjectionWhereOrderByTopAndDistinct) {
    // Some rules the rows show: TOP 2, 2 takes two rows starting at the second, hence ids 2 and 3.
    // NULL comes last in a descending order. BETWEEN includes its bounds, so c = 1.5 brings in id
    // 3. WHERE may use the alias k of the select list.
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
        // ErrorText runs the statement a second time, but only after a failure, to put the
        // engine's message into the report.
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
    // The ordering column c must stay out of the visible fields even though the rows were sorted
    // by it.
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
    // Only the prefix is checked; what follows it is left open.
    EXPECT_EQ(expression.Fields()[0]->FieldName().substr(0, 4), u"Expr");
}

// A name repeated in the select list is made unique with the table's name and then a
// number; a name already taken by another column (in any letter case) is passed over.
TEST_F(SelectOneTable, RepeatedColumnNamesAreNumbered) {
    TQRDQuery& query = NewQuery(u"SELECT a, a, a AS T_A_2, a, A, b AS t_a FROM t ORDER BY id");
    query.Open();
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < query.Fields().Count(); ++i) names.push_back(query.Fields()[i]->FieldName());
    // The fourth column finds a and t_a taken and becomes t_a_1. The fifth, A, also meets T_A_2,
    // which counts as t_A_2 in any letter case, and so ends as t_A_3. The alias t_a of the last
    // column is taken too and gets the table's name in front: t_t_a.
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"t_a", u"T_A_2", u"t_a_1", u"t_A_3", u"t_t_a"}));
}

TEST_F(SelectOneTable, TopWithoutOrderStopsReadingEarly) {
    EXPECT_EQ(Run(u"SELECT TOP 2 id FROM t").size(), 2u);
    // The second number is how many rows the table source may have read once the cursor is open.
    // WHERE a = 20 matches ids 2 and 4 only, and TOP 0 must not read a row at all.
    const std::vector<std::pair<const char16_t*, int64_t>> cases{
        {u"SELECT TOP 2 id FROM t", 2}, {u"SELECT TOP 2 id FROM t WHERE a = 20", 2}, {u"SELECT TOP 0 id FROM t", 0}};
    for (const auto& [sql, read] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        // The processor works on behalf of a prepared query, so this one serves as its owner; its
        // own text is never opened. Driving the processor directly leaves the executed statement
        // within reach for inspection.
        TQRDQuery& query = NewQuery(u"SELECT 1 FROM t");
        query.Prepare();
        TQRDLocalSQLProcessor processor(&query, false);
        processor.PrepareStatement(sql);
        ASSERT_NE(processor.OpenQuery(nullptr), nullptr);
        // With one table and no sorting, the root of the statement's tree is the table source
        // itself. The assertions stop the test before a null pointer is used if the tree has
        // another shape.
        auto* statement = dynamic_cast<TQRDSQLCursorCommand*>(processor.LastStatement());
        ASSERT_NE(statement, nullptr);
        auto* leaf = dynamic_cast<TQRDAOTable*>(statement->RootAO.get());
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->RowsRead(), read);
        query.UnPrepare();
    }
}

TEST_F(SelectOneTable, Errors) {
    // Positions count from 1 and point at the token that was refused. An aggregate in WHERE is the
    // exception: the report gives column 17, where WHERE starts, and not 23, where COUNT does.
    // ORDER BY 5 is reported as FieldNo = 4 because the number is turned into a zero-based index
    // first.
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

// Texts of both widths and long values over one table: a concatenation with a wide text
// is wide (no letter turns into '?'); a BLOB or memo column cannot be an ordering or
// grouping key (its index could not hold it) and says so, while a join compares its
// values.
class TextAndBLOBColumns : public QueryFixture {
protected:
    // The copy comes before CREATE TABLE, so that tw never lands in the shared fixture file. Both
    // rows get the same memo and the same BLOB, which the join counts below depend on.
    void SetUp() override {
        QueryFixture::SetUp();
        UseCopy();
        Exec(u"CREATE TABLE tw (id INTEGER, s VARCHAR(12), w WIDEVARCHAR(12), m MEMO, bl BLOB)");
        Exec(u"INSERT INTO tw VALUES (1, 'comma,sep', 'Москва', 'memo', TOBLOB('AAEC', HEX))");
        Exec(u"INSERT INTO tw VALUES (2, 'x', 'Ωmega', 'memo', TOBLOB('AAEC', HEX))");
    }
    void Exec(const std::u16string& SQL) { NewQuery(SQL).ExecSQL(); }
};

TEST_F(TextAndBLOBColumns, AConcatenationWithAWideTextIsWide) {
    // The wide operand comes first, last and after a narrow intermediate result, since the width
    // of the result must not depend on the order. Losing it at any step would damage the Cyrillic
    // letters.
    EXPECT_EQ(Run(u"SELECT CONCAT(s, w), CONCAT(w, s), '' || s || w, s + w, CONCAT(m, w) FROM tw WHERE id = 1"),
              (Rows{{"comma,sepМосква", "Москваcomma,sep", "comma,sepМосква", "comma,sepМосква", "memoМосква"}}));
    // The number 7 is turned into text and joined on, and the result stays wide.
    EXPECT_EQ(Run(u"SELECT s || '-' || w || 7, CONCAT(s, w) FROM tw WHERE id = 2"), (Rows{{"x-Ωmega7", "xΩmega"}}));
}

TEST_F(TextAndBLOBColumns, BLOBAndMemoKeys) {
    for (const char16_t* sql : {u"SELECT id FROM tw ORDER BY bl", u"SELECT COUNT(*) FROM tw GROUP BY bl",
                                u"SELECT m, COUNT(*) FROM tw GROUP BY m", u"SELECT id, m FROM tw ORDER BY m"}) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        // The lower-case letters bl occur in these statements only as the column name, so finding
        // them tells which column the message must name.
        const std::string column = std::u16string_view(sql).find(u"bl") != std::u16string_view::npos ? "bl" : "m";
        EXPECT_EQ(ErrorText(sql),
                  Native("Error - the BLOB or memo column '" + column + "' cannot order, group or join rows", 12645));
    }
    // Both rows hold the memo text 'memo', so each of the two matches two: 2 * 2 = 4. The LEFT
    // JOIN gives 4 as well, because no row is left without a partner.
    EXPECT_EQ(Run(u"SELECT COUNT(*) FROM tw x JOIN tw y ON x.m = y.m"), (Rows{{"4"}}));
    EXPECT_EQ(Run(u"SELECT COUNT(*) FROM tw x LEFT JOIN tw y ON x.m = y.m"), (Rows{{"4"}}));
    // Two BLOB values have no order to compare them by.
    EXPECT_EQ(ErrorText(u"SELECT COUNT(*) FROM tw x JOIN tw y ON x.bl = y.bl"),
              Native("Unknown DataType: 'BLOB'", 30047));
}

TEST_F(SelectOneTable, ANameThatCannotBeAKey) {
    UseCopy();
    // Columns a and b stand beside a;b, so an engine that split the name at the semicolon would
    // find two real columns and sort by the wrong ones instead of failing.
    CreateFixtureTable(*database, u"q", {{u"a;b", aftInteger}, {u"a", aftInteger}, {u"b", aftInteger}}, u"",
                       {{1, 2, 3}, {4, 5, 6}});
    // Reading the column is allowed; only its use as a key is refused.
    EXPECT_EQ(Sorted(Run(u"SELECT [a;b] FROM q")), (Rows{{"1"}, {"4"}}));
    EXPECT_EQ(ErrorText(u"SELECT [a;b] FROM q ORDER BY [a;b]"),
              Native("Error - column name 'a;b' cannot be used in a key or index (it contains ';' or ',') at line 1, "
                     "column 30",
                     12632));
    // Grouping needs a key just as ordering does, and is refused with the same code.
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
    // The names are collected in the order the cursor delivers them and compared unsorted, so the
    // listing must come in name order.
    for (query.First(); !query.Eof(); query.Next()) names.push_back({platform::WideToUtf8(query.Fields()[0]->AsString())});
    EXPECT_EQ(names, (Rows{{"e"}, {"t"}, {"u"}, {"w"}}));
    query.Close();
    EXPECT_EQ(Run(u"GET TABLES 2").size(), 4u);
    EXPECT_EQ(ErrorText(u"GET TABLE"), Native("Token 'TABLES' expected, but 'TABLE' found at line 1, column 5", 11978));
}

TEST_F(SelectOneTable, LiveResultIsTheTable) {
    UseCopy();
    TQRDQuery& query = NewQuery(u"SELECT * FROM t WHERE a = 20", true);
    // The counter shows whether the engine copied rows into a result table. For a live result it
    // must not move, because the query then works on t itself.
    const int64_t tablesBefore = TQRDAO::ResultTablesCreated();
    query.Open();
    EXPECT_FALSE(query.ReadOnly());
    EXPECT_EQ(ReadRows(query), (Rows{{"2", "20", "y", "NULL"}, {"4", "20", "NULL", "2"}}));
    EXPECT_EQ(TQRDAO::ResultTablesCreated(), tablesBefore);
    query.First();
    // The cursor stands on id 2, the first row with a = 20. The change leaves a alone, so the row
    // still meets the WHERE condition after Post.
    query.Edit();
    query.FieldByName(u"b")->SetAsString(u"z");
    query.Post();
    query.Close();
    // A separate statement reads the row back, which proves that the edit reached the table and
    // not a copy.
    EXPECT_EQ(Run(u"SELECT b FROM t WHERE id = 2"), (Rows{{"z"}}));
    // A live result is asked for, but none of these can be a plain view of one table's rows: they
    // limit, merge, compute, sort by c or join. The query still opens, and both it and its cursor
    // must report read-only.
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
    // Ordering by id can follow an index of t, so the rows are read in place. Compare ORDER BY c
    // in the test above, which ends as a read-only result.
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
    // A set, because several rows can lie on one page and a page needs overwriting only once.
    std::set<int32_t> pages;
    {
        // The block closes this component before the database is closed and its file is written
        // to.
        TQRDTable t(nullptr);
        t.SetDatabaseName("qdb");
        t.SetTableName(u"t");
        t.Open();
        for (t.First(); !t.Eof(); t.Next()) pages.insert(t.GetCurrentRecordID().PageNo);
    }
    // The queries go before the database they are attached to, and the database is closed before
    // its file is changed. Reopening afterwards makes the engine read the overwritten pages and
    // not ones it still holds in memory.
    queries.clear();
    database->Close();
    const std::string path = Folder / "copy.qrd";
    for (const int32_t page : pages) components_test::OverwritePage(path, page);
    OpenDatabase(path);
    // Taken before the failing statements; the same listing afterwards shows that none of them
    // left a table behind.
    const Rows tables = Run(u"GET TABLES");
    // The statements reach t by different ways: plain scan, condition, aggregate, DISTINCT, join
    // and the second half of a UNION. In the last one u is readable, so rows of u alone must not
    // pass for an answer.
    for (const char16_t* sql : {u"SELECT * FROM t", u"SELECT a, b FROM t WHERE id > 1", u"SELECT SUM(a) FROM t",
                                u"SELECT DISTINCT b FROM t", u"SELECT t.id, u.id FROM t JOIN u ON u.t_id = t.id",
                                u"SELECT id FROM u UNION SELECT id FROM t"}) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        // ErrorOf gives -1 as the code when nothing was raised, which here means that the
        // statement answered from damaged pages.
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
    // Closing and opening once more shows that the errors left the database in a state it can
    // recover from.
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
        // The parameter is set before Open, which runs the statement with it. Close ends the run
        // but not the preparation, so the next call can use what the statement kept.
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
    // Of the three runs that follow, the first has to open t and the other two find it open, hence
    // a difference of 2. The run that returns no rows for 30 counts like the others.
    const int64_t before = TQRDKeptSources::Reused();
    EXPECT_EQ(Sorted(RunWith(query, 20)), (Rows{{"2", "y"}, {"4", "NULL"}}));
    EXPECT_EQ(RunWith(query, 10), (Rows{{"1", "x"}}));
    EXPECT_EQ(RunWith(query, 30), Rows{});
    EXPECT_EQ(TQRDKeptSources::Reused() - before, 2);
    {
        // Another component adds the row while the statement still keeps t open. The next run with
        // 30 must find id 5, so a kept source may not answer from what it read earlier.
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
    // UnPrepare has to come first: a source still held by the statement would stand in the way of
    // the exclusive open below.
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
        // Twenty and Ten are the sorted rows expected for p = 20 and p = 10.
        const char16_t* Sql;
        bool Live;
        Rows Twenty;
        Rows Ten;
    };
    // For the join, u refers to id 1 twice and to neither id 2 nor id 4. That gives two rows for p
    // = 10 and none for p = 20.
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
        // Two rounds with alternating values, so that anything left over from an earlier run would
        // show up as a wrong answer.
        for (int run = 0; run < 2; ++run) {
            EXPECT_EQ(Sorted(RunWith(query, 20)), c.Twenty);
            EXPECT_EQ(Sorted(RunWith(query, 10)), c.Ten);
        }
        // Only the live case pins the counter down; for the others just the rows matter.
        if (c.Live) {
            EXPECT_EQ(TQRDKeptSources::Reused(), before);
        }
        query.UnPrepare();
    }
}

TEST_F(KeptSources, ASourceReadThroughAnotherIndexIsNotGivenBack) {
    TQRDQuery& query = NewQuery(u"SELECT id FROM t WHERE id >= :p ORDER BY id");
    query.Prepare();
    // The value falls from 3 to 1, so the range grows again. If the index range or the position of
    // the earlier run stayed on the source, ids 1 and 2 would be missing.
    for (int run = 0; run < 2; ++run) {
        EXPECT_EQ(RunWith(query, 3), (Rows{{"3"}, {"4"}}));
        EXPECT_EQ(RunWith(query, 1), (Rows{{"1"}, {"2"}, {"3"}, {"4"}}));
    }
    query.UnPrepare();
}


// The record reads of a scan, each way: texts left unread until a condition reads one,
// and reads under the table lock the query holds. Table r: 300 rows with NULLs and texts
// of two columns (s, t) that repeat, an integer primary key.
class ScanPaths : public QueryFixture {
protected:
    // Builds the scan database once for the whole suite; the tests open it and must not change it.
    // The base set-up runs first.
    static void SetUpTestSuite() {
        QueryFixture::SetUpTestSuite();
        auto engine = components_test::DiskDatabase("scans", ScanPath());
        engine->CreateDatabase();
        engine->Open();
        static const char16_t* const texts[] = {u"abc", u"ABD", u"b", u"ba", u"", u"kx", u"12"};
        std::vector<std::vector<Cell>> rows;
        for (int32_t id = 1; id <= 300; ++id) {
            // Spreads the values in a fixed, repeatable way: 307 is prime, so the 300 ids give 300
            // different h. For id 1, h = 7919 % 307 = 244, which gives n = 244 % 9 = 1, v = 4 *
            // 0.1 = 0.4, and the text 12 in both s and t. Where h divides by 13, 11 or 5, the
            // column n, s or t is NULL.
            const int32_t h = (id * 7919) % 307;
            rows.push_back({Cell(id), h % 13 == 0 ? Cell::N() : Cell(h % 9), Cell((h % 40) * 0.1),
                            h % 11 == 0 ? Cell::N() : Cell(texts[h % 7]),
                            h % 5 == 0 ? Cell::N() : Cell(texts[(h / 7) % 7])});
        }
        CreateFixtureTable(*engine, u"r",
                           {{u"id", aftInteger}, {u"n", aftInteger}, {u"v", aftDouble}, {u"s", aftString, 8},
                            {u"t", aftString, 12}},
                           u"id", rows);
        // Closed here so that each test can open the file by its own OpenDatabase.
        engine->Close();
    }
    static std::string ScanPath() { return FixturePath() + ".scans.qrd"; }

    // Opens the scan file in place of the base fixture's database, so the base SetUp is
    // deliberately not called.
    void SetUp() override { OpenDatabase(ScanPath()); }
    // Both switches are static and outlive the test. Turning them back on here keeps a test that
    // stops early from leaving them off for the next one.
    void TearDown() override {
        TQRDTableSearch::SetDeferredTextReads(true);
        TQRDAdvancedTableData::SetHeldLockReads(true);
        QueryFixture::TearDown();
    }

    // What a statement gave: its rows, or the text of its error. Comparing whole answers covers
    // the row order too.
    struct Answer {
        query_test::Rows Values;
        std::string Error;
        bool operator==(const Answer&) const = default;
    };
    Answer Get(const std::u16string& Sql) {
        Answer answer;
        // If Run throws, the assignment never happens and Values stays empty, so an error answer
        // carries no rows.
        auto [code, text] = ErrorOf([&] { answer.Values = Run(Sql); });
        (void)code;
        answer.Error = text;
        return answer;
    }
    // Sql with both paths on and with both off; Deferred and Held tell whether each ran.
    void Compare(const std::u16string& Sql, bool& Deferred, bool& Held) {
        // The counters are noted before the run and compared after it, so earlier statements do
        // not matter.
        const int64_t unread = TQRDTableSearch::RecordsWithTextsUnread();
        const int64_t held = TQRDAdvancedTableData::HeldLockReads();
        const Answer on = Get(Sql);
        Deferred = TQRDTableSearch::RecordsWithTextsUnread() > unread;
        Held = TQRDAdvancedTableData::HeldLockReads() > held;
        TQRDTableSearch::SetDeferredTextReads(false);
        TQRDAdvancedTableData::SetHeldLockReads(false);
        // Fresh starting values, because the first run has moved the counters. With the switches
        // off neither may move; otherwise both runs would take the same path and the comparison
        // would prove nothing.
        const int64_t unreadOff = TQRDTableSearch::RecordsWithTextsUnread();
        const int64_t heldOff = TQRDAdvancedTableData::HeldLockReads();
        const Answer off = Get(Sql);
        EXPECT_EQ(TQRDTableSearch::RecordsWithTextsUnread(), unreadOff);
        EXPECT_EQ(TQRDAdvancedTableData::HeldLockReads(), heldOff);
        // Nothing above leaves the function early on a failed check, so the switches are back on
        // for the next statement.
        TQRDTableSearch::SetDeferredTextReads(true);
        TQRDAdvancedTableData::SetHeldLockReads(true);
        // Checked on its own first, so that a difference in the error is shown as text and not
        // just as two row counts.
        EXPECT_EQ(on.Error, off.Error);
        EXPECT_TRUE(on == off) << "on: " << on.Values.size() << " rows, off: " << off.Values.size() << " rows";
    }
};

TEST_F(ScanPaths, BothWaysGiveTheSameRowsAndErrors) {
    struct Case {
        const char16_t* Sql;
        bool Deferred;  // some record's texts were never read
    };
    // Texts can stay unread where a number condition already rejects the row. No n exceeds 8,
    // since n comes from h % 9, so n > 8 rejects each row and leaves the texts of the last case
    // unread. With t = s the condition itself needs texts. False only means that nothing is
    // demanded.
    const std::vector<Case> cases{
        {u"SELECT id, v FROM r WHERE v >= 1 AND v <= 2 AND s LIKE 'a%'", true},
        {u"SELECT id, s, t FROM r WHERE n = 3", true},
        {u"SELECT id FROM r WHERE s LIKE 'b%' OR n > 5", false},
        {u"SELECT id, s FROM r WHERE t = s", false},
        {u"SELECT id FROM r WHERE n < 4 AND UPPER(s) = 'ABD'", true},
        {u"SELECT id FROM r WHERE n > 2 AND s IS NULL", true},
        {u"SELECT COUNT(*) FROM r WHERE n > 1 AND t > 'b'", true},
        {u"SELECT id FROM r WHERE n > 6 AND CAST(s AS INTEGER) > 1", true},
        {u"SELECT id, t FROM r WHERE n > 6 AND s IN (SELECT t FROM r WHERE id < 40)", false},
        {u"SELECT id FROM r a WHERE a.n = 2 AND (SELECT COUNT(*) FROM r b WHERE b.s = a.s) > 20", false},
        {u"SELECT a.id, b.id FROM r a JOIN r b ON b.id = a.n WHERE a.s LIKE 'a%' AND b.v > 1", false},
        {u"SELECT TOP 7 id, s FROM r ORDER BY id DESC", false},
        {u"SELECT DISTINCT s FROM r", false},
        {u"SELECT t, COUNT(*), MIN(s) FROM r GROUP BY t", false},
        {u"SELECT id FROM r WHERE n > 8 ORDER BY t, id", true},
    };
    int deferredSeen = 0;
    bool heldSeen = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Sql));
        bool deferred = false;
        bool held = false;
        Compare(c.Sql, deferred, held);
        if (c.Deferred) {
            EXPECT_TRUE(deferred);
        }
        deferredSeen += deferred ? 1 : 0;
        // One statement that reads under the held lock is enough; which of them do so is left
        // open.
        heldSeen = heldSeen || held;
    }
    EXPECT_GT(deferredSeen, 0);
    EXPECT_TRUE(heldSeen);
}

TEST_F(ScanPaths, AFilteredTableComponentReadsTheTextsItShows) {
    // The component's own filter runs in the same scan, in physical order and in the
    // order of the primary index (whose steps read the record): the rows it shows have
    // their texts, the rows it leaves out are the ones the statement leaves out.
    const std::u16string where = u"n = 4 AND id < 60 AND (s IS NULL OR s < 'c')";
    const Rows rows = Run(u"SELECT s, t FROM r WHERE " + where + u" ORDER BY id");
    for (const bool on : {true, false}) {
        for (const bool indexed : {false, true}) {
            SCOPED_TRACE(std::string(on ? "deferred" : "whole") + (indexed ? ", by id" : ", physical"));
            TQRDTableSearch::SetDeferredTextReads(on);
            TQRDTable table(nullptr);
            table.SetDatabaseName("qdb");
            table.SetTableName(u"r");
            if (indexed) table.SetIndexFieldNames(u"id");
            table.SetFilter(where);
            table.SetFiltered(true);
            table.Open();
            std::vector<std::pair<int64_t, std::string>> seen;
            for (table.First(); !table.Eof(); table.Next())
                seen.emplace_back(table.FieldByName(u"id")->AsLargeInt(),
                                  platform::WideToUtf8(table.FieldByName(u"s")->AsString() + u"|" +
                                                       table.FieldByName(u"t")->AsString()));
            table.Close();
            // Physical order need not be id order, while the statement's rows come by id. Sorting
            // the pairs by their id lines the two lists up.
            std::sort(seen.begin(), seen.end());
            // An assertion that stops the test, because the loop below uses the same index for
            // both lists.
            ASSERT_EQ(seen.size(), rows.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                // The statement's rows write NULL as a word, whereas AsString gives an empty text
                // for it. Mapping the word to an empty text makes the two comparable.
                const std::string s = rows[i][0] == "NULL" ? "" : rows[i][0];
                const std::string t = rows[i][1] == "NULL" ? "" : rows[i][1];
                EXPECT_EQ(seen[i].second, s + "|" + t);
            }
        }
    }
}

TEST_F(ScanPaths, HeldLockReadsSeeRowsAddedBetweenRunsAndGiveTheLockBack) {
    // This test adds a row, so it works on its own copy. The shared scan file must be closed
    // before it is copied.
    queries.clear();
    database->Close();
    const std::string path = Folder / "scans_copy.qrd";
    std::filesystem::copy_file(ScanPath(), path, std::filesystem::copy_options::overwrite_existing);
    OpenDatabase(path);
    const std::u16string sql = u"SELECT TOP 3 id, s FROM r ORDER BY id DESC";
    // The expected texts come from lookups by id, a different way to the same rows than the
    // descending read with TOP.
    EXPECT_EQ(Run(sql), (Rows{{"300", Run(u"SELECT s FROM r WHERE id = 300")[0][0]},
                              {"299", Run(u"SELECT s FROM r WHERE id = 299")[0][0]},
                              {"298", Run(u"SELECT s FROM r WHERE id = 298")[0][0]}}));
    {
        TQRDTable table(nullptr);
        table.SetDatabaseName("qdb");
        table.SetTableName(u"r");
        table.Open();
        table.Append();
        table.FieldByName(u"id")->SetAsInteger(301);
        table.FieldByName(u"s")->SetAsString(u"new");
        table.Post();
    }
    // Noted after the append, so a rise proves that the run which finds the new row read under the
    // held lock.
    const int64_t held = TQRDAdvancedTableData::HeldLockReads();
    EXPECT_EQ(Run(sql)[0], (Row{"301", "new"}));
    EXPECT_GT(TQRDAdvancedTableData::HeldLockReads(), held);
    // No lock is left behind: the table opens exclusively.
    TQRDTable exclusive(nullptr);
    // An exclusive open needs the table free of other users, so it would fail if a run had kept
    // its lock. The count is the 300 rows plus the one added.
    exclusive.SetDatabaseName("qdb");
    exclusive.SetTableName(u"r");
    exclusive.SetExclusive(true);
    exclusive.Open();
    EXPECT_EQ(exclusive.RecordCount(), 301);
}

}  // namespace
}  // namespace qrd::query_test
