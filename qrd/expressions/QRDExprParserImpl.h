#pragma once
// The parser's working state over one expression and its lexer (internal to the
// expressions library).

#include <cstdint>
#include <string_view>

#include "qrd/expressions/QRDExpressions.h"

namespace qrd {

class TQRDLocalSession;

class TQRDExpressionParser {
public:
    explicit TQRDExpressionParser(TQRDExpression& Expression);

    TQRDExprNodePtr ParseExpression(bool IsComplex, bool MustExist, bool OnlyConcat);

private:
    // Counts one nesting level of the calling thread for as long as it lives (12534
    // past the bound).
    class NestingGuard {
    public:
        explicit NestingGuard(TQRDExpressionParser& Parser);
        ~NestingGuard();
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;
    };

    // Points Token at the lexer's current token, in place; past either end, at the
    // expression's own copy of the last token read, typed tktNone.
    bool Current() {
        if (const TToken* token = Lex.TokenInPlace(Lex.GetCurrentTokenNo())) {
            Token = token;
            return true;
        }
        return PastTheEnd();
    }
    // Current past either end of the command.
    bool PastTheEnd();
    bool Next();
    void Restore(int32_t TokenNo);
    // The token after the current one, in place; nil when there is none.
    const TToken* LookNext() const { return Lex.TokenInPlace(int64_t{Lex.GetCurrentTokenNo()} + 1); }
    bool IsText(std::u16string_view Text) const { return Token->TokenType != tktNone && Token->Text == Text; }
    // An operator sign in operand position; a quoted string of the same character is a literal.
    bool IsSign(std::u16string_view Text) const { return Token->TokenType != tktQuotedString && IsText(Text); }
    bool IsWord(TReservedWord Word) const { return IsReservedWord(*Token, Word); }
    [[noreturn]] void RaiseExpected(int32_t Code);
    [[noreturn]] void RaiseTooDeep();
    [[noreturn]] void RaiseRightParenthesisExpected();
    void RaiseOperator(int32_t Code, const TQRDExprNode* Left, const TQRDExprNode* Right, TQRDDataOperator Op);

    int32_t HeightOf(TQRDExprNode* Node);
    // Refuses a node whose tree grows past the height bound; InnerHeight is that of
    // trees the node holds beside its children (a call's arguments).
    TQRDExprNodePtr Checked(TQRDExprNodePtr Node, int32_t InnerHeight = 0);

    // The operator at the current token (doUNDEFINED for none); a form of several
    // words leaves the position on its last word. An operand's suffix and the chain
    // after it read the same operator: the last reading is kept and served again.
    TQRDDataOperator TokenToOperator();
    TQRDDataOperator ReadOperator();
    static int32_t GetOperatorPriority(TQRDDataOperator Op);
    static bool IsStringOperand(TQRDExprNode* Node);
    static bool IsStringOperand(TQRDExprNode* Node, TQRDAdvancedFieldType Type);
    TQRDExprNodePtr CreateOperatorNode(TQRDExprNodePtr Left, TQRDExprNodePtr Right, TQRDDataOperator Op);

    TQRDExprNodePtr ParseTerm(bool& Parenthesized);
    TQRDExprNodePtr ParseParenthesized(int32_t EmptyCode);
    TQRDExprNodePtr ParseOperand();
    TQRDExprNodePtr ParseSuffix(TQRDExprNodePtr Operand);
    TQRDExprNodePtr ParseInList(TQRDExprNodePtr Operand, TQRDDataOperator Op);
    TQRDExprNodePtr ParseBound(int32_t Code);
    TQRDExprNodePtr ParseBetween(TQRDExprNodePtr Operand, TQRDDataOperator Op);
    TQRDExprNodePtr ParseLike(TQRDExprNodePtr Operand, TQRDDataOperator Op);

