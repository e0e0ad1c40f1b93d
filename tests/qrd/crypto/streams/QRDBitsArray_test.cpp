// The bits array and its stream form.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qrd/crypto/streams/QRDBitsArray.h"
#include "qrd/crypto/streams/QRDStreams.h"
#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/crypto/streams/StreamTestSupport.h"

namespace {

using qrd::EQRDException;
using qrd::TQRDBitsArray;
using qrd::TQRDMemoryStream;
using qrd::stream_test::Catch;
using qrd::stream_test::Content;
using qrd::stream_test::Fill;
using qrd::stream_test::Raised;
using Bytes = std::vector<uint8_t>;

// The test follows one ten-bit array through counting, saving, searching, loading and clearing, so
// the later checks depend on bits 3 and 9 having been set here.
TEST(BitsArrayTest, StreamFormAndPositions) {
    TQRDBitsArray bits;
    bits.SetSize(10);
    bits.SetBit(3, true);
    bits.SetBit(9, true);
    bits.SetBit(9, true);  // unchanged: counted once
    EXPECT_EQ(bits.NonZeroBitCount(), 2);
    TQRDMemoryStream stream;
    bits.SaveToStream(stream);
    // The stream holds the size 10 and the count of ones 2 as four-byte little-endian numbers,
    // then the bits with the lowest bit of a byte first: bit 3 is 0x08 in byte 0, and bit 9 is bit
    // 1 of byte 1, so 0x02.
    EXPECT_EQ(Content(stream), (Bytes{0x0A, 0, 0, 0, 0x02, 0, 0, 0, 0x08, 0x02}));
    EXPECT_EQ(bits.GetBitNoByBitPosition(0), 3);
    EXPECT_EQ(bits.GetBitNoByBitPosition(1), 9);
    EXPECT_EQ(bits.GetBitPositionByBitNo(9), 1);
    EXPECT_EQ(bits.GetBitPositionByBitNo(3), 0);
    // Bit 5 is clear, yet the result is 0, the same as for the set bit 3. The position alone
    // therefore doesn't tell whether a bit is set.
    EXPECT_EQ(bits.GetBitPositionByBitNo(5), 0);
    EXPECT_EQ(bits.GetBitPositionByBitNo(0), 0);
    // Starting from -7, a value no search returns here, shows that Find writes the number it
    // found. It reports the lowest match: 3 for ones, 0 for zeros.
    int32_t bitNo = -7;
    EXPECT_TRUE(bits.Find(true, bitNo));
    EXPECT_EQ(bitNo, 3);
    EXPECT_TRUE(bits.Find(false, bitNo));
    EXPECT_EQ(bitNo, 0);

    TQRDBitsArray loaded;
    // Loading reads from the current position, so the stream has to be rewound after the save.
    stream.SetPosition(0);
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.Size(), 10);
    EXPECT_EQ(loaded.NonZeroBitCount(), 2);
    EXPECT_TRUE(loaded.GetBit(9));
    EXPECT_FALSE(loaded.GetBit(8));

    // Clearing a bit shifts the positions of the ones above it: bit 9 was at position 1 and moves
    // to position 0.
    bits.SetBit(3, false);
    EXPECT_EQ(bits.NonZeroBitCount(), 1);
    EXPECT_EQ(bits.GetBitNoByBitPosition(0), 9);
}

