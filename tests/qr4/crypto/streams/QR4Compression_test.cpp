// The compression adapter, the PPM entries, algorithm names, file existence and
// temporary file names of the older engine.

#include "qr4/crypto/streams/QR4Compression.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/compress/PPMd.h"
#include "common/compress/Zlib.h"
#include "platform/text/Unicode.h"
#include "qr4/crypto/streams/QR4BZip2D.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/crypto/streams/QR4Zlib.h"
#include "tests/common/AllocationCap.h"
#include "tests/qr4/crypto/streams/QR4TempFolder.h"

namespace qr4 {
namespace {

// Appends whole words drawn by a generator with a fixed seed until the size is reached or passed,
// so a given size gives the same bytes on each call. With only eight words the text repeats
// heavily and compresses well. The modulus 8 must match the number of words in the table.
std::vector<uint8_t> TextData(size_t size) {
    static const char* words[] = {"table ", "index ", "record ", "value ", "select ", "from ", "where ", "blob\n"};
    std::vector<uint8_t> out;
    std::mt19937 gen(7);
    while (out.size() < size) {
        const char* w = words[gen() % 8];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // The last word may run past the requested size; the cut here makes the length exact, so
    // TextData(1) is the first letter of a word.
    out.resize(size);
    return out;
}

// Takes the low byte of each draw, which leaves a compressor next to nothing to shorten. The fixed
// default seed makes a failure repeatable.
std::vector<uint8_t> RandomData(size_t size, uint32_t seed = 11) {
    std::vector<uint8_t> out(size);
    std::mt19937 gen(seed);
    for (auto& b : out) b = static_cast<uint8_t>(gen());
    return out;
}

// The view ends before the literal's closing zero, so "abc" gives three bytes.
std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// ---- Refusals ----

struct Refusal {
    const char* Name;
    uint8_t Algorithm;
    uint8_t Mode;
    // Passed in place of the real length of the three-byte input, so the row with 0 still hands
    // over a valid pointer.
    int32_t InSize;
    bool Untouched;  // OutBuffer left as it was
};

// Two kinds of refusal are told apart here: algorithm 0 and empty input return before the output
// vector is touched, while an unknown algorithm or a mode out of range promises only a false
// result and a size of 0.
TEST(QR4CompressBuffer, RefusesWithFalse) {
    // The bad modes lie just outside the ranges the round trips below use: zlib takes 0 to 9,
    // bzip2 and PPM take 1 to 9, so 0 is refused only for the last two.
    const Refusal cases[] = {
        {"algorithm 0", qcaNone, 6, 3, true},  {"InSize 0", qcaZLIB, 6, 0, true},
        {"algorithm 4", 4, 6, 3, false},       {"zlib mode 10", qcaZLIB, 10, 3, false},
        {"bzip2 mode 0", qcaBZIP, 0, 3, false}, {"bzip2 mode 10", qcaBZIP, 10, 3, false},
        {"PPM mode 0", qcaPPM, 0, 3, false},   {"PPM mode 10", qcaPPM, 10, 3, false},
    };
    const std::vector<uint8_t> in = Bytes("abc");
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> out = {9, 9};
        // Starts at a value no refusal may leave behind, so the check for 0 proves that the call
        // wrote it.
        int32_t outSize = 77;
        EXPECT_FALSE(CompressBuffer(c.Algorithm, c.Mode, in.data(), c.InSize, out, outSize));
        EXPECT_EQ(outSize, 0);
        if (c.Untouched) {
            EXPECT_EQ(out, (std::vector<uint8_t>{9, 9}));
        }
    }
}

// The hook is used up by the call it fails: the same input is refused once and then accepted.
// Unlike the early refusals above, the hooked failure empties a vector that held data.
TEST(QR4CompressBuffer, FaultHookFailsTheNextCallOnly) {
    const std::vector<uint8_t> in = TextData(1000);
    std::vector<uint8_t> out{1, 2, 3};
    int32_t outSize = 7;
    FailNextCompressBuffer();
    EXPECT_FALSE(CompressBuffer(qcaZLIB, 6, in.data(), static_cast<int32_t>(in.size()), out, outSize));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(outSize, 0);
    EXPECT_TRUE(CompressBuffer(qcaZLIB, 6, in.data(), static_cast<int32_t>(in.size()), out, outSize));
    // On success the vector is cut to the packed length, so callers may use either number.
    // TQR4BufferCompressor keeps a longer room instead, and there only the size counts.
    EXPECT_EQ(static_cast<size_t>(outSize), out.size());
}

TEST(QR4DecompressBuffer, RefusesAlgorithmZeroAndEmptyInputUntouched) {
    const std::vector<uint8_t> in = Bytes("abc");
    // The size argument works both ways: it goes in as the expected length, here 3, and comes back
    // as the produced length, 0 after a refusal.
    for (const auto& [alg, size] : {std::pair<uint8_t, int32_t>{qcaNone, 3}, {qcaZLIB, 0}}) {
        std::vector<uint8_t> out = {5};
        int32_t outSize = 3;
        EXPECT_FALSE(DecompressBuffer(alg, in.data(), size, out, outSize));
        EXPECT_EQ(outSize, 0);
        EXPECT_EQ(out, std::vector<uint8_t>{5});
    }
}

// ---- Round trips ----

TEST(QR4CompressBuffer, RoundTripsEveryAlgorithmAndMode) {
    struct Input {
        const char* Name;
        std::vector<uint8_t> Data;
    };
    // One byte is the smallest input accepted, the text shrinks, and the random bytes can make the
    // packed form longer than the input, which the output room has to allow for.
    const Input inputs[] = {{"1 byte", {0x41}}, {"100 KiB text", TextData(102400)}, {"100 KiB random", RandomData(102400)}};
    struct Range {
        uint8_t Algorithm, First, Last;
    };
    // Both ends are included, which makes 10 + 9 + 9 = 28 modes and, with three inputs each, 84
    // round trips.
    const Range ranges[] = {{qcaZLIB, 0, 9}, {qcaBZIP, 1, 9}, {qcaPPM, 1, 9}};
    for (const Range& r : ranges)
        for (uint8_t mode = r.First; mode <= r.Last; ++mode)
            for (const Input& input : inputs) {
                SCOPED_TRACE(testing::Message() << CompressionAlgorithmToStr(static_cast<TQR4CompressionAlgorithm>(r.Algorithm))
                                                << " mode " << int(mode) << ", " << input.Name);
                std::vector<uint8_t> packed;
                int32_t packedSize = 0;
                const auto inSize = static_cast<int32_t>(input.Data.size());
                ASSERT_TRUE(CompressBuffer(r.Algorithm, mode, input.Data.data(), inSize, packed, packedSize));
                ASSERT_EQ(packedSize, static_cast<int32_t>(packed.size()));
                std::vector<uint8_t> unpacked;
                // Must hold the expected length before the call, because DecompressBuffer reads it
                // as the upper bound of its output; leaving it 0 would make the call fail.
                int32_t unpackedSize = inSize;
                ASSERT_TRUE(DecompressBuffer(r.Algorithm, packed.data(), packedSize, unpacked, unpackedSize));
                EXPECT_EQ(unpackedSize, inSize);
                EXPECT_EQ(unpacked, input.Data);
            }
}

TEST(QR4CompressBuffer, ZlibKnownBytesAndStoredMode) {
    const std::vector<uint8_t> abc = Bytes("abc");
    std::vector<uint8_t> out;
    int32_t outSize = 0;
    ASSERT_TRUE(CompressBuffer(qcaZLIB, 6, abc.data(), 3, out, outSize));
    // Comparing every byte ties the output to one exact stream. A round trip alone would also pass
    // if the level or the wrapping around the data changed.
    EXPECT_EQ(out, (std::vector<uint8_t>{0x78, 0x9C, 0x4B, 0x4C, 0x4A, 0x06, 0x00, 0x02, 0x4D, 0x01, 0x27}));

    const std::vector<uint8_t> text = TextData(5000);
    ASSERT_TRUE(CompressBuffer(qcaZLIB, 0, text.data(), 5000, out, outSize));
    // Stored data is copied as it is, and the stream header, block headers and checksum come on
    // top, so the result has to be longer than the 5000 bytes put in.
    EXPECT_GT(outSize, 5000);             // stored, not compressed
    // A zlib stream starts with a two-byte header, so index 2 is the first deflate byte. Its bit 0
    // marks the last block and bits 1 and 2, picked by the mask 0x06, give the block type, where 0
    // means stored.
    EXPECT_EQ(out[2] & 0x06, 0);          // first deflate block of the stored kind
    std::vector<uint8_t> back(5000);
    size_t produced = 0;
    // Reads the stream with the common zlib helper instead of DecompressBuffer, so an error shared
    // by both directions of the adapter cannot hide.
    ASSERT_TRUE(common::ZlibDecompress(out.data(), out.size(), back.data(), back.size(), produced));
    EXPECT_EQ(produced, 5000u);
    EXPECT_EQ(back, text);
}

TEST(QR4DecompressBuffer, FailuresAndBounds) {
    const std::vector<uint8_t> text = TextData(4000);
    std::vector<uint8_t> zlib, bzip;
    int32_t zlibSize = 0, bzipSize = 0;
    ASSERT_TRUE(CompressBuffer(qcaZLIB, 6, text.data(), 4000, zlib, zlibSize));
    ASSERT_TRUE(CompressBuffer(qcaBZIP, 9, text.data(), 4000, bzip, bzipSize));
    std::vector<uint8_t> damaged = zlib;
    // Indexes 4 and 5 lie behind the two-byte zlib header, so the damage hits the compressed data.
    // An exclusive-or with a nonzero value changes the byte whatever it was.
    damaged[4] ^= 0xFF;
    damaged[5] ^= 0x55;

    struct Case {
        const char* Name;
        uint8_t Algorithm;
        std::vector<uint8_t> In;
        // The bound passed in. Produced is what the same variable must hold after the call.
        int32_t Expected;
        bool Ok;
        int32_t Produced;
    };
    // The expected size is a limit and not an exact demand: 4000 bytes fit a bound of 5000 and
    // report 4000, while 3999 is refused. A bound of 0 is taken literally here and fails, whereas
    // the ZlibDecompressBuffer and BZip2DecompressBuffer wrappers grow their output when given 0.
    const Case cases[] = {
        {"damaged zlib", qcaZLIB, damaged, 4000, false, 0},
        {"truncated bzip2", qcaBZIP, std::vector<uint8_t>(bzip.begin(), bzip.begin() + bzipSize / 2), 4000, false, 0},
        {"zlib past the expected size", qcaZLIB, zlib, 3999, false, 0},
        {"bzip2 past the expected size", qcaBZIP, bzip, 100, false, 0},
        {"zlib expected size 0", qcaZLIB, zlib, 0, false, 0},
        {"bzip2 expected size 0", qcaBZIP, bzip, 0, false, 0},
        {"zlib shorter than expected", qcaZLIB, zlib, 5000, true, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<uint8_t> out = {1, 2, 3};
        int32_t size = c.Expected;
        EXPECT_EQ(DecompressBuffer(c.Algorithm, c.In.data(), static_cast<int32_t>(c.In.size()), out, size), c.Ok);
        EXPECT_EQ(size, c.Produced);
        // Output written before the error was found must not reach the caller, so the vector has
        // to be empty and not merely reported with size 0.
        if (!c.Ok) {
            EXPECT_TRUE(out.empty());
        }
    }
}

// The zlib stream each thread keeps between buffers: a run of buffers of every size, good
// ones after damaged, cut and too-large ones, answers what a fresh stream answers
// (common::ZlibDecompressBounded), in this thread and in another.
TEST(QR4DecompressBuffer, ZlibKeptStreamAnswersLikeAFreshOne) {
    // Run as a lambda so the same sequence can be repeated in a second thread. A failed ASSERT
    // leaves only the lambda, so the other thread's run still takes place.
    const auto run = [] {
        for (const size_t size : {size_t{1}, size_t{300}, size_t{4000}, size_t{70000}}) {
            const std::vector<uint8_t> text = TextData(size);
            std::vector<uint8_t> packed;
            int32_t packedSize = 0;
            ASSERT_TRUE(CompressBuffer(qcaZLIB, 6, text.data(), static_cast<int32_t>(size), packed, packedSize));
            std::vector<uint8_t> damaged = packed;
            // Starts at 2 to leave the zlib header valid, so the error comes up in the deflate
            // data after the stream has begun work. At most ten bytes change, fewer when the
            // packed buffer is shorter.
            for (size_t i = 2; i < damaged.size() && i < 12; ++i) damaged[i] ^= 0x5A;
            // The extra byte keeps the cut input from being empty, which would be refused before
            // the stream is used.
            const std::vector<uint8_t> cut(packed.begin(), packed.begin() + packedSize / 2 + 1);
            const int32_t whole = static_cast<int32_t>(size);
            // The order matters: each kind of failure is followed by a later good buffer, so state
            // left over in the kept stream would show. For size 1 the bound in "past the bound"
            // would be 0 and is raised to 1, which fits the data, so that row succeeds there. In
            // is a reference, so the vectors above must outlive the table.
            const struct {
                const char* Name;
                const std::vector<uint8_t>& In;
                int32_t Expected;
            } cases[] = {
                {"whole", packed, whole},       {"damaged", damaged, whole},     {"whole again", packed, whole + 7},
                {"cut", cut, whole},            {"past the bound", packed, whole - 1 > 0 ? whole - 1 : 1},
                {"whole at the end", packed, whole},
            };
            for (const auto& c : cases) {
                SCOPED_TRACE(testing::Message() << "size " << size << ", " << c.Name);
                std::vector<uint8_t> fresh;
                // The expected answer comes from a stream made for this call alone, so the table
                // needs no hand-written results for damaged or cut data.
                const bool freshOk = common::ZlibDecompressBounded(c.In.data(), c.In.size(),
                                                                   static_cast<size_t>(c.Expected), fresh);
                std::vector<uint8_t> out = {1, 2, 3};
                int32_t produced = c.Expected;
                EXPECT_EQ(DecompressBuffer(qcaZLIB, c.In.data(), static_cast<int32_t>(c.In.size()), out, produced),
                          freshOk);
                EXPECT_EQ(out, fresh);
                EXPECT_EQ(produced, static_cast<int32_t>(fresh.size()));
            }
        }
    };
    run();
    // The new thread starts without a kept stream and has to set up its own. The join must come
    // before the end of the test, since destroying a running std::thread ends the program.
    std::thread other(run);
    other.join();
}

// The deflate streams each thread keeps, one per level, between buffers: a run of buffers
// of every size at levels taken in turn gives the bytes of a fresh stream
// (common::ZlibCompress), in this thread and in another.
TEST(QR4CompressBuffer, ZlibKeptStreamsGiveTheBytesOfAFreshOne) {
    const auto run = [] {
        // A large input stands before a one-byte one, so bytes or window contents left from the
        // 70000-byte run would spoil the small result.
        const std::vector<std::vector<uint8_t>> inputs = {TextData(1), TextData(300), RandomData(4000), TextData(70000),
                                                          RandomData(1), TextData(4000)};
        // Levels 6 and 9 return within one pass, and the second pass comes back to all of them, so
        // each level's stream is used again after others have run. That makes 2 x 6 x 6 = 72
        // buffers per thread.
        for (int pass = 0; pass < 2; ++pass)
            for (const int32_t level : {6, 1, 9, 0, 6, 9})
                for (const std::vector<uint8_t>& in : inputs) {
                    SCOPED_TRACE(testing::Message() << "level " << level << ", size " << in.size());
                    std::vector<uint8_t> fresh;
                    ASSERT_TRUE(common::ZlibCompress(in.data(), in.size(), level, fresh));
                    std::vector<uint8_t> out = {1, 2, 3};
                    int32_t outSize = -1;
                    ASSERT_TRUE(ZlibCompressBuffer(in.data(), static_cast<int32_t>(in.size()), out, outSize, level));
                    EXPECT_EQ(out, fresh);
                    EXPECT_EQ(outSize, static_cast<int32_t>(fresh.size()));
                }
        std::vector<uint8_t> out = {1, 2, 3};
        int32_t outSize = -1;
        const std::vector<uint8_t> in = TextData(300);
        // A level past 9 has to be refused even after many good calls, and it clears both outputs.
        EXPECT_FALSE(ZlibCompressBuffer(in.data(), 300, out, outSize, 10));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(outSize, 0);
    };
    run();
    std::thread other(run);
    other.join();
}

// The expected size read with a BLOB block is only a bound: one that lies
// takes no memory, a larger one gives the real size for the caller to
// compare, a smaller one and data of another algorithm are refused.
TEST(QR4DecompressBuffer, ExpectedSizeThatLiesTakesNoMemory) {
    const std::vector<uint8_t> text = TextData(70000);
    const int32_t real = static_cast<int32_t>(text.size());
    // Each Other differs from Algorithm, so the mismatch rows really hand the data to a wrong
    // decoder.
    const struct {
        uint8_t Algorithm;
        uint8_t Mode;
        uint8_t Other;  // an algorithm that cannot read the data
    } kinds[] = {{qcaZLIB, 6, qcaPPM}, {qcaBZIP, 9, qcaZLIB}, {qcaPPM, 3, qcaBZIP}};
    // The data is 70000 bytes: a bound of 70001 succeeds and reports 70000, one of 69999 fails.
    // The huge bound is the largest int32_t, so reserving it up front would ask for about 2 GB.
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
        std::vector<uint8_t> packed;
        int32_t packedSize = 0;
        ASSERT_TRUE(CompressBuffer(kind.Algorithm, kind.Mode, text.data(), real, packed, packedSize));
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "algorithm " << int(kind.Algorithm) << ", " << c.Name);
            std::vector<uint8_t> out;
            int32_t size = c.Expected;
            // Created after the packing and just before the call under test, so that it is the
            // decompression that gets measured. The cap applies to the refused rows as well.
            common::test::LargestAllocation largest;
            EXPECT_EQ(DecompressBuffer(c.Other ? kind.Other : kind.Algorithm, packed.data(), packedSize, out, size),
                      c.Ok);
            EXPECT_LE(largest.Largest(), common::test::kSmallAllocationCap);
            if (c.Ok) {
                EXPECT_EQ(size, real);
                EXPECT_EQ(out, text);
            } else {
                EXPECT_EQ(size, 0);
                EXPECT_TRUE(out.empty());
            }
        }
    }
}

