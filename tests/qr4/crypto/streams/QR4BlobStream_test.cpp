// Compressed BLOB chains of the older engine: layout, appends, gaps, resizing, damaged
// chains with and without repair.

#include "qr4/crypto/streams/QR4BlobStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qr4/foundation/QR4Const.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/qr4/crypto/streams/StreamsTestSupport.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace qr4 {
namespace {

using test_support::Data;
using test_support::Raised;

constexpr int32_t kBlock = 1000;

TQR4BLOBDescriptor Descriptor(uint8_t algorithm, uint8_t mode, int32_t blockSize, int64_t start = 0) {
    TQR4BLOBDescriptor d;
    d.BlockSize = blockSize;
    d.CompressionAlgorithm = algorithm;
    d.CompressionMode = mode;
    d.StartPosition = start;
    return d;
}

std::vector<uint8_t> ReadValue(TQR4CompressedBLOBStream& blob) {
    std::vector<uint8_t> out(static_cast<size_t>(blob.Size()));
    blob.SetPosition(0);
    if (!out.empty()) {
        EXPECT_EQ(blob.Read(out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(out.size()));
    }
    return out;
}

// A chain of the given value written in one go; returns the descriptor.
TQR4BLOBDescriptor WriteChain(TQR4MemoryStream& under, const std::vector<uint8_t>& value) {
    TQR4CompressedBLOBStream blob(under, Descriptor(qcaZLIB, 6, kBlock), true, false);
    blob.Write(value.data(), static_cast<int64_t>(value.size()));
    return blob.BLOBDescriptor();
}

// One block as a chain holds it, made by CompressBuffer into a fresh vector: its header
// and packed bytes.
std::vector<uint8_t> BlockOneByOne(uint8_t algorithm, uint8_t mode, const uint8_t* data, int32_t size) {
    std::vector<uint8_t> packed;
    int32_t packedSize = 0;
    EXPECT_TRUE(CompressBuffer(algorithm, mode, data, size, packed, packedSize));
    TQR4CompressedStreamBlockHeader h;
    h.CompressedSize = packedSize;
    h.UncompressedSize = size;
    h.Crc32 = UpdateCRC32(0, data, size);
    h.OffsetToNextHeader = 20 + packedSize;
    std::vector<uint8_t> block(20);
    h.WriteTo(block.data());
    block.insert(block.end(), packed.begin(), packed.begin() + packedSize);
    return block;
}

TEST(QR4CompressedBLOBStream, DefaultBlockSizes) {
    const struct {
        uint8_t Mode;
        int32_t BlockSize;
    } cases[] = {{0, 102400}, {1, 524288}, {3, 524288}, {4, 1048576}, {5, 1048576}, {6, 1048576}, {7, 1572864}, {9, 1572864}};
    for (const auto& c : cases) {
        TQR4MemoryStream under;
        TQR4CompressedBLOBStream blob(under, Descriptor(qcaZLIB, c.Mode, 0), true, false);
        EXPECT_EQ(blob.BLOBDescriptor().BlockSize, c.BlockSize) << int(c.Mode);
        EXPECT_EQ(blob.BlockSize(), c.BlockSize);
    }
}

TEST(QR4CompressedBLOBStream, KnownBlockBytes) {
    TQR4MemoryStream under;
    TQR4CompressedBLOBStream blob(under, Descriptor(qcaZLIB, 6, 102400), true, false);
    EXPECT_EQ(blob.Write("abc", 3), 3);
    EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, 1);
    EXPECT_EQ(blob.BLOBDescriptor().UncompressedSize, 3);
    const std::vector<uint8_t> expected = {0x0B, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xD0, 0x98, 0x65,
                                           0xCA, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x78, 0x9C,
                                           0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27};
    ASSERT_EQ(under.Size(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(under.Buffer(), under.Buffer() + expected.size()), expected);
    EXPECT_EQ(ReadValue(blob), (std::vector<uint8_t>{'a', 'b', 'c'}));
}

TEST(QR4CompressedBLOBStream, AppendsFillTheLastBlock) {
    TQR4MemoryStream under;
    const std::vector<uint8_t> value = Data(3000);
    TQR4CompressedBLOBStream blob(under, Descriptor(qcaZLIB, 6, kBlock), true, false);
    EXPECT_EQ(blob.Write(value.data(), 2500), 2500);
    EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, 3);
    EXPECT_EQ(blob.Headers().Items[2].UncompressedSize, 500);
    EXPECT_EQ(blob.Write(value.data() + 2500, 500), 500);
    EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, 3);
    EXPECT_EQ(blob.Headers().Items[2].UncompressedSize, 1000);
    EXPECT_EQ(ReadValue(blob), value);
    EXPECT_GT(blob.CompressionRate(), 0.0);

