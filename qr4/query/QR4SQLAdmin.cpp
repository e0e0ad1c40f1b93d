/*
 * Parses and runs the index, transaction and database statements. In each command Parse moves the
 * lexer through the tokens and stores what it reads in the command's fields; ExecSQL then works
 * from those fields and the query, so Parse has to run first. The index statements share
 * OpenIndexTable and close the table again whether or not the change succeeds. The transaction
 * statements act on the database that QueryDatabase finds, while CREATE and DROP DATABASE set up a
 * temporary database component. Checks on the named file come in ExecSQL, before that component
 * touches the storage.
 */
#include "qr4/query/QR4SQLAdmin.h"

#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "platform/db/Component.h"
#include "platform/os/File.h"
#include "platform/text/CaseMap.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4ParamsEditors.h"
#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4Session.h"
#include "qr4/components/QR4Table.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr const char* UnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* DatabaseNameExpected =
    "Error - database name or MEMORY keyword expected, but '%s' found at line %d, column %d";

// Both sides are folded to upper case, so names differing only in case are equal. HasIndex relies
// on this, and so does DROP DATABASE when it compares in-memory database names.
bool SameText(const std::string& A, const std::string& B) {
    return platform::UpperCaseAnsi(A) == platform::UpperCaseAnsi(B);
}

// Whether two paths name one file (the same path when neither exists).
bool SameFile(const std::string& A, const std::string& B) {
    std::error_code error;
    // The first test asks the file system, so two spellings of one existing file, or a link to it,
    // match. It gives false when the paths cannot be compared that way, and the normalised paths
    // are then compared instead.
    if (std::filesystem::equivalent(A, B, error)) return true;
    return std::filesystem::weakly_canonical(A, error) == std::filesystem::weakly_canonical(B, error);
}

}  // namespace

// The table component of an index statement: in the query's database, opened exclusively.
std::unique_ptr<TQR4Table> OpenIndexTable(TQR4Query* Query, const std::string& TableName, bool InMemory) {
    // The component is created without an owner and belongs to the returned pointer, so an error
    // raised by any call below also destroys it.
    auto table = std::make_unique<TQR4Table>(nullptr);
    if (InMemory) table->SetInMemory(true);
    table->SetDatabaseName(InMemory ? std::string("MEMORY") : Query->DatabaseName());
    if (!Query->SessionName().empty()) table->SetSessionName(Query->SessionName());
    table->SetTableName(TableName);
    // The mode has to be set before Open, since it is that call which opens the table exclusively.
    table->SetExclusive(true);
    table->Open();
    return table;
}

bool HasIndex(TQR4Table& Table, const std::string& Name) {
    std::vector<std::string> names;
    Table.GetIndexNames(names);
    for (const std::string& name : names)
        if (SameText(name, Name)) return true;
    return false;
}

// Builds the semicolon-separated lists handed to AddIndex. A separator is put in only once there
// is text before it, so the names a and b give "a;b" and an empty list gives an empty string.
std::string Joined(const std::vector<std::string>& Names) {
    std::string text;
    for (const std::string& name : Names) text += (text.empty() ? "" : ";") + name;
    return text;
}

// ---- CREATE and DROP INDEX --------------------------------------------------------------------

