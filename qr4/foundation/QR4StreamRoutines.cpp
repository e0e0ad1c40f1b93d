#include "qr4/foundation/QR4StreamRoutines.h"

#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int32_t MsgCannotRead = 64386;
// "Cannot write to stream. Position = %d, Stream size = %d, Block size = %d, Bytes Write = %d"
constexpr int32_t MsgCannotWrite = 64387;
// "Cannot set stream position to %d. Position = %d, Size = %d"
constexpr int32_t MsgCannotSetPosition = 64415;

}  // namespace

void WriteBufferToStream(const void* Buffer, int32_t Size, platform::TStream& Stream, int32_t ErrorCode) {
    const int64_t position = Stream.Position();
    const int64_t written = Stream.Write(Buffer, Size);
    if (written != Size)
        RaiseQR4Error(ErrorCode, MsgCannotWrite, {position, Stream.Size(), Size, written});
}

void ReadBufferFromStream(void* Buffer, int32_t Size, platform::TStream& Stream, int32_t ErrorCode) {
    const int64_t position = Stream.Position();
    const int64_t read = Stream.Read(Buffer, Size);
    if (read != Size) RaiseQR4Error(ErrorCode, MsgCannotRead, {position, Stream.Size(), Size, read});
}

void SetStreamPosition(platform::TStream& Stream, int64_t Position, int32_t ErrorCode) {
    const int64_t old = Stream.Position();
    Stream.SetPosition(Position);
    if (Stream.Position() != Position)
        RaiseQR4Error(ErrorCode, MsgCannotSetPosition, {Position, old, Stream.Size()});
}

}  // namespace qr4
