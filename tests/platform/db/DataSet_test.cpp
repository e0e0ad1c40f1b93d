/*
 * Runs a dataset through opening, navigation, bookmarks, editing, calculated fields, filtering,
 * error texts and destruction, using an in-memory fixture in place of a real table. The fixture
 * writes its hook calls into a string log, and the recording link and the event handlers are given
 * that same log, so one comparison can check the order of hooks, events and notifications
 * together. Tests therefore clear the log just before the call under examination and compare it
 * right after. Records are known by the number the fixture gives them, which ActiveId, WindowIds
 * and StoredIds report; an unposted record shows as 0. Many tests repeat their steps with several
 * window sizes, because the visible results must not depend on how many rows are buffered.
 */
#include "platform/db/DataSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/text/Exception.h"
#include "tests/platform/db/MemDataSet.h"
#include "tests/platform/db/RecordingLink.h"

namespace {

using namespace platform;
using platform_test::TMemDataSet;
using platform_test::TRecordingLink;
using Log = std::vector<std::string>;

// Runs f and hands back the message of the platform exception it throws, so a test can compare
// text instead of catching. Exceptions of other types are not caught here and fail the calling
// test.
std::u16string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const Exception& e) {
        return e.Message();
    }
    // A call that did not throw gives this marker, which differs from the messages the tests
    // expect, so a missing error shows up as a mismatch.
    return u"(none)";
}

// Ids 1 to Count with "Id" = id, "Name" = "N<id>" and "Qty" = 10 x id; closed,
// log empty.
std::unique_ptr<TMemDataSet> Numbered(int Count) {
    auto ds = std::make_unique<TMemDataSet>();
    ds->AddField(u"Id", ftInteger);
    ds->AddField(u"Name", ftString, 10);
    ds->AddField(u"Qty", ftInteger);
    ds->Open();
    for (int i = 1; i <= Count; ++i) {
        // Only the last digit of the id is used, so names stay two characters long and repeat
        // after ten rows: id 3 gives N3 and id 10 gives N0.
        std::u16string name = u"N" + std::u16string(1, static_cast<char16_t>(u'0' + i % 10));
        // The values stand in the order in which the fields were added above: Id, Name, Qty.
        Variant values[] = {Variant::FromInt32(i), Variant::FromWideString(name), Variant::FromInt32(10 * i)};
        ds->AppendRecord(values);
    }
    // Filling the table needs an open dataset and leaves entries in the log. Closing and clearing
    // here lets each test start from its own Open with nothing logged.
    ds->Close();
    ds->Log.clear();
    return ds;
}

// Builds by hand the bookmark the fixture would give for a record: the four bytes of its id in the
// machine's own byte order. Tests can so aim at a record that was never visited, or at one that is
// already deleted.
TBookmark BookmarkOf(int32_t id) {
    TBookmark b(4);
    std::memcpy(b.data(), &id, 4);
    return b;
}

// A dataset with a data source and a recording link of BufferCount rows.
struct Linked {
    // The link gets a reference to the dataset's own log, so notifications and hooks are
    // interleaved in the order they happen. The dataset is still closed here, so the window size
    // is settled before a test calls Open.
    explicit Linked(int Count, int BufferCount = 1) : ds(Numbered(Count)), link(ds->Log) {
        source.SetDataSet(ds.get());
        link.SetDataSource(&source);
        link.SetBufferCount(BufferCount);
    }
    // The order of the members matters: the link's constructor uses the log inside ds, so ds must
    // come first. Destruction runs backwards, so the link and the source go while the dataset and
    // its log still exist.
    std::unique_ptr<TMemDataSet> ds;
    TDataSource source{nullptr};
    TRecordingLink link;
};

// Replaces the handlers listed here with ones that only log their name. A test that needs a
// handler to throw or do something else must assign it after this call. The refresh events are not
// among them.
void LogEvents(TMemDataSet& ds) {
    // The inner lambda keeps a reference to the dataset and a plain pointer to the name, so the
    // names must be string literals and the handlers must not outlive the dataset.
    auto note = [&ds](const char* name) { return [&ds, name](TDataSet&) { ds.Log.push_back(name); }; };
    ds.BeforeOpen = note("BeforeOpen");
    ds.AfterOpen = note("AfterOpen");
    ds.BeforeClose = note("BeforeClose");
    ds.AfterClose = note("AfterClose");
    ds.BeforeInsert = note("BeforeInsert");
    ds.AfterInsert = note("AfterInsert");
    ds.BeforeEdit = note("BeforeEdit");
    ds.AfterEdit = note("AfterEdit");
    ds.BeforePost = note("BeforePost");
    ds.AfterPost = note("AfterPost");
    ds.BeforeCancel = note("BeforeCancel");
    ds.AfterCancel = note("AfterCancel");
    ds.BeforeDelete = note("BeforeDelete");
    ds.AfterDelete = note("AfterDelete");
    ds.BeforeScroll = note("BeforeScroll");
    ds.AfterScroll = note("AfterScroll");
    ds.OnNewRecord = note("OnNewRecord");
}

