// The parser of stored-function definitions (CREATE FUNCTION and CREATE PROCEDURE
// texts) and of the argument lists of calls.

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/text/CaseMap.h"
#include "platform/text/NumberText.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/query/QRDQueryMessages.h"
#include "qrd/query/QRDSQLCommand.h"
#include "qrd/query/QRDSQLProcedural.h"
#include "qrd/query/QRDSQLProcessor.h"
#include "qrd/query/QRDStoredFunctions.h"

namespace qrd {

namespace {

constexpr int32_t MsgFunctionNameExpected = 64850;  // "Error - function name expected at line %d, column %d"
constexpr int32_t MsgInvalidTokenType = 64871;
constexpr int32_t MsgTypeExpected = 64873;
constexpr int32_t MsgSizeExpected = 64874;
constexpr int32_t MsgDefaultExpected = 64875;
constexpr int32_t MsgResultTypeExpected = 64876;
constexpr int32_t MsgResultSizeExpected = 64877;
constexpr int32_t MsgRedeclared = 64879;
constexpr int32_t MsgRightParenthesisNotFound = 64872;
constexpr int32_t MsgCloseParenthesisExpected = 64700;  // "')' symbol expected, but '%s' found at …"
constexpr int32_t MsgBodyExpected = 64851;
constexpr int32_t MsgMissingEnd = 64878;
constexpr int32_t MsgCannotParseCommand = 64845;
constexpr int32_t MsgArgumentsTerminated = 64854;
constexpr int32_t MsgCommaOrParenthesisExpected = 64856;
constexpr int32_t MsgMissingParameter = 64855;
constexpr int32_t MsgInvalidParamCount = 64859;

// The functions whose definitions this thread is parsing, innermost last: a call of
// one of them parses against its variables and runs by name.
thread_local std::vector<TQRDSQLStoredFunction*> UnderDefinition;

// Ties the entry in UnderDefinition to a scope: a body that fails to parse leaves by exception,
// and the destructor still takes the function off. A copy would pop a second time, hence no
// copying. The list does not own the functions.
class TUnderDefinition {
public:
    explicit TUnderDefinition(TQRDSQLStoredFunction* Function) { UnderDefinition.push_back(Function); }
    ~TUnderDefinition() { UnderDefinition.pop_back(); }
    TUnderDefinition(const TUnderDefinition&) = delete;
    TUnderDefinition& operator=(const TUnderDefinition&) = delete;
};

// The lexer delivers signs such as ":" as tktString. Testing the type as well keeps a quoted ':'
// in the script from matching.
bool IsText(const TToken& Token, std::u16string_view Text) {
    return Token.TokenType == tktString && Token.Text == Text;
}

[[noreturn]] void RaiseEndAt(int32_t Code, const TToken& Token) {
    RaiseQRDError(Code, query_msg::UnexpectedEnd, {Token.LineNum, Token.ColumnNum});
}

[[noreturn]] void RaiseAt(int32_t Code, int32_t MessageId, const TToken& Token) {
    RaiseQRDError(Code, MessageId, {Token.Text, Token.LineNum, Token.ColumnNum});
}

[[noreturn]] void RaiseExpectedAt(int32_t Code, std::u16string_view Expected, const TToken& Token) {
    RaiseQRDError(Code, query_msg::TokenExpected, {Expected, Token.Text, Token.LineNum, Token.ColumnNum});
}

// TokenTypeNames is indexed by the token type itself, so its order has to follow that of the token
// types.
[[noreturn]] void RaiseKindAt(int32_t Code, const TToken& Token) {
    RaiseQRDError(Code, MsgInvalidTokenType,
                  {TokenTypeNames[Token.TokenType], Token.Text, Token.LineNum, Token.ColumnNum});
}

// The walk over one definition's tokens.
class TDefinitionParser {
public:
    // Both are references to the caller's objects: each token read here also becomes the caller's
    // Token, which InternalParseStoredFunction uses for its own tests and error positions.
    TDefinitionParser(TQRDLexer& Lexer, TToken& Token) : Lex(Lexer), Tok(Token) {}

