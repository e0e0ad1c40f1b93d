// The dataset's provider support: statements through a temporary query with the
// provider's " @ " quoting turned into brackets, transactions with DB flag 10 and the
// update event.

#include <memory>
#include <string>
#include <string_view>

#include "platform/db/Params.h"
#include "platform/text/CodePage.h"
#include "qr4/components/QR4DataSet.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4Query.h"
#include "qr4/components/QR4Session.h"
#include "qr4/core/base/QR4Session.h"
#include "qr4/expressions/QR4Lexer.h"

namespace qr4 {

namespace {

// Holds DB flag 10 for a call and returns it to the state it had before, also when
// the call fails.
class ProviderFlagHold {
public:
    explicit ProviderFlagHold(TQR4DataSet& DataSet)
        : FDataSet(DataSet), FWasSet((DataSet.DBFlags() & (1u << QR4DBFlagProvider)) != 0) {
        FDataSet.SetDBFlag(QR4DBFlagProvider, true);
    }
    ~ProviderFlagHold() {
        if (FWasSet) return;
        try {
            FDataSet.SetDBFlag(QR4DBFlagProvider, false);
        } catch (...) {
        }
    }
    ProviderFlagHold(const ProviderFlagHold&) = delete;
    ProviderFlagHold& operator=(const ProviderFlagHold&) = delete;

private:
    TQR4DataSet& FDataSet;
    bool FWasSet;
};

// The provider's parameters go to the query's: all of them into an empty list, else
// position by position (each existing parameter keeps its name), the rest added.
void AssignProviderParams(platform::TParams& Target, const platform::TParams* Source) {
    if (Source == nullptr) return;
    if (Target.Count() == 0) {
        Target.Assign(*Source);
        return;
    }
    for (int i = 0; i < Source->Count(); ++i) {
        const platform::TParam& item = *Source->Items(i);
        if (i < Target.Count()) {
            platform::TParam* existing = Target.Items(i);
            const std::u16string name = existing->Name();
            existing->Assign(item);
            existing->SetName(name);
        } else {
            Target.CreateParam(item.DataType(), item.Name())->Assign(item);
        }
    }
}

// The token as the statement text writes it, without a blank after it.
std::string TokenForm(const TToken& Token) {
    switch (Token.TokenType) {
        case tktNone:
        case tktBackQuotedString:
            return {};
        case tktQuotedString: {
            std::string text = "\"";
            for (char c : Token.Text) {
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

bool IsQuoteMarker(const TToken& Token) { return Token.TokenType == tktString && Token.Text == "@"; }

}  // namespace

std::string TQR4DataSet::RewriteQuotedNames(std::string_view SQL) {
    std::string result;
    TQR4Lexer lexer(SQL, nullptr);
    while (lexer.GetNextCommand()) {
        const TSQLCommand& command = lexer.CurrentCommand();
        for (int32_t i = 0; i < command.NumTokens; ++i) {
            const TToken& token = command.Tokens[static_cast<size_t>(i)];
            if (!IsQuoteMarker(token) || i + 1 >= command.NumTokens) {
                result += TokenForm(token);
                result += ' ';
                continue;
            }
            // "@ name @": the name in brackets; the closing marker is skipped.
            result += '[';
            result += TokenForm(command.Tokens[static_cast<size_t>(i + 1)]);
            result += "] ";
            i += 2;
        }
        result += ";\r\n";
    }
    return result;
}

int64_t TQR4DataSet::PSExecuteStatement(const std::u16string& ASQL, platform::TParams* AParams,
                                        std::unique_ptr<platform::TDataSet>* ResultSet) {
    ProviderFlagHold hold(*this);
    auto query = std::make_unique<TQR4Query>(nullptr);
    query->SetInMemory(FInMemory);
    query->SetDatabaseName(FDatabaseName);
    query->SetSessionName(FSessionName);
    query->SetSQLText(RewriteQuotedNames(platform::WideToAnsi(ASQL)));
    AssignProviderParams(query->Params(), AParams);
    query->ExecSQL();
    const int64_t rows = query->RowsAffected();
    if (ResultSet != nullptr) *ResultSet = std::move(query);
    return rows;
}

void TQR4DataSet::PSStartTransaction() {
    SetDBFlag(QR4DBFlagProvider, true);
    try {
        FDatabase->StartTransaction();
    } catch (...) {
        SetDBFlag(QR4DBFlagProvider, false);
        throw;
    }
}

void TQR4DataSet::PSEndTransaction(bool Commit) {
    try {
        if (FDatabase != nullptr) {
            if (Commit)
                FDatabase->Commit(true);
            else
                FDatabase->Rollback();
        }
    } catch (...) {
        SetDBFlag(QR4DBFlagProvider, false);
        throw;
    }
    SetDBFlag(QR4DBFlagProvider, false);
}

bool TQR4DataSet::PSInTransaction() {
    if (FHandle != nullptr) return FHandle->FSession != nullptr && FHandle->FSession->InTransaction();
    TQR4Database* database = FDatabase;
    if (database == nullptr) database = DefaultSession()->FindDatabase(FDatabaseName);
    return database != nullptr && database->Connected() && database->InTransaction();
}

bool TQR4DataSet::PSUpdateRecord(platform::TUpdateKind UpdateKind, platform::TDataSet& Delta) {
    if (!OnUpdateRecord) return false;
    platform::TUpdateAction action = platform::uaFail;
    OnUpdateRecord(Delta, UpdateKind, action);
    return action == platform::uaApplied;
}

}  // namespace qr4
