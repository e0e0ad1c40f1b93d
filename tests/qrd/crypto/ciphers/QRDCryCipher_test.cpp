// Block modes, vector initialisation and the state machine of the cipher
// base, exercised through a small AES cipher built on the common core and a
// probe cipher that records how the modes call the block transform.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/crypto/Rijndael.h"
#include "qrd/crypto/ciphers/QRDCryCipher.h"
#include "qrd/crypto/ciphers/QRDCryFmt.h"

namespace {

using qrd::TCipherMode;
using qrd::TCipherState;
using qrd::TCryCipher;
using Bytes = std::vector<uint8_t>;

// Joins two digits to a byte, so "2b" becomes 2 << 4 | 11 = 0x2B. Setting bit 0x20 folds
// upper-case letters to lower case. Characters are not checked, and an odd last digit is dropped,
// so callers must pass whole pairs of valid digits.
Bytes FromHex(std::string_view hex) {
    auto nibble = [](char c) -> uint8_t {
        if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
        return static_cast<uint8_t>((c | 0x20) - 'a' + 10);
    };
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return out;
}

std::string ToHex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Gives 3, 10, 17 and so on modulo 256. As 7 is odd, the first 256 bytes are all different, so
// swapped or repeated blocks show up. A shorter pattern is the beginning of a longer one, which
// the tests use when they compare prefixes.
Bytes Pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
    return out;
}

std::u16string MessageOf(const qrd::ECryException& e) { return e.Message(); }

// AES with a 128-bit block on the common core.
class TTestAES : public TCryCipher {
public:
    static std::unique_ptr<qrd::TCryObject> Make() { return std::make_unique<TTestAES>(); }
    // In the context, the second and third numbers are the cipher's block size and the unit in
    // which the modes work, the fourth is the size of the key schedule in bytes, and the flag asks
    // for a saved copy of the schedule. The probe tests further down vary these values.
    static inline const qrd::TCryCipherClass Class{{"TCipher_TestAES", &TTestAES::Make}, {32, 16, 16, 480, false}};

    TTestAES() : TCryCipher(Class.Context) {}
    const qrd::TCryClass& ClassType() const override { return Class; }

    // The modes must hand over exactly one 16-byte block per call. The schedule in FUser and the
    // round count both come from SetupKey, so Init has to run first.
    void EncodeBlock(const void* source, void* dest, int32_t size) override {
        EXPECT_EQ(size, 16);
        common::Rijndael::EncodeBlock(FUser, FRounds, static_cast<const uint8_t*>(source),
                                      static_cast<uint8_t*>(dest));
    }
    void DecodeBlock(const void* source, void* dest, int32_t size) override {
        EXPECT_EQ(size, 16);
        common::Rijndael::DecodeBlock(FUser, FRounds, static_cast<const uint8_t*>(source),
                                      static_cast<uint8_t*>(dest));
    }

    const uint8_t* Schedule() const { return FUser; }
    int32_t BufferIndex() const { return FBufferIndex; }

protected:
    // A negative size is raised to 0, since the conversion to size_t would make it huge. The
    // returned round count is kept because both block functions need it beside the schedule.
    void SetupKey(const void* key, int32_t size) override {
        FRounds = common::Rijndael::SetupKey(static_cast<const uint8_t*>(key),
                                             static_cast<std::size_t>(std::max(size, 0)), FUser,
                                             common::RijndaelKeyExpansion::Fips197);
    }

private:
    int FRounds = 0;
};

// Reference single-block AES, independent of the cipher object.
struct RefAES {
    // Keeps its own schedule but uses the same Rijndael core as TTestAES. It therefore checks how
    // the modes chain blocks, while the published vectors also check the core.
    explicit RefAES(const Bytes& key) {
        rounds = common::Rijndael::SetupKey(key.data(), key.size(), schedule, common::RijndaelKeyExpansion::Fips197);
    }
    Bytes E(const Bytes& block) const {
        Bytes out(16);
        common::Rijndael::EncodeBlock(schedule, rounds, block.data(), out.data());
        return out;
    }
    uint8_t schedule[common::Rijndael::ScheduleSize]{};
    int rounds = 0;
};

// Eight-bit modes by their definitions (shift the register, one keystream byte).
enum class RefByteMode { CFB8, OFB8, CFS8 };
// Computes the 8-bit modes one byte at a time: encipher the 16-byte register, xor its first byte
// with the data, drop the oldest register byte and append a new one. The register is passed by
// value, so the caller's vector stays as it was.
Bytes RefByteEncode(const RefAES& aes, Bytes feedback, const Bytes& data, RefByteMode mode) {
    Bytes out;
    for (uint8_t p : data) {
        const uint8_t k = aes.E(feedback)[0];
        // CFS8 needs the old last byte, and after the erase the register has no index 15 until the
        // next byte is appended.
        const uint8_t last = feedback[15];
        feedback.erase(feedback.begin());
        const uint8_t c = static_cast<uint8_t>(p ^ k);
        // The modes differ just in the byte fed back. With the published key and vector, plain
        // 0x6B meets keystream 0x50 and gives 0x3B; the old last byte is 0x0F. CFB8 then appends
        // 0x3B, OFB8 appends 0x50, and CFS8 appends 0x0F xor 0x3B = 0x34.
        switch (mode) {
            case RefByteMode::CFB8: feedback.push_back(c); break;
            case RefByteMode::OFB8: feedback.push_back(k); break;
            case RefByteMode::CFS8: feedback.push_back(static_cast<uint8_t>(last ^ c)); break;
        }
        out.push_back(c);
    }
    return out;
}

