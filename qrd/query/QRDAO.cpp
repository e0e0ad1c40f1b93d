// The relational operator base: field links, name resolution, field access,
// execution order and the walk over the tree's expressions.

#include "qrd/query/QRDAO.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/text/CaseMap.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/query/QRDQueryMessages.h"
#include "qrd/query/QRDRecordComparison.h"

namespace qrd {

namespace {

// The length test comes first, so upper-casing is paid for only when the names could match: "Id"
// and "ID" are equal, "Id" and "Id2" are rejected at once. Two empty names are equal, which the
// "*" branch of FieldExists relies on for an unqualified star.
bool SameName(std::u16string_view A, std::u16string_view B) {
    if (A.size() != B.size()) return false;
    return platform::UpperCaseWide(A) == platform::UpperCaseWide(B);
}

bool Contains(const TQRDFieldNumbers& List, int32_t Value) {
    return std::find(List.begin(), List.end(), Value) != List.end();
}

}  // namespace

// Builds the link through which a parent operator reads field FieldNo of Operand. The descriptive
// data comes from Source, but AO and FieldNo are replaced, so the number counts in Operand's
// links, not in Source's origin. The expression itself, the display name and the hidden flag are
// not carried over.
TQRDFieldLink TQRDFieldLink::ReferenceTo(const TQRDFieldLink& Source, TQRDAO* Operand, int32_t FieldNo) {
    TQRDFieldLink link;
    link.FieldName = Source.FieldName;
    link.TableName = Source.TableName;
    link.TableAlias = Source.TableAlias;
    link.FieldType = Source.FieldType;
    link.FieldSize = Source.FieldSize;
    link.FieldPrecision = Source.FieldPrecision;
    link.IsExpression = Source.IsExpression;
    link.IsAggregate = Source.IsAggregate;
    link.BLOBCompressionAlgorithm = Source.BLOBCompressionAlgorithm;
    link.BLOBCompressionMode = Source.BLOBCompressionMode;
    link.BLOBBlockSize = Source.BLOBBlockSize;
    link.AO = Operand;
    link.FieldNo = FieldNo;
    return link;
}

// Unlike ReferenceTo, this keeps the source's own target (AO, Dataset, FieldNo), so both links
// read the same place. Source must be a different link, because the expression held here is
// dropped before Source.Expr is looked at.
void TQRDFieldLink::CopyFrom(const TQRDFieldLink& Source, bool CopyExpr) {
    FieldName = Source.FieldName;
    DisplayName = Source.DisplayName;
    OriginalFieldName = Source.OriginalFieldName;
    TableName = Source.TableName;
    TableAlias = Source.TableAlias;
    FieldType = Source.FieldType;
    FieldPrecision = Source.FieldPrecision;
    FieldSize = Source.FieldSize;
    BLOBCompressionAlgorithm = Source.BLOBCompressionAlgorithm;
    BLOBCompressionMode = Source.BLOBCompressionMode;
    BLOBBlockSize = Source.BLOBBlockSize;
    AO = Source.AO;
    Dataset = Source.Dataset;
    IsHidden = Source.IsHidden;
    FieldNo = Source.FieldNo;
    IsExpression = Source.IsExpression;
    IsAggregate = Source.IsAggregate;
    Expr.reset();
    if (CopyExpr && Source.Expr != nullptr) {
        // The expression is rebuilt rather than shared, since each link owns its own. The copy
        // still has to be bound to its operator with AssignAO, as AddResultField does.
        Expr = std::make_unique<TQRDExpression>(Source.Expr->Session(), Source.Expr->LocalParams());
        Expr->Assign(Source.Expr.get(), true);
    }
}

// Takes ownership of both operands, while the session and the parameters are kept as plain
// pointers and must outlive their use here.
TQRDAO::TQRDAO(TQRDBaseSession* aSession, TQRDSQLParams* aParams, std::unique_ptr<TQRDAO> LeftAO,
               std::unique_ptr<TQRDAO> RightAO, std::u16string TableName, std::u16string TableAlias,
               const std::u16string& SubQuerySQL)
    : FTableName(std::move(TableName)), FTableAlias(std::move(TableAlias)) {
    LSession = aSession;
    LParams = aParams;
    SetLeft(std::move(LeftAO));
    SetRight(std::move(RightAO));
    // With subquery text the result dataset is a query that runs it; otherwise it is a table.
    // Either way FResultDataset is set when construction ends.
    if (!SubQuerySQL.empty()) {
        auto query = std::make_unique<TQRDQuery>(nullptr);
        query->SQL()->SetText(SubQuerySQL);
        FResultDataset = std::move(query);
    } else {
        FResultDataset = std::make_unique<TQRDTable>(nullptr);
    }
}

TQRDAO::~TQRDAO() {
    try {
        // An exception leaving a destructor would end the program, so a failing release is
        // swallowed here.
        ReleaseResources(true, true);
    } catch (...) {
    }
}

void TQRDAO::SetResultDataset(std::unique_ptr<TQRDDataSet> Value) { FResultDataset = std::move(Value); }

// Hands the dataset to the caller and leaves FResultDataset null. First, Next, Eof and RecordCount
// use it unchecked once the operator is materialized, so they must not be called until another
// dataset is set.
std::unique_ptr<TQRDDataSet> TQRDAO::TakeResultDataset() { return std::move(FResultDataset); }

// ---- Iteration ----------------------------------------------------------------------

int64_t TQRDAO::InternalGetRecordCount() {
    return FIsMaterialized && FResultDataset != nullptr ? FResultDataset->RecordCount() : 0;
}

void TQRDAO::First() {
    // Once materialized, the walk goes over the stored result; before that, the Internal methods
    // produce the rows. Next and Eof make the same choice, so FIsMaterialized must not change in
    // the middle of a walk.
    if (FIsMaterialized)
        FResultDataset->First();
    else
        InternalFirst();
}

void TQRDAO::Next() {
    if (FIsMaterialized)
        FResultDataset->Next();
    else
        InternalNext();
}

bool TQRDAO::Eof() { return FIsMaterialized ? FResultDataset->Eof() : InternalEof(); }

int64_t TQRDAO::RecordCount() { return FIsMaterialized ? FResultDataset->RecordCount() : InternalGetRecordCount(); }

// A missing or empty filter accepts the record; the order of the tests keeps GetResult from
// running on either.
bool TQRDAO::IsRecordAccepted() { return FFilterExpr == nullptr || FFilterExpr->IsEmpty() || FFilterExpr->GetResult(); }

// ---- Configuration ----------------------------------------------------------------------

void TQRDAO::SetFilter(std::unique_ptr<TQRDExpression> Filter) {
    // The previous filter is destroyed and a null argument removes filtering. The expression
    // receives the case setting current at this call; it is bound to the operator later, at the
    // start of Execute.
    FFilterExpr = std::move(Filter);
    if (FFilterExpr != nullptr) FFilterExpr->SetCaseInsensitive(FCaseInsensitive);
}

void TQRDAO::SetJoinOn(std::unique_ptr<TQRDExpression> JoinOn) {
    FJoinOnExpr = std::move(JoinOn);
    if (FJoinOnExpr != nullptr) FJoinOnExpr->SetCaseInsensitive(FCaseInsensitive);
}

void TQRDAO::SetResultTable(bool InMemory, const std::u16string& TableName, const std::string& DatabaseName,
                            const std::string& SessionName) {
    FResultInMemory = InMemory;
    FResultTableName = TableName;
    FResultDatabaseName = DatabaseName;
    FResultSessionName = SessionName;
}

void TQRDAO::SetTopRowCount(int64_t FirstRowNo, int64_t TopRowCount) {
    FTopRowCount = TopRowCount;
    // Only a negative first row is replaced: -1 becomes 1, while 0 and 5 are kept.
    FFirstRowNo = FirstRowNo < 0 ? 1 : FirstRowNo;
}

// ---- Name resolution ------------------------------------------------------------------------

int32_t TQRDAO::FieldExists(std::u16string_view TableName, std::u16string_view FieldName, bool Unhide,
                            bool UnhideChildrenOnly, int32_t& FieldNo) {
    // Note the swapped order of the two names against the overload called here. FieldNo receives
    // the first match or -1, and the returned count lets the caller tell a unique name from an
    // ambiguous one.
    TQRDFieldNumbers numbers;
    const int32_t count = FieldExists(FieldName, TableName, Unhide, &numbers, UnhideChildrenOnly);
    FieldNo = numbers.empty() ? -1 : numbers[0];
    return count;
}

int32_t TQRDAO::FieldExists(std::u16string_view FieldName, std::u16string_view TableName, bool Unhide,
                            TQRDFieldNumbers* FieldNumbers, bool UnhideChildrenOnly) {
    // A table operator answers only to its own name or alias; an empty qualifier matches it too.
    if (FIsAOTable && !TableName.empty() && !SameName(TableName, FTableName) && !SameName(TableName, FTableAlias))
        return 0;
    // The children-only flag spares just this level: the recursive calls pass false for it, so the
    // operands still unhide their matches when Unhide is set.
    const bool unhideOwn = Unhide && !UnhideChildrenOnly;
    int32_t result = 0;
    if (FieldName == u"*") {
        TQRDFieldNumbers operand;
        // The operand reports positions in its own link list. They are translated below by finding
        // the links here that point to that operand with one of those numbers.
        if (FLeft != nullptr) FLeft->FieldExists(u"*", TableName, Unhide, &operand, false);
        for (int32_t i = 0; i < FieldCount(); ++i) {
            TQRDFieldLink& link = Link(i);
            // A table contributes every link, its qualifier having been checked above. Another
            // operator contributes the expressions computed under its own name and the links to
            // fields matched in the left operand.
            const bool counts = FIsAOTable || (SameName(TableName, FTableName) && link.IsExpression) ||
                                (FLeft != nullptr && link.AO == FLeft.get() && Contains(operand, link.FieldNo));
            if (!counts) continue;
            ++result;
            if (FieldNumbers != nullptr) FieldNumbers->push_back(i);
            if (unhideOwn && !FIsAOGroupBy) link.IsHidden = false;
        }
        // The right operand numbers its fields independently, so the left's numbers must be
        // cleared first: field 2 of one side is not field 2 of the other.
        operand.clear();
        if (FRight != nullptr) {
            FRight->FieldExists(u"*", TableName, Unhide, &operand, false);
            for (int32_t i = 0; i < FieldCount(); ++i) {
                TQRDFieldLink& link = Link(i);
                if (link.AO != FRight.get() || !Contains(operand, link.FieldNo)) continue;
                ++result;
                if (FieldNumbers != nullptr) FieldNumbers->push_back(i);
                if (unhideOwn) link.IsHidden = false;
            }
        }
        return result;
    }
    // A plain name is searched in the operands first, left before right, and their counts are
    // added. For a join of two tables that both have ID, each side reports 1, so the result is 2
    // and the positions of the left one come first.
    for (TQRDAO* operand : {FLeft.get(), FRight.get()}) {
        if (operand == nullptr) continue;
        TQRDFieldNumbers found;
        result += operand->FieldExists(FieldName, TableName, Unhide, FieldNumbers != nullptr ? &found : nullptr, false);
        // The list is filled only when the caller passed FieldNumbers, so using that pointer
        // inside the loop needs no test.
        for (int32_t n : found) {
            for (int32_t i = 0; i < FieldCount(); ++i) {
                TQRDFieldLink& link = Link(i);
                if (link.AO != operand || link.FieldNo != n) continue;
                FieldNumbers->push_back(i);
                if (unhideOwn) link.IsHidden = false;
            }
        }
    }
    for (int32_t i = 0; i < FieldCount(); ++i) {
        TQRDFieldLink& link = Link(i);
        if (!SameName(link.FieldName, FieldName) && !SameName(link.DisplayName, FieldName)) continue;
        if (!TableName.empty() && !SameName(link.TableName, TableName) && !SameName(link.TableAlias, TableName))
            continue;
        // A link already found through an operand is not counted twice: if the operand's field
        // maps to link 5 and this scan also stops at link 5, the count stays 1. The scan ends at
        // the first own link that matches.
        if (FieldNumbers != nullptr && !Contains(*FieldNumbers, i)) {
            FieldNumbers->push_back(i);
            ++result;
        }
        if (unhideOwn) link.IsHidden = false;
        break;
    }
    return result;
}

// ---- Select list ---------------------------------------------------------------------------

void TQRDAO::AddResultField(int32_t FieldNo, const TQRDSelectListItem& Item) {
    int32_t no = FieldNo;
    // Selecting a field twice needs a second link, because each link holds one display name. With
    // four links, "Id, Id AS X" on link 0 adds a copy as link 4 and the order becomes 0, 4.
    if (Contains(FResultFieldsOrder, FieldNo)) {
        TQRDFieldLink copy;
        copy.CopyFrom(Link(FieldNo), true);
        if (copy.Expr != nullptr) copy.Expr->AssignAO(this);
        FFieldLinks.push_back(std::move(copy));
        no = FieldCount() - 1;
    }
    FResultFieldsOrder.push_back(no);
    // The reference is taken only after the push_back above, which may move the links in memory.
    TQRDFieldLink& link = Link(no);
    if (!Item.Pseudonym.empty())
        link.DisplayName = Item.Pseudonym;
    else if (!Item.FieldName.empty() && Item.FieldName != u"*")
        link.DisplayName = Item.FieldName;
}

// Turns the select list into FResultFieldsOrder, a list of link positions in output order. Items
// is modified: the ownership of each value expression passes from the item to the new link.
void TQRDAO::SetResultFields(std::vector<TQRDSelectListItem>& Items, bool bDistinct) {
    if (Items.empty()) {
        // An empty select list means all fields, unhidden and in the order FieldExists reports
        // them.
        FieldExists(u"*", u"", true, &FResultFieldsOrder, false);
    } else {
        for (TQRDSelectListItem& item : Items) {
            if (item.IsExpression && item.ValueExpr != nullptr) {
                TQRDFieldLink link;
                link.FieldName = item.Pseudonym.empty() ? MakeUniqueName(u"Expr") : item.Pseudonym;
                link.DisplayName = link.FieldName;
                link.OriginalFieldName = link.FieldName;
                std::unique_ptr<TQRDExpression> expr(item.ValueExpr);
                // The item must forget the pointer, as the unique_ptr now deletes the expression,
                // also when one of the next calls throws.
                item.ValueExpr = nullptr;
                // Binding comes before the type, size, precision and aggregate flag are asked for,
                // so that the expression can resolve its fields against this operator.
                expr->AssignAO(this);
                link.FieldType = expr->GetDataType();
                link.FieldSize = expr->GetDataSize();
                link.FieldPrecision = expr->GetPrecision();
                // The link points to its own operator, which marks the field as computed here.
                // GetFieldValue must therefore handle expressions before it follows AO, or it
                // would call itself without end.
                link.AO = this;
                link.IsExpression = true;
                link.IsAggregate = expr->IsAggregated();
                link.Expr = std::move(expr);
                FExpressionsExists = true;
                if (link.IsAggregate) FAggregateExpressionsExists = true;
                FFieldLinks.push_back(std::move(link));
                FResultFieldsOrder.push_back(FieldCount() - 1);
                continue;
            }
            const std::u16string name = item.AllFields ? std::u16string(u"*") : item.FieldName;
            TQRDFieldNumbers found;
            if (FieldExists(name, item.TableName, true, &found, false) < 1 || found.empty())
                RaiseQRDError(10305, query_msg::CannotFindField, {name});
            if (name == u"*") {
                for (int32_t no : found) {
                    // Beside other items, a star leaves out expression links. In "A+1, *" the link
                    // just created for A+1 may be among the matches and would otherwise be output
                    // twice.
                    if (Items.size() > 1 && Link(no).IsExpression) continue;
                    AddResultField(no, item);
                }
            } else {
                // When the name matches several fields the first position is taken, without an
                // error for the ambiguity.
                AddResultField(found[0], item);
            }
        }
    }
    for (int32_t no : FResultFieldsOrder) {
        TQRDFieldLink& link = Link(no);
        if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
    }
    if (bDistinct) ApplyDistinct();
    // Counted last, so that the number agrees with the order list as ApplyDistinct leaves it.
    FResultFieldCount = static_cast<int32_t>(FResultFieldsOrder.size());
}

// ---- Field access ------------------------------------------------------------------------------

void TQRDAO::GetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) {
    if (FieldNo < 0 || FieldNo >= FieldCount()) RaiseQRDError(10307, query_msg::InvalidFieldNumber, {FieldNo, FieldCount()});
    TQRDFieldLink& link = Link(FieldNo);
    // Clearing first gives the value the field's base type, so every early return below yields a
    // cleared value of the right type instead of the previous row's data.
    Value.Clear(AdvancedToBaseFieldType(link.FieldType));
    // A materialised operator's links read its result table, whatever the last row of
    // its fill was.
    if (FAllFieldsNull && !FIsMaterialized && !link.IsAggregate) return;
    if (link.Dataset == nullptr && link.AO == nullptr)
        RaiseQRDError(10309, query_msg::InvalidFieldLink, {link.TableName, FieldNo});
    if (link.IsHidden && !AccessToHidden)
        RaiseQRDError(10310, query_msg::HiddenField, {link.TableName, link.FieldName, link.DisplayName, FieldNo});
    if (link.IsExpression) {
        if (link.Expr != nullptr) {
            // The result is assigned into the caller's variant; an expression without a value
            // leaves it cleared.
            if (TQRDVariant* v = link.Expr->GetValue()) Value.Assign(v, true, false);
        }
        return;
    }
    // A direct dataset link takes precedence over an operator link and ends the descent through
    // the tree.
    if (link.Dataset != nullptr) {
        link.Dataset->GetFieldValue(Value, link.FieldNo, false, bCopy);
        return;
    }
    // An operand flagged as null supplies no row, as for the unmatched side of an outer join, so
    // its fields stay cleared and its current record is not read.
    if ((FLeftAONull && link.AO == FLeft.get()) || (FRightAONull && link.AO == FRight.get())) return;
    // The number is translated at each level: link.FieldNo is a position in the operand's list.
    // The hidden check is repeated there with the same AccessToHidden.
    link.AO->GetFieldValue(Value, link.FieldNo, bCopy, AccessToHidden);
}