    // The chain opens again from its descriptor.
    TQR4CompressedBLOBStream again(under, blob.BLOBDescriptor(), false, false);
    EXPECT_EQ(again.Size(), 3000);
    EXPECT_EQ(ReadValue(again), value);
}

TEST(QR4CompressedBLOBStream, RoundTripsEveryAlgorithm) {
    const std::vector<uint8_t> value = Data(2345);
    for (uint8_t algorithm : {qcaZLIB, qcaBZIP, qcaPPM}) {
        TQR4MemoryStream under;
        TQR4CompressedBLOBStream blob(under, Descriptor(algorithm, 1, kBlock), true, false);
        for (size_t done = 0; done < value.size(); done += 700)
            blob.Write(value.data() + done, static_cast<int64_t>(std::min<size_t>(700, value.size() - done)));
        EXPECT_EQ(ReadValue(blob), value) << int(algorithm);
        blob.SetPosition(1500);
        uint8_t piece[10];
        EXPECT_EQ(blob.Read(piece, 10), 10);
        EXPECT_EQ(std::memcmp(piece, value.data() + 1500, 10), 0);
    }
}

// A copy of the chain in Under, damaged by Damage(bytes, size), raises a decompression
// or check error at its first read.
void ExpectDamagedCopyRefused(TQR4MemoryStream& Under, const TQR4BLOBDescriptor& D,
                              const std::function<void(uint8_t*, int64_t)>& Damage) {
    TQR4MemoryStream damaged;
    damaged.Write(Under.Buffer(), Under.Size());
    Damage(damaged.Buffer(), damaged.Size());
    TQR4CompressedBLOBStream bad(damaged, D, false, false);
    uint8_t byte = 0;
    const int32_t code = Raised([&] { bad.Read(&byte, 1); }).Code;
    EXPECT_TRUE(code == 10087 || code == 10088 || code == 10089) << code;
}

// Values of every algorithm, empty to many blocks, each read after a value of the same
// kind whose first block's packed bytes are damaged: the failed value raises, and the
// decompression kept between values gives the next value back whole.
TEST(QR4CompressedBLOBStream, ValuesReadWholeAfterADamagedValue) {
    for (uint8_t algorithm : {qcaZLIB, qcaBZIP, qcaPPM}) {
        for (const int32_t blockSize : {kBlock, 100000}) {
            for (const size_t size : {size_t{0}, size_t{1}, size_t{999}, size_t{1000}, size_t{2345}, size_t{70000}}) {
                SCOPED_TRACE(testing::Message() << "algorithm " << int(algorithm) << ", block " << blockSize
                                                << ", size " << size);
                const std::vector<uint8_t> value = Data(size);
                TQR4MemoryStream under;
                TQR4BLOBDescriptor d;
                {
                    TQR4CompressedBLOBStream blob(under, Descriptor(algorithm, 1, blockSize), true, false);
                    if (size > 0) blob.Write(value.data(), static_cast<int64_t>(size));
                    d = blob.BLOBDescriptor();
                }
                if (size > 0) {
                    ExpectDamagedCopyRefused(under, d, [](uint8_t* bytes, int64_t size) {
                        for (int64_t i = TQR4CompressedStreamBlockHeader::StoredSize; i < size && i < 40; ++i)
                            bytes[i] ^= 0xA5;
                    });
                }
                TQR4CompressedBLOBStream blob(under, d, false, false);
                EXPECT_EQ(ReadValue(blob), value);
            }
        }
    }
}

