#pragma once
// The table data: the storage-independent half of one table of the older engine.
// There is one per table and database data, shared by every cursor of every session
// that has the table open. It owns the table's field, index, constraint, record and
// sequence managers, keeps the list of open cursors, and carries everything that does
// not depend on where the rows live: definition checks and DDL, record navigation and
// cursor positions, the constraint checks, BLOB values in record buffers, the
// read-lock counter and the per-table transaction hooks. The disk, in-memory and
// temporary tables derive from it and call its base operations from their overrides.
//
// Where an operation runs without a cursor, the session id -2 stands for no session.
//
// Per-table transaction hooks. The transaction calls Commit(S) on each table of the
// session before ApplyChanges(S), and Rollback(S) after CancelChanges(S). When a commit
// fails before its pages reach the file (a Commit hook raised, or ApplyChanges(S)
// failed), every table of the session gets Rollback(S), also a table whose Commit(S)
// already ran or raised in that call. That Rollback(S) must leave the table as the
// file holds it once the session's pages are gone (a disk table reads its page-map and
// most-updated files again for S), and the table ends its part in the transaction only
// once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/core/base/QR4Managers.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4CriticalSection.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4ScanConditionSource.h"
#include "qr4/foundation/QR4ScanConditions.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

class TQR4BaseConstraintManager;
class TQR4BaseIndexManager;
class TQR4BaseSession;
class TQR4Cursor;
class TQR4DatabaseData;
class TQR4IndexPosition;
class TQR4PageManager;
class TQR4RecordBitmap;
class TQR4RecordBufferCache;

// An owned object of a class this header only names. The deleter is taken where the
// object is made (QR4Own), so the owner never needs the class's full declaration.
template <class T>
struct TQR4OwnedDelete {
    void (*Free)(T*) = nullptr;
    void operator()(T* Object) const noexcept {
        if (Free != nullptr) Free(Object);
    }
};
template <class T>
using TQR4Owned = std::unique_ptr<T, TQR4OwnedDelete<T>>;
template <class T>
TQR4Owned<T> QR4Own(T* Object) {
    return TQR4Owned<T>(Object, TQR4OwnedDelete<T>{[](T* Owned) { delete Owned; }});
}

class TQR4TableData : public TQR4LockOwner {
public:
    // Not yet listed: the database data's find-or-create adds it to its list. Three
    // exclusive locks, no cursor, no managers, no record buffer cache.
    explicit TQR4TableData(TQR4DatabaseData* DatabaseData);
    TQR4TableData(const TQR4TableData&) = delete;
    TQR4TableData& operator=(const TQR4TableData&) = delete;
    // Frees the record buffer cache, the index, field, constraint and record managers,
    // then the sequence manager when the descendant left it, the cursor list and the
    // locks; then leaves the database data's list: without taking its lock when
    // DoNotLockDatabaseData is set (the caller holds it), else under it. Never raises.
    ~TQR4TableData() override;

    std::string ClassName() const override { return "TQR4TableData"; }

    // ---- The virtual operations, in slot order --------------------------------------
    // Slots without a base body raise platform::EAbstractError naming class and
    // operation.

