/*
 * Keeps the list of sessions, the one engine handle that is current for the process, and the
 * databases joined to each session. The default session runs on the engine's handle, started and
 * stopped with it, while every other session owns a manager and activates the default session
 * first. Work on a session is bracketed by LockSession and UnlockSession, which hold a
 * process-wide recursive lock and make that session's handle current. Databases are found or
 * created by name in OpenDatabase and given back through CloseDatabase. The last part keeps
 * session names unique and passes automatic names on to components of the same owner.
 */
#include "qr4/components/QR4Session.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"
#include "platform/text/Errors.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4Database.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// Does not own what it points to: either EngineHandle or the manager of a non-default session, so
// it has to be moved away when that manager is freed.
std::atomic<TQR4SessionComponentManager*> CurrentHandle{nullptr};
std::unique_ptr<TQR4SessionComponentManager> EngineHandle;
std::atomic<bool> EngineIsStarted{false};
// Recursive because the calls nest on one thread: LockSession holds it while MakeCurrent,
// SetActive and StartSession each may take it again.
std::recursive_mutex TheSessionLock;
// Counts the outermost LockSession calls; nested ones and the lock guards elsewhere do not add to
// it.
std::atomic<int64_t> TheSessionLockEntries{0};

bool SameNameText(const std::string& A, const std::string& B) {
    return platform::CompareTextAnsi(A, B, true) == 0;
}

}  // namespace

namespace components_detail {
// The session list and the default session of the running start-up.
std::unique_ptr<TQR4SessionList> SessionList;
// Not an owning pointer; the session's destructor clears it when that session goes.
TQR4Session* Default = nullptr;
}  // namespace components_detail

// ---- The engine handle ---------------------------------------------------------------

void StartEngine() {
    if (EngineIsStarted) return;
    EngineIsStarted = true;
    EngineHandle = std::make_unique<TQR4SessionComponentManager>();
    CurrentHandle = EngineHandle.get();
}

void StopEngine() {
    if (!EngineIsStarted) return;
    EngineIsStarted = false;
    // Only the engine's own handle is withdrawn, before it is freed. A handle of another session
    // that is current stays so.
    if (CurrentHandle == EngineHandle.get()) CurrentHandle = nullptr;
    EngineHandle.reset();
}

bool EngineStarted() { return EngineIsStarted; }

TQR4SessionComponentManager* GetEngineHandle() {
    if (!EngineIsStarted) RaiseQR4ErrorText(QR4ErrEngineNotInitialized, "Database Engine is not initialized");
    // This is the current handle, which StartEngine sets to the engine's and
    // SetCurrentSessionHandle can point elsewhere.
    return CurrentHandle;
}

void SetCurrentSessionHandle(TQR4SessionComponentManager* Handle) { CurrentHandle = Handle; }

TQR4SessionComponentManager* CurrentSessionHandle() { return CurrentHandle; }

TQR4SessionList* Sessions() { return components_detail::SessionList.get(); }

TQR4Session* DefaultSession() { return components_detail::Default; }

std::recursive_mutex& SessionLock() { return TheSessionLock; }

int64_t SessionLockEntries() { return TheSessionLockEntries; }

// ---- Session list --------------------------------------------------------------------

TQR4SessionList::TQR4SessionList() = default;

TQR4SessionList::~TQR4SessionList() { FreeAllSessions(); }

TQR4Session* TQR4SessionList::FindSession(const std::string& SessionName) {
    // An empty name stands for the default session, which may be null. SetSessionName has to allow
    // for this.
    if (SessionName.empty()) return DefaultSession();
    std::lock_guard guard(FLock);
    for (TQR4Session* session : FSessions)
        if (SameNameText(session->SessionName(), SessionName)) return session;
    // The lock covers the search alone; the session returned is not kept alive by it.
    return nullptr;
}

TQR4Session* TQR4SessionList::GetSession(const std::string& SessionName) {
    TQR4Session* session = FindSession(SessionName);
    if (session == nullptr) RaiseQR4ErrorText(QR4ErrInvalidSessionName, "Invalid session name '%s'", {SessionName});
    return session;
}

