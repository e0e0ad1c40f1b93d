/*
 * Ties a session to the database data that sessions of the same database share through a registry.
 * Connecting finds or creates that object under the registry's lock, and disconnecting rolls back,
 * closes the session's cursors, detaches and lets the object go if no session is left. Most other
 * calls are passed on to the database data in one of three ways: refused without a connection,
 * answered with an empty result, or run on an object borrowed for the call. View creation, cursor
 * creation and SQL export build on these, with a prepared SQL processor running the select of a
 * view.
 */
#include "qrd/core/local/QRDLocalEngine.h"

#include <exception>
#include <utility>

#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDSQLProcessor.h"
#include "qrd/core/base/QRDTableData.h"
#include "qrd/crypto/streams/QRDFileRoutines.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// These are message ids. The number given first to RaiseQRDError is a separate error code that
// tells the place of the failure, so one message can serve many callers.
constexpr int32_t MsgNilPointer = 64980;              // "Nil pointer occured"
constexpr int32_t MsgDatabaseAlreadyOpen = 64760;     // "Cannot create database. Database is already open"
constexpr int32_t MsgViewNoTables = 64800;            // "... Invalid SQL statement - no tables returned: ..."
constexpr int32_t MsgViewNoCursor = 64801;            // "... Invalid SQL statement - no cursor returned: ..."
constexpr int32_t MsgViewColumnsCount = 64802;        // "... Invalid columns count specified ( %d ), ..."
constexpr int32_t MsgOnlyDiskDatabases = 65057;       // "Cannot start transaction. Only disk databases ..."
constexpr int32_t MsgTransactionNotStarted = 65059;   // "Transaction is not started in database '%s'"
constexpr int32_t MsgTransactionStarted = 65060;      // "Transaction already started in database '%s'"

// Holds the registry's lock while the scope lives.
class RegistryLock {
public:
    // The methods below nest these locks, for example SetConnected around FindOrCreateDatabaseData
    // around FindDatabaseDataOfSession, so the registry's lock has to be one that its holder can
    // take again.
    RegistryLock() { TQRDDatabaseDataRegistry::Lock(); }
    ~RegistryLock() { TQRDDatabaseDataRegistry::Unlock(); }
    // A copy would unlock a second time for a single Lock.
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

// Runs Step and keeps its first error in Error.
template <class Step>
void RunStep(std::exception_ptr& Error, Step&& step) {
    try {
        step();
    } catch (...) {
        // Later errors are dropped. If the rollback and the disconnect both throw, the caller gets
        // the rollback's error, which came first.
        if (!Error) Error = std::current_exception();
    }
}

}  // namespace

TQRDLocalSession::TQRDLocalSession() {
    // CreateDatabaseDataOfSession hands these lock parameters to a disk database data, so changes
    // to them must come before the connect that creates it.
    LockParams().RetryCount = 1;
    LockParams().Delay = 0;
}

TQRDLocalSession::~TQRDLocalSession() {
    // An error that left a destructor would end the process. SetConnected goes through all its
    // disconnect steps before it rethrows, so swallowing the error here skips none of them.
    try {
        SetConnected(false);
    } catch (...) {
    }
    FTransaction.reset();  // rolls back, dropping errors
}

void TQRDLocalSession::CheckConnected(int32_t Code) const {
    // The message is the same for every operation, so each caller passes a code of its own, and
    // that code alone shows which call was made without a connection.
    if (FDatabaseData == nullptr) RaiseQRDError(Code, MsgNilPointer);
}

// ---- Registry ----

TQRDDatabaseData* TQRDLocalSession::FindDatabaseDataOfSession() {
    // The lock ends with this call. A caller that goes on to use the pointer holds its own
    // RegistryLock around both, or another session could free the object in between.
    RegistryLock lock;
    // The order decides the key: a session that is both temporary and in-memory is looked up as
    // TEMP, not by its database name.
    if (Temporary()) return FindDatabaseData(false, true, "TEMP", u"");
    if (InMemory()) return FindDatabaseData(true, false, DatabaseName(), u"");
    return FindDatabaseData(false, false, DatabaseFileName(), DatabaseFileNameUnicode());
}

