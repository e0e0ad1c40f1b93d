// The summary of a table PFS page answers the slot-by-slot search exactly, after changes
// it was told of and after changes it was not.

#include "qr4/storage/tables/QR4TablePFSSummary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

namespace {

using qr4::TQR4TablePageType;
using qr4::TQR4TablePFSSummary;

constexpr int32_t N = 1802;  // the slots of a 4096-byte page

struct Page {
    std::vector<uint8_t> Data = std::vector<uint8_t>(4056, 0xFF);

    void Set(int32_t slot, uint16_t value, uint8_t kind) {
        Data[2 * slot] = static_cast<uint8_t>(value);
        Data[2 * slot + 1] = static_cast<uint8_t>(value >> 8);
        uint8_t& bits = Data[2 * N + slot / 4];
        const int shift = 2 * (slot % 4);
        bits = static_cast<uint8_t>((bits & ~(3 << shift)) | (kind << shift));
    }
    uint16_t Value(int32_t slot) const { return static_cast<uint16_t>(Data[2 * slot] | (Data[2 * slot + 1] << 8)); }
    uint8_t Kind(int32_t slot) const { return (Data[2 * N + slot / 4] >> (2 * (slot % 4))) & 3; }

    // The plain search, slot by slot.
    int32_t Search(int32_t last, TQR4TablePageType type, uint16_t size) const {
        for (int32_t k = 0; k <= last; ++k) {
            const uint16_t v = Value(k);
            if (v == 0xFFFF || Kind(k) != type) continue;
            if (type == qr4::tptRowStart ? v < size : v >= size) return k;
        }
        return -1;
    }
};

// Changes one slot as a session's write would: the page's version moves and the slot is
// written; Told says how the summary hears of it (0 not at all, 1 with the versions, 2
// without them).
void ChangeSlot(Page& page, TQR4TablePFSSummary& summary, qr4::TQR4PageVersion& version, int32_t slot,
                uint16_t value, uint8_t kind, int Told) {
    const qr4::TQR4PageVersion before = version;
    ++version.Changes;
    page.Set(slot, value, kind);
    if (Told == 1)
        summary.SlotChanged(page.Data.data(), slot, before, version);
    else if (Told == 2)
        summary.SlotChanged(page.Data.data(), slot);
}

void ExpectSameAnswers(TQR4TablePFSSummary& summary, const Page& page, std::mt19937& random) {
    for (int i = 0; i < 200; ++i) {
        const int32_t last = static_cast<int32_t>(random() % (N + 1)) - 1;
        const auto type = static_cast<TQR4TablePageType>(random() % 4);
        const auto size = static_cast<uint16_t>(i % 3 == 0 ? random() % 0x10000 : random() % 100);
        int32_t slot = -7;
        uint16_t value = 7;
        const bool found = summary.FindPageWithRoom(page.Data.data(), last, type, size, slot, value);
        const int32_t expected = page.Search(last, type, size);
        SCOPED_TRACE(testing::Message() << "last " << last << " type " << int{type} << " size " << size);
        ASSERT_EQ(found, expected >= 0);
        if (found) {
            EXPECT_EQ(slot, expected);
            EXPECT_EQ(value, page.Value(expected));
        }
    }
}

TEST(QR4TablePFSSummary, AnswersAsTheSlotBySlotSearchThroughToldAndUntoldChanges) {
    std::mt19937 random(26);
    Page page;
    TQR4TablePFSSummary summary(N);
    ExpectSameAnswers(summary, page, random);  // no page of the table at all
    for (int32_t k = 0; k < N; k += 1 + static_cast<int32_t>(random() % 5))
        page.Set(k, static_cast<uint16_t>(random() % 100), static_cast<uint8_t>(random() % 4));
    ExpectSameAnswers(summary, page, random);

    for (int round = 0; round < 50; ++round) {
        const auto slot = static_cast<int32_t>(random() % N);
        page.Set(slot, round % 7 == 0 ? 0xFFFF : static_cast<uint16_t>(random() % 100),
                 static_cast<uint8_t>(random() % 4));
        if (round % 5 != 0) summary.SlotChanged(page.Data.data(), slot);  // else an untold change
        ExpectSameAnswers(summary, page, random);
    }
    // A told change next to an untold one.
    page.Set(3, 1, qr4::tptVarchar);
    page.Set(1500, 99, qr4::tptVarchar);
    summary.SlotChanged(page.Data.data(), 1500);
    ExpectSameAnswers(summary, page, random);
}

TEST(QR4TablePFSSummary, TheLastSlotAndTheBlockEdgesBoundTheSearch) {
    Page page;
    TQR4TablePFSSummary summary(N);
    page.Set(N - 1, 10, qr4::tptVarchar);
    page.Set(31, 0, qr4::tptRowStart);
    page.Set(32, 5, qr4::tptRowStart);
    struct Case {
        int32_t last;
        TQR4TablePageType type;
        uint16_t size;
        int32_t slot;  // -1: none
    };
    const Case cases[] = {
        {N - 1, qr4::tptVarchar, 10, N - 1}, {N - 2, qr4::tptVarchar, 10, -1}, {N - 1, qr4::tptVarchar, 11, -1},
        {30, qr4::tptRowStart, 84, -1},      {31, qr4::tptRowStart, 84, 31},   {N - 1, qr4::tptRowStart, 1, 31},
        {N - 1, qr4::tptRowStart, 0, -1},    {-1, qr4::tptRowStart, 84, -1},
    };
    for (const Case& c : cases) {
        int32_t slot = -1;
        uint16_t value = 0;
        const bool found = summary.FindPageWithRoom(page.Data.data(), c.last, c.type, c.size, slot, value);
        SCOPED_TRACE(c.last);
        EXPECT_EQ(found ? slot : -1, c.slot);
    }
    page.Set(31, 84, qr4::tptRowStart);
    summary.SlotChanged(page.Data.data(), 31);
    int32_t slot = -1;
    uint16_t value = 0;
    ASSERT_TRUE(summary.FindPageWithRoom(page.Data.data(), N - 1, qr4::tptRowStart, 84, slot, value));
    EXPECT_EQ(slot, 32);
    EXPECT_EQ(value, 5);
}

// An untold change past the last slot of one search is found by a later search that
// reaches it, also inside the block of the first search's last slot.
TEST(QR4TablePFSSummary, AnUntoldChangePastTheLastSlotIsSeenOnceSearched) {
    Page page;
    TQR4TablePFSSummary summary(N);
    page.Set(10, 50, qr4::tptVarchar);
    int32_t slot = -1;
    uint16_t value = 0;
    ASSERT_TRUE(summary.FindPageWithRoom(page.Data.data(), 40, qr4::tptVarchar, 50, slot, value));
    EXPECT_EQ(slot, 10);
    for (const int32_t changed : {45, 200}) {
        SCOPED_TRACE(changed);
        page.Set(changed, 90, qr4::tptVarchar);
        EXPECT_FALSE(summary.FindPageWithRoom(page.Data.data(), 40, qr4::tptVarchar, 60, slot, value));
        ASSERT_TRUE(summary.FindPageWithRoom(page.Data.data(), N - 1, qr4::tptVarchar, 60, slot, value));
        EXPECT_EQ(slot, 45);
        EXPECT_EQ(value, 90);
    }
}

// With the page's version: every change moves it (as SetIsDirty does), a told change
// names the versions before and after it, and the answers stay the slot-by-slot ones.
TEST(QR4TablePFSSummary, AnswersAsTheSlotBySlotSearchWithThePageVersion) {
    std::mt19937 random(2626);
    Page page;
    TQR4TablePFSSummary summary(N);
    qr4::TQR4PageVersion version{7, 0};
    const auto expectSame = [&] {
        for (int i = 0; i < 100; ++i) {
            const int32_t last = static_cast<int32_t>(random() % (N + 1)) - 1;
            const auto type = static_cast<TQR4TablePageType>(random() % 4);
            const auto size = static_cast<uint16_t>(random() % 100);
            int32_t slot = -7;
            uint16_t value = 7;
            const bool found = summary.FindPageWithRoom(page.Data.data(), version, last, type, size, slot, value);
            const int32_t expected = page.Search(last, type, size);
            SCOPED_TRACE(testing::Message() << "last " << last << " type " << int{type} << " size " << size);
            ASSERT_EQ(found, expected >= 0);
            if (found) {
                EXPECT_EQ(slot, expected);
            }
        }
    };
    for (int32_t k = 0; k < N; k += 1 + static_cast<int32_t>(random() % 5))
        page.Set(k, static_cast<uint16_t>(random() % 100), static_cast<uint8_t>(random() % 4));
    expectSame();
    for (int round = 0; round < 60; ++round) {
        const auto slot = static_cast<int32_t>(random() % N);
        const qr4::TQR4PageVersion before = version;
        ++version.Changes;
        page.Set(slot, round % 7 == 0 ? 0xFFFF : static_cast<uint16_t>(random() % 100),
                 static_cast<uint8_t>(random() % 4));
        if (round % 4 == 1) summary.SlotChanged(page.Data.data(), slot, before, version);
        if (round % 4 == 2) summary.SlotChanged(page.Data.data(), slot);  // told, without versions
        if (round % 4 == 3) {                                               // another page object
            version = {version.Serial + 1, 0};
            page.Set(static_cast<int32_t>(random() % N), 3, qr4::tptRowStart);
        }
        expectSame();
    }
}

// The searches of records added in turn: row pages fill up to 84 and item pages down from
// their free bytes, each new page (nearly full already) takes the next slot, and now and then an earlier page
// gets room again, is given up, or changes behind the summary's back (also a neighbour in
// the same kinds byte). Every search, with and without versions, answers as the
// slot-by-slot search does.
TEST(QR4TablePFSSummary, AnswersAsTheSlotBySlotSearchWhilePagesFillInTurn) {
    for (const bool versions : {false, true}) {
        SCOPED_TRACE(testing::Message() << "versions " << versions);
        std::mt19937 random(versions ? 7 : 8);
        Page page;
        TQR4TablePFSSummary summary(N);
        qr4::TQR4PageVersion version{99, 0};
        int32_t used = 0;  // slots handed out
        const auto change = [&](int32_t slot, uint16_t value, uint8_t kind, bool told) {
            ChangeSlot(page, summary, version, slot, value, kind, told ? (versions ? 1 : 2) : 0);
        };
        for (int step = 0; step < 6000 && used < N; ++step) {
            const bool rows = random() % 2 == 0;
            const auto type = rows ? qr4::tptRowStart : qr4::tptVarchar;
            const auto size = static_cast<uint16_t>(rows ? 84 : 35 + random() % 91);
            int32_t slot = -1;
            uint16_t value = 0;
            const bool found = versions ? summary.FindPageWithRoom(page.Data.data(), version, used - 1, type, size,
                                                                   slot, value)
                                        : summary.FindPageWithRoom(page.Data.data(), used - 1, type, size, slot, value);
            const int32_t expected = page.Search(used - 1, type, size);
            ASSERT_EQ(found ? slot : -1, expected) << "step " << step;
            if (found)
                change(slot, static_cast<uint16_t>(rows ? value + 1 : value - size), type, true);
            else
                // New pages start nearly full, so that the slots span many blocks.
                change(used++, static_cast<uint16_t>(rows ? 70 + random() % 14 : 300 - size), type, true);
            if (step % 7 == 0 && used > 0) {
                const auto earlier = static_cast<int32_t>(random() % used);
                const uint16_t old = page.Value(earlier);
                if (old == 0xFFFF) continue;
                const uint8_t kind = page.Kind(earlier);
                const uint16_t freed = kind == qr4::tptRowStart ? static_cast<uint16_t>(old > 0 ? old - 1 : 0)
                                                                 : static_cast<uint16_t>(old + 60);
                change(earlier, random() % 5 == 0 ? 0xFFFF : freed, kind, random() % 4 != 0);
            }
            if (step % 11 == 0 && used > 4) {
                // An untold change of the neighbour in the kinds byte, then a told one.
                const auto slot4 = static_cast<int32_t>(random() % (used / 4)) * 4;
                change(slot4 + 1, static_cast<uint16_t>(random() % 84), static_cast<uint8_t>(random() % 4), false);
                change(slot4, static_cast<uint16_t>(random() % 84), qr4::tptRowStart, true);
            }
        }
        EXPECT_GT(used, 200);
    }
}

// Told changes that move a block's smallest or largest value inward leave its bounds
// wider than its values; searches still answer as the slot-by-slot search, before and
// after one has walked the block, and a later change past the narrowed bounds is found.
TEST(QR4TablePFSSummary, AValueLeavingItsBlocksBoundIsAnsweredAsBefore) {
    struct Step {
        int32_t Slot;  // -1: no change, only the search
        uint16_t Value;
        TQR4TablePageType Type;  // searched, and the kind of a changed slot
        uint16_t Size;
        int32_t Expected;  // -1: no room
    };
    const Step steps[] = {
        {40, 10, qr4::tptRowStart, 15, 40},  {41, 20, qr4::tptRowStart, 15, 40},
        {40, 84, qr4::tptRowStart, 15, -1},  {-1, 0, qr4::tptRowStart, 25, 41},
        {41, 30, qr4::tptRowStart, 25, -1},  {-1, 0, qr4::tptRowStart, 31, 41},
        {41, 84, qr4::tptRowStart, 84, -1},  {40, 5, qr4::tptRowStart, 15, 40},
        {70, 300, qr4::tptVarchar, 250, 70}, {71, 200, qr4::tptVarchar, 250, 70},
        {70, 40, qr4::tptVarchar, 250, -1},  {-1, 0, qr4::tptVarchar, 150, 71},
        {71, 100, qr4::tptVarchar, 150, -1}, {-1, 0, qr4::tptVarchar, 100, 71},
        {70, 0xFFFF, qr4::tptVarchar, 40, 71}, {71, 0xFFFF, qr4::tptVarchar, 1, -1},
        {64, 500, qr4::tptVarchar, 250, 64},  {40, 84, qr4::tptBLOB, 85, -1},
        {-1, 0, qr4::tptRowStart, 84, -1},
    };
    for (const bool versions : {false, true}) {
        SCOPED_TRACE(testing::Message() << "versions " << versions);
        Page page;
        TQR4TablePFSSummary summary(N);
        qr4::TQR4PageVersion version{5, 0};
        int i = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(i++);
            if (step.Slot >= 0) {
                const qr4::TQR4PageVersion before = version;
                ++version.Changes;
                page.Set(step.Slot, step.Value, static_cast<uint8_t>(step.Type));
                if (versions)
                    summary.SlotChanged(page.Data.data(), step.Slot, before, version);
                else
                    summary.SlotChanged(page.Data.data(), step.Slot);
            }
            // Every search twice: the second after the first walked what it walked.
            for (int look = 0; look < 2; ++look) {
                int32_t slot = -1;
                uint16_t value = 0;
                const bool found =
                    versions ? summary.FindPageWithRoom(page.Data.data(), version, 99, step.Type, step.Size, slot, value)
                             : summary.FindPageWithRoom(page.Data.data(), 99, step.Type, step.Size, slot, value);
                EXPECT_EQ(found ? slot : -1, step.Expected);
                EXPECT_EQ(step.Expected, page.Search(99, step.Type, step.Size));
            }
        }
    }
}

