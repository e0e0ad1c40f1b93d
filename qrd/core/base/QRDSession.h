#pragma once
// The abstract session: the handle through which a database component reaches
// one database, with the session's named objects. The local session and the
// client session implement its operations.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDSQLParams.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/foundation/QRDVariant.h"

namespace platform {
class TStream;
class TParams;
}  // namespace platform

namespace qrd {

class TQRDCursor;
class TQRDDatabaseData;
class TQRDExpressions;
class TQRDLexer;
class TToken;
class TQRDSessionComponentManager;
class TQRDStoredFunction;
class TQRDTransaction;
class TQRDBaseSession;

inline constexpr int32_t QRDErrSessionCreateDatabase = 10888;

// The default database of SQL statements.
struct TQRDSQLDatabaseParams {
    TQRDBaseSession* Session = nullptr;
    bool ParamsSet = false;
    std::string DatabaseName;
    std::string SessionName;
    bool InMemory = false;
    bool RequestLive = false;
    platform::TParams* Params = nullptr;  // the query component's parameters, not owned
    bool CaseInsensitive = false;
};

class TQRDSessionNamedObject {
public:
    explicit TQRDSessionNamedObject(std::u16string Name) : FName(std::move(Name)) {}
    virtual ~TQRDSessionNamedObject() = default;

    const std::u16string& Name() const { return FName; }
    void SetName(std::u16string Value) { FName = std::move(Value); }

private:
    std::u16string FName;
};

// The last value the session drew from the sequence Name.
class TQRDSessionNamedObjectSequenceValue : public TQRDSessionNamedObject {
public:
    TQRDSessionNamedObjectSequenceValue(std::u16string Name, int64_t Value)
        : TQRDSessionNamedObject(std::move(Name)), FValue(Value) {}

    int64_t Value() const { return FValue; }
    void SetValue(int64_t Value) { FValue = Value; }

private:
    int64_t FValue;
};

class TQRDBaseSession {
public:
    TQRDBaseSession();
    TQRDBaseSession(const TQRDBaseSession&) = delete;
    TQRDBaseSession& operator=(const TQRDBaseSession&) = delete;
    // Wipes the secrets and frees the named objects and the session variables. A
    // session class disconnects in its own destructor, without raising, before this
    // runs; Free() disconnects first and passes a failure on.
    virtual ~TQRDBaseSession();

    // Disconnects through SetConnected(false), destroys the session in every case,
    // then passes an error of the disconnect to the caller.
    void Free();

