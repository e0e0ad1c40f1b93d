#pragma once
// Sorting of a database's table list by table name.

#include <cstdint>

#include "qrd/foundation/QRDTypes.h"

namespace qrd {

// Sorts Items[Lo..Hi] by TableName, ignoring case (CompareWide), with a quicksort
// that recurses into the left part and loops over the right one. Nothing happens
// when the array has fewer than two entries. 12131 when the partition fails to
// shrink the range.
void SortTableInfoArray(TQRDTableInfoArray& Items, int32_t Lo, int32_t Hi);

}  // namespace qrd
