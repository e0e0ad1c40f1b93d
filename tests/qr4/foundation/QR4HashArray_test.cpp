/*
 * Exercises a set of 32-bit hashes divided into slots. A run of bits from the hash picks the slot,
 * and the slot keeps the full hashes with optional data behind each. Append searches the slot and
 * reports whether the hash was new. The tests follow the memory as a slot grows, check which bits
 * choose the slot, and take apart the word that packs slot number and count together.
 */
#include "qr4/foundation/QR4HashArray.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace qr4 {
namespace {

using test_support::Raised;
using HashArrayTest = test_support::WithMemoryManager;

TEST_F(HashArrayTest, DistinctByRecordHash) {
    const int64_t before = Manager().TotalMemAllocated();
    {
        TQR4HashArray hashes(0, 100, 0, 8);
        // Eight key bits give 2^8 = 256 slots of 8 bytes each. The maximum below is the highest
        // slot number, 255, not the number of slots.
        EXPECT_EQ(hashes.KeyMemAllocated(), 256 * 8);
        EXPECT_EQ(hashes.MaxKeyCount(), 255u);
        EXPECT_TRUE(hashes.Append(0x12345678, nullptr));
        EXPECT_FALSE(hashes.Append(0x12345678, nullptr));
        EXPECT_TRUE(hashes.Append(0xABCDEF78, nullptr));  // same low 8 bits: same slot
        // Counts slots in use, while the value count covers the hashes stored in them.
        EXPECT_EQ(hashes.KeyElementCount(), 1);
        EXPECT_EQ(hashes.ValueElementCount(), 2);
        // The first hash reserves a whole block for its slot: 100 items of 4 bytes, as no data
        // follows the hash.
        EXPECT_EQ(hashes.DataMemAllocated(), 400);
        // Adds 98 hashes to the two already there, all ending in 0x78, which fills the block
        // exactly and needs no reallocation.
        for (uint32_t i = 2; i < 100; ++i) EXPECT_TRUE(hashes.Append((i << 8) | 0x78, nullptr));
        EXPECT_EQ(hashes.ReallocMemCount(), 0);
        EXPECT_TRUE(hashes.Append(0xFFFFFF78, nullptr));  // the 101st item of the slot
        EXPECT_EQ(hashes.ReallocMemCount(), 1);
        // The slot grew by another block of 100 items: 200 * 4 = 800 bytes.
        EXPECT_EQ(hashes.DataMemAllocated(), 800);
        EXPECT_EQ(hashes.TotalMemAllocated(), 2048 + 800);
        // This is the hash stored for i = 50, so the search must still find it after the block was
        // enlarged.
        EXPECT_FALSE(hashes.Append(0x00003278, nullptr));
        int32_t count = 0;
        EXPECT_NE(hashes.SlotItems(0x78, count), nullptr);
        EXPECT_EQ(count, 101);
        EXPECT_EQ(Manager().TotalMemAllocated() - before, 2048 + 800);
    }
    EXPECT_EQ(Manager().TotalMemAllocated(), before);
}

TEST_F(HashArrayTest, KeySizeOutsideTheRangeIsRefused) {
    for (int32_t keySize : {0, 32, -1}) {
        SCOPED_TRACE(keySize);
        const auto error = Raised([&] { TQR4HashArray hashes(0, 100, 0, keySize); });
        EXPECT_EQ(error.Code, 11662);
        EXPECT_EQ(error.Message, "Error setting Key, invalid KeySize = " + std::to_string(keySize) +
                                     ". KeySize should be >= 0 and < 32 - Native error: 11662");
    }
}

TEST_F(HashArrayTest, SlotByKeyBits) {
    struct Case {
        const char* Name;
        int32_t KeyStartBitNo;
        uint32_t First;
        uint32_t Second;
        bool SameSlot;
    };
    // With four key bits, start 0 uses bits 0 to 3 and start 8 uses bits 8 to 11. Start 31 leaves
    // no room above it, so the top four bits, 28 to 31, are used. In the fifth case both hashes
    // have 1 in bits 8 to 11 and share a slot despite all other differences.
    const Case cases[] = {
        {"low bits, differ above", 0, 0x00000013, 0x77000013, true},
        {"low bits, differ inside", 0, 0x00000013, 0x00000014, false},
        {"top bits, differ below", 31, 0x50000000, 0x5FFFFFFF, true},
        {"top bits, differ inside", 31, 0x50000000, 0x60000000, false},
        {"middle bits, differ outside", 8, 0xFF00A1FF, 0x00000100, true},
        {"middle bits, differ inside", 8, 0x00000100, 0x00000200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4HashArray hashes(0, 10, c.KeyStartBitNo, 4);
        hashes.Append(c.First, nullptr);
        hashes.Append(c.Second, nullptr);
        EXPECT_EQ(hashes.KeyElementCount(), c.SameSlot ? 1 : 2);
    }
}

TEST_F(HashArrayTest, ItemsCarryTheirData) {
    TQR4HashArray hashes(4, 10, 0, 8);
    const uint8_t data1[4] = {1, 2, 3, 4};
    const uint8_t data2[4] = {5, 6, 7, 8};
    hashes.Append(0x101, data1);
    hashes.Append(0x201, data2);
    int32_t count = 0;
    // Each item is the 4-byte hash followed by its 4 bytes of data, so items lie 8 bytes apart and
    // the second one's data starts at 8 + 4.
    const uint8_t* items = hashes.SlotItems(0x01, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::memcmp(items + 4, data1, 4), 0);
    EXPECT_EQ(std::memcmp(items + 8 + 4, data2, 4), 0);
    TQR4HashArray noData(0, 10, 0, 8);
    // An array built without data refuses a data pointer, and the refused hash is not stored
    // either.
    EXPECT_EQ(Raised([&] { noData.Append(1, data1); }).Code, 11665);
    EXPECT_EQ(noData.ValueElementCount(), 0);
}

TEST_F(HashArrayTest, SlotWordArithmetic) {
    TQR4HashArray hashes(0, 10, 0, 8);
    // The slot number sits in the top 8 bits and the count in the 24 below: hash 0x123456AB has
    // slot 0xAB, and a count of 5 makes 0xAB000005. Setting a count leaves the slot number alone.
    EXPECT_EQ(hashes.GetHashKey(0x123456AB, 5), 0xAB000005u);
    EXPECT_EQ(hashes.GetCountFromHashKey(0xAB000005u), 5u);
    EXPECT_EQ(hashes.SetCountToHashKey(0xAB000005u, 9), 0xAB000009u);
    // 24 bits hold at most 16777215, so 1 << 24 is the first count that no longer fits.
    EXPECT_EQ(Raised([&] { hashes.GetHashKey(1, 1u << 24); }).Code, 11663);
    EXPECT_EQ(Raised([&] { hashes.SetCountToHashKey(0, 1u << 24); }).Code, 11664);
    // The hook replaces the normal key calculation for both Append and SlotItems. Hash 0x55 is
    // therefore stored in slot 1, and a lookup with 0x99 finds it there.
    hashes.GetHashKeyPtr = [](uint32_t, uint32_t) { return 0x01000000u; };
    hashes.Append(0x55, nullptr);
    int32_t count = 0;
    EXPECT_NE(hashes.SlotItems(0x99, count), nullptr);  // the hook chose slot 1 for every hash
}

}  // namespace
}  // namespace qr4
