#include "qrd/core/base/QRDRecordBitmap.h"

#include <algorithm>
#include <climits>

#include "qrd/core/base/QRDTableData.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidItemNumber = 64977;  // "Invalid item number - ItemNo = %d, ItemCount = %d"
constexpr int32_t MsgNilPointer = 64980;         // "Nil pointer occured"
constexpr int32_t MsgRecordDoesNotExist = 65004;  // "Record does not exist, ID = %d, %d. ..."
constexpr int32_t MsgDuplicateRecordID = 65093;   // "Error adding record to record map - duplicate record ID = %d %d"

[[noreturn]] void RaiseRecordDoesNotExist(int32_t Code, const TQRDRecordID& RecordID) {
    RaiseQRDError(Code, MsgRecordDoesNotExist, {RecordID.PageNo, static_cast<int>(RecordID.PageItemNo)});
}

}  // namespace

TQRDRecordBitmap::TQRDRecordBitmap(TQRDTableData* aTableData) : FTableData(aTableData) {
    if (aTableData == nullptr) RaiseQRDError(10425, MsgNilPointer);
    FVisibleRecords = std::make_unique<TQRDRecordIDArray>(0, 100, 10);
    FVisibleRecords->InMemory = aTableData->InMemory();
    FVisibleRecords->Temporary = aTableData->Temporary();
}

TQRDRecordBitmap::~TQRDRecordBitmap() = default;

int64_t TQRDRecordBitmap::GetRecordCount() { return FVisibleRecords->ItemCount; }

int64_t TQRDRecordBitmap::GetRecNoByRecordID(const TQRDRecordID& RecordID) {
    const int32_t itemNo = FVisibleRecords->FindRecordByID(RecordID);
    return itemNo < 0 ? -1 : static_cast<int64_t>(itemNo) + 1;
}

TQRDRecordID TQRDRecordBitmap::GetRecordIDByRecNo(int64_t RecNo) {
    const int32_t count = FVisibleRecords->ItemCount;
    if (RecNo < 1 || RecNo > count)
        RaiseQRDError(11326, MsgInvalidItemNumber, {static_cast<long long>(RecNo - 1), count});
    return FVisibleRecords->Items[static_cast<size_t>(RecNo - 1)];
}

bool TQRDRecordBitmap::IsRecordVisible(const TQRDRecordID& RecordID) {
    if (FDistinct) {
        // A record not shown yet is the first of its kind: it is shown from now on.
        ShowRecord(RecordID);
        return true;
    }
    return FVisibleRecords->FindRecordByID(RecordID) >= 0;
}

void TQRDRecordBitmap::InsertVisibleRecord(TQRDRecordID& RecordID, const TQRDRecordID& PriorRecordID, bool bFirst,
                                           bool bLast) {
    TQRDRecordIDArray& list = *FVisibleRecords;
    list.Sorted = false;
    int32_t itemNo = 0;
    if (!bLast && !bFirst) {
        itemNo = list.FindRecordByID(PriorRecordID);
        if (itemNo < 0) RaiseRecordDoesNotExist(11332, PriorRecordID);
        ++itemNo;
    }
    if (bLast)
        list.Append(RecordID);
    else
        list.Insert(itemNo, RecordID);
}

void TQRDRecordBitmap::ShowRecord(const TQRDRecordID& RecordID) {
    TQRDRecordIDArray& list = *FVisibleRecords;
    if (list.ItemCount == 0) {
        list.Append(RecordID);
        list.MaxRecordID = RecordID;
        return;
    }
    if (list.Sorted) {
        const int32_t order = list.CompareRecordID(RecordID, list.MaxRecordID);
        if (order == 0)
            RaiseQRDError(11328, MsgDuplicateRecordID, {RecordID.PageNo, static_cast<int>(RecordID.PageItemNo)});
        list.Append(RecordID);
        if (order < 0)
            list.Sorted = false;
        else
            list.MaxRecordID = RecordID;
        return;
    }
    list.Append(RecordID);
}

