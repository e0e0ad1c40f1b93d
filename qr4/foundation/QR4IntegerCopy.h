#pragma once
// Integer values copied between types where they lie, for callers that keep a value's
// block from row to row (the arithmetic nodes).

#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

// Sets Value to the exact value of the present integer Source as an integer of type T,
// in Value's own block (kept when it already has T's width). False, with Value
// unchanged, when Source is NULL or no integer, T is no integer type, or T cannot hold
// the value.
bool AssignIntegerAs(TQR4Variant& Value, const TQR4Variant& Source, TQR4BaseFieldType T);

}  // namespace qr4