const Bytes NistKey = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
const Bytes NistIV = FromHex("000102030405060708090a0b0c0d0e0f");
const Bytes NistPlain = FromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");

// Built from a range, because keys and vectors are binary: NistIV begins with a zero byte, which
// would end a C string at once.
std::string KeyText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Returns a keyed cipher at the start of a message. The key is fixed, so two ciphers made with the
// same arguments produce the same output, and many tests compare a used cipher with a fresh one on
// that basis. The filler matters when iv has fewer than 16 bytes.
std::unique_ptr<TTestAES> MakeAES(TCipherMode mode, const Bytes& iv = NistIV, uint8_t filler = 0xFF) {
    auto c = std::make_unique<TTestAES>();
    c->SetMode(mode);
    c->Init(NistKey.data(), static_cast<int32_t>(NistKey.size()), iv.data(), static_cast<int32_t>(iv.size()),
            filler);
    return c;
}

// Works in place on its own copy, so the caller's data is unchanged. The cipher does move on: a
// second call continues the message and does not start a new one.
Bytes EncodeAll(TCryCipher& c, Bytes data) {
    c.Encode(data.data(), data.data(), static_cast<int32_t>(data.size()));
    return data;
}
Bytes DecodeAll(TCryCipher& c, Bytes data) {
    c.Decode(data.data(), data.data(), static_cast<int32_t>(data.size()));
    return data;
}

// ---------------------------------------------------------------- vectors

struct NistCase {
    TCipherMode mode;
    // Number of leading bytes of NistPlain that the case covers; the 8-bit mode stops at 18, in
    // the middle of a block.
    std::size_t size;
    const char* cipherHex;
};

