// The table data's record search, second half: the four scans (the table in the
// cursor's order, the cursor's own index, another index in record order, another index
// in the cursor's index order), the test of each candidate record, and Locate and
// FindKey.

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBitmap.h"
#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/core/base/QR4TableDataParts.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

constexpr int32_t MsgInvalidConditionNumber = 64378;  // "Invalid condition number = %d, count = %d"
constexpr int32_t MsgRecordPosition = 64379;          // "Cannot find record position in index %d, ..."

// Each caller passes its own code, so the code tells which step of the position lookup failed,
// while the text names the index and the record.
[[noreturn]] void RaisePositionError(int32_t Code, int32_t IndexID, const TQR4RecordID& RecordID) {
    RaiseQR4Error(Code, MsgRecordPosition, {IndexID, RecordID.PageNo, int32_t{RecordID.PageItemNo}});
}

// The scratch buffer of one scan: from the table's buffer cache, or, while the cursor
// has a record filter, a whole zero-filled record buffer of the cursor, since the
// filter reads the bookmark and calculated fields of the buffer it gets.
class TScanBuffer {
public:
    // The source is chosen once: the cursor when it has a record filter, else the cache, else a
    // block of its own when the table has no cache. One buffer serves a whole scan, so each read
    // overwrites the record before it.
    TScanBuffer(TQR4RecordBufferCache* Cache, TQR4Cursor* Cursor, int32_t RecordSize) : FCache(Cache) {
        if (Cursor != nullptr && Cursor->FilterRecord) {
            FCursor = Cursor;
            FBuffer = Cursor->AllocateRecordBuffer();
            std::memset(FBuffer, 0, static_cast<size_t>(Cursor->FRecordBufferSize));
        } else if (Cache != nullptr) {
            FBuffer = Cache->GetBuffer();
        } else {
            FOwn = std::make_unique<TQR4MemoryBlock>(*MemoryManager, RecordSize, true);
            FBuffer = static_cast<uint8_t*>(FOwn->Data());
        }
    }
    ~TScanBuffer() {
        // FCache is set whichever source was used, so the cursor must be tested first; otherwise
        // its buffer would be handed to the cache. A block of its own is released by FOwn.
        if (FCursor != nullptr)
            FCursor->FreeRecordBuffer(FBuffer);
        else if (FOwn == nullptr && FCache != nullptr)
            FCache->FreeBuffer(FBuffer);
    }
    TScanBuffer(const TScanBuffer&) = delete;
    TScanBuffer& operator=(const TScanBuffer&) = delete;
    uint8_t* Get() const { return FBuffer; }

private:
    TQR4RecordBufferCache* FCache;
    TQR4Cursor* FCursor = nullptr;
    std::unique_ptr<TQR4MemoryBlock> FOwn;
    uint8_t* FBuffer = nullptr;
};

// The search info of an index scan, freed by its index.
class TSearchInfoGuard {
public:
    // One info serves all the FindRecord calls of a scan, so the guard must live as long as the
    // loop, and the index must outlive the guard.
    explicit TSearchInfoGuard(TQR4Index* Index) : FIndex(Index), FInfo(Index->CreateSearchInfo()) {}
    ~TSearchInfoGuard() { FIndex->FreeSearchInfo(FInfo); }
    TSearchInfoGuard(const TSearchInfoGuard&) = delete;
    TSearchInfoGuard& operator=(const TSearchInfoGuard&) = delete;
    TQR4IndexSearchInfo* Get() const { return FInfo; }

private:
    TQR4Index* FIndex;
    TQR4IndexSearchInfo* FInfo;
};

// Positions made by an index, freed by it unless taken.
class TPositionGuard {
public:
    explicit TPositionGuard(TQR4Index* Index) : FIndex(Index) {}
    ~TPositionGuard() {
        for (TQR4IndexPosition*& position : Positions)
            if (position != nullptr) FIndex->FreeIndexPosition(position);
    }
    TPositionGuard(const TPositionGuard&) = delete;
    TPositionGuard& operator=(const TPositionGuard&) = delete;
    // The empty slot is added before the position is made. If the vector cannot grow, there is no
    // position to lose yet, and if the creation throws, the destructor skips the null.
    TQR4IndexPosition* Make() {
        Positions.push_back(nullptr);
        Positions.back() = FIndex->CreateIndexPosition();
        return Positions.back();
    }
    // Gives a position back early, so that a long scan does not keep one for each match. A pointer
    // that is not in the list is ignored.
    void Free(TQR4IndexPosition* Position) {
        auto at = std::find(Positions.begin(), Positions.end(), Position);
        if (at == Positions.end()) return;
        FIndex->FreeIndexPosition(*at);
        Positions.erase(at);
    }
    std::vector<TQR4IndexPosition*> Positions;

private:
    TQR4Index* FIndex;
};

