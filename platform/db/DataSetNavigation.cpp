// The dataset's window of record buffers: filling, moving, re-reading and
// resizing it.

#include <algorithm>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"

namespace platform {

// The spare buffer sits directly behind the filled rows, so its index changes with FRecordCount
// and the pointer must not be kept across window changes.
TRecordBuffer TDataSet::TempBuffer() const {
    return FBuffers.empty() ? nullptr : FBuffers[static_cast<size_t>(FRecordCount)];
}

void TDataSet::AllocateBuffers() {
    FreeBuffers();
    FBuffers.reserve(static_cast<size_t>(FBufferCount) + 1);
    // One buffer more than the window has rows, so that a spare exists even when the window is
    // full: ten rows need eleven buffers.
    for (int i = 0; i <= FBufferCount; ++i) FBuffers.push_back(AllocRecordBuffer());
    ClearBuffers();
}

void TDataSet::FreeBuffers() noexcept {
    // Each pointer leaves the list before it is freed, so an error in FreeRecordBuffer cannot
    // leave it behind to be freed twice. Errors are reported and the loop carries on with the
    // remaining buffers.
    while (!FBuffers.empty()) {
        TRecordBuffer buffer = FBuffers.back();
        FBuffers.pop_back();
        try {
            if (buffer != nullptr) FreeRecordBuffer(buffer);
        } catch (const std::exception& e) {
            InternalHandleException(e);
        }
    }
    FCalcBuffer = nullptr;
    ClearBuffers();
}

// The window must satisfy the most demanding link of the enabled sources, and it never falls below
// one row. Links asking for 5 and 12 give 12, even if a disabled source has one asking for 20.
void TDataSet::UpdateBufferCount() {
    int count = 1;
    for (TDataSource* source : FDataSources) {
        if (!source->Enabled()) continue;
        for (TDataLink* link : source->FDataLinks) count = std::max(count, link->BufferCount());
    }
    SetBufferCount(count);
}

void TDataSet::SetBufferCount(int Value) {
    if (Value == FBufferCount) return;
    // Nothing is allocated yet, so only the size is stored; AllocateBuffers will use it.
    if (FBuffers.empty()) {
        FBufferCount = Value;
        return;
    }
    if (Value < FBufferCount) {
        // Drop rows after the active record first, then before it.
        while (FRecordCount > Value) {
            // The active record survives the shrinking. Going from five rows with row 3 active to
            // two, row 4 is dropped first; then the first row is dropped twice and the active
            // index falls from 3 to 1.
            if (FActiveRecord < FRecordCount - 1) {
                if (FCurrentRecord == FRecordCount - 1) FCurrentRecord = -1;
                --FRecordCount;
            } else {
                MoveBuffer(0, FRecordCount - 1);
                --FRecordCount;
                --FActiveRecord;
                // The cursor's row number follows the shift by one. If the cursor stood on the
                // dropped row 0, it becomes -1, meaning that it matches no row.
                FCurrentRecord = FCurrentRecord == 0 ? -1 : (FCurrentRecord > 0 ? FCurrentRecord - 1 : -1);
            }
        }
        while (FBuffers.size() > static_cast<size_t>(Value) + 1) {
            TRecordBuffer buffer = FBuffers.back();
            FBuffers.pop_back();
            // FCalcBuffer may point at one of the released buffers and would dangle if it were not
            // cleared.
            if (buffer == FCalcBuffer) FCalcBuffer = nullptr;
            FreeRecordBuffer(buffer);
        }
        FBufferCount = Value;
    } else {
        while (FBuffers.size() < static_cast<size_t>(Value) + 1) FBuffers.push_back(AllocRecordBuffer());
        FBufferCount = Value;
        if (FState == dsBrowse && FRecordCount > 0) {
            // Filling up reads further records but does not move the user, so both end flags are
            // put back as they were. Rows added in front raise FActiveRecord, which keeps the same
            // record active.
            bool bof = FBOF, eof = FEOF;
            GetNextRecords();
            GetPriorRecords();
            FBOF = bof;
            FEOF = eof;
        }
    }
    if (Active()) DataEvent(deDataSetChange, 0);
}

void TDataSet::ClearBuffers() {
    FRecordCount = 0;
    FActiveRecord = 0;
    FCurrentRecord = -1;
    FBOF = true;
    FEOF = true;
}

// Declares buffer 0 to be the only row, with the cursor on it. The callers must have a record in
// that buffer already.
void TDataSet::ActivateBuffers() {
    FRecordCount = 1;
    FActiveRecord = 0;
    FCurrentRecord = 0;
    FBOF = false;
    FEOF = false;
}

// Moves one buffer and shifts those between, exchanging pointers rather than record contents. For
// buffers A B C D, moving 0 to 3 gives B C D A, and moving 3 to 0 gives D A B C.
void TDataSet::RotateBuffers(int From, int To) {
    auto first = FBuffers.begin();
    if (From < To)
        std::rotate(first + From, first + From + 1, first + To + 1);
    else
        std::rotate(first + To, first + From, first + From + 1);
}

void TDataSet::SetCurrentRecord(int Row) {
    if (FCurrentRecord == Row) return;
    InternalSetToRecord(FBuffers[static_cast<size_t>(Row)]);
    FCurrentRecord = Row;
}

void TDataSet::UpdateCursorPos() {
    if (FRecordCount > 0) SetCurrentRecord(FActiveRecord);
}

bool TDataSet::GetNextRecord() {
    // gmNext is relative to the cursor, which may stand on another row, so it is first put on the
    // last row of the window.
    if (FRecordCount > 0) SetCurrentRecord(FRecordCount - 1);
    // The read goes into the spare buffer, so a failed one leaves the rows as they were.
    if (GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmNext, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0)
        ActivateBuffers();
    else if (FRecordCount < FBufferCount)
        ++FRecordCount;
    else if (FRecordCount == 1)
        std::swap(FBuffers[0], FBuffers[1]);  // MoveBuffer(0, 1) of a window of one row
    else
        MoveBuffer(0, FRecordCount);  // a full window drops its first row
    // FActiveRecord is left alone here. In a full window the same index now shows the following
    // record, and MoveBy relies on that.
    FCurrentRecord = FRecordCount - 1;
    return true;
}

bool TDataSet::GetPriorRecord() {
    if (FRecordCount > 0) SetCurrentRecord(0);
    if (GetRecord(FBuffers[static_cast<size_t>(FRecordCount)], gmPrior, true) != grOK) {
        CursorPosChanged();
        return false;
    }
    if (FRecordCount == 0) {
        ActivateBuffers();
    } else {
        MoveBuffer(FRecordCount, 0);  // a full window drops its last row
        // While there is room, the new first row pushes the active record down by one, so its
        // index is raised to match. In a full window the index stays and the active record
        // changes.
        if (FRecordCount < FBufferCount) {
            ++FRecordCount;
            ++FActiveRecord;
        }
    }
    FCurrentRecord = 0;
    return true;
}

void TDataSet::GetNextRecords() {
    while (FRecordCount < FBufferCount && GetNextRecord()) {
    }
}

void TDataSet::GetPriorRecords() {
    while (FRecordCount < FBufferCount && GetPriorRecord()) {
    }
}

void TDataSet::FillFromFirst() {
    ClearBuffers();
    InternalFirst();
    CursorPosChanged();
    // The first call turns the empty window into one row; the later ones append behind it, so row
    // 0 stays active.
    GetNextRecord();
    GetNextRecords();
    // ActivateBuffers clears both flags, so they can be set only after the rows have been read.
    FBOF = true;
    FEOF = FRecordCount == 0;
}

void TDataSet::FillFromLast() {
    ClearBuffers();
    InternalLast();
    CursorPosChanged();
    // Each further row enters at the front and raises FActiveRecord, so the last record stays
    // active: three records end with row 2 active.
    GetPriorRecord();
    GetPriorRecords();
    FEOF = true;
    FBOF = FRecordCount == 0;
}

void TDataSet::KeepWindowAtLast() {
    FActiveRecord = FRecordCount > 0 ? FRecordCount - 1 : 0;
    FEOF = true;
    FBOF = FRecordCount == 0;
}

void TDataSet::First() {
    CheckBrowseMode();
    DoBeforeScroll();
    try {
        FillFromFirst();
    } catch (...) {
        // The window was cleared before the failure, so listeners must hear of the change even
        // though the exception goes on.
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMode();
    DoBeforeScroll();
    try {
        FillFromLast();
    } catch (...) {
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
    DoAfterScroll();
}

// Returns the signed number of records actually passed, which is smaller than asked when an end of
// the data is reached. Rows already in the window are used before others are fetched.
int64_t TDataSet::MoveBy(int64_t Distance) {
    CheckBrowseMode();
    int64_t moved = 0;
    DoBeforeScroll();
    if ((Distance > 0 && !FEOF) || (Distance < 0 && !FBOF)) {
        FBOF = false;
        FEOF = false;
        int scrolled = 0;  // rows the window moved, forward positive
        try {
            while (Distance > 0) {
                if (FActiveRecord < FRecordCount - 1) {
                    ++FActiveRecord;
                } else {
                    // Taken before the fetch, which may itself fill the window. With three full
                    // rows and row 2 active, MoveBy(2) fetches twice, leaves row 2 active and
                    // reports a scroll of 2.
                    bool full = FRecordCount >= FBufferCount;
                    if (!GetNextRecord()) {
                        // Set only when a read beyond the last record fails, so merely standing on
                        // the last record is not yet the end.
                        FEOF = true;
                        break;
                    }
                    if (full)
                        ++scrolled;
                    else
                        FActiveRecord = FRecordCount - 1;
                }
                --Distance;
                ++moved;
            }
            while (Distance < 0) {
                if (FActiveRecord > 0) {
                    --FActiveRecord;
                } else {
                    // When there is room, GetPriorRecord raises FActiveRecord to keep the old
                    // record active, and it has to be set back to 0 to reach the new one.
                    bool full = FRecordCount >= FBufferCount;
                    if (!GetPriorRecord()) {
                        FBOF = true;
                        break;
                    }
                    if (full)
                        --scrolled;
                    else
                        FActiveRecord = 0;
                }
                ++Distance;
                --moved;
            }
        } catch (...) {
            DataEvent(deDataSetScroll, scrolled);
            throw;
        }
        DataEvent(deDataSetScroll, scrolled);
    }
    DoAfterScroll();
    return moved;
}

void TDataSet::Resync(TResyncMode Mode) {
    // The record is read into the spare buffer first, so with rmExact a missing record raises its
    // error before the rows are rearranged.
    TRecordBuffer spare = FBuffers[static_cast<size_t>(FRecordCount)];
    if (Mode.Contains(rmExact)) {
        CursorPosChanged();
        if (GetRecord(spare, gmCurrent, true) != grOK) DatabaseError(u"Record not found", this);
    } else if (GetRecord(spare, gmCurrent, false) != grOK && GetRecord(spare, gmNext, false) != grOK &&
               GetRecord(spare, gmPrior, false) != grOK) {
        ClearBuffers();
        DataEvent(deDataSetChange, 0);
        return;
    }
    // Counts the rows wanted above the record. Centring in ten buffers gives (10 - 1) / 2 = 4;
    // otherwise the record aims for its former row. It must be computed before ActivateBuffers
    // resets FActiveRecord.
    int count = Mode.Contains(rmCenter) ? (FBufferCount - 1) / 2 : FActiveRecord;
    // Brings the record just read to index 0, where ActivateBuffers expects the only row.
    MoveBuffer(FRecordCount, 0);
    ActivateBuffers();
    try {
        while (count > 0 && GetPriorRecord()) --count;
        // Rows after the record fill the remaining space. If the data ends too soon, the second
        // call adds more rows above, so the record may end up lower than planned.
        GetNextRecords();
        GetPriorRecords();
    } catch (...) {
        DataEvent(deDataSetChange, 0);
        throw;
    }
    DataEvent(deDataSetChange, 0);
}

}  // namespace platform
