#pragma once
// The SQL lexer of the older engine: cuts an ANSI script into commands at ";" and each
// command into tokens, binding named parameters and recognising keywords on the way.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qr4/foundation/QR4Keywords.h"
#include "qr4/foundation/QR4SQLParams.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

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
    tktBackQuotedString
};

struct TToken {
    TTokenType TokenType = tktNone;
    uint8_t Parameter = 0;  // 1 when the token began with ":"
    TReservedWord ReservedWord = rwNone;
    std::string Text;                    // Windows-1252 bytes
    TQR4Variant* ParamValue = nullptr;   // owned by the lexer, not by the token
    int32_t LineNum = 0;
    int32_t ColumnNum = 0;
};

struct TSQLCommand {
    std::vector<TToken> Tokens;
    int32_t NumTokens = 0;
    int32_t CurrentTokenNo = 0;
};

class TQR4Lexer {
public:
    // Keeps the script and the parameter list (not owned; nil: parameters carry no value).
    TQR4Lexer(std::string_view SQLScript, TQR4SQLParams* SQLParams);
    ~TQR4Lexer();
    TQR4Lexer(const TQR4Lexer&) = delete;
    TQR4Lexer& operator=(const TQR4Lexer&) = delete;

    // Tokenizes the next command that holds tokens; False at the end of the script.
    bool GetNextCommand();
    bool GetCurrentToken(TToken& Token) const;
    bool LookNextToken(TToken& Token) const;
    bool GetNextToken(TToken& Token);
    int32_t GetCurrentTokenNo() const { return FCurrentCommand.CurrentTokenNo; }
    bool SetCurrentTokenNo(int32_t TokenNo, TToken& Token);
    void SetNumTokensInCurrentCommand(int32_t NewNumTokens);

    TSQLCommand& CurrentCommand() { return FCurrentCommand; }
    const TSQLCommand& CurrentCommand() const { return FCurrentCommand; }
    void SetCurrentCommand(const TSQLCommand& Command) { FCurrentCommand = Command; }
    int32_t CurrentCommandNo() const { return FCurrentCommandNo; }

private:
    struct ScanState;

    void ReleaseCommand();
    void TokenizeNextCommand();
    void StartToken(ScanState& S, char ch);
    void ExtendToken(ScanState& S, char ch);
    // Appends the run of characters that cannot end the open word or decimal number;
    // false when there is none.
    bool ExtendRun(ScanState& S);
    void FinishToken(ScanState& S);
    void ReadDelimited(ScanState& S, TToken& T, char open);
    void Consume(ScanState& S);
    char CharAt(int32_t Pos) const { return Pos >= 0 && Pos < FSQLScriptLength ? FSQL[static_cast<size_t>(Pos)] : '\0'; }

    std::string FSQL;
    TQR4SQLParams* FSQLParams;
    int32_t FSQLScriptLength;
    int32_t FCurrentPos = 0;
    int32_t FCurrentCommandNo = -1;
    TSQLCommand FCurrentCommand;
    std::vector<std::unique_ptr<TQR4Variant>> FParamValues;
};

// Appends the token as SQL text that lexes back into the same token: a blank first (none
// right after a "."), every delimiter of a quoted or bracketed name doubled, a parameter
// as ":" and its name in back quotes. AfterDot carries the "." rule from token to token.
void AppendTokenAsText(std::string& Text, const TToken& T, bool& AfterDot);
// True for a keyword token of Word; rwNone matches any keyword.
bool IsReservedWord(const TToken& Token, TReservedWord Word);
bool IsEmptyQuotedString(const TToken& Token);
// Rewrites each "?" token into a named parameter :QR4_MS_ParamN; the script unchanged
// when it holds no "?" token or does not tokenize.
void ReplacePositionalParams(std::string_view Script, std::string& Result);
// 0..9, 10..15 for a..f and A..F, 0 for any other character.
uint8_t HexDigitValue(char Ch);
// The last 16 hexadecimal digits as a signed 64-bit pattern.
int64_t HexToInt64(std::string_view Text);

}  // namespace qr4
