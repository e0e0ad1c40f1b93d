// Table page maps: the table PFS pages and their slots, new ranges, the search for room,
// the row-start walks and record numbers, loaded maps and damaged table PFS pages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/tables/RecordFixture.h"

namespace qr4_tables_test {
namespace {

using qr4::test_support::Raised;
using qr4::TQR4TablePageMapsManager;

const std::vector<FieldSpec> OneInteger = {{"ID", qr4::bftSignedInt32, 0}};

class TablePageMapsTest : public ::testing::Test {
protected:
    void SetUp() override { F.Open(OneInteger); }

    TQR4TablePageMapsManager& Maps() { return F.Maps(); }

    // A new page of the file, given back at once.
    int32_t NewFilePage() {
        qr4::TQR4HeldPage page(F.Pages(), F.Pages()->AddPage(F.S));
        return page->PageNo();
    }

    // Hand-made ranges: Count table PFS pages made directly, registered with the map file,
    // PageCount Count * N (every slot of the last range in use).
    std::vector<int32_t> MakeRanges(int32_t Count) {
        std::vector<int32_t> pages;
        for (int32_t r = 0; r < Count; ++r) {
            qr4::TQR4HeldPage page(F.Pages(), F.Pages()->AddPage(F.S));
            qr4::TQR4DiskPageHeader header = page->PageHeader();
            header.PageType = qr4::PageTypeIDTablePFS;
            header.ObjectID = F.Owner.ID;
            page->SetPageHeader(header);
            std::memset(page.Data(), 0xFF, size_t{2} * Maps().PFSItemsPerPage());
            pages.push_back(page->PageNo());
            Maps().TablePFSMapFile().AddPage(F.S, page->PageNo());
        }
        Maps().TablePFSMapFile().PageCount = Count * Maps().PFSItemsPerPage();
        return pages;
    }

    void SetSlot(int32_t PageNo, qr4::TQR4TablePageType Type, uint16_t Value) {
        Maps().SetTablePageType(F.S, PageNo, Type);
        Maps().SetPageRecordCount(F.S, PageNo, Value, Type);
    }

    // Writes page PageNo's header type and owner as the session's change.
    void SetPageHeader(int32_t PageNo, uint16_t Type, int32_t ObjectID) {
        qr4::TQR4HeldPage page(F.Pages(), F.Pages()->GetPage(F.S, PageNo));
        qr4::TQR4DiskPageHeader header = page->PageHeader();
        header.PageType = Type;
        header.ObjectID = ObjectID;
        page->SetIsDirty(true);
        page->SetPageHeader(header);
    }

    // The table PFS page reads that the hook logged.
    std::vector<int32_t> PFSReads(const qr4::TQR4PageOperationHook& Hook, const std::vector<int32_t>& PFSPages) {
        std::vector<int32_t> reads;
        for (const auto& record : Hook.Log())
            if (record.Operation == qr4::TQR4PageOperation::GetPage &&
                std::find(PFSPages.begin(), PFSPages.end(), record.PageNo) != PFSPages.end())
                reads.push_back(record.PageNo);
        return reads;
    }

