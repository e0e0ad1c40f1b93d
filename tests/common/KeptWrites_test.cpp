/*
 * Tries out a map of kept writes, keyed by position, that KeepWrite fills and MeetsKeptWrite
 * searches. One test offers a further write to a map that already holds two, and compares the
 * answer, the number of writes and the bytes held. The other asks which reads overlap a single
 * kept write.
 */
#include "common/KeptWrites.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace common {
namespace {

// Two writes kept at 100..109 and 200..203; each case offers one more.
struct TOffer {
    const char* Name;
    int64_t Position;
    int32_t Count;
    bool Kept;
    size_t KeptCount;  // how many writes are kept afterwards
};

TEST(KeptWrites, AWriteIsKeptReplacingOneOfItsPlaceOrRefusedOverPartOfOne) {
    const TOffer offers[] = {
        {"apart, before both", 0, 10, true, 3},
        {"right after the first", 110, 5, true, 3},
        {"the first's place and size again", 100, 10, true, 2},
        {"the first's place, shorter", 100, 4, false, 2},
        {"inside the first", 102, 3, false, 2},
        {"over the first's end", 108, 4, false, 2},
        {"over both", 90, 200, false, 2},
        {"ending on the second's first byte", 195, 6, false, 2},
        {"ending right before the second", 195, 5, true, 3},
    };
    for (const TOffer& offer : offers) {
        SCOPED_TRACE(offer.Name);
        // Each offer starts from a new map with the same two writes, so no case depends on what an
        // earlier one left.
        TKeptWrites writes;
        const std::vector<uint8_t> first(10, 1), second(4, 2), bytes(static_cast<size_t>(offer.Count), 7);
        ASSERT_TRUE(KeepWrite(writes, first.data(), 10, 100, 11));
        ASSERT_TRUE(KeepWrite(writes, second.data(), 4, 200, 12));
        // Fill 7 and code 13 differ from those of both earlier writes, so a replacement at 100
        // can't be mistaken for the old write.
        EXPECT_EQ(KeepWrite(writes, bytes.data(), offer.Count, offer.Position, 13), offer.Kept);
        EXPECT_EQ(writes.size(), offer.KeptCount);
        const auto it = writes.find(offer.Position);
        if (offer.Kept) {
            ASSERT_NE(it, writes.end());
            EXPECT_EQ(it->second.Bytes, bytes);
            EXPECT_EQ(it->second.Code, 13);
        } else {
            // A refused write changes nothing kept.
            EXPECT_EQ(writes.at(100).Bytes, first);
            EXPECT_EQ(writes.at(200).Bytes, second);
        }
    }
}

TEST(KeptWrites, AReadMeetsTheKeptWritesItOverlaps) {
    TKeptWrites writes;
    const std::vector<uint8_t> bytes(10, 5);
    EXPECT_FALSE(MeetsKeptWrite(writes, 0, 1000));
    ASSERT_TRUE(KeepWrite(writes, bytes.data(), 10, 100, 1));
    // Ranges leave out their end: the write covers 100 to 109, so 0+100 stops just before it,
    // 0+101 takes in byte 100, and 110+50 begins right after it.
    const struct {
        int64_t Position, Count;
        bool Meets;
    } reads[] = {{0, 100, false}, {0, 101, true}, {109, 1, true}, {110, 50, false}, {50, 200, true}};
    for (const auto& read : reads)
        EXPECT_EQ(MeetsKeptWrite(writes, read.Position, read.Count), read.Meets)
            << read.Position << "+" << read.Count;
}

}  // namespace
}  // namespace common
