#pragma once
// The disk table: the table object of a table stored in a format-4 database file, shared
// by every cursor and session of the database object. It keeps the table's metadata,
// most-updated and page-map files, opens and closes the table for cursors under the
// table locks IS and X, takes S, IRW, RW and U around record work, freezes a reader's
// view with read locks, and keeps page-map snapshots around transactions so that each
// session sees the table as committed or as its own transaction left it.
//
// Outside a transaction every change reaches the file at once. A change that fails
// there is cancelled before the error leaves: the session's pages are dropped, the
// table's files are read again, and the cursor's record buffer keeps its new BLOB
// values, so the next operation starts from what the file holds.
//
// Format 4 stores no table, record or read lock: they live in this process's lock
// manager. A read lock freezes this process's view of the page maps and the record
// count; it does not stop another process's writer. Between processes only a table that
// cursors have loaded is marked (a byte lock of its locks file, shared or exclusive as
// it was loaded), so that no process has a table exclusively while another has it open.

#include <atomic>
#include <cstdint>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "qr4/core/base/QR4TableData.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/storage/pages/QR4TableFiles.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"
#include "qr4/storage/tables/QR4DiskRecordOwner.h"

namespace qr4 {

class TQR4DiskDatabaseData;
class TQR4DiskPageManager;

class TQR4DiskTableData final : public TQR4TableData {
public:
    explicit TQR4DiskTableData(TQR4DiskDatabaseData* aDiskDatabaseData);
    // Frees the two file objects, then the base. Never raises.
    ~TQR4DiskTableData() override;

    std::string ClassName() const override { return "TQR4DiskTableData"; }

    // The table's write lock as the base's Lock(true) and Unlock take and leave it (the
    // disk table keeps both), inline for the guard of its own operations.
    void EnterWriteSection() { FThreadSync->TSectionSync::WaitAndLockForWrite(); }
    void LeaveWriteSection() { FThreadSync->TSectionSync::Unlock(); }

