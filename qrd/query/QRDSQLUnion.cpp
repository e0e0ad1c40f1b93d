// Query expressions: the grammar of set operations and parentheses over SELECT
// leaves, and the set operators built over the leaves' trees.

#include "qrd/query/QRDSQLUnion.h"

#include <utility>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDAOTable.h"
#include "qrd/query/QRDQueryMessages.h"
#include "qrd/query/QRDQueryNesting.h"
#include "qrd/query/QRDSetOperators.h"

namespace qrd {

namespace {

// Counted across one whole statement, parentheses included: the 500th operator word passes and the
// 501st raises 12634. Each operator in a chain pushes the tree one level deeper on its left side,
// so this also bounds how deep Assign, CollectSelects and BuildNode recurse for it.
constexpr int32_t MaxSetOperations = 500;

}  // namespace

// ---- Nodes ------------------------------------------------------------------------------

TQRDQueryExprNode::~TQRDQueryExprNode() = default;

// Moves the pointers and copies only the flags, so Src stays a usable node object that
// ReadOperator can refill as the parent of the node returned here.
std::unique_ptr<TQRDQueryExprNode> TQRDQueryExprNode::Create(TQRDQueryExprNode& Src) {
    auto node = std::make_unique<TQRDQueryExprNode>();
    node->NodeType = Src.NodeType;
    node->Left = std::move(Src.Left);
    node->Right = std::move(Src.Right);
    node->All = Src.All;
    node->Corresponding = Src.Corresponding;
    node->CorrespondingFields = std::move(Src.CorrespondingFields);
    node->SelectCommand = std::move(Src.SelectCommand);
    return node;
}

// The old children go before Source is read, so Source must be neither this node nor one beneath
// it.
void TQRDQueryExprNode::Assign(const TQRDQueryExprNode* Source) {
    if (Source == nullptr) RaiseQRDError(12194, query_msg::NilPointer);
    Left.reset();
    Right.reset();
    if (Source->Left != nullptr) {
        Left = std::make_unique<TQRDQueryExprNode>();
        Left->Assign(Source->Left.get());
    }
    if (Source->Right != nullptr) {
        Right = std::make_unique<TQRDQueryExprNode>();
        Right->Assign(Source->Right.get());
    }
    NodeType = Source->NodeType;
    All = Source->All;
    Corresponding = Source->Corresponding;
    CorrespondingFields.reset();
    if (Source->CorrespondingFields != nullptr) {
        CorrespondingFields = std::make_unique<TQRDWideStringList>(0, 100, 10);
        CorrespondingFields->Assign(Source->CorrespondingFields.get());
    }
    SelectCommand.reset();
    if (Source->SelectCommand != nullptr) {
        const TQRDSQLSelect& select = *Source->SelectCommand;
        // With a null lexer there is no text to read; the content comes from the Assign that
        // follows.
        SelectCommand = std::make_unique<TQRDSQLSelect>(nullptr, select.FDatabaseParams,
                                                        select.LStoredFunction, false, false);
        SelectCommand->Assign(&select);
    }
}

TQRDSQLSelect* TQRDQueryExprNode::FindSelectWithInto() {
    if (SelectCommand != nullptr && !SelectCommand->IntoTable.empty()) return SelectCommand.get();
    if (Left != nullptr)
        if (TQRDSQLSelect* found = Left->FindSelectWithInto()) return found;
    if (Right != nullptr)
        if (TQRDSQLSelect* found = Right->FindSelectWithInto()) return found;
    return nullptr;
}

// Appends without clearing the vector. The pointers are borrowed: the nodes keep ownership, so
// they hold only until the tree is reset or assigned.
void TQRDQueryExprNode::CollectSelects(std::vector<TQRDSQLSelect*>& Selects) {
    if (SelectCommand != nullptr) Selects.push_back(SelectCommand.get());
    if (Left != nullptr) Left->CollectSelects(Selects);
    if (Right != nullptr) Right->CollectSelects(Selects);
}

// ---- The statement ------------------------------------------------------------------------------

TQRDSQLUnion::TQRDSQLUnion(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                           TQRDStoredFunctionBase* aStoredFunction, bool aSubQuery)
    : TQRDSQLCursorCommand(Lexer, aDatabaseParams, aStoredFunction) {
    // Must be set before parsing starts, because ParsePrimary hands it to each leaf it constructs.
    FSubQuery = aSubQuery;
    StartParse();
}

TQRDSQLUnion::~TQRDSQLUnion() { FRootNode.reset(); }

std::unique_ptr<TQRDSQLCommand> TQRDSQLUnion::CreateCopy() const {
    // Carries over the database params and stored function but not the query tree, which Assign
    // brings.
    return std::make_unique<TQRDSQLUnion>(nullptr, FDatabaseParams, LStoredFunction, false);
}

void TQRDSQLUnion::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCursorCommand::Assign(Source);
    if (Source == nullptr) return;
    // The cast is unchecked, so Source must be a TQRDSQLUnion.
    const auto& source = static_cast<const TQRDSQLUnion&>(*Source);
    FRootNode.reset();
    if (source.FRootNode != nullptr) {
        FRootNode = std::make_unique<TQRDQueryExprNode>();
        FRootNode->Assign(source.FRootNode.get());
    }
    FUnion = source.FUnion;
    IntoMemory = source.IntoMemory;
    IntoDatabase = source.IntoDatabase;
    IntoTable = source.IntoTable;
}

