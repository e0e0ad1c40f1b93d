/*
 * Builds a tree of expression nodes from a filter text, an SQL condition or value, a Locate key
 * list or a foreign-key row, and evaluates it against a cursor or record buffer. Text goes through
 * a lexer to TQR4ExprParser, which works on the expression's own members; Locate and foreign keys
 * create the nodes directly. Each of these builders drops the previous tree first. Constants are
 * prepared once the tree is bound to its data. The evaluation calls are passed on to the root; on
 * an empty expression GetResult and GetFieldInfo raise, and the others do nothing or return an
 * empty answer.
 */
#include "qr4/expressions/QR4Expression.h"

#include <utility>

#include "platform/text/CaseMap.h"
#include "qr4/core/base/QR4Creators.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/expressions/QR4ExprMessages.h"
#include "qr4/expressions/QR4ExprNodes.h"
#include "qr4/expressions/QR4ExprParser.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

bool IsAndNode(const TQR4ExprNode* Node) {
    return Node != nullptr && Node->Operator == doAND && dynamic_cast<const TQR4ExprNodeBoolean*>(Node) != nullptr;
}

// Clears a failed parse: the expression keeps nothing of it.
template <class Body>
void Guarded(TQR4ExprNodePtr& Root, TQR4Lexer*& Lexer, Body&& Run) {
    try {
        Run();
    } catch (...) {
        Root.reset();
        // ParseForFilter's lexer is a local variable, so a pointer kept past the exception would
        // dangle.
        Lexer = nullptr;
        throw;
    }
}

}  // namespace

TQR4Expression::TQR4Expression() = default;

TQR4Expression::TQR4Expression(TQR4ExprNodePtr Root) : FRootExprNode(std::move(Root)) {}

TQR4Expression::~TQR4Expression() = default;

// The target keeps its own tree, cursor, database and session names and in-memory flag.
void TQR4Expression::Assign(const TQR4Expression& SourceExpr) {
    LLex = SourceExpr.LLex;
    FCaseInsensitive = SourceExpr.FCaseInsensitive;
    FPartialKey = SourceExpr.FPartialKey;
    F3ValueLogic = SourceExpr.F3ValueLogic;
    SetParams(SourceExpr.FParams.get());
}

void TQR4Expression::SetParams(const platform::TParams* Value) {
    if (Value == nullptr) {
        FParams.reset();
        return;
    }
    if (FParams.get() == Value) return;
    // A copy of the same length takes each parameter in place: a kept statement's
    // expressions get every execution's values without allocating a new list.
    if (FParams && FParams->Count() == Value->Count()) {
        for (int i = 0; i < Value->Count(); ++i) FParams->Items(i)->Assign(*Value->Items(i));
        return;
    }
    // The copy is complete before it replaces the old list, so an exception while copying leaves
    // the old values in place. Unlike the branch above, this one destroys the old list object, and
    // pointers to it become invalid.
    auto copy = std::make_unique<platform::TParams>();
    copy->Assign(*Value);
    FParams = std::move(copy);
}

// ---- Parsing ---------------------------------------------------------------------------

void TQR4Expression::ParseForFilter(TQR4Cursor* Cursor, const std::string& Filter, bool CaseInsensitive,
                                    bool PartialKey) {
    FRootExprNode.reset();
    // The cursor is set before the parse because ParseForBooleanExpression prepares the constants
    // only when it finds one.
    LCursor = Cursor;
    FCaseInsensitive = CaseInsensitive;
    FPartialKey = PartialKey;
    TQR4Lexer lexer(Filter, nullptr);
    Guarded(FRootExprNode, LLex, [&] {
        if (!lexer.GetNextCommand()) RaiseQR4Error(30119, ExprMsgBlankCommand);
        ParseForBooleanExpression(&lexer);
        // The condition must use the whole text.
        TToken rest;
        bool left = lexer.GetCurrentToken(rest);
        // The lexer stops at ";", so the next command is tried too: "a = 1;" passes, while "a = 1;
        // b = 2" raises 12526 for b.
        if (!left && lexer.GetNextCommand()) left = lexer.GetCurrentToken(rest);
        if (left) RaiseQR4Error(12526, ExprMsgUnexpectedToken, {rest.Text, rest.LineNum, rest.ColumnNum});
    });
    LLex = nullptr;
}

