#pragma once
// The database component: opens, creates, deletes and renames a database of the
// current format and answers questions about it. While connected it owns (or
// shares) one engine session handle, a local session for a database of this
// process or a client session otherwise, and passes most of its operations to
// it. It belongs to a session component and keeps the dataset components bound
// to it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/db/Component.h"
#include "qrd/components/QRDParamEditors.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/foundation/QRDVariant.h"

namespace platform {
class File;
class TMemoryStream;
class TStream;
}

namespace qrd {

class TQRDBaseSession;
class TQRDDataSet;
class TQRDQuery;
class TQRDSQLParams;
class TQRDWideStringList;
class TQRDForeignKeyDefs;
struct TQRDBackupInfo;

inline constexpr int32_t QRDErrTablesListNilWide = 10877;
inline constexpr int32_t QRDErrTablesListNil = 11952;
inline constexpr int32_t QRDErrMemoryDatabaseInUse = 11945;
inline constexpr int32_t QRDErrCannotDeleteDatabase = 12166;
inline constexpr int32_t QRDErrDeleteNotSupported = 12167;
inline constexpr int32_t QRDErrIsDatabaseEncrypted = 10735;
inline constexpr int32_t QRDErrIsDatabaseEncryptedByPassword = 10736;
inline constexpr int32_t QRDErrIsCryptoParamsValid = 10737;
inline constexpr int32_t QRDErrSendBufferNoClient = 11251;
inline constexpr int32_t QRDErrSendStreamNoClient = 11252;

// A dynamic array of values; the record events hand one per field.
using TQRDArrayOfTQRDVariant = std::vector<std::unique_ptr<TQRDVariant>>;

enum TQRDDatabaseOperation : uint8_t {
    dbopCompact,
    dbopRepair,
    dbopCopy,
    dbopChangeDatabaseSettings,
    dbopBackup,
    dbopRestore
};
// The table component's operations; its values are defined with the table.
enum TQRDTableOperation : uint8_t;

using TQRDDatabaseProgress =
    std::function<void(platform::TComponent* Sender, double Progress, TQRDDatabaseOperation Operation, bool& Abort)>;
using TQRDTableProgress =
    std::function<void(platform::TComponent* Sender, double Progress, TQRDTableOperation Operation, bool& Abort)>;
using TQRDOnError = std::function<void(platform::TComponent* Sender, int32_t ErrorCode, int32_t NativeError,
                                       const std::string& ErrorMessage)>;

using TQRDBeforeInsertRecord = std::function<void(TQRDDataSet* Sender, const std::u16string& TableName,
                                                  const TQRDArrayOfTQRDVariant& FieldValues, bool& Abort)>;
using TQRDAfterInsertRecord = std::function<void(TQRDDataSet* Sender, const std::u16string& TableName,
                                                 const TQRDArrayOfTQRDVariant& FieldValues)>;
using TQRDBeforeUpdateRecord =
    std::function<void(TQRDDataSet* Sender, const std::u16string& TableName,
                       const TQRDArrayOfTQRDVariant& OldFieldValues, const TQRDArrayOfTQRDVariant& NewFieldValues,
                       bool& Abort)>;
using TQRDAfterUpdateRecord =
    std::function<void(TQRDDataSet* Sender, const std::u16string& TableName,
                       const TQRDArrayOfTQRDVariant& OldFieldValues, const TQRDArrayOfTQRDVariant& NewFieldValues)>;
using TQRDBeforeDeleteRecord = TQRDBeforeInsertRecord;
using TQRDAfterDeleteRecord = TQRDAfterInsertRecord;
using TQRDBeforeExecuteSQL = std::function<void(TQRDQuery* Sender, bool& Abort)>;
using TQRDAfterExecuteSQL = std::function<void(TQRDQuery* Sender)>;

using TQRDOnClientReceiveTextMessage = std::function<void(const std::string& Text)>;
using TQRDOnClientReceiveUnicodeTextMessage = std::function<void(const std::u16string& Text)>;
// Buffer is nil and Size the sent size when that size is not positive.
using TQRDOnClientReceiveBinaryMessage = std::function<void(const char* Buffer, int32_t Size)>;
using TQRDOnClientReceiveStreamMessage = std::function<void(platform::TStream* Stream)>;

// What the database component reaches of a dataset component bound to it.
class TQRDBoundDataSet {
public:
    // Closes the dataset; closing unbinds it from its database.
    virtual void Disconnect() = 0;
    virtual void SetCaseInsensitive(bool Value) = 0;
    // The auto-named session on the dataset's owner is called Name now: a dataset
    // of another session name takes it, through its SessionName setter when
    // ThroughSetter is set, else stored directly.
    virtual void TakeAutoSessionName(const std::string& /*Name*/, bool /*ThroughSetter*/) {}

protected:
    ~TQRDBoundDataSet() = default;
};

class TQRDDatabase;

// The client-session factory: registered by the client library (through the
// core's creator record); it is given the component whose handle it makes, so it
// can bind the session's events to it. Without it a database with LocalDatabase
// false cannot be opened. An empty function removes it.
void SetClientSessionFactory(std::function<TQRDBaseSession*(TQRDDatabase* Owner)> Factory);

// Where the database components post work that must run on the program's own
// thread: a client session reports a lost connection on a network thread, and the
// component's answer (its connection events and closing its datasets) is posted
// here. The function is called on that network thread and must hand the task to
// the thread that owns the components (a GUI program posts it to its event loop).
// Empty (the default): the task waits for the component's next Open, Close or
// operation that needs it open. The client sets it through SetClientEventDispatcher.
using TQRDEventDispatcher = std::function<void(std::function<void()> Task)>;
void SetDatabaseEventDispatcher(TQRDEventDispatcher Dispatcher);

class TQRDDatabase : public platform::TComponent {
public:
    explicit TQRDDatabase(platform::TComponent* AOwner);
    ~TQRDDatabase() override;

