/*
 * Tests sub-queries in conditions and select lists on three levels: whole statements, single
 * parsed expressions and copied nodes or commands. The statement tests compare rows, for
 * correlated, nested, live and parameterised forms. The expression tests parse a condition with a
 * lexer, take the root node and watch when it is prepared, how often its query runs and whether a
 * copy outlives its source. A separate fixture holds a small model of SQL's three-valued logic and
 * checks the engine against it for lists with and without NULL. The last fixture tests the limits
 * on nesting depth and expression height.
 */
#include "qrd/query/QRDExprNodeSubQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text/Exception.h"
#include "qrd/query/QRDSQLUnion.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

std::u16string W(const std::string& Text) { return platform::Utf8ToWide(Text); }

class SubQueries : public QueryFixture {
protected:
    // The flag is set before Open so that the statement runs under it, and the rows are read out
    // before Close.
    Rows RunCaseInsensitive(const std::u16string& SQL) {
        TQRDQuery& query = NewQuery(SQL);
        query.SetCaseInsensitive(true);
        query.Open();
        Rows rows = ReadRows(query);
        query.Close();
        return rows;
    }
};

TEST_F(SubQueries, ConditionsAndValuesOnFixtureF) {
    struct Case {
        const char16_t* SQL;
        Rows Expected;
    };
    // The expected rows follow from t.a = 10, 20, NULL, 20 for ids 1 to 4, w.x = 10, 30 and u.t_id
    // = 1, 1, 3 for u.id 1 to 3, with a 9 and a NULL after them. So a > ANY needs a value above
    // 10, which 20 is, while a > ALL needs one above 30, which no row has.
    const std::vector<Case> cases{
        {u"SELECT id FROM t WHERE a IN (SELECT x FROM w)", {{"1"}}},
        // The result holds a NULL: no row is certainly outside it.
        {u"SELECT id FROM t WHERE a NOT IN (SELECT t_id FROM u)", {}},
        {u"SELECT id FROM t WHERE a NOT IN (SELECT x FROM w)", {{"2"}, {"4"}}},
        {u"SELECT id FROM t WHERE a > ALL (SELECT x FROM w)", {}},
        {u"SELECT id FROM t WHERE a > ANY (SELECT x FROM w)", {{"2"}, {"4"}}},
        {u"SELECT id FROM t WHERE a > SOME (SELECT x FROM w)", {{"2"}, {"4"}}},
        // ALL over an empty result is true, for a NULL a too.
        {u"SELECT id FROM t WHERE a = ALL (SELECT t_id FROM u WHERE d = 'zz')", {{"1"}, {"2"}, {"3"}, {"4"}}},
        {u"SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE u.t_id = t.id)", {{"1"}, {"3"}}},
        {u"SELECT id FROM t WHERE NOT EXISTS (SELECT * FROM u WHERE u.t_id = t.id)", {{"2"}, {"4"}}},
        {u"SELECT id, (SELECT MAX(id) FROM u WHERE u.t_id = t.id) FROM t",
         {{"1", "2"}, {"2", "NULL"}, {"3", "3"}, {"4", "NULL"}}},
        {u"SELECT id FROM t WHERE b = (SELECT d FROM u WHERE id = 99)", {}},
        // The first column of a result with two.
        {u"SELECT id FROM t WHERE a IN (SELECT x, x FROM w)", {{"1"}}},
        // A scalar sub-query with several rows gives its first row's value.
        {u"SELECT id FROM t WHERE a = (SELECT x FROM w)", {{"1"}}},
        {u"SELECT id, (SELECT COUNT(*) FROM w) FROM t WHERE id = 2", {{"2", "2"}}},
        {u"SELECT id, (SELECT COUNT(*) FROM u WHERE u.t_id = t.id) FROM t", {{"1", "2"}, {"2", "0"}, {"3", "1"}, {"4", "0"}}},
        {u"SELECT (SELECT COUNT(*) FROM u WHERE t_id = 99) FROM t WHERE id = 1", {{"0"}}},
        // Correlated through an alias, and through a column only the outer table has.
        {u"SELECT o.id FROM t o WHERE EXISTS (SELECT * FROM u WHERE u.t_id = o.id AND u.d > 'p')", {{"1"}, {"3"}}},
        {u"SELECT id FROM t WHERE EXISTS (SELECT * FROM w WHERE x = a + 20)", {{"1"}}},
        // Correlated over a join of the outer query, and with a grouping sub-query.
        {u"SELECT t.id, w.x FROM t, w WHERE t.a = w.x AND EXISTS (SELECT * FROM u WHERE u.t_id = t.id AND u.id < w.x)",
         {{"1", "10"}}},
        {u"SELECT id FROM t WHERE 2 = (SELECT COUNT(*) FROM u WHERE u.t_id = t.id)", {{"1"}}},
        // Nested sub-queries, the inner one correlated with the middle one.
        {u"SELECT id FROM t WHERE id IN (SELECT t_id FROM u WHERE EXISTS (SELECT * FROM w WHERE w.x > u.id * 5))",
         {{"1"}, {"3"}}},
        // In a sub-query in FROM.
        {u"SELECT q.id FROM (SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE u.t_id = t.id)) q", {{"1"}, {"3"}}},
        {u"SELECT id FROM t WHERE b IN (SELECT d FROM u UNION SELECT 'y' FROM w)", {{"2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.SQL));
        // No statement here has an ORDER BY, so both sides are sorted and only the set of rows
        // counts.
        EXPECT_EQ(Sorted(Run(c.SQL)), Sorted(c.Expected));
    }
}

TEST_F(SubQueries, ALiveResultFiltersThroughItsSubQuery) {
    // A sub-query may filter the source cursor of a live result; a correlated one only
    // when its outer fields name the cursor's table itself (an alias keeps it with its
    // operator, whose result is then read-only).
    EXPECT_EQ(Run(u"SELECT id FROM t WHERE a IN (SELECT x FROM w)", true), (Rows{{"1"}}));
    // The sub-query reads the table that the live result stands on. It yields 20, NULL and 20; the
    // NULL can make no row match, and ids 2 and 4 hold 20.
    EXPECT_EQ(Sorted(Run(u"SELECT id FROM t WHERE a IN (SELECT a FROM t WHERE id > 1)", true)), (Rows{{"2"}, {"4"}}));
    EXPECT_EQ(Sorted(Run(u"SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE u.t_id = t.id)", true)),
              (Rows{{"1"}, {"3"}}));
    for (const auto& [sql, live] : std::vector<std::pair<std::u16string, bool>>{
             {u"SELECT * FROM t WHERE EXISTS (SELECT * FROM u WHERE u.t_id = t.id)", true},
             {u"SELECT * FROM t WHERE a > 0 AND (SELECT MAX(d) FROM u WHERE u.t_id = t.id) > 'p'", true},
             {u"SELECT * FROM t x WHERE EXISTS (SELECT * FROM u WHERE u.t_id = x.id)", false}}) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        TQRDQuery& correlated = NewQuery(sql, true);
        correlated.Open();
        // The flag tells whether the result stayed editable. Only the alias x makes it read-only;
        // the rows must be right either way.
        EXPECT_EQ(correlated.CanModify(), live);
        // The MAX statement keeps id 1 alone, because a > 0 drops id 3, whose a is NULL. The two
        // EXISTS statements keep ids 1 and 3.
        EXPECT_EQ(Sorted(ReadRows(correlated)).size(), live && sql.find(u"MAX") != std::u16string::npos ? 1u : 2u);
        correlated.Close();
    }
    // The inner IS NOT NULL is what lets rows through: with the NULL of u.t_id in the list, NOT IN
    // would be true for no row.
    TQRDQuery& query = NewQuery(u"SELECT * FROM t WHERE id NOT IN (SELECT t_id FROM u WHERE t_id IS NOT NULL)", true);
    query.Open();
    EXPECT_TRUE(query.CanModify());
    EXPECT_EQ(Sorted(ReadRows(query)), (Rows{{"2", "20", "y", "NULL"}, {"4", "20", "NULL", "2"}}));
    query.Close();
}

TEST_F(SubQueries, InAndAnyShareTheStatementsCaseRule) {
    // t.b holds a small x but no capital X, so the answer depends on the case rule alone. The left
    // side is a constant, so the condition keeps either all four rows or none.
    EXPECT_EQ(Run(u"SELECT id FROM t WHERE 'X' IN (SELECT b FROM t)"), Rows{});
    EXPECT_EQ(Run(u"SELECT id FROM t WHERE 'X' = ANY (SELECT b FROM t)"), Rows{});
    const Rows all{{"1"}, {"2"}, {"3"}, {"4"}};
    EXPECT_EQ(Sorted(RunCaseInsensitive(u"SELECT id FROM t WHERE 'X' IN (SELECT b FROM t)")), all);
    EXPECT_EQ(Sorted(RunCaseInsensitive(u"SELECT id FROM t WHERE 'X' = ANY (SELECT b FROM t)")), all);
    // A value the result column cannot hold as it is is compared, not looked up by key.
    EXPECT_EQ(Run(u"SELECT id FROM t WHERE 10.5 IN (SELECT a FROM t)"), Rows{});
    // c * 20 gives 10, NULL, 30 and 40, and only 10 occurs in a, at id 1. The integer column is
    // compared with a computed result here.
    EXPECT_EQ(Run(u"SELECT id FROM t WHERE a IN (SELECT c * 20 FROM t)"), (Rows{{"1"}}));
    EXPECT_EQ(Run(u"SELECT id FROM t WHERE 'xxxxxxxxxxz' IN (SELECT b FROM t)"), Rows{});
}

TEST_F(SubQueries, APreparedStatementRunsItsSubQueryWithEachParameter) {
    TQRDQuery& query = NewQuery(u"SELECT id FROM t WHERE a IN (SELECT a FROM t WHERE id = :p)");
    query.ParamByName(u"p")->SetAsInteger(1);
    query.Open();
    EXPECT_EQ(ReadRows(query), (Rows{{"1"}}));
    query.Close();
    // The second run must not reuse the sub-query result of the first: p = 1 selects a = 10 and so
    // id 1, p = 2 selects a = 20 and so ids 2 and 4.
    query.ParamByName(u"p")->SetAsInteger(2);
    query.Open();
    EXPECT_EQ(Sorted(ReadRows(query)), (Rows{{"2"}, {"4"}}));
    query.Close();
    // A correlated sub-query with a parameter of its own.
    TQRDQuery& correlated = NewQuery(u"SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE u.t_id = t.id AND u.id > :p)");
    correlated.ParamByName(u"p")->SetAsInteger(0);
    correlated.Open();
    EXPECT_EQ(Sorted(ReadRows(correlated)), (Rows{{"1"}, {"3"}}));
    correlated.Close();
    // With u.id > 2 the rows of u that belong to t.id 1 fall away, and only u.id 3 with t_id 3 is
    // left.
    correlated.ParamByName(u"p")->SetAsInteger(2);
    correlated.Open();
    EXPECT_EQ(ReadRows(correlated), (Rows{{"3"}}));
    correlated.Close();
}

TEST_F(SubQueries, TheParserCreatesTheNodeUnprepared) {
    // Neither the lexer nor the expression gets a session, so parsing alone has to build the node.
    // The left operand a becomes its SourceNode, and no query has been prepared yet.
    TQRDLexer lexer(u"a IN (SELECT x FROM w)", nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TQRDExpression expression(nullptr, nullptr);
    expression.ParseForBooleanExpression(&lexer);
    auto* node = dynamic_cast<TQRDExprNodeSubQuery*>(expression.RootExprNode());
    ASSERT_NE(node, nullptr);
    EXPECT_FALSE(node->Prepared());
    EXPECT_EQ(node->Operator, doSubQueryIN);
    EXPECT_NE(node->SourceNode(), nullptr);
    EXPECT_EQ(node->ClassName(), u"TQRDExprNodeSubQuery");
}

TEST_F(SubQueries, AResetMakesTheKeptResultStale) {
    // The test appends a row to e, so UseCopy comes first, before the database handle is taken.
    UseCopy();
    TQRDExpression expression(database->Handle(), nullptr);
    expression.SetDatabaseName("qdb");
    TQRDLexer lexer(u"EXISTS (SELECT * FROM e)", nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    expression.ParseForBooleanExpression(&lexer);
    auto* node = dynamic_cast<TQRDExprNodeSubQuery*>(expression.RootExprNode());
    ASSERT_NE(node, nullptr);
    // The first evaluation runs the query on the empty table and keeps false as its result.
    EXPECT_FALSE(expression.GetResult());
    EXPECT_FALSE(node->Correlated());
    {
        // The block destroys the table object before the expression is evaluated again; the posted
        // row stays.
        TQRDTable table(nullptr);
        table.SetDatabaseName("qdb");
        table.SetTableName(u"e");
        table.Open();
        table.Append();
        table.Fields()[0]->SetAsInteger(1);
        table.Post();
    }
    // The kept result answers until the statement runs again.
    EXPECT_FALSE(expression.GetResult());
    // Still one run: the answer above came from the kept result, although e has a row by now.
    EXPECT_EQ(node->Query()->SubQueryRuns(), 1);
    expression.ResetSubQueries();
    EXPECT_TRUE(expression.GetResult());
    EXPECT_TRUE(expression.GetResult());
    // Two evaluations after the reset add only one run, since the first of them keeps its result
    // again.
    EXPECT_EQ(node->Query()->SubQueryRuns(), 2);
}

TEST_F(SubQueries, ACorrelatedNodeNeedsAnOuterOperator) {
    TQRDExpression expression(database->Handle(), nullptr);
    expression.SetDatabaseName("qdb");
    TQRDLexer lexer(u"EXISTS (SELECT * FROM u WHERE u.t_id = t.id)", nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    expression.ParseForBooleanExpression(&lexer);
    auto* node = dynamic_cast<TQRDExprNodeSubQuery*>(expression.RootExprNode());
    ASSERT_NE(node, nullptr);
    // Parsing is enough to find the correlation: t is not among the tables of the sub-query, so
    // t.id must come from outside.
    EXPECT_TRUE(node->Correlated());
    EXPECT_TRUE(expression.CorrelatedSubQueriesExists());
    // The expression stands alone, with no outer query to supply t.id, so evaluating it raises an
    // error instead of treating the field as NULL.
    EXPECT_EQ(ErrorOf([&] { expression.GetResult(); }), std::make_pair(12426, Native("Nil pointer occured", 12426)));
    // IN, ANY and ALL need their left operand.
    EXPECT_EQ(ErrorOf([&] {
                  // The first nullptr stands where the left operand belongs. The constructor
                  // itself throws, so no node without an operand comes into being.
                  TQRDExprNodeSubQuery bare(&expression, doSubQueryIN, nullptr, false, nullptr, doEQ, false, false);
              }),
              std::make_pair(10850, Native("Error parsing subquery - no argumnet passed", 10850)));
}

TEST_F(SubQueries, ErrorsOfTheSubQueryPassThrough) {
    // An outer field that no table of the statement has.
    EXPECT_EQ(ErrorText(u"SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE u.t_id = nosuch.id)"),
              Native("Field 'nosuch.id' not found", 11764));
    // An outer reference two levels out is not bound: the middle query has no such field.
    EXPECT_EQ(ErrorOf([&] {
                  Run(u"SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE EXISTS (SELECT * FROM w WHERE w.x = t.a))");
              }).first,
              12432);
    // A missing column and a missing table inside the sub-query keep their own error numbers; the
    // outer statement does not wrap them in a general one.
    EXPECT_EQ(ErrorOf([&] { Run(u"SELECT id FROM t WHERE a IN (SELECT nosuch FROM w)"); }).first, 10305);
    EXPECT_EQ(ErrorOf([&] { Run(u"SELECT id FROM t WHERE a IN (SELECT x FROM nosuch)"); }).first, 10303);
}

TEST_F(SubQueries, ACopiedNodePreparesItsOwnQuery) {
    TQRDLexer lexer(u"x > ANY (SELECT a FROM t)", nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TQRDExpression source(nullptr, nullptr);
    source.ParseForBooleanExpression(&lexer);
    auto sourceNode = dynamic_cast<TQRDExprNodeSubQuery*>(source.RootExprNode());
    ASSERT_NE(sourceNode, nullptr);
    TQRDExpression target(nullptr, nullptr);
    // The copy is made for target and becomes its root, so it no longer hangs on the expression it
    // was copied from.
    target.SetRootExprNode(sourceNode->MakeCopy(&target));
    auto* copy = dynamic_cast<TQRDExprNodeSubQuery*>(target.RootExprNode());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(copy->Prepared());
    // Two nodes sharing one query object would break as soon as either expression let go of it.
    EXPECT_NE(copy->Query(), sourceNode->Query());
    EXPECT_EQ(copy->ComparisonOperator(), doGT);
    EXPECT_EQ(copy->Operator, doSubQueryANY);
    // The source goes; the copy's query stands on its own.
    source.SetRootExprNode(nullptr);
    // From here on sourceNode must not be used, because its expression has dropped it. Reading the
    // parsed FROM list through the copy shows that the command was copied in depth, not pointed
    // to.
    EXPECT_EQ(copy->Query()->RootNode()->SelectCommand->FromTables.size(), 1u);
    EXPECT_EQ(copy->QueryHeight(), 0);
}

TEST_F(SubQueries, ACopyEvaluatesAfterItsSourceIsFreed) {
    struct Case {
        const char16_t* Text;
        bool Expected;
    };
    // w.x holds 10 and 30. So 10 > ANY is false, as 10 is above neither value, while the other
    // three conditions are true.
    for (const Case& c : {Case{u"EXISTS (SELECT * FROM w WHERE x > 20)", true}, Case{u"10 IN (SELECT x FROM w)", true},
                          Case{u"10 > ANY (SELECT x FROM w)", false}, Case{u"(SELECT MIN(x) FROM w) = 10", true}}) {
        SCOPED_TRACE(platform::WideToUtf8(c.Text));
        auto source = std::make_unique<TQRDExpression>(database->Handle(), nullptr);
        source->SetDatabaseName("qdb");
        TQRDLexer lexer(c.Text, nullptr);
        ASSERT_TRUE(lexer.GetNextCommand());
        source->ParseForBooleanExpression(&lexer);
        // The source runs its query first; the copy starts unprepared all the same.
        EXPECT_EQ(source->GetResult(), c.Expected);
        TQRDExpression copy(database->Handle(), nullptr);
        // The copy is taken from an expression that has already run, and the source is destroyed
        // before the copy is evaluated. A pointer left into the source's query would dangle at
        // that point.
        copy.Assign(source.get(), true);
        source.reset();
        EXPECT_EQ(copy.GetResult(), c.Expected);
    }
}

TEST_F(SubQueries, ACopyOfAStatementRunsAfterItsSourceIsFreed) {
    // A statement's every execution runs a copy of its sub-query nodes; here the parsed
    // statement is copied and the original freed before the copy runs.
    TQRDSQLDatabaseParams params;
    params.Session = database->Handle();
    params.ParamsSet = true;
    params.DatabaseName = "qdb";
    params.RequestLive = false;
    // EXISTS holds for ids 1 and 3 and the IN condition for id 1 alone, so one row comes back. The
    // statement has both a correlated and an uncorrelated node to copy.
    TQRDLexer lexer(u"SELECT id FROM t WHERE EXISTS (SELECT * FROM u WHERE u.t_id = t.id) AND a IN (SELECT x FROM w)",
                    nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    auto original = std::make_unique<TQRDSQLUnion>(&lexer, params, nullptr, false);
    std::unique_ptr<TQRDSQLCommand> copy = original->MakeCopy(nullptr, nullptr);
    original.reset();
    bool readOnly = false;
    copy->ExecSQL(true, false, readOnly);
    // The result is reached through a plain pointer obtained from copy, which stays alive until
    // the rows have been read.
    TQRDDataSet* result = copy->GetResultDataset();
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(ReadRows(*result), (Rows{{"1"}}));
}

// x op [NOT] ANY / ALL and x [NOT] IN over one-column tables of up to two values from
// {NULL, 1, 5}, for x in {NULL, 1, 5}: the value and the WHERE reading against SQL's rules.
class ThreeValued : public QueryFixture {
protected:
    // False, true and unknown; unknown is what SQL shows as NULL.
    enum Truth { F, T, U };
    struct Op {
        const char* Text;
        TQRDDataOperator Code;
    };
    static bool Holds(TQRDDataOperator Op, int X, int V) {
        switch (Op) {
            case doEQ: return X == V;
            case doNE: return X != V;
            case doGT: return X > V;
            case doLT: return X < V;
            case doGE: return X >= V;
            // Only doLE is left for the default, as the ops list of the model passes just these
            // six operators. A new operator needs a case of its own, or it would be read as <=.
            default: return X <= V;
        }
    }
    // 0 stands for NULL.
    static Truth Expected(int X, const std::vector<int>& Values, TQRDDataOperator Op, bool All, bool Not) {
        Truth truth;
        // The empty list comes before the test for a NULL x, because over no values ALL is true
        // and ANY is false whatever x is.
        if (Values.empty()) {
            truth = All ? T : F;
        } else if (X == 0) {
            truth = U;
        } else {
            bool anyTrue = false, anyFalse = false, anyNull = false;
            for (int v : Values) {
                if (v == 0) anyNull = true;
                else if (Holds(Op, X, v)) anyTrue = true;
                else anyFalse = true;
            }
            // One false comparison settles ALL and one true comparison settles ANY, even beside a
            // NULL. A NULL counts only when nothing else has decided. For x = 1 over (NULL, 5), =
            // ALL is false because 1 = 5 is false.
            if (All) truth = anyFalse ? F : anyNull ? U : T;
            else truth = anyTrue ? T : anyNull ? U : F;
        }
        // NOT reverses the finished answer and not the single comparisons, and unknown stays
        // unknown. In the example above, = NOT ALL is therefore true.
        if (Not && truth != U) truth = truth == T ? F : T;
        return truth;
    }
    static std::string Text(Truth Value) { return Value == U ? "NULL" : Value == T ? "True" : "False"; }
    static std::string XText(int X) { return X == 0 ? "NULL" : std::to_string(X); }
    static std::string ListText(const std::vector<int>& Values) {
        std::string text = "(";
        for (size_t i = 0; i < Values.size(); ++i) text += (i > 0 ? ", " : "") + XText(Values[i]);
        return text + ")";
    }

    void SetUp() override {
        QueryFixture::SetUp();
        UseCopy();
        // All ten combinations of at most two values, with 0 for NULL. The position matters:
        // lists[i] fills the table named l followed by i, and the tests find the model's values
        // through the same number.
        lists = {{}, {0}, {1}, {5}, {0, 0}, {0, 1}, {0, 5}, {1, 1}, {1, 5}, {5, 5}};
        for (size_t i = 0; i < lists.size(); ++i) {
            std::vector<std::vector<Cell>> rows;
            for (int v : lists[i]) rows.push_back({v == 0 ? Cell::N() : Cell(v)});
            CreateFixtureTable(*database, W("l" + std::to_string(i)), {{u"v", aftInteger}}, u"", rows);
        }
        // xs supplies the x values of the model, NULL among them, and one has a single row, so a
        // condition selected from it gives exactly one value.
        CreateFixtureTable(*database, u"xs", {{u"k", aftInteger}}, u"", {{Cell::N()}, {1}, {5}});
        CreateFixtureTable(*database, u"one", {{u"id", aftInteger}}, u"", {{1}});
    }

    std::vector<std::vector<int>> lists;
};

TEST_F(ThreeValued, KnownAnswersAsValuesAndInWhere) {
    struct Case {
        const char* Expr;
        const char* Value;
    };
    // The tables hold: l0 (), l1 (NULL), l2 (1), l5 (NULL, 1), l6 (NULL, 5), l9 (5, 5).
    const std::vector<Case> cases{
        {"0 > ANY (SELECT v FROM l5)", "NULL"},
        {"5 > ANY (SELECT v FROM l5)", "True"},
        {"5 = ALL (SELECT v FROM l9)", "True"},
        {"5 = ALL (SELECT v FROM l6)", "NULL"},
        {"5 = ALL (SELECT v FROM l0)", "True"},
        {"1 = NOT ANY (SELECT v FROM l5)", "False"},
        {"1 = NOT ALL (SELECT v FROM l6)", "True"},
        {"NULL = ANY (SELECT v FROM l1)", "NULL"},
        {"NULL = NOT ANY (SELECT v FROM l1)", "NULL"},
        {"1 < NOT ALL (SELECT v FROM l0)", "False"},
        {"1 = ANY (SELECT v FROM l0)", "False"},
        {"NULL IN (SELECT v FROM l1)", "NULL"},
        {"NULL NOT IN (SELECT v FROM l2)", "NULL"},
        {"1 NOT IN (SELECT v FROM l1)", "NULL"},
        {"1 IN (SELECT v FROM l0)", "False"},
        {"1 NOT IN (SELECT v FROM l0)", "True"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expr);
        EXPECT_EQ(Run(W(std::string("SELECT ") + c.Expr + " FROM one")), (Rows{{c.Value}}));
        // WHERE keeps a row only when the condition is true; false and NULL both drop it.
        const Rows kept = std::string(c.Value) == "True" ? Rows{{"1"}} : Rows{};
        EXPECT_EQ(Run(W(std::string("SELECT id FROM one WHERE ") + c.Expr)), kept);
    }
}

TEST_F(ThreeValued, EveryCaseOfTheModel) {
    // The order matters: the WHERE part below finds the operator text again from the position of
    // the form.
    const std::vector<Op> ops{{"=", doEQ}, {"<>", doNE}, {">", doGT}, {"<", doLT}, {">=", doGE}, {"<=", doLE}};
    for (size_t l = 0; l < lists.size(); ++l) {
        const std::string table = "l" + std::to_string(l);
        // The values: one statement per list, one column per form.
        std::string sql = "SELECT k";
        struct Form {
            TQRDDataOperator Op;
            bool All;
            bool Not;
            bool In;
        };
        // Each entry describes one column of the statement, so the two must grow together. Six
        // operators with ANY or ALL, each with or without NOT, make 24 forms, and IN and NOT IN
        // bring them to 26.
        std::vector<Form> forms;
        for (const Op& op : ops)
            for (bool all : {false, true})
                for (bool negated : {false, true}) {
                    sql += std::string(", k ") + op.Text + (negated ? " NOT" : "") + (all ? " ALL" : " ANY") +
                           " (SELECT v FROM " + table + ")";
                    forms.push_back({op.Code, all, negated, false});
                }
        for (bool negated : {false, true}) {
            sql += std::string(", k") + (negated ? " NOT" : "") + " IN (SELECT v FROM " + table + ")";
            // IN is modelled as = ANY, and NOT IN as its negation.
            forms.push_back({doEQ, false, negated, true});
        }
        sql += " FROM xs";
        const Rows rows = Sorted(Run(W(sql)));
        // One row for each x in xs. A wrong count stops the test before any row is read.
        ASSERT_EQ(rows.size(), 3u);
        for (const Row& row : rows) {
            const int x = row[0] == "NULL" ? 0 : std::stoi(row[0]);
            for (size_t f = 0; f < forms.size(); ++f) {
                const Form& form = forms[f];
                SCOPED_TRACE("x = " + XText(x) + " over " + ListText(lists[l]) + ", form " + std::to_string(f));
                // Column 0 is k itself, so form f stands in column f + 1.
                EXPECT_EQ(row[f + 1], Text(Expected(x, lists[l], form.Op, form.All, form.Not)));
            }
        }
        // The WHERE reading: the rows of x whose value is true.
        for (size_t f = 0; f < forms.size(); ++f) {
            const Form& form = forms[f];
            std::string condition;
            // The two IN forms have numbers 24 and 25 and must be taken here: f / 4 would give 6
            // for them, past the end of ops.
            if (form.In) {
                condition = std::string("k") + (form.Not ? " NOT" : "") + " IN (SELECT v FROM " + table + ")";
            } else {
                // Four forms in a row share an operator. Form 13 gives 13 / 4 = 3, the "<", and
                // the remainder 1 is the negated ANY: k < NOT ANY.
                condition = std::string("k ") + ops[f / 4].Text + (form.Not ? " NOT" : "") + (form.All ? " ALL" : " ANY") +
                            " (SELECT v FROM " + table + ")";
            }
            Rows expected;
            // Both false and unknown leave x out, so a WHERE that took NULL for true would show up
            // as an extra row.
            for (int x : {0, 1, 5})
                if (Expected(x, lists[l], form.Op, form.All, form.Not) == T) expected.push_back({XText(x)});
            SCOPED_TRACE(condition);
            EXPECT_EQ(Sorted(Run(W("SELECT k FROM xs WHERE " + condition))), Sorted(expected));
        }
    }
}

// Nesting and height bounds.
class SubQueryBounds : public QueryFixture {
public:
    // Gives the thread function below, which holds only a pointer to the fixture, a public way to
    // Run.
    Rows RunOnThisThread(const std::u16string& SQL) { return Run(SQL); }
};

TEST_F(SubQueryBounds, ThirtyTwoNestedSubQueriesRunOnASmallThread) {
    std::u16string sql = u"SELECT id FROM t WHERE id = 1";
    // Each round wraps the whole statement once more, so the text ends up with 32 sub-queries
    // around the innermost condition id = 1, and every level passes on the id 1.
    for (int i = 0; i < 32; ++i) sql = u"SELECT id FROM t WHERE id IN (" + sql + u")";
    // 32 nested levels parse, run and free on a thread of 2 MiB.
    Rows rows;
    std::string error;
    {
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        // The small stack is the point of the test: recursion over the nested levels has to fit
        // into 2 MiB in parsing, running and freeing.
        pthread_attr_setstacksize(&attributes, 2 * 1024 * 1024);
        struct Work {
            SubQueryBounds* Self;
            std::u16string* SQL;
            Rows* Out;
            std::string* Error;
        } work{this, &sql, &rows, &error};
        pthread_t thread;
        ASSERT_EQ(pthread_create(
                      &thread, &attributes,
                      [](void* Argument) -> void* {
                          auto* w = static_cast<Work*>(Argument);
                          // An exception that left the thread function would end the process, so
                          // its text is handed over and checked after the join.
                          try {
                              *w->Out = w->Self->RunOnThisThread(*w->SQL);
                          } catch (const std::exception& e) {
                              *w->Error = e.what();
                          }
                          return nullptr;
                      },
                      &work),
                  0);
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attributes);
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(rows, (Rows{{"1"}}));
    // One level more than allowed. "SELECT id FROM t WHERE id IN (" is 30 characters long and ends
    // with the parenthesis, so the 33rd one stands at column 32 * 30 + 30 = 990.
    const std::u16string deeper = u"SELECT id FROM t WHERE id IN (" + sql + u")";
    const auto [code, text] = ErrorOf([&] { Run(deeper); });
    EXPECT_EQ(code, 12534) << text;
    // The 33rd "(": after 32 times "SELECT id FROM t WHERE id IN (".
    EXPECT_EQ(text, Native("Expression is nested too deeply (more than 32 levels) at line 1, column " +
                               std::to_string(32 * 30 + 30),
                           12534));
}

TEST_F(SubQueryBounds, TheHeightOfASubQueryCountsInItsCondition) {
    // x - 1 - … - 1 = 0 with n subtractions is n + 2 levels high.
    const auto inner = [](int Subtractions) {
        std::string where = "x";
        for (int i = 0; i < Subtractions; ++i) where += " - 1";
        return "SELECT x FROM w WHERE " + where + " = 0";
    };
    // A WHERE of 999 levels: the sub-query stands at 1,000 and its comparison at 1,001.
    const auto [code, text] = ErrorOf([&] { Run(W("SELECT id FROM t WHERE a = (" + inner(997) + ")")); });
    EXPECT_EQ(code, 12534) << text;
    // One subtraction fewer gives 998 levels for the WHERE, 999 for the sub-query and 1,000 for
    // the comparison, which is still accepted. No row comes back, because neither 10 nor 30 less
    // 996 is 0, and a scalar sub-query without rows gives NULL.
    EXPECT_EQ(Run(W("SELECT id FROM t WHERE a = (" + inner(996) + ")")), Rows{});
}

}  // namespace
}  // namespace qrd::query_test
