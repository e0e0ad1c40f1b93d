// The primaries of the expression grammar: literals, parameters, stored-function
// calls, variables, field references and sub-queries.

#include <algorithm>
#include <optional>

#include "platform/text/Errors.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "qrd/expressions/QRDExprParserImpl.h"
#include "qrd/expressions/QRDParseNesting.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

// Turns one operand of an expression into a tree node by trying each kind of operand in a fixed
// order. A parser that does not recognise the current token returns null, moving back first if it
// had read ahead, and ParsePrimary goes on to the next kind. Stored-function calls, variables and
// sub-queries are built through creators in ExprLinks(), and an empty creator raises
// EAbstractError. Nesting is limited by guards held while inner text is parsed, with sub-queries
// also counted per thread.
constexpr int32_t MaxNestedSubQueries = QRDMaxNestedSubQueries;
// The count lives outside the parser object, so parsers that run inside one another on a thread
// share it. CreateSubQuery raises and lowers it, and OpenSubQueryLevels reports it.
thread_local int32_t SubQueryNesting = 0;

// Words that spell operators are never names.
bool IsOperatorText(std::u16string_view Text) {
    // The first character decides: "<=" is caught by its "<". An empty text is not an operator.
    return !Text.empty() && std::u16string_view(u"=<>!|&^~+-*/%,?").find(Text[0]) != std::u16string_view::npos;
}

// A token that may name a stored function: a word, a keyword or a bracketed or
// back-quoted name. A quoted string is always a literal.
bool IsFunctionNameToken(const TToken& Token) {
    switch (Token.TokenType) {
        case tktString:
            // Operators can carry the same token type as plain words, so the text has to be
            // checked as well.
            return !IsOperatorText(Token.Text);
        case tktReservedWord: case tktBracketedString: case tktBackQuotedString:
            return true;
        default:
            return false;
    }
}

// The value of a text of 1 to 18 decimal digits, which always fits 64 bits; false
// for any other text (longer, signed, hexadecimal, with a point or an exponent).
bool ShortDecimal(std::u16string_view Text, int64_t& Value) {
    // Eighteen nines stay below the 64-bit maximum of 9223372036854775807, while 19 digits may
    // not. Leading zeros count towards the length. Value is written only on success, so a refused
    // text leaves the caller's variable untouched.
    if (Text.empty() || Text.size() > 18) return false;
    int64_t value = 0;
    for (char16_t c : Text) {
        if (c < u'0' || c > u'9') return false;
        // For "407" the value runs 4, then 4 * 10 + 0 = 40, then 40 * 10 + 7 = 407.
        value = value * 10 + (c - u'0');
    }
    Value = value;
    return true;
}

}  // namespace

int32_t OpenSubQueryLevels() { return SubQueryNesting; }

// Only peeks, so the opening parenthesis is still the current token when CreateSubQuery takes
// over. "(a + b)" gives false, and so does "((SELECT", because SELECT must come directly after the
// first parenthesis.
bool TQRDExpressionParser::IsSubQueryAhead() {
    if (Token->TokenType != tktLeftParenthesis) return false;
    const TToken* next = LookNext();
    return next != nullptr && IsReservedWord(*next, rwSELECT);
}

