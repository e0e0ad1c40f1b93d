// INSERT, UPDATE and DELETE: their grammar, the rewrite of UPDATE and DELETE into
// their internal query, and the changes made through the target's dataset.

#include "qrd/query/QRDSQLDML.h"

#include <algorithm>
#include <utility>

#include "platform/db/Fields.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDDefinitionModel.h"
#include "qrd/components/QRDRecordCopy.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/components/QRDTable.h"
#include "qrd/core/base/QRDTableLockManager.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDQueryMessages.h"
#include "qrd/query/QRDSQLProcessor.h"

namespace qrd {

namespace {

// The one native error that TStatementTransaction takes to mean that this database runs without
// transactions. Any other error from StartTransaction passes on and stops the statement.
constexpr int32_t ErrTransactionsOnlyOnDisk = 10831;

[[noreturn]] void RaiseEndAt(int32_t Code, const TToken& At) {
    RaiseQRDError(Code, query_msg::UnexpectedEnd, {At.LineNum, At.ColumnNum});
}

// An operator such as "=" carries the token type tktString, so the type alone does not identify it
// and the text has to be compared as well.
bool IsSymbol(const TToken& Token, std::u16string_view Symbol) {
    return Token.TokenType == tktString && Token.Text == Symbol;
}

// The transaction a statement that changes several rows runs in when the connection
// of its target has none, so that a failure changes nothing. Inside the caller's
// transaction, and where none can start (an in-memory database), nothing is started.
class TStatementTransaction {
public:
    // Each early return leaves FStarted false, which turns Commit and Rollback into no-ops, so
    // callers use the object the same way whether or not a transaction began. Once OpenDatabase
    // has given a database, the destructor closes it again even when no transaction was started
    // here.
    TStatementTransaction(const std::string& SessionName, const std::string& DatabaseName, bool InMemory) {
        if (InMemory) return;
        TQRDSessionList* sessions = QRDMain::SessionList();
        if (sessions == nullptr) return;
        FSession = sessions->GetSession(SessionName);
        FDatabase = FSession->OpenDatabase(DatabaseName, false, false);
        if (FDatabase == nullptr || FDatabase->InMemory() || FDatabase->Temporary()) return;
        FConnection = FDatabase->Handle();
        // A transaction that is already running belongs to the caller. It is neither nested nor
        // ended here, so the caller decides what becomes of this statement's changes.
        if (FConnection == nullptr || FConnection->InTransaction()) return;
        try {
            FConnection->StartTransaction();
        } catch (const EQRDException& e) {
            if (e.NativeError == ErrTransactionsOnlyOnDisk) return;
            throw;
        }
        // Set only once StartTransaction has returned, so the cleanup can never roll back a
        // transaction this object did not begin.
        FStarted = true;
    }
    // Leaving the scope without Commit, as an exception does, undoes the changes. The rollback
    // comes before CloseDatabase because it still needs the connection of the open database.
    // Errors are swallowed, since a destructor that throws during unwinding would end the program.
    ~TStatementTransaction() {
        Rollback();
        if (FSession != nullptr && FDatabase != nullptr) {
            try {
                FSession->CloseDatabase(FDatabase);
            } catch (...) {
            }
        }
    }
    TStatementTransaction(const TStatementTransaction&) = delete;
    TStatementTransaction& operator=(const TStatementTransaction&) = delete;

