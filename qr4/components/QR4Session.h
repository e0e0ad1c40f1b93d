#pragma once
// The components' start-up and shut-down, the session list and the session component.
//
// A program, the converter and each test fixture start the components explicitly
// (QR4ComponentsStartup, or a TQR4ComponentsStartupGuard); nothing is made by a static
// initialiser. The start-up starts the engine's lower units, registers the expression
// creator, and makes the dataset list, the registry of database objects with "MEMORY"
// and "TEMP", the session list and the default session "Default".
//
// Locks: the process-wide session lock is one recursive mutex; each session counts its
// own entries, so nested LockSession calls of one session enter it once. The session
// list and the dataset list have plain mutexes of their own; the registry of database
// objects its own re-entrant lock. A component, its datasets and editors serve one
// thread at a time; two sessions on two threads, each with its own database component,
// may work on one file at once. A session's list of database components is read and
// changed under the session lock (components join the default session when made).
//
// Ownership: a session made with an owner belongs to the owner; one made without owner
// belongs to its creator (delete frees it and takes it off the list), and those still
// listed at shut-down are freed by the shut-down. Sessions made by OpenSession have no
// owner and are freed at shut-down.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/db/Component.h"

namespace qr4 {

class TQR4Database;
class TQR4DataSet;
class TQR4Session;
class TQR4BaseSession;

// The events a session hears of its database components (OnDBNotify).
enum TQR4DatabaseEvent : uint8_t { dbOpen, dbClose, dbAdd, dbRemove };

using TQR4DatabaseNotifyEvent = std::function<void(TQR4DatabaseEvent DBEvent, TQR4Database* Param)>;
using TQR4SessionNotifyEvent = std::function<void(TQR4Session& Sender)>;

inline constexpr int32_t QR4ErrInvalidSessionName = 20002;
inline constexpr int32_t QR4ErrEngineNotInitialized = 20007;

// ---- Start-up ------------------------------------------------------------------------

// The unit's initialization. A second start-up without shut-down only counts; the last
// shut-down runs the finalization: the sessions are freed last first (the default one
// stopping the engine), the database objects left in the registry are freed, then the
// registry and the dataset list.
void QR4ComponentsStartup();
void QR4ComponentsShutdown();
bool QR4ComponentsStarted();

// Starts the components for its lifetime.
class TQR4ComponentsStartupGuard {
public:
    TQR4ComponentsStartupGuard() { QR4ComponentsStartup(); }
    // An error of the shut-down is dropped here; call QR4ComponentsShutdown to see it.
    ~TQR4ComponentsStartupGuard() {
        try {
            QR4ComponentsShutdown();
        } catch (...) {
        }
    }
    TQR4ComponentsStartupGuard(const TQR4ComponentsStartupGuard&) = delete;
    TQR4ComponentsStartupGuard& operator=(const TQR4ComponentsStartupGuard&) = delete;
};

// "4.97 ": the version formatted with "." whatever the locale, and one blank.
std::string CurrentVersionText();

// ---- The engine handle ---------------------------------------------------------------

// A plain object without fields: the identity ("handle") of an active session. Engine
// session handles record the manager of the session that made them.
class TQR4SessionComponentManager {};

// Marks the engine started and makes a new manager the current session handle.
void StartEngine();
// Clears the mark and frees the current session handle.
void StopEngine();
bool EngineStarted();
// The current session handle; 20007 "Database Engine is not initialized" before start.
TQR4SessionComponentManager* GetEngineHandle();
void SetCurrentSessionHandle(TQR4SessionComponentManager* Handle);
TQR4SessionComponentManager* CurrentSessionHandle();

// The session list and the default session; nil outside start-up and shut-down.
class TQR4SessionList;
TQR4SessionList* Sessions();
TQR4Session* DefaultSession();

// The process-wide session lock (recursive). Entries counts every time a session
// entered it from outside (nested LockSession calls of one session count once).
std::recursive_mutex& SessionLock();
int64_t SessionLockEntries();

// ---- The dataset list ----------------------------------------------------------------

// Every dataset component of this engine registers itself while it exists.
void RegisterDataSet(TQR4DataSet* DataSet);
void UnregisterDataSet(TQR4DataSet* DataSet);
int32_t DataSetListCount();

// ---- Session list --------------------------------------------------------------------

class TQR4SessionList {
public:
    TQR4SessionList();
    // Frees every session still listed, last first.
    ~TQR4SessionList();
    TQR4SessionList(const TQR4SessionList&) = delete;
    TQR4SessionList& operator=(const TQR4SessionList&) = delete;

    // An empty name gives the default session; else the first session whose name
    // equals SessionName, case-insensitive in the user's locale; nil when none.
    TQR4Session* FindSession(const std::string& SessionName);
    // Every session's name, in list order.
    void GetSessionNames(std::vector<std::string>& List);
    // FindSession, else a new session without owner named SessionName; then activated.
    TQR4Session* OpenSession(const std::string& SessionName);
    int32_t Count();
    // The first session whose handle is the current session handle, or nil.
    TQR4Session* CurrentSession();
    void SetCurrentSession(TQR4Session* Value);

