#pragma once
// A parsed expression: the parser of conditions and values over the SQL lexer, the
// tree it owns, and the services through which the core filters and locates with it.
// Includes every node header, so users find all node classes here.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Params.h"
#include "platform/db/Variant.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/expressions/QRDExprLinks.h"
#include "qrd/expressions/QRDExprNode.h"
#include "qrd/expressions/QRDExprNodesAggregates.h"
#include "qrd/expressions/QRDExprNodesBasic.h"
#include "qrd/expressions/QRDExprNodesFunctions.h"
#include "qrd/expressions/QRDExprNodesScalar.h"
#include "qrd/expressions/QRDLexer.h"
#include "qrd/foundation/QRDExpressionBase.h"
#include "qrd/foundation/QRDSQLParams.h"

namespace qrd {

class TQRDBaseSession;
class TQRDConstraintDefForeignKey;
class TQRDConstraintDefForeignKeyAction;
class TQRDCursor;
class TQRDExprNodeField;
class TQRDIndexDef;

// The deepest nesting of parenthesised terms, prefix operators and lists the parser
// accepts, and the highest tree it builds.
inline constexpr int32_t QRDMaxParseNesting = 256;
inline constexpr int32_t QRDMaxTreeHeight = 1000;

class TQRDExpression : public TQRDExpressionBase {
public:
    TQRDExpression(TQRDBaseSession* aSession, TQRDSQLParams* aParams);
    TQRDExpression(TQRDBaseSession* aSession, TQRDSQLParams* aParams, TQRDExprNodePtr RootNode,
                   TQRDSQLCommandBase* aSQLCommand);
    ~TQRDExpression() override;
    TQRDExpression(const TQRDExpression&) = delete;
    TQRDExpression& operator=(const TQRDExpression&) = delete;

    void Assign(const TQRDExpression* SourceExpr, bool CopyRootExprNode);

    // Parses a condition from the lexer's current token; the lexer is left at the first
    // token after it. The new tree replaces the old one.
    void ParseForBooleanExpression(TQRDLexer* Lexer);
    void ParseForValueExpression(TQRDLexer* Lexer);
    // The children of AND children of a root AND become the root's own.
    void MoveAndNodesToRoot();

    // ---- Conditions for the core -----------------------------------------------------
    // Parses a dataset filter over Cursor's fields; the whole text must be the condition.
    void ParseForFilter(TQRDCursor* Cursor, std::u16string_view Filter, bool CaseInsensitive,
                        bool PartialKey) override;
    // Field1 = value1 AND … for the names in FieldNames (split at ";" and ","), two-valued.
    void ParseForLocate(TQRDCursor* Cursor, std::u16string_view FieldNames, const platform::Variant& KeyValues,
                        bool CaseInsensitive, bool PartialKey) override;
    // The same over the names of a list, each field compared with the matching entry of
    // the expression's parameter list, so the tree is built once (SetLocateParams).
    void ParseForLocate(TQRDCursor* Cursor, const TQRDWideStringList& FieldNamesList, bool CaseInsensitive,
                        bool PartialKey) override;
    void SetLocateParams(const platform::Variant& KeyValues) override;
    // The referenced row of Cursor's current record: each primary-key column of
    // ReferencedCursor equal to the matching non-NULL key value; two-valued. Empty when
    // every key value is NULL.
    void PrepareForeignKeyCheck(TQRDCursor* ReferencedCursor, TQRDCursor* Cursor,
                                const TQRDConstraintDefForeignKey& ConstraintDef,
                                const TQRDIndexDef& PrimaryIndex) override;
    // The rows of ReferencedCursor whose key columns equal the primary-key values of
    // Cursor's current record. A partial match compares every column three-valued, so a
    // NULL key value finds no row; otherwise NULL values are skipped.
    void PrepareForeignKeyActionFilter(TQRDCursor* ReferencedCursor, TQRDCursor* Cursor,
                                       const TQRDConstraintDefForeignKeyAction& ConstraintDef,
                                       const TQRDIndexDef& PrimaryIndex) override;

    // ---- Inspection -----------------------------------------------------------------------
    bool IsNullConst() const;
    bool IsField() const;
    bool IsConst() const;
    void GetFieldInfo(std::u16string& TableName, std::u16string& FieldName) const;
    // True when the root comparison, or a comparison child of a root AND, can match no row.
    bool IsIncompatible() const override;
    TQRDAdvancedFieldType GetDataType();
    int32_t GetDataSize();
    int32_t GetPrecision();
    void ExtractAllParameterNodes(std::vector<TQRDExprNode*>& NodeList);
    // Outer references of the tree for AO: each field node AO cannot bind moves to
    // FieldNodeList and a placeholder takes its place, the root's included.
    bool ExtractAllExternalFieldNodes(std::vector<TQRDExprNodePtr>& FieldNodeList,
                                      std::vector<TQRDExprNode*>& ConstNodeList, TQRDAOBase* AO);
    void CheckInvalidFieldNames();
    void UpdateExpressionParams();

