// The Square core: its cases of the cipher-core suites.

#include <gtest/gtest.h>

#include "common/crypto/Square.h"
#include "tests/common/CipherTestBytes.h"
#include "tests/common/crypto/CipherCoreSuite.h"

namespace common::test {
namespace {

// Gives the shared suites their Square cases: one fixed answer with the same bytes as key and
// plaintext, a round trip and two key-length rules.
const VectorCase kSquareVectors[] = {
    {"Square", Core::Square, "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
     "7c3491d94994e70f0ec2e7a5ccb5a14f"},
};

INSTANTIATE_TEST_SUITE_P(Published, CipherCoreVectors, testing::ValuesIn(kSquareVectors), CaseName());

const RoundTripCase kSquareRoundTrips[] = {
    {"Square16", Core::Square, 16},
};

INSTANTIATE_TEST_SUITE_P(AllCores, CipherCoreRoundTrip, testing::ValuesIn(kSquareRoundTrips), CaseName());

// Keys are brought to 16 bytes: the second half of a 32-byte key is ignored, and a 5-byte key acts
// as if eleven zeros followed it.
const KeyRuleCase kSquareKeyRules[] = {
    {"Square32EqualsFirst16", Core::Square, 16, 32, false},
    {"Square5EqualsPadded16", Core::Square, 5, 16, true},
};

INSTANTIATE_TEST_SUITE_P(Lengths, CipherCoreKeyRules, testing::ValuesIn(kSquareKeyRules), CaseName());

}  // namespace
}  // namespace common::test
