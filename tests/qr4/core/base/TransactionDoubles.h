#pragma once
// Doubles for transactions: a database data whose lock entry points go to a real table
// lock manager and whose page manager is the page-store double (counting its flushes);
// a table that logs its transaction hooks; a cursor that counts its saved and restored
// positions. Header-only, so the tests of the layers above can reuse them.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4Transaction.h"
#include "tests/qr4/core/base/ManagedTableDoubles.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/storage/pages/PageStoreDouble.h"

namespace qr4::core_test {

// The page-store double that counts FlushFileBuffers.
class TFlushCountingPageStore : public qr4_storage_test::PageStoreDouble {
public:
    void FlushFileBuffers() override { ++Flushes; }
    // Whether the session still has changed pages of its own.
    bool HasChanges(int32_t SessionID) const {
        const TQR4SessionPageInfo* info = FindSessionInfo(SessionID);
        return info != nullptr && !info->DirtyPages.empty();
    }
    // A page that the session adds (and so changes).
    void Change(int32_t SessionID) { PutPage(AddPage(SessionID)); }
    int Flushes = 0;
};

// Locks through a real lock manager: 20 tries 5 ms apart.
class TLockingDatabaseData : public TDatabaseDataDouble {
public:
    explicit TLockingDatabaseData(std::string Name = "tx.qr4")
        : TDatabaseDataDouble(Name), Locks(std::make_unique<TQR4TableLocksManager>(Name, TQR4LockParams{20, 5}, false)) {
        SetPageManager(&Pages);
    }

    void GetTableLocksListForSession(int32_t SessionID, std::vector<TQR4TableLockListItem>& TableLockList) override {
        Locks->GetTableLocksListForSession(SessionID, TableLockList);
    }
    bool TryToLockTable(const std::string& TableName, int32_t SessionID, TQR4LockType LockType,
                        TQR4TableLockInfo* PTableLockInfo) override {
        ++LockRequests;
        return Locks->TryToLockTable(TableName, SessionID, LockType, PTableLockInfo);
    }
    bool UnlockTableAll(const std::string& TableName, int32_t SessionID, TQR4TableLockInfo* PTableLockInfo) override {
        if (RefuseUnlock) return false;
        return Locks->UnlockTableAll(TableName, SessionID, PTableLockInfo);
    }

    // The session's lock counters on a table (all zero when it holds none).
    TQR4TableLockInfo Held(const std::string& TableName, int32_t SessionID) {
        const TQR4SessionLockItem* item = Locks->FindSessionLockItem(TableName, SessionID);
        return item != nullptr ? item->TableLockInfo : TQR4TableLockInfo{};
    }

    TFlushCountingPageStore Pages;
    std::unique_ptr<TQR4TableLocksManager> Locks;
    bool RefuseUnlock = false;
    int LockRequests = 0;
};

// A table that logs "<table>.<hook>(<session>)" for each transaction hook; its Commit
// hook raises a given engine error on request.
class THookedTable : public TManagedTable {
public:
    THookedTable(TQR4DatabaseData* DatabaseData, const std::string& Name, std::vector<std::string>& Log)
        : TManagedTable(DatabaseData, Name, {{"A", aftInteger}}), FLog(Log) {
        DatabaseData->AddTableData(this);
    }
    void StartTransaction(int32_t S) override { Note("StartTransaction", S); }
    void Commit(int32_t S) override {
        Note("Commit", S);
        if (FailCommit) RaiseQR4ErrorText(77010, "commit hook failed");
    }
    void Rollback(int32_t S) override { Note("Rollback", S); }
    void SetActiveTransaction(int32_t S) override { Note("SetActiveTransaction", S); }
    bool FailCommit = false;

    void AddCursor(TQR4Cursor* Cursor) { FCursorList.push_back(Cursor); }
    void RemoveCursor(TQR4Cursor* Cursor) {
        FCursorList.erase(std::remove(FCursorList.begin(), FCursorList.end(), Cursor), FCursorList.end());
    }

private:
    void Note(const char* Hook, int32_t S) { FLog.push_back(TableName() + "." + Hook + "(" + std::to_string(S) + ")"); }
    std::vector<std::string>& FLog;
};

// A cursor of a session on a table, in the table's cursor list while it lives; it
// counts its saved and restored positions.
class TPositionCursor : public TCursorDouble {
public:
    TPositionCursor(THookedTable& Table, TQR4BaseSession& Session) : TCursorDouble({{"A", aftInteger}}), FTable(Table) {
        FSession = &Session;
        FTable.AddCursor(this);
    }
    ~TPositionCursor() override { FTable.RemoveCursor(this); }
    void SaveCurrentPosition() override { ++Saved; }
    void RestoreSavedPosition() override { ++Restored; }
    int Saved = 0;
    int Restored = 0;

private:
    THookedTable& FTable;
};

}  // namespace qr4::core_test
