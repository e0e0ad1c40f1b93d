/*
 * Keeps the list of sessions and runs a session's life: its name, its activation, the database
 * components opened through it and its shutdown. A session adds itself to the list when
 * constructed and leaves it when destroyed. Activation gives it a manager token in FHandle; the
 * default session goes first, because its activation starts the engine. Two locks are involved,
 * the process-wide session lock for tokens and databases and the list's FLock for sessions and
 * numbers; CurrentSession and SetAutoSessionName take the session lock first. A successful
 * DoOpenDatabase is paired with a CloseDatabase, which closes or frees the component once its use
 * count is zero.
 */
#include "qrd/components/QRDSessions.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "platform/text/CodePage.h"
#include "platform/text/Collation.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/core/base/QRDBase.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidSessionName = 64814;    // "Invalid session name '%s'"

// Identical bytes are settled without the text comparison; names that differ in bytes can still
// count as the same name through CompareTextAnsi.
bool SameName(const std::string& A, const std::string& B) {
    if (A.size() == B.size() && A == B) return true;
    return platform::CompareTextAnsi(A, B, true) == 0;
}

// Holds the session lock while the scope lives.
using SessionLockGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace

// ---- TQRDSessionList ------------------------------------------------------------

TQRDSessionList::~TQRDSessionList() {
    // Deletes from the back, reading the list afresh each round because a session's destructor
    // changes it.
    for (;;) {
        TQRDSession* last = nullptr;
        {
            std::lock_guard guard(FLock);
            if (FSessions.empty()) break;
            last = FSessions.back();
        }
        // FLock is not held here: the destructor calls RemoveSession, which takes FLock, and may
        // take the session lock, which CurrentSession takes before FLock.
        delete last;  // leaves the list itself
        std::lock_guard guard(FLock);
        // A session removes itself through QRDMain::SessionList(), which may be null by now.
        // Dropping the entry here keeps the loop from deleting the same pointer twice. The pointer
        // is only compared, not followed.
        if (!FSessions.empty() && FSessions.back() == last) FSessions.pop_back();
    }
}

int32_t TQRDSessionList::Count() const {
    std::lock_guard guard(FLock);
    return static_cast<int32_t>(FSessions.size());
}

// Returns null for an index out of range. Count and Sessions lock separately, so an index taken
// from Count can be out of range by the time it is used.
TQRDSession* TQRDSessionList::Sessions(int32_t Index) const {
    std::lock_guard guard(FLock);
    if (Index < 0 || Index >= static_cast<int32_t>(FSessions.size())) return nullptr;
    return FSessions[static_cast<size_t>(Index)];
}

// Finds the active session whose token is the engine's current one; null when the engine is not
// started or no listed session matches. The session lock keeps the current token from being
// switched by SetActive or LockSession during the search.
TQRDSession* TQRDSessionList::CurrentSession() const {
    SessionLockGuard sessionLock(QRDMain::SessionLock());
    if (!QRDMain::EngineStarted()) return nullptr;
    TQRDSessionComponentManager* current = QRDMain::GetCurrentSessionManager();
    std::lock_guard guard(FLock);
    for (TQRDSession* session : FSessions)
        if (session->Active() && session->Token() == current) return session;
    return nullptr;
}

void TQRDSessionList::SetCurrentSession(TQRDSession* Value) {
    // Handle is called for its side effect: it activates the session if needed and makes its token
    // current. A null Value leaves the current session as it is.
    if (Value != nullptr) (void)Value->Handle();
}

void TQRDSessionList::AddSession(TQRDSession* Session) {
    std::lock_guard guard(FLock);
    // The session that enters an empty list becomes the default one, which later decides in
    // StartSession who starts and stops the engine.
    if (FSessions.empty()) Session->SetDefault(true);
    FSessions.push_back(Session);
}

void TQRDSessionList::RemoveSession(TQRDSession* Session) {
    std::lock_guard guard(FLock);
    auto at = std::find(FSessions.begin(), FSessions.end(), Session);
    if (at != FSessions.end()) FSessions.erase(at);
}

TQRDSession* TQRDSessionList::FindSession(const std::string& SessionName) const {
    // An empty name stands for the default session, so it is answered before the list is searched.
    // SetSessionName has to allow for this.
    if (SessionName.empty()) return QRDMain::DefaultSession();
    std::lock_guard guard(FLock);
    for (TQRDSession* session : FSessions)
        if (SameName(session->SessionName(), SessionName)) return session;
    return nullptr;
}

