#pragma once
// The set operations: UNION, INTERSECT and EXCEPT of two operators, with or without
// duplicates, by position or by corresponding column names.

#include <memory>

#include "qr4/expressions/QR4SelectList.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/query/QR4AO.h"

namespace qr4 {


std::unique_ptr<TQR4AO> NewUnionAO(std::unique_ptr<TQR4AO> Left, std::unique_ptr<TQR4AO> Right,
                                   TQR4UnionType UnionType, bool IsCorresponding, bool bDistinct,
                                   const TQR4Fields& FieldList);

}  // namespace qr4
