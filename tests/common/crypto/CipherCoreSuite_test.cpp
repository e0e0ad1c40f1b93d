// The tests of the cipher-core suites; each core's test file instantiates them
// with its own cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "tests/common/CipherTestBytes.h"
#include "tests/common/crypto/CipherCoreSuite.h"

namespace common::test {
namespace {

// Each case is pushed through a KeyedCore, which pairs a Core choice with key bytes and offers
// Encode and Decode. The vector tests compare the hex output with fixed answers, the round trip
// only asks that decoding undoes encoding, and the key rules compare two keys under one core.
TEST_P(CipherCoreVectors, EnciphersAndDeciphersBack) {
  const VectorCase& c = GetParam();
  const KeyedCore core(c.core, FromHex(c.key));
  const Bytes plain = FromHex(c.plain);
  const Bytes cipher = core.Encode(plain);
  EXPECT_EQ(ToHex(cipher), c.cipher);
  EXPECT_EQ(ToHex(core.Decode(cipher)), c.plain);
}

TEST_P(CipherCoreVectors, WorksInPlace) {
  const VectorCase& c = GetParam();
  const KeyedCore core(c.core, FromHex(c.key));
  Bytes block = FromHex(c.plain);
  // Source and destination are the same pointer, so a core that wrote output before it had read
  // the whole block would fail here and still pass with separate buffers.
  core.Encode(block.data(), block.data());
  EXPECT_EQ(ToHex(block), c.cipher);
  core.Decode(block.data(), block.data());
  EXPECT_EQ(ToHex(block), c.plain);
}

TEST_P(CipherCoreRoundTrip, DecodeInvertsEncode) {
  const RoundTripCase& c = GetParam();
  for (unsigned seed = 1; seed <= 8; ++seed) {
    // The cast keeps the low byte: seed 7 gives 259, which becomes 3. The eight values stay
    // distinct.
    const KeyedCore core(c.core, Sequence(c.keySize, static_cast<std::uint8_t>(seed * 37)));
    const Bytes plain = Sequence(core.BlockSize(), static_cast<std::uint8_t>(seed * 11));
    const Bytes cipher = core.Encode(plain);
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(core.Decode(cipher), plain) << "seed " << seed;
  }
}

TEST_P(CipherCoreKeyRules, KeyEqualsItsNormalForm) {
  const KeyRuleCase& c = GetParam();
  Bytes longKey = Sequence(c.longSize, 0x41);
  Bytes shortKey(longKey.begin(), longKey.begin() + static_cast<std::ptrdiff_t>(c.shortSize));
  // Without padding the short key is a prefix of the long one, so equal output means the extra
  // bytes are ignored. With padding the tail is zeroed, so equal output means short keys are
  // filled up with zeros.
  if (c.padded) std::fill(longKey.begin() + static_cast<std::ptrdiff_t>(c.shortSize), longKey.end(), 0);
  const KeyedCore a(c.core, shortKey);
  const KeyedCore b(c.core, longKey);
  const Bytes plain = Sequence(a.BlockSize(), 0x90);
  EXPECT_EQ(a.Encode(plain), b.Encode(plain));
  EXPECT_EQ(a.Rounds(), b.Rounds());
}

}  // namespace
}  // namespace common::test