    // ---- For the session and database components ------------------------------------
    // The first listed session becomes the default one.
    void AddSession(TQR4Session* Session);
    void RemoveSession(TQR4Session* Session);
    // FindSession, raising 20002 "Invalid session name '%s'" for an unknown name.
    TQR4Session* GetSession(const std::string& SessionName);
    // Frees every listed session, last first.
    void FreeAllSessions();
    // The lowest number no automatic name holds, now taken; and giving one back.
    int32_t TakeSessionNumber();
    void ReleaseSessionNumber(int32_t Number);

private:
    std::mutex FLock;
    std::vector<TQR4Session*> FSessions;
    std::vector<bool> FSessionNumbers;
};

// ---- Session -------------------------------------------------------------------------

class TQR4Session : public platform::TComponent {
public:
    // Checks the automatic-name rule against AOwner ("Cannot add a session to the form
    // or data-module while session '%s' has AutoSessionName enabled"), then registers
    // in the session list; inactive.
    explicit TQR4Session(platform::TComponent* AOwner);
    // Deactivates (errors dropped), leaves the session list.
    ~TQR4Session() override;
    std::string ClassName() const override { return "TQR4Session"; }

    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool Active() const { return FHandle != nullptr; }
    // Starting: OnStartup, "Session name missing", the default session first, then the
    // engine (default session) or an own manager. Stopping: the databases last first,
    // temporary ones freed and the others closed; the default session stops the engine.
    void SetActive(bool Value);

    // The database component of that name (found, or a temporary one made and opened);
    // nil when none opens. OpenDatabase of an owner looks for a shared one of the owner
    // first.
    TQR4Database* OpenDatabase(const std::string& DatabaseName);
    TQR4Database* OpenDatabase(const std::string& DatabaseName, platform::TComponent* AOwner);
    // Lowers the reference count; at 0 without KeepConnection a database is closed, a
    // temporary one freed.
    void CloseDatabase(TQR4Database* Database);
    TQR4Database* FindDatabase(const std::string& DatabaseName);
    TQR4Database* FindDatabase(const std::string& DatabaseName, platform::TComponent* AOwner);
    // Frees every temporary database whose reference count is 0.
    void DropConnections();
    // Every database's name, sorted.
    void GetDatabaseNames(std::vector<std::string>& List);
    void GetTableNames(const std::string& DatabaseName, std::vector<std::string>& List);

    // Enters the process-wide session lock once per session (nested calls count), then
    // makes the session current. UnlockSession leaves it when the count drops to 0.
    void LockSession(bool WriteMode);
    void UnlockSession();
    int32_t LockCount() const { return FLockCount; }

    // Makes the session current and returns its handle (activating it when needed).
    TQR4SessionComponentManager* Handle();
    int32_t DatabaseCount() const { return static_cast<int32_t>(FDatabases.size()); }
    TQR4Database* Databases(int32_t Index) const { return FDatabases.at(static_cast<size_t>(Index)); }
    bool IsDefault() const { return FDefault; }

    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool Value);
    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool Value) { FKeepConnections = Value; }
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value);
    const TQR4SessionNotifyEvent& OnStartup() const { return FOnStartup; }
    void SetOnStartup(TQR4SessionNotifyEvent Value) { FOnStartup = std::move(Value); }
    const TQR4DatabaseNotifyEvent& OnDBNotify() const { return FOnDBNotify; }
    void SetOnDBNotify(TQR4DatabaseNotifyEvent Value) { FOnDBNotify = std::move(Value); }

    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;
    void SetName(const std::u16string& Value) override;

    // ---- For the database component -------------------------------------------------
    void AddDatabase(TQR4Database* Database);
    void RemoveDatabase(TQR4Database* Database);
    void DBNotification(TQR4DatabaseEvent DBEvent, TQR4Database* Database);
    // The handle of the first connected database of this session with that name
    // (case-insensitive) and HandleShared set, or nil.
    TQR4BaseSession* FindSharedHandle(const std::string& DatabaseName);
    // Makes the session current (its handle the current session handle).
    void MakeCurrent();
    // The message of the error that stopped the last OpenDatabase, empty when none.
    const std::u16string& LastOpenDatabaseError() const { return FLastOpenDatabaseError; }

private:
    friend class TQR4SessionList;

    void StartSession(bool Value);
    // The rule a new session or AutoSessionName checks against the owner's sessions.
    static void CheckAutoSessionNameOnOwner(platform::TComponent* AOwner, const TQR4Session* Self, bool MoreThanOne);
    void MakeAutoSessionName();
    void UpdateAutoSessionName();
    void BringDataSetToSessionName(platform::TComponent* Component);
    [[noreturn]] void SessionError(std::u16string_view Text) const;

    std::unique_ptr<TQR4SessionComponentManager> FOwnHandle;  // the manager of a non-default session
    TQR4SessionComponentManager* FHandle = nullptr;
    std::vector<TQR4Database*> FDatabases;
    bool FKeepConnections = true;
    bool FDefault = false;
    bool FAutoSessionName = false;
    bool FUpdatingAutoSessionName = false;
    std::string FSessionName;
    int32_t FSessionNumber = -1;
    int32_t FLockCount = 0;
    TQR4DatabaseNotifyEvent FOnDBNotify;
    TQR4SessionNotifyEvent FOnStartup;
    std::u16string FLastOpenDatabaseError;
};

}  // namespace qr4