// A search that finds no room rules the page out for the next ones until a slot gets
// room: a told change that gives a slot room is found at once, in any block.
TEST(QR4TablePFSSummary, ASlotThatGetsRoomAfterAFruitlessSearchIsFound) {
    struct Case {
        TQR4TablePageType type;
        uint16_t full;  // a page without room for size 50
        uint16_t room;  // the same page with room
    };
    for (const Case c : {Case{qr4::tptRowStart, 84, 3}, Case{qr4::tptVarchar, 10, 60}}) {
        for (const bool versions : {false, true}) {
            SCOPED_TRACE(testing::Message() << int{c.type} << " versions " << versions);
            Page page;
            TQR4TablePFSSummary summary(N);
            qr4::TQR4PageVersion version{41, 0};
            for (int32_t k = 0; k < 300; k += 3) page.Set(k, c.full, c.type);
            int32_t slot = -1;
            uint16_t value = 0;
            for (int i = 0; i < 2; ++i)
                EXPECT_FALSE(summary.FindPageWithRoom(page.Data.data(), version, N - 1, c.type, 50, slot, value));
            for (const int32_t changed : {201, 0, 99}) {
                const qr4::TQR4PageVersion before = version;
                ++version.Changes;
                page.Set(changed, c.room, c.type);
                if (versions)
                    summary.SlotChanged(page.Data.data(), changed, before, version);
                else
                    summary.SlotChanged(page.Data.data(), changed);
                ASSERT_TRUE(summary.FindPageWithRoom(page.Data.data(), version, N - 1, c.type, 50, slot, value));
                EXPECT_EQ(slot, changed);
                page.Set(changed, c.full, c.type);
                summary.SlotChanged(page.Data.data(), changed, version, {version.Serial, version.Changes + 1});
                ++version.Changes;
                EXPECT_FALSE(summary.FindPageWithRoom(page.Data.data(), version, N - 1, c.type, 50, slot, value));
            }
        }
    }
}

