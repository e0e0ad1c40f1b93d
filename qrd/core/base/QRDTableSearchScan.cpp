// The scans of a search: the cursor's own order, the cursor's index, or another
// index whose records are put back into the cursor's order, each record checked
// against every condition the scan itself does not guarantee.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <vector>

#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDIndex.h"
#include "qrd/core/base/QRDRecordBitmap.h"
#include "qrd/core/base/QRDRecordManager.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableSearch.h"
#include "qrd/foundation/QRDDeferredFields.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// Finds the next record that matches a search, or marks all matching records in a bitmap.
// ScanRecords sets up one buffer, points the expressions at it and picks a scan. Two scans already
// run in the cursor's order and can stop at the first match; the other two walk a foreign index,
// so they normally read its whole range and keep the match nearest to the current record, or
// collect and sort. Start and end conditions are left to the index and skipped in the record
// checks. A scan that fills the bitmap returns false at its end, so false does not mean that
// nothing matched.
constexpr int32_t MsgInvalidConditionNumber = 64934;  // "Invalid condition number = %d, count = %d"
constexpr int32_t MsgCannotFindPosition = 64935;      // "Cannot find record position in index %d, RecordID = %d %d"
constexpr int32_t MsgNilPointer = 64980;              // "Nil pointer occured"

[[noreturn]] void RaiseNoPosition(int32_t Code, int32_t IndexID, const TQRDRecordID& RecordID) {
    RaiseQRDError(Code, MsgCannotFindPosition,
                  {IndexID, RecordID.PageNo, static_cast<int32_t>(RecordID.PageItemNo)});
}

// The pointer can be set while the callable behind it is empty, so both are tested.
bool HasFilterRecord(const TQRDScanRequest& Request) {
    return Request.FilterRecord != nullptr && static_cast<bool>(*Request.FilterRecord);
}

// The scan's record buffer: a buffer of the table's pool, or, while a record
// filter reads it, a whole record buffer of the cursor, zero-filled.
class TScanBuffer {
public:
    TScanBuffer(TQRDTableData& TableData, const TQRDScanRequest& Request) {
        TQRDRecordBufferCache* pool = TableData.RecordBufferCache();
        // A record filter makes the cursor's buffer win even when the table has a pool. Without a
        // cursor the pool is used, and without either a vector of the record size. Just one of the
        // three owns FBuffer.
        if ((HasFilterRecord(Request) || pool == nullptr) && Request.Cursor != nullptr) {
            FCursor = Request.Cursor;
            FBuffer = FCursor->AllocateRecordBuffer();
            std::memset(FBuffer, 0, static_cast<size_t>(FCursor->RecordBufferSize()));
        } else if (pool != nullptr) {
            FPool = pool;
            FBuffer = pool->GetBuffer();
        } else {
            FOwn.assign(static_cast<size_t>(TableData.GetRecordSize()), 0);
            FBuffer = FOwn.data();
        }
    }
    // Gives the buffer back to whoever supplied it; the vector frees itself. An exception leaving
    // a destructor would end the program, hence the catch.
    ~TScanBuffer() {
        try {
            if (FCursor != nullptr)
                FCursor->FreeRecordBuffer(FBuffer);
            else if (FPool != nullptr)
                FPool->FreeBuffer(FBuffer);
        } catch (...) {
            // Released or refused; nothing more can be done here.
        }
    }
    TScanBuffer(const TScanBuffer&) = delete;
    TScanBuffer& operator=(const TScanBuffer&) = delete;
    uint8_t* Data() const { return FBuffer; }

private:
    TQRDCursor* FCursor = nullptr;
    TQRDRecordBufferCache* FPool = nullptr;
    std::vector<uint8_t> FOwn;
    uint8_t* FBuffer = nullptr;
};

