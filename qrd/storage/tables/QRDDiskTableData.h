#pragma once
// The disk table: the shared object of one table of a database file, used by every
// session and cursor of the process that works with that table. The core's lockable
// table keeps the definitions, locks and transactions; this object ties the table to
// the file: its entry in the table list, its state slot, its metadata file (field,
// index and constraint definitions), its most-updated file (sequences and page map)
// and, when processes share the file, its table lock file.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "qrd/core/base/QRDAdvancedTableData.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/pages/QRDInternalFile.h"
#include "qrd/storage/tables/QRDTableListFile.h"
#include "qrd/storage/tables/QRDTableLockFile.h"

namespace qrd {

class TQRDDiskDatabaseData;
class TQRDDiskRecordManager;

class TQRDDiskTableData : public TQRDAdvancedTableData {
public:
    // Nothing loaded, no files. The lock manager works through the table lock file
    // when the file has session slots and was not opened exclusively.
    explicit TQRDDiskTableData(TQRDDiskDatabaseData* aDiskDatabaseData);
    // Ends the lock manager first (it releases its locks through the lock file),
    // then the file objects, then the base.
    ~TQRDDiskTableData() override;

    std::string ClassName() const override { return "TQRDDiskTableData"; }

    TQRDPageManager* GetPageManager() override;
    int32_t GetTableID() override { return FTableItem.TableID; }
    TQRDTableState LoadTableState() override;
    void SaveTableState() override;
    // True when the state in memory is the one this object last read or wrote, and
    // the session's S byte of the lock file has been held without a break since.
    bool StoredTableStateUnchanged(int32_t SessionID) override;
    // A disk record manager for the memory and the disk record sizes.
    void CreateRecordManager() override;
    void SaveMetaData(int32_t SessionID) override;
    // Frees the object when it is not loaded and no transaction holds it.
    void FreeIfNoSessionsConnected() override;
    void ReleaseUseAndFreeIfUnused() override;

    void CreateTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                     TQRDConstraintDefs* ConstraintDefs) override;
    void DeleteTable(TQRDBaseSession* Session, bool Cascade, bool DesignMode) override;
    void EmptyTable(TQRDCursor* Cursor, bool SkipFKCheck) override;
    void RenameTable(TQRDCursor* Cursor, const std::u16string& NewTableName) override;
    void AddForeignKey(TQRDCursor* Cursor, TQRDConstraintDefForeignKey* ConstraintDef) override;
    void DeleteConstraint(TQRDCursor* Cursor, const std::u16string& Name, bool Cascade,
                          bool FKPartialDelete) override;
    void RenameReferenceTableName(TQRDCursor* Cursor, const std::u16string& OldName,
                                  const std::u16string& NewName) override;
    // Disk tables have no stream form: 11668 and 11669.
    void LoadTableFromStream(TQRDCursor* Cursor, platform::TStream& Stream) override;
    void SaveTableToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                           uint8_t CompressionMode, int32_t BlockSize, bool SkipCheckIsTableOpened) override;
    void OpenTable(TQRDCursor* Cursor) override;
    void CloseTable(TQRDCursor* Cursor) override;
    void RenameField(TQRDCursor* Cursor, const std::u16string& FieldName,
                     const std::u16string& NewFieldName) override;
    void AddIndex(TQRDIndexDef* IndexDef, TQRDCursor* Cursor) override;
    void DeleteIndex(int32_t IndexID, TQRDCursor* Cursor) override;
    void DeleteAllIndexes(TQRDCursor* Cursor) override;
    TQRDConstraintDefForeignKeyAction* AddForeignKeyAction(TQRDCursor* Cursor,
                                                           TQRDConstraintDefForeignKey* ConstraintDef,
                                                           const std::u16string& ReferencingTableName,
                                                           int32_t ReferencingTableObjectID) override;
    void SaveAddedForeignKey(TQRDCursor* Cursor) override;
    int64_t GetBitmapRecNoByRecordID(const TQRDRecordID& RecordID) override;
    TQRDRecordID GetRecordIDByBitmapRecNo(int64_t RecordNo) override;
    // PageNo (signed), then PageItemNo (unsigned).
    int32_t CompareRecordID(const TQRDRecordID& RecordID1, const TQRDRecordID& RecordID2) override;
    std::unique_ptr<TQRDStream> InternalCreateBlobStream(TQRDCursor* Cursor, bool ToInsert, int32_t FieldNo,
                                                         TQRDBLOBOpenMode OpenMode) override;
    void ClearBLOBFieldInRecordBuffer(uint8_t* RecordBuffer, int32_t FieldNo) override;
    void InternalSetRecNo(TQRDCursor* Cursor, int64_t RecNo) override;
    int64_t InternalGetRecNo(TQRDCursor* Cursor) override;
    void LoadMostUpdatedData(int32_t SessionID) override;
    // Writes a kept write first, so that the file never skips a saved version.
    void SaveMostUpdatedData(int32_t SessionID) override;
    // Saves into the file's data stream; the write to the table cache waits while it
    // would neither add nor free a page of the file (page numbers are handed out in
    // the same order as before). Until then only the writing session's own reloads,
    // the table's close and the transaction's end could see the file's pages.
    void SaveMostUpdatedDataInTransaction(int32_t SessionID) override;
    void WritePendingMostUpdatedData() override;
    void DropPendingMostUpdatedData() noexcept override;
    bool MostUpdatedDataWritePending() const {
        std::lock_guard<std::mutex> hold(FPendingMUDLock);
        return FPendingMUDWrite.Pending;
    }
    // Disk tables empty their records through EmptyTable.
    void EmptyRecords(int32_t SessionID) override;

    // The disk record size (10515 without fields); hides the memory size of the base.
    int32_t GetRecordSize();

    TQRDDiskDatabaseData* DiskDatabaseData() const { return LDiskDatabaseData; }
    const TQRDTableListItem& TableItem() const { return FTableItem; }
    TQRDDiskRecordManager* DiskRecordManager() const;
    TQRDInternalDBFile* TableMetaDataFile() const { return FTableMetaDataFile.get(); }
    TQRDInternalDBFile* TableMostUpdatedFile() const { return FTableMostUpdatedFile.get(); }
    // The direct-access lock file the lock manager works through (file-server mode).
    TQRDTableLockFile* TableLockFile() const { return FTableLockFile.get(); }
    int32_t RandomSearchRetryCount() const { return FRandomSearchRetryCount; }

