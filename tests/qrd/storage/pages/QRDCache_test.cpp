#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <functional>
#include <random>
#include <stdlib.h>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Clock.h"
#include "platform/os/PageBudget.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDRoutines.h"
#include "qrd/storage/pages/QRDCache.h"
#include "tests/qrd/storage/pages/StorageClockScope.h"
#include "qrd/storage/pages/QRDCacheThread.h"
#include "qrd/storage/pages/QRDDiskEngine.h"
#include "qrd/storage/pages/QRDPage.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/storage/pages/DatabaseFileTestSupport.h"
#include "tests/qrd/storage/pages/DiskEngineTestSupport.h"

namespace qrd {
namespace {

using dbfile_test::ErrorOf;
using dbfile_test::RaisedError;
using dbfile_test::WithCode;

constexpr int32_t DoubleErrorCode = 99901;

struct Raised {
    int32_t Code = 0;
    std::string Text;
};

template <class F>
Raised CatchError(F&& f) {
    try {
        f();
    } catch (const EQRDException& e) {
        return {e.NativeError, e.what()};
    }
    return {};
}

std::string WithNativeCode(const std::string& text, int32_t code) {
    std::string digits = std::to_string(code);
    while (digits.size() < 5) digits.insert(digits.begin(), '0');
    return text + " - Native error: " + digits;
}

// A page manager double: pages live in a map, calls are counted and one call can be
// made to fail.
class TDoublePageManager : public TQRDPageManager {
public:
    TDoublePageManager() { SetPageSizes(64, 21); }
    ~TDoublePageManager() override { FreeCache(); }
    std::string ClassName() const override { return "TDoublePageManager"; }

    int32_t DirectAddPage() override {
        std::lock_guard<std::mutex> guard(Mutex);
        ++AddCalls;
        int32_t pageNo = NextPageNo++;
        if (!FreeNumbers.empty()) {
            pageNo = *FreeNumbers.begin();
            FreeNumbers.erase(FreeNumbers.begin());
            --NextPageNo;
        }
        return pageNo;
    }
    void InitPage(TQRDPage* aPage) override { aPage->AllocPageBuffer(); }
    // The object of a trimmed page made new as InitPage makes one, keeping its buffer.
    bool ReinitPage(TQRDPage* aPage, bool) override {
        ++ReinitCalls;
        if (!aPage->HasOwnPageSizeBuffer()) return false;
        aPage->ClearPageBuffer();
        aPage->InitPageHeader();
        return true;
    }
    void InternalAddPage(TQRDPage* aPage) override {
        aPage->SetPageNo(DirectAddPage());
        InitPage(aPage);
    }
    void InternalRemovePage(int32_t PageNo) override {
        std::lock_guard<std::mutex> guard(Mutex);
        Removed.push_back(PageNo);
        FreeNumbers.insert(PageNo);
    }
    void DirectRemovePages(TQRDPageArray& Pages, uint32_t NumPagesFromEnd) override {
        if (FailRemovePages) RaiseQRDErrorText(DoubleErrorCode, u"double refuses to remove pages");
        TQRDPageManager::DirectRemovePages(Pages, NumPagesFromEnd);
    }
    void InternalReadPage(TQRDPage* aPage) override {
        ReadCalls.fetch_add(1);
        if (OnRead) OnRead(aPage->PageNo());
        if (aPage->PageNo() == FailReadPageNo) RaiseQRDErrorText(DoubleErrorCode, u"double cannot read");
        auto it = Stored.find(aPage->PageNo());
        if (it == Stored.end())
            std::memset(aPage->PageBuffer(), 0, PageSize());
        else
            std::memcpy(aPage->PageBuffer(), it->second.data(), PageSize());
    }
    void InternalWritePage(TQRDPage* aPage) override {
        WriteCalls.fetch_add(1);
        if (aPage->PageNo() == FailWritePageNo) RaiseQRDErrorText(DoubleErrorCode, u"double cannot write");
        Stored[aPage->PageNo()].assign(aPage->PageBuffer(), aPage->PageBuffer() + PageSize());
    }

    // Parking as a disk page manager does, through a coder that changes every byte, so
    // that a missing or doubled decode shows.
    bool CanParkChangedPages() const override { return Parks; }
    void EncodeParkedPage(TQRDPage*, uint8_t* Buffer) override {
        ++Encodes;
        Flip(Buffer);
    }
    void DecodeParkedPage(TQRDPage*, uint8_t* Buffer) override {
        ++Decodes;
        Flip(Buffer);
    }
    void Flip(uint8_t* Buffer) const {
        for (int32_t i = 0; i < PageSize(); ++i) Buffer[i] ^= static_cast<uint8_t>(0x5A + i);
    }

    // The first data byte of a stored page.
    void Store(int32_t PageNo, uint8_t Value) {
        std::vector<uint8_t> bytes(PageSize(), 0);
        bytes[PageHeaderSize()] = Value;
        Stored[PageNo] = bytes;
    }
    uint8_t StoredValue(int32_t PageNo) { return Stored[PageNo][PageHeaderSize()]; }
    std::atomic<int32_t> ReinitCalls{0};

    std::mutex Mutex;
    int32_t NextPageNo = 100;
    std::set<int32_t> FreeNumbers;
    std::vector<int32_t> Removed;
    std::map<int32_t, std::vector<uint8_t>> Stored;
    int32_t AddCalls = 0;
    std::atomic<int32_t> ReadCalls{0};
    std::atomic<int32_t> WriteCalls{0};
    bool Parks = false;
    std::atomic<int32_t> Encodes{0};
    std::atomic<int32_t> Decodes{0};
    int32_t FailReadPageNo = -100;
    int32_t FailWritePageNo = -100;
    bool FailRemovePages = false;
    // Called with the number of every page read.
    std::function<void(int32_t)> OnRead;
};

uint8_t Value(const TQRDPage* Page) { return Page->PageData()[0]; }
void SetValue(TQRDPage* Page, uint8_t V) { Page->PageData()[0] = V; }

TQRDPage* SharedPage(const TQRDCache& Cache, int32_t PageNo) {
    TQRDPage* page = nullptr;
    Cache.SharedPages().Find(PageNo, page);
    return page;
}

// Every test starts with no cache thread, under a test clock; the thread is stopped
// again before the clock goes.
// Sets the process's budget of shared pages for a scope (negative: the default) and
// restores the default after it.
class SharedPageBudgetScope {
public:
    explicit SharedPageBudgetScope(int64_t Bytes) { platform::SharedPageBudget().SetLimit(Bytes); }
    ~SharedPageBudgetScope() { platform::SharedPageBudget().SetLimit(-1); }
    SharedPageBudgetScope(const SharedPageBudgetScope&) = delete;
    SharedPageBudgetScope& operator=(const SharedPageBudgetScope&) = delete;
};

class PageCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        Manager.reset();
        ShutDownCacheManagerThread();
        Scoped.reset();
        Clock.Set(1000);
        Scoped = std::make_unique<platform::ScopedClock>(Clock);
        Manager = std::make_unique<TDoublePageManager>();
        ASSERT_NE(Manager->Cache(), nullptr);
    }
    void TearDown() override {
        Manager.reset();
        ShutDownCacheManagerThread();
        Scoped.reset();
    }

    TQRDDatabaseCache& Cache() { return *Manager->Cache(); }

    // Puts a shared page with Value and the given stamp into the cache.
    void MakeShared(int32_t PageNo, uint8_t V, TQRDDBStateType StateType, uint32_t State) {
        Manager->Store(PageNo, V);
        TQRDPage* page = Cache().GetPage(50, PageNo, StateType, State, true, false, false);
        Cache().PutPage(page);
    }

    platform::TestClock Clock;
    std::unique_ptr<platform::ScopedClock> Scoped;
    std::unique_ptr<TDoublePageManager> Manager;
};

// ---- parameters and sessions ----

TEST_F(PageCacheTest, GetPageRefusesInvalidParameters) {
    struct Row {
        int32_t SessionID;
        bool UpdatePage;
        bool MakeCopy;
    };
    const Row rows[] = {{1, false, true}, {-1, false, false}, {-1, true, false}, {-1, true, true}};
    for (const Row& row : rows) {
        const Raised r = CatchError([&] { Cache().GetPage(row.SessionID, 9, dbstData, 0, true, row.UpdatePage, row.MakeCopy); });
        EXPECT_EQ(r.Code, 11801);
        EXPECT_EQ(r.Text, WithNativeCode("Error in TQRDCache.GetPage - invalid parameters. PageNo = 9, SessionID = " +
                                             std::to_string(row.SessionID),
                                         11801));
        EXPECT_EQ(Cache().ActiveSessionID(), -1);
    }
}

TEST_F(PageCacheTest, SecondSessionCannotChangeWhileOneIsActive) {
    Manager->Store(9, 1);
    TQRDPage* page = Cache().GetPage(1, 9, dbstData, 5, true, true, false);
    const Raised r = CatchError([&] { Cache().AddPage(2, dbstData, 5, false); });
    EXPECT_EQ(r.Code, 11828);
    EXPECT_EQ(r.Text, WithNativeCode("Error in TQRDCache - data modification already started. SessionID = 2, "
                                     "FActiveSessionID = 1, StateType = 3, State = 5, ClassName = TQRDDatabaseCache, "
                                     "Self = " + ObjectIdentityText(&Cache()),
                                     11828));
    Cache().PutPage(page);
    Cache().CancelChanges();
}

TEST_F(PageCacheTest, OtherSessionSeesAppliedOrCopiedContents) {
    struct Row {
        bool MakeCopy;
        int32_t ExtraReads;  // reads of session 2's GetPage
    };
    for (const Row row : {Row{false, 1}, Row{true, 0}}) {
        SCOPED_TRACE(row.MakeCopy);
        SetUp();
        MakeShared(9, 'A', dbstData, 1);
        TQRDPage* mine = Cache().GetPage(1, 9, dbstData, 1, true, true, row.MakeCopy);
        SetValue(mine, 'B');
        const int32_t reads = Manager->ReadCalls.load();
        TQRDPage* theirs = Cache().GetPage(2, 9, dbstData, 1, true, false, false);
        EXPECT_NE(theirs, mine);
        EXPECT_EQ(Value(theirs), 'A');
        EXPECT_EQ(Manager->ReadCalls.load() - reads, row.ExtraReads);
        Cache().PutPage(mine);
        Cache().ApplyChanges(2, dbstNone, 0);
        // Session 2 still holds the replaced object: it stays valid until put.
        EXPECT_EQ(Value(theirs), 'A');
        EXPECT_EQ(SharedPage(Cache(), 9), mine);
        EXPECT_EQ(mine->State(), 2u);
        EXPECT_FALSE(mine->Updated());
        EXPECT_EQ(Manager->StoredValue(9), 'B');
        Cache().PutPage(theirs);
        TearDown();
    }
}

TEST_F(PageCacheTest, SessionSeesItsOwnChangedPage) {
    TQRDPage* page = Cache().AddPage(1, dbstData, 0, false);
    SetValue(page, 'X');
    TQRDPage* again = Cache().GetPage(1, page->PageNo(), dbstData, 0, true, false, false);
    EXPECT_EQ(again, page);
    EXPECT_EQ(page->UseCount(), 2);
    Cache().PutPage(again);
    Cache().PutPage(page);
    EXPECT_EQ(page->UseCount(), 0);
    Cache().CancelChanges();
}

