#pragma once
// Promotion of two storage types to the one in which the pair is handled, and the
// conversion of a value's bytes from one storage type into another. No state.

#include <cstdint>

#include "qrd/foundation/QRDTypes.h"

namespace qrd {

// The storage type in which a pair is handled (the left type first; the table is
// not symmetric), or bftUnknown when the two are incompatible.
TQRDBaseFieldType GetCompatibleBaseFieldType(TQRDBaseFieldType Type1, TQRDBaseFieldType Type2);
// The pair promoted through their storage types: Type1 when the result is Type1's
// storage type, else Type2 when it is Type2's, else the result's advanced type.
TQRDAdvancedFieldType GetCompatibleAdvancedFieldType(TQRDAdvancedFieldType Type1, TQRDAdvancedFieldType Type2);
// Both text types (CLOBs included) of the same width.
bool IsSameStringWidth(TQRDBaseFieldType Type1, TQRDBaseFieldType Type2);

// Whether ConvertBuffer supports the pair.
bool IsConvertiblePair(TQRDBaseFieldType FromType, TQRDBaseFieldType ToType);

// A new engine buffer (owned by the caller) holding the value of `Buffer` (DataSize
// bytes, never read past) converted from FromType to ToType; NewSize its size.
// Text results carry a zero of their width. A failure while converting raises 30051,
// a pair outside the conversion matrix or an empty result 30052 ("Cannot cast from
// '%s' to '%s'" with the two SQL type names); nothing is allocated on failure.
void* ConvertBuffer(const void* Buffer, int32_t DataSize, TQRDBaseFieldType FromType, TQRDBaseFieldType ToType,
                    int32_t& NewSize);
// ConvertBuffer without the size.
void* CastBuffer(const void* Buffer, int32_t DataSize, TQRDBaseFieldType FromType, TQRDBaseFieldType ToType);

}  // namespace qrd