// The slot a search answered answers the next search of its kind again, without a
// search, only while no slot before it can hold the size asked for: a size those slots
// could hold, a slot before it set to the kind (told, untold, or a neighbour in its kinds
// byte), and a slot that lost its room or its kind are searched for as before. Every
// answer is the slot-by-slot one.
TEST(QR4TablePFSSummary, TheSlotAnsweredLastAnswersAgainOnlyWhileNothingBeforeItCan) {
    struct Step {
        int32_t slot;  // the slot changed first (-1: none)
        uint16_t value;
        uint8_t kind;
        int told;  // 0 untold, 1 told with versions, 2 told without
        TQR4TablePageType type;
        uint16_t size;
        int32_t expected;  // -1: no room; -2: no search
        int reused;        // answered again from the last answer
    };
    const TQR4TablePageType items = qr4::tptVarchar;
    const TQR4TablePageType rows = qr4::tptRowStart;
    const Step steps[] = {
        {-1, 0, 0, 0, items, 50, 7, 0},      // slot 3 (40) too small, slot 7 (200) answers
        {-1, 0, 0, 0, items, 60, 7, 1},      // a larger item: slot 3 cannot hold it either
        {-1, 0, 0, 0, items, 45, 7, 0},      // a smaller one might fit before: searched
        {-1, 0, 0, 0, items, 45, 7, 1},      // the same size again
        {7, 150, 2, 1, items, 45, 7, 1},     // the answered slot itself changed, still room
        {3, 100, 2, 1, items, 60, 3, 0},     // a slot before it got room
        {3, 10, 0, 1, items, 60, 7, 0},      // the answered slot became a row page
        {7, 30, 2, 1, items, 60, -1, 0},     // the answered slot lost its room
        {-1, 0, 0, 0, items, 20, 7, 0},      // found again for a smaller item
        {5, 500, 2, 0, items, 20, 5, 0},     // an untold change before it (the version moved)
        {4, 90, 2, 1, items, 20, 4, 0},      // a told one before it
        {4, 0xFFFF, 2, 1, items, 20, 5, 0},  // given up
        {-1, 0, 0, 0, items, 30, 5, 1},      //
        {6, 700, 2, 0, items, 30, -2, 0},    // an untold kind in slot 5's kinds byte, no search ...
        {7, 31, 2, 1, items, 30, 5, 0},      // ... then a told change of another slot of that byte
        {-1, 0, 0, 0, rows, 84, 3, 0},       // rows: slot 3 (10 records)
        {3, 11, 0, 1, rows, 84, 3, 1},       // a record more: answered again
        {3, 83, 0, 2, rows, 84, 3, 1},       // told without versions: compared, then answered again
        {3, 84, 0, 1, rows, 84, 40, 0},      // full: the next row page
        {-1, 0, 0, 0, rows, 85, 3, 0},       // a larger size than asked before: searched
        {-1, 0, 0, 0, rows, 84, 40, 0},      // slot 3 cannot hold this size: searched
        {-1, 0, 0, 0, rows, 84, 40, 1},      //
        {20, 5, 0, 1, rows, 84, 20, 0},      // a row page before it
    };
    for (const bool versions : {true, false}) {
        SCOPED_TRACE(testing::Message() << "versions " << versions);
        Page page;
        page.Set(3, 40, qr4::tptVarchar);
        page.Set(7, 200, qr4::tptVarchar);
        page.Set(40, 50, qr4::tptRowStart);
        TQR4TablePFSSummary summary(N);
        qr4::TQR4PageVersion version{17, 0};
        int64_t reused = 0;
        int at = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(at++);
            if (step.slot >= 0) ChangeSlot(page, summary, version, step.slot, step.value, step.kind, step.told);
            if (step.expected == -2) continue;
            int32_t slot = -7;
            uint16_t value = 7;
            const bool found = versions ? summary.FindPageWithRoom(page.Data.data(), version, N - 1, step.type,
                                                                   step.size, slot, value)
                                        : summary.FindPageWithRoom(page.Data.data(), N - 1, step.type, step.size,
                                                                   slot, value);
            ASSERT_EQ(page.Search(N - 1, step.type, step.size), step.expected);
            ASSERT_EQ(found ? slot : -1, step.expected);
            if (found) {
                EXPECT_EQ(value, page.Value(step.expected));
            }
            // Without versions every search compares the page first, and an answer kept
            // serves where the page showed no change.
            reused += step.reused;
            if (versions) {
                EXPECT_EQ(summary.LastAnswersReused(), reused);
            }
        }
    }
}

