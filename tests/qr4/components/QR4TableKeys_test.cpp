// The table component's key search, ranges, master-detail link and autoincrement
// values.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

using platform::Variant;
using Values = TQR4Table::TValues;

// Key values in the order of the index fields, as the search and range calls take them.
Values Ints(std::initializer_list<int32_t> Items) {
    Values values;
    for (const int32_t item : Items) values.push_back(Variant::FromInt32(item));
    return values;
}

// Gives each test a new database file and a database component named DB on it. The vectors hold
// pointers, so references returned by the helpers stay valid when more tables or sources are
// added.
class TableKeysTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        File = Path("k.qr4");
        MakeDatabase(File);
        Db = NewDatabase("DB", File);
    }
    void TearDown() override {
        // Tables are freed before the database they use, and the base fixture is taken down last,
        // in the reverse order of SetUp.
        Tables.clear();
        Sources.clear();
        Db.reset();
        ComponentsTest::TearDown();
    }
    // An open table component on Name with Index selected.
    TQR4Table& Open(const std::string& Name, const std::string& Index = "") {
        // Each call adds another component, even for the same table. The index is selected before
        // opening, so the first record is already the first in index order.
        Tables.push_back(NewTable("DB", Name));
        TQR4Table& t = *Tables.back();
        t.SetIndexName(Index);
        t.Open();
        return t;
    }
    platform::TDataSource& SourceOf(TQR4Table& T) {
        Sources.push_back(std::make_unique<platform::TDataSource>(nullptr));
        Sources.back()->SetDataSet(&T);
        return *Sources.back();
    }
    static int32_t Id(TQR4Table& T) { return T.FieldByName(u"ID")->AsInteger(); }
    // Walks the records the table shows at that moment, so an active range, index or master link
    // decides both content and order. The table is left at its end.
    static std::vector<int32_t> Ids(TQR4Table& T, const char16_t* Field = u"ID") {
        std::vector<int32_t> ids;
        for (T.First(); !T.Eof(); T.Next()) ids.push_back(T.FieldByName(Field)->AsInteger());
        return ids;
    }

    std::string File;
    std::unique_ptr<TQR4Database> Db;
    std::vector<std::unique_ptr<TQR4Table>> Tables;
    std::vector<std::unique_ptr<platform::TDataSource>> Sources;
};

TEST_F(TableKeysTest, FindKeyAndFindNearestOnThePrimaryIndex) {
    MakeIdNameTable(File, "T", {6, 2, 4, 5});
    TQR4Table& t = Open("T", "PK_T");
    EXPECT_TRUE(t.FindKey(Ints({5})));
    EXPECT_EQ(Id(t), 5);
    EXPECT_FALSE(t.FindKey(Ints({3})));
    // A search without a match leaves the table on the record where it was.
    EXPECT_EQ(Id(t), 5);
    struct Case {
        int32_t Key;
        bool Exclusive;
        int32_t At;
    };
    // With the keys 2, 4, 5 and 6, a search for 3 stops at the next larger key 4. An exclusive
    // search for 4 passes the equal key and stops at 5. Key 9 lies behind the last record and
    // gives 6, and key 1 gives 2.
    for (const Case& c : std::vector<Case>{{3, false, 4}, {4, false, 4}, {4, true, 5}, {9, false, 6}, {1, false, 2}}) {
        // From here to Post the field assignments fill the search key and not the record. Post
        // ends the key entry and returns to browsing without storing anything in the table.
        t.SetKey();
        t.FieldByName(u"ID")->SetAsInteger(c.Key);
        t.SetKeyExclusive(c.Exclusive);
        t.Post();
        EXPECT_EQ(t.State(), platform::dsBrowse);
        t.GotoNearest();
        EXPECT_EQ(Id(t), c.At) << c.Key << (c.Exclusive ? " exclusive" : "");
    }
    t.FindNearest(Ints({9}));
    EXPECT_EQ(Id(t), 6);
    EXPECT_TRUE(t.Eof() || Id(t) == 6);
}

