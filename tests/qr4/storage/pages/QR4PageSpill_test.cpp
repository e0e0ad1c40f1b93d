// The spill file of changed pages: slots store and load page images, given-back slots
// are used again before the file grows, and a slot that was never stored is refused.

#include "qr4/storage/pages/QR4PageSpill.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdint>
#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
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

// Images stored together while no slot was given back, and a single image, take the slots
// that storing each in turn would take and load back the same (coded or not), in one
// transfer for each 64.
TEST_F(PageSpillTest, ImagesStoredTogetherActAsStoredOneByOne) {
    struct Case {
        const char* Name;
        bool Coded;
        int32_t Before;    // images stored one by one first
        int32_t Released;  // of those, the last ones given back
        int32_t Count;     // then stored together
        int64_t Transfers;  // of the stores together
    };
    const Case cases[] = {
        {"a new file", false, 0, 0, 100, 2},
        {"one image", false, 0, 0, 1, 1},
        {"one image, slots given back first", false, 5, 3, 1, 1},
        {"coded images", true, 0, 0, 10, 1},
        {"coded images after others", true, 4, 0, 70, 2},
    };
    const TQR4PageSpill::TCoder flip = [](uint8_t* buffer, int32_t count) {
        for (int32_t i = 0; i < count; ++i) buffer[i] ^= 0xA5;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4PageSpill together(4096, c.Coded ? flip : nullptr, c.Coded ? flip : nullptr);
        TQR4PageSpill oneByOne(4096, c.Coded ? flip : nullptr, c.Coded ? flip : nullptr);
        std::vector<Bytes> images;
        for (int32_t i = 0; i < c.Before + c.Count; ++i) images.push_back(Image(4096, static_cast<uint32_t>(i + 1)));
        for (TQR4PageSpill* spill : {&together, &oneByOne}) {
            for (int32_t i = 0; i < c.Before; ++i) spill->Store(images[static_cast<size_t>(i)].data());
            for (int32_t i = c.Before - c.Released; i < c.Before; ++i) spill->Release(i);
        }
        std::vector<const uint8_t*> buffers;
        for (int32_t i = c.Before; i < c.Before + c.Count; ++i) buffers.push_back(images[static_cast<size_t>(i)].data());
        std::vector<int32_t> slots(static_cast<size_t>(c.Count), -1);
        int32_t stored = -1;
        const int64_t transfers = together.WriteTransfers();
        together.StoreMany(buffers.data(), c.Count, slots.data(), stored);
        EXPECT_EQ(together.WriteTransfers() - transfers, c.Transfers);
        EXPECT_EQ(stored, c.Count);
        for (int32_t i = 0; i < c.Count; ++i) {
            EXPECT_EQ(slots[static_cast<size_t>(i)], oneByOne.Store(buffers[static_cast<size_t>(i)])) << i;
            Bytes back(4096);
            together.Load(slots[static_cast<size_t>(i)], back.data());
            EXPECT_EQ(back, images[static_cast<size_t>(c.Before + i)]) << i;
        }
        EXPECT_EQ(together.SlotsInUse(), oneByOne.SlotsInUse());
    }
}

