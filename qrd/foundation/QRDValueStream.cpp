/*
 * Moves whole blocks between memory and a platform stream, and turns a shortfall into an engine
 * error carrying the position, stream size, requested bytes and bytes moved. The Int32 pair goes
 * through the buffer pair, so it shares their checks; the caller picks the error code.
 */
#include "qrd/foundation/QRDValueStream.h"

#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

constexpr int32_t MsgCannotReadBlock = 64974;   // "Cannot read from stream. Position = %d, ..."
constexpr int32_t MsgCannotWriteBlock = 64975;  // "Cannot write to stream. Position = %d, ..."

[[noreturn]] void RaiseShortRead(int32_t ErrorCode, int64_t Position, int64_t StreamSize, int64_t BlockSize,
                                 int64_t BytesRead) {
    RaiseQRDError(ErrorCode, MsgCannotReadBlock, {Position, StreamSize, BlockSize, BytesRead});
}

}  // namespace

void WriteValueBuffer(platform::TStream& Stream, const void* Buffer, int32_t Size, int32_t ErrorCode) {
    // Taken before the transfer, which moves the position, so that the error names where the block
    // starts.
    const int64_t position = Stream.Position();
    const int64_t written = Stream.Write(Buffer, Size);
    if (written != Size) RaiseQRDError(ErrorCode, MsgCannotWriteBlock, {position, Stream.Size(), Size, written});
}

void ReadValueBuffer(platform::TStream& Stream, void* Buffer, int32_t Size, int32_t ErrorCode) {
    const int64_t position = Stream.Position();
    const int64_t got = Stream.Read(Buffer, Size);
    if (got != Size) RaiseShortRead(ErrorCode, position, Stream.Size(), Size, got);
}

void WriteValueInt32(platform::TStream& Stream, int32_t Value, int32_t ErrorCode) {
    uint8_t bytes[4];
    WriteUInt32LE(bytes, static_cast<uint32_t>(Value));
    WriteValueBuffer(Stream, bytes, 4, ErrorCode);
}

int32_t ReadValueInt32(platform::TStream& Stream, int32_t ErrorCode) {
    uint8_t bytes[4];
    ReadValueBuffer(Stream, bytes, 4, ErrorCode);
    return static_cast<int32_t>(ReadUInt32LE(bytes));
}

void RequireValueBytesLeft(platform::TStream& Stream, int64_t Needed, int32_t ErrorCode) {
    const int64_t position = Stream.Position();
    const int64_t size = Stream.Size();
    // A position beyond the end counts as nothing left, not as a negative amount. With size 100,
    // position 96 and Needed 8, left is 4 and the error reports 4 as the bytes read.
    const int64_t left = size > position ? size - position : 0;
    if (Needed > left) RaiseShortRead(ErrorCode, position, size, Needed, left);
}

}  // namespace qrd
