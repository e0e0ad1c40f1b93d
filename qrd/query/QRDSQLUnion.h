#pragma once
// The statement for everything that returns rows: a SELECT or GET TABLES, SELECTs
// combined with UNION, INTERSECT, EXCEPT or MINUS, and parenthesised query
// expressions; a plain SELECT is a query expression with one leaf.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/query/QRDSQLSelect.h"

namespace qrd {

class TQRDQueryExprNode {
public:
    TQRDQueryExprNode() = default;
    ~TQRDQueryExprNode();
    TQRDQueryExprNode(const TQRDQueryExprNode&) = delete;
    TQRDQueryExprNode& operator=(const TQRDQueryExprNode&) = delete;

    // A node holding Src's content (the same objects; Src is left empty).
    static std::unique_ptr<TQRDQueryExprNode> Create(TQRDQueryExprNode& Src);
    // Deep copy (12194 for nil).
    void Assign(const TQRDQueryExprNode* Source);
    // The first leaf (node, left, right) whose SELECT has an INTO table; nil when none.
    TQRDSQLSelect* FindSelectWithInto();
    // Every leaf's SELECT, left to right.
    void CollectSelects(std::vector<TQRDSQLSelect*>& Selects);

    TQRDQueryExprType NodeType = qetSelect;
    std::unique_ptr<TQRDQueryExprNode> Left;
    std::unique_ptr<TQRDQueryExprNode> Right;
    bool All = false;
    bool Corresponding = false;
    std::unique_ptr<TQRDWideStringList> CorrespondingFields;
    std::unique_ptr<TQRDSQLSelect> SelectCommand;
};

class TQRDSQLUnion : public TQRDSQLCursorCommand {
public:
    TQRDSQLUnion(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                 TQRDStoredFunctionBase* aStoredFunction, bool aSubQuery);
    ~TQRDSQLUnion() override;

    std::string ClassName() const override { return "TQRDSQLUnion"; }
    void Parse() override;
    std::unique_ptr<TQRDAO> BuildAOTree(TQRDBaseSession* Session, TQRDSQLParams* Params) override;
    void Assign(const TQRDSQLCommand* Source) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void UpdateExpressionParams() override;
    void CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) override;
    void UpdateParams(TQRDSQLParams* SQLParams) override;

    TQRDQueryExprNode* RootNode() const { return FRootNode.get(); }
    bool IsUnion() const { return FUnion; }

private:
    std::unique_ptr<TQRDQueryExprNode> ParseQueryExpression();
    std::unique_ptr<TQRDQueryExprNode> ParseTerm();
    std::unique_ptr<TQRDQueryExprNode> ParsePrimary();
    // Reads ALL, CORRESPONDING [BY (names)] after an operator word and the right
    // operand, and turns Left into the operator node.
    void ReadOperator(std::unique_ptr<TQRDQueryExprNode>& Left, TQRDQueryExprType Type, bool Outer);
    std::unique_ptr<TQRDAO> BuildNode(TQRDQueryExprNode& Node, TQRDBaseSession* Session, TQRDSQLParams* Params);
    void TakeInto();

    std::unique_ptr<TQRDQueryExprNode> FRootNode;
    bool FUnion = false;
    int32_t FSetOperations = 0;
};

}  // namespace qrd
