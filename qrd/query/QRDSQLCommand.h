#pragma once
// The bases of every SQL statement: the lexer and the current token, the statement's
// table and INTO target, the database parameters, the parameter nodes re-bound on a
// re-execution and the shared parsing steps; and the base of the statements that
// return rows, with ORDER BY and the operator tree that computes the result.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDSession.h"
#include "qrd/expressions/QRDExpressions.h"
#include "qrd/expressions/QRDLexer.h"
#include "qrd/expressions/QRDSelectList.h"
#include "qrd/query/QRDAO.h"

namespace qrd {

class TQRDDataSet;
class TQRDKeptSources;
class TQRDTable;

// Token kinds of names, and of names or keywords.
inline constexpr std::initializer_list<TTokenType> NameKinds = {tktString, tktQuotedString, tktBracketedString,
                                                               tktBackQuotedString};
inline constexpr std::initializer_list<TTokenType> NameOrKeywordKinds = {
    tktString, tktQuotedString, tktBracketedString, tktBackQuotedString, tktReservedWord};

bool IsNameToken(const TToken& Token);
// 12632 for a column name that holds ";" or "," used as a key (ORDER BY, GROUP BY).
void CheckKeyColumnName(std::u16string_view Name, const TToken& At);
bool IsNameOrKeywordToken(const TToken& Token);

// Whether the statements of Params run for a remote connection, which reaches only the
// database of its session.
bool IsRemoteConfined(const TQRDSQLDatabaseParams& Params);
// 60060 naming Database.
[[noreturn]] void RaiseDatabaseNotReachable(const std::string& Database);
// Under a confined session: 60060 unless Database is the session's own (an empty name
// is) and, when InMemory, the session's own database is in memory ("MEMORY" is named
// when Database is empty). Nothing otherwise.
void CheckDatabaseReachable(const TQRDSQLDatabaseParams& Params, const std::string& Database, bool InMemory);

class TQRDSQLCommand : public TQRDSQLCommandBase {
public:
    TQRDSQLCommand(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                   TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDSQLCommand() override;
    TQRDSQLCommand(const TQRDSQLCommand&) = delete;
    TQRDSQLCommand& operator=(const TQRDSQLCommand&) = delete;

    virtual std::string ClassName() const { return "TQRDSQLCommand"; }
    virtual void ReExecSQL(bool RequestLive, bool& ReadOnly);
    // Gives every parameter node the value of the parameter with its name.
    virtual void UpdateParams(TQRDSQLParams* SQLParams);
    virtual std::unique_ptr<TQRDTable> NewTable();
    virtual void Parse() {}
    virtual void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) = 0;
    virtual TQRDCursor* GetResultCursor() { return nullptr; }
    virtual TQRDDataSet* GetResultDataset() { return nullptr; }
    virtual void UpdateExpressionParams() {}
    virtual std::unique_ptr<TQRDSQLCommand> CreateCopy() const { return nullptr; }
    virtual void Assign(const TQRDSQLCommand* Source);
    // The parameter nodes of the statement's own expressions.
    virtual void CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) { (void)Nodes; }
    std::unique_ptr<TQRDSQLCommand> MakeCopy(TQRDBaseSession* aSession, TQRDSQLParams* LocalParams) const;

    // ---- Token steps ----
    bool GetCurrentToken();
    bool GetNextToken();
    // Advances and checks the new token's kind (any kind for an empty set). ErrorCode
    // -1 answers false where it would raise; MessageId names the message of ErrorCode.
    bool ExpectNextToken(std::initializer_list<TTokenType> Kinds, int32_t ErrorCode, int32_t MessageId);
    [[noreturn]] void RaiseAtToken(int32_t ErrorCode, int32_t MessageId) const;
    [[noreturn]] void RaiseExpected(int32_t ErrorCode, std::u16string_view Expected) const;

