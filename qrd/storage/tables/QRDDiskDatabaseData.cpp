/*
 * Ties the life of one open database file to its sessions: ConnectSession opens it on demand
 * through OpenDatabaseFile, and DisconnectSession closes it once the session list is empty. A set
 * FDiskPageManager marks the file as open; the directory, active-session and table-list objects
 * are built on that manager and have to go before it does. CreateDatabase works with a manager of
 * its own and leaves the new file closed. With the file open, questions and changes by table name
 * go through WithTableList, which locks, loads, runs the work and unlocks. The item and
 * table-state forwarders skip those steps and count on the caller's lock.
 */
#include "qrd/storage/tables/QRDDiskDatabaseData.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/text/Errors.h"
#include "qrd/core/base/QRDCursor.h"
#include "qrd/core/base/QRDDatabaseNames.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/storage/tables/QRDDiskTableData.h"

namespace qrd {
namespace {

constexpr int32_t MsgFileInUse = 64916;          // "Error - database file %s is in use."
constexpr int32_t MsgFileNotClosed = 64918;      // "Error - database file is not closed"
constexpr int32_t MsgLockTables = 65052;         // "Error locking Tables in database '%s'"
constexpr int32_t MsgUnlockTables = 65053;       // "Error unlocking Tables in database '%s'"
constexpr int32_t MsgTooManySessions = 65087;    // "Cannot connect session, maximum number of connections ..."
constexpr int32_t MsgTableExists = 65003;        // "Table '%s' already exists"
// Upper bound for session counts and ids. It caps the limit stored in the file header and is the
// whole limit for an exclusive session.
constexpr uint32_t MaxConnections = 1000000;

// A function-local static is made on first use, so the lock is ready even when the hook is set
// while other static objects are still being built.
std::mutex& HookLock() {
    static std::mutex lock;
    return lock;
}

// Callers hold HookLock while they read or replace the returned hook, since the reference itself
// gives no protection.
TQRDCryptoReleaseHook& ReleaseHook() {
    static TQRDCryptoReleaseHook hook;
    return hook;
}

// A session that sets no count gets the default one: without a search for room every
// new or moved record would take a fresh page and the file would never stop growing.
uint32_t SearchRetryCount(const TQRDOptions& SessionOptions) {
    const uint32_t retries = SessionOptions.RandomSearchRetryCount;
    return retries > 0 ? retries : QRDDefaultRandomSearchRetryCount;
}

}  // namespace

void TQRDDiskDatabaseData::SetCryptoReleaseHook(TQRDCryptoReleaseHook Hook) {
    std::lock_guard guard(HookLock());
    ReleaseHook() = std::move(Hook);
}

// ---- Life -----------------------------------------------------------------------

TQRDDiskDatabaseData::TQRDDiskDatabaseData() = default;

TQRDDiskDatabaseData::~TQRDDiskDatabaseData() {
    CloseQuietly();
    WipeCrypto();
}

void TQRDDiskDatabaseData::WipeCrypto() noexcept {
    // The characters are overwritten before the record is cleared, because emptying a string does
    // not by itself erase the bytes in its buffer.
    std::fill(FCryptoParams.Password.begin(), FCryptoParams.Password.end(), '\0');
    FCryptoParams.Clear();
    TQRDCryptoReleaseHook hook;
    {
        // The hook is copied under the lock and called after it is released, so a hook that calls
        // SetCryptoReleaseHook does not block on a mutex its own thread holds.
        std::lock_guard guard(HookLock());
        hook = ReleaseHook();
    }
    if (hook) {
        // This runs in a noexcept function called from the destructor, where an escaping exception
        // would end the process.
        try {
            hook(FCryptoParams.Password, FCryptoParams);
        } catch (...) {
        }
    }
}

void TQRDDiskDatabaseData::Free() {
    // The open state is read before the delete, since no member may be touched afterwards. The
    // error can still be raised then because it needs only the local and constants.
    const bool open = FDiskPageManager != nullptr;
    delete this;
    if (open) RaiseQRDError(10499, MsgFileNotClosed);
}

void TQRDDiskDatabaseData::FreeIfNoSessionsConnected() {
    // With no session left the object deletes itself here, so the caller must not use its pointer
    // after this call unless it knows that sessions remain.
    if (SessionsCount() == 0) Free();
}

std::unique_ptr<TQRDDiskPageManager> TQRDDiskDatabaseData::NewPageManager() const {
    // The manager is built from FLockParams, so CreateDatabase and OpenDatabaseFile copy the
    // session's lock parameters before they ask for one.
    return std::make_unique<TQRDDiskPageManager>(FLockParams);
}

void TQRDDiskDatabaseData::CopySessionNames(TQRDBaseSession* Session) {
    FDatabaseName = Session->DatabaseFileName();
    FDatabaseNameUnicode = Session->DatabaseFileNameUnicode();
}

void TQRDDiskDatabaseData::FreeFileObjects() noexcept {
    // These objects were built on a raw pointer to the page manager, so this has to run while that
    // manager still exists.
    FActiveSessionsFile.reset();
    FTableListFile.reset();
    FSystemDir.reset();
}

// Takes the steps of CloseDatabaseFile without calling CloseDatabase, leaving the file to the page
// manager's destructor. An error from freeing the tables is dropped so that the remaining objects
// are still released.
void TQRDDiskDatabaseData::CloseQuietly() noexcept {
    if (!FDiskPageManager) return;
    try {
        FreeAllTableData();
    } catch (...) {
    }
    FreeFileObjects();
    if (auto* catalog = dynamic_cast<TQRDDiskStoredFunctionManager*>(FStoredFunctionsManager.get()))
        catalog->DetachPageManager();
    ClearFileIdentity();
    // The base class is handed null before the manager is destroyed, so it is not left with a
    // dangling pointer.
    SetPageManager(nullptr);
    FDiskPageManager.reset();
}

// ---- Creating, opening and closing the file -------------------------------------

void TQRDDiskDatabaseData::CreateDatabase(TQRDBaseSession* Session) {
    FLockParams = Session->LockParams();
    FCryptoParams = Session->CryptoParams();
    FOptions = Session->Options();
    FOptions.RandomSearchRetryCount = SearchRetryCount(Session->Options());
    CopySessionNames(Session);
    // The manager stays in a local and is not moved to FDiskPageManager, so the object does not
    // count as open during or after the creation.
    auto manager = NewPageManager();
    manager->CryptoInfo() = FCryptoParams;
    try {
        manager->CreateAndOpenDatabase(FDatabaseName, FDatabaseNameUnicode, FOptions.MaxSessionCount,
                                       static_cast<uint16_t>(FOptions.PageSize), FOptions.ExtentPageCount, true,
                                       true);
        SetPageManager(manager.get());
        FSystemDir = std::make_unique<TQRDSystemDirectory>(manager.get());
        FActiveSessionsFile = std::make_unique<TQRDActiveSessionFile>(manager.get(), FLockParams);
        FTableListFile = std::make_unique<TQRDTableListFile>(manager.get());
        // The directory comes first because each later CreateFile call enters the first page of
        // one internal file in it. SaveDirectory follows once the entries for sessions, tables and
        // the function catalog are in, and the flush comes last.
        FSystemDir->CreateDirectory();
        FSystemDir->CreateFile(dbftActiveSessionsList,
                               FActiveSessionsFile->CreateFile(static_cast<int32_t>(FOptions.MaxSessionCount)));
        FSystemDir->CreateFile(dbftTablesList, FTableListFile->CreateFile());
        // The short-lived catalog object is given catalogPage, and the value held afterwards goes
        // into the directory. OpenDatabaseFile reads it back and takes a negative number as no
        // catalog.
        int32_t catalogPage = -1;
        { TQRDDiskStoredFunctionManager catalog(this, true, catalogPage); }
        FSystemDir->CreateFile(dbftStoredFunctionManager, catalogPage);
        FSystemDir->SaveDirectory();
        manager->FlushFileBuffers();
    } catch (...) {
        // Nothing half made stays: the file made is closed and deleted without taking
        // the database's name.
        FreeFileObjects();
        SetPageManager(nullptr);
        // A creation that failed before the file was opened leaves nothing to delete here. Closing
        // and deleting have separate try blocks, so a failed close does not stop the delete, and
        // the final throw still passes on the first error.
        if (manager->DatabaseFile().IsOpened()) {
            manager->DatabaseFile().AbandonCreation();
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
    FreeFileObjects();
    SetPageManager(nullptr);
    manager->CloseDatabase();
}

void TQRDDiskDatabaseData::OpenDatabaseFile(TQRDBaseSession* Session) {
    FLockParams = Session->LockParams();
    CopySessionNames(Session);
    FCryptoParams = Session->CryptoParams();
    if (FDiskPageManager) RaiseQRDError(10498, MsgFileInUse, {DatabaseFilePath(FDatabaseName, FDatabaseNameUnicode)});
    auto manager = NewPageManager();
    manager->CryptoInfo() = FCryptoParams;
    try {
        // The local is handed to OpenDatabase and then stored in the session, so the session
        // carries the value the open left in it.
        bool readOnly = Session->ReadOnly();
        manager->OpenDatabase(FDatabaseName, FDatabaseNameUnicode, readOnly, Session->Exclusive(), false);
        Session->SetReadOnly(readOnly);
        // The parameters are read back from the manager after the open, and ConnectSession later
        // copies them to the session. Algorithm 0 forces mode 0, so a leftover mode is not passed
        // on.
        FCryptoParams = manager->CryptoInfo();
        if (FCryptoParams.CryptoAlgorithm == 0) FCryptoParams.CryptoMode = 0;
        SetPageManager(manager.get());
        FSystemDir = std::make_unique<TQRDSystemDirectory>(manager.get());
        FSystemDir->LoadDirectory();
        FActiveSessionsFile = std::make_unique<TQRDActiveSessionFile>(manager.get(), FLockParams);
        FActiveSessionsFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftActiveSessionsList));
        FTableListFile = std::make_unique<TQRDTableListFile>(manager.get());
        FTableListFile->OpenFile(FSystemDir->GetFileFirstPageNo(dbftTablesList));
        int32_t catalogPage = FSystemDir->GetFileFirstPageNo(dbftStoredFunctionManager);
        if (catalogPage >= 0 && manager->DBHeader().HasStoredFunctionsHeader())
            FStoredFunctionsManager = std::make_unique<TQRDDiskStoredFunctionManager>(this, false, catalogPage);
        else
            FStoredFunctionsManager.reset();
    } catch (...) {
        FreeFileObjects();
        // The stored function manager may be one kept from an earlier open, so it is detached only
        // when it points to the manager about to be destroyed.
        if (auto* catalog = dynamic_cast<TQRDDiskStoredFunctionManager*>(FStoredFunctionsManager.get()))
            if (catalog->PageManager() == manager.get()) catalog->DetachPageManager();
        SetPageManager(nullptr);
        throw;
    }
    // Ownership moves only after every part has loaded, so a failed open leaves FDiskPageManager
    // null and the next ConnectSession tries again.
    FDiskPageManager = std::move(manager);
    const TQRDDBHeader& header = FDiskPageManager->DBHeader();
    // Session limit, page size and extent size come from the file header, whatever the session
    // asked for. Only the retry count is taken from the session, with 0 replaced by the default.
    FOptions.MaxSessionCount = header.MaxSessionCount;
    FOptions.PageSize = header.PageSize;
    FOptions.ExtentPageCount = header.ExtentPageCount;
    FOptions.RandomSearchRetryCount = SearchRetryCount(Session->Options());
    SetFileIdentity(DatabaseFileIdentity(FDatabaseName, FDatabaseNameUnicode));
}

void TQRDDiskDatabaseData::CloseDatabaseFile() {
    if (!FDiskPageManager) return;
    // Table data and file objects go first, while the page manager they work with is still there.
    FreeAllTableData();
    FreeFileObjects();
    // A kept catalog never reaches the page manager that goes now.
    if (auto* catalog = dynamic_cast<TQRDDiskStoredFunctionManager*>(FStoredFunctionsManager.get()))
        catalog->DetachPageManager();
    ClearFileIdentity();
    SetPageManager(nullptr);
    // The manager is moved to a local before the close, so even if CloseDatabase raises, the
    // member is already null, the object counts as closed and the local frees the manager.
    std::unique_ptr<TQRDDiskPageManager> manager = std::move(FDiskPageManager);
    manager->CloseDatabase();
}

// ---- Sessions -------------------------------------------------------------------

void TQRDDiskDatabaseData::ConnectSession(TQRDBaseSession* Session) {
    // The write lock stays taken from the open to the listing of the session, so
    // that two sessions connecting at once never get one id.
    Lock(true);
    try {
        // Remembers whether this call opened the file, so that a failure later on closes it again
        // only in that case and leaves a file used by other sessions open.
        const bool opened = !FDiskPageManager;
        if (opened) OpenDatabaseFile(Session);
        int32_t slot = -1;
        try {
            const bool exclusive = Session->Exclusive();
            int32_t id;
            if (exclusive) {
                id = GetNewSessionID();
            } else {
                // A shared session takes its id from the active-sessions file and keeps it as a
                // slot to give back. An exclusive session takes none, which is why
                // DisconnectSession skips Disconnect for it.
                id = FActiveSessionsFile->Connect();
                slot = id;
            }
            const uint32_t limit =
                exclusive ? MaxConnections : std::min(FDiskPageManager->DBHeader().MaxSessionCount, MaxConnections);
            Session->SetSessionID(id);
            // The session's own options are replaced by those of the open file, so all sessions
            // work with the same page and extent sizes.
            Session->Options() = FOptions;
            Session->CryptoParams() = FCryptoParams;
            // The list does not hold the new session yet. With a header limit of 5 and five
            // sessions listed, 5 >= 5 raises 10843 and the slot just taken is released below.
            if (static_cast<uint32_t>(FSessionList.size()) >= limit)
                RaiseQRDError(10843, MsgTooManySessions, {limit});
            if (static_cast<uint32_t>(id) > limit) RaiseQRDError(11334, MsgTooManySessions, {limit});
            AddSession(Session);
        } catch (...) {
            // The slot is still -1 when Connect itself failed or the session is exclusive, and
            // then there is nothing to give back.
            if (slot >= 0) {
                try {
                    FActiveSessionsFile->Disconnect(slot);
                } catch (...) {
                }
            }
            if (opened) {
                try {
                    CloseDatabaseFile();
                } catch (...) {
                }
            }
            throw;
        }
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

void TQRDDiskDatabaseData::DisconnectSession(TQRDBaseSession* Session) {
    Lock(true);
    try {
        // The session leaves the list first so that the empty test below sees the last one go. Its
        // slot must be released before CloseDatabaseFile frees the active-sessions file.
        RemoveSession(Session);
        if (FDiskPageManager && !Session->Exclusive() && FActiveSessionsFile)
            FActiveSessionsFile->Disconnect(Session->SessionID());
        if (FSessionList.empty()) CloseDatabaseFile();
    } catch (...) {
        Unlock();
        throw;
    }
    Unlock();
}

// ---- The table list -------------------------------------------------------------

bool TQRDDiskDatabaseData::InternalLockTableList(bool Exclusive) {
    // A closed file gives false instead of an error, which WithTableList turns into the caller's
    // lock code.
    return FDiskPageManager && FDiskPageManager->LockTableList(Exclusive);
}

bool TQRDDiskDatabaseData::InternalUnlockTableList() { return FDiskPageManager && FDiskPageManager->UnlockTableList(); }

void TQRDDiskDatabaseData::RaiseTableListLock(int32_t Code, bool Unlocking) const {
    RaiseQRDError(Code, Unlocking ? MsgUnlockTables : MsgLockTables, {DatabaseFilePath(FDatabaseName, FDatabaseNameUnicode)});
}

template <class F>
auto TQRDDiskDatabaseData::WithTableList(bool Exclusive, int32_t LockCode, int32_t UnlockCode, bool MarkOnFailure,
                                         F&& Work) {
    using R = decltype(Work());
    // With the file closed there is no list object, so GetTablesInfo, for example, raises 11927
    // just as it does when the lock is refused.
    if (!FTableListFile || !InternalLockTableList(Exclusive)) RaiseTableListLock(LockCode, false);
    // The result is kept here until the lock is released. The optional lets Work return a type
    // without a default constructor, and the bool is only a placeholder for work that returns
    // nothing.
    std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> result{};
    try {
        FTableListFile->Load();
        if constexpr (std::is_void_v<R>)
            Work();
        else
            result.emplace(Work());
    } catch (...) {
        // Work may have altered the list in memory before it failed, so that copy may no longer
        // match the saved one. Plain questions pass false, as they change nothing.
        if (MarkOnFailure) FTableListFile->SetNotLoaded(true);
        // A failed release is reported with its own code, even after another error.
        if (!InternalUnlockTableList()) RaiseTableListLock(UnlockCode, true);
        throw;
    }
    if (!InternalUnlockTableList()) RaiseTableListLock(UnlockCode, true);
    // The auto return type drops the reference, so the caller gets a value of its own, moved out
    // of the optional.
    if constexpr (!std::is_void_v<R>) return std::move(*result);
}

void TQRDDiskDatabaseData::GetTablesList(TQRDBaseSession*, TQRDWideStringList* List) {
    WithTableList(false, 11798, 10613, false, [&] { FTableListFile->GetTablesList(List); });
}

TQRDTableInfoArray TQRDDiskDatabaseData::GetTablesInfo(bool SortByTableName) {
    return WithTableList(false, 11927, 11928, false, [&] { return FTableListFile->GetTablesInfo(SortByTableName); });
}

TQRDTableState TQRDDiskDatabaseData::GetTableState(const std::u16string& TableName) {
    return WithTableList(false, 11929, 11930, false, [&] {
        TQRDTableListItem item;
        // An unknown table is no error here: the caller gets a default-constructed state.
        if (!FTableListFile->GetTableItemIfExists(GetNameCRC(TableName, true), TableName, item))
            return TQRDTableState{};
        return FTableListFile->LoadTableState(item);
    });
}

bool TQRDDiskDatabaseData::TableExists(TQRDBaseSession* Session, const std::u16string& TableName) {
    if (!FDiskPageManager) return TableExistsInClosedFile(Session, TableName);
    return WithTableList(false, 10614, 10615, false, [&] { return FTableListFile->TableExists(TableName); });
}

std::u16string TQRDDiskDatabaseData::GetTableComment(const std::u16string& TableName) {
    return WithTableList(false, 11965, 11966, false, [&] { return FTableListFile->GetTableComment(TableName); });
}

// A change of the list is one atomic change of the file, begun before the list's lock
// as a commit's is.
void TQRDDiskDatabaseData::SetTableComment(const std::u16string& TableName, const std::u16string& Comment) {
    TQRDAtomicChange change(FDiskPageManager.get());
    WithTableList(true, 11967, 11968, true, [&] {
        FTableListFile->SetTableComment(TableName, Comment);
        FTableListFile->Save();
    });
    // Reached only after the list has been saved and its lock released. An error before that, a
    // failed unlock included, skips End and leaves the change to its destructor.
    change.End(false);
}

void TQRDDiskDatabaseData::CreateView(TQRDBaseSession*, const std::u16string& ViewName, TQRDViewDef* ViewDef) {
    // Ownership is taken before anything can fail, so the definition is freed even when the lock
    // is refused or the name is taken.
    std::unique_ptr<TQRDViewDef> owned(ViewDef);
    TQRDAtomicChange change(FDiskPageManager.get());
    WithTableList(true, 12567, 12569, true, [&] {
        // The name is tested under the same exclusive lock as the insert, so nobody else who takes
        // that lock can add it in between.
        if (FTableListFile->TableExists(ViewName)) RaiseQRDError(12568, MsgTableExists, {ViewName});
        FTableListFile->CreateView(ViewName, std::move(owned));
        FTableListFile->Save();
    });
    change.End(false);
}

void TQRDDiskDatabaseData::DropView(TQRDBaseSession*, const std::u16string& ViewName, bool bCascade) {
    TQRDAtomicChange change(FDiskPageManager.get());
    WithTableList(true, 12581, 12582, true, [&] {
        FTableListFile->DropView(ViewName, bCascade);
        FTableListFile->Save();
    });
    change.End(false);
}

TQRDViewDef* TQRDDiskDatabaseData::FindView(TQRDBaseSession*, const std::u16string& ViewName) {
    // Ownership of the definition passes to the caller through release, so the caller has to
    // delete it.
    return WithTableList(true, 12572, 12573, true, [&] { return FTableListFile->FindView(ViewName).release(); });
}

bool TQRDDiskDatabaseData::GetTableItemIfExists(uint32_t TableNameCRC, const std::u16string& TableName,
                                                TQRDTableListItem& TableItem) {
    // The forwarders from here on use FTableListFile without a null test, a lock or a Load of
    // their own, so the database must be open.
    return FTableListFile->GetTableItemIfExists(TableNameCRC, TableName, TableItem);
}

bool TQRDDiskDatabaseData::GetTableItemIfExists(uint32_t TableNameCRC, const std::u16string& TableName,
                                                TQRDTableListItem& TableItem, std::u16string& Comment) {
    return FTableListFile->GetTableItemIfExists(TableNameCRC, TableName, TableItem, Comment);
}

bool TQRDDiskDatabaseData::GetTableItemIfExists(uint32_t TableNameCRC, const std::u16string& TableName,
                                                TQRDTableListItem& TableItem, int32_t& ItemIndex) {
    return FTableListFile->GetTableItemIfExists(TableNameCRC, TableName, TableItem, ItemIndex);
}

void TQRDDiskDatabaseData::UpdateTableItem(int32_t ItemIndex, const TQRDTableListItem& TableItem,
                                           const std::u16string& Comment) {
    // ItemIndex goes with the lookup overload that fills one. Both calls belong under one hold of
    // the lock, as a change in between could shift the entries. No Save follows here, unlike in
    // SetTableComment.
    FTableListFile->UpdateTableItem(ItemIndex, TableItem, Comment);
}

TQRDTableState TQRDDiskDatabaseData::LoadTableState(const TQRDTableListItem& TableItem) {
    return FTableListFile->LoadTableState(TableItem);
}

void TQRDDiskDatabaseData::SaveTableState(const TQRDTableListItem& TableItem, const TQRDTableState& TableState) {
    FTableListFile->SaveTableState(TableItem, TableState);
}

// ---- Tables and streams ---------------------------------------------------------

TQRDTableData* TQRDDiskDatabaseData::CreateTableData(TQRDCursor* Cursor) {
    // The table stays owned here until AddTableData has succeeded, so an error frees it. A null
    // cursor is allowed and leaves the table name unset.
    auto table = std::make_unique<TQRDDiskTableData>(this);
    if (Cursor != nullptr) table->SetTableName(Cursor->TableName());
    AddTableData(table.get());
    return table.release();
}

void TQRDDiskDatabaseData::LoadDatabaseFromStream(TQRDBaseSession*, platform::TStream&) {
    // Loading from a stream, like saving to one below, is not offered for a disk database and
    // raises an error instead of silently doing nothing.
    throw platform::EAbstractError("TQRDDiskDatabaseData", "LoadDatabaseFromStream");
}

void TQRDDiskDatabaseData::SaveDatabaseToStream(TQRDBaseSession*, platform::TStream&, TQRDCompressionAlgorithm,
                                                uint8_t, int32_t) {
    throw platform::EAbstractError("TQRDDiskDatabaseData", "SaveDatabaseToStream");
}

}  // namespace qrd
