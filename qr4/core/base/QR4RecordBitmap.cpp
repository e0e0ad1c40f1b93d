/*
 * Keeps an ordered list of record ids that a cursor walks, and a pool of equal-sized buffers lent
 * out again and again. Lookups by id go through PositionOf, which tries the remembered
 * FLastPosition before it searches; navigation moves that position along, so the next step starts
 * from it. In the pool, GetBuffer claims a bit in a group's Used word and turns to MakeBuffer,
 * under Sync, only when no made buffer is free. FreeBuffer clears the bit and keeps the memory,
 * which goes back to the memory manager when the cache is destroyed.
 */
#include "qr4/core/base/QR4RecordBitmap.h"

#include <bit>

#include "qr4/core/base/QR4TableData.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

constexpr int32_t MsgRecordDoesNotExist = 64416;  // "Record does not exist, ID = %d, %d"
constexpr int32_t MsgInvalidItemNumber = 64421;   // "Invalid item number - ItemNo = %d, ItemCount = %d"
constexpr int32_t MsgNilPointer = 64424;          // "Nil pointer occured"
constexpr int32_t MsgDuplicateRecordID = 64559;   // "Error adding record to record map - duplicate record ID = %d %d"

}  // namespace

// ---- TQR4RecordBitmap ---------------------------------------------------------------

TQR4RecordBitmap::TQR4RecordBitmap(TQR4TableData* aTableData) : FTableData(aTableData) {
    if (aTableData == nullptr) RaiseQR4Error(10425, MsgNilPointer);
    FVisibleRecords = std::make_unique<TQR4RecordIDArray>(0, 100, 10);
    FVisibleRecords->InMemory = aTableData->InMemory();
    FVisibleRecords->Temporary = aTableData->Temporary();
}

TQR4RecordBitmap::~TQR4RecordBitmap() = default;

void TQR4RecordBitmap::SetActive(bool Value) {
    FActive = Value;
    FDistinct = false;
    // Activating keeps the ids already in the list; only deactivating empties it.
    if (!Value) ClearVisibleRecords();
}

int32_t TQR4RecordBitmap::PositionOf(const TQR4RecordID& RecordID) {
    const TQR4RecordIDArray& list = *FVisibleRecords;
    // FLastPosition is a hint that may be stale after ids were inserted or deleted, so each guess
    // must pass the bounds check and match the id. With FLastPosition at 4, items 4 and 5 are
    // tried; at the initial -1, only item 0 can match.
    for (int32_t guess : {FLastPosition, FLastPosition + 1}) {
        if (guess >= 0 && guess < list.ItemCount && list.Items[guess] == RecordID) return FLastPosition = guess;
    }
    const int32_t found = list.FindRecordByID(RecordID);
    // A failed search leaves the hint alone, so a walk in progress keeps its place.
    if (found >= 0) FLastPosition = found;
    return found;
}

int64_t TQR4RecordBitmap::GetRecNoByRecordID(const TQR4RecordID& RecordID) {
    const int32_t position = PositionOf(RecordID);
    return position < 0 ? -1 : int64_t{position} + 1;
}

TQR4RecordID TQR4RecordBitmap::GetRecordIDByRecNo(int64_t RecNo) {
    const int32_t count = FVisibleRecords->ItemCount;
    // The error reports the zero-based item number: RecNo 0 in a list of 5 raises with -1 and 5.
    if (RecNo < 1 || RecNo > count) RaiseQR4Error(11326, MsgInvalidItemNumber, {RecNo - 1, count});
    return FVisibleRecords->Items[static_cast<int32_t>(RecNo - 1)];
}

bool TQR4RecordBitmap::IsRecordVisible(const TQR4RecordID& RecordID) {
    if (FDistinct) {
        ShowRecord(RecordID);
        return true;
    }
    return PositionOf(RecordID) >= 0;
}

void TQR4RecordBitmap::ShowRecord(const TQR4RecordID& RecordID) {
    TQR4RecordIDArray& list = *FVisibleRecords;
    if (list.ItemCount == 0) {
        list.Append(RecordID);
        list.MaxRecordID = RecordID;
        return;
    }
    // A sorted list compares the new id with its largest one only, so no search is needed. After
    // ids 5 and 9, adding 9 raises before the list changes, 12 becomes the new maximum, and 7 is
    // appended but ends the sorted state. From then on ids are appended without a duplicate check.
    if (list.Sorted) {
        const int32_t order = list.CompareRecordID(RecordID, list.MaxRecordID);
        if (order == 0)
            RaiseQR4Error(11328, MsgDuplicateRecordID, {RecordID.PageNo, int32_t{RecordID.PageItemNo}});
        list.Append(RecordID);
        if (order < 0)
            list.Sorted = false;
        else
            list.MaxRecordID = RecordID;
        return;
    }
    list.Append(RecordID);
}

