// The table page map: its table PFS pages, entries, searches for room, walks, record
// numbers, emptying and stream form, over a disk database.

#include "qrd/storage/tables/QRDTablePageMaps.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "qrd/storage/tables/QRDTablePageHold.h"
#include "tests/qrd/core/base/DatabaseDataDoubles.h"
#include "tests/qrd/storage/tables/TableStorageTestSupport.h"

namespace qrd {
namespace {

using tables_test::Bytes;
using tables_test::ErrorOf;

// Every map call in these tests runs as this one session, so what it reads back includes its own
// changes that have not yet been applied.
constexpr int32_t Session = 1;

// Gives the table a fixed id, 77. The map puts it as the object id into the header of each table
// PFS page, where AFirstPageFarIntoTheFileGetsEveryTablePFSPageAtOnce looks for it.
class TableDouble : public core_test::TTableDataDouble {
public:
    using core_test::TTableDataDouble::TTableDataDouble;
    int32_t GetTableID() override { return 77; }
};

// A disk database, a table over it and the table's page map.
struct MapFixture {
    // The page manager must be set on Data before the map is made: the map's constructor raises
    // 10502 for a database without one. The retries argument bounds how many table PFS pages a
    // search for room tries, so tests of the search order pass a small number.
    explicit MapFixture(int32_t retries = 100) {
        Data.SetPageManager(Db.Manager.get());
        Table = std::make_unique<TableDouble>(&Data, u"T");
        Maps = std::make_unique<TQRDTablePageMapsManager>(Table.get(), retries);
    }
    // The map was made with a plain pointer to the table, and the table with one to Data, so the
    // map goes first and the table second, while Data and Db still live.
    ~MapFixture() {
        Maps.reset();
        Table.reset();
    }
    // Adds a page of a kind and gives it back at once; answers its number.
    int32_t Add(TQRDTablePageType kind) {
        // AddPage hands the page over held. Its number is read before PutPage, because the page is
        // no longer the caller's after that.
        TQRDPage* page = Maps->AddPage(Session, kind);
        const int32_t pageNo = page->PageNo();
        Table->PutPage(page);
        return pageNo;
    }
    // The data of a table PFS page, as the session sees it.
    Bytes PFSData(int32_t index, uint16_t* pageType = nullptr, int32_t* objectId = nullptr) {
        // Items()[index] gives the file page of the table PFS page with that index. The bytes and
        // header fields are copied out while the page is held, so callers may keep the result
        // after the page is given back.
        TQRDPage* page = Table->GetPage(Session, Maps->Items()[static_cast<size_t>(index)].PageNo, dbstTablePFS,
                                        Table->TableState().TableState, true, false, false);
        Bytes data(page->PageData(), page->PageData() + page->PageDataSize());
        if (pageType != nullptr) *pageType = page->PageHeader().PageType();
        if (objectId != nullptr) *objectId = page->PageHeader().ObjectID();
        Table->PutPage(page);
        return data;
    }