// A block's compressed bytes are read into a room of 512 bytes on the stack, a larger
// block's into the memory manager's: blocks of every algorithm packed to sizes on both
// sides of that room (and for zlib to 511, 512 and 513 bytes) read back whole, a damaged
// copy of each raises a decompression or check error, and the next value reads whole.
TEST(QR4CompressedBLOBStream, BlocksPackedAroundTheStackRoomReadWhole) {
    for (uint8_t algorithm : {qcaZLIB, qcaBZIP, qcaPPM}) {
        std::vector<int32_t> packedSizes;
        for (size_t size = 300; size <= 640; size += (algorithm == qcaZLIB ? 1 : 3)) {
            SCOPED_TRACE(testing::Message() << "algorithm " << int(algorithm) << ", size " << size);
            std::vector<uint8_t> value(size);
            uint32_t seed = static_cast<uint32_t>(size) * 2654435761u;
            for (uint8_t& b : value) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 23);
            TQR4MemoryStream under;
            TQR4BLOBDescriptor d;
            {
                TQR4CompressedBLOBStream blob(under, Descriptor(algorithm, 1, kBlock), true, false);
                blob.Write(value.data(), static_cast<int64_t>(size));
                d = blob.BLOBDescriptor();
                ASSERT_EQ(blob.Headers().ItemCount, 1);
                packedSizes.push_back(blob.Headers().Items[0].CompressedSize);
            }
            const int32_t packed = packedSizes.back();
            ExpectDamagedCopyRefused(under, d, [packed](uint8_t* bytes, int64_t) {
                bytes[TQR4CompressedStreamBlockHeader::StoredSize + packed / 2] ^= 0x5A;
                bytes[TQR4CompressedStreamBlockHeader::StoredSize + 1] ^= 0xFF;
            });
            TQR4CompressedBLOBStream blob(under, d, false, false);
            EXPECT_EQ(ReadValue(blob), value);
        }
        const auto has = [&](auto fits) { return std::any_of(packedSizes.begin(), packedSizes.end(), fits); };
        EXPECT_TRUE(has([](int32_t n) { return n < 512; })) << int(algorithm);
        EXPECT_TRUE(has([](int32_t n) { return n > 512; })) << int(algorithm);
        if (algorithm == qcaZLIB) {
            for (const int32_t edge : {511, 512, 513})
                EXPECT_TRUE(has([edge](int32_t n) { return n == edge; })) << edge;
        }
    }
}

TEST(QR4CompressedBLOBStream, GapAndWriteInside) {
    TQR4MemoryStream under;
    const std::vector<uint8_t> value = Data(100);
    TQR4CompressedBLOBStream blob(under, Descriptor(qcaZLIB, 6, kBlock), true, false);
    blob.Write(value.data(), 100);
    blob.Seek(10, platform::soEnd);
    blob.Write("12345", 5);
    const std::vector<uint8_t> all = ReadValue(blob);
    ASSERT_EQ(all.size(), 115u);
    EXPECT_EQ(std::vector<uint8_t>(all.begin() + 100, all.begin() + 110), std::vector<uint8_t>(10, 0));
    EXPECT_EQ(all[110], '1');

    const int64_t underSize = under.Size();
    blob.SetPosition(50);
    const auto raised = Raised([&] { blob.Write("x", 1); });
    EXPECT_EQ(raised.Code, 10084);
    EXPECT_EQ(raised.Message,
              "Cannot write to stream. Position = 50, Stream size = 115, Block size = 1, Bytes Write = 0"
              " - Native error: 10084");
    EXPECT_EQ(under.Size(), underSize);
    EXPECT_EQ(ReadValue(blob), all);
}

TEST(QR4CompressedBLOBStream, Shrinking) {
    const std::vector<uint8_t> value = Data(3000);
    {
        TQR4MemoryStream under;
        const TQR4BLOBDescriptor d = WriteChain(under, value);
        TQR4CompressedBLOBStream blob(under, d, false, false);
        blob.SetSize(1500);
        EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, 2);
        const auto& second = blob.Headers().Items[1];
        EXPECT_EQ(second.UncompressedSize, 500);
        EXPECT_EQ(second.Crc32, UpdateCRC32(0, value.data() + 1000, 500));
        EXPECT_EQ(under.Size(), blob.Headers().Positions[1] + 20 + second.CompressedSize);
        EXPECT_EQ(ReadValue(blob), std::vector<uint8_t>(value.begin(), value.begin() + 1500));
    }
    {
        TQR4MemoryStream under;
        const TQR4BLOBDescriptor d = WriteChain(under, value);
        TQR4CompressedBLOBStream blob(under, d, false, false);
        blob.SetSize(2000);
        EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, 2);
        EXPECT_EQ(under.Size(), blob.Headers().Positions[1] + blob.Headers().Items[1].OffsetToNextHeader);
        EXPECT_EQ(ReadValue(blob), std::vector<uint8_t>(value.begin(), value.begin() + 2000));
        blob.SetSize(2600);  // grows with zeros
        const std::vector<uint8_t> grown = ReadValue(blob);
        EXPECT_EQ(std::vector<uint8_t>(grown.begin() + 2000, grown.end()), std::vector<uint8_t>(600, 0));
    }
}

