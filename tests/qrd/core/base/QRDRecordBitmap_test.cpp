/*
 * These tests pin down the record bitmap, a list of record ids that is filled by showing records,
 * read by record number or by stepping, and emptied by deactivation. The list tracks whether its
 * ids are still ascending: that flag decides whether a duplicate is refused, and lookups must give
 * the same answers with or without it. Navigation keeps no position of its own, since the caller's
 * navigation info carries the current id from call to call. Storage sizing is a separate call made
 * before a fill, and emptying a list may keep its storage. Table data and record managers are
 * doubles, and errors are compared by code and text.
 */
#include "qrd/core/base/QRDRecordBitmap.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "tests/qrd/core/base/CoreTestSupport.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/core/base/ManagerDoubles.h"

namespace qrd {
namespace {

using core_test::Error;
using core_test::ErrorOf;

TEST(QRDRecordBitmap, ANilTableDataIsRefused) {
    EXPECT_EQ(ErrorOf([] { TQRDRecordBitmap bitmap(nullptr); }), Error(10425, "Nil pointer occured"));
}

TEST(QRDRecordBitmap, ANewBitmapIsInactiveWithAnEmptySortedList) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");
    TQRDRecordBitmap bitmap(&tableData);
    EXPECT_EQ(bitmap.TableData(), &tableData);
    EXPECT_FALSE(bitmap.Active());
    EXPECT_FALSE(bitmap.Indexed());
    EXPECT_FALSE(bitmap.Distinct());
    ASSERT_NE(bitmap.VisibleRecords(), nullptr);
    EXPECT_EQ(bitmap.VisibleRecords()->ItemCount, 0);
    EXPECT_TRUE(bitmap.VisibleRecords()->Sorted);
    // These hold from construction until PrepareBitmapForActivation replaces both with values
    // taken from the record count.
    EXPECT_EQ(bitmap.VisibleRecords()->AllocBy, 100);
    EXPECT_EQ(bitmap.VisibleRecords()->MaxAllocBy, 10);
    bitmap.SetIndexed(true);
    bitmap.SetDistinct(true);
    EXPECT_TRUE(bitmap.Indexed());
    EXPECT_TRUE(bitmap.Distinct());
}

// The list orders its ids as the table's kind does.
TEST(QRDRecordBitmap, TheListTakesTheTablesKind) {
    core_test::TDatabaseDataDouble data;
    for (const bool inMemory : {false, true}) {
        for (const bool temporary : {false, true}) {
            core_test::TTableDataDouble tableData(&data, u"T");
            // The kind has to be set before the bitmap is built, because the list is checked
            // straight after construction with no later call that could pass the kind on.
            tableData.SetKind(inMemory, temporary);
            TQRDRecordBitmap bitmap(&tableData);
            EXPECT_EQ(bitmap.VisibleRecords()->InMemory, inMemory);
            EXPECT_EQ(bitmap.VisibleRecords()->Temporary, temporary);
        }
    }
}

// A table data over a record manager whose count a test sets.
class TCountedTableData : public core_test::TTableDataDouble {
public:
    TCountedTableData(TQRDDatabaseData* DatabaseData, int64_t RecordCount)
        : core_test::TTableDataDouble(DatabaseData, u"T") {
        auto manager = std::make_unique<core_test::TRecordManagerDouble>(16);
        // The count goes in before the move, since the local pointer is empty once FRecordManager
        // owns the manager.
        manager->SetRecordCount(RecordCount);
        FRecordManager = std::move(manager);
    }
};

class RecordBitmapTest : public testing::Test {
protected:
    // A bitmap showing the ids (page i, item 0) for each i.
    void ShowAll(const std::vector<int32_t>& Pages) {
        // Ids go to the end in the order given, so a vector that is not ascending leaves the list
        // unsorted, and a repeated page is refused only while the list is still sorted.
        for (int32_t page : Pages) bitmap.ShowRecord({page, 0});
    }