    virtual bool GetConnected() = 0;
    virtual void SetConnected(bool Value) = 0;
    virtual void SetCaseInsensitive(bool Value);
    // Raises 10888: this session class cannot create databases.
    virtual void CreateDatabase();
    virtual void FlushFileBuffers() = 0;
    virtual double GetFormatVersion() = 0;
    virtual int32_t GetTotalPageCount() = 0;
    virtual int32_t GetFreePageCount() = 0;
    virtual bool IsDatabaseEncrypted() = 0;
    virtual bool IsDatabaseEncryptedByPassword() = 0;
    virtual bool IsCryptoParamsValid() = 0;
    virtual bool GetDatabaseExists() = 0;
    virtual void GetTablesList(TQRDWideStringList* List) = 0;
    virtual TQRDTableInfoArray GetTablesInfo(bool SortByTableName) = 0;
    virtual TQRDTableState GetTableState(const std::u16string& TableName) = 0;
    virtual bool TableExists(const std::u16string& TableName) = 0;
    virtual std::u16string ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                               bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                               bool UseBracketsForNames, bool ExportForeignKeys,
                                               bool ExportStoredFunctions, bool ExportViews) = 0;
    virtual void LoadDatabaseFromStream(platform::TStream& Stream) = 0;
    virtual void SaveDatabaseToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                                      uint8_t CompressionMode, int32_t BlockSize) = 0;
    virtual void MakeExeDatabase(const std::u16string& ExeFileName, const std::u16string& ExeDatabaseFileName) = 0;
    virtual void RemoveDatabaseFromExe() = 0;
    virtual bool IsQuorandelDatabaseFile() = 0;
    virtual bool GetInTransaction() = 0;
    virtual void StartTransaction() = 0;
    virtual void Commit(bool FlushFileBuffers) = 0;
    virtual void Rollback() = 0;
    // Data arriving from the network; the base does nothing.
    virtual void ReceiveData(const char* Buffer, int32_t BufferSize);
    virtual void OnDisconnect();
    virtual void RemoveAllLocks();
    virtual void ClearCache();
    // The base has no comments: empty.
    virtual std::u16string GetTableComment(const std::u16string& TableName);
    virtual void SetTableComment(const std::u16string& TableName, const std::u16string& Comment);
    virtual void DoOnError(int32_t ErrorCode, int32_t NativeError, const std::string& ErrorMessage);
    // Sends a user message built by the database component to the server; raises the
    // platform's database error "Error - operation is not supported" in the base (only a
    // session of a server's database sends).
    virtual void SendMessage(const char* Buffer, int32_t Size);
    virtual void CreateStoredFunction(const std::u16string& SQLScript) = 0;
    virtual void CreateStoredFunction(TQRDStoredFunction* StoredFunction, const std::u16string& SQLScript) = 0;
    virtual void ParseStoredFunction(TQRDLexer* Lexer, TToken& Token, TQRDStoredFunction*& StoredFunction,
                                     std::u16string& SQLScript) = 0;
    virtual void DropStoredFunction(const std::u16string& FunctionName) = 0;
    virtual void AlterStoredFunction(const std::u16string& FunctionName, const std::u16string& NewSQLScript) = 0;
    virtual void AlterStoredFunctionRename(const std::u16string& FunctionName,
                                           const std::u16string& NewFunctionName) = 0;
    virtual bool ExecuteStoredFunction(const std::u16string& FunctionName, TQRDVariant* ResultValue,
                                       TQRDSQLParams* Params) = 0;
    virtual std::u16string FindStoredFunction(const std::u16string& FunctionName) = 0;
    virtual TQRDStoredFunction* GetStoredFunctionByName(const std::u16string& FunctionName) = 0;
    virtual TQRDStoredFunction* ParseStoredFunctionParams(TQRDLexer* Lexer, TQRDStoredFunction* ParentFunction,
                                                          TToken& Token, TQRDExpressions*& Params) = 0;
    virtual void GetStoredFunctions(std::vector<std::u16string>& FunctionNames,
                                    std::vector<std::u16string>& FunctionSQLScripts, bool SortNamesByAlphabet) = 0;
    virtual void GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                                    bool SortNamesByAlphabet) = 0;
    virtual void ExportStoredFunctionsToSQL(std::u16string& SQL) = 0;
    virtual void CreateView(const std::u16string& ViewName, const std::u16string& SelectStatement,
                            TQRDWideStringList* Columns, bool bWithCheckOption, const std::u16string& Comment) = 0;
    virtual void DropView(const std::u16string& ViewName, bool bCascade) = 0;
    // A copy the caller owns, or nil.
    virtual TQRDViewDef* FindView(const std::u16string& ViewName) = 0;
    virtual void CloseLocalSessionWithoutDatabase() = 0;
    // A new, unopened cursor of this session that the caller owns.
    virtual TQRDCursor* CreateCursor(const std::u16string& TableName, bool bOpenView) = 0;

    // The first named object whose name equals ObjectName exactly, or nil.
    TQRDSessionNamedObject* GetNamedObject(const std::u16string& ObjectName) const;
    // Sets the value of the sequence's named object, appending one when there is none.
    void SetSequenceValue(const std::u16string& Name, int64_t Value);
    // This session as the default database of SQL statements.
    void SetDatabaseParams(TQRDSQLDatabaseParams& DBParams);

    // The session's open transaction, which a lockable table joins at its first use
    // inside it; nil in the base and in sessions that keep none.
    virtual TQRDTransaction* GetTransaction() { return nullptr; }
    // The database data the session is connected to in this process; nil in the
    // base and in sessions of another process's database.
    virtual TQRDDatabaseData* GetDatabaseData() { return nullptr; }
    virtual std::string ClassName() const { return "TQRDBaseSession"; }

    bool Connected() { return GetConnected(); }
    bool InTransaction() { return GetInTransaction(); }

    TQRDSessionComponentManager* SessionComponentManager() const { return FSessionHandle; }
    void SetSessionComponentManager(TQRDSessionComponentManager* Value) { FSessionHandle = Value; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(std::string Value) { FDatabaseName = std::move(Value); }
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(std::string Value) { FSessionName = std::move(Value); }
    const std::string& DatabaseFileName() const { return FDatabaseFileName; }
    void SetDatabaseFileName(std::string Value) { FDatabaseFileName = std::move(Value); }
    const std::u16string& DatabaseFileNameUnicode() const { return FDatabaseFileNameUnicode; }
    void SetDatabaseFileNameUnicode(std::u16string Value) { FDatabaseFileNameUnicode = std::move(Value); }
    int32_t SessionID() const { return FSessionID; }
    void SetSessionID(int32_t Value) { FSessionID = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value) { FInMemory = Value; }
    TQRDOptions& Options() { return FOptions; }
    TQRDLockParams& LockParams() { return FLockParams; }
    TQRDCryptoInfo& CryptoParams() { return FCryptoParams; }
    TQRDSQLParams* SessionVariables() const { return FSessionVariables.get(); }
    // The "@" variables of the session, the list made on first use.
    TQRDSQLParams& EnsureSessionVariables() {
        if (!FSessionVariables) FSessionVariables = std::make_unique<TQRDSQLParams>();
        return *FSessionVariables;
    }
    bool CaseInsensitive() const { return FCaseInsensitive; }
    TQRDConnectParams& ConnectParams() { return FConnectParams; }
    // A session a server opened for a remote connection: its SQL reaches only its own
    // database (no other database, no "MEMORY" or "TEMP", no CREATE or DROP DATABASE).
    // Off by default, so local use is unchanged.
    bool RemoteConfined() const { return FRemoteConfined; }
    void SetRemoteConfined(bool Value) { FRemoteConfined = Value; }

protected:
    // Wipes the passwords, keys and vectors of CryptoParams and ConnectParams and
    // the remote host, and resets both records.
    void WipeSecrets() noexcept;

    TQRDSessionComponentManager* FSessionHandle = nullptr;
    std::vector<std::unique_ptr<TQRDSessionNamedObject>> FSessionNamedObjectList;
    std::string FDatabaseName;
    std::string FSessionName;
    std::string FDatabaseFileName;
    std::u16string FDatabaseFileNameUnicode;
    int32_t FSessionID = -1;
    bool FReadOnly = false;
    bool FExclusive = false;
    bool FTemporary = false;
    bool FInMemory = false;
    TQRDOptions FOptions;
    TQRDLockParams FLockParams;
    TQRDCryptoInfo FCryptoParams;
    std::unique_ptr<TQRDSQLParams> FSessionVariables;
    bool FCaseInsensitive = false;
    TQRDConnectParams FConnectParams;
    bool FRemoteConfined = false;
};

}  // namespace qrd
