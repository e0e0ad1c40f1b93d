// Damaged stored and streamed bytes of the older engine's streams layer: bit sets,
// compressed buffers and compressed BLOB chains. Every reader answers a corrupted
// form of a valid input with success, a false result where it reports one, or an
// engine error; never a crash, an out-of-bounds access, a huge allocation or a
// hang. A chain, which checks its blocks, reads back the original bytes or raises,
// also after its size is changed or bytes are written to it. Mutations are drawn from fixed seeds. The foundation's and the cipher
// library's readers have suites of their own in their layers' test folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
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
            // Repair mode, a damaged block count or a plain value read as a chain
            // may give fewer blocks than the value has.
            const bool shortened = repair || d.NumBlocks != descriptor.NumBlocks ||
                                   d.CompressionAlgorithm != descriptor.CompressionAlgorithm;
            ExpectCleanOutcome(
                [&] {
                    platform::TMemoryStream in;
                    Fill(in, damaged);
                    TQR4CompressedBLOBStream s(in, d, false, repair);
                    const Bytes expected = corrupt_test::ChainValueAfterDamage(
                        plain, s.CompressionAlgorithm() != qcaNone, shortened, s.Size(), damaged, d.StartPosition);
                    Bytes buffer(1500);
                    Bytes value;
                    int64_t total = 0;
                    for (int64_t got = 1; got > 0 && total < 64 * 1024; total += got) {
                        got = s.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
                        value.insert(value.end(), buffer.begin(), buffer.begin() + got);
                    }
                    EXPECT_EQ(value, expected) << "iteration " << i;
                    const int64_t size = s.Size();
                    if (size > 0) {
                        const auto at = static_cast<int64_t>(g() % static_cast<uint64_t>(size));
                        s.Seek(at, platform::soBeginning);
                        const int64_t got = s.Read(buffer.data(), 700);
                        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got), corrupt_test::Slice(expected, at, 700))
                            << "iteration " << i;
                    }
                    (void)s.CompressionRate();
                },
                i);
        }
    }
}

// Changes a chain opened over damaged bytes: a chain refused when opened is left as it
// was; a change either raises or leaves exactly the value it should, in the stream and
// in the chain opened again from the descriptor; the bytes before the chain are never
// touched.
TEST(QR4CorruptBLOBChains, ChangingDamagedChains) {
    StartUp();  // each test may run alone in its own process
    using corrupt_test::ValueChange;
    const Bytes plain = TextBytes(3500, 19);
    const Bytes data = TextBytes(2000, 20);
    const corrupt_test::ValueChangeCase changes[] = {
        {ValueChange::SetSize, 0},    {ValueChange::SetSize, 1},     {ValueChange::SetSize, 999},
        {ValueChange::SetSize, 1000}, {ValueChange::SetSize, 1500},  {ValueChange::SetSize, 3499},
        {ValueChange::SetSize, 3700}, {ValueChange::SetSize, 5050},  {ValueChange::Append, 300},
        {ValueChange::Append, 1700},  {ValueChange::WriteBeyondEnd, 250}, {ValueChange::WriteInside, 0},
    };
    // Every change compresses and reads whole blocks again: the PPM row, the
    // slowest, takes fewer rounds.
    const BlobRow rows[] = {
        {"zlib", qcaZLIB, 6, 800},
        {"ppm", qcaPPM, 1, 80},
        {"bzip2", qcaBZIP, 1, 150},
    };
    for (const BlobRow& row : rows) {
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
        std::mt19937 g(3700 + row.Algorithm);
        for (int i = 0; i < row.Iterations; ++i) {
            TQR4BLOBDescriptor d = descriptor;
            Bytes damaged = chain;
            if (g() % 4 == 0)
                MutateDescriptor(d, g);
            else
                damaged = Mutate(chain, g);
            const bool repair = g() % 2 == 0;
            const auto& change = changes[g() % std::size(changes)];
            platform::TMemoryStream in;
            Fill(in, damaged);
            std::unique_ptr<TQR4CompressedBLOBStream> s;
            if (corrupt_test::RaisesEngineError(
                    [&] { s = std::make_unique<TQR4CompressedBLOBStream>(in, d, false, repair); }, i)) {
                EXPECT_EQ(Content(in), damaged) << "iteration " << i << ": a refused chain is left as it was";
                continue;
            }
            if (s->CompressionAlgorithm() == qcaNone) continue;
            // Changes work on the original's first Size bytes, as far as they read.
            const Bytes before =
                corrupt_test::ChainValueAfterDamage(plain, true, true, s->Size(), damaged, d.StartPosition);
            const bool refused =
                corrupt_test::RaisesEngineError([&] { corrupt_test::ApplyChange(*s, change, data); }, i);
            // The bytes the stream held before the chain's start.
            const int64_t start = std::clamp<int64_t>(d.StartPosition, 0, static_cast<int64_t>(damaged.size()));
            EXPECT_EQ(corrupt_test::Slice(Content(in), 0, start), corrupt_test::Slice(damaged, 0, start))
                << "iteration " << i << ": the bytes before the chain are kept";
            if (refused) continue;
            const Bytes after = corrupt_test::ChangedValue(before, change, data);
            EXPECT_EQ(s->Size(), static_cast<int64_t>(after.size())) << "iteration " << i;
            corrupt_test::ExpectErrorOrContent([&] { return corrupt_test::ReadAll(*s); }, after, i);
            const TQR4BLOBDescriptor stored = s->BLOBDescriptor();
            corrupt_test::ExpectErrorOrContent(
                [&] {
                    TQR4CompressedBLOBStream again(in, stored, false, false);
                    return corrupt_test::ReadAll(again);
                },
                after, i);
        }
    }
}

}  // namespace
}  // namespace qr4