    // A record event that ended the transaction itself leaves nothing to commit. A
    // commit that fails rolls back, and its error passes on.
    void Commit() {
        if (!FStarted) return;
        // Cleared before the commit is tried, so the destructor does not roll back a second time
        // whether the commit succeeds or fails.
        FStarted = false;
        if (!FConnection->InTransaction()) return;
        try {
            FConnection->Commit(false);
        } catch (...) {
            try {
                if (FConnection->InTransaction()) FConnection->Rollback();
            } catch (...) {
            }
            throw;
        }
    }
    // Callable at any time and more than once: the first call clears FStarted and later ones
    // return at once. Its own failure is dropped so that it cannot replace the error that led to
    // the rollback.
    void Rollback() noexcept {
        if (!FStarted) return;
        FStarted = false;
        try {
            if (FConnection->InTransaction()) FConnection->Rollback();
        } catch (...) {
        }
    }

private:
    TQRDSession* FSession = nullptr;
    TQRDDatabase* FDatabase = nullptr;
    TQRDBaseSession* FConnection = nullptr;
    bool FStarted = false;
};

// A value expression of INSERT or UPDATE, set up as the statement's own expressions.
TQRDExpression* AddValueExpression(TQRDSQLCommand& Statement, TQRDExpressions& Values) {
    TQRDExpression* expression = Values.AddCreated(Statement.FDatabaseParams.Session, nullptr);
    expression->SetStoredFunction(Statement.LStoredFunction);
    expression->SetParams(Statement.FDatabaseParams.Params);
    expression->SetInMemory(Statement.GetInMemory());
    expression->SetDatabaseName(Statement.GetDatabaseName());
    expression->SetSessionName(Statement.GetSessionName());
    expression->SetCaseInsensitive(Statement.FDatabaseParams.CaseInsensitive);
    return expression;
}

// The statement's values and its query, when it has one, take the statement's parameters.
void UpdateValueParams(TQRDSQLCommand& Statement, TQRDExpressions& Values, TQRDSQLUnion* Query) {
    for (int32_t i = 0; i < Values.Count(); ++i)
        Values.Items(i)->UpdateExpressionParams(Statement.LStoredFunction, Statement.FDatabaseParams.Session,
                                                Statement.LParams);
    if (Query == nullptr) return;
    // The query must get the new LParams before its UpdateExpressionParams runs, because it is the
    // query's own parameter object that is handed on from there.
    Query->LParams = Statement.LParams;
    Query->UpdateExpressionParams();
}

// Nodes are appended, not replaced. The values come before the query, which for UPDATE is the
// order of the text: the SET expressions first, then those of WHERE.
void CollectValueParams(TQRDExpressions& Values, TQRDSQLUnion* Query, std::vector<TQRDExprNode*>& Nodes) {
    for (int32_t i = 0; i < Values.Count(); ++i) Values.Items(i)->ExtractAllParameterNodes(Nodes);
    if (Query != nullptr) Query->CollectParamNodes(Nodes);
}

// Builds the query without a lexer, so its content comes from Assign alone. The copy takes the
// owner's database parameters and LParams, and the last call points its expressions at them
// instead of those of the source. Gives null for a null source.
std::unique_ptr<TQRDSQLUnion> CopySelect(const TQRDSQLCommand& Owner, const TQRDSQLUnion* Source) {
    if (Source == nullptr) return nullptr;
    auto copy = std::make_unique<TQRDSQLUnion>(nullptr, Owner.FDatabaseParams, Owner.LStoredFunction, false);
    copy->LParams = Owner.LParams;
    copy->Assign(Source);
    copy->UpdateExpressionParams();
    return copy;
}

// The first table the first SELECT's FROM list names (the left-most leaf of a join).
const TQRDTableReference* FirstTable(const TQRDSQLUnion& Query) {
    const TQRDQueryExprNode* node = Query.RootNode();
    while (node != nullptr && node->SelectCommand == nullptr) node = node->Left.get();
    if (node == nullptr || node->SelectCommand->FromTables.empty()) return nullptr;
    const TQRDTableReference* reference = node->SelectCommand->FromTables.front().get();
    while (reference->TableType == attJoinedTable && reference->LeftTable != nullptr)
        reference = reference->LeftTable.get();
    return reference;
}

// Runs the internal query of UPDATE or DELETE with a live result; a result that is not
// the table itself raises Code before anything changes.
TQRDDataSet& RunInternalQuery(TQRDSQLUnion& Select, bool Reopen, int32_t Code, std::u16string_view Keyword,
                              const std::u16string& TableName) {
    Select.FReopen = Reopen;
    // Both flags have to be set before ExecSQL, which opens the tables. The changes go through the
    // result itself, so the query asks for a live one and for its tables to be locked for writing
    // from the start.
    Select.FLockTablesInWriteMode = true;
    bool readOnly = false;
    Select.ExecSQL(true, true, readOnly);
    TQRDDataSet* result = Select.GetResultDataset();
    if (readOnly || result == nullptr) RaiseQRDError(Code, query_msg::ReadOnlyResult, {Keyword, TableName});
    // The reference stays usable only until the statement's TEndExecution releases the query's
    // result, so it must not be kept beyond ExecSQL.
    return *result;
}

// Leaves the dataset's edit or insert state after a failure.
void CancelEdits(platform::TDataSet& DataSet) noexcept {
    try {
        if (DataSet.State() == platform::dsEdit || DataSet.State() == platform::dsInsert) DataSet.Cancel();
    } catch (...) {
    }
}

}  // namespace

// Collects the rows before any is changed. Stepping through a live result while editing it could
// skip rows or meet them twice: with SET a = a + 1 WHERE a < 10, a changed row may move in the
// order or leave the result. An empty result gives an empty list.
std::vector<platform::TBookmark> TakeRowBookmarks(TQRDDataSet& Result) {
    std::vector<platform::TBookmark> marks;
    Result.First();
    while (!Result.Eof()) {
        marks.push_back(Result.GetBookmark());
        Result.Next();
    }
    return marks;
}

// ---- INSERT -----------------------------------------------------------------------------------

TQRDSQLInsert::TQRDSQLInsert(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                             TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

// A retained statement may still hold its table open from the last run, so the table is closed
// here before the members go.
TQRDSQLInsert::~TQRDSQLInsert() {
    CloseTable();
    InternalSelecter.reset();
}

std::unique_ptr<TQRDSQLCommand> TQRDSQLInsert::CreateCopy() const {
    return std::make_unique<TQRDSQLInsert>(nullptr, FDatabaseParams, LStoredFunction);
}

// Source must be a TQRDSQLInsert, as the cast is unchecked. Column names, values and the query are
// copied, but the open table is not: the copy opens its own at its first run.
void TQRDSQLInsert::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    const auto& source = static_cast<const TQRDSQLInsert&>(*Source);
    FieldNames.reset();
    if (source.FieldNames != nullptr) {
        FieldNames = std::make_unique<TQRDWideStringList>(0, 100, 10);
        FieldNames->Assign(source.FieldNames.get());
    }
    FieldValues.Assign(&source.FieldValues);
    ValuesLine = source.ValuesLine;
    ValuesColumn = source.ValuesColumn;
    InternalSelecter.reset();
    if (source.InternalSelecter != nullptr) {
        auto params = FDatabaseParams;
        // The same setting as in Parse: a copied INSERT must also read from a materialised result,
        // or it could meet the rows it is adding.
        params.RequestLive = false;
        InternalSelecter = std::make_unique<TQRDSQLUnion>(nullptr, params, LStoredFunction, false);
        InternalSelecter->LParams = LParams;
        InternalSelecter->Assign(source.InternalSelecter.get());
    }
    FTable.reset();
}

void TQRDSQLInsert::UpdateExpressionParams() {
    UpdateValueParams(*this, FieldValues, InternalSelecter.get());
}

void TQRDSQLInsert::CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) {
    CollectValueParams(FieldValues, InternalSelecter.get(), Nodes);
}

