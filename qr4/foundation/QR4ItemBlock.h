#pragma once
// Storage of the older engine's growable arrays: one block of trivially copyable items,
// resized in place with realloc, and the growth policy those arrays share.

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace qr4 {

// The counts and steps of a growable array after a change of its count.
struct TQR4GrowthResult {
    int64_t AllocItemCount;
    int64_t AllocBy;
    int64_t deAllocBy;
};

// The shared growth policy for a change of the count from ItemCount to NewSize:
// - NewSize 0: nothing reserved;
// - growing past AllocItemCount: AllocBy doubles (up to MaxAllocBy) first, then the
//   storage holds AllocItemCount + AllocBy items, or NewSize when that is more;
// - shrinking below ItemCount: when more than deAllocBy items would lie idle,
//   deAllocBy doubles (up to MaxAllocBy) and the storage is cut to NewSize.
TQR4GrowthResult PlanGrowth(int64_t ItemCount, int64_t AllocItemCount, int64_t NewSize, int64_t AllocBy,
                            int64_t deAllocBy, int64_t MaxAllocBy) noexcept;

template <class T>
class TQR4ItemBlock {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    TQR4ItemBlock() = default;
    ~TQR4ItemBlock() { std::free(FData); }
    TQR4ItemBlock(const TQR4ItemBlock&) = delete;
    TQR4ItemBlock& operator=(const TQR4ItemBlock&) = delete;

    T& operator[](int64_t Index) {
        assert(Index >= 0 && Index < FCapacity);
        return FData[Index];
    }
    const T& operator[](int64_t Index) const {
        assert(Index >= 0 && Index < FCapacity);
        return FData[Index];
    }
    T* Data() { return FData; }
    const T* Data() const { return FData; }
    int64_t Capacity() const { return FCapacity; }

    // Holds exactly Count items afterwards; items up to the smaller count are kept,
    // new items are undefined. Raises std::bad_alloc when the heap has no memory.
    void Resize(int64_t Count) {
        if (Count == FCapacity) return;
        if (Count <= 0) {
            std::free(FData);
            FData = nullptr;
            FCapacity = 0;
            return;
        }
        void* grown = std::realloc(FData, static_cast<size_t>(Count) * sizeof(T));
        if (grown == nullptr) throw std::bad_alloc();
        FData = static_cast<T*>(grown);
        FCapacity = Count;
    }

private:
    T* FData = nullptr;
    int64_t FCapacity = 0;
};

}  // namespace qr4
