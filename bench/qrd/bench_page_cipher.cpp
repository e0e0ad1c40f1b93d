// Rijndael page cipher: the crypto adapter enciphering and deciphering one 4096-byte
// page in qcmCBC under a raw key of 16, 24 and 32 bytes (the standard key
// expansion), beside OpenSSL's EVP AES-CBC on the same buffer with the same key.
// Rows: PageCipher/<direction>/<key bits>/{openssl,adapter}; vs_openssl is each
// row's time over the OpenSSL row of its group. Without OpenSSL only the adapter
// rows run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/common/OpenSSLPeer.h"
#include "bench/common/RatioReporter.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"

namespace {

constexpr int32_t PageSize = 4096;

std::vector<uint8_t> MakePage() {
    std::vector<uint8_t> page(PageSize);
    for (int32_t i = 0; i < PageSize; ++i) page[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    return page;
}

std::vector<uint8_t> MakeKey(int keyBytes) {
    std::vector<uint8_t> key(static_cast<size_t>(keyBytes));
    for (int i = 0; i < keyBytes; ++i) key[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 11 + 3);
    return key;
}

void Adapter(benchmark::State& state, int keyBytes, bool encrypt) {
    qrd::TQRDCryptoInfo info;
    info.CryptoAlgorithm = keyBytes == 16 ? qrd::craRijndael_128 : qrd::craRijndael_256;
    info.CryptoMode = qrd::qcmCBC;
    const std::vector<uint8_t> key = MakeKey(keyBytes);
    std::copy(key.begin(), key.end(), info.KeyInfo.Key.begin());
    info.KeyInfo.KeySize = static_cast<uint16_t>(keyBytes);
    std::vector<uint8_t> page = MakePage();
    for (auto _ : state) {
        if (encrypt) qrd::QRDCrypto::EncryptBuffer(info, page.data(), PageSize);
        else qrd::QRDCrypto::DecryptBuffer(info, page.data(), PageSize);
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * PageSize);
    qrd::QRDCrypto::ReleaseKeptCipher();
}

#ifdef QRD_BENCH_OPENSSL
void OpenSSL(benchmark::State& state, int keyBytes, bool encrypt) {
    const std::vector<uint8_t> key = MakeKey(keyBytes);
    bench::OpenSSLCBC peer(key.data(), keyBytes, encrypt);
    std::vector<uint8_t> page = MakePage();
    for (auto _ : state) {
        peer.Run(page.data(), PageSize);
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * PageSize);
}
#endif

void RegisterCases() {
    for (const bool encrypt : {true, false}) {
        for (const int keyBytes : {16, 24, 32}) {
            char group[64];
            std::snprintf(group, sizeof group, "PageCipher/%s/aes%d/", encrypt ? "encrypt" : "decrypt",
                          keyBytes * 8);
#ifdef QRD_BENCH_OPENSSL
            benchmark::RegisterBenchmark((std::string(group) + "openssl").c_str(), OpenSSL, keyBytes, encrypt);
#endif
            benchmark::RegisterBenchmark((std::string(group) + "adapter").c_str(), Adapter, keyBytes, encrypt);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterCases();
    return bench::RunWithRatios(argc, argv, "openssl", "vs_openssl");
}
