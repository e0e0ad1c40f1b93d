#pragma once
// The statement the processor makes for every query: a query expression whose leaves are
// SELECTs and whose inner nodes are UNION, EXCEPT (MINUS) and INTERSECT; a single SELECT
// is an expression of one leaf. INTERSECT binds tighter than UNION and EXCEPT.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/query/QR4SQLCommand.h"

namespace qr4 {

class TQR4SQLSelect;


class TQR4QueryExprNode {
public:
    TQR4QueryExprNode();
    ~TQR4QueryExprNode();
    TQR4QueryExprNode(const TQR4QueryExprNode&) = delete;
    TQR4QueryExprNode& operator=(const TQR4QueryExprNode&) = delete;

    TQR4QueryExprType NodeType = qetSelect;
    std::unique_ptr<TQR4QueryExprNode> Left;
    std::unique_ptr<TQR4QueryExprNode> Right;
    bool All = false;
    bool Corresponding = false;
    std::unique_ptr<std::vector<std::string>> CorrespondingFields;
    std::unique_ptr<TQR4SQLSelect> SelectCommand;
};

class TQR4SQLUnion : public TQR4SQLCursorCommand {
public:
    TQR4SQLUnion(TQR4Lexer* Lexer, TQR4Query* Query);
    ~TQR4SQLUnion() override;

    void Parse() override;
    std::unique_ptr<TQR4AO> BuildAOTree(TQR4Query* Query) override;
    void CollectExpressions(std::vector<TQR4Expression*>& List) override;

    TQR4QueryExprNode* RootNode() const { return FRootNode.get(); }

private:
    std::unique_ptr<TQR4QueryExprNode> ParseExpression();
    std::unique_ptr<TQR4QueryExprNode> ParseTerm();
    std::unique_ptr<TQR4QueryExprNode> ParsePrimary();
    std::unique_ptr<TQR4QueryExprNode> MakeOperatorNode(std::unique_ptr<TQR4QueryExprNode> Left,
                                                        TQR4QueryExprType Type);
    std::unique_ptr<TQR4AO> BuildNode(TQR4QueryExprNode& Node);
    void TakeInto(TQR4SQLSelect& Select);

    std::unique_ptr<TQR4QueryExprNode> FRootNode;
    // The ORDER BY written after the last operand, which orders the whole expression.
    std::vector<TQR4SortSpecification> FOrderBySpecs;
    int32_t FSetOperations = 0;
    bool FIntoFound = false;
};

}  // namespace qr4