void TQR4RecordBitmap::InsertVisibleRecord(TQR4RecordID& RecordID, const TQR4RecordID& PriorRecordID, bool bFirst,
                                           bool bLast) {
    TQR4RecordIDArray& list = *FVisibleRecords;
    list.Sorted = false;
    // bLast wins when both flags are set, and PriorRecordID is looked up only when neither is.
    if (bLast) {
        list.Append(RecordID);
    } else if (bFirst) {
        list.Insert(0, RecordID);
    } else {
        const int32_t prior = PositionOf(PriorRecordID);
        if (prior < 0)
            RaiseQR4Error(11332, MsgRecordDoesNotExist, {PriorRecordID.PageNo, int32_t{PriorRecordID.PageItemNo}});
        list.Insert(prior + 1, RecordID);
    }
}

void TQR4RecordBitmap::HideRecord(const TQR4RecordID& RecordID) {
    const int32_t position = PositionOf(RecordID);
    if (position < 0) RaiseQR4Error(11327, MsgRecordDoesNotExist, {RecordID.PageNo, int32_t{RecordID.PageItemNo}});
    FVisibleRecords->Delete(position);
}

void TQR4RecordBitmap::ClearVisibleRecords() {
    FVisibleRecords->SetSize(0);
    FVisibleRecords->Sorted = true;
    // With -1, StepFromLastPosition declines the next step, so the first read after clearing goes
    // through GetRecordSearched.
    FLastPosition = -1;
}

void TQR4RecordBitmap::GetRecordSearched(TQR4NavigationInfo& NavigationInfo) {
    const TQR4RecordIDArray& list = *FVisibleRecords;
    auto answer = [&NavigationInfo](TQR4GetRecordResult Result) { NavigationInfo.GetRecordResult = Result; };
    // Recording the position here is what lets the following next or prior step be answered inline
    // by StepFromLastPosition.
    auto found = [&](int32_t Position) {
        FLastPosition = Position;
        NavigationInfo.RecordID = list.Items[Position];
        answer(grrOK);
    };
    if (!FActive) return answer(grrError);
    if (list.ItemCount == 0) return answer(grrEOF);
    const TQR4GetRecordMode mode = NavigationInfo.GetRecordMode;
    // Standing before the first record, next yields item 0, prior reports the beginning of the
    // file, and a request for the current record is an error because there is none. The block for
    // LastPosition mirrors this.
    if (NavigationInfo.FirstPosition) {
        if (mode == grmNext) return found(0);
        return answer(mode == grmPrior ? grrBOF : grrError);
    }
    if (NavigationInfo.LastPosition) {
        if (mode == grmPrior) return found(list.ItemCount - 1);
        return answer(mode == grmNext ? grrEOF : grrError);
    }
    const int32_t position = PositionOf(NavigationInfo.RecordID);
    if (position < 0) return answer(grrError);
    switch (mode) {
        // The id is already in NavigationInfo and PositionOf has just confirmed it, so only the
        // result is set.
        case grmCurrent: return answer(grrOK);
        case grmNext: return position + 1 < list.ItemCount ? found(position + 1) : answer(grrEOF);
        case grmPrior: return position > 0 ? found(position - 1) : answer(grrBOF);
    }
    answer(grrError);
}

void TQR4RecordBitmap::PrepareBitmapForActivation() {
    int64_t n = FTableData->InternalGetRecordCount() / 10;
    // Growth is bounded by a tenth of the record count and starts at a thousandth, but not below
    // 10. For 50000 records MaxAllocBy is 5000 and AllocBy 50; for 5 records n falls to 0, becomes
    // 1000, and AllocBy is 10.
    if (n < 1) n = 1000;
    FVisibleRecords->MaxAllocBy = static_cast<int32_t>(n);
    FVisibleRecords->AllocBy = n / 100 > 10 ? static_cast<int32_t>(n / 100) : 10;
}

// ---- TQR4RecordBufferCache ----------------------------------------------------------

TQR4RecordBufferCache::TQR4RecordBufferCache(int32_t aBufferSize) : FBufferSize(aBufferSize) {}

