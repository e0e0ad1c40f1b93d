/*
 * Ties a named database, on disk, in memory or temporary, to a session and runs the operations
 * that concern it as a whole. Open checks the name and the session, then borrows a shared handle
 * or has MakeHandle build one from the editors' settings, and FHandle then carries the work.
 * FAcquiredHandle tells whether that handle is borrowed, in which case DestroyHandle lets it go
 * without deleting it. FRefCount counts the opens, but a single Close ends them all, after
 * disconnecting the datasets. Existence and encryption checks on a closed database use a
 * short-lived handle instead.
 */
#include "qr4/components/QR4Database.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "platform/os/File.h"
#include "platform/os/OSError.h"
#include "platform/text/CodePage.h"
#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/local/QR4LocalSession.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Locks the database registry for a scope and unlocks it on every way out. What FindDatabaseData
// returns is used only inside such a scope, so the object cannot be unregistered in between by
// code that takes the same lock.
class RegistryHold {
public:
    RegistryHold() { DatabaseDataRegistry::Lock(); }
    ~RegistryHold() { DatabaseDataRegistry::Unlock(); }
    RegistryHold(const RegistryHold&) = delete;
    RegistryHold& operator=(const RegistryHold&) = delete;
};

// Holds a session's lock for the scope.
class SessionHold {
public:
    explicit SessionHold(TQR4Session& Session) : FSession(Session) { FSession.LockSession(true); }
    ~SessionHold() { FSession.UnlockSession(); }
    SessionHold(const SessionHold&) = delete;
    SessionHold& operator=(const SessionHold&) = delete;

private:
    TQR4Session& FSession;
};

// Platform exceptions carry a wide message of their own; the text of others is taken as UTF-8.
std::u16string ErrorText(const std::exception& e) {
    if (const auto* platformError = dynamic_cast<const platform::Exception*>(&e)) return platformError->Message();
    return platform::Utf8ToWide(e.what());
}

// The name the temporary database object is reached by.
constexpr std::string_view TemporaryDatabaseName = "TEMP";

}  // namespace

// ---- Life ----------------------------------------------------------------------------

TQR4Database::TQR4Database(platform::TComponent* AOwner) : platform::TComponent(AOwner) {
    // The session is chosen in this order: the owner itself, the first session with automatic
    // names on the same owner, then the default session.
    TQR4Session* session = dynamic_cast<TQR4Session*>(AOwner);
    // A session with automatic names on the same owner takes the new component (the
    // owner's insertion notice reaches the session before this body runs).
    for (int i = 0; session == nullptr && AOwner != nullptr && i < AOwner->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TQR4Session*>(AOwner->Components(i));
        if (other != nullptr && other->AutoSessionName()) session = other;
    }
    if (session == nullptr) session = DefaultSession();
    if (session == nullptr) RaiseQR4ErrorText(QR4ErrEngineNotInitialized, "Database Engine is not initialized");
    FDatabaseName = MakeUniqueName("QuorandelDB_");
    FBackupParams = std::make_unique<TQR4BackupParamsEditor>();
    FLockParamsEditor = std::make_unique<TQR4LockParamsEditor>();
    FOptionsEditor = std::make_unique<TQR4OptionsEditor>();
    FCryptoParamsEditor = std::make_unique<TQR4CryptoParamsEditor>();
    FConnectionParams = std::make_unique<TQR4ConnectionParamsEditor>();
    FSession = session;
    FSessionName = session->SessionName();
    // Comes last, when the name and the editors exist, so the session is never given a half-built
    // database.
    session->AddDatabase(this);
}

TQR4Database::~TQR4Database() {
    Destroying();
    // A destructor must not let an error escape, so failures in closing are dropped.
    try {
        Close();
    } catch (...) {
    }
    // Does the work that Close did not reach if it stopped at an error; after a normal Close there
    // is no handle left and it returns at once.
    DestroyHandle();
    if (FSession != nullptr) {
        // FSession is cleared before the session is told, so a SessionRemoved call coming back for
        // that session finds no match and does nothing.
        TQR4Session* session = std::exchange(FSession, nullptr);
        try {
            session->RemoveDatabase(this);
        } catch (...) {
        }
    }
}

