#pragma once
// The table data: the shared, storage-independent object of one table of one
// database. Every cursor of any session of the process that opens the table
// works through the same table data, which its database data finds or creates by
// name and owns. It owns the table's field, index, constraint, record and
// sequence managers, its page cache, its record-buffer and Locate caches, the list
// of cursors that have it open, and the state counters that tell other sessions
// and the storage that data or definitions changed.
//
// The storage kinds derive from it: the temporary table directly, the memory and
// disk tables through the lockable table data.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qrd/core/base/QRDConstraintManager.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/core/base/QRDRecordCaches.h"
#include "qrd/core/base/QRDRecordManager.h"
#include "qrd/core/base/QRDTableManagers.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/foundation/QRDExpressionBase.h"
#include "qrd/foundation/QRDScanConditions.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/foundation/QRDVariant.h"
#include "qrd/storage/pages/QRDCache.h"

namespace qrd {

class TQRDBaseSession;
class TQRDCursor;
class TQRDDatabaseData;
class TQRDRecordBitmap;

// Sets (Failed) or clears bit 0 of the table failure flags, unless DoNotChange is
// set; the other bits stay.
void SetTableFailureFlag(TQRDTableState& TableState, bool Failed, bool DoNotChange);

class TQRDTableData : public TQRDLockOwner {
public:
    // Not yet listed: the database data that creates a table data adds it to its
    // list. No managers and no caches; the table cache is made under the page
    // manager's cache when the database data has a page manager.
    explicit TQRDTableData(TQRDDatabaseData* aDatabaseData);
    TQRDTableData(const TQRDTableData&) = delete;
    TQRDTableData& operator=(const TQRDTableData&) = delete;
    // Frees the caches, the managers, the locks and the table cache, then leaves the
    // database data's list: without taking its lock when DoNotLockDatabaseData is
    // set (the caller holds it), else under it, retrying a time-out until the entry
    // is gone. Never raises.
    ~TQRDTableData() override;

    std::string ClassName() const override { return "TQRDTableData"; }

    // ---- Virtual operations, in slot order ----