// ParseTableName leaves Token on the word after the table, and that word chooses the form: "("
// starts a column list, after which VALUES or SELECT is looked for. Both the list and the table
// name must therefore stop on the next unread token.
void TQRDSQLInsert::Parse() {
    if (!GetCurrentToken()) RaiseQRDError(30204, query_msg::BlankCommand);
    if (!GetNextToken()) RaiseEndAt(30205, Token);
    if (!IsReservedWord(Token, rwINTO)) RaiseExpected(30206, u"INTO");
    GetNextToken();
    ParseTableName();
    if (Token.TokenType == tktLeftParenthesis) ParseColumnList();
    if (IsReservedWord(Token, rwVALUES)) {
        ParseValues();
    } else if (IsReservedWord(Token, rwSELECT)) {
        // A whole query expression; its result is materialised, so an INSERT that reads
        // its own table copies the rows that were there when it started.
        auto params = FDatabaseParams;
        params.RequestLive = false;
        InternalSelecter = std::make_unique<TQRDSQLUnion>(LLex, params, LStoredFunction, false);
        // The query has read its tokens through the same lexer, so this statement's Token is out
        // of date until it is fetched again.
        GetCurrentToken();
    }
    // Any other word is left to the statement's end check.
}

// Entered on "(" and left on the token after ")". An empty list fails with 2156, since a name is
// required after "(" and after each comma. Because a token must follow ")", the list cannot end
// the statement.
void TQRDSQLInsert::ParseColumnList() {
    FieldNames = std::make_unique<TQRDWideStringList>(0, 100, 10);
    for (;;) {
        if (!GetNextToken()) RaiseEndAt(30213, Token);
        if (!IsNameOrKeywordToken(Token)) RaiseAtToken(2156, query_msg::FieldNameExpected);
        FieldNames->Add(Token.Text);
        if (!GetNextToken()) RaiseEndAt(30213, Token);
        if (Token.TokenType == tktComma) continue;
        if (Token.TokenType != tktRightParenthesis) RaiseAtToken(30212, query_msg::CloseOrCommaExpected);
        if (!GetNextToken()) RaiseEndAt(30213, Token);
        return;
    }
}

