#pragma once
// One pass over the item map of a shared item page: Count entries of 4 bytes each, the
// item id and then the entry's size (little-endian UInt16s). It answers what a read of an
// item needs from a map it has not checked yet: the sizes added up and whether any entry
// is smaller than an item header (the map's checks), and the first entry of the item's id
// with the item's offset (the sizes of the entries before it).

#include <cstdint>

namespace qr4 {

struct TQR4ItemMapScan {
    int32_t Sum = 0;         // the sizes of all entries together
    bool AnySmall = false;   // an entry smaller than the smallest size asked for
    int32_t FoundSize = -1;  // the size of the id's first entry; -1 when no entry has the id
    int32_t FoundOffset = 0; // that entry's item offset (0 when none)
};

// Count below 4096 (a map within a page); SmallestSize: the size below which an entry
// counts as too small.
TQR4ItemMapScan ScanItemMap(const uint8_t* Map, int32_t Count, uint16_t ItemID, int32_t SmallestSize);

}  // namespace qr4