// The texts a scan in the cursor's order leaves unread until a condition reads one
// (a record's texts are separate items, most records fail on other columns first).
// Only in physical order (an index's step reads the record's key, texts included, from
// the buffer) and where nothing but expressions reads the record: a record filter or a
// key condition reads the buffer directly.
class TScanDeferredFields final : public TQRDDeferredFields {
public:
    // Whether to defer is settled once per scan, so a later SetEnabled does not change a scan
    // already under way.
    explicit TScanDeferredFields(const TQRDScanRequest& Request) : FOn(CanDefer(Request)) {}
    ~TScanDeferredFields() override { Skip(); }
    TScanDeferredFields(const TScanDeferredFields&) = delete;
    TScanDeferredFields& operator=(const TScanDeferredFields&) = delete;

    // What the next record read is asked for: nil when the scan reads whole records.
    TQRDDeferredFields* ForRead() {
        if (!FOn) return nullptr;
        // Skip comes before the reset, because Armed() still speaks of the record before, which is
        // counted at this point.
        Skip();
        Items.clear();
        Reader = nullptr;
        return this;
    }
    // After a read: the record's skipped texts wait for the buffer's first field read.
    void Wait(uint8_t* Buffer) {
        if (FOn) Arm(Buffer);
    }

    static bool Enabled() { return FEnabled.load(std::memory_order_relaxed); }
    // Returns the earlier setting, so a caller can put it back.
    static bool SetEnabled(bool Value) { return FEnabled.exchange(Value); }
    static int64_t Skipped() { return FSkipped.load(); }

private:
    // The record before is left: its texts were never read when it is still armed.
    void Skip() noexcept {
        // Counts records, not texts: a record with three unread texts adds 1. Release follows in
        // either case, also for a record whose texts were read.
        if (Armed()) FSkipped.fetch_add(1, std::memory_order_relaxed);
        Release();
    }
    static bool CanDefer(const TQRDScanRequest& Request) {
        if (!Enabled() || Request.CursorIndexID != -1 || HasFilterRecord(Request)) return false;
        const TQRDScanSearchConditionArray& conditions = *Request.Conditions;
        for (int32_t i = 0; i < conditions.Count(); ++i) {
            // The start and end conditions are not checked against the buffer, so they do not
            // stand in the way of deferring.
            if (i == Request.StartNo || i == Request.EndNo) continue;
            if (conditions.Items[static_cast<size_t>(i)]->Expression == nullptr) return false;
        }
        return true;
    }

    // One switch and one counter serve all scans of the program, on whatever thread, hence the
    // atomics. Neither guards other data, so relaxed access is enough.
    static inline std::atomic<bool> FEnabled{true};
    static inline std::atomic<int64_t> FSkipped{0};
    bool FOn;
};

// An index's search state, freed by its index.
class TSearchInfoGuard {
public:
    // The state is created once and handed to each FindRecord call of a scan, so the guard has to
    // live as long as the loop.
    explicit TSearchInfoGuard(TQRDIndex* Index) : FIndex(Index), FInfo(Index->CreateSearchInfo()) {}
    ~TSearchInfoGuard() {
        try {
            FIndex->FreeSearchInfo(FInfo);
        } catch (...) {
        }
    }
    TSearchInfoGuard(const TSearchInfoGuard&) = delete;
    TSearchInfoGuard& operator=(const TSearchInfoGuard&) = delete;
    TQRDIndexSearchInfo* Get() const { return FInfo; }

private:
    TQRDIndex* FIndex;
    TQRDIndexSearchInfo* FInfo;
};

// Position objects of one index, freed by that index.
class TPositions {
public:
    explicit TPositions(TQRDIndex* Index) : FIndex(Index) {}
    ~TPositions() {
        for (TQRDIndexPosition*& position : Items) {
            try {
                if (position != nullptr) FIndex->FreeIndexPosition(position);
            } catch (...) {
            }
        }
    }
    TPositions(const TPositions&) = delete;
    TPositions& operator=(const TPositions&) = delete;