    RecordFixture F;
};

// Page values are stored least significant byte first, at any offset.
TEST(PageBytes, ValuesAreStoredLittleEndianAtAnyOffsetAndReadBack) {
    struct Case {
        int64_t Value;
        std::vector<uint8_t> Bytes;  // the low bytes, lowest first
    };
    const std::vector<Case> cases = {
        {0, {0, 0, 0, 0, 0, 0, 0, 0}},
        {1, {1, 0, 0, 0, 0, 0, 0, 0}},
        {0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {-2, {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {INT64_MIN, {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {INT64_MAX, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}},
        {0x7FFF0000FFFF8001, {0x01, 0x80, 0xFF, 0xFF, 0, 0, 0xFF, 0x7F}},
    };
    for (const Case& c : cases) {
        for (size_t offset = 0; offset < 8; ++offset) {
            std::vector<uint8_t> page(24, 0xAA);
            const auto expect = [&](size_t Size) {
                for (size_t i = 0; i < page.size(); ++i) {
                    const bool inside = i >= offset && i < offset + Size;
                    EXPECT_EQ(page[i], inside ? c.Bytes[i - offset] : 0xAA) << c.Value << " at " << offset;
                }
            };
            qr4::pagebytes::PutInt64(page.data() + offset, c.Value);
            expect(8);
            EXPECT_EQ(qr4::pagebytes::GetInt64(page.data() + offset), c.Value);
            std::fill(page.begin(), page.end(), 0xAA);
            qr4::pagebytes::PutInt32(page.data() + offset, static_cast<int32_t>(c.Value));
            expect(4);
            EXPECT_EQ(qr4::pagebytes::GetInt32(page.data() + offset), static_cast<int32_t>(c.Value));
            std::fill(page.begin(), page.end(), 0xAA);
            qr4::pagebytes::PutUInt16(page.data() + offset, static_cast<uint16_t>(c.Value));
            expect(2);
            EXPECT_EQ(qr4::pagebytes::GetUInt16(page.data() + offset), static_cast<uint16_t>(c.Value));
        }
    }
}

TEST(TablePageMapsGeometry, ItemsPerPageAndTypeOffsetFollowThePageSize) {
    const struct {
        int32_t PageSize;
        uint16_t N;
        uint16_t TypeOffset;
    } cases[] = {{1024, 437, 874}, {4096, 1802, 3604}, {8192, 3623, 7246}};
    for (const auto& c : cases) {
        RecordFixture f;
        RecordFixtureOptions options;
        options.PageSize = c.PageSize;
        f.Open(OneInteger, options);
        EXPECT_EQ(f.Maps().PFSItemsPerPage(), c.N) << c.PageSize;
        EXPECT_EQ(f.Maps().PageTypeOffset(), c.TypeOffset) << c.PageSize;
    }
}

TEST_F(TablePageMapsTest, ANewTableHasNoRange) {
    EXPECT_EQ(Maps().GetFirstRowBeginPageNo(F.S), -1);
    EXPECT_EQ(Maps().GetLastRowBeginPageNo(F.S), -1);
    EXPECT_EQ(Maps().GetRecordCount(), 0);
    EXPECT_EQ(Maps().GetRecordIDByRecNo(F.S, 0).PageNo, -1);
    EXPECT_EQ(Maps().GetPriorRowBeginPageNo(F.S, 5), -1);
    EXPECT_EQ(Maps().GetNextRowBeginPageNo(F.S, 5), -1);
    EXPECT_EQ(Maps().GetRecNoByRecordID(F.S, {5, 0}), -1);
}

TEST_F(TablePageMapsTest, TheFirstPageMakesTheTablePFSPageOfRangeZeroBeforeItReturns) {
    ASSERT_EQ(F.PFSMapPageNo, 6);
    qr4::TQR4HeldPage page(F.Pages(), Maps().AddPage(F.S, qr4::tptRowStart));
    EXPECT_EQ(page->PageNo(), 7);
    EXPECT_EQ(page->UseCount(), 1);
    const auto& file = Maps().TablePFSMapFile();
    ASSERT_EQ(file.TablePFSPageCount, 1);
    EXPECT_EQ(file.TablePFSPageMapItems[0], (qr4::TQR4TablePFSPageMapItem{8, 0}));
    EXPECT_EQ(file.PageCount, 8);
    const qr4::TQR4DiskPageHeader header = F.PageHeader(8);
    EXPECT_EQ(header.PageType, qr4::PageTypeIDTablePFS);
    EXPECT_EQ(header.ObjectID, F.Owner.ID);
    const std::vector<uint8_t> data = F.PageData(8);
    EXPECT_TRUE(std::all_of(data.begin(), data.begin() + 3604, [](uint8_t b) { return b == 0xFF; }));
    qr4::TQR4TablePageType type = qr4::tptBLOB;
    uint16_t value = 0;
    Maps().GetPageTypeAndRecordCount(F.S, 7, type, value);
    EXPECT_EQ(type, qr4::tptRowStart);
    EXPECT_EQ(value, 0xFFFF);
}

// The table PFS page among the session's changes: its slots are read where they lie, as
// they are now, and a header that no longer passes is refused as a get would refuse it.
TEST_F(TablePageMapsTest, ASlotOfTheSessionsChangedTablePFSPageIsReadAsItIsNow) {
    qr4::TQR4HeldPage(F.Pages(), Maps().AddPage(F.S, qr4::tptRowStart)).Put();  // 7, table PFS page 8
    qr4::TQR4HeldPage(F.Pages(), Maps().AddPage(F.S, qr4::tptVarchar)).Put();   // 9
    qr4::TQR4TablePageType type = qr4::tptBLOB;
    uint16_t value = 0;
    Maps().GetPageTypeAndRecordCount(F.S, 7, type, value);
    EXPECT_EQ(value, 0xFFFF);
    for (const uint16_t count : {1, 2, 40}) {
        SetSlot(7, qr4::tptRowStart, count);
        Maps().GetPageTypeAndRecordCount(F.S, 7, type, value);
        EXPECT_EQ(type, qr4::tptRowStart);
        EXPECT_EQ(value, count);
        Maps().GetPageTypeAndRecordCount(F.S, 9, type, value);
        EXPECT_EQ(type, qr4::tptVarchar);
        EXPECT_EQ(value, 0xFFFF);
    }
    Maps().GetPageTypeAndRecordCount(F.S, 7, type, value);
    SetPageHeader(8, qr4::PageTypeIDTableRows, F.Owner.ID);
    EXPECT_EQ(Raised([&] { Maps().GetPageTypeAndRecordCount(F.S, 7, type, value); }).Message,
              "Error - invalid page type = 12, table name = 'T', pageNo = 8 - Native error: 10504");
    SetPageHeader(8, qr4::PageTypeIDTablePFS, F.Owner.ID + 1);
    EXPECT_EQ(Raised([&] { Maps().GetPageTypeAndRecordCount(F.S, 9, type, value); }).Code, 10504);
    SetPageHeader(8, qr4::PageTypeIDTablePFS, F.Owner.ID);
    Maps().GetPageTypeAndRecordCount(F.S, 7, type, value);
    EXPECT_EQ(value, 40);
}

// While the table PFS page is among the session's changes, value sets and room searches
// read and change it where it lies (between the cache's gets, as a get and a put-back
// would); they answer and store what gets would, a page-operation hook still sees a get
// for each, and a header that fails the check is refused as a got page's is.
TEST_F(TablePageMapsTest, TheSessionsChangedTablePFSPageIsSetAndSearchedAsAGetWould) {
    qr4::TQR4HeldPage(F.Pages(), Maps().AddPage(F.S, qr4::tptRowStart)).Put();  // 7, table PFS page 8
    qr4::TQR4HeldPage(F.Pages(), Maps().AddPage(F.S, qr4::tptVarchar)).Put();   // 9
    const auto search = [&](qr4::TQR4TablePageType Type, uint16_t Size, uint16_t& Count) {
        qr4::TQR4HeldPage page(F.Pages(), Maps().GetPageForAddingNewData(F.S, Type, Size, Count));
        return page->PageNo();
    };
    uint16_t count = 0;
    for (const uint16_t value : {1, 2, 39}) {
        SetSlot(7, qr4::tptRowStart, value);
        Maps().SetPageRecordCount(F.S, 9, static_cast<uint16_t>(1000 - value), qr4::tptVarchar);
        EXPECT_EQ(Maps().GetRecordCount(), value);
        EXPECT_EQ(search(qr4::tptRowStart, 40, count), 7);
        EXPECT_EQ(count, value);
        EXPECT_EQ(search(qr4::tptVarchar, 900, count), 9);
        EXPECT_EQ(count, 1000 - value);
    }
    {
        qr4::TQR4HeldPage pfs(F.Pages(), F.Pages()->GetPage(F.S, 8));
        EXPECT_EQ(Maps().SlotValue(pfs.Data(), 7), 39);
        EXPECT_EQ(Maps().SlotValue(pfs.Data(), 9), 961);
    }
    qr4::TQR4PageOperationHook hook;
    F.Pages()->SetPageOperationHook(&hook);
    Maps().SetPageRecordCount(F.S, 7, 40, qr4::tptRowStart);
    EXPECT_EQ(search(qr4::tptVarchar, 900, count), 9);
    F.Pages()->SetPageOperationHook(nullptr);
    EXPECT_EQ(hook.Count(qr4::TQR4PageOperation::GetPage, 8), 2);
    EXPECT_EQ(hook.Count(qr4::TQR4PageOperation::GetPage, 9), 1);
    EXPECT_EQ(Maps().GetRecordCount(), 40);
    // The row page is full now: a search adds a page.
    EXPECT_NE(search(qr4::tptRowStart, 40, count), 7);
    EXPECT_EQ(count, 0xFFFF);
    SetPageHeader(8, qr4::PageTypeIDTableRows, F.Owner.ID);
    EXPECT_EQ(Raised([&] { Maps().SetPageRecordCount(F.S, 7, 1, qr4::tptRowStart); }).Message,
              "Error - invalid page type = 12, table name = 'T', pageNo = 8 - Native error: 10504");
    SetPageHeader(8, qr4::PageTypeIDTablePFS, F.Owner.ID + 1);
    EXPECT_EQ(Raised([&] { search(qr4::tptVarchar, 900, count); }).Code, 10504);
    SetPageHeader(8, qr4::PageTypeIDTablePFS, F.Owner.ID);
    EXPECT_EQ(search(qr4::tptVarchar, 900, count), 9);
    EXPECT_EQ(Maps().GetRecordCount(), 40);
}

class TablePageMapsGrowthTest : public TablePageMapsTest {
protected:
    // Range 0 made by the first page (7, table PFS page 8); pages up to 4999 in use.
    void SetUp() override {
        TablePageMapsTest::SetUp();
        qr4::TQR4HeldPage(F.Pages(), Maps().AddPage(F.S, qr4::tptRowStart)).Put();
        while (NewFilePage() < 4999) {
        }
        F.Commit();
        ASSERT_EQ(F.FreePageCount(), 0);
    }
};

TEST_F(TablePageMapsGrowthTest, APageBeyondTheRangesMakesOneTablePFSPagePerMissingRange) {
    qr4::TQR4HeldPage page(F.Pages(), Maps().AddPage(F.S, qr4::tptVarchar));
    EXPECT_EQ(page->PageNo(), 5000);
    const auto& file = Maps().TablePFSMapFile();
    ASSERT_EQ(file.TablePFSPageCount, 3);
    EXPECT_EQ(file.TablePFSPageMapItems[1], (qr4::TQR4TablePFSPageMapItem{5001, 0}));
    EXPECT_EQ(file.TablePFSPageMapItems[2], (qr4::TQR4TablePFSPageMapItem{5002, 0}));
    EXPECT_EQ(file.PageCount, 5001);
    const std::vector<uint8_t> data = F.PageData(5002);
    EXPECT_EQ((data[3604 + 1396 / 4] >> (2 * (1396 % 4))) & 3, qr4::tptVarchar);
}

TEST_F(TablePageMapsGrowthTest, AFailedSecondNewTablePFSPageLeavesItemsAndPageCount) {
    const int32_t inUse = F.PagesInUse();
    qr4::TQR4PageOperationHook hook;
    F.Pages()->SetPageOperationHook(&hook);
    hook.FailNth(3, 12345, "no page");  // the data page, the first table PFS page, the second
    EXPECT_EQ(Raised([&] { Maps().AddPage(F.S, qr4::tptRowStart); }).Code, 12345);
    F.Pages()->SetPageOperationHook(nullptr);
    EXPECT_EQ(Maps().TablePFSMapFile().TablePFSPageCount, 1);
    EXPECT_EQ(Maps().TablePFSMapFile().PageCount, 8);
    F.Pages()->CancelChanges(F.S);
    EXPECT_EQ(F.PagesInUse(), inUse);
}

// Ranges whose table PFS pages are among the session's changes are searched in place, one
// after another: a range without room is passed for the next, as the gets of the pages
// would pass it. Pages 7 (range 0), 1900 (range 1) and 5000 (range 2) are row pages.
TEST_F(TablePageMapsGrowthTest, RangesWithoutRoomArePassedInPlaceAsTheirGetsWouldPassThem) {
    qr4::TQR4HeldPage(F.Pages(), Maps().AddPage(F.S, qr4::tptRowStart)).Put();  // 5000, ranges 1 and 2
    struct Case {
        uint16_t Value7, Value1900, Value5000;
        int32_t Expected;  // -1: a new page
        size_t Reads;      // table PFS pages read with the hook set (the new page's own not counted)
    };
    const Case cases[] = {
        {40, 40, 3, 5000, 3},  // only the last range has room
        {40, 39, 3, 1900, 2},  // the middle one
        {5, 40, 40, 7, 1},     // the first
        {40, 40, 40, -1, 3},   // none: a new page
    };
    const std::vector<int32_t> pfs = {8, 5001, 5002};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Value7 << " " << c.Value1900 << " " << c.Value5000);
        SetSlot(7, qr4::tptRowStart, c.Value7);
        SetSlot(1900, qr4::tptRowStart, c.Value1900);
        SetSlot(5000, qr4::tptRowStart, c.Value5000);
        const uint16_t expectedCount =
            c.Expected == 7 ? c.Value7 : c.Expected == 1900 ? c.Value1900 : c.Expected == 5000 ? c.Value5000 : 0xFFFF;
        // Twice in place (the pages noted by the value sets and by the first search), then
        // through the gets that the hook sees.
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(pass);
            qr4::TQR4PageOperationHook hook;
            if (pass == 2) F.Pages()->SetPageOperationHook(&hook);
            uint16_t count = 0;
            qr4::TQR4HeldPage page(F.Pages(), Maps().GetPageForAddingNewData(F.S, qr4::tptRowStart, 40, count));
            F.Pages()->SetPageOperationHook(nullptr);
            EXPECT_EQ(count, expectedCount);
            if (c.Expected >= 0) {
                EXPECT_EQ(page->PageNo(), c.Expected);
            } else {
                const int32_t added = page->PageNo();
                page.Put();
                Maps().RemovePage(F.S, added, qr4::tptRowStart);
                F.Pages()->RemovePage(F.S, added);
            }
            if (pass == 2) {
                const std::vector<int32_t> reads = PFSReads(hook, pfs);
                ASSERT_GE(reads.size(), c.Reads);
                EXPECT_EQ(std::vector<int32_t>(reads.begin(), reads.begin() + static_cast<long>(c.Reads)),
                          std::vector<int32_t>(pfs.begin(), pfs.begin() + static_cast<long>(c.Reads)));
            }
        }
    }
    EXPECT_EQ(Maps().GetRecordCount(), 120);
}

// Ranges whose table PFS pages are clean pages of the shared list (after a commit) are
// searched where the pages lie once the search got them, as their gets and put-backs
// would search them: the same answers as through the gets that a hook sees, and the
// pages marked as used in the order the gets would mark them.
TEST_F(TablePageMapsGrowthTest, CleanTablePFSPagesAreSearchedInPlaceAsTheirGetsWouldSearchThem) {
    qr4::TQR4HeldPage(F.Pages(), Maps().AddPage(F.S, qr4::tptRowStart)).Put();  // 5000, ranges 1 and 2
    struct Case {
        uint16_t Value7, Value1900, Value5000;
        int32_t Expected;  // -1: a new page
    };
    const Case cases[] = {
        {40, 40, 3, 5000},
        {40, 39, 3, 1900},
        {5, 40, 40, 7},
        {40, 40, 40, -1},
    };
    const std::vector<int32_t> pfs = {8, 5001, 5002};
    const auto lastUse = [&](int32_t PageNo) -> uint64_t {
        const qr4::TQR4Page* page = F.Pages()->SharedPages().Find(PageNo);
        return page != nullptr ? page->LastUse() : 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Value7 << " " << c.Value1900 << " " << c.Value5000);
        SetSlot(7, qr4::tptRowStart, c.Value7);
        SetSlot(1900, qr4::tptRowStart, c.Value1900);
        SetSlot(5000, qr4::tptRowStart, c.Value5000);
        F.Commit();
        const uint16_t expectedCount =
            c.Expected == 7 ? c.Value7 : c.Expected == 1900 ? c.Value1900 : c.Expected == 5000 ? c.Value5000 : 0xFFFF;
        // Through the gets (the hook sees them), then twice where the pages lie.
        for (int pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(pass);
            qr4::TQR4PageOperationHook hook;
            if (pass == 0) F.Pages()->SetPageOperationHook(&hook);
            std::vector<uint64_t> before;
            for (int32_t pageNo : pfs) before.push_back(lastUse(pageNo));
            uint16_t count = 0;
            int32_t found = -1;
            {
                qr4::TQR4HeldPage page(F.Pages(), Maps().GetPageForAddingNewData(F.S, qr4::tptRowStart, 40, count));
                found = page->PageNo();
            }
            F.Pages()->SetPageOperationHook(nullptr);
            EXPECT_EQ(count, expectedCount);
            if (c.Expected >= 0) {
                EXPECT_EQ(found, c.Expected);
            } else {
                Maps().RemovePage(F.S, found, qr4::tptRowStart);
                F.Pages()->RemovePage(F.S, found);
                continue;
            }
            if (pass == 0) continue;
            // Every range before the answer's was searched: its page used again, in order.
            const size_t searched = c.Expected == 7 ? 1 : c.Expected == 1900 ? 2 : 3;
            for (size_t i = 0; i < searched; ++i) {
                EXPECT_GT(lastUse(pfs[i]), before[i]) << pfs[i];
                if (i > 0) {
                    EXPECT_GT(lastUse(pfs[i]), lastUse(pfs[i - 1])) << pfs[i];
                }
                EXPECT_EQ(F.Pages()->SharedPages().Find(pfs[i])->UseCount(), 0);
            }
        }
    }
    EXPECT_EQ(Maps().GetRecordCount(), 120);
}

// Each range keeps the sighting of its own page with room: when searches take turns among
// ranges with room, a range's page found again is answered visited (in the search's hold,
// as a get and its put-back would answer it), not got again through the cache. Pages 7
// (range 0), 1900 (range 1) and 5000 (range 2, full) are row pages among the session's
// changes.
TEST_F(TablePageMapsGrowthTest, RangesWithRoomTakingTurnsAnswerTheirOwnPagesVisited) {
    qr4::TQR4HeldPage(F.Pages(), Maps().AddPage(F.S, qr4::tptRowStart)).Put();  // 5000, ranges 1 and 2
    SetPageHeader(7, qr4::PageTypeIDTableRows, F.Owner.ID);
    SetPageHeader(1900, qr4::PageTypeIDTableRows, F.Owner.ID);
    SetSlot(5000, qr4::tptRowStart, 40);
    struct Step {
        uint16_t Value7, Value1900;
        int32_t Expected;
        bool Visited;  // false: the page's first answer, got through the cache
    };
    const Step steps[] = {
        {3, 3, 7, false}, {40, 3, 1900, false}, {3, 3, 7, true},
        {40, 4, 1900, true}, {5, 4, 7, true}, {40, 5, 1900, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << step.Value7 << " " << step.Value1900);
        Maps().SetPageRecordCount(F.S, 7, step.Value7, qr4::tptRowStart);
        Maps().SetPageRecordCount(F.S, 1900, step.Value1900, qr4::tptRowStart);
        const int64_t visitedBefore = Maps().VisitedAnswers();
        uint16_t count = 0;
        std::optional<qr4::TQR4PageAccess> visit;
        qr4::TQR4Page* page = Maps().GetPageForAddingNewData(F.S, qr4::tptRowStart, 40, count, &visit);
        const int32_t pageNo = page->PageNo();
        const bool visited = visit.has_value();
        visit.reset();
        if (!visited) F.Pages()->PutPage(page);
        EXPECT_EQ(pageNo, step.Expected);
        EXPECT_EQ(count, step.Expected == 7 ? step.Value7 : step.Value1900);
        EXPECT_EQ(visited, step.Visited);
        EXPECT_EQ(Maps().VisitedAnswers() - visitedBefore, step.Visited ? 1 : 0);
    }
}

// The value of a page answered visited, set by its holder in the same hold, goes to the
// table PFS page that the search visited, which is visited again as the range's sighting
// would visit it: counted as used once more (after the page with room), and refused as
// that visit refuses it, after a list change or with a damaged header. The answer is
// forgotten at the next search, and a set in another hold asks the sighting in full.
TEST_F(TablePageMapsTest, AVisitedAnswersValueGoesWhereTheSightingsOwnVisitWouldSetIt) {
    qr4::TQR4HeldPage(F.Pages(), Maps().AddPage(F.S, qr4::tptRowStart)).Put();  // 7, table PFS page 8
    qr4::TQR4HeldPage(F.Pages(), Maps().AddPage(F.S, qr4::tptVarchar)).Put();   // 9
    SetPageHeader(7, qr4::PageTypeIDTableRows, F.Owner.ID);
    enum class Between { Nothing, ListChange, DamagedHeader, OtherHold, OtherSearch };
    struct Case {
        const char* Name;
        Between What;
        bool Set;  // what the sighting's own visit answers: the value set in place
    };
    const Case cases[] = {
        {"nothing", Between::Nothing, true},          {"a list change", Between::ListChange, false},
        {"a damaged header", Between::DamagedHeader, false}, {"another hold", Between::OtherHold, true},
        {"another search", Between::OtherSearch, true},
    };
    uint16_t value = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Maps().SetPageRecordCount(F.S, 7, value, qr4::tptRowStart);
        qr4::TQR4Page* pfs = nullptr;
        {
            qr4::TQR4HeldPage page(F.Pages(), F.Pages()->GetPage(F.S, 8));
            pfs = page.Get();
        }
        std::optional<qr4::TQR4PageAccess> visit;
        uint16_t count = 0;
        qr4::TQR4Page* page = nullptr;
        for (int attempt = 0; attempt < 2 && !visit; ++attempt) {
            page = Maps().GetPageForAddingNewData(F.S, qr4::tptRowStart, 40, count, &visit);
            if (!visit) F.Pages()->PutPage(page);
        }
        ASSERT_TRUE(visit.has_value());
        ASSERT_EQ(page->PageNo(), 7);
        ASSERT_EQ(count, value);
        std::optional<qr4::TQR4PageAccess> other;
        switch (c.What) {
            case Between::Nothing: break;
            case Between::ListChange: F.Pages()->NotePageListChange(); break;
            case Between::DamagedHeader:
                qr4::pagebytes::PutUInt16(pfs->PageBuffer() + qr4::TQR4DiskPageHeader::OffsetPageType,
                                          qr4::PageTypeIDTableRows);
                break;
            case Between::OtherHold: other.emplace(*F.Pages()); break;
            case Between::OtherSearch: {
                uint16_t itemRoom = 0;
                qr4::TQR4HeldPage(F.Pages(), Maps().GetPageForAddingNewData(F.S, qr4::tptVarchar, 900, itemRoom))
                    .Put();
                break;
            }
        }
        const uint64_t pageUse = page->LastUse();
        const uint64_t pfsUse = pfs->LastUse();
        const bool set = Maps().SetVisitedPageRecordCount(other ? *other : *visit, F.S, 7,
                                                          static_cast<uint16_t>(value + 1), qr4::tptRowStart);
        EXPECT_EQ(set, c.Set);
        // Visited again when no list changed: after the page with room, as the last page used.
        if (c.What == Between::ListChange)
            EXPECT_EQ(pfs->LastUse(), pfsUse);
        else
            EXPECT_GT(pfs->LastUse(), std::max(pageUse, pfsUse));
        other.reset();
        visit.reset();
        if (c.What == Between::DamagedHeader) {
            SetPageHeader(8, qr4::PageTypeIDTablePFS, F.Owner.ID);
            EXPECT_EQ(Maps().GetPageRecordCount(F.S, 7), value);
        } else {
            if (!set) Maps().SetPageRecordCount(F.S, 7, static_cast<uint16_t>(value + 1), qr4::tptRowStart);
            EXPECT_EQ(Maps().GetPageRecordCount(F.S, 7), value + 1);
            EXPECT_EQ(Maps().GetRecordCount(), value + 1);
        }
        value = static_cast<uint16_t>(value + 2);
    }
}

TEST_F(TablePageMapsTest, AFreedPageHandedOutAgainMakesNoRange) {
    qr4::TQR4HeldPage(F.Pages(), Maps().AddPage(F.S, qr4::tptRowStart)).Put();
    int32_t second = 0;
    {
        qr4::TQR4HeldPage page(F.Pages(), Maps().AddPage(F.S, qr4::tptVarchar));
        second = page->PageNo();
    }
    EXPECT_EQ(second, 9);
    EXPECT_EQ(Maps().TablePFSMapFile().PageCount, 10);
    Maps().RemovePage(F.S, second, qr4::tptVarchar);
    F.Pages()->RemovePage(F.S, second);
    {
        qr4::TQR4HeldPage page(F.Pages(), Maps().AddPage(F.S, qr4::tptBLOB));
        EXPECT_EQ(page->PageNo(), second);
    }
    EXPECT_EQ(Maps().TablePFSMapFile().PageCount, 10);
    EXPECT_EQ(Maps().TablePFSMapFile().TablePFSPageCount, 1);
}

TEST_F(TablePageMapsTest, SlotValueAndTypeBitsLieWhereTheLayoutSays) {
    const std::vector<int32_t> pfs = MakeRanges(3);
    SetSlot(2 * 1802 + 5, qr4::tptVarchar, 300);
    const std::vector<uint8_t> data = F.PageData(pfs[2]);
    EXPECT_EQ(data[10], 0x2C);
    EXPECT_EQ(data[11], 0x01);
    EXPECT_EQ((data[3605] >> 2) & 3, 2);
    EXPECT_EQ(Maps().TablePFSMapFile().TablePFSPageMapItems[2].PageRecordCount, 0);
}

TEST_F(TablePageMapsTest, RowPageValuesMoveTheirRangeCountOthersDoNot) {
    MakeRanges(2);
    auto& items = Maps().TablePFSMapFile().TablePFSPageMapItems;
    SetSlot(1802 + 9, qr4::tptRowStart, 3);
    EXPECT_EQ(items[1].PageRecordCount, 3);
    Maps().SetPageRecordCount(F.S, 1802 + 9, 5, qr4::tptRowStart);
    EXPECT_EQ(items[1].PageRecordCount, 5);
    Maps().SetPageRecordCount(F.S, 1802 + 9, 0xFFFF, qr4::tptRowStart);
    EXPECT_EQ(items[1].PageRecordCount, 0);
    SetSlot(1802 + 10, qr4::tptVarchar, 400);
    Maps().SetPageRecordCount(F.S, 1802 + 10, 20, qr4::tptVarchar);
    EXPECT_EQ(items[1].PageRecordCount, 0);
    EXPECT_EQ(items[0].PageRecordCount, 0);
}

TEST_F(TablePageMapsTest, PageNumbersOutsideTheRangesAreRefused) {
    MakeRanges(1);
    qr4::TQR4TablePageType type;
    uint16_t value;
    EXPECT_EQ(Raised([&] { Maps().GetPageTypeAndRecordCount(F.S, 5000, type, value); }).Message,
              "Invalid PageNo = 2, Count = 1 - Native error: 10515");
    EXPECT_EQ(Raised([&] { Maps().GetPageTypeAndRecordCount(F.S, -1, type, value); }).Message,
              "Invalid PageNo = -1, Count = 1 - Native error: 10515");
    EXPECT_EQ(Raised([&] { Maps().SetTablePageType(F.S, 5000, qr4::tptRowStart); }).Code, 10512);
    EXPECT_EQ(Raised([&] { Maps().SetPageRecordCount(F.S, -3, 1, qr4::tptRowStart); }).Code, 10513);
    EXPECT_EQ(Raised([&] { Maps().GetPageRecordCount(F.S, 5000); }).Code, 10515);
    EXPECT_EQ(Maps().GetNextRowBeginPageNo(F.S, -1), -1);
    EXPECT_EQ(Maps().GetPriorRowBeginPageNo(F.S, -1), -1);
    EXPECT_EQ(Maps().GetRecNoByRecordID(F.S, {-1, 0}), -1);
    EXPECT_EQ(Maps().GetRecordIDByRecNo(F.S, -1).PageNo, -1);
}

// The slot read last answers a page asked again while its table PFS page stays as it was;
// every other ask reads the page. Asked in turn across two ranges, with the pages' slots
// changed from elsewhere between asks, each answer is what the table PFS page's bytes
// hold at that moment, and a page outside the ranges is refused after any of them.
TEST_F(TablePageMapsTest, SlotsAskedAgainAnswerWhatTheirTablePFSPagesHoldNow) {
    const std::vector<int32_t> pfs = MakeRanges(2);
    const int32_t n = Maps().PFSItemsPerPage();
    const std::vector<int32_t> pages = {3, 5, n + 4, n + 7};
    for (size_t i = 0; i < pages.size(); ++i)
        SetSlot(pages[i], i % 2 == 0 ? qr4::tptRowStart : qr4::tptVarchar, static_cast<uint16_t>(10 + i));
    F.Commit();
    const auto expectAsStored = [&](int32_t PageNo) {
        const std::vector<uint8_t> data = F.PageData(pfs[static_cast<size_t>(PageNo / n)]);
        qr4::TQR4TablePageType type = qr4::tptBLOB;
        uint16_t value = 0;
        Maps().GetPageTypeAndRecordCount(F.S, PageNo, type, value);
        EXPECT_EQ(type, Maps().SlotType(data.data(), PageNo % n)) << PageNo;
        EXPECT_EQ(value, Maps().SlotValue(data.data(), PageNo % n)) << PageNo;
    };
    struct Case {
        const char* Name;
        std::vector<int32_t> Asks;
        int32_t Changed;  // the page whose slot changes from elsewhere before the asks (-1: none)
    };
    const std::vector<Case> cases = {
        {"one page asked again", {3, 3, 3}, -1},
        {"pages of one range in turn", {3, 5, 3, 5}, -1},
        {"pages of two ranges in turn", {3, n + 4, 3, n + 4, n + 7}, -1},
        {"a page asked again after its slot changed", {5, 5}, 5},
        {"a page of the second range after its slot changed", {n + 7, n + 7, 3}, n + 7},
    };
    uint16_t next = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        expectAsStored(c.Asks.front());
        if (c.Changed >= 0) {
            const int32_t slot = c.Changed % n;
            const uint16_t value = next++;
            F.ChangePage(pfs[static_cast<size_t>(c.Changed / n)],
                         [&](qr4::TQR4Page& page) { qr4::pagebytes::PutUInt16(page.PageData() + 2 * slot, value); });
        }
        for (const int32_t pageNo : c.Asks) expectAsStored(pageNo);
        qr4::TQR4TablePageType type;
        uint16_t value;
        EXPECT_EQ(Raised([&] { Maps().GetPageTypeAndRecordCount(F.S, 2 * n, type, value); }).Code, 10515);
    }
}

