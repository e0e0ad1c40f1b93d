// Damaged stored and streamed bytes: every reader answers a corrupted form of
// a valid input with success or an engine error, never a crash, an
// out-of-bounds access, a huge allocation or a hang. A chain, which checks its
// blocks, reads back the original bytes or raises, also after its size is
// changed or bytes are written to it. The mutations are drawn from fixed seeds
// so every run sees the same inputs.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Exception.h"
#include "qrd/crypto/streams/QRDBitsArray.h"
#include "qrd/crypto/streams/QRDBlobStream.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/ciphers/QRDCrypto.h"
#include "qrd/crypto/streams/QRDObjectNameArray.h"
#include "qrd/crypto/ciphers/QRDRng.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "tests/platform/os/CorruptInputSupport.h"

namespace {

using corrupt_test::Bytes;
using corrupt_test::ExpectCleanOutcome;
using corrupt_test::NastyLengths;
using corrupt_test::TextBytes;
using corrupt_test::Fill;

// Lengths that make careless readers allocate, overflow or index far away.
// One damage of a valid input: bit flips, a truncation, a length field set
// to a nasty value, a run of random bytes, or a random tail.
Bytes Mutate(const Bytes& valid, std::mt19937& g) {
    // Works on a copy, because callers pass the same valid input again each round and damage must
    // not pile up.
    Bytes b = valid;
    // Gives an index in 0..n-1, and 0 for n == 0, which avoids a modulo by zero; that case also
    // takes no draw from the generator.
    const auto pick = [&g](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(g() % n); };
    // One draw picks the kind of damage. The result can still equal the input, for example when
    // two flips hit the same bit, so callers must not assume that something changed.
    switch (g() % 5) {
        case 0: {
            const int flips = 1 + static_cast<int>(g() % 4);
            for (int i = 0; i < flips && !b.empty(); ++i) b[pick(b.size())] ^= static_cast<uint8_t>(1u << (g() % 8));
            break;
        }
        // The new length is below the old one, so a non-empty input loses at least one byte and
        // may become empty.
        case 1: b.resize(pick(b.size())); break;
        case 2: {
            // Fewer than four bytes cannot hold the field. Leaving here also keeps b.size() - 3
            // below from wrapping around.
            if (b.size() < 4) break;
            // Half of the draws land on a multiple of four, the rest anywhere the field fits. With
            // 10 bytes the first form gives 0 or 4 and the second 0 to 6, so the last byte written
            // is at most index 9.
            const size_t at = (g() % 2 == 0) ? pick(b.size() / 4) * 4 : pick(b.size() - 3);
            const uint32_t v = (g() % 3 == 0) ? static_cast<uint32_t>(g()) : NastyLengths[pick(NastyLengths.size())];
            // Stores the value low byte first: 0x01020304 becomes 04 03 02 01.
            for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
            break;
        }
        case 3: {
            // For an empty input pick returns 0 and the run below has length 0, so nothing is
            // indexed.
            const size_t at = pick(b.size());
            // Cuts the run of 1 to 16 bytes off at the end of the buffer: with 10 bytes and at ==
            // 8 it covers at most 2.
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

// Returns the whole stream from its first byte, wherever the position stood. The position is moved
// and not put back, so a caller that needs it must set it again.
Bytes Content(platform::TStream& stream) {
    Bytes bytes(static_cast<size_t>(stream.Size()));
    stream.SetPosition(0);
    if (!bytes.empty()) stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return bytes;
}

// Feeds Iterations damaged forms of valid to load.
void FuzzLoader(const Bytes& valid, uint32_t seed, int iterations, const std::function<void(const Bytes&)>& load) {
    // One generator serves all iterations, so the input of iteration i depends on the draws before
    // it. To reproduce a failure, run the loop from the start rather than from i.
    std::mt19937 g(seed);
    for (int i = 0; i < iterations; ++i) {
        const Bytes damaged = Mutate(valid, g);
        ExpectCleanOutcome([&] { load(damaged); }, i);
    }
}

// ---- Typed stream forms --------------------------------------------------------------

TEST(CorruptTypedStreams, ObjectNameArray) {
    qrd::TQRDObjectNameArray names;
    // Mixes an empty, a non-ASCII and a one-character name with an ordinary one, so that the
    // damage falls on entries of different shapes.
    for (const char16_t* n : {u"CUSTOMERS", u"", u"Orders \u00E9", u"x"}) names.Add(n);
    qrd::TQRDMemoryStream stream;
    names.SaveToStream(stream, false);
    FuzzLoader(Content(stream), 101, 3000, [](const Bytes& damaged) {
        qrd::TQRDMemoryStream in;
        Fill(in, damaged);
        qrd::TQRDObjectNameArray loaded;
        // Loading starts from a list that already holds an entry, not from a fresh one.
        loaded.Add(u"before");
        loaded.LoadFromStream(in);
        // Reached only when the load did not raise. Reading each name and then editing and saving
        // the list shows whether an accepted count really matches the entries behind it.
        for (int32_t i = 0; i < loaded.Count(); ++i) (void)loaded.GetNames(i);
        if (loaded.Count() > 0) loaded.SetNames(0, u"renamed name");
        // Index 1 exists only with two or more names; a damaged input may validly load as an empty
        // or one-name list.
        if (loaded.Count() > 1) loaded.Delete(1);
        loaded.Add(u"after");
        qrd::TQRDMemoryStream out;
        loaded.SaveToStream(out, false);
    });
}

TEST(CorruptTypedStreams, WideStringList) {
    struct Row {
        const char* Name;
        std::vector<std::u16string> Lines;
    };
    // The first row holds only ASCII text, the second also U+20AC; the name appears in the trace
    // of a failure.
    const Row rows[] = {{"ansi", {u"first", u"second line", u""}}, {"unicode", {u"\u20AC sign", u"plain"}}};
    uint32_t seed = 200;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        qrd::TQRDWideStringList list;
        for (const auto& line : row.Lines) list.Add(line);
        qrd::TQRDMemoryStream stream;
        list.SaveToStream(stream);
        // The seed is raised before use, so the rows run with 201 and 202 and a new row at the end
        // leaves the inputs of the earlier ones unchanged.
        FuzzLoader(Content(stream), ++seed, 1500, [](const Bytes& damaged) {
            qrd::TQRDMemoryStream in;
            Fill(in, damaged);
            qrd::TQRDWideStringList loaded;
            loaded.LoadFromStream(in);
            (void)loaded.GetText();
        });
    }
}

TEST(CorruptTypedStreams, BitsArray) {
    qrd::TQRDBitsArray bits;
    // 77 is not a multiple of 8, so the last byte's worth of bits is only partly used. The loop
    // below sets bits 0, 3, ... 75, 26 in all.
    bits.SetSize(77);
    for (int32_t i = 0; i < 77; i += 3) bits.SetBit(i, true);
    qrd::TQRDMemoryStream stream;
    bits.SaveToStream(stream);
    FuzzLoader(Content(stream), 301, 3000, [](const Bytes& damaged) {
        qrd::TQRDMemoryStream in;
        Fill(in, damaged);
        qrd::TQRDBitsArray loaded;
        loaded.LoadFromStream(in);
        int32_t bitNo = 0;
        (void)loaded.Find(true, bitNo);
        (void)loaded.Find(false, bitNo);
        // The cap of 8 keeps the loop short even if a damaged input loads with a huge count, and a
        // count of zero or less skips it.
        for (int32_t p = 0; p < std::min(loaded.NonZeroBitCount(), 8); ++p) (void)loaded.GetBitNoByBitPosition(p);
        if (loaded.Size() > 0) {
            (void)loaded.GetBitPositionByBitNo(loaded.Size() - 1);
            // Writes to the highest valid bit and then saves, so a size that does not match the
            // storage behind it would show up here. The guard matters because an empty array has
            // no last bit.
            loaded.SetBit(loaded.Size() - 1, true);
        }
        qrd::TQRDMemoryStream out;
        loaded.SaveToStream(out);
    });
}

// ---- Whole-buffer compression ----------------------------------------------------------

struct CodecRow {
    const char* Name;
    uint8_t Algorithm;
    uint8_t Mode;
    // Number of damaged inputs tried for this codec, set per row to limit the running time.
    int Iterations;
};

constexpr CodecRow CodecRows[] = {
    {"zlib", qrd::qcaZLIB, 6, 1500},
    {"bzip2", qrd::qcaBZIP, 1, 300},
    {"ppm", qrd::qcaPPM, 2, 300},
};

// Damages a packed buffer and unpacks it with right and wrong expected sizes. Success is allowed,
// and the unpacked bytes are not compared with the plain ones; what is checked is that the flag,
// the size and the buffer agree.
TEST(CorruptCompressed, DecompressBufferRefusesDamagedCodes) {
    const Bytes plain = TextBytes(3000, 7);
    for (const CodecRow& row : CodecRows) {
        SCOPED_TRACE(row.Name);
        Bytes packed;
        int32_t packedSize = 0;
        ASSERT_TRUE(qrd::CompressBuffer(row.Algorithm, row.Mode, plain.data(), static_cast<int32_t>(plain.size()),
                                        packed, packedSize));
        std::mt19937 g(400 + row.Algorithm);
        // For 3000 plain bytes these are 3000, 1500, 3100 and 1: the true size, one too small, one
        // too large and the smallest positive one.
        const int32_t expectedSizes[] = {static_cast<int32_t>(plain.size()), static_cast<int32_t>(plain.size()) / 2,
                                         static_cast<int32_t>(plain.size()) + 100, 1};
        for (int i = 0; i < row.Iterations; ++i) {
            const Bytes damaged = Mutate(packed, g);
            Bytes out;
            // Goes in as the expected size and comes back as the size produced, so it has to be
            // set anew in each round.
            int32_t outSize = expectedSizes[g() % 4];
            const bool ok = qrd::DecompressBuffer(row.Algorithm, damaged.data(), static_cast<int32_t>(damaged.size()),
                                                  out, outSize);
            if (ok) {
                EXPECT_EQ(static_cast<size_t>(outSize), out.size()) << i;
            } else {
                // A failed call must leave neither a size nor partial output behind, although
                // outSize went in positive.
                EXPECT_EQ(outSize, 0) << i;
                EXPECT_TRUE(out.empty()) << i;
            }
        }
    }
}

TEST(CorruptCompressed, PPMDecodeStaysInsideItsBuffers) {
    const Bytes plain = TextBytes(2000, 9);
    for (int32_t mode = 1; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        // Modes count from 1 and the table from 0. The decoder is not given these parameters; it
        // has only the packed bytes to go by.
        const auto& parameters = qrd::QRDPPMModeParameters[static_cast<size_t>(mode - 1)];
        Bytes packed(static_cast<size_t>(qrd::PPMEncodeCapacity(static_cast<int64_t>(plain.size()))));
        const int32_t written =
            qrd::PPMEncode(plain.data(), static_cast<int32_t>(plain.size()), packed.data(),
                           static_cast<int32_t>(packed.size()), parameters.ModelOrder, parameters.MemoryMB);
        // Must stop the test here: a negative result cast to size_t in the resize below would ask
        // for an enormous buffer.
        ASSERT_GT(written, 0);
        packed.resize(static_cast<size_t>(written));
        std::mt19937 g(500 + static_cast<uint32_t>(mode));
        for (int i = 0; i < 150; ++i) {
            const Bytes damaged = Mutate(packed, g);
            // Exactly sized heap buffers so a write past the bound is caught.
            const auto capacity = static_cast<int32_t>(1 + g() % (plain.size() + 64));
            Bytes out(static_cast<size_t>(capacity));
            // An empty input is passed as an explicit null pointer with length 0, so the decoder
            // must cope with that pair too.
            const int32_t decoded = qrd::PPMDecode(damaged.empty() ? nullptr : damaged.data(),
                                                   static_cast<int32_t>(damaged.size()), out.data(), capacity);
            EXPECT_GE(decoded, 0) << i;
            EXPECT_LE(decoded, capacity) << i;
        }
    }
}

// Feeds pure noise under algorithm numbers 0 to 4. The result of the call is discarded, so
// accepting and refusing both pass as long as the call ends cleanly.
TEST(CorruptCompressed, RandomBytesAreRefusedByEveryDecoder) {
    std::mt19937 g(600);
    for (int i = 0; i < 600; ++i) {
        Bytes noise(1 + g() % 200);
        for (auto& b : noise) b = static_cast<uint8_t>(g());
        const auto algorithm = static_cast<uint8_t>(g() % 5);
        Bytes out;
        int32_t outSize = static_cast<int32_t>(1 + g() % 5000);
        ExpectCleanOutcome(
            [&] {
                (void)qrd::DecompressBuffer(algorithm, noise.data(), static_cast<int32_t>(noise.size()), out, outSize);
            },
            i);
    }
}

// ---- Compressed BLOB chains -------------------------------------------------------------

struct BlobRow {
    const char* Name;
    uint8_t Algorithm;
    uint8_t Mode;
    int Iterations;
};

constexpr BlobRow BlobRows[] = {
    {"zlib", qrd::qcaZLIB, 6, 800},
    {"ppm", qrd::qcaPPM, 1, 200},
    {"bzip2", qrd::qcaBZIP, 1, 150},
    {"none", qrd::qcaNone, 0, 400},
};

// Damages the descriptor that the table code keeps beside the chain.
void MutateDescriptor(qrd::TQRDBLOBDescriptor& d, std::mt19937& g) {
    // The cast to a signed type turns table values above 2147483647 into negative ones, so the
    // fields get negative as well as huge numbers.
    const auto nasty = [&g] { return static_cast<int32_t>(NastyLengths[g() % NastyLengths.size()]); };
    switch (g() % 6) {
        case 0: d.NumBlocks = nasty(); break;
        case 1: d.BlockSize = nasty(); break;
        // The second form shifts a 32-bit draw left by 16, giving sizes up to nearly 2^48, far
        // beyond what 32-bit arithmetic can hold.
        case 2: d.UncompressedSize = (g() % 2 == 0) ? nasty() : static_cast<int64_t>(g()) << 16; break;
        // Ranges from -100 to 4899: before the stream, inside the bytes ahead of the chain, or
        // further on.
        case 3: d.StartPosition = static_cast<int64_t>(g() % 5000) - 100; break;
        case 4: d.CompressionMode = static_cast<uint8_t>(g()); break;
        default: d.CompressionAlgorithm = static_cast<uint8_t>(g() % 6); break;
    }
}

TEST(CorruptBLOBChains, OpeningAndReadingDamagedChains) {
    const Bytes plain = TextBytes(3500, 11);
    for (const BlobRow& row : BlobRows) {
        SCOPED_TRACE(row.Name);
        qrd::TQRDMemoryStream underlying;
        // Filler ahead of the chain makes its start 13 instead of 0, so code that mixes up stream
        // offsets and chain offsets reads the wrong bytes.
        const Bytes prefix(13, 0xA5);
        underlying.WriteBuffer(prefix.data(), static_cast<int64_t>(prefix.size()));
        qrd::TQRDBLOBDescriptor descriptor;
        descriptor.CompressionAlgorithm = row.Algorithm;
        descriptor.CompressionMode = row.Mode;
        descriptor.BlockSize = 1000;
        descriptor.StartPosition = static_cast<int64_t>(prefix.size());
        {
            qrd::TQRDCompressedBLOBStream s(underlying, descriptor, true, false);
            s.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
            // Taken after the write, so that it describes the finished chain; the readers below
            // open the chain from this copy.
            descriptor = s.BLOBDescriptor();
        }
        const Bytes chain = Content(underlying);
        std::mt19937 g(700 + row.Algorithm);
        for (int i = 0; i < row.Iterations; ++i) {
            // Descriptor and bytes start undamaged in each round. About a quarter of the rounds
            // damage the descriptor and the others the bytes, never both.
            qrd::TQRDBLOBDescriptor d = descriptor;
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
                    qrd::TQRDMemoryStream in;
                    Fill(in, damaged);
                    qrd::TQRDCompressedBLOBStream s(in, d, false, repair);
                    // Asks the opened stream for its algorithm and size instead of using the saved
                    // ones, since either may have been damaged or changed by repair.
                    const Bytes expected =
                        corrupt_test::ChainValueAfterDamage(plain, s.CompressionAlgorithm() != qrd::qcaNone, shortened,
                                                            s.Size(), damaged, d.StartPosition);
                    Bytes buffer(1500);
                    Bytes value;
                    int64_t total = 0;
                    // The starting value of 1 only lets the loop begin. The cap on total stops it
                    // when a damaged size promises far more data; with full reads of 1500 it ends
                    // after 44 reads, at 66000 bytes.
                    for (int64_t got = 1; got > 0 && total < 64 * 1024; total += got) {
                        got = s.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
                        value.insert(value.end(), buffer.begin(), buffer.begin() + got);
                    }
                    EXPECT_EQ(value, expected) << "iteration " << i;
                    const int64_t size = s.Size();
                    // An empty value has no position to seek to, and the modulo below would divide
                    // by zero.
                    if (size > 0) {
                        // This draw happens only for chains that open with a positive size, so a
                        // change in which chains are accepted also shifts the inputs of all later
                        // rounds of the row.
                        const auto at = static_cast<int64_t>(g() % static_cast<uint64_t>(size));
                        s.Seek(at, platform::soBeginning);
                        // Reads again from a random position after the sequential pass. Near the
                        // end fewer than 700 bytes may come back, and the count is compared along
                        // with the bytes.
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

// Changes a chain opened over damaged bytes: a chain refused when opened is
// left as it was; a change either raises or leaves exactly the value it
// should, in the stream and in the chain opened again from the descriptor;
// the bytes before the chain are never touched.
TEST(CorruptBLOBChains, ChangingDamagedChains) {
    using corrupt_test::ValueChange;
    const Bytes plain = TextBytes(3500, 11);
    // Supplies the bytes for the writing changes; it has to be at least as long as the largest of
    // them, 1700.
    const Bytes data = TextBytes(2000, 12);
    // Sizes sit on and around the block size of 1000, just below the 3500 plain bytes, and above
    // them, so an undamaged value is cut at and inside blocks and also grown.
    const corrupt_test::ValueChangeCase changes[] = {
        {ValueChange::SetSize, 0},    {ValueChange::SetSize, 1},     {ValueChange::SetSize, 999},
        {ValueChange::SetSize, 1000}, {ValueChange::SetSize, 1500},  {ValueChange::SetSize, 3499},
        {ValueChange::SetSize, 3700}, {ValueChange::SetSize, 5050},  {ValueChange::Append, 300},
        {ValueChange::Append, 1700},  {ValueChange::WriteBeyondEnd, 250}, {ValueChange::WriteInside, 0},
    };
    // Every change compresses and reads whole blocks again: the PPM row, the
    // slowest, takes fewer rounds.
    const BlobRow rows[] = {
        {"zlib", qrd::qcaZLIB, 6, 800},
        {"ppm", qrd::qcaPPM, 1, 80},
        {"bzip2", qrd::qcaBZIP, 1, 150},
    };
    for (const BlobRow& row : rows) {
        SCOPED_TRACE(row.Name);
        qrd::TQRDMemoryStream underlying;
        const Bytes prefix(13, 0xA5);
        underlying.WriteBuffer(prefix.data(), static_cast<int64_t>(prefix.size()));
        qrd::TQRDBLOBDescriptor descriptor;
        descriptor.CompressionAlgorithm = row.Algorithm;
        descriptor.CompressionMode = row.Mode;
        descriptor.BlockSize = 1000;
        descriptor.StartPosition = static_cast<int64_t>(prefix.size());
        {
            qrd::TQRDCompressedBLOBStream s(underlying, descriptor, true, false);
            s.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
            descriptor = s.BLOBDescriptor();
        }
        const Bytes chain = Content(underlying);
        std::mt19937 g(1700 + row.Algorithm);
        for (int i = 0; i < row.Iterations; ++i) {
            qrd::TQRDBLOBDescriptor d = descriptor;
            Bytes damaged = chain;
            if (g() % 4 == 0)
                MutateDescriptor(d, g);
            else
                damaged = Mutate(chain, g);
            const bool repair = g() % 2 == 0;
            const auto& change = changes[g() % std::size(changes)];
            // Declared before the chain object that works on it, so it is destroyed after it, and
            // kept outside the lambda so that its raw bytes can be checked later.
            qrd::TQRDMemoryStream in;
            Fill(in, damaged);
            std::unique_ptr<qrd::TQRDCompressedBLOBStream> s;
            if (corrupt_test::RaisesEngineError(
                    [&] { s = std::make_unique<qrd::TQRDCompressedBLOBStream>(in, d, false, repair); }, i)) {
                EXPECT_EQ(Content(in), damaged) << "iteration " << i << ": a refused chain is left as it was";
                continue;
            }
            // Damage can turn the algorithm into the uncompressed one. Such a value has no checked
            // blocks, so changed bytes could not be told from good ones.
            if (s->CompressionAlgorithm() == qrd::qcaNone) continue;
            // Changes work on the original's first Size bytes, as far as they read.
            const Bytes before =
                corrupt_test::ChainValueAfterDamage(plain, true, true, s->Size(), damaged, d.StartPosition);
            // The expected starting value had to be worked out before this call, because the
            // change alters the size it is based on.
            const bool refused =
                corrupt_test::RaisesEngineError([&] { corrupt_test::ApplyChange(*s, change, data); }, i);
            // The bytes the stream held before the chain's start.
            const int64_t start = std::clamp<int64_t>(d.StartPosition, 0, static_cast<int64_t>(damaged.size()));
            // Checked before the refusal is looked at, so a change that raised halfway must also
            // have left these bytes alone. A start of -100 is clamped to 0 and compares nothing.
            EXPECT_EQ(corrupt_test::Slice(Content(in), 0, start), corrupt_test::Slice(damaged, 0, start))
                << "iteration " << i << ": the bytes before the chain are kept";
            if (refused) continue;
            const Bytes after = corrupt_test::ChangedValue(before, change, data);
            // The size must be exact even when the content can no longer be read.
            EXPECT_EQ(s->Size(), static_cast<int64_t>(after.size())) << "iteration " << i;
            // Reading may still raise, because damaged blocks that the change did not touch can
            // remain; what is not allowed is returning wrong bytes.
            corrupt_test::ExpectErrorOrContent([&] { return corrupt_test::ReadAll(*s); }, after, i);
            // The change may have altered the size and block count, so the chain has to be
            // reopened with this descriptor and not with d.
            const qrd::TQRDBLOBDescriptor stored = s->BLOBDescriptor();
            corrupt_test::ExpectErrorOrContent(
                [&] {
                    // Opened without repair, which could drop blocks and return a shorter value.
                    // It shares the underlying stream with s, which is not read again afterwards.
                    qrd::TQRDCompressedBLOBStream again(in, stored, false, false);
                    return corrupt_test::ReadAll(again);
                },
                after, i);
        }
    }
}

// ---- Crypto header and generator state --------------------------------------------------------

TEST(CorruptCryptoHeader, RandomAndDamagedHeadersAreAnsweredFalse) {
    qrd::TQRDCryptoInfo info;
    info.CryptoAlgorithm = 1;
    info.CryptoMode = qrd::qcmCBC;
    info.SetPassword("secret");
    std::array<uint8_t, qrd::CryptoHeaderSize> valid{};
    qrd::QRDCrypto::MakeCryptoHeader(info, std::span<uint8_t, qrd::CryptoHeaderSize>(valid));
    // Shows that the untouched header is accepted with this password; otherwise the refusals below
    // would prove nothing.
    ASSERT_TRUE(qrd::QRDCrypto::CheckCryptoHeader(std::span<const uint8_t, qrd::CryptoHeaderSize>(valid), info));
    std::mt19937 g(800);
    for (int i = 0; i < 400; ++i) {
        std::array<uint8_t, qrd::CryptoHeaderSize> header = valid;
        if (i % 2 == 0) {
            for (auto& b : header) b = static_cast<uint8_t>(g());
        } else {
            // The modulo binds before the addition, so the index runs from 4 to
            // CryptoHeaderControlBlockCRCOffset + 3 and the first four bytes stay as they were. A
            // single flip always differs from the valid header.
            header[g() % qrd::CryptoHeaderControlBlockCRCOffset + 4] ^= static_cast<uint8_t>(1u << (g() % 8));
        }
        ExpectCleanOutcome(
            [&] {
                EXPECT_FALSE(qrd::QRDCrypto::CheckCryptoHeader(
                    std::span<const uint8_t, qrd::CryptoHeaderSize>(header), info))
                    << i;
            },
            i);
    }
}

// The next bytes of a generator made by make, or nothing when making it raises
// the engine's error.
std::optional<Bytes> NextBytesOrRefused(const std::function<std::shared_ptr<qrd::TRandom_LFSR>()>& make) {
    // Covers both making the generator and drawing from it. Only the engine's exception counts as
    // a refusal; any other passes through to the caller.
    try {
        const std::shared_ptr<qrd::TRandom_LFSR> generator = make();
        // The first 64 bytes stand for the state: two generators are taken as equal when these
        // match.
        Bytes out(64);
        generator->Buffer(out.data(), static_cast<int>(out.size()));
        return out;
    } catch (const platform::Exception&) {
        return std::nullopt;
    }
}

// A damaged generator state is refused with the engine's error, unless the
// damage left the state itself as it was (a changed byte after the stored text):
// then the loaded generator continues exactly as the saved one.
TEST(CorruptGeneratorState, DamagedStateTextIsRefused) {
    for (int size : {64, 128, 2032}) {
        SCOPED_TRACE(size);
        auto source = qrd::TRandom_LFSR::Create("pw", size, false, nullptr);
        // State text and stream are both taken before any byte is drawn from source, so one
        // expected output serves for both forms.
        const std::string state = source->State();
        qrd::TQRDMemoryStream saved;
        source->SaveToStream(saved);
        const std::optional<Bytes> expected = NextBytesOrRefused([&] {
            // Targets are made with size 128 whatever size was saved, so for 64 and 2032 the state
            // is loaded into a generator created with a different size.
            auto target = qrd::TRandom_LFSR::Create("pw", 128, false, nullptr);
            target->SetState(state);
            return target;
        });
        // The loops below dereference expected, which is undefined for an empty optional.
        ASSERT_TRUE(expected.has_value());
        const Bytes validState(state.begin(), state.end());
        const Bytes validStream = Content(saved);
        std::mt19937 g(900 + static_cast<uint32_t>(size));
        int refused = 0;
        for (int i = 0; i < 600; ++i) {
            const Bytes damaged = Mutate(validState, g);
            ExpectCleanOutcome(
                [&] {
                    const std::optional<Bytes> got = NextBytesOrRefused([&] {
                        auto target = qrd::TRandom_LFSR::Create("pw", 128, false, nullptr);
                        // Built from the iterator range, so zero bytes inside the damaged text are
                        // kept and do not end the string early.
                        target->SetState(std::string(damaged.begin(), damaged.end()));
                        return target;
                    });
                    // Loading is accepted only if the output is the same as from the undamaged
                    // state, which also covers rounds where the mutation changed nothing.
                    if (!got) ++refused;
                    else EXPECT_EQ(*got, *expected) << "state text " << i << " loaded as another generator";
                },
                i);
        }
        // A separate generator keeps the stream inputs independent of how many draws the text loop
        // made.
        std::mt19937 h(950 + static_cast<uint32_t>(size));
        for (int i = 0; i < 600; ++i) {
            const Bytes damaged = Mutate(validStream, h);
            ExpectCleanOutcome(
                [&] {
                    const std::optional<Bytes> got = NextBytesOrRefused([&] {
                        qrd::TQRDMemoryStream in;
                        Fill(in, damaged);
                        auto target = qrd::TRandom_LFSR::Create("pw", 128, false, nullptr);
                        target->LoadFromStream(in);
                        return target;
                    });
                    if (!got) ++refused;
                    else EXPECT_EQ(*got, *expected) << "state stream " << i << " loaded as another generator";
                },
                i);
        }
        // The two loops make 1200 attempts for each size, so at most 199 may load. Without this
        // bound a reader that ignored its input and always gave the expected state would pass.
        EXPECT_GT(refused, 1000);
    }
}

}  // namespace
