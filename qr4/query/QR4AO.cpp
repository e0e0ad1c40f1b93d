/*
 * Runs a tree of operators in which a parent reads its children through field links and translates
 * a field number at each level. The statement first chooses result fields, which may append
 * computed fields or second copies to the link list. Execute then goes depth first: children run
 * before their parent materializes, and reading switches from the operator's own rows to its
 * result dataset. Release points the visible links at that dataset and frees the children, unless
 * the operator is parametrized. A parametrized tree stays whole, and its next Execute restores the
 * links from a saved copy.
 */
#include "qr4/query/QR4AO.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/text/CaseMap.h"
#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4Table.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/query/QR4RecordComparison.h"

namespace qr4 {

namespace {

// Names are compared in ANSI upper case, so look-ups and uniqueness checks ignore case.
std::string Upper(const std::string& Text) { return platform::UpperCaseAnsi(Text); }
bool SameName(const std::string& A, const std::string& B) { return Upper(A) == Upper(B); }

// Each accessor passes its own code, so the code tells which one got the bad number: 10306 name,
// 10307 value, 10376 type, 10377 size, 10378 precision.
[[noreturn]] void RaiseFieldNumber(int32_t Code, int32_t FieldNo, int32_t Count) {
    RaiseQR4ErrorText(Code, "Invalid field number - FieldNo = %d, FieldCount = %d", {FieldNo, Count});
}

// The list is optional, and a number already in it is not added again, so the order of first
// discovery is kept.
void AddNumber(TQR4IntegerArray* Numbers, int32_t Value) {
    if (Numbers != nullptr && !Numbers->IsValueExists(Value)) Numbers->Add(Value);
}

}  // namespace

// IsExpression is copied although Expr stays null. Whoever copies a computed field must therefore
// either move the expression in, as RestoreMaterializationData does, or clear the flag and give
// the copy another source, as TakeField does.
TQR4FieldLink TQR4FieldLink::CopyWithoutExpr() const {
    TQR4FieldLink copy;
    copy.FieldName = FieldName;
    copy.DisplayName = DisplayName;
    copy.OriginalFieldName = OriginalFieldName;
    copy.TableName = TableName;
    copy.TableAlias = TableAlias;
    copy.FieldType = FieldType;
    copy.FieldPrecision = FieldPrecision;
    copy.FieldSize = FieldSize;
    copy.BLOBCompressionAlgorithm = BLOBCompressionAlgorithm;
    copy.BLOBCompressionMode = BLOBCompressionMode;
    copy.BLOBBlockSize = BLOBBlockSize;
    copy.AO = AO;
    copy.Dataset = Dataset;
    copy.IsHidden = IsHidden;
    copy.FieldNo = FieldNo;
    copy.IsExpression = IsExpression;
    copy.IsAggregate = IsAggregate;
    return copy;
}

// ---- Creation -----------------------------------------------------------------------------------

TQR4AO::TQR4AO(std::unique_ptr<TQR4AO> LeftAO, std::unique_ptr<TQR4AO> RightAO, const std::string& TableName,
               const std::string& TableAlias, const std::string& SubQuerySQL)
    : FTableName(TableName), FTableAlias(TableAlias), FLeft(std::move(LeftAO)), FRight(std::move(RightAO)) {
    // Unowned mirrors of the two owning pointers; Release clears them together with the children.
    FLeftAO = FLeft.get();
    FRightAO = FRight.get();
    if (!SubQuerySQL.empty()) {
        if (TableAlias.empty())
            RaiseQR4ErrorText(11655, "Every table in sub-query must have its own alias. Sub-query SQL: \r\n%s",
                              {SubQuerySQL});
        auto query = std::make_unique<TQR4Query>(nullptr);
        query->SetSQLText(SubQuerySQL);
        FResultDataset = std::move(query);
    } else {
        FResultDataset = std::make_unique<TQR4Table>(nullptr);
    }
}

TQR4AO::~TQR4AO() {
    // An exception that left a destructor would end the program, so a failing clean-up is
    // swallowed here.
    try {
        Release(true, true);
    } catch (...) {
    }
}

void TQR4AO::SetFilter(std::unique_ptr<TQR4Expression> FilterExpr) { FFilterExpr = std::move(FilterExpr); }

void TQR4AO::SetResultTable(bool InMemory, const std::string& TableName, const std::string& DatabaseName) {
    FResultInMemory = InMemory;
    FResultTableName = TableName;
    FResultDatabaseName = DatabaseName;
}

// A negative first row becomes 1, so (-1, 10) stores first row 1 and count 10, while 0 is stored
// as 0. After a call IsTopSet is true even with a negative count, because the first row is no
// longer negative.
void TQR4AO::SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount) {
    FTopRowCount = TopRowCount;
    FFirstRowNo = FirstRowNo < 0 ? 1 : FirstRowNo;
}

