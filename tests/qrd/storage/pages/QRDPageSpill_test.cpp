// The spill file of changed pages: slots store and load page images, given-back slots
// are used again before the file grows, a slot that was never stored is refused, and a
// file that cannot be made raises before any slot is taken.

#include "qrd/storage/pages/QRDPageSpill.h"

#include <gtest/gtest.h>
#include <stdlib.h>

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

TEST(PageSpill, AFileThatCannotBeMadeRaisesAndTakesNoSlot) {
    const char* former = ::getenv("TMPDIR");
    const std::optional<std::string> saved = former != nullptr ? std::optional<std::string>(former) : std::nullopt;
    ::setenv("TMPDIR", "/nonexistent-folder-of-the-tests", 1);
    TQRDPageSpill spill(64);
    const Bytes image = Image(64, 2);
    EXPECT_THROW(spill.Store(image.data()), platform::EOSError);
    EXPECT_EQ(spill.SlotsInUse(), 0);
    EXPECT_EQ(spill.FileName(), "");
    if (saved)
        ::setenv("TMPDIR", saved->c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

}  // namespace
