// Copies of pages kept between gets: when a copy is taken, and every change of the page
// cache after which it no longer answers for a get; a session's own changed page read in
// place, and every change after which it no longer is.

#include "qr4/storage/pages/QR4PageCopy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/pages/PageStoreDouble.h"

namespace {

using qr4::TQR4Page;
using qr4_storage_test::PageStoreDouble;

// One row of a table of cache events: what happens between two looks, and whether the
// second look still answers.
struct PageEvent {
    const char* Name;
    std::function<void()> Event;
    bool Holds;
};

class PageCopyTest : public qr4::test_support::WithMemoryManager {
protected:
    // Pages 0, 1 and 2 stored, each filled with its number + 1; 0 and 1 in the cache.
    void SetUp() override {
        qr4::test_support::WithMemoryManager::SetUp();
        Store.SetExclusive(true);
        for (int i = 0; i < 3; ++i) {
            TQR4Page* page = Store.AddPage(-2);
            std::fill(page->PageData(), page->PageData() + page->PageDataSize(), static_cast<uint8_t>(i + 1));
            Store.PutPage(page);
        }
        Store.ApplyChanges(-2);
        Store.ClearCache();
        for (int32_t pageNo : {0, 1}) Store.PutPage(Store.GetPage(1, pageNo));
    }
    // Gets and puts the page through Copy.
    void GetThrough(qr4::TQR4PageCopy& Copy, int32_t PageNo, int32_t Session = 1) {
        Store.PutPage(Copy.Get(&Store, Session, PageNo, NoSync));
    }
    const uint8_t* Current(const qr4::TQR4PageCopy& Copy, int32_t PageNo = 0, int32_t Session = 1) {
        return Copy.Current(&Store, Session, PageNo, NoSync);
    }
    // Page 0 got twice through Copy: whether the copy then answers.
    bool CopiedAtSecondGet(qr4::TQR4PageCopy& Copy) {
        GetThrough(Copy, 0);
        GetThrough(Copy, 0);
        return Current(Copy) != nullptr;
    }

    PageStoreDouble Store;
    qr4::TQR4IsPageSynchronizationRequired NoSync = [](uint32_t) { return false; };
};

TEST_F(PageCopyTest, ACleanSharedPageIsCopiedAtItsSecondGetInARow) {
    qr4::TQR4PageCopy copy;
    GetThrough(copy, 0);
    EXPECT_EQ(copy.Copied(), nullptr);
    EXPECT_EQ(Current(copy), nullptr);
    GetThrough(copy, 0);
    ASSERT_NE(copy.Copied(), nullptr);
    const uint8_t* bytes = Current(copy);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[Store.PageHeaderSize()], 1);
    EXPECT_EQ(bytes[Store.PageSize() - 1], 1);
    EXPECT_EQ(Current(copy, 1), nullptr);
    EXPECT_EQ(Current(copy, 0, 2), nullptr);
    // Another page in between: the next get of page 0 is not copied.
    GetThrough(copy, 1);
    GetThrough(copy, 0);
    EXPECT_EQ(copy.Copied(), nullptr);

    // A page the session changed lies in its own list: it is never copied.
    TQR4Page* page = Store.GetPage(1, 1);
    page->SetIsDirty(true);
    Store.PutPage(page);
    GetThrough(copy, 1);
    GetThrough(copy, 1);
    EXPECT_EQ(copy.Copied(), nullptr);
    EXPECT_EQ(Current(copy, 1), nullptr);
    Store.CancelChanges(1);
}

// Moves the cache's view without touching page 0: another session changes page 1 and
// cancels.
void ChangeAnotherPage(PageStoreDouble& Store) {
    TQR4Page* page = Store.GetPage(2, 1);
    page->SetIsDirty(true);
    Store.PutPage(page);
    Store.CancelChanges(2);
}