void TQRDRecordBitmap::HideRecord(const TQRDRecordID& RecordID) {
    const int32_t itemNo = FVisibleRecords->FindRecordByID(RecordID);
    if (itemNo < 0) RaiseRecordDoesNotExist(11327, RecordID);
    FVisibleRecords->Delete(itemNo);
}

void TQRDRecordBitmap::ClearVisibleRecords() {
    TQRDRecordIDArray& list = *FVisibleRecords;
    // A bitmap emptied to be filled again (a join that looks its rows up through a
    // range fills it once per outer row) keeps storage of a modest size for the next
    // fill instead of allocating and clearing it anew; larger storage goes back.
    if (list.AllocItemCount <= KeptStorageItems)
        list.ItemCount = 0;
    else
        list.SetSize(0);
    list.Sorted = true;
}

void TQRDRecordBitmap::GetRecord(TQRDNavigationInfo& NavigationInfo) {
    const TQRDRecordIDArray& list = *FVisibleRecords;
    if (!FActive) {
        NavigationInfo.GetRecordResult = grrError;
        return;
    }
    if (list.ItemCount == 0) {
        NavigationInfo.GetRecordResult = grrEOF;
        return;
    }
    const TQRDGetRecordMode mode = NavigationInfo.GetRecordMode;
    auto give = [this, &NavigationInfo, &list](int32_t ItemNo) {
        NavigationInfo.RecordID = list.Items[static_cast<size_t>(ItemNo)];
        NavigationInfo.GetRecordResult = grrOK;
        FLastItemNo = ItemNo;
    };
    if (NavigationInfo.FirstPosition) {
        if (mode == grmNext)
            give(0);
        else
            NavigationInfo.GetRecordResult = mode == grmPrior ? grrBOF : grrError;
        return;
    }
    if (NavigationInfo.LastPosition) {
        if (mode == grmPrior)
            give(list.ItemCount - 1);
        else
            NavigationInfo.GetRecordResult = mode == grmNext ? grrEOF : grrError;
        return;
    }
    // A record stands once in the list, so the entry last given, when it still holds
    // the record, is its position: stepping through a list in index order (not sorted
    // by record id) then costs no search.
    const bool hint = FLastItemNo >= 0 && FLastItemNo < list.ItemCount &&
                      list.Items[static_cast<size_t>(FLastItemNo)] == NavigationInfo.RecordID;
    const int32_t itemNo = hint ? FLastItemNo : list.FindRecordByID(NavigationInfo.RecordID);
    FLastItemNo = itemNo;
    if (itemNo < 0) {
        NavigationInfo.GetRecordResult = grrError;
    } else if (mode == grmCurrent) {
        NavigationInfo.GetRecordResult = grrOK;
    } else if (mode == grmNext) {
        if (itemNo + 1 < list.ItemCount)
            give(itemNo + 1);
        else
            NavigationInfo.GetRecordResult = grrEOF;
    } else if (itemNo > 0) {
        give(itemNo - 1);
    } else {
        NavigationInfo.GetRecordResult = grrBOF;
    }
}

void TQRDRecordBitmap::PrepareBitmapForActivation() {
    // The table's own record count: what the record manager holds.
    TQRDBaseRecordManager* recordManager = FTableData->RecordManager();
    int64_t n = (recordManager != nullptr ? recordManager->GetRecordCount() : 0) / 10;
    if (n <= 0) n = 1000;
    const int64_t step = n / 100;
    FVisibleRecords->AllocBy = step > 10 ? static_cast<int32_t>(step) : 10;
    FVisibleRecords->MaxAllocBy = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
}

void TQRDRecordBitmap::SetActive(bool Value) {
    FActive = Value;
    FDistinct = false;
    if (!Value) ClearVisibleRecords();
}

}  // namespace qrd
