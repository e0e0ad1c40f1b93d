// The grouping operator: group columns, the check of plain select columns, and the
// reading of one group at a time with its aggregates.

#include "qrd/query/QRDAOGroupBy.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "platform/text/CaseMap.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/components/QRDTable.h"
#include "qrd/expressions/QRDExprNodesAggregates.h"
#include "qrd/expressions/QRDExprNodesBasic.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/query/QRDAOTable.h"

namespace qrd {

namespace {

constexpr std::u16string_view TextInvalidGroupField =
    u"Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
constexpr std::u16string_view TextNotGrouped = u"Field is not included in GROUP BY list. Table name = '%s', Field name = '%s'";

bool SameName(std::u16string_view A, std::u16string_view B) {
    return platform::UpperCaseWide(A) == platform::UpperCaseWide(B);
}

}  // namespace

// The child's links are mirrored one for one before anything else is added, so field i here is
// field i of the child. Group columns are then looked up among these links, and FFields and
// FValues grow in step: FValues[i] holds the key value read for column FFields[i].
TQRDAOGroupBy::TQRDAOGroupBy(TQRDBaseSession* aSession, TQRDSQLParams* aParams, std::unique_ptr<TQRDAO> Child,
                             const TQRDFields* FieldList)
    : TQRDAO(aSession, aParams, std::move(Child), nullptr, u"", u"", u"") {
    FIsAOGroupBy = true;
    FAllFields = FieldList == nullptr || FieldList->ItemCount() == 0;
    TQRDAO* child = LeftAO();
    for (int32_t i = 0; i < child->FieldCount(); ++i) {
        TQRDFieldLink link = TQRDFieldLink::ReferenceTo(child->FieldLink(i), child, i);
        // Mirrored fields start hidden; the group column lookup below passes Unhide as true for
        // the ones it names.
        link.IsHidden = true;
        AppendFieldLink(std::move(link));
    }
    // Without a GROUP BY list the whole input is one group: there are no key columns and no order
    // to ask of the child.
    if (FAllFields) return;
    for (int32_t i = 0; i < FieldList->ItemCount(); ++i) {
        const TQRDSelectListItem& item = FieldList->Items()[static_cast<size_t>(i)];
        TQRDFieldNumbers found;
        const int32_t count = FieldExists(item.FieldName, item.TableName, true, &found, false);
        // A name must match exactly one field. A count of 0 (unknown) or 2 (ambiguous) raises
        // 10343.
        if (count != 1 || found.empty())
            RaiseQRDErrorText(10343, TextInvalidGroupField, {item.TableName, item.FieldName, i, count});
        FFields.push_back(found[0]);
        FValues.push_back(std::make_unique<TQRDVariant>());
    }
    // Rows sorted on the group columns bring equal keys together, which ReadGroup relies on. The
    // numbers in FFields suit the child as they are, because the links mirror its fields.
    child->RequestResultIndex(FFields);
}

TQRDAOGroupBy::~TQRDAOGroupBy() { FreeGroups(); }

// Before materialisation the number of groups is not known, so the child's row count stands in:
// 1000 rows in 10 groups report 1000.
int64_t TQRDAOGroupBy::InternalGetRecordCount() {
    if (FIsMaterialized) return TQRDAO::InternalGetRecordCount();
    return LeftAO() != nullptr ? LeftAO()->RecordCount() : 0;
}

// Returns at the first group column that matches by name, with the table name or alias if the item
// gives one; when none does, 10342 is raised.
void TQRDAOGroupBy::CheckGroupedField(const TQRDSelectListItem& Item) {
    for (int32_t no : FFields) {
        const TQRDFieldLink& link = FieldLink(no);
        const bool table = Item.TableName.empty() || SameName(Item.TableName, link.TableName) ||
                           SameName(Item.TableName, link.TableAlias);
        const bool field = SameName(Item.FieldName, link.FieldName) || SameName(Item.FieldName, link.DisplayName);
        if (table && field) return;
    }
    RaiseQRDErrorText(10342, TextNotGrouped, {Item.TableName, Item.FieldName});
}

// The expressions must be inspected before the base call, which takes them out of Items. The plain
// columns are copied beforehand too and checked last, so an error the base raises comes first.
void TQRDAOGroupBy::SetResultFields(std::vector<TQRDSelectListItem>& Items, bool bDistinct) {
    FRecordCountOnly = false;
    FCountAllOnly = false;
    if (FAllFields && Items.size() == 1 && Items[0].IsExpression && Items[0].ValueExpr != nullptr) {
        // A single item over COUNT(*) and constants alone can be answered from the
        // child's record count.
        FCountAllOnly = Items[0].ValueExpr->IsCountAllOnly();
        FRecordCountOnly = Items[0].ValueExpr->IsCountAll() && CountsOnly(Items[0].ValueExpr->RootExprNode());
    }
    std::vector<TQRDSelectListItem> plain;
    for (const TQRDSelectListItem& item : Items)
        if (!item.IsExpression) plain.push_back(item);
    TQRDAO::SetResultFields(Items, bDistinct);
    for (const TQRDSelectListItem& item : plain) CheckGroupedField(item);
}

// Aggregates in the select list and those in HAVING are held separately, so both are reset here.
// Without this at the start of each group, totals would run on from the previous one.
void TQRDAOGroupBy::InitAggregates() {
    if (FAggregateExpressionsExists)
        for (int32_t i = 0; i < FieldCount(); ++i)
            if (Link(i).IsAggregate && Link(i).Expr != nullptr) Link(i).Expr->Init();
    if (FFilterExpr != nullptr && FFilterExpr->IsAggregated()) FFilterExpr->Init();
}

// Increment is the number of rows one call stands for: 1 for a row just read, more when
// CountWithoutReading adds a known count.
void TQRDAOGroupBy::AccumulateAggregates(int32_t Increment) {
    if (FAggregateExpressionsExists)
        for (int32_t i = 0; i < FieldCount(); ++i)
            if (Link(i).IsAggregate && Link(i).Expr != nullptr) Link(i).Expr->Accumulate(Increment);
    if (FFilterExpr != nullptr && FFilterExpr->IsAggregated()) FFilterExpr->Accumulate(Increment);
}

// Every key column is stored even after a difference is found, so FValues afterwards holds the
// current row's whole key, not that of the group just ended. AssignOnly starts a group: it stores
// the key and returns false.
bool TQRDAOGroupBy::ReadGroupKey(bool AssignOnly) {
    bool differs = false;
    for (size_t i = 0; i < FFields.size(); ++i) {
        SourceValue(FKey, FieldLink(FFields[i]).FieldNo);
        if (!AssignOnly && !differs) differs = FKey.Compare(*FValues[i], false, false, false) != cmprEqual;
        FValues[i]->Assign(&FKey, true, false);
    }
    return differs;
}

// Must be called with the source on a group's first row, and needs equal keys to be adjacent. For
// keys A, A, B it accumulates rows 1 and 2, sees the change at row 3 and steps back to row 2, so
// that the group's columns are read from one of its own rows.
void TQRDAOGroupBy::ReadGroup() {
    InitAggregates();
    ReadGroupKey(true);
    AccumulateAggregates(1);
    SourceNext();
    while (!SourceEof()) {
        if (ReadGroupKey(false)) {
            SourcePrior();
            return;
        }
        AccumulateAggregates(1);
        SourceNext();
    }
}

// The Source methods read FCopy when it exists and the child otherwise, so the group reading is
// the same for both.
void TQRDAOGroupBy::SourceFirst() {
    if (FCopy != nullptr)
        FCopy->First();
    else
        LeftAO()->First();
}

void TQRDAOGroupBy::SourceNext() {
    if (FCopy != nullptr)
        FCopy->Next();
    else
        LeftAO()->Next();
}

void TQRDAOGroupBy::SourcePrior() {
    // Operators have no backward step of their own, so the child's result dataset is moved
    // directly and must exist here.
    if (FCopy != nullptr)
        FCopy->Prior();
    else
        LeftAO()->ResultDataset()->Prior();
}

bool TQRDAOGroupBy::SourceEof() { return FCopy != nullptr ? FCopy->Eof() : LeftAO()->Eof(); }

void TQRDAOGroupBy::SourceValue(TQRDVariant& Value, int32_t ChildFieldNo) {
    if (FCopy != nullptr)
        FCopy->GetFieldValue(Value, ChildFieldNo, false, true);
    else
        LeftAO()->GetFieldValue(Value, ChildFieldNo, true, true);
}

// The base handles ordered or materialised reading, expressions and links that do not lead to the
// child. What remains depends on the grouping: copied rows come from FCopy, and a delivered hash
// group supplies its stored keys.
void TQRDAOGroupBy::GetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) {
    if (FGrouping == TGrouping::Ordered || FIsMaterialized || FieldNo < 0 || FieldNo >= FieldCount()) {
        TQRDAO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
        return;
    }
    const TQRDFieldLink& link = FieldLink(FieldNo);
    if (link.IsExpression || link.Dataset != nullptr || link.AO != LeftAO() || (FAllFieldsNull && !link.IsAggregate)) {
        TQRDAO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
        return;
    }
    // Clearing first gives Value the field's type, which it keeps when the group's key is null and
    // nothing is assigned.
    Value.Clear(AdvancedToBaseFieldType(link.FieldType));
    if (FGrouping == TGrouping::Copied) {
        FCopy->GetFieldValue(Value, link.FieldNo, false, true);
        return;
    }
    if (!FDelivering) {
        TQRDAO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
        return;
    }
    // A group's row: its group columns as the group holds them.
    const TGroup& group = FGroups[FGroupOrder[FOutputGroup]];
    // Keys runs parallel to FKeyChildFields, so a column belongs to the key when its child field
    // number is found there.
    for (size_t i = 0; i < FKeyChildFields.size(); ++i) {
        if (FKeyChildFields[i] != link.FieldNo) continue;
        if (!group.Keys[i].IsNull()) Value.Assign(&group.Keys[i], true, false);
        return;
    }
    TQRDAO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
}

