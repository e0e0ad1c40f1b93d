#pragma once
// One item of a query's select list, as the expressions see it when they replace
// select-list aliases by the columns they stand for, and the list of such items that
// operators take (select lists, join column pairs, GROUP BY lists).

#include <cstdint>
#include <string>
#include <vector>

namespace qrd {

class TQRDBaseSession;
class TQRDExpression;
class TQRDSQLParams;
class TQRDStoredFunctionBase;

struct TQRDSelectListItem {
    std::u16string TableName;
    bool AllFields = false;
    std::u16string FieldName;
    bool IsExpression = false;
    TQRDExpression* ValueExpr = nullptr;  // not owned
    std::u16string Pseudonym;
};

// The list owns its items' expressions; an operator that takes one over sets the
// item's ValueExpr to nil.
class TQRDFields {
public:
    TQRDFields() = default;
    ~TQRDFields();
    TQRDFields(const TQRDFields&) = delete;
    TQRDFields& operator=(const TQRDFields&) = delete;

    // Adds a copy of Item; the list takes its expression over (the caller's record
    // keeps only a pointer to it).
    void Append(const TQRDSelectListItem& Item);
    // Frees the expressions (an error while freeing one is ignored), wipes the names.
    void Clear();
    // Deep copies of Source's items, their expressions taking this list's
    // CaseInsensitive; nil raises 12196.
    void Assign(const TQRDFields* Source);
    // Gives every item expression the stored function, session and parameter list.
    void UpdateExpressionParams(TQRDStoredFunctionBase* StoredFunction, TQRDBaseSession* Session,
                                TQRDSQLParams* Params);

    std::vector<TQRDSelectListItem>& Items() { return FItems; }
    const std::vector<TQRDSelectListItem>& Items() const { return FItems; }
    int32_t ItemCount() const { return static_cast<int32_t>(FItems.size()); }

    bool CaseInsensitive = false;

private:
    std::vector<TQRDSelectListItem> FItems;
};

}  // namespace qrd
