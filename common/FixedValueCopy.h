#pragma once
// The copy of a fixed-size field value between a record buffer and a caller's buffer,
// shared by both engines' record-buffer access: the common sizes as one move each, so
// the compiler emits a load and a store instead of a call.

#include <cstdint>
#include <cstring>

namespace common {

inline void CopyFixedValue(void* Dest, const void* Source, int32_t Size) {
    switch (Size) {
        case 4: std::memcpy(Dest, Source, 4); return;
        case 8: std::memcpy(Dest, Source, 8); return;
        case 2: std::memcpy(Dest, Source, 2); return;
        case 1: std::memcpy(Dest, Source, 1); return;
        default: std::memcpy(Dest, Source, static_cast<size_t>(Size)); return;
    }
}

}  // namespace common