// A page whose slots up to the last one cannot hold a size, as the bounds of all its blocks
// tell, is refused without a walk while its version and the bounds stand; any change that
// could give room answers as the slot-by-slot search.
TEST(QR4TablePFSSummary, APageWithoutRoomIsRefusedByItsBoundsOnlyWhileNothingCanHaveRoom) {
    struct Step {
        int32_t slot;  // the slot changed first (-1: none), told with versions
        uint16_t value;
        uint8_t kind;
        TQR4TablePageType type;
        uint16_t size;
        int32_t expected;  // -1: no room
        int refused;       // refused by the bounds of the whole page
    };
    const TQR4TablePageType items = qr4::tptVarchar;
    const TQR4TablePageType rows = qr4::tptRowStart;
    const Step steps[] = {
        {-1, 0, 0, rows, 84, -1, 0},      // the first search walks the blocks and keeps their bounds
        {-1, 0, 0, rows, 84, -1, 1},      // then refused
        {-1, 0, 0, rows, 60, -1, 1},      // a size the full pages hold even less
        {-1, 0, 0, items, 41, -1, 1},     // items: every item page has 40 free bytes
        {-1, 0, 0, items, 40, 100, 0},    // exactly 40 fit
        {-1, 0, 0, rows, 85, 0, 0},       // a larger row size: the first row page
        {-1, 0, 0, rows, 84, -1, 1},      // the answer kept cannot hold 84, nor can the rest
        {50, 83, 0, rows, 84, 50, 0},     // a record fewer on a row page: its bound widens
        {50, 84, 0, rows, 84, -1, 0},     // full again: walked, as the bound stays wide
        {-1, 0, 0, rows, 84, -1, 0},      // the bounds of all blocks gathered again
        {-1, 0, 0, rows, 84, -1, 1},      //
        {1700, 1, 0, rows, 84, 1700, 0},  // a new row page past the others
        {1700, 84, 0, rows, 84, -1, 0},   //
        {-1, 0, 0, rows, 84, -1, 0},      //
        {-1, 0, 0, rows, 84, -1, 1},      //
        {120, 300, 2, items, 41, 120, 0}, // an item page with more room
    };
    Page page;
    for (int32_t k = 0; k < 100; ++k) page.Set(k, 84, qr4::tptRowStart);
    for (int32_t k = 100; k < 150; ++k) page.Set(k, 40, qr4::tptVarchar);
    TQR4TablePFSSummary summary(N);
    qr4::TQR4PageVersion version{26, 0};
    int64_t refused = 0;
    int at = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(at++);
        if (step.slot >= 0) ChangeSlot(page, summary, version, step.slot, step.value, step.kind, 1);
        int32_t slot = -7;
        uint16_t value = 7;
        const bool found =
            summary.FindPageWithRoom(page.Data.data(), version, N - 1, step.type, step.size, slot, value);
        ASSERT_EQ(page.Search(N - 1, step.type, step.size), step.expected);
        ASSERT_EQ(found ? slot : -1, step.expected);
        refused += step.refused;
        EXPECT_EQ(summary.BoundsRefusals(), refused);
    }
    // Without a version the page is compared first, and the bounds never refuse alone.
    int32_t slot = 0;
    uint16_t value = 0;
    EXPECT_FALSE(summary.FindPageWithRoom(page.Data.data(), N - 1, rows, 84, slot, value));
    EXPECT_EQ(summary.BoundsRefusals(), refused);
    // An untold change, seen through a new version.
    page.Set(10, 2, qr4::tptRowStart);
    ++version.Changes;
    EXPECT_TRUE(summary.FindPageWithRoom(page.Data.data(), version, N - 1, rows, 84, slot, value));
    EXPECT_EQ(slot, 10);
    EXPECT_EQ(summary.BoundsRefusals(), refused);
}

