// Further cases for the stream layer: refused decompression requests, size
// arithmetic of the PPM capacity, wiping of streams that carried crypto
// parameters, a temporary stream that lives on disk, and the index of a
// compressed chain.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qrd/crypto/streams/QRDBlobStream.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/crypto/streams/QRDCryptoInfoStream.h"
#include "qrd/crypto/streams/QRDTempStreams.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fixed seed gives the same bytes on every run, so a failing comparison can be repeated.
Bytes RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 generator(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(generator());
    return bytes;
}

// Keeps EncryptionInUse at a value for one scope.
class EncryptionFlag {
public:
    // exchange sets the new value and hands back the previous one, which the destructor restores.
    // That also happens when a failed ASSERT leaves the test early, so no later test runs with the
    // changed flag.
    explicit EncryptionFlag(bool on) : FOld(qrd::EncryptionInUse.exchange(on)) {}
    ~EncryptionFlag() { qrd::EncryptionInUse.store(FOld); }

private:
    bool FOld;
};

// ---- Refused decompression requests ----

TEST(CompressionAuditTest, RefusedDecompressionLeavesNoBuffer) {
    // Each row below differs in one argument from a request that succeeds, so a refusal can be put
    // down to that argument.
    Bytes packed;
    int32_t packedSize = 0;
    const Bytes text(2000, 'q');
    ASSERT_TRUE(qrd::CompressBuffer(qrd::qcaZLIB, 6, text.data(), 2000, packed, packedSize));
    const struct {
        const char* Name;
        uint8_t Algorithm;
        const void* Input;
        int32_t InSize;
        int32_t Expected;
    } cases[] = {
        {"algorithm 0", qrd::qcaNone, packed.data(), packedSize, 2000},
        {"algorithm 4", 4, packed.data(), packedSize, 2000},
        {"input size 0", qrd::qcaZLIB, packed.data(), 0, 2000},
        {"negative input size", qrd::qcaZLIB, packed.data(), -1, 2000},
        {"no input", qrd::qcaZLIB, nullptr, packedSize, 2000},
        {"expected size 0", qrd::qcaZLIB, packed.data(), packedSize, 0},
        {"negative expected size", qrd::qcaZLIB, packed.data(), packedSize, -5},
        {"bzip2 over zlib data", qrd::qcaBZIP, packed.data(), packedSize, 2000},
        {"PPM over zlib data", qrd::qcaPPM, packed.data(), packedSize, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Starts with three bytes, so that the checks below can tell a buffer emptied by the call
        // from one that was never filled.
        Bytes out{9, 9, 9};
        // The size goes in as the expected length and comes back as the result, here 0 for a
        // refusal. It is set anew for each row because the previous call has overwritten it.
        int32_t size = c.Expected;
        EXPECT_FALSE(qrd::DecompressBuffer(c.Algorithm, c.Input, c.InSize, out, size));
        EXPECT_EQ(size, 0);
        EXPECT_TRUE(out.empty());
        // Being empty is not enough: clear() would keep the storage, and only a capacity of 0
        // shows that the buffer was given back.
        EXPECT_EQ(out.capacity(), 0u);
    }
    // The good request over the same packed bytes. Without it the refusals above could come from
    // bad packed data.
    Bytes out;
    int32_t size = 2000;
    ASSERT_TRUE(qrd::DecompressBuffer(qrd::qcaZLIB, packed.data(), packedSize, out, size));
    EXPECT_EQ(out, text);
}

// The expected capacity is the size plus a twentieth of it, rounded down, plus 50: 2000 + 100 + 50
// = 2150, while 3 / 20 gives 0 and so 53. For the largest int32_t the sum is 2254857879, which no
// longer fits in 32 bits.
TEST(CompressionAuditTest, PPMCapacityIsCountedIn64Bits) {
    const struct {
        int64_t InSize;
        int64_t Capacity;
    } cases[] = {
        {0, 50},
        {1, 51},
        {3, 53},
        {2000, 2150},
        {std::numeric_limits<int32_t>::max(), 2147483647LL + 107374182LL + 50},
    };
    for (const auto& c : cases) EXPECT_EQ(qrd::PPMEncodeCapacity(c.InSize), c.Capacity) << c.InSize;
}

// ---- Streams that carried secrets ----

// The stream works over a block that is not an engine block: freeing it is
// refused (30001) and the block is left in place, so whether the stream
// wiped it first shows.
TEST(CryptoInfoAuditTest, StreamThatReceivedTheKeyIsWipedWhenFreed) {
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
        // The 16 bytes in front are not given to the stream, and raw[0] is checked at the end to
        // show that the wipe did not reach back to it. The 0xAB fill is nonzero, so an untouched
        // block cannot pass for a wiped one.
        std::vector<uint8_t> raw(16 + 256, 0xAB);
        {
            // The inner scope destroys the stream before the block is examined, while raw owns the
            // memory and outlives it.
            qrd::TQRDMemoryStream s;
            s.SetBuffer(raw.data() + 16, 256);
            qrd::WriteCryptoInfoToStream(info, s, 1, c.SkipKey);
            // Writing the key adds 64 bytes: the position is 99 with it and 35 without.
            EXPECT_EQ(s.Position(), c.SkipKey ? 35 : 99);
            if (!c.SkipKey) {
                // Read through raw rather than the stream: the password's first character at
                // offset 4 proves that the secret lay in this very block before the wipe.
                EXPECT_EQ(raw[16 + 4], 'p');
            }
            try {
                s.SetSize(0);
                ADD_FAILURE() << "a foreign block must be refused";
            } catch (const qrd::EQRDException& e) {
                EXPECT_EQ(e.NativeError, 30001);
            }
        }
        // Looks at all 256 bytes, though at most 99 were written, so the wipe has to cover the
        // whole block and not just the part in use.
        const bool allZero = std::all_of(raw.begin() + 16, raw.end(), [](uint8_t b) { return b == 0; });
        EXPECT_EQ(allZero, c.Wiped);
        EXPECT_EQ(raw[0], 0xAB);
    }
}

