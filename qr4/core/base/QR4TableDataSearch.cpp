// The table data's record search, first half: the conditions a search must satisfy,
// gathered from its arguments and the cursor, the comparisons the expressions hand over
// to an index, the merging of the conditions of each index, the searches that cannot
// match, and the choice of the index scan's start and end conditions.

#include <algorithm>
#include <vector>

#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/base/QR4TableDataParts.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {


// A search array mixes two kinds of entry, and a null Expression is what marks one as a key bound:
// an index, a key buffer and a number of key fields. Merging and the choice of scan bounds work on
// key entries alone, so an entry built for them must leave Expression null.
bool IsKeyCondition(const TQR4ScanSearchCondition& Condition) { return Condition.Expression == nullptr; }

// ---- The merge table ----------------------------------------------------------------
// One outcome per cell and comparison result. The qualified outcomes hold only when
// the named side has the named key field count; otherwise nothing happens.
enum class TMerge : uint8_t {
    // Both conditions stay in force, as when (A) > (3) meets (A) < (9): neither bound makes the
    // other redundant.
    Nothing,
    Fail,         // no record can satisfy both
    First,        // C1
    Second,       // C2
    // When the shared fields are equal, the strict bound on fewer fields is the tighter one: (A) <
    // (5) rules out (5, 3), which (A, B) < (5, 7) would admit.
    Shorter,      // the side with fewer key fields
    // When the shared fields are equal, the inclusive bound or equality on more fields is the
    // tighter one: (A, B) <= (5, 7) rejects (5, 9), which (A) <= (5) admits.
    Longer,       // the side with more key fields
    // (A) >= (5) and (A) <= (5) leave just (A) = (5). With unequal counts, (A) >= (5) and (A, B)
    // <= (5, 7) still allow a range of B, so both stay.
    Equal,        // the longer side as an equality, only with equal key field counts
    FirstIfMax,   // C1 when it has the most key fields
    // A strict bound on fewer fields shuts out the whole prefix: (A) < (5) cannot hold with (A, B)
    // >= (5, 3). Turned round, (A, B) < (5, 7) and (A) >= (5) can both hold, for example for (5,
    // 3).
    FailIfFirstMin,
    SecondIfMax,
    FailIfSecondMin,
    FailIfEqualLonger,  // no match unless the equality side has fewer key fields
};

using TCell = TMerge[3];  // cmp < 0, cmp = 0, cmp > 0

// Rows: C1's condition, columns: C2's, both in the order scEqual, scLower, scGreater,
// scLowerEqual, scGreaterEqual. An equality with fewer key fields than a strict bound
// it meets at cmp = 0 can still hold together with it: (A) = (5) and (A, B) < (5, 7)
// both hold for (5, 3). Those four cells leave both conditions.
constexpr TMerge N = TMerge::Nothing, E = TMerge::Fail, C1 = TMerge::First, C2 = TMerge::Second,
                 S = TMerge::Shorter, L = TMerge::Longer, Q = TMerge::Equal, C1Max = TMerge::FirstIfMax,
                 EC1Min = TMerge::FailIfFirstMin, C2Max = TMerge::SecondIfMax, EC2Min = TMerge::FailIfSecondMin,
                 EEq = TMerge::FailIfEqualLonger;

// The third index is the sign of C1's key compared with C2's. For (A) < (9) against (A) = (4) the
// comparison is above zero, so row 1, column 0 gives its last outcome, C2, and the equality
// replaces the bound. Rows and columns must keep the order that RowOf returns.
constexpr TCell MergeTable[5][5] = {
    {{E, L, E}, {C1, EEq, E}, {E, EEq, C1}, {C1, C1Max, E}, {E, C1Max, C1}},
    {{E, EEq, C2}, {C1, S, C2}, {E, E, N}, {C1, C1, C2}, {E, EC1Min, N}},
    {{C2, EEq, E}, {N, E, E}, {C2, S, C1}, {N, EC1Min, E}, {C2, C1, C1}},
    {{E, C2Max, C2}, {C1, N, C2}, {E, EC2Min, N}, {C1, L, C2}, {E, Q, N}},
    {{C2, C2Max, E}, {N, EC2Min, E}, {C2, C2, C1}, {N, Q, E}, {C2, L, C1}},
};

