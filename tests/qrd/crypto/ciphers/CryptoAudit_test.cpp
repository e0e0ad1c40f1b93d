// Pins of the weaknesses that the stored format of encrypted databases
// carries. Each test shows the weak behaviour as it is, so that a change to
// it (which would make existing databases unreadable) fails here first.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/crypto/ciphers/QRDCryCiphers.h"
#include "qrd/crypto/ciphers/QRDCryHash.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "tests/common/CipherTestBytes.h"

namespace qrd {
namespace {

using common::test::Bytes;
using common::test::ToHex;

Bytes Pattern(std::size_t size, uint8_t seed) {
    Bytes out(size);
    uint32_t x = 0x2545F491u ^ seed;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

TQRDCryptoInfo WithPassword(uint8_t choice, uint8_t mode, std::string_view password) {
    TQRDCryptoInfo info;
    info.CryptoAlgorithm = choice;
    info.CryptoMode = mode;
    info.SetPassword(password);
    return info;
}

TQRDCryptoInfo WithKey(uint8_t choice, uint8_t mode, const Bytes& key, const Bytes& vector = {}) {
    TQRDCryptoInfo info;
    info.CryptoAlgorithm = choice;
    info.CryptoMode = mode;
    std::copy(key.begin(), key.end(), info.KeyInfo.Key.begin());
    info.KeyInfo.KeySize = static_cast<uint16_t>(key.size());
    if (!vector.empty()) {
        std::copy(vector.begin(), vector.end(), info.InitVector.begin());
        info.InitVectorSize = static_cast<uint16_t>(vector.size());
        info.UseInitVector = true;
    }
    return info;
}

Bytes Encrypted(const TQRDCryptoInfo& info, Bytes data) {
    QRDCrypto::EncryptBuffer(info, data.data(), static_cast<int32_t>(data.size()));
    return data;
}

Bytes Decrypted(const TQRDCryptoInfo& info, Bytes data) {
    QRDCrypto::DecryptBuffer(info, data.data(), static_cast<int32_t>(data.size()));
    return data;
}

Bytes Xor(const Bytes& a, const Bytes& b) {
    Bytes out(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) out[i] = static_cast<uint8_t>(a[i] ^ b[i]);
    return out;
}

Bytes Head(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
}

// Block size of each choice 1-12.
constexpr std::size_t BlockOf[13] = {0, 16, 16, 8, 16, 16, 16, 8, 8, 16, 8, 16, 24};

// ---- The key is the unsalted digest of the password ----------------------------

TEST(FormatBoundWeakness, PasswordKeyIsItsPlainDigestForEveryChoice) {
    const Bytes page = Pattern(4096, 1);
    for (uint8_t choice = 1; choice <= 12; ++choice) {
        SCOPED_TRACE(static_cast<int>(choice));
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

// ---- The password check is a CRC-32 of a deciphered random block ----------------

uint32_t StoredCRC(const std::array<uint8_t, CryptoHeaderSize>& header) {
    return uint32_t{header[256]} | (uint32_t{header[257]} << 8) | (uint32_t{header[258]} << 16) |
           (uint32_t{header[259]} << 24);
}

uint32_t CRCOfDecipheredBlock(const std::array<uint8_t, CryptoHeaderSize>& header, const TQRDCryptoInfo& info) {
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
            EXPECT_EQ(offline, QRDCrypto::CheckCryptoHeader(header, info));
            matches += offline ? 1 : 0;
        }
        EXPECT_EQ(matches, 1);

        // Nothing but the CRC decides: a header whose CRC happens to fit the
        // block as a wrong password deciphers it accepts that password.
        const TQRDCryptoInfo wrong = WithPassword(c.Choice, c.Mode, "wrong");
        std::array<uint8_t, CryptoHeaderSize> forged = header;
        const uint32_t crc = CRCOfDecipheredBlock(header, wrong);
        for (int i = 0; i < 4; ++i) forged[256 + i] = static_cast<uint8_t>(crc >> (8 * i));
        EXPECT_TRUE(QRDCrypto::CheckCryptoHeader(forged, wrong));
        EXPECT_FALSE(QRDCrypto::CheckCryptoHeader(forged, right));
    }
}

// ---- Every page chains afresh from the same vector -------------------------------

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

// ---- qcmECB is offered -------------------------------------------------------------

TEST(FormatBoundWeakness, ECBRepeatsEqualBlocksForEveryChoice) {
    for (uint8_t choice = 1; choice <= 12; ++choice) {
        SCOPED_TRACE(static_cast<int>(choice));
        const std::size_t b = BlockOf[choice];
        const Bytes block = Pattern(b, 9);
        Bytes twice = block;
        twice.insert(twice.end(), block.begin(), block.end());
        const Bytes encoded = Encrypted(WithPassword(choice, qcmECB, "secret"), twice);
        EXPECT_NE(Head(encoded, b), block);
        EXPECT_EQ(ToHex(Head(encoded, b)), ToHex(Bytes(encoded.begin() + static_cast<std::ptrdiff_t>(b), encoded.end())));
    }
}

// ---- The multi-DES stages that run single DES --------------------------------------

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
    const Bytes plain = Pattern(61, 0x55);
    for (const Choice& choice : choices) {
        const Bytes multiKey = Head(key, choice.KeySize);
        const Bytes singleKey(key.begin() + static_cast<std::ptrdiff_t>(choice.SingleKeyAt),
                              key.begin() + static_cast<std::ptrdiff_t>(choice.SingleKeyAt + 8));
        for (const Case& c : keystreamCases) {
            SCOPED_TRACE(testing::Message() << "choice " << int{choice.Value} << " mode " << int{c.Mode});
            const TQRDCryptoInfo multi = WithKey(choice.Value, c.Mode, multiKey, vector);
            const TQRDCryptoInfo single = WithKey(craDES_Single_8, c.Mode, singleKey, vector);
            const Bytes encoded = Encrypted(multi, plain);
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
            const Bytes data = Pattern(13, 0x66);
            const Bytes encoded = Encrypted(multi, data);
            const Bytes firstBlock = Head(encoded, 8);
            EXPECT_NE(firstBlock, Head(Encrypted(WithKey(craDES_Single_8, mode, singleKey, vector), data), 8));
            const Bytes feedback = mode == qcmCBC ? firstBlock : Xor(vector, firstBlock);

            std::unique_ptr<TCryCipher> des = TCipher_1DES::ClassRef()->CreateCipher();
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
