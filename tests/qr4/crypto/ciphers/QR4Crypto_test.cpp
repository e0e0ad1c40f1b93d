/*
 * Checks the QR4Crypto adapter, which enciphers and deciphers buffers in place from an info
 * record, builds and checks crypto headers, and supplies random bytes. Encrypted and Decrypted go
 * through the adapter, which keeps a cipher per thread between calls, while Reference computes the
 * expected bytes with a newly made cipher; comparing them covers both key derivation and reuse.
 * The main fixture starts the cipher units and releases the thread's cipher afterwards, and a
 * derived one also swaps the random source for a counter. Refusals are compared by their full
 * message, whose number tells enciphering from deciphering.
 */
#include "qr4/crypto/ciphers/QR4Crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Errors.h"
#include "qr4/crypto/ciphers/QR4Cipher1.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/crypto/ciphers/QR4Hash.h"
#include "tests/qr4/crypto/ciphers/CipherStartUp.h"

namespace qr4 {
namespace {

using Bytes = std::vector<uint8_t>;
using QR4Crypto::CheckCryptoHeader;
using QR4Crypto::DecryptBuffer;
using QR4Crypto::EncryptBuffer;
using QR4Crypto::FillRandomBytes;
using QR4Crypto::MakeCryptoHeader;
using QR4Crypto::RandomText;
using QR4Crypto::ReleaseAllCiphers;
using QR4Crypto::ReleaseThreadCipher;
using QR4Crypto::SetRandomBytesSource;
using QR4Crypto::TRandomBytesSource;

// Because 37 is odd, the bytes run through 256 different values before repeating, so swapped or
// shifted blocks show up. With the default seed they start 11, 48, 85.
Bytes Pattern(size_t n, uint8_t seed = 11) {
    Bytes out(n);
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 37 + seed);
    return out;
}

TQR4CryptoInfo WithPassword(uint8_t algorithm, uint8_t mode, const std::string& password) {
    TQR4CryptoInfo info;
    info.CryptoAlgorithm = algorithm;
    info.CryptoMode = mode;
    info.SetPassword(password);
    return info;
}

// The password stays empty, which selects the raw key. The key size is set apart from the number
// of bytes copied, so tests can pass 56 bytes and declare 20. The copy has no bound of its own:
// key must fit into KeyInfo.Key.
TQR4CryptoInfo WithKey(uint8_t algorithm, uint8_t mode, const Bytes& key, uint16_t keySize) {
    TQR4CryptoInfo info;
    info.CryptoAlgorithm = algorithm;
    info.CryptoMode = mode;
    std::copy(key.begin(), key.end(), info.KeyInfo.Key.begin());
    info.KeyInfo.KeySize = keySize;
    return info;
}

// The data comes in by value, so the in-place work happens on a copy and the caller can still
// compare with its original.
Bytes Encrypted(const TQR4CryptoInfo& info, Bytes data) {
    EncryptBuffer(info, data.data(), static_cast<int32_t>(data.size()));
    return data;
}

Bytes Decrypted(const TQR4CryptoInfo& info, Bytes data) {
    DecryptBuffer(info, data.data(), static_cast<int32_t>(data.size()));
    return data;
}

// Turns an outcome into text, so that "no error" can be compared like a message. Exceptions not
// derived from platform::Exception pass through and fail the test.
std::u16string ErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

// Maps choices 1 to 12 straight to their index; slot 0 is null, so calling this with 0 or above 12
// is not allowed. Choices 1 and 2 share one class, as do 4 and 5; they differ in the digest made
// from the password.
const TCipherClass& ClassOfChoice(int choice) {
    static const TCipherClass* const classes[] = {
        nullptr,
        &TCipher_Rijndael::ClassRef(), &TCipher_Rijndael::ClassRef(), &TCipher_Blowfish::ClassRef(),
        &TCipher_Twofish::ClassRef(),  &TCipher_Twofish::ClassRef(),  &TCipher_Square::ClassRef(),
        &TCipher_1DES::ClassRef(),     &TCipher_2DES::ClassRef(),     &TCipher_2DDES::ClassRef(),
        &TCipher_3DES::ClassRef(),     &TCipher_3DDES::ClassRef(),    &TCipher_3TDES::ClassRef(),
    };
    return *classes[choice];
}

// A fresh cipher keyed the plain way: the password's digest (RIPEMD-128 for choices 1
// and 4, RIPEMD-256 otherwise) or the raw key, and an explicit vector.
Bytes Reference(const TQR4CryptoInfo& info, Bytes data) {
    TRef<TCipher> cipher = ClassOfChoice(info.CryptoAlgorithm).Create();
    cipher->SetMode(static_cast<TCipherMode>(info.CryptoMode));
    Bytes vector(32, 0xFF);
    // Without UseInitVector the starting vector is 32 bytes of 0xFF, whatever the info's own
    // vector holds.
    if (info.UseInitVector) vector.assign(info.InitVector.begin(), info.InitVector.end());
    // A password takes precedence over the raw key here; an empty one counts as none.
    if (!info.Password.empty()) {
        const bool short128 = info.CryptoAlgorithm == craRijndael_128 || info.CryptoAlgorithm == craTwofish_128;
        // The digest is read after Done, and hash has to stay alive until Init has taken the key
        // from it.
        TRef<THash> hash(short128 ? THash_RipeMD128::Class()->Create(nullptr) : THash_RipeMD256::Class()->Create(nullptr));
        hash->Init();
        hash->Calc(info.Password.data(), static_cast<int32_t>(info.Password.size()));
        hash->Done();
        // The digest can be longer than the cipher's key, so it is cut to the shorter of the two
        // sizes.
        cipher->Init(hash->DigestKey(), std::min(hash->DigestKeySize(), cipher->KeySize()), vector.data());
    } else {
        // The raw key goes in at its stated size without a cut, so the steps with 56 bytes depend
        // on Init accepting a key longer than the class uses.
        cipher->Init(info.KeyInfo.Key.data(), info.KeyInfo.KeySize, vector.data());
    }
    cipher->EncodeBuffer(data.data(), data.data(), static_cast<int32_t>(data.size()));
    return data;
}

class CryptoTest : public ::testing::Test {
protected:
    void SetUp() override { StartCipherUnits(); }
    // The adapter keeps a keyed cipher for the thread; releasing it lets the next test begin
    // without one.
    void TearDown() override { ReleaseThreadCipher(); }
};

TEST_F(CryptoTest, RefusalsLeaveTheBufferUntouched) {
    struct Case {
        uint8_t Algorithm;
        uint8_t Mode;
        int32_t Size;
        bool Encrypt;
        std::u16string Expected;  // empty: no error and no change
    };
    // The rows fix the order of the checks. Algorithm 0 returns before the mode is looked at, so
    // mode 200 raises nothing. Algorithm 13 with mode 99 reports the algorithm, so that comes
    // before the mode. Block size matters in mode 4: 4096 = 170 * 24 + 16 leaves a remainder for
    // choice 12, and 12 bytes leave 4 over for 8-byte blocks.
    const Case cases[] = {
        {0, 200, 64, true, u""},
        {0, 200, 64, false, u""},
        {13, 0, 64, true, u"Error - unknown crypto algorithm = 13 - Native error: 10699"},
        {13, 0, 64, false, u"Error - unknown crypto algorithm = 13 - Native error: 10700"},
        {13, 99, 64, true, u"Error - unknown crypto algorithm = 13 - Native error: 10699"},
        {255, 99, 64, false, u"Error - unknown crypto algorithm = 255 - Native error: 10700"},
        {1, 5, 64, true, u"Error - unknown crypto mode = 5 - Native error: 10701"},
        {1, 5, 64, false, u"Error - unknown crypto mode = 5 - Native error: 10702"},
        {12, 4, 4096, true,
         u"Error - crypto mode = 4 cannot encipher 4096 bytes: the size is not a multiple of the cipher block "
         u"size 24 - Native error: 10703"},
        {12, 4, 4096, false,
         u"Error - data enciphered with crypto mode = 4 is unreadable: 4096 bytes are not a multiple of the "
         u"cipher block size 24 - Native error: 10704"},
        {3, 4, 12, true,
         u"Error - crypto mode = 4 cannot encipher 12 bytes: the size is not a multiple of the cipher block "
         u"size 8 - Native error: 10703"},
    };
    for (const Case& c : cases) {
        const TQR4CryptoInfo info = WithPassword(c.Algorithm, c.Mode, "pw");
        const Bytes original = Pattern(static_cast<size_t>(c.Size));
        Bytes data = original;
        const std::u16string text = ErrorText([&] {
            if (c.Encrypt)
                EncryptBuffer(info, data.data(), c.Size);
            else
                DecryptBuffer(info, data.data(), c.Size);
        });
        EXPECT_EQ(text, c.Expected.empty() ? u"(nothing raised)" : c.Expected) << int(c.Algorithm);
        // Compared after failed calls as well, so a refusal has to come before the first byte is
        // changed.
        EXPECT_EQ(data, original) << int(c.Algorithm);
    }
    // A null buffer of size 0 still raises for an unknown algorithm, so that check precedes both
    // the size and the pointer. The number is also available as a field, not just in the message.
    try {
        EncryptBuffer(WithPassword(13, 0, "pw"), nullptr, 0);
        FAIL();
    } catch (const EQR4Exception& e) {
        EXPECT_EQ(e.NativeError, 10699);
    }
}

// Catches by the common base, so one table can expect both the adapter's own errors and the
// cipher's ECipherException.
std::u16string AdapterError(const std::function<void()>& action) {
    try {
        action();
    } catch (const platform::Exception& e) {
        return e.Message();
    }
    return u"(nothing raised)";
}

TEST(CryptoAdapterTest, SizeCheckComesBeforeAnyCipherIsMade) {
    StartCipherUnits();
    struct Case {
        const char* Name;
        uint8_t Algorithm;
        uint8_t Mode;
        int32_t Size;
        bool Encrypt;
        std::u16string Expected;
    };
    // A Blowfish raw key of 0 bytes would make the cipher fail (decision of the adapter:
    // an ECipherException); the size check answers first.
    const Case cases[] = {
        {"encipher", craBlowfish, 4, 12, true,
         u"Error - crypto mode = 4 cannot encipher 12 bytes: the size is not a multiple of the cipher block "
         u"size 8 - Native error: 10703"},
        {"decipher", craBlowfish, 4, 12, false,
         u"Error - data enciphered with crypto mode = 4 is unreadable: 12 bytes are not a multiple of the cipher "
         u"block size 8 - Native error: 10704"},
        {"unknown choice first", 13, 4, 12, true, u"Error - unknown crypto algorithm = 13 - Native error: 10699"},
        {"whole blocks reach the cipher", craBlowfish, 4, 16, true,
         u"Length from Encryptionkey is invalid.\r\nKeysize for TCipher_Blowfish must be to 1-56 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // No password and no key is set, so a Blowfish row that gets past the size check must fail
        // on its key. That makes the last row, with 16 bytes or two whole blocks, show where the
        // first check ends.
        TQR4CryptoInfo info;
        info.CryptoAlgorithm = c.Algorithm;
        info.CryptoMode = c.Mode;
        Bytes data(static_cast<size_t>(c.Size), 0x42);
        const Bytes before = data;
        EXPECT_EQ(AdapterError([&] {
                      if (c.Encrypt)
                          QR4Crypto::EncryptBuffer(info, data.data(), c.Size);
                      else
                          QR4Crypto::DecryptBuffer(info, data.data(), c.Size);
                  }),
                  c.Expected);
        // Holds for the key error too: keying fails before enciphering starts.
        EXPECT_EQ(data, before);
    }
    // This test has no fixture to release the thread's cipher, so it does so itself.
    QR4Crypto::ReleaseThreadCipher();
}

// The pointer is refused when there are bytes to process, even a single one in a mode that takes
// any size. Size 0 and algorithm 0 both finish without an error on a null buffer.
TEST_F(CryptoTest, NilBufferWithBytesRaisesTheNilPointerError) {
    const struct {
        const char* What;
        uint8_t Algorithm;
        uint8_t Mode;
        int32_t Size;
        std::u16string Encrypting;  // empty: nothing happens
        std::u16string Decrypting;
    } cases[] = {
        {"CBC, 16 bytes", 1, qcmCBC, 16, u"Nil pointer occured - Native error: 10705",
         u"Nil pointer occured - Native error: 10706"},
        {"8-bit OFB, 1 byte", 10, qcmOFB, 1, u"Nil pointer occured - Native error: 10705",
         u"Nil pointer occured - Native error: 10706"},
        {"size 0 is nothing to do", 1, qcmCBC, 0, u"", u""},
        {"no encryption", 0, qcmCBC, 16, u"", u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const TQR4CryptoInfo info = WithPassword(c.Algorithm, c.Mode, "pw");
        const auto nothing = [](const std::u16string& e) { return e.empty() ? u"(nothing raised)" : e; };
        EXPECT_EQ(ErrorText([&] { EncryptBuffer(info, nullptr, c.Size); }), nothing(c.Encrypting));
        EXPECT_EQ(ErrorText([&] { DecryptBuffer(info, nullptr, c.Size); }), nothing(c.Decrypting));
    }
}

TEST_F(CryptoTest, EveryChoiceAndModeRoundTrips) {
    // Modes 0 to 3 take any size, so the list has sizes just below, at and above 16 bytes, a
    // single byte and nothing at all.
    const int32_t sizes[] = {0, 1, 15, 16, 17, 24, 256, 4096};
    for (int choice = 1; choice <= 12; ++choice) {
        // The three kinds of info cover a password, a raw key with a stated size of 20, and a raw
        // key of 56 bytes with its own vector.
        TQR4CryptoInfo vectorKey = WithKey(static_cast<uint8_t>(choice), 0, Pattern(56, 3), 56);
        vectorKey.UseInitVector = true;
        vectorKey.InitVector.fill(0x5A);
        const TQR4CryptoInfo kinds[] = {WithPassword(static_cast<uint8_t>(choice), 0, "secret"),
                                        WithKey(static_cast<uint8_t>(choice), 0, Pattern(56, 3), 20),
                                        vectorKey};
        // Taken by value, since the loop body changes the mode.
        for (TQR4CryptoInfo info : kinds) {
            for (uint8_t mode = 0; mode <= 3; ++mode) {
                info.CryptoMode = mode;
                for (int32_t size : sizes) {
                    const Bytes plain = Pattern(static_cast<size_t>(size));
                    const Bytes once = Encrypted(info, plain);
                    // The second call runs on the kept cipher. Equal output means that chaining
                    // restarts from the vector on each call and does not go on from where the last
                    // buffer ended.
                    ASSERT_EQ(once, Encrypted(info, plain)) << choice << "/" << int(mode) << "/" << size;
                    // Short data may encipher to itself by chance, one byte about once in 256
                    // keys, and empty data always equals itself, so the difference is asked for
                    // from 16 bytes up.
                    if (size >= 16) {
                        ASSERT_NE(once, plain) << choice << "/" << int(mode) << "/" << size;
                    }
                    ASSERT_EQ(Decrypted(info, once), plain) << choice << "/" << int(mode) << "/" << size;
                }
            }
            // Mode 4 at whole blocks.
            info.CryptoMode = 4;
            // Mode 4 refuses partial blocks, so its sizes are built from the class's block: 48
            // blocks are 384 bytes for choice 3 and 1152 for choice 12.
            const int32_t block = ClassOfChoice(choice).BufSize;
            for (int32_t size : {0, block, 48 * block}) {
                const Bytes plain = Pattern(static_cast<size_t>(size));
                const Bytes once = Encrypted(info, plain);
                ASSERT_EQ(Decrypted(info, once), plain) << choice << "/4/" << size;
            }
        }
    }
    // A page of 4096 bytes works here because it divides evenly into 16-byte blocks, unlike the
    // 24-byte blocks of choice 12.
    TQR4CryptoInfo ecb = WithPassword(craRijndael_128, 4, "page");
    const Bytes page = Pattern(4096);
    EXPECT_EQ(Decrypted(ecb, Encrypted(ecb, page)), page);
}

TEST_F(CryptoTest, KeyDerivationAndTheCachedPathEqualAFreshCipher) {
    // A sequence with password, key, vector and mode changing between calls.
    std::vector<TQR4CryptoInfo> steps;
    // Neighbouring steps differ in as little as one property: first the password, then the mode
    // alone, then a switch to a raw key, then vector and mode. The return to "abc" at the end
    // catches a kept cipher that still holds the raw key or the vector. Moving to the next choice
    // changes the algorithm as well.
    for (int choice = 1; choice <= 12; ++choice) {
        steps.push_back(WithPassword(static_cast<uint8_t>(choice), 1, "abc"));
        steps.push_back(WithPassword(static_cast<uint8_t>(choice), 1, "abd"));
        steps.push_back(WithPassword(static_cast<uint8_t>(choice), 2, "abd"));
        steps.push_back(WithKey(static_cast<uint8_t>(choice), 0, Pattern(56, 9), 56));
        TQR4CryptoInfo v = WithKey(static_cast<uint8_t>(choice), 3, Pattern(56, 9), 56);
        v.UseInitVector = true;
        // The list gives 24 values; the rest of the array becomes zero.
        v.InitVector = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
        steps.push_back(v);
        steps.push_back(WithPassword(static_cast<uint8_t>(choice), 1, "abc"));
    }
    // 1000 bytes end in a partial block for 16-byte blocks (62 * 16 + 8) and for 24-byte ones (41
    // * 24 + 16), so the handling of the tail is compared too.
    const Bytes plain = Pattern(1000, 5);
    for (size_t i = 0; i < steps.size(); ++i) {
        ASSERT_EQ(Encrypted(steps[i], plain), Reference(steps[i], plain)) << i;
        ASSERT_EQ(Encrypted(steps[i], plain), Reference(steps[i], plain)) << i;  // from the kept cipher
    }
    // Another thread keeps its own cipher and gets the same bytes.
    Bytes other;
    std::thread t([&] { other = Encrypted(steps[1], plain); });
    // The join must come before the comparison: it ends the write to other on the second thread.
    t.join();
    EXPECT_EQ(other, Reference(steps[1], plain));
    // After this the thread has no keyed cipher left, so the next call has to build one again and
    // still give the same bytes.
    ReleaseAllCiphers();
    EXPECT_EQ(Encrypted(steps[1], plain), Reference(steps[1], plain));
}

TEST_F(CryptoTest, ChoicesKeysAndVectors) {
    const Bytes plain = Pattern(240);  // whole blocks of 8, 16 and 24 bytes
    // Choices 1 and 2 (and 4 and 5) differ for one password.
    EXPECT_NE(Encrypted(WithPassword(1, 1, "pw"), plain), Encrypted(WithPassword(2, 1, "pw"), plain));
    EXPECT_NE(Encrypted(WithPassword(4, 1, "pw"), plain), Encrypted(WithPassword(5, 1, "pw"), plain));

    for (int choice = 1; choice <= 12; ++choice) {
        // Taken from the class, so the cut length follows the cipher and not a number in the test.
        const int32_t keySize = ClassOfChoice(choice).KeySize;
        const auto c = static_cast<uint8_t>(choice);
        // A raw key longer than the class key equals the cut key.
        EXPECT_EQ(Encrypted(WithKey(c, 1, Pattern(56, 1), 56), plain),
                  Encrypted(WithKey(c, 1, Pattern(56, 1), static_cast<uint16_t>(keySize)), plain))
            << choice;
        // UseInitVector with a vector that is not all 0xFF changes modes 0..3 only.
        for (uint8_t mode = 0; mode <= 4; ++mode) {
            // This info carries a vector of 0x11 bytes but leaves the switch off. It has to match
            // the 0xFF info below, which shows both that an unused vector is ignored and that the
            // default is 0xFF throughout.
            TQR4CryptoInfo off = WithPassword(c, mode, "iv");
            off.InitVector.fill(0x11);
            TQR4CryptoInfo on = off;
            on.UseInitVector = true;
            if (mode < 4) {
                EXPECT_NE(Encrypted(off, plain), Encrypted(on, plain)) << choice << "/" << int(mode);
            } else {
                // Mode 4 does not chain, so the vector has no effect.
                EXPECT_EQ(Encrypted(off, plain), Encrypted(on, plain)) << choice;
            }
            TQR4CryptoInfo ff = on;
            ff.InitVector.fill(0xFF);
            EXPECT_EQ(Encrypted(off, plain), Encrypted(ff, plain)) << choice << "/" << int(mode);
        }
    }

    // KeySize 0 keys with zero bytes, except Blowfish, which refuses.
    struct ZeroCase {
        int Choice;
        uint16_t ZeroKeySize;
    };
    for (const ZeroCase& z : {ZeroCase{1, 16}, ZeroCase{4, 16}, ZeroCase{6, 16}, ZeroCase{7, 8}, ZeroCase{8, 16},
                              ZeroCase{10, 24}, ZeroCase{12, 24}}) {
        const auto c = static_cast<uint8_t>(z.Choice);
        EXPECT_EQ(Encrypted(WithKey(c, 1, {}, 0), plain), Encrypted(WithKey(c, 1, Bytes(56, 0), z.ZeroKeySize), plain))
            << z.Choice;
    }
    Bytes data = plain;
    try {
        EncryptBuffer(WithKey(craBlowfish, 1, {}, 0), data.data(), 240);
        FAIL();
    } catch (const ECipherException& e) {
        // The cipher's own exception type arrives here unchanged, not wrapped in an EQR4Exception
        // with a native number.
        EXPECT_EQ(e.ErrorCode, 1);
        EXPECT_EQ(e.Message(), u"Length from Encryptionkey is invalid.\r\nKeysize for TCipher_Blowfish must be to 1-56 bytes");
    }
    EXPECT_EQ(data, plain);
}

TEST_F(CryptoTest, UpdateCRC32) {
    const std::string check = "123456789";
    EXPECT_EQ(QR4Crypto::UpdateCRC32(0, check.data(), 9), 0x2DFD2D88u);
    EXPECT_EQ(QR4Crypto::UpdateCRC32(0x1234, check.data(), 0), 0x1234u);
    // The result of one call can be the start of the next: 4 bytes and then 5 give the same value
    // as 9 in one go.
    EXPECT_EQ(QR4Crypto::UpdateCRC32(QR4Crypto::UpdateCRC32(0, check.data(), 4), check.data() + 4, 5), 0x2DFD2D88u);
    EXPECT_THROW(QR4Crypto::UpdateCRC32(0, check.data(), -1), platform::EArithmeticError);
}

// Differs from qr4::UpdateCRC32, which returns its starting value for a negative size; here a
// negative size raises a range error. Code moved from one to the other has to allow for that.
TEST(CryptoAdapterTest, NegativeCRCSizeIsARangeCheckError) {
    const char data[4] = {1, 2, 3, 4};
    for (const int32_t size : {-1, -4096}) {
        try {
            QR4Crypto::UpdateCRC32(0, data, size);
            FAIL() << "no error for " << size;
        } catch (const platform::EArithmeticError& e) {
            EXPECT_EQ(e.Kind(), platform::ArithmeticErrorKind::RangeError);
            EXPECT_EQ(e.Message(), u"Range check error");
        }
    }
    // Size 0 is valid even with a null pointer and returns the starting value.
    EXPECT_EQ(QR4Crypto::UpdateCRC32(0x55u, nullptr, 0), 0x55u);
}

// A test double at the random-bytes seam: counts the bytes asked for and hands out
// a running counter.
struct CountingSource {
    // The counters are static because Fill runs without an object. They therefore outlive a test,
    // and the fixture has to reset them.
    static inline size_t Asked = 0;
    static inline uint8_t Next = 0;
    static void Fill(void* buffer, size_t size) {
        Asked += size;
        auto* p = static_cast<uint8_t*>(buffer);
        // Next is one byte wide, so it goes from 255 back to 0.
        for (size_t i = 0; i < size; ++i) p[i] = Next++;
    }
};

class CryptoRandomTest : public CryptoTest {
protected:
    void SetUp() override {
        CryptoTest::SetUp();
        CountingSource::Asked = 0;
        CountingSource::Next = 0;
        // The call returns the source it replaces; it is kept so that TearDown can put it back,
        // otherwise later tests would draw counter values.
        FPrevious = SetRandomBytesSource(&CountingSource::Fill);
    }
    void TearDown() override {
        SetRandomBytesSource(FPrevious);
        CryptoTest::TearDown();
    }
    TRandomBytesSource FPrevious = nullptr;
};

TEST_F(CryptoRandomTest, RandomBytesComeFromTheSystemSeam) {
    Bytes data(300, 0xEE);
    FillRandomBytes(data.data(), 300);
    EXPECT_EQ(CountingSource::Asked, 300u);
    // The cast repeats the wrap of the counter: index 256 expects 0 again and index 299 expects
    // 43.
    for (size_t i = 0; i < 300; ++i) ASSERT_EQ(data[i], static_cast<uint8_t>(i));
    // Sizes of zero or less must not reach the source at all, so the count stays at 300.
    FillRandomBytes(data.data(), 0);
    FillRandomBytes(data.data(), -5);
    EXPECT_EQ(CountingSource::Asked, 300u);

    std::string text = "old";
    RandomText(600, text);
    // Exactly 600 characters means that the old content is replaced, not appended to, and that
    // dropped bytes are made up for by drawing more.
    ASSERT_EQ(text.size(), 600u);
    EXPECT_TRUE(std::none_of(text.begin(), text.end(), [](char c) { return c == 0; }));
    // 255 is dropped and every other byte b becomes b + 1.
    EXPECT_EQ(static_cast<uint8_t>(text[0]), 44 + 1);
    RandomText(0, text);
    EXPECT_TRUE(text.empty());
}

TEST_F(CryptoRandomTest, HeaderHoldsTheEncipheredControlBlockAndItsCRC) {
    const TQR4CryptoInfo info = WithPassword(craRijndael_256, qcmCBC, "abc");
    TQR4CryptoHeader header;
    MakeCryptoHeader(info, header);
    Bytes plain(256);
    // With the counter starting at 0, the control block drawn for the header must be 0 to 255 in
    // order, so the test can rebuild it.
    for (size_t i = 0; i < 256; ++i) plain[i] = static_cast<uint8_t>(i);
    // The CRC covers the control block before enciphering, while the header stores the enciphered
    // form. Checking a header thus needs the right key.
    EXPECT_EQ(header.ControlBlockCRC, QR4Crypto::UpdateCRC32(0, plain.data(), 256));
    EXPECT_EQ(Bytes(header.ControlBlock.begin(), header.ControlBlock.end()), Reference(info, plain));
    EXPECT_EQ(header.CryptoAlgorithm, craRijndael_256);
    EXPECT_EQ(header.CryptoMode, qcmCBC);
    EXPECT_EQ(header.CryptoAskPassword, 1);
}

TEST_F(CryptoTest, HeaderChecks) {
    const TQR4CryptoInfo abc = WithPassword(craRijndael_256, qcmCBC, "abc");
    TQR4CryptoHeaderBytes junk;
    // Filled with a visible value, so a byte that MakeCryptoHeader fails to write would show up.
    junk.fill(0xCC);
    TQR4CryptoHeaderBytes made = junk;
    MakeCryptoHeader(abc, made);
    // Byte 262 is the ask-password flag: 1 when the info has a password, 0 for the raw key below.
    // The five reserved bytes after it are written as zero.
    EXPECT_EQ(made[262], 1);
    for (int i = 263; i < 268; ++i) EXPECT_EQ(made[static_cast<size_t>(i)], 0) << i;

    const Bytes rawKey = Pattern(32, 4);
    TQR4CryptoHeaderBytes fromKey = junk;
    MakeCryptoHeader(WithKey(craTwofish_256, qcmCFB, rawKey, 32), fromKey);
    EXPECT_EQ(fromKey[262], 0);

    TQR4CryptoHeaderBytes none = junk;
    MakeCryptoHeader(TQR4CryptoInfo{}, none);
    // Without an algorithm the header is zero throughout, overwriting the old filling and with no
    // random control block.
    EXPECT_EQ(none, TQR4CryptoHeaderBytes{});

    struct Case {
        const TQR4CryptoHeaderBytes* Header;
        TQR4CryptoInfo Info;
        bool Expected;
    };
    // A different algorithm or mode gives false, not an error. So does a wrong password or key,
    // although the header records neither: the only trace is the enciphered block and the CRC of
    // its plain form.
    const Case cases[] = {
        {&made, WithPassword(2, 1, "abc"), true},
        {&made, WithPassword(2, 1, "abd"), false},
        {&made, TQR4CryptoInfo{}, false},
        {&made, WithPassword(2, 0, "abc"), false},
        {&made, WithPassword(1, 1, "abc"), false},
        {&fromKey, WithKey(5, 2, rawKey, 32), true},
        {&fromKey, WithKey(5, 2, Pattern(32, 5), 32), false},
        {&none, TQR4CryptoInfo{}, true},
        {&none, WithPassword(2, 1, "abc"), false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const TQR4CryptoHeaderBytes before = *cases[i].Header;
        EXPECT_EQ(CheckCryptoHeader(*cases[i].Header, cases[i].Info), cases[i].Expected) << i;
        // DecryptBuffer works in place, so a check that ran it on the header itself would alter
        // the stored block and fail here.
        EXPECT_EQ(*cases[i].Header, before) << i;
    }

    // A plain header with anything in its mode byte still matches "no cipher".
    TQR4CryptoHeaderBytes oddMode{};
    oddMode[261] = 77;
    EXPECT_TRUE(CheckCryptoHeader(oddMode, TQR4CryptoInfo{}));
}

TEST_F(CryptoTest, HeaderRefusals) {
    TQR4CryptoHeaderBytes header;
    header.fill(0xCC);
    const TQR4CryptoHeaderBytes before = header;
    // The control block is 256 bytes, or 10 * 24 + 16, so mode 4 with 24-byte blocks cannot
    // encipher it. The header must keep its old filling, which rules out writing parts of it
    // before the error.
    const std::u16string made = ErrorText([&] { MakeCryptoHeader(WithPassword(12, 4, "x"), header); });
    EXPECT_EQ(made,
              u"Error - crypto mode = 4 cannot encipher 256 bytes: the size is not a multiple of the cipher block "
              u"size 24 - Native error: 10703");
    EXPECT_EQ(header, before);

    // Set up by hand, because MakeCryptoHeader refuses this combination. Header and info agree on
    // algorithm and mode, so the plain false for a mismatch is no valid answer, and the
    // deciphering error has to come through.
    TQR4CryptoHeader stored;
    stored.CryptoAlgorithm = 12;
    stored.CryptoMode = 4;
    EXPECT_EQ(ErrorText([&] { CheckCryptoHeader(stored, WithPassword(12, 4, "x")); }),
              u"Error - data enciphered with crypto mode = 4 is unreadable: 256 bytes are not a multiple of the "
              u"cipher block size 24 - Native error: 10704");
    stored.CryptoAlgorithm = 13;
    stored.CryptoMode = 0;
    EXPECT_EQ(ErrorText([&] { CheckCryptoHeader(stored, WithPassword(13, 0, "x")); }),
              u"Error - unknown crypto algorithm = 13 - Native error: 10700");
}

TEST_F(CryptoTest, HeaderSerialiser) {
    TQR4CryptoHeader h;
    // Counts down, so that position and value differ and a misplaced byte is noticed.
    for (size_t i = 0; i < 256; ++i) h.ControlBlock[i] = static_cast<uint8_t>(255 - i);
    h.ControlBlockCRC = 0x11223344;
    h.CryptoAlgorithm = 5;
    h.CryptoMode = 3;
    h.CryptoAskPassword = 1;
    h.Reserverd = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    const TQR4CryptoHeaderBytes bytes = h.ToBytes();
    // Fixes the byte layout: control block at 0 to 255, CRC at 256 with its lowest byte first
    // (0x11223344 starts with 0x44), then algorithm, mode, flag and five reserved bytes, 268 in
    // total. Changing it would make stored headers unreadable.
    const struct {
        int Offset;
        uint8_t Value;
    } golden[] = {{0, 255},    {255, 0},    {256, 0x44}, {257, 0x33}, {258, 0x22}, {259, 0x11},
                  {260, 5},    {261, 3},    {262, 1},    {263, 0xA1}, {267, 0xA5}};
    for (const auto& g : golden) EXPECT_EQ(bytes[static_cast<size_t>(g.Offset)], g.Value) << g.Offset;
    const TQR4CryptoHeader back = TQR4CryptoHeader::Read(bytes);
    EXPECT_EQ(back.ToBytes(), bytes);
    EXPECT_EQ(back.ControlBlockCRC, 0x11223344u);
    // The reserved bytes survive reading and writing even when they are not zero.
    EXPECT_EQ(back.Reserverd, h.Reserverd);
}

TEST_F(CryptoTest, InfoRecordsCopyCompareAndClear) {
    TQR4CryptoInfo a = WithKey(craSquare, 2, Pattern(16), 16);
    a.SetPassword("pw");
    a.UseInitVector = true;
    a.InitVector.fill(3);
    TQR4CryptoInfo b = a;
    // The copies are independent: the changes to b below must leave a as it was.
    EXPECT_TRUE(a.SameAs(b));
    b.InitVector[31] = 4;  // every vector byte counts
    EXPECT_FALSE(a.SameAs(b));
    b = a;
    // Differs from "pw" in case alone, so passwords are compared case-sensitively.
    b.SetPassword("pW");
    EXPECT_FALSE(a.SameAs(b));
    // Clear has to wipe the key and vector bytes themselves, not just set the size to zero, so no
    // secret stays behind in the record.
    b.Clear();
    EXPECT_TRUE(b.Password.empty());
    EXPECT_EQ(b.KeyInfo.KeySize, 0);
    EXPECT_TRUE(std::all_of(b.KeyInfo.Key.begin(), b.KeyInfo.Key.end(), [](uint8_t x) { return x == 0; }));
    EXPECT_TRUE(std::all_of(b.InitVector.begin(), b.InitVector.end(), [](uint8_t x) { return x == 0; }));
    EXPECT_EQ(b.CryptoAlgorithm, craNone);

    TQR4ConnectParams params;
    params.CryptoInfo = a;
    params.RemotePort = 12005;
    // Copying the connection parameters carries the nested crypto info along in full, password,
    // key and vector included.
    const TQR4ConnectParams copy = params;
    EXPECT_TRUE(copy.CryptoInfo.SameAs(a));
    EXPECT_EQ(copy.RemotePort, 12005);
    EXPECT_FALSE(copy.UseServerSettings);
}

}  // namespace
}  // namespace qr4