// Images stored together once slots were given back take the longest runs of them first
// (the lower of equal ones first; a run that holds them all counts as long as they are
// many), those left go after the file's last slot; in slot order,
// the slots that follow one another in one transfer. They load back as stored (coded or
// not), and the slots given back that were not taken come next for Store, the last given
// back first.
TEST_F(PageSpillTest, ImagesStoredTogetherTakeTheLongestRunsGivenBackFirst) {
    struct Case {
        const char* Name;
        bool Coded;
        int32_t Before;                  // images stored one by one first
        std::vector<int32_t> GivenBack;  // of those, given back in this order
        std::vector<int32_t> Slots;      // of the images then stored together
        int64_t Transfers;               // of the store together
        int32_t NextStore;               // the slot of a Store after it
    };
    const Case cases[] = {
        {"nothing given back", false, 3, {}, {3, 4, 5, 6, 7}, 1, 8},
        {"fewer given back than images: all, then after the last slot", false, 5, {1, 3, 4}, {1, 3, 4, 5}, 2, 6},
        {"runs of one length: the lower first", false, 10, {0, 1, 2, 4, 5, 6, 8}, {0, 1, 2, 4}, 2, 8},
        {"a run longer than the images: its first slots", false, 12, {1, 2, 4, 5, 6, 7, 8, 9}, {4, 5, 6}, 1, 9},
        {"runs that hold them all: the lowest", false, 12, {1, 2, 3, 4, 6, 7, 8, 9, 10, 11}, {1, 2, 3}, 1, 11},
        {"the longest runs", false, 12, {0, 2, 3, 5, 6, 7, 8, 10, 11}, {2, 5, 6, 7, 8}, 2, 11},
        {"coded, the longest runs", true, 12, {0, 2, 3, 5, 6, 7, 8, 10, 11}, {2, 5, 6, 7, 8}, 2, 11},
        {"runs of two: the lower ones", false, 16, {15, 14, 0, 1, 3, 4, 6, 7, 9, 11, 12},
         {0, 1, 3, 4}, 2, 12},
    };
    const TQR4PageSpill::TCoder flip = [](uint8_t* buffer, int32_t count) {
        for (int32_t i = 0; i < count; ++i) buffer[i] ^= 0x69;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4PageSpill spill(4096, c.Coded ? flip : nullptr, c.Coded ? flip : nullptr);
        for (int32_t i = 0; i < c.Before; ++i) spill.Store(Image(4096, static_cast<uint32_t>(i + 1)).data());
        for (const int32_t slot : c.GivenBack) spill.Release(slot);
        const auto count = static_cast<int32_t>(c.Slots.size());
        std::vector<Bytes> images;
        std::vector<const uint8_t*> buffers;
        for (int32_t i = 0; i < count; ++i) images.push_back(Image(4096, static_cast<uint32_t>(100 + i)));
        for (const Bytes& image : images) buffers.push_back(image.data());
        std::vector<int32_t> slots(static_cast<size_t>(count), -1);
        int32_t stored = -1;
        const int64_t transfers = spill.WriteTransfers();
        spill.StoreMany(buffers.data(), count, slots.data(), stored);
        EXPECT_EQ(stored, count);
        EXPECT_EQ(slots, c.Slots);
        EXPECT_EQ(spill.WriteTransfers() - transfers, c.Transfers);
        EXPECT_EQ(spill.SlotsInUse(), c.Before - static_cast<int32_t>(c.GivenBack.size()) + count);
        for (int32_t i = 0; i < count; ++i) {
            Bytes back(4096);
            spill.Load(slots[static_cast<size_t>(i)], back.data());
            EXPECT_EQ(back, images[static_cast<size_t>(i)]) << i;
        }
        EXPECT_EQ(spill.Store(images[0].data()), c.NextStore);
    }
}