    // Declaration order matters here: the table data takes the address of the database data and
    // the bitmap that of the table data, so each must be built after, and destroyed before, the
    // one it points to.
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData{&data, u"T"};
    TQRDRecordBitmap bitmap{&tableData};
};

TEST_F(RecordBitmapTest, AscendingIdsKeepTheListSortedAndASmallerOneUnsortsIt) {
    std::vector<int32_t> pages;
    // The pages are 3, 6, ... 36, which leaves gaps so that an id such as 4 can be looked up and
    // missed between two present ones.
    for (int32_t i = 1; i <= 12; ++i) pages.push_back(i * 3);
    ShowAll(pages);
    EXPECT_TRUE(bitmap.VisibleRecords()->Sorted);
    EXPECT_EQ(bitmap.VisibleRecords()->MaxRecordID, (TQRDRecordID{36, 0}));
    EXPECT_EQ(bitmap.GetRecordCount(), 12);
    for (size_t i = 0; i < pages.size(); ++i)  // more than 10 items: binary search
        EXPECT_EQ(bitmap.GetRecNoByRecordID({pages[i], 0}), static_cast<int64_t>(i) + 1);
    EXPECT_EQ(bitmap.GetRecNoByRecordID({4, 0}), -1);

    // Page 4 is below the current maximum of 36, so it is appended as record 13 instead of being
    // put between 3 and 6, and the list stops being sorted.
    bitmap.ShowRecord({4, 0});
    EXPECT_FALSE(bitmap.VisibleRecords()->Sorted);
    EXPECT_EQ(bitmap.GetRecNoByRecordID({4, 0}), 13);
    // The twelve older ids must still be found at their old numbers, although the ascending order
    // a binary search needs is gone.
    for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(bitmap.GetRecNoByRecordID({pages[i], 0}), int64_t(i) + 1);
    // An unsorted list takes any id without a check.
    bitmap.ShowRecord({4, 0});
    EXPECT_EQ(bitmap.GetRecordCount(), 14);
}

TEST_F(RecordBitmapTest, ErrorsOfShowHideInsertAndNumbers) {
    bitmap.ShowRecord({2, 0});
    // The list is still sorted here, and this is the state in which a repeated id is detected.
    EXPECT_EQ(ErrorOf([&] { bitmap.ShowRecord({2, 0}); }),
              Error(11328, "Error adding record to record map - duplicate record ID = 2 0"));
    bitmap.ShowRecord({3, 0});
    bitmap.ShowRecord({5, 1});
    EXPECT_EQ(ErrorOf([&] { bitmap.HideRecord({4, 7}); }),
              Error(11327, "Record does not exist, ID = 4, 7. Probably it was deleted by other sessions or by the "
                           "transaction Rollback."));
    TQRDRecordID id{9, 0};
    // Neither place flag is set, so {4, 7} is the record to insert after. When it is missing the
    // text is the same as for hiding, and only the code, 11332 instead of 11327, tells the two
    // apart.
    EXPECT_EQ(ErrorOf([&] { bitmap.InsertVisibleRecord(id, {4, 7}, false, false); }),
              Error(11332, "Record does not exist, ID = 4, 7. Probably it was deleted by other sessions or by the "
                           "transaction Rollback."));
    // Record numbers start at 1 while the error reports the item number counted from 0, so record
    // 0 is reported as item -1 and record 4 as item 3 of a list whose last item is 2.
    EXPECT_EQ(ErrorOf([&] { bitmap.GetRecordIDByRecNo(0); }),
              Error(11326, "Invalid item number - ItemNo = -1, ItemCount = 3"));
    EXPECT_EQ(ErrorOf([&] { bitmap.GetRecordIDByRecNo(4); }),
              Error(11326, "Invalid item number - ItemNo = 3, ItemCount = 3"));
    EXPECT_EQ(bitmap.GetRecordIDByRecNo(3), (TQRDRecordID{5, 1}));
    // None of the refused calls above may have added or removed an id.
    EXPECT_EQ(bitmap.GetRecordCount(), 3);
}

TEST_F(RecordBitmapTest, HideAndInsertPlaceIdsWhereAsked) {
    ShowAll({1, 2, 3});
    bitmap.HideRecord({2, 0});
    EXPECT_EQ(bitmap.GetRecordCount(), 2);
    EXPECT_EQ(bitmap.GetRecNoByRecordID({2, 0}), -1);
    TQRDRecordID first{7, 0}, last{8, 0}, after{9, 0};
    // The first flag puts the id at the front and the second at the end; with both false it goes
    // right after the id in the second argument. Starting from 1, 3 the list becomes 7, 1, 3, then
    // 7, 1, 3, 8, then 7, 1, 9, 3, 8.
    bitmap.InsertVisibleRecord(first, {}, true, false);
    EXPECT_FALSE(bitmap.VisibleRecords()->Sorted);
    bitmap.InsertVisibleRecord(last, {}, false, true);
    bitmap.InsertVisibleRecord(after, {1, 0}, false, false);
    const std::vector<TQRDRecordID> expected{{7, 0}, {1, 0}, {9, 0}, {3, 0}, {8, 0}};
    ASSERT_EQ(bitmap.GetRecordCount(), 5);
    for (int64_t recNo = 1; recNo <= 5; ++recNo) EXPECT_EQ(bitmap.GetRecordIDByRecNo(recNo), expected[recNo - 1]);
    bitmap.ClearVisibleRecords();
    EXPECT_EQ(bitmap.GetRecordCount(), 0);
    // Clearing also restores the sorted flag, so the next fill starts with duplicate checks again.
    EXPECT_TRUE(bitmap.VisibleRecords()->Sorted);
}

TEST_F(RecordBitmapTest, GetRecordNavigatesTheListByPositionAndMode) {
    TQRDNavigationInfo info;
    info.GetRecordMode = grmNext;
    bitmap.GetRecord(info);
    EXPECT_EQ(info.GetRecordResult, grrError);  // inactive
    bitmap.SetActive(true);
    bitmap.GetRecord(info);
    EXPECT_EQ(info.GetRecordResult, grrEOF);  // empty
    // The ids are deliberately not ascending, so the steps below show that navigation follows list
    // order and not id order.
    ShowAll({4, 2, 9});

    info = {};
    info.FirstPosition = true;
    info.GetRecordMode = grmNext;
    std::vector<int32_t> seen;
    // Three ids need a fourth step, which must end the loop with grrEOF.
    for (int step = 0; step < 4; ++step) {
        bitmap.GetRecord(info);
        if (info.GetRecordResult != grrOK) break;
        seen.push_back(info.RecordID.PageNo);
        // GetRecord leaves the position flags alone, so the caller must clear this one; otherwise
        // every step would start again in front of the first record.
        info.FirstPosition = false;
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{4, 2, 9}));
    EXPECT_EQ(info.GetRecordResult, grrEOF);

