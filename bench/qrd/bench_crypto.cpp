// The crypto adapter on 4096-byte pages in qcmCBC for every cipher choice,
// beside a plain memcpy of the same pages. Key kinds:
//   0  a 32-byte raw key (the thread's kept cipher is reused);
//   1  a password (kept cipher reused: digest and key schedule paid once);
//   2  a password that changes on every page (digest and key schedule paid
//      on every call);
//   3  a password with the kept cipher turned off (a fresh cipher per call).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qrd/crypto/ciphers/QRDCrypto.h"

namespace {

constexpr int32_t PageSize = 4096;

const char* const KindNames[] = {"raw key", "password", "password per page", "password, no kept cipher"};

qrd::TQRDCryptoInfo MakeInfo(int64_t choice, int64_t kind) {
    qrd::TQRDCryptoInfo info;
    info.CryptoAlgorithm = static_cast<uint8_t>(choice);
    info.CryptoMode = qrd::qcmCBC;
    if (kind == 0) {
        for (int i = 0; i < 32; ++i) info.KeyInfo.Key[static_cast<std::size_t>(i)] = static_cast<uint8_t>(i * 11 + 3);
        info.KeyInfo.KeySize = 32;
    } else {
        info.SetPassword("a page password");
    }
    return info;
}

void RunPages(benchmark::State& state, bool encrypt) {
    const int64_t choice = state.range(0);
    const int64_t kind = state.range(1);
    state.SetLabel(std::string("choice ") + std::to_string(choice) + ", " + KindNames[kind]);
    const bool savedKeep = qrd::QRDCrypto::KeepCipher();
    qrd::QRDCrypto::SetKeepCipher(kind != 3);
    qrd::TQRDCryptoInfo info = MakeInfo(choice, kind);
    std::vector<uint8_t> page(PageSize, 0x5A);
    uint32_t counter = 0;
    for (auto _ : state) {
        if (kind == 2) {
            ++counter;
            info.Password[0] = static_cast<char>('a' + (counter & 15));
        }
        if (encrypt) qrd::QRDCrypto::EncryptBuffer(info, page.data(), PageSize);
        else qrd::QRDCrypto::DecryptBuffer(info, page.data(), PageSize);
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed(state.iterations() * PageSize);
    qrd::QRDCrypto::SetKeepCipher(savedKeep);
}

void BM_EncryptBufferPage(benchmark::State& state) { RunPages(state, true); }
void BM_DecryptBufferPage(benchmark::State& state) { RunPages(state, false); }

BENCHMARK(BM_EncryptBufferPage)->ArgsProduct({benchmark::CreateDenseRange(1, 12, 1), {0, 1, 2, 3}});
BENCHMARK(BM_DecryptBufferPage)->ArgsProduct({benchmark::CreateDenseRange(1, 12, 1), {0, 1, 2, 3}});

// The physical reference: copying the same page.
void BM_MemcpyPage(benchmark::State& state) {
    std::vector<uint8_t> source(PageSize, 0x5A);
    std::vector<uint8_t> dest(PageSize);
    for (auto _ : state) {
        std::memcpy(dest.data(), source.data(), PageSize);
        benchmark::DoNotOptimize(dest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * PageSize);
}
BENCHMARK(BM_MemcpyPage);

}  // namespace
