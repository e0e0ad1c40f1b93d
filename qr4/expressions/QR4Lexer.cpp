/*
 * Splits an SQL script at ";" into commands and each command into tokens with a type, a text and a
 * position. GetNextCommand drives TokenizeNextCommand, a single pass in which at most one token is
 * open: StartToken opens it, ExtendRun and ExtendToken add to it, and FinishToken settles its type
 * as keyword, parameter, integer or float. The reading methods then only move an index over the
 * finished list, which lets a parser look ahead and go back. Tokens and parameter values live
 * until the next command is read. ReplacePositionalParams uses the lexer to rewrite "?"
 * placeholders as named parameters.
 */
#include "qr4/expressions/QR4Lexer.h"

#include <array>
#include <climits>
#include <string>

#include "platform/text/NumberText.h"
#include "qr4/foundation/QR4Const.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4 {

namespace {

constexpr int32_t MsgParameterNotFound = 64178;          // "Value for parameter '%s' not found"
constexpr int32_t MsgMissingRightParenthesis = 64242;     // "Missing symbol ')' at line %d, column %d"
constexpr int32_t MsgUnexpectedRightParenthesis = 64243;  // "Unexpected symbol ')' found at ..."
constexpr int32_t MsgUnterminatedString = 64244;          // "Unterminated string at line %d, column %d"
constexpr int32_t MsgInvalidNumericSymbol = 64245;        // "Invalid numeric symbol '%s' at ..."

// A hexadecimal literal holds at most this many significant digits.
constexpr int32_t MaxHexDigits = 16;

bool IsDigit(char Ch) { return Ch >= '0' && Ch <= '9'; }
bool IsHexLetter(char Ch) { return (Ch >= 'A' && Ch <= 'F') || (Ch >= 'a' && Ch <= 'f'); }
bool IsWhiteSpace(char Ch) { return Ch == ' ' || Ch == '\t' || Ch == '\n' || Ch == '\r'; }
char UpperAscii(char Ch) { return Ch >= 'a' && Ch <= 'z' ? static_cast<char>(Ch - 32) : Ch; }
// The character classes of the tokenizer, one table lookup each.
enum : uint8_t { ClassBoundary = 1, ClassOpenQuote = 2, ClassSingle = 4, ClassDoubled = 8 };
constexpr std::array<uint8_t, 256> CharClasses = [] {
    std::array<uint8_t, 256> t{};
    // "+" and "-" are left out because they can belong to a number such as 1E-5;
    // TokenizeNextCommand decides on them by the open token.
    for (char ch : std::string_view("><=(),/*:|")) t[static_cast<unsigned char>(ch)] |= ClassBoundary;
    for (char ch : std::string_view("'\"`[")) t[static_cast<unsigned char>(ch)] |= ClassOpenQuote;
    // These are complete tokens on their own, whereas the characters of ClassDoubled join a repeat
    // of themselves; "=" is in both classes and in ClassBoundary too.
    for (char ch : std::string_view("-+*/=")) t[static_cast<unsigned char>(ch)] |= ClassSingle;
    for (char ch : std::string_view("<>&|=")) t[static_cast<unsigned char>(ch)] |= ClassDoubled;
    return t;
}();
// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
bool IsClass(char Ch, uint8_t Class) { return (CharClasses[static_cast<unsigned char>(Ch)] & Class) != 0; }
bool IsWordChar(char Ch) { return IsDigit(Ch) || (Ch >= 'A' && Ch <= 'Z') || (Ch >= 'a' && Ch <= 'z') || Ch == '_'; }

[[noreturn]] void RaiseInvalidNumeric(char Ch, int32_t Line, int32_t Column) {
    RaiseQR4Error(30062, MsgInvalidNumericSymbol, {std::string(1, Ch), Line, Column});
}

// The keyword texts in an open-addressed hash, each text once at its lowest ordinal.
class KeywordHash {
public:
    KeywordHash() {
        FSlots.fill(EmptySlot);
        for (int32_t i = 0; i < QR4ReservedWordCount; ++i) {
            const std::string_view text = ReservedWordTexts[static_cast<size_t>(i)];
            size_t slot = SlotOf(text);
            while (FSlots[slot] != EmptySlot && TextOf(slot) != text) slot = (slot + 1) & Mask;
            if (FSlots[slot] == EmptySlot) FSlots[slot] = static_cast<uint16_t>(i);
        }
    }