    TQRDExprNodePtr ParsePrimary();
    TQRDExprNodePtr ParseConstant();
    TQRDExprNodePtr ParseSmallestInt64();
    TQRDExprNodePtr ParseParameter();
    // A call of a function of the session's stored-function catalog (local sessions
    // only); nil, the token position restored, when the token names none.
    TQRDExprNodePtr ParseStoredFunctionCall();
    TQRDExprNodePtr ParseVariable();
    TQRDExprNodePtr ParseFieldReference();
    TQRDExprNodePtr ParseExists(bool Negated);
    // "(" SELECT at the current token.
    bool IsSubQueryAhead();
    TQRDExprNodePtr CreateSubQuery(TQRDDataOperator Op, bool NotFlag, TQRDExprNodePtr Source,
                                   TQRDDataOperator CompareOp);

    // ---- Built-in function forms ---------------------------------------------------
    // Each answers nil, the token position restored, when its keyword does not stand at
    // the current token; once it matched, a form that does not fit raises its error.
    TQRDExprNodePtr ParseNullFunctions();
    TQRDExprNodePtr ParseNumericFunctions();
    TQRDExprNodePtr ParsePosition();
    TQRDExprNodePtr ParseLength();
    TQRDExprNodePtr ParseLastAutoinc();
    TQRDExprNodePtr ParseStringFunctions();
    TQRDExprNodePtr ParseDateFunctions();
    TQRDExprNodePtr ParseToBLOB();
    TQRDExprNodePtr ParseCast();

    TQRDExprNodePtr ParseAggregate();
    TQRDExprNodePtr ParseMath();
    TQRDExprNodePtr ParseTrim();
    TQRDExprNodePtr ParseSubstring();
    TQRDExprNodePtr ParseDateArithmetic();
    TQRDExprNodePtr ParseCoalesce();
    TQRDExprNodePtr ParseCase();

    // An argument of a function form: a complex expression, nil at ")" or the end.
    TQRDExprNodePtr Argument();
    bool IsComma() const { return Token->TokenType == tktComma; }
    bool IsRight() const { return Token->TokenType == tktRightParenthesis; }
    bool IsLeft() const { return Token->TokenType == tktLeftParenthesis; }
    [[noreturn]] void RaiseTokenExpected(int32_t Code, std::u16string_view Expected);
    [[noreturn]] void RaiseArgumentMissing(int32_t Code, std::u16string_view Name);
    [[noreturn]] void RaiseFound(int32_t Code, int32_t MessageId);
    [[noreturn]] void RaiseFound(int32_t Code, int32_t MessageId, std::u16string_view Name);
    // "(" at the current token, consumed; else Code with the message of "(" expected.
    void OpenParenthesis(int32_t Code);
    void CloseParenthesis(int32_t Code);

    TQRDExpression& E;
    bool FNoInOperator = false;  // IN ends the chain (the sub-text of POSITION)
    TQRDLexer& Lex;
    const TToken* Token;  // the current token; never nil
    // This parse's number on its thread (never 0): the heights it records in its nodes
    // carry it, so that no height recorded by an earlier parse is taken for its own.
    const uint32_t FParse;
    struct LastOperator {
        int32_t At = -1;                // the token number the reading began at
        const TToken* Token = nullptr;  // the token there, in place
        TQRDDataOperator Op = doUNDEFINED;
        int32_t End = -1;  // the token number the reading left the position at
    } FLastOperator;
    // The expression's session as last seen, and the same as a local session (nil for
    // any other), so that every name read does not ask again.
    const TQRDBaseSession* FSessionSeen = nullptr;
    TQRDLocalSession* FLocalSession = nullptr;
    bool FFolded = false;  // the last operator node made appended to its left operand
    // The last field bound to the expression's cursor by name: a reference to the same
    // name (the same text) takes its binding without a new look-up.
    TQRDExprNodeField FFieldSeen{nullptr, nullptr, u"", u""};
};

}  // namespace qrd
