// The dataset component's cursor binding, navigation, record numbers, record
// counts, bookmarks and size questions, over the fixture's database.

#include "qrd/components/QRDDataSet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/db/Fields.h"
#include "platform/text/Unicode.h"
#include "qrd/components/QRDSessions.h"
#include "tests/qrd/components/DataSetTestSupport.h"

namespace qrd::components_test {
namespace {

using DataSetNavigation = DataSetFixture;

// Reads the id of the current record, by which these tests tell where a dataset stands.
int32_t Id(TTableDataSet& Table) { return Table.FieldByName(u"id")->AsInteger(); }

// The bookmark is compared byte by byte with the record address that an engine cursor finds on its
// own for the same record.
TEST_F(DataSetNavigation, FirstBookmarkHoldsTheRecordAddressOfTheFirstRecord) {
    TTableDataSet& customers = Open(u"customers");
    EXPECT_EQ(customers.BookmarkSize(), 7);
    customers.First();
    const platform::TBookmark bookmark = customers.GetBookmark();
    ASSERT_EQ(bookmark.size(), 7u);

    // A second cursor on the fixture's session, independent of the dataset's cursor and its
    // position.
    local_test::Cursor cursor(Session(), u"customers");
    cursor.Open();
    // After InternalFirst the next record fetched is the first one, hence grmNext.
    cursor->InternalFirst();
    ASSERT_EQ(cursor->GetRecordBuffer(grmNext), grrOK);
    uint8_t expected[QRDRecordIDStoredSize];
    // The address is brought into its stored form before the comparison, because that is the form
    // a bookmark holds.
    WriteQRDRecordID(expected, cursor->CurrentRecordID);
    EXPECT_EQ(std::memcmp(bookmark.data(), expected, sizeof expected), 0);
    cursor->CloseTable();
}

// Record numbers count from 1 in the table's order and follow both SetRecNo and Next.
TEST_F(DataSetNavigation, RecordNumbersAndCounts) {
    TTableDataSet& customers = Table(u"customers");
    EXPECT_EQ(customers.GetRecordCountForTest(), 0);  // closed: no error
    customers.Open();
    EXPECT_EQ(customers.RecordCount(), 3);
    EXPECT_EQ(customers.RecNo(), 1);

    customers.SetRecNo(2);
    EXPECT_EQ(Id(customers), 2);
    customers.Next();
    EXPECT_EQ(Id(customers), 3);
    EXPECT_EQ(customers.RecNo(), 3);

    // Numbers start at 1, so 0 is refused, and the dataset stays on the record it was on.
    EXPECT_EQ(ErrorText([&] { customers.SetRecNo(0); }), EngineText("Invalid value = 0 for SetRecNo", 11622));
    EXPECT_EQ(Id(customers), 3);

    customers.Insert();
    // A record being inserted has no number yet and answers -1; cancelling leads back to the third
    // record.
    EXPECT_EQ(customers.RecNo(), -1);
    customers.Cancel();
    EXPECT_EQ(customers.RecNo(), 3);
}

// Two bookmarks are ordered by the numbers of their records, with separate answers for empty ones.
TEST_F(DataSetNavigation, CompareBookmarksOrdersByRecordNumber) {
    TTableDataSet& orders = Open(u"orders");
    const platform::TBookmark first = orders.GetBookmark();
    orders.Next();
    const platform::TBookmark second = orders.GetBookmark();
    struct Case {
        const platform::TBookmark* A;
        const platform::TBookmark* B;
        int Expected;
    };
    const platform::TBookmark none;
    // Two empty bookmarks are equal, and an empty one sorts behind a filled one: (none, second)
    // gives 1 and (second, none) gives -1.
    const Case cases[] = {{&none, &none, 0},     {&none, &second, 1},    {&second, &none, -1},
                          {&first, &second, -1}, {&second, &first, 1},   {&first, &first, 0}};
    for (const Case& c : cases) EXPECT_EQ(orders.CompareBookmarks(*c.A, *c.B), c.Expected);
    EXPECT_EQ(Id(orders), 2);  // the comparisons leave the position alone

    // Two deleted records both count as -1 and compare equal; their bookmarks are
    // no longer valid.
    orders.First();
    // Delete moves on to the next record, so calling it twice from the top removes orders 1 and 2,
    // the two that were bookmarked.
    orders.Delete();
    orders.Delete();
    EXPECT_EQ(orders.CompareBookmarks(first, second), 0);
    EXPECT_FALSE(orders.BookmarkValid(first));
    EXPECT_EQ(orders.RecordCount(), 1);
    EXPECT_EQ(Id(orders), 3);
}

// A bookmark is valid if it has its full length and its record can be found; three of its bytes or
// none at all are answered with false and not with an error.
TEST_F(DataSetNavigation, BookmarkValidity) {
    TTableDataSet& customers = Open(u"customers");
    customers.Last();
    const platform::TBookmark last = customers.GetBookmark();
    EXPECT_TRUE(customers.BookmarkValid(last));
    const platform::TBookmark shortMark(last.begin(), last.begin() + 3);
    EXPECT_FALSE(customers.BookmarkValid(shortMark));
    EXPECT_FALSE(customers.BookmarkValid(platform::TBookmark{}));

    customers.First();
    customers.GotoBookmark(last);
    EXPECT_EQ(Id(customers), 3);
}

// A failed Open must leave nothing behind: the dataset is inactive, attached to no database and
// without flags.
TEST_F(DataSetNavigation, ADatabaseThatCannotBeOpenedIsNamed) {
    TTableDataSet& table = Table(u"customers");
    // The path itself serves as the database name; there is no file at that place.
    const std::string missing = Folder / "missing.qrd";
    table.SetDatabaseName(missing);
    EXPECT_EQ(ErrorText([&] { table.Open(); }), EngineText("Cannot open database '" + missing + "'", 11245));
    EXPECT_FALSE(table.Active());
    EXPECT_EQ(table.Database(), nullptr);
    EXPECT_EQ(table.DBFlags(), 0);
}

TEST(DataSetPageSize, OptimalPageSizeFitsWholeRecordsBehindTheHeader) {
    struct Case {
        int32_t RecordSize;
        int32_t Expected;
    };
    // The expected sizes are a header of 21 bytes plus as many whole records as fit into 65535,
    // but at least one. For 100 bytes, 65514 / 100 gives 655 records, and 655 * 100 + 21 = 65521.
    // A record of 65514 bytes just fits (65535), while one byte more, or 70000, gets a page for
    // itself that exceeds the limit.
    const Case cases[] = {{100, 65521}, {70000, 70021}, {1, 65535}, {65514, 65535}, {65515, 65536}};
    for (const Case& c : cases) EXPECT_EQ(OptimalPageSizeFor(c.RecordSize), c.Expected) << c.RecordSize;
}

// Both questions need the open cursor's record size. Their messages are alike, so the native code
// tells which of them was refused.
TEST_F(DataSetNavigation, SizeQuestionsNeedAnOpenDataset) {
    TTableDataSet& orders = Table(u"orders");
    EXPECT_EQ(ErrorText([&] { orders.GetDiskRecordSize(); }), EngineText("Dataset is not opened", 11627));
    EXPECT_EQ(ErrorText([&] { orders.GetOptimalPageSize(); }), EngineText("Dataset is not opened", 11623));
    orders.Open();
    const int32_t size = orders.GetDiskRecordSize();
    EXPECT_GT(size, 0);
    // The page size follows from the disk record size alone, by the calculation tested above.
    EXPECT_EQ(orders.GetOptimalPageSize(), OptimalPageSizeFor(size));
}

// Moves one dataset to the record on which another stands. Both must be open and on the same
// table, and each condition has an error of its own.
TEST_F(DataSetNavigation, GotoCurrent) {
    TTableDataSet& a = Open(u"customers");
    TTableDataSet& b = Table(u"customers");
    EXPECT_EQ(ErrorText([&] { a.GotoCurrent(b); }), "Error in GoToCurrent - tables are not opened");
    b.Open();
    b.Last();
    a.GotoCurrent(b);
    EXPECT_EQ(Id(a), 3);

    TTableDataSet& orders = Open(u"orders");
    EXPECT_EQ(ErrorText([&] { a.GotoCurrent(orders); }), "Error in GoToCurrent - tables are different");
}

// Closing does not post: the change to "Zed" is lost and the stored "Ann" comes back.
TEST_F(DataSetNavigation, ClosingInEditCancelsTheEdit) {
    TTableDataSet& customers = Open(u"customers");
    customers.Edit();
    customers.FieldByName(u"name")->SetAsString(u"Zed");
    customers.Close();
    customers.Open();
    EXPECT_EQ(customers.FieldByName(u"name")->AsString(), u"Ann");
    // The edit's record lock went with the cancel: the record can be edited again.
    customers.Edit();
    customers.FieldByName(u"name")->SetAsString(u"Amy");
    customers.Post();
    EXPECT_EQ(customers.FieldByName(u"name")->AsString(), u"Amy");
}

// The dataset keeps the latest engine error in LastFetchError. RecordCount stays quiet and just
// keeps it, while a failed fetch both keeps and raises it.
TEST_F(DataSetNavigation, FetchErrorsAreKept) {
    TTableDataSet& table = Table(u"customers");
    // The test opens this cursor itself and lends it to the dataset, so that it can make counting
    // and fetching fail on demand.
    TFailingCursor cursor;
    cursor.SetSession(&Session());
    cursor.SetTableName(u"customers");
    cursor.OpenTableByFieldDefs(nullptr, nullptr, nullptr);
    table.SetExternalHandle(&cursor);
    table.Open();
    EXPECT_FALSE(table.LastFetchError().Present());

    cursor.Fail = true;
    // Counting does not raise: the answer is 0, and the reason is found in LastFetchError.
    EXPECT_EQ(table.RecordCount(), 0);
    EXPECT_EQ(table.LastFetchError().Code, 12346);
    EXPECT_EQ(platform::WideToUtf8(table.LastFetchError().Message), EngineText("count failed", 12346));

    // The fetch fails: the layer raises its own error over the cause, which it keeps.
    // Its code and message come along: the message ends with the cause's.
    EXPECT_EQ(ErrorText([&] { table.Next(); }),
              EngineText("Cannot retreive record", 10026) + ": " + EngineText("fetch failed", 12345));
    // The raised error takes over the cause's code 12345 in place of 10026, the code of the layer
    // that wraps it.
    EXPECT_EQ(ErrorCode([&] { table.Next(); }), 12345);
    EXPECT_EQ(table.LastFetchError().Code, 12345);
    EXPECT_EQ(platform::WideToUtf8(table.LastFetchError().Message), EngineText("fetch failed", 12345));

    // An error of another kind keeps this layer's code and comes along in the message.
    cursor.Fail = false;
    cursor.FailOtherwise = true;
    EXPECT_EQ(ErrorText([&] { table.Next(); }),
              EngineText("Cannot retreive record", 10026) + ": " + EngineText("Integer overflow", 10026));
    EXPECT_EQ(ErrorCode([&] { table.Next(); }), 10026);

    cursor.FailOtherwise = false;
    // With both failures switched off, a successful fetch clears the kept error.
    table.First();
    EXPECT_FALSE(table.LastFetchError().Present());
    EXPECT_EQ(table.RecordCount(), 3);
    table.Close();
    // A lent cursor keeps the database held after the close until the lender lets go.
    EXPECT_NE(table.Database(), nullptr);
    table.SetExternalHandle(nullptr);
    // Taking the handle back is not enough: the flag held for the lent cursor has to be cleared as
    // well before the dataset lets go of the database.
    table.SetDBFlag(QRDDBFlagCursor, false);
    EXPECT_EQ(table.Database(), nullptr);
    // The cursor belongs to the test, which closes it once the dataset no longer uses it.
    cursor.CloseTable();
}

// Opening attaches the dataset to its database and closing detaches it, while the registration in
// QRDMain already begins with the component's creation.
TEST_F(DataSetNavigation, TheDatabaseIsHeldWhileTheDatasetIsOpen) {
    // The count is taken as a starting point, because other datasets may be registered already.
    const int32_t registered = QRDMain::DataSetCount();
    TTableDataSet& orders = Table(u"orders");
    EXPECT_EQ(QRDMain::DataSetCount(), registered + 1);
    orders.Open();
    EXPECT_EQ(orders.Database(), Database);
    // An open dataset without a provider's transaction holds just the lowest flag, bit 0.
    EXPECT_EQ(orders.DBFlags(), 1);
    EXPECT_EQ(Database->DataSetCount(), 1);
    EXPECT_EQ(ErrorText([&] { orders.SetDatabaseName("other"); }),
              "Cannot perform this operation on an open dataset");
    orders.Close();
    EXPECT_EQ(orders.Database(), nullptr);
    EXPECT_EQ(Database->DataSetCount(), 0);

    // Closing the database closes its datasets.
    orders.Open();
    Database->Close();
    EXPECT_FALSE(orders.Active());
    EXPECT_EQ(orders.Database(), nullptr);
}

// The dataset takes over the setting from its database on opening, and keeps it after its own
// Close.
TEST_F(DataSetNavigation, AReadOnlyDatabaseMakesItsDatasetsReadOnly) {
    Database->Close();
    // The database is closed first, so the setting is in force when opening the dataset opens it
    // again.
    Database->SetReadOnly(true);
    TTableDataSet& orders = Open(u"orders");
    EXPECT_TRUE(orders.ReadOnly());
    EXPECT_FALSE(orders.CanModify());
    orders.Close();
    EXPECT_TRUE(orders.ReadOnly());
}

TEST_F(DataSetNavigation, CalculatedFieldsLiveBehindTheRecord) {
    TTableDataSet& orders = Table(u"orders");
    // The stored columns are added by hand because the calculated fields need a place beside them
    // in the same field list.
    for (const auto& [name, type] : {std::pair{u"id", platform::ftInteger}, std::pair{u"cust", platform::ftInteger},
                                     std::pair{u"amount", platform::ftFloat}}) {
        std::unique_ptr<platform::TField> field = platform::CreateFieldOfType(type);
        field->SetFieldName(name);
        orders.Fields().Add(std::move(field));
    }
    std::unique_ptr<platform::TField> twice = platform::CreateFieldOfType(platform::ftFloat);
    twice->SetFieldName(u"twice");
    // The field kind separates this field from the table's columns: its value comes from
    // OnCalcFields and not from the record.
    twice->SetFieldKind(platform::fkCalculated);
    orders.Fields().Add(std::move(twice));
    std::unique_ptr<platform::TField> label = platform::CreateFieldOfType(platform::ftString);
    label->SetSize(4);
    label->SetFieldName(u"label");
    label->SetFieldKind(platform::fkCalculated);
    orders.Fields().Add(std::move(label));
    // Runs for each record the dataset loads and reads the stored fields of that record to fill
    // the two calculated ones.
    orders.OnCalcFields = [](platform::TDataSet& D) {
        D.FieldByName(u"twice")->SetAsFloat(2 * D.FieldByName(u"amount")->AsFloat());
        D.FieldByName(u"label")->SetAsString(u"order" + platform::Utf8ToWide(std::to_string(
                                                           D.FieldByName(u"id")->AsInteger())));
    };
    orders.Open();
    std::vector<double> twiceValues;
    std::vector<std::u16string> labels;
    for (; !orders.Eof(); orders.Next()) {
        twiceValues.push_back(orders.FieldByName(u"twice")->AsFloat());
        labels.push_back(orders.FieldByName(u"label")->AsString());
    }
    // Twice the stored amounts 10.5, 20.25 and 30.125.
    EXPECT_EQ(twiceValues, (std::vector<double>{21.0, 40.5, 60.25}));
    // A text longer than the field is cut to its size.
    EXPECT_EQ(labels, (std::vector<std::u16string>{u"orde", u"orde", u"orde"}));
    orders.Append();
    orders.FieldByName(u"id")->SetAsInteger(4);
    orders.FieldByName(u"amount")->SetAsFloat(1.5);
    orders.Post();
    // The values are calculated for the posted record too: 2 * 1.5 = 3.
    EXPECT_EQ(orders.FieldByName(u"twice")->AsFloat(), 3.0);
}

}  // namespace
}  // namespace qrd::components_test
