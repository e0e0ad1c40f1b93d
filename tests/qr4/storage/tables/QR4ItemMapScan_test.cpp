// The one-pass scan of a shared item page's map answers what an entry-by-entry walk of
// the map answers: the sizes' sum, an entry below the smallest size, and the first entry
// of an id with its item's offset, for every count and every place of the entry.

#include "qr4/storage/tables/QR4ItemMapScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using qr4::ScanItemMap;
using qr4::TQR4ItemMapScan;

// Packs lists of entries into raw map bytes, hands them to ScanItemMap and compares the result
// field by field with a plain loop over the same entries. The fixed cases also carry hand-worked
// answers, so a mistake shared by the scan and the loop would still show. HeaderSize is passed as
// the smallest allowed size: an entry of exactly 20 is accepted, while one of 19 sets AnySmall.
constexpr int32_t HeaderSize = 20;

struct Entry {
    uint16_t ID;
    uint16_t Size;
};

// The map's bytes as a page stores them: little-endian id, then size.
std::vector<uint8_t> MapBytes(const std::vector<Entry>& Entries) {
    std::vector<uint8_t> bytes;
    for (const Entry& e : Entries) {
        // Shifts fix the byte order whatever the host uses: id 0x8001 with size 20 becomes 01 80
        // 14 00.
        bytes.push_back(static_cast<uint8_t>(e.ID));
        bytes.push_back(static_cast<uint8_t>(e.ID >> 8));
        bytes.push_back(static_cast<uint8_t>(e.Size));
        bytes.push_back(static_cast<uint8_t>(e.Size >> 8));
    }
    return bytes;
}

// The entry-by-entry walk.
TQR4ItemMapScan Walk(const std::vector<Entry>& Entries, uint16_t ItemID, int32_t Smallest) {
    TQR4ItemMapScan scan;
    for (const Entry& e : Entries) {
        // A negative FoundSize means nothing is found yet, so a later entry with the same id
        // cannot replace the first. A match of size 0 also ends the search, since 0 is not
        // negative.
        if (scan.FoundSize < 0 && e.ID == ItemID) {
            // Sum is read before this entry's size goes in, so the offset is the total of the
            // sizes ahead of it: with sizes 21, 22, 23 and 24 the last entry starts at 66.
            scan.FoundOffset = scan.Sum;
            scan.FoundSize = e.Size;
        }
        scan.Sum += e.Size;
        if (e.Size < Smallest) scan.AnySmall = true;
    }
    return scan;
}

void ExpectSame(const TQR4ItemMapScan& Got, const TQR4ItemMapScan& Want) {
    EXPECT_EQ(Got.Sum, Want.Sum);
    EXPECT_EQ(Got.AnySmall, Want.AnySmall);
    EXPECT_EQ(Got.FoundSize, Want.FoundSize);
    EXPECT_EQ(Got.FoundOffset, Want.FoundOffset);
}

struct ScanCase {
    const char* Name;
    std::vector<Entry> Entries;
    uint16_t ItemID;
    // Filled in the order Sum, AnySmall, FoundSize, FoundOffset. An id that is absent leaves -1
    // and 0 in the last two.
    TQR4ItemMapScan Want;
};