    // A new position, owned by the list until Release.
    TQRDIndexPosition* Create() {
        // The slot is made before the position: if growing the list fails, no position exists yet
        // to be lost, and if creating fails, the destructor skips the null slot.
        Items.push_back(nullptr);
        Items.back() = FIndex->CreateIndexPosition();
        return Items.back();
    }
    // Takes the position off the list before freeing it, so that the destructor does not free it a
    // second time. Null is ignored, which lets a caller release a best position it does not have
    // yet.
    void Release(TQRDIndexPosition*& Position) {
        if (Position == nullptr) return;
        const auto it = std::find(Items.begin(), Items.end(), Position);
        if (it != Items.end()) Items.erase(it);
        FIndex->FreeIndexPosition(Position);
    }

    std::vector<TQRDIndexPosition*> Items;

private:
    TQRDIndex* FIndex;
};

// Puts the record filter's dataset cursor buffer back however the filter ends.
class TCurrentBufferRestore {
public:
    explicit TCurrentBufferRestore(TQRDCursor* Handle) : FHandle(Handle), FSaved(Handle->CurrentRecordBuffer()) {}
    ~TCurrentBufferRestore() { FHandle->SetCurrentRecordBuffer(FSaved); }
    TCurrentBufferRestore(const TCurrentBufferRestore&) = delete;
    TCurrentBufferRestore& operator=(const TCurrentBufferRestore&) = delete;

private:
    TQRDCursor* FHandle;
    uint8_t* FSaved;
};

}  // namespace

// ---- Checks of one record ----

bool TQRDTableSearch::KeySatisfiesCondition(uint8_t* RecordBuffer, const TQRDScanSearchCondition& Condition) {
    // The record stands on the left, so a positive order means that it lies above the key. Only
    // KeyFieldCount fields count: against the key (5), a record (5,3) compares as 0 and passes
    // scEqual and scLowerEqual but not scGreater.
    const int32_t order = CompareByIndex(Condition.IndexID, RecordBuffer, Condition.KeyRecordBuffer,
                                         Condition.KeyFieldCount);
    switch (Condition.Condition) {
        case scEqual: return order == 0;
        case scLower: return order < 0;
        case scGreater: return order > 0;
        case scLowerEqual: return order <= 0;
        case scGreaterEqual: return order >= 0;
        // A condition without a comparison, such as scNone, rejects the record.
        default: return false;
    }
}

// Tells an index scan whether entries have to be read at all. When only the start and end
// conditions and empty expressions are present, the index alone decides and no record is read for
// checking.
bool TQRDTableSearch::NeedsRecordCheck(const TQRDScanRequest& Request) {
    if (HasFilterRecord(Request)) return true;
    const TQRDScanSearchConditionArray& conditions = *Request.Conditions;
    for (int32_t i = 0; i < conditions.Count(); ++i) {
        if (i == Request.StartNo || i == Request.EndNo) continue;
        const TQRDScanSearchCondition& condition = *conditions.Items[static_cast<size_t>(i)];
        if (condition.Expression == nullptr || !condition.Expression->IsEmpty()) return true;
    }
    return false;
}

bool TQRDTableSearch::RecordMatchesConditions(const TQRDScanRequest& Request, uint8_t* RecordBuffer) {
    const TQRDScanSearchConditionArray& conditions = *Request.Conditions;
    for (int32_t i = 0; i < conditions.Count(); ++i) {
        if (i == Request.StartNo || i == Request.EndNo) continue;
        const TQRDScanSearchCondition& condition = *conditions.Items[static_cast<size_t>(i)];
        // An expression takes its values from the buffer assigned in ScanRecords, not from
        // RecordBuffer, so both must be the same buffer.
        if (condition.Expression != nullptr) {
            if (!condition.Expression->IsEmpty() && !condition.Expression->GetResult()) return false;
        } else if (!KeySatisfiesCondition(RecordBuffer, condition)) {
            return false;
        }
    }
    // The filter comes last and sees only records that passed all the conditions.
    if (!HasFilterRecord(Request)) return true;
    if (Request.Dataset == nullptr) RaiseQRDError(11635, MsgNilPointer);
    TQRDCursor* handle = Request.Dataset->Handle();
    if (handle == nullptr) RaiseQRDError(11636, MsgNilPointer);
    TCurrentBufferRestore restore(handle);
    return (*Request.FilterRecord)(RecordBuffer, Request.Dataset);
}

