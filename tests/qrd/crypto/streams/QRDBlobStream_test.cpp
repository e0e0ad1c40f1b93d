// Compressed BLOB chains: block layout and header bytes per algorithm,
// appends, reads across blocks, growth and truncation, the uncompressed
// window, damaged blocks and headers, repair mode and the error texts.

#include "qrd/crypto/streams/QRDBlobStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qrd/crypto/streams/StreamTestSupport.h"

namespace {

using qrd::EQRDException;
using qrd::TQRDBLOBDescriptor;
using qrd::TQRDCompressedBLOBStream;
using qrd::stream_test::RandomBytes;
using Bytes = std::vector<uint8_t>;

// Text-like records: compressible, but not a single repeated byte.
std::vector<uint8_t> TextBytes(size_t size, uint32_t seed) {
    // The generator is fully specified by the C++ standard, so a seed gives the same text on each
    // platform. The modulus 8 below has to match the number of words here.
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta ", "record ", "value ", "12345 ", "\r\n"};
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        const char* w = words[generator() % 8];
        // The size check inside the word loop cuts the last word short, so the result has exactly
        // the requested length.
        for (; *w != '\0' && bytes.size() < size; ++w) bytes.push_back(static_cast<uint8_t>(*w));
    }
    return bytes;
}

// Reads from the highest byte down, shifting as it goes, so 0A 00 00 00 gives 10. The result has
// 32 bits, so width may be at most 4.
uint32_t GetLE(const uint8_t* p, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The two halves are read as unsigned 32-bit values and widened before they are joined, so a high
// bit in the lower half doesn't spread into the upper one.
int64_t GetLE64(const uint8_t* p) {
    return static_cast<int64_t>(GetLE(p, 4)) | (static_cast<int64_t>(GetLE(p + 4, 4)) << 32);
}

std::string Message(const EQRDException& e) { return platform::WideToUtf8(e.Message()); }

// The buffer is shrunk to the number of bytes Read returned. A request past the end of the value
// therefore gives a shorter vector, and tests ask for too much on purpose to see where the value
// ends.
std::vector<uint8_t> ReadAt(TQRDCompressedBLOBStream& s, int64_t position, int64_t count) {
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    s.Seek(position, platform::soBeginning);
    bytes.resize(static_cast<size_t>(s.Read(bytes.data(), count)));
    return bytes;
}

// There is no range check: from + count must not exceed the size of v.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, int64_t from, int64_t count) {
    return std::vector<uint8_t>(v.begin() + from, v.begin() + from + count);
}

// Sets just what a new chain needs. The block count and the uncompressed size keep their defaults,
// so reopening a chain needs the descriptor the stream reports after writing. A blockSize of 0
// asks for the default of the mode.
TQRDBLOBDescriptor Descriptor(uint8_t algorithm, uint8_t mode, int32_t blockSize, int64_t start) {
    TQRDBLOBDescriptor d;
    d.CompressionAlgorithm = algorithm;
    d.CompressionMode = mode;
    d.BlockSize = blockSize;
    d.StartPosition = start;
    return d;
}

// Runs f and returns the engine error it raises (code 0 when none).
EQRDException Raised(const std::function<void()>& f) {
    // Only the engine's own exception type is caught, and another type would fail the test. Code 0
    // lets callers compare NativeError whether or not something was raised.
    try {
        f();
    } catch (const EQRDException& e) {
        return e;
    }
    return EQRDException(0, u"none");
}

// The fixture owns the underlying stream, and the chains under test work directly on it. Tests
// build a chain with MakeChain, may change its stored bytes through Bytes, and then use Open to
// see how the chain is read back.
class QRDBlobStreamTest : public ::testing::Test {
protected:
    // A chain of `data` written at once after `start` bytes of 0xEE.
    TQRDBLOBDescriptor MakeChain(uint8_t algorithm, uint8_t mode, int32_t blockSize, const std::vector<uint8_t>& data,
                                 int64_t start = 7) {
        // This replaces the previous underlying stream, so chain streams and Bytes pointers
        // obtained before the call must no longer be used.
        FUnderlying = std::make_unique<platform::TMemoryStream>();
        const std::vector<uint8_t> prefix(static_cast<size_t>(start), 0xEE);
        // A start other than 0 makes offsets in the underlying stream differ from offsets in the
        // chain, so mixing the two up shows.
        FUnderlying->WriteBuffer(prefix.data(), start);
        TQRDCompressedBLOBStream s(*FUnderlying, Descriptor(algorithm, mode, blockSize, start), true, false);
        EXPECT_EQ(s.Write(data.data(), static_cast<int64_t>(data.size())), static_cast<int64_t>(data.size()));
        return s.BLOBDescriptor();
    }
    // Passing false for the third argument loads the existing chain described by d instead of
    // starting a new one. The stored headers are checked during this construction, so a damaged
    // chain can raise here.
    std::unique_ptr<TQRDCompressedBLOBStream> Open(const TQRDBLOBDescriptor& d, bool repair = false) {
        return std::make_unique<TQRDCompressedBLOBStream>(*FUnderlying, d, false, repair);
    }
    // Inside the fixture this name hides the vector alias Bytes, which is why the tests below
    // spell out std::vector<uint8_t>.
    uint8_t* Bytes() { return FUnderlying->Memory(); }

