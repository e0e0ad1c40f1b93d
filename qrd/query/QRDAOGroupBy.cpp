// The grouping operator: group columns, the check of plain select columns, and the
// reading of one group at a time with its aggregates.

#include "qrd/query/QRDAOGroupBy.h"

#include <utility>

#include "platform/text/CaseMap.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr std::u16string_view TextInvalidGroupField =
    u"Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
constexpr std::u16string_view TextNotGrouped = u"Field is not included in GROUP BY list. Table name = '%s', Field name = '%s'";

bool SameName(std::u16string_view A, std::u16string_view B) {
    return platform::UpperCaseWide(A) == platform::UpperCaseWide(B);
}

}  // namespace

TQRDAOGroupBy::TQRDAOGroupBy(TQRDBaseSession* aSession, TQRDSQLParams* aParams, std::unique_ptr<TQRDAO> Child,
                             const TQRDFields* FieldList)
    : TQRDAO(aSession, aParams, std::move(Child), nullptr, u"", u"", u"") {
    FIsAOGroupBy = true;
    FAllFields = FieldList == nullptr || FieldList->ItemCount() == 0;
    TQRDAO* child = LeftAO();
    for (int32_t i = 0; i < child->FieldCount(); ++i) {
        TQRDFieldLink link = TQRDFieldLink::ReferenceTo(child->FieldLink(i), child, i);
        link.IsHidden = true;
        AppendFieldLink(std::move(link));
    }
    if (FAllFields) return;
    for (int32_t i = 0; i < FieldList->ItemCount(); ++i) {
        const TQRDSelectListItem& item = FieldList->Items()[static_cast<size_t>(i)];
        TQRDFieldNumbers found;
        const int32_t count = FieldExists(item.FieldName, item.TableName, true, &found, false);
        if (count != 1 || found.empty())
            RaiseQRDErrorText(10343, TextInvalidGroupField, {item.TableName, item.FieldName, i, count});
        FFields.push_back(found[0]);
        FValues.push_back(std::make_unique<TQRDVariant>());
    }
    child->RequestResultIndex(FFields);
}

TQRDAOGroupBy::~TQRDAOGroupBy() = default;

int64_t TQRDAOGroupBy::InternalGetRecordCount() {
    if (FIsMaterialized) return TQRDAO::InternalGetRecordCount();
    return LeftAO() != nullptr ? LeftAO()->RecordCount() : 0;
}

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

void TQRDAOGroupBy::SetResultFields(std::vector<TQRDSelectListItem>& Items, bool bDistinct) {
    FRecordCountOnly = false;
    FCountAllOnly = false;
    if (FAllFields && Items.size() == 1 && Items[0].IsExpression && Items[0].ValueExpr != nullptr) {
        // The count alone is answered from the child's record count.
        FCountAllOnly = Items[0].ValueExpr->IsCountAllOnly();
        FRecordCountOnly = FCountAllOnly;
    }
    std::vector<TQRDSelectListItem> plain;
    for (const TQRDSelectListItem& item : Items)
        if (!item.IsExpression) plain.push_back(item);
    TQRDAO::SetResultFields(Items, bDistinct);
    for (const TQRDSelectListItem& item : plain) CheckGroupedField(item);
}

void TQRDAOGroupBy::InitAggregates() {
    if (FAggregateExpressionsExists)
        for (int32_t i = 0; i < FieldCount(); ++i)
            if (Link(i).IsAggregate && Link(i).Expr != nullptr) Link(i).Expr->Init();
    if (FFilterExpr != nullptr && FFilterExpr->IsAggregated()) FFilterExpr->Init();
}

void TQRDAOGroupBy::AccumulateAggregates(int32_t Increment) {
    if (FAggregateExpressionsExists)
        for (int32_t i = 0; i < FieldCount(); ++i)
            if (Link(i).IsAggregate && Link(i).Expr != nullptr) Link(i).Expr->Accumulate(Increment);
    if (FFilterExpr != nullptr && FFilterExpr->IsAggregated()) FFilterExpr->Accumulate(Increment);
}

bool TQRDAOGroupBy::ReadGroupKey(bool AssignOnly) {
    bool differs = false;
    for (size_t i = 0; i < FFields.size(); ++i) {
        LeftAO()->GetFieldValue(FKey, FieldLink(FFields[i]).FieldNo, true, true);
        if (!AssignOnly && !differs) differs = FKey.Compare(*FValues[i], false, false, false) != cmprEqual;
        FValues[i]->Assign(&FKey, true, false);
    }
    return differs;
}

void TQRDAOGroupBy::ReadGroup() {
    TQRDAO* child = LeftAO();
    InitAggregates();
    ReadGroupKey(true);
    AccumulateAggregates(1);
    child->Next();
    while (!child->Eof()) {
        if (ReadGroupKey(false)) {
            child->ResultDataset()->Prior();
            return;
        }
        AccumulateAggregates(1);
        child->Next();
    }
}

void TQRDAOGroupBy::InternalFirst() {
    TQRDAO* child = LeftAO();
    child->First();
    FEof = false;
    FAllFieldsNull = false;
    // HAVING with aggregates needs every row; the count alone needs none.
    const bool countOnly = FRecordCountOnly && (FFilterExpr == nullptr || !FFilterExpr->IsAggregated());
    if (child->Eof()) {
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
        // The count of a filtered source is not known without reading it: every row
        // is read, also for COUNT(*) alone.
        (void)countOnly;
        for (; !child->Eof(); child->Next()) AccumulateAggregates(1);
        return;
    }
    ReadGroup();
}

void TQRDAOGroupBy::InternalNext() {
    if (FAllFields) {
        FEof = true;
        return;
    }
    TQRDAO* child = LeftAO();
    child->Next();
    FEof = child->Eof();
    if (!FEof) ReadGroup();
}

}  // namespace qrd
