/*
 * Runs SELECT statements over sub-queries, INTO targets and views against the fixture's database
 * and compares the rows as text, with NULL written as a word. Tests that create tables or views
 * first switch to a private copy, so the data the other tests read stays as it was. Failures are
 * checked in two steps: the error's code or text, then a second look at the database to show that
 * no table was left behind. Row sets are sorted before comparing where the statement fixes no
 * order.
 */
#include "qrd/query/QRDSQLUnion.h"

#include <gtest/gtest.h>

#include <string>

#include "qrd/core/local/QRDLocalEngine.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

class QueryExpressions : public QueryFixture {
protected:
    // Asks through a fresh table component that is not opened, so a missing table comes back as
    // false.
    bool TableExists(const std::u16string& Name) {
        TQRDTable table(nullptr);
        table.SetDatabaseName("qdb");
        table.SetTableName(Name);
        return table.Exists();
    }
};

TEST_F(QueryExpressions, SubQueriesInFrom) {
    EXPECT_EQ(Run(u"SELECT q.k FROM (SELECT a AS k FROM t WHERE b = 'x') q ORDER BY 1"), (Rows{{"NULL"}, {"10"}}));
    // The derived table keeps its own WHERE.
    EXPECT_EQ(Run(u"SELECT * FROM (SELECT * FROM t WHERE a = 20) q WHERE q.id > 2"), (Rows{{"4", "20", "NULL", "2"}}));
    EXPECT_EQ(Sorted(Run(u"SELECT u.id, q.id FROM u JOIN (SELECT * FROM t WHERE a = 20) q ON q.id = u.id")),
              (Rows{{"2", "2"}, {"4", "4"}}));
    // Quotes and brackets in the sub-query's text read back as written.
    EXPECT_EQ(Run(u"SELECT q.v FROM (SELECT 'it''s' AS v FROM t WHERE id = 1) q"), (Rows{{"it's"}}));
    const std::string missing = ErrorText(u"SELECT * FROM (SELECT * FROM nosuch) q");
    // rfind starting at 0 can match only at index 0, so this is a prefix test. The TableName line
    // is blank because the failing source is a sub-query.
    EXPECT_EQ(missing.rfind("Cannot open table or sub-query. \r\nTableName = \r\n", 0), 0u) << missing;
    EXPECT_NE(missing.find("SubQuery SQL: \r\nSELECT * FROM nosuch\r\nError: \r\n"), std::string::npos) << missing;
    EXPECT_NE(missing.find(" - Native error: 10303"), std::string::npos) << missing;
}

TEST_F(QueryExpressions, APreparedSubQueryReadsTheCurrentParameter) {
    TQRDQuery& query = NewQuery(u"SELECT * FROM (SELECT id FROM t WHERE a = :p) q ORDER BY 1");
    query.Prepare();
    query.ParamByName(u"p")->SetAsInteger(20);
    query.Open();
    EXPECT_EQ(ReadRows(query), (Rows{{"2"}, {"4"}}));
    // The query is closed but stays prepared. The second Open must read p again: 20 gave rows 2
    // and 4, 10 gives row 1.
    query.Close();
    query.ParamByName(u"p")->SetAsInteger(10);
    query.Open();
    EXPECT_EQ(ReadRows(query), (Rows{{"1"}}));
}

