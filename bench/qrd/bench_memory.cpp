// Cost of the guarded heap (guard words, byte totals, call counters) beside the bare C heap:
// one allocation and its release per iteration, on 1 and 4 threads, with and without a
// limit on the bytes in use (a limit is tested and kept exactly on every allocation).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <utility>

#include "qrd/foundation/QRDMemory.h"

namespace {

qrd::TQRDMemoryManager& BenchManager() {
    static qrd::TQRDMemoryManager manager;
    return manager;
}

qrd::TQRDMemoryManager& LimitedBenchManager() {
    static qrd::TQRDMemoryManager manager(int64_t{1} << 40);
    return manager;
}

void PairsOn(benchmark::State& state, qrd::TQRDMemoryManager& manager) {
    const int64_t size = state.range(0);
    for (auto _ : state) {
        void* p = manager.GetMem(size);
        // Input-only form: the read-write form of this barrier miscompiles with g++ 12 here.
        benchmark::DoNotOptimize(std::as_const(p));
        manager.FreeAndNilMem(p);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_GetMemFreeAndNilMem(benchmark::State& state) { PairsOn(state, BenchManager()); }

void BM_GetMemFreeAndNilMemLimited(benchmark::State& state) { PairsOn(state, LimitedBenchManager()); }

void BM_MallocFree(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        benchmark::DoNotOptimize(std::as_const(p));
        std::free(p);
    }
    state.SetItemsProcessed(state.iterations());
}

void Sizes(benchmark::internal::Benchmark* b) {
    for (int64_t size : {24, 700, 4096, 100000}) b->Arg(size);
    b->Threads(1)->Threads(4)->UseRealTime();
}

BENCHMARK(BM_GetMemFreeAndNilMem)->Apply(Sizes);
BENCHMARK(BM_GetMemFreeAndNilMemLimited)->Apply(Sizes);
BENCHMARK(BM_MallocFree)->Apply(Sizes);

}  // namespace
