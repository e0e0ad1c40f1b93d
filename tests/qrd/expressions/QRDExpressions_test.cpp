/*
 * Checks the SQL expression parser and the trees it builds: how operators group, what values and
 * errors come out, how filters run on a record, how conditions move between query operators and
 * how deep a tree may grow. Parse is the usual way in: it lexes a text, builds an expression and
 * prints its tree, so a check can compare two strings. Filter tests then bind the tree to a cursor
 * and a record buffer before evaluating it. Sub-query tests install a creator in the shared
 * ExprLinks() and clear it on teardown, because a leftover one would change the outcome of later
 * tests.
 */
#include "qrd/expressions/QRDExpressions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <pthread.h>

#include "platform/text/Errors.h"
#include "qrd/expressions/QRDExprNodesScalar.h"
#include "tests/qrd/expressions/ExprTestSupport.h"

namespace qrd {
namespace {

using namespace expr_test;

// The result of one Parse call. It owns the expression, so node pointers taken from RootExprNode()
// are good only while this object lives.
struct Parsed {
    std::unique_ptr<TQRDExpression> Expression;
    // Printed once, right after the parse. It does not follow later changes to the expression,
    // which lets a test compare the tree before and after an operation.
    std::string Tree;
    std::string Next;  // the token the lexer is left at
};

// Parses Text as a Boolean expression without regard to case. The cursor has to be set before the
// parse so that field nodes can be bound to it, and Params goes to both the lexer and the
// expression. The lexer is local and dies here, while the expression lives on in the result. A
// parse error passes through to the caller as an exception, so no half-filled result is returned.
Parsed Parse(std::u16string_view Text, TQRDCursor* Cursor = nullptr, TQRDSQLParams* Params = nullptr) {
    TQRDLexer lexer(Text, Params);
    Parsed result;
    result.Expression = std::make_unique<TQRDExpression>(nullptr, Params);
    result.Expression->SetCursor(Cursor);
    result.Expression->SetCaseInsensitive(true);
    lexer.GetNextCommand();
    result.Expression->ParseForBooleanExpression(&lexer);
    result.Tree = PrintTree(result.Expression->RootExprNode());
    TToken t;
    // Next stays empty when the parser has used up the whole text, because then there is no
    // current token.
    if (lexer.GetCurrentToken(t)) result.Next = platform::WideToUtf8(t.Text);
    return result;
}

std::string TreeOf(std::u16string_view Text) { return Parse(Text).Tree; }

TEST(QRDExpressionParser, Grouping) {
    struct Case {
        std::u16string text;
        std::string tree;
    };
    // AND and OR share one precedence here and group from the left, so `a OR b AND c` becomes
    // AND(OR(a,b),c). NOT takes in the whole AND chain after it unless parentheses stop it. IS
    // NULL binds to the operand just before it, as in SUB(x,ISNULL(1)), but after a closing
    // parenthesis it takes the whole left side, as in ISNULL(EQ(x,a)). Chains of AND, OR, + and ||
    // are flattened into one node with many children, while minus nests to the left.
    const Case cases[] = {
        {u"a OR b AND c", "AND(OR(a,b),c)"},
        {u"a AND b OR c", "OR(AND(a,b),c)"},
        {u"NOT a = 1 AND b = 2", "NOT(AND(EQ(a,1),EQ(b,2)))"},
        {u"(NOT a = 1) AND b = 2", "AND(NOT(EQ(a,1)),EQ(b,2))"},
        {u"2 + 3 * 4", "ADD(2,MUL(3,4))"},
        {u"(2 + 3) * 4", "MUL(ADD(2,3),4)"},
        {u"x = 1 AND y = z + 1", "AND(EQ(x,1),EQ(y,ADD(z,1)))"},
        {u"a = b + c * d", "EQ(a,ADD(b,MUL(c,d)))"},
        {u"a = NULL", "ISNULL(a)"},
        {u"a = ''", "ISNULL(a)"},
        {u"a IS UNKNOWN", "ISNULL(a)"},
        {u"a <> ''", "ISNOTNULL(a)"},
        {u"a != NULL", "ISNOTNULL(a)"},
        {u"a IS TRUE", "a"},
        {u"a IS NOT FALSE", "a"},
        {u"a IS FALSE", "NOT(a)"},
        {u"a IS NOT TRUE", "NOT(a)"},
        {u"'ab' + 'c'", "CONCAT('ab','c')"},
        {u"'ab' || 'c'", "CONCAT('ab','c')"},
        {u"1 + 2", "ADD(1,2)"},
        {u"a > 1 OR b > 2", "OR(GT(a,1),GT(b,2))"},
        {u"a + b IN (1, 2)", "ADD(a,IN(b,1,2))"},
        {u"x IN (1 2 3)", "IN(x,1,2,3)"},
        {u"(a) IS NULL AND b", "AND(ISNULL(a),b)"},
        {u"x = (a) IS NULL", "ISNULL(EQ(x,a))"},
        {u"x - 1 IS NULL", "SUB(x,ISNULL(1))"},
        {u"-a IS NULL", "SUB(ISNULL(a))"},
        {u"'x' || a = 'xy'", "CONCAT('x',CAST(EQ(a,'xy')))"},  // the Boolean operand is cast to text
        {u"a AND b AND c", "AND(a,b,c)"},
        {u"a + b + c", "ADD(a,b,c)"},
        {u"a - b - c", "SUB(SUB(a,b),c)"},
        {u"'a' || 'b' || 'c'", "CONCAT('a','b','c')"},
        {u"a & b | c", "BitwiseOR(BitwiseAND(a,b),c)"},
        {u"a << 2 + 1", "ADD(SHL(a,2),1)"},
        {u"a ^ b * c", "XOR(a,MUL(b,c))"},
        {u"~5 & 1", "BitwiseNOT(BitwiseAND(5,1))"},
        {u"a NOT IN (1, 2)", "NOTIN(a,1,2)"},
        {u"a = NULL OR b <> '' OR c = 1", "OR(ISNULL(a),ISNOTNULL(b),EQ(c,1))"},
        {u"a NOT IN (1) OR b IS NOT NULL OR c NOT LIKE 'x'", "OR(NOTIN(a,1),ISNOTNULL(b),NOTLIKE(c,'x'))"},
        {u"a = 1 OR b = 2 OR c = 3 OR d = 4", "OR(EQ(a,1),EQ(b,2),EQ(c,3),EQ(d,4))"},
        {u"a NOT BETWEEN 1 AND 2", "NOTBETWEEN(a,1,2)"},
        {u"a NOT LIKE 'x%' ESCAPE '\\'", "NOTLIKE(a,'x%','\\')"},
        {u"a BETWEEN 1 AND 5 AND b", "AND(BETWEEN(a,1,5),b)"},
        {u"5 BETWEEN (1 + 1) AND 9", "BETWEEN(5,ADD(1,1),9)"},
        {u"a = 1 AND b = 2 AND", "AND(EQ(a,1),EQ(b,2))"},
        {u"(a = 1 AND b = 2) AND c", "AND(EQ(a,1),EQ(b,2),c)"},
        {u"t.a = [b c] AND `d`", "AND(EQ(t.a,b c),d)"},
        {u"+a", "a"},
        {u"! a", "NOT(a)"},
    };
    for (const Case& c : cases) EXPECT_EQ(TreeOf(c.text), c.tree) << platform::WideToUtf8(c.text);
}

TEST(QRDExpressionParser, Values) {
    struct Case {
        std::u16string text;
        std::string value;
        TQRDBaseFieldType type;
    };
    // The types matter as much as the numbers. 7 / 2 stays a 64-bit integer and gives 3, -7 / 2 is
    // cut towards zero to -3, and 7.0 / 2 becomes a Double. A text operand turns + into
    // concatenation, so 1 + '2' is "12". `~5 & 1` gives -2 because ~ covers the whole AND: 5 & 1
    // is 1 and ~1 is -2, whereas (~5) & 1 would be 0.
    const Case cases[] = {
        {u"2 + 3 * 4", "14", bftSignedInt64}, {u"(2 + 3) * 4", "20", bftSignedInt64}, {u"7 / 2", "3", bftSignedInt64},
        {u"-7 / 2", "-3", bftSignedInt64},    {u"7.0 / 2", "3.5", bftDouble},          {u"10 % 3", "1", bftSignedInt64},
        {u"1 + '2'", "12", bftChar},          {u"~5 & 1", "-2", bftSignedInt64},
    };
    for (const Case& c : cases) {
        // The named local keeps the expression and its tree alive while v is read below.
        auto parsed = Parse(c.text);
        TQRDVariant* v = parsed.Expression->GetValue();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->AsString(), c.value) << platform::WideToUtf8(c.text);
        EXPECT_EQ(v->DataType(), c.type) << platform::WideToUtf8(c.text);
    }
    // The node reports its character type straight after the parse, before anything has asked for
    // its value.
    EXPECT_EQ(Parse(u"1 + '2'").Expression->RootExprNode()->GetDataType(), aftChar);
    // The parser stops at the first token that cannot continue the expression and leaves it
    // current, so a caller can go on with the next clause of the statement.
    EXPECT_EQ(Parse(u"a = 1 FROM t").Next, "FROM");
}

TEST(QRDExpressionParser, Errors) {
    struct Case {
        std::u16string text;
        core_test::RaisedError error;
    };
    // The code tells operators apart even where the message has the same shape: 12530 for + and
    // AND, 12528 for =, 12546 for &. When the text runs out, the position is that of the last
    // token read, so `a +` reports column 3. `a = :p` fails in the same way because no parameter
    // list was given to Parse. IN after a parenthesised operand is refused, although IS NULL is
    // accepted there.
    const Case cases[] = {
        {u"a +", Error(12530, "Error parsing operator - some operands not parsed, operand1 = TQRDExprNodeField(.a), "
                              "operand2 = nil, operator = '+', token = +, line = 1, column = 3")},
        {u"1 AND", Error(12530, "Error parsing operator - some operands not parsed, operand1 = TQRDExprNodeConst(1), "
                                "operand2 = nil, operator = 'AND', token = AND, line = 1, column = 3")},
        {u"a =", Error(12528, "Error parsing operator - some operands not parsed, operand1 = TQRDExprNodeField(.a), "
                              "operand2 = nil, operator = '=', token = =, line = 1, column = 3")},
        {u"a &", Error(12546, "Error parsing operator - some operands not parsed, operand1 = TQRDExprNodeField(.a), "
                              "operand2 = nil, operator = 'unknown', token = &, line = 1, column = 3")},
        {u"NOT", Error(12520, "Expression expected, but 'NOT' found at line 1, column 1")},
        {u"a = 1 AND NOT", Error(12520, "Expression expected, but 'NOT' found at line 1, column 11")},
        {u"(a = 1 b)", Error(12518, "')' symbol expected, but 'b' found at line 1, column 8")},
        {u"a = :p", Error(12528, "Error parsing operator - some operands not parsed, operand1 = TQRDExprNodeField(.a), "
                                 "operand2 = nil, operator = '=', token = p, line = 1, column = 5")},
        {u"(a) IN (1, 2)", Error(12533, "Expression expected, but 'IN' found at line 1, column 5")},
        {u"(a + 1", Error(30059, "Missing symbol ')' at line 1, column 1")},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorOf([&] { Parse(c.text); }), c.error) << platform::WideToUtf8(c.text);
    // These inputs are checked by code alone. `a > 1e400` fails on the literal itself, which is
    // beyond the range of a Double.
    const std::pair<std::u16string, int32_t> codes[] = {
        {u"- ()", 12537}, {u"a IN (1,)", 12538}, {u"a BETWEEN 1", 12539}, {u"a LIKE", 12540}, {u"()", 12524},
        {u"~", 12521},    {u"+", 12522},         {u"-", 12523},           {u"a > 1e400", 30051}};
    for (const auto& [text, code] : codes) EXPECT_EQ(ErrorOf([&] { Parse(text); }).Code, code) << platform::WideToUtf8(text);
}

TEST(QRDExpressionParser, EndOfCommand) {
    // The two entry points raise the same message under different codes, 30118 for a Boolean
    // expression and 30136 for a value, so a change that merges them has to keep the codes apart.
    for (auto [code, value] : {std::pair{30118, false}, std::pair{30136, true}}) {
        TQRDLexer lexer(u"SELECT * FROM t WHERE", nullptr);
        ASSERT_TRUE(lexer.GetNextCommand());
        TToken t;
        // The command has five tokens, so number 100 moves the lexer past its end and leaves no
        // current token. The error then names the position of the last token, WHERE, which starts
        // at column 17.
        lexer.SetCurrentTokenNo(100, t);
        TQRDExpression expression(nullptr, nullptr);
        auto error = ErrorOf([&] {
            if (value) {
                expression.ParseForValueExpression(&lexer);
            } else {
                expression.ParseForBooleanExpression(&lexer);
            }
        });
        EXPECT_EQ(error, Error(code, "Unexpected end of SQL command found at line 1, column 17"));
    }
}

TEST(QRDExpressionParser, ParametersAndUnsetCreators) {
    TQRDSQLParams params;
    TQRDSQLParam* p = params.AddCreated();
    p->SetName(u"P");
    p->SetAsInteger(5);
    // The text writes `:p` and the list holds P, so the look-up ignores case. The tree prints the
    // parameter's value, which is why 5 appears where the parameter stood.
    auto parsed = Parse(u"a = :p", nullptr, &params);
    EXPECT_EQ(parsed.Tree, "EQ(a,5)");
    std::vector<TQRDExprNode*> nodes;
    parsed.Expression->RootExprNode()->ExtractAllParameterNodes(nodes);
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->ParamCRC(), GetNameCRC(u"P", true));
    // The node keeps the 32-bit type that SetAsInteger gave the parameter. A literal 5 written in
    // the text would be a 64-bit integer instead.
    EXPECT_EQ(nodes[0]->Value.DataType(), bftSignedInt32);

