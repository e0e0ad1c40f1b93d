#pragma once
// The database data: the shared object behind one open database, which every
// session of that database works through, and the process-wide registry of these
// objects.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/FileIdentity.h"
#include "platform/os/Stream.h"
#include "qr4/core/base/QR4MetaDefs.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4CriticalSection.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/storage/pages/QR4TableLocksManager.h"

namespace qr4 {

class TQR4BaseSession;
class TQR4Cursor;
class TQR4TableData;
class TQR4PageManager;

class TQR4DatabaseData : public TQR4LockOwner {
public:
    TQR4DatabaseData();
    TQR4DatabaseData(const TQR4DatabaseData&) = delete;
    TQR4DatabaseData& operator=(const TQR4DatabaseData&) = delete;
    // Frees every table data and leaves the registry under its lock. Never raises.
    ~TQR4DatabaseData() override;

    // Ends the instance. The base destroys it; a descendant that must report an
    // error of its end checks first, destroys in every case, then passes the error on.
    virtual void Free();

    std::string ClassName() const override { return "TQR4DatabaseData"; }

    // ---- The operations a kind of database implements; the base answers ----------
    virtual void ConnectSession(TQR4BaseSession* Session);
    virtual void DisconnectSession(TQR4BaseSession* Session);
    virtual void FreeIfNoSessionsConnected();
    // Appends the name of every open table data, in list order.
    virtual void GetTablesList(std::vector<std::string>& List);
    virtual bool TableExists(const std::string& TableName);
    // Abstract in the base: platform::EAbstractError naming the class.
    virtual void LoadDatabaseFromStream(TQR4BaseSession* Session, platform::TStream& Stream);
    virtual void SaveDatabaseToStream(TQR4BaseSession* Session, platform::TStream& Stream,
                                      TQR4CompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                                      int32_t BlockSize);
    virtual void CreateDatabase(TQR4BaseSession* Session);
    virtual TQR4TableData* CreateTableData(TQR4Cursor* Cursor);
    // The open table data of the cursor's table (name CRC, then the upper-cased names).
    virtual TQR4TableData* FindTableData(TQR4Cursor* Cursor);
    virtual TQR4TableData* FindOrCreateTableData(TQR4Cursor* Cursor);
    virtual void FlushFileBuffers();
    virtual double GetFormatVersion(TQR4BaseSession* Session);
    virtual int32_t GetTotalPageCount(TQR4BaseSession* Session);
    virtual int32_t GetFreePageCount(TQR4BaseSession* Session);
    virtual bool IsDatabaseEncrypted(TQR4BaseSession* Session);
    virtual bool IsDatabaseEncryptedByPassword(TQR4BaseSession* Session);
    virtual bool IsCryptoParamsValid(TQR4BaseSession* Session);
    virtual void MakeExeDatabase(TQR4BaseSession* Session, const std::string& ExeFileName,
                                 const std::string& ExeDatabaseFileName);
    virtual void RemoveDatabaseFromExe(TQR4BaseSession* Session);
    virtual bool IsQuorandelDatabaseFile(TQR4BaseSession* Session);
    virtual void GetTableLocksListForSession(int32_t SessionID, std::vector<TQR4TableLockListItem>& TableLockList);
    virtual bool TryToLockTable(const std::string& TableName, int32_t SessionID, TQR4LockType LockType,
                                TQR4TableLockInfo* PTableLockInfo);
    virtual bool UnlockTableAll(const std::string& TableName, int32_t SessionID, TQR4TableLockInfo* PTableLockInfo);
    virtual void RemoveAllLocks(int32_t SessionID);