// ---- Reading ----

bool TQRDTableSearch::ReadCurrent(const TQRDScanRequest& Request, int32_t IndexID, const TQRDRecordID& RecordID,
                                  uint8_t* Buffer, TQRDRecordID* ReadID) {
    TQRDNavigationInfo info;
    info.GetRecordMode = grmCurrent;
    info.IndexID = IndexID;
    info.RecordID = RecordID;
    info.RecordBuffer = Buffer;
    FTableData->ReadRecord(Request.SessionID, info);
    // Handed out even when the read did not succeed. The record delivered can differ from the one
    // asked for, and the caller compares the two.
    if (ReadID != nullptr) *ReadID = info.RecordID;
    return info.GetRecordResult == grrOK;
}

bool TQRDTableSearch::AcceptIndexRecord(const TQRDScanRequest& Request, bool Check, const TQRDRecordID& RecordID,
                                        uint8_t* Buffer, bool& Read) {
    // Read tells the caller whether Buffer now holds this record. It stays false for an entry
    // accepted unchecked, and is true also for a record that was read and then rejected.
    Read = false;
    if (!Check) return true;
    // A record the index still lists but another session has just removed is skipped.
    if (!ReadCurrent(Request, -1, RecordID, Buffer)) return false;
    Read = true;
    return RecordMatchesConditions(Request, Buffer);
}

// ---- The scans ----

bool TQRDTableSearch::ScanRecords(const TQRDScanRequest& Request) {
    TQRDScanSearchConditionArray& conditions = *Request.Conditions;
    // With two conditions, StartNo may be 0 or 1, and 2 raises the error. -1 passes and means that
    // no index condition was chosen.
    if (Request.StartNo >= conditions.Count())
        RaiseQRDError(10382, MsgInvalidConditionNumber, {Request.StartNo, conditions.Count()});
    // Nothing limits the search, so the bitmap is left as it is instead of having each record
    // marked.
    if (Request.StartNo == -1 && Request.RecordBitmap != nullptr && conditions.Count() == 0 &&
        !HasFilterRecord(Request))
        return false;
    TScanBuffer buffer(*FTableData, Request);
    // Done once for the whole scan: the buffer stays the same while its content changes from
    // record to record.
    for (const auto& condition : conditions.Items)
        if (condition->Expression != nullptr) condition->Expression->AssignCursorBuffer(buffer.Data());
    // This test must come first, as the ones below use StartNo as a position in the list.
    if (Request.StartNo == -1) return ScanInCursorOrder(Request, buffer.Data());
    if (Request.CursorIndexID == -1) return ScanIndexInRecordIDOrder(Request, buffer.Data());
    if (conditions.Items[static_cast<size_t>(Request.StartNo)]->IndexID == Request.CursorIndexID)
        return ScanInCursorIndex(Request, buffer.Data());
    return ScanIndexInOtherIndexOrder(Request, buffer.Data());
}

bool TQRDTableSearch::SetDeferredTextReads(bool Enabled) { return TScanDeferredFields::SetEnabled(Enabled); }

int64_t TQRDTableSearch::RecordsWithTextsUnread() { return TScanDeferredFields::Skipped(); }

