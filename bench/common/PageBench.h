#pragma once
// Small pieces the page-layer benchmarks of both engines share: the page and byte
// rate counters, and a timing loop that ends a case with the text of an engine error.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>

namespace bench {

inline void SetPageCounters(benchmark::State& state, int32_t PageSize, int64_t Pages) {
    state.counters["pages/s"] = benchmark::Counter(static_cast<double>(Pages), benchmark::Counter::kIsRate);
    state.counters["bytes/s"] = benchmark::Counter(static_cast<double>(Pages) * PageSize,
                                                   benchmark::Counter::kIsRate, benchmark::Counter::OneK::kIs1024);
}

// Runs Body inside the timing loop; an engine error ends the case with its text.
template <typename TBody>
void Timed(benchmark::State& state, TBody&& Body) {
    try {
        for (auto _ : state) Body();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
    }
}

}  // namespace bench