// Like FindSession, but a name without a session raises instead of giving null.
TQRDSession* TQRDSessionList::GetSession(const std::string& SessionName) const {
    TQRDSession* session = FindSession(SessionName);
    if (session == nullptr) RaiseQRDError(QRDErrInvalidSessionName, MsgInvalidSessionName, {SessionName});
    return session;
}

void TQRDSessionList::GetSessionNames(std::vector<std::string>& List) const {
    List.clear();
    std::lock_guard guard(FLock);
    for (TQRDSession* session : FSessions) List.push_back(session->SessionName());
}

TQRDSession* TQRDSessionList::OpenSession(const std::string& SessionName) {
    TQRDSession* session = FindSession(SessionName);
    if (session == nullptr) {
        // The new session has no owner; the list it joined in its constructor holds it and frees
        // it in its destructor. Until release, a name refused by SetSessionName destroys it again.
        auto made = std::make_unique<TQRDSession>(nullptr);
        made->SetSessionName(SessionName);
        session = made.release();
    }
    session->SetActive(true);
    return session;
}

// Hands out the lowest free number. With slots {true, false, true} it returns 1 and marks that
// slot; with {true, true} nothing is free, so a third slot is appended and 2 is returned.
int32_t TQRDSessionList::TakeSessionNumber() {
    std::lock_guard guard(FLock);
    auto clear = std::find(FSessionNumbers.begin(), FSessionNumbers.end(), false);
    const auto number = static_cast<int32_t>(clear - FSessionNumbers.begin());
    if (clear == FSessionNumbers.end())
        FSessionNumbers.push_back(true);
    else
        *clear = true;
    return number;
}

void TQRDSessionList::ReleaseSessionNumber(int32_t Number) {
    std::lock_guard guard(FLock);
    // A number outside the pool, such as the -1 of a session without one, is ignored.
    if (Number >= 0 && Number < static_cast<int32_t>(FSessionNumbers.size()))
        FSessionNumbers[static_cast<size_t>(Number)] = false;
}

// ---- TQRDSession ----------------------------------------------------------------

// The owner's sessions are checked before the component joins the owner.
platform::TComponent* TQRDSession::CheckedOwner(platform::TComponent* AOwner) {
    // Self is null because the new component is not among the owner's components yet; a refusal
    // here raises before the base class is built.
    CheckSessionCount(AOwner, false, nullptr);
    return AOwner;
}

TQRDSession::TQRDSession(platform::TComponent* AOwner) : platform::TComponent(CheckedOwner(AOwner)) {
    if (TQRDSessionList* list = QRDMain::SessionList()) list->AddSession(this);
}

TQRDSession::~TQRDSession() {
    Destroying();
    // Set before the shutdown below, so that a CloseDatabase reached from it does not delete a
    // component that this destructor frees itself.
    FDestroying = true;
    try {
        // A failing shutdown must not leave the destructor, so the error is dropped and the
        // cleanup goes on.
        SetActive(false);
    } catch (...) {
    }
    if (FAutoSessionName && FSessionNumber >= 0) {
        // The number returns to the pool for the next auto-named session.
        if (TQRDSessionList* list = QRDMain::SessionList()) list->ReleaseSessionNumber(FSessionNumber);
        FSessionNumber = -1;
    }
    // The database components it made go with it; the others are detached.
    while (!FDatabases.empty()) {
        TQRDDatabase* database = FDatabases.back();
        if (database->Owner() == this) {
            delete database;  // removes itself from FDatabases
        } else {
            // Taken off the list before Close, so the loop moves on even when closing raises. A
            // database owned elsewhere outlives the session and therefore must lose both its
            // session pointer and its session name.
            FDatabases.pop_back();
            try {
                database->Close();
            } catch (...) {
            }
            database->SetSessionDirect(nullptr);
            database->SetSessionNameDirect(std::string());
        }
        if (!FDatabases.empty() && FDatabases.back() == database) FDatabases.pop_back();
    }
    if (TQRDSessionList* list = QRDMain::SessionList()) list->RemoveSession(this);
}