// Slots loaded together answer what loading each in turn answers (coded or not); slots
// that follow one another come in one transfer for each 64, others one at a time, and a
// slot that cannot be loaded ends the loads with its error after those before it.
TEST_F(PageSpillTest, SlotsLoadedTogetherActAsLoadedOneByOne) {
    struct Case {
        const char* Name;
        bool Coded;
        std::vector<int32_t> Slots;
        int64_t Transfers;
        int32_t Loaded;  // before the error, -1: no error
    };
    std::vector<int32_t> all(100);
    for (int32_t i = 0; i < 100; ++i) all[static_cast<size_t>(i)] = i;
    const Case cases[] = {
        {"all slots in order", false, all, 2, -1},
        {"coded", true, {3, 4, 5, 6}, 1, -1},
        {"runs and single slots", false, {7, 8, 20, 9, 10, 11, 40}, 4, -1},
        {"one slot", true, {42}, 1, -1},
        {"a slot given back in a run", false, {10, 11, 12, 13, 14}, 3, 2},
        {"a slot past the file", false, {98, 99, 100}, 3, 2},
    };
    const TQR4PageSpill::TCoder flip = [](uint8_t* buffer, int32_t count) {
        for (int32_t i = 0; i < count; ++i) buffer[i] ^= static_cast<uint8_t>(0x3C + i);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4PageSpill spill(4096, c.Coded ? flip : nullptr, c.Coded ? flip : nullptr);
        std::vector<Bytes> images;
        for (int32_t i = 0; i < 100; ++i) {
            images.push_back(Image(4096, static_cast<uint32_t>(i + 11)));
            ASSERT_EQ(spill.Store(images.back().data()), i);
        }
        if (c.Loaded >= 0) spill.Release(12);
        std::vector<Bytes> back(c.Slots.size(), Bytes(4096, 0xEE));
        std::vector<uint8_t*> buffers;
        for (Bytes& b : back) buffers.push_back(b.data());
        const int64_t transfers = spill.ReadTransfers();
        int32_t loaded = -1;
        const auto raised = Raised([&] {
            spill.LoadMany(c.Slots.data(), buffers.data(), static_cast<int32_t>(c.Slots.size()), loaded);
        });
        if (c.Loaded < 0) {
            EXPECT_EQ(raised.Code, 0);
            EXPECT_EQ(loaded, static_cast<int32_t>(c.Slots.size()));
            EXPECT_EQ(spill.ReadTransfers() - transfers, c.Transfers);
        } else {
            EXPECT_EQ(raised.Code, 11697);
            EXPECT_EQ(loaded, c.Loaded);
        }
        const size_t good = c.Loaded < 0 ? c.Slots.size() : static_cast<size_t>(c.Loaded);
        for (size_t i = 0; i < good; ++i)
            EXPECT_EQ(back[i], images[static_cast<size_t>(c.Slots[i])]) << i;
        EXPECT_EQ(spill.SlotsInUse(), c.Loaded < 0 ? 100 : 99);
    }
}

// The files the process has open.
std::set<std::string> OpenFiles() {
    std::set<std::string> open;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return open;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char target[4096];
        const ssize_t size = readlink((std::string("/proc/self/fd/") + entry->d_name).c_str(), target, sizeof target);
        if (size > 0 && target[0] == '/') open.insert(std::string(target, static_cast<size_t>(size)));
    }
    closedir(dir);
    return open;
}