void TQR4SessionList::GetSessionNames(std::vector<std::string>& List) {
    std::lock_guard guard(FLock);
    List.clear();
    for (TQR4Session* session : FSessions) List.push_back(session->SessionName());
}

// Finds or creates the session, then activates it. If naming the new one throws, the unique_ptr
// destroys it and its destructor takes it off the list again.
TQR4Session* TQR4SessionList::OpenSession(const std::string& SessionName) {
    TQR4Session* session = FindSession(SessionName);
    if (session == nullptr) {
        auto made = std::make_unique<TQR4Session>(nullptr);
        made->SetSessionName(SessionName);
        session = made.release();  // listed: freed by its creator or at shut-down
    }
    session->SetActive(true);
    return session;
}

int32_t TQR4SessionList::Count() {
    std::lock_guard guard(FLock);
    return static_cast<int32_t>(FSessions.size());
}

TQR4Session* TQR4SessionList::CurrentSession() {
    std::lock_guard guard(FLock);
    TQR4SessionComponentManager* current = CurrentHandle;
    // A null current handle belongs to no session, so the search is not begun.
    if (current == nullptr) return nullptr;
    for (TQR4Session* session : FSessions)
        if (session->Active() && session->FHandle == current) return session;
    return nullptr;
}

// Null is ignored: the current session cannot be cleared this way.
void TQR4SessionList::SetCurrentSession(TQR4Session* Value) {
    if (Value != nullptr) Value->MakeCurrent();
}

void TQR4SessionList::AddSession(TQR4Session* Session) {
    std::lock_guard guard(FLock);
    // The first session to enter an empty list becomes the default one, so the order of creation
    // decides which session runs the engine.
    if (FSessions.empty()) Session->FDefault = true;
    FSessions.push_back(Session);
}

void TQR4SessionList::RemoveSession(TQR4Session* Session) {
    std::lock_guard guard(FLock);
    auto it = std::find(FSessions.begin(), FSessions.end(), Session);
    if (it != FSessions.end()) FSessions.erase(it);
}

// Frees from the back, so the first session, the default one, goes last and the others can still
// fall back on its handle while they shut down.
void TQR4SessionList::FreeAllSessions() {
    for (;;) {
        TQR4Session* last = nullptr;
        {
            std::lock_guard guard(FLock);
            if (FSessions.empty()) return;
            last = FSessions.back();
        }
        // Done outside the lock, since the destructor closes databases and calls RemoveSession,
        // which takes FLock itself.
        delete last;  // leaves the list in its destructor
        std::lock_guard guard(FLock);
        // The destructor leaves the list only if Sessions() still returns one. Otherwise the entry
        // is dropped here, or the next round would delete the same pointer again.
        if (!FSessions.empty() && FSessions.back() == last) FSessions.pop_back();
    }
}

// Hands out the lowest free number. With 0 and 2 in use the answer is 1; with no gap the list
// grows by one, so the first number is 0.
int32_t TQR4SessionList::TakeSessionNumber() {
    std::lock_guard guard(FLock);
    auto it = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
    const auto number = static_cast<int32_t>(it - FSessionNumbers.begin());
    if (it == FSessionNumbers.end())
        FSessionNumbers.push_back(true);
    else
        *it = true;
    return number;
}

void TQR4SessionList::ReleaseSessionNumber(int32_t Number) {
    std::lock_guard guard(FLock);
    // The range test also lets the -1 of a session without a number pass with no effect.
    if (Number >= 0 && static_cast<size_t>(Number) < FSessionNumbers.size())
        FSessionNumbers[static_cast<size_t>(Number)] = false;
}

// ---- Session -------------------------------------------------------------------------

namespace {

// Checks a new session's owner before the session joins it.
platform::TComponent* CheckedSessionOwner(platform::TComponent* AOwner) {
    // A session may have no owner, as those made by OpenSession do.
    if (AOwner == nullptr) return AOwner;
    for (int i = 0; i < AOwner->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TQR4Session*>(AOwner->Components(i));
        if (other != nullptr && other->AutoSessionName())
            platform::DatabaseErrorFmt(
                u"Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled",
                {other->Name()});
    }
    return AOwner;
}

}  // namespace

