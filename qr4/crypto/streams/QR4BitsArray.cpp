/*
 * Keeps a packed array of bits with a running count of its 1 bits, and converts between a bit's
 * number and its rank among the 1 bits. When the count equals the size, the conversions answer
 * without a scan; otherwise a 256-entry table counts a byte at a time. Spare bits past the size in
 * the last byte may be 1, so counting masks them, searching stops before them and growing clears
 * them. Loading checks both stored counts, then resizes, then reads the bytes.
 */
#include "qr4/crypto/streams/QR4BitsArray.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

constexpr int32_t MsgInvalidBitNo = 64433;  // "Invalid bit no = %d, number of bits = %d"
constexpr int32_t MsgNilPointer = 64424;    // "Nil pointer occured"
// "Cannot read from stream. Position = %d, Stream size = %d, Block size = %d, Bytes Read = %d"
constexpr int32_t MsgCannotRead = 64386;

void WriteInt32(platform::TStream& stream, int32_t value, int32_t errorCode) {
    const auto u = static_cast<uint32_t>(value);
    const uint8_t bytes[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                              static_cast<uint8_t>(u >> 24)};
    WriteBufferToStream(bytes, 4, stream, errorCode);
}

int32_t ReadInt32(platform::TStream& stream, int32_t errorCode) {
    uint8_t bytes[4];
    ReadBufferFromStream(bytes, 4, stream, errorCode);
    // Each byte is widened to uint32_t first: a byte of 0x80 or more, shifted by 24 as a plain
    // int, would reach the sign bit.
    return static_cast<int32_t>(uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                                uint32_t{bytes[3]} << 24);
}

// Bit 11 is bit 3 of byte 1 (11 >> 3 = 1, 11 & 7 = 3). There is no range check here; callers keep
// bitNo inside the buffer.
bool BitOf(const uint8_t* bits, int32_t bitNo) { return (bits[bitNo >> 3] >> (bitNo & 7)) & 1; }

}  // namespace

TQR4BitsArray::TQR4BitsArray() {
    for (int b = 0; b < 256; ++b) FBitsTable[b] = static_cast<uint8_t>(__builtin_popcount(static_cast<unsigned>(b)));
}

TQR4BitsArray::~TQR4BitsArray() {
    if (FBits == nullptr) return;
    try {
        MemoryManager->FreeAndNilMem(FBits);
    } catch (...) {
        // A destructor never throws; an overrun found here has released the block.
    }
}

// BitCount 11 adds the table entry of byte 0, then that of byte 1 masked with 0x07, so bits 11 to
// 15 are left out.
int32_t TQR4BitsArray::CountOnes(int32_t BitCount) const {
    int32_t count = 0;
    const int32_t wholeBytes = BitCount / 8;
    for (int32_t i = 0; i < wholeBytes; ++i) count += FBitsTable[FBits[i]];
    const int32_t rest = BitCount % 8;
    if (rest > 0) count += FBitsTable[FBits[wholeBytes] & ((1u << rest) - 1)];
    return count;
}

void TQR4BitsArray::SetSize(int32_t NewSize) {
    assert(NewSize >= 0);
    if (NewSize == 0) {
        if (FBits != nullptr) MemoryManager->FreeAndNilMem(FBits);
        FBitCount = 0;
        FNonZeroBitCount = 0;
        return;
    }
    const int32_t oldCount = FBits != nullptr ? FBitCount : 0;
    const int32_t oldBytes = ByteCount(oldCount);
    const int32_t newBytes = ByteCount(NewSize);
    if (FBits == nullptr)
        FBits = static_cast<uint8_t*>(MemoryManager->AllocMem(newBytes));
    else if (newBytes != oldBytes)
        MemoryManager->ReallocMemAndClearTail(FBits, newBytes);
    if (NewSize > oldCount) {
        // Spare bits of the old last byte may be 1 (SetAllBits, an earlier shrink); they
        // become real bits now and must start as 0 like every other new bit.
        const int32_t spareEnd = std::min(NewSize, oldBytes * 8);
        // Growing from 5 to 12 bits clears bits 5 to 7 here; byte 1 has to arrive zeroed from the
        // memory manager. The count of 1 bits therefore stays as it was.
        for (int32_t bitNo = oldCount; bitNo < spareEnd; ++bitNo)
            FBits[bitNo >> 3] &= static_cast<uint8_t>(~(1u << (bitNo & 7)));
    } else if (NewSize < oldCount) {
        FNonZeroBitCount = CountOnes(NewSize);
    }
    FBitCount = NewSize;
}

bool TQR4BitsArray::GetBit(int32_t BitNo) const {
    if (BitNo < 0 || BitNo >= FBitCount) RaiseQR4Error(10394, MsgInvalidBitNo, {BitNo, FBitCount});
    return BitOf(FBits, BitNo);
}

