// A search's conditions: gathered from the cursor, then combined per index so that
// the scanned range is as narrow as the conditions allow before any record is read.

#include <algorithm>
#include <memory>
#include <vector>

#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableSearch.h"

namespace qrd {

namespace {

// Turns everything that limits a search into one list of conditions and shrinks it before the
// scan. BuildScanConditions adds the key condition, the expressions and the cursor's range bounds;
// MergeScanConditions then intersects the conditions of each index pair by pair. For a pair,
// CompareByIndex orders the two keys over the shorter field count, a case table picks the outcome,
// and the narrower condition overwrites the one already merged. The table compares field counts,
// so BuildScanConditions resolves them first. A contradiction ends the merge with true, meaning
// that no record can match.
bool IsIndexCondition(const TQRDScanSearchCondition& Condition) { return Condition.Expression == nullptr; }

// What one intersection leaves.
enum class TOutcome { Empty, Both, A, B, Shorter, Longer, LongerEqual };

// The outcome for A and B, whose keys compare as Order (negative, 0, positive)
// over the shorter key field count.
TOutcome IntersectionOutcome(TQRDSearchCondition A, TQRDSearchCondition B, int32_t Order, int32_t LA, int32_t LB) {
    // The counts matter only when Order is 0: the keys then agree on the shared fields, and the
    // longer one says more. Both leaves the two conditions as they are.
    const int32_t lmin = std::min(LA, LB);
    const int32_t lmax = std::max(LA, LB);
    const bool lt = Order < 0;
    const bool eq = Order == 0;
    const bool gt = Order > 0;
    switch (A) {
        case scEqual:
            switch (B) {
                // = (5) and = (5,3) agree on one field, so the longer key stays: a record that
                // starts with 5,3 also starts with 5.
                case scEqual: return eq ? TOutcome::Longer : TOutcome::Empty;
                // An equality on a shorter key of the same prefix keeps both: records
                // of that prefix lie on either side of the longer bound.
                case scLower: return lt ? TOutcome::A : eq && LA < LB ? TOutcome::Both : TOutcome::Empty;
                case scGreater: return gt ? TOutcome::A : eq && LA < LB ? TOutcome::Both : TOutcome::Empty;
                case scLowerEqual:
                    if (gt) return TOutcome::Empty;
                    return lt || LA == lmax ? TOutcome::A : TOutcome::Both;
                case scGreaterEqual:
                    if (lt) return TOutcome::Empty;
                    return gt || LA == lmax ? TOutcome::A : TOutcome::Both;
                default: return TOutcome::Both;
            }
        case scLower:
            switch (B) {
                case scEqual: return gt ? TOutcome::B : eq && LB < LA ? TOutcome::Both : TOutcome::Empty;
                // Of two strict bounds the shorter key is the narrower: < (5) shuts out all
                // records that start with 5, while < (5,3) still admits (5,1).
                case scLower: return lt ? TOutcome::A : eq ? TOutcome::Shorter : TOutcome::B;
                case scGreater: return gt ? TOutcome::Both : TOutcome::Empty;
                case scLowerEqual: return gt ? TOutcome::B : TOutcome::A;
                // < (5) with >= (5,3) leaves nothing, but < (5,3) with >= (5) leaves (5,1), so
                // there both bounds stay.
                case scGreaterEqual: return lt || (eq && LA == lmin) ? TOutcome::Empty : TOutcome::Both;
                default: return TOutcome::Both;
            }
        case scGreater:
            switch (B) {
                case scEqual: return lt ? TOutcome::B : eq && LB < LA ? TOutcome::Both : TOutcome::Empty;
                case scLower: return lt ? TOutcome::Both : TOutcome::Empty;
                case scGreater: return gt ? TOutcome::A : lt ? TOutcome::B : TOutcome::Shorter;
                case scLowerEqual: return gt || (eq && LA == lmin) ? TOutcome::Empty : TOutcome::Both;
                case scGreaterEqual: return lt ? TOutcome::B : TOutcome::A;
                default: return TOutcome::Both;
            }
        case scLowerEqual:
            switch (B) {
                case scEqual:
                    if (lt) return TOutcome::Empty;
                    return gt || LB == lmax ? TOutcome::B : TOutcome::Both;
                case scLower: return lt ? TOutcome::A : gt ? TOutcome::B : TOutcome::Both;
                case scGreater: return lt || (eq && LB == lmin) ? TOutcome::Empty : TOutcome::Both;
                // Of two inclusive bounds the longer key is the narrower: <= (5) admits (5,9), <=
                // (5,3) does not.
                case scLowerEqual: return lt ? TOutcome::A : eq ? TOutcome::Longer : TOutcome::B;
                case scGreaterEqual:
                    if (lt) return TOutcome::Empty;
                    // <= (5) and >= (5) with equal counts meet in one key and become an equality.
                    // With <= (5) and >= (5,3) a range such as (5,3) to (5,9) remains, so both
                    // stay.
                    return eq && lmin == lmax ? TOutcome::LongerEqual : TOutcome::Both;
                default: return TOutcome::Both;
            }
        case scGreaterEqual:
            switch (B) {
                case scEqual:
                    if (gt) return TOutcome::Empty;
                    return lt || LB == lmax ? TOutcome::B : TOutcome::Both;
                case scLower: return gt || (eq && LB == lmin) ? TOutcome::Empty : TOutcome::Both;
                case scGreater: return gt ? TOutcome::A : TOutcome::B;
                case scLowerEqual:
                    if (gt) return TOutcome::Empty;
                    return eq && lmin == lmax ? TOutcome::LongerEqual : TOutcome::Both;
                case scGreaterEqual: return gt ? TOutcome::A : lt ? TOutcome::B : TOutcome::Longer;
                default: return TOutcome::Both;
            }
        default: return TOutcome::Both;
    }
}

}  // namespace

int32_t TQRDTableSearch::EffectiveKeyFieldCount(int32_t IndexID, int32_t Count) {
    const auto* def = static_cast<const TQRDIndexDef*>(FTableData->IndexManager()->IndexDefs()->GetDefByObjectId(IndexID));
    if (def == nullptr) return Count;
    // A count below 1 or above the column count means the whole key: with three columns, 0 and 7
    // both give 3, and 2 stays 2.
    return Count < 1 || Count > def->ColumnCount() ? def->ColumnCount() : Count;
}

int32_t TQRDTableSearch::CompareByIndex(int32_t IndexID, const void* Buffer1, const void* Buffer2, int32_t Count) {
    TQRDBaseIndexManager* manager = FTableData->IndexManager();
    const auto* a = static_cast<const uint8_t*>(Buffer1);
    const auto* b = static_cast<const uint8_t*>(Buffer2);
    TQRDIndex* open = manager->FindOpenIndex(IndexID);
    // An index that is not open is compared through the manager by its ID, so a comparison does
    // not have to open it.
    if (open == nullptr || open->IndexDef() == nullptr) return manager->CompareRecordBuffersByIndex(IndexID, a, b, Count);
    return open->CompareRecordBuffersByIndex(a, b, Count == 0 ? open->IndexDef()->ColumnCount() : Count);
}

void TQRDTableSearch::BuildScanConditions(TQRDCursor* Cursor, TQRDExpressionBase* SearchExpression,
                                          const TQRDScanSearchCondition* KeyCondition,
                                          TQRDScanSearchConditionArray& Conditions) {
    if (KeyCondition != nullptr) {
        TQRDScanSearchCondition key;
        key.Assign(*KeyCondition);
        // The count is resolved on the local copy; a 0 left in place would pass for the shortest
        // key when field counts are compared in the merge.
        if (key.Expression == nullptr) key.KeyFieldCount = EffectiveKeyFieldCount(key.IndexID, key.KeyFieldCount);
        Conditions.AddCondition(key);
    }
    if (SearchExpression != nullptr) Conditions.AddExpression(SearchExpression);
    if (Cursor->FilterExpression() != nullptr) Conditions.AddExpression(Cursor->FilterExpression());
    if (Cursor->SQLFilterExpression() != nullptr) Conditions.AddExpression(Cursor->SQLFilterExpression());
    const auto addRangeBound = [&](uint8_t* Buffer, int32_t Count, TQRDSearchCondition Condition) {
        // A side of the range without a buffer is open and adds no condition.
        if (Buffer == nullptr) return;
        TQRDScanSearchCondition bound;
        bound.Condition = Condition;
        bound.KeyRecordBuffer = Buffer;
        bound.IndexID = Cursor->IndexID();
        bound.KeyFieldCount = EffectiveKeyFieldCount(bound.IndexID, Count);
        Conditions.AddCondition(bound);
    };
    addRangeBound(Cursor->RangeStartBuffer(), Cursor->RangeStartKeyFieldCount(),
                  Cursor->RangeStartExclusive() ? scGreater : scGreaterEqual);
    addRangeBound(Cursor->RangeEndBuffer(), Cursor->RangeEndKeyFieldCount(),
                  Cursor->RangeEndExclusive() ? scLower : scLowerEqual);
}

// Narrows A by B in place. Both must belong to the same index, as only A's IndexID is used for the
// comparison. When neither flag comes back set, A is unchanged and the caller has to keep B as
// well. When B wins, A takes over the pointer to B's key, not the key's bytes, so that buffer must
// stay valid as long as A is used.
void TQRDTableSearch::IntersectScanConditions(TQRDScanSearchCondition& A, const TQRDScanSearchCondition& B,
                                              bool& Empty, bool& Combined) {
    Empty = false;
    Combined = false;
    if (A.KeyRecordBuffer == nullptr || B.KeyRecordBuffer == nullptr) return;
    if (A.Condition == scNone || B.Condition == scNone) return;
    const int32_t la = A.KeyFieldCount;
    const int32_t lb = B.KeyFieldCount;
    const int32_t lmin = std::min(la, lb);
    const int32_t order = CompareByIndex(A.IndexID, A.KeyRecordBuffer, B.KeyRecordBuffer, lmin);
    const TOutcome outcome = IntersectionOutcome(A.Condition, B.Condition, order, la, lb);
    if (outcome == TOutcome::Empty) {
        Empty = true;
        return;
    }
    if (outcome == TOutcome::Both) return;
    // Shorter and Longer take the condition with that key field count, A on a tie.
    bool takeA = outcome == TOutcome::A;
    if (outcome == TOutcome::Shorter) takeA = la == lmin;
    if (outcome == TOutcome::Longer || outcome == TOutcome::LongerEqual) takeA = la == std::max(la, lb);
    TQRDSearchCondition condition = takeA ? A.Condition : B.Condition;
    void* key = takeA ? A.KeyRecordBuffer : B.KeyRecordBuffer;
    const int32_t count = takeA ? la : lb;
    // Either key serves, since both have the same count and compare equal.
    if (outcome == TOutcome::LongerEqual) condition = scEqual;
    A.Condition = condition;
    A.KeyRecordBuffer = key;
    A.KeyFieldCount = count;
    A.Expression = nullptr;
    Combined = true;
}

// The field counts must match before the keys are compared: = (5) and = (5,3) agree on one field
// but are different conditions. A shared buffer pointer settles it without a comparison.
bool TQRDTableSearch::ScanConditionsEqual(const TQRDScanSearchCondition& A, const TQRDScanSearchCondition& B) {
    if (A.IndexID != B.IndexID || A.Condition != B.Condition || A.Condition == scNone) return false;
    if (A.KeyFieldCount != B.KeyFieldCount) return false;
    if (A.KeyRecordBuffer == B.KeyRecordBuffer) return true;
    if (A.KeyRecordBuffer == nullptr || B.KeyRecordBuffer == nullptr) return false;
    return CompareByIndex(A.IndexID, A.KeyRecordBuffer, B.KeyRecordBuffer, A.KeyFieldCount) == 0;
}

void TQRDTableSearch::RemoveDuplicateScanConditions(TQRDScanSearchConditionArray& Conditions) {
    for (int32_t i = 0; i < Conditions.Count() && Conditions.Count() > 1; ++i) {
        int32_t j = i + 1;
        while (j < Conditions.Count()) {
            // After a deletion the next condition moves into place j, so j advances only when
            // nothing was deleted. The earlier of two equals is kept.
            if (ScanConditionsEqual(*Conditions.Items[static_cast<size_t>(i)], *Conditions.Items[static_cast<size_t>(j)]))
                Conditions.Delete(j);
            else
                ++j;
        }
    }
}

bool TQRDTableSearch::MergeScanConditions(TQRDScanSearchConditionArray& Conditions) {
    for (const auto& condition : Conditions.Items)
        if (!IsIndexCondition(*condition) && condition->Expression->IsIncompatible()) return true;

    std::vector<int32_t> indexIDs;
    for (const auto& condition : Conditions.Items)
        if (IsIndexCondition(*condition) &&
            std::find(indexIDs.begin(), indexIDs.end(), condition->IndexID) == indexIDs.end())
            indexIDs.push_back(condition->IndexID);

    // Results gather in a separate list; Conditions.Items is replaced only at the end, not when a
    // contradiction returns early.
    TQRDScanSearchConditionArray merged;
    for (const int32_t indexID : indexIDs) {
        for (const auto& b : Conditions.Items) {
            if (!IsIndexCondition(*b) || b->IndexID != indexID) continue;
            bool combinedAny = false;
            // The loop goes on after a combination, as b may also narrow or contradict a later
            // entry. With >= 3 and <= 10 already merged, = 5 turns each of them into = 5.
            for (const auto& a : merged.Items) {
                if (a->IndexID != indexID) continue;
                bool empty = false;
                bool combined = false;
                IntersectScanConditions(*a, *b, empty, combined);
                if (empty) return true;
                combinedAny = combinedAny || combined;
            }
            // For >= 3, <= 10, >= 5: the first two do not combine and are both added; the third
            // changes >= 3 to >= 5 and is not added itself.
            if (!combinedAny) merged.AddCondition(*b);
        }
    }
    // One equality can replace several bounds and leave copies of itself. The comparison ignores
    // Expression, so this runs while the list holds index conditions only.
    RemoveDuplicateScanConditions(merged);
    for (const auto& condition : Conditions.Items)
        if (!IsIndexCondition(*condition)) merged.AddCondition(*condition);
    // Condition numbers taken before this point no longer fit the list, so start and end have to
    // be chosen afterwards.
    Conditions.Items = std::move(merged.Items);
    return false;
}

}  // namespace qrd
