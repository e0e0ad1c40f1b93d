/*
 * Converts an integer between storage types by widening it to 64 bits, checking the target's range
 * and writing it back at the target's width.
 */
#include "qr4/foundation/QR4IntegerCopy.h"

#include <cstdint>

#include "qr4/foundation/QR4VariantInternal.h"

namespace qr4 {

using namespace variant_detail;

bool AssignIntegerAs(TQR4Variant& Value, const TQR4Variant& Source, TQR4BaseFieldType T) {
    const TQR4BaseFieldType from = Source.DataType();
    if (&Value == &Source || Source.IsNull() || Source.pData() == nullptr || !IsIntegerFieldType(from) ||
        !IsIntegerFieldType(T) || Source.DataSize() < IntegerWidth(from)) {
        return false;
    }
    const int64_t v = ReadInteger(Source.pData(), from);
    if (v < IntegerMin(T) || v > IntegerMax(T)) return false;
    // Built aside, and only after the range check, so a value that does not fit, such as 300 for
    // bftUnsignedInt8, leaves Value untouched.
    uint8_t raw[8];
    WriteLE(static_cast<uint64_t>(v), raw, IntegerWidth(T));
    Value.SetData(raw, IntegerWidth(T), T, true);
    return true;
}

}  // namespace qr4