// The page GetPage hands out is the one the cache's sets name: the asking session's
// changed page while it is the active session and has one, else the shared object (moved
// into the session's changes for an update) or, when there is none, a new object read
// from the manager; pinned once more. Its put-back stamps a shared page's use, which the
// next trim pass turns into the pass's time, and leaves a changed page's stamp to the
// commit that makes it shared.
TEST_F(PageCacheTest, GetPageHandsOutThePageItsSetsNameInEveryCase) {
    struct Row {
        const char* Name;
        // Leaves page 9 in the case's state (stored as 'A', changed to 'B' by session 1).
        std::function<void(TQRDDatabaseCache&)> Prepare;
        int32_t SessionID;
        uint8_t Expected;
    };
    const auto change = [](TQRDDatabaseCache& C, int32_t PageNo) {
        TQRDPage* page = C.GetPage(1, PageNo, dbstData, 1, true, true, false);
        SetValue(page, 'B');
        C.PutPage(page);
    };
    const Row rows[] = {
        {"hit", [&](TQRDDatabaseCache& C) { change(C, 9); }, 1, 'B'},
        {"miss: another page changed", [&](TQRDDatabaseCache& C) { change(C, 10); }, 1, 'A'},
        {"miss: nothing changed", [](TQRDDatabaseCache&) {}, 1, 'A'},
        {"changed and applied",
         [&](TQRDDatabaseCache& C) {
             change(C, 9);
             C.ApplyChanges(1, dbstNone, 0);
         },
         1, 'B'},
        {"dropped at the transaction's end",
         [&](TQRDDatabaseCache& C) {
             change(C, 9);
             C.CancelChanges();
         },
         1, 'A'},
        {"cache cleared",
         [&](TQRDDatabaseCache& C) {
             change(C, 10);
             C.ClearAllSharedPages();
         },
         1, 'A'},
        {"two sessions: the other one asks", [&](TQRDDatabaseCache& C) { change(C, 9); }, 2, 'A'},
    };
    for (const Row& row : rows) {
        for (const bool update : {false, true}) {
            SCOPED_TRACE(std::string(row.Name) + (update ? ", update" : ", read"));
            SetUp();
            MakeShared(9, 'A', dbstData, 1);
            MakeShared(10, 'A', dbstData, 1);
            row.Prepare(Cache());
            // A trim pass ends the arrival of the pages Prepare read or committed: a use
            // from now on shows at the next pass.
            Cache().ClearSharedCache();
            TQRDPage* changed = nullptr;
            const bool active = Cache().ActiveSessionID() == row.SessionID;
            if (active) Cache().UpdatedPages()->Find(9, changed);
            TQRDPage* shared = SharedPage(Cache(), 9);
            TQRDPage* named = changed != nullptr ? changed : shared;
            const int32_t pins = named != nullptr ? named->UseCount() : 0;
            if (update && Cache().ActiveSessionID() != -1 && !active) {
                EXPECT_EQ(CatchError([&] { Cache().GetPage(row.SessionID, 9, dbstData, 1, true, true, false); }).Code,
                          11828);
                TearDown();
                continue;
            }
            TQRDPage* page = Cache().GetPage(row.SessionID, 9, dbstData, 1, true, update, false);
            if (named != nullptr) {
                EXPECT_EQ(page, named);
            } else {
                EXPECT_NE(page, nullptr);
            }
            EXPECT_EQ(page->UseCount(), pins + 1);
            EXPECT_EQ(Value(page), row.Expected);
            EXPECT_EQ(page->Updated(), update || changed != nullptr);
            TQRDPage* listed = nullptr;
            if (Cache().UpdatedPages() != nullptr) Cache().UpdatedPages()->Find(9, listed);
            EXPECT_EQ(listed == page, page->Updated());
            EXPECT_EQ(SharedPage(Cache(), 9) == page, !page->Updated());
            if (update) {
                EXPECT_EQ(Cache().State1(), 1u);
            }
            page->SetLastAccessTime(7);
            Clock.Set(5000);
            Cache().PutPage(page);
            EXPECT_EQ(page->UseCount(), pins);
            // The put-back reads no clock; the next trim pass stamps a shared page that
            // was used with the pass's time. A page read in by this GetPage keeps the
            // time it arrived with: the put-back of its first pin is part of its arrival.
            EXPECT_EQ(page->LastAccessTime(), 7u);
            if (!page->Updated()) {
                Clock.Set(5500);
                Cache().ClearSharedCache();
                EXPECT_EQ(SharedPage(Cache(), 9), page);
                EXPECT_EQ(page->LastAccessTime(), shared != nullptr ? 5500u : 7u);
            }
            if (page->Updated()) {
                Clock.Set(6000);
                Cache().ApplyChanges(2, dbstNone, 0);
                EXPECT_EQ(SharedPage(Cache(), 9), page);
                EXPECT_EQ(page->LastAccessTime(), 6000u);
            }
            TearDown();
        }
    }
}

// ---- removing ----

TEST_F(PageCacheTest, RemovingAHeldPageMarksItAndDelaysReuse) {
    Manager->Store(7, 'A');
    TQRDPage* held = Cache().GetPage(1, 7, dbstData, 0, true, true, false);
    Cache().RemovePage(1, 7, dbstData, 0);
    EXPECT_TRUE(held->Deleted());
    TQRDPage* other = Cache().AddPage(1, dbstData, 0, true);
    EXPECT_EQ(other->PageNo(), 100);
    Cache().PutPage(held);  // frees it (ASan)
    EXPECT_EQ(Cache().UpdatedPages()->IndexOf(7), -1);
    TQRDPage* reused = Cache().AddPage(1, dbstData, 0, true);
    EXPECT_EQ(reused->PageNo(), 7);
    EXPECT_EQ(Manager->AddCalls, 1);
    Cache().CancelChanges();
}

TEST_F(PageCacheTest, RemovingTwiceInOneSessionIsRefused) {
    Cache().RemovePage(1, 3, dbstData, 0);
    Cache().RemovePage(1, 7, dbstData, 0);
    Raised r = CatchError([&] { Cache().RemovePage(1, 7, dbstData, 0); });
    EXPECT_EQ(r.Code, 11807);
    EXPECT_EQ(r.Text, WithNativeCode("Error - page already exists. PageNo = 7, index = 1", 11807));
    TQRDPageArray pages(0, 1, 100);
    pages.Insert(8, false);
    pages.Insert(3, false);
    r = CatchError([&] { Cache().RemovePages(pages, 1, dbstData, 0, 0); });
    EXPECT_EQ(r.Code, 11846);
    EXPECT_EQ(r.Text, WithNativeCode("Error - page already exists. PageNo = 3, index = 0", 11846));
    Cache().CancelChanges();
}

TEST_F(PageCacheTest, AddPagesReusesRemovedNumbersUnlessConsecutive) {
    struct Row {
        bool ConsecutiveOrder;
        std::vector<int32_t> Expected;
    };
    const Row rows[] = {{false, {5, 6, 100}}, {true, {100, 101, 102}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ConsecutiveOrder);
        SetUp();
        TQRDPageArray removed(0, 1, 100);
        removed.Insert(4, false);
        removed.Insert(5, false);
        removed.Insert(6, false);
        Cache().RemovePages(removed, 1, dbstData, 0, 2);  // 5 and 6
        EXPECT_EQ(Cache().DeletedPages()->Count(), 2);
        TQRDPageArray pages(0, 1, 100);
        Cache().AddPages(pages, 3, row.ConsecutiveOrder, 1, dbstData, 0, true);
        std::vector<int32_t> got;
        for (int32_t i = 0; i < pages.Count(); ++i) got.push_back(pages.PageNoAt(i));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, row.Expected);
        for (int32_t pageNo : got) EXPECT_GE(Cache().UpdatedPages()->IndexOf(pageNo), 0);
        Cache().CancelChanges();
        TearDown();
    }
}

// ---- applying and cancelling ----

TEST_F(PageCacheTest, ApplyChangesRestampsOrDropsSharedPages) {
    const uint32_t F1 = 10, F2 = 20, S1 = 11, S2 = 21;
    struct Row {
        int32_t PageNo;
        TQRDDBStateType StateType;
        uint32_t Stamp;
        bool Stays;
        uint32_t NewStamp;
    };
    const Row rows[] = {
        {1, dbstData, F1, true, S1},          {2, dbstData, F1 - 1, false, 0},
        {3, dbstTableMetaData, F2, true, S2}, {4, dbstTableMetaData, F2 - 1, false, 0},
        {5, dbstRow, F1, true, S1},
    };
    for (const Row& row : rows) MakeShared(row.PageNo, 'A', row.StateType, row.Stamp);
    // A held shared page keeps its pin.
    TQRDPage* held = Cache().GetPage(2, 1, dbstData, F1, true, false, false);
    TQRDPage* data = Cache().GetPage(1, 30, dbstData, F1, false, true, false);
    TQRDPage* meta = Cache().GetPage(1, 31, dbstTableMetaData, F2, false, true, false);
    EXPECT_EQ(Cache().State1(), F1);
    EXPECT_EQ(Cache().State2(), F2);
    Cache().PutPage(data);
    Cache().PutPage(meta);
    Cache().ApplyChanges(S1, dbstTableMetaData, S2);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.PageNo);
        TQRDPage* page = SharedPage(Cache(), row.PageNo);
        ASSERT_EQ(page != nullptr, row.Stays);
        if (page != nullptr) {
            EXPECT_EQ(page->State(), row.NewStamp);
        }
    }
    EXPECT_EQ(SharedPage(Cache(), 30)->State(), S1);
    EXPECT_EQ(SharedPage(Cache(), 31)->State(), S2);
    EXPECT_EQ(held->UseCount(), 1);
    EXPECT_EQ(Cache().ActiveSessionID(), -1);
    Cache().PutPage(held);
}

// Commits one change of session 1 that began under Begin (a page of BeginType taken
// for update), then ApplyChanges with the given stamps.
struct TCommit {
    int32_t PageNo;
    TQRDDBStateType BeginType;
    uint32_t Begin;
    uint32_t State1;
    TQRDDBStateType StateType2;
    uint32_t State2;
};

void CommitOne(TQRDCache& Cache, const TCommit& C) {
    TQRDPage* page = Cache.GetPage(1, C.PageNo, C.BeginType, C.Begin, false, true, false);
    SetValue(page, 'W');
    Cache.PutPage(page);
    Cache.ApplyChanges(C.State1, C.StateType2, C.State2);
}

// Pages that stayed through one commit are restamped by the next ones as long as they
// stay valid; once another process has committed in between, they go, and the pages
// that joined since are judged by their own stamps.
TEST_F(PageCacheTest, PagesKeptThroughCommitsFollowLaterCommitsOrGo) {
    MakeShared(1, 'A', dbstData, 1);
    MakeShared(2, 'A', dbstTableMetaData, 20);
    MakeShared(3, 'A', dbstRow, 1);
    CommitOne(Cache(), {10, dbstData, 1, 2, dbstTableMetaData, 20});
    EXPECT_EQ(SharedPage(Cache(), 2)->State(), 20u);
    CommitOne(Cache(), {11, dbstData, 2, 3, dbstNone, 0});  // 20 is no first-kind stamp
    EXPECT_EQ(SharedPage(Cache(), 1)->State(), 3u);
    EXPECT_EQ(SharedPage(Cache(), 2), nullptr);
    EXPECT_EQ(SharedPage(Cache(), 3)->State(), 3u);
    CommitOne(Cache(), {12, dbstData, 3, 4, dbstRow, 40});
    EXPECT_EQ(SharedPage(Cache(), 1)->State(), 4u);
    EXPECT_EQ(SharedPage(Cache(), 3), nullptr);  // 4 is no second-kind stamp
    for (int32_t pageNo : {10, 11, 12}) EXPECT_EQ(SharedPage(Cache(), pageNo)->State(), 4u);
    // A page read under a stamp older than the session's goes at the next commit while
    // the others stay.
    MakeShared(22, 'L', dbstData, 2);
    CommitOne(Cache(), {15, dbstData, 4, 5, dbstNone, 0});
    EXPECT_EQ(SharedPage(Cache(), 22), nullptr);
    for (int32_t pageNo : {1, 10, 11, 12, 15}) EXPECT_EQ(SharedPage(Cache(), pageNo)->State(), 5u);

    // Another process committed 6 and 7: this session begins under 7.
    TQRDPage* held = Cache().GetPage(2, 1, dbstData, 5, true, false, false);
    MakeShared(20, 'J', dbstData, 7);  // joins under the new stamp
    MakeShared(21, 'K', dbstData, 5);  // joins under the former one
    Manager->Store(1, 'B');
    Manager->Store(10, 'B');
    const int32_t reads = Manager->ReadCalls.load();
    CommitOne(Cache(), {13, dbstData, 7, 8, dbstNone, 0});
    for (int32_t pageNo : {1, 10, 11, 12, 15, 21}) EXPECT_EQ(SharedPage(Cache(), pageNo), nullptr) << pageNo;
    EXPECT_EQ(SharedPage(Cache(), 20)->State(), 8u);
    EXPECT_EQ(SharedPage(Cache(), 13)->State(), 8u);
    // The holder keeps the object and the stamp it had when it went.
    EXPECT_TRUE(held->Deleted());
    EXPECT_EQ(held->State(), 5u);
    CommitOne(Cache(), {14, dbstData, 8, 9, dbstNone, 0});
    EXPECT_EQ(held->State(), 5u);
    Cache().PutPage(held);
    // The pages that went are read again with the other process's contents.
    for (int32_t pageNo : {1, 10}) {
        TQRDPage* page = Cache().GetPage(2, pageNo, dbstData, 9, true, false, false);
        EXPECT_EQ(Value(page), 'B');
        Cache().PutPage(page);
    }
    EXPECT_EQ(Manager->ReadCalls.load() - reads, 2);
    EXPECT_EQ(SharedPage(Cache(), 20)->State(), 9u);
}

// Many reads between two commits (each read of a page under another stamp puts a new
// object into the set) leave the commit as exact as few do.
TEST_F(PageCacheTest, ACommitAfterManyReadsStillJudgesEveryPage) {
    CommitOne(Cache(), {10, dbstData, 1, 2, dbstNone, 0});
    MakeShared(5, 'A', dbstData, 2);
    MakeShared(6, 'A', dbstData, 1);  // read under a stamp older than the next session's
    for (int i = 0; i < 1500; ++i) Cache().PutPage(Cache().GetPage(2, 5, dbstData, 9, true, false, false));
    CommitOne(Cache(), {11, dbstData, 2, 3, dbstNone, 0});
    EXPECT_EQ(SharedPage(Cache(), 6), nullptr);
    for (int32_t pageNo : {5, 10, 11}) EXPECT_EQ(SharedPage(Cache(), pageNo)->State(), 3u) << pageNo;
    MakeShared(7, 'A', dbstData, 1);
    CommitOne(Cache(), {12, dbstData, 3, 4, dbstNone, 0});
    EXPECT_EQ(SharedPage(Cache(), 7), nullptr);
    for (int32_t pageNo : {5, 10, 11, 12}) EXPECT_EQ(SharedPage(Cache(), pageNo)->State(), 4u) << pageNo;
}

