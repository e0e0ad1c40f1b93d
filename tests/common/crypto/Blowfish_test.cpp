// The Blowfish core: its cases of the cipher-core suites and its own schedule.

#include <gtest/gtest.h>

#include <cstring>

#include "common/crypto/Blowfish.h"
#include "tests/common/CipherTestBytes.h"
#include "tests/common/crypto/CipherCoreSuite.h"

namespace common::test {
namespace {

const VectorCase kBlowfishVectors[] = {
    {"BlowfishZero", Core::Blowfish, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"BlowfishOnes", Core::Blowfish, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"BlowfishKey3", Core::Blowfish, "3000000000000000", "1000000000000001", "7d856f9a613063f2"},
    {"BlowfishKey1111", Core::Blowfish, "1111111111111111", "1111111111111111", "2466dd878b963c9d"},
    {"BlowfishKey0123", Core::Blowfish, "0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
    {"BlowfishKeyFedc", Core::Blowfish, "fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    {"Blowfish24ByteKey", Core::Blowfish, "f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210",
     "05044b62fa52d080"},
};

INSTANTIATE_TEST_SUITE_P(Published, CipherCoreVectors, testing::ValuesIn(kBlowfishVectors), CaseName());

const RoundTripCase kBlowfishRoundTrips[] = {
    {"Blowfish0", Core::Blowfish, 0},
    {"Blowfish5", Core::Blowfish, 5},
    {"Blowfish56", Core::Blowfish, 56},
};

INSTANTIATE_TEST_SUITE_P(AllCores, CipherCoreRoundTrip, testing::ValuesIn(kBlowfishRoundTrips), CaseName());

TEST(BlowfishCore, EmptyKeySkipsTheKeyXoringAndRoundTrips) {
  const KeyedCore empty(Core::Blowfish, Bytes{});
  const Bytes plain = Sequence(8);
  EXPECT_EQ(empty.Decode(empty.Encode(plain)), plain);
  // A key of zero bytes xors nothing, exactly as a key of zeros does.
  EXPECT_EQ(empty.Encode(plain), KeyedCore(Core::Blowfish, Bytes(8, 0)).Encode(plain));
}

TEST(BlowfishCore, KeyBytesAreTakenCyclically) {
  Bytes repeated;
  for (int i = 0; i < 24; ++i) repeated.insert(repeated.end(), {'a', 'b', 'c'});
  const Bytes plain = Sequence(8, 3);
  EXPECT_EQ(KeyedCore(Core::Blowfish, Text("abc")).Encode(plain), KeyedCore(Core::Blowfish, repeated).Encode(plain));
}

// The schedule layout is part of the stored format: a long vector may
// overwrite its first bytes.
TEST(BlowfishCore, ScheduleLayoutIsSBoxZeroFirstThenPArray) {
  // All zero except P[16] = 0x01020304 (little-endian): the output is the
  // swapped halves with P[16] xored into the right one.
  Bytes schedule(Blowfish::ScheduleSize, 0);
  const Bytes p16 = FromHex("04030201");
  std::memcpy(schedule.data() + Blowfish::PArrayOffset + 16 * 4, p16.data(), 4);
  Bytes block = FromHex("0000000000000000");
  Blowfish::EncodeBlock(schedule.data(), block.data(), block.data());
  EXPECT_EQ(ToHex(block), "0000000001020304");

  // All zero except the first word, S-box 0 entry 0 = 0x01000000: then
  // F(x) is that word when the top byte of x is 0, else 0.
  Bytes sbox(Blowfish::ScheduleSize, 0);
  sbox[3] = 0x01;
  Bytes zero(8, 0);
  Blowfish::EncodeBlock(sbox.data(), zero.data(), zero.data());
  EXPECT_EQ(ToHex(zero), "0000000001000000");
}

}  // namespace
}  // namespace common::test