    // The keyword of an upper-cased word, or rwNone.
    TReservedWord Find(std::string_view Upper) const {
        // The search ends only at a match or an empty slot, so the keyword texts must stay below
        // 1024, the number of slots.
        for (size_t slot = SlotOf(Upper); FSlots[slot] != EmptySlot; slot = (slot + 1) & Mask) {
            if (TextOf(slot) == Upper) return static_cast<TReservedWord>(FSlots[slot]);
        }
        return rwNone;
    }

private:
    static constexpr int SlotBits = 10;
    static constexpr size_t Mask = (size_t{1} << SlotBits) - 1;
    static constexpr uint16_t EmptySlot = 0xFFFF;

    // The home slot of a text: a multiplicative hash's top bits.
    static size_t SlotOf(std::string_view Text) {
        uint32_t hash = static_cast<uint32_t>(Text.size());
        for (const char ch : Text) hash = hash * 31u + static_cast<unsigned char>(ch);
        // The shift by 22 leaves the top 10 bits, a slot from 0 to 1023.
        return (hash * 0x9E3779B9u) >> (32 - SlotBits);
    }
    std::string_view TextOf(size_t Slot) const { return ReservedWordTexts[FSlots[Slot]]; }

    std::array<uint16_t, Mask + 1> FSlots{};
};

// The keyword a word spells. ASCII words, the common case, are upper-cased on the stack
// and found in a table built once; any other word goes through the locale's case
// mapping.
TReservedWord KeywordOf(std::string_view Text) {
    static const KeywordHash table;
    char upper[32];
    if (Text.empty() || Text.size() > sizeof upper) return FindReservedWord(Text);
    for (size_t i = 0; i < Text.size(); ++i) {
        const auto ch = static_cast<unsigned char>(Text[i]);
        if (ch >= 0x80) return FindReservedWord(Text);
        upper[i] = UpperAscii(static_cast<char>(ch));
    }
    return table.Find(std::string_view(upper, Text.size()));
}

void AppendDoubled(std::string& Out, std::string_view Text, char Close) {
    for (char ch : Text) {
        Out += ch;
        if (ch == Close) Out += ch;
    }
}

}  // namespace

// The state of one command's tokenizing.
struct TQR4Lexer::ScanState {
    // Each command gets a fresh ScanState, so lines and columns count from just after the previous
    // ";".
    int32_t line = 1;
    int32_t column = 1;
    int32_t token = -1;  // the open token's index
    bool inToken = false;
    // The last character taken, which tells whether a sign follows the E of an exponent.
    char prev = ' ';
    int32_t depth = 0;
    int32_t leftLine = 0, leftColumn = 0;
    int32_t rightLine = 0, rightColumn = 0;
    bool unterminated = false;
    int32_t stringLine = 0, stringColumn = 0;
    bool hex = false;
    int32_t hexDigits = 0;  // significant digits of the hexadecimal literal so far
    // The first significant digit, with its position below, is what the error for too many digits
    // reports.
    char hexFirst = '0';
    int32_t hexLine = 0, hexColumn = 0;
};

TQR4Lexer::TQR4Lexer(std::string_view SQLScript, TQR4SQLParams* SQLParams)
    : FSQL(SQLScript), FSQLParams(SQLParams), FSQLScriptLength(static_cast<int32_t>(FSQL.size())) {}