// A compressor kept for a run of buffers gives, buffer after buffer, the bytes
// CompressBuffer gives, into a room that only grows; it fails where
// CompressBuffer fails, the test hook included, and goes on after a failure.
TEST(QR4BufferCompressor, BufferCompressorGivesTheBytesOfCompressBuffer) {
    // Sizes go up and down on purpose: after the first input the room is larger than the smaller
    // ones need, which is when leftover bytes could be mistaken for output.
    const std::vector<std::vector<uint8_t>> inputs = {TextData(102400), RandomData(30000), {0x41}, TextData(5000)};
    const struct {
        uint8_t Algorithm, Mode;
    } kinds[] = {{qcaZLIB, 0}, {qcaZLIB, 1}, {qcaZLIB, 6}, {qcaZLIB, 9},
                 {qcaBZIP, 1}, {qcaBZIP, 9}, {qcaPPM, 2}};
    for (const auto& kind : kinds) {
        // One object serves all inputs of both passes and the failures after them, so any state it
        // carries from one buffer to the next would change later bytes.
        TQR4BufferCompressor compressor(kind.Algorithm, kind.Mode);
        std::vector<uint8_t> room;
        for (int pass = 0; pass < 2; ++pass) {
            for (size_t i = 0; i < inputs.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "algorithm " << int(kind.Algorithm) << " mode " << int(kind.Mode)
                                                << ", input " << i << ", pass " << pass);
                const auto size = static_cast<int32_t>(inputs[i].size());
                std::vector<uint8_t> expected;
                int32_t expectedSize = 0;
                ASSERT_TRUE(CompressBuffer(kind.Algorithm, kind.Mode, inputs[i].data(), size, expected, expectedSize));
                const size_t roomBefore = room.size();
                int32_t outSize = -1;
                ASSERT_TRUE(compressor.Compress(inputs[i].data(), size, room, outSize));
                ASSERT_EQ(outSize, expectedSize);
                // Compares only the leading expected.size() bytes. The room may be longer and hold
                // remains of earlier buffers, so outSize and not room.size() tells where the data
                // ends.
                EXPECT_TRUE(std::equal(expected.begin(), expected.end(), room.begin()));
                EXPECT_GE(room.size(), roomBefore);
            }
        }
        int32_t outSize = -1;
        // The hook is shared with CompressBuffer, so no CompressBuffer call may stand between this
        // line and the check, or it would use up the failure.
        FailNextCompressBuffer();
        EXPECT_FALSE(compressor.Compress(inputs[0].data(), static_cast<int32_t>(inputs[0].size()), room, outSize));
        EXPECT_EQ(outSize, 0);
        EXPECT_TRUE(compressor.Compress(inputs[0].data(), static_cast<int32_t>(inputs[0].size()), room, outSize));
        // A null input with a positive size is refused, as is a valid pointer with size 0.
        EXPECT_FALSE(compressor.Compress(nullptr, 10, room, outSize));
        EXPECT_FALSE(compressor.Compress(inputs[0].data(), 0, room, outSize));
        EXPECT_EQ(outSize, 0);
    }
    const std::vector<uint8_t>& in = inputs[0];
    // Constructing with an unknown algorithm or a mode out of range is not an error in itself; the
    // refusal comes from Compress, so callers have to check its result.
    for (const auto& [algorithm, mode] : {std::pair<uint8_t, uint8_t>{qcaNone, 0}, {qcaZLIB, 10},
                                          {qcaBZIP, 0}, {qcaPPM, 10}, {9, 1}}) {
        TQR4BufferCompressor compressor(algorithm, mode);
        std::vector<uint8_t> room;
        int32_t outSize = -1;
        EXPECT_FALSE(compressor.Compress(in.data(), static_cast<int32_t>(in.size()), room, outSize))
            << int(algorithm) << " mode " << int(mode);
        EXPECT_EQ(outSize, 0);
    }
}