private:
    void CreateInternalFiles();
    void FreeInternalFiles();
    void LoadMetaData(int32_t SessionID);
    void LoadTableData(int32_t SessionID);
    void UnloadTableData() noexcept;
    void ReplaceTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                      TQRDConstraintDefs* ConstraintDefs);
    void CreateNewTable(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                        TQRDConstraintDefs* ConstraintDefs);
    // Builds the managers of new definitions and lays out the cursor's record.
    void BuildDefinitions(TQRDCursor* Cursor, TQRDFieldDefs* FieldDefs, TQRDIndexDefs* IndexDefs,
                          TQRDConstraintDefs* ConstraintDefs);
    void FreeManagers() noexcept;
    // The sequences and the page map, from the start of Stream and cut after them.
    void StreamMostUpdatedData(TQRDMemoryStream& Stream);
    // A save of a table without autoincrement fields whose write would wait, laid
    // straight into the file's data stream and kept; false (nothing done) otherwise.
    bool KeepSaveWithoutSequences(int32_t SessionID);
    // Marks the data stream's save as the writer's kept write at the present table state.
    void KeepPendingMostUpdatedData(int32_t SessionID);
    // Replaces the direct-access lock file and points the lock manager's callbacks at
    // the new one in the same step (file-server mode only).
    void OpenTableLockFile();
    // A lock file object bound to the table cache, for creating and deleting the file.
    std::unique_ptr<TQRDTableLockFile> NewCacheLockFile();
    bool FileServer() const;
    // Loads the table list under its lock (exclusive or shared); Work runs with the
    // list loaded. LockCode / UnlockCode when the lock cannot be taken or released.
    template <class F>
    void WithTableList(bool Exclusive, int32_t LockCode, int32_t UnlockCode, F&& Work);
    [[noreturn]] void RaiseTableListLock(int32_t Code, bool Unlocking) const;
    std::u16string DatabasePath() const;
    // After a failed change of the definitions or data: the cache's changes go and the
    // table state is read from its slot again. Never raises.
    void CancelAndReloadState() noexcept;
    // Applies the session's changes of a definition change and stores the state.
    void ApplyMetaDataChanges(int32_t SessionID, bool SaveMostUpdated);
    // The bit length of RecordsPerPage (1 for large records).
    int32_t BitmapRecNoBits() const;

    // DeleteTable's steps.
    void DeleteTableFromList(TQRDBaseSession* Session, bool Cascade, bool DesignMode);
    void PutTableBack(const TQRDTableListItem& Item, const std::u16string& Name, const std::u16string& Comment,
                      std::vector<std::unique_ptr<TQRDViewDef>>& RemovedViews) noexcept;

    int32_t FRandomSearchRetryCount = 0;
    TQRDTableListItem FTableItem;
    TQRDDiskPageManager* LPageManager;     // not owned
    TQRDDiskDatabaseData* LDiskDatabaseData;  // not owned
    std::unique_ptr<TQRDInternalDBFile> FTableMetaDataFile;
    std::unique_ptr<TQRDInternalDBFile> FTableMostUpdatedFile;
    std::unique_ptr<TQRDTableLockFile> FTableLockFile;
    // A save of the transaction writer whose write waits: the most-updated file's data
    // stream holds it, to be written for that session at that table state.
    struct TPendingMUDWrite {
        bool Pending = false;
        int32_t SessionID = -1;
        uint32_t State = 0;
    } FPendingMUDWrite;
    // Guards FPendingMUDWrite and its write: the writer's commit and rollback and the
    // last cursor's close reach it outside the operations' lock, beside another
    // session's load. Only the page cache's locks are taken under it.
    mutable std::mutex FPendingMUDLock;
    TQRDMemoryStream FMUDScratch;  // a save made before the kept one is written
    // Whether the field definitions hold an autoincrement field: told when the record
    // manager is made for them (they stay while it lives), asked by every save.
    bool FHasAutoincFields = false;
    // The state this object last read from or wrote to its slot, and when.
    struct TKnownState {
        bool Valid = false;
        TQRDTableState State;
        TQRDRecordID Address;
        uint64_t Mark = 0;  // the lock file's read-lock mark at the time
        // The session whose read lock was last found held since Mark, and the lock
        // file's read-lock stamp before that was asked (-1: none since Mark).
        int32_t HeldSession = -1;
        uint64_t HeldStamp = 0;
    } FKnownState;
    void RememberStoredState(const TQRDTableState& State) noexcept;
    int32_t FLockFileOpenedAt = -1;  // the first page FTableLockFile was opened at
};

}  // namespace qrd
