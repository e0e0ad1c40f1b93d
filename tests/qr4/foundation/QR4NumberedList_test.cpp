/*
 * Exercises a list of item pointers that keeps the order of appending and also finds items by
 * number. Several items may share a number, and Find must then answer the one that comes first in
 * the list, whatever was appended or erased before. The small tests trace this by hand for single,
 * conditional and limited erasure and for swap and clear. The last one runs thousands of random
 * steps against a plain vector searched from the front, which serves as the model of correct
 * behaviour.
 */
#include "qr4/foundation/QR4NumberedList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace qr4 {
namespace {

struct Item {
    int32_t Number;
    int32_t PageNo() const { return Number; }
};

using List = TQR4NumberedList<Item>;

// Copies the iteration order into a vector of const pointers, so that one comparison checks both
// which items are listed and their sequence.
std::vector<const Item*> Order(const List& list) { return {list.begin(), list.end()}; }

TEST(QR4NumberedList, FindAnswersTheFirstInListOrderAndFollowsEveryChange) {
    // The stranger shares number 1 with three listed items but is never appended, so Contains and
    // Erase must go by the item's address and not by its number.
    Item a{1}, b{2}, c{1}, d{1}, stranger{1};
    List list;
    EXPECT_EQ(list.Find(1), nullptr);
    for (Item* item : {&a, &b, &c, &d}) list.PushBack(item);
    EXPECT_EQ(Order(list), (std::vector<const Item*>{&a, &b, &c, &d}));
    EXPECT_EQ(list.Find(1), &a);
    EXPECT_EQ(list.Find(2), &b);
    EXPECT_EQ(list.Find(3), nullptr);
    EXPECT_TRUE(list.Contains(&d));
    EXPECT_FALSE(list.Contains(&stranger));
    EXPECT_FALSE(list.Erase(&stranger));

    // A later item of the same number leaves; then the first one.
    EXPECT_TRUE(list.Erase(&c));
    EXPECT_FALSE(list.Contains(&c));
    EXPECT_EQ(list.Find(1), &a);
    EXPECT_TRUE(list.Erase(&a));
    // With a and c gone, d is the one item numbered 1 still listed, so the look-up has to move on
    // to it.
    EXPECT_EQ(list.Find(1), &d);
    EXPECT_EQ(Order(list), (std::vector<const Item*>{&b, &d}));
    EXPECT_FALSE(list.Erase(&a));

    // Appended again, it comes after those still listed.
    list.PushBack(&a);
    // The order is now b, d, a: a was the first of its number before, but appending it again puts
    // it behind d.
    EXPECT_EQ(list.Find(1), &d);
    EXPECT_TRUE(list.Erase(&d));
    EXPECT_EQ(list.Find(1), &a);
    EXPECT_TRUE(list.Erase(&b));
    EXPECT_EQ(list.Find(2), nullptr);
    EXPECT_EQ(list.size(), 1u);
}

TEST(QR4NumberedList, EraseIfKeepsTheOrderAndTheLookUpOfTheRest) {
    std::vector<Item> items;
    // The numbers run 0, 1, 2, 3, 0, 1, 2, 3, 0, 1. The vector is filled before any address is
    // taken, because its growth would move the items and leave the list with dangling pointers.
    for (int32_t i = 0; i < 10; ++i) items.push_back({i % 4});
    List list;
    for (Item& item : items) list.PushBack(&item);
    std::vector<const Item*> seen;
    // The predicate also records its calls, which shows that it sees each item once and in list
    // order. Item 0 is matched by address, so that one of three items with number 0 goes while the
    // others stay.
    const size_t erased = list.EraseIf([&](Item* item) {
        seen.push_back(item);
        return item->Number == 1 || item == &items[0];
    });
    EXPECT_EQ(erased, 4u);  // items 0, 1, 5 and 9
    ASSERT_EQ(seen.size(), 10u);
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], &items[i]);
    EXPECT_EQ(Order(list), (std::vector<const Item*>{&items[2], &items[3], &items[4], &items[6], &items[7],
                                                     &items[8]}));
    // Item 0 was the first with number 0; items 4 and 8 remain, and 4 comes first.
    EXPECT_EQ(list.Find(0), &items[4]);
    EXPECT_EQ(list.Find(1), nullptr);
    EXPECT_EQ(list.Find(2), &items[2]);
    EXPECT_FALSE(list.Contains(&items[0]));
    EXPECT_TRUE(list.Contains(&items[8]));
}

