#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cstring>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/PageBudget.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/storage/pages/QRDCache.h"
#include "qrd/storage/pages/QRDCacheThread.h"
#include "qrd/storage/pages/QRDPage.h"

namespace qrd {
namespace {

// Pages hold their number in the first data byte; nothing is ever written back.
class TNumberedPageManager : public TQRDPageManager {
public:
    TNumberedPageManager() { SetPageSizes(64, 21); }
    ~TNumberedPageManager() override { FreeCache(); }
    std::string ClassName() const override { return "TNumberedPageManager"; }

    void InitPage(TQRDPage* aPage) override { aPage->AllocPageBuffer(); }
    void InternalAddPage(TQRDPage* aPage) override { InitPage(aPage); }
    void InternalRemovePage(int32_t) override {}
    void InternalReadPage(TQRDPage* aPage) override {
        std::memset(aPage->PageBuffer(), 0, PageSize());
        aPage->PageData()[0] = static_cast<uint8_t>(aPage->PageNo());
    }
    void InternalWritePage(TQRDPage*) override {}
};

// Every test runs without a cache thread of an earlier test and stops the one its
// caches start, and sets the process's budget of shared pages to nothing, where every
// shared page that nobody holds may go at each trimming pass.
class CachePageHandoff : public ::testing::Test {
protected:
    void SetUp() override {
        ShutDownCacheManagerThread();
        platform::SharedPageBudget().SetLimit(0);
    }
    void TearDown() override {
        ShutDownCacheManagerThread();
        platform::SharedPageBudget().SetLimit(-1);
    }

    TQRDMemoryManagerHolder Memory;
};

// A page put back by one thread may be freed by a trimming pass on another the moment
// its lock is released; the putting thread must be done with the page's lock by then.
TEST_F(CachePageHandoff, PutRacesWithTrimmingPasses) {
    constexpr int kReaders = 4;
    constexpr int kRounds = 400;
    constexpr int32_t kPages = 6;
    TNumberedPageManager manager;
    TQRDCache& cache = *manager.Cache();
    std::atomic<bool> done{false};
    std::atomic<int> errors{0};
    std::atomic<int> wrongPages{0};
    std::thread trimmer([&] {
        while (!done.load()) {
            try {
                cache.ClearSharedCache();
            } catch (...) {
                errors.fetch_add(1);
            }
        }
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int32_t pageNo = (round + t) % kPages;
                try {
                    TQRDPage* page = cache.GetPage(1 + t, pageNo, dbstData, 0, true, false, false);
                    if (page->PageNo() != pageNo || page->PageData()[0] != pageNo) wrongPages.fetch_add(1);
                    cache.PutPage(page);
                } catch (...) {
                    errors.fetch_add(1);
                }
            }
        });
    }
    for (auto& reader : readers) reader.join();
    done.store(true);
    trimmer.join();
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(wrongPages.load(), 0);
    // Nobody holds a page any more: one more pass leaves the shared set empty.
    cache.ClearSharedCache();
    EXPECT_EQ(cache.SharedPages().Count(), 0);
}

