/*
 * Keeps a client cursor's window of records as parallel arrays of IDs, numbers and buffers,
 * together with the set's record count and the IDs of its two ends. GetRecordBuffer serves a step
 * from the window or answers grrReloadCache. CalculateNumRecords has to size the next block before
 * LoadFromStream replaces the window, because loading clears the flag that the size depends on.
 * InternalPost and InternalDelete edit the window in place: numbers are shifted, entries moved,
 * and StoreCurrentRecord fills the gap. An edit that does not fit shrinks the window to the
 * current record alone, and one that throws marks the cache not loaded.
 */
#include "qrd/client/QRDClientRecordCache.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/text/Errors.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidItemNumber = 64977;  // "Invalid item number - ItemNo = %d, ItemCount = %d"

// Window indices and counts are 32-bit; anything else is a range-check error.
int32_t ToIndex(int64_t Value) {
    if (Value < std::numeric_limits<int32_t>::min() || Value > std::numeric_limits<int32_t>::max())
        throw platform::EArithmeticError(platform::ArithmeticErrorKind::RangeError);
    return static_cast<int32_t>(Value);
}

// Same record, where an unset ID matches nothing.
bool SameKnownID(const TQRDRecordID& A, const TQRDRecordID& B) {
    // An unset end ID means that the end is not known, so it must not match a cursor that has no
    // record either; a match would report BOF or EOF wrongly.
    if (A == QRDUnsetRecordID || B == QRDUnsetRecordID) return false;
    return IsSameRecordID(A, B);
}

}  // namespace

TQRDClientRecordCache::TQRDClientRecordCache(int32_t aMinRecords, int32_t aMaxRecords, TQRDCursor* aCursor)
    : TQRDBaseRecordCache(aMinRecords, aMaxRecords, aCursor), FCurrentRecordID(QRDUnsetRecordID) {}

void TQRDClientRecordCache::SetCapacity(int32_t N) {
    TQRDBaseRecordCache::SetCapacity(N);
    // Kept apart from FNumRecords: this is the room the window may fill, and the figure
    // GetNextBlockSize doubles.
    FAllocatedRecords = std::max(N, 0);
}

void TQRDClientRecordCache::LoadFromStream(TQRDMemoryStream& Stream) {
    TQRDBaseRecordCache::LoadFromStream(Stream);
    FCurrentRecordPosition = -1;
    // A short block lowers the figure too: 3 records received with FMinRecords at 10 make the next
    // request 10 again, not 6.
    FAllocatedRecords = FNumRecords;
    FIndexID = LCursor->IndexID();
    FSteppedOffWindow = false;
}

void TQRDClientRecordCache::CalculateNumRecords() { FAllocatedRecords = GetNextBlockSize(); }

int32_t TQRDClientRecordCache::GetNextBlockSize() const {
    // Also covers the time after ResetToCurrentRecord, which leaves a capacity of 1: growth
    // restarts from the minimum instead of doubling from 1.
    if (!FLoaded || FAllocatedRecords < FMinRecords) return FMinRecords;
    // Doubled in 64 bits so that a large capacity cannot overflow before the cap applies. With
    // FMaxRecords at 100, a capacity of 40 grows to 80 and then to 100.
    const int64_t doubled = std::min<int64_t>(2 * static_cast<int64_t>(FAllocatedRecords), FMaxRecords);
    if (FSteppedOffWindow) return static_cast<int32_t>(doubled);
    if (GetTicksElapsed(GetTicks(), FLastLoadedTime) <= QRDBlockGrowthInterval) return FAllocatedRecords;
    return static_cast<int32_t>(doubled);
}

bool TQRDClientRecordCache::IndexChanged() const { return LCursor->IndexID() != FIndexID; }

void TQRDClientRecordCache::MarkLoaded() {
    FLoaded = true;
    // Posts and deletes come through here as well, so they restart the growth interval just as a
    // fetched block does.
    FLastLoadedTime = GetTicks();
}

// ---- Lookups ---------------------------------------------------------------------------

