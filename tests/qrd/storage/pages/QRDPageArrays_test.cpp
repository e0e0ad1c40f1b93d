#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "tests/qrd/storage/pages/QRDPageTestSupport.h"
#include "qrd/storage/pages/QRDPage.h"

namespace qrd {
namespace {

using pagetest::Catch;
using pagetest::WithCode;

std::vector<int32_t> Entries(const TQRDPageArray& a) {
    return std::vector<int32_t>(a.FItems.begin(), a.FItems.begin() + a.Count());
}

void Fill(TQRDPageArray& a, std::initializer_list<int32_t> values) {
    for (int32_t v : values) a.Insert(v, false);
}

TEST(PageArrayGrowth, AllocatedLengthDoublesStepUpToMaximum) {
    TQRDPageArray a(0, 1, 100);
    std::vector<int32_t> allocations;
    for (int32_t i = 0; i < 326; ++i) {
        const int32_t before = a.AllocItemCount;
        a.Insert(i, false);
        if (a.AllocItemCount != before) allocations.push_back(a.AllocItemCount);
        ASSERT_EQ(static_cast<int32_t>(a.FItems.size()), a.AllocItemCount);
    }
    EXPECT_EQ(allocations, (std::vector<int32_t>{2, 6, 14, 30, 62, 126, 226, 326}));
    EXPECT_EQ(a.AllocBy, 100);
}

TEST(PageArrayGrowth, SizeRuleCases) {
    struct Case {
        const char* name;
        int32_t start;        // SetSize first
        int32_t next;         // then SetSize
        int32_t count;        // expected Count
        int32_t allocated;    // expected AllocItemCount
        int32_t deAllocBy;    // expected deAllocBy
    };
    const Case cases[] = {
        {"zero frees", 10, 0, 0, 0, 1},
        {"grow past step takes the size", 0, 50, 50, 50, 1},
        {"shrink by more than step cuts storage", 10, 5, 5, 5, 2},
        {"shrink by step keeps storage", 10, 9, 9, 10, 1},
        {"grow within storage keeps it", 10, 10, 10, 10, 1},
    };
    for (const Case& c : cases) {
        TQRDPageArray a(0, 1, 100);
        a.SetSize(c.start);
        a.SetSize(c.next);
        EXPECT_EQ(a.Count(), c.count) << c.name;
        EXPECT_EQ(a.AllocItemCount, c.allocated) << c.name;
        EXPECT_EQ(a.deAllocBy, c.deAllocBy) << c.name;
        EXPECT_EQ(static_cast<int32_t>(a.FItems.size()), c.allocated) << c.name;
    }
}

// The storage follows the size rule above; the memory behind it is kept while a set
// empties and fills again (a commit's session set does so on every commit) and is
// handed back once it is far larger than the storage.
TEST(PageArrayGrowth, MemoryIsKeptAcrossRefillsAndHandedBackWhenFarLarger) {
    TQRDSortedPageArray s(0, 10, 1000);
    // Each growth doubles the step up to its maximum, which the storage then takes.
    while (s.AllocBy < s.MaxAllocBy) {
        s.Insert(7, nullptr);
        s.DeleteAt(0);
    }
    s.Insert(7, nullptr);
    ASSERT_EQ(s.AllocItemCount, 1000);
    const int32_t* keys = s.KeyItems.data();
    for (int round = 0; round < 3; ++round) {
        s.DeleteAt(0);
        ASSERT_EQ(s.AllocItemCount, 0);
        ASSERT_TRUE(s.KeyItems.empty());
        s.Insert(8 + round, nullptr);
        EXPECT_EQ(s.KeyItems.data(), keys) << "round " << round;
        EXPECT_EQ(static_cast<int32_t>(s.KeyItems.size()), s.AllocItemCount);
        EXPECT_EQ(static_cast<int32_t>(s.ValueItems.size()), s.AllocItemCount);
    }
    for (int32_t k = 100; s.Count() < 100000; ++k) s.Insert(k, nullptr);
    EXPECT_EQ(static_cast<int32_t>(s.KeyItems.size()), s.AllocItemCount);
    s.DeleteRange(10, s.Count());
    EXPECT_EQ(s.AllocItemCount, 10);
    EXPECT_LE(s.KeyItems.capacity(), 4096u);
    EXPECT_LE(s.ValueItems.capacity(), 4096u);
}

// The storage an emptied set keeps is not cleared: whatever the entries past the
// count hold, a refilled set answers from its own entries only.
TEST(PageArrayGrowth, ARefilledSetAnswersFromItsNewEntriesOnly) {
    TQRDSortedPageArray s(0, 10, 1000);
    std::vector<TQRDPage*> pages;
    for (int32_t k = 0; k < 60; ++k) pages.push_back(reinterpret_cast<TQRDPage*>(static_cast<intptr_t>(8 * (k + 1))));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        for (int32_t k = 0; k < 60; ++k) s.Insert(k, pages[static_cast<size_t>(k)]);
        TQRDPage* found = nullptr;
        ASSERT_EQ(s.Find(40, found), 40);  // remembered as a recent position
        EXPECT_EQ(found, pages[40]);
        s.DeleteRange(0, s.Count());
        ASSERT_EQ(s.Count(), 0);
        s.Insert(41, pages[0]);
        EXPECT_EQ(s.Find(40, found), -1);
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(s.IndexOf(40), -1);
        EXPECT_EQ(s.FindPosition(40), 0);
        EXPECT_EQ(s.FindPosition(42), 1);
        EXPECT_EQ(s.KeyAt(1), -1);
        EXPECT_EQ(s.ValueAt(1), nullptr);
        std::vector<TQRDPage*> replaced;
        const int32_t keys[] = {40, 42};
        TQRDPage* const values[] = {pages[1], pages[2]};
        s.MergeSorted(keys, values, 2, replaced);
        EXPECT_TRUE(replaced.empty());
        ASSERT_EQ(s.Count(), 3);
        EXPECT_EQ(std::vector<int32_t>(s.KeyItems.begin(), s.KeyItems.begin() + s.Count()),
                  (std::vector<int32_t>{40, 41, 42}));
        EXPECT_EQ(std::vector<TQRDPage*>(s.ValueItems.begin(), s.ValueItems.begin() + s.Count()),
                  (std::vector<TQRDPage*>{pages[1], pages[0], pages[2]}));
        int32_t kept = 0;
        s.KeepOnly([&](int32_t, TQRDPage*) { return ++kept != 2; });
        EXPECT_EQ(s.Count(), 2);
        EXPECT_EQ(s.KeyAt(1), 42);
        s.SetSize(0);
    }
}

TEST(PageArray, AppendFromAndMoveFromTakeTheTail) {
    struct Case {
        uint32_t take;
        std::vector<int32_t> appended;
        std::vector<int32_t> leftAfterMove;
    };
    const Case cases[] = {
        {0, {10, 11, 12, 13, 14}, {}},
        {3, {12, 13, 14}, {10, 11}},
        {5, {10, 11, 12, 13, 14}, {}},
        {9, {10, 11, 12, 13, 14}, {}},
    };
    for (const Case& c : cases) {
        TQRDPageArray v(0, 1, 100);
        Fill(v, {10, 11, 12, 13, 14});
        TQRDPageArray a(0, 1, 100);
        EXPECT_EQ(a.AppendFrom(v, c.take), c.appended.size());
        EXPECT_EQ(Entries(a), c.appended) << c.take;
        EXPECT_EQ(v.Count(), 5);
        TQRDPageArray m(0, 1, 100);
        EXPECT_EQ(m.MoveFrom(v, c.take), c.appended.size());
        EXPECT_EQ(Entries(m), c.appended);
        EXPECT_EQ(Entries(v), c.leftAfterMove) << c.take;
    }
}

// Find answers the first entry equal to the value wherever it lies: in a whole block
// of entries, in the tail after the last whole block, repeated, or nowhere; entries past
// the count (kept storage) are never matched.
TEST(PageArray, FindOverManyEntries) {
    TQRDPageArray a(0, 10, 1000);
    for (int32_t v = 0; v < 70; ++v) a.Insert(1000 + v, false);
    a.SetPageNoAt(40, 1003);  // a second 1003, after the first
    struct Case {
        int32_t value;
        int32_t position;
    };
    const Case cases[] = {{1000, 0}, {1015, 15}, {1016, 16}, {1003, 3},  {1047, 47},
                          {1063, 63}, {1064, 64}, {1069, 69}, {1040, -1}, {999, -1}, {1070, -1}};
    for (const Case& c : cases) EXPECT_EQ(a.Find(c.value), c.position) << c.value;
    a.SetSize(20);  // the later entries are no longer looked at
    EXPECT_EQ(a.Find(1019), 19);
    EXPECT_EQ(a.Find(1020), -1);
    EXPECT_EQ(a.Find(1069), -1);
    EXPECT_EQ(a.Insert(1069, false), 20);
    EXPECT_EQ(a.Insert(1019, true), -1);
}

TEST(PageArray, InsertFindDeleteAndPositions) {
    TQRDPageArray a(0, 1, 100);
    Fill(a, {7, 5, 9});
    EXPECT_EQ(a.Insert(5, true), -1);
    EXPECT_EQ(Entries(a), (std::vector<int32_t>{7, 5, 9}));
    const auto r = Catch([&] { a.Insert(5, false); });
    EXPECT_EQ(r.Code, 11812);
    EXPECT_EQ(r.Text, WithCode("Error - page already exists. PageNo = 5, index = 1", 11812));
    EXPECT_EQ(a.Find(9), 2);
    EXPECT_EQ(a.Find(4), -1);
    a.Delete(4);
    a.Delete(7);
    EXPECT_EQ(Entries(a), (std::vector<int32_t>{5, 9}));
    EXPECT_EQ(a.PageNoAt(-1), -1);
    EXPECT_EQ(a.PageNoAt(2), -1);
    a.SetPageNoAt(2, 1);
    a.SetPageNoAt(1, 3);
    EXPECT_EQ(Entries(a), (std::vector<int32_t>{5, 3}));
    TQRDPageArray copy(0, 1, 100);
    copy.Assign(a);
    EXPECT_EQ(Entries(copy), Entries(a));
    a.AppendFrom(a, 0);
    EXPECT_EQ(Entries(a), (std::vector<int32_t>{5, 3, 5, 3}));
}

TEST(SortedPageArray, FindPositionAnswers) {
    TQRDSortedPageArray s(0, 10, 1000);
    EXPECT_EQ(s.FindPosition(5), 0);
    for (int32_t k : {40, 10, 30, 20}) s.Insert(k, nullptr);
    struct Case {
        int32_t key;
        int32_t position;
        int32_t index;
    };
    const Case cases[] = {{5, 0, -1}, {10, 0, 0}, {15, 1, -1}, {20, 1, 1}, {40, 3, 3}, {41, 4, -1}};
    for (const Case& c : cases) {
        EXPECT_EQ(s.FindPosition(c.key), c.position) << c.key;
        EXPECT_EQ(s.IndexOf(c.key), c.index) << c.key;
    }
    EXPECT_EQ(std::vector<int32_t>(s.KeyItems.begin(), s.KeyItems.begin() + s.Count()),
              (std::vector<int32_t>{10, 20, 30, 40}));
}

// The search answers what a plain lower bound answers for every count of keys (odd,
// even, powers of two and one either side) and every key at, between and beyond them.
TEST(SortedPageArray, FindPositionEqualsLowerBoundForEveryCount) {
    for (int32_t count = 0; count <= 70; ++count) {
        TQRDSortedPageArray s(0, 10, 1000);
        std::vector<int32_t> keys;
        for (int32_t i = 0; i < count; ++i) {
            keys.push_back(3 * i - 50);
            s.Insert(keys.back(), nullptr);
        }
        for (int32_t key = -53; key <= 3 * count - 48; ++key) {
            const auto expected = static_cast<int32_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
            ASSERT_EQ(s.FindPosition(key), expected) << "count " << count << ", key " << key;
            const bool present = expected < count && keys[static_cast<size_t>(expected)] == key;
            ASSERT_EQ(s.IndexOf(key), present ? expected : -1) << "count " << count << ", key " << key;
        }
    }
}

// Larger arrays, where the search first guesses the key's place from the spread of the
// keys: dense keys, dense keys with holes, and keys whose spread misleads the guess (a
// dense run and a far cluster, a run of negative numbers before large ones). The answers
// stay those of a plain lower bound.
TEST(SortedPageArray, FindPositionEqualsLowerBoundWhateverTheSpread) {
    const auto dense = [](int32_t i) { return i; };
    const auto holes = [](int32_t i) { return i + i / 7; };
    const auto cluster = [](int32_t i) { return i < 900 ? i : 1000000 + i; };
    const auto signs = [](int32_t i) { return i < 300 ? i - 2000000000 : 2000000000 - 3000 + i; };
    const std::function<int32_t(int32_t)> spreads[] = {dense, holes, cluster, signs};
    for (const auto& spread : spreads) {
        TQRDSortedPageArray s(0, 10, 100000);
        std::vector<int32_t> keys;
        for (int32_t i = 0; i < 1000; ++i) keys.push_back(spread(i));
        for (int32_t key : keys) s.Insert(key, nullptr);
        std::vector<int32_t> probes = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
        for (int32_t key : keys)
            for (int32_t d : {-1, 0, 1}) probes.push_back(key + d);
        for (int32_t key : probes) {
            const auto expected = static_cast<int32_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
            ASSERT_EQ(s.FindPosition(key), expected) << key;
            TQRDPage* page = nullptr;
            const bool present = expected < 1000 && keys[static_cast<size_t>(expected)] == key;
            ASSERT_EQ(s.Find(key, page), present ? expected : -1) << key;
        }
    }
}

// Find answers what IndexOf answers, with the entry's page, whatever positions it
// remembers: keys looked up again and again (several with the same remainders), between
// insertions and deletions before them that move every later entry.
TEST(SortedPageArray, FindAnswersAsIndexOfWhileEntriesMove) {
    TQRDSortedPageArray s(0, 10, 1000);
    const auto pageOf = [](int32_t Key) { return reinterpret_cast<TQRDPage*>(uintptr_t{0x1000} + uintptr_t(Key) * 8); };
    for (int32_t k = 0; k < 300; ++k) s.Insert(4 * k + 1000, pageOf(4 * k + 1000));
    const std::vector<int32_t> hot = {1000, 1032, 1064, 1128, 1256, 2196, 1004, 5, 2199, 999};
    for (int32_t round = 0; round < 40; ++round) {
        for (int32_t repeat = 0; repeat < 3; ++repeat) {
            for (const int32_t key : hot) {
                TQRDPage* page = reinterpret_cast<TQRDPage*>(uintptr_t{1});
                const int32_t index = s.IndexOf(key);
                ASSERT_EQ(s.Find(key, page), index) << "round " << round << ", key " << key;
                ASSERT_EQ(page, index >= 0 ? pageOf(key) : nullptr) << "round " << round << ", key " << key;
            }
        }
        // An entry before most of them comes and goes, moving the later ones by one.
        const int32_t moving = 998 - round;
        if (round % 2 == 0)
            s.Insert(moving, pageOf(moving));
        else
            s.Delete(moving + 1, false);
    }
}

TEST(SortedPageArray, InsertKeepsPagesWithTheirKeys) {
    TQRDSortedPageArray s(0, 10, 1000);
    auto* p7 = reinterpret_cast<TQRDPage*>(uintptr_t{0x70});
    auto* p3 = reinterpret_cast<TQRDPage*>(uintptr_t{0x30});
    auto* p5 = reinterpret_cast<TQRDPage*>(uintptr_t{0x50});
    s.Insert(7, p7);
    s.Insert(3, p3);  // before the one stored key
    s.Insert(5, p5);
    TQRDPage* found = nullptr;
    EXPECT_EQ(s.Find(5, found), 1);
    EXPECT_EQ(found, p5);
    EXPECT_EQ(s.Find(6, found), -1);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(s.ValueAt(0), p3);
    EXPECT_EQ(s.ValueAt(3), nullptr);
    s.SetValueAt(2, p5);
    EXPECT_EQ(s.ValueAt(2), p5);
    s.DeleteAt(0);
    EXPECT_EQ(s.KeyAt(0), 5);
    EXPECT_EQ(s.AllocItemCount, 2);  // 20 - 2 entries spare is above the shrink step 10
}

// A batch merge and a range delete leave the same keys and pages as the
// one-at-a-time operations they replace on the commit path.
TEST(SortedPageArray, MergeAndRangeDeleteMatchSingleSteps) {
    auto page = [](int32_t n) { return reinterpret_cast<TQRDPage*>(static_cast<uintptr_t>(0x1000 + 16 * n)); };
    struct Case {
        std::vector<int32_t> held;    // keys already in the array (page = page(key))
        std::vector<int32_t> merged;  // ascending keys merged in (page = page(key + 100))
    };
    const Case cases[] = {
        {{}, {}},
        {{}, {1, 2, 3}},
        {{5, 9}, {}},
        {{5, 9}, {1, 7, 12}},
        {{5, 9}, {5, 9}},            // every key present: all pages replaced
        {{2, 4, 6, 8}, {1, 4, 5, 8, 10}},
        {{10, 20, 30}, {31, 32}},    // all after
        {{10, 20, 30}, {1, 2}},      // all before
        {{2, 4, 6, 8, 10, 12}, {3, 12}},         // runs that move and a tail replaced in place
        {{2, 4, 6, 8, 10, 12}, {1, 6, 7, 13}},   // a new key between held runs on each side
        {{2, 4, 6, 8, 10, 12}, {4, 8}},          // nothing moves
    };
    for (const Case& c : cases) {
        TQRDSortedPageArray batch(0, 10, 1000), single(0, 10, 1000);
        for (int32_t k : c.held) {
            batch.Insert(k, page(k));
            single.Insert(k, page(k));
        }
        std::vector<TQRDPage*> values, replaced, expectedReplaced;
        for (int32_t k : c.merged) values.push_back(page(k + 100));
        batch.MergeSorted(c.merged.data(), values.data(), static_cast<int32_t>(c.merged.size()), replaced);
        for (size_t i = 0; i < c.merged.size(); ++i) {
            const int32_t at = single.IndexOf(c.merged[i]);
            if (at >= 0) {
                expectedReplaced.push_back(single.ValueAt(at));
                single.SetValueAt(at, values[i]);
            } else {
                single.Insert(c.merged[i], values[i]);
            }
        }
        ASSERT_EQ(batch.Count(), single.Count());
        for (int32_t i = 0; i < batch.Count(); ++i) {
            EXPECT_EQ(batch.KeyAt(i), single.KeyAt(i)) << i;
            EXPECT_EQ(batch.ValueAt(i), single.ValueAt(i)) << i;
        }
        // The replaced pages are released afterwards; their order does not matter.
        std::sort(replaced.begin(), replaced.end());
        std::sort(expectedReplaced.begin(), expectedReplaced.end());
        EXPECT_EQ(replaced, expectedReplaced);
    }
    // A merged page that is the object already held is not reported as replaced.
    TQRDSortedPageArray same(0, 10, 1000);
    same.Insert(4, page(4));
    const int32_t key = 4;
    TQRDPage* const value = page(4);
    std::vector<TQRDPage*> replaced;
    same.MergeSorted(&key, &value, 1, replaced);
    EXPECT_TRUE(replaced.empty());

    // DeleteRange equals repeated DeleteAt, clipped to the entries held.
    struct RangeCase {
        int32_t index, count;
        std::vector<int32_t> left;
    };
    const RangeCase ranges[] = {{0, 2, {30, 40, 50}}, {1, 3, {10, 50}}, {3, 10, {10, 20, 30}},
                                {0, 0, {10, 20, 30, 40, 50}}, {5, 1, {10, 20, 30, 40, 50}}};
    for (const RangeCase& r : ranges) {
        TQRDSortedPageArray a(0, 10, 1000);
        for (int32_t k : {10, 20, 30, 40, 50}) a.Insert(k, page(k));
        a.DeleteRange(r.index, r.count);
        std::vector<int32_t> keys;
        for (int32_t i = 0; i < a.Count(); ++i) {
            keys.push_back(a.KeyAt(i));
            EXPECT_EQ(a.ValueAt(i), page(a.KeyAt(i)));
        }
        EXPECT_EQ(keys, r.left) << r.index << "," << r.count;
    }
}

// KeepOnly leaves the keys and pages that DeleteAt of every refused entry leaves, with
// one resize by the size rule, and asks once per entry in ascending order.
TEST(SortedPageArray, KeepOnlyMatchesDeletingTheOthersOneByOne) {
    auto page = [](int32_t n) { return reinterpret_cast<TQRDPage*>(static_cast<uintptr_t>(0x1000 + 16 * n)); };
    struct Case {
        int32_t count;
        std::vector<int32_t> refused;  // keys that go
    };
    const Case cases[] = {
        {0, {}}, {5, {}}, {5, {0, 1, 2, 3, 4}}, {5, {0}}, {5, {4}}, {6, {1, 3, 5}}, {40, {0, 7, 8, 9, 21, 39}},
        {40, {}},
    };
    for (const Case& c : cases) {
        TQRDSortedPageArray kept(0, 10, 1000), single(0, 10, 1000);
        for (int32_t k = 0; k < c.count; ++k) {
            kept.Insert(k, page(k));
            single.Insert(k, page(k));
        }
        std::vector<int32_t> asked;
        kept.KeepOnly([&](int32_t key, TQRDPage* value) {
            asked.push_back(key);
            EXPECT_EQ(value, page(key));
            return std::find(c.refused.begin(), c.refused.end(), key) == c.refused.end();
        });
        for (auto it = c.refused.rbegin(); it != c.refused.rend(); ++it) single.DeleteAt(single.IndexOf(*it));
        std::vector<int32_t> all(static_cast<size_t>(c.count));
        for (int32_t k = 0; k < c.count; ++k) all[static_cast<size_t>(k)] = k;
        EXPECT_EQ(asked, all);
        ASSERT_EQ(kept.Count(), single.Count()) << c.count;
        for (int32_t i = 0; i < kept.Count(); ++i) {
            EXPECT_EQ(kept.KeyAt(i), single.KeyAt(i));
            EXPECT_EQ(kept.ValueAt(i), single.ValueAt(i));
        }
        EXPECT_EQ(kept.ValueAt(kept.Count()), nullptr);
        EXPECT_LE(kept.AllocItemCount, single.AllocItemCount);
        EXPECT_GE(kept.AllocItemCount, kept.Count());
    }
}

TEST(SortedPageArray, Errors) {
    struct Case {
        const char* name;
        std::vector<int32_t> keys;
        bool insert;
        int32_t key;
        int32_t code;
        std::string text;
    };
    const Case cases[] = {
        {"insert into one", {4}, true, 4, 11802, "Error - page already exists. PageNo = 4, index = 0"},
        {"insert into many", {1, 4, 8}, true, 8, 11803, "Error - page already exists. PageNo = 8, index = 2"},
        {"delete from empty", {}, false, 3, 11799, "Invalid item count - ItemCount = 0"},
        {"delete absent", {1, 2}, false, 3, 11800, "Error - element not found. Key = 3, itemCount = 2"},
    };
    for (const Case& c : cases) {
        TQRDSortedPageArray s(0, 10, 1000);
        for (int32_t k : c.keys) s.Insert(k, nullptr);
        const auto r = Catch([&] {
            if (c.insert)
                s.Insert(c.key, nullptr);
            else
                s.Delete(c.key, false);
        });
        EXPECT_EQ(r.Code, c.code) << c.name;
        EXPECT_EQ(r.Text, WithCode(c.text, c.code)) << c.name;
        EXPECT_EQ(s.Count(), static_cast<int32_t>(c.keys.size())) << c.name;
        if (!c.insert) {
            EXPECT_NO_THROW(s.Delete(c.key, true)) << c.name;
        }
    }
}

// The shared-page set beside an ordered map driven by the same random changes: keys in
// one leaf, across leaves, negative and beyond the leaves' range.
TEST(SharedPageSet, AnswersAsAnOrderedMapUnderRandomChanges) {
    auto page = [](int32_t n) { return reinterpret_cast<TQRDPage*>(static_cast<uintptr_t>(0x1000 + 16 * (n & 0xFFFF))); };
    const std::vector<int32_t> ranges[] = {
        {0, 100},                                                  // one leaf
        {0, 5000},                                                 // many leaves, most empty then full
        {-40, 40},                                                 // negative numbers beside the leaves
        {TQRDSharedPageSet::DirectLimit - 300, TQRDSharedPageSet::DirectLimit + 300},  // the leaves' end
    };
    std::mt19937 random(73);
    for (const auto& range : ranges) {
        TQRDSharedPageSet set;
        std::map<int32_t, TQRDPage*> model;
        std::uniform_int_distribution<int32_t> key(range[0], range[1]);
        std::uniform_int_distribution<int32_t> op(0, 9);
        const auto matches = [&](const char* when) {
            ASSERT_EQ(set.Count(), static_cast<int32_t>(model.size())) << when;
            using TEntries = std::vector<std::pair<int32_t, TQRDPage*>>;
            TEntries walked;
            set.ForEach([&](int32_t k, TQRDPage* p) { walked.emplace_back(k, p); });
            EXPECT_EQ(walked, TEntries(model.begin(), model.end())) << when;
            int32_t i = 0;
            for (const auto& [k, p] : model) {
                EXPECT_EQ(set.KeyAt(i), k) << when;
                EXPECT_EQ(set.ValueAt(i), p) << when;
                ++i;
            }
            EXPECT_EQ(set.KeyAt(i), -1) << when;
            EXPECT_EQ(set.ValueAt(-1), nullptr) << when;
        };
        for (int32_t step = 0; step < 6000; ++step) {
            const int32_t k = key(random);
            const auto it = model.find(k);
            TQRDPage* held = it == model.end() ? nullptr : it->second;
            TQRDPage* found = nullptr;
            ASSERT_EQ(set.Find(k, found), held != nullptr);
            ASSERT_EQ(found, held);
            ASSERT_EQ(set.PageOf(k), held);
            switch (op(random)) {
                case 0:
                case 1:
                    ASSERT_EQ(set.Remove(k), held);
                    model.erase(k);
                    break;
                case 2:
                    EXPECT_FALSE(set.RemoveIfHeld(k, reinterpret_cast<TQRDPage*>(uintptr_t{8})));  // never stored
                    EXPECT_EQ(set.RemoveIfHeld(k, held), held != nullptr);
                    model.erase(k);
                    break;
                case 3:
                    ASSERT_EQ(set.Replace(k, page(k + step)), held);
                    model[k] = page(k + step);
                    break;
                default:
                    if (held == nullptr) {
                        set.Insert(k, page(k));
                        model[k] = page(k);
                    }
                    break;
            }
        }
        matches("after the changes");
        std::vector<int32_t> asked;
        set.KeepOnly([&](int32_t k, TQRDPage* p) {
            asked.push_back(k);
            EXPECT_EQ(p, model[k]);
            return k % 3 != 0;
        });
        std::vector<int32_t> all;
        for (const auto& entry : model) all.push_back(entry.first);
        EXPECT_EQ(asked, all);
        std::erase_if(model, [](const auto& entry) { return entry.first % 3 == 0; });
        matches("after KeepOnly");
        set.Clear();
        model.clear();
        matches("after Clear");
    }
}

TEST(SharedPageSet, PutManyReportsTheObjectsItReplacedAndInsertRefusesAHeldKey) {
    auto page = [](int32_t n) { return reinterpret_cast<TQRDPage*>(static_cast<uintptr_t>(0x1000 + 16 * n)); };
    TQRDSharedPageSet set;
    set.Insert(5, page(5));
    set.Insert(300, page(300));
    set.Insert(-2, page(2));
    const int32_t keys[] = {300, 7, 5, -2};
    TQRDPage* const values[] = {page(301), page(7), page(5), page(3)};
    std::vector<TQRDPage*> replaced;
    set.PutMany(keys, values, 4, replaced);
    EXPECT_EQ(replaced, (std::vector<TQRDPage*>{page(300), page(2)}));  // not 5: the same object
    EXPECT_EQ(set.Count(), 4);
    EXPECT_EQ(set.PageOf(300), page(301));
    EXPECT_EQ(set.PageOf(-2), page(3));
    const auto r = Catch([&] { set.Insert(7, page(8)); });
    EXPECT_EQ(r.Code, 11803);
    EXPECT_EQ(r.Text, WithCode("Error - page already exists. PageNo = 7, index = 7", 11803));
    EXPECT_EQ(set.PageOf(7), page(7));
    EXPECT_EQ(set.Count(), 4);
}

}  // namespace
}  // namespace qrd
