// Rijndael page cipher of the current engine: its crypto adapter enciphering and
// deciphering one 4096-byte page in qcmCBC under a raw key of 16, 24 and 32 bytes
// (the standard key expansion), beside OpenSSL (bench/common/PageCipherBench.h).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/common/PageCipherBench.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"

namespace {

void Adapter(benchmark::State& state, int keyBytes, bool encrypt) {
    qrd::TQRDCryptoInfo info;
    info.CryptoAlgorithm = keyBytes == 16 ? qrd::craRijndael_128 : qrd::craRijndael_256;
    info.CryptoMode = qrd::qcmCBC;
    const std::vector<uint8_t> key = bench::MakeCipherKey(keyBytes);
    std::copy(key.begin(), key.end(), info.KeyInfo.Key.begin());
    info.KeyInfo.KeySize = static_cast<uint16_t>(keyBytes);
    std::vector<uint8_t> page = bench::MakeCipherPage();
    for (auto _ : state) {
        if (encrypt) qrd::QRDCrypto::EncryptBuffer(info, page.data(), bench::PageCipherPageSize);
        else qrd::QRDCrypto::DecryptBuffer(info, page.data(), bench::PageCipherPageSize);
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bench::PageCipherPageSize);
    qrd::QRDCrypto::ReleaseKeptCipher();
}

}  // namespace

int main(int argc, char** argv) { return bench::RunPageCipherBench(argc, argv, Adapter); }
