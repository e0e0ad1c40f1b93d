/*
 * Runs a script of one or more SQL commands for a query component. The lexer cuts the text into
 * commands; the first words of each pick a statement class, which parses its command and is
 * executed before the next command is parsed. With SQL parameters the statements stay in
 * FQueryList and a later open runs them again with fresh values; without them FQuery holds just
 * the latest statement and the next open starts from the text again. FResult and FCursor point at
 * a statement's cursor, so they are cleared before the statements are freed.
 */
#include "qr4/query/QR4SQLProcessor.h"

#include <atomic>
#include <cstdint>
#include <utility>

#include "qr4/core/base/QR4Cursor.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/expressions/QR4Lexer.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/query/QR4SQLAdmin.h"
#include "qr4/query/QR4SQLCommand.h"
#include "qr4/query/QR4SQLDML.h"
#include "qr4/query/QR4SQLAlterTable.h"
#include "qr4/query/QR4SQLTableDDL.h"
#include "qr4/query/QR4SQLUnion.h"

namespace qr4 {

namespace {

std::atomic<int64_t> ParseCount{0};

constexpr const char* ObjectTypeExpected = "Object type keyword expected, but '%s' found at line %d, column %d";
constexpr const char* UnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* SQLTokenExpected = "SQL token expected, but '%s' found at line %d, column %d";

[[noreturn]] void RaiseAt(int32_t Code, const char* Message, const TToken& T) {
    RaiseQR4ErrorText(Code, Message, {T.Text, T.LineNum, T.ColumnNum});
}

[[noreturn]] void RaiseEndAt(int32_t Code, const TToken& T) {
    RaiseQR4ErrorText(Code, UnexpectedEnd, {T.LineNum, T.ColumnNum});
}

// Counts the executions running inside one another on this thread, so a script on another thread
// does not use up the limit.
thread_local int32_t ExecutionDepth = 0;

}  // namespace

// The outermost execution passes unchecked. The test comes before the increment, so with a limit
// of 3 the outermost and three nested ones run, and the next finds depth 4 and is refused. A
// negative remaining size skips the stack test. A refusal throws before the increment, and as the
// destructor of a half-built object does not run, the count stays balanced.
TQR4ExecutionNesting::TQR4ExecutionNesting(const std::string& SQLText) {
    if (ExecutionDepth > 0) {
        const int64_t remaining = RemainingStackBytes();
        if (ExecutionDepth > MaxNestedExecutions || (remaining >= 0 && remaining < MinStackBytes))
            RaiseQR4ErrorText(12620, "Error - SQL statements are nested too deeply (more than %d levels) at '%s'",
                              {MaxNestedExecutions, SQLText.substr(0, 64)});
    }
    ++ExecutionDepth;
}

TQR4ExecutionNesting::~TQR4ExecutionNesting() { --ExecutionDepth; }

int32_t TQR4ExecutionNesting::Depth() { return ExecutionDepth; }

int64_t TQR4LocalSQLProcessor::ParsedStatements() { return ParseCount.load(); }

TQR4LocalSQLProcessor::TQR4LocalSQLProcessor(TQR4Query* Query) : TQR4SQLProcessor(Query), FQueryDataSet(Query) {}

TQR4LocalSQLProcessor::~TQR4LocalSQLProcessor() { FreeStatements(); }

// Each release has its own try block, so an error in one does not keep the others from being
// freed. None may get out: the function is noexcept and also runs in the destructor and while
// OpenQuery handles another error.
void TQR4LocalSQLProcessor::FreeStatements() noexcept {
    FResult = nullptr;
    FCursor = nullptr;
    try {
        FQuery.reset();
    } catch (...) {
    }
    for (auto& statement : FQueryList) {
        try {
            statement.reset();
        } catch (...) {
        }
    }
    FQueryList.clear();
}

// Expects the lexer on the first token of a command and returns the statement parsed but not yet
// run.
std::unique_ptr<TQR4SQLCommand> TQR4LocalSQLProcessor::Dispatch(TQR4Lexer& Lexer) {
    TToken first;
    if (!Lexer.GetCurrentToken(first)) RaiseQR4ErrorText(30146, "Blank SQL command");
    std::unique_ptr<TQR4SQLCommand> statement;
    // A command may open with a parenthesis, as in (SELECT ...) UNION (SELECT ...); a plain SELECT
    // takes the same class.
    if (IsReservedWord(first, rwSELECT) || first.TokenType == tktLeftParenthesis) {
        statement = std::make_unique<TQR4SQLUnion>(&Lexer, FQueryDataSet);
    } else if (IsReservedWord(first, rwINSERT)) {
        statement = std::make_unique<TQR4SQLInsert>(&Lexer, FQueryDataSet);
    } else if (IsReservedWord(first, rwUPDATE)) {
        statement = std::make_unique<TQR4SQLUpdate>(&Lexer, FQueryDataSet);
    } else if (IsReservedWord(first, rwDELETE)) {
        statement = std::make_unique<TQR4SQLDelete>(&Lexer, FQueryDataSet);
    } else if (IsReservedWord(first, rwSTART)) {
        statement = std::make_unique<TQR4StartTransaction>(&Lexer, FQueryDataSet);
    } else if (IsReservedWord(first, rwCOMMIT)) {
        statement = std::make_unique<TQR4Commit>(&Lexer, FQueryDataSet);
    } else if (IsReservedWord(first, rwROLLBACK)) {
        statement = std::make_unique<TQR4Rollback>(&Lexer, FQueryDataSet);
    } else if (first.TokenType == tktReservedWord) {
        TToken second;
        // Only looks ahead: the lexer stays on the first word until a branch below accepts the
        // second. Without a second token the error has to give the position of the first.
        const bool hasSecond = Lexer.LookNextToken(second);
        const auto secondIs = [&](std::initializer_list<TReservedWord> Words) {
            for (TReservedWord word : Words)
                if (IsReservedWord(second, word)) return true;
            return false;
        };
        if (IsReservedWord(first, rwCREATE)) {
            if (!hasSecond) RaiseEndAt(30148, first);
            if (!secondIs({rwTABLE, rwUNIQUE, rwINDEX, rwDATABASE})) RaiseAt(30147, ObjectTypeExpected, second);
            if (secondIs({rwDATABASE})) {
                Lexer.GetNextToken(second);
                statement = std::make_unique<TQR4CreateDatabase>(&Lexer, FQueryDataSet);
            } else if (secondIs({rwUNIQUE, rwINDEX})) {
                // Moves onto UNIQUE or INDEX itself, not past it, so the statement's Parse still
                // finds which of the two was written.
                Lexer.GetNextToken(second);
                statement = std::make_unique<TQR4DDLCreateIndex>(&Lexer, FQueryDataSet);
            } else if (secondIs({rwTABLE})) {
                Lexer.GetNextToken(second);
                statement = std::make_unique<TQR4DDLCreateTable>(&Lexer, FQueryDataSet);
            }
        } else if (IsReservedWord(first, rwDROP)) {
            if (!hasSecond) RaiseEndAt(30150, first);
            if (!secondIs({rwTABLE, rwINDEX, rwDATABASE})) RaiseAt(30149, ObjectTypeExpected, second);
            if (secondIs({rwDATABASE})) {
                Lexer.GetNextToken(second);
                statement = std::make_unique<TQR4DropDatabase>(&Lexer, FQueryDataSet);
            } else if (secondIs({rwINDEX})) {
                Lexer.GetNextToken(second);
                statement = std::make_unique<TQR4DDLDropIndex>(&Lexer, FQueryDataSet);
            } else if (secondIs({rwTABLE})) {
                Lexer.GetNextToken(second);
                statement = std::make_unique<TQR4DDLDropTable>(&Lexer, FQueryDataSet);
            }
        } else if (IsReservedWord(first, rwALTER)) {
            if (!hasSecond) RaiseEndAt(30152, first);
            if (!secondIs({rwTABLE})) RaiseAt(30151, ObjectTypeExpected, second);
            Lexer.GetNextToken(second);
            statement = std::make_unique<TQR4DDLAlterTable>(&Lexer, FQueryDataSet);
        } else if (IsReservedWord(first, rwRENAME)) {
            if (!hasSecond) RaiseEndAt(30353, first);
            // The lexer stays on RENAME here, unlike the branches above, and the word after it is
            // not checked before Parse.
            statement = std::make_unique<TQR4DDLRenameTable>(&Lexer, FQueryDataSet);
        }
        // The table statements are not part of this processor yet: their first
        // words start no statement.
        if (!statement) RaiseAt(30153, SQLTokenExpected, first);
    } else {
        // Reached when the command starts with something other than a reserved word, such as a
        // plain name; a reserved word that starts no statement gives 30153 instead.
        RaiseAt(30154, SQLTokenExpected, first);
    }
    statement->Parse();
    // A statement whose Parse throws is not counted, while one refused below for a leftover token
    // is.
    ++ParseCount;
    // A statement must use its whole command: a token left over is an error, before the
    // statement runs.
    TToken left;
    if (Lexer.GetCurrentToken(left))
        RaiseQR4ErrorText(12616, "Unexpected token '%s' found at line %d, column %d",
                          {left.Text, left.LineNum, left.ColumnNum});
    return statement;
}

void TQR4LocalSQLProcessor::ResetExpressions(TQR4SQLCommand& Command) {
    Command.ResetExpressions(FQueryDataSet->Params());
}

// Adds up the rows over the script: 3 from one statement and 2 from the next give 5. The last
// statement decides the result, so one without a cursor after a SELECT leaves FResult null.
void TQR4LocalSQLProcessor::TakeResult(TQR4SQLCommand& Command) {
    FRowsAffected += Command.RowsAffected;
    TQR4Cursor* cursor = Command.GetResultCursor();
    if (cursor != nullptr) cursor->InternalFirst();
    FResult = cursor;
}

// Commands are parsed one at a time, so a syntax error in the third shows up after the first two
// have run.
void TQR4LocalSQLProcessor::RunFirstExecution() {
    const bool kept = FSQLParams.Count() > 0;
    FQuery.reset();
    FResult = nullptr;
    TQR4Lexer lexer(FSqlText, &FSQLParams);
    while (lexer.GetNextCommand()) {
        if (!kept) {
            FResult = nullptr;
            FQuery.reset();
        }
        std::unique_ptr<TQR4SQLCommand> statement = Dispatch(lexer);
        if (kept) statement->SetKept();
        // The reference stays valid after the move below, which hands over the pointer and leaves
        // the object in place. The processor owns the statement before it runs, so FreeStatements
        // can release it if ExecSQL throws.
        TQR4SQLCommand& command = *statement;
        if (kept)
            FQueryList.push_back(std::move(statement));
        else
            FQuery = std::move(statement);
        command.ExecSQL(FQueryDataSet, true, FRequestLive, FReadOnly);
        TakeResult(command);
    }
    FNeverOpened = false;
}

// Runs the statements in script order without parsing; each gets the query's current parameter
// values first.
void TQR4LocalSQLProcessor::RunKeptStatements() {
    FRowsAffected = 0;
    FResult = nullptr;
    for (auto& statement : FQueryList) {
        ResetExpressions(*statement);
        statement->ReExecSQL(FQueryDataSet, FRequestLive, FReadOnly);
        TakeResult(*statement);
    }
}

TQR4Cursor* TQR4LocalSQLProcessor::OpenQuery() {
    // Stands outside the try block, so an execution refused for its depth leaves this processor's
    // statements and cursor as they were.
    const TQR4ExecutionNesting nesting(FSqlText);
    try {
        TQR4SQLProcessor::OpenQuery();
        // A processor without kept statements runs its script anew.
        if (!FNeverOpened && FQueryList.empty()) {
            FreeStatements();
            FNeverOpened = true;
        }
        if (FNeverOpened)
            RunFirstExecution();
        else
            RunKeptStatements();
    } catch (...) {
        // After a failure the kept statements are dropped and the next open parses the text again.
        // Commands that had already finished are not undone here.
        FreeStatements();
        FNeverOpened = true;
        throw;
    }
    FCursor = FResult;
    return FResult;
}

void TQR4LocalSQLProcessor::UpdateParams() {
    // Without kept statements the loop does nothing; the next open hands FSQLParams to a new
    // lexer.
    for (auto& statement : FQueryList) statement->UpdateParams(FSQLParams);
    TQR4SQLProcessor::UpdateParams();
}

}  // namespace qr4
