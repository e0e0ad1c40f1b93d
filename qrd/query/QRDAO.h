#pragma once
// The base of the relational operators that execute a query: output fields (field
// links), name resolution, field values, the configuration the statement gives the
// root (filter, select list, DISTINCT, ORDER BY, TOP, INTO), bottom-up execution and
// materialisation into a result table.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/expressions/QRDExprLinks.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/expressions/QRDSelectList.h"
#include "qrd/foundation/QRDTypes.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

class TQRDAO;
class TQRDDataSet;
class TQRDRecordComparison;
class TQRDTable;

// One output field of an operator. The value comes from exactly one place: the
// link's expression, a dataset column, or a field of an operand operator.
struct TQRDFieldLink {
    std::u16string FieldName;
    std::u16string DisplayName;
    std::u16string OriginalFieldName;
    std::u16string TableName;
    std::u16string TableAlias;
    TQRDAdvancedFieldType FieldType = aftUnknown;
    int32_t FieldPrecision = 0;
    int32_t FieldSize = 0;
    uint8_t BLOBCompressionAlgorithm = 0;
    uint8_t BLOBCompressionMode = 0;
    int32_t BLOBBlockSize = 102400;
    TQRDAO* AO = nullptr;
    TQRDDataSet* Dataset = nullptr;
    bool IsHidden = false;
    int32_t FieldNo = -1;
    bool IsExpression = false;
    bool IsAggregate = false;
    std::unique_ptr<TQRDExpression> Expr;

    // Every field; the expression is copied with its tree when CopyExpr is set, else
    // left out.
    void CopyFrom(const TQRDFieldLink& Source, bool CopyExpr);
    // A link to field FieldNo of Operand, whose own link is Source: the name, table, type,
    // size, kind and BLOB settings of Source; hidden, display and original names left unset.
    static TQRDFieldLink ReferenceTo(const TQRDFieldLink& Source, TQRDAO* Operand, int32_t FieldNo);
};

using TQRDFieldNumbers = std::vector<int32_t>;

class TQRDAO : public TQRDAOBase {
public:
    TQRDAO(TQRDBaseSession* aSession, TQRDSQLParams* aParams, std::unique_ptr<TQRDAO> LeftAO,
           std::unique_ptr<TQRDAO> RightAO, std::u16string TableName, std::u16string TableAlias,
           const std::u16string& SubQuerySQL);
    ~TQRDAO() override;
    TQRDAO(const TQRDAO&) = delete;
    TQRDAO& operator=(const TQRDAO&) = delete;

    // ---- Iteration ----
    virtual void InternalFirst() {}
    virtual void InternalNext() {}
    virtual bool InternalEof() { return false; }
    virtual int64_t InternalGetRecordCount();
    virtual void First();
    virtual void Next();
    virtual bool Eof();
    virtual int64_t RecordCount();

    // ---- Materialisation ----
    virtual void CreateResultTable();
    virtual bool IsRecordAccepted();
    virtual bool HasTopRowCount() const { return FTopRowCount >= 0 || FFirstRowNo >= 0; }
    virtual bool PrepareMaterialization();
    virtual void Materialize();
    virtual void FreeMaterializationData();
    // Called when the fill has read its last row (or stopped early at its TOP).
    virtual void EndIteration() {}
    virtual void PrepareRootExecution() {}
    virtual bool NeedsRecordComparison() const { return FDistinctAlgorithm == adaByRecordHash; }
    virtual void ChooseDistinctAlgorithm() { FDistinctAlgorithm = adaByRecordHash; }
    virtual bool IsNewRecordByHash();
    // No two rows this operator delivers have equal ORDER BY keys (each row's own key
    // is then its place in the order, whatever ties would do).
    virtual bool OrderKeyIsUnique() const { return false; }

