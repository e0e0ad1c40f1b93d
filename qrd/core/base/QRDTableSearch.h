#pragma once
// The steps of a table data's search (TQRDTableData::FindRecord): gathering a
// cursor's key condition, search expression, filters and range into one array of
// scan conditions, merging the conditions per index, choosing the index range to
// scan (or the cursor's own order), and scanning with a check of every candidate
// record against what the scan itself does not guarantee.
//
// A scan is described by two positions in the merged array: StartNo, the index
// condition where the index scan begins, and EndNo, the one where it stops (-1 for
// none).

#include <cstdint>
#include <vector>

#include "qrd/core/base/QRDCursor.h"
#include "qrd/foundation/QRDScanConditions.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDIndex;
class TQRDIndexPosition;
class TQRDRecordBitmap;
class TQRDTableData;

// What ScanRecords is asked to do.
struct TQRDScanRequest {
    int32_t SessionID = -1;
    TQRDScanSearchConditionArray* Conditions = nullptr;
    int32_t StartNo = -1;
    int32_t EndNo = -1;
    int32_t CursorIndexID = -1;  // -1: the cursor reads in physical order
    const TQRDFilterRecordEvent* FilterRecord = nullptr;  // nil or empty: no record filter
    TQRDCursorDataSetLink* Dataset = nullptr;
    // The cursor whose record buffers the scan borrows while a record filter is set
    // (the filter reads calculated fields past the table's record size).
    TQRDCursor* Cursor = nullptr;
    TQRDRecordID RecordID;  // the cursor's current record
    bool Restart = true;
    bool GoForward = true;
    TQRDRecordID* ResultRecordID = nullptr;
    TQRDRecordBitmap* RecordBitmap = nullptr;
    bool RandomOrder = false;
    bool StopAtFirstFoundRecord = false;
};

class TQRDTableSearch {
public:
    explicit TQRDTableSearch(TQRDTableData* TableData) : FTableData(TableData) {}

    // ---- Gathering ----

    // Appends, in this order: a copy of KeyCondition, SearchExpression, the cursor's
    // filter and SQL filter expressions, and its range start and end as index
    // conditions on its index. Key field counts of the key condition and the range
    // below 1 or above the index's column count become the column count.
    void BuildScanConditions(TQRDCursor* Cursor, TQRDExpressionBase* SearchExpression,
                             const TQRDScanSearchCondition* KeyCondition, TQRDScanSearchConditionArray& Conditions);
    // The key field count an index condition on IndexID compares: Count, or every
    // column when Count is below 1 or above the column count.
    int32_t EffectiveKeyFieldCount(int32_t IndexID, int32_t Count);

    // ---- Merging ----

    // Combines the index conditions per index and drops duplicates; the expression
    // conditions follow them in their order. True (Empty) when no record can match:
    // then Conditions stays as it was.
    bool MergeScanConditions(TQRDScanSearchConditionArray& Conditions);
    // A and B on the same index. Empty: no record satisfies both. Combined: A now
    // holds the one condition that stands for both.
    void IntersectScanConditions(TQRDScanSearchCondition& A, const TQRDScanSearchCondition& B, bool& Empty,
                                 bool& Combined);
    bool ScanConditionsEqual(const TQRDScanSearchCondition& A, const TQRDScanSearchCondition& B);
    void RemoveDuplicateScanConditions(TQRDScanSearchConditionArray& Conditions);

    // ---- Choosing ----

    void ChooseScanConditions(int32_t SessionID, TQRDScanSearchConditionArray& Conditions, int32_t CursorIndexID,
                              const TQRDRecordID& RecordID, bool GoForward, int32_t& StartNo, int32_t& EndNo);
    bool ChooseEqualityCondition(TQRDScanSearchConditionArray& Conditions, int32_t CursorIndexID, int32_t& StartNo);
    // The index is unique, or its first column is an autoincrement field.
    bool IsUniqueKeyIndex(int32_t IndexID);
    bool ChooseCheapestRange(int32_t SessionID, TQRDScanSearchConditionArray& Conditions, int32_t CursorIndexID,
                             const TQRDRecordID& RecordID, int32_t& StartNo, int32_t& EndNo);
    bool ChooseFirstIndexCondition(TQRDScanSearchConditionArray& Conditions, int32_t& StartNo);

    // ---- Scanning ----

    // Runs the scan; true when a record was found (always false with a bitmap).
    bool ScanRecords(const TQRDScanRequest& Request);
    // Whether a scan in physical order whose conditions are all expressions leaves
    // a record's texts unread until a condition reads one (on by default); gives the
    // setting before. Tests compare both ways.
    static bool SetDeferredTextReads(bool Enabled);
    // Records such scans have left without reading their texts, since the start.
    static int64_t RecordsWithTextsUnread();
    bool NeedsRecordCheck(const TQRDScanRequest& Request);
    bool RecordMatchesConditions(const TQRDScanRequest& Request, uint8_t* RecordBuffer);
    bool KeySatisfiesCondition(uint8_t* RecordBuffer, const TQRDScanSearchCondition& Condition);

    // Compares two buffers over Count leading columns of the index (0: all of them),
    // through the index object itself while a scan holds it open, so that the
    // comparison never closes an index the scan is using.
    int32_t CompareByIndex(int32_t IndexID, const void* Buffer1, const void* Buffer2, int32_t Count);

    TQRDTableData* TableData() const { return FTableData; }

private:
    bool ScanInCursorOrder(const TQRDScanRequest& Request, uint8_t* Buffer);
    bool ScanInCursorIndex(const TQRDScanRequest& Request, uint8_t* Buffer);
    bool ScanIndexInRecordIDOrder(const TQRDScanRequest& Request, uint8_t* Buffer);
    bool ScanIndexInOtherIndexOrder(const TQRDScanRequest& Request, uint8_t* Buffer);
    // Reads RecordID (mode grmCurrent) into Buffer; true when it was read.
    bool ReadCurrent(const TQRDScanRequest& Request, int32_t IndexID, const TQRDRecordID& RecordID, uint8_t* Buffer,
                     TQRDRecordID* ReadID = nullptr);
    // Whether a record the index found passes: read in full and tested when the scan
    // needs it; Read tells whether Buffer now holds the record.
    bool AcceptIndexRecord(const TQRDScanRequest& Request, bool Check, const TQRDRecordID& RecordID,
                           uint8_t* Buffer, bool& Read);
    // Orders the scan's two conditions: going forward the lower bound first.
    void OrderStartAndEnd(TQRDScanSearchConditionArray& Conditions, bool GoForward, int32_t& StartNo,
                          int32_t& EndNo);

    TQRDTableData* FTableData;
};

// Sorts RecordIDs together with Positions by the positions' order in Index.
void SortRecordIDsByIndexPositions(std::vector<TQRDRecordID>& RecordIDs, std::vector<TQRDIndexPosition*>& Positions,
                                   TQRDIndex* Index);

}  // namespace qrd