// True when the tree can be computed from a row count alone: COUNT(*) + 1 passes, while a field or
// any other aggregate such as SUM fails it.
bool TQRDAOGroupBy::CountsOnly(const TQRDExprNode* Node) {
    if (Node == nullptr) return true;
    if (const auto* aggregate = dynamic_cast<const TQRDExprNodeAggregated*>(Node))
        return aggregate->Operator == doCOUNTALL;
    if (dynamic_cast<const TQRDExprNodeField*>(Node) != nullptr) return false;
    for (int32_t i = 0; i < Node->ChildrenCount(); ++i)
        if (!CountsOnly(Node->Child(i))) return false;
    return true;
}

// On true the aggregates are complete and no row was read. An empty table skips the loop and
// leaves them at their initial values.
bool TQRDAOGroupBy::CountWithoutReading() {
    if (!FAllFields || !FRecordCountOnly) return false;
    if (FFilterExpr != nullptr && !CountsOnly(FFilterExpr->RootExprNode())) return false;
    auto* leaf = dynamic_cast<TQRDAOTable*>(LeftAO());
    if (leaf == nullptr || !leaf->CountsWithoutReading()) return false;
    // Every aggregate of the item and of HAVING is COUNT(*): each takes the whole count,
    // in steps that fit the increment.
    InitAggregates();
    for (int64_t rows = leaf->RecordCount(); rows > 0;) {
        // 3,000,000,000 rows are added as 2,147,483,647 and then 852,516,353.
        const int64_t step = std::min<int64_t>(rows, std::numeric_limits<int32_t>::max());
        AccumulateAggregates(static_cast<int32_t>(step));
        rows -= step;
    }
    return true;
}