// Repeats the same walk with a window of one row and one of four. The expected values are shared
// by both passes, so an answer that depends on the number of buffered rows fails in one of them.
TEST(DataSetNavigationTest, SameAnswersWithAndWithoutAWiderWindow) {
    for (int bufferCount : {1, 4}) {
        SCOPED_TRACE(bufferCount);
        {
            Linked l(5, bufferCount);
            TMemDataSet& ds = *l.ds;
            ds.Open();
            EXPECT_EQ(ds.ActiveId(), 1);
            EXPECT_TRUE(ds.BOF());
            EXPECT_FALSE(ds.Eof());
            // Four steps from id 1 land exactly on id 5, and Eof is still false there: standing on
            // the last record is not enough, a move past it has to be tried first.
            for (int i = 0; i < 4; ++i) ds.Next();
            EXPECT_EQ(ds.ActiveId(), 5);
            EXPECT_FALSE(ds.BOF());
            EXPECT_FALSE(ds.Eof());
            // MoveBy returns the rows really moved. Nothing follows id 5, so the result is 0, the
            // record stays and Eof turns true.
            EXPECT_EQ(ds.MoveBy(1), 0);
            EXPECT_EQ(ds.ActiveId(), 5);
            EXPECT_TRUE(ds.Eof());
            ds.Prior();
            EXPECT_EQ(ds.ActiveId(), 4);
            EXPECT_FALSE(ds.Eof());
            // From id 4 only three records lie before, so a request for -10 gives -3 and stops at
            // id 1. Falling short is also what sets BOF.
            EXPECT_EQ(ds.MoveBy(-10), -3);
            EXPECT_EQ(ds.ActiveId(), 1);
            EXPECT_TRUE(ds.BOF());
            EXPECT_EQ(ds.MoveBy(3), 3);
            EXPECT_EQ(ds.ActiveId(), 4);
            // Unlike arriving by Next, Last sets Eof at once; First does the same for BOF.
            ds.Last();
            EXPECT_EQ(ds.ActiveId(), 5);
            EXPECT_TRUE(ds.Eof());
            ds.First();
            EXPECT_EQ(ds.ActiveId(), 1);
            EXPECT_TRUE(ds.BOF());
            EXPECT_EQ(ds.FieldByName(u"Qty")->AsInteger(), 10);
            EXPECT_EQ(ds.RecordCount(), 5);
            ds.Next();
            EXPECT_EQ(ds.RecNo(), 2);
        }
        {
            // With a single record the position cannot change, so the moves return 0 and only the
            // flags flip: Eof after trying forward, BOF after trying back.
            Linked l(1, bufferCount);
            TMemDataSet& ds = *l.ds;
            ds.Open();
            EXPECT_EQ(ds.ActiveId(), 1);
            EXPECT_TRUE(ds.BOF());
            EXPECT_FALSE(ds.Eof());
            EXPECT_EQ(ds.MoveBy(1), 0);
            EXPECT_TRUE(ds.Eof());
            EXPECT_EQ(ds.MoveBy(-1), 0);
            EXPECT_TRUE(ds.BOF());
            EXPECT_EQ(ds.ActiveId(), 1);
        }
        {
            // On an empty table both flags hold together, fields read as null, the bookmark is
            // empty, and moving or calling Last does nothing instead of throwing.
            Linked l(0, bufferCount);
            TMemDataSet& ds = *l.ds;
            ds.Open();
            EXPECT_TRUE(ds.BOF());
            EXPECT_TRUE(ds.Eof());
            EXPECT_TRUE(ds.IsEmpty());
            EXPECT_EQ(ds.MoveBy(1), 0);
            for (int i = 0; i < ds.Fields().Count(); ++i) EXPECT_TRUE(ds.Fields()[i]->IsNull());
            EXPECT_TRUE(ds.GetBookmark().empty());
            ds.Last();
            EXPECT_TRUE(ds.IsEmpty());
        }
    }
}