// Decompressing into the caller's room: the exact room and a larger one take the
// data, one byte less, another algorithm's data, a damaged stream, no room and
// algorithm 0 are refused, and nothing is ever written past the room.
TEST(QR4DecompressBufferInto, FillsTheCallersRoomOnly) {
    const std::vector<uint8_t> text = TextData(70000);
    const int32_t real = static_cast<int32_t>(text.size());
    const struct {
        uint8_t Algorithm;
        uint8_t Mode;
        uint8_t Other;  // an algorithm that cannot read the data
    } kinds[] = {{qcaZLIB, 6, qcaPPM}, {qcaBZIP, 9, qcaZLIB}, {qcaPPM, 3, qcaBZIP}};
    // Capacity is a hard limit: 70000 bytes fit rooms of 70000 and 70100, while 69999 is refused
    // instead of giving a shortened result.
    const struct {
        const char* Name;
        int32_t Capacity;
        bool Other, Damaged, Ok;
    } cases[] = {
        {"exact room", real, false, false, true},
        {"larger room", real + 100, false, false, true},
        {"one byte short", real - 1, false, false, false},
        {"other algorithm", real, true, false, false},
        {"damaged", real, false, true, false},
        {"no room", 0, false, false, false},
    };
    // Fills the room and the 64 bytes behind it. Any other value found from Capacity onwards means
    // a write past the limit.
    constexpr uint8_t Guard = 0xA5;
    for (const auto& kind : kinds) {
        std::vector<uint8_t> packed;
        int32_t packedSize = 0;
        ASSERT_TRUE(CompressBuffer(kind.Algorithm, kind.Mode, text.data(), real, packed, packedSize));
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "algorithm " << int(kind.Algorithm) << ", " << c.Name);
            std::vector<uint8_t> in = packed;
            if (c.Damaged) in[in.size() / 2] ^= 0x5A;
            // The extra 64 bytes also give the "no room" row a real pointer, so it tests capacity
            // 0 and not a null room.
            std::vector<uint8_t> room(static_cast<size_t>(c.Capacity) + 64, Guard);
            // Only an output here: the limit is passed separately as Capacity, unlike in
            // DecompressBuffer, where one variable carries both.
            int32_t size = -1;
            EXPECT_EQ(DecompressBufferInto(c.Other ? kind.Other : kind.Algorithm, in.data(), packedSize, room.data(),
                                           c.Capacity, size),
                      c.Ok);
            EXPECT_EQ(size, c.Ok ? real : 0);
            if (c.Ok) {
                EXPECT_TRUE(std::equal(text.begin(), text.end(), room.begin()));
            }
            // Runs for refused rows too, since a decoder may write part of the data before it
            // finds the error or runs out of room.
            for (size_t i = static_cast<size_t>(c.Capacity); i < room.size(); ++i) ASSERT_EQ(room[i], Guard) << i;
        }
        int32_t size = -1;
        std::vector<uint8_t> room(text.size());
        EXPECT_FALSE(DecompressBufferInto(qcaNone, packed.data(), packedSize, room.data(), real, size));
        EXPECT_FALSE(DecompressBufferInto(kind.Algorithm, nullptr, packedSize, room.data(), real, size));
        EXPECT_FALSE(DecompressBufferInto(kind.Algorithm, packed.data(), 0, room.data(), real, size));
        EXPECT_EQ(size, 0);
    }
}