    struct Case {
        bool First, Last;
        int32_t Current;
        TQRDGetRecordMode Mode;
        TQRDGetRecordResult Result;
        int32_t Page;  // the id given on grrOK
    };
    // The first position lies before record 1 and the last position behind the final record, so
    // neither has a current record, and moving further outward gives grrBOF or grrEOF. Moving back
    // from the last position gives 9. Page 5 is not in the list, so asking for it as the current
    // record is an error.
    const Case cases[] = {
        {true, false, 0, grmCurrent, grrError, 0}, {true, false, 0, grmPrior, grrBOF, 0},
        {false, true, 0, grmCurrent, grrError, 0}, {false, true, 0, grmNext, grrEOF, 0},
        {false, true, 0, grmPrior, grrOK, 9},      {false, false, 2, grmCurrent, grrOK, 2},
        {false, false, 2, grmNext, grrOK, 9},      {false, false, 2, grmPrior, grrOK, 4},
        {false, false, 4, grmPrior, grrBOF, 0},    {false, false, 9, grmNext, grrEOF, 0},
        {false, false, 5, grmCurrent, grrError, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.First << c.Last << " " << c.Current << " " << int(c.Mode));
        TQRDNavigationInfo nav;
        nav.FirstPosition = c.First;
        nav.LastPosition = c.Last;
        nav.RecordID = {c.Current, 0};
        nav.GetRecordMode = c.Mode;
        // No row expects this value, so a call that leaves the result unset fails the check.
        nav.GetRecordResult = grrReloadCache;
        bitmap.GetRecord(nav);
        EXPECT_EQ(nav.GetRecordResult, c.Result);
        if (c.Result == grrOK) {
            EXPECT_EQ(nav.RecordID, (TQRDRecordID{c.Page, 0}));
        }
        EXPECT_EQ(nav.FirstPosition, c.First);  // only the id and the result change
        EXPECT_EQ(nav.LastPosition, c.Last);
    }
}

