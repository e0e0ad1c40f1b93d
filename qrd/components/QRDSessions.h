#pragma once
// Session components and the components' process-wide objects. A session
// groups database components under a name and holds the token by which the
// engine knows it; the process keeps one list of sessions (the first is the
// session "Default"), the registry of dataset components, the two permanent
// database objects "MEMORY" and "TEMP", and one re-entrant lock for all
// sessions.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/Component.h"

namespace platform {
class TDataSet;
}

namespace qrd {

class TQRDDatabase;
class TQRDDatabaseData;
class TQRDSession;

inline constexpr int32_t QRDErrInvalidSessionName = 20002;
inline constexpr int32_t QRDErrEngineNotInitialized = 20007;

// The token of an active session: its identity is what the engine calls the
// current session.
class TQRDSessionComponentManager {
public:
    TQRDSessionComponentManager() = default;
    TQRDSessionComponentManager(const TQRDSessionComponentManager&) = delete;
    TQRDSessionComponentManager& operator=(const TQRDSessionComponentManager&) = delete;
};

enum TQRDDatabaseEvent : uint8_t { dbOpen, dbClose, dbAdd, dbRemove };
using TQRDDatabaseNotifyEvent = std::function<void(TQRDDatabaseEvent DBEvent, TQRDDatabase* Param)>;
using TNotifyEvent = std::function<void(platform::TComponent* Sender)>;

// The list of all session components.
class TQRDSessionList {
public:
    TQRDSessionList() = default;
    // Frees every session, last first.
    ~TQRDSessionList();
    TQRDSessionList(const TQRDSessionList&) = delete;
    TQRDSessionList& operator=(const TQRDSessionList&) = delete;

    int32_t Count() const;
    // The session whose token is current, or nil.
    TQRDSession* CurrentSession() const;
    // Makes Value's token current (activating it when needed).
    void SetCurrentSession(TQRDSession* Value);
    TQRDSession* Sessions(int32_t Index) const;

    // The first session the list holds becomes the default session.
    void AddSession(TQRDSession* Session);
    void RemoveSession(TQRDSession* Session);
    // An empty name gives the default session; else the first session of that
    // name, ignoring case; nil when none.
    TQRDSession* FindSession(const std::string& SessionName) const;
    // FindSession, raising 20002 "Invalid session name '%s'" when none.
    TQRDSession* GetSession(const std::string& SessionName) const;
    void GetSessionNames(std::vector<std::string>& List) const;
    // Finds or makes (without owner) the named session and activates it.
    TQRDSession* OpenSession(const std::string& SessionName);

    // The lowest auto-name number no live auto-named session holds, taken.
    int32_t TakeSessionNumber();
    void ReleaseSessionNumber(int32_t Number);

private:
    mutable std::mutex FLock;
    std::vector<TQRDSession*> FSessions;
    std::vector<bool> FSessionNumbers;
};

// A session component. One thread at a time works with a session, its
// databases and its datasets; threads working in parallel use sessions of
// their own.
class TQRDSession : public platform::TComponent {
public:
    explicit TQRDSession(platform::TComponent* AOwner);
    ~TQRDSession() override;

    std::string ClassName() const override { return "TQRDSession"; }
    void SetName(const std::u16string& Value) override;
    void Loaded() override;
    void Notification(platform::TComponent* AComponent, platform::TOperation Operation) override;