TEST_F(QueryExpressions, Into) {
    UseCopy();
    // INTO in the first SELECT takes the rows of the whole UNION: 10, 20, NULL, 20 and 10, 30
    // merge to four. The statement also returns them.
    EXPECT_EQ(Sorted(Run(u"SELECT a INTO r FROM t UNION SELECT x FROM w")), Sorted(Rows{{"10"}, {"20"}, {"NULL"}, {"30"}}));
    EXPECT_EQ(Sorted(Run(u"SELECT * FROM r")), Sorted(Rows{{"10"}, {"20"}, {"NULL"}, {"30"}}));
    EXPECT_EQ(ErrorText(u"SELECT a INTO u FROM t"), Native("Cannot create table. Table 'u' already exists", 12644));
    EXPECT_EQ(Run(u"SELECT COUNT(*) FROM u"), (Rows{{"5"}}));
    EXPECT_EQ(Sorted(Run(u"SELECT a INTO r3 FROM t EXCEPT SELECT x FROM w")), Sorted(Rows{{"20"}, {"NULL"}}));
    EXPECT_EQ(Sorted(Run(u"SELECT * FROM r3")), Sorted(Rows{{"20"}, {"NULL"}}));
    // A second INTO in a later part is refused, and neither target may exist afterwards.
    EXPECT_EQ(ErrorOf([&] { Run(u"SELECT a INTO r4 FROM t UNION SELECT x INTO r5 FROM w"); }).first, 12642);
    EXPECT_FALSE(TableExists(u"r4"));
    EXPECT_FALSE(TableExists(u"r5"));
    EXPECT_EQ(Run(u"SELECT id INTO r6 FROM t ORDER BY id DESC"), (Rows{{"4"}, {"3"}, {"2"}, {"1"}}));
    EXPECT_TRUE(TableExists(u"r6"));
    Run(u"SELECT a INTO MEMORY m FROM t");
    EXPECT_EQ(ErrorOf([&] { Run(u"SELECT a INTO MEMORY m FROM t"); }).first, 12644);
    // DISTINCT reads its kept rows back from the table it fills, in memory or on disk;
    // with a first row the rows before it are kept for the test too.
    EXPECT_EQ(Sorted(Run(u"SELECT DISTINCT a INTO MEMORY md FROM t")), Sorted(Rows{{"10"}, {"20"}, {"NULL"}}));
    // Joining with the five rows of u repeats each row of t, so DISTINCT has real duplicates to
    // remove.
    EXPECT_EQ(Sorted(Run(u"SELECT DISTINCT a, b INTO rd FROM t, u")), Sorted(Run(u"SELECT DISTINCT a, b FROM t")));
    // TOP 5, 2 asks for up to five rows from the second one on; of the three distinct values two
    // remain.
    EXPECT_EQ(Run(u"SELECT DISTINCT TOP 5, 2 a FROM t, u").size(), 2u);
    // Memory tables outlive the fixture's database: later tests of this program may make their own.
    NewQuery(u"DROP TABLE MEMORY m").ExecSQL();
    NewQuery(u"DROP TABLE MEMORY md").ExecSQL();
}

TEST_F(QueryExpressions, AFailedIntoLeavesNoTable) {
    UseCopy();
    // Which code is raised is left open; what counts is that r2 is absent afterwards.
    EXPECT_NE(ErrorOf([&] { Run(u"SELECT c / 0 INTO r2 FROM t"); }).first, -1);
    EXPECT_FALSE(TableExists(u"r2"));
}

TEST_F(QueryExpressions, ViewsOpenThroughTheLocalEngine) {
    UseCopy();
    auto* session = dynamic_cast<TQRDLocalSession*>(database->Handle());
    ASSERT_NE(session, nullptr);
    session->CreateView(u"v", u"SELECT * FROM t WHERE a = 20", nullptr, false, u"");
    {
        TQRDTable view(nullptr);
        view.SetDatabaseName("qdb");
        view.SetTableName(u"v");
        view.Open();
        EXPECT_EQ(Sorted(ReadRows(view)), (Rows{{"2", "20", "y", "NULL"}, {"4", "20", "NULL", "2"}}));
    }
    EXPECT_EQ(Run(u"SELECT id FROM v WHERE id > 2"), (Rows{{"4"}}));
    // The names replace the SELECT's columns by position: X stands for id and Y for a.
    TQRDWideStringList columns;
    columns.Add(u"X");
    columns.Add(u"Y");
    session->CreateView(u"v2", u"SELECT id, a FROM t", &columns, false, u"");
    TQRDTable view(nullptr);
    view.SetDatabaseName("qdb");
    view.SetTableName(u"v2");
    view.Open();
    ASSERT_EQ(view.Fields().Count(), 2);
    EXPECT_EQ(view.Fields()[0]->FieldName(), u"X");
    EXPECT_EQ(view.Fields()[1]->FieldName(), u"Y");
}

}  // namespace
}  // namespace qrd::query_test