    // Moves within the command; false (the token kept) at its end.
    bool Next() {
        // Read into a local first, so that at the end of a command Tok still holds the last real
        // token, whose line and column the errors quote.
        TToken next;
        if (!Lex.GetNextToken(next)) return false;
        Tok = next;
        return true;
    }
    bool Current() { return Lex.GetCurrentToken(Tok); }

    void ParseCreateKeywords() {
        if (!IsReservedWord(Tok, rwCREATE)) RaiseExpectedAt(12023, QRDReservedWordText(rwCREATE), Tok);
        if (!Next()) RaiseEndAt(12024, Tok);
        // Tok stays on this word; ParseFunctionName begins by moving past it.
        if (!IsReservedWord(Tok, rwFUNCTION) && !IsReservedWord(Tok, rwPROCEDURE))
            RaiseExpectedAt(12025, QRDReservedWordText(rwFUNCTION), Tok);
    }

    std::u16string ParseFunctionName() {
        if (!Next()) RaiseQRDError(12026, MsgFunctionNameExpected, {Tok.LineNum, Tok.ColumnNum});
        if (!IsNameToken(Tok)) RaiseKindAt(12027, Tok);
        return Tok.Text;
    }

    // Looks ahead before moving, so a type without a size leaves Tok on the type's name and the
    // next "," or ")" unread for ParseDeclarations. For VARCHAR(20) it returns 20 and leaves Tok
    // on the inner ")", so that pair never enters the caller's count of parentheses.
    int32_t ParseTypeSize() {
        TToken next;
        if (!Lex.LookNextToken(next) || next.TokenType != tktLeftParenthesis) return 0;
        Next();
        if (!Next()) RaiseAt(12033, MsgSizeExpected, Tok);
        if (Tok.TokenType != tktInt) RaiseAt(12034, MsgSizeExpected, Tok);
        int64_t size = 0;
        // A size that cannot be read or does not fit in 32 bits becomes 0, the same as no size:
        // 3000000000 gives 0.
        if (!platform::TryTextToInt64(Tok.Text, size) || size < 0 || size > INT32_MAX) size = 0;
        if (!Next()) RaiseAt(12035, MsgCloseParenthesisExpected, Tok);
        if (Tok.TokenType != tktRightParenthesis) RaiseAt(12036, MsgCloseParenthesisExpected, Tok);
        return static_cast<int32_t>(size);
    }

    // Null means that no "=" follows, and then nothing has been read. Only a single literal is
    // accepted, and it is kept as wide text whatever its kind: after "INTEGER = 5" the value is
    // the text "5", which AddDeclaredVariables casts later.
    std::unique_ptr<TQRDVariant> ParseDefaultValue() {
        TToken next;
        if (!Lex.LookNextToken(next) || next.Text != u"=") return nullptr;
        Next();
        if (!Next()) RaiseAt(12038, MsgDefaultExpected, Tok);
        if (Tok.TokenType != tktQuotedString && Tok.TokenType != tktInt && Tok.TokenType != tktFloat)
            RaiseAt(12039, MsgDefaultExpected, Tok);
        auto value = std::make_unique<TQRDVariant>(bftWideChar);
        value->SetAsWideString(Tok.Text);
        return value;
    }

