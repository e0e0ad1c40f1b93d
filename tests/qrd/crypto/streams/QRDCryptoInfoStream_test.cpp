// The stream form of the crypto parameters: a stream that received the key is
// wiped when it is freed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qrd/crypto/streams/QRDCryptoInfoStream.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "tests/qrd/foundation/EncryptionFlag.h"

namespace {

using qrd::test_support::EncryptionFlag;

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