// The order decides which reading wins. Inside a stored function a name that is both a parameter
// and a column becomes the variable, because ParseVariable runs before ParseFieldReference. A name
// followed by "(" is refused as a field, which leaves it to the function parsers further down.
// ParseCast comes last, and its result is returned whatever it is.
TQRDExprNodePtr TQRDExpressionParser::ParsePrimary() {
    Current();
    if (IsWord(rwNULL)) {
        auto node = std::make_unique<TQRDExprNodeConst>(&E);
        node->Value.Clear(bftSignedInt32);
        Next();
        return node;
    }
    if (IsWord(rwTRUE) || IsWord(rwFALSE)) {
        auto node = std::make_unique<TQRDExprNodeConst>(&E);
        node->Value.SetDataType(bftLogical);
        // The word is tested again before Next(), since afterwards Token no longer stands on TRUE
        // or FALSE.
        node->Value.SetAsBoolean(IsWord(rwTRUE));
        Next();
        return node;
    }
    if (IsWord(rwEXISTS)) return ParseExists(false);
    if (TQRDExprNodePtr node = ParseNullFunctions()) return node;
    if (Token->TokenType == tktInt || Token->TokenType == tktFloat) return ParseConstant();
    // The result is returned even when it is null, so a parameter without a value is not tried as
    // any later kind of operand.
    if (Token->TokenType == tktParameter) return ParseParameter();
    if (TQRDExprNodePtr call = ParseStoredFunctionCall()) return call;
    if (TQRDExprNodePtr variable = ParseVariable()) return variable;
    if (TQRDExprNodePtr field = ParseFieldReference()) return field;
    if (IsSubQueryAhead()) return CreateSubQuery(doSubQuery, false, nullptr, doEQ);
    if (TQRDExprNodePtr node = ParseNumericFunctions()) return node;
    if (TQRDExprNodePtr node = ParsePosition()) return node;
    if (TQRDExprNodePtr node = ParseLength()) return node;
    if (TQRDExprNodePtr node = ParseLastAutoinc()) return node;
    if (Token->TokenType == tktQuotedString) {
        auto node = std::make_unique<TQRDExprNodeConst>(&E);
        node->Value.SetDataType(bftWideVarchar);
        node->Value.SetAsWideString(Token->Text);
        // An empty literal is cleared the same way as the NULL literal above, but with a text type
        // instead of an integer one.
        if (Token->Text.empty()) node->Value.Clear(bftWideVarchar);
        node->Value.ConvertWideStringToAnsiStringIfNotUnicode();
        Next();
        return node;
    }
    if (TQRDExprNodePtr node = ParseStringFunctions()) return node;
    if (TQRDExprNodePtr node = ParseDateFunctions()) return node;
    if (TQRDExprNodePtr node = ParseToBLOB()) return node;
    return ParseCast();
}

// Short integers take the direct route through ShortDecimal. Longer or otherwise written integers
// and all floating-point tokens go through a text variant that is cast to the target type.
TQRDExprNodePtr TQRDExpressionParser::ParseConstant() {
    int64_t value = 0;
    if (Token->TokenType == tktInt && ShortDecimal(Token->Text, value)) {
        // The value the text would cast to, read straight from its digits.
        uint8_t bytes[8];
        // The value has no sign here, so the conversion to unsigned changes nothing. 258 is stored
        // as the bytes 02 01 followed by six zeros.
        WriteUInt64LE(bytes, static_cast<uint64_t>(value));
        auto node = std::make_unique<TQRDExprNodeConst>(&E);
        node->Value.SetData(bytes, 8, bftSignedInt64, true);
        Next();
        return node;
    }
    TQRDVariant text(bftWideVarchar);
    text.SetAsWideString(Token->Text);
    text.Cast(Token->TokenType == tktInt ? bftSignedInt64 : bftDouble);
    auto node = std::make_unique<TQRDExprNodeConst>(&E);
    node->Value.Assign(&text, true, true);
    Next();
    return node;
}

// The magnitude 9223372036854775808 is one more than a positive 64-bit integer can hold, so it
// cannot be parsed first and negated later. The bit pattern with only the top bit set is
// -9223372036854775808 in two's complement. The current token is consumed without being examined,
// so the caller must already have matched the number and its minus sign.
TQRDExprNodePtr TQRDExpressionParser::ParseSmallestInt64() {
    uint8_t bytes[8];
    WriteUInt64LE(bytes, uint64_t{1} << 63);
    auto node = std::make_unique<TQRDExprNodeConst>(&E);
    node->Value.SetData(bytes, 8, bftSignedInt64, true);
    Next();
    return node;
}

TQRDExprNodePtr TQRDExpressionParser::ParseParameter() {
    if (Token->ParamValue == nullptr) return nullptr;  // no list, no operand
    auto node = std::make_unique<TQRDExprNodeConst>(&E);
    node->Value.Assign(Token->ParamValue, true, true);
    if (node->Value.IsWideStringDataType()) node->Value.ConvertWideStringToAnsiStringIfNotUnicode();
    node->SetIsParameter(true);
    // The checksum comes from the token's text, so it is taken before Next() moves on.
    node->SetParamCRC(GetNameCRC(Token->Text, true));
    Next();
    return node;
}