// A load reads the taken slots that follow its own in the same transfer and keeps them as
// the file holds them; later loads of them answer without reading, until they are written
// again or given back. A slot given back, the file's end and a short read end a run; the
// least recently used run is replaced; a failing read tells what it told.
TEST_F(PageSpillTest, LoadsAnswerKeptSlotsAsTheFileHoldsThem) {
    enum class Op { Load, Refused, Release, Store, StoreTogether, Cut };
    struct Step {
        Op What;
        int32_t Slot;  // Cut: the file's new size in pages
    };
    struct Case {
        const char* Name;
        bool Coded;
        int32_t Stored;  // images stored first, in slots 0 on
        std::vector<Step> Steps;
        int64_t Transfers;  // reads of all the steps (a failing load reads twice)
    };
    const Case cases[] = {
        {"slots loaded from a kept run", false, 8,
         {{Op::Load, 0}, {Op::Load, 2}, {Op::Load, 1}, {Op::Load, 3}, {Op::Load, 0}, {Op::Load, 4}}, 2},
        {"coded, from a kept run", true, 8, {{Op::Load, 4}, {Op::Load, 7}, {Op::Load, 5}, {Op::Load, 6}}, 1},
        {"a slot given back and stored again after its run was read", false, 8,
         {{Op::Load, 0}, {Op::Release, 2}, {Op::Store, 2}, {Op::Load, 2}, {Op::Load, 3}}, 2},
        {"coded, stored again together", true, 8,
         {{Op::Load, 4}, {Op::Release, 5}, {Op::Release, 6}, {Op::StoreTogether, 5}, {Op::Load, 5}, {Op::Load, 6},
          {Op::Load, 7}},
         2},
        {"a slot given back after its run was read is refused", false, 8,
         {{Op::Load, 0}, {Op::Release, 1}, {Op::Refused, 1}, {Op::Load, 2}}, 1},
        {"a slot given back before its run was read", false, 8,
         {{Op::Release, 1}, {Op::Load, 0}, {Op::Refused, 1}, {Op::Store, 1}, {Op::Load, 1}}, 2},
        {"a run ends at a slot given back", false, 8,
         {{Op::Release, 2}, {Op::Load, 0}, {Op::Load, 1}, {Op::Load, 3}, {Op::Load, 6}}, 2},
        {"runs at the file's end", false, 6,
         {{Op::Load, 4}, {Op::Load, 5}, {Op::Load, 3}, {Op::Load, 4}}, 2},
        {"the last slot alone", true, 6, {{Op::Load, 5}, {Op::Load, 5}}, 2},
        {"a short read keeps the whole images", false, 8,
         {{Op::Cut, 2}, {Op::Load, 0}, {Op::Load, 1}, {Op::Refused, 2}}, 3},
        {"a short read of the slot itself", true, 8, {{Op::Cut, 4}, {Op::Refused, 5}, {Op::Refused, 4}}, 4},
        {"kept runs are replaced least recently used first", false, 200,
         {{Op::Load, 0}, {Op::Load, 4}, {Op::Load, 8}, {Op::Load, 12}, {Op::Load, 16}, {Op::Load, 20},
          {Op::Load, 24}, {Op::Load, 28}, {Op::Load, 32}, {Op::Load, 36}, {Op::Load, 40}, {Op::Load, 44},
          {Op::Load, 48}, {Op::Load, 52}, {Op::Load, 56}, {Op::Load, 60}, {Op::Load, 1}, {Op::Load, 64},
          {Op::Load, 1}, {Op::Load, 5}},
         18},
    };
    const TQR4PageSpill::TCoder flip = [](uint8_t* buffer, int32_t count) {
        for (int32_t i = 0; i < count; ++i) buffer[i] ^= static_cast<uint8_t>(0x27 + i);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::set<std::string> before = OpenFiles();
        TQR4PageSpill spill(4096, c.Coded ? flip : nullptr, c.Coded ? flip : nullptr);
        ASSERT_EQ(spill.KeptRunLength(), 4);
        std::map<int32_t, Bytes> model;
        for (int32_t i = 0; i < c.Stored; ++i) {
            model[i] = Image(4096, static_cast<uint32_t>(i + 31));
            ASSERT_EQ(spill.Store(model[i].data()), i);
        }
        std::string file;
        for (const std::string& name : OpenFiles())
            if (before.count(name) == 0) file = name;
        ASSERT_FALSE(file.empty());
        const int64_t transfers = spill.ReadTransfers();
        uint32_t seed = 500;
        for (size_t i = 0; i < c.Steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& step = c.Steps[i];
            Bytes back(4096, 0xEE);
            switch (step.What) {
            case Op::Load:
                spill.Load(step.Slot, back.data());
                EXPECT_EQ(back, model[step.Slot]);
                break;
            case Op::Refused:
                EXPECT_EQ(Raised([&] { spill.Load(step.Slot, back.data()); }).Code, 11697);
                break;
            case Op::Release:
                spill.Release(step.Slot);
                model.erase(step.Slot);
                break;
            case Op::Store: {
                const Bytes image = Image(4096, ++seed);
                ASSERT_EQ(spill.Store(image.data()), step.Slot);
                model[step.Slot] = image;
                break;
            }
            case Op::StoreTogether: {
                const Bytes images[2] = {Image(4096, ++seed), Image(4096, ++seed)};
                const uint8_t* buffers[2] = {images[0].data(), images[1].data()};
                int32_t slots[2] = {-1, -1};
                int32_t stored = -1;
                spill.StoreMany(buffers, 2, slots, stored);
                ASSERT_EQ(stored, 2);
                ASSERT_EQ(slots[0], step.Slot);
                ASSERT_EQ(slots[1], step.Slot + 1);
                model[slots[0]] = images[0];
                model[slots[1]] = images[1];
                break;
            }
            case Op::Cut:
                ASSERT_EQ(truncate(file.c_str(), off_t{step.Slot} * 4096 + 100), 0);
                break;
            }
        }
        EXPECT_EQ(spill.ReadTransfers() - transfers, c.Transfers);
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

// A spill told whether its coders change the bytes: while they do not, images go out and
// come back as they are, the coders never called, as a spill without coders stores and
// loads them (same slots, same transfers); while they do, as before. The file holds what
// the coder made of an image only when it was stored while coding, so an image stored in
// one state and loaded in the other comes back flipped once.
TEST_F(PageSpillTest, ImagesGoAsTheyAreWhileTheCodersChangeNothing) {
    struct Case {
        const char* Name;
        int32_t Count;     // images, stored together (one: by Store)
        bool StoreCoded;   // the answer while they are stored
        bool LoadCoded;    // the answer while they are loaded
    };
    const Case cases[] = {
        {"one image, plain", 1, false, false},
        {"one image, coded", 1, true, true},
        {"many images, plain", 70, false, false},
        {"many images, coded", 70, true, true},
        {"stored plain, loaded while coding", 70, false, true},
        {"stored coded, loaded plain", 70, true, false},
        {"one image stored plain, loaded while coding", 1, false, true},
    };
    int calls = 0;
    const TQR4PageSpill::TCoder flip = [&](uint8_t* buffer, int32_t count) {
        ++calls;
        for (int32_t i = 0; i < count; ++i) buffer[i] ^= static_cast<uint8_t>(0x3C + i);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        bool codes = c.StoreCoded;
        TQR4PageSpill told(4096, flip, flip, [&] { return codes; });
        TQR4PageSpill plain(4096);
        std::vector<Bytes> images;
        std::vector<const uint8_t*> buffers;
        for (int32_t i = 0; i < c.Count; ++i) images.push_back(Image(4096, static_cast<uint32_t>(i + 11)));
        for (const Bytes& image : images) buffers.push_back(image.data());
        std::vector<int32_t> slots(static_cast<size_t>(c.Count), -1);
        std::vector<int32_t> plainSlots(static_cast<size_t>(c.Count), -1);
        calls = 0;
        int32_t stored = 0;
        if (c.Count == 1) {
            slots[0] = told.Store(buffers[0]);
            plainSlots[0] = plain.Store(buffers[0]);
        } else {
            told.StoreMany(buffers.data(), c.Count, slots.data(), stored);
            plain.StoreMany(buffers.data(), c.Count, plainSlots.data(), stored);
        }
        EXPECT_EQ(calls, c.StoreCoded ? c.Count : 0);
        EXPECT_EQ(slots, plainSlots);
        EXPECT_EQ(told.WriteTransfers(), plain.WriteTransfers());
        codes = c.LoadCoded;
        calls = 0;
        std::vector<Bytes> back(static_cast<size_t>(c.Count), Bytes(4096));
        std::vector<uint8_t*> rooms;
        for (Bytes& room : back) rooms.push_back(room.data());
        int32_t loaded = 0;
        told.LoadMany(slots.data(), rooms.data(), c.Count, loaded);
        EXPECT_EQ(loaded, c.Count);
        EXPECT_EQ(calls, c.LoadCoded ? c.Count : 0);
        for (int32_t i = 0; i < c.Count; ++i) {
            Bytes expected = images[static_cast<size_t>(i)];
            if (c.StoreCoded != c.LoadCoded) flip(expected.data(), 4096);
            EXPECT_EQ(back[static_cast<size_t>(i)], expected) << i;
            Bytes plainBack(4096);
            plain.Load(plainSlots[static_cast<size_t>(i)], plainBack.data());
            EXPECT_EQ(plainBack, images[static_cast<size_t>(i)]) << i;
        }
    }
}
