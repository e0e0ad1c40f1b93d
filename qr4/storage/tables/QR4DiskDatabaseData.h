#pragma once
// The disk database: the object that stands for one format-4 database file while
// sessions use it. It creates a file, opens it for its first session and closes it
// after its last, answers questions about the file also without a session, and
// passes table-lock requests to the lock manager.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/RecursiveMutex.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/storage/pages/QR4DiskPageManager.h"
#include "qr4/storage/pages/QR4SystemFiles.h"
#include "qr4/storage/pages/QR4TableLocksManager.h"

namespace qr4 {

class TQR4DiskDatabaseData : public TQR4DatabaseData {
public:
    TQR4DiskDatabaseData() = default;
    // Closes a file still open without raising, leaves the registry, wipes the
    // encryption parameters and then calls the destroy hook. Never raises.
    ~TQR4DiskDatabaseData() override;

    // 10499 "Error - database file is not closed" when the file is still open,
    // raised after the object was destroyed all the same.
    void Free() override;

    std::string ClassName() const override { return "TQR4DiskDatabaseData"; }

    void ConnectSession(TQR4BaseSession* Session) override;
    // The last session's disconnect closes the file: every step runs, then the first
    // error of them (10811 for locks left) is raised.
    void DisconnectSession(TQR4BaseSession* Session) override;
    void FreeIfNoSessionsConnected() override;
    // 10612 / 10613 when the table-list lock byte cannot be taken / released.
    void GetTablesList(std::vector<std::string>& List) override;
    // 10614 / 10615 likewise.
    bool TableExists(const std::string& TableName) override;
    // Makes a new database file from the session's names, options and encryption
    // parameters and leaves it closed. A failure after the file was made deletes it.
    void CreateDatabase(TQR4BaseSession* Session) override;
    // A new disk table named after the cursor's table, added to the list of table data.
    TQR4TableData* CreateTableData(TQR4Cursor* Cursor) override;
    void FlushFileBuffers() override;
    double GetFormatVersion(TQR4BaseSession* Session) override;
    int32_t GetTotalPageCount(TQR4BaseSession* Session) override;
    int32_t GetFreePageCount(TQR4BaseSession* Session) override;
    bool IsDatabaseEncrypted(TQR4BaseSession* Session) override;
    bool IsDatabaseEncryptedByPassword(TQR4BaseSession* Session) override;
    bool IsCryptoParamsValid(TQR4BaseSession* Session) override;
    // Refuses a target that is one of its sources (10104) before anything is made.
    void MakeExeDatabase(TQR4BaseSession* Session, const std::string& ExeFileName,
                         const std::string& ExeDatabaseFileName) override;
    void RemoveDatabaseFromExe(TQR4BaseSession* Session) override;
    bool IsQuorandelDatabaseFile(TQR4BaseSession* Session) override;
    void GetTableLocksListForSession(int32_t SessionID, std::vector<TQR4TableLockListItem>& TableLockList) override;
    // False at once for a table that is not in the table list.
    bool TryToLockTable(const std::string& TableName, int32_t SessionID, TQR4LockType LockType,
                        TQR4TableLockInfo* PTableLockInfo) override;
    bool UnlockTableAll(const std::string& TableName, int32_t SessionID, TQR4TableLockInfo* PTableLockInfo) override;
    void RemoveAllLocks(int32_t SessionID) override;

    // The table list's look-up, without the lock byte.
    bool GetTableItemIfExists(const std::string& TableName, TQR4TableListItem& TableItem);
    // The table-list lock byte of the open file.
    bool InternalLockTableList(bool Exclusive);
    bool InternalUnlockTableList(bool Exclusive);

    // The re-entrant lock that creating, deleting and renaming tables take first and hold
    // to their end: they share one change list (session -2) of the page cache.
    platform::RecursiveMutex& CatalogLock() { return FCatalogLock; }
    // The table list of the open file (nil while closed); callers hold its lock byte.
    TQR4TableListFile* TableListFile() const { return FTableListFile.get(); }
    // Makes the table list read its file again at its next use (after its session's
    // changes were cancelled).
    void ReloadTableList();

    bool IsOpen() const { return FDiskPageManager != nullptr; }
    TQR4DiskPageManager* DiskPageManager() const { return FDiskPageManager.get(); }
    TQR4TableLocksManager* TableLocksManager() const { return FTableLocksManager.get(); }
    const TQR4Options& Options() const { return FOptions; }
    const TQR4LockParams& LockParams() const { return FLockParams; }
    const TQR4CryptoInfo& CryptoParams() const { return FCryptoParams; }

    // Test hook: called by the destructor at the end of its wipe with the wiped
    // encryption parameters. Empty outside tests.
    static void SetDestroyHook(std::function<void(const TQR4CryptoInfo&)> Hook);

private:
    // Opens the session's file for the first session; a failure leaves it closed.
    void OpenDatabase(TQR4BaseSession* Session);
    // Runs every step of the close, then raises the first error.
    void CloseDatabase();
    void CloseDatabaseQuietly() noexcept;
    // Runs Query over the open page manager, or over one opened read-only for the call.
    template <class Query>
    auto WithFile(TQR4BaseSession* Session, Query&& query);
    std::unique_ptr<TQR4DiskPageManager> OpenTemporarily(TQR4BaseSession* Session);
    // Runs Body under the table-list lock byte taken shared; LockCode and UnlockCode
    // are the caller's codes.
    void WithTableListLock(int32_t LockCode, int32_t UnlockCode, const std::function<void()>& Body);

    TQR4LockParams FLockParams;
    // Declared before the files that use it, so it goes last.
    std::unique_ptr<TQR4DiskPageManager> FDiskPageManager;
    std::unique_ptr<TQR4SystemDirectory> FSystemDir;
    std::unique_ptr<TQR4ActiveSessionsFile> FActiveSessionsFile;
    std::unique_ptr<TQR4TableListFile> FTableListFile;
    TQR4Options FOptions;
    TQR4CryptoInfo FCryptoParams;
    std::unique_ptr<TQR4TableLocksManager> FTableLocksManager;
    platform::RecursiveMutex FCatalogLock;
};

}  // namespace qr4
