#pragma once
// The item map of a shared data-item page last found valid, kept byte for byte with
// the place of each item id's first entry. The checks of a map and the items found in
// it depend on its bytes alone, so a page whose map holds the same bytes passes the
// same checks and finds the same items: its lookup needs no pass over the entries.
// A write that adds an item to a page whose map matches takes the new item's id and
// place from the kept map and adds the entry to it, so that the page's next reader and
// writer find it kept as well.

#include <cstdint>
#include <vector>

namespace qrd {

class TQRDCheckedItemMap {
public:
    // True when the map whose count ends at PageEnd holds exactly the kept bytes.
    bool Matches(const uint8_t* PageEnd) const;
    // Keeps the map of Count entries whose count ends at PageEnd; the caller has
    // checked it. A map with item ids far beyond its count is not kept.
    void Keep(const uint8_t* PageEnd, uint16_t Count);
    // The offset and size of the first entry of ItemID in the kept map; false when
    // it has none.
    bool Find(uint16_t ItemID, int64_t& Offset, uint16_t& DataSize) const;
    // The smallest item id the kept map does not hold, and the bytes of its items (where
    // a new item goes); only while a map is kept.
    uint16_t FreeItemID() const { return FFreeItemID; }
    int64_t ItemBytes() const { return FItemBytes; }
    // The kept map with one more entry, of FreeItemID() and DataSize (at least an item
    // header), behind the others, as the page holds it once the caller has written it
    // there (the bytes of Entries() before the page end). Kept only while the map still
    // passes the checks in a page of PageDataSize bytes; else nothing is kept.
    void AddEntry(uint16_t DataSize, int64_t PageDataSize);
    // The kept map's bytes: the entries, then the count.
    const std::vector<uint8_t>& Entries() const { return FBytes; }
    // Forgets the map, its bytes wiped.
    void Clear();

private:
    struct TPlace {
        int32_t Offset = -1;  // -1: no entry
        uint16_t DataSize = 0;
    };
    std::vector<uint8_t> FBytes;  // the entries, then the count; empty when none is kept
    std::vector<TPlace> FPlaces;  // by item id
    uint16_t FFreeItemID = 0;
    int64_t FItemBytes = 0;
};

}  // namespace qrd