    // Gives the message of an abstract-method error, or an empty text when nothing is raised.
    // Other kinds of exception are not caught here and fail the test.
    auto abstractText = [](std::u16string_view text) {
        try {
            Parse(text);
        } catch (const platform::EAbstractError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    // Variables and sub-queries are built by creators looked up in ExprLinks(). These two
    // expectations hold only while neither creator is installed, so a test that installs one has
    // to take it out again.
    EXPECT_EQ(abstractText(u"@v = 1"), "Abstract method called: TQRDExprNodeVariable.Create");
    EXPECT_EQ(abstractText(u"a IN (SELECT x FROM t)"), "Abstract method called: TQRDExprNodeSubQuery.Create");
}

// A sub-query creator that records the parameter list it was handed and stands for
// its query with the constant TRUE.
class SubQueryParams : public ::testing::Test {
protected:
    // The creator captures this fixture, and ExprLinks() outlives the fixture. The destructor
    // therefore has to clear the creator, or a later parse would call into a destroyed object.
    SubQueryParams() {
        ExprLinks().SubQueryCreator = [this](const TQRDSQLDatabaseParams& Params, TQRDLexer& Lexer,
                                             TQRDExpression* Expression, TQRDDataOperator, bool, TQRDExprNodePtr,
                                             TQRDDataOperator) {
            Handed = Params.Params;
            // Skips the query's tokens up to its closing parenthesis and leaves that parenthesis
            // current for the parser to check. It stops at the first one it meets, so a query used
            // with this creator must not contain parentheses of its own. Running out of tokens
            // ends the loop too.
            TToken token;
            while (Lexer.GetCurrentToken(token) && token.TokenType != tktRightParenthesis) Lexer.GetNextToken(token);
            auto node = std::make_unique<TQRDExprNodeConst>(Expression);
            node->Value.SetAsBoolean(true);
            return TQRDExprNodePtr(std::move(node));
        };
    }
    ~SubQueryParams() override { ExprLinks().SubQueryCreator = nullptr; }

    // The lexer gets no parameter list, and the creator skips `:p` without building a node for it.
    // The list that arrives in Handed can therefore only have come from the expression.
    void ParseExists(TQRDExpression& Expression) {
        TQRDLexer lexer(u"EXISTS (SELECT x FROM t WHERE y = :p)", nullptr);
        lexer.GetNextCommand();
        Expression.ParseForBooleanExpression(&lexer);
    }

    // Not owned. The tests compare this address to tell a lent list from a copied one.
    platform::TParams* Handed = nullptr;
};

TEST_F(SubQueryParams, AssignCopiesTheParameterListByValue) {
    platform::TParams commandParams;
    commandParams.CreateParam(platform::ftInteger, u"P")->SetAsInteger(5);
    TQRDExpression source(nullptr, nullptr);
    source.SetParams(&commandParams);
    ParseExists(source);
    EXPECT_EQ(Handed, &commandParams) << "a sub-query gets the list the command set";

    TQRDExpression copy(nullptr, nullptr);
    copy.Assign(&source, true);
    ASSERT_NE(copy.Params(), nullptr);
    EXPECT_NE(copy.Params(), &commandParams);
    ASSERT_EQ(copy.Params()->Count(), 1);
    EXPECT_EQ(copy.Params()->Items(0)->AsInteger(), 5);
    // Changing the command's list after the copy was made separates the two: the copy still reads
    // 5, while the source expression, which merely refers to the command's list, now sees 6.
    commandParams.Items(0)->SetAsInteger(6);
    EXPECT_EQ(copy.Params()->Items(0)->AsInteger(), 5) << "the copy is the expression's own";
    ParseExists(copy);
    EXPECT_EQ(Handed, copy.Params());

    // Assigning again reuses the own list and never writes into a lent one.
    platform::TParams lent;
    TQRDExpression other(nullptr, nullptr);
    other.SetParams(&lent);
    other.Assign(&source, false);
    // `other` held a lent list before the Assign. That list must stay empty, because it belongs to
    // the caller; the copied parameter goes into a list of the expression's own. It reads 6
    // because the source still points at commandParams, changed above.
    EXPECT_EQ(lent.Count(), 0);
    EXPECT_EQ(other.Params()->Items(0)->AsInteger(), 6);
    TQRDExpression empty(nullptr, nullptr);
    copy.Assign(&empty, false);
    EXPECT_EQ(copy.Params(), nullptr) << "a source without a list leaves none";
}

// What f raises, with its kind and message; empty when it raises nothing.
std::string FailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        // The type name is part of the text so that two failures of different classes do not
        // compare equal just because their messages match. The name's spelling depends on the
        // toolchain, so it is fit for comparing within one run but not for a fixed expected text.
        return std::string(typeid(e).name()) + ": " + e.what();
    }
    return "";
}

