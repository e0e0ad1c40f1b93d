// Compression adapter round trips and bounds, the PPM entries, the stream
// forms of strings, Booleans and crypto parameters, and the file routines.

#include <bzlib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDCompression.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/common/AllocationCap.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/crypto/streams/StreamTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using qrd::stream_test::RandomBytes;

// Builds compressible text from eight short words. The generator has a fixed seed, so equal sizes
// give equal bytes in each run and a failure can be repeated. The loop may run past the size by
// part of a word, and the copy cuts that off.
Bytes TextCorpus(size_t size) {
    static const std::string words[] = {"the ", "quick ", "table ", "index ", "record ", "value ", "field ", "\r\n"};
    std::mt19937 gen(7);
    std::string s;
    while (s.size() < size) s += words[gen() % 8];
    return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(size));
}

// Builds 32-byte records: bytes 0 to 3 hold the record number with the low byte first, bytes 4 to
// 11 hold letters, and the other 20 stay zero. Byte 37, for example, is record 1, field byte 5,
// and becomes 'A' + 6 = 'G'.
Bytes RecordCorpus(size_t size) {
    Bytes b(size, 0);
    for (size_t i = 0; i < size; ++i) {
        const size_t r = i / 32, f = i % 32;
        if (f < 4) b[i] = static_cast<uint8_t>(r >> (8 * f));
        else if (f < 12) b[i] = static_cast<uint8_t>('A' + (r + f) % 26);
    }
    return b;
}

// Gives the compressed bytes, or an empty vector when the adapter refuses. Callers that need a
// stream therefore check that the result is not empty. On success the reported size must equal the
// vector's size, since the adapter returns both.
Bytes Compress(uint8_t algorithm, uint8_t mode, const Bytes& in) {
    Bytes out;
    // The -1 is no valid size, so a success that leaves the size unwritten fails the comparison
    // below.
    int32_t size = -1;
    if (!qrd::CompressBuffer(algorithm, mode, in.data(), static_cast<int32_t>(in.size()), out, size)) return {};
    EXPECT_EQ(static_cast<size_t>(size), out.size());
    return out;
}

// Wraps the adapter's size argument, which goes in as the upper bound and comes back as the real
// size. A larger bound can thus succeed with a shorter result. After a refusal both the size and
// the buffer must be empty, and this is checked here for each test that decompresses through this
// helper.
bool Decompress(uint8_t algorithm, const Bytes& in, int32_t expected, Bytes& out) {
    int32_t size = expected;
    const bool ok = qrd::DecompressBuffer(algorithm, in.data(), static_cast<int32_t>(in.size()), out, size);
    EXPECT_EQ(static_cast<size_t>(size), out.size());
    if (!ok) {
        EXPECT_EQ(size, 0);
        EXPECT_TRUE(out.empty());
    }
    return ok;
}

// ---- Round trips ----

TEST(QRDCompression, RoundTripsEveryAlgorithmAndMode) {
    const struct {
        const char* Name;
        Bytes Data;
    } corpora[] = {
        {"text", TextCorpus(3000)},
        {"records", RecordCorpus(3000)},
        {"random", RandomBytes(2000, 1)},
        {"one byte", Bytes{0x5A}},
        {"64 KiB", TextCorpus(65536)},
    };
    // The lowest mode differs: zlib accepts 0, which stores the data, while bzip2 and PPM start at
    // 1. The modes just outside these ranges are covered by the test of refused requests.
    const struct {
        uint8_t Algorithm;
        uint8_t FirstMode;
        uint8_t LastMode;
    } algorithms[] = {{qrd::qcaZLIB, 0, 9}, {qrd::qcaBZIP, 1, 9}, {qrd::qcaPPM, 1, 9}};
    for (const auto& a : algorithms) {
        for (int mode = a.FirstMode; mode <= a.LastMode; ++mode) {
            for (const auto& c : corpora) {
                SCOPED_TRACE(testing::Message() << "algorithm " << int(a.Algorithm) << " mode " << mode << " "
                                                << c.Name);
                const Bytes packed = Compress(a.Algorithm, static_cast<uint8_t>(mode), c.Data);
                ASSERT_FALSE(packed.empty());
                Bytes back;
                ASSERT_TRUE(Decompress(a.Algorithm, packed, static_cast<int32_t>(c.Data.size()), back));
                EXPECT_EQ(back, c.Data);
            }
        }
    }
}

