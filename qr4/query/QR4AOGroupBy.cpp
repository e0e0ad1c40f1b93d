/*
 * Forms groups in a single pass over child rows that are already ordered by the group columns, so
 * only the current group's key is kept in memory. The constructor resolves those columns and asks
 * the child for the ordering, then SetResultFields checks the select list and decides whether a
 * bare row count can answer the query. DoFirst and DoNext each produce one group, leaving the
 * child on that group's last row, from which the next call steps on. Without group columns the
 * whole input is one group, and a row is offered even when the input is empty.
 */
#include "qr4/query/QR4AOGroupBy.h"

#include <climits>
#include <utility>

#include "platform/text/Errors.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/expressions/QR4ExprAggregate.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Whether every aggregate of the tree under Node is COUNT(*).
bool OnlyCountAll(TQR4ExprNode* Node) {
    // An empty tree, or one without aggregates, also passes, so the caller must check separately
    // that a count is present.
    if (Node == nullptr) return true;
    // COUNT(*) + SUM(x) fails here once the recursion reaches the SUM node.
    if (dynamic_cast<TQR4ExprNodeAggregated*>(Node) != nullptr && Node->Operator != doCOUNTALL) return false;
    for (auto& child : Node->Children)
        if (!OnlyCountAll(child.get())) return false;
    return true;
}

class TQR4AOGroupBy : public TQR4AO {
public:
    TQR4AOGroupBy(std::unique_ptr<TQR4AO> Child, const TQR4Fields& GroupByFields)
        : TQR4AO(std::move(Child), nullptr, "", "", "") {
        FIsAOGroupBy = true;
        FAllFields = GroupByFields.ItemCount() == 0;
        TQR4AO& child = *FLeft;
        // The links mirror the child's columns one to one, so at this stage a link's index equals
        // the child's field number. They start hidden.
        for (int32_t i = 0; i < child.FieldCount(); ++i) {
            TQR4FieldLink link = child.FieldLink(i).CopyWithoutExpr();
            link.AO = &child;
            link.Dataset = nullptr;
            link.FieldNo = i;
            link.IsHidden = true;
            link.IsExpression = false;
            FFieldLinks.push_back(std::move(link));
        }
        if (FAllFields) return;
        std::vector<std::string> names;
        std::vector<int32_t> numbers;
        for (int32_t i = 0; i < GroupByFields.ItemCount(); ++i) {
            const TQR4SelectListItem& item = GroupByFields.Items[static_cast<size_t>(i)];
            TQR4IntegerArray found(0, 4, 64);
            const int32_t count = FieldExists(item.FieldName, item.TableName, true, &found, false);
            // Zero means an unknown column and more than one an ambiguous name; both are refused.
            if (count != 1)
                RaiseQR4ErrorText(10343,
                                  "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, "
                                  "FieldExists = %d",
                                  {item.TableName, item.FieldName, i, count});
            const int32_t f = found.Items[0];
            FFields.push_back(f);
            names.push_back(child.GetFieldName(FFieldLinks[static_cast<size_t>(f)].FieldNo, false));
            numbers.push_back(FFieldLinks[static_cast<size_t>(f)].FieldNo);
        }
        std::string joined;
        for (const std::string& name : names) joined += (joined.empty() ? "" : ";") + name;
        // Grouping depends on this order: ReadGroup compares only neighbouring rows, so equal keys
        // that were not adjacent would come out as separate groups. Two columns a and b are passed
        // as "a;b".
        child.SetIndex(joined, "", "", "", true);
        child.SetOrderFieldNumbers(numbers);
        for (size_t i = 0; i < FFields.size(); ++i) FValues.push_back(std::make_unique<TQR4Variant>(bftUnknown));
    }

