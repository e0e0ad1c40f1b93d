// The dataset's provider support: statements through a temporary query with the
// provider's " @ " quoting turned into brackets, transactions with DB flag 10 and the
// update event.

#include <memory>
#include <string>
#include <string_view>

#include "platform/db/Params.h"
#include "platform/db/ProviderSupport.h"
#include "platform/text/CodePage.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4Session.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/expressions/QR4Lexer.h"

namespace qr4 {

namespace {

// The token as the statement text writes it, without a blank after it.
std::string TokenForm(const TToken& Token) {
    // The lexer has stripped the delimiters from the token text, so they are put back here. Empty
    // and back-quoted tokens add no text.
    switch (Token.TokenType) {
        case tktNone:
        case tktBackQuotedString:
            return {};
        case tktQuotedString: {
            std::string text = "\"";
            for (char c : Token.Text) {
                // A quote inside the string is doubled to keep it from ending the string: a"b is
                // written as "a""b".
                if (c == '"') text += '"';
                text += c;
            }
            return text + '"';
        }
        case tktBracketedString:
            return "[" + Token.Text + "]";
        case tktParameter:
            return ":" + Token.Text;
        default:
            return Token.Text;
    }
}

// The type is checked too, so a quoted string that consists of @ is not taken for a marker.
bool IsQuoteMarker(const TToken& Token) { return Token.TokenType == tktString && Token.Text == "@"; }

}  // namespace

// Rebuilds the text token by token, with a blank after each. The tokens select, @, Name, @, from,
// T become "select [Name] from T ;" and a line break, and each command gets its own semicolon.
std::string TQR4DataSet::RewriteQuotedNames(std::string_view SQL) {
    std::string result;
    TQR4Lexer lexer(SQL, nullptr);
    while (lexer.GetNextCommand()) {
        const TSQLCommand& command = lexer.CurrentCommand();
        for (int32_t i = 0; i < command.NumTokens; ++i) {
            const TToken& token = command.Tokens[static_cast<size_t>(i)];
            // A marker with nothing after it cannot enclose a name and is written as an ordinary
            // token.
            if (!IsQuoteMarker(token) || i + 1 >= command.NumTokens) {
                result += TokenForm(token);
                result += ' ';
                continue;
            }
            // "@ name @": the name in brackets; the closing marker is skipped.
            result += '[';
            result += TokenForm(command.Tokens[static_cast<size_t>(i + 1)]);
            result += "] ";
            // With the loop's own increment this moves three tokens on, past the marker, the name
            // and the closing marker.
            i += 2;
        }
        result += ";\r\n";
    }
    return result;
}

int64_t TQR4DataSet::PSExecuteStatement(const std::u16string& ASQL, platform::TParams* AParams,
                                        std::unique_ptr<platform::TDataSet>* ResultSet) {
    // Lasts until the method returns, also when the statement fails.
    platform::TDBFlagHold<TQR4DataSet> hold(*this, QR4DBFlagProvider);
    auto query = std::make_unique<TQR4Query>(nullptr);
    // The temporary query must run against the same database and session as this dataset.
    query->SetInMemory(FInMemory);
    query->SetDatabaseName(FDatabaseName);
    query->SetSessionName(FSessionName);
    query->SetSQLText(RewriteQuotedNames(platform::WideToAnsi(ASQL)));
    platform::AssignProviderParams(query->Params(), AParams);
    query->ExecSQL();
    // Read before the move below, which leaves query empty.
    const int64_t rows = query->RowsAffected();
    // The caller takes over the query as the result set; without a receiver it is destroyed on
    // return.
    if (ResultSet != nullptr) *ResultSet = std::move(query);
    return rows;
}

void TQR4DataSet::PSStartTransaction() {
    platform::StartFlaggedTransaction(*this, QR4DBFlagProvider, [this] { FDatabase->StartTransaction(); });
}

void TQR4DataSet::PSEndTransaction(bool Commit) {
    platform::EndFlaggedTransaction(*this, QR4DBFlagProvider, [&] {
        // A dataset that has no database has nothing to commit or roll back.
        if (FDatabase == nullptr) return;
        if (Commit)
            FDatabase->Commit(true);
        else
            FDatabase->Rollback();
    });
}

bool TQR4DataSet::PSInTransaction() {
    // An open cursor answers through its own session; only without one is the database component
    // asked.
    if (FHandle != nullptr) return FHandle->FSession != nullptr && FHandle->FSession->InTransaction();
    TQR4Database* database = FDatabase;
    if (database == nullptr) database = DefaultSession()->FindDatabase(FDatabaseName);
    // Connected must be tested first, because the database's InTransaction raises an error when it
    // is closed.
    return database != nullptr && database->Connected() && database->InTransaction();
}

bool TQR4DataSet::PSUpdateRecord(platform::TUpdateKind UpdateKind, platform::TDataSet& Delta) {
    return platform::RunUpdateRecordEvent(OnUpdateRecord, UpdateKind, Delta);
}

}  // namespace qr4