// A condition outside these five gets -1, and MergeScanConditions then leaves the pair as it is
// instead of indexing the table.
int RowOf(TQR4SearchCondition Condition) {
    switch (Condition) {
        case scEqual: return 0;
        case scLower: return 1;
        case scGreater: return 2;
        case scLowerEqual: return 3;
        case scGreaterEqual: return 4;
        default: return -1;
    }
}

}  // namespace

// A false result covers an empty table, conditions that contradict each other and a scan that
// found nothing; failures come out as exceptions.
bool TQR4TableData::FindRecord(TQR4Cursor* Cursor, TQR4ScanConditionSource* SearchExpression,
                               TQR4ScanSearchCondition* KeyCondition, bool Restart, bool GoForward,
                               TQR4RecordID* ResultRecordID, TQR4RecordBitmap* RecordBitmap, bool InternalCall,
                               bool StopAtFirstFoundRecord) {
    (void)InternalCall;
    if (InternalGetRecordCount() == 0) return false;
    std::unique_ptr<TQR4ScanSearchConditionArray> array =
        BuildScanConditions(Cursor, GoForward, SearchExpression, KeyCondition);
    TQR4ExtractedConditionsInfo extracted;
    // The extracted comparisons go back to their expressions whatever happens.
    auto giveBack = [&] {
        // The lambda holds the array pointer by reference, so once OptimizeScanConditions has
        // replaced the array, the comparisons go back through the new one.
        if (!extracted.empty()) array->ReturnConditionsToExpressions(extracted);
    };
    bool found = false;
    try {
        // This comes before the optimization so that comparisons taken out of the expressions can
        // be merged with the cursor's range and the key condition on the same index.
        array->ExtractConditionsFromExpressions(&FIndexManager->IndexDefs(), extracted);
        bool incompatible = false;
        OptimizeScanConditions(array, incompatible);
        // A contradiction, such as a range starting at 7 together with a key condition of = 5 on
        // the same index, skips the scan and leaves found false.
        if (!incompatible) {
            TQR4ScanRequest request;
            request.SessionID = CursorSessionID(Cursor);
            request.CursorIndexID = Cursor->FIndexID;
            request.Cursor = Cursor;
            request.CurrentRecordID = Cursor->CurrentRecordID;
            request.Restart = Restart;
            request.GoForward = GoForward;
            request.ResultRecordID = ResultRecordID;
            request.RecordBitmap = RecordBitmap;
            request.RandomOrder = Cursor->FRandomOrder;
            request.StopAtFirstFoundRecord = StopAtFirstFoundRecord;
            // StartNo and EndNo are positions in the array as it stands now, so no entry may be
            // added, removed or moved between this call and the scan.
            ChooseScanConditions(request.SessionID, *array, GoForward, Cursor->CurrentRecordID, Cursor->FIndexID,
                                 request.StartNo, request.EndNo);
            found = ScanByConditions(*array, request);
        }
    } catch (...) {
        try {
            giveBack();
        } catch (...) {
            // The search's own error is the one to report.
        }
        throw;
    }
    // On this path no other error is pending, so one raised while giving the comparisons back
    // reaches the caller.
    giveBack();
    return found;
}

// Keeps a key field count within the index's columns. For a three-column index, 0 and 5 both
// become 3 while 2 stays 2; without an index or its definition the count passes through unchanged.
int32_t TQR4TableData::NormalizedKeyFieldCount(int32_t IndexID, int32_t KeyFieldCount) {
    if (IndexID == -1 || FIndexManager == nullptr) return KeyFieldCount;
    auto* def = static_cast<TQR4IndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
    if (def == nullptr) return KeyFieldCount;
    if (KeyFieldCount < 1 || KeyFieldCount > def->ColumnCount()) return def->ColumnCount();
    return KeyFieldCount;
}

