// The record search and the foreign keys of the table data on a real database file:
// key lookups, a range with a filter against brute force over generated records, a key
// refused by an orphan and then added, and a delete cascade inside a transaction that
// a rollback takes back and a commit shows to a second session.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/ExpressionDoubles.h"
#include "tests/qr4/core/base/IndexDoubles.h"
#include "tests/qr4/core/base/PrivateCursorDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"
#include "tests/qr4/storage/tables/RecordFixture.h"
#include "tests/qr4/storage/tables/SearchGoods.h"
#include "tests/qr4/storage/tables/StoredTableDouble.h"

namespace qr4_tables_test {
namespace {

using qr4::core_test::Error;
using qr4::core_test::ErrorOf;
using qr4::core_test::TTableCursor;
using Specs = std::vector<qr4::core_test::FieldSpec>;

const Specs kGoods = {{"ID", qr4::aftInteger}, {"CITY", qr4::aftString, 20}, {"NAME", qr4::aftString, 20},
                      {"QTY", qr4::aftInteger}};
const Specs kParent = {{"K", qr4::aftInteger}};
// X has no index of its own in these tests; MakeTable is given no columns for C.
const Specs kChild = {{"X", qr4::aftInteger}};

// Owns any number of tables and cursors over one file. The helpers hand out plain pointers, which
// stay valid until TearDown because the vectors hold unique pointers and moving those leaves the
// objects in place.
class SearchFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        Fixture.Open({{"ID", qr4::bftSignedInt32}}, {}, true);
        Private = std::make_unique<qr4::core_test::TPrivateCursors>(*Fixture.Data);
    }
    // Cursors are closed through the table each was opened on, and are freed before the tables
    // they refer to. The private cursors go last, after everything that might still use them.
    void TearDown() override {
        Transaction.reset();
        for (auto& [cursor, table] : Cursors) table->CloseTable(cursor.get());
        Cursors.clear();
        Tables.clear();
        Private.reset();
    }