    virtual TQR4PageManager* GetPageManager();  // abstract
    // -1 in the base; the disk table gives its table id.
    virtual int32_t GetTableID();
    // Replaces the record manager. StorageParam: the first page of the table's page-map
    // file for the disk table; the others ignore it.
    virtual void CreateRecordManager(int32_t StorageParam);  // abstract
    // New object ids for the definitions, then a new index manager that takes them.
    virtual void CreateIndexManager(TQR4MetaObjectDefs* IndexDefs);
    // The cursor's FFieldValuesOffset (first field's memory offset) and FRecordSize.
    virtual void InitCursorRecordLayout(TQR4Cursor* Cursor);
    // Takes FThreadSync for writing or for reading (both exclusive); Unlock releases it.
    virtual void Lock(bool WriteMode);
    virtual void Unlock();
    virtual void CreateTable(TQR4Cursor* Cursor, TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs,
                             TQR4ConstraintDefs* ConstraintDefs);  // abstract
    // The checks of the base: 20017 with an open cursor outside design mode, 11481 for
    // foreign keys without Cascade. The descendant then removes the storage.
    virtual void DeleteTable(TQR4BaseSession* Session, bool Cascade, bool DesignMode);
    // 10072 with an open cursor; otherwise every index emptied.
    virtual void EmptyTable(TQR4Cursor* Cursor, bool SkipFKCheck);
    // 10150 with an open cursor; the foreign keys of related tables follow; the new
    // name and its CRC.
    virtual void RenameTable(TQR4Cursor* Cursor, const std::string& NewTableName);
    virtual void AddForeignKey(TQR4Cursor* Cursor, TQR4ConstraintDefForeignKey* ConstraintDef);
    virtual void DeleteConstraint(TQR4Cursor* Cursor, const std::string& Name, bool Cascade, bool FKPartialDelete);
    // Foreign keys and action records that reference OldName reference NewName; every
    // such name loses the prefix "QR4FKTNP_" (11585 for a name that is only the prefix).
    virtual void RenameReferenceTableName(TQR4Cursor* Cursor, const std::string& OldName,
                                          const std::string& NewName);
    // The checks only: 10152 / 10153 with an open cursor; the descendant loads or saves.
    virtual void LoadTableFromStream(TQR4Cursor* Cursor, platform::TStream& Stream);
    virtual void SaveTableToStream(platform::TStream& Stream, TQR4CompressionAlgorithm CompressionAlgorithm,
                                   uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened);
    // Appends the cursor, makes the record buffer cache with the first cursor, marks
    // the cursor open and lets it copy the definitions.
    virtual void OpenTable(TQR4Cursor* Cursor);
    // Takes the cursor out of the list (11631 when it has no session); clears the
    // session's index cache when no cursor of that session is left and the table has
    // indexes; frees the record buffer cache with the last cursor.
    virtual void CloseTable(TQR4Cursor* Cursor);
    virtual void RenameField(TQR4Cursor* Cursor, const std::string& FieldName, const std::string& NewFieldName);
    virtual void AddIndex(TQR4IndexDef* IndexDef, TQR4Cursor* Cursor);
    virtual void DeleteIndex(int32_t IndexID, TQR4Cursor* Cursor);
    virtual void EmptyIndex(int32_t IndexID, int32_t SessionID);
    virtual void DeleteAllIndexes(TQR4Cursor* Cursor);
    virtual void EmptyAllIndexes(int32_t SessionID);
    // Nothing in the base; the disk table writes its metadata file.
    virtual void SaveMetaData(int32_t SessionID);
    virtual int64_t GetBitmapRecNoByRecordID(const TQR4RecordID& RecordID);  // abstract
    virtual TQR4RecordID GetRecordIDByBitmapRecNo(int64_t RecordNo);          // abstract
    // With RecordBitmap every match is shown in it and the answer is false; else the
    // found record's id goes to ResultRecordID when that is not nil.
    virtual bool FindRecord(TQR4Cursor* Cursor, TQR4ScanConditionSource* SearchExpression,
                            TQR4ScanSearchCondition* KeyCondition, bool Restart, bool GoForward,
                            TQR4RecordID* ResultRecordID, TQR4RecordBitmap* RecordBitmap, bool InternalCall,
                            bool StopAtFirstFoundRecord);
    virtual bool IsRecordExists(TQR4Cursor* Cursor);
    // Negative, 0 or positive in record order.
    virtual int32_t CompareRecordID(const TQR4RecordID& RecordID1, const TQR4RecordID& RecordID2);  // abstract
    virtual TQR4GetRecordResult GetRecordBuffer(TQR4Cursor* Cursor, TQR4GetRecordMode GetRecordMode);
    // A new local BLOB stream on field FieldNo of the cursor's current record.
    virtual std::unique_ptr<TQR4Stream> InternalCreateBlobStream(TQR4Cursor* Cursor, bool ToInsert, int32_t FieldNo,
                                                                 TQR4BLOBOpenMode OpenMode);
    // Stores a modified local BLOB stream into the cursor's current record buffer.
    virtual void WriteBLOBFieldToRecordBuffer(TQR4Cursor* Cursor, int32_t FieldNo, TQR4Stream* BLOBStream);
    // Frees the field's value block and marks the field NULL.
    virtual void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo);
    // The constraint manager's checks, when it holds any constraint.
    virtual void CheckConstraints(TQR4Cursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer,
                                  uint8_t* OldRecordBuffer, bool ToInsert, const TQR4RecordID& CurrentRecordID,
                                  bool SkipFKCheck);
    virtual void ApplyDefaultValuesToRecordBuffer(TQR4Cursor* Cursor, uint8_t* RecordBuffer, bool InsertMode);
    // The single-record changes of the storage. Before InsertRecord or UpdateRecord the
    // cursor calls CheckConstraints; the storage then locks, runs the referential
    // actions of an update or delete, writes indexes and record, and, while the
    // cursor's record bitmap is active, calls UpdateCursorAfterInsert or
    // UpdateCursorAfterUpdate.
    virtual bool InsertRecord(TQR4Cursor* Cursor);  // abstract
    virtual bool DeleteRecord(TQR4Cursor* Cursor);  // abstract
    virtual bool UpdateRecord(TQR4Cursor* Cursor);  // abstract
    // Nothing in the base.
    virtual void EditRecord(TQR4Cursor* Cursor);
    // Drops the BLOB values written since the edit began.
    virtual void CancelRecord(TQR4Cursor* Cursor, bool ToInsert);
    virtual void DeleteVisibleRecords(TQR4Cursor* Cursor);
    // One value per name.
    virtual void UpdateVisibleRecords(TQR4Cursor* Cursor, const std::vector<std::string>& FieldNames,
                                      const std::vector<std::unique_ptr<TQR4Variant>>& Values, bool SkipFKCheck);
    virtual int64_t GetRecordCount(TQR4Cursor* Cursor, bool InternalCall);
    // RecNo counts from 1.
    virtual void SetRecNo(TQR4Cursor* Cursor, int64_t RecNo);
    // -1 at BOF, at EOF and on an empty table.
    virtual int64_t GetRecNo(TQR4Cursor* Cursor);
    // The record number in record order, and back.
    virtual void InternalSetRecNo(TQR4Cursor* Cursor, int64_t RecNo);  // abstract
    virtual int64_t InternalGetRecNo(TQR4Cursor* Cursor);              // abstract
    // Every record of the table.
    virtual int64_t InternalGetRecordCount();  // abstract
    // 0 in the base.
    virtual int64_t LastAutoincValue(int32_t FieldNo, TQR4BaseSession* Session);
    // Nothing in the base.
    virtual void SetLastAutoincValue(int64_t Value, int32_t FieldNo, TQR4Cursor* Cursor);
    // The read-lock counter, plus and minus one; the base takes no lock.
    virtual void LockTableForRead(int32_t aSessionID);
    virtual void UnlockTableForRead(int32_t aSessionID);
    // The per-table transaction hooks (see the top of this header); empty in the base.
    virtual void StartTransaction(int32_t aSessionID);
    virtual void Commit(int32_t aSessionID);
    virtual void Rollback(int32_t aSessionID);
    virtual void SetActiveTransaction(int32_t aSessionID);
    // Whether a cached page with that state must be read again; false in the base.
    virtual bool IsSynchronizationRequired(uint32_t PageState);

    // ---- Shared state ---------------------------------------------------------------
    // Takes the name and the CRC of its upper-cased bytes.
    void SetTableName(const std::string& Value);
    // Memory offset + memory data size of the last field; 10131 without fields.
    int32_t GetRecordSize();
    // Take (always for writing) and release the cursor-list lock and the read-lock
    // counter's lock. The table's locks are single sections, called by their class
    // (no virtual dispatch): the read-lock counter's is taken at every record read.
    void LockCursorList();
    void UnlockCursorList();
    void LockForReadThreadSync() { FLockForReadThreadSync->TSectionSync::WaitAndLockForWrite(); }
    void UnlockForReadThreadSync() { FLockForReadThreadSync->TSectionSync::Unlock(); }
    // Reads one record: in the index's order for next and prior when IndexID is not
    // -1, else through the record manager (Repair copied first). 10015 / 10380 / 10016
    // without record manager, index manager or buffer.
    void ReadRecord(int32_t SessionID, TQR4NavigationInfo& NavigationInfo);

    // ---- Definitions and managers ---------------------------------------------------
    // Raise on the first problem; names compare upper-cased. A record above
    // QR4MaxRecordSize is refused with 11435.
    void CheckFieldDefs(TQR4FieldDefs* FieldDefs);
    void CheckIndexDefs(TQR4IndexDefs* IndexDefs);
    void CheckConstraintDefs(TQR4ConstraintDefs* ConstraintDefs);
    // A new object id of the database data for every definition of the list.
    void AssignNewObjectIds(TQR4MetaObjectDefs* Defs);
    void CreateSequenceManager();
    // New object ids for the definitions, a copy in a new field manager over the
    // sequence manager, the offsets, and FBLOBFieldsPresent (10421 for a BLOB field
    // with block size 0).
    void CreateFieldManager(TQR4FieldDefs* FieldDefs);
    // 30040 for an unknown constraint type; the table name into PK, UNIQUE, NOT NULL
    // and CHECK; linked object ids and generated names.
    void CreateConstraintManager(TQR4ConstraintDefs* ConstraintDefs);
    // A sequence of its own for every autoincrement field.
    void CreateAutoincSequences();
    // The count of autoincrement fields, then each distinct sequence once.
    void SaveSequencesToStream(platform::TStream& Stream);
    // 10218 for a count that the bytes left cannot hold, before anything changes.
    void LoadSequencesFromStream(platform::TStream& Stream);
    void RenameTableInRelatedForeignKeys(TQR4Cursor* Cursor, const std::string& OldName,
                                         const std::string& NewName);
    // The name of the index matching the lists; empty when none (11384 for an id
    // without definition).
    std::string FindIndex(TQR4Cursor* Cursor, std::vector<std::string>* FieldNamesList,
                          std::vector<std::string>* AscDescList, std::vector<std::string>* CaseSensitivityList);
    // Always 11392.
    std::string FindOrCreateIndex(TQR4Cursor* Cursor, std::vector<std::string>* FieldNamesList,
                                  std::vector<std::string>* AscDescList,
                                  std::vector<std::string>* CaseSensitivityList);

    // ---- Records and positions ------------------------------------------------------
    // An unrestricted cursor's read, through ReadRecord.
    TQR4GetRecordResult NavigateRecord(TQR4Cursor* Cursor, TQR4GetRecordMode GetRecordMode);
    // Fills the cursor's record bitmap with every record its view accepts.
    void ActivateRecordBitmap(TQR4Cursor* Cursor);
    void ActivateBitmapOfARestrictedView(TQR4Cursor* Cursor);
    bool IsRecordInRange(TQR4Cursor* Cursor);
    // In range, then the filter expressions, then the dataset's record filter.
    bool IsRecordAccepted(TQR4Cursor* Cursor);
    // Places the cursor's current record after the nearest preceding visible and
    // accepted record in the cursor's index; first when there is none.
    void ShowRecord(TQR4Cursor* Cursor);
    // The record the cursor moves to when its current record is deleted: the next one,
    // else the one before (false when there is none). The cursor's position, current
    // record id and buffer are left as they were.
    bool FindNeighbourOfCurrentRecord(TQR4Cursor* Cursor, TQR4RecordID& Neighbour);
    // SavedPosition: the cursor's position saved before the insert.
    void UpdateCursorAfterInsert(TQR4Cursor* Cursor, const uint8_t* SavedPosition);
    void UpdateCursorAfterUpdate(TQR4Cursor* Cursor);

    // ---- Constraints and foreign keys -----------------------------------------------
    // False on an empty table; else the index's CanInsertRecord / CanUpdateRecord
    // answer, negated.
    bool IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID, uint8_t* NewRecordBuffer,
                                  uint8_t* OldRecordBuffer, bool ToInsert, const TQR4RecordID& CurrentRecordID);
    bool IsForeignKeyConstraintFailed(TQR4Cursor* Cursor, TQR4ConstraintDef* ConstraintDef);
    void RegisterForeignKeys(TQR4Cursor* Cursor);
    // ToUpdate: true for an update, false for a delete.
    void ExecuteForeignKeyActions(TQR4Cursor* Cursor, bool ToUpdate);
    bool Locate(TQR4Cursor* Cursor, TQR4ScanConditionSource* SearchExpression);
    // The key condition of the cursor's key buffer on its index; the record is not read.
    bool FindKey(TQR4Cursor* Cursor, TQR4SearchCondition SearchCondition);

    // ---- Foreign keys and referential actions ----------------------------------------
    // A private cursor of the source cursor's session on TableName, read-only, open and
    // before its first record, with a current record buffer of its own.
    std::unique_ptr<TQR4Cursor> OpenForeignKeyCursor(TQR4Cursor* SourceCursor, const std::string& TableName,
                                                     bool Exclusive, bool SkipTableExistsCheck);
    std::unique_ptr<TQR4Cursor> OpenForeignKeyCursorForSession(TQR4BaseSession* Session, bool Exclusive,
                                                               bool SkipTableExistsCheck,
                                                               const std::string& TableName, bool InMemory);
    // Frees the cursor's current record buffer and closes its table.
    void CloseForeignKeyCursor(TQR4Cursor* Cursor);
    // True when the NULL values of the key need no lookup; MatchViolated when they
    // break its match type.
    bool CheckForeignKeyNulls(TQR4Cursor* Cursor, TQR4ConstraintDefForeignKeyAction* ConstraintDef,
                              bool& MatchViolated);
    std::unique_ptr<TQR4ScanConditionSource> CreateForeignKeyCheckExpression(
        TQR4Cursor* ReferencedCursor, TQR4Cursor* Cursor, TQR4ConstraintDefForeignKey* ConstraintDef);
    void CheckForeignKeyDef(TQR4ConstraintDefForeignKey* ConstraintDef, TQR4Cursor* ReferencedCursor,
                            bool SelfReference);
    void CheckExistingRecordsForForeignKey(TQR4Cursor* Cursor, TQR4Cursor* ReferencedCursor,
                                           TQR4ConstraintDefForeignKey* ConstraintDef);
    // The action record of the key, added to the referenced table.
    TQR4ConstraintDefForeignKeyAction* AddForeignKeyAction(TQR4TableData* ReferencedTableData,
                                                          TQR4ConstraintDefForeignKey* ConstraintDef,
                                                          const std::string& ReferencingTableName,
                                                          int32_t ReferencedTableObjectID);
    // The listed table data of an open cursor's table; this table for its own name.
    TQR4TableData* TableDataOf(TQR4Cursor* Cursor);
    bool IsPrimaryKeyUpdated(TQR4Cursor* Cursor);
    // True when no record of the referencing table references the cursor's record.
    bool SelectReferencingRecords(TQR4Cursor* ReferencingCursor, TQR4Cursor* Cursor, bool ToUpdate,
                                  TQR4ConstraintDefForeignKeyAction* ActionDef);
    void ApplyForeignKeyAction(TQR4Cursor* ReferencingCursor, TQR4Cursor* Cursor,
                               TQR4ConstraintForeignKeyAction Action, TQR4ConstraintDefForeignKeyAction* ActionDef);

    // ---- Record search: conditions and index choice ----------------------------------
    // The key condition, the search expression, the cursor's filter and SQL filter,
    // then its range start and end on its index.
    std::unique_ptr<TQR4ScanSearchConditionArray> BuildScanConditions(TQR4Cursor* Cursor, bool GoForward,
                                                                      TQR4ScanConditionSource* SearchExpression,
                                                                      TQR4ScanSearchCondition* KeyCondition);
    // The key conditions grouped by index and merged, duplicates removed, then the
    // expression items. Incompatible: no record can match; Array is then left as it was.
    void OptimizeScanConditions(std::unique_ptr<TQR4ScanSearchConditionArray>& Array, bool& Incompatible);
    // Two key conditions on one index that must both hold: Incompatible when no record
    // can; Merged when C1 now stands for both.
    void MergeScanConditions(TQR4ScanSearchCondition& C1, const TQR4ScanSearchCondition& C2, bool& Incompatible,
                             bool& Merged);
    bool IsSameScanCondition(const TQR4ScanSearchCondition& C1, const TQR4ScanSearchCondition& C2);
    void RemoveDuplicateScanConditions(TQR4ScanSearchConditionArray& Array);
    // The start and end item numbers of the scan; -1 for none (start -1: no index).
    void ChooseScanConditions(int32_t SessionID, TQR4ScanSearchConditionArray& Array, bool GoForward,
                              const TQR4RecordID& CurrentRecordID, int32_t CursorIndexID, int32_t& StartNo,
                              int32_t& EndNo);
    // A unique index, or one whose first column is an autoincrement field.
    bool IsUniqueLookupIndex(int32_t IndexID);
    // A key field count below 1 or above the index's columns counts as all of them.
    int32_t NormalizedKeyFieldCount(int32_t IndexID, int32_t KeyFieldCount);

    // ---- Record search: scans ---------------------------------------------------------
    // What a scan is given besides the condition array. Cursor supplies the record
    // filter, the dataset and, while a record filter is set, the scratch buffer.
    struct TQR4ScanRequest {
        int32_t SessionID = -2;
        int32_t StartNo = -1;
        int32_t EndNo = -1;
        int32_t CursorIndexID = -1;
        TQR4Cursor* Cursor = nullptr;
        TQR4RecordID CurrentRecordID;
        bool Restart = true;
        bool GoForward = true;
        TQR4RecordID* ResultRecordID = nullptr;
        TQR4RecordBitmap* RecordBitmap = nullptr;
        bool RandomOrder = false;
        bool StopAtFirstFoundRecord = false;
    };
    bool ScanByConditions(TQR4ScanSearchConditionArray& Array, const TQR4ScanRequest& Request);
    bool IsKeyConditionMet(const TQR4ScanSearchCondition& Condition, const uint8_t* RecordBuffer);
    bool IsRecordCheckNeeded(TQR4ScanSearchConditionArray& Array, int32_t StartNo, int32_t EndNo, TQR4Cursor* Cursor);
    bool IsRecordMatching(TQR4ScanSearchConditionArray& Array, int32_t StartNo, int32_t EndNo,
                          const uint8_t* RecordBuffer, TQR4Cursor* Cursor);
    // Sorts the ids by their positions in the index; Positions moves with them.
    void SortRecordIDsByIndexPositions(TQR4RecordID* RecordIDs, std::vector<TQR4IndexPosition*>& Positions,
                                       int32_t IndexID);