// All these sources restrict the search together. A range side without a buffer is open and adds
// nothing. The range bounds belong to the cursor's current index and have their field counts
// normalized, whereas KeyCondition is added just as the caller filled it in.
std::unique_ptr<TQR4ScanSearchConditionArray> TQR4TableData::BuildScanConditions(
    TQR4Cursor* Cursor, bool GoForward, TQR4ScanConditionSource* SearchExpression,
    TQR4ScanSearchCondition* KeyCondition) {
    (void)GoForward;
    auto array = std::make_unique<TQR4ScanSearchConditionArray>();
    if (KeyCondition != nullptr) array->AddCondition(*KeyCondition);
    if (SearchExpression != nullptr) array->AddExpression(SearchExpression);
    if (Cursor->FFilterExpression != nullptr) array->AddExpression(Cursor->FFilterExpression.get());
    if (Cursor->FSQLFilterExpression != nullptr) array->AddExpression(Cursor->FSQLFilterExpression.get());
    if (Cursor->FRangeStartBuffer != nullptr) {
        TQR4ScanSearchCondition start;
        start.Condition = Cursor->FRangeStartExclusive ? scGreater : scGreaterEqual;
        start.KeyRecordBuffer = Cursor->FRangeStartBuffer;
        start.KeyFieldCount = NormalizedKeyFieldCount(Cursor->FIndexID, Cursor->FRangeStartKeyFieldCount);
        start.IndexID = Cursor->FIndexID;
        array->AddCondition(start);
    }
    if (Cursor->FRangeEndBuffer != nullptr) {
        TQR4ScanSearchCondition end;
        end.Condition = Cursor->FRangeEndExclusive ? scLower : scLowerEqual;
        end.KeyRecordBuffer = Cursor->FRangeEndBuffer;
        end.KeyFieldCount = NormalizedKeyFieldCount(Cursor->FIndexID, Cursor->FRangeEndKeyFieldCount);
        end.IndexID = Cursor->FIndexID;
        array->AddCondition(end);
    }
    return array;
}

// Builds a replacement array in which the key conditions stand grouped by index, in the order the
// indexes first appear, followed by the expressions. The caller's array is replaced only at the
// very end, so an incompatible result leaves it as it came. ChooseCheapestIndexConditions depends
// on this grouping because it pairs neighbours.
void TQR4TableData::OptimizeScanConditions(std::unique_ptr<TQR4ScanSearchConditionArray>& Array, bool& Incompatible) {
    Incompatible = false;
    std::vector<int32_t> indexIDs;
    for (const auto& item : Array->Items) {
        if (!IsKeyCondition(*item)) {
            Incompatible = item->Expression->IsIncompatible();
        } else if (std::find(indexIDs.begin(), indexIDs.end(), item->IndexID) == indexIDs.end()) {
            indexIDs.push_back(item->IndexID);
        }
    }
    if (Incompatible) return;
    auto merged = std::make_unique<TQR4ScanSearchConditionArray>();
    for (int32_t indexID : indexIDs) {
        for (const auto& item : Array->Items) {
            if (!IsKeyCondition(*item) || item->IndexID != indexID) continue;
            bool keep = true;
            // The new condition is tried against the kept ones of its index even after a merge,
            // since it may tighten several. With (A) >= (3) and (A) <= (9) kept, an incoming (A) =
            // (5) turns both into (A) = (5).
            for (const auto& kept : merged->Items) {
                if (kept->IndexID != indexID) continue;
                bool wasMerged = false;
                MergeScanConditions(*kept, *item, Incompatible, wasMerged);
                if (Incompatible) return;
                if (wasMerged) keep = false;
            }
            if (keep) merged->AddCondition(*item);
        }
    }
    // Kept conditions are not merged with one another again, so two of them may have become the
    // same equality; one is dropped here. The expressions are added afterwards and so stay out of
    // the comparison.
    RemoveDuplicateScanConditions(*merged);
    for (const auto& item : Array->Items)
        if (!IsKeyCondition(*item)) merged->AddCondition(*item);
    Array = std::move(merged);
}

