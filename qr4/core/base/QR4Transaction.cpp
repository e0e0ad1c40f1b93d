/*
 * Carries one session's transaction on a database from start to commit or rollback, coordinating
 * table locks, table hooks, cursor positions and the page manager. The constructor takes over the
 * locks the session already holds and notes its cursor positions; further tables enter through
 * OpenTableForRead, which must precede LockTableForModification. Commit raises IRW locks to RW
 * before any page is applied, and a failure up to that apply ends in a rollback. The lock list
 * records which tables still have to be unlocked, and FIsFinished decides whether an ending call
 * does the full work or just clears up what is left.
 */
#include "qr4/core/base/QR4Transaction.h"

#include <exception>

#include "platform/text/CaseMap.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/core/base/QR4TableData.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4Page.h"

namespace qr4 {

namespace {

constexpr int32_t MsgCannotLockTable = 64478;  // "Error - cannot lock table in '%s' mode, table name = '%s', SessionID = %d"
constexpr int32_t MsgTransactionNotStarted = 64496;  // "Transaction is not started in database '%s'"
constexpr int32_t MsgTableNotOpened = 64504;         // "Error - table '%s' is not opened"
constexpr int32_t MsgCommitFailed = 64521;   // "Commit operation failed - rollback called. Some of modified ..."
constexpr int32_t MsgCannotUnlock = 64523;   // "Cannot unlock table '%s' in transaction, SessionID = %d"
constexpr int32_t MsgRemainingLocks = 64524;  // "Cannot start transaction due to remaining table locks in table '%s'"
constexpr int32_t MsgNotFinished = 64527;     // "Transaction is not finished"

// Runs a table hook whose error the transaction ignores.
template <class Hook>
void IgnoringErrors(Hook&& hook) {
    try {
        hook();
    } catch (...) {  // the hooks' errors do not stop the transaction
    }
}

// Calls Action on every cursor of the session, each table's list under its lock.
template <class Action>
void ForEachSessionCursor(TQR4DatabaseData* DatabaseData, int32_t SessionID, Action&& action) {
    // The database lock is taken before a table's cursor list lock, the same order as in
    // SessionTables. Action runs with both held, and an exception from it ends the walk after
    // releasing them.
    DatabaseData->Lock(false);
    try {
        for (TQR4TableData* table : DatabaseData->TableDataList()) {
            table->LockCursorList();
            try {
                for (TQR4Cursor* cursor : table->CursorList())
                    if (cursor->FSession != nullptr && cursor->FSession->SessionID() == SessionID) action(cursor);
            } catch (...) {
                table->UnlockCursorList();
                throw;
            }
            table->UnlockCursorList();
        }
    } catch (...) {
        DatabaseData->Unlock();
        throw;
    }
    DatabaseData->Unlock();
}

}  // namespace

// Locks the session already holds are entered in the list first, then the tables are told of the
// start, and the cursor positions are saved last. An exception undoes these steps and leaves no
// object behind, so the destructor will not run.
TQR4Transaction::TQR4Transaction(TQR4BaseSession* aSession, TQR4DatabaseData* aDatabaseData)
    : FSession(aSession), FSessionID(aSession->SessionID()), FDatabaseData(aDatabaseData) {
    std::vector<TQR4TableData*> started;
    try {
        std::vector<TQR4TableLockListItem> held;
        FDatabaseData->GetTableLocksListForSession(FSessionID, held);
        for (const TQR4TableLockListItem& item : held) {
            const TQR4TableLockInfo& info = item.TableLockInfo;
            // A leftover S, IRW, RW or record lock refuses the start. A table held with X is
            // entered as exclusive, other tables with the ordinary pair of locks.
            if (info.NumLocksS > 0 || info.NumLocksIRW > 0 || info.NumLocksRW > 0 || info.IsRecordLocked)
                RaiseQR4Error(10824, MsgRemainingLocks, {item.TableName});
            OpenTableForRead(item.TableName, info.NumLocksX > 0);
        }
        for (TQR4TableData* table : SessionTables()) {
            // Noted before the hook runs, so a table whose start hook failed halfway is rolled
            // back as well.
            started.push_back(table);
            IgnoringErrors([&] { table->StartTransaction(FSessionID); });
        }
        SaveCursorPositions();
    } catch (...) {
        // Gives back what the start took; the start's error explains the failure.
        for (TQR4TableData* table : started) IgnoringErrors([&] { table->Rollback(FSessionID); });
        IgnoringErrors([&] { UnlockAllTables(); });
        FIsFinished = true;
        ClearEntries();
        throw;
    }
}

TQR4Transaction::~TQR4Transaction() {
    try {
        if (!FIsFinished)
            RollbackUnfinished();
        else if (!FTableLocksList.empty())
            UnlockAllTables();
    } catch (...) {  // a destructor never raises; Free() reports an unfinished end
    }
}

void TQR4Transaction::Free(std::unique_ptr<TQR4Transaction> Transaction) {
    if (Transaction == nullptr) return;
    // Read before the reset, because the object is gone afterwards. The destructor performs the
    // rollback but swallows its errors, so the unfinished end is raised from here.
    const bool unfinished = !Transaction->FIsFinished;
    Transaction.reset();
    if (unfinished) RaiseQR4Error(10819, MsgNotFinished);
}

TQR4TableLockListItem* TQR4Transaction::FindEntryByName(const std::string& TableName) const {
    // Entries are stored under the same upper-case conversion, so the lookup ignores case; both
    // places must keep using the same one.
    const std::string upper = ToShortString(platform::UpperCaseAnsi(TableName));
    for (const auto& entry : FTableLocksList)
        if (entry->TableName == upper) {
            FLastEntry = entry.get();
            FLastEntryName = TableName;
            return entry.get();
        }
    return nullptr;
}

void TQR4Transaction::ClearEntries() {
    // The remembered entry points into the list and would dangle once the list is cleared.
    FLastEntry = nullptr;
    FTableLocksList.clear();
}

// The entry joins the list before any lock is tried. If IS succeeds and IRW then fails, the table
// is still listed and UnlockAllTables will release what was taken.
void TQR4Transaction::OpenTableForRead(const std::string& TableName, bool OpenExclusive) {
    TQR4TableLockListItem* entry = FindEntry(TableName);
    if (entry == nullptr) {
        auto added = std::make_unique<TQR4TableLockListItem>();
        added->TableName = ToShortString(platform::UpperCaseAnsi(TableName));
        entry = added.get();
        FTableLocksList.push_back(std::move(added));
    }
    auto lock = [&](TQR4LockType Type, int32_t Code, const char* Mode) {
        if (!FDatabaseData->TryToLockTable(TableName, FSessionID, Type, &entry->TableLockInfo))
            RaiseQR4Error(Code, MsgCannotLockTable, {Mode, TableName, FSessionID});
    };
    if (OpenExclusive) {
        lock(ltX, 10827, "X");
    } else {
        lock(ltIS, 10828, "IS");
        lock(ltIRW, 10829, "IRW");
    }
}

// The table must already have an entry, otherwise error 10830 is raised. A table that already
// counts an IRW lock needs nothing more; after a newly taken one, the session's tables are told of
// the active transaction.
void TQR4Transaction::LockTableForModification(const std::string& TableName) {
    TQR4TableLockListItem* entry = FindEntry(TableName);
    if (entry == nullptr) RaiseQR4Error(10830, MsgTableNotOpened, {TableName});
    if (entry->TableLockInfo.NumLocksIRW > 0) return;
    if (!FDatabaseData->TryToLockTable(TableName, FSessionID, ltIRW, &entry->TableLockInfo))
        RaiseQR4Error(10831, MsgCannotLockTable, {"IRW", TableName, FSessionID});
    for (TQR4TableData* table : SessionTables())
        IgnoringErrors([&] { table->SetActiveTransaction(FSessionID); });
}

void TQR4Transaction::Commit(bool FlushFileBuffers) {
    // Committing a finished transaction is an error, though leftover pages and locks are cleared
    // first; Rollback does the same clearing and returns quietly.
    if (FIsFinished) {
        DropPagesAndRetryUnlock();
        RaiseQR4Error(10816, MsgTransactionNotStarted, {FDatabaseData->DatabaseName()});
    }
    bool upgraded = true;
    // All upgrades must succeed before anything is written. Tables without an IRW lock are
    // skipped, and the first refusal rolls the whole transaction back and raises 10826.
    for (const auto& entry : FTableLocksList) {
        if (entry->TableLockInfo.NumLocksIRW <= 0) continue;
        if (!FDatabaseData->TryToLockTable(entry->TableName, FSessionID, ltRW, &entry->TableLockInfo)) {
            upgraded = false;
            break;
        }
    }
    if (!upgraded) {
        Rollback();
        RaiseQR4Error(10826, MsgCommitFailed);
    }
    // Pages that never reached the file: every table goes back to what the file holds.
    // Every table's pages go in one apply: one change of the file, under one journal.
    // Without the flush the change (and its journal) ends with the next flush.
    TQR4PageManager* pages = FDatabaseData->PageManager();
    try {
        // The table hooks run first, so that whatever they change in the session's pages is part
        // of the single apply that follows.
        for (TQR4TableData* table : SessionTables()) table->Commit(FSessionID);
        pages->ApplyChanges(FSessionID, FlushFileBuffers ? TQR4PageManager::aeFlush : TQR4PageManager::aeKeep);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        IgnoringErrors([&] { RollbackUnfinished(); });
        std::rethrow_exception(error);
    }
    std::exception_ptr flushError;
    // By now the changes have been applied, so a flush error no longer leads to a rollback. It is
    // held until the transaction is marked finished and the locks are released, then raised.
    if (FlushFileBuffers) {
        try {
            FDatabaseData->PageManager()->FlushFileBuffers();
        } catch (...) {
            flushError = std::current_exception();
        }
    }
    FIsFinished = true;
    IgnoringErrors([&] { UnlockAllTables(); });
    if (flushError) std::rethrow_exception(flushError);
}

void TQR4Transaction::Rollback() {
    if (FIsFinished) {
        DropPagesAndRetryUnlock();
        return;
    }
    RollbackUnfinished();
}

// Cancels the session's pages before the tables roll back and the cursors return to their saved
// positions. A failure in one stage does not stop the later ones, and the first error is raised at
// the end.
void TQR4Transaction::RollbackUnfinished() {
    std::exception_ptr error;
    try {
        FDatabaseData->PageManager()->CancelChanges(FSessionID);
        for (TQR4TableData* table : SessionTables()) IgnoringErrors([&] { table->Rollback(FSessionID); });
    } catch (...) {
        error = std::current_exception();
    }
    try {
        RestoreCursorPositions();
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    // Set before unlocking, so that a failed unlock does not cause a second rollback. The entries
    // left in the list make a later Commit, Rollback or the destructor try the unlocking again.
    FIsFinished = true;
    try {
        UnlockAllTables();
    } catch (...) {
        if (!error) error = std::current_exception();
    }
    if (error) std::rethrow_exception(error);
}

void TQR4Transaction::DropPagesAndRetryUnlock() {
    FDatabaseData->PageManager()->CancelChanges(FSessionID);
    if (!FTableLocksList.empty()) UnlockAllTables();
}

void TQR4Transaction::UnlockAllTables() {
    for (const auto& entry : FTableLocksList) {
        if (!FDatabaseData->UnlockTableAll(entry->TableName, FSessionID, &entry->TableLockInfo))
            RaiseQR4Error(10825, MsgCannotUnlock, {entry->TableName, FSessionID});
    }
    // Reached only when all tables were unlocked; an error above keeps the whole list for the next
    // attempt.
    ClearEntries();
}

// Collects the tables on which this session has a cursor, each added once however many cursors it
// has there. The callers run the table hooks on the returned list after the database lock has been
// released.
std::vector<TQR4TableData*> TQR4Transaction::SessionTables() const {
    std::vector<TQR4TableData*> tables;
    FDatabaseData->Lock(false);
    try {
        for (TQR4TableData* table : FDatabaseData->TableDataList()) {
            table->LockCursorList();
            bool used = false;
            for (TQR4Cursor* cursor : table->CursorList())
                used = used || (cursor->FSession != nullptr && cursor->FSession->SessionID() == FSessionID);
            table->UnlockCursorList();
            if (used) tables.push_back(table);
        }
    } catch (...) {
        FDatabaseData->Unlock();
        throw;
    }
    FDatabaseData->Unlock();
    return tables;
}

void TQR4Transaction::SaveCursorPositions() {
    ForEachSessionCursor(FDatabaseData, FSessionID, [](TQR4Cursor* Cursor) { Cursor->SaveCurrentPosition(); });
}

// Used on rollback only; after a commit the cursors stay where they are.
void TQR4Transaction::RestoreCursorPositions() {
    ForEachSessionCursor(FDatabaseData, FSessionID, [](TQR4Cursor* Cursor) { Cursor->RestoreSavedPosition(); });
}

}  // namespace qr4
