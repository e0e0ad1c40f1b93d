// CRC-32 speed: ours beside zlib's crc32 (same polynomial; zlib inverts before and
// after, we do not), on 64 bytes, a 4 KiB page and 1 MiB, the last also one byte off
// its alignment; and the price of upper-casing in the name CRC.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/CRC32.h"
#include "qrd/foundation/QRDConst.h"

namespace {

std::vector<uint8_t> Buffer(std::size_t size) {
    std::vector<uint8_t> bytes(size);
    uint32_t state = 0x9E3779B9u;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

// Arguments: size, offset of the data from the start of the allocation.
void BM_UpdateCRC32(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto offset = static_cast<std::size_t>(state.range(1));
    const auto bytes = Buffer(size + offset);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            common::UpdateCRC32(0xFFFFFFFFu, bytes.data() + offset, static_cast<int64_t>(size)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UpdateCRC32)->Args({64, 0})->Args({4096, 0})->Args({1 << 20, 0})->Args({1 << 20, 1});

void BM_ZlibCRC32(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const auto offset = static_cast<std::size_t>(state.range(1));
    const auto bytes = Buffer(size + offset);
    for (auto _ : state) {
        benchmark::DoNotOptimize(crc32(0, bytes.data() + offset, static_cast<uInt>(size)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ZlibCRC32)->Args({64, 0})->Args({4096, 0})->Args({1 << 20, 0})->Args({1 << 20, 1});

const std::u16string SixteenCharacterName = u"CustomerInvoices";
static_assert(sizeof(char16_t) == 2);

void BM_GetNameCRCUpperCase(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(qrd::GetNameCRC(SixteenCharacterName, true));
    }
}
BENCHMARK(BM_GetNameCRCUpperCase);

void BM_UpdateCRC32SameBytes(benchmark::State& state) {
    const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> out;
        for (const char16_t c : SixteenCharacterName) {
            out.push_back(static_cast<uint8_t>(c));
            out.push_back(static_cast<uint8_t>(c >> 8));
        }
        return out;
    }();
    for (auto _ : state) {
        benchmark::DoNotOptimize(qrd::UpdateCRC32(0, bytes.data(), static_cast<int64_t>(bytes.size())));
    }
}
BENCHMARK(BM_UpdateCRC32SameBytes);

}  // namespace