TEST(QR4Wrappers, GrowWithoutEstimate) {
    const std::vector<uint8_t> text = TextData(300000);
    std::vector<uint8_t> packed, out;
    int32_t packedSize = 0, outSize = 0;
    ASSERT_TRUE(ZlibCompressBuffer(text.data(), 300000, packed, packedSize, 9));
    // The third argument is the size estimate. With 0 the wrapper must enlarge its output by
    // itself until all 300000 bytes fit.
    ASSERT_TRUE(ZlibDecompressBuffer(packed.data(), packedSize, 0, out, outSize));
    EXPECT_EQ(out, text);
    ASSERT_TRUE(BZip2CompressBuffer(text.data(), 300000, packed, packedSize, 1));
    ASSERT_TRUE(BZip2DecompressBuffer(packed.data(), packedSize, 0, out, outSize));
    EXPECT_EQ(out, text);
    EXPECT_FALSE(BZip2DecompressBuffer(packed.data(), packedSize / 2, 0, out, outSize));
    EXPECT_EQ(outSize, 0);
    // The increment is the input size rounded up to a multiple of 256: 1 gives 256, 256 stays as
    // it is and 257 gives 512.
    EXPECT_EQ(DecompressBufferIncrement(1), 256);
    EXPECT_EQ(DecompressBufferIncrement(256), 256);
    EXPECT_EQ(DecompressBufferIncrement(257), 512);
}

