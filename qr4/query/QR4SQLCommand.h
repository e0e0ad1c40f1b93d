#pragma once
// The base of every SQL statement: the parsing position in the lexer, the query that runs
// the statement, its target table and rows-affected count, and the token operations the
// statement parsers share. TQR4SQLCursorCommand is the base of the statements that give a
// result: it builds an operator tree, runs it and hands out the result dataset.
//
// A statement is made by the processor and then parsed (Parse) before it runs; C++ does
// not dispatch a constructor's call to an override, so the two steps are separate calls.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qr4/expressions/QR4Lexer.h"
#include "qr4/foundation/QR4SQLParams.h"

namespace platform {
class TParams;
}

namespace qr4 {

class TQR4AO;
class TQR4Cursor;
class TQR4DataSet;
class TQR4ExprNode;
class TQR4Expression;
class TQR4Fields;
class TQR4Query;

// Token kinds a token operation accepts.
enum class TQR4TokenKinds : uint8_t { Name, NameOrKeyword, Keyword, Any };

bool TokenIsOf(const TToken& Token, TQR4TokenKinds Kinds);

class TQR4SQLCommand {
public:
    TQR4SQLCommand(TQR4Lexer* Lexer, TQR4Query* Query);
    virtual ~TQR4SQLCommand();
    TQR4SQLCommand(const TQR4SQLCommand&) = delete;
    TQR4SQLCommand& operator=(const TQR4SQLCommand&) = delete;

    virtual void ReExecSQL(TQR4Query* Query, bool RequestLive, bool& ReadOnly);
    virtual void UpdateParams(const TQR4SQLParams& SQLParams);
    virtual void Parse() {}
    virtual void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) = 0;
    virtual TQR4Cursor* GetResultCursor() { return nullptr; }
    virtual TQR4DataSet* GetResultDataset() { return nullptr; }
    // The statement's expressions, which take the query's parameters and restart their
    // running totals and sub-queries at every execution.
    virtual void CollectExpressions(std::vector<TQR4Expression*>& /*List*/) {}
    // Readies the expressions for the next execution: each takes a copy of the query's
    // parameters Params, and its running totals and sub-queries start anew.
    virtual void ResetExpressions(const platform::TParams& Params);
    // Marks the statement as kept for further executions.
    virtual void SetKept() { FKept = true; }

    // Readies one expression; CopyParams False leaves its copy of the parameters as it is.
    static void ResetExpression(TQR4Expression& Expression, const platform::TParams& Params, bool CopyParams);

    // ---- Token operations ------------------------------------------------------------------
    bool ReadCurrentToken();
    bool ReadNextToken();
    // Advances; at the end of the command False when ErrorCode is -1, else 30161. A token
    // of Kinds answers True; another False (ErrorCode -1) or raises ErrorCode with Message.
    bool ExpectNextToken(TQR4TokenKinds Kinds, int32_t ErrorCode, const char* Message);
    // Names separated by "," from the current token (10408, 10406); the first token after
    // the list is current.
    void ParseNameList(std::vector<std::string>& List);
    // Field references for GROUP BY (10409, 10410).
    void ParseFieldList(TQR4Fields& Fields);
    // [ MEMORY ] [ database . ] table from the current token (30230, 30231).
    void ParseTableName();
    void AssignTableToDataSet(TQR4DataSet& DataSet);
    // Raises Code with Message formatted with the current token's text, line and column.
    [[noreturn]] void RaiseAtToken(int32_t Code, const char* Message) const;
    // 12632 when Name cannot go into the ";"-joined name lists of keys and indexes (it
    // holds ";" or ","), at Line and Column.
    static void CheckKeyColumnName(const std::string& Name, int32_t Line, int32_t Column);
    // A new expression with the query's parameters, memory flag, database and session.
    std::unique_ptr<TQR4Expression> NewExpression() const;

    TQR4Lexer* LLex;
    TToken Token;
    TQR4Query* LQuery;
    int64_t RowsAffected = 0;
    bool FReopen = false;
    // Parameter nodes that the statement's expressions own.
    std::vector<TQR4ExprNode*> LParamExprNodes;
    bool IntoMemory = false;
    std::string IntoDatabase;
    std::string IntoTable;
    std::string DatabaseName;
    std::string TableName;
    bool FKept = false;
};

class TQR4SQLCursorCommand : public TQR4SQLCommand {
public:
    TQR4SQLCursorCommand(TQR4Lexer* Lexer, TQR4Query* Query);
    ~TQR4SQLCursorCommand() override;

    void UpdateParams(const TQR4SQLParams& SQLParams) override;
    void ExecSQL(TQR4Query* Query, bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    TQR4Cursor* GetResultCursor() override;
    TQR4DataSet* GetResultDataset() override;
    void CollectExpressions(std::vector<TQR4Expression*>& List) override;
    virtual std::unique_ptr<TQR4AO> BuildAOTree(TQR4Query* Query) = 0;

    TQR4AO* Root() const { return RootAO.get(); }
    bool RequestLiveFlag() const { return FRequestLive; }
    void SetRequestLiveFlag(bool Value) { FRequestLive = Value; }

protected:
    // Checks the INTO target before anything is materialized (12644).
    void CheckIntoTarget(TQR4Query* Query);

    std::unique_ptr<TQR4AO> RootAO;
    TQR4Query* ResultDataset = nullptr;
    bool FRequestLive = false;
};

}  // namespace qr4
