// Damaged crypto headers and generator states of the older engine's cipher library:
// every reader answers a corrupted form of a valid input with a false result or an
// engine error; never a crash, an out-of-bounds access, a huge allocation or a
// hang. Mutations are drawn from fixed seeds.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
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
using test_support::Mutate;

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

// The next bytes of a generator made by make, or nothing when making it raises
// the engine's error.
std::optional<Bytes> NextBytesOrRefused(const std::function<TRef<TRandom_LFSR>()>& make) {
    try {
        const TRef<TRandom_LFSR> generator = make();
        Bytes out(64);
        generator->Buffer(out.data(), static_cast<int32_t>(out.size()));
        return out;
    } catch (const platform::Exception&) {
        return std::nullopt;
    }
}

// A damaged generator state is refused with the engine's error, unless the
// damage left the state itself as it was (a changed byte after the stored text):
// then the loaded generator continues exactly as the saved one.
TEST(QR4CorruptGeneratorState, DamagedStateTextIsRefused) {
    StartCipherUnits();  // each test may run alone in its own process
    for (int32_t size : {64, 128, 2032}) {
        SCOPED_TRACE(size);
        TRef<TRandom_LFSR> source = TRandom_LFSR::Create("pw", size, false, nullptr);
        const std::string state = source->State();
        platform::TMemoryStream saved;
        source->SaveToStream(&saved);
        const std::optional<Bytes> expected = NextBytesOrRefused([&] {
            TRef<TRandom_LFSR> target = TRandom_LFSR::Create("pw", 128, false, nullptr);
            target->SetState(state);
            return target;
        });
        ASSERT_TRUE(expected.has_value());
        const Bytes validState(state.begin(), state.end());
        const Bytes validStream = Content(saved);
        std::mt19937 g(3500 + static_cast<uint32_t>(size));
        int refused = 0;
        for (int i = 0; i < 600; ++i) {
            const Bytes damaged = Mutate(validState, g);
            ExpectCleanOutcome(
                [&] {
                    const std::optional<Bytes> got = NextBytesOrRefused([&] {
                        TRef<TRandom_LFSR> target = TRandom_LFSR::Create("pw", 128, false, nullptr);
                        target->SetState(std::string(damaged.begin(), damaged.end()));
                        return target;
                    });
                    if (!got) ++refused;
                    else EXPECT_EQ(*got, *expected) << "state text " << i << " loaded as another generator";
                },
                i);
        }
        std::mt19937 h(3600 + static_cast<uint32_t>(size));
        for (int i = 0; i < 600; ++i) {
            const Bytes damaged = Mutate(validStream, h);
            ExpectCleanOutcome(
                [&] {
                    const std::optional<Bytes> got = NextBytesOrRefused([&] {
                        platform::TMemoryStream in;
                        Fill(in, damaged);
                        TRef<TRandom_LFSR> target = TRandom_LFSR::Create("pw", 128, false, nullptr);
                        target->LoadFromStream(&in);
                        return target;
                    });
                    if (!got) ++refused;
                    else EXPECT_EQ(*got, *expected) << "state stream " << i << " loaded as another generator";
                },
                i);
        }
        EXPECT_GT(refused, 1000);
    }
}

}  // namespace
}  // namespace qr4
