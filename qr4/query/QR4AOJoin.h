#pragma once
// The join operator: inner, outer and cross joins of two operators over the pairs of
// columns that join them, with the rest of an outer join's ON condition evaluated while
// matching.

#include <memory>

#include "qr4/expressions/QR4SelectList.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/query/QR4AO.h"

namespace qr4 {

// A join of Left and Right over the column pairs of Fields1 and Fields2 (one item each
// per pair); OnCondition, when given, is the join condition evaluated while matching.
std::unique_ptr<TQR4AO> NewJoinAO(std::unique_ptr<TQR4AO> Left, std::unique_ptr<TQR4AO> Right, TQR4JoinType JoinType,
                                  bool IsNatural, const TQR4Fields& Fields1, const TQR4Fields& Fields2,
                                  std::unique_ptr<TQR4Expression> OnCondition);

}  // namespace qr4