TEST(QRDExpressionParser, NumericLiteralsHoldWhatTheirTextCastsTo) {
    // Each literal's constant is the cast of its text to a 64-bit integer (whole
    // numbers) or a Double, or the parse fails as that cast does.
    const std::u16string texts[] = {
        u"0", u"7", u"007", u"2147483648", u"4294967296", u"999999999999999999", u"000000000000000001",
        u"100000000000000000", u"1000000000000000000", u"9223372036854775807", u"00000000000000000009",
        u"9223372036854775808", u"18446744073709551616", u"99999999999999999999", u"1.5", u"0.0",
        u"1e3", u"12E-2", u"2.5e+2", u"1e400", u"9223372036854775807.0",
    };
    for (const std::u16string& text : texts) {
        SCOPED_TRACE(platform::WideToUtf8(text));
        TQRDLexer lexer(text, nullptr);
        ASSERT_TRUE(lexer.GetNextCommand());
        ASSERT_EQ(lexer.CurrentCommand().NumTokens, 1);
        const TTokenType type = lexer.CurrentCommand().Tokens[0].TokenType;
        ASSERT_TRUE(type == tktInt || type == tktFloat);
        // The expected value is made the long way, as a text variant that is then cast,
        // independently of the parser's own handling of literals.
        TQRDVariant expected(bftWideVarchar);
        expected.SetAsWideString(text);
        const std::string castFailure =
            FailureOf([&] { expected.Cast(type == tktInt ? bftSignedInt64 : bftDouble); });
        Parsed parsed;
        const std::string parseFailure = FailureOf([&] { parsed = Parse(text); });
        // Two empty texts mean that both sides succeeded. If either failed there is no pair of
        // values to compare, so the loop moves on to the next literal.
        EXPECT_EQ(parseFailure, castFailure);
        if (!castFailure.empty() || !parseFailure.empty()) continue;
        const TQRDVariant& value = parsed.Expression->RootExprNode()->Value;
        EXPECT_EQ(value.DataType(), expected.DataType());
        EXPECT_EQ(value.DataSize(), expected.DataSize());
        EXPECT_EQ(value.IsNull(), expected.IsNull());
        EXPECT_EQ(value.MaxStrLen(), expected.MaxStrLen());
        EXPECT_EQ(value.AsString(), expected.AsString());
        ASSERT_EQ(value.DataSize(), 8);
        // Compares the raw 8 bytes, the size of both a 64-bit integer and a Double. Equal printed
        // text would not prove this, since two Doubles that differ in their last bit could print
        // alike.
        EXPECT_EQ(std::memcmp(value.PData(), expected.PData(), 8), 0);
    }
}

class ParsedFilters : public ExprFixture {
protected:
    // Evaluates Text as a filter on the record R. The cursor's case setting comes first, so that
    // it is in force when names are looked up. The tree is then bound to the cursor and after that
    // to the record's buffer, since the field nodes read their values from there when GetResult
    // runs.
    bool OnR(std::u16string_view Text) {
        Cursor.SetCaseInsensitive(true);
        auto parsed = Parse(Text, &Cursor);
        parsed.Expression->AssignCursor(&Cursor);
        parsed.Expression->AssignCursorBuffer(R.data());
        return parsed.Expression->GetResult();
    }
};

TEST_F(ParsedFilters, OnRecordR) {
    struct Case {
        std::u16string text;
        bool expected;
    };
    // A is 10 on R, and the literal's type picks the comparison: `A > '9'` compares texts and is
    // false because "10" sorts before "9", while `A > 9` compares numbers and is true. N is NULL.
    // Comparing it gives a plain Boolean rather than an unknown result, so `N = 5` is false and `N
    // <> 5` is true. A NULL inside an IN list does not hide a later match.
    const Case cases[] = {
        {u"S = 'ABC'", true},          {u"A > '9'", false},           {u"A > 9", true},
        {u"D = TS", true},             {u"M = 'hello world memo text'", true},
        {u"W = 'жABC'", true},         {u"S = 'Жabc'", false},          {u"N = 5", false},
        {u"N <> 5", true},             {u"N IS NULL", true},            {u"NOT L", true},
        {u"TRUE AND L", false},        {u"FALSE OR L", false},          {u"N IN (1, 2)", false},
        {u"A IN (1, NULL, 10)", true}, {u"S LIKE 'AB%'", true},         {u"A LIKE '1%'", true},
        {u"S BETWEEN 'AB' AND 'AC'", true}, {u"'100%' LIKE '100\\%' ESCAPE '\\'", true},
        {u"A = 10 AND S = 'abc' AND B < 1", true},
    };
    for (const Case& c : cases) EXPECT_EQ(OnR(c.text), c.expected) << platform::WideToUtf8(c.text);
    EXPECT_EQ(ErrorOf([&] { OnR(u"X = 1"); }), Error(30115, "Field 'X' not found"));
    EXPECT_EQ(ErrorOf([&] { OnR(u"D LIKE '2011%'"); }), Error(30120, "Not string argument in function 'LIKE'"));
}

