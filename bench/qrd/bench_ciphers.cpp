// One block enciphered per iteration for each cipher core, and the key setup
// of each (which the crypto adapter repeats for every buffer it is given).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "common/crypto/Blowfish.h"
#include "common/crypto/DES.h"
#include "common/crypto/Rijndael.h"
#include "common/crypto/Square.h"
#include "common/crypto/Twofish.h"

namespace {

// Times the cipher cores directly, without the cipher classes. Each block benchmark builds its
// schedule once from a fixed key, then hands RunBlocks a lambda that enciphers one block in place.
// BM_KeySetup instead picks a cipher by index and lets RunSetup rebuild the schedule on every
// iteration. The key bytes follow i * 7 + 1, which reaches 218 at index 31, so the keys of up to
// 32 bytes used here never wrap.
std::vector<std::uint8_t> Key(std::size_t size) {
  std::vector<std::uint8_t> key(size);
  for (std::size_t i = 0; i < size; ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

// Each call's output is the next call's input, so successive blocks depend on each other and
// cannot be enciphered independently. The blockSize passed in must equal what encode writes,
// because it sizes the buffer and also scales the reported bytes: 1,000 iterations of a 16-byte
// block count as 16,000 bytes.
template <typename Encode>
void RunBlocks(benchmark::State& state, std::size_t blockSize, Encode encode) {
  std::vector<std::uint8_t> block(blockSize, 0x5A);
  for (auto _ : state) {
    encode(block.data());
    benchmark::DoNotOptimize(block.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blockSize));
}

void BM_RijndaelBlock(benchmark::State& state) {
  std::vector<std::uint8_t> schedule(common::Rijndael::ScheduleSize);
  const auto key = Key(static_cast<std::size_t>(state.range(0)));
  // The round count depends on the key length, 10 for 16 bytes and 14 for 32 under FIPS 197, so it
  // has to be kept from SetupKey and passed to every EncodeBlock along with the schedule.
  const int rounds =
      common::Rijndael::SetupKey(key.data(), key.size(), schedule.data(), common::RijndaelKeyExpansion::Fips197);
  RunBlocks(state, 16, [&](std::uint8_t* b) { common::Rijndael::EncodeBlock(schedule.data(), rounds, b, b); });
}
BENCHMARK(BM_RijndaelBlock)->Arg(16)->Arg(32);

void BM_TwofishBlock(benchmark::State& state) {
  std::vector<std::uint8_t> schedule(common::Twofish::ScheduleSize);
  const auto key = Key(32);
  common::Twofish::SetupKey(key.data(), key.size(), schedule.data(), common::TwofishOddSubkeys::Published);
  RunBlocks(state, 16, [&](std::uint8_t* b) { common::Twofish::EncodeBlock(schedule.data(), b, b); });
}
BENCHMARK(BM_TwofishBlock);

void BM_BlowfishBlock(benchmark::State& state) {
  std::vector<std::uint8_t> schedule(common::Blowfish::ScheduleSize);
  const auto key = Key(32);
  common::Blowfish::SetupKey(key.data(), key.size(), schedule.data());
  // Blowfish works on 8-byte blocks, half the size of Rijndael's, so compare the ciphers by bytes
  // per second rather than by time per iteration.
  RunBlocks(state, 8, [&](std::uint8_t* b) { common::Blowfish::EncodeBlock(schedule.data(), b, b); });
}
BENCHMARK(BM_BlowfishBlock);

void BM_SquareBlock(benchmark::State& state) {
  std::vector<std::uint8_t> schedule(common::Square::ScheduleSize);
  const auto key = Key(16);
  common::Square::SetupKey(key.data(), key.size(), schedule.data());
  RunBlocks(state, 16, [&](std::uint8_t* b) { common::Square::EncodeBlock(schedule.data(), b, b); });
}
BENCHMARK(BM_SquareBlock);

void BM_DESBlock(benchmark::State& state) {
  std::vector<std::uint8_t> schedule(common::DES::SetupSize);
  const auto key = Key(8);
  common::DES::SetupKey(key.data(), key.size(), schedule.data());
  RunBlocks(state, 8, [&](std::uint8_t* b) { common::DES::TransformBlock(schedule.data(), b, b); });
}
BENCHMARK(BM_DESBlock);

// The key is made outside the loop and the same schedule buffer is overwritten each time, so
// neither allocation is timed. No byte count is set, which leaves time per setup as the result.
template <typename Setup>
void RunSetup(benchmark::State& state, std::size_t scheduleSize, Setup setup) {
  std::vector<std::uint8_t> schedule(scheduleSize);
  const auto key = Key(32);
  for (auto _ : state) {
    setup(key.data(), schedule.data());
    benchmark::DoNotOptimize(schedule.data());
  }
}

// RunSetup supplies a 32-byte key in every case, and each lambda passes on the length its cipher
// is given. Square therefore reads the first 16 bytes and DES the first 8. Index 4 reaches DES
// through default, so a new case also needs a wider DenseRange.
void BM_KeySetup(benchmark::State& state) {
  switch (state.range(0)) {
    case 0:
      state.SetLabel("Rijndael");
      RunSetup(state, common::Rijndael::ScheduleSize, [](const std::uint8_t* k, std::uint8_t* s) {
        common::Rijndael::SetupKey(k, 32, s, common::RijndaelKeyExpansion::Fips197);
      });
      break;
    case 1:
      state.SetLabel("Twofish");
      RunSetup(state, common::Twofish::ScheduleSize, [](const std::uint8_t* k, std::uint8_t* s) {
        common::Twofish::SetupKey(k, 32, s, common::TwofishOddSubkeys::Published);
      });
      break;
    case 2:
      state.SetLabel("Blowfish");
      RunSetup(state, common::Blowfish::ScheduleSize,
               [](const std::uint8_t* k, std::uint8_t* s) { common::Blowfish::SetupKey(k, 32, s); });
      break;
    case 3:
      state.SetLabel("Square");
      RunSetup(state, common::Square::ScheduleSize,
               [](const std::uint8_t* k, std::uint8_t* s) { common::Square::SetupKey(k, 16, s); });
      break;
    default:
      state.SetLabel("DES");
      RunSetup(state, common::DES::SetupSize,
               [](const std::uint8_t* k, std::uint8_t* s) { common::DES::SetupKey(k, 8, s); });
      break;
  }
}
BENCHMARK(BM_KeySetup)->DenseRange(0, 4);

}  // namespace
