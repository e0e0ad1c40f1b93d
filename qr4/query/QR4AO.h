#pragma once
// The base of the relational operators that execute a query: the field model shared by
// every operator (field links to a child operator, to a dataset or to a computed
// expression), field look-up and values, execution with materialization into a result
// dataset, re-execution of a kept tree with new parameter values, table locks and the
// release of what an operator no longer needs.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "qr4/expressions/QR4ExprLinks.h"
#include "qr4/expressions/QR4SelectList.h"
#include "qr4/foundation/QR4Arrays.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Records.h"
#include "qr4/foundation/QR4Types.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

class TQR4AO;
class TQR4DataSet;
class TQR4ExprNode;
class TQR4Expression;
class TQR4RecordComparison;


// One field of an operator. Exactly one source applies: Expr when IsExpression, else
// Dataset when set, else AO.
struct TQR4FieldLink {
    TQR4FieldLink() = default;
    // Everything but the expression, which stays with its owner.
    TQR4FieldLink CopyWithoutExpr() const;
    TQR4FieldLink(TQR4FieldLink&&) = default;
    TQR4FieldLink& operator=(TQR4FieldLink&&) = default;

    std::string FieldName;
    std::string DisplayName;
    std::string OriginalFieldName;
    std::string TableName;
    std::string TableAlias;
    TQR4AdvancedFieldType FieldType = aftUnknown;
    int32_t FieldPrecision = 0;
    int32_t FieldSize = 0;
    uint8_t BLOBCompressionAlgorithm = 0;
    uint8_t BLOBCompressionMode = 0;
    int32_t BLOBBlockSize = 0;
    TQR4AO* AO = nullptr;
    TQR4DataSet* Dataset = nullptr;
    bool IsHidden = false;
    int32_t FieldNo = -1;
    bool IsExpression = false;
    bool IsAggregate = false;
    std::unique_ptr<TQR4Expression> Expr;
};

class TQR4AO : public TQR4AOBase {
public:
    // LeftAO and RightAO are taken over. With SubQuerySQL the result dataset is a query
    // over that text (which needs TableAlias, 11655), otherwise a table component.
    TQR4AO(std::unique_ptr<TQR4AO> LeftAO, std::unique_ptr<TQR4AO> RightAO, const std::string& TableName,
           const std::string& TableAlias, const std::string& SubQuerySQL);
    ~TQR4AO() override;

    // ---- Configuration by the statement --------------------------------------------------
    void SetFilter(std::unique_ptr<TQR4Expression> FilterExpr) override;
    void SetResultTable(bool InMemory, const std::string& TableName, const std::string& DatabaseName);
    void SetTopRowCount(int32_t FirstRowNo, int32_t TopRowCount);
    void ApplyDistinct() { FDistinctApplied = true; }
    // Takes the items' expressions over.
    virtual void SetResultFields(std::vector<TQR4SelectListItem>& SelectList, bool Distinct);
    void SetIndex(const std::string& IndexFieldNames, const std::string& DescFields,
                  const std::string& CaseInsensitiveFields, const std::string& IndexName,
                  bool ActivateIndexAfterMaterialize);
    // The ORDER BY items by position or by name (11666, 30195), or an index name.
    void SetOrderBy(const std::vector<TQR4SortSpecification>& OrderBySpecs, const std::string& IndexName);
    // The ordering as this operator's field numbers, whose result names the result table's
    // index takes (after SetIndex with their names).
    void SetOrderFieldNumbers(std::vector<int32_t> Numbers) { FOrderFieldNumbers = std::move(Numbers); }
    // Every operator of a kept tree is parametrized: kept whole and restarted on each run.
    void SetParametrizedTree();
    // Asks for a result index over FieldNos (ascending, case-sensitive) that stays
    // inactive after materialization, so that a join can look rows up through it; a
    // table leaf uses a matching index of its table instead. False when the operator
    // already has an ordering or a name cannot go into an index list.
    bool RequestResultIndex(const std::vector<int32_t>& FieldNos);