// The deep cases run on a thread with a 2 MiB stack, the smallest the engine promises
// to work in.
template <class F>
void OnSmallStack(F f) {
    // Carries the callable into the thread and an exception back out. It can live on the caller's
    // stack because the caller joins the thread before returning.
    struct Call {
        F* f;
        std::exception_ptr error;
    } call{&f, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
    pthread_t thread;
    // pthread_create takes a plain function pointer, so this lambda must not capture anything;
    // what it needs comes through arg.
    auto body = [](void* arg) -> void* {
        auto* c = static_cast<Call*>(arg);
        // An exception that leaves a thread's start function ends the whole process. It is stored
        // here and raised again in the calling thread after the join, so callers see it as if f
        // had run directly.
        try {
            (*c->f)();
        } catch (...) {
            c->error = std::current_exception();
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &call), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    if (call.error) std::rethrow_exception(call.error);
}

TEST(QRDExpressionParser, NestingIsBounded) {
    // Parentheses count one level each. The prefix "x = " is 4 characters long, so the 257th
    // parenthesis stands at column 4 + 257 = 261, the position the error below reports.
    auto nested = [](int levels) {
        return u"x = " + std::u16string(static_cast<size_t>(levels), u'(') + u"1" +
               std::u16string(static_cast<size_t>(levels), u')');
    };
    // A chain of minus signs is not flattened: each operator puts the tree so far under a new
    // root. n operators give a tree n + 1 high, and the value is 1 - n.
    auto minus = [](int operators) {
        std::u16string text = u"1";
        for (int i = 0; i < operators; ++i) text += u"-1";
        return text;
    };
    OnSmallStack([&] { EXPECT_EQ(ErrorOf([&] { Parse(nested(256)); }).Code, -1); });
    EXPECT_EQ(ErrorOf([&] { Parse(nested(257)); }),
              Error(12534, "Expression is nested too deeply (more than 256 levels) at line 1, column 261"));
    std::u16string nots;
    // Long runs of prefix operators have to meet the same limit. Without it the parser would go
    // one call deeper for each operator and could exhaust the stack instead of raising an error.
    for (int i = 0; i < 10000; ++i) nots += u"NOT ";
    EXPECT_EQ(ErrorOf([&] { Parse(nots + u"1"); }).Code, 12534);
    EXPECT_EQ(ErrorOf([&] { Parse(std::u16string(10000, u'~') + u"1"); }).Code, 12534);
    std::u16string negations;
    for (int i = 0; i < 10000; ++i) negations += u"- ";
    EXPECT_EQ(ErrorOf([&] { Parse(negations + u"1"); }).Code, 12534);
    EXPECT_EQ(ErrorOf([&] { Parse(nested(100000)); }).Code, 12534);
    // Function calls share the limit of 256 with parentheses. Each "ABS(" is 4 characters, so the
    // token after the 257th one stands at column 4 + 257 * 4 + 1 = 1033.
    auto calls = [](int levels) {
        std::u16string text = u"x = ";
        for (int i = 0; i < levels; ++i) text += u"ABS(";
        return text + u"1" + std::u16string(static_cast<size_t>(levels), u')');
    };
    OnSmallStack([&] { EXPECT_EQ(Parse(calls(256)).Expression->RootExprNode()->ChildrenCount(), 2); });
    EXPECT_EQ(ErrorOf([&] { Parse(calls(257)); }),
              Error(12534, "Expression is nested too deeply (more than 256 levels) at line 1, column 1033"));
    EXPECT_EQ(ErrorOf([&] { Parse(calls(100000)); }).Code, 12534);
    OnSmallStack([&] {
        // 999 operators make a tree 1000 high, the greatest height accepted; 1000 operators are
        // refused below. Parsing, printing, evaluating, copying and destroying this tree are all
        // done on the small stack, so a deeper recursion in one of them would show up here.
        auto parsed = Parse(minus(999));
        EXPECT_EQ(parsed.Expression->GetValue()->AsInt64(), -998);
        auto copy = parsed.Expression->RootExprNode()->MakeCopy(nullptr);
        EXPECT_EQ(copy->GetDataValue()->AsInt64(), -998);
    });
    EXPECT_EQ(ErrorOf([&] { Parse(minus(1000)); }).Code, 12534);
}

TEST_F(ParsedFilters, EveryFieldReferenceIsBoundToItsOwnField) {
    // Repeated names, names differing only in case, a name after a different one and
    // back: each field node is bound as a look-up of its own name binds it.
    auto parsed = Parse(u"A = 10 AND A = 10 AND a = 10 AND S = 'abc' AND A = 10 AND N IS NULL AND n IS NULL", &Cursor);
    std::vector<TQRDExprNodeField*> fields;
    // Walks the tree from the root, children from left to right, so the fields come out in the
    // order of the text. The indexes used further down, 2 for `a` and 6 for `n`, rely on that
    // order.
    std::function<void(TQRDExprNode*)> collect = [&](TQRDExprNode* node) {
        if (auto* field = dynamic_cast<TQRDExprNodeField*>(node)) fields.push_back(field);
        for (auto& child : node->Children) collect(child.get());
    };
    collect(parsed.Expression->RootExprNode());
    ASSERT_EQ(fields.size(), 7u);
    for (TQRDExprNodeField* field : fields) {
        SCOPED_TRACE(platform::WideToUtf8(field->FieldName()));
        // The reference is a node built directly from the same names, with no neighbours in a
        // tree. A parser that reuses the previous field's look-up must still give the same binding
        // as this one.
        TQRDExprNodeField alone(nullptr, &Cursor, field->FieldName(), field->TableName());
        EXPECT_EQ(field->FieldNameCRC(), alone.FieldNameCRC());
        EXPECT_EQ(field->TableNameCRC(), alone.TableNameCRC());
        EXPECT_EQ(field->FieldNo(), alone.FieldNo());
        EXPECT_EQ(field->FieldOffsetInBuffer(), alone.FieldOffsetInBuffer());
        EXPECT_EQ(field->GetDataType(), alone.GetDataType());
        EXPECT_EQ(field->BaseFieldType(), alone.BaseFieldType());
        EXPECT_EQ(field->GetDataSize(), alone.GetDataSize());
        EXPECT_EQ(field->IsBlob(), alone.IsBlob());
        EXPECT_EQ(field->Cursor(), &Cursor);
        EXPECT_EQ(field->RecordBuffer(), alone.RecordBuffer());
        EXPECT_EQ(field->ParentExpr(), parsed.Expression.get());
    }
    // Names that differ only in case are bound to the same field, yet a node keeps the spelling of
    // the text.
    EXPECT_EQ(platform::WideToUtf8(fields[2]->FieldName()), "a");
    EXPECT_EQ(platform::WideToUtf8(fields[6]->FieldName()), "n");
    const struct {
        std::u16string text;
        bool expected;
    } cases[] = {
        {u"A = 10 AND A = 10 AND a = 10", true}, {u"A = 10 AND A = 11", false},
        {u"A = 10 AND S = 'abc' AND A = 10 AND S = 'abc'", true}, {u"S = 'abc' AND A = 10 AND N IS NULL", true},
        {u"N IS NULL AND n IS NULL AND N = 1", false},
    };
    for (const auto& c : cases) EXPECT_EQ(OnR(c.text), c.expected) << platform::WideToUtf8(c.text);
    // An unknown name must still be reported when it follows repeated references to a known field,
    // so a remembered look-up must not be applied to a different name.
    EXPECT_EQ(ErrorOf([&] { OnR(u"A = 10 AND A = 10 AND X = 1"); }), Error(30115, "Field 'X' not found"));
}

// 100000 operands would be far over the height limit if each AND added a level, as a minus does.
// They pass because AND keeps its operands side by side in one node, and IN does the same with its
// list, where the tenth value matches A.
TEST_F(ParsedFilters, LongChainsStayOneLevel) {
    std::u16string conjuncts = u"A = 10";
    for (int i = 1; i < 100000; ++i) conjuncts += u" AND A = 10";
    EXPECT_TRUE(OnR(conjuncts));
    std::u16string list = u"A IN (1";
    for (int i = 2; i <= 100000; ++i) list += u", " + platform::Utf8ToWide(std::to_string(i));
    EXPECT_TRUE(OnR(list + u")"));
}

}  // namespace
}  // namespace qrd