TQR4Lexer::~TQR4Lexer() { ReleaseCommand(); }

void TQR4Lexer::ReleaseCommand() {
    FCurrentCommand.Tokens.clear();
    FCurrentCommand.NumTokens = 0;
    FCurrentCommand.CurrentTokenNo = 0;
    // Tokens hold plain pointers to these values, so a token copied from the old command must not
    // have its ParamValue used after this.
    FParamValues.clear();
}

bool TQR4Lexer::GetNextCommand() {
    for (;;) {
        ReleaseCommand();
        ++FCurrentCommandNo;
        TokenizeNextCommand();
        FCurrentCommand.CurrentTokenNo = 0;
        if (FCurrentCommand.NumTokens > 0) return true;
        // A command without tokens (";;", blanks or comments) is passed over.
        if (FCurrentPos >= FSQLScriptLength) return false;
    }
}

bool TQR4Lexer::GetCurrentToken(TToken& Token) const {
    const int32_t no = FCurrentCommand.CurrentTokenNo;
    if (no < 0 || no >= FCurrentCommand.NumTokens) {
        // Only the type is set; the other fields keep what the caller had in them.
        Token.TokenType = tktNone;
        return false;
    }
    Token = FCurrentCommand.Tokens[static_cast<size_t>(no)];
    return true;
}

bool TQR4Lexer::LookNextToken(TToken& Token) const {
    // Computed in 64 bits because the index may stand at INT32_MAX, where adding 1 would overflow.
    const int64_t no = static_cast<int64_t>(FCurrentCommand.CurrentTokenNo) + 1;
    if (no < 0 || no >= FCurrentCommand.NumTokens) {
        Token.TokenType = tktNone;
        return false;
    }
    Token = FCurrentCommand.Tokens[static_cast<size_t>(no)];
    return true;
}

bool TQR4Lexer::GetNextToken(TToken& Token) {
    const bool result = LookNextToken(Token);
    // The index also advances when there is no next token, so that GetCurrentToken then reports
    // the end too.
    if (FCurrentCommand.CurrentTokenNo < INT32_MAX) ++FCurrentCommand.CurrentTokenNo;
    return result;
}

bool TQR4Lexer::SetCurrentTokenNo(int32_t TokenNo, TToken& Token) {
    // Any number is accepted; one outside the list makes the current token tktNone.
    FCurrentCommand.CurrentTokenNo = TokenNo;
    return GetCurrentToken(Token);
}

void TQR4Lexer::SetNumTokensInCurrentCommand(int32_t NewNumTokens) {
    if (NewNumTokens < 0) NewNumTokens = 0;
    FCurrentCommand.Tokens.resize(static_cast<size_t>(NewNumTokens));
    FCurrentCommand.NumTokens = NewNumTokens;
    FCurrentCommand.CurrentTokenNo = 0;
}

void TQR4Lexer::Consume(ScanState& S) {
    const char ch = FSQL[static_cast<size_t>(FCurrentPos)];
    // A "\r\n" pair counts as one line end, since "\r" moves neither line nor column.
    if (ch == '\n') {
        ++S.line;
        S.column = 1;
    } else if (ch != '\r') {
        ++S.column;
    }
    ++FCurrentPos;
}

