#pragma once
// A table's indexes: the index object (one open index, as its storage keeps it) and
// the index manager, which owns the table's index definitions, opens index objects on
// demand through the index creator, builds, empties and drops indexes and passes every
// record change on to all of them. The B-tree of the storage tables derives from
// TQR4Index and implements its abstract operations.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/foundation/QR4ScanConditions.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4 {

class TQR4BaseIndexManager;
class TQR4Cursor;
class TQR4PageManager;
class TQR4RecordBitmap;
class TQR4Stream;
class TQR4TableData;

// A position of a record in an index, made and freed by that index.
class TQR4IndexPosition {
public:
    virtual ~TQR4IndexPosition() = default;
};

// The state of a running index scan, made and freed by its index.
class TQR4IndexSearchInfo {
public:
    virtual ~TQR4IndexSearchInfo() = default;
};

class TQR4Index {
public:
    explicit TQR4Index(TQR4BaseIndexManager* aIndexManager) : FIndexManager(aIndexManager) {}
    TQR4Index(const TQR4Index&) = delete;
    TQR4Index& operator=(const TQR4Index&) = delete;
    virtual ~TQR4Index() = default;

    // The virtual operations, in slot order. Record-level operations take the session
    // from the cursor's session, the record id from its current record id, the values
    // from its current record buffer and, for UpdateRecord, the old values from its
    // edit record buffer.
    // Forgets the cached navigation positions of a session (-1: of all sessions).
    virtual void ClearIndexCache(int32_t SessionID) = 0;
    // Creates the index storage over every record of the table and writes the root page
    // number into aIndexDef; the base keeps a copy of aIndexDef.
    virtual void CreateIndex(TQR4Cursor* Cursor, TQR4IndexDef& aIndexDef);
    virtual void DropIndex(int32_t SessionID) = 0;
    // Attaches the object to an existing index; the base keeps a copy of aIndexDef.
    virtual void OpenIndex(const TQR4IndexDef& aIndexDef);
    // First, last, next or prior record in index order.
    virtual void GetRecordBuffer(int32_t SessionID, TQR4NavigationInfo& NavigationInfo) = 0;
    // A next or prior step from the session's record that leaves that record unread:
    // done when the index still holds the session's position at NavigationInfo's record,
    // from a read without an error. False, with nothing done, otherwise (always, unless
    // the index keeps positions).
    virtual bool StepFromHeldPosition(int32_t SessionID, TQR4NavigationInfo& NavigationInfo) {
        (void)SessionID;
        (void)NavigationInfo;
        return false;
    }
    virtual TQR4IndexPosition* CreateIndexPosition() = 0;
    virtual void FreeIndexPosition(TQR4IndexPosition*& IndexPosition) = 0;
    // False when the record is not in the index.
    virtual bool GetIndexPosition(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* RecordBuffer,
                                  TQR4IndexPosition* IndexPosition) = 0;
    virtual int32_t CompareRecordPositionsInIndex(TQR4IndexPosition* RecordPosition1,
                                                  TQR4IndexPosition* RecordPosition2) = 0;
    // 1-based number in index order, counting only visible records when Bitmap is
    // active; -1 when not found.
    virtual int64_t GetRecNoByRecordID(int32_t SessionID, const TQR4RecordID& RecordID, uint8_t* RecordBuffer,
                                       TQR4RecordBitmap* Bitmap) = 0;
    virtual TQR4RecordID GetRecordIDByRecNo(int32_t SessionID, int64_t RecNo, TQR4RecordBitmap* Bitmap) = 0;
    // Hides every visible record whose key equals that of an earlier visible record.
    virtual void ApplyDistinctToRecordBitmap(int32_t SessionID, TQR4RecordBitmap* Bitmap) = 0;
    virtual TQR4IndexSearchInfo* CreateSearchInfo() = 0;
    virtual void FreeSearchInfo(TQR4IndexSearchInfo* SearchInfo) = 0;
    // The next record id of an index scan; false when the range is exhausted.
    virtual bool FindRecord(int32_t SessionID, bool Restart, bool GoForward,
                            const TQR4ScanSearchCondition* StartScanCondition,
                            const TQR4ScanSearchCondition* EndScanCondition, uint8_t* RecordBuffer,
                            TQR4RecordID& RecordID, TQR4IndexSearchInfo* SearchInfo) = 0;
    // -1, 0 or 1 over the first IndexFieldCount key columns.
    virtual int32_t CompareRecordBuffersByIndex(const uint8_t* Buffer1, const uint8_t* Buffer2,
                                                int32_t IndexFieldCount) = 0;
    // -1 when Condition1 is a lower bound, 1 when an upper bound, else 0.
    virtual int32_t CompareConditions(const TQR4ScanSearchCondition* Condition1,
                                      const TQR4ScanSearchCondition* Condition2) = 0;
    virtual int64_t GetApproxRangeRecordCount(int32_t SessionID, int64_t TableRecordCount,
                                              const TQR4ScanSearchCondition* RangeCondition1,
                                              const TQR4ScanSearchCondition* RangeCondition2) = 0;
    // False when a unique or primary index already holds the record's key.
    virtual bool CanInsertRecord(int32_t SessionID, const uint8_t* RecordBuffer) = 0;
    virtual bool CanUpdateRecord(int32_t SessionID, const uint8_t* OldRecordBuffer,
                                 const uint8_t* NewRecordBuffer) = 0;
    virtual void InsertRecord(TQR4Cursor* Cursor) = 0;
    virtual void DeleteRecord(TQR4Cursor* Cursor) = 0;
    virtual void UpdateRecord(TQR4Cursor* Cursor) = 0;