// Checks both directions against the libraries: they must read what the adapter writes, and the
// adapter must read what they write. A round trip through the adapter alone would not notice a
// private header or a changed framing, because both of its halves would agree on it.
TEST(QRDCompression, AdapterAndLibraryReadEachOther) {
    const Bytes data = TextCorpus(20000);
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        const Bytes packed = Compress(qrd::qcaZLIB, static_cast<uint8_t>(level), data);
        Bytes direct(data.size());
        uLongf directSize = direct.size();
        ASSERT_EQ(uncompress(direct.data(), &directSize, packed.data(), packed.size()), Z_OK);
        EXPECT_EQ(Bytes(direct.begin(), direct.begin() + static_cast<std::ptrdiff_t>(directSize)), data);
        // compressBound gives the worst-case size for compress2, so Z_BUF_ERROR cannot come from a
        // short buffer, even at level 0, where the output is larger than the input.
        Bytes lib(compressBound(data.size()));
        uLongf libSize = lib.size();
        ASSERT_EQ(compress2(lib.data(), &libSize, data.data(), data.size(), level), Z_OK);
        lib.resize(libSize);
        Bytes back;
        ASSERT_TRUE(Decompress(qrd::qcaZLIB, lib, static_cast<int32_t>(data.size()), back));
        EXPECT_EQ(back, data);
    }
    for (int block = 1; block <= 9; ++block) {
        SCOPED_TRACE(block);
        const Bytes packed = Compress(qrd::qcaBZIP, static_cast<uint8_t>(block), data);
        Bytes direct(data.size());
        unsigned directSize = static_cast<unsigned>(direct.size());
        // The bzip2 interface takes its source as a non-const char pointer although it only reads
        // it, hence the const_cast. The two closing zeros choose the normal decompression method
        // and no messages.
        ASSERT_EQ(BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(direct.data()), &directSize,
                                             const_cast<char*>(reinterpret_cast<const char*>(packed.data())),
                                             static_cast<unsigned>(packed.size()), 0, 0),
                  BZ_OK);
        EXPECT_EQ(directSize, data.size());
        // The bzip2 library asks for room of the input size plus one percent plus 600 bytes to be
        // sure of fitting the result. For 20000 bytes that is 20000 + 200 + 600 = 20800.
        Bytes lib(data.size() + data.size() / 100 + 600);
        unsigned libSize = static_cast<unsigned>(lib.size());
        ASSERT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(lib.data()), &libSize,
                                           const_cast<char*>(reinterpret_cast<const char*>(data.data())),
                                           static_cast<unsigned>(data.size()), block, 0, 0),
                  BZ_OK);
        lib.resize(libSize);
        Bytes back;
        ASSERT_TRUE(Decompress(qrd::qcaBZIP, lib, static_cast<int32_t>(data.size()), back));
        EXPECT_EQ(back, data);
    }
}