// A long run of sessions and reads against a plain model of the shared set: after each
// commit every page that stays carries the commit's stamp for its kind, and a page
// whose stamp is neither the commit's nor the one the session began under goes.
TEST_F(PageCacheTest, SharedStampsMatchAModelOverManyCommits) {
    struct TModelPage {
        TQRDDBStateType Type;
        uint32_t Stamp;
    };
    std::map<int32_t, TModelPage> model;
    // Whether a page stays through a commit, and the stamp it then carries.
    auto secondKind = [](TQRDDBStateType Type, TQRDDBStateType Type2) { return Type2 != dbstNone && Type == Type2; };
    const TQRDDBStateType types[] = {dbstData, dbstTableMetaData, dbstRow};
    const TQRDDBStateType types2[] = {dbstNone, dbstTableMetaData, dbstTableMetaData, dbstRow};
    uint32_t former1 = 0, former2 = 0, last1 = 1, last2 = 1, next = 2;
    uint32_t seed = 12345;
    auto random = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(step);
        if (random(3) != 0) {
            // A read of another session joins a page (one already there stays as it is).
            const auto pageNo = static_cast<int32_t>(1 + random(30));
            const TQRDDBStateType type = types[random(3)];
            const uint32_t stamp = random(4) == 0 ? next - 1 - random(3) : (type == dbstTableMetaData ? last2 : last1);
            Cache().PutPage(Cache().GetPage(2, pageNo, type, stamp, random(2) == 0, false, false));
            model.emplace(pageNo, TModelPage{type, stamp});
            continue;
        }
        const auto pageNo = static_cast<int32_t>(1 + random(30));
        const TQRDDBStateType beginType = types[random(3)];
        // Mostly under the last commit's stamps; sometimes after another process's.
        uint32_t begin = beginType == dbstTableMetaData ? last2 : last1;
        if (random(5) == 0) begin = next++;
        (beginType == dbstTableMetaData ? former2 : former1) = begin;
        const uint32_t state1 = next++;
        const TQRDDBStateType type2 = types2[random(4)];
        const uint32_t state2 = type2 == dbstNone ? 0 : next++;
        auto taken = model.find(pageNo);
        const TQRDDBStateType writtenType = taken != model.end() ? taken->second.Type : beginType;
        if (taken != model.end()) model.erase(taken);
        CommitOne(Cache(), {pageNo, beginType, begin, state1, type2, state2});
        for (auto it = model.begin(); it != model.end();) {
            const bool second = secondKind(it->second.Type, type2);
            const uint32_t stamp = it->second.Stamp;
            if (second ? (stamp == state2 || stamp == former2) : (stamp == state1 || stamp == former1)) {
                it->second.Stamp = second ? state2 : state1;
                ++it;
            } else {
                it = model.erase(it);
            }
        }
        model[pageNo] = {writtenType, secondKind(writtenType, type2) ? state2 : state1};
        last1 = state1;
        if (type2 == dbstTableMetaData) last2 = state2;
        ASSERT_EQ(Cache().SharedPages().Count(), static_cast<int32_t>(model.size()));
        for (const auto& [no, expected] : model) {
            TQRDPage* page = SharedPage(Cache(), no);
            ASSERT_NE(page, nullptr) << no;
            EXPECT_EQ(page->StateType(), expected.Type) << no;
            EXPECT_EQ(page->State(), expected.Stamp) << no;
            EXPECT_FALSE(page->Updated()) << no;
        }
    }
}

// Pages that move between a table's cache and the database cache keep their stamps
// and are judged by the stamps of the cache they are in at its next commit.
TEST_F(PageCacheTest, MovedPagesKeepTheirStampsAndFollowTheirNewCache) {
    for (const bool otherProcess : {false, true}) {
        SCOPED_TRACE(otherProcess);
        SetUp();
        auto table = std::make_unique<TQRDTableCache>(Manager.get(), &Cache());
        table->SetTableID(5);
        CommitOne(*table, {8, dbstData, 1, 2, dbstNone, 0});
        CommitOne(*table, {9, dbstData, 2, 3, dbstNone, 0});
        TQRDPage* moved = SharedPage(*table, 8);
        table.reset();  // its pages go to the database cache, the table's stamps with it
        ASSERT_EQ(SharedPage(Cache(), 8), moved);
        EXPECT_EQ(moved->State(), 3u);
        EXPECT_EQ(SharedPage(Cache(), 9)->State(), 3u);
        const uint32_t begin = otherProcess ? 5 : 3;
        CommitOne(Cache(), {40, dbstData, begin, begin + 1, dbstNone, 0});
        for (int32_t pageNo : {8, 9}) {
            TQRDPage* page = SharedPage(Cache(), pageNo);
            ASSERT_EQ(page == nullptr, otherProcess) << pageNo;
            if (page != nullptr) {
                EXPECT_EQ(page->State(), begin + 1);
            }
        }
        table = std::make_unique<TQRDTableCache>(Manager.get(), &Cache());
        table->SetTableID(5);
        table->ImportPagesFromParent();
        CommitOne(*table, {10, dbstData, begin + 1, begin + 2, dbstNone, 0});
        EXPECT_EQ(table->SharedPages().Count(), otherProcess ? 1 : 3);
        for (int32_t i = 0; i < table->SharedPages().Count(); ++i)
            EXPECT_EQ(table->SharedPages().ValueAt(i)->State(), begin + 2);
        table.reset();
        TearDown();
    }
}

TEST_F(PageCacheTest, CancelChangesReturnsAllocatedPagesAndKeepsSharedSet) {
    MakeShared(4, 'A', dbstData, 0);
    TQRDPage* shared = SharedPage(Cache(), 4);
    TQRDPage* a = Cache().AddPage(1, dbstData, 0, true);
    TQRDPage* b = Cache().AddPage(1, dbstData, 0, true);
    const int32_t aNo = a->PageNo(), bNo = b->PageNo();
    Cache().RemovePage(1, bNo, dbstData, 0);  // added, then removed
    TQRDPage* changed = Cache().GetPage(1, 4, dbstData, 0, true, true, true);
    SetValue(changed, 'Z');
    Cache().PutPage(changed);
    Cache().CancelChanges();
    std::vector<int32_t> removed = Manager->Removed;
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<int32_t>{aNo, bNo}));
    EXPECT_EQ(SharedPage(Cache(), 4), shared);
    EXPECT_EQ(Value(shared), 'A');
    EXPECT_EQ(Cache().SharedPages().Count(), 1);
    EXPECT_EQ(Cache().ActiveSessionID(), -1);
    EXPECT_EQ(Cache().UpdatedPages()->Count(), 0);
    EXPECT_EQ(Cache().AddedPages()->Count(), 0);
    EXPECT_EQ(Cache().DeletedPages()->Count(), 0);
    EXPECT_EQ(Manager->WriteCalls.load(), 0);
}

TEST_F(PageCacheTest, ApplyAndCancelWithoutSessionDoNothing) {
    MakeShared(4, 'A', dbstData, 3);
    Cache().ApplyChanges(99, dbstNone, 0);
    Cache().CancelChanges();
    EXPECT_EQ(SharedPage(Cache(), 4)->State(), 3u);
    EXPECT_EQ(Manager->WriteCalls.load(), 0);
    EXPECT_TRUE(Manager->Removed.empty());
}

TEST_F(PageCacheTest, FailedReleaseIsRaisedAfterBookkeeping) {
    for (const bool apply : {true, false}) {
        SCOPED_TRACE(apply);
        SetUp();
        TQRDPage* page = Cache().AddPage(1, dbstData, 0, false);
        Cache().PutPage(page);
        Cache().RemovePage(1, 3, dbstData, 0);
        Manager->FailRemovePages = true;
        const Raised r = CatchError([&] {
            if (apply)
                Cache().ApplyChanges(1, dbstNone, 0);
            else
                Cache().CancelChanges();
        });
        EXPECT_EQ(r.Code, DoubleErrorCode);
        EXPECT_EQ(Cache().ActiveSessionID(), -1);
        EXPECT_EQ(Cache().UpdatedPages()->Count(), 0);
        EXPECT_EQ(Cache().AddedPages()->Count(), 0);
        EXPECT_EQ(Cache().DeletedPages()->Count(), 0);
        Manager->FailRemovePages = false;
        TearDown();
    }
}

TEST_F(PageCacheTest, FailedWriteLeavesUnwrittenPagesForCancel) {
    for (int32_t pageNo : {1, 2, 3}) {
        TQRDPage* page = Cache().GetPage(1, pageNo, dbstData, 0, false, true, false);
        SetValue(page, static_cast<uint8_t>('0' + pageNo));
        Cache().PutPage(page);
    }
    Manager->FailWritePageNo = 2;
    EXPECT_EQ(CatchError([&] { Cache().ApplyChanges(1, dbstNone, 0); }).Code, DoubleErrorCode);
    EXPECT_EQ(Cache().ActiveSessionID(), 1);
    EXPECT_NE(SharedPage(Cache(), 1), nullptr);
    EXPECT_EQ(Cache().UpdatedPages()->Count(), 2);
    EXPECT_GE(Cache().UpdatedPages()->IndexOf(2), 0);
    EXPECT_GE(Cache().UpdatedPages()->IndexOf(3), 0);
    Cache().CancelChanges();
    EXPECT_EQ(Cache().UpdatedPages()->Count(), 0);
    EXPECT_EQ(Cache().SharedPages().Count(), 1);
}

// ---- updating and state stamps ----

TEST_F(PageCacheTest, UpdatePageWithAndWithoutCopy) {
    for (const bool makeCopy : {false, true}) {
        SCOPED_TRACE(makeCopy);
        SetUp();
        MakeShared(6, 'A', dbstData, 1);
        TQRDPage* page = Cache().GetPage(1, 6, dbstData, 1, true, false, false);
        Cache().UpdatePage(1, page, dbstData, 1, makeCopy);
        EXPECT_TRUE(page->Updated());
        EXPECT_TRUE(Cache().IsSessionSet(page->Parent()));
        SetValue(page, 'B');
        TQRDPage* shared = SharedPage(Cache(), 6);
        if (makeCopy) {
            ASSERT_NE(shared, nullptr);
            EXPECT_NE(shared, page);
            EXPECT_EQ(Value(shared), 'A');
            EXPECT_EQ(shared->UseCount(), 0);
        } else {
            EXPECT_EQ(shared, nullptr);
        }
        Cache().UpdatePage(1, page, dbstData, 1, makeCopy);  // already the session's
        Cache().PutPage(page);
        Cache().ApplyChanges(2, dbstNone, 0);
        EXPECT_EQ(SharedPage(Cache(), 6), page);
        EXPECT_EQ(Manager->StoredValue(6), 'B');
        TearDown();
    }
}

// A page read again is a new object in the shared set: a holder of the former object
// keeps the contents it got, and the former object goes with its last PutPage.
TEST_F(PageCacheTest, SharedPageIsReadAgainUnderAnotherStamp) {
    struct Row {
        bool ReadPage;
        TQRDDBStateType StateType;
        uint32_t State;
        uint8_t Expected;
    };
    const Row rows[] = {
        {true, dbstData, 1, 'A'},
        {true, dbstData, 2, 'B'},
        {true, dbstRow, 1, 'B'},
        {false, dbstData, 2, 'A'},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.State);
        SetUp();
        MakeShared(9, 'A', dbstData, 1);
        TQRDPage* object = SharedPage(Cache(), 9);
        TQRDPage* holder = Cache().GetPage(3, 9, dbstData, 1, true, false, false);
        ASSERT_EQ(holder, object);
        Manager->Store(9, 'B');  // changed by another process
        TQRDPage* page = Cache().GetPage(2, 9, row.StateType, row.State, row.ReadPage, false, false);
        const bool readAgain = row.Expected == 'B';
        EXPECT_EQ(page == object, !readAgain);
        EXPECT_EQ(SharedPage(Cache(), 9), page);
        EXPECT_EQ(Value(page), row.Expected);
        EXPECT_EQ(page->State(), 1u);  // the stamp stays until changes are applied
        EXPECT_EQ(page->StateType(), dbstData);
        EXPECT_EQ(page->UseCount(), readAgain ? 1 : 2);
        EXPECT_EQ(Value(holder), 'A');
        EXPECT_EQ(holder->Deleted(), readAgain);
        EXPECT_EQ(holder->UseCount(), readAgain ? 1 : 2);
        Cache().PutPage(holder);  // frees the former object when it was replaced (ASan)
        Cache().PutPage(page);
        EXPECT_EQ(SharedPage(Cache(), 9), page);
        EXPECT_EQ(page->UseCount(), 0);
        TearDown();
    }
}

