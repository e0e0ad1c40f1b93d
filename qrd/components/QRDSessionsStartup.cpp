// The components' process-wide objects: their start-up on first use and their
// shut-down (explicit, or at exit).

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "qrd/components/QRDSessions.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalCursor.h"
#include "qrd/expressions/QRDExpressionsStartup.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/storage/pages/QRDCacheThread.h"

namespace qrd {

namespace {

constexpr int32_t MsgEngineNotInitialized = 64787;  // "Database Engine is not initialized"

struct TComponentsState {
    std::unique_ptr<TQRDMemoryManagerHolder> Memory;
    std::mutex DataSetLock;
    std::vector<platform::TDataSet*> DataSets;
    std::unique_ptr<TQRDSessionList> Sessions;
    TQRDSession* Default = nullptr;
    bool EngineStarted = false;
    TQRDSessionComponentManager* Current = nullptr;
};

std::recursive_mutex& StartupLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::recursive_mutex& TheSessionLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::atomic<TComponentsState*> StatePointer{nullptr};
std::atomic<bool> Ready{false};
bool Ended = false;  // under StartupLock

void MakePermanentData(TQRDDatabaseDataKind Kind, const char* Name) {
    TQRDDatabaseData* data = TQRDCreators::CreateDatabaseData(Kind);
    data->SetDatabaseName(Name);
    TQRDDatabaseDataRegistry::Lock();
    TQRDDatabaseDataRegistry::Add(data);
    TQRDDatabaseDataRegistry::Unlock();
}

void StartUp() {
    (void)TheSessionLock();
    auto* state = new TComponentsState();
    state->Memory = std::make_unique<TQRDMemoryManagerHolder>();
    TQRDDatabaseDataRegistry::Create();
    StartUpLocalEngine();
    StartUpExpressions();
    RegisterLastAutoincSource();
    StatePointer.store(state);
    MakePermanentData(TQRDDatabaseDataKind::Memory, "MEMORY");
    MakePermanentData(TQRDDatabaseDataKind::Temporary, "TEMP");
    state->Sessions = std::make_unique<TQRDSessionList>();
    auto* defaultSession = new TQRDSession(nullptr);
    state->Default = defaultSession;
    defaultSession->SetSessionName("Default");
    // Objects made on first use are destroyed at exit in the reverse order of their
    // making, interleaved with the exit handlers: the cache thread's holder must exist
    // before the shut-down is registered, so that it is still there when the shut-down
    // frees databases (in-memory ones included) whose caches leave the thread.
    (void)GetCacheManagerThread();
    std::atexit(QRDComponentsShutdown);
}

TComponentsState* State() {
    if (Ready.load(std::memory_order_acquire)) return StatePointer.load(std::memory_order_acquire);
    std::lock_guard guard(StartupLock());
    if (Ready.load()) return StatePointer.load();
    // Start-up running on this thread: the objects made so far.
    if (TComponentsState* state = StatePointer.load()) return state;
    if (Ended) return nullptr;
    StartUp();
    Ready.store(true, std::memory_order_release);
    return StatePointer.load();
}

}  // namespace

// Lock order: the start-up lock, then the session lock. A first start-up runs under the
// start-up lock alone; the session lock is taken after State() has returned.
void QRDComponentsShutdown() {
    std::lock_guard guard(StartupLock());
    std::lock_guard sessions(TheSessionLock());
    TComponentsState* state = StatePointer.load();
    if (Ended || state == nullptr) {
        Ended = true;
        return;
    }
    // The sessions go first, the default one last; its deactivation stops the engine.
    state->Sessions.reset();
    state->Default = nullptr;
    StatePointer.store(nullptr);
    Ready.store(true);
    Ended = true;
    TQRDDatabaseDataRegistry::Free();
    ShutDownExpressions();
    ShutDownLocalEngine();
    state->DataSets.clear();
    delete state;
}

namespace QRDMain {

std::recursive_mutex& SessionLock() { return TheSessionLock(); }

TQRDSessionList* SessionList() {
    TComponentsState* state = State();
    return state != nullptr ? state->Sessions.get() : nullptr;
}

TQRDSession* DefaultSession() {
    TComponentsState* state = State();
    return state != nullptr ? state->Default : nullptr;
}

// Looked up, so that an entry deleted and made again is the one answered.
TQRDDatabaseData* MemoryDatabaseData() {
    if (State() == nullptr) return nullptr;
    return FindDatabaseData(true, false, "MEMORY", std::u16string());
}

TQRDDatabaseData* TemporaryDatabaseData() {
    if (State() == nullptr) return nullptr;
    return FindDatabaseData(false, true, "TEMP", std::u16string());
}

void RegisterDataSet(platform::TDataSet* DataSet) {
    TComponentsState* state = State();
    if (state == nullptr) return;
    std::lock_guard guard(state->DataSetLock);
    state->DataSets.push_back(DataSet);
}

void UnregisterDataSet(platform::TDataSet* DataSet) {
    TComponentsState* state = State();
    if (state == nullptr) return;
    std::lock_guard guard(state->DataSetLock);
    auto at = std::find(state->DataSets.begin(), state->DataSets.end(), DataSet);
    if (at != state->DataSets.end()) state->DataSets.erase(at);
}

int32_t DataSetCount() {
    TComponentsState* state = State();
    if (state == nullptr) return 0;
    std::lock_guard guard(state->DataSetLock);
    return static_cast<int32_t>(state->DataSets.size());
}

bool EngineStarted() {
    (void)State();
    std::lock_guard guard(SessionLock());
    TComponentsState* state = StatePointer.load();
    return state != nullptr && state->EngineStarted;
}

void StartEngine() {
    (void)State();
    std::lock_guard guard(SessionLock());
    TComponentsState* state = StatePointer.load();
    if (state == nullptr || state->EngineStarted) return;
    state->EngineStarted = true;
    state->Current = new TQRDSessionComponentManager();
}

void StopEngine() {
    std::lock_guard guard(SessionLock());
    TComponentsState* state = StatePointer.load();
    if (state == nullptr || !state->EngineStarted) return;
    state->EngineStarted = false;
    delete state->Current;
    state->Current = nullptr;
}

TQRDSessionComponentManager* GetCurrentSessionManager() {
    (void)State();
    std::lock_guard guard(SessionLock());
    TComponentsState* state = StatePointer.load();
    if (state == nullptr || !state->EngineStarted)
        RaiseQRDError(QRDErrEngineNotInitialized, MsgEngineNotInitialized);
    return state->Current;
}

void SetCurrentSessionManager(TQRDSessionComponentManager* Manager) {
    std::lock_guard guard(SessionLock());
    TComponentsState* state = StatePointer.load();
    if (state != nullptr) state->Current = Manager;
}

TQRDSessionComponentManager* NewSessionManager() { return new TQRDSessionComponentManager(); }

void FreeSessionManager(TQRDSessionComponentManager* Manager) { delete Manager; }

std::string CurrentVersionText() {
    char text[32];
    auto result = std::to_chars(text, text + sizeof(text), 6.0, std::chars_format::fixed, 2);
    return std::string(text, result.ptr) + " ";
}

}  // namespace QRDMain

}  // namespace qrd
