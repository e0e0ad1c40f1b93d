#include "qr4/query/QR4AOJoin.h"

#include <set>
#include <utility>

#include "platform/text/CaseMap.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/expressions/QR4ExprNodes.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr const char* InvalidJoinField =
    "Invalid field for join operation. Table name = '%s', FieldName = '%s', i = %d, FieldExists = %d";
constexpr const char* DifferentLengths = "Error - different lists length. L1 = %d, L2 = %d";

std::string Upper(const std::string& Text) { return platform::UpperCaseAnsi(Text); }

// Joins two operators: a cross join as nested loops; equality joins by a filter on the
// looked-up side's result table for each row of the scanned side. The rest of an outer
// join's ON condition is evaluated while matching.
class TQR4AOJoin : public TQR4AO {
public:
    TQR4AOJoin(std::unique_ptr<TQR4AO> Left, std::unique_ptr<TQR4AO> Right, TQR4JoinType JoinType, bool IsNatural,
               const TQR4Fields& Fields1, const TQR4Fields& Fields2, std::unique_ptr<TQR4Expression> OnCondition)
        : TQR4AO(std::move(Left), std::move(Right), "", "", ""), FJoinType(JoinType) {
        FDekart = JoinType == ajtCross;
        FOuterJoin = JoinType == ajtLeftOuter || JoinType == ajtRightOuter || JoinType == ajtFullOuter;
        if (!FDekart && !IsNatural && Fields1.ItemCount() != Fields2.ItemCount())
            RaiseQR4ErrorText(10330, DifferentLengths, {Fields1.ItemCount(), Fields2.ItemCount()});
        for (TQR4AO* child : {FLeft.get(), FRight.get()})
            for (int32_t i = 0; i < child->FieldCount(); ++i) {
                const TQR4FieldLink& source = child->FieldLink(i);
                TQR4FieldLink link = source.CopyWithoutExpr();
                link.AO = child;
                link.Dataset = nullptr;
                link.FieldNo = i;
                link.FieldName = child->GetFieldName(i, false);
                link.OriginalFieldName = link.FieldName;
                link.DisplayName.clear();
                link.IsExpression = false;
                FFieldLinks.push_back(std::move(link));
            }
        const int32_t leftCount = FLeft->FieldCount();
        if (IsNatural && !FDekart) {
            for (int32_t r = leftCount; r < FieldCount(); ++r)
                for (int32_t l = 0; l < leftCount; ++l) {
                    const std::string name = FFieldLinks[static_cast<size_t>(l)].FieldName;
                    if (Upper(name) != Upper(FFieldLinks[static_cast<size_t>(r)].FieldName)) continue;
                    FFields1.push_back(l);
                    FFields2.push_back(r);
                    FFieldLinks[static_cast<size_t>(l)].IsHidden = false;
                    FFieldLinks[static_cast<size_t>(r)].IsHidden = false;
                    FLeft->FieldExists(name, "", true, nullptr, false);
                    FRight->FieldExists(name, "", true, nullptr, false);
                }
        } else if (!FDekart) {
            const auto find = [this](const TQR4Fields& List, std::vector<int32_t>& Into, int32_t Code) {
                for (int32_t i = 0; i < List.ItemCount(); ++i) {
                    const TQR4SelectListItem& item = List.Items[static_cast<size_t>(i)];
                    TQR4IntegerArray found(0, 4, 64);
                    const int32_t count = FieldExists(item.FieldName, item.TableName, true, &found, false);
                    if (count != 1) RaiseQR4ErrorText(Code, InvalidJoinField, {item.TableName, item.FieldName, i, count});
                    Into.push_back(found.Items[0]);
                }
            };
            find(Fields1, FFields1, 10331);
            find(Fields2, FFields2, 10332);
        }
        if (!FDekart) {
            if (FFields1.size() != FFields2.size())
                RaiseQR4ErrorText(10332, DifferentLengths, {static_cast<int32_t>(FFields1.size()),
                                                            static_cast<int32_t>(FFields2.size())});
            if (FFields1.empty()) RaiseQR4ErrorText(10333, "Empty field list, item count = %d", {0});
            for (size_t i = 0; i < FFields1.size(); ++i) {
                const bool leftFirst = FFields1[i] < leftCount, leftSecond = FFields2[i] < leftCount;
                if (leftFirst == leftSecond)
                    RaiseQR4ErrorText(10334,
                                      "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = "
                                      "%d, No2 = %d.",
                                      {FFieldLinks[static_cast<size_t>(FFields1[i])].FieldName,
                                       FFieldLinks[static_cast<size_t>(FFields2[i])].FieldName, FFields1[i], FFields2[i]});
                if (!leftFirst) std::swap(FFields1[i], FFields2[i]);
            }
        }
        MakeUniqueFieldNames();
        if (OnCondition && !OnCondition->IsEmpty()) {
            if (FOuterJoin) {
                // The rest of an outer join's ON condition decides which rows match; it
                // never removes a row of the side that is kept whole.
                FJoinOn = std::move(OnCondition);
            } else {
                OnCondition->ApplyFilterParts(this, false);
                if (!OnCondition->IsEmpty()) {
                    OnCondition->CheckInvalidFieldNames();
                    RaiseQR4ErrorText(12230, "Search condition is not applicable");
                }
            }
        }
    }