TEST(QR4CompressedBLOBStream, DamagedChains) {
    const std::vector<uint8_t> value = Data(3000);
    TQR4MemoryStream under;
    const TQR4BLOBDescriptor d = WriteChain(under, value);
    int64_t thirdHeader = 0;
    {
        TQR4CompressedBLOBStream blob(under, d, false, false);
        thirdHeader = blob.Headers().Positions[2];
    }
    // Cut after two of three blocks.
    TQR4MemoryStream cut;
    cut.Write(under.Buffer(), thirdHeader);
    EXPECT_EQ(Raised([&] { TQR4CompressedBLOBStream b(cut, d, false, false); }).Code, 10082);
    {
        TQR4CompressedBLOBStream repaired(cut, d, false, true);
        EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, 2);
        EXPECT_EQ(ReadValue(repaired), std::vector<uint8_t>(value.begin(), value.begin() + 2000));
    }
    // A header whose offset does not match its size.
    TQR4MemoryStream badOffset;
    badOffset.Write(under.Buffer(), under.Size());
    badOffset.Buffer()[thirdHeader + 12] ^= 0x01;
    EXPECT_EQ(Raised([&] { TQR4CompressedBLOBStream b(badOffset, d, false, false); }).Code, 10083);
    {
        TQR4CompressedBLOBStream repaired(badOffset, d, false, true);
        EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, 2);
    }
    // A CRC mismatch is found on reading, not on opening.
    TQR4MemoryStream badCrc;
    badCrc.Write(under.Buffer(), under.Size());
    badCrc.Buffer()[8] ^= 0xFF;
    TQR4CompressedBLOBStream opened(badCrc, d, false, false);
    uint8_t byte = 0;
    EXPECT_EQ(Raised([&] { opened.Read(&byte, 1); }).Code, 10089);
}

TEST(QR4CompressedBLOBStream, MiddleBlockOfWrongSize) {
    // Hand-made chain: 1000, 999, 1000 bytes with block size 1000.
    const std::vector<uint8_t> value = Data(3000);
    TQR4MemoryStream under;
    const int32_t sizes[] = {1000, 999, 1000};
    size_t offset = 0;
    for (int32_t size : sizes) {
        const std::vector<uint8_t> block = BlockOneByOne(qcaZLIB, 6, value.data() + offset, size);
        under.Write(block.data(), static_cast<int64_t>(block.size()));
        offset += static_cast<size_t>(size);
    }
    TQR4BLOBDescriptor d = Descriptor(qcaZLIB, 6, kBlock);
    d.NumBlocks = 3;
    d.UncompressedSize = 2999;
    // Refused when the chain is opened, before any block is read.
    const auto raised = Raised([&] { TQR4CompressedBLOBStream blob(under, d, false, false); });
    EXPECT_EQ(raised.Code, 10088);
    EXPECT_EQ(raised.Message,
              "Decompress buffer failed. UncompSize = 1000, Header.UncompSize = 999 - Native error: 10088");
    // Repair mode keeps the first block, the last whole one before the damage.
    TQR4CompressedBLOBStream repaired(under, d, false, true);
    EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, 1);
    EXPECT_EQ(ReadValue(repaired), std::vector<uint8_t>(value.begin(), value.begin() + 1000));
}


// A chain written by hand: one block per size, each header as given by Adjust.
struct Chain {
    TQR4MemoryStream Under;
    TQR4BLOBDescriptor Descriptor;
};

