// Timed reader-writer lock against std::shared_mutex: an uncontended read
// lock/unlock pair, and the same pair taken by 4 readers at once.

#include <benchmark/benchmark.h>

#include <shared_mutex>

#include "qrd/foundation/QRDCriticalSection.h"

namespace {

qrd::TQRDReadWriteThreadSyncByCriticalSections& SharedTimedLock() {
    static qrd::TQRDReadWriteThreadSyncByCriticalSections lock(false, nullptr, "bench");
    return lock;
}

std::shared_mutex& SharedStdLock() {
    static std::shared_mutex lock;
    return lock;
}

void BM_TimedLockRead(benchmark::State& state) {
    auto& lock = SharedTimedLock();
    for (auto _ : state) {
        lock.WaitAndLockForRead();
        lock.Unlock();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SharedMutexRead(benchmark::State& state) {
    auto& lock = SharedStdLock();
    for (auto _ : state) {
        lock.lock_shared();
        lock.unlock_shared();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TimedLockWrite(benchmark::State& state) {
    auto& lock = SharedTimedLock();
    for (auto _ : state) {
        lock.WaitAndLockForWrite();
        lock.Unlock();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_SharedMutexWrite(benchmark::State& state) {
    auto& lock = SharedStdLock();
    for (auto _ : state) {
        lock.lock();
        lock.unlock();
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_TimedLockRead)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SharedMutexRead)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_TimedLockWrite)->Threads(1);
BENCHMARK(BM_SharedMutexWrite)->Threads(1);