TEST_F(TableKeysTest, KeyOfTwoFieldsWithOnlyTheFirstEntered) {
    MakeIdNameTable(File, "T", {1, 2, 3}, false);
    {
        // The variable is a table component, used just to add the index. It is closed first, and
        // the test goes on with a second component that opens with the new index.
        TQR4Table& index = Open("T");
        index.Close();
        index.AddIndex("IX_NAME_ID", "NAME;ID", {});
    }
    TQR4Table& t = Open("T", "IX_NAME_ID");
    EXPECT_EQ(t.IndexFieldCount(), 2);
    // With KeyFieldCount 0 every index field takes part: ID NULL matches nothing.
    t.SetKey();
    t.FieldByName(u"NAME")->SetAsString(u"N2");
    t.Post();
    EXPECT_FALSE(t.GotoKey());
    // EditKey keeps the values entered before, so N2 need not be set again, whereas SetKey above
    // began a new key. With a field count of 1 only NAME is compared, and the missing ID no longer
    // matters.
    t.EditKey();
    t.SetKeyFieldCount(1);
    t.Post();
    EXPECT_TRUE(t.GotoKey());
    EXPECT_EQ(Id(t), 2);
}

TEST_F(TableKeysTest, RangesApplyOnceAndCancel) {
    MakeIdNameTable(File, "T", {7, 1, 3, 5, 2, 6, 4, 8});
    TQR4Table& t = Open("T", "PK_T");
    t.SetRange(Ints({3}), Ints({6}));
    EXPECT_EQ(Id(t), 3);
    EXPECT_EQ(Ids(t), (std::vector<int32_t>{3, 4, 5, 6}));
    // The same range again reaches no cursor and does not move to the first record.
    t.First();
    t.Next();
    t.SetRange(Ints({3}), Ints({6}));
    // The table stood on 4 before the repeated call. Had the range been applied anew, it would
    // stand on 3, the first record of the range.
    EXPECT_EQ(Id(t), 4);
    EXPECT_FALSE(t.SetCursorRange());
    // An exclusive end through the range-entry operations.
    t.EditRangeEnd();
    t.SetKeyExclusive(true);
    t.Post();
    t.ApplyRange();
    EXPECT_EQ(Ids(t), (std::vector<int32_t>{3, 4, 5}));
    t.CancelRange();
    EXPECT_EQ(Ids(t), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(TableKeysTest, KeyEntryRefusals) {
    MakeIdNameTable(File, "T", {1, 2}, false);
    TQR4Table& t = Open("T");
    EXPECT_EQ(Failure([&] { t.FindKey(Ints({1})); }), "No index currently active");
    // The key options can be read and set only while a key is being entered. The same read
    // succeeds below, after SetKey.
    EXPECT_EQ(Failure([&] { (void)t.KeyExclusive(); }), "Dataset not in edit or insert mode");
    EXPECT_EQ(Failure([&] { t.SetKeyFieldCount(1); }), "Dataset not in edit or insert mode");
    t.SetKey();
    EXPECT_EQ(t.State(), platform::dsSetKey);
    EXPECT_FALSE(t.KeyExclusive());
    t.Post();
    EXPECT_EQ(t.State(), platform::dsBrowse);

    TQR4Table closed(nullptr);
    // The three calls on a table that was never opened give the same text, so the code is what
    // tells them apart.
    EXPECT_EQ(ErrorOf([&] { closed.SetKey(); }), Error(10286, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { closed.GotoKey(); }), Error(10290, "Nil pointer occured"));
    EXPECT_EQ(ErrorOf([&] { closed.SetCursorRange(); }), Error(10296, "Nil pointer occured"));
}

TEST_F(TableKeysTest, DetailFollowsItsMaster) {
    MakeIdNameTable(File, "ORDERS", {10, 20, 30});
    {
        // The detail table is filled through the engine's own session, not through the components,
        // and is closed and disconnected before they open it.
        auto session = FileSession(File, false);
        local_test::CreateTable(*session, "ITEMS", {{"ID", aftInteger}, {"ORDER_ID", aftInteger}},
                                local_test::IndexOn("ORDER_ID", "IX_ORDER").get());
        local_test::Cursor items(*session, "ITEMS", true);
        items.Open();
        const std::vector<std::pair<int32_t, int32_t>> rows = {{1, 10}, {2, 20}, {3, 10}, {4, 30}, {5, 20}, {6, 10}};
        for (const auto& [id, order] : rows) {
            items.NewRecord();
            items.SetInt(0, id);
            items.SetInt(1, order);
            items->InternalInsert();
            items->InternalPost(true);
            // This layer reports a failure through an error code and not by raising, so each
            // insert has to be checked.
            ASSERT_EQ(items->FErrorCode, 0);
        }
        items->CloseTable();
        session->SetConnected(false);
    }
    TQR4Table& orders = Open("ORDERS", "PK_ORDERS");
    Tables.push_back(NewTable("DB", "ITEMS"));
    TQR4Table& items = *Tables.back();
    items.SetIndexName("IX_ORDER");
    // The link pairs the master's ID with ORDER_ID, the field of the selected index, so the index
    // must be set for the link to find its field.
    items.SetMasterSource(&SourceOf(orders));
    items.SetMasterFields(u"ID");
    items.Open();
    const std::vector<std::pair<int32_t, std::vector<int32_t>>> expected = {
        {10, {1, 3, 6}}, {20, {2, 5}}, {30, {4}}};
    orders.First();
    for (const auto& [order, ids] : expected) {
        EXPECT_EQ(Id(orders), order);
        // Nothing is called on the detail table to refresh it: moving the master is enough. The
        // result is sorted because the index orders by ORDER_ID alone, and the order among equal
        // values is not what is tested.
        std::vector<int32_t> seen = Ids(items);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, ids) << order;
        orders.Next();
    }
    orders.First();
    items.Append();
    // A record appended to the detail takes the link value from the master's current record, 10.
    // That is why it shows up among the items of that order below.
    EXPECT_EQ(items.FieldByName(u"ORDER_ID")->AsInteger(), 10);
    items.FieldByName(u"ID")->SetAsInteger(7);
    items.Post();
    std::vector<int32_t> seen = Ids(items);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 6, 7}));
    items.Close();
    orders.Close();
}

