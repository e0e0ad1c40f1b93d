/*
 * Keeps one bit per page in a byte vector, with the number of bits and a running count of the set
 * ones beside it. SetBit adjusts the count by one for a real change, while SetSize counts afresh
 * after a shrink. Bits of the last byte beyond the size are not part of the map: SetSize clears
 * them and Find stops before them. The stream form is written and read in one fixed order, each
 * part with its own error number.
 */
#include "qrd/storage/QRDPageBitMap.h"

#include <bit>

#include "qrd/crypto/QRDStreamRoutines.h"
#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidBitNo = 65020;  // "Invalid bit no = %d, number of bits = %d"
constexpr int32_t ErrGetBit = 10394;
constexpr int32_t ErrSetBit = 10395;
constexpr int32_t ErrWriteSize = 10398;
constexpr int32_t ErrWriteNonZero = 10427;
constexpr int32_t ErrWriteBits = 10400;
constexpr int32_t ErrReadSize = 10401;
constexpr int32_t ErrReadNonZero = 10426;
constexpr int32_t ErrReadBits = 10402;

// Rounds up, so 9 bits take 2 bytes. The sum is made in 64 bits because adding 7 to a size near
// the int32_t limit would overflow.
size_t ByteCount(int32_t bits) { return bits <= 0 ? 0 : static_cast<size_t>((static_cast<int64_t>(bits) + 7) / 8); }

// Least significant byte first on every host: 258 is stored as 2, 1, 0, 0.
void PutInt32(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt32(const uint8_t* p) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

}  // namespace

void TQRDPageBitMap::SetSize(int32_t Value) {
    if (Value <= 0) {
        // Swapping with an empty vector also releases the memory, which clear would keep.
        std::vector<uint8_t>().swap(FBits);
        FBitCount = 0;
        FNonZeroBitCount = 0;
        return;
    }
    const bool shrinking = Value < FBitCount;
    // Bits beyond the old size must read 0 when the map grows again.
    if (!shrinking && FBitCount % 8 != 0 && !FBits.empty())
        FBits[FBits.size() - 1] &= static_cast<uint8_t>((1u << (FBitCount % 8)) - 1);
    FBits.resize(ByteCount(Value), 0);
    FBitCount = Value;
    if (shrinking) {
        // Must come before the count, since popcount takes whole bytes. Cut to 10 bits, the second
        // byte is masked with 3 and keeps bits 8 and 9.
        if (FBitCount % 8 != 0) FBits.back() &= static_cast<uint8_t>((1u << (FBitCount % 8)) - 1);
        FNonZeroBitCount = 0;
        for (uint8_t b : FBits) FNonZeroBitCount += std::popcount(b);
    }
}

bool TQRDPageBitMap::GetBit(int32_t BitNo) const {
    if (BitNo < 0 || BitNo >= FBitCount) RaiseQRDError(ErrGetBit, MsgInvalidBitNo, {BitNo, FBitCount});
    return (FBits[static_cast<size_t>(BitNo / 8)] >> (BitNo % 8) & 1) != 0;
}

void TQRDPageBitMap::SetBit(int32_t BitNo, bool Value) {
    if (BitNo < 0 || BitNo >= FBitCount) RaiseQRDError(ErrSetBit, MsgInvalidBitNo, {BitNo, FBitCount});
    uint8_t& byte = FBits[static_cast<size_t>(BitNo / 8)];
    const auto mask = static_cast<uint8_t>(1u << (BitNo % 8));
    const bool old = (byte & mask) != 0;
    // Setting a bit to the value it has must not move the count.
    if (old == Value) return;
    if (Value) {
        byte |= mask;
        ++FNonZeroBitCount;
    } else {
        byte &= static_cast<uint8_t>(~mask);
        --FNonZeroBitCount;
    }
}

bool TQRDPageBitMap::Find(bool Value, int32_t& BitNo) const {
    // A byte of this value holds no bit of the kind sought and is passed over whole.
    const uint8_t skip = Value ? 0x00 : 0xFF;
    for (size_t i = 0; i < FBits.size(); ++i) {
        if (FBits[i] == skip) continue;
        for (int32_t bit = 0; bit < 8; ++bit) {
            const int32_t n = static_cast<int32_t>(i) * 8 + bit;
            // With 10 bits all set, the second byte is 3 and its clear bit 2 would pass for free
            // page 10. BitNo is left untouched when nothing is found.
            if (n >= FBitCount) return false;
            if (((FBits[i] >> bit & 1) != 0) == Value) {
                BitNo = n;
                return true;
            }
        }
    }
    return false;
}

void TQRDPageBitMap::SaveToStream(platform::TStream& Stream) const {
    uint8_t number[4];
    PutInt32(number, FBitCount);
    WriteBufferToStream(number, 4, Stream, ErrWriteSize);
    PutInt32(number, FNonZeroBitCount);
    WriteBufferToStream(number, 4, Stream, ErrWriteNonZero);
    // An empty map is just the two numbers, 8 bytes; one of 10 bits takes 10 bytes.
    if (FBitCount > 0) WriteBufferToStream(FBits.data(), static_cast<int32_t>(FBits.size()), Stream, ErrWriteBits);
}

void TQRDPageBitMap::LoadFromStream(platform::TStream& Stream) {
    uint8_t number[4];
    ReadBufferFromStream(number, 4, Stream, ErrReadSize);
    const int32_t bits = GetInt32(number);
    ReadBufferFromStream(number, 4, Stream, ErrReadNonZero);
    const int32_t nonZero = GetInt32(number);
    // Filled apart and swapped in after the last read, so an exception while reading leaves the
    // map as it was.
    std::vector<uint8_t> bytes(ByteCount(bits));
    if (!bytes.empty()) ReadBufferFromStream(bytes.data(), static_cast<int32_t>(bytes.size()), Stream, ErrReadBits);
    FBits.swap(bytes);
    FBitCount = bits > 0 ? bits : 0;
    FNonZeroBitCount = nonZero;
}

}  // namespace qrd
