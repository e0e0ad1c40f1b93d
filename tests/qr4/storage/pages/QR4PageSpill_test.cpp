// The spill file of changed pages: slots store and load page images, given-back slots
// are used again before the file grows, and a slot that was never stored is refused.

#include "qr4/storage/pages/QR4PageSpill.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "tests/qr4/foundation/ContainersTestSupport.h"

namespace {

using qr4::TQR4PageSpill;
using qr4::test_support::Raised;
using Bytes = std::vector<uint8_t>;

class PageSpillTest : public qr4::test_support::WithMemoryManager {};

Bytes Image(int32_t size, uint32_t seed) {
    Bytes bytes(static_cast<size_t>(size));
    std::mt19937 random(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

// Random stores, loads and releases against a map of what each taken slot holds;
// the file never holds more slots than were taken at once.
TEST_F(PageSpillTest, SlotsHoldWhatWasStoredAndAreUsedAgain) {
    // A coder that changes every byte, so that a missing or doubled decode shows.
    int coded = 0;
    const TQR4PageSpill::TCoder flip = [&](uint8_t* buffer, int32_t count) {
        ++coded;
        for (int32_t i = 0; i < count; ++i) buffer[i] ^= static_cast<uint8_t>(0x5A + i);
    };
    for (const int32_t pageSize : {64, 4096, 16384}) {
        SCOPED_TRACE(pageSize);
        TQR4PageSpill spill(pageSize, pageSize == 4096 ? flip : nullptr, pageSize == 4096 ? flip : nullptr);
        std::map<int32_t, Bytes> model;
        std::mt19937 random(7);
        size_t most = 0;
        std::vector<int32_t> seen;
        for (int step = 0; step < 600; ++step) {
            const uint32_t choice = random() % 3;
            if (choice == 0 || model.empty()) {
                const Bytes image = Image(pageSize, random());
                const int32_t slot = spill.Store(image.data());
                ASSERT_EQ(model.count(slot), 0u);
                model[slot] = image;
                most = std::max(most, model.size());
                seen.push_back(slot);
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
        EXPECT_EQ(*std::max_element(seen.begin(), seen.end()) + 1, static_cast<int32_t>(most));
        EXPECT_EQ(coded > 0, pageSize >= 4096);
    }
}

TEST_F(PageSpillTest, ASlotNeverStoredIsRefused) {
    TQR4PageSpill spill(64);
    Bytes back(64, 0xEE);
    EXPECT_EQ(Raised([&] { spill.Load(0, back.data()); }).Code, 11697);
    const Bytes image = Image(64, 1);
    EXPECT_EQ(spill.Store(image.data()), 0);
    EXPECT_EQ(Raised([&] { spill.Load(1, back.data()); }).Code, 11697);
    EXPECT_EQ(Raised([&] { spill.Load(-1, back.data()); }).Code, 11697);
    EXPECT_EQ(back, Bytes(64, 0xEE));
    spill.Release(5);  // unknown: ignored
    EXPECT_EQ(spill.SlotsInUse(), 1);
    spill.Release(0);
    spill.Release(0);  // twice: once
    EXPECT_EQ(spill.SlotsInUse(), 0);
    EXPECT_EQ(Raised([&] { spill.Load(0, back.data()); }).Code, 11697);
    EXPECT_EQ(spill.Store(image.data()), 0);
    EXPECT_EQ(spill.Store(image.data()), 1);
}

}  // namespace
