#pragma once
// The database component: the component through which a program opens a database of
// format 4 (a file, the process-wide in-memory database "MEMORY" or the temporary
// database "TEMP"). It names the database for the dataset components (DatabaseName),
// holds the file name and the parameter editors, belongs to a session component and,
// while connected, owns one engine session handle (a local session) through which
// every database operation goes. Operations that need a handle while the component is
// closed make a temporary one for the call.
//
// Component-state errors are the platform's database error for the component;
// engine errors are EQR4Exception (" - Native error: " and the code). An open that
// fails raises "Database open error" with ": " and the engine's message appended, so
// the cause stays visible.
//
// The handle reaches the temporary database object when DatabaseName is "TEMP"; a
// temporary component of any other name (one a session made for a dataset) reaches the
// file its DatabaseName names, an in-memory one the in-memory database of that name.
//
// Deleting and renaming a database report their failures and destroy nothing: a file
// another process or a registered database object uses is not deleted ("Error -
// database file '%s' is in use"), a rename never replaces an existing file. Choosing a
// cipher without a password or key is refused when a file is made.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Component.h"
#include "platform/os/Stream.h"
#include "qr4/components/QR4ParamsEditors.h"
#include "qr4/components/QR4Session.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

class TQR4BaseSession;
class TQR4DataSet;
class TQR4Query;
struct TQR4BackupHeader;
struct TQR4BackupInfo;

using TQR4ArrayOfTQR4Variant = std::vector<TQR4Variant>;

enum TQR4DatabaseOperation : uint8_t {
    dbopCompact, dbopRepair, dbopCopy, dbopChangeDatabaseSettings, dbopBackup, dbopRestore
};
enum TQR4TableOperation : uint8_t {
    tbopImport, tbopExport, tbopCopy, tbopRestructure, tbopRepair, tbopBatchAppend, tbopBatchUpdate,
    tbopBatchAppendUpdate, tbopBatchCopy, tbopBatchDelete
};

using TQR4NotifyEvent = std::function<void(platform::TComponent& Sender)>;
using TQR4OnError = std::function<void(platform::TComponent* Sender, int32_t ErrorCode, int32_t NativeError,
                                       const std::string& ErrorMessage)>;
using TQR4BeforeInsertRecord = std::function<void(TQR4DataSet* Sender, const std::string& TableName,
                                                  const TQR4ArrayOfTQR4Variant& FieldValues, bool& Abort)>;
using TQR4AfterInsertRecord = std::function<void(TQR4DataSet* Sender, const std::string& TableName,
                                                 const TQR4ArrayOfTQR4Variant& FieldValues)>;
using TQR4BeforeUpdateRecord =
    std::function<void(TQR4DataSet* Sender, const std::string& TableName, const TQR4ArrayOfTQR4Variant& OldFieldValues,
                       const TQR4ArrayOfTQR4Variant& NewFieldValues, bool& Abort)>;
using TQR4AfterUpdateRecord =
    std::function<void(TQR4DataSet* Sender, const std::string& TableName, const TQR4ArrayOfTQR4Variant& OldFieldValues,
                       const TQR4ArrayOfTQR4Variant& NewFieldValues)>;
using TQR4BeforeDeleteRecord = TQR4BeforeInsertRecord;
using TQR4AfterDeleteRecord = TQR4AfterInsertRecord;
using TQR4BeforeExecuteSQL = std::function<void(TQR4Query* Sender, bool& Abort)>;
using TQR4AfterExecuteSQL = std::function<void(TQR4Query* Sender)>;
using TQR4DatabaseProgress =
    std::function<void(platform::TComponent* Sender, double Progress, TQR4DatabaseOperation Operation, bool& Abort)>;
using TQR4TableProgress =
    std::function<void(platform::TComponent* Sender, double Progress, TQR4TableOperation Operation, bool& Abort)>;
using TQR4ReceiveTextMessage = std::function<void(const std::string& Text)>;
using TQR4ReceiveUnicodeTextMessage = std::function<void(const std::u16string& Text)>;
using TQR4ReceiveBinaryMessage = std::function<void(const char* Buffer, int32_t Size)>;
using TQR4ReceiveStreamMessage = std::function<void(platform::TStream& Stream)>;

