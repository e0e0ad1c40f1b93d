// The statement bases: token steps, table names, name and column lists, ORDER BY and
// the execution of a statement that returns rows.

#include "qrd/query/QRDSQLCommand.h"

#include <atomic>
#include <typeinfo>
#include <utility>

#include "platform/text/Collation.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDAOTable.h"
#include "qrd/query/QRDQueryMessages.h"

namespace qrd {

namespace {

std::atomic<int64_t> ParsedStatements{0};

bool KindIn(TTokenType Kind, std::initializer_list<TTokenType> Kinds) {
    for (TTokenType k : Kinds)
        if (k == Kind) return true;
    return false;
}

// Runs the unlock of a statement's tables however the execution ends.
struct TUnlockTables {
    TQRDAO* AO;
    bool WriteMode;
    ~TUnlockTables() {
        if (AO == nullptr) return;
        // The unlock may run while another exception is unwinding, where a second one would end
        // the program.
        try {
            AO->UnlockTable(WriteMode);
        } catch (...) {
        }
    }
};

}  // namespace

int64_t StatementsParsed() { return ParsedStatements.load(); }
void CountStatementParsed() { ParsedStatements.fetch_add(1); }

bool IsRemoteConfined(const TQRDSQLDatabaseParams& Params) {
    return Params.Session != nullptr && Params.Session->RemoteConfined();
}

void RaiseDatabaseNotReachable(const std::string& Database) {
    RaiseQRDErrorText(query_msg::ErrDatabaseNotReachable, query_msg::TextDatabaseNotReachable,
                      {platform::Utf8ToWide(Database)});
}

// Limits a remote-confined session to its own database and the one named in the statement's
// parameters; other sessions pass unchecked. An empty name passes as well, since it names no other
// database. The in-memory test comes first, so a memory target is refused in a session that is not
// in memory even when its database name would be accepted.
void CheckDatabaseReachable(const TQRDSQLDatabaseParams& Params, const std::string& Database, bool InMemory) {
    if (!IsRemoteConfined(Params)) return;
    const TQRDBaseSession& session = *Params.Session;
    const auto same = [](const std::string& A, const std::string& B) {
        return A == B || platform::CompareTextAnsi(A, B, true) == 0;
    };
    if (InMemory && !session.InMemory()) RaiseDatabaseNotReachable(Database.empty() ? "MEMORY" : Database);
    if (Database.empty() || same(Database, session.DatabaseName())) return;
    if (Params.ParamsSet && same(Database, Params.DatabaseName)) return;
    RaiseDatabaseNotReachable(Database);
}

bool IsNameToken(const TToken& Token) { return KindIn(Token.TokenType, NameKinds); }
bool IsNameOrKeywordToken(const TToken& Token) { return KindIn(Token.TokenType, NameOrKeywordKinds); }

// ---- Construction ---------------------------------------------------------------------

TQRDSQLCommand::TQRDSQLCommand(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                               TQRDStoredFunctionBase* aStoredFunction)
    : LLex(Lexer), FDatabaseParams(aDatabaseParams) {
    LStoredFunction = aStoredFunction;
    // Parsing starts on the token the lexer already stands on; the parse methods expect Token to
    // hold the first token of their part and leave it on the first one after it.
    if (LLex != nullptr) LLex->GetCurrentToken(Token);
}

TQRDSQLCommand::~TQRDSQLCommand() = default;

void TQRDSQLCommand::Assign(const TQRDSQLCommand* Source) {
    if (Source == nullptr) RaiseQRDError(12184, query_msg::NilPointer);
    // The dynamic types must be identical, not merely related: the cursor command's Assign casts
    // the source to its own class once this check has passed.
    if (typeid(*Source) != typeid(*this))
        RaiseQRDError(12185, query_msg::InvalidSourceClass,
                      {platform::Utf8ToWide(ClassName()), platform::Utf8ToWide(Source->ClassName())});
    IntoMemory = Source->IntoMemory;
    IntoDatabase = Source->IntoDatabase;
    IntoTable = Source->IntoTable;
    DatabaseName = Source->DatabaseName;
    TableName = Source->TableName;
}

// The copy gets its parameters and database settings before Assign and UpdateExpressionParams run,
// so both see the final ones. With a session given, the database settings come from that session;
// otherwise they are taken over from this statement. Returns null when CreateCopy makes no copy.
std::unique_ptr<TQRDSQLCommand> TQRDSQLCommand::MakeCopy(TQRDBaseSession* aSession, TQRDSQLParams* LocalParams) const {
    std::unique_ptr<TQRDSQLCommand> copy = CreateCopy();
    if (copy == nullptr) return nullptr;
    copy->LParams = LocalParams;
    if (aSession != nullptr)
        aSession->SetDatabaseParams(copy->FDatabaseParams);
    else
        copy->FDatabaseParams = FDatabaseParams;
    copy->Assign(this);
    copy->UpdateExpressionParams();
    return copy;
}

// FReopen is set only while ExecSQL runs and is cleared on failure too, so that a later ordinary
// execution is not taken for a reopening.
void TQRDSQLCommand::ReExecSQL(bool RequestLive, bool& ReadOnly) {
    FReopen = true;
    try {
        ExecSQL(true, RequestLive, ReadOnly);
    } catch (...) {
        FReopen = false;
        throw;
    }
    FReopen = false;
}

// Parameters are matched by the CRC of their names. A node whose name is not in SQLParams keeps
// the value it had, which lets a caller pass only some of the parameters.
void TQRDSQLCommand::UpdateParams(TQRDSQLParams* SQLParams) {
    if (SQLParams == nullptr) return;
    std::vector<TQRDExprNode*> nodes;
    CollectParamNodes(nodes);
    for (TQRDExprNode* node : nodes) {
        const int32_t index = SQLParams->FindByNameCRC(node->ParamCRC());
        if (index < 0) continue;
        if (auto* constant = dynamic_cast<TQRDExprNodeConst*>(node))
            constant->SetDataValue(SQLParams->Items(index), true);
    }
}

std::unique_ptr<TQRDTable> TQRDSQLCommand::NewTable() {
    auto table = std::make_unique<TQRDTable>(nullptr);
    SetupTable(*table);
    return table;
}

// ---- Tokens ---------------------------------------------------------------------------------

bool TQRDSQLCommand::GetCurrentToken() { return LLex->GetCurrentToken(Token); }

// At the end of the command only the token type changes, to tktNone. Text, line and column stay
// those of the last token, so the errors for an unexpected end can still give a position.
bool TQRDSQLCommand::GetNextToken() {
    TToken next;
    const bool found = LLex->GetNextToken(next);
    if (found)
        Token = next;
    else
        Token.TokenType = tktNone;
    return found;
}

void TQRDSQLCommand::RaiseAtToken(int32_t ErrorCode, int32_t MessageId) const {
    RaiseQRDError(ErrorCode, MessageId, {Token.Text, Token.LineNum, Token.ColumnNum});
}

void TQRDSQLCommand::RaiseExpected(int32_t ErrorCode, std::u16string_view Expected) const {
    RaiseQRDError(ErrorCode, query_msg::TokenExpected, {Expected, Token.Text, Token.LineNum, Token.ColumnNum});
}

// With ErrorCode -1 a missing or unfitting token is reported by returning false; any other code
// raises. An empty Kinds accepts any token. The step forward is not undone on a mismatch: a caller
// that only tries must note the token number first and go back to it, as ParseTableName does.
bool TQRDSQLCommand::ExpectNextToken(std::initializer_list<TTokenType> Kinds, int32_t ErrorCode, int32_t MessageId) {
    if (!GetNextToken()) {
        if (ErrorCode == -1) return false;
        RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
    }
    if (Kinds.size() == 0 || KindIn(Token.TokenType, Kinds)) return true;
    if (ErrorCode == -1) return false;
    RaiseAtToken(ErrorCode, MessageId);
}

// ---- Shared parsing steps ----------------------------------------------------------------------

bool TQRDSQLCommand::GetInMemory() const { return FDatabaseParams.ParamsSet && FDatabaseParams.InMemory; }

// A database named in the statement wins over the default from the parameters.
std::string TQRDSQLCommand::GetDatabaseName() const {
    if (!FDatabaseParams.ParamsSet || !DatabaseName.empty()) return DatabaseName;
    return FDatabaseParams.DatabaseName;
}

std::string TQRDSQLCommand::GetSessionName() const {
    return FDatabaseParams.ParamsSet ? FDatabaseParams.SessionName : std::string();
}

// Reads a table reference with optional MEMORY, database and alias, and leaves Token on the first
// token after it. For db.t AS x, TableName first takes db; the dot followed by a name then moves
// db to DatabaseName and puts t in TableName, and x becomes the alias. The alias may also follow
// without AS, but then only as a name token, since a keyword there begins the next clause.
void TQRDSQLCommand::ParseTableName() {
    if (Token.TokenType == tktNone || !IsNameOrKeywordToken(Token)) RaiseAtToken(30230, query_msg::TableNameExpected);
    if (IsReservedWord(Token, rwMEMORY)) {
        IntoMemory = true;
        ExpectNextToken(NameKinds, 30231, query_msg::TableNameExpected);
    }
    TableName = Token.Text;
    TToken next;
    if (LLex->LookNextToken(next) && next.TokenType == tktDot) {
        // Noted before the dot is consumed: when no name follows it, the lexer returns to the
        // table name and the caller meets the dot as the next token.
        const int32_t mark = LLex->GetCurrentTokenNo();
        GetNextToken();
        if (ExpectNextToken(NameKinds, -1, 0)) {
            DatabaseName = platform::WideToUtf8(TableName);
            TableName = Token.Text;
        } else {
            LLex->SetCurrentTokenNo(mark, Token);
        }
    }
    GetNextToken();
    if (IsReservedWord(Token, rwAS)) {
        ExpectNextToken(NameKinds, 12430, query_msg::PseudonymExpected);
        TableAlias = Token.Text;
        GetNextToken();
    } else if (IsNameToken(Token)) {
        TableAlias = Token.Text;
        GetNextToken();
    }
    if (!IntoMemory && GetInMemory()) IntoMemory = true;
    // The default database is filled in only where the table lives in the same place as the
    // statement's database. A MEMORY table in a statement on a disk database therefore keeps an
    // empty name.
    if (GetInMemory() == IntoMemory && DatabaseName.empty()) DatabaseName = GetDatabaseName();
    // Checked last, once both the memory flag and the database name are settled.
    CheckTargetReachable();
}

void TQRDSQLCommand::CheckTargetReachable() const { CheckDatabaseReachable(FDatabaseParams, DatabaseName, IntoMemory); }

// Appends to a list the caller already has and creates one only when it is null. At least one name
// is required, and each comma must be followed by another.
void TQRDSQLCommand::ParseFieldNameList(std::unique_ptr<TQRDWideStringList>& List) {
    if (!IsNameToken(Token)) RaiseAtToken(10408, query_msg::FieldNameExpected);
    if (List == nullptr) List = std::make_unique<TQRDWideStringList>(0, 100, 10);
    List->Add(Token.Text);
    GetNextToken();
    while (Token.TokenType == tktComma) {
        ExpectNextToken(NameKinds, 10406, query_msg::UnexpectedToken);
        List->Add(Token.Text);
        GetNextToken();
    }
}

// Gives an expression the session, parameters, database and case rule of this statement. It has to
// come from here before parsing, so that names in it resolve against the same settings as the
// statement itself.
std::unique_ptr<TQRDExpression> TQRDSQLCommand::NewExpression() {
    auto expression = std::make_unique<TQRDExpression>(FDatabaseParams.Session, LParams, nullptr, this);
    expression->SetParams(FDatabaseParams.Params);
    expression->SetInMemory(GetInMemory());
    expression->SetSessionName(GetSessionName());
    expression->SetDatabaseName(GetDatabaseName());
    expression->SetCaseInsensitive(FDatabaseParams.CaseInsensitive);
    expression->SetStoredFunction(LStoredFunction);
    return expression;
}

void TQRDSQLCommand::ParseFieldList(TQRDFields& FieldList) {
    for (;;) {
        // The expression parser moves past the field, so its first token is kept for the position
        // in the errors.
        const TToken start = Token;
        std::unique_ptr<TQRDExpression> expression = NewExpression();
        expression->ParseForValueExpression(LLex);
        // The expression advanced the lexer directly, which leaves Token behind; it is refreshed
        // before the comma test.
        GetCurrentToken();
        if (!expression->IsField())
            RaiseQRDError(10409, query_msg::FieldNameExpected, {start.Text, start.LineNum, start.ColumnNum});
        TQRDSelectListItem item;
        expression->GetFieldInfo(item.TableName, item.FieldName);
        CheckKeyColumnName(item.FieldName, start);
        FieldList.Append(item);
        // The second test ends the list when the lexer has reached the command's token count, even
        // if Token is still a comma.
        if (Token.TokenType != tktComma || LLex->GetCurrentTokenNo() >= LLex->CurrentCommand().NumTokens) break;
        ExpectNextToken(NameOrKeywordKinds, 10410, query_msg::UnexpectedToken);
    }
}

// Repeats the check made while parsing, because the names may since have been set in other ways,
// for instance by Assign. A MEMORY table without a database name gets none set, since the
// statement's default would name a database the table is not in.
void TQRDSQLCommand::SetupTable(TQRDDataSet& Table) const {
    CheckTargetReachable();
    Table.SetInMemory(GetInMemory() || IntoMemory);
    if (!DatabaseName.empty())
        Table.SetDatabaseName(DatabaseName);
    else if (!IntoMemory)
        Table.SetDatabaseName(GetDatabaseName());
    if (auto* table = dynamic_cast<TQRDTable*>(&Table)) table->SetTableName(TableName);
    Table.SetSessionName(GetSessionName());
}

// ---- Cursor command ---------------------------------------------------------------------------------

TQRDSQLCursorCommand::TQRDSQLCursorCommand(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                           TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    // Only a starting value: ExecSQL replaces it with its own argument.
    FRequestLive = FDatabaseParams.RequestLive;
}

TQRDSQLCursorCommand::~TQRDSQLCursorCommand() {
    // The tree goes first, while the kept sources its table leaves may be reading still exist.
    RootAO.reset();
    FKeptSources.reset();
}

// Hands the tree's open sources over to FKeptSources before the tree is destroyed. That object
// exists only for a retained statement, so otherwise the sources go with the tree. A failure while
// collecting is swallowed, so that the tree is freed in any case.
void TQRDSQLCursorCommand::FreeTree() {
    if (RootAO != nullptr && FKeptSources != nullptr) {
        try {
            FKeptSources->CollectFrom(*RootAO);
        } catch (...) {
        }
    }
    RootAO.reset();
}

void TQRDSQLCursorCommand::BuildTree() {
    // A retained statement without INTO runs the same tree shape each time: its table
    // leaves read the sources the previous tree had open.
    const bool keep = Retained && IntoTable.empty() && !FSubQuery;
    // The first retained run starts with an empty store; from the second on, FreeTree fills it
    // from the previous tree just before this method builds the next one.
    if (keep && FKeptSources == nullptr) FKeptSources = std::make_unique<TQRDKeptSources>();
    if (!keep) FKeptSources.reset();
    // KeptSources is set only while BuildAOTree runs. Clearing it in a destructor covers a build
    // that throws, so the pointer cannot outlive the object it refers to.
    struct TClearKept {
        TQRDKeptSources*& Sources;
        ~TClearKept() { Sources = nullptr; }
    } clear{KeptSources};
    KeptSources = FKeptSources.get();
    RootAO = BuildAOTree(FDatabaseParams.Session, LParams);
}

void TQRDSQLCursorCommand::Assign(const TQRDSQLCommand* Source) {
    if (Source == nullptr) return;
    TQRDSQLCommand::Assign(Source);
    // A tree built from the former statement no longer fits the assigned one; the next ExecSQL
    // builds it anew.
    RootAO.reset();
    const auto& source = static_cast<const TQRDSQLCursorCommand&>(*Source);
    FRequestLive = source.FRequestLive;
    CopyOrderBy(source);
}

// Returns false with nothing consumed when Token is not ORDER, so callers can call it
// unconditionally. The INDEX form names one index and takes no column list; its line and column
// are stored so that they are still known after parsing.
bool TQRDSQLCursorCommand::ParseOrderBy() {
    if (!IsReservedWord(Token, rwORDER)) return false;
    if (!GetNextToken() || !IsReservedWord(Token, rwBY)) {
        if (Token.TokenType == tktNone) RaiseQRDError(30161, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
        RaiseExpected(30188, u"BY");
    }
    GetNextToken();
    if (IsReservedWord(Token, rwINDEX)) {
        OrderByLine = Token.LineNum;
        OrderByColumn = Token.ColumnNum;
        ExpectNextToken(NameKinds, 11244, query_msg::UnexpectedToken);
        OrderByIndex = Token.Text;
        GetNextToken();
        return true;
    }
    ParseSortSpecification();
    while (Token.TokenType == tktComma) {
        // Integers are allowed because a column can be given by its position, and reserved words
        // because a column may be named like a keyword.
        ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktBackQuotedString, tktInt, tktReservedWord},
                        30189, query_msg::UnexpectedToken);
        ParseSortSpecification();
    }
    return true;
}

