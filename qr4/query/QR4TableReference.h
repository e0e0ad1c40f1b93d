#pragma once
// One item of a FROM clause: a stored table, a derived table (a sub-query in parentheses)
// or a joined table whose two sides are again table references; the grammar that reads
// them with their joins, and the operator built for each.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Params.h"
#include "qr4/foundation/QR4Records.h"

namespace qr4 {

class TQR4AO;
class TQR4Expression;
class TQR4Query;
class TQR4SQLSelect;


class TQR4TableReference {
public:
    TQR4TableReference() = default;
    ~TQR4TableReference();
    TQR4TableReference(const TQR4TableReference&) = delete;
    TQR4TableReference& operator=(const TQR4TableReference&) = delete;

    // Turns the reference into a joined table in place: its current contents become the
    // left side; the reference takes RightNode, Fields and OnCondition over.
    void MakeJoin(std::unique_ptr<TQR4TableReference> RightNode, TQR4JoinType JType, bool IsNatural,
                  std::unique_ptr<std::vector<std::string>> Fields, std::unique_ptr<TQR4Expression> OnCondition);

    TQR4TableType TableType = attTable;
    std::string SessionName;
    std::string DatabaseName;
    std::string TableName;
    std::string SubQuerySQL;
    std::unique_ptr<platform::TParams> Params;
    std::string Pseudonym;
    std::string Password;
    bool InMemory = false;
    bool NaturalJoin = false;
    TQR4JoinType JoinType = ajtInner;
    std::unique_ptr<TQR4TableReference> LeftTable;
    std::unique_ptr<TQR4TableReference> RightTable;
    std::unique_ptr<std::vector<std::string>> UsingFields;
    std::unique_ptr<TQR4Expression> SearchCondition;
    // Where the reference starts, for the errors of its operator.
    int32_t Line = 0;
    int32_t Column = 0;
};

// Reads a table reference with the joins that follow it into Ref, from the statement's
// current token; False (nothing consumed) when the token starts no reference.
bool ParseTableReference(TQR4SQLSelect& Select, TQR4TableReference& Ref);

// The operator of a reference; the statement's WHERE condition lends its join equalities.
std::unique_ptr<TQR4AO> BuildReferenceAO(TQR4SQLSelect& Select, TQR4TableReference& Ref, TQR4Query* ResultDataset);

}  // namespace qr4