    // ---- For index scans -------------------------------------------------------------
    void ExtractIndexScanConditions(TQRDIndexDefs* IndexDefs, TQRDScanSearchConditionArray& ScanConditions,
                                    TQRDExtractedConditionsInfo& ExtractedConditionsInfo) override;
    void AddNode(TQRDExprNode* Node) override;

    // ---- Binding and evaluation --------------------------------------------------------
    void AssignCursor(TQRDCursor* Cursor) override;
    void AssignCursorBuffer(uint8_t* Buffer) override;
    // The root's value; nil for an empty expression. With NullAsFalse a NULL result
    // becomes the Boolean false.
    TQRDVariant* GetValue(bool NullAsFalse = false) override;
    // The condition's two-valued result (30110 for an empty expression).
    bool GetResult() override;
    bool IsEmpty() const override { return FRootExprNode == nullptr; }

    // ---- For query processing --------------------------------------------------------
    // Binds the tree to the operator's output fields, with its case rule, session and
    // parameter list.
    void AssignAO(TQRDAOBase* AO);
    bool IsAggregated();
    bool IsCountAll();
    bool IsCountAllOnly() const;
    void Init();
    void Accumulate(int32_t Increment);
    // Drops the running totals, so that the next execution starts them afresh.
    void ResetRunningTotals();
    // The sub-queries' kept results become stale: the next evaluation runs them again.
    void ResetSubQueries();
    // Pushes the parts of this condition as far down the operator tree as they can be
    // evaluated. With bJoinOn the condition is AO's ON condition: an outer join keeps
    // what it holds of it as its join condition, apart from its filter. True when a
    // part was attached to AO only because it is the root operator of a sub-query.
    bool ApplyFilterParts(TQRDAOBase* AO, bool bHaving, bool bJoinOn, bool bSubQuery, bool bRootAO);
    // Moves the parts that refer only to the source dataset of a table operator into a
    // new expression bound to that dataset's cursor; nil when there is none.
    std::unique_ptr<TQRDExpression> ExtractFilterConditionsAssignedToSourceDataset(TQRDAOBase* AO);
    // The parts AO can evaluate (the root, or the children of a root AND); nothing moves.
    void ExtractFilterConditionsAssignedToAO(TQRDAOBase* AO, std::vector<TQRDExprNode*>& ExtractedConditions);
    bool IsNodeFieldChildrenLinkedToAOExists(TQRDAOBase* AO);
    // Takes the equalities between a field of AO1 and one of AO2 out of this condition
    // into the two lists; the number of pairs taken. With EachSide, an equality is taken
    // only when one field is AO1's and the other AO2's (two fields of one side stay a
    // condition, as in WHERE); without it, when each field is found in either side.
    int32_t ExtractJoinConditions(TQRDAOBase* AO1, TQRDAOBase* AO2, TQRDFields& FieldList1,
                                  TQRDFields& FieldList2, bool EachSide = false);
    // ANDs Expression's tree into this one; Expression is left empty (12168 for nil).
    void AddJoinCondition(TQRDExpression* Expression);
    void ReplacePseudonyms(std::span<const TQRDSelectListItem> Items);
    bool CorrelatedSubQueriesExists() const;
    // A statement run again: the stored function, session and parameter list it runs
    // with, and the parameter values they hold.
    void UpdateExpressionParams(TQRDStoredFunctionBase* StoredFunction, TQRDBaseSession* Session,
                                TQRDSQLParams* Params);
    // The tree, taken out of the expression (which becomes empty).
    TQRDExprNodePtr ReleaseRootExprNode() {
        FBufferNodesValid = false;
        return std::move(FRootExprNode);
    }

