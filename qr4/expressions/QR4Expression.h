#pragma once
// The condition and value language of the older engine: an expression parses a filter,
// a Locate, a foreign-key condition or an SQL condition into a tree of nodes, binds it
// to a cursor or a record buffer, evaluates it, and lends its comparisons to index scans.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/Params.h"
#include "platform/db/Variant.h"
#include "qr4/expressions/QR4ExprNode.h"
#include "qr4/expressions/QR4Lexer.h"
#include "qr4/foundation/QR4ScanConditionSource.h"

namespace qr4 {

class TQR4ExprParser;
class TQR4Fields;

class TQR4Expression : public TQR4ScanConditionSource {
public:
    // Empty: no lexer, no root, case-sensitive, no partial key, three-valued logic.
    TQR4Expression();
    // The same around Root, which the expression takes over.
    explicit TQR4Expression(TQR4ExprNodePtr Root);
    ~TQR4Expression() override;
    TQR4Expression(const TQR4Expression&) = delete;
    TQR4Expression& operator=(const TQR4Expression&) = delete;

    // Takes the source's lexer reference, its three flags and a copy of its parameter
    // list; never its tree, so that no two expressions own one tree.
    void Assign(const TQR4Expression& SourceExpr);

    // ---- Parsing ----
    // The condition of the whole of Filter (30119 for no tokens; 12526 for a token left
    // after it), bound to Cursor (nil allowed).
    void ParseForFilter(TQR4Cursor* Cursor, const std::string& Filter, bool CaseInsensitive,
                        bool PartialKey) override;
    // A condition from the lexer's current token (30118 past the end); the lexer is left
    // on the first token after it.
    void ParseForBooleanExpression(TQR4Lexer* Lexer);
    // A value from the lexer's current token (30136 past the end); nothing that parses
    // leaves the expression empty.
    void ParseForValueExpression(TQR4Lexer* Lexer);
    // The equalities of the ";"-separated names with the values (one value, or the
    // elements of a variant array); two-valued.
    void ParseForLocate(TQR4Cursor* Cursor, const std::string& FieldNames, const platform::Variant& KeyValues,
                        bool CaseInsensitive, bool PartialKey) override;
    void PrepareForeignKeyCheck(TQR4Cursor* ReferencedCursor, TQR4Cursor* Cursor,
                                TQR4ConstraintDefForeignKey* ConstraintDef, TQR4IndexDef* PrimaryIndex) override;
    void PrepareForeignKeyActionFilter(TQR4Cursor* ReferencedCursor, TQR4Cursor* Cursor,
                                       TQR4ConstraintDefForeignKeyAction* ConstraintDef,
                                       TQR4IndexDef* PrimaryIndex) override;

    // ---- Evaluation and binding ----
    // The root's value, nil for an empty expression; a NULL becomes False in place when
    // TrueFalseNullLogic is False.
    TQR4Variant* GetValue(bool TrueFalseNullLogic);
    // 30110 for an empty expression; NULL counts as False.
    bool GetResult() override;
    bool IsAggregated();
    bool IsCountAll();
    bool IsCountAllOnly();
    void Init();
    void Accumulate(int32_t Increment);
    void ResetRunningTotals();
    // Starts a new execution of the sub-queries, with the values of Params; query
    // processing calls it with ResetRunningTotals at every execution of a statement.
    void ResetSubQueries();
    void AssignCursor(TQR4Cursor* Cursor) override;
    void AssignCursorBuffer(const uint8_t* Buffer) override;
    TQR4AdvancedFieldType GetDataType();
    int32_t GetDataSize();
    int32_t GetPrecision();
    bool IsEmpty() override { return !FRootExprNode; }
    bool IsNullConst();
    bool IsField();
    bool IsConst();
    // 30198 when the root is no field node.
    void GetFieldInfo(std::string& TableName, std::string& FieldName);
    void ExtractAllParameterNodes(std::vector<TQR4ExprNode*>& NodeList);
    void CheckInvalidFieldNames();
    // Moves the children of ANDs among the root AND's children (all but the last) to the
    // root's end.
    void MoveAndNodesToRoot();

    // ---- Binding to relational operators and placing the parts of a condition ----
    // The parts of a condition are the children of a root AND, else the root alone.
    // Binds every field node to AO, then prepares the constants.
    void AssignAO(TQR4AOBase* AO);
    void ReplacePseudonyms(std::span<const TQR4SelectListItem> Items);
    // Moves each part to the deepest operator of the tree under AO that resolves it,
    // as that operator's filter, the inputs an outer join keeps whole excepted; with
    // bHaving, the parts go to AO itself. Parts no operator resolves stay.
    void ApplyFilterParts(TQR4AOBase* AO, bool bHaving);
    // Takes the field equalities joining AO1 and AO2 out (and frees them), appending the
    // first operand of each to FieldList1 and the second to FieldList2; their number.
    int32_t ExtractJoinConditions(TQR4AOBase* AO1, TQR4AOBase* AO2, TQR4Fields& FieldList1,
                                  TQR4Fields& FieldList2);
    // Moves the parts whose fields all belong to the source table of the table operator
    // AO into a new expression with this one's settings, bound to that table's cursor;
    // nil when there are none. The parts that stay keep their binding.
    std::unique_ptr<TQR4Expression> ExtractFilterConditionsAssignedToSourceDataset(TQR4AOBase* AO);
    // Lists the parts AO resolves, removing nothing.
    void ExtractFilterConditionsAssignedToAO(TQR4AOBase* AO, std::vector<TQR4ExprNode*>& ExtractedConditions);
    bool IsNodeFieldChildrenLinkedToAOExists(TQR4AOBase* AO);