    // The object's own copy of its definition (nil until created or opened); its
    // RootPageNo is the live root page number.
    TQR4IndexDef* IndexDef() const { return FIndexDef.get(); }
    TQR4BaseIndexManager* IndexManager() const { return FIndexManager; }

protected:
    std::unique_ptr<TQR4IndexDef> FIndexDef;
    TQR4BaseIndexManager* FIndexManager;

private:
    void KeepIndexDef(const TQR4IndexDef& aIndexDef);
};

class TQR4BaseIndexManager {
public:
    // Takes the table data's page manager; the definition list starts empty.
    explicit TQR4BaseIndexManager(TQR4TableData* aTableData);
    TQR4BaseIndexManager(const TQR4BaseIndexManager&) = delete;
    TQR4BaseIndexManager& operator=(const TQR4BaseIndexManager&) = delete;
    // Closes every open index, first in the list first.
    virtual ~TQR4BaseIndexManager();

    // The virtual operations, in slot order. The stream form is the definition list,
    // then the page manager's own part.
    virtual void LoadFromStream(TQR4Stream& Stream);
    virtual void SaveToStream(TQR4Stream& Stream);
    virtual void CreateIndexDefs(const TQR4IndexDefs& aIndexDefs);

    // The one page manager of every index. Inline: each step of an index asks it.
    TQR4PageManager* GetPageManager(int32_t) const { return FPageManager; }
    bool IsIndexExists(const std::vector<std::string>* FieldNames, const std::vector<std::string>* AscDescList,
                       const std::vector<std::string>* CaseSensitivityList) const;
    int32_t FindIndex(const std::vector<std::string>* FieldNames, const std::vector<std::string>* AscDescList,
                      const std::vector<std::string>* CaseSensitivityList) const;
    // No temporary index is ever made: 11389 / 11390.
    int32_t CreateTemporaryIndex(TQR4Cursor* Cursor, const std::vector<std::string>* FieldNamesList,
                                 const std::vector<std::string>* AscDescList,
                                 const std::vector<std::string>* CaseSensitivityList);
    int32_t FindOrCreateIndex(TQR4Cursor* Cursor, const std::vector<std::string>* FieldNamesList,
                              const std::vector<std::string>* AscDescList,
                              const std::vector<std::string>* CaseSensitivityList);

    void ClearIndexCache(int32_t SessionID);
    TQR4Index* FindOpenIndex(int32_t IndexID) const;
    // The open object, else a new one through the index creator (20018 without a
    // definition of that id).
    TQR4Index* OpenIndex(int32_t IndexID);
    // Ignores an id that is not open.
    void CloseIndex(int32_t IndexID);

    // Builds the index over the table's records under a new object id (the result).
    // A failed build leaves the definitions as they were and passes its error on; the
    // built object is never left open.
    int32_t CreateIndex(TQR4Cursor* Cursor, TQR4IndexDef& IndexDef);
    void DropIndex(int32_t SessionID, int32_t IndexID);
    void DropAllIndexes(int32_t SessionID);
    void EmptyIndex(int32_t SessionID, int32_t IndexID);
    void EmptyAllIndexes(int32_t SessionID);

    // Refreshes the caller's record buffer from the store (unless at the first or last
    // position), then lets the index navigate; a failed refresh leaves NavigationInfo.
    // When the index holds the position, the refresh is left to a step that finds no
    // record: a step that reads one overwrites the buffer anyway, and a record the index
    // still refers to is one the refresh finds.
    void GetRecordBuffer(int32_t SessionID, TQR4NavigationInfo& NavigationInfo);
    void InsertRecord(TQR4Cursor* Cursor);
    void UpdateRecord(TQR4Cursor* Cursor);
    // Re-reads the stored record first; a record that is gone touches no index.
    void DeleteRecord(TQR4Cursor* Cursor);

    // Count 0 compares all columns of the index (11497 for an unknown id). An index
    // that this call opened is closed again; one that was open stays open, since a scan
    // may hold it.
    int32_t CompareRecordBuffersByIndex(int32_t IndexID, const uint8_t* Buffer1, const uint8_t* Buffer2,
                                        int32_t IndexFieldCount);

    TQR4TableData* TableData() const { return FTableData; }
    TQR4IndexDefs& IndexDefs() const { return *FIndexDefs; }
    const std::vector<std::unique_ptr<TQR4Index>>& OpenIndexList() const { return FOpenIndexList; }
    TQR4PageManager* PageManager() const { return FPageManager; }

protected:
    TQR4TableData* FTableData;
    std::unique_ptr<TQR4IndexDefs> FIndexDefs;
    std::vector<std::unique_ptr<TQR4Index>> FOpenIndexList;
    TQR4PageManager* FPageManager;

private:
    TQR4IndexDef& DefOf(int32_t IndexID) const;
    // Reads the record NavigationInfo names into its buffer; false when it is not there.
    bool RefreshRecord(const TQR4NavigationInfo& NavigationInfo);
};

}  // namespace qr4
