#pragma once
// The SQL lexer: turns a UTF-16 script into commands and their tokens, one command
// per GetNextCommand, binding named parameters and recognising keywords on the way.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qrd/foundation/QRDKeywords.h"
#include "qrd/foundation/QRDSQLParams.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

enum TTokenType : uint8_t {
    tktNone,
    tktString,
    tktQuotedString,
    tktBracketedString,
    tktInt,
    tktFloat,
    tktReservedWord,
    tktParameter,
    tktLeftParenthesis,
    tktRightParenthesis,
    tktComma,
    tktDot,
    tktBackQuotedString,
    tktAssign
};

inline constexpr int32_t TokenTypeCount = 14;

// The name of each token type, as parsers print it in their messages.
extern const std::u16string_view TokenTypeNames[TokenTypeCount];

struct TToken {
    TTokenType TokenType = tktNone;
    uint8_t Parameter = 0;  // 1 while a token begun with ":" is being read
    TReservedWord ReservedWord = rwNone;
    std::u16string Text;
    TQRDVariant* ParamValue = nullptr;  // owned by the lexer
    int32_t LineNum = 0;
    int32_t ColumnNum = 0;
    // Where the token's characters lie in the script: [SourceStart, SourceEnd), delimiters
    // and parameter marks included; an empty range for a token made by a parser.
    int32_t SourceStart = 0;
    int32_t SourceEnd = 0;
};

struct TSQLCommand {
    std::vector<TToken> Tokens;
    int32_t NumTokens = 0;
    int32_t CurrentTokenNo = 0;
};

class TQRDLexer {
public:
    // Keeps the script and the (not owned, possibly nil) parameter list; scans nothing yet.
    TQRDLexer(std::u16string_view SQLScript, TQRDSQLParams* SQLParams);
    // Wipes the script, the token texts and frees the parameter values.
    ~TQRDLexer();
    TQRDLexer(const TQRDLexer&) = delete;
    TQRDLexer& operator=(const TQRDLexer&) = delete;

    // Scans the next command that holds tokens; false at the end of the script.
    bool GetNextCommand();
    bool GetCurrentToken(TToken& Token) const;
    bool LookNextToken(TToken& Token) const;
    bool GetNextToken(TToken& Token);
    int32_t GetCurrentTokenNo() const { return FCurrentCommand.CurrentTokenNo; }
    bool SetCurrentTokenNo(int32_t TokenNo, TToken& Token);
    // The token numbered TokenNo where it lies in the current command, nil outside it;
    // valid until the next command is scanned or the command is cut.
    const TToken* TokenInPlace(int64_t TokenNo) const {
        return TokenNo >= 0 && TokenNo < FCurrentCommand.NumTokens ? &FCurrentCommand.Tokens[static_cast<size_t>(TokenNo)]
                                                                   : nullptr;
    }
    // Moves to TokenNo without reading the token.
    void MoveToToken(int32_t TokenNo) { FCurrentCommand.CurrentTokenNo = TokenNo; }
    void SetNumTokensInCurrentCommand(int32_t NewNumTokens);

    void StartSaveScript();
    std::u16string StopSaveScript(bool GetResult);
    // The token's characters as they stand in the script (empty for a token without a
    // source range).
    std::u16string_view TokenSource(const TToken& Token) const;

    // True when the current token starts a Boolean or comparison operator.
    bool QRDIsBoooleanOperator() const;

    TSQLCommand& CurrentCommand() { return FCurrentCommand; }
    const TSQLCommand& CurrentCommand() const { return FCurrentCommand; }
    bool SaveScript() const { return FSaveScript; }
    int32_t CurrentCommandNo() const { return FCurrentCommandNo; }

private:
    struct ScanState;

    void ReleaseCommand();
    void ScanCommand();
    // Appends a new token at the current position and makes it the open one.
    TToken& NewToken(ScanState& S);
    // Starts a word or a decimal number at its first character (ch) with the run of
    // characters after it that cannot end it.
    void StartRun(ScanState& S, char16_t ch);
    void StartToken(ScanState& S, char16_t ch);
    void ContinueToken(ScanState& S, char16_t ch);
    // Appends the run of characters that cannot end the open word or decimal number;
    // false when there is none.
    bool ContinueRun(ScanState& S);
    void FinishToken(ScanState& S);
    void ReadQuoted(ScanState& S, TToken& T, char16_t open);
    void CountChar(char16_t ch);
    char16_t CharAt(int32_t Pos) const { return Pos >= 0 && Pos < FSQLScriptLength ? FSQL[Pos] : u'\0'; }

    std::u16string FSQL;
    TQRDSQLParams* FSQLParams;
    int32_t FSQLScriptLength;
    int32_t FCurrentPos = 0;
    int32_t FCurrentCommandNo = -1;
    TSQLCommand FCurrentCommand;
    bool FSaveScript = false;
    int32_t FSaveScriptStart = -1;
    int32_t line = 1;
    int32_t token = 0;
    int32_t column = 1;
    std::vector<std::unique_ptr<TQRDVariant>> FParamValues;
    std::vector<std::u16string> FSpareTexts;  // wiped texts of released tokens, reused
};

inline bool IsReservedWord(const TToken& Token, TReservedWord Word) {
    return Token.TokenType == tktReservedWord && (Token.ReservedWord == Word || Word == rwNone);
}
bool IsEmptyStringToken(const TToken& Token);
bool IsStringToken(const TToken& Token);
bool IsQuotedToken(const TToken& Token);
bool IsWhiteSpaceChar(char16_t Ch);
int32_t HexDigitValue(char16_t Ch);
// The value of the last 16 hexadecimal digits, read as a signed 64-bit pattern.
int64_t HexTextToInt64(std::u16string_view Text);
// Rewrites every positional "?" parameter into a named one; the text unchanged when
// there is none or the scan fails.
void ReplacePositionalParams(std::u16string_view SQL, std::u16string& Result);

}  // namespace qrd
