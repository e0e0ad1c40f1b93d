// The nodes the parser makes through the creators that query processing registers:
// stored-function calls found in a local session's catalog, variables of sessions and
// stored functions, and sub-queries.

#include "qrd/expressions/QRDExprLinks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/core/local/LocalCursorFixture.h"
#include "tests/qrd/expressions/LinkedNodeFakes.h"

namespace qrd {
namespace {

using namespace expr_test;

// Holds plain text, because the expression and the lexer it comes from are gone when Parse
// returns.
struct Parsed {
    std::string Tree;
    std::string Next;  // the token the lexer is left at, "" at the end
};

// A value expression of Session inside Function.
Parsed Parse(std::u16string_view Text, TQRDBaseSession* Session, TQRDStoredFunctionBase* Function = nullptr) {
    TQRDLexer lexer(Text, nullptr);
    // Moves the lexer to its first command; the parser then starts from the current token.
    lexer.GetNextCommand();
    TQRDExpression expression(Session, nullptr);
    // Has to be set before parsing, since names are resolved to the function's variables while the
    // nodes are being made.
    expression.SetStoredFunction(Function);
    expression.ParseForValueExpression(&lexer);
    Parsed result{PrintTree(expression.RootExprNode()), ""};
    TToken token;
    // Returns false when no token is left, and Next then stays empty.
    if (lexer.GetCurrentToken(token)) result.Next = platform::WideToUtf8(token.Text);
    return result;
}

std::u16string Repeat(std::u16string_view Text, int Count) {
    std::u16string result;
    for (int i = 0; i < Count; ++i) result += Text;
    return result;
}

// A local session of an in-memory database whose catalog is the fake one, made by the
// memory database through the core's catalog creator.
class LinkedNodes : public ::testing::Test {
protected:
    // The order matters: the catalog creator must be in place before the session is made, because
    // the database makes its catalog through it at that time or later, never again for a catalog
    // it already has.
    LinkedNodes() {
        StartUpExpressions();
        TQRDCreators::SetStoredFunctionCatalog(
            [](TQRDDatabaseData* Data) -> TQRDStoredFunctionManager* { return new TFakeFunctionCatalog(Data); });
        Session = local_test::NewSession("");
        // Gives null if the database holds some other kind of manager; the first test asserts that
        // it does not. The database keeps the ownership.
        Catalog = dynamic_cast<TFakeFunctionCatalog*>(Session->DatabaseData()->StoredFunctionsManager());
    }
    // Members are destroyed only after this body has run, so the session is released by hand
    // first, while the expressions are still started. The plain catalog creator is then put back
    // for the tests that follow.
    ~LinkedNodes() override {
        Session.reset();
        TQRDCreators::SetStoredFunctionCatalog(
            [](TQRDDatabaseData* Data) { return new TQRDStoredFunctionManager(Data); });
        ShutDownExpressions();
    }