// Reads one sort column with its options, which must come in the order ASC or DESC, then NOCASE.
// For 2 DESC the column number is 2 and the name stays empty; for t.a the name first takes t,
// which moves to TableName when the dot is seen, and a becomes the name with number -1.
void TQRDSQLCursorCommand::ParseSortSpecification() {
    if (!(IsNameOrKeywordToken(Token) || Token.TokenType == tktInt)) RaiseAtToken(30187, query_msg::FieldNameExpected);
    TQRDSortSpecification sortItem;
    const TToken start = Token;
    if (Token.TokenType == tktInt) {
        sortItem.ColumnNumber = std::stoi(platform::WideToUtf8(Token.Text));
    } else {
        sortItem.ColumnNumber = -1;
        sortItem.ColumnName = Token.Text;
    }
    GetNextToken();
    if (Token.TokenType == tktDot) {
        ExpectNextToken(NameOrKeywordKinds, 30186, query_msg::UnexpectedToken);
        sortItem.TableName = sortItem.ColumnName;
        sortItem.ColumnName = Token.Text;
        sortItem.ColumnNumber = -1;
        GetNextToken();
    }
    if (IsReservedWord(Token, rwASC) || IsReservedWord(Token, rwDESC)) {
        sortItem.Descending = IsReservedWord(Token, rwDESC);
        GetNextToken();
    }
    if (IsReservedWord(Token, rwNOCASE)) {
        sortItem.CaseInsensitive = true;
        GetNextToken();
    }
    CheckKeyColumnName(sortItem.ColumnName, start);
    OrderBySpecs.push_back(std::move(sortItem));
}