// Two holders of a page that has left the shared set put it at the same time: the
// last put frees it, exactly once, and nothing of it is touched afterwards.
TEST_F(CachePageHandoff, LastOfTwoConcurrentPutsFreesADetachedPageOnce) {
    constexpr int kRounds = 300;
    TNumberedPageManager manager;
    TQRDCache& cache = *manager.Cache();
    const int64_t before = Memory.Manager().TotalMemAllocated();
    std::barrier sync(2);
    std::atomic<TQRDPage*> first{nullptr};
    std::atomic<TQRDPage*> second{nullptr};
    std::atomic<int> errors{0};
    std::thread other([&] {
        for (int round = 0; round < kRounds; ++round) {
            sync.arrive_and_wait();  // both pages got, the set cleared
            try {
                cache.PutPage(second.load());
            } catch (...) {
                errors.fetch_add(1);
            }
            sync.arrive_and_wait();  // both put
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        TQRDPage* a = cache.GetPage(1, round % 3, dbstData, 0, true, false, false);
        TQRDPage* b = cache.GetPage(2, round % 3, dbstData, 0, true, false, false);
        ASSERT_EQ(a, b);
        EXPECT_EQ(a->UseCount(), 2);
        // Held pages are only marked: their last put frees them.
        cache.ClearAllSharedPages();
        EXPECT_TRUE(a->Deleted());
        first.store(a);
        second.store(b);
        sync.arrive_and_wait();
        try {
            cache.PutPage(first.load());
        } catch (...) {
            errors.fetch_add(1);
        }
        sync.arrive_and_wait();
        EXPECT_EQ(cache.SharedPages().Count(), 0);
    }
    other.join();
    EXPECT_EQ(errors.load(), 0);
    // Every page object and its buffer went back: a page freed twice or never would show.
    EXPECT_EQ(Memory.Manager().TotalMemAllocated(), before);
}

// Pages hold one version number in every data byte. Store stands for a commit of
// another process: the stored page changes and its users see a new stamp.
class TVersionedPageManager : public TQRDPageManager {
public:
    TVersionedPageManager() { SetPageSizes(256, 21); }
    ~TVersionedPageManager() override { FreeCache(); }
    std::string ClassName() const override { return "TVersionedPageManager"; }

    void InitPage(TQRDPage* aPage) override { aPage->AllocPageBuffer(); }
    void InternalAddPage(TQRDPage* aPage) override { InitPage(aPage); }
    void InternalRemovePage(int32_t) override {}
    void InternalReadPage(TQRDPage* aPage) override {
        std::lock_guard<std::mutex> guard(FMutex);
        ReadCalls.fetch_add(1);
        std::memset(aPage->PageData(), FVersion, static_cast<size_t>(aPage->PageDataSize()));
    }
    void InternalWritePage(TQRDPage* aPage) override {
        std::lock_guard<std::mutex> guard(FMutex);
        FVersion = aPage->PageData()[0];
    }
    void Store(uint8_t Version) {
        std::lock_guard<std::mutex> guard(FMutex);
        FVersion = Version;
    }

    std::atomic<int> ReadCalls{0};

private:
    std::mutex FMutex;
    uint8_t FVersion = 0;
};

// Several threads hold one shared page and read it while a writer commits new versions
// of it, in turn through the cache (a copy, so readers keep the shared object) and as
// another process would (the stored page changes and the stamp moves on). Readers ask
// with the stamp they see, so a holder's page is read anew again and again under other
// readers: what a holder got must never change while it holds it.
TEST_F(CachePageHandoff, HeldPageNeverChangesWhileItIsReadAgainAndCommitted) {
    constexpr int kReaders = 6;
    constexpr int kCommits = 600;
    constexpr int32_t kPageNo = 4;
    constexpr int32_t kWriter = 1;
    TVersionedPageManager manager;
    TQRDCache& cache = *manager.Cache();
    std::atomic<uint32_t> stamp{0};
    std::atomic<bool> done{false};
    std::atomic<int> errors{0};
    std::atomic<int> changedUnderHolder{0};
    std::atomic<int> torn{0};
    std::atomic<int64_t> holds{0};
    cache.PutPage(cache.GetPage(kWriter, kPageNo, dbstData, 0, true, false, false));
    const int readsBefore = manager.ReadCalls.load();

    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            while (!done.load()) {
                try {
                    TQRDPage* page = cache.GetPage(10 + t, kPageNo, dbstData, stamp.load(), true, false, false);
                    const uint8_t* data = page->PageData();
                    const uint8_t got = data[0];
                    for (int pass = 0; pass < 8; ++pass) {
                        for (int32_t i = 0; i < page->PageDataSize(); ++i) {
                            if (data[i] == got) continue;
                            (pass == 0 ? torn : changedUnderHolder).fetch_add(1);
                            break;
                        }
                    }
                    cache.PutPage(page);
                    holds.fetch_add(1);
                } catch (...) {
                    errors.fetch_add(1);
                }
            }
        });
    }
    for (int commit = 1; commit <= kCommits; ++commit) {
        const auto version = static_cast<uint8_t>(commit);
        const uint32_t seen = stamp.load();
        try {
            if (commit % 2 == 0) {
                TQRDPage* page = cache.GetPage(kWriter, kPageNo, dbstData, seen, true, true, true);
                std::memset(page->PageData(), version, static_cast<size_t>(page->PageDataSize()));
                cache.PutPage(page);
                cache.ApplyChanges(seen + 1, dbstNone, 0);
            } else {
                manager.Store(version);
            }
        } catch (...) {
            errors.fetch_add(1);
        }
        stamp.store(seen + 1);
        // Let the readers catch up, whatever the machine's load: kReaders + 1 holds
        // ended after the new stamp was published mean at least one began after it.
        const int64_t target = holds.load() + kReaders + 1;
        while (holds.load() < target && errors.load() == 0) std::this_thread::yield();
    }
    done.store(true);
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(changedUnderHolder.load(), 0);
    EXPECT_GT(holds.load(), kCommits);
    // The page was read anew under its holders, not just once per stamp.
    EXPECT_GT(manager.ReadCalls.load() - readsBefore, kCommits / 2);
    // The last object is shared and unheld; the replaced ones went with their last put.
    ASSERT_EQ(cache.SharedPages().Count(), 1);
    EXPECT_EQ(cache.SharedPages().ValueAt(0)->UseCount(), 0);
}

