#pragma once
// What the table and index definition statements share: one field of a key or index with
// its direction and case.

#include <string>

namespace qr4 {

struct TQR4IndexField {
    std::string FieldName;
    bool desc = false;
    bool nocase = false;
};

}  // namespace qr4