void CheckKeyColumnName(std::u16string_view Name, const TToken& At) {
    // Key and index field lists are split at ";" and ",": such a name would order or
    // group by other columns.
    if (Name.find_first_of(u";,") == std::u16string_view::npos) return;
    RaiseQRDErrorText(12632, query_msg::TextNameInKey, {std::u16string(Name), At.LineNum, At.ColumnNum});
}

// Without an ORDER BY the operator is left alone and keeps whatever order it already has.
void TQRDSQLCursorCommand::ApplyOrderBy(TQRDAO& AO) const {
    if (!OrderBySpecs.empty() || !OrderByIndex.empty()) AO.SetOrderBy(OrderBySpecs, OrderByIndex);
}

void TQRDSQLCursorCommand::CopyOrderBy(const TQRDSQLCursorCommand& Source) {
    if (Source.OrderBySpecs.empty()) return;
    OrderBySpecs = Source.OrderBySpecs;
    OrderByIndex = Source.OrderByIndex;
}

void TQRDSQLCursorCommand::ExecSQL(bool IsRoot, bool RequestLive, bool& ReadOnly) {
    RowsAffected = 0;
    FRequestLive = RequestLive;
    // Tested before any tree is built or table locked, so a refused INTO target leaves nothing to
    // undo.
    if (!IntoTable.empty()) CheckDatabaseReachable(FDatabaseParams, IntoDatabase, IntoMemory);
    // Every execution builds its tree afresh from the parsed statement, so that it
    // reads the data of that moment and hands out a cursor of its own.
    FreeTree();
    BuildTree();
    {
        std::vector<std::pair<TQRDExpression*, TQRDAO*>> expressions;
        // Running totals and sub-query state left from an earlier run would otherwise flow into
        // this one.
        RootAO->CollectExpressions(expressions, false);
        for (auto& [expression, owner] : expressions) {
            expression->ResetRunningTotals();
            expression->ResetSubQueries();
        }
    }
    // The unlock object is created only after the lock has succeeded. A failed lock drops the tree
    // and is passed on without an unlock for something that was never locked.
    try {
        RootAO->LockTable(FLockTablesInWriteMode);
    } catch (...) {
        RootAO.reset();
        throw;
    }
    // Holds a plain pointer to the tree, so RootAO must not be replaced before this method
    // returns.
    TUnlockTables unlock{RootAO.get(), FLockTablesInWriteMode};
    if (!IntoTable.empty()) {
        if (IntoDatabase.empty()) IntoDatabase = IntoMemory ? "MEMORY" : GetDatabaseName();
        RootAO->SetResultTable(IntoMemory, IntoTable, IntoDatabase, GetSessionName());
    }
    RootAO->Execute(IsRoot);
    if (IsRoot) {
        TQRDCursor* cursor = GetResultCursor();
        // The result is writable only when a live result was requested and the cursor is not on a
        // temporary table; a live request answered by a temporary table still comes back
        // read-only. The cursor gets the same flag as the caller. For an execution that is not the
        // root, ReadOnly is left untouched.
        ReadOnly = !FRequestLive || cursor == nullptr || cursor->IsTemporaryTable();
        if (cursor != nullptr) cursor->SetReadOnly(ReadOnly);
    }
}

