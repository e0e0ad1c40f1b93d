// The B-tree index: record numbers, DISTINCT, index scans and range estimates.

#include <cmath>
#include <cstring>
#include <vector>

#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "qr4/storage/tables/QR4BTreeIndexKey.h"

namespace qr4 {

namespace {

constexpr int32_t MsgEmptyIndex = 64274;     // "Cannot retreive record from empty index"
constexpr int32_t MsgRecNoTooLarge = 64275;  // "Cannot set RecNo greater than RecordCount"
constexpr int32_t MsgInvalidParams = 64316;  // "Index error: invalid params"
constexpr int32_t MsgPointerIsNil = 64326;   // "Pointer is nil"

// The second value is the leaf flag, as GotoNextPosition passes it: a neighbour of a leaf must be
// a leaf.
constexpr TQR4NodeCheck LeafSibling{TQR4NodeRole::Sibling, 1};

}  // namespace

// PageNo is written only on success; the callers set it to -1 beforehand.
bool TQR4BTreeIndex::FirstLeaf(int32_t SessionID, int32_t& PageNo) {
    TQR4KeyPath path;
    if (!GotoFirstPosition(SessionID, path)) return false;
    PageNo = path.Last().PageNo;
    return true;
}

// ---- Record numbers ----

int64_t TQR4BTreeIndex::GetRecNoByRecordID(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* RecordBuffer,
                                           TQR4RecordBitmap* Bitmap) {
    TQR4KeyPath path;
    // A record that has no entry in the index gets the number -1, which no counted position can
    // give.
    if (!FindIndexPosition(SessionID, RecordID, RecordBuffer, path)) return -1;
    const bool filtered = Bitmap != nullptr && Bitmap->Active();
    const int64_t limit = WalkLimit();
    int64_t count = 0;
    int32_t pageNo = path.Last().PageNo;
    // Only the starting leaf is counted up to an entry; -1 stands for a whole leaf. For entry 4 in
    // the third leaf, after two leaves of 10, the sum is 5 + 10 + 10 = 25.
    int32_t last = path.Last().EntryNo;
    TQR4NodeCheck check = LevelCheck(path.Count - 1);
    int64_t visited = 0;
    while (pageNo != -1) {
        // The leaves are followed by their links alone, so the number visited is held against a
        // limit for each of them.
        CheckWalk(++visited, limit, pageNo);
        TQR4BTreePage leaf = GetPage(SessionID, pageNo, PartCount(), check);
        const int32_t upTo = last >= 0 ? last : leaf.EntryCount() - 1;
        if (!filtered) {
            count += upTo + 1;
        } else {
            // The record itself counts only if the bitmap shows it. For a hidden record the result
            // is the number of visible records before it.
            for (int32_t i = 0; i <= upTo; ++i)
                if (Bitmap->IsRecordVisible(TQR4RecordID::ReadFrom(leaf.GetPReference(i)))) ++count;
        }
        pageNo = leaf.LeftPageNo();
        last = -1;
        check = LeafSibling;
    }
    return count;
}

TQR4RecordID TQR4BTreeIndex::GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo, TQR4RecordBitmap* Bitmap) {
    int32_t pageNo = -1;
    if (!FirstLeaf(SessionID, pageNo)) RaiseQR4Error(20074, MsgEmptyIndex);
    // Numbers start at 1; zero and negative ones give the first record.
    if (RecNo < 1) RecNo = 1;
    const bool filtered = Bitmap != nullptr && Bitmap->Active();
    const int64_t limit = WalkLimit();
    // In a tree of one page the first leaf is the root and is checked in that role.
    TQR4NodeCheck check = pageNo == RootPageNo() ? TQR4NodeCheck{TQR4NodeRole::Root, -1} : LeafSibling;
    int64_t n = 0;
    int64_t visited = 0;
    while (pageNo != -1) {
        CheckWalk(++visited, limit, pageNo);
        TQR4BTreePage leaf = GetPage(SessionID, pageNo, PartCount(), check);
        const int32_t count = leaf.EntryCount();
        if (filtered) {
            for (int32_t i = 0; i < count; ++i) {
                const TQR4RecordID id = TQR4RecordID::ReadFrom(leaf.GetPReference(i));
                if (!Bitmap->IsRecordVisible(id)) continue;
                if (++n == RecNo) return id;
            }
        } else {
            // Whole leaves are skipped by their counts. For RecNo 25 and leaves of 10, n is 20 at
            // the third leaf and the entry is 25 - 1 - 20 = 4. As n is below RecNo here, the entry
            // number always lies inside the leaf.
            if (n + count >= RecNo)
                return TQR4RecordID::ReadFrom(leaf.GetPReference(static_cast<int32_t>(RecNo - 1 - n)));
            n += count;
        }
        pageNo = leaf.RightPageNo();
        check = LeafSibling;
    }
    RaiseQR4Error(20075, MsgRecNoTooLarge);
}