// Values and sizes on both sides of 0x8000 (the whole block is compared at once, as
// unsigned values), and the last value below NoPage, answer as the slot-by-slot search.
TEST(QR4TablePFSSummary, LargeValuesAndSizesAnswerAsTheSlotBySlotSearch) {
    const uint16_t values[] = {0, 1, 0x7FFE, 0x7FFF, 0x8000, 0x8001, 0xFFFD, 0xFFFE};
    std::mt19937 random(8000);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Page page;
        TQR4TablePFSSummary summary(N);
        for (int32_t k = 0; k < N; k += 1 + static_cast<int32_t>(random() % 3))
            page.Set(k, values[random() % std::size(values)], static_cast<uint8_t>(random() % 4));
        for (const uint16_t size : values)
            for (const auto type : {qr4::tptRowStart, qr4::tptVarchar, qr4::tptBLOB}) {
                int32_t slot = -1;
                uint16_t value = 0;
                const int32_t last = static_cast<int32_t>(random() % N);
                const bool found = summary.FindPageWithRoom(page.Data.data(), last, type, size, slot, value);
                const int32_t expected = page.Search(last, type, size);
                SCOPED_TRACE(testing::Message() << "size " << size << " type " << int{type});
                ASSERT_EQ(found ? slot : -1, expected);
                if (found) {
                    EXPECT_EQ(value, page.Value(expected));
                }
            }
    }
}

