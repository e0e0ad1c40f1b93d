/*
 * Checks the part of an index that is common to its kinds: it needs a manager with table data, and
 * it keeps its own copy of the definition it is created or opened with. The managers are built
 * over a table data double, and TIndexDouble gives a concrete class to construct.
 */
#include "qrd/core/base/QRDIndex.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "qrd/core/base/QRDTableManagers.h"
#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/ManagerDoubles.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;
using core_test::TIndexDouble;

// Two checks in order, each with its own code: first the manager pointer, then the manager's table
// data. Both must hold before an index can know its table.
TEST(QRDIndex, AnIndexNeedsAManagerWithTableData) {
    EXPECT_EQ(ErrorOf([] { TIndexDouble index(nullptr); }), Error(11881, "Nil pointer occured"));
    TQRDBaseIndexManager withoutTable(nullptr);
    EXPECT_EQ(ErrorOf([&] { TIndexDouble index(&withoutTable); }), Error(11882, "Nil pointer occured"));
}

TEST(QRDIndex, ANewIndexBelongsToItsManagersTableAndHasNoDefinition) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");
    TQRDBaseIndexManager manager(&tableData);
    TIndexDouble index(&manager);
    EXPECT_EQ(index.IndexManager(), &manager);
    EXPECT_EQ(index.TableData(), &tableData);
    EXPECT_EQ(index.IndexDef(), nullptr);
}

// The two CreateIndex forms and OpenIndex each keep a copy of the definition they
// are given, in place of the one kept before.
TEST(QRDIndex, CreatingOrOpeningKeepsACopyOfTheDefinition) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");
    TQRDBaseIndexManager manager(&tableData);
    // The three entry points share one signature here, so the same expectations run on each of
    // them.
    const std::function<void(TQRDIndex&, const TQRDIndexDef&)> calls[] = {
        [](TQRDIndex& index, const TQRDIndexDef& def) { index.CreateIndex(static_cast<TQRDCursor*>(nullptr), def); },
        [](TQRDIndex& index, const TQRDIndexDef& def) { index.CreateIndex(1, 12, def); },
        [](TQRDIndex& index, const TQRDIndexDef& def) { index.OpenIndex(def); },
    };
    int n = 0;
    for (const auto& call : calls) {
        SCOPED_TRACE(n++);
        TIndexDouble index(&manager);
        TQRDIndexDef first;
        first.SetName(u"IX");
        first.SetObjectID(9);
        first.Unique = true;
        first.RootPageNo = 4;
        first.SetColumnCount(1);
        first.Columns(0).SetFieldName(u"A");
        first.Columns(0).Descending = true;
        call(index, first);
        TQRDIndexDef* kept = index.IndexDef();
        ASSERT_NE(kept, nullptr);
        EXPECT_NE(kept, &first);
        EXPECT_EQ(kept->Name(), u"IX");
        EXPECT_EQ(kept->ObjectID(), 9);
        EXPECT_TRUE(kept->Unique);
        EXPECT_EQ(kept->RootPageNo, 4);
        ASSERT_EQ(kept->ColumnCount(), 1);
        EXPECT_EQ(kept->Columns(0).FieldName(), u"A");
        EXPECT_TRUE(kept->Columns(0).Descending);
        // Changes the caller's definition after the call; a kept pointer or reference would show 5
        // instead of 4.
        first.RootPageNo = 5;
        EXPECT_EQ(index.IndexDef()->RootPageNo, 4) << "a copy, not the caller's definition";

        TQRDIndexDef second;
        second.SetName(u"IY");
        // The second definition has no columns, so the count of 0 shows that the old copy was
        // replaced whole and not merged.
        call(index, second);
        EXPECT_EQ(index.IndexDef()->Name(), u"IY");
        EXPECT_EQ(index.IndexDef()->ColumnCount(), 0);
    }
}

}  // namespace
}  // namespace qrd
