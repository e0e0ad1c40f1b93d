/*
 * Builds, copies, binds and evaluates an expression tree. Parsing or AddNode makes the tree and
 * AssignCursor binds its nodes; then, for each record, AssignCursorBuffer hands over the row
 * buffer before GetValue or GetResult asks the root for its answer. The buffer step uses cached
 * lists of raw pointers into the tree, so code that replaces the tree clears FBufferNodesValid and
 * the next record collects them again.
 */
#include "qrd/expressions/QRDExpressions.h"

#include <typeinfo>

#include "platform/text/Errors.h"
#include "qrd/expressions/QRDExprMessages.h"
#include "qrd/expressions/QRDExprNodesAggregates.h"
#include "qrd/expressions/QRDExprParserImpl.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgUnexpectedEnd = 64729;

}  // namespace

// Created on the first call, so links can be installed during static initialisation whatever the
// order of the source files.
TQRDExprLinks& ExprLinks() {
    static TQRDExprLinks links;
    return links;
}

TQRDExpression::TQRDExpression(TQRDBaseSession* aSession, TQRDSQLParams* aParams)
    : LSession(aSession), LParams(aParams) {}

TQRDExpression::TQRDExpression(TQRDBaseSession* aSession, TQRDSQLParams* aParams, TQRDExprNodePtr RootNode,
                               TQRDSQLCommandBase* aSQLCommand)
    : LSQLCommand(aSQLCommand),
      LStoredFunction(aSQLCommand != nullptr ? aSQLCommand->LStoredFunction : nullptr),
      LSession(aSession),
      LParams(aParams),
      FRootExprNode(std::move(RootNode)) {}

TQRDExpression::~TQRDExpression() = default;

void TQRDExpression::Assign(const TQRDExpression* SourceExpr, bool CopyRootExprNode) {
    if (SourceExpr == nullptr) RaiseQRDError(12094, ExprMsgNilPointer);
    LSQLCommand = SourceExpr->LSQLCommand;
    LStoredFunction = SourceExpr->LStoredFunction;
    LSession = SourceExpr->LSession;
    LParams = SourceExpr->LParams;
    LLex = SourceExpr->LLex;
    FCaseInsensitive = SourceExpr->FCaseInsensitive;
    FPartialKey = SourceExpr->FPartialKey;
    F3ValueLogic = SourceExpr->F3ValueLogic;
    // The parameter values are copied into a list of this expression's own, never into
    // a list that another expression or the command lent it.
    if (SourceExpr->FParams == nullptr) {
        FOwnedParams.reset();
        FParams = nullptr;
    } else if (SourceExpr->FParams != FOwnedParams.get()) {
        // An existing own list is reused. Nothing is copied when the source already uses that
        // list, as when an expression is assigned to itself.
        if (!FOwnedParams) FOwnedParams = std::make_unique<platform::TParams>();
        FOwnedParams->Assign(*SourceExpr->FParams);
        FParams = FOwnedParams.get();
    }
    // The copy is complete before the old tree goes, so assigning an expression to itself still
    // finds its source. Without CopyRootExprNode the expression ends up empty.
    TQRDExprNodePtr copy;
    if (CopyRootExprNode && SourceExpr->FRootExprNode) copy = SourceExpr->FRootExprNode->MakeCopy(this);
    FRootExprNode = std::move(copy);
    FBufferNodesValid = false;
}

void TQRDExpression::ParseForBooleanExpression(TQRDLexer* Lexer) {
    // The old condition is dropped first, so a failed parse does not leave it in force;
    // ParseForValueExpression replaces the old tree only after the parser has returned.
    FRootExprNode.reset();
    FBufferNodesValid = false;
    ParseForValueExpressionWithCode(Lexer, 30118);
}

void TQRDExpression::ParseForValueExpression(TQRDLexer* Lexer) { ParseForValueExpressionWithCode(Lexer, 30136); }

void TQRDExpression::ParseForValueExpressionWithCode(TQRDLexer* Lexer, int32_t EndCode) {
    LLex = Lexer;
    if (!Lexer->GetCurrentToken(Token)) {
        // The command's last token gives the position; 1, 1 when it has none.
        const TSQLCommand& command = Lexer->CurrentCommand();
        int32_t line = 1;
        int32_t column = 1;
        if (command.NumTokens > 0) {
            const TToken& last = command.Tokens[static_cast<size_t>(command.NumTokens - 1)];
            line = last.LineNum;
            column = last.ColumnNum;
        }
        RaiseQRDError(EndCode, MsgUnexpectedEnd, {line, column});
    }
    TQRDExpressionParser parser(*this);
    TQRDExprNodePtr root = parser.ParseExpression(true, true, false);
    FRootExprNode = std::move(root);
    FBufferNodesValid = false;
    MoveAndNodesToRoot();
    if (LCursor != nullptr && FRootExprNode) FRootExprNode->AdjustConstantTypes();
}