    // Declared before Session, so the engine is up before the session is made and outlives it.
    local_test::LocalEngineScope engine;
    TLinkedNodesScope links;
    std::unique_ptr<TQRDLocalSession> Session;
    TFakeFunctionCatalog* Catalog = nullptr;
    core_test::TSessionDouble Remote;  // a session that is no local session
};

// Only a bare name that the local catalog knows becomes a call, with or without parentheses and in
// either case: f(a) gives CALL:F(a). G is unknown, F.a is qualified and 'F' is a string, so none
// of them is a call. Without a local session there is no catalog to ask, and F is read as a field.
TEST_F(LinkedNodes, AFunctionOfTheLocalCatalogIsCalledWhereAFieldOfItsNameWouldBeRead) {
    ASSERT_NE(Catalog, nullptr);
    struct Case {
        std::u16string Text;
        TQRDBaseSession* On;
        std::string Tree;
    };
    const std::vector<Case> cases = {
        {u"F(a) + 1", Session.get(), "ADD(CALL:F(a),1)"},
        {u"f(a) * 2", Session.get(), "MUL(CALL:F(a),2)"},
        {u"F + 1", Session.get(), "ADD(CALL:F(),1)"},
        {u"F() - 1", Session.get(), "SUB(CALL:F(),1)"},
        {u"F(F(2) + 1)", Session.get(), "CALL:F(ADD(CALL:F(2),1))"},
        {u"a + F(1)", Session.get(), "ADD(a,CALL:F(1))"},
        {u"G + 1", Session.get(), "ADD(G,1)"},
        {u"F.a + 1", Session.get(), "ADD(F.a,1)"},
        {u"'F' = s", Session.get(), "EQ('F',s)"},
        {u"F + 1", &Remote, "ADD(F,1)"},
        {u"F + 1", nullptr, "ADD(F,1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Text));
        const Parsed parsed = Parse(c.Text, c.On);
        EXPECT_EQ(parsed.Tree, c.Tree);
        EXPECT_EQ(parsed.Next, "") << "the call leaves the lexer after its arguments";
    }
}

// The words must be recognised before the catalog is asked, or a function called NULL could change
// the meaning of a = NULL. The test checks both the tree, against one parsed without a session,
// and the names that were looked up.
TEST_F(LinkedNodes, NullTrueAndExistsKeepTheirMeaningBesideFunctionsOfTheirNames) {
    for (std::u16string_view text : {u"NULL", u"TRUE", u"FALSE", u"a = NULL", u"EXISTS (SELECT 1 FROM t)"}) {
        SCOPED_TRACE(platform::WideToUtf8(text));
        // The fake catalog notes each name it is asked for, so the notes of the previous text are
        // dropped first.
        Catalog->Asked.clear();
        EXPECT_EQ(Parse(text, Session.get()).Tree, Parse(text, nullptr).Tree);
        for (const std::u16string& asked : Catalog->Asked)
            for (std::u16string_view word : {u"NULL", u"TRUE", u"FALSE", u"EXISTS"}) EXPECT_NE(asked, word);
    }
    EXPECT_EQ(Parse(u"EXISTS (SELECT 1 FROM t)", Session.get()).Tree, "SubQueryEXISTS()");
    EXPECT_EQ(Parse(u"a = NULL", Session.get()).Tree, "ISNULL(a)");
}

TEST_F(LinkedNodes, CallErrorsPassOnAndAnUnsetCreatorIsNamed) {
    EXPECT_EQ(ErrorOf([&] { Parse(u"1 + F(1, 2)", Session.get()); }),
              Error(12119, "Error executing function 'F' - invalid number of parameters passed: 2. The number of "
                           "function parameters: 1"));
    // From here to the end of the test no call node can be made. F is still found in the catalog,
    // so parsing it fails, while G never gets as far as the creator.
    ExprLinks().StoredFunctionCallCreator = nullptr;
    std::string abstract;
    // Caught by its own type, so any other exception escapes and fails the test.
    try {
        Parse(u"F(1) + 1", Session.get());
    } catch (const platform::EAbstractError& e) {
        abstract = e.what();
    }
    EXPECT_EQ(abstract, "Abstract method called: TQRDExprNodeStoredFunction.Create");
    EXPECT_EQ(Parse(u"G + 1", Session.get()).Tree, "ADD(G,1)") << "only a call needs the creator";
}

// Each argument list is a nesting level, and a call stands one level above its
// highest argument.
TEST_F(LinkedNodes, CallsAreBoundedLikeEveryOtherNesting) {
    // nested(2) gives F(F(1)), which adds one argument list per call.
    auto nested = [](int Calls) { return Repeat(u"F(", Calls) + u"1" + Repeat(u")", Calls); };
    EXPECT_EQ(ErrorOf([&] { Parse(nested(256), Session.get()); }).Code, -1);
    // Each "F(" takes two columns, so 256 of them fill columns 1 to 512 and the refused 257th call
    // starts at column 513.
    EXPECT_EQ(ErrorOf([&] { Parse(nested(257), Session.get()); }),
              Error(12534, "Expression is nested too deeply (more than 256 levels) at line 1, column 513"));
    // chain(2) gives F(1-1-1). There is just one argument list, so the limit of 256 is not
    // touched, but the tree grows by a level with each operator. The call adds its own level on
    // top: 998 operators still pass and 999 do not.
    auto chain = [](int Operators) { return u"F(1" + Repeat(u"-1", Operators) + u")"; };
    EXPECT_EQ(ErrorOf([&] { Parse(chain(998), Session.get()); }).Code, -1);
    EXPECT_EQ(ErrorOf([&] { Parse(chain(999), Session.get()); }).Code, 12534);
}

// A variable prints as its name as written, the function it belongs to and its position there. So
// x finds X of G and prints VAR:x@G#0, while a session variable has no function and position -1. A
// name the function does not have, such as Z, remains a field, and so does X when no function is
// given.
TEST_F(LinkedNodes, VariablesOfTheSessionAndOfTheFunctionBeingCompiled) {
    TFakeStoredFunction function(u"G", {u"X", u"Y", u"RESULT"}, 2);
    struct Case {
        std::u16string Text;
        TQRDBaseSession* On;
        TQRDStoredFunctionBase* Function;
        std::string Tree;
    };
    const std::vector<Case> cases = {
        {u"@v = 1", nullptr, nullptr, "EQ(VAR:@v#-1,1)"},
        {u"@v + X", nullptr, &function, "ADD(VAR:@v#-1,VAR:X@G#0)"},
        {u"x + Y", nullptr, &function, "ADD(VAR:x@G#0,VAR:Y@G#1)"},
        {u"RESULT = Z", nullptr, &function, "EQ(VAR:RESULT@G#2,Z)"},
        {u"X + 1", nullptr, nullptr, "ADD(X,1)"},
        // The arguments of a call inside a function read that function's variables.
        {u"F(X) + Y", Session.get(), &function, "ADD(CALL:F(VAR:X@G#0),VAR:Y@G#1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Text));
        EXPECT_EQ(Parse(c.Text, c.On, c.Function).Tree, c.Tree);
    }
}

// The z after each sub-query shows where the lexer stops. In the last case a second SELECT lies
// inside the first, so stopping at the first closing parenthesis would leave ")" instead of z.
TEST_F(LinkedNodes, SubQueriesAreHandedTheirOperatorsAndLeaveTheLexerAfterTheirParenthesis) {
    using Call = TLinkedNodesScope::SubQueryCall;
    struct Case {
        std::u16string Text;
        std::string Tree;
        Call Made;
    };
    // NOT EXISTS makes no NOT node; the negation is passed to the sub-query as a flag. For IN and
    // ALL the left operand a is handed over too, whereas in a = (SELECT ...) it stays with the EQ
    // node and the sub-query gets none.
    const std::vector<Case> cases = {
        {u"a IN (SELECT x FROM t) z", "SubQueryIN()", {doSubQueryIN, false, "a", doEQ, true, false}},
        {u"NOT EXISTS (SELECT 1 FROM t) z", "SubQueryEXISTS()", {doSubQueryEXISTS, true, "", doEQ, true, false}},
        {u"a > ALL (SELECT x FROM t) z", "SubQueryALL()", {doSubQueryALL, false, "a", doGT, true, false}},
        {u"a = (SELECT x FROM (SELECT x FROM u)) z", "EQ(a,SubQuery())", {doSubQuery, false, "", doEQ, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::WideToUtf8(c.Text));
        // The scope collects the calls of all cases, so it is emptied to count those of this case
        // alone.
        links.SubQueries.clear();
        const Parsed parsed = Parse(c.Text, nullptr);
        EXPECT_EQ(parsed.Tree, c.Tree);
        EXPECT_EQ(parsed.Next, "z");
        // Exactly one call, even with a SELECT inside the SELECT: the inner one is not parsed as a
        // sub-query of this expression. The test stops here otherwise, as the next line reads
        // entry 0.
        ASSERT_EQ(links.SubQueries.size(), 1u);
        EXPECT_EQ(links.SubQueries[0], c.Made);
    }
}

}  // namespace
}  // namespace qrd