TQRDExprNodePtr TQRDExpressionParser::ParseStoredFunctionCall() {
    // The cast is repeated only when the session pointer changes, not for every name parsed. A
    // session of another class leaves FLocalSession null, and then no name is taken as a stored
    // function.
    if (E.LSession != FSessionSeen) {
        FSessionSeen = E.LSession;
        FLocalSession = dynamic_cast<TQRDLocalSession*>(E.LSession);
    }
    TQRDLocalSession* session = FLocalSession;
    if (session == nullptr || !IsFunctionNameToken(*Token)) return nullptr;
    const TToken* look = LookNext();
    if (look != nullptr && look->TokenType == tktDot) return nullptr;  // a table's name: t.a
    // The catalog call below may move the lexer, and this number is what Restore needs to bring
    // the parser back when the name is not a function.
    const int32_t start = Lex.GetCurrentTokenNo();
    // An argument list is one more nesting level; the arguments' parses count on
    // from it.
    std::optional<NestingGuard> nesting;
    // The guard lasts until the method returns, so it covers the parsing of the arguments. A name
    // without a parenthesis adds no level.
    if (look != nullptr && look->TokenType == tktLeftParenthesis) nesting.emplace(*this);
    // The catalog reads and moves the token it is given: the expression's own copy.
    if (Token != &E.Token) E.Token = *Token;
    Token = &E.Token;
    TQRDExpressions* parsed = nullptr;
    TQRDStoredFunction* function = session->ParseStoredFunctionParams(&Lex, E.LStoredFunction, E.Token, parsed);
    // Ownership is taken before the null check, so arguments are freed on the early return as
    // well.
    std::unique_ptr<TQRDExpressions> arguments(parsed);
    if (function == nullptr) {
        Restore(start);
        return nullptr;
    }
    Current();
    int32_t argumentHeight = 0;
    if (arguments) {
        // The arguments are separate expressions, so their height is gathered here and handed to
        // Checked. Arguments of height 1, 4 and 2 give 4.
        for (int32_t i = 0; i < arguments->Count(); ++i)
            argumentHeight = std::max(argumentHeight, HeightOf(arguments->Items(i)->RootExprNode()));
    }
    auto& creator = ExprLinks().StoredFunctionCallCreator;
    if (!creator) throw platform::EAbstractError("TQRDExprNodeStoredFunction", "Create");
    return Checked(creator(&E, function->FunctionName(), std::move(arguments)), argumentHeight);
}

TQRDExprNodePtr TQRDExpressionParser::ParseVariable() {
    if (Token->TokenType != tktString && !IsWord(rwRESULT)) return nullptr;
    // A name starting with "@" needs no lookup: it goes to the creator with a null function and
    // index -1. Other names must be found among the parameters of the current stored function, or
    // the token is left for ParseFieldReference.
    const bool session = Token->TokenType == tktString && !Token->Text.empty() && Token->Text[0] == u'@';
    int32_t index = -1;
    TQRDStoredFunctionBase* function = nullptr;
    if (!session) {
        if (E.LStoredFunction == nullptr) return nullptr;
        function = E.LStoredFunction;
        index = IsWord(rwRESULT) ? function->GetParamIndex(u"RESULT") : function->GetParamIndex(Token->Text);
        if (index < 0) return nullptr;
    }
    auto& creator = ExprLinks().VariableCreator;
    if (!creator) throw platform::EAbstractError("TQRDExprNodeVariable", "Create");
    // The name is copied because Next() changes what Token refers to.
    const std::u16string name = Token->Text;
    Next();
    return creator(&E, name, function, index);
}