    ~TQR4AOJoin() override { ReleaseFilter(); }

    bool JoinType(TQR4JoinType& Type) const override {
        Type = FJoinType;
        return true;
    }

    void SetResultFields(std::vector<TQR4SelectListItem>& SelectList, bool Distinct) override {
        TQR4AO::SetResultFields(SelectList, Distinct);
        // A name extended only to be unique is shown as written when no other result
        // field shows the same name.
        for (int32_t i = 0; i < FResultFieldsOrder.ItemCount; ++i) {
            TQR4FieldLink& link = FFieldLinks[static_cast<size_t>(FResultFieldsOrder.Items[i])];
            if (link.IsExpression || link.FieldName == link.OriginalFieldName || link.DisplayName != link.FieldName)
                continue;
            bool clash = false;
            for (int32_t j = 0; j < FResultFieldsOrder.ItemCount && !clash; ++j) {
                if (j == i) continue;
                const TQR4FieldLink& other = FFieldLinks[static_cast<size_t>(FResultFieldsOrder.Items[j])];
                clash = Upper(other.DisplayName) == Upper(link.OriginalFieldName);
            }
            if (!clash) link.DisplayName = link.OriginalFieldName;
        }
    }

    void CollectExpressions(std::vector<TQR4Expression*>& List) override {
        TQR4AO::CollectExpressions(List);
        if (FJoinOn) List.push_back(FJoinOn.get());
    }

protected:
    void DoFirst() override {
        if (FJoinOn) FJoinOn->AssignAO(this);
        FLeftAONull = FRightAONull = false;
        if (FDekart) {
            FLeft->First();
            FRight->First();
            return;
        }
        FScanLeft = FJoinType != ajtRightOuter;
        FScan = FScanLeft ? FLeft.get() : FRight.get();
        FFilter = FScanLeft ? FRight.get() : FLeft.get();
        FMatched.clear();
        FRestPhase = false;
        FFilterApplied = false;
        FScan->First();
        FFilter->First();
        FFilterEmpty = FFilter->ReadEof();
        if (FScan->ReadEof()) {
            if (FJoinType == ajtFullOuter) StartRestPhase();
            return;
        }
        if (!OfferScanRow()) DoNext();
    }

    void DoNext() override {
        if (FDekart) {
            FRight->Next();
            if (FRight->ReadEof()) {
                FLeft->Next();
                if (!FLeft->ReadEof()) FRight->First();
            }
            return;
        }
        for (;;) {
            if (FRestPhase) {
                FFilter->Next();
                if (FilterRowIsNew()) return;
                continue;
            }
            if (FFilterApplied) {
                if (NextMatch()) return;
                ReleaseFilter();
            }
            FScan->Next();
            if (FScan->ReadEof()) {
                if (FJoinType == ajtFullOuter) {
                    StartRestPhase();
                    if (FilterRowIsNew()) return;
                    continue;
                }
                return;
            }
            if (OfferScanRow()) return;
        }
    }

    bool DoEof() override {
        if (FDekart) return FLeft->ReadEof() || FRight->ReadEof();
        if (FRestPhase) return FFilter->ReadEof();
        if (FJoinType == ajtInner && FFilterEmpty) return true;
        return FScan->ReadEof();
    }

    int64_t DoGetRecordCount() override {
        if (FIsMaterialized) return FResultDataset->RecordCount();
        const int64_t left = FLeft->ReadRecordCount(), right = FRight->ReadRecordCount();
        if (FDekart) {
            if (left > 0 && right > INT32_MAX / left) return INT32_MAX;
            return left * right;
        }
        if (FOuterJoin) return left == 0 ? right : right == 0 ? left : 0;
        return left > 0 && right > 0 ? std::max(left, right) : 0;
    }

private:
    // The filter child's column of pair i in its result dataset.
    std::string FilterColumn(size_t i) {
        const int32_t f = FScanLeft ? FFields2[i] : FFields1[i];
        const TQR4FieldLink& own = FFieldLinks[static_cast<size_t>(f)];
        const TQR4FieldLink& link = FFilter->FieldLink(own.FieldNo);
        if (link.Dataset != nullptr) return link.Dataset->AdvFieldDefs().GetFieldDef(link.FieldNo)->Name;
        return FFilter->GetFieldName(own.FieldNo, false);
    }

