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
    FItemBytes = offset;
    FFreeItemID = 0;
    while (FFreeItemID < FPlaces.size() && FPlaces[FFreeItemID].Offset >= 0) ++FFreeItemID;
}

void TQRDCheckedItemMap::AddEntry(uint16_t DataSize, int64_t PageDataSize) {
    const uint16_t id = FFreeItemID;
    const size_t count = (FBytes.size() - 2) / 4 + 1;
    const int64_t total = FItemBytes + DataSize;
    // The checks a lookup makes on the count and the total (the caller adds no item
    // smaller than its header); the ids stay within the kept range.
    if (FBytes.empty() || count > UINT16_MAX ||
        total > PageDataSize - static_cast<int64_t>(4 * count + 2) || id >= count + IdsBeyondCount) {
        Clear();
        return;
    }
    uint8_t* end = FBytes.data() + FBytes.size() - 2;
    end[0] = static_cast<uint8_t>(id);
    end[1] = static_cast<uint8_t>(id >> 8);
    const uint8_t tail[4] = {static_cast<uint8_t>(DataSize), static_cast<uint8_t>(DataSize >> 8),
                             static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8)};
    FBytes.insert(FBytes.end(), tail, tail + 4);
    if (id >= FPlaces.size()) FPlaces.resize(static_cast<size_t>(id) + 1);
    FPlaces[id] = {static_cast<int32_t>(FItemBytes), DataSize};
    FItemBytes = total;
    while (FFreeItemID < FPlaces.size() && FPlaces[FFreeItemID].Offset >= 0) ++FFreeItemID;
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
    FFreeItemID = 0;
    FItemBytes = 0;
}

}  // namespace qrd