    void SetResultFields(std::vector<TQR4SelectListItem>& SelectList, bool Distinct) override {
        // The items' own names, before the base takes their expressions over.
        struct Plain {
            std::string TableName, FieldName;
        };
        std::vector<Plain> plain;
        // The count shortcut is considered only for a one-item select list; with COUNT(*), MAX(x)
        // the rows must be read anyway.
        bool single = SelectList.size() == 1;
        TQR4Expression* only = nullptr;
        for (const TQR4SelectListItem& item : SelectList) {
            if (item.IsExpression) {
                if (single) only = item.ValueExpr;
            } else if (!item.AllFields) {
                plain.push_back({item.TableName, item.FieldName});
            }
        }
        TQR4AO::SetResultFields(SelectList, Distinct);
        if (SelectList.empty()) return;
        for (const Plain& item : plain) {
            TQR4IntegerArray found(0, 4, 64);
            if (FieldExists(item.FieldName, item.TableName, false, &found, false) == 0)
                RaiseQR4ErrorText(10341, "Cannot find field %s in table %s", {item.FieldName, item.TableName});
            if (FAllFields) continue;
            // A name may match several columns, and each match must be grouped: if it finds fields
            // 0 and 3 while only 0 is in FFields, error 10342 is raised.
            for (int32_t k = 0; k < found.ItemCount; ++k) {
                const int32_t f = found.Items[k];
                bool grouped = false;
                for (const int32_t g : FFields) grouped = grouped || g == f;
                if (!grouped)
                    RaiseQR4ErrorText(10342,
                                      "Field is not included in GROUP BY list. Table name = '%s', Field name = '%s', "
                                      "FieldNo = %d, Found field name = '%s'",
                                      {item.TableName, item.FieldName, f, ResultName(f)});
            }
        }
        // The count of the input's rows answers alone only when every aggregate of the
        // single computed item is COUNT(*).
        FRecordCountOnly = FAllFields && only != nullptr && only->IsCountAll() && OnlyCountAll(only->Root());
        FCountAllOnly = FRecordCountOnly && only->IsCountAllOnly();
        if (FRecordCountOnly) FieldExists("*", "", true, nullptr, false);
    }

protected:
    // Must run before DoFirst tests FRecordCountOnly. COUNT(*) with HAVING SUM(x) > 10, for
    // example, needs the rows themselves, so both flags are dropped.
    void PrepareRootFilter() {
        // HAVING takes part in the shortcut only when its aggregates are all COUNT(*).
        if (FRecordCountOnly && FFilterExpr && !OnlyCountAll(FFilterExpr->Root())) {
            FRecordCountOnly = false;
            FCountAllOnly = false;
        }
    }

    // Resets the aggregates of the select list and of HAVING together; without this, totals of the
    // previous group would carry into the next.
    void StartGroup() {
        for (TQR4FieldLink& link : FFieldLinks)
            if (link.IsAggregate && link.Expr) link.Expr->Init();
        if (FFilterExpr && FFilterExpr->IsAggregated()) FFilterExpr->Init();
    }
    // Increment is the number of rows the call stands for: 1 per row read, or the full count in
    // the shortcut.
    void Accumulate(int32_t Increment) {
        for (TQR4FieldLink& link : FFieldLinks)
            if (link.IsAggregate && link.Expr) link.Expr->Accumulate(Increment);
        if (FFilterExpr && FFilterExpr->IsAggregated()) FFilterExpr->Accumulate(Increment);
    }
    int32_t ChildCount() {
        const int64_t count = FLeft->CountRows();
        // Accumulate takes a 32-bit increment, so a count such as 2147483648 throws instead of
        // wrapping to a negative number.
        if (count > INT32_MAX) throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
        return static_cast<int32_t>(count);
    }
    // Expects the child on the first row of a group and leaves it on the last. With keys 1, 1, 2
    // the first call accumulates two rows, meets the 2 and steps back to the second row; DoNext
    // then moves to the third, where the next group starts.
    void ReadGroup() {
        TQR4AO& child = *FLeft;
        StartGroup();
        for (size_t i = 0; i < FFields.size(); ++i)
            child.GetFieldValue(*FValues[i], FFieldLinks[static_cast<size_t>(FFields[i])].FieldNo, true, true);
        Accumulate(1);
        child.Next();
        TQR4Variant value(bftUnknown);
        while (!child.ReadEof()) {
            bool same = true;
            for (size_t i = 0; i < FFields.size() && same; ++i) {
                child.GetFieldValue(value, FFieldLinks[static_cast<size_t>(FFields[i])].FieldNo, true, true);
                const TQR4CompareResult result = FValues[i]->Compare(value, false, false, false);
                // Two NULLs count as equal here, so rows with a NULL key form one group.
                same = result == cmprEqual || result == cmprBothNull;
            }
            if (!same) {
                // Undoes the one-row look-ahead; otherwise DoNext would skip the first row of the
                // next group.
                child.ResultDataset()->Prior();
                return;
            }
            Accumulate(1);
            child.Next();
        }
        // At the child's end the group's last row is the last row.
        child.ResultDataset()->Last();
    }

