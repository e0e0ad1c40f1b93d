/*
 * Keeps a packed bit set together with a running count of its 1 bits, and converts between a bit's
 * number and its rank among the 1 bits. A 256-entry table of ones per byte lets the counting and
 * rank searches work a byte at a time. SetBit, SetAllBits, SetSize and LoadFromStream each keep
 * the stored count in step with the bits, because the rank methods take a shortcut when that count
 * equals the size. Saving and loading use the same order: size, count, then the packed bytes.
 */
#include "qrd/crypto/streams/QRDBitsArray.h"

#include <algorithm>
#include <cstring>

#include "qrd/crypto/streams/QRDStreamRoutines.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidBitNo = 65020;  // "Invalid bit no = %d, number of bits = %d"
constexpr int32_t MsgNilPointer = 64980;    // "Nil pointer occured"

void PutInt32(uint8_t* p, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Starts at the highest byte, so bytes 04 03 02 01 give 0x01020304, the reverse of PutInt32.
int32_t GetInt32(const uint8_t* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<int32_t>(v);
}

void WriteInt32(int32_t value, platform::TStream& stream, int32_t errorCode) {
    uint8_t bytes[4];
    PutInt32(bytes, value);
    WriteBufferToStream(bytes, 4, stream, errorCode);
}

int32_t ReadInt32(platform::TStream& stream, int32_t errorCode) {
    uint8_t bytes[4];
    ReadBufferFromStream(bytes, 4, stream, errorCode);
    return GetInt32(bytes);
}

[[noreturn]] void RaiseInvalidBit(int32_t code, int32_t bitNo, int32_t bitCount) {
    RaiseQRDError(code, MsgInvalidBitNo, {bitNo, bitCount});
}

}  // namespace

// Entry v holds the number of 1 bits in v, for example 3 for 0x0B. CountOnes and
// GetBitNoByBitPosition rely on it.
TQRDBitsArray::TQRDBitsArray() {
    for (int value = 0; value < 256; ++value) {
        uint8_t ones = 0;
        for (int bit = 0; bit < 8; ++bit) ones += static_cast<uint8_t>((value >> bit) & 1);
        FBitsTable[static_cast<size_t>(value)] = ones;
    }
}

TQRDBitsArray::~TQRDBitsArray() {
    if (FBits == nullptr) return;
    TQRDMemoryBlock owned(FMemory.Manager(), FBits);
    FBits = nullptr;
}

void TQRDBitsArray::FreeBits() {
    if (FBits != nullptr) FMemory.Manager().FreeAndNilMem(FBits);
    FBits = nullptr;
}

// Counts the ones among the first BitCount bits, which must lie inside the buffer. For 11 bits it
// looks up byte 0 whole and byte 1 masked with 0x07, so bits past the limit never count, even
// after SetAllBits has set the unused ones.
int32_t TQRDBitsArray::CountOnes(int32_t BitCount) const {
    int32_t ones = 0;
    const int32_t fullBytes = BitCount / 8;
    for (int32_t i = 0; i < fullBytes; ++i) ones += FBitsTable[FBits[i]];
    const int32_t rest = BitCount % 8;
    if (rest != 0) ones += FBitsTable[FBits[fullBytes] & ((1u << rest) - 1)];
    return ones;
}

void TQRDBitsArray::SetSize(int32_t Value) {
    if (Value == 0) {
        FreeBits();
        FBitCount = 0;
        FNonZeroBitCount = 0;
        return;
    }
    // The sum is done in 64 bits because Value + 7 can exceed the Int32 range.
    const int64_t newBytes = Value > 0 ? (static_cast<int64_t>(Value) + 7) / 8 : Value;
    if (FBits == nullptr)
        FBits = static_cast<uint8_t*>(FMemory.Manager().AllocMem(newBytes));
    else
        FMemory.Manager().ReallocMemAndClearTail(FBits, newBytes);
    const int32_t oldCount = FBitCount;
    FBitCount = Value;
    if (Value > oldCount) {
        // The old last byte may hold set bits beyond the old size.
        if (oldCount % 8 != 0) FBits[oldCount / 8] &= static_cast<uint8_t>((1u << (oldCount % 8)) - 1);
    } else if (Value < oldCount) {
        // The dropped bits may have included ones. Growth needs no recount, since the added bits
        // read 0.
        FNonZeroBitCount = CountOnes(Value);
    }
}

bool TQRDBitsArray::GetBit(int32_t BitNo) const {
    if (BitNo < 0 || BitNo >= FBitCount) RaiseInvalidBit(QRDErrBitsGetBit, BitNo, FBitCount);
    return BitAt(BitNo);
}

void TQRDBitsArray::SetBit(int32_t BitNo, bool Value) {
    if (BitNo < 0 || BitNo >= FBitCount) RaiseInvalidBit(QRDErrBitsSetBit, BitNo, FBitCount);
    // An unchanged bit must return here, or the count below would move without a change in the
    // bits.
    if (BitAt(BitNo) == Value) return;
    const auto mask = static_cast<uint8_t>(1u << (BitNo & 7));
    if (Value) {
        FBits[BitNo >> 3] |= mask;
        ++FNonZeroBitCount;
    } else {
        FBits[BitNo >> 3] &= static_cast<uint8_t>(~mask);
        --FNonZeroBitCount;
    }
}

