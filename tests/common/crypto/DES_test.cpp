// The DES core: its cases of the cipher-core suites and its own schedule.

#include <gtest/gtest.h>

#include "common/crypto/DES.h"
#include "tests/common/CipherTestBytes.h"
#include "tests/common/crypto/CipherCoreSuite.h"

namespace common::test {
namespace {

// Runs the DES core through the shared suites and then checks its schedules directly. SetupKey
// writes an encryption and a decryption schedule one after the other, while MakeSchedule builds a
// single one in the direction its flag asks for. TransformBlock takes no direction, so the
// schedule handed to it alone decides whether a block is enciphered or deciphered.
const VectorCase kDESVectors[] = {
    {"DESWorkedExample", Core::Des, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"DESNowIsT", Core::Des, "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"DESZeroResult", Core::Des, "0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
    {"DESVariablePlaintext", Core::Des, "0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
};

INSTANTIATE_TEST_SUITE_P(Published, CipherCoreVectors, testing::ValuesIn(kDESVectors), CaseName());

const RoundTripCase kDESRoundTrips[] = {
    {"Des8", Core::Des, 8},
};

INSTANTIATE_TEST_SUITE_P(AllCores, CipherCoreRoundTrip, testing::ValuesIn(kDESRoundTrips), CaseName());

// The sizes are the short key, then the long one. Only the first 8 bytes of a 32-byte key count,
// and a 3-byte key acts as if five zeros followed it.
const KeyRuleCase kDESKeyRules[] = {
    {"Des32EqualsFirst8", Core::Des, 8, 32, false},
    {"Des3EqualsPadded8", Core::Des, 3, 8, true},
};

INSTANTIATE_TEST_SUITE_P(Lengths, CipherCoreKeyRules, testing::ValuesIn(kDESKeyRules), CaseName());

TEST(DESCore, ScheduleLayoutIsTheClassicTwoWordFormLittleEndian) {
  // A round key takes 8 bytes as two words: the first holds groups 1, 3, 5 and 7, the second
  // groups 2, 4, 6 and 8. Groups 06, 0b, 3f, 01 make 060b3f01, which is stored as 01 3f 0b 06.
  Bytes schedule(DES::SetupSize);
  DES::SetupKey(FromHex("133457799bbcdff1").data(), 8, schedule.data());
  // Round key 1 = groups 06 30 0b 2f 3f 07 01 32: words 060b3f01, 302f0732.
  EXPECT_EQ(ToHex(schedule.data(), 8), "013f0b0632072f30");
  // The decryption schedule starts with round key 16 = 32 33 36 0b 03 21 1f 35.
  EXPECT_EQ(ToHex(schedule.data() + DES::ScheduleSize, 8), "1f03363235210b33");
  // Its last round is the encryption schedule's first.
  EXPECT_EQ(ToHex(schedule.data() + DES::SetupSize - 8, 8), "013f0b0632072f30");
}

TEST(DESCore, ParityBitsAreIgnored) {
  const Bytes plain = FromHex("0123456789abcdef");
  const KeyedCore a(Core::Des, FromHex("133457799bbcdff1"));
  // This key differs from the first only in the lowest bit of each byte: 13 becomes 12, 34 becomes
  // 35.
  const KeyedCore b(Core::Des, FromHex("123556789abddef0"));
  EXPECT_EQ(a.Encode(plain), b.Encode(plain));
}

TEST(DESCore, SchedulesComposeIntoTripleDES) {
  // Three-key triple DES: E(K3)(D(K2)(E(K1)(x))) of "The qufc".
  const Bytes key = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
  Bytes e1(DES::ScheduleSize), d2(DES::ScheduleSize), e3(DES::ScheduleSize), d3(DES::ScheduleSize),
      e2(DES::ScheduleSize), d1(DES::ScheduleSize);
  DES::MakeSchedule(key.data(), false, e1.data());
  // The middle key gets a decryption schedule for the forward pass, and the outer keys get
  // encryption schedules.
  DES::MakeSchedule(key.data() + 8, true, d2.data());
  DES::MakeSchedule(key.data() + 16, false, e3.data());
  DES::MakeSchedule(key.data() + 16, true, d3.data());
  DES::MakeSchedule(key.data() + 8, false, e2.data());
  DES::MakeSchedule(key.data(), true, d1.data());
  Bytes block = Text("The qufc");
  for (const Bytes* s : {&e1, &d2, &e3}) DES::TransformBlock(s->data(), block.data(), block.data());
  EXPECT_EQ(ToHex(block), "a826fd8ce53b855f");
  // The stages are undone last first, each with the opposite schedule of the same key. The block
  // is transformed in place, so each stage feeds the next.
  for (const Bytes* s : {&d3, &e2, &d1}) DES::TransformBlock(s->data(), block.data(), block.data());
  EXPECT_EQ(block, Text("The qufc"));
}

}  // namespace
}  // namespace common::test