int32_t TQRDClientRecordCache::IndexOfID(const TQRDRecordID& ID) const {
    // A window holds each record once. The record served last or a neighbour is the usual
    // one (a scan's every step asks for it): looked at first, so that a step costs the same
    // in a window of any size.
    for (const int32_t near : {FCurrentRecordPosition, FCurrentRecordPosition + 1, FCurrentRecordPosition - 1})
        if (near >= 0 && near < FNumRecords && IsSameRecordID(FRecords.Items[static_cast<std::size_t>(near)], ID))
            return near;
    // Jumps to an arbitrary record end up here, at a cost linear in the window. The result -1 is
    // also what FCurrentRecordPosition holds for no current entry.
    for (int32_t i = 0; i < FNumRecords; ++i)
        if (IsSameRecordID(FRecords.Items[static_cast<std::size_t>(i)], ID)) return i;
    return -1;
}

// Works from the stored numbers, so it is right only after ShiftRecordNumbers and MoveEntries have
// both run for an edit.
int32_t TQRDClientRecordCache::IndexOfNumber(int64_t RecNo) const {
    for (int32_t i = 0; i < FNumRecords; ++i)
        if (FRecordNumbers.Items[static_cast<std::size_t>(i)] == RecNo) return i;
    return -1;
}

void TQRDClientRecordCache::SetEntryCount(int32_t N) {
    const auto n = static_cast<std::size_t>(std::max(N, 0));
    // Grows through the base method, not the override, so FAllocatedRecords keeps its value. A
    // smaller N frees nothing; only the counts go down.
    if (FRecords.Items.size() < n || FRecordNumbers.Items.size() < n ||
        FBuffer.size() < n * static_cast<std::size_t>(RecordSize()))
        TQRDBaseRecordCache::SetCapacity(std::max(N, FAllocatedRecords));
    FNumRecords = static_cast<int32_t>(n);
    // Both lists carry their own count, which must stay equal to FNumRecords.
    FRecords.ItemCount = FNumRecords;
    FRecordNumbers.ItemCount = FNumRecords;
}

// ---- Serving the cursor ------------------------------------------------------------------

TQRDGetRecordResult TQRDClientRecordCache::GetRecordBuffer(TQRDGetRecordMode Mode) {
    // Cleared on entry so that the flag speaks of this step alone; a stale one would double the
    // next block without need.
    FSteppedOffWindow = false;
    TQRDCursor& cursor = *LCursor;
    if (cursor.CurrentRecordBuffer() == nullptr) return grrError;
    // Tested before the record count, because a window of another index or a failed edit must not
    // even answer EOF.
    if (!FLoaded || IndexChanged()) return grrReloadCache;
    if (FRecordCount <= 0) return grrEOF;
    if (Mode == grmCurrent && (cursor.FirstPosition || cursor.LastPosition)) return grrError;
    // BOF needs proof: the cursor already stands before the first record, or its record is the
    // set's known first. With FFirstRecordID unset the step goes on and ends in a reload at the
    // window's edge.
    if (Mode == grmPrior &&
        (cursor.FirstPosition || (!cursor.LastPosition && SameKnownID(cursor.CurrentRecordID, FFirstRecordID)))) {
        cursor.FirstPosition = true;
        cursor.LastPosition = false;
        return grrBOF;
    }
    if (Mode == grmNext &&
        (cursor.LastPosition || (!cursor.FirstPosition && SameKnownID(cursor.CurrentRecordID, FLastRecordID)))) {
        cursor.FirstPosition = false;
        cursor.LastPosition = true;
        return grrEOF;
    }
    // The set has records but the window holds none, so only a fetch can answer.
    if (FNumRecords <= 0) return grrReloadCache;
    int32_t p;
    if (cursor.FirstPosition) {
        p = 0;
        // Entry 0 is merely the window's start. If the window holds records 50 to 59, a step from
        // before the first record must fetch record 1, not serve record 50.
        if (!SameKnownID(FRecords.Items[0], FFirstRecordID)) return grrReloadCache;
    } else if (cursor.LastPosition) {
        p = FNumRecords - 1;
        // The same test at the other end: the window's last entry counts only if it is the set's
        // last record.
        if (!SameKnownID(FRecords.Items[static_cast<std::size_t>(p)], FLastRecordID)) return grrReloadCache;
    } else {
        p = IndexOfID(cursor.CurrentRecordID);
        if (p < 0) return grrReloadCache;
        if (Mode == grmNext) {
            if (p == FNumRecords - 1) {
                // Set only when a step leaves the window from an edge entry. A record missing from
                // the window is a jump and does not by itself make the next block double.
                FSteppedOffWindow = true;
                return grrReloadCache;
            }
            ++p;
            cursor.FirstPosition = false;
        } else if (Mode == grmPrior) {
            if (p == 0) {
                FSteppedOffWindow = true;
                return grrReloadCache;
            }
            --p;
            cursor.LastPosition = false;
        }
    }
    // Reached only with p inside the window. Position, ID and buffer are updated together, and the
    // two end flags are cleared because the cursor now stands on a real record.
    FCurrentRecordPosition = p;
    FCurrentRecordID = FRecords.Items[static_cast<std::size_t>(p)];
    cursor.CurrentRecordID = FCurrentRecordID;
    std::memcpy(cursor.CurrentRecordBuffer(), RecordBuffer(p), static_cast<std::size_t>(RecordSize()));
    cursor.FirstPosition = false;
    cursor.LastPosition = false;
    return grrOK;
}