void TQRDSQLInsert::ParseValues() {
    // The position of the word VALUES is kept because the count of values is checked only at run
    // time, when the tokens may be gone, and error 12617 reports it.
    ValuesLine = Token.LineNum;
    ValuesColumn = Token.ColumnNum;
    if (!GetNextToken()) RaiseEndAt(30214, Token);
    if (Token.TokenType != tktLeftParenthesis) RaiseAtToken(30214, query_msg::OpenParenthesisExpected);
    for (;;) {
        if (!GetNextToken()) RaiseEndAt(30203, Token);
        const TToken start = Token;
        // Catches a missing value before the expression parser sees it: both VALUES () and VALUES
        // (1,,2) fail here with 30357 at the comma or parenthesis.
        if (Token.TokenType == tktComma || Token.TokenType == tktRightParenthesis)
            RaiseAtToken(30357, query_msg::ErrorParsingParameter);
        TQRDExpression* expression = AddValueExpression(*this, FieldValues);
        expression->ParseForValueExpression(LLex);
        const TToken last = Token;
        // At the end of the text there is no token to take a position from, so the last known line
        // and column are put back. The end error 30203 below then points to where the text
        // stopped.
        if (!GetCurrentToken()) {
            Token.LineNum = last.LineNum;
            Token.ColumnNum = last.ColumnNum;
        }
        if (expression->IsEmpty())
            RaiseQRDError(30357, query_msg::ErrorParsingParameter, {start.Text, start.LineNum, start.ColumnNum});
        if (Token.TokenType == tktComma) continue;
        if (Token.TokenType == tktRightParenthesis) {
            // Past the ")": a complete statement leaves nothing for the end check.
            GetNextToken();
            return;
        }
        if (Token.TokenType == tktNone && Token.Text.empty()) RaiseEndAt(30203, Token);
        RaiseAtToken(30212, query_msg::CloseOrCommaExpected);
    }
}

// A failure closes the table even for a retained statement, so its next run starts with a fresh
// one rather than one left in an unknown state.
void TQRDSQLInsert::ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) {
    (void)IsRoot;
    (void)RequestLive;
    (void)ReadOnly;
    RowsAffected = 0;
    try {
        OpenTable();
        if (InternalSelecter != nullptr)
            InsertFromQuery(*FTable);
        else
            InsertValues(*FTable);
    } catch (...) {
        CloseTable();
        throw;
    }
    // A retained statement keeps its table open for its next runs, until it is freed.
    if (!Retained) CloseTable();
}

// Afterwards FTable is set and active, or an exception has left. A retained statement's second run
// returns at the first line and reuses the open table.
void TQRDSQLInsert::OpenTable() {
    // A table its database closed meanwhile is opened afresh.
    if (FTable != nullptr && FTable->Active()) return;
    CloseTable();
    FTable = NewTable();
    FTable->Open();
}

void TQRDSQLInsert::CloseTable() noexcept {
    if (FTable == nullptr) return;
    try {
        FTable->Close();
    } catch (...) {
    }
    FTable.reset();
}

// Runs the query, copies its rows into Table and commits. The transaction is declared first, so an
// error at any later step undoes the rows already posted in a transaction started here.
void TQRDSQLInsert::InsertFromQuery(TQRDTable& Table) {
    TStatementTransaction transaction(GetSessionName(), Table.DatabaseName(), Table.InMemory());
    InternalSelecter->FReopen = FReopen;
    bool readOnly = false;
    InternalSelecter->ExecSQL(true, false, readOnly);
    TQRDDataSet* result = InternalSelecter->GetResultDataset();
    if (result == nullptr) RaiseQRDError(12427, query_msg::NilPointer);
    std::u16string log;
    int64_t posted = 0;
    CopyDataSetRecords(*result, Table, true, tbopCopy, false, FieldNames.get(), log, {}, &posted);
    InternalSelecter->RootAO.reset();
    // CopyDataSetRecords reports trouble through the log text as well, so a non-empty log counts
    // as failure of the whole statement. The rollback comes before the error is raised, and
    // RowsAffected is set only after the commit, so it stays 0 here.
    if (!log.empty()) {
        transaction.Rollback();
        RaiseQRDError(11350, query_msg::InsertFromSelectFailed, {TableName, log});
    }
    transaction.Commit();
    RowsAffected = static_cast<int32_t>(posted);
}

