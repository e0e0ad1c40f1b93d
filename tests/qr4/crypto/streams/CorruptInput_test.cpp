// Damaged stored and streamed bytes of the older engine's streams layer: bit sets,
// compressed buffers and compressed BLOB chains. Every reader answers a corrupted
// form of a valid input with success, a false result where it reports one, or an
// engine error; never a crash, an out-of-bounds access, a huge allocation or a
// hang. Mutations are drawn from fixed seeds. The foundation's and the cipher
// library's readers have suites of their own in their layers' test folders.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/crypto/streams/QR4BitsArray.h"
#include "qr4/crypto/streams/QR4BlobStream.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qr4/foundation/CorruptInputMutations.h"

namespace qr4 {
namespace {

using corrupt_test::Bytes;
using corrupt_test::ExpectCleanOutcome;
using corrupt_test::Fill;
using corrupt_test::NastyLengths;
using corrupt_test::TextBytes;
using test_support::Content;
using test_support::FuzzLoader;
using test_support::Mutate;

// ---- Bit sets ------------------------------------------------------------------------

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

}  // namespace
}  // namespace qr4