// Puts the tighter of two conditions into C1 and leaves C2 alone; Merged tells the caller that C2
// is now covered and need not be kept. When neither flag is set, both conditions still apply. The
// two must belong to the same index, because C1's index does the comparing and is the one recorded
// in the result.
void TQR4TableData::MergeScanConditions(TQR4ScanSearchCondition& C1, const TQR4ScanSearchCondition& C2,
                                        bool& Incompatible, bool& Merged) {
    Incompatible = false;
    Merged = false;
    if (C1.KeyRecordBuffer == nullptr || C2.KeyRecordBuffer == nullptr) return;
    const int row = RowOf(C1.Condition);
    const int column = RowOf(C2.Condition);
    if (row < 0 || column < 0) return;
    // Only the leading fields that both keys have are compared, so (5) and (5, 7) come out as
    // equal. The field counts then decide the outcomes that depend on which side is shorter or
    // longer.
    const int32_t fewer = std::min(C1.KeyFieldCount, C2.KeyFieldCount);
    const int32_t more = std::max(C1.KeyFieldCount, C2.KeyFieldCount);
    const int32_t cmp = FIndexManager->CompareRecordBuffersByIndex(
        C1.IndexID, static_cast<const uint8_t*>(C1.KeyRecordBuffer), static_cast<const uint8_t*>(C2.KeyRecordBuffer),
        fewer);
    const TMerge outcome = MergeTable[row][column][cmp < 0 ? 0 : cmp == 0 ? 1 : 2];
    const TQR4ScanSearchCondition* chosen = nullptr;
    int32_t count = 0;
    switch (outcome) {
        case TMerge::Nothing: return;
        case TMerge::Fail: Incompatible = true; return;
        case TMerge::FailIfFirstMin:
            if (C1.KeyFieldCount == fewer) Incompatible = true;
            return;
        case TMerge::FailIfSecondMin:
            if (C2.KeyFieldCount == fewer) Incompatible = true;
            return;
        case TMerge::FailIfEqualLonger: {
            const TQR4ScanSearchCondition& equality = C1.Condition == scEqual ? C1 : C2;
            // (A, B) = (5, 3) cannot hold with (A) < (5), nor can (A) = (5). With (A) = (5) and
            // (A, B) < (5, 7) the equality is the shorter side, so both conditions stay.
            if (fewer == more || equality.KeyFieldCount != fewer) Incompatible = true;
            return;
        }
        case TMerge::First: chosen = &C1; count = C1.KeyFieldCount; break;
        case TMerge::Second: chosen = &C2; count = C2.KeyFieldCount; break;
        case TMerge::FirstIfMax:
            // (A, B) = (5, 3) implies (A) <= (5) and can replace it. (A) = (5) does not imply (A,
            // B) <= (5, 7), so there the pair is left alone.
            if (C1.KeyFieldCount != more) return;
            chosen = &C1;
            count = more;
            break;
        case TMerge::SecondIfMax:
            if (C2.KeyFieldCount != more) return;
            chosen = &C2;
            count = more;
            break;
        case TMerge::Shorter:
            chosen = C1.KeyFieldCount == fewer ? &C1 : &C2;
            count = fewer;
            break;
        case TMerge::Longer:
        case TMerge::Equal:
            if (outcome == TMerge::Equal && fewer != more) return;
            chosen = C1.KeyFieldCount == more ? &C1 : &C2;
            count = more;
            break;
    }
    // The result is put together in a separate object because chosen may point at C1 itself, which
    // Assign overwrites.
    TQR4ScanSearchCondition result;
    result.Condition = outcome == TMerge::Equal ? scEqual : chosen->Condition;
    result.KeyRecordBuffer = chosen->KeyRecordBuffer;
    result.KeyFieldCount = count;
    result.IndexID = C1.IndexID;
    result.Expression = nullptr;
    C1.Assign(result);
    Merged = true;
}

// Conditions of kind scNone or without a key buffer count as different even from their like, so
// duplicate removal does not drop them.
bool TQR4TableData::IsSameScanCondition(const TQR4ScanSearchCondition& C1, const TQR4ScanSearchCondition& C2) {
    if (C1.IndexID != C2.IndexID || C1.Condition != C2.Condition || C1.Condition == scNone) return false;
    if (C1.KeyFieldCount != C2.KeyFieldCount) return false;
    if (C1.KeyRecordBuffer == nullptr || C2.KeyRecordBuffer == nullptr) return false;
    return FIndexManager->CompareRecordBuffersByIndex(C1.IndexID, static_cast<const uint8_t*>(C1.KeyRecordBuffer),
                                                      static_cast<const uint8_t*>(C2.KeyRecordBuffer),
                                                      C1.KeyFieldCount) == 0;
}

