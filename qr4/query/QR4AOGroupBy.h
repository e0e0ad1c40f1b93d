#pragma once
// The grouping operator: groups its child's rows by the GROUP BY columns and drives the
// aggregates of the select list and of HAVING over each group.

#include <memory>

#include "qr4/expressions/QR4SelectList.h"
#include "qr4/query/QR4AO.h"

namespace qr4 {

std::unique_ptr<TQR4AO> NewGroupByAO(std::unique_ptr<TQR4AO> Child, const TQR4Fields& GroupByFields);

}  // namespace qr4