TEST_F(PageCopyTest, CopiesThatNeverAnswerLeaveOutMoreOfTheNextCopiesUntilOneAnswers) {
    qr4::TQR4PageCopy copy;
    // Page 0 got again and again, the view moved after every get: the copies go stale
    // unread; from the fourth in a row, each leaves out twice as many as the last plus
    // one, at most 63.
    std::vector<int> copied;
    for (int get = 0; get < 260; ++get) {
        GetThrough(copy, 0);
        if (copy.Copied() != nullptr) copied.push_back(get);
        ChangeAnotherPage(Store);
        EXPECT_EQ(Current(copy), nullptr);
    }
    EXPECT_EQ(copied, (std::vector<int>{1, 2, 3, 4, 6, 10, 18, 34, 66, 130, 194, 258}));
    // A get that leaves out the copy still answers the page.
    GetThrough(copy, 0);
    EXPECT_EQ(copy.Copied(), nullptr);
    TQR4Page* page = copy.Get(&Store, 1, 0, NoSync);
    EXPECT_EQ(page->PageData()[0], 1);
    Store.PutPage(page);
    EXPECT_EQ(copy.Copied(), nullptr);
    // A copy that answers: the next gets of the page copy it again.
    for (int get = 0; get < 70 && copy.Copied() == nullptr; ++get) GetThrough(copy, 0);
    ASSERT_NE(copy.Copied(), nullptr);
    ASSERT_NE(Current(copy), nullptr);
    for (int get = 0; get < 4; ++get) {
        ChangeAnotherPage(Store);
        GetThrough(copy, 0);
        ASSERT_NE(copy.Copied(), nullptr) << get;
    }
    // The fourth stale copy in a row leaves out the next one.
    ChangeAnotherPage(Store);
    GetThrough(copy, 0);
    EXPECT_EQ(copy.Copied(), nullptr);
    GetThrough(copy, 0);
    EXPECT_NE(copy.Copied(), nullptr);
}