namespace qrd {
namespace {

using namespace expr_test;

// The node still belongs to P, so P has to be a named object if the pointer is kept beyond one
// statement.
TQRDExprNode* RootOf(const Parsed& P) { return P.Expression->RootExprNode(); }

TEST(QRDFunctionForms, Trees) {
    struct Case {
        std::u16string text;
        std::string tree;
    };
    // Different spellings lead to one node form, for example IFNULL to COALESCE and EXTRACT(YEAR
    // FROM D) to YEAR(D). The order of children can differ from the text: DATEADD puts the date
    // first. CASE lists its operand, then the WHEN and THEN pairs, then ELSE. Options such as
    // DISTINCT, the date part or the trim side are not printed, so an equal tree does not prove
    // them; NodeSettings checks those.
    const Case cases[] = {
        {u"NOW", "SYSDATE()"},
        {u"SYSDATE", "SYSDATE()"},
        {u"CURRENT_TIMESTAMP", "SYSDATE()"},
        {u"CURRENT_DATE", "CURRENT_DATE()"},
        {u"PI", "PI()"},
        {u"RANDOM", "RANDOM()"},
        {u"RANDOM(10)", "RANDOM(10)"},
        {u"ABS(-A) + CEIL(B) + LN(B, 2)", "ADD(ABS(SUB(A)),CEILING(B),LOG(B,2))"},
        {u"POW(2, 3)", "POWER(2,3)"},
        {u"SUBSTRING(S FROM 2 FOR 3)", "SUBString(S,2,3)"},
        {u"SUBSTRING(S, 2, 3)", "SUBString(S,2,3)"},
        {u"SUBSTRING(S, 2)", "SUBString(S,2)"},
        {u"TRIM(BOTH 'x' FROM S)", "TRIM('x',S)"},
        {u"TRIM(S)", "TRIM(S)"},
        {u"EXTRACT(YEAR FROM D)", "YEAR(D)"},
        {u"EXTRACT(YEAR, D)", "YEAR(D)"},
        {u"YEAR(D)", "YEAR(D)"},
        {u"DATEADD(MONTH, 1, D)", "DATEADD(D,1)"},
        {u"DATEDIFF(DAY, D, TS)", "DATEDIFF(D,TS)"},
        {u"COUNT(*)", "COUNTALL()"},
        {u"COUNT(DISTINCT A)", "COUNT(A)"},
        {u"COUNT DISTINCT (A)", "COUNT(A)"},
        {u"GROUP_CONCAT(DISTINCT DESC S, ';')", "GROUP_CONCAT(S,';')"},
        {u"STDEV(A, 1)", "STDDEV(A)"},
        {u"ISNULL(A)", "ISNULLFUNCTION(A)"},
        {u"ISNULL(A, 0)", "ISNULLFUNCTION(A,0)"},
        {u"IFNULL(A, 0)", "COALESCE(A,0)"},
        {u"COALESCE(A,,B)", "COALESCE(A,B)"},
        {u"NULLIF(A, 0)", "NULLIFFUNCTION(A,0)"},
        {u"CASE A WHEN 1 THEN 'a' ELSE 'b' END", "CASE(A,1,'a','b')"},
        {u"CASE WHEN A = 1 THEN 'a' END", "CASE(EQ(A,1),'a')"},
        {u"POSITION('b' IN S)", "POS('b',S)"},
        {u"POS('b', S)", "POS('b',S)"},
        {u"LENGTH(S) = 3 AND UPPER(S) = 'ABC'", "AND(EQ(LENGTH(S),3),EQ(UPPER(S),'ABC'))"},
        {u"REPLACE('s', 'a', 'b') || REPEAT('s', 2)", "CONCAT(REPLACE('s','a','b'),REPEAT('s',2))"},
        {u"TODATE(S, 'YYYY') < TOSTRING(D, 'YYYY')", "LT(TODATE(S),TOString(D))"},
        {u"CHAR(65) = CHR(65)", "EQ(CHR(65),CHR(65))"},
        {u"A IN (POSITION('b' IN S))", "IN(A,POS('b',S))"},
    };
    for (const Case& c : cases) {
        // Catching here turns an unexpected parse error into a failure of one row, so the
        // remaining rows still run.
        try {
            EXPECT_EQ(TreeOf(c.text), c.tree) << platform::WideToUtf8(c.text);
        } catch (const platform::Exception& e) {
            ADD_FAILURE() << platform::WideToUtf8(c.text) << ": " << platform::WideToUtf8(e.Message());
        }
    }
}

TEST(QRDFunctionForms, NodeSettings) {
    Parsed cast = Parse(u"CAST(A AS INTEGER)");
    // static_cast checks nothing at run time. These reads rely on the parser having built exactly
    // the node class named, as the function in the text calls for.
    EXPECT_EQ(static_cast<TQRDExprNodeCast*>(RootOf(cast))->CastType(), aftInteger);
    Parsed castSized = Parse(u"CAST(A, VARCHAR(20))");
    EXPECT_EQ(castSized.Tree, "CAST(A,20)");
    EXPECT_EQ(static_cast<TQRDExprNodeCast*>(RootOf(castSized))->CastType(), aftString);
    Parsed trim = Parse(u"TRIM(LEADING 'x' FROM S)");
    EXPECT_EQ(static_cast<TQRDExprNodeStringFunction*>(RootOf(trim))->TrimType(), attLeading);
    Parsed both = Parse(u"TRIM(BOTH 'x' FROM S)");
    EXPECT_EQ(static_cast<TQRDExprNodeStringFunction*>(RootOf(both))->TrimType(), attBoth);
    Parsed dateAdd = Parse(u"DATEADD(MONTH, 1, D)");
    EXPECT_EQ(static_cast<TQRDExprNodeDateAddFunction*>(RootOf(dateAdd))->DatePart(), dpMONTH);
    // An unknown date part does not fail the parse; it is kept as dpUNDEFINED. The temporary
    // Parsed lives until the end of the full expression, long enough for DatePart() to be read,
    // but a node pointer stored from it would dangle.
    EXPECT_EQ(static_cast<TQRDExprNodeDateAddFunction*>(Parse(u"DATEADD(FORTNIGHT, 1, D)").Expression->RootExprNode())
                  ->DatePart(),
              dpUNDEFINED);
    for (const char16_t* text : {u"COUNT(DISTINCT A)", u"COUNT DISTINCT (A)"}) {
        Parsed count = Parse(text);
        EXPECT_TRUE(static_cast<TQRDExprNodeAggregated*>(RootOf(count))->distinct);
    }
    Parsed concat = Parse(u"GROUP_CONCAT(DISTINCT DESC S, ';')");
    auto* aggregate = static_cast<TQRDExprNodeAggregated*>(RootOf(concat));
    EXPECT_TRUE(aggregate->distinct);
    EXPECT_TRUE(aggregate->desc);
    Parsed simple = Parse(u"CASE A WHEN 1 THEN 'a' ELSE 'b' END");
    EXPECT_TRUE(static_cast<TQRDExprNodeCase*>(RootOf(simple))->SimpleForm());
    EXPECT_EQ(static_cast<TQRDExprNodeCase*>(RootOf(simple))->NumWhen(), 1);
    Parsed searched = Parse(u"CASE WHEN A = 1 THEN 'a' END");
    EXPECT_FALSE(static_cast<TQRDExprNodeCase*>(RootOf(searched))->SimpleForm());
}

TEST(QRDFunctionForms, Errors) {
    auto errorOf = [](std::u16string_view Text) { return ErrorOf([&] { Parse(Text); }); };
    struct Case {
        std::u16string text;
        int32_t code;
        std::string message;
    };
    // COALESCE and CASE wrap an inner error: the outer code is raised, and the inner message and
    // code are kept in its text, as with 12406 around 12410. For CAST, INT is not a known type
    // name and is reported as 'Unknown', while BLOB is known but refused as a target.
    const Case cases[] = {
        {u"PI()", 11640, "Argument expected for function 'PI' at line 1, column 4"},
        {u"ABS()", 11640, "Argument expected for function 'unknown' at line 1, column 5"},
        {u"MOD(7)", 11641, "Token ',' expected, but ')' found at line 1, column 6"},
        {u"CAST(A AS INT)", 30077, "Cannot convert an expression to specified type: 'Unknown'"},
        {u"CAST(A AS BLOB)", 30077, "Cannot convert an expression to specified type: 'BLOB'"},
        {u"DATEADD(DAY 1, D)", 12435, "Token ',' expected, but '1' found at line 1, column 13"},
        {u"COUNT(* 1)", 30073, "Token ')' expected, but '1' found at line 1, column 9"},
        {u"COALESCE()", 12406,
         "Error - cannot parse COALESCE parameters at line 1, column 10. Error: \r\nError - cannot parse COALESCE. "
         "Parameters missed at line 1, column 10. - Native error: 12410"},
        {u"CASE", 12409,
         "Error - cannot parse CASE operator at line 1, column 1. Error: \r\nArgument expected for function 'CASE' at "
         "line 1, column 1 - Native error: 12408"},
        {u"TOBLOB(x)", 11346, "Const BLOB value as quoted string expected, but 'x' found at line 1, column 8"},
        {u"TODATE(D, x)", 30109, "Const DateFormat string expected, but 'x' found at line 1, column 11"},
        {u"LASTAUTOINC(T)", 30334, "Token ',' expected, but ')' found at line 1, column 14"},
        {u"UPPER 'a'", 30090, "Token '(' expected, but 'a' found at line 1, column 7"},
        {u"REPLACE(S, 'a')", 12482, "Token ',' expected, but ')' found at line 1, column 15"},
        {u"ISNULL(A, 1 2)", 11599, "Missing symbol ')' at line 1, column 13"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.text), Error(c.code, c.message)) << platform::WideToUtf8(c.text);
    }
}

TEST_F(ExprFixture, NowWithParenthesesLeavesTheParenthesis) {
    TQRDExpression filter(nullptr, nullptr);
    // NOW is complete without parentheses. ParseForFilter raises an error for a token left over at
    // the end, unlike ParseForBooleanExpression, which leaves it current for the caller.
    EXPECT_EQ(ErrorOf([&] { filter.ParseForFilter(&Cursor, u"NOW()", true, false); }),
              Error(12526, "Unexpected token '(' found at line 1, column 4"));
}

TEST(QRDSQLTypeNames, BothWays) {
    // The two directions are not inverses of each other. Several SQL names can map to one type, so
    // GUID becomes aftChar, which is written back as CHAR. Names are matched without regard to
    // case and as a whole, so DOUBLE is found but DOUBLE PRECISION is not.
    EXPECT_EQ(GetSQLTypeName(aftDouble), "FLOAT");
    EXPECT_EQ(GetSQLTypeName(aftBoolean), "LOGICAL");
    EXPECT_EQ(GetSQLTypeName(aftChar), "CHAR");
    EXPECT_EQ(GetSQLTypeName(aftString), "STRING");
    EXPECT_EQ(GetSQLTypeName(aftLargeint), "SIGNEDINT64");
    EXPECT_EQ(GetSQLTypeName(aftBlob), "BLOB");
    EXPECT_EQ(GetSQLTypeName(aftUnknown), "");
    EXPECT_EQ(GetAdvancedFieldTypeBySQLName("varchar2"), aftString);
    EXPECT_EQ(GetAdvancedFieldTypeBySQLName("Double"), aftDouble);
    EXPECT_EQ(GetAdvancedFieldTypeBySQLName("GUID"), aftChar);
    EXPECT_EQ(GetAdvancedFieldTypeBySQLName("MONEY"), aftCurrency);
    EXPECT_EQ(GetAdvancedFieldTypeBySQLName("bit"), aftBoolean);
    EXPECT_EQ(GetAdvancedFieldTypeBySQLName("INT"), aftUnknown);
    EXPECT_EQ(GetAdvancedFieldTypeBySQLName("DOUBLE PRECISION"), aftUnknown);
    EXPECT_EQ(GetAdvancedFieldTypeBySQLName(""), aftUnknown);
}

}  // namespace
}  // namespace qrd