TEST_F(TableKeysTest, MasterSourceLinkedToTheTableItselfIsRefused) {
    MakeIdNameTable(File, "T", {1});
    Tables.push_back(NewTable("DB", "T"));
    TQR4Table& t = *Tables.back();
    platform::TDataSource& own = SourceOf(t);
    EXPECT_EQ(Failure([&] { t.SetMasterSource(&own); }), "Circular datalinks are not allowed");
    // The refused assignment leaves the property unset, so the table is not left half linked.
    EXPECT_EQ(t.MasterSource(), nullptr);
}

TEST_F(TableKeysTest, AutoincrementSequenceByNameUsesTheDefinitionsPosition) {
    {
        auto session = FileSession(File, false);
        local_test::CreateTable(*session, "A", {{"ID", aftAutoInc}, {"SEQ", aftAutoIncInteger}, {"NAME", aftString, 10}});
        session->SetConnected(false);
    }
    Tables.push_back(NewTable("DB", "A"));
    TQR4Table& t = *Tables.back();
    // Persistent fields [SEQ, ID]: ID is the second field but the first definition.
    t.FieldDefs().Update();
    for (const char16_t* name : {u"SEQ", u"ID"}) {
        std::unique_ptr<platform::TField> field =
            platform::CreateFieldOfType(t.FieldDefs().Find(name)->DataType());
        field->SetFieldName(name);
        t.Fields().Add(std::move(field));
    }
    t.Open();
    // The name must lead to the definition at position 0. Were the field's position 1 used, SEQ
    // would get the 100, and the next record would hold ID 1 and SEQ 101 instead of ID 101 and SEQ
    // 1.
    t.SetLastAutoincValue(100, "ID");
    t.Append();
    t.Post();
    EXPECT_EQ(t.FieldByName(u"ID")->AsInteger(), 101);
    EXPECT_EQ(t.FieldByName(u"SEQ")->AsInteger(), 1);
    EXPECT_EQ(t.LastAutoincValue("ID"), 101);
    // The numbers here are definition positions as well: 0 is ID and 1 is SEQ, although the field
    // list has them the other way round.
    EXPECT_EQ(t.LastAutoincValue(0), 101);
    EXPECT_EQ(t.LastAutoincValue(1), 1);
    EXPECT_EQ(Failure([&] { t.LastAutoincValue("NONE"); }), "Field 'NONE' not found");
    t.Close();
}

}  // namespace
}  // namespace qr4::components_test