TEST(CryCipherModes, PublishedVectorsEncodeAndDecode) {
    const NistCase cases[] = {
        {qrd::cmECBx, 64,
         "3ad77bb40d7a3660a89ecaf32466ef97f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed0306887b0c785e27e8ad3f8223207104725dd4"},
        {qrd::cmCBCx, 64,
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {qrd::cmCFBx, 64,
         "3b3fd92eb72dad20333449f8e83cfb4ac8a64537a0b3a93fcde3cdad9f1ce58b"
         "26751f67a3cbb140b1808cf187a4f4dfc04b05357c5d1c0eeac4c66f9ff7f2e6"},
        {qrd::cmOFBx, 64,
         "3b3fd92eb72dad20333449f8e83cfb4a7789508d16918f03f53c52dac54ed825"
         "9740051e9c5fecf64344f7a82260edcc304c6528f659c77866a510d9c1d6ae5e"},
        {qrd::cmCFB8, 18, "3b79424c9c0dd436bace9e0ed4586a4f32b9"},
    };
    for (const NistCase& tc : cases) {
        SCOPED_TRACE(static_cast<int>(tc.mode));
        const Bytes plain(NistPlain.begin(), NistPlain.begin() + static_cast<std::ptrdiff_t>(tc.size));
        auto enc = MakeAES(tc.mode);
        EXPECT_EQ(ToHex(EncodeAll(*enc, plain)), tc.cipherHex);
        // Decoding takes a second object, because the first is now in the encoding state and its
        // feedback has moved on.
        auto dec = MakeAES(tc.mode);
        EXPECT_EQ(DecodeAll(*dec, FromHex(tc.cipherHex)), plain);
    }
}

// The modes of this library's own (CTS, CFS, the byte modes) against their
// definitions, computed block by block with the bare core.
TEST(CryCipherModes, OwnModesFollowTheirDefinitions) {
    const RefAES aes(NistKey);
    const Bytes data = Pattern(45);  // two blocks and a 13-byte tail

    // cmCTSx: Y := E(P xor F), F := F xor Y; the tail in cmCFS8 from F.
    Bytes expected;
    Bytes f = NistIV;
    for (int blk = 0; blk < 2; ++blk) {
        Bytes x(16);
        for (int i = 0; i < 16; ++i) x[i] = static_cast<uint8_t>(data[blk * 16 + i] ^ f[i]);
        const Bytes y = aes.E(x);
        // F is updated after Y is known, so the next block is mixed with the xor of the vector and
        // the cipher blocks so far.
        for (int i = 0; i < 16; ++i) f[i] ^= y[i];
        expected.insert(expected.end(), y.begin(), y.end());
    }
    // The 13 remaining bytes start from the F left by the second block, not from the original
    // vector.
    const Bytes tail = RefByteEncode(aes, f, Bytes(data.begin() + 32, data.end()), RefByteMode::CFS8);
    expected.insert(expected.end(), tail.begin(), tail.end());
    auto cts = MakeAES(qrd::cmCTSx);
    EXPECT_EQ(ToHex(EncodeAll(*cts, data)), ToHex(expected));
    EXPECT_EQ(cts->State(), qrd::csPadded);

    // cmCFSx: keystream E(F), F := F xor Y per cipher block, the partial
    // block xored into the start of F.
    expected.clear();
    f = NistIV;
    // The last round starts at 32 and handles 13 bytes, so the last three bytes of F keep their
    // values.
    for (std::size_t at = 0; at < data.size(); at += 16) {
        // The whole keystream block is taken before the inner loop starts to change F.
        const Bytes k = aes.E(f);
        for (std::size_t i = 0; i < 16 && at + i < data.size(); ++i) {
            const uint8_t y = static_cast<uint8_t>(data[at + i] ^ k[i]);
            f[i] ^= y;
            expected.push_back(y);
        }
    }
    auto cfs = MakeAES(qrd::cmCFSx);
    EXPECT_EQ(ToHex(EncodeAll(*cfs, data)), ToHex(expected));

    struct ByteCase {
        TCipherMode mode;
        RefByteMode ref;
    };
    for (const ByteCase& bc : {ByteCase{qrd::cmCFB8, RefByteMode::CFB8}, ByteCase{qrd::cmOFB8, RefByteMode::OFB8},
                               ByteCase{qrd::cmCFS8, RefByteMode::CFS8}}) {
        SCOPED_TRACE(static_cast<int>(bc.mode));
        auto c = MakeAES(bc.mode);
        EXPECT_EQ(ToHex(EncodeAll(*c, data)), ToHex(RefByteEncode(aes, NistIV, data, bc.ref)));
    }
}

TEST(CryCipherModes, SplitEncodingContinuesTheKeystream) {
    // Each split adds up to 32. Between them they stop inside a block, exactly at its end, cross
    // the boundary within one call, and pass empty parts that must change nothing.
    const std::vector<std::vector<int32_t>> splits = {{10, 22}, {16, 16}, {3, 5, 8, 16}, {0, 17, 0, 15}, {32}};
    const Bytes data = Pattern(32);
    for (TCipherMode mode : {qrd::cmCFBx, qrd::cmOFBx, qrd::cmCFSx}) {
        auto whole = MakeAES(mode);
        const Bytes expected = EncodeAll(*whole, data);
        for (const auto& split : splits) {
            SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(mode) << " first " << split[0]);
            auto enc = MakeAES(mode);
            auto dec = MakeAES(mode);
            // Holds the plain text first and is enciphered part by part in place. The decoder
            // reads each part right after it was enciphered, so both ciphers go through the same
            // cuts.
            Bytes cipher = data;
            Bytes plain(32);
            int32_t at = 0;
            for (int32_t part : split) {
                enc->Encode(cipher.data() + at, cipher.data() + at, part);
                dec->Decode(cipher.data() + at, plain.data() + at, part);
                at += part;
            }
            EXPECT_EQ(cipher, expected);
            EXPECT_EQ(plain, data);
        }
    }
}

// The last full block is kept for the next call, so a message of exactly
// one block leaves the whole block marked as used.
TEST(CryCipherModes, BlockStreamIndexAfterWholeBlocks) {
    auto c = MakeAES(qrd::cmCFBx);
    EncodeAll(*c, Pattern(16));
    EXPECT_EQ(c->BufferIndex(), 16);
    // Index 16 means the block is used up, so these four bytes fetch a new keystream block and
    // leave the index at 4.
    EncodeAll(*c, Pattern(4));
    EXPECT_EQ(c->BufferIndex(), 4);
    c->Done();
    EXPECT_EQ(c->BufferIndex(), 0);
}

TEST(CryCipherModes, RoundTripInEveryMode) {
    const int32_t sizes[] = {0, 1, 15, 16, 17, 33, 64, 100};
    // Counts through the enumeration, which works while cmCTSx is the first mode, cmECBx the last
    // and their values have no gaps.
    for (int m = qrd::cmCTSx; m <= qrd::cmECBx; ++m) {
        const auto mode = static_cast<TCipherMode>(m);
        for (int32_t size : sizes) {
            // cmECBx has no way to code a tail, so it gets whole blocks here; its refusal has a
            // test of its own.
            if (mode == qrd::cmECBx && size % 16 != 0) continue;
            SCOPED_TRACE(::testing::Message() << "mode " << m << " size " << size);
            const Bytes data = Pattern(static_cast<std::size_t>(size));
            auto enc = MakeAES(mode);
            const Bytes cipher = EncodeAll(*enc, data);
            // Shorter results are not compared with the input, as a few bytes may match by chance:
            // one byte stays the same whenever its keystream byte is 0.
            if (size >= 16) {
                EXPECT_NE(cipher, data);
            }
            auto dec = MakeAES(mode);
            EXPECT_EQ(DecodeAll(*dec, cipher), data);
        }
    }
}