// The flag makes Release keep the children and move computed expressions into the saved links
// instead of freeing them, so it has to be set before the run whose tree is to be reused.
void TQR4AO::SetParametrizedTree() {
    FParametrized = true;
    if (FLeft) FLeft->SetParametrizedTree();
    if (FRight) FRight->SetParametrizedTree();
}

// ---- Field look-up ---------------------------------------------------------------------------

int32_t TQR4AO::FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                            TQR4IntegerArray* FieldNumbers, bool UnhideChildrenOnly) {
    // A table leaf answers for a qualified name only when the qualifier is its table name or its
    // alias; an unqualified name passes on to the search.
    if (FIsAOTable && !TableName.empty() && !SameName(TableName, FTableName) && !SameName(TableName, FTableAlias))
        return 0;
    std::vector<int32_t> found;
    // A field can be reached both through a child and by its own name. It counts once, so the
    // returned count measures different fields and not the ways they were found.
    const auto add = [&](int32_t f, bool unhide) {
        for (const int32_t g : found)
            if (g == f) return;
        found.push_back(f);
        AddNumber(FieldNumbers, f);
        if (unhide) FFieldLinks[static_cast<size_t>(f)].IsHidden = false;
    };
    // With UnhideChildrenOnly this operator's own links keep their hidden state, yet the children
    // are still asked with Unhide and show theirs.
    const bool unhideOwn = Unhide && !UnhideChildrenOnly;
    // The fields of this operator that a child supplies under the child's numbers.
    const auto mapChild = [&](TQR4AO* child, const std::string& name, bool unhide) {
        if (child == nullptr) return;
        TQR4IntegerArray childNumbers(0, 8, 1024);
        // The child answers in its own numbers, and the loop below looks for links holding them.
        // If the child reports 2 and link 5 here has AO equal to the child and FieldNo 2, the
        // result is 5.
        if (child->FieldExists(name, TableName, Unhide, &childNumbers, false) == 0) return;
        // A child field selected twice (under two aliases) is one field to a name: its
        // first copy answers, so that a condition naming it is not taken as ambiguous.
        std::vector<int32_t> mapped;
        for (int32_t f = 0; f < FieldCount(); ++f) {
            const TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(f)];
            if (link.IsExpression || link.AO != child || !childNumbers.IsValueExists(link.FieldNo)) continue;
            if (std::find(mapped.begin(), mapped.end(), link.FieldNo) != mapped.end()) {
                // The further copy is shown along with the first, but it does not raise the count.
                if (unhide) FFieldLinks[static_cast<size_t>(f)].IsHidden = false;
                continue;
            }
            mapped.push_back(link.FieldNo);
            add(f, unhide);
        }
    };
    // A named look-up asks the children first, then this operator's own names. The count can
    // exceed one: when both children supply an ID, both of their fields are reported.
    if (FieldName != "*") {
        mapChild(FLeft.get(), FieldName, unhideOwn);
        mapChild(FRight.get(), FieldName, unhideOwn);
        const std::string upperName = Upper(FieldName);
        const std::string upperTable = Upper(TableName);
        for (int32_t f = 0; f < FieldCount(); ++f) {
            const TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(f)];
            // Either the field name or the display name may match, which lets an alias or a
            // computed field be found. The search stops at the first match.
            if (Upper(link.FieldName) != upperName && Upper(link.DisplayName) != upperName) continue;
            if (!TableName.empty() && Upper(link.TableName) != upperTable && Upper(link.TableAlias) != upperTable)
                continue;
            add(f, unhideOwn);
            break;
        }
        return static_cast<int32_t>(found.size());
    }
    // For "*" a group-by operator leaves the hidden state of its own fields alone, though its
    // children are still asked with Unhide.
    const bool unhideAll = unhideOwn && !FIsAOGroupBy;
    if (FIsAOTable) {
        for (int32_t f = 0; f < FieldCount(); ++f) add(f, unhideAll);
        return static_cast<int32_t>(found.size());
    }
    // The order of these three steps is the order of the fields "*" yields: the left child's, this
    // operator's computed ones, then the right child's.
    mapChild(FLeft.get(), "*", unhideAll);
    for (int32_t f = 0; f < FieldCount(); ++f) {
        const TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(f)];
        if (link.IsExpression && SameName(TableName, FTableName)) add(f, unhideAll);
    }
    mapChild(FRight.get(), "*", unhideAll);
    return static_cast<int32_t>(found.size());
}

