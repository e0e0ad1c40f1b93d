#pragma once
// Small value helpers shared by the node files (internal to the expressions library).

#include <cstdint>

#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDValueBytes.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd::expr_detail {

inline bool IsTextType(TQRDAdvancedFieldType Type) {
    return Type == aftChar || Type == aftString || Type == aftWideChar || Type == aftWideString;
}

// The exact value of a present integer of any integer type, read where it lies; false
// for NULL, any other type, or a buffer shorter than its type.
inline bool ReadPresentInteger(const TQRDVariant& Value, int64_t& X) {
    return !Value.IsNull() && ReadIntegerBytes(Value.DataType(), Value.PData(), Value.DataSize(), X);
}

// The node's own value as a copy of an operand's, to be changed in place. A number,
// date, Boolean or varying text is copied into the block the value already owns when
// it fits, so the node keeps its result buffer from row to row; other text and NULL
// take the general copy.
inline void StartFrom(TQRDVariant& Value, const TQRDVariant* Operand) {
    Value.SetMaxStrLen(0);
    if (Operand == nullptr || Operand == &Value || Operand->IsNull() || IsBLOBFieldType(Operand->DataType())) {
        Value.Assign(Operand, true, true);
        return;
    }
    const TQRDBaseFieldType type = Operand->DataType();
    if (!IsStringFieldType(type) || type == bftVarchar || type == bftWideVarchar) {
        Value.SetData(Operand->PData(), Operand->DataSize(), Operand->DataType(), true);
        Value.SetMaxStrLen(Operand->MaxStrLen());
        return;
    }
    Value.Assign(Operand, true, true);
}

}  // namespace qrd::expr_detail