int64_t TQRDClientRecordCache::GetRecordCount() const { return FLoaded ? FRecordCount : -1; }

int64_t TQRDClientRecordCache::GetRecNo() {
    if (!FLoaded || IndexChanged()) return -1;
    // The cursor may have moved without this cache being asked, so the position is looked up
    // afresh from its CurrentRecordID.
    SetCurrentRecord();
    if (FCurrentRecordPosition < 0) return -1;
    return FRecordNumbers.Items[static_cast<std::size_t>(FCurrentRecordPosition)];
}

bool TQRDClientRecordCache::SetRecNo(int64_t RecNo) {
    FSteppedOffWindow = false;
    if (!FLoaded || IndexChanged()) return false;
    if (FRecordCount <= 0 || RecNo > FRecordCount) return true;
    const int32_t p = IndexOfNumber(RecNo);
    // Stored even when it is -1, so a failed lookup leaves no current position behind.
    FCurrentRecordPosition = p;
    if (p < 0) return false;
    TQRDCursor& cursor = *LCursor;
    FCurrentRecordID = FRecords.Items[static_cast<std::size_t>(p)];
    cursor.CurrentRecordID = FCurrentRecordID;
    if (cursor.CurrentRecordBuffer() != nullptr)
        std::memcpy(cursor.CurrentRecordBuffer(), RecordBuffer(p), static_cast<std::size_t>(RecordSize()));
    return true;
}

void TQRDClientRecordCache::SetCurrentRecord() {
    FCurrentRecordPosition = IndexOfID(LCursor->CurrentRecordID);
    // When the record is not in the window, FCurrentRecordID keeps its earlier value while the
    // position becomes -1; the position tells whether there is a current entry.
    if (FCurrentRecordPosition >= 0) FCurrentRecordID = LCursor->CurrentRecordID;
}

bool TQRDClientRecordCache::IsRecordExists() const { return FLoaded && IndexOfID(LCursor->CurrentRecordID) >= 0; }

// ---- Fitting posts and deletes -------------------------------------------------------------