    // Gives every waiting name the same type, default and size, then empties Names so that the
    // next declaration starts afresh.
    static void AddDeclaredVariables(std::vector<std::u16string>& Names, TQRDBaseFieldType Type,
                                     TQRDSQLParams& List, const TQRDVariant* Default, int32_t Size) {
        for (const std::u16string& name : Names) {
            // List holds parameters and local variables together, so a variable with the name of a
            // parameter is refused too.
            if (List.FindByNameCRC(GetNameCRC(name, true)) >= 0) RaiseQRDError(12054, MsgRedeclared, {name});
            TQRDSQLParam* entry = List.AddCreated();
            if (Default != nullptr) {
                entry->Assign(Default, true, false);
                // The default arrives as text, so text types need no cast, and an unknown type
                // gives nothing to cast to. For an INTEGER with default "5" the types differ and
                // the entry is converted.
                if (Type != bftUnknown && Type != Default->DataType() && !IsStringFieldType(Type) &&
                    !IsWideStringFieldType(Type))
                    entry->Cast(Type);
            } else {
                // The declared type plays no part on this path. ParseStoredFunctionCall later
                // takes a parameter of unknown type as one that has no default.
                entry->SetNull();
            }
            entry->SetName(name);
            if (Size > 0) entry->SetMaxStrLen(Size);
        }
        Names.clear();
    }

    // Serves two lists. In ParamMode it reads the parameters, from "(" to the matching ")";
    // otherwise it reads the VAR section up to BEGIN. Both append to the same List, parameters
    // first, and the caller takes the parameter count between the two calls. List is created with
    // the first declaration and stays null when there is none.
    void ParseDeclarations(bool ParamMode, std::unique_ptr<TQRDSQLParams>& List) {
        int32_t left = 0;
        int32_t right = 0;
        if (ParamMode) {
            // A header without parentheses goes straight to its result type; the token is left for
            // ParseResultType.
            if (IsText(Tok, u":") || Tok.TokenType == tktParameter) return;
            if (Tok.TokenType != tktLeftParenthesis) RaiseAt(12028, query_msg::OpenParenthesisExpected, Tok);
            left = 1;
        } else {
            // Without a VAR section Tok is already where ParseFunctionBody starts.
            if (IsReservedWord(Tok, rwBEGIN)) return;
            if (!IsReservedWord(Tok, rwVAR)) RaiseExpectedAt(12044, QRDReservedWordText(rwVAR), Tok);
        }
        std::vector<std::u16string> pending;
        bool expectName = true;
        bool expectType = false;
        // The opening parenthesis was counted on entry as left = 1, so "(a: INTEGER)" ends when
        // its ")" makes right 1 as well.
        while (ParamMode ? left != right : !IsReservedWord(Tok, rwBEGIN)) {
            // The list can span several of the lexer's commands: when one runs out, reading goes
            // on with the first token of the next. An empty command is skipped, and only the end
            // of the script breaks the loop.
            if (!Next()) {
                if (!Lex.GetNextCommand()) break;
                if (!Current()) continue;
            }
            // Tested again after the move, because BEGIN would otherwise fall into the name branch
            // below and raise as a token of the wrong kind.
            if (!ParamMode && IsReservedWord(Tok, rwBEGIN)) break;
            if (Tok.TokenType == tktLeftParenthesis) {
                ++left;
            } else if (Tok.TokenType == tktRightParenthesis) {
                ++right;
            } else if (Tok.TokenType == tktComma) {
            } else if (IsText(Tok, u":")) {
                // From here to the type, words are no longer taken as names; the type switches the
                // flags back.
                expectName = false;
                expectType = true;
            } else if (expectName && Tok.TokenType != tktParameter) {
                if (Tok.TokenType != tktString) RaiseKindAt(12030, Tok);
                // Names wait until their type is known: "a, b: INTEGER" collects a and b, then
                // declares both as INTEGER.
                pending.push_back(Tok.Text);
            } else {
                // Reached after a ":" or directly on a tktParameter, which stands for colon and
                // type name in one token. A type name may also be one of the lexer's reserved
                // words, so that kind is let through.
                if (Tok.TokenType != tktString && Tok.TokenType != tktParameter && Tok.TokenType != tktReservedWord)
                    RaiseAt(12031, MsgTypeExpected, Tok);
                // An unknown type name is not refused here, unlike in ParseResultType; it goes on
                // as bftUnknown and only means that a default is not cast.
                const TQRDBaseFieldType type = SQLNameToBaseFieldType(Tok.Text);
                const int32_t size = ParseTypeSize();
                std::unique_ptr<TQRDVariant> defaultValue = ParseDefaultValue();
                if (!List) List = std::make_unique<TQRDSQLParams>();
                AddDeclaredVariables(pending, type, *List, defaultValue.get(), size);
                expectName = true;
                expectType = false;
            }
        }
        // Parentheses are still open here only when the script ran out. If reading stopped while a
        // name was expected, the ":" is reported; if it stopped between a ":" and its type, the
        // next test reports the parentheses with both counts.
        if (ParamMode && expectName && left != right)
            RaiseExpectedAt(12032, u":", Tok);
        if (ParamMode && left != right)
            RaiseQRDError(12029, MsgRightParenthesisNotFound, {Tok.Text, Tok.LineNum, Tok.ColumnNum, left, right});
        // A ":" was read but no type came before the list ended, as in "(a :)". The names are
        // still declared, untyped and null.
        if (expectType) {
            if (!List) List = std::make_unique<TQRDSQLParams>();
            AddDeclaredVariables(pending, bftUnknown, *List, nullptr, 0);
        }
        // Names never followed by a type declare nothing.
    }