void TQRDSQLInsert::InsertValues(TQRDTable& Table) {
    const int32_t values = FieldValues.Count();
    const int32_t columns = FieldNames != nullptr ? FieldNames->Count() : Table.Fields().Count();
    // With a column list the counts must match exactly. Without one, values fill the columns from
    // the left and may be fewer: for a table of three columns, VALUES (1, 2) sets the first two
    // and is accepted, while four values raise 12617.
    if (FieldNames != nullptr ? values != columns : values > columns)
        RaiseQRDErrorText(12617, query_msg::TextValueCountDiffers, {values, columns, ValuesLine, ValuesColumn});
    Table.Insert();
    try {
        for (int32_t i = 0; i < values; ++i) {
            platform::TField* field =
                FieldNames != nullptr ? Table.FieldByName(FieldNames->GetStrings(i)) : Table.Fields()[i];
            TQRDVariant* value = FieldValues.Items(i)->GetValue(false);
            if (value == nullptr) {
                // FieldNo counts from 1 and the definitions from 0. The type is looked up only for
                // the message, and falls back to aftUnknown when the number is out of range.
                const int32_t no = field->FieldNo() - 1;
                const TQRDAdvFieldDefs* defs = Table.AdvFieldDefs();
                const TQRDAdvancedFieldType type =
                    defs != nullptr && no >= 0 && no < defs->Count() ? defs->GetFieldDef(no)->DataType : aftUnknown;
                RaiseQRDError(30356, query_msg::ParameterUndefined,
                              {field->FieldName(), platform::Utf8ToWide(std::string(GetSQLTypeName(type)))});
            }
            AssignVariantToField(value, field);
        }
        Table.Post();
    } catch (...) {
        // The insert state has to be left before rethrowing, as the half-filled record would
        // otherwise remain pending in the dataset.
        CancelEdits(Table);
        throw;
    }
    RowsAffected = 1;
}

// ---- UPDATE ---------------------------------------------------------------------------------

TQRDSQLUpdate::TQRDSQLUpdate(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                             TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

TQRDSQLUpdate::~TQRDSQLUpdate() {
    InternalSelecter.reset();
    Clear();
}

void TQRDSQLUpdate::Clear() {
    FieldNames.Clear();
    FieldValues.Clear();
}

std::unique_ptr<TQRDSQLCommand> TQRDSQLUpdate::CreateCopy() const {
    return std::make_unique<TQRDSQLUpdate>(nullptr, FDatabaseParams, LStoredFunction);
}

// Source must be a TQRDSQLUpdate. The base part goes first because CopySelect builds the query
// from this statement's own parameters, which have to be in place by then.
void TQRDSQLUpdate::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    const auto& source = static_cast<const TQRDSQLUpdate&>(*Source);
    FieldNames.Assign(&source.FieldNames);
    FieldValues.Assign(&source.FieldValues);
    InternalSelecter = CopySelect(*this, source.InternalSelecter.get());
}

void TQRDSQLUpdate::UpdateExpressionParams() {
    UpdateValueParams(*this, FieldValues, InternalSelecter.get());
}

void TQRDSQLUpdate::CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) {
    CollectValueParams(FieldValues, InternalSelecter.get(), Nodes);
}

