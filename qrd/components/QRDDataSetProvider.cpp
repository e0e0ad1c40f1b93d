// The dataset component's provider support: statements through a temporary query,
// transactions with DB flag 10, the update event and the rewrite of the provider's
// name quoting.

#include <memory>
#include <string>
#include <string_view>

#include "platform/db/Params.h"
#include "qrd/components/QRDDataSet.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/components/QRDSessions.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/expressions/QRDLexer.h"

namespace qrd {

namespace {

// Holds DB flag 10 for a call and returns it to the state it had before, also when
// the call fails.
class ProviderFlagHold {
public:
    explicit ProviderFlagHold(TQRDDataSet& DataSet)
        : FDataSet(DataSet), FWasSet((DataSet.DBFlags() & (1u << QRDDBFlagProvider)) != 0) {
        FDataSet.SetDBFlag(QRDDBFlagProvider, true);
    }
    ~ProviderFlagHold() {
        if (FWasSet) return;
        try {
            FDataSet.SetDBFlag(QRDDBFlagProvider, false);
        } catch (...) {
        }
    }
    ProviderFlagHold(const ProviderFlagHold&) = delete;
    ProviderFlagHold& operator=(const ProviderFlagHold&) = delete;

private:
    TQRDDataSet& FDataSet;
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
        if (i < Target.Count()) {
            platform::TParam* existing = Target.Items(i);
            const std::u16string name = existing->Name();
            existing->Assign(*Source->Items(i));
            existing->SetName(name);
        } else {
            Target.CreateParam(Source->Items(i)->DataType(), Source->Items(i)->Name())->Assign(*Source->Items(i));
        }
    }
}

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

bool IsQuoteMarker(const TToken& Token) { return Token.TokenType == tktString && Token.Text == u"@"; }

}  // namespace

void TQRDDataSet::RewriteParamMarkers(std::u16string_view Text, std::u16string& Result) {
    Result.clear();
    TQRDLexer lexer(Text, nullptr);
    while (lexer.GetNextCommand()) {
        const TSQLCommand& command = lexer.CurrentCommand();
        for (int32_t i = 0; i < command.NumTokens; ++i) {
            const TToken& token = command.Tokens[static_cast<size_t>(i)];
            if (token.TokenType == tktBackQuotedString || token.TokenType == tktAssign) continue;
            if (!IsQuoteMarker(token) || i + 1 >= command.NumTokens) {
                AppendToken(token, Result);
                continue;
            }
            // "@ name @": the name in brackets; the token after the name (the closing
            // marker) is consumed too.
            Result += u'[';
            Result += command.Tokens[static_cast<size_t>(i + 1)].Text;
            Result += u"] ";
            i += 2;
        }
        Result += u";\r\n";
    }
}

int64_t TQRDDataSet::PSExecuteStatement(const std::u16string& ASQL, platform::TParams* AParams,
                                        std::unique_ptr<platform::TDataSet>* ResultSet) {
    ProviderFlagHold hold(*this);
    auto query = std::make_unique<TQRDQuery>(nullptr);
    query->SetInMemory(FInMemory);
    query->SetDatabaseName(FDatabaseName);
    query->SetSessionName(FSessionName);
    std::u16string text;
    RewriteParamMarkers(ASQL, text);
    query->SQL()->SetText(text);
    AssignProviderParams(query->Params(), AParams);
    query->ExecSQL();
    const int64_t rows = query->RowsAffected();
    if (ResultSet != nullptr) *ResultSet = std::move(query);
    return rows;
}

void TQRDDataSet::PSStartTransaction() {
    SetDBFlag(QRDDBFlagProvider, true);
    try {
        FDatabase->StartTransaction();
    } catch (...) {
        SetDBFlag(QRDDBFlagProvider, false);
        throw;
    }
}

void TQRDDataSet::PSEndTransaction(bool Commit) {
    try {
        if (FDatabase != nullptr) {
            if (Commit)
                FDatabase->Commit(false);
            else
                FDatabase->Rollback();
        }
    } catch (...) {
        SetDBFlag(QRDDBFlagProvider, false);
        throw;
    }
    SetDBFlag(QRDDBFlagProvider, false);
}

bool TQRDDataSet::PSInTransaction() {
    if (FHandle != nullptr) return FHandle->Session() != nullptr && FHandle->Session()->InTransaction();
    TQRDDatabase* database = FDatabase;
    if (database == nullptr)
        database = QRDMain::DefaultSession()->DoFindDatabase(FDatabaseName, FInMemory, FTemporary, nullptr);
    return database != nullptr && database->Connected() && database->InTransaction();
}

bool TQRDDataSet::PSUpdateRecord(platform::TUpdateKind UpdateKind, platform::TDataSet& Delta) {
    if (!OnUpdateRecord) return false;
    platform::TUpdateAction action = platform::uaFail;
    OnUpdateRecord(Delta, UpdateKind, action);
    return action == platform::uaApplied;
}

}  // namespace qrd