// Reads one record by its id. As the mode is current, ReadRecord goes to the record manager
// whatever IndexID is given.
TQR4NavigationInfo CurrentRead(int32_t SessionID, int32_t IndexID, const TQR4RecordID& RecordID, uint8_t* Buffer) {
    TQR4NavigationInfo info;
    info.SessionID = SessionID;
    info.GetRecordMode = grmCurrent;
    info.IndexID = IndexID;
    info.RecordID = RecordID;
    info.RecordBuffer = Buffer;
    return info;
}

}  // namespace

// Picks the scan from two things: whether a condition can drive an index (StartNo, -1 for none)
// and in which order the cursor sees its records.
bool TQR4TableData::ScanByConditions(TQR4ScanSearchConditionArray& Array, const TQR4ScanRequest& Request) {
    // Condition numbers start at 0: with 2 conditions, 0 and 1 are valid and 2 raises.
    if (Request.StartNo >= Array.Count())
        RaiseQR4Error(10382, MsgInvalidConditionNumber, {Request.StartNo, Array.Count()});
    TScanBuffer buffer(FRecordBufferCache.get(), Request.Cursor, GetRecordSize());
    // All expressions are tied to the scan's buffer once, here, and IsRecordMatching relies on
    // that. The buffer goes back when this call returns, so an expression must be given another
    // one before it is evaluated again.
    for (const auto& item : Array.Items)
        if (item->Expression != nullptr) item->Expression->AssignCursorBuffer(buffer.Get());
    if (Request.StartNo == -1) return ScanTable(Array, Request, buffer.Get());
    // Without an index on the cursor, matches must come out in record order, though the driving
    // index finds them by key.
    if (Request.CursorIndexID == -1) return ScanIndexInRecordOrder(Array, Request, buffer.Get());
    // The driving index is also the cursor's order, so the first match met is the answer and
    // nothing has to be compared or sorted.
    if (Array.Items[Request.StartNo]->IndexID == Request.CursorIndexID)
        return ScanCursorIndex(Array, Request, buffer.Get());
    return ScanIndexInCursorOrder(Array, Request, buffer.Get());
}

// Compares the record with the condition's key, the record on the left. For scLower with key 10, a
// record of 7 gives a negative result and is met, while 10 gives 0 and is not. A condition outside
// the five is not met.
bool TQR4TableData::IsKeyConditionMet(const TQR4ScanSearchCondition& Condition, const uint8_t* RecordBuffer) {
    const int32_t cmp = FIndexManager->CompareRecordBuffersByIndex(
        Condition.IndexID, RecordBuffer, static_cast<const uint8_t*>(Condition.KeyRecordBuffer),
        Condition.KeyFieldCount);
    switch (Condition.Condition) {
        case scEqual: return cmp == 0;
        case scLower: return cmp < 0;
        case scGreater: return cmp > 0;
        case scLowerEqual: return cmp <= 0;
        case scGreaterEqual: return cmp >= 0;
        default: return false;
    }
}

// Tells whether finding an entry in the index is proof enough. The start and end conditions are
// kept by the index search itself, so another condition or a record filter is what makes a check
// needed. Of conditions 0, 1 and 2 with start 0 and end 2, just 1 counts.
bool TQR4TableData::IsRecordCheckNeeded(TQR4ScanSearchConditionArray& Array, int32_t StartNo, int32_t EndNo,
                                        TQR4Cursor* Cursor) {
    for (int32_t i = 0; i < Array.Count(); ++i) {
        if (i == StartNo || i == EndNo) continue;
        const TQR4ScanSearchCondition& item = *Array.Items[i];
        // An empty expression refuses nothing, so it does not force a check. A condition without
        // an expression is a key condition and does.
        if (item.Expression == nullptr || !item.Expression->IsEmpty()) return true;
    }
    return Cursor != nullptr && static_cast<bool>(Cursor->FilterRecord);
}

