// The older engine's name key: GetNameCRC of a 16-character name with and without
// upper-casing, beside the CRC of the same bytes alone.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "common/CRC32.h"
#include "qr4/foundation/QR4Like.h"

namespace {

const std::string SixteenCharacterName = "CustomerInvoices";

void BM_GetNameCRCUpperCase(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(qr4::GetNameCRC(SixteenCharacterName, true));
}
BENCHMARK(BM_GetNameCRCUpperCase);

void BM_GetNameCRCAsIs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(qr4::GetNameCRC(SixteenCharacterName, false));
}
BENCHMARK(BM_GetNameCRCAsIs);

void BM_UpdateCRC32SameBytes(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(common::UpdateCRC32(0, SixteenCharacterName.data(),
                                                     static_cast<int64_t>(SixteenCharacterName.size())));
}
BENCHMARK(BM_UpdateCRC32SameBytes);

}  // namespace