TEST(QRDCompression, RefusedRequestsReturnFalse) {
    const Bytes data = TextCorpus(1000);
    // Each row breaks one thing only: the algorithm, the input size or the mode. The same data
    // with size 1000 and a mode in range would be accepted.
    const struct {
        const char* Name;
        uint8_t Algorithm;
        uint8_t Mode;
        int32_t InSize;
    } cases[] = {
        {"algorithm 0", qrd::qcaNone, 5, 1000}, {"algorithm 4", 4, 5, 1000},   {"input size 0", qrd::qcaZLIB, 5, 0},
        {"negative input", qrd::qcaZLIB, 5, -1}, {"zlib mode 10", qrd::qcaZLIB, 10, 1000},
        {"bzip2 mode 0", qrd::qcaBZIP, 0, 1000}, {"bzip2 mode 10", qrd::qcaBZIP, 10, 1000},
        {"PPM mode 0", qrd::qcaPPM, 0, 1000},    {"PPM mode 10", qrd::qcaPPM, 10, 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The outputs start with old content, so the refusal has to clear them actively. The
        // capacity check further down is stricter than the check for emptiness: clear() would
        // leave the memory allocated, but a refused call must hold none.
        Bytes out{1, 2, 3};
        int32_t size = 77;
        EXPECT_FALSE(qrd::CompressBuffer(c.Algorithm, c.Mode, data.data(), c.InSize, out, size));
        EXPECT_EQ(size, 0);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(out.capacity(), 0u);
    }
    Bytes out;
    int32_t size = 100;
    EXPECT_FALSE(qrd::DecompressBuffer(qrd::qcaNone, data.data(), 1000, out, size));
    // The size has to be set again because the failed call above wrote 0 into it. Without this the
    // next call would be refused for its bound of 0, and the input size of 0 would go untested.
    size = 100;
    EXPECT_FALSE(qrd::DecompressBuffer(qrd::qcaZLIB, data.data(), 0, out, size));
}

TEST(QRDCompression, ZlibModeZeroStores) {
    const Bytes data = RandomBytes(500, 3);
    const Bytes packed = Compress(qrd::qcaZLIB, 0, data);
    ASSERT_GE(packed.size(), 2u);
    // These are the two bytes of a zlib header. 0x78 means deflate with a 32 KiB window, and 0x01
    // marks the fastest level class and makes the pair a multiple of 31: 0x7801 = 30721 = 31 *
    // 991.
    EXPECT_EQ(packed[0], 0x78);
    EXPECT_EQ(packed[1], 0x01);
    // Stored blocks keep the data as it is, and the header, block headers and checksum come on
    // top, so the result must be longer than the 500 input bytes.
    EXPECT_GT(packed.size(), data.size());
}

TEST(QRDCompression, CutStreamsFail) {
    const Bytes data = TextCorpus(10000);
    for (uint8_t algorithm : {uint8_t(qrd::qcaZLIB), uint8_t(qrd::qcaBZIP)}) {
        SCOPED_TRACE(int(algorithm));
        Bytes packed = Compress(algorithm, 6, data);
        // Half of the stream has neither its end marker nor its closing checksum. The decompressor
        // must report this as a failure and not return the part it could already decode; the
        // helper also checks that no such part is left in the buffer.
        packed.resize(packed.size() / 2);
        Bytes out;
        EXPECT_FALSE(Decompress(algorithm, packed, static_cast<int32_t>(data.size()), out));
    }
}

// ---- Decompression bound ----

TEST(QRDCompression, ExpectedSizeBoundsTheOutput) {
    const Bytes data = TextCorpus(5000);
    for (uint8_t algorithm : {uint8_t(qrd::qcaZLIB), uint8_t(qrd::qcaBZIP), uint8_t(qrd::qcaPPM)}) {
        SCOPED_TRACE(int(algorithm));
        const Bytes packed = Compress(algorithm, 3, data);
        Bytes out;
        // One byte too few must refuse the whole result, not cut it to 4999 bytes. A bound of 0 is
        // refused as well and does not mean "no limit".
        EXPECT_FALSE(Decompress(algorithm, packed, static_cast<int32_t>(data.size()) - 1, out));
        EXPECT_FALSE(Decompress(algorithm, packed, 0, out));
        // A larger bound gives the real, shorter size.
        ASSERT_TRUE(Decompress(algorithm, packed, static_cast<int32_t>(data.size()) + 100, out));
        EXPECT_EQ(out, data);
    }
}

TEST(QRDCompression, ZeroBombIsRefused) {
    // The 16 MiB of zeros shrink to a tiny stream, so the input size gives no warning of the
    // output size. The bound of 1 MiB is a sixteenth of the real size, and decompression has to
    // stop there.
    const Bytes zeros(16 * 1024 * 1024, 0);
    for (uint8_t algorithm : {uint8_t(qrd::qcaZLIB), uint8_t(qrd::qcaBZIP)}) {
        SCOPED_TRACE(int(algorithm));
        const Bytes packed = Compress(algorithm, 9, zeros);
        ASSERT_FALSE(packed.empty());
        Bytes out;
        EXPECT_FALSE(Decompress(algorithm, packed, 1024 * 1024, out));
    }
}

// The expected size is only a bound: an expected size that lies takes no
// memory, a larger one gives the real size for the caller to compare, a
// smaller one and data of another algorithm are refused.
TEST(QRDCompression, ExpectedSizeThatLiesTakesNoMemory) {
    const Bytes data = TextCorpus(70000);
    const int32_t real = static_cast<int32_t>(data.size());
    const struct {
        uint8_t Algorithm;
        uint8_t Mode;
        uint8_t Other;  // an algorithm that cannot read the data
    } kinds[] = {{qrd::qcaZLIB, 6, qrd::qcaPPM}, {qrd::qcaBZIP, 9, qrd::qcaZLIB}, {qrd::qcaPPM, 3, qrd::qcaBZIP}};
    const struct {
        const char* Name;
        int32_t Expected;
        bool Other;
        bool Ok;
    } cases[] = {
        {"huge", 0x7FFFFFFF, false, true},     {"one more", real + 1, false, true},
        {"one less", real - 1, false, false},   {"other algorithm", real, true, false},
        {"other algorithm, huge", 0x7FFFFFFF, true, false},
    };
    for (const auto& kind : kinds) {
        const Bytes packed = Compress(kind.Algorithm, kind.Mode, data);
        ASSERT_FALSE(packed.empty());
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "algorithm " << int(kind.Algorithm) << ", " << c.Name);
            Bytes out;
            // The bound 0x7FFFFFFF would be a buffer of nearly 2 GiB if it were allocated up
            // front. The largest single allocation must stay under the cap in the successful rows
            // too, so output room has to follow the data really decoded, not the number the caller
            // passes.
            common::test::LargestAllocation largest;
            EXPECT_EQ(Decompress(c.Other ? kind.Other : kind.Algorithm, packed, c.Expected, out), c.Ok);
            EXPECT_LE(largest.Largest(), common::test::kSmallAllocationCap);
            if (c.Ok) {
                EXPECT_EQ(out, data);
            }
        }
    }
}

