/*
 * Checks a packed bit array through its public calls: saving to and loading from streams, lookups
 * between bit numbers and positions among the one bits, and resizing. Each test builds its own
 * arrays under a fixture that provides a memory manager, so one test can also compare allocation
 * totals. Failing calls run inside Raised, whose result gives the error's code and message for
 * comparison. Codes differ by operation and by the field being stored, so a change in the order of
 * reads or writes shows up here.
 */
#include "qr4/crypto/streams/QR4BitsArray.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/foundation/ShortStream.h"
#include "qr4/crypto/streams/QR4Compression.h"

namespace qr4 {
namespace {

using test_support::Raised;
using BitsArrayTest = test_support::WithMemoryManager;
using test_support::ShortStream;

// Copies the whole stream whatever its current position. The braces choose the vector's
// iterator-range constructor, since pointers cannot become uint8_t elements.
std::vector<uint8_t> Bytes(platform::TMemoryStream& stream) {
    return {stream.Memory(), stream.Memory() + stream.Size()};
}

TEST_F(BitsArrayTest, StreamFormRoundTrips) {
    TQR4BitsArray bits;
    bits.SetSize(10);
    for (int32_t bitNo : {0, 3, 9}) bits.SetBit(bitNo, true);
    platform::TMemoryStream stream;
    bits.SaveToStream(stream);
    // The form is the bit count, then the count of one bits, each 4 bytes with the low byte first,
    // then the packed bits. Bit n is bit n % 8 of byte n / 8: bits 0 and 3 give 0x09, and bit 9
    // gives 0x02.
    EXPECT_EQ(Bytes(stream), (std::vector<uint8_t>{10, 0, 0, 0, 3, 0, 0, 0, 0x09, 0x02}));
    // Saving leaves the position at the end, so loading needs a rewind.
    stream.SetPosition(0);
    TQR4BitsArray loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(loaded.Size(), 10);
    EXPECT_EQ(loaded.NonZeroBitCount(), 3);
    for (int32_t bitNo = 0; bitNo < 10; ++bitNo) EXPECT_EQ(loaded.GetBit(bitNo), bits.GetBit(bitNo)) << bitNo;
    platform::TMemoryStream empty;
    TQR4BitsArray none;
    none.SaveToStream(empty);
    EXPECT_EQ(Bytes(empty), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(BitsArrayTest, BadStoredCountsAreRefusedBeforeAllocating) {
    struct Case {
        const char* Name;
        int32_t BitCount;
        const char* Message;
    };
    // Both streams hold two bytes after the counts. 1000 bits would need 125, while a negative
    // count is reported as it stands, -16, not turned into bytes.
    const Case cases[] = {
        {"more bits than bytes", 1000,
         "Cannot read from stream. Position = 8, Stream size = 10, Block size = 125, Bytes Read = 2 - Native error: 10402"},
        {"negative", -16,
         "Cannot read from stream. Position = 8, Stream size = 10, Block size = -16, Bytes Read = 2 - Native error: 10402"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        platform::TMemoryStream stream;
        // Going through unsigned gives the stored two's complement bytes: -16 becomes F0 FF FF FF.
        const auto count = static_cast<uint32_t>(c.BitCount);
        const uint8_t data[10] = {static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8),
                                  static_cast<uint8_t>(count >> 16), static_cast<uint8_t>(count >> 24), 0, 0, 0, 0,
                                  0xFF, 0xFF};
        stream.WriteBuffer(data, 10);
        stream.SetPosition(0);
        // Taken once the stream is filled, so the comparison covers only the array and its failed
        // load.
        const int64_t before = Manager().TotalMemAllocated();
        TQR4BitsArray bits;
        const auto error = Raised([&] { bits.LoadFromStream(stream); });
        EXPECT_EQ(error.Code, 10402);
        EXPECT_EQ(error.Message, c.Message);
        EXPECT_EQ(bits.Size(), 0);
        EXPECT_EQ(Manager().TotalMemAllocated(), before);
    }
}

TEST_F(BitsArrayTest, StreamFailuresCarryTheirCodes) {
    struct Case {
        int64_t Capacity;  // bytes the stream takes
        int32_t Code;
    };
    // Ten bits save as 4 + 4 + 2 bytes. Room for 0 fails at the bit count, 4 at the count of one
    // bits, and 9 inside the packed bits.
    const Case cases[] = {{0, 10398}, {4, 10427}, {9, 10400}};
    TQR4BitsArray bits;
    bits.SetSize(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Capacity);
        ShortStream stream(c.Capacity);
        EXPECT_EQ(Raised([&] { bits.SaveToStream(stream); }).Code, c.Code);
    }
    ShortStream full(0);
    EXPECT_EQ(Raised([&] { bits.SaveToStream(full); }).Message,
              "Cannot write to stream. Position = 0, Stream size = 0, Block size = 4, Bytes Write = 0 - Native error: 10398");
    struct LoadCase {
        std::vector<uint8_t> Data;
        int32_t Code;
    };
    // The first stream ends inside the bit count, the second one byte into the count of one bits.
    const LoadCase loads[] = {{{1, 0}, 10401}, {{8, 0, 0, 0, 1}, 10426}};
    for (const LoadCase& c : loads) {
        platform::TMemoryStream stream;
        stream.WriteBuffer(c.Data.data(), static_cast<int64_t>(c.Data.size()));
        stream.SetPosition(0);
        TQR4BitsArray loaded;
        EXPECT_EQ(Raised([&] { loaded.LoadFromStream(stream); }).Code, c.Code);
    }
}

TEST_F(BitsArrayTest, BitNumbersOutsideTheArray) {
    TQR4BitsArray bits;
    bits.SetSize(10);
    struct Case {
        const char* Name;
        std::function<void()> Action;
        int32_t Code;
        const char* Message;
    };
    // A position is bounded by the count of one bits, not by the size. No bit is set here, so even
    // position 0 is refused and the message says 0 where the other calls say 10.
    const Case cases[] = {
        {"get 10", [&] { bits.GetBit(10); }, 10394, "Invalid bit no = 10, number of bits = 10 - Native error: 10394"},
        {"get -1", [&] { bits.GetBit(-1); }, 10394, "Invalid bit no = -1, number of bits = 10 - Native error: 10394"},
        {"set 10", [&] { bits.SetBit(10, true); }, 10395, "Invalid bit no = 10, number of bits = 10 - Native error: 10395"},
        {"set -1", [&] { bits.SetBit(-1, true); }, 10395, "Invalid bit no = -1, number of bits = 10 - Native error: 10395"},
        {"position 0 of none", [&] { bits.GetBitNoByBitPosition(0); }, 10428,
         "Invalid bit no = 0, number of bits = 0 - Native error: 10428"},
        {"position -1", [&] { bits.GetBitNoByBitPosition(-1); }, 10428,
         "Invalid bit no = -1, number of bits = 0 - Native error: 10428"},
        {"bit no 10", [&] { bits.GetBitPositionByBitNo(10); }, 10429,
         "Invalid bit no = 10, number of bits = 10 - Native error: 10429"},
        {"bit no -1", [&] { bits.GetBitPositionByBitNo(-1); }, 10429,
         "Invalid bit no = -1, number of bits = 10 - Native error: 10429"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto error = Raised(c.Action);
        EXPECT_EQ(error.Code, c.Code);
        EXPECT_EQ(error.Message, c.Message);
        // A refused SetBit must not have touched the running count.
        EXPECT_EQ(bits.NonZeroBitCount(), 0);
    }
}

TEST_F(BitsArrayTest, PositionsOfOneBits) {
    TQR4BitsArray bits;
    bits.SetSize(20);
    for (int32_t bitNo : {1, 4, 9, 17}) bits.SetBit(bitNo, true);
    EXPECT_EQ(bits.NonZeroBitCount(), 4);
    struct Case {
        int32_t Position;
        int32_t BitNo;
    };
    // For a set bit the two lookups are inverses of each other.
    for (const Case& c : {Case{0, 1}, Case{1, 4}, Case{2, 9}, Case{3, 17}}) {
        EXPECT_EQ(bits.GetBitNoByBitPosition(c.Position), c.BitNo);
        EXPECT_EQ(bits.GetBitPositionByBitNo(c.BitNo), c.Position);
    }
    struct ByNo {
        int32_t BitNo;
        int32_t Position;
    };
    // A clear bit gets the position of the nearest one bit below it: 16 falls back to bit 9,
    // position 2. Bit 0 has none below and still gives 0, the same answer as bit 1, so the result
    // does not tell whether the bit is set.
    for (const ByNo& c : {ByNo{0, 0}, ByNo{5, 1}, ByNo{16, 2}, ByNo{19, 3}})
        EXPECT_EQ(bits.GetBitPositionByBitNo(c.BitNo), c.Position) << c.BitNo;
    int32_t found = -1;
    // Find gives the lowest bit number holding the value asked for.
    EXPECT_TRUE(bits.Find(true, found));
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(bits.Find(false, found));
    EXPECT_EQ(found, 0);
    bits.SetAllBits();
    EXPECT_EQ(bits.NonZeroBitCount(), 20);
    EXPECT_FALSE(bits.Find(false, found));
    // With every bit set, position and bit number coincide.
    EXPECT_EQ(bits.GetBitNoByBitPosition(7), 7);
    EXPECT_EQ(bits.GetBitPositionByBitNo(13), 13);
    TQR4BitsArray empty;
    EXPECT_FALSE(empty.Find(true, found));
    EXPECT_FALSE(empty.Find(false, found));
}

TEST_F(BitsArrayTest, ResizingKeepsTheCountTrue) {
    TQR4BitsArray bits;
    bits.SetSize(10);
    bits.SetAllBits();  // also sets the six spare bits of byte 1
    // Sizes 10 and 14 both take two bytes, so no fresh byte arrives; uncleared spare bits would
    // appear as ones and make the true count 14.
    bits.SetSize(14);   // the four new bits start as 0
    EXPECT_EQ(bits.NonZeroBitCount(), 10);
    for (int32_t bitNo = 10; bitNo < 14; ++bitNo) EXPECT_FALSE(bits.GetBit(bitNo)) << bitNo;
    bits.SetSize(40);
    EXPECT_FALSE(bits.GetBit(39));
    bits.SetSize(5);  // shrinking recounts
    EXPECT_EQ(bits.NonZeroBitCount(), 5);
    bits.SetSize(0);
    EXPECT_EQ(bits.NonZeroBitCount(), 0);
    EXPECT_EQ(bits.Bits(), nullptr);
}

}  // namespace
}  // namespace qr4
