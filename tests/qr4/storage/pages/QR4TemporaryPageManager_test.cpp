// The temporary page store under the page cache: pages below the budget in the inner
// memory store, the rest in the temporary stream at 64-bit positions, numbers past the
// budget never handed out again, the stream moving to a temporary file, Close, and the
// stream form with its error codes.

#include "qr4/storage/pages/QR4TemporaryPageManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Unicode.h"
#include "qr4/crypto/streams/QR4Streams.h"
#include "qr4/foundation/QR4Const.h"
#include "tests/qr4/crypto/streams/QR4TempFolder.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"
#include "tests/qr4/storage/pages/PageStoreTestSupport.h"

namespace {

using qr4::TQR4Page;
using qr4::TQR4TemporaryPageManager;
using qr4::test_support::Raised;
using namespace qr4_storage_test;

class TemporaryPageStoreTest : public qr4::test_support::WithMemoryManager {};

// Stores here use 4096-byte pages, so a whole page of one value shows at a glance which page a
// buffer or stream range came from.
StoreBytes Filled(uint8_t value) { return StoreBytes(4096, value); }

// The bytes of the temporary stream from Position on (Count bytes).
StoreBytes TempBytes(TQR4TemporaryPageManager& store, int64_t position, int64_t count) {
    // The stream exists only once a page at or past the budget has been added, so calling this
    // earlier would dereference null. The read also moves the store's own stream position, not
    // that of a copy.
    qr4::TQR4TemporaryStream& stream = *store.TempPageFile();
    StoreBytes bytes(static_cast<size_t>(count));
    stream.SetPosition(position);
    EXPECT_EQ(stream.Read(bytes.data(), count), count);
    return bytes;
}

TEST_F(TemporaryPageStoreTest, ANewStoreTakesTheProcesssBudgetOrItsOwn) {
    // The process-wide budget is swapped only while the store is constructed and put back at once.
    // The later check for 1234 therefore shows that the store took the value at construction and
    // does not look it up again.
    const int32_t old = qr4::TemporaryPageBudget.exchange(1234);
    TQR4TemporaryPageManager store;
    qr4::TemporaryPageBudget.store(old);
    EXPECT_EQ(store.MaxMemoryPageCount(), 1234);
    EXPECT_EQ(store.ClassName(), "TQR4TemporaryPageManager");
    EXPECT_EQ(store.PageSize(), 4096);
    EXPECT_EQ(store.PageHeaderSize(), 0);
    EXPECT_EQ(store.PageDataSize(), 4096);
    EXPECT_EQ(store.PageCount(), 0);
    EXPECT_EQ(store.GetState(), 0u);
    EXPECT_EQ(store.UpdateState(qr4::dbstData), 0u);
    EXPECT_EQ(store.TempPageFile(), nullptr);
    EXPECT_EQ(TQR4TemporaryPageManager(7).MaxMemoryPageCount(), 7);
}

TEST_F(TemporaryPageStoreTest, TheBudgetSplitsMemoryPagesFromStreamPages) {
    TQR4TemporaryPageManager store(2);
    struct Case {
        uint8_t fill;
        int32_t pageNo;
        bool inMemory;
        int64_t position;
    };
    // With a budget of 2, pages 0 and 1 live in memory and have no stream position. Later ones sit
    // at (number - 2) * 4096, so page 2 is at 0 and page 3 at 4096.
    const Case cases[] = {{0xA0, 0, true, -1}, {0xA1, 1, true, -1}, {0xA2, 2, false, 0}, {0xA3, 3, false, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pageNo);
        TQR4Page* page = store.AddPage(1);
        EXPECT_EQ(page->PageNo(), c.pageNo);
        // A memory page works directly on the inner store's buffer, as the pointer comparison
        // below confirms, while a stream page needs a buffer of its own.
        EXPECT_EQ(page->OwnBuffer(), !c.inMemory);
        if (c.inMemory) {
            EXPECT_EQ(page->PageBuffer(), store.MemoryPageManager().DataPtr(c.pageNo));
            EXPECT_EQ(store.TempPageFile(), nullptr);
        } else {
            EXPECT_NE(store.TempPageFile(), nullptr);
            EXPECT_EQ(store.PagePosition(c.pageNo), c.position);
        }
        std::fill(page->PageBuffer(), page->PageBuffer() + 4096, c.fill);
        // The page must be put back and the changes applied before the stream is inspected,
        // because the check below expects the new bytes to have reached it.
        store.PutPage(page);
        store.ApplyChanges(1);
        if (!c.inMemory) {
            EXPECT_EQ(TempBytes(store, c.position, 4096), Filled(c.fill));
        }
    }
    EXPECT_EQ(store.MemoryPageManager().PageCount(), 2);
    EXPECT_EQ(store.PageCount(), 4);
    // A freed number past the budget is not handed out again.
    store.RemovePage(1, 2);
    store.ApplyChanges(1);
    // Page 2 was just freed, yet the next number is 4, which lands at (4 - 2) * 4096 = 8192. The
    // slot at position 0 stays unused.
    EXPECT_EQ(AddFilledPage(store, 1, 0xA4), 4);
    store.ApplyChanges(1);
    EXPECT_EQ(TempBytes(store, 2 * 4096, 4096), Filled(0xA4));
    // Emptying the cache makes the reads below fetch pages from the stream and the inner store
    // instead of finding them still cached.
    store.ClearCache();
    EXPECT_EQ(PageBytes(store, 3), Filled(0xA3));
    EXPECT_EQ(PageBytes(store, 4), Filled(0xA4));
    EXPECT_EQ(PageBytes(store, 0), Filled(0xA0));
    // Close raises an error while pages are still counted, so every page has to be removed first.
    RemoveAllPages(store);
    store.Close();
}

TEST_F(TemporaryPageStoreTest, NumbersAtTheBudgetAndBeyondAreNeverReused) {
    TQR4TemporaryPageManager store(1000);
    // Numbers run from 0 to 1003, so 1000 to 1003 are the four stream pages and the last starts at
    // 3 * 4096 = 12288. Fill values are the page number cut to a byte, so page 1003 holds 235.
    const std::vector<int32_t> numbers = AddCommittedPages(store, 1004);
    EXPECT_EQ(numbers.back(), 1003);
    EXPECT_EQ(store.PagePosition(1003), 12288);
    EXPECT_EQ(TempBytes(store, 12288, 4096), Filled(static_cast<uint8_t>(1003)));
    EXPECT_EQ(store.TempPageFile()->Size(), 4 * 4096);
    // Page 10 lies below the budget and is freed in the inner store, but once numbering has passed
    // the budget the next page still gets 1004 rather than 10.
    store.RemovePage(1, 10);
    store.ApplyChanges(1);
    EXPECT_FALSE(store.MemoryPageManager().IsPageAllocated(10));
    EXPECT_EQ(AddCommittedPages(store, 1), std::vector<int32_t>{1004});
    RemoveAllPages(store);
    store.Close();
}

TEST_F(TemporaryPageStoreTest, PositionsPastTwoGigabytesAreComputedInSixtyFourBits) {
    TQR4TemporaryPageManager store(1000);
    // 525288 - 1000 = 524288, and times 4096 that is 2147483648, the first value a signed 32-bit
    // integer cannot hold. No page needs to exist, since the position is pure arithmetic.
    EXPECT_EQ(store.PagePosition(525288), int64_t{2147483648});
    EXPECT_EQ(store.PagePosition(std::numeric_limits<int32_t>::max()), (int64_t{2147483647} - 1000) * 4096);
}

TEST_F(TemporaryPageStoreTest, AGrowingStreamMovesToATemporaryFileThatGoesWithTheStore) {
    qr4::test_support::ScopedTempFolder folder;
    auto store = std::make_unique<TQR4TemporaryPageManager>(2);
    // Two pages stay in memory and 300 go to the stream, 1228800 bytes in all, which is enough to
    // push the stream out of memory and into a file.
    AddCommittedPages(*store, 302);
    ASSERT_NE(store->TempPageFile(), nullptr);
    EXPECT_FALSE(store->TempPageFile()->InMemory());
    // The path is copied now because the stream that knows it is destroyed with the store, and the
    // test still needs it afterwards.
    const std::filesystem::path file(platform::WideToUtf8(store->TempPageFile()->FileName()));
    EXPECT_EQ(std::filesystem::weakly_canonical(file.parent_path()), std::filesystem::weakly_canonical(folder.Path()));
    EXPECT_EQ(file.filename().string().rfind("QRD", 0), 0u) << file;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file holds page contents, so only its owner may read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    store->ClearCache();
    // Pages 0 and 1 come back from memory and the others from the file, with page 301 expected to
    // hold 301 - 256 = 45.
    for (int32_t pageNo : {0, 1, 2, 150, 301})
        EXPECT_EQ(PageBytes(*store, pageNo), Filled(static_cast<uint8_t>(pageNo))) << pageNo;
    // The store is destroyed without Close and with pages still counted, and even so its file must
    // disappear and leave the folder empty.
    store.reset();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(folder.Count(), 0u);
}

TEST_F(TemporaryPageStoreTest, ReadsAndWritesOfAFreeNumberAreRefused) {
    TQR4TemporaryPageManager store(2);
    AddCommittedPages(store, 4);
    store.RemovePage(1, 1);
    store.RemovePage(1, 3);
    store.ApplyChanges(1);
    // The probe page is pointed at arbitrary numbers and handed straight to the internal read and
    // write, which bypasses the cache and the normal allocation path.
    TQR4Page probe(&store);
    struct Case {
        int32_t pageNo;
        bool write;
        int32_t code;
    };
    // The numbers cover a freed memory page (1), a freed stream page (3), one never handed out (9)
    // and a negative one. The code depends only on the direction: 10396 for reads, 10397 for
    // writes.
    const Case cases[] = {{1, false, 10396}, {1, true, 10397}, {3, false, 10396},
                          {3, true, 10397},  {9, false, 10396}, {-1, true, 10397}};
    for (const Case& c : cases) {
        probe.SetPageNo(c.pageNo);
        const auto r = Raised([&] { c.write ? store.InternalWritePage(&probe) : store.InternalReadPage(&probe); });
        EXPECT_EQ(r.Code, c.code) << c.pageNo;
        EXPECT_EQ(r.Message, "Not released page is allocated - Native error: " + std::to_string(c.code));
    }
    RemoveAllPages(store);
    store.Close();
}

TEST_F(TemporaryPageStoreTest, CloseRefusesWhilePagesAreCounted) {
    // Taken outside the inner block, so the comparison at the end also covers whatever the
    // destructors release.
    const int64_t before = Manager().TotalMemAllocated();
    {
        TQR4TemporaryPageManager store(2);
        AddCommittedPages(store, 3);
        // Three pages are still counted, so Close must fail before it releases anything. The
        // stream and page 2 stay usable, and Close succeeds once the pages are gone.
        const auto r = Raised([&] { store.Close(); });
        EXPECT_EQ(r.Code, 20036);
        EXPECT_EQ(r.Message, "Index pages are not released - Native error: 20036");
        EXPECT_NE(store.TempPageFile(), nullptr);  // nothing released
        EXPECT_EQ(PageBytes(store, 2), Filled(2));
        RemoveAllPages(store);
        store.Close();
        EXPECT_EQ(store.TempPageFile(), nullptr);
        EXPECT_EQ(store.AllocatedPageCount(), 0);
        EXPECT_EQ(store.MemoryPageManager().DataPtrCount(), 0);
    }
    // Unlike Close, destruction has to cope with counted pages, including one added under 2 whose
    // changes were never applied.
    EXPECT_NO_THROW({
        TQR4TemporaryPageManager store(2);
        AddCommittedPages(store, 5);
        AddFilledPage(store, 2, 9);
    });
    EXPECT_EQ(Manager().TotalMemAllocated(), before);
}

TEST_F(TemporaryPageStoreTest, TheStreamFormHoldsTheInnerStoreTheMapTheCountsAndTheStream) {
    TQR4TemporaryPageManager store(2);
    AddCommittedPages(store, 4);
    qr4::TQR4MemoryStream stream;
    store.SaveToStream(stream);
    EXPECT_EQ(stream.Position(), stream.Size());
    const StoreBytes saved = StreamBytes(stream);
    // The inner store's part takes 35 + 50 * 4096 = 204835 bytes, followed by 33 bytes of map and
    // counts and two stream pages of 4096, which gives 213060.
    ASSERT_EQ(saved.size(), 213060u);
    const StoreBytes innerCounts = {0x32, 0, 0, 0, 0x01, 0, 0, 0};
    EXPECT_EQ(StoreBytes(saved.begin(), saved.begin() + 8), innerCounts);
    // Little-endian values: the map comes first, with 0x0F marking pages 0 to 3 as allocated. The
    // budget 2, the page size 4096 in two bytes and, in the last eight bytes, the stream length
    // 8192 follow among the counts.
    const StoreBytes fixed = {0x04, 0, 0, 0, 0x04, 0, 0, 0, 0x0F, 0x04, 0, 0,    0, 0x02, 0, 0,   0,
                              0x00, 0x10, 0, 0, 0x04, 0, 0, 0,    0,    0x20, 0, 0, 0,    0, 0, 0};
    EXPECT_EQ(StoreBytes(saved.begin() + 204835, saved.begin() + 204835 + 33), fixed);
    EXPECT_EQ(StoreBytes(saved.begin() + 204868, saved.begin() + 204868 + 4096), Filled(2));
    EXPECT_EQ(StoreBytes(saved.begin() + 204868 + 4096, saved.end()), Filled(3));

    // Placed after ten other bytes and followed by a marker, into a store of another budget.
    qr4::TQR4MemoryStream source;
    // The leading bytes show that loading starts at the current position rather than at zero, and
    // the marker shows that it stops exactly at the end of the saved form.
    StoreBytes framed(10, 0xEE);
    framed.insert(framed.end(), saved.begin(), saved.end());
    framed.insert(framed.end(), {'M', 'A', 'R', 'K'});
    FillStream(source, framed);
    source.SetPosition(10);
    // The budget of 1000 is replaced by the saved 2. Otherwise pages 2 and 3 would count as memory
    // pages and their contents would be looked for in the wrong place.
    TQR4TemporaryPageManager loaded(1000);
    loaded.LoadFromStream(source);
    EXPECT_EQ(source.Position(), static_cast<int64_t>(10 + saved.size()));
    EXPECT_EQ(loaded.MaxMemoryPageCount(), 2);
    EXPECT_EQ(loaded.AllocatedPageCount(), 4);
    EXPECT_EQ(loaded.PageCount(), 4);
    EXPECT_EQ(loaded.MemoryPageManager().PageCount(), 2);
    ASSERT_NE(loaded.TempPageFile(), nullptr);
    EXPECT_EQ(loaded.TempPageFile()->Size(), 8192);
    for (int32_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(loaded.IsPageAllocated(n));
        EXPECT_EQ(PageBytes(loaded, n), Filled(static_cast<uint8_t>(n)));
        TQR4Page* page = loaded.GetPage(1, n);
        EXPECT_EQ(page->OwnBuffer(), n >= 2);
        loaded.PutPage(page);
    }
    EXPECT_EQ(AddCommittedPages(loaded, 1), std::vector<int32_t>{4});
    RemoveAllPages(loaded);
    loaded.Close();
    RemoveAllPages(store);
    store.Close();
}

TEST_F(TemporaryPageStoreTest, AStreamItemThatCannotBeReadOrWrittenRaisesItsOwnCode) {
    TQR4TemporaryPageManager store(1);
    AddCommittedPages(store, 2);
    qr4::TQR4MemoryStream full;
    store.SaveToStream(full);
    const StoreBytes saved = StreamBytes(full);
    // The map before this point is eight bytes plus one byte of bits, since two pages fit in a
    // single byte.
    const int64_t fixedAt = 204835 + 8 + 1;
    struct Case {
        // The offset where an item starts, used both as the limit for writing and as the length of
        // the truncated input, so that item is the first to fail.
        int64_t at;
        int32_t writeCode;
        int32_t readCode;
    };
    const Case cases[] = {{0, 10362, 10369},           {35, 10368, 10375},
                          {204835, 10398, 10401},      {fixedAt, 11196, 11202},
                          {fixedAt + 4, 11197, 11203}, {fixedAt + 8, 11198, 11204},
                          {fixedAt + 10, 11199, 11205}, {fixedAt + 12, 11200, 11206},
                          {fixedAt + 16, 11201, 11207}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        LimitedStream limited(c.at);
        auto r = Raised([&] { store.SaveToStream(limited); });
        EXPECT_EQ(r.Code, c.writeCode);
        EXPECT_EQ(r.Message.rfind("Cannot write to stream. Position = ", 0), 0u) << r.Message;
        qr4::TQR4MemoryStream cut;
        FillStream(cut, StoreBytes(saved.begin(), saved.begin() + c.at));
        TQR4TemporaryPageManager target(1);
        r = Raised([&] { target.LoadFromStream(cut); });
        EXPECT_EQ(r.Code, c.readCode);
        EXPECT_EQ(r.Message.rfind("Cannot read from stream. Position = ", 0), 0u) << r.Message;
        // A failed load leaves the target without pages and without a temporary stream, even when
        // the failure comes after the inner store's part was read in full.
        EXPECT_EQ(target.AllocatedPageCount(), 0);
        EXPECT_EQ(target.MaxMemoryPageCount(), 1);
        EXPECT_EQ(target.TempPageFile(), nullptr);
    }
    RemoveAllPages(store);
    store.Close();
}

}  // namespace
