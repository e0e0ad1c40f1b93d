#pragma once
// The lockable table data: the base of the disk and memory tables (temporary
// tables derive from the table data directly). It adds a table lock manager,
// per-operation locking around every read and write of a cursor, the record lock
// of an edited record, the rule by which a change is written at once outside a
// transaction or kept in the table cache until the transaction commits, and the
// per-table half of commit and rollback.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDTableData.h"
#include "qrd/core/base/QRDTableLockManager.h"
#include "qrd/foundation/QRDCriticalSection.h"

namespace qrd {

class TQRDAdvancedTableData : public TQRDTableData {
public:
    // The table data's construction; no transaction session, nothing loaded, no
    // operation in progress. The disk or memory table creates the lock manager.
    explicit TQRDAdvancedTableData(TQRDDatabaseData* aDatabaseData);
    // Frees the lock manager, then the table data's part.
    ~TQRDAdvancedTableData() override;

    std::string ClassName() const override { return "TQRDAdvancedTableData"; }

    // ---- Overrides of the table data's operations ----

    void LockTable(bool bWriteMode, TQRDBaseSession* Session, int32_t ErrorCode, bool DoNotLockThread) override;
    void UnlockTable(bool bWriteMode, TQRDBaseSession* Session, bool DoNotLockThread) override;
    bool FindRecord(TQRDCursor* Cursor, TQRDExpressionBase* SearchExpression, TQRDScanSearchCondition* KeyCondition,
                    bool Restart, bool GoForward, TQRDRecordID* ResultRecordID, TQRDRecordBitmap* RecordBitmap,
                    bool InternalCall, bool StopAtFirstFoundRecord) override;
    bool IsRecordExists(TQRDCursor* Cursor) override;
    // A read of a session that holds the table's lock through a cursor (LockTable
    // without the thread section: a query holds its tables' locks for the whole
    // statement) takes the table's thread section only: the session's table lock stays
    // granted while it is held, so a lock and release of it per record changes nothing.
    TQRDGetRecordResult GetRecordBuffer(TQRDCursor* Cursor, TQRDGetRecordMode GetRecordMode) override;
    // Whether record reads of a cursor that holds the table's lock skip the table lock
    // (on by default); gives the setting before. Tests compare both ways.
    static bool SetHeldLockReads(bool Enabled);
    // Reads made that way since the start.
    static int64_t HeldLockReads();
    bool InsertRecord(TQRDCursor* Cursor) override;
    bool DeleteRecord(TQRDCursor* Cursor) override;
    bool UpdateRecord(TQRDCursor* Cursor) override;
    void EditRecord(TQRDCursor* Cursor) override;
    void CancelRecord(TQRDCursor* Cursor, bool ToInsert) override;
    void DeleteVisibleRecords(TQRDCursor* Cursor) override;
    void UpdateVisibleRecords(TQRDCursor* Cursor, TQRDWideStringList* FieldNames,
                              const std::vector<TQRDVariant*>& Values, bool SkipFKCheck) override;
    int64_t GetRecordCount(TQRDCursor* Cursor, bool InternalCall) override;
    void SetRecNo(TQRDCursor* Cursor, int64_t RecNo) override;
    int64_t GetRecNo(TQRDCursor* Cursor) override;
    int64_t LastAutoincValue(int32_t FieldNo, TQRDBaseSession* Session) override;
    void SetLastAutoincValue(int64_t Value, int32_t FieldNo, TQRDCursor* Cursor) override;
    void ApplyChanges(uint32_t State1, TQRDDBStateType StateType2, uint32_t State2) override;

    // ---- Virtual operations added, in slot order ----

    // Loads the table's sequences and page map kept outside the table cache.
    virtual void LoadMostUpdatedData(int32_t SessionID);
    // Nothing in the base; the disk table writes its sequences and page map.
    virtual void SaveMostUpdatedData(int32_t SessionID);
    // Removes every record for a session.
    virtual void EmptyRecords(int32_t SessionID) = 0;
    // Whether the stored table state is surely the one in memory, so that the first
    // operation of the session need not read it: false in the base.
    virtual bool StoredTableStateUnchanged(int32_t SessionID);
    // A write of the table's transaction writer: the base saves at once; the disk table
    // may keep the write of what it saved until the data are next loaded, the table
    // closes or the transaction ends (WritePendingMostUpdatedData).
    virtual void SaveMostUpdatedDataInTransaction(int32_t SessionID);
    // Writes the most-updated data kept for later; nothing in the base.
    virtual void WritePendingMostUpdatedData();
    // Forgets the kept write: the transaction's changes are cancelled.
    virtual void DropPendingMostUpdatedData() noexcept;

    // ---- Lock requests of a session: the lock manager's calls ----

    bool TryToLockTableS(int32_t aSessionID, bool bInTransaction);
    bool TryToLockTableIRW(int32_t aSessionID, bool bInTransaction);
    bool TryToLockTableRW(int32_t aSessionID);
    bool TryToLockTableX(int32_t aSessionID);
    bool TryToLockTableIS(int32_t aSessionID);
    bool TryToLockRecordU(int32_t aSessionID, const TQRDRecordID& aRecordID);
    void TryToUnlockTableS(int32_t aSessionID);
    void TryToUnlockTableIRW(int32_t aSessionID);
    void TryToUnlockTableRW(int32_t aSessionID);
    void TryToUnlockTableX(int32_t aSessionID);
    void TryToUnlockTableIS(int32_t aSessionID);
    void TryToUnlockRecordU(int32_t aSessionID, const TQRDRecordID& aRecordID);
    void RemoveAllSessionLocks(int32_t aSessionID);
    bool TryToLockRWForCommit(int32_t SessionID);