TEST_F(TablePageMapsTest, AFailedNewTablePFSPageLeavesItemsAndPageCount) {
    qr4::TQR4PageOperationHook hook;
    const int32_t inUse = F.PagesInUse();
    F.Pages()->SetPageOperationHook(&hook);
    hook.FailNth(2, 12345, "no page");  // the data page first, then the table PFS page
    EXPECT_EQ(Raised([&] { Maps().AddPage(F.S, qr4::tptRowStart); }).Code, 12345);
    F.Pages()->SetPageOperationHook(nullptr);
    EXPECT_EQ(Maps().TablePFSMapFile().TablePFSPageCount, 0);
    EXPECT_EQ(Maps().TablePFSMapFile().PageCount, 0);
    F.Pages()->CancelChanges(F.S);
    EXPECT_EQ(F.PagesInUse(), inUse);
}

TEST_F(TablePageMapsTest, AMissingTableDatabaseDataOrPageManagerIsRefused) {
    EXPECT_EQ(Raised([] { TQR4TablePageMapsManager maps(nullptr, 10, {}); }).Message,
              "Nil pointer occured - Native error: 10500");
    TRecordOwnerDouble owner;
    EXPECT_EQ(Raised([&] { TQR4TablePageMapsManager maps(&owner, 10, {}); }).Code, 10501);
    auto* closed = new qr4::TQR4DiskDatabaseData;
    owner.Data = closed;
    EXPECT_EQ(Raised([&] { TQR4TablePageMapsManager maps(&owner, 10, {}); }).Code, 10502);
    closed->Free();
}