namespace qrd {
namespace {

using namespace expr_test;

// Operators t(a, b, x) and u(a, c, y), a join j over them.
class QueryServices : public ExprFixture {
protected:
    // j's columns are those of t followed by those of u, so both must be filled in before they are
    // copied. The links to the children are plain pointers to sibling members, which stay valid
    // for the life of the fixture.
    QueryServices() {
        t.Columns = {{u"t", u"a"}, {u"t", u"b"}, {u"t", u"x"}};
        u.Columns = {{u"u", u"a"}, {u"u", u"c"}, {u"u", u"y"}};
        j.Columns = t.Columns;
        j.Columns.insert(j.Columns.end(), u.Columns.begin(), u.Columns.end());
        j.Join = true;
        j.FLeftAO = &t;
        j.FRightAO = &u;
    }

    static std::string FilterOf(const TFakeAO& AO) {
        return AO.FilterExpr() ? PrintTree(AO.FilterExpr()->RootExprNode()) : "none";
    }
    static std::string JoinOnOf(const TFakeAO& AO) {
        return AO.JoinOnExpr() ? PrintTree(AO.JoinOnExpr()->RootExprNode()) : "none";
    }
    static std::string TreeOfExpression(const TQRDExpression& E) { return PrintTree(E.RootExprNode()); }

