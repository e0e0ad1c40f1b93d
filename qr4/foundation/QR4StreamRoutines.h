#pragma once
// The stream routines every raise site uses: a caller passes the native code of its own
// site, so one routine serves many sites with distinct codes.

#include <cstdint>

#include "platform/os/Stream.h"

namespace qr4 {

// Writes exactly Size bytes at the stream's position; fewer raise ErrorCode with
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d,
// Bytes Write = %d" (position before the write, stream size, Size, bytes written).
void WriteBufferToStream(const void* Buffer, int32_t Size, platform::TStream& Stream, int32_t ErrorCode);
// Reads exactly Size bytes from the stream's position; fewer raise ErrorCode with
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d,
// Bytes Read = %d".
void ReadBufferFromStream(void* Buffer, int32_t Size, platform::TStream& Stream, int32_t ErrorCode);
// Sets the position; when the stream's position then differs from Position, raises
// ErrorCode with "Cannot set stream position to %d. Position = %d, Size = %d"
// (the requested position, the old position, the stream size).
void SetStreamPosition(platform::TStream& Stream, int64_t Position, int32_t ErrorCode);

}  // namespace qr4
