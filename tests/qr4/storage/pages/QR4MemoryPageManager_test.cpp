// The memory page store under the page cache: slots in steps of fifty, pages that borrow
// their slot's block, numbers handed out again from zeros, changes that a cancel cannot
// take back, Close, and the stream form with its error codes.

#include "qr4/storage/pages/QR4MemoryPageManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "qr4/crypto/streams/QR4Streams.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/pages/PageStoreTestSupport.h"

namespace {

using qr4::TQR4MemoryPageManager;
using qr4::TQR4Page;
using qr4::test_support::Raised;
using namespace qr4_storage_test;

// Adds nothing of its own; the base supplies the memory manager that the stores allocate from and
// whose total the Close test compares.
class MemoryPageStoreTest : public qr4::test_support::WithMemoryManager {};

// An empty range would also pass, so callers have to hand in a whole page or block.
bool AllBytesAre(const StoreBytes& bytes, uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

TEST_F(MemoryPageStoreTest, ANewStoreHasHeaderlessPagesOfFourKilobytesAndNoState) {
    TQR4MemoryPageManager store;
    EXPECT_EQ(store.ClassName(), "TQR4MemoryPageManager");
    EXPECT_EQ(store.PageSize(), 4096);
    EXPECT_EQ(store.PageHeaderSize(), 0);
    EXPECT_EQ(store.PageDataSize(), 4096);
    EXPECT_EQ(store.AllocateBy(), 50);
    EXPECT_EQ(store.AllocatedPageCount(), 0);
    // Zero here does not mean that page 0 exists; only the page count tells an empty store from
    // one whose last page is 0.
    EXPECT_EQ(store.LastAllocatedPageNo(), 0);
    EXPECT_EQ(store.PageCount(), 0);
    EXPECT_FALSE(store.IsDiskPageManager());
    store.BeginAccess(true);
    store.EndAccess();
    EXPECT_EQ(store.UpdateState(qr4::dbstData), 0u);
    EXPECT_EQ(store.GetState(), 0u);
}

TEST_F(MemoryPageStoreTest, SlotsComeInStepsOfFifty) {
    struct Case {
        int32_t pages;
        int32_t lastPageNo;
        int32_t slots;
    };
    // The 51st page no longer fits the first fifty slots, so a whole further step is added. The
    // map, the block list and the slot count must always have the same length.
    const Case cases[] = {{1, 0, 50}, {50, 49, 50}, {51, 50, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pages);
        TQR4MemoryPageManager store;
        const std::vector<int32_t> numbers = AddCommittedPages(store, c.pages);
        EXPECT_EQ(numbers.back(), c.lastPageNo);
        EXPECT_EQ(store.AllocatedPageCount(), c.slots);
        EXPECT_EQ(store.AllocatedPageMap().Size(), c.slots);
        EXPECT_EQ(store.DataPtrCount(), c.slots);
        EXPECT_EQ(store.LastAllocatedPageNo(), c.lastPageNo);
        EXPECT_EQ(store.PageCount(), c.pages);
        // Close refuses a store that still counts pages, so the tests remove them all before
        // closing.
        RemoveAllPages(store);
        store.Close();
    }
}

TEST_F(MemoryPageStoreTest, PagesBorrowTheirSlotsBlock) {
    TQR4MemoryPageManager store;
    TQR4Page* page = store.AddPage(1);
    EXPECT_EQ(page->PageNo(), 0);
    // The page has no memory of its own: its buffer is the slot's block. Writes need no copy back,
    // but the pointer is good only as long as the store keeps that block.
    EXPECT_FALSE(page->OwnBuffer());
    EXPECT_EQ(page->PageBuffer(), store.DataPtr(0));
    EXPECT_TRUE(AllBytesAre(StoreBytes(page->PageBuffer(), page->PageBuffer() + 4096), 0));
    page->PageBuffer()[100] = 0x5A;  // in the store at once
    EXPECT_EQ(store.DataPtr(0)[100], 0x5A);
    store.PutPage(page);
    store.ApplyChanges(1);
    // Another session reads the block itself.
    TQR4Page* read = store.GetPage(2, 0);
    EXPECT_FALSE(read->OwnBuffer());
    EXPECT_EQ(read->PageBuffer(), store.DataPtr(0));
    store.PutPage(read);
    // A page with a buffer of its own is copied into the block.
    TQR4Page own(&store);
    own.SetPageNo(0);
    own.AllocPageBuffer();
    own.PageBuffer()[7] = 0x77;
    store.InternalWritePage(&own);
    EXPECT_EQ(store.DataPtr(0)[7], 0x77);
    EXPECT_EQ(store.DataPtr(0)[100], 0);  // the whole page was copied
    RemoveAllPages(store);
    store.Close();
}

TEST_F(MemoryPageStoreTest, ANumberHandedOutAgainStartsFromZeros) {
    TQR4MemoryPageManager store;
    AddCommittedPages(store, 10);
    store.RemovePage(1, 7);
    // Applying the removal is what really gives up number 7. Only then does the next page with
    // that number start from zeros; the next test shows the other case.
    store.ApplyChanges(1);
    EXPECT_EQ(store.PageCount(), 9);
    EXPECT_FALSE(store.IsPageAllocated(7));
    TQR4Page* page = store.AddPage(1);
    EXPECT_EQ(page->PageNo(), 7);
    EXPECT_TRUE(AllBytesAre(StoreBytes(page->PageBuffer(), page->PageBuffer() + 4096), 0));
    store.PutPage(page);
    store.ApplyChanges(1);
    // AddCommittedPages fills each page with its own number, so the neighbours 6 and 8 show
    // whether clearing page 7 touched the wrong block.
    EXPECT_TRUE(AllBytesAre(PageBytes(store, 6), 6));  // the others keep their bytes
    EXPECT_TRUE(AllBytesAre(PageBytes(store, 8), 8));
    TQR4Page* next = store.AddPage(1);
    // With 7 in use again there is no gap left, and numbering goes on after the last page, 9.
    EXPECT_EQ(next->PageNo(), 10);
    store.PutPage(next);
    store.ApplyChanges(1);
    RemoveAllPages(store);
    store.Close();
}

TEST_F(MemoryPageStoreTest, APageRemovedAndAddedAgainBeforeTheCommitKeepsItsBlock) {
    TQR4MemoryPageManager store;
    AddCommittedPages(store, 3);
    store.RemovePage(1, 1);
    TQR4Page* page = store.AddPage(1);
    EXPECT_EQ(page->PageNo(), 1);
    EXPECT_EQ(page->PageBuffer(), store.DataPtr(1));
    // The removal was not yet applied, so the block was not cleared and still holds the ones from
    // AddCommittedPages. Code that adds a page cannot rely on zeros within the same transaction.
    EXPECT_TRUE(AllBytesAre(StoreBytes(page->PageBuffer(), page->PageBuffer() + 4096), 1));
    store.PutPage(page);
    store.ApplyChanges(1);
    EXPECT_EQ(store.PageCount(), 3);
    RemoveAllPages(store);
    store.Close();
}

TEST_F(MemoryPageStoreTest, ACancelDropsThePagesButNotTheirChanges) {
    TQR4MemoryPageManager store;
    AddCommittedPages(store, 2);
    TQR4Page* page = store.GetPage(1, 1);
    // The buffer is the store's own block, so the old byte is overwritten at this moment and there
    // is no earlier copy for a cancel to return to.
    page->PageBuffer()[0] = 0xC3;
    page->SetIsDirty(true);
    store.PutPage(page);
    const int32_t added = AddFilledPage(store, 1, 0x44);
    // An added page is counted at once, before its session applies anything.
    EXPECT_EQ(store.PageCount(), 3);
    store.CancelChanges(1);
    // The added page goes back; the change to the existing page stays in the store.
    EXPECT_EQ(store.PageCount(), 2);
    EXPECT_FALSE(store.IsPageAllocated(added));
    EXPECT_EQ(store.DataPtr(1)[0], 0xC3);
    EXPECT_EQ(PageBytes(store, 1, 2)[0], 0xC3);
    RemoveAllPages(store);
    store.Close();
}

TEST_F(MemoryPageStoreTest, ReadsAndWritesOfAFreeNumberAreRefused) {
    TQR4MemoryPageManager store;
    AddCommittedPages(store, 3);
    store.RemovePage(1, 2);
    store.ApplyChanges(1);
    TQR4Page probe(&store);
    struct Case {
        int32_t pageNo;
        bool write;
        int32_t code;
    };
    // Page 2 has a slot but was freed, 60 lies past the fifty slots and -1 lies below them. All
    // are refused with the same text; the code alone tells a read (10392) from a write (10393).
    const Case cases[] = {{2, false, 10392}, {2, true, 10393}, {60, false, 10392}, {-1, true, 10393}};
    for (const Case& c : cases) {
        probe.SetPageNo(c.pageNo);
        const auto r = Raised([&] { c.write ? store.InternalWritePage(&probe) : store.InternalReadPage(&probe); });
        EXPECT_EQ(r.Code, c.code) << c.pageNo;
        EXPECT_EQ(r.Message, "Not released page is allocated - Native error: " + std::to_string(c.code));
    }
    RemoveAllPages(store);
    store.Close();
}

TEST_F(MemoryPageStoreTest, CloseRefusesWhilePagesAreCountedAndOtherwiseFreesTheBlocks) {
    // Measured before the store exists, so that the later comparisons cover everything it
    // allocated.
    const int64_t before = Manager().TotalMemAllocated();
    {
        TQR4MemoryPageManager store;
        AddCommittedPages(store, 3);
        const auto r = Raised([&] { store.Close(); });
        EXPECT_EQ(r.Code, 20023);
        EXPECT_EQ(r.Message, "Index pages are not released - Native error: 20023");
        // The refusal must come before anything is released: all fifty blocks, the three pages and
        // their bytes are still there, and the store remains usable.
        EXPECT_EQ(store.DataPtrCount(), 50);  // nothing released
        EXPECT_EQ(store.PageCount(), 3);
        EXPECT_TRUE(AllBytesAre(PageBytes(store, 2), 2));
        RemoveAllPages(store);
        store.Close();
        EXPECT_EQ(store.DataPtrCount(), 0);
        EXPECT_EQ(store.AllocatedPageCount(), 0);
        // The total is back at its starting value while the store object is still alive, so Close
        // itself frees the blocks and does not leave them to the destructor.
        EXPECT_EQ(Manager().TotalMemAllocated(), before);
        store.Close();  // an empty store closes again
    }
    // Destroyed with pages in use and without Close: nothing is raised, nothing stays.
    EXPECT_NO_THROW({
        TQR4MemoryPageManager store;
        AddCommittedPages(store, 60);
        AddFilledPage(store, 2, 9);
    });
    // The store held 60 applied pages and one that session 2 never applied. Its destructor has to
    // free them without the check that Close makes, since an exception must not leave a
    // destructor.
    EXPECT_EQ(Manager().TotalMemAllocated(), before);
}

TEST_F(MemoryPageStoreTest, TheStreamFormHoldsTheCountsTheMapAndEverySlot) {
    TQR4MemoryPageManager store;
    AddCommittedPages(store, 5);
    qr4::TQR4MemoryStream stream;
    store.SaveToStream(stream);
    // All numbers are stored lowest byte first. 0x32 is 50, 00 10 is 4096 in two bytes, and the
    // map begins at offset 20. Its bits take the last seven bytes, enough for 50 slots; 0x1F sets
    // the lowest five, for pages 0 to 4.
    const StoreBytes head = {0x32, 0, 0, 0, 0x04, 0, 0, 0, 0x32, 0, 0, 0, 0x00, 0x10, 0, 0, 0x05, 0,
                             0,    0, 0x32, 0, 0, 0, 0x05, 0, 0, 0, 0x1F, 0,  0,    0,    0, 0, 0};
    const StoreBytes saved = StreamBytes(stream);
    // 35 bytes of counts and map, then 50 blocks of 4096 bytes: 35 + 204800.
    ASSERT_EQ(saved.size(), 204835u);
    EXPECT_EQ(StoreBytes(saved.begin(), saved.begin() + 35), head);
    for (int32_t slot = 0; slot < 50; ++slot) {
        const StoreBytes image(saved.begin() + 35 + slot * 4096, saved.begin() + 35 + (slot + 1) * 4096);
        // Free slots are written as well, as blocks of zeros, so the length depends on the number
        // of slots and not on the pages in use.
        EXPECT_TRUE(AllBytesAre(image, slot < 5 ? static_cast<uint8_t>(slot) : 0)) << slot;
    }

    // Saving left the position at the end, and loading reads from the current position.
    stream.SetPosition(0);
    TQR4MemoryPageManager loaded;
    loaded.LoadFromStream(stream);
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(loaded.PageCount(), 5);
    EXPECT_EQ(loaded.AllocatedPageCount(), 50);
    EXPECT_EQ(loaded.LastAllocatedPageNo(), 4);
    EXPECT_EQ(loaded.AllocateBy(), 50);
    EXPECT_EQ(loaded.DataPtrCount(), 50);
    for (int32_t n = 0; n < 50; ++n) EXPECT_EQ(loaded.IsPageAllocated(n), n < 5) << n;
    for (int32_t n = 0; n < 5; ++n) EXPECT_EQ(PageBytes(loaded, n), PageBytes(store, n)) << n;
    qr4::TQR4MemoryStream again;
    loaded.SaveToStream(again);
    // Saving the loaded store gives the same bytes again, so nothing the form holds was lost or
    // altered by the load.
    EXPECT_EQ(StreamBytes(again), saved);
    // Numbering goes on after the loaded last page, 4.
    EXPECT_EQ(AddCommittedPages(loaded, 1), std::vector<int32_t>{5});
    RemoveAllPages(loaded);
    loaded.Close();
    RemoveAllPages(store);
    store.Close();
}

TEST_F(MemoryPageStoreTest, ALoadReplacesTheContentAndTheCachedPages) {
    TQR4MemoryPageManager source;
    AddCommittedPages(source, 2);
    qr4::TQR4MemoryStream stream;
    source.SaveToStream(stream);
    TQR4MemoryPageManager store;
    // Sixty pages make 100 slots, more than the loaded form has, so the load must also shrink the
    // store.
    AddCommittedPages(store, 60);
    store.PutPage(store.GetPage(1, 1));  // a shared page that borrows slot 1's block
    stream.SetPosition(0);
    store.LoadFromStream(stream);
    EXPECT_EQ(store.PageCount(), 2);
    EXPECT_EQ(store.AllocatedPageCount(), 50);
    // A cached page left over from before would still point to a block that the load has replaced,
    // so the shared pages have to go with the old content.
    EXPECT_TRUE(store.SharedPages().empty());
    TQR4Page* page = store.GetPage(1, 1);
    EXPECT_EQ(page->PageBuffer(), store.DataPtr(1));
    EXPECT_TRUE(AllBytesAre(StoreBytes(page->PageBuffer(), page->PageBuffer() + 4096), 1));
    store.PutPage(page);
    RemoveAllPages(store);
    store.Close();
    RemoveAllPages(source);
    source.Close();
}

TEST_F(MemoryPageStoreTest, AfterALoadedFullMapTheNextPageLiesPastTheSlots) {
    // A form whose last page number lags behind a map with every bit set: the number
    // after it is in use, so the next page is the first past the slots.
    MemoryForm form;
    // The number after 0 is 1, which the map marks as used, as it does 2. A store that trusted the
    // last number alone would hand out a page already in use.
    form.LastAllocatedPageNo = 0;
    form.PageCount = 3;
    form.SetBits = {0, 1, 2};
    qr4::TQR4MemoryStream stream;
    FillStream(stream, form.Bytes());
    TQR4MemoryPageManager store;
    store.LoadFromStream(stream);
    EXPECT_EQ(AddCommittedPages(store, 1), std::vector<int32_t>{3});
    // The three loaded slots plus one step of fifty.
    EXPECT_EQ(store.AllocatedPageCount(), 53);
    // The form fills slot 1 with the value 2, unlike AddCommittedPages, which would have filled it
    // with 1.
    EXPECT_TRUE(AllBytesAre(PageBytes(store, 1), 2));  // the page in use keeps its bytes
    RemoveAllPages(store);
    store.Close();
}

TEST_F(MemoryPageStoreTest, AStreamItemThatCannotBeReadOrWrittenRaisesItsOwnCode) {
    TQR4MemoryPageManager store;
    AddCommittedPages(store, 1);
    qr4::TQR4MemoryStream full;
    store.SaveToStream(full);
    const StoreBytes saved = StreamBytes(full);
    // Cut before each item: its write and its read fail with the item's code (the map's
    // codes are the bit array's).
    struct Case {
        int64_t at;
        int32_t writeCode;
        int32_t readCode;
    };
    // The positions are the starts of the items: counts at 0, 4, 8 and 16, two-byte items at 12
    // and 14, the map at 20 and the blocks from 35. The last two rows cut before the first and the
    // second block, which share one pair of codes.
    const Case cases[] = {{0, 10362, 10369},  {4, 10363, 10370},  {8, 10364, 10371},
                          {12, 10365, 10372}, {14, 10366, 10373}, {16, 10367, 10374},
                          {20, 10398, 10401}, {35, 10368, 10375}, {35 + 4096, 10368, 10375}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        LimitedStream limited(c.at);
        auto r = Raised([&] { store.SaveToStream(limited); });
        EXPECT_EQ(r.Code, c.writeCode);
        // Only the beginning of the text is compared, because the position and what follows it
        // differ from case to case.
        EXPECT_EQ(r.Message.rfind("Cannot write to stream. Position = ", 0), 0u) << r.Message;
        qr4::TQR4MemoryStream cut;
        FillStream(cut, StoreBytes(saved.begin(), saved.begin() + c.at));
        // A new target for each case, so that the zero counts below show what the failed load left
        // behind. Even when the first block was read and the second was missing, no slot or block
        // remains, and the target needs no Close.
        TQR4MemoryPageManager target;
        r = Raised([&] { target.LoadFromStream(cut); });
        EXPECT_EQ(r.Code, c.readCode);
        EXPECT_EQ(r.Message.rfind("Cannot read from stream. Position = ", 0), 0u) << r.Message;
        EXPECT_EQ(target.AllocatedPageCount(), 0);
        EXPECT_EQ(target.DataPtrCount(), 0);
    }
    RemoveAllPages(store);
    store.Close();
}

}  // namespace
