// The Rijndael core: its cases of the cipher-core suites and its own schedule.

#include <gtest/gtest.h>

#include "common/crypto/Rijndael.h"
#include "tests/common/CipherTestBytes.h"
#include "tests/common/crypto/CipherCoreSuite.h"

namespace common::test {
namespace {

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

const KeyRuleCase kRijndaelKeyRules[] = {
    {"Aes20EqualsPadded24", Core::Aes, 20, 24, true},
    {"Aes40EqualsFirst32", Core::Aes, 32, 40, false},
    {"Aes10EqualsPadded16", Core::Aes, 10, 16, true},
    {"AesLegacy28EqualsPadded32", Core::AesLegacy, 28, 32, true},
};

INSTANTIATE_TEST_SUITE_P(Lengths, CipherCoreKeyRules, testing::ValuesIn(kRijndaelKeyRules), CaseName());

TEST(RijndaelCore, RoundsFollowKeySize) {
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
  EXPECT_EQ(ToHex(fips.Schedule().data() + 160, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
  EXPECT_EQ(ToHex(fips.Schedule().data() + Rijndael::DecodeOffset, 16), "d014f9a8c9ee2589e13f0cc8b6630ca6");
  EXPECT_EQ(ToHex(fips.Schedule().data() + Rijndael::DecodeOffset + 160, 16), "2b7e151628aed2a6abf7158809cf4f3c");
}

}  // namespace
}  // namespace common::test