    // ---- Execution ----
    virtual void Execute(bool IsRootAO);
    // Items' expressions are taken over (their ValueExpr becomes nil).
    virtual void SetResultFields(std::vector<TQRDSelectListItem>& Items, bool bDistinct);
    // The count of fields named FieldName (of TableName when given); their numbers are
    // appended to FieldNumbers when it is given.
    virtual int32_t FieldExists(std::u16string_view FieldName, std::u16string_view TableName, bool Unhide,
                                TQRDFieldNumbers* FieldNumbers, bool UnhideChildrenOnly);
    int32_t FieldExists(std::u16string_view TableName, std::u16string_view FieldName, bool Unhide,
                        bool UnhideChildrenOnly, int32_t& FieldNo) override;
    void GetFieldValue(TQRDVariant& Value, int32_t FieldNo, bool bCopy, bool AccessToHidden) override;
    virtual void LockTable(bool bWriteMode);
    virtual void UnlockTable(bool bWriteMode);
    virtual void SetOrderBy(const std::vector<TQRDSortSpecification>& Specs, const std::u16string& IndexName);
    // The expressions of the subtree one at a time; nil ends the walk.
    virtual TQRDExpression* GetNextExpression(int32_t& Position, bool FromParent, TQRDAO*& Owner);
    // Every expression of the subtree with its owner, in walk order.
    virtual void CollectExpressions(std::vector<std::pair<TQRDExpression*, TQRDAO*>>& List, bool FromParent);
    virtual void GetTableNames(TQRDBaseSession* Session, TQRDWideStringList& TableNames);
    // The result cursor is handed to the caller, who frees it.
    virtual TQRDCursor* ResetRootAOCursorInResultDataset();
    virtual void SetRestartMaterialization(bool Value);

    // ---- Configuration ----
    void SetFilter(std::unique_ptr<TQRDExpression> Filter) override;
    TQRDExpression* FilterExpr() const override { return FFilterExpr.get(); }
    void SetJoinOn(std::unique_ptr<TQRDExpression> JoinOn) override;
    TQRDExpression* JoinOnExpr() const override { return FJoinOnExpr.get(); }
    // The INTO table is found through SessionName's session component, as the statement's
    // own tables are.
    void SetResultTable(bool InMemory, const std::u16string& TableName, const std::string& DatabaseName,
                        const std::string& SessionName);
    void SetTopRowCount(int64_t FirstRowNo, int64_t TopRowCount);
    void ApplyDistinct() { FDistinctApplied = true; }

    // ---- Fields ----
    std::u16string GetFieldName(int32_t FieldNo, bool ApplyOrderBy);
    std::u16string GetResultFieldName(int32_t FieldNo) const;
    TQRDAdvancedFieldType GetFieldType(int32_t FieldNo) override;
    int32_t GetFieldSize(int32_t FieldNo) override;
    int32_t GetFieldPrecision(int32_t FieldNo) override;
    int32_t GetFirstResultFieldNo() const { return FResultFieldsOrder.empty() ? -1 : FResultFieldsOrder[0]; }
    int32_t FieldCount() const { return static_cast<int32_t>(FFieldLinks.size()); }
    const TQRDFieldLink& FieldLink(int32_t FieldNo) const { return FFieldLinks[static_cast<size_t>(FieldNo)]; }
    const TQRDFieldNumbers& ResultFieldsOrder() const { return FResultFieldsOrder; }
    int32_t ResultFieldCount() const { return FResultFieldCount; }

    // ---- Parameters ----
    void MoveParamNodes(std::vector<TQRDExprNode*>& NodeList);
    void SetupSubQuery();
    std::vector<TQRDExprNode*>* ParamNodes() const { return FParamNodes.get(); }

