// CREATE VIEW and DROP VIEW, and their rows of the dispatcher.

#include "qrd/query/QRDSQLViews.h"

#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDQueryMessages.h"
#include "qrd/query/QRDSQLSelect.h"

namespace qrd {

namespace {

constexpr int32_t MsgViewNameExpected = 64734;  // "View name expected, but '%s' found at …"

}  // namespace

// ---- CREATE VIEW ----------------------------------------------------------------------------

TQRDDDLCreateView::TQRDDDLCreateView(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                     TQRDStoredFunctionBase* aStoredFunction)
    : TQRDDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction) {
    // Run from this constructor and not the base's: while the base is being built, a virtual call
    // cannot reach this class's Parse. CreateCopy comes through here too, with a null lexer.
    StartParse();
}

// Gives an object with the same database parameters and stored function but none of the parsed
// fields; those come over only through Assign.
std::unique_ptr<TQRDSQLCommand> TQRDDDLCreateView::CreateCopy() const {
    return std::make_unique<TQRDDDLCreateView>(nullptr, FDatabaseParams, LStoredFunction);
}

// Source has to be a TQRDDDLCreateView: the static_cast checks nothing at run time, so a command
// of another type here would be undefined behaviour.
void TQRDDDLCreateView::Assign(const TQRDSQLCommand* Source) {
    TQRDDDLTableManipulation::Assign(Source);
    const auto& source = static_cast<const TQRDDDLCreateView&>(*Source);
    FIfNotExists = source.FIfNotExists;
    FWithCheckOption = source.FWithCheckOption;
    // Each object owns its own list, so the names are copied and not shared. The old list goes
    // first, so that a source without column names leaves null here.
    FColumnNames.reset();
    if (source.FColumnNames != nullptr) {
        FColumnNames = std::make_unique<TQRDWideStringList>();
        FColumnNames->Assign(source.FColumnNames.get());
    }
    FSelectStatement = source.FSelectStatement;
}

// Walks the header up to SELECT, with Token holding the next unread word at the start of each
// step, then leaves the query to ParseSelectText and the closing clauses to the base.
void TQRDDDLCreateView::Parse() {
    GetCurrentToken();
    TToken last = Token;
    // Advances; nothing left raises Code at the end of the last token read.
    const auto advance = [&](int32_t Code) {
        last = Token;
        if (!GetNextToken()) RaiseQRDError(Code, query_msg::UnexpectedEnd, {last.LineNum, last.ColumnNum});
    };
    // The lexer stands on VIEW when this begins, as ParseViewStatement has just matched it. This
    // step moves to IF or to the name.
    if (!GetNextToken()) RaiseQRDError(12585, query_msg::BlankCommand);
    FIfNotExists = false;
    if (IsReservedWord(Token, rwIF)) {
        advance(30161);
        if (!IsReservedWord(Token, rwNOT)) RaiseExpected(12586, u"NOT EXISTS");
        advance(30161);
        if (!IsReservedWord(Token, rwEXISTS)) RaiseExpected(12587, u"EXISTS");
        advance(30161);
        FIfNotExists = true;
    }
    if (!IsNameToken(Token)) RaiseAtToken(12599, MsgViewNameExpected);
    TableName = Token.Text;
    advance(12600);
    // The column list is optional. ParseColumnNames leaves Token on the word after the ")", so the
    // AS test below holds with or without a list.
    if (Token.TokenType == tktLeftParenthesis) ParseColumnNames();
    if (!IsReservedWord(Token, rwAS)) RaiseExpected(12593, u"AS");
    advance(12594);
    if (!IsReservedWord(Token, rwSELECT)) RaiseExpected(12595, u"SELECT");
    // Token is still on SELECT, which becomes the first word of the stored text.
    ParseSelectText();
    TQRDDDLTableManipulation::Parse();
}

// Entered on the "(" and left on the token after the ")". For (a, b) the first round adds a and
// stops at the comma; the second steps over the comma, adds b and stops at the ")".
void TQRDDDLCreateView::ParseColumnNames() {
    TToken last = Token;
    const auto advance = [&](int32_t Code) {
        last = Token;
        if (!GetNextToken()) RaiseQRDError(Code, query_msg::UnexpectedEnd, {last.LineNum, last.ColumnNum});
    };
    if (FColumnNames == nullptr)
        FColumnNames = std::make_unique<TQRDWideStringList>();
    else
        FColumnNames->Clear();
    advance(12588);
    while (Token.TokenType != tktRightParenthesis) {
        if (Token.TokenType == tktComma) advance(12589);
        FColumnNames->Add(Token.Text);
        advance(12590);
        if (Token.TokenType != tktComma && Token.TokenType != tktRightParenthesis)
            RaiseAtToken(12591, query_msg::CloseOrCommaExpected);
    }
    advance(12592);
    // "()" leaves an empty list. It is dropped so that ExecSQL passes null, just as when no list
    // was written.
    if (FColumnNames->Count() == 0) FColumnNames.reset();
}

void TQRDDDLCreateView::AppendToken(const TToken& Appended) {
    // Source characters are preferred to the token's parsed text, because the stored SELECT must
    // read back as the same tokens, quotes and brackets included.
    std::u16string_view source = LLex->TokenSource(Appended);
    FSelectStatement += u' ';
    if (source.empty())
        FSelectStatement += TokenSourceText(Appended);
    else
        FSelectStatement += source;
}