TEST_F(PageCopyTest, ACopyAnswersOnlyWhileTheCacheShowsTheSameBytes) {
    const PageEvent cases[] = {
        {"nothing", [] {}, true},
        {"a get of another cached page", [&] { Store.PutPage(Store.GetPage(1, 1)); }, true},
        {"a page read into the cache", [&] { Store.PutPage(Store.GetPage(1, 2)); }, false},
        {"another page changed",
         [&] {
             TQR4Page* page = Store.GetPage(2, 1);
             page->SetIsDirty(true);
             Store.PutPage(page);
             Store.CancelChanges(2);
         },
         false},
        {"a change applied", [&] { Store.ApplyChanges(1); }, false},
        {"a change cancelled", [&] { Store.CancelChanges(3); }, false},
        {"the cache cleared", [&] { Store.ClearCache(); }, false},
        {"an added page", [&] { Store.PutPage(Store.AddPage(4)); }, false},
        {"a shared store, no synchronization asked", [&] { Store.SetExclusive(false); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        qr4::TQR4PageCopy copy;
        ASSERT_TRUE(CopiedAtSecondGet(copy));
        c.Event();
        EXPECT_EQ(Current(copy) != nullptr, c.Holds);
        Store.SetExclusive(true);
        Store.CancelChanges(4);
    }
}

TEST_F(PageCopyTest, ASharedStoreAsksTheSynchronizationCallableAndAHookSeesEveryGet) {
    Store.SetExclusive(false);
    for (const bool required : {false, true}) {
        SCOPED_TRACE(required);
        const qr4::TQR4IsPageSynchronizationRequired sync = [&](uint32_t) { return required; };
        qr4::TQR4PageCopy copy;
        for (int i = 0; i < 2; ++i) Store.PutPage(copy.Get(&Store, 1, 0, sync));
        EXPECT_EQ(copy.Current(&Store, 1, 0, sync) != nullptr, !required);
        EXPECT_EQ(copy.Current(&Store, 1, 0, {}), nullptr);  // no callable: always synchronized
    }
    Store.SetExclusive(true);
    qr4::TQR4PageCopy copy;
    GetThrough(copy, 0);
    GetThrough(copy, 0);
    qr4::TQR4PageOperationHook hook;
    Store.SetPageOperationHook(&hook);
    EXPECT_EQ(Current(copy), nullptr);
    Store.SetPageOperationHook(nullptr);
    EXPECT_NE(Current(copy), nullptr);
    copy.Forget();
    EXPECT_EQ(Current(copy), nullptr);
}

// The double, allowed to park changed pages as a disk store does.
class ParkingStore : public PageStoreDouble {
public:
    explicit ParkingStore(int32_t Limit) { SetChangedPageLimit(Limit); }

protected:
    bool CanParkChangedPages() const override { return true; }
};

// Changes page PageNo as session Session: its first data byte becomes Value.
void Change(qr4::TQR4PageManager& Store, int32_t Session, int32_t PageNo, uint8_t Value) {
    TQR4Page* page = Store.GetPage(Session, PageNo);
    page->SetIsDirty(true);
    page->PageData()[0] = Value;
    Store.PutPage(page);
}

// Change, then the session's changes applied.
void ChangeAndApply(qr4::TQR4PageManager& Store, int32_t Session, int32_t PageNo, uint8_t Value) {
    Change(Store, Session, PageNo, Value);
    Store.ApplyChanges(Session);
}

// Three pages stored by session -2, then changed by session 1 (values 5, 6 and 7).
void ChangeThreeStoredPages(qr4::TQR4PageManager& Store) {
    for (int i = 0; i < 3; ++i) Store.PutPage(Store.AddPage(-2));
    Store.ApplyChanges(-2);
    for (int32_t pageNo : {0, 1, 2}) Change(Store, 1, pageNo, static_cast<uint8_t>(5 + pageNo));
}

TEST_F(PageCopyTest, ACopyMadeAgainHoldsThePagesBytesAsTheyAreThen) {
    // Page 0 copied, then each event, then page 0 got twice again: the new copy holds
    // the page's bytes as a get gives them now, whether it is the copy made before (the
    // same page object, buffer and version) or a fresh one.
    const PageEvent cases[] = {
        {"another page changed (the page itself not)", [&] { ChangeAnotherPage(Store); }, true},
        {"a page read into the cache", [&] { Store.PutPage(Store.GetPage(1, 2)); }, true},
        {"the page changed by another session and applied", [&] { ChangeAndApply(Store, 2, 0, 9); }, false},
        {"the page changed by the session and applied", [&] { ChangeAndApply(Store, 1, 0, 8); }, false},
        {"the cache cleared (the page read again)", [&] { Store.ClearCache(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        qr4::TQR4PageCopy copy;
        ASSERT_TRUE(CopiedAtSecondGet(copy));
        const uint8_t before = Current(copy)[Store.PageHeaderSize()];
        c.Event();
        // Twice: a get that reads the page into the cache makes no copy.
        ASSERT_TRUE(CopiedAtSecondGet(copy));
        const uint8_t* bytes = Current(copy);
        ASSERT_NE(bytes, nullptr);
        TQR4Page* page = Store.GetPage(1, 0);
        EXPECT_TRUE(std::equal(bytes, bytes + Store.PageSize(), page->PageBuffer()));
        EXPECT_EQ(bytes[Store.PageHeaderSize()] == before, c.Holds);
        Store.PutPage(page);
    }
}

TEST_F(PageCopyTest, ASessionsChangedPageIsAnsweredInPlaceWhileNoListChanges) {
    const PageEvent cases[] = {
        {"nothing", [] {}, true},
        {"its bytes changed again", [&] { Change(Store, 1, 0, 9); }, true},
        {"a get of another cached page", [&] { Store.PutPage(Store.GetPage(1, 1)); }, true},
        {"another page changed by the session", [&] { Change(Store, 1, 1, 7); }, false},
        {"a page read into the cache", [&] { Store.PutPage(Store.GetPage(1, 2)); }, false},
        {"an added page", [&] { Store.PutPage(Store.AddPage(1)); }, false},
        {"the page given up", [&] { Store.RemovePage(1, 0); }, false},
        {"the changes applied", [&] { Store.ApplyChanges(1); }, false},
        {"the changes cancelled", [&] { Store.CancelChanges(1); }, false},
        {"the cache cleared", [&] { Store.ClearCache(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Change(Store, 1, 0, 5);
        qr4::TQR4PageCopy copy;
        GetThrough(copy, 0);
        EXPECT_TRUE(copy.NotesChanged());
        EXPECT_EQ(copy.Copied(), nullptr);
        EXPECT_EQ(Current(copy), nullptr);  // never a copy of a changed page
        c.Event();
        {
            qr4::TQR4PageAccess access(Store);
            const TQR4Page* page = copy.Changed(access, &Store, 1, 0);
            EXPECT_EQ(page != nullptr, c.Holds);
            if (page != nullptr) {
                // The page a get would answer, with the bytes it holds now.
                TQR4Page* got = Store.GetPage(1, 0);
                EXPECT_EQ(got, page);
                EXPECT_EQ(page->PageData()[0], got->PageData()[0]);
                Store.PutPage(got);
            }
        }
        Store.CancelChanges(1);
    }
}

TEST_F(PageCopyTest, AChangedPageInPlaceIsAskedByItsSessionAndNumberOnlyWithoutAHook) {
    Change(Store, 1, 0, 5);
    qr4::TQR4PageCopy copy;
    GetThrough(copy, 0);
    qr4::TQR4PageAccess access(Store);
    TQR4Page* page = copy.Changed(access, &Store, 1, 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->PageData()[0], 5);
    // Answered as a get: the page counts as used now.
    const uint64_t used = page->LastUse();
    EXPECT_EQ(copy.Changed(access, &Store, 1, 0), page);
    EXPECT_GT(page->LastUse(), used);
    EXPECT_EQ(copy.Changed(access, &Store, 2, 0), nullptr);
    EXPECT_EQ(copy.Changed(access, &Store, 1, 1), nullptr);
    PageStoreDouble other;
    EXPECT_EQ(copy.Changed(access, &other, 1, 0), nullptr);
    qr4::TQR4PageOperationHook hook;
    Store.SetPageOperationHook(&hook);
    EXPECT_EQ(copy.Changed(access, &Store, 1, 0), nullptr);
    Store.SetPageOperationHook(nullptr);
    EXPECT_EQ(copy.Changed(access, &Store, 1, 0), page);
    copy.Forget();
    EXPECT_FALSE(copy.NotesChanged());
    EXPECT_EQ(copy.Changed(access, &Store, 1, 0), nullptr);
    // A clean page of the shared list is noted as such, never as a changed page.
    GetThrough(copy, 1);
    EXPECT_FALSE(copy.NotesChanged());
    EXPECT_EQ(copy.Changed(access, &Store, 1, 1), nullptr);
    Store.CancelChanges(1);
}

// Held again: the noted changed page is answered as a get of it would answer it (held
// once more, counted as used), under the same conditions as in place; otherwise nil, with
// nothing held or noted differently.
TEST_F(PageCopyTest, AChangedPageIsHeldAgainAsAGetWouldHoldIt) {
    Change(Store, 1, 0, 5);
    qr4::TQR4PageCopy copy;
    GetThrough(copy, 0);
    TQR4Page* page = copy.ChangedAgain(&Store, 1, 0);
    ASSERT_NE(page, nullptr);
    const int32_t held = page->UseCount();
    const uint64_t used = page->LastUse();
    EXPECT_EQ(copy.ChangedAgain(&Store, 1, 0), page);
    EXPECT_EQ(page->UseCount(), held + 1);
    EXPECT_GT(page->LastUse(), used);
    TQR4Page* got = Store.GetPage(1, 0);
    EXPECT_EQ(got, page);
    EXPECT_EQ(page->UseCount(), held + 2);
    for (int i = 0; i < 3; ++i) Store.PutPage(page);
    const int32_t rest = page->UseCount();
    EXPECT_EQ(copy.ChangedAgain(&Store, 2, 0), nullptr);
    EXPECT_EQ(copy.ChangedAgain(&Store, 1, 1), nullptr);
    PageStoreDouble other;
    EXPECT_EQ(copy.ChangedAgain(&other, 1, 0), nullptr);
    qr4::TQR4PageOperationHook hook;
    Store.SetPageOperationHook(&hook);
    EXPECT_EQ(copy.ChangedAgain(&Store, 1, 0), nullptr);
    Store.SetPageOperationHook(nullptr);
    EXPECT_EQ(page->UseCount(), rest);
    EXPECT_TRUE(copy.NotesChanged());
    // A list that changed since the get: nil, and the noting stays (in place answers nil too).
    Store.PutPage(Store.GetPage(1, 2));
    EXPECT_EQ(copy.ChangedAgain(&Store, 1, 0), nullptr);
    EXPECT_EQ(page->UseCount(), rest);
    EXPECT_TRUE(copy.NotesChanged());
    // A clean page of the shared list is never held again this way.
    GetThrough(copy, 1);
    EXPECT_EQ(copy.ChangedAgain(&Store, 1, 1), nullptr);
    Store.CancelChanges(1);
}

TEST_F(PageCopyTest, AParkedChangedPageIsNotAnsweredInPlace) {
    ParkingStore store(2);
    for (int i = 0; i < 3; ++i) store.PutPage(store.AddPage(-2));
    store.ApplyChanges(-2);
    Change(store, 1, 0, 5);
    Change(store, 1, 1, 6);
    qr4::TQR4PageCopy copy;
    store.PutPage(copy.Get(&store, 1, 0, NoSync));
    {
        qr4::TQR4PageAccess access(store);
        ASSERT_NE(copy.Changed(access, &store, 1, 0), nullptr);
    }
    // A third changed page: the two used least recently are parked.
    Change(store, 1, 2, 7);
    ASSERT_EQ(store.SpilledPageCount(), 2);
    {
        qr4::TQR4PageAccess access(store);
        EXPECT_EQ(copy.Changed(access, &store, 1, 0), nullptr);
    }
    // Got again (back from the spill file), it is noted again.
    store.PutPage(copy.Get(&store, 1, 0, NoSync));
    {
        qr4::TQR4PageAccess access(store);
        const TQR4Page* page = copy.Changed(access, &store, 1, 0);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->PageData()[0], 5);
    }
    store.CancelChanges(1);
}

// A get again of a sighted changed page: held as a get would hold it, without the
// cache's look-ups while no list changed; otherwise the get itself, which notes the
// page again.
TEST_F(PageCopyTest, AChangedPageIsGotAgainAsAGetWouldGetIt) {
    const PageEvent cases[] = {
        {"nothing", [] {}, true},
        {"its bytes changed again", [&] { Change(Store, 1, 0, 9); }, true},
        {"a get of another cached page", [&] { Store.PutPage(Store.GetPage(1, 1)); }, true},
        {"another page changed by the session", [&] { Change(Store, 1, 1, 7); }, false},
        {"a page read into the cache", [&] { Store.PutPage(Store.GetPage(1, 2)); }, false},
        {"an added page", [&] { Store.PutPage(Store.AddPage(1)); }, false},
        {"the changes applied", [&] { Store.ApplyChanges(1); }, false},
        {"the cache cleared", [&] { Store.ClearCache(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Change(Store, 1, 0, 5);
        qr4::TQR4PageSighting sighting;
        Store.PutPage(sighting.Get(&Store, 1, 0, NoSync));
        ASSERT_TRUE(sighting.NotesChanged());
        const uint64_t lists = Store.PageListChanges();
        c.Event();
        TQR4Page* noted = nullptr;
        {
            qr4::TQR4PageAccess access(Store);
            noted = sighting.Changed(access, &Store, 1, 0);
        }
        EXPECT_EQ(noted != nullptr, c.Holds);
        if (noted != nullptr) {
            // Answered as a get answers it: held once more, used now.
            const int32_t held = noted->UseCount();
            const uint64_t used = noted->LastUse();
            EXPECT_EQ(Store.GetChangedPageAgain(noted, 1, lists), noted);
            EXPECT_EQ(noted->UseCount(), held + 1);
            EXPECT_GT(noted->LastUse(), used);
            Store.PutPage(noted);
        }
        TQR4Page* got = sighting.GetAgain(&Store, 1, 0, NoSync);
        TQR4Page* expected = Store.GetPage(1, 0);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(got->UseCount(), 2);
        EXPECT_EQ(got->PageData()[0], expected->PageData()[0]);
        Store.PutPage(expected);
        Store.PutPage(got);
        // Noted again by the get that answered it, when it is among the session's changes.
        {
            qr4::TQR4PageAccess access(Store);
            EXPECT_EQ(sighting.Changed(access, &Store, 1, 0) != nullptr, got->IsDirty());
        }
        Store.CancelChanges(1);
    }
}

// A visit of a sighted changed page: answered while a get of it and its put-back right
// after would answer it and do nothing else; counted as used as the get would count it,
// never held. A park of changed pages due at the put-back, a hook, another session,
// number or cache: no visit.
TEST_F(PageCopyTest, AChangedPageIsVisitedOnlyWhileAGetAndPutBackWouldDoNothingElse) {
    Change(Store, 1, 0, 5);
    qr4::TQR4PageSighting sighting;
    Store.PutPage(sighting.Get(&Store, 1, 0, NoSync));
    qr4::TQR4PageOperationHook hook;
    {
        qr4::TQR4PageAccess access(Store);
        TQR4Page* page = sighting.Visit(access, &Store, 1, 0);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->PageData()[0], 5);
        EXPECT_EQ(page->UseCount(), 0);
        const uint64_t used = page->LastUse();
        EXPECT_EQ(sighting.Visit(access, &Store, 1, 0), page);
        EXPECT_GT(page->LastUse(), used);
        EXPECT_EQ(page->UseCount(), 0);
        EXPECT_EQ(sighting.Visit(access, &Store, 2, 0), nullptr);
        EXPECT_EQ(sighting.Visit(access, &Store, 1, 1), nullptr);
        PageStoreDouble other;
        EXPECT_EQ(sighting.Visit(access, &other, 1, 0), nullptr);
        Store.SetPageOperationHook(&hook);
        EXPECT_EQ(sighting.Visit(access, &Store, 1, 0), nullptr);
        Store.SetPageOperationHook(nullptr);
    }
    // GetChangedAgain: the page held again, or nil and no get at all.
    TQR4Page* again = sighting.GetChangedAgain(&Store, 1, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->UseCount(), 1);
    Store.PutPage(again);
    EXPECT_EQ(sighting.GetChangedAgain(&Store, 1, 1), nullptr);
    EXPECT_EQ(sighting.GetChangedAgain(&Store, 2, 0), nullptr);
    {
        // The same by a holder of the access.
        qr4::TQR4PageAccess access(Store);
        again = sighting.GetChangedAgain(access, &Store, 1, 0);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->UseCount(), 1);
        EXPECT_EQ(sighting.GetChangedAgain(access, &Store, 2, 0), nullptr);
    }
    Store.PutPage(again);
    Store.SetPageOperationHook(&hook);
    EXPECT_EQ(sighting.GetChangedAgain(&Store, 1, 0), nullptr);
    Store.SetPageOperationHook(nullptr);
    EXPECT_EQ(hook.Count(qr4::TQR4PageOperation::GetPage, 0), 0);
    Change(Store, 1, 1, 7);  // a list changed
    {
        qr4::TQR4PageAccess access(Store);
        EXPECT_EQ(sighting.Visit(access, &Store, 1, 0), nullptr);
    }
    EXPECT_EQ(sighting.GetChangedAgain(&Store, 1, 0), nullptr);
    Store.CancelChanges(1);

    // A park due at the next put-back of a changed page: read in place still, not visited.
    ParkingStore store(10);
    ChangeThreeStoredPages(store);
    qr4::TQR4PageSighting parked;
    store.PutPage(parked.Get(&store, 1, 0, NoSync));
    {
        qr4::TQR4PageAccess access(store);
        EXPECT_NE(parked.Visit(access, &store, 1, 0), nullptr);
    }
    store.SetChangedPageLimit(2);
    {
        qr4::TQR4PageAccess access(store);
        EXPECT_EQ(parked.Visit(access, &store, 1, 0), nullptr);
        EXPECT_NE(parked.Changed(access, &store, 1, 0), nullptr);
    }
    store.PutPage(parked.GetAgain(&store, 1, 0, NoSync));
    EXPECT_GT(store.SpilledPageCount(), 0);
    store.CancelChanges(1);
}

// A session's change of a page among its changes leaves the view of the shared pages: a
// copy another session took of the shared page still answers, with the stored bytes.
TEST_F(PageCopyTest, AChangeOfAnotherSessionsChangedPageLeavesACopyOfTheSharedPage) {
    Change(Store, 1, 0, 5);
    qr4::TQR4PageCopy copy;
    GetThrough(copy, 0, 2);
    GetThrough(copy, 0, 2);
    ASSERT_NE(Current(copy, 0, 2), nullptr);
    const uint64_t view = Store.PageViewChanges();
    Change(Store, 1, 0, 6);
    EXPECT_EQ(Store.PageViewChanges(), view);
    const uint8_t* bytes = Current(copy, 0, 2);
    ASSERT_NE(bytes, nullptr);
    TQR4Page* got = Store.GetPage(2, 0);
    EXPECT_EQ(bytes[got->PageHeaderSize()], 1);
    EXPECT_EQ(got->PageData()[0], 1);
    Store.PutPage(got);
    // A change of the shared page itself moves the view: the copy no longer answers.
    Change(Store, 2, 0, 7);
    EXPECT_EQ(Current(copy, 0, 2), nullptr);
    Store.CancelChanges(1);
    Store.CancelChanges(2);
}

TEST_F(PageCopyTest, AGetAgainRefusesAnotherSessionAParkedPageAndAHookedCache) {
    Change(Store, 1, 0, 5);
    qr4::TQR4PageSighting sighting;
    const uint64_t lists = Store.PageListChanges();
    Store.PutPage(sighting.Get(&Store, 1, 0, NoSync));
    TQR4Page* page = nullptr;
    {
        qr4::TQR4PageAccess access(Store);
        page = sighting.Changed(access, &Store, 1, 0);
    }
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(Store.GetChangedPageAgain(nullptr, 1, lists), nullptr);
    EXPECT_EQ(Store.GetChangedPageAgain(page, 2, lists), nullptr);
    EXPECT_EQ(Store.GetChangedPageAgain(page, 1, lists + 1), nullptr);
    EXPECT_EQ(page->UseCount(), 0);
    // With a hook, nothing is answered again: the hook sees every get.
    qr4::TQR4PageOperationHook hook;
    Store.SetPageOperationHook(&hook);
    EXPECT_EQ(Store.GetChangedPageAgain(page, 1, lists), nullptr);
    Store.PutPage(sighting.GetAgain(&Store, 1, 0, NoSync));
    Store.PutPage(sighting.GetAgain(&Store, 1, 0, NoSync));
    EXPECT_EQ(hook.Count(qr4::TQR4PageOperation::GetPage, 0), 2);
    Store.SetPageOperationHook(nullptr);
    // Another session's get again is its own get.
    TQR4Page* other = sighting.GetAgain(&Store, 2, 1, NoSync);
    EXPECT_EQ(other, Store.GetPage(2, 1));
    Store.PutPage(other);
    Store.PutPage(other);
    Store.CancelChanges(1);

    // A parked page is brought back by the get, not answered where it was.
    ParkingStore store(10);
    ChangeThreeStoredPages(store);
    qr4::TQR4PageSighting parked;
    const uint64_t before = store.PageListChanges();
    store.PutPage(parked.Get(&store, 1, 0, NoSync));
    // A lower limit: the next put parks the two changed pages used least recently (2
    // and 0); no list changes.
    store.SetChangedPageLimit(2);
    Change(store, 1, 1, 8);
    ASSERT_EQ(store.SpilledPageCount(), 2);
    ASSERT_EQ(store.PageListChanges(), before);
    TQR4Page* back = parked.GetAgain(&store, 1, 0, NoSync);
    EXPECT_EQ(back->SpillSlot(), -1);
    EXPECT_EQ(back->PageData()[0], 5);
    EXPECT_EQ(store.SpilledPageCount(), 1);
    store.PutPage(back);
    store.CancelChanges(1);
}

// A clean page of the shared list, visited in place: answered only while a get of it by
// the same session and its put-back right after would answer it and only mark it as used,
// and marked then as that pair marks it (its session, one use tick, no use count left).
TEST_F(PageCopyTest, ACleanSharedPageIsVisitedOnlyWhileAGetAndPutBackWouldOnlyMarkItsUse) {
    const qr4::TQR4IsPageSynchronizationRequired required = [](uint32_t) { return true; };
    const qr4::TQR4IsPageSynchronizationRequired* sync = &NoSync;
    const PageEvent cases[] = {
        {"nothing", [] {}, true},
        {"a get of another cached page", [&] { Store.PutPage(Store.GetPage(1, 1)); }, true},
        {"a page read into the cache", [&] { Store.PutPage(Store.GetPage(1, 2)); }, false},
        {"another page changed",
         [&] {
             Change(Store, 2, 1, 9);
             Store.CancelChanges(2);
         },
         false},
        {"the page changed", [&] { Change(Store, 1, 0, 9); }, false},
        {"the cache cleared", [&] { Store.ClearCache(); }, false},
        {"an added page", [&] { Store.PutPage(Store.AddPage(4)); }, false},
        {"another session asked the cache last", [&] { Store.PutPage(Store.GetPage(3, 1)); }, false},
        {"a shared store, no synchronization asked", [&] { Store.SetExclusive(false); }, true},
        {"a shared store, synchronization asked",
         [&] {
             Store.SetExclusive(false);
             sync = &required;
         },
         false},
        {"a shared store without a synchronization callable",
         [&] {
             Store.SetExclusive(false);
             sync = nullptr;
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        sync = &NoSync;
        qr4::TQR4PageSighting sighting;
        Store.PutPage(sighting.Get(&Store, 1, 0, NoSync));
        c.Event();
        const qr4::TQR4IsPageSynchronizationRequired none;
        const qr4::TQR4IsPageSynchronizationRequired& asked = sync != nullptr ? *sync : none;
        TQR4Page* page = nullptr;
        {
            qr4::TQR4PageAccess access(Store);
            page = sighting.SharedInPlace(access, &Store, 1, 0, asked);
            EXPECT_EQ(page != nullptr, c.Holds);
            if (page != nullptr) {
                EXPECT_EQ(page->PageData()[0], 1);
                EXPECT_EQ(page->UseCount(), 0);
                Store.VisitSharedPage(access, page, 1);
            }
        }
        if (page != nullptr) {
            // One use tick, as a get would take: the next get takes the one after it.
            const uint64_t visited = page->LastUse();
            EXPECT_EQ(page->SessionID(), 1);
            EXPECT_EQ(page->UseCount(), 0);
            TQR4Page* got = Store.GetPage(1, 0, asked);
            EXPECT_EQ(got, page);
            EXPECT_EQ(got->LastUse(), visited + 1);
            Store.PutPage(got);
        }
        Store.SetExclusive(true);
        Store.CancelChanges(1);
        Store.CancelChanges(4);
    }
}

TEST_F(PageCopyTest, ACleanSharedPageIsVisitedByItsSessionAndNumberOnlyWithoutAHook) {
    qr4::TQR4PageSighting sighting;
    Store.PutPage(sighting.Get(&Store, 1, 0, NoSync));
    qr4::TQR4PageAccess access(Store);
    EXPECT_NE(sighting.SharedInPlace(access, &Store, 1, 0, NoSync), nullptr);
    EXPECT_EQ(sighting.SharedInPlace(access, &Store, 2, 0, NoSync), nullptr);
    EXPECT_EQ(sighting.SharedInPlace(access, &Store, 1, 1, NoSync), nullptr);
    PageStoreDouble other;
    EXPECT_EQ(sighting.SharedInPlace(access, &other, 1, 0, NoSync), nullptr);
    qr4::TQR4PageOperationHook hook;
    Store.SetPageOperationHook(&hook);
    EXPECT_EQ(sighting.SharedInPlace(access, &Store, 1, 0, NoSync), nullptr);
    Store.SetPageOperationHook(nullptr);
    EXPECT_TRUE(sighting.NotesClean());
    sighting.Forget();
    EXPECT_FALSE(sighting.NotesClean());
    EXPECT_EQ(sighting.SharedInPlace(access, &Store, 1, 0, NoSync), nullptr);
    // A changed page noted is no clean page to visit.
    Change(Store, 1, 1, 5);
    qr4::TQR4PageSighting changed;
    Store.PutPage(changed.Get(&Store, 1, 1, NoSync));
    EXPECT_FALSE(changed.NotesClean());
    EXPECT_EQ(changed.SharedInPlace(access, &Store, 1, 1, NoSync), nullptr);
}

}  // namespace