    // ---- Overrides, in the base's slot order -----------------------------------------
    TQR4PageManager* GetPageManager() override;
    int32_t GetTableID() override { return FTableItem.TableID; }
    void CreateRecordManager(int32_t StorageParam) override;
    void CreateTable(TQR4Cursor* Cursor, TQR4FieldDefs* FieldDefs, TQR4IndexDefs* IndexDefs,
                     TQR4ConstraintDefs* ConstraintDefs) override;
    void DeleteTable(TQR4BaseSession* Session, bool Cascade, bool DesignMode) override;
    void EmptyTable(TQR4Cursor* Cursor, bool SkipFKCheck) override;
    void RenameTable(TQR4Cursor* Cursor, const std::string& NewTableName) override;
    void AddForeignKey(TQR4Cursor* Cursor, TQR4ConstraintDefForeignKey* ConstraintDef) override;
    void DeleteConstraint(TQR4Cursor* Cursor, const std::string& Name, bool Cascade, bool FKPartialDelete) override;
    void RenameReferenceTableName(TQR4Cursor* Cursor, const std::string& OldName, const std::string& NewName) override;
    void LoadTableFromStream(TQR4Cursor* Cursor, platform::TStream& Stream) override;
    void SaveTableToStream(platform::TStream& Stream, TQR4CompressionAlgorithm CompressionAlgorithm,
                           uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened) override;
    void OpenTable(TQR4Cursor* Cursor) override;
    void CloseTable(TQR4Cursor* Cursor) override;
    void RenameField(TQR4Cursor* Cursor, const std::string& FieldName, const std::string& NewFieldName) override;
    void AddIndex(TQR4IndexDef* IndexDef, TQR4Cursor* Cursor) override;
    void DeleteIndex(int32_t IndexID, TQR4Cursor* Cursor) override;
    void DeleteAllIndexes(TQR4Cursor* Cursor) override;
    void SaveMetaData(int32_t SessionID) override;
    int64_t GetBitmapRecNoByRecordID(const TQR4RecordID& RecordID) override;
    TQR4RecordID GetRecordIDByBitmapRecNo(int64_t RecordNo) override;
    bool FindRecord(TQR4Cursor* Cursor, TQR4ScanConditionSource* SearchExpression,
                    TQR4ScanSearchCondition* KeyCondition, bool Restart, bool GoForward,
                    TQR4RecordID* ResultRecordID, TQR4RecordBitmap* RecordBitmap, bool InternalCall,
                    bool StopAtFirstFoundRecord) override;
    bool IsRecordExists(TQR4Cursor* Cursor) override;
    int32_t CompareRecordID(const TQR4RecordID& RecordID1, const TQR4RecordID& RecordID2) override;
    TQR4GetRecordResult GetRecordBuffer(TQR4Cursor* Cursor, TQR4GetRecordMode GetRecordMode) override;
    // A stored value that has not changed is read from its data item under S; anything
    // else is the base's stream.
    std::unique_ptr<TQR4Stream> InternalCreateBlobStream(TQR4Cursor* Cursor, bool ToInsert, int32_t FieldNo,
                                                         TQR4BLOBOpenMode OpenMode) override;
    void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) override;
    void CheckConstraints(TQR4Cursor* Cursor, int32_t SessionID, uint8_t* NewRecordBuffer, uint8_t* OldRecordBuffer,
                          bool ToInsert, const TQR4RecordID& CurrentRecordID, bool SkipFKCheck) override;
    void ApplyDefaultValuesToRecordBuffer(TQR4Cursor* Cursor, uint8_t* RecordBuffer, bool InsertMode) override;
    bool InsertRecord(TQR4Cursor* Cursor) override;
    bool DeleteRecord(TQR4Cursor* Cursor) override;
    bool UpdateRecord(TQR4Cursor* Cursor) override;
    void EditRecord(TQR4Cursor* Cursor) override;
    void CancelRecord(TQR4Cursor* Cursor, bool ToInsert) override;
    void DeleteVisibleRecords(TQR4Cursor* Cursor) override;
    void UpdateVisibleRecords(TQR4Cursor* Cursor, const std::vector<std::string>& FieldNames,
                              const std::vector<std::unique_ptr<TQR4Variant>>& Values, bool SkipFKCheck) override;
    int64_t GetRecordCount(TQR4Cursor* Cursor, bool InternalCall) override;
    void SetRecNo(TQR4Cursor* Cursor, int64_t RecNo) override;
    int64_t GetRecNo(TQR4Cursor* Cursor) override;
    void InternalSetRecNo(TQR4Cursor* Cursor, int64_t RecNo) override;
    int64_t InternalGetRecNo(TQR4Cursor* Cursor) override;
    int64_t InternalGetRecordCount() override;
    int64_t LastAutoincValue(int32_t FieldNo, TQR4BaseSession* Session) override;
    void SetLastAutoincValue(int64_t Value, int32_t FieldNo, TQR4Cursor* Cursor) override;
    void LockTableForRead(int32_t aSessionID) override;
    void UnlockTableForRead(int32_t aSessionID) override;
    void StartTransaction(int32_t aSessionID) override;
    void Commit(int32_t aSessionID) override;
    void Rollback(int32_t aSessionID) override;
    void SetActiveTransaction(int32_t aSessionID) override;
    bool IsSynchronizationRequired(uint32_t PageState) override;

    // The disk size of a record: the last field's disk offset + disk data size; 10515
    // without fields. Hides the base's memory size.
    int32_t GetRecordSize();

    // ---- Lock wrappers: one call of the lock manager each, its answer ------------------
    bool TryToLockTableS(int32_t aSessionID) { return LockTable(aSessionID, ltS); }
    bool TryToLockTableIS(int32_t aSessionID) { return LockTable(aSessionID, ltIS); }
    bool TryToLockTableIRW(int32_t aSessionID) { return LockTable(aSessionID, ltIRW); }
    bool TryToLockTableRW(int32_t aSessionID) { return LockTable(aSessionID, ltRW); }
    bool TryToLockTableX(int32_t aSessionID) { return LockTable(aSessionID, ltX); }
    bool TryToUnlockTableS(int32_t aSessionID) { return UnlockTable(aSessionID, ltS); }
    bool TryToUnlockTableIS(int32_t aSessionID) { return UnlockTable(aSessionID, ltIS); }
    bool TryToUnlockTableIRW(int32_t aSessionID) { return UnlockTable(aSessionID, ltIRW); }
    bool TryToUnlockTableRW(int32_t aSessionID) { return UnlockTable(aSessionID, ltRW); }
    bool TryToUnlockTableX(int32_t aSessionID) { return UnlockTable(aSessionID, ltX); }
    bool TryToLockRecordU(int32_t aSessionID, const TQR4RecordID& aRecordID);
    bool TryToUnlockRecordU(int32_t aSessionID, const TQR4RecordID& aRecordID);

