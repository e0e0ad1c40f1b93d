/*
 * Trims the registered page caches from a single background thread. Registering a cache makes the
 * thread on first need and puts the cache on the database or the table list; the thread's loop
 * then calls ClearSharedCache on the listed caches at intervals until shut-down stops and joins
 * it. FGuard orders registration against the making and ending of the thread, while each list has
 * a lock of its own. The lists hold plain pointers, so a cache must be unregistered before it is
 * freed.
 */
#include "qrd/storage/pages/QRDCacheThread.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "platform/os/Clock.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/pages/QRDCache.h"

namespace qrd {

namespace {

// The process-wide owner of the cache thread and of the guard lock under which the
// thread is made and ended. Its destructor stops and joins a thread still running.
class TQRDCacheThreadHolder {
public:
    TQRDCacheThreadHolder() {
        // Make sure the clock outlives the thread that reads it.
        (void)platform::GetClock();
    }
    ~TQRDCacheThreadHolder() { ShutDown(); }

    void Register(TQRDCache* Cache) {
        TQRDWriteLockGuard guard(FGuard);
        if (!FThread) FThread = std::make_unique<TQRDCacheManagerThread>(false);
        FThread->AddCache(Cache);
    }

    // A cache must be off the lists before it is freed, or a pass would use it after
    // its end: a list lock that timed out is simply waited for again.
    void Unregister(TQRDCache* Cache) noexcept {
        for (;;) {
            try {
                TQRDWriteLockGuard guard(FGuard);
                if (FThread) FThread->RemoveCache(Cache);
                return;
            } catch (...) {
            }
        }
    }

    TQRDCacheManagerThread* Thread() {
        TQRDReadLockGuard guard(FGuard);
        return FThread.get();
    }