TEST(ItemMapScan, AnswersTheCases) {
    // Sizes and ids with the top bit set would expose a signed 16-bit read: 0x8000 must add 32768,
    // not subtract it. In the last case the match is the second entry, yet its offset is 0 because
    // the entry before it has size 0.
    const std::vector<ScanCase> cases = {
        {"empty map", {}, 0, {0, false, -1, 0}},
        {"one entry, found", {{0, 30}}, 0, {30, false, 30, 0}},
        {"one entry, other id", {{1, 30}}, 0, {30, false, -1, 0}},
        {"one entry, too small", {{0, 19}}, 0, {19, true, 19, 0}},
        {"one entry, header only", {{0, 20}}, 0, {20, false, 20, 0}},
        {"id in the first lane of four", {{3, 21}, {1, 22}, {2, 23}, {0, 24}}, 3, {90, false, 21, 0}},
        {"id in the last lane of four", {{3, 21}, {1, 22}, {2, 23}, {0, 24}}, 0, {90, false, 24, 66}},
        {"id after the fours", {{3, 21}, {1, 22}, {2, 23}, {0, 24}, {4, 25}}, 4, {115, false, 25, 90}},
        {"id in the second four", {{0, 20}, {1, 21}, {2, 22}, {3, 23}, {4, 24}, {5, 25}, {6, 26}, {7, 27}},
         6, {188, false, 26, 135}},
        {"twice: the first entry", {{5, 30}, {1, 40}, {5, 50}, {2, 60}, {5, 70}}, 5, {250, false, 30, 0}},
        {"twice within a four", {{1, 40}, {5, 30}, {5, 50}, {2, 60}}, 5, {180, false, 30, 40}},
        {"small entry in a four", {{0, 20}, {1, 0}, {2, 22}, {3, 23}}, 2, {65, true, 22, 20}},
        {"small entry after the fours", {{0, 20}, {1, 21}, {2, 22}, {3, 23}, {4, 1}}, 9, {87, true, -1, 0}},
        {"largest sizes and ids", {{0xFFFF, 0xFFFF}, {0xFFFE, 0xFFFF}, {0, 0x8000}, {1, 0x7FFF}, {0xFFFF, 20}},
         0xFFFF, {0x2FFFD + 20, false, 0xFFFF, 0}},
        {"high id bit, size zero", {{0x8001, 0}, {0x8000, 0x8000}, {1, 20}, {2, 20}}, 0x8000, {0x8028, true, 0x8000, 0}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<uint8_t> bytes = MapBytes(c.Entries);
        const TQR4ItemMapScan got =
            ScanItemMap(bytes.data(), static_cast<int32_t>(c.Entries.size()), c.ItemID, HeaderSize);
        ExpectSame(got, c.Want);
        ExpectSame(got, Walk(c.Entries, c.ItemID, HeaderSize));
    }
}

TEST(ItemMapScan, AgreesWithTheWalkForEveryCountAndPlace) {
    std::mt19937 random(26);
    for (int32_t count = 0; count <= 70; ++count) {
        std::vector<Entry> entries;
        for (int32_t i = 0; i < count; ++i)
            entries.push_back({static_cast<uint16_t>(i), static_cast<uint16_t>(20 + random() % 120)});
        std::shuffle(entries.begin(), entries.end(), random);
        // Counts 6, 9, 12 and so on up to 69 get one entry of size 0 to 19. The other counts keep
        // sizes of 20 to 139, so AnySmall is tested both ways.
        if (count > 3 && count % 3 == 0) entries[random() % count].Size = static_cast<uint16_t>(random() % 20);
        const std::vector<uint8_t> bytes = MapBytes(entries);
        // No entry has the id equal to count, so the last pass tests a miss.
        for (int32_t id = 0; id <= count; ++id) {
            SCOPED_TRACE(::testing::Message() << "count " << count << ", id " << id);
            ExpectSame(ScanItemMap(bytes.data(), count, static_cast<uint16_t>(id), HeaderSize),
                       Walk(entries, static_cast<uint16_t>(id), HeaderSize));
        }
    }
}

TEST(ItemMapScan, ReadsNoByteAfterTheMap) {
    // The map ends where the page ends: the scan stays within Count entries.
    for (int32_t count = 1; count <= 9; ++count) {
        std::vector<Entry> entries;
        for (int32_t i = 0; i < count; ++i) entries.push_back({static_cast<uint16_t>(i), 25});
        const std::vector<uint8_t> bytes = MapBytes(entries);
        // A vector grown by push_back may own spare capacity that would hide a read past the end.
        // This block is exactly 4 * count bytes, so a memory checker can see such a read.
        auto* exact = new uint8_t[bytes.size()];
        std::copy(bytes.begin(), bytes.end(), exact);
        // Asking for the last id makes the scan use the final entry: with count 9 the sum is 225
        // and the offset 200.
        const TQR4ItemMapScan got = ScanItemMap(exact, count, static_cast<uint16_t>(count - 1), HeaderSize);
        delete[] exact;
        EXPECT_EQ(got.Sum, 25 * count);
        EXPECT_EQ(got.FoundOffset, 25 * (count - 1));
    }
}

}  // namespace
