// CREATE VIEW and DROP VIEW on a private copy of fixture F: the stored SELECT text is the
// script's own characters and reads back into the same tokens, the column list, the check
// option and the comment, IF [NOT] EXISTS, CASCADE and RESTRICT, and their errors.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDMetaDefs.h"
#include "qrd/core/base/QRDSession.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/query/QRDSQLViews.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

// Lets names and statements built with std::to_string be passed where wide text is needed.
std::u16string W(const std::string& Text) { return platform::Utf8ToWide(Text); }

// The tokens of the first command of a script.
std::vector<TToken> Tokens(const std::u16string& SQL) {
    TQRDLexer lexer(SQL, nullptr);
    std::vector<TToken> tokens;
    // A text without a command gives an empty list, not an error.
    if (!lexer.GetNextCommand()) return tokens;
    TToken token;
    // GetNextCommand leaves the first token current, so the loop starts with GetCurrentToken and
    // advances afterwards. Starting with GetNextToken would lose the first word.
    for (bool more = lexer.GetCurrentToken(token); more; more = lexer.GetNextToken(token)) {
        // The copies outlive the lexer, so the pointer is not carried along; the comparison uses
        // only type, text and reserved word.
        token.ParamValue = nullptr;
        tokens.push_back(token);
    }
    return tokens;
}

// CREATE VIEW parsed without running (no session): the statement's fields.
std::unique_ptr<TQRDDDLCreateView> ParsedCreateView(const std::u16string& SQL) {
    // The lexer lives only for this call. Callers read the fields the constructor has already
    // filled and do not run the statement.
    TQRDLexer lexer(SQL, nullptr);
    EXPECT_TRUE(lexer.GetNextCommand());
    TToken token;
    lexer.GetNextToken(token);  // VIEW
    return std::make_unique<TQRDDDLCreateView>(&lexer, TQRDSQLDatabaseParams{}, nullptr);
}

class Views : public QueryFixture {
protected:
    // UseCopy comes before the table is made, so T and the views of a test land in the private
    // copy.
    void SetUp() override {
        QueryFixture::SetUp();
        UseCopy();
        // The data is chosen to need quoting: a column name with a closing bracket, values with a
        // space and values with an apostrophe. Row 1 alone has both 'x y' and the apostrophe, so a
        // filter on both must give one row.
        CreateFixtureTable(*database, u"T",
                           {{u"A", aftInteger}, {u"B", aftString, 10}, {u"C", aftString, 10}, {u"odd]n", aftString, 10}},
                           u"", {{1, u"p", u"x y", u"it's"}, {2, u"q", u"x y", u"no"}, {3, u"r", u"z", u"it's"}});
    }

    void Exec(const std::u16string& SQL) {
        TQRDQuery& query = NewQuery(SQL);
        query.ExecSQL();
    }
    // Keeps the message and drops the code, since the expected texts end with the native error
    // anyway. The tests take an empty text to mean that nothing was raised.
    std::string ExecError(const std::u16string& SQL) {
        auto [code, text] = ErrorOf([&] { Exec(SQL); });
        (void)code;
        return text;
    }
    TQRDBaseSession& Session() { return *database->Handle(); }
    // The stored definition of a view; nil when there is none.
    std::unique_ptr<TQRDViewDef> View(const std::u16string& Name) {
        // The caller owns the definition FindView returns, so the unique_ptr frees it. Call View
        // again after a change instead of reading a definition fetched earlier.
        return std::unique_ptr<TQRDViewDef>(Session().FindView(Name));
    }
    std::vector<std::u16string> FieldNames(const std::u16string& SQL) {
        TQRDQuery& query = NewQuery(SQL);
        query.Open();
        std::vector<std::u16string> names;
        // The names are read while the query is open and copied out before Close.
        for (int i = 0; i < query.Fields().Count(); ++i) names.push_back(query.Fields()[i]->FieldName());
        query.Close();
        return names;
    }
};

