// The Rijndael cores: their cases of the cipher-core suites, their own schedule, and the
// instruction core equal to the table core for random keys and buffers in every call, key
// size, schedule variant, chain rule, length and placement.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/crypto/Rijndael.h"
#include "tests/common/CipherTestBytes.h"
#include "tests/common/crypto/CipherCoreSuite.h"
#include "tests/common/CoreSelection.h"

namespace common::test {
namespace {

// Runs the Rijndael cores through the shared suites, checks round counts and schedule layout, and
// then holds the hardware core against the table core. The block and chain calls take no core
// argument, so the core must be selected before they run, here mostly through a
// ScopedRijndaelCore. Keys are expanded once and the same schedule goes to both cores, so both
// must read one layout. Where the hardware core is not available, the random comparison is skipped
// and the other tests still run on the table core.
const VectorCase kRijndaelVectors[] = {
    {"AES128", Core::Aes, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES192", Core::Aes, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES256", Core::Aes, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"AES128Legacy", Core::AesLegacy, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES192Legacy", Core::AesLegacy, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES256Legacy", Core::AesLegacy, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "7db8ca4ebc1555cd9b4e8c321b572299"},
};

INSTANTIATE_TEST_SUITE_P(Published, CipherCoreVectors, testing::ValuesIn(kRijndaelVectors), CaseName());

const RoundTripCase kRijndaelRoundTrips[] = {
    {"Aes16", Core::Aes, 16},
    {"Aes24", Core::Aes, 24},
    {"Aes32", Core::Aes, 32},
    {"AesLegacy32", Core::AesLegacy, 32},
};

INSTANTIATE_TEST_SUITE_P(AllCores, CipherCoreRoundTrip, testing::ValuesIn(kRijndaelRoundTrips), CaseName());

// The sizes are the short key, then the long one. Keys are padded up to the next of 16, 24 and 32
// bytes, and bytes past 32 are ignored. The suite compares round counts too, so a 20-byte key must
// get the 12 rounds of a 24-byte key.
const KeyRuleCase kRijndaelKeyRules[] = {
    {"Aes20EqualsPadded24", Core::Aes, 20, 24, true},
    {"Aes40EqualsFirst32", Core::Aes, 32, 40, false},
    {"Aes10EqualsPadded16", Core::Aes, 10, 16, true},
    {"AesLegacy28EqualsPadded32", Core::AesLegacy, 28, 32, true},
};

INSTANTIATE_TEST_SUITE_P(Lengths, CipherCoreKeyRules, testing::ValuesIn(kRijndaelKeyRules), CaseName());

TEST(RijndaelCore, RoundsFollowKeySize) {
  // The sizes sit on both sides of each step: 16 bytes give 10 rounds and 17 give 12, 24 give 12
  // and 25 give 14. An empty key counts as the smallest size, and 40 bytes stay at 14.
  const struct {
    std::size_t size;
    int rounds;
  } cases[] = {{0, 10}, {16, 10}, {17, 12}, {20, 12}, {24, 12}, {25, 14}, {32, 14}, {40, 14}};
  for (const auto& c : cases) {
    EXPECT_EQ(Rijndael::RoundsForKeySize(c.size), c.rounds) << c.size;
    EXPECT_EQ(KeyedCore(Core::Aes, Sequence(c.size)).Rounds(), c.rounds) << c.size;
  }
}

TEST(RijndaelCore, ScheduleStartsWithTheKeyAndDecodeKeysEndWithIt) {
  const Bytes key = Sequence(16);
  const KeyedCore core(Core::Aes, key);
  const Bytes& s = core.Schedule();
  EXPECT_EQ(ToHex(s.data(), 16), ToHex(key));
  // FIPS-197 appendix A.1: the last round key of 2b7e1516... is d014f9a8c9ee2589e13f0cc8b6630ca6.
  const KeyedCore fips(Core::Aes, FromHex("2b7e151628aed2a6abf7158809cf4f3c"));
  // Round keys are 16 bytes long and 10 rounds use 11 of them, so the last one starts at 10 * 16 =
  // 160.
  EXPECT_EQ(ToHex(fips.Schedule().data() + 160, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
  // The decode keys run in reverse: they start with the last encode key and end, again at offset
  // 160, with the key itself.
  EXPECT_EQ(ToHex(fips.Schedule().data() + Rijndael::DecodeOffset, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
  EXPECT_EQ(ToHex(fips.Schedule().data() + Rijndael::DecodeOffset + 160, 16), "2b7e151628aed2a6abf7158809cf4f3c");
}


// ---- The instruction core against the table core --------------------------------

constexpr RijndaelCore kCores[] = {RijndaelCore::Table, RijndaelCore::Hardware};
// In the vectors above the two expansions agree for 16- and 24-byte keys and part only at 32
// bytes, where the same key and block give 8ea2b7ca... under one and 7db8ca4e... under the other.
constexpr RijndaelKeyExpansion kExpansions[] = {RijndaelKeyExpansion::Fips197, RijndaelKeyExpansion::Legacy32Byte};
// RunAll uses positions in this array to index its results, so a third rule would also need larger
// arrays in Outputs and higher loop bounds.
constexpr RijndaelFeedback kRules[] = {RijndaelFeedback::CipherBlock, RijndaelFeedback::XorCipherBlock};

const char* CoreName(RijndaelCore core) { return core == RijndaelCore::Table ? "table" : "hardware"; }

// Runs body once per core; the hardware run is skipped where the processor has
// no AES instructions.
template <typename Body>
void OnEachCore(Body body) {
  for (const RijndaelCore core : kCores) {
    const ScopedRijndaelCore scope(core);
    // A request for the hardware core can leave the table core active. Running body then would
    // only repeat the table pass under the wrong trace name.
    if (scope.Active() != core) continue;
    SCOPED_TRACE(CoreName(core));
    body();
  }
}

// Keeps an expanded key together with its round count, because the block calls need both and the
// count depends on the key size. The buffer gets its full size before the constructor body runs,
// so SetupKey has room to write.
struct Keyed {
  Bytes schedule = Bytes(Rijndael::ScheduleSize);
  int rounds = 0;

  Keyed(const Bytes& key, RijndaelKeyExpansion expansion) {
    rounds = Rijndael::SetupKey(key.data(), key.size(), schedule.data(), expansion);
  }
};

struct KnownAnswer {
  const char* name;
  RijndaelKeyExpansion expansion;
  const char* key;
  const char* plain;
  const char* cipher;
};

// FIPS-197 appendix C, and the older engine's expansion of 32-byte keys.
const KnownAnswer kKnownAnswers[] = {
    {"AES128", RijndaelKeyExpansion::Fips197, "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES192", RijndaelKeyExpansion::Fips197, "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"AES256", RijndaelKeyExpansion::Fips197, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    {"AES128Legacy", RijndaelKeyExpansion::Legacy32Byte, "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES256Legacy", RijndaelKeyExpansion::Legacy32Byte,
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
     "7db8ca4ebc1555cd9b4e8c321b572299"},
};

TEST(RijndaelCores, KnownAnswersOnEachCore) {
  for (const KnownAnswer& c : kKnownAnswers) {
    SCOPED_TRACE(c.name);
    // The key is expanded outside OnEachCore, so both cores start from the same schedule bytes.
    const Keyed keyed(FromHex(c.key), c.expansion);
    const Bytes plain = FromHex(c.plain);
    OnEachCore([&] {
      Bytes out(16);
      Rijndael::EncodeBlock(keyed.schedule.data(), keyed.rounds, plain.data(), out.data());
      EXPECT_EQ(ToHex(out.data(), 16), c.cipher);
      // Decoding reads the ciphertext from out and writes over it, so this also covers a single
      // block in place.
      Rijndael::DecodeBlock(keyed.schedule.data(), keyed.rounds, out.data(), out.data());
      EXPECT_EQ(ToHex(out.data(), 16), c.plain);
      // The same block as the first of several, in flight with others.
      Bytes many(16 * 9);
      // Nine blocks are one more than a group of eight, so a remainder is left over. The blocks do
      // not depend on each other, so equal plaintexts must all give the known ciphertext.
      for (std::size_t i = 0; i < 9; ++i) std::memcpy(many.data() + 16 * i, plain.data(), 16);
      Rijndael::EncodeBlocks(keyed.schedule.data(), keyed.rounds, many.data(), many.data(), 9);
      for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(ToHex(many.data() + 16 * i, 16), c.cipher) << i;
      Rijndael::DecodeBlocks(keyed.schedule.data(), keyed.rounds, many.data(), many.data(), 9);
      for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(ToHex(many.data() + 16 * i, 16), c.plain) << i;
    });
  }
}

TEST(RijndaelCores, ChoosingACore) {
  // Declared before the direct SetRijndaelCore calls, so it outlives them and the selection made
  // here does not leak into later tests.
  const ScopedRijndaelCore restore(ActiveRijndaelCore());
  EXPECT_EQ(SetRijndaelCore(RijndaelCore::Table), RijndaelCore::Table);
  EXPECT_EQ(ActiveRijndaelCore(), RijndaelCore::Table);
  // The call returns the core that is really in use, which can differ from the one asked for:
  // without AES instructions the answer is the table core.
  const RijndaelCore hardware = SetRijndaelCore(RijndaelCore::Hardware);
  EXPECT_EQ(hardware, RijndaelHardwareAvailable() ? RijndaelCore::Hardware : RijndaelCore::Table);
  EXPECT_EQ(ActiveRijndaelCore(), hardware);
}

// The second CTest run of the cipher and checksum programs is on the table cores.
TEST(RijndaelCores, EnvironmentCanChooseTheTableCores) {
  if (!TableCoresForced) GTEST_SKIP() << "QRD_TEST_TABLE_CORES is not set";
  EXPECT_EQ(ActiveRijndaelCore(), RijndaelCore::Table);
  EXPECT_EQ(ActiveCRC32Core(), CRC32Core::Table);
}

// Everything one core computes for one key and one buffer of `blocks` blocks.
struct Outputs {
  // Arrays are indexed by the position of the feedback rule in kRules. The defaulted comparison
  // covers every member, so a new field joins the check between the cores by itself.
  Bytes single, blocksApart, blocksInPlace, decodedBlocks;
  Bytes chain[2], chainFeedback[2], unchained[2], unchainedInPlace[2], unchainedFeedback[2];

  bool operator==(const Outputs&) const = default;
};

// Uses whichever core is active, so the caller must select one first. The data must be whole
// 16-byte blocks, since the division drops a remainder. The order of steps matters: decodedBlocks
// starts from blocksApart, and both decodings of a chain start from the chain computed just before
// them.
Outputs RunAll(const Keyed& k, const Bytes& data, const Bytes& feedback) {
  const std::size_t blocks = data.size() / 16;
  const std::uint8_t* s = k.schedule.data();
  Outputs out;
  out.single.resize(data.size());
  for (std::size_t i = 0; i < blocks; ++i) Rijndael::EncodeBlock(s, k.rounds, data.data() + 16 * i, out.single.data() + 16 * i);
  out.blocksApart.resize(data.size());
  Rijndael::EncodeBlocks(s, k.rounds, data.data(), out.blocksApart.data(), blocks);
  out.blocksInPlace = data;
  Rijndael::EncodeBlocks(s, k.rounds, out.blocksInPlace.data(), out.blocksInPlace.data(), blocks);
  out.decodedBlocks = out.blocksApart;
  Rijndael::DecodeBlocks(s, k.rounds, out.decodedBlocks.data(), out.decodedBlocks.data(), blocks);
  for (int r = 0; r < 2; ++r) {
    out.chain[r] = data;
    // The chain calls overwrite the feedback, so each run needs a fresh copy of the starting
    // value.
    out.chainFeedback[r] = feedback;
    Rijndael::EncodeChain(s, k.rounds, out.chainFeedback[r].data(), out.chain[r].data(), out.chain[r].data(), blocks,
                          kRules[r]);
    out.unchained[r].resize(data.size());
    out.unchainedFeedback[r] = feedback;
    // Writes to a separate buffer, which leaves the ciphertext in chain intact for the in-place
    // run below.
    Rijndael::DecodeChain(s, k.rounds, out.unchainedFeedback[r].data(), out.chain[r].data(), out.unchained[r].data(),
                          blocks, kRules[r]);
    out.unchainedInPlace[r] = out.chain[r];
    Bytes feedbackAgain = feedback;
    Rijndael::DecodeChain(s, k.rounds, feedbackAgain.data(), out.unchainedInPlace[r].data(),
                          out.unchainedInPlace[r].data(), blocks, kRules[r]);
    // Decoding in place destroys the ciphertext as it goes. The feedback handed on must still
    // equal that of the run into a separate buffer.
    EXPECT_EQ(feedbackAgain, out.unchainedFeedback[r]);
  }
  return out;
}

// Random keys of every length class (including zero-padded and over-long keys),
// both schedule variants, buffers from 0 to 37 blocks (whole groups of eight in
// flight and every remainder), every call and placement.
TEST(RijndaelCores, HardwareEqualsTableOnRandomInput) {
  if (!RijndaelHardwareAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
  // The fixed seed makes a failure repeatable. All bytes come from one stream, so changing a loop
  // bound or the order of draws changes the data of the later cases.
  std::mt19937 random(20240611);
  // The generator is captured by reference so that each call moves it on; a copy would lose that
  // progress.
  auto bytes = [&random](std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(random());
    return b;
  };
  // 0 and 5 bytes are padded to 16, 20 to 24 and 28 to 32, while 40 is cut to 32.
  for (const std::size_t keySize : {0, 5, 16, 20, 24, 28, 32, 40}) {
    for (const RijndaelKeyExpansion expansion : kExpansions) {
      // 37 is four groups of eight and five more, so the range meets each remainder from 0 to 7
      // several times. With 0 blocks the buffers are empty.
      for (std::size_t blocks = 0; blocks <= 37; ++blocks) {
        SCOPED_TRACE("key " + std::to_string(keySize) + " blocks " + std::to_string(blocks) +
                     (expansion == RijndaelKeyExpansion::Fips197 ? " fips" : " legacy"));
        const Keyed keyed(bytes(keySize), expansion);
        const Bytes data = bytes(16 * blocks);
        const Bytes feedback = bytes(16);
        Outputs table, hardware;
        {
          // Each scope closes before the next one opens, so the two selections do not overlap.
          const ScopedRijndaelCore scope(RijndaelCore::Table);
          table = RunAll(keyed, data, feedback);
        }
        {
          const ScopedRijndaelCore scope(RijndaelCore::Hardware);
          hardware = RunAll(keyed, data, feedback);
        }
        // A mismatch ends the test at once, and the trace names the key size, block count and
        // expansion. Once the two results are equal, the checks below need to look only at the
        // table's.
        ASSERT_TRUE(hardware == table);
        // And the results are the cipher: the blocks are the single-block
        // results, and decoding gives the data back.
        EXPECT_EQ(table.blocksApart, table.single);
        EXPECT_EQ(table.blocksInPlace, table.single);
        EXPECT_EQ(table.decodedBlocks, data);
        for (int r = 0; r < 2; ++r) {
          EXPECT_EQ(table.unchained[r], data);
          EXPECT_EQ(table.unchainedInPlace[r], data);
        }
      }
    }
  }
}

// A chain carries on across calls exactly as in one call.
TEST(RijndaelCores, ChainSplitAcrossCallsEqualsOneCall) {
  const Keyed keyed(FromHex("2b7e151628aed2a6abf7158809cf4f3c"), RijndaelKeyExpansion::Fips197);
  Bytes data(16 * 20);
  // 29 is odd, so 256 successive bytes all differ and no two of the first sixteen blocks are
  // equal. A block chained out of order would therefore show.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 29 + 7);
  OnEachCore([&] {
    for (const RijndaelFeedback rule : kRules) {
      Bytes whole = data, wholeFeedback(16, 0xFF);
      Rijndael::EncodeChain(keyed.schedule.data(), keyed.rounds, wholeFeedback.data(), whole.data(), whole.data(), 20,
                            rule);
      Bytes split = data, splitFeedback(16, 0xFF);
      // The first call leaves its last chain value in splitFeedback, and the next call goes on
      // from there at byte 16 * 9 = 144. The parts of 9 and 11 blocks are each a group of eight
      // and a remainder.
      Rijndael::EncodeChain(keyed.schedule.data(), keyed.rounds, splitFeedback.data(), split.data(), split.data(), 9,
                            rule);
      Rijndael::EncodeChain(keyed.schedule.data(), keyed.rounds, splitFeedback.data(), split.data() + 16 * 9,
                            split.data() + 16 * 9, 11, rule);
      EXPECT_EQ(split, whole);
      EXPECT_EQ(splitFeedback, wholeFeedback);
      Bytes back = whole, backFeedback(16, 0xFF);
      // Decoding is cut after 11 blocks where encoding was cut after 9, so the result cannot
      // depend on both sides using the same split.
      Rijndael::DecodeChain(keyed.schedule.data(), keyed.rounds, backFeedback.data(), back.data(), back.data(), 11,
                            rule);
      Rijndael::DecodeChain(keyed.schedule.data(), keyed.rounds, backFeedback.data(), back.data() + 16 * 11,
                            back.data() + 16 * 11, 9, rule);
      EXPECT_EQ(back, data);
      // Both directions must end with the same chain value, so either one could carry on the
      // chain.
      EXPECT_EQ(backFeedback, wholeFeedback);
    }
  });
}

// A schedule that was never keyed (rounds 0) still gives the same bytes on both
// cores: the instruction core hands round counts it does not know to the table.
TEST(RijndaelCores, UnkeyedScheduleGivesTheSameBytesOnBothCores) {
  // Filled by hand without SetupKey, so no valid round count belongs to it and 0 is passed below.
  const Bytes schedule(Rijndael::ScheduleSize, 0x3C);
  const Bytes block = FromHex("00112233445566778899aabbccddeeff");
  Bytes results[2][2];
  // The first index is the position in kCores, the second is 0 for encoding and 1 for decoding.
  // There is no skip here: where the hardware core cannot be selected, both passes use the table
  // core and the results agree anyway.
  for (int c = 0; c < 2; ++c) {
    const ScopedRijndaelCore scope(kCores[c]);
    results[c][0].resize(16);
    results[c][1].resize(16);
    Rijndael::EncodeBlock(schedule.data(), 0, block.data(), results[c][0].data());
    Rijndael::DecodeBlock(schedule.data(), 0, block.data(), results[c][1].data());
  }
  EXPECT_EQ(results[1][0], results[0][0]);
  EXPECT_EQ(results[1][1], results[0][1]);
}

}  // namespace
}  // namespace common::test