// A brief read looks at the shared page a reading GetPage would hand out at once, under
// the set's brief hold: unpinned, its last use stamped as a put-back stamps it (the next
// trim pass gives it that pass's time). Wherever
// GetPage would do something else (a hook, the changing session's pages, another stamp,
// a page to read in), it answers false without calling Read, and the page is untouched.
TEST_F(PageCacheTest, ABriefReadLooksOnlyAtASharedPageGetPageWouldHandOutAtOnce) {
    struct Seen {
        bool Answer = true;
        int32_t Calls = 0;
        uint8_t Value = 0;
        int32_t UseCount = -1;
    };
    const TQRDCache::TBriefPageRead read = [](const TQRDPage& Page, void* Context) noexcept {
        auto& seen = *static_cast<Seen*>(Context);
        ++seen.Calls;
        seen.Value = Page.PageData()[0];
        seen.UseCount = Page.UseCount();
        return seen.Answer;
    };
    struct Case {
        const char* Name;
        int32_t SessionID;
        int32_t PageNo;
        TQRDDBStateType StateType;
        uint32_t State;
        std::function<void()> Before;
        bool Answer;    // what Read answers
        bool Expected;  // the brief read's answer
        int32_t Calls;
    };
    const auto nothing = [] {};
    const auto changing = [this] { Cache().PutPage(Cache().GetPage(1, 10, dbstData, 1, true, true, false)); };
    const Case cases[] = {
        {"the shared page", 2, 9, dbstData, 1, nothing, true, true, 1},
        {"Read answers false", 2, 9, dbstData, 1, nothing, false, false, 1},
        {"a page not in the cache", 2, 8, dbstData, 1, nothing, true, false, 0},
        {"another stamp", 2, 9, dbstData, 2, nothing, true, false, 0},
        {"another state type", 2, 9, dbstRow, 1, nothing, true, false, 0},
        {"session -1", -1, 9, dbstData, 1, nothing, true, false, 0},
        {"the changing session", 1, 9, dbstData, 1, changing, true, false, 0},
        {"another session while one changes", 2, 9, dbstData, 1, changing, true, true, 1},
        {"a page-operation hook", 2, 9, dbstData, 1,
         [this] { Cache().SetPageOperationHook([](TQRDCachePageOperation, int32_t) {}); }, true, false, 0},
        {"the table-page hook", 2, 9, dbstData, 1,
         [] { TQRDCache::SetTablePageReadHook([](int32_t, int32_t) {}); }, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        MakeShared(9, 'A', dbstData, 1);
        Manager->Store(10, 'C');
        TQRDPage* object = SharedPage(Cache(), 9);
        ASSERT_NE(object, nullptr);
        // A trim pass ends the page's arrival: a use from now on shows at the next pass.
        Cache().ClearSharedCache();
        const uint32_t stamped = object->LastAccessTime();
        c.Before();
        const int32_t reads = Manager->ReadCalls.load();
        Clock.Set(5000);
        Seen seen;
        seen.Answer = c.Answer;
        EXPECT_EQ(Cache().ReadSharedPageBriefly(c.SessionID, c.PageNo, c.StateType, c.State, read, &seen), c.Expected);
        TQRDCache::SetTablePageReadHook(nullptr);
        Cache().SetPageOperationHook(nullptr);
        EXPECT_EQ(seen.Calls, c.Calls);
        if (c.Calls > 0) {
            EXPECT_EQ(seen.Value, 'A');
            EXPECT_EQ(seen.UseCount, 0) << "read unpinned";
        }
        EXPECT_EQ(Manager->ReadCalls.load(), reads) << "nothing read in";
        EXPECT_EQ(SharedPage(Cache(), 9), object);
        EXPECT_EQ(SharedPage(Cache(), 8), nullptr);
        EXPECT_EQ(object->UseCount(), 0);
        EXPECT_EQ(object->LastAccessTime(), stamped) << "no clock read";
        Clock.Set(5500);
        Cache().ClearSharedCache();
        EXPECT_EQ(object->LastAccessTime(), c.Expected ? 5500u : stamped);
        Cache().CancelChanges();
        TearDown();
    }
}

// A table's page read again in the database cache stays the table's, so that the
// table takes it along when it opens again.
TEST_F(PageCacheTest, PageReadAgainKeepsItsTable) {
    auto table = std::make_unique<TQRDTableCache>(Manager.get(), &Cache());
    table->SetTableID(5);
    TQRDPage* page = table->GetPage(1, 8, dbstData, 0, false, true, false);
    SetValue(page, 'A');
    table->PutPage(page);
    table->ApplyChanges(1, dbstNone, 0);
    table.reset();  // its pages go to the database cache
    Manager->Store(8, 'B');
    page = Cache().GetPage(2, 8, dbstData, 2, true, false, false);
    EXPECT_EQ(Value(page), 'B');
    EXPECT_EQ(page->TableID(), 5);
    EXPECT_TRUE(Cache().IsSharedSet(page->Parent()));
    EXPECT_FALSE(page->Updated());
    Cache().PutPage(page);
    TQRDTableCache reopened(Manager.get(), &Cache());
    reopened.SetTableID(5);
    reopened.ImportPagesFromParent();
    EXPECT_EQ(SharedPage(reopened, 8), page);
    EXPECT_EQ(SharedPage(Cache(), 8), nullptr);
}

// The process-wide hook sees the GetPage of every table cache with its table id,
// and a raise there leaves the page unread; the database cache never calls it.
TEST_F(PageCacheTest, TablePageReadHookSeesEveryTableCache) {
    TQRDTableCache table(Manager.get(), &Cache());
    table.SetTableID(7);
    table.ImportPagesFromParent();
    Manager->Store(8, 'A');
    Manager->Store(9, 'B');
    std::vector<std::pair<int32_t, int32_t>> seen;
    TQRDCache::SetTablePageReadHook([&seen](int32_t TableID, int32_t PageNo) {
        seen.emplace_back(TableID, PageNo);
        if (PageNo == 9) RaiseQRDErrorText(99003, u"damaged");
    });
    TQRDPage* page = table.GetPage(1, 8, dbstData, 0, true, false, false);
    table.PutPage(page);
    EXPECT_EQ(CatchError([&] { table.GetPage(1, 9, dbstData, 0, true, false, false); }).Code, 99003);
    EXPECT_EQ(SharedPage(table, 9), nullptr);
    Cache().PutPage(Cache().GetPage(1, 9, dbstData, 0, true, false, false));
    TQRDCache::SetTablePageReadHook(nullptr);
    EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{7, 8}, {7, 9}}));
    table.PutPage(table.GetPage(1, 9, dbstData, 0, true, false, false));
    EXPECT_EQ(seen.size(), 2u);
    table.ExportPagesToParent();
}

TEST_F(PageCacheTest, FailedReadAgainDropsTheSharedPage) {
    MakeShared(9, 'A', dbstData, 1);
    TQRDPage* held = Cache().GetPage(3, 9, dbstData, 1, true, false, false);
    Manager->FailReadPageNo = 9;
    EXPECT_EQ(CatchError([&] { Cache().GetPage(2, 9, dbstData, 2, true, false, false); }).Code, DoubleErrorCode);
    EXPECT_EQ(SharedPage(Cache(), 9), nullptr);
    EXPECT_TRUE(held->Deleted());
    EXPECT_EQ(Value(held), 'A');
    Cache().PutPage(held);  // frees it (ASan)
}

// ---- clearing and trimming ----

TEST_F(PageCacheTest, ClearingKeepsHeldPagesUntilPut) {
    MakeShared(1, 'A', dbstData, 0);
    MakeShared(2, 'B', dbstData, 0);
    TQRDPage* held = Manager->GetPage(2, 2, dbstData, 0, true, false, false);
    Manager->ClearCache();
    EXPECT_EQ(Cache().SharedPages().Count(), 0);
    EXPECT_EQ(Value(held), 'B');
    Manager->PutPage(held);
}