// Follows the link to the field's source: a foreign dataset gives the name from its field
// definition, a child is asked in turn. A computed field, a column of the own result dataset and a
// copy made by TakeField, whose AO is this operator, use the stored name.
std::string TQR4AO::GetFieldName(int32_t FieldNo, bool /*ApplyOrderBy*/) {
    if (FieldNo < 0 || FieldNo >= FieldCount()) RaiseFieldNumber(10306, FieldNo, FieldCount());
    const TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(FieldNo)];
    if (link.IsExpression) return link.FieldName;
    if (link.Dataset != nullptr) {
        if (link.Dataset == FResultDataset.get()) return link.FieldName;
        return link.Dataset->AdvFieldDefs().GetFieldDef(link.FieldNo)->Name;
    }
    if (link.AO != nullptr && link.AO != this) return link.AO->GetFieldName(link.FieldNo, false);
    return link.FieldName;
}

TQR4AdvancedFieldType TQR4AO::GetFieldType(int32_t FieldNo) {
    if (FieldNo < 0 || FieldNo >= FieldCount()) RaiseFieldNumber(10376, FieldNo, FieldCount());
    return FFieldLinks[static_cast<size_t>(FieldNo)].FieldType;
}

int32_t TQR4AO::GetFieldSize(int32_t FieldNo) {
    if (FieldNo < 0 || FieldNo >= FieldCount()) RaiseFieldNumber(10377, FieldNo, FieldCount());
    return FFieldLinks[static_cast<size_t>(FieldNo)].FieldSize;
}

int32_t TQR4AO::GetFieldPrecision(int32_t FieldNo) {
    if (FieldNo < 0 || FieldNo >= FieldCount()) RaiseFieldNumber(10378, FieldNo, FieldCount());
    return FFieldLinks[static_cast<size_t>(FieldNo)].FieldPrecision;
}