bool TQRDTableSearch::ScanInCursorOrder(const TQRDScanRequest& Request, uint8_t* Buffer) {
    TQRDNavigationInfo info;
    info.IndexID = Request.CursorIndexID;
    info.RecordID = Request.RecordID;
    info.RecordBuffer = Buffer;
    info.GetRecordMode = Request.GoForward ? grmNext : grmPrior;
    // A restart begins at the first record going forward and at the last going backward; without
    // one, the read moves on from RecordID.
    info.FirstPosition = Request.GoForward && Request.Restart;
    info.LastPosition = Request.Restart && !Request.GoForward;
    // Consecutive records share their pages: the run keeps them from one read to the next.
    TQRDReadRun run(FTableData->RecordManager());
    TScanDeferredFields deferred(Request);
    for (;;) {
        {
            // The inner block ends the request right after the read, before the conditions are
            // evaluated.
            TQRDDeferredFields::TRequest request(deferred.ForRead());
            FTableData->ReadRecord(Request.SessionID, info);
        }
        // With a bitmap this is the normal way out, once the records are used up.
        if (info.GetRecordResult != grrOK) return false;
        // Cleared after the first read; left set, they would ask for the first or last record
        // again. info.RecordID carries the place from one read to the next.
        info.FirstPosition = false;
        info.LastPosition = false;
        // Must stand between the read and the conditions, since a condition's field read is what
        // fetches the waiting texts.
        deferred.Wait(Buffer);
        if (!RecordMatchesConditions(Request, Buffer)) continue;
        if (Request.RecordBitmap != nullptr) {
            Request.RecordBitmap->ShowRecord(info.RecordID);
            continue;
        }
        if (Request.ResultRecordID != nullptr) *Request.ResultRecordID = info.RecordID;
        return true;
    }
}

bool TQRDTableSearch::ScanInCursorIndex(const TQRDScanRequest& Request, uint8_t* Buffer) {
    TQRDIndex* index = FTableData->IndexManager()->OpenIndex(Request.CursorIndexID);
    TSearchInfoGuard searchInfo(index);
    // Going on from a known record needs its content in the buffer, as an index step takes the key
    // from there. If that record cannot be read, the scan finds nothing.
    if (!Request.Restart && !ReadCurrent(Request, Request.CursorIndexID, Request.RecordID, Buffer)) return false;
    const TQRDScanSearchCondition* start = Request.Conditions->Items[static_cast<size_t>(Request.StartNo)].get();
    const TQRDScanSearchCondition* end =
        Request.EndNo >= 0 ? Request.Conditions->Items[static_cast<size_t>(Request.EndNo)].get() : nullptr;
    const bool check = NeedsRecordCheck(Request);
    TQRDRecordID recordID = Request.RecordID;
    bool restart = Request.Restart;
    while (index->FindRecord(Request.SessionID, restart, Request.GoForward, start, end, Buffer, recordID,
                             searchInfo.Get())) {
        // Cleared before the checks, so that a rejected entry does not send the next call back to
        // the start of the range.
        restart = false;
        bool read = false;
        if (!AcceptIndexRecord(Request, check, recordID, Buffer, read)) continue;
        if (Request.RecordBitmap != nullptr) {
            // Entries arrive in the cursor's order already, so no sorting follows.
            Request.RecordBitmap->ShowRecord(recordID);
            continue;
        }
        if (Request.ResultRecordID != nullptr) *Request.ResultRecordID = recordID;
        return true;
    }
    return false;
}

