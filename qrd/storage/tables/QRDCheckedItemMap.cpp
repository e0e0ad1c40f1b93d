#include "qrd/storage/tables/QRDCheckedItemMap.h"

#include <algorithm>
#include <cstring>

namespace qrd {
namespace {

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Item ids are the smallest free ones, so a map's ids stay below its count; one with
// larger ids is looked up the long way rather than given a large table.
constexpr int64_t IdsBeyondCount = 256;

}  // namespace

bool TQRDCheckedItemMap::Matches(const uint8_t* PageEnd) const {
    if (FBytes.empty() || GetU16(PageEnd - 2) != GetU16(FBytes.data() + FBytes.size() - 2)) return false;
    return std::memcmp(PageEnd - FBytes.size(), FBytes.data(), FBytes.size()) == 0;
}

void TQRDCheckedItemMap::Keep(const uint8_t* PageEnd, uint16_t Count) {
    Clear();
    const size_t bytes = 4 * static_cast<size_t>(Count) + 2;
    const uint8_t* first = PageEnd - bytes;
    uint16_t largest = 0;
    for (size_t i = 0; i < 4 * static_cast<size_t>(Count); i += 4) largest = std::max(largest, GetU16(first + i));
    if (largest > Count + IdsBeyondCount) return;
    FPlaces.assign(static_cast<size_t>(largest) + 1, TPlace{});
    int32_t offset = 0;
    for (size_t i = 0; i < 4 * static_cast<size_t>(Count); i += 4) {
        const uint16_t size = GetU16(first + i + 2);
        TPlace& place = FPlaces[GetU16(first + i)];
        if (place.Offset < 0) place = {offset, size};
        offset += size;
    }
    FBytes.assign(first, PageEnd);
}

bool TQRDCheckedItemMap::Find(uint16_t ItemID, int64_t& Offset, uint16_t& DataSize) const {
    if (ItemID >= FPlaces.size() || FPlaces[ItemID].Offset < 0) return false;
    Offset = FPlaces[ItemID].Offset;
    DataSize = FPlaces[ItemID].DataSize;
    return true;
}

void TQRDCheckedItemMap::Clear() {
    std::fill(FBytes.begin(), FBytes.end(), uint8_t{0});
    FBytes.clear();
    FPlaces.clear();
}

}  // namespace qrd
