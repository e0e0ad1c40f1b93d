#include "qr4/query/QR4SQLAdmin.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/db/Component.h"
#include "platform/text/CaseMap.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4ParamsEditors.h"
#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4Session.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr const char* UnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* DatabaseNameExpected =
    "Error - database name or MEMORY keyword expected, but '%s' found at line %d, column %d";

bool SameText(const std::string& A, const std::string& B) {
    return platform::UpperCaseAnsi(A) == platform::UpperCaseAnsi(B);
}

// Whether two paths name one file (the same path when neither exists).
bool SameFile(const std::string& A, const std::string& B) {
    std::error_code error;
    if (std::filesystem::equivalent(A, B, error)) return true;
    return std::filesystem::weakly_canonical(A, error) == std::filesystem::weakly_canonical(B, error);
}

// Whether the file at Path starts with a format-4 database header.
bool StartsWithDatabaseHeader(const std::string& Path) {
    const int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char signature[4] = {};
    const ssize_t count = ::pread(fd, signature, sizeof signature, 0);
    ::close(fd);
    return count == static_cast<ssize_t>(sizeof signature) &&
           std::memcmp(signature, DatabaseSignature.data(), sizeof signature) == 0;
}

}  // namespace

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
    if (!ParseTarget({11748, 11749, 11750, 11755, 11756})) return;
    // Options: keywords up to the first token that is none; PAGESIZE and MAXSESSIONSCOUNT
    // take the token after them, which is consumed even when it is no integer.
    while (ReadCurrentToken() && Token.TokenType == tktReservedWord) {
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
    if (FMaxSessionsCount > 0) database->Options().SetMaxSessionCount(FMaxSessionsCount);
    if (FPageSize > 0) database->Options().SetPageSize(FPageSize);
    database->CreateDatabase();
}

void TQR4DropDatabase::Parse() { ParseTarget({11752, 11753, 11754, 11758, 11757}); }

void TQR4DropDatabase::ExecSQL(TQR4Query* Query, bool, bool, bool&) {
    if (!FInMemory && !StartsWithDatabaseHeader(FDatabaseFileName))
        RaiseQR4ErrorText(12622, "Error - file '%s' is not a database file", {FDatabaseFileName});
    // The query's own component is closed only when it names the database dropped; it
    // keeps its properties.
    if (TQR4Database* own = Query->Database()) {
        const bool same = FInMemory ? own->InMemory() && SameText(own->DatabaseName(), FDatabaseName)
                                    : !own->InMemory() && SameFile(own->DatabaseFileNameAnsi(), FDatabaseFileName);
        if (same) {
            own->RemoveDataset(Query);
            own->Close();
        }
    }
    auto database = std::make_unique<TQR4Database>(nullptr);
    database->SetSkipDatabaseNameCheck(true);
    database->SetInMemory(FInMemory);
    database->SetDatabaseName(FDatabaseName);
    if (!FDatabaseFileName.empty()) database->SetDatabaseFileNameAnsi(FDatabaseFileName);
    database->DeleteDatabase();
}

}  // namespace qr4