    // ---- Properties ---------------------------------------------------------------------
    const TQR4LockParams& LockParams() const { return FLockParams; }
    bool Exclusive() const { return FExclusive; }
    bool IsTableOpened() const { return FIsTableOpened; }
    const TQR4TableListItem& TableItem() const { return FTableItem; }
    int32_t ActiveTransactionSessionID() const { return FActiveTransactionSessionID; }
    int32_t TransactionCount() const { return FTransactionCount; }
    int64_t CachedRecordCount() const { return FCachedRecordCount; }
    bool HasOldPFSMapState() const { return FOldPFSMapState != nullptr; }
    bool HasNewPFSMapState() const { return FNewPFSMapState != nullptr; }
    // For tests: how often a first read lock took the record count from the page maps.
    int64_t RecordCountsTaken() const { return FRecordCountsTaken; }
    // For tests: how often a record read in a transaction copied a snapshot into the maps.
    int64_t SnapshotsRestoredForReads() const { return FSnapshotsRestoredForReads; }
    // For tests: how often an insert or update in a transaction copied a snapshot into the maps.
    int64_t SnapshotsRestoredForChanges() const { return FSnapshotsRestoredForChanges; }
    TQR4DiskRecordManager* DiskRecordManager() const { return static_cast<TQR4DiskRecordManager*>(FRecordManager.get()); }
    TQR4DiskDatabaseData* DiskDatabaseData() const { return LDiskDatabaseData; }
    // For tests: the state values a transaction start and a first read lock note.
    void SetLastDBStates(uint32_t LastDBState, uint32_t LastDBStateOnLockTable) {
        FLastDBState = LastDBState;
        FLastDBStateOnLockTable = LastDBStateOnLockTable;
    }
    void SetCounters(int32_t TransactionCount, int32_t NumLocksForRead, bool Exclusive) {
        FTransactionCount = TransactionCount;
        FNumLocksForRead = NumLocksForRead;
        FExclusive = Exclusive;
    }

    // The page-map snapshots of a session (the new one for the active session, the old
    // one for every other).
    void SavePFSMapState(int32_t SessionID);
    // 10840 without a snapshot.
    void RestorePFSMapState(int32_t SessionID);
    void FreePFSMapState(int32_t SessionID);

private:
    // The record manager's view of the table.
    class TOwner : public TQR4DiskRecordOwner {
    public:
        explicit TOwner(TQR4DiskTableData& Table) : FTable(Table) {}
        int32_t TableID() const override { return FTable.FTableItem.TableID; }
        std::string TableName() const override { return FTable.FTableName; }
        TQR4DatabaseData* DatabaseData() const override { return FTable.FDatabaseData; }
        TQR4FieldDefs& FieldDefs() const override;
        TQR4IsPageSynchronizationRequired IsSynchronizationRequired() const override;
        int32_t RandomSearchRetryCount() const override { return FTable.FRandomSearchRetryCount; }
        bool Exclusive() const override { return FTable.FExclusive; }
        uint8_t* BLOBValueBlock(uint32_t Handle) const override;
        void ReleaseBLOBValueBlock(uint32_t Handle) override;

    private:
        TQR4DiskTableData& FTable;
    };
    friend class TOwner;

    // Runs Body under the table's write lock.
    template <class Body>
    auto UnderWriteLock(Body&& body);

    // ApplyDefaultValuesToRecordBuffer of an insert into a table with autoincrement
    // fields: under the table's RW lock, the sequences read from the file first when the
    // open is shared and no transaction runs, written back after, the change applied.
    [[gnu::noinline]] void ApplySequenceValues(TQR4Cursor* Cursor, uint8_t* RecordBuffer);
    bool LockTable(int32_t aSessionID, TQR4LockType LockType);
    bool UnlockTable(int32_t aSessionID, TQR4LockType LockType);
    [[noreturn]] void RaiseTableLock(int32_t Code, const char* Mode, int32_t SessionID, bool Unlock) const;
    // Drops the mark of the loaded table, when one is held.
    void Unmark() noexcept;
    // Marks the table exclusively for a deletion or a rename, which change it without a
    // cursor: taken under this process's X lock of session -2 and given back before it. While
    // another process has the table loaded, gives the X lock back and raises 10799.
    void MarkForDefinitionChange();
    [[noreturn]] void RaiseRecordLock(int32_t Code, int32_t SessionID, const TQR4RecordID& RecordID,
                                      bool Unlock) const;

