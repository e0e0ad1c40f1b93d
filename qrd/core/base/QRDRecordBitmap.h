#pragma once
// The record bitmap: the ordered list of the record ids a cursor may see while a
// filter, a range or DISTINCT is in force. Each cursor owns one; the table
// operations fill it, navigate over it and keep it in step with changes.

#include <cstdint>
#include <memory>

#include "qrd/foundation/QRDArrays.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDTableData;

class TQRDRecordBitmap {
public:
    // An inactive, not distinct, not indexed bitmap with an empty sorted list that
    // orders its ids as the table's kind does. A nil table data raises 10425.
    explicit TQRDRecordBitmap(TQRDTableData* aTableData);
    TQRDRecordBitmap(const TQRDRecordBitmap&) = delete;
    TQRDRecordBitmap& operator=(const TQRDRecordBitmap&) = delete;
    ~TQRDRecordBitmap();

    int64_t GetRecordCount();
    // The 1-based position of RecordID in the list, or -1.
    int64_t GetRecNoByRecordID(const TQRDRecordID& RecordID);
    TQRDRecordID GetRecordIDByRecNo(int64_t RecNo);
    bool IsRecordVisible(const TQRDRecordID& RecordID);
    void InsertVisibleRecord(TQRDRecordID& RecordID, const TQRDRecordID& PriorRecordID, bool bFirst, bool bLast);
    void ShowRecord(const TQRDRecordID& RecordID);
    void HideRecord(const TQRDRecordID& RecordID);
    void ClearVisibleRecords();
    // Sets only RecordID and GetRecordResult of NavigationInfo.
    void GetRecord(TQRDNavigationInfo& NavigationInfo);
    void PrepareBitmapForActivation();

    TQRDRecordIDArray* VisibleRecords() const { return FVisibleRecords.get(); }
    TQRDTableData* TableData() const { return FTableData; }
    bool Active() const { return FActive; }
    void SetActive(bool Value);
    bool Indexed() const { return FIndexed; }
    void SetIndexed(bool Value) { FIndexed = Value; }
    bool Distinct() const { return FDistinct; }
    void SetDistinct(bool Value) { FDistinct = Value; }

    // The most ids whose storage an emptied bitmap keeps for its next fill.
    static constexpr int32_t KeptStorageItems = 65536;

protected:
    std::unique_ptr<TQRDRecordIDArray> FVisibleRecords;
    TQRDTableData* FTableData;
    bool FActive = false;
    bool FIndexed = false;
    bool FDistinct = false;
    // Where GetRecord last found or gave a record: the next step looks there first.
    int32_t FLastItemNo = -1;
};

}  // namespace qrd
