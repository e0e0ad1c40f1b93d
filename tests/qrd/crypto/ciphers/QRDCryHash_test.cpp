/*
 * Checks the RIPEMD-128 and RIPEMD-256 hash classes, from published digests to the key derivation
 * functions of their descriptors. A hash object is driven by Init, one or more Calc calls and
 * Done, after which Digest or DigestStr gives the result. CalcBuffer and CalcBinary on a
 * descriptor do the same in one call, and CalcBinary often supplies the expected value for the
 * stepwise runs. The limits of the bit counter are reached through a subclass that writes the
 * counter directly, and the resulting digests are compared with a reference built on the bare
 * compression function.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "common/crypto/RIPEMD.h"
#include "qrd/crypto/ciphers/QRDCryFmt.h"
#include "qrd/crypto/ciphers/QRDCryHash.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {
namespace {

// The published digests are in lower case while the hex format writes upper case. The lambda takes
// an unsigned char because std::toupper is undefined for negative values.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string Hex(const std::string& bytes) { return TFormat_HEX::ClassRef()->Encode(bytes); }

// Gives the bytes 3, 10, 17 and so on modulo 256. As 7 is odd, the sequence repeats only after 256
// bytes, so neighbouring 64-byte blocks differ and a skipped or swapped block would change the
// digest.
std::string Pattern(int size) {
    std::string data;
    for (int i = 0; i < size; ++i) data.push_back(static_cast<char>(i * 7 + 3));
    return data;
}

// The braces build the string from four separate chars, so zero bytes are kept: 1 becomes 00 00 00
// 01, with length 4.
std::string BigEndian32(uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// Compares the message as well as the type. FAIL leaves only this helper, so the calling test
// carries on with its next check; exceptions of other types pass through to the test.
template <class TAction>
void ExpectHashError(TAction&& action, const char16_t* message) {
    try {
        action();
        FAIL() << "no exception";
    } catch (const ECryException& e) {
        EXPECT_EQ(e.Message(), message);
    }
}

// ---- Published digests ---------------------------------------------------------

struct DigestCase {
    const char* Name;
    std::string Input;
    const char* RipeMD128;
    const char* RipeMD256;
};

// The third input is 56 bytes long. With the 0x80 byte and the 8-byte length it needs 65 bytes,
// one more than a block, so the padding spills into a second block.
const DigestCase DigestCases[] = {
    {"empty", "", "cdf26213a150dc3ecb610f18f6b38b46",
     "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
    {"abc", "abc", "c14a12199c66e4ba84636b0f69144c77",
     "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "a1aa0689d0fafa2ddc22e88b49133a06",
     "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
};

class RipeMDDigests : public ::testing::TestWithParam<DigestCase> {};

TEST_P(RipeMDDigests, CalcBufferGivesPublishedValues) {
    const DigestCase& c = GetParam();
    const TCryHashClass* md128 = THash_RipeMD128::ClassRef();
    const TCryHashClass* md256 = THash_RipeMD256::ClassRef();
    EXPECT_EQ(md128->CalcBuffer(c.Input.data(), static_cast<int32_t>(c.Input.size()),
                                TFormat_HEX::ClassRef()),
              Upper(c.RipeMD128));
    EXPECT_EQ(md256->CalcBuffer(c.Input.data(), static_cast<int32_t>(c.Input.size()),
                                TFormat_HEX::ClassRef()),
              Upper(c.RipeMD256));
    // Without a format: the raw digest bytes.
    EXPECT_EQ(Hex(md128->CalcBinary(c.Input)), Upper(c.RipeMD128));
    EXPECT_EQ(Hex(md256->CalcBinary(c.Input)), Upper(c.RipeMD256));
}

INSTANTIATE_TEST_SUITE_P(Vectors, RipeMDDigests, ::testing::ValuesIn(DigestCases),
                         [](const auto& info) {
                             std::string name = info.param.Name;
                             // GoogleTest allows only letters, digits and underscores in parameter
                             // names, so "two blocks" has to become "two_blocks".
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// ---- Sizes and descriptors -----------------------------------------------------

struct SizeCase {
    const TCryHashClass* Class;
    const char* Name;
    int32_t DigestSize;
    int32_t BlockSize;
};

// Sizes are read from both the descriptor and an instance, as the two must agree. The base hash
// reports 0 for both sizes, and RIPEMD-256 doubles the digest but keeps the 64-byte block.
TEST(CryHashClasses, DescribeThemselves) {
    const SizeCase cases[] = {
        {TCryHash::ClassRef(), "TCryHash", 0, 0},
        {THashBaseMD4::ClassRef(), "THashBaseMD4", 16, 64},
        {THash_RipeMD128::ClassRef(), "THash_RipeMD128", 16, 64},
        {THash_RipeMD256::ClassRef(), "THash_RipeMD256", 32, 64},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Class->Name, c.Name);
        EXPECT_EQ(c.Class->DigestSize, c.DigestSize);
        EXPECT_EQ(c.Class->BlockSize, c.BlockSize);
        std::unique_ptr<TCryHash> hash = c.Class->CreateHash();
        ASSERT_NE(hash, nullptr);
        // CreateHash returns a pointer to the base type, so this confirms that the object is
        // really of the described class.
        EXPECT_EQ(&hash->ClassType(), c.Class);
        EXPECT_EQ(hash->DigestSize(), c.DigestSize);
        EXPECT_EQ(hash->BlockSize(), c.BlockSize);
    }
}

// The base class can be created and driven without errors, but it yields a null digest pointer and
// an empty digest string, so code working through the base type has to expect both.
TEST(CryHashClasses, BaseHasNoDigest) {
    TCryHash hash;
    EXPECT_EQ(hash.Digest(), nullptr);
    EXPECT_EQ(hash.DigestStr(), "");
    EXPECT_NO_THROW(hash.Init());
    EXPECT_NO_THROW(hash.Done());
}

// ---- Calc ------------------------------------------------------------------------

TEST(CryHashCalc, SplitInputGivesTheSameDigest) {
    const std::string data = Pattern(100);
    // The splits fall just before, on and just after the 64-byte block boundary, and at both ends
    // of the data. With 37, the second call first has to fill the block with 27 bytes and then
    // keep the other 36 for Done.
    const int splits[] = {37, 1, 63, 64, 65, 99};
    for (const TCryHashClass* cls : {THash_RipeMD128::ClassRef(), THash_RipeMD256::ClassRef()}) {
        const std::string whole = cls->CalcBinary(data);
        for (int first : splits) {
            SCOPED_TRACE(std::string(cls->Name) + " split at " + std::to_string(first));
            std::unique_ptr<TCryHash> hash = cls->CreateHash();
            hash->Init();
            hash->Calc(data.data(), first);
            hash->Calc(data.data() + first, 100 - first);
            hash->Done();
            EXPECT_EQ(hash->DigestStr(), whole);
        }
    }
}

TEST(CryHashCalc, ZeroBytesDoNothing) {
    THash_RipeMD128 hash;
    // Not even the initialisation is checked.
    EXPECT_NO_THROW(hash.Calc(nullptr, 0));
    // A negative size counts as nothing to do, just like zero, and raises no error.
    EXPECT_NO_THROW(hash.Calc("abc", -5));
    hash.Init();
    hash.Calc("ab", 2);
    // An empty call between two parts must leave the collected bytes alone: the digest below is
    // still that of "abc".
    hash.Calc(nullptr, 0);
    hash.Calc("c", 1);
    hash.Done();
    EXPECT_EQ(Hex(hash.DigestStr()), "C14A12199C66E4BA84636B0F69144C77");
}

// A nil buffer with a positive size is refused by every hash with the engine's
// nil-buffer error, as the cipher buffers refuse it; the hash goes on unchanged.
TEST(CryHashCalc, EveryHashRefusesANilBufferWithASize) {
    const TCryHashClass* classes[] = {TCryHash::ClassRef(), THashBaseMD4::ClassRef(),
                                      THash_RipeMD128::ClassRef(), THash_RipeMD256::ClassRef()};
    for (const TCryHashClass* cls : classes) {
        SCOPED_TRACE(std::string(cls->Name));
        std::unique_ptr<TCryHash> hash = cls->CreateHash();
        ASSERT_NE(hash, nullptr);
        hash->Init();
        // Starting from 0 makes a missing exception show up as a wrong code in the comparison
        // below.
        int32_t code = 0;
        try {
            hash->Calc(nullptr, 5);
        } catch (const EQRDException& e) {
            code = e.NativeError;
        }
        EXPECT_EQ(code, 10023);
        if (cls->BlockSize == 0) continue;  // the base collects nothing
        // Init is not repeated here, so the digest comes out right only if the refused call left
        // the buffer and the counter untouched.
        hash->Calc("abc", 3);
        hash->Done();
        EXPECT_EQ(hash->DigestStr(), cls->CalcBinary("abc"));
    }
}

// Before Init, both Calc with data and Done are refused. Done also ends the initialised state, so
// another Init is needed before more data can be added.
TEST(CryHashCalc, RefusesUninitialisedHash) {
    THash_RipeMD256 hash;
    ExpectHashError([&] { hash.Calc("abc", 3); }, u"Hash must be initialized");
    ExpectHashError([&] { hash.Done(); }, u"Hash must be initialized");
    hash.Init();
    hash.Calc("abc", 3);
    hash.Done();
    ExpectHashError([&] { hash.Calc("abc", 3); }, u"Hash must be initialized");
}

// The second round gives the same digest only if Init resets the chaining state, the buffered
// bytes and the bit counter left by the first.
TEST(CryHashCalc, ReusableAfterDone) {
    THash_RipeMD128 hash;
    for (int round = 0; round < 2; ++round) {
        hash.Init();
        hash.Calc("abc", 3);
        hash.Done();
        EXPECT_EQ(Hex(hash.DigestStr()), "C14A12199C66E4BA84636B0F69144C77");
    }
}

TEST(CryHashCalc, PaddingByte) {
    const std::string standard = THash_RipeMD128::ClassRef()->CalcBinary("abc");
    // A padding byte of 0 gives the standard digest, the same as 0x80, although PaddingByte still
    // returns 0. The value 0x01 changes the digest, which also shows that the setting survives the
    // Init that follows it.
    const struct {
        uint8_t Padding;
        bool Same;
    } cases[] = {{0, true}, {0x80, true}, {0x01, false}};
    for (const auto& c : cases) {
        THash_RipeMD128 hash;
        hash.SetPaddingByte(c.Padding);
        EXPECT_EQ(hash.PaddingByte(), c.Padding);
        hash.Init();
        hash.Calc("abc", 3);
        hash.Done();
        EXPECT_EQ(hash.DigestStr() == standard, c.Same) << int(c.Padding);
    }
}

// RIPEMD-128 built from the compression function: Message hashed from the
// initial chaining value with Before bits already on the counter, padded with
// 0x80, zeros and the 64-bit count of all the bits.
std::string ReferenceDigest(const std::string& Message, uint64_t Before) {
    // The compression function updates the state in place, so it works on a copy of the initial
    // values.
    uint32_t state[4];
    std::copy(std::begin(common::RipeMD::InitialState128), std::end(common::RipeMD::InitialState128), state);
    std::string padded = Message + '\x80';
    while (padded.size() % 64 != 56) padded.push_back('\0');
    // The sum is 64 bits wide, so a carry out of the low 32 bits is kept: 0xFFFFFFF8 + 8 gives
    // 0x100000000.
    const uint64_t bits = Before + 8 * uint64_t{Message.size()};
    // The count is stored with its low byte first: the 24 bits of "abc" become 18 followed by
    // seven zero bytes. Filling up to 56 modulo 64 beforehand leaves exactly these 8 bytes free in
    // the last block.
    for (int i = 0; i < 8; ++i) padded.push_back(static_cast<char>(bits >> (8 * i)));
    for (size_t at = 0; at < padded.size(); at += 64)
        common::RipeMD::Compress128(state, reinterpret_cast<const uint8_t*>(padded.data() + at));
    std::string digest;
    // Each word is also written low byte first. For an empty message the digest starts CD F2 62
    // 13, which is the word 0x1362F2CD.
    for (uint32_t word : state)
        for (int i = 0; i < 4; ++i) digest.push_back(static_cast<char>(word >> (8 * i)));
    return digest;
}

// Reaches the bit counter, which no test can fill by hashing.
class CountedRipeMD128 : public THash_RipeMD128 {
public:
    // Word 0 is the least significant. Call it after Init, since Init starts the count afresh and
    // would discard the value.
    void SetCount(int word, uint32_t value) { FCount[word] = value; }
};

TEST(CryHashCalc, BitCounterLimits) {
    {
        CountedRipeMD128 hash;
        hash.Init();
        // With all eight words full, the 8 bits of a single byte carry out of the last word, and
        // Calc refuses the data.
        for (int word = 0; word < 8; ++word) hash.SetCount(word, 0xFFFFFFFF);
        ExpectHashError([&] { hash.Calc("a", 1); }, u"Hash function have to many bits processed");
    }
    {
        CountedRipeMD128 hash;
        hash.Init();
        hash.Calc("abc", 3);
        hash.SetCount(2, 1);  // more than 2^64 bits
        // The padding has room for only 64 bits of the count, so a value in the third word is
        // refused by Done; Calc does not object to counts of that size.
        ExpectHashError([&] { hash.Done(); }, u"Hash function have to many bits processed");
    }
    {
        // A carry into the second word is fine: the padding carries the count 2^32.
        CountedRipeMD128 hash;
        hash.Init();
        // 0xFFFFFFF8 is 8 below 2^32, so one more byte brings the first word to 0 and the second
        // to 1.
        hash.SetCount(0, 0xFFFFFFF8);
        EXPECT_NO_THROW(hash.Calc("a", 1));
        EXPECT_NO_THROW(hash.Done());
        EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(hash.Digest()), 16)),
                  Hex(ReferenceDigest("a", 0xFFFFFFF8)));
    }
}

// A bit count that carries from the first into the second word reaches the
// stored length: the padding holds the whole 64-bit count.
TEST(CryHashCalc, BitCountCarriesIntoTheSecondWord) {
    // The starting counts place the carry at different points. From 0xFFFFFF00 there are 256 bits
    // left, so it comes after 32 bytes, halfway through the first block. From 0xFFFFFE00 it comes
    // after 64 bytes, exactly as the first of several blocks fills. The last case ends at
    // 0xFFFFFFF8 and must not carry at all.
    const struct {
        const char* What;
        uint32_t Before;  // bits counted before the message
        std::string Message;
    } cases[] = {
        {"one byte to exactly 2^32 bits", 0xFFFFFFF8, "a"},
        {"a carry inside a block", 0xFFFFFF00, Pattern(100)},
        {"across several blocks", 0xFFFFFE00, Pattern(300)},
        {"just below the carry", 0xFFFFFFF0, "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        CountedRipeMD128 hash;
        hash.Init();
        // This pretends that earlier data was counted without hashing it. The chaining state is
        // still the initial one, which is what ReferenceDigest assumes for its Before argument.
        hash.SetCount(0, c.Before);
        hash.Calc(c.Message.data(), static_cast<int32_t>(c.Message.size()));
        hash.Done();
        // The length is given explicitly because a raw digest may contain zero bytes.
        const std::string digest(reinterpret_cast<const char*>(hash.Digest()), 16);
        EXPECT_EQ(Hex(digest), Hex(ReferenceDigest(c.Message, c.Before)));
    }
    // The reference itself: the published digest of "abc".
    EXPECT_EQ(Upper(Hex(ReferenceDigest("abc", 0))), "C14A12199C66E4BA84636B0F69144C77");
}

// ---- Key derivation ----------------------------------------------------------------

TEST(CryHashDerivation, KDF2AndMGF1) {
    const TCryHashClass* cls = THash_RipeMD128::ClassRef();
    const std::string data = "secret data";
    const std::string seed = "seed";
    // KDF2 joins the digests of data, a big-endian counter starting at 0, and seed, then cuts the
    // result to size. For 40 bytes and 16-byte digests it takes three rounds, of which the last
    // contributes 8 bytes.
    const std::string expected = (cls->CalcBinary(data + BigEndian32(0) + seed) +
                                  cls->CalcBinary(data + BigEndian32(1) + seed) +
                                  cls->CalcBinary(data + BigEndian32(2) + seed))
                                     .substr(0, 40);
    EXPECT_EQ(cls->KDF2(data, seed, 40), expected);
    EXPECT_EQ(cls->KDF2(data.data(), static_cast<int32_t>(data.size()), seed.data(),
                        static_cast<int32_t>(seed.size()), 40),
              expected);
    // MGF1 is the same scheme without a seed: 20 bytes take one whole digest and 4 bytes of the
    // second.
    EXPECT_EQ(cls->MGF1(data, 20), (cls->CalcBinary(data + BigEndian32(0)) +
                                    cls->CalcBinary(data + BigEndian32(1))).substr(0, 20));
    // A requested size of 0 is allowed and gives an empty result; only negative sizes are errors.
    EXPECT_EQ(cls->KDF2(data, seed, 0), "");
}

TEST(CryHashDerivation, KDFxAndMGFx) {
    const TCryHashClass* cls = THash_RipeMD256::ClassRef();
    const std::string data = "secret data";
    const std::string seed = "seed";
    const uint32_t index = 7;
    std::string expected;
    // KDFx yields one byte per digest. Each round hashes the counter, all the bytes produced so
    // far, the index, the number 4 (the length of seed here), the seed, and the data preceded by
    // its length. Feeding back the earlier output makes every byte depend on those before it, so
    // the rounds cannot be reordered.
    for (uint32_t i = 0; i < 5; ++i) {
        const std::string digest =
            cls->CalcBinary(BigEndian32(i) + expected + BigEndian32(index) + BigEndian32(4) + seed +
                            BigEndian32(static_cast<uint32_t>(data.size())) + data);
        char folded = 0;
        // All 32 bytes of the digest are folded into one by XOR. The cast is needed because the
        // operands are promoted to int.
        for (char c : digest) folded = static_cast<char>(folded ^ c);
        expected.push_back(folded);
    }
    EXPECT_EQ(cls->KDFx(data, seed, 5, index), expected);
    // MGFx equals KDFx with an empty seed, and the next check shows that the seed does affect the
    // output.
    EXPECT_EQ(cls->MGFx(data, 5, index), cls->KDFx(data, "", 5, index));
    EXPECT_NE(cls->MGFx(data, 5, index), expected);
}

// The calls make a different size negative in turn: the output size for KDF2, the data size for
// MGF1, the seed size for KDFx and the output size for MGFx. The other arguments are ordinary
// values, so the exception can be put down to that one size.
TEST(CryHashDerivation, NegativeSizesFail) {
    const TCryHashClass* cls = THash_RipeMD128::ClassRef();
    EXPECT_THROW(cls->KDF2("a", 1, nullptr, 0, -1), ECryException);
    EXPECT_THROW(cls->MGF1("a", -1, 4), ECryException);
    EXPECT_THROW(cls->KDFx("a", 1, "b", -1, 4, 1), ECryException);
    EXPECT_THROW(cls->MGFx("a", 1, -4, 1), ECryException);
}

}  // namespace
}  // namespace qrd