void TQRDClientRecordCache::StoreCurrentRecord(int64_t Position, int64_t RecNo) {
    // Both limits are checked before anything is written, as the copy below goes straight into the
    // window's buffer.
    if (Position < 0 || Position >= FNumRecords)
        RaiseQRDError(QRDErrStorePositionRange, MsgInvalidItemNumber, {Position, FNumRecords});
    if (Position >= FAllocatedRecords)
        RaiseQRDError(QRDErrStorePositionAllocated, MsgInvalidItemNumber, {Position, FAllocatedRecords});
    const int32_t p = ToIndex(Position);
    TQRDCursor& cursor = *LCursor;
    FCurrentRecordPosition = p;
    if (cursor.CurrentRecordBuffer() != nullptr)
        std::memcpy(RecordBuffer(p), cursor.CurrentRecordBuffer(), static_cast<std::size_t>(RecordSize()));
    FRecords.Items[static_cast<std::size_t>(p)] = cursor.CurrentRecordID;
    FRecordNumbers.Items[static_cast<std::size_t>(p)] = RecNo;
    FCurrentRecordID = cursor.CurrentRecordID;
    // Relies on FRecordCount being the count after the post or delete, which the callers set
    // first. A record appended as number 8 of 8 becomes the known last one here.
    if (RecNo == 1) FFirstRecordID = cursor.CurrentRecordID;
    if (RecNo == FRecordCount) FLastRecordID = cursor.CurrentRecordID;
}

// The fallback for any edit the window cannot absorb: it keeps one entry, the cursor's current
// record, which is trivially consecutive.
void TQRDClientRecordCache::ResetToCurrentRecord(int64_t RecNo) {
    SetCapacity(1);
    SetEntryCount(1);
    // The server numbered the record in the cursor's order of now.
    FIndexID = LCursor->IndexID();
    StoreCurrentRecord(0, RecNo);
    // StoreCurrentRecord sets an end ID only if this record is that end. Otherwise the old ID may
    // name a record that no longer holds the end, so it is unset; for RecNo 3 of 9 both ends
    // become unknown.
    if (RecNo > 1) FFirstRecordID = QRDUnsetRecordID;
    if (RecNo < FRecordCount) FLastRecordID = QRDUnsetRecordID;
}

// Runs before MoveEntries, so Start and Count mean positions before the move. The range is clipped
// to the window, and a Count of zero changes nothing.
void TQRDClientRecordCache::ShiftRecordNumbers(bool Increment, int64_t Start, int64_t Count) {
    const int64_t end = std::min<int64_t>(Start + Count, FNumRecords);
    for (int64_t i = std::max<int64_t>(Start, 0); i < end; ++i)
        FRecordNumbers.Items[static_cast<std::size_t>(i)] += Increment ? 1 : -1;
}

void TQRDClientRecordCache::MoveEntries(bool Backward, int64_t Start, int64_t Count) {
    // Zero means the whole window here, unlike in ShiftRecordNumbers, so callers with nothing to
    // move have to skip the call or rely on the clipping below.
    if (Count <= 0) Count = FNumRecords;
    if (Count <= 0) return;
    int64_t source;
    int64_t dest;
    if (Backward) {
        // Moving toward the front overwrites the entry before source: Start 2 with Count 2 puts
        // entries 2 and 3 into places 1 and 2.
        source = Start <= 0 ? 1 : Start;
        dest = source - 1;
        Count = std::min<int64_t>(Count, FNumRecords - source);
    } else {
        if (Start >= FNumRecords - 1) return;
        source = Start;
        dest = Start + 1;
        // Clipped so that the last destination stays inside the window; in a full window the final
        // entry is overwritten.
        Count = std::min<int64_t>(Count, FNumRecords - (Start + 1));
    }
    if (Count <= 0) return;
    const auto n = static_cast<std::size_t>(ToIndex(Count));
    const auto s = static_cast<std::size_t>(ToIndex(source));
    const auto d = static_cast<std::size_t>(ToIndex(dest));
    // The ranges overlap, hence memmove. IDs, numbers and buffers must move alike, and the vacated
    // place still holds a copy of its old entry until StoreCurrentRecord overwrites it.
    std::memmove(&FRecords.Items[d], &FRecords.Items[s], n * sizeof(TQRDRecordID));
    std::memmove(&FRecordNumbers.Items[d], &FRecordNumbers.Items[s], n * sizeof(int64_t));
    const auto size = static_cast<std::size_t>(RecordSize());
    std::memmove(FBuffer.data() + d * size, FBuffer.data() + s * size, n * size);
}

