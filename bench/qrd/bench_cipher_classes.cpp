// The cipher classes on 4096-byte pages in cmCBCx: keyed once and reused
// (mode throughput), and keyed afresh for every page, as the crypto adapter
// does (key setup included).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "qrd/crypto/ciphers/QRDCryCiphers.h"

namespace {

// Shows what key setup adds to enciphering a page. Both benchmarks turn their range argument into
// a cipher class through ClassAt, create a cipher from it, and call Init, SetMode and Encode in
// that order. One does the setup before the timed loop and the other inside it, so comparing the
// two results for one index shows the cost of creating, keying and releasing a cipher.
constexpr int32_t PageSize = 4096;

// Index 9 is reached through default, as any other unlisted value would be, so a class added here
// also needs both DenseRange calls widened.
const qrd::TCryCipherClass* ClassAt(int64_t index) {
    switch (index) {
        case 0: return qrd::TCipher_Rijndael::ClassRef();
        case 1: return qrd::TCipher_Twofish::ClassRef();
        case 2: return qrd::TCipher_Blowfish::ClassRef();
        case 3: return qrd::TCipher_Square::ClassRef();
        case 4: return qrd::TCipher_1DES::ClassRef();
        case 5: return qrd::TCipher_2DES::ClassRef();
        case 6: return qrd::TCipher_3DES::ClassRef();
        case 7: return qrd::TCipher_2DDES::ClassRef();
        case 8: return qrd::TCipher_3DDES::ClassRef();
        default: return qrd::TCipher_3TDES::ClassRef();
    }
}

std::vector<uint8_t> Key() {
    std::vector<uint8_t> key(32);
    // The cast keeps the low byte: index 23 gives 256, stored as 0, and index 31 gives 344, stored
    // as 88.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 11 + 3);
    return key;
}

void BM_CipherPageKeyedOnce(benchmark::State& state) {
    const qrd::TCryCipherClass* cls = ClassAt(state.range(0));
    state.SetLabel(std::string(cls->Name));
    const std::vector<uint8_t> key = Key();
    std::vector<uint8_t> page(PageSize, 0x5A);
    auto cipher = cls->CreateCipher();
    cipher->Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0, 0xFF);
    cipher->SetMode(qrd::cmCBCx);
    for (auto _ : state) {
        // Source and destination are one buffer, so each pass enciphers the previous pass's
        // output; only the first sees the 0x5A fill.
        cipher->Encode(page.data(), page.data(), PageSize);
        cipher->Done();
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed(state.iterations() * PageSize);
}
BENCHMARK(BM_CipherPageKeyedOnce)->DenseRange(0, 9);

void BM_CipherPageKeyedEachTime(benchmark::State& state) {
    const qrd::TCryCipherClass* cls = ClassAt(state.range(0));
    state.SetLabel(std::string(cls->Name));
    const std::vector<uint8_t> key = Key();
    std::vector<uint8_t> page(PageSize, 0x5A);
    for (auto _ : state) {
        auto cipher = cls->CreateCipher();
        cipher->Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0, 0xFF);
        cipher->SetMode(qrd::cmCBCx);
        cipher->Encode(page.data(), page.data(), PageSize);
        benchmark::DoNotOptimize(page.data());
    }
    state.SetBytesProcessed(state.iterations() * PageSize);
}
BENCHMARK(BM_CipherPageKeyedEachTime)->DenseRange(0, 9);

}  // namespace