// A summary of fewer slots than a block's values take in its copy searches the block
// slot by slot; the answers are the same.
TEST(QR4TablePFSSummary, APageOfFewSlotsAnswersAsTheSlotBySlotSearch) {
    for (const int32_t count : {1, 5, 20, 31, 32, 33, 60}) {
        SCOPED_TRACE(count);
        const auto kindsAt = static_cast<size_t>(2 * count);
        std::vector<uint8_t> data(kindsAt + static_cast<size_t>(count + 3) / 4, 0xFF);
        const auto set = [&](int32_t slot, uint16_t value, uint8_t kind) {
            data[static_cast<size_t>(2 * slot)] = static_cast<uint8_t>(value);
            data[static_cast<size_t>(2 * slot + 1)] = static_cast<uint8_t>(value >> 8);
            uint8_t& bits = data[kindsAt + static_cast<size_t>(slot / 4)];
            bits = static_cast<uint8_t>((bits & ~(3 << (2 * (slot % 4)))) | (kind << (2 * (slot % 4))));
        };
        TQR4TablePFSSummary summary(count);
        for (int32_t k = 0; k < count; ++k) set(k, static_cast<uint16_t>(100 - k), k % 2 == 0 ? 0 : 2);
        for (const uint16_t size : {uint16_t{0}, uint16_t{50}, uint16_t{90}, uint16_t{101}}) {
            for (const auto type : {qr4::tptRowStart, qr4::tptVarchar}) {
                int32_t expected = -1;
                for (int32_t k = 0; k < count && expected < 0; ++k) {
                    const uint16_t v = static_cast<uint16_t>(100 - k);
                    if ((k % 2 == 0) == (type == qr4::tptRowStart) && (type == qr4::tptRowStart ? v < size : v >= size))
                        expected = k;
                }
                int32_t slot = -1;
                uint16_t value = 0;
                const bool found = summary.FindPageWithRoom(data.data(), count - 1, type, size, slot, value);
                SCOPED_TRACE(testing::Message() << "size " << size << " type " << int{type});
                EXPECT_EQ(found ? slot : -1, expected);
                if (found) {
                    EXPECT_EQ(value, 100 - expected);
                }
            }
        }
    }
}

}  // namespace
