#include "common/GroupStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace common {
namespace {

TBlockSource Heap() {
    return {[](int64_t Bytes) { return std::malloc(static_cast<size_t>(Bytes)); }, [](void* Block) { std::free(Block); }};
}

// Byte order of the keys against the order of the values, for every pair of a table.
template <class T, class Append>
void ExpectKeysOrdered(const std::vector<T>& Values, Append&& Put) {
    for (T a : Values) {
        for (T b : Values) {
            std::string ka, kb;
            Put(ka, a);
            Put(kb, b);
            EXPECT_EQ(ka < kb, a < b) << a << " against " << b;
            EXPECT_EQ(ka == kb, a == b) << a << " against " << b;
        }
    }
}

TEST(GroupKeys, ByteOrderIsTheOrderOfTheValues) {
    ExpectKeysOrdered<int64_t>({std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::min() + 1,
                                -(1LL << 40), -65537, -65536, -300, -257, -256, -255, -2, -1, 0, 1, 2, 255, 256, 257,
                                65535, 65536, 1LL << 40, std::numeric_limits<int64_t>::max() - 1,
                                std::numeric_limits<int64_t>::max()},
                               group_key::AppendInt64);
    ExpectKeysOrdered<int32_t>({std::numeric_limits<int32_t>::min(), -2, -1, 0, 1, 65536, std::numeric_limits<int32_t>::max()},
                               group_key::AppendInt32);
    const long double inf = std::numeric_limits<long double>::infinity();
    ExpectKeysOrdered<long double>({-inf, -1e300L, -2.5L, -1.0L, -std::numeric_limits<long double>::denorm_min(), 0.0L,
                                    -0.0L, std::numeric_limits<long double>::denorm_min(), 1e-300L, 0.1L, 1.0L, 1.5L,
                                    3e4000L, inf},
                                   group_key::AppendFloating);
}

// The store's entries (each carrying its arrival number as data) come in the order of
// the model's (key, arrival) pairs sorted by key, equal keys in arrival order.
void ExpectStoreInModelOrder(TGroupStore& store, std::vector<std::pair<std::string, int32_t>> model,
                             bool descending, const std::string& label) {
    std::stable_sort(model.begin(), model.end(), [&](const auto& a, const auto& b) {
        return descending ? b.first < a.first : a.first < b.first;
    });
    std::vector<int32_t> want, got;
    for (const auto& m : model) want.push_back(m.second);
    for (TGroupEntry* e : store) {
        int32_t arrival;
        std::memcpy(&arrival, e->Data(), 4);
        got.push_back(arrival);
    }
    EXPECT_EQ(got, want) << label;
}

// Entries carry their arrival number as data; the model orders (key, arrival) pairs.
// The keys arrive at random, in ascending order (a scan in key order, which needs no
// hash until a key comes out of order), or ascending first and at random after.
TEST(GroupStore, KeyedPlacementAgainstAModel) {
    enum Arrival { AtRandom, Ascending, AscendingThenAtRandom };
    std::mt19937 r(99);
    for (int trial = 0; trial < 90; ++trial) {
        const bool descending = trial % 2 == 1;
        const bool distinct = trial % 3 == 0;
        const auto arrival = static_cast<Arrival>(trial / 6 % 3);
        TGroupStore store(Heap(), descending, distinct);
        std::vector<std::pair<std::string, int32_t>> model;
        const int n = static_cast<int>(r() % 3000);
        // Keys of 0 to 11 bytes from a small alphabet, so that prefixes and repeats occur.
        std::vector<std::string> keys(static_cast<size_t>(n));
        for (std::string& key : keys) {
            key.assign(r() % 12, '\0');
            for (char& c : key) c = static_cast<char>(r() % 3);
        }
        if (arrival == Ascending) std::sort(keys.begin(), keys.end());
        if (arrival == AscendingThenAtRandom) std::sort(keys.begin(), keys.begin() + n / 2);
        for (int32_t i = 0; i < n; ++i) {
            const std::string& key = keys[static_cast<size_t>(i)];
            const bool seen = std::any_of(model.begin(), model.end(), [&](const auto& m) { return m.first == key; });
            const bool stored = store.AddKeyed({&i, 4, 4, 0, 0, false}, key);
            EXPECT_EQ(stored, !distinct || !seen);
            if (stored) model.emplace_back(key, i);
        }
        ExpectStoreInModelOrder(store, model, descending, "trial " + std::to_string(trial));
    }
}

// Larger stores, sorted by the keys' first bytes and then by the whole keys, against a
// model: keys of any bytes (0 and 255 too), keys sharing long beginnings, and stores
// around the sizes where the sort changes its way.
TEST(GroupStore, LargeStoresSortedAgainstAModel) {
    const struct {
        const char* Label;
        int Count;
        int Alphabet;       // key bytes are drawn from 256 - Alphabet ... 255, then wrapped
        size_t SharedBeginning;  // bytes every key starts with
    } cases[] = {{"255 keys of any bytes", 255, 256, 0},
                 {"256 keys of any bytes", 256, 256, 0},
                 {"257 keys of three bytes", 257, 3, 0},
                 {"5,000 keys of any bytes", 5000, 256, 0},
                 {"5,000 keys sharing 6 bytes", 5000, 4, 6},
                 {"70,000 keys of 26 bytes", 70000, 26, 0},
                 {"70,000 keys sharing 9 bytes", 70000, 2, 9}};
    std::mt19937 r(2611);
    for (const auto& c : cases) {
        for (int trial = 0; trial < 4; ++trial) {
            const bool descending = trial % 2 == 1;
            const bool distinct = trial >= 2;
            TGroupStore store(Heap(), descending, distinct);
            std::vector<std::pair<std::string, int32_t>> model;
            std::set<std::string> seen;
            for (int32_t i = 0; i < c.Count; ++i) {
                std::string key(c.SharedBeginning, '\x7F');
                const size_t length = r() % 12;
                for (size_t k = 0; k < length; ++k) key.push_back(static_cast<char>((256 - c.Alphabet + r() % c.Alphabet) % 256));
                const bool stored = store.AddKeyed({&i, 4, 4, 0, 0, false}, key);
                const bool first = seen.insert(key).second;
                ASSERT_EQ(stored, !distinct || first) << c.Label;
                if (stored) model.emplace_back(key, i);
            }
            ExpectStoreInModelOrder(store, model, descending, c.Label + std::string(", trial ") + std::to_string(trial));
        }
    }
}

// Keys made again in another form that keeps their order (each byte b becomes b + 1
// after a marker) leave the entries, their order and, in a distinct store, their
// equality as they were, whether the keys so far came in order or not; a source that
// refuses memory while the keys are made again leaves the store whole.
TEST(GroupStore, KeysMadeAgainKeepTheEntries) {
    static int refusedAfter = -1;
    const TBlockSource refusing{[](int64_t Bytes) {
                                    if (refusedAfter == 0) throw std::bad_alloc();
                                    if (refusedAfter > 0) --refusedAfter;
                                    return std::malloc(static_cast<size_t>(Bytes));
                                },
                                [](void* Block) { std::free(Block); }};
    const auto remade = [](const std::string& Key) {
        std::string k = "\x01";
        for (char c : Key) k.push_back(static_cast<char>(c + 1));
        return k;
    };
    std::mt19937 r(5);
    for (int trial = 0; trial < 24; ++trial) {
        const bool descending = trial % 2 == 1;
        const bool distinct = trial % 4 >= 2;
        const bool ascending = trial % 8 >= 4;
        refusedAfter = -1;
        TGroupStore store(refusing, descending, distinct);
        std::vector<std::string> keys(200 + r() % 300);
        for (std::string& key : keys) {
            key.assign(r() % 5, '\0');
            for (char& c : key) c = static_cast<char>(r() % 3);
        }
        if (ascending) std::sort(keys.begin(), keys.end());
        const auto arrivals = [&] {
            std::vector<int32_t> got;
            for (TGroupEntry* e : store) {
                int32_t arrival;
                std::memcpy(&arrival, e->Data(), 4);
                got.push_back(arrival);
            }
            return got;
        };
        const size_t half = keys.size() / 2;
        for (int32_t i = 0; i < static_cast<int32_t>(half); ++i) store.AddKeyed({&i, 4, 4, 0, 0, false}, keys[i]);
        const std::vector<int32_t> before = arrivals();
        const auto rekey = [&](TGroupEntry* e, std::string& Key) {
            int32_t arrival;
            std::memcpy(&arrival, e->Data(), 4);
            Key = remade(keys[static_cast<size_t>(arrival)]);
        };
        refusedAfter = 2;
        EXPECT_THROW(store.Rekey(rekey), std::bad_alloc);
        refusedAfter = -1;
        EXPECT_EQ(arrivals(), before) << "trial " << trial;
        store.Rekey(rekey);
        EXPECT_EQ(arrivals(), before) << "trial " << trial;
        // The second half, keyed the new way, against a model of all the keys.
        TGroupStore model(refusing, descending, distinct);
        for (int32_t i = 0; i < static_cast<int32_t>(keys.size()); ++i) {
            const bool stored = model.AddKeyed({&i, 4, 4, 0, 0, false}, keys[i]);
            if (i >= static_cast<int32_t>(half)) {
                EXPECT_EQ(store.AddKeyed({&i, 4, 4, 0, 0, false}, remade(keys[i])), stored) << "trial " << trial;
            }
        }
        std::vector<int32_t> want;
        for (TGroupEntry* e : model) {
            int32_t arrival;
            std::memcpy(&arrival, e->Data(), 4);
            want.push_back(arrival);
        }
        EXPECT_EQ(arrivals(), want) << "trial " << trial;
    }
}

}  // namespace
}  // namespace common
