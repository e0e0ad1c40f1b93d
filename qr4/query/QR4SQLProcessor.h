#pragma once
// The local SQL processor of the query component: runs a script of commands separated by
// ";", choosing each command's statement class from its first words, and hands back the
// result cursor of the last statement. With parameters the parsed statements are kept,
// and a later execution re-runs them with the new values without parsing the text again.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/Thread.h"
#include "qr4/components/QR4Query.h"
#include "qr4/core/base/QR4SQLProcessor.h"

namespace qr4 {

class TQR4Lexer;
class TQR4SQLCommand;

class TQR4LocalSQLProcessor : public TQR4SQLProcessor, public TQR4QuerySQLProcessor {
public:
    explicit TQR4LocalSQLProcessor(TQR4Query* Query);
    ~TQR4LocalSQLProcessor() override;

    TQR4Cursor* OpenQuery() override;
    void UpdateParams() override;

    void PrepareStatement(const std::string& SQLText) override { TQR4SQLProcessor::PrepareStatement(SQLText.c_str()); }
    void ExecuteQuery() override { TQR4SQLProcessor::ExecuteQuery(); }
    void SetRequestLive(bool Value) override { FRequestLive = Value; }
    void SetInMemory(bool Value) override { FInMemory = Value; }
    bool ReadOnly() const override { return FReadOnly; }
    int64_t RowsAffected() const override { return FRowsAffected; }
    TQR4SQLParams& SQLParams() override { return FSQLParams; }

    // The statements kept for re-execution (tests).
    size_t KeptStatements() const { return FQueryList.size(); }
    // Statements parsed by every processor of the process (tests count parses).
    static int64_t ParsedStatements();

private:
    // Makes the statement of the lexer's current command and parses it.
    std::unique_ptr<TQR4SQLCommand> Dispatch(TQR4Lexer& Lexer);
    void RunFirstExecution();
    void RunKeptStatements();
    // The statement's expressions take the query's parameters and restart.
    void ResetExpressions(TQR4SQLCommand& Command);
    void TakeResult(TQR4SQLCommand& Command);
    void FreeStatements() noexcept;

    TQR4Query* FQueryDataSet;
    std::unique_ptr<TQR4SQLCommand> FQuery;
    std::vector<std::unique_ptr<TQR4SQLCommand>> FQueryList;
    TQR4Cursor* FResult = nullptr;
};

// One execution of a script on this thread. A script run while another runs on the same
// thread (a sub-query in FROM or in a condition) is a nested execution: at most
// MaxNestedExecutions of them, each started only while MinStackBytes of the thread's stack
// remain; otherwise the constructor raises 12620 naming the script (its first 64
// characters).
class TQR4ExecutionNesting {
public:
    static constexpr int32_t MaxNestedExecutions = 64;
    static constexpr int64_t MinStackBytes = 512 * 1024;

    explicit TQR4ExecutionNesting(const std::string& SQLText);
    ~TQR4ExecutionNesting();
    TQR4ExecutionNesting(const TQR4ExecutionNesting&) = delete;
    TQR4ExecutionNesting& operator=(const TQR4ExecutionNesting&) = delete;

    // Executions running on this thread (the outermost included).
    static int32_t Depth();
};

// The bytes of the calling thread's stack below the caller's frame; -1 when unknown.
using platform::RemainingStackBytes;

// Starts the components and registers the processor factory of the query component;
// counted, so that each start-up is matched by one shut-down. Nothing registers by
// static initialisation: a program that runs SQL calls it once.
void QR4QueryStartup();
void QR4QueryShutdown();

class TQR4QueryStartupGuard {
public:
    TQR4QueryStartupGuard() { QR4QueryStartup(); }
    ~TQR4QueryStartupGuard() {
        try {
            QR4QueryShutdown();
        } catch (...) {
        }
    }
    TQR4QueryStartupGuard(const TQR4QueryStartupGuard&) = delete;
    TQR4QueryStartupGuard& operator=(const TQR4QueryStartupGuard&) = delete;
};

}  // namespace qr4
