/*
 * Turns the procedural statements of a script into command objects that parse themselves when
 * constructed with a lexer and do their work in ExecSQL. The dispatcher picks the class from the
 * first tokens. Blocks and IF own the statements inside them and pass runs and parameter changes
 * down; assignment writes through a variable node; the four function statements hand their work to
 * the session. Where a class declares CreateCopy and Assign, the first makes an empty object
 * without a lexer and the second fills it with copies of the parsed parts, so a copy runs without
 * parsing again.
 */
#pragma once
// The procedural statements: assignment, BEGIN … END blocks, IF … THEN … ELSE, and
// CREATE, DROP, ALTER and EXECUTE of stored functions and procedures.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDSession.h"
#include "qrd/query/QRDSQLCommand.h"

namespace qrd {

class TQRDSQLStoredFunction;

// 12616 naming the token left in the lexer's command after a statement.
void RaiseIfTokenLeft(TQRDLexer& Lexer);

// ( name | RESULT ) := value
class TQRDSQLAssign : public TQRDSQLCommand {
public:
    // With a null lexer, as CreateCopy passes, the object starts empty and is filled by Assign.
    TQRDSQLAssign(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                  TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDSQLAssign() override;
    std::string ClassName() const override { return "TQRDSQLAssign"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    void UpdateExpressionParams() override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;
    void CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) override;

    // The node stays owned by the statement, and Assign replaces it, so the pointer must not be
    // kept across that call.
    TQRDExprNode* Variable() const { return FVariable.get(); }

private:
    // The expression goes before the node whose parent it is.
    std::unique_ptr<TQRDExpression> FExpression;
    // Stands for the name left of :=; its data value is the place ExecSQL writes to. Members are
    // destroyed in reverse order, so it also goes before its parent.
    TQRDExprNodePtr FVariable;
};

// BEGIN statement; … END
class TQRDRSQLBeginEndCommandsBlock : public TQRDSQLCommand {
public:
    TQRDRSQLBeginEndCommandsBlock(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                  TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDRSQLBeginEndCommandsBlock() override;
    std::string ClassName() const override { return "TQRDRSQLBeginEndCommandsBlock"; }
    // Passes the set on to each statement in the block.
    void UpdateParams(TQRDSQLParams* SQLParams) override;
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    void UpdateExpressionParams() override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;

    // Read access only; the statements stay owned by the block.
    const std::vector<std::unique_ptr<TQRDSQLCommand>>& Commands() const { return FCommands; }

private:
    // In the order of the source text, which is the order of running. Statements of a block
    // written directly inside this one stand here too, not in a block object of their own.
    std::vector<std::unique_ptr<TQRDSQLCommand>> FCommands;
};

// IF condition THEN statement [ELSE statement]
class TQRDSQLIfThenElse : public TQRDSQLCommand {
public:
    TQRDSQLIfThenElse(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                      TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDSQLIfThenElse() override;
    std::string ClassName() const override { return "TQRDSQLIfThenElse"; }
    void UpdateParams(TQRDSQLParams* SQLParams) override;
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    void UpdateExpressionParams() override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;
    void CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) override;

    // Null when no statement was recognised after THEN; running that branch then raises an error.
    TQRDSQLCommand* ThenCommand() const { return FThenCommand.get(); }
    // Null when there is no ELSE, which is a normal state and not an error.
    TQRDSQLCommand* ElseCommand() const { return FElseCommand.get(); }

private:
    // Must be set before ExecSQL, which raises 12243 without it.
    std::unique_ptr<TQRDExpression> FIfCondition;
    std::unique_ptr<TQRDSQLCommand> FThenCommand;
    std::unique_ptr<TQRDSQLCommand> FElseCommand;
};

// CREATE (FUNCTION | PROCEDURE) definition
class TQRDCreateStoredFunction : public TQRDSQLCommand {
public:
    TQRDCreateStoredFunction(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                             TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDCreateStoredFunction() override;
    std::string ClassName() const override { return "TQRDCreateStoredFunction"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;

private:
    // Owned from parsing until ExecSQL has handed it to the catalog; null after that, which is how
    // a second run is recognised.
    std::unique_ptr<TQRDStoredFunction> LCreateStoredFunction;
    // The definition's text, filled while parsing, passed on with the function and wiped once that
    // has succeeded.
    std::u16string FSQLScript;
    // Outlives the function object, so that the error of a repeated run can name it.
    std::u16string FFunctionName;
};

// DROP (FUNCTION | PROCEDURE) name
class TQRDDropStoredFunction : public TQRDSQLCommand {
public:
    TQRDDropStoredFunction(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                           TQRDStoredFunctionBase* aStoredFunction);
    std::string ClassName() const override { return "TQRDDropStoredFunction"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;

private:
    // Resolved only when the statement runs.
    std::u16string FFunctionName;
};

// ALTER (FUNCTION | PROCEDURE) name ( [MODIFY] 'script' | RENAME TO new-name )
class TQRDAlterStoredFunction : public TQRDSQLCommand {
public:
    TQRDAlterStoredFunction(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                            TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDAlterStoredFunction() override;
    std::string ClassName() const override { return "TQRDAlterStoredFunction"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;

private:
    std::u16string FFunctionName;
    // Set for a modification only, as FNewFunctionName is for a renaming; FAlterType tells which
    // of the two counts.
    std::u16string FNewScript;
    std::u16string FNewFunctionName;
    // The initial atAdd is not a kind that ExecSQL accepts, so it marks a statement that was not
    // parsed.
    TAlterType FAlterType = atAdd;
    // Line and column of the statement's last token, reported when ExecSQL finds no usable kind.
    int32_t FErrLine = 0;
    int32_t FErrColumn = 0;
};

// EXECUTE (FUNCTION | PROCEDURE) name [ ( arguments ) ]; the function is looked up
// by name at every run.
class TQRDExecuteStoredFunction : public TQRDSQLCommand {
public:
    TQRDExecuteStoredFunction(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                              TQRDStoredFunctionBase* aStoredFunction);
    ~TQRDExecuteStoredFunction() override;
    std::string ClassName() const override { return "TQRDExecuteStoredFunction"; }
    void Parse() override;
    void ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) override;
    void UpdateExpressionParams() override;
    std::unique_ptr<TQRDSQLCommand> CreateCopy() const override;
    void Assign(const TQRDSQLCommand* Source) override;
    void CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) override;

private:
    // The name as the function itself gives it, not as the call spelled it.
    std::u16string FFunctionName;
    // The argument expressions, evaluated anew for each run; may be null when the call has none.
    std::unique_ptr<TQRDExpressions> FParams;
};

}  // namespace qrd
