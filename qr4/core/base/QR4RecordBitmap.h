#pragma once
// Two companions of the table data. The record bitmap is the ordered list of the record
// ids a filtered cursor may see, navigated like a table: first, last, next, prior and by
// record number. The record buffer cache lends record-sized scratch buffers to the
// table's search code and takes them back, so that repeated searches allocate nothing
// once it has grown.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "qr4/foundation/QR4Arrays.h"
#include "qr4/foundation/QR4CriticalSection.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

class TQR4TableData;

class TQR4RecordBitmap {
public:
    // An inactive, not distinct, not indexed bitmap with an empty sorted list that orders
    // its ids as the table's kind does. A nil table data raises 10425.
    explicit TQR4RecordBitmap(TQR4TableData* aTableData);
    TQR4RecordBitmap(const TQR4RecordBitmap&) = delete;
    TQR4RecordBitmap& operator=(const TQR4RecordBitmap&) = delete;
    ~TQR4RecordBitmap();

    int64_t GetRecordCount() const { return FVisibleRecords->ItemCount; }
    // The 1-based position of the id, -1 when it is not visible.
    int64_t GetRecNoByRecordID(const TQR4RecordID& RecordID);
    // 11326 for a RecNo outside 1 .. count.
    TQR4RecordID GetRecordIDByRecNo(int64_t RecNo);
    // While Distinct, every id asked about is shown and visible.
    bool IsRecordVisible(const TQR4RecordID& RecordID);
    // Marks the list unsorted; appends when bLast, else inserts first when bFirst, else
    // right after PriorRecordID (11332 when that is not visible).
    void InsertVisibleRecord(TQR4RecordID& RecordID, const TQR4RecordID& PriorRecordID, bool bFirst, bool bLast);
    // Appends; a sorted list detects a duplicate of its largest id (11328) and stays
    // sorted only while the ids come in ascending order.
    void ShowRecord(const TQR4RecordID& RecordID);
    // 11327 for an id that is not visible.
    void HideRecord(const TQR4RecordID& RecordID);
    void ClearVisibleRecords();
    // Sets only RecordID and GetRecordResult of NavigationInfo. A walk's step (next or
    // prior from the id last answered) is answered from the kept position without a
    // search or a call; everything else goes the long way.
    void GetRecord(TQR4NavigationInfo& NavigationInfo) {
        if (!StepFromLastPosition(NavigationInfo)) GetRecordSearched(NavigationInfo);
    }
    // Sizes the list's growth steps from the table's record count.
    void PrepareBitmapForActivation();

    TQR4RecordIDArray* VisibleRecords() const { return FVisibleRecords.get(); }
    TQR4TableData* TableData() const { return FTableData; }
    bool Active() const { return FActive; }
    // Clears Distinct; deactivating empties the list and marks it sorted.
    void SetActive(bool Value);
    bool Indexed() const { return FIndexed; }
    void SetIndexed(bool Value) { FIndexed = Value; }
    bool Distinct() const { return FDistinct; }
    void SetDistinct(bool Value) { FDistinct = Value; }

private:
    // The step of a walk: an active bitmap, neither end asked for, a next or prior step
    // from the id at the last answered position, and an id to step to. False otherwise,
    // with nothing changed.
    bool StepFromLastPosition(TQR4NavigationInfo& NavigationInfo) {
        const TQR4RecordIDArray& list = *FVisibleRecords;
        const int32_t at = FLastPosition;
        int32_t to;
        if (NavigationInfo.GetRecordMode == grmNext)
            to = at + 1;
        else if (NavigationInfo.GetRecordMode == grmPrior)
            to = at - 1;
        else
            return false;
        const int32_t count = list.ItemCount;
        if (!FActive || NavigationInfo.FirstPosition || NavigationInfo.LastPosition || at < 0 || at >= count ||
            to < 0 || to >= count)
            return false;
        const TQR4RecordID* items = list.Items.Data();
        if (!(items[at] == NavigationInfo.RecordID)) return false;
        FLastPosition = to;
        NavigationInfo.RecordID = items[to];
        NavigationInfo.GetRecordResult = grrOK;
        return true;
    }
    void GetRecordSearched(TQR4NavigationInfo& NavigationInfo);
    // The position of the id: the last answered position and the one after it are tried
    // first, so that a walk from first to last stays linear; -1 when not visible.
    int32_t PositionOf(const TQR4RecordID& RecordID);

    std::unique_ptr<TQR4RecordIDArray> FVisibleRecords;
    TQR4TableData* FTableData;
    bool FActive = false;
    bool FIndexed = false;
    bool FDistinct = false;
    int32_t FLastPosition = -1;
};

class TQR4RecordBufferCache {
public:
    explicit TQR4RecordBufferCache(int32_t aBufferSize);
    TQR4RecordBufferCache(const TQR4RecordBufferCache&) = delete;
    TQR4RecordBufferCache& operator=(const TQR4RecordBufferCache&) = delete;
    // Frees every buffer made; errors while freeing are dropped.
    ~TQR4RecordBufferCache();

    // The free buffer at the lowest position, else a new one (contents not cleared).
    uint8_t* GetBuffer();
    // Takes a lent buffer back; an address the cache did not make is ignored.
    void FreeBuffer(const uint8_t* Buffer);

    int32_t BufferSize() const { return FBufferSize; }
    int32_t BufferCount() const;
    int32_t UsedBufferCount() const;

private:
    // The buffers in groups of 64 that never move, each with its in-use bits in one word
    // (bit i set: buffer i is lent). Lending and taking back change that word with one
    // atomic operation and no lock; only making a buffer, which is rare, takes Sync. A
    // group's Count is published after the addresses below it, and its next group
    // after that group is made.
    struct TGroup {
        static constexpr int32_t Capacity = 64;
        std::atomic<uint64_t> Used{0};
        std::atomic<int32_t> Count{0};
        uint8_t* Buffers[Capacity] = {};
        std::atomic<TGroup*> Next{nullptr};
    };

    // Marks the free buffer at the lowest position lent; nil when every buffer is lent.
    uint8_t* TakeFreeBuffer();
    // Under Sync: a free buffer after all, else a new one, appended and lent.
    uint8_t* MakeBuffer();

    TQR4ReadWriteThreadSyncBySingleCriticalSection Sync;
    int32_t FBufferSize;
    TGroup FFirst;
};

}  // namespace qr4