// The check runs while the base class argument is evaluated, so a refused session has not yet been
// added to its owner.
TQR4Session::TQR4Session(platform::TComponent* AOwner) : platform::TComponent(CheckedSessionOwner(AOwner)) {
    TQR4SessionList* list = Sessions();
    if (list == nullptr) RaiseQR4ErrorText(QR4ErrEngineNotInitialized, "Database Engine is not initialized");
    list->AddSession(this);
}

// Shuts down in a fixed order: deactivate, detach the remaining databases, then leave the list.
// Errors are swallowed because an exception leaving a destructor ends the program.
TQR4Session::~TQR4Session() {
    Destroying();
    try {
        SetActive(false);
    } catch (...) {
    }
    // Databases still joined (owned elsewhere) lose their session.
    while (!FDatabases.empty()) {
        TQR4Database* database = FDatabases.back();
        // Taken off before the call, so the loop moves on even when SessionRemoved throws.
        FDatabases.pop_back();
        try {
            database->SessionRemoved(this);
        } catch (...) {
        }
    }
    if (TQR4SessionList* list = Sessions(); list != nullptr) {
        // A number of -1 means the session never took an automatic one or has given it back.
        if (FSessionNumber >= 0) list->ReleaseSessionNumber(FSessionNumber);
        list->RemoveSession(this);
    }
    if (components_detail::Default == this) components_detail::Default = nullptr;
}

void TQR4Session::SessionError(std::u16string_view Text) const { platform::DatabaseError(Text, this); }

void TQR4Session::SetActive(bool Value) {
    std::lock_guard guard(SessionLock());
    if (Value == Active()) return;
    StartSession(Value);
}

// Starts or stops the session without testing its present state; SetActive does that first.
// Starting gives it a handle but, for a non-default session, does not make that handle current.
void TQR4Session::StartSession(bool Value) {
    std::lock_guard guard(SessionLock());
    if (Value) {
        // Runs ahead of the name check, so a handler can still supply the missing name.
        if (FOnStartup) FOnStartup(*this);
        if (FSessionName.empty()) SessionError(u"Session name missing");
        TQR4Session* defaultSession = DefaultSession();
        // The default session is brought up first, and with it the engine, before any other
        // session starts.
        if (!FDefault && defaultSession != nullptr && defaultSession != this) defaultSession->SetActive(true);
        if (FDefault) {
            StartEngine();
            FHandle = GetEngineHandle();
        } else {
            FOwnHandle = std::make_unique<TQR4SessionComponentManager>();
            FHandle = FOwnHandle.get();
        }
        return;
    }
    // The databases below are closed with their own session's handle current.
    SetCurrentSessionHandle(FHandle);
    // Last first: temporary databases are freed, the others closed.
    for (size_t i = FDatabases.size(); i > 0; --i) {
        // Freeing or closing one database may take others off the list. If four shrink to one
        // after the first step, the indexes 3 and 2 are passed over and 1 is still handled.
        if (i > FDatabases.size()) continue;
        TQR4Database* database = FDatabases[i - 1];
        if (database->Temporary())
            delete database;
        else
            database->Close();
    }
    if (FDefault) {
        StopEngine();
    } else {
        FOwnHandle.reset();
        TQR4Session* defaultSession = DefaultSession();
        // The manager just freed may have been current, so the default session's handle takes its
        // place, or null without a default session.
        SetCurrentSessionHandle(defaultSession != nullptr ? defaultSession->FHandle : nullptr);
    }
    FHandle = nullptr;
}

void TQR4Session::MakeCurrent() {
    if (FHandle != nullptr) {
        SetCurrentSessionHandle(FHandle);
        return;
    }
    // Activation alone leaves another handle current for a non-default session, hence the separate
    // step after it.
    SetActive(true);
    SetCurrentSessionHandle(FHandle);
}

