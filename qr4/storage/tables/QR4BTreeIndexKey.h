#pragma once
// A zero-filled key image of an index's layout for one operation. A key of up to
// InlineSize bytes lies in the object itself; a longer one comes from the engine memory
// manager and is freed with its owner.

#include <cstdint>
#include <cstring>

#include "qr4/storage/tables/QR4BTreeKeys.h"

namespace qr4 {

class TQR4IndexKey {
public:
    static constexpr int32_t InlineSize = 256;
    static constexpr int32_t ShortSize = 16;

    explicit TQR4IndexKey(const TQR4BTreeKeyRef& KeyRef)
        : FKeyRef(KeyRef), FBuffer(KeyRef.KeySize() <= InlineSize ? FInline : KeyRef.AllocKeyBuffer()) {
        if (FBuffer != FInline) return;
        // A short key (a number or a date) zeroes its first 16 bytes by one fixed fill; the
        // bytes after KeySize are not the key's and nobody reads them.
        if (KeyRef.KeySize() <= ShortSize)
            std::memset(FInline, 0, ShortSize);
        else
            std::memset(FInline, 0, static_cast<size_t>(KeyRef.KeySize()));
    }
    ~TQR4IndexKey() {
        if (FBuffer != FInline) FKeyRef.FreeAndNilKeyBuffer(FBuffer);
    }
    TQR4IndexKey(const TQR4IndexKey&) = delete;
    TQR4IndexKey& operator=(const TQR4IndexKey&) = delete;
    uint8_t* Data() const { return FBuffer; }

private:
    const TQR4BTreeKeyRef& FKeyRef;
    alignas(16) uint8_t FInline[InlineSize];
    uint8_t* FBuffer;
};

}  // namespace qr4
