/*
 * Checks how a script is parsed, dispatched and run, by sending SQL through a TQRDQuery or
 * straight to a TQRDLocalSQLProcessor. The fixture supplies the sample tables and the helpers that
 * run a text, collect its rows or catch its error. Several tests note the counter of parsed
 * commands before a run and look at the difference afterwards, which tells a statement that was
 * kept from one that was parsed again.
 */
#include "qrd/query/QRDSQLProcessor.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

class Processor : public QueryFixture {};

TEST_F(Processor, AnEmptyTextReturnsNoCursor) {
    TQRDQuery& query = NewQuery(u"SELECT 1 FROM t");
    query.Prepare();
    // Neither text holds a statement, so there is no cursor to return and no row to count; the
    // comment must be skipped just like the blanks around it.
    for (const char16_t* text : {u"", u"   /* only a comment */  "}) {
        TQRDLocalSQLProcessor processor(&query, false);
        processor.PrepareStatement(text);
        EXPECT_EQ(processor.OpenQuery(nullptr), nullptr);
        EXPECT_EQ(processor.RowsAffected(), 0);
    }
    query.UnPrepare();
    // Opening a component on a blank text is an error, whereas the processor alone just returns
    // null.
    TQRDQuery& blank = NewQuery(u"  ");
    EXPECT_EQ(ErrorOf([&] { blank.Open(); }).first, 30142);
}

TEST_F(Processor, AScriptGivesItsLastStatementsCursor) {
    EXPECT_EQ(Run(u"SELECT a FROM t WHERE id = 1; SELECT b FROM t WHERE id = 1"), (Rows{{"x"}}));
    // An empty command between two statements stops nothing.
    EXPECT_EQ(Run(u"SELECT a FROM t WHERE id = 1;; SELECT b FROM t WHERE id = 2"), (Rows{{"y"}}));
}

TEST_F(Processor, AParametrizedStatementIsParsedOnceAndRunAgain) {
    TQRDQuery& query = NewQuery(u"SELECT id FROM t WHERE a = :p ORDER BY id");
    query.Prepare();
    // Taken after Prepare, so the difference covers the two Opens alone. It is 1 in total: the
    // second Open runs the kept statement with the new value of p.
    const int64_t parsedBefore = SQLCommandsParsed();
    query.ParamByName(u"p")->SetAsInteger(20);
    query.Open();
    EXPECT_EQ(ReadRows(query), (Rows{{"2"}, {"4"}}));
    query.Close();
    query.ParamByName(u"p")->SetAsInteger(10);
    query.Open();
    EXPECT_EQ(ReadRows(query), (Rows{{"1"}}));
    query.Close();
    EXPECT_EQ(SQLCommandsParsed() - parsedBefore, 1);
}

TEST_F(Processor, APreparedStatementWithoutParametersRunsAgain) {
    TQRDQuery& query = NewQuery(u"SELECT id FROM t WHERE id < 3 ORDER BY id");
    query.Prepare();
    // Without a parameter nothing is kept, so two runs parse twice.
    const int64_t parsedBefore = SQLCommandsParsed();
    for (int run = 0; run < 2; ++run) {
        query.Open();
        EXPECT_EQ(ReadRows(query), (Rows{{"1"}, {"2"}}));
        query.Close();
    }
    EXPECT_EQ(SQLCommandsParsed() - parsedBefore, 2);
}

TEST_F(Processor, EveryOpenReadsTheDataOfThatMoment) {
    UseCopy();
    // The first statement carries the parameter, the last one supplies the rows.
    TQRDQuery& query = NewQuery(u"SELECT * FROM u WHERE id = :p; SELECT COUNT(*) FROM t");
    query.Prepare();
    query.ParamByName(u"p")->SetAsInteger(1);
    query.Open();
    EXPECT_EQ(ReadRows(query), (Rows{{"4"}}));
    query.Close();
    {
        TQRDTable table(nullptr);
        table.SetDatabaseName("qdb");
        table.SetTableName(u"t");
        table.Open();
        table.Append();
        table.FieldByName(u"id")->SetAsInteger(5);
        table.Post();
    }
    query.ParamByName(u"p")->SetAsInteger(2);
    query.Open();
    EXPECT_EQ(ReadRows(query), (Rows{{"5"}}));
    query.Close();
}

TEST_F(Processor, AFailureFreesTheStatementsAndTheNextOpenParsesAgain) {
    TQRDQuery& query = NewQuery(u"SELECT id FROM t WHERE id = :p; SELECT nosuch FROM t");
    query.Prepare();
    query.ParamByName(u"p")->SetAsInteger(1);
    EXPECT_EQ(ErrorOf([&] { query.Open(); }).first, 10305);
    // Counted from after the first failure: a difference of 2 means that both statements of the
    // script were parsed anew.
    const int64_t parsedBefore = SQLCommandsParsed();
    EXPECT_EQ(ErrorOf([&] { query.Open(); }).first, 10305);
    EXPECT_EQ(SQLCommandsParsed() - parsedBefore, 2);
}

TEST_F(Processor, Dispatch) {
    // Columns count from 1: ALTER and its blank fill 1 to 6, so SEQUENCE is reported at 7. When
    // the text simply ends, the position is that of the last word read.
    const std::vector<std::pair<const char16_t*, std::string>> cases{
        {u"SELEC * FROM t", Native("SQL token expected, but 'SELEC' found at line 1, column 1", 30154)},
        {u"GRANT ALL ON t", Native("SQL token expected, but 'GRANT' found at line 1, column 1", 30153)},
        {u"ALTER", Native("Unexpected end of SQL command found at line 1, column 1", 30152)},
        {u"ALTER SEQUENCE s", Native("Object type keyword expected, but 'SEQUENCE' found at line 1, column 7", 30151)},
        {u"RENAME", Native("Unexpected end of SQL command found at line 1, column 1", 30353)},
        {u"RESULT SELECT", Native("SQL token expected, but 'RESULT' found at line 1, column 1", 30154)},
        {u"(DELETE FROM t)", Native("Token 'SELECT' expected, but 'DELETE' found at line 1, column 2", 30194)},
    };
    for (const auto& [sql, expected] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_EQ(ErrorText(sql), expected);
    }
    // An assignment is dispatched to its statement, which knows no x outside a function.
    EXPECT_EQ(ErrorOf([&] { Run(u"x := 1"); }).first, 12055);
}

}  // namespace
}  // namespace qrd::query_test
