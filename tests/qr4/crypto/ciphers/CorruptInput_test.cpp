// Damaged crypto headers and generator states of the older engine's cipher library:
// every reader answers a corrupted form of a valid input with a false result or an
// engine error; never a crash, an out-of-bounds access, a huge allocation or a
// hang. Mutations are drawn from fixed seeds.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/crypto/ciphers/QR4Rng.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qr4/crypto/ciphers/CipherStartUp.h"
#include "tests/qr4/foundation/CorruptInputMutations.h"

namespace qr4 {
namespace {

using corrupt_test::Bytes;
using corrupt_test::ExpectCleanOutcome;
using corrupt_test::Fill;
using test_support::Content;
using test_support::FuzzLoader;

// ---- Crypto header and generator state -------------------------------------------------------

TEST(QR4CorruptCryptoHeader, RandomAndDamagedHeadersAreAnsweredFalse) {
    StartCipherUnits();  // each test may run alone in its own process
    TQR4CryptoInfo info;
    info.CryptoAlgorithm = 1;
    info.CryptoMode = qcmCBC;
    info.SetPassword("secret");
    TQR4CryptoHeaderBytes valid{};
    QR4Crypto::MakeCryptoHeader(info, valid);
    ASSERT_TRUE(QR4Crypto::CheckCryptoHeader(valid, info));
    std::mt19937 g(3400);
    for (int i = 0; i < 400; ++i) {
        TQR4CryptoHeaderBytes header = valid;
        if (i % 2 == 0) {
            for (auto& b : header) b = static_cast<uint8_t>(g());
        } else {
            header[g() % 260] ^= static_cast<uint8_t>(1u << (g() % 8));
        }
        ExpectCleanOutcome([&] { EXPECT_FALSE(QR4Crypto::CheckCryptoHeader(header, info)) << i; }, i);
    }
}

TEST(QR4CorruptGeneratorState, DamagedStateTextIsRefused) {
    StartCipherUnits();  // each test may run alone in its own process
    for (int32_t size : {64, 128, 2032}) {
        SCOPED_TRACE(size);
        TRef<TRandom_LFSR> source = TRandom_LFSR::Create("pw", size, false, nullptr);
        const std::string state = source->State();
        FuzzLoader(Bytes(state.begin(), state.end()), 3500 + static_cast<uint32_t>(size), 600,
                   [](const Bytes& damaged) {
                       TRef<TRandom_LFSR> target = TRandom_LFSR::Create("pw", 128, false, nullptr);
                       target->SetState(std::string(damaged.begin(), damaged.end()));
                       Bytes out(64);
                       target->Buffer(out.data(), static_cast<int32_t>(out.size()));
                   });
        platform::TMemoryStream saved;
        source->SaveToStream(&saved);
        FuzzLoader(Content(saved), 3600 + static_cast<uint32_t>(size), 600, [](const Bytes& damaged) {
            platform::TMemoryStream in;
            Fill(in, damaged);
            TRef<TRandom_LFSR> target = TRandom_LFSR::Create("pw", 128, false, nullptr);
            target->LoadFromStream(&in);
            Bytes out(64);
            target->Buffer(out.data(), static_cast<int32_t>(out.size()));
        });
    }
}

}  // namespace
}  // namespace qr4
