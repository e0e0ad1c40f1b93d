#pragma once
// The longest key an index may have. A B-tree node takes the whole page; with room for
// fewer than three inner entries a split would leave a one-entry half and the tree would
// grow a level per record, so a key may take at most (PageSize - 18) div 3 - 4 bytes.
// An index's key size is the sum over its columns of the field's memory data size + 1.

#include <cstdint>
#include <string>

#include "qr4/core/base/QR4MetaDefs.h"

namespace qr4 {

// The largest key size for a page size (1355 for 4096-byte pages).
int32_t MaxIndexKeySize(int32_t PageSize);
// The key size of an index over the fields; a column without a field counts nothing
// (the checks that report it run elsewhere).
int32_t IndexKeySize(const TQR4IndexDef& IndexDef, const TQR4FieldDefs& FieldDefs);
// 20081 "Error - invalid index key size = %d for index '%s'. Maximum = %d, PageSize = %d"
// when KeySize exceeds the limit.
void CheckIndexKeySize(int32_t KeySize, const std::string& IndexName, int32_t PageSize);
// Refuses the first index of the list whose key is too long.
void CheckIndexKeySizes(const TQR4IndexDefs& IndexDefs, const TQR4FieldDefs& FieldDefs, int32_t PageSize);

}  // namespace qr4