// ---- PPM ----

TEST(QR4PPM, ParameterWordsByMode) {
    const struct {
        uint8_t Mode;
        std::vector<uint8_t> Word;
    } cases[] = {{1, {0x11, 0x60, 0x00, 0x00}}, {5, {0xD6, 0x61, 0x00, 0x00}}, {9, {0x3F, 0x66, 0x00, 0x00}}};
    // One byte is enough, since the parameter word stands in front of the packed data and depends
    // on the mode.
    const std::vector<uint8_t> in = {0x41};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.Mode));
        std::vector<uint8_t> out;
        int32_t size = 0;
        ASSERT_TRUE(CompressBuffer(qcaPPM, c.Mode, in.data(), 1, out, size));
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), c.Word);
    }
}

TEST(QR4PPM, RefusesOtherLetterAndIsDeterministic) {
    const std::vector<uint8_t> text = TextData(20000);
    std::vector<uint8_t> first, second;
    int32_t firstSize = 0, secondSize = 0;
    ASSERT_TRUE(CompressBuffer(qcaPPM, 4, text.data(), 20000, first, firstSize));
    // A second run over the same text has to start from a fresh model; anything left from the
    // first would change the bytes.
    ASSERT_TRUE(CompressBuffer(qcaPPM, 4, text.data(), 20000, second, secondSize));
    EXPECT_EQ(first, second);

    std::vector<uint8_t> letterH = first;
    // Keeps the low half of the byte and sets the high half to 7. That half is 6 in each of the
    // words checked in the test above, and the decoder must refuse any stream that carries another
    // value.
    letterH[1] = static_cast<uint8_t>((letterH[1] & 0x0F) | 0x70);
    std::vector<uint8_t> out(20000);
    // PPMDecode reports failure by returning 0, and DecompressBuffer has to turn that into false.
    EXPECT_EQ(PPMDecode(letterH.data(), static_cast<int32_t>(letterH.size()), out.data(), 20000), 0);
    std::vector<uint8_t> buffer;
    int32_t size = 20000;
    EXPECT_FALSE(DecompressBuffer(qcaPPM, letterH.data(), static_cast<int32_t>(letterH.size()), buffer, size));
}