    // ---- Shared parsing steps ----
    void ParseTableName();
    void ParseFieldNameList(std::unique_ptr<TQRDWideStringList>& List);
    void ParseFieldList(TQRDFields& FieldList);
    // Sets Table up on the statement's table; 60060 first when its database is out of
    // the session's reach.
    void SetupTable(TQRDDataSet& Table) const;
    // 60060 when the statement's table (DatabaseName, IntoMemory) is out of the reach
    // of a confined session.
    void CheckTargetReachable() const;
    bool GetInMemory() const;
    std::string GetDatabaseName() const;
    std::string GetSessionName() const;
    // A new expression of this statement: its session, names, parameters and case rule.
    std::unique_ptr<TQRDExpression> NewExpression();

    TQRDLexer* LLex = nullptr;
    TToken Token;
    int32_t RowsAffected = 0;
    bool FReopen = false;
    // Set by the processor on a statement it keeps to run again (a script with
    // parameters): such a statement keeps what it needs for the next run.
    bool Retained = false;
    TQRDSQLParams* LParams = nullptr;
    bool IntoMemory = false;
    std::string IntoDatabase;
    std::u16string IntoTable;
    std::string DatabaseName;
    std::u16string TableName;
    std::u16string TableAlias;
    TQRDSQLDatabaseParams FDatabaseParams;

protected:
    // The last step of a concrete statement's constructor.
    void StartParse() {
        if (LLex != nullptr) Parse();
    }
};

class TQRDSQLCursorCommand : public TQRDSQLCommand {
public:
    TQRDSQLCursorCommand(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                         TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDSQLCursorCommand() override;

    std::string ClassName() const override { return "TQRDSQLCursorCommand"; }
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    TQRDCursor* GetResultCursor() override;
    TQRDDataSet* GetResultDataset() override;
    void Assign(const TQRDSQLCommand* Source) override;
    virtual std::unique_ptr<TQRDAO> BuildAOTree(TQRDBaseSession* Session, TQRDSQLParams* Params) = 0;

    // ---- ORDER BY ----
    bool ParseOrderBy();
    void ParseSortSpecification();
    void ApplyOrderBy(TQRDAO& AO) const;
    void CopyOrderBy(const TQRDSQLCursorCommand& Source);

    // ---- Sub-queries ----
    // Builds the tree of a sub-query and takes its references to outer fields out of
    // its expressions; true when there are some (correlated). For IN the result is
    // ordered by its first column, without case when CaseInsensitive.
    bool PrepareSubQuery(bool bIn, bool CaseInsensitive = false);
    // Runs the sub-query with the outer fields' current values; a tree that ran
    // already is built afresh first, its bound outer-field nodes kept.
    void ExecuteSubQuery();
    // The runs of this sub-query so far.
    int64_t SubQueryRuns() const { return FSubQueryRuns; }

    bool FLockTablesInWriteMode = false;
    // While a retained statement builds its tree: the sources its previous tree gave
    // back, for the table leaves to read (BuildAOTree passes it on to its parts).
    TQRDKeptSources* KeptSources = nullptr;
    bool FSubQuery = false;
    bool FCorrelated = false;
    std::unique_ptr<TQRDAO> RootAO;
    bool FRequestLive = false;
    std::vector<TQRDSortSpecification> OrderBySpecs;
    std::u16string OrderByIndex;
    // Where ORDER BY INDEX was written, for its error.
    int32_t OrderByLine = 0;
    int32_t OrderByColumn = 0;

private:
    void BuildSubQueryTree();
    // Frees the tree; a retained statement keeps the open sources of its table leaves
    // for the next tree.
    void FreeTree();
    // The tree of this run, built with the kept sources when the statement is retained.
    void BuildTree();

    std::unique_ptr<TQRDKeptSources> FKeptSources;

    bool FSubQueryIn = false;
    bool FSubQueryCaseInsensitive = false;
    int64_t FSubQueryRuns = 0;
    bool FSubQueryTreeUsed = false;
};

// Frees every object of List, skipping one whose freeing fails; the list stays.
template <class T>
void FreeListObjects(std::vector<std::unique_ptr<T>>& List) {
    for (auto& item : List) {
        try {
            item.reset();
        } catch (...) {
        }
    }
}

// The processor-wide count of statements parsed (tests see when a text is parsed again).
int64_t StatementsParsed();
void CountStatementParsed();

}  // namespace qrd