    std::string ClassName() const override { return "TQRDDatabase"; }
    void Loaded() override;
    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;

    // ---- Connection ----
    void Open();
    void Close();
    bool Connected() const { return FHandle != nullptr; }
    void SetConnected(bool Value);
    TQRDBaseSession* Handle() const { return FHandle; }
    // Takes over a handle of this component's session ("Database handle owned
    // by a different session" otherwise); nil only closes.
    void SetHandle(TQRDBaseSession* Value);
    void CloseDataSets();
    void AddDataSet(TQRDBoundDataSet* DataSet);
    void RemoveDataset(TQRDBoundDataSet* DataSet);
    int32_t DataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
    TQRDBoundDataSet* DataSets(int32_t Index) const { return FDataSets.at(static_cast<size_t>(Index)); }

    // ---- Guarded calls of the handle ("Database is not opened" without one) ----
    void FlushFileBuffers();
    void StartTransaction();
    void Commit(bool FlushFileBuffers = true);
    void Rollback();
    bool InTransaction();
    std::u16string GetTableComment(const std::u16string& TableName);
    void SetTableComment(const std::u16string& TableName, const std::u16string& Comment);
    void CreateStoredFunction(const std::u16string& SQLScript);
    void DropStoredFunction(const std::u16string& FunctionName);
    void AlterStoredFunction(const std::u16string& FunctionName, const std::u16string& NewSQLScript);
    // Renames through the handle; Session is not used.
    void AlterStoredFunctionRename(TQRDBaseSession* Session, const std::u16string& FunctionName,
                                   const std::u16string& NewFunctionName);
    bool ExecuteStoredFunction(const std::u16string& FunctionName, TQRDVariant* ResultValue, TQRDSQLParams* Params);
    std::u16string FindStoredFunction(const std::u16string& FunctionName);
    void GetStoredFunctions(std::vector<std::u16string>& FunctionNames, std::vector<std::u16string>& FunctionSQLScripts,
                            bool SortNamesByAlphabet);
    void GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                            bool SortNamesByAlphabet);
    void ExportStoredFunctionsToSQL(std::u16string& SQL);
    void CreateView(const std::u16string& ViewName, const std::u16string& SelectStatement,
                    TQRDWideStringList* Columns, bool bWithCheckOption, const std::u16string& Comment);
    void DropView(const std::u16string& ViewName, bool bCascade);
    // Silent without a handle.
    void RemoveAllLocks();
    void ClearCache();
    bool IsStoredFunctionManagerExists();

    // ---- Information (a closed database connects for the question and closes again) ----
    void GetTablesList(TQRDWideStringList* List);
    void GetTablesList(std::vector<std::u16string>* List);
    TQRDTableInfoArray GetTablesInfo(bool SortByTableName);
    TQRDTableState GetTableState(const std::u16string& TableName);
    bool TableExists(const std::u16string& TableName);
    bool Exists();
    bool IsDatabaseEncrypted();
    bool IsDatabaseEncryptedByPassword();
    bool IsCryptoParamsValid();
    bool IsQuorandelDatabaseFile();
    int32_t TotalPageCount();
    int32_t FreePageCount();
    int32_t UsedPageCount();
    double Density();