TEST(QR4PPM, ModelRestartRoundTrips) {
    // Mode 1 has 2 MB of model memory; a megabyte of random bytes at order 2 needs
    // several times that, so the model restarts on the way.
    const std::vector<uint8_t> data = RandomData(1 << 20, 3);
    std::vector<uint8_t> packed, out;
    int32_t packedSize = 0;
    ASSERT_TRUE(CompressBuffer(qcaPPM, 1, data.data(), static_cast<int32_t>(data.size()), packed, packedSize));
    int32_t outSize = static_cast<int32_t>(data.size());
    // The decoder must restart its model at the same points as the encoder. If they drifted apart,
    // the bytes after the first restart would differ.
    ASSERT_TRUE(DecompressBuffer(qcaPPM, packed.data(), packedSize, out, outSize));
    EXPECT_EQ(out, data);
}

TEST(QR4PPM, OutputBounds) {
    const std::vector<uint8_t> text = TextData(3000);
    std::vector<uint8_t> packed;
    int32_t packedSize = 0;
    ASSERT_TRUE(CompressBuffer(qcaPPM, 5, text.data(), 3000, packed, packedSize));
    // Exactly sized heap blocks, so any write past them is caught by the sanitizer.
    auto shortOut = std::make_unique<uint8_t[]>(static_cast<size_t>(packedSize - 1));
    // packedSize was measured with mode 5, so the arguments 7 and 30 must give a stream at least
    // that long for one byte less to be too small. The call is repeated to show that running out
    // of room leaves nothing behind that changes the next answer.
    EXPECT_EQ(PPMEncode(text.data(), 3000, shortOut.get(), packedSize - 1, 7, 30), 0);
    EXPECT_EQ(PPMEncode(text.data(), 3000, shortOut.get(), packedSize - 1, 7, 30), 0);
    auto shortDecode = std::make_unique<uint8_t[]>(2999);
    // The text has 3000 bytes, so a room of 2999 fails as a whole; the decoder does not report a
    // partial length.
    EXPECT_EQ(PPMDecode(packed.data(), packedSize, shortDecode.get(), 2999), 0);
    std::vector<uint8_t> out;
    int32_t outSize = 2999;
    EXPECT_FALSE(DecompressBuffer(qcaPPM, packed.data(), packedSize, out, outSize));
    EXPECT_EQ(PPMEncodeCapacity(100), 155);
}