// Leaves visible only the first visible record of each key. One remembered key is enough, because
// equal keys stand side by side in index order.
void TQR4BTreeIndex::ApplyDistinctToRecordBitmap(int32_t SessionID, TQR4RecordBitmap* Bitmap) {
    if (Bitmap == nullptr) RaiseQR4Error(20076, MsgPointerIsNil);
    int32_t pageNo = -1;
    if (!FirstLeaf(SessionID, pageNo)) return;
    const int64_t limit = WalkLimit();
    TQR4NodeCheck check = pageNo == RootPageNo() ? TQR4NodeCheck{TQR4NodeRole::Root, -1} : LeafSibling;
    // The key is kept outside the loop as a copy, since a run of equal keys can go on in the next
    // leaf after this one is released.
    std::vector<uint8_t> remembered(static_cast<size_t>(FKeyRef->KeySize()), 0);
    // Until a first key is remembered, the zero-filled buffer must not be compared, as a real key
    // could also be all zeros.
    bool haveKey = false;
    int64_t visited = 0;
    while (pageNo != -1) {
        CheckWalk(++visited, limit, pageNo);
        TQR4BTreePage leaf = GetPage(SessionID, pageNo, PartCount(), check);
        for (int32_t i = 0; i < leaf.EntryCount(); ++i) {
            const TQR4RecordID id = TQR4RecordID::ReadFrom(leaf.GetPReference(i));
            // Hidden records are passed over before the comparison, so they cannot stand for their
            // key: if the first of two equal entries is hidden, the second stays visible.
            if (!Bitmap->IsRecordVisible(id)) continue;
            if (haveKey && FKeyRef->CompareKeys(remembered.data(), leaf.GetPKey(i), PartCount()) == 0) {
                Bitmap->HideRecord(id);
                continue;
            }
            std::memcpy(remembered.data(), leaf.GetPKey(i), remembered.size());
            haveKey = true;
        }
        pageNo = leaf.RightPageNo();
        check = LeafSibling;
    }
}

// ---- Scans ----

TQR4IndexSearchInfo* TQR4BTreeIndex::CreateSearchInfo() { return new TQR4BTreeSearchInfo(); }

void TQR4BTreeIndex::FreeSearchInfo(TQR4IndexSearchInfo* SearchInfo) { delete SearchInfo; }

// First chooses the first matching entry in key order or the last one. Without a record buffer the
// search runs with the zero-filled key.
bool TQR4BTreeIndex::FindByConditionFromRoot(int32_t SessionID, bool First, const TQR4ScanSearchCondition& Condition,
                                             TQR4KeyPath& Position) {
    if (RootPageNo() == -1) return false;
    Position.Clear();
    TQR4IndexKey key(*FKeyRef);
    if (Condition.KeyRecordBuffer != nullptr)
        FKeyRef->MakeKeyFromRecordBuffer(static_cast<const uint8_t*>(Condition.KeyRecordBuffer), key.Data());
    // The search's own count of compared parts; the layout keeps its own.
    TQR4BTreePage root = GetRootPage(SessionID, Condition.KeyFieldCount);
    return root.FindByCondition(SessionID, First, key.Data(), Condition.Condition, Position);
}

// Leaves the position where FindRecord needs it: on the first record to return with Restart, and
// one step before it otherwise, as FindRecord then moves once.
bool TQR4BTreeIndex::PositionAtScanStart(int32_t SessionID, bool Restart, bool GoForward,
                                         const TQR4ScanSearchCondition* StartScanCondition,
                                         const uint8_t* RecordBuffer, const TQR4RecordID& RecordID,
                                         TQR4BTreeSearchInfo& SearchInfo) {
    TQR4KeyPath& position = *SearchInfo.Position;
    if (StartScanCondition == nullptr) {
        if (Restart) return MovePosition(SessionID, true, GoForward, position);
        return FindIndexPosition(SessionID, RecordID, RecordBuffer, position);
    }
    if (!FindByConditionFromRoot(SessionID, GoForward, *StartScanCondition, position)) return false;
    if (Restart) return true;
    TQR4KeyPath current;
    if (!FindIndexPosition(SessionID, RecordID, RecordBuffer, current)) return false;
    const int32_t order = current.Compare(position);
    // The current record lies outside the range, before its start in scan direction. The position
    // goes one entry back, so that the step in FindRecord lands on the start: with the start at
    // entry 7 and the record at 3, it goes to 6 and then to 7. Such an entry exists, since the
    // current record is itself on that side.
    if (GoForward ? order < 0 : order > 0) return MovePosition(SessionID, false, !GoForward, position);
    position.Assign(current);
    return true;
}