TQRDCursor* TQRDSQLCursorCommand::GetResultCursor() {
    TQRDDataSet* result = GetResultDataset();
    return result != nullptr ? result->Handle() : nullptr;
}

TQRDDataSet* TQRDSQLCursorCommand::GetResultDataset() { return RootAO != nullptr ? RootAO->ResultDataset() : nullptr; }

void TQRDSQLCursorCommand::BuildSubQueryTree() {
    RootAO.reset();
    if (!IntoTable.empty()) CheckDatabaseReachable(FDatabaseParams, IntoDatabase, IntoMemory);
    // IN looks its values up by key in a result table of its own.
    if (FSubQueryIn) FRequestLive = false;
    RootAO = BuildAOTree(FDatabaseParams.Session, LParams);
    if (RootAO == nullptr) RaiseQRDError(12424, query_msg::NilPointer);
    RootAO->SetupSubQuery();
    if (!IntoTable.empty()) {
        if (IntoDatabase.empty()) IntoDatabase = IntoMemory ? "MEMORY" : GetDatabaseName();
        RootAO->SetResultTable(IntoMemory, IntoTable, IntoDatabase, GetSessionName());
    }
    // Sorts by the first column, the one IN compares, with the case rule of that comparison, so
    // that the result table can be searched by key.
    if (FSubQueryIn) {
        TQRDSortSpecification sortItem;
        sortItem.ColumnNumber = 1;
        sortItem.CaseInsensitive = FSubQueryCaseInsensitive;
        RootAO->SetOrderBy({sortItem}, u"");
    }
    // Nodes that refer to fields of an outer query make the sub-query correlated. The tree is
    // marked unused, so the next ExecuteSubQuery runs it instead of building another.
    FCorrelated = RootAO->FindExternalFieldNodes();
    FSubQueryTreeUsed = false;
}