    // A table of the file for session 1, listed in the database data; Primary and
    // Second name the columns of a primary index and of a second index.
    TStoredTableDouble* MakeTable(const std::string& Name, const Specs& Fields,
                                  const std::vector<std::string>& Primary,
                                  const std::vector<std::string>& Second = {}, qr4::TQR4BaseSession* Session = nullptr,
                                  int32_t MapPage = -1, int32_t TableID = -1) {
        // A negative MapPage asks for a new table, which is entered in the table list and gets a
        // page-map file. Otherwise TableID and MapPage name a table already in the file, and only
        // another double of it is made.
        if (MapPage < 0) {
            TableID = TStoredTableDouble::EnterInTableList(Fixture.Data, Name);
            qr4::TQR4TablePFSMapFile file(Fixture.Pages(), {});
            MapPage = file.CreateFile(TableID);
            Fixture.Pages()->ApplyChanges(-2);
        }
        // Kept as table ID first and map page second, while MakeTable takes them the other way
        // round; the calls for a second session have to swap them.
        MapPages[Name] = {TableID, MapPage};
        auto table = std::make_unique<TStoredTableDouble>(Fixture.Data, Name, TableID, MapPage);
        table->Session = (Session != nullptr ? Session : Fixture.Session.get())->SessionID();
        auto fields = qr4::core_test::MakeFieldDefs(Fields);
        qr4::TQR4IndexDefs indexes;
        qr4::TQR4ConstraintDefs constraints;
        auto addIndex = [&](const std::string& IndexName, const std::vector<std::string>& Columns, bool IsPrimary) {
            qr4::TQR4IndexDef* index = indexes.AddCreated();
            index->SetName(IndexName);
            // A primary index is always unique here too; the second index allows duplicates.
            index->Primary = index->Unique = IsPrimary;
            index->SetColumnCount(static_cast<int32_t>(Columns.size()));
            for (size_t i = 0; i < Columns.size(); ++i) index->GetColumn(static_cast<int32_t>(i)).FieldName = Columns[i];
        };
        if (!Primary.empty()) {
            addIndex("PK_" + Name, Primary, true);
            qr4::TQR4ConstraintDefPrimary* pk = constraints.AddPK();
            pk->SetName("PK_" + Name);
            // Index and constraint share one name, and the constraint finds its index by it.
            pk->IndexName = "PK_" + Name;
            for (const std::string& column : Primary) pk->Columns.push_back({column, 0});
        }
        if (!Second.empty()) addIndex("IX_" + Name, Second, false);
        table->CreateTable(nullptr, fields.get(), &indexes, &constraints);
        // Doubles of another session are not registered: the first session's double already stands
        // in the database data under the same name.
        if (Session == nullptr) Fixture.Data->AddTableData(table.get());
        Tables.push_back(std::move(table));
        // The unique pointer has been moved away by now, so the table is reached through the
        // vector. Its address serves as the key that lets Open build cursors with the right
        // fields.
        Specs_[Tables.back().get()] = Fields;
        return Tables.back().get();
    }
    TTableCursor* Open(TStoredTableDouble* Table, qr4::TQR4BaseSession* Session = nullptr) {
        Cursors.emplace_back(std::make_unique<TTableCursor>(*Table, Specs_[Table],
                                                            Session != nullptr ? Session : Fixture.Session.get()),
                             Table);
        Table->OpenTable(Cursors.back().first.get());
        return Cursors.back().first.get();
    }
    // One transaction covers every table given, which is what lets a rollback take back a parent
    // and its cascaded children together. Pass the same tables to End, or some would keep a
    // pointer to the freed transaction.
    void Begin(const std::vector<TStoredTableDouble*>& Tables_) {
        Transaction = std::make_unique<qr4::TQR4Transaction>(Fixture.Session.get(), Fixture.Data);
        for (TStoredTableDouble* table : Tables_) {
            Transaction->OpenTableForRead(table->TableName(), false);
            table->Transaction = Transaction.get();
        }
    }
    void End(const std::vector<TStoredTableDouble*>& Tables_) {
        for (TStoredTableDouble* table : Tables_) table->Transaction = nullptr;
        Transaction.reset();
    }
    // Deletes the record of Cursor's table whose integer Field is Value.
    void DeleteWhere(TStoredTableDouble* Table, TTableCursor* Cursor, const std::string& Field, int32_t Value) {
        // These two flags put the cursor in front of the first record, so the first grmNext reads
        // record one wherever the cursor stood before.
        Cursor->FirstPosition = true;
        Cursor->LastPosition = false;
        while (Cursor->GetRecordBuffer(qr4::grmNext) == qr4::grrOK)
            if (Cursor->GetInt(Field) == Value) {
                // Returns at once, because the delete moves the cursor and the scan could not
                // simply go on. Of several matching records only the first found is deleted.
                Table->DeleteRecord(Cursor);
                return;
            }
        // A missing record fails the test but does not stop it, so the checks after the call still
        // run.
        ADD_FAILURE() << "no record with " << Field << " = " << Value;
    }

    // The two stores are declared before the file and so are destroyed after it.
    qr4::core_test::TTestIndexStore Indexes;
    qr4::core_test::TTestExpressionCreator Expressions;
    RecordFixture Fixture;
    std::unique_ptr<qr4::core_test::TPrivateCursors> Private;
    std::vector<std::unique_ptr<TStoredTableDouble>> Tables;
    std::map<const TStoredTableDouble*, Specs> Specs_;
    std::map<std::string, std::pair<int32_t, int32_t>> MapPages;
    // The table is kept beside its cursor because TearDown has to close each cursor on the table
    // it was opened with.
    std::vector<std::pair<std::unique_ptr<TTableCursor>, TStoredTableDouble*>> Cursors;
    std::unique_ptr<qr4::TQR4Transaction> Transaction;
};

