// The store of clean page images: it hands back the image kept for a page with its
// state, lets the least recently kept image go first (answering its buffer), keeps one
// image per page, and forgets single pages, the pages from a number on, or all.

#include "qr4/storage/pages/QR4CleanPageStore.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "qr4/foundation/QR4Memory.h"
#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace {

using qr4::TQR4CleanPageStore;

constexpr int32_t kPageSize = 64;

class CleanPageStoreTest : public qr4::test_support::WithMemoryManager {
protected:
    // A buffer from the memory manager whose bytes all hold Mark.
    static uint8_t* Buffer(uint8_t Mark) {
        auto* buffer = static_cast<uint8_t*>(qr4::MemoryManager->GetMem(kPageSize));
        std::memset(buffer, Mark, kPageSize);
        return buffer;
    }
    static TQR4CleanPageStore::TImage Image(int32_t PageNo) {
        return {PageNo, static_cast<uint32_t>(PageNo * 1000), PageNo % 2 == 0 ? qr4::dbstData : qr4::dbstTableList,
                Buffer(static_cast<uint8_t>(PageNo))};
    }
    // The pages whose images the store holds, asked one by one among 0..9 (each taken
    // and kept again, so the order of leaving is the same afterwards for all of them).
    static std::vector<int32_t> Held(TQR4CleanPageStore& Store) {
        std::vector<int32_t> held;
        std::vector<TQR4CleanPageStore::TImage> taken;
        for (int32_t pageNo = 0; pageNo < 10; ++pageNo) {
            TQR4CleanPageStore::TImage image;
            if (!Store.Take(pageNo, image)) continue;
            EXPECT_EQ(image.PageNo, pageNo);
            EXPECT_EQ(image.State, static_cast<uint32_t>(pageNo * 1000));
            EXPECT_EQ(image.StateType, pageNo % 2 == 0 ? qr4::dbstData : qr4::dbstTableList);
            EXPECT_EQ(image.Buffer[kPageSize - 1], static_cast<uint8_t>(pageNo));
            held.push_back(pageNo);
            taken.push_back(image);
        }
        for (const auto& image : taken) EXPECT_EQ(Store.Keep(image), nullptr);
        return held;
    }
    // The random mix of ARandomMixAnswersAsAListInTheOrderOfKeeping.
    static void RunRandomMix(int32_t Capacity, int32_t Pages);
};