TEST_F(Views, TheStoredTextIsTheScriptsOwnCharacters) {
    Exec(u"CREATE VIEW V AS SELECT A, B FROM T WHERE C = 'x y' AND [odd]]n] = 'it''s'");
    const std::unique_ptr<TQRDViewDef> view = View(u"V");
    ASSERT_NE(view, nullptr);
    // The comma gains a space before it, while the bracketed name and the string keep their
    // doubled characters. Storing the unescaped forms would give a text that no longer parses.
    EXPECT_EQ(view->SelectStatement, u"SELECT A , B FROM T WHERE C = 'x y' AND [odd]]n] = 'it''s'");
    EXPECT_FALSE(view->WithCheckOption);
    EXPECT_EQ(view->ColumnNames().Count(), 0);
    EXPECT_EQ(Run(u"SELECT * FROM V"), (Rows{{"1", "p"}}));
    // Reading through the view must equal running the original SELECT directly, whatever the
    // spacing of the stored text.
    EXPECT_EQ(Run(u"SELECT * FROM V"), Run(u"SELECT A, B FROM T WHERE C = 'x y' AND [odd]]n] = 'it''s'"));
}

// The text reads back into the tokens of the statement's SELECT, for every kind of token.
TEST_F(Views, TheStoredTextLexesIntoTheSameTokens) {
    // Holds names in three quoting styles with the closing mark doubled inside, a plain and a
    // quoted parameter, several number forms, and both spellings of not-equal. A token kind added
    // to the lexer belongs here too.
    const std::u16string select =
        u"SELECT [a]]b], `c``d`, \"e\"\"f\", 'it''s', :p, :'q r', 1.5, 2.5E3, 0x1F, $FF, 42, (1), x.y, t.*, "
        u"a || b, -3 FROM t WHERE z <> 1 AND w != 2";
    const std::unique_ptr<TQRDDDLCreateView> statement = ParsedCreateView(u"CREATE VIEW v AS " + select);
    const std::vector<TToken> stored = Tokens(statement->FSelectStatement);
    const std::vector<TToken> original = Tokens(select);
    // Stops the test on a mismatch, because the loop uses one index for both lists.
    ASSERT_EQ(stored.size(), original.size()) << platform::WideToUtf8(statement->FSelectStatement);
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(platform::WideToUtf8(original[i].Text));
        EXPECT_EQ(stored[i].TokenType, original[i].TokenType);
        EXPECT_EQ(stored[i].Text, original[i].Text);
        // Catches a quoted name that would come back as a keyword, which equal text alone would
        // not show.
        EXPECT_EQ(stored[i].ReservedWord, original[i].ReservedWord);
    }
}

TEST_F(Views, ColumnsCheckOptionCommentAndIfNotExists) {
    Exec(u"CREATE VIEW V (X, Y) AS SELECT A, B FROM T");
    EXPECT_EQ(FieldNames(u"SELECT * FROM V"), (std::vector<std::u16string>{u"X", u"Y"}));
    ASSERT_NE(View(u"V"), nullptr);
    EXPECT_EQ(View(u"V")->ColumnNames().Count(), 2);

    // Empty parentheses are accepted and mean the same as no list: the SELECT's own names stay.
    Exec(u"CREATE VIEW V2 () AS SELECT A FROM T");
    ASSERT_NE(View(u"V2"), nullptr);
    EXPECT_EQ(View(u"V2")->ColumnNames().Count(), 0);

    Exec(u"CREATE VIEW V3 AS SELECT * FROM T WITH CHECK OPTION COMMENT 'c'");
    std::unique_ptr<TQRDViewDef> view = View(u"V3");
    ASSERT_NE(view, nullptr);
    // The trailing clauses are cut from the stored text and kept in their own fields.
    EXPECT_EQ(view->SelectStatement, u"SELECT * FROM T");
    EXPECT_TRUE(view->WithCheckOption);
    EXPECT_EQ(view->Comment, u"c");

    // WITH and CHECK that start no check option stay in the text.
    const std::unique_ptr<TQRDDDLCreateView> parsed =
        ParsedCreateView(u"CREATE VIEW V4 AS SELECT * FROM T WITH CHECK x WITH y COMMENT NULL");
    // CHECK is followed by x and not by OPTION, so the words already read go back into the text;
    // WITH y does the same. COMMENT NULL is still taken as a clause and gives an empty comment.
    // Only the parser's fields are looked at here, as the statement is not run.
    EXPECT_EQ(parsed->FSelectStatement, u"SELECT * FROM T WITH CHECK x WITH y");
    EXPECT_FALSE(parsed->FWithCheckOption);
    EXPECT_EQ(parsed->FComment, u"");
    // The ";" that ends the command is not the last token's.
    EXPECT_EQ(ParsedCreateView(u"CREATE VIEW V5 AS SELECT A FROM T;\nSELECT 1")->FSelectStatement,
              u"SELECT A FROM T");

    // IF NOT EXISTS over an existing view changes nothing.
    Exec(u"CREATE VIEW IF NOT EXISTS V3 AS SELECT A FROM T");
    view = View(u"V3");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->SelectStatement, u"SELECT * FROM T");
    EXPECT_EQ(view->Comment, u"c");
}