// The index delivers records by key while the cursor goes by record ID, so a later entry may still
// be the nearer one. Unless the first match is enough, the whole range is read.
bool TQRDTableSearch::ScanIndexInRecordIDOrder(const TQRDScanRequest& Request, uint8_t* Buffer) {
    const TQRDScanSearchCondition* start = Request.Conditions->Items[static_cast<size_t>(Request.StartNo)].get();
    const TQRDScanSearchCondition* end =
        Request.EndNo >= 0 ? Request.Conditions->Items[static_cast<size_t>(Request.EndNo)].get() : nullptr;
    TQRDIndex* index = FTableData->IndexManager()->OpenIndex(start->IndexID);
    TSearchInfoGuard searchInfo(index);
    const bool check = NeedsRecordCheck(Request);
    const int32_t direction = Request.GoForward ? 1 : -1;
    bool found = false;
    TQRDRecordID best;
    TQRDRecordID recordID = Request.RecordID;
    // The range is walked from its beginning even when the search goes on from a record;
    // Request.Restart only decides below which records count.
    bool restart = true;
    while (index->FindRecord(Request.SessionID, restart, Request.GoForward, start, end, Buffer, recordID,
                             searchInfo.Get())) {
        restart = false;
        bool read = false;
        if (!AcceptIndexRecord(Request, check, recordID, Buffer, read)) continue;
        // Comes before the bitmap test, so this mode returns a record and marks none. The record
        // is the first in the index's order and need not lie past the current one.
        if (Request.StopAtFirstFoundRecord) {
            found = true;
            best = recordID;
            break;
        }
        if (Request.RecordBitmap != nullptr) {
            Request.RecordBitmap->ShowRecord(recordID);
            continue;
        }
        // Multiplying by direction turns both comparisons round for a backward search. Forward
        // from record 10 with matches 12, 7, 11: 12 becomes best, 7 is behind and skipped, 11 is
        // nearer and replaces 12.
        if (!Request.Restart && FTableData->CompareRecordID(recordID, Request.RecordID) * direction <= 0) continue;
        if (!found || FTableData->CompareRecordID(recordID, best) * direction < 0) {
            best = recordID;
            found = true;
        }
    }
    if (Request.RecordBitmap != nullptr && !Request.StopAtFirstFoundRecord) {
        // The records were marked in the index's order and are put into record ID order here,
        // unless the caller does without an order.
        if (!Request.RandomOrder) Request.RecordBitmap->VisibleRecords()->Sort();
        return false;
    }
    if (found && Request.ResultRecordID != nullptr) *Request.ResultRecordID = best;
    return found;
}