void TQR4AO::GetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) {
    if (FieldNo < 0 || FieldNo >= FieldCount()) RaiseFieldNumber(10307, FieldNo, FieldCount());
    // Value starts as null, so each early return below hands back null and not the previous
    // content.
    Value.SetNull();
    TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(FieldNo)];
    // Comes before the link checks, so in this state a non-aggregate field reads as null even when
    // it is hidden or has no source left. Aggregates are still evaluated.
    if (FAllFieldsNull && !link.IsAggregate) return;
    if (!link.IsExpression && link.Dataset == nullptr && link.AO == nullptr)
        RaiseQR4ErrorText(10309, "Invalid field link: table name = %s, FieldNo = %d", {link.TableName, FieldNo});
    if (!AccessToHidden && link.IsHidden)
        RaiseQR4ErrorText(10310,
                          "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
                          "FieldNo = %d",
                          {link.TableName, link.FieldName, link.DisplayName, FieldNo});
    if (link.IsExpression) {
        // An expression that returns no value object leaves the result null.
        TQR4Variant* value = link.Expr->GetValue(true);
        if (value != nullptr) Value.Assign(*value, bCopy);
        return;
    }
    if (link.Dataset != nullptr) {
        link.Dataset->GetFieldValue(Value, link.FieldNo, false, bCopy);
        return;
    }
    // A side marked as null supplies nulls without its child being read.
    if (link.AO == FLeft.get() && FLeftAONull) return;
    if (link.AO == FRight.get() && FRightAONull) return;
    // For a copy of a computed field AO is this operator, so the call re-enters here with the
    // number of the original and evaluates its expression. AccessToHidden travels down, so a
    // hidden field at a lower level raises 10310 as well.
    link.AO->GetFieldValue(Value, link.FieldNo, bCopy, AccessToHidden);
}

// ---- Result fields -----------------------------------------------------------------------------

void TQR4AO::AppendResultField(int32_t FieldNo) { FResultFieldsOrder.Add(FieldNo); }

// Returns the number under which the field joins the result. The first use keeps FieldNo; a repeat
// appends a copy. With three fields, taking field 0 twice gives 0 and then 3, so each can carry
// its own display name.
int32_t TQR4AO::TakeField(int32_t FieldNo) {
    if (FResultFieldsOrder.IsValueExists(FieldNo)) {
        const TQR4FieldLink& source = FFieldLinks[static_cast<size_t>(FieldNo)];
        TQR4FieldLink copy = source.CopyWithoutExpr();
        if (source.IsExpression) {
            // The copy reads the computed value through this operator's own field.
            copy.IsExpression = false;
            copy.IsAggregate = false;
            copy.AO = this;
            copy.Dataset = nullptr;
            copy.FieldNo = FieldNo;
        }
        // The source reference is not used after this point, because growing the vector can move
        // its elements.
        FFieldLinks.push_back(std::move(copy));
        FieldNo = FieldCount() - 1;
    }
    AppendResultField(FieldNo);
    return FieldNo;
}