// Each step starts from the state the step before it left, so the table must be read and run from
// top to bottom; changing one entry shifts what the later ones expect.
TEST(DataSetNavigationTest, WindowRowsAndWhatTheLinkHears) {
    Linked l(10, 3);
    TMemDataSet& ds = *l.ds;
    ds.Open();
    // Holds the expected window as record ids, the active record as an index into that window, and
    // the notifications left over once the fixture's own calls are filtered out.
    struct Step {
        const char* name;
        std::function<void()> run;
        std::vector<int32_t> rows;
        int activeRecord;
        Log hears;
    };
    // Moves inside the window report a scroll of 0. After two Next calls the active row is 2, the
    // last of {1, 2, 3}, so the third slides the window to {2, 3, 4} and reports 1. Last and
    // GotoBookmark refill the window, which is reported as DataSetChanged instead of a scroll.
    const std::vector<Step> steps = {
        {"Open", [] {}, {1, 2, 3}, 0, {"ActiveChanged"}},
        {"Next", [&] { ds.Next(); }, {1, 2, 3}, 1, {"DataSetScrolled(0)"}},
        {"Next", [&] { ds.Next(); }, {1, 2, 3}, 2, {"DataSetScrolled(0)"}},
        {"Next", [&] { ds.Next(); }, {2, 3, 4}, 2, {"DataSetScrolled(1)"}},
        {"Last", [&] { ds.Last(); }, {8, 9, 10}, 2, {"DataSetChanged"}},
        {"Prior x3",
         [&] {
             // From row 2 of {8, 9, 10} the first two calls reach rows 1 and 0 without sliding.
             // The third has no row left above it, so the window becomes {7, 8, 9} and the scroll
             // is -1.
             ds.Prior();
             ds.Prior();
             ds.Prior();
         },
         {7, 8, 9},
         0,
         {"DataSetScrolled(0)", "DataSetScrolled(0)", "DataSetScrolled(-1)"}},
        {"GotoBookmark 5", [&] { ds.GotoBookmark(BookmarkOf(5)); }, {4, 5, 6}, 1, {"DataSetChanged"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // Open already ran before the loop, so its log has to survive until the first comparison.
        if (std::string(step.name) != "Open") ds.Log.clear();
        step.run();
        EXPECT_EQ(ds.WindowIds(), step.rows);
        EXPECT_EQ(l.link.ActiveRecord(), step.activeRecord);
        // The link counts the rows in its window, not the ten records of the table.
        EXPECT_EQ(l.link.RecordCount(), 3);
        // Drops record fetches, internal hooks and CheckBrowseMode, leaving only what a listener
        // is told.
        Log heard;
        for (const std::string& e : ds.Log)
            if (e.rfind("GetRecord", 0) != 0 && e.rfind("Internal", 0) != 0 && e != "CheckBrowseMode")
                heard.push_back(e);
        EXPECT_EQ(heard, step.hears);
    }
    ds.Log.clear();
    ds.GotoBookmark(BookmarkOf(5));
    // Shows how the window is rebuilt around the bookmark: record 5 is read, then 4 above it. That
    // leaves the cursor on 4, so it is set back to 5 before gmNext can fetch 6. Listeners hear of
    // it once, when the rows are complete.
    EXPECT_EQ(ds.Log, (Log{"CheckBrowseMode", "InternalGotoBookmark(5)", "GetRecord(gmCurrent)", "GetRecord(gmPrior)",
                           "InternalSetToRecord(5)", "GetRecord(gmNext)", "DataSetChanged"}));

    // UpdateCursorPos moves the cursor only when it may stand elsewhere.
    ds.Log.clear();
    // The rebuild ended by reading record 6 while 5 is active, so the first call has to move the
    // cursor. The second finds it in place and calls nothing. CursorPosChanged discards that
    // knowledge, so the same move is made again.
    ds.UpdateCursorPos();
    EXPECT_EQ(ds.Log, (Log{"InternalSetToRecord(5)"}));
    ds.Log.clear();
    ds.UpdateCursorPos();
    EXPECT_TRUE(ds.Log.empty());
    ds.CursorPosChanged();
    ds.UpdateCursorPos();
    EXPECT_EQ(ds.Log, (Log{"InternalSetToRecord(5)"}));

    // A deleted record is not found; the window stays.
    ds.GotoBookmark(BookmarkOf(9));
    ds.Delete();
    ds.GotoBookmark(BookmarkOf(5));
    // The failed search keeps the rows {4, 5, 6} but leaves the cursor's place unknown, which
    // CurrentRecord shows as -1. The following Next still starts from the active record 5 and
    // reaches 6.
    EXPECT_EQ(ErrorOf([&] { ds.GotoBookmark(BookmarkOf(9)); }), u"Record not found");
    EXPECT_EQ(ds.WindowIds(), (std::vector<int32_t>{4, 5, 6}));
    EXPECT_EQ(ds.CurrentRecord(), -1);
    ds.Next();
    EXPECT_EQ(ds.ActiveId(), 6);
}

// Walks a table of six rows to its end and back with windows of one row to
// more rows than the table has: the window's rows, the active row and what the
// link hears match a window that slides one row at a time at its edges.
TEST(DataSetNavigationTest, WindowSlidesRowByRowAtItsEdges) {
    const int rows = 6;
    for (int bufferCount : {1, 2, 3, 7}) {
        SCOPED_TRACE(bufferCount);
        Linked l(rows, bufferCount);
        TMemDataSet& ds = *l.ds;
        ds.Open();
        // A window cannot hold more rows than the table has. With 7 buffers over 6 records it
        // shows all 6 and never slides.
        const int width = std::min(bufferCount, rows);
        int first = 1;   // the window's first id
        int active = 1;  // the active id
        // The sign of step gives the direction of the walk and so selects the flag to examine: Eof
        // going forward, BOF going back. The flag must be false on every step but the last, which
        // tries to leave the table.
        auto check = [&](int step, int scrolled, bool edge) {
            SCOPED_TRACE(step);
            std::vector<int32_t> window;
            for (int id = first; id < first + width; ++id) window.push_back(id);
            EXPECT_EQ(ds.WindowIds(), window);
            EXPECT_EQ(ds.ActiveId(), active);
            EXPECT_EQ(l.link.ActiveRecord(), active - first);
            EXPECT_EQ(step > 0 ? ds.Eof() : ds.BOF(), edge);
            Log heard;
            for (const std::string& e : ds.Log)
                if (e.rfind("DataSet", 0) == 0) heard.push_back(e);
            // Exactly one notification is expected per move. The final step of each walk moves
            // nothing and still reports a scroll of 0.
            EXPECT_EQ(heard, Log{"DataSetScrolled(" + std::to_string(scrolled) + ")"});
            ds.Log.clear();
        };
        ds.Log.clear();
        // Five steps lead from id 1 to id 6; the sixth runs against the end and is the one that
        // raises Eof.
        for (int step = 1; step <= rows; ++step) {
            ds.Next();
            int scrolled = 0;
            // The slide is decided from the active id before it advances. With a width of 3, the
            // third step has first 1 and active 3, which equals 1 + 3 - 1, so first becomes 2 and
            // active then becomes 4.
            if (active < rows && active == first + width - 1) {
                ++first;
                scrolled = 1;
            }
            if (active < rows) ++active;
            check(step, scrolled, step == rows);
        }
        // The way back starts with the window at its lowest place. With a width of 3 that is {4,
        // 5, 6}: two steps stay inside it, and the third, starting on 4, pulls the window up to
        // {3, 4, 5}.
        for (int step = -1; step >= -rows; --step) {
            ds.Prior();
            int scrolled = 0;
            if (active > 1 && active == first) {
                --first;
                scrolled = -1;
            }
            if (active > 1) --active;
            check(step, scrolled, step == -rows);
        }
    }
}

TEST(DataSetNavigationTest, WindowGrowsAndShrinksAroundTheActiveRecord) {
    Linked l(10);
    TMemDataSet& ds = *l.ds;
    ds.Open();
    ds.MoveBy(4);
    // A second link on the same source, writing to the same log. The first link keeps asking for
    // one row throughout, so the window's size is decided by this one while it is attached.
    TRecordingLink wide(ds.Log);
    wide.SetDataSource(&l.source);
    ds.Log.clear();
    wide.SetBufferCount(4);
    EXPECT_EQ(ds.BufferCount(), 4);
    EXPECT_EQ(ds.ActiveId(), 5);
    EXPECT_EQ(ds.WindowIds().size(), 4u);
    // Growing brings in rows the listeners have not seen, so they must be told to read the window
    // again.
    EXPECT_NE(std::find(ds.Log.begin(), ds.Log.end(), "DataSetChanged"), ds.Log.end());
    ds.Next();
    EXPECT_EQ(ds.ActiveId(), 6);
    wide.SetBufferCount(2);
    EXPECT_EQ(ds.ActiveId(), 6);
    EXPECT_EQ(ds.WindowIds().size(), 2u);
    // Detaching the wider link leaves only the request for one row. The row that remains must be
    // the active record 6, not whichever row stood first in the window.
    wide.SetDataSource(nullptr);
    EXPECT_EQ(ds.BufferCount(), 1);
    EXPECT_EQ(ds.WindowIds(), (std::vector<int32_t>{6}));
    ds.Prior();
    EXPECT_EQ(ds.ActiveId(), 5);
}

TEST(DataSetNavigationTest, RefreshAndDefinitionsOnRequest) {
    Linked l(3);
    TMemDataSet& ds = *l.ds;
    LogEvents(ds);
    // LogEvents leaves these two events alone, so they are attached here.
    ds.BeforeRefresh = [&](TDataSet&) { ds.Log.push_back("BeforeRefresh"); };
    ds.AfterRefresh = [&](TDataSet&) { ds.Log.push_back("AfterRefresh"); };
    // The definitions are emptied and marked as out of date, so that Update has to fetch them
    // again. The count of 3 below stands for Id, Name and Qty.
    ds.FieldDefs().Clear();
    ds.FieldDefs().SetUpdated(false);
    ds.FieldDefs().Update();  // a closed dataset opens its cursor for the definitions only
    EXPECT_EQ(ds.FieldDefs().Count(), 3);
    EXPECT_FALSE(ds.Active());
    ds.Open();
    ds.Next();
    ds.Log.clear();
    ds.Refresh();
    // The window has one row, so a refresh rereads just the current record. The events enclose the
    // reread and its notification, and id 2 stays active.
    EXPECT_EQ(ds.Log, (Log{"CheckBrowseMode", "BeforeRefresh", "GetRecord(gmCurrent)", "DataSetChanged",
                           "AfterRefresh"}));
    EXPECT_EQ(ds.ActiveId(), 2);
}

TEST(DataSetBookmarkTest, BookmarksFindTheirRecords) {
    for (int bufferCount : {1, 4}) {
        SCOPED_TRACE(bufferCount);
        Linked l(5, bufferCount);
        TMemDataSet& ds = *l.ds;
        ds.Open();
        ds.MoveBy(2);
        TBookmark b = ds.GetBookmark();
        // The bookmark carries the record's id and not its position, which is what lets it survive
        // the deletions further down.
        EXPECT_EQ(b, BookmarkOf(3));
        EXPECT_EQ(static_cast<int32_t>(b.size()), ds.BookmarkSize());
        ds.Last();
        ds.GotoBookmark(b);
        EXPECT_EQ(ds.ActiveId(), 3);
        // Removing the first and last records turns {1, 2, 3, 4, 5} into {2, 3, 4}. Record 3 moves
        // from third place to second, and the bookmark taken earlier must still find it.
        ds.First();
        ds.Delete();  // id 1
        ds.Last();
        ds.Delete();  // id 5
        ds.GotoBookmark(b);
        EXPECT_EQ(ds.ActiveId(), 3);
        ds.Last();
        ds.GotoBookmark(BookmarkOf(2));
        EXPECT_EQ(ds.ActiveId(), 2);
        EXPECT_EQ(ds.FieldByName(u"Id")->AsInteger(), 2);

        ds.Log.clear();
        // Checking and comparing are answered by the fixture's hooks without moving the dataset:
        // no fetch is logged. Record 5 was deleted, so its bookmark is no longer valid, and 2
        // sorts before 3, giving -1.
        EXPECT_TRUE(ds.BookmarkValid(b));
        EXPECT_FALSE(ds.BookmarkValid(BookmarkOf(5)));
        EXPECT_EQ(ds.CompareBookmarks(BookmarkOf(2), b), -1);
        EXPECT_EQ(ds.Log, (Log{"BookmarkValid", "BookmarkValid", "CompareBookmarks"}));

        ds.Log.clear();
        TBookmark empty;
        // An empty bookmark is ignored without an error. One of three bytes, where four are
        // needed, is refused by its length before any hook runs, so the log is still empty after
        // both.
        ds.GotoBookmark(empty);
        EXPECT_TRUE(ds.Log.empty());
        EXPECT_EQ(ErrorOf([&] { ds.GotoBookmark(TBookmark{1, 2, 3}); }), u"Invalid bookmark");
        EXPECT_TRUE(ds.Log.empty());
        // Freeing empties the caller's own variable, so b cannot be used to find record 3 after
        // this.
        ds.FreeBookmark(b);
        EXPECT_TRUE(b.empty());
        // A record that is not yet stored has no bookmark. Cancel then returns to browse mode.
        ds.Insert();
        EXPECT_TRUE(ds.GetBookmark().empty());
        ds.Cancel();
    }
}

TEST(DataSetEditingTest, OperationsRunInTheirOrder) {
    Linked l(5);
    TMemDataSet& ds = *l.ds;
    ds.Open();
    LogEvents(ds);
    // This move fires the scroll events just attached, which is why the log is cleared before the
    // insert.
    ds.MoveBy(2);
    ASSERT_EQ(ds.ActiveId(), 3);

    ds.Log.clear();
    ds.Insert();
    // The state in parentheses is the one in force when the hook runs: InternalInsert is still
    // called in dsBrowse, and InternalPost below still in dsInsert. OnNewRecord comes before
    // DataSetChanged, so listeners read the record after that handler has filled it.
    EXPECT_EQ(ds.Log, (Log{"CheckBrowseMode", "BeforeInsert", "BeforeScroll", "InternalInitRecord",
                           "InternalInsert(dsBrowse)", "EditingChanged", "OnNewRecord", "DataSetChanged",
                           "AfterInsert", "AfterScroll"}));
    EXPECT_EQ(ds.State(), dsInsert);
    // Starting a record does not count as a change; only the field assignment below turns Modified
    // on.
    EXPECT_FALSE(ds.Modified());
    ds.FieldByName(u"Name")->SetAsString(u"new");
    EXPECT_TRUE(ds.Modified());
    ds.Log.clear();
    ds.Post();
    EXPECT_EQ(ds.Log, (Log{"UpdateData", "BeforePost", "InternalPost(dsInsert)", "EditingChanged",
                           "GetRecord(gmCurrent)", "DataSetChanged", "AfterPost"}));
    // The fixture numbers the new record 6, the next free number, and stores it before record 3,
    // which was active at the insert.
    EXPECT_EQ(ds.ActiveId(), 6);
    EXPECT_EQ(ds.FieldByName(u"Name")->AsString(), u"new");
    EXPECT_EQ(ds.StoredIds(), (std::vector<int32_t>{1, 2, 6, 3, 4, 5}));

    ds.Log.clear();
    ds.Append();
    // Append first goes to the end and reads the last record, so the new row follows it in the
    // window. From InternalInitRecord on, the sequence is the same as for Insert.
    EXPECT_EQ(ds.Log, (Log{"CheckBrowseMode", "BeforeInsert", "BeforeScroll", "InternalLast", "GetRecord(gmPrior)",
                           "InternalInitRecord", "InternalInsert(dsBrowse)", "EditingChanged", "OnNewRecord",
                           "DataSetChanged", "AfterInsert", "AfterScroll"}));
    // The Id field is ordinary data here, separate from the fixture's numbering: the field holds
    // 70 while the record is number 7.
    ds.FieldByName(u"Id")->SetAsInteger(70);
    ds.Post();
    EXPECT_EQ(ds.StoredIds().back(), 7);
    EXPECT_EQ(ds.ActiveId(), 7);

    ds.First();
    ds.Log.clear();
    // Values are assigned by field position: Id gets 80, Name gets null, and Qty has no value and
    // stays null.
    Variant values[] = {Variant::FromInt32(80), Variant::Null()};
    ds.InsertRecord(values);
    // Insert and post run as one operation. UpdateData and AfterInsert do not occur, the record is
    // stored through InternalAddRecord instead of InternalPost, and AfterScroll waits until the
    // post is done.
    EXPECT_EQ(ds.Log, (Log{"CheckBrowseMode", "BeforeInsert", "BeforeScroll", "InternalInitRecord",
                           "InternalInsert(dsBrowse)", "EditingChanged", "OnNewRecord", "RecordChanged(Id)",
                           "RecordChanged(Name)", "BeforePost", "InternalAddRecord(dsInsert)", "EditingChanged",
                           "GetRecord(gmCurrent)", "DataSetChanged", "AfterPost", "AfterScroll"}));
    EXPECT_EQ(ds.ActiveId(), 8);
    EXPECT_EQ(ds.FieldByName(u"Id")->AsInteger(), 80);
    EXPECT_TRUE(ds.FieldByName(u"Name")->IsNull());
    EXPECT_TRUE(ds.FieldByName(u"Qty")->IsNull());
    EXPECT_EQ(ds.StoredIds().front(), 8);

    ds.Log.clear();
    ds.Edit();
    // Editing keeps the same rows, so listeners hear only that the record changed, with no single
    // field named.
    EXPECT_EQ(ds.Log, (Log{"CheckBrowseMode", "BeforeEdit", "InternalEdit(dsBrowse)", "EditingChanged",
                           "RecordChanged(nil)", "AfterEdit"}));
    ds.FieldByName(u"Qty")->SetAsInteger(5);
    ds.Log.clear();
    ds.Post();
    EXPECT_EQ(ds.Log, (Log{"UpdateData", "BeforePost", "InternalPost(dsEdit)", "EditingChanged",
                           "GetRecord(gmCurrent)", "DataSetChanged", "AfterPost"}));
    EXPECT_EQ(ds.FieldByName(u"Qty")->AsInteger(), 5);

    // Cancelling reads the record again from the store, so the 99 disappears and the posted 5
    // returns.
    ds.Edit();
    ds.FieldByName(u"Qty")->SetAsInteger(99);
    ds.Log.clear();
    ds.Cancel();
    EXPECT_EQ(ds.Log, (Log{"BeforeCancel", "InternalCancel(dsEdit)", "EditingChanged", "GetRecord(gmCurrent)",
                           "DataSetChanged", "AfterCancel"}));
    EXPECT_EQ(ds.FieldByName(u"Qty")->AsInteger(), 5);

    // The stored order is now 8, 1, 2, 6, 3, 4, 5, 7. Deleting the last record, 7, leaves nothing
    // after it, so the one before, 5, becomes active.
    ds.Last();
    ds.Log.clear();
    ds.Delete();
    EXPECT_EQ(ds.Log, (Log{"CheckBrowseMode", "BeforeDelete", "BeforeScroll", "InternalDelete(dsBrowse)",
                           "GetRecord(gmCurrent)", "DataSetChanged", "AfterDelete", "AfterScroll"}));
    EXPECT_EQ(ds.ActiveId(), 5);

    Linked one(1);
    one.ds->Open();
    one.ds->Delete();
    EXPECT_TRUE(one.ds->IsEmpty());
    EXPECT_TRUE(one.ds->Eof());
    EXPECT_EQ(one.ds->RecordCount(), 0);
}

TEST(DataSetEditingTest, FailuresAndBrowseMode) {
    Linked l(5);
    TMemDataSet& ds = *l.ds;
    ds.Open();
    LogEvents(ds);
    ds.MoveBy(2);
    // Makes the fixture refuse the next post. The later posts in this test go through.
    ds.FailPostAt = 1;
    ds.Insert();
    ds.FieldByName(u"Name")->SetAsString(u"x");
    ds.Log.clear();
    EXPECT_EQ(ErrorOf([&] { ds.Post(); }), u"Post refused by the fixture");
    // The failure comes after BeforePost and before the state changes. The dataset stays in
    // dsInsert with the typed value and Modified intact, so the caller can correct and post again
    // or cancel.
    EXPECT_EQ(ds.Log, (Log{"UpdateData", "BeforePost", "InternalPost(dsInsert)"}));
    EXPECT_EQ(ds.State(), dsInsert);
    EXPECT_TRUE(ds.Modified());
    EXPECT_EQ(ds.FieldByName(u"Name")->AsString(), u"x");
    ds.Cancel();
    EXPECT_EQ(ds.ActiveId(), 3);
    EXPECT_EQ(ds.StoredCount(), 5);

    // An exception from a Before handler vetoes the operation: no hook of the edit has run and the
    // dataset is still browsing.
    ds.BeforeEdit = [](TDataSet&) { throw EDatabaseError(u"no edit"); };
    ds.Log.clear();
    EXPECT_EQ(ErrorOf([&] { ds.Edit(); }), u"no edit");
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.Log, (Log{"CheckBrowseMode"}));
    ds.BeforeEdit = nullptr;

    ds.Edit();
    ds.FieldByName(u"Qty")->SetAsInteger(33);
    // Moving away from a changed record posts it first, which is why 33 is found on coming back.
    ds.Next();
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.ActiveId(), 4);
    ds.Prior();
    EXPECT_EQ(ds.FieldByName(u"Qty")->AsInteger(), 33);

    // The same move after an edit without changes cancels it instead, so nothing is written.
    ds.Edit();
    ds.Log.clear();
    ds.Next();
    EXPECT_NE(std::find(ds.Log.begin(), ds.Log.end(), "InternalCancel(dsEdit)"), ds.Log.end());
    EXPECT_EQ(std::find(ds.Log.begin(), ds.Log.end(), "InternalPost(dsEdit)"), ds.Log.end());

    ds.Edit();
    ds.FieldByName(u"Qty")->SetAsInteger(44);
    ds.Log.clear();
    // Insert settles a pending edit in the same way as a move. The 44 is posted to record 4 first,
    // so cancelling the insert afterwards does not undo it.
    ds.Insert();
    EXPECT_NE(std::find(ds.Log.begin(), ds.Log.end(), "InternalPost(dsEdit)"), ds.Log.end());
    EXPECT_EQ(ds.State(), dsInsert);
    ds.Cancel();
    EXPECT_EQ(ds.FieldByName(u"Qty")->AsInteger(), 44);

    // OnNewRecord failing leaves the dataset as before the insert.
    ds.OnNewRecord = [](TDataSet&) { throw EDatabaseError(u"no record"); };
    int32_t before = ds.ActiveId();
    EXPECT_EQ(ErrorOf([&] { ds.Insert(); }), u"no record");
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.ActiveId(), before);
    ds.OnNewRecord = nullptr;

    EXPECT_EQ(ErrorOf([&] { ds.Post(); }), u"Dataset not in edit or insert mode");
    ds.ReadOnlyData = true;
    EXPECT_EQ(ErrorOf([&] { ds.Edit(); }), u"Cannot modify a read-only dataset");
    EXPECT_EQ(ErrorOf([&] { ds.Append(); }), u"Cannot modify a read-only dataset");
    ds.ReadOnlyData = false;

    Linked empty(0);
    empty.ds->Open();
    // Deleting needs a record when browsing. The calls below show the other case: Edit has begun
    // an insert, so Delete has something to discard and does not throw.
    EXPECT_EQ(ErrorOf([&] { empty.ds->Delete(); }), u"Cannot perform this operation on an empty dataset");
    empty.ds->Edit();  // an empty dataset inserts
    EXPECT_EQ(empty.ds->State(), dsInsert);
    empty.ds->Delete();  // in dsInsert: a cancel
    EXPECT_EQ(empty.ds->State(), dsBrowse);
    EXPECT_TRUE(empty.ds->IsEmpty());

    // InsertRecord that fails drops its record.
    ds.FailPostAt = 0;
    // The text cannot become the integer that Id needs, so the failure comes while the values are
    // assigned. The started insert must be undone, as the state and the stored count show.
    Variant bad[] = {Variant::FromWideString(u"x1")};
    int64_t count = ds.StoredCount();
    EXPECT_EQ(ErrorOf([&] { ds.InsertRecord(bad); }), u"Invalid value 'x1' for field 'Id'");
    EXPECT_EQ(ds.State(), dsBrowse);
    EXPECT_EQ(ds.StoredCount(), count);
}

