#pragma once
// The records the bad-network tests write and check, made from a seed, so that the test and
// its second client process (qrd_server_peer) write the same values without sending them:
//
//   items: id (Int32, primary index PK_ITEMS, NOT NULL), name (string 20), data (BLOB)
//
// Version 0 is the inserted record, version 1 the edited one. BLOBs are 0 ... 64 KiB.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace server_peer {

struct SeededRecord {
    int32_t Id = 0;
    std::string Name;
    std::vector<uint8_t> Data;
};

inline constexpr size_t MaxSeededBlob = 64 * 1024;

inline SeededRecord MakeSeededRecord(uint32_t Seed, int32_t Id, int Version) {
    std::mt19937 random(Seed * 2654435761u + static_cast<uint32_t>(Id) * 40503u + static_cast<uint32_t>(Version));
    SeededRecord record;
    record.Id = Id;
    record.Name = "item " + std::to_string(Id) + (Version != 0 ? " v" + std::to_string(Version) : "");
    // Every fifth BLOB empty, the rest of any size up to 64 KiB.
    const size_t size = random() % 5 == 0 ? 0 : random() % (MaxSeededBlob + 1);
    record.Data.resize(size);
    for (size_t i = 0; i < size; i += 4) {
        const uint32_t word = random();
        for (size_t k = 0; k < 4 && i + k < size; ++k) record.Data[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
    return record;
}

}  // namespace server_peer