std::u16string TQRDAO::GetFieldName(int32_t FieldNo, bool ApplyOrderBy) {
    if (FieldNo < 0 || FieldNo >= FieldCount()) RaiseQRDError(10306, query_msg::InvalidFieldNumber, {FieldNo, FieldCount()});
    TQRDFieldLink& link = Link(FieldNo);
    if (link.Dataset != nullptr) return link.FieldName;
    // For ordering, the name at this level is wanted; otherwise the call descends to the operator
    // where the field originates, whose name may differ.
    if (ApplyOrderBy || link.AO == nullptr || link.AO == this) return link.FieldName;
    return link.AO->GetFieldName(link.FieldNo, false);
}

std::u16string TQRDAO::GetResultFieldName(int32_t FieldNo) const {
    // Unlike GetFieldName, a number out of range gives an empty name instead of an error.
    if (FieldNo < 0 || FieldNo >= FieldCount()) return {};
    const TQRDFieldLink& link = FieldLink(FieldNo);
    return link.DisplayName.empty() ? link.FieldName : link.DisplayName;
}

TQRDAdvancedFieldType TQRDAO::GetFieldType(int32_t FieldNo) {
    if (FieldNo < 0 || FieldNo >= FieldCount()) RaiseQRDError(10376, query_msg::InvalidFieldNumber, {FieldNo, FieldCount()});
    return Link(FieldNo).FieldType;
}