TEST_F(CleanPageStoreTest, ImagesComeBackUntilTheyLeaveOrAreForgotten) {
    struct Case {
        const char* Name;
        std::function<void(TQR4CleanPageStore&)> Step;  // after pages 1, 2 and 3 are kept
        std::vector<int32_t> Held;
    };
    const std::vector<Case> cases = {
        {"kept", [](TQR4CleanPageStore&) {}, {1, 2, 3}},
        {"the oldest leaves for a new page",
         [](TQR4CleanPageStore& s) {
             uint8_t* left = s.Keep(Image(4));
             ASSERT_NE(left, nullptr);
             EXPECT_EQ(left[0], 1);
             TQR4CleanPageStore::FreeBuffer(left, kPageSize);
         },
         {2, 3, 4}},
        {"pages kept together, as one by one",
         [](TQR4CleanPageStore& s) {
             const TQR4CleanPageStore::TImage images[] = {Image(5), Image(2)};
             uint8_t* left[2] = {};
             s.KeepMany(images, 2, left);
             ASSERT_NE(left[0], nullptr);
             ASSERT_NE(left[1], nullptr);
             EXPECT_EQ(left[0][0], 1);
             EXPECT_EQ(left[1][0], 2);
             for (uint8_t* buffer : left) TQR4CleanPageStore::FreeBuffer(buffer, kPageSize);
         },
         {2, 3, 5}},
        {"a page taken and kept again is the newest",
         [](TQR4CleanPageStore& s) {
             TQR4CleanPageStore::TImage image;
             ASSERT_TRUE(s.Take(1, image));
             EXPECT_EQ(s.Keep(image), nullptr);
             TQR4CleanPageStore::FreeBuffer(s.Keep(Image(5)), kPageSize);
         },
         {1, 3, 5}},
        {"a second image of a page replaces the first",
         [](TQR4CleanPageStore& s) {
             uint8_t* left = s.Keep(Image(2));
             ASSERT_NE(left, nullptr);
             EXPECT_EQ(left[0], 2);
             TQR4CleanPageStore::FreeBuffer(left, kPageSize);
             EXPECT_EQ(s.Count(), 3);
         },
         {1, 2, 3}},
        {"taken", [](TQR4CleanPageStore& s) {
             TQR4CleanPageStore::TImage image;
             ASSERT_TRUE(s.Take(2, image));
             EXPECT_FALSE(s.Take(2, image));
             TQR4CleanPageStore::FreeBuffer(image.Buffer, kPageSize);
         },
         {1, 3}},
        {"one forgotten", [](TQR4CleanPageStore& s) { s.Forget(2); s.Forget(7); }, {1, 3}},
        {"forgotten from a number on", [](TQR4CleanPageStore& s) { s.ForgetFrom(2); }, {1}},
        {"all forgotten", [](TQR4CleanPageStore& s) { s.Clear(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4CleanPageStore store(kPageSize, 3);
        for (int32_t pageNo : {1, 2, 3}) EXPECT_EQ(store.Keep(Image(pageNo)), nullptr);
        c.Step(store);
        uint32_t held = 0;
        for (int32_t pageNo : c.Held) held |= uint32_t{1} << (pageNo - 1);
        EXPECT_EQ(store.HeldAmong(1, 8), held);
        EXPECT_EQ(store.HeldAmong(2, 2), (held >> 1) & 3u);
        EXPECT_EQ(Held(store), c.Held);
        EXPECT_EQ(store.Count(), static_cast<int32_t>(c.Held.size()));
    }
}

TEST_F(CleanPageStoreTest, AStoreWithoutRoomKeepsNothing) {
    TQR4CleanPageStore store(kPageSize, 0);
    const TQR4CleanPageStore::TImage image = Image(1);
    EXPECT_EQ(store.Keep(image), image.Buffer);
    EXPECT_EQ(store.Count(), 0);
    TQR4CleanPageStore::FreeBuffer(image.Buffer, kPageSize);
}

// Many pages through a store in a random mix of keeping, taking and forgetting: the store
// answers as a plain list in the order of keeping does (which image leaves, which page is
// held), also when many pages share the store's look-up cells, when its few cells are
// nearly all taken and moved back at every removal, and when few of the pages fit.
TEST_F(CleanPageStoreTest, ARandomMixAnswersAsAListInTheOrderOfKeeping) {
    struct Case {
        const char* Name;
        int32_t Capacity;
        int32_t Pages;  // page numbers 0 .. Pages - 1
    };
    const Case cases[] = {
        {"many pages share cells", 64, 200},
        {"nearly every page held", 64, 70},
        {"a tiny store", 1, 5},
        {"few of the pages fit", 16, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        RunRandomMix(c.Capacity, c.Pages);
    }
}

void CleanPageStoreTest::RunRandomMix(int32_t Capacity, int32_t Pages) {
    const int32_t kCapacity = Capacity;
    TQR4CleanPageStore store(kPageSize, kCapacity);
    std::vector<TQR4CleanPageStore::TImage> order;  // oldest first
    const auto held = [&](int32_t pageNo) {
        return std::find_if(order.begin(), order.end(), [&](const auto& image) { return image.PageNo == pageNo; });
    };
    std::mt19937 random(28);
    for (int32_t step = 0; step < 20000; ++step) {
        const int32_t pageNo = static_cast<int32_t>(random() % static_cast<uint32_t>(Pages));
        const uint32_t what = random() % 100;
        if (what < 60) {
            const TQR4CleanPageStore::TImage image = Image(pageNo);
            uint8_t* expected = nullptr;
            if (auto found = held(pageNo); found != order.end()) {
                expected = found->Buffer;
                order.erase(found);
            } else if (static_cast<int32_t>(order.size()) == kCapacity) {
                expected = order.front().Buffer;
                order.erase(order.begin());
            }
            order.push_back(image);
            uint8_t* left = store.Keep(image);
            ASSERT_EQ(left, expected) << "step " << step;
            TQR4CleanPageStore::FreeBuffer(left, kPageSize);
        } else if (what < 95) {
            TQR4CleanPageStore::TImage image;
            const auto found = held(pageNo);
            ASSERT_EQ(store.Take(pageNo, image), found != order.end()) << "step " << step;
            if (found == order.end()) continue;
            EXPECT_EQ(image.Buffer, found->Buffer);
            EXPECT_EQ(image.State, found->State);
            order.erase(found);
            TQR4CleanPageStore::FreeBuffer(image.Buffer, kPageSize);
        } else if (what < 99) {
            store.Forget(pageNo);
            if (auto found = held(pageNo); found != order.end()) order.erase(found);
        } else {
            const int32_t from = Pages / 2 + pageNo / 2;
            store.ForgetFrom(from);
            std::erase_if(order, [&](const auto& image) { return image.PageNo >= from; });
        }
        ASSERT_EQ(store.Count(), static_cast<int32_t>(order.size())) << "step " << step;
    }
    for (const auto& image : order) {
        TQR4CleanPageStore::TImage taken;
        ASSERT_TRUE(store.Take(image.PageNo, taken));
        EXPECT_EQ(taken.Buffer, image.Buffer);
        TQR4CleanPageStore::FreeBuffer(taken.Buffer, kPageSize);
    }
    EXPECT_EQ(store.Count(), 0);
}

}  // namespace