protected:
    void ChooseEqualityCondition(TQR4ScanSearchConditionArray& Array, int32_t CursorIndexID, int32_t& StartNo);
    void ChooseCheapestIndexConditions(int32_t SessionID, TQR4ScanSearchConditionArray& Array,
                                       const TQR4RecordID& CurrentRecordID, int32_t CursorIndexID,
                                       int32_t& StartNo, int32_t& EndNo);
    void ChooseAnyIndexCondition(TQR4ScanSearchConditionArray& Array, bool GoForward, int32_t& StartNo,
                                 int32_t& EndNo);
    bool ScanTable(TQR4ScanSearchConditionArray& Array, const TQR4ScanRequest& Request, uint8_t* Buffer);
    bool ScanCursorIndex(TQR4ScanSearchConditionArray& Array, const TQR4ScanRequest& Request, uint8_t* Buffer);
    bool ScanIndexInRecordOrder(TQR4ScanSearchConditionArray& Array, const TQR4ScanRequest& Request,
                                uint8_t* Buffer);
    bool ScanIndexInCursorOrder(TQR4ScanSearchConditionArray& Array, const TQR4ScanRequest& Request,
                                uint8_t* Buffer);

public:

    // ---- BLOB values in record buffers ----------------------------------------------
    // The marker at memory offset + disk data size: 0x0F0F modified, 0xF0F0 not.
    bool IsBLOBModified(const uint8_t* RecordBuffer, const TQR4FieldDef* FieldDef) const;
    void SetBLOBModified(bool Modified, uint8_t* RecordBuffer, const TQR4FieldDef* FieldDef) const;
    void ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);
    // Clears every BLOB field of the current buffer that is marked modified.
    void ClearTemporaryBLOBValues(TQR4Cursor* Cursor);
    // Marks every non-NULL BLOB field of the current buffer.
    void SetBLOBValuesModified(bool Modified, TQR4Cursor* Cursor);

    // ---- Properties -----------------------------------------------------------------
    TQR4DatabaseData* DatabaseData() const { return FDatabaseData; }
    const std::string& TableName() const { return FTableName; }
    uint32_t TableNameCRC() const { return FTableNameCRC; }
    int32_t TableID() { return GetTableID(); }
    TQR4PageManager* PageManager() { return GetPageManager(); }
    TQR4BaseFieldManager* FieldManager() const { return FFieldManager.get(); }
    TQR4BaseRecordManager* RecordManager() const { return FRecordManager.get(); }
    TQR4BaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
    TQR4BaseIndexManager* IndexManager() const { return FIndexManager.get(); }
    TQR4BaseSequenceManager* SequenceManager() const { return FSequenceManager.get(); }
    TQR4RecordBufferCache* RecordBufferCache() const { return FRecordBufferCache.get(); }
    bool InMemory() const { return FInMemory; }
    bool Temporary() const { return FTemporary; }
    const std::vector<TQR4Cursor*>& CursorList() const { return FCursorList; }
    bool BLOBFieldsPresent() const { return FBLOBFieldsPresent; }
    bool Repair() const { return FRepair; }
    void SetRepair(bool Value) { FRepair = Value; }
    bool DoNotLockDatabaseData() const { return FDoNotLockDatabaseData; }
    void SetDoNotLockDatabaseData(bool Value) { FDoNotLockDatabaseData = Value; }
    int32_t NumLocksForRead() const { return FNumLocksForRead; }
    // Moves at every change of the records made through this table object (adds, updates,
    // deletes, empties, cancels, commits, rollbacks, reloads); never 0.
    uint64_t RecordsChangeCount() const { return FRecordsChangeCount.load(std::memory_order_relaxed); }
    void NoteRecordsChanged() { FRecordsChangeCount.fetch_add(1, std::memory_order_relaxed); }