// With separate buffers the source is copied and processed in the
// destination: same bytes as in place, source untouched.
TEST(CryCipherModes, SeparateBuffersGiveTheInPlaceResult) {
    const Bytes data = Pattern(40);
    for (int m = qrd::cmCTSx; m <= qrd::cmECBx; ++m) {
        const auto mode = static_cast<TCipherMode>(m);
        // Forty bytes are two blocks and a tail of eight, so the copied tail is checked too.
        // cmECBx takes 32.
        const Bytes input = mode == qrd::cmECBx ? Pattern(32) : data;
        SCOPED_TRACE(m);
        auto inPlace = MakeAES(mode);
        const Bytes expected = EncodeAll(*inPlace, input);
        auto apart = MakeAES(mode);
        Bytes out(input.size());
        apart->Encode(input.data(), out.data(), static_cast<int32_t>(input.size()));
        EXPECT_EQ(out, expected);
        // The pattern is computed anew, so a write into the source cannot hide by changing both
        // sides of the comparison.
        EXPECT_EQ(input, mode == qrd::cmECBx ? Pattern(32) : data);
        auto back = MakeAES(mode);
        Bytes plain(out.size());
        back->Decode(out.data(), plain.data(), static_cast<int32_t>(out.size()));
        EXPECT_EQ(plain, input);
    }
}

// ---------------------------------------------------------------- Init

TEST(CryCipherInit, VectorFromFillerOrGivenBytes) {
    const RefAES aes(NistKey);
    // Without a vector, a block full of the filler byte is enciphered and becomes the vector. The
    // feedback starts as a copy of it.
    auto none = MakeAES(qrd::cmCBCx, Bytes{});
    const Bytes ff(16, 0xFF);
    EXPECT_EQ(Bytes(none->InitVector(), none->InitVector() + 16), aes.E(ff));
    EXPECT_EQ(Bytes(none->Feedback(), none->Feedback() + 16), aes.E(ff));
    EXPECT_EQ(none->State(), qrd::csInitialized);

    auto zeroFiller = MakeAES(qrd::cmCBCx, Bytes{}, 0x00);
    EXPECT_EQ(Bytes(zeroFiller->InitVector(), zeroFiller->InitVector() + 16), aes.E(Bytes(16, 0)));

    const Bytes five = FromHex("0102030405");
    // A vector that is given but too short is treated differently: eleven filler bytes complete
    // the five, and the result is not enciphered.
    auto shortVector = MakeAES(qrd::cmCBCx, five);
    EXPECT_EQ(ToHex(Bytes(shortVector->InitVector(), shortVector->InitVector() + 16)),
              "0102030405ffffffffffffffffffffff");
    EXPECT_EQ(ToHex(Bytes(shortVector->Feedback(), shortVector->Feedback() + 16)),
              "0102030405ffffffffffffffffffffff");
}

// Bytes beyond three blocks replace the start of the key schedule; the copy
// never passes the end of the work area.
TEST(CryCipherInit, LongVectorRunsIntoTheKeySchedule) {
    // Three blocks of 16 bytes come before the schedule, so bytes 48 to 51 of this vector end up
    // as the first four schedule bytes.
    Bytes vector = Pattern(52);
    auto c = MakeAES(qrd::cmCBCx, vector);
    EXPECT_EQ(Bytes(c->InitVector(), c->InitVector() + 16), Bytes(vector.begin(), vector.begin() + 16));
    EXPECT_EQ(Bytes(c->Feedback(), c->Feedback() + 16), Bytes(vector.begin(), vector.begin() + 16));
    EXPECT_EQ(Bytes(c->Schedule(), c->Schedule() + 4), Bytes(vector.begin() + 48, vector.end()));

    // Of the 4000 bytes just 48 + 480 = 528 are taken; the rest would lie beyond the schedule.
    const Bytes huge = Pattern(4000);
    auto big = MakeAES(qrd::cmCBCx, huge);
    EXPECT_EQ(Bytes(big->Schedule(), big->Schedule() + 480), Bytes(huge.begin() + 48, huge.begin() + 528));
}

TEST(CryCipherInit, StringFormEqualsBufferForm) {
    auto c = std::make_unique<TTestAES>();
    c->SetMode(qrd::cmCBCx);
    c->Init(KeyText(NistKey), KeyText(NistIV), 0xFF);
    auto reference = MakeAES(qrd::cmCBCx);
    EXPECT_EQ(EncodeAll(*c, NistPlain), EncodeAll(*reference, NistPlain));
}

// A new Init starts a new keystream even when the last message left a
// partly used block behind.
TEST(CryCipherInit, ReinitForgetsThePartlyUsedBlock) {
    for (TCipherMode mode : {qrd::cmCFBx, qrd::cmOFBx, qrd::cmCFSx}) {
        SCOPED_TRACE(static_cast<int>(mode));
        auto c = MakeAES(mode);
        // Ten of 16 keystream bytes are used. If Init kept the block index, the next message would
        // begin with the six left over.
        EncodeAll(*c, Pattern(10));
        c->Init(NistKey.data(), 16, NistIV.data(), 16, 0xFF);
        auto fresh = MakeAES(mode);
        EXPECT_EQ(EncodeAll(*c, Pattern(32)), EncodeAll(*fresh, Pattern(32)));
    }
}