// ---- Room search -----------------------------------------------------------------------------------

TEST_F(TablePageMapsTest, ASequentialSearchReadsEachRangeOnceInOrderThenAddsAPage) {
    const std::vector<int32_t> pfs = MakeRanges(3);
    qr4::TQR4PageOperationHook hook;
    F.Pages()->SetPageOperationHook(&hook);
    uint16_t count = 0;
    qr4::TQR4HeldPage page(F.Pages(), Maps().GetPageForAddingNewData(F.S, qr4::tptRowStart, 40, count));
    F.Pages()->SetPageOperationHook(nullptr);
    EXPECT_EQ(count, 0xFFFF);
    // The search's reads come before the new page's own accesses to range 0.
    const std::vector<int32_t> reads = PFSReads(hook, pfs);
    ASSERT_GE(reads.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>(reads.begin(), reads.begin() + 3), pfs);
}

TEST_F(TablePageMapsTest, ARandomSearchReadsAtMostTheRetryCountOfDifferentRanges) {
    const std::vector<int32_t> pfs = MakeRanges(50);
    EXPECT_EQ(Maps().TablePFSMapFile().PageCount, 90100);
    Maps().SetRandomSeed(1234);
    qr4::TQR4PageOperationHook hook;
    F.Pages()->SetPageOperationHook(&hook);
    uint16_t count = 0;
    int32_t added = 0;
    {
        qr4::TQR4HeldPage page(F.Pages(), Maps().GetPageForAddingNewData(F.S, qr4::tptVarchar, 100, count));
        added = page->PageNo();
    }
    F.Pages()->SetPageOperationHook(nullptr);
    EXPECT_EQ(count, 0xFFFF);
    std::vector<int32_t> reads;
    for (const auto& record : hook.Log()) {
        if (record.Operation == qr4::TQR4PageOperation::AddPage) break;
        if (record.Operation == qr4::TQR4PageOperation::GetPage) reads.push_back(record.PageNo);
    }
    EXPECT_LE(reads.size(), 10u);
    EXPECT_EQ(std::set<int32_t>(reads.begin(), reads.end()).size(), reads.size());
    EXPECT_GT(added, 0);
}