    // The page manager of the table's storage.
    virtual TQRDPageManager* GetPageManager() = 0;
    // -1 in the base; the disk table gives its table id.
    virtual int32_t GetTableID();
    // A copy of the table state; the disk table reads the stored state instead.
    virtual TQRDTableState LoadTableState();
    // Nothing in the base; the disk table writes the table state to its slot.
    virtual void SaveTableState();
    virtual TQRDLastTableOperation GetLastTableOperation();
    // TableState + 1 (from 0xFFFFFFFF to 0); the operation and the time are recorded.
    virtual void IncTableState(TQRDLastTableOperation Operation);
    // TableMetaDataState + 1 (from 0xFF to 0); the operation and the time are recorded.
    virtual void IncTableMetaDataState(TQRDLastTableOperation Operation);
    // Replaces the record manager by the storage's one for the current record size.
    virtual void CreateRecordManager() = 0;
    virtual void CreateIndexManager(TQRDIndexDefs* IndexDefs);
    virtual void InitCursorRecordLayout(TQRDCursor* Cursor);
    // Takes the "Main" lock for writing or for reading.
    virtual void Lock(bool WriteMode);
    virtual void Unlock();
    // Nothing in the base; the disk table writes the definitions to its metadata file.
    virtual void SaveMetaData(int32_t SessionID);
    // Nothing in the base; the disk table frees itself when nothing uses it.
    virtual void FreeIfNoSessionsConnected();
    // Gives back a use the caller took (AddUse) and frees the table data when nothing
    // holds it any more, deciding under the same lock as every look-up: of several
    // threads letting go at once only the last frees it. The caller must not touch the
    // table data afterwards. Only a disk table data is freed this way.
    virtual void ReleaseUseAndFreeIfUnused() { ReleaseUse(); }
    // Nothing in the base; the lockable table takes the table locks.
    virtual void LockTable(bool bWriteMode, TQRDBaseSession* Session, int32_t ErrorCode, bool DoNotLockThread);
    virtual void UnlockTable(bool bWriteMode, TQRDBaseSession* Session, bool DoNotLockThread);
    virtual void CreateTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                             TQRDConstraintDefs* ConstraintDefs) = 0;
    virtual void DeleteTable(TQRDBaseSession* Session, bool Cascade, bool DesignMode);
    virtual void EmptyTable(TQRDCursor* Cursor, bool SkipFKCheck);
    virtual void RenameTable(TQRDCursor* Cursor, const std::u16string& NewTableName);
    virtual void AddForeignKey(TQRDCursor* Cursor, TQRDConstraintDefForeignKey* ConstraintDef);
    virtual void DeleteConstraint(TQRDCursor* Cursor, const std::u16string& Name, bool Cascade,
                                  bool FKPartialDelete);
    virtual void RenameReferenceTableName(TQRDCursor* Cursor, const std::u16string& OldName,
                                          const std::u16string& NewName);
    virtual void LoadTableFromStream(TQRDCursor* Cursor, platform::TStream& Stream);
    virtual void SaveTableToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                                   uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened);
    virtual void OpenTable(TQRDCursor* Cursor);
    virtual void CloseTable(TQRDCursor* Cursor);
    virtual void RenameField(TQRDCursor* Cursor, const std::u16string& FieldName, const std::u16string& NewFieldName);
    virtual void AddIndex(TQRDIndexDef* IndexDef, TQRDCursor* Cursor);
    virtual void DeleteIndex(int32_t IndexID, TQRDCursor* Cursor);
    virtual void EmptyIndex(int32_t IndexID, int32_t SessionID);
    virtual void DeleteAllIndexes(TQRDCursor* Cursor);
    virtual void EmptyAllIndexes(int32_t SessionID);
    virtual TQRDConstraintDefForeignKeyAction* AddForeignKeyAction(TQRDCursor* Cursor,
                                                                   TQRDConstraintDefForeignKey* ConstraintDef,
                                                                   const std::u16string& ReferencingTableName,
                                                                   int32_t ReferencingTableObjectID);
    // Makes a key just added to this table's definitions lasting (a disk table saves
    // them); a failure leaves the caller to take the referenced table's half back.
    virtual void SaveAddedForeignKey(TQRDCursor*) {}
    // The number of a record id in the table's record-number space (record bitmaps).
    virtual int64_t GetBitmapRecNoByRecordID(const TQRDRecordID& RecordID) = 0;
    virtual TQRDRecordID GetRecordIDByBitmapRecNo(int64_t RecordNo) = 0;
    // With RecordBitmap every match is added to it and the answer is false; else the
    // found record's id goes to ResultRecordID when that is not nil.
    virtual bool FindRecord(TQRDCursor* Cursor, TQRDExpressionBase* SearchExpression,
                            TQRDScanSearchCondition* KeyCondition, bool Restart, bool GoForward,
                            TQRDRecordID* ResultRecordID, TQRDRecordBitmap* RecordBitmap, bool InternalCall,
                            bool StopAtFirstFoundRecord);
    virtual bool IsRecordExists(TQRDCursor* Cursor);
    // Negative, 0 or positive in the storage's physical order.
    virtual int32_t CompareRecordID(const TQRDRecordID& RecordID1, const TQRDRecordID& RecordID2) = 0;
    virtual TQRDGetRecordResult GetRecordBuffer(TQRDCursor* Cursor, TQRDGetRecordMode GetRecordMode);
    // A BLOB stream of field FieldNo of the cursor's record.
    virtual std::unique_ptr<TQRDStream> InternalCreateBlobStream(TQRDCursor* Cursor, bool ToInsert, int32_t FieldNo,
                                                 TQRDBLOBOpenMode OpenMode);
    virtual void WriteBLOBFieldToRecordBuffer(TQRDCursor* Cursor, int32_t FieldNo, TQRDStream* BLOBStream);
    virtual void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo);
    virtual void CheckConstraints(TQRDCursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer,
                                  uint8_t* OldRecordBuffer, bool ToInsert, const TQRDRecordID& CurrentRecordID,
                                  bool SkipFKCheck);
    virtual bool InsertRecord(TQRDCursor* Cursor) = 0;
    virtual bool DeleteRecord(TQRDCursor* Cursor) = 0;
    virtual bool UpdateRecord(TQRDCursor* Cursor) = 0;
    // Nothing in the base; the lockable table takes the record lock.
    virtual void EditRecord(TQRDCursor* Cursor);
    virtual void CancelRecord(TQRDCursor* Cursor, bool ToInsert);
    virtual void DeleteVisibleRecords(TQRDCursor* Cursor);
    virtual void UpdateVisibleRecords(TQRDCursor* Cursor, TQRDWideStringList* FieldNames,
                                      const std::vector<TQRDVariant*>& Values, bool SkipFKCheck);
    virtual int64_t GetRecordCount(TQRDCursor* Cursor, bool InternalCall);
    virtual void SetRecNo(TQRDCursor* Cursor, int64_t RecNo);
    virtual int64_t GetRecNo(TQRDCursor* Cursor);
    // Positions the cursor on a record number in physical order, and back.
    virtual void InternalSetRecNo(TQRDCursor* Cursor, int64_t RecNo) = 0;
    virtual int64_t InternalGetRecNo(TQRDCursor* Cursor) = 0;
    // 0 in the base.
    virtual int64_t LastAutoincValue(int32_t FieldNo, TQRDBaseSession* Session);
    // Nothing in the base.
    virtual void SetLastAutoincValue(int64_t Value, int32_t FieldNo, TQRDCursor* Cursor);
    // The table cache writes the active session's pending pages, stamped State2 for
    // pages of StateType2 and State1 for the others.
    virtual void ApplyChanges(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2);

    // ---- Routines the storage tables combine ----

    // Takes the name and its upper-cased name CRC.
    // Writes the name and its checksum under the name's own lock: other sessions' look-ups
    // (HasName) read them under the database data's lock only, while a first open of the
    // table's files sets the name again (to the opening cursor's spelling) under the
    // table's lock.
    void SetTableName(const std::u16string& Value);
    // Whether the table's name has the checksum Crc and, upper-cased, is UpperName;
    // read under the name's lock.
    bool HasName(uint32_t Crc, const std::u16string& UpperName) const;
    // Random start values of the state counters; the data state is never 0xFFFFFFFF.
    static uint32_t GenerateTableState();
    static uint8_t GenerateMetaDataState();
    void SetTableFailureFlag(bool Failed, bool DoNotChange);
    void AssignNewObjectIds(TQRDMetaObjectDefs* Defs);
    // The memory record size; 10131 without fields.
    int32_t GetRecordSize();
    void CreateFieldManager(TQRDFieldDefs* FieldDefs);
    void CreateConstraintManager(TQRDConstraintDefs* ConstraintDefs);
    void CreateSequenceManager();
    void CreateAutoincSequences();
    void SaveSequencesToStream(platform::TStream& Stream);
    void LoadSequencesFromStream(platform::TStream& Stream);
    // Take and release the "CursorList" lock.
    void LockCursorList(bool WriteMode);
    void UnlockCursorList();
    void CheckFieldDefs(TQRDFieldDefs* FieldDefs);
    void CheckIndexDefs(TQRDIndexDefs* IndexDefs);
    void CheckConstraintDefs(TQRDConstraintDefs* ConstraintDefs);
    bool CheckCannotOpenExclusive(TQRDCursor* Cursor);
    // The name of the index matching the lists; empty when none.
    std::u16string FindIndex(TQRDCursor* Cursor, const TQRDWideStringList* FieldNamesList,
                             const TQRDWideStringList* AscDescList,
                             const TQRDWideStringList* CaseSensitivityList);

    // Page wrappers: the table cache's operations of the same names.
    TQRDPage* AddPage(int32_t SessionID, TQRDDBStateType StateType, uint32_t State, bool DoNotUse);
    void RemovePage(int32_t SessionID, int32_t pageNo, TQRDDBStateType StateType, uint32_t State);
    void AddPages(TQRDPageArray& Pages, uint32_t NumPagesToAdd, bool ConsecutiveOrder, int32_t SessionID,
                  TQRDDBStateType StateType, uint32_t State, bool DoNotUse);
    void RemovePages(TQRDPageArray& Pages, int32_t SessionID, TQRDDBStateType StateType, uint32_t State,
                     uint32_t NumPagesFromEnd);
    TQRDPage* GetPage(int32_t SessionID, int32_t pageNo, TQRDDBStateType StateType, uint32_t State, bool ReadPage,
                      bool UpdatePage, bool MakeCopy);
    void PutPage(TQRDPage* Page);
    bool ReadSharedPageBriefly(int32_t SessionID, int32_t PageNo, TQRDDBStateType StateType, uint32_t State,
                               TQRDCache::TBriefPageRead Read, void* Context);
    void UpdatePage(int32_t SessionID, TQRDPage* Page, TQRDDBStateType StateType, uint32_t State, bool MakeCopy);
    void CancelChanges();

    // Moves on at every change of the table's records made in this process: a
    // write, its undo, a commit or a rollback. A reader that sees the same count
    // again while its session writes the table in a transaction sees the same records.
    uint64_t RecordsChangeCount() const { return FRecordsChangeCount.load(std::memory_order_acquire); }
    void NoteRecordsChanged() { FRecordsChangeCount.fetch_add(1, std::memory_order_acq_rel); }

    // ---- Records, positions and BLOB fields ----

    void ReadRecord(int32_t SessionID, TQRDNavigationInfo& NavigationInfo);
    // How many ReadRecord calls delivered a record (grrOK) since the table data was
    // made: a diagnostic that tests read to see what a search costs.
    int64_t ReadRecordCount() const { return FReadRecordCount.load(std::memory_order_relaxed); }
    int64_t InternalGetRecordCount();
    void ShowRecord(TQRDCursor* Cursor);
    // Pos: the position the cursor saved before the insert.
    void UpdateCursorAfterInsert(TQRDCursor* Cursor, void* Pos);
    void UpdateCursorAfterUpdate(TQRDCursor* Cursor);
    bool IsUniqueConstraintFailed(int32_t SessionID, int32_t IndexID, uint8_t* NewRecordBuffer,
                                  uint8_t* OldRecordBuffer, bool ToInsert, const TQRDRecordID& CurrentRecordID);
    // The modified marker of a BLOB field: 0x0F0F (modified) or 0xF0F0.
    bool IsBLOBModified(const uint8_t* RecordBuffer, const TQRDFieldDef* FieldDef);
    void SetBLOBModified(bool Modified, uint8_t* RecordBuffer, const TQRDFieldDef* FieldDef);
    void ClearBLOBFieldsInRecordBuffer(uint8_t* RecordBuffer);
    void ClearTemporaryBLOBValues(TQRDCursor* Cursor);
    void SetBLOBValuesModified(bool Modified, TQRDCursor* Cursor);

    // ---- Search, filters and ranges ----

    bool Locate(TQRDCursor* Cursor, TQRDExpressionBase* SearchExpression);
    bool FindKey(TQRDCursor* Cursor, TQRDScanSearchCondition* SearchCondition);
    void BuildVisibleRecordBitmap(TQRDCursor* Cursor);
    bool IsRecordInRange(TQRDCursor* Cursor);
    bool IsCursorRecordVisible(TQRDCursor* Cursor);

    // ---- Foreign keys ----

    // A private cursor on the table ConstraintDef names (its ReferencedTableName), made
    // through the local-cursor creator with the session, memory flag and design mode of
    // Cursor: read-only, opened, before its first record, with a current record buffer.
    std::unique_ptr<TQRDCursor> OpenForeignKeyCursor(TQRDCursor* Cursor,
                                                     const TQRDConstraintDefForeignKeyAction* ConstraintDef,
                                                     bool Exclusive, bool SkipTableExistsCheck);
    // The same for an explicit session and memory flag, not in design mode.
    std::unique_ptr<TQRDCursor> OpenForeignKeyCursorForSession(TQRDBaseSession* Session, bool InMemory,
                                                               const TQRDConstraintDefForeignKeyAction* ConstraintDef,
                                                               bool Exclusive, bool SkipTableExistsCheck);
    // Frees the private cursor's current record buffer and closes its table.
    void CloseForeignKeyCursor(TQRDCursor* NewCursor);
    // The table data a private cursor of this table's database has open.
    TQRDTableData* TableDataOf(TQRDCursor* Cursor);

    void RegisterForeignKeys(TQRDCursor* Cursor);
    void CheckForeignKeyDef(TQRDConstraintDefForeignKey* ConstraintDef, TQRDCursor* RefCursor, bool SelfReference);
    void CheckRecordsAgainstForeignKey(TQRDCursor* Cursor, TQRDCursor* RefCursor,
                                       TQRDConstraintDefForeignKey* ConstraintDef);
    // Whether the check of the cursor's current record is skipped by the key's NULL
    // rules; PartialViolation is set by a full match with some columns NULL.
    bool IsForeignKeyValueNull(TQRDCursor* Cursor, const TQRDConstraintDefForeignKeyAction* ConstraintDef,
                               bool& PartialViolation);
    bool IsForeignKeyConstraintFailed(TQRDCursor* Cursor, TQRDConstraintDef* ConstraintDef);
    std::unique_ptr<TQRDExpressionBase> CreateForeignKeyCheckExpression(TQRDCursor* RefCursor, TQRDCursor* Cursor,
                                                                        TQRDConstraintDefForeignKey* ConstraintDef);
    bool IsPrimaryKeyUpdated(TQRDCursor* Cursor);
    void ExecuteForeignKeyActions(TQRDCursor* Cursor, bool ToUpdate);
    // Filter is the expression set as the referencing cursor's SQL filter; the caller
    // owns it and frees it after closing that cursor. True when no record references.
    bool SelectReferencingRecords(TQRDCursor* ReferencingCursor, TQRDCursor* Cursor,
                                  TQRDConstraintDefForeignKeyAction* ActionDef, bool UseEditBuffer,
                                  std::unique_ptr<TQRDExpressionBase>& Filter);
    void ApplyForeignKeyAction(TQRDCursor* ReferencingCursor, TQRDCursor* Cursor,
                               TQRDConstraintDefForeignKeyAction* ActionDef, TQRDConstraintForeignKeyAction Action);
    void RenameReferencesInRelatedTables(TQRDCursor* Cursor, const std::u16string& OldName,
                                         const std::u16string& NewName);
    // For a creation that failed: the action halves in the other tables that name this
    // table and a key of ConstraintDefs go again. Errors are dropped.
    void UnregisterForeignKeys(TQRDCursor* Cursor, const TQRDConstraintDefs* ConstraintDefs) noexcept;
    // The foreign-key part of deleting the table: the partner halves in the other
    // tables go, every other table opened before the first goes.
    void DeleteForeignKeyPartners(TQRDBaseSession* Session);
    // Takes the temporary prefix off the definition's name and its partner's name.
    static void StripForeignKeyTempNames(TQRDConstraintDefForeignKeyAction* ConstraintDef);
    // The lasting part of a temporary key name; other names unchanged.
    static std::u16string StripForeignKeyTempName(const std::u16string& Name);

    // ---- Properties ----

    TQRDDatabaseData* DatabaseData() const { return FDatabaseData; }
    TQRDPageManager* PageManager() { return GetPageManager(); }
    int32_t TableID() { return GetTableID(); }
    TQRDLastTableOperation LastTableOperation() { return GetLastTableOperation(); }
    const std::u16string& TableName() const { return FTableName; }
    uint32_t TableNameCRC() const { return FTableNameCRC.load(std::memory_order_acquire); }
    const std::u16string& Comment() const { return FComment; }
    void SetComment(std::u16string Value) { FComment = std::move(Value); }
    double CreationDate() const { return FCreationDate; }
    void SetCreationDate(double Value) { FCreationDate = Value; }
    const TQRDTableState& TableState() const { return FTableState; }
    void SetTableState(const TQRDTableState& Value) { FTableState = Value; }
    TQRDBaseFieldManager* FieldManager() const { return FFieldManager.get(); }
    TQRDBaseRecordManager* RecordManager() const { return FRecordManager.get(); }
    TQRDBaseConstraintManager* ConstraintManager() const { return FConstraintManager.get(); }
    TQRDBaseIndexManager* IndexManager() const { return FIndexManager.get(); }
    TQRDBaseSequenceManager* SequenceManager() const { return FSequenceManager.get(); }
    TQRDTableCache* Cache() const { return FCache.get(); }
    TQRDRecordBufferCache* RecordBufferCache() const { return FRecordBufferCache.get(); }
    TQRDFindRecordCache* FindRecordCache() const { return FFindRecordCache.get(); }
    const std::vector<TQRDCursor*>& CursorList() const { return FCursorList; }
    bool InMemory() const { return FInMemory; }
    bool Temporary() const { return FTemporary; }
    bool Exclusive() const { return FExclusive.load(); }
    bool BLOBFieldsPresent() const { return FBLOBFieldsPresent; }
    bool Repair() const { return FRepair; }
    void SetRepair(bool Value) { FRepair = Value; }
    bool Active() const { return FActive; }
    const TQRDCompression& BLOBCompression() const { return FBLOBCompression; }
    bool DoNotLockDatabaseData() const { return FDoNotLockDatabaseData; }
    void SetDoNotLockDatabaseData(bool Value) { FDoNotLockDatabaseData = Value; }
    // Holds of the callers that got this table data from FindOrCreateTableData and
    // are still using it without a listed cursor (opening one, or working on the
    // table): taken under the database data's write lock, so a table data that
    // frees itself when unused checks them under that lock too.
    void AddUse() { FUseCount.fetch_add(1); }
    void ReleaseUse() { FUseCount.fetch_sub(1); }
    int32_t UseCount() const { return FUseCount.load(); }
    // A private table data (one operation's own, as a disk DeleteTable makes) stays
    // listed for the storage, but no look-up of another session finds it.
    bool Private() const { return FPrivate; }
    void SetPrivate(bool Value) { FPrivate = Value; }

