#pragma once
// Little-endian reads and writes of the definitions' stream fields, each with its own
// error code, and the checks that keep a damaged count or length from allocating or
// overrunning anything. Used by the definition and list stream forms only.

#include <cstdint>
#include <string>

#include "platform/os/Stream.h"

namespace qr4::defstream {

uint8_t ReadByte(platform::TStream& Stream, int32_t Code);
int32_t ReadInt32(platform::TStream& Stream, int32_t Code);
int64_t ReadInt64(platform::TStream& Stream, int32_t Code);
// Any byte but 0 is true.
inline bool ReadBool(platform::TStream& Stream, int32_t Code) { return ReadByte(Stream, Code) != 0; }

void WriteByte(uint8_t Value, platform::TStream& Stream, int32_t Code);
void WriteInt32(int32_t Value, platform::TStream& Stream, int32_t Code);
void WriteInt64(int64_t Value, platform::TStream& Stream, int32_t Code);
// 1 for true, 0 for false.
inline void WriteBool(bool Value, platform::TStream& Stream, int32_t Code) { WriteByte(Value ? 1 : 0, Stream, Code); }

// Raises Code with "Invalid data size = %d".
[[noreturn]] void RaiseInvalidDataSize(int32_t Code, int64_t Size);
// Raises Code with the short-read message: Needed bytes asked, Left bytes there.
[[noreturn]] void RaiseShortRead(int32_t Code, platform::TStream& Stream, int64_t Needed, int64_t Left);
// The bytes between the stream's position and its end.
int64_t BytesLeft(platform::TStream& Stream);
// An Int32 count of items of at least MinItemSize bytes: negative reads as 0, and a
// count whose items cannot fit in the bytes left raises Code before anything is made.
int32_t ReadCount(platform::TStream& Stream, int32_t Code, int64_t MinItemSize);

// Length characters into Value (Code for a short read).
void ReadChars(std::string& Value, int32_t Length, platform::TStream& Stream, int32_t Code);

}  // namespace qr4::defstream
