/*
 * Checks when a sub-query node prepares, opens and closes its query, which value it gives, and how
 * the parser builds such nodes from text. The nodes get their query from a creator that is
 * registered globally; a guard points it at a fake that supplies rows and counts calls.
 * Construction prepares the query, the first GetDataValue opens it, and later calls within one
 * execution reuse the result or the open query. ResetSubQueries begins the next execution, which
 * is when changed parameter values take effect. The fixture shares one fake across a test, so
 * loops either reset its counters or install a fake of their own.
 */
#include "qr4/expressions/QR4ExprSubQuery.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "tests/qr4/expressions/AODoubles.h"
#include "tests/qr4/expressions/ExprTestSupport.h"
#include "tests/qr4/expressions/SourceDoubles.h"

namespace qr4 {
namespace {

using namespace expr_test;

RaisedError Raised(int32_t Code, const std::string& Text) { return {Code, WithCode(Text, Code)}; }

Variant I(int64_t v) { return Variant::FromInt64(v); }

// A NULL constant still needs a type, so it is cleared to a 32-bit integer. That is why the IN
// test expects aftInteger for a NULL operand and aftLargeint for one made from an int64.
TQR4ExprNodePtr Constant(const Variant& v) {
    auto node = std::make_unique<TQR4ExprNodeConst>();
    if (v.IsNull()) node->Value.Clear(bftSignedInt32);
    else node->Value.SetAsVariant(v);
    return node;
}

// "T", "F" or "NULL".
std::string Truth(const TQR4Variant* v) { return v->IsNull() ? "NULL" : v->AsBoolean() ? "T" : "F"; }

struct SubQueries : ::testing::Test {
    SubQueries() : Guard(Data) {}
    // Declared before Guard, which is constructed with it, so the fake exists first and is
    // destroyed last.
    FakeSubQueryData Data;
    SubQueryCreatorGuard Guard;
};

TEST_F(SubQueries, AScalarRunsOnceAndKeepsItsValue) {
    Data.Rows = [](const auto&) { return std::vector<Variant>{I(7)}; };
    TQR4ExprNodeSubQuery node("SELECT MAX(a) FROM t", nullptr, false, "db", "s", false, nullptr);
    // The constructor has already prepared the query but not opened it; the rows are fetched when
    // a value is first asked for.
    EXPECT_EQ(Data.Prepares, 1);
    EXPECT_EQ(Data.Opens, 0);
    for (int row = 0; row < 3; ++row) EXPECT_EQ(node.GetDataValue()->AsInt64(), 7) << row;
    EXPECT_EQ(Data.Opens, 1);
    EXPECT_EQ(Data.Closes, 1);
    EXPECT_EQ(Data.Texts, (std::vector<std::string>{"SELECT MAX(a) FROM t"}));
    // Even after the value 7 has been read, the node refuses to name its type.
    EXPECT_EQ(ErrorOf([&] { node.GetDataType(); }), Raised(30283, "Cannot determine expression type"));
}

TEST_F(SubQueries, AScalarNeedsExactlyOneRow) {
    const struct {
        std::vector<Variant> Rows;
        RaisedError Error;
    } cases[] = {
        {{}, Raised(10848, "Subquery returns no rows")},
        {{I(1), I(2)}, Raised(10849, "Subquery returns multiple rows")},
    };
    for (const auto& c : cases) {
        Data.Rows = [&](const auto&) { return c.Rows; };
        // The fake is shared by the cases, so its counters start again here; otherwise the second
        // case would count the first one's open and close as well.
        Data.Opens = Data.Closes = 0;
        TQR4ExprNodeSubQuery node("SELECT a FROM t", nullptr, false, "", "", false, nullptr);
        EXPECT_EQ(ErrorOf([&] { node.GetDataValue(); }), c.Error) << c.Rows.size();
        // The query is closed although the read failed, and the failure uses up the execution: the
        // next call gives NULL without a second open.
        EXPECT_EQ(Data.Closes, 1) << c.Rows.size();
        // The rest of the execution gives NULL.
        EXPECT_TRUE(node.GetDataValue()->IsNull()) << c.Rows.size();
        EXPECT_EQ(Data.Opens, 1) << c.Rows.size();
    }
}

TEST_F(SubQueries, InLocatesTheLeftOperandInTheFirstField) {
    // The list holds a NULL, yet 3 IN (1, 2, NULL) gives F and its NOT form T. A NULL operand is
    // located like a value and gives T.
    Data.Rows = [](const auto&) { return std::vector<Variant>{I(1), I(2), Variant::Null()}; };
    const struct {
        Variant X;
        bool Not;
        const char* Result;
    } cases[] = {
        {I(1), false, "T"}, {I(3), false, "F"}, {Variant::Null(), false, "T"},
        {I(1), true, "F"},  {I(3), true, "T"},
    };
    for (const auto& c : cases) {
        Data.Opens = Data.Closes = 0;
        {
            // The node takes over the operand and lives in a block of its own, so it is gone
            // before the next case resets the counters.
            TQR4ExprNodeSubQueryIN node("SELECT a FROM t", nullptr, false, "", "", c.Not, Constant(c.X));
            EXPECT_EQ(Truth(node.GetDataValue()), c.Result);
            EXPECT_EQ(Truth(node.GetDataValue()), c.Result);
            EXPECT_EQ(node.GetDataType(), c.X.IsNull() ? aftInteger : aftLargeint);
            EXPECT_EQ(Data.Opens, 1);
            EXPECT_EQ(Data.Closes, 0);  // open for the rest of the execution
        }
    }
    TQR4ExprNodeSubQueryIN bare("SELECT a FROM t", nullptr, false, "", "", false, nullptr);
    // A missing operand is accepted by the constructor and reported at the first evaluation.
    EXPECT_EQ(ErrorOf([&] { bare.GetDataValue(); }),
              Raised(10850, "Error parsing subquery with IN - no argumnet passed"));
}

TEST_F(SubQueries, ExistsAsksWhetherTheQueryHasARow) {
    const struct {
        std::vector<Variant> Rows;
        bool Not;
        const char* Result;
    } cases[] = {
        {{I(9)}, false, "T"}, {{}, false, "F"}, {{I(9)}, true, "F"}, {{}, true, "T"},
    };
    for (const auto& c : cases) {
        Data.Rows = [&](const auto&) { return c.Rows; };
        Data.Opens = Data.Closes = 0;
        TQR4ExprNodeSubQueryExists node("SELECT * FROM t WHERE a > 5", nullptr, false, "", "", c.Not, nullptr);
        EXPECT_EQ(Truth(node.GetDataValue()), c.Result);
        EXPECT_EQ(Truth(node.GetDataValue()), c.Result);
        // The answer is kept after the first call, so the query can be closed at once. The IN node
        // differs: it stays open because each row may look up another operand.
        EXPECT_EQ(Data.Opens, 1);
        EXPECT_EQ(Data.Closes, 1);
    }
}

TEST_F(SubQueries, FailuresPassOnAndCloseTheQuery) {
    Data.FailPrepare = true;
    // Preparing takes place in the constructor, so the error leaves from there and no node comes
    // into being.
    EXPECT_EQ(ErrorOf([&] { TQR4ExprNodeSubQuery node("SELECT a FROM t", nullptr, false, "", "", false, nullptr); }),
              (RaisedError{11111, WithCode("prepare failed", 11111)}));
    Data.FailPrepare = false;

    Data.Rows = [](const auto&) { return std::vector<Variant>{I(1)}; };
    TQR4ExprNodeSubQueryIN in("SELECT a FROM t", nullptr, false, "", "", false, Constant(I(1)));
    Data.FailOpen = true;
    // FailOpen stays in force until it is cleared. A failed open is not counted, which is why
    // Opens is 1 after the call that succeeds.
    EXPECT_EQ(ErrorOf([&] { in.GetDataValue(); }).Code, 11112);
    Data.FailOpen = false;
    // The IN node opens its query again at the next call.
    EXPECT_EQ(Truth(in.GetDataValue()), "T");
    EXPECT_EQ(Data.Opens, 1);
}

TEST(SubQueryCreator, WithoutACreatorTheNodeNamesTheQueryComponent) {
    // This test does without the fixture, which would install a creator. The creator is global, so
    // one left behind by another test would show up here.
    ASSERT_FALSE(QR4ExprLinkCreators().SubQuerySourceCreator);
    try {
        TQR4ExprNodeSubQuery node("SELECT a FROM t", nullptr, false, "", "", false, nullptr);
        ADD_FAILURE() << "no error";
    } catch (const platform::EAbstractError& e) {
        EXPECT_STREQ(e.what(), "Abstract method called: TQR4Query.Create");
    }
}

// One statement run twice: the parameter p changes between the executions.
TEST_F(SubQueries, EachExecutionRunsTheQueryWithItsParameterValues) {
    // c = 1: a = 10 (scalar) or 5 (IN, EXISTS); c = 2: a = 20 or nothing.
    auto rowsFor = [](bool Scalar) {
        return [Scalar](const std::map<std::u16string, Variant>& Params) {
            const int64_t c = Params.at(u"p").ToInt64();
            if (Scalar) return std::vector<Variant>{I(c * 10)};
            return c == 1 ? std::vector<Variant>{I(5)} : std::vector<Variant>{};
        };
    };
    enum Kind { Scalar, In, Exists };
    // ClosesAtReset is 1 for IN alone, because its query is still open when the reset comes; the
    // other two closed theirs during the first evaluation.
    const struct {
        Kind K;
        const char* First;
        const char* Second;
        int ClosesAtReset;
    } cases[] = {
        {Scalar, "10", "20", 0},
        {In, "T", "F", 1},
        {Exists, "T", "F", 0},
    };
    for (const auto& c : cases) {
        // The run without a reset is the counter-check: p changes to 2 as well, but the node must
        // keep its first result and not open again.
        for (bool reset : {true, false}) {
            FakeSubQueryData data;
            // For the time of this block the creator serves the local fake instead of the
            // fixture's, so the counts start from zero for each combination.
            SubQueryCreatorGuard guard(data);
            data.Rows = rowsFor(c.K == Scalar);
            platform::TParams params;
            params.CreateParam(platform::ftInteger, u"p")->SetAsInteger(1);
            TQR4Expression expression;
            expression.SetParams(&params);
            TQR4ExprNodePtr node;
            if (c.K == Scalar) {
                node = std::make_unique<TQR4ExprNodeSubQuery>("SELECT MAX(a) FROM t WHERE c = :`p`",
                                                              expression.Params(), false, "", "", false, nullptr);
            } else if (c.K == In) {
                node = std::make_unique<TQR4ExprNodeSubQueryIN>("SELECT a FROM t WHERE c = :`p`", expression.Params(),
                                                                false, "", "", false, Constant(I(5)));
            } else {
                node = std::make_unique<TQR4ExprNodeSubQueryExists>("SELECT a FROM t WHERE c = :`p`",
                                                                    expression.Params(), false, "", "", false,
                                                                    nullptr);
            }
            TQR4Expression run(std::move(node));
            run.SetParams(expression.Params());
            // Converts the result at once, so that both executions can be compared as text: a
            // scalar as its number, the other forms as a truth value.
            auto text = [&] {
                const TQR4Variant* v = run.GetValue(true);
                return c.K == Scalar ? v->AsString() : Truth(v);
            };
            const std::string label = std::to_string(c.K) + (reset ? " reset" : "");
            EXPECT_EQ(text(), c.First) << label;
            run.Params()->ParamByName(u"p")->SetAsInteger(2);
            // Taken before the reset because a scalar or EXISTS has already closed once by now;
            // the difference counts just the closes that the reset causes.
            const int closes = data.Closes;
            if (reset) {
                run.ResetSubQueries();
                EXPECT_EQ(data.Closes - closes, c.ClosesAtReset) << label;
            }
            EXPECT_EQ(text(), reset ? c.Second : c.First) << label;
            EXPECT_EQ(data.Prepares, 1) << label;
            // Stops the test if the count is wrong, since the lines below index the values
            // recorded per open.
            ASSERT_EQ(data.Opens, reset ? 2 : 1) << label;
            EXPECT_EQ(data.ParamsAtOpen[0].at(u"p").ToInt64(), 1) << label;
            if (reset) {
                EXPECT_EQ(data.ParamsAtOpen[1].at(u"p").ToInt64(), 2) << label;
            }
        }
    }
}

// Parses Text as a condition of an expression holding Params.
std::unique_ptr<Parsed> ParseWithParams(const std::string& Text, const platform::TParams* Params) {
    auto p = std::make_unique<Parsed>();
    p->Lexer = std::make_unique<TQR4Lexer>(Text, nullptr);
    p->Lexer->GetNextCommand();
    // The parameters must be set before parsing, because the sub-query nodes are built and
    // prepared during the parse and receive them there.
    p->Expression.SetParams(Params);
    p->Expression.ParseForBooleanExpression(p->Lexer.get());
    return p;
}

// Writes each token as its type and text, so two statements that differ in spacing or in how a
// name is quoted can be compared by what the lexer reads.
std::vector<std::string> Tokens(const std::string& Text) {
    TQR4Lexer lexer(Text, nullptr);
    std::vector<std::string> out;
    if (!lexer.GetNextCommand()) return out;
    TToken t;
    for (bool more = lexer.GetCurrentToken(t); more; more = lexer.GetNextToken(t)) {
        out.push_back(std::to_string(t.TokenType) + ":" + t.Text);
    }
    return out;
}

TEST_F(SubQueries, TheParserBuildsEachFormOnce) {
    // One prepare per text shows that the parser builds the node once and doesn't repeat it while
    // it tries a form. In the second case 8 equals 7 + 1, so the sub-query also works inside
    // arithmetic. In the OR case x is 2, which makes the left side false and leaves the result to
    // EXISTS.
    const struct {
        const char* Text;
        std::vector<Variant> Rows;
        const char* Result;
        const char* Query;
    } cases[] = {
        {"7 = (SELECT MAX(a) FROM t)", {I(7)}, "T", "SELECT MAX ( a ) FROM t"},
        {"8 = (SELECT MAX(a) FROM t) + 1", {I(7)}, "T", "SELECT MAX ( a ) FROM t"},
        {"1 IN (SELECT a FROM t)", {I(2), I(1)}, "T", "SELECT a FROM t"},
        {"3 NOT IN (SELECT a FROM t)", {I(2), I(1)}, "T", "SELECT a FROM t"},
        {"EXISTS (SELECT * FROM t WHERE a > 5)", {I(9)}, "T", "SELECT * FROM t WHERE a > 5"},
        {"NOT EXISTS (SELECT * FROM t WHERE a > 5)", {I(9)}, "F", "SELECT * FROM t WHERE a > 5"},
        {"x = 1 OR EXISTS (SELECT * FROM t)", {}, "F", "SELECT * FROM t"},
        {"EXISTS (SELECT * FROM t) AND 1 = 1", {I(1)}, "T", "SELECT * FROM t"},
    };
    for (const auto& c : cases) {
        FakeSubQueryData data;
        SubQueryCreatorGuard guard(data);
        data.Rows = [&](const auto&) { return c.Rows; };
        auto p = ParseCondition(c.Text);
        EXPECT_EQ(data.Prepares, 1) << c.Text;
        ASSERT_EQ(data.Texts.size(), 1u) << c.Text;
        EXPECT_EQ(data.Texts[0], c.Query) << c.Text;
        FakeAO leaf("t", "", {{"x", aftInteger}});
        leaf.Row = {I(2)};
        p->Expression.AssignAO(&leaf);
        // Three evaluations stand for three rows of the outer query; the single open checked below
        // shows that they share one execution.
        for (int row = 0; row < 3; ++row) EXPECT_EQ(Truth(p->Expression.GetValue(true)), c.Result) << c.Text;
        EXPECT_EQ(data.Opens, 1) << c.Text;
    }
}

TEST_F(SubQueries, TheTextIsWrittenAgainTokenByToken) {
    platform::TParams params;
    params.CreateParam(platform::ftInteger, u"p")->SetAsInteger(4);
    // The text mixes what is easily lost in rewriting: a doubled bracket, a doubled backquote, a
    // doubled quote, and inner parentheses that must not end the sub-query. The parameter :p comes
    // back as :`p`, which the lexer reads as the same token.
    const std::string inner = "SELECT a, t.b, [my]]col], `x``y`, :p, 'it''s' FROM t WHERE (a > 1)";
    auto p = ParseWithParams("x IN (" + inner + ")", &params);
    ASSERT_EQ(Data.Texts.size(), 1u);
    EXPECT_EQ(Data.Texts[0], "SELECT a , t.b , [my]]col] , `x``y` , :`p` , 'it''s' FROM t WHERE ( a > 1 )");
    EXPECT_EQ(Tokens(Data.Texts[0]), Tokens(inner));
    // The outer expression's parameter reaches the query.
    Data.Rows = [](const auto&) { return std::vector<Variant>{}; };
    FakeAO leaf("t", "", {{"x", aftInteger}});
    p->Expression.AssignAO(&leaf);
    // The value doesn't matter here; the call makes the query open, which records the parameter
    // values.
    p->Expression.GetValue(true);
    ASSERT_EQ(Data.ParamsAtOpen.size(), 1u);
    EXPECT_EQ(Data.ParamsAtOpen[0].at(u"p").ToInt64(), 4);
    // A parameter whose name needs quoting.
    Data.Texts.clear();
    ParseCondition("EXISTS (SELECT :`p q` FROM t)");
    ASSERT_EQ(Data.Texts.size(), 1u);
    EXPECT_EQ(Data.Texts[0], "SELECT :`p q` FROM t");
}

TEST_F(SubQueries, ParseErrors) {
    // The closing parenthesis is missing. The second check is of another kind: there the text is
    // correct, and the error from preparing the query leaves the parser unchanged.
    EXPECT_EQ(ParseError("x = (SELECT a FROM t").Code, 30059);
    Data.FailPrepare = true;
    EXPECT_EQ(ParseError("x IN (SELECT a FROM t)"), (RaisedError{11111, WithCode("prepare failed", 11111)}));
}

TEST(SubQueryNesting, TheThirtyThirdNestedSubQueryIsRefused) {
    for (int levels : {32, 33}) {
        FakeSubQueryData data;
        int depth = 0;
        // Installed by hand, as each creation has to parse a further sub-query before it returns.
        // The lambda refers to data and depth of this loop pass, so it must be removed before the
        // pass ends.
        QR4ExprLinkCreators().SubQuerySourceCreator =
            [&](const std::string&, const platform::TParams* Params, bool, const std::string&,
                const std::string&) -> std::unique_ptr<TQR4SubQuerySource> {
            // Preparing the query parses its condition, which holds the next sub-query.
            if (++depth < levels) ParseCondition("x IN (SELECT a FROM t)");
            return std::make_unique<FakeSubQuerySource>(data, Params);
        };
        const RaisedError e = ErrorOf([&] { ParseCondition("x IN (SELECT a FROM t)"); });
        QR4ExprLinkCreators().SubQuerySourceCreator = nullptr;
        if (levels == 32) {
            EXPECT_EQ(e.Code, -1) << e.Message;
            EXPECT_EQ(data.Prepares, 32);
        } else {
            // Column 6 is the opening parenthesis in "x IN (": the position is that of the
            // innermost text, not of the outer statement.
            EXPECT_EQ(e, (RaisedError{12534, WithCode("Expression is nested too deeply (more than 32 levels) at line 1, "
                                                      "column 6",
                                                      12534)}));
        }
    }
    // The count is back at zero: a new parse nests again.
    FakeSubQueryData data;
    SubQueryCreatorGuard guard(data);
    ParseCondition("x IN (SELECT a FROM t)");
    EXPECT_EQ(data.Prepares, 1);
}

}  // namespace
}  // namespace qr4