void TQR4Database::ComponentError(std::u16string_view Text) const { platform::DatabaseError(Text, this); }

// ---- Checks --------------------------------------------------------------------------

void TQR4Database::CheckDatabaseName() {
    // Only a temporary database may go without a name.
    if (FDatabaseName.empty() && !FTemporary) ComponentError(u"Database name missing");
}

// Looks the session up by name and moves the database to it if it is another one. With Required
// the list's GetSession is used and the session is made active; otherwise an unknown name leaves
// the present session in place.
void TQR4Database::CheckSessionName(bool Required) {
    TQR4SessionList* list = Sessions();
    if (list == nullptr) RaiseQR4ErrorText(QR4ErrEngineNotInitialized, "Database Engine is not initialized");
    TQR4Session* session = Required ? list->GetSession(FSessionName) : list->FindSession(FSessionName);
    if (session != nullptr && session != FSession) {
        SetSessionDirect(session);
        try {
            // The name may already be taken in the new session, even though it was free in the old
            // one.
            ValidateName(FDatabaseName);
        } catch (...) {
            // The move has already happened, so the clashing name is dropped rather than kept
            // beside its rival.
            FDatabaseName.clear();
            throw;
        }
    }
    if (Required) FSession->SetActive(true);
}

void TQR4Database::CheckInactive() {
    if (Connected()) ComponentError(u"Cannot perform this operation on an open database");
}

void TQR4Database::CheckActive() {
    if (!Connected()) ComponentError(u"Database is not opened");
}

// Setters that close first use this to make sure the handle is really gone. SetSessionName does
// not close, so there it refuses the change on an open database.
void TQR4Database::CloseOrRefuse() {
    if (FHandle != nullptr) ComponentError(u"Cannot perform this operation on an open database");
}

void TQR4Database::CheckEncryptionSecret() const {
    // Either a password or a key is enough; without an algorithm neither is needed.
    if (FCryptoParamsEditor->CryptoAlgorithm() != craNone && FCryptoParamsEditor->Password().empty() &&
        !FCryptoParamsEditor->HasKey())
        ComponentError(u"Error - a password or key is required for encryption");
}

// ---- The session handle --------------------------------------------------------------

std::unique_ptr<TQR4BaseSession> TQR4Database::MakeHandle() {
    // Builds a handle from the present settings without connecting it. Callers must expect null,
    // which is the answer for a database that is not local.
    if (!FLocalDatabase) return nullptr;
    auto handle = std::make_unique<TQR4LocalSession>();
    // The temporary database object is reached by its name; any other database
    // named by a temporary component is the file its name gives.
    const bool temporaryHandle = FDatabaseName == TemporaryDatabaseName;
    // The reserved name wins over the in-memory setting: a database named TEMP is made temporary
    // and not in-memory.
    handle->SetInMemory(FInMemory && !temporaryHandle);
    handle->SetDatabaseName(FDatabaseName);
    handle->SetTemporary(temporaryHandle);
    // In-memory and temporary databases are reached by the database name, others by the file name.
    // A temporary component named "sales" therefore opens the file "sales".
    handle->SetDatabaseFileName(FInMemory || FTemporary || temporaryHandle ? FDatabaseName : FDatabaseFileName);
    handle->SetDatabaseFileNameUnicode(FDatabaseFileNameUnicode);
    handle->LockParams() = FLockParamsEditor->GetLockParams();
    handle->Options() = FOptionsEditor->GetOptions();
    handle->CryptoParams() = FCryptoParamsEditor->GetCryptoParams();
    if (FSession != nullptr) handle->SetSessionComponentManager(FSession->Handle());
    return handle;
}

void TQR4Database::CreateHandle() {
    // Cleared first, so that an error in MakeHandle leaves no stale pointer behind.
    FHandle = nullptr;
    FHandle = MakeHandle().release();
    // The handle was made here, so DestroyHandle has to delete it.
    FAcquiredHandle = false;
}