// ---------------------------------------------------------------- state

TEST(CryCipherState, CBCTailPadsTheMessage) {
    const RefAES aes(NistKey);
    const Bytes data(NistPlain.begin(), NistPlain.begin() + 20);
    auto c = MakeAES(qrd::cmCBCx);
    const Bytes cipher = EncodeAll(*c, data);
    const Bytes first = FromHex("7649abac8119b246cee98e9b12e9197d");
    // The 20 bytes are one block and a tail of four. The tail goes through 8-bit CFB with the
    // first cipher block as its register.
    const Bytes tail = RefByteEncode(aes, first, Bytes(data.begin() + 16, data.end()), RefByteMode::CFB8);
    EXPECT_EQ(ToHex(cipher), ToHex(first) + ToHex(tail));
    EXPECT_EQ(c->State(), qrd::csPadded);

    Bytes more = Pattern(16);
    try {
        c->Encode(more.data(), more.data(), 16);
        FAIL() << "no exception";
    } catch (const qrd::ECryException& e) {
        EXPECT_EQ(MessageOf(e), u"Cipher has already been padded, cannot process message");
    }
    // The refusal comes before any byte is changed.
    EXPECT_EQ(more, Pattern(16));

    // Done goes back to the start of the message with the same key and vector, so the next call
    // repeats the first result without a new Init.
    c->Done();
    EXPECT_EQ(c->State(), qrd::csDone);
    EXPECT_EQ(EncodeAll(*c, data), cipher);
    auto dec = MakeAES(qrd::cmCBCx);
    EXPECT_EQ(DecodeAll(*dec, cipher), data);
    EXPECT_EQ(dec->State(), qrd::csPadded);
}

TEST(CryCipherState, DirectionChangeNeedsDoneOrInit) {
    struct Case {
        bool encodeFirst;
    };
    for (const Case tc : {Case{true}, Case{false}}) {
        SCOPED_TRACE(tc.encodeFirst);
        auto c = MakeAES(qrd::cmCFB8);
        // In an 8-bit mode no length leaves the cipher padded, so the refusal below comes from the
        // change of direction alone.
        Bytes data = Pattern(16);
        if (tc.encodeFirst) c->Encode(data.data(), data.data(), 16);
        else c->Decode(data.data(), data.data(), 16);
        try {
            if (tc.encodeFirst) c->Decode(data.data(), data.data(), 16);
            else c->Encode(data.data(), data.data(), 16);
            FAIL() << "no exception";
        } catch (const qrd::ECryException& e) {
            EXPECT_EQ(MessageOf(e), u"Cipher is not in valid state for this action");
        }
        c->Done();
        EXPECT_NO_THROW(tc.encodeFirst ? DecodeAll(*c, data) : EncodeAll(*c, data));
    }
}

TEST(CryCipherState, NewOrProtectedCipherRefusesWork) {
    auto c = std::make_unique<TTestAES>();
    EXPECT_EQ(c->State(), qrd::csNew);
    Bytes data = Pattern(16);
    EXPECT_THROW(c->Encode(data.data(), data.data(), 16), qrd::ECryException);
    auto keyed = MakeAES(qrd::cmCBCx);
    // Protect clears the vector and puts the cipher back in the state of a new one, so it needs
    // another Init before it can work.
    keyed->Protect();
    EXPECT_EQ(keyed->State(), qrd::csNew);
    EXPECT_EQ(ToHex(Bytes(keyed->InitVector(), keyed->InitVector() + 16)), std::string(32, '0'));
    EXPECT_THROW(keyed->Decode(data.data(), data.data(), 16), qrd::ECryException);
}

TEST(CryCipherState, ECBRefusesATailAndStaysPadded) {
    // Six whole blocks and a tail of four: bytes 0 to 95 are enciphered in place before the
    // exception, and the last four stay plain. A caller that catches it holds a partly changed
    // buffer.
    const Bytes input = Pattern(100);
    auto c = MakeAES(qrd::cmECBx);
    Bytes data = input;
    try {
        c->Encode(data.data(), data.data(), 100);
        FAIL() << "no exception";
    } catch (const qrd::ECryException& e) {
        EXPECT_EQ(MessageOf(e), u"Message length for 8 must be a multiple of 16 bytes");
    }
    EXPECT_EQ(c->State(), qrd::csPadded);
    // The full blocks were processed before the tail was refused.
    auto ref = MakeAES(qrd::cmECBx);
    const Bytes expected = EncodeAll(*ref, Bytes(input.begin(), input.begin() + 96));
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 96), expected);
    EXPECT_EQ(Bytes(data.begin() + 96, data.end()), Bytes(input.begin() + 96, input.end()));
    // The failed call has left the cipher padded, so even a message of valid length is refused
    // now.
    EXPECT_THROW(EncodeAll(*c, Pattern(16)), qrd::ECryException);
}