// Works through the select list in order, and that order becomes FResultFieldsOrder. Computed
// items append a new link, while named items and "*" are resolved by FieldExists, which also
// unhides them here and in the children.
void TQR4AO::SetResultFields(std::vector<TQR4SelectListItem>& SelectList, bool Distinct) {
    const bool several = SelectList.size() > 1;
    for (TQR4SelectListItem& item : SelectList) {
        if (item.IsExpression) {
            // Ownership moves out of the item at once and its pointer is cleared, so the
            // expression has one owner and is freed if a later step throws.
            std::unique_ptr<TQR4Expression> expr(item.ValueExpr);
            item.ValueExpr = nullptr;
            expr->AssignAO(this);
            TQR4FieldLink link;
            link.FieldName = !item.Pseudonym.empty() ? item.Pseudonym : MakeUniqueName("Expr");
            link.DisplayName = link.FieldName;
            link.OriginalFieldName = link.FieldName;
            link.FieldType = expr->GetDataType();
            link.FieldSize = expr->GetDataSize();
            link.FieldPrecision = expr->GetPrecision();
            if (IsBLOBAdvancedFieldType(link.FieldType)) link.BLOBBlockSize = 102400;
            link.AO = this;
            link.IsExpression = true;
            link.IsAggregate = expr->IsAggregated();
            link.Expr = std::move(expr);
            FExpressionsExists = true;
            if (link.IsAggregate) FAggregateExpressionsExists = true;
            FFieldLinks.push_back(std::move(link));
            AppendResultField(FieldCount() - 1);
            continue;
        }
        TQR4IntegerArray numbers(0, 8, 1024);
        const std::string name = item.AllFields ? std::string("*") : item.FieldName;
        if (FieldExists(name, item.TableName, true, &numbers, false) == 0) {
            const std::string shown = item.TableName.empty() ? name : item.TableName + "." + name;
            RaiseQR4ErrorText(10305, "Cannot find field %s", {shown});
        }
        // A plain name takes the first number found, and children are searched left before right;
        // "*" takes them all.
        const int32_t count = item.AllFields ? numbers.ItemCount : 1;
        for (int32_t i = 0; i < count; ++i) {
            int32_t f = numbers.Items[i];
            // When "*" stands beside other items, this operator's computed fields are left out of
            // it. A lone "*" includes them.
            if (item.AllFields && several && FFieldLinks[static_cast<size_t>(f)].IsExpression) continue;
            f = TakeField(f);
            // The reference is taken after TakeField, which may have grown the vector and returned
            // a different number.
            TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(f)];
            // A plain name keeps the spelling of the statement: field ID asked for as "id" is
            // shown as "id". If the request matched a display name instead, the field name is
            // shown. Fields from "*" without a pseudonym keep the display name they have.
            if (!item.Pseudonym.empty())
                link.DisplayName = item.Pseudonym;
            else if (!item.AllFields)
                link.DisplayName = SameName(item.FieldName, link.FieldName) ? item.FieldName : link.FieldName;
        }
    }
    // With no select list, all fields found go straight into the result order, without copies.
    if (SelectList.empty()) FieldExists("*", "", true, &FResultFieldsOrder, false);
    for (int32_t i = 0; i < FResultFieldsOrder.ItemCount; ++i) {
        TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(FResultFieldsOrder.Items[i])];
        if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
    }
    if (Distinct) ApplyDistinct();
    FResultFieldCount = FResultFieldsOrder.ItemCount;
}

// ---- Unique names ------------------------------------------------------------------------------

void TQR4AO::MakeUniqueFieldNames() {
    // Earlier fields keep their names and later ones give way. The name is resolved through
    // GetFieldName, so it starts from the source's name and not from the one stored in the link.
    std::vector<std::string> names;
    for (int32_t f = 0; f < FieldCount(); ++f) {
        std::string name = GetFieldName(f, false);
        if (name.empty()) name = MakeUniqueName("Expr");
        int32_t attempt = 0;
        const auto taken = [&](const std::string& candidate) {
            for (const std::string& earlier : names)
                if (SameName(earlier, candidate)) return true;
            return false;
        };
        while (taken(name)) {
            ++attempt;
            // The suffix grows on the changed name. For a third X: X is taken, X_1 is taken, then
            // "2" is appended to X_1 and X_12 is free. A further X would end as X_123.
            name += attempt == 1 ? std::string("_1") : std::to_string(attempt);
        }
        names.push_back(name);
        FFieldLinks[static_cast<size_t>(f)].FieldName = name;
    }
}

// ---- Reading -----------------------------------------------------------------------------------

int64_t TQR4AO::DoGetRecordCount() { return FIsMaterialized && FResultDataset ? FResultDataset->RecordCount() : 0; }

int64_t& TQR4AO::LeafRowsVisited() {
    thread_local int64_t visited = 0;
    return visited;
}

// Parents read through First, Next and ReadEof without knowing whether the rows come from the
// operator itself or from its result dataset.
void TQR4AO::First() {
    if (FIsMaterialized)
        FResultDataset->First();
    else
        DoFirst();
    // Counted after the move, so a leaf that has run past its last row adds nothing.
    if (FIsAOTable && !ReadEof()) ++LeafRowsVisited();
}

void TQR4AO::Next() {
    if (FIsMaterialized)
        FResultDataset->Next();
    else
        DoNext();
    if (FIsAOTable && !ReadEof()) ++LeafRowsVisited();
}

