// The record search and the foreign keys of the core on disk tables: key lookups, a
// range with a filter against brute force over generated records, a key refused by an
// orphan and then added, and a delete cascade inside a transaction that a rollback takes
// back and a commit shows to a second session. The indexes behind the index manager are
// the test indexes, and then the B-tree index.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/storage/tables/QR4BTreeIndex.h"
#include "tests/qr4/core/base/ExpressionDoubles.h"
#include "tests/qr4/core/base/IndexDoubles.h"
#include "tests/qr4/core/base/PrivateCursorDoubles.h"
#include "tests/qr4/storage/tables/DiskTableSupport.h"
#include "tests/qr4/storage/tables/SearchGoods.h"

namespace qr4_tables_test {
namespace {

// The parameter decides whether SetUp registers the B-tree index, so both tests run once without
// it and once with it. MakeTable turns plain column lists into index and constraint definitions,
// Open gives a cursor bound to one session, and rows are added and deleted through such cursors.
// The foreign key test also expects Private->Alive to stand at zero once its key checks and
// cascades are over.
const CoreFields kGoods = {{"ID", qr4::aftInteger}, {"CITY", qr4::aftString, 20}, {"NAME", qr4::aftString, 20},
                           {"QTY", qr4::aftInteger}};
const CoreFields kParent = {{"K", qr4::aftInteger}};
const CoreFields kChild = {{"X", qr4::aftInteger}};

class DiskTableSearch : public DiskTableTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DiskTableTest::SetUp();
        if (GetParam()) qr4::RegisterBTreeIndex();
        Private = std::make_unique<qr4::core_test::TPrivateCursors>(*Data);
    }
    void TearDown() override {
        // Counting down with i-- > 0 suits the unsigned index: three cursors are closed as 2, 1,
        // 0, and an empty list ends the loop at once. Entry i of CursorTables is the table of
        // cursor i, so both lists are cleared only after the loop.
        for (size_t i = Cursors.size(); i-- > 0;) CloseQuietly(CursorTables[i], Cursors[i].get());
        Cursors.clear();
        CursorTables.clear();
        // Private was built on *Data, so it goes before the base class takes the database down.
        Private.reset();
        DiskTableTest::TearDown();
    }

    qr4::TQR4DiskTableData* MakeTable(const std::string& Name, const CoreFields& Fields,
                                      const std::vector<std::string>& Primary,
                                      const std::vector<std::string>& Second = {}) {
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4ConstraintDefs constraints;
        auto addIndex = [&](const std::string& IndexName, const std::vector<std::string>& Columns, bool IsPrimary) {
            qr4::TQR4IndexDef* index = indexes.AddCreated();
            index->SetName(IndexName);
            index->Primary = index->Unique = IsPrimary;
            // The column count is set first, because the loop then fills the columns by position.
            index->SetColumnCount(static_cast<int32_t>(Columns.size()));
            for (size_t i = 0; i < Columns.size(); ++i) index->GetColumn(static_cast<int32_t>(i)).FieldName = Columns[i];
        };
        // The constraint finds its index by name, so both get the same one: GOODS with the primary
        // list {"ID"} has an index PK_GOODS and a constraint whose IndexName is PK_GOODS. An empty
        // list adds neither.
        if (!Primary.empty()) {
            addIndex("PK_" + Name, Primary, true);
            qr4::TQR4ConstraintDefPrimary* pk = constraints.AddPK();
            pk->SetName("PK_" + Name);
            pk->IndexName = "PK_" + Name;
            for (const std::string& column : Primary) pk->Columns.push_back({column, 0});
        }
        if (!Second.empty()) addIndex("IX_" + Name, Second, false);
        return Create(Name, Fields, &indexes, &constraints);
    }
    // Restarts the scan from the first record wherever the cursor was left, deletes the first
    // match and returns. Further records with the same value stay, and a scan without a match
    // fails the test.
    void DeleteWhere(qr4::TQR4DiskTableData* Table, TTableCursor* Cursor, const std::string& Field, int32_t Value) {
        Cursor->FirstPosition = true;
        Cursor->LastPosition = false;
        while (Cursor->GetRecordBuffer(qr4::grmNext) == qr4::grrOK)
            if (Cursor->GetInt(Field) == Value) {
                Table->DeleteRecord(Cursor);
                return;
            }
        ADD_FAILURE() << "no record with " << Field << " = " << Value;
    }

