// Pages and the page cache over the page-store double: buffers and headers, holds,
// private change lists, commits and cancels, trimming, and the mends for failed
// reads and commits and pages replaced while held.

#include "qr4/storage/pages/QR4Page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Arrays.h"
#include "qr4/crypto/streams/QR4Compression.h"
#include "qr4/foundation/QR4Const.h"
#include "tests/qr4/crypto/streams/QR4TempFolder.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/pages/PageStoreDouble.h"

namespace {

using qr4::TQR4Page;
using qr4::test_support::Raised;
using qr4_storage_test::PageStoreDouble;
using Slot = PageStoreDouble::Slot;

class PageCacheTest : public qr4::test_support::WithMemoryManager {
protected:
    void TearDown() override { qr4::TQR4PageManager::SetApplyChangesHook({}); }

    // Puts a page of the given content into the store and returns its number.
    int32_t StoredPage(PageStoreDouble& store, uint8_t fill) {
        TQR4Page* page = store.AddPage(-2);
        std::fill(page->PageData(), page->PageData() + page->PageDataSize(), fill);
        const int32_t pageNo = page->PageNo();
        store.PutPage(page);
        store.ApplyChanges(-2);
        return pageNo;
    }
    static size_t DirtyCount(const PageStoreDouble& store, int32_t session) {
        const auto* info = store.FindSessionInfo(session);
        return info == nullptr ? 0 : info->DirtyPages.size();
    }
    static bool SessionIsEmpty(const PageStoreDouble& store, int32_t session) {
        const auto* info = store.FindSessionInfo(session);
        return info == nullptr || (info->DirtyPages.empty() && info->AddedPageNumbers->ItemCount == 0 &&
                                   info->RemovedPageNumbers->ItemCount == 0);
    }
};

TEST_F(PageCacheTest, ANewPageHasTheDefaultHeader) {
    PageStoreDouble store;
    TQR4Page* page = store.AddPage(1);
    const qr4::TQR4DiskPageHeader header = page->PageHeader();
    EXPECT_EQ(std::string(header.Signature.data(), 4), "QRSP");
    EXPECT_EQ(header.State, 0);
    EXPECT_EQ(header.PageType, 0);
    EXPECT_EQ(header.NextPageNo, -1);
    EXPECT_EQ(header.ObjectID, -1);
    EXPECT_EQ(header.RecordID.PageNo, -1);
    EXPECT_EQ(header.RecordID.PageItemNo, 0);
    EXPECT_TRUE(std::all_of(page->PageData(), page->PageData() + page->PageDataSize(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(page->PageSize(), 64);
    EXPECT_EQ(page->PageHeaderSize(), 40);
    EXPECT_EQ(page->PageDataSize(), 24);
    EXPECT_EQ(page->StateType(), qr4::dbstData);
    store.PutPage(page);
    store.CancelChanges(1);
}

// The list counter moves when a page enters or leaves a list (and with the page set), not
// when a page's bytes change; the view counter moves with both.
TEST_F(PageCacheTest, TheListCounterMovesWithTheListsOnly) {
    PageStoreDouble store;
    StoredPage(store, 1);
    StoredPage(store, 2);
    store.ClearCache();
    store.PutPage(store.GetPage(1, 0));
    TQR4Page* changed = store.GetPage(1, 1);
    changed->SetIsDirty(true);
    store.PutPage(changed);  // into the session's changes
    const struct {
        const char* Name;
        std::function<void()> Event;
        bool Lists;
    } cases[] = {
        {"a get of a cached page", [&] { store.PutPage(store.GetPage(1, 0)); }, false},
        {"a get of a changed page", [&] { store.PutPage(store.GetPage(1, 1)); }, false},
        {"a changed page's bytes changed",
         [&] {
             TQR4Page* page = store.GetPage(1, 1);
             page->SetIsDirty(true);
             store.PutPage(page);
         },
         false},
        {"a cached page changed (into the session's changes)",
         [&] {
             TQR4Page* page = store.GetPage(1, 0);
             page->SetIsDirty(true);
             store.PutPage(page);
         },
         true},
        {"a page added", [&] { store.PutPage(store.AddPage(1)); }, true},
        {"a page given up", [&] { store.RemovePage(1, 1); }, true},
        {"a page read into the cache", [&] { store.PutPage(store.GetPage(2, 0)); }, true},
        {"an apply", [&] { store.ApplyChanges(3); }, true},
        {"a cancel", [&] { store.CancelChanges(3); }, true},
        {"the cache cleared", [&] { store.ClearCache(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const uint64_t lists = store.PageListChanges();
        const uint64_t view = store.PageViewChanges();
        c.Event();
        EXPECT_EQ(store.PageListChanges() != lists, c.Lists);
        if (c.Lists) {
            EXPECT_NE(store.PageViewChanges(), view);
        }
    }
    store.CancelChanges(1);
}

TEST_F(PageCacheTest, EnlargingABuffer) {
    PageStoreDouble store;
    TQR4Page bare(&store);
    EXPECT_EQ(Raised([&] { bare.EnlargePageBuffer(100); }).Message,
              "Invalid page buffer. Buffer is Nil - Native error: 20038");
    bare.AllocPageBuffer();
    bare.PageData()[0] = 0x5A;
    EXPECT_EQ(Raised([&] { bare.EnlargePageBuffer(63); }).Message, "Invalid page modification - Native error: 20039");
    bare.EnlargePageBuffer(200);
    EXPECT_EQ(bare.PageData()[0], 0x5A);
    EXPECT_TRUE(std::all_of(bare.PageBuffer() + 64, bare.PageBuffer() + 200, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(bare.PageSize(), 64);

    // A foreign buffer is replaced by an own copy.
    std::vector<uint8_t> foreign(64, 0x33);
    TQR4Page borrowed(&store);
    borrowed.SetPageBuffer(foreign.data());
    borrowed.SetOwnBuffer(false);
    qr4::TQR4PageController controller(&borrowed);
    controller.EnlargePageBuffer(80);
    EXPECT_TRUE(controller.OwnBuffer());
    EXPECT_NE(controller.PageBuffer(), foreign.data());
    EXPECT_EQ(controller.PageBuffer()[63], 0x33);
    EXPECT_EQ(controller.PageBuffer()[64], 0);
    EXPECT_EQ(foreign, std::vector<uint8_t>(64, 0x33));
}

TEST_F(PageCacheTest, HoldsOfOnePageBySession) {
    PageStoreDouble store;
    const int32_t pageNo = StoredPage(store, 0x11);
    TQR4Page* first = store.GetPage(1, pageNo);
    TQR4Page* second = store.GetPage(1, pageNo);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->UseCount(), 2);
    store.PutPage(first);
    store.PutPage(second);
    EXPECT_EQ(first->UseCount(), 0);
    EXPECT_EQ(Raised([&] { store.PutPage(first); }).Code, 10665);
}

// A put-back of a page of the shared list: the count goes down; a page that leaves its
// last holder changed moves to the holder's changes, and a list beyond the capacity is
// trimmed, whether the page stays held or not.
TEST_F(PageCacheTest, PutBacksOfSharedPages) {
    struct Case {
        const char* Name;
        int32_t Holds;
        bool Changed;
        bool BeyondCapacity;
        int32_t UseCountAfter;
        bool SharedAfter;
        size_t SharedSizeAfter;
    };
    const std::vector<Case> cases = {
        {"clean, held twice", 2, false, false, 1, true, 3},
        {"clean, held once", 1, false, false, 0, true, 3},
        {"changed, held twice", 2, true, false, 1, true, 3},
        {"changed, held once", 1, true, false, 0, false, 2},
        {"clean, held twice, list beyond the capacity", 2, false, true, 1, true, 200},
        {"clean, held once, list beyond the capacity", 1, false, true, 0, true, 200},
        {"changed, held once, list beyond the capacity", 1, true, true, 0, false, 201},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        PageStoreDouble store;
        const int32_t pages = c.BeyondCapacity ? 202 : 3;
        for (int32_t i = 0; i < pages; ++i) StoredPage(store, static_cast<uint8_t>(i));
        store.ClearCache();
        // The page put back is the last one got; the others are in the list unheld (let go
        // without a put-back, which would trim), two beyond the capacity of 200 or within it.
        for (int32_t i = 0; i + 1 < pages; ++i) store.GetPage(1, i);
        TQR4Page* page = nullptr;
        for (int32_t h = 0; h < c.Holds; ++h) page = store.GetPage(1, pages - 1);
        ASSERT_EQ(store.SharedPages().size(), static_cast<size_t>(pages));
        for (int32_t i = 0; i + 1 < pages; ++i) store.SharedPages().Find(i)->SetUseCount(0);
        if (c.Changed) {
            page->PageData()[0] = 0x5A;
            page->SetIsDirty(true);
        }
        store.PutPage(page);
        EXPECT_EQ(page->UseCount(), c.UseCountAfter);
        EXPECT_EQ(page->ParentList() == &store.SharedPages(), c.SharedAfter);
        EXPECT_EQ(DirtyCount(store, 1), c.SharedAfter ? 0u : 1u);
        EXPECT_EQ(store.SharedPages().size(), c.SharedSizeAfter);
        for (int32_t h = 1; h < c.Holds; ++h) store.PutPage(page);
        store.CancelChanges(1);
    }
}

TEST_F(PageCacheTest, AChangedSharedPageBecomesItsHoldersPrivatePage) {
    PageStoreDouble store;
    const int32_t pageNo = StoredPage(store, 0x11);
    TQR4Page* a = store.GetPage(1, pageNo);
    a->PageData()[0] = 0xAA;
    a->SetIsDirty(true);
    EXPECT_EQ(Raised([&] { store.GetPage(2, pageNo); }).Message, "Page is used by other session - Native error: 20090");
    store.PutPage(a);
    EXPECT_EQ(DirtyCount(store, 1), 1u);

    // B reads the stored version.
    TQR4Page* b = store.GetPage(2, pageNo);
    EXPECT_NE(b, a);
    EXPECT_EQ(b->PageData()[0], 0x11);
    store.PutPage(b);
    store.CancelChanges(1);
    EXPECT_EQ(DirtyCount(store, 1), 0u);
    EXPECT_EQ(store.Stored(pageNo)[40], 0x11);

    a = store.GetPage(1, pageNo);
    a->PageData()[0] = 0xAB;
    a->SetIsDirty(true);
    store.PutPage(a);
    store.ApplyChanges(1);
    EXPECT_EQ(store.Stored(pageNo)[40], 0xAB);
    TQR4Page* shared = store.GetPage(2, pageNo);
    EXPECT_EQ(shared, a);
    EXPECT_FALSE(shared->IsDirty());
    EXPECT_EQ(shared->ParentList(), &store.SharedPages());
    store.PutPage(shared);
}

TEST_F(PageCacheTest, ARemovedPageIsReusedByItsSession) {
    PageStoreDouble store;
    StoredPage(store, 1);
    const int32_t seventeen = 17;
    for (int i = 1; i < seventeen; ++i) StoredPage(store, 1);
    ASSERT_EQ(StoredPage(store, 0x17), seventeen);
    store.RemovePage(1, seventeen);
    TQR4Page* page = store.AddPage(1);
    EXPECT_EQ(page->PageNo(), seventeen);
    EXPECT_EQ(store.Calls(Slot::slInit), 1);
    store.PutPage(page);
    store.ApplyChanges(1);
    EXPECT_TRUE(store.Holds(seventeen));
    EXPECT_EQ(store.Calls(Slot::slRemove), 0);
}

TEST_F(PageCacheTest, CancelReturnsTakenPagesButNotReusedNumbers) {
    PageStoreDouble store;
    const int32_t reused = StoredPage(store, 1);
    store.RemovePage(1, reused);
    store.PutPage(store.AddPage(1));  // reuses
    TQR4Page* taken = store.AddPage(1);
    const int32_t takenNo = taken->PageNo();
    store.PutPage(taken);
    store.CancelChanges(1);
    EXPECT_EQ(store.Removed(), std::vector<int32_t>{takenNo});
    EXPECT_TRUE(SessionIsEmpty(store, 1));
}

TEST_F(PageCacheTest, TrimmingFreesTheOldestUnheldPage) {
    PageStoreDouble store;
    for (int i = 0; i < 201; ++i) StoredPage(store, static_cast<uint8_t>(i));
    store.ClearCache();
    std::vector<TQR4Page*> held;
    for (int32_t i = 0; i < 201; ++i) held.push_back(store.GetPage(1, i));
    EXPECT_EQ(store.SharedPages().size(), 201u);
    // Every page held: nothing is freed and the list grows past the capacity.
    TQR4Page* extra = store.GetPage(1, 0);
    store.PutPage(extra);
    EXPECT_EQ(store.SharedPages().size(), 201u);
    for (TQR4Page* page : held) store.PutPage(page);
    // The first put back with 201 unheld pages freed the oldest, page 0.
    EXPECT_EQ(store.SharedPages().size(), 200u);
    EXPECT_EQ(store.SharedPages().front()->PageNo(), 1);
}

TEST_F(PageCacheTest, TheLookUpByNumberFollowsAddRemoveCommitAndCancel) {
    PageStoreDouble store;
    // More changed pages than the cache holds, each marked with its own byte.
    std::vector<int32_t> numbers;
    for (int i = 0; i < 300; ++i) {
        TQR4Page* page = store.AddPage(1);
        page->PageData()[0] = static_cast<uint8_t>(i);
        numbers.push_back(page->PageNo());
        store.PutPage(page);
    }
    auto expectByte = [&](int32_t session, int32_t pageNo, uint8_t byte) {
        TQR4Page* page = store.GetPage(session, pageNo);
        EXPECT_EQ(page->PageNo(), pageNo);
        EXPECT_EQ(page->PageData()[0], byte) << "page " << pageNo;
        store.PutPage(page);
    };
    for (int i = 0; i < 300; ++i) expectByte(1, numbers[i], static_cast<uint8_t>(i));

    // A removed page's private copy is gone; its number comes back with a fresh page.
    store.RemovePage(1, numbers[150]);
    EXPECT_EQ(DirtyCount(store, 1), 299u);
    TQR4Page* reused = store.AddPage(1);
    ASSERT_EQ(reused->PageNo(), numbers[150]);
    reused->PageData()[0] = 0xEE;
    store.PutPage(reused);
    expectByte(1, numbers[150], 0xEE);

    store.ApplyChanges(1);
    EXPECT_TRUE(SessionIsEmpty(store, 1));
    EXPECT_EQ(store.SharedPages().size(), 300u);
    expectByte(2, numbers[299], 43);  // 299 mod 256; the put back trims the list
    EXPECT_EQ(store.SharedPages().size(), 200u);
    EXPECT_EQ(store.SharedPages().front()->PageNo(), numbers[100]);
    for (int i = 0; i < 300; ++i) expectByte(2, numbers[i], i == 150 ? 0xEE : static_cast<uint8_t>(i));

    // A cancelled change leaves the committed page to be found again.
    TQR4Page* page = store.GetPage(1, numbers[7]);
    page->PageData()[0] = 0x77;
    page->SetIsDirty(true);
    store.PutPage(page);
    expectByte(1, numbers[7], 0x77);
    store.CancelChanges(1);
    expectByte(1, numbers[7], 7);
    expectByte(2, numbers[7], 7);
}

TEST_F(PageCacheTest, CountersDecideWhenACachedPageIsReadAgain) {
    PageStoreDouble store;
    const int32_t pageNo = StoredPage(store, 1);
    store.PutPage(store.GetPage(1, pageNo));
    const int reads = store.Calls(Slot::slRead);
    store.PutPage(store.GetPage(1, pageNo));
    EXPECT_EQ(store.Calls(Slot::slRead), reads);
    store.MoveState();
    // The caller may decline the re-read.
    store.PutPage(store.GetPage(1, pageNo, [](uint32_t) { return false; }));
    EXPECT_EQ(store.Calls(Slot::slRead), reads);
    store.PutPage(store.GetPage(1, pageNo));
    EXPECT_EQ(store.Calls(Slot::slRead), reads + 1);

    // An exclusive store never asks for the state of a cached page.
    store.SetExclusive(true);
    store.MoveState();
    const int states = store.Calls(Slot::slGetState);
    store.PutPage(store.GetPage(1, pageNo));
    EXPECT_EQ(store.Calls(Slot::slGetState), states);
    EXPECT_EQ(store.Calls(Slot::slRead), reads + 1);
}

TEST_F(PageCacheTest, TheStateIsReadBeforeThePage) {
    PageStoreDouble store;
    const int32_t pageNo = StoredPage(store, 1);
    store.ClearCache();
    store.ClearLog();
    store.PutPage(store.GetPage(1, pageNo));
    EXPECT_EQ(store.Log(), (std::vector<std::string>{"state", "read " + std::to_string(pageNo)}));
}

TEST_F(PageCacheTest, CommitsWriteThenRunTheHookThenMoveTheCounter) {
    PageStoreDouble store;
    std::vector<std::string> seenByHook;
    qr4::TQR4PageManager::SetApplyChangesHook([&] { seenByHook = store.Log(); });
    store.PutPage(store.AddPage(1));
    store.PutPage(store.AddPage(1));
    store.ClearLog();
    store.ApplyChanges(1);
    EXPECT_EQ(seenByHook, (std::vector<std::string>{"write 0", "write 1"}));
    EXPECT_EQ(store.Log(), (std::vector<std::string>{"write 0", "write 1", "update"}));
    TQR4Page* page = store.GetPage(1, 0);
    EXPECT_EQ(page->State(), 1u);
    store.PutPage(page);
}

TEST_F(PageCacheTest, PutPageRules) {
    PageStoreDouble store;
    TQR4Page unnumbered(&store);
    EXPECT_EQ(Raised([&] { store.PutPage(&unnumbered); }).Message, "Invalid page number - Native error: 20065");
    TQR4Page stray(&store);
    stray.SetPageNo(3);
    EXPECT_EQ(Raised([&] { store.PutPage(&stray); }).Message,
              "Used page was released too early - Native error: 20040");

    // A held page removed by its session: the hold ends and the page goes.
    TQR4Page* page = store.AddPage(1);
    store.RemovePage(1, page->PageNo());
    EXPECT_EQ(DirtyCount(store, 1), 0u);
    EXPECT_EQ(Raised([&] { store.PutPage(page); }).Code, 0);
}

TEST_F(PageCacheTest, CloseRefusesUncommittedPagesAndTheDestructorDoesNot) {
    {
        PageStoreDouble store;
        store.PutPage(store.AddPage(4));
        EXPECT_EQ(Raised([&] { store.Close(); }).Message,
                  "Cannot free not commited pages, page manager classname = PageStoreDouble - Native error: 20097");
    }
    PageStoreDouble store;
    store.PutPage(store.AddPage(4));
    store.ApplyChanges(4);
    EXPECT_EQ(Raised([&] { store.Close(); }).Code, 0);
}

// ---- Mends -----------------------------------------------------------------------------

TEST_F(PageCacheTest, APageThatFailsToReadIsNotKept) {
    PageStoreDouble store;
    const int32_t pageNo = StoredPage(store, 0x21);
    store.ClearCache();
    store.FailCall(Slot::slRead, 1);
    EXPECT_EQ(Raised([&] { store.GetPage(1, pageNo); }).Code, 77777);
    EXPECT_TRUE(store.SharedPages().empty());
    TQR4Page* page = store.GetPage(1, pageNo);
    EXPECT_EQ(page->PageData()[0], 0x21);
    store.PutPage(page);
}

TEST_F(PageCacheTest, ASharedPageReplacedWhileHeldStaysValid) {
    PageStoreDouble store;
    const int32_t pageNo = StoredPage(store, 0x31);
    TQR4Page* heldByB = store.GetPage(2, pageNo);
    TQR4Page* a = store.GetPage(1, pageNo);  // the same shared page
    ASSERT_EQ(a, heldByB);
    store.PutPage(a);
    // A changes its own copy of another page, then B's page is replaced by a commit
    // of A that removed it and ClearCache.
    TQR4Page* added = store.AddPage(1);
    store.PutPage(added);
    store.ApplyChanges(1);
    store.ClearCache();
    EXPECT_EQ(heldByB->PageData()[0], 0x31);  // ASan reports a freed page here
    EXPECT_EQ(Raised([&] { store.PutPage(heldByB); }).Code, 0);

    // Replaced by a commit of another session's copy: A's changed page moves to A's
    // list, B reads the stored version into the shared list and holds it.
    TQR4Page* mine = store.GetPage(1, pageNo);
    mine->PageData()[0] = 0x32;
    mine->SetIsDirty(true);
    store.PutPage(mine);
    TQR4Page* held = store.GetPage(2, pageNo);
    ASSERT_NE(held, mine);
    store.ApplyChanges(1);
    EXPECT_EQ(held->PageData()[0], 0x31);
    EXPECT_EQ(held->ParentList(), nullptr);
    EXPECT_EQ(Raised([&] { store.PutPage(held); }).Code, 0);
    TQR4Page* now = store.GetPage(2, pageNo);
    EXPECT_EQ(now, mine);
    EXPECT_EQ(now->PageData()[0], 0x32);
    store.PutPage(now);
}

TEST_F(PageCacheTest, AFailedCommitLeavesNothingForTheNextOne) {
    PageStoreDouble store;
    std::vector<int32_t> added;
    for (int i = 0; i < 5; ++i) {
        TQR4Page* page = store.AddPage(1);
        added.push_back(page->PageNo());
        store.PutPage(page);
    }
    store.FailCall(Slot::slWrite, 3);
    EXPECT_EQ(Raised([&] { store.ApplyChanges(1); }).Code, 77777);
    EXPECT_EQ(store.Calls(Slot::slWrite), 3);
    EXPECT_TRUE(SessionIsEmpty(store, 1));
    EXPECT_EQ(store.SharedPages().size(), 2u);
    // Two pages reached the store, so the counter moved once.
    EXPECT_EQ(store.Calls(Slot::slUpdateState), 1);
    store.ApplyChanges(1);
    EXPECT_EQ(store.Calls(Slot::slWrite), 3);
    EXPECT_TRUE(store.Removed().empty());  // the added pages stay allocated
}

TEST_F(PageCacheTest, ACommitWithAHeldDirtyPageWritesNothingOfIt) {
    PageStoreDouble store;
    TQR4Page* held = store.AddPage(1);
    const int32_t pageNo = held->PageNo();
    const auto error = Raised([&] { store.ApplyChanges(1); });
    EXPECT_EQ(error.Message, "Cannot remove used page, pageNo = " + std::to_string(pageNo) +
                                 ", UseCount = 1 - Native error: 10823");
    EXPECT_EQ(store.Calls(Slot::slWrite), 0);
    EXPECT_EQ(store.Calls(Slot::slUpdateState), 0);
    EXPECT_TRUE(SessionIsEmpty(store, 1));
    EXPECT_EQ(Raised([&] { store.PutPage(held); }).Code, 0);  // the hold ends, the page goes
}

TEST_F(PageCacheTest, AFailedCancelRaisesAfterEmptyingTheSession) {
    PageStoreDouble store;
    store.PutPage(store.AddPage(1));
    store.PutPage(store.AddPage(1));
    store.RemovePage(1, 0);
    store.FailCall(Slot::slRemove, 1);
    EXPECT_EQ(Raised([&] { store.CancelChanges(1); }).Code, 77777);
    EXPECT_TRUE(SessionIsEmpty(store, 1));
    EXPECT_EQ(store.Removed(), std::vector<int32_t>{1});
}

TEST_F(PageCacheTest, AFailedCounterUpdateStillLeavesTheSessionEmpty) {
    PageStoreDouble store;
    store.PutPage(store.AddPage(1));
    store.FailCall(Slot::slUpdateState, 1);
    EXPECT_EQ(Raised([&] { store.ApplyChanges(1); }).Code, 77777);
    EXPECT_TRUE(SessionIsEmpty(store, 1));
    EXPECT_TRUE(store.Holds(0));
}

// A store that tells whether a failed release left its page in use.
class ReleaseStoreDouble : public PageStoreDouble {
public:
    bool LeftInUse = false;
    bool InternalRemovePageLeftInUse() const override { return LeftInUse; }
};

// Pages 0 to 4 applied; pages 1 to 3 then removed and page 4 changed before the apply
// that fails at one of its steps.
TEST_F(PageCacheTest, RemovedPagesAfterAFailedApply) {
    struct Case {
        const char* Name;
        Slot FailingSlot;
        int FailingCall;
        bool LeftInUse;  // by the failed release
        std::vector<int32_t> Released;
        std::vector<int32_t> Unreleased;  // for the caller
    };
    const Case cases[] = {
        {"the write of the changed page", Slot::slWrite, 1, false, {}, {1, 2, 3}},
        {"the counter update after the writes", Slot::slUpdateState, 1, false, {1, 2, 3}, {}},
        {"the release of page 2, done in part", Slot::slRemove, 2, false, {1, 3}, {}},
        {"the release of page 2, nothing done", Slot::slRemove, 2, true, {1, 3}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ReleaseStoreDouble store;
        store.LeftInUse = c.LeftInUse;
        for (int i = 0; i < 5; ++i) store.PutPage(store.AddPage(1));
        store.ApplyChanges(1);
        for (int32_t pageNo : {1, 2, 3}) store.RemovePage(1, pageNo);
        TQR4Page* page = store.GetPage(1, 4);
        page->SetIsDirty(true);
        store.PutPage(page);
        store.FailCall(c.FailingSlot, c.FailingCall);
        EXPECT_EQ(Raised([&] { store.ApplyChanges(1); }).Code, 77777);
        EXPECT_TRUE(SessionIsEmpty(store, 1));
        std::vector<int32_t> released = store.Removed();
        EXPECT_EQ(released, c.Released);
        EXPECT_EQ(store.TakeUnreleasedPages(1), c.Unreleased);
        EXPECT_TRUE(store.TakeUnreleasedPages(1).empty());  // taken once
    }
    // The next apply of the session forgets what the last failed one left.
    PageStoreDouble store;
    for (int i = 0; i < 2; ++i) store.PutPage(store.AddPage(1));
    store.ApplyChanges(1);
    store.RemovePage(1, 1);
    TQR4Page* page = store.GetPage(1, 0);
    page->SetIsDirty(true);
    store.PutPage(page);
    store.FailCall(Slot::slWrite, 1);
    EXPECT_EQ(Raised([&] { store.ApplyChanges(1); }).Code, 77777);
    store.ApplyChanges(1);
    EXPECT_TRUE(store.TakeUnreleasedPages(1).empty());
}

// A page given up after its write: the apply writes the session's copy in its place among
// the changes and releases the page afterwards; a cancel neither writes nor releases it;
// the number handed out again in the same session is written once, as the new page.
TEST_F(PageCacheTest, APageRemovedAfterItsWrite) {
    PageStoreDouble store;
    for (int i = 0; i < 3; ++i) store.PutPage(store.AddPage(1));
    store.ApplyChanges(1);
    const auto change = [&](int32_t pageNo) {
        TQR4Page* page = store.GetPage(1, pageNo);
        page->SetIsDirty(true);
        page->PageData()[0] = 0x5A;
        store.PutPage(page);
    };
    change(1);
    change(2);
    store.RemovePageAfterWrite(1, 1);
    store.ClearLog();
    store.ApplyChanges(1);
    EXPECT_EQ(store.Log(), (std::vector<std::string>{"write 1", "write 2", "update", "remove 1"}));
    EXPECT_TRUE(SessionIsEmpty(store, 1));

    change(0);
    store.RemovePageAfterWrite(1, 0);
    store.ClearLog();
    store.CancelChanges(1);
    EXPECT_TRUE(store.Log().empty());
    EXPECT_EQ(store.Stored(0)[40], 0);

    change(2);
    store.RemovePageAfterWrite(1, 2);
    store.PutPage(store.AddPage(1));
    store.ClearLog();
    store.ApplyChanges(1);
    EXPECT_EQ(store.Log(), (std::vector<std::string>{"write 2", "update"}));
    EXPECT_EQ(store.Removed(), std::vector<int32_t>{1});
}

// An apply whose write fails leaves the pages the session added in use; the caller learns
// of them with the removed ones.
TEST_F(PageCacheTest, AddedPagesAfterAFailedWrite) {
    PageStoreDouble store;
    for (int i = 0; i < 2; ++i) store.PutPage(store.AddPage(1));
    store.ApplyChanges(1);
    store.RemovePage(1, 1);
    for (int i = 0; i < 3; ++i) store.PutPage(store.AddPage(1));  // page 1 again, then pages 2 and 3
    store.RemovePage(1, 0);
    store.FailCall(Slot::slWrite, 2);
    EXPECT_EQ(Raised([&] { store.ApplyChanges(1); }).Code, 77777);
    EXPECT_EQ(store.TakeUnreleasedPages(1), (std::vector<int32_t>{0, 2, 3}));
    EXPECT_TRUE(store.Holds(2));
    EXPECT_TRUE(store.Holds(3));
}

// ---- The page-operation hook of the tests ---------------------------------------------

using qr4::TQR4PageOperation;
using qr4::TQR4PageOperationHook;
using qr4::TQR4PageOperationRecord;

TEST_F(PageCacheTest, TheHookCountsAndLogsPageOperationsPerNumber) {
    PageStoreDouble store;
    TQR4PageOperationHook hook;
    store.PutPage(store.AddPage(1));  // before the hook: not seen
    store.SetPageOperationHook(&hook);
    EXPECT_EQ(store.PageOperationHook(), &hook);
    store.PutPage(store.AddPage(1));
    store.PutPage(store.GetPage(1, 0));
    store.PutPage(store.GetPage(2, 1));
    store.PutPage(store.GetPage(1, 0));
    store.RemovePage(1, 0);
    store.PutPage(store.AddPage(1));  // the removed number again
    const std::vector<TQR4PageOperationRecord> log = {
        {TQR4PageOperation::AddPage, 1},    {TQR4PageOperation::GetPage, 0}, {TQR4PageOperation::GetPage, 1},
        {TQR4PageOperation::GetPage, 0},    {TQR4PageOperation::RemovePage, 0},
        {TQR4PageOperation::AddPage, 0}};
    EXPECT_EQ(hook.Log(), log);
    EXPECT_EQ(hook.Total(), 6);
    struct Case {
        TQR4PageOperation operation;
        int32_t pageNo;
        int32_t count;
    };
    const Case cases[] = {{TQR4PageOperation::GetPage, 0, 2},    {TQR4PageOperation::GetPage, 1, 1},
                          {TQR4PageOperation::AddPage, 1, 1},    {TQR4PageOperation::AddPage, 0, 1},
                          {TQR4PageOperation::RemovePage, 0, 1}, {TQR4PageOperation::RemovePage, 1, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(hook.Count(c.operation, c.pageNo), c.count) << static_cast<int>(c.operation) << " " << c.pageNo;
    hook.Clear();
    EXPECT_EQ(hook.Total(), 0);
    EXPECT_TRUE(hook.Log().empty());
    store.SetPageOperationHook(nullptr);
    store.PutPage(store.GetPage(1, 1));
    EXPECT_TRUE(hook.Log().empty());
    store.ApplyChanges(1);
}

TEST_F(PageCacheTest, TheHookFailsTheNthOperationBeforeItDoesAnything) {
    // The third operation from now fails, whichever of the three kinds it is.
    struct Case {
        const char* name;
        std::function<void(PageStoreDouble&)> third;
    };
    const Case cases[] = {
        {"AddPage", [](PageStoreDouble& s) { s.AddPage(1); }},
        {"GetPage", [](PageStoreDouble& s) { s.GetPage(1, 0); }},
        {"RemovePage", [](PageStoreDouble& s) { s.RemovePage(1, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageStoreDouble store;
        TQR4PageOperationHook hook;
        store.SetPageOperationHook(&hook);
        hook.FailNth(3, 12345, "page operation refused");
        store.PutPage(store.AddPage(1));
        store.PutPage(store.AddPage(1));
        const int reads = store.Calls(Slot::slRead);
        const auto error = Raised([&] { c.third(store); });
        EXPECT_EQ(error.Code, 12345);
        EXPECT_EQ(error.Message, "page operation refused - Native error: 12345");
        EXPECT_EQ(store.Calls(Slot::slAdd), 2);
        EXPECT_EQ(store.Calls(Slot::slRead), reads);
        EXPECT_EQ(store.FindSessionInfo(1)->RemovedPageNumbers->ItemCount, 0);
        EXPECT_EQ(store.FindSessionInfo(1)->DirtyPages.size(), 2u);
        EXPECT_EQ(hook.Total(), 3);
        // Only that one fails.
        store.PutPage(store.GetPage(1, 0));
        EXPECT_EQ(hook.Total(), 4);
        store.ApplyChanges(1);
    }
    // N 0 withdraws a pending failure.
    PageStoreDouble store;
    TQR4PageOperationHook hook;
    store.SetPageOperationHook(&hook);
    hook.FailNth(1, 12345, "refused");
    hook.FailNth(0, 0, "");
    store.PutPage(store.AddPage(1));
    store.ApplyChanges(1);
}

TEST_F(PageCacheTest, TheHookRunsAStepAtTheNthOperationBeforeItDoesAnything) {
    PageStoreDouble store;
    TQR4PageOperationHook hook;
    store.SetPageOperationHook(&hook);
    std::vector<int> seen;  // the added pages the step found, each time it ran
    const auto step = [&] { seen.push_back(store.Calls(Slot::slAdd)); };
    hook.RunAtNth(2, step);
    // A failure chosen for the same operation comes after the step.
    hook.FailNth(3, 12345, "refused");
    store.PutPage(store.AddPage(1));
    store.PutPage(store.AddPage(1));
    EXPECT_EQ(seen, std::vector<int>{1});
    hook.RunAtNth(1, step);
    EXPECT_EQ(Raised([&] { store.GetPage(1, 0); }).Code, 12345);
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    // It runs once; N 0 withdraws a pending one.
    store.PutPage(store.GetPage(1, 0));
    hook.RunAtNth(1, step);
    hook.RunAtNth(0, nullptr);
    store.PutPage(store.GetPage(1, 0));
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(hook.Total(), 5);
    store.ApplyChanges(1);
}

// ---- Changed pages parked in the spill file ----------------------------------------------

// The default limit of changed pages kept in memory: the process's budget of changed
// pages (64 MiB unless set) worth of pages of the store's size, at least the cache
// capacity; a limit set replaces it.
TEST(PageManager, TheDefaultChangedPageLimitIsTheProcesssBudgetOfPagesAtLeastTheCache) {
    struct Case {
        uint16_t PageSize;
        int32_t Expected;  // by size alone (the cache capacity, 200, when above it)
    };
    ASSERT_EQ(platform::ChangedPageBudget().Limit(), 64 << 20);
    ASSERT_EQ(platform::ChangedPageBudget().Used(), 0);
    const Case cases[] = {{64, 1048576}, {1024, 65536}, {4096, 16384}, {8192, 8192}, {16384, 4096}, {65535, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.PageSize);
        PageStoreDouble store(c.PageSize, 40);
        const int32_t expected = std::max(store.CacheCapacity(), c.Expected);
        EXPECT_EQ(store.ChangedPageLimit(), expected);
        store.SetChangedPageLimit(3);
        EXPECT_EQ(store.ChangedPageLimit(), 3);
        store.SetChangedPageLimit(0);
        EXPECT_EQ(store.ChangedPageLimit(), expected);
    }
}


// The double, allowed to park changed pages as a disk store does.
class ParkingStore : public PageStoreDouble {
public:
    explicit ParkingStore(int32_t limit) { SetChangedPageLimit(limit); }

protected:
    bool CanParkChangedPages() const override { return true; }
};

// The changed pages of a session whose bytes are in memory, and those parked.
std::pair<int32_t, int32_t> ChangedPages(const ParkingStore& store, int32_t session) {
    const auto* info = store.FindSessionInfo(session);
    int32_t inMemory = 0;
    int32_t parked = 0;
    if (info == nullptr) return {0, 0};
    for (const TQR4Page* page : info->DirtyPages) {
        if (page->SpillSlot() >= 0) {
            ++parked;
            EXPECT_EQ(page->PageBuffer(), nullptr);
        } else {
            ++inMemory;
        }
    }
    return {inMemory, parked};
}

// One session adds, changes, reads, removes and reuses pages at random and applies or
// cancels now and then, beside a model of what the store and the session hold. With
// a limit of a few pages most changed pages are parked; every read answers the model,
// every apply stores it, and no more changed pages than the limit stay in memory.
TEST_F(PageCacheTest, ParkedChangedPagesReadApplyAndCancelAsInMemory) {
    for (const int32_t limit : {1, 4, 1000}) {
        SCOPED_TRACE(limit);
        ParkingStore store(limit);
        std::map<int32_t, std::vector<uint8_t>> committed;  // data parts as the store holds them
        std::map<int32_t, std::vector<uint8_t>> pending;    // the session's view where it differs
        std::set<int32_t> removed;                          // given up, not yet applied
        std::set<int32_t> added;                            // new numbers since the last apply
        std::mt19937 random(limit * 31 + 5);
        int32_t mostParked = 0;
        const auto view = [&](int32_t no) -> const std::vector<uint8_t>& {
            const auto it = pending.find(no);
            return it != pending.end() ? it->second : committed.at(no);
        };
        const auto visible = [&] {
            std::vector<int32_t> pages;
            for (const auto& [no, bytes] : pending) pages.push_back(no);
            for (const auto& [no, bytes] : committed)
                if (pending.count(no) == 0 && removed.count(no) == 0) pages.push_back(no);
            return pages;
        };
        const auto fill = [&](TQR4Page* page) {
            std::vector<uint8_t> bytes(static_cast<size_t>(page->PageDataSize()));
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
            std::copy(bytes.begin(), bytes.end(), page->PageData());
            pending[page->PageNo()] = bytes;
        };
        for (int step = 0; step < 1500; ++step) {
            const uint32_t choice = random() % 20;
            const std::vector<int32_t> pages = visible();
            if (choice < 5 || pages.empty()) {
                const bool reuse = store.FindSessionInfo(1) != nullptr &&
                                   store.FindSessionInfo(1)->RemovedPageNumbers->ItemCount > 0;
                TQR4Page* page = store.AddPage(1);
                fill(page);
                if (reuse)
                    removed.erase(page->PageNo());
                else
                    added.insert(page->PageNo());
                store.PutPage(page);
            } else if (choice < 15) {
                const int32_t no = pages[random() % pages.size()];
                TQR4Page* page = store.GetPage(1, no);
                ASSERT_TRUE(std::equal(view(no).begin(), view(no).end(), page->PageData())) << "page " << no;
                if (choice < 10) {
                    page->SetIsDirty(true);
                    fill(page);
                }
                store.PutPage(page);
            } else if (choice < 17) {
                const int32_t no = pages[random() % pages.size()];
                store.RemovePage(1, no);
                pending.erase(no);
                removed.insert(no);
            } else if (choice < 19) {
                store.ApplyChanges(1);
                for (const auto& [no, bytes] : pending) committed[no] = bytes;
                for (int32_t no : removed) committed.erase(no);
                pending.clear();
                removed.clear();
                added.clear();
            } else {
                store.CancelChanges(1);
                for (int32_t no : added) committed.erase(no);
                pending.clear();
                removed.clear();
                added.clear();
            }
            const auto [inMemory, parked] = ChangedPages(store, 1);
            ASSERT_LE(inMemory, limit);
            ASSERT_EQ(parked, store.SpilledPageCount());
            ASSERT_EQ(store.ChangedPageCount(1), inMemory + parked);
            mostParked = std::max(mostParked, parked);
        }
        store.ApplyChanges(1);
        for (const auto& [no, bytes] : pending) committed[no] = bytes;
        for (int32_t no : removed) committed.erase(no);
        EXPECT_EQ(store.SpilledPageCount(), 0);
        for (const auto& [no, bytes] : committed) {
            ASSERT_TRUE(store.Holds(no)) << no;
            const std::vector<uint8_t>& stored = store.Stored(no);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), stored.begin() + 40)) << "page " << no;
        }
        if (limit < 1000)
            EXPECT_GT(mostParked, 10);
        else
            EXPECT_EQ(mostParked, 0);
    }
}

// Changed pages that cannot be parked (held by the session) keep more pages in memory
// than the limit; the pages put back are still parked, and the changed pages are walked
// once per half a limit of new pages, not at every release.
TEST_F(PageCacheTest, HeldChangedPagesAboveTheLimitDoNotMakeEveryReleaseAWalk) {
    const int32_t limit = 8;
    ParkingStore store(limit);
    std::vector<TQR4Page*> held;
    for (int32_t i = 0; i < limit + 4; ++i) held.push_back(store.AddPage(1));
    const int64_t walksBefore = store.ChangedPageWalks();
    std::vector<int32_t> numbers;
    for (int32_t i = 0; i < 400; ++i) {
        TQR4Page* page = store.AddPage(1);
        std::fill(page->PageData(), page->PageData() + page->PageDataSize(), static_cast<uint8_t>(i));
        numbers.push_back(page->PageNo());
        store.PutPage(page);
    }
    EXPECT_LE(store.ChangedPageWalks() - walksBefore, 400 / (limit / 2) + 2);
    EXPECT_GT(store.SpilledPageCount(), 300);
    EXPECT_LE(ChangedPages(store, 1).first, static_cast<int32_t>(held.size()) + limit + limit / 2);
    for (size_t i = 0; i < numbers.size(); ++i) {
        TQR4Page* page = store.GetPage(1, numbers[i]);
        ASSERT_EQ(page->PageData()[0], static_cast<uint8_t>(i));
        ASSERT_EQ(page->PageData()[page->PageDataSize() - 1], static_cast<uint8_t>(i));
        store.PutPage(page);
    }
    for (TQR4Page* page : held) store.PutPage(page);
    store.ApplyChanges(1);
    EXPECT_EQ(store.SpilledPageCount(), 0);
}

// A spill file that cannot be made keeps the changed pages in memory: nothing is lost,
// and parking is not tried again.
TEST_F(PageCacheTest, ChangedPagesStayInMemoryWhenTheSpillFileCannotBeMade) {
    const std::u16string folder = qr4::TempFolder;
    qr4::TempFolder = u"/nonexistent-folder-of-the-tests/";
    ParkingStore store(2);
    std::vector<int32_t> numbers;
    for (uint8_t fill = 1; fill <= 6; ++fill) {
        TQR4Page* page = store.AddPage(1);
        std::fill(page->PageData(), page->PageData() + page->PageDataSize(), fill);
        numbers.push_back(page->PageNo());
        store.PutPage(page);
    }
    qr4::TempFolder = folder;
    EXPECT_EQ(ChangedPages(store, 1), std::make_pair(6, 0));
    TQR4Page* page = store.AddPage(1);
    store.PutPage(page);
    EXPECT_EQ(store.SpilledPageCount(), 0);
    store.ApplyChanges(1);
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(store.Stored(numbers[i])[40], static_cast<uint8_t>(i + 1));
}

// A session's changed pages are counted per session, parked or not: those it added at
// once, a stored page it changes once it puts the page back; an apply or a cancel empties
// the count.
TEST_F(PageCacheTest, ChangedPagesAreCountedPerSessionParkedOrNot) {
    ParkingStore store(2);
    EXPECT_EQ(store.ChangedPageCount(1), 0);
    const int32_t stored = StoredPage(store, 0x11);
    TQR4Page* added = store.AddPage(1);
    EXPECT_EQ(store.ChangedPageCount(1), 1);
    TQR4Page* changed = store.GetPage(1, stored);
    changed->SetIsDirty(true);
    EXPECT_EQ(store.ChangedPageCount(1), 1);
    store.PutPage(changed);
    store.PutPage(added);
    EXPECT_EQ(store.ChangedPageCount(1), 2);
    for (int i = 0; i < 5; ++i) store.PutPage(store.AddPage(1));
    EXPECT_GT(store.SpilledPageCount(), 0);
    EXPECT_EQ(store.ChangedPageCount(1), 7);
    for (int i = 0; i < 3; ++i) store.PutPage(store.AddPage(2));
    EXPECT_EQ(store.ChangedPageCount(1), 7);
    EXPECT_EQ(store.ChangedPageCount(2), 3);
    store.ApplyChanges(1);
    EXPECT_EQ(store.ChangedPageCount(1), 0);
    EXPECT_EQ(store.ChangedPageCount(2), 3);
    store.CancelChanges(2);
    EXPECT_EQ(store.ChangedPageCount(2), 0);
}

// A parked page whose session commits is written from the spill file and then read
// from the store again; one whose session cancels is forgotten with its slot.
TEST_F(PageCacheTest, ParkedPagesLeaveMemoryAfterTheirWrite) {
    ParkingStore store(1);
    const int32_t first = StoredPage(store, 0x11);
    TQR4Page* page = store.GetPage(1, first);
    page->SetIsDirty(true);
    page->PageData()[0] = 0x22;
    store.PutPage(page);
    // Over the limit of one, the changed pages nobody holds are parked, all of them.
    for (int i = 0; i < 3; ++i) store.PutPage(store.AddPage(1));
    EXPECT_EQ(store.SpilledPageCount(), 4);
    EXPECT_EQ(ChangedPages(store, 1), std::make_pair(0, 4));
    store.ApplyChanges(1);
    EXPECT_EQ(store.Stored(first)[40], 0x22);
    EXPECT_EQ(store.SpilledPageCount(), 0);
    // Written pages that were parked are not kept in the shared list.
    EXPECT_EQ(store.SharedPages().size(), 0u);
    page = store.GetPage(1, first);
    EXPECT_EQ(page->PageData()[0], 0x22);
    store.PutPage(page);

    for (int i = 0; i < 4; ++i) store.PutPage(store.AddPage(2));
    EXPECT_EQ(store.SpilledPageCount(), 4);
    store.CancelChanges(2);
    EXPECT_EQ(store.SpilledPageCount(), 0);
    EXPECT_TRUE(SessionIsEmpty(store, 2));
}

// Changed pages parked many at a time lie in the spill file in page order, so that an
// apply brings each run it writes back with one read; the bytes stored are those of the
// pages, whole, also when the slab's buffers they come back into held other bytes before
// (they are taken uncleared). When the spill file does not give a page back, the pages before it are written,
// the apply raises the read's error, and that page and those after it are not written.
TEST_F(PageCacheTest, ParkedPagesComeBackTogetherForTheApply) {
    struct Case {
        const char* Name;
        int64_t CutAfterSlots;  // the spill file is cut after this many slots; -1 whole
        int32_t Written;        // pages the apply writes
    };
    const Case cases[] = {
        {"the whole spill file", -1, 101},
        {"a spill file cut short", 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        qr4::test_support::ScopedTempFolder folder;
        ParkingStore store(1000);
        std::vector<int32_t> numbers;
        const auto add = [&] {
            TQR4Page* page = store.AddPage(1);
            std::fill(page->PageData(), page->PageData() + page->PageDataSize(),
                      static_cast<uint8_t>(numbers.size() + 1));
            numbers.push_back(page->PageNo());
            store.PutPage(page);
        };
        for (int32_t i = 0; i < 100; ++i) add();
        // Used last in the reverse of their order, then parked down to the limit.
        for (auto it = numbers.rbegin(); it != numbers.rend(); ++it) store.PutPage(store.GetPage(1, *it));
        store.SetChangedPageLimit(16);
        add();
        const auto [inMemory, parked] = ChangedPages(store, 1);
        ASSERT_GT(parked, 80);
        // The parked pages by slot: their page numbers rise with their slots.
        std::map<int32_t, int32_t> bySlot;
        for (const TQR4Page* page : store.FindSessionInfo(1)->DirtyPages)
            if (page->SpillSlot() >= 0) bySlot[page->SpillSlot()] = page->PageNo();
        int32_t previous = -1;
        for (const auto& [slot, pageNo] : bySlot) {
            EXPECT_GT(pageNo, previous) << slot;
            previous = pageNo;
        }
        int32_t firstLost = INT32_MAX;
        if (c.CutAfterSlots >= 0) {
            ASSERT_EQ(folder.Count(), 1u);
            const auto spillFile = std::filesystem::directory_iterator(folder.Path())->path();
            std::filesystem::resize_file(spillFile, static_cast<uintmax_t>(c.CutAfterSlots * store.PageSize()));
            firstLost = bySlot.at(static_cast<int32_t>(c.CutAfterSlots));
        }
        std::vector<void*> poisoned;
        for (int i = 0; i < 64; ++i) {
            poisoned.push_back(qr4::MemoryManager->GetMemFromSlab(store.PageSize()));
            std::memset(poisoned.back(), 0xA5, static_cast<size_t>(store.PageSize()));
        }
        for (void*& buffer : poisoned) qr4::MemoryManager->FreeAndNilMem(buffer);
        const int64_t reads = store.SpillReadTransfers();
        const auto raised = Raised([&] { store.ApplyChanges(1); });
        int32_t written = 0;
        for (size_t i = 0; i < numbers.size(); ++i) {
            if (numbers[i] >= firstLost) {
                EXPECT_EQ(store.Stored(numbers[i])[40], 0) << numbers[i];
                continue;
            }
            const std::vector<uint8_t>& stored = store.Stored(numbers[i]);
            EXPECT_TRUE(std::all_of(stored.begin() + 40, stored.end(),
                                    [&](uint8_t b) { return b == static_cast<uint8_t>(i + 1); }))
                << numbers[i];
            ++written;
        }
        if (c.CutAfterSlots < 0) {
            EXPECT_EQ(raised.Code, 0);
            EXPECT_EQ(written, c.Written);
            // Runs of at most 32 pages, each brought back in one read.
            EXPECT_LE(store.SpillReadTransfers() - reads, 5);
        } else {
            EXPECT_EQ(raised.Code, 11697);
            EXPECT_GT(written, 0);
            EXPECT_LT(written, 101);
        }
        EXPECT_EQ(store.SpilledPageCount(), 0);
    }
}

// A buffer enlarged for a change goes back to the page's size with the page's bytes;
// a changed page is parked only once its buffer is of the page's size again.
TEST_F(PageCacheTest, AShrunkBufferHoldsThePageAndCanBeParkedAgain) {
    PageStoreDouble store;
    TQR4Page bare(&store);
    bare.ShrinkPageBuffer();
    EXPECT_EQ(bare.PageBuffer(), nullptr);
    bare.AllocPageBuffer();
    const uint8_t* const fitting = bare.PageBuffer();
    bare.ShrinkPageBuffer();
    EXPECT_EQ(bare.PageBuffer(), fitting);
    bare.EnlargePageBuffer(200);
    for (int32_t i = 0; i < 200; ++i) bare.PageBuffer()[i] = static_cast<uint8_t>(i + 1);
    EXPECT_FALSE(bare.HasOwnPageSizeBuffer());
    const int64_t enlarged = qr4::MemoryManager->TotalMemAllocated();
    bare.ShrinkPageBuffer();
    EXPECT_TRUE(bare.HasOwnPageSizeBuffer());
    EXPECT_EQ(qr4::MemoryManager->GetMemoryBufferSize(bare.PageBuffer()), 64);
    EXPECT_EQ(qr4::MemoryManager->TotalMemAllocated(), enlarged - 136);
    for (int32_t i = 0; i < 64; ++i) ASSERT_EQ(bare.PageBuffer()[i], static_cast<uint8_t>(i + 1)) << i;

    // A buffer that is not the page's own stays as it is.
    std::vector<uint8_t> foreign(64, 0x33);
    TQR4Page borrowed(&store);
    borrowed.SetPageBuffer(foreign.data());
    borrowed.SetOwnBuffer(false);
    borrowed.ShrinkPageBuffer();
    EXPECT_EQ(borrowed.PageBuffer(), foreign.data());

    ParkingStore parking(1);
    TQR4Page* page = parking.AddPage(1);
    const int32_t pageNo = page->PageNo();
    page->EnlargePageBuffer(80);
    page->PageData()[0] = 0x44;
    parking.PutPage(page);
    for (int i = 0; i < 2; ++i) parking.PutPage(parking.AddPage(1));
    EXPECT_EQ(ChangedPages(parking, 1), std::make_pair(1, 2));  // the enlarged page stays in memory
    page = parking.GetPage(1, pageNo);
    page->ShrinkPageBuffer();
    parking.PutPage(page);
    parking.PutPage(parking.AddPage(1));
    EXPECT_EQ(ChangedPages(parking, 1), std::make_pair(0, 4));
    page = parking.GetPage(1, pageNo);
    EXPECT_EQ(page->PageData()[0], 0x44);
    parking.PutPage(page);
    parking.ApplyChanges(1);
    EXPECT_EQ(parking.Stored(pageNo)[40], 0x44);
    EXPECT_EQ(parking.SpilledPageCount(), 0);
}

}  // namespace
