/*
 * Checks how SQL script text is cut into commands and tokens, and how tokens are written back as
 * text. A lexer holds one command at a time: GetNextCommand fills it, CurrentCommand gives access
 * to it, and the cursor calls walk over its tokens. The helpers copy those tokens into small
 * comparable values, with or without positions, so that most tests are tables of script and
 * expected tokens. Two tests close the circle by lexing text made from tokens and comparing it
 * with the original.
 */
#include "qr4/expressions/QR4Lexer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/qr4/core/base/CoreTestSupport.h"

namespace qr4 {
namespace {

using core_test::ErrorOf;
using core_test::RaisedError;
using core_test::WithCode;

// Equality covers all five fields. The defaults let a row give just kind and text, which then also
// demands that the token is no keyword and that its position was left out.
struct Tok {
    TTokenType Type;
    std::string Text;
    int Word = rwNone;
    int Line = 0;
    int Column = 0;
    bool operator==(const Tok&) const = default;
};

// Lets a failed comparison print a token as kind, text, keyword ordinal and line:column.
std::ostream& operator<<(std::ostream& os, const Tok& t) {
    return os << "{" << int(t.Type) << " '" << t.Text << "' " << t.Word << " " << t.Line << ":" << t.Column << "}";
}

// NumTokens sets the limit, as the count can be cut down afterwards. The result is a copy, so it
// stays valid when the lexer moves on or is destroyed.
std::vector<Tok> TokensOf(const TSQLCommand& cmd) {
    std::vector<Tok> out;
    for (int32_t i = 0; i < cmd.NumTokens; ++i) {
        const TToken& t = cmd.Tokens[static_cast<size_t>(i)];
        out.push_back({t.TokenType, t.Text, t.ReservedWord, t.LineNum, t.ColumnNum});
    }
    return out;
}

// The tokens of the first command, positions left out (0) unless WithPositions.
std::vector<Tok> FirstCommand(const std::string& script, bool WithPositions = false) {
    TQR4Lexer lexer(script, nullptr);
    // A script without any token gives an empty list. An error in the script is not caught here
    // and fails the test.
    if (!lexer.GetNextCommand()) return {};
    std::vector<Tok> out = TokensOf(lexer.CurrentCommand());
    if (!WithPositions) {
        // Zero matches the defaults of Tok, so expected rows can leave the positions out.
        for (Tok& t : out) t.Line = t.Column = 0;
    }
    return out;
}

std::vector<TTokenType> KindsOf(const std::string& script) {
    std::vector<TTokenType> out;
    for (const Tok& t : FirstCommand(script)) out.push_back(t.Type);
    return out;
}

// Each call lexes one command, so an error in the second command of a script needs a count of 2.
// The results of the calls are ignored, as only the exception matters.
RaisedError LexError(const std::string& script, int commands = 1) {
    return ErrorOf([&] {
        TQR4Lexer lexer(script, nullptr);
        for (int i = 0; i < commands; ++i) lexer.GetNextCommand();
    });
}

TEST(LexerTokens, KeywordsWordsAndPositions) {
    // Lines and columns count from 1: SELECT fills columns 1 to 6 and a space follows, so a is at
    // column 8.
    const std::vector<Tok> expected = {{tktReservedWord, "SELECT", 184, 1, 1},
                                       {tktString, "a", rwNone, 1, 8},
                                       {tktReservedWord, "FROM", 90, 1, 10},
                                       {tktString, "t", rwNone, 1, 15}};
    EXPECT_EQ(FirstCommand("SELECT a FROM t", true), expected);
    // Only the texts change. The token keeps the spelling of the script, while ordinals and
    // positions must stay the same in lower case.
    std::vector<Tok> lower = expected;
    lower[0].Text = "select";
    lower[2].Text = "from";
    EXPECT_EQ(FirstCommand("select a from t", true), lower);
    EXPECT_EQ(FirstCommand("ABSOLUTE"), (std::vector<Tok>{{tktString, "ABSOLUTE"}}));
}

// Every keyword spelt of letters, digits and "_" is read, in either case, as the lowest
// ordinal that spells it (ABSOLUTE, ordinal 0, stays a word).
TEST(LexerTokens, EveryKeywordIsRecognised) {
    for (int32_t i = 1; i < QR4ReservedWordCount; ++i) {
        const std::string text(ReservedWordTexts[static_cast<size_t>(i)]);
        bool plain = !text.empty();
        for (const char ch : text) plain = plain && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_');
        // Keywords with other symbols in them are left out, and so are those that begin with a
        // digit, which starts a number.
        if (!plain || std::isdigit(static_cast<unsigned char>(text[0]))) continue;
        std::string lower = text;
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (const std::string& script : {text, lower}) {
            const std::vector<Tok> tokens = FirstCommand(script);
            ASSERT_EQ(tokens.size(), 1u) << script;
            EXPECT_EQ(tokens[0].Type, tktReservedWord) << script;
            // Several ordinals may share one text. The lowest wins, so the ordinal may be smaller
            // than i, but the next check requires that it has the same spelling.
            EXPECT_LE(tokens[0].Word, i) << script;
            EXPECT_EQ(ReservedWordTexts[static_cast<size_t>(tokens[0].Word)], text) << script;
        }
    }
    // A keyword must match the whole word: SELECTED is not SELECT plus a rest. The long name of 41
    // characters must come back uncut.
    EXPECT_EQ(FirstCommand("SELECTED a_long_name_of_more_than_thirty_two_chars"),
              (std::vector<Tok>{{tktString, "SELECTED"}, {tktString, "a_long_name_of_more_than_thirty_two_chars"}}));
}

// The delimiters are removed and a doubled closing one stands for a single character, so [a]]b]
// gives a]b. The kind records which delimiter was used, and '' still makes a token with an empty
// text.
TEST(LexerTokens, DelimitedStrings) {
    const struct {
        std::string Script;
        Tok Expected;
    } cases[] = {
        {"'it''s'", {tktQuotedString, "it's"}},     {"[a]]b]", {tktBracketedString, "a]b"}},
        {"\"x\"", {tktQuotedString, "x"}},          {"`b``c`", {tktBackQuotedString, "b`c"}},
        {"''", {tktQuotedString, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(FirstCommand(c.Script), std::vector<Tok>{c.Expected}) << c.Script;
}

TEST(LexerTokens, Numbers) {
    // An exponent alone makes a float, and a sign directly after the E belongs to the number.
    EXPECT_EQ(KindsOf("1.5, 1E5, 1e-5, .5, 1.5E+3"),
              (std::vector<TTokenType>{tktFloat, tktComma, tktFloat, tktComma, tktFloat, tktComma, tktFloat,
                                       tktComma, tktFloat}));
    // A point followed by a digit starts a number, so there is no dot token here, unlike in a.b.
    EXPECT_EQ(FirstCommand("t.1"), (std::vector<Tok>{{tktString, "t"}, {tktFloat, ".1"}}));
    // A minus is a token of its own in both places; the lexer makes no negative numbers from it.
    EXPECT_EQ(FirstCommand("-5"), (std::vector<Tok>{{tktString, "-"}, {tktInt, "5"}}));
    EXPECT_EQ(FirstCommand("1-5"), (std::vector<Tok>{{tktInt, "1"}, {tktString, "-"}, {tktInt, "5"}}));
    // Hexadecimal literals become integer tokens whose text is the decimal value: 0x1F is 1 * 16 +
    // 15 = 31. The value is a signed 64-bit one, so sixteen F digits give -1. Leading zeros do not
    // count towards the size limit, and a lone "$" is 0.
    const struct {
        std::string Script;
        std::string Text;
    } hex[] = {{"0x1F", "31"}, {"0x1E", "30"}, {"$FF", "255"}, {"$ff", "255"}, {"$", "0"},
               {"0x00000000000000001", "1"}, {"0xFFFFFFFFFFFFFFFF", "-1"}, {"120x10", "16"}};
    for (const auto& c : hex) EXPECT_EQ(FirstCommand(c.Script), (std::vector<Tok>{{tktInt, c.Text}})) << c.Script;
    // A sign always ends a hexadecimal literal, even after the digit E.
    EXPECT_EQ(FirstCommand("0x1E+2"), (std::vector<Tok>{{tktInt, "30"}, {tktString, "+"}, {tktInt, "2"}}));
    EXPECT_EQ(FirstCommand("0x1E-1"), (std::vector<Tok>{{tktInt, "30"}, {tktString, "-"}, {tktInt, "1"}}));
}

TEST(LexerTokens, OperatorsAndPunctuation) {
    EXPECT_EQ(KindsOf("a.b"), (std::vector<TTokenType>{tktString, tktDot, tktString}));
    // These operators end the word before them without a space.
    for (const std::string op : {"<>", "<=", ">=", "||", "==", "<<", ">>"}) {
        EXPECT_EQ(FirstCommand("a" + op + "b"), (std::vector<Tok>{{tktString, "a"}, {tktString, op}, {tktString, "b"}}))
            << op;
    }
    EXPECT_EQ(FirstCommand("a != b"), (std::vector<Tok>{{tktString, "a"}, {tktString, "!="}, {tktString, "b"}}));
    // Neither "!" nor "&" ends a word that has begun, so the spaces around != and && decide how
    // the text is split. Without them the "!" sticks to a, and a&&b is one word.
    EXPECT_EQ(FirstCommand("a!=b"), (std::vector<Tok>{{tktString, "a!"}, {tktString, "="}, {tktString, "b"}}));
    EXPECT_EQ(FirstCommand("a&&b"), (std::vector<Tok>{{tktString, "a&&b"}}));
    EXPECT_EQ(FirstCommand("a && b"), (std::vector<Tok>{{tktString, "a"}, {tktString, "&&"}, {tktString, "b"}}));
    EXPECT_EQ(FirstCommand("10 % 3"), (std::vector<Tok>{{tktInt, "10"}, {tktString, "%"}, {tktInt, "3"}}));
    // The seven tokens are x, IN, the two brackets and the three numbers; commas between list
    // items are not required by the lexer.
    EXPECT_EQ(FirstCommand("x IN (1 2 3)").size(), 7u);
    EXPECT_EQ(FirstCommand("~a"), (std::vector<Tok>{{tktString, "~"}, {tktString, "a"}}));
}

TEST(LexerTokens, LinesColumnsAndComments) {
    auto at = [](const std::string& script) {
        std::vector<std::pair<int, int>> out;
        for (const Tok& t : FirstCommand(script, true)) out.emplace_back(t.Line, t.Column);
        return out;
    };
    using P = std::vector<std::pair<int, int>>;
    EXPECT_EQ(at("a\n  b\n c"), (P{{1, 1}, {2, 3}, {3, 2}}));
    EXPECT_EQ(at("a = 'x\ny' AND b"), (P{{1, 1}, {1, 3}, {1, 5}, {2, 4}, {2, 8}}));
    // Comments give no token but still take up columns, so b is at 11.
    EXPECT_EQ(at("a /* c */ b"), (P{{1, 1}, {1, 11}}));
    // A carriage return with a line feed counts as one line break.
    EXPECT_EQ(at("a\r\nb"), (P{{1, 1}, {2, 1}}));
    // A comment ends the token before it.
    EXPECT_EQ(FirstCommand("a--note\nb", true),
              (std::vector<Tok>{{tktString, "a", rwNone, 1, 1}, {tktString, "b", rwNone, 2, 1}}));
    EXPECT_EQ(FirstCommand("a/*x*/b", true),
              (std::vector<Tok>{{tktString, "a", rwNone, 1, 1}, {tktString, "b", rwNone, 1, 7}}));
    // After a number, "--" starts a comment; it is not read as two minus tokens.
    EXPECT_EQ(KindsOf("1--note\nAND"), (std::vector<TTokenType>{tktInt, tktReservedWord}));
}

TEST(LexerTokens, Parameters) {
    TQR4SQLParams params;
    TQR4SQLParam* p = params.AddCreated();
    p->SetName("P");
    p->SetAsInteger(5);
    // The list names the parameter P and the script writes :p, so the lookup ignores case.
    TQR4Lexer lexer(":p", &params);
    ASSERT_TRUE(lexer.GetNextCommand());
    // This refers to the lexer's own token, so the lexer must stay alive and on this command while
    // it is used.
    const TToken& t = lexer.CurrentCommand().Tokens[0];
    EXPECT_EQ(t.TokenType, tktParameter);
    EXPECT_EQ(t.Text, "p");
    EXPECT_EQ(t.Parameter, 1);
    ASSERT_NE(t.ParamValue, nullptr);
    p->SetAsInteger(6);  // the token holds a copy
    EXPECT_EQ(t.ParamValue->DataType(), bftSignedInt32);
    EXPECT_EQ(t.ParamValue->AsInteger(), 5);

    // Without a list the token is still a parameter, but it has no value. Code that reads
    // ParamValue must allow for null.
    TQR4Lexer without(":p", nullptr);
    ASSERT_TRUE(without.GetNextCommand());
    EXPECT_EQ(without.CurrentCommand().Tokens[0].TokenType, tktParameter);
    EXPECT_EQ(without.CurrentCommand().Tokens[0].ParamValue, nullptr);

    // Single quotes and back quotes may enclose a parameter name with spaces. Square brackets do
    // not work this way: the result is a bracketed string that keeps the colon in its text.
    EXPECT_EQ(FirstCommand(":'my name'"), (std::vector<Tok>{{tktParameter, "my name"}}));
    EXPECT_EQ(FirstCommand(":`p q`"), (std::vector<Tok>{{tktParameter, "p q"}}));
    EXPECT_EQ(FirstCommand(":[x]"), (std::vector<Tok>{{tktBracketedString, ":x"}}));
    EXPECT_EQ(FirstCommand("a=:b"),
              (std::vector<Tok>{{tktString, "a"}, {tktString, "="}, {tktParameter, "b"}}));

    TQR4SQLParams other;
    other.AddCreated()->SetName("Q");
    // A list that lacks the name is an error, unlike having no list at all.
    EXPECT_EQ(ErrorOf([&] {
                  TQR4Lexer l(":p", &other);
                  l.GetNextCommand();
              }),
              (RaisedError{30358, WithCode("Value for parameter 'p' not found", 30358)}));
}

// Every token kind written back as text lexes into the same token: kind, text, keyword
// and parameter mark (the text of a FROM sub-query is made this way).
TEST(LexerRoutines, TokensWrittenAsTextLexBack) {
    // The texts are chosen to be hard to write back: delimiters inside delimited names, ";" and
    // "," inside brackets, empty strings, parameter names with spaces, and a number right after a
    // dot.
    const std::string scripts[] = {
        "SELECT a, t.b, [odd]]name], `back``quoted`, 'it''s', \"x\" FROM t WHERE a = :p",
        "x IN (1, 2.5, 1E5, .5, 0x1F) AND y <> -3 OR z >= :`p q` AND w = :'my name' AND v = ?",
        "t.[a;b] = u.`c,d` || 'a]b' && \"\" ~ %",
        "SELECT * FROM (SELECT [a]]b] FROM t x WHERE x.[c.d] LIKE 'it''s%') q ORDER BY 1 DESC",
        "t.1 + t..b - [] * `` / ''",
    };
    // Gathers the tokens of every command, so text that splits into extra commands with tokens
    // would not match. Positions are left out because the spacing may change. Tok has no field for
    // the parameter mark, so the marks go into a second list.
    const auto lex = [](const std::string& Script) {
        std::vector<Tok> out;
        std::vector<int> marks;
        TQR4Lexer lexer(Script, nullptr);
        while (lexer.GetNextCommand()) {
            for (const Tok& t : TokensOf(lexer.CurrentCommand())) out.push_back({t.Type, t.Text, t.Word});
            for (int32_t i = 0; i < lexer.CurrentCommand().NumTokens; ++i)
                marks.push_back(lexer.CurrentCommand().Tokens[static_cast<size_t>(i)].Parameter);
        }
        return std::make_pair(out, marks);
    };
    for (const std::string& script : scripts) {
        SCOPED_TRACE(script);
        std::string text;
        // Both the text and this flag are declared outside the loop, so they last from token to
        // token, and both start afresh for each script.
        bool afterDot = false;
        TQR4Lexer lexer(script, nullptr);
        ASSERT_TRUE(lexer.GetNextCommand());
        const TSQLCommand& command = lexer.CurrentCommand();
        ASSERT_GT(command.NumTokens, 0);
        for (int32_t i = 0; i < command.NumTokens; ++i)
            AppendTokenAsText(text, command.Tokens[static_cast<size_t>(i)], afterDot);
        SCOPED_TRACE(text);
        // Compares with the original lexed in the same way, which checks the meaning of the text
        // and not its exact layout.
        EXPECT_EQ(lex(text), lex(script));
    }
}

TEST(LexerCommands, EmptyCommandsArePassedOver) {
    // Blanks, comments and bare separators hold no token, so there is no command to return.
    for (const std::string script : {"", "   ", " -- c\n/* x */", ";", " ; ;"}) {
        TQR4Lexer lexer(script, nullptr);
        EXPECT_FALSE(lexer.GetNextCommand()) << script;
    }
    const struct {
        std::string Script;
        // Holds the first token of each command that is returned. In "a;;b" the empty command in
        // the middle is skipped within one call, which leaves two entries.
        std::vector<std::string> FirstTexts;
    } cases[] = {
        {";a", {"a"}},
        {"a=1;\nb=2", {"a", "b"}},
        {"a;;b", {"a", "b"}},
        {"SELECT 1;;SELECT 2", {"SELECT", "SELECT"}},
        {"a; ; b ;", {"a", "b"}},
    };
    for (const auto& c : cases) {
        TQR4Lexer lexer(c.Script, nullptr);
        std::vector<std::string> firsts;
        while (lexer.GetNextCommand()) firsts.push_back(lexer.CurrentCommand().Tokens[0].Text);
        EXPECT_EQ(firsts, c.FirstTexts) << c.Script;
    }
    TQR4Lexer lexer("a=1;\nb=2", nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    ASSERT_TRUE(lexer.GetNextCommand());
    // Line numbers run on through the script and do not restart with the second command.
    EXPECT_EQ(lexer.CurrentCommand().Tokens[0].LineNum, 2);
    EXPECT_EQ(lexer.CurrentCommand().Tokens[0].ColumnNum, 1);
}

TEST(LexerCommands, Errors) {
    const struct {
        std::string Script;
        int Commands;
        RaisedError Expected;
    } cases[] = {
        {"(a", 1, {30059, WithCode("Missing symbol ')' at line 1, column 1", 30059)}},
        {"a)", 1, {30060, WithCode("Unexpected symbol ')' found at line 1, column 2", 30060)}},
        {"x = 'abc", 1, {30061, WithCode("Unterminated string at line 1, column 5", 30061)}},
        {"('abc", 1, {30059, WithCode("Missing symbol ')' at line 1, column 1", 30059)}},
        {"[abc", 1, {30061, WithCode("Unterminated string at line 1, column 1", 30061)}},
        {"1g", 1, {30062, WithCode("Invalid numeric symbol 'g' at line 1, column 2", 30062)}},
        {"0X1F", 1, {30062, WithCode("Invalid numeric symbol 'X' at line 1, column 2", 30062)}},
        {"10%3", 1, {30062, WithCode("Invalid numeric symbol '%' at line 1, column 3", 30062)}},
        {"$1.5", 1, {30062, WithCode("Invalid numeric symbol '.' at line 1, column 3", 30062)}},
        {"0x10000000000000000", 1, {30062, WithCode("Invalid numeric symbol '1' at line 1, column 3", 30062)}},
        {"1--note\nx", 1, {-1, ""}},
        {"a = 1;\r\n  b = 'x\ny' OR (c", 2, {30059, WithCode("Missing symbol ')' at line 3, column 7", 30059)}},
    };
    for (const auto& c : cases) EXPECT_EQ(LexError(c.Script, c.Commands), c.Expected) << c.Script;
    // The tokens made before the error stay in the command.
    TQR4Lexer lexer("a b 1g", nullptr);
    EXPECT_THROW(lexer.GetNextCommand(), EQR4Exception);
    // The token begun by the 1 is counted beside a and b.
    EXPECT_EQ(lexer.CurrentCommand().NumTokens, 3);
}

TEST(LexerCursor, WalkLookAndJump) {
    TQR4Lexer lexer("a b c", nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    TToken t;
    // After GetNextCommand the cursor is on token 0, so the first token can be read without
    // moving.
    EXPECT_TRUE(lexer.GetCurrentToken(t));
    EXPECT_EQ(t.Text, "a");
    // Looking ahead fills the token but leaves the cursor in place, as the position check below
    // confirms.
    EXPECT_TRUE(lexer.LookNextToken(t));
    EXPECT_EQ(t.Text, "b");
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
    EXPECT_TRUE(lexer.GetNextToken(t));
    EXPECT_TRUE(lexer.GetNextToken(t));
    EXPECT_EQ(t.Text, "c");
    // Moving past the last token clears the result to tktNone and leaves the cursor at 3, one
    // beyond the end. From there a jump back is still possible.
    EXPECT_FALSE(lexer.GetNextToken(t));
    EXPECT_EQ(t.TokenType, tktNone);
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 3);
    EXPECT_TRUE(lexer.SetCurrentTokenNo(1, t));
    EXPECT_EQ(t.Text, "b");
    // Cuts the command to its first token. The cursor stood on token 1, which is now gone, and is
    // back at 0.
    lexer.SetNumTokensInCurrentCommand(1);
    EXPECT_EQ(lexer.CurrentCommand().NumTokens, 1);
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
    EXPECT_FALSE(lexer.LookNextToken(t));
}

TEST(LexerRoutines, ReservedWordTests) {
    TToken t;
    t.TokenType = tktReservedWord;
    t.ReservedWord = rwAND;
    EXPECT_TRUE(IsReservedWord(t, rwAND));
    // Here rwNone acts as a wildcard for any keyword.
    EXPECT_TRUE(IsReservedWord(t, rwNone));
    EXPECT_FALSE(IsReservedWord(t, rwOR));
    t.TokenType = tktString;
    // The ReservedWord field still holds rwAND, but the kind is checked first, so a plain word is
    // never taken for a keyword.
    EXPECT_FALSE(IsReservedWord(t, rwNone));
    t.TokenType = tktQuotedString;
    t.Text.clear();
    EXPECT_TRUE(IsEmptyQuotedString(t));
    t.Text = "x";
    EXPECT_FALSE(IsEmptyQuotedString(t));
    EXPECT_EQ(FirstCommand("group_concat"), (std::vector<Tok>{{tktReservedWord, "group_concat", rwGROUP_CONCAT}}));
    EXPECT_EQ(FirstCommand("Absolute"), (std::vector<Tok>{{tktString, "Absolute"}}));
}

// The value wraps at 64 bits and no error is raised: a 1 with sixteen zeros has its top digit
// shifted out and gives 0. A character that is no hexadecimal digit counts as 0, so G1 is 0 * 16 +
// 1 = 1. Range and digit checks are up to the caller.
TEST(LexerRoutines, HexToInt64) {
    const struct {
        std::string Text;
        int64_t Expected;
    } cases[] = {{"FF", 255},
                 {"7FFFFFFFFFFFFFFF", INT64_MAX},
                 {"8000000000000000", INT64_MIN},
                 {"10000000000000000", 0},
                 {"G1", 1},
                 {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(HexToInt64(c.Text), c.Expected) << c.Text;
    EXPECT_EQ(HexDigitValue('a'), 10);
    EXPECT_EQ(HexDigitValue('F'), 15);
    EXPECT_EQ(HexDigitValue('z'), 0);
}

// A script with no "?" token, or one that cannot be lexed, comes back unchanged. A "?" inside a
// string or at the start of a word such as ?a does not count. Otherwise the text is rebuilt from
// tokens, so comments and empty commands vanish, $FF becomes 255 and 'x' becomes "x". The numbers
// start at 0 and run on through all commands, so the second command of the UPDATE row gets Param1.
TEST(LexerRoutines, ReplacePositionalParams) {
    const struct {
        std::string Input;
        std::string Expected;
    } cases[] = {
        {"SELECT * FROM t WHERE a=? AND b='x'", "SELECT * FROM t WHERE a = :QR4_MS_Param0 AND b = \"x\" ; "},
        {"SELECT * FROM t WHERE a=? AND b=?", "SELECT * FROM t WHERE a = :QR4_MS_Param0 AND b = :QR4_MS_Param1 ; "},
        {"SELECT * FROM t WHERE a=1", "SELECT * FROM t WHERE a=1"},
        {"SELECT 'a?b' FROM t WHERE c = ?a", "SELECT 'a?b' FROM t WHERE c = ?a"},
        {"UPDATE t SET a=? WHERE b=:`p q`;;SELECT ? FROM [x]]y] WHERE `a``b`=$FF -- c\n",
         "UPDATE t SET a = :QR4_MS_Param0 WHERE b = :`p q` ; SELECT :QR4_MS_Param1 FROM [x]]y] WHERE `a``b` = 255 ; "},
        {"SELECT * FROM t WHERE a = ? AND b = 'x", "SELECT * FROM t WHERE a = ? AND b = 'x"},
        {"SELECT \"a\"\"b\" FROM t WHERE c = ?", "SELECT \"a\"\"b\" FROM t WHERE c = :QR4_MS_Param0 ; "},
    };
    for (const auto& c : cases) {
        std::string out;
        ReplacePositionalParams(c.Input, out);
        EXPECT_EQ(out, c.Expected) << c.Input;
        // An unchanged text has no replaced markers to compare, and one of these rows would raise
        // an error if it were lexed.
        if (out == c.Input) continue;
        // Lexed again, the rewrite gives the original tokens with every "?" replaced.
        TQR4Lexer original(c.Input, nullptr), rewritten(out, nullptr);
        // Declared outside the loop over commands because the numbering does not restart with a
        // new command.
        int n = 0;
        while (original.GetNextCommand()) {
            ASSERT_TRUE(rewritten.GetNextCommand());
            std::vector<Tok> a = TokensOf(original.CurrentCommand());
            std::vector<Tok> b = TokensOf(rewritten.CurrentCommand());
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i) {
                // The kind is checked along with the text, since a quoted "?" is data and must
                // come back as it was.
                if (a[i].Type == tktString && a[i].Text == "?") {
                    EXPECT_EQ(b[i].Type, tktParameter);
                    EXPECT_EQ(b[i].Text, "QR4_MS_Param" + std::to_string(n++));
                } else {
                    EXPECT_EQ(a[i].Type, b[i].Type);
                    EXPECT_EQ(a[i].Text, b[i].Text);
                }
            }
        }
        // The " ; " at the end of the rewrite must not add another command.
        EXPECT_FALSE(rewritten.GetNextCommand());
    }
}

}  // namespace
}  // namespace qr4