void TQR4Database::DestroyHandle() noexcept {
    if (FHandle == nullptr) return;
    // FHandle is already null while the handle disconnects, so code called back from there cannot
    // use it through this component.
    std::unique_ptr<TQR4BaseSession> handle(std::exchange(FHandle, nullptr));
    // A borrowed handle is neither disconnected nor deleted.
    if (FAcquiredHandle) {
        FAcquiredHandle = false;
        (void)handle.release();  // another component's
        return;
    }
    try {
        // Disconnecting may fail, but this method is noexcept; the error is dropped and the handle
        // is still deleted at the end of the scope.
        if (handle->Connected()) handle->SetConnected(false);
    } catch (...) {
    }
}

std::string TQR4Database::FilePath() const { return DatabaseFilePath(FDatabaseFileName, FDatabaseFileNameUnicode); }

std::u16string TQR4Database::FileNameText() const {
    return FDatabaseFileNameUnicode.empty() ? platform::Utf8ToWide(FDatabaseFileName) : FDatabaseFileNameUnicode;
}

// ---- Open and close ------------------------------------------------------------------

void TQR4Database::Open() {
    // Only the first Open connects and fires the events; later ones just raise the count.
    if (FHandle == nullptr) {
        if (BeforeConnect) BeforeConnect(*this);
        CheckDatabaseName();
        CheckSessionName(true);
        // When this component shares handles, one that the session already has under the same name
        // is borrowed instead of opening a second.
        TQR4BaseSession* shared = FHandleShared ? FSession->FindSharedHandle(FDatabaseName) : nullptr;
        if (shared != nullptr) {
            FHandle = shared;
            FAcquiredHandle = true;
        } else {
            ConnectHandle();
        }
        if (AfterConnect) AfterConnect(*this);
    }
    // Tested before the increment, because overflow of a signed integer is undefined in C++.
    if (FRefCount == INT32_MAX) throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
    ++FRefCount;
}

void TQR4Database::ConnectHandle() {
    // The session stays locked from building the handle to the open notice.
    SessionHold hold(*FSession);
    std::u16string cause;
    try {
        CreateHandle();
    } catch (const std::exception& e) {
        // An error and a null handle meet in the same check below; the cause text is empty in the
        // second case.
        FHandle = nullptr;
        cause = ErrorText(e);
    }
    if (FHandle == nullptr) RaiseOpenError(cause);
    // The access modes have to be set before the handle connects.
    FHandle->SetReadOnly(FReadOnly);
    FHandle->SetExclusive(FExclusive);
    try {
        FHandle->SetConnected(true);
    } catch (const std::exception& e) {
        cause = ErrorText(e);
        // Leaves FHandle null after a failed connection, so a later Open starts afresh instead of
        // only counting up.
        DestroyHandle();
        RaiseOpenError(cause);
    }
    // Read back from the connected handle, so the component shows the values in force, which need
    // not be those that were asked for.
    FReadOnly = FHandle->ReadOnly();
    FOptionsEditor->SetOptions(FHandle->Options());
    FCryptoParamsEditor->SetCryptoParams(FHandle->CryptoParams());
    FSession->DBNotification(dbOpen, this);
}

void TQR4Database::RaiseOpenError(const std::u16string& Cause) const {
    // ComponentError raises an exception, so the second form is reached only when there is a cause
    // to add.
    if (Cause.empty()) ComponentError(u"Database open error");
    ComponentError(u"Database open error: " + Cause);
}

void TQR4Database::Close() {
    if (FHandle == nullptr) return;
    if (BeforeDisconnect) BeforeDisconnect(*this);
    // The session and the datasets are dealt with while the handle still exists; it is destroyed
    // only after them.
    if (FSession != nullptr) FSession->DBNotification(dbClose, this);
    CloseDataSets();
    DestroyHandle();
    // The count is reset, not lowered: after three calls of Open one Close is enough.
    FRefCount = 0;
    if (AfterDisconnect) AfterDisconnect(*this);
}

