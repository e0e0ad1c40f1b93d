// The older engine's guarded heap: one GetMem / FreeAndNilMem pair per
// iteration for blocks of 32 B, 4 KiB and 1 MiB, against malloc / free of the
// same sizes, on 1 and 4 threads.
//
// Argument: block size in bytes.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "qr4/foundation/QR4Memory.h"
#include "qr4/crypto/streams/QR4StartUp.h"

namespace {

void Sizes(benchmark::internal::Benchmark* bench) {
    bench->ArgName("size")->Arg(32)->Arg(4096)->Arg(1 << 20)->Threads(1)->Threads(4)->UseRealTime();
}

void BM_GetMemFreeAndNilMem(benchmark::State& state) {
    qr4::StartUp();
    const int64_t size = state.range(0);
    qr4::TQR4MemoryManager& manager = *qr4::MemoryManager;
    for (auto _ : state) {
        void* buffer = manager.GetMem(size);
        // Only an input operand: a read-write one lost the pointer in the
        // sanitizer build.
        benchmark::DoNotOptimize(static_cast<const void*>(buffer));
        manager.FreeAndNilMem(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetMemFreeAndNilMem)->Apply(Sizes);

void BM_MallocFree(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* buffer = std::malloc(size);
        benchmark::DoNotOptimize(static_cast<const void*>(buffer));
        std::free(buffer);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MallocFree)->Apply(Sizes);

}  // namespace
