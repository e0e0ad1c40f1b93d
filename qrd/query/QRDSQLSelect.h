#pragma once
// One query block: SELECT with its select list, FROM list with joins and
// sub-queries, WHERE, GROUP BY, HAVING, TOP, INTO and ORDER BY, and GET TABLES; and
// the operator tree built from it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Params.h"
#include "qrd/query/QRDSQLCommand.h"

namespace qrd {

class TQRDTableReference {
public:
    TQRDTableReference() = default;
    ~TQRDTableReference();
    TQRDTableReference(const TQRDTableReference&) = delete;
    TQRDTableReference& operator=(const TQRDTableReference&) = delete;

    // The reference becomes a join in place: its former content becomes the left side.
    void MakeJoin(std::unique_ptr<TQRDTableReference> RightNode, TQRDJoinType JType, bool IsNatural,
                  std::unique_ptr<TQRDWideStringList> Fields, std::unique_ptr<TQRDExpression> OnCondition);
    // Deep copy of every field (12189 for nil).
    void Assign(const TQRDTableReference* Source);
    void UpdateExpressionParams(TQRDStoredFunctionBase* StoredFunction, TQRDBaseSession* Session,
                                TQRDSQLParams* Params);
    void CollectParamNodes(std::vector<TQRDExprNode*>& Nodes);

    TQRDTableType TableType = attTable;
    std::string SessionName;
    std::string DatabaseName;
    std::u16string TableName;
    std::u16string SubQuerySQL;
    std::unique_ptr<platform::TParams> Params;
    std::u16string Pseudonym;
    bool InMemory = false;
    bool NaturalJoin = false;
    TQRDJoinType JoinType = ajtInner;
    std::unique_ptr<TQRDTableReference> LeftTable;
    std::unique_ptr<TQRDTableReference> RightTable;
    std::unique_ptr<TQRDWideStringList> UsingFields;
    std::unique_ptr<TQRDExpression> SearchCondition;
    bool SystemTable = false;
    // Where ON was written (for the error of an aggregate in it).
    int32_t OnLine = 0;
    int32_t OnColumn = 0;
};

class TQRDSQLSelect : public TQRDSQLCursorCommand {
public:
    TQRDSQLSelect(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                  TQRDStoredFunctionBase* aStoredFunction, bool DoNotParseOrderBy, bool aSubQuery);
    ~TQRDSQLSelect() override;

    std::string ClassName() const override { return "TQRDSQLSelect"; }
    void Parse() override;
    std::unique_ptr<TQRDAO> BuildAOTree(TQRDBaseSession* Session, TQRDSQLParams* Params) override;
    void Assign(const TQRDSQLCommand* Source) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void UpdateExpressionParams() override;
    void CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) override;

    bool Distinct = false;
    int32_t TopRowCount = -1;
    int32_t FirstRowNo = -1;
    bool AllFields = false;
    TQRDFields SelectList;
    std::vector<std::unique_ptr<TQRDTableReference>> FromTables;
    std::unique_ptr<TQRDExpression> SearchCondition;
    TQRDFields GroupByFields;
    std::unique_ptr<TQRDExpression> HavingCondition;
    bool FDoNotParseOrderBy = false;
    // Where the INTO of this SELECT was written (a query expression names a second one).
    int32_t IntoLine = 0;
    int32_t IntoColumn = 0;

private:
    void ParseGetTables();
    void ParseSelectList();
    void ParseFrom();
    std::unique_ptr<TQRDTableReference> ParseTableReference();
    void ParseJoinChain(TQRDTableReference& Reference);
    std::u16string ReadSubQueryText();
    int32_t ReadTopNumber(int32_t Code);
    // Consumes this statement's structures (a working copy's) into the tree.
    std::unique_ptr<TQRDAO> BuildConsuming(TQRDBaseSession* Session, TQRDSQLParams* Params);
    std::unique_ptr<TQRDAO> BuildReference(TQRDTableReference& Reference, TQRDBaseSession* Session,
                                           TQRDSQLParams* Params);
    std::unique_ptr<TQRDAO> BuildJoin(std::unique_ptr<TQRDAO> Left, std::unique_ptr<TQRDAO> Right,
                                      TQRDTableReference* Reference, TQRDBaseSession* Session, TQRDSQLParams* Params);
    bool NeedsGrouping();
    std::unique_ptr<TQRDAO> MakeGroupingOperator(std::unique_ptr<TQRDAO> Tree, TQRDBaseSession* Session,
                                                 TQRDSQLParams* Params);

    int32_t FWhereLine = 0, FWhereColumn = 0;
    int32_t FHavingLine = 0, FHavingColumn = 0;
    int32_t FTableReferences = 0;
};

// The text of a token as it is written in SQL, its delimiters doubled inside.
std::u16string TokenSourceText(const TToken& Token);

}  // namespace qrd
