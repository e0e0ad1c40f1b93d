// The dataset's filters and search over a table of ten records ID 1..10, NAME "N<id>":
// the filter text and its options, the filter event, FindFirst, Locate, Lookup, the
// projection, GotoCurrent and the page size derived from the record size.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/db/Component.h"
#include "platform/text/CodePage.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4AdvDefs.h"
#include "tests/qr4/components/ComponentsFixture.h"
#include "tests/qr4/components/LocalCursorDataSet.h"

namespace qr4::components_test {
namespace {

// Serves both as the rows written to table T and as the expected result wherever no filter
// applies, so the literal lists in the tests (such as 8, 9, 10 for ID > 7) depend on it staying 1
// to 10 in ascending order.
const std::vector<int32_t> AllIds = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

std::u16string W(const std::string& Text) { return platform::AnsiToWide(Text); }

// Every test starts with Data open on T and unfiltered. The order in SetUp matters: counting
// starts before any dataset exists, and the table is written before the session and dataset that
// read it are created.
class DataSetFiltersTest : public ComponentsTest {
protected:
    void SetUp() override {
        ComponentsTest::SetUp();
        Expressions.Start();
        MakeIdNameTable(Path("db.qr4"), "T", AllIds);
        Session = FileSession(Path("db.qr4"), false);
        Data = std::make_unique<LocalCursorDataSet>(*Session, "T");
        Data->Open();
    }
    // The datasets were built on a reference to the session, so they go first, then the session is
    // disconnected and freed. The null test covers a SetUp that failed before the session was
    // created.
    void TearDown() override {
        Data.reset();
        Other.reset();
        if (Session != nullptr) Session->SetConnected(false);
        Session.reset();
        Expressions.Stop();
        ComponentsTest::TearDown();
    }