    // ---- Index scans ----
    void ExtractIndexScanConditions(TQR4IndexDefs* IndexDefs, TQR4ScanSearchConditionArray& ScanConditions,
                                    TQR4ExtractedConditionsInfo& ExtractedConditionsInfo) override;
    // Gives a node back: the root when there is none, the last child of a root AND, or
    // joined by a new AND with any other root.
    void AddNode(TQR4ExprNode* Node) override;
    bool IsIncompatible() override;

    // ---- Properties ----
    TQR4ExprNode* Root() const { return FRootExprNode.get(); }
    // Takes the root out; the caller owns it.
    TQR4ExprNodePtr ReleaseRoot() { return std::move(FRootExprNode); }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value) { FInMemory = Value; }
    const std::string& DatabaseName() const { return FDatabaseName; }
    void SetDatabaseName(std::string Value) { FDatabaseName = std::move(Value); }
    const std::string& SessionName() const { return FSessionName; }
    void SetSessionName(std::string Value) { FSessionName = std::move(Value); }
    platform::TParams* Params() const { return FParams.get(); }
    void SetParams(const platform::TParams* Value);
    bool CaseInsensitive() const { return FCaseInsensitive; }
    bool PartialKey() const { return FPartialKey; }
    bool ThreeValueLogic() const { return F3ValueLogic; }
    void SetThreeValueLogic(bool Value) { F3ValueLogic = Value; }
    void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
    void SetPartialKey(bool Value) { FPartialKey = Value; }
    // The rule attempts of the last parse (tests watch the cost of backtracking).
    int64_t ParseAttempts() const { return FParseAttempts; }
    // Whether a parse of this expression built a sub-query (one in a parse attempt that
    // was given up counts too). Only sub-queries read the expression's copy of the
    // parameters once it is parsed.
    bool MadeSubQueries() const { return FMadeSubQueries; }

private:
    friend class TQR4ExprParser;
    void RemoveExtractedNodes(TQR4ExtractedConditionsInfo& ExtractedConditionsInfo);

    TQR4Lexer* LLex = nullptr;
    TToken Token;
    TQR4Cursor* LCursor = nullptr;
    TQR4ExprNodePtr FRootExprNode;
    bool FCaseInsensitive = false;
    bool FPartialKey = false;
    bool F3ValueLogic = true;
    bool FInMemory = false;
    std::string FDatabaseName;
    std::string FSessionName;
    std::unique_ptr<platform::TParams> FParams;
    int64_t FParseAttempts = 0;
    bool FMadeSubQueries = false;
};

// One level of parenthesised nesting open on this thread, counted for the expression
// parser and the statement parsers together: opening a level past 256 raises 12534
// "Expression is nested too deeply" at Line and Column.
class TQR4ParseNestingGuard {
public:
    TQR4ParseNestingGuard(int32_t Line, int32_t Column);
    ~TQR4ParseNestingGuard();
    TQR4ParseNestingGuard(const TQR4ParseNestingGuard&) = delete;
    TQR4ParseNestingGuard& operator=(const TQR4ParseNestingGuard&) = delete;
    // The levels open on this thread.
    static int32_t Depth();
};

// One sub-query whose statement runs on this thread (a FROM sub-query's query, a
// sub-query node's source). A sub-query's text may open at most 32 levels counted with
// these: CheckSubQueryNesting raises 12534 at the "(" of the 33rd.
class TQR4SubQueryLevel {
public:
    TQR4SubQueryLevel();
    ~TQR4SubQueryLevel();
    TQR4SubQueryLevel(const TQR4SubQueryLevel&) = delete;
    TQR4SubQueryLevel& operator=(const TQR4SubQueryLevel&) = delete;
    static int32_t Depth();
    // Levels is the depth of "(" SELECT inside the text being captured, counting the
    // sub-query itself; the token is the "(" that opens the deepest one.
    static void CheckSubQueryNesting(int32_t Levels, int32_t Line, int32_t Column);
};

// The items of Names split at ";", each trimmed of codes up to 32 and upper-cased; a
// trailing ";" adds nothing, ";;" adds an empty item.
void ParseNameList(std::vector<std::string>& List, std::string_view Names);

// Registers the creator of an empty expression with the older core; the shut-down
// removes it.
void QR4ExpressionsStartUp();
void QR4ExpressionsShutDown();

}  // namespace qr4