void TQRDSession::SetName(const std::u16string& Value) {
    platform::TComponent::SetName(Value);
    // The automatic name is built from the component name, so a rename has to rebuild it and pass
    // it on to the owner's other components.
    if (FAutoSessionName) UpdateAutoSessionName();
}

void TQRDSession::Loaded() {
    platform::TComponent::Loaded();
    // Databases and datasets streamed in with the session may carry another session name, so they
    // are brought into line before activation.
    if (FAutoSessionName) UpdateAutoSessionNames();
    // Carries out the activation that SetActive could only note down while the component was
    // loading.
    if (FStreamedActive) SetActive(true);
}

void TQRDSession::Notification(platform::TComponent* AComponent, platform::TOperation Operation) {
    platform::TComponent::Notification(AComponent, Operation);
    // Only insertions matter here: a component added after the automatic name was set would
    // otherwise miss it, since UpdateAutoSessionNames covers just those present when it runs.
    if (Operation != platform::opInsert || !FAutoSessionName) return;
    if (auto* database = dynamic_cast<TQRDDatabase*>(AComponent)) {
        if (database->Session() != this) database->SetSessionName(FSessionName);
    } else if (auto* dataSet = dynamic_cast<TQRDBoundDataSet*>(AComponent)) {
        dataSet->TakeAutoSessionName(FSessionName, false);
    }
}

// Keeps automatic naming to owners with a single session. With AutoName true, one other session is
// enough to raise; with false, another session raises only if it has AutoSessionName on. Self is
// skipped, and without an owner there is nothing to check.
void TQRDSession::CheckSessionCount(platform::TComponent* AOwner, bool AutoName, const TQRDSession* Self) {
    if (AOwner == nullptr) return;
    for (int i = 0; i < AOwner->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TQRDSession*>(AOwner->Components(i));
        if (other == nullptr || other == Self) continue;
        if (AutoName)
            platform::DatabaseError(u"Cannot enable AutoSessionName property with more than one session on a "
                                    u"form or data-module",
                                    Self);
        if (other->AutoSessionName())
            platform::DatabaseErrorFmt(u"Cannot add a session to the form or data-module while session '%s' has "
                                       u"AutoSessionName enabled",
                                       {other->Name()}, Self);
    }
}

void TQRDSession::CheckInactive() {
    if (Active()) platform::DatabaseError(u"Cannot perform this operation on an active session", this);
}

void TQRDSession::SetSessionName(const std::string& Value) {
    // FUpdatingAutoSessionName lets the session's own update through while callers are refused.
    if (FAutoSessionName && !FUpdatingAutoSessionName)
        platform::DatabaseError(u"Cannot modify SessionName while AutoSessionName is enabled", this);
    CheckInactive();
    // The empty name skips the duplicate check because FindSession would answer it with the
    // default session and report a false duplicate. Finding this session itself is allowed, so a
    // name can be set again or changed in spelling only.
    if (!Value.empty()) {
        TQRDSessionList* list = QRDMain::SessionList();
        TQRDSession* other = list != nullptr ? list->FindSession(Value) : nullptr;
        if (other != nullptr && other != this)
            platform::DatabaseErrorFmt(u"Duplicate session name '%s'", {Value}, this);
    }
    FSessionName = Value;
}

// Turning it on takes a number from the pool and builds the name from it; turning it off gives the
// number back and leaves SessionName as it was.
void TQRDSession::SetAutoSessionName(bool Value) {
    if (Value == FAutoSessionName) return;
    TQRDSessionList* list = QRDMain::SessionList();
    if (Value) {
        // Both checks come before a number is taken, so a refusal leaves nothing to undo.
        CheckInactive();
        CheckSessionCount(Owner(), true, this);
        FSessionNumber = -1;
        {
            SessionLockGuard guard(QRDMain::SessionLock());
            if (list != nullptr) FSessionNumber = list->TakeSessionNumber();
        }
        FAutoSessionName = true;
        try {
            UpdateAutoSessionName();
        } catch (...) {
            // A name that cannot be set, for example a duplicate, undoes the number and the flag,
            // so the session is as it was before the call.
            if (list != nullptr) list->ReleaseSessionNumber(FSessionNumber);
            FSessionNumber = -1;
            FAutoSessionName = false;
            throw;
        }
        return;
    }
    if (FSessionNumber >= 0) {
        SessionLockGuard guard(QRDMain::SessionLock());
        if (list != nullptr) list->ReleaseSessionNumber(FSessionNumber);
        FSessionNumber = -1;
    }
    FAutoSessionName = false;
}