// After a deletion i stays put, because the next entry has moved into its place. Of a group of
// equal conditions the last one survives.
void TQR4TableData::RemoveDuplicateScanConditions(TQR4ScanSearchConditionArray& Array) {
    int32_t i = 0;
    while (i < Array.Count() && Array.Count() > 1) {
        bool duplicate = false;
        for (int32_t j = 0; j < Array.Count() && !duplicate; ++j)
            if (j != i && IsSameScanCondition(*Array.Items[i], *Array.Items[j])) duplicate = true;
        if (duplicate)
            Array.Delete(i);
        else
            ++i;
    }
}

// Besides a unique index, one whose first column has an auto-increment type qualifies. The range
// test needs the auto-increment types to stay contiguous in their enumeration, from aftAutoInc to
// aftAutoIncCardinal.
bool TQR4TableData::IsUniqueLookupIndex(int32_t IndexID) {
    auto* def = static_cast<TQR4IndexDef*>(FIndexManager->IndexDefs().GetDefByObjectId(IndexID));
    if (def == nullptr) return false;
    if (def->Unique) return true;
    if (def->ColumnCount() == 0 || FFieldManager == nullptr) return false;
    const TQR4FieldDef* field = FFieldManager->FieldDefs().GetFieldDefByName(def->GetColumn(0).FieldName);
    return field != nullptr && field->AdvancedFieldType >= aftAutoInc &&
           field->AdvancedFieldType <= aftAutoIncCardinal;
}

// Three choosers run in turn, each later one only while StartNo is still -1. An EndNo of -1 means
// that no end condition was chosen, and then there is nothing to put in order.
void TQR4TableData::ChooseScanConditions(int32_t SessionID, TQR4ScanSearchConditionArray& Array, bool GoForward,
                                         const TQR4RecordID& CurrentRecordID, int32_t CursorIndexID,
                                         int32_t& StartNo, int32_t& EndNo) {
    StartNo = -1;
    EndNo = -1;
    ChooseEqualityCondition(Array, CursorIndexID, StartNo);
    if (StartNo == -1) ChooseCheapestIndexConditions(SessionID, Array, CurrentRecordID, CursorIndexID, StartNo, EndNo);
    if (StartNo == -1) ChooseAnyIndexCondition(Array, GoForward, StartNo, EndNo);
    if (StartNo == -1 || EndNo == -1) return;
    TQR4Index* index = FIndexManager->OpenIndex(Array.Items[StartNo]->IndexID);
    if (index == nullptr) RaiseQR4Error(20059, MsgPointerIsNil);
    // The choosers return the pair in array order, which says nothing about key order. With bounds
    // at 3 and 9, a forward scan must start at 3 and end at 9, a backward one the other way round.
    const bool startIsLower = index->CompareConditions(Array.Items[StartNo].get(), Array.Items[EndNo].get()) < 0;
    const int32_t lower = startIsLower ? StartNo : EndNo;
    const int32_t upper = startIsLower ? EndNo : StartNo;
    StartNo = GoForward ? lower : upper;
    EndNo = GoForward ? upper : lower;
}

// The first equality on a unique lookup index wins at once, without any cost estimate. Failing
// that, a sole key condition is taken if it is on the cursor's own index; one on another index
// goes on to the estimate.
void TQR4TableData::ChooseEqualityCondition(TQR4ScanSearchConditionArray& Array, int32_t CursorIndexID,
                                            int32_t& StartNo) {
    int32_t keyConditions = 0;
    int32_t onlyKey = -1;
    for (int32_t i = 0; i < Array.Count(); ++i) {
        const TQR4ScanSearchCondition& item = *Array.Items[i];
        if (!IsKeyCondition(item)) continue;
        if (item.Condition == scEqual && IsUniqueLookupIndex(item.IndexID)) {
            StartNo = i;
            return;
        }
        ++keyConditions;
        onlyKey = i;
    }
    if (keyConditions == 1 && Array.Items[onlyKey]->IndexID == CursorIndexID) StartNo = onlyKey;
}