TEST_F(Views, CreateViewErrors) {
    // Each step of the parser has its own code. A wrong token is reported at its own position, as
    // 'Y' at column 18. When the text ends too early, the position is that of the last token read:
    // in CREATE VIEW V AS it is column 15, where AS starts.
    const std::pair<const char16_t*, std::string> cases[] = {
        {u"CREATE VIEW SELECT AS SELECT 1 FROM T",
         Native("View name expected, but 'SELECT' found at line 1, column 13", 12599)},
        {u"CREATE VIEW", Native("Blank SQL command", 12585)},
        {u"CREATE VIEW IF EXISTS V AS SELECT A FROM T",
         Native("Token 'NOT EXISTS' expected, but 'EXISTS' found at line 1, column 16", 12586)},
        {u"CREATE VIEW IF NOT V AS SELECT A FROM T",
         Native("Token 'EXISTS' expected, but 'V' found at line 1, column 20", 12587)},
        {u"CREATE VIEW V", Native("Unexpected end of SQL command found at line 1, column 13", 12600)},
        {u"CREATE VIEW V (X Y) AS SELECT A FROM T",
         Native("')' or ',' symbol expected, but 'Y' found at line 1, column 18", 12591)},
        {u"CREATE VIEW V (X)", Native("Unexpected end of SQL command found at line 1, column 17", 12592)},
        {u"CREATE VIEW V SELECT A FROM T", Native("Token 'AS' expected, but 'SELECT' found at line 1, column 15", 12593)},
        {u"CREATE VIEW V AS", Native("Unexpected end of SQL command found at line 1, column 15", 12594)},
        {u"CREATE VIEW V AS UPDATE T", Native("Token 'SELECT' expected, but 'UPDATE' found at line 1, column 18", 12595)},
        {u"CREATE VIEW V AS SELECT A FROM T WITH", Native("Unexpected end of SQL command found at line 1, column 34", 12596)},
        {u"CREATE VIEW V AS SELECT A FROM T WITH CHECK",
         Native("Unexpected end of SQL command found at line 1, column 39", 12597)},
        {u"CREATE VIEW V AS SELECT A FROM T COMMENT",
         Native("Unexpected end of SQL command found at line 1, column 34", 30161)},
        {u"CREATE VIEW V AS SELECT A FROM T COMMENT 'c' x",
         Native("Unexpected token 'x' found at line 1, column 46", 30246)},
    };
    for (const auto& [sql, error] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_EQ(ExecError(sql), error);
        // Checked after each case, so a failed statement has stored nothing and the next one
        // starts without V.
        EXPECT_EQ(View(u"V"), nullptr);
    }
    // The session's own checks pass unchanged.
    const std::string tooMany = ExecError(u"CREATE VIEW V (X, Y, Z) AS SELECT A FROM T");
    // Three names for a SELECT of one column parse well; the mismatch shows only when the session
    // compares the list with the query's columns.
    EXPECT_NE(tooMany.find("Error - cannot create view 'V'. Invalid columns count specified ( 3 ), query returns 1 "
                           "columns"),
              std::string::npos)
        << tooMany;
    EXPECT_NE(tooMany.find("Native error: 12577"), std::string::npos) << tooMany;
    EXPECT_EQ(View(u"V"), nullptr);
    // The text is valid, so the failure comes from the missing table, and again nothing may be
    // stored.
    EXPECT_NE(ExecError(u"CREATE VIEW V AS SELECT A FROM nosuch"), "");
    EXPECT_EQ(View(u"V"), nullptr);
}