void TQRDSQLUnion::UpdateExpressionParams() {
    if (FRootNode == nullptr) return;
    std::vector<TQRDSQLSelect*> selects;
    FRootNode->CollectSelects(selects);
    for (TQRDSQLSelect* select : selects) {
        // Each leaf holds its own stored function, database params and parameter pointer, so they
        // are refreshed here before the leaf updates its expressions from them.
        select->LStoredFunction = LStoredFunction;
        if (FDatabaseParams.Session != nullptr) FDatabaseParams.Session->SetDatabaseParams(select->FDatabaseParams);
        select->LParams = LParams;
        select->UpdateExpressionParams();
    }
}

void TQRDSQLUnion::CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) {
    if (FRootNode == nullptr) return;
    std::vector<TQRDSQLSelect*> selects;
    FRootNode->CollectSelects(selects);
    for (TQRDSQLSelect* select : selects) select->CollectParamNodes(Nodes);
}

// Does not walk the leaves itself; they receive LParams in UpdateExpressionParams and again in
// BuildNode.
void TQRDSQLUnion::UpdateParams(TQRDSQLParams* SQLParams) { TQRDSQLCommand::UpdateParams(SQLParams); }

// ---- Grammar ---------------------------------------------------------------------------------------

void TQRDSQLUnion::ReadOperator(std::unique_ptr<TQRDQueryExprNode>& Left, TQRDQueryExprType Type, bool Outer) {
    // On entry Token is still the operator word, so the error position points at the operator that
    // exceeds the limit.
    if (++FSetOperations > MaxSetOperations)
        RaiseQRDErrorText(12634, query_msg::TextTooComplex,
                          {MaxSetOperations, u"set operations", Token.LineNum, Token.ColumnNum});
    GetNextToken();
    bool all = false;
    bool corresponding = false;
    std::unique_ptr<TQRDWideStringList> fields;
    if (IsReservedWord(Token, rwALL)) {
        all = true;
        GetNextToken();
    }
    if (IsReservedWord(Token, rwCORRESPONDING)) {
        corresponding = true;
        GetNextToken();
        // Without BY, fields stays null, and that null pointer is what MakeSetOperator later
        // receives.
        if (IsReservedWord(Token, rwBY)) {
            if (!GetNextToken() || Token.TokenType != tktLeftParenthesis) {
                if (Token.TokenType == tktNone)
                    RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
                RaiseExpected(30193, u"(");
            }
            GetNextToken();
            ParseFieldNameList(fields);
            if (Token.TokenType == tktRightParenthesis) GetNextToken();
        }
    }
    // Set before the right operand is read, since ParsePrimary passes FUnion to the leaf's
    // constructor. In "a UNION b", a was built with false and b gets true. INTERSECT passes Outer
    // as false, so "a INTERSECT b" leaves IsUnion false.
    if (Outer) FUnion = true;
    // This choice gives INTERSECT its higher precedence. In "a UNION b INTERSECT c" the right
    // operand is a whole term, giving a UNION (b INTERSECT c); INTERSECT itself takes a single
    // primary, so its chains group to the left.
    std::unique_ptr<TQRDQueryExprNode> right = Type == qetIntersect ? ParsePrimary() : ParseTerm();
    // The tree read so far moves down into a new left child before this node's fields are
    // overwritten. For "a UNION b EXCEPT c", the UNION node's content moves down and the caller's
    // node becomes EXCEPT, with c on its right.
    std::unique_ptr<TQRDQueryExprNode> moved = TQRDQueryExprNode::Create(*Left);
    Left->Left = std::move(moved);
    Left->NodeType = Type;
    Left->Right = std::move(right);
    Left->CorrespondingFields = std::move(fields);
    Left->All = all;
    Left->Corresponding = corresponding;
    Left->SelectCommand.reset();
}