    // ---- Correlated sub-queries (QRDAOOuterFields.cpp) ----
    // Takes the field nodes of the tree's expressions that refer to an outer query out
    // of them, each replaced by a constant that receives its value before a run; true
    // when there is one.
    bool FindExternalFieldNodes();
    // Binds the outer-field nodes of SubQueryAO's tree to this operator's fields
    // (12432 for a field a table operator does not have).
    void AssignExternalFieldNodes(TQRDAO& SubQueryAO);
    // Binds the outer-field nodes of this tree that name Cursor's table to Cursor;
    // failures are ignored.
    void SetExternalFieldNodesCursor(TQRDCursor* Cursor);
    void SetExternalFieldNodesCursorBuffer(uint8_t* Buffer);
    // Gives each outer-field node's constant the node's current value.
    void SetExternalFieldValues();
    // Source's outer-field nodes, bound as they are, take the place of this tree's own
    // (which a fresh build of the same query made, in the same order).
    void TakeExternalFieldNodes(TQRDAO& Source);
    const std::vector<TQRDExprNodePtr>& ExternalFieldNodes() const { return FExternalFieldNodes; }
    // The dataset field number of the first result field; -1 when there is none.
    int32_t GetFirstResultDatasetFieldNo() const {
        return FResultFieldsOrder.empty() ? -1 : FieldLink(FResultFieldsOrder[0]).FieldNo;
    }
    bool Parametrized() const { return FParametrized; }
    void SetParametrized(bool Value) { FParametrized = Value; }

    // ---- Properties ----
    TQRDAO* LeftAO() const { return FLeft.get(); }
    TQRDAO* RightAO() const { return FRight.get(); }
    bool IsMaterialized() const { return FIsMaterialized; }
    bool IsRootAO() const { return FIsRootAO; }
    TQRDDataSet* ResultDataset() const { return FResultDataset.get(); }
    bool RequestLive() const { return FRequestLive; }
    const std::u16string& TableName() const { return FTableName; }
    const std::u16string& TableAlias() const { return FTableAlias; }
    bool RestartMaterialization() const { return FRestartMaterialization; }
    bool IsAOTable() const { return FIsAOTable; }
    bool IsAOGroupBy() const { return FIsAOGroupBy; }
    void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
    // Asks for the result in the order of these fields (ascending; text compared
    // case-sensitively unless CaseInsensitive): a table leaf reads its source through a
    // matching index, any other operator indexes its result table.
    void RequestResultIndex(const TQRDFieldNumbers& FieldNos, bool CaseInsensitive = false);
    // Takes back every requested result order: the rows may come in any order.
    void DropResultIndexRequest() { FreeResultIndexLists(); }

    // The temporary result tables made so far in this process (tests count copies).
    static int64_t ResultTablesCreated();
    // TOP with ORDER BY through the bounded selection where it applies (on by default;
    // tests compare it with the full sort) and the fills that used it so far.
    static void SetTopRowSelection(bool Enabled);
    static int64_t TopRowSelections();

protected:
    // ---- Materialisation steps (QRDAOMaterialize.cpp) ----
    void PrepareResultIndexLists(bool Clear, int32_t NewSize);
    void FreeResultIndexLists();
    bool HasResultIndexLists() const { return FResultIndexFieldsList != nullptr; }
    std::u16string GetResultDatasetFieldName(int32_t FieldNo) const;
    void AddOrderByResultField(int32_t FieldNo);
    void AddResultFieldDefs(TQRDTable& Table);
    void FillResultTable();
    // ---- TOP with ORDER BY, bounded (QRDAOTopRows.cpp) ----
    // The rows TOP keeps can be chosen while reading: ORDER BY over a unique key, TOP
    // with a count, no DISTINCT, no INTO, no BLOB column, and few rows kept.
    bool CanSelectTopRows() const;
    // Reads every row as the fill does, keeps the best TOP rows (those before TOP's first
    // row included) and writes only them into the result table, in reading order.
    void FillTopRows();
    bool InsertResultRecord(int64_t& TakenRows);
    void WriteResultRecord();
    void FinishMaterialization();
    void CopyTopRows();
    void ReleaseResources(bool bRelinkFields, bool bDestroying);
    bool NeedsCopyToResultTable() const;
    // The INTO table exists already (12644), checked before anything is materialised.
    void CheckIntoTableAbsent();
    // A new temporary or INTO table component, set up but not created.
    std::unique_ptr<TQRDTable> NewResultTable(bool IntoTable);
    void DropCreatedIntoTable() noexcept;