void TQR4Database::CloseDataSets() {
    // Each dataset's disconnection takes it off the list.
    while (!FDataSets.empty()) {
        TQR4DataSet* last = FDataSets.back();
        last->Disconnect();
        // Guards against an endless loop: a dataset that is still at the end after its
        // disconnection is removed here.
        if (!FDataSets.empty() && FDataSets.back() == last) FDataSets.pop_back();
    }
}

void TQR4Database::AddDataset(TQR4DataSet* DataSet) {
    // A dataset is listed once however often it is added, and removing one that is not listed does
    // nothing.
    if (std::find(FDataSets.begin(), FDataSets.end(), DataSet) == FDataSets.end()) FDataSets.push_back(DataSet);
}

void TQR4Database::RemoveDataset(TQR4DataSet* DataSet) {
    auto it = std::find(FDataSets.begin(), FDataSets.end(), DataSet);
    if (it != FDataSets.end()) FDataSets.erase(it);
}

void TQR4Database::SetConnected(bool Value) {
    // Setting True on a connected database does not raise the count, unlike a second call of Open.
    if (Value == Connected()) return;
    if (Value)
        Open();
    else
        Close();
}

// The session's notice that it is letting this database go. Notices about another session are
// ignored.
void TQR4Database::SessionRemoved(TQR4Session* Session) {
    if (FSession != Session) return;
    const bool wasDefault = Session->IsDefault();
    try {
        Close();
    } catch (...) {
        // Close may have stopped halfway, for example in an event handler, and the handle must not
        // outlive the tie to its session.
        DestroyHandle();
    }
    FSession = nullptr;
    // The name is kept only if the session was the default one; otherwise it would point at a
    // session that is gone.
    if (!wasDefault) FSessionName.clear();
}

void TQR4Database::SetSessionDirect(TQR4Session* Value) {
    if (FSession == Value) return;
    // The database leaves the old session's list before it joins the new one, and takes over the
    // new session's name in between.
    if (FSession != nullptr) FSession->RemoveDatabase(this);
    FSession = Value;
    if (Value != nullptr) {
        FSessionName = Value->SessionName();
        Value->AddDatabase(this);
    }
}

void TQR4Database::Notification(platform::TComponent* AComponent, platform::TOperation Operation) {
    platform::TComponent::Notification(AComponent, Operation);
}

// ---- Setters -------------------------------------------------------------------------

void TQR4Database::SetDatabaseName(const std::string& Value) {
    if (Value == FDatabaseName) return;
    if (!FSkipDatabaseNameCheck) {
        if (Connected()) Close();
        CloseOrRefuse();
        // Checked before the name is stored, so a clash leaves the old name in place.
        // FSkipDatabaseNameCheck bypasses the closing as well as this check.
        ValidateName(Value);
    }
    FDatabaseName = Value;
}

void TQR4Database::SetInMemory(bool Value) {
    if (Value == FInMemory) return;
    if (Connected()) Close();
    CloseOrRefuse();
    ValidateName(FDatabaseName);
    FInMemory = Value;
}

void TQR4Database::SetDatabaseFileNameAnsi(const std::string& Value) {
    if (Value != FDatabaseFileName) {
        Close();
        FDatabaseFileName = Value;
    }
    // Setting one form of the file name clears the other, here and in the wide setter below, even
    // if the value itself did not change.
    FDatabaseFileNameUnicode.clear();
}

void TQR4Database::SetDatabaseFileNameUnicode(const std::u16string& Value) {
    if (Value != FDatabaseFileNameUnicode) {
        Close();
        FDatabaseFileNameUnicode = Value;
    }
    FDatabaseFileName.clear();
}

void TQR4Database::SetKeepConnection(bool Value) {
    if (Value == FKeepConnection) return;
    FKeepConnection = Value;
    // The connection is dropped only if no Open is still counted.
    if (!Value && FRefCount == 0) Close();
}

void TQR4Database::SetSessionName(const std::string& Value) {
    CloseOrRefuse();
    if (Value == FSessionName) return;
    FSessionName = Value;
    // During destruction the name is only stored. Otherwise the session is looked up without being
    // required, so a name that is not known yet is accepted until the database opens.
    if (!ComponentState().Contains(platform::csDestroying)) CheckSessionName(false);
}

