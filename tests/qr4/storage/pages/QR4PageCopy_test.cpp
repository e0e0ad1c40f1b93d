// Copies of pages kept between gets: when a copy is taken, and every change of the page
// cache after which it no longer answers for a get.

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

TEST_F(PageCopyTest, ACopyAnswersOnlyWhileTheCacheShowsTheSameBytes) {
    const struct {
        const char* Name;
        std::function<void()> Event;
        bool Holds;
    } cases[] = {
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
        GetThrough(copy, 0);
        GetThrough(copy, 0);
        ASSERT_NE(Current(copy), nullptr);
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

}  // namespace