// Neither the keys of the scanned index nor record IDs give the cursor's order here, so each match
// is located in the cursor's index and these positions are compared. The positions belong to the
// cursor's index, which also has to free them.
bool TQRDTableSearch::ScanIndexInOtherIndexOrder(const TQRDScanRequest& Request, uint8_t* Buffer) {
    const TQRDScanSearchCondition* start = Request.Conditions->Items[static_cast<size_t>(Request.StartNo)].get();
    const TQRDScanSearchCondition* end =
        Request.EndNo >= 0 ? Request.Conditions->Items[static_cast<size_t>(Request.EndNo)].get() : nullptr;
    const int32_t cursorIndexID = Request.CursorIndexID;
    TQRDIndex* cursorIndex = FTableData->IndexManager()->OpenIndex(cursorIndexID);
    TQRDIndex* index = FTableData->IndexManager()->OpenIndex(start->IndexID);
    TPositions positions(cursorIndex);

    TQRDIndexPosition* current = nullptr;
    if (!Request.Restart) {
        TQRDRecordID readID;
        bool read = false;
        // A failure to read the current record is reported as a missing position, whichever way
        // the read failed.
        try {
            read = ReadCurrent(Request, cursorIndexID, Request.RecordID, Buffer, &readID);
        } catch (const EQRDException&) {
            read = false;
        }
        if (!read) RaiseNoPosition(10387, cursorIndexID, Request.RecordID);
        // The read may deliver another record than the one asked for, whose position would be the
        // wrong place to go on from.
        if (!(readID == Request.RecordID)) RaiseNoPosition(10415, cursorIndexID, Request.RecordID);
        current = positions.Create();
        if (!cursorIndex->GetIndexPosition(Request.SessionID, Request.RecordID, Buffer, current))
            RaiseNoPosition(10386, cursorIndexID, Request.RecordID);
    }

    TSearchInfoGuard searchInfo(index);
    const bool check = NeedsRecordCheck(Request);
    const bool collect = Request.RecordBitmap != nullptr && !Request.StopAtFirstFoundRecord;
    const int32_t direction = Request.GoForward ? 1 : -1;
    std::vector<TQRDRecordID> collected;
    bool found = false;
    TQRDRecordID best;
    TQRDIndexPosition* bestPosition = nullptr;
    TQRDRecordID recordID = Request.RecordID;
    bool restart = true;
    while (index->FindRecord(Request.SessionID, restart, Request.GoForward, start, end, Buffer, recordID,
                             searchInfo.Get())) {
        restart = false;
        bool read = false;
        if (!AcceptIndexRecord(Request, check, recordID, Buffer, read)) continue;
        if (Request.StopAtFirstFoundRecord) {
            found = true;
            best = recordID;
            break;
        }
        // The position in the cursor's index is made from the record's key.
        if (!read && !ReadCurrent(Request, -1, recordID, Buffer)) continue;
        TQRDIndexPosition* position = positions.Create();
        if (!cursorIndex->GetIndexPosition(Request.SessionID, recordID, Buffer, position))
            RaiseNoPosition(Request.RecordBitmap != nullptr ? 11331 : 10432, cursorIndexID, recordID);
        // In this mode no position is released, so the list grows in step with collected, with
        // current, if there is one, in front.
        if (collect) {
            collected.push_back(recordID);
            continue;
        }
        // Strictly past, so the current record itself is not found again. After a restart there is
        // no current position and all matches qualify.
        const bool pastCurrent =
            current == nullptr || cursorIndex->CompareRecordPositionsInIndex(position, current) * direction > 0;
        if (pastCurrent &&
            (bestPosition == nullptr ||
             cursorIndex->CompareRecordPositionsInIndex(position, bestPosition) * direction < 0)) {
            // Releasing the loser each time keeps at most three positions alive: current, best and
            // the one being tested.
            positions.Release(bestPosition);
            bestPosition = position;
            best = recordID;
            found = true;
        } else {
            positions.Release(position);
        }
    }
    if (collect) {
        // Takes the last positions, as many as records were collected: with a current position and
        // three records, the list holds four and the last three are used. These are copied
        // pointers; the list still owns the positions.
        std::vector<TQRDIndexPosition*> order(positions.Items.end() - static_cast<std::ptrdiff_t>(collected.size()),
                                              positions.Items.end());
        // Sorts upward in the cursor's index whatever the search direction.
        if (!Request.RandomOrder) SortRecordIDsByIndexPositions(collected, order, cursorIndex);
        for (const TQRDRecordID& id : collected) Request.RecordBitmap->ShowRecord(id);
        // The list now follows the cursor's index and not the record IDs, so it must not count as
        // sorted.
        if (!Request.RandomOrder) Request.RecordBitmap->VisibleRecords()->Sorted = false;
        return false;
    }
    if (found && Request.ResultRecordID != nullptr) *Request.ResultRecordID = best;
    return found;
}

// Reorders both lists alike by sorting a list of subscripts first. Positions must be as long as
// RecordIDs, entry i belonging to record i. Records A, B, C at places 3, 1, 2 give the subscripts
// 1, 2, 0 and so B, C, A. Records with equal positions may end up in either order.
void SortRecordIDsByIndexPositions(std::vector<TQRDRecordID>& RecordIDs, std::vector<TQRDIndexPosition*>& Positions,
                                   TQRDIndex* Index) {
    if (RecordIDs.size() < 2) return;
    std::vector<size_t> order(RecordIDs.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t A, size_t B) {
        return Index->CompareRecordPositionsInIndex(Positions[A], Positions[B]) < 0;
    });
    std::vector<TQRDRecordID> ids(RecordIDs.size());
    std::vector<TQRDIndexPosition*> positions(Positions.size());
    for (size_t i = 0; i < order.size(); ++i) {
        ids[i] = RecordIDs[order[i]];
        positions[i] = Positions[order[i]];
    }
    RecordIDs = std::move(ids);
    Positions = std::move(positions);
}

}  // namespace qrd