    TFakeAO t;
    TFakeAO u;
    TFakeAO j;
};

TEST_F(QueryServices, WhereAndHavingPlacement) {
    struct Case {
        TQRDJoinType kind;
        bool having;
        std::string t, u, j;
    };
    // A WHERE condition moves down to a side only if that cannot change the join's result. In a
    // left join `u.c = 2` stays at j: filtering u first would turn rows that should vanish into
    // rows padded with NULLs. A right join mirrors this and a full join keeps both parts. HAVING
    // conditions stay at the top even for an inner join, since they apply to grouped rows.
    const Case cases[] = {
        {ajtInner, false, "EQ(t.b,1)", "EQ(u.c,2)", "none"},
        {ajtLeftOuter, false, "EQ(t.b,1)", "none", "EQ(u.c,2)"},
        {ajtRightOuter, false, "none", "EQ(u.c,2)", "EQ(t.b,1)"},
        {ajtFullOuter, false, "none", "none", "AND(EQ(t.b,1),EQ(u.c,2))"},
        {ajtInner, true, "none", "none", "AND(EQ(t.b,1),EQ(u.c,2))"},
    };
    for (const Case& c : cases) {
        // Parts are added to a filter that is already there, so what the previous row placed has
        // to go first.
        t.FFilter.reset();
        u.FFilter.reset();
        j.FFilter.reset();
        j.Kind = c.kind;
        Parsed where = Parse(u"t.b = 1 AND u.c = 2");
        EXPECT_FALSE(where.Expression->ApplyFilterParts(&j, c.having, false, false, true));
        EXPECT_EQ(FilterOf(t), c.t) << c.kind << c.having;
        EXPECT_EQ(FilterOf(u), c.u) << c.kind << c.having;
        EXPECT_EQ(FilterOf(j), c.j) << c.kind << c.having;
        EXPECT_EQ(JoinOnOf(j), "none");
        // The conditions are moved, not copied; once they are placed, the expression they came
        // from is empty.
        EXPECT_TRUE(where.Expression->IsEmpty());
    }
}

TEST_F(QueryServices, OnConditionsOfOuterJoinsStayAtTheJoin) {
    struct Case {
        TQRDJoinType kind;
        std::string t, u, joinOn;
    };
    // ON conditions move the opposite way from WHERE. In a left join `u.y = 2` can filter u
    // beforehand, but `t.x = 1` has to stay in the join condition: a row of t that fails it must
    // still appear, padded with NULLs, and a filter on t would drop it.
    const Case cases[] = {
        {ajtLeftOuter, "none", "EQ(u.y,2)", "EQ(t.x,1)"},
        {ajtRightOuter, "EQ(t.x,1)", "none", "EQ(u.y,2)"},
        {ajtFullOuter, "none", "none", "AND(EQ(t.x,1),EQ(u.y,2))"},
        {ajtInner, "EQ(t.x,1)", "EQ(u.y,2)", "none"},
    };
    for (const Case& c : cases) {
        t.FFilter.reset();
        u.FFilter.reset();
        j.FFilter.reset();
        j.FJoinOn.reset();
        j.Kind = c.kind;
        Parsed on = Parse(u"t.x = 1 AND u.y = 2");
        EXPECT_FALSE(on.Expression->ApplyFilterParts(&j, false, true, false, true));
        EXPECT_EQ(FilterOf(t), c.t) << c.kind;
        EXPECT_EQ(FilterOf(u), c.u) << c.kind;
        EXPECT_EQ(JoinOnOf(j), c.joinOn) << c.kind;
        EXPECT_EQ(FilterOf(j), "none") << c.kind;
    }
    // A WHERE part placed on the left join afterwards joins its filter, not its join condition.
    j.FFilter.reset();
    j.FJoinOn.reset();
    j.Kind = ajtLeftOuter;
    // The temporary Parsed is destroyed at the end of this statement. The trees read further down
    // survive because their nodes now belong to the operators.
    Parse(u"t.x = 1 AND u.y = 2").Expression->ApplyFilterParts(&j, false, true, false, true);
    Parse(u"u.c = 2").Expression->ApplyFilterParts(&j, false, false, false, true);
    EXPECT_EQ(FilterOf(j), "EQ(u.c,2)");
    EXPECT_EQ(JoinOnOf(j), "EQ(t.x,1)");
}

TEST_F(QueryServices, PartsJoinAnExistingFilterAndBothAreEvaluated) {
    Parse(u"t.a > 0").Expression->ApplyFilterParts(&t, false, false, false, true);
    Parse(u"t.b = 1").Expression->ApplyFilterParts(&t, false, false, false, true);
    EXPECT_EQ(FilterOf(t), "AND(GT(t.a,0),EQ(t.b,1))");
    TQRDExpression* filter = t.FilterExpr();
    // The field nodes have to be bound to the operator before GetResult, since the values come
    // from its columns at the time of evaluation.
    filter->AssignAO(&t);
    auto result = [&](int64_t a, int64_t b) {
        t.Columns[0].Value = a;
        t.Columns[1].Value = b;
        return filter->GetResult();
    };
    // The first pair meets both conditions. The other two each break one of them, 0 > 0 and then 2
    // = 1, which shows that neither part got lost when they were joined.
    EXPECT_TRUE(result(5, 1));
    EXPECT_FALSE(result(0, 1));
    EXPECT_FALSE(result(5, 2));
}

TEST_F(QueryServices, OuterReferencesOfSubQueries) {
    // o belongs to none of the operators, so it counts as an outer reference. With the last
    // argument true the condition is placed on the top operator and the call returns true to
    // report it. With false it stays where it was: nothing is placed, and the tree equals the one
    // printed at the parse.
    Parsed withRoot = Parse(u"o.z = 1");
    EXPECT_TRUE(withRoot.Expression->ApplyFilterParts(&j, false, false, true, true));
    EXPECT_EQ(FilterOf(j), "EQ(o.z,1)");
    j.FFilter.reset();
    Parsed withoutRoot = Parse(u"o.z = 1");
    EXPECT_FALSE(withoutRoot.Expression->ApplyFilterParts(&j, false, false, true, false));
    EXPECT_EQ(FilterOf(j), "none");
    EXPECT_EQ(withoutRoot.Tree, TreeOfExpression(*withoutRoot.Expression));
}

TEST_F(QueryServices, SourceDatasetConditions) {
    t.Source = &Cursor;
    // Binds the first Parts conditions under the root to t and the rest to u. The extraction goes
    // by the operator a node is bound to, so this has to happen before it.
    auto bind = [&](Parsed& P, int Parts) {
        for (int i = 0; i < P.Expression->RootExprNode()->ChildrenCount(); ++i) {
            P.Expression->RootExprNode()->Child(i)->AssignAO(i < Parts ? &t : &u);
        }
    };
    Parsed three = Parse(u"t.a = 1 AND t.b = 2 AND u.c = 3");
    bind(three, 2);
    std::unique_ptr<TQRDExpression> moved = three.Expression->ExtractFilterConditionsAssignedToSourceDataset(&t);
    ASSERT_NE(moved, nullptr);
    // Two extracted conditions come back under a new AND, while a single one, as further down,
    // comes back bare. The expression left behind keeps its AND even with one child. If nothing
    // matches, the result is null rather than an empty expression.
    EXPECT_EQ(TreeOfExpression(*moved), "AND(EQ(t.a,1),EQ(t.b,2))");
    // The extracted filter already carries the source's cursor, so a record buffer is enough to
    // evaluate it.
    EXPECT_EQ(moved->Cursor(), &Cursor);
    EXPECT_EQ(TreeOfExpression(*three.Expression), "AND(EQ(u.c,3))");
    moved->AssignCursorBuffer(R.data());
    EXPECT_FALSE(moved->GetResult());  // A is 10 on R

    Parsed one = Parse(u"t.a = 1 AND u.c = 3");
    bind(one, 1);
    moved = one.Expression->ExtractFilterConditionsAssignedToSourceDataset(&t);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(TreeOfExpression(*moved), "EQ(t.a,1)");
    Parsed none = Parse(u"u.c = 3 AND u.a = 1");
    bind(none, 0);
    EXPECT_EQ(none.Expression->ExtractFilterConditionsAssignedToSourceDataset(&t), nullptr);
}

TEST_F(QueryServices, ConditionsOfAnOperator) {
    Parsed e = Parse(u"t.a = 1 AND u.c = 3");
    std::vector<TQRDExprNode*> list;
    // Despite its name this call moves nothing. The list receives pointers to nodes that still
    // belong to e, so they must not be freed and are good only while e lives.
    e.Expression->ExtractFilterConditionsAssignedToAO(&t, list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(PrintTree(list[0]), "EQ(t.a,1)");
    EXPECT_EQ(TreeOfExpression(*e.Expression), "AND(EQ(t.a,1),EQ(u.c,3))");
    // The check looks below the operators too: it finds a field of t inside an OR, where the
    // condition could not be split off.
    EXPECT_TRUE(Parse(u"u.c = 3 OR t.a = 1").Expression->IsNodeFieldChildrenLinkedToAOExists(&t));
    EXPECT_FALSE(Parse(u"u.c = 3").Expression->IsNodeFieldChildrenLinkedToAOExists(&t));
}

TEST_F(QueryServices, JoinConditions) {
    Parsed e = Parse(u"t.a = u.a AND t.b = u.c AND t.x > 5");
    TQRDFields left;
    TQRDFields right;
    // Takes out the equalities that link a field of t to a field of u and returns how many it
    // found. The two lists run in parallel, so entry i on the left is joined with entry i on the
    // right. `t.x > 5` concerns one side and remains in the expression.
    EXPECT_EQ(e.Expression->ExtractJoinConditions(&t, &u, left, right), 2);
    ASSERT_EQ(left.ItemCount(), 2);
    ASSERT_EQ(right.ItemCount(), 2);
    EXPECT_EQ(left.Items()[0].TableName + u"." + left.Items()[0].FieldName, u"t.a");
    EXPECT_EQ(left.Items()[1].TableName + u"." + left.Items()[1].FieldName, u"t.b");
    EXPECT_EQ(right.Items()[0].TableName + u"." + right.Items()[0].FieldName, u"u.a");
    EXPECT_EQ(right.Items()[1].TableName + u"." + right.Items()[1].FieldName, u"u.c");
    EXPECT_EQ(TreeOfExpression(*e.Expression), "AND(GT(t.x,5))");

    Parsed single = Parse(u"t.a = u.a");
    TQRDFields l1, r1;
    EXPECT_EQ(single.Expression->ExtractJoinConditions(&t, &u, l1, r1), 1);
    // Taking out the sole condition leaves no root at all, whereas a remainder of one condition
    // above still sits under its AND.
    EXPECT_TRUE(single.Expression->IsEmpty());
    Parsed less = Parse(u"t.a < u.a");
    TQRDFields l2, r2;
    EXPECT_EQ(less.Expression->ExtractJoinConditions(&t, &u, l2, r2), 0);
    EXPECT_EQ(TreeOfExpression(*less.Expression), "LT(t.a,u.a)");
}

TEST_F(QueryServices, AddJoinCondition) {
    TQRDExpression target(nullptr, nullptr);
    EXPECT_EQ(ErrorOf([&] { target.AddJoinCondition(nullptr); }), Error(12168, "Nil pointer occured"));
    Parsed first = Parse(u"t.a = 1");
    // The first condition becomes the root as it is. The second puts an AND above both, and the
    // third is added as another child of that AND, so repeated calls do not deepen the tree. The
    // source is emptied each time, and adding an empty expression changes nothing.
    target.AddJoinCondition(first.Expression.get());
    EXPECT_EQ(TreeOfExpression(target), "EQ(t.a,1)");
    EXPECT_TRUE(first.Expression->IsEmpty());
    Parsed second = Parse(u"t.b = 2");
    target.AddJoinCondition(second.Expression.get());
    EXPECT_EQ(TreeOfExpression(target), "AND(EQ(t.a,1),EQ(t.b,2))");
    Parsed third = Parse(u"t.x = 3");
    target.AddJoinCondition(third.Expression.get());
    EXPECT_EQ(TreeOfExpression(target), "AND(EQ(t.a,1),EQ(t.b,2),EQ(t.x,3))");
    EXPECT_TRUE(third.Expression->IsEmpty());
    TQRDExpression empty(nullptr, nullptr);
    target.AddJoinCondition(&empty);
    EXPECT_EQ(TreeOfExpression(target), "AND(EQ(t.a,1),EQ(t.b,2),EQ(t.x,3))");
}

TEST_F(QueryServices, AggregatesThroughTheExpression) {
    EXPECT_TRUE(Parse(u"COUNT(*)").Expression->IsCountAllOnly());
    Parsed plusOne = Parse(u"COUNT(*) + 1");
    EXPECT_FALSE(plusOne.Expression->IsCountAllOnly());
    // IsCountAll finds COUNT(*) inside a larger expression, while IsCountAllOnly demands that it
    // is the whole expression. A shortcut that answers with the bare row count fits only the
    // second case.
    EXPECT_TRUE(plusOne.Expression->IsCountAll());
    EXPECT_TRUE(plusOne.Expression->IsAggregated());
    auto sum = ParseValue(u"SUM(A) + 1");
    std::vector<uint8_t> r1 = R;
    std::vector<uint8_t> r2 = R;
    SetInt(r1, u"A", 1);
    SetInt(r2, u"A", 2);
    // The group holds the values 1 and 2, so SUM(A) is 3 and the expression gives 4. The + 1 is
    // applied once to the total, not once per record, which would give 5.
    EXPECT_EQ(TextOf(RunGroup(*sum, {&r1, &r2})), "4");
    TQRDExpression empty(nullptr, nullptr);
    EXPECT_FALSE(empty.IsAggregated());
    EXPECT_FALSE(empty.IsCountAllOnly());
    // Both calls must do nothing on an expression without a tree, so callers can run through a
    // list of expressions without testing for empty ones.
    empty.Init();
    empty.Accumulate(1);
}

TEST_F(QueryServices, FieldList) {
    TQRDFields fields;
    fields.CaseInsensitive = true;
    TQRDSelectListItem item;
    item.FieldName = u"total";
    item.IsExpression = true;
    // The item holds a plain pointer, so the unique_ptr has to give up ownership here; otherwise
    // the expression would be freed at once and the list would keep a dangling pointer.
    item.ValueExpr = ParseValue(u"A + 1").release();
    fields.Append(item);
    EXPECT_EQ(fields.Items()[0].ValueExpr, item.ValueExpr);  // taken over, not copied
    TQRDFields copy;
    copy.CaseInsensitive = false;
    copy.Assign(&fields);
    ASSERT_EQ(copy.ItemCount(), 1);
    EXPECT_NE(copy.Items()[0].ValueExpr, item.ValueExpr);
    EXPECT_EQ(copy.Items()[0].FieldName, u"total");
    // The copied expression takes the case setting of the list it is copied into, not that of the
    // source list, so the setting has to be made before Assign.
    EXPECT_FALSE(copy.Items()[0].ValueExpr->CaseInsensitive());
    copy.Items()[0].ValueExpr->AssignCursorBuffer(R.data());
    EXPECT_EQ(TextOf(copy.Items()[0].ValueExpr->GetValue()), TextOf(item.ValueExpr->GetValue()));
    EXPECT_EQ(ErrorOf([&] { copy.Assign(nullptr); }), Error(12196, "Nil pointer occured"));
    fields.Clear();
    EXPECT_EQ(fields.ItemCount(), 0);
}

}  // namespace
}  // namespace qrd

namespace qrd {
namespace {

using namespace expr_test;

// Counts nodes from the root down to the deepest leaf, so a lone constant is 1 and SUB(1,1) is 2.
// QueryHeight brings in the tree hidden behind a sub-query node, which is not among its Children.
int32_t TreeHeight(const TQRDExprNode* Node) {
    if (Node == nullptr) return 0;
    int32_t height = Node->QueryHeight();
    for (const auto& child : Node->Children) height = std::max(height, TreeHeight(child.get()));
    return height + 1;
}

// A sub-query whose query is the condition after its SELECT, parsed into an
// expression of its own; its value is that condition's value.
class TFakeSubQueryNode : public TQRDExprNode {
public:
    explicit TFakeSubQueryNode(TQRDExpression* aParentExpr) : TQRDExprNode(aParentExpr, doSubQuery, true, false) {}
    std::u16string_view ClassName() const override { return u"TFakeSubQueryNode"; }
    TQRDVariant* GetDataValue() override { return Query->GetValue(); }
    int32_t QueryHeight() const override { return TreeHeight(Query->RootExprNode()); }
    // The new node starts with an empty Query of its own, which Assign fills.
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override {
        return std::make_unique<TFakeSubQueryNode>(aParentExpr);
    }
    // Source must be of this same class, as the cast is unchecked. Query is copied in depth into
    // this node's own expression, so a copy does not depend on the original staying alive.
    void Assign(const TQRDExprNode* Source) override {
        TQRDExprNode::Assign(Source);
        Query->Assign(static_cast<const TFakeSubQueryNode*>(Source)->Query.get(), true);
    }
    std::unique_ptr<TQRDExpression> Query = std::make_unique<TQRDExpression>(nullptr, nullptr);
};

class SubQueryDepth : public ::testing::Test {
protected:
    // On entry the current token is SELECT. After it is skipped, the same lexer goes on into the
    // condition, which is parsed as an expression of its own and may contain further sub-queries
    // that come back to this creator. The closing parenthesis is left for the outer parser.
    SubQueryDepth() {
        ExprLinks().SubQueryCreator = [](const TQRDSQLDatabaseParams&, TQRDLexer& Lexer, TQRDExpression* Expression,
                                         TQRDDataOperator, bool, TQRDExprNodePtr, TQRDDataOperator) {
            TToken token;
            Lexer.GetNextToken(token);  // SELECT
            auto node = std::make_unique<TFakeSubQueryNode>(Expression);
            node->Query->ParseForValueExpression(&Lexer);
            return TQRDExprNodePtr(std::move(node));
        };
    }
    ~SubQueryDepth() override { ExprLinks().SubQueryCreator = nullptr; }