void TQR4Expression::ParseForBooleanExpression(TQR4Lexer* Lexer) {
    FRootExprNode.reset();
    LLex = Lexer;
    FParseAttempts = 0;
    Guarded(FRootExprNode, LLex, [&] {
        TQR4ExprParser parser(*this);
        parser.LoadToken();
        if (Token.TokenType == tktNone) RaiseQR4Error(30118, ExprMsgUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
        FRootExprNode = parser.SearchCondition();
        MoveAndNodesToRoot();
        // Without a cursor this is left to AssignCursor or AssignCursorBuffer, which prepare the
        // constants after binding.
        if (LCursor != nullptr && FRootExprNode) FRootExprNode->PrepareConstants();
    });
}

void TQR4Expression::ParseForValueExpression(TQR4Lexer* Lexer) {
    FRootExprNode.reset();
    LLex = Lexer;
    FParseAttempts = 0;
    Guarded(FRootExprNode, LLex, [&] {
        TQR4ExprParser parser(*this);
        parser.LoadToken();
        if (Token.TokenType == tktNone) RaiseQR4Error(30136, ExprMsgUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
        FRootExprNode = parser.ValueExpression();
    });
}

void TQR4Expression::ParseForLocate(TQR4Cursor* Cursor, const std::string& FieldNames,
                                    const platform::Variant& KeyValues, bool CaseInsensitive, bool PartialKey) {
    FRootExprNode.reset();
    LCursor = Cursor;
    F3ValueLogic = false;
    std::vector<std::string> names;
    ParseNameList(names, FieldNames);
    const bool array = KeyValues.Kind() == platform::VariantKind::VariantArray;
    // Bounds 0 to 2 give three values, which need three names; a value that is no array counts as
    // one.
    const int32_t valueCount = array ? KeyValues.HighBound() - KeyValues.LowBound() + 1 : 1;
    if (static_cast<int32_t>(names.size()) != valueCount) {
        RaiseQR4Error(30112, ExprMsgLocateCounts, {static_cast<int>(names.size()), valueCount});
    }
    auto comparison = [&](size_t i) -> TQR4ExprNodePtr {
        auto field = std::make_unique<TQR4ExprNodeField>(Cursor, names[i], "");
        auto constant = std::make_unique<TQR4ExprNodeConst>();
        constant->Value.SetAsVariant(array ? KeyValues.Items()[i] : KeyValues);
        // The flags of the call go into each comparison; the expression's own FCaseInsensitive and
        // FPartialKey keep their former values.
        return std::make_unique<TQR4ExprNodeComparison>(doEQ, std::move(field), std::move(constant), false,
                                                        CaseInsensitive, PartialKey);
    };
    TQR4ExprNodePtr root;
    if (names.size() == 1) {
        root = comparison(0);
    } else {
        root = std::make_unique<TQR4ExprNodeBoolean>(doAND, true, false);
        for (size_t i = 0; i < names.size(); ++i) root->AddChild(comparison(i));
    }
    FRootExprNode = std::move(root);
    if (Cursor != nullptr) FRootExprNode->PrepareConstants();
}

namespace {

// The comparisons of a foreign-key condition joined as the older core expects them: the
// first comparison is the root when it belongs to the last column, else an AND holds
// them all.
struct ConditionBuilder {
    TQR4ExprNodePtr Root;
    // For columns A, B, C with B skipped, A arrives first and is not last, so it is put under an
    // AND, and C joins it there. If only C is left, C is the root; if only A is left, the AND has
    // one child.
    void Add(TQR4ExprNodePtr Node, bool LastColumn) {
        if (!Root) {
            if (LastColumn) {
                Root = std::move(Node);
            } else {
                Root = std::make_unique<TQR4ExprNodeBoolean>(doAND, std::move(Node), true, false);
            }
        } else {
            Root->AddChild(std::move(Node));
        }
    }
};

}  // namespace

// Builds "referenced key column = value" for the current row of Cursor, pairing the constraint's
// i-th column with the i-th column of PrimaryIndex, so both must be in the same order. Which
// columns are NULL is settled here, so another row needs a new call.
void TQR4Expression::PrepareForeignKeyCheck(TQR4Cursor* ReferencedCursor, TQR4Cursor* Cursor,
                                            TQR4ConstraintDefForeignKey* ConstraintDef, TQR4IndexDef* PrimaryIndex) {
    FRootExprNode.reset();
    LCursor = ReferencedCursor;
    FCaseInsensitive = false;
    FPartialKey = false;
    F3ValueLogic = false;
    ConditionBuilder builder;
    const size_t count = ConstraintDef->Columns.size();
    for (size_t i = 0; i < count; ++i) {
        const int32_t fieldNo = Cursor->FieldDefs()->GetDefNumberByObjectId(ConstraintDef->Columns[i].ColumnObjectID);
        auto constant = std::make_unique<TQR4ExprNodeConst>();
        Cursor->GetFieldValue(constant->Value, fieldNo, true, true);
        // NULL columns give no comparison. If all are NULL the expression stays empty, which
        // callers can test with IsEmpty before GetResult raises 30110.
        if (constant->Value.IsNull()) continue;
        auto field = std::make_unique<TQR4ExprNodeField>(
            ReferencedCursor, PrimaryIndex->GetColumn(static_cast<int32_t>(i)).FieldName, "");
        builder.Add(std::make_unique<TQR4ExprNodeComparison>(doEQ, std::move(field), std::move(constant), false, false,
                                                             false),
                    i + 1 == count);
    }
    FRootExprNode = std::move(builder.Root);
    if (FRootExprNode) FRootExprNode->PrepareConstants();
}

// The opposite direction of PrepareForeignKeyCheck: the values come from Cursor, looked up by the
// key's column names, and are compared with the constraint's columns in ReferencedCursor.
void TQR4Expression::PrepareForeignKeyActionFilter(TQR4Cursor* ReferencedCursor, TQR4Cursor* Cursor,
                                                   TQR4ConstraintDefForeignKeyAction* ConstraintDef,
                                                   TQR4IndexDef* PrimaryIndex) {
    FRootExprNode.reset();
    LCursor = ReferencedCursor;
    FCaseInsensitive = false;
    FPartialKey = false;
    F3ValueLogic = ConstraintDef->MatchType == cfkmtPartial;
    ConditionBuilder builder;
    const size_t count = ConstraintDef->Columns.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string& keyName = PrimaryIndex->GetColumn(static_cast<int32_t>(i)).FieldName;
        const int32_t fieldNo = Cursor->FieldDefs()->GetDefNumberByName(keyName);
        auto constant = std::make_unique<TQR4ExprNodeConst>();
        Cursor->GetFieldValue(constant->Value, fieldNo, true, true);
        // For the row (1, NULL) a partial match keeps both comparisons, the second against NULL
        // under three-valued logic; the other match types keep only the first.
        if (constant->Value.IsNull() && !F3ValueLogic) continue;
        auto field = std::make_unique<TQR4ExprNodeField>(ReferencedCursor, ConstraintDef->Columns[i].ColumnName, "");
        builder.Add(std::make_unique<TQR4ExprNodeComparison>(doEQ, std::move(field), std::move(constant), F3ValueLogic,
                                                             false, false),
                    i + 1 == count);
    }
    FRootExprNode = std::move(builder.Root);
    if (FRootExprNode) FRootExprNode->PrepareConstants();
}

// ---- Evaluation and binding ---------------------------------------------------------------

TQR4Variant* TQR4Expression::GetValue(bool TrueFalseNullLogic) {
    if (!FRootExprNode) return nullptr;
    TQR4Variant* value = FRootExprNode->GetDataValue();
    // The change is made in the variant the root handed out, not in a copy. A NULL of another type
    // is first cleared to a logical one so that the result is a Boolean False.
    if (value->IsNull() && !TrueFalseNullLogic) {
        if (value->DataType() != bftLogical) value->Clear(bftLogical);
        value->SetAsBoolean(false);
    }
    return value;
}

bool TQR4Expression::GetResult() {
    // Must precede the next line, which dereferences what GetValue returns, and that is null for
    // an empty expression.
    if (!FRootExprNode) RaiseQR4Error(30110, ExprMsgValueIsNull);
    return IsTrueValue(*GetValue(false));
}

bool TQR4Expression::IsAggregated() { return FRootExprNode && FRootExprNode->IsAggregated(); }
bool TQR4Expression::IsCountAll() { return FRootExprNode && FRootExprNode->IsCountAll(); }
// Looks only at the root, so a doCOUNTALL node deeper in the tree does not count.
bool TQR4Expression::IsCountAllOnly() { return FRootExprNode && FRootExprNode->Operator == doCOUNTALL; }

void TQR4Expression::Init() {
    if (FRootExprNode) FRootExprNode->Init();
}

void TQR4Expression::Accumulate(int32_t Increment) {
    if (FRootExprNode) FRootExprNode->Accumulate(Increment);
}

void TQR4Expression::ResetRunningTotals() {
    if (FRootExprNode) FRootExprNode->ResetRunningTotals();
}

void TQR4Expression::ResetSubQueries() {
    // FParams is handed over as it is now, so SetParams must come first for new values to reach
    // the sub-queries.
    if (FRootExprNode) FRootExprNode->ResetSubQueries(FParams.get());
}

void TQR4Expression::AssignCursor(TQR4Cursor* Cursor) {
    if (!FRootExprNode) return;
    FRootExprNode->AssignCursor(Cursor);
    FRootExprNode->PrepareConstants();
}

void TQR4Expression::AssignCursorBuffer(const uint8_t* Buffer) {
    if (!FRootExprNode) return;
    FRootExprNode->AssignCursorBuffer(Buffer);
    FRootExprNode->PrepareConstants();
}

TQR4AdvancedFieldType TQR4Expression::GetDataType() {
    return FRootExprNode ? FRootExprNode->GetDataType() : aftUnknown;
}
int32_t TQR4Expression::GetDataSize() { return FRootExprNode ? FRootExprNode->GetDataSize() : 0; }
int32_t TQR4Expression::GetPrecision() { return FRootExprNode ? FRootExprNode->GetPrecision() : 0; }

bool TQR4Expression::IsNullConst() {
    // dynamic_cast gives null for a null root, so an empty expression answers False here and in
    // IsField and IsConst.
    auto* constant = dynamic_cast<TQR4ExprNodeConst*>(FRootExprNode.get());
    return constant != nullptr && constant->Value.IsNull();
}
bool TQR4Expression::IsField() { return dynamic_cast<TQR4ExprNodeField*>(FRootExprNode.get()) != nullptr; }
bool TQR4Expression::IsConst() { return dynamic_cast<TQR4ExprNodeConst*>(FRootExprNode.get()) != nullptr; }

void TQR4Expression::GetFieldInfo(std::string& TableName, std::string& FieldName) {
    auto* field = dynamic_cast<TQR4ExprNodeField*>(FRootExprNode.get());
    if (field == nullptr) RaiseQR4Error(30198, ExprMsgNodeIsNotField);
    TableName = field->TableName();
    FieldName = field->FieldName();
}

void TQR4Expression::ExtractAllParameterNodes(std::vector<TQR4ExprNode*>& NodeList) {
    if (FRootExprNode) FRootExprNode->ExtractAllParameterNodes(NodeList);
}

void TQR4Expression::CheckInvalidFieldNames() {
    if (FRootExprNode) FRootExprNode->CheckInvalidFieldNames();
}

void TQR4Expression::MoveAndNodesToRoot() {
    if (!IsAndNode(FRootExprNode.get())) return;
    TQR4ExprNode& root = *FRootExprNode;
    // The last child is never examined.
    for (int32_t i = 0; i < root.ChildCount() - 1;) {
        if (!IsAndNode(root.Child(i))) {
            ++i;
            continue;
        }
        // i is not advanced, so the child that moves up into this place is examined next, and the
        // children appended at the end are reached later. AND(AND(a, b), c) becomes AND(c, a, b).
        TQR4ExprNodePtr nested = root.ReleaseChild(i);
        for (auto& child : nested->Children) root.AddChild(std::move(child));
        nested->Children.clear();
    }
}

// ---- Names and start-up --------------------------------------------------------------------

void ParseNameList(std::vector<std::string>& List, std::string_view Names) {
    List.clear();
    size_t start = 0;
    // " id ; Name;" gives ID and NAME: after the last ";" start equals the length and the loop
    // ends. An empty text gives an empty list.
    while (start < Names.size()) {
        size_t end = Names.find(';', start);
        if (end == std::string_view::npos) end = Names.size();
        std::string_view item = Names.substr(start, end - start);
        while (!item.empty() && static_cast<unsigned char>(item.front()) <= 32) item.remove_prefix(1);
        while (!item.empty() && static_cast<unsigned char>(item.back()) <= 32) item.remove_suffix(1);
        List.push_back(platform::UpperCaseAnsi(item));
        start = end + 1;
    }
}

void QR4ExpressionsStartUp() {
    TQR4Creators::SetExpression([]() -> TQR4ScanConditionSource* { return new TQR4Expression(); });
}

void QR4ExpressionsShutDown() { TQR4Creators::SetExpression({}); }

}  // namespace qr4
