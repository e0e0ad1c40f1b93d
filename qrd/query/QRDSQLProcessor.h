#pragma once
// The SQL processor of the local engine: it cuts a script into statements, chooses
// each statement's class by its first words, runs the statements in order and hands
// back the result cursor of the last one. (The core's base of the same name, in
// qrd/core/base, holds the text, the parameters and their change test.)

#include <cstdint>
#include <memory>
#include <vector>

#include "qrd/core/base/QRDSQLProcessor.h"
#include "qrd/expressions/QRDExprLinks.h"
#include "qrd/expressions/QRDLexer.h"
#include "qrd/query/QRDSQLCommand.h"

namespace platform {
class TField;
}

namespace qrd {

class TQRDBaseSQLProcessor : public TQRDSQLProcessor {
public:
    // A processor without a query dataset (stored functions).
    TQRDBaseSQLProcessor(TQRDStoredFunctionBase* aStoredFunction, TQRDBaseSession* aSession);
    // A processor for a query component (nil for a session's own).
    explicit TQRDBaseSQLProcessor(platform::TDataSet* Query);

    // The statement that starts at Token, the lexer's current token, parsed.
    std::unique_ptr<TQRDSQLCommand> ParseSQLCommand(TQRDLexer& Lexer, TToken& Token);
    // The procedural and stored-function statement at Token; nil for any other.
    std::unique_ptr<TQRDSQLCommand> ParseProceduralCommand(TQRDLexer& Lexer, TToken& Token);

    TQRDStoredFunctionBase* LStoredFunction = nullptr;
};

class TQRDLocalSQLProcessor : public TQRDBaseSQLProcessor {
public:
    TQRDLocalSQLProcessor(platform::TDataSet* Query, bool CaseIns);
    ~TQRDLocalSQLProcessor() override;

    TQRDCursor* OpenQuery(TQRDWideStringList* TableNames) override;
    void UpdateParams() override;
    void ResetRootAOCursorInResultDataset() override;
    void FreeQueries() noexcept;

    // The statements retained for later opens (a script with parameters).
    int32_t RetainedCount() const { return static_cast<int32_t>(FQueryList.size()); }
    // The statement whose result the last open returned; nil before.
    TQRDSQLCommand* LastStatement() const { return FLast; }

private:
    TQRDCursor* FirstOpen(TQRDWideStringList* TableNames);
    TQRDCursor* ResultStep(TQRDSQLCommand& Command, TQRDWideStringList* TableNames);

    std::unique_ptr<TQRDSQLCommand> FQuery;
    std::vector<std::unique_ptr<TQRDSQLCommand>> FQueryList;
    bool FRetains = false;
    // The statement of the last open whose cursor was handed out.
    TQRDSQLCommand* FLast = nullptr;
};

// The statements parsed by every processor so far (tests see when a script is parsed).
int64_t SQLCommandsParsed();

// Stores an engine value into a dataset field: nil raises 30359, NULL clears the field;
// dates and times as date-times, fixed bytes as raw data, BLOB and memo fields through a
// BLOB stream (a text without its terminating zero), large integers as Int64 and any
// other through the platform's variant.
void AssignVariantToField(TQRDVariant* Value, platform::TField* Field);

}  // namespace qrd
