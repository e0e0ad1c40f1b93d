// The table component's provider support: name, command text, index definitions,
// default order, key fields and parameters as a range.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Params.h"
#include "tests/qr4/components/ComponentsFixture.h"

namespace qr4::components_test {
namespace {

// Runs the table component's PS calls against a small database file that is built anew for each
// test and holds one table, T, with IDs 1, 2 and 3. The table starts closed, and several
// expectations depend on that: some answers change once it is open, and setting parameters can
// open it. The helpers reduce an index list or the visible records to plain values that the tests
// compare.
class TableProviderTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        MakeIdNameTable(Path("p.qr4"), "T", {1, 2, 3});
        Db = NewDatabase("DB", Path("p.qr4"));
        Table = NewTable("DB", "T");
    }
    void TearDown() override {
        // The table goes before the database it was opened through, the reverse of the order in
        // SetUp.
        Table.reset();
        Db.reset();
        ComponentsTest::TearDown();
    }
    // Returns the first index's name only; a null result becomes a marker, so that a missing order
    // can be compared like a name.
    std::u16string OrderName() {
        std::unique_ptr<platform::TIndexDefs> order = Table->PSGetDefaultOrder();
        return order == nullptr ? u"(none)" : order->Items(0)->Name();
    }
    // Walks whatever range is in force and leaves the cursor at the end. Sorting keeps the
    // comparison independent of the record order.
    std::vector<int32_t> Ids() {
        std::vector<int32_t> ids;
        for (Table->First(); !Table->Eof(); Table->Next()) ids.push_back(Table->FieldByName(u"ID")->AsInteger());
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    std::unique_ptr<TQR4Database> Db;
    std::unique_ptr<TQR4Table> Table;
};

TEST_F(TableProviderTest, NameAndCommandText) {
    EXPECT_EQ(Table->PSGetTableName(), u"T");
    Table->PSSetCommandText(u"");
    EXPECT_EQ(Table->TableName(), "T");
    Table->PSSetCommandText(u"OTHER");
    EXPECT_EQ(Table->PSGetTableName(), u"OTHER");
    Table->PSSetCommandText(u"T");
    Table->Open();
    // An open table refuses a new name and must keep the old one.
    EXPECT_THROW(Table->PSSetCommandText(u"OTHER"), platform::EDatabaseError);
    EXPECT_EQ(Table->TableName(), "T");
}

TEST_F(TableProviderTest, IndexDefinitionsByType) {
    std::unique_ptr<platform::TIndexDefs> all = Table->PSGetIndexDefs({});
    ASSERT_EQ(all->Count(), 1);
    EXPECT_EQ(all->Items(0)->Name(), u"PK_T");
    EXPECT_EQ(Table->PSGetIndexDefs(platform::TIndexOptions{}.Include(platform::ixPrimary))->Count(), 1);
    // A filter that matches nothing gives an empty list, not null.
    EXPECT_EQ(Table->PSGetIndexDefs(platform::TIndexOptions{}.Include(platform::ixDescending))->Count(), 0);
    EXPECT_EQ(Table->DBFlags(), 0);
    Table->SetTableName("NOSUCH");
    EXPECT_THROW(Table->PSGetIndexDefs({}), platform::Exception);
}

TEST_F(TableProviderTest, DefaultOrderAndKeyFields) {
    EXPECT_EQ(OrderName(), u"(none)");        // closed: the index's field is no field yet
    EXPECT_EQ(Table->PSGetKeyFields(), u"");  // nor a key without fields
    Table->Open();
    EXPECT_EQ(OrderName(), u"PK_T");
    Table->SetIndexName("PK_T");
    EXPECT_EQ(OrderName(), u"PK_T");
    EXPECT_EQ(Table->PSGetKeyFields(), u"ID");
    // A field flagged as key outranks the index: the answer changes from ID to NAME, although PK_T
    // is still selected.
    Table->FieldByName(u"NAME")->SetProviderFlags(platform::TProviderFlags{}.Include(platform::pfInKey));
    EXPECT_EQ(Table->PSGetKeyFields(), u"NAME");
}

TEST_F(TableProviderTest, ParametersBecomeTheRange) {
    Table->SetIndexName("PK_T");
    platform::TParams params;
    params.CreateParam(platform::ftInteger, u"ID")->SetAsInteger(2);
    // The table is still closed here, so this call must also open it.
    Table->PSSetParams(&params);
    ASSERT_TRUE(Table->Active());
    EXPECT_EQ(Ids(), (std::vector<int32_t>{2}));
    platform::TParams unnamed;
    unnamed.CreateParam(platform::ftInteger, u"")->SetAsInteger(3);
    Table->PSSetParams(&unnamed);
    // The new range replaces the old one; if both applied, 2 and 3 together would leave no record.
    EXPECT_EQ(Ids(), (std::vector<int32_t>{3}));
    platform::TParams none;
    Table->PSSetParams(&none);
    EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3}));
    Table->Last();
    Table->PSSetParams(&none);  // PSReset goes to the first record
    EXPECT_TRUE(Table->BOF());
    platform::TParams wrong;
    wrong.CreateParam(platform::ftInteger, u"NOSUCH")->SetAsInteger(1);
    EXPECT_THROW(Table->PSSetParams(&wrong), platform::EDatabaseError);
    Table->Close();
    // Without parameters a closed table stays closed, unlike in the first call above.
    Table->PSSetParams(&none);
    EXPECT_FALSE(Table->Active());
}

}  // namespace
}  // namespace qr4::components_test