void TQR4Lexer::TokenizeNextCommand() {
    ScanState S;
    while (FCurrentPos < FSQLScriptLength) {
        if (S.inToken && ExtendRun(S)) continue;
        const char ch = FSQL[static_cast<size_t>(FCurrentPos)];
        const char next = CharAt(FCurrentPos + 1);
        // A ";" inside quotes or comments does not get here, because those are consumed whole by
        // ReadDelimited and the branches below.
        if (ch == ';') {
            Consume(S);
            break;
        }
        if (ch == '-' && next == '-') {
            FinishToken(S);  // a comment ends the token, as white space does
            while (FCurrentPos < FSQLScriptLength && FSQL[static_cast<size_t>(FCurrentPos)] != '\n') Consume(S);
            if (FCurrentPos < FSQLScriptLength) Consume(S);
            S.prev = ' ';
            continue;
        }
        if (ch == '/' && next == '*') {
            FinishToken(S);
            Consume(S);
            Consume(S);
            // A comment that is not closed runs to the end of the script without an error.
            while (FCurrentPos < FSQLScriptLength &&
                   !(FSQL[static_cast<size_t>(FCurrentPos)] == '*' && CharAt(FCurrentPos + 1) == '/')) {
                Consume(S);
            }
            if (FCurrentPos < FSQLScriptLength) {
                Consume(S);
                Consume(S);
            }
            S.prev = ' ';
            continue;
        }
        if (IsWhiteSpace(ch)) {
            FinishToken(S);
            Consume(S);
            S.prev = ch;
            continue;
        }
        bool boundary = !S.inToken;
        if (S.inToken) {
            const TToken& t = FCurrentCommand.Tokens[static_cast<size_t>(S.token)];
            const bool number = t.TokenType == tktInt;
            const bool sign = ch == '+' || ch == '-';
            // Examples by the open token: a-b splits at the sign, and so does 1-5, but 1E-5 stays
            // one number. $1E-5 splits, since E is a digit there. The dot splits t.f into three
            // tokens and continues the number 1.5; after a leading dot only a digit goes on, as in
            // .5.
            boundary = IsClass(ch, ClassBoundary) || (ch == '.' && !number) || (t.TokenType == tktDot && !IsDigit(ch)) ||
                       (t.TokenType == tktString && sign) || (number && sign && (S.hex || UpperAscii(S.prev) != 'E'));
        }
        if (boundary) {
            // FinishToken needs the flags of the old token, such as hex, which StartToken resets.
            FinishToken(S);
            StartToken(S, ch);
        } else {
            ExtendToken(S, ch);
            Consume(S);
            S.prev = ch;
        }
    }
    // The end of the command.
    FinishToken(S);
    // Checked only at the end of the command, and before the unterminated string. The position is
    // that of the last "(" read: ((a) reports column 2.
    if (S.depth > 0) RaiseQR4Error(30059, MsgMissingRightParenthesis, {S.leftLine, S.leftColumn});
    if (S.depth < 0) RaiseQR4Error(30060, MsgUnexpectedRightParenthesis, {S.rightLine, S.rightColumn});
    if (S.unterminated) RaiseQR4Error(30061, MsgUnterminatedString, {S.stringLine, S.stringColumn});
}

bool TQR4Lexer::ExtendRun(ScanState& S) {
    TToken& T = FCurrentCommand.Tokens[static_cast<size_t>(S.token)];
    const bool word = T.TokenType == tktString;
    // Hexadecimal digits go one at a time through ExtendToken, which counts them.
    if (S.hex || !(word || T.TokenType == tktInt)) return false;
    auto continues = [&](char Ch) { return word ? IsWordChar(Ch) : IsDigit(Ch); };
    int32_t end = FCurrentPos;
    while (end < FSQLScriptLength && continues(FSQL[static_cast<size_t>(end)])) ++end;
    if (end == FCurrentPos) return false;
    // In price1 the p opens the token and "rice1" is added here in one piece. None of these
    // characters is a line end, so the column can be raised by the length.
    T.Text.append(FSQL, static_cast<size_t>(FCurrentPos), static_cast<size_t>(end - FCurrentPos));
    S.column += end - FCurrentPos;
    S.prev = FSQL[static_cast<size_t>(end - 1)];
    FCurrentPos = end;
    return true;
}