void TQRDExpression::MoveAndNodesToRoot() {
    TQRDExprNode* root = FRootExprNode.get();
    if (root == nullptr || root->Operator != doAND || dynamic_cast<TQRDExprNodeBoolean*>(root) == nullptr) return;
    // The index stays put after a removal, because the next child has slid into its place. With A,
    // (B AND C), D the list becomes A, D, B, C and D is examined next. Moved children that are
    // ANDs themselves are reached later in the same loop, so deeper nesting is flattened too.
    for (size_t i = 0; i < root->Children.size();) {
        TQRDExprNode* child = root->Children[i].get();
        if (child->Operator == doAND && dynamic_cast<TQRDExprNodeBoolean*>(child) != nullptr) {
            TQRDExprNodePtr emptied = std::move(root->Children[i]);
            root->Children.erase(root->Children.begin() + static_cast<std::ptrdiff_t>(i));
            for (auto& grandChild : emptied->Children) root->Children.push_back(std::move(grandChild));
            emptied->Children.clear();
            continue;  // the moved children are examined in turn
        }
        ++i;
    }
}

void TQRDExpression::AddNode(TQRDExprNode* Node) {
    FBufferNodesValid = false;
    TQRDExprNodePtr node(Node);
    if (!node) return;
    if (!FRootExprNode) {
        FRootExprNode = std::move(node);
        return;
    }
    // A root AND takes the node as a further child, which keeps the tree flat: adding B and then C
    // to A gives AND(A, B), then AND(A, B, C). Any other root is wrapped in a new AND.
    if (FRootExprNode->Operator == doAND && dynamic_cast<TQRDExprNodeBoolean*>(FRootExprNode.get()) != nullptr) {
        FRootExprNode->AddChild(std::move(node));
        return;
    }
    FRootExprNode = std::make_unique<TQRDExprNodeBoolean>(this, doAND, std::move(FRootExprNode), std::move(node),
                                                          FCaseInsensitive, FPartialKey);
}

void TQRDExpression::AssignCursor(TQRDCursor* Cursor) {
    FBufferNodesValid = false;
    if (!FRootExprNode) return;
    FRootExprNode->AssignCursor(Cursor);
    FRootExprNode->AdjustConstantTypes();
}

void TQRDExpression::CollectBufferNodes(TQRDExprNode* Node) {
    // The walk goes through these classes to their children. A class not listed gets the buffer
    // itself and its children are not visited here, so it has to pass the buffer on.
    const bool passesOn = dynamic_cast<TQRDExprNodeComparison*>(Node) != nullptr ||
                          dynamic_cast<TQRDExprNodeBoolean*>(Node) != nullptr ||
                          dynamic_cast<TQRDExprNodeArithmetic*>(Node) != nullptr ||
                          dynamic_cast<TQRDExprNodeStringFunction*>(Node) != nullptr ||
                          dynamic_cast<TQRDExprNodeCast*>(Node) != nullptr ||
                          dynamic_cast<TQRDExprNodeAggregated*>(Node) != nullptr;
    if (dynamic_cast<TQRDExprNodeConst*>(Node) != nullptr) return;
    if (!passesOn) {
        // The exact class is tested: a class derived from TQRDExprNodeField may override
        // AssignCursorBuffer, so it goes to the list served by the virtual call.
        if (typeid(*Node) == typeid(TQRDExprNodeField)) FBufferFields.push_back(static_cast<TQRDExprNodeField*>(Node));
        else FBufferNodes.push_back(Node);
        return;
    }
    for (auto& child : Node->Children)
        if (child) CollectBufferNodes(child.get());
}

void TQRDExpression::AssignCursorBuffer(uint8_t* Buffer) {
    if (!FRootExprNode) return;
    // Per record only the nodes that read the buffer are touched.
    if (!FBufferNodesValid) {
        FBufferNodes.clear();
        FBufferFields.clear();
        CollectBufferNodes(FRootExprNode.get());
        FBufferNodesValid = true;
    }
    for (TQRDExprNodeField* field : FBufferFields) field->TakeRecordBuffer(Buffer);
    for (TQRDExprNode* node : FBufferNodes) node->AssignCursorBuffer(Buffer);
}

TQRDVariant* TQRDExpression::GetValue(bool NullAsFalse) {
    if (!FRootExprNode) return nullptr;
    TQRDVariant* value = FRootExprNode->GetDataValue();
    if (NullAsFalse && value != nullptr && value->IsNull()) {
        // Written into the variant the root handed out, not into a copy, so the pointer returned
        // is the same with or without NullAsFalse.
        value->Clear(bftLogical);
        value->SetAsBoolean(false);
    }
    return value;
}

bool TQRDExpression::GetResult() {
    if (!FRootExprNode) RaiseQRDError(30110, ExprMsgValueIsNull);
    return FRootExprNode->GetBooleanValue();
}

TQRDExpression* TQRDExpressions::AddCreated(TQRDBaseSession* aSession, TQRDSQLParams* aParams) {
    FItems.push_back(std::make_unique<TQRDExpression>(aSession, aParams));
    return FItems.back().get();
}

void TQRDExpressions::Assign(const TQRDExpressions* Source) {
    if (Source == nullptr) RaiseQRDError(12094, ExprMsgNilPointer);
    // Filled aside and moved in at the end: a copy that throws leaves the old list whole, and
    // Source may be this list.
    std::vector<std::unique_ptr<TQRDExpression>> items;
    for (const auto& item : Source->FItems) {
        auto copy = std::make_unique<TQRDExpression>(item->Session(), item->LocalParams());
        copy->Assign(item.get(), true);
        // Assign leaves the cursor alone, so it is handed over here; this only stores the pointer
        // and does not bind the copied nodes.
        copy->SetCursor(item->Cursor());
        items.push_back(std::move(copy));
    }
    FItems = std::move(items);
}

}  // namespace qrd