TEST(CryCipherState, StateAfterProcessing) {
    // cmECBx without a tail leaves the state as it was.
    for (int m = qrd::cmCTSx; m <= qrd::cmECBx; ++m) {
        const auto mode = static_cast<TCipherMode>(m);
        SCOPED_TRACE(m);
        const TCipherState afterEncode = mode == qrd::cmECBx ? qrd::csInitialized : qrd::csEncode;
        const TCipherState afterDecode = mode == qrd::cmECBx ? qrd::csInitialized : qrd::csDecode;
        auto c = MakeAES(mode);
        Bytes none;
        // A message without bytes still sets the direction; an opposite call after it would need
        // Done first.
        c->Encode(none.data(), none.data(), 0);
        EXPECT_EQ(c->State(), afterEncode);
        auto d = MakeAES(mode);
        EncodeAll(*d, Pattern(32));
        EXPECT_EQ(d->State(), afterEncode);
        auto e = MakeAES(mode);
        DecodeAll(*e, Pattern(32));
        EXPECT_EQ(e->State(), afterDecode);
    }
}

TEST(CryCipherState, ModeChangeEndsTheMessage) {
    auto c = MakeAES(qrd::cmCFBx);
    EncodeAll(*c, Pattern(20));
    // Shows that the feedback has left the vector, which gives the check after the mode change its
    // meaning.
    EXPECT_NE(Bytes(c->Feedback(), c->Feedback() + 16), NistIV);
    c->SetMode(qrd::cmCFBx);  // same value: nothing happens
    EXPECT_EQ(c->State(), qrd::csEncode);
    // Switching to another mode within a message acts like Done: the feedback returns to the
    // vector and the state becomes csDone, so the next message matches that of a fresh cipher.
    c->SetMode(qrd::cmCBCx);
    EXPECT_EQ(c->Mode(), qrd::cmCBCx);
    EXPECT_EQ(c->State(), qrd::csDone);
    EXPECT_EQ(Bytes(c->Feedback(), c->Feedback() + 16), NistIV);
    auto fresh = MakeAES(qrd::cmCBCx);
    EXPECT_EQ(EncodeAll(*c, NistPlain), EncodeAll(*fresh, NistPlain));

    // Outside a message the mode changes without Done.
    auto idle = MakeAES(qrd::cmCFBx);
    idle->SetMode(qrd::cmOFBx);
    EXPECT_EQ(idle->State(), qrd::csInitialized);
}

// ---------------------------------------------------------------- periphery

TEST(CryCipherPeriphery, MACAndBinaryForms) {
    const RefAES aes(NistKey);
    auto c = MakeAES(qrd::cmCBCx);
    EncodeAll(*c, NistPlain);
    // The MAC is the enciphered final chaining value: E(last cipher block).
    const std::string mac = c->CalcMAC(nullptr);
    // The constant is the last block of the published CBC result, which CalcMAC enciphers once
    // more. A null format gives the raw 16 bytes.
    EXPECT_EQ(Bytes(mac.begin(), mac.end()), aes.E(FromHex("3ff1caa1681fac09120eca307586e1a7")));
    EXPECT_EQ(c->State(), qrd::csDone);

    auto ecb = MakeAES(qrd::cmECBx);
    try {
        // cmECBx chains nothing from block to block, so there is no final value to build a MAC
        // from.
        ecb->CalcMAC(nullptr);
        FAIL() << "no exception";
    } catch (const qrd::ECryException& e) {
        EXPECT_EQ(MessageOf(e), u"Invalid Cipher mode to compute MAC");
    }

    auto enc = MakeAES(qrd::cmCBCx);
    // Raw bytes go in and hexadecimal text comes out; DecodeBinary takes the same format to read
    // that text back. The result is the published CBC block in upper case.
    const std::string hex = enc->EncodeBinary(KeyText(Bytes(NistPlain.begin(), NistPlain.begin() + 16)),
                                              qrd::TFormat_HEX::ClassRef());
    EXPECT_EQ(hex, "7649ABAC8119B246CEE98E9B12E9197D");
    auto dec = MakeAES(qrd::cmCBCx);
    EXPECT_EQ(dec->DecodeBinary(hex, qrd::TFormat_HEX::ClassRef()),
              KeyText(Bytes(NistPlain.begin(), NistPlain.begin() + 16)));
}

// ---------------------------------------------------------------- probe

// Records how the modes call the forward transform: source and destination
// apart, or the same memory.
class TProbeCipher : public TCryCipher {
public:
    static inline const qrd::TCryCipherClass Class{{"TCipher_Probe", nullptr}, {8, 8, 8, 16, false}};

    // The context can be replaced, so tests can try other block sizes or a saved schedule with the
    // same probe.
    explicit TProbeCipher(const qrd::TCipherContext& context = Class.Context) : TCryCipher(context) {}
    const qrd::TCryClass& ClassType() const override { return Class; }

    // Compares the two addresses to choose the counter. Init and Done call this function as well,
    // so tests reset the counters before the part they measure.
    void EncodeBlock(const void* source, void* dest, int32_t size) override {
        (source == dest ? inPlace : apart)++;
        sizes.push_back(size);
        Transform(source, dest, size);
    }
    // Records sizes alone; the two counters stand for the forward transform.
    void DecodeBlock(const void* source, void* dest, int32_t size) override {
        sizes.push_back(size);
        Transform(source, dest, size);
    }