// Takes a handle made elsewhere in place of the present one; null only closes.
void TQR4Database::SetHandle(TQR4BaseSession* Value) {
    if (Connected()) Close();
    if (Value == nullptr) return;
    CheckDatabaseName();
    CheckSessionName(true);
    // The handle must belong to this component's session, because notices and locking go through
    // that session.
    if (Value->SessionComponentManager() != FSession->Handle())
        ComponentError(u"Database handle owned by a different session");
    FHandle = Value;
    FSession->DBNotification(dbOpen, this);
    // Marks the handle as borrowed, so closing this component does not delete it.
    FAcquiredHandle = true;
}

// Makes sure that no other database of the session holds the name. Two databases may bear the same
// one only if both share their handles.
void TQR4Database::ValidateName(const std::string& Name) {
    if (FSkipDatabaseNameCheck || Name.empty() || FSession == nullptr) return;
    TQR4Database* other = FSession->FindDatabase(Name);
    if (other == nullptr || other == this || (other->HandleShared() && FHandleShared)) return;
    // A temporary database that no Open counts gives way to the new name; any other one stops the
    // change.
    if (!other->Temporary() || other->RefCount() > 0)
        ComponentError(u"Cannot perform this operation on an open database");
    // Its destructor closes it and takes it off the session's list.
    delete other;
}

bool TQR4Database::MemoryDatabaseRegistered(const std::string& DatabaseName) {
    if (!DatabaseDataRegistry::Exists()) return false;
    RegistryHold hold;
    return FindDatabaseData(true, false, DatabaseName, u"") != nullptr;
}

// Asks the cheapest source first: an open handle, then the registry, and last a handle of its own
// that is not connected here.
bool TQR4Database::Exists() {
    if (FHandle != nullptr) return true;
    if (FInMemory) return MemoryDatabaseRegistered(FDatabaseName);
    if (!FLocalDatabase) return false;
    if (DatabaseDataRegistry::Exists()) {
        RegistryHold hold;
        // The choice of name must match the one in MakeHandle, or the registry would be searched
        // for a different database than Open would use.
        const bool temporaryHandle = FDatabaseName == TemporaryDatabaseName;
        const TQR4DatabaseData* data =
            temporaryHandle ? FindDatabaseData(false, true, FDatabaseName, u"")
            : FTemporary    ? FindDatabaseData(false, false, FDatabaseName, u"")
                            : FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode);
        // A registered database counts as existing without a look at the file.
        if (data != nullptr) return true;
    }
    std::unique_ptr<TQR4BaseSession> handle = MakeHandle();
    return handle != nullptr && handle->GetDatabaseExists();
}

// ---- Properties read from the handle -------------------------------------------------

double TQR4Database::FormatVersion() { return FHandle != nullptr ? FHandle->GetFormatVersion() : QR4FormatVersion; }

bool TQR4Database::InTransaction() {
    CheckActive();
    return FHandle->InTransaction();
}

int32_t TQR4Database::TotalPageCount() { return FHandle != nullptr ? FHandle->GetTotalPageCount() : 0; }

int32_t TQR4Database::FreePageCount() { return FHandle != nullptr ? FHandle->GetFreePageCount() : 0; }

int32_t TQR4Database::UsedPageCount() {
    if (FHandle == nullptr) return 0;
    return FHandle->GetTotalPageCount() - FHandle->GetFreePageCount();
}

double TQR4Database::Density() {
    if (FHandle == nullptr) return 0.0;
    // An empty database would otherwise divide by zero. With 200 pages of which 50 are free, 150 *
    // 100 / 200 gives 75 percent.
    const int32_t total = FHandle->GetTotalPageCount();
    if (total == 0) return 0.0;
    const int32_t used = total - FHandle->GetFreePageCount();
    return static_cast<double>(used) * 100.0 / static_cast<double>(total);
}

// ---- Database operations -------------------------------------------------------------

