// Which index range a search scans: an equality on a unique index when there is
// one, else the range with the smallest estimate when it is small enough, else the
// first index condition; or, with no index condition, the cursor's own order.

#include <vector>

#include "qrd/core/base/QRDIndex.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableSearch.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"

namespace qrd {

namespace {

constexpr int32_t MsgPointerIsNil = 64812;  // "Pointer is nil"

bool IsIndexCondition(const TQRDScanSearchCondition& Condition) {
    return Condition.Expression == nullptr && Condition.IndexID != -1;
}

bool IsLowerBound(TQRDSearchCondition Condition) { return Condition == scGreater || Condition == scGreaterEqual; }
bool IsUpperBound(TQRDSearchCondition Condition) { return Condition == scLower || Condition == scLowerEqual; }

// Whether Estimate squared exceeds Limit, without overflow.
bool SquareExceeds(int64_t Estimate, int64_t Limit) {
    if (Limit < 0) return true;
    if (Estimate <= 0) return false;
    return Estimate > Limit / Estimate;
}

}  // namespace

bool TQRDTableSearch::IsUniqueKeyIndex(int32_t IndexID) {
    const auto* def =
        static_cast<const TQRDIndexDef*>(FTableData->IndexManager()->IndexDefs()->GetDefByObjectId(IndexID));
    if (def == nullptr) return false;
    if (def->Unique) return true;
    if (def->ColumnCount() == 0) return false;
    const TQRDFieldDef* field = FTableData->FieldManager()->FieldDefs()->GetFieldDefByName(def->Columns(0).FieldName());
    return field != nullptr && IsAutoincFieldType(field->AdvancedFieldType);
}

bool TQRDTableSearch::ChooseEqualityCondition(TQRDScanSearchConditionArray& Conditions, int32_t CursorIndexID,
                                              int32_t& StartNo) {
    int32_t equalities = 0;
    int32_t firstEquality = -1;
    int32_t indexConditions = 0;
    int32_t lastIndexCondition = -1;
    for (int32_t i = 0; i < Conditions.Count(); ++i) {
        const TQRDScanSearchCondition& condition = *Conditions.Items[static_cast<size_t>(i)];
        if (!IsIndexCondition(condition)) continue;
        ++indexConditions;
        lastIndexCondition = i;
        if (condition.Condition != scEqual) continue;
        if (IsUniqueKeyIndex(condition.IndexID)) {
            StartNo = i;
            return true;
        }
        if (++equalities == 1) firstEquality = i;
    }
    if (equalities == 1) {
        StartNo = firstEquality;
        return true;
    }
    if (indexConditions == 1 && Conditions.Items[static_cast<size_t>(lastIndexCondition)]->IndexID == CursorIndexID) {
        StartNo = lastIndexCondition;
        return true;
    }
    return false;
}

bool TQRDTableSearch::ChooseCheapestRange(int32_t SessionID, TQRDScanSearchConditionArray& Conditions,
                                          int32_t CursorIndexID, const TQRDRecordID& RecordID, int32_t& StartNo,
                                          int32_t& EndNo) {
    std::vector<int32_t> indexConditions;
    for (int32_t i = 0; i < Conditions.Count(); ++i)
        if (IsIndexCondition(*Conditions.Items[static_cast<size_t>(i)])) indexConditions.push_back(i);

    const int64_t total = FTableData->InternalGetRecordCount();
    int64_t best = total;
    bool chosen = false;
    for (size_t k = 0; k < indexConditions.size();) {
        const TQRDScanSearchCondition* first = Conditions.Items[static_cast<size_t>(indexConditions[k])].get();
        int32_t second = -1;
        if (k + 1 < indexConditions.size() &&
            Conditions.Items[static_cast<size_t>(indexConditions[k + 1])]->IndexID == first->IndexID)
            second = indexConditions[k + 1];
        TQRDIndex* index = FTableData->IndexManager()->OpenIndex(first->IndexID);
        if (index == nullptr) RaiseQRDError(20058, MsgPointerIsNil);
        const TQRDScanSearchCondition* other = second >= 0 ? Conditions.Items[static_cast<size_t>(second)].get() : first;
        const int64_t estimate = index->GetApproxRangeRecordCount(SessionID, total, first, other);
        if (estimate < best) {
            best = estimate;
            StartNo = indexConditions[k];
            EndNo = second;
            chosen = true;
        }
        k += second >= 0 ? 2 : 1;
    }
    if (!chosen) return false;
    const int64_t limit =
        CursorIndexID == -1 ? (total - FTableData->RecordManager()->GetApproximateRecNo(RecordID, SessionID)) / 5
                            : total;
    if (SquareExceeds(best, limit)) {
        StartNo = -1;
        EndNo = -1;
        return false;
    }
    return true;
}

bool TQRDTableSearch::ChooseFirstIndexCondition(TQRDScanSearchConditionArray& Conditions, int32_t& StartNo) {
    for (int32_t i = 0; i < Conditions.Count(); ++i) {
        if (IsIndexCondition(*Conditions.Items[static_cast<size_t>(i)])) {
            StartNo = i;
            return true;
        }
    }
    return false;
}

void TQRDTableSearch::OrderStartAndEnd(TQRDScanSearchConditionArray& Conditions, bool GoForward, int32_t& StartNo,
                                       int32_t& EndNo) {
    const TQRDScanSearchCondition* start = Conditions.Items[static_cast<size_t>(StartNo)].get();
    const TQRDScanSearchCondition* end = Conditions.Items[static_cast<size_t>(EndNo)].get();
    TQRDIndex* index = FTableData->IndexManager()->OpenIndex(start->IndexID);
    if (index == nullptr) RaiseQRDError(20059, MsgPointerIsNil);
    // An equality bounds both sides, so it compares as neither the lower nor the
    // higher; the other condition then tells the order from its own side.
    int32_t order = index->CompareConditions(start, end);
    if (order == 0) order = -index->CompareConditions(end, start);
    if (GoForward ? order > 0 : order < 0) std::swap(StartNo, EndNo);
}

void TQRDTableSearch::ChooseScanConditions(int32_t SessionID, TQRDScanSearchConditionArray& Conditions,
                                           int32_t CursorIndexID, const TQRDRecordID& RecordID, bool GoForward,
                                           int32_t& StartNo, int32_t& EndNo) {
    StartNo = -1;
    EndNo = -1;
    if (!ChooseEqualityCondition(Conditions, CursorIndexID, StartNo)) {
        StartNo = EndNo = -1;
        if (!ChooseCheapestRange(SessionID, Conditions, CursorIndexID, RecordID, StartNo, EndNo)) {
            StartNo = EndNo = -1;
            ChooseFirstIndexCondition(Conditions, StartNo);
        }
    }
    // A one-sided bound pairs with the first condition of its index that bounds the
    // other side, and the two are ordered below. A start that leaves the far side open
    // then stops there, and a start on the near side's bound (a "lower than" going
    // forward) starts at the other bound instead of the index's end: every entry
    // outside the two would be read and rejected.
    if (StartNo != -1 && EndNo == -1) {
        const TQRDScanSearchCondition& start = *Conditions.Items[static_cast<size_t>(StartNo)];
        const bool lower = IsLowerBound(start.Condition);
        if (lower || IsUpperBound(start.Condition)) {
            for (int32_t i = 0; i < Conditions.Count(); ++i) {
                const TQRDScanSearchCondition& other = *Conditions.Items[static_cast<size_t>(i)];
                if (i == StartNo || !IsIndexCondition(other) || other.IndexID != start.IndexID) continue;
                if (lower ? IsUpperBound(other.Condition) : IsLowerBound(other.Condition)) {
                    EndNo = i;
                    break;
                }
            }
        }
    }
    if (StartNo != -1 && EndNo != -1) OrderStartAndEnd(Conditions, GoForward, StartNo, EndNo);
}

}  // namespace qrd