    // Declared before the stream, so the memory manager holder is constructed first and destroyed
    // last.
    qrd::TQRDMemoryManagerHolder FMemory;
    std::unique_ptr<platform::TMemoryStream> FUnderlying;
};

// ---- Layout ----

TEST_F(QRDBlobStreamTest, DefaultBlockSizeByMode) {
    // The modes sit at the edges of the ranges: 0, 1 to 3, 4 to 6, and 7 upwards. Mode 12 shows
    // that values above 9 still get the largest size.
    const struct {
        uint8_t Mode;
        int32_t BlockSize;
    } cases[] = {{0, 102400},  {1, 524288},  {3, 524288},  {4, 1048576},
                 {6, 1048576}, {7, 1572864}, {9, 1572864}, {12, 1572864}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Mode));
        platform::TMemoryStream underlying;
        TQRDCompressedBLOBStream s(underlying, Descriptor(qrd::qcaZLIB, c.Mode, 0, 0), true, false);
        EXPECT_EQ(s.BlockSize(), c.BlockSize);
        // The descriptor must report the size that was chosen, not the 0 passed in, because blocks
        // can't be located on reopening without it.
        EXPECT_EQ(s.BLOBDescriptor().BlockSize, c.BlockSize);
        EXPECT_EQ(qrd::DefaultBLOBBlockSize(c.Mode), c.BlockSize);
    }
}

// Blocks lists the uncompressed size of each block in chain order, and its entries add up to
// Total. For 2500000 bytes in blocks of 1048576, two full blocks leave 402848.
struct LayoutCase {
    const char* Name;
    uint8_t Algorithm;
    uint8_t Mode;
    int32_t BlockSize;
    int64_t Total;
    std::vector<int32_t> Blocks;
};

