/*
 * Moves integers, strings, Booleans and string lists to and from a stream in a fixed little-endian
 * form. The typed routines end in ReadBufferFromStream or WriteBufferToStream, which compare the
 * bytes moved with the bytes asked for and raise the caller's error code on a difference. Strings
 * carry an Int32 byte length in front, lists an Int32 count, and a length or count read back is
 * held against the bytes left before memory is taken for it. No state is kept between calls, and a
 * failure does not put the stream position back.
 */
#include "qrd/crypto/streams/QRDStreamRoutines.h"

#include <array>

#include "platform/text/Unicode.h"
#include "qrd/crypto/streams/QRDStreamMessages.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

// Shifts on the unsigned value give the same byte order on any host: 258 becomes 02 01 00 00 and
// -1 becomes FF FF FF FF.
std::array<uint8_t, 4> Int32LE(int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

int32_t ReadInt32(platform::TStream& Stream, int32_t ErrorCode) {
    std::array<uint8_t, 4> b{};
    ReadBufferFromStream(b.data(), 4, Stream, ErrorCode);
    // Each byte is widened to 32 bits unsigned before its shift; as a plain int, a top byte of
    // 0x80 or more would be shifted into the sign bit.
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

void WriteInt32(int32_t value, platform::TStream& Stream, int32_t ErrorCode) {
    const auto b = Int32LE(value);
    WriteBufferToStream(b.data(), 4, Stream, ErrorCode);
}

// Refuses a length the stream cannot hold any more.
void RequireBytesLeft(platform::TStream& Stream, int64_t needed, int32_t ErrorCode) {
    const int64_t position = Stream.Position();
    const int64_t size = Stream.Size();
    // A position beyond the end counts as nothing left: size 10 and position 12 give 0, not -2.
    const int64_t left = size > position ? size - position : 0;
    if (needed > left) RaiseShortStreamRead(ErrorCode, position, size, needed, left);
}

}  // namespace

void RaiseShortStreamRead(int32_t ErrorCode, int64_t Position, int64_t StreamSize, int64_t BlockSize,
                          int64_t BytesRead) {
    RaiseQRDError(ErrorCode, QRDMsgCannotReadBlock, {Position, StreamSize, BlockSize, BytesRead});
}

void WriteBufferToStream(const void* Buffer, int32_t Size, platform::TStream& Stream, int32_t ErrorCode) {
    // Taken before the write, so that the message names where the block began and not where a
    // short write stopped.
    const int64_t position = Stream.Position();
    const int64_t written = Stream.Write(Buffer, Size);
    if (written != Size)
        RaiseQRDError(ErrorCode, QRDMsgCannotWriteBlock, {position, Stream.Size(), Size, written});
}

void ReadBufferFromStream(void* Buffer, int32_t Size, platform::TStream& Stream, int32_t ErrorCode) {
    const int64_t position = Stream.Position();
    const int64_t got = Stream.Read(Buffer, Size);
    if (got != Size) RaiseShortStreamRead(ErrorCode, position, Stream.Size(), Size, got);
}

void SetStreamPosition(platform::TStream& Stream, int64_t Position, int32_t ErrorCode) {
    const int64_t before = Stream.Position();
    Stream.SetPosition(Position);
    // A stream may refuse a position without raising, as TQRDMemoryStream::Seek does below 0, so
    // the position is read back.
    if (Stream.Position() != Position)
        RaiseQRDError(ErrorCode, QRDMsgCannotSetPosition, {Position, before, Stream.Size()});
}

void WriteAnsiStringToStream(std::string_view S, platform::TStream& Stream, int32_t ErrorCode) {
    const auto length = static_cast<int32_t>(S.size());
    WriteInt32(length, Stream, ErrorCode);
    if (length > 0) WriteBufferToStream(S.data(), length, Stream, ErrorCode);
}

void WriteWideStringToStream(std::u16string_view S, platform::TStream& Stream, int32_t ErrorCode) {
    const std::string bytes = platform::WideToLEBytes(S);
    const auto length = static_cast<int32_t>(bytes.size());
    WriteInt32(length, Stream, ErrorCode);
    if (length > 0) WriteBufferToStream(bytes.data(), length, Stream, ErrorCode);
}

void ReadWideStringFromStream(std::u16string& S, platform::TStream& Stream, int32_t ErrorCode) {
    const int32_t length = ReadInt32(Stream, ErrorCode);
    if (length <= 0) {
        S.clear();
        return;
    }
    RequireBytesLeft(Stream, length, ErrorCode);
    std::string bytes(static_cast<size_t>(length), '\0');
    ReadBufferFromStream(bytes.data(), length, Stream, ErrorCode);
    // Clearing the lowest bit turns 5 bytes into 4, that is two code units. The fifth byte has
    // already been read, so the next field still starts at the right place.
    bytes.resize(bytes.size() & ~static_cast<size_t>(1));
    S = platform::LEBytesToWide(bytes);
}

void WriteBooleanToStream(bool Value, platform::TStream& Stream, int32_t ErrorCode) {
    const uint8_t b = Value ? 0xFF : 0x00;
    WriteBufferToStream(&b, 1, Stream, ErrorCode);
}

bool ReadBooleanFromStream(bool& Value, platform::TStream& Stream, int32_t ErrorCode) {
    uint8_t b = 0;
    ReadBufferFromStream(&b, 1, Stream, ErrorCode);
    Value = b != 0;
    return Value;
}

void ReadStringsFromStream(std::vector<std::u16string>& Strings, platform::TStream& Stream, int32_t ErrorCode) {
    Strings.clear();
    const int32_t count = ReadInt32(Stream, ErrorCode);
    if (count <= 0) return;
    // Widened before the multiplication, since a count of 0x40000000 times 4 no longer fits in 32
    // bits. Each string takes at least its own 4-byte length, so this also bounds the reserve
    // below by the size of the stream. If a later string fails, the list keeps those read before
    // it.
    RequireBytesLeft(Stream, static_cast<int64_t>(count) * 4, ErrorCode);
    Strings.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        std::u16string s;
        ReadWideStringFromStream(s, Stream, ErrorCode);
        Strings.push_back(std::move(s));
    }
}

}  // namespace qrd