    // Takes the colon and type as two tokens or as one tktParameter. After the type, the header
    // may hold only a size in parentheses, and anything after the ")" raises.
    void ParseResultType(TQRDBaseFieldType& Type, int32_t& Size) {
        Type = bftUnknown;
        Size = 0;
        if (IsText(Tok, u":") || Tok.TokenType == tktParameter) {
            if (IsText(Tok, u":") && !Next()) RaiseEndAt(12040, Tok);
            // Handled before the type lookup and compared in upper case, so "guid" works too. The
            // result is then text of 38 characters, and the early return skips the default length
            // below.
            if (platform::UpperCaseWide(Tok.Text) == u"GUID") {
                Type = bftChar;
                Size = 38;
                Next();
                return;
            }
            Type = SQLNameToBaseFieldType(Tok.Text);
            if (Type == bftUnknown) RaiseAt(12041, MsgResultTypeExpected, Tok);
            // The end of the header right after the type is fine; any further token has to open a
            // size.
            if (Next()) {
                if (Tok.TokenType != tktLeftParenthesis) RaiseAt(12064, query_msg::OpenParenthesisExpected, Tok);
                if (!Next() || Tok.TokenType != tktInt) RaiseAt(12042, MsgResultSizeExpected, Tok);
                int64_t size = 0;
                if (!platform::TryTextToInt64(Tok.Text, size) || size < 0 || size > INT32_MAX) size = 0;
                Size = static_cast<int32_t>(size);
                if (!Next() || Tok.TokenType != tktRightParenthesis)
                    RaiseAt(12065, MsgCloseParenthesisExpected, Tok);
                if (Next()) RaiseAt(12043, query_msg::UnexpectedToken, Tok);
            }
        } else {
            // No result part: the header has nothing more to say.
            RaiseAt(12061, query_msg::UnexpectedToken, Tok);
        }
        // A text result always gets a length: no size, a size of 0 and one that was out of range
        // above all end as 1024.
        if ((IsStringFieldType(Type) || IsWideStringFieldType(Type)) && Size <= 0) Size = 1024;
    }

    // Moves to the first token of the next command; false at the end of the script.
    bool NextCommand() { return Lex.GetNextCommand() && Current(); }

