#pragma once
// A session's transaction on a disk database. It records the tables the session reads
// and changes with the session's lock counters on each, takes the table locks through
// the database data, commits by upgrading the locks of the changed tables to RW and
// applying the session's changed pages, and rolls back by cancelling them. It tells
// every table data that has a cursor of the session to start, commit or roll back, and
// saves and restores the positions of the session's cursors.
//
// Between processes: a format-4 file has at most one writing process, and the table
// locks and transactions live in that process. A reading process sees a transaction's
// changes only once its commit has applied them, and never sees a rollback's pages.
// Locks held in one process never hold up another: a commit waits for no lock of a
// reading process.
//
// A commit over several tables is not atomic in the file (there is no journal): when
// the page writes fail part way, part of the changes may be there.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Types.h"
#include "qr4/storage/pages/QR4TableLocksManager.h"

namespace qr4 {

class TQR4BaseSession;
class TQR4DatabaseData;
class TQR4TableData;

class TQR4Transaction {
public:
    // Starts the transaction: records and locks every table the session already holds
    // a lock on (10824 when that is more than an intent-shared or exclusive lock), tells
    // the session's tables and saves its cursors' positions. A failed start gives back
    // what it took (hooks, locks) and raises its own error.
    TQR4Transaction(TQR4BaseSession* aSession, TQR4DatabaseData* aDatabaseData);
    TQR4Transaction(const TQR4Transaction&) = delete;
    TQR4Transaction& operator=(const TQR4Transaction&) = delete;
    // An unfinished transaction is rolled back, errors dropped; a finished one with
    // entries left tries once more to release them.
    ~TQR4Transaction();

    // Records a table read in the transaction and locks it: X when OpenExclusive (10827),
    // else IS (10828) and IRW (10829).
    void OpenTableForRead(const std::string& TableName, bool OpenExclusive);
    // Before a record of a recorded table changes: 10830 for a table not recorded; takes
    // IRW when not held (10831) and marks the session's tables.
    void StartTableModification(const std::string& TableName) {
        // A table the transaction already holds IRW on (each change after the first) is
        // answered here.
        const TQR4TableLockListItem* entry = FindEntry(TableName);
        if (entry == nullptr || entry->TableLockInfo.NumLocksIRW <= 0) LockTableForModification(TableName);
    }
    // Upgrades the changed tables to RW (on refusal: rolled back, 10826), calls the
    // tables' commit hooks and applies the session's pages, then flushes when asked.
    // A hook or apply error rolls the transaction back and is raised. A finished
    // transaction only drops the session's pages and raises 10816.
    void Commit(bool FlushFileBuffers);
    // Drops the session's pages, calls the tables' rollback hooks and restores the
    // cursors' positions, then releases the locks. A finished transaction only drops the
    // session's pages and retries the release of entries left.
    void Rollback();
    // Releases every entry's locks (10825 for a refusal, the list kept).
    void UnlockAllTables();
    // Ends an unfinished transaction by a rollback, frees it and raises 10819; a
    // finished one is only freed.
    static void Free(std::unique_ptr<TQR4Transaction> Transaction);

    TQR4BaseSession* Session() const { return FSession; }
    int32_t SessionID() const { return FSessionID; }
    TQR4DatabaseData* DatabaseData() const { return FDatabaseData; }
    bool IsFinished() const { return FIsFinished; }
    const std::vector<std::unique_ptr<TQR4TableLockListItem>>& TableLocksList() const { return FTableLocksList; }

private:
    // The entry of a table by its upper-cased name; the entry found last is kept with the
    // name it was asked by, so that a session's changes to one table map no name.
    TQR4TableLockListItem* FindEntry(const std::string& TableName) const {
        if (FLastEntry != nullptr && SameName(FLastEntryName, TableName))
            return const_cast<TQR4TableLockListItem*>(FLastEntry);
        return FindEntryByName(TableName);
    }
    TQR4TableLockListItem* FindEntryByName(const std::string& TableName) const;
    // The rest of StartTableModification: 10830 without an entry, else IRW taken.
    void LockTableForModification(const std::string& TableName);
    void ClearEntries();
    // Every table data with a cursor of the session, in table-list order.
    std::vector<TQR4TableData*> SessionTables() const;
    void SaveCursorPositions();
    void RestoreCursorPositions();
    // The rollback of an unfinished transaction: pages, hooks, positions, IsFinished,
    // locks. Raises the first error once every step ran.
    void RollbackUnfinished();
    void DropPagesAndRetryUnlock();

    TQR4BaseSession* FSession;
    int32_t FSessionID;
    TQR4DatabaseData* FDatabaseData;
    bool FIsFinished = false;
    std::vector<std::unique_ptr<TQR4TableLockListItem>> FTableLocksList;
    // The entry FindEntry found last and the name it was asked by (entries stay where
    // they are until the list is cleared, which forgets it).
    mutable const TQR4TableLockListItem* FLastEntry = nullptr;
    mutable std::string FLastEntryName;
};

}  // namespace qr4