    void ShutDown() noexcept {
        std::unique_ptr<TQRDCacheManagerThread> thread;
        try {
            TQRDWriteLockGuard guard(FGuard);
            // The join is made under FGuard, so a Register that arrives meanwhile waits and then
            // builds a new thread. A trim pass must therefore not wait for FGuard itself.
            if (FThread) FThread->StopAndJoin();
            thread = std::move(FThread);
        } catch (...) {
        }
    }

private:
    TQRDMemoryManagerHolder FMemory;
    TQRDReadWriteThreadSyncBySingleCriticalSection FGuard;
    std::unique_ptr<TQRDCacheManagerThread> FThread;
};

TQRDCacheThreadHolder& CacheThreadHolder() {
    static TQRDCacheThreadHolder holder;
    return holder;
}

// The cast sees the type the object has at this moment: inside a base-class constructor or
// destructor a database cache counts as a table cache. Adding and removing must see the same type,
// or the removal searches the wrong list.
bool IsDatabaseCache(const TQRDCache* Cache) { return dynamic_cast<const TQRDDatabaseCache*>(Cache) != nullptr; }

void EraseCache(std::vector<TQRDCache*>& List, TQRDCache* Cache) {
    // Takes out every entry of Cache and keeps the order of the rest: A, B, A without A leaves B.
    List.erase(std::remove(List.begin(), List.end(), Cache), List.end());
}

}  // namespace

// ---- TQRDCacheManagerThread ----

TQRDCacheManagerThread::TQRDCacheManagerThread(bool CreateSuspended)
    : FDatabaseThreadSync(false, this, "DatabaseSync"), FTableThreadSync(false, this, "TableSync") {
    if (!CreateSuspended) Start();
}

TQRDCacheManagerThread::~TQRDCacheManagerThread() { StopAndJoin(); }

void TQRDCacheManagerThread::Start() {
    if (FThread.joinable() || FTerminated.load()) return;
    FThread = std::jthread([this](std::stop_token token) { Execute(std::move(token)); });
}

void TQRDCacheManagerThread::Terminate() {
    // The flag is final: AddCache, RemoveCache and Start do nothing from here on, even if the
    // thread was never started.
    FTerminated.store(true);
    if (FThread.joinable()) FThread.request_stop();
}

void TQRDCacheManagerThread::StopAndJoin() noexcept {
    try {
        Terminate();
        if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
    } catch (...) {
    }
}

void TQRDCacheManagerThread::AddCache(TQRDCache* Cache) {
    if (Cache == nullptr || FTerminated.load()) return;
    if (IsDatabaseCache(Cache)) {
        TQRDWriteLockGuard guard(FDatabaseThreadSync);
        FDatabaseCacheList.push_back(Cache);
    } else {
        TQRDWriteLockGuard guard(FTableThreadSync);
        FTableCacheList.push_back(Cache);
    }
}

void TQRDCacheManagerThread::RemoveCache(TQRDCache* Cache) {
    if (Cache == nullptr || FTerminated.load()) return;
    if (IsDatabaseCache(Cache)) {
        TQRDWriteLockGuard guard(FDatabaseThreadSync);
        EraseCache(FDatabaseCacheList, Cache);
    } else {
        TQRDWriteLockGuard guard(FTableThreadSync);
        EraseCache(FTableCacheList, Cache);
    }
}

void TQRDCacheManagerThread::TrimTableCaches() {
    // Held for the whole walk, so RemoveCache waits until the walk is over and its caller cannot
    // free a cache that is still being cleared.
    TQRDReadLockGuard guard(FTableThreadSync);
    for (TQRDCache* cache : FTableCacheList) cache->ClearSharedCache();
}

void TQRDCacheManagerThread::TrimDatabaseCaches() {
    TQRDReadLockGuard guard(FDatabaseThreadSync);
    for (TQRDCache* cache : FDatabaseCacheList) cache->ClearSharedCache();
}

void TQRDCacheManagerThread::TrimCaches() {
    TrimTableCaches();
    TrimDatabaseCaches();
    FPassCount.fetch_add(1);
}

int32_t TQRDCacheManagerThread::DatabaseCacheCount() {
    TQRDReadLockGuard guard(FDatabaseThreadSync);
    return static_cast<int32_t>(FDatabaseCacheList.size());
}

int32_t TQRDCacheManagerThread::TableCacheCount() {
    TQRDReadLockGuard guard(FTableThreadSync);
    return static_cast<int32_t>(FTableCacheList.size());
}

void TQRDCacheManagerThread::Execute(std::stop_token StopToken) {
    uint32_t last = GetTicks();
    while (!StopToken.stop_requested()) {
        // Strictly more than the interval: with last at 5000, tick 15000 is still too early and a
        // wake at 15100 starts the pass.
        if (GetTicksElapsed(GetTicks(), last) > QRDCacheTrimInterval) {
            try {
                TrimCaches();
            } catch (...) {
                // A failed pass is tried again at the next interval.
            }
            // Counted from the end of a pass, failed or not, so a long pass does not bring the
            // next one closer.
            last = GetTicks();
        }
        std::unique_lock<std::mutex> lock(FWaitMutex);
        // The predicate is constantly false, so a spurious wake-up goes back to waiting; only the
        // timeout or a stop request ends the wait.
        FWaitCondition.wait_for(lock, StopToken, std::chrono::milliseconds(QRDCacheThreadWakeInterval),
                                [] { return false; });
    }
}

// ---- process-wide thread ----

TQRDCacheManagerThread* GetCacheManagerThread() { return CacheThreadHolder().Thread(); }

void RegisterCacheWithThread(TQRDCache* Cache) { CacheThreadHolder().Register(Cache); }

void UnregisterCacheFromThread(TQRDCache* Cache) noexcept { CacheThreadHolder().Unregister(Cache); }

// The lists go with the thread object: a later thread knows only the caches registered after this
// call.
void ShutDownCacheManagerThread() noexcept { CacheThreadHolder().ShutDown(); }

}  // namespace qrd