// Reads the table and the assignments, then replaces the command's tokens with a SELECT over the
// same rows and parses that as the internal query. UPDATE t SET a = 1 WHERE b = 2 has ten tokens;
// table tokens 1 to 1 and those from 6 on are kept, giving select * from t where b = 2 with eight.
void TQRDSQLUpdate::Parse() {
    if (!GetCurrentToken()) RaiseQRDError(30216, query_msg::BlankCommand);
    if (!GetNextToken()) RaiseEndAt(30217, Token);
    if (!IsNameOrKeywordToken(Token)) RaiseAtToken(30217, query_msg::TableNameExpected);
    const int32_t tableStart = LLex->GetCurrentTokenNo();
    ParseTableName();
    const int32_t tableEnd = Token.TokenType == tktNone ? LLex->CurrentCommand().NumTokens : LLex->GetCurrentTokenNo();
    if (!IsReservedWord(Token, rwSET)) {
        if (Token.TokenType == tktNone && tableEnd >= LLex->CurrentCommand().NumTokens) RaiseEndAt(30220, Token);
        RaiseExpected(30220, u"SET");
    }
    ParseAssignments();
    // Without WHERE this is the token count, so the copy loop below adds nothing and the query
    // selects the whole table.
    const int32_t restStart =
        IsReservedWord(Token, rwWHERE) ? LLex->GetCurrentTokenNo() : LLex->CurrentCommand().NumTokens;
    // select * from <the table as written> <the rest>
    TSQLCommand& command = LLex->CurrentCommand();
    std::vector<TToken> rewritten;
    const auto written = [&](TTokenType Type, TReservedWord Word, std::u16string Text) {
        // The added words have no place in the script, so each borrows the position of the old
        // token at the same index, kept below restStart. Errors in the internal query thus still
        // point into the UPDATE. The old tokens must stay untouched until all of this is done.
        const size_t at = std::min(rewritten.size(), static_cast<size_t>(restStart > 0 ? restStart - 1 : 0));
        TToken token;
        token.TokenType = Type;
        token.ReservedWord = Word;
        token.Text = std::move(Text);
        token.LineNum = command.Tokens[at].LineNum;
        token.ColumnNum = command.Tokens[at].ColumnNum;
        rewritten.push_back(std::move(token));
    };
    written(tktReservedWord, rwSELECT, u"select");
    written(tktString, rwNone, u"*");
    written(tktReservedWord, rwFROM, u"from");
    // The table reference as it was written: MEMORY and a database name stay with it.
    for (int32_t i = tableStart; i < tableEnd; ++i) rewritten.push_back(command.Tokens[static_cast<size_t>(i)]);
    for (int32_t i = restStart; i < command.NumTokens; ++i) rewritten.push_back(command.Tokens[static_cast<size_t>(i)]);
    command.Tokens = std::move(rewritten);
    command.NumTokens = static_cast<int32_t>(command.Tokens.size());
    // The lexer goes back to the first token so that the query is parsed from "select". The
    // assignments were parsed before this, as their tokens are no longer in the command.
    command.CurrentTokenNo = 0;
    InternalSelecter = std::make_unique<TQRDSQLUnion>(LLex, FDatabaseParams, LStoredFunction, false);
    GetCurrentToken();
}

// Entered on SET and left on WHERE or at the end of the text. Column names are only recorded here;
// ChoosesRowMode looks them up in the table when the statement runs.
void TQRDSQLUpdate::ParseAssignments() {
    for (;;) {
        if (!GetNextToken()) RaiseEndAt(30223, Token);
        const std::u16string name = Token.Text;
        if (!GetNextToken()) RaiseEndAt(30221, Token);
        if (!IsSymbol(Token, u"=")) RaiseExpected(30221, u"=");
        if (!GetNextToken()) RaiseEndAt(30223, Token);
        TQRDExpression* expression = AddValueExpression(*this, FieldValues);
        expression->ParseForValueExpression(LLex);
        // Added once the value has parsed, so FieldNames and FieldValues stay paired by index,
        // which the later steps rely on.
        FieldNames.Add(name);
        const TToken last = Token;
        // Unlike in a VALUES list, the end of the text is a proper end here, since WHERE is
        // optional. The last position is kept for messages.
        if (!GetCurrentToken()) {
            Token.LineNum = last.LineNum;
            Token.ColumnNum = last.ColumnNum;
            return;
        }
        if (IsReservedWord(Token, rwWHERE)) return;
        if (Token.TokenType != tktComma) RaiseExpected(30222, u",");
    }
}

void TQRDSQLUpdate::ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) {
    (void)IsRoot;
    (void)RequestLive;
    RowsAffected = 0;
    ReadOnly = false;
    if (InternalSelecter == nullptr) RaiseQRDError(12424, query_msg::NilPointer);
    // Declared before the transaction, so it is destroyed after it: on an error the rollback
    // happens while the query and its result still exist, and only then are they released.
    struct TEndExecution {
        TQRDSQLUpdate& Statement;
        ~TEndExecution() {
            if (Statement.InternalSelecter != nullptr) Statement.InternalSelecter->RootAO.reset();
            // A statement run once frees what it parsed; a retained one keeps it.
            if (!Statement.Retained) {
                Statement.InternalSelecter.reset();
                Statement.Clear();
            }
        }
    } end{*this};
    CheckTargetReachable();
    TStatementTransaction transaction(GetSessionName(), DatabaseName, IntoMemory);
    TQRDDataSet& result = RunInternalQuery(*InternalSelecter, FReopen, 12431, u"UPDATE", TableName);
    Change(result);
    transaction.Commit();
}

