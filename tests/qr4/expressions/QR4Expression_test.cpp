/*
 * Runs condition, value and filter texts through the expression parser and compares the tree text,
 * the error code with its message, and the state left behind. Most tests are tables fed to
 * ParseCondition, ParseValue or ParseError. The parsed result carries both Lexer and Expression,
 * so a test can look at the tree and at the token where parsing stopped. Assign and the creator
 * are checked at the end. The creator depends on a start-up call that is shared by the whole
 * process, so the test that shuts it down must start it again.
 */
#include "qr4/expressions/QR4Expression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qr4/core/base/QR4Creators.h"
#include "qr4/expressions/QR4ExprAggregate.h"
#include "tests/qr4/expressions/ExprTestSupport.h"

namespace qr4 {
namespace {

using namespace expr_test;

// AND binds tighter than OR. A chain of ORs nests in pairs from the left, while a chain of ANDs
// becomes one flat node. In the flat node the operands of a bracketed AND come last: a, (b AND c),
// d gives a, d, b, c. With only two operands the bracketed AND stays nested.
TEST(ExpressionTrees, ShapesOfConditions) {
    const struct {
        std::string Condition;
        // Some trees differ from the spelling of the condition. Subtraction is an ADD with a
        // one-operand SUB, so 1 - 2 is ADD(1, SUB(2)). Comparing with NULL or '' gives ISNULL with
        // two operands, where IS NULL gives one. A plus next to a string literal becomes CONCAT.
        // The bitwise operators have no ranks among themselves: the long row groups strictly from
        // left to right.
        std::string Tree;
    } cases[] = {
        {"a = 1 OR b = 2 AND c = 3", "OR(EQ(a, 1), AND(EQ(b, 2), EQ(c, 3)))"},
        {"a = 1 OR b = 2 OR c = 3", "OR(OR(EQ(a, 1), EQ(b, 2)), EQ(c, 3))"},
        {"a = 1 AND (b = 2 AND c = 3) AND d = 4", "AND(EQ(a, 1), EQ(d, 4), EQ(b, 2), EQ(c, 3))"},
        {"a = 1 AND (b = 2 AND c = 3)", "AND(EQ(a, 1), AND(EQ(b, 2), EQ(c, 3)))"},
        {"a = 1 && b = 2", "AND(EQ(a, 1), EQ(b, 2))"},
        {"NOT a = 1", "NOT(EQ(a, 1))"},
        {"! a = 1", "NOT(EQ(a, 1))"},
        {"(a = 1) IS NOT UNKNOWN", "ISNOTNULL(EQ(a, 1))"},
        {"(a = 1) IS FALSE", "NOT(EQ(a, 1))"},
        {"(a = 1) IS TRUE", "EQ(a, 1)"},
        {"(a = 1) IS NOT FALSE", "EQ(a, 1)"},
        {"(a = 1) IS UNKNOWN", "ISNULL(EQ(a, 1))"},
        {"a = NULL", "ISNULL(a, NULL)"},
        {"a = ''", "ISNULL(a, NULL)"},
        {"a IS NULL", "ISNULL(a)"},
        {"a IS NOT NULL", "ISNOTNULL(a)"},
        {"a <> NULL", "ISNOTNULL(a, NULL)"},
        {"x = 2 + 3 * 4", "EQ(x, ADD(2, MUL(3, 4)))"},
        {"x = 8 / 4 / 2", "EQ(x, DIV(DIV(8, 4), 2))"},
        {"x = 1 - 2", "EQ(x, ADD(1, SUB(2)))"},
        {"x = -a", "EQ(x, SUB(a))"},
        {"x = 'a' || b", "EQ(x, CONCAT('a', b))"},
        {"x = 'a' + b", "EQ(x, CONCAT('a', b))"},
        {"x = 1 + 2 || 'x'", "EQ(x, CONCAT(1, 2, 'x'))"},
        {"x IN (1, 2, 3)", "IN(x, 1, 2, 3)"},
        {"x IN (1 2 3)", "IN(x, 1, 2, 3)"},
        {"x NOT IN (1, NULL)", "NOTIN(x, 1, NULL)"},
        {"1 < (a + b)", "LT(1, ADD(a, b))"},
        {"a + b > 1", "GT(ADD(a, b), 1)"},
        {"x LIKE 'a%'", "LIKE(x, 'a%')"},
        {"x NOT BETWEEN 1 AND 5", "NOTBETWEEN(x, 1, 5)"},
        {"t.x = 5 % 3", "EQ(t.x, MOD(5, 3))"},
        {"x = 5 MOD 3 & 1 | 2 << 1 >> 1 ^ 7", "EQ(x, XOR(SHR(SHL(BitwiseOR(BitwiseAND(MOD(5, 3), 1), 2), 1), 1), 7))"},
        {"x = ~5", "EQ(x, BitwiseNOT(5))"},
        {"[a b] = `c`", "EQ(a b, c)"},
        {"x = CAST(y AS INTEGER)", "EQ(x, CAST(y))"},
        {"TRUE = FLAG", "TRUE"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConditionTree(c.Condition), c.Tree) << c.Condition;
}

// The same text is parsed with and without the partial key setting. With it the trailing star is
// cut from the literal and the node is flagged; without it the star stays as an ordinary character
// of the value.
TEST(ExpressionTrees, PartialKeyTrimsTheStar) {
    auto with = ParseCondition("NAME = 'Jo*'", nullptr, false, true);
    EXPECT_EQ(TreeText(with->Expression.Root()), "EQ(NAME, 'Jo')");
    EXPECT_TRUE(with->Expression.Root()->PartialKey());
    auto without = ParseCondition("NAME = 'Jo*'");
    EXPECT_EQ(TreeText(without->Expression.Root()), "EQ(NAME, 'Jo*')");
    EXPECT_FALSE(without->Expression.Root()->PartialKey());
}

// ParseCondition and ParseValue stop at the first token they cannot use and leave the lexer's
// cursor on it, without an error. A caller that needs the whole text consumed has to look at what
// is left.
TEST(ExpressionTrees, LexerLeftAfterTheCondition) {
    auto p = ParseCondition("TRUE = FLAG");
    TToken t;
    ASSERT_TRUE(p->Lexer->GetCurrentToken(t));
    EXPECT_EQ(t.Text, "=");
    // NOW alone is turned into SYSDATE, so the parentheses stay unread and the cursor stands on
    // the left one.
    auto v = ParseValue("NOW()");
    EXPECT_EQ(TreeText(v->Expression.Root()), "SYSDATE");
    ASSERT_TRUE(v->Lexer->GetCurrentToken(t));
    EXPECT_EQ(t.TokenType, tktLeftParenthesis);
    // A word that cannot start a value gives an empty expression, not an exception.
    auto empty = ParseValue("SELECT");
    EXPECT_TRUE(empty->Expression.IsEmpty());
}

TEST(ExpressionTrees, LiteralTypesAndParameters) {
    auto root = [](const std::string& text) { return ParseValue(text); };
    const struct {
        std::string Text;
        // Whole numbers are 64-bit even when small, and a point or an exponent makes a double.
        // NULL is typed as a 32-bit integer, so the type alone does not tell it from a number;
        // IsNullConst does.
        TQR4BaseFieldType Type;
    } cases[] = {{"5", bftSignedInt64}, {"5.0", bftDouble}, {"'a'", bftVarchar}, {"NULL", bftSignedInt32},
                 {".5", bftDouble}, {"1E3", bftDouble}};
    for (const auto& c : cases) {
        auto p = root(c.Text);
        ASSERT_FALSE(p->Expression.IsEmpty()) << c.Text;
        EXPECT_EQ(p->Expression.Root()->Value.DataType(), c.Type) << c.Text;
    }
    EXPECT_TRUE(root("NULL")->Expression.IsNullConst());

    TQR4SQLParams params;
    TQR4SQLParam* p = params.AddCreated();
    p->SetName("p");
    p->SetAsInteger(7);
    TQR4SQLParam* q = params.AddCreated();
    q->SetName("q");
    q->SetAsString("x");
    // The parameter values reach the nodes through the list given here. Without a list the same
    // kind of condition fails, as the last check of this test shows.
    auto parsed = ParseCondition("a = :p AND b = :q", nullptr, false, false, &params);
    std::vector<TQR4ExprNode*> nodes;
    parsed->Expression.ExtractAllParameterNodes(nodes);
    // The nodes are expected in the order of the text, :p before :q, and the checks by index below
    // rely on that.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_TRUE(nodes[0]->IsParameter());
    // The list and the condition both write the name in lower case, yet the CRC equals that of the
    // upper-case name.
    EXPECT_EQ(nodes[0]->ParamCRC(), GetNameCRC("P"));
    EXPECT_EQ(nodes[0]->Value.AsInteger(), 7);
    EXPECT_EQ(nodes[1]->ParamCRC(), GetNameCRC("Q"));
    EXPECT_EQ(nodes[1]->Value.AsString(), "x");
    // A parameter without a value (a lexer without list) is no operand.
    EXPECT_EQ(ParseError("a = :p").Code, 30066);
}

// The position in a message is that of the offending token: in "(a = 1) IS MAYBE" the word MAYBE
// starts at column 12. A bracket that opens a condition must hold a boolean, so "(a + b) > 1"
// fails at a, although "1 < (a + b)" parses. CAST takes a bare type name, hence the error at the
// bracket of VARCHAR(20). A type name that is not known is reported as 'Unknown', not by its own
// text.
TEST(ExpressionParseErrors, Conditions) {
    const struct {
        std::string Text;
        RaisedError Expected;
    } cases[] = {
        {"(a + b) > 1", {30066, WithCode("Boolean expression expected, but 'a' found at line 1, column 2", 30066)}},
        {"(a = 1) IS MAYBE",
         {30067, WithCode("Token 'TRUE, FALSE or UNKNOWN' expected, but 'MAYBE' found at line 1, column 12", 30067)}},
        {"a IS NOT UNKNOWN", {30066, WithCode("Boolean expression expected, but 'a' found at line 1, column 1", 30066)}},
        {"x = (1 + 2 3)", {30071, WithCode("Token ')' expected, but '3' found at line 1, column 12", 30071)}},
        {"(a = 1 x) AND b = 2", {12518, WithCode("')' symbol expected, but 'x' found at line 1, column 8", 12518)}},
        {"x IN (1, )", {12538, WithCode("Expression expected, but ')' found at line 1, column 10", 12538)}},
        {"(x LIKE) OR y = 1", {12540, WithCode("Expression expected, but ')' found at line 1, column 8", 12540)}},
        {"x = CAST(y AS VARCHAR(20))", {30076, WithCode("Token ')' expected, but '(' found at line 1, column 22", 30076)}},
        {"x = CAST(y AS BLOB)", {30077, WithCode("Cannot convert an expression to specified type: 'BLOB'", 30077)}},
        {"x = CAST(y AS NOSUCHTYPE)",
         {30077, WithCode("Cannot convert an expression to specified type: 'Unknown'", 30077)}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseError(c.Text), c.Expected) << c.Text;
}

// DISTINCT may stand before the bracket or inside it, while ASC and DESC are shown inside, ahead
// of the argument. ASC leaves the desc flag false, the same as giving no direction. COUNT(*) has a
// node text of its own without an argument.
TEST(AggregateSyntax, CallsAndTheirFlags) {
    const struct {
        const char* Text;
        const char* Tree;
        bool Distinct, Desc;
    } cases[] = {
        {"SUM(DISTINCT v)", "SUM(v)", true, false},
        {"SUM DISTINCT (v)", "SUM(v)", true, false},
        {"SUM(DESC v)", "SUM(v)", false, true},
        {"SUM(ASC v)", "SUM(v)", false, false},
        {"MAX(DISTINCT ASC v + 1)", "MAX(ADD(v, 1))", true, false},
        {"GROUP_CONCAT(DESC v, '; ')", "GROUP_CONCAT(v, '; ')", false, true},
        {"COUNT(v)", "COUNT(v)", false, false},
        {"AVG(v)", "AVG(v)", false, false},
        {"MIN(v)", "MIN(v)", false, false},
        {"COUNT(*)", "COUNTALL", false, false},
    };
    for (const auto& c : cases) {
        auto p = ParseValue(c.Text);
        EXPECT_EQ(TreeText(p->Expression.Root()), c.Tree) << c.Text;
        // The tree text leaves out DISTINCT and DESC, so the flags must be read from the node
        // itself. The cast also proves that the root is an aggregate.
        auto* node = dynamic_cast<TQR4ExprNodeAggregated*>(p->Expression.Root());
        ASSERT_NE(node, nullptr) << c.Text;
        EXPECT_EQ(node->distinct, c.Distinct) << c.Text;
        EXPECT_EQ(node->desc, c.Desc) << c.Text;
        EXPECT_TRUE(node->CaseInsensitive()) << c.Text;
    }
    const struct {
        const char* Text;
        // Aggregated and CountAll look below the root, so both hold for COUNT(*) + 1. CountAllOnly
        // requires that COUNT(*) is the whole expression.
        bool Aggregated, CountAll, CountAllOnly;
    } flags[] = {
        {"COUNT(*)", true, true, true},
        {"COUNT(v)", true, false, false},
        {"COUNT(*) + 1", true, true, false},
        {"SUM(v) + 1", true, false, false},
        {"v + 1", false, false, false},
    };
    for (const auto& c : flags) {
        auto p = ParseValue(c.Text);
        EXPECT_EQ(p->Expression.IsAggregated(), c.Aggregated) << c.Text;
        EXPECT_EQ(p->Expression.IsCountAll(), c.CountAll) << c.Text;
        EXPECT_EQ(p->Expression.IsCountAllOnly(), c.CountAllOnly) << c.Text;
    }
}

// The same wording can carry different codes: a missing ")" is 30073 after the star of COUNT and
// 30075 after an argument. SUM takes one argument, so a comma is already an error there, while
// GROUP_CONCAT accepts the comma and then misses its second argument.
TEST(AggregateSyntax, EachErrorAtItsToken) {
    const struct {
        std::string Text;
        RaisedError Expected;
    } cases[] = {
        {"x = COUNT(* 1)", {30073, WithCode("Token ')' expected, but '1' found at line 1, column 13", 30073)}},
        {"x = SUM v", {30074, WithCode("Token '(' expected, but 'v' found at line 1, column 9", 30074)}},
        {"x = SUM()", {30102, WithCode("Argument expected for function 'SUM' at line 1, column 9", 30102)}},
        {"x = SUM(v w)", {30075, WithCode("Token ')' expected, but 'w' found at line 1, column 11", 30075)}},
        {"x = GROUP_CONCAT(v,)",
         {11769, WithCode("Argument expected for function 'GROUP_CONCAT' at line 1, column 20", 11769)}},
        {"x = SUM(v, 2)", {30075, WithCode("Token ')' expected, but ',' found at line 1, column 10", 30075)}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseError(c.Text), c.Expected) << c.Text;
}

// ParseForFilter must use up the text, so "TRUE = FLAG", which ParseCondition accepts up to the
// "=", is an error here. A closing ";" or a comment is allowed, but text with no token at all is
// not. Columns start again after a ";": in "a = 1; b = 2" the b is reported at column 2.
TEST(ExpressionParseErrors, FiltersUseTheirWholeText) {
    const struct {
        std::string Text;
        RaisedError Expected;
    } cases[] = {
        {"NAME = 'Anna' garbage", {12526, WithCode("Unexpected token 'garbage' found at line 1, column 15", 12526)}},
        {"TRUE = FLAG", {12526, WithCode("Unexpected token '=' found at line 1, column 6", 12526)}},
        {"a = 1; b = 2", {12526, WithCode("Unexpected token 'b' found at line 1, column 2", 12526)}},
        {"NAME LIKE 'A%' ESCAPE '!'", {12526, WithCode("Unexpected token 'ESCAPE' found at line 1, column 16", 12526)}},
        {"a = 1;", {-1, ""}},
        {"a = 1 -- note", {-1, ""}},
        {"", {30119, WithCode("Blank SQL command", 30119)}},
        {"-- c", {30119, WithCode("Blank SQL command", 30119)}},
    };
    for (const auto& c : cases) {
        TQR4Expression e;
        EXPECT_EQ(ErrorOf([&] { e.ParseForFilter(nullptr, c.Text, false, false); }), c.Expected) << c.Text;
        // Code -1 stands for no exception. Only the failing rows have to leave the expression
        // empty.
        if (c.Expected.Code != -1) {
            EXPECT_TRUE(e.IsEmpty()) << c.Text;
        }
    }
}

TEST(ExpressionParseErrors, PastTheEndAndEmptyExpressions) {
    TQR4Lexer lexer("SELECT * FROM t WHERE", nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TToken t;
    // The command has five tokens, numbered 0 to 4, so 5 puts the cursor just past the end. The
    // errors below then give the position of the last token, WHERE at column 17.
    lexer.SetCurrentTokenNo(5, t);
    TQR4Expression e;
    EXPECT_EQ(ErrorOf([&] { e.ParseForBooleanExpression(&lexer); }),
              (RaisedError{30118, WithCode("Unexpected end of SQL command found at line 1, column 17", 30118)}));
    // The message matches the one for a boolean expression; only the code tells which entry point
    // was used.
    EXPECT_EQ(ErrorOf([&] { e.ParseForValueExpression(&lexer); }),
              (RaisedError{30136, WithCode("Unexpected end of SQL command found at line 1, column 17", 30136)}));
    // Both parses failed, so the expression has no tree to evaluate.
    EXPECT_EQ(ErrorOf([&] { e.GetResult(); }), (RaisedError{30110, WithCode("Value is Null", 30110)}));
    auto p = ParseCondition("a = 1");
    std::string table, field;
    // The root here is the comparison, not a field, and GetFieldInfo looks at the root only.
    EXPECT_EQ(ErrorOf([&] { p->Expression.GetFieldInfo(table, field); }),
              (RaisedError{30198, WithCode("Node is not field", 30198)}));
    auto v = ParseValue("t.a");
    v->Expression.GetFieldInfo(table, field);
    EXPECT_EQ(table, "t");
    EXPECT_EQ(field, "a");
    // "A;B" names two fields but a single key value is given. The mismatch is reported even though
    // the first argument is null.
    EXPECT_EQ(ErrorOf([&] { e.ParseForLocate(nullptr, "A;B", Variant::FromInt32(1), false, false); }),
              (RaisedError{30112, WithCode("Count of FieldNames (2) not equal counts of KeyValues (1)", 30112)}));
}

// The texts fail at different depths: at the first operand, inside brackets, in a list and in
// function arguments. Whatever nodes were built by then must be released.
TEST(ExpressionParseErrors, FailedParseLeavesNothing) {
    // Taken before any expression exists. Each one is destroyed at the end of its loop pass, so
    // the total has to return to exactly this figure.
    const int64_t before = MemoryManager->TotalMemAllocated();
    for (const std::string text : {"(a + b) > 1", "x = (1 + 2 3)", "x IN (1, )", "x = UPPER(NULL)", "x = TOBLOB('4G', HEX)"}) {
        TQR4Expression e;
        EXPECT_NE(ErrorOf([&] { e.ParseForFilter(nullptr, text, false, false); }).Code, -1) << text;
        EXPECT_TRUE(e.IsEmpty());
    }
    EXPECT_EQ(MemoryManager->TotalMemAllocated(), before);
}

// Names are trimmed and put in upper case. A ";" at the end adds nothing, but two in a row give an
// empty name between them: "a;;b" has three items.
TEST(ExpressionNames, ParseNameList) {
    const struct {
        std::string Names;
        std::vector<std::string> Items;
    } cases[] = {
        {"", {}},
        {"a", {"A"}},
        {" a ; b\t", {"A", "B"}},
        {"a;", {"A"}},
        {"a;;b", {"A", "", "B"}},
    };
    for (const auto& c : cases) {
        // The old entry shows that the list is replaced, not appended to; even an empty text
        // clears it.
        std::vector<std::string> list = {"old"};
        ParseNameList(list, c.Names);
        EXPECT_EQ(list, c.Items) << c.Names;
    }
}

TEST(ExpressionOwnership, AssignCopiesSettingsNotTheTree) {
    auto source = ParseCondition("a = 1", nullptr, true, true);
    platform::TParams params;
    params.CreateParam(platform::ftInteger, u"P");
    source->Expression.SetParams(&params);
    source->Expression.SetThreeValueLogic(false);
    // The target starts with a root of its own, a constant that prints as NULL, so that a replaced
    // tree would show.
    TQR4Expression target(std::make_unique<TQR4ExprNodeConst>());
    target.Assign(source->Expression);
    EXPECT_TRUE(target.CaseInsensitive());
    EXPECT_TRUE(target.PartialKey());
    EXPECT_FALSE(target.ThreeValueLogic());
    ASSERT_NE(target.Params(), nullptr);
    EXPECT_EQ(target.Params()->Count(), 1);
    // The parameters are a separate copy with the same count, so neither expression depends on the
    // other's list.
    EXPECT_NE(target.Params(), source->Expression.Params());
    EXPECT_EQ(TreeText(target.Root()), "NULL");
    EXPECT_EQ(TreeText(source->Expression.Root()), "EQ(a, 1)");
}

TEST(ExpressionOwnership, CreatorFollowsStartUpAndShutDown) {
    {
        // The inner block destroys this object before the shutdown below.
        std::unique_ptr<TQR4ScanConditionSource> made = TQR4Creators::CreateExpression();
        EXPECT_NE(dynamic_cast<TQR4Expression*>(made.get()), nullptr);
    }
    QR4ExpressionsShutDown();
    try {
        // With the creator gone the call must throw, and the message names the class that cannot
        // be made.
        TQR4Creators::CreateExpression();
        ADD_FAILURE();
    } catch (const platform::EAbstractError& e) {
        EXPECT_NE(platform::WideToUtf8(e.Message()).find("TQR4Expression"), std::string::npos);
    }
    // Puts the creator back, since later tests in the same process may need it.
    QR4ExpressionsStartUp();
}

}  // namespace
}  // namespace qr4
