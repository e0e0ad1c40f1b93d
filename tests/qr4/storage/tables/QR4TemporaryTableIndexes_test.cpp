// Temporary tables with B-tree indexes: entries kept with every insert, index pages in
// the table's own page store, carried by the table stream, and released with the table.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/os/Stream.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "qr4/storage/tables/QR4TemporaryTableData.h"
#include "tests/qr4/storage/tables/BTreeSupport.h"
#include "tests/qr4/storage/tables/TemporaryTableSupport.h"

namespace qr4 {
namespace {

using core_test::TTableCursor;
using temp_test::kPlain;

// The creator scope comes first, so that it is removed only after the fixture has
// freed the tables that are left.
class TemporaryTableIndexes : private btree_test::TBTreeCreatorScope, public temp_test::TemporaryTableFixture {
protected:

    // An index IX on N.
    static std::unique_ptr<TQR4IndexDefs> IndexOnN() {
        auto indexes = std::make_unique<TQR4IndexDefs>();
        TQR4IndexDef* index = indexes->AddCreated();
        index->SetName("IX");
        // The column has to exist before GetColumn(0) can name its field.
        index->SetColumnCount(1);
        index->GetColumn(0).FieldName = "N";
        return indexes;
    }
    // The N of every record in the order of index IX.
    std::vector<int32_t> InIndexOrder(TTableCursor* Cursor) {
        // Selecting the index by name sets FIndexID, and -1 would mean that no such index was
        // found. Ns then walks the records in key order.
        Cursor->SetIndexName("IX");
        EXPECT_NE(Cursor->FIndexID, -1);
        std::vector<int32_t> ns = Ns(Cursor);
        // Clears the index again, so that a later Ns call on the same cursor gives insertion
        // order.
        Cursor->SetIndexName("");
        return ns;
    }
    std::vector<int32_t> Shuffled(int32_t Count) {
        std::vector<int32_t> values(static_cast<size_t>(Count));
        for (int32_t i = 0; i < Count; ++i) values[static_cast<size_t>(i)] = i;
        // The fixed seed yields the same permutation of 0 to Count - 1 on each run, so a failure
        // can be repeated.
        std::mt19937 g(30);
        std::shuffle(values.begin(), values.end(), g);
        return values;
    }
};

// One set of records is read in two orders: sorted through the index, and as inserted without it.
TEST_F(TemporaryTableIndexes, EveryInsertEntersTheIndexAndItsPagesStayInTheTablesStore) {
    auto indexes = IndexOnN();
    TQR4TemporaryTableData* table = Make(kPlain, indexes.get());
    TTableCursor* cursor = Open(table, kPlain);
    const std::vector<int32_t> values = Shuffled(2000);
    for (int32_t n : values) InsertN(table, cursor, n);
    std::vector<int32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(InIndexOrder(cursor), sorted);
    EXPECT_EQ(Ns(cursor), values);
    // More than one page shows that the tree has outgrown a single page, so the order was checked
    // across page boundaries.
    EXPECT_GT(table->PageManager()->PageCount(), 1);
    EXPECT_NE(table->IndexManager()->IndexDefs().GetIndexDef(0)->RootPageNo, -1);
}

// The index pages travel in the stream as they are. Equal page counts and the same root page
// number in the copy show that the tree was taken over and not built anew.
TEST_F(TemporaryTableIndexes, ASavedTableLoadsWithItsIndexPagesAndNeedsNoReinsert) {
    auto indexes = IndexOnN();
    TQR4TemporaryTableData* table = Make(kPlain, indexes.get());
    TTableCursor* cursor = Open(table, kPlain);
    const std::vector<int32_t> values = Shuffled(1500);
    for (int32_t n : values) InsertN(table, cursor, n);
    platform::TMemoryStream stream;
    table->SaveTableToStream(stream, qcaNone, 0, 0, false);

    core_test::TCursorDouble loader(kPlain, "");
    loader.FSession = &Session;
    auto* copy = static_cast<TQR4TemporaryTableData*>(Db->CreateTableData(&loader));
    stream.SetPosition(0);
    copy->LoadTableFromStream(&loader, stream);
    EXPECT_EQ(copy->PageManager()->PageCount(), table->PageManager()->PageCount());
    EXPECT_EQ(copy->IndexManager()->IndexDefs().GetIndexDef(0)->RootPageNo,
              table->IndexManager()->IndexDefs().GetIndexDef(0)->RootPageNo);
    TTableCursor* reader = Open(copy, kPlain);
    std::vector<int32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(InIndexOrder(reader), sorted);
    // New records enter the loaded tree.
    InsertN(copy, reader, -5);
    // The loaded keys run from 0 to 1499, so -5 and 5000 enter at the two ends of the tree.
    InsertN(copy, reader, 5000);
    // Adding at the front and at the back keeps the expected list sorted without another sort.
    sorted.insert(sorted.begin(), -5);
    sorted.push_back(5000);
    EXPECT_EQ(InIndexOrder(reader), sorted);
}

// Index pages are held in addition to the records, and the close of the only cursor must release
// both for the memory totals to match.
TEST_F(TemporaryTableIndexes, AnIndexedTableGoesWithItsLastCursorAndReleasesEverything) {
    const int64_t before = core_test::EngineMemoryTotal();
    {
        auto indexes = IndexOnN();
        TQR4TemporaryTableData* table = Make(kPlain, indexes.get());
        TTableCursor* cursor = Open(table, kPlain);
        for (int32_t n : Shuffled(3000)) InsertN(table, cursor, n);
        // Deletes the table, so the pointer must not be used after this call.
        Close(table, cursor);
        EXPECT_TRUE(Db->TableDataList().empty());
    }
    EXPECT_EQ(core_test::EngineMemoryTotal(), before);
}

// The cursor is left in the middle of an index scan when its table is destroyed, so the cached key
// path must not keep memory or cause an error.
TEST_F(TemporaryTableIndexes, AnIndexedTableDestroyedWithACursorListedRaisesNothing) {
    const int64_t before = core_test::EngineMemoryTotal();
    {
        auto indexes = IndexOnN();
        TQR4TemporaryTableData* table = Make(kPlain, indexes.get());
        TTableCursor* cursor = Open(table, kPlain);
        for (int32_t n : Shuffled(1000)) InsertN(table, cursor, n);
        cursor->SetIndexName("IX");
        cursor->FirstPosition = true;
        ASSERT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);  // the session's key path is cached
        delete table;
        // Releases the cursors after the table and before the second memory total is taken.
        Cursors.clear();
    }
    EXPECT_EQ(core_test::EngineMemoryTotal(), before);
}

// Emptying must reset the tree along with the records, or the index would still lead to records
// that are gone.
TEST_F(TemporaryTableIndexes, EmptyingATableEmptiesItsIndexes) {
    auto indexes = IndexOnN();
    TQR4TemporaryTableData* table = Make(kPlain, indexes.get());
    TTableCursor* cursor = Open(table, kPlain);
    for (int32_t n : Shuffled(800)) InsertN(table, cursor, n);
    // Keeps the table through the close; EmptyTable needs it to be without open cursors.
    cursor->FCreateTableStarted = true;
    table->CloseTable(cursor);
    cursor->FCreateTableStarted = false;
    table->EmptyTable(nullptr, false);
    EXPECT_EQ(table->InternalGetRecordCount(), 0);
    table->OpenTable(cursor);
    EXPECT_TRUE(InIndexOrder(cursor).empty());
    // Inserted out of order, so the result 1, 2, 3 proves that the emptied index takes and sorts
    // new keys.
    for (int32_t n : {3, 1, 2}) InsertN(table, cursor, n);
    EXPECT_EQ(InIndexOrder(cursor), (std::vector<int32_t>{1, 2, 3}));
}

}  // namespace
}  // namespace qr4