TQRDDatabaseData* TQRDLocalSession::CreateDatabaseDataOfSession() {
    // Adds without looking for an existing entry, so callers must have searched first under the
    // same hold of the lock, or one database could be registered twice.
    RegistryLock lock;
    TQRDDatabaseData* data = nullptr;
    if (InMemory()) {
        // Named as it is looked up, so the next connect finds it again.
        data = TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Memory);
        data->SetDatabaseName(DatabaseName());
    } else {
        // The disk database takes the session's options and crypto parameters when
        // the session creates or connects to it.
        data = TQRDCreators::CreateDatabaseData(TQRDDatabaseDataKind::Disk);
        data->SetDatabaseName(DatabaseFileName());
        data->SetDatabaseNameUnicode(DatabaseFileNameUnicode());
        data->SetLockParams(LockParams());
    }
    // Registered once its names are set, since lookups go by name.
    TQRDDatabaseDataRegistry::Add(data);
    return data;
}

TQRDDatabaseData* TQRDLocalSession::FindOrCreateDatabaseData() {
    // Search and creation share one hold of the lock. Otherwise two threads could both find
    // nothing and each register an object for the same database.
    RegistryLock lock;
    TQRDDatabaseData* data = FindDatabaseDataOfSession();
    return data != nullptr ? data : CreateDatabaseDataOfSession();
}

// ---- Connection ----

void TQRDLocalSession::CloseOwnCursors() {
    // Works in two passes: the session's cursors are collected under the locks, then closed after
    // the locks are released, so no list is walked while a close may change it.
    std::vector<TQRDCursor*> cursors;
    FDatabaseData->Lock(false);
    try {
        // Each list is read under its own lock: the other sessions open and close their
        // cursors meanwhile.
        for (TQRDTableData* tableData : FDatabaseData->TableDataList()) {
            // This lock is nested inside the database data's lock, and each is released on the
            // error path too, before the error goes on.
            tableData->LockCursorList(false);
            try {
                for (TQRDCursor* cursor : tableData->CursorList())
                    if (cursor != nullptr && cursor->Session() == this) cursors.push_back(cursor);
            } catch (...) {
                tableData->UnlockCursorList();
                throw;
            }
            tableData->UnlockCursorList();
        }
    } catch (...) {
        FDatabaseData->Unlock();
        throw;
    }
    FDatabaseData->Unlock();
    std::exception_ptr error;
    // A cursor that fails to close does not keep the later ones open; the first error is raised
    // once all have been tried.
    for (TQRDCursor* cursor : cursors) RunStep(error, [&] { cursor->CloseTable(); });
    if (error) std::rethrow_exception(error);
}

void TQRDLocalSession::SetConnected(bool Value) {
    if (Value == Connected()) return;
    // Held for the whole connect or disconnect, so no other session can pick up the database data
    // between this session's detaching and the freeing.
    RegistryLock lock;
    if (Value) {
        // A transaction left from an earlier connection is dropped before the session points at a
        // new database data.
        FTransaction.reset();
        FDatabaseData = FindOrCreateDatabaseData();
        try {
            FDatabaseData->ConnectSession(this);
        } catch (...) {
            // The field is cleared first so that a failed connect leaves the session without a
            // database data. Other sessions may be using the object, so it is offered for freeing
            // and not deleted, and an error in doing so must not hide the one being rethrown.
            TQRDDatabaseData* data = std::exchange(FDatabaseData, nullptr);
            try {
                data->FreeIfNoSessionsConnected();
            } catch (...) {
            }
            throw;
        }
        return;
    }
    std::exception_ptr error;
    // The order matters: the rollback and the closing of cursors still need the attached database
    // data, and the object may be freed only after this session has detached. Each step runs even
    // if an earlier one failed.
    RunStep(error, [&] {
        // Moved out before the rollback, so the session has no transaction afterwards even if the
        // rollback throws.
        std::unique_ptr<TQRDTransaction> transaction = std::move(FTransaction);
        if (transaction != nullptr) transaction->Rollback();
    });
    RunStep(error, [&] { CloseOwnCursors(); });
    RunStep(error, [&] { FDatabaseData->DisconnectSession(this); });
    RunStep(error, [&] { FDatabaseData->FreeIfNoSessionsConnected(); });
    // Cleared last, because the steps above reach the database data through this field, and before
    // the rethrow, so a failed disconnect does not leave a pointer to a freed object.
    FDatabaseData = nullptr;
    if (error) std::rethrow_exception(error);
}

