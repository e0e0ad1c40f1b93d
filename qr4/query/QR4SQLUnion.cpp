/*
 * Parses a query expression into a binary tree whose leaves are SELECT commands, then builds a
 * matching tree of set operators over the leaves' own operator trees. ParseExpression, ParseTerm
 * and ParsePrimary each take one level of precedence and leave the first token they cannot use
 * current for their caller. An INTO clause and the final ORDER BY are lifted from the operands to
 * the whole statement. Parse has to succeed before BuildAOTree, which starts from the root it
 * stored.
 */
#include "qr4/query/QR4SQLUnion.h"

#include <utility>

#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/query/QR4AO.h"
#include "qr4/query/QR4AOUnion.h"
#include "qr4/query/QR4SQLSelect.h"

namespace qr4 {

namespace {

constexpr const char* TokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
// Counts operators, not operands, so 500 admits 501 SELECTs. A plain chain is as deep as it has
// operators, and BuildNode recurses once per level, so the limit bounds that recursion too.
constexpr int32_t MaxSetOperations = 500;

}  // namespace

// Defined here because the header only declares TQR4SQLSelect, and a unique_ptr to an incomplete
// type cannot be destroyed.
TQR4QueryExprNode::TQR4QueryExprNode() = default;
TQR4QueryExprNode::~TQR4QueryExprNode() = default;

TQR4SQLUnion::TQR4SQLUnion(TQR4Lexer* Lexer, TQR4Query* Query) : TQR4SQLCursorCommand(Lexer, Query) {}

TQR4SQLUnion::~TQR4SQLUnion() {
    RootAO.reset();
    // A long chain of set operations frees its nodes without recursing through it.
    std::vector<std::unique_ptr<TQR4QueryExprNode>> pending;
    if (FRootNode) pending.push_back(std::move(FRootNode));
    // Both children are detached before node leaves scope, so each node's destructor finds Left
    // and Right empty.
    while (!pending.empty()) {
        std::unique_ptr<TQR4QueryExprNode> node = std::move(pending.back());
        pending.pop_back();
        if (node->Left) pending.push_back(std::move(node->Left));
        if (node->Right) pending.push_back(std::move(node->Right));
    }
}

void TQR4SQLUnion::Parse() {
    ReadCurrentToken();
    FRootNode = ParseExpression();
    if (FRootNode->NodeType == qetSelect) return;
    // The last operand lies at the end of the Right links: in A UNION B INTERSECT C the root's
    // Right is the INTERSECT node, whose Right is C. A lone SELECT has returned above and keeps
    // its own ORDER BY.
    TQR4QueryExprNode* last = FRootNode.get();
    while (last->NodeType != qetSelect) last = last->Right.get();
    FOrderBySpecs = std::move(last->SelectCommand->OrderBySpecs);
    last->SelectCommand->OrderBySpecs.clear();
}

std::unique_ptr<TQR4QueryExprNode> TQR4SQLUnion::MakeOperatorNode(std::unique_ptr<TQR4QueryExprNode> Left,
                                                                  TQR4QueryExprType Type) {
    if (++FSetOperations > MaxSetOperations)
        RaiseQR4ErrorText(12634, "Error - statement too complex: more than %d %s at line %d, column %d",
                          {MaxSetOperations, "set operations", Token.LineNum, Token.ColumnNum});
    // The tree so far becomes the left operand; Right stays null until the caller parses it from
    // the token left current here.
    auto node = std::make_unique<TQR4QueryExprNode>();
    node->NodeType = Type;
    node->Left = std::move(Left);
    ReadNextToken();
    if (IsReservedWord(Token, rwALL)) {
        node->All = true;
        ReadNextToken();
    }
    // CORRESPONDING without BY leaves CorrespondingFields null, and BuildNode then passes the flag
    // with an empty field list.
    if (IsReservedWord(Token, rwCORRESPONDING)) {
        node->Corresponding = true;
        ReadNextToken();
        if (IsReservedWord(Token, rwBY)) {
            ReadNextToken();
            if (Token.TokenType != tktLeftParenthesis)
                RaiseQR4ErrorText(30193, TokenExpected, {"(", Token.Text, Token.LineNum, Token.ColumnNum});
            ReadNextToken();
            node->CorrespondingFields = std::make_unique<std::vector<std::string>>();
            ParseNameList(*node->CorrespondingFields);
            if (Token.TokenType == tktRightParenthesis) ReadNextToken();
        }
    }
    return node;
}

// Folds to the left: A UNION B EXCEPT C becomes (A UNION B) EXCEPT C.
std::unique_ptr<TQR4QueryExprNode> TQR4SQLUnion::ParseExpression() {
    std::unique_ptr<TQR4QueryExprNode> node = ParseTerm();
    for (;;) {
        TQR4QueryExprType type;
        if (IsReservedWord(Token, rwUNION))
            type = qetUnion;
        else if (IsReservedWord(Token, rwMINUS) || IsReservedWord(Token, rwEXCEPT))
            type = qetExcept;
        else
            return node;
        node = MakeOperatorNode(std::move(node), type);
        node->Right = ParseTerm();
    }
}

// Gathers INTERSECT before ParseExpression sees the next UNION or EXCEPT, which is what makes it
// bind tighter.
std::unique_ptr<TQR4QueryExprNode> TQR4SQLUnion::ParseTerm() {
    std::unique_ptr<TQR4QueryExprNode> node = ParsePrimary();
    while (IsReservedWord(Token, rwINTERSECT)) {
        node = MakeOperatorNode(std::move(node), qetIntersect);
        node->Right = ParsePrimary();
    }
    return node;
}

std::unique_ptr<TQR4QueryExprNode> TQR4SQLUnion::ParsePrimary() {
    if (Token.TokenType == tktLeftParenthesis) {
        TQR4ParseNestingGuard level(Token.LineNum, Token.ColumnNum);
        ReadNextToken();
        std::unique_ptr<TQR4QueryExprNode> node = ParseExpression();
        if (Token.TokenType == tktRightParenthesis) ReadNextToken();
        return node;
    }
    if (!IsReservedWord(Token, rwSELECT))
        RaiseQR4ErrorText(30194, TokenExpected, {"SELECT", Token.Text, Token.LineNum, Token.ColumnNum});
    auto node = std::make_unique<TQR4QueryExprNode>();
    node->SelectCommand = std::make_unique<TQR4SQLSelect>(LLex, LQuery);
    node->SelectCommand->Parse();
    // The nested command advanced the shared lexer, so this object's Token is fetched again before
    // the caller tests it for an operator.
    ReadCurrentToken();
    TakeInto(*node->SelectCommand);
    return node;
}

// Whichever operand holds INTO, its target becomes that of the whole statement; a second INTO
// raises 12642 at its own position.
void TQR4SQLUnion::TakeInto(TQR4SQLSelect& Select) {
    if (Select.IntoTable.empty()) return;
    if (FIntoFound)
        RaiseQR4ErrorText(12642, "Error - more than one INTO clause in a query expression at line %d, column %d",
                          {Select.IntoLine, Select.IntoColumn});
    FIntoFound = true;
    IntoTable = Select.IntoTable;
    IntoDatabase = Select.IntoDatabase;
    IntoMemory = Select.IntoMemory;
}

void TQR4SQLUnion::CollectExpressions(std::vector<TQR4Expression*>& List) {
    TQR4SQLCursorCommand::CollectExpressions(List);
    std::vector<TQR4QueryExprNode*> pending;
    if (FRootNode) pending.push_back(FRootNode.get());
    while (!pending.empty()) {
        TQR4QueryExprNode* node = pending.back();
        pending.pop_back();
        if (node->SelectCommand) {
            if (node->SelectCommand->SearchCondition) List.push_back(node->SelectCommand->SearchCondition.get());
            if (node->SelectCommand->HavingCondition) List.push_back(node->SelectCommand->HavingCondition.get());
        }
        if (node->Left) pending.push_back(node->Left.get());
        if (node->Right) pending.push_back(node->Right.get());
    }
}

std::unique_ptr<TQR4AO> TQR4SQLUnion::BuildNode(TQR4QueryExprNode& Node) {
    if (Node.NodeType == qetSelect) {
        Node.SelectCommand->SetRequestLiveFlag(FRequestLive);
        return Node.SelectCommand->BuildAOTree(ResultDataset);
    }
    std::unique_ptr<TQR4AO> left = BuildNode(*Node.Left);
    std::unique_ptr<TQR4AO> right = BuildNode(*Node.Right);
    const TQR4UnionType type = Node.NodeType == qetExcept      ? autExcept
                               : Node.NodeType == qetIntersect ? autIntersect
                                                               : autUnion;
    TQR4Fields fields;
    if (Node.CorrespondingFields)
        for (const std::string& name : *Node.CorrespondingFields) {
            TQR4SelectListItem item;
            item.FieldName = name;
            fields.Append(item);
        }
    return NewUnionAO(std::move(left), std::move(right), type, Node.Corresponding, !Node.All, fields);
}

std::unique_ptr<TQR4AO> TQR4SQLUnion::BuildAOTree(TQR4Query* Query) {
    ResultDataset = Query;
    std::unique_ptr<TQR4AO> root = BuildNode(*FRootNode);
    // Sorts the result of the outermost set operation. For a lone SELECT the list is empty,
    // because Parse left the ORDER BY with the leaf.
    if (!FOrderBySpecs.empty()) root->SetOrderBy(FOrderBySpecs, "");
    return root;
}

}  // namespace qr4