TEST(QR4NumberedList, EraseFirstIfStopsAtTheLimitAndKeepsTheRest) {
    // Items numbered i % 4; the predicate takes odd numbers. Each row: the limit, the
    // items the predicate sees, the items erased.
    struct Case {
        size_t Limit;
        size_t Seen;
        std::vector<size_t> Erased;
    };
    // With limit 2 the predicate sees items 0 to 3 and the walk ends at the second match, item 3.
    // Limit 0 must not call the predicate at all, and limit 9 runs out of items after five
    // matches.
    const std::vector<Case> cases = {
        {0, 0, {}},           {1, 2, {1}},           {2, 4, {1, 3}},
        {3, 6, {1, 3, 5}},    {5, 10, {1, 3, 5, 7, 9}}, {9, 10, {1, 3, 5, 7, 9}},
    };
    for (const Case& c : cases) {
        std::vector<Item> items;
        for (int32_t i = 0; i < 10; ++i) items.push_back({i % 4});
        List list;
        for (Item& item : items) list.PushBack(&item);
        std::vector<const Item*> seen;
        const size_t erased = list.EraseFirstIf(c.Limit, [&](Item* item) {
            seen.push_back(item);
            return item->Number % 2 == 1;
        });
        EXPECT_EQ(erased, c.Erased.size()) << c.Limit;
        // A fatal check, since the loop below indexes items by the positions in seen.
        ASSERT_EQ(seen.size(), c.Seen) << c.Limit;
        for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], &items[i]) << c.Limit;
        std::vector<const Item*> rest;
        for (size_t i = 0; i < items.size(); ++i) {
            const bool gone = std::find(c.Erased.begin(), c.Erased.end(), i) != c.Erased.end();
            EXPECT_EQ(list.Contains(&items[i]), !gone) << c.Limit << " " << i;
            if (!gone) rest.push_back(&items[i]);
        }
        EXPECT_EQ(Order(list), rest) << c.Limit;
        // Find answers the first listed item of each number among those left.
        for (int32_t number = 0; number < 4; ++number) {
            const auto first = std::find_if(rest.begin(), rest.end(),
                                            [&](const Item* item) { return item->Number == number; });
            EXPECT_EQ(list.Find(number), first == rest.end() ? nullptr : *first) << c.Limit << " " << number;
        }
    }
}

TEST(QR4NumberedList, SwapAndClearCarryTheLookUp) {
    Item a{5}, b{6};
    List one, two;
    one.PushBack(&a);
    two.PushBack(&b);
    one.swap(two);
    EXPECT_EQ(one.Find(6), &b);
    EXPECT_EQ(one.Find(5), nullptr);
    EXPECT_EQ(two.Find(5), &a);
    two.clear();
    EXPECT_TRUE(two.empty());
    EXPECT_EQ(two.Find(5), nullptr);
    EXPECT_FALSE(two.Contains(&a));
}

// Thousands of numbers (the table grows many times over, and erasures close gaps in
// long probe runs), some listed more than once, against a plain list searched in order.
TEST(QR4NumberedList, ManyNumbersFollowAPlainList) {
    // The fixed seed makes each run repeat the same steps, so a failure can be reproduced.
    std::mt19937 random(73);
    std::vector<Item> items;
    // The remainder is taken before the cast, so the numbers lie between -100 and 899. With 1500
    // items for 1000 possible numbers, some must be shared.
    for (int32_t i = 0; i < 1500; ++i) items.push_back({static_cast<int32_t>(random() % 1000) - 100});
    for (const bool reserved : {false, true}) {
        List list;
        // About 900 items end up listed, the point where appends balance erasures, so the second
        // pass also outgrows what it reserved.
        if (reserved) list.reserve(700);
        std::vector<Item*> plain;
        const auto check = [&](int32_t Number) {
            const auto first = std::find_if(plain.begin(), plain.end(),
                                            [&](const Item* item) { return item->Number == Number; });
            EXPECT_EQ(list.Find(Number), first == plain.end() ? nullptr : *first) << Number;
        };
        for (size_t step = 0; step < 6000; ++step) {
            Item* item = &items[random() % items.size()];
            const bool listed = std::find(plain.begin(), plain.end(), item) != plain.end();
            EXPECT_EQ(list.Contains(item), listed);
            // A listed item is erased two times out of three and otherwise left alone, because an
            // item must not be appended while it is still listed.
            if (listed && random() % 3 != 0) {
                EXPECT_TRUE(list.Erase(item));
                plain.erase(std::find(plain.begin(), plain.end(), item));
            } else if (!listed) {
                list.PushBack(item);
                plain.push_back(item);
            }
            check(item->Number);
            // Probes -150 to 949, which reaches 50 numbers beyond each end of the items' range and
            // so also tests look-ups that must fail.
            check(static_cast<int32_t>(random() % 1100) - 150);
        }
        EXPECT_EQ(Order(list), std::vector<const Item*>(plain.begin(), plain.end()));
        list.EraseIf([](Item* item) { return item->Number % 2 == 0; });
        std::erase_if(plain, [](Item* item) { return item->Number % 2 == 0; });
        for (int32_t number = -100; number < 900; ++number) check(number);
        list.clear();
        for (int32_t number = -100; number < 900; number += 7) EXPECT_EQ(list.Find(number), nullptr);
        // A cleared list has to accept new items and find them again.
        list.PushBack(&items[0]);
        EXPECT_EQ(list.Find(items[0].Number), &items[0]);
    }
}

}  // namespace
}  // namespace qr4
