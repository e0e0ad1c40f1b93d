#pragma once
// Little-endian items of the page stores' stream forms, each read or written through the
// stream routines with the native code of its own item, and the checks the stores run on
// the values they read back.

#include <algorithm>
#include <cstdint>

#include "platform/os/Stream.h"
#include "qr4/foundation/QR4Except.h"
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

inline constexpr int32_t MsgInvalidDataSize = 64346;  // "Invalid data size = %d"
inline constexpr int32_t MsgCannotRead = 64386;       // "Cannot read from stream. Position = %d, ..."

[[noreturn]] inline void RaiseInvalidSize(int32_t ErrorCode, int64_t Value) {
    RaiseQR4Error(ErrorCode, MsgInvalidDataSize, {Value});
}

// Reads the page size (which must be PageSize), the page header size (which must be 0)
// and the page count (0..Allocated), each item with its own code, and returns the count.
inline int32_t ReadPageShape(platform::TStream& Stream, uint16_t PageSize, int32_t Allocated,
                             int32_t ErrPageSize, int32_t ErrPageHeaderSize, int32_t ErrPageCount) {
    const uint16_t pageSize = ReadUInt16(Stream, ErrPageSize);
    if (pageSize != PageSize) RaiseInvalidSize(ErrPageSize, pageSize);
    const uint16_t headerSize = ReadUInt16(Stream, ErrPageHeaderSize);
    if (headerSize != 0) RaiseInvalidSize(ErrPageHeaderSize, headerSize);
    const int32_t pageCount = ReadInt32(Stream, ErrPageCount);
    if (pageCount < 0 || pageCount > Allocated) RaiseInvalidSize(ErrPageCount, pageCount);
    return pageCount;
}

// A count read from outside: raises ErrorCode "Cannot read from stream" unless Needed
// bytes are left after the stream's position; returns that position.
inline int64_t RequireBytesLeft(platform::TStream& Stream, int64_t Needed, int32_t ErrorCode) {
    const int64_t position = Stream.Position();
    const int64_t streamSize = Stream.Size();
    const int64_t left = std::max<int64_t>(0, streamSize - position);
    if (Needed > left) RaiseQR4Error(ErrorCode, MsgCannotRead, {position, streamSize, Needed, left});
    return position;
}

}  // namespace qr4::store_items