int32_t TQRDAO::GetFieldSize(int32_t FieldNo) {
    if (FieldNo < 0 || FieldNo >= FieldCount()) RaiseQRDError(10377, query_msg::InvalidFieldNumber, {FieldNo, FieldCount()});
    return Link(FieldNo).FieldSize;
}

int32_t TQRDAO::GetFieldPrecision(int32_t FieldNo) {
    if (FieldNo < 0 || FieldNo >= FieldCount()) RaiseQRDError(10378, query_msg::InvalidFieldNumber, {FieldNo, FieldCount()});
    return Link(FieldNo).FieldPrecision;
}

// ---- Locks and names ----------------------------------------------------------------------------

void TQRDAO::LockTable(bool bWriteMode) {
    // This version only passes the lock down, left operand before right; UnlockTable uses the same
    // order.
    if (FLeft != nullptr) FLeft->LockTable(bWriteMode);
    if (FRight != nullptr) FRight->LockTable(bWriteMode);
}

void TQRDAO::UnlockTable(bool bWriteMode) {
    if (FLeft != nullptr) FLeft->UnlockTable(bWriteMode);
    if (FRight != nullptr) FRight->UnlockTable(bWriteMode);
}

void TQRDAO::GetTableNames(TQRDBaseSession* Session, TQRDWideStringList& TableNames) {
    // IndexOf is negative for a name not yet listed, so a table read in several places of the tree
    // is reported once.
    for (int32_t i = 0; i < FReadTableNames.Count(); ++i)
        if (TableNames.IndexOf(FReadTableNames.GetStrings(i)) < 0) TableNames.Add(FReadTableNames.GetStrings(i));
    if (FLeft != nullptr) FLeft->GetTableNames(Session, TableNames);
    if (FRight != nullptr) FRight->GetTableNames(Session, TableNames);
}