bool TQR4TableData::IsRecordMatching(TQR4ScanSearchConditionArray& Array, int32_t StartNo, int32_t EndNo,
                                     const uint8_t* RecordBuffer, TQR4Cursor* Cursor) {
    for (int32_t i = 0; i < Array.Count(); ++i) {
        // With both numbers -1, as ScanTable passes them, no condition is skipped.
        if (i == StartNo || i == EndNo) continue;
        const TQR4ScanSearchCondition& item = *Array.Items[i];
        if (item.Expression != nullptr) {
            // The expression reads the buffer assigned in ScanByConditions, not the RecordBuffer
            // argument; the two must be the same buffer, as they are in the scans.
            if (!item.Expression->IsEmpty() && !item.Expression->GetResult()) return false;
        } else if (!IsKeyConditionMet(item, RecordBuffer)) {
            return false;
        }
    }
    if (Cursor == nullptr || !Cursor->FilterRecord) return true;
    TQR4DataSetLink* dataset = Cursor->Dataset;
    // A record filter here needs a dataset with an open handle. IsRecordAccepted, by contrast,
    // calls the filter without one.
    if (dataset == nullptr) RaiseQR4Error(11635, MsgNilPointer);
    TQR4Cursor* handle = dataset->Handle();
    if (handle == nullptr) RaiseQR4Error(11636, MsgNilPointer);
    uint8_t* saved = handle->FCurrentRecordBuffer;
    bool accepted;
    try {
        accepted = Cursor->FilterRecord(RecordBuffer, dataset);
    } catch (...) {
        // The handler may have moved the buffer of the dataset's cursor, so it is put back here as
        // on the normal way out.
        handle->FCurrentRecordBuffer = saved;
        throw;
    }
    handle->FCurrentRecordBuffer = saved;
    return accepted;
}

bool TQR4TableData::ScanTable(TQR4ScanSearchConditionArray& Array, const TQR4ScanRequest& Request, uint8_t* Buffer) {
    TQR4NavigationInfo info;
    info.SessionID = Request.SessionID;
    info.RecordID = Request.CurrentRecordID;
    // A restart begins before the first record going forward, or after the last going back.
    // Without it the walk goes on from CurrentRecordID, and the first record tested is its
    // neighbour.
    info.FirstPosition = Request.Restart && Request.GoForward;
    info.LastPosition = Request.Restart && !Request.GoForward;
    info.GetRecordMode = Request.GoForward ? grmNext : grmPrior;
    info.IndexID = Request.CursorIndexID;
    info.RecordBuffer = Buffer;
    while (true) {
        ReadRecord(Request.SessionID, info);
        if (info.GetRecordResult != grrOK) break;
        if (!IsRecordMatching(Array, -1, -1, Buffer, Request.Cursor)) continue;
        // Without a bitmap the first match ends the scan. With one, each match is shown and the
        // walk goes on until a read brings no record.
        if (Request.RecordBitmap == nullptr) break;
        Request.RecordBitmap->ShowRecord(info.RecordID);
    }
    // With a bitmap the answer is false however many records were shown; the result is then in the
    // bitmap.
    const bool found = Request.RecordBitmap == nullptr && info.GetRecordResult == grrOK;
    if (found && Request.ResultRecordID != nullptr) *Request.ResultRecordID = info.RecordID;
    return found;
}

bool TQR4TableData::ScanCursorIndex(TQR4ScanSearchConditionArray& Array, const TQR4ScanRequest& Request,
                                    uint8_t* Buffer) {
    const int32_t startNo = Request.StartNo;
    const int32_t endNo = Request.EndNo;
    const bool needsCheck = IsRecordCheckNeeded(Array, startNo, endNo, Request.Cursor);
    TQR4Index* index = FIndexManager->OpenIndex(Array.Items[startNo]->IndexID);
    TSearchInfoGuard searchInfo(index);
    TQR4RecordID recordID = Request.CurrentRecordID;
    // Going on from the current record, the index search is given its contents as well as its id,
    // so they are read into the buffer first. If that read fails, there is nowhere to go on from
    // and the answer is false.
    if (!Request.Restart) {
        TQR4NavigationInfo current = CurrentRead(Request.SessionID, -1, recordID, Buffer);
        ReadRecord(Request.SessionID, current);
        if (current.GetRecordResult != grrOK) return false;
    }
    const TQR4ScanSearchCondition* start = Array.Items[startNo].get();
    const TQR4ScanSearchCondition* end = endNo != -1 ? Array.Items[endNo].get() : nullptr;
    bool restart = Request.Restart;
    bool found = false;
    while (true) {
        found = index->FindRecord(Request.SessionID, restart, Request.GoForward, start, end, Buffer, recordID,
                                  searchInfo.Get());
        // Just the first call may start afresh. Left at true, the search would find the same first
        // entry again and the loop would not end.
        restart = false;
        if (!found) break;
        bool ok = true;
        // When the index conditions say all there is to say, the entry found is the match and the
        // record is not read here.
        if (needsCheck) {
            TQR4NavigationInfo read = CurrentRead(Request.SessionID, -1, recordID, Buffer);
            ReadRecord(Request.SessionID, read);
            ok = read.GetRecordResult == grrOK && IsRecordMatching(Array, startNo, endNo, Buffer, Request.Cursor);
        }
        if (ok && Request.RecordBitmap != nullptr) {
            Request.RecordBitmap->ShowRecord(recordID);
            // Treated as no match so that the loop goes on and collects the rest. It then ends
            // with found false, and the shown ids are in the cursor's order because the index gave
            // them in it.
            ok = false;
        }
        if (ok) break;
    }
    if (found && Request.ResultRecordID != nullptr) *Request.ResultRecordID = recordID;
    return found;
}

