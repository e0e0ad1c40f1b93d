/*
 * Checks the buffer encryption of QRDCrypto: the bytes it produces, its refusals, the 268-byte
 * crypto header, the encryption-in-use flag and the cipher kept per thread. A test fills a
 * TQRDCryptoInfo with choice, mode, password or raw key and maybe a vector, then runs a repeatable
 * pattern through EncryptBuffer or DecryptBuffer. Expected bytes come from small reference
 * routines built mainly on the AES and DES cores, or from a second call whose result must be
 * equal. The last group pins properties of the stored format that existing databases depend on.
 * Tests that need the process-wide flag unchanged afterwards hold a FlagGuard.
 */
#include "qrd/crypto/ciphers/QRDCrypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/crypto/DES.h"
#include "common/crypto/Rijndael.h"
#include "platform/text/Errors.h"
#include "qrd/crypto/ciphers/QRDCryCiphers.h"
#include "qrd/crypto/ciphers/QRDCryHash.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/common/CipherTestBytes.h"

namespace qrd {
namespace {

using common::test::Bytes;
using common::test::FromHex;
using common::test::ToHex;

// ---- Helpers ------------------------------------------------------------------

Bytes Pattern(std::size_t size, uint8_t seed = 7) {
    Bytes out(size);
    // A small linear generator, so the same size and seed give the same bytes on every run. A
    // shorter pattern is the beginning of a longer one with the same seed: Pattern(55) equals
    // Pattern(56) without its last byte, which a header case below relies on.
    uint32_t x = 0x9E3779B9u ^ seed;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        // Takes bits 16 to 23 because the low bits of a generator modulo a power of two repeat
        // after very few steps.
        b = static_cast<uint8_t>(x >> 16);
    }
    return out;
}

// Widens each char by itself, which is right for ASCII text only.
std::u16string U16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// Leaves KeyInfo at its defaults. With a password present the key comes from its digest, and not
// even KeySize is looked at.
TQRDCryptoInfo PasswordInfo(uint8_t choice, uint8_t mode, std::string_view password) {
    TQRDCryptoInfo info;
    info.CryptoAlgorithm = choice;
    info.CryptoMode = mode;
    info.SetPassword(password);
    return info;
}

// Leaves the password empty, which is what makes the raw key count. Key is an array of 56 bytes
// and the copy does not check, so a longer key must not be passed.
TQRDCryptoInfo RawKeyInfo(uint8_t choice, uint8_t mode, const Bytes& key) {
    TQRDCryptoInfo info;
    info.CryptoAlgorithm = choice;
    info.CryptoMode = mode;
    std::copy(key.begin(), key.end(), info.KeyInfo.Key.begin());
    info.KeyInfo.KeySize = static_cast<uint16_t>(key.size());
    return info;
}

// Holds at most 32 bytes and copies without a check. Bytes beyond the given ones keep their old
// values, and InitVectorSize alone says how many count.
void SetVector(TQRDCryptoInfo& info, const Bytes& vector) {
    std::copy(vector.begin(), vector.end(), info.InitVector.begin());
    info.InitVectorSize = static_cast<uint16_t>(vector.size());
    info.UseInitVector = true;
}

// Takes the data by value, because EncryptBuffer works in place and the callers still need their
// plain bytes for comparison.
Bytes Encrypted(const TQRDCryptoInfo& info, Bytes data) {
    QRDCrypto::EncryptBuffer(info, data.data(), static_cast<int32_t>(data.size()));
    return data;
}

Bytes Digest(const TCryHashClass* cls, std::string_view text) {
    const std::string digest = cls->CalcBinary(text);
    return Bytes(digest.begin(), digest.end());
}

// The message of the exception of type E that action raises ("" if none).
template <class E>
std::u16string RaisedMessage(const std::function<void()>& action) {
    // Catches E and types derived from it. Any other exception leaves the function and fails the
    // test, so a wrong exception type is not mistaken for a wrong message.
    try {
        action();
    } catch (const E& e) {
        return e.Message();
    }
    return u"";
}

// Restores the process-wide encryption-in-use flag.
class FlagGuard {
public:
    // The value is read here, so the guard has to be declared before the first call that may set
    // the flag.
    FlagGuard() : FSaved(EncryptionInUse.load()) {}
    ~FlagGuard() { EncryptionInUse.store(FSaved); }

private:
    bool FSaved;
};

// Block size of each choice 1-12.
constexpr int32_t BlockOf[13] = {0, 16, 16, 8, 16, 16, 16, 8, 8, 16, 8, 16, 24};
// Largest key of each choice 1-12.
constexpr int32_t LargestKeyOf[13] = {0, 32, 32, 56, 32, 32, 16, 8, 16, 16, 24, 24, 24};

// ---- References built from the cores ------------------------------------------

Bytes AesCbc(const Bytes& key, const Bytes& vector, Bytes data) {
    // Reference for the AES choices in CBC, using the block core directly. Only whole blocks are
    // enciphered and a tail would stay plain, so sizes must be multiples of 16, as the 32 and 48
    // in the cases are.
    std::array<uint8_t, common::Rijndael::ScheduleSize> schedule{};
    const int rounds = common::Rijndael::SetupKey(key.data(), key.size(), schedule.data(),
                                                  common::RijndaelKeyExpansion::Fips197);
    std::array<uint8_t, 16> feedback;
    feedback.fill(0xFF);
    // Without a vector, sixteen FF bytes are enciphered once under the key and the result starts
    // the chain. A given vector is used as it stands and must already have 16 bytes.
    if (vector.empty()) {
        common::Rijndael::EncodeBlock(schedule.data(), rounds, feedback.data(), feedback.data());
    } else {
        std::copy(vector.begin(), vector.end(), feedback.begin());
    }
    for (std::size_t at = 0; at + 16 <= data.size(); at += 16) {
        for (int i = 0; i < 16; ++i) data[at + i] ^= feedback[i];
        common::Rijndael::EncodeBlock(schedule.data(), rounds, &data[at], &data[at]);
        std::copy_n(&data[at], 16, feedback.begin());
    }
    return data;
}

// The direction is fixed when the schedule is made, so encipher and decipher steps need separate
// objects. Apply may be given the same address for input and output, as the routines below do. The
// member Bytes hides the byte vector type of that name inside this struct.
struct DesSchedule {
    std::array<uint8_t, common::DES::ScheduleSize> Bytes{};
    DesSchedule(const uint8_t* key8, bool decode) { common::DES::MakeSchedule(key8, decode, Bytes.data()); }
    void Apply(const uint8_t* in, uint8_t* out) const { common::DES::TransformBlock(Bytes.data(), in, out); }
};

// Choice 10 in qcmCFB8: the vector is the full three-key encipherment of
// 8 x FF; every keystream byte comes from single DES under K3.
Bytes TripleDesCfb8(const Bytes& key24, Bytes data) {
    // Encipher, decipher, encipher under three 8-byte parts, so the key needs at least 24 bytes.
    // All three serve only for the starting vector; in the loop just the third is used.
    const DesSchedule e1(&key24[0], false), d2(&key24[8], true), e3(&key24[16], false);
    std::array<uint8_t, 8> feedback;
    feedback.fill(0xFF);
    e1.Apply(feedback.data(), feedback.data());
    d2.Apply(feedback.data(), feedback.data());
    e3.Apply(feedback.data(), feedback.data());
    for (auto& byte : data) {
        std::array<uint8_t, 8> keystream;
        e3.Apply(feedback.data(), keystream.data());
        // Only the first of the eight keystream bytes is used, so every data byte costs one block
        // operation.
        byte ^= keystream[0];
        // The rotation brings the oldest byte to the end, where the next line overwrites it with
        // the new cipher byte. The feedback thus holds the last eight cipher bytes.
        std::rotate(feedback.begin(), feedback.begin() + 1, feedback.end());
        feedback[7] = byte;
    }
    return data;
}

// Choice 8 in qcmCFB: the vector is the full two-key encipherment of 8 x FF;
// every keystream block comes from single DES under K1.
Bytes DoubleDesCfb(const Bytes& key16, Bytes data) {
    // Two keys in three steps: the first key enciphers, the second deciphers, the first enciphers
    // again. That serves the starting vector alone.
    const DesSchedule e1(&key16[0], false), d2(&key16[8], true);
    std::array<uint8_t, 8> feedback;
    feedback.fill(0xFF);
    e1.Apply(feedback.data(), feedback.data());
    d2.Apply(feedback.data(), feedback.data());
    e1.Apply(feedback.data(), feedback.data());
    for (std::size_t at = 0; at < data.size(); at += 8) {
        std::array<uint8_t, 8> keystream;
        e1.Apply(feedback.data(), keystream.data());
        // The last block may be short: 36 bytes are four blocks of eight and one of four. The
        // feedback bytes left over then do not matter, since nothing follows.
        const std::size_t count = std::min<std::size_t>(8, data.size() - at);
        for (std::size_t i = 0; i < count; ++i) {
            data[at + i] ^= keystream[i];
            feedback[i] = data[at + i];
        }
    }
    return data;
}

// Choice 12 in qcmCBC: whole 24-byte blocks in CBC, the tail in 8-bit CFB
// continuing from the last cipher block.
Bytes TripleDes24Cbc(const Bytes& key, Bytes data) {
    // The block step is taken from TCipher_3TDES itself, so this reference checks the chaining and
    // the tail, not the block cipher. Init without a vector makes the starting one, which is read
    // back from the cipher before any data is coded.
    std::unique_ptr<TCryCipher> cipher = TCipher_3TDES::ClassRef()->CreateCipher();
    cipher->Init(key.data(), static_cast<int32_t>(key.size()), nullptr, 0, 0xFF);
    std::vector<uint8_t> feedback(cipher->InitVector(), cipher->InitVector() + 24);
    std::size_t at = 0;
    for (; at + 24 <= data.size(); at += 24) {
        for (int i = 0; i < 24; ++i) data[at + i] ^= feedback[i];
        cipher->EncodeBlock(&data[at], &data[at], 24);
        std::copy_n(&data[at], 24, feedback.begin());
    }
    for (; at < data.size(); ++at) {
        // Each tail byte enciphers the whole 24-byte feedback and uses its first byte. For 4096
        // bytes, 170 blocks cover 4080 and this loop handles the last 16.
        std::array<uint8_t, 24> keystream;
        cipher->EncodeBlock(feedback.data(), keystream.data(), 24);
        data[at] ^= keystream[0];
        std::rotate(feedback.begin(), feedback.begin() + 1, feedback.end());
        feedback[23] = data[at];
    }
    return data;
}

// Choice 10 in qcmCBC or qcmCTS: whole blocks chained through the full
// three-key cipher, but the tail's keystream comes from single DES under K3.
// CBC keeps the last cipher block as feedback and codes the tail as 8-bit CFB;
// CTS xors each cipher block into the feedback and codes the tail as 8-bit CFS.
Bytes TripleDesChainWithTail(const Bytes& key24, Bytes data, bool ctsForm) {
    // The key needs 24 bytes. Blocks go through all three schedules while the tail uses e3 alone,
    // so the two loops must not share one cipher step.
    const DesSchedule e1(&key24[0], false), d2(&key24[8], true), e3(&key24[16], false);
    std::array<uint8_t, 8> feedback;
    feedback.fill(0xFF);
    e1.Apply(feedback.data(), feedback.data());
    d2.Apply(feedback.data(), feedback.data());
    e3.Apply(feedback.data(), feedback.data());
    std::size_t at = 0;
    for (; at + 8 <= data.size(); at += 8) {
        uint8_t* block = &data[at];
        for (int i = 0; i < 8; ++i) block[i] ^= feedback[i];
        e1.Apply(block, block);
        d2.Apply(block, block);
        e3.Apply(block, block);
        // Worked on one byte: feedback 0x0F and cipher byte 0xF1 leave 0xF1 in the CBC form, but
        // 0xFE in the CTS form.
        for (int i = 0; i < 8; ++i) feedback[i] = ctsForm ? static_cast<uint8_t>(feedback[i] ^ block[i]) : block[i];
    }
    // For 20 bytes two blocks cover 16 and four bytes run through here; for 21 bytes it is five.
    // The feedback goes on from the last block without a restart.
    for (; at < data.size(); ++at) {
        std::array<uint8_t, 8> keystream;
        e3.Apply(feedback.data(), keystream.data());
        // Shift towards the start; the last byte keeps its old value.
        std::copy(feedback.begin() + 1, feedback.end(), feedback.begin());
        data[at] ^= keystream[0];
        // In the CTS form the old last byte, left in place by the shift, is xored with the cipher
        // byte. A rotation instead of the copy would put the first byte there and change the
        // result.
        feedback[7] = ctsForm ? static_cast<uint8_t>(feedback[7] ^ data[at]) : data[at];
    }
    return data;
}

// ---- Known answers against the references -------------------------------------

struct ReferenceCase {
    const char* Name;
    // Info builds the parameters on demand and Reference maps plain bytes to the expected cipher
    // bytes, so each table row carries its own computation.
    std::function<TQRDCryptoInfo()> Info;
    std::size_t Size;
    std::function<Bytes(const Bytes&)> Reference;
};

TEST(QRDCryptoReference, AdapterEqualsReferenceBuiltFromCores) {
    const Bytes md128 = Digest(THash_RipeMD128::ClassRef(), "secret");
    const Bytes md256 = Digest(THash_RipeMD256::ClassRef(), "secret");
    ASSERT_EQ(md128.size(), 16u);
    ASSERT_EQ(md256.size(), 32u);
    const Bytes rawKey = Pattern(16, 3);
    const Bytes vector10 = Pattern(10, 4);
    Bytes vector10Padded = vector10;
    // Ten given bytes are followed by six FF, the filler the engine is expected to use up to the
    // 16-byte block.
    vector10Padded.resize(16, 0xFF);

    // The sizes are chosen for the path they take: 32 and 48 are whole AES blocks, 36 ends in a
    // half DES block, and 20 and 21 leave a tail of four or five bytes. The lambdas refer to the
    // digests above, which is fine because they run inside this test only.
    const std::vector<ReferenceCase> cases = {
        {"choice 1 CBC password: AES-128 under RIPEMD-128", [] { return PasswordInfo(1, qcmCBC, "secret"); }, 32,
         [&](const Bytes& p) { return AesCbc(md128, {}, p); }},
        {"choice 2 CBC password: AES-256 under RIPEMD-256", [] { return PasswordInfo(2, qcmCBC, "secret"); }, 32,
         [&](const Bytes& p) { return AesCbc(md256, {}, p); }},
        {"choice 1 CBC raw key, 10-byte vector padded with FF",
         [&] {
             TQRDCryptoInfo info = RawKeyInfo(1, qcmCBC, rawKey);
             SetVector(info, vector10);
             return info;
         },
         48, [&](const Bytes& p) { return AesCbc(rawKey, vector10Padded, p); }},
        {"choice 10 CFB8 password: single DES under K3", [] { return PasswordInfo(10, qcmCFB8, "secret"); }, 40,
         [&](const Bytes& p) { return TripleDesCfb8(Bytes(md256.begin(), md256.begin() + 24), p); }},
        {"choice 8 CFB password: single DES under K1", [] { return PasswordInfo(8, qcmCFB, "secret"); }, 36,
         [&](const Bytes& p) { return DoubleDesCfb(Bytes(md256.begin(), md256.begin() + 16), p); }},
        {"choice 10 CBC password, 20 bytes: tail under single DES K3",
         [] { return PasswordInfo(10, qcmCBC, "secret"); }, 20,
         [&](const Bytes& p) { return TripleDesChainWithTail(Bytes(md256.begin(), md256.begin() + 24), p, false); }},
        {"choice 10 CTS password, 21 bytes: tail under single DES K3",
         [] { return PasswordInfo(10, qcmCTS, "secret"); }, 21,
         [&](const Bytes& p) { return TripleDesChainWithTail(Bytes(md256.begin(), md256.begin() + 24), p, true); }},
        {"choice 12 CBC 4096: 170 blocks then 16 bytes CFB8", [] { return PasswordInfo(12, qcmCBC, "secret"); },
         4096, [&](const Bytes& p) { return TripleDes24Cbc(md256, p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes plain = Pattern(c.Size);
        // Compared as hexadecimal text, so a failure shows readable bytes.
        EXPECT_EQ(ToHex(Encrypted(c.Info(), plain)), ToHex(c.Reference(plain)));
    }
}

TEST(QRDCryptoReference, CFS8GivesTheBytesOfOFB8) {
    const Bytes plain = Pattern(100);
    for (uint8_t choice = 1; choice <= 12; ++choice) {
        SCOPED_TRACE(choice);
        TQRDCryptoInfo cfs8 = PasswordInfo(choice, qcmCFS8, "pw");
        SetVector(cfs8, Pattern(10, 9));
        // The three records are copies that differ in mode only. The comparison with CFB8 at the
        // end shows that the equality is a property of these two modes and not of any pair.
        TQRDCryptoInfo ofb8 = cfs8;
        ofb8.CryptoMode = qcmOFB8;
        TQRDCryptoInfo cfb8 = cfs8;
        cfb8.CryptoMode = qcmCFB8;
        EXPECT_EQ(Encrypted(cfs8, plain), Encrypted(ofb8, plain));
        EXPECT_NE(Encrypted(cfs8, plain), Encrypted(cfb8, plain));
    }
}

// Pinned weaknesses of the stored format: the key is the unsalted digest of
// the password, and every buffer chains afresh from the same vector, so equal
// plain pages give equal cipher pages; qcmECB repeats equal blocks.
TEST(QRDCryptoReference, EqualPagesGiveEqualCipherPages) {
    const Bytes page = Pattern(4096);
    const Bytes first = Encrypted(PasswordInfo(1, qcmCBC, "secret"), page);
    const Bytes second = Encrypted(PasswordInfo(1, qcmCBC, "secret"), page);
    EXPECT_EQ(first, second);
    const Bytes md128 = Digest(THash_RipeMD128::ClassRef(), "secret");
    // The password is only a way to the key: a raw key holding its digest gives the same page.
    EXPECT_EQ(first, Encrypted(RawKeyInfo(1, qcmCBC, md128), page));

    Bytes twoEqualBlocks(32, 0x41);
    const Bytes ecb = Encrypted(PasswordInfo(1, qcmECB, "secret"), twoEqualBlocks);
    EXPECT_TRUE(std::equal(ecb.begin(), ecb.begin() + 16, ecb.begin() + 16));
}

TEST(QRDCryptoReference, VectorOfSizeZeroIsNoVector) {
    for (uint8_t choice : {1, 3, 7, 12}) {
        SCOPED_TRACE(choice);
        const TQRDCryptoInfo plainInfo = PasswordInfo(choice, qcmCTS, "pw");
        TQRDCryptoInfo zeroVector = plainInfo;
        SetVector(zeroVector, {});
        // The vector is switched on with size 0 and the array holds a visible filler, so a result
        // that depended on the array or on the switch would differ. 77 bytes leave a tail for
        // every block size used here: 13 for 16, 5 for 8 and 5 for 24.
        zeroVector.InitVector.fill(0x5A);
        EXPECT_EQ(Encrypted(plainInfo, Pattern(77)), Encrypted(zeroVector, Pattern(77)));
    }
}

// ---- Round trips ----------------------------------------------------------------

bool RaisesVectorRefusal(int choice, int mode, std::size_t vectorSize) {
    // Says when a vector is refused for its length alone. The three choices with plain 8-byte DES
    // blocks take at most 24 bytes in CTS, CBC and ECB, while their other modes take up to 32. Of
    // the sizes 0, 10 and 32 used below, only the last can be refused.
    const bool eightByteDES = choice == 7 || choice == 8 || choice == 10;
    const bool inverseMode = mode == qcmCTS || mode == qcmCBC || mode == qcmECB;
    return eightByteDES && inverseMode && vectorSize > 24;
}

class QRDCryptoRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(QRDCryptoRoundTrip, RestoresEveryByteOrRaisesAsDecided) {
    const auto choice = static_cast<uint8_t>(GetParam());
    const int32_t block = BlockOf[choice];
    const Bytes key = Pattern(static_cast<std::size_t>(LargestKeyOf[choice]), 11);
    for (uint8_t mode = 0; mode <= qcmCFS8; ++mode) {
        // 4096 is a whole page, yet 16 bytes over for the 24-byte block. 4075 is odd and leaves a
        // tail for every choice, 17 is one byte more than an AES block, 1 is all tail, and 0 must
        // pass even in ECB.
        for (std::size_t size : {4096u, 4075u, 17u, 1u, 0u}) {
            for (bool password : {true, false}) {
                for (std::size_t vectorSize : {0u, 10u, 32u}) {
                    SCOPED_TRACE(testing::Message() << "mode " << int{mode} << " size " << size << " password "
                                                    << password << " vector " << vectorSize);
                    TQRDCryptoInfo info = password ? PasswordInfo(choice, mode, "correct horse")
                                                   : RawKeyInfo(choice, mode, key);
                    if (vectorSize > 0) SetVector(info, Pattern(vectorSize, 5));
                    const Bytes plain = Pattern(size, static_cast<uint8_t>(size));
                    Bytes data = plain;
                    const auto encrypt = [&] {
                        QRDCrypto::EncryptBuffer(info, data.data(), static_cast<int32_t>(data.size()));
                    };
                    // Must stand before the ECB check: when the vector is too long and the length
                    // is no multiple of the block, the vector error is the one raised. It is an
                    // EQRDException, whereas the length error is an ECryException.
                    if (RaisesVectorRefusal(choice, mode, vectorSize)) {
                        EXPECT_EQ(RaisedMessage<EQRDException>(encrypt),
                                  u"Error setting InitVector, invalid index = 32. Index should be >= 0 and < 25"
                                  u" - Native error: 10022");
                        EXPECT_EQ(data, plain);
                        continue;
                    }
                    if (mode == qcmECB && size % static_cast<std::size_t>(block) != 0) {
                        // The 8 in the text is the same for every choice; only the number at the
                        // end follows the block size.
                        EXPECT_EQ(RaisedMessage<ECryException>(encrypt),
                                  U16("Message length for 8 must be a multiple of " + std::to_string(block) +
                                      " bytes"));
                        // The refusal leaves the buffer as it was, whole blocks included.
                        EXPECT_EQ(data, plain);
                        const auto decrypt = [&] {
                            QRDCrypto::DecryptBuffer(info, data.data(), static_cast<int32_t>(data.size()));
                        };
                        EXPECT_FALSE(RaisedMessage<ECryException>(decrypt).empty());
                        EXPECT_EQ(data, plain);
                        continue;
                    }
                    encrypt();
                    // Shorter data is not compared, because a single byte can encipher to itself
                    // by chance and size 0 has nothing to change.
                    if (size >= 17) {
                        EXPECT_NE(data, plain);
                    }
                    QRDCrypto::DecryptBuffer(info, data.data(), static_cast<int32_t>(data.size()));
                    EXPECT_EQ(data, plain);
                }
            }
        }
    }
}

// Range leaves out its end, so this gives the choices 1 to 12.
INSTANTIATE_TEST_SUITE_P(EveryChoice, QRDCryptoRoundTrip, ::testing::Range(1, 13));

// ---- Refusals -------------------------------------------------------------------

struct RefusalCase {
    const char* Name;
    std::function<TQRDCryptoInfo()> Info;
    const char16_t* Message;  // nullptr: accepted
};

TEST(QRDCryptoRefusal, ExactMessagesAndBufferUntouched) {
    // The key array ends at 56 bytes, so the pattern does too. The case that uses it raises only
    // KeySize to 57, which tests the size check without writing past the array.
    const Bytes key57 = Pattern(56, 2);
    // Besides the texts, the rows fix the order and the conditions of the checks. The algorithm
    // comes before the mode, KeySize counts only without a password, and InitVectorSize counts
    // only with UseInitVector. The vector limit is 32 in general, but 24 for the 8-byte DES
    // choices in chained modes.
    const std::vector<RefusalCase> cases = {
        {"choice 13", [] { return PasswordInfo(13, qcmCBC, "pw"); },
         u"Error - unknown crypto algorithm = 13 - Native error: 10027"},
        {"mode 9", [] { return PasswordInfo(1, 9, "pw"); }, u"Error - unknown crypto mode = 9 - Native error: 10028"},
        {"choice 13 before mode 9", [] { return PasswordInfo(13, 9, "pw"); },
         u"Error - unknown crypto algorithm = 13 - Native error: 10027"},
        {"raw key of 57",
         [&] {
             TQRDCryptoInfo info = RawKeyInfo(3, qcmCBC, key57);
             info.KeyInfo.KeySize = 57;
             return info;
         },
         u"Error setting Key, invalid KeySize = 57. KeySize should be >= 0 and < 57 - Native error: 10021"},
        {"vector of 33",
         [] {
             TQRDCryptoInfo info = PasswordInfo(1, qcmCFB, "pw");
             info.UseInitVector = true;
             info.InitVectorSize = 33;
             return info;
         },
         u"Error setting InitVector, invalid index = 33. Index should be >= 0 and < 33 - Native error: 10022"},
        {"choice 8 CBC vector of 25",
         [] {
             TQRDCryptoInfo info = PasswordInfo(8, qcmCBC, "pw");
             SetVector(info, Pattern(25));
             return info;
         },
         u"Error setting InitVector, invalid index = 25. Index should be >= 0 and < 25 - Native error: 10022"},
        {"password given, KeySize 57 not looked at",
         [&] {
             TQRDCryptoInfo info = PasswordInfo(3, qcmCBC, "pw");
             info.KeyInfo.KeySize = 57;
             return info;
         },
         nullptr},
        {"vector of 33 not looked at without UseInitVector",
         [] {
             TQRDCryptoInfo info = PasswordInfo(1, qcmCBC, "pw");
             info.InitVectorSize = 33;
             return info;
         },
         nullptr},
        {"choice 3 CBC vector of 32 works", [] {
             TQRDCryptoInfo info = PasswordInfo(3, qcmCBC, "pw");
             SetVector(info, Pattern(32));
             return info;
         },
         nullptr},
        {"choice 7 CFB vector of 32 works", [] {
             TQRDCryptoInfo info = PasswordInfo(7, qcmCFB, "pw");
             SetVector(info, Pattern(32));
             return info;
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TQRDCryptoInfo info = c.Info();
        const Bytes plain = Pattern(64);
        for (bool encrypt : {true, false}) {
            // Each direction starts from fresh plain bytes, so a change left by encrypting cannot
            // hide one made by decrypting.
            Bytes data = plain;
            const auto call = [&] {
                if (encrypt) QRDCrypto::EncryptBuffer(info, data.data(), 64);
                else QRDCrypto::DecryptBuffer(info, data.data(), 64);
            };
            if (c.Message == nullptr) {
                EXPECT_NO_THROW(call());
                // An accepted row must also do something, so a call that quietly returned would
                // fail here.
                EXPECT_NE(data, plain);
            } else {
                EXPECT_EQ(RaisedMessage<EQRDException>(call), c.Message);
                EXPECT_EQ(data, plain);
            }
        }
    }
}

TEST(QRDCryptoRefusal, NegativeSizesRaiseTheRangeError) {
    uint8_t byte = 0x42;
    // The pointer and the parameters are valid, so the size is the only reason to raise. The error
    // is of the platform's arithmetic type, not an EQRDException.
    const TQRDCryptoInfo info = PasswordInfo(1, qcmCBC, "pw");
    const std::vector<std::function<void()>> calls = {
        [&] { QRDCrypto::EncryptBuffer(info, &byte, -1); },
        [&] { QRDCrypto::DecryptBuffer(info, &byte, -1); },
        [&] { QRDCrypto::UpdateCRC32(0, &byte, -1); },
    };
    for (const auto& call : calls) EXPECT_EQ(RaisedMessage<platform::EArithmeticError>(call), u"Range check error");
    EXPECT_EQ(byte, 0x42);
}

TEST(QRDCryptoRefusal, NilBufferWithBytesRaisesTheNilPointerError) {
    // Several of these calls set the process-wide flag, even those that raise.
    FlagGuard flag;
    const struct {
        const char* What;
        TQRDCryptoInfo Info;
        int32_t Size;
        const char16_t* Encrypting;  // nullptr: nothing happens
        const char16_t* Decrypting;
    } cases[] = {
        {"CBC, 16 bytes", PasswordInfo(1, qcmCBC, "pw"), 16, u"Nil pointer occured - Native error: 10023",
         u"Nil pointer occured - Native error: 10024"},
        {"8-bit OFB, 1 byte", PasswordInfo(10, qcmOFB8, "pw"), 1, u"Nil pointer occured - Native error: 10023",
         u"Nil pointer occured - Native error: 10024"},
        {"size 0 is nothing to do", PasswordInfo(1, qcmCBC, "pw"), 0, nullptr, nullptr},
        {"no encryption", PasswordInfo(0, qcmCBC, "pw"), 16, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const auto encrypt = [&] { QRDCrypto::EncryptBuffer(c.Info, nullptr, c.Size); };
        const auto decrypt = [&] { QRDCrypto::DecryptBuffer(c.Info, nullptr, c.Size); };
        if (c.Encrypting == nullptr) {
            EXPECT_NO_THROW(encrypt());
            EXPECT_NO_THROW(decrypt());
        } else {
            EXPECT_EQ(RaisedMessage<EQRDException>(encrypt), c.Encrypting);
            EXPECT_EQ(RaisedMessage<EQRDException>(decrypt), c.Decrypting);
        }
    }
}

// ---- CRC and random bytes ---------------------------------------------------------

TEST(QRDCryptoCRC, KnownAnswers) {
    const std::string check = "123456789";
    struct Case {
        uint32_t Start;
        int32_t Size;
        uint32_t Expected;
    };
    // 0xCBF43926 is the well-known CRC-32 check value of "123456789". Starting from all ones gives
    // its complement, so the routine inverts neither the start nor the result; a caller who wants
    // the usual CRC does both. Size 0 hands the start value back, which is what lets a CRC
    // continue over parts.
    const Case cases[] = {{0, 9, 0x2DFD2D88u}, {0xFFFFFFFFu, 9, ~0xCBF43926u}, {0x1234u, 0, 0x1234u}};
    for (const auto& c : cases) EXPECT_EQ(QRDCrypto::UpdateCRC32(c.Start, check.data(), c.Size), c.Expected);
    // Continuing over two parts equals one call.
    const uint32_t head = QRDCrypto::UpdateCRC32(0, check.data(), 4);
    EXPECT_EQ(QRDCrypto::UpdateCRC32(head, check.data() + 4, 5), 0x2DFD2D88u);
}

TEST(QRDCryptoRandom, FillsDifferAndHaveNoZeroPage) {
    Bytes a(256), b(256);
    QRDCrypto::FillRandomBytes(a.data(), 256);
    QRDCrypto::FillRandomBytes(b.data(), 256);
    // Two random fills of 256 bytes are equal with a chance of 1 in 2 to the power 2048.
    EXPECT_NE(a, b);

    Bytes big(1 << 20, 0);
    QRDCrypto::FillRandomBytes(big.data(), static_cast<int32_t>(big.size()));
    // Looks at each 4096-byte page by itself, so a stretch that was never filled is found even
    // though the rest of the megabyte is random.
    for (std::size_t page = 0; page < big.size(); page += 4096) {
        EXPECT_FALSE(std::all_of(big.begin() + static_cast<std::ptrdiff_t>(page),
                                 big.begin() + static_cast<std::ptrdiff_t>(page + 4096),
                                 [](uint8_t v) { return v == 0; }))
            << "page at " << page;
    }
    uint8_t untouched = 0x33;
    QRDCrypto::FillRandomBytes(&untouched, 0);
    // A negative size does nothing here, unlike EncryptBuffer, which raises for it.
    QRDCrypto::FillRandomBytes(&untouched, -5);
    EXPECT_EQ(untouched, 0x33);
}

// ---- Crypto header --------------------------------------------------------------

using HeaderBytes = std::array<uint8_t, CryptoHeaderSize>;

// A value such as 0xEE makes visible which bytes a call wrote and which it left alone.
HeaderBytes FilledHeader(uint8_t value) {
    HeaderBytes bytes;
    bytes.fill(value);
    return bytes;
}

uint32_t ReadLE32(const uint8_t* p) {
    // Each byte is widened to 32 bits before the shift; as a promoted int, a top byte of 0x80 or
    // more would be shifted into the sign bit.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

struct HeaderCase {
    const char* Name;
    // Info makes the header, and Other must then fail to open it with the same choice and mode.
    std::function<TQRDCryptoInfo()> Info;
    std::function<TQRDCryptoInfo()> Other;  // a different password or key
    uint8_t AskPassword;
};

TEST(QRDCryptoHeader, MakeAndCheck) {
    // The other secrets are near misses: one letter in another case, a trailing blank, or a key
    // one byte shorter with the same first 55 bytes.
    const std::vector<HeaderCase> cases = {
        {"choice 1 CBC password", [] { return PasswordInfo(1, qcmCBC, "secret"); },
         [] { return PasswordInfo(1, qcmCBC, "Secret"); }, 1},
        {"choice 2 CTS password", [] { return PasswordInfo(2, qcmCTS, "secret"); },
         [] { return PasswordInfo(2, qcmCTS, "secret "); }, 1},
        {"choice 3 CFB8 raw key", [] { return RawKeyInfo(3, qcmCFB8, Pattern(56)); },
         [] { return RawKeyInfo(3, qcmCFB8, Pattern(55)); }, 0},
        {"choice 10 OFB raw key, 32-byte vector",
         [] {
             TQRDCryptoInfo info = RawKeyInfo(10, qcmOFB, Pattern(24));
             SetVector(info, Pattern(32, 1));
             return info;
         },
         [] {
             TQRDCryptoInfo info = RawKeyInfo(10, qcmOFB, Pattern(24, 8));
             SetVector(info, Pattern(32, 1));
             return info;
         },
         0},
        {"choice 12 CFS8 password", [] { return PasswordInfo(12, qcmCFS8, "x"); },
         [] { return PasswordInfo(12, qcmCFS8, "y"); }, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TQRDCryptoInfo info = c.Info();
        HeaderBytes header = FilledHeader(0xEE);
        QRDCrypto::MakeCryptoHeader(info, header);
        EXPECT_EQ(header[260], info.CryptoAlgorithm);
        EXPECT_EQ(header[261], info.CryptoMode);
        EXPECT_EQ(header[262], c.AskPassword);
        // Layout as tested: bytes 0 to 255 control block, 256 to 259 its CRC, 260 choice, 261
        // mode, 262 whether a password is needed, and 263 to 267 reserved and left as they were.
        for (std::size_t i = 263; i < 268; ++i) EXPECT_EQ(header[i], 0xEE) << i;

        // The stored CRC is that of the control block as deciphering recovers it.
        Bytes block(header.begin(), header.begin() + 256);
        QRDCrypto::DecryptBuffer(info, block.data(), 256);
        EXPECT_EQ(ReadLE32(&header[256]), QRDCrypto::UpdateCRC32(0, block.data(), 256));

        EXPECT_TRUE(QRDCrypto::CheckCryptoHeader(header, info));
        EXPECT_FALSE(QRDCrypto::CheckCryptoHeader(header, c.Other()));
        HeaderBytes altered = header;
        // Choice 0 and mode 77 in the header would fail if they were used. The check goes by the
        // caller's parameters and takes only the block and its CRC from the header.
        altered[260] = 0;
        altered[261] = 77;
        EXPECT_TRUE(QRDCrypto::CheckCryptoHeader(altered, info));

        HeaderBytes second = FilledHeader(0xEE);
        QRDCrypto::MakeCryptoHeader(info, second);
        // The control block is made anew on each call, so two headers under the same key differ.
        EXPECT_FALSE(std::equal(header.begin(), header.begin() + 256, second.begin()));
    }
}

// Choice 10 with a raw key and an explicit vector runs single DES under the
// third key in the keystream modes, choice 8 under the first: a header made
// under one key opens with any other key that shares that single DES key.
// Chained modes, and a vector made under the keys, do not.
TEST(QRDCryptoHeader, NarrowMultiDESWithAnExplicitVectorOpensWithOneKeyOfItsKeys) {
    FlagGuard flag;
    const struct {
        uint8_t Choice;
        std::size_t KeySize;
        std::size_t SingleKeyAt;
    } choices[] = {{craDES_Triple_8, 24, 16}, {craDES_Double_8, 16, 0}};
    const struct {
        uint8_t Mode;
        bool ExplicitVector;
        bool Opens;
    } cases[] = {
        {qcmCFB, true, true},   {qcmCFS, true, true},   {qcmCFB8, true, true}, {qcmOFB8, true, true},
        {qcmCFS8, true, true},  {qcmCBC, true, false},  {qcmOFB, true, false}, {qcmCFB, false, false},
    };
    for (const auto& choice : choices) {
        const Bytes key = Pattern(choice.KeySize, 0x31);
        Bytes otherKey = Pattern(choice.KeySize, 0x77);
        const auto single = key.begin() + static_cast<std::ptrdiff_t>(choice.SingleKeyAt);
        // The other key comes from a different seed and gets only these eight bytes from the first
        // key.
        std::copy(single, single + 8, otherKey.begin() + static_cast<std::ptrdiff_t>(choice.SingleKeyAt));
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "choice " << int{choice.Choice} << " mode " << int{c.Mode}
                                            << (c.ExplicitVector ? " with" : " without") << " a vector");
            TQRDCryptoInfo info = RawKeyInfo(choice.Choice, c.Mode, key);
            TQRDCryptoInfo other = RawKeyInfo(choice.Choice, c.Mode, otherKey);
            if (c.ExplicitVector) {
                SetVector(info, Pattern(8, 0x47));
                SetVector(other, Pattern(8, 0x47));
            }
            HeaderBytes header = FilledHeader(0);
            QRDCrypto::MakeCryptoHeader(info, header);
            EXPECT_EQ(QRDCrypto::CheckCryptoHeader(header, other), c.Opens);
        }
    }
}

TEST(QRDCryptoHeader, RecordFormGoesThroughTheStoredLayout) {
    TQRDCryptoHeader header = TQRDCryptoHeader::Read(FilledHeader(0xEE));
    EXPECT_EQ(header.ControlBlockCRC, 0xEEEEEEEEu);
    const TQRDCryptoInfo info = PasswordInfo(4, qcmCFB, "secret");
    QRDCrypto::MakeCryptoHeader(info, header);
    EXPECT_EQ(header.CryptoAlgorithm, 4);
    EXPECT_EQ(header.CryptoMode, qcmCFB);
    EXPECT_EQ(header.CryptoAskPassword, 1);
    // Making a header does not touch the reserved bytes, so the values read at the start survive.
    EXPECT_EQ(header.Reserverd, (std::array<uint8_t, 5>{0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_TRUE(QRDCrypto::CheckCryptoHeader(header, info));
    EXPECT_FALSE(QRDCrypto::CheckCryptoHeader(header, PasswordInfo(4, qcmCFB, "secreT")));

    // Writer: named offsets, little-endian CRC.
    TQRDCryptoHeader known;
    for (std::size_t i = 0; i < 256; ++i) known.ControlBlock.Data[i] = static_cast<uint8_t>(i);
    known.ControlBlockCRC = 0x11223344u;
    known.CryptoAlgorithm = 12;
    known.CryptoMode = 8;
    known.CryptoAskPassword = 1;
    known.Reserverd = {1, 2, 3, 4, 5};
    HeaderBytes bytes{};
    known.Write(bytes);
    // Read in order: fc to ff end the control block, 44 33 22 11 is the CRC with its low byte
    // first, 0c is choice 12, 08 the mode, 01 the password mark, and 01 to 05 the reserved bytes.
    EXPECT_EQ(ToHex(&bytes[252], 16), "fcfdfeff443322110c08010102030405");
    const TQRDCryptoHeader back = TQRDCryptoHeader::Read(bytes);
    EXPECT_EQ(back.ControlBlock.Data, known.ControlBlock.Data);
    EXPECT_EQ(back.ControlBlockCRC, known.ControlBlockCRC);
    EXPECT_EQ(back.Reserverd, known.Reserverd);
}

TEST(QRDCryptoHeader, ChoiceZeroWritesOnlyTheChoice) {
    TQRDCryptoInfo none = PasswordInfo(craNone, qcmECB, "pw");
    HeaderBytes header = FilledHeader(0xEE);
    QRDCrypto::MakeCryptoHeader(none, header);
    HeaderBytes expected = FilledHeader(0xEE);
    expected[260] = 0;
    EXPECT_EQ(header, expected);
    // Without encryption there is nothing to compare, so the check accepts a header of any
    // content, even one that was never made.
    EXPECT_TRUE(QRDCrypto::CheckCryptoHeader(FilledHeader(0xEE), none));
    EXPECT_TRUE(QRDCrypto::CheckCryptoHeader(FilledHeader(0x00), none));
}

TEST(QRDCryptoHeader, ECBWithA24ByteBlockCannotMakeAHeader) {
    HeaderBytes header = FilledHeader(0xEE);
    // The control block has 256 bytes, which is ten blocks of 24 and 16 bytes over, so ECB refuses
    // it. The other block sizes, 8 and 16, divide 256.
    const auto make = [&] { QRDCrypto::MakeCryptoHeader(PasswordInfo(12, qcmECB, "pw"), header); };
    EXPECT_EQ(RaisedMessage<ECryException>(make), u"Message length for 8 must be a multiple of 24 bytes");
    // The control block and its CRC stay as they were.
    for (std::size_t i = 0; i < 260; ++i) ASSERT_EQ(header[i], 0xEE) << i;
}

// ---- Encryption-in-use flag -----------------------------------------------------------

TEST(QRDCryptoFlag, SetByEveryNonZeroChoiceOnly) {
    FlagGuard guard;
    uint8_t byte = 0x42;
    struct Case {
        const char* Name;
        uint8_t Choice;
        uint8_t Mode;
        int32_t Size;
        bool Before;
        bool After;
    };
    // The flag is set before the parameters are checked, so the unknown choice 13 and mode 9 raise
    // and still leave it on. Size 0 sets it too. Choice 0 neither sets nor clears it, and does not
    // look at the mode.
    const Case cases[] = {
        {"choice 0 keeps False", craNone, qcmCBC, 1, false, false},
        {"choice 0 keeps True", craNone, qcmCBC, 1, true, true},
        {"choice 0 with mode 9 does nothing", craNone, 9, 1, false, false},
        {"choice 1, size 0", 1, qcmCBC, 0, false, true},
        {"choice 12, size 1", 12, qcmOFB8, 1, false, true},
        {"choice 13 raises but sets", 13, qcmCBC, 1, false, true},
        {"mode 9 raises but sets", 5, 9, 1, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (bool encrypt : {true, false}) {
            EncryptionInUse.store(c.Before);
            const TQRDCryptoInfo info = PasswordInfo(c.Choice, c.Mode, "pw");
            const uint8_t before = byte;
            // The refusals are expected and their texts are tested elsewhere; here only the flag
            // and the byte matter.
            try {
                if (encrypt) QRDCrypto::EncryptBuffer(info, &byte, c.Size);
                else QRDCrypto::DecryptBuffer(info, &byte, c.Size);
            } catch (const EQRDException&) {
            }
            EXPECT_EQ(EncryptionInUse.load(), c.After);
            if (c.Choice == craNone || c.Size == 0) {
                EXPECT_EQ(byte, before);
            }
        }
    }
}

// ---- Kept cipher ---------------------------------------------------------------------

// A run of calls with changing parameters gives the same bytes whether the
// thread keeps its last keyed cipher or keys a fresh one on every call.
std::vector<Bytes> RunSequence() {
    std::vector<Bytes> out;
    TQRDCryptoInfo info = PasswordInfo(3, qcmCBC, "one");
    const Bytes page = Pattern(4096);
    // Refers to info, so every change to it below reaches the next call. Each call starts again
    // from the same page, so an output depends on the parameters and the direction alone, never on
    // an earlier output.
    const auto add = [&](bool encrypt, std::size_t size = 4096) {
        Bytes data(page.begin(), page.begin() + static_cast<std::ptrdiff_t>(size));
        if (encrypt) QRDCrypto::EncryptBuffer(info, data.data(), static_cast<int32_t>(size));
        else QRDCrypto::DecryptBuffer(info, data.data(), static_cast<int32_t>(size));
        out.push_back(data);
    };
    add(true);
    add(true);
    add(false);
    add(true, 4075);  // a padded tail leaves the cipher in its padded state
    add(true);
    info.SetPassword("two");
    add(true);
    info.CryptoMode = qcmOFB;
    add(true, 17);
    add(true, 17);
    SetVector(info, Pattern(32, 6));
    add(true);
    info.InitVector[31] ^= 1;
    add(true);
    info.UseInitVector = false;
    add(true);
    // An empty password switches the record over to the raw key.
    info.SetPassword("");
    info.KeyInfo.KeySize = 20;
    add(true);
    info.KeyInfo.Key[19] ^= 1;
    add(true);
    info.KeyInfo.Key[40] ^= 1;  // beyond KeySize: same bytes, new keying
    add(true);
    info.CryptoAlgorithm = 5;
    add(true);
    info.CryptoMode = qcmECB;
    try {
        // 20 is no multiple of the block, so the call raises before its output is stored. The
        // empty entry keeps the call numbers in step, and the two calls after it show that the
        // cipher still works after a refusal.
        add(true, 20);
    } catch (const ECryException&) {
        out.push_back({});
    }
    add(true);
    add(false);
    return out;
}

TEST(QRDCryptoKeptCipher, SameBytesAsAFreshCipherPerCall) {
    // The earlier setting is put back after both runs, so other tests are not affected.
    const bool saved = QRDCrypto::KeepCipher();
    QRDCrypto::SetKeepCipher(false);
    const std::vector<Bytes> fresh = RunSequence();
    QRDCrypto::SetKeepCipher(true);
    const std::vector<Bytes> kept = RunSequence();
    QRDCrypto::SetKeepCipher(saved);
    ASSERT_EQ(kept.size(), fresh.size());
    for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], fresh[i]) << "call " << i;
    // Each change of the parameters changed the output.
    EXPECT_NE(fresh[4], fresh[5]);
    EXPECT_NE(fresh[8], fresh[9]);
    EXPECT_NE(fresh[11], fresh[12]);
}

TEST(QRDCryptoKeptCipher, ThreadsKeepTheirOwnCipher) {
    const Bytes page = Pattern(4096);
    std::vector<TQRDCryptoInfo> infos;
    for (uint8_t choice : {1, 3, 7, 12}) infos.push_back(PasswordInfo(choice, qcmCBC, "thread"));
    std::vector<Bytes> expected;
    // Computed on this thread before the others start, so they only read infos, page and expected.
    for (const auto& info : infos) expected.push_back(Encrypted(info, page));
    std::vector<int> failures(infos.size(), 0);
    {
        // The threads join when this scope closes, so the counts are read only after every thread
        // has finished. Each writes its own element of failures, which needs no lock.
        std::vector<std::jthread> threads;
        for (std::size_t t = 0; t < infos.size(); ++t) {
            // t is copied, because the loop changes it while the threads are already running.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round) {
                    if (Encrypted(infos[t], page) != expected[t]) ++failures[t];
                }
                QRDCrypto::ReleaseKeptCipher();
            });
        }
    }
    for (int f : failures) EXPECT_EQ(f, 0);
}

// ---- Parameter records ------------------------------------------------------------------

TEST(QRDCryptoInfoRecord, CopyMoveAndClear) {
    TQRDCryptoInfo info = PasswordInfo(2, qcmCFB8, "a password long enough for the heap");
    std::copy_n(Pattern(56).begin(), 56, info.KeyInfo.Key.begin());
    info.KeyInfo.KeySize = 56;
    SetVector(info, Pattern(32));

    TQRDCryptoInfo copy = info;
    EXPECT_TRUE(copy.SameAs(info));
    // Changes the last byte of the key, so a comparison that stopped early would miss it.
    copy.KeyInfo.Key[55] ^= 1;
    EXPECT_FALSE(copy.SameAs(info));

    TQRDCryptoInfo moved = std::move(copy);
    EXPECT_EQ(moved.Password, info.Password);
    // The source is left cleared: no secret remains in it.
    EXPECT_TRUE(copy.Password.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(copy.KeyInfo.Key, (std::array<uint8_t, 56>{}));
    EXPECT_EQ(copy.InitVector, (std::array<uint8_t, 32>{}));
    EXPECT_EQ(copy.CryptoAlgorithm, craNone);

    // Assignment over a record that already holds secrets, after construction by copy and by move
    // above.
    moved = info;
    EXPECT_TRUE(moved.SameAs(info));
    moved.Clear();
    // Clearing must give the same state as a new record, with no field left over.
    EXPECT_TRUE(moved.SameAs(TQRDCryptoInfo{}));
}

// ---- Weaknesses the stored format carries ---------------------------------------
// Each test below shows a weak behaviour of the format as it is, so that a change
// to it (which would make existing databases unreadable) fails here first.

TQRDCryptoInfo WithPassword(uint8_t choice, uint8_t mode, std::string_view password) {
    return PasswordInfo(choice, mode, password);
}

TQRDCryptoInfo WithKey(uint8_t choice, uint8_t mode, const Bytes& key, const Bytes& vector = {}) {
    // An empty vector leaves UseInitVector off, so the engine makes its own starting vector.
    TQRDCryptoInfo info = RawKeyInfo(choice, mode, key);
    if (!vector.empty()) SetVector(info, vector);
    return info;
}

Bytes Decrypted(const TQRDCryptoInfo& info, Bytes data) {
    QRDCrypto::DecryptBuffer(info, data.data(), static_cast<int32_t>(data.size()));
    return data;
}

Bytes Xor(const Bytes& a, const Bytes& b) {
    Bytes out(a.size());
    // b must be at least as long as a, because only the length of a is looked at.
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
    return out;
}

Bytes Head(const Bytes& bytes, std::size_t count) {
    // The count must not exceed the size.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// The key is the unsalted digest of the password.

TEST(FormatBoundWeakness, PasswordKeyIsItsPlainDigestForEveryChoice) {
    const Bytes page = Pattern(4096, 1);
    for (uint8_t choice = 1; choice <= 12; ++choice) {
        SCOPED_TRACE(static_cast<int>(choice));
        // Two choices take the 16-byte digest and the others the 32-byte one.
        const bool shortDigest = choice == craRijndael_128 || choice == craTwofish_128;
        const TCryHashClass* digestClass =
            shortDigest ? THash_RipeMD128::ClassRef() : THash_RipeMD256::ClassRef();
        const std::string digest = digestClass->CalcBinary("secret");
        ASSERT_EQ(digest.size(), shortDigest ? 16u : 32u);
        const Bytes key(digest.begin(), digest.end());
        // The same password always gives the same key: no salt, no stretching.
        EXPECT_EQ(Encrypted(WithPassword(choice, qcmCBC, "secret"), page),
                  Encrypted(WithKey(choice, qcmCBC, key), page));
    }
}

// The password check is a CRC-32 of a deciphered random block.

uint32_t StoredCRC(const std::array<uint8_t, CryptoHeaderSize>& header) {
    return uint32_t{header[256]} | (uint32_t{header[257]} << 8) | (uint32_t{header[258]} << 16) |
           (uint32_t{header[259]} << 24);
}

uint32_t CRCOfDecipheredBlock(const std::array<uint8_t, CryptoHeaderSize>& header, const TQRDCryptoInfo& info) {
    // Works on a copy, so the header can be tried with one set of parameters after another.
    Bytes block(header.begin(), header.begin() + 256);
    QRDCrypto::DecryptBuffer(info, block.data(), 256);
    return QRDCrypto::UpdateCRC32(0, block.data(), 256);
}

TEST(FormatBoundWeakness, HeaderCheckIsOnlyACRCOfTheDecipheredBlock) {
    struct Case {
        uint8_t Choice;
        uint8_t Mode;
    };
    const Case cases[] = {{craRijndael_128, qcmCBC}, {craBlowfish, qcmCTS}, {craDES_Triple_8, qcmCFB8},
                          {craDES_Triple_24, qcmOFB}};
    // The empty entry does not stand for an empty password: below it is replaced by a raw key.
    // Only the fourth entry is right, so exactly one match is expected.
    const char* const guesses[] = {"Secret", "secret ", "password", "secret", ""};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Choice));
        const TQRDCryptoInfo right = WithPassword(c.Choice, c.Mode, "secret");
        std::array<uint8_t, CryptoHeaderSize> header;
        header.fill(0);
        QRDCrypto::MakeCryptoHeader(right, header);

        // Anyone holding the header can test guesses offline, without the
        // engine: decipher the block and compare one 32-bit CRC.
        int matches = 0;
        for (const char* guess : guesses) {
            SCOPED_TRACE(guess);
            const TQRDCryptoInfo info = guess[0] == '\0' ? WithKey(c.Choice, c.Mode, Pattern(24, 3))
                                                         : WithPassword(c.Choice, c.Mode, guess);
            const bool offline = CRCOfDecipheredBlock(header, info) == StoredCRC(header);
            // The check must agree with a CRC worked out from the header alone, for right and
            // wrong parameters alike.
            EXPECT_EQ(offline, QRDCrypto::CheckCryptoHeader(header, info));
            matches += offline ? 1 : 0;
        }
        EXPECT_EQ(matches, 1);

        // Nothing but the CRC decides: a header whose CRC happens to fit the
        // block as a wrong password deciphers it accepts that password.
        const TQRDCryptoInfo wrong = WithPassword(c.Choice, c.Mode, "wrong");
        std::array<uint8_t, CryptoHeaderSize> forged = header;
        const uint32_t crc = CRCOfDecipheredBlock(header, wrong);
        // Writes the CRC low byte first, as the header stores it. The block itself stays the same,
        // so the right password now recovers a block whose CRC no longer fits and is turned down.
        for (int i = 0; i < 4; ++i) forged[256 + i] = static_cast<uint8_t>(crc >> (8 * i));
        EXPECT_TRUE(QRDCrypto::CheckCryptoHeader(forged, wrong));
        EXPECT_FALSE(QRDCrypto::CheckCryptoHeader(forged, right));
    }
}

// Every page chains afresh from the same vector.

TEST(FormatBoundWeakness, EveryPageStartsFromTheSameVector) {
    struct Case {
        uint8_t Mode;
        bool KeystreamIndependentOfData;  // whole pages xor to the xor of their plain bytes
    };
    const Case cases[] = {{qcmCTS, false}, {qcmCBC, false}, {qcmCFB, false}, {qcmOFB, true},  {qcmCFS, false},
                          {qcmECB, false}, {qcmCFB8, false}, {qcmOFB8, true}, {qcmCFS8, true}};
    // Two pages with the same first 32 bytes.
    const Bytes first = Pattern(4096, 5);
    Bytes second = Pattern(4096, 6);
    // 32 bytes are two blocks for the first choice and four for the second, so the equal part ends
    // on a block boundary in both.
    std::copy_n(first.begin(), 32, second.begin());
    for (uint8_t choice : {craRijndael_256, craBlowfish}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "choice " << int{choice} << " mode " << int{c.Mode});
            const TQRDCryptoInfo info = WithPassword(choice, c.Mode, "secret");
            const Bytes a = Encrypted(info, first);
            const Bytes b = Encrypted(info, second);
            // Equal beginnings give equal cipher beginnings on every page.
            EXPECT_EQ(ToHex(Head(a, 32)), ToHex(Head(b, 32)));
            EXPECT_NE(a, b);
            if (c.KeystreamIndependentOfData) {
                // The same keystream covers every page.
                EXPECT_EQ(Xor(a, b), Xor(first, second));
            }
        }
    }
}

// qcmECB is offered.

TEST(FormatBoundWeakness, ECBRepeatsEqualBlocksForEveryChoice) {
    for (uint8_t choice = 1; choice <= 12; ++choice) {
        SCOPED_TRACE(static_cast<int>(choice));
        // The block size depends on the choice, so the text is always exactly two equal blocks and
        // ECB accepts its length.
        const std::size_t b = BlockOf[choice];
        const Bytes block = Pattern(b, 9);
        Bytes twice = block;
        twice.insert(twice.end(), block.begin(), block.end());
        const Bytes encoded = Encrypted(WithPassword(choice, qcmECB, "secret"), twice);
        EXPECT_NE(Head(encoded, b), block);
        EXPECT_EQ(ToHex(Head(encoded, b)), ToHex(Bytes(encoded.begin() + static_cast<std::ptrdiff_t>(b), encoded.end())));
    }
}

// The multi-DES stages that run single DES.

// Choices 8 (K1 of two keys) and 10 (K3 of three keys) make their keystream
// with single DES in the keystream modes, and code the tail of qcmCBC and
// qcmCTS with single DES; qcmOFB runs the full composition.
TEST(FormatBoundWeakness, NarrowMultiDESRunsSingleDESInTheApartStages) {
    const Bytes key = Pattern(24, 0x31);
    const Bytes vector = Pattern(8, 0x47);
    struct Choice {
        uint8_t Value;
        std::size_t KeySize;
        std::size_t SingleKeyAt;
    };
    const Choice choices[] = {{craDES_Double_8, 16, 0}, {craDES_Triple_8, 24, 16}};
    struct Case {
        uint8_t Mode;
        bool SingleDES;
    };
    const Case keystreamCases[] = {{qcmCFB, true},  {qcmCFS, true},  {qcmCFB8, true},
                                   {qcmOFB8, true}, {qcmCFS8, true}, {qcmOFB, false}};
    // 61 bytes are seven blocks of 8 and five bytes more, so the short end of the data is covered
    // as well.
    const Bytes plain = Pattern(61, 0x55);
    for (const Choice& choice : choices) {
        const Bytes multiKey = Head(key, choice.KeySize);
        const Bytes singleKey(key.begin() + static_cast<std::ptrdiff_t>(choice.SingleKeyAt),
                              key.begin() + static_cast<std::ptrdiff_t>(choice.SingleKeyAt + 8));
        for (const Case& c : keystreamCases) {
            SCOPED_TRACE(testing::Message() << "choice " << int{choice.Value} << " mode " << int{c.Mode});
            const TQRDCryptoInfo multi = WithKey(choice.Value, c.Mode, multiKey, vector);
            // Single DES with just the one key and the same explicit vector. Without that vector
            // the starting values would differ, since the multi-key form makes its own under all
            // its keys.
            const TQRDCryptoInfo single = WithKey(craDES_Single_8, c.Mode, singleKey, vector);
            const Bytes encoded = Encrypted(multi, plain);
            // Tests both outcomes: equal in the modes that run one key, different in qcmOFB, where
            // the full composition is used.
            EXPECT_EQ(encoded == Encrypted(single, plain), c.SingleDES);
            EXPECT_EQ(Decrypted(multi, encoded), plain);
            if (c.SingleDES) {
                EXPECT_EQ(Decrypted(single, encoded), plain);
            }
        }

        // qcmCBC and qcmCTS: whole blocks through the full composition, the
        // tail in 8-bit CFB (CBC) or CFS (CTS) under single DES, continuing
        // from the feedback.
        for (uint8_t mode : {qcmCBC, qcmCTS}) {
            SCOPED_TRACE(testing::Message() << "choice " << int{choice.Value} << " mode " << int{mode});
            const TQRDCryptoInfo multi = WithKey(choice.Value, mode, multiKey, vector);
            // 13 bytes are one whole block and a tail of five, so both stages run once.
            const Bytes data = Pattern(13, 0x66);
            const Bytes encoded = Encrypted(multi, data);
            const Bytes firstBlock = Head(encoded, 8);
            EXPECT_NE(firstBlock, Head(Encrypted(WithKey(craDES_Single_8, mode, singleKey, vector), data), 8));
            // The state after the first block: CBC keeps the cipher block, CTS the starting vector
            // xored with it. The tail is then coded on its own from this state and must match.
            const Bytes feedback = mode == qcmCBC ? firstBlock : Xor(vector, firstBlock);

            std::unique_ptr<TCryCipher> des = TCipher_1DES::ClassRef()->CreateCipher();
            // The feedback goes in as an explicit vector of full block size, so it is the starting
            // state as it stands.
            des->Init(singleKey.data(), 8, feedback.data(), 8, 0xFF);
            des->SetMode(mode == qcmCBC ? cmCFB8 : cmCFS8);
            Bytes tail(data.begin() + 8, data.end());
            des->Encode(tail.data(), tail.data(), static_cast<int32_t>(tail.size()));
            EXPECT_EQ(ToHex(Bytes(encoded.begin() + 8, encoded.end())), ToHex(tail));
            EXPECT_EQ(Decrypted(multi, encoded), data);

            // A message shorter than a block is all tail: single DES alone.
            const Bytes shortData = Head(data, 5);
            EXPECT_EQ(Encrypted(multi, shortData),
                      Encrypted(WithKey(craDES_Single_8, mode, singleKey, vector), shortData));
        }
    }
}

}  // namespace
}  // namespace qrd
