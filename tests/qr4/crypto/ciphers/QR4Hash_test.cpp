/*
 * Checks the hash classes, the checksums, TMAC and the hash registry against published digests,
 * fixed check values and a second Square construction written out here. Tests reach a hash in two
 * ways: through its THashClass, where CalcAnsiString or CalcStream does the whole job in one call,
 * or through an object from Create, driven in the order Init, Calc for each piece, Done, then
 * DigestStr or DigestKey. Comparing the two ways shows that splitting the input has no effect. The
 * cipher units are started before any hashing, and ProgressHook is global, so a test that sets it
 * must also clear it.
 */
#include "qr4/crypto/ciphers/QR4Hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/crypto/Square.h"
#include "qr4/crypto/ciphers/QR4CryUtil.h"
#include "qr4/foundation/QR4Except.h"
#include "tests/qr4/crypto/ciphers/CipherStartUp.h"

namespace qr4 {
namespace {

// SetUp runs before every test that uses this fixture, so StartCipherUnits is called many times in
// one process and has to tolerate that.
class HashTest : public ::testing::Test {
protected:
    void SetUp() override { StartCipherUnits(); }
};

// Gives an empty string when n is zero or negative, since the loop body then does not run.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Format 1016 gives hex digits in lower case, the spelling used in the digest tables, while format
// 16 gives upper case. The nullptr stands for no protection, so the result is the bare digest.
std::string Lower(THashClass cls, const std::string& data) { return cls->CalcAnsiString(data, nullptr, 1016); }

// ---- Published digests -----------------------------------------------------------

struct DigestCase {
    const char* Label;
    // Holds the address of the Class function; the call itself happens in the test body, after
    // SetUp has run.
    THashClass (*Class)();
    std::string Input;
    // Lower-case hex, two digits for each digest byte: 32 digits for MD5, 40 for SHA-1. The
    // comparison is case-sensitive.
    const char* Digest;
};

// Deriving from HashTest gives each row the same SetUp, and WithParamInterface supplies GetParam.
class PublishedDigestTest : public HashTest, public ::testing::WithParamInterface<DigestCase> {};

TEST_P(PublishedDigestTest, MatchesTheStandard) {
    const DigestCase& c = GetParam();
    EXPECT_EQ(Lower(c.Class(), c.Input), c.Digest);
}

const std::string Alphabet = "abcdefghijklmnopqrstuvwxyz";
// 56 bytes: with the 0x80 byte and the 8-byte length the message needs 65 bytes, one more than a
// 64-byte block holds, so the padding runs into a second block.
const std::string TwoBlocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 80 bytes, so one full 64-byte block is processed first and 16 bytes remain for the padded one.
const std::string Digits80 = Repeat("1234567890", 8);

// Label becomes the last part of the test name. GoogleTest wants these names unique within the
// suite and made of letters, digits and underscores, so a new row needs a Label of that form.
INSTANTIATE_TEST_SUITE_P(
    Vectors, PublishedDigestTest,
    ::testing::Values(
        DigestCase{"MD4Empty", &THash_MD4::Class, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
        DigestCase{"MD4Abc", &THash_MD4::Class, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
        DigestCase{"MD4MessageDigest", &THash_MD4::Class, "message digest", "d9130a8164549fe818874806e1c7014b"},
        DigestCase{"MD4Digits80", &THash_MD4::Class, Digits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
        DigestCase{"MD5Empty", &THash_MD5::Class, "", "d41d8cd98f00b204e9800998ecf8427e"},
        DigestCase{"MD5Abc", &THash_MD5::Class, "abc", "900150983cd24fb0d6963f7d28e17f72"},
        DigestCase{"MD5MessageDigest", &THash_MD5::Class, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        DigestCase{"MD5Digits80", &THash_MD5::Class, Digits80, "57edf4a22be3c955ac49da2e2107b67a"},
        DigestCase{"RipeMD128Empty", &THash_RipeMD128::Class, "", "cdf26213a150dc3ecb610f18f6b38b46"},
        DigestCase{"RipeMD128Abc", &THash_RipeMD128::Class, "abc", "c14a12199c66e4ba84636b0f69144c77"},
        DigestCase{"RipeMD128MessageDigest", &THash_RipeMD128::Class, "message digest",
                   "9e327b3d6e523062afc1132d7df9d1b8"},
        DigestCase{"RipeMD160Empty", &THash_RipeMD160::Class, "", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
        DigestCase{"RipeMD160Abc", &THash_RipeMD160::Class, "abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
        DigestCase{"RipeMD160MessageDigest", &THash_RipeMD160::Class, "message digest",
                   "5d0689ef49d2fae572b881b123a85ffa21595f36"},
        DigestCase{"RipeMD160Alphabet", &THash_RipeMD160::Class, Alphabet,
                   "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
        DigestCase{"RipeMD160TwoBlocks", &THash_RipeMD160::Class, TwoBlocks,
                   "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
        DigestCase{"RipeMD256Empty", &THash_RipeMD256::Class, "",
                   "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
        DigestCase{"RipeMD256Abc", &THash_RipeMD256::Class, "abc",
                   "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
        DigestCase{"RipeMD256MessageDigest", &THash_RipeMD256::Class, "message digest",
                   "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
        DigestCase{"RipeMD320Empty", &THash_RipeMD320::Class, "",
                   "22d65d5661536cdc75c1fdf5c6de7b41b9f27325ebc61e8557177d705a0ec880151c3a32a00899b8"},
        DigestCase{"RipeMD320Abc", &THash_RipeMD320::Class, "abc",
                   "de4c01b3054f8930a79d09ae738e92301e5a17085beffdc1b8d116713e74f82fa942d64cdbc4682d"},
        DigestCase{"RipeMD320MessageDigest", &THash_RipeMD320::Class, "message digest",
                   "3a8e28502ed45d422f68844f9dd316e7b98533fa3f2a91d29f84d425c88d6b4eff727df66a7c0197"},
        DigestCase{"SHAAbc", &THash_SHA::Class, "abc", "0164b8a914cd2a5e74c4f7ff082c4d97f1edf880"},
        DigestCase{"SHATwoBlocks", &THash_SHA::Class, TwoBlocks, "d2516ee1acfa5baf33dfc1c471e438449ef134c8"},
        DigestCase{"SHA1Empty", &THash_SHA1::Class, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        DigestCase{"SHA1Abc", &THash_SHA1::Class, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        DigestCase{"SHA1TwoBlocks", &THash_SHA1::Class, TwoBlocks, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"}),
    [](const auto& info) { return std::string(info.param.Label); });

// The same digest as the SHAAbc row, but in format 16. This pins down the letter case, which tests
// that compare two format 16 results with each other cannot reveal.
TEST_F(HashTest, SHAOfAbcInUpperCaseHex) {
    EXPECT_EQ(THash_SHA::Class()->CalcAnsiString("abc", nullptr, 16), "0164B8A914CD2A5E74C4F7FF082C4D97F1EDF880");
}

// ---- Framework: split input and padding ---------------------------------------------------

const THashClass BlockHashes[] = {THash_MD4::Class(),       THash_MD5::Class(),       THash_RipeMD128::Class(),
                                  THash_RipeMD160::Class(), THash_RipeMD256::Class(), THash_RipeMD320::Class(),
                                  THash_SHA::Class(),       THash_SHA1::Class(),      THash_Square::Class()};

// Byte i is 7 * i + 3 cut to 8 bits: 3, 10, 17 and so on, with byte 37 wrapping from 262 to 6.
// Since 7 is odd, 256 successive bytes all differ, so a piece that is dropped, repeated or moved
// shows up in the digest.
std::string Pattern(size_t count) {
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

// The 100 bytes go in as 1 + 63 + 36. The second piece tops up a partly filled buffer to exactly
// 64 bytes, which is a block end for 64-byte and 16-byte blocks alike; the last piece leaves a
// partial block for Done.
TEST_F(HashTest, SplitInputGivesTheSameDigestAsOneCall) {
    const std::string data = Pattern(100);
    // BlockHashes is filled during static initialisation, before any SetUp, so the Class functions
    // must work before StartCipherUnits has been called.
    for (THashClass cls : BlockHashes) {
        TRef<THash> hash(cls->Create(nullptr));
        hash->Init();
        hash->Calc(data.data(), 1);
        hash->Calc(data.data() + 1, 63);
        // Sizes of zero and below must be ignored. If either call moved the byte count or the
        // buffer, the digest would no longer match.
        hash->Calc(data.data() + 64, 0);
        hash->Calc(data.data() + 64, -5);
        hash->Calc(data.data() + 64, 36);
        hash->Done();
        EXPECT_EQ(hash->DigestStr(16), cls->CalcAnsiString(data, nullptr, 16)) << cls->ClassName;
    }
}

// A nil buffer with a positive size is refused with the engine's nil-buffer error by
// every registered hash; a nil buffer with no size changes nothing.
TEST_F(HashTest, EveryHashRefusesANilBufferWithASize) {
    const auto registry = HashRegistry();
    // An empty registry would let the loop below pass without testing anything.
    ASSERT_FALSE(registry.empty());
    for (const auto& entry : registry) {
        SCOPED_TRACE(entry.Text);
        TRef<THash> hash(entry.Class->Create(nullptr));
        hash->Init();
        // Stays 0 if Calc does not throw, so a missing exception fails the comparison with 10705.
        int32_t code = 0;
        try {
            hash->Calc(nullptr, 5);
        } catch (const EQR4Exception& e) {
            code = e.NativeError;
        }
        EXPECT_EQ(code, 10705);
        // The same object carries on without a new Init. The final digest equals that of "abc"
        // only if the refused call left no trace in the state or the byte count.
        hash->Calc(nullptr, 0);
        hash->Calc("abc", 3);
        hash->Done();
        EXPECT_EQ(hash->DigestStr(16), entry.Class->CalcAnsiString("abc", nullptr, 16));
    }
}

// Both hashes use 64-byte blocks and append 0x80 and an 8-byte length. 55 bytes fill one block
// exactly (55 + 1 + 8 = 64), while 56 need 65, so the length moves to a second block. At 63 the
// 0x80 takes the last byte of the first block, and at 64 the padding forms a block of its own.
TEST_F(HashTest, PaddingAtTheBlockBoundaries) {
    // Each length is checked against the published SHA-1 and MD5 of the same bytes,
    // built from a repeated "a".
    const struct {
        size_t Length;
        const char* MD5;
        const char* SHA1;
    } rows[] = {
        {55, "ef1772b6dff9a122358552954ad0df65", "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
        {56, "3b0c8ac703f828b04c6c197006d17218", "c2db330f6083854c99d4b5bfb6e8f29f201be699"},
        {63, "b06521f39153d618550606be297466d5", "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
        {64, "014842d480b571495a4a0363793f7367", "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    };
    for (const auto& row : rows) {
        const std::string data(row.Length, 'a');
        EXPECT_EQ(Lower(THash_MD5::Class(), data), row.MD5) << row.Length;
        EXPECT_EQ(Lower(THash_SHA1::Class(), data), row.SHA1) << row.Length;
    }
}

TEST_F(HashTest, DigestSizesAndNamesInTableOrder) {
    const struct {
        THashClass Class;
        const char* Name;
        int32_t Size;
    } rows[] = {
        {THash_MD4::Class(), "THash_MD4", 16},
        {THash_MD5::Class(), "THash_MD5", 16},
        {THash_RipeMD128::Class(), "THash_RipeMD128", 16},
        {THash_RipeMD160::Class(), "THash_RipeMD160", 20},
        {THash_RipeMD256::Class(), "THash_RipeMD256", 32},
        {THash_RipeMD320::Class(), "THash_RipeMD320", 40},
        {THash_SHA::Class(), "THash_SHA", 20},
        {THash_SHA1::Class(), "THash_SHA1", 20},
        {THash_Square::Class(), "THash_Square", 16},
        {TChecksum::Class(), "TChecksum", 0},
        {THash_XOR16::Class(), "THash_XOR16", 2},
        {THash_XOR32::Class(), "THash_XOR32", 4},
        {THash_CRC32::Class(), "THash_CRC32", 4},
        {THash_CRC16_CCITT::Class(), "THash_CRC16_CCITT", 2},
        {Thash_CRC16_Standard::Class(), "Thash_CRC16_Standard", 2},
    };
    for (const auto& row : rows) {
        // The size is available both as a field of the class and as a method of the object, and
        // the two must agree. TChecksum reports 0, so code that sizes a buffer from this value has
        // to expect that.
        EXPECT_EQ(row.Class->DigestKeySize, row.Size) << row.Name;
        TRef<THash> hash(row.Class->Create(nullptr));
        EXPECT_EQ(hash->ClassName(), row.Name);
        EXPECT_EQ(hash->ClassType(), row.Class);
        EXPECT_EQ(hash->DigestKeySize(), row.Size);
        EXPECT_TRUE(row.Class->InheritsFrom(THash::Class()));
    }
    // Ancestry is checked on its own: SHA1 descends from RipeMD160 and CRC32 from XOR32, while
    // Square does not descend from MD4 although both digests have 16 bytes.
    EXPECT_TRUE(THash_SHA1::Class()->InheritsFrom(THash_RipeMD160::Class()));
    EXPECT_TRUE(THash_CRC32::Class()->InheritsFrom(THash_XOR32::Class()));
    EXPECT_FALSE(THash_Square::Class()->InheritsFrom(THash_MD4::Class()));
}

// ---- Checksums ---------------------------------------------------------------------

uint32_t ChecksumValue(THashClass cls, const std::string& data) {
    // Format 1 returns the digest bytes themselves instead of text, so digest.size() is 2 or 4 for
    // the classes tested here.
    const std::string digest = cls->CalcAnsiString(data, nullptr, 1);
    uint32_t value = 0;
    // Joins the bytes lowest first: 61 62 00 00 becomes 0x00006261. The cast to uint8_t keeps a
    // byte of 0x80 or more from being sign-extended over the higher ones. A digest of more than 4
    // bytes would shift by 32 or more, which is undefined for uint32_t.
    for (size_t i = 0; i < digest.size(); ++i) value |= uint32_t{static_cast<uint8_t>(digest[i])} << (8 * i);
    return value;
}

// "123456789" is the customary check input for CRCs. The rows "a" and "ab" give XOR-32 less input
// than its 4-byte digest, and the bytes not reached stay zero.
TEST_F(HashTest, ChecksumValues) {
    const struct {
        THashClass Class;
        std::string Input;
        uint32_t Value;
    } rows[] = {
        {THash_XOR16::Class(), "abc", 0x8822},
        {THash_XOR32::Class(), "abc", 0x000C2F42},
        {THash_XOR32::Class(), "a", 0x00000061},
        {THash_XOR32::Class(), "ab", 0x00006261},
        {THash_CRC16_CCITT::Class(), "abc", 0xD278},
        {THash_CRC32::Class(), "123456789", 0xCBF43926},
        {THash_CRC32::Class(), "", 0x00000000},
        {Thash_CRC16_Standard::Class(), "123456789", 0xBB3D},
    };
    for (const auto& row : rows) EXPECT_EQ(ChecksumValue(row.Class, row.Input), row.Value) << row.Class->ClassName;
}

// ---- Self test and registry ----------------------------------------------------------

TEST_F(HashTest, EveryClassPassesItsSelfTest) {
    for (const auto& entry : HashRegistry()) EXPECT_TRUE(entry.Class->SelfTest()) << entry.Text;
    // The loop reaches only registered classes, so TChecksum is asked directly.
    EXPECT_TRUE(TChecksum::Class()->SelfTest());
}

// Comparing whole vectors checks the texts, their order and the count of 14 together, so
// registering a further hash or moving one needs a change here. The two index checks tie the first
// and last texts to their classes.
TEST_F(HashTest, RegistryInStartUpOrder) {
    const std::vector<std::string> expected = {
        "Message Digest 4=Hash",        "Message Digest 5=Hash",        "Secure Hash Algorithm=Hash",
        "Secure Hash Algorithm 1=Hash", "Ripe Message Digest 128=Hash", "Ripe Message Digest 160=Hash",
        "Ripe Message Digest 256=Hash", "Ripe Message Digest 320=Hash", "Square=Hash",
        "XOR-16=Checksum",              "XOR-32=Checksum",              "CRC-16 CCITT=Checksum",
        "CRC-16 Standard=Checksum",     "CRC-32=Checksum"};
    std::vector<std::string> texts;
    for (const auto& entry : HashRegistry()) texts.push_back(entry.Text);
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(HashRegistry()[0].Class, THash_MD4::Class());
    EXPECT_EQ(HashRegistry()[13].Class, THash_CRC32::Class());
}

// ---- Streams -------------------------------------------------------------------------

TEST_F(HashTest, CalcStreamReadsAllOrTheGivenSize) {
    platform::TMemoryStream stream;
    const std::string data = Pattern(10000);
    // Writing leaves the position at the end of the stream. The size of -1 below still covers all
    // 10000 bytes, so CalcStream has to go back to the start in that case.
    stream.WriteBuffer(data.data(), 10000);
    std::vector<std::pair<int32_t, int32_t>> progress;
    ProgressHook = [&](TProtection*, int32_t c, int32_t m) { progress.emplace_back(c, m); };
    EXPECT_EQ(THash_MD5::Class()->CalcStream(&stream, -1, nullptr, 16), THash_MD5::Class()->CalcAnsiString(data, nullptr, 16));
    // The lambda refers to the local vector and HashTest has no TearDown, so the hook must be
    // cleared before this test returns.
    ProgressHook = nullptr;
    // The pieces are 4096 + 4096 + 1808 bytes, which gives the running totals 0, 4096, 8192 and
    // 10000. A closing {0, 0} marks the end of the run.
    EXPECT_EQ(progress, (std::vector<std::pair<int32_t, int32_t>>{{0, 10000}, {4096, 10000}, {8192, 10000},
                                                                  {10000, 10000}, {0, 0}}));
    // With an explicit size, reading starts at the current position: bytes 100 to 149.
    stream.SetPosition(100);
    EXPECT_EQ(THash_SHA1::Class()->CalcStream(&stream, 50, nullptr, 16),
              THash_SHA1::Class()->CalcAnsiString(data.substr(100, 50), nullptr, 16));
}

// ---- TMAC and protection actions ------------------------------------------------------

TEST_F(HashTest, MACDependsOnThePassword) {
    const std::string data = "message";
    // Each call builds a new TMAC, so equal results for equal passwords do not come from a reused
    // object. The TRef keeps it alive while CalcAnsiString works with the raw pointer.
    auto mac = [&](const std::string& password) {
        TRef<TMAC> m = MakeRef<TMAC>(password, nullptr);
        return THash_RipeMD160::Class()->CalcAnsiString(data, m.Get(), 16);
    };
    const std::string plain = THash_RipeMD160::Class()->CalcAnsiString(data, nullptr, 16);
    // An empty password without a protection leaves the plain digest unchanged.
    EXPECT_EQ(mac(""), plain);
    EXPECT_NE(mac("one"), plain);
    EXPECT_NE(mac("one"), mac("two"));
    EXPECT_EQ(mac("one"), mac("one"));
}

// Both passwords are empty, so the scrambler alone accounts for the difference.
TEST_F(HashTest, MACWithProtectionSealsTheDigest) {
    TRef<THash> scrambler(THash_MD5::Class()->Create(nullptr));
    TRef<TMAC> sealed = MakeRef<TMAC>("", scrambler.Get());
    TRef<TMAC> bare = MakeRef<TMAC>("", nullptr);
    EXPECT_NE(THash_MD5::Class()->CalcAnsiString("x", sealed.Get(), 16),
              THash_MD5::Class()->CalcAnsiString("x", bare.Get(), 16));
}

TEST_F(HashTest, HashAsProtectionEncodesAndDecodes) {
    TRef<THash> hash(THash_SHA1::Class()->Create(nullptr));
    std::string data = Pattern(50);
    const std::string original = data;
    hash->CodeBuffer(data.data(), 50, paEncode);
    EXPECT_NE(data, original);
    // Both calls use one object with no reset in between, so what encoding leaves in the hash must
    // not disturb the decoding.
    hash->CodeBuffer(data.data(), 50, paDecode);
    EXPECT_EQ(data, original);
    // paCalc leaves the data and finishes with the digest of the data.
    hash->CodeBuffer(data.data(), 50, paCalc);
    EXPECT_EQ(data, original);
    EXPECT_EQ(hash->DigestStr(16), THash_SHA1::Class()->CalcAnsiString(original, nullptr, 16));
    // A disabled action does nothing.
    TPActions actions = TPActions::All();
    actions.Exclude(paEncode);
    hash->SetActions(actions);
    hash->CodeBuffer(data.data(), 50, paEncode);
    EXPECT_EQ(data, original);
    // Scrambling replaces the data.
    hash->SetActions(TPActions::All());
    // The data still equals the original here, so a difference can come only from this call.
    hash->CodeBuffer(data.data(), 50, paScramble);
    EXPECT_NE(data, original);
}

// ---- Square hash against a step-by-step reference -----------------------------------

using Bytes = std::vector<uint8_t>;

// The digest starts from the four MD4 start words (little-endian); each 16-byte block
// B turns the digest D into Square(key D, B) xor B; the last block carries 0x80 after
// the data and the bit count, sign-extended to 8 bytes, little-endian in bytes 8..15.
Bytes ReferenceSquareHash(const Bytes& data) {
    const uint32_t start[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    // The lowest byte of each word comes first: 0x67452301 is stored as 01 23 45 67.
    Bytes digest(16);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) digest[static_cast<size_t>(4 * i + k)] = static_cast<uint8_t>(start[i] >> (8 * k));
    // The digest is both key and result, so the schedule is set up anew for each block, before the
    // loop overwrites the digest. The cipher output goes to its own buffer because the block is
    // still needed for the XOR.
    auto step = [&](const uint8_t* block) {
        uint8_t schedule[common::Square::ScheduleSize];
        uint8_t out[16];
        common::Square::SetupKey(digest.data(), 16, schedule);
        common::Square::EncodeBlock(schedule, block, out);
        for (size_t i = 0; i < 16; ++i) digest[i] = static_cast<uint8_t>(out[i] ^ block[i]);
    };
    size_t at = 0;
    // Takes whole blocks only. For 100 bytes it stops at 96 and leaves 4; for 16 bytes nothing is
    // left, and the last block holds padding alone.
    for (; at + 16 <= data.size(); at += 16) step(data.data() + at);
    uint8_t last[16] = {};
    size_t used = data.size() - at;
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), last);
    last[used++] = 0x80;
    // The count needs bytes 8 to 15. With 7 data bytes left, 0x80 lands in byte 7 and used is 8,
    // which still fits. With 8 left, used is 9, so this block goes in without a count and a
    // cleared one follows.
    if (used > 8) {
        step(last);
        std::memset(last, 0, sizeof(last));
    }
    // 100 bytes give 800 bits, 0x320, stored as 20 03 and six zero bytes. The sign extension shows
    // once bit 31 of the 32-bit count is set, for example at 2^28 bytes, where bytes 12 to 15
    // become FF.
    const auto bits = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(data.size() * 8)));
    for (int i = 0; i < 8; ++i) last[8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    step(last);
    return digest;
}

Bytes SquareHash(const Bytes& data, size_t firstPiece) {
    TRef<THash> hash(THash_Square::Class()->Create(nullptr));
    hash->Init();
    // Cuts the first piece to the data size: size 1 with a split of 5 gives pieces of 1 and 0
    // bytes. Empty data gives two calls of size 0, possibly with a null pointer, which Calc
    // accepts.
    const size_t first = std::min(firstPiece, data.size());
    hash->Calc(data.data(), static_cast<int32_t>(first));
    hash->Calc(data.data() + first, static_cast<int32_t>(data.size() - first));
    hash->Done();
    // Copies the digest out while the hash object still exists, since the TRef lets go of it on
    // return.
    return Bytes(hash->DigestKey(), hash->DigestKey() + 16);
}

TEST(HashSquareTest, BlockStepAndPaddingFollowTheReference) {
    // This test has no fixture, so it starts the cipher units itself.
    StartCipherUnits();
    // The sizes surround the points where the padding changes: 7 to 9 and 24 to 25, where the
    // count moves to an extra block, and 15 to 17, where a data block fills up.
    for (size_t size : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 24u, 25u, 32u, 100u}) {
        Bytes data(size);
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 29 + 3);
        const Bytes expected = ReferenceSquareHash(data);
        // A split at size puts everything in the first call, and 16 ends on a block boundary. With
        // longer data, 1 and 5 leave a partly filled block that the second call must complete.
        for (size_t split : {size, size_t{1}, size_t{5}, size_t{16}}) {
            EXPECT_EQ(SquareHash(data, split), expected) << size << " split " << split;
        }
    }
}

}  // namespace
}  // namespace qr4
