#include "qr4/core/base/QR4RecordBitmap.h"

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
    if (!Value) ClearVisibleRecords();
}

int32_t TQR4RecordBitmap::PositionOf(const TQR4RecordID& RecordID) {
    const TQR4RecordIDArray& list = *FVisibleRecords;
    for (int32_t guess : {FLastPosition, FLastPosition + 1}) {
        if (guess >= 0 && guess < list.ItemCount && list.Items[guess] == RecordID) return FLastPosition = guess;
    }
    const int32_t found = list.FindRecordByID(RecordID);
    if (found >= 0) FLastPosition = found;
    return found;
}

int64_t TQR4RecordBitmap::GetRecNoByRecordID(const TQR4RecordID& RecordID) {
    const int32_t position = PositionOf(RecordID);
    return position < 0 ? -1 : int64_t{position} + 1;
}

TQR4RecordID TQR4RecordBitmap::GetRecordIDByRecNo(int64_t RecNo) {
    const int32_t count = FVisibleRecords->ItemCount;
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
    FLastPosition = -1;
}

void TQR4RecordBitmap::GetRecordSearched(TQR4NavigationInfo& NavigationInfo) {
    const TQR4RecordIDArray& list = *FVisibleRecords;
    auto answer = [&NavigationInfo](TQR4GetRecordResult Result) { NavigationInfo.GetRecordResult = Result; };
    auto found = [&](int32_t Position) {
        FLastPosition = Position;
        NavigationInfo.RecordID = list.Items[Position];
        answer(grrOK);
    };
    if (!FActive) return answer(grrError);
    if (list.ItemCount == 0) return answer(grrEOF);
    const TQR4GetRecordMode mode = NavigationInfo.GetRecordMode;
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
        case grmCurrent: return answer(grrOK);
        case grmNext: return position + 1 < list.ItemCount ? found(position + 1) : answer(grrEOF);
        case grmPrior: return position > 0 ? found(position - 1) : answer(grrBOF);
    }
    answer(grrError);
}

void TQR4RecordBitmap::PrepareBitmapForActivation() {
    int64_t n = FTableData->InternalGetRecordCount() / 10;
    if (n < 1) n = 1000;
    FVisibleRecords->MaxAllocBy = static_cast<int32_t>(n);
    FVisibleRecords->AllocBy = n / 100 > 10 ? static_cast<int32_t>(n / 100) : 10;
}

// ---- TQR4RecordBufferCache ----------------------------------------------------------

TQR4RecordBufferCache::TQR4RecordBufferCache(int32_t aBufferSize) : FBufferSize(aBufferSize) {}

TQR4RecordBufferCache::~TQR4RecordBufferCache() {
    for (uint8_t*& buffer : FBuffers) {
        try {
            MemoryManager->FreeAndNilMem(buffer);
        } catch (...) {  // a damaged buffer must not stop the others from being freed
        }
    }
}

uint8_t* TQR4RecordBufferCache::GetBuffer() {
    TQR4WriteLockGuard guard(Sync);
    const int32_t count = BufferCount();
    if (count > 0 && UsedBufferCount() < count) {
        int32_t position = -1;
        if (!FUsedBuffers.Find(false, position)) RaiseQR4Error(11763, MsgNilPointer);
        FUsedBuffers.SetBit(position, true);
        return FBuffers[static_cast<size_t>(position)];
    }
    auto* buffer = static_cast<uint8_t*>(MemoryManager->GetMem(FBufferSize));
    try {
        FBuffers.push_back(buffer);
    } catch (...) {
        MemoryManager->FreeAndNilMem(buffer);
        throw;
    }
    FUsedBuffers.SetSize(count + 1);
    FUsedBuffers.SetBit(count, true);
    return buffer;
}

void TQR4RecordBufferCache::FreeBuffer(const uint8_t* Buffer) {
    TQR4WriteLockGuard guard(Sync);
    for (size_t i = 0; i < FBuffers.size(); ++i) {
        if (FBuffers[i] == Buffer) {
            FUsedBuffers.SetBit(static_cast<int32_t>(i), false);
            return;
        }
    }
}

}  // namespace qr4