void BuildChain(Chain& chain, const std::vector<int32_t>& sizes, int32_t damaged, int32_t field, int64_t value) {
    const std::vector<uint8_t> data = Data(10000);
    size_t offset = 0;
    int64_t total = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        const int32_t size = sizes[i];
        std::vector<uint8_t> packed;
        int32_t packedSize = 0;
        ASSERT_TRUE(CompressBuffer(qcaZLIB, 6, data.data() + offset, size, packed, packedSize));
        TQR4CompressedStreamBlockHeader h;
        h.CompressedSize = packedSize;
        h.UncompressedSize = size;
        h.Crc32 = UpdateCRC32(0, data.data() + offset, size);
        h.OffsetToNextHeader = 20 + packedSize;
        if (static_cast<int32_t>(i) == damaged) {
            if (field == 0) h.CompressedSize = static_cast<int32_t>(value);
            if (field == 1) h.OffsetToNextHeader = value;
        }
        uint8_t bytes[20];
        h.WriteTo(bytes);
        chain.Under.Write(bytes, 20);
        chain.Under.Write(packed.data(), packedSize);
        offset += static_cast<size_t>(size);
        total += size;
    }
    chain.Descriptor.BlockSize = kBlock;
    chain.Descriptor.CompressionAlgorithm = qcaZLIB;
    chain.Descriptor.CompressionMode = 6;
    chain.Descriptor.StartPosition = 0;
    chain.Descriptor.NumBlocks = static_cast<int64_t>(sizes.size());
    chain.Descriptor.UncompressedSize = total;
}

TEST(QR4CompressedBLOBStream, ChainHeadersThatDoNotFit) {
    struct Case {
        const char* Name;
        std::vector<int32_t> Sizes;
        int32_t Damaged;   // index of the damaged header, -1 for none
        int32_t Field;     // 0: CompressedSize, 1: OffsetToNextHeader
        int64_t Value;
        int32_t OpenCode;  // without repair
        int64_t RepairedBlocks;
    };
    const Case cases[] = {
        {"negative compressed size", {1000, 1000, 500}, 1, 0, -5, 10083, 1},
        {"offset beyond the block", {1000, 1000, 500}, 2, 1, 9999, 10083, 2},
        {"first header damaged", {1000, 500}, 0, 1, 3, 10083, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Chain chain;
        BuildChain(chain, c.Sizes, c.Damaged, c.Field, c.Value);
        EXPECT_EQ(Raised([&] { TQR4CompressedBLOBStream b(chain.Under, chain.Descriptor, false, false); }).Code,
                  c.OpenCode);
        TQR4CompressedBLOBStream repaired(chain.Under, chain.Descriptor, false, true);
        EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, c.RepairedBlocks);
        EXPECT_EQ(repaired.Size(), c.RepairedBlocks * kBlock);
    }
}

// A last block that says it holds more than a block is refused when the chain is opened,
// so no read or append ever copies by its size; the stream is left as it was.
TEST(QR4CompressedBLOBStream, OversizedLastBlock) {
    Chain chain;
    BuildChain(chain, {1000, 1001}, -1, 0, 0);
    const std::vector<uint8_t> before(chain.Under.Buffer(), chain.Under.Buffer() + chain.Under.Size());
    const auto open = Raised([&] {
        TQR4CompressedBLOBStream blob(chain.Under, chain.Descriptor, false, false);
        blob.SetPosition(blob.Size());
        blob.Write("x", 1);
    });
    EXPECT_EQ(open.Code, 10088);
    EXPECT_EQ(std::vector<uint8_t>(chain.Under.Buffer(), chain.Under.Buffer() + chain.Under.Size()), before);

    TQR4CompressedBLOBStream repaired(chain.Under, chain.Descriptor, false, true);
    EXPECT_EQ(repaired.BLOBDescriptor().NumBlocks, 1);
    std::vector<uint8_t> out(2001, 0xEE);
    EXPECT_EQ(repaired.Read(out.data(), 2001), 1000);
    EXPECT_TRUE(std::all_of(out.begin() + 1000, out.end(), [](uint8_t b) { return b == 0xEE; }));
}

