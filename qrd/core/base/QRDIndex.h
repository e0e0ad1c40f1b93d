#pragma once
// The index object: one open index of a table, as its storage keeps it. The index
// manager opens these through the index creator; the B-tree of the storage tables
// derives from this base and implements its abstract operations.

#include <cstdint>
#include <memory>

#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/foundation/QRDScanConditions.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDBaseIndexManager;
class TQRDCursor;
class TQRDRecordBitmap;
class TQRDTableData;

// A position of a record in an index, made and freed by that index.
class TQRDIndexPosition {
public:
    virtual ~TQRDIndexPosition() = default;
};

// The state of a running index scan, made and freed by its index.
class TQRDIndexSearchInfo {
public:
    virtual ~TQRDIndexSearchInfo() = default;
};

class TQRDIndex {
public:
    // An index of aIndexManager's table with no definition yet: a nil manager raises
    // 11881, a manager without table data 11882.
    explicit TQRDIndex(TQRDBaseIndexManager* aIndexManager);
    TQRDIndex(const TQRDIndex&) = delete;
    TQRDIndex& operator=(const TQRDIndex&) = delete;
    virtual ~TQRDIndex();

    // Drops the cached search paths of a session (-1: of every session).
    virtual void ClearIndexCache(int32_t SessionID) = 0;
    // Builds the index over the table's records; the base keeps a copy of aIndexDef.
    virtual void CreateIndex(TQRDCursor* Cursor, const TQRDIndexDef& aIndexDef);
    // An empty index whose root is pageNo; the base keeps a copy of aIndexDef.
    virtual void CreateIndex(int32_t SessionID, int32_t pageNo, const TQRDIndexDef& aIndexDef);
    // Frees the index's pages; with EmptyIndex it stays as an empty index.
    virtual void DropIndex(int32_t SessionID, bool EmptyIndex) = 0;
    // Binds the object to an existing index; the base keeps a copy of aIndexDef.
    virtual void OpenIndex(const TQRDIndexDef& aIndexDef);
    // Navigation in index order: current, next, prior, first, last.
    virtual void GetRecordBuffer(int32_t SessionID, TQRDNavigationInfo& NavigationInfo) = 0;
    virtual TQRDIndexPosition* CreateIndexPosition() = 0;
    virtual void FreeIndexPosition(TQRDIndexPosition*& IndexPosition) = 0;
    // Fills the position of a record found by key and record id.
    virtual bool GetIndexPosition(int32_t SessionID, const TQRDRecordID& RecordID, uint8_t* RecordBuffer,
                                  TQRDIndexPosition* IndexPosition) = 0;
    virtual int32_t CompareRecordPositionsInIndex(TQRDIndexPosition* RecordPosition1,
                                                  TQRDIndexPosition* RecordPosition2) = 0;
    // The record's 1-based number in index order, counting only the records visible
    // in an active Bitmap; -1 when the index does not hold it.
    virtual int64_t GetRecNoByRecordID(int32_t SessionID, const TQRDRecordID& RecordID, uint8_t* RecordBuffer,
                                       TQRDRecordBitmap* Bitmap) = 0;
    virtual TQRDRecordID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo, TQRDRecordBitmap* Bitmap) = 0;
    virtual TQRDIndexSearchInfo* CreateSearchInfo() = 0;
    virtual void FreeSearchInfo(TQRDIndexSearchInfo*& SearchInfo) = 0;
    // The record id of the next entry between the start and end conditions in the
    // scan direction; false when none of the range is left.
    virtual bool FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                            const TQRDScanSearchCondition* StartScanCondition,
                            const TQRDScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer,
                            TQRDRecordID& RecordID, TQRDIndexSearchInfo* SearchInfo) = 0;
    // Compares two record buffers by the first IndexFieldCount index columns.
    virtual int32_t CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                                int32_t IndexFieldCount) = 0;
    virtual int32_t CompareConditions(const TQRDScanSearchCondition* Condition1,
                                      const TQRDScanSearchCondition* Condition2) = 0;
    virtual int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                              const TQRDScanSearchCondition* RangeCondition1,
                                              const TQRDScanSearchCondition* RangeCondition2) = 0;
    virtual bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) = 0;
    virtual bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                 const uint8_t* NewRecordBuffer) = 0;
    virtual void InsertRecord(TQRDCursor* Cursor) = 0;
    virtual void DeleteRecord(TQRDCursor* Cursor) = 0;
    virtual void UpdateRecord(TQRDCursor* Cursor) = 0;

    // The index's own copy of its definition; nil until created or opened.
    TQRDIndexDef* IndexDef() const { return FIndexDef.get(); }
    TQRDBaseIndexManager* IndexManager() const { return LIndexManager; }
    TQRDTableData* TableData() const { return LTableData; }

protected:
    // Replaces FIndexDef by a copy of aIndexDef.
    void KeepIndexDef(const TQRDIndexDef& aIndexDef);

    std::unique_ptr<TQRDIndexDef> FIndexDef;
    TQRDBaseIndexManager* LIndexManager;
    TQRDTableData* LTableData = nullptr;
};

}  // namespace qrd