    qr4::core_test::TTestIndexStore Indexes;
    qr4::core_test::TTestExpressionCreator Expressions;
    std::unique_ptr<qr4::core_test::TPrivateCursors> Private;
};

TEST_P(DiskTableSearch, KeysRangesAndFiltersAgreeWithBruteForce) {
    qr4::TQR4DiskTableData* goods = MakeTable("GOODS", kGoods, {"ID"}, {"CITY", "NAME"});
    TTableCursor* writer = Open(goods, kGoods, Session1.get());
    Start(*Session1);
    search_goods::InsertAll(goods, writer);
    CommitTx(*Session1);

    search_goods::ExpectEveryIDFound(goods, Open(goods, kGoods, Session1.get()));
    search_goods::ExpectRangeWithFilterAgrees(Open(goods, kGoods, Session1.get()),
                                              goods->IndexManager()->IndexDefs().GetDefByName("IX_GOODS")->ObjectID);
}

TEST_P(DiskTableSearch, ForeignKeysAndACascadeInATransaction) {
    qr4::TQR4DiskTableData* p = MakeTable("P", kParent, {"K"});
    qr4::TQR4DiskTableData* c = MakeTable("C", kChild, {});
    TTableCursor* pw = Open(p, kParent, Session1.get());
    TTableCursor* cw = Open(c, kChild, Session1.get(), true);
    for (int32_t k = 1; k <= 5; ++k) pw->InsertInts({{"K", k}});
    // i % 5 + 1 runs through 1 to 5 four times, so each parent key gets four children.
    for (int32_t i = 0; i < 20; ++i) cw->InsertInts({{"X", i % 5 + 1}});
    cw->InsertInts({{"X", 99}});  // an orphan

    // Each call builds a new definition, so the second attempt does not reuse the object of the
    // refused one.
    auto key = [] {
        auto def = std::make_unique<qr4::TQR4ConstraintDefForeignKey>();
        def->SetName("FK");
        def->ReferencedTableName = "P";
        def->Columns.push_back({"X", 0});
        def->DeleteAction = qr4::cfkaCascade;
        return def;
    };
    auto first = key();
    EXPECT_EQ(ErrorOf([&] { c->AddForeignKey(cw, first.get()); }),
              Error(11586, "Constraint foreign key 'FK' violated in table 'C'"));
    DeleteWhere(c, cw, "X", 99);
    auto second = key();
    c->AddForeignKey(cw, second.get());
    EXPECT_EQ(Private->Alive, 0);
    // An exclusive cursor would refuse the second session's open of C further down, so it is
    // exchanged for a shared one.
    c->CloseTable(cw);
    cw = Open(c, kChild, Session1.get());

    // The baseline is taken with the key already in place, so it measures the transaction alone.
    const int32_t inUse = PagesInUse();
    Start(*Session1);
    // Key 1 has four children, so the cascade leaves 5 - 1 = 4 parents and 20 - 4 = 16 children.
    DeleteWhere(p, pw, "K", 1);
    EXPECT_EQ(pw->GetRecordCount(), 4);
    EXPECT_EQ(cw->GetRecordCount(), 16);
    RollbackTx(*Session1);
    EXPECT_EQ(pw->GetRecordCount(), 5);
    EXPECT_EQ(cw->GetRecordCount(), 20);
    EXPECT_EQ(PagesInUse(), inUse);

    Start(*Session1);
    // The rollback restored all 5 and 20 records, so deleting key 2 gives 4 and 16 again, this
    // time read by the other session.
    DeleteWhere(p, pw, "K", 2);
    CommitTx(*Session1);
    TTableCursor* p2 = Open(p, kParent, Session2.get());
    TTableCursor* c2 = Open(c, kChild, Session2.get());
    EXPECT_EQ(p2->GetRecordCount(), 4);
    EXPECT_EQ(c2->GetRecordCount(), 16);
    EXPECT_EQ(Private->Alive, 0);
}

INSTANTIATE_TEST_SUITE_P(Indexes, DiskTableSearch, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "BTree" : "TestIndex"; });

}  // namespace
}  // namespace qr4_tables_test
