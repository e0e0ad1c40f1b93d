#pragma once
// Test helper for the typed value: a value of an integer type holding a number.

#include <cstdint>
#include <memory>

#include "qr4/foundation/QR4Variant.h"

namespace qr4::test_support {

inline std::unique_ptr<TQR4Variant> Int(TQR4BaseFieldType t, int64_t x) {
    auto v = std::make_unique<TQR4Variant>(t);
    v->SetAsInt64(x);
    return v;
}

}  // namespace qr4::test_support