void TQR4Database::CreateDatabase() {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckInactive();
    // Checked before anything is created, so a missing password or key leaves no database behind.
    CheckEncryptionSecret();
    SessionHold hold(*FSession);
    // The handle lives only for this call; the component itself stays closed afterwards.
    std::unique_ptr<TQR4BaseSession> handle = MakeHandle();
    if (handle == nullptr) ComponentError(u"Cannot create database");
    handle->CreateDatabase();
}

void TQR4Database::DeleteDatabase() {
    if (!FSkipDatabaseNameCheck) {
        CheckDatabaseName();
        CheckSessionName(true);
        CheckInactive();
    }
    if (FInMemory) {
        if (!DatabaseDataRegistry::Exists()) return;
        // Held over the lookup, the count of sessions and the freeing, so no session working under
        // the same lock can join in between.
        RegistryHold hold;
        TQR4DatabaseData* data = FindDatabaseData(true, false, FDatabaseName, u"");
        if (data == nullptr) return;
        // An object that sessions use is never freed under them.
        if (data->SessionsCount() > 0)
            RaiseQR4ErrorText(QR4ErrDatabaseUsedByOtherSessions, "Error - database '%s' is used by other sessions",
                              {FDatabaseName});
        data->Free();
        return;
    }
    DeleteDatabaseFile();
}

void TQR4Database::DeleteDatabaseFile() {
    const std::string path = FilePath();
    if (path.empty()) return;
    const std::u16string name = FileNameText();
    // Both helpers raise an exception, so the code after a call of either is not reached.
    auto inUse = [&]() { platform::DatabaseErrorFmt(u"Error - database file '%s' is in use", {name}, this); };
    auto cannotDelete = [&](int errorCode) {
        platform::DatabaseErrorFmt(u"Cannot delete database file '%s': %s",
                                   {name, platform::Utf8ToWide(platform::ErrnoText(errorCode))}, this);
    };
    if (DatabaseDataRegistry::Exists()) {
        RegistryHold hold;
        // Any registration of the file in this process refuses the deletion, before the file is
        // touched.
        if (FindDatabaseData(false, false, FDatabaseFileName, FDatabaseFileNameUnicode) != nullptr) inUse();
    }
    // Held exclusively while the file goes: an open of another process refuses it.
    platform::File guard;
    try {
        guard.Open(path, platform::FileAccess::Read, platform::FileShare::None,
                   platform::FileDisposition::OpenExisting);
    } catch (const platform::EOSError& e) {
        // A file that is not there counts as deleted, here and again below if it vanishes in the
        // meantime.
        if (e.ErrorCode() == ENOENT) return;
        if (e.ErrorCode() == EBUSY) inUse();
        // Lack of permission to open does not end the attempt, because on POSIX systems removing a
        // file depends on the rights of its directory. The deletion below then runs without the
        // exclusive hold.
        if (e.ErrorCode() != EACCES) cannotDelete(e.ErrorCode());
    }
    try {
        platform::DeleteFile(path);
    } catch (const platform::EOSError& e) {
        if (e.ErrorCode() == ENOENT) return;
        cannotDelete(e.ErrorCode());
    }
}

void TQR4Database::RenameDatabase(const std::string& NewDatabaseFileName,
                                  const std::u16string& NewDatabaseFileNameUnicode) {
    CheckDatabaseName();
    CheckSessionName(true);
    CheckInactive();
    // The name it already has needs no work, and renaming a file to itself would only meet the
    // existing file.
    if (!NewDatabaseFileName.empty() && NewDatabaseFileName == FDatabaseFileName) return;
    if (!NewDatabaseFileNameUnicode.empty() && NewDatabaseFileNameUnicode == FDatabaseFileNameUnicode) return;
    const std::string from = FilePath();
    const bool wide = !NewDatabaseFileNameUnicode.empty();
    // The wide name wins if both are given.
    const std::string to = wide ? platform::WideToUtf8(NewDatabaseFileNameUnicode) : NewDatabaseFileName;
    try {
        platform::RenameFile(from, to);  // never replaces an existing file
    } catch (const platform::EOSError&) {
        platform::DatabaseErrorFmt(
            u"Cannot rename database file '%s' to '%s'",
            {FileNameText(), wide ? NewDatabaseFileNameUnicode : platform::Utf8ToWide(NewDatabaseFileName)}, this);
    }
    // Stored only after the rename has succeeded, so a failure leaves the component on the old
    // file.
    if (wide)
        FDatabaseFileNameUnicode = NewDatabaseFileNameUnicode;
    else
        FDatabaseFileName = NewDatabaseFileName;
}