// The index gives matches by key, so the next one in record order may turn up anywhere among them.
// Unless told to stop at the first, the scan goes through all of them and keeps the nearest.
bool TQR4TableData::ScanIndexInRecordOrder(TQR4ScanSearchConditionArray& Array, const TQR4ScanRequest& Request,
                                           uint8_t* Buffer) {
    const int32_t startNo = Request.StartNo;
    const int32_t endNo = Request.EndNo;
    const bool needsCheck = IsRecordCheckNeeded(Array, startNo, endNo, Request.Cursor);
    TQR4Index* index = FIndexManager->OpenIndex(Array.Items[startNo]->IndexID);
    TSearchInfoGuard searchInfo(index);
    const TQR4ScanSearchCondition* start = Array.Items[startNo].get();
    const TQR4ScanSearchCondition* end = endNo != -1 ? Array.Items[endNo].get() : nullptr;
    const int32_t direction = Request.GoForward ? 1 : -1;
    TQR4RecordID recordID = Request.CurrentRecordID;
    TQR4RecordID best;
    bool haveBest = false;
    // True even when the request goes on from a current record: a match further on in record order
    // may have a smaller key, which a search from the present place in the index would pass by.
    bool restart = true;
    while (index->FindRecord(Request.SessionID, restart, Request.GoForward, start, end, Buffer, recordID,
                             searchInfo.Get())) {
        restart = false;
        if (needsCheck) {
            TQR4NavigationInfo read = CurrentRead(Request.SessionID, -1, recordID, Buffer);
            ReadRecord(Request.SessionID, read);
            if (read.GetRecordResult != grrOK || !IsRecordMatching(Array, startNo, endNo, Buffer, Request.Cursor))
                continue;
        }
        // Any match will do here, so neither the record order nor the current record is looked at.
        if (Request.StopAtFirstFoundRecord) {
            best = recordID;
            haveBest = true;
            break;
        }
        if (Request.RecordBitmap != nullptr) {
            Request.RecordBitmap->ShowRecord(recordID);
            continue;
        }
        // Multiplying by direction lets one test serve both ways. Going forward from 5 with
        // matches 9, 3 and 7: 9 is kept, 3 is dropped as not beyond 5, then 7 replaces 9 as
        // nearer. Going back from 5 with 9, 3 and 1, the answer is 3.
        if (!Request.Restart && CompareRecordID(recordID, Request.CurrentRecordID) * direction <= 0) continue;
        if (!haveBest || CompareRecordID(recordID, best) * direction < 0) {
            best = recordID;
            haveBest = true;
        }
    }
    if (Request.RecordBitmap != nullptr && !Request.StopAtFirstFoundRecord) {
        // The ids were shown in key order and have to be put in record order, unless the caller
        // does not care about the order.
        if (!Request.RandomOrder) Request.RecordBitmap->VisibleRecords()->Sort();
        return false;
    }
    if (haveBest && Request.ResultRecordID != nullptr) *Request.ResultRecordID = best;
    return haveBest;
}