// A compressor kept for a run of buffers gives, buffer after buffer, the bytes
// CompressBuffer gives, into a room that only grows; it fails where
// CompressBuffer fails, the test hook included, and goes on after a failure.
TEST(QRDCompression, BufferCompressorGivesTheBytesOfCompressBuffer) {
    // A large input comes first and shorter ones follow, down to a single byte. State left over
    // from the previous buffer, such as old window contents, would then change the bytes of a
    // later one.
    const std::vector<std::vector<uint8_t>> inputs = {TextCorpus(102400), RandomBytes(30000, 3), {0x41}, TextCorpus(5000)};
    const struct {
        uint8_t Algorithm, Mode;
    } kinds[] = {{qrd::qcaZLIB, 0}, {qrd::qcaZLIB, 1}, {qrd::qcaZLIB, 6}, {qrd::qcaZLIB, 9},
                 {qrd::qcaBZIP, 1}, {qrd::qcaBZIP, 9}, {qrd::qcaPPM, 2}};
    for (const auto& kind : kinds) {
        qrd::TQRDBufferCompressor compressor(kind.Algorithm, kind.Mode);
        std::vector<uint8_t> room;
        // The second pass repeats the inputs with a compressor and a room that have already been
        // used, so the first buffer is tested in that condition too.
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < inputs.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "algorithm " << int(kind.Algorithm) << " mode " << int(kind.Mode)
                                                << ", input " << i << ", pass " << pass);
                const auto size = static_cast<int32_t>(inputs[i].size());
                std::vector<uint8_t> expected;
                int32_t expectedSize = 0;
                ASSERT_TRUE(qrd::CompressBuffer(kind.Algorithm, kind.Mode, inputs[i].data(), size, expected, expectedSize));
                const size_t roomBefore = room.size();
                int32_t outSize = -1;
                ASSERT_TRUE(compressor.Compress(inputs[i].data(), size, room, outSize));
                ASSERT_EQ(outSize, expectedSize);
                // The room can be longer than the result because it never shrinks, so only the
                // first expectedSize bytes count. Comparing the two vectors as a whole would fail
                // on old bytes behind the result.
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), room.begin()));
                EXPECT_GE(room.size(), roomBefore);
            }
        }
        int32_t outSize = -1;
        // The hook makes one compression fail. The same input must succeed right after it, which
        // shows that the failure is used up and that the compressor needs no rebuilding.
        qrd::FailNextCompressBuffer();
        EXPECT_FALSE(compressor.Compress(inputs[0].data(), static_cast<int32_t>(inputs[0].size()), room, outSize));
        EXPECT_EQ(outSize, 0);
        EXPECT_TRUE(compressor.Compress(inputs[0].data(), static_cast<int32_t>(inputs[0].size()), room, outSize));
        // A null input with a positive size and a valid input with size 0 are both refused. The
        // successful call before them left a real size in outSize, so the 0 checked at the end
        // must come from the refusal.
        EXPECT_FALSE(compressor.Compress(nullptr, 10, room, outSize));
        EXPECT_FALSE(compressor.Compress(inputs[0].data(), 0, room, outSize));
        EXPECT_EQ(outSize, 0);
    }
    const std::vector<uint8_t>& in = inputs[0];
    // A bad algorithm or mode does not show at construction; it shows when Compress returns false.
    // The pairs cover no algorithm, modes outside the range of each known algorithm, and the
    // unknown algorithm 9.
    for (const auto& [algorithm, mode] : {std::pair<uint8_t, uint8_t>{qrd::qcaNone, 0}, {qrd::qcaZLIB, 10},
                                          {qrd::qcaBZIP, 0}, {qrd::qcaPPM, 10}, {9, 1}}) {
        qrd::TQRDBufferCompressor compressor(algorithm, mode);
        std::vector<uint8_t> room;
        int32_t outSize = -1;
        EXPECT_FALSE(compressor.Compress(in.data(), static_cast<int32_t>(in.size()), room, outSize))
            << int(algorithm) << " mode " << int(mode);
        EXPECT_EQ(outSize, 0);
    }
}