// Stepping through a list in index order while records are shown and hidden between
// the steps: each step goes on from where the current record stands now.
TEST_F(RecordBitmapTest, GetRecordStepsFromTheCurrentRecordWhereverTheListMovedIt) {
    bitmap.SetActive(true);
    ShowAll({20, 5, 31, 7, 12, 40, 3});
    ASSERT_FALSE(bitmap.VisibleRecords()->Sorted);
    TQRDRecordID shown{99, 0}, added{77, 0}, after{31, 0};
    TQRDNavigationInfo info;
    info.FirstPosition = true;
    // Folds both outcomes into one number: the page on success, otherwise the result negated. The
    // pages used here are positive, so the two cannot be confused.
    auto step = [&](TQRDGetRecordMode Mode) {
        info.GetRecordMode = Mode;
        bitmap.GetRecord(info);
        info.FirstPosition = false;
        return info.GetRecordResult == grrOK ? info.RecordID.PageNo : -static_cast<int32_t>(info.GetRecordResult);
    };
    struct Case {
        const char* Change;
        std::function<void()> Apply;
        TQRDGetRecordMode Mode;
        int32_t Page;  // the page given, or minus the result
    };
    // The rows share one list and one navigation info, so their order matters. Showing 99 in front
    // moves 5 from second to third place, yet the next step must still give 31; a remembered index
    // would give 5 again. After the tail is hidden the list is 20, 31, 77: the step to grrEOF
    // leaves 77 as the current id, which is why going back gives 31 and then 20.
    const Case cases[] = {
        {"first", [] {}, grmNext, 20},
        {"next", [] {}, grmNext, 5},
        {"a record shown in front", [&] { bitmap.InsertVisibleRecord(shown, {}, true, false); }, grmNext, 31},
        {"the record in front hidden", [&] { bitmap.HideRecord({99, 0}); }, grmNext, 7},
        {"the record behind hidden", [&] { bitmap.HideRecord({5, 0}); }, grmPrior, 31},
        {"a record shown after the current one", [&] { bitmap.InsertVisibleRecord(added, after, false, false); },
         grmNext, 77},
        {"current again", [] {}, grmCurrent, 77},
        {"the list's tail hidden", [&] {
             for (const int32_t page : {7, 12, 40, 3}) bitmap.HideRecord({page, 0});
         },
         grmNext, -static_cast<int32_t>(grrEOF)},
        {"back", [] {}, grmPrior, 31},
        {"back", [] {}, grmPrior, 20},
        {"back past the first", [] {}, grmPrior, -static_cast<int32_t>(grrBOF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Change);
        c.Apply();
        EXPECT_EQ(step(c.Mode), c.Page);
    }
}

TEST_F(RecordBitmapTest, ActivationAndDistinctMode) {
    bitmap.SetActive(true);
    bitmap.SetDistinct(true);
    // In distinct mode the question has a side effect: an id not yet in the list is added and
    // reported as visible.
    EXPECT_TRUE(bitmap.IsRecordVisible({5, 0}));
    EXPECT_EQ(bitmap.GetRecordCount(), 1);  // the new id is appended
    EXPECT_TRUE(bitmap.IsRecordVisible({6, 0}));
    EXPECT_EQ(bitmap.GetRecNoByRecordID({6, 0}), 2);
    bitmap.SetDistinct(false);
    EXPECT_TRUE(bitmap.IsRecordVisible({5, 0}));
    // With distinct mode off this is a plain lookup, so page 7 is not found and the count stays at
    // 2.
    EXPECT_FALSE(bitmap.IsRecordVisible({7, 0}));
    EXPECT_EQ(bitmap.GetRecordCount(), 2);

    // Activating clears the distinct mode; deactivating empties the list.
    bitmap.SetDistinct(true);
    // The bitmap is already active, and setting it again must still clear distinct mode while
    // keeping both ids.
    bitmap.SetActive(true);
    EXPECT_FALSE(bitmap.Distinct());
    EXPECT_EQ(bitmap.GetRecordCount(), 2);
    // Page 1 after 5 and 6 unsorts the list, so the sorted flag checked after deactivation must
    // have been reset by it.
    bitmap.ShowRecord({1, 0});
    EXPECT_FALSE(bitmap.VisibleRecords()->Sorted);
    bitmap.SetDistinct(true);
    bitmap.SetActive(false);
    EXPECT_FALSE(bitmap.Active());
    EXPECT_FALSE(bitmap.Distinct());
    EXPECT_EQ(bitmap.GetRecordCount(), 0);
    EXPECT_TRUE(bitmap.VisibleRecords()->Sorted);
}

TEST(QRDRecordBitmap, PreparingForActivationSizesTheListByTheRecordCount) {
    struct Case {
        int64_t RecordCount;
        int32_t AllocBy, MaxAllocBy;
    };
    // The expected values fit a step of a thousandth of the count, at least 10, and a bound of a
    // tenth, at least 1000: 50000 records give 50 and 5000, while 9 records fall back to both
    // minimums.
    const Case cases[] = {{0, 10, 1000}, {50000, 50, 5000}, {10000000, 10000, 1000000}, {9, 10, 1000}};
    core_test::TDatabaseDataDouble data;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.RecordCount);
        TCountedTableData tableData(&data, c.RecordCount);
        TQRDRecordBitmap bitmap(&tableData);
        bitmap.PrepareBitmapForActivation();
        EXPECT_EQ(bitmap.VisibleRecords()->AllocBy, c.AllocBy);
        EXPECT_EQ(bitmap.VisibleRecords()->MaxAllocBy, c.MaxAllocBy);
    }
    // Without a record manager the table has no record.
    core_test::TTableDataDouble bare(&data, u"T");
    TQRDRecordBitmap bitmap(&bare);
    bitmap.PrepareBitmapForActivation();
    EXPECT_EQ(bitmap.VisibleRecords()->MaxAllocBy, 1000);
}