TQRDCursor* TQRDAO::ResetRootAOCursorInResultDataset() {
    if (!FIsRootAO || FResultDataset == nullptr) return nullptr;
    // The smart pointer gives up the cursor here, so the caller becomes its owner. Null is
    // returned for an operator that is not the root or has no result dataset.
    return FResultDataset->ResetHandle().release();
}

void TQRDAO::SetRestartMaterialization(bool Value) {
    FRestartMaterialization = Value;
    if (FLeft != nullptr) FLeft->SetRestartMaterialization(Value);
    if (FRight != nullptr) FRight->SetRestartMaterialization(Value);
}

// ---- Execution ------------------------------------------------------------------------------------

void TQRDAO::CollectExpressions(std::vector<std::pair<TQRDExpression*, TQRDAO*>>& List, bool FromParent) {
    // Select-list expressions are listed only for the operator where the walk starts; operands add
    // just their filters and join conditions. The order is fixed, which GetNextExpression needs
    // for its positions.
    if (!FromParent)
        for (TQRDFieldLink& link : FFieldLinks)
            if (link.Expr != nullptr) List.emplace_back(link.Expr.get(), this);
    if (FFilterExpr != nullptr) List.emplace_back(FFilterExpr.get(), this);
    if (FJoinOnExpr != nullptr) List.emplace_back(FJoinOnExpr.get(), this);
    if (FLeft != nullptr) FLeft->CollectExpressions(List, true);
    if (FRight != nullptr) FRight->CollectExpressions(List, true);
}