// Decompressing into the caller's room: the exact room and a larger one take
// the data, one byte less, another algorithm's data, a damaged stream, no room
// and an unknown algorithm are refused, and nothing is written past the room.
TEST(QRDCompression, DecompressIntoFillsTheCallersRoomOnly) {
    const Bytes data = TextCorpus(70000);
    const int32_t real = static_cast<int32_t>(data.size());
    const struct {
        uint8_t Algorithm;
        uint8_t Mode;
        uint8_t Other;  // an algorithm that cannot read the data
    } kinds[] = {{qrd::qcaZLIB, 6, qrd::qcaPPM}, {qrd::qcaBZIP, 9, qrd::qcaZLIB}, {qrd::qcaPPM, 3, qrd::qcaBZIP}};
    const struct {
        const char* Name;
        int32_t Capacity;
        bool Other, Damaged, Ok;
    } cases[] = {
        {"exact room", real, false, false, true},      {"larger room", real + 100, false, false, true},
        {"one byte short", real - 1, false, false, false}, {"other algorithm", real, true, false, false},
        {"damaged", real, false, true, false},         {"no room", 0, false, false, false},
    };
    constexpr uint8_t Guard = 0xA5;
    for (const auto& kind : kinds) {
        const Bytes packed = Compress(kind.Algorithm, kind.Mode, data);
        ASSERT_FALSE(packed.empty());
        const auto packedSize = static_cast<int32_t>(packed.size());
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "algorithm " << int(kind.Algorithm) << ", " << c.Name);
            Bytes in = packed;
            // Flipping bits of one byte in the middle leaves the header and the length intact, so
            // the fault can only be found while decoding or by a check on the decoded data.
            if (c.Damaged) in[in.size() / 2] ^= 0x5A;
            // The 64 guard bytes behind the stated capacity catch an overrun. They also keep the
            // pointer valid in the "no room" row, so that refusal is due to the capacity of 0 and
            // not to a null pointer.
            Bytes room(static_cast<size_t>(c.Capacity) + 64, Guard);
            int32_t size = -1;
            EXPECT_EQ(qrd::DecompressBufferInto(c.Other ? kind.Other : kind.Algorithm, in.data(), packedSize,
                                                room.data(), c.Capacity, size),
                      c.Ok);
            // The larger room must still report 70000, the real size and not the capacity. The
            // refused rows must overwrite the -1 with 0.
            EXPECT_EQ(size, c.Ok ? real : 0);
            if (c.Ok) {
                EXPECT_TRUE(std::equal(data.begin(), data.end(), room.begin()));
            }
            // The check starts at the capacity, not at the real size. The 100 spare bytes of the
            // larger room belong to the caller's room, so the decoder may use them, but the guard
            // behind them must be untouched after success and failure alike.
            for (size_t i = static_cast<size_t>(c.Capacity); i < room.size(); ++i) ASSERT_EQ(room[i], Guard) << i;
        }
        int32_t size = -1;
        Bytes room(data.size());
        EXPECT_FALSE(qrd::DecompressBufferInto(qrd::qcaNone, packed.data(), packedSize, room.data(), real, size));
        EXPECT_FALSE(qrd::DecompressBufferInto(9, packed.data(), packedSize, room.data(), real, size));
        EXPECT_FALSE(qrd::DecompressBufferInto(kind.Algorithm, nullptr, packedSize, room.data(), real, size));
        EXPECT_FALSE(qrd::DecompressBufferInto(kind.Algorithm, packed.data(), 0, room.data(), real, size));
        EXPECT_EQ(size, 0);
    }
}