// Tokens are joined by single blanks, so the script's own spacing and line breaks are not kept:
// "SELECT a,b" is stored as "SELECT a , b". Reading stops at the end of the command or when
// ParseTableComment takes the COMMENT clause.
void TQRDDDLCreateView::ParseSelectText() {
    std::u16string_view select = LLex->TokenSource(Token);
    FSelectStatement = select.empty() ? Token.Text : std::u16string(select);
    FWithCheckOption = false;
    TToken last = Token;
    const auto advance = [&](int32_t Code) {
        last = Token;
        if (!GetNextToken()) RaiseQRDError(Code, query_msg::UnexpectedEnd, {last.LineNum, last.ColumnNum});
    };
    // The result needs no test: the loop relies on Token becoming tktNone once the command has no
    // more words.
    GetNextToken();
    while (Token.TokenType != tktNone) {
        if (ParseTableComment()) return;
        // WITH may open the check option or belong to the query, so the words are held back until
        // that is known. WITH CHECK OPTION sets the flag and leaves nothing in the text; WITH
        // CHECK followed by another word puts all three tokens back in order.
        if (IsReservedWord(Token, rwWITH)) {
            const TToken with = Token;
            advance(12596);
            if (IsReservedWord(Token, rwCHECK)) {
                const TToken check = Token;
                advance(12597);
                if (IsReservedWord(Token, rwOPTION)) {
                    FWithCheckOption = true;
                } else {
                    AppendToken(with);
                    AppendToken(check);
                    AppendToken(Token);
                }
            } else {
                AppendToken(with);
                AppendToken(Token);
            }
        } else {
            AppendToken(Token);
        }
        GetNextToken();
    }
}

void TQRDDDLCreateView::ExecSQL(bool, bool, bool&) {
    TQRDBaseSession* session = FDatabaseParams.Session;
    if (session == nullptr) RaiseQRDError(12598, query_msg::NilPointer);
    // With IF NOT EXISTS, a name already in use ends the statement quietly and changes nothing.
    if (FIfNotExists && session->TableExists(TableName)) return;
    // The check option was cut out of the query text during parsing, so its flag has to travel
    // beside it.
    session->CreateView(TableName, FSelectStatement, FColumnNames.get(), FWithCheckOption, FComment);
}

// ---- DROP VIEW ------------------------------------------------------------------------------

TQRDDDLDropView::TQRDDDLDropView(TQRDLexer* Lexer, const TQRDSQLDatabaseParams& aDatabaseParams,
                                 TQRDStoredFunctionBase* aStoredFunction)
    : TQRDDDLTableManipulation(Lexer, aDatabaseParams, aStoredFunction) {
    StartParse();
}

std::unique_ptr<TQRDSQLCommand> TQRDDDLDropView::CreateCopy() const {
    return std::make_unique<TQRDDDLDropView>(nullptr, FDatabaseParams, LStoredFunction);
}

// The cast is unchecked here as well: Source must be a TQRDDDLDropView.
void TQRDDDLDropView::Assign(const TQRDSQLCommand* Source) {
    TQRDDDLTableManipulation::Assign(Source);
    FCascade = static_cast<const TQRDDDLDropView&>(*Source).FCascade;
}

void TQRDDDLDropView::Parse() {
    GetCurrentToken();
    if (!GetNextToken()) RaiseQRDError(12601, query_msg::BlankCommand);
    FCascade = false;
    if (IsReservedWord(Token, rwIF)) {
        TToken last = Token;
        if (!GetNextToken()) RaiseQRDError(30161, query_msg::UnexpectedEnd, {last.LineNum, last.ColumnNum});
        if (!IsReservedWord(Token, rwEXISTS)) RaiseExpected(12602, u"EXISTS");
        last = Token;
        if (!GetNextToken()) RaiseQRDError(30161, query_msg::UnexpectedEnd, {last.LineNum, last.ColumnNum});
    }
    if (!IsNameToken(Token)) RaiseAtToken(12604, MsgViewNameExpected);
    TableName = Token.Text;
    // The name may be the last word, so running out of tokens is no error at this point.
    GetNextToken();
    if (IsReservedWord(Token, rwCASCADE)) {
        FCascade = true;
        GetNextToken();
    } else if (IsReservedWord(Token, rwRESTRICT)) {
        // RESTRICT means the same as writing neither word: FCascade stays false.
        GetNextToken();
    }
    TQRDDDLTableManipulation::Parse();
}

void TQRDDDLDropView::ExecSQL(bool, bool, bool&) {
    TQRDBaseSession* session = FDatabaseParams.Session;
    if (session == nullptr) RaiseQRDError(12605, query_msg::NilPointer);
    session->DropView(TableName, FCascade);
}

// ---- Dispatch ---------------------------------------------------------------------------------

std::unique_ptr<TQRDSQLCommand> ParseViewStatement(TReservedWord FirstWord, TQRDLexer& Lexer, TToken& Token,
                                                   const TQRDSQLDatabaseParams& Params,
                                                   TQRDStoredFunctionBase* StoredFunction) {
    // Nothing has been read when null comes back, so the caller can still try other statements.
    // The constructors parse at once, so a syntax error leaves here as an exception and not as
    // null.
    if (!IsReservedWord(Token, rwVIEW)) return nullptr;
    if (FirstWord == rwCREATE) return std::make_unique<TQRDDDLCreateView>(&Lexer, Params, StoredFunction);
    if (FirstWord == rwDROP) return std::make_unique<TQRDDDLDropView>(&Lexer, Params, StoredFunction);
    return nullptr;
}

}  // namespace qrd