void TQR4Lexer::ReadDelimited(ScanState& S, TToken& T, char open) {
    const char close = open == '[' ? ']' : open;
    T.TokenType = open == '`' ? tktBackQuotedString : open == '[' ? tktBracketedString : tktQuotedString;
    T.Text.clear();
    // FinishToken cuts the first character from the text of a quoted or back-quoted parameter, so
    // the ":" is put back.
    if (T.Parameter) T.Text.push_back(':');
    // Assumed until the closing character is found; at the end of the script the flag stays set
    // and TokenizeNextCommand raises 30061.
    S.unterminated = true;
    S.stringLine = S.line;
    S.stringColumn = S.column;
    Consume(S);
    while (FCurrentPos < FSQLScriptLength) {
        // The characters up to the next closing one are taken as one piece.
        const int32_t start = FCurrentPos;
        while (FCurrentPos < FSQLScriptLength && FSQL[static_cast<size_t>(FCurrentPos)] != close) Consume(S);
        T.Text.append(FSQL, static_cast<size_t>(start), static_cast<size_t>(FCurrentPos - start));
        if (FCurrentPos >= FSQLScriptLength) break;
        const char c = FSQL[static_cast<size_t>(FCurrentPos)];
        if (c == close) {
            // The closing character doubled stands for itself once: 'it''s' gives it's.
            if (CharAt(FCurrentPos + 1) == close) {
                T.Text += close;
                Consume(S);
                Consume(S);
                continue;
            }
            S.unterminated = false;
            Consume(S);
            break;
        }
    }
    S.prev = close;
    FinishToken(S);
}

void TQR4Lexer::StartToken(ScanState& S, char ch) {
    auto& tokens = FCurrentCommand.Tokens;
    // The reference stays valid through this method because no other token is added in it.
    TToken& T = tokens.emplace_back();
    T.Text.assign(1, ch);
    T.LineNum = S.line;
    T.ColumnNum = S.column;
    FCurrentCommand.NumTokens = static_cast<int32_t>(tokens.size());
    S.token = FCurrentCommand.NumTokens - 1;
    S.inToken = true;
    S.hex = false;
    S.hexDigits = 0;

    char c = ch;
    Consume(S);
    if (ch == ':') {
        T.Parameter = 1;
        T.TokenType = tktString;
        if (FCurrentPos >= FSQLScriptLength) {
            S.prev = ':';
            return;
        }
        c = FSQL[static_cast<size_t>(FCurrentPos)];
        // :id starts as ":i" so that its first letter can choose the type; the rest is added by
        // ExtendRun, and FinishToken removes the ":".
        T.Text += c;
        if (IsClass(c, ClassOpenQuote)) {
            ReadDelimited(S, T, c);
            return;
        }
        Consume(S);
    } else if (IsClass(c, ClassOpenQuote)) {
        // The opening character is read again by the string reader.
        --FCurrentPos;
        --S.column;
        ReadDelimited(S, T, c);
        return;
    }

    switch (c) {
        case '$':
            T.TokenType = tktInt;
            T.Text.clear();
            if (T.Parameter) T.Text.push_back(':');
            S.hex = true;
            break;
        case '!':
            T.TokenType = tktString;
            if (CharAt(FCurrentPos) == '=') {
                T.Text += '=';
                Consume(S);
            }
            FinishToken(S);
            break;
        case '~':
            T.TokenType = tktString;
            FinishToken(S);
            break;
        case '(':
            T.TokenType = tktLeftParenthesis;
            ++S.depth;
            S.leftLine = T.LineNum;
            S.leftColumn = T.ColumnNum;
            FinishToken(S);
            break;
        case ')':
            T.TokenType = tktRightParenthesis;
            --S.depth;
            S.rightLine = T.LineNum;
            S.rightColumn = T.ColumnNum;
            FinishToken(S);
            break;
        case '.':
            T.TokenType = tktDot;
            // Left open, because a digit may follow and turn the dot into a number.
            break;
        case ',':
            T.TokenType = tktComma;
            FinishToken(S);
            break;
        default:
            T.TokenType = IsDigit(c) ? tktInt : tktString;
            if (IsClass(c, ClassSingle)) {
                FinishToken(S);
            } else if (c == '|' || c == '<' || c == '>') {
                const char n = CharAt(FCurrentPos);
                if ((c == '|' && n == '|') || (c == '<' && (n == '=' || n == '>')) || (c == '>' && n == '=')) {
                    T.Text += n;
                    Consume(S);
                }
                // A "<" followed by "<" is finished here as one character and gets its second one
                // below.
                FinishToken(S);
            }
            break;
    }
    // "<<", ">>", "&&" and "==": the same character again joins the token.
    if (IsClass(c, ClassDoubled) && CharAt(FCurrentPos) == c) {
        tokens[static_cast<size_t>(S.token)].Text += c;
        Consume(S);
    }
    S.prev = CharAt(FCurrentPos - 1);
}