// Besides choosing the mode, it checks every column name and binds every value to the result, so
// it must run before either update and must not stop early. SET a = 1 goes in bulk, SET a = b + 1
// row by row; a memo set to NULL can go in bulk, one set to text cannot.
bool TQRDSQLUpdate::ChoosesRowMode(TQRDDataSet& Result) {
    bool rowMode = Result.IsBeforeUpdateRecordAssigned() || Result.IsAfterUpdateRecordAssigned();
    TQRDAdvFieldDefs* defs = Result.AdvFieldDefs();
    for (int32_t i = 0; i < FieldValues.Count(); ++i) {
        const std::u16string name = FieldNames.GetStrings(i);
        const TQRDAdvFieldDef* def = defs != nullptr ? defs->Find(name) : nullptr;
        if (def == nullptr) RaiseQRDError(11590, query_msg::CannotFindFieldInTable, {name, TableName});
        TQRDExpression* value = FieldValues.Items(i);
        // A value with a correlated subquery is evaluated against the query's whole result object,
        // because the subquery refers to the outer row; a plain value needs only the cursor.
        if (value->CorrelatedSubQueriesExists())
            value->AssignAO(InternalSelecter->RootAO.get());
        else
            value->AssignCursor(Result.Handle());
        if (!value->IsConst()) rowMode = true;
        // A BLOB is written row by row, through its stream.
        if (!value->IsNullConst() && (def->DataType == aftBlob || def->DataType == aftMemo ||
                                      def->DataType == aftGraphic || def->DataType == aftFormattedMemo ||
                                      def->DataType == aftWideMemo))
            rowMode = true;
    }
    return rowMode;
}

void TQRDSQLUpdate::Change(TQRDDataSet& Result) {
    if (ChoosesRowMode(Result))
        UpdateRows(Result);
    else
        UpdateBulk(Result);
}

// Every value is constant here, so each is evaluated once and the same set is written to all rows
// of the result. The values are copied because GetValue gives a pointer that stays with the
// expression.
void TQRDSQLUpdate::UpdateBulk(TQRDDataSet& Result) {
    std::vector<std::unique_ptr<TQRDVariant>> owned;
    std::vector<TQRDVariant*> values;
    for (int32_t i = 0; i < FieldValues.Count(); ++i) {
        owned.push_back(std::make_unique<TQRDVariant>());
        TQRDVariant* value = FieldValues.Items(i)->GetValue(false);
        if (value == nullptr) RaiseQRDError(30359, query_msg::ValueIsNull);
        owned.back()->Assign(value);
        values.push_back(owned.back().get());
    }
    // Counted before the update, since changed rows can leave the result: after SET a = 2 WHERE a
    // = 1 none would match any more.
    const int64_t count = Result.RecordCount();
    Result.UpdateVisibleRecords(&FieldNames, values);
    RowsAffected += static_cast<int32_t>(count);
}

void TQRDSQLUpdate::UpdateRows(TQRDDataSet& Result) {
    std::vector<platform::TField*> fields;
    for (int32_t i = 0; i < FieldNames.Count(); ++i) fields.push_back(Result.FieldByName(FieldNames.GetStrings(i)));
    std::vector<std::unique_ptr<TQRDVariant>> values;
    for (int32_t i = 0; i < FieldValues.Count(); ++i) values.push_back(std::make_unique<TQRDVariant>());
    const std::vector<platform::TBookmark> marks = TakeRowBookmarks(Result);
    // The statement's transaction holds the table's writer lock: its rows' record
    // locks need not reach the lock file.
    const TQRDStatementRowLocks rowLocks;
    for (const platform::TBookmark& mark : marks) {
        // A row a record event deleted meanwhile is skipped.
        if (!Result.BookmarkValid(mark)) continue;
        Result.GotoBookmark(mark);
        // Every value from the row as it was, before any of its columns changes.
        for (int32_t i = 0; i < FieldValues.Count(); ++i) {
            TQRDExpression* expression = FieldValues.Items(i);
            // Points the expression at the record buffer of the row just reached; without it the
            // value would come from another row. Correlated values were bound to the result object
            // in ChoosesRowMode.
            if (!expression->CorrelatedSubQueriesExists()) expression->AssignCursorBuffer(Result.GetStateRecordBuffer());
            TQRDVariant* value = expression->GetValue(false);
            if (value == nullptr) RaiseQRDError(30359, query_msg::ValueIsNull);
            // Copied for all columns before Edit, so assignments do not see each other: SET a = b,
            // b = a on a row with 1 and 2 gives 2 and 1.
            values[static_cast<size_t>(i)]->Assign(value);
        }
        Result.Edit();
        try {
            for (size_t i = 0; i < fields.size(); ++i) AssignVariantToField(values[i].get(), fields[i]);
            Result.Post();
        } catch (...) {
            CancelEdits(Result);
            throw;
        }
        ++RowsAffected;
    }
}

