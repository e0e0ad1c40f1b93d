#include "qrd/query/QRDQueryNesting.h"

#include <gtest/gtest.h>

#include <string>

#include "qrd/core/local/QRDLocalEngine.h"
#include "tests/platform/os/OtherThread.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

class HostileText : public QueryFixture {
protected:
    static std::u16string Repeat(std::u16string_view Text, int Count) {
        std::u16string result;
        for (int i = 0; i < Count; ++i) result += Text;
        return result;
    }
    static std::u16string W(const std::string& Text) { return platform::Utf8ToWide(Text); }
};

TEST_F(HostileText, ParenthesesAroundAQueryExpression) {
    EXPECT_EQ(Run(Repeat(u"(", 256) + u"SELECT a FROM t WHERE id = 1" + Repeat(u")", 256)), (Rows{{"10"}}));
    EXPECT_EQ(ErrorText(Repeat(u"(", 257) + u"SELECT a FROM t" + Repeat(u")", 257)),
              Native("Expression is nested too deeply (more than 256 levels) at line 1, column 257", 12534));
}

TEST_F(HostileText, ParenthesesAroundATableReference) {
    EXPECT_EQ(Run(u"SELECT a FROM " + Repeat(u"(", 256) + u"t" + Repeat(u")", 256) + u" WHERE id = 1"), (Rows{{"10"}}));
    EXPECT_EQ(ErrorOf([&] { Run(u"SELECT a FROM " + Repeat(u"(", 257) + u"t" + Repeat(u")", 257)); }).first, 12534);
}

TEST_F(HostileText, TableReferencesAndSetOperations) {
    std::string sql = "SELECT t0.id FROM t t0";
    for (int i = 1; i < 65; ++i) sql += ", t t" + std::to_string(i);
    const std::string error = ErrorText(W(sql));
    EXPECT_EQ(error.rfind("Error - statement too complex: more than 64 table references at line 1, column ", 0), 0u) << error;
    std::string joins = "SELECT t0.id FROM t t0";
    for (int i = 1; i < 100; ++i) joins += " JOIN t t" + std::to_string(i) + " ON t" + std::to_string(i) + ".id = t0.id";
    EXPECT_EQ(ErrorOf([&] { Run(W(joins)); }).first, 12634);
    std::string unions = "SELECT a FROM t";
    for (int i = 0; i < 501; ++i) unions += " UNION SELECT a FROM t";
    const std::string tooMany = ErrorText(W(unions));
    EXPECT_EQ(tooMany.rfind("Error - statement too complex: more than 500 set operations at line 1, column ", 0), 0u)
        << tooMany;
    std::string some = "SELECT a FROM t";
    for (int i = 0; i < 20; ++i) some += " UNION SELECT a FROM t";
    EXPECT_EQ(Sorted(Run(W(some))), Sorted(Rows{{"10"}, {"20"}, {"NULL"}}));
}

TEST_F(HostileText, NestedSubQueriesInFrom) {
    std::u16string sql = u"SELECT * FROM t WHERE id = 1";
    for (int i = 0; i < 32; ++i) sql = u"SELECT * FROM (" + sql + u") q" + W(std::to_string(i));
    EXPECT_EQ(Run(sql).size(), 1u);
    // The 33rd level is refused at its "(" while the outer statement is parsed.
    const std::u16string deeper = u"SELECT * FROM (" + sql + u") q32";
    EXPECT_EQ(ErrorText(deeper), Native("Expression is nested too deeply (more than 32 levels) at line 1, column 495", 12534));
    // Parentheses that open no sub-query do not count, and closed levels are given back:
    // two sibling chains each reach the bound.
    std::u16string chain = u"SELECT * FROM t WHERE ((id = 1))";
    for (int i = 0; i < 30; ++i) chain = u"SELECT * FROM (" + chain + u") q" + W(std::to_string(i));
    const std::u16string wide =
        u"SELECT * FROM (SELECT a.id FROM (" + chain + u") a, (" + chain + u") b WHERE (a.id = b.id)) z";
    EXPECT_EQ(Run(wide).size(), 1u);
}

TEST_F(HostileText, AViewChainIsBounded) {
    UseCopy();
    auto* session = dynamic_cast<TQRDLocalSession*>(database->Handle());
    ASSERT_NE(session, nullptr);
    session->CreateView(u"v1", u"SELECT * FROM t", nullptr, false, u"");
    for (int i = 2; i <= 64; ++i)
        session->CreateView(W("v" + std::to_string(i)), W("SELECT * FROM v" + std::to_string(i - 1)), nullptr, false,
                            u"");
    const auto [code, text] = ErrorOf([&] { session->CreateView(u"v65", u"SELECT * FROM v64", nullptr, false, u""); });
    EXPECT_EQ(code, 12620) << text;
    TQRDTable view(nullptr);
    view.SetDatabaseName("qdb");
    view.SetTableName(u"v64");
    view.Open();
    EXPECT_EQ(ReadRows(view).size(), 4u);
    // A sub-query in FROM is one level too: the statement, its sub-query and 62 views
    // make 64 levels, and a 63rd view one too many.
    EXPECT_EQ(Run(u"SELECT * FROM (SELECT * FROM v62) q").size(), 4u);
    EXPECT_EQ(ErrorText(u"SELECT * FROM (SELECT * FROM v63) q"),
              Native("Error - SQL statements are nested too deeply (more than 64 levels) at 'SELECT * FROM t'", 12620));
}

// A nested execution starts only while 512 KiB of the thread's stack remain: on a thread
// whose whole stack is barely more, a statement with a sub-query in FROM raises 12620
// naming the sub-query; on a thread of 2 MiB it runs, and the chain of 64 views opens or
// raises 12620, never crashes.
TEST_F(HostileText, NestedExecutionNeedsStack) {
    const std::u16string sql = u"SELECT * FROM (SELECT a FROM t WHERE id = 1) q";
    std::string error;
    platform_test::OnThreadWithStack(QRDMinStackForNesting + 16 * 1024, [&] { error = ErrorText(sql); });
    EXPECT_EQ(error, Native("Error - SQL statements are nested too deeply (more than 64 levels) at "
                            "'SELECT a FROM t WHERE id = 1'",
                            12620));
    Rows rows;
    platform_test::OnThreadWithStack(2 * 1024 * 1024, [&] { rows = Run(sql); });
    EXPECT_EQ(rows, (Rows{{"10"}}));

    UseCopy();
    auto* session = dynamic_cast<TQRDLocalSession*>(database->Handle());
    ASSERT_NE(session, nullptr);
    session->CreateView(u"v1", u"SELECT * FROM t", nullptr, false, u"");
    for (int i = 2; i <= 64; ++i)
        session->CreateView(W("v" + std::to_string(i)), W("SELECT * FROM v" + std::to_string(i - 1)), nullptr, false,
                            u"");
    int32_t code = -1;
    platform_test::OnThreadWithStack(2 * 1024 * 1024,
                                     [&] { code = ErrorOf([&] { rows = Run(u"SELECT * FROM v64"); }).first; });
    if (code == -1)
        EXPECT_EQ(rows.size(), 4u);
    else
        EXPECT_EQ(code, 12620);
}

}  // namespace
}  // namespace qrd::query_test
