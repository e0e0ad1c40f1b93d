#pragma once
// The disk database object: one database file of format 5/6 inside the process,
// shared by every session connected to it. It creates a new database, opens the file
// with the first session and closes it with the last, hands out session ids, serves
// the table list, table states, comments and views under the table-list lock, and
// answers questions on the file also while it is not open.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/storage/pages/QRDActiveSessionFile.h"
#include "qrd/storage/pages/QRDDiskPageManager.h"
#include "qrd/storage/pages/QRDSystemDirectory.h"
#include "qrd/storage/tables/QRDDiskStoredFunctionManager.h"
#include "qrd/storage/tables/QRDTableListFile.h"

namespace qrd {

// Receives the password and crypto record a destroyed database object leaves behind,
// after it wiped them (tests only).
using TQRDCryptoReleaseHook = std::function<void(const std::string& Password, const TQRDCryptoInfo& CryptoParams)>;

class TQRDDiskDatabaseData : public TQRDDatabaseData {
public:
    TQRDDiskDatabaseData();
    // Closes a file still open without raising; wipes the password and crypto record.
    ~TQRDDiskDatabaseData() override;

    std::string ClassName() const override { return "TQRDDiskDatabaseData"; }

    // 10499 when the file is still open (the object is destroyed in any case).
    void Free() override;

    void ConnectSession(TQRDBaseSession* Session) override;
    void DisconnectSession(TQRDBaseSession* Session) override;
    void FreeIfNoSessionsConnected() override;
    void GetTablesList(TQRDBaseSession* Session, TQRDWideStringList* List) override;
    TQRDTableInfoArray GetTablesInfo(bool SortByTableName) override;
    TQRDTableState GetTableState(const std::u16string& TableName) override;
    bool TableExists(TQRDBaseSession* Session, const std::u16string& TableName) override;
    void LoadDatabaseFromStream(TQRDBaseSession* Session, platform::TStream& Stream) override;
    void SaveDatabaseToStream(TQRDBaseSession* Session, platform::TStream& Stream,
                              TQRDCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                              int32_t BlockSize) override;
    void CreateDatabase(TQRDBaseSession* Session) override;
    TQRDTableData* CreateTableData(TQRDCursor* Cursor) override;
    void FlushFileBuffers() override;
    double GetFormatVersion(TQRDBaseSession* Session) override;
    int32_t GetTotalPageCount(TQRDBaseSession* Session) override;
    int32_t GetFreePageCount(TQRDBaseSession* Session) override;
    bool IsDatabaseEncrypted(TQRDBaseSession* Session) override;
    bool IsDatabaseEncryptedByPassword(TQRDBaseSession* Session) override;
    bool IsCryptoParamsValid(TQRDBaseSession* Session) override;
    void MakeExeDatabase(TQRDBaseSession* Session, const std::u16string& ExeFileName,
                         const std::u16string& ExeDatabaseFileName) override;
    void RemoveDatabaseFromExe(TQRDBaseSession* Session) override;
    bool IsQuorandelDatabaseFile(TQRDBaseSession* Session) override;
    std::u16string GetTableComment(const std::u16string& TableName) override;
    void SetTableComment(const std::u16string& TableName, const std::u16string& Comment) override;
    void CreateView(TQRDBaseSession* Session, const std::u16string& ViewName, TQRDViewDef* ViewDef) override;
    void DropView(TQRDBaseSession* Session, const std::u16string& ViewName, bool bCascade) override;
    TQRDViewDef* FindView(TQRDBaseSession* Session, const std::u16string& ViewName) override;

    void OpenDatabaseFile(TQRDBaseSession* Session);
    void CloseDatabaseFile();

    // Forwarders for a caller that holds the table-list lock.
    bool GetTableItemIfExists(uint32_t TableNameCRC, const std::u16string& TableName, TQRDTableListItem& TableItem);
    bool GetTableItemIfExists(uint32_t TableNameCRC, const std::u16string& TableName, TQRDTableListItem& TableItem,
                              std::u16string& Comment);
    bool GetTableItemIfExists(uint32_t TableNameCRC, const std::u16string& TableName, TQRDTableListItem& TableItem,
                              int32_t& ItemIndex);
    void UpdateTableItem(int32_t ItemIndex, const TQRDTableListItem& TableItem, const std::u16string& Comment);
    TQRDTableState LoadTableState(const TQRDTableListItem& TableItem);
    void SaveTableState(const TQRDTableListItem& TableItem, const TQRDTableState& TableState);

    bool InternalLockTableList(bool Exclusive);
    bool InternalUnlockTableList();

    TQRDDiskPageManager* DiskPageManager() const { return FDiskPageManager.get(); }
    TQRDSystemDirectory* SystemDir() const { return FSystemDir.get(); }
    TQRDActiveSessionFile* ActiveSessionsFile() const { return FActiveSessionsFile.get(); }
    TQRDTableListFile* TableListFile() const { return FTableListFile.get(); }
    const TQRDOptions& Options() const { return FOptions; }
    const TQRDCryptoInfo& CryptoParams() const { return FCryptoParams; }

    static void SetCryptoReleaseHook(TQRDCryptoReleaseHook Hook);

private:
    // Runs Work under the table-list lock with a reloaded list; LockCode or
    // UnlockCode when the lock cannot be taken or released. With MarkOnFailure a
    // failure marks the list not loaded.
    template <class F>
    auto WithTableList(bool Exclusive, int32_t LockCode, int32_t UnlockCode, bool MarkOnFailure, F&& Work);
    [[noreturn]] void RaiseTableListLock(int32_t Code, bool Unlocking) const;
    // The open page manager, or a temporary one opened read-only, shared and without
    // password check (nil when that opening failed and Raise is false).
    template <class F>
    auto WithFile(TQRDBaseSession* Session, bool RaiseOpenError, F&& Question, decltype(Question(nullptr)) Failed);
    // TableExists while no session has the file open: the file is opened read-only
    // and shared with the session's crypto parameters, and its table list read under
    // the table-list lock (10614 / 10615 as the open list's question).
    bool TableExistsInClosedFile(TQRDBaseSession* Session, const std::u16string& TableName);
    void CopySessionNames(TQRDBaseSession* Session);
    std::unique_ptr<TQRDDiskPageManager> NewPageManager() const;
    void FreeFileObjects() noexcept;
    void CloseQuietly() noexcept;
    void WipeCrypto() noexcept;

    std::unique_ptr<TQRDDiskPageManager> FDiskPageManager;
    std::unique_ptr<TQRDSystemDirectory> FSystemDir;
    std::unique_ptr<TQRDActiveSessionFile> FActiveSessionsFile;
    std::unique_ptr<TQRDTableListFile> FTableListFile;
    TQRDOptions FOptions;
    TQRDCryptoInfo FCryptoParams;
    TQRDMemoryManagerHolder FMemory;
};

// Registers the disk database creator with the core and takes the storage tables'
// reference on the engine's memory manager; ShutDown undoes both.
void StartUpStorageTables();
void ShutDownStorageTables();

}  // namespace qrd