TEST_F(SearchFileTest, KeysRangesAndFiltersAgreeWithBruteForce) {
    TStoredTableDouble* goods = MakeTable("GOODS", kGoods, {"ID"}, {"CITY", "NAME"});
    TTableCursor* writer = Open(goods);
    // All records go in under one transaction, and the searches run only after its commit, on
    // cursors opened afresh that carry no position over from the writing.
    Begin({goods});
    search_goods::InsertAll(goods, writer);
    Transaction->Commit(false);
    End({goods});

    search_goods::ExpectEveryIDFound(goods, Open(goods));
    // MakeTable names the second index IX_ plus the table name. The range runs over this index on
    // CITY and NAME, not over the primary one.
    search_goods::ExpectRangeWithFilterAgrees(Open(goods),
                                              goods->IndexManager()->IndexDefs().GetDefByName("IX_GOODS")->ObjectID);
}

TEST_F(SearchFileTest, ForeignKeysAndACascadeInATransaction) {
    TStoredTableDouble* p = MakeTable("P", kParent, {"K"});
    TStoredTableDouble* c = MakeTable("C", kChild, {});
    TTableCursor* pw = Open(p);
    TTableCursor* cw = Open(c);
    for (int32_t k = 1; k <= 5; ++k) pw->InsertInts({{"K", k}});
    // i % 5 + 1 runs through 1 to 5 four times, so each parent has exactly four children; the
    // counts below rest on that.
    for (int32_t i = 0; i < 20; ++i) cw->InsertInts({{"X", i % 5 + 1}});
    cw->InsertInts({{"X", 99}});  // an orphan

    // Each attempt gets a definition of its own, so nothing that the refused attempt did to the
    // first one can carry over into the second.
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
    // With the orphan gone the 20 records with a parent are left, and the same key can be added.
    DeleteWhere(c, cw, "X", 99);
    auto second = key();
    c->AddForeignKey(cw, second.get());
    // No private cursor is left alive, neither from the attempt that raised nor from the one that
    // succeeded.
    EXPECT_EQ(Private->Alive, 0);

    const int32_t inUse = Fixture.PagesInUse();
    Begin({p, c});
    // The cascade takes the four children with X = 1 along with the parent: 5 - 1 = 4 parents and
    // 20 - 4 = 16 children, seen inside the transaction before anything is committed.
    DeleteWhere(p, pw, "K", 1);
    EXPECT_EQ(p->InternalGetRecordCount(), 4);
    EXPECT_EQ(c->InternalGetRecordCount(), 16);
    Transaction->Rollback();
    End({p, c});
    EXPECT_EQ(p->InternalGetRecordCount(), 5);
    EXPECT_EQ(c->InternalGetRecordCount(), 20);
    // The pages in use are back to the count from before the transaction, so the rollback covers
    // both tables' storage and not just their record counts.
    EXPECT_EQ(Fixture.PagesInUse(), inUse);

    Begin({p, c});
    // Another parent with four children, so the counts are 4 and 16 again, this time made lasting
    // by the commit.
    DeleteWhere(p, pw, "K", 2);
    Transaction->Commit(false);
    End({p, c});
    // A second session counts through doubles of its own over the same file.
    auto session2 = std::make_unique<qr4::core_test::TSessionDouble>();
    session2->SetDatabaseFileName(Fixture.Path());
    session2->LockParams() = {20, 5};
    Fixture.Data->ConnectSession(session2.get());
    // The stored ID and map page are passed on, so no new table is created and the double reads
    // the records the first session committed.
    TStoredTableDouble* p2 = MakeTable("P", kParent, {"K"}, {}, session2.get(), MapPages["P"].second, MapPages["P"].first);
    TStoredTableDouble* c2 = MakeTable("C", kChild, {}, {}, session2.get(), MapPages["C"].second, MapPages["C"].first);
    EXPECT_EQ(p2->InternalGetRecordCount(), 4);
    EXPECT_EQ(c2->InternalGetRecordCount(), 16);
    EXPECT_EQ(Private->Alive, 0);
    // The session is a local of this test and is freed at its end, so it is disconnected here
    // while the database data still exists. An error on the way out does not count as a failure.
    try {
        Fixture.Data->DisconnectSession(session2.get());
    } catch (...) {
    }
}

}  // namespace
}  // namespace qr4_tables_test