// ---- CRC, names, files ----

TEST(QR4CompressionCRC, DataCRC32) {
    // The running value is passed in and returned, so a checksum can be carried on over several
    // pieces. A null pointer or a length of 0 returns it unchanged.
    EXPECT_EQ(UpdateCRC32(0, "abc", 3), 0xCA6598D0u);
    EXPECT_EQ(UpdateCRC32(0x1234, nullptr, 10), 0x1234u);
    EXPECT_EQ(UpdateCRC32(0x1234, "abc", 0), 0x1234u);
}

TEST(QR4CompressionNames, BothDirections) {
    // Names match in any letter case. An unknown or empty name gives qcaNone, the same as "none",
    // so a caller cannot tell a misspelt name from a chosen one.
    const struct {
        const char* Name;
        TQR4CompressionAlgorithm Algorithm;
    } cases[] = {{"zlib", qcaZLIB}, {"ZLIB", qcaZLIB}, {"Ppm", qcaPPM}, {"bzip", qcaBZIP},
                 {"none", qcaNone}, {"gzip", qcaNone}, {"", qcaNone}};
    for (const auto& c : cases) EXPECT_EQ(StrToCompressionAlgorithm(c.Name), c.Algorithm) << c.Name;
    EXPECT_EQ(CompressionAlgorithmToStr(qcaNone), "NONE");
    EXPECT_EQ(CompressionAlgorithmToStr(qcaZLIB), "ZLIB");
    EXPECT_EQ(CompressionAlgorithmToStr(qcaBZIP), "BZIP");
    EXPECT_EQ(CompressionAlgorithmToStr(qcaPPM), "PPM");
    EXPECT_EQ(CompressionAlgorithmToStr(static_cast<TQR4CompressionAlgorithm>(4)), "");
}

