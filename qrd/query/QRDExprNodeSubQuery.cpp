// The sub-query node: preparing and running its query, the answers of the five
// sub-query operators, copies, and the creator the expression parser calls.

#include "qrd/query/QRDExprNodeSubQuery.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDAO.h"
#include "qrd/query/QRDQueryMessages.h"
#include "qrd/query/QRDSQLUnion.h"

namespace qrd {

namespace {

// "Error parsing subquery - no argumnet passed"
constexpr int32_t MsgNoSubQueryArgument = 65086;

// Returns 0 for no tree and 1 for a childless node whose QueryHeight() is 0. A sub-query node's
// own query competes with its children instead of adding to them: a query of height 3 beside an
// operand of height 1 gives 4.
int32_t TreeHeight(const TQRDExprNode* Node) {
    if (Node == nullptr) return 0;
    int32_t height = Node->QueryHeight();
    for (const auto& child : Node->Children) height = std::max(height, TreeHeight(child.get()));
    return height + 1;
}

int32_t ExpressionHeight(const TQRDExpression* Expression) {
    return Expression != nullptr ? TreeHeight(Expression->RootExprNode()) : 0;
}

// A join nests through LeftTable and RightTable, but nesting adds no height of its own. The result
// is the highest search condition found anywhere in the join tree, or 0 when there is none.
int32_t ReferenceHeight(const TQRDTableReference* Reference) {
    if (Reference == nullptr) return 0;
    return std::max({ExpressionHeight(Reference->SearchCondition.get()), ReferenceHeight(Reference->LeftTable.get()),
                     ReferenceHeight(Reference->RightTable.get())});
}

// NULL results must be sorted out before ComparisonHolds is asked: for doNE it would take
// cmprLeftNull as "not equal" and answer true where SQL says unknown.
bool IsNullComparison(TQRDCompareResult C) { return C == cmprLeftNull || C == cmprRightNull || C == cmprBothNull; }

// The truth of "left Op right" for a comparison result without NULLs.
bool ComparisonHolds(TQRDDataOperator Op, TQRDCompareResult C) {
    switch (Op) {
        case doEQ: return C == cmprEqual;
        case doNE: return C != cmprEqual;
        case doGT: return C == cmprGreater;
        case doLT: return C == cmprLower;
        case doGE: return C == cmprEqual || C == cmprGreater;
        case doLE: return C == cmprEqual || C == cmprLower;
        // An operator outside the six comparisons holds for no value, so ANY cannot become true
        // and ALL turns false at the first value that is not NULL.
        default: return false;
    }
}

}  // namespace

// Nested queries are not walked here. Each nested node measured its own query when it was
// constructed, and TreeHeight picks that number up through QueryHeight().
int32_t QueryExpressionHeight(TQRDSQLUnion& Query) {
    if (Query.RootNode() == nullptr) return 0;
    std::vector<TQRDSQLSelect*> selects;
    Query.RootNode()->CollectSelects(selects);
    int32_t height = 0;
    for (TQRDSQLSelect* select : selects) {
        for (const TQRDSelectListItem& item : select->SelectList.Items())
            height = std::max(height, ExpressionHeight(item.ValueExpr));
        height = std::max(height, ExpressionHeight(select->SearchCondition.get()));
        height = std::max(height, ExpressionHeight(select->HavingCondition.get()));
        for (const auto& reference : select->FromTables) height = std::max(height, ReferenceHeight(reference.get()));
    }
    return height;
}

// ---- Construction -----------------------------------------------------------------------

TQRDExprNodeSubQuery::TQRDExprNodeSubQuery(TQRDExpression* aParentExpr, TQRDDataOperator Op,
                                           std::unique_ptr<TQRDSQLUnion> aQuery, bool bNot, TQRDExprNodePtr SourceNode,
                                           TQRDDataOperator aComparisonOperator, bool CaseInsensitive, bool PartialKey)
    : TQRDExprNode(aParentExpr, Op, CaseInsensitive, PartialKey),
      FQuery(std::move(aQuery)),
      FNot(bNot),
      FComparisonOperator(aComparisonOperator) {
    // EvaluateIn and EvaluateQuantified use SourceNode() without testing it for null, so a missing
    // operand has to be refused here. A scalar query and EXISTS have no operand.
    if (Op != doSubQuery && Op != doSubQueryEXISTS && SourceNode == nullptr)
        RaiseQRDError(10850, MsgNoSubQueryArgument);
    // The operand is child 0, where SourceNode() looks for it. The evaluation methods read a child
    // count of zero as "the answer does not depend on an operand" and then keep it between rows.
    AddChild(std::move(SourceNode));
    if (FQuery != nullptr) FQueryHeight = QueryExpressionHeight(*FQuery);
}

// The node has no query until Assign() supplies one; Prepare() raises 12422 before that.
TQRDExprNodeSubQuery::TQRDExprNodeSubQuery(TQRDExpression* aParentExpr) : TQRDExprNode(aParentExpr, true, false) {}

// Resetting explicitly destroys the query before the other members and before the base class part
// with the operand.
TQRDExprNodeSubQuery::~TQRDExprNodeSubQuery() { FQuery.reset(); }

TQRDExprNodePtr TQRDExprNodeSubQuery::CreateBlankNode(TQRDExpression* aParentExpr) {
    return std::make_unique<TQRDExprNodeSubQuery>(aParentExpr);
}

// Source must be a node of this same class, because the cast is unchecked. CreateBlankNode() makes
// the matching target.
void TQRDExprNodeSubQuery::Assign(const TQRDExprNode* Source) {
    TQRDExprNode::Assign(Source);
    const auto* source = static_cast<const TQRDExprNodeSubQuery*>(Source);
    FQuery.reset();
    if (source->FQuery != nullptr) {
        // MakeCopy returns the command's base type, so ownership is released and taken up again
        // under the union type. The copy begins with the source's LParams;
        // UpdateExpressionParams() replaces them with those of this node's own expression.
        std::unique_ptr<TQRDSQLCommand> copy = source->FQuery->MakeCopy(nullptr, source->FQuery->LParams);
        FQuery.reset(static_cast<TQRDSQLUnion*>(copy.release()));
    }
    FNot = source->FNot;
    FComparisonOperator = source->FComparisonOperator;
    FQueryHeight = source->FQueryHeight;
    // The copy starts unprepared.
    FPrepared = false;
    // Type, size, field numbers and kept values describe the source's prepared and executed query.
    // They are cleared so that the copy works them out again from its own query.
    FDataType = aftUnknown;
    FBaseType = bftUnknown;
    FDataSize = 0;
    FCorrelated = false;
    FResultFieldNo = -1;
    FResultDatasetFieldNo = -1;
    FResultHasNull = -1;
    FStale = true;
    FResult = false;
    // The source's operator does not carry over: a correlated copy needs a binding call of its own
    // before it is evaluated.
    LAO = nullptr;
    FResultValues.clear();
    FResultValuesRead = false;
    Value.Clear();
}

// Hands the surrounding expression's stored function, local parameters and session down to the
// query. Without a query or a parent expression only the base class's update runs.
void TQRDExprNodeSubQuery::UpdateExpressionParams() {
    if (FQuery != nullptr && LParentExpr != nullptr) {
        FQuery->LStoredFunction = LParentExpr->StoredFunction();
        FQuery->LParams = LParentExpr->LocalParams();
        TQRDSQLDatabaseParams& params = FQuery->FDatabaseParams;
        if (TQRDBaseSession* session = LParentExpr->Session()) {
            // The session's names; the query component's parameters and the case rule stay.
            platform::TParams* componentParams = params.Params;
            const bool caseInsensitive = params.CaseInsensitive;
            session->SetDatabaseParams(params);
            params.Params = componentParams;
            params.CaseInsensitive = caseInsensitive;
        } else {
            params.Session = nullptr;
        }
        // This comes after the assignments above, so the query updates its own expressions from
        // the new values.
        FQuery->UpdateExpressionParams();
    }
    TQRDExprNode::UpdateExpressionParams();
}

// ---- Preparation and runs ------------------------------------------------------------------

bool TQRDExprNodeSubQuery::CompareCaseInsensitive() const { return FCaseInsensitiveCompare; }

// Runs once and is called lazily by nearly every entry point, so callers need no fixed order.
// FPrepared is set last: if a step raises, the next call starts over.
void TQRDExprNodeSubQuery::Prepare() {
    if (FPrepared) return;
    if (FQuery == nullptr) RaiseQRDError(12422, query_msg::NilPointer);
    // The node compares as its statement does; IN's result is ordered by the same rule,
    // so that its key finds what "= ANY" finds.
    FCaseInsensitiveCompare = LParentExpr != nullptr ? LParentExpr->CaseInsensitive() : FCaseInsensitive;
    // Builds the query's tree, so RootAO may be read only after this line. The first argument is
    // true for IN alone, whose result LookUpByKey may search by key.
    FCorrelated = FQuery->PrepareSubQuery(Operator == doSubQueryIN, FCaseInsensitiveCompare);
    if (Operator == doSubQuery) {
        TQRDAO* root = FQuery->RootAO.get();
        if (root == nullptr) RaiseQRDError(12422, query_msg::NilPointer);
        // A scalar query takes the type and size of its first result column; the other four
        // operators answer with a Boolean.
        FResultFieldNo = root->GetFirstResultFieldNo();
        FDataType = root->GetFieldType(FResultFieldNo);
        FDataSize = root->GetFieldSize(FResultFieldNo);
    } else {
        FDataType = aftBoolean;
        FDataSize = 0;
    }
    FBaseType = AdvancedToBaseFieldType(FDataType);
    // Gives the value its type before any row is read.
    Value.Clear(FBaseType);
    FResultDatasetFieldNo = -1;
    FResultHasNull = -1;
    FStale = true;
    FPrepared = true;
}

bool TQRDExprNodeSubQuery::Correlated() {
    Prepare();
    return FCorrelated;
}

// A failure is answered with false but not remembered: FPrepared stays false, so the later use
// prepares again and meets the error itself.
bool TQRDExprNodeSubQuery::IsCorrelatedSubQuery() const {
    // A question: a query that cannot be prepared raises its error where it is used.
    try {
        const_cast<TQRDExprNodeSubQuery*>(this)->Prepare();
    } catch (const std::exception&) {
        return false;
    }
    return FCorrelated;
}

// Leaves RootAO on its first row, which the scalar and EXISTS answers read directly, and drops all
// that was noted about the previous run: the value list and the NULL flag.
void TQRDExprNodeSubQuery::RunQuery() {
    FQuery->ExecuteSubQuery();
    FQuery->RootAO->First();
    FResultHasNull = -1;
    FResultValues.clear();
    FResultValuesRead = false;
    // These three operators read the result through its dataset rather than through RootAO, so
    // they need the column's number there.
    if (Operator == doSubQueryIN || Operator == doSubQueryANY || Operator == doSubQueryALL)
        FResultDatasetFieldNo = FQuery->RootAO->GetFirstResultDatasetFieldNo();
}

void TQRDExprNodeSubQuery::RunIfStale() {
    if (!FStale) return;
    RunQuery();
    // Cleared only after RunQuery() has returned, so a run that raised is repeated at the next
    // evaluation.
    FStale = false;
    // Without a source operand the answer is the same for every outer row.
    if (ChildrenCount() == 0) EvaluateSubQuery(false);
}

// A correlated query needs an outer row to read: from an operator (LAO) or from a cursor
// (FBoundToCursor). With neither, 12426 is raised before the query runs.
void TQRDExprNodeSubQuery::CheckCorrelatedRun() {
    if (FQuery->RootAO == nullptr) RaiseQRDError(12423, query_msg::NilPointer);
    if (LAO == nullptr && !FBoundToCursor) RaiseQRDError(12426, query_msg::NilPointer);
}

// Marks the kept result for a new run at the next evaluation. A correlated query needs no mark, as
// it runs at each evaluation, and an unprepared node is marked stale by Prepare().
void TQRDExprNodeSubQuery::ResetSubQueries() {
    TQRDExprNode::ResetSubQueries();
    if (FPrepared && !FCorrelated) FStale = true;
}

// ---- Binding -----------------------------------------------------------------------------------

void TQRDExprNodeSubQuery::AssignAO(TQRDAOBase* AO) {
    // The latest binding wins: an operator replaces an earlier cursor binding. A null AO removes
    // the operator and skips the outer fields below.
    LAO = AO;
    FBoundToCursor = false;
    if (TQRDExprNode* source = SourceNode()) source->AssignAO(AO);
    Prepare();
    if (FCorrelated && AO != nullptr) {
        // The outer fields are bound through a method of TQRDAO, so an operator that is only a
        // TQRDAOBase cannot serve a correlated query and raises 12426.
        auto* outer = dynamic_cast<TQRDAO*>(AO);
        if (outer == nullptr || FQuery->RootAO == nullptr) RaiseQRDError(12426, query_msg::NilPointer);
        outer->AssignExternalFieldNodes(*FQuery->RootAO);
    }
}

void TQRDExprNodeSubQuery::AssignCursor(TQRDCursor* Cursor) {
    Prepare();
    if (FCorrelated) {
        FQuery->RootAO->SetExternalFieldNodesCursor(Cursor);
        // Lets CheckCorrelatedRun() pass while LAO is null. Binding to a null cursor takes that
        // permission back.
        FBoundToCursor = Cursor != nullptr;
    } else {
        // A cursor evaluates its filter while it reads its table: the query runs now,
        // before any read.
        RunIfStale();
    }
    if (TQRDExprNode* source = SourceNode()) {
        try {
            source->AssignCursor(Cursor);
        } catch (...) {
        }
    }
}

void TQRDExprNodeSubQuery::AssignCursorBuffer(uint8_t* Buffer) {
    Prepare();
    // The outer fields must point at the record under test before evaluation runs the query. An
    // uncorrelated query reads no outer record, so only its operand needs the buffer.
    if (FCorrelated) FQuery->RootAO->SetExternalFieldNodesCursorBuffer(Buffer);
    if (TQRDExprNode* source = SourceNode()) source->AssignCursorBuffer(Buffer);
}

bool TQRDExprNodeSubQuery::CanBeAssigned(TQRDAOBase* AO) {
    // The operand is asked first, so one that does not fit AO spares the preparation of the query.
    if (TQRDExprNode* source = SourceNode(); source != nullptr && !source->CanBeAssigned(AO)) return false;
    Prepare();
    if (!FCorrelated) return true;
    for (const TQRDExprNodePtr& node : FQuery->RootAO->ExternalFieldNodes())
        if (!node->CanBeAssigned(AO)) return false;
    return true;
}

bool TQRDExprNodeSubQuery::IsAssignedToSourceDataset(TQRDAOBase* AO) {
    Prepare();
    if (FCorrelated) {
        TQRDCursor* cursor = AO != nullptr ? AO->SourceCursor() : nullptr;
        if (cursor == nullptr || FQuery->RootAO == nullptr) return false;
        const uint32_t crc = GetNameCRC(cursor->TableName(), true);
        for (const TQRDExprNodePtr& node : FQuery->RootAO->ExternalFieldNodes()) {
            // An outer node of any class other than the field node itself keeps the condition out
            // of the cursor's filter, as does a field whose table name has another CRC.
            auto* field = ExactNodeCast<TQRDExprNodeField>(node.get());
            if (field == nullptr || field->TableNameCRC() != crc || !field->IsAssignedToSourceDataset(AO)) return false;
        }
    }
    return TQRDExprNode::IsAssignedToSourceDataset(AO);
}

void TQRDExprNodeSubQuery::CheckInvalidFieldNames() {
    TQRDExprNode::CheckInvalidFieldNames();
    // Tests FPrepared instead of calling Prepare(), so this check never builds a query.
    if (FPrepared && FCorrelated && FQuery->RootAO != nullptr)
        for (const TQRDExprNodePtr& node : FQuery->RootAO->ExternalFieldNodes()) node->CheckInvalidFieldNames();
}

void TQRDExprNodeSubQuery::ExtractAllParameterNodes(std::vector<TQRDExprNode*>& NodeList) {
    TQRDExprNode::ExtractAllParameterNodes(NodeList);
    if (FQuery != nullptr) FQuery->CollectParamNodes(NodeList);
}

TQRDAdvancedFieldType TQRDExprNodeSubQuery::GetDataType() {
    // The type is known only once the query's tree exists, so merely asking for it can prepare the
    // query and raise its errors.
    Prepare();
    return FDataType;
}

int32_t TQRDExprNodeSubQuery::GetDataSize() {
    Prepare();
    return FDataSize;
}

// ---- Evaluation ----------------------------------------------------------------------------------

TQRDVariant* TQRDExprNodeSubQuery::GetDataValue() {
    // For 100 outer rows a correlated query runs 100 times; an uncorrelated one with an operand
    // runs once and is evaluated 100 times; one without an operand runs and is evaluated once. The
    // returned pointer is to the node's own Value, which the next evaluation overwrites.
    Prepare();
    if (FCorrelated) {
        CheckCorrelatedRun();
        RunQuery();
        EvaluateSubQuery(false);
        return &Value;
    }
    RunIfStale();
    if (ChildrenCount() > 0) EvaluateSubQuery(false);
    return &Value;
}

bool TQRDExprNodeSubQuery::GetBooleanValue() {
    Prepare();
    if (FCorrelated) {
        CheckCorrelatedRun();
        RunQuery();
        if (ChildrenCount() > 0) {
            // IN, ANY and ALL need only FResult here, so Value is left untouched.
            EvaluateSubQuery(true);
            return FResult;
        }
        // The last lines of this method read Value, so it must be filled here. In the uncorrelated
        // branch RunIfStale() has filled it already.
        EvaluateSubQuery(false);
    } else {
        RunIfStale();
        if (ChildrenCount() > 0) {
            EvaluateSubQuery(true);
            return FResult;
        }
    }
    // A scalar or EXISTS: its value read as a Boolean, false when NULL.
    FResult = !Value.IsNull() && Value.AsBoolean();
    return FResult;
}

TQRDDataSet* TQRDExprNodeSubQuery::ResultDataset() {
    // The dataset stays the query's property; the node only borrows it.
    TQRDDataSet* result = FQuery->GetResultDataset();
    if (result == nullptr) RaiseQRDError(12427, query_msg::NilPointer);
    return result;
}

void TQRDExprNodeSubQuery::SetTruth(TTruth Truth, bool BooleanOnly) {
    // NOT swaps true and false but leaves unknown alone. With x = 2, "x IN (1, NULL)" is unknown
    // and so is "x NOT IN (1, NULL)", so neither condition accepts the row.
    if (FNot && Truth != tUnknown) Truth = Truth == tTrue ? tFalse : tTrue;
    FResult = Truth == tTrue;
    if (BooleanOnly) return;
    // Value starts as a logical NULL and stays so for unknown, while FResult can only show unknown
    // as false.
    Value.Clear(bftLogical);
    if (Truth != tUnknown) Value.SetAsBoolean(Truth == tTrue);
}

void TQRDExprNodeSubQuery::EvaluateSubQuery(bool BooleanOnly) {
    TQRDAO* root = FQuery->RootAO.get();
    if (root == nullptr) RaiseQRDError(12423, query_msg::NilPointer);
    switch (Operator) {
        case doSubQuery:
            // The first row's value; further rows are not looked at.
            if (root->Eof())
                Value.Clear(FBaseType);
            else
                root->GetFieldValue(Value, FResultFieldNo, true, false);
            return;
        case doSubQueryEXISTS:
            // Only the presence of a row counts, so EXISTS is never unknown, even when the row
            // holds nothing but NULLs.
            SetTruth(root->Eof() ? tFalse : tTrue, BooleanOnly);
            return;
        case doSubQueryIN:
            SetTruth(EvaluateIn(), BooleanOnly);
            return;
        case doSubQueryANY:
        case doSubQueryALL:
            SetTruth(EvaluateQuantified(Operator == doSubQueryALL), BooleanOnly);
            return;
        default:
            return;
    }
}

// Reading the list moves the result dataset to its end. The returned reference is good until the
// next RunQuery(), which empties the list.
const std::vector<std::unique_ptr<TQRDVariant>>& TQRDExprNodeSubQuery::ResultValues() {
    if (!FResultValuesRead) {
        TQRDDataSet* result = ResultDataset();
        FResultValues.clear();
        for (result->First(); !result->Eof(); result->Next()) {
            auto value = std::make_unique<TQRDVariant>();
            result->GetFieldValue(*value, FResultDatasetFieldNo, false, true);
            FResultValues.push_back(std::move(value));
        }
        // Set after the loop, so that a read which raised halfway is started again from an empty
        // list.
        FResultValuesRead = true;
    }
    return FResultValues;
}

// EvaluateIn() asks this only after finding no match. The answer is kept for the run, so later
// operands do not search the list again.
bool TQRDExprNodeSubQuery::ResultHoldsNull() {
    if (FResultHasNull < 0) {
        FResultHasNull = 0;
        for (const auto& value : ResultValues())
            if (value->IsNull()) {
                FResultHasNull = 1;
                break;
            }
    }
    return FResultHasNull == 1;
}

// Returning true means that Found is the final answer; returning false means that the index could
// not decide and the caller must compare value by value.
bool TQRDExprNodeSubQuery::LookUpByKey(TQRDVariant& Key, bool& Found) {
    auto* table = dynamic_cast<TQRDTable*>(ResultDataset());
    TQRDAO* root = FQuery->RootAO.get();
    if (table == nullptr || table->IndexName().empty() || FResultDatasetFieldNo < 0) return false;
    if (table->Handle() == nullptr || !table->Handle()->IsTemporaryTable()) return false;
    // A key is used only for a value that the column holds as it is.
    const TQRDBaseFieldType columnType = AdvancedToBaseFieldType(root->GetFieldType(root->GetFirstResultFieldNo()));
    if (IsBLOBFieldType(columnType)) return false;
    TQRDVariant key;
    // Works on a copy because the cast may change the value, and the original is needed for both
    // comparisons below.
    key.Assign(&Key, true);
    try {
        if (key.DataType() != columnType) key.Cast(columnType);
    } catch (const std::exception&) {
        return false;
    }
    // The cast must not have changed the value. An operand of 2.5 cast to an integer column
    // becomes a whole number, differs from the original and is left to the value-by-value
    // comparison.
    if (key.Compare(Key, true, CompareCaseInsensitive(), false) != cmprEqual) return false;
    // The order is fixed: SetKey() opens the search key, SetFieldValue() fills it and GotoKey()
    // moves to the matching row.
    table->SetKey();
    table->SetFieldValue(key, FResultDatasetFieldNo, false);
    Found = table->GotoKey();
    if (!Found) return true;
    // A text cut to the column's size may find a row it does not equal.
    TQRDVariant row;
    table->GetFieldValue(row, FResultDatasetFieldNo, false, true);
    if (Key.Compare(row, true, CompareCaseInsensitive(), false) == cmprEqual) return true;
    // GotoKey() had set Found, so it is taken back before the caller compares the values. For
    // instance, "abcdef" cut to "abc" can land on a row "abc" that it does not equal.
    Found = false;
    return false;
}

TQRDExprNodeSubQuery::TTruth TQRDExprNodeSubQuery::EvaluateIn() {
    TQRDDataSet* result = ResultDataset();
    result->First();
    // Tested before the operand: NULL IN an empty result is false, not unknown, and so NOT IN an
    // empty result is true even for NULL.
    if (result->Eof()) return tFalse;
    TQRDVariant* operand = SourceNode()->GetDataValue();
    if (operand == nullptr || operand->IsNull()) return tUnknown;
    TQRDVariant x;
    // Copies the operand, since the pointer leads to a value that belongs to the source node.
    x.Assign(operand, true);
    bool found = false;
    if (!LookUpByKey(x, found)) {
        for (const auto& value : ResultValues()) {
            found = x.Compare(*value, true, CompareCaseInsensitive(), FPartialKey) == cmprEqual;
            if (found) break;
        }
    }
    if (found) return tTrue;
    // 5 IN (1, 2) is false, but 5 IN (1, NULL) is unknown because the NULL might stand for 5. 1 IN
    // (1, NULL) has already returned true.
    return ResultHoldsNull() ? tUnknown : tFalse;
}

TQRDExprNodeSubQuery::TTruth TQRDExprNodeSubQuery::EvaluateQuantified(bool All) {
    const auto& values = ResultValues();
    // An empty result decides before the operand is looked at: ALL is true and ANY false, even for
    // a NULL operand.
    if (values.empty()) return All ? tTrue : tFalse;
    TQRDVariant* operand = SourceNode()->GetDataValue();
    if (operand == nullptr || operand->IsNull()) return tUnknown;
    TQRDVariant x;
    x.Assign(operand, true);
    bool nullSeen = false;
    // For 5 > ALL (3, NULL, 7), 3 holds, the NULL is noted and 7 fails, so the answer is false. A
    // NULL therefore must not end the loop, as a later value can still decide.
    for (const auto& value : values) {
        const TQRDCompareResult c = x.Compare(*value, true, CompareCaseInsensitive(), FPartialKey);
        if (IsNullComparison(c)) {
            nullSeen = true;
            continue;
        }
        const bool holds = ComparisonHolds(FComparisonOperator, c);
        // ANY stops at the first true comparison, ALL at the first false one.
        if (!All && holds) return tTrue;
        if (All && !holds) return tFalse;
    }
    // Reached only when no value decided: 5 > ALL (3, NULL) and 5 > ANY (7, NULL) are both
    // unknown.
    if (nullSeen) return tUnknown;
    return All ? tTrue : tFalse;
}

// ---- The parser's creator ---------------------------------------------------------------------

TQRDSubQueryCreator RegisterSubQueryCreator() {
    // Kept for the return value, so that the caller can put the replaced creator back.
    TQRDSubQueryCreator previous = ExprLinks().SubQueryCreator;
    ExprLinks().SubQueryCreator = [](const TQRDSQLDatabaseParams& Params, TQRDLexer& Lexer, TQRDExpression* Expression,
                                     TQRDDataOperator Op, bool NotFlag, std::unique_ptr<TQRDExprNode> Source,
                                     TQRDDataOperator CompareOp) -> std::unique_ptr<TQRDExprNode> {
        // Params is const and shared with the caller, so the case rule is changed in a copy.
        TQRDSQLDatabaseParams params = Params;
        // The query's own conditions follow its statement's case rule too.
        const bool caseInsensitive = Expression != nullptr && Expression->CaseInsensitive();
        params.CaseInsensitive = caseInsensitive;
        TQRDStoredFunctionBase* function = Expression != nullptr ? Expression->StoredFunction() : nullptr;
        auto query = std::make_unique<TQRDSQLUnion>(&Lexer, params, function, true);
        if (Expression != nullptr) query->LParams = Expression->LocalParams();
        // The query is complete before the node takes it, since the node's constructor measures
        // its height. The last argument switches partial matching off, so IN, ANY and ALL compare
        // whole values.
        return std::make_unique<TQRDExprNodeSubQuery>(Expression, Op, std::move(query), NotFlag, std::move(Source),
                                                      CompareOp, caseInsensitive, false);
    };
    return previous;
}

}  // namespace qrd