// ---- PPM ----

TEST(QRDCompression, PPMParameterWordByMode) {
    // A PPM stream opens with a four-byte parameter word that depends on the mode. The high half
    // of the second byte is the variant and is 6 in each row (0x60, 0x66, 0x61). PPMDecode gets no
    // mode argument, so it has to take its settings from this word.
    const struct {
        uint8_t Mode;
        Bytes Word;
    } cases[] = {{1, {0x11, 0x60, 0x00, 0x00}}, {9, {0x3F, 0x66, 0x00, 0x00}}, {5, {0xD6, 0x61, 0x00, 0x00}}};
    const Bytes abc = {'a', 'b', 'c'};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        const Bytes packed = Compress(qrd::qcaPPM, c.Mode, abc);
        ASSERT_GE(packed.size(), 4u);
        EXPECT_EQ(Bytes(packed.begin(), packed.begin() + 4), c.Word);
        uint8_t out[3] = {};
        EXPECT_EQ(qrd::PPMDecode(packed.data(), static_cast<int32_t>(packed.size()), out, 3), 3);
        EXPECT_EQ(Bytes(out, out + 3), abc);
    }
}

TEST(QRDCompression, PPMRefusesOtherVariants) {
    const Bytes abc = {'a', 'b', 'c'};
    Bytes packed = Compress(qrd::qcaPPM, 1, abc);
    // Only the high four bits change, from 6 to 7, so 0x60 becomes 0x70 and the rest of the word
    // stays valid. The decoder must then return 0, as another variant would read the same code
    // differently.
    packed[1] = static_cast<uint8_t>((packed[1] & 0x0F) | 0x70);  // variant bits 7
    uint8_t out[16] = {};
    EXPECT_EQ(qrd::PPMDecode(packed.data(), static_cast<int32_t>(packed.size()), out, 16), 0);
}

TEST(QRDCompression, PPMDecodeBound) {
    const Bytes abc = {'a', 'b', 'c'};
    const Bytes packed = Compress(qrd::qcaPPM, 2, abc);
    for (int32_t bound : {1, 2, 3, 4, 1000}) {
        SCOPED_TRACE(bound);
        // An exact heap block, so a write past the bound is caught.
        auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(bound));
        const int32_t got = qrd::PPMDecode(packed.data(), static_cast<int32_t>(packed.size()), out.get(), bound);
        // The result is all or nothing: bounds 1 and 2 give 0 and not a shortened text, while 3, 4
        // and 1000 all give the real length of 3.
        EXPECT_EQ(got, bound < 3 ? 0 : 3);
    }
}

TEST(QRDCompression, PPMEncoderCapacity) {
    const Bytes data = TextCorpus(2000);
    const Bytes packed = Compress(qrd::qcaPPM, 4, data);
    ASSERT_FALSE(packed.empty());
    // The room is one byte smaller than a result known for this text, and the encoder must answer
    // 0 instead of returning a cut stream. The exact heap block lets a memory checker notice a
    // write past its end.
    const auto small = static_cast<int32_t>(packed.size()) - 1;
    auto out = std::make_unique<uint8_t[]>(static_cast<size_t>(small));
    EXPECT_EQ(qrd::PPMEncode(data.data(), 2000, out.get(), small, 5, 16), 0);
    EXPECT_EQ(qrd::PPMEncodeCapacity(2000), 2150);
}

TEST(QRDCompression, PPMRandomCodeStaysInBounds) {
    for (uint32_t seed : {1u, 2u, 3u, 42u, 1234u, 99999u}) {
        SCOPED_TRACE(seed);
        Bytes packed = RandomBytes(300, seed);
        // The random bytes get the parameter word of mode 1, as listed in the test of parameter
        // words. Without it most seeds would be refused at the word and the decoder would never
        // run on the random code.
        packed[0] = 0x11;
        packed[1] = 0x60;
        packed[2] = 0x00;
        packed[3] = 0x00;
        Bytes out;
        int32_t size = 64;
        // Random code may happen to decode or may be refused, and both are accepted. What counts
        // is that a success reports no more than the 64 bytes allowed.
        const bool ok = qrd::DecompressBuffer(qrd::qcaPPM, packed.data(), 300, out, size);
        if (ok) {
            EXPECT_LE(size, 64);
        }
    }
}

