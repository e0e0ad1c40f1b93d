/*
 * Sorts a table list in place by swapping whole entries. The pivot is held as an index rather than
 * a copy, so the partition loop has to follow it when a swap moves it. Entries whose names compare
 * equal may change their relative order.
 */
#include "qrd/foundation/QRDTableInfoSort.h"

#include <utility>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDFieldTypes.h"

namespace qrd {
namespace {

// "Sorting error in TQRDTableInfoArray: i = %d, j = %d, min = %d, max = %d, ItemCount = %d"
constexpr int32_t MsgSortingError = 64863;

int32_t CompareNames(const TQRDTableInfo& a, const TQRDTableInfo& b) {
    return CompareWide(a.TableName, b.TableName, false);
}

}  // namespace

void SortTableInfoArray(TQRDTableInfoArray& Items, int32_t Lo, int32_t Hi) {
    if (Items.size() < 2)
        return;
    while (Lo < Hi) {
        int32_t p = Lo + (Hi - Lo) / 2;
        int32_t i = Lo;
        int32_t j = Hi;
        do {
            while (CompareNames(Items[i], Items[p]) < 0)
                ++i;
            while (CompareNames(Items[j], Items[p]) > 0)
                --j;
            if (i <= j) {
                if (i != j) {
                    std::swap(Items[i], Items[j]);
                    // With names B, C, A the pivot is C at 1; swapping 1 and 2 moves it, so p
                    // becomes 2 and later comparisons still use C.
                    if (p == i)
                        p = j;
                    else if (p == j)
                        p = i;
                }
                ++i;
                --j;
            }
        } while (i <= j);
        if (Lo < j) {
            if (j == Hi)
                RaiseQRDError(12131, MsgSortingError,
                              {i, j, Lo, Hi, static_cast<int32_t>(Items.size())});
            SortTableInfoArray(Items, Lo, j);
        }
        Lo = i;
    }
}

}  // namespace qrd
