// The index, transaction and database statements and their rows of the dispatcher.

#include "qrd/query/QRDSQLControlStatements.h"

#include <array>
#include <charconv>
#include <string_view>

#include "platform/os/File.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDParamEditors.h"
#include "qrd/components/QRDTable.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDQueryMessages.h"

namespace qrd {

namespace {

// Turns the texts of the index, transaction and database statements into objects and runs them.
// ParseControlStatement picks a class from the words read so far, and the constructor of that
// class parses the rest at once, moving past the words it took. ExecSQL later works from the
// stored fields: index statements go through a table opened exclusively, transaction statements
// call the session, and database statements drive a temporary database component. A copy is built
// without a lexer, so it parses nothing and gets its parsed values through Assign. Database
// targets are checked against the session's reach while parsing and again when run.
constexpr int32_t MsgIndexKeywordExpected = 64678;  // "'INDEX' keyword expected, but '%s' found at …"
constexpr int32_t MsgIndexNameExpected = 64679;
constexpr int32_t MsgOnKeywordExpected = 64680;
constexpr int32_t MsgDatabaseNameExpected = 64906;
constexpr int32_t MsgNotKeywordExpected = 65098;
constexpr int32_t MsgExistsKeywordExpected = 65099;

constexpr std::u16string_view TextFileExists = u"Error - cannot create database file '%s': the file already exists";
constexpr std::u16string_view TextNotADatabase = u"Error - file '%s' is not a database file";

// Reports a text that ended too early. There is no token at the end to point at, so the message
// carries the position of Last, the last token that was read. Callers therefore copy Token before
// they advance.
[[noreturn]] void RaiseEndAfter(int32_t Code, const TToken& Last) {
    RaiseQRDError(Code, query_msg::UnexpectedEnd, {Last.LineNum, Last.ColumnNum});
}

// Builds the ";"-separated list that AddIndex takes: {"Name", "Id"} gives "Name;Id", and an empty
// vector gives an empty text. Names are not escaped, so a name must not hold ";" itself;
// ParseColumns refuses such names.
std::u16string Joined(const std::vector<std::u16string>& Names) {
    std::u16string text;
    for (const std::u16string& name : Names) {
        if (!text.empty()) text += u';';
        text += name;
    }
    return text;
}

// Opens the statement's table exclusively, runs Action on it and closes it, also when the
// action fails (the action's error wins over one of the close).
template <class Action>
void WithExclusiveTable(TQRDSQLCommand& Statement, Action&& Run) {
    std::unique_ptr<TQRDTable> table = Statement.NewTable();
    // Exclusive mode has to be chosen before Open, since it decides how the table is opened.
    table->SetExclusive(true);
    table->Open();
    try {
        Run(*table);
    } catch (...) {
        // The inner try swallows a failure of Close, so that the bare throw below still rethrows
        // the error of the action.
        try {
            table->Close();
        } catch (...) {
        }
        throw;
    }
    // On the normal path a failing Close is not swallowed and reaches the caller.
    table->Close();
}

// Gives the session that the transaction statements act on, or raises Code with the nil pointer
// message when the parameters hold none. The session is borrowed and not freed here.
TQRDBaseSession& StatementSession(const TQRDSQLCommand& Statement, int32_t Code) {
    if (Statement.FDatabaseParams.Session == nullptr) RaiseQRDError(Code, query_msg::NilPointer);
    return *Statement.FDatabaseParams.Session;
}

// The value of an integer token; 0 when it does not fit.
int32_t IntegerOf(const TToken& Token) {
    const std::string text = platform::WideToUtf8(Token.Text);
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both tests are needed: the error code catches empty text and overflow, and the end pointer
    // catches trailing characters. "4096" gives 4096, while "3000000000", above the 32-bit limit
    // of 2147483647, gives 0, and so does "12x".
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

// ---- CREATE INDEX -----------------------------------------------------------------------------

TQRDDDLCreateIndex::TQRDDDLCreateIndex(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                       TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    // Parsing starts here and not in the base constructor, because a virtual call made there would
    // reach the empty Parse of the base. With a null lexer StartParse does nothing.
    StartParse();
}

std::unique_ptr<TQRDSQLCommand> TQRDDDLCreateIndex::CreateCopy() const {
    // The null lexer keeps the new object from parsing. It holds just the parameters and the
    // stored function until Assign brings the index name, the columns and the flags.
    return std::make_unique<TQRDDDLCreateIndex>(nullptr, FDatabaseParams, LStoredFunction);
}

// Source must be a TQRDDDLCreateIndex: the static_cast does not check it, and another type would
// be undefined behaviour.
void TQRDDDLCreateIndex::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    const auto& source = static_cast<const TQRDDDLCreateIndex&>(*Source);
    Unique = source.Unique;
    IfNotExists = source.IfNotExists;
    IndexName = source.IndexName;
    QRDIndexFields = source.QRDIndexFields;
}

// Expects the lexer to stand on the word after CREATE, either UNIQUE or INDEX. "CREATE UNIQUE
// INDEX IF NOT EXISTS ByName ON MEMORY People (Name)" sets Unique, IfNotExists and IntoMemory,
// IndexName "ByName" and TableName "People", and leaves the columns to ParseColumns.
void TQRDDDLCreateIndex::Parse() {
    if (!GetCurrentToken()) RaiseQRDError(30266, query_msg::BlankCommand);
    if (IsReservedWord(Token, rwUNIQUE)) {
        Unique = true;
        ExpectNextToken({tktReservedWord}, 30267, MsgIndexKeywordExpected);
    }
    // Covers both forms: without UNIQUE this tests the first word, with UNIQUE the word just read,
    // which so far is known to be a keyword but not which one.
    if (!IsReservedWord(Token, rwINDEX)) RaiseAtToken(30268, MsgIndexKeywordExpected);
    TToken next;
    // Looks ahead without advancing, because the step that reads the index name advances by
    // itself. Were the next token consumed here when it is not IF, the index name would be
    // skipped.
    if (LLex->LookNextToken(next) && IsReservedWord(next, rwIF)) {
        GetNextToken();
        ExpectNextToken({tktReservedWord}, 11236, MsgNotKeywordExpected);
        if (!IsReservedWord(Token, rwNOT)) RaiseAtToken(11237, MsgNotKeywordExpected);
        ExpectNextToken({tktReservedWord}, 11238, MsgExistsKeywordExpected);
        if (!IsReservedWord(Token, rwEXISTS)) RaiseAtToken(11239, MsgExistsKeywordExpected);
        IfNotExists = true;
    }
    ExpectNextToken(NameOrKeywordKinds, 30269, MsgIndexNameExpected);
    IndexName = Token.Text;
    ExpectNextToken({tktReservedWord}, 30270, MsgOnKeywordExpected);
    if (!IsReservedWord(Token, rwON)) RaiseAtToken(30271, MsgOnKeywordExpected);
    ExpectNextToken(NameOrKeywordKinds, 30272, query_msg::TableNameExpected);
    IntoMemory = false;
    // MEMORY straight after ON is a marker and not the table name, so the name is taken from the
    // token that follows it.
    if (IsReservedWord(Token, rwMEMORY)) {
        IntoMemory = true;
        ExpectNextToken(NameOrKeywordKinds, 11301, query_msg::TableNameExpected);
    }
    TableName = Token.Text;
    ExpectNextToken({tktLeftParenthesis}, 30273, query_msg::OpenParenthesisExpected);
    ParseColumns();
}

// Starts with Token on the "(" and appends one entry per column, in the order written, which is
// also the order of the index key. "(Name DESC NOCASE, Id)" gives Name with desc and nocase set,
// then Id with neither word applied.
void TQRDDDLCreateIndex::ParseColumns() {
    for (;;) {
        ExpectNextToken(NameOrKeywordKinds, 30274, query_msg::FieldNameExpected);
        // ExecSQL joins the column names with ";", so a name holding a separator would be read
        // back as two columns. It is refused here, while the token's position is still known for
        // the error.
        CheckKeyColumnName(Token.Text, Token);
        TQRDIndexField column;
        column.FieldName = Token.Text;
        // The column's words up to the next "," or ")": direction and case; others are passed over.
        for (ExpectNextToken({}, 30274, 0); Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis;
             ExpectNextToken({}, 30274, 0)) {
            // The four tests are independent and each overwrites its flag, so of two contradicting
            // words the later one wins: "ASC DESC" ends as descending.
            if (IsReservedWord(Token, rwASC)) column.desc = false;
            if (IsReservedWord(Token, rwDESC)) column.desc = true;
            if (IsReservedWord(Token, rwCASE)) column.nocase = false;
            if (IsReservedWord(Token, rwNOCASE)) column.nocase = true;
        }
        // The column is stored before the ")" test, so the last one is kept as well. After a ","
        // the loop goes on and requires another name.
        QRDIndexFields.push_back(std::move(column));
        if (Token.TokenType == tktRightParenthesis) break;
    }
    // Steps past the ")" so that Token stands on what follows the statement.
    GetNextToken();
}

// Splits the parsed columns into three lists. For "(Name DESC NOCASE, Id)" AddIndex gets the
// fields "Name;Id", the descending list "Name" and the case-insensitive list "Name". The parsed
// fields are only read, so another run starts from the same values.
void TQRDDDLCreateIndex::ExecSQL(bool, bool, bool&) {
    std::vector<std::u16string> fields, descending, caseInsensitive;
    for (const TQRDIndexField& column : QRDIndexFields) {
        fields.push_back(column.FieldName);
        if (column.desc) descending.push_back(column.FieldName);
        if (column.nocase) caseInsensitive.push_back(column.FieldName);
    }
    platform::TIndexOptions options;
    // Uniqueness is the one property passed as an option; direction and case travel in the name
    // lists.
    if (Unique) options = platform::TIndexOptions{platform::ixUnique};
    WithExclusiveTable(*this, [&](TQRDTable& Table) {
        // The index list is looked up once the table is open. Returning here leaves just the
        // action, and WithExclusiveTable still closes the table. Without IF NOT EXISTS, AddIndex
        // is called even when the name is taken.
        if (IfNotExists && Table.IndexDefs().IndexOf(IndexName) >= 0) return;
        Table.AddIndex(IndexName, Joined(fields), options, Joined(descending), Joined(caseInsensitive));
    });
}

// ---- DROP INDEX -------------------------------------------------------------------------------

TQRDDDLDropIndex::TQRDDDLDropIndex(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                   TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

std::unique_ptr<TQRDSQLCommand> TQRDDDLDropIndex::CreateCopy() const {
    return std::make_unique<TQRDDDLDropIndex>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQRDDDLDropIndex::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    const auto& source = static_cast<const TQRDDDLDropIndex&>(*Source);
    IfExists = source.IfExists;
    IndexName = source.IndexName;
}

// Enters with the lexer on INDEX and reads "[IF EXISTS] [MEMORY] table.index". "DROP INDEX IF
// EXISTS MEMORY People.ByName" sets both flags, TableName "People" and IndexName "ByName".
void TQRDDDLDropIndex::Parse() {
    GetCurrentToken();
    // Kept for RaiseEndAfter: once GetNextToken has failed, Token can no longer be relied on for
    // the position of the last word. It is refreshed before each later step that may hit the end.
    TToken last = Token;
    if (!GetNextToken()) RaiseEndAfter(30278, last);
    if (IsReservedWord(Token, rwIF)) {
        ExpectNextToken({tktReservedWord}, 11241, MsgExistsKeywordExpected);
        if (!IsReservedWord(Token, rwEXISTS)) RaiseAtToken(11242, MsgExistsKeywordExpected);
        IfExists = true;
        last = Token;
        if (!GetNextToken()) RaiseEndAfter(11243, last);
    }
    IntoMemory = false;
    if (IsReservedWord(Token, rwMEMORY)) {
        IntoMemory = true;
        ExpectNextToken(NameOrKeywordKinds, 11302, query_msg::TableNameExpected);
    }
    TableName = Token.Text;
    last = Token;
    if (!GetNextToken()) RaiseEndAfter(30279, last);
    // The dot is a token of its own, so the table and the index name arrive as separate tokens.
    if (Token.TokenType != tktDot) RaiseExpected(30280, u".");
    last = Token;
    if (!GetNextToken()) RaiseEndAfter(30281, last);
    IndexName = Token.Text;
    GetNextToken();
}

void TQRDDDLDropIndex::ExecSQL(bool, bool, bool&) {
    WithExclusiveTable(*this, [&](TQRDTable& Table) {
        // With IF EXISTS a missing index ends the action quietly, and the table is closed as
        // usual. Without it DeleteIndex is called whatever the list holds.
        if (IfExists && Table.IndexDefs().IndexOf(IndexName) < 0) return;
        Table.DeleteIndex(IndexName);
    });
}

// ---- Transactions -----------------------------------------------------------------------------

TQRDStartTransaction::TQRDStartTransaction(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                           TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

std::unique_ptr<TQRDSQLCommand> TQRDStartTransaction::CreateCopy() const {
    // Parse stores no option for this statement, so the class adds no Assign of its own and the
    // base one is enough.
    return std::make_unique<TQRDStartTransaction>(nullptr, FDatabaseParams, LStoredFunction);
}

// The lexer still stands on START here, unlike in CREATE and DROP, where the dispatcher has
// already looked at the second word. The word after it must be TRANSACTION: a text that ends gives
// 10845, another word 10846.
void TQRDStartTransaction::Parse() {
    GetCurrentToken();
    const TToken start = Token;
    if (!GetNextToken()) RaiseEndAfter(10845, start);
    if (!IsReservedWord(Token, rwTRANSACTION)) RaiseAtToken(10846, query_msg::SQLTokenExpected);
    GetNextToken();
}

void TQRDStartTransaction::ExecSQL(bool, bool, bool&) { StatementSession(*this, 10845).StartTransaction(); }

TQRDCommit::TQRDCommit(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                       TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

std::unique_ptr<TQRDSQLCommand> TQRDCommit::CreateCopy() const {
    return std::make_unique<TQRDCommit>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQRDCommit::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    FFlushFileBuffers = static_cast<const TQRDCommit&>(*Source).FFlushFileBuffers;
}

// Takes at most one word after COMMIT. FLUSH asks for the file buffers to be flushed; NOFLUSH,
// WORK or nothing leaves the flag false. Any other word is left in Token untouched.
void TQRDCommit::Parse() {
    FFlushFileBuffers = false;
    // A bare COMMIT at the end of the text is complete, so running out of tokens is no error here.
    if (!GetNextToken()) return;
    if (IsReservedWord(Token, rwFLUSH)) {
        FFlushFileBuffers = true;
        GetNextToken();
    } else if (IsReservedWord(Token, rwNOFLUSH) || IsReservedWord(Token, rwWORK)) {
        GetNextToken();
    }
}

// The flag chosen by Parse, or copied by Assign, is handed to the session's Commit.
void TQRDCommit::ExecSQL(bool, bool, bool&) { StatementSession(*this, 10845).Commit(FFlushFileBuffers); }

TQRDRollback::TQRDRollback(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                           TQRDStoredFunctionBase* aStoredFunction)
    : TQRDSQLCommand(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

std::unique_ptr<TQRDSQLCommand> TQRDRollback::CreateCopy() const {
    return std::make_unique<TQRDRollback>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQRDRollback::Parse() {
    // The word test runs only when a token was read, so a bare ROLLBACK at the end of the text is
    // accepted. WORK is optional and changes nothing.
    if (GetNextToken() && IsReservedWord(Token, rwWORK)) GetNextToken();
}

void TQRDRollback::ExecSQL(bool, bool, bool&) { StatementSession(*this, 10845).Rollback(); }

// ---- CREATE and DROP DATABASE -------------------------------------------------------------------

void TQRDDatabaseManagement::Assign(const TQRDSQLCommand* Source) {
    TQRDSQLCommand::Assign(Source);
    const auto& source = static_cast<const TQRDDatabaseManagement&>(*Source);
    FInMemory = source.FInMemory;
    FDatabaseName = source.FDatabaseName;
    FDatabaseFileName = source.FDatabaseFileName;
    FMaxSessionsCount = source.FMaxSessionsCount;
    FPageSize = source.FPageSize;
}

void TQRDDatabaseManagement::CheckReachable() const {
    // A remote connection reaches only the database it connected to: it neither
    // makes nor removes one, whatever the path.
    if (IsRemoteConfined(FDatabaseParams)) RaiseDatabaseNotReachable(FDatabaseName);
}

// Reads the target after DATABASE for both CREATE and DROP; Codes lets each report its own error
// numbers. The answer is true for "FILE path" and false for "MEMORY name", and a caller uses it to
// decide whether file options may follow.
bool TQRDDatabaseManagement::ParseTarget(const TTargetCodes& Codes) {
    GetCurrentToken();
    if (!GetNextToken()) RaiseQRDError(Codes.Blank, query_msg::BlankCommand);
    // A plain name passes this test but fails at the end of the method: "DATABASE Sales" raises
    // the "MEMORY" expected error, while a token that is neither a name nor a keyword is refused
    // here.
    if (!IsNameOrKeywordToken(Token)) RaiseAtToken(Codes.Name, MsgDatabaseNameExpected);
    if (IsReservedWord(Token, rwFILE)) {
        FInMemory = false;
        ExpectNextToken(NameOrKeywordKinds, Codes.FileName, MsgDatabaseNameExpected);
        // The path as the script names it, in the platform's UTF-8 form.
        FDatabaseFileName = platform::WideToUtf8(Token.Text);
        // For a file the path doubles as the database name, so the error of CheckReachable can
        // name it. It must be set before that call.
        FDatabaseName = FDatabaseFileName;
        CheckReachable();
        GetNextToken();
        return true;
    }
    if (IsReservedWord(Token, rwMEMORY)) {
        FInMemory = true;
        ExpectNextToken(NameOrKeywordKinds, Codes.MemoryName, MsgDatabaseNameExpected);
        FDatabaseName = platform::WideToUtf8(Token.Text);
        // Checked as soon as the name is known, so a confined connection gets the error before
        // anything runs.
        CheckReachable();
        GetNextToken();
        return false;
    }
    // This call does not return, which is why the method needs no result here.
    RaiseExpected(Codes.MemoryExpected, u"MEMORY");
}

TQRDCreateDatabase::TQRDCreateDatabase(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                       TQRDStoredFunctionBase* aStoredFunction)
    : TQRDDatabaseManagement(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

std::unique_ptr<TQRDSQLCommand> TQRDCreateDatabase::CreateCopy() const {
    return std::make_unique<TQRDCreateDatabase>(nullptr, FDatabaseParams, LStoredFunction);
}

void TQRDCreateDatabase::Parse() {
    // A database in memory takes no options: parsing stops after its name, and the page size and
    // session count stay as they were.
    if (!ParseTarget({11748, 11749, 11755, 11750, 11756})) return;
    // The options: keywords up to the first token that is none. PAGESIZE and
    // MAXSESSIONSCOUNT take the next token whatever it is; a non-integer leaves the default.
    while (Token.TokenType == tktReservedWord) {
        // Both flags are worked out before GetNextToken replaces Token. In "PAGESIZE 4096
        // MAXSESSIONSCOUNT 10" the first round stores 4096 and steps on to MAXSESSIONSCOUNT, and
        // the second stores 10.
        const bool pageSize = IsReservedWord(Token, rwPAGESIZE);
        const bool sessions = IsReservedWord(Token, rwMAXSESSIONSCOUNT);
        if ((pageSize || sessions) && GetNextToken() && Token.TokenType == tktInt)
            (pageSize ? FPageSize : FMaxSessionsCount) = IntegerOf(Token);
        // When the text ends right after an option word there is nothing left to step past.
        if (Token.TokenType == tktNone) break;
        GetNextToken();
    }
}

void TQRDCreateDatabase::ExecSQL(bool, bool, bool&) {
    // Repeated although Parse checked it: a copy has not parsed anything and may carry the
    // parameters of another session.
    CheckReachable();
    // The storage's create truncates whatever the path names: a path in use is refused.
    if (!FInMemory && platform::PathExists(FDatabaseFileName))
        RaiseQRDErrorText(12621, TextFileExists, {platform::Utf8ToWide(FDatabaseFileName)});
    // The component has no owner and lives just for this call; it serves to carry the settings
    // into CreateDatabase.
    TQRDDatabase database(nullptr);
    // The name may be a whole file path, because ParseTarget stores the path in both fields.
    database.SetSkipDatabaseNameCheck(true);
    database.SetInMemory(FInMemory);
    database.SetDatabaseName(FDatabaseName);
    if (!FDatabaseFileName.empty()) database.SetDatabaseFileNameAnsi(FDatabaseFileName);
    // Zero means not given or not readable and leaves the component's own default. The test also
    // keeps a negative number from the cast, which would turn -1 into 4294967295.
    if (FMaxSessionsCount > 0) database.Options()->SetMaxSessionCount(static_cast<uint32_t>(FMaxSessionsCount));
    if (FPageSize > 0) database.Options()->SetPageSize(static_cast<uint32_t>(FPageSize));
    database.CreateDatabase();
}

TQRDDropDatabase::TQRDDropDatabase(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                   TQRDStoredFunctionBase* aStoredFunction)
    : TQRDDatabaseManagement(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

std::unique_ptr<TQRDSQLCommand> TQRDDropDatabase::CreateCopy() const {
    return std::make_unique<TQRDDropDatabase>(nullptr, FDatabaseParams, LStoredFunction);
}

// The result is not needed, since DROP takes no options for either kind of target.
void TQRDDropDatabase::Parse() { ParseTarget({11752, 11753, 11758, 11754, 11757}); }

// Checks the reach, then for a file its first bytes, and only then lets the component delete. Both
// checks must stay ahead of DeleteDatabase, which cannot be undone.
void TQRDDropDatabase::ExecSQL(bool, bool, bool&) {
    CheckReachable();
    // The component unlinks whatever the path names: only a file that starts with a
    // database header is the statement's to delete.
    if (!FInMemory) {
        const std::array<char, 4> signature = QRDDatabaseSignature();
        // The view is given its length because the four signature bytes have no terminating zero.
        if (!platform::FileStartsWith(FDatabaseFileName, std::string_view(signature.data(), signature.size())))
            RaiseQRDErrorText(12622, TextNotADatabase, {platform::Utf8ToWide(FDatabaseFileName)});
    }
    TQRDDatabase database(nullptr);
    database.SetSkipDatabaseNameCheck(true);
    database.SetInMemory(FInMemory);
    database.SetDatabaseName(FDatabaseName);
    // The file name is empty for a database in memory, which is then identified by its name alone.
    if (!FDatabaseFileName.empty()) database.SetDatabaseFileNameAnsi(FDatabaseFileName);
    database.DeleteDatabase();
}

// ---- Dispatch ---------------------------------------------------------------------------------

std::unique_ptr<TQRDSQLCommand> ParseControlStatement(TReservedWord FirstWord, TQRDLexer& Lexer, TToken& Token,
                                                      const TQRDSQLDatabaseParams& Params,
                                                      TQRDStoredFunctionBase* StoredFunction) {
    // Token is the word after CREATE or DROP; for the other first words it is not looked at. Only
    // Token is tested here, so when the answer is nullptr the lexer has not moved. Otherwise the
    // caller owns a statement that is already parsed, and errors in the text are raised from
    // inside this call.
    TQRDLexer* lexer = &Lexer;
    switch (FirstWord) {
        case rwCREATE:
            if (IsReservedWord(Token, rwUNIQUE) || IsReservedWord(Token, rwINDEX))
                return std::make_unique<TQRDDDLCreateIndex>(lexer, Params, StoredFunction);
            if (IsReservedWord(Token, rwDATABASE))
                return std::make_unique<TQRDCreateDatabase>(lexer, Params, StoredFunction);
            // Another kind of CREATE is not an error here: nullptr says that the statement is none
            // of this group.
            return nullptr;
        case rwDROP:
            if (IsReservedWord(Token, rwINDEX)) return std::make_unique<TQRDDDLDropIndex>(lexer, Params, StoredFunction);
            if (IsReservedWord(Token, rwDATABASE))
                return std::make_unique<TQRDDropDatabase>(lexer, Params, StoredFunction);
            return nullptr;
        // The word after START is not tested here; the statement's own Parse requires TRANSACTION
        // and raises if it is missing.
        case rwSTART: return std::make_unique<TQRDStartTransaction>(lexer, Params, StoredFunction);
        case rwCOMMIT: return std::make_unique<TQRDCommit>(lexer, Params, StoredFunction);
        case rwROLLBACK: return std::make_unique<TQRDRollback>(lexer, Params, StoredFunction);
        default: return nullptr;
    }
}

}  // namespace qrd
