#pragma once
// The record cache of a client cursor: a window of consecutive records of the cursor's
// order as the server sent them (IDs, 1-based numbers and record buffers), with the set's
// record count, its first and last record when known, and the table state. The cursor
// serves steps, record numbers and existence tests from the window and fetches a block
// only when the window answers grrReloadCache; after a post or a delete it hands the
// server's answer here, and the window is fitted without a fetch.
//
// The window is kept sound in three ways beyond fitting posts and deletes: a record just
// deleted never stays in it; a window loaded under one index answers nothing under
// another (the cursor's IndexID is kept with each block); and the first and last IDs are
// unset rather than left stale when the record that held them moves. The block asked for
// doubles (up to MaxRecords) when a step runs off an end of the window, so a scan needs
// few round trips; other loads double only when more than 32 ms passed since the last.

#include <cstdint>

#include "qrd/client/QRDCommunication.h"

namespace qrd {

inline constexpr int32_t QRDErrStorePositionRange = 12341;
inline constexpr int32_t QRDErrStorePositionAllocated = 12342;
// Loads closer together than this keep their block size (unless a step ran off the window).
inline constexpr uint32_t QRDBlockGrowthInterval = 32;

class TQRDClientRecordCache : public TQRDBaseRecordCache {
public:
    TQRDClientRecordCache(int32_t aMinRecords, int32_t aMaxRecords, TQRDCursor* aCursor);

    // The base's reallocation, then the capacity is also the next block's size.
    void SetCapacity(int32_t N) override;
    // The base's reading of a block; no current entry; the capacity is the block's size;
    // the block belongs to the cursor's IndexID of now.
    void LoadFromStream(TQRDMemoryStream& Stream) override;

    // AllocatedRecords := the next block's size.
    void CalculateNumRecords();
    // Serves a step of the cursor from the window.
    TQRDGetRecordResult GetRecordBuffer(TQRDGetRecordMode Mode);
    // The set's record count; -1 while not loaded.
    int64_t GetRecordCount() const;
    // The current record's number; -1 while not loaded, when the current record is not in
    // the window, or when the window belongs to another index.
    int64_t GetRecNo();
    // True without change when the set is empty or RecNo lies past its end. Otherwise
    // makes the record of that number current when the window holds it (True), else
    // False: the cursor must ask the server. An unloaded window, or one of another index,
    // holds no number.
    bool SetRecNo(int64_t RecNo);
    // The window's entry of the cursor's CurrentRecordID becomes the current one.
    void SetCurrentRecord();
    // Whether the cursor's CurrentRecordID is in the window.
    bool IsRecordExists() const;
    // Fit a post's or a delete's answer into the window. Nothing is raised: a failure
    // leaves the cache not loaded, so the next read fetches.
    void InternalPost(bool ToInsert, bool SingleRecordInCache, int64_t RecNo, int64_t RecCount,
                      const TQRDTableState& NewState);
    void InternalDelete(const TQRDRecordID& OldRecordID, bool SingleRecordInCache, int64_t RecNo, int64_t RecCount,
                        const TQRDTableState& NewState);
    // An empty, loaded window of an empty set.
    void EmptyTable(const TQRDTableState& NewState);

    int32_t AllocatedRecords() const { return FAllocatedRecords; }
    int32_t CurrentRecordPosition() const { return FCurrentRecordPosition; }
    const TQRDRecordID& CurrentRecordID() const { return FCurrentRecordID; }
    // The cursor's IndexID the window's order belongs to.
    int32_t IndexID() const { return FIndexID; }

private:
    int32_t GetNextBlockSize() const;
    void ResetToCurrentRecord(int64_t RecNo);
    void MoveEntries(bool Backward, int64_t Start, int64_t Count);
    void ShiftRecordNumbers(bool Increment, int64_t Start, int64_t Count);
    void StoreCurrentRecord(int64_t Position, int64_t RecNo);
    void InsertCurrentRecord(int64_t RecNo);
    void RepositionCurrentRecord(int64_t RecNo);
    void RemoveRecord(const TQRDRecordID& OldRecordID, int64_t RecNo);

    // Window index of an ID or a record number; -1 when absent.
    int32_t IndexOfID(const TQRDRecordID& ID) const;
    int32_t IndexOfNumber(int64_t RecNo) const;
    // NumRecords := N, with room for at least N entries.
    void SetEntryCount(int32_t N);
    // After the record ID moved to RecNo: an end ID it held is taken from the window when
    // the window holds that end, else unset.
    void MendEndIDs(const TQRDRecordID& ID, int64_t RecNo);
    bool IndexChanged() const;
    void MarkLoaded();

    int32_t FCurrentRecordPosition = -1;
    TQRDRecordID FCurrentRecordID;
    int32_t FAllocatedRecords = 0;
    int32_t FIndexID = -1;
    // The last step ran off an end of the window: the next block doubles.
    bool FSteppedOffWindow = false;
};

}  // namespace qrd