void TQRDSession::UpdateAutoSessionName() {
    FUpdatingAutoSessionName = true;
    try {
        // Numbers count from 0 but names from 1: a component named Main with number 0 becomes
        // "Main_1".
        auto name = platform::Format(u"%s_%d", {Name(), FSessionNumber + 1});
        SetSessionName(platform::WideToAnsi(name.value_or(u"")));
    } catch (...) {
        // The flag must drop on failure too, or callers could afterwards change the name despite
        // AutoSessionName.
        FUpdatingAutoSessionName = false;
        throw;
    }
    FUpdatingAutoSessionName = false;
    UpdateAutoSessionNames();
}

void TQRDSession::UpdateAutoSessionNames() {
    platform::TComponent* owner = Owner();
    if (owner == nullptr) return;
    for (int i = 0; i < owner->ComponentCount(); ++i) {
        platform::TComponent* component = owner->Components(i);
        if (auto* database = dynamic_cast<TQRDDatabase*>(component)) {
            if (!SameName(database->SessionName(), FSessionName)) database->SetSessionNameDirect(FSessionName);
        } else if (auto* dataSet = dynamic_cast<TQRDBoundDataSet*>(component)) {
            dataSet->TakeAutoSessionName(FSessionName, true);
        }
    }
}

void TQRDSession::SetActive(bool Value) {
    // While streaming, other properties such as the session name may not be set yet, so the wish
    // is stored for Loaded.
    if (ComponentState().Contains(platform::csLoading)) {
        FStreamedActive = Value;
        return;
    }
    if (Value == Active()) return;
    SessionLockGuard guard(QRDMain::SessionLock());
    StartSession(Value);
}

void TQRDSession::StartSession(bool Value) {
    if (Value) {
        // The handler runs before the name is checked, so it can still supply a session name.
        if (FOnStartup) FOnStartup(this);
        if (FSessionName.empty()) platform::DatabaseError(u"Session name missing", this);
        TQRDSession* defaultSession = QRDMain::DefaultSession();
        // The default session starts the engine, so it has to be active before another session
        // asks for a manager.
        if (defaultSession != this && defaultSession != nullptr) defaultSession->SetActive(true);
        if (FDefault) {
            QRDMain::StartEngine();
            // The default session adopts the manager that is current once the engine has started;
            // other sessions get one of their own.
            FHandle = QRDMain::GetCurrentSessionManager();
        } else {
            FHandle = QRDMain::NewSessionManager();
        }
        return;
    }
    // The databases below are closed with this session's token current, whichever session was
    // current before.
    QRDMain::SetCurrentSessionManager(FHandle);
    for (size_t i = FDatabases.size(); i-- > 0;) {
        // Deleting or closing one database may remove others as well. If handling index 2 of three
        // leaves one entry, index 1 is skipped and index 0 is still handled.
        if (i >= FDatabases.size()) continue;
        TQRDDatabase* database = FDatabases[i];
        if (database->Temporary() && database->Owner() == this)
            delete database;
        else
            database->Close();
    }
    if (FDefault) {
        QRDMain::StopEngine();
    } else {
        QRDMain::FreeSessionManager(FHandle);
        // The freed token never stays current: the default session's is, or none.
        TQRDSession* defaultSession = QRDMain::DefaultSession();
        QRDMain::SetCurrentSessionManager(defaultSession != nullptr ? defaultSession->FHandle : nullptr);
    }
    FHandle = nullptr;
}

void TQRDSession::MakeCurrent() {
    // An inactive session is activated first, and then made current as well.
    if (FHandle == nullptr) SetActive(true);
    QRDMain::SetCurrentSessionManager(FHandle);
}

// Every take locks the process-wide lock (it is re-entrant), so the count and its owner
// change only under it: a second thread waits for the lock instead of joining the first
// thread's count, which left the lock held by a thread that had given its count back.
void TQRDSession::LockSession(bool /*WriteMode*/) {
    QRDMain::SessionLock().lock();
    // Only the outermost take makes the session current. Nested takes just raise the count: two
    // LockSession calls bring it to 2 and need two UnlockSession calls.
    if (FLockCount++ > 0) return;
    FLockOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    try {
        MakeCurrent();
    } catch (...) {
        // The owner was stored before MakeCurrent, so this call is accepted and gives back both
        // the count and the lock.
        UnlockSession();
        throw;
    }
}