void TQRDClientRecordCache::InsertCurrentRecord(int64_t RecNo) {
    const int32_t next = GetNextBlockSize();
    // Room is added first, so an entry is dropped only if the block size may not grow now.
    if (next > FAllocatedRecords) SetCapacity(next);
    const int64_t first = FNumRecords > 0 ? FRecordNumbers.Items[0] : 0;
    // A RecNo equal to first + FNumRecords still fits, as it directly follows the last entry. One
    // further would leave a hole in the numbering.
    if (FRecordCount <= 0 || FNumRecords == 0 || RecNo < first || RecNo > first + FNumRecords) {
        ResetToCurrentRecord(RecNo);
        return;
    }
    const int64_t m = RecNo - first;
    const int64_t n = FNumRecords;
    int64_t position = m;
    if (n >= FAllocatedRecords) {
        ShiftRecordNumbers(true, m, n - m);
        // A full window loses the end farther from the new record. With records 10 to 13,
        // inserting number 13 gives m = 3: the old 13 becomes 14, entries 1 and 2 move down, 10
        // drops out, and the new record goes to place 2, leaving 11 to 14.
        if (m > n / 2) {
            MoveEntries(true, 1, m - 1);  // the first entry drops out
            position = m - 1;
        } else {
            MoveEntries(false, m, n - m);  // the last entry drops out
        }
    } else if (m < n) {
        ShiftRecordNumbers(true, m, n - m);
        // The count is raised before the move, because MoveEntries clips to FNumRecords and would
        // otherwise lose the last entry.
        SetEntryCount(FNumRecords + 1);
        MoveEntries(false, m, FNumRecords - 1 - m);
    } else {
        SetEntryCount(FNumRecords + 1);
    }
    StoreCurrentRecord(position, RecNo);
}

void TQRDClientRecordCache::RepositionCurrentRecord(int64_t RecNo) {
    const TQRDRecordID id = LCursor->CurrentRecordID;
    const int32_t p = IndexOfID(id);
    const int64_t first = FNumRecords > 0 ? FRecordNumbers.Items[0] : 0;
    // The new place must lie within the present window; unlike an insert, one past the end does
    // not qualify, since the window gains no entry.
    if (p < 0 || FNumRecords == 0 || RecNo < first || RecNo > first + FNumRecords - 1) {
        ResetToCurrentRecord(RecNo);
        return;
    }
    const int64_t q = RecNo - first;
    if (q < p) {
        ShiftRecordNumbers(true, q, p - q);
        MoveEntries(false, q, p - q);
    } else if (q > p) {
        // Only the records passed over change number. In a window of 10 to 14, moving record 11 to
        // 13 turns 12 and 13 into 11 and 12, shifts them one place down, and frees place 3 for the
        // moved record.
        ShiftRecordNumbers(false, p + 1, q - p);
        MoveEntries(true, p + 1, q - p);
    }
    StoreCurrentRecord(q, RecNo);
    // Must follow the store: it reads the end entries of the finished window.
    MendEndIDs(id, RecNo);
}

void TQRDClientRecordCache::MendEndIDs(const TQRDRecordID& ID, int64_t RecNo) {
    // If record 1 moved to 3 and the window starts at number 1, the entry now in place 0 is the
    // new first record.
    if (SameKnownID(ID, FFirstRecordID) && RecNo != 1)
        FFirstRecordID = FNumRecords > 0 && FRecordNumbers.Items[0] == 1 ? FRecords.Items[0] : QRDUnsetRecordID;
    if (SameKnownID(ID, FLastRecordID) && RecNo != FRecordCount) {
        const auto last = static_cast<std::size_t>(FNumRecords - 1);
        FLastRecordID = FNumRecords > 0 && FRecordNumbers.Items[last] == FRecordCount ? FRecords.Items[last]
                                                                                       : QRDUnsetRecordID;
    }
}