void TQR4DDLCreateIndex::Parse() {
    if (!ReadCurrentToken()) RaiseQR4ErrorText(30266, "Blank SQL command");
    constexpr const char* IndexExpected = "'INDEX' keyword expected, but '%s' found at line %d, column %d";
    // UNIQUE is optional. When it is there the lexer moves on by one token, so the test for INDEX
    // below works the same way for both forms.
    if (IsReservedWord(Token, rwUNIQUE)) {
        Unique = true;
        ExpectNextToken(TQR4TokenKinds::Keyword, 30267, IndexExpected);
    }
    if (!IsReservedWord(Token, rwINDEX)) RaiseAtToken(30268, IndexExpected);
    TToken next;
    // The next token is only looked at, not consumed. Without IF the lexer must stay on INDEX,
    // because the read of the index name below moves forward first and would otherwise skip the
    // name.
    if (LLex->LookNextToken(next) && IsReservedWord(next, rwIF)) {
        ReadNextToken();
        constexpr const char* NotExpected = "'NOT' keyword expected, but '%s' found at line %d, column %d";
        constexpr const char* ExistsExpected = "'EXISTS' keyword expected, but '%s' found at line %d, column %d";
        ExpectNextToken(TQR4TokenKinds::Keyword, 11236, NotExpected);
        if (!IsReservedWord(Token, rwNOT)) RaiseAtToken(11237, NotExpected);
        ExpectNextToken(TQR4TokenKinds::Keyword, 11238, ExistsExpected);
        if (!IsReservedWord(Token, rwEXISTS)) RaiseAtToken(11239, ExistsExpected);
        IfNotExists = true;
    }
    ExpectNextToken(TQR4TokenKinds::NameOrKeyword, 30269, "index name expected, but '%s' found at line %d, column %d");
    IndexName = Token.Text;
    ExpectNextToken(TQR4TokenKinds::Any, 30270, "'ON' keyword expected, but '%s' found at line %d, column %d");
    if (!IsReservedWord(Token, rwON)) RaiseAtToken(30271, "'ON' keyword expected, but '%s' found at line %d, column %d");
    constexpr const char* TableExpected = "Table name expected, but '%s' found at line %d, column %d";
    ExpectNextToken(TQR4TokenKinds::NameOrKeyword, 30272, TableExpected);
    // MEMORY passes the read above because that read accepts keywords as well as names. The table
    // name is then the token after it, and ExecSQL opens an in-memory table.
    if (IsReservedWord(Token, rwMEMORY)) {
        IntoMemory = true;
        ExpectNextToken(TQR4TokenKinds::NameOrKeyword, 11301, TableExpected);
    }
    TableName = Token.Text;
    ExpectNextToken(TQR4TokenKinds::Any, 30273, "'(' symbol expected, but '%s' found at line %d, column %d");
    if (Token.TokenType != tktLeftParenthesis)
        RaiseAtToken(30273, "'(' symbol expected, but '%s' found at line %d, column %d");
    // The lexer stands on the left parenthesis here. ParseItems begins each round by reading
    // forward, which steps over this parenthesis and later over each comma.
    ParseItems();
}