// Every buffer of the window and its spare, by address: an insert or a resync moves rows
// between places but never loses or repeats one.
std::vector<TRecordBuffer> SortedBuffers(const TMemDataSet& ds) {
    // The index runs up to and including BufferCount, because the spare buffer sits just behind
    // the window's rows. Sorting hides their order, so exchanged buffers compare equal while a
    // lost or doubled one does not.
    std::vector<TRecordBuffer> all;
    for (int row = 0; row <= ds.BufferCount(); ++row) all.push_back(ds.Buffers(row));
    std::sort(all.begin(), all.end());
    return all;
}

// The window after an insert: the new row (id 0) at the active row of the window before,
// or after its last row for an append, the rows past the window's size dropped.
std::vector<int32_t> WindowAfterInsert(std::vector<int32_t> Before, int At, int BufferCount) {
    // For example, {2, 3, 4} with row 1 active and three buffers becomes {2, 0, 3, 4} and is then
    // cut to {2, 0, 3}. While the window still has room, no row is dropped.
    Before.insert(Before.begin() + At, 0);
    if (static_cast<int>(Before.size()) > BufferCount) Before.resize(static_cast<size_t>(BufferCount));
    return Before;
}

// The window in browse mode: consecutive stored records, the active one among them.
void ExpectStoredRun(const TMemDataSet& ds) {
    const std::vector<int32_t> window = ds.WindowIds();
    // The ASSERT checks end only this helper, not the test that calls it. They come first because
    // front, the comparison and the index below need a window with rows.
    ASSERT_FALSE(window.empty());
    const std::vector<int32_t>& stored = ds.StoredIds();
    auto first = std::find(stored.begin(), stored.end(), window.front());
    ASSERT_NE(first, stored.end());
    // Ensures that enough stored records follow the first one, since the comparison below reads as
    // many of them as the window has rows.
    ASSERT_LE(window.size(), static_cast<size_t>(stored.end() - first));
    EXPECT_TRUE(std::equal(window.begin(), window.end(), first));
    EXPECT_EQ(window[static_cast<size_t>(ds.ActiveRecord())], ds.ActiveId());
}