void TQR4Database::FlushFileBuffers() {
    CheckActive();
    FHandle->FlushFileBuffers();
}

void TQR4Database::GetTablesList(std::vector<std::string>* List) {
    if (List == nullptr) RaiseQR4ErrorText(QR4ErrGetTablesListNil, "Nil pointer occured");
    List->clear();
    // An open database answers directly and stays open; a closed one is opened just for the
    // question and closed again, also when the listing fails.
    if (Connected()) {
        FHandle->GetTablesList(*List);
        return;
    }
    Open();
    try {
        FHandle->GetTablesList(*List);
    } catch (...) {
        Close();
        throw;
    }
    Close();
}

bool TQR4Database::TableExists(const std::string& TableName) {
    if (TableName.empty()) return false;
    if (Connected()) return FHandle->TableExists(TableName);
    try {
        Open();
    } catch (const std::exception&) {
        // A database that cannot be opened has no such table as far as the caller is told. An
        // error in the query itself, further down, is passed on instead.
        return false;
    }
    bool answer = false;
    try {
        answer = FHandle->TableExists(TableName);
    } catch (...) {
        Close();
        throw;
    }
    Close();
    return answer;
}

void TQR4Database::StartTransaction() {
    CheckActive();
    FHandle->StartTransaction();
}

void TQR4Database::Commit(bool FlushFileBuffers) {
    CheckActive();
    FHandle->Commit(FlushFileBuffers);
}

void TQR4Database::Rollback() {
    CheckActive();
    FHandle->Rollback();
}

void TQR4Database::RemoveAllLocks() {
    // Without a handle there are no locks of this component to remove, so a closed database is no
    // error.
    if (FHandle != nullptr) FHandle->RemoveAllLocks();
}

void TQR4Database::ClearCache() {
    if (!FLocalDatabase) RaiseQR4ErrorText(QR4ErrClearCacheNotSupported, "Error - operation is not supported");
    if (FHandle != nullptr) FHandle->ClearCache();
}

// Common body of the three encryption questions: 0 asks whether the database is encrypted, 1
// whether by password, and any other value whether the present parameters fit. NativeCode is used
// for the missing-file error, so it tells which question was asked.
bool TQR4Database::EncryptionCheck(int32_t NativeCode, int32_t Which) {
    if (FLocalDatabase && !Exists())
        RaiseQR4ErrorText(NativeCode, "Database file '%s' does not exists", {FileNameText()});
    CheckDatabaseName();
    CheckSessionName(true);
    SessionHold hold(*FSession);
    std::unique_ptr<TQR4BaseSession> temporary;
    TQR4BaseSession* handle = FHandle;
    // A closed database is examined through a temporary handle, which is freed on return and
    // leaves FHandle null.
    if (handle == nullptr) {
        temporary = MakeHandle();
        handle = temporary.get();
    }
    if (handle == nullptr) ComponentError(u"Cannot create database");
    switch (Which) {
        case 0:
            return handle->IsDatabaseEncrypted();
        case 1:
            return handle->IsDatabaseEncryptedByPassword();
        default:
            // An open handle still has the parameters it was given earlier, so the editor's
            // present ones are handed over before the test.
            handle->CryptoParams() = FCryptoParamsEditor->GetCryptoParams();
            return handle->IsCryptoParamsValid();
    }
}

bool TQR4Database::IsDatabaseEncrypted() { return EncryptionCheck(QR4ErrIsDatabaseEncryptedNoFile, 0); }

bool TQR4Database::IsDatabaseEncryptedByPassword() {
    return EncryptionCheck(QR4ErrIsDatabaseEncryptedByPasswordNoFile, 1);
}