TEST_F(TablePageMapsTest, RoomMeansBelowSizeForRowPagesAndAtLeastSizeForItemPages) {
    const int32_t rowPage = NewFilePage();
    const int32_t varcharPage = NewFilePage();
    const int32_t blobPage = NewFilePage();
    const int32_t continuePage = NewFilePage();
    MakeRanges(1);
    SetSlot(rowPage, qr4::tptRowStart, 40);
    SetSlot(varcharPage, qr4::tptVarchar, 100);
    SetSlot(blobPage, qr4::tptBLOB, 3000);
    SetSlot(continuePage, qr4::tptRowContinue, 0);
    const auto offered = [&](qr4::TQR4TablePageType type, uint16_t size, uint16_t& count) {
        qr4::TQR4HeldPage page(F.Pages(), Maps().GetPageForAddingNewData(F.S, type, size, count));
        const int32_t pageNo = page->PageNo();
        page.Put();
        if (count == 0xFFFF) {
            Maps().RemovePage(F.S, pageNo, type);
            F.Pages()->RemovePage(F.S, pageNo);
        }
        return pageNo;
    };
    uint16_t count = 0;
    EXPECT_NE(offered(qr4::tptRowStart, 40, count), rowPage);
    EXPECT_EQ(count, 0xFFFF);
    Maps().SetPageRecordCount(F.S, rowPage, 39, qr4::tptRowStart);
    EXPECT_EQ(offered(qr4::tptRowStart, 40, count), rowPage);
    EXPECT_EQ(count, 39);
    EXPECT_EQ(offered(qr4::tptVarchar, 100, count), varcharPage);
    EXPECT_EQ(count, 100);
    EXPECT_NE(offered(qr4::tptVarchar, 101, count), varcharPage);
    EXPECT_NE(offered(qr4::tptVarchar, 200, count), blobPage);
    EXPECT_NE(offered(qr4::tptRowContinue, 0, count), continuePage);
    EXPECT_EQ(count, 0xFFFF);
}

// ---- Ranges known without room (an exclusive open) -------------------------------------------------