    TQR4Cursor* FilterCursor() { return FFilter->ResultDataset()->Handle(); }

    // Sets the filter of the current scan row; whether a filter row matches it.
    bool ApplyFilter() {
        if (FFilterEmpty) return false;
        ReleaseFilter();
        auto root = std::make_unique<TQR4ExprNodeBoolean>(doAND, false, false);
        TQR4Variant value(bftUnknown);
        for (size_t i = 0; i < FFields1.size(); ++i) {
            const int32_t scanField = FScanLeft ? FFields1[i] : FFields2[i];
            GetFieldValue(value, scanField, true, true);
            auto constant = std::make_unique<TQR4ExprNodeConst>();
            constant->Value.Assign(value, true);
            if (constant->Value.IsNull()) return false;  // NULL keys never match
            auto field = std::make_unique<TQR4ExprNodeField>(nullptr, FilterColumn(i), std::string());
            root->AddChild(std::make_unique<TQR4ExprNodeComparison>(doEQ, std::move(field), std::move(constant), true,
                                                                    false, false));
        }
        auto filter = std::make_unique<TQR4Expression>(std::move(root));
        TQR4Cursor* cursor = FilterCursor();
        filter->AssignCursor(cursor);
        cursor->FFilterExpression = std::move(filter);
        cursor->DisableRecordBitmap();
        FFilterApplied = true;
        FFilter->ResultDataset()->First();
        return SkipToAcceptedMatch();
    }

    // Moves the filter table past rows that the join condition refuses; whether a row
    // remains.
    bool SkipToAcceptedMatch() {
        for (; !FFilter->ReadEof(); FFilter->Next()) {
            FLeftAONull = FRightAONull = false;
            if (!FJoinOn || FJoinOn->GetResult()) {
                RecordMatch();
                return true;
            }
        }
        return false;
    }

    bool NextMatch() {
        FFilter->Next();
        return SkipToAcceptedMatch();
    }

    void RecordMatch() {
        if (FJoinType != ajtFullOuter) return;
        const TQR4RecordID id = FFilter->ResultDataset()->GetCurrentRecordID();
        FMatched.insert({id.PageNo, id.PageItemNo});
    }

    // Positions on the join row of the current scan row: its first match, or for an
    // outer join the row itself with the other side NULL; False when an inner join has
    // no row for it.
    bool OfferScanRow() {
        FLeftAONull = FRightAONull = false;
        if (ApplyFilter()) return true;
        ReleaseFilter();
        if (!FOuterJoin) return false;
        (FScanLeft ? FRightAONull : FLeftAONull) = true;
        return true;
    }

    void StartRestPhase() {
        ReleaseFilter();
        FRestPhase = true;
        FLeftAONull = FScanLeft;
        FRightAONull = !FScanLeft;
        FFilter->First();
    }

    bool FilterRowIsNew() {
        for (; !FFilter->ReadEof(); FFilter->Next()) {
            const TQR4RecordID id = FFilter->ResultDataset()->GetCurrentRecordID();
            if (FMatched.count({id.PageNo, id.PageItemNo}) == 0) return true;
        }
        return true;  // at the end: the caller sees the end
    }

    void ReleaseFilter() noexcept {
        if (!FFilterApplied) return;
        FFilterApplied = false;
        try {
            TQR4Cursor* cursor = FilterCursor();
            if (cursor != nullptr) {
                cursor->FFilterExpression.reset();
                cursor->DisableRecordBitmap();
            }
            FFilter->ResultDataset()->First();
        } catch (...) {
        }
    }

    TQR4JoinType FJoinType;
    bool FDekart = false;
    bool FOuterJoin = false;
    std::vector<int32_t> FFields1;
    std::vector<int32_t> FFields2;
    std::unique_ptr<TQR4Expression> FJoinOn;
    TQR4AO* FScan = nullptr;
    TQR4AO* FFilter = nullptr;
    bool FScanLeft = true;
    bool FRestPhase = false;
    bool FFilterApplied = false;
    bool FFilterEmpty = false;
    std::set<std::pair<int32_t, uint16_t>> FMatched;
};

}  // namespace

std::unique_ptr<TQR4AO> NewJoinAO(std::unique_ptr<TQR4AO> Left, std::unique_ptr<TQR4AO> Right, TQR4JoinType JoinType,
                                  bool IsNatural, const TQR4Fields& Fields1, const TQR4Fields& Fields2,
                                  std::unique_ptr<TQR4Expression> OnCondition) {
    return std::make_unique<TQR4AOJoin>(std::move(Left), std::move(Right), JoinType, IsNatural, Fields1, Fields2,
                                        std::move(OnCondition));
}

}  // namespace qr4
