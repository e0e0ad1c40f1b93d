#pragma once
// The headers of the blocks of one compressed BLOB stream, each with the uncompressed
// position at which its block starts (ascending). Grows by the arrays' shared policy.

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "qr4/foundation/QR4ItemBlock.h"
#include "qr4/foundation/QR4Records.h"

namespace qr4 {

// One column of the array: exactly Capacity() items, like TQR4ItemBlock, but up to
// InlineCount of them kept in the object itself, so that a value of a few blocks (the
// first growth reserves 20) makes no heap block for its headers. Items up to the smaller
// count are kept across a resize; a failed growth raises std::bad_alloc and changes
// nothing.
template <class T, int64_t InlineCount>
class TQR4HeaderColumn {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    TQR4HeaderColumn() = default;
    TQR4HeaderColumn(const TQR4HeaderColumn&) = delete;
    TQR4HeaderColumn& operator=(const TQR4HeaderColumn&) = delete;

    T& operator[](int64_t Index) { return Data()[Index]; }
    const T& operator[](int64_t Index) const { return Data()[Index]; }
    T* Data() { return FHeap.Capacity() > 0 ? FHeap.Data() : reinterpret_cast<T*>(FInline); }
    const T* Data() const { return FHeap.Capacity() > 0 ? FHeap.Data() : reinterpret_cast<const T*>(FInline); }
    int64_t Capacity() const { return FCapacity; }

    void Resize(int64_t Count) {
        if (Count == FCapacity) return;
        const int64_t kept = Count < FCapacity ? Count : FCapacity;
        if (Count > InlineCount) {
            const bool wasInline = FHeap.Capacity() == 0;
            FHeap.Resize(Count);
            if (wasInline && kept > 0) std::memcpy(FHeap.Data(), FInline, static_cast<size_t>(kept) * sizeof(T));
        } else if (FHeap.Capacity() > 0) {
            if (kept > 0) std::memcpy(FInline, FHeap.Data(), static_cast<size_t>(kept) * sizeof(T));
            FHeap.Resize(0);
        }
        FCapacity = Count > 0 ? Count : 0;
    }

private:
    alignas(T) unsigned char FInline[InlineCount * sizeof(T)];
    TQR4ItemBlock<T> FHeap;
    int64_t FCapacity = 0;
};

class TQR4CompressedStreamBlockHeadersArray {
public:
    // Empty; AllocBy 10, DeAllocBy 10, MaxAllocBy 10000.
    TQR4CompressedStreamBlockHeadersArray() = default;
    TQR4CompressedStreamBlockHeadersArray(const TQR4CompressedStreamBlockHeadersArray&) = delete;
    TQR4CompressedStreamBlockHeadersArray& operator=(const TQR4CompressedStreamBlockHeadersArray&) = delete;

    void SetSize(int64_t NewSize);
    void AppendItem(const TQR4CompressedStreamBlockHeader& Value, int64_t Pos);
    // The index of the block holding Pos: the last index whose start is not above Pos;
    // 0 when empty or when Pos lies before the first start.
    int32_t FindPosition(int64_t Pos) const;

    int64_t AllocBy = 10;
    int64_t DeAllocBy = 10;
    int64_t MaxAllocBy = 10000;
    int64_t AllocItemCount = 0;
    // Headers kept in the array itself before the heap is asked for more.
    static constexpr int64_t InlineCount = 20;
    TQR4HeaderColumn<TQR4CompressedStreamBlockHeader, InlineCount> Items;
    TQR4HeaderColumn<int64_t, InlineCount> Positions;
    int64_t ItemCount = 0;
};

}  // namespace qr4