inline constexpr double QR4FormatVersion = 4.97;
inline constexpr int32_t QR4ErrGetTablesListNil = 10877;
inline constexpr int32_t QR4ErrClearCacheNotSupported = 11674;
inline constexpr int32_t QR4ErrDatabaseUsedByOtherSessions = 11747;
inline constexpr int32_t QR4ErrIsDatabaseEncryptedNoFile = 10735;
inline constexpr int32_t QR4ErrIsDatabaseEncryptedByPasswordNoFile = 10736;
inline constexpr int32_t QR4ErrIsCryptoParamsValidNoFile = 10737;

class TQR4Database : public platform::TComponent {
public:
    // Joins the owner when it is a session, else the default session; makes the five
    // editors; DatabaseName "QuorandelDB_" + a unique number + "-" + the thread id.
    explicit TQR4Database(platform::TComponent* AOwner);
    // Closes (errors dropped), frees the editors and leaves the session.
    ~TQR4Database() override;
    std::string ClassName() const override { return "TQR4Database"; }

    // Connects, or only counts when a handle exists; a failure leaves the component
    // closed and the session unlocked ("Database open error: " and the cause).
    void Open();
    // Closes the datasets and frees the handle; the reference count becomes 0.
    void Close();
    void CloseDataSets();
    // The datasets bound to the database add and remove themselves.
    void AddDataset(TQR4DataSet* DataSet);
    void RemoveDataset(TQR4DataSet* DataSet);
    int32_t DataSetCount() const { return static_cast<int32_t>(FDataSets.size()); }
    TQR4DataSet* DataSets(int32_t Index) const { return FDataSets.at(static_cast<size_t>(Index)); }

    void CreateDatabase();
    void DeleteDatabase();
    void RenameDatabase(const std::string& NewDatabaseFileName, const std::u16string& NewDatabaseFileNameUnicode);
    void FlushFileBuffers();
    // 10877 for a nil list; a closed component connects for the call.
    void GetTablesList(std::vector<std::string>* List);
    bool TableExists(const std::string& TableName);
    void StartTransaction();
    void Commit(bool FlushFileBuffers = true);
    void Rollback();
    void RemoveAllLocks();
    void ClearCache();
    bool IsDatabaseEncrypted();
    bool IsDatabaseEncryptedByPassword();
    bool IsCryptoParamsValid();
    // Open check, then "Error - operation is not supported": this component never
    // reaches a server.
    void SendMessage(const std::string& Text);
    void SendMessage(const std::u16string& Text);
    void SendMessage(const char* Buffer, int32_t Size);
    void SendMessage(platform::TStream& Stream);
    // Refuses a name another database component of the session uses (a temporary
    // unused one is freed instead).
    void ValidateName(const std::string& Name);
    bool Exists();
    // "Error - a password or key is required for encryption" when a cipher is chosen
    // without a password and without key bytes: run before a file is written.
    void CheckEncryptionSecret() const;

    // ---- Rebuild (QR4DatabaseMaintenance.cpp) -------------------------------------------
    // Each copies every table into a new database file and puts it in place of this one
    // (a copy leaves it at the new name). The database must be closed and, but for a
    // copy, Exclusive. Failures go to Log (UTF-8) and give False; CompactDatabase
    // raises 10739 with the log instead.
    void CompactDatabase();
    bool RepairDatabase(bool UseLowLevelTableAccess = false);
    bool RepairDatabase(std::string& Log, bool UseLowLevelTableAccess = false);
    // A nil editor keeps this database's own options or crypto parameters.
    bool ChangeDatabaseSettings(TQR4OptionsEditor* Options, TQR4CryptoParamsEditor* CryptoParams);
    bool CopyDatabase(const std::string& NewDatabaseFileName, const std::u16string& NewDatabaseFileNameUnicode);
    bool CopyDatabase(std::string& Log, const std::string& NewDatabaseFileName,
                      const std::u16string& NewDatabaseFileNameUnicode);

