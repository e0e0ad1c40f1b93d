// The older engine's crypto adapter on one 4096-byte page: EncryptBuffer and
// DecryptBuffer for choices 1, 2, 3, 5, 8 and 12 in qcmCBC and choice 2 in
// qcmCFB, each
//   warm  the same TQR4CryptoInfo on every call (the thread's kept cipher is
//         reused: digest and key schedule are paid once);
//   cold  a new password on every call (digest and key schedule every time).
// In the same run, the floor: the shared block core of each choice enciphering
// the same 4096 bytes block by block (no mode, no set-up), and memcpy of 4096
// bytes.
//
// Arguments: choice, mode, cold (0/1).

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/crypto/Blowfish.h"
#include "common/crypto/DES.h"
#include "common/crypto/Rijndael.h"
#include "common/crypto/Twofish.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/crypto/streams/QR4StartUp.h"

namespace {

constexpr int32_t PageSize = 4096;

std::vector<uint8_t> MakePage() {
    std::vector<uint8_t> page(PageSize);
    for (int32_t i = 0; i < PageSize; ++i) page[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 1);
    return page;
}

// ---- The adapter -----------------------------------------------------------------

void RunAdapter(benchmark::State& state, bool encrypt) {
    qr4::StartUp();
    const int64_t choice = state.range(0);
    const int64_t mode = state.range(1);
    const bool cold = state.range(2) != 0;
    state.SetLabel(cold ? "cold" : "warm");
    qr4::TQR4CryptoInfo info;
    info.CryptoAlgorithm = static_cast<uint8_t>(choice);
    info.CryptoMode = static_cast<uint8_t>(mode);
    info.SetPassword("a page password");
    std::vector<uint8_t> page = MakePage();
    uint32_t counter = 0;
    for (auto _ : state) {
        if (cold) {
            // Consecutive calls never share a password, so no kept cipher fits.
            ++counter;
            info.Password[0] = static_cast<char>('a' + (counter & 15));
        }
        if (encrypt) qr4::QR4Crypto::EncryptBuffer(info, page.data(), PageSize);
        else qr4::QR4Crypto::DecryptBuffer(info, page.data(), PageSize);
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * PageSize);
    qr4::QR4Crypto::ReleaseThreadCipher();
}

void BM_EncryptBuffer(benchmark::State& state) { RunAdapter(state, true); }
void BM_DecryptBuffer(benchmark::State& state) { RunAdapter(state, false); }

void AdapterArgs(benchmark::internal::Benchmark* bench) {
    bench->ArgNames({"choice", "mode", "cold"});
    for (int64_t choice : {1, 2, 3, 5, 8, 12}) {
        for (int64_t cold : {0, 1}) bench->Args({choice, qr4::qcmCBC, cold});
    }
    for (int64_t cold : {0, 1}) bench->Args({2, qr4::qcmCFB, cold});
}

BENCHMARK(BM_EncryptBuffer)->Apply(AdapterArgs);
BENCHMARK(BM_DecryptBuffer)->Apply(AdapterArgs);

// ---- The floor: the shared cores, block by block -----------------------------------

const std::array<uint8_t, 56>& CoreKey() {
    static const std::array<uint8_t, 56> key = [] {
        std::array<uint8_t, 56> k{};
        for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(i * 13 + 5);
        return k;
    }();
    return key;
}

// Runs Encode over every BlockSize-byte block of the page.
template <size_t BlockSize, class Encode>
void RunCore(benchmark::State& state, const char* label, Encode encode) {
    state.SetLabel(label);
    std::vector<uint8_t> page = MakePage();
    for (auto _ : state) {
        for (size_t at = 0; at + BlockSize <= page.size(); at += BlockSize) encode(page.data() + at);
        benchmark::DoNotOptimize(page.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * PageSize);
}

void BM_CoreRijndael(benchmark::State& state) {
    const size_t keySize = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> schedule(common::Rijndael::ScheduleSize);
    const int rounds = common::Rijndael::SetupKey(CoreKey().data(), keySize, schedule.data(),
                                                  common::RijndaelKeyExpansion::Legacy32Byte);
    RunCore<common::Rijndael::BlockSize>(state, keySize == 16 ? "choice 1" : "choice 2", [&](uint8_t* block) {
        common::Rijndael::EncodeBlock(schedule.data(), rounds, block, block);
    });
}
BENCHMARK(BM_CoreRijndael)->ArgName("key")->Arg(16)->Arg(32);

void BM_CoreBlowfish(benchmark::State& state) {
    std::vector<uint8_t> schedule(common::Blowfish::ScheduleSize);
    common::Blowfish::SetupKey(CoreKey().data(), common::Blowfish::MaxKeySize, schedule.data());
    RunCore<common::Blowfish::BlockSize>(state, "choice 3", [&](uint8_t* block) {
        common::Blowfish::EncodeBlock(schedule.data(), block, block);
    });
}
BENCHMARK(BM_CoreBlowfish);

void BM_CoreTwofish(benchmark::State& state) {
    std::vector<uint8_t> schedule(common::Twofish::ScheduleSize);
    common::Twofish::SetupKey(CoreKey().data(), common::Twofish::KeySize, schedule.data(),
                              common::TwofishOddSubkeys::Legacy);
    RunCore<common::Twofish::BlockSize>(state, "choice 5", [&](uint8_t* block) {
        common::Twofish::EncodeBlock(schedule.data(), block, block);
    });
}
BENCHMARK(BM_CoreTwofish);

// Triple DES: three DES passes over each 8-byte block, with two (choice 8) or
// three (choice 12) keys.
void BM_CoreTripleDES(benchmark::State& state) {
    const int keys = static_cast<int>(state.range(0));
    std::array<std::vector<uint8_t>, 3> schedules;
    for (int k = 0; k < 3; ++k) {
        schedules[static_cast<size_t>(k)].resize(common::DES::ScheduleSize);
        const int keyNo = (keys == 2 && k == 2) ? 0 : k;
        common::DES::MakeSchedule(CoreKey().data() + 8 * keyNo, k == 1, schedules[static_cast<size_t>(k)].data());
    }
    RunCore<common::DES::BlockSize>(state, keys == 2 ? "choice 8" : "choice 12", [&](uint8_t* block) {
        for (const std::vector<uint8_t>& schedule : schedules) common::DES::TransformBlock(schedule.data(), block, block);
    });
}
BENCHMARK(BM_CoreTripleDES)->ArgName("keys")->Arg(2)->Arg(3);

// ---- The physical reference ------------------------------------------------------

void BM_MemcpyPage(benchmark::State& state) {
    std::vector<uint8_t> source = MakePage();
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