    int apart = 0;
    int inPlace = 0;
    std::vector<int32_t> sizes;
    uint8_t* Saved() const { return FUserSave; }
    const uint8_t* Schedule() const { return FUser; }

protected:
    // Clears the schedule first, so a one-byte key 0x33 leaves 0x33 followed by zeros. A key
    // longer than the schedule is cut.
    void SetupKey(const void* key, int32_t size) override {
        std::memset(FUser, 0, static_cast<std::size_t>(FUserSize));
        std::memcpy(FUser, key, static_cast<std::size_t>(std::min(size, FUserSize)));
    }

private:
    // A toy involution keyed by the first schedule byte.
    void Transform(const void* source, void* dest, int32_t size) {
        const auto* s = static_cast<const uint8_t*>(source);
        auto* d = static_cast<uint8_t*>(dest);
        // Xor with a fixed value undoes itself, so one function serves both directions. Each byte
        // depends on its own source byte, which makes the transform work in place and at any size.
        // Key 0x11 gives 0x11 xor 0x5A = 0x4B.
        for (int32_t i = 0; i < size; ++i) d[i] = static_cast<uint8_t>(s[i] ^ FUser[0] ^ 0x5A);
    }
};

TEST(CryCipherProbe, ForwardTransformApartOrInPlace) {
    // Expected numbers of forward calls. The 8-bit modes make one per byte, 16 in all, and the
    // others one per block. CFB and CFS keep the register and write the keystream elsewhere; in
    // OFB the enciphered register is itself the next one, so it can be done in place.
    struct Case {
        TCipherMode mode;
        int apart;
        int inPlace;
    };
    // Two 8-byte blocks per message.
    const Case cases[] = {
        {qrd::cmCTSx, 0, 2}, {qrd::cmCBCx, 0, 2}, {qrd::cmCFB8, 16, 0}, {qrd::cmCFBx, 2, 0}, {qrd::cmOFB8, 16, 0},
        {qrd::cmOFBx, 0, 2}, {qrd::cmCFS8, 16, 0}, {qrd::cmCFSx, 2, 0},  {qrd::cmECBx, 0, 2},
    };
    const uint8_t key[] = {0x11};
    for (const Case& tc : cases) {
        SCOPED_TRACE(static_cast<int>(tc.mode));
        TProbeCipher c;
        c.SetMode(tc.mode);
        c.Init(key, 1, nullptr, 0, 0xFF);
        EXPECT_EQ(c.inPlace, 1);  // the filler block becomes the vector in place
        c.apart = c.inPlace = 0;
        Bytes source = Pattern(16);
        Bytes dest(16);
        // The buffers are separate, yet CTS, CBC and ECB count as in place, because the source is
        // first copied to the destination and coded there.
        c.Encode(source.data(), dest.data(), 16);
        EXPECT_EQ(c.apart, tc.apart);
        EXPECT_EQ(c.inPlace, tc.inPlace);
        c.apart = c.inPlace = 0;
        c.Done();
        EXPECT_EQ(c.apart, 1);  // the final chaining value goes to the scratch buffer
    }
}

TEST(CryCipherProbe, ECBWithSmallerCipherBlocks) {
    const uint8_t key[] = {0x22};
    {
        // Block size 1: the whole buffer in one call.
        TProbeCipher c({8, 1, 8, 16, false});
        c.SetMode(qrd::cmECBx);
        c.Init(key, 1, nullptr, 0, 0xFF);
        // Init has already enciphered the filler block, and that call must not appear in the list.
        c.sizes.clear();
        Bytes data = Pattern(13);
        c.Encode(data.data(), data.data(), 13);
        EXPECT_EQ(c.sizes, std::vector<int32_t>({13}));
        // With smaller cipher blocks the state does change, unlike cmECBx with 16-byte blocks
        // above, which stays csInitialized.
        EXPECT_EQ(c.State(), qrd::csEncode);
    }
    {
        // Block size 4, unit 8: a tail of 4 is allowed, a tail of 5 is not.
        TProbeCipher c({8, 4, 8, 16, false});
        c.SetMode(qrd::cmECBx);
        c.Init(key, 1, nullptr, 0, 0xFF);
        c.sizes.clear();
        Bytes data = Pattern(12);
        c.Decode(data.data(), data.data(), 12);
        // Twelve bytes are one unit of 8 and a tail of 4, which is handed over in one call because
        // it is a multiple of the block size.
        EXPECT_EQ(c.sizes, std::vector<int32_t>({8, 4}));
        EXPECT_EQ(c.State(), qrd::csDecode);
        // Needed before the encoding below, as the last call was a decoding.
        c.Done();
        Bytes odd = Pattern(13);
        try {
            c.Encode(odd.data(), odd.data(), 13);
            FAIL() << "no exception";
        } catch (const qrd::ECryException& e) {
            EXPECT_EQ(MessageOf(e), u"Message length for 8 must be a multiple of 4 bytes");
        }
        // Thirteen bytes leave a tail of 5 after the first unit, and the refusal marks the cipher
        // as padded.
        EXPECT_EQ(c.State(), qrd::csPadded);
    }
}

