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

// The reader takes back what the writer wrote, with and without the key.
TEST(QRDCryptoInfoStreamReader, ReadsBackWhatWasWritten) {
    for (bool skipKey : {false, true}) {
        SCOPED_TRACE(skipKey);
        qrd::TQRDCryptoInfo info = SampleCryptoInfo();
        info.KeyInfo.KeySize = 32;
        info.InitVectorSize = 0;  // not part of the stream form
        qrd::TQRDMemoryStream s;
        qrd::WriteCryptoInfoToStream(info, s, 1, skipKey);
        s.SetPosition(0);
        qrd::TQRDCryptoInfo back;
        back.SetPassword("old");
        qrd::ReadCryptoInfoFromStream(back, s, 2, skipKey);
        EXPECT_EQ(s.Position(), s.StreamSize());
        if (skipKey) {
            info.SetPassword("");
            info.KeyInfo = qrd::TQRDCryptoKey();
        }
        EXPECT_TRUE(back.SameAs(info));
    }
}

// The written form of a sample with one byte changed at Offset (or the stream cut).
struct ReaderCase {
    const char* Name;
    size_t Offset;       // byte to change
    uint8_t Value;
    size_t CutTo;        // stream length; 0 keeps it whole
    int32_t InnerCode;   // the field's code inside the message
};

TEST(QRDCryptoInfoStreamReader, RefusesWhatCannotBeCryptoParameters) {
    qrd::TQRDCryptoInfo info;
    info.SetPassword("pw");
    info.KeyInfo.KeySize = 16;
    info.CryptoAlgorithm = 3;
    info.CryptoMode = 2;
    // Layout: length 0..3, password 4..5, key 6..61 (size at 62..63), vector 64..95,
    // algorithm 96, mode 97, flag 98.
    const ReaderCase cases[] = {
        {"password longer than the bytes left", 0, 0xF0, 0, 11152},
        {"password above 1024 bytes", 1, 0x04, 0, 11151},  // 0x0402
        {"negative password length", 3, 0x80, 0, 11151},
        {"key size 57", 62, 57, 0, 11153},
        {"algorithm 13", 96, 13, 0, 11155},
        {"mode 9", 97, 9, 0, 11156},
        {"cut inside the key", 0, 2, 30, 11153},
        {"cut before the flag", 0, 2, 98, 11157},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.Name);
        qrd::TQRDMemoryStream s;
        qrd::WriteCryptoInfoToStream(info, s, 1, false);
        if (c.Offset < 0x100) s.Buffer()[c.Offset] = c.Value;
        if (c.CutTo != 0) s.SetSize(static_cast<int64_t>(c.CutTo));
        // 1,100 more bytes, so that only the limit refuses a long password.
        if (c.Offset == 1) {
            s.SetPosition(s.StreamSize());
            const Bytes pad(1100, 0);
            s.Write(pad.data(), static_cast<int64_t>(pad.size()));
        }
        s.SetPosition(0);
        qrd::TQRDCryptoInfo back;
        back.SetPassword("kept?");
        try {
            qrd::ReadCryptoInfoFromStream(back, s, 777, false);
            ADD_FAILURE() << "accepted";
        } catch (const qrd::EQRDException& e) {
            EXPECT_EQ(e.NativeError, 777);
            const std::string text = Utf8(e);
            EXPECT_EQ(text.rfind("Error loading crypto params: ", 0), 0u) << text;
            EXPECT_NE(text.find("Native error: " + std::to_string(c.InnerCode)), std::string::npos) << text;
        }
        EXPECT_TRUE(back.Password.empty());
        EXPECT_EQ(back.KeyInfo.KeySize, 0);
    }
}

}  // namespace