// ---- DELETE ---------------------------------------------------------------------------------

TQRDSQLDelete::TQRDSQLDelete(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                             TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

TQRDSQLDelete::~TQRDSQLDelete() { InternalSelecter.reset(); }

std::unique_ptr<TQRDSQLCommand> TQRDSQLDelete::CreateCopy() const {
    return std::make_unique<TQRDSQLDelete>(nullptr, FDatabaseParams, LStoredFunction);
}

// Source must be a TQRDSQLDelete. As in UPDATE, the base part is copied first because the new
// query is built from it.
void TQRDSQLDelete::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    const auto& source = static_cast<const TQRDSQLDelete&>(*Source);
    FullDelete = source.FullDelete;
    InternalSelecter = CopySelect(*this, source.InternalSelecter.get());
}

void TQRDSQLDelete::CollectParamNodes(std::vector<TQRDExprNode*>& Nodes) {
    if (InternalSelecter != nullptr) InternalSelecter->CollectParamNodes(Nodes);
}

void TQRDSQLDelete::Parse() {
    if (!GetCurrentToken()) RaiseQRDError(30224, query_msg::BlankCommand);
    TSQLCommand& command = LLex->CurrentCommand();
    if (command.NumTokens < 2) RaiseEndAt(30224, Token);
    // DELETE FROM … becomes select * FROM …, everything after DELETE unchanged.
    TToken select = command.Tokens[0];
    select.TokenType = tktReservedWord;
    select.ReservedWord = rwSELECT;
    select.Text = u"select";
    select.ParamValue = nullptr;
    TToken star = select;
    star.TokenType = tktString;
    star.ReservedWord = rwNone;
    star.Text = u"*";
    command.Tokens.insert(command.Tokens.begin() + 1, star);
    command.Tokens[0] = select;
    command.NumTokens = static_cast<int32_t>(command.Tokens.size());
    command.CurrentTokenNo = 0;
    InternalSelecter = std::make_unique<TQRDSQLUnion>(LLex, FDatabaseParams, LStoredFunction, false);
    GetCurrentToken();
    // DELETE never reads the table name itself, so it is taken from the parsed query. ExecSQL
    // needs these fields for the reachability check, the transaction and the error texts.
    if (const TQRDTableReference* table = FirstTable(*InternalSelecter)) {
        TableName = table->TableName;
        DatabaseName = table->DatabaseName;
        IntoMemory = table->InMemory;
    }
}

void TQRDSQLDelete::ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) {
    (void)IsRoot;
    (void)RequestLive;
    RowsAffected = 0;
    ReadOnly = false;
    if (InternalSelecter == nullptr) RaiseQRDError(12424, query_msg::NilPointer);
    // As in UPDATE, declared ahead of the transaction so that a rollback comes before the query's
    // result is released.
    struct TEndExecution {
        TQRDSQLDelete& Statement;
        ~TEndExecution() {
            if (Statement.InternalSelecter != nullptr) Statement.InternalSelecter->RootAO.reset();
            if (!Statement.Retained) Statement.InternalSelecter.reset();
        }
    } end{*this};
    CheckTargetReachable();
    TStatementTransaction transaction(GetSessionName(), DatabaseName, IntoMemory);
    TQRDDataSet& result = RunInternalQuery(*InternalSelecter, FReopen, 12618, u"DELETE", TableName);
    Change(result);
    transaction.Commit();
}

// Record events have to fire for each row, so their presence forces deletion one by one, where a
// row an event has already removed is skipped and not counted. Otherwise all rows go in one call.
void TQRDSQLDelete::Change(TQRDDataSet& Result) {
    if (Result.IsBeforeDeleteRecordAssigned() || Result.IsAfterDeleteRecordAssigned()) {
        const std::vector<platform::TBookmark> marks = TakeRowBookmarks(Result);
        const TQRDStatementRowLocks rowLocks;
        for (const platform::TBookmark& mark : marks) {
            if (!Result.BookmarkValid(mark)) continue;
            Result.GotoBookmark(mark);
            Result.Delete();
            ++RowsAffected;
        }
        return;
    }
    // The count has to be taken first, as the rows are gone from the result after the call.
    RowsAffected = static_cast<int32_t>(Result.RecordCount());
    Result.DeleteVisibleRecords();
}

}  // namespace qrd