    void AddResultField(int32_t FieldNo, const TQRDSelectListItem& Item);
    void AppendFieldLink(TQRDFieldLink Link) { FFieldLinks.push_back(std::move(Link)); }
    TQRDFieldLink& Link(int32_t FieldNo) { return FFieldLinks[static_cast<size_t>(FieldNo)]; }
    void CollectParamNodes();
    void SetLeft(std::unique_ptr<TQRDAO> Value) {
        FLeft = std::move(Value);
        FLeftAO = FLeft.get();
    }
    void SetRight(std::unique_ptr<TQRDAO> Value) {
        FRight = std::move(Value);
        FRightAO = FRight.get();
    }
    void SetResultDataset(std::unique_ptr<TQRDDataSet> Value);
    std::unique_ptr<TQRDDataSet> TakeResultDataset();

    std::unique_ptr<TQRDAO> FLeft;
    std::unique_ptr<TQRDAO> FRight;
    // The tables the operands read, kept when a materialised operator frees them.
    TQRDWideStringList FReadTableNames;
    std::u16string FTableName;
    std::u16string FTableAlias;
    bool FIsRootAO = false;
    bool FIsAOTable = false;
    bool FIsAOGroupBy = false;
    bool FSubQuery = false;
    std::vector<TQRDFieldLink> FFieldLinks;
    std::unique_ptr<TQRDExpression> FFilterExpr;
    std::unique_ptr<TQRDExpression> FJoinOnExpr;
    TQRDFieldNumbers FResultFieldsOrder;
    int32_t FResultFieldCount = 0;
    bool FIsMaterialized = false;
    bool FRequestLive = false;
    std::u16string FResultTableName;
    std::string FResultDatabaseName;
    std::string FResultSessionName;
    bool FResultInMemory = false;
    bool FIntoTableCreated = false;
    int64_t FTopRowCount = -1;
    int64_t FFirstRowNo = -1;
    bool FTopApplied = false;
    bool FTopInside = false;
    bool FApplyTopWillCopyToResultTable = false;
    bool FDistinctApplied = false;
    TQRDDistinctAlgorithm FDistinctAlgorithm = adaNone;
    std::vector<std::unique_ptr<TQRDVariant>> FDistinctFieldValues;
    std::unique_ptr<TQRDRecordComparison> FRecordComparison;
    std::unique_ptr<TQRDVariant> FFieldValue;
    std::unique_ptr<TQRDWideStringList> FResultIndexFieldsList;
    std::unique_ptr<TQRDWideStringList> FResultIndexAscDescFieldsList;
    std::unique_ptr<TQRDWideStringList> FResultIndexCaseInsFieldsList;
    std::unique_ptr<TQRDFieldNumbers> FResultIndexFieldNumbers;
    std::u16string FResultIndexName;
    bool FActivateIndexAfterMaterialize = false;
    bool FLeftAONull = false;
    bool FRightAONull = false;
    bool FAllFieldsNull = false;
    bool FExpressionsExists = false;
    bool FAggregateExpressionsExists = false;
    bool FParametrized = false;
    std::unique_ptr<std::vector<TQRDExprNode*>> FParamNodes;
    bool FRestartMaterialization = false;
    // Outer-field nodes found in this tree (owned) and the constants that stand for them.
    std::vector<TQRDExprNodePtr> FExternalFieldNodes;
    std::vector<TQRDExprNode*> FExternalConstNodes;

private:
    std::unique_ptr<TQRDDataSet> FResultDataset;
};

// The index field strings of a result index: the names joined with ";", the DESC
// names and the NO_CASE names likewise.
void MakeIndexFieldStrings(const TQRDWideStringList& FieldsList, const TQRDWideStringList& AscDescList,
                           const TQRDWideStringList& CaseInsList, std::u16string& Fields, std::u16string& DescFields,
                           std::u16string& CaseInsFields);

}  // namespace qrd