// Checks the stored bytes directly first and only then reads through the class, so an error made
// alike in writing and reading can't cancel itself out.
TEST_F(QRDBlobStreamTest, ChainLayoutAndRoundTripPerAlgorithm) {
    // The row of 50001 bytes leaves a last block of one byte, and the row of 3000 fills its block
    // exactly, which must not add an empty block after it.
    const LayoutCase cases[] = {
        {"zlib mode 5, default blocks", qrd::qcaZLIB, 5, 0, 2500000, {1048576, 1048576, 402848}},
        {"zlib mode 0", qrd::qcaZLIB, 0, 4096, 10000, {4096, 4096, 1808}},
        {"bzip2 mode 5", qrd::qcaBZIP, 5, 4096, 10000, {4096, 4096, 1808}},
        {"bzip2 mode 9", qrd::qcaBZIP, 9, 50000, 50001, {50000, 1}},
        {"PPM mode 5", qrd::qcaPPM, 5, 4096, 10000, {4096, 4096, 1808}},
        {"PPM mode 1", qrd::qcaPPM, 1, 3000, 3000, {3000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto data = TextBytes(static_cast<size_t>(c.Total), 1);
        const int64_t start = 7;
        const TQRDBLOBDescriptor d = MakeChain(c.Algorithm, c.Mode, c.BlockSize, data, start);
        EXPECT_EQ(d.NumBlocks, static_cast<int64_t>(c.Blocks.size()));
        EXPECT_EQ(d.UncompressedSize, c.Total);

        // Every header, byte by byte, and the block behind it.
        int64_t at = start;
        // Two counters advance together: at moves through the stored chain, headers included,
        // while offset moves through the plain data.
        int64_t offset = 0;
        for (const int32_t blockBytes : c.Blocks) {
            const uint8_t* h = Bytes() + at;
            const auto compressedSize = static_cast<int32_t>(GetLE(h, 4));
            EXPECT_EQ(static_cast<int32_t>(GetLE(h + 4, 4)), blockBytes);
            // The checksum covers the plain bytes, not the compressed ones, so it can be verified
            // only after decompression.
            EXPECT_EQ(GetLE(h + 8, 4), qrd::UpdateCRC32(0, data.data() + offset, blockBytes));
            // The last header also holds a real offset, to the place where a next header would go.
            // There is no end marker, so the number of blocks has to come from the descriptor.
            EXPECT_EQ(GetLE64(h + 12), 20 + compressedSize);
            std::vector<uint8_t> plain;
            int32_t outSize = blockBytes;
            ASSERT_TRUE(qrd::DecompressBuffer(c.Algorithm, h + 20, compressedSize, plain, outSize));
            EXPECT_EQ(plain, Slice(data, offset, blockBytes));
            at += 20 + compressedSize;
            offset += blockBytes;
        }
        EXPECT_EQ(FUnderlying->Size(), at);

        auto s = Open(d);
        EXPECT_EQ(s->Size(), c.Total);
        EXPECT_EQ(s->Headers().ItemCount, static_cast<int64_t>(c.Blocks.size()));
        EXPECT_EQ(s->Headers().Positions[0], start);
        EXPECT_EQ(ReadAt(*s, 0, c.Total), data);
        // This size equals the end offset in the underlying stream, so it includes the start bytes
        // and the headers.
        EXPECT_EQ(s->CompressedSize(), at);
        // The rate counts compressed data alone, so the start bytes and 20 bytes per header are
        // taken off first. For example, 10000 bytes stored in 4000 would give 60.
        const double compressed = static_cast<double>(at - start - 20 * static_cast<int64_t>(c.Blocks.size()));
        EXPECT_DOUBLE_EQ(s->CompressionRate(), (1.0 - compressed / static_cast<double>(c.Total)) * 100.0);
    }
}

TEST_F(QRDBlobStreamTest, UncompressedIsAWindowFromTheStartPosition) {
    const auto data = TextBytes(10, 2);
    // Without compression there are no headers: the ten bytes follow the five start bytes
    // directly, which makes 15.
    const TQRDBLOBDescriptor d = MakeChain(qrd::qcaNone, 0, 0, data, 5);
    EXPECT_EQ(FUnderlying->Size(), 15);
    EXPECT_EQ(std::vector<uint8_t>(Bytes() + 5, Bytes() + 15), data);
    EXPECT_EQ(d.UncompressedSize, 10);

    auto s = Open(d);
    EXPECT_EQ(s->Size(), 10);
    EXPECT_EQ(ReadAt(*s, 3, 4), Slice(data, 3, 4));
    EXPECT_EQ(s->Position(), 7);
    EXPECT_EQ(s->CompressionRate(), 0.0);
    // Cutting the window cuts the underlying stream as well, to 5 + 4 = 9 bytes, and pulls the
    // position back from 7 to the new end at 4.
    s->SetSize(4);
    EXPECT_EQ(FUnderlying->Size(), 9);
    EXPECT_EQ(s->Position(), 4);

    TQRDBLOBDescriptor claims = d;
    // The descriptor still claims 10 bytes although the cut left 4, so opening needs 5 + 10 = 15
    // bytes and finds 9.
    claims.UncompressedSize = 10;
    const auto e = Raised([&] { Open(claims); });
    EXPECT_EQ(e.NativeError, 10081);
    EXPECT_EQ(Message(e), "Stream size = 9 too small. Should be at least = 15 - Native error: 10081");
    // Repair mode accepts the same descriptor and keeps the claimed size.
    EXPECT_EQ(Open(claims, true)->Size(), 10);
}

// ---- Operations ----

TEST_F(QRDBlobStreamTest, AppendsRewriteTheLastPartialBlock) {
    const auto data = TextBytes(20, 3);
    // With no data this leaves an empty underlying stream, and the chain of the next line starts
    // at its offset 0.
    MakeChain(qrd::qcaZLIB, 6, 1000, {}, 0);
    TQRDCompressedBLOBStream s(*FUnderlying, Descriptor(qrd::qcaZLIB, 6, 1000, 0), true, false);
    s.Write(data.data(), 10);
    // The first write left a block of 10 bytes, far below the block size of 1000. The second
    // extends that block, so one header for 20 bytes remains instead of two for 10.
    s.Write(data.data() + 10, 10);
    ASSERT_EQ(s.Headers().ItemCount, 1);
    EXPECT_EQ(s.Headers().Items[0].UncompressedSize, 20);
    // The stream holds exactly one header and its data, so nothing of the shorter first version is
    // left behind.
    EXPECT_EQ(FUnderlying->Size(), 20 + s.Headers().Items[0].CompressedSize);
    EXPECT_EQ(ReadAt(s, 0, 100), data);
    EXPECT_EQ(s.BLOBDescriptor().NumBlocks, 1);
    EXPECT_EQ(s.BLOBDescriptor().UncompressedSize, 20);
}

TEST_F(QRDBlobStreamTest, ReadsAcrossBlocks) {
    const auto data = TextBytes(3500, 4);
    const auto d = MakeChain(qrd::qcaZLIB, 6, 1000, data);
    auto s = Open(d);
    // The value is stored as blocks of 1000, 1000, 1000 and 500. Reading 5 bytes at 998 crosses a
    // boundary, and reading 600 at 2999 takes one byte of the third block and the 500 of the last,
    // 501 in total.
    const struct {
        int64_t At, Count, Got;
    } cases[] = {{998, 5, 5}, {0, 3500, 3500}, {2999, 600, 501}, {3499, 10, 1}, {3500, 10, 0}, {1500, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.At);
        EXPECT_EQ(ReadAt(*s, c.At, c.Count), Slice(data, c.At, c.Got));
        EXPECT_EQ(s->Position(), c.At + c.Got);
    }
    // A target before the start is clamped to 0 rather than refused.
    EXPECT_EQ(s->Seek(-5, platform::soBeginning), 0);
    EXPECT_EQ(s->Seek(-10, platform::soEnd), 3490);
}

TEST_F(QRDBlobStreamTest, WriteInsideTheValueRaises10084AndChangesNothing) {
    const auto data = TextBytes(20, 5);
    const auto d = MakeChain(qrd::qcaZLIB, 6, 1000, data);
    const std::vector<uint8_t> before(Bytes(), Bytes() + FUnderlying->Size());
    auto s = Open(d);
    // A newly opened stream stands at position 0, inside the 20 stored bytes. Writing is possible
    // from the end onwards, so this is refused before anything is stored.
    const auto e = Raised([&] { s->Write(data.data(), 5); });
    EXPECT_EQ(e.NativeError, 10084);
    EXPECT_EQ(Message(e),
              "Cannot write to stream. Position = 0, Stream size = 20, Block size = 5, Bytes Write = 0 - Native error: "
              "10084");
    EXPECT_EQ(std::vector<uint8_t>(Bytes(), Bytes() + FUnderlying->Size()), before);
    // The refused write must also leave the open stream usable, not just the stored bytes intact.
    EXPECT_EQ(ReadAt(*s, 0, 20), data);
}

// Written bytes are stored first, then the value is set to NewSize, after which the chain must
// have the given number of blocks.
struct SizeCase {
    const char* Name;
    int64_t Written;
    int64_t NewSize;
    int64_t Blocks;
};

TEST_F(QRDBlobStreamTest, GrowingAndTruncating) {
    const int32_t bs = 1000;
    // With blocks of 1000, growing to 4200 needs five, and cutting to 2000 leaves exactly two with
    // no empty third. A cut to 1100 or 2200 falls inside a block, which has to be stored again
    // with fewer bytes.
    const SizeCase cases[] = {
        {"0 to 5", 0, 5, 1},
        {"grow across blocks", 1500, 4200, 5},
        {"3 blocks to BlockSize + 100", 3000, bs + 100, 2},
        {"3 blocks to 2 x BlockSize", 3000, 2 * bs, 2},
        {"partial last block cut inside itself", 2500, 2200, 3},
        {"to 0", 2500, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto data = TextBytes(static_cast<size_t>(c.Written), 6);
        const auto d = MakeChain(qrd::qcaBZIP, 1, bs, data, 3);
        auto s = Open(d);
        s->Seek(0, platform::soEnd);
        s->SetSize(c.NewSize);
        EXPECT_EQ(s->Size(), c.NewSize);
        // The position was at the old end, so a cut moves it to the new end while growth leaves it
        // where it was.
        EXPECT_EQ(s->Position(), std::min(c.Written, c.NewSize));
        EXPECT_EQ(s->Headers().ItemCount, c.Blocks);
        auto expected = data;
        // One resize models both directions: it drops the tail on a cut and appends zeros on
        // growth, which is what the stream must do.
        expected.resize(static_cast<size_t>(c.NewSize), 0);
        EXPECT_EQ(ReadAt(*s, 0, c.NewSize + 10), expected);
        // The underlying stream ends right after the last block.
        int64_t end = 3;
        // The offsets add up from the start position 3. With no blocks left the sum stays 3, so
        // the start bytes must survive a cut to 0.
        for (int64_t i = 0; i < s->Headers().ItemCount; ++i)
            end += s->Headers().Items[static_cast<size_t>(i)].OffsetToNextHeader;
        EXPECT_EQ(FUnderlying->Size(), end);
        // The stored chain opens again with the same bytes.
        auto again = Open(s->BLOBDescriptor());
        EXPECT_EQ(ReadAt(*again, 0, c.NewSize + 10), expected);
    }
}

TEST_F(QRDBlobStreamTest, WriteBeyondTheEndFillsTheGapWithZeros) {
    const auto data = TextBytes(20, 7);
    const auto d = MakeChain(qrd::qcaPPM, 2, 1000, data);
    auto s = Open(d);
    // Seeking past the end is allowed and changes nothing by itself. The write fills the gap
    // first, so the 20-byte block grows to 1000 and the value to 2520 bytes in three blocks.
    s->Seek(2500, platform::soBeginning);
    EXPECT_EQ(s->Write(data.data(), 20), 20);
    auto expected = data;
    expected.resize(2500, 0);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(s->Headers().ItemCount, 3);
    EXPECT_EQ(ReadAt(*s, 0, 5000), expected);
}

TEST_F(QRDBlobStreamTest, MissingHeadersRaise10082OrAreCutInRepairMode) {
    const auto data = TextBytes(1500, 8);
    TQRDBLOBDescriptor d = MakeChain(qrd::qcaZLIB, 6, 1000, data);
    ASSERT_EQ(d.NumBlocks, 2);
    // Claiming a third block makes opening look for a header where the stream ends, so the size
    // required in the message is one header, 20 bytes, more than there is.
    d.NumBlocks = 3;
    const int64_t size = FUnderlying->Size();
    const auto e = Raised([&] { Open(d); });
    EXPECT_EQ(e.NativeError, 10082);
    EXPECT_EQ(Message(e), "Stream size = " + std::to_string(size) + " too small. Should be at least = " +
                              std::to_string(size + 20) + " - Native error: 10082");
    auto s = Open(d, true);
    // Repair mode lowers the block count to the headers really found, and the data of both blocks
    // stays readable.
    EXPECT_EQ(s->BLOBDescriptor().NumBlocks, 2);
    EXPECT_EQ(ReadAt(*s, 0, 3000), data);
}

// ---- Damage ----

struct DamageCase {
    const char* Name;
    int Block;                                    // the header or block changed
    std::function<void(uint8_t* header)> Damage;  // applied to the stored bytes
    int32_t LoadError;                            // 0: loads; the error otherwise
    int64_t RepairBlocks;                         // blocks left in repair mode
    std::vector<int32_t> ReadErrors;              // a read of the block raises one of these
};

// Stores the lowest width bytes of v and drops the rest. Written with width 4, 0xFFFFFFFF reads
// back as -1 in a signed field.
void PutLE(uint8_t* p, uint64_t v, int width) {
    for (int i = 0; i < width; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

// Damage falls into two groups. Bad header fields are found on opening, while damaged data or
// checksums are found only when the block is read, because opening doesn't decompress.
TEST_F(QRDBlobStreamTest, DamagedChainsAreDetected) {
    const DamageCase cases[] = {
        {"a data byte of block 1 flipped",
         1,
         [](uint8_t* h) { h[20 + GetLE(h, 4) / 2] ^= 0x55; },
         0,
         3,
         {10087, 10088, 10089}},
        {"the first data byte of block 1 flipped", 1, [](uint8_t* h) { h[20] ^= 0xFF; }, 0, 3, {10087, 10088, 10089}},
        {"checksum of block 1 changed", 1, [](uint8_t* h) { h[8] ^= 1; }, 0, 3, {10089}},
        {"UncompressedSize of block 1 above BlockSize", 1, [](uint8_t* h) { PutLE(h + 4, 1001, 4); }, 10088, 1, {}},
        {"UncompressedSize of the last block above BlockSize",
         2,
         [](uint8_t* h) { PutLE(h + 4, 1001, 4); },
         10088,
         2,
         {}},
        {"OffsetToNextHeader of block 1 below 20", 1, [](uint8_t* h) { PutLE(h + 12, 19, 8); }, 10083, 1, {}},
        {"CompressedSize of block 1 negative", 1, [](uint8_t* h) { PutLE(h, 0xFFFFFFFF, 4); }, 10083, 1, {}},
        {"last CompressedSize past the end",
         2,
         [](uint8_t* h) {
             // The size and the offset are raised together, so the header still agrees with
             // itself. The sole fault is that the data would end one byte past the stream.
             const uint32_t c = GetLE(h, 4) + 1;
             PutLE(h, c, 4);
             PutLE(h + 12, 20 + c, 8);
         },
         10083,
         2,
         {}},
    };
    // The same damage can show up differently per algorithm: as a failed decompression, a wrong
    // length or a wrong checksum. That is why ReadErrors is a list of accepted codes.
    for (const uint8_t algorithm : {qrd::qcaZLIB, qrd::qcaBZIP, qrd::qcaPPM}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + ", algorithm " + std::to_string(algorithm));
            const auto data = TextBytes(2500, 9);
            const auto d = MakeChain(algorithm, 3, 1000, data);
            {
                // This stream is opened before the damage just to find the header, and the scope
                // ends it before the changed chain is opened again.
                auto s = Open(d);
                c.Damage(Bytes() + s->Headers().Positions[static_cast<size_t>(c.Block)]);
            }
            if (c.LoadError != 0) {
                // Refused before anything is allocated from the damaged header.
                const int64_t before = qrd::MemoryManager().GetMemCallCount();
                EXPECT_EQ(Raised([&] { Open(d); }).NativeError, c.LoadError);
                EXPECT_EQ(qrd::MemoryManager().GetMemCallCount(), before);
                auto s = Open(d, true);
                EXPECT_EQ(s->Headers().ItemCount, c.RepairBlocks);
                // What repair keeps are the whole blocks before the damaged one. Damage in block 2
                // leaves 2 x 1000 bytes, even though more was asked for.
                EXPECT_EQ(ReadAt(*s, 0, 3000), Slice(data, 0, 1000 * c.RepairBlocks));
                continue;
            }
            // Repair mode cuts chains with bad headers but doesn't hide damaged data: such a block
            // still raises, and its neighbours still read.
            for (const bool repair : {false, true}) {
                auto s = Open(d, repair);
                // The other blocks still read.
                for (int b = 0; b < 3; ++b) {
                    const int64_t length = b == 2 ? 500 : 1000;
                    if (b == c.Block) continue;
                    EXPECT_EQ(ReadAt(*s, b * 1000, length), Slice(data, b * 1000, length));
                }
                // The read starts two bytes before the damaged block, so it enters the block from
                // a good one and must fail instead of returning the two good bytes.
                const auto e = Raised([&] { ReadAt(*s, c.Block * 1000 - 2, 5); });
                EXPECT_NE(std::find(c.ReadErrors.begin(), c.ReadErrors.end(), e.NativeError), c.ReadErrors.end())
                    << Message(e);
                const int64_t before = qrd::MemoryManager().GetMemCallCount();
                // A second read has to fail too. The block must not count as loaded after the
                // first failure, or its bytes would be returned unchecked.
                EXPECT_NE(Raised([&] { ReadAt(*s, c.Block * 1000, 1); }).NativeError, 0);
                // A size the chain cannot hold is refused before any allocation.
                if (c.ReadErrors == std::vector<int32_t>{10088}) {
                    EXPECT_EQ(qrd::MemoryManager().GetMemCallCount(), before);
                }
            }
        }
    }
}

// A header damaged in a chain of block size 100 holding 250 bytes (blocks of
// 100, 100 and 50), and what the caller does after opening it. The chain is
// refused when it is opened, before anything reads, allocates or writes from
// it; repair mode keeps the whole blocks before the damaged header, and the
// change then works on exactly those.
struct HeaderDamageRow {
    const char* Name;
    int Block;
    size_t Field;   // offset of the header field set
    int64_t Value;  // a CompressedSize also moves OffsetToNextHeader along
    std::optional<corrupt_test::ValueChangeCase> Then;
    int32_t Code;
    int64_t RepairBlocks;
};

TEST_F(QRDBlobStreamTest, DamagedHeadersAreRefusedWhenTheChainIsOpened) {
    using corrupt_test::ValueChange;
    constexpr size_t kUncompressed = qrd::QRDBlockHeaderUncompressedSizeOffset;
    constexpr size_t kCompressed = qrd::QRDBlockHeaderCompressedSizeOffset;
    // A block must hold at least 1 byte and at most BlockSize, and only the last may hold less
    // than BlockSize. So 190, 0 and -5 are refused, and 60 is refused in the middle header
    // although it would fit a last one. 0x80000000 and 0xFFFFFFFB are read as negative numbers.
    const HeaderDamageRow rows[] = {
        {"header 0 holds 190, then SetSize(290)", 0, kUncompressed, 190, {{ValueChange::SetSize, 290}}, 10088, 0},
        {"the last header claims 100000, then SetSize(5050)", 2, kUncompressed, 100000,
         {{ValueChange::SetSize, 5050}}, 10088, 2},
        {"the last header claims 100000, then SetSize(500)", 2, kUncompressed, 100000, {{ValueChange::SetSize, 500}},
         10088, 2},
        {"header 0 holds 0x80000000, then a byte written at the end", 0, kUncompressed, 0x80000000,
         {{ValueChange::Append, 1}}, 10088, 0},
        {"the last header holds 0", 2, kUncompressed, 0, std::nullopt, 10088, 2},
        {"the last header holds -5", 2, kUncompressed, 0xFFFFFFFB, std::nullopt, 10088, 2},
        {"the last header's data claims 0x7FFFFF00 bytes", 2, kCompressed, 0x7FFFFF00, std::nullopt, 10083, 2},
        {"a middle header holds 60, then 5 bytes written at the end", 1, kUncompressed, 60,
         {{ValueChange::Append, 5}}, 10088, 1},
    };
    const auto data = TextBytes(250, 14);
    const auto more = TextBytes(6000, 15);
    for (const uint8_t algorithm : {qrd::qcaZLIB, qrd::qcaBZIP, qrd::qcaPPM}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.Name) + ", algorithm " + std::to_string(algorithm));
            const auto d = MakeChain(algorithm, 1, 100, data, 7);
            ASSERT_EQ(d.NumBlocks, 3);
            // The temporary stream is gone after this statement, but the pointer stays usable
            // because it refers to the fixture's underlying memory.
            uint8_t* header = Bytes() + Open(d)->Headers().Positions[static_cast<size_t>(row.Block)];
            PutLE(header + row.Field, static_cast<uint64_t>(row.Value), 4);
            // Moving the offset along keeps the two fields consistent, so the refusal is due to
            // the claimed length and not to a mismatch between them.
            if (row.Field == kCompressed) PutLE(header + 12, static_cast<uint64_t>(20 + row.Value), 8);
            const std::vector<uint8_t> damaged(Bytes(), Bytes() + FUnderlying->Size());

            const int64_t allocations = qrd::MemoryManager().GetMemCallCount();
            // The change sits in the same call as the opening. Since opening raises, it is never
            // reached, and the allocation count and the stored bytes must be the same as before.
            const auto e = Raised([&] {
                auto s = Open(d);
                if (row.Then) corrupt_test::ApplyChange(*s, *row.Then, more);
            });
            EXPECT_EQ(e.NativeError, row.Code) << Message(e);
            EXPECT_EQ(qrd::MemoryManager().GetMemCallCount(), allocations);
            EXPECT_EQ(std::vector<uint8_t>(Bytes(), Bytes() + FUnderlying->Size()), damaged);

            auto s = Open(d, true);
            EXPECT_EQ(s->Headers().ItemCount, row.RepairBlocks);
            // With RepairBlocks 2 the first 200 of the 250 bytes are kept. With 0 the value is
            // empty, and the later change starts from nothing.
            const auto kept = Slice(data, 0, 100 * row.RepairBlocks);
            EXPECT_EQ(s->Size(), static_cast<int64_t>(kept.size()));
            EXPECT_EQ(corrupt_test::ReadAll(*s), kept);
            if (!row.Then) continue;
            corrupt_test::ApplyChange(*s, *row.Then, more);
            // The expected value comes from applying the same change to the plain vector of kept
            // bytes, without using the chain.
            const auto changed = corrupt_test::ChangedValue(kept, *row.Then, more);
            EXPECT_EQ(corrupt_test::ReadAll(*s), changed);
            // The seven start bytes must survive even when repair kept no block and the change
            // writes the chain anew from its start position.
            EXPECT_EQ(std::vector<uint8_t>(Bytes(), Bytes() + 7), std::vector<uint8_t>(7, 0xEE));
            // Reopening without repair mode shows that the change left a chain whose headers pass
            // the full checks again.
            EXPECT_EQ(corrupt_test::ReadAll(*Open(s->BLOBDescriptor())), changed);
        }
    }
}