TEST(DataSetEditingTest, InsertsMoveTheWindowsRowsInEveryWindowSize) {
    struct Case {
        int BufferCount;  // 0: no link (the dataset's own window of one row)
        int MoveBy;       // from the first record before the insert
        bool Append;
        bool PostIt;
    };
    // The entries cover the first, middle and last row as starting points, windows smaller than,
    // equal to and larger than the five records, and both ways of ending an insert.
    const Case cases[] = {{0, 0, false, true},  {0, 2, false, false}, {0, 4, true, true},  {1, 1, false, true},
                          {1, 3, true, false},  {2, 0, false, true},  {2, 1, false, false}, {2, 4, true, true},
                          {3, 1, false, true},  {3, 2, false, false}, {3, 0, true, true},   {5, 2, false, true},
                          {5, 3, false, false}, {5, 4, true, true},   {8, 1, false, true},  {8, 2, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("buffers " + std::to_string(c.BufferCount) + ", by " + std::to_string(c.MoveBy) +
                     (c.Append ? ", append" : ", insert") + (c.PostIt ? ", post" : ", cancel"));
        Linked l(5, c.BufferCount > 0 ? c.BufferCount : 1);
        // Linked attaches a link with one row; taking it off leaves the dataset to the window it
        // keeps for itself.
        if (c.BufferCount == 0) l.link.SetDataSource(nullptr);
        TMemDataSet& ds = *l.ds;
        ds.Open();
        ds.MoveBy(c.MoveBy);
        // Taken once, after the window has its final size. Later inserts, posts and cancels may
        // reorder these buffers but must not replace any of them.
        const std::vector<TRecordBuffer> buffers = SortedBuffers(ds);
        // Each round begins with the window and buffer order the previous one left, so an error
        // that only shows on a later insert is also caught.
        for (int round = 0; round < 3; ++round) {
            const std::vector<int32_t> before = ds.WindowIds();
            const int at = ds.ActiveRecord();
            if (c.Append) {
                ds.Append();
                const std::vector<int32_t> window = ds.WindowIds();
                ASSERT_FALSE(window.empty());
                // How far the earlier rows shift depends on the window's size, so only the place
                // of the new row is checked: last in the window, and active.
                EXPECT_EQ(window.back(), 0);
                EXPECT_EQ(ds.ActiveRecord(), ds.WindowRecordCount() - 1);
            } else {
                ds.Insert();
                EXPECT_EQ(ds.WindowIds(), WindowAfterInsert(before, at, ds.BufferCount()));
                EXPECT_EQ(ds.ActiveRecord(), at);
            }
            EXPECT_EQ(ds.ActiveId(), 0);
            EXPECT_EQ(SortedBuffers(ds), buffers);
            ds.FieldByName(u"Qty")->SetAsInteger(round);
            if (c.PostIt)
                ds.Post();
            else
                ds.Cancel();
            EXPECT_EQ(SortedBuffers(ds), buffers);
            ExpectStoredRun(ds);
        }
        // Three posted rounds add to the five records, giving 8; cancelled rounds leave 5.
        EXPECT_EQ(ds.StoredCount(), c.PostIt ? 8 : 5);
    }
}

TEST(DataSetEditingTest, FieldChangesInAnInsertWithAndWithoutListeners) {
    struct Case {
        bool Linked;         // a data source and a recording link
        bool Disabled;       // DisableControls before the changes
        bool CalcField;      // a calculated field and an OnCalcFields handler
        bool AutoCalc;       // AutoCalcFields
        bool HandlerPosts;   // the handler also sets the calculated field (a change it makes itself)
    };
    const Case cases[] = {{false, false, false, true, false}, {true, false, false, true, false},
                          {true, true, false, true, false},   {false, false, true, true, false},
                          {false, false, true, false, false}, {true, false, true, true, true},
                          {true, true, true, true, true},     {false, false, true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Linked ? "linked" : "alone") + (c.Disabled ? ", disabled" : "") +
                     (c.CalcField ? ", calculated" : "") + (c.AutoCalc ? ", auto" : "") +
                     (c.HandlerPosts ? ", handler writes" : ""));
        auto ds = Numbered(2);
        // The fields are created by hand before Open, so that a calculated field can stand beside
        // those of the table. Comparing against a string object compares the text, not the
        // pointers.
        for (const char16_t* name : {u"Id", u"Name", u"Qty"}) {
            std::unique_ptr<TField> f;
            if (name == std::u16string(u"Name")) {
                f = std::make_unique<TStringField>();
                f->SetSize(10);
            } else {
                f = std::make_unique<TIntegerField>();
            }
            f->SetFieldName(name);
            // Ownership passes to the dataset and f is null afterwards, so name and size must be
            // set before this.
            ds->Fields().Add(std::move(f));
        }
        std::vector<std::string> calls;
        if (c.CalcField) {
            auto twice = std::make_unique<TIntegerField>();
            twice->SetFieldName(u"Twice");
            twice->SetFieldKind(fkCalculated);
            ds->Fields().Add(std::move(twice));
            ds->OnCalcFields = [&calls, &c](TDataSet& d) {
                // Each call records the state, the Qty it sees and an M when the record counts as
                // modified. "calc 7 M" means the handler ran in dsCalcFields, with 7 already
                // assigned and Modified already set.
                calls.push_back(std::string(d.State() == dsCalcFields ? "calc " : "? ") +
                                std::to_string(d.FieldByName(u"Qty")->AsInteger()) + (d.Modified() ? " M" : ""));
                if (c.HandlerPosts) d.FieldByName(u"Twice")->SetAsInteger(2 * d.FieldByName(u"Qty")->AsInteger());
            };
        }
        ds->SetAutoCalcFields(c.AutoCalc);
        TDataSource source(nullptr);
        TRecordingLink link(ds->Log);
        if (c.Linked) {
            source.SetDataSet(ds.get());
            link.SetDataSource(&source);
        }
        ds->Open();
        ds->Insert();
        // Muted only after the insert has begun, so the field changes are what the listeners miss.
        if (c.Disabled) ds->DisableControls();
        // Opening and inserting leave entries of their own; from here on only the field changes
        // are recorded.
        calls.clear();
        ds->Log.clear();
        EXPECT_FALSE(ds->Modified());
        ds->DataEvent(deFieldChange, 0);  // no field: only the sources hear it
        EXPECT_FALSE(ds->Modified());
        ds->FieldByName(u"Qty")->SetAsInteger(7);
        EXPECT_TRUE(ds->Modified());
        ds->FieldByName(u"Name")->SetAsString(u"x");

        std::vector<std::string> heard;
        // A linked, unmuted source hears the event without a field as nil and then one entry per
        // assignment. The handler's own write to Twice must not add a fourth.
        if (c.Linked && !c.Disabled) heard = {"RecordChanged(nil)", "RecordChanged(Qty)", "RecordChanged(Name)"};
        EXPECT_EQ(ds->Log, heard);
        std::vector<std::string> expectedCalls;
        // One calculation per assignment, and both see Qty as 7 because Name is set second. The
        // event without a field causes none, and neither does the handler's write, which would
        // otherwise start the calculation again from within itself.
        if (c.CalcField && c.AutoCalc) expectedCalls = {"calc 7 M", "calc 7 M"};
        EXPECT_EQ(calls, expectedCalls);
        if (c.CalcField && c.AutoCalc && c.HandlerPosts) {
            EXPECT_EQ(ds->FieldByName(u"Twice")->AsInteger(), 14);
        }
        // Undoes the earlier DisableControls before the record is posted.
        if (c.Disabled) ds->EnableControls();
        ds->Post();
        EXPECT_EQ(ds->FieldByName(u"Qty")->AsInteger(), 7);
        EXPECT_EQ(ds->StoredCount(), 3);
        ds->Close();
    }
}