    // Each statement of the body is a lexer command of its own, parsed in turn and appended to the
    // function's command list in script order. The function must already be in UnderDefinition, so
    // that a call of itself inside the body is found.
    void ParseFunctionBody(TQRDBaseSession* Session, TQRDSQLStoredFunction& Function) {
        if (!IsReservedWord(Tok, rwBEGIN)) RaiseExpectedAt(12048, QRDReservedWordText(rwBEGIN), Tok);
        if (!Next()) RaiseQRDError(12049, MsgBodyExpected, {Tok.LineNum, Tok.ColumnNum});
        std::vector<std::unique_ptr<TQRDSQLCommand>>& commands = Function.Commands();
        // BEGIN directly followed by END is a valid, empty body, and needs no processor.
        if (!IsReservedWord(Tok, rwEND)) {
            TQRDBaseSQLProcessor processor(&Function, Session);
            while (!IsReservedWord(Tok, rwEND)) {
                std::unique_ptr<TQRDSQLCommand> statement = processor.ParseSQLCommand(Lex, Tok);
                if (!statement) RaiseAt(12238, MsgCannotParseCommand, Tok);
                // The statement's parser may stop before the end of its command; words left over
                // are refused here and not silently dropped.
                RaiseIfTokenLeft(Lex);
                commands.push_back(std::move(statement));
                // After each statement another command has to follow, if only the one that starts
                // with END. A script that stops here has no END.
                if (!Lex.GetNextCommand()) RaiseQRDError(12052, MsgMissingEnd, {Tok.LineNum, Tok.ColumnNum});
                if (!Current()) RaiseQRDError(12053, MsgMissingEnd, {Tok.LineNum, Tok.ColumnNum});
            }
        }
        // The definition ends with its END: the lexer moves past it.
        TToken end;
        Lex.GetNextToken(end);
    }