void TQR4Lexer::ExtendToken(ScanState& S, char ch) {
    TToken& T = FCurrentCommand.Tokens[static_cast<size_t>(S.token)];
    if (T.TokenType == tktInt) {
        // A sign gets here only after an E, as TokenizeNextCommand splits it off otherwise. A
        // letter such as g in 12g raises 30062.
        if (!(IsDigit(ch) || ch == '.' || IsHexLetter(ch) || ch == '+' || ch == '-' || ch == 'x')) {
            RaiseInvalidNumeric(ch, S.line, S.column);
        }
        if (S.hex && ch == '.') RaiseInvalidNumeric(ch, S.line, S.column);
        if (ch == 'x') {
            // "0x1F": the digits before the x are dropped.
            T.Text.clear();
            S.hex = true;
            S.hexDigits = 0;
            return;
        }
        // Leading zeros are not counted, so 0x00FF has two significant digits. Sixteen digits of 4
        // bits fill 64 bits, and a seventeenth raises 30062.
        if (S.hex && (S.hexDigits > 0 || ch != '0')) {
            if (S.hexDigits == 0) {
                S.hexFirst = ch;
                S.hexLine = S.line;
                S.hexColumn = S.column;
            }
            if (++S.hexDigits > MaxHexDigits) RaiseInvalidNumeric(S.hexFirst, S.hexLine, S.hexColumn);
        }
    } else if (T.TokenType == tktDot && IsDigit(ch)) {
        // ".5" turns from a dot into a number here; FinishToken then makes it a float because of
        // the dot in its text.
        T.TokenType = tktInt;
    }
    T.Text += ch;
}

void TQR4Lexer::FinishToken(ScanState& S) {
    // Calling this without an open token does nothing, so the callers need not check.
    if (!S.inToken) return;
    S.inToken = false;
    TToken& T = FCurrentCommand.Tokens[static_cast<size_t>(S.token)];
    if (T.TokenType == tktInt) {
        // Tested first because E is also a hexadecimal digit: 0x1E is the integer 30, not a float.
        // The text becomes decimal, and FFFFFFFFFFFFFFFF gives -1.
        if (S.hex) {
            T.Text = platform::IntToText(HexToInt64(T.Text));
        } else if (T.Text.find('.') != std::string::npos || T.Text.find('E') != std::string::npos ||
                   T.Text.find('e') != std::string::npos) {
            T.TokenType = tktFloat;
        }
    }
    S.hex = false;
    if (T.Parameter &&
        (T.TokenType == tktString || T.TokenType == tktQuotedString || T.TokenType == tktBackQuotedString)) {
        T.Text.erase(0, 1);
        T.TokenType = tktParameter;
        // Without a parameter list the token keeps just the name, and ParamValue is left as it
        // was.
        if (FSQLParams != nullptr) {
            const TQR4SQLParam* param = FSQLParams->GetParamByName(T.Text);
            if (param == nullptr) RaiseQR4Error(30358, MsgParameterNotFound, {T.Text});
            auto value = std::make_unique<TQR4Variant>(bftUnknown);
            value->Assign(*param, true);
            // The lexer owns the value. The pointer survives growth of FParamValues because the
            // vector moves only the unique_ptr, not the object.
            T.ParamValue = value.get();
            FParamValues.push_back(std::move(value));
        }
    } else if (T.TokenType == tktString) {
        // ABSOLUTE, the keyword of ordinal 0, stays a word.
        const TReservedWord word = KeywordOf(T.Text);
        if (word != rwNone && word != rwABSOLUTE) {
            T.TokenType = tktReservedWord;
            T.ReservedWord = word;
        }
    }
}