    // ---- File operations ----
    void CreateDatabase();
    void DeleteDatabase();
    void RenameDatabase(const std::string& NewDatabaseFileName, const std::u16string& NewDatabaseFileNameUnicode);

    // ---- Maintenance of a closed database (QRDDatabaseMaintenance.cpp) ----
    // Compacting, repairing and changing settings rebuild the database beside its
    // file and replace the file only once the new one is whole; they need Exclusive.
    void CompactDatabase();
    bool RepairDatabase(bool UseLowLevelTableAccess);
    bool RepairDatabase(std::string& Log, bool UseLowLevelTableAccess);
    // A nil editor keeps the database's own options or encryption.
    bool ChangeDatabaseSettings(TQRDOptionsEditor* Options, TQRDCryptoParamsEditor* CryptoParams);
    // The new file is created, never replaced.
    bool CopyDatabase(const std::string& NewDatabaseFileName, const std::u16string& NewDatabaseFileNameUnicode);
    bool CopyDatabase(std::string& Log, const std::string& NewDatabaseFileName,
                      const std::u16string& NewDatabaseFileNameUnicode);
    void MakeExeDatabase(const std::string& ExeFileName, const std::string& ExeDatabaseFileName);
    void RemoveDatabaseFromExe();

    // ---- Backup, restore and database streams (QRDDatabaseBackup.cpp) ----
    // Backup files are described in QRDDatabaseBackup.h. A file named by an ANSI and
    // a Unicode name is the ANSI one when it is not empty.
    void Backup(const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode = u"");
    void Restore(const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode = u"");
    TQRDBackupInfo GetBackupInfo(const std::string& BackupFileName, TQRDWideStringList* Tables,
                                 const std::u16string& BackupFileNameUnicode = u"");
    bool IsQuorandelBackupFile(const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode = u"");
    bool IsQuorandelBackupFileCryptoParamsValid(const std::string& BackupFileName,
                                                const std::u16string& BackupFileNameUnicode = u"");
    void SaveDatabaseToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                              uint8_t CompressionMode, int32_t BlockSize);
    void SaveDatabaseToFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                            TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode, int32_t BlockSize);
    // The old database stays until the stream has loaded whole.
    void LoadDatabaseFromStream(platform::TStream& Stream);
    void LoadDatabaseFromFile(const std::string& FileName, const std::u16string& FileNameUnicode = u"");
    void SaveTablesToStream(TQRDWideStringList* TableList, platform::TStream& Stream,
                            TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode, int32_t BlockSize);
    void SaveAllTablesToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                               uint8_t CompressionMode, int32_t BlockSize);
    void LoadAllTablesFromStream(platform::TStream& Stream);
    std::u16string ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                       bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                       bool UseBracketsForNames, bool ExportForeignKeys, bool ExportStoredFunctions,
                                       bool ExportViews);

    // ---- Client messages ----
    void SendMessage(const std::string& Text);
    void SendMessage(const std::u16string& Text);
    void SendMessage(const char* Buffer, int32_t Size);
    void SendMessage(platform::TStream* Stream);
    // A message the client session received, on a network thread; takes Buffer over.
    // A message for a closed or local component is dropped; nothing is raised.
    void DoReceiveMessage(std::unique_ptr<uint8_t[]> Buffer, int32_t Size);
    // The client session lost its server (server shut-down or connection lost), on a
    // network thread: only recorded here (the first report is kept). The
    // Before.../After... events and the closing of the datasets run once on the
    // program's thread: through the event dispatcher, or at the start of the next
    // Open, Close or CheckActive, whichever comes first.
    void DoDisconnectRemoteDatasets(bool ServerShutdown);
    void DoError(int32_t ErrorCode, int32_t NativeError, const std::string& ErrorMessage);

    // ---- Event relays of the dataset and query components ----
    void DoBeforeInsertRecord(TQRDDataSet* Sender, const std::u16string& TableName,
                              const TQRDArrayOfTQRDVariant& FieldValues, bool& Abort);
    void DoAfterInsertRecord(TQRDDataSet* Sender, const std::u16string& TableName,
                             const TQRDArrayOfTQRDVariant& FieldValues);
    void DoBeforeUpdateRecord(TQRDDataSet* Sender, const std::u16string& TableName,
                              const TQRDArrayOfTQRDVariant& OldFieldValues,
                              const TQRDArrayOfTQRDVariant& NewFieldValues, bool& Abort);
    void DoAfterUpdateRecord(TQRDDataSet* Sender, const std::u16string& TableName,
                             const TQRDArrayOfTQRDVariant& OldFieldValues,
                             const TQRDArrayOfTQRDVariant& NewFieldValues);
    void DoBeforeDeleteRecord(TQRDDataSet* Sender, const std::u16string& TableName,
                              const TQRDArrayOfTQRDVariant& FieldValues, bool& Abort);
    void DoAfterDeleteRecord(TQRDDataSet* Sender, const std::u16string& TableName,
                             const TQRDArrayOfTQRDVariant& FieldValues);
    void DoBeforeExecuteSQL(TQRDQuery* Query, bool& Abort);
    void DoAfterExecuteSQL(TQRDQuery* Query);
    void DoProgress(TQRDDatabaseOperation Operation, double Progress, bool& Abort);

    // ---- Checks ----
    void CheckDatabaseName();
    void CheckSessionName(bool Required);
    void CheckInactive();
    void CheckNotOpen();
    void CheckActive();
    void ValidateName(const std::string& Name);
    // A cipher chosen without a password and without a key of a non-zero byte
    // raises "Error - a password or key is required for encryption": files are
    // never protected by a secret everyone knows. For creation, settings changes
    // and backups.
    void CheckCryptoSecret(const TQRDCryptoParamsEditor& Params);

    // ---- Properties ----
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& Value);
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value);
    bool HandleShared() const { return FHandleShared; }
    void SetHandleShared(bool Value) { FHandleShared = Value; }
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value);
    bool LocalDatabase() const { return FLocalDatabase; }
    // False makes a connection editor of the client's class (through the registered
    // creator) when the present one was made without it, taking over its values.
    void SetLocalDatabase(bool Value);
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool Value);
    const std::string& DatabaseFileNameAnsi() const { return FDatabaseFileName; }
    void SetDatabaseFileNameAnsi(const std::string& Value);
    const std::u16string& DatabaseFileNameUnicode() const { return FDatabaseFileNameUnicode; }
    void SetDatabaseFileNameUnicode(const std::u16string& Value);
    const std::u16string& DatabaseFileName() const { return FDatabaseFileNameUnicode; }
    void SetDatabaseFileName(const std::u16string& Value) { SetDatabaseFileNameUnicode(Value); }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    // The handle's format version; 6.0 without a handle.
    double FormatVersion();
    bool CaseInsensitive() const { return FCaseInsensitive; }
    void SetCaseInsensitive(bool Value);
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool SkipDatabaseNameCheck() const { return FSkipDatabaseNameCheck; }
    void SetSkipDatabaseNameCheck(bool Value) { FSkipDatabaseNameCheck = Value; }
    TQRDSession* Session() const { return FSession; }
    // Opens not yet released, read under the count's lock.
    int32_t RefCount() const;
    bool AcquiredHandle() const { return FAcquiredHandle; }

    TQRDBackupParamsEditor* BackupParams() const { return FBackupParams.get(); }
    TQRDConnectionParamsEditor* ConnectionParams() const { return FConnectionParams.get(); }
    TQRDLockParamsEditor* LockParams() const { return FLockParamsEditor.get(); }
    TQRDOptionsEditor* Options() const { return FOptionsEditor.get(); }
    TQRDCryptoParamsEditor* CryptoParams() const { return FCryptoParamsEditor.get(); }

    // ---- Events ----
    TNotifyEvent AfterConnect, BeforeConnect, AfterDisconnect, BeforeDisconnect;
    TNotifyEvent AfterServerShutdown, BeforeServerShutdown, AfterConnectionLost, BeforeConnectionLost;
    TQRDOnError OnError;
    TQRDBeforeInsertRecord BeforeInsertRecord;
    TQRDAfterInsertRecord AfterInsertRecord;
    TQRDBeforeUpdateRecord BeforeUpdateRecord;
    TQRDAfterUpdateRecord AfterUpdateRecord;
    TQRDBeforeDeleteRecord BeforeDeleteRecord;
    TQRDAfterDeleteRecord AfterDeleteRecord;
    TQRDBeforeExecuteSQL BeforeExecuteSQL;
    TQRDAfterExecuteSQL AfterExecuteSQL;
    TQRDDatabaseProgress OnProgress;
    TQRDTableProgress OnTableProgress;
    TQRDOnClientReceiveTextMessage OnReceiveTextMessage;
    TQRDOnClientReceiveUnicodeTextMessage OnReceiveUnicodeTextMessage;
    TQRDOnClientReceiveBinaryMessage OnReceiveBinaryMessage;
    TQRDOnClientReceiveStreamMessage OnReceiveStreamMessage;

    // ---- For the session and dataset components ----
    // Changes the reference count under its lock: Open adds one, the session's
    // CloseDatabase releases one.
    int32_t ReleaseRef();
    // The session this component is attached to; set by CheckSessionName.
    void SetSessionDirect(TQRDSession* Value) { FSession = Value; }
    void SetSessionNameDirect(const std::string& Value) { FSessionName = Value; }

