#pragma once
// One item of a query's select list, as the expressions see it when they replace
// select-list aliases by the columns they stand for.

#include <string>

namespace qrd {

class TQRDExpression;

struct TQRDSelectListItem {
    std::u16string TableName;
    bool AllFields = false;
    std::u16string FieldName;
    bool IsExpression = false;
    TQRDExpression* ValueExpr = nullptr;  // not owned
    std::u16string Pseudonym;
};

}  // namespace qrd