TEST(DataSetCalcTest, CalculatedFieldsFollowTheRecord) {
    auto ds = Numbered(3);
    auto total = std::make_unique<TFloatField>();
    total->SetFieldName(u"Total");
    total->SetFieldKind(fkCalculated);
    auto tag = std::make_unique<TStringField>();
    tag->SetFieldName(u"Tag");
    tag->SetFieldKind(fkCalculated);
    tag->SetSize(10);
    for (const char16_t* name : {u"Id", u"Name", u"Qty"}) {
        // Both branches are turned into a pointer to the base class, because the conditional
        // expression needs one common type.
        auto f = name == std::u16string(u"Name") ? std::unique_ptr<TField>(std::make_unique<TStringField>())
                                                 : std::unique_ptr<TField>(std::make_unique<TIntegerField>());
        f->SetFieldName(name);
        if (name == std::u16string(u"Name")) f->SetSize(10);
        ds->Fields().Add(std::move(f));
    }
    // The calculated fields are added after those of the table; total and tag are null once moved.
    ds->Fields().Add(std::move(total));
    ds->Fields().Add(std::move(tag));
    std::vector<std::pair<TDataSetState, int>> calls;
    // Tag is deliberately left without a value here, so that the test can see it read as null.
    ds->OnCalcFields = [&](TDataSet& d) {
        calls.emplace_back(d.State(), d.FieldByName(u"Id")->AsInteger());
        d.FieldByName(u"Total")->SetAsFloat(d.FieldByName(u"Qty")->AsInteger() * 1.5);
    };
    TDataSource source(nullptr);
    TRecordingLink link(ds->Log);
    source.SetDataSet(ds.get());
    link.SetDataSource(&source);
    link.SetBufferCount(3);
    ds->Open();
    EXPECT_EQ(ds->CalcFieldsSize(), 21);
    // Filling the three-row window calculates each row once, in order, with the handler running in
    // dsCalcFields. Afterwards the dataset is back in dsBrowse.
    EXPECT_EQ(calls, (std::vector<std::pair<TDataSetState, int>>{{dsCalcFields, 1}, {dsCalcFields, 2},
                                                                   {dsCalcFields, 3}}));
    EXPECT_EQ(ds->State(), dsBrowse);
    // Record 1 has Qty 10, so Total is 10 x 1.5 = 15.
    EXPECT_EQ(ds->FieldByName(u"Total")->AsFloat(), 15.0);
    EXPECT_TRUE(ds->FieldByName(u"Tag")->IsNull());

    ds->Edit();
    // With automatic calculation on, the assignment updates Total at once: 2 x 1.5 = 3. With it
    // off, setting 4 leaves the old 3 in place until Post brings the record up to date with 4 x
    // 1.5 = 6.
    ds->FieldByName(u"Qty")->SetAsInteger(2);
    EXPECT_EQ(ds->FieldByName(u"Total")->AsFloat(), 3.0);
    ds->SetAutoCalcFields(false);
    ds->FieldByName(u"Qty")->SetAsInteger(4);
    EXPECT_EQ(ds->FieldByName(u"Total")->AsFloat(), 3.0);
    ds->Post();
    EXPECT_EQ(ds->FieldByName(u"Total")->AsFloat(), 6.0);

    // Inside a calculation state of the caller's own, reads see the buffer.
    TDataSetState saved = ds->SetTempState(dsCalcFields);
    // Row 2 of the window is record 3, while record 1 is the active one. In this state the fields
    // read the buffer passed in, so Id is 3 and Total is 30 x 1.5 = 45.
    ds->CalculateFields(ds->Buffers(2));
    EXPECT_EQ(ds->FieldByName(u"Id")->AsInteger(), 3);
    EXPECT_EQ(ds->FieldByName(u"Total")->AsFloat(), 45.0);
    // The saved state must be put back before the dataset is used normally again, here before
    // Close.
    ds->RestoreState(saved);
    ds->Close();
}