std::unique_ptr<TQRDQueryExprNode> TQRDSQLUnion::ParsePrimary() {
    if (Token.TokenType == tktLeftParenthesis) {
        TQRDParseNestingGuard guard(Token.LineNum, Token.ColumnNum);
        GetNextToken();
        std::unique_ptr<TQRDQueryExprNode> inner = ParseQueryExpression();
        // Parentheses leave no node of their own; grouping shows only in the shape of the tree.
        if (Token.TokenType == tktRightParenthesis) GetNextToken();
        return inner;
    }
    if (!IsReservedWord(Token, rwSELECT) && !IsReservedWord(Token, rwGET)) {
        if (Token.TokenType == tktNone) RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
        RaiseExpected(30194, u"SELECT");
    }
    auto node = std::make_unique<TQRDQueryExprNode>();
    node->SelectCommand = std::make_unique<TQRDSQLSelect>(LLex, FDatabaseParams, LStoredFunction, FUnion, FSubQuery);
    node->SelectCommand->LParams = LParams;
    // The leaf advanced the shared lexer while reading its SELECT, so Token is reloaded; otherwise
    // the callers would look for an operator in an outdated token.
    GetCurrentToken();
    return node;
}

std::unique_ptr<TQRDQueryExprNode> TQRDSQLUnion::ParseTerm() {
    std::unique_ptr<TQRDQueryExprNode> node = ParsePrimary();
    while (IsReservedWord(Token, rwINTERSECT)) ReadOperator(node, qetIntersect, false);
    return node;
}

// UNION, EXCEPT and MINUS rank equally and group to the left: "a EXCEPT b UNION c" becomes (a
// EXCEPT b) UNION c.
std::unique_ptr<TQRDQueryExprNode> TQRDSQLUnion::ParseQueryExpression() {
    const bool outer = !FUnion && FRootNode == nullptr;
    (void)outer;
    std::unique_ptr<TQRDQueryExprNode> node = ParseTerm();
    bool any = false;
    for (;;) {
        TQRDQueryExprType type;
        if (IsReservedWord(Token, rwUNION))
            type = qetUnion;
        else if (IsReservedWord(Token, rwEXCEPT) || IsReservedWord(Token, rwMINUS))
            type = qetExcept;
        else
            break;
        any = true;
        ReadOperator(node, type, true);
    }
    // Not reached for a plain SELECT or a pure INTERSECT chain; there TakeInto picks up a leaf's
    // ordering instead.
    if (any) ParseOrderBy();
    return node;
}