private:
    // What the client session's threads may touch: whether messages are delivered, and
    // the disconnect report waiting for the program's thread. Shared with the tasks
    // posted for the report, which hold it weakly.
    struct TClientEvents;
    // Runs the recorded disconnect report, once.
    void RunPendingDisconnect();
    // Hands a built user message to the handle.
    void SendBuiltMessage(platform::TMemoryStream& Message);
    // A new handle of the component's kind, filled from its properties and
    // editors; the caller owns it.
    std::unique_ptr<TQRDBaseSession> CreateHandle();
    void DestroyHandle();
    // Runs Action with a connection, connecting for it when closed and closing
    // again afterwards.
    template <class Action>
    auto WithTemporaryConnection(Action&& action);
    // Runs Action on the handle, or on a temporary one under the session lock.
    template <class Action>
    auto WithHandleOrTemporary(Action&& action);
    bool IsDestroying() const;
    // The database's file by its ANSI name when set, else its Unicode name.
    std::string DatabaseFilePath() const;
    bool RebuildDatabase(bool IsRepair, std::string& Log, bool UseLowLevelTableAccess, TQRDOptionsEditor* Options,
                         TQRDCryptoParamsEditor* CryptoParams, const std::string& NewDatabaseFileName,
                         const std::u16string& NewDatabaseFileNameUnicode);
    void CheckMaintainable(int32_t Code);
    void CheckExeOperation(int32_t MissingCode, int32_t NotExclusiveCode);
    // Operation on a new handle of this component under the session lock.
    void RunExeOperation(const std::function<void(TQRDBaseSession&)>& Operation);
    // 12166 when a session of this process or an open of another holds the
    // database's file; Hold (when given) keeps the exclusive open made for the check.
    void CheckDatabaseFileFree(platform::File* Hold = nullptr);
    // Replaces the database's file by WorkPath once no one holds the file.
    void ReplaceDatabaseFile(const std::string& WorkPath);
    void LoadDatabaseIntoWork(platform::TStream& Stream);

    std::vector<TQRDBoundDataSet*> FDataSets;
    bool FKeepConnection = true;
    bool FTemporary = false;
    bool FStreamedConnected = false;
    bool FAcquiredHandle = false;
    bool FHandleShared = false;
    bool FReadOnly = false;
    int32_t FRefCount = 0;
    TQRDBaseSession* FHandle = nullptr;  // owned unless FAcquiredHandle
    TQRDSession* FSession = nullptr;
    std::string FSessionName;
    std::string FDatabaseName;
    bool FInMemory = false;
    std::string FDatabaseFileName;
    std::u16string FDatabaseFileNameUnicode;
    bool FExclusive = false;
    bool FLocalDatabase = true;
    bool FSkipDatabaseNameCheck = false;
    mutable std::mutex FThreadSyncRefCount;
    bool FCaseInsensitive = false;
    bool FDestroying = false;
    std::unique_ptr<TQRDBackupParamsEditor> FBackupParams;
    bool FConnectionParamsCreated = false;  // FConnectionParams made by the registered creator
    std::unique_ptr<TQRDConnectionParamsEditor> FConnectionParams;
    std::shared_ptr<TClientEvents> FClientEvents;
    std::unique_ptr<TQRDLockParamsEditor> FLockParamsEditor;
    std::unique_ptr<TQRDOptionsEditor> FOptionsEditor;
    std::unique_ptr<TQRDCryptoParamsEditor> FCryptoParamsEditor;
};

}  // namespace qrd