    bool Active() const { return FHandle != nullptr; }
    void SetActive(bool Value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    bool AutoSessionName() const { return FAutoSessionName; }
    void SetAutoSessionName(bool Value);
    bool KeepConnections() const { return FKeepConnections; }
    void SetKeepConnections(bool Value) { FKeepConnections = Value; }
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(const std::string& Value);
    const TNotifyEvent& OnStartup() const { return FOnStartup; }
    void SetOnStartup(TNotifyEvent Value) { FOnStartup = std::move(Value); }
    const TQRDDatabaseNotifyEvent& OnDBNotify() const { return FOnDBNotify; }
    void SetOnDBNotify(TQRDDatabaseNotifyEvent Value) { FOnDBNotify = std::move(Value); }
    // True for the first session of the list (the session "Default").
    bool IsDefault() const { return FDefault; }
    // The auto-name number, -1 while none is taken.
    int32_t SessionNumber() const { return FSessionNumber; }

    // The counted, re-entrant session lock (the process-wide one, taken on every
    // call); a thread's first lock makes the session current (activating it when
    // needed). WriteMode is not used.
    void LockSession(bool WriteMode);
    void UnlockSession();
    // Makes the session current and gives its token.
    TQRDSessionComponentManager* Handle();
    // The token as it is (nil while inactive), without making the session current.
    TQRDSessionComponentManager* Token() const { return FHandle; }

    // The database of that name, found or made and opened; nil when a disk
    // file does not exist or the open fails.
    TQRDDatabase* OpenDatabase(const std::string& DatabaseName, bool InMemory, bool Temporary);
    // Releases one use; at 0 and without KeepConnection a temporary database
    // component is freed and any other closed.
    void CloseDatabase(TQRDDatabase* Database);
    // Frees every temporary database component no one uses.
    void DropConnections();
    // The names of the attached databases, sorted.
    void GetDatabaseNames(std::vector<std::string>& List);
    void GetTableNames(const std::string& DatabaseName, bool InMemory, bool Temporary,
                       std::vector<std::u16string>& List);
    int32_t DatabaseCount();
    TQRDDatabase* Databases(int32_t Index);

    // ---- For the database and dataset components ----
    void AddDatabase(TQRDDatabase* Database);
    void RemoveDatabase(TQRDDatabase* Database);
    void DBNotify(TQRDDatabaseEvent Event, TQRDDatabase* Param);
    // "Cannot perform this operation on an active session" when active.
    void CheckInactive();
    TQRDDatabase* DoFindDatabase(const std::string& Name, bool InMemory, bool Temporary,
                                 platform::TComponent* AOwner);
    TQRDDatabase* DoOpenDatabase(const std::string& Name, bool InMemory, bool Temporary,
                                 platform::TComponent* AOwner);
    // The engine handle of the first connected, shared database of that name and
    // kind, or nil.
    class TQRDBaseSession* FindSharedHandle(const std::string& Name, bool InMemory, bool Temporary);
    // Marks the session as the default one (done by the list).
    void SetDefault(bool Value) { FDefault = Value; }

private:
    void MakeCurrent();
    void StartSession(bool Value);
    void UpdateAutoSessionName();
    void UpdateAutoSessionNames();
    static void CheckSessionCount(platform::TComponent* AOwner, bool AutoName, const TQRDSession* Self);
    static platform::TComponent* CheckedOwner(platform::TComponent* AOwner);

    TQRDSessionComponentManager* FHandle = nullptr;
    std::vector<TQRDDatabase*> FDatabases;
    bool FStreamedActive = false;
    bool FKeepConnections = true;
    bool FDefault = false;
    bool FAutoSessionName = false;
    bool FUpdatingAutoSessionName = false;
    bool FDestroying = false;
    std::string FSessionName;
    int32_t FSessionNumber = -1;
    // The session lock's count of the thread that holds it, and that thread.
    int32_t FLockCount = 0;
    std::atomic<std::thread::id> FLockOwner{};
    TQRDDatabaseNotifyEvent FOnDBNotify;
    TNotifyEvent FOnStartup;
};

// The components' process-wide objects. They come into being on first use
// (the start-up also starts the local engine and the expressions) and end in
// QRDComponentsShutdown, which also runs at exit.
namespace QRDMain {

// The one re-entrant lock of all sessions.
std::recursive_mutex& SessionLock();
// Nil after the shut-down.
TQRDSessionList* SessionList();
TQRDSession* DefaultSession();
inline TQRDSession* GetDefaultSession() { return DefaultSession(); }
// The permanent in-memory database object "MEMORY" and temporary one "TEMP".
TQRDDatabaseData* MemoryDatabaseData();
TQRDDatabaseData* TemporaryDatabaseData();

// Every dataset component adds itself at construction and removes itself at
// destruction.
void RegisterDataSet(platform::TDataSet* DataSet);
void UnregisterDataSet(platform::TDataSet* DataSet);
int32_t DataSetCount();

bool EngineStarted();
// Sets EngineStarted and makes a new current token; nothing when started.
void StartEngine();
// Clears EngineStarted and frees the current token; nothing when stopped.
void StopEngine();
// The current token; 20007 "Database Engine is not initialized" while the
// engine is not started.
TQRDSessionComponentManager* GetCurrentSessionManager();
void SetCurrentSessionManager(TQRDSessionComponentManager* Manager);
TQRDSessionComponentManager* NewSessionManager();
void FreeSessionManager(TQRDSessionComponentManager* Manager);
// "6.00 " whatever the locale.
std::string CurrentVersionText();

}  // namespace QRDMain

// Ends the process-wide objects in order: the sessions (closing or freeing
// their databases; the default one stops the engine), the registry's database
// objects, the dataset registry, the engine below. Idempotent.
void QRDComponentsShutdown();

}  // namespace qrd
