// Rijndael page cipher of the older engine: its crypto adapter enciphering and
// deciphering one 4096-byte page in qcmCBC under a raw key of 16, 24 and 32 bytes
// (32-byte keys with the older engine's own key expansion), beside OpenSSL
// (bench/common/PageCipherBench.h; the standard expansion there: the work is the same,
// the bytes differ for 32-byte keys).

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/common/PageCipherBench.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/crypto/streams/QR4StartUp.h"

namespace {

void Adapter(benchmark::State& state, int keyBytes, bool encrypt) {
    qr4::StartUp();
    qr4::TQR4CryptoInfo info;
    info.CryptoAlgorithm = keyBytes == 16 ? qr4::craRijndael_128 : qr4::craRijndael_256;
    info.CryptoMode = qr4::qcmCBC;
    const std::vector<uint8_t> key = bench::MakeCipherKey(keyBytes);
    std::copy(key.begin(), key.end(), info.KeyInfo.Key.begin());
    info.KeyInfo.KeySize = static_cast<uint16_t>(keyBytes);
    std::vector<uint8_t> page = bench::MakeCipherPage();
    for (auto _ : state) {
        if (encrypt) qr4::QR4Crypto::EncryptBuffer(info, page.data(), bench::PageCipherPageSize);
        else qr4::QR4Crypto::DecryptBuffer(info, page.data(), bench::PageCipherPageSize);
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * bench::PageCipherPageSize);
    qr4::QR4Crypto::ReleaseThreadCipher();
}

}  // namespace

int main(int argc, char** argv) { return bench::RunPageCipherBench(argc, argv, Adapter); }