// The first call takes the process-wide lock and makes the session current; further calls only
// count. Two calls bring FLockCount to 2, and the lock is released by the second UnlockSession.
// The argument is not used.
void TQR4Session::LockSession(bool) {
    if (FLockCount == 0) {
        SessionLock().lock();
        ++TheSessionLockEntries;
        // Set before MakeCurrent, so the UnlockSession in the handler finds a count of 1 and
        // releases the lock.
        FLockCount = 1;
        try {
            MakeCurrent();
        } catch (...) {
            UnlockSession();
            throw;
        }
        return;
    }
    // Raised before the count could wrap, which would lose track of when to release the lock.
    if (FLockCount == INT32_MAX) throw platform::EArithmeticError(platform::ArithmeticErrorKind::IntegerOverflow);
    ++FLockCount;
}

void TQR4Session::UnlockSession() {
    // A surplus call does nothing. A matched one must come from the thread that locked, as a
    // recursive_mutex requires.
    if (FLockCount <= 0) return;
    if (--FLockCount == 0) SessionLock().unlock();
}

// Not a plain getter: it activates an inactive session and makes its handle current.
TQR4SessionComponentManager* TQR4Session::Handle() {
    MakeCurrent();
    return FHandle;
}

// ---- Databases -----------------------------------------------------------------------

void TQR4Session::AddDatabase(TQR4Database* Database) {
    std::lock_guard guard(SessionLock());
    FDatabases.push_back(Database);
    // The handler runs with the session lock held and already sees the database in the list.
    DBNotification(dbAdd, Database);
}

void TQR4Session::RemoveDatabase(TQR4Database* Database) {
    std::lock_guard guard(SessionLock());
    auto it = std::find(FDatabases.begin(), FDatabases.end(), Database);
    // A database that is not in the list raises no event, so removing it twice notifies once.
    if (it == FDatabases.end()) return;
    FDatabases.erase(it);
    DBNotification(dbRemove, Database);
}

void TQR4Session::DBNotification(TQR4DatabaseEvent DBEvent, TQR4Database* Database) {
    if (FOnDBNotify) FOnDBNotify(DBEvent, Database);
}

// A database without a name can be found only if it is temporary; other unnamed ones are passed
// over, even for an empty search name.
TQR4Database* TQR4Session::FindDatabase(const std::string& DatabaseName) {
    std::lock_guard guard(SessionLock());
    for (TQR4Database* database : FDatabases)
        if ((!database->DatabaseName().empty() || database->Temporary()) &&
            SameNameText(database->DatabaseName(), DatabaseName))
            return database;
    return nullptr;
}

// A shared database of the given owner wins over one of the same name elsewhere; failing that, the
// whole list is searched by name alone.
TQR4Database* TQR4Session::FindDatabase(const std::string& DatabaseName, platform::TComponent* AOwner) {
    std::lock_guard guard(SessionLock());
    if (AOwner != nullptr)
        for (TQR4Database* database : FDatabases)
            if (database->Owner() == AOwner && database->HandleShared() &&
                SameNameText(database->DatabaseName(), DatabaseName))
                return database;
    return FindDatabase(DatabaseName);
}

TQR4BaseSession* TQR4Session::FindSharedHandle(const std::string& DatabaseName) {
    std::lock_guard guard(SessionLock());
    for (TQR4Database* database : FDatabases)
        if (database->Connected() && database->HandleShared() && SameNameText(database->DatabaseName(), DatabaseName))
            return database->Handle();
    return nullptr;
}

TQR4Database* TQR4Session::OpenDatabase(const std::string& DatabaseName) { return OpenDatabase(DatabaseName, nullptr); }