protected:
    std::unique_ptr<TQRDReadWriteThreadSyncByCriticalSections> FThreadSync;  // "Main"
    bool FDoNotLockDatabaseData = false;
    bool FRepair = false;
    TQRDDatabaseData* FDatabaseData;  // not owned
    std::unique_ptr<TQRDTableCache> FCache;
    std::unique_ptr<TQRDRecordBufferCache> FRecordBufferCache;
    std::unique_ptr<TQRDFindRecordCache> FFindRecordCache;
    std::u16string FTableName;
    std::u16string FComment;
    double FCreationDate = 0;  // date-time
    std::atomic<uint32_t> FTableNameCRC{0};
    // Guards FTableName and FTableNameCRC against the look-ups of other sessions; a leaf
    // lock, nothing is taken under it.
    mutable std::mutex FNameLock;
    TQRDCompression FBLOBCompression;
    bool FActive = false;
    std::unique_ptr<TQRDBaseFieldManager> FFieldManager;
    std::unique_ptr<TQRDBaseConstraintManager> FConstraintManager;
    std::unique_ptr<TQRDBaseIndexManager> FIndexManager;
    std::unique_ptr<TQRDBaseRecordManager> FRecordManager;
    std::unique_ptr<TQRDBaseSequenceManager> FSequenceManager;
    std::vector<TQRDCursor*> FCursorList;  // not owned
    std::unique_ptr<TQRDReadWriteThreadSyncByCriticalSections> FCursorListThreadSync;  // "CursorList"
    bool FBLOBFieldsPresent = false;
    bool FInMemory = false;
    bool FTemporary = false;
    TQRDTableState FTableState;
    // Whether a listed cursor has the table exclusively: set under the cursor-list lock,
    // read by every operation's table lock without it.
    std::atomic<bool> FExclusive{false};
    std::atomic<int64_t> FReadRecordCount{0};
    std::atomic<uint64_t> FRecordsChangeCount{1};
    std::atomic<int32_t> FUseCount{0};
    std::atomic<bool> FPrivate{false};
};

}  // namespace qrd