// ---- Errors ----

TEST_F(QRDBlobStreamTest, ErrorTexts) {
    const auto data = TextBytes(2500, 10);
    const auto d = MakeChain(qrd::qcaZLIB, 6, 1000, data);
    // Positions, size and checksum are taken while the chain is intact, because the cases below
    // overwrite these headers and the expected texts need the original values.
    const int64_t block1 = Open(d)->Headers().Positions[1];
    const int64_t block2 = Open(d)->Headers().Positions[2];
    const auto block1Size = static_cast<int32_t>(GetLE(Bytes() + block1, 4));
    const uint32_t crc = GetLE(Bytes() + block1 + 8, 4);

    struct ErrorCase {
        const char* Name;
        std::function<void()> Run;
        int32_t Code;
        std::string Text;
    };
    // The cases share one chain and depend on their order: most undo the damage of the one before
    // and then add their own. The case that shortens the stream has to stay last.
    const ErrorCase cases[] = {
        {"start position missed",
         [&] {
             // Position -1 can't be reached in an empty stream, so the message reports the actual
             // position 0.
             qrd::TQRDMemoryStream empty;
             TQRDCompressedBLOBStream s(empty, Descriptor(qrd::qcaZLIB, 1, 0, -1), true, false);
         },
         10103, "Cannot set stream position to -1. Position = 0, Size = 0"},
        {"compression failed",
         [&] {
             // Compression levels of zlib end at 9, so mode 10 makes the compression itself fail.
             platform::TMemoryStream empty;
             TQRDCompressedBLOBStream s(empty, Descriptor(qrd::qcaZLIB, 10, 100, 0), true, false);
             s.Write("hello", 5);
         },
         10085, "Compress buffer failed. CompAlg = 1, CompMode = 10, InSize = 5, OutSize = 0"},
        {"decompression failed",
         [&] {
             // Flipping the first compressed byte makes decompression fail outright instead of
             // yielding wrong data, hence code 10087 and an output size of 0.
             Bytes()[block1 + 20] ^= 0xFF;
             auto s = Open(d);
             ReadAt(*s, 1000, 1);
         },
         10087, "Decompress buffer failed. CompAlg = 1, InSize = " + std::to_string(block1Size) + ", OutSize = 0"},
        {"checksum",
         [&] {
             Bytes()[block1 + 20] ^= 0xFF;  // back as it was
             // Changing the lowest bit of the stored checksum leaves the data intact. The message
             // then shows the value computed from the data beside the stored one, which is crc ^
             // 1.
             Bytes()[block1 + 8] ^= 0x01;
             auto s = Open(d);
             ReadAt(*s, 1000, 1);
         },
         10089,
         "Decompress buffer failed. CheckSum = " + std::to_string(crc) + ", Header.Crc32 = " + std::to_string(crc ^ 1)},
        {"header size, refused on opening",
         [&] {
             Bytes()[block1 + 8] ^= 0x01;
             // One above the block size is enough to be refused, so Open raises and the read after
             // it isn't reached.
             PutLE(Bytes() + block1 + 4, 1001, 4);
             auto s = Open(d);
             ReadAt(*s, 1000, 1);
         },
         10088, "Decompress buffer failed. UncompSize = 1000, Header.UncompSize = 1001"},
        {"decompressed size differs from the header",
         [&] {
             PutLE(Bytes() + block1 + 4, 1000, 4);
             // 501 is a possible size for a last block, so opening accepts it. Only decompressing
             // the block reveals that it holds 500.
             PutLE(Bytes() + block2 + 4, 501, 4);  // the last block holds 500
             auto s = Open(d);
             ReadAt(*s, 2000, 1000);
         },
         10088, "Decompress buffer failed. UncompSize = 500, Header.UncompSize = 501"},
        {"short data",
         [&] {
             PutLE(Bytes() + block1 + 4, 1000, 4);
             auto s = Open(d);
             // The stream is cut after opening, since opening would refuse a chain that is too
             // short. The cut leaves 10 bytes after the 20-byte header, the number reported as
             // read.
             FUnderlying->SetSize(block1 + 30);
             ReadAt(*s, 1000, 1);
         },
         10086,
         "Cannot read from stream. Position = " + std::to_string(block1 + 20) + ", Stream size = " +
             std::to_string(block1 + 30) + ", Block size = " + std::to_string(block1Size) + ", Bytes Read = 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto e = Raised(c.Run);
        EXPECT_EQ(e.NativeError, c.Code);
        EXPECT_EQ(Message(e), c.Text + " - Native error: " + std::to_string(c.Code));
    }
}

// A memory stream that takes only Budget more bytes.
class LimitedStream : public platform::TMemoryStream {
public:
    // Takes as many bytes as the budget allows and returns that smaller number without raising.
    // Turning a short write into an error is left to the caller.
    int64_t Write(const void* Buffer, int64_t Count) override {
        const int64_t n = std::min(Count, Budget);
        Budget -= n;
        return platform::TMemoryStream::Write(Buffer, n);
    }
    // The budget is practically unlimited until a test lowers it, so setup writes go through.
    int64_t Budget = INT64_MAX;
};

// Budget decides which of the two writes of a block falls short, and Code is the error expected
// from that place.
struct ShortWriteCase {
    const char* Name;
    int64_t Budget;  // bytes the stream takes after the first block
    int32_t Code;
};

TEST_F(QRDBlobStreamTest, ShortWritesRaiseWithTheSiteCode) {
    const auto data = TextBytes(1500, 11);
    // A header takes 20 bytes. A budget of 10 runs out inside it, while 25 lets it through and
    // leaves 5 for the data, so the two codes tell the places apart.
    const ShortWriteCase cases[] = {
        {"header of an appended block", 10, 10100},
        {"data of an appended block", 25, 10101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        LimitedStream underlying;
        TQRDCompressedBLOBStream s(underlying, Descriptor(qrd::qcaZLIB, 6, 1000, 0), true, false);
        // The first block is filled exactly, so the next write adds a new block and doesn't touch
        // the stored one.
        ASSERT_EQ(s.Write(data.data(), 1000), 1000);
        const int64_t end = underlying.Size();
        underlying.Budget = c.Budget;
        const auto e = Raised([&] { s.Write(data.data() + 1000, 500); });
        EXPECT_EQ(e.NativeError, c.Code);
        if (c.Code == 10100) {
            // The position is where the header was to start, and the stream size already includes
            // the 10 bytes that got through.
            EXPECT_EQ(Message(e), "Cannot write to stream. Position = " + std::to_string(end) +
                                      ", Stream size = " + std::to_string(end + 10) +
                                      ", Block size = 20, Bytes Write = 10 - Native error: 10100");
        }
        // The failed block is not part of the chain; the first still reads.
        EXPECT_EQ(s.Headers().ItemCount, 1);
        EXPECT_EQ(s.Size(), 1000);
        EXPECT_EQ(ReadAt(s, 0, 2000), Slice(data, 0, 1000));
    }
}

// ---- Index of a compressed chain ----

// The chain's index keeps, per block, the offset of its header in the
// underlying stream; blocks are found by position div BlockSize.
TEST(QRDBlobStreamIndex, PositionsAreHeaderOffsetsInTheUnderlyingStream) {
    // The holder comes first so that it outlives the streams declared after it.
    qrd::TQRDMemoryManagerHolder memory;
    platform::TMemoryStream underlying;
    const Bytes prefix(11, 0xEE);
    underlying.WriteBuffer(prefix.data(), 11);
    qrd::TQRDBLOBDescriptor d;
    d.CompressionAlgorithm = qrd::qcaZLIB;
    d.CompressionMode = 6;
    d.BlockSize = 1000;
    d.StartPosition = 11;
    qrd::TQRDCompressedBLOBStream s(underlying, d, true, false);
    const Bytes data = RandomBytes(2500, 32);
    ASSERT_EQ(s.Write(data.data(), 2500), 2500);
    const auto& index = s.Headers();
    ASSERT_EQ(index.ItemCount, 3);
    // The expected header offset starts after the 11 prefix bytes and is advanced by the stored
    // offsets, independently of the positions kept in the index.
    int64_t header = 11;
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto at = static_cast<size_t>(i);
        EXPECT_EQ(index.Positions[at], header);
        EXPECT_EQ(index.FindPosition(index.Positions[at]), i);
        // An offset inside a block, here its first data byte after the 20-byte header, must lead
        // to the same block as the header offset itself.
        EXPECT_EQ(index.FindPosition(index.Positions[at] + 20), i);
        header += index.Items[at].OffsetToNextHeader;
    }
    // After the last step the sum points just past the last block, which must be the end of the
    // stream.
    EXPECT_EQ(underlying.Size(), header);
}

}  // namespace