// A join that looks its rows up through a range empties and fills one bitmap per outer
// row: the emptied bitmap keeps its storage for the next fill, unless it grew past
// the bound, and the next fill holds only its own ids.
TEST(QRDRecordBitmap, AnEmptiedBitmapKeepsModestStorageForItsNextFill) {
    core_test::TDatabaseDataDouble data;
    TCountedTableData tableData(&data, 4000000);
    TQRDRecordBitmap bitmap(&tableData);
    // This reference is used across all refills, so the test relies on the bitmap keeping the same
    // list object when it is emptied.
    const TQRDRecordIDArray& list = *bitmap.VisibleRecords();
    for (int32_t fill = 0; fill < 3; ++fill) {
        SCOPED_TRACE(fill);
        bitmap.SetActive(false);
        EXPECT_EQ(bitmap.GetRecordCount(), 0);
        EXPECT_TRUE(list.Sorted);
        if (fill > 0) {
            EXPECT_GT(list.AllocItemCount, 0);
        }
        // Taken after emptying and before preparing, so neither the preparation nor the smaller
        // fill that follows may change the allocation.
        const int32_t storage = list.AllocItemCount;
        bitmap.PrepareBitmapForActivation();
        // The fills show pages 10 to 1, then 10 to 2, then 10 to 3. Each one is shorter than the
        // last, so ids left over from an earlier fill would show up in the count.
        for (int32_t page = 10 - fill; page > 0; --page) bitmap.ShowRecord({page + fill, 0});
        bitmap.SetActive(true);
        if (fill > 0) {
            EXPECT_EQ(list.AllocItemCount, storage);
        }
        EXPECT_EQ(bitmap.GetRecordCount(), 10 - fill);
        EXPECT_EQ(bitmap.GetRecordIDByRecNo(1), (TQRDRecordID{10, 0}));
    }
    bitmap.SetActive(false);
    bitmap.PrepareBitmapForActivation();
    // One id more than the bound, so emptying must release the storage instead of keeping it.
    for (int32_t page = 1; page <= TQRDRecordBitmap::KeptStorageItems + 1; ++page) bitmap.ShowRecord({page, 0});
    bitmap.SetActive(false);
    EXPECT_EQ(list.AllocItemCount, 0);
    EXPECT_EQ(bitmap.GetRecordCount(), 0);
}

// In-memory tables order their ids by page number alone.
TEST(QRDRecordBitmap, AnInMemoryTableComparesIdsByPageAlone) {
    core_test::TDatabaseDataDouble data;
    core_test::TTableDataDouble tableData(&data, u"T");
    tableData.SetKind(true, false);
    TQRDRecordBitmap bitmap(&tableData);
    bitmap.ShowRecord({1, 0});
    // Items 0 and 5 of page 1 count as the same record here, and the message names the id that was
    // refused, not the one already in the list.
    EXPECT_EQ(ErrorOf([&] { bitmap.ShowRecord({1, 5}); }),
              Error(11328, "Error adding record to record map - duplicate record ID = 1 5"));
}

}  // namespace
}  // namespace qrd