bool TQR4AO::ReadEof() { return FIsMaterialized ? FResultDataset->Eof() : DoEof(); }

int64_t TQR4AO::ReadRecordCount() { return FIsMaterialized ? FResultDataset->RecordCount() : DoGetRecordCount(); }

int64_t TQR4AO::CountRows() { return FIsMaterialized ? FResultDataset->CountRecords() : DoCountRows(); }

// A missing or empty filter accepts the row.
bool TQR4AO::FilterAccepts() { return !FFilterExpr || FFilterExpr->IsEmpty() || FFilterExpr->GetResult(); }

// ---- Execution ---------------------------------------------------------------------------------

void TQR4AO::Execute(bool IsRootAO) {
    FIsRootAO = IsRootAO;
    try {
        // A rerun of a kept tree. The links return to their state before materialization, and the
        // binding of the filter and PrepareRoot are not repeated.
        if (FParametrized && FMaterializationDataSaved) {
            RestoreMaterializationData();
        } else {
            if (FFilterExpr) FFilterExpr->AssignAO(this);
            if (IsRootAO) PrepareRoot();
        }
        // Finding parameters makes the operator parametrized, and this has to be known before
        // Materialize and Release decide what to keep.
        if (FParamNodes.empty()) {
            CollectParamNodes(FParamNodes);
            if (!FParamNodes.empty()) FParametrized = true;
        }
        for (TQR4AO* child : {FLeft.get(), FRight.get()}) {
            if (child == nullptr) continue;
            // Children finish first because this operator's rows are read from them.
            child->Execute(false);
            // Without this a parent of a parametrized child would free that child after its first
            // run.
            if (child->FParametrized) FParametrized = true;
            // The root gathers the nodes of the whole tree. The children's lists are emptied by
            // this, so they collect again on a rerun, and the check for duplicates keeps the
            // root's list from growing.
            if (IsRootAO && !FMaterializationDataSaved) child->MoveParamNodes(FParamNodes);
        }
        if (FResultIndexByAllFields) ApplyOrderingByAllFields();
        Materialize();
    } catch (...) {
        // The ordering lists go on failure as on success, except in a parametrized operator, which
        // needs them for its next run.
        if (!FParametrized) DropOrderingLists();
        throw;
    }
    if (!FParametrized) DropOrderingLists();
}

// Takes no lock here; the call is passed down the tree, left before right.
void TQR4AO::LockTable() {
    if (FLeft) FLeft->LockTable();
    if (FRight) FRight->LockTable();
}

void TQR4AO::UnlockTable() {
    if (FLeft) FLeft->UnlockTable();
    if (FRight) FRight->UnlockTable();
}

// Covers this operator's own fields and filter, not its children, whose nodes reach the root
// through MoveParamNodes.
void TQR4AO::CollectParamNodes(std::vector<TQR4ExprNode*>& NodeList) {
    for (TQR4FieldLink& link : FFieldLinks)
        if (link.IsExpression && link.Expr) link.Expr->ExtractAllParameterNodes(NodeList);
    if (FFilterExpr) FFilterExpr->ExtractAllParameterNodes(NodeList);
}

void TQR4AO::CollectExpressions(std::vector<TQR4Expression*>& List) {
    for (TQR4FieldLink& link : FFieldLinks)
        if (link.Expr) List.push_back(link.Expr.get());
    // After Release has run on a parametrized operator, its computed expressions live in the saved
    // links, so both lists are searched.
    for (TQR4FieldLink& link : FSavedFieldLinks)
        if (link.Expr) List.push_back(link.Expr.get());
    if (FFilterExpr) List.push_back(FFilterExpr.get());
    if (FLeft) FLeft->CollectExpressions(List);
    if (FRight) FRight->CollectExpressions(List);
}

