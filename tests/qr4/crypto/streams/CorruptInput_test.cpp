// Damaged stored and streamed bytes of the older engine: every reader answers
// a corrupted form of a valid input with success, a false result where it
// reports one, or an engine error; never a crash, an out-of-bounds access, a
// huge allocation or a hang. Mutations are drawn from fixed seeds.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Exception.h"
#include "qr4/crypto/streams/QR4BitsArray.h"
#include "qr4/crypto/streams/QR4BlobStream.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/crypto/ciphers/QR4Crypto.h"
#include "qr4/crypto/ciphers/QR4Rng.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/foundation/QR4Variant.h"
#include "tests/platform/os/CorruptInputSupport.h"

namespace qr4 {
namespace {

using corrupt_test::Bytes;
using corrupt_test::ExpectCleanOutcome;
using corrupt_test::NastyLengths;
using corrupt_test::Try;
using corrupt_test::TextBytes;
using corrupt_test::Fill;

Bytes Mutate(const Bytes& valid, std::mt19937& g) {
    Bytes b = valid;
    const auto pick = [&g](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(g() % n); };
    switch (g() % 5) {
        case 0: {
            const int flips = 1 + static_cast<int>(g() % 4);
            for (int i = 0; i < flips && !b.empty(); ++i) b[pick(b.size())] ^= static_cast<uint8_t>(1u << (g() % 8));
            break;
        }
        case 1: b.resize(pick(b.size())); break;
        case 2: {
            if (b.size() < 4) break;
            const size_t at = pick(b.size() - 3);
            const uint32_t v = (g() % 3 == 0) ? static_cast<uint32_t>(g() % 64) : NastyLengths[pick(NastyLengths.size())];
            for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
            break;
        }
        case 3: {
            const size_t at = pick(b.size());
            const size_t n = std::min(b.size() - at, size_t{1} + pick(16));
            for (size_t i = 0; i < n; ++i) b[at + i] = static_cast<uint8_t>(g());
            break;
        }
        default: {
            const size_t n = 1 + pick(32);
            for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(g()));
            break;
        }
    }
    return b;
}

Bytes Content(platform::TMemoryStream& stream) {
    if (stream.Size() == 0) return {};
    return Bytes(stream.Memory(), stream.Memory() + stream.Size());
}

void FuzzLoader(const Bytes& valid, uint32_t seed, int iterations, const std::function<void(const Bytes&)>& load) {
    std::mt19937 g(seed);
    for (int i = 0; i < iterations; ++i) {
        const Bytes damaged = Mutate(valid, g);
        ExpectCleanOutcome([&] { load(damaged); }, i);
    }
}

// ---- Values and bit sets --------------------------------------------------------------

void ReadEveryWay(const TQR4Variant& v) {
    Try([&] { (void)v.AsInteger(); });
    Try([&] { (void)v.AsInt64(); });
    Try([&] { (void)v.AsDouble(); });
    Try([&] { (void)v.AsExtended(); });
    Try([&] { (void)v.AsString(); });
    Try([&] { (void)v.AsWideString(); });
    Try([&] { (void)v.AsBoolean(); });
    Try([&] { (void)v.AsVariant(); });
    Try([&] {
        platform::TMemoryStream out;
        v.SaveToStream(out);
    });
}

TEST(QR4CorruptValueStreams, VariantLoadAndRead) {
    StartUp();  // each test may run alone in its own process
    const std::vector<std::function<void(TQR4Variant&)>> setters = {
        [](TQR4Variant& v) { v.SetAsInteger(-77); },
        [](TQR4Variant& v) { v.SetAsDouble(2.5); },
        [](TQR4Variant& v) { v.SetAsString("older text"); },
        [](TQR4Variant& v) { v.SetAsWideString(u"wide \u20AC"); },
        [](TQR4Variant&) {},
    };
    uint32_t seed = 3000;
    for (const auto& set : setters) {
        TQR4Variant source;
        set(source);
        platform::TMemoryStream saved;
        source.SaveToStream(saved);
        FuzzLoader(Content(saved), ++seed, 500, [](const Bytes& damaged) {
            platform::TMemoryStream in;
            Fill(in, damaged);
            TQR4Variant loaded;
            loaded.SetAsString("previous");
            loaded.LoadFromStream(in);
            ReadEveryWay(loaded);
        });
    }
}

TEST(QR4CorruptValueStreams, EveryTypeWithShortData) {
    StartUp();  // each test may run alone in its own process
    for (int type = 0; type < 256; ++type) {
        for (int32_t size : {1, 2, 3, 5, 9, 11}) {
            Bytes stream = {static_cast<uint8_t>(type), 0, static_cast<uint8_t>(size), 0, 0, 0};
            for (int32_t i = 0; i < size; ++i) stream.push_back(static_cast<uint8_t>(0x31 + i));
            ExpectCleanOutcome(
                [&] {
                    platform::TMemoryStream in;
                    Fill(in, stream);
                    TQR4Variant loaded;
                    loaded.LoadFromStream(in);
                    ReadEveryWay(loaded);
                },
                type * 100 + size);
        }
    }
}

TEST(QR4CorruptValueStreams, BitsArrayLoad) {
    StartUp();  // each test may run alone in its own process
    TQR4BitsArray bits;
    bits.SetSize(77);
    for (int32_t i = 0; i < 77; i += 3) bits.SetBit(i, true);
    platform::TMemoryStream saved;
    bits.SaveToStream(saved);
    FuzzLoader(Content(saved), 3100, 3000, [](const Bytes& damaged) {
        platform::TMemoryStream in;
        Fill(in, damaged);
        TQR4BitsArray loaded;
        loaded.LoadFromStream(in);
        int32_t bitNo = 0;
        (void)loaded.Find(true, bitNo);
        (void)loaded.Find(false, bitNo);
        for (int32_t p = 0; p < std::min(loaded.NonZeroBitCount(), 8); ++p) (void)loaded.GetBitNoByBitPosition(p);
        if (loaded.Size() > 0) {
            (void)loaded.GetBitPositionByBitNo(loaded.Size() - 1);
            loaded.SetBit(loaded.Size() - 1, true);
        }
        platform::TMemoryStream out;
        loaded.SaveToStream(out);
    });
}

// ---- Compression and BLOB chains ---------------------------------------------------------

struct CodecRow {
    const char* Name;
    uint8_t Algorithm;
    uint8_t Mode;
    int Iterations;
};

constexpr CodecRow CodecRows[] = {
    {"zlib", qcaZLIB, 6, 1500},
    {"bzip2", qcaBZIP, 1, 300},
    {"ppm", qcaPPM, 2, 300},
};

TEST(QR4CorruptCompressed, DecompressBufferRefusesDamagedCodes) {
    StartUp();  // each test may run alone in its own process
    const Bytes plain = TextBytes(3000, 17);
    for (const CodecRow& row : CodecRows) {
        SCOPED_TRACE(row.Name);
        Bytes packed;
        int32_t packedSize = 0;
        ASSERT_TRUE(CompressBuffer(row.Algorithm, row.Mode, plain.data(), static_cast<int32_t>(plain.size()), packed,
                                   packedSize));
        std::mt19937 g(3200 + row.Algorithm);
        const int32_t expectedSizes[] = {static_cast<int32_t>(plain.size()), static_cast<int32_t>(plain.size()) / 2,
                                         static_cast<int32_t>(plain.size()) + 100, 1};
        for (int i = 0; i < row.Iterations; ++i) {
            const Bytes damaged = Mutate(packed, g);
            Bytes out;
            int32_t outSize = expectedSizes[g() % 4];
            const bool ok = DecompressBuffer(row.Algorithm, damaged.empty() ? nullptr : damaged.data(),
                                             static_cast<int32_t>(damaged.size()), out, outSize);
            if (ok) {
                EXPECT_EQ(static_cast<size_t>(outSize), out.size()) << i;
            } else {
                EXPECT_EQ(outSize, 0) << i;
            }
        }
    }
}

struct BlobRow {
    const char* Name;
    uint8_t Algorithm;
    uint8_t Mode;
    int Iterations;
};

constexpr BlobRow BlobRows[] = {
    {"zlib", qcaZLIB, 6, 800},
    {"ppm", qcaPPM, 1, 200},
    {"bzip2", qcaBZIP, 1, 150},
    {"none", qcaNone, 0, 400},
};

void MutateDescriptor(TQR4BLOBDescriptor& d, std::mt19937& g) {
    const auto nasty = [&g] { return static_cast<int32_t>(NastyLengths[g() % NastyLengths.size()]); };
    switch (g() % 6) {
        case 0: d.NumBlocks = nasty(); break;
        case 1: d.BlockSize = nasty(); break;
        case 2: d.UncompressedSize = (g() % 2 == 0) ? nasty() : static_cast<int64_t>(g()) << 16; break;
        case 3: d.StartPosition = static_cast<int64_t>(g() % 5000) - 100; break;
        case 4: d.CompressionMode = static_cast<uint8_t>(g()); break;
        default: d.CompressionAlgorithm = static_cast<uint8_t>(g() % 6); break;
    }
}

TEST(QR4CorruptBLOBChains, OpeningAndReadingDamagedChains) {
    StartUp();  // each test may run alone in its own process
    const Bytes plain = TextBytes(3500, 19);
    for (const BlobRow& row : BlobRows) {
        SCOPED_TRACE(row.Name);
        platform::TMemoryStream underlying;
        const Bytes prefix(13, 0x5A);
        underlying.WriteBuffer(prefix.data(), static_cast<int64_t>(prefix.size()));
        TQR4BLOBDescriptor descriptor;
        descriptor.CompressionAlgorithm = row.Algorithm;
        descriptor.CompressionMode = row.Mode;
        descriptor.BlockSize = 1000;
        descriptor.StartPosition = static_cast<int64_t>(prefix.size());
        {
            TQR4CompressedBLOBStream s(underlying, descriptor, true, false);
            s.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
            descriptor = s.BLOBDescriptor();
        }
        const Bytes chain = Content(underlying);
        std::mt19937 g(3300 + row.Algorithm);
        for (int i = 0; i < row.Iterations; ++i) {
            TQR4BLOBDescriptor d = descriptor;
            Bytes damaged = chain;
            if (g() % 4 == 0)
                MutateDescriptor(d, g);
            else
                damaged = Mutate(chain, g);
            const bool repair = g() % 2 == 0;
            ExpectCleanOutcome(
                [&] {
                    platform::TMemoryStream in;
                    Fill(in, damaged);
                    TQR4CompressedBLOBStream s(in, d, false, repair);
                    Bytes buffer(1500);
                    int64_t total = 0;
                    for (int64_t got = 1; got > 0 && total < 64 * 1024; total += got)
                        got = s.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
                    const int64_t size = s.Size();
                    if (size > 0) {
                        s.Seek(static_cast<int64_t>(g() % static_cast<uint64_t>(size)), platform::soBeginning);
                        (void)s.Read(buffer.data(), 700);
                    }
                    (void)s.CompressionRate();
                },
                i);
        }
    }
}

// ---- Crypto header and generator state -------------------------------------------------------

TEST(QR4CorruptCryptoHeader, RandomAndDamagedHeadersAreAnsweredFalse) {
    StartUp();  // each test may run alone in its own process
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
    StartUp();  // each test may run alone in its own process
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
