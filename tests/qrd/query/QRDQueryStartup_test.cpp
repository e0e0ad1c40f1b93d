#include "qrd/query/QRDQueryStartup.h"

#include <gtest/gtest.h>

#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

class QueryStartupRuns : public QueryFixture {};

TEST_F(QueryStartupRuns, SQLRunsOnlyWhileStarted) {
    // The suite holds one start-up; a second start-up and shut-down leave it running.
    StartUpQuery();
    ShutDownQuery();
    EXPECT_EQ(Run(u"SELECT id FROM t WHERE id = 1"), (Rows{{"1"}}));
    ShutDownQuery();
    EXPECT_EQ(ErrorText(u"SELECT id FROM t"), "SQL processing is not available");
    StartUpQuery();
    EXPECT_EQ(Run(u"SELECT id FROM t WHERE id = 2"), (Rows{{"2"}}));
}

}  // namespace
}  // namespace qrd::query_test
