/*
 * Checks how the table spreads 32-bit hash values over buckets, refuses repeated values, grows its
 * data blocks and reports errors. A slice of the hash value picks the bucket, and the bucket's key
 * word holds its number in the top bits with the element count minus one below. Most tests append
 * values and read them back by bucket number and slot. The fixture keeps the shared memory manager
 * in use for the length of a test, so byte totals can be compared before and after a table lives.
 */
#include "qrd/foundation/QRDHashArray.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "qrd/foundation/QRDExcept.h"
#include "tests/qrd/foundation/RaisedError.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {
namespace {

using test_support::Raised;
using test_support::RaisedError;

class QRDHashArrayTest : public ::testing::Test {
protected:
    // The tables draw their memory from this same shared manager, so the totals read through
    // Memory() include their buckets and data blocks.
    TQRDMemoryManagerHolder FHolder;
    TQRDMemoryManager& Memory() { return FHolder.Manager(); }
};

// A fresh table for each case takes one value, which must then sit in slot 0 of the expected
// bucket. The bucket is the hash value shifted right by startBit and cut to keySize bits:
// 0x12345678 shifted by 4 is 0x1234567, and its low 8 bits are 0x67.
TEST_F(QRDHashArrayTest, KeyBitsChooseTheBucket) {
    struct Case {
        int32_t startBit;
        int32_t keySize;
        uint32_t hash;
        uint32_t bucket;
    };
    const Case cases[] = {
        {0, 8, 257, 1},
        {0, 8, 513, 1},
        {0, 8, 0x12345678, 0x78},
        {4, 8, 0x12345678, 0x67},
        {16, 8, 0x00AB0000, 0xAB},
        {31, 8, 0x12345678, 0x12},  // 31: the top KeySize bits
        {0, 1, 3, 1},
        {0, 1, 2, 0},
        {0, 12, 0xFFFFF123, 0x123},
    };
    for (const Case& c : cases) {
        TQRDHashArray hash(0, 4, c.startBit, c.keySize);
        ASSERT_TRUE(hash.Append(c.hash));
        EXPECT_EQ(hash.BucketElementCount(c.bucket), 1) << c.startBit << "/" << c.keySize << " " << c.hash;
        EXPECT_EQ(hash.BucketHashValue(c.bucket, 0), c.hash);
        EXPECT_EQ(hash.KeyElementCount(), 1);
        // The key word: the bucket's key bits on top, count bits 0 (one element).
        EXPECT_EQ(hash.BucketKeyWord(c.bucket), c.bucket << (32 - c.keySize));
    }
}

TEST_F(QRDHashArrayTest, MasksAndLimitsFromStartBitAndKeySize) {
    struct Case {
        int32_t startBit;
        int32_t keySize;
        uint32_t mask;
        uint32_t maxKeyCount;
        // Needs 64 bits: with one key bit the limit is 1 << 31, one more than an int32_t can hold.
        int64_t maxElementCount;
    };
    // Key bits and count bits share one 32-bit word. With key size 8 there are 24 bits left for
    // the count, so a bucket takes up to 1 << 24 elements.
    const Case cases[] = {
        {0, 8, 0x000000FF, 255, 1 << 24},
        {31, 8, 0xFF000000, 255, 1 << 24},
        {4, 8, 0x00000FF0, 255, 1 << 24},
        {0, 1, 0x00000001, 1, int64_t{1} << 31},
    };
    for (const Case& c : cases) {
        TQRDHashArray hash(0, 1, c.startBit, c.keySize);
        EXPECT_EQ(hash.KeyMask(), c.mask);
        // This is the highest bucket number, not the number of buckets: 8 key bits give 255. That
        // is why it can serve as a bucket index below.
        EXPECT_EQ(hash.MaxKeyCount(), c.maxKeyCount);
        EXPECT_EQ(hash.MaxElementCount(), c.maxElementCount);
        // Every bucket starts with its own number in the key bits.
        EXPECT_EQ(hash.BucketKeyWord(c.maxKeyCount), c.maxKeyCount << (32 - c.keySize));
    }
}

// 257 is 0x101 and 513 is 0x201, so both have the low byte 1 and share bucket 1. Only an equal
// full hash value is refused, and a refusal leaves the counts alone: five appends end with two
// elements.
TEST_F(QRDHashArrayTest, SameHashValueInABucketIsRefused) {
    TQRDHashArray hash(0, 4, 0, 8);
    EXPECT_TRUE(hash.Append(257));
    EXPECT_FALSE(hash.Append(257));
    EXPECT_TRUE(hash.Append(513));
    EXPECT_FALSE(hash.Append(513));
    EXPECT_FALSE(hash.Append(257));
    EXPECT_EQ(hash.ValueElementCount(), 2);
    // Counts the buckets in use, so two elements in one bucket give 1.
    EXPECT_EQ(hash.KeyElementCount(), 1);
    EXPECT_EQ(hash.BucketElementCount(1), 2);
    EXPECT_EQ(hash.BucketKeyWord(1), (1u << 24) | 1u);  // count bits: elements - 1
    EXPECT_EQ(hash.BucketHashValue(1, 0), 257u);
    EXPECT_EQ(hash.BucketHashValue(1, 1), 513u);
}

// Each action works on a table of its own, which is gone before the checks run: either its
// constructor raised, or unwinding destroyed it. The byte total must therefore be back at its
// start whichever call failed.
TEST_F(QRDHashArrayTest, CreateAndAppendErrors) {
    struct Case {
        const char* what;
        std::function<void()> action;
        int32_t code;
        const char* message;
    };
    const Case cases[] = {
        {"key size 0", [] { TQRDHashArray h(0, 1, 0, 0); }, 11662,
         "Error setting Key, invalid KeySize = 0. KeySize should be >= 0 and < 32 - Native error: 11662"},
        {"key size 32", [] { TQRDHashArray h(0, 1, 0, 32); }, 11662,
         "Error setting Key, invalid KeySize = 32. KeySize should be >= 0 and < 32 - Native error: 11662"},
        {"negative data size", [] { TQRDHashArray h(-2, 1, 0, 4); }, 11665,
         "Invalid data size = -2 - Native error: 11665"},
        {"data with data size 0",
         [] {
             // A table with data size 0 stores bare hash values, so passing it a data pointer is
             // refused with the same code as a negative size.
             TQRDHashArray h(0, 1, 0, 4);
             const char data[4] = {1, 2, 3, 4};
             h.Append(1, data);
         },
         11665, "Invalid data size = 0 - Native error: 11665"},
        {"key count too large",
         [] {
             // Eight key bits leave 24 for the count, whose largest value is (1 << 24) - 1. So 1
             // << 24 is the first count refused.
             TQRDHashArray h(0, 1, 0, 8);
             h.GetHashKey(1, int64_t{1} << 24);
         },
         11663, "Invalid count = 16777216, max count = 16777216 - Native error: 11663"},
        {"count too large",
         [] {
             // The same limit when the count of an existing key word is changed, but under a code
             // of its own.
             TQRDHashArray h(0, 1, 0, 8);
             h.SetCountToHashKey(1u << 24, int64_t{1} << 24);
         },
         11664, "Invalid count = 16777216, max count = 16777216 - Native error: 11664"},
    };
    const int64_t startTotal = Memory().TotalMemAllocated();
    for (const Case& c : cases) {
        const RaisedError e = Raised(c.action);
        EXPECT_EQ(e.code, c.code) << c.what;
        EXPECT_EQ(e.message, c.message) << c.what;
        EXPECT_EQ(Memory().TotalMemAllocated(), startTotal) << c.what;
    }
}

TEST_F(QRDHashArrayTest, FullBucketRefusesWithoutChange) {
    // Replacement count operations with a tiny limit show that a count that does not fit
    // stops the append before anything is stored.
    TQRDHashArray hash(0, 1, 0, 4);
    // The count passed in is the number of elements minus one: the second append brings 1, the
    // third brings 2. The third is then sent on with 1 << 28, the first count that does not fit
    // beside four key bits.
    hash.SetCountToHashKeyPtr = [&hash](uint32_t keyWord, int64_t count) {
        if (count >= 2)
            return hash.SetCountToHashKey(keyWord, int64_t{1} << 28);  // raises 11664
        return hash.SetCountToHashKey(keyWord, count);
    };
    EXPECT_TRUE(hash.Append(0x10));
    EXPECT_TRUE(hash.Append(0x20));
    // Blocks grow by one element here, so a third element would need a larger block. The size can
    // only stay the same if the count is settled before memory grows.
    const int64_t dataBefore = hash.DataMemAllocated();
    EXPECT_EQ(Raised([&] { hash.Append(0x30); }).code, 11664);
    EXPECT_EQ(hash.BucketElementCount(0), 2);
    EXPECT_EQ(hash.ValueElementCount(), 2);
    EXPECT_EQ(hash.DataMemAllocated(), dataBefore);
}

TEST_F(QRDHashArrayTest, DataAndMemoryCounters) {
    const int64_t startTotal = Memory().TotalMemAllocated();
    {
        // 16 buckets, 8 data bytes (12-byte elements), blocks grow by 2 elements.
        TQRDHashArray hash(8, 2, 0, 4);
        // Two elements of 12 bytes, 4 for the hash value and 8 for the data.
        EXPECT_EQ(hash.PageSize(), 24);
        // The table's own counters take 8 bytes a bucket, while the manager's total at the end of
        // this block goes by sizeof(TQRDHashBucket). The two figures are not interchangeable.
        EXPECT_EQ(hash.KeyMemAllocated(), 16 * 8);
        EXPECT_EQ(hash.TotalMemAllocated(), 16 * 8);

        struct Step {
            uint32_t hashValue;
            int64_t dataMem;
            int32_t reallocs;
            int64_t bucketCount;
        };
        // Hash values 1, 17, 33, 49, 65 all land in bucket 1.
        const Step steps[] = {{1, 24, 0, 1}, {17, 24, 0, 2}, {33, 48, 1, 3}, {49, 48, 1, 4}, {65, 72, 2, 5}};
        // A 24-byte block takes two elements, so 1 and 17 share it. The third and fifth appends
        // outgrow the block and raise both its size and the reallocation count; the first
        // allocation does not count as a reallocation.
        for (const Step& s : steps) {
            // Mixing in the hash value gives each element different data, so swapped or stale
            // elements show up in the loop below.
            const uint64_t data = 0x1122334455667788ull ^ s.hashValue;
            ASSERT_TRUE(hash.Append(s.hashValue, &data));
            EXPECT_EQ(hash.DataMemAllocated(), s.dataMem) << s.hashValue;
            EXPECT_EQ(hash.TotalMemAllocated(), 16 * 8 + s.dataMem) << s.hashValue;
            EXPECT_EQ(hash.ReallocMemCount(), s.reallocs) << s.hashValue;
            EXPECT_EQ(hash.BucketElementCount(1), s.bucketCount) << s.hashValue;
        }
        // Elements keep their data through the reallocations.
        for (int64_t i = 0; i < 5; ++i) {
            const uint32_t hashValue = static_cast<uint32_t>(1 + 16 * i);
            EXPECT_EQ(hash.BucketHashValue(1, i), hashValue);
            uint64_t data = 0;
            // Elements lie 12 bytes apart, so their 8 data bytes cannot all be aligned for a
            // direct uint64_t read.
            std::memcpy(&data, hash.BucketData(1, i), sizeof data);
            EXPECT_EQ(data, 0x1122334455667788ull ^ hashValue);
        }
        // The engine memory in use: the bucket table (16 bytes a bucket in memory) and
        // the one block.
        EXPECT_EQ(Memory().TotalMemAllocated() - startTotal,
                  16 * static_cast<int64_t>(sizeof(TQRDHashBucket)) + 72);
    }
    EXPECT_EQ(Memory().TotalMemAllocated(), startTotal);
}

TEST_F(QRDHashArrayTest, CallbacksReplaceTheKeyAndCountOperations) {
    TQRDHashArray hash(0, 2, 0, 4);
    int keyCalls = 0, getCountCalls = 0, setCountCalls = 0;
    // Everything into bucket 3; the count kept in the key word as the table does.
    hash.GetHashKeyFromHashFunction = [&](uint32_t, int64_t count) {
        ++keyCalls;
        // Four key bits take the top of the word, so bucket 3 is 3 << 28 and the low 28 bits carry
        // the count. The two count callbacks below must split the word at the same place.
        return (3u << 28) | static_cast<uint32_t>(count);
    };
    hash.GetCountFromHashKeyPtr = [&](uint32_t keyWord) {
        ++getCountCalls;
        return static_cast<int64_t>(keyWord & 0x0FFFFFFF);
    };
    hash.SetCountToHashKeyPtr = [&](uint32_t keyWord, int64_t count) {
        ++setCountCalls;
        return (keyWord & 0xF0000000) | static_cast<uint32_t>(count);
    };
    hash.IsHashKeysEqualPtr = [](uint32_t, uint32_t) -> bool {
        ADD_FAILURE() << "not called by the table";
        return false;
    };
    EXPECT_TRUE(hash.Append(1));
    EXPECT_TRUE(hash.Append(2));
    EXPECT_FALSE(hash.Append(1));
    EXPECT_EQ(hash.BucketElementCount(3), 2);
    EXPECT_EQ(hash.KeyElementCount(), 1);
    // Once per Append, the refused one included.
    EXPECT_EQ(keyCalls, 3);
    // Value 1 enters an empty bucket with its key word as made, value 2 raises the count, and the
    // repeated 1 is turned away before the count is touched.
    EXPECT_EQ(setCountCalls, 1);
    EXPECT_GE(getCountCalls, 2);
}

}  // namespace
}  // namespace qrd