TEST(DataSetFilterTest, FilterHooksAndTemporaryStates) {
    Linked l(6);
    TMemDataSet& ds = *l.ds;
    ds.Log.clear();
    // The fixture logs the filter text but does not apply it: record 2 is seen below although "Id
    // > 2" would exclude it. The handler alone decides which records pass.
    ds.SetFilter(u"Id > 2");
    ds.SetFilterOptions({foCaseInsensitive});
    std::vector<TDataSetState> states;
    std::vector<int> candidates;
    ds.SetOnFilterRecord([&](TDataSet& d, bool& accept) {
        states.push_back(d.State());
        int id = d.FieldByName(u"Id")->AsInteger();
        // Noted before the throw, so a record whose handler fails still appears among the
        // candidates.
        candidates.push_back(id);
        // The exception leaves accept as it was passed in. It does not stop the walk; it goes to
        // the installed exception handler, and record 4 still counts as accepted.
        if (id == 4) throw EDatabaseError(u"filter fault");
        accept = id % 2 == 0;
    });
    ds.SetFiltered(true);
    EXPECT_EQ(ds.Log, (Log{"SetFilterText(Id > 2)", "SetFilterOptions(1)", "SetOnFilterRecord(set)",
                           "SetFiltered(true)"}));
    EXPECT_EQ(ds.Filter(), u"Id > 2");
    EXPECT_TRUE(ds.FilterOptions().Contains(foCaseInsensitive));

    std::vector<std::string> handled;
    // The exception handler is shared by the whole program, so the previous one is kept and put
    // back as soon as the walk is over.
    TExceptionHandler previous = SetExceptionHandler(
        [&](TPersistent*, const std::exception& e) { handled.push_back(e.what()); });
    ds.Open();
    std::vector<int32_t> seen;
    // Eof turns true only when Next finds nothing after record 6, so the last record is collected
    // before the loop ends.
    while (!ds.Eof()) {
        seen.push_back(ds.ActiveId());
        ds.Next();
    }
    SetExceptionHandler(previous);
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 4, 6}));
    EXPECT_EQ(handled, (std::vector<std::string>{"filter fault"}));
    // The handler runs in a temporary filter state, in which fields read the candidate record. The
    // state must be dsBrowse again once the walk is done.
    for (TDataSetState s : states) EXPECT_EQ(s, dsFilter);
    EXPECT_EQ(candidates.front(), 1);
    EXPECT_EQ(ds.State(), dsBrowse);
    Log heard;
    for (const std::string& e : ds.Log)
        if (e.find("Changed") != std::string::npos || e.find("Scrolled") != std::string::npos) heard.push_back(e);
    // Trying out candidates must not look like activity to the listeners: activation comes first
    // and is reported once.
    EXPECT_EQ(heard.front(), "ActiveChanged");
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "ActiveChanged"), 1);

    ds.Log.clear();
    // The four calls share one hook. Its first argument is true when the search starts from an end
    // of the data, the second when it runs forward. Found repeats the latest result, so it turns
    // false with FindPrior.
    EXPECT_TRUE(ds.FindFirst());
    EXPECT_TRUE(ds.Found());
    EXPECT_TRUE(ds.FindNext());
    EXPECT_FALSE(ds.FindPrior());
    EXPECT_FALSE(ds.Found());
    EXPECT_FALSE(ds.FindLast());
    EXPECT_EQ(ds.Log, (Log{"FindRecord(true, true)", "FindRecord(false, true)", "FindRecord(false, false)",
                           "FindRecord(true, false)"}));
}