// Readers of other sessions hit one shared page while a writer session changes its own
// copy, reads that copy back through GetPage, and in turn commits (even versions) or
// cancels (odd ones). A reader sees whole committed versions only, never one in
// progress or cancelled, and the writer always reads back what it wrote.
TEST_F(CachePageHandoff, ReadersSeeOnlyCommittedVersionsWhileAWriterCommitsAndCancels) {
    constexpr int kReaders = 4;
    constexpr int kRounds = 800;
    constexpr int32_t kPageNo = 4;
    constexpr int32_t kWriter = 1;
    TVersionedPageManager manager;
    TQRDCache& cache = *manager.Cache();
    std::atomic<uint32_t> stamp{0};
    std::atomic<bool> done{false};
    std::atomic<int> errors{0};
    std::atomic<int> wrongVersion{0};
    std::atomic<int64_t> holds{0};
    cache.PutPage(cache.GetPage(kWriter, kPageNo, dbstData, 0, true, false, false));

    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            while (!done.load()) {
                try {
                    TQRDPage* page = cache.GetPage(10 + t, kPageNo, dbstData, stamp.load(), true, false, false);
                    const uint8_t* data = page->PageData();
                    const uint8_t got = data[0];
                    bool whole = got % 2 == 0;
                    for (int32_t i = 1; whole && i < page->PageDataSize(); ++i) whole = data[i] == got;
                    if (!whole) wrongVersion.fetch_add(1);
                    cache.PutPage(page);
                    holds.fetch_add(1);
                } catch (...) {
                    errors.fetch_add(1);
                }
            }
        });
    }
    int readBackWrong = 0;
    for (int round = 1; round <= kRounds; ++round) {
        const auto version = static_cast<uint8_t>(round % 250 + 1);
        const uint32_t seen = stamp.load();
        try {
            TQRDPage* mine = cache.GetPage(kWriter, kPageNo, dbstData, seen, true, true, true);
            std::memset(mine->PageData(), version, static_cast<size_t>(mine->PageDataSize()));
            TQRDPage* again = cache.GetPage(kWriter, kPageNo, dbstData, seen, true, false, false);
            if (again != mine || again->PageData()[0] != version) ++readBackWrong;
            cache.PutPage(again);
            cache.PutPage(mine);
            if (version % 2 == 0) {
                cache.ApplyChanges(seen + 1, dbstNone, 0);
                stamp.store(seen + 1);
            } else {
                cache.CancelChanges();
            }
        } catch (...) {
            errors.fetch_add(1);
        }
        const int64_t target = holds.load() + kReaders + 1;
        while (holds.load() < target && errors.load() == 0) std::this_thread::yield();
    }
    done.store(true);
    for (auto& reader : readers) reader.join();

    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(wrongVersion.load(), 0);
    EXPECT_EQ(readBackWrong, 0);
    EXPECT_GT(holds.load(), kRounds);
    ASSERT_EQ(cache.SharedPages().Count(), 1);
    EXPECT_EQ(cache.SharedPages().ValueAt(0)->UseCount(), 0);
}

// A holder of a shared page on the stamp chain reads the page's stamp while a read of
// another session with a newer stamp renews the page: the page leaves the set and the
// chain under the holder, keeping the stamp it had, so the holder reads one stamp
// throughout.
TEST_F(CachePageHandoff, HolderReadsOneStampWhileARenewedPageReplacesItsPage) {
    constexpr int kRounds = 200;
    constexpr int32_t kPageNo = 4;
    constexpr int32_t kChangedPageNo = 5;
    constexpr int32_t kWriter = 1;
    // The page must stay shared through each commit: the default budget keeps it.
    platform::SharedPageBudget().SetLimit(-1);
    TVersionedPageManager manager;
    TQRDCache& cache = *manager.Cache();
    int offChain = 0;
    std::atomic<int> wrongStamps{0};
    uint32_t stamp = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The page joins the shared set under the stamp in force, and the chain at the
        // next commit, which stays clear of it.
        cache.PutPage(cache.GetPage(2, kPageNo, dbstData, stamp, true, false, false));
        cache.PutPage(cache.GetPage(kWriter, kChangedPageNo, dbstData, stamp, true, true, true));
        cache.ApplyChanges(stamp + 1, dbstNone, 0);
        ++stamp;
        TQRDPage* held = cache.GetPage(3, kPageNo, dbstData, stamp, true, false, false);
        if (!held->OnStampChain()) ++offChain;
        std::latch reading(1);
        std::atomic<bool> renewed{false};
        std::thread holder([&] {
            if (held->State() != stamp) wrongStamps.fetch_add(1);
            reading.count_down();
            do {
                if (held->State() != stamp) wrongStamps.fetch_add(1);
            } while (!renewed.load());
        });
        reading.wait();
        cache.PutPage(cache.GetPage(4, kPageNo, dbstData, stamp + 1, true, false, false));
        renewed.store(true);
        holder.join();
        EXPECT_FALSE(held->OnStampChain()) << round;
        cache.PutPage(held);
    }
    EXPECT_EQ(offChain, 0);
    EXPECT_EQ(wrongStamps.load(), 0);
    // A read for each renewal at least, besides the first reads of the two pages (a
    // trimming pass at the threshold may free a page nobody holds, to be read again).
    EXPECT_GE(manager.ReadCalls.load(), kRounds + 2);
}

}  // namespace
}  // namespace qrd