bool TQR4Database::IsCryptoParamsValid() { return EncryptionCheck(QR4ErrIsCryptoParamsValidNoFile, 2); }

// Every form of SendMessage ends in an error: a closed database reports that it is not opened, an
// open one that the operation is not supported.
void TQR4Database::SendMessage(const std::string&) {
    CheckActive();
    ComponentError(u"Error - operation is not supported");
}

void TQR4Database::SendMessage(const std::u16string&) {
    CheckActive();
    ComponentError(u"Error - operation is not supported");
}

void TQR4Database::SendMessage(const char*, int32_t) {
    CheckActive();
    ComponentError(u"Error - operation is not supported");
}

void TQR4Database::SendMessage(platform::TStream&) {
    CheckActive();
    ComponentError(u"Error - operation is not supported");
}

// ---- Event relays --------------------------------------------------------------------

void TQR4Database::DoBeforeInsertRecord(TQR4DataSet* Sender, const std::string& TableName,
                                        const TQR4ArrayOfTQR4Variant& FieldValues, bool& Abort) {
    // Cleared before the handler runs, here and in the other Before relays, so that an old value
    // in the caller's variable cannot cancel the operation when no handler is assigned.
    Abort = false;
    if (BeforeInsertRecord) BeforeInsertRecord(Sender, TableName, FieldValues, Abort);
}

void TQR4Database::DoAfterInsertRecord(TQR4DataSet* Sender, const std::string& TableName,
                                       const TQR4ArrayOfTQR4Variant& FieldValues) {
    if (AfterInsertRecord) AfterInsertRecord(Sender, TableName, FieldValues);
}

void TQR4Database::DoBeforeUpdateRecord(TQR4DataSet* Sender, const std::string& TableName,
                                        const TQR4ArrayOfTQR4Variant& OldFieldValues,
                                        const TQR4ArrayOfTQR4Variant& NewFieldValues, bool& Abort) {
    Abort = false;
    if (BeforeUpdateRecord) BeforeUpdateRecord(Sender, TableName, OldFieldValues, NewFieldValues, Abort);
}

void TQR4Database::DoAfterUpdateRecord(TQR4DataSet* Sender, const std::string& TableName,
                                       const TQR4ArrayOfTQR4Variant& OldFieldValues,
                                       const TQR4ArrayOfTQR4Variant& NewFieldValues) {
    if (AfterUpdateRecord) AfterUpdateRecord(Sender, TableName, OldFieldValues, NewFieldValues);
}

void TQR4Database::DoBeforeDeleteRecord(TQR4DataSet* Sender, const std::string& TableName,
                                        const TQR4ArrayOfTQR4Variant& FieldValues, bool& Abort) {
    Abort = false;
    if (BeforeDeleteRecord) BeforeDeleteRecord(Sender, TableName, FieldValues, Abort);
}

void TQR4Database::DoAfterDeleteRecord(TQR4DataSet* Sender, const std::string& TableName,
                                       const TQR4ArrayOfTQR4Variant& FieldValues) {
    if (AfterDeleteRecord) AfterDeleteRecord(Sender, TableName, FieldValues);
}

void TQR4Database::DoBeforeExecuteSQL(TQR4Query* Sender, bool& Abort) {
    Abort = false;
    if (BeforeExecuteSQL) BeforeExecuteSQL(Sender, Abort);
}

void TQR4Database::DoAfterExecuteSQL(TQR4Query* Sender) {
    if (AfterExecuteSQL) AfterExecuteSQL(Sender);
}

void TQR4Database::DoProgress(TQR4DatabaseOperation Operation, bool& Abort, double Progress) {
    // Abort is not reset here, unlike in the Before relays: without a handler, or if the handler
    // leaves it alone, the caller's value stands.
    if (OnProgress) OnProgress(this, Progress, Operation, Abort);
}

void TQR4Database::DoOnError(int32_t ErrorCode, int32_t NativeError, const std::string& ErrorMessage) {
    if (OnError) OnError(this, ErrorCode, NativeError, ErrorMessage);
}

}  // namespace qr4
