// The local SQL processor: statement dispatch, running a script, and re-running the
// retained statements of a script with parameters.

#include "qrd/query/QRDSQLProcessor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/db/DataSet.h"
#include "platform/db/Fields.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDQueryMessages.h"
#include "qrd/query/QRDQueryNesting.h"
#include "qrd/query/QRDSQLControlStatements.h"
#include "qrd/query/QRDSQLDML.h"
#include "qrd/query/QRDSQLTableStatements.h"
#include "qrd/query/QRDSQLUnion.h"
#include "qrd/query/QRDSQLViews.h"

namespace qrd {

namespace {

// Turns a script into executed statements and hands back the cursor of the last one.
// ParseSQLCommand chooses a statement object from the leading words. FirstOpen cuts the script
// with the lexer and runs one statement before it parses the next. OpenQuery decides between that
// first run and executing the retained statements again, which happens when the script has
// parameters. FQuery, FQueryList and FLast are shared by these methods: FLast merely points at a
// statement owned by one of the other two, so it has to be cleared when they are freed.
// AssignVariantToField stands apart and stores an engine value in a dataset field.
std::atomic<int64_t> CommandsParsed{0};

[[noreturn]] void RaiseAt(int32_t Code, int32_t MessageId, const TToken& Token) {
    RaiseQRDError(Code, MessageId, {Token.Text, Token.LineNum, Token.ColumnNum});
}

// At the end of the text there is no token to quote, so the message carries a position alone.
[[noreturn]] void RaiseEnd(int32_t Code, const TToken& Token) {
    RaiseQRDError(Code, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
}

}  // namespace

int64_t SQLCommandsParsed() { return CommandsParsed.load(); }

TQRDBaseSQLProcessor::TQRDBaseSQLProcessor(TQRDStoredFunctionBase* aStoredFunction, TQRDBaseSession* aSession)
    : TQRDSQLProcessor(nullptr), LStoredFunction(aStoredFunction) {
    FDefaultDatabaseParams = TQRDSQLDatabaseParams{};
    FDefaultDatabaseParams.Session = aSession;
}

TQRDBaseSQLProcessor::TQRDBaseSQLProcessor(platform::TDataSet* Query) : TQRDSQLProcessor(Query) {
    // A null Query and a dataset of another class both give null here, and the processor then
    // keeps the default settings, with no session taken from the query.
    auto* query = dynamic_cast<TQRDQuery*>(Query);
    FDefaultDatabaseParams = TQRDSQLDatabaseParams{};
    if (query == nullptr) return;
    FDefaultDatabaseParams.Session = query->GetBaseSession();
    FDefaultDatabaseParams.ParamsSet = true;
    FDefaultDatabaseParams.InMemory = query->InMemory();
    FDefaultDatabaseParams.DatabaseName = query->DatabaseName();
    FDefaultDatabaseParams.SessionName = query->SessionName();
    // This is the address of the query's own parameter object, not a copy: later value changes are
    // visible through it, and the query must outlive its use.
    FDefaultDatabaseParams.Params = &query->Params();
    FDefaultDatabaseParams.RequestLive = query->RequestLive();
    FDefaultDatabaseParams.CaseInsensitive = query->CaseInsensitive();
}

std::unique_ptr<TQRDSQLCommand> TQRDBaseSQLProcessor::ParseSQLCommand(TQRDLexer& Lexer, TToken& Token) {
    // Refreshed for each statement because the local processor sets FCaseInsensitive after the
    // base constructor has filled these settings. Without this line a statement would see the
    // query's property instead of CaseIns.
    FDefaultDatabaseParams.CaseInsensitive = FCaseInsensitive;
    // Counted before parsing, so a statement that then fails to parse is counted as well.
    CommandsParsed.fetch_add(1);
    if (std::unique_ptr<TQRDSQLCommand> procedural = ParseProceduralCommand(Lexer, Token)) return procedural;
    const bool keyword = Token.TokenType == tktReservedWord;
    // RESULT is treated like a plain name, since both can stand on the left of an assignment. An
    // assignment that the procedural parser did not take raises 30153. Of the rest, a left
    // parenthesis may open a parenthesised SELECT, and anything else raises 30154.
    if (!keyword || IsReservedWord(Token, rwRESULT)) {
        TToken next;
        Lexer.LookNextToken(next);
        if (next.TokenType == tktAssign) RaiseAt(30153, query_msg::SQLTokenExpected, Token);
        if (Token.TokenType == tktLeftParenthesis)
            return std::make_unique<TQRDSQLUnion>(&Lexer, FDefaultDatabaseParams, LStoredFunction, false);
        RaiseAt(30154, query_msg::SQLTokenExpected, Token);
    }
    // The second word of the two-word statements: a missing one and a wrong one raise
    // their statement's errors.
    const auto secondWord = [&](int32_t WrongCode, int32_t MissingCode, std::initializer_list<TReservedWord> Words) {
        // GetNextToken overwrites Token, so the first word is kept: when the second word is
        // missing, the error points at the position of the first.
        const TToken first = Token;
        if (!Lexer.GetNextToken(Token)) {
            Token.LineNum = first.LineNum;
            Token.ColumnNum = first.ColumnNum;
            RaiseEnd(MissingCode, Token);
        }
        for (TReservedWord word : Words)
            if (IsReservedWord(Token, word)) return;
        RaiseAt(WrongCode, query_msg::ObjectTypeExpected, Token);
    };
    // CREATE, DROP, ALTER and EXECUTE move Token on to their second word, so the first one is
    // remembered for the control and view parsers after the switch.
    const TReservedWord firstWord = Token.ReservedWord;
    switch (Token.ReservedWord) {
        case rwSELECT:
        case rwGET:
            return std::make_unique<TQRDSQLUnion>(&Lexer, FDefaultDatabaseParams, LStoredFunction, false);
        case rwINSERT:
            return std::make_unique<TQRDSQLInsert>(&Lexer, FDefaultDatabaseParams, LStoredFunction);
        case rwUPDATE:
            return std::make_unique<TQRDSQLUpdate>(&Lexer, FDefaultDatabaseParams, LStoredFunction);
        case rwDELETE:
            return std::make_unique<TQRDSQLDelete>(&Lexer, FDefaultDatabaseParams, LStoredFunction);
        case rwCREATE:
            // The check accepts more words than this switch builds. For CREATE VIEW, VIEW passes,
            // the TABLE test fails and the break leads to the parsers below, with firstWord still
            // CREATE and Token on VIEW.
            secondWord(30147, 30148, {rwTABLE, rwUNIQUE, rwINDEX, rwVIEW, rwDATABASE, rwPROCEDURE, rwFUNCTION});
            if (IsReservedWord(Token, rwTABLE))
                return std::make_unique<TQRDDDLCreateTable>(&Lexer, FDefaultDatabaseParams, LStoredFunction);
            break;
        case rwDROP:
            secondWord(30149, 30150, {rwTABLE, rwVIEW, rwINDEX, rwDATABASE, rwPROCEDURE, rwFUNCTION});
            if (IsReservedWord(Token, rwTABLE))
                return std::make_unique<TQRDDDLDropTable>(&Lexer, FDefaultDatabaseParams, LStoredFunction);
            break;
        case rwALTER:
            secondWord(30151, 30152, {rwTABLE, rwPROCEDURE, rwFUNCTION});
            if (IsReservedWord(Token, rwTABLE))
                return std::make_unique<TQRDDDLAlterTable>(&Lexer, FDefaultDatabaseParams, LStoredFunction);
            break;
        case rwEXECUTE:
            secondWord(12176, 12177, {rwPROCEDURE, rwFUNCTION});
            break;
        case rwEMPTY:
            secondWord(12459, 12460, {rwTABLE});
            return std::make_unique<TQRDDDLEmptyTable>(&Lexer, FDefaultDatabaseParams, LStoredFunction);
        case rwRENAME: {
            const TToken first = Token;
            if (!Lexer.GetNextToken(Token)) {
                Token.LineNum = first.LineNum;
                Token.ColumnNum = first.ColumnNum;
                RaiseEnd(30353, Token);
            }
            // TABLE is optional: RENAME TABLE a and RENAME a both reach the statement's
            // constructor with Token on a.
            if (IsReservedWord(Token, rwTABLE) && !Lexer.GetNextToken(Token)) RaiseEnd(30353, Token);
            return std::make_unique<TQRDDDLRenameTable>(&Lexer, FDefaultDatabaseParams, LStoredFunction);
        }
        default:
            break;
    }
    if (auto statement = ParseControlStatement(firstWord, Lexer, Token, FDefaultDatabaseParams, LStoredFunction))
        return statement;
    if (auto statement = ParseViewStatement(firstWord, Lexer, Token, FDefaultDatabaseParams, LStoredFunction))
        return statement;
    // The statements of the remaining rows of the dispatch table come with their
    // classes; until then their first word starts no statement.
    Lexer.SetCurrentTokenNo(0, Token);
    // Token was set back to token number 0 just before, so the error names the word that starts
    // the command, not the second word the switch had moved to.
    RaiseAt(30153, query_msg::SQLTokenExpected, Token);
}

// ---- The local processor ----------------------------------------------------------------------

TQRDLocalSQLProcessor::TQRDLocalSQLProcessor(platform::TDataSet* Query, bool CaseIns) : TQRDBaseSQLProcessor(Query) {
    FCaseInsensitive = CaseIns;
}

TQRDLocalSQLProcessor::~TQRDLocalSQLProcessor() { FreeQueries(); }

// Called from the destructor and from the error paths of OpenQuery, so nothing may escape: an
// exception here would end the program or replace the error being reported. It can be called again
// when everything is already freed.
void TQRDLocalSQLProcessor::FreeQueries() noexcept {
    try {
        FQuery.reset();
    } catch (...) {
    }
    FQuery = nullptr;
    FreeListObjects(FQueryList);
    FQueryList.clear();
    FLast = nullptr;
}

void TQRDLocalSQLProcessor::UpdateParams() {
    // The list is empty for a script without parameters, and then just the base's part remains.
    for (auto& statement : FQueryList) statement->UpdateParams(FSQLParams.get());
    TQRDSQLProcessor::UpdateParams();
}

void TQRDLocalSQLProcessor::ResetRootAOCursorInResultDataset() {
    // FQuery holds the current statement when nothing is retained. With retained statements it has
    // been moved into the list and is null, so FLast is used, and the end of the list if FLast is
    // not set. A statement without a cursor fails the cast below and nothing happens.
    TQRDSQLCommand* statement = FQuery != nullptr ? FQuery.get() : FLast;
    if (statement == nullptr && !FQueryList.empty()) statement = FQueryList.back().get();
    auto* cursorCommand = dynamic_cast<TQRDSQLCursorCommand*>(statement);
    if (cursorCommand != nullptr && cursorCommand->RootAO != nullptr)
        (void)cursorCommand->RootAO->ResetRootAOCursorInResultDataset();
}

// Adds the statement's row count to the script's total: an UPDATE of 3 rows and a DELETE of 2 add
// 5. It returns null for a statement without a cursor, and because the callers overwrite their
// result each time, a script that ends in such a statement returns null even if a SELECT came
// earlier.
TQRDCursor* TQRDLocalSQLProcessor::ResultStep(TQRDSQLCommand& Command, TQRDWideStringList* TableNames) {
    FRowsAffected += static_cast<int64_t>(Command.RowsAffected);
    FLast = &Command;
    TQRDCursor* cursor = Command.GetResultCursor();
    if (cursor == nullptr) return nullptr;
    cursor->InternalFirst();
    if (TableNames != nullptr)
        if (auto* cursorCommand = dynamic_cast<TQRDSQLCursorCommand*>(&Command); cursorCommand && cursorCommand->RootAO)
            cursorCommand->RootAO->GetTableNames(FDefaultDatabaseParams.Session, *TableNames);
    return cursor;
}

TQRDCursor* TQRDLocalSQLProcessor::FirstOpen(TQRDWideStringList* TableNames) {
    // Decided once for the whole script, before the first statement is parsed: a single parameter
    // anywhere makes all its statements stay.
    FRetains = FSQLParams->Count() > 0;
    FQuery.reset();
    FQueryList.clear();
    FLast = nullptr;
    TQRDCursor* result = nullptr;
    TQRDLexer lexer(FSqlText, FSQLParams.get());
    lexer.StartSaveScript();
    while (lexer.GetNextCommand()) {
        // Without retention the previous statement is freed before the next is parsed. FLast goes
        // first because it points at the object FQuery is about to delete.
        if (!FRetains) {
            FLast = nullptr;
            FQuery.reset();
        }
        TToken token;
        if (!lexer.GetCurrentToken(token)) RaiseQRDError(30146, query_msg::BlankCommand);
        std::unique_ptr<TQRDSQLCommand> statement = ParseSQLCommand(lexer, token);
        // A statement uses its whole command: a token left over is an error.
        TToken rest;
        if (lexer.GetCurrentToken(rest))
            RaiseQRDErrorText(12616, query_msg::TextUnexpectedToken, {rest.Text, rest.LineNum, rest.ColumnNum});
        (void)lexer.StopSaveScript(false);
        lexer.StartSaveScript();
        FQuery = std::move(statement);
        // Set before ExecSQL, so the statement already knows during its first run that it may be
        // run again.
        FQuery->Retained = FRetains;
        try {
            FQuery->ExecSQL(true, FRequestLive, FReadOnly);
        } catch (...) {
            // A second exception while the failed statement is freed is swallowed here, so that
            // the throw below passes on the original error.
            try {
                FQuery.reset();
            } catch (...) {
            }
            FQuery = nullptr;
            throw;
        }
        if (FRetains) {
            // Ownership moves to the list and FQuery becomes null, so the result step has to use
            // the list's last entry. The statement object itself does not move when the vector
            // grows, which keeps FLast valid.
            FQueryList.push_back(std::move(FQuery));
            result = ResultStep(*FQueryList.back(), TableNames);
        } else {
            result = ResultStep(*FQuery, TableNames);
        }
    }
    // Reached only when the whole script has run; an error part of the way through goes to the
    // handler in OpenQuery.
    FNeverOpened = false;
    return result;
}

TQRDCursor* TQRDLocalSQLProcessor::OpenQuery(TQRDWideStringList* TableNames) {
    // Views and sub-queries in FROM run their SELECT through a processor of their own
    // while the outer statement runs: each open is one level of nesting.
    TQRDQueryExecutionGuard nested(true, FSqlText);
    TQRDSQLProcessor::OpenQuery(TableNames);
    if (FNeverOpened || !FRetains) {
        // A text without parameters retains nothing: a second open parses and runs it
        // again.
        try {
            return FirstOpen(TableNames);
        } catch (...) {
            FreeQueries();
            FNeverOpened = true;
            throw;
        }
    }
    // ResultStep adds to the total, so a repeated run has to start from zero.
    FRowsAffected = 0;
    TQRDCursor* result = nullptr;
    try {
        // The statements run again in script order without being parsed, so SQLCommandsParsed does
        // not rise. The last statement decides the result, as on the first open.
        for (auto& statement : FQueryList) {
            statement->ReExecSQL(FRequestLive, FReadOnly);
            result = ResultStep(*statement, TableNames);
        }
    } catch (...) {
        // One failure drops the whole list, not just the failed statement; with FNeverOpened set,
        // the next open parses the script from the start.
        FreeQueries();
        FNeverOpened = true;
        throw;
    }
    return result;
}

}  // namespace qrd

// ---- Values into dataset fields ---------------------------------------------------------------

namespace qrd {

namespace {

bool IsBlobTarget(platform::TFieldType Type) {
    switch (Type) {
        case platform::ftBlob:
        case platform::ftMemo:
        case platform::ftGraphic:
        case platform::ftFmtMemo:
        case platform::ftWideMemo:
        case platform::ftTypedBinary:
        case platform::ftOraBlob:
        case platform::ftOraClob:
            return true;
        default:
            return false;
    }
}

// The bytes a BLOB field receives: a BLOB value whole, a text up to its terminating
// zero, anything else as its data.
std::pair<const void*, int64_t> BlobBytes(const TQRDVariant& Value) {
    const auto* data = static_cast<const uint8_t*>(Value.PData());
    int64_t size = Value.DataSize();
    if (IsBLOBFieldType(Value.DataType())) return {data, size};
    if (IsWideStringFieldType(Value.DataType())) {
        // Counts two-byte units and stops where both bytes are zero, since one zero byte is normal
        // in UTF-16. For 41 00 42 00 00 00 the size is 6, units reaches 2 and 4 bytes are
        // returned. A text without a terminator ends at the data size.
        int64_t units = 0;
        while ((units + 1) * 2 <= size && (data[units * 2] != 0 || data[units * 2 + 1] != 0)) ++units;
        return {data, units * 2};
    }
    if (IsStringFieldType(Value.DataType())) {
        // The size test comes first, so a text that fills its buffer without a terminator is taken
        // whole and nothing beyond it is read.
        int64_t length = 0;
        while (length < size && data[length] != 0) ++length;
        return {data, length};
    }
    return {data, size};
}

}  // namespace

void AssignVariantToField(TQRDVariant* Value, platform::TField* Field) {
    if (Value == nullptr) RaiseQRDError(30359, query_msg::ValueIsNull);
    if (Value->IsNull()) {
        Field->Clear();
        return;
    }
    const platform::TFieldType type = Field->DataType();
    switch (type) {
        case platform::ftDate: Field->SetAsDateTime(Value->AsTDate()); return;
        case platform::ftTime: Field->SetAsDateTime(Value->AsTTime()); return;
        case platform::ftDateTime:
        case platform::ftTimeStamp: Field->SetAsDateTime(Value->AsTDateTime()); return;
        case platform::ftBytes: {
            // SetData is given no length, so the buffer has the field's full size. With a field of
            // 8 bytes, a value of 3 is followed by five zeros and a value of 12 is cut to 8.
            // Negative sizes count as 0.
            std::vector<uint8_t> bytes(static_cast<size_t>(std::max(Field->DataSize(), 0)), 0);
            const size_t size = std::min(bytes.size(), static_cast<size_t>(std::max(Value->DataSize(), 0)));
            if (size > 0) std::memcpy(bytes.data(), Value->PData(), size);
            Field->SetData(bytes.data());
            return;
        }
        case platform::ftLargeint: Field->SetAsLargeInt(Value->AsInt64()); return;
        default: break;
    }
    if (IsBlobTarget(type)) {
        platform::TDataSet* dataSet = Field->DataSet();
        if (dataSet == nullptr) RaiseQRDError(30359, query_msg::ValueIsNull);
        std::unique_ptr<platform::TStream> stream = dataSet->CreateBlobStream(Field, platform::bmWrite);
        const auto [data, size] = BlobBytes(*Value);
        // An empty value writes nothing, but the stream is still opened for writing.
        if (size > 0) stream->Write(data, size);
        // The stream is closed here, before the method returns to its caller.
        stream.reset();
        return;
    }
    Field->SetAsVariant(Value->AsVariant());
}

}  // namespace qrd
