// The Twofish core: its cases of the cipher-core suites and its own schedule.

#include <gtest/gtest.h>

#include "common/crypto/Twofish.h"
#include "tests/common/CipherTestBytes.h"
#include "tests/common/crypto/CipherCoreSuite.h"

namespace common::test {
namespace {

// Runs both Twofish variants through the shared suites and then compares their first subkeys for a
// zero key. The variants differ only in the Core value passed to KeyedCore, so the vectors must
// tell them apart: a zero 16-byte key and a zero block give 9f589f5c... under one and 9ccca731...
// under the other.
const VectorCase kTwofishVectors[] = {
    {"Twofish128", Core::Twofish, "00000000000000000000000000000000", "00000000000000000000000000000000",
     "9f589f5cf6122c32b6bfec2f2ae8c35a"},
    {"Twofish192", Core::Twofish, "0123456789abcdeffedcba98765432100011223344556677",
     "00000000000000000000000000000000", "cfd1d2e5a9be9cdf501f13b892bd2248"},
    {"Twofish256", Core::Twofish, "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
     "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"},
    {"Twofish128Legacy", Core::TwofishLegacy, "00000000000000000000000000000000",
     "00000000000000000000000000000000", "9ccca731b3d900d85d912173155ba26d"},
    {"Twofish192Legacy", Core::TwofishLegacy, "000000000000000000000000000000000000000000000000",
     "00000000000000000000000000000000", "5d2c44d912ff30276151c44190769617"},
    {"Twofish256Legacy", Core::TwofishLegacy, "0000000000000000000000000000000000000000000000000000000000000000",
     "00000000000000000000000000000000", "80b70a7bc36430ff520def79bc67f700"},
};

INSTANTIATE_TEST_SUITE_P(Published, CipherCoreVectors, testing::ValuesIn(kTwofishVectors), CaseName());

const RoundTripCase kTwofishRoundTrips[] = {
    {"Twofish16", Core::Twofish, 16},
    {"Twofish24", Core::Twofish, 24},
    {"Twofish32", Core::Twofish, 32},
    {"TwofishLegacy32", Core::TwofishLegacy, 32},
};

INSTANTIATE_TEST_SUITE_P(AllCores, CipherCoreRoundTrip, testing::ValuesIn(kTwofishRoundTrips), CaseName());

// The sizes are the short key, then the long one. Padding goes up to the next key size, 10 to 16
// and 20 to 24 bytes, and a 40-byte key loses its last eight. An empty key equals sixteen zeros.
const KeyRuleCase kTwofishKeyRules[] = {
    {"Twofish10EqualsPadded16", Core::Twofish, 10, 16, true},
    {"Twofish0EqualsZero16", Core::Twofish, 0, 16, true},
    {"Twofish20EqualsPadded24", Core::Twofish, 20, 24, true},
    {"Twofish40EqualsFirst32", Core::Twofish, 32, 40, false},
};

INSTANTIATE_TEST_SUITE_P(Lengths, CipherCoreKeyRules, testing::ValuesIn(kTwofishKeyRules), CaseName());

TEST(TwofishCore, SubkeysOfTheZeroKey) {
  const Bytes zero(16, 0);
  const KeyedCore published(Core::Twofish, zero);
  const KeyedCore legacy(Core::TwofishLegacy, zero);
  // Words K0..K3, stored little-endian.
  EXPECT_EQ(ToHex(published.Schedule().data(), 16), "de4dc5526d62f0114a9dac7caa4a1b4d");
  // K0 and K2 are the same in both variants, while K1 and K3 differ: K1 is 11f0626d in the
  // published form and c6f169c1 here. A change that touches only the odd words therefore shows in
  // this test.
  EXPECT_EQ(ToHex(legacy.Schedule().data(), 16), "de4dc552c169f1c64a9dac7c20384adf");
}

}  // namespace
}  // namespace common::test