void TQRDLocalSession::CreateDatabase() {
    RegistryLock lock;
    // Any registered object for this database counts as open, also one that another session
    // brought in.
    if (FindDatabaseDataOfSession() != nullptr) RaiseQRDError(20092, MsgDatabaseAlreadyOpen);
    TQRDDatabaseData* data = CreateDatabaseDataOfSession();
    // Set just while the creation runs. The session is not connected by it: on success as on
    // failure the field is null again, and the caller connects separately.
    FDatabaseData = data;
    try {
        data->CreateDatabase(this);
    } catch (...) {
        FDatabaseData = nullptr;
        try {
            data->FreeIfNoSessionsConnected();
        } catch (...) {
        }
        throw;
    }
    FDatabaseData = nullptr;
    data->FreeIfNoSessionsConnected();
}

void TQRDLocalSession::CloseLocalSessionWithoutDatabase() {
    // Drops the pointer without detaching from the database data. The session then deletes itself,
    // so it must have been made with new and must not be touched after this call.
    FDatabaseData = nullptr;
    FTransaction.reset();
    delete this;
}

// ---- Questions about the database ----

template <class Action>
auto TQRDLocalSession::WithBorrowedDatabaseData(Action&& action) {
    // Lets a question be asked without connecting. A connected session uses its own database data,
    // otherwise a registered one is used as it is, and failing that one is made for this call. The
    // lock is held through the action, so another session cannot connect to the short-lived object
    // or free a registered one meanwhile.
    RegistryLock lock;
    if (FDatabaseData != nullptr) return action(FDatabaseData);
    TQRDDatabaseData* data = FindDatabaseDataOfSession();
    // Remembered because an object found in the registry belongs to other sessions and must
    // survive this call.
    const bool created = data == nullptr;
    if (created) data = CreateDatabaseDataOfSession();
    // A guard, since the action may throw and its result has to be returned after the last use of
    // the object.
    struct Release {
        TQRDDatabaseData* Data;
        bool Created;
        ~Release() {
            // A borrowed database data that was created here goes again; the
            // session never keeps a database data it is not connected to.
            if (Created) {
                try {
                    Data->Free();
                } catch (...) {
                }
            }
        }
    } release{data, created};
    // The result is made before the guard frees the object, so an action must not return a pointer
    // or reference into the database data. The ones here return numbers, flags or nothing.
    return action(data);
}

void TQRDLocalSession::FlushFileBuffers() {
    CheckConnected(11235);
    FDatabaseData->FlushFileBuffers();
}

double TQRDLocalSession::GetFormatVersion() {
    return WithBorrowedDatabaseData([this](TQRDDatabaseData* data) { return data->GetFormatVersion(this); });
}
int32_t TQRDLocalSession::GetTotalPageCount() {
    return WithBorrowedDatabaseData([this](TQRDDatabaseData* data) { return data->GetTotalPageCount(this); });
}
int32_t TQRDLocalSession::GetFreePageCount() {
    return WithBorrowedDatabaseData([this](TQRDDatabaseData* data) { return data->GetFreePageCount(this); });
}
bool TQRDLocalSession::IsDatabaseEncrypted() {
    return WithBorrowedDatabaseData([this](TQRDDatabaseData* data) { return data->IsDatabaseEncrypted(this); });
}
bool TQRDLocalSession::IsDatabaseEncryptedByPassword() {
    return WithBorrowedDatabaseData(
        [this](TQRDDatabaseData* data) { return data->IsDatabaseEncryptedByPassword(this); });
}
bool TQRDLocalSession::IsCryptoParamsValid() {
    return WithBorrowedDatabaseData([this](TQRDDatabaseData* data) { return data->IsCryptoParamsValid(this); });
}
void TQRDLocalSession::MakeExeDatabase(const std::u16string& ExeFileName, const std::u16string& ExeDatabaseFileName) {
    WithBorrowedDatabaseData(
        [&](TQRDDatabaseData* data) { data->MakeExeDatabase(this, ExeFileName, ExeDatabaseFileName); });
}
void TQRDLocalSession::RemoveDatabaseFromExe() {
    WithBorrowedDatabaseData([this](TQRDDatabaseData* data) { data->RemoveDatabaseFromExe(this); });
}
bool TQRDLocalSession::IsQuorandelDatabaseFile() {
    return WithBorrowedDatabaseData([this](TQRDDatabaseData* data) { return data->IsQuorandelDatabaseFile(this); });
}
bool TQRDLocalSession::TableExists(const std::u16string& TableName) {
    return WithBorrowedDatabaseData([&](TQRDDatabaseData* data) { return data->TableExists(this, TableName); });
}

