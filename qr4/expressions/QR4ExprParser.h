#pragma once
// The recursive-descent parser behind TQR4Expression: the rules of conditions and
// values, tried in order from one token number, stepping back when a rule does not
// fit. Within one parse a rule that did not fit at a token number (for its caller) is
// not tried there again.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "qr4/expressions/QR4Expression.h"

namespace qr4 {

class TQR4ExprParser {
public:
    // The deepest nesting of parenthesised parts, argument lists and prefix operators.
    static constexpr int32_t MaxNesting = 256;
    // The highest node a parse may build.
    static constexpr int32_t MaxHeight = 1000;

    explicit TQR4ExprParser(TQR4Expression& Expression);

    // Loads the lexer's current token into the expression's token copy.
    void LoadToken();
    TQR4ExprNodePtr SearchCondition();
    TQR4ExprNodePtr ValueExpression();

private:
    enum Rule : uint8_t {
        rPredicateLiteral, rComparison, rLike, rNull, rBetween, rIn, rValueExpression, rNumeric, rTerm,
        rSignedFactor, rFactor, rPrimary, rLiteral, rFieldReference, rNumericFunction, rParenthesized, rCast,
        rStringExpression, rConcatenation, rStringPrimary, rStringFunction, rSpecialFunction, rBlobFunction,
        rDateValue, rBooleanLiteral, rNullLiteral, rOperand, rCountAll, rAggregate, rSubQuery, rExists
    };
    enum Caller : uint8_t { cNone, cFactor, cString };

    // Runs a tentative rule: a recorded failure answers at once; a failure steps back
    // to the rule's first token and is recorded.
    template <class Body>
    TQR4ExprNodePtr Attempt(Rule R, Caller C, Body&& Run);

    // ---- Tokens ----
    void NextToken();
    int32_t Pos() const;
    void SetPos(int32_t TokenNo);
    bool IsWord(TReservedWord Word) const;
    bool IsOp(std::string_view Text) const;
    bool IsLeft() const { return E.Token.TokenType == tktLeftParenthesis; }
    bool IsRight() const { return E.Token.TokenType == tktRightParenthesis; }
    bool IsComma() const { return E.Token.TokenType == tktComma; }

    // ---- Errors at the current token ----
    [[noreturn]] void RaiseTokenExpected(int32_t Code, std::string_view Expected) const;
    [[noreturn]] void RaiseFound(int32_t Code, int32_t MessageId) const;
    [[noreturn]] void RaiseArgument(int32_t Code, std::string_view Function) const;
    void CheckHeight(const TQR4ExprNode& Node) const;

    // One level of nesting, opened at the current token.
    class Level {
    public:
        explicit Level(TQR4ExprParser& Parser);
        ~Level();
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        TQR4ExprParser& FParser;
    };

    // ---- Conditions ----
    TQR4ExprNodePtr BooleanTerm();
    TQR4ExprNodePtr BooleanFactor();
    TQR4ExprNodePtr BooleanTest();
    TQR4ExprNodePtr BooleanPrimary();
    TQR4ExprNodePtr Predicate();
    TQR4ExprNodePtr ComparisonPredicate();
    TQR4ExprNodePtr LikePredicate();
    TQR4ExprNodePtr NullPredicate();
    TQR4ExprNodePtr BetweenPredicate();
    TQR4ExprNodePtr InPredicate();
    TQR4ExprNodePtr BooleanLiteral();
    // [NOT] EXISTS SubQueryText.
    TQR4ExprNodePtr ExistsPredicate();
    TQR4ExprNodePtr NullLiteral();
    TQR4ExprNodePtr Operand();

    // ---- Values ----
    TQR4ExprNodePtr NumericExpression();
    TQR4ExprNodePtr Term();
    TQR4ExprNodePtr SignedFactor();
    TQR4ExprNodePtr Factor();
    TQR4ExprNodePtr Primary(Caller C);
    TQR4ExprNodePtr Literal(Caller C);
    TQR4ExprNodePtr FieldReference();
    TQR4ExprNodePtr Parenthesized();
    TQR4ExprNodePtr CastCall();
    // COUNT "(" "*" ")".
    TQR4ExprNodePtr CountAll();
    // (AVG | COUNT | MAX | MIN | SUM | GROUP_CONCAT) [DISTINCT] "(" [DISTINCT] [ASC] [DESC]
    // ValueExpression ["," ValueExpression] ")", the second argument for GROUP_CONCAT only.
    TQR4ExprNodePtr AggregateCall();
    TQR4ExprNodePtr StringExpression();
    TQR4ExprNodePtr Concatenation();
    TQR4ExprNodePtr StringPrimary();
    TQR4ExprNodePtr DateValue();

    // ---- Function calls ----
    TQR4ExprNodePtr NumericFunctionCall();
    TQR4ExprNodePtr StringFunctionCall();
    TQR4ExprNodePtr SpecialFunctionCall();
    TQR4ExprNodePtr IsNullFunction();
    // LASTAUTOINC "(" [MEMORY] [database] table "," column ")".
    TQR4ExprNodePtr LastAutoincCall();
    TQR4ExprNodePtr BlobFunctionCall();
    TQR4ExprNodePtr DateFunctionCall();

    TQR4ExprNodePtr MakeParameter(const TToken& T);

    // ---- Sub-queries ----
    // The deepest nesting of sub-queries being built on one thread.
    static constexpr int32_t MaxSubQueryNesting = 32;
    // "(" SELECT ... up to the matching ")", written again token by token into Text; the
    // line and column of the "(". False (and nothing consumed) when it does not fit.
    bool SubQueryText(std::string& Text, int32_t& Line, int32_t& Column);
    TQR4ExprNodePtr ScalarSubQuery();
    enum SubQueryKind : uint8_t { sqScalar, sqIn, sqExists };
    // A sub-query node of the kind, made while fewer than MaxSubQueryNesting others are
    // being made on this thread (12534 at the "(" otherwise).
    TQR4ExprNodePtr MakeSubQuery(SubQueryKind Kind, const std::string& Text, int32_t Line, int32_t Column, bool Not,
                                 TQR4ExprNodePtr Source);
    void TrimPartialKey(TQR4ExprNode* Node, bool& Trimmed);

    TQR4Expression& E;
    std::unordered_set<uint64_t> FFailed;
    int32_t FDepth = 0;
};

template <class Body>
inline TQR4ExprNodePtr TQR4ExprParser::Attempt(Rule R, Caller C, Body&& Run) {
    ++E.FParseAttempts;
    const int32_t start = Pos();
    const uint64_t key = (static_cast<uint64_t>(R) << 40) | (static_cast<uint64_t>(C) << 32) |
                         static_cast<uint32_t>(start);
    if (FFailed.count(key) != 0) return nullptr;
    TQR4ExprNodePtr node = Run();
    if (!node) {
        SetPos(start);
        FFailed.insert(key);
    }
    return node;
}

}  // namespace qr4