// Runs two PPM round trips at once with different data and different modes. Model state shared
// between calls would mix the two and damage at least one result, so each call needs its own.
TEST(QRDCompression, PPMTwoThreadsAtOnce) {
    const Bytes a = TextCorpus(30000);
    const Bytes b = RecordCorpus(30000);
    bool okA = false;
    bool okB = false;
    // The flag is set only after both rounds have matched, so an early return leaves it false. The
    // threads report through these flags, and the main thread reads them after join, which makes
    // the read free of a race.
    auto work = [](const Bytes& data, uint8_t mode, bool& ok) {
        for (int i = 0; i < 2; ++i) {
            Bytes packed;
            int32_t size = 0;
            if (!qrd::CompressBuffer(qrd::qcaPPM, mode, data.data(), static_cast<int32_t>(data.size()), packed, size))
                return;
            Bytes back;
            size = static_cast<int32_t>(data.size());
            if (!qrd::DecompressBuffer(qrd::qcaPPM, packed.data(), static_cast<int32_t>(packed.size()), back, size))
                return;
            if (back != data) return;
        }
        ok = true;
    };
    // std::thread copies its arguments, so the data and the flag need cref and ref. Without
    // std::ref the call would not compile, since a copy cannot bind to bool&.
    std::thread t1(work, std::cref(a), uint8_t{1}, std::ref(okA));
    std::thread t2(work, std::cref(b), uint8_t{9}, std::ref(okB));
    t1.join();
    t2.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
}

// ---- Algorithm names ----

TEST(QRDCompression, AlgorithmNames) {
    // Names are matched without regard to case, as "bzip", "ZLib" and "ppm" show. An unknown name
    // such as "lzma" gives qcaNone, just as "none" does, so a caller cannot tell the two apart by
    // the result.
    const struct {
        const char* Name;
        qrd::TQRDCompressionAlgorithm Algorithm;
    } cases[] = {{"bzip", qrd::qcaBZIP}, {"lzma", qrd::qcaNone}, {"ZLib", qrd::qcaZLIB},
                 {"ppm", qrd::qcaPPM},   {"", qrd::qcaNone},     {"none", qrd::qcaNone}};
    for (const auto& c : cases) EXPECT_EQ(qrd::StrToCompressionAlgorithm(c.Name), c.Algorithm) << c.Name;
    EXPECT_EQ(qrd::CompressionAlgorithmToStr(qrd::qcaPPM), "PPM");
    EXPECT_EQ(qrd::CompressionAlgorithmToStr(qrd::qcaNone), "NONE");
    EXPECT_EQ(qrd::CompressionAlgorithmToStr(static_cast<qrd::TQRDCompressionAlgorithm>(9)), "");
}

// ---- Refused decompression requests and the PPM capacity ----

TEST(QRDCompression, RefusedDecompressionLeavesNoBuffer) {
    Bytes packed;
    int32_t packedSize = 0;
    const Bytes text(2000, 'q');
    ASSERT_TRUE(qrd::CompressBuffer(qrd::qcaZLIB, 6, text.data(), 2000, packed, packedSize));
    // Each row changes one argument of a call that otherwise works, or names an algorithm that
    // cannot read zlib data. The valid call at the end of the test proves that the packed data
    // itself is good.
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
        Bytes out{9, 9, 9};
        int32_t size = c.Expected;
        EXPECT_FALSE(qrd::DecompressBuffer(c.Algorithm, c.Input, c.InSize, out, size));
        EXPECT_EQ(size, 0);
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(out.capacity(), 0u);
    }
    Bytes out;
    int32_t size = 2000;
    ASSERT_TRUE(qrd::DecompressBuffer(qrd::qcaZLIB, packed.data(), packedSize, out, size));
    EXPECT_EQ(out, text);
}

TEST(QRDCompression, PPMCapacityIsCountedIn64Bits) {
    // The capacity is the input size plus a twentieth of it, rounded down, plus 50. For 2000 that
    // is 2000 + 100 + 50 = 2150, and for 3 the twentieth is 0, which leaves 53. The last row gives
    // 2254857879, above the int32_t maximum of 2147483647, so 32-bit arithmetic would overflow
    // there.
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

}  // namespace
