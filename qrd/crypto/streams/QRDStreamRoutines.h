#pragma once
// Exact reads and writes on streams that raise the caller's native error
// code, positioning with a check, and the serialised forms of strings,
// Booleans and string lists (little-endian lengths).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/Stream.h"

namespace qrd {

// Writes Size bytes; fewer written raise ErrorCode "Cannot write to stream.
// Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d".
void WriteBufferToStream(const void* Buffer, int32_t Size, platform::TStream& Stream, int32_t ErrorCode);
// Reads Size bytes; fewer read raise ErrorCode "Cannot read from stream.
// Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d".
void ReadBufferFromStream(void* Buffer, int32_t Size, platform::TStream& Stream, int32_t ErrorCode);
// Sets the position; when the stream ends up elsewhere, raises ErrorCode
// "Cannot set stream position to %d. Position = %d, Size = %d".
void SetStreamPosition(platform::TStream& Stream, int64_t Position, int32_t ErrorCode);

// Int32 byte length, then the bytes (ANSI text: Windows-1252 bytes).
void WriteAnsiStringToStream(std::string_view S, platform::TStream& Stream, int32_t ErrorCode);
// Int32 byte length (2 per code unit), then UTF-16LE.
void WriteWideStringToStream(std::u16string_view S, platform::TStream& Stream, int32_t ErrorCode);
// A length of 0 or below gives the empty string; a final odd byte is
// dropped. A length beyond the bytes left raises ErrorCode before anything
// is allocated.
void ReadWideStringFromStream(std::u16string& S, platform::TStream& Stream, int32_t ErrorCode);
// One byte: $FF for true, $00 for false.
void WriteBooleanToStream(bool Value, platform::TStream& Stream, int32_t ErrorCode);
// One byte; any non-zero byte is true. Returns the value read as well.
bool ReadBooleanFromStream(bool& Value, platform::TStream& Stream, int32_t ErrorCode);
// Int32 count, then that many wide strings; the list is cleared first. A
// count that needs more than the bytes left (4 at least per string) raises
// ErrorCode before anything is read.
void ReadStringsFromStream(std::vector<std::u16string>& Strings, platform::TStream& Stream, int32_t ErrorCode);

// Raises ErrorCode with the short-read message (for lengths that cannot be
// satisfied by what is left in a stream).
[[noreturn]] void RaiseShortStreamRead(int32_t ErrorCode, int64_t Position, int64_t StreamSize, int64_t BlockSize,
                                       int64_t BytesRead);

}  // namespace qrd