TEST_F(Views, DropView) {
    Exec(u"CREATE VIEW V AS SELECT A, B FROM T");
    // W1 reads V, which is what makes the plain DROP and RESTRICT fail below.
    Exec(u"CREATE VIEW W1 AS SELECT A FROM V");
    // RESTRICT, and no option, are refused while another view reads V.
    for (const char16_t* sql : {u"DROP VIEW V RESTRICT", u"DROP VIEW V"}) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_EQ(ExecError(sql), Native("Error - cannot delete view 'V' as it is referenced by some views. Use CASCADE "
                                         "option to delete all of them.",
                                         12583));
        EXPECT_NE(View(u"V"), nullptr);
    }
    // These fail while parsing, the ones with a valid name included, so V must still exist after
    // each. Only one option is taken after the name: RESTRICT following CASCADE is an unexpected
    // token.
    const std::pair<const char16_t*, std::string> cases[] = {
        {u"DROP VIEW V X", Native("Unexpected token 'X' found at line 1, column 13", 30246)},
        {u"DROP VIEW", Native("Blank SQL command", 12601)},
        {u"DROP VIEW IF V", Native("Token 'EXISTS' expected, but 'V' found at line 1, column 14", 12602)},
        {u"DROP VIEW 5", Native("View name expected, but '5' found at line 1, column 11", 12604)},
        {u"DROP VIEW V CASCADE RESTRICT", Native("Unexpected token 'RESTRICT' found at line 1, column 21", 30246)},
    };
    for (const auto& [sql, error] : cases) {
        SCOPED_TRACE(platform::WideToUtf8(sql));
        EXPECT_EQ(ExecError(sql), error);
        EXPECT_NE(View(u"V"), nullptr);
    }
    Exec(u"DROP VIEW V CASCADE");
    EXPECT_EQ(View(u"V"), nullptr);
    // CASCADE takes the dependent view along, though the statement names V alone.
    EXPECT_EQ(View(u"W1"), nullptr);
    // The view is already gone; the statement must pass silently, as an exception out of Exec
    // would fail the test.
    Exec(u"DROP VIEW IF EXISTS V");
    // With no view reading V, a DROP without any option is enough.
    Exec(u"CREATE VIEW V AS SELECT A FROM T");
    Exec(u"DROP VIEW V");
    EXPECT_EQ(View(u"V"), nullptr);
    EXPECT_EQ(ExecError(u"SELECT * FROM V").empty(), false);
}

// CREATE VIEW runs its SELECT before it stores it: a view over a chain at the nesting bound
// is refused and not stored.
TEST_F(Views, AViewOverAChainAtTheBoundIsNotCreated) {
    Session().CreateView(u"v1", u"SELECT * FROM t", nullptr, false, u"");
    // Each view reads the one before it, so v64 stands on a chain of 64 views over t. v65 would be
    // one level more.
    for (int i = 2; i <= 64; ++i)
        Session().CreateView(W("v" + std::to_string(i)), W("SELECT * FROM v" + std::to_string(i - 1)), nullptr, false,
                             u"");
    auto [code, text] = ErrorOf([&] { Exec(u"CREATE VIEW v65 AS SELECT * FROM v64"); });
    EXPECT_EQ(code, 12620) << text;
    EXPECT_EQ(View(u"v65"), nullptr);
    // The refusal must leave the existing chain as it was.
    EXPECT_NE(View(u"v64"), nullptr);
}

// Every prefix of the view statements runs or raises the engine's exception.
TEST_F(Views, EveryPrefixRunsOrRaises) {
    // The order matters. Once a prefix of the first statement is complete up to FROM T it creates
    // V, and IF NOT EXISTS lets the longer ones pass over it. The prefixes of the second statement
    // then drop it, which the check after the loops relies on.
    const std::u16string statements[] = {
        u"CREATE VIEW IF NOT EXISTS V (X, Y) AS SELECT A, [odd]]n] FROM T WHERE C = 'x y' WITH CHECK OPTION "
        u"COMMENT 'c'",
        u"DROP VIEW IF EXISTS V CASCADE",
    };
    for (const std::u16string& statement : statements) {
        for (size_t length = 1; length <= statement.size(); ++length) {
            const std::u16string prefix = statement.substr(0, length);
            SCOPED_TRACE(platform::WideToUtf8(prefix));
            // The engine's own exception is an accepted outcome and is caught first. Another
            // standard exception is recorded as a failure, and the loop goes on to the next
            // prefix.
            try {
                Exec(prefix);
            } catch (const EQRDException&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << "not the engine's exception: " << e.what();
            }
            // NewQuery leaves its query with the fixture, so without this each prefix would add
            // one more until the test ends.
            queries.clear();
        }
    }
    EXPECT_EQ(View(u"V"), nullptr);
}

}  // namespace
}  // namespace qrd::query_test