// An unlock by a thread that holds no count of this session is ignored.
void TQRDSession::UnlockSession() {
    // Relaxed order is enough: a thread can read its own id here only if it stored it itself and
    // has not cleared it since, and the count is touched only with the lock held.
    if (FLockOwner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    // The owner is cleared before the lock is released; done afterwards, it could wipe the id
    // stored by the next thread.
    if (--FLockCount == 0) FLockOwner.store(std::thread::id(), std::memory_order_relaxed);
    QRDMain::SessionLock().unlock();
}

// More than a getter: it activates an inactive session and makes it the current one.
TQRDSessionComponentManager* TQRDSession::Handle() {
    SessionLockGuard guard(QRDMain::SessionLock());
    MakeCurrent();
    return FHandle;
}

void TQRDSession::AddDatabase(TQRDDatabase* Database) {
    {
        SessionLockGuard guard(QRDMain::SessionLock());
        FDatabases.push_back(Database);
    }
    // Sent after this method's own hold on the lock has ended, whereas RemoveDatabase notifies
    // with the lock still held.
    DBNotify(dbAdd, Database);
}

void TQRDSession::RemoveDatabase(TQRDDatabase* Database) {
    SessionLockGuard guard(QRDMain::SessionLock());
    auto at = std::find(FDatabases.begin(), FDatabases.end(), Database);
    if (at != FDatabases.end()) FDatabases.erase(at);
    DBNotify(dbRemove, Database);
}

void TQRDSession::DBNotify(TQRDDatabaseEvent Event, TQRDDatabase* Param) {
    if (FOnDBNotify) FOnDBNotify(Event, Param);
}

int32_t TQRDSession::DatabaseCount() {
    SessionLockGuard guard(QRDMain::SessionLock());
    return static_cast<int32_t>(FDatabases.size());
}

// Null for an index out of range. The lock covers just the lookup, so a caller that must keep the
// component alive has to hold the session lock around its use.
TQRDDatabase* TQRDSession::Databases(int32_t Index) {
    SessionLockGuard guard(QRDMain::SessionLock());
    if (Index < 0 || Index >= static_cast<int32_t>(FDatabases.size())) return nullptr;
    return FDatabases[static_cast<size_t>(Index)];
}

// Matches on name and on the InMemory and Temporary flags, whether the database is open or not.
// Taking the lock through LockSession also activates the session.
TQRDDatabase* TQRDSession::DoFindDatabase(const std::string& Name, bool InMemory, bool Temporary,
                                          platform::TComponent* AOwner) {
    LockSession(false);
    TQRDDatabase* found = nullptr;
    auto matches = [&](TQRDDatabase* database) {
        return database->Temporary() == Temporary && database->InMemory() == InMemory &&
               SameName(database->DatabaseName(), Name);
    };
    try {
        // An owner's own database with a shared handle is preferred; the second pass then accepts
        // the first match regardless of owner or sharing.
        if (AOwner != nullptr)
            for (TQRDDatabase* database : FDatabases)
                if (database->Owner() == AOwner && database->HandleShared() && matches(database)) {
                    found = database;
                    break;
                }
        if (found == nullptr)
            for (TQRDDatabase* database : FDatabases)
                if (matches(database)) {
                    found = database;
                    break;
                }
    } catch (...) {
        UnlockSession();
        throw;
    }
    UnlockSession();
    return found;
}

TQRDDatabase* TQRDSession::DoOpenDatabase(const std::string& Name, bool InMemory, bool Temporary,
                                          platform::TComponent* AOwner) {
    // Found and opened (its use counted) under the lock, so that no other thread's
    // CloseDatabase frees the component in between.
    SessionLockGuard guard(QRDMain::SessionLock());
    TQRDDatabase* database = DoFindDatabase(Name, InMemory, Temporary, AOwner);
    std::unique_ptr<TQRDDatabase> made;
    if (database == nullptr) {
        // Held by the unique_ptr until the open succeeds, so each early return frees a component
        // made here, while one that was found stays. This session is its owner, which is what
        // later lets CloseDatabase delete it when it is temporary.
        made = std::make_unique<TQRDDatabase>(this);
        made->SetSkipDatabaseNameCheck(true);
        made->SetTemporary(Temporary);
        made->SetInMemory(InMemory);
        made->SetDatabaseName(Name);
        made->SetSkipDatabaseNameCheck(false);
        if (Name == "MEMORY" || FindDatabaseData(true, false, Name, std::u16string()) != nullptr)
            made->SetInMemory(true);
        // Without this, CloseDatabase would leave the connection open after the last use.
        made->SetKeepConnection(false);
        database = made.get();
    }
    try {
        // A local database without a file name can be opened when it is in memory or temporary;
        // otherwise it must exist, as must one with a file name or a non-local one. Nothing is
        // created here for a missing database: the caller gets null.
        if (database->LocalDatabase() && database->DatabaseFileNameAnsi().empty() &&
            database->DatabaseFileNameUnicode().empty()) {
            if (!database->InMemory() && !database->Temporary() && !database->Exists()) {
                return nullptr;  // made is freed
            }
            database->Open();
        } else if (database->Exists()) {
            database->Open();
        } else {
            return nullptr;
        }
    } catch (const std::exception&) {
        return nullptr;  // the open failed: the component made here goes
    }
    (void)made.release();  // now owned by this session as a component
    return database;
}

// Considers connected databases with a shared handle and returns null if none fits. No use is
// counted, so the handle is good only while that database stays connected.
TQRDBaseSession* TQRDSession::FindSharedHandle(const std::string& Name, bool InMemory, bool Temporary) {
    LockSession(false);
    TQRDBaseSession* handle = nullptr;
    for (TQRDDatabase* database : FDatabases)
        if (database->Connected() && database->HandleShared() && database->Temporary() == Temporary &&
            database->InMemory() == InMemory && SameName(database->DatabaseName(), Name)) {
            handle = database->Handle();
            break;
        }
    UnlockSession();
    return handle;
}

void TQRDSession::CloseDatabase(TQRDDatabase* Database) {
    if (Database == nullptr) return;
    SessionLockGuard guard(QRDMain::SessionLock());
    const int32_t count = Database->ReleaseRef();
    // Other users, or KeepConnection, keep the database open.
    if (count != 0 || Database->KeepConnection()) return;
    if (Database->Temporary() && Database->Owner() == this) {
        // During destruction the component is left for the destructor's own loop to free.
        if (!FDestroying) delete Database;
    } else {
        Database->Close();
    }
}

// Frees the session's own temporary databases that nobody uses, such as those CloseDatabase left
// open because of KeepConnection. Databases in use or owned elsewhere stay.
void TQRDSession::DropConnections() {
    LockSession(false);
    try {
        for (size_t i = FDatabases.size(); i-- > 0;) {
            if (i >= FDatabases.size()) continue;
            TQRDDatabase* database = FDatabases[i];
            if (database->Temporary() && database->RefCount() == 0 && database->Owner() == this) delete database;
        }
    } catch (...) {
        UnlockSession();
        throw;
    }
    UnlockSession();
}

void TQRDSession::GetDatabaseNames(std::vector<std::string>& List) {
    LockSession(false);
    std::vector<std::string> names;
    for (TQRDDatabase* database : FDatabases) names.push_back(database->DatabaseName());
    UnlockSession();
    // Sorting works on the copied names and needs no lock; the order uses the same comparison as
    // SameName.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return platform::CompareTextAnsi(a, b, true) < 0; });
    List = std::move(names);
}

// An empty list can mean that the database has no tables or that it could not be opened. Once
// opened, the database is closed again on both paths, so its use count stays balanced.
void TQRDSession::GetTableNames(const std::string& DatabaseName, bool InMemory, bool Temporary,
                                std::vector<std::u16string>& List) {
    List.clear();
    TQRDDatabase* database = OpenDatabase(DatabaseName, InMemory, Temporary);
    if (database == nullptr) return;
    try {
        if (database->Handle() != nullptr) database->GetTablesList(&List);
    } catch (...) {
        CloseDatabase(database);
        throw;
    }
    CloseDatabase(database);
}

TQRDDatabase* TQRDSession::OpenDatabase(const std::string& DatabaseName, bool InMemory, bool Temporary) {
    // With no owner given, the search skips the pass that prefers an owner's databases.
    return DoOpenDatabase(DatabaseName, InMemory, Temporary, nullptr);
}

}  // namespace qrd