    // ---- Transactions ----

    void Commit(int32_t aSessionID);
    void Rollback(int32_t aSessionID);
    // Undoes a failed write of a session that is not the table's transaction writer.
    void CancelSessionChanges(int32_t SessionID);

    // ---- Properties ----

    // Read without the transaction lock only to ask whether the caller's own session writes.
    int32_t TransactionSessionID() const { return FTransactionSessionID.load(std::memory_order_relaxed); }
    // The lock manager's longest wait; 0 while there is none.
    uint32_t MaxWaitLockTime() const { return FLockManager ? FLockManager->MaxWaitLockTime() : 0; }
    TQRDTableLockManager* LockManager() const { return FLockManager.get(); }
    uint32_t LockCount() const { return FLockCount.load(); }
    uint32_t TransactionCount() const { return FTransactionCount; }
    bool MUDLoaded() const { return FMUDLoaded; }
    uint32_t MUDState() const { return FMUDState; }
    bool TransactionMUD() const { return FTransactionMUD; }
    bool IsTableOpened() const { return FIsTableOpened.load(); }

protected:
    // Takes an operation's table lock and gives it back when the operation leaves.
    class OperationLock;
    // The thread section of a read of a session that holds the table's lock; false,
    // with nothing taken, when the read needs the whole operation lock.
    bool LockHeldRead(TQRDCursor* Cursor);
    // The count of locks Session holds through cursors, changed under FLockSync.
    int32_t& HeldLocksOf(int32_t SessionID);

    // After a successful write: the most-updated data is saved and, outside a
    // transaction, the change goes to the file at once under the failure flag.
    void WriteChange(int32_t SessionID, bool InTransaction, TQRDLastTableOperation Operation);
    void WriteChangesToFile();
    void CancelSessionChangesQuietly(int32_t SessionID) noexcept;
    // An insert that failed after its record was stored takes the record out again, and
    // its keys when every index took them, where the cancel of the session's changes
    // does not: a memory table keeps its records outside the page cache, and a
    // transaction writer's changes wait for its commit or rollback. Errors are dropped.
    void UndoStoredRecord(TQRDCursor* Cursor, int32_t SessionID, bool Indexed) noexcept;
    [[noreturn]] void RaiseLockRefused(int32_t ErrorCode, const char16_t* Mode, int32_t SessionID);
    [[noreturn]] void RaiseRecordLockRefused(int32_t ErrorCode, TQRDCursor* Cursor);
    [[noreturn]] void RaiseRecordMissing(int32_t ErrorCode, TQRDCursor* Cursor);
    void CheckCursorOnRecord(TQRDCursor* Cursor, int32_t BOFCode, int32_t EOFCode);
    bool HasIndexDefs() const;
    bool HasForeignKeyActions() const;
    bool FindNeighbourRecord(TQRDCursor* Cursor, TQRDRecordID& Neighbour);
    // A disk table whose files are closed hands its cached pages to the database cache.
    void ExportPagesIfClosed() noexcept;
    // The lock count a transaction added is given back; a closed table may go.
    void LeaveTransaction();
    // One count of FLockCount given back, never below 0.
    void DropLockCount() noexcept;

    // Guards the decisions made on FLockCount (the first operation's loading of the
    // table state and the most-updated data) and the rollback's reload of that data.
    TQRDReadWriteThreadSyncBySingleCriticalSection FLockSync;
    // Operations in progress on the table, plus one per transaction the table belongs to.
    // Raised and read for a decision under FLockSync; an operation's end lowers it
    // without the sync (a lowering decides nothing).
    std::atomic<uint32_t> FLockCount{0};
    // Per session: the table locks it took through a cursor and holds (LockTable with
    // DoNotLockThread), under FLockSync. Few sessions at a time.
    std::vector<std::pair<int32_t, int32_t>> FHeldLocks;
    // Their sum, read without the sync to pass over the look-up when none is held.
    std::atomic<int32_t> FHeldLockTotal{0};
    // The table's operation lock, held by a thread from LockTable to UnlockTable.
    TQRDReadWriteThreadSyncBySingleCriticalSection FSessionsSync;
    // The most-updated data (sequences and page map) was loaded at table state FMUDState.
    bool FMUDLoaded = false;
    uint32_t FMUDState = 0;
    // The loaded most-updated data is the transaction session's own version.
    bool FTransactionMUD = false;
    // The disk table's files are open: set under the table's lock, read also by a
    // closing session deciding under the database data's lock whether to free the table.
    std::atomic<bool> FIsTableOpened{false};
    TQRDReadWriteThreadSyncBySingleCriticalSection FTransactionSync;  // guards the two fields below
    uint32_t FTransactionCount = 0;
    std::atomic<int32_t> FTransactionSessionID{-1};  // the session whose transaction writes the table
    std::unique_ptr<TQRDTableLockManager> FLockManager;
};

}  // namespace qrd