// The headers, not the descriptor, give the size: an append fills the real last block.
TEST(QR4CompressedBLOBStream, HeadersGiveTheSizeForAppends) {
    Chain chain;
    BuildChain(chain, {1000, 400}, -1, 0, 0);
    chain.Descriptor.UncompressedSize = 1500;  // the descriptor claims 100 bytes more
    TQR4CompressedBLOBStream blob(chain.Under, chain.Descriptor, false, false);
    EXPECT_EQ(blob.Size(), 1400);
    blob.SetPosition(blob.Size());
    EXPECT_EQ(blob.Write("x", 1), 1);
    EXPECT_EQ(blob.BLOBDescriptor().NumBlocks, 2);
    EXPECT_EQ(blob.Headers().Items[1].UncompressedSize, 401);
    std::vector<uint8_t> all(1401);
    blob.SetPosition(0);
    ASSERT_EQ(blob.Read(all.data(), 1401), 1401);
    EXPECT_EQ(std::vector<uint8_t>(all.begin(), all.begin() + 1400), Data(1400));
    EXPECT_EQ(all[1400], 'x');
}

void PutLE(uint8_t* p, uint64_t v, int width) {
    for (int i = 0; i < width; ++i, v >>= 8) p[i] = static_cast<uint8_t>(v);
}

std::vector<uint8_t> StreamBytes(TQR4MemoryStream& stream) {
    return std::vector<uint8_t>(stream.Buffer(), stream.Buffer() + stream.Size());
}

// A header damaged in a chain of block size 100 holding 250 bytes (blocks of 100, 100
// and 50) after 7 bytes of 0xEE, and what the caller does after opening it. The chain
// is refused when it is opened, before anything reads, allocates or writes from it;
// repair mode keeps the whole blocks before the damaged header, and the change then
// works on exactly those.
struct HeaderDamageRow {
    const char* Name;
    int Block;
    size_t Field;   // offset of the header field set
    int64_t Value;  // a CompressedSize also moves OffsetToNextHeader along
    std::optional<corrupt_test::ValueChangeCase> Then;
    int32_t Code;
    int64_t RepairBlocks;
};

TEST(QR4CompressedBLOBStream, DamagedHeadersAreRefusedWhenTheChainIsOpened) {
    using corrupt_test::ValueChange;
    constexpr size_t kUncompressed = 4;
    constexpr size_t kCompressed = 0;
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
    const std::vector<uint8_t> value = Data(250, 14);
    const std::vector<uint8_t> more = Data(6000, 15);
    for (const uint8_t algorithm : {qcaZLIB, qcaBZIP, qcaPPM}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.Name) + ", algorithm " + std::to_string(algorithm));
            TQR4MemoryStream under;
            under.Write(std::vector<uint8_t>(7, 0xEE).data(), 7);
            TQR4BLOBDescriptor d;
            int64_t headerAt = 0;
            {
                TQR4CompressedBLOBStream blob(under, Descriptor(algorithm, 1, 100, 7), true, false);
                blob.Write(value.data(), 250);
                d = blob.BLOBDescriptor();
                ASSERT_EQ(d.NumBlocks, 3);
                headerAt = blob.Headers().Positions[row.Block];
            }
            uint8_t* header = under.Buffer() + headerAt;
            PutLE(header + row.Field, static_cast<uint64_t>(row.Value), 4);
            if (row.Field == kCompressed) PutLE(header + 12, static_cast<uint64_t>(20 + row.Value), 8);
            const std::vector<uint8_t> damaged = StreamBytes(under);

            const int64_t allocations = MemoryManager->GetMemCallCount();
            const auto raised = Raised([&] {
                TQR4CompressedBLOBStream blob(under, d, false, false);
                if (row.Then) corrupt_test::ApplyChange(blob, *row.Then, more);
            });
            EXPECT_EQ(raised.Code, row.Code) << raised.Message;
            EXPECT_EQ(MemoryManager->GetMemCallCount(), allocations);
            EXPECT_EQ(StreamBytes(under), damaged);

            TQR4CompressedBLOBStream blob(under, d, false, true);
            EXPECT_EQ(blob.Headers().ItemCount, row.RepairBlocks);
            const std::vector<uint8_t> kept(value.begin(), value.begin() + 100 * row.RepairBlocks);
            EXPECT_EQ(blob.Size(), static_cast<int64_t>(kept.size()));
            EXPECT_EQ(corrupt_test::ReadAll(blob), kept);
            if (!row.Then) continue;
            corrupt_test::ApplyChange(blob, *row.Then, more);
            const auto changed = corrupt_test::ChangedValue(kept, *row.Then, more);
            EXPECT_EQ(corrupt_test::ReadAll(blob), changed);
            EXPECT_EQ(std::vector<uint8_t>(under.Buffer(), under.Buffer() + 7), std::vector<uint8_t>(7, 0xEE));
            TQR4CompressedBLOBStream again(under, blob.BLOBDescriptor(), false, false);
            EXPECT_EQ(corrupt_test::ReadAll(again), changed);
        }
    }
}