bool IsReservedWord(const TToken& Token, TReservedWord Word) {
    // rwNone as Word accepts any keyword.
    return Token.TokenType == tktReservedWord && (Token.ReservedWord == Word || Word == rwNone);
}

bool IsEmptyQuotedString(const TToken& Token) { return Token.TokenType == tktQuotedString && Token.Text.empty(); }

uint8_t HexDigitValue(char Ch) {
    if (Ch >= '0' && Ch <= '9') return static_cast<uint8_t>(Ch - '0');
    if (Ch >= 'A' && Ch <= 'F') return static_cast<uint8_t>(Ch - 'A' + 10);
    if (Ch >= 'a' && Ch <= 'f') return static_cast<uint8_t>(Ch - 'a' + 10);
    return 0;
}

int64_t HexToInt64(std::string_view Text) {
    uint64_t value = 0;
    // 1F gives 1 * 16 + 15 = 31. Beyond 64 bits the upper digits are lost, which the limit in
    // ExtendToken prevents for literals.
    for (char ch : Text) value = value * 16u + HexDigitValue(ch);
    return static_cast<int64_t>(value);
}

void ReplacePositionalParams(std::string_view Script, std::string& Result) {
    std::string out;
    // -1 means that no "?" has been seen, so the first becomes number 0. The count runs on through
    // the commands of the script.
    int64_t counter = -1;
    try {
        // Without a parameter list the names are not looked up, so an unknown one raises nothing
        // here.
        TQR4Lexer lexer(Script, nullptr);
        while (lexer.GetNextCommand()) {
            const TSQLCommand& cmd = lexer.CurrentCommand();
            for (int32_t i = 0; i < cmd.NumTokens; ++i) {
                const TToken& t = cmd.Tokens[static_cast<size_t>(i)];
                switch (t.TokenType) {
                    case tktParameter:
                        out += ":`";
                        AppendDoubled(out, t.Text, '`');
                        out += "` ";
                        break;
                    case tktQuotedString:
                        // The lexer reads double and single quotes as the same token type, so
                        // either form can be written as double.
                        out += '"';
                        AppendDoubled(out, t.Text, '"');
                        out += "\" ";
                        break;
                    case tktBackQuotedString:
                        out += '`';
                        AppendDoubled(out, t.Text, '`');
                        out += "` ";
                        break;
                    case tktBracketedString:
                        out += '[';
                        AppendDoubled(out, t.Text, ']');
                        out += "] ";
                        break;
                    default:
                        if (t.TokenType == tktString && t.Text == "?") {
                            ++counter;
                            // "a = ? AND b = ?" comes out as "a = :QR4_MS_Param0 AND b =
                            // :QR4_MS_Param1 ; ".
                            out += ":QR4_MS_Param";
                            out += platform::IntToText(counter);
                        } else {
                            out += t.Text;
                        }
                        out += ' ';
                        break;
                }
            }
            out += "; ";
        }
    } catch (const EQR4Exception&) {
        // The statement's own parse reports the error with its position.
        Result.assign(Script);
        return;
    }
    if (counter < 0) {
        // With nothing to replace, the caller gets the script itself, with its comments and
        // spacing.
        Result.assign(Script);
    } else {
        Result = std::move(out);
    }
}

}  // namespace qr4
