// The dataset component's provider support: statements through a temporary query,
// transactions with DB flag 10, the update event and the rewrite of the provider's
// name quoting.

#include <memory>
#include <string>
#include <string_view>

#include "platform/db/Params.h"
#include "platform/db/ProviderSupport.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/expressions/QRDLexer.h"

namespace qrd {

namespace {

// Runs a provider's statements and transactions on behalf of the dataset. A statement is first
// split into tokens and written out again with the provider's name markers turned into brackets,
// then executed by a temporary query that takes its database, session and in-memory setting from
// the dataset. Transaction calls go to the database component under the same provider flag that
// statement execution uses. Rewritten tokens are each followed by a space, and a double quote
// inside a quoted string is doubled, so the text a"b becomes "a""b".
void AppendToken(const TToken& Token, std::u16string& Result) {
    switch (Token.TokenType) {
        case tktNone:
            break;
        case tktQuotedString:
            Result += u'"';
            for (char16_t c : Token.Text) {
                if (c == u'"') Result += u'"';
                Result += c;
            }
            Result += u'"';
            break;
        case tktBracketedString:
            Result += u'[';
            Result += Token.Text;
            Result += u']';
            break;
        case tktParameter:
            Result += u':';
            Result += Token.Text;
            break;
        default:
            Result += Token.Text;
            break;
    }
    Result += u' ';
}

// The marker counts only as a plain string token that is exactly "@"; a quoted or bracketed "@"
// has another token type and stays ordinary text.
bool IsQuoteMarker(const TToken& Token) { return Token.TokenType == tktString && Token.Text == u"@"; }

}  // namespace

// Result is emptied before Text is read, so Text must not be a view into Result. Empty input that
// yields no commands leaves Result empty.
void TQRDDataSet::RewriteParamMarkers(std::u16string_view Text, std::u16string& Result) {
    Result.clear();
    TQRDLexer lexer(Text, nullptr);
    while (lexer.GetNextCommand()) {
        const TSQLCommand& command = lexer.CurrentCommand();
        for (int32_t i = 0; i < command.NumTokens; ++i) {
            const TToken& token = command.Tokens[static_cast<size_t>(i)];
            if (token.TokenType == tktBackQuotedString || token.TokenType == tktAssign) continue;
            // A marker that is the command's last token has no name after it, so it is written out
            // as it stands, which also keeps the i + 1 access below in range.
            if (!IsQuoteMarker(token) || i + 1 >= command.NumTokens) {
                AppendToken(token, Result);
                continue;
            }
            // "@ name @": the name in brackets; the token after the name (the closing
            // marker) is consumed too.
            Result += u'[';
            Result += command.Tokens[static_cast<size_t>(i + 1)].Text;
            Result += u"] ";
            // With the opening marker at index 4, this moves to the closing one at 6 and the
            // loop's own step continues at 7.
            i += 2;
        }
        Result += u";\r\n";
    }
}

int64_t TQRDDataSet::PSExecuteStatement(const std::u16string& ASQL, platform::TParams* AParams,
                                        std::unique_ptr<platform::TDataSet>* ResultSet) {
    platform::TDBFlagHold<TQRDDataSet> hold(*this, QRDDBFlagProvider);
    auto query = std::make_unique<TQRDQuery>(nullptr);
    query->SetInMemory(FInMemory);
    query->SetDatabaseName(FDatabaseName);
    query->SetSessionName(FSessionName);
    std::u16string text;
    RewriteParamMarkers(ASQL, text);
    query->SQL()->SetText(text);
    platform::AssignProviderParams(query->Params(), AParams);
    query->ExecSQL();
    // The count has to be read before the move below, which leaves query empty. If the caller
    // passes no ResultSet, the query is destroyed on return.
    const int64_t rows = query->RowsAffected();
    if (ResultSet != nullptr) *ResultSet = std::move(query);
    return rows;
}

void TQRDDataSet::PSStartTransaction() {
    platform::StartFlaggedTransaction(*this, QRDDBFlagProvider, [this] { FDatabase->StartTransaction(); });
}

void TQRDDataSet::PSEndTransaction(bool Commit) {
    platform::EndFlaggedTransaction(*this, QRDDBFlagProvider, [&] {
        // This return leaves only the lambda, so with no database the commit or rollback is
        // skipped while control still goes back to EndFlaggedTransaction.
        if (FDatabase == nullptr) return;
        if (Commit)
            FDatabase->Commit(false);
        else
            FDatabase->Rollback();
    });
}

// An open handle decides by its session alone. Otherwise the database component is asked, or one
// looked up by name in the default session; the lookup result stays local and FDatabase is
// unchanged. No database, or an unconnected one, gives false.
bool TQRDDataSet::PSInTransaction() {
    if (FHandle != nullptr) return FHandle->Session() != nullptr && FHandle->Session()->InTransaction();
    TQRDDatabase* database = FDatabase;
    if (database == nullptr)
        database = QRDMain::DefaultSession()->DoFindDatabase(FDatabaseName, FInMemory, FTemporary, nullptr);
    return database != nullptr && database->Connected() && database->InTransaction();
}

bool TQRDDataSet::PSUpdateRecord(platform::TUpdateKind UpdateKind, platform::TDataSet& Delta) {
    return platform::RunUpdateRecordEvent(OnUpdateRecord, UpdateKind, Delta);
}

}  // namespace qrd