protected:
    // The session id of a cursor; -2 without a cursor or session.
    static int32_t CursorSessionID(const TQR4Cursor* Cursor);
    // Every open cursor copies the index manager's definitions and tells its dataset.
    void RefreshCursorIndexDefs();

    using TSectionSync = TQR4ReadWriteThreadSyncBySingleCriticalSection;

    // The fields, in declaration order.
    std::unique_ptr<TSectionSync> FThreadSync;
    bool FDoNotLockDatabaseData = false;
    bool FRepair = false;
    TQR4DatabaseData* FDatabaseData;  // not owned
    std::string FTableName;
    uint32_t FTableNameCRC = 0;
    TQR4Compression FBLOBCompression;  // held, not used
    bool FActive = false;              // held, not used
    std::unique_ptr<TQR4BaseFieldManager> FFieldManager;
    TQR4Owned<TQR4BaseConstraintManager> FConstraintManager;
    TQR4Owned<TQR4BaseIndexManager> FIndexManager;
    std::unique_ptr<TQR4BaseRecordManager> FRecordManager;
    // Made by the descendants that need it; a descendant may free it before the base
    // destructor runs, else the base frees it after the field manager.
    std::unique_ptr<TQR4BaseSequenceManager> FSequenceManager;
    std::vector<TQR4Cursor*> FCursorList;  // not owned
    std::unique_ptr<TSectionSync> FCursorListThreadSync;
    std::unique_ptr<TSectionSync> FLockForReadThreadSync;
    bool FBLOBFieldsPresent = false;
    std::atomic<uint64_t> FRecordsChangeCount{1};
    bool FInMemory = false;
    bool FTemporary = false;
    uint32_t FLastDBState = 0;
    uint32_t FLastDBStateOnLockTable = 0;
    int32_t FNumLocksForRead = 0;
    int64_t FCachedRecordCount = 0;
    // Scratch buffers of GetRecordSize bytes while at least one cursor has the table
    // open.
    TQR4Owned<TQR4RecordBufferCache> FRecordBufferCache;
};

// The table's cursor-list lock for the length of a scope.
class TQR4CursorListGuard {
public:
    explicit TQR4CursorListGuard(TQR4TableData& Table) : FTable(Table) { FTable.LockCursorList(); }
    ~TQR4CursorListGuard() { FTable.UnlockCursorList(); }
    TQR4CursorListGuard(const TQR4CursorListGuard&) = delete;
    TQR4CursorListGuard& operator=(const TQR4CursorListGuard&) = delete;

private:
    TQR4TableData& FTable;
};

}  // namespace qr4
