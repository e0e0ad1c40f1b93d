// The dataset's provider statements through the local SQL processor: the provider's
// " @ "-quoted names run as bracketed names and the statement's rows affected come back.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/db/Params.h"
#include "qr4/components/QR4Table.h"
#include "tests/qr4/query/DMLFixture.h"

namespace qr4::query_test {
namespace {

using ProviderStatementTest = DMLTest;

// Passes provider statements to PSExecuteStatement on a table component that is given its names
// but not opened, then reads the stored rows back through TableRows. The steps of the first test
// build on one another, so their order fixes the counts. The second test checks that a failing
// statement changes neither the flags nor the rows.
TEST_F(ProviderStatementTest, QuotedDeleteRunsAndCountsItsRows) {
    TQR4Table table(nullptr);
    table.SetDatabaseName("QDB");
    table.SetTableName("t");
    platform::TParams params;
    params.CreateParam(platform::ftInteger, u"")->SetAsInteger(2);
    EXPECT_EQ(table.PSExecuteStatement(u"DELETE FROM @ t @ WHERE @ ID @ = ?", &params, nullptr), 1);
    EXPECT_EQ(table.DBFlags(), 0);
    EXPECT_EQ(TableRows("t"),
              Sorted({{"1", "10", "x", "0.5"}, {"3", "NULL", "x", "1.5"}, {"4", "20", "NULL", "2"}}));

    platform::TParams named;
    named.CreateParam(platform::ftInteger, u"P1")->SetAsInteger(20);
    // Rows 2 and 4 had A = 20, but row 2 is already deleted, so one row is updated and the next
    // statement deletes the remaining three.
    EXPECT_EQ(table.PSExecuteStatement(u"UPDATE @ t @ SET @ B @ = 'z' WHERE @ A @ = :P1", &named, nullptr), 1);
    EXPECT_EQ(table.PSExecuteStatement(u"DELETE FROM @ t @", nullptr, nullptr), 3);
    EXPECT_EQ(TableRows("t"), Rows{});
}

TEST_F(ProviderStatementTest, AFailingStatementLeavesTheFlagAsItWas) {
    TQR4Table table(nullptr);
    table.SetDatabaseName("QDB");
    table.SetTableName("t");
    EXPECT_NE(ErrorOf([&] { table.PSExecuteStatement(u"DELETE FROM @ nosuch @", nullptr, nullptr); }), "");
    EXPECT_EQ(table.DBFlags(), 0);
    // Repeated with the bit set beforehand, since a failure that simply cleared it would pass the
    // first check.
    table.SetDBFlag(10, true);
    EXPECT_NE(ErrorOf([&] { table.PSExecuteStatement(u"DELETE FROM @ nosuch @", nullptr, nullptr); }), "");
    EXPECT_EQ(table.DBFlags(), 1u << 10);
    table.SetDBFlag(10, false);
    EXPECT_EQ(TableRows("t"), FixtureT());
}

}  // namespace
}  // namespace qr4::query_test