TQRDExprNodePtr TQRDExpressionParser::ParseFieldReference() {
    const int32_t start = Lex.GetCurrentTokenNo();
    // A name token lies in the command, which stays as it is while the name is read.
    const TToken& first = *Token;
    const bool nameToken = (first.TokenType == tktString && !IsOperatorText(first.Text)) ||
                           first.TokenType == tktBracketedString || first.TokenType == tktBackQuotedString;
    const TToken* look = LookNext();
    const bool dotted = look != nullptr && look->TokenType == tktDot;
    // A reserved word counts as a table name only when a dot follows it. On its own it is left to
    // the other parsers.
    if (!nameToken && !(dotted && first.TokenType == tktReservedWord)) return nullptr;
    std::u16string_view table;
    std::u16string_view field = first.Text;
    if (dotted) {
        Next();
        Next();
        // t.* names every column of t (a select-list item).
        const bool allColumns = Token->TokenType != tktQuotedString && Token->Text == u"*";
        const bool fieldToken = (Token->TokenType == tktString && !IsOperatorText(Token->Text)) ||
                                Token->TokenType == tktBracketedString || Token->TokenType == tktBackQuotedString ||
                                allColumns;
        if (!fieldToken) {
            // Two tokens have been consumed by now, the table name and the dot, so returning null
            // requires going back to the first.
            Restore(start);
            return nullptr;
        }
        table = first.Text;
        field = Token->Text;
    }
    look = LookNext();
    if (look != nullptr && look->TokenType == tktLeftParenthesis) {
        Restore(start);
        return nullptr;  // a function call, not a field
    }
    TQRDCursor* cursor = E.LCursor;
    std::unique_ptr<TQRDExprNodeField> node;
    // Repeated references to one column reuse the name and binding of the last field parsed.
    // Cursor, field and table must all match as written, so "a" and "t.a" do not share an entry.
    // Without a cursor there is nothing to reuse, and the entry is left alone.
    if (cursor != nullptr && FFieldSeen.Cursor() == cursor && FFieldSeen.FieldName() == field &&
        FFieldSeen.TableName() == table) {
        node = std::make_unique<TQRDExprNodeField>(&E, FFieldSeen);
    } else {
        node = std::make_unique<TQRDExprNodeField>(&E, cursor, field, table);
        if (cursor != nullptr) FFieldSeen.TakeNameAndBinding(*node);
    }
    Next();
    return node;
}

// Expects to stand on EXISTS, which it consumes. "(SELECT" must follow or an error is raised.
// Negated is passed on as the node's NOT flag.
TQRDExprNodePtr TQRDExpressionParser::ParseExists(bool Negated) {
    Next();
    if (!IsSubQueryAhead()) RaiseExpected(12527);
    return CreateSubQuery(doSubQueryEXISTS, Negated, nullptr, doEQ);
}

TQRDExprNodePtr TQRDExpressionParser::CreateSubQuery(TQRDDataOperator Op, bool NotFlag, TQRDExprNodePtr Source,
                                                     TQRDDataOperator CompareOp) {
    auto& creator = ExprLinks().SubQueryCreator;
    if (!creator) throw platform::EAbstractError("TQRDExprNodeSubQuery", "Create");
    Current();
    // The parenthesis is optional. When one was opened here, the matching one is demanded after
    // the sub-query.
    const bool opened = Token->TokenType == tktLeftParenthesis;
    // The test comes before the count is raised, so exactly MaxNestedSubQueries levels may be open
    // and the next one fails. The error leaves the counter as it was.
    if (SubQueryNesting >= MaxNestedSubQueries) {
        RaiseQRDErrorText(12534, u"Expression is nested too deeply (more than %d levels) at line %d, column %d",
                          {MaxNestedSubQueries, Token->LineNum, Token->ColumnNum});
    }
    // The destructor lowers the count even when parsing the sub-query throws. Otherwise a failed
    // parse would leave fewer levels for later ones on the same thread.
    struct Count {
        Count() { ++SubQueryNesting; }
        ~Count() { --SubQueryNesting; }
    } count;
    // A sub-query also uses up a level of the general nesting limit, next to its own.
    NestingGuard nesting(*this);
    if (opened) Next();
    TQRDSQLDatabaseParams params;
    params.Session = E.LSession;
    params.ParamsSet = true;
    params.DatabaseName = E.FDatabaseName;
    params.SessionName = E.FSessionName;
    params.InMemory = E.FInMemory;
    params.RequestLive = true;
    params.Params = E.FParams;
    params.CaseInsensitive = false;
    // Source, the left operand if there is one, now belongs to the new node. The creator reads
    // from the same lexer, so parsing resumes where the sub-query ended.
    TQRDExprNodePtr node = creator(params, Lex, &E, Op, NotFlag, std::move(Source), CompareOp);
    Current();
    if (opened) {
        if (Token->TokenType != tktRightParenthesis) RaiseRightParenthesisExpected();
        Next();
    }
    return Checked(std::move(node));
}

}  // namespace qrd