// Returns an opened database or null. After null, FLastOpenDatabaseError holds the cause if
// opening threw and is empty if the database simply does not exist. Errors while finding the
// database or setting up a new one are thrown instead.
TQR4Database* TQR4Session::OpenDatabase(const std::string& DatabaseName, platform::TComponent* AOwner) {
    FLastOpenDatabaseError.clear();
    TQR4Database* database = nullptr;
    // The lock covers the lookup only; it is released before the database is created and opened.
    LockSession(false);
    try {
        database = FindDatabase(DatabaseName, AOwner);
    } catch (...) {
        UnlockSession();
        throw;
    }
    UnlockSession();
    bool made = false;
    if (database == nullptr) {
        database = new TQR4Database(this);  // owned by the session
        made = true;
        try {
            database->SetDatabaseName(DatabaseName);
            // The name is compared exactly here, not through SameNameText as in the lookups.
            database->SetInMemory(DatabaseName == "MEMORY" || TQR4Database::MemoryDatabaseRegistered(DatabaseName));
            // Together with Temporary this lets CloseDatabase free the database once its reference
            // count is 0.
            database->SetKeepConnection(false);
            database->SetTemporary(true);
        } catch (...) {
            delete database;
            throw;
        }
    }
    try {
        const bool noFile = database->DatabaseFileNameAnsi().empty() && database->DatabaseFileNameUnicode().empty();
        // A local database with neither file name set has no file to look for, so it is opened
        // without asking Exists.
        if ((database->LocalDatabase() && noFile) || database->Exists()) {
            database->Open();
        } else {
            // Only a database made by this call is freed; one found in the list belongs to others
            // and stays.
            if (made) delete database;
            return nullptr;
        }
    } catch (const platform::Exception& e) {
        // The cause is kept for the caller's message; the answer stays nil.
        FLastOpenDatabaseError = e.Message();
        if (made) delete database;
        return nullptr;
    } catch (const std::exception& e) {
        FLastOpenDatabaseError = platform::Utf8ToWide(e.what());
        if (made) delete database;
        return nullptr;
    }
    return database;
}

// Gives back one reference. At zero, and unless the connection is to be kept, a temporary database
// is deleted and any other is closed but stays in the list.
void TQR4Session::CloseDatabase(TQR4Database* Database) {
    if (Database == nullptr) return;
    std::lock_guard guard(SessionLock());
    Database->DecRefCount();
    if (Database->RefCount() == 0 && !Database->KeepConnection()) {
        if (!Database->Temporary())
            Database->Close();
        else if (!Database->ComponentState().Contains(platform::csDestroying))
            delete Database;
    }
}

// Frees the temporary databases nobody holds a reference to; those in use and the permanent ones
// remain.
void TQR4Session::DropConnections() {
    std::lock_guard guard(SessionLock());
    for (size_t i = FDatabases.size(); i > 0; --i) {
        // Deleting may shorten the list by more than one, as when the session stops.
        if (i > FDatabases.size()) continue;
        TQR4Database* database = FDatabases[i - 1];
        if (database->Temporary() && database->RefCount() == 0) delete database;
    }
}

void TQR4Session::GetDatabaseNames(std::vector<std::string>& List) {
    std::lock_guard guard(SessionLock());
    List.clear();
    for (TQR4Database* database : FDatabases) List.push_back(database->DatabaseName());
    std::sort(List.begin(), List.end(),
              [](const std::string& a, const std::string& b) { return platform::CompareTextAnsi(a, b, true) < 0; });
}

void TQR4Session::GetTableNames(const std::string& DatabaseName, std::vector<std::string>& List) {
    List.clear();
    TQR4Database* database = OpenDatabase(DatabaseName);
    // The list stays empty, so a database that cannot be opened looks the same to the caller as
    // one without tables.
    if (database == nullptr) return;
    try {
        database->GetTablesList(&List);
    } catch (...) {
        // Returns the reference on failure too, so a temporary database does not outlive the call.
        CloseDatabase(database);
        throw;
    }
    CloseDatabase(database);
}

// ---- Names ---------------------------------------------------------------------------