// ---- Blocks through the thread's kept rooms against blocks made one by one ----

// The chain the stream wrote before it kept its rooms: its blocks made one by one.
std::vector<uint8_t> ChainOneByOne(const std::vector<uint8_t>& value, uint8_t algorithm, uint8_t mode,
                                   int32_t blockSize) {
    std::vector<uint8_t> chain;
    for (size_t at = 0; at < value.size(); at += static_cast<size_t>(blockSize)) {
        const int32_t size = static_cast<int32_t>(std::min(value.size() - at, static_cast<size_t>(blockSize)));
        const std::vector<uint8_t> block = BlockOneByOne(algorithm, mode, value.data() + at, size);
        chain.insert(chain.end(), block.begin(), block.end());
    }
    return chain;
}

// The code a read of the chain's block at Header raises, told block by block with a
// fresh vector for each decoded block (0 when it reads whole).
int32_t CodeOneByOne(const std::vector<uint8_t>& chain, uint8_t algorithm) {
    for (size_t at = 0; at < chain.size();) {
        const TQR4CompressedStreamBlockHeader h = TQR4CompressedStreamBlockHeader::ReadFrom(chain.data() + at);
        std::vector<uint8_t> out;
        int32_t outSize = h.UncompressedSize;
        if (!DecompressBuffer(algorithm, chain.data() + at + 20, h.CompressedSize, out, outSize)) return 10087;
        if (outSize != h.UncompressedSize) return 10088;
        if (UpdateCRC32(0, out.data(), outSize) != h.Crc32) return 10089;
        at += static_cast<size_t>(h.OffsetToNextHeader);
    }
    return 0;
}

struct KeptRoomCase {
    uint8_t Algorithm;
    uint8_t Mode;
    int32_t BlockSize;
    size_t Size;
};

// Values of every algorithm and level, empty, small, at block sizes and one byte either
// side, over the 20 headers kept in the stream itself and over the room a thread keeps:
// the chain written in one go holds the bytes of the blocks made one by one, written in
// pieces it reads back the same, and each copy with a packed byte, the header's check
// value or the last packed byte damaged raises the code told block by block, the next
// value still reading whole. The same runs again while encryption is in use (the decoded
// room is cleared after each use then).
TEST(QR4CompressedBLOBStream, KeptRoomsGiveTheBlocksMadeOneByOne) {
    std::vector<KeptRoomCase> cases;
    for (const auto& [algorithm, mode] : {std::pair<uint8_t, uint8_t>{qcaZLIB, 0}, {qcaZLIB, 1}, {qcaZLIB, 6},
                                          {qcaZLIB, 9}, {qcaBZIP, 1}, {qcaPPM, 1}}) {
        for (const size_t size : {size_t{0}, size_t{1}, size_t{100}, size_t{999}, size_t{1000}, size_t{1001},
                                  size_t{2000}, size_t{20000}, size_t{21000}, size_t{45001}})
            cases.push_back({algorithm, mode, kBlock, size});
        cases.push_back({algorithm, mode, 100000, 70000});
        cases.push_back({algorithm, mode, 100000, 100000});
    }
    for (const bool enciphered : {false, true}) {
        EncryptionInUse.store(enciphered);
        for (const KeptRoomCase& c : cases) {
            SCOPED_TRACE(testing::Message() << "algorithm " << int(c.Algorithm) << ", mode " << int(c.Mode)
                                            << ", block " << c.BlockSize << ", size " << c.Size
                                            << (enciphered ? ", enciphered" : ""));
            const std::vector<uint8_t> value = Data(c.Size, static_cast<uint32_t>(c.Size) + 5);
            const std::vector<uint8_t> expected = ChainOneByOne(value, c.Algorithm, c.Mode, c.BlockSize);
            TQR4MemoryStream under;
            TQR4BLOBDescriptor d;
            {
                TQR4CompressedBLOBStream blob(under, Descriptor(c.Algorithm, c.Mode, c.BlockSize), true, false);
                if (!value.empty()) blob.Write(value.data(), static_cast<int64_t>(value.size()));
                d = blob.BLOBDescriptor();
            }
            ASSERT_EQ(StreamBytes(under), expected);
            TQR4MemoryStream pieces;
            {
                TQR4CompressedBLOBStream blob(pieces, Descriptor(c.Algorithm, c.Mode, c.BlockSize), true, false);
                for (size_t at = 0; at < value.size(); at += 700)
                    blob.Write(value.data() + at, static_cast<int64_t>(std::min<size_t>(700, value.size() - at)));
                EXPECT_EQ(ReadValue(blob), value);
            }
            for (const int64_t spot : {int64_t{20} + 2, int64_t{8}, static_cast<int64_t>(expected.size()) - 1}) {
                if (expected.empty()) break;
                TQR4MemoryStream damaged;
                damaged.Write(expected.data(), static_cast<int64_t>(expected.size()));
                damaged.Buffer()[spot] ^= 0x5A;
                const int32_t code = CodeOneByOne(StreamBytes(damaged), c.Algorithm);
                TQR4CompressedBLOBStream bad(damaged, d, false, false);
                std::vector<uint8_t> out(value.size());
                EXPECT_EQ(Raised([&] { bad.Read(out.data(), static_cast<int64_t>(out.size())); }).Code, code) << spot;
                TQR4CompressedBLOBStream good(under, d, false, false);
                EXPECT_EQ(ReadValue(good), value);
            }
        }
    }
    EncryptionInUse.store(false);
}

