/*
 * Checks the raw block ciphers one block at a time, below any chaining mode or padding. KeyedCore
 * gives the cores one shape: its constructor expands a key into a schedule buffer it owns, and
 * Encode and Decode pass that buffer to the static block functions. The parameterized suites feed
 * table rows through it: known answers, round trips, and pairs of keys that must act alike. The
 * single tests after them look inside the schedules, at byte offsets and word order, or build a
 * schedule by hand and call the core directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/crypto/Blowfish.h"
#include "common/crypto/DES.h"
#include "common/crypto/Rijndael.h"
#include "common/crypto/Square.h"
#include "common/crypto/Twofish.h"
#include "tests/common/CipherTestBytes.h"

namespace common::test {
namespace {

// The Legacy entries use the same block functions and buffer size as their partners and differ in
// the option passed to key setup. For AES the vectors below show a difference at 32-byte keys and
// none at 16 or 24, while for Twofish the option already matters at 16 bytes.
enum class Core { Aes, AesLegacy, Twofish, TwofishLegacy, Blowfish, Square, Des };

// One keyed core over its own schedule buffer, the way a cipher class holds it.
class KeyedCore {
 public:
  // Setup writes through a raw pointer, so the buffer must have its full size before the call. The
  // key goes in at whatever length the test chose, empty included, because padding and cutting are
  // the core's own work and are themselves under test.
  KeyedCore(Core core, const Bytes& key) : core_(core) {
    switch (core) {
      case Core::Aes:
      case Core::AesLegacy:
        schedule_.resize(Rijndael::ScheduleSize);
        // The round count depends on the key length and comes back as a result, apart from the
        // schedule. It has to be kept, since EncodeBlock and DecodeBlock take it as an argument
        // with each block.
        rounds_ = Rijndael::SetupKey(key.data(), key.size(), schedule_.data(),
                                     core == Core::Aes ? RijndaelKeyExpansion::Fips197
                                                       : RijndaelKeyExpansion::Legacy32Byte);
        break;
      case Core::Twofish:
      case Core::TwofishLegacy:
        schedule_.resize(Twofish::ScheduleSize);
        Twofish::SetupKey(key.data(), key.size(), schedule_.data(),
                          core == Core::Twofish ? TwofishOddSubkeys::Published : TwofishOddSubkeys::Legacy);
        break;
      case Core::Blowfish:
        schedule_.resize(Blowfish::ScheduleSize);
        Blowfish::SetupKey(key.data(), key.size(), schedule_.data());
        break;
      case Core::Square:
        schedule_.resize(Square::ScheduleSize);
        Square::SetupKey(key.data(), key.size(), schedule_.data());
        break;
      case Core::Des:
        // The DES buffer holds two schedules in a row, encryption at offset 0 and decryption at
        // DES::ScheduleSize. Decode depends on this order.
        schedule_.resize(DES::SetupSize);
        DES::SetupKey(key.data(), key.size(), schedule_.data());
        break;
    }
  }

  // Size in bytes of the one block that Encode and Decode handle; tests use it to build plaintext
  // of the right length for a core.
  std::size_t BlockSize() const {
    return core_ == Core::Blowfish || core_ == Core::Des ? 8 : 16;
  }

  // Transforms exactly one block and checks no length, so both pointers must reach BlockSize()
  // bytes. The two may be equal: WorksInPlace calls it that way.
  void Encode(const std::uint8_t* source, std::uint8_t* dest) const {
    const std::uint8_t* s = schedule_.data();
    switch (core_) {
      case Core::Aes:
      case Core::AesLegacy: Rijndael::EncodeBlock(s, rounds_, source, dest); break;
      case Core::Twofish:
      case Core::TwofishLegacy: Twofish::EncodeBlock(s, source, dest); break;
      case Core::Blowfish: Blowfish::EncodeBlock(s, source, dest); break;
      case Core::Square: Square::EncodeBlock(s, source, dest); break;
      // DES runs the same function in both directions; the order of the round keys alone decides
      // whether it enciphers or deciphers.
      case Core::Des: DES::TransformBlock(s, source, dest); break;
    }
  }

  void Decode(const std::uint8_t* source, std::uint8_t* dest) const {
    const std::uint8_t* s = schedule_.data();
    switch (core_) {
      case Core::Aes:
      case Core::AesLegacy: Rijndael::DecodeBlock(s, rounds_, source, dest); break;
      case Core::Twofish:
      case Core::TwofishLegacy: Twofish::DecodeBlock(s, source, dest); break;
      case Core::Blowfish: Blowfish::DecodeBlock(s, source, dest); break;
      case Core::Square: Square::DecodeBlock(s, source, dest); break;
      // Skips the encryption half of the buffer to reach the round keys stored in reverse order.
      case Core::Des: DES::TransformBlock(s + DES::ScheduleSize, source, dest); break;
    }
  }

  // The block must be BlockSize() bytes long. The result takes its length from the argument, not
  // from the cipher, so a shorter vector would let the core run past both buffers.
  Bytes Encode(const Bytes& block) const {
    Bytes out(block.size());
    Encode(block.data(), out.data());
    return out;
  }

  Bytes Decode(const Bytes& block) const {
    Bytes out(block.size());
    Decode(block.data(), out.data());
    return out;
  }

  int Rounds() const { return rounds_; }
  const Bytes& Schedule() const { return schedule_; }

 private:
  Core core_;
  Bytes schedule_;
  // Set by the Rijndael branch of the constructor and left at 0 for the other ciphers.
  int rounds_ = 0;
};

// One known answer, all in hex. The tests compare plain and cipher as text with the output of
// ToHex, so these two must be in lower case without spaces; the key is merely parsed and is free
// of that rule.
struct VectorCase {
  const char* name;
  Core core;
  const char* key;
  const char* plain;
  const char* cipher;
};

// Published known answers (FIPS-197 appendix C, the Twofish and Blowfish
// designers' vectors, the Square designers' vector, FIPS/NBS DES vectors),
// and the older engine's two schedule variants.
const VectorCase kVectors[] = {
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
    {"BlowfishZero", Core::Blowfish, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
    {"BlowfishOnes", Core::Blowfish, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
    {"BlowfishKey3", Core::Blowfish, "3000000000000000", "1000000000000001", "7d856f9a613063f2"},
    {"BlowfishKey1111", Core::Blowfish, "1111111111111111", "1111111111111111", "2466dd878b963c9d"},
    {"BlowfishKey0123", Core::Blowfish, "0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
    {"BlowfishKeyFedc", Core::Blowfish, "fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
    {"Blowfish24ByteKey", Core::Blowfish, "f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210",
     "05044b62fa52d080"},
    {"Square", Core::Square, "000102030405060708090a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f",
     "7c3491d94994e70f0ec2e7a5ccb5a14f"},
    {"DESWorkedExample", Core::Des, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"DESNowIsT", Core::Des, "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"DESZeroResult", Core::Des, "0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
    {"DESVariablePlaintext", Core::Des, "0101010101010101", "95f8a5e5dd31d900", "8000000000000000"},
};

class CipherCoreVectors : public testing::TestWithParam<VectorCase> {};

// Decode gets the block that Encode just produced, not the expected one from the table. When a
// core is wrong in both directions alike, the first check fails and the second can still pass,
// which hints at the key schedule rather than at one direction.
TEST_P(CipherCoreVectors, EnciphersAndDeciphersBack) {
  const VectorCase& c = GetParam();
  const KeyedCore core(c.core, FromHex(c.key));
  const Bytes plain = FromHex(c.plain);
  const Bytes cipher = core.Encode(plain);
  EXPECT_EQ(ToHex(cipher), c.cipher);
  EXPECT_EQ(ToHex(core.Decode(cipher)), c.plain);
}

// With source and dest the same, a core that wrote part of its output before reading all its input
// would spoil its own block. Decode then runs on the same buffer, so the plaintext has to come
// back in place as well.
TEST_P(CipherCoreVectors, WorksInPlace) {
  const VectorCase& c = GetParam();
  const KeyedCore core(c.core, FromHex(c.key));
  Bytes block = FromHex(c.plain);
  core.Encode(block.data(), block.data());
  EXPECT_EQ(ToHex(block), c.cipher);
  core.Decode(block.data(), block.data());
  EXPECT_EQ(ToHex(block), c.plain);
}

// The row's name becomes the last part of the test name, as in
// Published/CipherCoreVectors.WorksInPlace/AES128. GoogleTest needs these names to be unique
// within the suite and accepts letters and digits, so no dashes or spaces.
INSTANTIATE_TEST_SUITE_P(Published, CipherCoreVectors, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<VectorCase>& info) { return info.param.name; });

// Round trips over many keys and blocks for every core.
struct RoundTripCase {
  const char* name;
  Core core;
  // Key length in bytes; 0 is a real case for Blowfish.
  std::size_t keySize;
};

const RoundTripCase kRoundTrips[] = {
    {"Aes16", Core::Aes, 16},        {"Aes24", Core::Aes, 24},
    {"Aes32", Core::Aes, 32},        {"AesLegacy32", Core::AesLegacy, 32},
    {"Twofish16", Core::Twofish, 16}, {"Twofish24", Core::Twofish, 24},
    {"Twofish32", Core::Twofish, 32}, {"TwofishLegacy32", Core::TwofishLegacy, 32},
    {"Blowfish0", Core::Blowfish, 0}, {"Blowfish5", Core::Blowfish, 5},
    {"Blowfish56", Core::Blowfish, 56}, {"Square16", Core::Square, 16},
    {"Des8", Core::Des, 8},
};

class CipherCoreRoundTrip : public testing::TestWithParam<RoundTripCase> {};

// Needs no known answer: it shows that the two directions undo one another for keys and blocks the
// vector table does not hold.
TEST_P(CipherCoreRoundTrip, DecodeInvertsEncode) {
  const RoundTripCase& c = GetParam();
  for (unsigned seed = 1; seed <= 8; ++seed) {
    // The cast keeps the low byte, so the eight start values are 37, 74, 111, 148, 185, 222, 3 and
    // 40, all different: seed 7 gives 259, which wraps to 3. For the row with key size 0 the key
    // stays empty, and just the plaintext changes from seed to seed.
    const KeyedCore core(c.core, Sequence(c.keySize, static_cast<std::uint8_t>(seed * 37)));
    const Bytes plain = Sequence(core.BlockSize(), static_cast<std::uint8_t>(seed * 11));
    const Bytes cipher = core.Encode(plain);
    // A core that copied its input would pass the round trip; this check catches it.
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(core.Decode(cipher), plain) << "seed " << seed;
  }
}

INSTANTIATE_TEST_SUITE_P(AllCores, CipherCoreRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

// Key-length rules: a key equals its zero-padded or cut form.
struct KeyRuleCase {
  const char* name;
  Core core;
  std::size_t shortSize;  // the key as given
  std::size_t longSize;   // the equivalent key: padded with zeros or cut
  bool padded;            // true: the long key is the short one plus zeros
};

// In a padded row the core fills the key up: 20 bytes must act like 24 whose last four are zero.
// In a row with false the longer key is the one that gets shortened: of 40 bytes the first 32
// count, so the 32-byte key gives the same result.
const KeyRuleCase kKeyRules[] = {
    {"Aes20EqualsPadded24", Core::Aes, 20, 24, true},
    {"Aes40EqualsFirst32", Core::Aes, 32, 40, false},
    {"Aes10EqualsPadded16", Core::Aes, 10, 16, true},
    {"AesLegacy28EqualsPadded32", Core::AesLegacy, 28, 32, true},
    {"Twofish10EqualsPadded16", Core::Twofish, 10, 16, true},
    {"Twofish0EqualsZero16", Core::Twofish, 0, 16, true},
    {"Twofish20EqualsPadded24", Core::Twofish, 20, 24, true},
    {"Twofish40EqualsFirst32", Core::Twofish, 32, 40, false},
    {"Square32EqualsFirst16", Core::Square, 16, 32, false},
    {"Square5EqualsPadded16", Core::Square, 5, 16, true},
    {"Des32EqualsFirst8", Core::Des, 8, 32, false},
    {"Des3EqualsPadded8", Core::Des, 3, 8, true},
};

class CipherCoreKeyRules : public testing::TestWithParam<KeyRuleCase> {};

// Both keys share one prefix. For Aes20EqualsPadded24 they are 41 to 54 hex, and the same followed
// by four zero bytes. In the cut rows the tail keeps its nonzero sequence values, so a core that
// mixed in even one byte too many would give another ciphertext.
TEST_P(CipherCoreKeyRules, KeyEqualsItsNormalForm) {
  const KeyRuleCase& c = GetParam();
  Bytes longKey = Sequence(c.longSize, 0x41);
  Bytes shortKey(longKey.begin(), longKey.begin() + static_cast<std::ptrdiff_t>(c.shortSize));
  if (c.padded) std::fill(longKey.begin() + static_cast<std::ptrdiff_t>(c.shortSize), longKey.end(), 0);
  const KeyedCore a(c.core, shortKey);
  const KeyedCore b(c.core, longKey);
  const Bytes plain = Sequence(a.BlockSize(), 0x90);
  EXPECT_EQ(a.Encode(plain), b.Encode(plain));
  // For Rijndael this shows that the round count follows the normalized length: 20 bytes give 12
  // rounds, like 24. For the other ciphers both sides are 0.
  EXPECT_EQ(a.Rounds(), b.Rounds());
}

INSTANTIATE_TEST_SUITE_P(Lengths, CipherCoreKeyRules, testing::ValuesIn(kKeyRules),
                         [](const testing::TestParamInfo<KeyRuleCase>& info) { return info.param.name; });

// The steps lie just above 16 and 24 bytes: 17 bytes already count as a 24-byte key with 12
// rounds, and 25 as a 32-byte key with 14. Lengths past 32 stay at 14, and an empty key is treated
// like 16 bytes.
TEST(RijndaelCore, RoundsFollowKeySize) {
  const struct {
    std::size_t size;
    int rounds;
  } cases[] = {{0, 10}, {16, 10}, {17, 12}, {20, 12}, {24, 12}, {25, 14}, {32, 14}, {40, 14}};
  for (const auto& c : cases) {
    EXPECT_EQ(Rijndael::RoundsForKeySize(c.size), c.rounds) << c.size;
    // Key setup must report the same number as the size function, or code using one with a
    // schedule from the other would run the wrong number of rounds.
    EXPECT_EQ(KeyedCore(Core::Aes, Sequence(c.size)).Rounds(), c.rounds) << c.size;
  }
}

// A 16-byte key gives 10 rounds and so 11 round keys of 16 bytes, numbered from 0; the last starts
// at 10 * 16 = 160. The decode keys begin at DecodeOffset in reverse order, so the last round key
// comes first there and the cipher key itself stands at DecodeOffset + 160. The test pins the two
// ends and leaves open in what form the keys between them are stored.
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

// K0 and K2 are the same in both variants, de4dc552 and 4a9dac7c as stored, while K1 and K3
// differ. The option therefore touches the odd subkeys and must leave the even ones alone.
TEST(TwofishCore, SubkeysOfTheZeroKey) {
  const Bytes zero(16, 0);
  const KeyedCore published(Core::Twofish, zero);
  const KeyedCore legacy(Core::TwofishLegacy, zero);
  // Words K0..K3, stored little-endian.
  EXPECT_EQ(ToHex(published.Schedule().data(), 16), "de4dc5526d62f0114a9dac7caa4a1b4d");
  EXPECT_EQ(ToHex(legacy.Schedule().data(), 16), "de4dc552c169f1c64a9dac7c20384adf");
}

// Setup normally walks the key bytes in a circle, and an empty key offers no byte to take, so this
// length needs its own path.
TEST(BlowfishCore, EmptyKeySkipsTheKeyXoringAndRoundTrips) {
  const KeyedCore empty(Core::Blowfish, Bytes{});
  const Bytes plain = Sequence(8);
  EXPECT_EQ(empty.Decode(empty.Encode(plain)), plain);
  // A key of zero bytes xors nothing, exactly as a key of zeros does.
  EXPECT_EQ(empty.Encode(plain), KeyedCore(Core::Blowfish, Bytes(8, 0)).Encode(plain));
}

// The long key has 24 * 3 = 72 bytes, as many as the 18 words of the P-array take in, so it spells
// out what cycling through "abc" yields. It also shows that nothing is cut at 56 bytes: the circle
// would then restart with 'a' at index 56, where the pattern has 'c' (56 % 3 = 2), and the
// ciphertexts would differ.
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
  // Schedule words are little-endian, but the block's halves are read and written big-endian. The
  // word goes in as 04 03 02 01 and shows up in the output as 01 02 03 04.
  const Bytes p16 = FromHex("04030201");
  std::memcpy(schedule.data() + Blowfish::PArrayOffset + 16 * 4, p16.data(), 4);
  Bytes block = FromHex("0000000000000000");
  Blowfish::EncodeBlock(schedule.data(), block.data(), block.data());
  EXPECT_EQ(ToHex(block), "0000000001020304");

  // All zero except the first word, S-box 0 entry 0 = 0x01000000: then
  // F(x) is that word when the top byte of x is 0, else 0.
  Bytes sbox(Blowfish::ScheduleSize, 0);
  // Byte 3 is the high byte of the first little-endian word. With no subkeys the halves go from
  // (0, 0) to (01000000, 0), then (0, 01000000), then back to (0, 0), a cycle of three rounds.
  // Sixteen rounds are five cycles and one round, and undoing the last swap leaves the word in the
  // right half.
  sbox[3] = 0x01;
  Bytes zero(8, 0);
  Blowfish::EncodeBlock(sbox.data(), zero.data(), zero.data());
  EXPECT_EQ(ToHex(zero), "0000000001000000");
}

// A round key is eight groups of six bits. The first, third, fifth and seventh fill one word and
// the others the second, one group to a byte. Low byte first, 060b3f01 is then stored as 01 3f 0b
// 06, and a round key takes 8 bytes.
TEST(DESCore, ScheduleLayoutIsTheClassicTwoWordFormLittleEndian) {
  Bytes schedule(DES::SetupSize);
  DES::SetupKey(FromHex("133457799bbcdff1").data(), 8, schedule.data());
  // Round key 1 = groups 06 30 0b 2f 3f 07 01 32: words 060b3f01, 302f0732.
  EXPECT_EQ(ToHex(schedule.data(), 8), "013f0b0632072f30");
  // The decryption schedule starts with round key 16 = 32 33 36 0b 03 21 1f 35.
  EXPECT_EQ(ToHex(schedule.data() + DES::ScheduleSize, 8), "1f03363235210b33");
  // Its last round is the encryption schedule's first.
  EXPECT_EQ(ToHex(schedule.data() + DES::SetupSize - 8, 8), "013f0b0632072f30");
}

// The two keys differ in the lowest bit of all eight bytes, 13 against 12, 34 against 35 and so
// on. DES key setup drops exactly that bit.
TEST(DESCore, ParityBitsAreIgnored) {
  const Bytes plain = FromHex("0123456789abcdef");
  const KeyedCore a(Core::Des, FromHex("133457799bbcdff1"));
  const KeyedCore b(Core::Des, FromHex("123556789abddef0"));
  EXPECT_EQ(a.Encode(plain), b.Encode(plain));
}

TEST(DESCore, SchedulesComposeIntoTripleDES) {
  // Three-key triple DES: E(K3)(D(K2)(E(K1)(x))) of "The qufc".
  const Bytes key = FromHex("0123456789abcdef23456789abcdef01456789abcdef0123");
  Bytes e1(DES::ScheduleSize), d2(DES::ScheduleSize), e3(DES::ScheduleSize), d3(DES::ScheduleSize),
      e2(DES::ScheduleSize), d1(DES::ScheduleSize);
  // MakeSchedule takes 8 key bytes and writes a single schedule; true asks for the decryption
  // order. The 24-byte key is split at offsets 0, 8 and 16.
  DES::MakeSchedule(key.data(), false, e1.data());
  DES::MakeSchedule(key.data() + 8, true, d2.data());
  DES::MakeSchedule(key.data() + 16, false, e3.data());
  DES::MakeSchedule(key.data() + 16, true, d3.data());
  DES::MakeSchedule(key.data() + 8, false, e2.data());
  DES::MakeSchedule(key.data(), true, d1.data());
  Bytes block = Text("The qufc");
  // The block passes through the three schedules in place, so the order of the list is the order
  // of the cipher steps.
  for (const Bytes* s : {&e1, &d2, &e3}) DES::TransformBlock(s->data(), block.data(), block.data());
  EXPECT_EQ(ToHex(block), "a826fd8ce53b855f");
  // Undoing needs the opposite direction of each step and the keys from last to first: D(K3),
  // E(K2), D(K1).
  for (const Bytes* s : {&d3, &e2, &d1}) DES::TransformBlock(s->data(), block.data(), block.data());
  EXPECT_EQ(block, Text("The qufc"));
}

}  // namespace
}  // namespace common::test
