#include "qr4/foundation/QR4SortedStringPtrArray.h"

#include <gtest/gtest.h>

namespace qr4 {
namespace {

TEST(QR4SortedStringPtrArray, KeepsTheOrderItIsGiven) {
    int a = 1, b = 2, c = 3, d = 4;
    TQR4SortedStringPtrArray list;
    EXPECT_EQ(list.Add(&c), 0);
    EXPECT_EQ(list.Add(&a), 1);
    list.Insert(1, &b);  // c b a
    list.Move(0, 2);     // b a c
    list.Put(1, &d);     // b d c
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Item<int>(0), &b);
    EXPECT_EQ(list.Get(1), &d);
    EXPECT_EQ(list.Get(2), &c);
    list.Delete(0);
    EXPECT_EQ(list.Get(0), &d);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

}  // namespace
}  // namespace qr4
