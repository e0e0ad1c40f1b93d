// The dataset's provider statements through the local SQL processor: the rewritten
// statement runs and its rows affected come back.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/db/Params.h"
#include "qrd/components/QRDTable.h"
#include "tests/qrd/query/QueryFixture.h"

namespace qrd::query_test {
namespace {

class ProviderStatementTest : public QueryFixture {
protected:
    // The base set-up has to come first, as the table component is then pointed at the database by
    // name. Tear-down runs the other way round, so the component is gone before the base takes its
    // own state apart.
    void SetUp() override {
        QueryFixture::SetUp();
        UseCopy();
        table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName("qdb");
        table->SetTableName(u"t");
    }
    void TearDown() override {
        table.reset();
        QueryFixture::TearDown();
    }
    std::unique_ptr<TQRDTable> table;
};

// The steps build on each other, so their order matters: each expected count depends on the rows
// that the earlier statements left.
TEST_F(ProviderStatementTest, QuotedDeleteRunsAndCountsItsRows) {
    platform::TParams params;
    // The parameter has no name because the statement's ? is filled by position; the later :p1 is
    // matched with a parameter that carries that name.
    params.CreateParam(platform::ftInteger, u"")->SetAsInteger(2);
    EXPECT_EQ(table->PSExecuteStatement(u"DELETE FROM @ t @ WHERE @ id @ = ?", &params, nullptr), 1);
    EXPECT_EQ(table->DBFlags(), 0);
    EXPECT_EQ(Run(u"SELECT id FROM t ORDER BY id"), (Rows{{"1"}, {"3"}, {"4"}}));

    platform::TParams named;
    named.CreateParam(platform::ftInteger, u"p1")->SetAsInteger(20);
    // Ids 2 and 4 both start with a = 20, and the count is 1 only because id 2 was deleted above.
    // The doubled quote inside the literal is stored as a single one.
    EXPECT_EQ(table->PSExecuteStatement(u"UPDATE @ t @ SET @ b @ = 'it''s' WHERE @ a @ = :p1", &named, nullptr), 1);
    EXPECT_EQ(Run(u"SELECT b FROM t WHERE id = 4"), (Rows{{"it's"}}));
    // Brackets quote the name as well, and a statement without markers runs with null parameters.
    // Three of the four rows are left to delete.
    EXPECT_EQ(table->PSExecuteStatement(u"DELETE FROM [t]", nullptr, nullptr), 3);
    EXPECT_EQ(Run(u"SELECT id FROM t"), Rows{});
}

// The failure is tried with the flags clear and again with bit 10 set, because a call that merely
// cleared the flag on its way out would pass the first check and fail the second. The last query
// shows that neither attempt touched the rows.
TEST_F(ProviderStatementTest, AFailingStatementLeavesTheFlagAsItWas) {
    EXPECT_NE(ErrorOf([&] { table->PSExecuteStatement(u"DELETE FROM @ nosuch @", nullptr, nullptr); }).second, "");
    EXPECT_EQ(table->DBFlags(), 0);
    table->SetDBFlag(10, true);
    EXPECT_NE(ErrorOf([&] { table->PSExecuteStatement(u"DELETE FROM @ nosuch @", nullptr, nullptr); }).second, "");
    EXPECT_EQ(table->DBFlags(), 1u << 10);
    table->SetDBFlag(10, false);
    EXPECT_EQ(Run(u"SELECT id FROM t ORDER BY id"), (Rows{{"1"}, {"2"}, {"3"}, {"4"}}));
}

}  // namespace
}  // namespace qrd::query_test
