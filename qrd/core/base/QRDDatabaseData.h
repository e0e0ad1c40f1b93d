#pragma once
// The database data: the shared object behind one open database, which every
// local session of that database works through, and the process-wide registry
// of these objects.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/FileIdentity.h"
#include "platform/os/Stream.h"
#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/core/base/QRDStoredFunctionManager.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDCriticalSection.h"
#include "qrd/foundation/QRDTypes.h"

namespace qrd {

class TQRDBaseSession;
class TQRDCursor;
class TQRDTableData;
class TQRDPageManager;

class TQRDDatabaseData : public TQRDLockOwner {
public:
    TQRDDatabaseData();
    TQRDDatabaseData(const TQRDDatabaseData&) = delete;
    TQRDDatabaseData& operator=(const TQRDDatabaseData&) = delete;
    // Frees every table data, leaves the registry under its lock, then frees the
    // catalog and the object-id sequence. Never raises.
    ~TQRDDatabaseData() override;

    // Ends the instance. The base destroys it; a descendant that must report errors
    // of its close checks first, destroys in every case, then passes the error on.
    virtual void Free();

    std::string ClassName() const override { return "TQRDDatabaseData"; }

    virtual void InternalGetTablesList(TQRDBaseSession* Session, TQRDWideStringList* List);
    virtual void ConnectSession(TQRDBaseSession* Session);
    virtual void DisconnectSession(TQRDBaseSession* Session);
    virtual void FreeIfNoSessionsConnected();
    virtual void GetTablesList(TQRDBaseSession* Session, TQRDWideStringList* List);
    virtual TQRDTableInfoArray GetTablesInfo(bool SortByTableName);
    virtual TQRDTableState GetTableState(const std::u16string& TableName);
    virtual bool TableExists(TQRDBaseSession* Session, const std::u16string& TableName);
    virtual void LoadDatabaseFromStream(TQRDBaseSession* Session, platform::TStream& Stream) = 0;
    virtual void SaveDatabaseToStream(TQRDBaseSession* Session, platform::TStream& Stream,
                                      TQRDCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode,
                                      int32_t BlockSize) = 0;
    virtual void CreateDatabase(TQRDBaseSession* Session);
    virtual TQRDTableData* CreateTableData(TQRDCursor* Cursor) = 0;
    // The table data of the cursor's table (as FindTableDataByName), or nil.
    virtual TQRDTableData* FindTableData(TQRDCursor* Cursor);
    // The cursor's table data, made and listed when none is, with a hold taken on it
    // (AddUse) under the write lock: the caller gives it back (ReleaseUse) once its
    // cursor is listed or it no longer uses the table data.
    virtual TQRDTableData* FindOrCreateTableData(TQRDCursor* Cursor);
    // A new table data of the cursor's table for one operation of its caller, who
    // frees it: made private under the write lock, so that no look-up finds it.
    TQRDTableData* CreatePrivateTableData(TQRDCursor* Cursor);
    virtual void FlushFileBuffers();
    virtual double GetFormatVersion(TQRDBaseSession* Session);
    virtual int32_t GetTotalPageCount(TQRDBaseSession* Session);
    virtual int32_t GetFreePageCount(TQRDBaseSession* Session);
    virtual bool IsDatabaseEncrypted(TQRDBaseSession* Session);
    virtual bool IsDatabaseEncryptedByPassword(TQRDBaseSession* Session);
    virtual bool IsCryptoParamsValid(TQRDBaseSession* Session);
    virtual void MakeExeDatabase(TQRDBaseSession* Session, const std::u16string& ExeFileName,
                                 const std::u16string& ExeDatabaseFileName);
    virtual void RemoveDatabaseFromExe(TQRDBaseSession* Session);
    virtual bool IsQuorandelDatabaseFile(TQRDBaseSession* Session);
    virtual std::u16string GetTableComment(const std::u16string& TableName);
    virtual void SetTableComment(const std::u16string& TableName, const std::u16string& Comment);
    // Takes ownership of ViewDef. The base has no views: 12562.
    virtual void CreateView(TQRDBaseSession* Session, const std::u16string& ViewName, TQRDViewDef* ViewDef);
    virtual void DropView(TQRDBaseSession* Session, const std::u16string& ViewName, bool bCascade);
    // A copy the caller owns, or nil.
    virtual TQRDViewDef* FindView(TQRDBaseSession* Session, const std::u16string& ViewName);

    // Takes the database-data lock, for writing when Write is set. The lock is
    // timed and does not nest.
    void Lock(bool Write);
    void Unlock();
    int32_t SessionsCount();
    // The smallest positive id no connected session holds.
    int32_t GetNewSessionID();
    // Frees every table data without their taking the lock again; a failure of one
    // is dropped and the loop goes on.
    void FreeAllTableData();
    void AddTableData(TQRDTableData* TableData);
    void RemoveTableData(TQRDTableData* TableData);
    // For a table data leaving the list while the caller holds the write lock.
    void RemoveTableDataUnlocked(TQRDTableData* TableData);
    void AddSession(TQRDBaseSession* Session);
    void RemoveSession(TQRDBaseSession* Session);
    // The next value of the object-id sequence; above 2,147,483,647 a range error.
    int32_t GetNewObjectId();
    void ClearCache();
    // Under the read lock, removes every lock SessionID holds on each lockable table.
    void RemoveAllLocks(int32_t SessionID);
    // The first table data whose name equals TableName (name CRC, then the
    // upper-cased names), under the read lock; nil when none.
    TQRDTableData* FindTableDataByName(const std::u16string& TableName);