bool TQRDLocalSession::GetDatabaseExists() {
    // An in-memory database has no file and exists as long as it is registered. For the others a
    // file of that name is enough; whether it is a database is the question of
    // IsQuorandelDatabaseFile.
    if (InMemory()) return FindDatabaseDataOfSession() != nullptr;
    return FileExistsEx(DatabaseFileName(), DatabaseFileNameUnicode());
}

void TQRDLocalSession::GetTablesList(TQRDWideStringList* List) {
    // Without a connection the list is left as it was, not cleared, so callers should pass an
    // empty one.
    if (FDatabaseData != nullptr) FDatabaseData->GetTablesList(this, List);
}
TQRDTableInfoArray TQRDLocalSession::GetTablesInfo(bool SortByTableName) {
    // An empty array can also mean that the session is not connected.
    return FDatabaseData != nullptr ? FDatabaseData->GetTablesInfo(SortByTableName) : TQRDTableInfoArray{};
}
TQRDTableState TQRDLocalSession::GetTableState(const std::u16string& TableName) {
    return FDatabaseData != nullptr ? FDatabaseData->GetTableState(TableName) : TQRDTableState{};
}

void TQRDLocalSession::LoadDatabaseFromStream(platform::TStream& Stream) {
    CheckConnected(11230);
    FDatabaseData->LoadDatabaseFromStream(this, Stream);
}
void TQRDLocalSession::SaveDatabaseToStream(platform::TStream& Stream, TQRDCompressionAlgorithm CompressionAlgorithm,
                                            uint8_t CompressionMode, int32_t BlockSize) {
    CheckConnected(11231);
    FDatabaseData->SaveDatabaseToStream(this, Stream, CompressionAlgorithm, CompressionMode, BlockSize);
}

// ---- Transactions ----

void TQRDLocalSession::StartTransaction() {
    // Comes first because the next check reads the database name through FDatabaseData.
    CheckConnected(10813);
    if (FTransaction != nullptr) RaiseQRDError(10814, MsgTransactionStarted, {FDatabaseData->DatabaseName()});
    {
        RegistryLock lock;
        // By the database's kind: a disk file may be called TEMP.
        if (FDatabaseData->Temporary()) RaiseQRDError(10831, MsgOnlyDiskDatabases);
    }
    // A session has at most one transaction; a second start is refused above and does not nest.
    FTransaction = std::make_unique<TQRDTransaction>(this, FDatabaseData);
}

void TQRDLocalSession::Commit(bool FlushFileBuffers) {
    CheckConnected(10815);
    if (FTransaction == nullptr) RaiseQRDError(10816, MsgTransactionNotStarted, {FDatabaseData->DatabaseName()});
    // After a failed commit the caller can commit again or roll back, but a new StartTransaction
    // raises 10814 until one of them has cleared the field.
    FTransaction->Commit(FlushFileBuffers);  // a failure leaves the transaction set
    FTransaction.reset();
}

void TQRDLocalSession::Rollback() {
    CheckConnected(10817);
    if (FTransaction == nullptr) RaiseQRDError(10818, MsgTransactionNotStarted, {FDatabaseData->DatabaseName()});
    // Unlike Commit, this gives the transaction up before trying: if the rollback throws, the
    // session is still free to start a new one.
    std::unique_ptr<TQRDTransaction> transaction = std::move(FTransaction);
    transaction->Rollback();
}

void TQRDLocalSession::RemoveAllLocks() {
    if (FDatabaseData != nullptr) FDatabaseData->RemoveAllLocks(SessionID());
}
void TQRDLocalSession::ClearCache() {
    if (FDatabaseData != nullptr) FDatabaseData->ClearCache();
}
std::u16string TQRDLocalSession::GetTableComment(const std::u16string& TableName) {
    // Reading without a connection gives an empty comment, whereas setting one raises, as the text
    // would otherwise be lost unnoticed.
    return FDatabaseData != nullptr ? FDatabaseData->GetTableComment(TableName) : std::u16string();
}
void TQRDLocalSession::SetTableComment(const std::u16string& TableName, const std::u16string& Comment) {
    CheckConnected(11969);
    FDatabaseData->SetTableComment(TableName, Comment);
}