TEST(QR4CompressionFiles, FileExistsEx) {
    test_support::ScopedTempFolder folder;
    const std::string file = folder.File("held.dat");
    // The temporary stream is destroyed at the end of this statement, which writes and closes the
    // file before it is opened exclusively below.
    std::ofstream(file) << "x";
    // Has to stay alive until the table has run, because the "held exclusively" rows show that a
    // file in use by another handle still counts as existing.
    TQR4FileStream holder(file, 0x10);  // held open exclusively
    // A wide name that is not empty decides alone: in the last row the ANSI name points to a real
    // file and the answer is still false. A folder does not count as a file.
    const struct {
        const char* Name;
        std::string Ansi;
        std::u16string Wide;
        bool Exists;
    } cases[] = {
        {"both empty", "", u"", false},
        {"folder", folder.Path().string(), u"", false},
        {"missing", folder.File("missing"), u"", false},
        {"held exclusively, ANSI", file, u"", true},
        {"held exclusively, wide", "", platform::Utf8ToWide(file), true},
        {"wide name wins", file, platform::Utf8ToWide(folder.File("missing")), false},
    };
    for (const auto& c : cases) EXPECT_EQ(FileExistsEx(c.Ansi, c.Wide), c.Exists) << c.Name;
    EXPECT_FALSE(AnsiFileExists(nullptr));
    EXPECT_FALSE(WideFileExists(nullptr));
}

TEST(QR4CompressionFiles, TemporaryFileNames) {
    test_support::ScopedTempFolder folder;
    // Creating the scoped folder sets the global TempFolder, with a closing slash.
    EXPECT_EQ(TempFolder, platform::Utf8ToWide(folder.Path().string() + "/"));
    std::u16string a, b;
    GetTemporaryFileName(a);
    GetTemporaryFileName(b);
    EXPECT_NE(a, b);
    const std::filesystem::path path(platform::WideToUtf8(a));
    EXPECT_EQ(path.parent_path(), folder.Path());
    // rfind with start position 0 can match only at the beginning, so this tests the prefix.
    EXPECT_EQ(path.filename().string().rfind("QRD", 0), 0u);
    struct stat st{};
    // The call creates the file and does not just make up a name, which reserves it for the
    // caller. It must be empty, with reading and writing allowed to the owner only.
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    // TempFolder is global, so it is put back for whatever runs next. The checks in between are
    // EXPECT and not ASSERT, so a failed one still reaches the restore.
    const std::u16string saved = TempFolder;
    TempFolder.clear();
    std::u16string none = u"x";
    EXPECT_THROW(GetTemporaryFileName(none), platform::EOSError);
    // The output name is cleared even when the call throws, so an old name cannot be taken for a
    // new file.
    EXPECT_TRUE(none.empty());
    TempFolder = saved;
}

}  // namespace
}  // namespace qr4
