/*
 * Reads and writes bytes, integers and character runs in a fixed stream layout, lowest byte first
 * whatever the machine's own order. The Code argument goes along into each read, write and raised
 * error. ReadCount checks a stored count against the bytes that remain before a caller acts on it.
 */
#include "qr4/core/base/QR4DefStreamIO.h"

#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4StreamRoutines.h"

namespace qr4::defstream {

namespace {

constexpr int32_t MsgInvalidDataSize = 64346;  // "Invalid data size = %d"
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int32_t MsgCannotRead = 64386;

}  // namespace

uint8_t ReadByte(platform::TStream& Stream, int32_t Code) {
    uint8_t value = 0;
    ReadBufferFromStream(&value, 1, Stream, Code);
    return value;
}

int32_t ReadInt32(platform::TStream& Stream, int32_t Code) {
    uint8_t b[4];
    ReadBufferFromStream(b, 4, Stream, Code);
    // Widened to unsigned before shifting, so a top byte of 128 or more does not shift into the
    // sign bit of an int. Bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513.
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
}

int64_t ReadInt64(platform::TStream& Stream, int32_t Code) {
    uint8_t b[8];
    ReadBufferFromStream(b, 8, Stream, Code);
    uint64_t value = 0;
    // Goes from the last byte down, so b[0] ends up lowest.
    for (int i = 7; i >= 0; --i) value = value << 8 | b[i];
    return static_cast<int64_t>(value);
}

void WriteByte(uint8_t Value, platform::TStream& Stream, int32_t Code) { WriteBufferToStream(&Value, 1, Stream, Code); }

void WriteInt32(int32_t Value, platform::TStream& Stream, int32_t Code) {
    const auto v = static_cast<uint32_t>(Value);
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    WriteBufferToStream(b, 4, Stream, Code);
}

void WriteInt64(int64_t Value, platform::TStream& Stream, int32_t Code) {
    auto v = static_cast<uint64_t>(Value);
    uint8_t b[8];
    for (uint8_t& byte : b) {
        byte = static_cast<uint8_t>(v);
        v >>= 8;
    }
    WriteBufferToStream(b, 8, Stream, Code);
}

void RaiseInvalidDataSize(int32_t Code, int64_t Size) { RaiseQR4Error(Code, MsgInvalidDataSize, {Size}); }

int64_t BytesLeft(platform::TStream& Stream) {
    const int64_t position = Stream.Position();
    const int64_t size = Stream.Size();
    // A position past the end counts as nothing left, not as a negative amount.
    return size > position ? size - position : 0;
}

void RaiseShortRead(int32_t Code, platform::TStream& Stream, int64_t Needed, int64_t Left) {
    RaiseQR4Error(Code, MsgCannotRead, {Stream.Position(), Stream.Size(), Needed, Left});
}

int32_t ReadCount(platform::TStream& Stream, int32_t Code, int64_t MinItemSize) {
    int32_t count = ReadInt32(Stream, Code);
    // A negative count is taken as an empty list.
    if (count < 0) count = 0;
    const int64_t left = BytesLeft(Stream);
    // Multiplied in 64 bits so that a large count cannot wrap. A count of 1000 with items of at
    // least 8 bytes needs 8000, so with 100 left it raises here, before the caller makes room for
    // the items.
    const int64_t needed = static_cast<int64_t>(count) * MinItemSize;
    if (needed > left) RaiseShortRead(Code, Stream, needed, left);
    return count;
}

void ReadChars(std::string& Value, int32_t Length, platform::TStream& Stream, int32_t Code) {
    // Length must not be negative, as the cast would turn -1 into a huge size.
    Value.assign(static_cast<size_t>(Length), '\0');
    if (Length > 0) ReadBufferFromStream(Value.data(), Length, Stream, Code);
}

}  // namespace qr4::defstream