    // ---- The table's files ----
    void ReadMetadataFile(int32_t SessionID);
    void WriteMetadataFile(int32_t SessionID);
    void ReadMostUpdatedFile(int32_t SessionID);
    // The open index objects take the root page numbers of the loaded definitions.
    void FollowLoadedIndexRoots();
    void WriteMostUpdatedFile(int32_t SessionID);
    void ReadTablePFSMapFile(int32_t SessionID);
    void WriteTablePFSMapFile(int32_t SessionID);
    // A failure closes the files again.
    void OpenTableFiles(int32_t SessionID);
    void LoadTableFiles(int32_t SessionID);
    void CloseTableFiles(int32_t SessionID);
    // The largest object id of the loaded definitions goes to the database's sequence.
    void AdvanceObjectIds();
    // The internal file objects forget what they hold, so that the next read reads pages.
    void ResetFileObjects();
    // Locks the table list (retried with the table's lock parameters); false when refused.
    bool LockTableList(bool Exclusive);
    bool UnlockTableList(bool Exclusive);
    // Applies and flushes a session.
    void ApplyAndFlush(int32_t SessionID);
    // Apply (and flush) or cancel the changes of session -2 under the table list's lock.
    void ApplyDefinitions(bool Flush);
    void CancelDefinitions();
    // After a creation that failed once its foreign keys were registered: the action
    // records they added to the referenced tables go again (errors dropped).
    void UnregisterForeignKeys(TQR4Cursor* Cursor) noexcept;
    // Deletes the listed table with all its pages under X of session -2.
    void InternalDeleteTable(TQR4BaseSession* Session, bool Cascade, bool LockTableList);

    // ---- Views and record work ----
    // For a read outside a transaction: reads the PFS-map file (with MostUpdated also the
    // most-updated file) unless the view already holds what the file holds: this object
    // read it when the data counter was the one State shows, and nothing in this process
    // has changed the view since (every change, snapshot restore and other read or write
    // of the files forgets that mark). State is taken before the reads, so a commit that
    // lands during them leaves the view marked stale, never fresh.
    void RefreshView(int32_t SessionID, uint32_t State, bool MostUpdated);
    // With the page maps and the index definitions read at one state: maps that count no
    // record while an index root holds keys are damaged (10508). One root read per index,
    // and only for a table that reads as empty.
    void CheckEmptyMapsAgainstIndexes(int32_t SessionID);
    // Every change, reload or snapshot switch of the table passes here.
    void ForgetViewMarks() {
        NoteRecordsChanged();
        FMapsMark.Known = false;
        FMostUpdatedMark.Known = false;
        FMapsHoldState = nullptr;
    }
    // A first read lock outside a transaction: the record count of the view, taken from
    // the page maps again only when they were read or changed since it was last taken
    // (the maps' mark says they were not, and the cached count is the one taken then).
    void TakeRecordCount();
    // A record read in a transaction of a shared table, under no read lock of the table:
    // the session's snapshot goes into the page maps unless they hold it already (an
    // earlier such read restored it, or the last change saved the maps into it, and
    // nothing has changed the maps or the snapshots since). Every other restore, change,
    // file read or write and snapshot free forgets what the maps hold; a save notes the
    // snapshot it filled.
    void RestoreSnapshotForRead(int32_t SessionID) {
        const TQR4TablePFSMapState* state =
            (SessionID == FActiveTransactionSessionID ? FNewPFSMapState : FOldPFSMapState).get();
        if (state == nullptr || state != FMapsHoldState || FRecordManager == nullptr) {
            CopySnapshotForRead(SessionID);
            return;
        }
        // What the restore would leave, without copying the maps again.
        FMapsMark.Known = false;
        FMostUpdatedMark.Known = false;
        FCachedRecordCount = state->RecordCount;
    }
    // The rest of RestoreSnapshotForRead: the snapshot copied into the maps and noted.
    void CopySnapshotForRead(int32_t SessionID);
    // PrepareView(SessionID, true) for an insert or update, after its StartChange. In a
    // transaction of a shared table, when Held (what the maps held as the change began, nil
    // when unknown) is the session's snapshot, only what the restore would leave besides
    // the maps' content (the change already counted by StartChange).
    void PrepareChangeView(int32_t SessionID, const TQR4TablePFSMapState* Held);
    // The rest of PrepareChangeView when the maps may not hold the session's snapshot.
    void RestoreSnapshotForChange(int32_t SessionID);
    bool Frozen() const { return FExclusive || FTransactionCount > 0 || FNumLocksForRead > 0; }
    // InternalGetRecordCount as such (10560 without a record manager), inline for the
    // record read.
    int64_t RecordCountOfView();
    // Restores the session's snapshot when a transaction runs and the table is shared;
    // with Fresh, reads the PFS-map file when neither exclusive nor in a transaction.
    void PrepareView(int32_t SessionID, bool Fresh);
    static bool InTransaction(const TQR4Cursor* Cursor);
    // Takes the writing lock: the transaction's IRW inside one, else RW (false: the
    // caller releases RW at the end).
    bool TakeWriteLock(TQR4Cursor* Cursor, int32_t LockCode);
    // A change starts with no changed pages noted and no failed apply. Called under the
    // table's write guard, after TakeWriteLock: the notes belong to the change that holds
    // the table, and a change that waits for its lock or is refused leaves them alone.
    void StartChange();
    void ReleaseWriteLock(TQR4Cursor* Cursor, int32_t UnlockCode);
    // After a change: the PFS-map file written (no transaction) or the snapshot taken.
    void StoreMaps(int32_t SessionID);
    // Applies the session's pages outside a transaction.
    void ApplyOutsideTransaction(TQR4Cursor* Cursor);
    // A failed change outside a transaction: cancels the session's pages and reads the
    // table's files again. MostUpdated: the sequences or index roots changed in memory.
    void CancelFailedChange(int32_t SessionID, bool MostUpdated) noexcept;
    // Takes back the row an insert inside a transaction stored before its index change failed.
    void UndoStoredRecord(const TQR4RecordID& RecordID, int32_t SessionID) noexcept;
    // After a failed apply, with the maps read again: the map values of the pages this
    // change's deletions touched follow the pages' bytes, the ranges' record counts follow
    // their table PFS pages, and the pages the change removed that the file no longer
    // names, and that the apply left in use, are released now.
    void SettleFailedApply(int32_t SessionID, const std::vector<int32_t>& Unreleased,
                           const std::vector<int32_t>& Changed);
    bool HasIndexes() const;
    bool ReferencingActions(bool ToUpdate) const;
    int32_t BitmapShift() const;