void TQR4Session::SetSessionName(const std::string& Value) {
    // While names are automatic, only MakeAutoSessionName gets through, by raising
    // FUpdatingAutoSessionName.
    if (FAutoSessionName && !FUpdatingAutoSessionName)
        SessionError(u"Cannot modify SessionName while AutoSessionName is enabled");
    if (Active()) SessionError(u"Cannot perform this operation on an active session");
    // An empty name skips the duplicate check: FindSession would answer it with the default
    // session and report a clash that is none.
    if (!Value.empty()) {
        TQR4Session* other = Sessions() != nullptr ? Sessions()->FindSession(Value) : nullptr;
        // Setting a session's own name again is allowed.
        if (other != nullptr && other != this)
            platform::DatabaseErrorFmt(u"Duplicate session name '%s'", {Value}, this);
    }
    FSessionName = Value;
}

// Turning it on requires an inactive session that is the only one on its owner, the counterpart of
// the test in CheckedSessionOwner. Turning it off returns the number but keeps the last name made.
void TQR4Session::SetAutoSessionName(bool Value) {
    if (Value == FAutoSessionName) return;
    if (Value) {
        if (Active()) SessionError(u"Cannot perform this operation on an active session");
        if (platform::TComponent* owner = Owner(); owner != nullptr)
            for (int i = 0; i < owner->ComponentCount(); ++i) {
                auto* other = dynamic_cast<TQR4Session*>(owner->Components(i));
                if (other != nullptr && other != this)
                    SessionError(
                        u"Cannot enable AutoSessionName property with more than one session on a form or data-module");
            }
        {
            std::lock_guard guard(SessionLock());
            FSessionNumber = Sessions()->TakeSessionNumber();
        }
        FAutoSessionName = true;
        MakeAutoSessionName();
        return;
    }
    {
        std::lock_guard guard(SessionLock());
        Sessions()->ReleaseSessionNumber(FSessionNumber);
        FSessionNumber = -1;
    }
    FAutoSessionName = false;
}

void TQR4Session::MakeAutoSessionName() {
    // The number is stored from 0 and shown from 1: a component named Main with FSessionNumber 0
    // becomes Main_1.
    const auto text = platform::Format(u"%s_%d", {Name(), FSessionNumber + 1});
    FUpdatingAutoSessionName = true;
    try {
        SetSessionName(platform::WideToAnsi(text.value_or(u"")));
    } catch (...) {
        // Lowered on failure as well, or later calls of SetSessionName would slip past the guard.
        FUpdatingAutoSessionName = false;
        throw;
    }
    FUpdatingAutoSessionName = false;
    UpdateAutoSessionName();
}

// Brings components already on the owner to the new name; those added later are handled by
// Notification. Without an owner there are none to reach.
void TQR4Session::UpdateAutoSessionName() {
    platform::TComponent* owner = Owner();
    if (owner == nullptr) return;
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        platform::TComponent* component = owner->Components(i);
        if (auto* database = dynamic_cast<TQR4Database*>(component); database != nullptr) {
            if (!SameNameText(database->SessionName(), FSessionName)) database->SetSessionNameDirect(FSessionName);
        } else {
            BringDataSetToSessionName(component);
        }
    }
}

void TQR4Session::SetName(const std::u16string& Value) {
    // The base class comes first, because MakeAutoSessionName builds the session name from Name().
    platform::TComponent::SetName(Value);
    if (FAutoSessionName) MakeAutoSessionName();
}

void TQR4Session::Notification(platform::TComponent* AComponent, platform::TOperation Operation) {
    platform::TComponent::Notification(AComponent, Operation);
    // Only insertions matter, and the session skips the notice about itself.
    if (!FAutoSessionName || Operation != platform::opInsert || AComponent == this) return;
    if (auto* database = dynamic_cast<TQR4Database*>(AComponent); database != nullptr)
        database->SetSessionDirect(this);
    else
        BringDataSetToSessionName(AComponent);
}

// Accepts any component and ignores those that are not datasets, so both callers can pass on
// whatever is not a database. A dataset already on this name is not set again.
void TQR4Session::BringDataSetToSessionName(platform::TComponent* Component) {
    auto* dataSet = dynamic_cast<TQR4DataSet*>(Component);
    if (dataSet != nullptr && !SameNameText(dataSet->SessionName(), FSessionName))
        dataSet->SetSessionName(FSessionName);
}

}  // namespace qr4
