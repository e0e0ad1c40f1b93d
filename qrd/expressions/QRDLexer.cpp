/*
 * Splits a script into commands at ";" and each command into typed tokens, working on its own copy
 * of the text. GetNextCommand empties the previous command and runs ScanCommand, which hands one
 * ScanState from helper to helper: StartRun or StartToken opens a token, ContinueRun or
 * ContinueToken extends it, and FinishToken settles its type, converts hexadecimal text, binds
 * parameters and recognises keywords. Callers then walk the finished tokens by number, so
 * GetNextCommand has to come first. Texts are wiped on release, and buffers of moderate size pass
 * to the thread's next lexer. ReplacePositionalParams runs a lexer of its own to rewrite "?"
 * markers.
 */
#include "qrd/expressions/QRDLexer.h"

#include <array>
#include <climits>
#include <cstring>
#include <utility>

#include "platform/text/NumberText.h"
#include "qrd/foundation/QRDConst.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDRoutines.h"

namespace qrd {

namespace {

// Message numbers, in the same order as the error codes below; a raise passes the error code first
// and its message number second.
constexpr int32_t MsgMissingRightParenthesis = 64724;
constexpr int32_t MsgUnexpectedRightParenthesis = 64725;
constexpr int32_t MsgUnterminatedString = 64726;
constexpr int32_t MsgInvalidNumericSymbol = 64727;

constexpr int32_t ErrMissingRightParenthesis = 30059;
constexpr int32_t ErrUnexpectedRightParenthesis = 30060;
constexpr int32_t ErrUnterminatedString = 30061;
constexpr int32_t ErrInvalidNumericSymbol = 30062;

// A hexadecimal literal holds at most this many significant digits.
constexpr int32_t MaxHexDigits = 16;

bool IsDigit(char16_t Ch) { return Ch >= u'0' && Ch <= u'9'; }
bool IsHexLetter(char16_t Ch) { return (Ch >= u'A' && Ch <= u'F') || (Ch >= u'a' && Ch <= u'f'); }
char16_t UpperAscii(char16_t Ch) { return Ch >= u'a' && Ch <= u'z' ? static_cast<char16_t>(Ch - 32) : Ch; }
bool IsNumberToken(const TToken& T) { return T.TokenType == tktInt || T.TokenType == tktFloat; }

// The character classes of the scan, one table look-up each (all of ASCII).
enum : uint8_t { ClassBoundary = 1, ClassSingle = 2, ClassDoubled = 4 };
// A character may carry several classes: "=" has all three, "<" is Boundary and Doubled. "+" and
// "-" are not Boundary, because in "1e-5" the sign belongs to the number; ScanCommand decides
// about signs itself.
constexpr std::array<uint8_t, 128> CharClasses = [] {
    std::array<uint8_t, 128> t{};
    for (char16_t ch : std::u16string_view(u"><=(),/*:|")) t[ch] |= ClassBoundary;
    for (char16_t ch : std::u16string_view(u"-+*/=")) t[ch] |= ClassSingle;
    for (char16_t ch : std::u16string_view(u"<>&|=")) t[ch] |= ClassDoubled;
    return t;
}();
// The size test comes first: a character beyond ASCII would index past the table, and so belongs
// to no class.
bool IsClass(char16_t Ch, uint8_t Class) { return Ch < CharClasses.size() && (CharClasses[Ch] & Class) != 0; }
bool IsWordChar(char16_t Ch) {
    return IsDigit(Ch) || (Ch >= u'A' && Ch <= u'Z') || (Ch >= u'a' && Ch <= u'z') || Ch == u'_';
}

// Released token texts held outside the string, up to this capacity, are kept for the
// next command's tokens; shorter ones live inside the string and cost nothing to make.
constexpr size_t SpareTextCapacity = 64;
// Measured on an empty string, since the size of the inline buffer depends on the standard
// library. A text with a larger capacity owns heap memory worth keeping.
const size_t LocalTextCapacity = std::u16string().capacity();

// Overwrites a released token's text with 0xFF bytes, as WipeMemory does; the few
// characters of most tokens without a call.
void WipeText(std::u16string& Text) {
    // Counted in bytes, two per character. Six characters are 12 bytes, covered by stores at 0..7
    // and 4..11; three are 6 bytes, covered by 0..3 and 2..5. An empty text gets no store.
    const size_t count = Text.size() * sizeof(char16_t);
    if (count > 16) {
        WipeMemory(Text.data(), count);
        return;
    }
    // At most 16 bytes: two overlapping stores of 0xFF bytes cover them without a call.
    auto* bytes = reinterpret_cast<unsigned char*>(Text.data());
    constexpr uint64_t ones = ~uint64_t{0};
    if (count >= 8) {
        std::memcpy(bytes, &ones, 8);
        std::memcpy(bytes + count - 8, &ones, 8);
    } else if (count >= 4) {
        std::memcpy(bytes, &ones, 4);
        std::memcpy(bytes + count - 4, &ones, 4);
    } else if (count >= 2) {
        std::memcpy(bytes, &ones, 2);
    }
    // The compiler must assume the text is read here, so the stores are kept.
    asm volatile("" : : "r"(Text.data()) : "memory");
}

// The emptied token vector of a finished lexer, kept for the thread's next lexer, so
// that a long command does not grow a fresh vector (its copies and new pages) token by
// token. Vectors larger than KeptTokenCapacity go back to the heap.
constexpr size_t KeptTokenCapacity = 16384;

struct TSpareTokens {
    std::vector<TToken> Tokens;
    std::u16string Script;  // the wiped copy of a finished lexer's script, kept likewise
    ~TSpareTokens();
};
constexpr size_t KeptScriptCapacity = 1 << 16;

// Set once the thread's spare vector is gone: lexers that outlive it keep nothing.
thread_local bool SpareTokensGone = false;
thread_local TSpareTokens SpareTokens;

// The flag is a plain bool without a destructor, so it can still be read during thread exit after
// SpareTokens itself has been destroyed.
TSpareTokens::~TSpareTokens() { SpareTokensGone = true; }

[[noreturn]] void RaiseInvalidNumeric(char16_t Ch, int32_t Line, int32_t Column) {
    RaiseQRDError(ErrInvalidNumericSymbol, MsgInvalidNumericSymbol, {std::u16string(1, Ch), Line, Column});
}

// Doubles each closing character so that ReadQuoted folds the pair back into one: with a back
// quote as Close, a`b is written a``b.
void AppendDoubled(std::u16string& Out, std::u16string_view Text, char16_t Close) {
    for (char16_t ch : Text) {
        Out += ch;
        if (ch == Close) Out += ch;
    }
}

}  // namespace

// The order must follow TTokenType, because a type's value is its index here.
const std::u16string_view TokenTypeNames[TokenTypeCount] = {
    u"tktNone",         u"tktString",           u"tktQuotedString",  u"tktBracketedString", u"tktInt",
    u"tktFloat",        u"tktReservedWord",     u"tktParameter",     u"tktLeftParenthesis",
    u"tktRightParenthesis", u"tktComma",        u"tktDot",           u"tktBackQuotedString", u"tktAssign"};

// The state of one command scan.
struct TQRDLexer::ScanState {
    // Index of the next unread character; it is copied to FCurrentPos only when the whole command
    // has scanned without an error.
    int32_t pos = 0;
    // Opening minus closing parentheses so far. Above zero a ";" does not end the command; a value
    // other than zero at the end raises an error.
    int32_t depth = 0;
    bool inToken = false;
    // The last character consumed; ScanCommand looks at it to tell the sign of an exponent from an
    // operator.
    char16_t prev = u' ';
    // Position of the latest "(" read, overwritten by each further one; the missing-parenthesis
    // error reports it.
    int32_t leftLine = 0, leftColumn = 0;
    int32_t rightLine = 0, rightColumn = 0;
    bool unterminated = false;
    int32_t stringLine = 0, stringColumn = 0;
    bool hex = false;
    int32_t hexDigits = 0;  // significant digits of the hexadecimal literal so far
    // First significant digit of the literal, reported with its position when the literal turns
    // out too long.
    char16_t hexFirst = u'0';
    int32_t hexLine = 0, hexColumn = 0;
};

TQRDLexer::TQRDLexer(std::u16string_view SQLScript, TQRDSQLParams* SQLParams)
    : FSQLParams(SQLParams), FSQLScriptLength(static_cast<int32_t>(SQLScript.size())) {
    if (!SpareTokensGone) {
        FCurrentCommand.Tokens.swap(SpareTokens.Tokens);
        // The spare buffer is taken only when the script fits. Otherwise assign would have to
        // allocate anyway, and the spare stays for a later, shorter script.
        if (SQLScript.size() <= SpareTokens.Script.capacity()) FSQL.swap(SpareTokens.Script);
    }
    // Copies the text, so the caller's buffer may go away once the constructor returns.
    FSQL.assign(SQLScript);
}

TQRDLexer::~TQRDLexer() {
    // Must come first: it wipes the token texts and empties the vector, and only an emptied vector
    // may be put among the spares below.
    ReleaseCommand();
    // The buffer replaces the spare only when it is larger than the one already held and within
    // the limit. The swap leaves the smaller one in this lexer, which frees it.
    if (!SpareTokensGone && FSQL.capacity() <= KeptScriptCapacity && FSQL.capacity() > SpareTokens.Script.capacity()) {
        WipeMemory(FSQL.data(), FSQL.size() * sizeof(char16_t));
        FSQL.clear();
        SpareTokens.Script.swap(FSQL);
    } else {
        WipeWideString(FSQL, false);
    }
    std::vector<TToken>& tokens = FCurrentCommand.Tokens;
    if (!SpareTokensGone && tokens.capacity() <= KeptTokenCapacity &&
        tokens.capacity() > SpareTokens.Tokens.capacity()) {
        SpareTokens.Tokens.swap(tokens);
    }
}

// Ends the life of the current tokens and of their parameter values. A TToken copied out earlier
// keeps its text, but its ParamValue then points to a freed variant.
void TQRDLexer::ReleaseCommand() {
    for (TToken& t : FCurrentCommand.Tokens) {
        const size_t capacity = t.Text.capacity();
        if (capacity > SpareTextCapacity) {
            WipeWideString(t.Text, false);
            continue;
        }
        WipeText(t.Text);
        // A text held outside the string keeps its (wiped) memory for a later token.
        if (capacity > LocalTextCapacity) {
            // NewToken hands this string to a new token whose first characters are appended, so it
            // has to be empty; clear leaves the memory attached.
            t.Text.clear();
            FSpareTexts.push_back(std::move(t.Text));
        }
    }
    FCurrentCommand.Tokens.clear();
    FCurrentCommand.NumTokens = 0;
    FCurrentCommand.CurrentTokenNo = 0;
    FParamValues.clear();
}

// Empty commands are counted too: in ";;SELECT" the first two passes find no token, and the SELECT
// gets command number 2. An empty script returns false after one pass.
bool TQRDLexer::GetNextCommand() {
    for (;;) {
        ReleaseCommand();
        ++FCurrentCommandNo;
        ScanCommand();
        FCurrentCommand.CurrentTokenNo = 0;
        if (FCurrentCommand.NumTokens > 0) return true;
        // A command without tokens (";;", a trailing comment) is passed over.
        if (FCurrentPos >= FSQLScriptLength) return false;
    }
}

// Copies the token out. When the position lies outside the command only TokenType is reset, and
// the other fields of Token keep their old contents.
bool TQRDLexer::GetCurrentToken(TToken& Token) const {
    const int32_t no = FCurrentCommand.CurrentTokenNo;
    if (no < 0 || no >= FCurrentCommand.NumTokens) {
        Token.TokenType = tktNone;
        return false;
    }
    Token = FCurrentCommand.Tokens[no];
    return true;
}

bool TQRDLexer::LookNextToken(TToken& Token) const {
    // Widened to 64 bits because the position may stand at INT32_MAX, where adding 1 would
    // overflow an int32_t.
    const int64_t no = static_cast<int64_t>(FCurrentCommand.CurrentTokenNo) + 1;
    if (no < 0 || no >= FCurrentCommand.NumTokens) {
        Token.TokenType = tktNone;
        return false;
    }
    Token = FCurrentCommand.Tokens[static_cast<size_t>(no)];
    return true;
}

// Moves on even when there is no next token: with two tokens and position 1 it returns false and
// leaves position 2, so GetCurrentToken then fails as well.
bool TQRDLexer::GetNextToken(TToken& Token) {
    const bool result = LookNextToken(Token);
    if (FCurrentCommand.CurrentTokenNo < INT32_MAX) ++FCurrentCommand.CurrentTokenNo;
    return result;
}

// The position is stored unchecked; with a number outside the command it returns false but stays
// there.
bool TQRDLexer::SetCurrentTokenNo(int32_t TokenNo, TToken& Token) {
    FCurrentCommand.CurrentTokenNo = TokenNo;
    return GetCurrentToken(Token);
}

// Cuts the command, or pads it with empty tktNone tokens when the number is larger, and goes back
// to token 0. Parameter values are left alone, so the remaining tokens keep valid ParamValue
// pointers.
void TQRDLexer::SetNumTokensInCurrentCommand(int32_t NewNumTokens) {
    if (NewNumTokens < 0) NewNumTokens = 0;
    auto& tokens = FCurrentCommand.Tokens;
    // Has to run before resize, which would free the dropped texts without wiping them.
    for (size_t i = static_cast<size_t>(NewNumTokens); i < tokens.size(); ++i) WipeWideString(tokens[i].Text, false);
    tokens.resize(static_cast<size_t>(NewNumTokens));
    FCurrentCommand.NumTokens = NewNumTokens;
    FCurrentCommand.CurrentTokenNo = 0;
}

// Marks the start of the text to save at the scan position, past separators and blanks left from
// the previous command. While saving is on, a further call changes nothing.
void TQRDLexer::StartSaveScript() {
    if (FSaveScript) return;
    FSaveScript = true;
    FSaveScriptStart = FCurrentPos;
    while (FSaveScriptStart < FSQLScriptLength &&
           (FSQL[FSaveScriptStart] == u';' || IsWhiteSpaceChar(FSQL[FSaveScriptStart]))) {
        ++FSaveScriptStart;
    }
}

std::u16string TQRDLexer::StopSaveScript(bool GetResult) {
    std::u16string result;
    if (!FSaveScript) return result;
    if (GetResult) {
        int64_t n = static_cast<int64_t>(FCurrentPos) - FSaveScriptStart + 1;
        if (FSaveScriptStart + n <= FSQLScriptLength && CharAt(FCurrentPos) == u';') ++n;
        // Keeps a "\r\n" pair whole: for "SELECT 1;\r\n" the scan stops at 9, n is 10 and ends on
        // "\r", and this step makes it 11 to take in the "\n".
        if (FSaveScriptStart + n <= FSQLScriptLength && CharAt(static_cast<int32_t>(FSaveScriptStart + n - 1)) == u'\r') ++n;
        // substr throws when the start lies beyond the text, and cuts a count that runs past the
        // end, as n does when the script has been read to its last character.
        if (n > 0 && FSaveScriptStart < FSQLScriptLength) {
            result = FSQL.substr(static_cast<size_t>(FSaveScriptStart), static_cast<size_t>(n));
        }
    }
    // Saving ends whether or not the text was wanted, so the next StartSaveScript sets a new
    // start.
    FSaveScript = false;
    FSaveScriptStart = -1;
    return result;
}

// The view points into the lexer's own copy of the script and dies with the lexer. The range is
// checked only against the script's length, so the token must come from this lexer.
std::u16string_view TQRDLexer::TokenSource(const TToken& Token) const {
    if (Token.SourceStart < 0 || Token.SourceEnd <= Token.SourceStart || Token.SourceEnd > FSQLScriptLength) return {};
    return std::u16string_view(FSQL).substr(static_cast<size_t>(Token.SourceStart),
                                            static_cast<size_t>(Token.SourceEnd - Token.SourceStart));
}

bool TQRDLexer::QRDIsBoooleanOperator() const {
    TToken current;
    if (!GetCurrentToken(current)) return false;
    // NOT counts only when LIKE follows. Before any other token it falls through the tests below
    // and gives false.
    if (IsReservedWord(current, rwNOT)) {
        TToken next;
        if (LookNextToken(next) && IsReservedWord(next, rwLIKE)) return true;
    }
    if (current.TokenType == tktReservedWord) {
        switch (current.ReservedWord) {
            case rwAND: case rwBETWEEN: case rwIN: case rwIS: case rwLIKE: case rwOR: return true;
            default: break;
        }
    }
    static constexpr std::u16string_view ops[] = {u">", u"<", u"=", u"==", u"<>", u"!=", u">=", u"<="};
    for (auto op : ops) {
        if (current.Text == op) return true;
    }
    return false;
}

// A "\r" moves neither counter, so "\r\n" is one line break and leaves the column at 1.
void TQRDLexer::CountChar(char16_t ch) {
    if (ch == u'\n') {
        ++line;
        column = 1;
    } else if (ch != u'\r') {
        ++column;
    }
}

void TQRDLexer::ScanCommand() {
    ScanState S;
    S.pos = FCurrentPos;
    // Only the column restarts with each command; line runs on through the script. Until its first
    // line break, a command's columns are therefore counted from where the previous command ended.
    column = 1;
    auto consume = [&] {
        CountChar(FSQL[S.pos]);
        ++S.pos;
    };
    while (S.pos < FSQLScriptLength) {
        const char16_t ch = FSQL[S.pos];
        // Fast path for words and digits, taken as whole runs. ContinueRun declines a float, a
        // hexadecimal literal, a dot, or a letter after digits; such characters reach the boundary
        // test further down.
        if (IsWordChar(ch)) {
            if (!S.inToken) {
                StartRun(S, ch);
                continue;
            }
            if (ContinueRun(S)) continue;
        }
        const char16_t next = CharAt(S.pos + 1);
        if (ch == u';') {
            // A negative depth also stops here, and the stray ")" is then reported after the loop.
            if (S.depth <= 0) FinishToken(S);  // the ";" ends the command, not the token's characters
            consume();
            if (S.depth <= 0) break;
            continue;  // inside parentheses a ";" is dropped
        }
        if ((ch == u'-' && next == u'-') || (ch == u'/' && next == u'/')) {
            FinishToken(S);  // a comment ends the token, as white space does
            while (S.pos < FSQLScriptLength && FSQL[S.pos] != u'\n') consume();
            if (S.pos < FSQLScriptLength) consume();
            S.prev = u' ';
            continue;
        }
        if (ch == u'/' && next == u'*') {
            FinishToken(S);
            consume();
            consume();
            while (S.pos < FSQLScriptLength && !(FSQL[S.pos] == u'*' && CharAt(S.pos + 1) == u'/')) consume();
            // A block comment without its closing mark runs to the end of the script and raises
            // nothing.
            if (S.pos < FSQLScriptLength) {
                consume();
                consume();
            }
            S.prev = u' ';
            continue;
        }
        if (IsWhiteSpaceChar(ch)) {
            FinishToken(S);
            // The whole run of white space at once.
            do {
                S.prev = FSQL[S.pos];
                consume();
            } while (S.pos < FSQLScriptLength && IsWhiteSpaceChar(FSQL[S.pos]));
            continue;
        }
        // Decides whether ch opens a new token. In "1e-5" the "-" follows an "e" and stays in the
        // number; in "1-5" it splits off, and so it does after a hexadecimal literal, where E is a
        // digit. A "." continues a number but splits a word, and after a dot only a digit may join
        // it.
        bool boundary = !S.inToken;
        if (S.inToken) {
            const TToken& t = FCurrentCommand.Tokens[static_cast<size_t>(token)];
            const bool number = IsNumberToken(t);
            const bool sign = ch == u'+' || ch == u'-';
            boundary = IsClass(ch, ClassBoundary) || (ch == u'.' && !number) ||
                       (t.TokenType == tktDot && !IsDigit(ch)) || (t.TokenType == tktString && sign) ||
                       (number && sign && (S.hex || UpperAscii(S.prev) != u'E'));
        }
        if (boundary) {
            FinishToken(S);
            // A word character gets here when it follows a dot, as the b of "a.b" does; it needs
            // StartRun, since StartToken expects other characters.
            if (IsWordChar(ch)) {
                StartRun(S, ch);
            } else {
                StartToken(S, ch);
            }
        } else {
            ContinueToken(S, ch);
            consume();
            S.prev = ch;
        }
    }
    // The end of the command.
    FinishToken(S);
    S.prev = u' ';
    // Parentheses are checked before strings: "('abc" lacks both closing marks and is reported as
    // a missing parenthesis.
    if (S.depth > 0) RaiseQRDError(ErrMissingRightParenthesis, MsgMissingRightParenthesis, {S.leftLine, S.leftColumn});
    if (S.depth < 0) {
        RaiseQRDError(ErrUnexpectedRightParenthesis, MsgUnexpectedRightParenthesis, {S.rightLine, S.rightColumn});
    }
    if (S.unterminated) RaiseQRDError(ErrUnterminatedString, MsgUnterminatedString, {S.stringLine, S.stringColumn});
    // Reached only without an error; after a raise FCurrentPos still stands at the start of the
    // failed command.
    FCurrentPos = S.pos;
}

// Needed when an open token goes on after a character outside the runs, such as the 5 of "1e-5"
// after its sign. A number takes digits only, so that a letter still passes ContinueToken's check.
bool TQRDLexer::ContinueRun(ScanState& S) {
    TToken& T = FCurrentCommand.Tokens[static_cast<size_t>(token)];
    const bool word = T.TokenType == tktString;
    if (S.hex || !(word || T.TokenType == tktInt)) return false;
    int32_t end = S.pos;
    while (end < FSQLScriptLength && (word ? IsWordChar(FSQL[end]) : IsDigit(FSQL[end]))) ++end;
    if (end == S.pos) return false;
    T.Text.append(FSQL, static_cast<size_t>(S.pos), static_cast<size_t>(end - S.pos));
    column += end - S.pos;
    S.prev = FSQL[end - 1];
    S.pos = end;
    return true;
}

void TQRDLexer::ReadQuoted(ScanState& S, TToken& T, char16_t open) {
    const char16_t close = open == u'[' ? u']' : open;
    T.TokenType = open == u'`' ? tktBackQuotedString : open == u'[' ? tktBracketedString : tktQuotedString;
    // The ":" of a parameter is put back in front, because FinishToken removes the first character
    // of every parameter it converts.
    T.Text = T.Parameter ? u":" : u"";
    // Assumed open until the closing character is found. If it never is, the scan has reached the
    // end of the script, and ScanCommand raises the error from the position kept here.
    S.unterminated = true;
    S.stringLine = line;
    S.stringColumn = column;
    CountChar(open);
    ++S.pos;
    while (S.pos < FSQLScriptLength) {
        // The characters up to the next closing one are taken as one piece.
        const int32_t start = S.pos;
        while (S.pos < FSQLScriptLength && FSQL[S.pos] != close) CountChar(FSQL[S.pos++]);
        T.Text.append(FSQL, static_cast<size_t>(start), static_cast<size_t>(S.pos - start));
        if (S.pos >= FSQLScriptLength) break;
        const char16_t c = FSQL[S.pos];
        if (c == close) {
            // A doubled closing character stands for one: 'it''s' gives it's, and ]] does the same
            // within brackets.
            if (CharAt(S.pos + 1) == close) {
                T.Text += close;
                CountChar(c);
                CountChar(c);
                S.pos += 2;
                continue;
            }
            S.unterminated = false;
            CountChar(c);
            ++S.pos;
            break;
        }
    }
    S.prev = close;
    FinishToken(S);
}

// The reference lasts only until the next token is appended, as the vector may then move its
// elements; other helpers find the open token again by its index in "token".
TToken& TQRDLexer::NewToken(ScanState& S) {
    auto& tokens = FCurrentCommand.Tokens;
    TToken& T = tokens.emplace_back();
    if (!FSpareTexts.empty()) {
        // A spare text is empty and held outside the string: the move takes its memory
        // without copying (a swap would copy the new token's inline buffer).
        T.Text = std::move(FSpareTexts.back());
        FSpareTexts.pop_back();
    }
    T.LineNum = line;
    T.ColumnNum = column;
    T.SourceStart = S.pos;
    T.SourceEnd = S.pos;
    FCurrentCommand.NumTokens = static_cast<int32_t>(tokens.size());
    token = FCurrentCommand.NumTokens - 1;
    S.inToken = true;
    // Reset here and not in FinishToken, which still reads the flag to convert the literal's text.
    S.hex = false;
    S.hexDigits = 0;
    return T;
}

// Leaves the token open, because what follows may belong to it, as ".5" does after the 1 in "1.5".
void TQRDLexer::StartRun(ScanState& S, char16_t ch) {
    const bool word = !IsDigit(ch);
    int32_t end = S.pos + 1;
    while (end < FSQLScriptLength && (word ? IsWordChar(FSQL[end]) : IsDigit(FSQL[end]))) ++end;
    TToken& T = NewToken(S);
    T.TokenType = word ? tktString : tktInt;
    T.Text.append(FSQL, static_cast<size_t>(S.pos), static_cast<size_t>(end - S.pos));
    column += end - S.pos;  // none of these characters is a line break
    S.prev = FSQL[end - 1];
    S.pos = end;
}

void TQRDLexer::StartToken(ScanState& S, char16_t ch) {
    TToken& T = NewToken(S);
    T.Text.push_back(ch);
    auto consume = [&] {
        CountChar(FSQL[S.pos]);
        ++S.pos;
    };

    char16_t c = ch;
    // A ":" may introduce an assignment or a parameter, with blanks allowed after it. The
    // character behind the blanks decides, and except for "=" it then goes through the switch
    // below with Parameter set.
    if (ch == u':') {
        consume();
        bool blanks = false;
        while (S.pos < FSQLScriptLength && IsWhiteSpaceChar(FSQL[S.pos])) {
            consume();
            blanks = true;
        }
        T.TokenType = tktString;
        S.prev = u':';
        if (S.pos >= FSQLScriptLength) {
            // ":" and blanks to the end is a word ":"; a final ":" a parameter without a name.
            if (!blanks) T.Parameter = 1;
            return;
        }
        c = FSQL[S.pos];
        T.Text = u":";
        T.Text += c;
        if (c == u'=') {
            T.TokenType = tktAssign;
            consume();
            S.prev = c;
            FinishToken(S);
            return;
        }
        T.Parameter = 1;
    }

    switch (c) {
        case u'\'': case u'"': case u'`': case u'[':
            ReadQuoted(S, T, c);
            return;
        // The "$" itself is not kept: Text collects the digits alone, and FinishToken replaces
        // them with the value.
        case u'$':
            T.TokenType = tktInt;
            T.Text.clear();
            S.hex = true;
            consume();
            break;
        case u'!':
            T.TokenType = tktString;
            consume();
            if (S.pos < FSQLScriptLength && FSQL[S.pos] == u'=') {
                T.Text = u"!=";
                consume();
            }
            FinishToken(S);
            break;
        case u'~':
            T.TokenType = tktString;
            consume();
            FinishToken(S);
            break;
        case u'(':
            T.TokenType = tktLeftParenthesis;
            ++S.depth;
            S.leftLine = line;
            S.leftColumn = column;
            consume();
            FinishToken(S);
            break;
        case u')':
            --S.depth;
            S.rightLine = line;
            S.rightColumn = column;
            T.TokenType = tktRightParenthesis;
            consume();
            FinishToken(S);
            break;
        case u'.':
            T.TokenType = tktDot;
            consume();
            break;
        case u',':
            T.TokenType = tktComma;
            consume();
            FinishToken(S);
            break;
        default:
            // Only a digit after ":" arrives here, since ScanCommand sends a digit that starts a
            // token to StartRun.
            if (IsDigit(c)) {
                T.TokenType = tktInt;
            } else if (T.TokenType == tktNone) {
                T.TokenType = tktString;
            }
            consume();
            if (IsClass(c, ClassSingle)) {
                FinishToken(S);
            } else if (c == u'|' || c == u'<' || c == u'>') {
                const char16_t n = CharAt(S.pos);
                // Joins "||", "<=", "<>" and ">=" before the token is finished, so that its source
                // range covers both characters.
                if ((c == u'|' && n == u'|') || (c == u'<' && (n == u'=' || n == u'>')) || (c == u'>' && n == u'=')) {
                    T.Text += n;
                    consume();
                }
                FinishToken(S);
            }
            break;
    }
    // "<<", ">>", "&&" and "==": the same character again joins the token.
    if (IsClass(c, ClassDoubled) && S.pos < FSQLScriptLength && FSQL[S.pos] == c) {
        T.Text += c;
        consume();
    }
    S.prev = CharAt(S.pos - 1);
}

// Adds one character that ScanCommand found not to be a boundary. The caller consumes it
// afterwards, so line and column still name this character when an error is raised.
void TQRDLexer::ContinueToken(ScanState& S, char16_t ch) {
    TToken& T = FCurrentCommand.Tokens[static_cast<size_t>(token)];
    if (IsNumberToken(T) && !IsDigit(ch) && ch != u'.') {
        // "12g" is rejected here with the g and its column 3, not split into a number and a word.
        if (!(IsHexLetter(ch) || ch == u'+' || ch == u'-' || ch == u'x')) RaiseInvalidNumeric(ch, line, column);
    }
    if (S.hex && ch == u'.') RaiseInvalidNumeric(ch, line, column);
    // ".5" starts as a dot and turns into a number at its first digit; the point kept in Text
    // makes FinishToken call it a float.
    if (T.TokenType == tktDot && IsDigit(ch)) T.TokenType = tktInt;
    if (ch == u'x' && T.TokenType == tktInt) {
        // "0x1F": the digits before the x are dropped.
        T.Text.clear();
        S.hex = true;
        S.hexDigits = 0;
        return;
    }
    T.Text += ch;
    // Leading zeros do not count, so "$000F" has one significant digit. The seventeenth raises,
    // since 16 digits fill the 64 bits.
    if (S.hex && (S.hexDigits > 0 || ch != u'0')) {
        if (S.hexDigits == 0) {
            S.hexFirst = ch;
            S.hexLine = line;
            S.hexColumn = column;
        }
        if (++S.hexDigits > MaxHexDigits) RaiseInvalidNumeric(S.hexFirst, S.hexLine, S.hexColumn);
    }
}

// May be called when no token is open, and then does nothing; the scan relies on this after tokens
// that StartToken has already finished.
void TQRDLexer::FinishToken(ScanState& S) {
    if (!S.inToken) return;
    S.inToken = false;
    TToken& T = FCurrentCommand.Tokens[static_cast<size_t>(token)];
    T.SourceEnd = S.pos;
    if (T.TokenType == tktInt) {
        // A point, or an exponent outside a hexadecimal literal, makes a float.
        bool point = false;
        bool exponent = false;
        for (const char16_t c : T.Text) {
            point |= c == u'.';
            exponent |= c == u'E' || c == u'e';
        }
        // Judged before the hexadecimal text is converted: "$1E" holds an E but stays an integer,
        // while "1E5" becomes a float.
        if (point || (!S.hex && exponent)) T.TokenType = tktFloat;
    }
    // "$1F" becomes the text of 31. The value is signed, so sixteen F digits give -1, and a "$"
    // without digits gives 0.
    if (S.hex) T.Text = platform::IntToWideText(HexTextToInt64(T.Text));
    if (T.Parameter &&
        (T.TokenType == tktString || T.TokenType == tktQuotedString || T.TokenType == tktBackQuotedString)) {
        T.Text.erase(0, 1);
        T.TokenType = tktParameter;
        if (FSQLParams != nullptr) {
            // A name that the list does not hold still gets a value, of type bftUnknown; without a
            // list ParamValue stays nil.
            auto value = std::make_unique<TQRDVariant>(bftUnknown);
            if (const TQRDSQLParam* param = FSQLParams->GetParamByName(T.Text)) value->Assign(param, true, true);
            T.ParamValue = value.get();
            // Moving the owner into the vector does not move the variant, so the pointer stored in
            // the token stays valid until ReleaseCommand.
            FParamValues.push_back(std::move(value));
        }
    } else if (T.TokenType == tktString) {
        // Only unquoted words are looked up, so a keyword in quotes or brackets can serve as a
        // name. ABSOLUTE is left a plain word for the parser to deal with.
        const TReservedWord word = GetReservedWord(T.Text);
        if (word != rwNone && word != rwABSOLUTE) {
            T.TokenType = tktReservedWord;
            T.ReservedWord = word;
        }
    }
}

bool IsEmptyStringToken(const TToken& Token) { return Token.TokenType == tktQuotedString && Token.Text.empty(); }

bool IsStringToken(const TToken& Token) {
    return Token.TokenType == tktString || Token.TokenType == tktQuotedString ||
           Token.TokenType == tktBracketedString || Token.TokenType == tktBackQuotedString;
}

// Unlike IsStringToken, this leaves out bracketed text and plain words.
bool IsQuotedToken(const TToken& Token) {
    return Token.TokenType == tktQuotedString || Token.TokenType == tktBackQuotedString;
}

bool IsWhiteSpaceChar(char16_t Ch) { return Ch == u'\t' || Ch == u'\r' || Ch == u'\n' || Ch == u' '; }

// Gives 0 for "0" and also for any character that is not a hexadecimal digit, so it cannot be used
// to validate.
int32_t HexDigitValue(char16_t Ch) {
    if (Ch >= u'1' && Ch <= u'9') return Ch - u'0';
    if (Ch >= u'A' && Ch <= u'F') return Ch - u'A' + 10;
    if (Ch >= u'a' && Ch <= u'f') return Ch - u'a' + 10;
    return 0;
}

// Each digit is shifted to its place: in "1F" the 1 gives 16 and the F 15, together 31. Digits
// whose shift would reach 64 are skipped, as such a shift is undefined. The sum is unsigned, so
// the top bit cannot overflow it.
int64_t HexTextToInt64(std::u16string_view Text) {
    uint64_t value = 0;
    const size_t n = Text.size();
    for (size_t i = 0; i < n; ++i) {
        const size_t shift = 4 * (n - 1 - i);
        if (shift < 64) value += static_cast<uint64_t>(HexDigitValue(Text[i])) << shift;
    }
    return static_cast<int64_t>(value);
}

// Rebuilds the script from its tokens: "a = ? AND b = ?" becomes "a = :QRD_MS_Param0 AND b =
// :QRD_MS_Param1 ; ". Comments and the original spacing are lost, which is why a script without
// "?" is returned as it came.
void ReplacePositionalParams(std::u16string_view SQL, std::u16string& Result) {
    std::u16string out;
    // Starts at -1 so that the first marker gets number 0 and a negative value at the end means
    // none was found. It runs on across the commands of the script.
    int32_t counter = -1;
    try {
        TQRDLexer lexer(SQL, nullptr);
        while (lexer.GetNextCommand()) {
            const TSQLCommand& cmd = lexer.CurrentCommand();
            for (int32_t i = 0; i < cmd.NumTokens; ++i) {
                const TToken& t = cmd.Tokens[static_cast<size_t>(i)];
                switch (t.TokenType) {
                    case tktParameter:
                        // Always written in back quotes, so a name with blanks or other special
                        // characters is read back as one parameter.
                        out += u":`";
                        AppendDoubled(out, t.Text, u'`');
                        out += u"` ";
                        break;
                    case tktQuotedString:
                        // The token does not record which quote it had, so single-quoted text
                        // comes out in double quotes; the lexer reads both as tktQuotedString.
                        out += u'"';
                        AppendDoubled(out, t.Text, u'"');
                        out += u"\" ";
                        break;
                    case tktBackQuotedString:
                        out += u'`';
                        AppendDoubled(out, t.Text, u'`');
                        out += u"` ";
                        break;
                    case tktBracketedString:
                        out += u'[';
                        AppendDoubled(out, t.Text, u']');
                        out += u"] ";
                        break;
                    default:
                        // Testing the type keeps a quoted "?" as text; quoted and bracketed tokens
                        // are handled by the cases above.
                        if (t.TokenType == tktString && t.Text == u"?") {
                            ++counter;
                            out += u":QRD_MS_Param";
                            out += platform::IntToWideText(counter);
                            out += u' ';
                        } else {
                            out += t.Text;
                            out += u' ';
                        }
                        break;
                }
            }
            out += u"; ";
        }
    } catch (const EQRDException&) {
        // The statement's own parse reports the error with its position.
        Result.assign(SQL);
        return;
    }
    if (counter < 0) {
        Result.assign(SQL);
    } else {
        Result = std::move(out);
    }
}

}  // namespace qrd
