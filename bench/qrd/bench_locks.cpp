// Timed reader-writer lock against std::shared_mutex: a read and a write lock/unlock
// pair taken by one thread alone, and the read pair taken by 4 readers at once.
// Every row also reports the context switches of its threads during the run (`ctxsw`,
// summed over the threads) and per million pairs (`ctxsw/M`): a lock whose readers
// sleep on each other shows it there.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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

// Voluntary and involuntary context switches of the calling thread so far.
double ThreadContextSwitches() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}

// Runs `pair` once per iteration and reports the thread's context switches.
template <class Pair>
void RunPairs(benchmark::State& state, Pair pair) {
    const double before = ThreadContextSwitches();
    for (auto _ : state) pair();
    const double switches = ThreadContextSwitches() - before;
    state.counters["ctxsw"] = benchmark::Counter(switches);
    state.counters["ctxsw/M"] =
        benchmark::Counter(switches * 1e6 / static_cast<double>(state.iterations()), benchmark::Counter::kAvgThreads);
    state.SetItemsProcessed(state.iterations());
}

void BM_TimedLockRead(benchmark::State& state) {
    auto& lock = SharedTimedLock();
    RunPairs(state, [&] {
        lock.WaitAndLockForRead();
        lock.Unlock();
    });
}

void BM_SharedMutexRead(benchmark::State& state) {
    auto& lock = SharedStdLock();
    RunPairs(state, [&] {
        lock.lock_shared();
        lock.unlock_shared();
    });
}

void BM_TimedLockWrite(benchmark::State& state) {
    auto& lock = SharedTimedLock();
    RunPairs(state, [&] {
        lock.WaitAndLockForWrite();
        lock.Unlock();
    });
}

void BM_SharedMutexWrite(benchmark::State& state) {
    auto& lock = SharedStdLock();
    RunPairs(state, [&] {
        lock.lock();
        lock.unlock();
    });
}

}  // namespace

BENCHMARK(BM_TimedLockRead)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_SharedMutexRead)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_TimedLockWrite)->Threads(1);
BENCHMARK(BM_SharedMutexWrite)->Threads(1);