// Start with Position 0 and repeat until null. The list is rebuilt on each call, so the tree's
// expressions must not change during the walk, or a position would mean another expression. At the
// end, Position and Owner stay as they were.
TQRDExpression* TQRDAO::GetNextExpression(int32_t& Position, bool FromParent, TQRDAO*& Owner) {
    std::vector<std::pair<TQRDExpression*, TQRDAO*>> list;
    CollectExpressions(list, FromParent);
    if (Position < 0 || Position >= static_cast<int32_t>(list.size())) return nullptr;
    Owner = list[static_cast<size_t>(Position)].second;
    return list[static_cast<size_t>(Position++)].first;
}

void TQRDAO::CollectParamNodes() {
    auto nodes = std::make_unique<std::vector<TQRDExprNode*>>();
    int32_t position = 0;
    TQRDAO* owner = nullptr;
    while (TQRDExpression* expr = GetNextExpression(position, false, owner)) expr->ExtractAllParameterNodes(*nodes);
    (void)owner;
    if (!nodes->empty()) FParametrized = true;
    // The list is stored even when empty: a non-null FParamNodes tells Execute that the collection
    // has been done. The nodes belong to their expressions, so the list must not outlive them.
    FParamNodes = std::move(nodes);
}

// Runs the tree from the bottom up: each operand is executed completely before this operator
// materializes, because its rows come from them.
void TQRDAO::Execute(bool IsRootAO) {
    FIsRootAO = IsRootAO;
    if (FFilterExpr != nullptr) FFilterExpr->AssignAO(this);
    if (IsRootAO) PrepareRootExecution();
    try {
        if (!FParametrized && FParamNodes == nullptr) CollectParamNodes();
        for (TQRDAO* operand : {FLeft.get(), FRight.get()}) {
            if (operand == nullptr) continue;
            operand->FRestartMaterialization = FRestartMaterialization;
            operand->Execute(false);
            // One parametrized operand makes the whole chain above it parametrized, which is why
            // the flag is tested for the index lists only after this loop.
            if (operand->FParametrized) FParametrized = true;
            // Only the root gathers the operands' nodes, so that parameters can be reached from
            // one list.
            if (IsRootAO && operand->FParamNodes != nullptr && !operand->FParamNodes->empty()) {
                if (FParamNodes == nullptr) FParamNodes = std::make_unique<std::vector<TQRDExprNode*>>();
                operand->MoveParamNodes(*FParamNodes);
            }
        }
        Materialize();
    } catch (...) {
        // A parametrized operator keeps its index lists, on failure as well as on success; the
        // others free them before the exception goes on.
        if (!FParametrized) FreeResultIndexLists();
        throw;
    }
    if (!FParametrized) FreeResultIndexLists();
}

// Appends this subtree's nodes to NodeList and drops the local lists. NodeList must not be the
// list of an operator in this subtree, since that one is destroyed on the way.
void TQRDAO::MoveParamNodes(std::vector<TQRDExprNode*>& NodeList) {
    if (FParamNodes != nullptr) {
        NodeList.insert(NodeList.end(), FParamNodes->begin(), FParamNodes->end());
        FParamNodes.reset();
    }
    if (FLeft != nullptr) FLeft->MoveParamNodes(NodeList);
    if (FRight != nullptr) FRight->MoveParamNodes(NodeList);
}

void TQRDAO::SetupSubQuery() {
    FSubQuery = true;
    // Setting the flag in advance makes Execute skip CollectParamNodes and keep the index lists
    // throughout the subquery's tree, even if it contains no parameter.
    FParametrized = true;
    if (FLeft != nullptr) FLeft->SetupSubQuery();
    if (FRight != nullptr) FRight->SetupSubQuery();
}

}  // namespace qrd
