#include "qrd/core/base/QRDConstraintManager.h"

#include <gtest/gtest.h>

#include "tests/qrd/core/base/DatabaseDataDoubles.h"

namespace qrd {
namespace {

TEST(QRDConstraintManager, ANewManagerIsEmpty) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");
    TQRDBaseConstraintManager manager(&tableData);
    EXPECT_EQ(manager.TableData(), &tableData);
    EXPECT_TRUE(manager.Empty());
    ASSERT_NE(manager.ConstraintDefs(), nullptr);
    EXPECT_EQ(manager.ConstraintDefs()->Count(), 0);
}

}  // namespace
}  // namespace qrd
