/*
 * Runs expression text through the parser and checks the SQL functions for strings, dates, BLOBs
 * and LASTAUTOINC. Value tests evaluate the parsed tree, against a small two-row table where a
 * column is read, and compare value, type and size; syntax tests compare the error code and the
 * full message. A few nodes are built by hand to reach errors that the parser would report earlier
 * or differently. LASTAUTOINC reads a fake table that counts its opens and closes, so its tests
 * also fix how long the table stays open.
 */
#include "qr4/expressions/QR4ExprFunctions.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/DateTime.h"
#include "platform/text/Errors.h"
#include "tests/qr4/expressions/ExprTestSupport.h"
#include "tests/qr4/expressions/SourceDoubles.h"

namespace qr4 {
namespace {

using namespace expr_test;

// Gives the tests one table with a filled row and an all-NULL row, so that the same expression can
// be checked for its value and for its NULL behaviour by changing only the row number.
class FunctionFixture : public ::testing::Test {
protected:
    FunctionFixture()
        : T({{"NAME", aftString, 20}, {"BORN", aftDateTime}, {"NOTE", aftMemo}, {"WNOTE", aftWideMemo},
             {"A", aftString, 10}, {"B", aftString, 10}}) {
        const Variant null = Variant::Null();
        // Row 1: the texts and a date; row 2: all NULL.
        T.AddRow({Variant::FromAnsiString("bob"),
                  Variant::FromDateTime(platform::EncodeDateTime(2011, 3, 31, 13, 45, 30, 250)),
                  Variant::FromAnsiString("abc"), Variant::FromAnsiString("abc"), Variant::FromAnsiString("ab"),
                  Variant::FromAnsiString("cd")});
        T.AddRow({null, null, null, null, null, null});
        // Blob contents are set on the cursor under the zero-based field number, so 2 is NOTE and
        // 3 is WNOTE. WNOTE takes two bytes per character, low byte first; the expected
        // LENGTH(WNOTE) of 3 therefore counts characters, not the 6 bytes.
        T.Cursor.Blobs[2] = {'a', 'b', 'c'};
        T.Cursor.Blobs[3] = {'a', 0, 'b', 0, 'c', 0};
    }
    // Evaluates against a row counted from 1. A NULL result comes back as the word NULL, which
    // keeps it apart from an empty string in the expected values.
    std::string Text(const std::string& Expr, int Row = 1) {
        const Evaluated e = EvalValue(Expr, &T, Row);
        return e.Value->IsNull() ? "NULL" : e.Value->AsString();
    }
    TableFixture T;
};

TEST_F(FunctionFixture, StringFunctions) {
    // The NULL rules differ by function: || treats a NULL operand as empty text, POS and LENGTH
    // give 0, UPPER stays NULL. SUBSTRING counts from 1 and takes a start of 0 like 1, so ('abc',
    // 0, 2) gives "ab"; a start past the end or a negative length gives NULL. LENGTH(12345)
    // measures the number's text. The LOWER literals are split after the hex escape because a
    // following B would be read as another hex digit.
    const struct {
        std::string Expr;
        int Row;
        std::string Expected;
    } cases[] = {
        {"A + B", 1, "abcd"},
        {"A || B", 1, "abcd"},
        {"NAME || 'a'", 2, "a"},
        {"'a' || NAME", 2, "a"},
        {"POS('b', 'abc')", 1, "2"},
        {"POSITION('b' IN 'abc')", 1, "2"},
        {"POS('x', 'abc')", 1, "0"},
        {"POS(NAME, 'abc')", 2, "0"},
        {"POS('b', NOTE)", 1, "2"},
        {"POS('b', WNOTE)", 1, "2"},
        {"LENGTH('abc')", 1, "3"},
        {"LENGTH(NAME)", 2, "0"},
        {"LENGTH(12345)", 1, "5"},
        {"LENGTH(NOTE)", 1, "3"},
        {"LENGTH(WNOTE)", 1, "3"},
        {"SUBSTRING('abcdef', 2, 3)", 1, "bcd"},
        {"SUBSTRING('abcdef' FROM 2 FOR 3)", 1, "bcd"},
        {"SUBSTRING('abcdef', 4)", 1, "def"},
        {"SUBSTRING('abc', 0, 2)", 1, "ab"},
        {"SUBSTRING('abc', 5)", 1, "NULL"},
        {"SUBSTRING('abc', 2, -1)", 1, "NULL"},
        {"UPPER('abc')", 1, "ABC"},
        {"LOWER('\xC0" "B')", 1, "\xE0" "b"},
        {"UPPER(NAME)", 2, "NULL"},
        {"UPPER(NOTE)", 1, "ABC"},
        {"TRIM('  a\t')", 1, "a"},
        {"LTRIM(' a ')", 1, "a "},
        {"RTRIM(' a ')", 1, " a"},
    };
    for (const auto& c : cases) EXPECT_EQ(Text(c.Expr, c.Row), c.Expected) << c.Expr;
    EXPECT_EQ(EvalValue("LENGTH('abc')").Type, aftInteger);
    EXPECT_EQ(EvalValue("UPPER(A)", &T).Type, aftString);
    // The size is the 10 declared characters of A plus one.
    EXPECT_EQ(EvalValue("UPPER(A)", &T).Size, 11);
}

TEST_F(FunctionFixture, ConcatenationBound) {
    // The limit is set by a free function and stays in force after this test, hence the reset at
    // the end.
    SetConcatenationLimit(100);
    const std::string a(60, 'a'), b(59, 'b');
    // The count includes one byte for the terminator: 60 + 59 + 1 = 120, which is over 100. The
    // two literals are each below the limit, so it is the joined length that raises the error.
    EXPECT_EQ(EvalError("'" + a + "' || '" + b + "'"),
              (RaisedError{12542, WithCode("Error - the result of || would be 120 bytes long, more than 100", 12542)}));
    // 40 + 59 characters and the terminator fit.
    EXPECT_EQ(EvalValue("'" + a.substr(20) + "' || '" + b + "'").Value->AsString(), a.substr(20) + b);
    // EXPECT macros do not leave the test, so this reset is reached even when a comparison above
    // has failed. Without it the limit of 100 would still apply to tests that run later.
    SetConcatenationLimit(0);
}

TEST_F(FunctionFixture, DateFunctions) {
    // 31 March 2011 was a Thursday. WEEKDAY gives 5 for it, which agrees with counting from Sunday
    // as 1, and DAYOFWEEK gives 4, one lower. EXTRACT takes its argument after FROM or after a
    // comma. The numeric parts are typed aftWord, the names aftString.
    const struct {
        std::string Expr;
        std::string Expected;
        TQR4AdvancedFieldType Type;
    } cases[] = {
        {"YEAR(BORN)", "2011", aftWord},       {"QUARTER(BORN)", "1", aftWord},      {"MONTH(BORN)", "3", aftWord},
        {"DAY(BORN)", "31", aftWord},          {"WEEKDAY(BORN)", "5", aftWord},      {"DAYOFWEEK(BORN)", "4", aftWord},
        {"DAYNAME(BORN)", "Thursday", aftString}, {"MONTHNAME(BORN)", "March", aftString},
        {"EXTRACT(YEAR FROM BORN)", "2011", aftWord}, {"EXTRACT(MONTH, BORN)", "3", aftWord},
        {"HOUR(BORN)", "13", aftWord},         {"MINUTE(BORN)", "45", aftWord},      {"SECOND(BORN)", "30", aftWord},
        {"MSECOND(BORN)", "250", aftWord},
    };
    for (const auto& c : cases) {
        const Evaluated e = EvalValue(c.Expr, &T);
        EXPECT_EQ(e.Value->AsString(), c.Expected) << c.Expr;
        EXPECT_EQ(e.Type, c.Type) << c.Expr;
    }
    // The declared type aftWord goes with 16-bit unsigned storage in the value itself.
    EXPECT_EQ(EvalValue("YEAR(BORN)", &T).Value->DataType(), bftUnsignedInt16);
    // The size does not follow the current row: 9 is the length of "Wednesday", while this row
    // gives the 8 letters of "Thursday".
    EXPECT_EQ(EvalValue("DAYNAME(BORN)", &T).Size, 9);
    // A NULL date gives a NULL part, not 0.
    EXPECT_TRUE(EvalValue("YEAR(BORN)", &T, 2).Value->IsNull());
    const Evaluated s = EvalValue("TOSTRING(BORN, 'DD.MM.YYYY')", &T);
    EXPECT_EQ(s.Value->AsString(), "31.03.2011");
    EXPECT_EQ(s.Size, 10);

    // The format string decides the storage type: date parts alone give bftDate, time parts alone
    // bftTime, both together bftDateTime.
    const Evaluated d = EvalValue("TODATE('31.03.2011', 'DD.MM.YYYY')");
    EXPECT_EQ(d.Value->DataType(), bftDate);
    // Dates are day numbers in which 1 January of year 1 is day 1. 1 January 2011 is 734138, and
    // 31 March lies 89 days later: 734138 + 89 = 734227.
    EXPECT_EQ(d.Value->AsQR4Date(), 734227);
    const Evaluated t = EvalValue("TODATE('13:05', 'HH:NN')");
    EXPECT_EQ(t.Value->DataType(), bftTime);
    // Times are milliseconds since midnight: (13 * 3600 + 5 * 60) * 1000 = 47100000.
    EXPECT_EQ(t.Value->AsQR4Time(), 47100000);
    const Evaluated dt = EvalValue("TODATE('31.03.2011 13:05', 'DD.MM.YYYY HH:NN')");
    EXPECT_EQ(dt.Value->DataType(), bftDateTime);
    EXPECT_EQ(dt.Value->AsQR4DateTime(), (TQR4DateTime{734227, 47100000}));

    // In parsed text YEAR() already fails with 11604, so a node without an argument has to be
    // built directly to reach the check made during evaluation.
    TQR4ExprNodeDateFunction bare(doYEAR, true, false);
    EXPECT_EQ(ErrorOf([&] { bare.GetDataValue(); }),
              (RaisedError{11606, WithCode("Argument expected in SQL function unknown", 11606)}));
}

TEST(DateFunctions, NowIsReadOnce) {
    const struct {
        std::string Expr;
        TQR4BaseFieldType Storage;
    } cases[] = {{"SYSDATE", bftDateTime}, {"CURRENT_DATE", bftDate}, {"CURRENT_TIME", bftTime}};
    for (const auto& c : cases) {
        // The clock cannot be fixed here, so each value is bracketed between a reading taken
        // before and one taken after the evaluation.
        const double before = platform::Now();
        const Evaluated e = EvalValue(c.Expr);
        const double after = platform::Now();
        EXPECT_EQ(e.Value->DataType(), c.Storage) << c.Expr;
        EXPECT_EQ(e.Type, aftDateTime) << c.Expr;
        const double v = e.Value->AsTDateTime();
        if (c.Storage == bftDateTime) {
            // Date-times are counted in days, so 1e-8 is about 0.9 milliseconds. That leaves room
            // for a time that is held in whole milliseconds and may land just outside the two
            // readings.
            EXPECT_TRUE(v >= before - 1e-8 && v <= after + 1e-8) << c.Expr;
        } else if (c.Storage == bftDate) {
            // The whole part of a date-time is its day. Comparing whole days accepts either date
            // when midnight passes between the two readings.
            EXPECT_TRUE(v >= std::floor(before) && v <= std::floor(after)) << c.Expr;
        } else {
            const double tb = before - std::floor(before), ta = after - std::floor(after);
            // The fraction of a date-time is its time of day. When midnight passes between the
            // readings, ta is smaller than tb and no range can be formed, so that run accepts the
            // value as it is.
            EXPECT_TRUE(ta < tb || (v >= tb - 1e-8 && v <= ta + 1e-8)) << c.Expr;
        }
    }
}

TEST(BLOBFunctions, LiteralsDecodeOnce) {
    // Both encodings stand for the same three bytes. The form without a format gives the same
    // result as MIME64, which makes MIME64 the default.
    for (const std::string text : {"TOBLOB('414243', HEX)", "TOBLOB('QUJD')", "TOBLOB('QUJD', MIME64)"}) {
        const Evaluated e = EvalValue(text);
        EXPECT_EQ(e.Value->DataType(), bftBlob) << text;
        // This has to be an ASSERT: the next check reads three bytes from pData() and must not run
        // on a shorter value.
        ASSERT_EQ(e.Value->DataSize(), 3) << text;
        EXPECT_EQ(std::string(static_cast<const char*>(e.Value->pData()), 3), "ABC") << text;
        EXPECT_EQ(e.Type, aftBlob);
    }
    const Evaluated empty = EvalValue("TOBLOB('')");
    EXPECT_TRUE(empty.Value->IsNull());
    EXPECT_EQ(empty.Value->DataType(), bftBlob);
    // The node class is given an operator that it does not handle. Evaluation must raise an error
    // and not decode the text anyway.
    TQR4ExprNodeBLOBFunction other(doTOString, "QUJD", bvfMIME64);
    EXPECT_EQ(ErrorOf([&] { other.GetDataValue(); }), (RaisedError{11343, WithCode("Unknown operator: 'unknown'", 11343)}));
}

TEST(FunctionSyntax, EachErrorAtItsToken) {
    // A missing argument is reported at the token standing in its place, such as the closing
    // bracket in "POS('b',)". A NULL literal is handled by function: LENGTH(NULL) counts as a
    // missing argument, while UPPER(NULL) complains about the token after the opening bracket. The
    // bad hex text in TOBLOB('4G', HEX) is also rejected by the parse, with a message that has no
    // position.
    const struct {
        std::string Text;
        int Code;
        std::string Message;
    } cases[] = {
        {"POS 'b'", 30078, "Token '(' expected, but 'b' found at line 1, column 9"},
        {"POS(NULL, 'abc')", 30079, "Argument expected for function 'POS' at line 1, column 9"},
        {"POS('b' 'abc')", 30080, "Token ',' or 'IN' expected, but 'abc' found at line 1, column 13"},
        {"POS('b',)", 30081, "Argument expected for function 'POS' at line 1, column 13"},
        {"POS('b', 'abc' 1)", 30082, "Token ')' expected, but '1' found at line 1, column 20"},
        {"LENGTH 'a'", 30083, "Token '(' expected, but 'a' found at line 1, column 12"},
        {"LENGTH()", 30085, "Argument expected for function 'LENGTH' at line 1, column 12"},
        {"LENGTH('a' 1)", 30084, "Token ')' expected, but '1' found at line 1, column 16"},
        {"LENGTH(NULL)", 30085, "Argument expected for function 'LENGTH' at line 1, column 12"},
        {"UPPER 'a'", 30090, "Token '(' expected, but 'a' found at line 1, column 11"},
        {"UPPER('a' 'b')", 30091, "Token ')' expected, but 'b' found at line 1, column 15"},
        {"UPPER()", 30092, "String argument expected for function 'UPPER', but ')' found at line 1, column 11"},
        {"UPPER(NULL)", 30091, "Token ')' expected, but 'NULL' found at line 1, column 11"},
        {"SUBSTRING 'abc'", 30098, "Token '(' expected, but 'abc' found at line 1, column 15"},
        {"SUBSTRING()", 30099, "Argument expected for function 'unknown' at line 1, column 15"},
        {"SUBSTRING('abc' 2)", 30100, "Token ',' or 'from' expected, but '2' found at line 1, column 21"},
        {"SUBSTRING('abc',)", 30101, "Argument expected for function 'unknown' at line 1, column 21"},
        {"SUBSTRING('abc', 2 3)", 30103, "Token ')' or ',' or 'FOR' expected, but '3' found at line 1, column 24"},
        {"SUBSTRING('abc', 2, 1 1)", 30104, "Token ')' expected, but '1' found at line 1, column 27"},
        {"TOSTRING d", 30093, "Token '(' expected, but 'd' found at line 1, column 14"},
        {"TOSTRING(d 'DD')", 30095, "Token ',' expected, but 'DD' found at line 1, column 16"},
        {"TOSTRING(d, 5)", 30096, "Const DateFormat string expected, but '5' found at line 1, column 17"},
        {"TOSTRING(d, 'DD' 1)", 30097, "Token ')' expected, but '1' found at line 1, column 22"},
        {"TOSTRING()", 30094, "Argument expected for function 'unknown' at line 1, column 14"},
        {"TODATE 'x'", 30105, "Token '(' expected, but 'x' found at line 1, column 12"},
        {"TODATE('x')", 30108, "Token ',' expected, but ')' found at line 1, column 15"},
        {"TODATE('x', 5)", 30109, "Const DateFormat string expected, but '5' found at line 1, column 17"},
        {"TODATE('x', 'DD' 1)", 30106, "Token ')' expected, but '1' found at line 1, column 22"},
        {"TODATE()", 30107, "Argument expected for function 'ToDate' at line 1, column 12"},
        {"TOBLOB 'x'", 11345, "Token '(' expected, but 'x' found at line 1, column 12"},
        {"TOBLOB(5)", 11346, "Const BLOB value as quoted string expected, but '5' found at line 1, column 12"},
        {"TOBLOB('QUJD', BASE)", 11347, "BLOB value format expected, but 'BASE' found at line 1, column 20"},
        {"TOBLOB('QUJD' 1)", 11348, "Token ')' expected, but '1' found at line 1, column 19"},
        {"TOBLOB('4G', HEX)", 11344, "Error - cannot convert BLOB value \"4G\", format = 1"},
        {"YEAR d", 11603, "Token '(' expected, but 'd' found at line 1, column 10"},
        {"EXTRACT YEAR", 11601, "Token '(' expected, but 'YEAR' found at line 1, column 13"},
        {"EXTRACT(YEAR d)", 11602, "FROM or ',' expected, but 'd' found at line 1, column 18"},
        {"YEAR()", 11604, "Argument expected for function 'unknown' at line 1, column 10"},
        {"YEAR(d 1)", 11605, "Token ')' expected, but '1' found at line 1, column 12"},
        {"ABS 5", 11639, "'(' symbol expected, but '5' found at line 1, column 9"},
        {"ABS()", 11640, "Argument expected for function 'unknown' at line 1, column 9"},
        {"ABS(5 6)", 11644, "')' symbol expected, but '6' found at line 1, column 11"},
        {"MOD(7)", 11641, "Token ',' expected, but ')' found at line 1, column 10"},
        {"MOD(7,)", 11642, "Argument expected for function 'unknown' at line 1, column 11"},
        {"ROUND(2.5,)", 11643, "Argument expected for function 'unknown' at line 1, column 15"},
    };
    for (const auto& c : cases) {
        // The prefix makes the function the right side of a comparison and moves the columns by 4.
        // In "x = POS 'b'" the literal starts at column 9, though it is at column 5 of the table
        // text. Changing the prefix means changing the expected columns.
        EXPECT_EQ(ParseError("x = " + c.Text), (RaisedError{c.Code, WithCode(c.Message, c.Code)})) << c.Text;
    }
    // ISNULL can open a condition by itself, so these texts are parsed without the prefix and
    // their columns count from the start of the text shown.
    const struct {
        std::string Text;
        int Code;
        std::string Message;
    } conditions[] = {
        {"ISNULL 5", 11597, "'(' symbol expected, but '5' found at line 1, column 8"},
        {"ISNULL()", 11598, "Argument expected for function 'ISNULL' at line 1, column 8"},
        {"ISNULL(a b)", 11599, "Missing symbol ')' at line 1, column 10"},
    };
    for (const auto& c : conditions) {
        EXPECT_EQ(ParseError(c.Text), (RaisedError{c.Code, WithCode(c.Message, c.Code)})) << c.Text;
    }
}

// LASTAUTOINC over a fake table t with the autoincrement column id, last value 41.
struct LastAutoincFixture : ::testing::Test {
    LastAutoincFixture() : Guard(Table) { Table.Columns["id"] = {aftAutoInc, 41}; }
    // Database, session and the in-memory flag have to be set before the parse, because the parse
    // itself opens the table with them. The returned object owns both lexer and expression;
    // destroying it closes the table.
    std::unique_ptr<Parsed> Parse(const std::string& Text, bool InMemory = false) {
        auto p = std::make_unique<Parsed>();
        p->Lexer = std::make_unique<TQR4Lexer>(Text, nullptr);
        p->Lexer->GetNextCommand();
        p->Expression.SetDatabaseName("maindb");
        p->Expression.SetSessionName("s1");
        p->Expression.SetInMemory(InMemory);
        p->Expression.ParseForValueExpression(p->Lexer.get());
        return p;
    }
    // Table must stay declared before Guard. Members are built in declaration order and Guard is
    // constructed from Table; they are destroyed in reverse, so Table outlives Guard.
    FakeAutoincTable Table;
    LastAutoincCreatorGuard Guard;
};

TEST_F(LastAutoincFixture, ReadsTheTableOpenedWhileParsing) {
    // A database named in the text replaces the expression's "maindb". The table is in memory when
    // either the MEMORY keyword or the expression's own flag says so.
    const struct {
        const char* Text;
        bool ExpressionInMemory;
        const char* Database;
        bool InMemory;
    } cases[] = {
        {"LASTAUTOINC(t, id)", false, "maindb", false},
        {"LASTAUTOINC(MEMORY t, id)", false, "maindb", true},
        {"LASTAUTOINC(t, id)", true, "maindb", true},
        {"LASTAUTOINC(db t, id)", false, "db", false},
        {"LASTAUTOINC(MEMORY db t, id)", false, "db", true},
    };
    for (const auto& c : cases) {
        // The fake table is shared by the cases, so its counters start again for each one.
        Table.Opens = Table.Closes = 0;
        {
            // The inner block ends the life of the parsed expression before the counters are
            // checked again below.
            auto p = Parse(c.Text, c.ExpressionInMemory);
            EXPECT_EQ(Table.Opens, 1) << c.Text;
            EXPECT_EQ(Table.Session, "s1") << c.Text;
            EXPECT_EQ(Table.Database, c.Database) << c.Text;
            EXPECT_EQ(Table.Table, "t") << c.Text;
            EXPECT_EQ(Table.InMemory, c.InMemory) << c.Text;
            const TQR4Variant* v = p->Expression.GetValue(true);
            EXPECT_EQ(v->DataType(), AdvancedToBaseFieldType(aftAutoInc)) << c.Text;
            EXPECT_EQ(v->AsInt64(), 41) << c.Text;
            EXPECT_EQ(p->Expression.GetDataType(), aftAutoInc) << c.Text;
            EXPECT_EQ(p->Expression.GetDataSize(), 0) << c.Text;
            // The last value changes after the parse and after a first read. The second read must
            // give 42, which shows that the value is fetched on each GetValue and not kept from
            // the parse. It is then put back to 41 for the next case.
            Table.Columns["id"].second = 42;
            EXPECT_EQ(p->Expression.GetValue(true)->AsInt64(), 42) << c.Text;
            Table.Columns["id"].second = 41;
            EXPECT_EQ(Table.Closes, 0) << c.Text;
        }
        EXPECT_EQ(Table.Opens, 1) << c.Text;
        // The one close comes from destroying the expression; inside the block the count was still
        // 0.
        EXPECT_EQ(Table.Closes, 1) << c.Text;
    }
}

TEST_F(LastAutoincFixture, SyntaxAndColumnErrors) {
    const struct {
        const char* Text;
        RaisedError Error;
    } cases[] = {
        {"LASTAUTOINC(t, nope)", {30337, WithCode("Field 'nope' not found", 30337)}},
        {"x = LASTAUTOINC t", {30086, WithCode("Token '(' expected, but 't' found at line 1, column 17", 30086)}},
        {"x = LASTAUTOINC(db t id)",
         {30334, WithCode("Token ',' expected, but 'id' found at line 1, column 22", 30334)}},
        {"x = LASTAUTOINC(t, id 1)", {30089, WithCode("Token ')' expected, but '1' found at line 1, column 23", 30089)}},
    };
    for (const auto& c : cases) {
        Table.Opens = Table.Closes = 0;
        const std::string text = c.Text;
        // Texts that begin with "x = " are conditions and go through ParseCondition. The others
        // are value expressions and use the fixture's Parse with its database and session names.
        const RaisedError got = text.rfind("x = ", 0) == 0 ? ErrorOf([&] { ParseCondition(text); })
                                                           : ErrorOf([&] { Parse(text); });
        EXPECT_EQ(got, c.Error) << c.Text;
        // A parse that fails must not leave the table open. The check holds for errors raised
        // before the table is opened (0 and 0) as well as after.
        EXPECT_EQ(Table.Opens, Table.Closes) << c.Text;
    }
}

TEST(LastAutoinc, WithoutACreatorTheParseNamesTheTableComponent) {
    // This test uses no fixture, so no creator should be installed. The assertion also stops the
    // test if an earlier one has left its creator behind.
    ASSERT_FALSE(QR4ExprLinkCreators().LastAutoincSourceCreator);
    try {
        ParseValue("LASTAUTOINC(t, id)");
        // Reached only when the parse raises nothing, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "no error";
    } catch (const platform::EAbstractError& e) {
        EXPECT_STREQ(e.what(), "Abstract method called: TQR4Table.Create");
    }
}

}  // namespace
}  // namespace qr4