    // Members are destroyed in reverse order, so the database declared first outlives the double,
    // the table and the map that use it.
    tables_test::OpenDatabase Db;
    core_test::TDatabaseDataDouble Data;
    std::unique_ptr<TableDouble> Table;
    std::unique_ptr<TQRDTablePageMapsManager> Maps;
};

// An entry takes two bytes for its value and two bits for its kind, so n entries need 2n + (n + 3)
// / 4 bytes. For 4096-byte pages that is 3622 + 453 = 4075 bytes for 1811 entries; for 1024-byte
// pages it is 890 + 112 = 1002 for 445.
TEST(TablePageMapsTest, EntriesPerTablePFSPageFollowThePageSize) {
    for (const auto& [pageSize, expected] : {std::pair<uint16_t, int>{4096, 1811}, {1024, 445}, {8192, 3631}}) {
        platform_test::TempFolder folder;
        TQRDDiskPageManager manager(TQRDLockParams{1000, 1});
        manager.CreateAndOpenDatabase(folder / "db.qrd", u"", 100, pageSize, 8, true);
        core_test::TDatabaseDataDouble data;
        data.SetPageManager(&manager);
        {
            // The inner block ends the map and the table before the database under them is closed.
            TableDouble table(&data, u"T");
            TQRDTablePageMapsManager maps(&table, 10);
            EXPECT_EQ(maps.PFSItemsPerPage(), expected) << pageSize;
        }
        manager.CloseDatabase();
    }
}

// Each call breaks the chain one link further on: no table at all, a table without a database,
// then a database that was never given a page manager. The separate codes tell a caller which link
// is missing.
TEST(TablePageMapsTest, MissingOwnersRaiseTheirCodes) {
    EXPECT_EQ(ErrorOf([] { TQRDTablePageMapsManager maps(nullptr, 1); }).Code, 10500);
    TableDouble orphan(nullptr, u"T");
    EXPECT_EQ(ErrorOf([&] { TQRDTablePageMapsManager maps(&orphan, 1); }).Code, 10501);
    core_test::TDatabaseDataDouble data;
    TableDouble table(&data, u"T");
    EXPECT_EQ(ErrorOf([&] { TQRDTablePageMapsManager maps(&table, 1); }).Code, 10502);
}

// With no table PFS page yet, counts are 0 and every walk or lookup answers -1 instead of raising,
// even for a page number such as 5 that the map does not cover. Empty on such a map changes
// nothing.
TEST(TablePageMapsTest, AnEmptyMap) {
    MapFixture f;
    auto& maps = *f.Maps;
    EXPECT_EQ(maps.GetRecordCount(), 0);
    EXPECT_EQ(maps.GetFirstRowBeginPageNo(Session), -1);
    EXPECT_EQ(maps.GetLastRowBeginPageNo(Session), -1);
    EXPECT_EQ(maps.GetNextRowBeginPageNo(Session, 5), -1);
    EXPECT_EQ(maps.GetPriorRowBeginPageNo(Session, 5), -1);
    EXPECT_EQ(maps.GetRecNoByRecordID(Session, {5, 0}), -1);
    EXPECT_EQ(maps.GetRecordIDByRecNo(Session, 0).PageNo, -1);
    maps.Empty(Session);
    EXPECT_EQ(maps.TablePFSPageCount(), 0);
    uint16_t value = 0;
    // The first request for room makes the map's first page. The value 0xFFFF tells the caller
    // that the page is new and has no entry value yet. PageCount is one more than the highest page
    // number, since entries are indexed by page number in the file and not by order of adding.
    TQRDPage* page = maps.GetPageForAddingNewData(Session, tptRowStart, 40, value);
    EXPECT_EQ(value, 0xFFFF);
    EXPECT_EQ(maps.PageCount(), page->PageNo() + 1);
    f.Table->PutPage(page);
}

// Entry p lies in table PFS page p / n at position p % n, so a high first page number needs all
// table PFS pages up to its own. With n = 1811, page 5000 would have index 2 and position 1378,
// and three table PFS pages must exist.
TEST(TablePageMapsTest, AFirstPageFarIntoTheFileGetsEveryTablePFSPageAtOnce) {
    MapFixture f;
    TQRDPageArray filler(0, 100, 10000);
    // These pages are added to the file past the table, which only pushes the number of the next
    // page up to at least 2n.
    f.Db.Manager->DirectAddPages(filler, 4997, true);
    const int32_t pageNo = f.Add(tptRowStart);
    const int32_t n = f.Maps->PFSItemsPerPage();
    ASSERT_GE(pageNo, 2 * n);
    EXPECT_EQ(f.Maps->TablePFSPageCount(), pageNo / n + 1);
    EXPECT_EQ(f.Maps->PageCount(), pageNo + 1);
    for (int32_t i = 0; i < f.Maps->TablePFSPageCount(); ++i) {
        uint16_t pageType = 0;
        int32_t objectId = 0;
        const Bytes data = f.PFSData(i, &pageType, &objectId);
        EXPECT_EQ(pageType, 13);
        EXPECT_EQ(objectId, 77);
        // The position of the new page's own entry, or -1 on the table PFS pages that do not hold
        // it, where the loop then checks all n entries.
        const int32_t own = i == pageNo / n ? pageNo % n : -1;
        for (int32_t j = 0; j < n; ++j)
            if (j != own) {
                // The AND of the two bytes is 0xFF only when both are, so one check covers the
                // whole unused value 0xFFFF.
                ASSERT_EQ(data[2 * j] & data[2 * j + 1], 0xFF) << i << " " << j;
            }
        // The kinds are zeros: the new page's own entry is a row start (kind 0).
        EXPECT_EQ(Bytes(data.begin() + 2 * n, data.begin() + 2 * n + (n + 3) / 4), Bytes((n + 3) / 4, 0));
    }

    // An entry of the third table PFS page.
    const int32_t entry = 2 * n + 5;
    // Position 5 on the third page: the value is at bytes 10 and 11, low byte first, so 300 =
    // 0x012C reads 2C 01. The kinds start at 2 * 1811 = 3622, four to a byte; 5 / 4 = 1 gives byte
    // 3623 and 5 % 4 = 1 gives a shift of 2 bits.
    f.Maps->SetPageType(Session, entry, tptVarchar);
    f.Maps->SetPageRecordCount(Session, entry, 300, tptVarchar);
    const Bytes third = f.PFSData(2);
    EXPECT_EQ(third[10], 0x2C);
    EXPECT_EQ(third[11], 0x01);
    EXPECT_EQ((third[3623] >> 2) & 3, 2);
    TQRDTablePageType kind;
    uint16_t value;
    f.Maps->GetPageTypeAndRecordCount(Session, entry, kind, value);
    EXPECT_EQ(kind, tptVarchar);
    EXPECT_EQ(value, 300);
    // The 300 belongs to a varchar page, and only values of row start pages count as records.
    EXPECT_EQ(f.Maps->GetRecordCount(), 0);
}

// The number in the message is the index of the table PFS page, not the page number passed in: 5n
// / n = 5, while the map has one. Each method raises its own code with the same text.
TEST(TablePageMapsTest, EntriesBeyondTheMapRaise) {
    MapFixture f;
    f.Add(tptRowStart);
    const int32_t beyond = f.Maps->PFSItemsPerPage() * 5;
    const std::string message = "Invalid PageNo = 5, Count = 1";
    EXPECT_EQ(ErrorOf([&] { f.Maps->SetPageType(Session, beyond, tptBLOB); }), tables_test::Error(10512, message));
    EXPECT_EQ(ErrorOf([&] { f.Maps->SetPageRecordCount(Session, beyond, 1, tptBLOB); }),
              tables_test::Error(10513, message));
    EXPECT_EQ(ErrorOf([&] { f.Maps->GetPageRecordCount(Session, beyond); }), tables_test::Error(10515, message));
}

// The item's record count follows the change of a row start entry, not the sum of the values
// written: 1 and then 3 gives 3, not 4. Varchar values leave it alone. RemovePage takes the page's
// records off again and sets its entry back to 0xFFFF.
TEST(TablePageMapsTest, RowStartValuesKeepTheItemCountInStep) {
    MapFixture f;
    const int32_t row = f.Add(tptRowStart);
    const int32_t varchar = f.Add(tptVarchar);
    f.Maps->SetPageRecordCount(Session, row, 1, tptRowStart);
    EXPECT_EQ(f.Maps->Items()[0].PageRecordCount, 1);
    f.Maps->SetPageRecordCount(Session, row, 3, tptRowStart);
    EXPECT_EQ(f.Maps->GetRecordCount(), 3);
    f.Maps->SetPageRecordCount(Session, varchar, 500, tptVarchar);
    EXPECT_EQ(f.Maps->GetRecordCount(), 3);
    f.Maps->RemovePage(Session, row, tptRowStart);
    EXPECT_EQ(f.Maps->GetRecordCount(), 0);
    EXPECT_EQ(f.Maps->GetPageRecordCount(Session, row), 0xFFFF);
    f.Maps->RemovePage(Session, varchar, tptVarchar);
    EXPECT_EQ(f.Maps->GetRecordCount(), 0);
}

// The value means different things by kind. For row starts it is the number of records, and there
// is room while it is below the size asked for, here the records a page may hold: 39 < 40 fits, 40
// does not. For varchar and BLOB pages it is the free bytes, and there is room when it is at least
// the size: 100 serves 100 but not 101.
TEST(TablePageMapsTest, PagesWithRoomAreOfferedAndFullOnesAreNot) {
    MapFixture f;
    const int32_t row = f.Add(tptRowStart);
    f.Maps->SetPageRecordCount(Session, row, 40, tptRowStart);
    const int32_t items = f.Add(tptVarchar);
    f.Maps->SetPageRecordCount(Session, items, 100, tptVarchar);
    uint16_t value = 0;
    // A page made by a search keeps the unused value until the caller writes one, and unused
    // entries are not offered. That is why the later request for 40 gets the first row page and
    // not this one.
    TQRDPage* page = f.Maps->GetPageForAddingNewData(Session, tptRowStart, 40, value);
    EXPECT_NE(page->PageNo(), row);
    EXPECT_EQ(value, 0xFFFF);
    f.Table->PutPage(page);
    page = f.Maps->GetPageForAddingNewData(Session, tptVarchar, 100, value);
    EXPECT_EQ(page->PageNo(), items);
    EXPECT_EQ(value, 100);
    f.Table->PutPage(page);
    page = f.Maps->GetPageForAddingNewData(Session, tptVarchar, 101, value);
    EXPECT_NE(page->PageNo(), items);
    f.Table->PutPage(page);
    f.Maps->SetPageRecordCount(Session, row, 39, tptRowStart);
    page = f.Maps->GetPageForAddingNewData(Session, tptRowStart, 40, value);
    EXPECT_EQ(page->PageNo(), row);
    EXPECT_EQ(value, 39);
    f.Table->PutPage(page);
}

// A search given a hold keeps the table PFS page there only when it is already among
// the session's changed pages; the count written through the hold then asks the cache
// for no page, and the entry and the item's record count are the same either way.
TEST(TablePageMapsTest, AChangedTablePFSPageFoundByTheSearchServesTheCountThatFollows) {
    struct Case {
        const char* Name;
        bool Applied;   // the session's changes written before the search
        bool Held;      // the table PFS page is kept in the hold
        int32_t Gets;   // the cache's page requests of the search and the count
    };
    // The search asks for the table PFS page and the row page, which makes 2. The count then costs
    // nothing if the hold has the table PFS page, and one more request if it has not.
    const Case cases[] = {{"changed by the session", false, true, 2}, {"written to the file", true, false, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MapFixture f;
        const int32_t row = f.Add(tptRowStart);
        f.Maps->SetPageRecordCount(Session, row, 3, tptRowStart);
        // Applying the changes takes the table PFS page out of the session's changed pages, so the
        // search finds it but does not leave it in the hold.
        if (c.Applied) f.Table->ApplyChanges(f.Table->TableState().TableState, dbstNone, 0);
        int32_t gets = 0;
        // Set only after the pages and counts are prepared, so that just the search and the count
        // are measured.
        f.Table->Cache()->SetPageOperationHook([&](TQRDCachePageOperation Operation, int32_t) {
            if (Operation == TQRDCachePageOperation::GetPage) ++gets;
        });
        uint16_t value = 0;
        {
            // The hold starts empty; the search fills it or leaves it so.
            TQRDTablePageHold mapPage(f.Table.get(), nullptr);
            TQRDTablePageHold page(f.Table.get(), f.Maps->GetPageForAddingNewData(Session, tptRowStart, 40, value,
                                                                                 &mapPage));
            EXPECT_EQ(page.Page()->PageNo(), row);
            EXPECT_EQ(value, 3);
            EXPECT_EQ(mapPage.Page() != nullptr, c.Held);
            page.Put();
            f.Maps->SetPageRecordCount(Session, row, 4, tptRowStart, &mapPage);
            // Without KeepMapPage the count empties the hold in both cases, so a caller that wants
            // the page for a further entry must ask for it to be kept.
            EXPECT_EQ(mapPage.Page(), nullptr);
        }
        // The hook refers to the local counter, and it must be gone before the reads below, which
        // would add their own page requests.
        f.Table->Cache()->SetPageOperationHook(nullptr);
        EXPECT_EQ(gets, c.Gets);
        EXPECT_EQ(f.Maps->GetPageRecordCount(Session, row), 4);
        EXPECT_EQ(f.Maps->GetRecordCount(), 4);
        // The entry is read once more after the changes are written, to show that the count made
        // through the hold reached the page itself and not just a copy.
        f.Table->ApplyChanges(f.Table->TableState().TableState, dbstNone, 0);
        EXPECT_EQ(f.Maps->GetPageRecordCount(Session, row), 4);
    }
}

// A hold kept for the next entries of one operation (a record's items and its row): a
// search whose table PFS page the hold has already reads it there, and a count written
// with KeepMapPage leaves its table PFS page in the hold (got for update when the hold
// had none). Entries, counts and the item's record count are those of plain requests.
TEST(TablePageMapsTest, AKeptTablePFSPageServesTheSearchesAndCountsThatFollow) {
    struct Case {
        const char* Name;
        bool Applied;             // the session's changes written before the searches
        int32_t FirstSearchGets;  // requests of the first search (table PFS page and room)
        int32_t FirstCountGets;   // requests of its count
    };
    // Both first searches cost 2 requests. The count after them costs 0 when the search left the
    // changed page in the hold, and 1 when the hold was empty and the page had to be got for
    // update.
    const Case cases[] = {{"changed by the session", false, 2, 0}, {"written to the file", true, 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MapFixture f;
        const int32_t row = f.Add(tptRowStart);
        const int32_t items = f.Add(tptVarchar);
        f.Maps->SetPageRecordCount(Session, row, 3, tptRowStart);
        f.Maps->SetPageRecordCount(Session, items, 500, tptVarchar);
        if (c.Applied) f.Table->ApplyChanges(f.Table->TableState().TableState, dbstNone, 0);
        int32_t gets = 0;
        f.Table->Cache()->SetPageOperationHook([&](TQRDCachePageOperation Operation, int32_t) {
            if (Operation == TQRDCachePageOperation::GetPage) ++gets;
        });
        uint16_t value = 0;
        {
            TQRDTablePageHold mapPage(f.Table.get(), nullptr);
            TQRDTablePageHold page(f.Table.get(),
                                   f.Maps->GetPageForAddingNewData(Session, tptVarchar, 100, value, &mapPage));
            EXPECT_EQ(page.Page()->PageNo(), items);
            EXPECT_EQ(value, 500);
            EXPECT_EQ(gets, c.FirstSearchGets);
            page.Put();
            f.Maps->SetPageRecordCount(Session, items, 400, tptVarchar, &mapPage, true);
            EXPECT_EQ(gets, c.FirstSearchGets + c.FirstCountGets);
            ASSERT_NE(mapPage.Page(), nullptr);
            // Whichever way the page came into the hold, it is now the map's one table PFS page,
            // ready for the row's search.
            EXPECT_EQ(mapPage.Page()->PageNo(), f.Maps->Items()[0].PageNo);
            gets = 0;
            page.Reset(f.Maps->GetPageForAddingNewData(Session, tptRowStart, 40, value, &mapPage));
            EXPECT_EQ(page.Page()->PageNo(), row);
            EXPECT_EQ(value, 3);
            EXPECT_EQ(gets, 1);  // the row page alone
            // A table PFS page read from the hold is still listed as searched, although it cost no
            // request.
            EXPECT_EQ(f.Maps->LastSearchedPFSPages(), std::vector<int32_t>{f.Maps->Items()[0].PageNo});
            page.Put();
            f.Maps->SetPageRecordCount(Session, row, 4, tptRowStart, &mapPage, true);
            EXPECT_EQ(gets, 1);
            EXPECT_NE(mapPage.Page(), nullptr);
            // Kept pages stay in the hold until someone puts them, so the operation gives its page
            // back here, after its last entry.
            mapPage.Put();
        }
        f.Table->Cache()->SetPageOperationHook(nullptr);
        EXPECT_EQ(f.Maps->GetPageRecordCount(Session, row), 4);
        EXPECT_EQ(f.Maps->GetPageRecordCount(Session, items), 400);
        EXPECT_EQ(f.Maps->GetRecordCount(), 4);
        f.Table->ApplyChanges(f.Table->TableState().TableState, dbstNone, 0);
        EXPECT_EQ(f.Maps->GetPageRecordCount(Session, row), 4);
        EXPECT_EQ(f.Maps->GetPageRecordCount(Session, items), 400);
    }
}

// The room search after earlier searches passed pages over: room that comes back on a
// page passed over (a delete, a smaller request) is found again, first page first.
TEST(TablePageMapsTest, RoomThatComesBackOnAnEarlierPageIsUsedFirst) {
    struct Row {
        const char* Case;
        TQRDTablePageType Kind;
        uint16_t FullValue;   // the first page's value while it has no room for Size
        uint16_t Size;        // of the first request, which takes the second page
        uint16_t FreedValue;  // 0: none; else the first page's value set afterwards
        uint16_t NextSize;    // of the second request, which takes the first page
    };
    // In the rows with a FreedValue the entry itself changes. In the other two the entry stays and
    // the request is easier: 10 free bytes serve 5 but not 50, and 40 records are below a limit of
    // 41 but not below 40.
    const Row rows[] = {
        {"bytes freed", tptVarchar, 10, 50, 80, 50},
        {"a smaller item", tptVarchar, 10, 50, 0, 5},
        {"BLOB bytes freed", tptBLOB, 0, 4000, 4000, 4000},
        {"a record deleted", tptRowStart, 40, 40, 39, 40},
        {"more records per page", tptRowStart, 40, 40, 0, 41},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Case);
        MapFixture f;
        const int32_t first = f.Add(row.Kind);
        const int32_t second = f.Add(row.Kind);
        // Room in the terms of each kind: no records on a row start page, 4000 free bytes on the
        // others.
        const uint16_t roomy = row.Kind == tptRowStart ? 0 : 4000;
        f.Maps->SetPageRecordCount(Session, first, row.FullValue, row.Kind);
        f.Maps->SetPageRecordCount(Session, second, roomy, row.Kind);
        uint16_t value = 0;
        // Nothing is written between the two searches, so the second must give the same page when
        // the first one has already been passed over.
        for (int repeat = 0; repeat < 2; ++repeat) {
            TQRDPage* page = f.Maps->GetPageForAddingNewData(Session, row.Kind, row.Size, value);
            EXPECT_EQ(page->PageNo(), second);
            f.Table->PutPage(page);
        }
        if (row.FreedValue != 0) f.Maps->SetPageRecordCount(Session, first, row.FreedValue, row.Kind);
        TQRDPage* page = f.Maps->GetPageForAddingNewData(Session, row.Kind, row.NextSize, value);
        EXPECT_EQ(page->PageNo(), first);
        EXPECT_EQ(value, row.FreedValue != 0 ? row.FreedValue : row.FullValue);
        f.Table->PutPage(page);
    }
}

// A cancelled change puts the table PFS pages back as they were and the map is read
// again: room the cancelled change had taken is offered again.
TEST(TablePageMapsTest, RoomTakenByACancelledChangeIsOfferedAgainAfterTheReload) {
    MapFixture f;
    const int32_t first = f.Add(tptVarchar);
    const int32_t second = f.Add(tptVarchar);
    f.Maps->SetPageRecordCount(Session, first, 100, tptVarchar);
    f.Maps->SetPageRecordCount(Session, second, 100, tptVarchar);
    f.Table->ApplyChanges(f.Table->TableState().TableState, dbstNone, 0);
    platform::TMemoryStream saved;
    // The stream is saved after ApplyChanges, so it describes the same state that CancelChanges
    // will return the table PFS pages to.
    f.Maps->SaveFileToStream(saved);

    f.Maps->SetPageRecordCount(Session, first, 0, tptVarchar);
    uint16_t value = 0;
    TQRDPage* page = f.Maps->GetPageForAddingNewData(Session, tptVarchar, 50, value);
    // The search has now passed over the first page, whose entry is 0. Anything the map remembers
    // from that must not outlive the cancel.
    EXPECT_EQ(page->PageNo(), second);
    f.Table->PutPage(page);
    // The cancel restores the pages before the map is loaded, so that the map is read again over
    // the old entries, where the first page has 100 bytes free.
    f.Table->CancelChanges();
    // Saving left the stream at its end, so it must be set back before it is read.
    saved.SetPosition(0);
    f.Maps->LoadFileFromStream(saved);
    page = f.Maps->GetPageForAddingNewData(Session, tptVarchar, 50, value);
    EXPECT_EQ(page->PageNo(), first);
    EXPECT_EQ(value, 100);
    f.Table->PutPage(page);
    f.Table->CancelChanges();
}

// Many searches, changes of entries and reloads against a plain scan of the table PFS
// page: every search offers the first entry of the kind with room, else a new page.
TEST(TablePageMapsTest, SearchesAgreeWithAPlainScanThroughChangesAndReloads) {
    MapFixture f;
    const TQRDTablePageType kinds[] = {tptRowStart, tptVarchar, tptBLOB};
    // A fixed seed makes the run the same each time, so a failing step can be repeated. The
    // generator takes the upper bits because the low bits of such a generator repeat after short
    // periods.
    uint32_t seed = 777;
    auto random = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // One value in eight is the unused mark; the others are 0 to 40 records or 0 to 299 free
    // bytes.
    auto randomValue = [&](TQRDTablePageType kind) {
        if (random(8) == 0) return QRDTablePageUnused;
        return static_cast<uint16_t>(kind == tptRowStart ? random(41) : random(300));
    };
    std::vector<int32_t> pages;
    for (int i = 0; i < 30; ++i) {
        const TQRDTablePageType kind = kinds[random(3)];
        pages.push_back(f.Add(kind));
        f.Maps->SetPageRecordCount(Session, pages.back(), randomValue(kind), kind);
    }
    const int32_t n = f.Maps->PFSItemsPerPage();
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        // The scan below reads only table PFS page 0, so it is a valid comparison only while the
        // map has no second one.
        ASSERT_EQ(f.Maps->TablePFSPageCount(), 1);
        // Of ten draws, three change an entry, one saves and reloads the map, and six search.
        const uint32_t op = random(10);
        if (op < 3) {
            const int32_t pageNo = pages[random(static_cast<uint32_t>(pages.size()))];
            TQRDTablePageType kind;
            uint16_t old;
            // The page's kind comes from the map, so the new value is drawn from the range of that
            // kind and written under it; the old value is not needed.
            f.Maps->GetPageTypeAndRecordCount(Session, pageNo, kind, old);
            f.Maps->SetPageRecordCount(Session, pageNo, randomValue(kind), kind);
            continue;
        }
        if (op == 3) {
            platform::TMemoryStream stream;
            f.Maps->SaveFileToStream(stream);
            stream.SetPosition(0);
            f.Maps->LoadFileFromStream(stream);
            continue;
        }
        const TQRDTablePageType kind = kinds[random(3)];
        // Row limits run from 20 to 40 and sizes from 1 to 300. As entries hold at most 299 bytes,
        // a size of 300 fits nowhere and asks for a new page.
        const auto size = static_cast<uint16_t>(kind == tptRowStart ? 20 + random(21) : 1 + random(300));
        const Bytes data = f.PFSData(0);
        int32_t expected = -1;
        // The scan stops at the first match, which is the page the search must give. It works on
        // the raw bytes, apart from the map's own reading of entries.
        for (int32_t j = 0; j < f.Maps->PageCount() && expected < 0; ++j) {
            const auto v = static_cast<uint16_t>(data[2 * j] | data[2 * j + 1] << 8);
            // For j = 6 this reads byte 2n + 1 and shifts it by 4 bits, then keeps two bits.
            const auto k = static_cast<TQRDTablePageType>(data[2 * n + j / 4] >> (2 * (j % 4)) & 3);
            if (v != QRDTablePageUnused && k == kind && (kind == tptRowStart ? v < size : v >= size)) expected = j;
        }
        uint16_t value = 0;
        TQRDPage* page = f.Maps->GetPageForAddingNewData(Session, kind, size, value);
        const int32_t pageNo = page->PageNo();
        f.Table->PutPage(page);
        if (expected >= 0) {
            EXPECT_EQ(pageNo, expected);
        } else {
            // With no page to offer the search must have added one, which joins the pages that
            // later steps may change.
            EXPECT_EQ(value, QRDTablePageUnused);
            pages.push_back(pageNo);
        }
        // The writer takes room on the page it got.
        f.Maps->SetPageRecordCount(Session, pageNo, randomValue(kind), kind);
    }
    f.Table->CancelChanges();
}

// The second row page is marked unused, so the count is 2 + 3 + 1 = 6 and the walks step from the
// first page to the third in both directions. Record numbers follow page order: 0 and 1 on the
// first page, 2 to 4 on the third, 5 on the fourth.
TEST(TablePageMapsTest, WalksAndRecordNumbers) {
    MapFixture f;
    std::vector<int32_t> rows;
    for (int i = 0; i < 4; ++i) rows.push_back(f.Add(tptRowStart));
    f.Add(tptVarchar);
    const uint16_t counts[] = {2, 0xFFFF, 3, 1};
    for (int i = 0; i < 4; ++i) f.Maps->SetPageRecordCount(Session, rows[i], counts[i], tptRowStart);
    EXPECT_EQ(f.Maps->GetRecordCount(), 6);
    EXPECT_EQ(f.Maps->GetFirstRowBeginPageNo(Session), rows[0]);
    EXPECT_EQ(f.Maps->GetLastRowBeginPageNo(Session), rows[3]);
    EXPECT_EQ(f.Maps->GetNextRowBeginPageNo(Session, rows[0]), rows[2]);
    EXPECT_EQ(f.Maps->GetPriorRowBeginPageNo(Session, rows[3]), rows[2]);
    EXPECT_EQ(f.Maps->GetPriorRowBeginPageNo(Session, rows[0]), -1);
    EXPECT_EQ(f.Maps->GetNextRowBeginPageNo(Session, rows[3]), -1);
    // A start far past the end of the map gives -1; the walks do not raise as the entry methods
    // do.
    EXPECT_EQ(f.Maps->GetPriorRowBeginPageNo(Session, f.Maps->PFSItemsPerPage() * 3), -1);
    EXPECT_EQ(f.Maps->GetRecordIDByRecNo(Session, 0), (TQRDRecordID{rows[0], 0}));
    EXPECT_EQ(f.Maps->GetRecordIDByRecNo(Session, 2), (TQRDRecordID{rows[2], 0}));
    EXPECT_EQ(f.Maps->GetRecordIDByRecNo(Session, 5), (TQRDRecordID{rows[3], 0}));
    // Numbers start at 0, so 6, the record count itself, is already past the last record.
    EXPECT_EQ(f.Maps->GetRecordIDByRecNo(Session, 6).PageNo, -1);
    // The answer is the number of the page's first record; the slot in the id is not added, so
    // {rows[2], 1} gives 2 and not 3.
    EXPECT_EQ(f.Maps->GetRecNoByRecordID(Session, {rows[2], 1}), 2);
    EXPECT_EQ(f.Maps->GetRecNoByRecordID(Session, {rows[3], 0}), 5);
}

TEST(TablePageMapsTest, ASequentialSearchReadsEveryTablePFSPageLastFirst) {
    MapFixture f(10);
    TQRDPageArray filler(0, 100, 10000);
    f.Db.Manager->DirectAddPages(filler, 4997, true);
    f.Add(tptRowStart);
    const int32_t n = f.Maps->TablePFSPageCount();
    ASSERT_GE(n, 3);
    uint16_t value;
    // The table has no BLOB page, so no table PFS page can end the search early and the list shows
    // the full order.
    f.Table->PutPage(f.Maps->GetPageForAddingNewData(Session, tptBLOB, 10, value));
    std::vector<int32_t> expected;
    for (int32_t i = n - 1; i >= 0; --i) expected.push_back(f.Maps->Items()[static_cast<size_t>(i)].PageNo);
    EXPECT_EQ(f.Maps->LastSearchedPFSPages(), expected);
}

TEST(TablePageMapsTest, ARandomSearchReadsTheLastThenSeededPicksAndARepeatUsesATry) {
    // With 2 tries and at least 3 table PFS pages the search cannot read them all: one try goes to
    // the last page and one to a random pick.
    MapFixture f(2);
    TQRDPageArray filler(0, 100, 10000);
    f.Db.Manager->DirectAddPages(filler, 4997, true);
    f.Add(tptRowStart);
    const int32_t n = f.Maps->TablePFSPageCount();
    ASSERT_GE(n, 3);
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        f.Maps->SeedRandomSearch(seed);
        // The standard fixes the output of std::mt19937 for a seed, so a second generator with the
        // same seed predicts the map's picks.
        std::mt19937 same(seed);
        std::vector<int32_t> expected{f.Maps->Items()[static_cast<size_t>(n - 1)].PageNo};
        // The draw is reduced by INT_MAX first and by n second, and both steps matter: with n = 3,
        // a draw of 2147483648 gives 1 and then 1, while n alone would give 2.
        const auto pick = static_cast<int32_t>((same() % static_cast<uint32_t>(INT_MAX)) % static_cast<uint32_t>(n));
        // A pick of the last page again uses up the try without a second read, so the list then
        // has one page.
        if (pick != n - 1) expected.push_back(f.Maps->Items()[static_cast<size_t>(pick)].PageNo);
        uint16_t value;
        f.Table->PutPage(f.Maps->GetPageForAddingNewData(Session, tptBLOB, 4000, value));
        EXPECT_EQ(f.Maps->LastSearchedPFSPages(), expected) << seed;
        // Each search adds a BLOB page, which can bring a further table PFS page. Both n and the
        // expected last page would then be out of date, so the loop ends.
        if (f.Maps->TablePFSPageCount() != n) break;
    }
}

// The generator is seeded at the first random pick, with the seed taken when the maps
// were made: maps made later (which take the next seeds) do not change the picks.
TEST(TablePageMapsTest, TheFirstRandomPickUsesTheSeedTakenWhenTheMapsWereMade) {
    MapFixture f(2);
    const uint32_t seed = f.Maps->RandomSearchSeed();
    // Only made to take the next seed. It must exist before the first search of f.Maps, since that
    // search is where a changed seed would show.
    TQRDTablePageMapsManager later(f.Table.get(), 2);
    EXPECT_NE(later.RandomSearchSeed(), seed);
    TQRDPageArray filler(0, 100, 10000);
    f.Db.Manager->DirectAddPages(filler, 4997, true);
    f.Add(tptRowStart);
    const int32_t n = f.Maps->TablePFSPageCount();
    ASSERT_GE(n, 3);
    // Made once, outside the loop: the map is not seeded again between searches, so each search
    // takes the next draw of the same sequence.
    std::mt19937 same(seed);
    for (int search = 0; search < 5 && f.Maps->TablePFSPageCount() == n; ++search) {
        std::vector<int32_t> expected{f.Maps->Items()[static_cast<size_t>(n - 1)].PageNo};
        const auto pick = static_cast<int32_t>((same() % static_cast<uint32_t>(INT_MAX)) % static_cast<uint32_t>(n));
        if (pick != n - 1) expected.push_back(f.Maps->Items()[static_cast<size_t>(pick)].PageNo);
        uint16_t value;
        f.Table->PutPage(f.Maps->GetPageForAddingNewData(Session, tptBLOB, 4000, value));
        EXPECT_EQ(f.Maps->LastSearchedPFSPages(), expected) << search;
    }
}

// The 16 bytes are two 32-bit numbers followed by one 8-byte item for the single table PFS page.
TEST(TablePageMapsTest, TheStreamFormRoundTripsAndIsCheckedWhenRead) {
    MapFixture f;
    const int32_t first = f.Add(tptRowStart);
    for (int i = 0; i < 2; ++i) f.Add(tptRowStart);
    f.Maps->SetPageRecordCount(Session, first, 7, tptRowStart);
    platform::TMemoryStream stream;
    f.Maps->SaveFileToStream(stream);
    const Bytes saved = core_test::Content(stream);
    ASSERT_EQ(saved.size(), 16u);
    TQRDTablePageMapsManager other(f.Table.get(), 10);
    stream.SetPosition(0);
    other.LoadFileFromStream(stream);
    EXPECT_EQ(other.PageCount(), f.Maps->PageCount());
    EXPECT_EQ(other.TablePFSPageCount(), 1);
    EXPECT_EQ(other.Items(), f.Maps->Items());

    Bytes tooMany = saved;
    // Byte 4 is the low byte of the item count: it now says 5 where the stream carries one item.
    tooMany[4] = 5;
    core_test::Fill(stream, tooMany);
    EXPECT_EQ(ErrorOf([&] { other.LoadFileFromStream(stream); }).Code, 11774);
    Bytes beyond = saved;
    // The low three bytes of the item's page number become FF, which makes 16777215, a positive
    // number far past the end of the file.
    beyond[8] = 0xFF;
    beyond[9] = 0xFF;
    beyond[10] = 0xFF;
    core_test::Fill(stream, beyond);
    EXPECT_EQ(ErrorOf([&] { other.LoadFileFromStream(stream); }).Code, 11775);
    Bytes negative = saved;
    // The top bit of byte 3 is the sign of the first number, so it turns negative.
    negative[3] = 0x80;
    core_test::Fill(stream, negative);
    EXPECT_EQ(ErrorOf([&] { other.LoadFileFromStream(stream); }).Code, 11773);
    // Three refused loads have left the items from the good load in place, so a load must check
    // the stream before it replaces anything.
    EXPECT_EQ(other.Items(), f.Maps->Items());
}

// Three row pages and the one table PFS page make the 4 pages in use. Empty has to give back the
// table PFS page too, and after it the map is again like one that never had a page.
TEST(TablePageMapsTest, EmptyGivesBackEveryPage) {
    MapFixture f;
    const int32_t used = f.Db.PagesInUse();
    for (int i = 0; i < 3; ++i) f.Maps->SetPageRecordCount(Session, f.Add(tptRowStart), 1, tptRowStart);
    f.Table->ApplyChanges(f.Table->TableState().TableState, dbstNone, 0);
    EXPECT_EQ(f.Db.PagesInUse(), used + 4);
    f.Maps->Empty(Session);
    f.Table->ApplyChanges(f.Table->TableState().TableState, dbstNone, 0);
    EXPECT_EQ(f.Db.PagesInUse(), used);
    EXPECT_EQ(f.Maps->TablePFSPageCount(), 0);
    EXPECT_EQ(f.Maps->PageCount(), 0);
    EXPECT_EQ(f.Maps->GetRecordCount(), 0);
}

TEST(TablePageMapsTest, AFailedInitialisationOfANewTablePFSPageLeavesTheMapAsItWas) {
    MapFixture f;
    f.Add(tptRowStart);
    // Applied now, so that the CancelChanges at the end undoes only the failed addition.
    f.Table->ApplyChanges(f.Table->TableState().TableState, dbstNone, 0);
    const int32_t used = f.Db.PagesInUse();
    const auto items = f.Maps->Items();
    const int32_t pageCount = f.Maps->PageCount();
    TQRDPageArray filler(0, 100, 10000);
    // Moves the next page number past 4000. With 1811 entries to a page that is index 2, so two
    // new table PFS pages are needed and the failure comes when one of them has already been
    // prepared.
    f.Db.Manager->DirectAddPages(filler, 4000, true);
    // The second page got for the new table PFS pages fails.
    int32_t gets = 0;
    f.Table->Cache()->SetPageOperationHook([&](TQRDCachePageOperation Operation, int32_t) {
        // The test for exactly 2 is true once, so page requests made after the failure, while the
        // map undoes its work, go through.
        if (Operation == TQRDCachePageOperation::GetPage && ++gets == 2) RaiseQRDErrorText(99999, u"no page");
    });
    EXPECT_EQ(ErrorOf([&] { f.Add(tptRowStart); }).Code, 99999);
    f.Table->Cache()->SetPageOperationHook(nullptr);
    EXPECT_EQ(f.Maps->Items(), items);
    EXPECT_EQ(f.Maps->PageCount(), pageCount);
    f.Table->CancelChanges();
    // The count in used was taken before the filler was added, so the filler must go before the
    // two are compared. Equal counts show that the failed addition kept no page.
    f.Db.Manager->DirectRemovePages(filler, 0);
    EXPECT_EQ(f.Db.PagesInUse(), used);
}

}  // namespace
}  // namespace qrd