// A refusal covers the sizes it rules out (row pages: not above it; item pages: not below it)
// for its range, table PFS page, last slot and kind only.
TEST(TableFullRanges, ARefusalCoversTheSizesItRulesOutForItsPageLastSlotAndKind) {
    struct Case {
        const char* Name;
        qr4::TQR4TablePageType Kind;
        uint16_t Noted;
        qr4::TQR4TablePageType AskedKind;
        uint16_t Asked;
        int32_t Range, PFSPageNo, LastSlot;
        bool Refused;
    };
    const Case cases[] = {
        {"rows, the same size", qr4::tptRowStart, 40, qr4::tptRowStart, 40, 2, 8, 436, true},
        {"rows, a smaller size", qr4::tptRowStart, 40, qr4::tptRowStart, 12, 2, 8, 436, true},
        {"rows, a larger size", qr4::tptRowStart, 40, qr4::tptRowStart, 41, 2, 8, 436, false},
        {"items, the same size", qr4::tptVarchar, 300, qr4::tptVarchar, 300, 2, 8, 436, true},
        {"items, a larger size", qr4::tptVarchar, 300, qr4::tptVarchar, 301, 2, 8, 436, true},
        {"items, a smaller size", qr4::tptVarchar, 300, qr4::tptVarchar, 299, 2, 8, 436, false},
        {"BLOB items, a larger size", qr4::tptBLOB, 3000, qr4::tptBLOB, 4000, 2, 8, 436, true},
        {"another kind", qr4::tptVarchar, 300, qr4::tptBLOB, 300, 2, 8, 436, false},
        {"another range", qr4::tptRowStart, 40, qr4::tptRowStart, 40, 1, 8, 436, false},
        {"a range never noted", qr4::tptRowStart, 40, qr4::tptRowStart, 40, 9, 8, 436, false},
        {"another table PFS page", qr4::tptRowStart, 40, qr4::tptRowStart, 40, 2, 9, 436, false},
        {"another last slot", qr4::tptRowStart, 40, qr4::tptRowStart, 40, 2, 8, 100, false},
    };
    for (const Case& c : cases) {
        qr4::TQR4TableFullRanges full;
        full.Begin(1, 5);
        full.NoteRefused(2, 8, 436, c.Kind, c.Noted);
        EXPECT_EQ(full.Refuses(c.Range, c.PFSPageNo, c.LastSlot, c.AskedKind, c.Asked), c.Refused) << c.Name;
    }
}

// What was noted holds for the session and the cache count it was noted with, the wider of
// two refusals of a range; a slot change forgets its range's refusal of the slot's kind.
TEST(TableFullRanges, ASlotChangeForgetsItsRangeAnotherSessionOrCacheCountForgetsAll) {
    struct Case {
        const char* Name;
        std::function<void(qr4::TQR4TableFullRanges&)> Then;
        bool Range2, Range3;
    };
    const Case cases[] = {
        {"the same session and count", [](qr4::TQR4TableFullRanges& f) { f.Begin(1, 5); }, true, true},
        {"a row slot of range 2 changed", [](qr4::TQR4TableFullRanges& f) { f.Forget(2, qr4::tptRowStart); }, false,
         true},
        {"an item slot of range 2 changed", [](qr4::TQR4TableFullRanges& f) { f.Forget(2, qr4::tptVarchar); }, true,
         true},
        {"another session", [](qr4::TQR4TableFullRanges& f) { f.Begin(2, 5); }, false, false},
        {"the cache count moved", [](qr4::TQR4TableFullRanges& f) { f.Begin(1, 6); }, false, false},
        {"cleared", [](qr4::TQR4TableFullRanges& f) { f.Clear(); }, false, false},
    };
    for (const Case& c : cases) {
        qr4::TQR4TableFullRanges full;
        full.Begin(1, 5);
        full.NoteRefused(2, 8, 436, qr4::tptRowStart, 30);
        full.NoteRefused(2, 8, 436, qr4::tptRowStart, 40);
        full.NoteRefused(2, 8, 436, qr4::tptRowStart, 20);
        full.NoteRefused(3, 9, 436, qr4::tptVarchar, 300);
        full.NoteRefused(3, 9, 436, qr4::tptVarchar, 200);
        c.Then(full);
        EXPECT_EQ(full.Refuses(2, 8, 436, qr4::tptRowStart, 40), c.Range2) << c.Name;
        EXPECT_EQ(full.Refuses(3, 9, 436, qr4::tptVarchar, 200), c.Range3) << c.Name;
        EXPECT_FALSE(full.Refuses(2, 8, 436, qr4::tptRowStart, 41)) << c.Name;
        EXPECT_FALSE(full.Refuses(3, 9, 436, qr4::tptVarchar, 199)) << c.Name;
    }
}

// The runs of full ranges: ranges 0-3 refuse rows of 40 bytes, ranges 0-1 items of 300
// bytes, each joined to its kind's run; then a change. A run ends before the first range
// whose refusal the change could fail, and only there.
TEST(TableFullRanges, ARunEndsBeforeTheFirstRangeAChangeTouches) {
    struct Case {
        const char* Name;
        std::function<void(qr4::TQR4TableFullRanges&)> Then;
        int32_t RowEnd, ItemEnd;
    };
    const Case cases[] = {
        {"no change", [](qr4::TQR4TableFullRanges&) {}, 4, 2},
        {"the same session and count", [](qr4::TQR4TableFullRanges& f) { f.Begin(1, 5); }, 4, 2},
        {"a row slot of range 2 changed", [](qr4::TQR4TableFullRanges& f) { f.Forget(2, qr4::tptRowStart); }, 2, 2},
        {"an item slot of range 1 changed", [](qr4::TQR4TableFullRanges& f) { f.Forget(1, qr4::tptVarchar); }, 4, 1},
        {"a slot of a range after the runs changed",
         [](qr4::TQR4TableFullRanges& f) {
             f.Forget(4, qr4::tptRowStart);
             f.Forget(4, qr4::tptVarchar);
         },
         4, 2},
        {"range 1 refused for another table PFS page",
         [](qr4::TQR4TableFullRanges& f) { f.NoteRefused(1, 99, 436, qr4::tptBLOB, 10); }, 1, 1},
        {"range 3 refused for another last slot",
         [](qr4::TQR4TableFullRanges& f) { f.NoteRefused(3, 13, 100, qr4::tptRowStart, 40); }, 3, 2},
        {"range 2 refusing a wider size", [](qr4::TQR4TableFullRanges& f) { f.NoteRefused(2, 12, 436, qr4::tptRowStart, 60); },
         4, 2},
        {"the last slot of range 3 moved", [](qr4::TQR4TableFullRanges& f) { f.EndRunsAt(3); }, 3, 2},
        {"every range's page and slot may have moved", [](qr4::TQR4TableFullRanges& f) { f.EndRunsAt(0); }, 0, 0},
        {"a new range after the runs", [](qr4::TQR4TableFullRanges& f) { f.EndRunsAt(-1); }, 0, 0},
        {"another session", [](qr4::TQR4TableFullRanges& f) { f.Begin(2, 5); }, 0, 0},
        {"the cache count moved", [](qr4::TQR4TableFullRanges& f) { f.Begin(1, 6); }, 0, 0},
        {"cleared", [](qr4::TQR4TableFullRanges& f) { f.Clear(); }, 0, 0},
    };
    for (const Case& c : cases) {
        qr4::TQR4TableFullRanges full;
        full.Begin(1, 5);
        for (int32_t r = 0; r < 4; ++r) {
            full.NoteRefused(r, 10 + r, 436, qr4::tptRowStart, 40);
            full.ExtendRun(qr4::tptRowStart);
        }
        for (int32_t r = 0; r < 2; ++r) {
            full.NoteRefused(r, 10 + r, 436, qr4::tptVarchar, 300);
            full.ExtendRun(qr4::tptVarchar);
        }
        c.Then(full);
        EXPECT_EQ(full.RunEnd(qr4::tptRowStart), c.RowEnd) << c.Name;
        EXPECT_EQ(full.RunEnd(qr4::tptVarchar), c.ItemEnd) << c.Name;
        EXPECT_EQ(full.RunEnd(qr4::tptBLOB), 0) << c.Name;
        for (int32_t r = 0; r < 5; ++r) {
            EXPECT_EQ(full.InRun(r, qr4::tptRowStart, 40), r < c.RowEnd) << c.Name << ", range " << r;
            EXPECT_EQ(full.InRun(r, qr4::tptVarchar, 300), r < c.ItemEnd) << c.Name << ", range " << r;
            EXPECT_FALSE(full.InRun(r, qr4::tptBLOB, 300)) << c.Name << ", range " << r;
        }
    }
}