void TQR4DDLCreateIndex::ParseItems() {
    for (;;) {
        ExpectNextToken(TQR4TokenKinds::NameOrKeyword, 30274, "Field name expected, but '%s' found at line %d, column %d");
        // A PASSWORD item adds no index field. It reads its own closing token, so both branches
        // reach the end of the round on a comma or a right parenthesis.
        if (IsReservedWord(Token, rwPASSWORD)) {
            ExpectNextToken(TQR4TokenKinds::Any, 30275,
                            "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
            if (Token.TokenType != tktQuotedString)
                RaiseAtToken(30275, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
                                    "column %d");
            Password = Token.Text;
            ExpectNextToken(TQR4TokenKinds::Any, 30276, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
            if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis)
                RaiseAtToken(30276, "')' or ',' symbol expected, but '%s' found at line %d, column %d");
        } else {
            CheckKeyColumnName(Token.Text, Token.LineNum, Token.ColumnNum);
            TQR4IndexField field;
            field.FieldName = Token.Text;
            // Up to the next ")" or ",": the direction and case words; others are skipped.
            for (ExpectNextToken(TQR4TokenKinds::Any, 0, "");
                 Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis;
                 ExpectNextToken(TQR4TokenKinds::Any, 0, "")) {
                // Each word overwrites the earlier choice of its pair, so the last one counts: "a
                // ASC DESC" gives a descending field. Direction and case are independent of each
                // other.
                if (IsReservedWord(Token, rwASC)) field.desc = false;
                if (IsReservedWord(Token, rwDESC)) field.desc = true;
                if (IsReservedWord(Token, rwCASE)) field.nocase = false;
                if (IsReservedWord(Token, rwNOCASE)) field.nocase = true;
            }
            // The order of this list is the order of the fields in the index, as ExecSQL joins the
            // names in sequence.
            QR4IndexFields.push_back(field);
        }
        if (Token.TokenType == tktRightParenthesis) break;
    }
    ReadNextToken();
}

void TQR4DDLCreateIndex::ExecSQL(TQR4Query* Query, bool, bool, bool&) {
    std::vector<std::string> fields, descending, caseInsensitive;
    // Splits the items into three name lists, the last two being subsets of the first. For "(a
    // DESC, b NOCASE)" the fields are "a;b", the descending ones "a" and the case-insensitive ones
    // "b".
    for (const TQR4IndexField& field : QR4IndexFields) {
        fields.push_back(field.FieldName);
        if (field.desc) descending.push_back(field.FieldName);
        if (field.nocase) caseInsensitive.push_back(field.FieldName);
    }
    platform::TIndexOptions options;
    if (Unique) options = {platform::ixUnique};
    std::unique_ptr<TQR4Table> table = OpenIndexTable(Query, TableName, IntoMemory || Query->InMemory());
    try {
        // With IF NOT EXISTS, an index of that name makes the statement do nothing, even if its
        // fields differ. Without it HasIndex is not asked at all, and AddIndex is called in every
        // case.
        if (!IfNotExists || !HasIndex(*table, IndexName))
            table->AddIndex(IndexName, Joined(fields), options, Joined(descending), Joined(caseInsensitive));
    } catch (...) {
        // An error from closing is swallowed here so that the rethrow below still reports why the
        // index could not be added. The close after a successful change stands outside the try, so
        // its error does reach the caller.
        try {
            table->Close();
        } catch (...) {
        }
        throw;
    }
    table->Close();
}

void TQR4DDLDropIndex::Parse() {
    ReadCurrentToken();
    if (!ReadNextToken()) RaiseQR4ErrorText(30278, UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
    if (IsReservedWord(Token, rwIF)) {
        constexpr const char* ExistsExpected = "'EXISTS' keyword expected, but '%s' found at line %d, column %d";
        ExpectNextToken(TQR4TokenKinds::Keyword, 11241, ExistsExpected);
        if (!IsReservedWord(Token, rwEXISTS)) RaiseAtToken(11242, ExistsExpected);
        IfExists = true;
        // The position is copied before reading on, so that an end of the command is reported at
        // EXISTS, the last token read. The copies named before below serve the same purpose.
        const TToken exists = Token;
        if (!ReadNextToken()) RaiseQR4ErrorText(11243, UnexpectedEnd, {exists.LineNum, exists.ColumnNum});
    }
    if (IsReservedWord(Token, rwMEMORY)) {
        IntoMemory = true;
        ExpectNextToken(TQR4TokenKinds::NameOrKeyword, 11302, "Table name expected, but '%s' found at line %d, column %d");
    }
    // The statement names the index as table.index, so the table comes first and a dot must
    // follow. For "DROP INDEX orders.byDate" the table is orders and the index byDate.
    TableName = Token.Text;
    TToken before = Token;
    if (!ReadNextToken()) RaiseQR4ErrorText(30279, UnexpectedEnd, {before.LineNum, before.ColumnNum});
    if (Token.TokenType != tktDot)
        RaiseQR4ErrorText(30280, "Token '%s' expected, but '%s' found at line %d, column %d",
                          {".", Token.Text, Token.LineNum, Token.ColumnNum});
    before = Token;
    if (!ReadNextToken()) RaiseQR4ErrorText(30281, UnexpectedEnd, {before.LineNum, before.ColumnNum});
    IndexName = Token.Text;
    if (ReadNextToken() && IsReservedWord(Token, rwPASSWORD)) {
        ExpectNextToken(TQR4TokenKinds::Any, 30282,
                        "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, column %d");
        if (Token.TokenType != tktQuotedString)
            RaiseAtToken(30282, "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at line %d, "
                                "column %d");
        Password = Token.Text;
        ReadNextToken();
    }
}

void TQR4DDLDropIndex::ExecSQL(TQR4Query* Query, bool, bool, bool&) {
    std::unique_ptr<TQR4Table> table = OpenIndexTable(Query, TableName, IntoMemory || Query->InMemory());
    try {
        // The test mirrors the one in CREATE INDEX: with IF EXISTS a missing index is passed over
        // quietly, and without it DeleteIndex is called in any case.
        if (!IfExists || HasIndex(*table, IndexName)) table->DeleteIndex(IndexName);
    } catch (...) {
        try {
            table->Close();
        } catch (...) {
        }
        throw;
    }
    table->Close();
}

// A component attached to the query takes precedence; otherwise the session is searched by
// database name. A query without a session counts as not found. The transaction statements
// dereference the result unchecked, so a null must not get past the error here.
TQR4Database* QueryDatabase(TQR4Query* Query) {
    if (Query->Database() != nullptr) return Query->Database();
    TQR4Session* session = Query->DBSession();
    TQR4Database* database = session != nullptr ? session->FindDatabase(Query->DatabaseName()) : nullptr;
    if (database == nullptr) platform::DatabaseError(u"Database is not opened", Query);
    return database;
}

// ---- Transactions -----------------------------------------------------------------------------

void TQR4StartTransaction::Parse() {
    ReadCurrentToken();
    const TToken start = Token;
    if (!ReadNextToken()) RaiseQR4ErrorText(10845, UnexpectedEnd, {start.LineNum, start.ColumnNum});
    if (!IsReservedWord(Token, rwTRANSACTION))
        RaiseAtToken(10846, "SQL token expected, but '%s' found at line %d, column %d");
    ReadNextToken();
}

void TQR4StartTransaction::ExecSQL(TQR4Query* Query, bool, bool, bool&) { QueryDatabase(Query)->StartTransaction(); }

void TQR4Commit::Parse() {
    // The flush is the default and is set again on each parse, so a NOFLUSH from an earlier parse
    // of this object does not carry over.
    FFlushFileBuffers = true;
    ReadNextToken();
    if (IsReservedWord(Token, rwNOFLUSH)) {
        FFlushFileBuffers = false;
        ReadNextToken();
    }
}

void TQR4Commit::ExecSQL(TQR4Query* Query, bool, bool, bool&) { QueryDatabase(Query)->Commit(FFlushFileBuffers); }

void TQR4Rollback::Parse() { ReadNextToken(); }

void TQR4Rollback::ExecSQL(TQR4Query* Query, bool, bool, bool&) { QueryDatabase(Query)->Rollback(); }

// ---- CREATE and DROP DATABASE -------------------------------------------------------------------

bool TQR4DatabaseManagement::ParseTarget(const Codes& C) {
    ReadCurrentToken();
    const TToken database = Token;
    if (!ReadNextToken()) RaiseQR4ErrorText(C.Blank, "Blank SQL command");
    if (!TokenIsOf(Token, TQR4TokenKinds::NameOrKeyword)) RaiseAtToken(C.Name, DatabaseNameExpected);
    if (IsReservedWord(Token, rwFILE)) {
        ExpectNextToken(TQR4TokenKinds::NameOrKeyword, C.FileName, DatabaseNameExpected);
        FDatabaseFileName = Token.Text;
        // In the FILE form the path also serves as the database name, so ExecSQL can set a name in
        // both forms.
        FDatabaseName = Token.Text;
        ReadNextToken();
        return true;
    }
    if (IsReservedWord(Token, rwMEMORY)) {
        FInMemory = true;
        ExpectNextToken(TQR4TokenKinds::NameOrKeyword, C.MemoryName, DatabaseNameExpected);
        FDatabaseName = Token.Text;
        ReadNextToken();
        return false;
    }
    RaiseQR4ErrorText(C.MemoryExpected, "Token '%s' expected, but '%s' found at line %d, column %d",
                      {"MEMORY", Token.Text, Token.LineNum, Token.ColumnNum});
}

void TQR4CreateDatabase::Parse() {
    // The codes follow the field order of Codes: a missing name after MEMORY gives 11750 and one
    // after FILE 11755. The MEMORY form returns here, so its page size and session count stay 0.
    if (!ParseTarget({11748, 11749, 11750, 11755, 11756})) return;
    // Options: keywords up to the first token that is none; PAGESIZE and MAXSESSIONSCOUNT
    // take the token after them, which is consumed even when it is no integer.
    while (ReadCurrentToken() && Token.TokenType == tktReservedWord) {
        // For "PAGESIZE 4096" the keyword sets pageSize, the inner read moves to 4096, and the
        // value goes to FPageSize. The read at the end of the round then moves past the number.
        // Other reserved words are skipped.
        const bool pageSize = IsReservedWord(Token, rwPAGESIZE);
        const bool sessions = IsReservedWord(Token, rwMAXSESSIONSCOUNT);
        if ((pageSize || sessions) && ReadNextToken() && Token.TokenType == tktInt) {
            TQR4Variant value(bftUnknown);
            value.SetAsString(Token.Text);
            value.Cast(bftSignedInt32);
            (pageSize ? FPageSize : FMaxSessionsCount) = value.AsInteger();
        }
        ReadNextToken();
    }
}

void TQR4CreateDatabase::ExecSQL(TQR4Query*, bool, bool, bool&) {
    // The storage's create truncates whatever the path names: an existing file is refused.
    std::error_code error;
    if (!FInMemory && std::filesystem::exists(FDatabaseFileName, error))
        RaiseQR4ErrorText(12621, "Error - cannot create database file '%s': the file already exists",
                          {FDatabaseFileName});
    auto database = std::make_unique<TQR4Database>(nullptr);
    database->SetInMemory(FInMemory);
    database->SetDatabaseName(FDatabaseName);
    if (!FDatabaseFileName.empty()) database->SetDatabaseFileNameAnsi(FDatabaseFileName);
    // Zero means that the statement gave no value, so the component keeps its own setting. An
    // explicit 0 has the same effect.
    if (FMaxSessionsCount > 0) database->Options().SetMaxSessionCount(FMaxSessionsCount);
    if (FPageSize > 0) database->Options().SetPageSize(FPageSize);
    database->CreateDatabase();
}

// The last two codes run in the opposite order to those of CREATE: a missing file name gives 11758
// and a missing MEMORY keyword 11757.
void TQR4DropDatabase::Parse() { ParseTarget({11752, 11753, 11754, 11758, 11757}); }

void TQR4DropDatabase::ExecSQL(TQR4Query* Query, bool, bool, bool&) {
    // The component unlinks whatever the path names: only a file that starts with a
    // format-4 database header is the statement's to delete.
    const std::string_view signature(DatabaseSignature.data(), DatabaseSignature.size());
    if (!FInMemory && !platform::FileStartsWith(FDatabaseFileName, signature))
        RaiseQR4ErrorText(12622, "Error - file '%s' is not a database file", {FDatabaseFileName});
    // The query's own component is closed only when it names the database dropped; it
    // keeps its properties.
    if (TQR4Database* own = Query->Database()) {
        // Both sides must be of the same kind before they are compared: in-memory databases by
        // name, file databases by the file that their paths lead to.
        const bool same = FInMemory ? own->InMemory() && SameText(own->DatabaseName(), FDatabaseName)
                                    : !own->InMemory() && SameFile(own->DatabaseFileNameAnsi(), FDatabaseFileName);
        if (same) {
            // The query running this statement is itself one of the component's datasets, so it is
            // taken off before the component closes.
            own->RemoveDataset(Query);
            own->Close();
        }
    }
    auto database = std::make_unique<TQR4Database>(nullptr);
    // This component can carry the same name as the query's own one, so the check is switched off
    // before the name is set.
    database->SetSkipDatabaseNameCheck(true);
    database->SetInMemory(FInMemory);
    database->SetDatabaseName(FDatabaseName);
    if (!FDatabaseFileName.empty()) database->SetDatabaseFileNameAnsi(FDatabaseFileName);
    database->DeleteDatabase();
}

}  // namespace qr4
