// The table component's provider support: name, command text, index definitions,
// default order, key fields and parameters as a range.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/db/Params.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDTable.h"
#include "tests/qrd/components/DataSetTestSupport.h"

namespace qrd::components_test {
namespace {

class TableProviderTest : public DataSetFixture {
protected:
    std::unique_ptr<TQRDTable> NewTable(const std::u16string& Name) {
        auto table = std::make_unique<TQRDTable>(nullptr);
        table->SetDatabaseName("db");
        table->SetTableName(Name);
        return table;
    }
    // Reduces the returned definitions to the name of the first one, with "(none)" standing for a
    // null result.
    static std::u16string OrderName(TQRDTable& Table) {
        std::unique_ptr<platform::TIndexDefs> order = Table.PSGetDefaultOrder();
        return order == nullptr ? u"(none)" : order->Items(0)->Name();
    }
    // Sorted, so that a comparison checks which records are in range and not the order the current
    // index gives them. The cursor is left at the end.
    static std::vector<int32_t> Ids(TQRDTable& Table) {
        std::vector<int32_t> ids;
        for (Table.First(); !Table.Eof(); Table.Next()) ids.push_back(Table.FieldByName(u"id")->AsInteger());
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(TableProviderTest, NameAndCommandText) {
    auto table = NewTable(u"orders");
    EXPECT_EQ(table->PSGetTableName(), u"orders");
    // Empty text is ignored and keeps the table name, while the non-empty text below replaces it.
    table->PSSetCommandText(u"");
    EXPECT_EQ(table->PSGetTableName(), u"orders");
    table->PSSetCommandText(u"customers");
    EXPECT_EQ(table->TableName(), u"customers");
    table->Open();
    EXPECT_THROW(table->PSSetCommandText(u"orders"), platform::EDatabaseError);  // only while closed
    EXPECT_EQ(table->TableName(), u"customers");
}

TEST_F(TableProviderTest, IndexDefinitionsByType) {
    auto table = NewTable(u"orders");
    struct Case {
        platform::TIndexOptions Types;
        std::vector<std::u16string> Names;
    };
    // The options act as a filter: none set returns both indexes, and the primary index also
    // counts as unique. When nothing matches, the result is an empty list and not null, as the
    // loop below dereferences it.
    const Case cases[] = {
        {{}, {u"PK_ORDERS", u"IX_CUST"}},
        {platform::TIndexOptions{}.Include(platform::ixPrimary), {u"PK_ORDERS"}},
        {platform::TIndexOptions{}.Include(platform::ixUnique), {u"PK_ORDERS"}},
        {platform::TIndexOptions{}.Include(platform::ixDescending), {}},
    };
    for (const Case& c : cases) {
        // The table has not been opened, so the definitions are available from a closed one.
        std::unique_ptr<platform::TIndexDefs> defs = table->PSGetIndexDefs(c.Types);
        std::vector<std::u16string> names;
        for (int i = 0; i < defs->Count(); ++i) names.push_back(defs->Items(i)->Name());
        EXPECT_EQ(names, c.Names);
    }
    EXPECT_EQ(table->DBFlags(), 0);
    auto missing = NewTable(u"nosuch");
    // Unlike PSGetDefaultOrder and PSGetKeyFields, which answer an absent table with an empty
    // result, this call raises.
    EXPECT_THROW(missing->PSGetIndexDefs({}), platform::Exception);
}

TEST_F(TableProviderTest, DefaultOrderIsTheChosenIndexElseThePrimaryOne) {
    auto table = NewTable(u"orders");
    EXPECT_EQ(OrderName(*table), u"(none)");  // closed: no field of any index exists
    table->Open();
    EXPECT_EQ(OrderName(*table), u"PK_ORDERS");
    table->SetIndexName(u"IX_CUST");
    EXPECT_EQ(OrderName(*table), u"IX_CUST");
    // Choosing by field instead of by name leads to the same index, since IX_CUST covers cust.
    table->SetIndexFieldNames(u"cust");
    EXPECT_EQ(OrderName(*table), u"IX_CUST");
    table->Close();
    // An unknown index name on a closed table gives no order instead of an error.
    table->SetIndexName(u"IX_NOSUCH");
    EXPECT_EQ(OrderName(*table), u"(none)");
    auto missing = NewTable(u"nosuch");
    EXPECT_EQ(OrderName(*missing), u"(none)");
}

TEST_F(TableProviderTest, KeyFieldsFromTheFirstUniqueIndex) {
    auto table = NewTable(u"orders");
    EXPECT_EQ(table->PSGetKeyFields(), u"id");  // closed, without fields: any unique index
    table->Open();
    EXPECT_EQ(table->PSGetKeyFields(), u"id");
    // A field flagged as part of the key takes precedence over the unique index, so the answer
    // changes from id to cust. The table must be open for the field to exist.
    table->FieldByName(u"cust")->SetProviderFlags(platform::TProviderFlags{}.Include(platform::pfInKey));
    EXPECT_EQ(table->PSGetKeyFields(), u"cust");
    auto missing = NewTable(u"nosuch");
    EXPECT_EQ(missing->PSGetKeyFields(), u"");
}

TEST_F(TableProviderTest, ParametersBecomeTheRange) {
    auto table = NewTable(u"orders");
    // Chosen before the parameters are set, because their values are matched against the columns
    // of the current index.
    table->SetIndexName(u"IX_CUST");
    platform::TParams params;
    params.CreateParam(platform::ftInteger, u"cust")->SetAsInteger(1);
    table->PSSetParams(&params);  // opens the table
    ASSERT_TRUE(table->Active());
    EXPECT_TRUE(table->BOF());  // reset to the first record
    // Orders 1 and 2 belong to cust 1 and order 3 to cust 2, which is why the positional parameter
    // further down leaves only id 3.
    EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 2}));
    // Leaves the first record, to show that setting the same parameters again still rewinds the
    // table.
    table->Last();
    table->PSSetParams(&params);
    EXPECT_TRUE(table->BOF());

    platform::TParams unnamed;
    unnamed.CreateParam(platform::ftInteger, u"")->SetAsInteger(2);
    table->PSSetParams(&unnamed);  // index column 0 by position
    EXPECT_EQ(Ids(*table), (std::vector<int32_t>{3}));

    platform::TParams none;
    // An empty list cancels the range, so all three orders are visible again.
    table->PSSetParams(&none);
    EXPECT_EQ(Ids(*table), (std::vector<int32_t>{1, 2, 3}));

    platform::TParams wrong;
    // A name that is not found is an error; it does not fall back to matching by position as an
    // empty name does.
    wrong.CreateParam(platform::ftInteger, u"nosuch")->SetAsInteger(1);
    EXPECT_THROW(table->PSSetParams(&wrong), platform::EDatabaseError);
    table->Close();
    table->PSSetParams(&none);  // closed: nothing to cancel
    // The empty list does not open a closed table, whereas the first call in this test, which
    // carried a value, did.
    EXPECT_FALSE(table->Active());
}

}  // namespace
}  // namespace qrd::components_test
