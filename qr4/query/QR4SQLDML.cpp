/*
 * Parses and runs INSERT, UPDATE and DELETE and converts computed values into table fields. INSERT
 * opens its target and posts either one record of VALUES or the rows of an inner query. UPDATE and
 * DELETE rewrite their tokens into "select * from target where ...", run that as a live query and
 * change the rows it returns. INSERT from a query and both live changes run inside a transaction
 * object that rolls back unless Commit is reached, so an exception undoes the rows already changed
 * if the object started the transaction. Parameter values and resets must reach the inner query as
 * well as the statement's own expressions.
 */
#include "qr4/query/QR4SQLDML.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/db/DataSet.h"
#include "platform/text/CaseMap.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4AdvDefs.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4RecordCopy.h"
#include "qr4/components/QR4Session.h"
#include "qr4/components/QR4Table.h"
#include "qr4/core/base/QR4Cursor.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/query/QR4SQLSelect.h"
#include "qr4/query/QR4SQLUnion.h"

namespace qr4 {

namespace {

constexpr const char* UnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* TokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";

// Both counters belong to the process, not to a statement, and are atomic because statements may
// run on several threads.
std::atomic<int64_t> BulkUpdateCount{0};
std::atomic<int64_t> InsertTableOpenings{0};

// T is the last token that was read, since the end of the command has no place of its own to
// report.
[[noreturn]] void RaiseEndAt(int32_t Code, const TToken& T) {
    RaiseQR4ErrorText(Code, UnexpectedEnd, {T.LineNum, T.ColumnNum});
}

[[noreturn]] void RaiseExpected(int32_t Code, const char* Expected, const TToken& T) {
    RaiseQR4ErrorText(Code, TokenExpected, {Expected, T.Text, T.LineNum, T.ColumnNum});
}

// A made token borrows the line and column of a written one, so an error raised at it still points
// into the user's text.
TToken MakeToken(TTokenType Type, TReservedWord Word, std::string Text, const TToken& Place) {
    TToken token;
    token.TokenType = Type;
    token.ReservedWord = Word;
    token.Text = std::move(Text);
    token.LineNum = Place.LineNum;
    token.ColumnNum = Place.ColumnNum;
    return token;
}

bool SameText(std::string_view A, std::string_view B) {
    return platform::UpperCaseAnsi(A) == platform::UpperCaseAnsi(B);
}

bool IsBlobStreamField(platform::TFieldType Type) {
    return Type == platform::ftBlob || Type == platform::ftMemo || Type == platform::ftGraphic ||
           Type == platform::ftFmtMemo || Type == platform::ftWideMemo;
}

// The bytes of Value a BLOB field takes: all of a BLOB value, the text of a text value
// (two bytes per character for wide text), else its data; never more than it holds.
int32_t BlobBytesOf(const TQR4Variant& Value) {
    const TQR4BaseFieldType type = Value.DataType();
    if (type == bftBlob || type == bftClob || type == bftWideClob || !Value.IsStringDataType())
        return Value.DataSize();
    // Five characters of wide text give 10 bytes and of narrow text 5; the clamp keeps the count
    // within the data the value really holds.
    const int32_t length = Value.StrLen() * (Value.IsWideStringDataType() ? 2 : 1);
    return std::clamp(length, 0, Value.DataSize());
}

// The leftmost table of a reference (the first table of a join).
const TQR4TableReference& FirstTable(const TQR4TableReference& Ref) {
    // For (a join b) join c the walk goes left twice and ends at a.
    const TQR4TableReference* ref = &Ref;
    while (ref->LeftTable) ref = ref->LeftTable.get();
    return *ref;
}

}  // namespace

// ---- AssignValueToField ---------------------------------------------------------------------

void AssignValueToField(const TQR4Variant* Value, platform::TField* Field) {
    // A null pointer means there is no value at all and is an error, while a value that is SQL
    // NULL clears the field.
    if (Value == nullptr) RaiseQR4ErrorText(30359, "Value is Null");
    if (Value->IsNull()) {
        Field->Clear();
        return;
    }
    switch (Field->DataType()) {
        case platform::ftDate: Field->SetAsDateTime(Value->AsTDate()); return;
        case platform::ftTime: Field->SetAsDateTime(Value->AsTTime()); return;
        case platform::ftDateTime:
        case platform::ftTimeStamp: Field->SetAsDateTime(Value->AsTDateTime()); return;
        case platform::ftBytes: {
            // The buffer has the field's full size and starts as zeros: 3 bytes into an 8-byte
            // field leave five zero bytes behind them, and a 10-byte value is cut to 8.
            std::vector<uint8_t> bytes(static_cast<size_t>(std::max(Field->DataSize(), 0)), 0);
            const size_t count = std::min(bytes.size(), static_cast<size_t>(std::max(Value->DataSize(), 0)));
            if (count > 0) std::memcpy(bytes.data(), Value->pData(), count);
            Field->SetData(bytes.data(), true);
            return;
        }
        case platform::ftLargeint: Field->SetAsLargeInt(Value->AsInt64()); return;
        default: break;
    }
    // BLOB content goes through a write stream, which is released when this block ends. An empty
    // value opens the stream too but writes nothing, unlike NULL, which was handled above by
    // Clear.
    if (IsBlobStreamField(Field->DataType())) {
        std::unique_ptr<platform::TStream> stream = Field->DataSet()->CreateBlobStream(Field, platform::bmWrite);
        const int32_t count = BlobBytesOf(*Value);
        if (count > 0) stream->Write(Value->pData(), count);
        return;
    }
    Field->SetAsVariant(Value->AsVariant());
}

// ---- The statement's transaction ------------------------------------------------------------

TQR4StatementTransaction::TQR4StatementTransaction(TQR4Database* Database) {
    // Inside a transaction that is already running the statement starts none, so the outer one
    // decides about its changes. FDatabase is then not set, which turns Commit and the destructor
    // into no-ops.
    if (Database == nullptr || !Database->Connected() || Database->InTransaction()) return;
    try {
        Database->StartTransaction();
    } catch (const EQR4Exception& e) {
        // An in-memory database, or a table lock the transaction cannot take over: the
        // statement runs without one.
        if (e.NativeError == 10831 || e.NativeError == 10824) return;
        throw;
    }
    // Set only after the start succeeded: a set FDatabase means that this object has a transaction
    // to end.
    FDatabase = Database;
}

// Reached with FDatabase still set when Commit was not called or threw. Errors are swallowed
// because this may run while another exception is unwinding the stack.
TQR4StatementTransaction::~TQR4StatementTransaction() {
    if (FDatabase == nullptr) return;
    try {
        if (FDatabase->Connected() && FDatabase->InTransaction()) FDatabase->Rollback();
    } catch (...) {
    }
}

void TQR4StatementTransaction::Commit() {
    if (FDatabase == nullptr) return;
    TQR4Database* database = FDatabase;
    // The transaction may have been ended, or the connection closed, while the statement ran; then
    // there is nothing left to commit.
    if (!database->Connected() || !database->InTransaction()) {
        FDatabase = nullptr;
        return;
    }
    // A refused commit has rolled the changes back; the destructor gives the transaction up.
    database->Commit(false);
    // Cleared only after Commit returned. If it threw, FDatabase stays set and the destructor
    // rolls back whatever is still in a transaction.
    FDatabase = nullptr;
}

// ---- INSERT -----------------------------------------------------------------------------------

TQR4SQLInsert::TQR4SQLInsert(TQR4Lexer* Lexer, TQR4Query* Query) : TQR4SQLCommand(Lexer, Query) {}

// A kept statement still holds its table open at this point.
TQR4SQLInsert::~TQR4SQLInsert() { CloseTable(); }

int64_t TQR4SQLInsert::TableOpenings() { return InsertTableOpenings.load(); }

// Reads INTO, the target, an optional column list and then VALUES or SELECT. The inner query
// parses from the same lexer and moves its position on.
void TQR4SQLInsert::Parse() {
    if (!ReadCurrentToken()) RaiseQR4ErrorText(30204, "Blank SQL command");
    const TToken insert = Token;
    if (!ReadNextToken()) RaiseEndAt(30205, insert);
    if (!IsReservedWord(Token, rwINTO)) RaiseExpected(30206, "INTO", Token);
    const TToken into = Token;
    if (!ReadNextToken()) RaiseEndAt(30205, into);
    ParseTableName();
    if (!ReadCurrentToken()) return;
    if (Token.TokenType == tktLeftParenthesis) ParseColumnList();
    if (IsReservedWord(Token, rwVALUES)) {
        ParseValues();
    } else if (IsReservedWord(Token, rwSELECT)) {
        FSourceLine = Token.LineNum;
        FSourceColumn = Token.ColumnNum;
        // The index of SELECT is taken before the inner parser moves the lexer; the tokens from
        // here up to where it stops are the text of the query.
        const int32_t first = LLex->GetCurrentTokenNo();
        InternalSelecter = std::make_unique<TQR4SQLUnion>(LLex, LQuery);
        InternalSelecter->Parse();
        const TSQLCommand& command = LLex->CurrentCommand();
        const int32_t end = std::min(LLex->GetCurrentTokenNo(), command.NumTokens);
        // Apart means that the query's text does not mention the target's name, whatever its case.
        // The test looks at plain token text, so a column or alias of that name also counts as a
        // mention and costs a snapshot. A column list rules live rows out from the start.
        FSourceApart = FieldNames.empty();
        for (int32_t i = std::max(first, 0); i < end && FSourceApart; ++i)
            if (SameText(command.Tokens[static_cast<size_t>(i)].Text, TableName)) FSourceApart = false;
    }
    // Anything else stays current: the processor's end check names it.
}

// The current token is "(" on entry and "," at each further round, so every round first steps to
// the name. A right parenthesis with nothing after it is an error, as VALUES or SELECT must
// follow.
void TQR4SQLInsert::ParseColumnList() {
    for (;;) {
        if (!ReadNextToken() || !TokenIsOf(Token, TQR4TokenKinds::NameOrKeyword))
            RaiseAtToken(2156, "Field name expected, but '%s' found at line %d, column %d");
        FieldNames.push_back(Token.Text);
        const TToken name = Token;
        if (!ReadNextToken()) RaiseEndAt(30213, name);
        if (Token.TokenType == tktComma) continue;
        if (Token.TokenType != tktRightParenthesis)
            RaiseAtToken(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
        const TToken close = Token;
        if (!ReadNextToken()) RaiseEndAt(30213, close);
        return;
    }
}

void TQR4SQLInsert::ParseValues() {
    FHasValues = true;
    FSourceLine = Token.LineNum;
    FSourceColumn = Token.ColumnNum;
    const TToken values = Token;
    if (!ReadNextToken()) RaiseEndAt(30203, values);
    if (Token.TokenType != tktLeftParenthesis)
        RaiseAtToken(30214, "'(' symbol expected, but '%s' found at line %d, column %d");
    for (;;) {
        const TToken before = Token;
        if (!ReadNextToken()) RaiseEndAt(30203, before);
        // Kept because parsing the value moves the lexer; an empty value is reported at the place
        // where it should have begun.
        const TToken start = Token;
        std::unique_ptr<TQR4Expression> value = NewExpression();
        value->ParseForValueExpression(LLex);
        if (value->IsEmpty())
            RaiseQR4ErrorText(30357, "Error parsing parameter '%s' at line %d, column %d",
                              {start.Text, start.LineNum, start.ColumnNum});
        // The nodes are owned by the expression and stay where they are when its pointer moves
        // into FieldValues, so these raw pointers hold as long as the expression does.
        // UpdateParams later writes the values into them.
        if (LQuery->Params().Count() > 0) value->ExtractAllParameterNodes(LParamExprNodes);
        FieldValues.push_back(std::move(value));
        if (!ReadCurrentToken()) RaiseEndAt(30203, start);
        if (Token.TokenType == tktComma) continue;
        if (Token.TokenType != tktRightParenthesis)
            RaiseAtToken(30212, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
        // The end of the command is fine after the closing parenthesis, so the answer is not
        // looked at.
        ReadNextToken();
        break;
    }
    // With a column list the counts can be compared now. Without one the table's field count is
    // needed, so InsertValues compares once the table is open.
    if (!FieldNames.empty() && FieldNames.size() != FieldValues.size())
        RaiseCountMismatch(FieldValues.size(), FieldNames.size());
}

// The position is that of VALUES or SELECT, saved at parsing, because Token has moved on by the
// time a mismatch is found.
void TQR4SQLInsert::RaiseCountMismatch(size_t Values, size_t Columns) const {
    RaiseQR4ErrorText(12617,
                      "Error - the number of values (%d) differs from the number of columns (%d) at line %d, column %d",
                      {static_cast<int32_t>(Values), static_cast<int32_t>(Columns), FSourceLine, FSourceColumn});
}

void TQR4SQLInsert::UpdateParams(const TQR4SQLParams& SQLParams) {
    TQR4SQLCommand::UpdateParams(SQLParams);
    if (InternalSelecter) InternalSelecter->UpdateParams(SQLParams);
}

void TQR4SQLInsert::CollectExpressions(std::vector<TQR4Expression*>& List) {
    for (auto& value : FieldValues) List.push_back(value.get());
    if (InternalSelecter) InternalSelecter->CollectExpressions(List);
}

void TQR4SQLInsert::ResetExpressions(const platform::TParams& Params) {
    // A VALUES expression is evaluated here and nowhere else: its parameter nodes take
    // their values from the statement (UpdateParams), so its copy of the parameters only
    // feeds its sub-queries and is renewed only where it has some.
    for (auto& value : FieldValues) ResetExpression(*value, Params, value->MadeSubQueries());
    if (!InternalSelecter) return;
    // The inner query's expressions take the parameters without condition, unlike the VALUES
    // expressions above, which need them only for sub-queries.
    std::vector<TQR4Expression*> expressions;
    InternalSelecter->CollectExpressions(expressions);
    for (TQR4Expression* expression : expressions) ResetExpression(*expression, Params, true);
}

// The inner query has to know as well: its own ExecSQL marks a new tree as parametrized only if it
// is kept.
void TQR4SQLInsert::SetKept() {
    TQR4SQLCommand::SetKept();
    if (InternalSelecter) InternalSelecter->SetKept();
}

void TQR4SQLInsert::OpenTable() {
    // A kept statement finds its table open from the last execution and goes on with it.
    if (FTable) return;
    auto table = std::make_unique<TQR4Table>(nullptr);
    AssignTableToDataSet(*table);
    table->SetLogComponent(LQuery);
    table->Open();
    ++InsertTableOpenings;
    // The member takes the table only after Open succeeded, so a set FTable is an open table and a
    // failed opening leaves nothing to close.
    FTable = std::move(table);
}

// Called from the destructor and from an error handler, so an error of Close must not leave it;
// the table object goes either way.
void TQR4SQLInsert::CloseTable() noexcept {
    if (!FTable) return;
    try {
        FTable->Close();
    } catch (...) {
    }
    FTable.reset();
}

void TQR4SQLInsert::ExecSQL(TQR4Query* Query, bool /*IsRoot*/, bool /*RequestLive*/, bool& /*ReadOnly*/) {
    RowsAffected = 0;
    try {
        OpenTable();
        if (InternalSelecter)
            InsertSelected(Query);
        else
            InsertValues();
    } catch (...) {
        // A kept statement keeps its table open between executions; otherwise, and
        // after any error, it is closed.
        CloseTable();
        throw;
    }
    if (!FKept) CloseTable();
}

void TQR4SQLInsert::InsertValues() {
    platform::TFields& fields = FTable->Fields();
    // Fewer values than fields are accepted: two values for a table of five fields go to its first
    // two. Three values for a table of two raise 12617.
    if (FieldValues.size() > static_cast<size_t>(fields.Count()))
        RaiseCountMismatch(FieldValues.size(), static_cast<size_t>(fields.Count()));
    // The record is built in the table's insert state and reaches the table at Post.
    FTable->Insert();
    try {
        for (size_t i = 0; i < FieldValues.size(); ++i) {
            platform::TField* field = FieldNames.empty()
                                          ? fields[static_cast<int>(i)]
                                          : FTable->FieldByName(platform::Utf8ToWide(FieldNames[i]));
            AssignValueToField(FieldValues[i]->GetValue(true), field);
        }
        FTable->Post();
    } catch (...) {
        try {
            // Takes the table out of its insert state; an error here must not hide the one that
            // stopped the insert.
            FTable->Cancel();
        } catch (...) {
        }
        throw;
    }
    RowsAffected = 1;
}

void TQR4SQLInsert::InsertSelected(TQR4Query* Query) {
    // Declared before the query runs, so each exception below, including one raised for a copy
    // log, passes through its destructor and rolls back.
    TQR4StatementTransaction transaction(FTable->Database());
    // Lets the inner query reuse its operator tree when this statement is being re-executed.
    InternalSelecter->FReopen = FReopen;
    bool readOnly = true;
    // A query that reads the target gets a snapshot, so that INSERT INTO t SELECT * FROM t
    // ends; any other may hand over its source table's live rows (a query that needs a
    // result table of its own still makes one).
    InternalSelecter->ExecSQL(Query, true, FSourceApart, readOnly);
    TQR4DataSet* result = InternalSelecter->GetResultDataset();
    if (result == nullptr) return;
    platform::TFields& columns = result->Fields();
    if (!FieldNames.empty()) {
        // The i-th column goes to the i-th listed column: the result takes the listed names.
        if (FieldNames.size() != static_cast<size_t>(columns.Count()))
            RaiseCountMismatch(static_cast<size_t>(columns.Count()), FieldNames.size());
        std::vector<std::string> names, aliases = FieldNames;
        // SELECT a, b for the columns (x, y) gives names {a, b} and aliases {x, y}: a appears as x
        // and b as y, so the list works by position although the fields are then matched by name.
        for (int i = 0; i < columns.Count(); ++i) names.push_back(platform::WideToUtf8(columns[i]->FieldName()));
        result->ApplyProjection(&names, &aliases);
    } else {
        // Without a list the columns go by name and not by position; each column of the query
        // needs a field in the table, while further table fields may be without a column.
        for (int i = 0; i < columns.Count(); ++i)
            if (FTable->FindField(columns[i]->FieldName()) == nullptr)
                RaiseQR4ErrorText(12641, "Error - column '%s' of the query has no field of that name in table '%s'",
                                  {platform::WideToUtf8(columns[i]->FieldName()), TableName});
    }
    std::string log;
    int64_t posted = 0;
    CopyDataSetRecords(*result, *FTable, true, tbopCopy, log, {}, &posted);
    // A non-empty log means that the copy had failures. Raising before Commit makes the statement
    // all or nothing where it runs in its own transaction.
    if (!log.empty())
        RaiseQR4ErrorText(11350, "Error - INSERT from SELECT failed, table name = %s, error log: %s", {TableName, log});
    transaction.Commit();
    // Set after Commit, so a refused commit leaves the count at 0.
    RowsAffected = posted;
}

// ---- UPDATE and DELETE ------------------------------------------------------------------------

TQR4SQLLiveChange::TQR4SQLLiveChange(TQR4Lexer* Lexer, TQR4Query* Query) : TQR4SQLCommand(Lexer, Query) {}

TQR4SQLLiveChange::~TQR4SQLLiveChange() = default;

void TQR4SQLLiveChange::UpdateParams(const TQR4SQLParams& SQLParams) {
    TQR4SQLCommand::UpdateParams(SQLParams);
    if (InternalSelecter) InternalSelecter->UpdateParams(SQLParams);
}

void TQR4SQLLiveChange::CollectExpressions(std::vector<TQR4Expression*>& List) {
    if (InternalSelecter) InternalSelecter->CollectExpressions(List);
}

void TQR4SQLLiveChange::SetKept() {
    TQR4SQLCommand::SetKept();
    if (InternalSelecter) InternalSelecter->SetKept();
}

// Null is a valid answer: the transaction object then does nothing and the statement runs without
// one.
TQR4Database* TQR4SQLLiveChange::TargetDatabase() const {
    // An in-memory target of a disk query has no component of its own to run a transaction.
    if (IntoMemory && !LQuery->InMemory() && (DatabaseName.empty() || SameText(DatabaseName, "MEMORY"))) return nullptr;
    // The query's own database component is preferred, as it is the one the query works on;
    // another name is looked up in the session, and without a session there is none.
    if (DatabaseName.empty() || SameText(DatabaseName, LQuery->DatabaseName()))
        if (LQuery->Database() != nullptr) return LQuery->Database();
    TQR4Session* session = LQuery->DBSession();
    return session != nullptr ? session->FindDatabase(DatabaseName) : nullptr;
}

// Walks the whole result before the first change, at the cost of one bookmark per row. Stepping
// with Next while rows are changed or deleted could skip a row or meet it twice.
std::vector<platform::TBookmark> TQR4SQLLiveChange::TakeBookmarks(TQR4DataSet& Result) {
    std::vector<platform::TBookmark> bookmarks;
    for (Result.First(); !Result.Eof(); Result.Next()) bookmarks.push_back(Result.GetBookmark());
    return bookmarks;
}

// The frame of UPDATE and DELETE: transaction, live query, check, ChangeRows of the statement at
// hand, commit. ChangeRows also sets RowsAffected.
void TQR4SQLLiveChange::RunChange(TQR4Query* Query) {
    RowsAffected = 0;
    TQR4StatementTransaction transaction(TargetDatabase());
    InternalSelecter->FReopen = FReopen;
    bool readOnly = false;
    // Asks for live rows, because the result itself is what gets edited.
    InternalSelecter->ExecSQL(Query, true, true, readOnly);
    TQR4DataSet* result = InternalSelecter->GetResultDataset();
    TQR4Cursor* cursor = InternalSelecter->GetResultCursor();
    // Only the live table can be changed: a copy (ordered without an index, grouped,
    // joined) would be changed in place of the table.
    if (result == nullptr || cursor == nullptr || cursor->IsTemporaryTable())
        RaiseQR4ErrorText(ReadOnlyCode(), "Error in SQL %s statement. Read-only dataset returned, TableName = %s",
                          {StatementWord(), TableName});
    result->SetLogComponent(Query);
    ChangeRows(*result);
    transaction.Commit();
}

// ---- UPDATE -----------------------------------------------------------------------------------

TQR4SQLUpdate::TQR4SQLUpdate(TQR4Lexer* Lexer, TQR4Query* Query) : TQR4SQLLiveChange(Lexer, Query) {}

TQR4SQLUpdate::~TQR4SQLUpdate() = default;

int64_t TQR4SQLUpdate::BulkUpdates() { return BulkUpdateCount.load(); }

void TQR4SQLUpdate::Parse() {
    if (!ReadCurrentToken()) RaiseQR4ErrorText(30216, "Blank SQL command");
    if (!ExpectNextToken(TQR4TokenKinds::NameOrKeyword, 30217, "Table name expected, but '%s' found at line %d, column %d"))
        return;
    // Whether the statement names the table's database itself (db . t).
    const int32_t start = LLex->GetCurrentTokenNo();
    ParseTableName();
    bool databaseWritten = false;
    const TSQLCommand& command = LLex->CurrentCommand();
    const int32_t end = std::min(LLex->GetCurrentTokenNo(), command.NumTokens);
    // DatabaseName cannot answer this, since ParseTableName fills it from the query when nothing
    // was written. In "update db . t set" the scan runs over the tokens of the target and finds
    // the dot; in "update t set" there is none.
    for (int32_t i = start; i + 1 < end; ++i)
        if (command.Tokens[static_cast<size_t>(i)].TokenType == tktDot) databaseWritten = true;
    if (!ReadCurrentToken()) RaiseEndAt(30220, Token);
    if (!IsReservedWord(Token, rwSET)) RaiseExpected(30220, "SET", Token);
    ParseAssignments();
    // Must come last: it replaces the command's tokens, which the assignments above are read from.
    RewriteAsSelect(databaseWritten);
}

void TQR4SQLUpdate::ParseAssignments() {
    for (;;) {
        const TToken before = Token;
        if (!ReadNextToken()) RaiseEndAt(30223, before);
        FieldNames.push_back(Token.Text);
        const TToken name = Token;
        if (!ReadNextToken()) RaiseEndAt(30221, name);
        if (Token.Text != "=") RaiseExpected(30221, "=", Token);
        const TToken equals = Token;
        if (!ReadNextToken()) RaiseEndAt(30223, equals);
        const TToken start = Token;
        std::unique_ptr<TQR4Expression> value = NewExpression();
        value->ParseForValueExpression(LLex);
        if (value->IsEmpty())
            RaiseQR4ErrorText(30357, "Error parsing parameter '%s' at line %d, column %d",
                              {start.Text, start.LineNum, start.ColumnNum});
        if (LQuery->Params().Count() > 0) value->ExtractAllParameterNodes(LParamExprNodes);
        FieldValues.push_back(std::move(value));
        // Stops with WHERE current or at the end of the command. RewriteAsSelect copies from
        // exactly this position.
        if (!ReadCurrentToken() || IsReservedWord(Token, rwWHERE)) return;
        if (Token.TokenType != tktComma) RaiseExpected(30222, ",", Token);
        TToken next;
        if (!LLex->LookNextToken(next)) RaiseEndAt(30223, Token);
    }
}

// "update t set a = 1 where b = 2" becomes "select * from t where b = 2". The assignments have
// been parsed into FieldValues by now and are left out.
void TQR4SQLUpdate::RewriteAsSelect(bool DatabaseWritten) {
    TSQLCommand& command = LLex->CurrentCommand();
    const int32_t p = LLex->GetCurrentTokenNo();
    // A database name that merely came from the query is not written out, since the SELECT works
    // for the same query. A memory table's name is written if it is something other than MEMORY.
    const bool named =
        DatabaseWritten || (IntoMemory && !DatabaseName.empty() && !SameText(DatabaseName, "MEMORY"));
    // A copy, not a reference, since the token vector is replaced below.
    const TToken place = command.Tokens.front();
    std::vector<TToken> tokens;
    tokens.push_back(MakeToken(tktReservedWord, rwSELECT, "select", place));
    tokens.push_back(MakeToken(tktString, rwNone, "*", place));
    tokens.push_back(MakeToken(tktReservedWord, rwFROM, "from", place));
    if (IntoMemory) tokens.push_back(MakeToken(tktReservedWord, rwMEMORY, "MEMORY", place));
    if (named) {
        tokens.push_back(MakeToken(tktString, rwNone, DatabaseName, place));
        tokens.push_back(MakeToken(tktDot, rwNone, ".", place));
    }
    tokens.push_back(MakeToken(tktString, rwNone, TableName, place));
    // The WHERE clause and whatever follows it stay as written.
    for (int32_t i = p; i < command.NumTokens; ++i) tokens.push_back(command.Tokens[static_cast<size_t>(i)]);
    command.Tokens = std::move(tokens);
    command.NumTokens = static_cast<int32_t>(command.Tokens.size());
    // The SELECT parser starts at the current token, so the position goes back to the new first
    // one.
    command.CurrentTokenNo = 0;
    InternalSelecter = std::make_unique<TQR4SQLSelect>(LLex, LQuery);
    InternalSelecter->Parse();
}

// The base knows only the inner query, so the assigned values are added here; without them they
// would miss the reset and the new parameters.
void TQR4SQLUpdate::CollectExpressions(std::vector<TQR4Expression*>& List) {
    for (auto& value : FieldValues) List.push_back(value.get());
    TQR4SQLLiveChange::CollectExpressions(List);
}

void TQR4SQLUpdate::ExecSQL(TQR4Query* Query, bool /*IsRoot*/, bool /*RequestLive*/, bool& /*ReadOnly*/) {
    RunChange(Query);
}

// Decides between one update for all rows and a loop over them, and binds each value expression to
// the cursor on the way. The loop therefore goes on after the answer is known to be no: the row
// loop needs the expressions bound.
bool TQR4SQLUpdate::BulkAllowed(TQR4DataSet& Result) {
    // Handlers that want to see each record rule out the bulk way.
    bool bulk = !Result.IsBeforeUpdateRecordAssigned() && !Result.IsAfterUpdateRecordAssigned();
    TQR4Cursor* cursor = Result.Handle();
    for (size_t i = 0; i < FieldValues.size(); ++i) {
        TQR4Expression& value = *FieldValues[i];
        value.AssignCursor(cursor);
        if (!bulk) continue;
        // "set a = 5" has one value for all rows and may go in bulk; "set a = a + 1" has to be
        // computed for each row.
        if (!value.IsConst()) {
            bulk = false;
            continue;
        }
        const TQR4AdvFieldDef* def = Result.AdvFieldDefs().Find(FieldNames[i]);
        if (def == nullptr)
            RaiseQR4ErrorText(11590, "Cannot find field %s in table %s", {FieldNames[i], TableName});
        // Of the constants for a BLOB field only NULL goes in bulk; other content is written
        // through AssignValueToField's stream.
        if (IsBLOBAdvancedFieldType(def->DataType) && !value.IsNullConst()) bulk = false;
    }
    return bulk;
}

void TQR4SQLUpdate::ChangeRows(TQR4DataSet& Result) {
    TQR4Cursor* cursor = Result.Handle();
    // Held over the whole change, bulk or row by row, and given back on both ways out.
    cursor->LockTableIRW(10677);
    try {
        if (BulkAllowed(Result)) {
            std::vector<std::unique_ptr<TQR4Variant>> copies;
            std::vector<TQR4Variant*> values;
            for (auto& expression : FieldValues) {
                const TQR4Variant* computed = expression->GetValue(true);
                if (computed == nullptr) RaiseQR4ErrorText(30359, "Value is Null");
                // GetValue's pointer refers to a value this code does not own, so a copy is kept.
                // The vector of raw pointers goes to the update call, and the copies own what it
                // points to until the block ends.
                auto copy = std::make_unique<TQR4Variant>(bftUnknown);
                copy->Assign(*computed, true);
                values.push_back(copy.get());
                copies.push_back(std::move(copy));
            }
            // Counted before the update, because changed rows may leave the result: after "set a =
            // 2 where a = 1" no row would match any more.
            const int64_t count = Result.CountRecords();
            ++BulkUpdateCount;
            Result.UpdateVisibleRecords(FieldNames, values);
            RowsAffected = count;
        } else {
            std::vector<platform::TField*> fields;
            // Fields are looked up once and ahead of the loop, so an unknown name fails before a
            // row is touched.
            for (const std::string& name : FieldNames) fields.push_back(Result.FieldByName(platform::Utf8ToWide(name)));
            // Each row the result holds now, once, by its bookmark: a changed row may move
            // in the result's order or leave it.
            for (const platform::TBookmark& bookmark : TakeBookmarks(Result)) {
                // A row of the list may be gone by its turn, for example through a handler that
                // ran for an earlier one; it is passed over and not counted.
                if (!Result.BookmarkValid(bookmark)) continue;
                Result.GotoBookmark(bookmark);
                Result.Edit();
                try {
                    // Every value is computed from the record as it was, then written.
                    std::vector<std::unique_ptr<TQR4Variant>> values;
                    for (auto& expression : FieldValues) {
                        // Points the expression at the buffer of the record now being edited, so
                        // this must follow Edit and be repeated for each row.
                        expression->AssignCursorBuffer(Result.StateRecordBuffer());
                        const TQR4Variant* computed = expression->GetValue(true);
                        if (computed == nullptr) RaiseQR4ErrorText(30359, "Value is Null");
                        auto value = std::make_unique<TQR4Variant>(bftUnknown);
                        value->Assign(*computed, true);
                        values.push_back(std::move(value));
                    }
                    // Writing starts after all values are computed: with a = 1 and b = 2, "set a =
                    // b, b = a" gives a = 2 and b = 1. Writing each at once would give 2 and 2.
                    for (size_t i = 0; i < fields.size(); ++i) AssignValueToField(values[i].get(), fields[i]);
                    Result.Post();
                } catch (...) {
                    try {
                        // Leaves the edit state without storing the record; its own error gives
                        // way to the one being passed on.
                        Result.Cancel();
                    } catch (...) {
                    }
                    throw;
                }
                ++RowsAffected;
            }
        }
    } catch (...) {
        try {
            // Unlocks before the error goes on, and the first error is the one that is reported.
            cursor->UnlockTableIRW(10678);
        } catch (...) {
        }
        throw;
    }
    cursor->UnlockTableIRW(10678);
}

// ---- DELETE -----------------------------------------------------------------------------------

TQR4SQLDelete::TQR4SQLDelete(TQR4Lexer* Lexer, TQR4Query* Query) : TQR4SQLLiveChange(Lexer, Query) {}

TQR4SQLDelete::~TQR4SQLDelete() = default;

// Works on the tokens before any parsing: "delete from t where a = 1" has 7 tokens and becomes the
// 8 of "select * from t where a = 1".
void TQR4SQLDelete::Parse() {
    TSQLCommand& command = LLex->CurrentCommand();
    if (command.NumTokens == 0) RaiseQR4ErrorText(30224, "Unexpected end of SQL command found at line %d, column %d", {1, 1});
    // DELETE FROM target [WHERE ...] reads select * FROM target [WHERE ...].
    const TToken place = command.Tokens.front();
    // The insertion moves DELETE to index 1, where the next line overwrites it with "*". The first
    // token was copied before because inserting moves the elements.
    command.Tokens.insert(command.Tokens.begin(), MakeToken(tktReservedWord, rwSELECT, "select", place));
    command.Tokens[1] = MakeToken(tktString, rwNone, "*", place);
    command.NumTokens = static_cast<int32_t>(command.Tokens.size());
    command.CurrentTokenNo = 0;
    if (!ReadCurrentToken()) RaiseEndAt(30224, place);
    InternalSelecter = std::make_unique<TQR4SQLSelect>(LLex, LQuery);
    InternalSelecter->Parse();
    if (!InternalSelecter->FromTables.empty()) {
        // The target is known only from the parsed FROM clause. Its name, database and memory flag
        // are taken over for the transaction's database and for error messages.
        const TQR4TableReference& first = FirstTable(*InternalSelecter->FromTables.front());
        TableName = first.TableName;
        DatabaseName = first.DatabaseName;
        IntoMemory = first.InMemory;
    }
}

void TQR4SQLDelete::ExecSQL(TQR4Query* Query, bool /*IsRoot*/, bool /*RequestLive*/, bool& /*ReadOnly*/) {
    RunChange(Query);
}

void TQR4SQLDelete::ChangeRows(TQR4DataSet& Result) {
    // Without handlers for single records the rows go in one call. The count is taken first, as
    // there is nothing left to count afterwards.
    if (!Result.IsBeforeDeleteRecordAssigned() && !Result.IsAfterDeleteRecordAssigned()) {
        RowsAffected = Result.CountRecords();
        Result.DeleteVisibleRecords();
        return;
    }
    TQR4Cursor* cursor = Result.Handle();
    cursor->LockTableIRW(10679);
    try {
        // The loop runs over a list taken beforehand, so deleting the current row does not disturb
        // the walk.
        for (const platform::TBookmark& bookmark : TakeBookmarks(Result)) {
            // An earlier deletion or its handler may have removed this row already; it is then
            // neither deleted nor counted.
            if (!Result.BookmarkValid(bookmark)) continue;
            Result.GotoBookmark(bookmark);
            Result.Delete();
            ++RowsAffected;
        }
    } catch (...) {
        try {
            // As in UPDATE, a failed unlock does not replace the error that ended the loop.
            cursor->UnlockTableIRW(10680);
        } catch (...) {
        }
        throw;
    }
    cursor->UnlockTableIRW(10680);
}

}  // namespace qr4