// A chain over the 20 headers the stream keeps in itself, cut back below them and grown
// over them again, reads whole at each step and holds the bytes of its blocks made one
// by one.
TEST(QR4CompressedBLOBStream, ChainCutBelowTheKeptHeadersAndGrownAgain) {
    const std::vector<uint8_t> value = Data(30000, 21);
    TQR4MemoryStream under;
    TQR4CompressedBLOBStream blob(under, Descriptor(qcaZLIB, 1, kBlock), true, false);
    blob.Write(value.data(), 25500);
    EXPECT_EQ(blob.Headers().ItemCount, 26);
    for (const int64_t size : {int64_t{19500}, int64_t{3000}, int64_t{21000}, int64_t{0}, int64_t{30000}}) {
        SCOPED_TRACE(size);
        if (size > blob.Size()) {
            const int64_t from = blob.Size();
            blob.SetPosition(from);
            blob.Write(value.data() + from, size - from);
        } else {
            blob.SetSize(size);
        }
        const std::vector<uint8_t> kept(value.begin(), value.begin() + size);
        EXPECT_EQ(ReadValue(blob), kept);
        EXPECT_EQ(blob.Headers().ItemCount, (size + kBlock - 1) / kBlock);
        for (int64_t i = 0; i < blob.Headers().ItemCount; ++i)
            EXPECT_EQ(blob.Headers().Positions[i], i == 0 ? 0
                                                          : blob.Headers().Positions[i - 1] +
                                                                blob.Headers().Items[i - 1].OffsetToNextHeader);
        TQR4CompressedBLOBStream again(under, blob.BLOBDescriptor(), false, false);
        EXPECT_EQ(ReadValue(again), kept);
    }
    EXPECT_EQ(StreamBytes(under), ChainOneByOne(value, qcaZLIB, 1, kBlock));
}

TEST(QR4CompressedBLOBStream, PlainValues) {
    TQR4MemoryStream under;
    under.Write("head", 4);
    TQR4CompressedBLOBStream blob(under, Descriptor(qcaNone, 0, 0, 4), true, false);
    blob.Write("plain bytes", 11);
    EXPECT_EQ(blob.Size(), 11);
    EXPECT_EQ(blob.CompressionRate(), 0.0);
    EXPECT_EQ(under.Size(), 15);
    EXPECT_EQ(ReadValue(blob), (std::vector<uint8_t>{'p', 'l', 'a', 'i', 'n', ' ', 'b', 'y', 't', 'e', 's'}));

    TQR4BLOBDescriptor tooLong = blob.BLOBDescriptor();
    tooLong.UncompressedSize = 50;
    EXPECT_EQ(Raised([&] { TQR4CompressedBLOBStream b(under, tooLong, false, false); }).Code, 10081);
    EXPECT_EQ(Raised([&] { TQR4CompressedBLOBStream b(under, tooLong, false, true); }).Code, 0);
}

}  // namespace
}  // namespace qr4
