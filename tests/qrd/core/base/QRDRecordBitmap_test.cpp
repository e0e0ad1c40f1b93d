#include "qrd/core/base/QRDRecordBitmap.h"

#include <gtest/gtest.h>

#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;

TEST(QRDRecordBitmap, ANilTableDataIsRefused) {
    EXPECT_EQ(ErrorOf([] { TQRDRecordBitmap bitmap(nullptr); }), Error(10425, "Nil pointer occured"));
}

TEST(QRDRecordBitmap, ANewBitmapIsInactiveWithAnEmptySortedList) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");
    TQRDRecordBitmap bitmap(&tableData);
    EXPECT_EQ(bitmap.TableData(), &tableData);
    EXPECT_FALSE(bitmap.Active());
    EXPECT_FALSE(bitmap.Indexed());
    EXPECT_FALSE(bitmap.Distinct());
    ASSERT_NE(bitmap.VisibleRecords(), nullptr);
    EXPECT_EQ(bitmap.VisibleRecords()->ItemCount, 0);
    EXPECT_TRUE(bitmap.VisibleRecords()->Sorted);
    EXPECT_EQ(bitmap.VisibleRecords()->AllocBy, 100);
    EXPECT_EQ(bitmap.VisibleRecords()->MaxAllocBy, 10);
    bitmap.SetIndexed(true);
    bitmap.SetDistinct(true);
    EXPECT_TRUE(bitmap.Indexed());
    EXPECT_TRUE(bitmap.Distinct());
}

// The list orders its ids as the table's kind does.
TEST(QRDRecordBitmap, TheListTakesTheTablesKind) {
    core_test::TDatabaseDataDouble data;
    for (const bool inMemory : {false, true}) {
        for (const bool temporary : {false, true}) {
            core_test::TTableDataDouble tableData(&data, u"T");
            tableData.SetKind(inMemory, temporary);
            TQRDRecordBitmap bitmap(&tableData);
            EXPECT_EQ(bitmap.VisibleRecords()->InMemory, inMemory);
            EXPECT_EQ(bitmap.VisibleRecords()->Temporary, temporary);
        }
    }
}

}  // namespace
}  // namespace qrd