TEST(DataSetErrorTest, ErrorTextsNameTheDataset) {
    auto ds = Numbered(2);
    EXPECT_EQ(ErrorOf([&] { ds->Next(); }), u"Cannot perform this operation on a closed dataset");
    // Once the dataset has a name, error texts begin with it, so the same failure reads
    // differently before and after this line.
    ds->SetName(u"T1");
    EXPECT_EQ(ErrorOf([&] { ds->Next(); }), u"T1: Cannot perform this operation on a closed dataset");
    ds->Open();
    EXPECT_EQ(ErrorOf([&] { ds->CheckInactive(); }), u"T1: Cannot perform this operation on an open dataset");
    EXPECT_EQ(ErrorOf([&] { ds->FieldByName(u"Nope"); }), u"T1: Field 'Nope' not found");
    EXPECT_EQ(ErrorOf([&] { ds->CreateBlobStream(ds->FieldByName(u"Id"), bmRead); }), u"T1: BLOB streams are not supported");
    EXPECT_EQ(ds->FieldValues(u"Id"), Variant::FromInt32(1));
    // Several names separated by semicolons give an array with one value per name, in the order
    // asked; the blank after the semicolon is ignored. A single name gives the plain value.
    Variant both = ds->FieldValues(u"Id; Qty");
    ASSERT_EQ(both.Items().size(), 2u);
    EXPECT_EQ(both.Items()[1], Variant::FromInt32(10));
}

TEST(DataSetLifetimeTest, OpenFailureAndDestruction) {
    auto ds = Numbered(3);
    LogEvents(*ds);
    ds->AfterOpen = [](TDataSet&) {};
    ds->BeforeOpen = [](TDataSet&) { throw EDatabaseError(u"not now"); };
    ds->Log.clear();
    EXPECT_EQ(ErrorOf([&] { ds->Open(); }), u"not now");
    // Refusing in BeforeOpen stops the opening before the fixture is called at all, so there is
    // nothing to undo and the dataset can be opened normally later.
    EXPECT_TRUE(ds->Log.empty());
    EXPECT_FALSE(ds->Active());
    ds->BeforeOpen = nullptr;
    ds->Open();
    ds->Log.clear();
    ds->Close();
    EXPECT_EQ(ds->Log, (Log{"BeforeClose", "InternalClose", "AfterClose"}));

    // Destroying a closed dataset calls no hook; an open one closes itself.
    Log log;
    {
        // Declared inside the block, after the outer log, so that its destructor runs at the
        // closing brace while the log still exists. The dataset's own log could not be examined
        // then, as it is destroyed along with it.
        TMemDataSet open;
        open.AddField(u"Id", ftInteger);
        open.Open();
        open.BeforeClose = [&](TDataSet&) { log.push_back("BeforeClose"); };
        open.AfterClose = [&](TDataSet&) { log.push_back("AfterClose"); };
    }
    EXPECT_EQ(log, (Log{"BeforeClose", "AfterClose"}));
    ds->Log.clear();
    ds.reset();
}

}  // namespace