// ---- Stored functions ----

void TQRDLocalSession::CreateStoredFunction(const std::u16string& SQLScript) {
    // The stored-function calls need a connection and leave the work to the database data.
    // Overloads have codes of their own, here 12000 and below 12104, so an error tells them apart.
    CheckConnected(12000);
    FDatabaseData->CreateStoredFunction(this, SQLScript);
}
void TQRDLocalSession::CreateStoredFunction(TQRDStoredFunction* StoredFunction, const std::u16string& SQLScript) {
    CheckConnected(12104);
    FDatabaseData->CreateStoredFunction(StoredFunction, SQLScript);
}
void TQRDLocalSession::ParseStoredFunction(TQRDLexer* Lexer, TToken& Token, TQRDStoredFunction*& StoredFunction,
                                           std::u16string& SQLScript) {
    // Cleared before the check, so a refused call does not leave an older script in the caller's
    // string.
    SQLScript.clear();
    CheckConnected(12108);
    FDatabaseData->ParseStoredFunction(this, Lexer, Token, StoredFunction, SQLScript);
}
void TQRDLocalSession::DropStoredFunction(const std::u16string& FunctionName) {
    CheckConnected(12001);
    FDatabaseData->DropStoredFunction(this, FunctionName);
}
void TQRDLocalSession::AlterStoredFunction(const std::u16string& FunctionName, const std::u16string& NewSQLScript) {
    CheckConnected(12209);
    FDatabaseData->AlterStoredFunction(this, FunctionName, NewSQLScript);
}
void TQRDLocalSession::AlterStoredFunctionRename(const std::u16string& FunctionName,
                                                 const std::u16string& NewFunctionName) {
    CheckConnected(12223);
    FDatabaseData->AlterStoredFunctionRename(this, FunctionName, NewFunctionName);
}
bool TQRDLocalSession::ExecuteStoredFunction(const std::u16string& FunctionName, TQRDVariant* ResultValue,
                                             TQRDSQLParams* Params) {
    CheckConnected(12002);
    return FDatabaseData->ExecuteStoredFunction(this, FunctionName, ResultValue, Params);
}
std::u16string TQRDLocalSession::FindStoredFunction(const std::u16string& FunctionName) {
    CheckConnected(12003);
    return FDatabaseData->FindStoredFunction(FunctionName);
}
TQRDStoredFunction* TQRDLocalSession::GetStoredFunctionByName(const std::u16string& FunctionName) {
    CheckConnected(12475);
    return FDatabaseData->GetStoredFunctionByName(FunctionName, this);
}
TQRDStoredFunction* TQRDLocalSession::ParseStoredFunctionParams(TQRDLexer* Lexer, TQRDStoredFunction* ParentFunction,
                                                                TToken& Token, TQRDExpressions*& Params) {
    CheckConnected(12090);
    return FDatabaseData->ParseStoredFunctionParams(this, Lexer, ParentFunction, Token, Params);
}
void TQRDLocalSession::GetStoredFunctions(std::vector<std::u16string>& FunctionNames,
                                          std::vector<std::u16string>& FunctionSQLScripts, bool SortNamesByAlphabet) {
    CheckConnected(12004);
    FDatabaseData->GetStoredFunctions(&FunctionNames, &FunctionSQLScripts, SortNamesByAlphabet);
}
void TQRDLocalSession::GetStoredFunctions(TQRDWideStringList* FunctionNames, TQRDWideStringList* FunctionSQLScripts,
                                          bool SortNamesByAlphabet) {
    CheckConnected(12005);
    FDatabaseData->GetStoredFunctions(FunctionNames, FunctionSQLScripts, SortNamesByAlphabet);
}
void TQRDLocalSession::ExportStoredFunctionsToSQL(std::u16string& SQL) {
    CheckConnected(12139);
    FDatabaseData->ExportStoredFunctionsToSQL(SQL);
}

// ---- SQL, views and cursors ----