TQR4RecordBufferCache::~TQR4RecordBufferCache() {
    // Relaxed loads suffice because no other thread may still be using the cache while it is
    // destroyed.
    TGroup* group = &FFirst;
    while (group != nullptr) {
        const int32_t count = group->Count.load(std::memory_order_relaxed);
        for (int32_t i = 0; i < count; ++i) {
            try {
                MemoryManager->FreeAndNilMem(group->Buffers[i]);
            } catch (...) {  // a damaged buffer must not stop the others from being freed
            }
        }
        // Next is read before the group is deleted. FFirst is a member of the cache and not a heap
        // block, so it is skipped.
        TGroup* next = group->Next.load(std::memory_order_relaxed);
        if (group != &FFirst) delete group;
        group = next;
    }
}

uint8_t* TQR4RecordBufferCache::TakeFreeBuffer() {
    for (TGroup* group = &FFirst; group != nullptr; group = group->Next.load(std::memory_order_acquire)) {
        const int32_t count = group->Count.load(std::memory_order_acquire);
        // A full group needs its own case, since shifting a 64-bit value by 64 is undefined. A
        // count of 4 gives the mask 1111 in binary.
        const uint64_t made = count == TGroup::Capacity ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
        uint64_t used = group->Used.load(std::memory_order_relaxed);
        while (const uint64_t free = made & ~used) {
            // Isolates the lowest set bit. With made 1111 and used 0011, free is 1100 and lowest
            // 0100, so buffer 2 is lent. If the exchange fails, used is reloaded with the current
            // word and the loop picks again.
            const uint64_t lowest = free & (~free + 1);
            // Acquire: the last borrower's writes to the buffer come before this one's.
            if (group->Used.compare_exchange_weak(used, used | lowest, std::memory_order_acquire,
                                                  std::memory_order_relaxed))
                return group->Buffers[std::countr_zero(lowest)];
        }
    }
    return nullptr;
}

uint8_t* TQR4RecordBufferCache::MakeBuffer() {
    TQR4WriteLockGuard guard(Sync);
    // Another thread may have made or returned a buffer while this one waited for Sync, so looking
    // again avoids needless growth.
    if (uint8_t* freed = TakeFreeBuffer()) return freed;
    TGroup* group = &FFirst;
    while (TGroup* next = group->Next.load(std::memory_order_relaxed)) group = next;
    // Allocated before any group is touched, so a failure here leaves the cache unchanged.
    auto* buffer = static_cast<uint8_t*>(MemoryManager->GetMem(FBufferSize));
    int32_t count = group->Count.load(std::memory_order_relaxed);
    if (count == TGroup::Capacity) {
        TGroup* grown = nullptr;
        try {
            grown = new TGroup;
        } catch (...) {
            MemoryManager->FreeAndNilMem(buffer);
            throw;
        }
        // The new group is linked while its Count is still 0, so threads that reach it find
        // nothing to lend until the count is stored below.
        group->Next.store(grown, std::memory_order_release);
        group = grown;
        count = 0;
    }
    group->Buffers[count] = buffer;
    // Lent before it can be seen: the count publishes the address and the bit together.
    group->Used.fetch_or(uint64_t{1} << count, std::memory_order_relaxed);
    group->Count.store(count + 1, std::memory_order_release);
    return buffer;
}

uint8_t* TQR4RecordBufferCache::GetBuffer() {
    if (uint8_t* free = TakeFreeBuffer()) return free;
    return MakeBuffer();
}

void TQR4RecordBufferCache::FreeBuffer(const uint8_t* Buffer) {
    for (TGroup* group = &FFirst; group != nullptr; group = group->Next.load(std::memory_order_acquire)) {
        const int32_t count = group->Count.load(std::memory_order_acquire);
        for (int32_t i = 0; i < count; ++i) {
            if (group->Buffers[i] == Buffer) {
                // Release pairs with the acquire in TakeFreeBuffer, so the next borrower sees this
                // one's writes as finished. Clearing a bit that is already clear changes nothing.
                group->Used.fetch_and(~(uint64_t{1} << i), std::memory_order_release);
                return;
            }
        }
    }
}

int32_t TQR4RecordBufferCache::BufferCount() const {
    int32_t count = 0;
    for (const TGroup* group = &FFirst; group != nullptr; group = group->Next.load(std::memory_order_acquire))
        count += group->Count.load(std::memory_order_acquire);
    return count;
}

// Groups are read one after another, so the sum is a moment's estimate while other threads borrow
// and return buffers.
int32_t TQR4RecordBufferCache::UsedBufferCount() const {
    int32_t count = 0;
    for (const TGroup* group = &FFirst; group != nullptr; group = group->Next.load(std::memory_order_acquire))
        count += std::popcount(group->Used.load(std::memory_order_acquire));
    return count;
}

}  // namespace qr4