// A run covers the sizes that every member's refusal covers, also after its members'
// refusals widen (rows: not above the smallest; items: not below the largest).
TEST(TableFullRanges, ARunCoversWhatEveryMemberCovers) {
    struct Case {
        const char* Name;
        qr4::TQR4TablePageType Kind;
        uint16_t Noted[3];
        uint16_t Widened;  // range 1 refuses this too afterwards, 0: no such refusal
        uint16_t Asked;
        bool Covered;
    };
    const Case cases[] = {
        {"rows, the smallest", qr4::tptRowStart, {50, 30, 40}, 0, 30, true},
        {"rows, below the smallest", qr4::tptRowStart, {50, 30, 40}, 0, 12, true},
        {"rows, above the smallest", qr4::tptRowStart, {50, 30, 40}, 0, 31, false},
        {"rows, the smallest widened", qr4::tptRowStart, {50, 30, 40}, 45, 40, true},
        {"rows, widened but another member narrower", qr4::tptRowStart, {50, 30, 40}, 45, 41, false},
        {"items, the largest", qr4::tptVarchar, {200, 400, 300}, 0, 400, true},
        {"items, above the largest", qr4::tptVarchar, {200, 400, 300}, 0, 900, true},
        {"items, below the largest", qr4::tptVarchar, {200, 400, 300}, 0, 399, false},
        {"items, the largest widened", qr4::tptVarchar, {200, 400, 300}, 250, 300, true},
        {"items, widened but another member narrower", qr4::tptVarchar, {200, 400, 300}, 250, 299, false},
    };
    for (const Case& c : cases) {
        qr4::TQR4TableFullRanges full;
        full.Begin(1, 5);
        for (int32_t r = 0; r < 3; ++r) {
            full.NoteRefused(r, 10 + r, 436, c.Kind, c.Noted[r]);
            full.ExtendRun(c.Kind);
        }
        if (c.Widened != 0) full.NoteRefused(1, 11, 436, c.Kind, c.Widened);
        for (int32_t r = 0; r < 3; ++r) EXPECT_EQ(full.InRun(r, c.Kind, c.Asked), c.Covered) << c.Name << ", range " << r;
        EXPECT_FALSE(full.InRun(3, c.Kind, c.Asked)) << c.Name;
        EXPECT_EQ(full.RunEnd(c.Kind), 3) << c.Name;
    }
}

// Records added to the maps of a file opened exclusively or shared: per record a row (a row
// page holds two) and a text item of 400 to 599 bytes (an item page holds 1,000 bytes).
// RetryCount below the ranges makes the search random (the generator seeded alike).
class FullRangesWork {
public:
    explicit FullRangesWork(bool Exclusive, int32_t RetryCount = 10) {
        RecordFixtureOptions options;
        options.PageSize = 1024;
        options.Exclusive = Exclusive;
        F.Owner.RetryCount = RetryCount;
        F.Open(OneInteger, options);
        Maps().SetRandomSeed(4321);
    }
    TQR4TablePageMapsManager& Maps() { return F.Maps(); }
    // Adds Count records; the pages chosen go to Chosen.
    void Add(int Count) {
        for (int i = 0; i < Count; ++i, ++Made) {
            Chosen.push_back(Take(qr4::tptRowStart, 40, [](uint16_t Value) {
                return static_cast<uint16_t>(Value == 0xFFFF ? 20 : Value + 20);
            }));
            const auto size = static_cast<uint16_t>(400 + Made * 37 % 200);
            Chosen.push_back(Take(qr4::tptVarchar, size, [size](uint16_t Value) {
                return static_cast<uint16_t>((Value == 0xFFFF ? 1000 : Value) - size);
            }));
        }
    }
    // Adds records until the table has Ranges ranges.
    void FillRanges(int32_t Ranges) {
        while (Maps().TablePFSMapFile().TablePFSPageCount < Ranges) Add(1);
    }

    RecordFixture F;
    std::vector<int32_t> Chosen;
    int Made = 0;

private:
    int32_t Take(qr4::TQR4TablePageType Kind, uint16_t Size, const std::function<uint16_t(uint16_t)>& After) {
        uint16_t count = 0;
        qr4::TQR4HeldPage page(F.Pages(), Maps().GetPageForAddingNewData(F.S, Kind, Size, count));
        const int32_t pageNo = page->PageNo();
        page.Put();
        Maps().SetPageRecordCount(F.S, pageNo, After(count), Kind);
        return pageNo;
    }
};

// After a fill past several ranges, a change that makes room (or takes the pages) in an early
// range, then more records: the exclusive open passes the ranges it found full unread and
// chooses the pages the shared open chooses, at every record.
TEST(TableFullRanges, AnExclusiveOpenChoosesThePagesASharedOneChooses) {
    struct Case {
        const char* Name;
        // The change, given the pages chosen so far (the first two: range 0's first row and item page).
        std::function<void(FullRangesWork&)> Change;
    };
    const Case cases[] = {
        {"no change", [](FullRangesWork&) {}},
        {"deletes in the first range",
         [](FullRangesWork& w) {
             w.Maps().SetPageRecordCount(w.F.S, w.Chosen[0], 0, qr4::tptRowStart);
             w.Maps().SetPageRecordCount(w.F.S, w.Chosen[1], 900, qr4::tptVarchar);
         }},
        {"deletes by another holder of the maps between searches",
         [](FullRangesWork& w) {
             w.Add(3);
             w.Maps().SetPageRecordCount(w.F.S, w.Chosen[2], 20, qr4::tptRowStart);
             w.Add(1);
             w.Maps().SetPageRecordCount(w.F.S, w.Chosen[3], 700, qr4::tptVarchar);
         }},
        {"a rollback that gives the first range's room back (the map file read again)",
         [](FullRangesWork& w) {
             w.Maps().SetPageRecordCount(w.F.S, w.Chosen[0], 0, qr4::tptRowStart);
             w.F.Commit();
             w.Add(5);
             w.F.Cancel();
         }},
        {"a rollback of the pages with the maps' state put back",
         [](FullRangesWork& w) {
             w.Maps().SetPageRecordCount(w.F.S, w.Chosen[0], 0, qr4::tptRowStart);
             w.F.Commit();
             auto state = w.Maps().SaveState();
             w.Add(5);
             w.F.Pages()->CancelChanges(w.F.S);
             w.Maps().RestoreState(state.get());
         }},
        {"a commit", [](FullRangesWork& w) { w.F.Commit(); }},
        {"an item page of the first range made an empty row page",
         [](FullRangesWork& w) {
             w.Maps().SetPageRecordCount(w.F.S, w.Chosen[1], 0xFFFF, qr4::tptVarchar);
             w.Maps().SetTablePageType(w.F.S, w.Chosen[1], qr4::tptRowStart);
             w.Maps().SetPageRecordCount(w.F.S, w.Chosen[1], 0, qr4::tptRowStart);
         }},
        {"a page of the first range freed",
         [](FullRangesWork& w) {
             w.Maps().RemovePage(w.F.S, w.Chosen[0], qr4::tptRowStart);
             w.F.Pages()->RemovePage(w.F.S, w.Chosen[0]);
         }},
        {"the table emptied", [](FullRangesWork& w) { w.Maps().Empty(w.F.S); }},
    };
    // One open at a time (the fixture's databases share one registry): the pages chosen and
    // the ranges passed unread. A sequential search over 3 ranges, a random one of 3 tries
    // over 6 ranges.
    struct Search {
        const char* Name;
        int32_t RetryCount, Ranges;
    };
    const Search searches[] = {{"sequential", 10, 3}, {"random", 3, 6}};
    const auto work = [](bool Exclusive, const Search& s, const Case& c) {
        FullRangesWork w(Exclusive, s.RetryCount);
        w.FillRanges(s.Ranges);
        w.Add(20);
        w.F.Commit();
        c.Change(w);
        w.Add(40);
        return std::make_pair(w.Chosen, w.Maps().FullRangesPassed());
    };
    for (const Search& s : searches)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(s.Name) + ": " + c.Name);
            const auto exclusive = work(true, s, c);
            const auto shared = work(false, s, c);
            EXPECT_EQ(exclusive.first, shared.first);
            EXPECT_GT(exclusive.second, 0);
            EXPECT_EQ(shared.second, 0);
        }
}

// ---- Walks and numbers -----------------------------------------------------------------------------

class TablePageMapsWalkTest : public TablePageMapsTest {
protected:
    void SetUp() override {
        TablePageMapsTest::SetUp();
        for (int32_t i = 7; i <= 12; ++i) NewFilePage();
        PFS = MakeRanges(1)[0];
        ASSERT_EQ(PFS, 13);
        Maps().TablePFSMapFile().PageCount = 20;
        SetSlot(7, qr4::tptRowStart, 2);
        SetSlot(9, qr4::tptRowStart, 1);
        SetSlot(12, qr4::tptRowStart, 3);
        SetSlot(10, qr4::tptVarchar, 500);
        F.Commit();
    }
    int32_t PFS = 0;
};

