// The stream form of the crypto parameters: its bytes, its errors, and the
// wiping of a stream that received the key.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "qrd/crypto/streams/QRDCryptoInfoStream.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "tests/qrd/crypto/streams/StreamTestSupport.h"
#include "tests/qrd/foundation/EncryptionFlag.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qrd::stream_test::Utf8;
using qrd::test_support::EncryptionFlag;

class QRDCryptoInfoStreamForm : public qrd::stream_test::StreamFormFixture {};

qrd::TQRDCryptoInfo SampleCryptoInfo() {
    qrd::TQRDCryptoInfo info;
    info.SetPassword("pw");
    for (size_t i = 0; i < info.KeyInfo.Key.size(); ++i) info.KeyInfo.Key[i] = static_cast<uint8_t>(i + 1);
    info.KeyInfo.KeySize = 0x0120;
    for (size_t i = 0; i < info.InitVector.size(); ++i) info.InitVector[i] = static_cast<uint8_t>(0xA0 + i);
    info.InitVectorSize = 16;
    info.CryptoAlgorithm = 3;
    info.CryptoMode = 2;
    info.UseInitVector = true;
    return info;
}

TEST_F(QRDCryptoInfoStreamForm, CryptoInfoForm) {
    const qrd::TQRDCryptoInfo info = SampleCryptoInfo();
    Bytes tail;
    for (int i = 0; i < 32; ++i) tail.push_back(static_cast<uint8_t>(0xA0 + i));
    tail.insert(tail.end(), {0x03, 0x02, 0xFF});

    Bytes full = {0x02, 0x00, 0x00, 0x00, 0x70, 0x77};
    for (int i = 0; i < 56; ++i) full.push_back(static_cast<uint8_t>(i + 1));
    full.insert(full.end(), {0x20, 0x01});
    full.insert(full.end(), tail.begin(), tail.end());

    qrd::WriteCryptoInfoToStream(info, FStream, 1, false);
    EXPECT_EQ(Written().size(), 99u);
    EXPECT_EQ(Written(), full);
    FStream.Reset();
    qrd::WriteCryptoInfoToStream(info, FStream, 1, true);
    EXPECT_EQ(Written().size(), 35u);
    EXPECT_EQ(Written(), tail);
}

// Accepts nothing once Limit bytes are in.
class FullStream : public qrd::TQRDMemoryStream {
public:
    int64_t Write(const void* Buffer, int64_t Count) override {
        return StreamSize() >= 6 ? 0 : qrd::TQRDMemoryStream::Write(Buffer, Count);
    }
};

TEST_F(QRDCryptoInfoStreamForm, CryptoInfoErrorsAreWrapped) {
    FullStream s;
    try {
        qrd::WriteCryptoInfoToStream(SampleCryptoInfo(), s, 500, false);
        FAIL();
    } catch (const qrd::EQRDException& e) {
        EXPECT_EQ(e.NativeError, 500);
        EXPECT_EQ(Utf8(e),
                  "Error saving crypto params: Cannot write to stream. Position = 6, Stream size = 6, Block size = 58,"
                  " Bytes Write = 0 - Native error: 11153 - Native error: 00500");
    }
}

// The stream works over a block that is not an engine block: freeing it is
// refused (30001) and the block is left in place, so whether the stream
// wiped it first shows.
TEST(QRDCryptoInfoStream, StreamThatReceivedTheKeyIsWipedWhenFreed) {
    EncryptionFlag flag(false);
    qrd::TQRDMemoryManagerHolder memory;
    const struct {
        const char* Name;
        bool SkipKey;
        bool Wiped;
    } cases[] = {
        {"password and key written", false, true},
        {"key skipped", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        qrd::TQRDCryptoInfo info;
        info.SetPassword("pw");
        for (size_t i = 0; i < info.KeyInfo.Key.size(); ++i) info.KeyInfo.Key[i] = static_cast<uint8_t>(0x40 + i);
        info.KeyInfo.KeySize = 448;
        std::vector<uint8_t> raw(16 + 256, 0xAB);
        {
            qrd::TQRDMemoryStream s;
            s.SetBuffer(raw.data() + 16, 256);
            qrd::WriteCryptoInfoToStream(info, s, 1, c.SkipKey);
            EXPECT_EQ(s.Position(), c.SkipKey ? 35 : 99);
            if (!c.SkipKey) {
                EXPECT_EQ(raw[16 + 4], 'p');
            }
            try {
                s.SetSize(0);
                ADD_FAILURE() << "a foreign block must be refused";
            } catch (const qrd::EQRDException& e) {
                EXPECT_EQ(e.NativeError, 30001);
            }
        }
        const bool allZero = std::all_of(raw.begin() + 16, raw.end(), [](uint8_t b) { return b == 0; });
        EXPECT_EQ(allZero, c.Wiped);
        EXPECT_EQ(raw[0], 0xAB);
    }
}

}  // namespace