    TQRDExprNode* RootExprNode() const { return FRootExprNode.get(); }
    void SetRootExprNode(TQRDExprNodePtr Node) {
        FRootExprNode = std::move(Node);
        FBufferNodesValid = false;
    }
    TQRDCursor* Cursor() const { return LCursor; }
    void SetCursor(TQRDCursor* Value) { LCursor = Value; }
    TQRDBaseSession* Session() const { return LSession; }
    TQRDSQLParams* LocalParams() const { return LParams; }
    TQRDSQLCommandBase* SQLCommand() const { return LSQLCommand; }
    // The statement that owns the expression (a copied statement's copies name the copy).
    void SetSQLCommand(TQRDSQLCommandBase* Value) { LSQLCommand = Value; }
    TQRDStoredFunctionBase* StoredFunction() const { return LStoredFunction; }
    // The function whose parameters and RESULT the expression's names may read (the
    // arguments of a call inside a function body get the calling function).
    void SetStoredFunction(TQRDStoredFunctionBase* Value) { LStoredFunction = Value; }
    bool CaseInsensitive() const { return FCaseInsensitive; }
    void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
    bool PartialKey() const { return FPartialKey; }
    void SetPartialKey(bool Value) { FPartialKey = Value; }
    bool TrueFalseNullLogic() const { return F3ValueLogic; }
    void SetTrueFalseNullLogic(bool Value) { F3ValueLogic = Value; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value) { FInMemory = Value; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(std::string Value) { FDatabaseName = std::move(Value); }
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(std::string Value) { FSessionName = std::move(Value); }
    // The query component's parameters, handed to sub-queries. A list set here belongs
    // to the caller; Assign gives the expression a copy of its own.
    platform::TParams* Params() const { return FParams; }
    void SetParams(platform::TParams* Value) {
        if (Value != FOwnedParams.get()) FOwnedParams.reset();
        FParams = Value;
    }

private:
    friend class TQRDExpressionParser;

    void ParseForValueExpressionWithCode(TQRDLexer* Lexer, int32_t EndCode);
    // The key conditions: one equality per column that has a value, joined as the
    // foreign-key checks need them.
    struct TKeyComparison {
        std::u16string FieldName;
        int32_t ValueFieldNo;
    };
    void PrepareKeyConditions(TQRDCursor* ReferencedCursor, TQRDCursor* Cursor,
                              const std::vector<TKeyComparison>& Columns);
    // The nodes that take a record buffer themselves (field nodes and classes of other
    // layers); the connectives in between only pass it on.
    void CollectBufferNodes(TQRDExprNode* Node);

protected:
    // Takes the nodes that ExtractedConditionsInfo records for this expression out of
    // the tree, which no longer owns them: 20059 for one that is neither the root nor a
    // child of it, raised before anything changes.
    void RemoveExtractedNodes(const TQRDExtractedConditionsInfo& ExtractedConditionsInfo, int32_t FirstEntry);

private:
    // Adds Part to the filter (or the join condition) of AO, ANDed with what it holds.
    void AddToOperator(TQRDAOBase* AO, TQRDExprNodePtr Part, bool JoinCondition);

    TQRDLexer* LLex = nullptr;
    TToken Token;
    TQRDCursor* LCursor = nullptr;
    TQRDSQLCommandBase* LSQLCommand = nullptr;
    TQRDStoredFunctionBase* LStoredFunction = nullptr;
    TQRDBaseSession* LSession = nullptr;
    TQRDSQLParams* LParams = nullptr;
    TQRDExprNodePtr FRootExprNode;
    bool FCaseInsensitive = false;
    bool FPartialKey = false;
    bool F3ValueLogic = true;
    bool FInMemory = false;
    std::string FDatabaseName;
    std::string FSessionName;
    platform::TParams* FParams = nullptr;
    std::unique_ptr<platform::TParams> FOwnedParams;  // the list FParams points at after Assign
    std::vector<TQRDExprNode*> FBufferNodes;
    std::vector<TQRDExprNodeField*> FBufferFields;  // field nodes among them, set without a virtual call
    bool FBufferNodesValid = false;
};

// The public type of an SQL type name (whole, in any case); aftUnknown for no name.
TQRDAdvancedFieldType GetAdvancedFieldTypeBySQLName(std::string_view Name);
// The first SQL name of a public type; empty for a type without one.
std::string_view GetSQLTypeName(TQRDAdvancedFieldType AdvancedType);

class TQRDExpressions {
public:
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    TQRDExpression* Items(int32_t Index) const { return FItems[static_cast<size_t>(Index)].get(); }
    void Clear() { FItems.clear(); }
    TQRDExpression* AddCreated(TQRDBaseSession* aSession = nullptr, TQRDSQLParams* aParams = nullptr);
    // Copies of every expression of Source with their trees; nil raises 12094.
    void Assign(const TQRDExpressions* Source);

private:
    std::vector<std::unique_ptr<TQRDExpression>> FItems;
};

}  // namespace qrd