std::unique_ptr<TQRDSQLProcessor> TQRDLocalSession::InternalCreateSQLProcessor(const std::u16string& SQLStatement) {
    // Returns a processor that is prepared but not run; the caller starts it with OpenQuery. The
    // database parameters come from this session, so the statement runs against the session's own
    // database.
    std::unique_ptr<TQRDSQLProcessor> processor(TQRDCreators::CreateLocalSQLProcessor(nullptr, CaseInsensitive()));
    TQRDSQLDatabaseParams params;
    SetDatabaseParams(params);
    processor->SetDefaultDatabaseParams(params);
    processor->SetRequestLive(true);
    processor->SetInMemory(InMemory());
    processor->PrepareStatement(SQLStatement.c_str());
    return processor;
}

std::u16string TQRDLocalSession::ExportDatabaseToSQL(bool ExportStructure, bool AddDropTableCommand,
                                                     bool ExportIndexes, bool AddDropIndexCommand, bool ExportData,
                                                     bool ExportBLOBFields, bool UseBracketsForNames,
                                                     bool ExportForeignKeys, bool ExportStoredFunctions,
                                                     bool ExportViews) {
    std::u16string result;
    // The foreign-key statements of every table, after all the tables.
    std::u16string foreignKeys;
    const TQRDSQLExportOptions options{ExportStructure, AddDropTableCommand, ExportIndexes, AddDropIndexCommand,
                                       ExportData,      ExportBLOBFields,    UseBracketsForNames, ExportForeignKeys};
    TQRDWideStringList list;
    GetTablesList(&list);
    // Also the way out without a connection, when GetTablesList adds nothing. It keeps
    // ExportStoredFunctionsToSQL, which would raise, from being reached.
    if (list.Count() == 0) return result;
    for (int32_t i = 0; i < list.Count(); ++i) {
        // Opening views is asked for because the list can hold names of views; a view skipped
        // below is freed with its cursor.
        std::unique_ptr<TQRDCursor> cursor(CreateCursor(list.GetStrings(i), true));
        if (cursor->IsView() && !ExportViews) continue;
        cursor->SetExclusive(false);
        cursor->SetReadOnly(true);
        cursor->SetInMemory(InMemory());
        cursor->SetTemporary(Temporary());
        const bool table = !cursor->IsView();
        // A view's cursor arrives with its query already opened by CreateCursor, so just tables
        // are opened here and closed at the end of the round.
        if (table) cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        if (auto* local = dynamic_cast<TQRDLocalCursor*>(cursor.get()); local != nullptr) {
            local->AppendSQLScript(result, foreignKeys, options);
        } else if (!table) {
            TQRDLocalCursor::AppendViewSQLScript(*cursor, result, options);
        } else {
            result += cursor->ExportTableToSQL(ExportStructure, AddDropTableCommand, ExportIndexes,
                                               AddDropIndexCommand, ExportData, ExportBLOBFields,
                                               UseBracketsForNames, ExportForeignKeys);
        }
        if (table) cursor->CloseTable();
    }
    // A foreign key can refer to a table that comes later in the list. If A refers to B and A is
    // listed first, a statement placed right after A would name a table not yet created.
    if (ExportForeignKeys) result += u"\r\n" + foreignKeys;
    if (ExportStoredFunctions) ExportStoredFunctionsToSQL(result);
    return result;
}