    TQRDLexer& Lex;
    TToken& Tok;
};

}  // namespace

// Relies on the lexer having moved past the last token once a statement is fully read:
// GetCurrentToken then gives false and nothing is raised.
void RaiseIfTokenLeft(TQRDLexer& Lexer) {
    TToken rest;
    if (Lexer.GetCurrentToken(rest))
        RaiseQRDErrorText(12616, query_msg::TextUnexpectedToken, {rest.Text, rest.LineNum, rest.ColumnNum});
}

TQRDSQLStoredFunction* FunctionUnderDefinition(std::u16string_view Name) {
    // Searches from the innermost definition outwards, so of two with the same name the inner one
    // is found. Equal checksums do not prove equal names, so the upper-cased texts decide, and the
    // sought name is converted only at the first checksum match.
    if (UnderDefinition.empty()) return nullptr;
    const uint32_t crc = GetNameCRC(Name, true);
    std::u16string upper;
    for (auto it = UnderDefinition.rbegin(); it != UnderDefinition.rend(); ++it) {
        const std::u16string& name = (*it)->FunctionName();
        if (GetNameCRC(name, true) != crc) continue;
        if (upper.empty()) upper = platform::UpperCaseWide(Name);
        if (platform::UpperCaseWide(name) == upper) return *it;
    }
    return nullptr;
}

std::unique_ptr<TQRDSQLStoredFunction> InternalParseStoredFunction(bool StatementMode, TQRDBaseSession* Session,
                                                                   std::u16string& ErrorText,
                                                                   std::u16string& SQLScript, TToken& Token,
                                                                   TQRDLexer& Lexer) {
    // Outside StatementMode the script is read from CREATE on; in StatementMode the caller has
    // already read up to the word before the name. A definition that does not parse comes back as
    // null with the reason in ErrorText, so callers must test the result. Only the
    // unreachable-database error leaves as an exception.
    ErrorText.clear();
    TDefinitionParser p(Lexer, Token);
    std::u16string name;
    std::unique_ptr<TQRDSQLStoredFunction> function;
    std::exception_ptr refused;
    try {
        if (!StatementMode) {
            if (!Lexer.GetNextCommand()) RaiseQRDError(12021, query_msg::BlankCommand);
            if (!p.Current()) RaiseQRDError(12022, query_msg::BlankCommand);
            p.ParseCreateKeywords();
        }
        name = p.ParseFunctionName();
        std::unique_ptr<TQRDSQLParams> list;
        int32_t paramCount = 0;
        TQRDBaseFieldType resultType = bftUnknown;
        int32_t resultSize = 0;
        if (p.Next()) {
            p.ParseDeclarations(true, list);
            // Taken before local variables join the same list: f(a: INTEGER) with a variable b
            // ends with two entries and a parameter count of 1.
            paramCount = list ? list->Count() : 0;
            bool resultPart = true;
            // After a parameter list the result part is optional, so the end of the header is
            // accepted here. Without a list Tok is already on the result part, which must then
            // parse.
            if (Token.TokenType == tktRightParenthesis) resultPart = p.Next();
            if (resultPart) p.ParseResultType(resultType, resultSize);
            // The header is one command of the lexer; the VAR section or BEGIN opens the next one.
            if (!Lexer.GetNextCommand()) RaiseEndAt(12063, Token);
            if (!p.Current()) RaiseEndAt(12066, Token);
            p.ParseDeclarations(false, list);
        } else if (!p.NextCommand()) {
            RaiseQRDError(12062, MsgBodyExpected, {Token.LineNum, Token.ColumnNum});
        }
        // The list now belongs to the function and holds the parameters first, then the variables,
        // so the body can only be parsed after this.
        function = std::make_unique<TQRDSQLStoredFunction>(name, std::move(list), paramCount, resultType, resultSize);
        // From here on a call of the function parses against its own variables.
        TUnderDefinition defining(function.get());
        p.ParseFunctionBody(Session, *function);
    } catch (const EQRDException& e) {
        // A body out of a confined session's reach is refused as such, not as a
        // definition that does not parse.
        if (e.NativeError == query_msg::ErrDatabaseNotReachable) refused = std::current_exception();
        ErrorText = e.Message();
        // A half-parsed function is thrown away, so a non-null result is a complete definition.
        function.reset();
    } catch (const platform::Exception& e) {
        ErrorText = e.Message();
        function.reset();
    }
    WipeWideString(name, false);
    // Both catch blocks fall through to here, so the lexer's saving of the script is ended, and
    // its text handed back, after a failure as well.
    if (StatementMode) SQLScript = Lexer.StopSaveScript(true);
    if (refused) std::rethrow_exception(refused);
    return function;
}

std::unique_ptr<TQRDSQLStoredFunction> CompileStoredFunctionText(TQRDBaseSession* Session,
                                                                 const std::u16string& SQLText,
                                                                 std::u16string& ErrorText) {
    // The text starts at CREATE, so StatementMode is off; script is then never written and only
    // fills the parameter.
    TQRDLexer lexer(SQLText, nullptr);
    TToken token;
    std::u16string script;
    return InternalParseStoredFunction(false, Session, ErrorText, script, token, lexer);
}

// ---- Renaming a definition ---------------------------------------------------------

namespace {

// The position in Text of the character the lexer numbers Line and Column (counted
// from the start of Text, which begins the first command).
size_t PositionOf(const std::u16string& Text, int32_t Line, int32_t Column) {
    int32_t line = 1;
    int32_t column = 1;
    for (size_t i = 0; i < Text.size(); ++i) {
        // A carriage return has the same numbers as the character after it, so it must not be
        // taken as the match.
        if (line == Line && column == Column && Text[i] != u'\r') return i;
        if (Text[i] == u'\n') {
            ++line;
            column = 1;
        } else if (Text[i] != u'\r') {
            ++column;
        }
    }
    // The text's size means that the position was not found; RenameInDefinitionText then changes
    // nothing.
    return Text.size();
}

// The end of the token that starts at Start: a quoted or bracketed name to its closing
// character (a doubled one read as part of it), any other to a blank or a delimiter.
size_t TokenEnd(const std::u16string& Text, size_t Start) {
    if (Start >= Text.size()) return Start;
    const char16_t open = Text[Start];
    const char16_t close = open == u'[' ? u']' : open;
    if (open == u'[' || open == u'\'' || open == u'"' || open == u'`') {
        for (size_t i = Start + 1; i < Text.size(); ++i) {
            if (Text[i] != close) continue;
            // A doubled closing character is skipped as a pair: in "[a]]b]" indexes 2 and 3 are
            // passed over, the "]" at 5 closes, and 6 is returned.
            if (i + 1 < Text.size() && Text[i + 1] == close) {
                ++i;
                continue;
            }
            return i + 1;
        }
        // A name that is never closed reaches to the end of the text.
        return Text.size();
    }
    size_t i = Start;
    // The delimiters matter because a name need not be followed by a blank: "f(a" ends at index 1.
    while (i < Text.size() && !IsWhiteSpaceChar(Text[i]) && Text[i] != u'(' && Text[i] != u';' && Text[i] != u':' &&
           Text[i] != u',')
        ++i;
    return i;
}

// NewName as the lexer reads it back: plain when it is one plain name and no keyword,
// else in brackets with "]" doubled.
std::u16string NameAsWritten(const std::u16string& NewName) {
    // The lexer itself decides whether the name can stand bare: it must yield one command with one
    // tktString token equal to the name. "total" passes; "my func" is two tokens and "END" a
    // reserved word, so both get brackets.
    TQRDLexer lexer(NewName, nullptr);
    TToken token;
    TToken next;
    if (lexer.GetNextCommand() && lexer.GetCurrentToken(token) && !lexer.LookNextToken(next) &&
        token.TokenType == tktString && token.Text == NewName && !lexer.GetNextCommand())
        return NewName;
    std::u16string written = u"[";
    for (char16_t c : NewName) {
        // "a]b" becomes "[a]]b]", the same doubling that TokenEnd steps over.
        written += c;
        if (c == u']') written += u']';
    }
    return written + u"]";
}

}  // namespace

// Replaces only the characters of the name, so spacing, comments and body stay exactly as written.
// A text that does not start with CREATE, FUNCTION or PROCEDURE and a name comes back unchanged,
// without an error.
std::u16string RenameInDefinitionText(const std::u16string& SQLText, const std::u16string& NewName) {
    TQRDLexer lexer(SQLText, nullptr);
    TToken token;
    if (!lexer.GetNextCommand() || !lexer.GetCurrentToken(token) || !IsReservedWord(token, rwCREATE)) return SQLText;
    if (!lexer.GetNextToken(token) || (!IsReservedWord(token, rwFUNCTION) && !IsReservedWord(token, rwPROCEDURE)))
        return SQLText;
    if (!lexer.GetNextToken(token) || !IsNameToken(token)) return SQLText;
    // The lexer gives a line and column, not an offset. The end is measured in the text itself,
    // because a bracketed or quoted name takes more characters there than in the token.
    const size_t start = PositionOf(SQLText, token.LineNum, token.ColumnNum);
    const size_t end = TokenEnd(SQLText, start);
    if (start >= SQLText.size()) return SQLText;
    // For "CREATE FUNCTION f(a: INTEGER)" start is 16 and end 17, so just the "f" is exchanged.
    return SQLText.substr(0, start) + NameAsWritten(NewName) + SQLText.substr(end);
}

// ---- Calls ---------------------------------------------------------------------------

namespace {

// The name of a parsed call, valid until the next call is parsed on the thread.
class TCallName : public TQRDStoredFunction {
public:
    TCallName() : TQRDStoredFunction(u"") {}
    void SetName(const std::u16string& Name) { FFunctionName = Name; }
};

// Entered with the lexer on the function's name, and moved past the call in all three forms: "f",
// "f()" and "f(1, 2)". The first two give null and not an empty list, so callers must test the
// pointer.
std::unique_ptr<TQRDExpressions> ParseCallArguments(TQRDBaseSession* Session, TQRDLexer& Lexer, TToken& Token,
                                                    TQRDStoredFunction* ParentFunction) {
    TToken next;
    if (!Lexer.LookNextToken(next) || next.TokenType != tktLeftParenthesis) {
        // The name stands alone.
        Lexer.GetNextToken(next);
        Lexer.GetCurrentToken(Token);
        return nullptr;
    }
    Lexer.GetNextToken(Token);
    // "()" is handled apart because the loop below parses an argument before it looks for the ")".
    if (Lexer.LookNextToken(next) && next.TokenType == tktRightParenthesis) {
        Lexer.GetNextToken(Token);
        Lexer.GetNextToken(next);
        Lexer.GetCurrentToken(Token);
        return nullptr;
    }
    auto arguments = std::make_unique<TQRDExpressions>();
    // Null when there is no parent or it is of another class; the arguments are then parsed
    // without an enclosing function.
    auto* parent = dynamic_cast<TQRDStoredFunctionBase*>(ParentFunction);
    // Token is the "(" on the first round and a "," on later ones. Each round steps over it, lets
    // the expression read from the same lexer, and looks at where that stopped: in f(1, 2) first
    // at the ",", then at the ")".
    while (Token.TokenType != tktRightParenthesis) {
        if (!Lexer.GetNextToken(next))
            RaiseQRDError(12091, MsgArgumentsTerminated, {Token.LineNum, Token.ColumnNum});
        Token = next;
        TQRDExpression* argument = arguments->AddCreated(Session, nullptr);
        argument->SetStoredFunction(parent);
        argument->ParseForValueExpression(&Lexer);
        if (!Lexer.GetCurrentToken(Token))
            RaiseQRDError(12096, MsgArgumentsTerminated, {Token.LineNum, Token.ColumnNum});
        if (Token.TokenType != tktRightParenthesis && Token.TokenType != tktComma)
            RaiseAt(12098, MsgCommaOrParenthesisExpected, Token);
    }
    Lexer.GetNextToken(next);
    Lexer.GetCurrentToken(Token);
    return arguments;
}

}  // namespace

TQRDStoredFunction* ParseStoredFunctionCall(TQRDStoredFunctionManager& Catalog, TQRDBaseSession* Session,
                                            TQRDLexer& Lexer, TQRDStoredFunction* ParentFunction, TToken& Token,
                                            std::unique_ptr<TQRDExpressions>& Params) {
    // A null result means that the name is no SQL function; the lexer has not moved then, so the
    // caller can give the word another meaning.
    Params.reset();
    // Definitions in progress come before the catalog, so a function that calls itself is bound to
    // the text being parsed, even if the catalog holds one of that name.
    TQRDSQLStoredFunction* function = FunctionUnderDefinition(Token.Text);
    if (function == nullptr)
        function = dynamic_cast<TQRDSQLStoredFunction*>(Catalog.GetStoredFunctionByName(Token.Text, Session));
    if (function == nullptr) return nullptr;
    std::unique_ptr<TQRDExpressions> arguments = ParseCallArguments(Session, Lexer, Token, ParentFunction);
    const int32_t n = arguments ? arguments->Count() : 0;
    const int32_t paramCount = function->ParamCount();
    if (n > paramCount) RaiseQRDError(12119, MsgInvalidParamCount, {function->FunctionName(), n, paramCount});
    // The trailing parameters may be left out if they have a default, which an unknown type rules
    // out. With three parameters and one argument, items 1 and 2 are tested; the message counts
    // from 1, so item 1 is named as parameter 2.
    for (int32_t i = n; i < paramCount; ++i)
        if (function->Params()->Items(i)->DataType() == bftUnknown)
            RaiseQRDError(12097, MsgMissingParameter,
                          {i + 1, function->FunctionName(), paramCount, Token.LineNum, Token.ColumnNum});
    // Handed over only after the checks, so a refused call leaves Params null.
    Params = std::move(arguments);
    // The callers read the function's name only, after the catalog's lock is given
    // back, when a drop may have freed the function: they get the name's carrier.
    static thread_local TCallName carrier;
    // Set last, because the arguments may hold calls that use the same carrier: in f(g(1)) it
    // first holds g, then f.
    carrier.SetName(function->FunctionName());
    return &carrier;
}

}  // namespace qrd