    // Tests compare Made with an earlier reading instead of a fixed total, so parses done earlier
    // in the same test do not matter.
    CountedExpressions Expressions;
    std::unique_ptr<TQR4LocalSession> Session;
    std::unique_ptr<LocalCursorDataSet> Data;
    // Stays null except in the GotoCurrent test, which needs a second dataset on the same session.
    std::unique_ptr<LocalCursorDataSet> Other;
};

TEST_F(DataSetFiltersTest, FilterTextAndFilteredChooseTheRecordsShown) {
    // Filtered with no text and no event: every record, from the first.
    Data->Last();
    // The dataset stood on record 10, so reading Id 1 next shows that switching Filtered on moves
    // to the first record even when nothing is filtered out.
    Data->SetFiltered(true);
    EXPECT_EQ(Data->Id(), 1);
    EXPECT_EQ(Data->Ids(), AllIds);

    Data->SetFilter(u"ID > 7");
    EXPECT_EQ(Data->Id(), 8);
    EXPECT_EQ(Data->Ids(), (std::vector<int32_t>{8, 9, 10}));
    EXPECT_EQ(Data->RecordCount(), 3);

    // The same text again: nothing parsed, back on the first record.
    Data->First();
    Data->Next();
    ASSERT_EQ(Data->Id(), 9);
    // Taken while standing on record 9, the second match, so that the repeated SetFilter can be
    // seen both to leave the count alone and to move back to 8.
    const int parsed = Expressions.Made;
    Data->SetFilter(u"ID > 7");
    EXPECT_EQ(Expressions.Made, parsed);
    EXPECT_EQ(Data->Id(), 8);

    // Other options parse the text again.
    Data->SetFilterOptions({platform::foCaseInsensitive});
    EXPECT_EQ(Expressions.Made, parsed + 1);
    // The lower-case 'n3' finds N3 only because foCaseInsensitive is still set from the step
    // before; the options outlive a change of text.
    Data->SetFilter(u"NAME = 'n3'");
    EXPECT_EQ(Data->Ids(), (std::vector<int32_t>{3}));

    Data->SetFiltered(false);
    EXPECT_EQ(Data->Ids(), AllIds);
    // Not filtered: a new text is stored and parsed only when filtering starts.
    Data->SetFilter(u"ID < 3");
    EXPECT_EQ(Data->Ids(), AllIds);
    Data->SetFiltered(true);
    EXPECT_EQ(Data->Ids(), (std::vector<int32_t>{1, 2}));
}

TEST_F(DataSetFiltersTest, AFilterThatDoesNotParseLeavesNoFilter) {
    Data->SetFilter(u"ID > 7");
    Data->SetFiltered(true);
    ASSERT_EQ(Data->Ids(), (std::vector<int32_t>{8, 9, 10}));
    // While filtered, the text is parsed at once, so the error comes from SetFilter itself. The
    // earlier ID > 7 does not survive the failure: all ten records show again.
    EXPECT_THROW(Data->SetFilter(u"ID >"), EQR4Exception);
    EXPECT_EQ(Data->Ids(), AllIds);

    Data->SetFiltered(false);
    Data->SetFilter(u"ID = = 1");
    // Unfiltered, the bad text was accepted without an error; parsing waits until here. The failed
    // switch must leave Filtered false, not half turned on.
    EXPECT_THROW(Data->SetFiltered(true), EQR4Exception);
    EXPECT_FALSE(Data->Filtered());
    EXPECT_EQ(Data->Ids(), AllIds);
}

TEST_F(DataSetFiltersTest, FilterEventSeesTheTestedRecordAndDecides) {
    std::vector<int32_t> seen;
    Data->SetOnFilterRecord([&](platform::TDataSet&, bool& Accept) {
        // FilterId reads the record being tested, which need not be the current record that Id
        // reads. The handler has to decide on the former.
        seen.push_back(Data->FilterId());
        Accept = Data->FilterId() % 3 == 0;
    });
    // Not filtered: the event is not asked.
    EXPECT_EQ(Data->Ids(), AllIds);
    EXPECT_TRUE(seen.empty());

    Data->SetFiltered(true);
    EXPECT_EQ(Data->Ids(), (std::vector<int32_t>{3, 6, 9}));
    EXPECT_FALSE(seen.empty());
    // Running the event must not leave the dataset in another state once the records have been
    // read.
    EXPECT_EQ(Data->State(), platform::dsBrowse);

    // Text and event together; the event removed while filtered leaves the text.
    Data->SetFilter(u"ID > 4");
    // A record must pass both tests: 3 is accepted by the event but fails ID > 4, and 5 passes the
    // text but is refused by the event, which leaves 6 and 9.
    EXPECT_EQ(Data->Ids(), (std::vector<int32_t>{6, 9}));
    Data->SetOnFilterRecord(nullptr);
    EXPECT_EQ(Data->Ids(), (std::vector<int32_t>{5, 6, 7, 8, 9, 10}));
}

TEST_F(DataSetFiltersTest, AnErrorInTheFilterEventGoesToTheHandler) {
    struct Case {
        const char* What;
        bool RejectFirst;
        std::vector<int32_t> Expected;
    };
    // An exception does not itself decide about the record; the value Accept had when it was
    // raised does. Accept starts out true, so record 4 is dropped only in the case that sets it to
    // false first.
    const Case cases[] = {
        {"raised after Accept := False", true, {1, 2, 3, 5, 6, 7, 8, 9, 10}},
        {"raised before Accept is set", false, AllIds},
    };
    for (const Case& c : cases) {
        std::vector<std::string> handled;
        // The handler is global and captures this iteration's handled list by reference, so the
        // previous one has to be put back before the iteration ends.
        platform::TExceptionHandler previous =
            platform::SetExceptionHandler([&](platform::TPersistent*, const std::exception& E) {
                handled.push_back(E.what());
            });
        Data->SetOnFilterRecord([&](platform::TDataSet&, bool& Accept) {
            if (Data->FilterId() != 4) return;
            if (c.RejectFirst) Accept = false;
            throw std::runtime_error("filter failed");
        });
        Data->SetFiltered(true);
        // The whole list is still read: the error in record 4 goes to the handler and does not
        // break off the walk through the records.
        EXPECT_EQ(Data->Ids(), c.Expected) << c.What;
        EXPECT_FALSE(handled.empty()) << c.What;
        // Only the text is checked, not the number of calls, because a record may be tested more
        // than once.
        for (const std::string& text : handled) EXPECT_EQ(text, "filter failed") << c.What;
        // Filter and event are taken away while the test's handler is still installed, so no error
        // from the event can reach the previous handler.
        Data->SetFiltered(false);
        Data->SetOnFilterRecord(nullptr);
        platform::SetExceptionHandler(previous);
    }
}

TEST_F(DataSetFiltersTest, FindFirstUsesTheFilterTextButNotTheEventWhenNotFiltered) {
    // This event refuses everything, so a find that asked it could never succeed. The finds below
    // succeed on the filter text alone.
    Data->SetOnFilterRecord([](platform::TDataSet&, bool& Accept) { Accept = false; });
    Data->SetFilter(u"ID = 4");
    int scrolls = 0;
    Data->AfterScroll = [&](platform::TDataSet&) { ++scrolls; };
    EXPECT_TRUE(Data->FindFirst());
    EXPECT_EQ(Data->Id(), 4);
    EXPECT_TRUE(Data->Found());
    // The search may move about internally, but the user of the dataset sees a single scroll, to
    // the record found.
    EXPECT_EQ(scrolls, 1);
    // The search filter is gone again.
    EXPECT_EQ(Data->Ids(), AllIds);

    Data->SetFilter(u"ID > 6");
    // ID > 6 matches 7 to 10. This find stops on 7, which the following steps rely on: next 8,
    // last 10, prior 9.
    ASSERT_TRUE(Data->FindFirst());
    EXPECT_TRUE(Data->FindNext());
    EXPECT_EQ(Data->Id(), 8);
    EXPECT_TRUE(Data->FindLast());
    EXPECT_EQ(Data->Id(), 10);
    EXPECT_TRUE(Data->FindPrior());
    EXPECT_EQ(Data->Id(), 9);
    Data->SetFilter(u"ID > 60");
    EXPECT_FALSE(Data->FindFirst());
    EXPECT_FALSE(Data->Found());
    // A search without a match clears Found but leaves the current record where the previous find
    // put it.
    EXPECT_EQ(Data->Id(), 9);
}

TEST_F(DataSetFiltersTest, LocateAndLookupFindRecordsByValue) {
    EXPECT_TRUE(Data->Locate(u"NAME", platform::Variant::FromAnsiString("n5"), {platform::loCaseInsensitive}));
    EXPECT_EQ(Data->Id(), 5);
    EXPECT_FALSE(Data->Locate(u"NAME", platform::Variant::FromAnsiString("n6"), {}));
    // "N1" is the start of both N1 and N10; the first match in table order wins, hence ID 1.
    EXPECT_TRUE(Data->Locate(u"NAME", platform::Variant::FromAnsiString("N1"), {platform::loPartialKey}));
    EXPECT_EQ(Data->Id(), 1);
    EXPECT_TRUE(Data->Locate(u"ID", platform::Variant::FromInt32(10), {}));
    EXPECT_EQ(Data->Id(), 10);

    // No match: Null, and the record stays.
    Data->First();
    Data->Next();
    EXPECT_TRUE(Data->Lookup(u"ID", platform::Variant::FromInt32(42), u"NAME").IsNull());
    EXPECT_EQ(Data->Id(), 2);
    EXPECT_EQ(Data->State(), platform::dsBrowse);
    // Id alone could come from a kept buffer. Moving on to 3 shows that the cursor itself is also
    // back on record 2 after the failed Lookup.
    Data->Next();
    EXPECT_EQ(Data->Id(), 3);

    // A match: the values of the result fields, and the record stays.
    const auto isText = [](const platform::Variant& V, const std::string& Text) {
        // Either string type is accepted, since the test is about the value looked up and not
        // about how the variant stores it.
        return V == platform::Variant::FromAnsiString(Text) || V == platform::Variant::FromWideString(W(Text));
    };
    EXPECT_TRUE(isText(Data->Lookup(u"ID", platform::Variant::FromInt32(7), u"NAME"), "N7"));
    // With several result fields, separated by semicolons, Lookup returns an array in the order of
    // the list: ID first, then NAME.
    const platform::Variant both = Data->Lookup(u"NAME", platform::Variant::FromAnsiString("N8"), u"ID;NAME");
    ASSERT_TRUE(both.IsArray());
    ASSERT_EQ(both.Items().size(), 2u);
    EXPECT_EQ(both.Items()[0].ToInt64(), 8);
    EXPECT_TRUE(isText(both.Items()[1], "N8"));
    EXPECT_EQ(Data->Id(), 3);
    Data->Next();
    EXPECT_EQ(Data->Id(), 4);

    // A filtered dataset searches only the records it shows.
    Data->SetFilter(u"ID < 5");
    Data->SetFiltered(true);
    // Record 7 is in the table but hidden by ID < 5, so Locate must not find it.
    EXPECT_FALSE(Data->Locate(u"ID", platform::Variant::FromInt32(7), {}));
    EXPECT_TRUE(Data->Locate(u"ID", platform::Variant::FromInt32(4), {}));
    EXPECT_EQ(Data->Id(), 4);
}

// While an SQL filter is set the cursor keeps the dataset's filter too: turning
// Filtered off drops it only once the SQL filter is gone.
TEST_F(DataSetFiltersTest, AnSQLFilterKeepsTheDatasetFilterOnTheCursor) {
    auto expression = std::make_unique<TQR4Expression>();
    // Parsing needs the open cursor, as the field names in the expression are resolved against it.
    expression->ParseForFilter(Data->Handle(), "ID > 6", false, true);
    Data->SetSQLFilter(expression.release());
    EXPECT_EQ(Data->Ids(), (std::vector<int32_t>{7, 8, 9, 10}));
    Data->SetFilter(u"ID < 9");
    Data->SetFiltered(true);
    // Both filters apply together: above 6 and below 9 leaves 7 and 8.
    EXPECT_EQ(Data->Ids(), (std::vector<int32_t>{7, 8}));
    Data->SetFiltered(false);
    EXPECT_EQ(Data->Ids(), (std::vector<int32_t>{7, 8}));
    Data->SetSQLFilter(nullptr);
    // Only ID > 6 has gone. ID < 9 still sits on the cursor although Filtered is already false, so
    // 9 and 10 stay hidden until the Refresh below.
    EXPECT_EQ(Data->Ids(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    Data->Refresh();
    EXPECT_EQ(Data->Ids(), AllIds);
    Data->Close();
    EXPECT_EQ(ErrorOf([&] { Data->SetSQLFilter(nullptr); }),
              (RaisedError{10300, WithCode("Nil pointer occured", 10300)}));
}

TEST_F(DataSetFiltersTest, ProjectionReopensOnlyForAnotherFieldList) {
    ASSERT_EQ(Data->Opens, 1);
    std::vector<std::string> names = {"ID", "NAME"};
    std::vector<std::string> aliases = {"ID", "NAME"};
    // The same fields in table order under their own names change nothing, so there is no reopen
    // and no projection is recorded.
    Data->ApplyProjection(&names, &aliases);
    EXPECT_EQ(Data->Opens, 1);
    EXPECT_FALSE(Data->IsProjectionSet());

    TQR4Cursor* cursor = Data->Handle();
    names = {"NAME", "ID"};
    aliases = {"N", "I"};
    Data->ApplyProjection(&names, &aliases);
    EXPECT_EQ(Data->Opens, 2);
    EXPECT_TRUE(Data->IsProjectionSet());
    // The dataset is closed and opened again, but on the same cursor object, so pointers to it
    // taken before the call stay valid.
    EXPECT_EQ(Data->Handle(), cursor);
    EXPECT_TRUE(cursor->FIsProjectionSet);
    EXPECT_FALSE(cursor->FSettingProjection);
    EXPECT_EQ(Data->ExternalHandle(), nullptr);
    ASSERT_EQ(Data->AdvFieldDefs().Count(), 2);
    EXPECT_EQ(Data->AdvFieldDefs()[0]->Name, "N");
    EXPECT_EQ(Data->AdvFieldDefs()[1]->Name, "I");
    ASSERT_EQ(Data->Fields().Count(), 2);
    EXPECT_EQ(Data->Fields().Fields(0)->FieldName(), u"N");

    // A field that is not there: the cursor's error, the dataset still open.
    names = {"ID", "NOPE"};
    aliases = {"A", "B"};
    EXPECT_THROW(Data->ApplyProjection(&names, &aliases), EQR4Exception);
    EXPECT_EQ(Data->ExternalHandle(), nullptr);
    // The flag must be reset on the error path too, just as after the successful projection above.
    EXPECT_FALSE(cursor->FSettingProjection);
}

TEST_F(DataSetFiltersTest, GotoCurrentNeedsTheSameOpenTable) {
    Other = std::make_unique<LocalCursorDataSet>(*Session, "T");
    // The inner catch checks the message and then throws again, so that EXPECT_THROW can still
    // check the exception type. Other exists here but has not been opened.
    EXPECT_THROW(
        try { Data->GotoCurrent(*Other); } catch (const platform::EDatabaseError& e) {
            EXPECT_EQ(platform::WideToUtf8(e.Message()), "Error in GoToCurrent - tables are not opened");
            throw;
        },
        platform::EDatabaseError);
    Other->Open();
    Other->Last();
    Other->Prior();
    Data->GotoCurrent(*Other);
    EXPECT_EQ(Data->Id(), 9);
    // Reaching 10 from 9 shows that the cursor was really positioned, not just the displayed
    // record copied over.
    Data->Next();
    EXPECT_EQ(Data->Id(), 10);

    // U also holds a record with ID 9, so an equal ID is not enough: the two datasets must be on
    // the same table.
    MakeIdNameTable(Path("db.qr4"), "U", {9});
    LocalCursorDataSet otherTable(*Session, "U");
    otherTable.Open();
    EXPECT_THROW(
        try { Data->GotoCurrent(otherTable); } catch (const platform::EDatabaseError& e) {
            EXPECT_EQ(platform::WideToUtf8(e.Message()), "Error in GoToCurrent - tables are different");
            throw;
        },
        platform::EDatabaseError);
    EXPECT_EQ(Data->Id(), 10);
}

TEST_F(DataSetFiltersTest, WithoutCursorEachOperationRaisesItsOwnCode) {
    Data->Close();
    std::vector<std::string> names = {"NAME"};
    std::vector<std::string> aliases = {"N"};
    struct Case {
        const char* What;
        std::function<void()> Action;
        int32_t Code;
    };
    // The message text is the same for these operations; only the code tells which one was called
    // without a cursor.
    const Case cases[] = {
        {"ActivateFilters", [&] { Data->ActivateFilters(); }, 10269},
        {"DeactivateFilters", [&] { Data->DeactivateFilters(); }, 10270},
        {"LocateRecord", [&] { Data->LocateRecord("ID", platform::Variant::FromInt32(1), {}); }, 10271},
        {"SetSQLFilter", [&] { Data->SetSQLFilter(nullptr); }, 10300},
        {"ApplyProjection", [&] { Data->ApplyProjection(&names, &aliases); }, 10320},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ErrorOf(c.Action), (RaisedError{c.Code, WithCode("Nil pointer occured", c.Code)})) << c.What;
    // Closed, the filter settings are only stored.
    Data->SetFilter(u"ID > 8");
    Data->SetFiltered(true);
    Data->SetOnFilterRecord([](platform::TDataSet&, bool&) {});
    EXPECT_EQ(Data->Filter(), u"ID > 8");
    Data->SetOnFilterRecord(nullptr);
    Data->Open();
    // The text stored while closed takes effect on opening, with no further call needed.
    EXPECT_EQ(Data->Ids(), (std::vector<int32_t>{9, 10}));
}

TEST_F(DataSetFiltersTest, OptimalPageSizeHoldsWholeRecords) {
    struct Case {
        int32_t BytesSize;  // one byte of NULL bits comes first
        int32_t RecordSize;
        int32_t PageSize;
    };
    // The expected sizes are 40 plus as many whole records as fit within 65535, but at least one.
    // For 100 bytes, 65495 / 100 gives 654 records, so 40 + 65400 = 65440. A record of 65495 fits
    // exactly once, and one of 70000 takes the page past the limit, to 70040.
    const Case cases[] = {
        {99, 100, 65440},
        {6, 7, 65532},
        {65494, 65495, 65535},
        {69999, 70000, 70040},
    };
    for (const Case& c : cases) {
        // The byte size makes the table name unique, since all cases create their tables in the
        // same database.
        const std::string table = "B" + std::to_string(c.BytesSize);
        local_test::CreateTable(*Session, table, {{"B", aftBytes, c.BytesSize}});
        LocalCursorDataSet data(*Session, table);
        data.Open();
        EXPECT_EQ(data.GetDiskRecordSize(), c.RecordSize) << table;
        EXPECT_EQ(data.GetOptimalPageSize(), c.PageSize) << table;
    }
    Data->Close();
    EXPECT_EQ(ErrorOf([&] { Data->GetOptimalPageSize(); }),
              (RaisedError{11623, WithCode("Dataset is not opened", 11623)}));
    // Closed, the record size has its own error code, different from the page size's 11623; only
    // the code is compared here.
    EXPECT_EQ(ErrorOf([&] { Data->GetDiskRecordSize(); }).Code, 11627);
}

}  // namespace
}  // namespace qr4::components_test