// ---- Temporary stream on disk ----

class TemporaryStreamAuditTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(FFolder.Valid());
        // The value is copied into a string because setenv may invalidate the pointer from getenv.
        // An unset variable leaves the optional empty, and TearDown then unsets it again instead
        // of leaving an empty one.
        if (const char* old = ::getenv("TMPDIR")) FOldTmpDir = old;
        ::setenv("TMPDIR", FFolder.Path().c_str(), 1);
    }
    void TearDown() override {
        if (FOldTmpDir)
            ::setenv("TMPDIR", FOldTmpDir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    qrd::TQRDMemoryManagerHolder FMemory;
    platform_test::TempFolder FFolder;
    std::optional<std::string> FOldTmpDir;
};

TEST_F(TemporaryStreamAuditTest, OnDiskReadsAtTheEndAndWritesInTheMiddle) {
    for (const bool enciphered : {false, true}) {
        SCOPED_TRACE(enciphered ? "enciphered" : "plain");
        // Declared before the stream, so the flag keeps its value until the stream has been
        // destroyed.
        EncryptionFlag flag(enciphered);
        qrd::TQRDTemporaryStream s;
        // One byte over the limit is the smallest size that has to go to disk. The next SetSize
        // must leave the stream there.
        s.SetSize(s.MemoryLimit() + 1);
        ASSERT_FALSE(s.InMemory());
        s.SetSize(100000);
        EXPECT_FALSE(s.InMemory());
        const Bytes data = RandomBytes(100000, 31);
        s.Seek(0, platform::soBeginning);
        ASSERT_EQ(s.Write(data.data(), 100000), 100000);

        // The first row starts 10 bytes before the end and asks for 100, so 10 come back; at the
        // end itself 0 do. The last one covers 32760 to 32779 and so runs across offset 32768.
        const struct {
            int64_t At;
            int64_t Count;
            int64_t Got;
        } reads[] = {{100000 - 10, 100, 10}, {100000, 100, 0}, {0, 100, 100}, {32760, 20, 20}};
        for (const auto& r : reads) {
            SCOPED_TRACE(r.At);
            Bytes buffer(static_cast<size_t>(r.Count));
            s.Seek(r.At, platform::soBeginning);
            ASSERT_EQ(s.Read(buffer.data(), r.Count), r.Got);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + r.Got, data.begin() + r.At));
        }

        // Overwriting 10 bytes at 50000 must move the position to 50010 and leave the size alone,
        // so the write neither appends nor cuts off the rest.
        const Bytes patch(10, 0x5E);
        s.Seek(50000, platform::soBeginning);
        ASSERT_EQ(s.Write(patch.data(), 10), 10);
        EXPECT_EQ(s.Size(), 100000);
        EXPECT_EQ(s.Position(), 50010);
        // Reading everything back shows that the bytes on both sides of the patch kept their
        // values, in plain and enciphered mode alike.
        Bytes back(100000);
        s.Seek(0, platform::soBeginning);
        ASSERT_EQ(s.Read(back.data(), 100000), 100000);
        Bytes expected = data;
        std::copy(patch.begin(), patch.end(), expected.begin() + 50000);
        EXPECT_EQ(back, expected);
    }
}

// ---- Index of a compressed chain ----

// The chain's index keeps, per block, the offset of its header in the
// underlying stream; blocks are found by position div BlockSize.
TEST(BlobIndexAuditTest, PositionsAreHeaderOffsetsInTheUnderlyingStream) {
    qrd::TQRDMemoryManagerHolder memory;
    platform::TMemoryStream underlying;
    // The 11 bytes in front make offsets in the underlying stream differ from offsets in the
    // chain, so mixing up the two would show.
    const Bytes prefix(11, 0xEE);
    underlying.WriteBuffer(prefix.data(), 11);
    qrd::TQRDBLOBDescriptor d;
    d.CompressionAlgorithm = qrd::qcaZLIB;
    d.CompressionMode = 6;
    d.BlockSize = 1000;
    d.StartPosition = 11;
    qrd::TQRDCompressedBLOBStream s(underlying, d, true, false);
    // With 1000 bytes to a block, 2500 bytes give blocks of 1000, 1000 and 500, hence the three
    // index entries.
    const Bytes data = RandomBytes(2500, 32);
    ASSERT_EQ(s.Write(data.data(), 2500), 2500);
    const auto& index = s.Headers();
    ASSERT_EQ(index.ItemCount, 3);
    int64_t header = 11;
    // Walks the chain by its own links: the first header is at 11, and each following one at the
    // previous header plus that block's OffsetToNextHeader.
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto at = static_cast<size_t>(i);
        EXPECT_EQ(index.Positions[at], header);
        EXPECT_EQ(index.FindPosition(index.Positions[at]), i);
        // An offset 20 bytes past the header still belongs to block i, so the search is not
        // limited to exact header offsets.
        EXPECT_EQ(index.FindPosition(index.Positions[at] + 20), i);
        header += index.Items[at].OffsetToNextHeader;
    }
    // The last block's link leads to where a fourth header would start, which is the end of the
    // stream.
    EXPECT_EQ(underlying.Size(), header);
}

}  // namespace
