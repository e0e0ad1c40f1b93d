#pragma once
// One item of a select list or field list, and the list of such items that the
// statements hand to the relational operators (select lists, the field pairs of a
// join, union field lists, GROUP BY lists).

#include <cstdint>
#include <string>
#include <vector>

namespace qr4 {

class TQR4Expression;

struct TQR4SelectListItem {
    std::string TableName;  // qualifier, or empty
    bool AllFields = false;  // "*" or a qualified "*"
    std::string FieldName;
    bool IsExpression = false;
    TQR4Expression* ValueExpr = nullptr;  // the computed item's expression; not owned by the item
    std::string Pseudonym;  // the alias, or empty
};

class TQR4Fields {
public:
    // Adds a copy of Item at the end.
    void Append(const TQR4SelectListItem& Item) { Items.push_back(Item); }
    int32_t ItemCount() const { return static_cast<int32_t>(Items.size()); }

    std::vector<TQR4SelectListItem> Items;
};

}  // namespace qr4