void TQRDClientRecordCache::RemoveRecord(const TQRDRecordID& OldRecordID, int64_t RecNo) {
    int32_t p = IndexOfID(OldRecordID);
    FCurrentRecordPosition = p;
    if (p < 0 || FNumRecords <= 1) {
        // The window cannot be fitted (the record is not in it), or it held the deleted
        // record alone: it becomes the server's new current record, or empty with the set.
        if (FRecordCount > 0)
            ResetToCurrentRecord(RecNo);
        else
            SetEntryCount(0);
        return;
    }
    const int64_t n = FNumRecords;
    if (p < n - 1) {
        // The followers close the gap: deleting 11 from 10 to 14 renumbers 12, 13 and 14 as 11, 12
        // and 13.
        ShiftRecordNumbers(false, p + 1, n - p - 1);
        MoveEntries(true, p + 1, n - p - 1);
    }
    // Lowered after the move, which needs the old count to reach the last entry.
    SetEntryCount(FNumRecords - 1);
    if (FRecordCount <= 0) {
        SetEntryCount(0);
        return;
    }
    // The deleted record was in the window, so if it was an end of the set, its neighbour there,
    // now the window's edge, takes over.
    if (SameKnownID(OldRecordID, FFirstRecordID)) FFirstRecordID = FRecords.Items[0];
    if (SameKnownID(OldRecordID, FLastRecordID))
        FLastRecordID = FRecords.Items[static_cast<std::size_t>(FNumRecords - 1)];
    // RecNo is the record the server made current after the delete. If it lies outside the fitted
    // window, the window is rebuilt around it.
    p = IndexOfNumber(RecNo);
    FCurrentRecordPosition = p;
    if (p < 0) {
        ResetToCurrentRecord(RecNo);
    } else {
        FCurrentRecordID = FRecords.Items[static_cast<std::size_t>(p)];
        if (LCursor->CurrentRecordBuffer() != nullptr)
            std::memcpy(RecordBuffer(p), LCursor->CurrentRecordBuffer(), static_cast<std::size_t>(RecordSize()));
    }
}

void TQRDClientRecordCache::InternalPost(bool ToInsert, bool SingleRecordInCache, int64_t RecNo, int64_t RecCount,
                                         const TQRDTableState& NewState) {
    FSteppedOffWindow = false;
    try {
        // Count and state come first, since the fitting below compares RecNo with the new count to
        // decide the end IDs.
        FRecordCount = RecCount;
        FState = NewState;
        if (SingleRecordInCache || !FLoaded || FNumRecords == 0 || IndexChanged())
            ResetToCurrentRecord(RecNo);
        else if (ToInsert)
            InsertCurrentRecord(RecNo);
        else
            RepositionCurrentRecord(RecNo);
        MarkLoaded();
    } catch (...) {
        // A throw may come between shifting and moving, when numbers and entries disagree; not
        // loaded, the window is no longer served.
        FLoaded = false;
    }
}

void TQRDClientRecordCache::InternalDelete(const TQRDRecordID& OldRecordID, bool SingleRecordInCache, int64_t RecNo,
                                           int64_t RecCount, const TQRDTableState& NewState) {
    FSteppedOffWindow = false;
    try {
        FRecordCount = RecCount;
        FState = NewState;
        if (RecCount <= 0)
            SetEntryCount(0);
        else if (!FLoaded || SingleRecordInCache || FNumRecords == 0 || IndexChanged())
            ResetToCurrentRecord(RecNo);
        else
            RemoveRecord(OldRecordID, RecNo);
        if (RecCount <= 0) {
            // An empty set has neither a current record nor ends, and MarkLoaded then lets
            // GetRecordBuffer answer EOF without a fetch.
            FCurrentRecordPosition = -1;
            FFirstRecordID = QRDUnsetRecordID;
            FLastRecordID = QRDUnsetRecordID;
        }
        MarkLoaded();
    } catch (...) {
        FLoaded = false;
    }
}

void TQRDClientRecordCache::EmptyTable(const TQRDTableState& NewState) {
    FRecordCount = 0;
    FNumRecords = 0;
    SetCapacity(0);
    FState = NewState;
    FCurrentRecordPosition = -1;
    // Without the present index here, a window from an earlier index would ask for a reload
    // instead of answering EOF.
    FIndexID = LCursor->IndexID();
    MarkLoaded();
}

}  // namespace qrd
