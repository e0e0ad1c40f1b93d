#pragma once
// The copy of a fixed-size field value between a record buffer and a caller's buffer,
// shared by both engines' record-buffer access: the common sizes as one move each, so
// the compiler emits a load and a store instead of a call.

#include <cstdint>
#include <cstring>

namespace common {

// Size is the field's own data size, which the caller's buffer holds. Where a caller
// inlines this with a buffer smaller than one of the other cases, the compiler sees those
// unused cases reach past it and would warn; they are never taken for that field.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
inline void CopyFixedValue(void* Dest, const void* Source, int32_t Size) {
    switch (Size) {
        case 4: std::memcpy(Dest, Source, 4); return;
        case 8: std::memcpy(Dest, Source, 8); return;
        case 2: std::memcpy(Dest, Source, 2); return;
        case 1: std::memcpy(Dest, Source, 1); return;
        default: std::memcpy(Dest, Source, static_cast<size_t>(Size)); return;
    }
}
#pragma GCC diagnostic pop

}  // namespace common