    // Stored functions: passed to the catalog unchanged; without one, each raises
    // its own code, except ParseStoredFunctionParams, which gives nil.
    void CreateStoredFunction(TQRDBaseSession* Session, const std::u16string& SQLScript);
    void CreateStoredFunction(TQRDStoredFunction* StoredFunction, const std::u16string& SQLScript);
    void ParseStoredFunction(TQRDBaseSession* Session, TQRDLexer* Lexer, TToken& Token,
                             TQRDStoredFunction*& StoredFunction, std::u16string& SQLScript);
    void DropStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName);
    void AlterStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                             const std::u16string& NewSQLScript);
    void AlterStoredFunctionRename(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                   const std::u16string& NewFunctionName);
    bool ExecuteStoredFunction(TQRDBaseSession* Session, const std::u16string& FunctionName,
                               TQRDVariant* ResultValue, TQRDSQLParams* Params);
    std::u16string FindStoredFunction(const std::u16string& FunctionName);
    TQRDStoredFunction* GetStoredFunctionByName(const std::u16string& FunctionName, TQRDBaseSession* Session);
    TQRDStoredFunction* ParseStoredFunctionParams(TQRDBaseSession* Session, TQRDLexer* Lexer,
                                                  TQRDStoredFunction* ParentFunction, TToken& Token,
                                                  TQRDExpressions*& Params);
    void GetStoredFunctions(std::vector<std::u16string>* FunctionNames,
                            std::vector<std::u16string>* FunctionSQLScripts, bool SortNamesByAlphabet);
    void GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                            bool SortNamesByAlphabet);
    void ExportStoredFunctionsToSQL(std::u16string& SQL);

    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(std::string Value) { FDatabaseName = std::move(Value); }
    const std::u16string& DatabaseNameUnicode() const { return FDatabaseNameUnicode; }
    void SetDatabaseNameUnicode(std::u16string Value) { FDatabaseNameUnicode = std::move(Value); }
    TQRDSequenceDef* ObjectIdSequence() const { return FObjectIdSequence.get(); }
    TQRDPageManager* PageManager() const { return FPageManager; }
    void SetPageManager(TQRDPageManager* Value) { FPageManager = Value; }
    bool InMemory() const { return FInMemory; }
    bool Temporary() const { return FTemporary; }
    const TQRDLockParams& LockParams() const { return FLockParams; }
    void SetLockParams(const TQRDLockParams& Value) { FLockParams = Value; }
    TQRDStoredFunctionManager* StoredFunctionsManager() const { return FStoredFunctionsManager.get(); }
    void SetStoredFunctionsManager(std::unique_ptr<TQRDStoredFunctionManager> Value) {
        FStoredFunctionsManager = std::move(Value);
    }
    // The identity of a disk database's file, recorded when storage opens the file
    // and kept while it is open.
    void SetFileIdentity(const platform::FileIdentity& Value) {
        FFileIdentity = Value;
        FHasFileIdentity = true;
    }
    void ClearFileIdentity() { FHasFileIdentity = false; }
    bool HasFileIdentity() const { return FHasFileIdentity; }
    const platform::FileIdentity& FileIdentity() const { return FFileIdentity; }

    const std::vector<TQRDTableData*>& TableDataList() const { return FTableDataList; }

protected:
    [[noreturn]] void RaiseNoStoredFunctionManager(int32_t Code) const;
    TQRDTableData* FindTableDataUnlocked(const std::u16string& TableName) const;

    std::unique_ptr<TQRDReadWriteThreadSyncByCriticalSections> FThreadSync;
    std::vector<TQRDBaseSession*> FSessionList;
    std::vector<TQRDTableData*> FTableDataList;
    std::string FDatabaseName;
    std::u16string FDatabaseNameUnicode;
    std::unique_ptr<TQRDSequenceDef> FObjectIdSequence;
    TQRDPageManager* FPageManager = nullptr;
    bool FInMemory = false;
    bool FTemporary = false;
    TQRDLockParams FLockParams;
    std::unique_ptr<TQRDStoredFunctionManager> FStoredFunctionsManager;
    platform::FileIdentity FFileIdentity;
    bool FHasFileIdentity = false;
};

// The process-wide registry of database data. Lock order: the registry's lock,
// then a database data's own lock.
class TQRDDatabaseDataRegistry {
public:
    // Creates the registry; it holds no entry.
    static void Create();
    // Ends every registered instance through Free() (errors dropped), then the registry.
    static void Free();
    static bool Exists();
    // Lock and unlock the registry (re-entrant) around find-or-create and connect.
    static void Lock();
    static void Unlock();
    static void Add(TQRDDatabaseData* DatabaseData);
    // Removes an instance (under the registry's lock); false when it was not listed.
    static bool Remove(TQRDDatabaseData* DatabaseData);
    static int32_t Count();
};

// The registered instance of a database. A disk look-up (neither flag) matches disk
// entries by the identity of the file the names reach; memory and temporary
// look-ups go by name among entries of their own kind; both flags give nil.
TQRDDatabaseData* FindDatabaseData(bool InMemory, bool Temporary, const std::string& DatabaseName,
                                   const std::u16string& DatabaseNameUnicode);

}  // namespace qrd
