// The spill file of changed pages: slots store and load page images, given-back slots
// are used again before the file grows, a slot that was never stored is refused, and a
// file that cannot be made raises before any slot is taken.

#include "qrd/storage/pages/QRDPageSpill.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/os/File.h"
#include "platform/os/OSError.h"
#include "qrd/foundation/QRDExcept.h"

namespace {

using qrd::TQRDPageSpill;
using Bytes = std::vector<uint8_t>;

Bytes Image(int32_t size, uint32_t seed) {
    Bytes bytes(static_cast<size_t>(size));
    std::mt19937 random(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

template <class F>
int32_t RaisedCode(F&& f) {
    try {
        f();
    } catch (const qrd::EQRDException& e) {
        return e.NativeError;
    }
    return 0;
}

// Random stores, loads and releases against a map of what each taken slot holds; the
// file never holds more slots than were taken at once.
TEST(PageSpill, SlotsHoldWhatWasStoredAndAreUsedAgain) {
    for (const int32_t pageSize : {64, 4096, 16384}) {
        SCOPED_TRACE(pageSize);
        TQRDPageSpill spill(pageSize);
        EXPECT_EQ(spill.FileName(), "");
        std::map<int32_t, Bytes> model;
        std::mt19937 random(7);
        size_t most = 0;
        int32_t highest = -1;
        for (int step = 0; step < 600; ++step) {
            const uint32_t choice = random() % 3;
            if (choice == 0 || model.empty()) {
                const Bytes image = Image(pageSize, random());
                const int32_t slot = spill.Store(image.data());
                ASSERT_EQ(model.count(slot), 0u);
                model[slot] = image;
                most = std::max(most, model.size());
                highest = std::max(highest, slot);
            } else {
                auto it = model.begin();
                std::advance(it, static_cast<long>(random() % model.size()));
                Bytes back(static_cast<size_t>(pageSize));
                spill.Load(it->first, back.data());
                ASSERT_EQ(back, it->second);
                if (choice == 2) {
                    spill.Release(it->first);
                    model.erase(it);
                }
            }
            ASSERT_EQ(spill.SlotsInUse(), static_cast<int32_t>(model.size()));
        }
        EXPECT_EQ(highest + 1, static_cast<int32_t>(most));
        EXPECT_NE(spill.FileName(), "");
    }
}

TEST(PageSpill, ASlotNeverStoredIsRefusedAndTheFileGoesWithTheSpill) {
    std::string name;
    {
        TQRDPageSpill spill(64);
        Bytes back(64, 0xEE);
        EXPECT_EQ(RaisedCode([&] { spill.Load(0, back.data()); }), 11697);
        const Bytes image = Image(64, 1);
        EXPECT_EQ(spill.Store(image.data()), 0);
        EXPECT_EQ(RaisedCode([&] { spill.Load(1, back.data()); }), 11697);
        EXPECT_EQ(RaisedCode([&] { spill.Load(-1, back.data()); }), 11697);
        EXPECT_EQ(back, Bytes(64, 0xEE));
        spill.Release(5);  // unknown: ignored
        EXPECT_EQ(spill.SlotsInUse(), 1);
        spill.Release(0);
        spill.Release(0);  // twice: once
        EXPECT_EQ(spill.SlotsInUse(), 0);
        EXPECT_EQ(RaisedCode([&] { spill.Load(0, back.data()); }), 11697);
        EXPECT_EQ(spill.Store(image.data()), 0);
        EXPECT_EQ(spill.Store(image.data()), 1);
        name = spill.FileName();
        EXPECT_TRUE(platform::FileExists(name));
    }
    EXPECT_FALSE(platform::FileExists(name));
}

// Runs of images stored and loaded together, mixed with single stores and releases:
// a run takes the given-back slots first (last given back first) and then new slots
// one after another, as single stores would; a run of loads reads what each slot holds.
TEST(PageSpill, RunsStoreAndLoadAsSingleCallsWould) {
    for (const int32_t pageSize : {64, 4096}) {
        SCOPED_TRACE(pageSize);
        TQRDPageSpill spill(pageSize);
        TQRDPageSpill single(pageSize);  // the same calls one image at a time
        std::map<int32_t, Bytes> model;
        std::mt19937 random(5);
        for (int step = 0; step < 300; ++step) {
            const uint32_t choice = random() % 4;
            if (choice <= 1 || model.empty()) {
                const auto count = static_cast<int32_t>(1 + random() % 9);
                Bytes images;
                for (int32_t i = 0; i < count; ++i) {
                    const Bytes image = Image(pageSize, random());
                    images.insert(images.end(), image.begin(), image.end());
                }
                std::vector<int32_t> slots(static_cast<size_t>(count), -7);
                int32_t stored = -1;
                spill.StoreRun(images.data(), count, slots.data(), stored);
                ASSERT_EQ(stored, count);
                for (int32_t i = 0; i < count; ++i) {
                    const uint8_t* image = images.data() + static_cast<size_t>(i) * static_cast<size_t>(pageSize);
                    ASSERT_EQ(slots[static_cast<size_t>(i)], single.Store(image));
                    ASSERT_EQ(model.count(slots[static_cast<size_t>(i)]), 0u);
                    model[slots[static_cast<size_t>(i)]] = Bytes(image, image + pageSize);
                }
            } else if (choice == 2) {
                // Any slots, in any order, taken ones only: consecutive numbers among them
                // are read together.
                std::vector<int32_t> slots;
                for (const auto& entry : model)
                    if (random() % 2 == 0) slots.push_back(entry.first);
                if (random() % 2 == 0) std::reverse(slots.begin(), slots.end());
                std::vector<Bytes> back(slots.size(), Bytes(static_cast<size_t>(pageSize)));
                std::vector<uint8_t*> buffers;
                for (Bytes& b : back) buffers.push_back(b.data());
                int32_t loaded = -1;
                spill.LoadRun(slots.data(), buffers.data(), static_cast<int32_t>(slots.size()), loaded);
                ASSERT_EQ(loaded, static_cast<int32_t>(slots.size()));
                for (size_t i = 0; i < slots.size(); ++i) ASSERT_EQ(back[i], model[slots[i]]) << slots[i];
            } else {
                auto it = model.begin();
                std::advance(it, static_cast<long>(random() % model.size()));
                spill.Release(it->first);
                single.Release(it->first);
                model.erase(it);
            }
            ASSERT_EQ(spill.SlotsInUse(), static_cast<int32_t>(model.size()));
        }
    }
}

// A run of loads stops at the first slot a single load refuses (a slot not taken, or
// one the file no longer holds whole): the slots before it are read, the error is that
// slot's, and the buffers after it are left as they were.
TEST(PageSpill, ARunOfLoadsRaisesAtTheFirstRefusedSlot) {
    constexpr int32_t PageSize = 64;
    TQRDPageSpill spill(PageSize);
    Bytes images;
    for (uint32_t i = 0; i < 8; ++i) {
        const Bytes image = Image(PageSize, 100 + i);
        images.insert(images.end(), image.begin(), image.end());
    }
    std::vector<int32_t> taken(8);
    int32_t stored = 0;
    spill.StoreRun(images.data(), 8, taken.data(), stored);
    ASSERT_EQ(stored, 8);
    for (int32_t i = 0; i < 8; ++i) ASSERT_EQ(taken[static_cast<size_t>(i)], i);
    const auto imageOf = [&](int32_t Slot) {
        const auto at = images.begin() + static_cast<std::ptrdiff_t>(Slot) * PageSize;
        return Bytes(at, at + PageSize);
    };
    struct Case {
        const char* What;
        std::vector<int32_t> Slots;
        int32_t Loaded;
    };
    spill.Release(5);
    const Case cases[] = {
        {"a given-back slot inside a run of numbers", {2, 3, 4, 5, 6}, 3},
        {"a number past the file", {6, 7, 8}, 2},
        {"a negative number first", {-1, 0, 1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<Bytes> back(c.Slots.size(), Bytes(PageSize, 0xEE));
        std::vector<uint8_t*> buffers;
        for (Bytes& b : back) buffers.push_back(b.data());
        int32_t loaded = -1;
        const auto count = static_cast<int32_t>(c.Slots.size());
        EXPECT_EQ(RaisedCode([&] { spill.LoadRun(c.Slots.data(), buffers.data(), count, loaded); }), 11697);
        EXPECT_EQ(loaded, c.Loaded);
        for (int32_t i = 0; i < c.Loaded; ++i)
            EXPECT_EQ(back[static_cast<size_t>(i)], imageOf(c.Slots[static_cast<size_t>(i)]));
        for (size_t i = static_cast<size_t>(c.Loaded); i < back.size(); ++i) EXPECT_EQ(back[i], Bytes(PageSize, 0xEE));
    }
    // The file cut short inside slot 4: slots 0 to 3 still read, slot 4 is refused.
    ASSERT_EQ(::truncate(spill.FileName().c_str(), 4 * PageSize + PageSize / 2), 0);
    const std::vector<int32_t> slots = {0, 1, 2, 3, 4};
    std::vector<Bytes> back(slots.size(), Bytes(PageSize, 0xEE));
    std::vector<uint8_t*> buffers;
    for (Bytes& b : back) buffers.push_back(b.data());
    int32_t loaded = -1;
    EXPECT_EQ(RaisedCode([&] { spill.LoadRun(slots.data(), buffers.data(), 5, loaded); }), 11697);
    EXPECT_EQ(loaded, 4);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(back[static_cast<size_t>(i)], imageOf(i));
    // Every slot is still taken: a failed load gives nothing back.
    EXPECT_EQ(spill.SlotsInUse(), 7);
}

TEST(PageSpill, AFileThatCannotBeMadeRaisesAndTakesNoSlot) {
    const char* former = ::getenv("TMPDIR");
    const std::optional<std::string> saved = former != nullptr ? std::optional<std::string>(former) : std::nullopt;
    ::setenv("TMPDIR", "/nonexistent-folder-of-the-tests", 1);
    TQRDPageSpill spill(64);
    const Bytes image = Image(64, 2);
    EXPECT_THROW(spill.Store(image.data()), platform::EOSError);
    EXPECT_EQ(spill.SlotsInUse(), 0);
    Bytes images = image;
    images.insert(images.end(), image.begin(), image.end());
    int32_t slots[2] = {-7, -7};
    int32_t stored = -1;
    EXPECT_THROW(spill.StoreRun(images.data(), 2, slots, stored), platform::EOSError);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(spill.SlotsInUse(), 0);
    EXPECT_EQ(spill.FileName(), "");
    if (saved)
        ::setenv("TMPDIR", saved->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