    // ---- Fields, in order ----
    TQR4LockParams FLockParams;
    int32_t FRandomSearchRetryCount = 10;
    bool FIsTableOpened = false;
    TQR4TableListItem FTableItem;
    bool FExclusive = false;
    // Our own: the locks-file page whose mark this open holds while cursors have the table
    // loaded (TQR4DiskPageManager::MarkTableOpen); -1 for none.
    int32_t FMarkedPageNo = -1;
    int32_t FActiveTransactionSessionID = -1;
    int32_t FTransactionCount = 0;
    std::unique_ptr<TQR4TablePFSMapState> FOldPFSMapState;
    std::unique_ptr<TQR4TablePFSMapState> FNewPFSMapState;
    TQR4DiskPageManager* LPageManager;
    TQR4DiskDatabaseData* LDiskDatabaseData;
    // Our own: the S lock the lock manager keeps for this table's last read, to be taken
    // again by its session without asking the manager (0: none).
    std::atomic<uint64_t> FKeptReadHint{0};
    std::unique_ptr<TQR4TableMetadataFile> FTableMetadataFile;
    std::unique_ptr<TQR4TableMostUpdatedFile> FTableMostUpdatedFile;
    // Our own: the sessions whose Commit ran on this table and whose pages may still be
    // cancelled, with the transaction count before that Commit; their Rollback brings
    // the table back to the file's state.
    std::map<int32_t, int32_t> FCommitting;
    // Our own: the last apply of a change outside a transaction failed.
    bool FApplyFailed = false;
    // Our own: the page manager's state when the view last read each of the two files
    // for a read (see RefreshView).
    struct TViewMark {
        uint32_t State = 0;
        bool Known = false;
        // The maps' mark only: the record count taken from the maps this mark describes.
        bool Counted = false;
        int64_t Count = 0;
    };
    TViewMark FMapsMark;
    TViewMark FMostUpdatedMark;
    // Our own: the snapshot whose content the page maps hold since a record read restored
    // it or a save filled it (null: not known; see RestoreSnapshotForRead).
    const TQR4TablePFSMapState* FMapsHoldState = nullptr;
    // Our own, for tests: how often a first read lock took the record count from the maps,
    // and how often a record read in a transaction copied a snapshot into them.
    int64_t FRecordCountsTaken = 0;
    int64_t FSnapshotsRestoredForReads = 0;
    int64_t FSnapshotsRestoredForChanges = 0;
    TOwner FOwner;
};

}  // namespace qr4
