#pragma once
// Sub-queries in the older expressions: a parenthesised SELECT used as a scalar value,
// after IN or after EXISTS. Each node prepares its query through the registered
// creator while the outer expression is parsed and runs it once per execution of the
// outer statement; ResetSubQueries starts the next execution.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/db/Params.h"
#include "qr4/expressions/QR4ExprNode.h"

namespace qr4 {

class TQR4SubQuerySource;

class TQR4ExprNodeSubQuery : public TQR4ExprNode {
public:
    // Prepares the query of QueryText; its parameters take the values of Params by
    // name. The abstract-method error naming TQR4Query without a registered creator.
    TQR4ExprNodeSubQuery(const std::string& QueryText, const platform::TParams* Params, bool InMemory,
                         const std::string& DatabaseName, const std::string& SessionName, bool bNot,
                         TQR4ExprNodePtr SourceNode);
    ~TQR4ExprNodeSubQuery() override;

    // The first field of the only row, read at the first call of an execution; 10848
    // without a row, 10849 with more than one.
    TQR4Variant* GetDataValue() override;
    // Closes an open query, drops the kept value and has the query take the values of
    // Params by name.
    void ResetSubQueries(const platform::TParams* Params) override;

    TQR4SubQuerySource* Query() const { return FQuery.get(); }
    bool Not() const { return FNot; }
    bool QueryExecuted() const { return FQueryExecuted; }

protected:
    // Closes the query, ignoring an error of the close itself.
    void CloseQuietly();

    std::unique_ptr<TQR4SubQuerySource> FQuery;
    bool FNot;
    TQR4ExprNode* FSourceNode = nullptr;  // the only child, or nil
    bool FQueryExecuted = false;
    bool FQueryOpen = false;
};

class TQR4ExprNodeSubQueryIN : public TQR4ExprNodeSubQuery {
public:
    using TQR4ExprNodeSubQuery::TQR4ExprNodeSubQuery;
    // Whether the left operand (NULL as Null) is among the first field's values; the
    // query stays open until the next execution. 10850 without a left operand.
    TQR4Variant* GetDataValue() override;
};

class TQR4ExprNodeSubQueryExists : public TQR4ExprNodeSubQuery {
public:
    using TQR4ExprNodeSubQuery::TQR4ExprNodeSubQuery;
    // Whether the query has a row (negated for NOT EXISTS), found at the first call of
    // an execution.
    TQR4Variant* GetDataValue() override;
};

}  // namespace qr4
