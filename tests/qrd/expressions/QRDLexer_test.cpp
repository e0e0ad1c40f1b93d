/*
 * Runs short SQL texts through the lexer and compares what comes out with literal expectations.
 * Most tests turn the tokens into strings such as "word:a int:1", so a whole command is checked in
 * one comparison; the others read tokens, positions, captured text or parameter values directly.
 * The calls follow one pattern: build a lexer over the text, call GetNextCommand, then read
 * CurrentCommand, whose tokens are replaced by the next call. Failures are taken as a code and a
 * message through Raised, so an error's wording and position count as part of the expected result.
 */
#include "qrd/expressions/QRDLexer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text/Unicode.h"
#include "qrd/foundation/QRDSQLParams.h"
#include "tests/qrd/foundation/RaisedError.h"

namespace qrd {
namespace {

using test_support::Raised;

std::string U8(std::u16string_view s) { return platform::WideToUtf8(s); }

// "type:text" of every token of a command, e.g. "int:31".
std::string Describe(const TToken& t) {
    // Indexed by the numeric value of TokenType, so the order must follow the enumeration. A type
    // inserted there without an entry here shifts the labels after it, and one added at the end
    // indexes past the array.
    static const char* const kinds[] = {"none", "word", "quoted", "bracketed", "int", "float", "keyword",
                                        "param", "(", ")", ",", "dot", "backquoted", "assign"};
    return std::string(kinds[t.TokenType]) + ":" + U8(t.Text);
}

// Reads the script to its end with no parameter list. An error raised by the lexer leaves through
// here uncaught, which the error cases rely on.
std::vector<std::string> Commands(std::u16string_view sql) {
    std::vector<std::string> out;
    TQRDLexer lexer(sql, nullptr);
    while (lexer.GetNextCommand()) {
        std::string cmd;
        for (int32_t i = 0; i < lexer.CurrentCommand().NumTokens; ++i) {
            // The blank goes between tokens, so "a, b" becomes "word:a ,:, word:b", where ",:," is
            // the comma's kind and text.
            if (i > 0) cmd += " ";
            cmd += Describe(lexer.CurrentCommand().Tokens[i]);
        }
        out.push_back(cmd);
    }
    return out;
}

std::string FirstCommand(std::u16string_view sql) {
    auto all = Commands(sql);
    return all.empty() ? std::string("<none>") : all.front();
}

TEST(QRDLexerTokens, SplitsAndClassifiesAsTheScanRules) {
    struct Case {
        std::u16string sql;
        std::string tokens;
    };
    // Words swallow "!" and "&" once begun, so "x!=1" gives "x!" and "=", while a blank before
    // them starts an operator. A ";" inside parentheses ends nothing and vanishes, joining "a;b"
    // into "ab". In "12x5" the digits before the "x" are dropped and 5 is read as hexadecimal.
    // "0x1E+2" is 30, "+" and 2, because E is a hex digit there and not an exponent. Sixteen hex
    // digits fill 64 bits, so sixteen F read as -1, and leading zeros beyond sixteen digits are
    // allowed.
    const Case cases[] = {
        {u"a != b", "word:a word:!= word:b"},
        {u"x!=1", "word:x! word:= int:1"},
        {u"a&b", "word:a&b"},
        {u"x &y", "word:x word:&y"},
        {u"a & b", "word:a word:& word:b"},
        {u"a && b", "word:a word:&& word:b"},
        {u"a+b", "word:a word:+ word:b"},
        {u"a*b", "word:a word:* word:b"},
        {u"a=b", "word:a word:= word:b"},
        {u"a|b", "word:a word:| word:b"},
        {u"a||b", "word:a word:|| word:b"},
        {u"a <= b<>c>=d==e<<f>>g&&h",
         "word:a word:<= word:b word:<> word:c word:>= word:d word:== word:e word:<< word:f word:>> word:g&&h"},
        {u"(a;b)", "(:( word:ab ):)"},
        {u"a--note\nb", "word:a word:b"},
        {u"a --note\nb", "word:a word:b"},
        {u"a/*x*/b", "word:a word:b"},
        {u"1e-5", "float:1e-5"},
        {u"1.5E+3", "float:1.5E+3"},
        {u".5", "float:.5"},
        {u"1.2.3", "float:1.2.3"},
        {u"1-5", "int:1 word:- int:5"},
        {u"t.1", "word:t float:.1"},
        {u"0x1F", "int:31"},
        {u"$1F", "int:31"},
        {u"0x1E", "int:30"},
        {u"12x5", "int:5"},
        {u"0x", "int:0"},
        {u":=", "assign::="},
        {u": =", "assign::="},
        {u":x", "param:x"},
        {u":'my name'", "param:my name"},
        {u":`my name`", "param:my name"},
        {u":[x]", "bracketed::x"},
        {u"'It''s'", "quoted:It's"},
        {u"[a]]b]", "bracketed:a]b"},
        {u"\"dq\"", "quoted:dq"},
        {u"`q`", "backquoted:q"},
        {u"abs", "keyword:abs"},
        {u"ABS", "keyword:ABS"},
        {u"[ABS]", "bracketed:ABS"},
        {u"absolute", "word:absolute"},
        {u"0x1E+2", "int:30 word:+ int:2"},
        {u"0x1E-1", "int:30 word:- int:1"},
        {u"0x00000000000000001", "int:1"},
        {u"0xFFFFFFFFFFFFFFFF", "int:-1"},
        {u"0x8000000000000000", "int:-9223372036854775808"},
        {u"a, b.c", "word:a ,:, word:b dot:. word:c"},
        {u"na\u00EFve_1+x", "word:na\xC3\xAFve_1 word:+ word:x"},
        {u"x_123 0071", "word:x_123 int:0071"},
        {u"name_12", "word:name_12"},
        {u"ab'c d", "word:ab'c word:d"},
        {u"12ab+1", "int:12ab word:+ int:1"},
        {u"x.y_2.3", "word:x dot:. word:y_2 float:.3"},
        {u"name_1,2", "word:name_1 ,:, int:2"},
    };
    for (const Case& c : cases) {
        // The SQL text is the failure message, since the loop alone would not tell which case
        // broke.
        EXPECT_EQ(FirstCommand(c.sql), c.tokens) << U8(c.sql);
    }
}

TEST(QRDLexerTokens, KeywordsCarryTheirWord) {
    TQRDLexer lexer(u"select Abs", nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    // The reserved word does not depend on letter case: "select" and "Abs" are found here, while
    // the token's text keeps the case as written.
    EXPECT_EQ(lexer.CurrentCommand().Tokens[0].ReservedWord, rwSELECT);
    EXPECT_EQ(lexer.CurrentCommand().Tokens[1].ReservedWord, rwABS);
    EXPECT_TRUE(IsReservedWord(lexer.CurrentCommand().Tokens[1], rwABS));
    // rwNone works as a wildcard for a keyword token: the question holds although the token's own
    // word is rwABS.
    EXPECT_TRUE(IsReservedWord(lexer.CurrentCommand().Tokens[1], rwNone));
    EXPECT_FALSE(IsReservedWord(lexer.CurrentCommand().Tokens[1], rwSELECT));
}

TEST(QRDLexerCommands, SplitsCommandsAndPassesOverEmptyOnes) {
    // A ";" inside quotes belongs to the string, so this text holds two commands and not three.
    EXPECT_EQ(Commands(u"'a;b' ; c"), (std::vector<std::string>{"quoted:a;b", "word:c"}));
    EXPECT_EQ(Commands(u"SELECT 1;;SELECT 2"), (std::vector<std::string>{"keyword:SELECT int:1", "keyword:SELECT int:2"}));
    EXPECT_EQ(Commands(u"a; ; b"), (std::vector<std::string>{"word:a", "word:b"}));
    // A comment after the last ";" does not count as a command, so GetNextCommand returns false
    // instead of handing out an empty one.
    EXPECT_EQ(Commands(u"SELECT 1; -- end"), (std::vector<std::string>{"keyword:SELECT int:1"}));
    // A later command's shorter texts keep nothing of an earlier command's longer ones.
    EXPECT_EQ(Commands(u"a_long_identifier_name 'a long quoted text here'; b 'c'; d"),
              (std::vector<std::string>{"word:a_long_identifier_name quoted:a long quoted text here", "word:b quoted:c",
                                        "word:d"}));
    for (std::u16string empty : {u"", u"   ", u"-- only", u";", u" /* x */ ; ;"}) {
        EXPECT_TRUE(Commands(empty).empty()) << U8(empty);
    }
}

TEST(QRDLexerCommands, ALexerAfterOthersReadsOnlyItsOwnTokens) {
    // Lexers one after another, on this thread and another, each over a command longer
    // or shorter than the one before (the longest past any storage kept between them).
    auto longCommand = [](int terms) {
        // Builds "K = 0 OR K_1 = 1 OR ..." together with its expected tokens. The first term gives
        // 3 tokens and each further one 4, so 1000 terms make 3 + 999 * 4 = 3999 tokens and 5000
        // terms make 19999.
        std::u16string sql = u"K = 0";
        std::string tokens = "word:K word:= int:0";
        for (int i = 1; i < terms; ++i) {
            const std::string n = std::to_string(i);
            sql += u" OR K_" + platform::Utf8ToWide(n) + u" = " + platform::Utf8ToWide(n);
            tokens += " keyword:OR word:K_" + n + " word:= int:" + n;
        }
        return std::pair{sql, tokens};
    };
    // Long and short commands alternate so that leftovers would show: tokens kept from 3999 would
    // appear after the three of "a = 'b'", and the empty text must give none at all.
    const std::pair<std::u16string, std::string> cases[] = {
        longCommand(1000), {u"a = 'b'", "word:a word:= quoted:b"}, longCommand(5000), {u"c", "word:c"},
        longCommand(20), {u"", "<none>"}, longCommand(3000),
    };
    auto readAll = [&] {
        for (const auto& [sql, tokens] : cases) EXPECT_EQ(FirstCommand(sql), tokens) << U8(sql.substr(0, 20));
    };
    readAll();
    // The second round begins with whatever the first one left behind on this thread; the new
    // thread below begins without that history.
    readAll();
    std::thread other(readAll);
    other.join();
    // Both lexers are alive and have read a command before either result is checked, so tokens
    // shared between them would show up as a wrong count or text.
    TQRDLexer first(u"x y", nullptr);
    TQRDLexer second(u"z", nullptr);  // while the first is alive
    ASSERT_TRUE(first.GetNextCommand());
    ASSERT_TRUE(second.GetNextCommand());
    EXPECT_EQ(first.CurrentCommand().NumTokens, 2);
    EXPECT_EQ(U8(second.CurrentCommand().Tokens[0].Text), "z");
}

// Holds its own copy of the text, so the positions remain readable after the lexer has moved to
// another command.
struct Position {
    std::u16string text;
    int32_t line;
    int32_t column;
};

std::vector<Position> PositionsOfCommand(TQRDLexer& lexer) {
    std::vector<Position> out;
    // Walks the whole vector and not NumTokens entries, so it depends on Tokens holding exactly
    // the current command's tokens. Stale entries behind them would show as a wrong size in
    // ExpectPositions.
    for (const TToken& t : lexer.CurrentCommand().Tokens) out.push_back({t.Text, t.LineNum, t.ColumnNum});
    return out;
}

void ExpectPositions(const std::vector<Position>& got, const std::vector<Position>& want) {
    // Guards the indexing of want below. A failed ASSERT returns from this helper alone; the
    // calling test goes on with its next block.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(U8(got[i].text), U8(want[i].text)) << i;
        EXPECT_EQ(got[i].line, want[i].line) << U8(got[i].text);
        EXPECT_EQ(got[i].column, want[i].column) << U8(got[i].text);
    }
}

TEST(QRDLexerPositions, CountEveryConsumedCharacter) {
    {
        TQRDLexer lexer(u"SELECT a\n  FROM t WHERE b = 'x'", nullptr);
        ASSERT_TRUE(lexer.GetNextCommand());
        ExpectPositions(PositionsOfCommand(lexer), {{u"SELECT", 1, 1}, {u"a", 1, 8}, {u"FROM", 2, 3}, {u"t", 2, 8},
                                                    {u"WHERE", 2, 10}, {u"b", 2, 16}, {u"=", 2, 18}, {u"x", 2, 20}});
    }
    {
        TQRDLexer lexer(u"a /* c\nd */ b", nullptr);
        ASSERT_TRUE(lexer.GetNextCommand());
        ExpectPositions(PositionsOfCommand(lexer), {{u"a", 1, 1}, {u"b", 2, 6}});
    }
    {
        TQRDLexer lexer(u"a--note\nb", nullptr);
        ASSERT_TRUE(lexer.GetNextCommand());
        ExpectPositions(PositionsOfCommand(lexer), {{u"a", 1, 1}, {u"b", 2, 1}});
    }
    {
        TQRDLexer lexer(u"SELECT 1; SELECT 2", nullptr);
        ASSERT_TRUE(lexer.GetNextCommand());
        ASSERT_TRUE(lexer.GetNextCommand());
        // Columns start again after the ";". The second SELECT is the eleventh character of the
        // line but stands at column 2, behind the one blank that follows the ";".
        ExpectPositions(PositionsOfCommand(lexer), {{u"SELECT", 1, 2}, {u"2", 1, 9}});
    }
    {
        // Characters inside strings, doubled quotes and the second character of "<=" count.
        TQRDLexer lexer(u"'a''b' <= : p x\r\ny", nullptr);
        ASSERT_TRUE(lexer.GetNextCommand());
        // The string takes columns 1 to 6, its doubled quote counting as two, so "<=" is at 8. A
        // parameter is placed at its colon, column 11, although its name starts at 13. The pair
        // "\r\n" moves down one line, not two.
        ExpectPositions(PositionsOfCommand(lexer), {{u"a'b", 1, 1}, {u"<=", 1, 8}, {u"p", 1, 11}, {u"x", 1, 15},
                                                    {u"y", 2, 1}});
    }
    {
        // A line break inside a string moves the next token's line.
        TQRDLexer lexer(u"'a\nbc' name_1 23", nullptr);
        ASSERT_TRUE(lexer.GetNextCommand());
        ExpectPositions(PositionsOfCommand(lexer), {{u"a\nbc", 1, 1}, {u"name_1", 2, 5}, {u"23", 2, 12}});
    }
}

TEST(QRDLexerErrors, RaiseWithTheirPositions) {
    struct Case {
        std::u16string sql;
        int32_t code;
        std::string message;
    };
    // A hex number that does not fit in 64 bits is reported at its first digit, column 3 for
    // "0x1000...". A missing ")" names the last "(" read, so "((a)" reports column 2. An open
    // parenthesis also takes precedence over an unterminated string, as "('abc" shows. The last
    // case raises nothing: a comment may follow digits directly.
    const Case cases[] = {
        {u"10%3", 30062, "Invalid numeric symbol '%' at line 1, column 3 - Native error: 30062"},
        {u"12G", 30062, "Invalid numeric symbol 'G' at line 1, column 3 - Native error: 30062"},
        {u"0X1F", 30062, "Invalid numeric symbol 'X' at line 1, column 2 - Native error: 30062"},
        {u"$1.5", 30062, "Invalid numeric symbol '.' at line 1, column 3 - Native error: 30062"},
        {u"0x10000000000000000", 30062, "Invalid numeric symbol '1' at line 1, column 3 - Native error: 30062"},
        {u"(a", 30059, "Missing symbol ')' at line 1, column 1 - Native error: 30059"},
        {u"((a)", 30059, "Missing symbol ')' at line 1, column 2 - Native error: 30059"},
        {u"SELECT (a,\n b", 30059, "Missing symbol ')' at line 1, column 8 - Native error: 30059"},
        {u"(a; SELECT 1", 30059, "Missing symbol ')' at line 1, column 1 - Native error: 30059"},
        {u"a)", 30060, "Unexpected symbol ')' found at line 1, column 2 - Native error: 30060"},
        {u"'abc", 30061, "Unterminated string at line 1, column 1 - Native error: 30061"},
        {u"x = 'abc", 30061, "Unterminated string at line 1, column 5 - Native error: 30061"},
        {u"('abc", 30059, "Missing symbol ')' at line 1, column 1 - Native error: 30059"},
        {u"1--note\nAND", 0, ""},
    };
    for (const Case& c : cases) {
        // Raised gives back code 0 and an empty message when nothing is raised, which is how the
        // last case states success.
        auto r = Raised([&] { Commands(c.sql); });
        EXPECT_EQ(r.code, c.code) << U8(c.sql);
        EXPECT_EQ(r.message, c.message) << U8(c.sql);
    }
}

TEST(QRDLexerErrors, TokensBuiltBeforeTheFailureStay) {
    TQRDLexer lexer(u"a b 12G", nullptr);
    EXPECT_EQ(Raised([&] { lexer.GetNextCommand(); }).code, 30062);
    // The count includes the number that failed: a, b and the token begun for "12G". Code that
    // reads the command after an error must expect this last, incomplete token.
    EXPECT_EQ(lexer.CurrentCommand().NumTokens, 3);
}

TEST(QRDLexerWalk, TokenNumbersOutsideTheCommandReadNothing) {
    TQRDLexer lexer(u"a = 1", nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    // The same token variable is reused throughout, because the calls that fail are checked for
    // what they change in it and what they leave.
    TToken t;
    ASSERT_TRUE(lexer.GetCurrentToken(t));
    EXPECT_EQ(U8(t.Text), "a");
    // Looking ahead fills the token but leaves the current number at 0, as the check after it
    // shows; GetNextToken is the call that moves.
    ASSERT_TRUE(lexer.LookNextToken(t));
    EXPECT_EQ(U8(t.Text), "=");
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
    ASSERT_TRUE(lexer.GetNextToken(t));
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 1);
    ASSERT_TRUE(lexer.GetNextToken(t));
    EXPECT_EQ(U8(t.Text), "1");
    EXPECT_FALSE(lexer.GetNextToken(t));
    EXPECT_EQ(t.TokenType, tktNone);
    EXPECT_EQ(U8(t.Text), "1");  // only the type changes past the end
    // The failed step still moved the number, from 2 to 3, one past the last token.
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 3);
    // The number is stored even when it is out of range, so LookNextToken works from it. INT32_MAX
    // is the hard case: adding 1 to it would overflow a 32-bit integer.
    for (int32_t no : {-1, -100, 3, 1000, INT32_MAX}) {
        // Set to another type first, so that tktNone afterwards proves the call wrote it and is
        // not left from the pass before.
        t.TokenType = tktInt;
        EXPECT_FALSE(lexer.SetCurrentTokenNo(no, t)) << no;
        EXPECT_EQ(t.TokenType, tktNone);
        if (no != -1) {  // -1 looks at token 0
            EXPECT_FALSE(lexer.LookNextToken(t)) << no;
        }
    }
    EXPECT_TRUE(lexer.SetCurrentTokenNo(2, t));
    EXPECT_EQ(U8(t.Text), "1");
    EXPECT_FALSE(lexer.GetNextToken(t));
    // Cutting the command down drops the tokens behind the first and brings the current number,
    // which was past the end, back to 0.
    lexer.SetNumTokensInCurrentCommand(1);
    EXPECT_EQ(lexer.CurrentCommand().NumTokens, 1);
    EXPECT_EQ(lexer.CurrentCommand().Tokens.size(), 1u);
    EXPECT_EQ(lexer.GetCurrentTokenNo(), 0);
}

TEST(QRDLexerWalk, BooleanOperatorQuestion) {
    struct Case {
        std::u16string sql;
        bool expected;
    };
    // NOT counts only together with what follows it, so "NOT LIKE" holds and "NOT a" does not. A
    // bracketed [AND] is a name and not the operator.
    const Case cases[] = {{u"NOT LIKE", true}, {u"NOT a", false}, {u"AND", true}, {u"between", true},
                          {u"IN", true},       {u"IS", true},     {u"LIKE", true}, {u"OR", true},
                          {u">=", true},       {u"!=", true},     {u"==", true},   {u"<>", true},
                          {u"+", false},       {u"[AND]", false}, {u"x", false}};
    for (const Case& c : cases) {
        TQRDLexer lexer(c.sql, nullptr);
        ASSERT_TRUE(lexer.GetNextCommand());
        EXPECT_EQ(lexer.QRDIsBoooleanOperator(), c.expected) << U8(c.sql);
    }
    // With no command read there is no current token, and the question must answer false instead
    // of reading one.
    TQRDLexer empty(u"", nullptr);
    EXPECT_FALSE(empty.GetNextCommand());
    EXPECT_FALSE(empty.QRDIsBoooleanOperator());
}

TEST(QRDLexerCapture, KeepsTheTextOfOneCommand) {
    TQRDLexer lexer(u"SELECT 1;\r\nSELECT 2;\r\nSELECT 3", nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    lexer.StartSaveScript();
    EXPECT_TRUE(lexer.SaveScript());
    ASSERT_TRUE(lexer.GetNextCommand());
    // The text kept for the second command runs from its SELECT through the ";" and the line break
    // behind it. Stopping also clears the text, so a second stop returns nothing.
    EXPECT_EQ(U8(lexer.StopSaveScript(true)), "SELECT 2;\r\n");
    EXPECT_FALSE(lexer.SaveScript());
    EXPECT_EQ(U8(lexer.StopSaveScript(true)), "");
    lexer.StartSaveScript();
    ASSERT_TRUE(lexer.GetNextCommand());
    // With false the captured text is thrown away, though a command was read in between.
    EXPECT_EQ(U8(lexer.StopSaveScript(false)), "");
}

// Each token's source range holds its characters as written: delimiters, doubled
// delimiters, parameter marks and literal forms the token's text no longer shows.
TEST(QRDLexerCapture, TokensKeepTheirCharactersInTheScript) {
    const std::u16string script =
        u"SELECT [a]]b],`c``d`, 'it''s' ,:p, :'q r', 0x1F, $FF, 2.5E3, x.y, a||b, (1) -- note\n FROM t;\n SELECT 2";
    TQRDLexer lexer(script, nullptr);
    ASSERT_TRUE(lexer.GetNextCommand());
    std::vector<std::string> sources;
    TToken token;
    // Starts from the current token, which is the first one after GetNextCommand, and ends when
    // GetNextToken runs past the last.
    for (bool more = lexer.GetCurrentToken(token); more; more = lexer.GetNextToken(token))
        sources.push_back(U8(lexer.TokenSource(token)));
    // The source differs from the token's text wherever the lexer converts: "0x1F" has the text
    // "31", and ":'q r'" has the text "q r". The comment before FROM belongs to no token and is
    // absent.
    const std::vector<std::string> expected{"SELECT", "[a]]b]", ",", "`c``d`", ",", "'it''s'", ",", ":p", ",",
                                            ":'q r'", ",", "0x1F", ",", "$FF", ",", "2.5E3", ",", "x", ".", "y",
                                            ",", "a", "||", "b", ",", "(", "1", ")", "FROM", "t"};
    EXPECT_EQ(sources, expected);
    // The ranges stay those of the whole script in a later command; a token without a
    // range reads as nothing.
    ASSERT_TRUE(lexer.GetNextCommand());
    ASSERT_TRUE(lexer.GetNextToken(token));
    EXPECT_EQ(U8(lexer.TokenSource(token)), "2");
    EXPECT_EQ(U8(lexer.TokenSource(TToken{})), "");
}

TEST(QRDLexerParameters, BindCopiesOfTheListsValues) {
    TQRDSQLParams params;
    TQRDSQLParam* p = params.AddCreated();
    // The list holds "P" while the script asks for ":p", so the binding must ignore letter case.
    p->SetName(u"P");
    p->SetAsInteger(5);
    TQRDLexer lexer(u"a = :p AND c = :r; x = :p", &params);
    ASSERT_TRUE(lexer.GetNextCommand());
    const auto& tokens = lexer.CurrentCommand().Tokens;
    // The tokens are a, =, :p, AND, c, =, :r, which puts the two parameters at 2 and 6.
    ASSERT_EQ(lexer.CurrentCommand().NumTokens, 7);
    // These references point into the current command and are not used after the next
    // GetNextCommand, which replaces its tokens.
    const TToken& tp = tokens[2];
    const TToken& tr = tokens[6];
    ASSERT_EQ(tp.TokenType, tktParameter);
    ASSERT_NE(tp.ParamValue, nullptr);
    EXPECT_NE(tp.ParamValue, static_cast<TQRDVariant*>(p));
    EXPECT_EQ(tp.ParamValue->DataType(), bftSignedInt32);
    EXPECT_EQ(tp.ParamValue->AsInteger(), 5);
    // A name the list does not know still gets a value, a NULL of unknown type. A null pointer has
    // another meaning: the lexer was given no list, as the last block shows.
    ASSERT_NE(tr.ParamValue, nullptr);
    EXPECT_TRUE(tr.ParamValue->IsNull());
    EXPECT_EQ(tr.ParamValue->DataType(), bftUnknown);
    // The next command frees the first one's values (the sanitizer build sees a leak or a double free).
    ASSERT_TRUE(lexer.GetNextCommand());
    ASSERT_NE(lexer.CurrentCommand().Tokens[2].ParamValue, nullptr);
    EXPECT_EQ(lexer.CurrentCommand().Tokens[2].ParamValue->AsInteger(), 5);

    TQRDLexer unbound(u"a = :p AND c = :r", nullptr);
    ASSERT_TRUE(unbound.GetNextCommand());
    EXPECT_EQ(unbound.CurrentCommand().Tokens[2].ParamValue, nullptr);
    EXPECT_EQ(unbound.CurrentCommand().Tokens[6].ParamValue, nullptr);
}

TEST(QRDLexerRoutines, HexDigitsAndTokenPredicates) {
    EXPECT_EQ(HexDigitValue(u'0'), 0);
    EXPECT_EQ(HexDigitValue(u'9'), 9);
    EXPECT_EQ(HexDigitValue(u'a'), 10);
    EXPECT_EQ(HexDigitValue(u'F'), 15);
    // A character that is no hex digit gives 0, the same as '0', so a caller has to check the
    // character first.
    EXPECT_EQ(HexDigitValue(u'g'), 0);
    EXPECT_EQ(HexTextToInt64(u""), 0);
    EXPECT_EQ(HexTextToInt64(u"1F"), 31);
    EXPECT_EQ(HexTextToInt64(u"FFFFFFFFFFFFFFFF"), -1);
    EXPECT_EQ(HexTextToInt64(u"10000000000000002"), 2);  // only the last 16 digits count
    for (char16_t c : {u'\t', u'\r', u'\n', u' '}) EXPECT_TRUE(IsWhiteSpaceChar(c));
    // A vertical tab, a form feed and a no-break space are not blanks to the lexer, unlike in many
    // general character tests.
    for (char16_t c : {u'\v', u'\f', u'\u00A0', u'a'}) EXPECT_FALSE(IsWhiteSpaceChar(c));
    TToken t;
    t.TokenType = tktQuotedString;
    // The new token's text is still empty, which makes it an empty string as soon as its type is a
    // quoted one.
    EXPECT_TRUE(IsEmptyStringToken(t) && IsStringToken(t) && IsQuotedToken(t));
    t.Text = u"x";
    EXPECT_FALSE(IsEmptyStringToken(t));
    t.TokenType = tktBracketedString;
    EXPECT_TRUE(IsStringToken(t));
    // Bracketed text counts as a string but not as quoted; back-quoted text, below, does count as
    // quoted.
    EXPECT_FALSE(IsQuotedToken(t));
    t.TokenType = tktBackQuotedString;
    EXPECT_TRUE(IsQuotedToken(t));
    t.TokenType = tktInt;
    EXPECT_FALSE(IsStringToken(t));
    EXPECT_EQ(U8(TokenTypeNames[tktNone]), "tktNone");
    // Checks near the end of the name table as well as its start, since a missing or extra name in
    // the middle would shift these entries.
    EXPECT_EQ(U8(TokenTypeNames[tktBackQuotedString]), "tktBackQuotedString");
    EXPECT_EQ(U8(TokenTypeNames[tktAssign]), "tktAssign");
}

TEST(QRDLexerRewrite, PositionalParametersBecomeNamedOnes) {
    struct Case {
        std::u16string sql;
        std::u16string expected;  // empty: unchanged
    };
    // Numbers run on from one command to the next, starting at 0. The text is rebuilt from the
    // tokens with one blank between them and " ; " after each command, so empty commands disappear
    // and 'It''s' returns as "It's" in double quotes. A "?" inside a string is left alone. The
    // last case has a "?" to replace, but its unterminated string makes the whole text come back
    // as given.
    const Case cases[] = {
        {u"SELECT * FROM t WHERE a = ? AND b = ?",
         u"SELECT * FROM t WHERE a = :QRD_MS_Param0 AND b = :QRD_MS_Param1 ; "},
        {u"UPDATE t SET s = 'It''s' WHERE id = ?; DELETE FROM u WHERE k = ?",
         u"UPDATE t SET s = \"It's\" WHERE id = :QRD_MS_Param0 ; DELETE FROM u WHERE k = :QRD_MS_Param1 ; "},
        {u"SELECT [a]]b], `c``d` FROM t WHERE x = ?", u"SELECT [a]]b] , `c``d` FROM t WHERE x = :QRD_MS_Param0 ; "},
        {u"SELECT ? FROM t WHERE a = '?'", u"SELECT :QRD_MS_Param0 FROM t WHERE a = \"?\" ; "},
        {u"SELECT ?;; SELECT :`x``y`, ?", u"SELECT :QRD_MS_Param0 ; SELECT :`x``y` , :QRD_MS_Param1 ; "},
        {u"SELECT ?a", u""},
        {u"select * from t where a = :p", u""},
        {u"SELECT * FROM t WHERE a = ? AND b = 'x", u""},
    };
    for (const Case& c : cases) {
        // Begins with other content to prove that the result is overwritten even when the SQL
        // comes back unchanged.
        std::u16string result = u"junk";
        ReplacePositionalParams(c.sql, result);
        EXPECT_EQ(U8(result), U8(c.expected.empty() ? c.sql : c.expected)) << U8(c.sql);
    }
}

// The quoting of a table's SQL script reads back to the texts it stands for:
// doubled quotes in text and comments, a doubled "]" in a bracketed name.
TEST(QRDLexerTokens, ReadsBackTheQuotingOfATableScript) {
    const std::u16string script =
        u"CREATE TABLE [T] (\r\n\t[a]]b] INTEGER,\r\n\tNAME STRING (20) DEFAULT 'it''s' NOT NULL,\r\n"
        u"\t[my col] INTEGER\r\n) COMMENT 'it''s a test';\r\n";
    // Texts and names are collected apart, because they are quoted by different rules: a doubled
    // quote in one, a doubled "]" in the other.
    std::vector<std::string> quoted;
    std::vector<std::string> bracketed;
    TQRDLexer lexer(script, nullptr);
    while (lexer.GetNextCommand()) {
        for (int32_t i = 0; i < lexer.CurrentCommand().NumTokens; ++i) {
            const TToken& t = lexer.CurrentCommand().Tokens[i];
            if (t.TokenType == tktQuotedString) quoted.push_back(U8(t.Text));
            if (t.TokenType == tktBracketedString) bracketed.push_back(U8(t.Text));
        }
    }
    EXPECT_EQ(quoted, (std::vector<std::string>{"it's", "it's a test"}));
    // NAME is missing here because it is written without brackets and so is not a bracketed token.
    EXPECT_EQ(bracketed, (std::vector<std::string>{"T", "a]b", "my col"}));
}

}  // namespace
}  // namespace qrd

namespace qrd {
namespace {

TEST(QRDLexerErrors, UnterminatedStringOverAMegabyte) {
    std::u16string sql = u"'abc";
    // Makes a string of 1,048,580 characters with no closing quote. The error must name the
    // opening quote at column 1, not the place where the text ran out.
    sql.append(1u << 20, u'x');
    auto r = test_support::Raised([&] { Commands(sql); });
    EXPECT_EQ(r.message, "Unterminated string at line 1, column 1 - Native error: 30061");
}

}  // namespace
}  // namespace qrd