bool TQRDSQLCursorCommand::PrepareSubQuery(bool bIn, bool CaseInsensitive) {
    // Both flags are stored before the build because it reads them, and they stay set for the
    // rebuilds made by ExecuteSubQuery.
    FSubQueryIn = bIn;
    FSubQueryCaseInsensitive = CaseInsensitive;
    BuildSubQueryTree();
    return FCorrelated;
}

// Needs PrepareSubQuery first, which builds the tree. The first call executes that tree; a later
// one either rereads a live table from its first row or builds and executes a new tree.
void TQRDSQLCursorCommand::ExecuteSubQuery() {
    if (RootAO == nullptr) RaiseQRDError(12426, query_msg::NilPointer);
    if (FSubQueryTreeUsed) {
        auto* leaf = dynamic_cast<TQRDAOTable*>(RootAO.get());
        if (leaf != nullptr && leaf->Live()) {
            // A table read live filters its source with the constants of the outer
            // fields: it is read again from its first row with their new values.
            RootAO->SetExternalFieldValues();
            if (TQRDCursor* cursor = leaf->SourceCursor()) cursor->DisableRecordBitmap();
            RootAO->First();
            ++FSubQueryRuns;
            return;
        }
        // A materialised tree keeps its first result: the next run builds the tree
        // again, and the outer-field nodes bound to the outer operator move over.
        std::unique_ptr<TQRDAO> used = std::move(RootAO);
        BuildSubQueryTree();
        RootAO->TakeExternalFieldNodes(*used);
    }
    // Set before anything can fail, so a tree whose run broke off is not taken for a fresh one at
    // the next call.
    FSubQueryTreeUsed = true;
    // The outer values go in before Execute, which reads them while it selects the rows.
    RootAO->SetExternalFieldValues();
    RootAO->LockTable(false);
    TUnlockTables unlock{RootAO.get(), false};
    RootAO->Execute(true);
    ++FSubQueryRuns;
    if (RootAO->ResultDataset() == nullptr) RaiseQRDError(12427, query_msg::NilPointer);
}

}  // namespace qrd