bool TQR4TableData::ScanIndexInCursorOrder(TQR4ScanSearchConditionArray& Array, const TQR4ScanRequest& Request,
                                           uint8_t* Buffer) {
    const int32_t startNo = Request.StartNo;
    const int32_t endNo = Request.EndNo;
    const int32_t cursorIndexID = Request.CursorIndexID;
    const bool needsCheck = IsRecordCheckNeeded(Array, startNo, endNo, Request.Cursor);
    TQR4Index* index = FIndexManager->OpenIndex(Array.Items[startNo]->IndexID);
    TQR4Index* cursorIndex = FIndexManager->OpenIndex(cursorIndexID);
    TSearchInfoGuard searchInfo(index);
    TPositionGuard positions(cursorIndex);
    TQR4IndexPosition* currentPosition = positions.Make();
    // Stopping at the first match wins over filling a bitmap. With the pointer null, the rest of
    // the method has to test just this.
    TQR4RecordBitmap* bitmap = Request.StopAtFirstFoundRecord ? nullptr : Request.RecordBitmap;
    // The list may hold ids from before this scan. If 3 were there and 4 are added, the sort at
    // the end starts at Items[3] and leaves the first 3 alone.
    const int32_t firstShown = bitmap != nullptr ? bitmap->VisibleRecords()->ItemCount : 0;
    std::vector<TQR4IndexPosition*> shownPositions;
    // To go on, the scan needs the current record's place in the cursor's index as the mark to
    // compare matches with. Without that mark no match could be judged, so each failure raises.
    if (!Request.Restart) {
        TQR4NavigationInfo current = CurrentRead(Request.SessionID, cursorIndexID, Request.CurrentRecordID, Buffer);
        ReadRecord(Request.SessionID, current);
        if (current.GetRecordResult != grrOK) RaisePositionError(10387, cursorIndexID, Request.CurrentRecordID);
        if (!(current.RecordID == Request.CurrentRecordID))
            RaisePositionError(10415, cursorIndexID, Request.CurrentRecordID);
        if (!cursorIndex->GetIndexPosition(Request.SessionID, Request.CurrentRecordID, Buffer, currentPosition))
            RaisePositionError(10386, cursorIndexID, Request.CurrentRecordID);
    }
    const TQR4ScanSearchCondition* start = Array.Items[startNo].get();
    const TQR4ScanSearchCondition* end = endNo != -1 ? Array.Items[endNo].get() : nullptr;
    const int32_t direction = Request.GoForward ? 1 : -1;
    TQR4RecordID recordID = Request.CurrentRecordID;
    TQR4RecordID best;
    TQR4IndexPosition* bestPosition = nullptr;
    bool haveBest = false;
    bool restart = true;
    while (index->FindRecord(Request.SessionID, restart, Request.GoForward, start, end, Buffer, recordID,
                             searchInfo.Get())) {
        restart = false;
        // Read even when no further check is needed, because GetIndexPosition is given the
        // record's contents to find its place in the cursor's index.
        TQR4NavigationInfo read = CurrentRead(Request.SessionID, -1, recordID, Buffer);
        ReadRecord(Request.SessionID, read);
        if (read.GetRecordResult != grrOK) continue;
        if (needsCheck && !IsRecordMatching(Array, startNo, endNo, Buffer, Request.Cursor)) continue;
        if (Request.StopAtFirstFoundRecord) {
            best = recordID;
            haveBest = true;
            break;
        }
        TQR4IndexPosition* position = positions.Make();
        if (bitmap != nullptr) {
            bitmap->ShowRecord(recordID);
            if (!cursorIndex->GetIndexPosition(Request.SessionID, recordID, Buffer, position))
                RaisePositionError(11331, cursorIndexID, recordID);
            // One position for each id shown, in the same order, since the sort pairs the two
            // lists by number.
            shownPositions.push_back(position);
            continue;
        }
        if (!cursorIndex->GetIndexPosition(Request.SessionID, recordID, Buffer, position))
            RaisePositionError(10432, cursorIndexID, recordID);
        // On a restart there is no mark, and currentPosition was not filled in, so it must not be
        // compared.
        const bool beyond =
            Request.Restart || cursorIndex->CompareRecordPositionsInIndex(position, currentPosition) * direction > 0;
        // Keeps the nearest match beyond the mark. Going forward from place 4 with matches at 9, 2
        // and 6: 9 is kept, 2 is not beyond 4, and 6 replaces 9. The haveBest test also keeps a
        // null bestPosition out of the comparison.
        if (beyond &&
            (!haveBest || cursorIndex->CompareRecordPositionsInIndex(position, bestPosition) * direction < 0)) {
            // Whichever of the two loses is freed at once, so a search without a bitmap holds at
            // most three positions: the mark, the best and the one being tested.
            if (bestPosition != nullptr) positions.Free(bestPosition);
            best = recordID;
            bestPosition = position;
            haveBest = true;
        } else {
            positions.Free(position);
        }
    }
    if (bitmap != nullptr) {
        if (!Request.RandomOrder && !shownPositions.empty()) {
            TQR4RecordIDArray* ids = bitmap->VisibleRecords();
            SortRecordIDsByIndexPositions(&ids->Items[firstShown], shownPositions, cursorIndexID);
            // The ids now follow the cursor's index and not their own values, so the list must not
            // be marked as sorted by id.
            ids->Sorted = false;
        }
        return false;
    }
    if (haveBest && Request.ResultRecordID != nullptr) *Request.ResultRecordID = best;
    return haveBest;
}

