#pragma once
// A key image of an index's layout from the engine memory manager, freed with its
// owner.

#include <cstdint>

#include "qr4/storage/tables/QR4BTreeKeys.h"

namespace qr4 {

class TQR4IndexKey {
public:
    explicit TQR4IndexKey(const TQR4BTreeKeyRef& KeyRef) : FKeyRef(KeyRef), FBuffer(KeyRef.AllocKeyBuffer()) {}
    ~TQR4IndexKey() { FKeyRef.FreeAndNilKeyBuffer(FBuffer); }
    TQR4IndexKey(const TQR4IndexKey&) = delete;
    TQR4IndexKey& operator=(const TQR4IndexKey&) = delete;
    uint8_t* Data() const { return FBuffer; }

private:
    const TQR4BTreeKeyRef& FKeyRef;
    uint8_t* FBuffer;
};

}  // namespace qr4
