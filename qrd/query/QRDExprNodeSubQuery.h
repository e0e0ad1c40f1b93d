#pragma once
// The expression node of a parenthesised query inside an expression: a scalar
// sub-query, x [NOT] IN (query), [NOT] EXISTS (query) and x op [NOT] ANY / ALL (query).
// The node builds its query's tree on first use and learns whether the query refers to
// the outer query (correlated). An uncorrelated query runs once per execution of its
// statement and its result is kept; a correlated one runs again at every evaluation for
// the outer row. IN, ANY and ALL follow SQL's three-valued rules.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "qrd/expressions/QRDExpressions.h"

namespace qrd {

class TQRDAO;
class TQRDDataSet;
class TQRDSQLUnion;

class TQRDExprNodeSubQuery : public TQRDExprNode {
public:
    // 10850 for IN, ANY and ALL without SourceNode; SourceNode becomes the only child.
    TQRDExprNodeSubQuery(TQRDExpression* aParentExpr, TQRDDataOperator Op, std::unique_ptr<TQRDSQLUnion> aQuery,
                         bool bNot, TQRDExprNodePtr SourceNode, TQRDDataOperator aComparisonOperator,
                         bool CaseInsensitive, bool PartialKey);
    // An empty node for a copy.
    explicit TQRDExprNodeSubQuery(TQRDExpression* aParentExpr);
    ~TQRDExprNodeSubQuery() override;

    std::u16string_view ClassName() const override { return u"TQRDExprNodeSubQuery"; }
    // Prepares the node first: whether the query refers to the outer one is known
    // once its tree is built.
    bool IsCorrelatedSubQuery() const override;
    int32_t QueryHeight() const override { return FQueryHeight; }

    TQRDVariant* GetDataValue() override;
    bool GetBooleanValue() override;
    void AssignAO(TQRDAOBase* AO) override;
    void AssignCursor(TQRDCursor* Cursor) override;
    void AssignCursorBuffer(uint8_t* Buffer) override;
    TQRDAdvancedFieldType GetDataType() override;
    int32_t GetDataSize() override;
    // The source operand can be bound to AO, and so can every outer field of a
    // correlated query.
    bool CanBeAssigned(TQRDAOBase* AO) override;
    // A correlated query reads the outer row: it joins the filter of AO's source
    // cursor only when every outer field names a field of that cursor's table by the
    // table's own name, so that the cursor binds each of them to the record it tests.
    // Otherwise it stays with the operator.
    bool IsAssignedToSourceDataset(TQRDAOBase* AO) override;
    // A condition left over names its first field that no operator has: an outer
    // field of the query among them.
    void CheckInvalidFieldNames() override;
    // The source operand's parameter nodes and those of every expression of the query.
    void ExtractAllParameterNodes(std::vector<TQRDExprNode*>& NodeList) override;
    TQRDExprNodePtr CreateBlankNode(TQRDExpression* aParentExpr) override;
    // A copy holds its own copy of the query and starts unprepared.
    void Assign(const TQRDExprNode* Source) override;
    void UpdateExpressionParams() override;
    void ResetSubQueries() override;
    // Computes the node's answer from the executed query: into the Boolean result
    // only (BooleanOnly), or into the value as well.
    virtual void EvaluateSubQuery(bool BooleanOnly);

    bool Correlated();
    TQRDSQLUnion* Query() const { return FQuery.get(); }
    bool Not() const { return FNot; }
    TQRDDataOperator ComparisonOperator() const { return FComparisonOperator; }
    TQRDExprNode* SourceNode() const { return ChildrenCount() > 0 ? Child(0) : nullptr; }
    bool Prepared() const { return FPrepared; }

private:
    // SQL's answer before NOT: true, false or unknown.
    enum TTruth : uint8_t { tFalse, tTrue, tUnknown };

    void Prepare();
    // Runs an uncorrelated query whose kept result is stale.
    void RunIfStale();
    void RunQuery();
    void CheckCorrelatedRun();
    TQRDDataSet* ResultDataset();
    void FixResultField();
    TTruth EvaluateIn();
    TTruth EvaluateQuantified(bool All);
    bool LookUpByKey(TQRDVariant& Key, bool& Found);
    // The first column's values of the kept result, read once per run.
    const std::vector<std::unique_ptr<TQRDVariant>>& ResultValues();
    bool ResultHoldsNull();
    void SetTruth(TTruth Truth, bool BooleanOnly);
    bool CompareCaseInsensitive() const;

    bool FResult = false;
    std::unique_ptr<TQRDSQLUnion> FQuery;
    bool FNot = false;
    TQRDAdvancedFieldType FDataType = aftUnknown;
    TQRDBaseFieldType FBaseType = bftUnknown;
    int32_t FDataSize = 0;
    bool FCorrelated = false;
    TQRDAOBase* LAO = nullptr;
    int32_t FResultFieldNo = -1;
    int32_t FResultDatasetFieldNo = -1;
    TQRDDataOperator FComparisonOperator = doEQ;
    bool FPrepared = false;
    bool FStale = true;
    // The outer fields read a cursor's record (the node filters that cursor): the
    // query runs without an outer operator.
    bool FBoundToCursor = false;
    // Whether the kept result holds a NULL, noted once per run (-1: not yet).
    int8_t FResultHasNull = -1;
    bool FCaseInsensitiveCompare = false;
    int32_t FQueryHeight = 0;
    std::vector<std::unique_ptr<TQRDVariant>> FResultValues;
    bool FResultValuesRead = false;
};

// The height of the highest expression tree of every SELECT of Query: select items,
// WHERE, HAVING and ON conditions, nested sub-queries through their own height.
int32_t QueryExpressionHeight(TQRDSQLUnion& Query);

// Sets the expression parser's creator of sub-query nodes and returns the one it
// replaces.
using TQRDSubQueryCreator = decltype(TQRDExprLinks::SubQueryCreator);
TQRDSubQueryCreator RegisterSubQueryCreator();

}  // namespace qrd