bool TQR4BTreeIndex::PrepareScanEnd(int32_t SessionID, bool GoForward,
                                    const TQR4ScanSearchCondition* StartScanCondition,
                                    const TQR4ScanSearchCondition* EndScanCondition,
                                    TQR4BTreeSearchInfo& SearchInfo) {
    // Without a start condition no end is set, and the scan runs until the index ends.
    if (StartScanCondition == nullptr) return true;
    auto end = std::make_unique<TQR4KeyPath>();
    // A single condition bounds both sides: a forward scan for one key goes from its first match
    // to its last.
    const TQR4ScanSearchCondition& condition = EndScanCondition != nullptr ? *EndScanCondition : *StartScanCondition;
    if (!FindByConditionFromRoot(SessionID, !GoForward, condition, *end)) return false;
    SearchInfo.EndPosition = std::move(end);
    return true;
}

bool TQR4BTreeIndex::FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                                const TQR4ScanSearchCondition* StartScanCondition,
                                const TQR4ScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer,
                                TQR4RecordID& RecordID, TQR4IndexSearchInfo* SearchInfo) {
    if (SearchInfo == nullptr) RaiseQR4Error(20077, MsgPointerIsNil);
    auto& info = static_cast<TQR4BTreeSearchInfo&>(*SearchInfo);
    // A search info serves one scan; a restart needs a new one.
    if (Restart && info.Started) RaiseQR4Error(20078, MsgInvalidParams);
    if (Restart || !info.Started) {
        if (!PositionAtScanStart(SessionID, Restart, GoForward, StartScanCondition, RecordBuffer, RecordID, info))
            return false;
        if (!info.Started && !PrepareScanEnd(SessionID, GoForward, StartScanCondition, EndScanCondition, info))
            return false;
    }
    if (!Restart && !MovePosition(SessionID, false, GoForward, *info.Position)) return false;
    // The end belongs to the range: a position equal to it is still returned, and only one beyond
    // it ends the scan.
    if (info.EndPosition) {
        const int32_t order = info.Position->Compare(*info.EndPosition);
        if (GoForward ? order > 0 : order < 0) return false;
    }
    RecordID = GetReferenceAtPosition(SessionID, *info.Position);
    // The scan counts as started only once a record was found. After a first call that finds
    // nothing, the next call positions anew.
    if (!info.Started) {
        info.GoForward = GoForward;
        info.Started = true;
    }
    return true;
}

// Tells a lower bound (-1) from an upper bound (1) by the first condition alone; other conditions
// give 0.
int32_t TQR4BTreeIndex::CompareConditions(const TQR4ScanSearchCondition* Condition1,
                                          const TQR4ScanSearchCondition*) {
    switch (Condition1->Condition) {
        case scGreater:
        case scGreaterEqual: return -1;
        case scLower:
        case scLowerEqual: return 1;
        default: return 0;
    }
}

int64_t TQR4BTreeIndex::GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                                  const TQR4ScanSearchCondition* RangeCondition1,
                                                  const TQR4ScanSearchCondition* RangeCondition2) {
    if (RootPageNo() == -1) return 0;
    // Only a "greater" condition in first place makes it the lower bound; in all other cases the
    // second one is taken as lower.
    const bool firstIsLower = CompareConditions(RangeCondition1, RangeCondition2) < 0;
    const TQR4ScanSearchCondition* lower = firstIsLower ? RangeCondition1 : RangeCondition2;
    const TQR4ScanSearchCondition* upper = firstIsLower ? RangeCondition2 : RangeCondition1;
    TQR4KeyPath from;
    if (!FindByConditionFromRoot(SessionID, true, *lower, from)) return 0;
    TQR4KeyPath to;
    if (!FindByConditionFromRoot(SessionID, false, *upper, to)) return 0;
    // The values are used as shares of one: positions at 0.25 and 0.75 in a table of 1000 records
    // give 500. Both bounds on the same entry give 0, so an estimate of 0 does not prove the range
    // empty.
    const double share = to.GetApproxRecNoInPercents() - from.GetApproxRecNoInPercents();
    const double estimate = std::nearbyint(share * static_cast<double>(TableRecordCount));
    // Bounds that cross give a negative share, which counts as no records.
    if (estimate < 0) return 0;
    if (estimate > static_cast<double>(TableRecordCount)) return TableRecordCount;
    return static_cast<int64_t>(estimate);
}

}  // namespace qr4
