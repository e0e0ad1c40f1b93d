#pragma once
// The parser's working state over one expression and its lexer (internal to the
// expressions library).

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include "qrd/expressions/QRDExpressions.h"

namespace qrd {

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

    bool Current();
    bool Next();
    void Restore(int32_t TokenNo);
    bool IsText(std::u16string_view Text) const;
    bool IsWord(TReservedWord Word) const;
    [[noreturn]] void RaiseExpected(int32_t Code);
    [[noreturn]] void RaiseTooDeep();
    [[noreturn]] void RaiseRightParenthesisExpected();
    void RaiseOperator(int32_t Code, const TQRDExprNode* Left, const TQRDExprNode* Right, TQRDDataOperator Op);

    int32_t HeightOf(TQRDExprNode* Node);
    // Refuses a node whose tree grows past the height bound.
    TQRDExprNodePtr Checked(TQRDExprNodePtr Node);

    TQRDDataOperator TokenToOperator();
    static int32_t GetOperatorPriority(TQRDDataOperator Op);
    static bool IsStringOperand(TQRDExprNode* Node);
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
    TQRDExprNodePtr ParseParameter();
    TQRDExprNodePtr ParseVariable();
    TQRDExprNodePtr ParseFieldReference();
    TQRDExprNodePtr ParseExists(bool Negated);
    // "(" SELECT at the current token.
    bool IsSubQueryAhead();
    TQRDExprNodePtr CreateSubQuery(TQRDDataOperator Op, bool NotFlag, TQRDExprNodePtr Source,
                                   TQRDDataOperator CompareOp);

    TQRDExpression& E;
    TQRDLexer& Lex;
    TToken& Token;
    std::unordered_map<TQRDExprNode*, int32_t> FHeights;
    bool FFolded = false;  // the last operator node made appended to its left operand
};

}  // namespace qrd
