#pragma once
// Writes a page store keeps back in memory instead of writing them at once (both
// engines' exclusive opens keep their page gains' map pages and header this way): the
// bytes by position in the file, each with the error code its write raises. A kept write
// is replaced whole by a later write of the same place and size; a write over part of one
// cannot be kept, and the store writes everything out first.

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace common {

struct TKeptWrite {
    int32_t Code = 0;
    std::vector<uint8_t> Bytes;
};

using TKeptWrites = std::map<int64_t, TKeptWrite>;

// Whether Count bytes at Position meet a kept write.
inline bool MeetsKeptWrite(const TKeptWrites& Writes, int64_t Position, int64_t Count) {
    for (const auto& [position, kept] : Writes)
        if (position < Position + Count && Position < position + static_cast<int64_t>(kept.Bytes.size())) return true;
    return false;
}

// Keeps Count bytes of Buffer for Position with its error code; false, keeping nothing,
// when they would lie over part of a kept write (the caller writes the kept ones out and
// then this one).
inline bool KeepWrite(TKeptWrites& Writes, const void* Buffer, int32_t Count, int64_t Position, int32_t Code) {
    for (const auto& [position, kept] : Writes) {
        const auto size = static_cast<int64_t>(kept.Bytes.size());
        if (position == Position && size == Count) continue;
        if (position < Position + Count && Position < position + size) return false;
    }
    TKeptWrite& kept = Writes[Position];
    kept.Code = Code;
    kept.Bytes.resize(static_cast<size_t>(Count));
    std::memcpy(kept.Bytes.data(), Buffer, static_cast<size_t>(Count));
    return true;
}

}  // namespace common