// A cipher that touches no data: it only checks that each block it is given
// lies inside the message. Large blocks keep the count of calls small.
class TBoundsCipher : public TCryCipher {
public:
    // With blocks of 4096 bytes a message of nearly 2 GiB takes 524287 calls.
    static constexpr int32_t Block = 4096;
    static inline const qrd::TCryCipherClass Class{{"TCipher_Bounds", nullptr}, {8, Block, Block, 16, false}};

    TBoundsCipher(const uint8_t* first, int64_t size) : TCryCipher(Class.Context), FFirst(first), FSize(size) {}
    const qrd::TCryClass& ClassType() const override { return Class; }

    void EncodeBlock(const void* source, void* dest, int32_t size) override { Check(source, dest, size); }
    void DecodeBlock(const void* source, void* dest, int32_t size) override { Check(source, dest, size); }

    int64_t Blocks = 0;

protected:
    // No key is needed, as the block functions transform nothing.
    void SetupKey(const void*, int32_t) override {}

private:
    void Check(const void* source, void* dest, int32_t size) {
        // Tells whether a whole block fits between first and first + length. The lower bound is
        // tested first, since the unsigned difference would wrap. For length 2147479553 the
        // highest allowed offset is 2147475457, so the last whole block at 2147475456 passes and
        // one at 2147479552 fails.
        const auto within = [size](uintptr_t at, uintptr_t first, int64_t length) {
            return at >= first && static_cast<int64_t>(at - first) <= length - size;
        };
        for (const void* p : {source, static_cast<const void*>(dest)}) {
            const auto at = reinterpret_cast<uintptr_t>(p);
            // The cipher's own work area is accepted as well, because Init enciphers the filler
            // block there.
            if (!within(at, reinterpret_cast<uintptr_t>(FData), FDataSize) &&
                !within(at, reinterpret_cast<uintptr_t>(FFirst), FSize))
                throw std::runtime_error("a block outside the message");
        }
        ++Blocks;
    }
    const uint8_t* FFirst;
    int64_t FSize;
};

// The whole-block loops stop at the last whole block even when the message size
// lies within one block of the largest Int32: nothing past the message is coded.
TEST(CryCipherProbe, BlockLoopsStopAtTheLargestSizes) {
    // Address space only: the cipher never touches the message's bytes.
    const size_t reserved = size_t{1} << 31;
    void* region = ::mmap(nullptr, reserved, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    auto* first = static_cast<uint8_t*>(region);
    // The largest size, one more than a whole number of blocks, and a whole number.
    for (const int32_t size : {INT32_MAX, INT32_MAX - TBoundsCipher::Block + 2, INT32_MAX - TBoundsCipher::Block + 1}) {
        // A loop that added the block size to its 32-bit position would overflow here: after the
        // last whole block, 2147479552 + 4096 is one more than INT32_MAX.
        for (const bool encode : {true, false}) {
            SCOPED_TRACE(std::to_string(size) + (encode ? " encode" : " decode"));
            TBoundsCipher c(first, size);
            c.SetMode(qrd::cmECBx);
            c.Init("k", "", 0xFF);
            // Drops the call that Init made for the vector.
            c.Blocks = 0;
            // A tail after the last whole block is refused with the length error.
            const bool tail = size % TBoundsCipher::Block != 0;
            try {
                // Source and destination are the same address, so no copy is made; copying would
                // touch the reserved pages, which allow no access.
                if (encode) c.Encode(first, first, size);
                else c.Decode(first, first, size);
                EXPECT_FALSE(tail) << "the tail was not refused";
            } catch (const qrd::ECryException& e) {
                EXPECT_TRUE(tail);
                EXPECT_EQ(MessageOf(e), u"Message length for 8 must be a multiple of 4096 bytes");
            }
            // All three sizes hold 524287 whole blocks. They are counted even when the tail is
            // refused, since the refusal follows the last whole block.
            EXPECT_EQ(c.Blocks, size / TBoundsCipher::Block);
        }
    }
    ::munmap(region, reserved);
}

// With a saved schedule, Done restores the key a long vector overwrote.
TEST(CryCipherProbe, SavedScheduleIsRestoredByDone) {
    TProbeCipher c({8, 8, 8, 16, true});
    const uint8_t key[] = {0x33};
    Bytes vector = Pattern(26);  // bytes 24 and 25 land in the schedule
    c.Init(key, 1, vector.data(), 26, 0xFF);
    EXPECT_EQ(c.Schedule()[0], vector[24]);
    // The copy holds the key's own byte, so it was taken before the vector ran over the schedule.
    EXPECT_EQ(c.Saved()[0], 0x33);
    c.Done();
    EXPECT_EQ(c.Schedule()[0], 0x33);
    // This byte was overwritten too, by 25 * 7 + 3 = 178, so Done brings back more than the first
    // byte.
    EXPECT_EQ(c.Schedule()[1], 0x00);
}

}  // namespace