    // ---- Lists, ids and the cache --------------------------------------------------
    // The database-data lock, exclusive when WriteMode is set.
    void Lock(bool WriteMode);
    void Unlock();
    // The smallest positive id that no connected session holds.
    int32_t GetNewSessionID();
    void AddTableData(TQR4TableData* TableData);
    void RemoveTableData(TQR4TableData* TableData);
    // For a table data leaving the list while the caller holds the write lock.
    void RemoveTableDataUnlocked(TQR4TableData* TableData);
    void AddSession(TQR4BaseSession* Session);
    void RemoveSession(TQR4BaseSession* Session);
    // Frees every table data without their taking the lock again; a failure of one
    // is dropped and the loop goes on.
    void FreeAllTableData();
    int32_t SessionsCount();
    // The next value of the object-id sequence; outside the Int32 range the range error.
    int32_t GetNewObjectId();
    // Raises the sequence's last value to Largest when that is larger; never lowers it.
    void AdvanceObjectIdSequence(int64_t Largest);
    TQR4SequenceDef* ObjectIdSequence() const { return FObjectIdSequence.get(); }
    // Clears the page manager's cache when there is one.
    void ClearCache();
    // The first table data whose name equals TableName (name CRC, then the upper-cased
    // names), under the read lock; nil for an empty name or none.
    TQR4TableData* FindTableDataByName(const std::string& TableName);

    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(std::string Value) { FDatabaseName = std::move(Value); }
    const std::u16string& DatabaseNameUnicode() const { return FDatabaseNameUnicode; }
    void SetDatabaseNameUnicode(std::u16string Value) { FDatabaseNameUnicode = std::move(Value); }
    TQR4PageManager* PageManager() const { return FPageManager; }
    void SetPageManager(TQR4PageManager* Value) { FPageManager = Value; }
    bool InMemory() const { return FInMemory; }
    bool Temporary() const { return FTemporary; }
    const std::vector<TQR4TableData*>& TableDataList() const { return FTableDataList; }
    const std::vector<TQR4BaseSession*>& SessionList() const { return FSessionList; }

    // The identity of a disk database's file, recorded when the file opens and kept
    // while it is open.
    void SetFileIdentity(const platform::FileIdentity& Value) {
        FFileIdentity = Value;
        FHasFileIdentity = true;
    }
    void ClearFileIdentity() { FHasFileIdentity = false; }
    bool HasFileIdentity() const { return FHasFileIdentity; }
    const platform::FileIdentity& FileIdentity() const { return FFileIdentity; }

protected:
    TQR4TableData* FindTableDataUnlocked(const std::string& TableName) const;

    std::unique_ptr<TQR4ReadWriteThreadSyncByCriticalSections> FThreadSync;
    std::vector<TQR4BaseSession*> FSessionList;
    std::vector<TQR4TableData*> FTableDataList;
    std::string FDatabaseName;
    std::u16string FDatabaseNameUnicode;
    std::unique_ptr<TQR4SequenceDef> FObjectIdSequence;
    TQR4PageManager* FPageManager = nullptr;
    bool FInMemory = false;
    bool FTemporary = false;
    platform::FileIdentity FFileIdentity;
    bool FHasFileIdentity = false;
};

// The process-wide registry of database data: a list under one re-entrant lock.
// Lock order: the registry's lock, then a database data's own lock.
class DatabaseDataRegistry {
public:
    // Makes the registry; it holds no entry.
    static void Create();
    // Ends every registered instance through its Free(), going on past an error, then
    // the registry; raises the first error afterwards.
    static void Free();
    static bool Exists();
    // The registry's lock (re-entrant), held around find-or-create and connect.
    static void Lock();
    static void Unlock();
    static void Add(TQR4DatabaseData* DatabaseData);
    // Removes an instance; false when it was not listed.
    static bool Remove(TQR4DatabaseData* DatabaseData);
    static int32_t Count();
};

// The path of a disk database: the UTF-8 form of the wide name when that is not
// empty, else the ANSI name's bytes as they stand.
std::string DatabaseFilePath(const std::string& DatabaseName, const std::u16string& DatabaseNameUnicode);

// The registered instance of a database. Disk look-ups (neither flag) compare the
// identity of the file the names reach; in-memory and temporary look-ups go by name
// among the entries of their own kind; both flags give nil.
TQR4DatabaseData* FindDatabaseData(bool InMemory, bool Temporary, const std::string& DatabaseName,
                                   const std::u16string& DatabaseNameUnicode);

}  // namespace qr4
