#pragma once
// The page-cipher benchmark both engines run: one 4096-byte page enciphered and
// deciphered in CBC under a raw key of 16, 24 and 32 bytes, each engine's adapter
// beside OpenSSL's EVP AES-CBC on the same buffer with the same key.
// Rows: PageCipher/<direction>/<key bits>/{openssl,adapter}; vs_openssl is each row's
// time over the OpenSSL row of its group. Without OpenSSL only the adapter rows run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/OpenSSLPeer.h"
#include "bench/common/RatioReporter.h"

namespace bench {

inline constexpr int32_t PageCipherPageSize = 4096;

inline std::vector<uint8_t> MakeCipherPage() {
    std::vector<uint8_t> page(PageCipherPageSize);
    for (int32_t i = 0; i < PageCipherPageSize; ++i) page[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    return page;
}

inline std::vector<uint8_t> MakeCipherKey(int keyBytes) {
    std::vector<uint8_t> key(static_cast<size_t>(keyBytes));
    for (int i = 0; i < keyBytes; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 11 + 3);
    return key;
}

#ifdef QRD_BENCH_OPENSSL
inline void OpenSSLPageCipher(benchmark::State& state, int keyBytes, bool encrypt) {
    const std::vector<uint8_t> key = MakeCipherKey(keyBytes);
    OpenSSLCBC peer(key.data(), keyBytes, encrypt);
    std::vector<uint8_t> page = MakeCipherPage();
    for (auto _ : state) {
        peer.Run(page.data(), PageCipherPageSize);
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * PageCipherPageSize);
}
#endif

// Registers every direction and key size with the engine's adapter row and runs them.
using PageCipherAdapter = void (*)(benchmark::State&, int keyBytes, bool encrypt);

inline int RunPageCipherBench(int argc, char** argv, PageCipherAdapter adapter) {
    for (const bool encrypt : {true, false}) {
        for (const int keyBytes : {16, 24, 32}) {
            char group[64];
            std::snprintf(group, sizeof group, "PageCipher/%s/aes%d/", encrypt ? "encrypt" : "decrypt",
                          keyBytes * 8);
#ifdef QRD_BENCH_OPENSSL
            benchmark::RegisterBenchmark((std::string(group) + "openssl").c_str(), OpenSSLPageCipher, keyBytes,
                                         encrypt);
#endif
            benchmark::RegisterBenchmark((std::string(group) + "adapter").c_str(), adapter, keyBytes, encrypt);
        }
    }
    return RunWithRatios(argc, argv, "openssl", "vs_openssl");
}

}  // namespace bench
