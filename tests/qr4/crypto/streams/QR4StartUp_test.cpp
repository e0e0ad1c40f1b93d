#include "qr4/crypto/streams/QR4StartUp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "qr4/crypto/ciphers/QR4CryUtil.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/crypto/ciphers/QR4Hash.h"
#include "qr4/foundation/QR4Const.h"

namespace qr4 {
namespace {

using Bytes = std::vector<uint8_t>;

class QR4StartUpTest : public ::testing::Test {
protected:
    void SetUp() override { StartUp(); }
};

TEST(QR4StartUpLifeTest, StartUpAndShutDownAreIdempotent) {
    const bool wasStarted = IsStartedUp();
    StartUp();
    StartUp();
    EXPECT_TRUE(IsStartedUp());
    ShutDown();
    EXPECT_FALSE(IsStartedUp());
    ShutDown();
    EXPECT_FALSE(IsStartedUp());
    StartUp();
    EXPECT_TRUE(IsStartedUp());
    EXPECT_EQ(DatabaseSignature[0], 0x51);
    if (!wasStarted) ShutDown();
}

TEST(QR4StartUpLifeTest, KeptCipherIsDroppedAtShutDown) {
    // After a shut-down and a new start-up the adapter still answers as a fresh
    // cipher would, both for the same parameters and for others.
    StartUp();
    TQR4CryptoInfo info;
    info.CryptoAlgorithm = craRijndael_256;
    info.CryptoMode = 1;
    info.SetPassword("kept");
    Bytes page(256);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
    Bytes first = page;
    QR4Crypto::EncryptBuffer(info, first.data(), 256);
    ShutDown();
    StartUp();
    Bytes again = page;
    QR4Crypto::EncryptBuffer(info, again.data(), 256);
    EXPECT_EQ(again, first);
    QR4Crypto::DecryptBuffer(info, again.data(), 256);
    EXPECT_EQ(again, page);
    QR4Crypto::ReleaseThreadCipher();
}

TEST_F(QR4StartUpTest, RegisteringANumberAgainReplacesInPlace) {
    RegisterStringFormats({nullptr, TStringFormat_HEXL::Class()});
    EXPECT_EQ(FindStringFormat(1016), TStringFormat_HEXL::Class());
    // A format registered again keeps its number's place; the registry is rebuilt by
    // the start-up after a shut-down.
    ShutDown();
    EXPECT_EQ(FindStringFormat(16), nullptr);
    StartUp();
    EXPECT_EQ(FindStringFormat(16), TStringFormat_HEX::Class());
}

TEST_F(QR4StartUpTest, RegisterHashClassNamesAndReplaces) {
    EXPECT_FALSE(RegisterHashClass(nullptr, "x", "Hash"));
    EXPECT_TRUE(RegisterHashClass(Thash_CRC16_Standard::Class(), "  ", "Checksum"));
    EXPECT_EQ(HashRegistry()[12].Text, "CRC16_Standard=Checksum");
    EXPECT_TRUE(RegisterHashClass(TChecksum::Class(), "", "Base"));
    EXPECT_EQ(HashRegistry().back().Text, "Checksum=Base");
    EXPECT_EQ(HashRegistry().size(), 15u);
    // A fresh start-up restores the fixed list.
    ShutDown();
    EXPECT_TRUE(HashRegistry().empty());
    StartUp();
    EXPECT_EQ(HashRegistry().size(), 14u);
}

}  // namespace
}  // namespace qr4