    static std::u16string Repeat(std::u16string_view Text, int Count) {
        std::u16string result;
        for (int i = 0; i < Count; ++i) result += Text;
        return result;
    }
    static std::u16string Minus(int Operators) { return u"1" + Repeat(u"-1", Operators); }
};

TEST_F(SubQueryDepth, NestedSubQueriesAreCounted) {
    // Sub-queries have their own, lower limit of 32. "(SELECT " is 8 characters long, so the 33rd
    // one opens at column 32 * 8 + 1 = 257.
    auto nested = [](int count) { return Repeat(u"(SELECT ", count) + u"1" + Repeat(u")", count); };
    OnSmallStack([&] {
        auto parsed = Parse(nested(32));
        EXPECT_EQ(parsed.Expression->GetValue()->AsInt64(), 1);
    });
    OnSmallStack([&] {
        EXPECT_EQ(ErrorOf([&] { Parse(nested(33)); }),
                  Error(12534, "Expression is nested too deeply (more than 32 levels) at line 1, column 257"));
    });
}

TEST_F(SubQueryDepth, NestingRunsOnIntoTheSubQuery) {
    // Neither part breaks the limit of 256 alone. 200 outer and 100 inner parentheses do so
    // together, while 200 and 50 stay below it, so the count must not start again inside a
    // sub-query.
    auto text = [](int inner) {
        return u"x = " + Repeat(u"(", 200) + u"(SELECT " + Repeat(u"(", inner) + u"1" + Repeat(u")", inner) + u")" +
               Repeat(u")", 200);
    };
    OnSmallStack([&] { EXPECT_EQ(ErrorOf([&] { Parse(text(100)); }).Code, 12534); });
    OnSmallStack([&] { EXPECT_EQ(ErrorOf([&] { Parse(text(50)); }).Code, -1); });
}

TEST_F(SubQueryDepth, TheQueryTreeCountsInTheHeight) {
    // The inner chain of 599 operators is 600 high and the sub-query node makes it 601. With 399
    // outer operators the height is exactly 1000, and with 400 it is one too many. The value is 1
    // - 599 - 399 = -997.
    auto text = [](int outer) { return u"(SELECT " + Minus(599) + u")" + Repeat(u"-1", outer); };
    OnSmallStack([&] {
        EXPECT_EQ(ErrorOf([&] { Parse(text(400)); }).Code, 12534);
        auto parsed = Parse(text(399));
        EXPECT_EQ(TreeHeight(parsed.Expression->RootExprNode()), 1000);
        EXPECT_EQ(parsed.Expression->GetValue()->AsInt64(), -997);
        auto copy = parsed.Expression->RootExprNode()->MakeCopy(nullptr);
        EXPECT_EQ(copy->GetDataValue()->AsInt64(), -997);
    });
}

}  // namespace
}  // namespace qrd

namespace qrd {
namespace {

using namespace expr_test;

// Long "+" and "||" chains grow one operand at a time; the type each step keeps must be the
// one a detection over all operands gives, whatever types the chain mixes.
TEST(QRDExpressionParser, ChainsKeepTheTypeOfAllTheirOperands) {
    // Types change part-way along a chain: a fraction turns an integer sum into a Double, and a
    // text turns it into a concatenation. The fields a, b and x have no cursor behind them, so
    // their types are not known from a table.
    const std::u16string chains[] = {
        u"1 + 2 + 3.5 + 4",
        u"1 + 2.5 + 'x' + 3",
        u"'ab' || 1 || 'c' || 2.5",
        u"'ab' || N'\u0416' || 3 || 'c'",
        u"1 + 2 || 'x' || 'yz'",
        u"a + 1 + b + 2",
        u"'a' || x || 'bcd'",
    };
    for (const std::u16string& text : chains) {
        Parsed parsed = Parse(text);
        TQRDExprNode* root = parsed.Expression->RootExprNode();
        ASSERT_NE(root, nullptr) << platform::WideToUtf8(text);
        if (auto* sum = dynamic_cast<TQRDExprNodeArithmetic*>(root)) {
            ASSERT_TRUE(sum->ParsedSumType.has_value()) << platform::WideToUtf8(text);
            // Naming the base class in the call bypasses the override, so the stored type is
            // compared with one worked out afresh over the operands.
            EXPECT_EQ(*sum->ParsedSumType, root->TQRDExprNode::GetDataType()) << platform::WideToUtf8(text);
        } else {
            auto* concat = dynamic_cast<TQRDExprNodeStringFunction*>(root);
            ASSERT_NE(concat, nullptr) << platform::WideToUtf8(text);
            // Type, size and tree are saved first because the detection below works on this same
            // node and could overwrite them. Comparing the tree as well shows whether running it a
            // second time alters the operands, for example by adding a cast.
            const TQRDAdvancedFieldType type = concat->GetDataType();
            const int32_t size = concat->GetDataSize();
            const std::string tree = PrintTree(root);
            concat->DetectConcatResultType(true);
            EXPECT_EQ(concat->GetDataType(), type) << platform::WideToUtf8(text);
            EXPECT_EQ(concat->GetDataSize(), size) << platform::WideToUtf8(text);
            EXPECT_EQ(PrintTree(root), tree) << platform::WideToUtf8(text);
        }
    }
}

}  // namespace
}  // namespace qrd
