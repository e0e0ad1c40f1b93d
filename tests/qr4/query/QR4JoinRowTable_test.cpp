// The held side of an equality join: every row found by its whole key, the rows of one key
// in the order they were added, also when keys share their first value or their slot.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "qr4/query/QR4JoinRowTable.h"

namespace qr4 {
namespace {

using TKey = std::vector<int64_t>;

// The rows Find and NextOfKey give for Key, by the value each row was added with.
std::vector<int64_t> RowsOf(const TQR4JoinRowTable& Table, const TKey& Key) {
    std::vector<int64_t> rows;
    for (int64_t row = Table.Find(Key.data()); row >= 0; row = Table.NextOfKey(row))
        rows.push_back(Table.Value(row, 0).AsInt64());
    return rows;
}

TEST(JoinRowTableTest, RowsAreFoundByTheirWholeKeyInTheOrderAdded) {
    struct Case {
        const char* Name;
        int32_t KeyCount;
        std::vector<TKey> Keys;  // of the rows, in the order added
        std::vector<TKey> Absent;
    };
    std::vector<TKey> many;
    for (int64_t i = 0; i < 5000; ++i) many.push_back({i % 1700 * 7919 - 3000});
    const std::vector<Case> cases = {
        {"one column, repeated keys", 1, {{5}, {7}, {5}, {-1}, {5}, {7}}, {{6}, {0}}},
        {"two columns sharing their first value", 2, {{1, 2}, {1, 3}, {1, 2}, {2, 2}, {1, 4}},
         {{1, 5}, {2, 3}, {3, 2}}},
        {"three columns", 3, {{0, 0, 1}, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 0, 0}, {0, 1, 1}}},
        {"many keys, colliding slots", 1, many, {{-2999}, {1700 * 7919}}},
        {"no row", 1, {}, {{0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TQR4JoinRowTable table(c.KeyCount, 1);
        std::map<TKey, std::vector<int64_t>> expected;
        for (size_t i = 0; i < c.Keys.size(); ++i) {
            TQR4JoinRowTable::TValues values;
            values.push_back(std::make_unique<TQR4Variant>(bftUnknown));
            values[0]->SetAsInt64(static_cast<int64_t>(i));
            table.Add(c.Keys[i].data(), values);
            expected[c.Keys[i]].push_back(static_cast<int64_t>(i));
        }
        table.Seal();
        for (const auto& [key, rows] : expected) EXPECT_EQ(RowsOf(table, key), rows);
        for (const TKey& key : c.Absent) EXPECT_EQ(table.Find(key.data()), -1);
    }
}

}  // namespace
}  // namespace qr4