void TQRDAOGroupBy::Execute(bool IsRootAO) {
    if (!FGroupingChosen) {
        // Chosen once: a restarted run of a kept tree reads its child as the first run did.
        FGroupingChosen = true;
        if (FFilterExpr != nullptr) FFilterExpr->AssignAO(this);
        auto* leaf = dynamic_cast<TQRDAOTable*>(LeftAO());
        // A table leaf that already has an index for the requested order delivers sorted rows, so
        // hashing is considered only without one.
        const bool indexed = leaf != nullptr && !leaf->IndexForRequestedOrder().empty();
        if (!indexed && CanGroupByHash()) {
            FGrouping = TGrouping::Hash;
            // Hashing needs no input order, so the request is withdrawn before the base call below
            // executes the tree.
            LeftAO()->DropResultIndexRequest();
        }
    }
    TQRDAO::Execute(IsRootAO);
}

void TQRDAOGroupBy::InternalFirst() {
    FEof = false;
    FAllFieldsNull = false;
    FDelivering = false;
    if (CountWithoutReading()) return;
    if (FGrouping != TGrouping::Ordered) {
        FreeGroups();
        FCopy.reset();
        // Each run tries hashing again, even if the previous one ended with copied rows.
        FGrouping = TGrouping::Hash;
        if (!GatherGroups()) {
            // When the groups cannot be gathered, partial ones are dropped and the child's rows
            // are copied. Control then falls through to the reading below, which now goes through
            // FCopy.
            FreeGroups();
            CopyChildRows();
            FGrouping = TGrouping::Copied;
        } else {
            FEof = FGroups.empty();
            if (!FEof) StartHashGroup();
            return;
        }
    }
    SourceFirst();
    if (SourceEof()) {
        // Without group columns one row of initial values; with them, no group.
        if (FAggregateExpressionsExists && FAllFields) {
            FAllFieldsNull = true;
            InitAggregates();
        } else {
            FEof = true;
        }
        return;
    }
    if (FAllFields) {
        InitAggregates();
        for (; !SourceEof(); SourceNext()) AccumulateAggregates(1);
        return;
    }
    ReadGroup();
}

// A result without group columns has one row, so the first step ends it. Hash groups advance by
// output position and are freed after the last one.
void TQRDAOGroupBy::InternalNext() {
    if (FAllFields) {
        FEof = true;
        return;
    }
    if (FGrouping == TGrouping::Hash) {
        ++FOutputGroup;
        FEof = FOutputGroup >= FGroupOrder.size();
        if (FEof)
            FreeGroups();
        else
            StartHashGroup();
        return;
    }
    // ReadGroup stepped back to the last row of its group, so one step forward reaches the first
    // row of the next.
    SourceNext();
    FEof = SourceEof();
    if (!FEof) ReadGroup();
}

}  // namespace qrd