void TQRDBitsArray::SetAllBits() {
    if (FBits != nullptr) std::memset(FBits, 0xFF, static_cast<size_t>(ByteCount()));
    FNonZeroBitCount = FBitCount;
}

bool TQRDBitsArray::Find(bool Value, int32_t& BitNo) const {
    // A byte with this value holds no bit of the wanted kind and is passed over whole.
    const uint8_t skipped = Value ? 0x00 : 0xFF;
    const int32_t bytes = ByteCount();
    for (int32_t i = 0; i < bytes; ++i) {
        if (FBits[i] == skipped) continue;
        // Stops at the size, so unused high bits of the last byte are never reported as a find.
        const int32_t last = std::min(FBitCount, (i + 1) * 8);
        for (int32_t bit = i * 8; bit < last; ++bit) {
            if (BitAt(bit) == Value) {
                BitNo = bit;
                return true;
            }
        }
    }
    BitNo = -1;
    return false;
}

// Skips whole bytes while their ones do not reach the wanted rank, then walks the bits of one
// byte. With bytes 05 06 and BitPosition 2, byte 0 accounts for two ones, and bit 9 is the next 1
// bit, so the result is 9.
int32_t TQRDBitsArray::GetBitNoByBitPosition(int32_t BitPosition) const {
    if (BitPosition < 0 || BitPosition >= FNonZeroBitCount)
        RaiseInvalidBit(QRDErrBitsBitPosition, BitPosition, FNonZeroBitCount);
    // When every bit is 1, rank and bit number are the same.
    if (FNonZeroBitCount == FBitCount) return BitPosition;
    const int32_t bytes = ByteCount();
    int32_t counted = 0;
    int32_t i = 0;
    while (i < bytes && counted + FBitsTable[FBits[i]] <= BitPosition) {
        counted += FBitsTable[FBits[i]];
        ++i;
    }
    if (i < bytes) {
        const int32_t last = std::min(FBitCount, (i + 1) * 8);
        for (int32_t bit = i * 8; bit < last; ++bit) {
            if (!BitAt(bit)) continue;
            if (counted == BitPosition) return bit;
            ++counted;
        }
    }
    // Reached when the stored count promises more ones than the bits hold.
    RaiseInvalidBit(QRDErrBitsPastLastByte, BitPosition, FNonZeroBitCount);
}

// Counts the ones up to and including BitNo and subtracts one. A 0 bit gets the rank of the
// nearest 1 bit below it, or 0 if there is none.
int32_t TQRDBitsArray::GetBitPositionByBitNo(int32_t BitNo) const {
    if (BitNo < 0 || BitNo >= FBitCount) RaiseInvalidBit(QRDErrBitsBitNo, BitNo, FBitCount);
    if (FNonZeroBitCount == FBitCount) return BitNo;
    const int32_t ones = CountOnes(BitNo + 1);
    return ones > 0 ? ones - 1 : 0;
}

void TQRDBitsArray::SaveToStream(platform::TStream& Stream) {
    WriteInt32(FBitCount, Stream, QRDErrBitsWriteSize);
    WriteInt32(FNonZeroBitCount, Stream, QRDErrBitsWriteNonZeroCount);
    if (FBitCount == 0) return;
    if (FBits == nullptr) RaiseQRDError(QRDErrBitsNoBuffer, MsgNilPointer);
    WriteBufferToStream(FBits, ByteCount(), Stream, QRDErrBitsWriteBits);
}

void TQRDBitsArray::LoadFromStream(platform::TStream& Stream) {
    const int32_t size = ReadInt32(Stream, QRDErrBitsReadSize);
    const int32_t nonZero = ReadInt32(Stream, QRDErrBitsReadNonZeroCount);
    const int64_t position = Stream.Position();
    const int64_t streamSize = Stream.Size();
    const int64_t left = std::max<int64_t>(0, streamSize - position);
    const int64_t bytes = size >= 0 ? (static_cast<int64_t>(size) + 7) / 8 : size;
    if (size < 0 || bytes > left) RaiseShortStreamRead(QRDErrBitsReadBits, position, streamSize, bytes, left);
    // The stored count of 1 bits comes from outside: one beyond the size cannot be right.
    if (nonZero < 0 || nonZero > size)
        RaiseShortStreamRead(QRDErrBitsReadNonZeroCount, position, streamSize, bytes, left);
    if (size == 0) {
        FreeBits();
    } else {
        // The bits are read into a new block first, so a failed read leaves the current bits, size
        // and count as they were.
        TQRDMemoryBlock block(FMemory.Manager(), bytes);
        ReadBufferFromStream(block.Data(), static_cast<int32_t>(bytes), Stream, QRDErrBitsReadBits);
        TQRDMemoryBlock old(FMemory.Manager(), FBits);
        FBits = static_cast<uint8_t*>(block.Detach());
        old.Free();
    }
    FBitCount = size;
    FNonZeroBitCount = nonZero;
}

}  // namespace qrd
