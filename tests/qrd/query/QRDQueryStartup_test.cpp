/*
 * Checks that start-up and shut-down of SQL processing are counted, and that the expression parser
 * can build sub-query and variable nodes only while a start-up is held. Each test enters with the
 * one start-up the suite holds, drops it to see the failure, then takes it again, so calls must
 * balance or later tests would run without SQL.
 */
#include "qrd/query/QRDQueryStartup.h"

#include <gtest/gtest.h>

#include "platform/text/Errors.h"
#include "qrd/expressions/QRDExpressions.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

class QueryStartupRuns : public QueryFixture {};

TEST_F(QueryStartupRuns, SQLRunsOnlyWhileStarted) {
    // The suite holds one start-up; a second start-up and shut-down leave it running.
    StartUpQuery();
    ShutDownQuery();
    EXPECT_EQ(Run(u"SELECT id FROM t WHERE id = 1"), (Rows{{"1"}}));
    // The count goes 1, 2, 1 above and reaches 0 here, so this shut-down is the one that stops
    // SQL.
    ShutDownQuery();
    EXPECT_EQ(ErrorText(u"SELECT id FROM t"), "SQL processing is not available");
    StartUpQuery();
    EXPECT_EQ(Run(u"SELECT id FROM t WHERE id = 2"), (Rows{{"2"}}));
}

TEST_F(QueryStartupRuns, TheSubQueryCreatorIsRegisteredWhileStarted) {
    const auto parse = [] {
        TQRDLexer lexer(u"EXISTS (SELECT * FROM t)", nullptr);
        lexer.GetNextCommand();
        TQRDExpression expression(nullptr, nullptr);
        expression.ParseForBooleanExpression(&lexer);
        return std::string(platform::WideToUtf8(expression.RootExprNode()->ClassName()));
    };
    EXPECT_EQ(parse(), "TQRDExprNodeSubQuery");
    ShutDownQuery();
    // Stays empty if parsing throws nothing, which makes the comparison after the restart fail.
    std::string abstract;
    try {
        parse();
    } catch (const platform::EAbstractError& e) {
        abstract = e.what();
    }
    StartUpQuery();
    EXPECT_EQ(abstract, "Abstract method called: TQRDExprNodeSubQuery.Create");
    EXPECT_EQ(parse(), "TQRDExprNodeSubQuery");
}

TEST_F(QueryStartupRuns, TheVariableCreatorIsRegisteredWhileStartedAndThePlaceholderComesBack) {
    const auto parse = [] {
        TQRDLexer lexer(u"@v = 1", nullptr);
        lexer.GetNextCommand();
        TQRDExpression expression(nullptr, nullptr);
        expression.ParseForBooleanExpression(&lexer);
        // The root is the comparison, so the node made for @v is its first child.
        return std::string(platform::WideToUtf8(expression.RootExprNode()->Child(0)->ClassName()));
    };
    EXPECT_EQ(parse(), "TQRDExprNodeVariable");
    ShutDownQuery();
    std::string abstract;
    try {
        parse();
    } catch (const platform::EAbstractError& e) {
        abstract = e.what();
    }
    // Restarting comes before the checks because the last parse needs the creator registered
    // again.
    StartUpQuery();
    EXPECT_EQ(abstract, "Abstract method called: TQRDExprNodeVariable.Create");
    EXPECT_EQ(parse(), "TQRDExprNodeVariable");
}

}  // namespace
}  // namespace qrd::query_test