    // ---- Fields --------------------------------------------------------------------------
    int32_t FieldExists(const std::string& FieldName, const std::string& TableName, bool Unhide,
                        TQR4IntegerArray* FieldNumbers, bool UnhideChildrenOnly) override;
    void GetFieldValue(TQR4Variant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) override;
    TQR4AdvancedFieldType GetFieldType(int32_t FieldNo) override;
    int32_t GetFieldSize(int32_t FieldNo) override;
    int32_t GetFieldPrecision(int32_t FieldNo) override;
    std::string GetFieldName(int32_t FieldNo, bool ApplyOrderBy);

    // ---- Execution -----------------------------------------------------------------------
    virtual void Execute(bool IsRootAO);
    virtual void LockTable();
    virtual void UnlockTable();
    virtual void CollectParamNodes(std::vector<TQR4ExprNode*>& NodeList);
    void MoveParamNodes(std::vector<TQR4ExprNode*>& NodeList);
    // Every expression of the tree: the computed fields' and the filters, including those
    // moved into source cursors.
    virtual void CollectExpressions(std::vector<TQR4Expression*>& List);

    // ---- Reading -------------------------------------------------------------------------
    void First();
    void Next();
    bool ReadEof();
    int64_t ReadRecordCount();
    // The rows an answer is made of, counted where an error reading them (a condition
    // that fails) must reach the statement instead of counting as no row.
    int64_t CountRows();

    bool IsMaterialized() const { return FIsMaterialized; }
    int32_t FieldCount() const { return static_cast<int32_t>(FFieldLinks.size()); }
    TQR4DataSet* ResultDataset() const { return FResultDataset.get(); }
    bool RequestLive() const { return FRequestLive; }
    bool ResultIndexByAllFields() const { return FResultIndexByAllFields; }
    void SetResultIndexByAllFields(bool Value) { FResultIndexByAllFields = Value; }
    const std::string& TableName() const { return FTableName; }
    const std::string& TableAlias() const { return FTableAlias; }
    bool IsAOTable() const { return FIsAOTable; }
    bool IsAOGroupBy() const { return FIsAOGroupBy; }
    const TQR4FieldLink& FieldLink(int32_t FieldNo) const { return FFieldLinks[static_cast<size_t>(FieldNo)]; }
    // A field that still has a value to read: an expression, a column of a dataset or
    // of a child (a hidden field of a materialized operator whose children are freed
    // has none).
    bool FieldReadable(int32_t FieldNo) const {
        const TQR4FieldLink& link = FieldLink(FieldNo);
        return link.IsExpression || link.Dataset != nullptr || link.AO != nullptr;
    }
    int32_t ResultFieldCount() const { return FResultFieldCount; }
    const TQR4IntegerArray& ResultFieldsOrder() const { return FResultFieldsOrder; }
    TQR4AO* LeftAO() const { return FLeft.get(); }
    TQR4AO* RightAO() const { return FRight.get(); }
    bool Parametrized() const { return FParametrized; }
    bool& RestartMaterialization() { return FRestartMaterialization; }
    const std::vector<TQR4ExprNode*>& ParamNodes() const { return FParamNodes; }
    // Test hook: rows read from the operator while materializing.
    int64_t RowsRead() const { return FRowsRead; }
    // Test hook: the rows that table leaves were positioned on (First and Next that
    // found a row), counted on this thread.
    static int64_t& LeafRowsVisited();
    // Test hook: whether TOP with ORDER BY may keep only its best rows (Enabled), and
    // how often the selection kept them or gave up for equal keys, on this thread.
    struct TBestRowsStatistics {
        bool Enabled = true;
        int64_t Kept = 0;
        int64_t GaveUp = 0;
    };
    static TBestRowsStatistics& BestRowsStatistics();

protected:
    // ---- The operator's own rows, before it is materialized ------------------------------
    virtual void DoFirst() {}
    virtual void DoNext() {}
    virtual bool DoEof() { return false; }
    virtual int64_t DoGetRecordCount();
    virtual int64_t DoCountRows() { return DoGetRecordCount(); }
    virtual void CreateResultTable();
    virtual bool FilterAccepts();
    bool IsTopSet() const { return FTopRowCount >= 0 || FFirstRowNo >= 0; }
    virtual void PrepareMaterialization();
    virtual void Materialize();
    virtual void FreeMaterializationData();
    virtual void PrepareRoot() {}
    virtual void SaveMaterializationData();
    virtual void RestoreMaterializationData();