    void DoFirst() override {
        PrepareRootFilter();
        TQR4AO& child = *FLeft;
        FEof = false;
        FAllFieldsNull = false;
        if (FRecordCountOnly) {
            // The child's count answers: no row of it is read.
            StartGroup();
            const int32_t count = ChildCount();
            // One call covers all rows: a child of 500 rows gives Accumulate(500). For an empty
            // child the aggregates stay as Init left them.
            if (count > 0) Accumulate(count);
            if (count == 0) FAllFieldsNull = true;
            return;
        }
        child.First();
        if (child.ReadEof()) {
            // Without group columns one row of the aggregates over no rows; with them none.
            if (FAllFields) {
                FAllFieldsNull = true;
                StartGroup();
            } else {
                FEof = true;
            }
            return;
        }
        if (FAllFields) {
            StartGroup();
            for (; !child.ReadEof(); child.Next()) Accumulate(1);
            child.ResultDataset()->Last();
            return;
        }
        ReadGroup();
    }
    void DoNext() override {
        // The single group was already delivered by DoFirst.
        if (FAllFields) {
            FEof = true;
            return;
        }
        TQR4AO& child = *FLeft;
        child.Next();
        if (child.ReadEof()) {
            FEof = true;
            return;
        }
        ReadGroup();
    }
    bool DoEof() override { return FEof; }
    // Passes on the child's row count, since the number of groups is not known before the rows are
    // read.
    int64_t DoGetRecordCount() override { return FLeft ? FLeft->ReadRecordCount() : 0; }

public:
    void GetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) override {
        // Answers straight from the child's count, bypassing the aggregate expression. It applies
        // only while the result is not materialized and the item is nothing but COUNT(*); other
        // fields go to the base.
        if (!FIsMaterialized && FRecordCountOnly && FCountAllOnly && FieldNo >= 0 && FieldNo < FieldCount() &&
            FFieldLinks[static_cast<size_t>(FieldNo)].IsAggregate) {
            Value.Clear(bftSignedInt32);
            Value.SetAsInteger(ChildCount());
            return;
        }
        TQR4AO::GetFieldValue(Value, FieldNo, bCopy, AccessToHidden);
    }

private:
    bool FAllFields = false;
    // Indexes into FFieldLinks of the group columns, in GROUP BY order; empty when FAllFields is
    // set.
    std::vector<int32_t> FFields;
    // The current group's key, where FValues[i] belongs to FFields[i].
    std::vector<std::unique_ptr<TQR4Variant>> FValues;
    bool FEof = false;
    // Implies FAllFields, which is why DoNext needs no separate case for the shortcut.
    bool FRecordCountOnly = false;
    bool FCountAllOnly = false;
};

}  // namespace

std::unique_ptr<TQR4AO> NewGroupByAO(std::unique_ptr<TQR4AO> Child, const TQR4Fields& GroupByFields) {
    return std::make_unique<TQR4AOGroupBy>(std::move(Child), GroupByFields);
}

}  // namespace qr4
