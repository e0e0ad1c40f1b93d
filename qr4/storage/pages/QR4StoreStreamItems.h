#pragma once
// Little-endian items of the page stores' stream forms, each read or written through the
// stream routines with the native code of its own item.

#include <cstdint>

#include "platform/os/Stream.h"
#include "qr4/foundation/QR4StreamRoutines.h"

namespace qr4::store_items {

inline void WriteItem(platform::TStream& Stream, uint64_t Value, int32_t Size, int32_t ErrorCode) {
    uint8_t bytes[8];
    for (int32_t i = 0; i < Size; ++i) bytes[i] = static_cast<uint8_t>(Value >> (8 * i));
    WriteBufferToStream(bytes, Size, Stream, ErrorCode);
}

inline uint64_t ReadItem(platform::TStream& Stream, int32_t Size, int32_t ErrorCode) {
    uint8_t bytes[8];
    ReadBufferFromStream(bytes, Size, Stream, ErrorCode);
    uint64_t value = 0;
    for (int32_t i = 0; i < Size; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    return value;
}

inline void WriteInt32(platform::TStream& Stream, int32_t Value, int32_t ErrorCode) {
    WriteItem(Stream, static_cast<uint32_t>(Value), 4, ErrorCode);
}
inline void WriteUInt16(platform::TStream& Stream, uint16_t Value, int32_t ErrorCode) {
    WriteItem(Stream, Value, 2, ErrorCode);
}
inline void WriteInt64(platform::TStream& Stream, int64_t Value, int32_t ErrorCode) {
    WriteItem(Stream, static_cast<uint64_t>(Value), 8, ErrorCode);
}
inline int32_t ReadInt32(platform::TStream& Stream, int32_t ErrorCode) {
    return static_cast<int32_t>(static_cast<uint32_t>(ReadItem(Stream, 4, ErrorCode)));
}
inline uint16_t ReadUInt16(platform::TStream& Stream, int32_t ErrorCode) {
    return static_cast<uint16_t>(ReadItem(Stream, 2, ErrorCode));
}
inline int64_t ReadInt64(platform::TStream& Stream, int32_t ErrorCode) {
    return static_cast<int64_t>(ReadItem(Stream, 8, ErrorCode));
}

}  // namespace qr4::store_items