    // Materialization steps shared by the operators.
    void FillResultTable();
    // TOP with ORDER BY and no INTO: the rows to keep (TOP's count and the rows before
    // its first), -1 when every row goes through the result table's index.
    int64_t BestRowsCapacity() const;
    // Fills the result table with the Capacity best rows in key order; false (the table
    // untouched) when equal keys leave the choice to the index.
    bool FillBestRows(int64_t Capacity);
    void OfferRow();
    void FinishMaterialization();
    void CopyTopRows();
    void ApplyOrderingByAllFields();
    // The result name of field f (its display name, else its field name).
    std::string ResultName(int32_t FieldNo) const;
    // Frees or forgets what the operator no longer needs after it materialized.
    void Release(bool Relink, bool Destroying);
    void AppendResultField(int32_t FieldNo);
    int32_t TakeField(int32_t FieldNo);
    void DropOrderingLists();
    // Makes the names of all fields unique (X, X_1, X_12, ...), for joins.
    void MakeUniqueFieldNames();

    bool FIsRootAO = false;
    bool FIsAOTable = false;
    bool FIsAOGroupBy = false;
    int64_t FTopRowCount = -1;
    int64_t FFirstRowNo = -1;
    std::unique_ptr<TQR4RecordComparison> FRecordComparison;
    bool FParametrized = false;
    std::vector<TQR4ExprNode*> FParamNodes;
    bool FRestartMaterialization = false;
    bool FMaterializationDataSaved = false;
    bool FRequestLive = false;
    bool FResultInMemory = false;
    std::string FResultTableName;
    std::string FResultDatabaseName;
    std::string FTableName;
    std::string FTableAlias;
    bool FIsMaterialized = false;
    std::unique_ptr<TQR4DataSet> FResultDataset;
    TQR4IntegerArray FResultFieldsOrder{0, 16, 1024};
    bool FLeftAONull = false;
    bool FRightAONull = false;
    int32_t FResultFieldCount = 0;
    bool FDistinctApplied = false;
    TQR4DistinctAlgorithm FDistinctAlgorithm = adaNone;
    std::vector<std::unique_ptr<TQR4Variant>> FDistinctFieldValues;
    std::unique_ptr<TQR4Variant> FFieldValue;
    std::vector<std::string> FResultIndexFieldsList;
    std::vector<std::string> FResultIndexAscDescFieldsList;
    std::vector<std::string> FResultIndexCaseInsFieldsList;
    bool FHasOrderingLists = false;
    // The operator's field of each ordering entry (-1 when it is known by name only), so
    // that the result table's index uses the names the table gave its columns.
    std::vector<int32_t> FOrderFieldNumbers;
    std::string FResultIndexName;
    bool FResultIndexByAllFields = false;
    bool FExpressionsExists = false;
    bool FAggregateExpressionsExists = false;
    bool FActivateIndexAfterMaterialize = false;
    bool FAllFieldsNull = false;
    std::string FIndexFieldNames;
    std::string FDescFields;
    std::string FCaseInsensitiveFields;
    bool FApplyTopWillCopyToResultTable = false;
    bool FTopApplied = false;
    bool FTopInside = false;
    bool FCreatedNamedTable = false;
    std::vector<TQR4FieldLink> FSavedFieldLinks;
    std::vector<TQR4FieldLink> FFieldLinks;
    std::unique_ptr<TQR4AO> FLeft;
    std::unique_ptr<TQR4AO> FRight;
    int64_t FRowsRead = 0;
    int64_t FRowsWritten = 0;
    int64_t FRowsCounted = 0;
};

}  // namespace qr4