    // ---- Executable database and transfer (QR4DatabaseTransfer.cpp) ---------------------
    // ExeDatabaseFileName becomes the executable ExeFileName followed by this (closed,
    // Exclusive) database; no file permission is changed.
    void MakeExeDatabase(const std::string& ExeFileName, const std::string& ExeDatabaseFileName);
    void RemoveDatabaseFromExe();
    bool IsQuorandelDatabaseFile();
    // An Int32 count, then each named table's stream form (11609 for a nil list).
    void SaveTablesToStream(const std::vector<std::string>* TableList, platform::TStream& Stream,
                            TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode, int32_t BlockSize);
    void SaveAllTablesToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                               uint8_t CompressionMode, int32_t BlockSize);
    // Reads what SaveTablesToStream wrote; each table replaces one of the same name.
    void LoadAllTablesFromStream(platform::TStream& Stream);
    // The whole database as one stream (a database in memory). A closed database is
    // opened for the call.
    void SaveDatabaseToStream(platform::TStream& Stream, TCompressionAlgorithm CompressionAlgorithm,
                              uint8_t CompressionMode, int32_t BlockSize);
    void SaveDatabaseToFile(const std::string& FileName, const std::u16string& FileNameUnicode,
                            TCompressionAlgorithm CompressionAlgorithm, uint8_t CompressionMode, int32_t BlockSize);
    // Loads into a new database beside this one and puts it in place only when the
    // whole stream loaded; on an error this database is as it was. Datasets open before
    // are open again afterwards.
    void LoadDatabaseFromStream(platform::TStream& Stream);
    void LoadDatabaseFromFile(const std::string& FileName, const std::u16string& FileNameUnicode);
    // Every table's script, joined by CR LF; a closed database is opened for the call.
    std::string ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand, bool ExportIndexes,
                                    bool AddDropIndexCommand, bool ExportData, bool ExportBLOBFields,
                                    bool UseBracketsForNames);

    // ---- Backup file (QR4Backup.cpp) ----------------------------------------------------
    // The file name is BackupFileName when not empty, else BackupFileNameUnicode.
    void Backup(const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode = u"");
    // Restores into a new file beside the database file and moves it into place only
    // when the whole backup was read.
    void Restore(const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode = u"");
    TQR4BackupInfo GetBackupInfo(const std::string& BackupFileName, std::vector<std::string>* Tables,
                                 const std::u16string& BackupFileNameUnicode = u"");
    bool IsQuorandelBackupFile(const std::string& BackupFileName, const std::u16string& BackupFileNameUnicode = u"");
    bool IsQuorandelBackupFileCryptoParamsValid(const std::string& BackupFileName,
                                                const std::u16string& BackupFileNameUnicode = u"");

    // ---- Events relayed for the datasets and queries ---------------------------------
    // Each Before relay sets Abort to false before it calls the event.
    void DoBeforeInsertRecord(TQR4DataSet* Sender, const std::string& TableName,
                              const TQR4ArrayOfTQR4Variant& FieldValues, bool& Abort);
    void DoAfterInsertRecord(TQR4DataSet* Sender, const std::string& TableName,
                             const TQR4ArrayOfTQR4Variant& FieldValues);
    void DoBeforeUpdateRecord(TQR4DataSet* Sender, const std::string& TableName,
                              const TQR4ArrayOfTQR4Variant& OldFieldValues,
                              const TQR4ArrayOfTQR4Variant& NewFieldValues, bool& Abort);
    void DoAfterUpdateRecord(TQR4DataSet* Sender, const std::string& TableName,
                             const TQR4ArrayOfTQR4Variant& OldFieldValues,
                             const TQR4ArrayOfTQR4Variant& NewFieldValues);
    void DoBeforeDeleteRecord(TQR4DataSet* Sender, const std::string& TableName,
                              const TQR4ArrayOfTQR4Variant& FieldValues, bool& Abort);
    void DoAfterDeleteRecord(TQR4DataSet* Sender, const std::string& TableName,
                             const TQR4ArrayOfTQR4Variant& FieldValues);
    void DoBeforeExecuteSQL(TQR4Query* Sender, bool& Abort);
    void DoAfterExecuteSQL(TQR4Query* Sender);
    void DoProgress(TQR4DatabaseOperation Operation, bool& Abort, double Progress);
    // Calls OnError when assigned.
    void DoOnError(int32_t ErrorCode, int32_t NativeError, const std::string& ErrorMessage);

    // ---- Properties ------------------------------------------------------------------
    // The handle's format version while connected, else 4.97; writing changes nothing.
    double FormatVersion();
    void SetFormatVersion(double) {}
    bool Connected() const { return FHandle != nullptr; }
    void SetConnected(bool Value);
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(const std::string& Value);
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value);
    bool HandleShared() const { return FHandleShared; }
    void SetHandleShared(bool Value) { FHandleShared = Value; }
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value);
    bool LocalDatabase() const { return FLocalDatabase; }
    void SetLocalDatabase(bool Value) { FLocalDatabase = Value; }
    bool KeepConnection() const { return FKeepConnection; }
    void SetKeepConnection(bool Value);
    const std::string& DatabaseFileNameAnsi() const { return FDatabaseFileName; }
    void SetDatabaseFileNameAnsi(const std::string& Value);
    const std::u16string& DatabaseFileNameUnicode() const { return FDatabaseFileNameUnicode; }
    void SetDatabaseFileNameUnicode(const std::u16string& Value);
    // Reads and writes the wide file name.
    const std::u16string& DatabaseFileName() const { return FDatabaseFileNameUnicode; }
    void SetDatabaseFileName(const std::u16string& Value) { SetDatabaseFileNameUnicode(Value); }
    bool Exclusive() const { return FExclusive; }
    void SetExclusive(bool Value) { FExclusive = Value; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool Temporary() const { return FTemporary; }
    void SetTemporary(bool Value) { FTemporary = Value; }
    bool SkipDatabaseNameCheck() const { return FSkipDatabaseNameCheck; }
    void SetSkipDatabaseNameCheck(bool Value) { FSkipDatabaseNameCheck = Value; }
    int32_t RefCount() const { return FRefCount; }
    bool AcquiredHandle() const { return FAcquiredHandle; }

    TQR4BackupParamsEditor& BackupParams() { return *FBackupParams; }
    TQR4ConnectionParamsEditor& ConnectionParams() { return *FConnectionParams; }
    TQR4LockParamsEditor& LockParams() { return *FLockParamsEditor; }
    TQR4OptionsEditor& Options() { return *FOptionsEditor; }
    TQR4CryptoParamsEditor& CryptoParams() { return *FCryptoParamsEditor; }

    bool InTransaction();
    int32_t TotalPageCount();
    int32_t FreePageCount();
    int32_t UsedPageCount();
    double Density();
    TQR4Session* Session() const { return FSession; }
    TQR4BaseSession* Handle() const { return FHandle; }
    // Closes when connected; nil ends there. Otherwise the handle must have been made
    // by this component's session ("Database handle owned by a different session");
    // it is taken as acquired (never freed here).
    void SetHandle(TQR4BaseSession* Value);

    // ---- Events ----------------------------------------------------------------------
    TQR4OnError OnError;
    TQR4NotifyEvent AfterConnect, AfterDisconnect, BeforeConnect, BeforeDisconnect;
    // Stored, never called by this component.
    TQR4NotifyEvent AfterServerShutdown, BeforeServerShutdown, AfterConnectionLost, BeforeConnectionLost;
    TQR4BeforeInsertRecord BeforeInsertRecord;
    TQR4BeforeUpdateRecord BeforeUpdateRecord;
    TQR4BeforeDeleteRecord BeforeDeleteRecord;
    TQR4BeforeExecuteSQL BeforeExecuteSQL;
    TQR4AfterInsertRecord AfterInsertRecord;
    TQR4AfterUpdateRecord AfterUpdateRecord;
    TQR4AfterDeleteRecord AfterDeleteRecord;
    TQR4AfterExecuteSQL AfterExecuteSQL;
    TQR4DatabaseProgress OnProgress;
    TQR4TableProgress OnTableProgress;
    // Stored, never called by this component.
    TQR4ReceiveTextMessage OnReceiveTextMessage;
    TQR4ReceiveUnicodeTextMessage OnReceiveUnicodeTextMessage;
    TQR4ReceiveBinaryMessage OnReceiveBinaryMessage;
    TQR4ReceiveStreamMessage OnReceiveStreamMessage;

    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;

    // ---- For the session ---------------------------------------------------------------
    // Moves the component to another session (nil: none) without any check.
    void SetSessionDirect(TQR4Session* Value);
    // The session check: the session named SessionName (20002 for an unknown one when
    // Required) becomes the component's session when it differs, the name is
    // validated there; with Required the session is activated.
    void CheckSessionName(bool Required);
    // Sets SessionName without the checks (automatic session names).
    void SetSessionNameDirect(const std::string& Value) { FSessionName = Value; }
    // The session is going: the component closes and leaves it (SessionName emptied
    // unless it was the default session).
    void SessionRemoved(TQR4Session* Session);
    // Whether the registry holds an in-memory database object of that name.
    static bool MemoryDatabaseRegistered(const std::string& DatabaseName);
    // Lowers the reference count by one when above 0.
    void DecRefCount() {
        if (FRefCount > 0) --FRefCount;
    }

private:
    // The checks; each raises the platform's database error for the component.
    void CheckDatabaseName();
    void CheckInactive();
    void CheckActive();
    void CloseOrRefuse();
    [[noreturn]] void ComponentError(std::u16string_view Text) const;

    // A new, unconnected handle (nil for a database that is not local) from the
    // properties and the editors. CreateHandle makes it FHandle; DestroyHandle
    // disconnects and frees FHandle (an acquired one is only let go).
    std::unique_ptr<TQR4BaseSession> MakeHandle();
    void CreateHandle();
    void DestroyHandle() noexcept;
    // Open's own connection under the session lock.
    void ConnectHandle();
    // "Database open error", with ": " and the cause when there is one.
    [[noreturn]] void RaiseOpenError(const std::u16string& Cause) const;
    // The path the component reaches (the wide name when set, else the ANSI one) and
    // the file name for messages.
    std::string FilePath() const;
    std::u16string FileNameText() const;
    void DeleteDatabaseFile();
    bool EncryptionCheck(int32_t NativeCode, int32_t Which);

    // The rebuild shared by compact, repair, settings change and copy.
    bool RebuildDatabase(bool Repair, std::string& Log, bool UseLowLevelTableAccess, TQR4OptionsEditor* Options,
                         TQR4CryptoParamsEditor* CryptoParams, const std::string& NewDatabaseFileName,
                         const std::u16string& NewDatabaseFileNameUnicode);
    // The checks of the executable-database operations, then Operation on a handle.
    template <class Operation>
    auto RunFileOperation(int32_t MissingCode, int32_t NotExclusiveCode, Operation&& Run);
    // Reads and checks the header and information stream of a backup.
    void ReadBackupHeader(platform::TStream& Stream, TQR4BackupHeader& Header, std::vector<std::string>* Tables,
                          std::string& Description);
    // The table names of this closed database, opened read-only for them.
    void ListTablesReadOnly(std::vector<std::string>& Tables);
    void RefuseNonLocal() const;

    std::vector<TQR4DataSet*> FDataSets;
    bool FKeepConnection = true;
    bool FTemporary = false;
    bool FAcquiredHandle = false;
    bool FHandleShared = false;
    bool FReadOnly = false;
    int32_t FRefCount = 0;
    TQR4BaseSession* FHandle = nullptr;
    TQR4Session* FSession = nullptr;
    std::string FSessionName;
    std::string FDatabaseName;
    bool FInMemory = false;
    std::string FDatabaseFileName;
    std::u16string FDatabaseFileNameUnicode;
    bool FExclusive = true;
    bool FLocalDatabase = true;
    bool FSkipDatabaseNameCheck = false;
    std::unique_ptr<TQR4BackupParamsEditor> FBackupParams;
    std::unique_ptr<TQR4ConnectionParamsEditor> FConnectionParams;
    std::unique_ptr<TQR4LockParamsEditor> FLockParamsEditor;
    std::unique_ptr<TQR4OptionsEditor> FOptionsEditor;
    std::unique_ptr<TQR4CryptoParamsEditor> FCryptoParamsEditor;
};

}  // namespace qr4
