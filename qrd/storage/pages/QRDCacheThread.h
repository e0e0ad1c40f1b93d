#pragma once
// The cache thread: one per process, made by the first page cache. Every 10,000 ms it
// trims the table caches and then the database caches (ClearSharedCache of each). It
// wakes every 100 ms; that wait is a real-time wait that a stop request ends at once,
// while the trimming itself reads the engine clock (GetTicks).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "qrd/foundation/QRDCriticalSection.h"

namespace qrd {

class TQRDCache;

inline constexpr uint32_t QRDCacheTrimInterval = 10000;
inline constexpr uint32_t QRDCacheThreadWakeInterval = 100;

class TQRDCacheManagerThread : public TQRDLockOwner {
public:
    // Runs at once unless CreateSuspended; Start runs a suspended thread.
    explicit TQRDCacheManagerThread(bool CreateSuspended);
    // Requests stop and joins the thread; never raises.
    ~TQRDCacheManagerThread() override;
    TQRDCacheManagerThread(const TQRDCacheManagerThread&) = delete;
    TQRDCacheManagerThread& operator=(const TQRDCacheManagerThread&) = delete;

    std::string ClassName() const override { return "TQRDCacheManagerThread"; }

    void Start();
    // Tells the thread to stop; the wait in progress ends at once.
    void Terminate();
    // Terminate, then wait for the thread to end.
    void StopAndJoin() noexcept;
    bool Terminated() const { return FTerminated.load(); }
    bool Running() const { return FThread.joinable(); }

    // Nothing once the thread was told to stop. A TQRDDatabaseCache goes to the
    // database list, every other cache to the table list.
    void AddCache(TQRDCache* Cache);
    void RemoveCache(TQRDCache* Cache);

    // ClearSharedCache of every listed cache, in list order.
    void TrimTableCaches();
    void TrimDatabaseCaches();
    // One pass as the thread runs it: table caches, then database caches.
    void TrimCaches();

    // Diagnostics: passes run so far (by the thread or by TrimCaches) and list sizes.
    uint64_t PassCount() const { return FPassCount.load(); }
    int32_t DatabaseCacheCount();
    int32_t TableCacheCount();

private:
    void Execute(std::stop_token StopToken);

    std::vector<TQRDCache*> FDatabaseCacheList;
    std::vector<TQRDCache*> FTableCacheList;
    TQRDReadWriteThreadSyncByCriticalSections FDatabaseThreadSync;
    TQRDReadWriteThreadSyncByCriticalSections FTableThreadSync;
    std::atomic<bool> FTerminated{false};
    std::atomic<uint64_t> FPassCount{0};
    std::mutex FWaitMutex;
    std::condition_variable_any FWaitCondition;
    std::jthread FThread;
};

// The process's cache thread (nil while none runs). Valid until the next shut-down.
TQRDCacheManagerThread* GetCacheManagerThread();
// Makes the process's cache thread when there is none (under the guard lock) and
// registers Cache with it.
void RegisterCacheWithThread(TQRDCache* Cache);
// Takes Cache off the thread's lists when a thread runs; never raises.
void UnregisterCacheFromThread(TQRDCache* Cache) noexcept;
// The page unit's shut-down step: tells the thread to stop and joins it at once. A
// cache made afterwards starts a new thread.
void ShutDownCacheManagerThread() noexcept;

}  // namespace qrd
