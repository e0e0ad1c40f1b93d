/*
 * Keeps one database file open on behalf of the sessions connected to it. The first session to
 * connect opens the file, later ones share the same page manager and its system files, and the
 * file closes when the last session leaves. Opening builds all parts in locals and moves them into
 * the members at the end, so the members are either all set or all null, and most methods test one
 * of them to tell open from closed. Questions about a closed file go through a short-lived page
 * manager instead. Creating a database uses its own manager too and leaves this object closed.
 */
#include "qr4/storage/tables/QR4DiskDatabaseData.h"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/os/FileIdentity.h"
#include "platform/os/Stream.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/pages/QR4LockRetries.h"
#include "qr4/storage/tables/QR4DiskTableData.h"

namespace qr4 {

namespace {

// An error code tells which step raised the error, while the message ids below carry the text.
// Several codes can share one text: 10612 and 10614 both use MsgLockTables, yet tell a failed
// listing from a failed existence check.
constexpr int32_t ErrMaxConnections = 10843;
constexpr int32_t ErrSessionIdTooLarge = 11334;
constexpr int32_t ErrFileNotClosed = 10499;
constexpr int32_t ErrLockTablesList = 10612;
constexpr int32_t ErrUnlockTablesList = 10613;
constexpr int32_t ErrLockTablesExist = 10614;
constexpr int32_t ErrUnlockTablesExist = 10615;
constexpr int32_t ErrCannotCreateFile = 10104;
constexpr int32_t ErrCannotCreateDatabase = 11292;

constexpr int32_t MsgMaxConnections = 64518;  // "Cannot connect session, maximum number of connections ..."
constexpr int32_t MsgFileNotClosed = 64364;   // "Error - database file is not closed"
constexpr int32_t MsgLockTables = 64465;      // "Error locking Tables in database '%s'"
constexpr int32_t MsgUnlockTables = 64466;    // "Error unlocking Tables in database '%s'"
constexpr int32_t MsgCannotCreateFile = 64394;      // "Cannot create file. FileName = %s"
constexpr int32_t MsgCannotCreateDatabase = 64482;  // "Cannot create database file '%s' due to error: %s"

// Bounds both the number of connected sessions and the highest session id, see ConnectSession.
constexpr int32_t MaxConnections = 1000000;
// The page-cache session of the engine's own work on internal structures.
constexpr int32_t SystemSession = -2;

// A static inside a function is built on first use, so the guard also works for a call made during
// static initialisation elsewhere.
std::mutex& HookGuard() {
    static std::mutex guard;
    return guard;
}

// Shared by all objects of the class; read or replace it only with HookGuard held.
std::function<void(const TQR4CryptoInfo&)>& DestroyHook() {
    static std::function<void(const TQR4CryptoInfo&)> hook;
    return hook;
}

std::string SessionFilePath(const TQR4BaseSession& Session) {
    return DatabaseFilePath(Session.DatabaseFileName(), Session.DatabaseFileNameUnicode());
}

}  // namespace

// Replaces the earlier hook; an empty function turns the call off, as the destructor tests it
// first.
void TQR4DiskDatabaseData::SetDestroyHook(std::function<void(const TQR4CryptoInfo&)> Hook) {
    std::lock_guard guard(HookGuard());
    DestroyHook() = std::move(Hook);
}

// Errors from closing are swallowed, since a destructor must not throw. The crypto parameters are
// cleared before the hook runs, so the hook sees them in their cleared state.
TQR4DiskDatabaseData::~TQR4DiskDatabaseData() {
    CloseDatabaseQuietly();
    DatabaseDataRegistry::Remove(this);
    FCryptoParams.Clear();
    // The hook is copied under the guard and called after it is let go: a hook that calls
    // SetDestroyHook would otherwise lock the same mutex twice. Its exceptions stop here.
    std::function<void(const TQR4CryptoInfo&)> hook;
    {
        std::lock_guard guard(HookGuard());
        hook = DestroyHook();
    }
    if (hook) {
        try {
            hook(FCryptoParams);
        } catch (...) {
        }
    }
}

// Deletes the object, so the caller must not touch it afterwards, even when this raises. Whether
// the file was open is noted first, because no member may be read after the delete; the destructor
// closes the file, and the error then reports that it had still been open.
void TQR4DiskDatabaseData::Free() {
    const bool open = FDiskPageManager != nullptr;
    delete this;
    if (open) RaiseQR4Error(ErrFileNotClosed, MsgFileNotClosed);
}

// ---- Open and close ---------------------------------------------------------------

void TQR4DiskDatabaseData::OpenDatabase(TQR4BaseSession* Session) {
    FLockParams = Session->LockParams();
    SetDatabaseName(Session->DatabaseFileName());
    SetDatabaseNameUnicode(Session->DatabaseFileNameUnicode());
    FCryptoParams = Session->CryptoParams();

    // Made in order and freed in reverse (the files before their page manager) when a
    // step fails, so a failed open leaves the object closed.
    auto manager = std::make_unique<TQR4DiskPageManager>(FLockParams);
    // The parameters must be in the manager before it opens the file. What it holds afterwards is
    // read back below and becomes the object's own set.
    manager->CryptoInfo() = FCryptoParams;
    bool readOnly = Session->ReadOnly();
    manager->OpenDatabase(Session->DatabaseFileName(), Session->DatabaseFileNameUnicode(), readOnly,
                          Session->Exclusive(), false);
    // The flag is only ever turned on here: a session that asked for read-only access keeps it,
    // whatever the open reports.
    if (readOnly) Session->SetReadOnly(true);
    TQR4CryptoInfo crypto = manager->CryptoInfo();
    // Without an algorithm a mode means nothing, so it is set to 0 and not handed on to the
    // sessions.
    if (crypto.CryptoAlgorithm == craNone) crypto.CryptoMode = 0;

    // The directory comes first because it gives the first page of the other two system files.
    auto directory = std::make_unique<TQR4SystemDirectory>(manager.get());
    directory->LoadDirectory();
    auto sessions = std::make_unique<TQR4ActiveSessionsFile>(manager.get(), FLockParams);
    sessions->OpenFile(directory->GetFileFirstPageNo(dbftActiveSessionsList));
    auto tables = std::make_unique<TQR4TableListFile>(manager.get());
    tables->OpenFile(directory->GetFileFirstPageNo(dbftTablesList));
    auto locks = std::make_unique<TQR4TableLocksManager>(SessionFilePath(*Session), FLockParams, Session->Exclusive());
    const platform::FileIdentity identity = platform::GetFileIdentity(SessionFilePath(*Session));

    FCryptoParams = crypto;
    // The session limit is not taken from the session but from the size of the active sessions
    // file: a size of 50 gives a limit of 50. Without a handle it is 0.
    FOptions.MaxSessionCount = sessions->Handle() != nullptr ? static_cast<int32_t>(sessions->Handle()->Size()) : 0;
    FOptions.PageSize = manager->DBHeader().PageSize;
    FOptions.ExtentPageCount = manager->DBHeader().ExtentPageCount;
    FOptions.RandomSearchRetryCount = Session->Options().RandomSearchRetryCount;
    // From here on the members take over the finished parts. Every step above that opens or reads
    // the file works on locals, so its failure leaves these members null.
    FDiskPageManager = std::move(manager);
    FSystemDir = std::move(directory);
    FActiveSessionsFile = std::move(sessions);
    FTableListFile = std::move(tables);
    FTableLocksManager = std::move(locks);
    FPageManager = FDiskPageManager.get();
    SetFileIdentity(identity);
}

// Can be called on a closed object, as each step tests its member. The system files go before the
// page manager, because they were built on a raw pointer to it. An error in a step does not end
// the method: the first one is kept and rethrown once all members are reset, so the object is
// closed even when this throws.
void TQR4DiskDatabaseData::CloseDatabase() {
    std::exception_ptr firstError;
    if (FTableLocksManager) RunStep(firstError, [&] { FTableLocksManager->Close(); });
    FTableLocksManager.reset();
    if (FActiveSessionsFile) RunStep(firstError, [&] { FActiveSessionsFile->CloseFile(); });
    FActiveSessionsFile.reset();
    FTableListFile.reset();
    FSystemDir.reset();
    if (FDiskPageManager) {
        RunStep(firstError, [&] { FDiskPageManager->CloseDatabase(); });
        RunStep(firstError, [&] { FDiskPageManager->Close(); });
    }
    // Cleared before the manager it points to is destroyed, so it never dangles.
    FPageManager = nullptr;
    FDiskPageManager.reset();
    ClearFileIdentity();
    if (firstError) std::rethrow_exception(firstError);
}

// For places where a close error has nowhere to go: the destructor, and a failed connect that
// already has an error to report.
void TQR4DiskDatabaseData::CloseDatabaseQuietly() noexcept {
    try {
        CloseDatabase();
    } catch (...) {
    }
}

// The session is added last, so a failed connect leaves it out of the session list. Its id,
// options and crypto parameters may have been overwritten by then.
void TQR4DiskDatabaseData::ConnectSession(TQR4BaseSession* Session) {
    // Noted before the open, because only the call that opened the file may close it again on
    // failure; otherwise the file is in use by other sessions.
    const bool opener = FDiskPageManager == nullptr;
    if (opener) OpenDatabase(Session);
    try {
        const int32_t id = GetNewSessionID();
        Session->SetSessionID(id);
        Session->Options().MaxSessionCount = FOptions.MaxSessionCount;
        Session->Options().PageSize = FOptions.PageSize;
        Session->Options().ExtentPageCount = FOptions.ExtentPageCount;
        Session->CryptoParams() = FCryptoParams;
        // The new session is not counted yet: with 999999 connected it may still join as number
        // 1000000, and with 1000000 the call fails. The id is tested apart from the count: 1000000
        // passes, 1000001 does not.
        if (SessionsCount() > MaxConnections - 1) RaiseQR4Error(ErrMaxConnections, MsgMaxConnections, {MaxConnections});
        if (id > MaxConnections) RaiseQR4Error(ErrSessionIdTooLarge, MsgMaxConnections, {MaxConnections});
        AddSession(Session);
    } catch (...) {
        if (opener) CloseDatabaseQuietly();
        throw;
    }
}

// The session is taken off the list before the count is read, so the last one out closes the file.
// If that close throws, the session is already removed.
void TQR4DiskDatabaseData::DisconnectSession(TQR4BaseSession* Session) {
    RemoveSession(Session);
    if (SessionsCount() == 0) CloseDatabase();
}

// May delete this object; a caller must not use it afterwards unless it knows that sessions
// remain.
void TQR4DiskDatabaseData::FreeIfNoSessionsConnected() {
    if (SessionsCount() == 0) Free();
}

// ---- Creating a database ----------------------------------------------------------

void TQR4DiskDatabaseData::CreateDatabase(TQR4BaseSession* Session) {
    // Checked before any member or file is touched, so a bad value such as 0 changes nothing.
    const int32_t maxSessions = Session->Options().MaxSessionCount;
    if (maxSessions < 1)
        RaiseQR4Error(ErrCannotCreateDatabase, MsgCannotCreateDatabase,
                      {SessionFilePath(*Session), "invalid MaxSessionCount = " + std::to_string(maxSessions)});
    FLockParams = Session->LockParams();
    FCryptoParams = Session->CryptoParams();
    FOptions = Session->Options();
    SetDatabaseName(Session->DatabaseFileName());
    SetDatabaseNameUnicode(Session->DatabaseFileNameUnicode());

    auto manager = std::make_unique<TQR4DiskPageManager>(FLockParams);
    manager->CryptoInfo() = FCryptoParams;
    // Tells the cleanup below whether there is a file of this call's own to delete.
    bool made = false;
    try {
        try {
            manager->CreateAndOpenDatabase(Session->DatabaseFileName(), Session->DatabaseFileNameUnicode(),
                                           static_cast<uint16_t>(FOptions.PageSize),
                                           static_cast<uint16_t>(FOptions.ExtentPageCount), true);
        } catch (...) {
            // The call can fail before or after it has a file open. Only an opened one counts as
            // made, so a file that this call did not open is not deleted.
            made = manager->IsOpened();
            throw;
        }
        made = true;
        // These helpers live inside the try block and so are gone before the cleanup closes the
        // manager they point to.
        TQR4SystemDirectory directory(manager.get());
        TQR4ActiveSessionsFile sessions(manager.get(), FLockParams);
        TQR4TableListFile tables(manager.get());
        directory.CreateDirectory();
        // Each CreateFile result goes straight into the directory under its file type, where
        // OpenDatabase looks up the first page. The directory is saved after both entries are in,
        // and only then are the pages applied and flushed.
        directory.CreateFile(dbftActiveSessionsList, sessions.CreateFile(maxSessions));
        directory.CreateFile(dbftTablesList, tables.CreateFile());
        directory.SaveDirectory();
        manager->ApplyChanges(SystemSession);
        manager->FlushFileBuffers();
    } catch (...) {
        // Nothing half made stays: the pages are dropped, and the file this call made is
        // closed and deleted without taking the database's name.
        manager->DatabaseFile().AbandonCreation();
        // Each cleanup step has its own try block, so one that fails neither stops the next nor
        // replaces the error rethrown at the end.
        try {
            manager->CancelChanges(SystemSession);
        } catch (...) {
        }
        if (made) {
            try {
                manager->CloseDatabase();
            } catch (...) {
            }
            try {
                manager->DatabaseFile().DeleteFile();
            } catch (...) {
            }
        }
        throw;
    }
    // The new database does not stay open in this object; a session has to connect to use it.
    manager->CloseDatabase();
}

// ---- Table list -------------------------------------------------------------------

void TQR4DiskDatabaseData::WithTableListLock(int32_t LockCode, int32_t UnlockCode, const std::function<void()>& Body) {
    TQR4DiskPageManager* manager = FDiskPageManager.get();
    const std::string name = DatabaseFilePath(DatabaseName(), DatabaseNameUnicode());
    if (!QR4DiskEngine::TryToLockMode(FLockParams, false,
                                      [manager](bool Exclusive) { return manager->InternalLockTableList(Exclusive); }))
        RaiseQR4Error(LockCode, MsgLockTables, {name});
    try {
        Body();
    } catch (...) {
        // The result is ignored here, as the error from Body matters more. After a normal Body a
        // failed unlock is an error of its own.
        manager->InternalUnlockTableList(false);
        throw;
    }
    if (!manager->InternalUnlockTableList(false)) RaiseQR4Error(UnlockCode, MsgUnlockTables, {name});
}

void TQR4DiskDatabaseData::GetTablesList(std::vector<std::string>& List) {
    if (!FTableListFile) return;  // closed: no table list to read
    WithTableListLock(ErrLockTablesList, ErrUnlockTablesList, [&] { FTableListFile->GetTablesList(List); });
}

bool TQR4DiskDatabaseData::TableExists(const std::string& TableName) {
    if (!FTableListFile) return false;
    bool exists = false;
    WithTableListLock(ErrLockTablesExist, ErrUnlockTablesExist,
                      [&] { exists = FTableListFile->IsTableExist(TableName); });
    return exists;
}

// Unlike TableExists, takes no table list lock itself.
bool TQR4DiskDatabaseData::GetTableItemIfExists(const std::string& TableName, TQR4TableListItem& TableItem) {
    return FTableListFile && FTableListFile->GetTableItemIfExists(TableName, TableItem);
}

// False means either that the lock was refused or that the database is closed.
bool TQR4DiskDatabaseData::InternalLockTableList(bool Exclusive) {
    return FDiskPageManager && FDiskPageManager->InternalLockTableList(Exclusive);
}

bool TQR4DiskDatabaseData::InternalUnlockTableList(bool Exclusive) {
    return FDiskPageManager && FDiskPageManager->InternalUnlockTableList(Exclusive);
}

// ---- Questions about the file -------------------------------------------------------

std::unique_ptr<TQR4DiskPageManager> TQR4DiskDatabaseData::OpenTemporarily(TQR4BaseSession* Session) {
    // A closed object waits for the header's lock bytes as the asking session does.
    FLockParams = Session->LockParams();
    // This manager stays apart from FDiskPageManager, so the object still counts as closed while a
    // question is answered.
    auto manager = std::make_unique<TQR4DiskPageManager>(FLockParams);
    bool readOnly = true;
    manager->OpenDatabase(Session->DatabaseFileName(), Session->DatabaseFileNameUnicode(), readOnly, false, true);
    return manager;
}

// Runs the query on the open manager, or on a temporary one that is gone when this returns. A
// query must therefore return a plain value, not a pointer or reference into the manager. The
// return type is deduced, so this body has to stand above its callers.
template <class Query>
auto TQR4DiskDatabaseData::WithFile(TQR4BaseSession* Session, Query&& query) {
    if (FDiskPageManager) return query(*FDiskPageManager);
    std::unique_ptr<TQR4DiskPageManager> temporary = OpenTemporarily(Session);
    return query(*temporary);
}

void TQR4DiskDatabaseData::FlushFileBuffers() {
    if (FDiskPageManager) FDiskPageManager->FlushFileBuffers();
}

double TQR4DiskDatabaseData::GetFormatVersion(TQR4BaseSession* Session) {
    return WithFile(Session, [](TQR4DiskPageManager& manager) {
        manager.ReadDBHeader(true);
        return manager.DBHeader().Version;
    });
}

int32_t TQR4DiskDatabaseData::GetTotalPageCount(TQR4BaseSession* Session) {
    return WithFile(Session, [](TQR4DiskPageManager& manager) {
        manager.ReadDBHeader(false);
        return manager.DBHeader().TotalPageCount;
    });
}

// Answers only for an open database. A closed file is not opened for it, unlike in
// GetTotalPageCount, so 0 can also mean closed.
int32_t TQR4DiskDatabaseData::GetFreePageCount(TQR4BaseSession*) {
    if (!FDiskPageManager || FDiskPageManager->FreeSpaceManager() == nullptr) return 0;
    return FDiskPageManager->FreeSpaceManager()->GetFreePageCount();
}

// False also covers a file that could not be opened or read with an EQR4Exception; other
// exceptions pass through.
bool TQR4DiskDatabaseData::IsDatabaseEncrypted(TQR4BaseSession* Session) {
    try {
        return WithFile(Session, [](TQR4DiskPageManager& manager) {
            manager.ReadDBHeader(true);
            return TQR4CryptoHeader::Read(manager.DBHeader().CryptoHeader).CryptoAlgorithm != craNone;
        });
    } catch (const EQR4Exception&) {
        return false;
    }
}

bool TQR4DiskDatabaseData::IsDatabaseEncryptedByPassword(TQR4BaseSession* Session) {
    try {
        return WithFile(Session, [](TQR4DiskPageManager& manager) {
            manager.ReadDBHeader(true);
            return TQR4CryptoHeader::Read(manager.DBHeader().CryptoHeader).CryptoAskPassword == 1;
        });
    } catch (const EQR4Exception&) {
        return false;
    }
}

// For a closed object, the session's password and key data are combined with the algorithm and
// mode found in the file, and the result is checked against the file's crypto header. For an open
// one, the session's parameters are checked as they are.
bool TQR4DiskDatabaseData::IsCryptoParamsValid(TQR4BaseSession* Session) {
    // Declared outside the block below, because manager points into it until the end of the
    // method.
    std::unique_ptr<TQR4DiskPageManager> temporary;
    TQR4DiskPageManager* manager = FDiskPageManager.get();
    if (manager == nullptr) {
        try {
            temporary = OpenTemporarily(Session);
        } catch (const EQR4Exception&) {
            // The connect that follows reports why the file cannot be opened.
            return true;
        }
        manager = temporary.get();
        const TQR4CryptoInfo& given = Session->CryptoParams();
        TQR4CryptoInfo crypto;
        crypto.CryptoAlgorithm = manager->CryptoInfo().CryptoAlgorithm;
        crypto.CryptoMode = manager->CryptoInfo().CryptoMode;
        crypto.KeyInfo = given.KeyInfo;
        crypto.SetPassword(given.Password);
        crypto.UseInitVector = given.UseInitVector;
        crypto.InitVector = given.InitVector;
        // Stored in the object and in the session before the check, so both keep the combined set
        // even when the answer is false.
        FCryptoParams = crypto;
        Session->CryptoParams() = FCryptoParams;
    }
    manager->ReadDBHeader(true);
    // An unencrypted file accepts any parameters, including a password it does not need.
    if (TQR4CryptoHeader::Read(manager->DBHeader().CryptoHeader).CryptoAlgorithm == craNone) return true;
    return QR4Crypto::CheckCryptoHeader(manager->DBHeader().CryptoHeader, Session->CryptoParams());
}

bool TQR4DiskDatabaseData::IsQuorandelDatabaseFile(TQR4BaseSession* Session) {
    if (!FileExistsEx(Session->DatabaseFileName(), Session->DatabaseFileNameUnicode())) return false;
    // The file was already opened as a database, so no probe is needed.
    if (FDiskPageManager) return true;
    TQR4DiskPageManager probe(FLockParams);
    return probe.IsQuorandelDatabaseFile(Session->DatabaseFileName(), Session->DatabaseFileNameUnicode());
}

void TQR4DiskDatabaseData::RemoveDatabaseFromExe(TQR4BaseSession* Session) {
    if (FDiskPageManager) {
        FDiskPageManager->RemoveDatabaseFromExe(Session->DatabaseFileName(), Session->DatabaseFileNameUnicode());
        return;
    }
    TQR4DiskPageManager remover(FLockParams);
    remover.RemoveDatabaseFromExe(Session->DatabaseFileName(), Session->DatabaseFileNameUnicode());
}

void TQR4DiskDatabaseData::MakeExeDatabase(TQR4BaseSession* Session, const std::string& ExeFileName,
                                           const std::string& ExeDatabaseFileName) {
    // Creating the target empties it: a target that is one of the sources would be
    // lost before it is read.
    const platform::FileIdentity target = platform::GetFileIdentity(ExeDatabaseFileName);
    // Identities are compared, not names, so two spellings of one path still count as the same
    // file.
    if (target.SameAs(platform::GetFileIdentity(ExeFileName)) ||
        target.SameAs(platform::GetFileIdentity(SessionFilePath(*Session))))
        RaiseQR4Error(ErrCannotCreateFile, MsgCannotCreateFile, {ExeDatabaseFileName});
    TQR4FileStream dest(ExeDatabaseFileName, platform::fmCreate);
    {
        // The block closes the exe before the database is opened. The database is then appended
        // right behind it: after an exe of 300 bytes it starts at offset 300.
        TQR4FileStream exe(ExeFileName, platform::fmOpenRead | platform::fmShareDenyNone);
        dest.CopyFrom(exe, 0);
    }
    const std::string databasePath = SessionFilePath(*Session);
    // Opened for exclusive use, so that no one else changes the database while it is being copied.
    TQR4FileStream database(databasePath, platform::fmOpenRead | platform::fmShareExclusive);
    dest.CopyFrom(database, 0);
}

// ---- Locks ------------------------------------------------------------------------

void TQR4DiskDatabaseData::GetTableLocksListForSession(int32_t SessionID,
                                                       std::vector<TQR4TableLockListItem>& TableLockList) {
    if (FTableLocksManager) FTableLocksManager->GetTableLocksListForSession(SessionID, TableLockList);
}

bool TQR4DiskDatabaseData::TryToLockTable(const std::string& TableName, int32_t SessionID, TQR4LockType LockType,
                                          TQR4TableLockInfo* PTableLockInfo) {
    // False has three causes: a closed database, a table missing from the list, or a lock that was
    // refused. The name is looked up first, so no lock is requested for an unknown table.
    if (!FTableListFile || !FTableLocksManager || !FTableListFile->IsTableExist(TableName)) return false;
    return FTableLocksManager->TryToLockTable(TableName, SessionID, LockType, PTableLockInfo);
}

bool TQR4DiskDatabaseData::UnlockTableAll(const std::string& TableName, int32_t SessionID,
                                          TQR4TableLockInfo* PTableLockInfo) {
    return FTableLocksManager && FTableLocksManager->UnlockTableAll(TableName, SessionID, PTableLockInfo);
}

void TQR4DiskDatabaseData::RemoveAllLocks(int32_t SessionID) {
    if (FTableLocksManager) FTableLocksManager->RemoveAllLocksForSession(SessionID);
}

// Looks up the first page in the directory already in memory, which is not loaded again here. Does
// nothing when closed.
void TQR4DiskDatabaseData::ReloadTableList() {
    if (FTableListFile && FSystemDir) FTableListFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftTablesList));
}

TQR4TableData* TQR4DiskDatabaseData::CreateTableData(TQR4Cursor* Cursor) {
    // Held by a unique_ptr until it is named and registered, so an exception in either step frees
    // it. After release the caller has a plain pointer.
    auto table = std::make_unique<TQR4DiskTableData>(this);
    table->SetTableName(Cursor->TableName());
    AddTableData(table.get());
    return table.release();
}

}  // namespace qr4
