// Further cases for the streams: compressed chains whose headers do not fit the chain,
// and growth of file streams.

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <random>
#include <vector>

#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/crypto/streams/QR4TempFolder.h"
#include "qr4/crypto/streams/QR4BlobStream.h"
#include "qr4/crypto/streams/QR4Streams.h"

namespace qr4 {
namespace {

using test_support::Raised;

constexpr int32_t kBlock = 1000;

std::vector<uint8_t> Data(size_t size) {
    std::vector<uint8_t> out(size);
    std::mt19937 gen(17);
    for (auto& b : out) b = static_cast<uint8_t>('a' + gen() % 6);
    return out;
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

TEST(QR4StreamsAudit, ChainHeadersThatDoNotFit) {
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

// A last block that says it holds more than a block is refused on reading and appending,
// and nothing is copied past the caller's buffer.
TEST(QR4StreamsAudit, OversizedLastBlock) {
    Chain chain;
    BuildChain(chain, {1000, 1001}, -1, 0, 0);
    TQR4CompressedBLOBStream blob(chain.Under, chain.Descriptor, false, false);
    std::vector<uint8_t> out(2001, 0xEE);
    blob.SetPosition(1000);
    const auto read = Raised([&] { blob.Read(out.data(), 1001); });
    EXPECT_EQ(read.Code, 10088);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xEE; }));

    const int64_t before = chain.Under.Size();
    blob.SetPosition(blob.Size());
    const auto append = Raised([&] { blob.Write("x", 1); });
    EXPECT_EQ(append.Code, 10088);
    EXPECT_EQ(chain.Under.Size(), before);
}

// The headers, not the descriptor, give the size: an append fills the real last block.
TEST(QR4StreamsAudit, HeadersGiveTheSizeForAppends) {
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

TEST(QR4StreamsAudit, GrownFileStreamReadsZeros) {
    test_support::ScopedTempFolder folder;
    TQR4FileStream stream(folder.File("grow.bin"), 0xFF00);
    stream.Write("abc", 3);
    stream.SetSize(5000);
    std::vector<uint8_t> all(5000, 0xEE);
    stream.SetPosition(0);
    ASSERT_EQ(stream.Read(all.data(), 5000), 5000);
    EXPECT_EQ(std::memcmp(all.data(), "abc", 3), 0);
    EXPECT_TRUE(std::all_of(all.begin() + 3, all.end(), [](uint8_t b) { return b == 0; }));
}

// A file size limit makes the block writes fail: the stream raises rather than
// reporting a short count. The limit and the signal are restored afterwards.
TEST(QR4StreamsAudit, FailedBlockWriteRaises) {
    test_support::ScopedTempFolder folder;
    TQR4TempFileStream stream(nullptr);
    const std::vector<uint8_t> data = Data(200000);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 40000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto raised = Raised([&] {
        stream.Write(data.data(), 200000);
        stream.SetPosition(0);
        uint8_t probe[10];
        stream.Read(probe, 10);  // forces the cached last block out
    });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(raised.Code, 11698) << raised.Message;
}

}  // namespace
}  // namespace qr4