// RecordIDs must hold at least as many ids as there are positions, with matching numbers. Both
// lists are put in the order of the index going forward, whichever way the scan went.
void TQR4TableData::SortRecordIDsByIndexPositions(TQR4RecordID* RecordIDs,
                                                  std::vector<TQR4IndexPosition*>& Positions, int32_t IndexID) {
    const size_t count = Positions.size();
    if (count < 2) return;
    TQR4Index* index = FIndexManager->OpenIndex(IndexID);
    std::vector<std::pair<TQR4IndexPosition*, TQR4RecordID>> pairs;
    pairs.reserve(count);
    // Each id travels with its position. Places 8, 2 and 5 with ids A, B and C come out as 2, 5
    // and 8 with B, C and A.
    for (size_t i = 0; i < count; ++i) pairs.emplace_back(Positions[i], RecordIDs[i]);
    // Positions in one index are distinct, so any sort gives the one order.
    std::sort(pairs.begin(), pairs.end(), [index](const auto& a, const auto& b) {
        return index->CompareRecordPositionsInIndex(a.first, b.first) < 0;
    });
    for (size_t i = 0; i < count; ++i) {
        // Written back too, so that the two lists still match by number. The guard that owns the
        // positions has a list of its own, which this does not touch.
        Positions[i] = pairs[i].first;
        RecordIDs[i] = pairs[i].second;
    }
}

// ---- Locate and FindKey -------------------------------------------------------------

bool TQR4TableData::Locate(TQR4Cursor* Cursor, TQR4ScanConditionSource* SearchExpression) {
    if (SearchExpression == nullptr) RaiseQR4Error(11375, MsgNilPointer);
    // Whatever the search does to the cursor, a miss or an exception puts it back here. The saved
    // position is freed on all three ways out.
    uint8_t* position = Cursor->SavePosition();
    bool found = false;
    try {
        TQR4RecordID result;
        found = FindRecord(Cursor, SearchExpression, nullptr, true, true, &result, nullptr, false, false);
        if (found) {
            // A cursor that stood at an edge now stands on a record, so both flags go before the
            // id is set.
            Cursor->FirstPosition = false;
            Cursor->LastPosition = false;
            Cursor->CurrentRecordID = result;
            // The scans read into a buffer of their own, so the found record still has to be
            // loaded into the cursor's.
            GetRecordBuffer(Cursor, grmCurrent);
        } else {
            Cursor->RestorePosition(position);
        }
    } catch (...) {
        Cursor->RestorePosition(position);
        Cursor->FreePosition(position);
        throw;
    }
    Cursor->FreePosition(position);
    return found;
}

// Looks for the key in the cursor's key buffer through the cursor's index; both must be set
// beforehand. With scGreaterEqual, key 10 and records 8 and 12, it can stop at 12 but not at 8.
// Unlike Locate, it sets the id but does not load the record, so the caller must read it.
bool TQR4TableData::FindKey(TQR4Cursor* Cursor, TQR4SearchCondition SearchCondition) {
    uint8_t* position = Cursor->SavePosition();
    bool found = false;
    try {
        TQR4ScanSearchCondition key;
        key.Condition = SearchCondition;
        key.KeyFieldCount = NormalizedKeyFieldCount(Cursor->FIndexID, Cursor->FKeyFieldCount);
        key.KeyRecordBuffer = Cursor->FKeyBuffer;
        key.IndexID = Cursor->FIndexID;
        TQR4RecordID result;
        found = FindRecord(Cursor, nullptr, &key, true, true, &result, nullptr, false, false);
        if (found) {
            Cursor->FirstPosition = false;
            Cursor->LastPosition = false;
            Cursor->CurrentRecordID = result;
        } else {
            // After a miss the cursor stands where it stood before the call.
            Cursor->RestorePosition(position);
        }
    } catch (...) {
        Cursor->RestorePosition(position);
        Cursor->FreePosition(position);
        throw;
    }
    Cursor->FreePosition(position);
    return found;
}

}  // namespace qr4
