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

}  // namespace
}  // namespace qrd