// NodeList must not be this operator's own list, which is cleared at the end. Nodes are compared
// by address, so the same node is added once.
void TQR4AO::MoveParamNodes(std::vector<TQR4ExprNode*>& NodeList) {
    for (TQR4ExprNode* node : FParamNodes) {
        bool present = false;
        for (TQR4ExprNode* kept : NodeList) present = present || kept == node;
        if (!present) NodeList.push_back(node);
    }
    FParamNodes.clear();
    if (FLeft) FLeft->MoveParamNodes(NodeList);
    if (FRight) FRight->MoveParamNodes(NodeList);
}

// Has to run while the links still name their original sources. A saved link sits at the same
// index as its field, and Release relies on that to put the expression back in the right slot.
void TQR4AO::SaveMaterializationData() {
    FMaterializationDataSaved = true;
    FSavedFieldLinks.clear();
    // The expressions move over when the operator releases them (Release).
    for (const TQR4FieldLink& link : FFieldLinks) FSavedFieldLinks.push_back(link.CopyWithoutExpr());
}

// Undoes Release for the next run. The saved copies still carry IsExpression and their old
// sources, and each expression is moved back into its link.
void TQR4AO::RestoreMaterializationData() {
    FIsMaterialized = false;
    FMaterializationDataSaved = false;
    // A table leaf keeps its dataset across runs; other operators drop the previous result.
    if (!FIsAOTable) FResultDataset.reset();
    FFieldLinks.clear();
    for (TQR4FieldLink& saved : FSavedFieldLinks) {
        TQR4FieldLink link = saved.CopyWithoutExpr();
        link.Expr = std::move(saved.Expr);
        FFieldLinks.push_back(std::move(link));
    }
    FSavedFieldLinks.clear();
}

// ---- Release -----------------------------------------------------------------------------------

void TQR4AO::Release(bool Relink, bool Destroying) {
    // A parametrized operator that is being destroyed skips the relinking, since its links are
    // cleared below anyway.
    if (!(FParametrized && Destroying)) {
        int32_t visible = 0;
        for (TQR4FieldLink& link : FFieldLinks) {
            if (FParametrized) {
                const auto index = static_cast<size_t>(&link - FFieldLinks.data());
                // The expression is parked in the saved link of the same index for the next run. A
                // field without a saved slot keeps its expression.
                if (link.Expr && index < FSavedFieldLinks.size()) FSavedFieldLinks[index].Expr = std::move(link.Expr);
                if (link.IsExpression) {
                    link.IsExpression = false;
                    link.AO = nullptr;
                    link.Dataset = nullptr;
                }
            } else {
                link.Expr.reset();
            }
            // Visible fields become columns of the result dataset, numbered by counting the
            // visible ones. With A, a hidden B and C, A reads column 0 and C column 1, so the
            // columns must follow that order. Hidden fields are not relinked.
            if (Relink && !link.IsHidden) {
                link.AO = nullptr;
                link.IsExpression = false;
                link.IsAggregate = false;
                link.Dataset = FResultDataset.get();
                link.FieldNo = visible++;
            }
        }
    }
    // A parametrized operator keeps its children until it is destroyed, because the next run
    // executes them again.
    if (!FParametrized || Destroying) {
        // A hidden field stays linked to its child; with the child gone it has no value
        // left to read (10309 instead of reading freed memory).
        for (TQR4FieldLink& link : FFieldLinks)
            if (link.AO != nullptr && (link.AO == FLeft.get() || link.AO == FRight.get())) link.AO = nullptr;
        FLeftAO = nullptr;
        FRightAO = nullptr;
        FLeft.reset();
        FRight.reset();
    }
    if (Destroying) {
        FSavedFieldLinks.clear();
        FParamNodes.clear();
        FFieldLinks.clear();
        if (FResultDataset) {
            // The error is caught right here so that the dataset, filter and ordering lists are
            // still released after a failed Close.
            try {
                FResultDataset->Close();
            } catch (...) {
            }
        }
        FResultDataset.reset();
        FFilterExpr.reset();
        DropOrderingLists();
    }
}

}  // namespace qr4
