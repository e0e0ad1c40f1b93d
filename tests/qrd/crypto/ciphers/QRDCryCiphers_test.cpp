/*
 * Checks ten block cipher classes against fixed ciphertexts, against compositions built stage by
 * stage from the DES core, and against themselves by decoding what they encoded. Most tests get a
 * cipher from Keyed, which creates it from its class descriptor, calls Init and then SetMode;
 * messages then go through Encode and Decode, single blocks straight through EncodeBlock and
 * DecodeBlock. A cipher carries chaining state from one call to the next, so a test that decodes a
 * message with the object that encoded it calls Done in between, while others start a second
 * object with the same key, vector and mode. The last tests look at the work area itself, where a
 * long vector reaches the key schedule.
 */
#include "qrd/crypto/ciphers/QRDCryCiphers.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/crypto/DES.h"
#include "platform/text/Exception.h"
#include "tests/common/CipherTestBytes.h"
#include "tests/common/CoreSelection.h"

namespace qrd {
namespace {

using common::test::Bytes;
using common::test::FromHex;
using common::test::ToHex;

// cmECBx is the one mode here that the tests feed with whole blocks only, so a loop over this list
// has to pick its data length by mode.
const std::array<TCipherMode, 9> AllModes = {cmCTSx, cmCBCx, cmCFB8, cmCFBx, cmOFB8,
                                             cmOFBx, cmCFS8, cmCFSx, cmECBx};

// Descriptors of the ten classes, in the order of the context table below.
std::vector<const TCryCipherClass*> AllClasses() {
    // The round-trip and multi-block tests walk this list, so a class added here gets both. The
    // context table keeps its own rows and has to be extended separately.
    return {TCipher_Blowfish::ClassRef(), TCipher_Twofish::ClassRef(), TCipher_Rijndael::ClassRef(),
            TCipher_Square::ClassRef(),   TCipher_1DES::ClassRef(),    TCipher_2DES::ClassRef(),
            TCipher_3DES::ClassRef(),     TCipher_2DDES::ClassRef(),   TCipher_3DDES::ClassRef(),
            TCipher_3TDES::ClassRef()};
}

// With an empty vector the cipher makes its own start vector by enciphering a block of filler
// bytes, so that vector depends on the key and the class. Tests that compare two different classes
// have to keep this in mind.
std::unique_ptr<TCryCipher> Keyed(const TCryCipherClass* cls, const Bytes& key, const Bytes& vector = {},
                                  TCipherMode mode = cmCTSx, uint8_t filler = 0xFF) {
    std::unique_ptr<TCryCipher> cipher = cls->CreateCipher();
    cipher->Init(key.data(), static_cast<int32_t>(key.size()), vector.data(), static_cast<int32_t>(vector.size()),
                 filler);
    cipher->SetMode(mode);
    return cipher;
}

// Source and destination are separate buffers of equal size, so the result has the length of the
// input in every mode. The cipher is not const because its chaining state moves on; a second call
// continues the message unless Done comes first.
Bytes EncodeAll(TCryCipher& cipher, const Bytes& data) {
    Bytes out(data.size());
    cipher.Encode(data.data(), out.data(), static_cast<int32_t>(data.size()));
    return out;
}

Bytes DecodeAll(TCryCipher& cipher, const Bytes& data) {
    Bytes out(data.size());
    cipher.Decode(data.data(), out.data(), static_cast<int32_t>(data.size()));
    return out;
}

// The multiplier changes each byte and the shifted term adds one more per 8 bytes, so each 8-byte
// group is the previous one plus 41 modulo 256. With seed 5, byte 0 is 5, byte 1 is 42 and byte 8
// is 5 + 296 + 1 = 302, stored as 46. Neighbouring blocks therefore differ, and a swapped or
// repeated block shows up.
Bytes Pattern(std::size_t size, uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(seed + i * 37 + (i >> 3));
    return out;
}

// ------------------------------------------------------------------ references built from the DES core

// DES of one 8-byte block under key8 (the key group at offset 0 of key8).
Bytes Des(const uint8_t* key8, bool decode, const uint8_t* block) {
    // The direction goes into the schedule only; TransformBlock is the same call for encryption
    // and decryption.
    uint8_t schedule[common::DES::ScheduleSize];
    common::DES::MakeSchedule(key8, decode, schedule);
    Bytes out(8);
    common::DES::TransformBlock(schedule, block, out.data());
    return out;
}

// Group n starts at byte 8 * n, so group 2 reads bytes 16 to 23 and the key must hold at least 24
// bytes.
Bytes DesE(const Bytes& key, int group, const Bytes& block) { return Des(key.data() + 8 * group, false, block.data()); }
Bytes DesD(const Bytes& key, int group, const Bytes& block) { return Des(key.data() + 8 * group, true, block.data()); }

// One stage of a composition: DES (encryption or decryption) under key group Kn.
struct Stage {
    int Group;  // 0 = K1, 1 = K2, 2 = K3
    // Direction of this stage alone, not of the whole composition: the middle stage of an
    // encryption decrypts.
    bool Decode;
};

// The wide-block composition written out step by step: stage 1 on each 8-byte
// part, the exchanges, stage 2 on each part, the exchanges, stage 3.
Bytes WideReference(const Bytes& key, const std::array<Stage, 3>& stages,
                    const std::vector<std::pair<int, int>>& exchanges, const Bytes& block) {
    // Works on a copy, one full stage over all parts before any exchange, because an exchange
    // mixes bytes of neighbouring parts and needs both of them finished.
    Bytes work = block;
    for (std::size_t s = 0; s < stages.size(); ++s) {
        for (std::size_t part = 0; part < work.size(); part += 8) {
            const Bytes out = Des(key.data() + 8 * stages[s].Group, stages[s].Decode, work.data() + part);
            std::copy(out.begin(), out.end(), work.begin() + static_cast<std::ptrdiff_t>(part));
        }
        // The exchanges stand between stages only, so nothing is swapped after the third.
        if (s + 1 == stages.size()) break;
        // Each pair names the first bytes of two 4-byte runs. {4, 8} swaps bytes 4 to 7 with 8 to
        // 11, which is the second half of part 0 with the first half of part 1. A swap undoes
        // itself, so decoding can use the same list with the stages reversed.
        for (const auto& [a, b] : exchanges)
            for (int i = 0; i < 4; ++i) std::swap(work[a + i], work[b + i]);
    }
    return work;
}

// Zeros fill the end of a short key; a key longer than size would be cut.
Bytes PaddedKey(const Bytes& key, std::size_t size) {
    Bytes out(size, 0);
    for (std::size_t i = 0; i < key.size() && i < size; ++i) out[i] = key[i];
    return out;
}

// ------------------------------------------------------------------ contexts

TEST(QRDCryCiphersTest, ContextsAndDescriptors) {
    struct Row {
        const TCryCipherClass* Class;
        const char* Name;
        int32_t KeySize, BlockSize, UserSize;
    };
    // UserSize of the DES classes grows by 256 per key group: 256, 512 and 768. The wide classes
    // need the same as the narrow ones with as many groups, since only their block is larger.
    const Row rows[] = {
        {TCipher_Blowfish::ClassRef(), "TCipher_Blowfish", 56, 8, 4168},
        {TCipher_Twofish::ClassRef(), "TCipher_Twofish", 32, 16, 4256},
        {TCipher_Rijndael::ClassRef(), "TCipher_Rijndael", 32, 16, 480},
        {TCipher_Square::ClassRef(), "TCipher_Square", 16, 16, 288},
        {TCipher_1DES::ClassRef(), "TCipher_1DES", 8, 8, 256},
        {TCipher_2DES::ClassRef(), "TCipher_2DES", 16, 8, 512},
        {TCipher_3DES::ClassRef(), "TCipher_3DES", 24, 8, 768},
        {TCipher_2DDES::ClassRef(), "TCipher_2DDES", 16, 16, 512},
        {TCipher_3DDES::ClassRef(), "TCipher_3DDES", 24, 16, 768},
        {TCipher_3TDES::ClassRef(), "TCipher_3TDES", 24, 24, 768},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const TCipherContext& c = row.Class->Context;
        EXPECT_EQ(row.Class->Name, row.Name);
        EXPECT_EQ(c.KeySize, row.KeySize);
        EXPECT_EQ(c.BlockSize, row.BlockSize);
        EXPECT_EQ(c.BufferSize, row.BlockSize);
        EXPECT_EQ(c.UserSize, row.UserSize);
        EXPECT_FALSE(c.UserSave);

        std::unique_ptr<TCryCipher> cipher = row.Class->CreateCipher();
        // ASSERT rather than EXPECT, because the lines below dereference the pointer.
        ASSERT_NE(cipher, nullptr);
        EXPECT_EQ(&cipher->ClassType(), row.Class);
        EXPECT_EQ(cipher->InitVectorSize(), row.BlockSize);
        EXPECT_EQ(cipher->Context().UserSize, row.UserSize);
        // No Init has run yet, so the object must still report its initial state.
        EXPECT_EQ(cipher->State(), csNew);
    }
}

// ------------------------------------------------------------------ known answers through Encode in cmECBx

TEST(QRDCryCiphersTest, KnownAnswersInECB) {
    struct Row {
        const TCryCipherClass* Class;
        const char* Key;
        const char* Plain;
        const char* Cipher;
    };
    const char* seq16 = "000102030405060708090a0b0c0d0e0f";
    // The Rijndael and Twofish rows use keys of 16, 24 and 32 bytes, so each key size with its own
    // schedule is covered. The equal-group rows work because decrypting under K undoes the
    // encryption under K before it, which leaves one encryption: the expected bytes are those of
    // the TCipher_1DES row.
    const Row rows[] = {
        {TCipher_Rijndael::ClassRef(), seq16, "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {TCipher_Rijndael::ClassRef(), "000102030405060708090a0b0c0d0e0f1011121314151617",
         "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {TCipher_Rijndael::ClassRef(), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
        {TCipher_Twofish::ClassRef(), "00000000000000000000000000000000", "00000000000000000000000000000000",
         "9f589f5cf6122c32b6bfec2f2ae8c35a"},
        {TCipher_Twofish::ClassRef(), "0123456789abcdeffedcba98765432100011223344556677",
         "00000000000000000000000000000000", "cfd1d2e5a9be9cdf501f13b892bd2248"},
        {TCipher_Twofish::ClassRef(), "0123456789abcdeffedcba987654321000112233445566778899aabbccddeeff",
         "00000000000000000000000000000000", "37527be0052334b89f0cfccae87cfa20"},
        {TCipher_Blowfish::ClassRef(), "0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {TCipher_Blowfish::ClassRef(), "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {TCipher_Blowfish::ClassRef(), "fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
        {TCipher_Square::ClassRef(), seq16, seq16, "7c3491d94994e70f0ec2e7a5ccb5a14f"},
        {TCipher_1DES::ClassRef(), "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        // Double and triple DES with equal key groups reduce to single DES.
        {TCipher_2DES::ClassRef(), "133457799bbcdff1133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {TCipher_3DES::ClassRef(), "133457799bbcdff1133457799bbcdff1133457799bbcdff1", "0123456789abcdef",
         "85e813540f0ab405"},
        // Three-key triple DES of "The qufc".
        {TCipher_3DES::ClassRef(), "0123456789abcdef23456789abcdef01456789abcdef0123", "5468652071756663",
         "a826fd8ce53b855f"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.Class->Name) + " key " + row.Key);
        const Bytes plain = FromHex(row.Plain);
        // Two copies of the block: every block of the buffer is enciphered on its own.
        Bytes twice = plain;
        // The range comes from plain and not from twice itself, since insert may move the storage
        // its own iterators point into.
        twice.insert(twice.end(), plain.begin(), plain.end());
        auto cipher = Keyed(row.Class, FromHex(row.Key), {}, cmECBx);
        const Bytes encoded = EncodeAll(*cipher, twice);
        EXPECT_EQ(ToHex(encoded), std::string(row.Cipher) + row.Cipher);
        // Ends the encoded message so that the same object can start decoding afresh.
        cipher->Done();
        EXPECT_EQ(DecodeAll(*cipher, encoded), twice);
    }
}

// ------------------------------------------------------------------ the 8-byte-block multi-DES stage rule

TEST(QRDCryCiphersTest, NarrowMultiDESReadsSourceInEveryStage) {
    // The blanks only mark the three key groups; the result must be 24 bytes. TCipher_2DES uses
    // the first 16 of them.
    const Bytes key = FromHex("0123456789abcdef 23456789abcdef01 456789abcdef0123");
    const Bytes x = FromHex("5468652071756663");
    struct Row {
        const TCryCipherClass* Class;
        Bytes EncodeInPlace, DecodeInPlace, EncodeApart, DecodeApart;
    };
    // Every stage reads the source buffer and writes the destination. In place these are the same
    // memory, so stage 2 sees the output of stage 1 and the full composition results. Apart, each
    // stage starts again from the untouched source and overwrites the one before, so only the last
    // stage counts: for TCipher_3DES that is encryption under K3, or decryption under K1.
    const Row rows[] = {
        {TCipher_2DES::ClassRef(), DesE(key, 0, DesD(key, 1, DesE(key, 0, x))),
         DesD(key, 0, DesE(key, 1, DesD(key, 0, x))), DesE(key, 0, x), DesD(key, 0, x)},
        {TCipher_3DES::ClassRef(), DesE(key, 2, DesD(key, 1, DesE(key, 0, x))),
         DesD(key, 0, DesE(key, 1, DesD(key, 2, x))), DesE(key, 2, x), DesD(key, 0, x)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Class->Name);
        auto cipher = Keyed(row.Class, key);
        Bytes block = x;
        cipher->EncodeBlock(block.data(), block.data(), 8);
        EXPECT_EQ(ToHex(block), ToHex(row.EncodeInPlace));
        cipher->DecodeBlock(block.data(), block.data(), 8);
        EXPECT_EQ(block, x);
        // The round trip above shows only that the two directions cancel out; decoding x directly
        // pins the decoding composition itself.
        block = x;
        cipher->DecodeBlock(block.data(), block.data(), 8);
        EXPECT_EQ(ToHex(block), ToHex(row.DecodeInPlace));

        // Preset to a value unlike the expected result, so a destination that was never written is
        // noticed.
        Bytes dest(8, 0x33);
        cipher->EncodeBlock(x.data(), dest.data(), 8);
        EXPECT_EQ(ToHex(dest), ToHex(row.EncodeApart));
        cipher->DecodeBlock(x.data(), dest.data(), 8);
        EXPECT_EQ(ToHex(dest), ToHex(row.DecodeApart));

        // The vector made from the filler block is enciphered in place: the full composition.
        const Bytes filler(8, 0xFF);
        // Given no vector, so Init has to build one from the default filler 0xFF; cipher has the
        // same key and can reproduce it.
        auto fresh = Keyed(row.Class, key);
        Bytes expected = filler;
        cipher->EncodeBlock(expected.data(), expected.data(), 8);
        EXPECT_EQ(ToHex(Bytes(fresh->InitVector(), fresh->InitVector() + 8)), ToHex(expected));
    }
    // Ties the reference helpers themselves to the three-key answer in the known answer table, so
    // the rows above do not rest on DesE and DesD alone.
    EXPECT_EQ(ToHex(DesE(key, 2, DesD(key, 1, DesE(key, 0, x)))), "a826fd8ce53b855f");
}

TEST(QRDCryCiphersTest, DoubleDESWithEqualHalvesIsSingleDES) {
    const Bytes k1 = FromHex("0e329232ea6d0d73");
    Bytes key = k1;
    key.insert(key.end(), k1.begin(), k1.end());
    const Bytes data = Pattern(64, 5);
    // Equality can hold in all nine modes because with equal halves both ways of running the block
    // agree: in place E(D(E(x))) shrinks to E(x), and apart the last stage is E(x) as well.
    for (TCipherMode mode : AllModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto dbl = Keyed(TCipher_2DES::ClassRef(), key, {}, mode);
        auto single = Keyed(TCipher_1DES::ClassRef(), k1, {}, mode);
        // Compared first because the vectors are made from the filler under each cipher's own key;
        // if they differed, the chained modes below would differ too.
        EXPECT_EQ(ToHex(Bytes(dbl->InitVector(), dbl->InitVector() + 8)),
                  ToHex(Bytes(single->InitVector(), single->InitVector() + 8)));
        EXPECT_EQ(ToHex(EncodeAll(*dbl, data)), ToHex(EncodeAll(*single, data)));
    }
}

// In the modes that make their keystream apart, the 8-byte-block double and
// triple DES run single DES under K1 and K3.
TEST(QRDCryCiphersTest, NarrowMultiDESKeystreamModesRunSingleDES) {
    const Bytes key = FromHex("0123456789abcdef 23456789abcdef01 456789abcdef0123");
    // The vector has to be given here. One made from the filler would be the full composition for
    // the multi-DES class but a single encryption for TCipher_1DES, and the two streams would part
    // at once.
    const Bytes vector = FromHex("1122334455667788");
    // 61 bytes are seven 8-byte blocks and a tail of 5, so a partly used keystream block is
    // compared too.
    const Bytes data = Pattern(61, 9);
    struct Row {
        const TCryCipherClass* Class;
        int Group;
    };
    // Group is the key of the last encryption stage, the one whose result stays when source and
    // destination differ: K1 for TCipher_2DES, K3 for TCipher_3DES.
    const Row rows[] = {{TCipher_2DES::ClassRef(), 0}, {TCipher_3DES::ClassRef(), 2}};
    for (const Row& row : rows) {
        const Bytes single = Bytes(key.begin() + 8 * row.Group, key.begin() + 8 * row.Group + 8);
        for (TCipherMode mode : {cmCFB8, cmOFB8, cmCFS8, cmCFBx, cmCFSx}) {
            SCOPED_TRACE(std::string(row.Class->Name) + " mode " + std::to_string(mode));
            auto multi = Keyed(row.Class, key, vector, mode);
            auto des = Keyed(TCipher_1DES::ClassRef(), single, vector, mode);
            EXPECT_EQ(ToHex(EncodeAll(*multi, data)), ToHex(EncodeAll(*des, data)));
        }
    }
}

// ------------------------------------------------------------------ the wide-block compositions

TEST(QRDCryCiphersTest, WideMultiDESEqualsStepByStepComposition) {
    const Bytes key = FromHex("0123456789abcdef 23456789abcdef01 456789abcdef0123");
    // A 16-byte block has one border between its 8-byte parts, a 24-byte block has two. The two
    // pairs of thirds touch different bytes, so their order does not matter.
    const std::vector<std::pair<int, int>> halves = {{4, 8}};
    const std::vector<std::pair<int, int>> thirds = {{4, 8}, {12, 16}};
    struct Row {
        const TCryCipherClass* Class;
        std::array<Stage, 3> Encode, Decode;
        const std::vector<std::pair<int, int>>* Exchanges;
    };
    // Each Decode column is the Encode column read backwards with every direction flipped.
    // TCipher_3DDES and TCipher_3TDES share their stages and differ in block width and exchanges.
    const Row rows[] = {
        {TCipher_2DDES::ClassRef(), {{{0, false}, {1, true}, {0, false}}}, {{{0, true}, {1, false}, {0, true}}}, &halves},
        {TCipher_3DDES::ClassRef(), {{{0, false}, {1, true}, {2, false}}}, {{{2, true}, {1, false}, {0, true}}}, &halves},
        {TCipher_3TDES::ClassRef(), {{{0, false}, {1, true}, {2, false}}}, {{{2, true}, {1, false}, {0, true}}}, &thirds},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Class->Name);
        const std::size_t b = static_cast<std::size_t>(row.Class->Context.BlockSize);
        const Bytes plain = Pattern(b, 0x41);
        const Bytes expectedCipher = WideReference(key, row.Encode, *row.Exchanges, plain);
        const Bytes expectedPlain = WideReference(key, row.Decode, *row.Exchanges, plain);
        auto cipher = Keyed(row.Class, key);

        Bytes block = plain;
        cipher->EncodeBlock(block.data(), block.data(), static_cast<int32_t>(b));
        EXPECT_EQ(ToHex(block), ToHex(expectedCipher));
        cipher->DecodeBlock(block.data(), block.data(), static_cast<int32_t>(b));
        EXPECT_EQ(block, plain);

        // Unlike the narrow classes, the wide ones must give the full composition with separate
        // buffers as well.
        Bytes dest(b, 0x77);
        cipher->EncodeBlock(plain.data(), dest.data(), static_cast<int32_t>(b));
        EXPECT_EQ(ToHex(dest), ToHex(expectedCipher));
        Bytes back(b, 0x77);
        cipher->DecodeBlock(dest.data(), back.data(), static_cast<int32_t>(b));
        EXPECT_EQ(back, plain);
        // Runs decoding on bytes that are no ciphertext and compares with the reference, so that
        // an error made alike in both directions cannot hide behind the round trip.
        cipher->DecodeBlock(plain.data(), dest.data(), static_cast<int32_t>(b));
        EXPECT_EQ(ToHex(dest), ToHex(expectedPlain));
    }
}

// ------------------------------------------------------------------ key lengths

TEST(QRDCryCiphersTest, KeyLengthRules) {
    const Bytes long40 = Pattern(40, 0x10);
    auto first = [&](std::size_t n) { return Bytes(long40.begin(), long40.begin() + static_cast<std::ptrdiff_t>(n)); };
    struct Row {
        const char* Label;
        const TCryCipherClass* Class;
        Bytes Key, Equivalent;
    };
    // A key beyond the largest size is cut to it, and a shorter one is filled with zeros up to the
    // next size the cipher knows. Rijndael and Twofish know 16, 24 and 32 bytes, so 20 bytes
    // become 24 and 5 become 16; the DES classes fill up to 8 bytes per key group, so 11 bytes for
    // TCipher_2DES become 16.
    const Row rows[] = {
        {"Rijndael 20 bytes", TCipher_Rijndael::ClassRef(), first(20), PaddedKey(first(20), 24)},
        {"Rijndael 40 bytes", TCipher_Rijndael::ClassRef(), long40, first(32)},
        {"Rijndael 5 bytes", TCipher_Rijndael::ClassRef(), first(5), PaddedKey(first(5), 16)},
        {"Square 32 bytes", TCipher_Square::ClassRef(), first(32), first(16)},
        {"Square 3 bytes", TCipher_Square::ClassRef(), first(3), PaddedKey(first(3), 16)},
        {"1DES 32 bytes", TCipher_1DES::ClassRef(), first(32), first(8)},
        {"1DES 5 bytes", TCipher_1DES::ClassRef(), first(5), PaddedKey(first(5), 8)},
        {"2DES 40 bytes", TCipher_2DES::ClassRef(), long40, first(16)},
        {"2DES 11 bytes", TCipher_2DES::ClassRef(), first(11), PaddedKey(first(11), 16)},
        {"3DES 40 bytes", TCipher_3DES::ClassRef(), long40, first(24)},
        {"3DES 19 bytes", TCipher_3DES::ClassRef(), first(19), PaddedKey(first(19), 24)},
        {"3TDES 40 bytes", TCipher_3TDES::ClassRef(), long40, first(24)},
        {"Twofish 10 bytes", TCipher_Twofish::ClassRef(), first(10), PaddedKey(first(10), 16)},
        {"Twofish 20 bytes", TCipher_Twofish::ClassRef(), first(20), PaddedKey(first(20), 24)},
        {"Twofish 40 bytes", TCipher_Twofish::ClassRef(), long40, first(32)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Label);
        const Bytes data = Pattern(static_cast<std::size_t>(2 * row.Class->Context.BlockSize), 3);
        auto a = Keyed(row.Class, row.Key, {}, cmECBx);
        auto b = Keyed(row.Class, row.Equivalent, {}, cmECBx);
        const Bytes encoded = EncodeAll(*a, data);
        // Without this, two ciphers that both left the data unchanged would pass the comparison
        // below.
        EXPECT_NE(encoded, data);
        EXPECT_EQ(ToHex(encoded), ToHex(EncodeAll(*b, data)));
    }
}

TEST(QRDCryCiphersTest, RijndaelRounds) {
    struct Row {
        std::size_t KeySize;
        int32_t Rounds;
    };
    // The rounds follow the size after filling or cutting: 17 bytes are filled to 24 and give 12
    // rounds, 40 are cut to 32 and give 14. An empty key counts as 16 bytes of zeros.
    const Row rows[] = {{0, 10}, {16, 10}, {17, 12}, {20, 12}, {24, 12}, {25, 14}, {32, 14}, {40, 14}};
    // One object takes every row, so each Init must replace the round count left by the one
    // before. Before the first Init the count is 0.
    TCipher_Rijndael cipher;
    EXPECT_EQ(cipher.Rounds(), 0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.KeySize);
        const Bytes key = Pattern(row.KeySize, 1);
        cipher.Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0, 0xFF);
        EXPECT_EQ(cipher.Rounds(), row.Rounds);
    }
}

TEST(QRDCryCiphersTest, BlowfishEmptyKeyRoundTrips) {
    const Bytes data = Pattern(40, 7);
    auto cipher = Keyed(TCipher_Blowfish::ClassRef(), {}, {}, cmCBCx);
    const Bytes encoded = EncodeAll(*cipher, data);
    EXPECT_NE(encoded, data);
    cipher->Done();
    EXPECT_EQ(DecodeAll(*cipher, encoded), data);
    // An empty key skips the key xoring, which leaves the schedule of an
    // all-zero key: the zero block gives the zero key's known answer.
    auto ecb = Keyed(TCipher_Blowfish::ClassRef(), {}, {}, cmECBx);
    EXPECT_EQ(ToHex(EncodeAll(*ecb, Bytes(8, 0))), "4ef997456198dd78");
    // A negative size counts as an empty key.
    TCipher_Blowfish negative;
    // Keyed takes the size from the key's length and cannot pass a negative one, so the object is
    // set up by hand. The pointer is valid and its bytes must still be ignored.
    negative.Init(data.data(), -5, nullptr, 0, 0xFF);
    negative.SetMode(cmCBCx);
    EXPECT_EQ(EncodeAll(negative, data), encoded);
}

// ------------------------------------------------------------------ block-size check

TEST(QRDCryCiphersTest, BlockTransformsRefuseAnotherSize) {
    // TCipher_Blowfish and TCipher_Square are not in this list, so the test says nothing about how
    // they treat another size.
    const std::vector<const TCryCipherClass*> checked = {
        TCipher_Twofish::ClassRef(), TCipher_Rijndael::ClassRef(), TCipher_1DES::ClassRef(),
        TCipher_2DES::ClassRef(),    TCipher_3DES::ClassRef(),     TCipher_2DDES::ClassRef(),
        TCipher_3DDES::ClassRef(),   TCipher_3TDES::ClassRef()};
    // Larger than the largest size tried, which is 25 for the 24-byte block.
    Bytes block(48, 0);
    for (const TCryCipherClass* cls : checked) {
        SCOPED_TRACE(cls->Name);
        auto cipher = Keyed(cls, Pattern(8, 1));
        const int32_t b = cls->Context.BlockSize;
        // For an 8-byte block these are 7, 9 and 0; zero must be refused too and not pass as
        // nothing to do.
        for (int32_t size : {b - 1, b + 1, 0}) {
            // The buffer must come back unchanged, so the size has to be checked before the first
            // byte is written.
            const Bytes before = block;
            try {
                cipher->EncodeBlock(block.data(), block.data(), size);
                ADD_FAILURE() << "EncodeBlock accepted size " << size;
            } catch (const platform::Exception& e) {
                EXPECT_EQ(e.Message(), u"Assertion failed (QRDCryCipher)");
            }
            EXPECT_THROW(cipher->DecodeBlock(block.data(), block.data(), size), platform::Exception);
            EXPECT_EQ(block, before);
        }
    }
}

// ------------------------------------------------------------------ every class in every mode

TEST(QRDCryCiphersTest, RoundTripEveryClassAndModeInPlaceAndApart) {
    const Bytes key = Pattern(24, 0x21);
    // Ten bytes are more than an 8-byte block and less than a 16- or 24-byte one, so vectors that
    // are too long and too short are both covered.
    const Bytes vector = Pattern(10, 0x90);
    for (const TCryCipherClass* cls : AllClasses()) {
        for (TCipherMode mode : AllModes) {
            SCOPED_TRACE(std::string(cls->Name) + " mode " + std::to_string(mode));
            // 48 bytes is whole blocks for every class; 53 leaves a tail for all but ECB.
            const Bytes data = Pattern(mode == cmECBx ? 48 : 53, 0x5A);
            auto apart = Keyed(cls, key, vector, mode);
            const Bytes encoded = EncodeAll(*apart, data);
            EXPECT_NE(encoded, data);
            apart->Done();
            EXPECT_EQ(DecodeAll(*apart, encoded), data);

            auto inPlace = Keyed(cls, key, vector, mode);
            Bytes buffer = data;
            inPlace->Encode(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
            // For TCipher_2DES and TCipher_3DES this does not come by itself, because their
            // EncodeBlock gives other bytes in place than apart. Encode must therefore run the
            // block transform the same way whether or not the caller passes one buffer twice.
            EXPECT_EQ(buffer, encoded);
            inPlace->Done();
            inPlace->Decode(buffer.data(), buffer.data(), static_cast<int32_t>(buffer.size()));
            EXPECT_EQ(buffer, data);
        }
    }
}

// ------------------------------------------------------------------ several blocks at once

// What a cipher leaves behind after a message: the bytes and the chaining state.
struct Outcome {
    Bytes Data;
    // A copy of the cipher's feedback, InitVectorSize bytes long, so it outlives the cipher.
    Bytes Feedback;
    TCipherState State;

    // Compares bytes, feedback and state together, which lets a test match two whole outcomes in
    // one check.
    bool operator==(const Outcome&) const = default;
};

// Works in place on a copy of data and leaves out Done, so that feedback and state are read as the
// message left them. The split must not exceed the size of data.
Outcome RunMessage(TCryCipher& cipher, const Bytes& data, bool encode, std::size_t split = 0) {
    Outcome out{data, {}, csNew};
    const auto size = static_cast<int32_t>(data.size());
    const auto first = static_cast<int32_t>(split);
    if (encode) {
        // With the default split of 0 this call gets a length of 0 and must change nothing, so the
        // second call handles the whole message.
        cipher.Encode(out.Data.data(), out.Data.data(), first);
        cipher.Encode(out.Data.data() + first, out.Data.data() + first, size - first);
    } else {
        cipher.Decode(out.Data.data(), out.Data.data(), first);
        cipher.Decode(out.Data.data() + first, out.Data.data() + first, size - first);
    }
    out.Feedback.assign(cipher.Feedback(), cipher.Feedback() + cipher.InitVectorSize());
    out.State = cipher.State();
    return out;
}

// The modes whose decoding works on several blocks at once (the CBC and CTS
// chains, ECB, and the cipher feedback modes, whose keystream comes from cipher
// bytes known beforehand) against their encoding, which runs block by block: for
// every class, over lengths that make several runs of blocks with and without
// a tail, decoding gives the data back and leaves the feedback and state that
// encoding left; split in two calls, it gives the same as in one.
TEST(QRDCryCiphersTest, MultiBlockDecodingMatchesEncoding) {
    const Bytes key = Pattern(24, 0x33);
    for (const TCryCipherClass* cls : AllClasses()) {
        const auto b = static_cast<std::size_t>(cls->Context.BlockSize);
        for (const TCipherMode mode : {cmCTSx, cmCBCx, cmECBx, cmCFBx, cmCFB8}) {
            // Lengths just below, at and just above eight blocks, then longer ones with a tail.
            // For an 8-byte block they are 63, 64, 65, 141 and 300. For cmECBx only b * 8 passes
            // the check below, as the others leave a tail for every block size.
            for (const std::size_t size : {b * 8 - 1, b * 8, b * 8 + 1, b * 17 + 5, std::size_t{300}}) {
                if (mode == cmECBx && size % b != 0) continue;
                SCOPED_TRACE(std::string(cls->Name) + " mode " + std::to_string(mode) + " size " +
                             std::to_string(size));
                const Bytes data = Pattern(size, 0x11);
                auto enc = Keyed(cls, key, {}, mode);
                const Outcome encoded = RunMessage(*enc, data, true);
                auto dec = Keyed(cls, key, {}, mode);
                const Outcome decoded = RunMessage(*dec, encoded.Data, false);
                EXPECT_EQ(decoded.Data, data);
                if (mode != cmECBx) {
                    EXPECT_EQ(decoded.Feedback, encoded.Feedback);
                }
                // The chain modes pad on a tail, so they split on a block boundary.
                const std::size_t split = mode == cmCFBx || mode == cmCFB8 ? size / 3 : (size / b / 3) * b;
                // With 141 bytes and an 8-byte block, the feedback modes split at 47, inside a
                // block. The others take 17 whole blocks, a third of them rounded down to 5, and
                // split at 40.
                auto decSplit = Keyed(cls, key, {}, mode);
                EXPECT_EQ(RunMessage(*decSplit, encoded.Data, false, split), decoded);
            }
        }
    }
}

// The Rijndael class gives the same bytes and state on the instruction core as
// on the table core in every mode, for every key size, both directions, whole
// pages and ragged lengths.
TEST(QRDCryCiphersTest, RijndaelGivesTheSameBytesOnBothCores) {
    if (!common::RijndaelHardwareAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
    for (const std::size_t keySize : {16, 24, 32}) {
        const Bytes key = Pattern(keySize, 0x44);
        const Bytes vector = Pattern(16, 0x55);
        for (const TCipherMode mode : AllModes) {
            // The lengths lie around one block, eight blocks and 4096 bytes, and include an empty
            // message. cmECBx keeps 0, 16, 128 and 4096.
            for (const std::size_t size : {0, 1, 15, 16, 17, 127, 128, 129, 300, 4096, 4097}) {
                if (mode == cmECBx && size % 16 != 0) continue;
                SCOPED_TRACE("key " + std::to_string(keySize) + " mode " + std::to_string(mode) + " size " +
                             std::to_string(size));
                const Bytes data = Pattern(size, 0x66);
                // First index is the core, second the direction: 0 for encoding, 1 for decoding.
                Outcome results[2][2];
                for (int c = 0; c < 2; ++c) {
                    // Opened before the ciphers are made, so key setup and message both run under
                    // the chosen core; it ends with this pass of the loop.
                    const common::test::ScopedRijndaelCore scope(c == 0 ? common::RijndaelCore::Table
                                                                       : common::RijndaelCore::Hardware);
                    auto enc = Keyed(TCipher_Rijndael::ClassRef(), key, vector, mode);
                    results[c][0] = RunMessage(*enc, data, true);
                    auto dec = Keyed(TCipher_Rijndael::ClassRef(), key, vector, mode);
                    results[c][1] = RunMessage(*dec, results[c][0].Data, false);
                }
                EXPECT_EQ(results[1][0], results[0][0]);
                EXPECT_EQ(results[1][1], results[0][1]);
                // Checked for the table core only; the equality above carries it over to the other
                // one.
                EXPECT_EQ(results[0][1].Data, data);
            }
        }
    }
}

// ------------------------------------------------------------------ vectors that run into the key schedule

// Exposes the key schedule of the work area.
class BlowfishProbe : public TCipher_Blowfish {
public:
    // FUser is reachable only from a derived class, which is why these tests build the probe
    // directly and not through a descriptor.
    const uint8_t* Schedule() const { return FUser; }
};

class DESProbe : public TCipher_1DES {
public:
    const uint8_t* Schedule() const { return FUser; }
};

TEST(QRDCryCiphersTest, LongVectorReplacesStartOfBlowfishSchedule) {
    const Bytes key = FromHex("fedcba9876543210");
    const Bytes vector = Pattern(32, 0xC0);
    for (TCipherMode mode : AllModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        BlowfishProbe cipher;
        // The vector is written straight through the work area. With an 8-byte block its first 8
        // bytes become the start vector, and bytes 24 to 31 land on the first 8 bytes of the
        // schedule. Init must make the schedule before it copies the vector, or the key setup
        // would overwrite those bytes.
        cipher.Init(key.data(), static_cast<int32_t>(key.size()), vector.data(), 32, 0xFF);
        EXPECT_EQ(ToHex(Bytes(cipher.Schedule(), cipher.Schedule() + 8)),
                  ToHex(Bytes(vector.begin() + 24, vector.end())));
        EXPECT_EQ(ToHex(Bytes(cipher.InitVector(), cipher.InitVector() + 8)),
                  ToHex(Bytes(vector.begin(), vector.begin() + 8)));
        cipher.SetMode(mode);
        const Bytes data = Pattern(mode == cmECBx ? 64 : 61, 0x0F);
        const Bytes encoded = EncodeAll(cipher, data);
        EXPECT_NE(encoded, data);

        // A second object with the same long vector ends up with the same altered schedule.
        // Blowfish uses one schedule for both directions, so decoding still reverses encoding in
        // every mode.
        BlowfishProbe reader;
        reader.Init(key.data(), static_cast<int32_t>(key.size()), vector.data(), 32, 0xFF);
        reader.SetMode(mode);
        EXPECT_EQ(DecodeAll(reader, encoded), data);
    }
}

TEST(QRDCryCiphersTest, LongVectorChangesSingleDESInByteMode) {
    const Bytes key = FromHex("133457799bbcdff1");
    const Bytes vector = Pattern(32, 0x3C);
    // The first 24 bytes are the longest part of the vector that stops short of the schedule.
    const Bytes cut(vector.begin(), vector.begin() + 24);
    const Bytes data = Pattern(45, 0x71);

    DESProbe cipher;
    cipher.Init(key.data(), 8, vector.data(), 32, 0xFF);
    EXPECT_EQ(ToHex(Bytes(cipher.Schedule(), cipher.Schedule() + 8)), ToHex(Bytes(vector.begin() + 24, vector.end())));
    // Cipher feedback enciphers the feedback in both directions, so the altered encryption
    // schedule serves decoding as well and the data comes back. This also needs Done to leave the
    // schedule as it is.
    cipher.SetMode(cmCFB8);
    const Bytes encoded = EncodeAll(cipher, data);
    cipher.Done();
    EXPECT_EQ(DecodeAll(cipher, encoded), data);

    auto shorter = Keyed(TCipher_1DES::ClassRef(), key, cut, cmCFB8);
    const Bytes shorterEncoded = EncodeAll(*shorter, data);
    // Both ciphers share the key and the first 24 vector bytes, so the difference comes from the 8
    // bytes written over the schedule.
    EXPECT_NE(ToHex(encoded), ToHex(shorterEncoded));
    shorter->Done();
    EXPECT_EQ(DecodeAll(*shorter, shorterEncoded), data);

    // In cmCBCx only the encryption schedule is changed, so such data never
    // comes back.
    auto cbc = Keyed(TCipher_1DES::ClassRef(), key, vector, cmCBCx);
    // Two whole blocks, so the handling of a tail plays no part in the mismatch.
    const Bytes cbcEncoded = EncodeAll(*cbc, Pattern(16, 1));
    cbc->Done();
    EXPECT_NE(DecodeAll(*cbc, cbcEncoded), Pattern(16, 1));
}

}  // namespace
}  // namespace qrd