TEST_F(PageCacheTest, OneTrimPassFreesIdlePagesOrTheLeastRecentlyUsedOverTheBudget) {
    struct Row {
        const char* Name;
        bool Held;
        uint32_t Idle;
        bool OverBudget;
        bool Gone;
    };
    const Row rows[] = {
        {"idle past an hour", false, 3600001, false, true},
        {"idle exactly an hour", false, 3600000, false, false},
        {"held", true, 3600001, false, false},
        {"held, over the shared-page budget", true, 0, true, false},
        {"just used, over the shared-page budget", false, 0, true, true},
        {"just used, under the budget", false, 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        SetUp();
        MakeShared(1, 'A', dbstData, 0);
        TQRDPage* held = row.Held ? Cache().GetPage(2, 1, dbstData, 0, true, false, false) : nullptr;
        Clock.Advance(row.Idle);
        const SharedPageBudgetScope budget(row.OverBudget ? 0 : -1);
        TQRDCacheManagerThread* thread = GetCacheManagerThread();
        ASSERT_NE(thread, nullptr);
        thread->TrimCaches();
        EXPECT_EQ(SharedPage(Cache(), 1) == nullptr, row.Gone);
        if (held != nullptr) Cache().PutPage(held);
        TearDown();
    }
}

// A use reads no clock; the trim pass after it stamps the page with the pass's time, and
// the idle hour counts from there. A page nobody used since its arrival keeps the time it
// arrived with. (A pass first ends the arrival: a use before anything moved the process's
// use tick counts as part of the arrival.)
TEST_F(PageCacheTest, TheIdleHourCountsFromTheTrimPassAfterTheLastUse) {
    const auto brief = [](const TQRDPage&, void*) noexcept { return true; };
    struct Row {
        const char* Name;
        std::function<void(TQRDCache&)> Use;
        bool GoneAtTheFirstLook;
    };
    const Row rows[] = {
        {"not used", [](TQRDCache&) {}, true},
        {"got and put",
         [](TQRDCache& cache) { cache.PutPage(cache.GetPage(2, 1, dbstData, 0, true, false, false)); }, false},
        {"a brief read", [&](TQRDCache& cache) { cache.ReadSharedPageBriefly(2, 1, dbstData, 0, brief, nullptr); },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        SetUp();
        MakeShared(1, 'A', dbstData, 0);
        Cache().ClearSharedCache();
        Clock.Advance(3000000);
        row.Use(Cache());
        Clock.Advance(1000000);  // an hour and more since the arrival
        Cache().ClearSharedCache();
        EXPECT_EQ(SharedPage(Cache(), 1) == nullptr, row.GoneAtTheFirstLook);
        if (!row.GoneAtTheFirstLook) {
            EXPECT_EQ(SharedPage(Cache(), 1)->LastAccessTime(), Clock.Ticks());
            Clock.Advance(QRDCacheIdlePageTime);
            Cache().ClearSharedCache();
            EXPECT_NE(SharedPage(Cache(), 1), nullptr) << "idle exactly an hour";
            Clock.Advance(1);
            Cache().ClearSharedCache();
            EXPECT_EQ(SharedPage(Cache(), 1), nullptr) << "idle past an hour";
        }
        TearDown();
    }
}

// A hit on a shared page (got and put, or a brief read) reads no clock.
TEST_F(PageCacheTest, AHitOnASharedPageReadsNoClock) {
    class CountingClock : public platform::Clock {
    public:
        explicit CountingClock(platform::Clock& Inner) : FInner(Inner) {}
        uint32_t Ticks() override { return Count(FInner.Ticks()); }
        uint32_t CoarseTicks() override { return Count(FInner.CoarseTicks()); }
        void Sleep(uint32_t Milliseconds) override { FInner.Sleep(Milliseconds); }
        int32_t Reads() const { return FReads.load(); }

    private:
        // Only this thread's reads: the cache thread reads the clock on its own.
        uint32_t Count(uint32_t Now) {
            if (std::this_thread::get_id() == FThread) FReads.fetch_add(1);
            return Now;
        }
        platform::Clock& FInner;
        const std::thread::id FThread = std::this_thread::get_id();
        std::atomic<int32_t> FReads{0};
    };
    MakeShared(1, 'A', dbstData, 0);
    MakeShared(2, 'B', dbstData, 0);
    CountingClock counting(Clock);
    const platform::ScopedClock scoped(counting);
    const auto brief = [](const TQRDPage&, void*) noexcept { return true; };
    for (int32_t i = 0; i < 100; ++i) {
        TQRDPage* page = Cache().GetPage(3, 1 + i % 2, dbstData, 0, true, false, false);
        EXPECT_TRUE(Cache().ReadSharedPageBriefly(3, 2 - i % 2, dbstData, 0, brief, nullptr));
        Cache().PutPage(page);
    }
    EXPECT_EQ(counting.Reads(), 0);
}

// Over the budget a trim frees the least recently used pages that nobody holds, down to
// the budget less an eighth. A hit stamps a page with the use tick that the last read from
// the file advanced: a page used after a read is as recent as the page read.
TEST_F(PageCacheTest, ATrimOverTheBudgetFreesTheLeastRecentlyUsedPagesFirst) {
    const int64_t pageSize = Manager->PageSize();
    auto use = [&](int32_t pageNo) { Cache().PutPage(Cache().GetPage(1, pageNo, dbstData, 0, true, false, false)); };
    for (int32_t pageNo = 0; pageNo < 64; ++pageNo) use(pageNo);
    std::vector<int32_t> recent;
    for (int32_t i = 0; i < 6; ++i) {
        use(100 + i);  // read from the file
        use(i);        // a hit
        recent.push_back(i);
        recent.push_back(100 + i);
    }
    std::sort(recent.begin(), recent.end());
    const int64_t others = platform::SharedPageBudget().Used() - 70 * pageSize;
    // Room for the twelve pages used last once the eighth is taken off.
    const SharedPageBudgetScope budget((8 * (others + 12 * pageSize) + 6) / 7);
    Cache().ClearSharedCache();
    std::vector<int32_t> kept;
    for (int32_t i = 0; i < Cache().SharedPages().Count(); ++i) kept.push_back(Cache().SharedPages().KeyAt(i));
    EXPECT_EQ(kept, recent);
    EXPECT_LE(platform::SharedPageBudget().Used(), platform::SharedPageBudget().Limit());
}

// Past the budget a read takes the object, with its buffer, of a page the last trim
// freed, and makes it the new page as a new object would be: number, contents, stamp,
// one use, shared and unchanged. A trim before reads took them frees the spare objects.
TEST_F(PageCacheTest, ReadsPastTheBudgetTakeTheObjectsOfTrimmedPages) {
    const int64_t pageSize = Manager->PageSize();
    for (int32_t no = 0; no < 24; ++no) Manager->Store(no, static_cast<uint8_t>(100 + no));
    auto use = [&](int32_t pageNo) { Cache().PutPage(Cache().GetPage(1, pageNo, dbstData, 0, true, false, false)); };
    for (int32_t no = 0; no < 16; ++no) use(no);
    // The sixteen pages fill the budget: the seventeenth is one too many, and the trim
    // frees those used least recently, down to the budget less an eighth.
    const int64_t limit = platform::SharedPageBudget().Used();
    const SharedPageBudgetScope budget(limit);
    const auto freed = static_cast<int32_t>((limit + pageSize - (limit - limit / 8) + pageSize - 1) / pageSize);
    ASSERT_GE(freed, 3);
    ASSERT_LE(freed, 16);
    std::set<const TQRDPage*> trimmed;
    for (int32_t no = 0; no < freed; ++no) trimmed.insert(SharedPage(Cache(), no));
    use(16);
    ASSERT_EQ(Cache().SharedPages().Count(), 17 - freed);
    for (int32_t no = 0; no < freed; ++no) EXPECT_EQ(SharedPage(Cache(), no), nullptr) << no;
    EXPECT_LE(platform::SharedPageBudget().Used(), platform::SharedPageBudget().Limit());
    const int32_t reinitBefore = Manager->ReinitCalls.load();
    for (int32_t no = 17; no < 20; ++no) {
        // Another stamp than the trimmed pages had; page 19 is not read, so its buffer
        // holds what InitPage gives: zeros under the header.
        TQRDPage* page = Cache().GetPage(2, no, dbstTableMetaData, 7, no != 19, false, false);
        EXPECT_EQ(trimmed.count(page), 1u) << no;
        EXPECT_EQ(page->PageNo(), no);
        if (no != 19) {
            EXPECT_EQ(Value(page), 100 + no);
        } else {
            EXPECT_TRUE(PQRDDiskPageHeader(page->PageBuffer()).HasSignature());
            EXPECT_TRUE(std::all_of(page->PageData(), page->PageData() + page->PageDataSize(),
                                    [](uint8_t b) { return b == 0; }));
        }
        EXPECT_EQ(page->StateType(), dbstTableMetaData);
        EXPECT_EQ(page->State(), 7u);
        EXPECT_EQ(page->UseCount(), 1);
        EXPECT_FALSE(page->Updated());
        EXPECT_FALSE(page->Deleted());
        EXPECT_EQ(page->SpillSlot(), -1);
        EXPECT_EQ(page->TableID(), -1);
        EXPECT_TRUE(Cache().IsSharedSet(page->Parent()));
        Cache().PutPage(page);
    }
    EXPECT_EQ(Manager->ReinitCalls.load() - reinitBefore, 3);
    // Past the budget again, a trim made new spares; a trim with nothing due frees those
    // that no read took, so the next read makes a new object.
    use(20);
    Cache().ClearSharedCache();
    const int32_t reinitAfterTrim = Manager->ReinitCalls.load();
    TQRDPage* page = Cache().GetPage(2, 21, dbstData, 0, true, false, false);
    EXPECT_EQ(Manager->ReinitCalls.load(), reinitAfterTrim);
    Cache().PutPage(page);
}

// An index's look-ups under a budget far below its pages: every look-up descends from the
// root through one of 40 inner pages to one of 4,000 leaves. Reading the same 10,000
// random keys twice, the second pass reads no inner page from the file: the trims free
// leaves used less recently than every inner page.
TEST_F(PageCacheTest, LookUpsRepeatedUnderTheBudgetReadNoInnerPageAgain) {
    constexpr int32_t InnerPages = 40;
    constexpr int32_t Leaves = 4000;
    const int64_t pageSize = Manager->PageSize();
    std::map<int32_t, int32_t> reads;
    Manager->OnRead = [&](int32_t pageNo) { ++reads[pageNo]; };
    const SharedPageBudgetScope budget(platform::SharedPageBudget().Used() + 1000 * pageSize);
    std::mt19937 random(73);
    std::vector<int32_t> keys(10000);
    for (int32_t& key : keys) key = static_cast<int32_t>(random() % (Leaves * 10));
    auto lookUp = [&](int32_t key) {
        const int32_t leaf = 1000 + key / 10;
        const int32_t path[] = {0, 1 + leaf % InnerPages, leaf};
        std::vector<TQRDPage*> held;
        for (const int32_t pageNo : path) held.push_back(Cache().GetPage(1, pageNo, dbstData, 0, true, false, false));
        for (TQRDPage* page : held) Cache().PutPage(page);
    };
    for (const int32_t key : keys) lookUp(key);
    EXPECT_GT(static_cast<int32_t>(reads.size()), 2000) << "the leaves did not all fit";
    std::map<int32_t, int32_t> firstPass;
    firstPass.swap(reads);
    for (const int32_t key : keys) lookUp(key);
    int32_t innerReads = 0;
    int32_t leafReads = 0;
    for (const auto& [pageNo, count] : reads) (pageNo <= InnerPages ? innerReads : leafReads) += count;
    EXPECT_EQ(innerReads, 0);
    EXPECT_GT(leafReads, 0) << "the budget held every leaf";
    EXPECT_LE(platform::SharedPageBudget().Used(), platform::SharedPageBudget().Limit());
}

// A cycle over more pages than the budget holds: least recently used first would free
// each page just before the cycle wants it again, and every pass would read all pages.
// The cache sees that its reads are pages its trims freed a moment ago, keeps the older
// pages and frees those read last; later passes read far fewer pages than the cycle has.
// Reading other pages, each read once, brings back least recently used first.
TEST_F(PageCacheTest, ACycleOverMorePagesThanTheBudgetKeepsAPartOfItInMemory) {
    constexpr int32_t CyclePages = 300;
    constexpr int32_t Passes = 8;
    const int64_t pageSize = Manager->PageSize();
    std::atomic<int32_t> reads{0};
    Manager->OnRead = [&](int32_t) { reads.fetch_add(1); };
    const SharedPageBudgetScope budget(platform::SharedPageBudget().Used() + 200 * pageSize);
    auto use = [&](int32_t pageNo) { Cache().PutPage(Cache().GetPage(1, pageNo, dbstData, 0, true, false, false)); };
    std::vector<int32_t> readsPerPass;
    for (int32_t pass = 0; pass < Passes; ++pass) {
        reads = 0;
        for (int32_t pageNo = 0; pageNo < CyclePages; ++pageNo) use(pageNo);
        readsPerPass.push_back(reads.load());
    }
    EXPECT_EQ(readsPerPass.front(), CyclePages);
    for (int32_t pass = Passes - 3; pass < Passes; ++pass)
        EXPECT_LT(readsPerPass[static_cast<size_t>(pass)], CyclePages * 3 / 4) << "pass " << pass;
    EXPECT_LE(platform::SharedPageBudget().Used(), platform::SharedPageBudget().Limit());
    // Pages read once each, none again: no recalls, and the trims go back to freeing the
    // least recently used first, so the pages read last are those in memory.
    for (int32_t pageNo = 1000; pageNo < 1600; ++pageNo) use(pageNo);
    reads = 0;
    for (int32_t pageNo = 1599; pageNo >= 1550; --pageNo) use(pageNo);
    EXPECT_EQ(reads.load(), 0);
}

// Between the thread's passes a cache trims itself once the process's shared pages pass
// their budget: reads and commits then keep the set bounded, held pages stay, and under
// the budget every page stays. A trim frees exactly what a pass would.
TEST_F(PageCacheTest, ReadsAndCommitsTrimTheSharedSetOnceItPassesTheBudget) {
    constexpr int32_t Pages = 785;
    for (const bool pressure : {false, true}) {
        SCOPED_TRACE(pressure ? "a budget of nothing" : "under the budget");
        SetUp();
        const SharedPageBudgetScope budget(pressure ? 0 : -1);
        TQRDPage* held = Cache().GetPage(1, 0, dbstData, 0, true, false, false);
        int32_t largest = 0;
        for (int32_t pageNo = 1; pageNo < Pages; ++pageNo) {
            Cache().PutPage(Cache().GetPage(1, pageNo, dbstData, 0, true, false, false));
            largest = std::max(largest, Cache().SharedPages().Count());
        }
        EXPECT_EQ(largest, pressure ? 2 : Pages);
        EXPECT_NE(SharedPage(Cache(), 0), nullptr);
        EXPECT_EQ(Value(held), 0);

        // A commit of many new pages: they join the shared set and go again at once.
        for (int32_t i = 0; i < Pages; ++i) {
            TQRDPage* page = Cache().AddPage(2, dbstData, 1, false);
            SetValue(page, 7);
            Cache().PutPage(page);
        }
        Cache().ApplyChanges(1, dbstNone, 0);
        EXPECT_EQ(Cache().SharedPages().Count() <= 1, pressure) << Cache().SharedPages().Count();
        EXPECT_EQ(Manager->WriteCalls.load(), Pages);
        Cache().PutPage(held);
        TearDown();
    }
}

// ---- table caches ----

TEST_F(PageCacheTest, TableCacheImportsAndExportsItsPages) {
    TQRDTableCache table(Manager.get(), &Cache());
    const Raised r = CatchError([&] { table.ImportPagesFromParent(); });
    EXPECT_EQ(r.Code, 11865);
    EXPECT_EQ(r.Text, WithNativeCode("Error - invalid TableID = -1", 11865));

    table.SetTableID(5);
    table.ImportPagesFromParent();
    EXPECT_EQ(Cache().ChildrenCount(), 1);
    TQRDPage* a = table.AddPage(1, dbstData, 0, false);
    EXPECT_EQ(a->TableID(), 5);
    const int32_t aNo = a->PageNo();
    table.PutPage(a);
    TQRDPage* b = table.GetPage(1, 8, dbstData, 0, false, true, false);
    table.PutPage(b);
    table.ApplyChanges(1, dbstTableMetaData, 1);
    MakeShared(8, 'O', dbstData, 1);  // an older object of the same number in the parent
    MakeShared(40, 'P', dbstData, 1);  // a page of no table stays in the parent
    EXPECT_EQ(table.SharedPages().Count(), 2);

    table.ExportPagesToParent();
    EXPECT_EQ(table.SharedPages().Count(), 0);
    EXPECT_EQ(Cache().ChildrenCount(), 0);
    EXPECT_EQ(SharedPage(Cache(), aNo), a);
    EXPECT_EQ(SharedPage(Cache(), 8), b);
    EXPECT_TRUE(Cache().IsSharedSet(b->Parent()));

    table.ImportPagesFromParent();
    EXPECT_EQ(table.SharedPages().Count(), 2);
    EXPECT_EQ(SharedPage(table, 8), b);
    EXPECT_EQ(SharedPage(Cache(), 8), nullptr);
    EXPECT_NE(SharedPage(Cache(), 40), nullptr);
}

// Pages of two tables interleaved by number move between the caches whole and in
// order: a table takes exactly its own pages, the parent keeps the others sorted.
TEST_F(PageCacheTest, InterleavedPagesOfTwoTablesMoveWholeAndInOrder) {
    TQRDTableCache five(Manager.get(), &Cache());
    TQRDTableCache six(Manager.get(), &Cache());
    five.SetTableID(5);
    six.SetTableID(6);
    five.ImportPagesFromParent();
    six.ImportPagesFromParent();
    std::vector<int32_t> fives, sixes;
    for (int32_t no = 3; no < 303; ++no) {
        TQRDTableCache& table = no % 3 == 0 ? six : five;
        (no % 3 == 0 ? sixes : fives).push_back(no);
        table.PutPage(table.GetPage(1, no, dbstData, 0, false, true, false));
    }
    five.ApplyChanges(1, dbstTableMetaData, 1);
    six.ApplyChanges(1, dbstTableMetaData, 1);
    const auto keysOf = [](const TQRDCache& Cache) {
        std::vector<int32_t> keys;
        for (int32_t i = 0; i < Cache.SharedPages().Count(); ++i) keys.push_back(Cache.SharedPages().KeyAt(i));
        return keys;
    };
    EXPECT_EQ(keysOf(five), fives);
    five.ExportPagesToParent();
    six.ExportPagesToParent();
    std::vector<int32_t> all(fives);
    all.insert(all.end(), sixes.begin(), sixes.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(keysOf(Cache()), all);
    six.ImportPagesFromParent();
    EXPECT_EQ(keysOf(six), sixes);
    EXPECT_EQ(keysOf(Cache()), fives);
    for (int32_t no : sixes) EXPECT_EQ(SharedPage(six, no)->Parent(), &six.SharedPages());
    five.ImportPagesFromParent();
    EXPECT_EQ(keysOf(five), fives);
    EXPECT_TRUE(keysOf(Cache()).empty());
    six.ExportPagesToParent();
    five.ExportPagesToParent();
    EXPECT_EQ(keysOf(Cache()), all);
}

TEST_F(PageCacheTest, HeldPageSurvivesExportThatReplacesIt) {
    auto table = std::make_unique<TQRDTableCache>(Manager.get(), &Cache());
    table->SetTableID(5);
    TQRDPage* page = table->GetPage(1, 8, dbstData, 0, false, true, false);
    SetValue(page, 'N');
    table->PutPage(page);
    table->ApplyChanges(1, dbstNone, 0);
    MakeShared(8, 'O', dbstData, 1);
    TQRDPage* held = Cache().GetPage(2, 8, dbstData, 1, true, false, false);
    table.reset();  // exports: the parent's object is replaced while held
    EXPECT_EQ(Value(held), 'O');
    EXPECT_EQ(Value(SharedPage(Cache(), 8)), 'N');
    Cache().PutPage(held);
}

// ---- threads ----

// Real contention needs real time (see StorageClockScope).
class RealClockScope : public storage_test::StorageClockScope {
public:
    RealClockScope() : StorageClockScope(nullptr) {}
};

TEST_F(PageCacheTest, ConcurrentMissesEndWithOneSharedObject) {
    const RealClockScope realClock;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::vector<TQRDPage*>> got(kThreads, std::vector<TQRDPage*>(kRounds));
    std::atomic<int> errors{0};
    std::barrier sync(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                sync.arrive_and_wait();
                try {
                    TQRDPage* page = Cache().GetPage(10 + t, round, dbstData, 0, true, false, false);
                    got[t][round] = page;
                    Cache().PutPage(page);
                } catch (...) {
                    errors.fetch_add(1);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(Cache().SharedPages().Count(), kRounds);
    for (int round = 0; round < kRounds; ++round)
        for (int t = 0; t < kThreads; ++t) ASSERT_EQ(got[t][round], SharedPage(Cache(), round));
}

TEST_F(PageCacheTest, ThreadStartsOnceAndStopsAtShutDown) {
    TQRDCacheManagerThread* thread = GetCacheManagerThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->Running());
    auto second = std::make_unique<TDoublePageManager>();
    EXPECT_EQ(GetCacheManagerThread(), thread);
    EXPECT_EQ(thread->DatabaseCacheCount(), 2);
    {
        TQRDTableCache table(Manager.get(), &Cache());
        EXPECT_EQ(thread->TableCacheCount(), 1);
    }
    EXPECT_EQ(thread->TableCacheCount(), 0);
    second.reset();
    EXPECT_EQ(thread->DatabaseCacheCount(), 1);

    // The thread runs passes by itself once the clock passes 10,000 ms.
    const uint64_t passes = thread->PassCount();
    for (int i = 0; i < 500 && thread->PassCount() == passes; ++i) {
        Clock.Advance(QRDCacheTrimInterval + 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GT(thread->PassCount(), passes);

    ShutDownCacheManagerThread();
    EXPECT_EQ(GetCacheManagerThread(), nullptr);
    // A cache made afterwards starts a new thread.
    auto third = std::make_unique<TDoublePageManager>();
    EXPECT_NE(GetCacheManagerThread(), nullptr);
}

TEST_F(PageCacheTest, CachesMadeAndFreedOnFourThreadsWhilePassesRun) {
    const RealClockScope realClock;
    std::atomic<bool> done{false};
    std::atomic<int> errors{0};
    // With a budget of nothing every page not in use may go at each pass.
    const SharedPageBudgetScope budget(0);
    std::thread trimmer([&] {
        while (!done.load()) {
            try {
                if (TQRDCacheManagerThread* thread = GetCacheManagerThread()) thread->TrimCaches();
            } catch (...) {
                errors.fetch_add(1);
            }
        }
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                try {
                    TDoublePageManager manager;
                    TQRDTableCache table(&manager, manager.Cache());
                    table.SetTableID(1);
                    for (int32_t pageNo = 0; pageNo < 5; ++pageNo)
                        manager.PutPage(manager.GetPage(1, pageNo, dbstData, 0, true, false, false));
                    table.PutPage(table.GetPage(1, 9, dbstData, 0, true, false, false));
                } catch (...) {
                    errors.fetch_add(1);
                }
            }
        });
    }
    for (auto& worker : workers) worker.join();
    done.store(true);
    trimmer.join();
    EXPECT_EQ(errors.load(), 0);
}

// ---- A table cache over a disk page manager ------------------------------------

// A table cache names itself in the error of a second changing session.
TEST(TableCache, TableCacheNamesItselfWhenASecondSessionChanges) {
    platform_test::TempFolder folder;
    const std::string path = folder / "table.qrd";
    disk_test::MakeDatabase(path);
    auto manager = disk_test::OpenDatabase(path);
    {
        qrd::TQRDTableCache table(manager.get(), manager->Cache());
        table.SetTableID(5);
        qrd::TQRDPage* page = table.AddPage(1, qrd::dbstData, 5, false);
        EXPECT_EQ(ErrorOf([&] { table.AddPage(2, qrd::dbstData, 5, false); }),
                  (RaisedError{11828, WithCode("Error in TQRDCache - data modification already started. SessionID = 2, "
                                               "FActiveSessionID = 1, StateType = 3, State = 5, "
                                               "ClassName = TQRDTableCache, Self = " +
                                                   qrd::ObjectIdentityText(&table),
                                               11828)}));
        table.PutPage(page);
        table.CancelChanges();
    }
    EXPECT_EQ(manager->GetTotalPageCount(), 3);
    manager->CloseDatabase();
}

TEST_F(PageCacheTest, APageOperationHookSeesEachOperationAndCanFailOneBeforeItActs) {
    std::vector<std::pair<TQRDCachePageOperation, int32_t>> seen;
    int32_t failAt = 0;
    Cache().SetPageOperationHook([&](TQRDCachePageOperation Operation, int32_t PageNo) {
        seen.emplace_back(Operation, PageNo);
        if (static_cast<int32_t>(seen.size()) == failAt) RaiseQRDErrorText(99999, u"page operation failed");
    });
    Manager->Store(9, 1);
    TQRDPage* page = Cache().GetPage(1, 9, dbstData, 5, true, true, false);
    Cache().UpdatePage(1, page, dbstData, 5, false);
    Cache().PutPage(page);
    TQRDPage* added = Cache().AddPage(1, dbstData, 5, false);
    const int32_t addedNo = added->PageNo();
    Cache().PutPage(added);
    Cache().RemovePage(1, addedNo, dbstData, 5);
    using Op = TQRDCachePageOperation;
    EXPECT_EQ(seen, (std::vector<std::pair<Op, int32_t>>{
                        {Op::GetPage, 9}, {Op::UpdatePage, 9}, {Op::AddPage, -1}, {Op::RemovePage, addedNo}}));
    // The failed operation leaves nothing behind.
    failAt = static_cast<int32_t>(seen.size()) + 1;
    EXPECT_EQ(CatchError([&] { Cache().AddPage(1, dbstData, 5, false); }).Code, 99999);
    Cache().SetPageOperationHook(nullptr);
    Cache().CancelChanges();
}


// ---- Changed pages parked in a temporary file ----------------------------------

using PageBytes = std::vector<uint8_t>;

PageBytes DataOf(const TQRDPage* Page) { return PageBytes(Page->PageData(), Page->PageData() + Page->PageDataSize()); }

void Fill(TQRDPage* Page, std::mt19937& Random) {
    for (int32_t i = 0; i < Page->PageDataSize(); ++i) Page->PageData()[i] = static_cast<uint8_t>(Random());
}

// The session pages of a cache: those in memory that nobody holds, and those parked
// (which have no buffer).
struct SessionCounts {
    int32_t IdleInMemory = 0;
    int32_t Parked = 0;
};

SessionCounts CountSessionPages(const TQRDCache& Cache) {
    SessionCounts counts;
    const TQRDSortedPageArray* set = Cache.UpdatedPages();
    for (int32_t i = 0; set != nullptr && i < set->Count(); ++i) {
        const TQRDPage* page = set->ValueAt(i);
        if (page->PageBuffer() == nullptr) {
            ++counts.Parked;
            EXPECT_GE(page->SpillSlot(), 0);
        } else if (page->UseCount() == 0) {
            ++counts.IdleInMemory;
        }
    }
    return counts;
}

// Sets TMPDIR for the scope.
class ScopedTempFolder {
public:
    explicit ScopedTempFolder(const std::string& Folder) {
        if (const char* former = ::getenv("TMPDIR"); former != nullptr) FFormer = former;
        FHadFormer = ::getenv("TMPDIR") != nullptr;
        ::setenv("TMPDIR", Folder.c_str(), 1);
    }
    ~ScopedTempFolder() {
        if (FHadFormer)
            ::setenv("TMPDIR", FFormer.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::string FFormer;
    bool FHadFormer = false;
};

// A page the session has changed already, asked for update again, is the session's own
// object: pinned once more while it is in memory, brought back with its bytes when it
// was parked. The commit stores what the session wrote.
TEST_F(PageCacheTest, AChangedPageAskedForUpdateAgainIsTheSessionsObjectInMemoryOrParked) {
    Manager->Parks = true;
    Cache().SetChangedPageLimit(1);
    std::mt19937 random(5);
    std::map<int32_t, PageBytes> model;
    for (int i = 0; i < 4; ++i) {
        TQRDPage* page = Cache().AddPage(1, dbstData, 0, false);
        Fill(page, random);
        model[page->PageNo()] = DataOf(page);
        Cache().PutPage(page);
    }
    ASSERT_GE(CountSessionPages(Cache()).Parked, 1);
    struct Case {
        const char* Name;
        bool Parked;
    };
    for (const Case& c : {Case{"in memory", false}, Case{"parked", true}}) {
        SCOPED_TRACE(c.Name);
        TQRDPage* listed = nullptr;
        const TQRDSortedPageArray* set = Cache().UpdatedPages();
        for (int32_t i = 0; i < set->Count() && listed == nullptr; ++i)
            if ((set->ValueAt(i)->PageBuffer() == nullptr) == c.Parked) listed = set->ValueAt(i);
        ASSERT_NE(listed, nullptr);
        const int32_t pageNo = listed->PageNo();
        // A user's mark of checked contents stays in memory; a page loaded back from the
        // spill file is unchecked again.
        listed->SetContentsChecked(true);
        TQRDPage* first = Cache().GetPage(1, pageNo, dbstData, 0, true, true, false);
        TQRDPage* second = Cache().GetPage(1, pageNo, dbstData, 0, true, true, false);
        EXPECT_EQ(first, listed);
        EXPECT_EQ(second, listed);
        EXPECT_EQ(listed->UseCount(), 2);
        EXPECT_LT(listed->SpillSlot(), 0);
        EXPECT_TRUE(listed->Updated());
        EXPECT_EQ(listed->ContentsChecked(), !c.Parked);
        EXPECT_EQ(DataOf(listed), model[pageNo]);
        Fill(second, random);
        model[pageNo] = DataOf(second);
        Cache().PutPage(second);
        Cache().PutPage(first);
        EXPECT_EQ(listed->UseCount(), 0);
    }
    Cache().ApplyChanges(1, dbstNone, 0);
    for (const auto& [pageNo, bytes] : model) {
        TQRDPage* page = Cache().GetPage(2, pageNo, dbstData, 1, true, false, false);
        EXPECT_EQ(DataOf(page), bytes) << pageNo;
        Cache().PutPage(page);
    }
}

// The changed pages of all caches count against one budget of the process. With a small
// budget a session that changes far more pages than it holds parks the least recently
// used of them, keeps no more in memory than the budget leaves it, and the commit stores
// every page; a second cache's changed pages shrink the first one's share, down to the
// pages a cache may always keep.
TEST_F(PageCacheTest, ChangedPagesOfAllCachesShareTheProcesssBudget) {
    const int64_t pageSize = Manager->PageSize();
    constexpr int32_t BudgetPages = 48;
    platform::ChangedPageBudget().SetLimit(BudgetPages * pageSize);
    struct Restore {
        ~Restore() { platform::ChangedPageBudget().SetLimit(-1); }
    } restore;
    Manager->Parks = true;
    EXPECT_EQ(Cache().ChangedPageLimit(), BudgetPages);

    auto second = std::make_unique<TDoublePageManager>();
    second->Parks = true;
    for (int i = 0; i < 24; ++i) second->Cache()->PutPage(second->Cache()->AddPage(7, dbstData, 0, false));
    EXPECT_EQ(platform::ChangedPageBudget().Used(), 24 * pageSize);
    EXPECT_EQ(Cache().ChangedPageLimit(), BudgetPages - 24);
    for (int i = 0; i < 24; ++i) second->Cache()->PutPage(second->Cache()->AddPage(7, dbstData, 0, false));
    EXPECT_EQ(Cache().ChangedPageLimit(), QRDChangedPagesAlwaysInMemory);
    second->Cache()->CancelChanges();
    EXPECT_EQ(platform::ChangedPageBudget().Used(), 0);
    EXPECT_EQ(Cache().ChangedPageLimit(), BudgetPages);

    std::mt19937 random(21);
    std::map<int32_t, PageBytes> model;
    int32_t mostInMemory = 0;
    for (int i = 0; i < 2000; ++i) {
        TQRDPage* page = Cache().AddPage(1, dbstData, 0, false);
        Fill(page, random);
        model[page->PageNo()] = DataOf(page);
        Cache().PutPage(page);
        mostInMemory = std::max(mostInMemory, Cache().UpdatedPages()->Count() - Cache().ParkedPageCount());
        ASSERT_LE(platform::ChangedPageBudget().Used(), (BudgetPages + 1) * pageSize) << i;
    }
    EXPECT_LE(mostInMemory, BudgetPages + 1);
    EXPECT_GE(Cache().ParkedPageCount(), 2000 - BudgetPages - 1);
    Cache().ApplyChanges(1, dbstNone, 0);
    EXPECT_EQ(platform::ChangedPageBudget().Used(), 0);
    for (const auto& [pageNo, bytes] : model) {
        TQRDPage* page = Cache().GetPage(2, pageNo, dbstData, 1, true, false, false);
        ASSERT_EQ(DataOf(page), bytes) << pageNo;
        Cache().PutPage(page);
    }
}

// A random session against a model: pages added, changed, read, held, removed, applied
// and cancelled. Every read sees the model, every commit stores it, and after every
// step no more session pages that nobody holds are in memory than the limit allows.
TEST_F(PageCacheTest, ParkedChangedPagesComeBackUnchangedAndTheCommitStoresThem) {
    constexpr int32_t Limit = 6;
    Manager->Parks = true;
    Cache().SetChangedPageLimit(Limit);
    EXPECT_EQ(Cache().ChangedPageLimit(), Limit);
    std::mt19937 random(11);
    std::map<int32_t, PageBytes> model;      // the session's view
    std::map<int32_t, PageBytes> committed;  // what the page manager holds
    std::vector<TQRDPage*> held;
    int32_t mostParked = 0;
    int32_t commits = 0;
    int32_t cancels = 0;
    const auto pickPage = [&]() {
        auto it = model.begin();
        std::advance(it, static_cast<long>(random() % model.size()));
        return it->first;
    };
    const auto isHeld = [&](int32_t PageNo) {
        return std::any_of(held.begin(), held.end(), [&](const TQRDPage* p) { return p->PageNo() == PageNo; });
    };
    const auto releaseHeld = [&]() {
        for (TQRDPage* page : held) Cache().PutPage(page);
        held.clear();
    };
    for (int step = 0; step < 4000; ++step) {
        const uint32_t choice = random() % 100;
        if (choice < 30 || model.empty()) {
            const bool doNotUse = random() % 4 == 0;
            TQRDPage* page = Cache().AddPage(1, dbstData, 0, doNotUse);
            if (doNotUse) {
                page = Cache().GetPage(1, page->PageNo(), dbstData, 0, true, true, false);
                ASSERT_EQ(page->UseCount(), 1);
            }
            Fill(page, random);
            model[page->PageNo()] = DataOf(page);
            Cache().PutPage(page);
        } else if (choice < 55) {
            const int32_t pageNo = pickPage();
            TQRDPage* page = Cache().GetPage(1, pageNo, dbstData, 0, true, true, false);
            ASSERT_EQ(DataOf(page), model[pageNo]) << pageNo;
            Fill(page, random);
            model[pageNo] = DataOf(page);
            if (held.size() < 2 && random() % 3 == 0)
                held.push_back(page);
            else
                Cache().PutPage(page);
        } else if (choice < 85) {
            const int32_t pageNo = pickPage();
            TQRDPage* page = Cache().GetPage(1, pageNo, dbstData, 0, true, false, false);
            ASSERT_EQ(DataOf(page), model[pageNo]) << pageNo;
            Cache().PutPage(page);
        } else if (choice < 90) {
            releaseHeld();
        } else if (choice < 98) {
            const int32_t pageNo = pickPage();
            if (isHeld(pageNo)) continue;
            Cache().RemovePage(1, pageNo, dbstData, 0);
            model.erase(pageNo);
        } else if (choice == 98) {
            releaseHeld();
            Cache().ApplyChanges(0, dbstNone, 0);
            ++commits;
            for (const auto& [pageNo, bytes] : model) {
                const PageBytes& stored = Manager->Stored[pageNo];
                ASSERT_EQ(PageBytes(stored.begin() + Manager->PageHeaderSize(), stored.end()), bytes) << pageNo;
            }
            committed = model;
            EXPECT_EQ(Cache().ParkedPageCount(), 0);
        } else {
            releaseHeld();
            Cache().CancelChanges();
            ++cancels;
            model = committed;
            EXPECT_EQ(Cache().ParkedPageCount(), 0);
        }
        const SessionCounts counts = CountSessionPages(Cache());
        ASSERT_LE(counts.IdleInMemory, Limit) << step;
        ASSERT_EQ(counts.Parked, Cache().ParkedPageCount()) << step;
        mostParked = std::max(mostParked, counts.Parked);
    }
    releaseHeld();
    Cache().ApplyChanges(0, dbstNone, 0);
    for (const auto& [pageNo, bytes] : model) {
        const PageBytes& stored = Manager->Stored[pageNo];
        ASSERT_EQ(PageBytes(stored.begin() + Manager->PageHeaderSize(), stored.end()), bytes) << pageNo;
        // The next read takes the stored page.
        TQRDPage* page = Cache().GetPage(2, pageNo, dbstData, 0, true, false, false);
        EXPECT_EQ(DataOf(page), bytes);
        Cache().PutPage(page);
    }
    EXPECT_GT(mostParked, 2 * Limit);
    EXPECT_GT(commits, 5);
    EXPECT_GT(cancels, 5);
    EXPECT_GT(Manager->Encodes.load(), 0);
    EXPECT_EQ(Manager->Decodes.load() <= Manager->Encodes.load(), true);
    EXPECT_NE(Cache().ParkingFileName(), "");
}

// The commit writes parked pages of consecutive numbers together, each as its own write
// would be: a refused write raises after the pages before it were stored; that page and
// the ones after it stay in the session, parked or not, and the next commit stores them.
TEST_F(PageCacheTest, ACommitOfParkedPagesStopsAtARefusedWriteAndKeepsTheRest) {
    Manager->Parks = true;
    Cache().SetChangedPageLimit(4);
    std::mt19937 random(9);
    std::map<int32_t, PageBytes> model;
    for (int i = 0; i < 40; ++i) {
        TQRDPage* page = Cache().AddPage(1, dbstData, 0, false);
        Fill(page, random);
        model[page->PageNo()] = DataOf(page);
        Cache().PutPage(page);
    }
    ASSERT_GT(Cache().ParkedPageCount(), 30);
    const int32_t failing = model.begin()->first + 21;
    TQRDPage* parked = nullptr;
    Cache().UpdatedPages()->Find(failing, parked);
    ASSERT_NE(parked, nullptr);
    ASSERT_EQ(parked->PageBuffer(), nullptr);
    Manager->FailWritePageNo = failing;
    EXPECT_EQ(CatchError([&] { Cache().ApplyChanges(0, dbstNone, 0); }).Code, DoubleErrorCode);
    for (const auto& [pageNo, bytes] : model) {
        const auto stored = Manager->Stored.find(pageNo);
        if (pageNo < failing) {
            ASSERT_NE(stored, Manager->Stored.end()) << pageNo;
            EXPECT_EQ(PageBytes(stored->second.begin() + Manager->PageHeaderSize(), stored->second.end()), bytes)
                << pageNo;
        } else {
            EXPECT_EQ(stored, Manager->Stored.end()) << pageNo;
        }
    }
    EXPECT_EQ(Cache().UpdatedPages()->Count(), static_cast<int32_t>(model.size()) - 21);
    EXPECT_EQ(Cache().ParkedPageCount(), CountSessionPages(Cache()).Parked);
    Manager->FailWritePageNo = -100;
    Cache().ApplyChanges(0, dbstNone, 0);
    EXPECT_EQ(Cache().ParkedPageCount(), 0);
    for (const auto& [pageNo, bytes] : model) {
        const PageBytes& stored = Manager->Stored[pageNo];
        EXPECT_EQ(PageBytes(stored.begin() + Manager->PageHeaderSize(), stored.end()), bytes) << pageNo;
        TQRDPage* page = Cache().GetPage(2, pageNo, dbstData, 0, true, false, false);
        EXPECT_EQ(DataOf(page), bytes);
        Cache().PutPage(page);
    }
    // Each parked image was read back at least once.
    EXPECT_GE(Manager->Decodes.load(), Manager->Encodes.load());
}

// A double that notes each run of pages the commit hands over to be written together.
class TWriteRunDouble : public TDoublePageManager {
public:
    struct Run {
        int32_t First;
        int32_t Count;
        bool operator==(const Run&) const = default;
    };
    void DirectWritePages(TQRDPage* const* Pages, int32_t Count, int32_t& Written) override {
        if (Count > 0) Runs.push_back({Pages[0]->PageNo(), Count});
        TQRDPageManager::DirectWritePages(Pages, Count, Written);
    }
    std::vector<Run> Runs;
};

// The runs a commit of the session set makes: pages of consecutive numbers, parked or in
// memory, at most 128 pages of which at most 32 parked.
std::vector<TWriteRunDouble::Run> ExpectedWriteRuns(const TQRDSortedPageArray& Set) {
    std::vector<TWriteRunDouble::Run> runs;
    int32_t parked = 0;
    for (int32_t i = 0; i < Set.Count(); ++i) {
        const bool isParked = Set.ValueAt(i)->SpillSlot() >= 0;
        const bool joins = !runs.empty() && Set.KeyAt(i) == runs.back().First + runs.back().Count &&
                           runs.back().Count < 128 && !(isParked && parked == 32);
        if (!joins) {
            runs.push_back({Set.KeyAt(i), 0});
            parked = 0;
        }
        ++runs.back().Count;
        if (isParked) ++parked;
    }
    return runs;
}

// Pages parked in the temporary file and pages in memory of consecutive numbers are
// written together; a refused write, of either kind of page, raises after the pages
// before it were stored, and the next commit stores the rest.
TEST_F(PageCacheTest, ACommitWritesParkedPagesAndPagesInMemoryOfConsecutiveNumbersTogether) {
    struct Case {
        const char* Name;
        int32_t Pages;
        int32_t TouchEvery;  // pages changed again after the adds, back in memory
        bool Parks;
        int32_t FailAt;      // the page (by its place) whose write is refused; -1 none
        bool FailParked;     // whether that page is parked
    };
    const Case cases[] = {
        {"parked between pages in memory", 60, 7, true, -1, false},
        {"more parked pages than one run brings back", 200, 50, true, -1, false},
        {"more pages than one run holds", 300, 1, false, -1, false},
        {"a parked page refused", 60, 7, true, 20, true},
        {"a page in memory refused", 60, 7, true, 49, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TWriteRunDouble manager;
        manager.Parks = c.Parks;
        TQRDDatabaseCache& cache = *manager.Cache();
        cache.SetChangedPageLimit(8);
        std::mt19937 random(3);
        std::map<int32_t, PageBytes> model;
        std::vector<int32_t> numbers;
        for (int32_t i = 0; i < c.Pages; ++i) {
            TQRDPage* page = cache.AddPage(1, dbstData, 0, false);
            Fill(page, random);
            model[page->PageNo()] = DataOf(page);
            numbers.push_back(page->PageNo());
            cache.PutPage(page);
        }
        for (int32_t i = 0; i < c.Pages; i += c.TouchEvery) {
            TQRDPage* page = cache.GetPage(1, numbers[static_cast<size_t>(i)], dbstData, 0, true, true, false);
            Fill(page, random);
            model[page->PageNo()] = DataOf(page);
            cache.PutPage(page);
        }
        const std::vector<TWriteRunDouble::Run> expected = ExpectedWriteRuns(*cache.UpdatedPages());
        if (c.Parks) {
            // The case holds runs of both kinds of page.
            const TQRDSortedPageArray& set = *cache.UpdatedPages();
            int32_t parked = 0;
            for (int32_t i = 0; i < set.Count(); ++i) parked += set.ValueAt(i)->SpillSlot() >= 0 ? 1 : 0;
            ASSERT_GT(parked, 0);
            ASSERT_LT(parked, set.Count());
        }
        if (c.FailAt >= 0) {
            const int32_t failing = numbers[static_cast<size_t>(c.FailAt)];
            TQRDPage* page = nullptr;
            cache.UpdatedPages()->Find(failing, page);
            ASSERT_NE(page, nullptr);
            ASSERT_EQ(page->SpillSlot() >= 0, c.FailParked);
            manager.FailWritePageNo = failing;
            EXPECT_EQ(CatchError([&] { cache.ApplyChanges(0, dbstNone, 0); }).Code, DoubleErrorCode);
            for (const auto& [pageNo, bytes] : model)
                EXPECT_EQ(manager.Stored.count(pageNo), pageNo < failing ? 1u : 0u) << pageNo;
            EXPECT_EQ(cache.UpdatedPages()->Count(), c.Pages - c.FailAt);
            EXPECT_EQ(cache.ParkedPageCount(), CountSessionPages(cache).Parked);
            manager.FailWritePageNo = -100;
        } else {
            cache.ApplyChanges(0, dbstNone, 0);
            EXPECT_EQ(manager.Runs, expected);
        }
        if (c.FailAt >= 0) cache.ApplyChanges(0, dbstNone, 0);
        EXPECT_EQ(cache.ParkedPageCount(), 0);
        EXPECT_EQ(cache.UpdatedPages()->Count(), 0);
        for (const auto& [pageNo, bytes] : model) {
            const PageBytes& stored = manager.Stored[pageNo];
            EXPECT_EQ(PageBytes(stored.begin() + manager.PageHeaderSize(), stored.end()), bytes) << pageNo;
            TQRDPage* page = cache.GetPage(2, pageNo, dbstData, 0, true, false, false);
            EXPECT_EQ(DataOf(page), bytes) << pageNo;
            cache.PutPage(page);
        }
    }
}

// A double of 4 KiB pages that notes the commit's requests to start writing pages out,
// and whether each covered only pages already written.
class TWriteBehindDouble : public TDoublePageManager {
public:
    struct Hint {
        int32_t From;
        int32_t To;
        bool AllWritten;
    };
    TWriteBehindDouble() { SetPageSizes(4096, 21); }
    void InternalWritePage(TQRDPage* aPage) override {
        TDoublePageManager::InternalWritePage(aPage);
        WrittenNos.insert(aPage->PageNo());
    }
    void StartWriteBack(int32_t FromPageNo, int32_t ToPageNo) noexcept override {
        bool all = true;
        for (int32_t no = FromPageNo; no <= ToPageNo; ++no) all = all && WrittenNos.count(no) == 1;
        Hints.push_back({FromPageNo, ToPageNo, all});
    }
    std::set<int32_t> WrittenNos;
    std::vector<Hint> Hints;
};

// A commit of many pages asks, every 1 MiB or so written, for the pages it wrote since
// its last request to start going to the disk: the ranges ascend and hold only pages
// already written. A commit of fewer pages asks nothing. Parked or not, the bytes
// stored are the session's.
TEST_F(PageCacheTest, ALargeCommitAsksForItsWrittenPagesToStartGoingOut) {
    for (const bool parks : {false, true}) {
        SCOPED_TRACE(parks);
        TWriteBehindDouble manager;
        manager.Parks = parks;
        manager.Cache()->SetChangedPageLimit(64);
        std::map<int32_t, uint8_t> model;
        for (const int32_t pages : {700, 200}) {
            manager.Hints.clear();
            for (int32_t i = 0; i < pages; ++i) {
                TQRDPage* page = manager.Cache()->AddPage(1, dbstData, 0, false);
                SetValue(page, static_cast<uint8_t>(i * 7));
                model[page->PageNo()] = static_cast<uint8_t>(i * 7);
                manager.Cache()->PutPage(page);
            }
            EXPECT_EQ(manager.Cache()->ParkedPageCount() > 0, parks);
            manager.Cache()->ApplyChanges(0, dbstNone, 0);
            if (pages < 256) {
                EXPECT_TRUE(manager.Hints.empty());
                continue;
            }
            ASSERT_FALSE(manager.Hints.empty());
            EXPECT_LE(manager.Hints.size(), 2u);
            int32_t last = -1;
            for (const TWriteBehindDouble::Hint& hint : manager.Hints) {
                EXPECT_TRUE(hint.AllWritten);
                EXPECT_GT(hint.From, last);
                EXPECT_GE(hint.To - hint.From + 1, 256);
                last = hint.To;
            }
        }
        for (const auto& [pageNo, value] : model) EXPECT_EQ(manager.StoredValue(pageNo), value) << pageNo;
    }
}

// A cancel, like a removal, gives the parked pages' slots back: the file does not grow
// while the same number of pages is parked again. Nothing is parked for a page manager
// that does not allow it.
TEST_F(PageCacheTest, CancelAndRemovalFreeParkedPages) {
    for (const bool parks : {true, false}) {
        SCOPED_TRACE(parks);
        SetUp();
        Manager->Parks = parks;
        Cache().SetChangedPageLimit(4);
        std::string file;
        uint64_t size = 0;
        for (int round = 0; round < 3; ++round) {
            std::vector<int32_t> numbers;
            for (int i = 0; i < 20; ++i) {
                TQRDPage* page = Cache().AddPage(1, dbstData, 0, false);
                numbers.push_back(page->PageNo());
                Cache().PutPage(page);
            }
            const int32_t parked = Cache().ParkedPageCount();
            EXPECT_EQ(parked, parks ? 18 : 0);
            if (parks) {
                // The first pages are the least recently used: they are parked.
                TQRDPage* first = nullptr;
                Cache().UpdatedPages()->Find(numbers[0], first);
                ASSERT_NE(first, nullptr);
                EXPECT_EQ(first->PageBuffer(), nullptr);
                Cache().RemovePage(1, numbers[0], dbstData, 0);
                EXPECT_EQ(Cache().ParkedPageCount(), parked - 1);
                file = Cache().ParkingFileName();
                if (round == 0) size = std::filesystem::file_size(file);
                EXPECT_EQ(std::filesystem::file_size(file), size);
            }
            Cache().CancelChanges();
            EXPECT_EQ(Cache().ParkedPageCount(), 0);
            EXPECT_EQ(Cache().UpdatedPages()->Count(), 0);
        }
        EXPECT_EQ(Manager->WriteCalls.load(), 0);
        TearDown();
    }
}

// A temporary file that cannot be made keeps the changed pages in memory: nothing is
// lost, and the commit stores every page.
TEST_F(PageCacheTest, ChangedPagesStayInMemoryWhenTheParkingFileCannotBeMade) {
    ScopedTempFolder missing("/nonexistent-folder-of-the-tests");
    Manager->Parks = true;
    Cache().SetChangedPageLimit(2);
    std::mt19937 random(3);
    std::map<int32_t, PageBytes> model;
    for (int i = 0; i < 12; ++i) {
        TQRDPage* page = Cache().AddPage(1, dbstData, 0, false);
        Fill(page, random);
        model[page->PageNo()] = DataOf(page);
        Cache().PutPage(page);
    }
    EXPECT_EQ(Cache().ParkedPageCount(), 0);
    EXPECT_EQ(CountSessionPages(Cache()).IdleInMemory, 12);
    EXPECT_EQ(Cache().ParkingFileName(), "");
    for (const auto& [pageNo, bytes] : model) {
        TQRDPage* page = Cache().GetPage(1, pageNo, dbstData, 0, true, false, false);
        EXPECT_EQ(DataOf(page), bytes);
        Cache().PutPage(page);
    }
    Cache().ApplyChanges(0, dbstNone, 0);
    for (const auto& [pageNo, bytes] : model) {
        const PageBytes& stored = Manager->Stored[pageNo];
        EXPECT_EQ(PageBytes(stored.begin() + Manager->PageHeaderSize(), stored.end()), bytes) << pageNo;
    }
}

// An enciphered database parks its pages enciphered as its file holds them: the
// temporary file never holds the plain bytes, and each parked image is what the commit
// puts into the database file.
// The page buffers of a writer's transaction, of its pages brought back from parking and
// of a reader's pages are carved from the memory manager's slabs; the reader during the
// transaction, the rollback, the commit and a reopen see the bytes they saw with heap
// buffers.
TEST(TableCache, PageBuffersComeFromTheSlabsThroughATransactionItsRollbackAndItsCommit) {
    platform_test::TempFolder folder;
    const std::string path = folder / "slabs.qrd";
    constexpr int32_t Limit = 8;
    constexpr int32_t Writer = 1;
    constexpr int32_t Reader = 2;
    std::mt19937 random(9);
    std::map<int32_t, PageBytes> committed;
    const auto fill = [&](TQRDPage* page) {
        for (int32_t j = 0; j < page->PageDataSize(); j += 5) page->PageData()[j] = static_cast<uint8_t>(random());
        return DataOf(page);
    };
    {
        TQRDDiskPageManager manager(disk_test::DefaultLockParams());
        manager.CreateAndOpenDatabase(path, u"", 5, 4096, 8, true);
        TQRDTableCache cache(&manager, manager.Cache());
        cache.SetTableID(5);
        cache.SetChangedPageLimit(Limit);
        const auto addPages = [&](int32_t count, std::map<int32_t, PageBytes>& into) {
            for (int32_t i = 0; i < count; ++i) {
                TQRDPage* page = cache.AddPage(Writer, dbstData, 0, false);
                EXPECT_TRUE(TQRDMemoryManager::IsSlabBlock(page->PageBuffer()));
                into[page->PageNo()] = fill(page);
                cache.PutPage(page);
            }
        };
        addPages(3, committed);
        cache.ApplyChanges(1, dbstNone, 0);
        for (const bool commit : {false, true}) {
            SCOPED_TRACE(commit ? "commit" : "rollback");
            std::map<int32_t, PageBytes> pending = committed;
            TQRDPage* first = cache.GetPage(Writer, committed.begin()->first, dbstData, 0, true, true, false);
            pending[first->PageNo()] = fill(first);
            cache.PutPage(first);
            addPages(40, pending);
            EXPECT_GT(cache.ParkedPageCount(), 20);
            // The reader sees the committed bytes, the writer its own.
            for (const auto& [pageNo, bytes] : committed) {
                TQRDPage* page = cache.GetPage(Reader, pageNo, dbstData, 0, true, false, false);
                EXPECT_EQ(DataOf(page), bytes) << pageNo;
                EXPECT_TRUE(TQRDMemoryManager::IsSlabBlock(page->PageBuffer()));
                cache.PutPage(page);
            }
            for (const auto& [pageNo, bytes] : pending) {
                TQRDPage* page = cache.GetPage(Writer, pageNo, dbstData, 0, true, false, false);
                EXPECT_EQ(DataOf(page), bytes) << pageNo;
                cache.PutPage(page);
            }
            if (commit) {
                cache.ApplyChanges(1, dbstNone, 0);
                committed = pending;
            } else {
                cache.CancelChanges();
            }
            EXPECT_EQ(cache.ParkedPageCount(), 0);
            for (const auto& [pageNo, bytes] : committed) {
                TQRDPage* page = cache.GetPage(Reader, pageNo, dbstData, 0, true, false, false);
                EXPECT_EQ(DataOf(page), bytes) << pageNo;
                cache.PutPage(page);
            }
        }
        manager.CloseDatabase();
    }
    auto reopened = disk_test::OpenDatabase(path, true, "");
    for (const auto& [pageNo, bytes] : committed) {
        TQRDPage page(reopened.get(), nullptr);
        page.SetPageNo(pageNo);
        reopened->InternalReadPage(&page);
        EXPECT_EQ(DataOf(&page), bytes) << pageNo;
    }
    reopened->CloseDatabase();
}

TEST(TableCache, AnEncipheredDatabaseParksItsPagesEnciphered) {
    platform_test::TempFolder folder;
    const std::string path = folder / "enc.qrd";
    constexpr int32_t PageSize = 4096;
    std::map<int32_t, PageBytes> model;
    std::vector<PageBytes> parkedImages;
    {
        TQRDDiskPageManager manager(disk_test::DefaultLockParams());
        manager.CryptoInfo().CryptoAlgorithm = 2;
        manager.CryptoInfo().CryptoMode = qcmCBC;
        manager.CryptoInfo().SetPassword("the password");
        manager.CreateAndOpenDatabase(path, u"", 5, PageSize, 8, true);
        TQRDTableCache cache(&manager, manager.Cache());
        cache.SetTableID(5);
        cache.SetChangedPageLimit(4);
        std::mt19937 random(5);
        for (int i = 0; i < 16; ++i) {
            TQRDPage* page = cache.AddPage(1, dbstData, 0, false);
            // A plain marker that must never reach the temporary file.
            std::memset(page->PageData(), 0, static_cast<size_t>(page->PageDataSize()));
            std::memcpy(page->PageData(), "PLAIN-MARKER", 12);
            for (int32_t j = 16; j < page->PageDataSize(); j += 7) page->PageData()[j] = static_cast<uint8_t>(random());
            model[page->PageNo()] = DataOf(page);
            cache.PutPage(page);
        }
        EXPECT_EQ(cache.ParkedPageCount(), 12);
        const PageBytes spill = disk_test::ReadFileBytes(cache.ParkingFileName());
        ASSERT_EQ(spill.size(), 12u * PageSize);
        const std::string marker = "PLAIN-MARKER";
        EXPECT_EQ(std::search(spill.begin(), spill.end(), marker.begin(), marker.end()), spill.end());
        for (size_t at = 0; at < spill.size(); at += PageSize) parkedImages.push_back(disk_test::Slice(spill, at, PageSize));
        // Reads see the plain pages.
        for (const auto& [pageNo, bytes] : model) {
            TQRDPage* page = cache.GetPage(1, pageNo, dbstData, 0, true, false, false);
            EXPECT_EQ(DataOf(page), bytes) << pageNo;
            cache.PutPage(page);
        }
        cache.ApplyChanges(1, dbstNone, 0);
        const PageBytes file = disk_test::ReadFileBytes(path);
        for (const PageBytes& image : parkedImages) {
            bool found = false;
            for (const auto& entry : model)
                found = found || disk_test::Slice(file, manager.GetPageOffset(entry.first), PageSize) == image;
            EXPECT_TRUE(found);
        }
        manager.CloseDatabase();
    }
    auto reopened = disk_test::OpenDatabase(path, true, "the password");
    for (const auto& [pageNo, bytes] : model) {
        TQRDPage page(reopened.get(), nullptr);
        page.SetPageNo(pageNo);
        reopened->InternalReadPage(&page);
        EXPECT_EQ(DataOf(&page), bytes) << pageNo;
    }
    reopened->CloseDatabase();
}

// A table cache's new pages in an exclusive open: the gains' map and header writes wait
// in memory (the file stays as it was) and the commit puts them in the file before the
// pages; a shared open writes them at each gain. Either way the file ends the same.
TEST(TableCachePageGains, AnExclusiveOpenWritesTheMapsWithTheCommit) {
    struct Case {
        const char* Name;
        bool Exclusive;
        int32_t Pages;
    };
    const Case cases[] = {{"exclusive, one page", true, 1},
                          {"exclusive, pages over three extents", true, 20},
                          {"shared, pages over three extents", false, 20}};
    std::vector<std::vector<uint8_t>> ends;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        platform_test::TempFolder folder;
        const std::string path = folder / "gains.qrd";
        disk_test::MakeDatabase(path);
        const std::vector<uint8_t> start = disk_test::ReadFileBytes(path);
        std::unique_ptr<TQRDDiskPageManager> manager = disk_test::OpenDatabase(path, c.Exclusive);
        {
            TQRDTableCache cache(manager.get(), manager->Cache());
            for (int32_t i = 0; i < c.Pages; ++i) {
                TQRDPage* page = cache.AddPage(1, dbstData, 0, false);
                page->PageData()[0] = static_cast<uint8_t>(0x40 + i);
                cache.PutPage(page);
            }
            EXPECT_EQ(manager->HasDeferredWrites(), c.Exclusive);
            EXPECT_EQ(disk_test::ReadFileBytes(path) == start, c.Exclusive);
            cache.ApplyChanges(1, dbstNone, 0);
            EXPECT_FALSE(manager->HasDeferredWrites());
            EXPECT_NE(disk_test::ReadFileBytes(path), start);
        }
        manager->CloseDatabase();
        if (c.Pages == 20) ends.push_back(disk_test::ReadFileBytes(path));
    }
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0], ends[1]);
}

}  // namespace
}  // namespace qrd