void TQRDSQLUnion::TakeInto() {
    std::vector<TQRDSQLSelect*> selects;
    FRootNode->CollectSelects(selects);
    TQRDSQLSelect* first = FRootNode->FindSelectWithInto();
    for (TQRDSQLSelect* select : selects) {
        // One INTO is allowed, on any leaf. Both walks go left to right, so the error gives the
        // position of the second INTO.
        if (select == first || select->IntoTable.empty()) continue;
        RaiseQRDErrorText(12642, query_msg::TextMoreThanOneInto, {select->IntoLine, select->IntoColumn});
    }
    if (first != nullptr) {
        IntoTable = first->IntoTable;
        IntoDatabase = first->IntoDatabase;
        IntoMemory = first->IntoMemory;
    }
    // The ORDER BY written after the last operand is the statement's; without one, a
    // leaf's own ORDER BY orders the result.
    if (OrderBySpecs.empty() && OrderByIndex.empty()) {
        // The first leaf with an ordering wins, and its position is copied along with it.
        for (TQRDSQLSelect* select : selects) {
            if (select->OrderBySpecs.empty() && select->OrderByIndex.empty()) continue;
            OrderBySpecs = select->OrderBySpecs;
            OrderByIndex = select->OrderByIndex;
            OrderByLine = select->OrderByLine;
            OrderByColumn = select->OrderByColumn;
            break;
        }
    }
}

void TQRDSQLUnion::Parse() {
    if (!GetCurrentToken()) RaiseQRDError(30155, query_msg::BlankCommand);
    FRootNode = ParseQueryExpression();
    // Needs FRootNode in place, as it walks the finished tree.
    TakeInto();
}

// ---- Operator tree -----------------------------------------------------------------------------------

std::unique_ptr<TQRDAO> TQRDSQLUnion::BuildNode(TQRDQueryExprNode& Node, TQRDBaseSession* Session,
                                                TQRDSQLParams* Params) {
    if (Node.NodeType == qetSelect) {
        Node.SelectCommand->FRequestLive = FRequestLive;
        Node.SelectCommand->LParams = LParams;
        Node.SelectCommand->KeptSources = KeptSources;
        // Clears the leaf's borrowed pointer on return and also when BuildAOTree raises, so it
        // cannot outlast this build.
        struct TClearKept {
            TQRDKeptSources*& Sources;
            ~TClearKept() { Sources = nullptr; }
        } clear{Node.SelectCommand->KeptSources};
        return Node.SelectCommand->BuildAOTree(Session, Params);
    }
    std::unique_ptr<TQRDAO> left = BuildNode(*Node.Left, Session, Params);
    std::unique_ptr<TQRDAO> right = BuildNode(*Node.Right, Session, Params);
    const TQRDUnionType type = Node.NodeType == qetExcept ? autExcept : Node.NodeType == qetIntersect ? autIntersect : autUnion;
    // The flag is the inverse of ALL: "UNION" passes true and "UNION ALL" passes false.
    return MakeSetOperator(Session, Params, std::move(left), std::move(right), type, Node.Corresponding, !Node.All,
                           Node.CorrespondingFields.get(), FDatabaseParams.CaseInsensitive);
}

std::unique_ptr<TQRDAO> TQRDSQLUnion::BuildAOTree(TQRDBaseSession* Session, TQRDSQLParams* Params) {
    std::unique_ptr<TQRDAO> root = BuildNode(*FRootNode, Session, Params);
    // Ordering by index needs the built root to be a table operator itself; any other root raises
    // 12643 with the index name.
    if (!OrderByIndex.empty() && dynamic_cast<TQRDAOTable*>(root.get()) == nullptr)
        RaiseQRDErrorText(12643, query_msg::TextOrderByIndexSingleTable, {OrderByIndex});
    ApplyOrderBy(*root);
    return root;
}

}  // namespace qrd
