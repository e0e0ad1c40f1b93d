#pragma once
// Exact reads and writes for the stream forms of values and parameters; numbers are
// little-endian. A short write raises the given code with "Cannot write to stream. ...";
// a short read, or a stored length the stream cannot hold any more, raises it with
// "Cannot read from stream. ...".

#include <cstdint>

#include "platform/os/Stream.h"

namespace qrd {

void WriteValueBuffer(platform::TStream& Stream, const void* Buffer, int32_t Size, int32_t ErrorCode);
void ReadValueBuffer(platform::TStream& Stream, void* Buffer, int32_t Size, int32_t ErrorCode);

void WriteValueInt32(platform::TStream& Stream, int32_t Value, int32_t ErrorCode);
int32_t ReadValueInt32(platform::TStream& Stream, int32_t ErrorCode);

// Refuses, before anything is allocated, a length the stream cannot hold any more.
void RequireValueBytesLeft(platform::TStream& Stream, int64_t Needed, int32_t ErrorCode);

}  // namespace qrd