// The sizes go 8, 4, 8, 20, 0, so that growth is tried both inside a byte already in use and into
// new bytes.
TEST(BitsArrayTest, ResizingClearsGrownBitsAndRecounts) {
    TQRDBitsArray bits;
    bits.SetSize(8);
    bits.SetAllBits();
    EXPECT_EQ(bits.NonZeroBitCount(), 8);
    bits.SetSize(4);
    EXPECT_EQ(bits.NonZeroBitCount(), 4);
    bits.SetSize(8);
    // Bits 4 to 7 were ones before the cut and lie in the same byte as the four that were kept.
    // They would come back as ones if a resize changed the size alone.
    for (int32_t i = 4; i < 8; ++i) EXPECT_FALSE(bits.GetBit(i)) << i;
    EXPECT_EQ(bits.NonZeroBitCount(), 4);
    bits.SetSize(20);
    for (int32_t i = 8; i < 20; ++i) EXPECT_FALSE(bits.GetBit(i)) << i;
    bits.SetSize(0);
    EXPECT_EQ(bits.Size(), 0);
    EXPECT_EQ(bits.NonZeroBitCount(), 0);
    // An empty array has no bit storage, but its stream form still carries the size and the count,
    // eight zero bytes in total.
    EXPECT_EQ(bits.Bits(), nullptr);
    TQRDMemoryStream stream;
    bits.SaveToStream(stream);
    EXPECT_EQ(Content(stream), (Bytes{0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(BitsArrayTest, AllOnesAndSearches) {
    TQRDBitsArray bits;
    bits.SetSize(12);
    bits.SetAllBits();
    EXPECT_EQ(bits.GetBitNoByBitPosition(11), 11);
    EXPECT_EQ(bits.GetBitPositionByBitNo(7), 7);
    int32_t bitNo = 0;
    // Twelve bits take two bytes, which leaves four unused bits in the second. A search for a zero
    // must not report one of those, so it fails while the twelve real bits are ones.
    EXPECT_FALSE(bits.Find(false, bitNo));
    bits.SetBit(0, false);
    bits.SetBit(10, false);
    EXPECT_TRUE(bits.Find(false, bitNo));
    EXPECT_EQ(bitNo, 0);
    struct Row {
        int32_t BitPosition;
        int32_t BitNo;
    };
    // Ones at 1..9 and 11.
    const Row rows[] = {{0, 1}, {6, 7}, {7, 8}, {8, 9}, {9, 11}};
    for (const Row& row : rows) {
        EXPECT_EQ(bits.GetBitNoByBitPosition(row.BitPosition), row.BitNo);
        EXPECT_EQ(bits.GetBitPositionByBitNo(row.BitNo), row.BitPosition);
    }
}

TEST(BitsArrayTest, RangeErrors) {
    TQRDBitsArray bits;
    bits.SetSize(10);
    bits.SetBit(3, true);
    // Stored counts that disagree with the bits: one claimed 1 bit too many.
    TQRDBitsArray inconsistent;
    TQRDMemoryStream stream;
    // The count says 2 while 0x08 holds a single one. Loading keeps the stored count, so position
    // 1 passes the range check, and the search then runs out of bytes and raises 10456 instead of
    // 10428.
    Fill(stream, {0x0A, 0, 0, 0, 0x02, 0, 0, 0, 0x08, 0x00});
    inconsistent.LoadFromStream(stream);
    struct Row {
        const char* Name;
        std::function<void()> Action;
        std::string Message;
    };
    // The limit in the message depends on the call: bit numbers are checked against the size, 10,
    // but a bit position is checked against the count of ones, which is 1 here.
    const Row rows[] = {
        {"GetBit", [&] { (void)bits.GetBit(10); }, "Invalid bit no = 10, number of bits = 10 - Native error: 10394"},
        {"GetBit below 0", [&] { (void)bits.GetBit(-1); }, "Invalid bit no = -1, number of bits = 10 - Native error: 10394"},
        {"SetBit", [&] { bits.SetBit(12, true); }, "Invalid bit no = 12, number of bits = 10 - Native error: 10395"},
        {"GetBitNoByBitPosition", [&] { (void)bits.GetBitNoByBitPosition(1); },
         "Invalid bit no = 1, number of bits = 1 - Native error: 10428"},
        {"GetBitPositionByBitNo", [&] { (void)bits.GetBitPositionByBitNo(10); },
         "Invalid bit no = 10, number of bits = 10 - Native error: 10429"},
        {"past the last byte", [&] { (void)inconsistent.GetBitNoByBitPosition(1); },
         "Invalid bit no = 1, number of bits = 2 - Native error: 10456"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(Catch(row.Action).Message, row.Message);
    }
}

TEST(BitsArrayTest, LoadingChecksTheStoredSize) {
    struct Row {
        const char* Name;
        Bytes Stream;
        int32_t Code;
    };
    // The code tells which of the three reads came up short: 10401 for the size, 10426 for the
    // count, 10402 for the bits. A size of -1 also ends in 10402. Nine bits need a second byte, so
    // the last row supplies two and loads.
    const Row rows[] = {
        {"short size", {0x0A, 0}, 10401},
        {"short count", {0x0A, 0, 0, 0, 1}, 10426},
        {"bits missing", {0x0A, 0, 0, 0, 1, 0, 0, 0, 0x01}, 10402},
        {"huge size", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1, 2, 3}, 10402},
        {"negative size", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 10402},
        {"empty", {0, 0, 0, 0, 0, 0, 0, 0}, 0},
        {"nine bits", {9, 0, 0, 0, 1, 0, 0, 0, 0x00, 0x01}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        TQRDBitsArray bits;
        // The earlier size of 3 is a marker: after a failed load it must still be there, so a bad
        // stream can't leave the array half changed.
        bits.SetSize(3);
        TQRDMemoryStream stream;
        Fill(stream, row.Stream);
        const Raised raised = Catch([&] { bits.LoadFromStream(stream); });
        EXPECT_EQ(raised.Code, row.Code) << raised.Message;
        if (row.Code != 0) {
            EXPECT_EQ(bits.Size(), 3);
        }
    }
    TQRDBitsArray bits;
    TQRDMemoryStream stream;
    // The size 0x7FFFFFFF is 2147483647 bits, which rounds up to 268435456 bytes. Adding 7 before
    // dividing by 8 would overflow 32 bits, so the block size in the message also checks that
    // arithmetic. Three bytes follow the eight already read.
    Fill(stream, {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 1, 2, 3});
    EXPECT_EQ(Catch([&] { bits.LoadFromStream(stream); }).Message,
              "Cannot read from stream. Position = 8, Stream size = 11, Block size = 268435456, Bytes Read = 3"
              " - Native error: 10402");
}

}  // namespace