TEST_F(TablePageMapsWalkTest, RowStartsAreWalkedInPageOrder) {
    EXPECT_EQ(Maps().GetFirstRowBeginPageNo(F.S), 7);
    EXPECT_EQ(Maps().GetLastRowBeginPageNo(F.S), 12);
    EXPECT_EQ(Maps().GetNextRowBeginPageNo(F.S, 7), 9);
    EXPECT_EQ(Maps().GetNextRowBeginPageNo(F.S, 9), 12);
    EXPECT_EQ(Maps().GetNextRowBeginPageNo(F.S, 12), -1);
    EXPECT_EQ(Maps().GetPriorRowBeginPageNo(F.S, 12), 9);
    EXPECT_EQ(Maps().GetPriorRowBeginPageNo(F.S, 7), -1);
}

TEST_F(TablePageMapsWalkTest, RecordNumbersAreCountedFromTheSlots) {
    EXPECT_EQ(Maps().GetRecNoByRecordID(F.S, {7, 0}), 0);
    EXPECT_EQ(Maps().GetRecNoByRecordID(F.S, {9, 0}), 2);
    EXPECT_EQ(Maps().GetRecNoByRecordID(F.S, {12, 0}), 3);
    const struct {
        int64_t RecNo;
        int32_t PageNo;
        uint16_t Item;
    } cases[] = {{0, 7, 0}, {1, 7, 1}, {2, 9, 0}, {3, 12, 0}, {5, 12, 2}, {6, -1, 0}};
    for (const auto& c : cases) {
        const qr4::TQR4RecordID id = Maps().GetRecordIDByRecNo(F.S, c.RecNo);
        EXPECT_EQ(id.PageNo, c.PageNo) << c.RecNo;
        if (c.PageNo != -1) {
            EXPECT_EQ(id.PageItemNo, c.Item) << c.RecNo;
        }
    }
    EXPECT_EQ(Maps().GetRecordCount(), 6);
}

TEST_F(TablePageMapsWalkTest, ARangeWithoutRecordsIsPassedUnread) {
    const int32_t second = MakeRanges(1)[0];
    Maps().TablePFSMapFile().PageCount = 2 * 1802;
    qr4::TQR4PageOperationHook hook;
    F.Pages()->SetPageOperationHook(&hook);
    EXPECT_EQ(Maps().GetNextRowBeginPageNo(F.S, 12), -1);
    EXPECT_EQ(Maps().GetLastRowBeginPageNo(F.S), 12);
    EXPECT_EQ(Maps().GetRecordIDByRecNo(F.S, 6).PageNo, -1);
    F.Pages()->SetPageOperationHook(nullptr);
    EXPECT_EQ(hook.Count(qr4::TQR4PageOperation::GetPage, second), 0);
}

TEST_F(TablePageMapsWalkTest, EmptyFreesEveryPageOfTheTableAndItsPFSPage) {
    qr4::TQR4PageOperationHook hook;
    F.Pages()->SetPageOperationHook(&hook);
    Maps().Empty(F.S);
    F.Pages()->SetPageOperationHook(nullptr);
    std::vector<int32_t> removed;
    for (const auto& record : hook.Log())
        if (record.Operation == qr4::TQR4PageOperation::RemovePage) removed.push_back(record.PageNo);
    EXPECT_EQ(removed, (std::vector<int32_t>{7, 9, 10, 12, PFS}));
    EXPECT_EQ(Maps().TablePFSMapFile().TablePFSPageCount, 0);
    EXPECT_EQ(Maps().TablePFSMapFile().PageCount, 0);
    EXPECT_EQ(Maps().GetRecordCount(), 0);
}

// ---- Loaded maps and damaged table PFS pages -------------------------------------------------------

class TablePageMapsLoadTest : public TablePageMapsTest {
protected:
    void SetUp() override {
        TablePageMapsTest::SetUp();
        qr4::TQR4HeldPage(F.Pages(), Maps().AddPage(F.S, qr4::tptRowStart)).Put();
        Maps().SetPageRecordCount(F.S, 7, 0, qr4::tptRowStart);
        F.Commit();
    }

    // Saves a damaged map file, then expects the load to raise Code and change nothing.
    void ExpectRefused(const std::function<void(qr4::TQR4TablePFSMapFile&)>& damage, int32_t Code,
                       const std::string& Message = {}) {
        qr4::TQR4TablePFSMapFile& file = Maps().TablePFSMapFile();
        auto before = file.SaveState();
        damage(file);
        file.SaveFile(F.S);
        F.Pages()->ApplyChanges(F.S);
        file.RestoreState(before.get());
        const auto raised = Raised([&] { Maps().LoadFile(F.S); });
        EXPECT_EQ(raised.Code, Code);
        if (!Message.empty()) {
            EXPECT_EQ(raised.Message, Message);
        }
        EXPECT_EQ(file.TablePFSPageMapItems, before->TablePFSPageMapItems);
        EXPECT_EQ(file.PageCount, before->PageCount);
        file.SaveFile(F.S);
        F.Pages()->ApplyChanges(F.S);
    }
};

TEST_F(TablePageMapsLoadTest, DamagedItemsAreRefusedAndTheMapsKeepWhatTheyHeld) {
    const int32_t total = F.TotalPageCount();
    ExpectRefused([](auto& file) { file.TablePFSPageMapItems[0].PageNo = 1; }, 10503,
                  "Invalid data size = 1 - Native error: 10503");
    ExpectRefused([&](auto& file) { file.TablePFSPageMapItems[0].PageNo = total; }, 10503,
                  "Invalid data size = " + std::to_string(total) + " - Native error: 10503");
    ExpectRefused(
        [](auto& file) {
            file.TablePFSPageMapItems.push_back({8, 0});
            ++file.TablePFSPageCount;
        },
        10503);
    ExpectRefused([](auto& file) { file.TablePFSPageMapItems[0].PageRecordCount = -1; }, 10503);
    // More records than a range's slots can count.
    ExpectRefused([](auto& file) { file.TablePFSPageMapItems[0].PageRecordCount = 2139062143; }, 10503);
    ExpectRefused(
        [](auto& file) {
            file.AddPage(0, 6);
            file.PageCount = 5000;
        },
        10503);
    ExpectRefused([](auto& file) { file.PageCount = -1; }, 10503);
    // The damage was never applied to the pages: the maps still work.
    EXPECT_EQ(Maps().GetFirstRowBeginPageNo(F.S), -1);
    Maps().LoadFile(F.S);
}

TEST_F(TablePageMapsLoadTest, ATablePFSPageOfAnotherKindOrTableIsRefusedBeforeAnySlot) {
    const struct {
        uint16_t Type;
        int32_t ObjectID;
        const char* Message;
    } cases[] = {
        {qr4::PageTypeIDTableRows, 20,
         "Error - invalid page type = 12, table name = 'T', pageNo = 8 - Native error: 10504"},
        {qr4::PageTypeIDTablePFS, 21,
         "Error - invalid page type = 13, table name = 'T', pageNo = 8 - Native error: 10504"},
    };
    for (const auto& c : cases) {
        F.ChangePage(8, [&](qr4::TQR4Page& page) {
            qr4::TQR4DiskPageHeader header = page.PageHeader();
            header.PageType = c.Type;
            header.ObjectID = c.ObjectID;
            page.SetPageHeader(header);
        });
        qr4::TQR4PageOperationHook hook;
        F.Pages()->SetPageOperationHook(&hook);
        EXPECT_EQ(Raised([&] { Maps().SetPageRecordCount(F.S, 7, 1, qr4::tptRowStart); }).Message, c.Message);
        EXPECT_EQ(Raised([&] { Maps().Empty(F.S); }).Code, 10504);
        uint16_t count;
        EXPECT_EQ(Raised([&] { Maps().GetPageForAddingNewData(F.S, qr4::tptRowStart, 40, count); }).Code, 10504);
        F.Pages()->SetPageOperationHook(nullptr);
        for (const auto& record : hook.Log()) EXPECT_NE(record.Operation, qr4::TQR4PageOperation::RemovePage);
        EXPECT_EQ(Maps().GetRecordCount(), 0);
    }
}

}  // namespace
}  // namespace qr4_tables_test
