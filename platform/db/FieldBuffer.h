#pragma once
// A zero-filled scratch buffer for one field value: on the stack up to 256
// bytes, on the heap beyond, so that fixed-size reads and writes allocate
// nothing.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace platform {

class TFieldBuffer {
public:
    explicit TFieldBuffer(size_t Size) : FSize(Size) {
        if (Size > sizeof(FInline)) {
            FHeap = std::make_unique<uint8_t[]>(Size);  // value-initialised: zeros
            FData = FHeap.get();
        } else {
            std::memset(FInline, 0, Size);
            FData = FInline;
        }
    }
    TFieldBuffer(const TFieldBuffer&) = delete;
    TFieldBuffer& operator=(const TFieldBuffer&) = delete;

    uint8_t* Data() { return FData; }
    const uint8_t* Data() const { return FData; }
    size_t Size() const { return FSize; }
    void Zero() { std::memset(FData, 0, FSize); }

private:
    size_t FSize;
    uint8_t* FData;
    std::unique_ptr<uint8_t[]> FHeap;
    alignas(8) uint8_t FInline[256];
};

}  // namespace platform
