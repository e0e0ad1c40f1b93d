#pragma once
// A zero-filled key image of an index's layout for one operation. A key of up to
// InlineSize bytes lies in the object itself; a longer one comes from the engine memory
// manager and is freed with its owner.

#include <cstdint>
#include <cstring>

#include "qr4/storage/tables/QR4BTreeKeys.h"
#include "qr4/storage/tables/QR4BTreePage.h"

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

// The separators around the entry a descent took from an inner node, for the check of
// the child's keys (TQR4BTreeIndex::CheckKeysWithin): copies, as the node is put back
// before the child is read. None before the first step.
class TQR4SeparatorBounds {
public:
    explicit TQR4SeparatorBounds(const TQR4BTreeKeyRef& KeyRef) : FLow(KeyRef), FHigh(KeyRef), FKeySize(KeyRef.KeySize()) {}
    // The separators around entry EntryNo of Node: its own key (none for entry 0) and the
    // next entry's (none for the last).
    void Take(const TQR4BTreePage& Node, int32_t EntryNo) {
        FHasLow = EntryNo > 0;
        if (FHasLow) std::memcpy(FLow.Data(), Node.GetPKey(EntryNo), static_cast<size_t>(FKeySize));
        FHasHigh = EntryNo + 1 < Node.EntryCount();
        if (FHasHigh) std::memcpy(FHigh.Data(), Node.GetPKey(EntryNo + 1), static_cast<size_t>(FKeySize));
    }
    const uint8_t* Low() const { return FHasLow ? FLow.Data() : nullptr; }
    const uint8_t* High() const { return FHasHigh ? FHigh.Data() : nullptr; }

private:
    TQR4IndexKey FLow;
    TQR4IndexKey FHigh;
    int32_t FKeySize;
    bool FHasLow = false;
    bool FHasHigh = false;
};

}  // namespace qr4