void TQR4BitsArray::SetBit(int32_t BitNo, bool Value) {
    if (BitNo < 0 || BitNo >= FBitCount) RaiseQR4Error(10395, MsgInvalidBitNo, {BitNo, FBitCount});
    // Only a real change may move the count; setting a 1 bit again would otherwise count it twice.
    if (BitOf(FBits, BitNo) == Value) return;
    const auto mask = static_cast<uint8_t>(1u << (BitNo & 7));
    if (Value) {
        FBits[BitNo >> 3] |= mask;
        ++FNonZeroBitCount;
    } else {
        FBits[BitNo >> 3] &= static_cast<uint8_t>(~mask);
        --FNonZeroBitCount;
    }
}

bool TQR4BitsArray::Find(bool Value, int32_t& BitNo) const {
    const uint8_t skip = Value ? 0x00 : 0xFF;
    const int32_t bytes = ByteCount(FBitCount);
    for (int32_t i = 0; i < bytes; ++i) {
        if (FBits[i] == skip) continue;
        // The last byte may differ from skip in its spare bits alone, so the scan must end at
        // FBitCount.
        for (int32_t bitNo = i * 8; bitNo < std::min(FBitCount, i * 8 + 8); ++bitNo) {
            if (BitOf(FBits, bitNo) == Value) {
                BitNo = bitNo;
                return true;
            }
        }
    }
    return false;
}

void TQR4BitsArray::SetAllBits() {
    if (FBits != nullptr) std::memset(FBits, 0xFF, static_cast<size_t>(ByteCount(FBitCount)));
    FNonZeroBitCount = FBitCount;
}

// Passes whole bytes while their 1 bits all rank at or below BitPosition, then walks the byte that
// holds the wanted one. With bytes 0x05 0x80 and BitPosition 2, byte 0 brings running to 2, byte 1
// would exceed it, and its only 1 bit gives 15.
int32_t TQR4BitsArray::GetBitNoByBitPosition(int32_t BitPosition) const {
    if (BitPosition < 0 || BitPosition >= FNonZeroBitCount)
        RaiseQR4Error(10428, MsgInvalidBitNo, {BitPosition, FNonZeroBitCount});
    if (FNonZeroBitCount == FBitCount) return BitPosition;
    const int32_t bytes = ByteCount(FBitCount);
    int32_t running = 0;
    int32_t byte = 0;
    while (byte < bytes && running + FBitsTable[FBits[byte]] <= BitPosition) running += FBitsTable[FBits[byte++]];
    if (byte < bytes) {
        for (int32_t bitNo = byte * 8; bitNo < std::min(FBitCount, byte * 8 + 8); ++bitNo) {
            if (!BitOf(FBits, bitNo)) continue;
            if (running == BitPosition) return bitNo;
            ++running;
        }
    }
    // Reached when the count promises more 1 bits than the bytes hold, which a loaded count can
    // do.
    RaiseQR4Error(10456, MsgInvalidBitNo, {BitPosition, FBitCount});
}

int32_t TQR4BitsArray::GetBitPositionByBitNo(int32_t BitNo) const {
    if (BitNo < 0 || BitNo >= FBitCount) RaiseQR4Error(10429, MsgInvalidBitNo, {BitNo, FBitCount});
    if (FNonZeroBitCount == FBitCount) return BitNo;
    // For a 0 bit this gives the rank of the nearest 1 bit below it: in 0x05, bits 0 and 1 both
    // give 0 and bit 2 gives 1. With no 1 bit up to BitNo the result is also 0.
    const int32_t ones = CountOnes(BitNo + 1);
    return ones > 0 ? ones - 1 : 0;
}

void TQR4BitsArray::SaveToStream(platform::TStream& Stream) const {
    WriteInt32(Stream, FBitCount, 10398);
    WriteInt32(Stream, FNonZeroBitCount, 10427);
    if (FBitCount <= 0) return;
    if (FBits == nullptr) RaiseQR4Error(10399, MsgNilPointer);
    WriteBufferToStream(FBits, ByteCount(FBitCount), Stream, 10400);
}

void TQR4BitsArray::LoadFromStream(platform::TStream& Stream) {
    const int32_t bitCount = ReadInt32(Stream, 10401);
    const int32_t nonZero = ReadInt32(Stream, 10426);
    // The counts come from outside: refuse them before any memory is taken.
    const int64_t position = Stream.Position();
    const int64_t size = Stream.Size();
    const int64_t left = std::max<int64_t>(size - position, 0);
    const int64_t asked = bitCount < 0 ? bitCount : ByteCount(bitCount);
    if (bitCount < 0 || asked > left) RaiseQR4Error(10402, MsgCannotRead, {position, size, asked, left});
    // A stored count of 1 bits beyond the size cannot be right.
    if (nonZero < 0 || nonZero > bitCount) RaiseQR4Error(10426, MsgCannotRead, {position, size, asked, left});
    SetSize(bitCount);
    // SetSize leaves a count that belongs to the old bits, so the stored one must be assigned
    // after it.
    FNonZeroBitCount = nonZero;
    if (bitCount > 0) ReadBufferFromStream(FBits, ByteCount(bitCount), Stream, 10402);
}

}  // namespace qr4