void TQR4TableData::ChooseCheapestIndexConditions(int32_t SessionID, TQR4ScanSearchConditionArray& Array,
                                                  const TQR4RecordID& CurrentRecordID, int32_t CursorIndexID,
                                                  int32_t& StartNo, int32_t& EndNo) {
    const int64_t recordCount = InternalGetRecordCount();
    // Starting from the full record count with a strict comparison below means that a range
    // estimated to cover the whole table is never picked, and that on a tie the earlier range
    // stays.
    int64_t best = recordCount;
    int32_t i = 0;
    while (i < Array.Count()) {
        if (IsKeyCondition(*Array.Items[i])) {
            const int32_t first = i;
            // Only direct neighbours on the same index form a pair. Three conditions on one index
            // are judged as the first two together and then the third alone.
            if (i + 1 < Array.Count() && IsKeyCondition(*Array.Items[i + 1]) &&
                Array.Items[i + 1]->IndexID == Array.Items[i]->IndexID)
                ++i;
            const int32_t second = i;
            TQR4Index* index = FIndexManager->OpenIndex(Array.Items[second]->IndexID);
            if (index == nullptr) RaiseQR4Error(20058, MsgPointerIsNil);
            const int64_t estimate = index->GetApproxRangeRecordCount(SessionID, recordCount, Array.Items[first].get(),
                                                                     Array.Items[second].get());
            if (estimate < best) {
                StartNo = first;
                EndNo = first == second ? -1 : second;
                best = estimate;
            }
        }
        ++i;
    }
    if (StartNo == -1) return;
    // The best range is kept only while the square of its estimate does not exceed the threshold.
    // With 10,000 records, an estimate of 100 gives 10,000 and passes, while 101 gives 10,201 and
    // is dropped.
    int64_t threshold = recordCount;
    if (CursorIndexID == -1) {
        TQR4RecordID current = CurrentRecordID;
        // Without a cursor index the limit shrinks to a fifth of the records after the current
        // position. At record 5,000 of 10,000 it is 1,000, so an estimate of 31 (961) passes and
        // 32 (1,024) does not.
        threshold = (recordCount - FRecordManager->GetApproximateRecNo(current, SessionID)) / 5;
    }
    // Exact: an estimate of a few billion records overflows a 64-bit square.
    const __int128 square = static_cast<__int128>(best) * static_cast<__int128>(best);
    if (square > static_cast<__int128>(threshold)) {
        StartNo = -1;
        EndNo = -1;
    }
}

// Takes the first key condition in the array without estimating its cost, then looks for a bound
// that closes the range in the scan's direction.
void TQR4TableData::ChooseAnyIndexCondition(TQR4ScanSearchConditionArray& Array, bool GoForward, int32_t& StartNo,
                                            int32_t& EndNo) {
    for (int32_t i = 0; i < Array.Count() && StartNo == -1; ++i)
        if (IsKeyCondition(*Array.Items[i])) StartNo = i;
    if (StartNo == -1) return;
    // A start that leaves the far side open ends at the first bound of that side on the
    // same index: every key past it fails that condition anyway.
    const TQR4ScanSearchCondition& start = *Array.Items[StartNo];
    const bool lowerStart = start.Condition == scGreater || start.Condition == scGreaterEqual;
    const bool upperStart = start.Condition == scLower || start.Condition == scLowerEqual;
    // An end is sought only for a start that bounds the side the scan sets out from. Going
    // forward, (A) > (3) can be closed by (A) < (9); an equality or an upper bound as the start
    // leaves EndNo at -1.
    if (!(GoForward ? lowerStart : upperStart)) return;
    for (int32_t i = 0; i < Array.Count(); ++i) {
        const TQR4ScanSearchCondition& item = *Array.Items[i];
        if (i == StartNo || !IsKeyCondition(item) || item.IndexID != start.IndexID) continue;
        const bool bounds = GoForward ? (item.Condition == scLower || item.Condition == scLowerEqual)
                                      : (item.Condition == scGreater || item.Condition == scGreaterEqual);
        if (bounds) {
            EndNo = i;
            return;
        }
    }
}

}  // namespace qr4