void TQRDLocalSession::CreateView(const std::u16string& ViewName, const std::u16string& SelectStatement,
                                  TQRDWideStringList* Columns, bool bWithCheckOption, const std::u16string& Comment) {
    CheckConnected(12565);
    std::unique_ptr<TQRDViewDef> viewDef;
    {
        // The select is run once to check it and to learn its tables and fields. The processor and
        // its result go at the end of this block, before the view is stored.
        std::unique_ptr<TQRDSQLProcessor> processor = InternalCreateSQLProcessor(SelectStatement);
        TQRDWideStringList tables;
        // The cursor still belongs to the processor and must not be freed here.
        TQRDCursor* cursor = processor->OpenQuery(&tables);
        if (tables.Count() == 0) RaiseQRDError(12570, MsgViewNoTables, {ViewName, SelectStatement});
        // A statement without a result cursor is refused before its columns are counted.
        if (cursor == nullptr) RaiseQRDError(12571, MsgViewNoCursor, {ViewName, SelectStatement});
        const int32_t fieldCount = cursor->VisibleFieldDefs() != nullptr ? cursor->VisibleFieldDefs()->Count() : 0;
        // Too many names are refused, too few are not: three names for two fields raise 12577,
        // while two names for three fields pass, and CreateCursor later renames the first two
        // fields.
        if (Columns != nullptr && fieldCount < Columns->Count())
            RaiseQRDError(12577, MsgViewColumnsCount, {ViewName, Columns->Count(), fieldCount, SelectStatement});
        TQRDObjectNameArray children;
        for (int32_t i = 0; i < tables.Count(); ++i) children.Add(tables.GetStrings(i));
        TQRDObjectNameArray columnNames;
        if (Columns != nullptr)
            for (int32_t i = 0; i < Columns->Count(); ++i) columnNames.Add(Columns->GetStrings(i));
        // A missing column list is passed on as null, which keeps it distinct from an empty one.
        viewDef = std::make_unique<TQRDViewDef>(ViewName, SelectStatement, children,
                                                Columns != nullptr ? &columnNames : nullptr, bWithCheckOption,
                                                Comment);
    }
    FDatabaseData->CreateView(this, ViewName, viewDef.release());  // takes ownership, also when it raises
}

void TQRDLocalSession::DropView(const std::u16string& ViewName, bool bCascade) {
    CheckConnected(12566);
    FDatabaseData->DropView(this, ViewName, bCascade);
}

TQRDViewDef* TQRDLocalSession::FindView(const std::u16string& ViewName) {
    // The caller owns the definition it gets, as CreateCursor shows by taking it into a
    // unique_ptr.
    return FDatabaseData != nullptr ? FDatabaseData->FindView(this, ViewName) : nullptr;
}

TQRDCursor* TQRDLocalSession::CreateCursor(const std::u16string& TableName, bool bOpenView) {
    // With bOpenView false, or with no view of that name, the name is taken for a table and is not
    // checked here.
    std::unique_ptr<TQRDViewDef> viewDef(bOpenView ? FindView(TableName) : nullptr);
    TQRDCursor* cursor = nullptr;
    if (viewDef != nullptr) {
        std::unique_ptr<TQRDSQLProcessor> processor = InternalCreateSQLProcessor(viewDef->SelectStatement);
        cursor = processor->OpenQuery(nullptr);
        if (cursor == nullptr) RaiseQRDError(12574, MsgViewNoCursor, {TableName, viewDef->SelectStatement});
        cursor->SetIsView(true);
        cursor->SetIsViewWithCheckOption(viewDef->WithCheckOption);
        cursor->SetViewName(viewDef->Name());
        cursor->SetComment(viewDef->Comment);
        cursor->SetViewSelect(viewDef->SelectStatement);
        // The caller owns the cursor: the processor gives it up.
        processor->ResetRootAOCursorInResultDataset();
        // The names are joined with bare commas, so a and b give "a,b".
        std::u16string columns;
        const TQRDObjectNameArray& names = viewDef->ColumnNames();
        for (int32_t i = 0; i < names.Count(); ++i) {
            if (i > 0) columns += u",";
            columns += names.GetNames(i);
            // Fields are renamed by position. Names beyond the last field are skipped here yet
            // stay in the joined list, and fields beyond the last name keep the name the select
            // gave them.
            if (cursor->VisibleFieldDefs() != nullptr && i < cursor->VisibleFieldDefs()->Count())
                cursor->VisibleFieldDefs()->FieldDef(i)->SetName(names.GetNames(i));
        }
        cursor->SetViewColumns(columns);
        // A materialised result is a temporary table that the processor's operators hold,
        // with the database it lives in: the cursor keeps the processor until it is freed.
        cursor->KeepResultSource(std::move(processor));
    } else {
        // The plain local cursor, which the local cursor's unit registers.
        cursor = TQRDCreators::CreatePrivateLocalCursor(this, TableName, InMemory(), nullptr);
    }
    // Done for both kinds, so a view's cursor goes by the name of the view and not by that of its
    // query result.
    cursor->SetTableName(TableName);
    cursor->SetSession(this);
    // The caller must free the cursor. A table's cursor is returned unopened, a view's with its
    // result ready.
    return cursor;
}

}  // namespace qrd
