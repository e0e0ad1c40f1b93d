#include "qrd/storage/pages/QRDPageArrays.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "qrd/foundation/QRDExcept.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidItemCount = 64979;  // "Invalid item count - ItemCount = %d"
constexpr int32_t MsgElementNotFound = 64909;   // "Error - element not found. Key = %d, itemCount = %d"
constexpr int32_t MsgPageExists = 64911;        // "Error - page already exists. PageNo = %d, index = %d"

constexpr int32_t ErrSortedDeleteEmpty = 11799;
constexpr int32_t ErrSortedDeleteAbsent = 11800;
constexpr int32_t ErrSortedInsertOne = 11802;
constexpr int32_t ErrSortedInsertMany = 11803;
constexpr int32_t ErrPageArrayInsert = 11812;

// The shared size rule. Answers the new storage length, or -1 when the storage keeps
// its length.
int32_t NextStorageLength(int32_t newSize, int32_t count, int32_t& allocBy, int32_t& deAllocBy, int32_t maxAllocBy,
                          int32_t& allocItemCount) {
    if (newSize <= 0) {
        allocItemCount = 0;
        return 0;
    }
    if (newSize > allocItemCount) {
        allocBy = std::min(2 * allocBy, maxAllocBy);
        const int64_t stepped = static_cast<int64_t>(allocItemCount) + allocBy;
        allocItemCount = newSize < stepped ? static_cast<int32_t>(stepped) : newSize;
        return allocItemCount;
    }
    if (newSize < count && allocItemCount - newSize > deAllocBy) {
        deAllocBy = std::min(2 * deAllocBy, maxAllocBy);
        allocItemCount = newSize;
        return allocItemCount;
    }
    return -1;
}

// Sets the storage of one array to Length entries. The memory behind it follows
// loosely: it grows geometrically and is handed back only when it is far larger than
// the storage, so that a set that empties and fills again on every commit costs no
// allocation and one that grows entry by entry is not copied every step.
template <class T>
void SetStorageLength(std::vector<T>& Items, int32_t Length, const T& Fill) {
    constexpr size_t KeptSpare = 4096;
    const auto length = static_cast<size_t>(Length);
    Items.resize(length, Fill);
    if (Items.capacity() > KeptSpare && Items.capacity() / 4 > length) Items.shrink_to_fit();
}

// The same for the sorted map, whose gained entries stay unwritten (never read).
template <class T>
void SetStorageLength(std::vector<T, TQRDUnfilledAllocator<T>>& Items, int32_t Length) {
    constexpr size_t KeptSpare = 4096;
    const auto length = static_cast<size_t>(Length);
    Items.resize(length);
    if (Items.capacity() > KeptSpare && Items.capacity() / 4 > length) Items.shrink_to_fit();
}

}  // namespace

// ---- TQRDPageArray ----

TQRDPageArray::TQRDPageArray(int32_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy)
    : AllocBy(DefaultAllocBy), deAllocBy(DefaultAllocBy), MaxAllocBy(MaximumAllocBy) {
    SetSize(size);
}

void TQRDPageArray::SetSize(int32_t newSize) {
    const int32_t length = NextStorageLength(newSize, FItemCount, AllocBy, deAllocBy, MaxAllocBy, AllocItemCount);
    if (length >= 0) SetStorageLength(FItems, length, 0);
    FItemCount = std::max(newSize, 0);
}

int32_t TQRDPageArray::Find(int32_t value) const {
    // A session's added pages grow to thousands, each new one looked for among them:
    // blocks of 16 entries are compared four at a time (SSE2, which every x86-64
    // processor has), and only the block that holds the value is walked.
    const int32_t* items = FItems.data();
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i wanted = _mm_set1_epi32(value);
    const auto hits = [&](int32_t At) {
        return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(items + At)), wanted);
    };
    for (; i + 16 <= FItemCount; i += 16) {
        const __m128i any = _mm_or_si128(_mm_or_si128(hits(i), hits(i + 4)), _mm_or_si128(hits(i + 8), hits(i + 12)));
        if (_mm_movemask_epi8(any) != 0) break;
    }
#endif
    for (; i < FItemCount; ++i)
        if (items[i] == value) return i;
    return -1;
}

int32_t TQRDPageArray::Insert(int32_t value, bool InsertIfNotExist) {
    const int32_t present = Find(value);
    if (present >= 0) {
        if (InsertIfNotExist) return -1;
        RaiseQRDError(ErrPageArrayInsert, MsgPageExists, {value, present});
    }
    SetSize(FItemCount + 1);
    FItems[static_cast<size_t>(FItemCount - 1)] = value;
    return FItemCount - 1;
}

void TQRDPageArray::Delete(int32_t value) {
    const int32_t pos = Find(value);
    if (pos >= 0) DeleteByPosition(pos);
}

void TQRDPageArray::DeleteByPosition(int32_t pos) {
    if (pos < 0 || pos >= FItemCount) return;
    std::copy(FItems.begin() + pos + 1, FItems.begin() + FItemCount, FItems.begin() + pos);
    SetSize(FItemCount - 1);
}

void TQRDPageArray::Assign(const TQRDPageArray& v) {
    if (&v == this) return;
    SetSize(v.FItemCount);
    std::copy(v.FItems.begin(), v.FItems.begin() + v.FItemCount, FItems.begin());
}

int32_t TQRDPageArray::TailCount(const TQRDPageArray& v, uint32_t NumPagesToAdd) {
    if (NumPagesToAdd == 0 || NumPagesToAdd >= static_cast<uint32_t>(v.FItemCount)) return v.FItemCount;
    return static_cast<int32_t>(NumPagesToAdd);
}

uint32_t TQRDPageArray::AppendFrom(const TQRDPageArray& v, uint32_t NumPagesToAdd) {
    const int32_t take = TailCount(v, NumPagesToAdd);
    if (take <= 0) return 0;
    // A copy first, so that appending from the array itself reads the old entries.
    const std::vector<int32_t> tail(v.FItems.begin() + (v.FItemCount - take), v.FItems.begin() + v.FItemCount);
    const int32_t oldCount = FItemCount;
    SetSize(oldCount + take);
    std::copy(tail.begin(), tail.end(), FItems.begin() + oldCount);
    return static_cast<uint32_t>(take);
}

uint32_t TQRDPageArray::MoveFrom(TQRDPageArray& v, uint32_t NumPagesToAdd) {
    if (&v == this) return 0;
    const uint32_t moved = AppendFrom(v, NumPagesToAdd);
    v.SetSize(v.FItemCount - static_cast<int32_t>(moved));
    return moved;
}

int32_t TQRDPageArray::PageNoAt(int32_t index) const {
    if (index < 0 || index >= FItemCount) return -1;
    return FItems[static_cast<size_t>(index)];
}

void TQRDPageArray::SetPageNoAt(int32_t index, int32_t value) {
    if (index < 0 || index >= FItemCount) return;
    FItems[static_cast<size_t>(index)] = value;
}

// ---- TQRDSortedPageArray ----

TQRDSortedPageArray::TQRDSortedPageArray(int32_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy)
    : AllocBy(DefaultAllocBy), deAllocBy(DefaultAllocBy), MaxAllocBy(MaximumAllocBy) {
    SetSize(size);
}

void TQRDSortedPageArray::SetSize(int32_t newSize) {
    const int32_t length = NextStorageLength(newSize, ItemCount, AllocBy, deAllocBy, MaxAllocBy, AllocItemCount);
    if (length >= 0) {
        SetStorageLength(KeyItems, length);
        SetStorageLength(ValueItems, length);
    }
    ItemCount = std::max(newSize, 0);
}

namespace {

// The page numbers of a cache's changed pages are mostly dense (a long transaction
// changes most pages of a range), so the key's place between the first and the last key
// guesses its position; when the keys around the guess confirm it, the search goes on in
// that window only (a few probes instead of one per halving of the whole array, each a
// likely cache miss). Otherwise the range stays whole.
// keys .. keys + length is the whole array, base its start.
void NarrowByKeySpread(const int32_t* keys, int32_t key, const int32_t*& base, int32_t& length) {
    constexpr int32_t Window = 16;
    if (length <= 4 * Window) return;
    const int32_t first = keys[0];
    const int32_t last = keys[length - 1];
    if (key <= first || key > last) return;
    const auto guess = static_cast<int32_t>((static_cast<int64_t>(key) - first) * (length - 1) /
                                            (static_cast<int64_t>(last) - first));
    const int32_t low = std::max(guess - Window, 0);
    const int32_t high = std::min(guess + Window, length);
    // The answer lies in low .. high when the key at low is below key (or low is 0) and
    // the key at high is not (or high is the end).
    if ((low > 0 && keys[low] >= key) || (high < length && keys[high] < key)) return;
    base = keys + low;
    length = high - low;
}

}  // namespace

int32_t TQRDSortedPageArray::FindPosition(int32_t key) const {
    if (ItemCount <= 0) return 0;
    // Every key before base is below key and the answer lies in base .. base + length.
    // Each step halves the range with a conditional move instead of a branch, so the
    // search costs the same whatever the keys.
    const int32_t* keys = KeyItems.data();
    const int32_t* base = keys;
    int32_t length = ItemCount;
    NarrowByKeySpread(keys, key, base, length);
    while (length > 1) {
        const int32_t half = length / 2;
        base = base[half] < key ? base + half : base;
        length -= half;
    }
    return static_cast<int32_t>(base - keys) + (*base < key ? 1 : 0);
}

int32_t TQRDSortedPageArray::IndexOf(int32_t key) const {
    const int32_t pos = FindPosition(key);
    return pos < ItemCount && KeyItems[static_cast<size_t>(pos)] == key ? pos : -1;
}

int32_t TQRDSortedPageArray::Find(int32_t key, TQRDPage*& value) const {
    std::atomic<int32_t>& recent = FRecentPositions[static_cast<uint32_t>(key) % FRecentPositions.size()];
    int32_t pos = recent.load(std::memory_order_relaxed);
    if (pos < 0 || pos >= ItemCount || KeyItems[static_cast<size_t>(pos)] != key) {
        pos = IndexOf(key);
        if (pos >= 0) recent.store(pos, std::memory_order_relaxed);
    }
    value = pos >= 0 ? ValueItems[static_cast<size_t>(pos)] : nullptr;
    return pos;
}

void TQRDSortedPageArray::Insert(int32_t key, TQRDPage* value) {
    if (ItemCount == 0) {
        InsertAt(0, key, value);
        return;
    }
    if (ItemCount == 1) {
        const int32_t stored = KeyItems[0];
        if (stored == key) RaiseQRDError(ErrSortedInsertOne, MsgPageExists, {key, 0});
        InsertAt(stored < key ? 1 : 0, key, value);
        return;
    }
    const int32_t pos = FindPosition(key);
    if (pos < ItemCount && KeyItems[static_cast<size_t>(pos)] == key)
        RaiseQRDError(ErrSortedInsertMany, MsgPageExists, {key, pos});
    InsertAt(pos, key, value);
}

void TQRDSortedPageArray::Delete(int32_t key, bool IgnoreErrors) {
    if (ItemCount == 0) {
        if (IgnoreErrors) return;
        RaiseQRDError(ErrSortedDeleteEmpty, MsgInvalidItemCount, {ItemCount});
    }
    const int32_t pos = IndexOf(key);
    if (pos < 0) {
        if (IgnoreErrors) return;
        RaiseQRDError(ErrSortedDeleteAbsent, MsgElementNotFound, {key, ItemCount});
    }
    DeleteAt(pos);
}

void TQRDSortedPageArray::InsertAt(int32_t index, int32_t key, TQRDPage* value) {
    index = std::clamp(index, 0, ItemCount);
    SetSize(ItemCount + 1);
    std::copy_backward(KeyItems.begin() + index, KeyItems.begin() + ItemCount - 1, KeyItems.begin() + ItemCount);
    std::copy_backward(ValueItems.begin() + index, ValueItems.begin() + ItemCount - 1, ValueItems.begin() + ItemCount);
    KeyItems[static_cast<size_t>(index)] = key;
    ValueItems[static_cast<size_t>(index)] = value;
}

void TQRDSortedPageArray::DeleteAt(int32_t index) {
    if (index < 0 || index >= ItemCount) return;
    std::copy(KeyItems.begin() + index + 1, KeyItems.begin() + ItemCount, KeyItems.begin() + index);
    std::copy(ValueItems.begin() + index + 1, ValueItems.begin() + ItemCount, ValueItems.begin() + index);
    ValueItems[static_cast<size_t>(ItemCount - 1)] = nullptr;
    SetSize(ItemCount - 1);
}

void TQRDSortedPageArray::DeleteRange(int32_t index, int32_t count) {
    if (index < 0 || index >= ItemCount || count <= 0) return;
    count = std::min(count, ItemCount - index);
    std::copy(KeyItems.begin() + index + count, KeyItems.begin() + ItemCount, KeyItems.begin() + index);
    std::copy(ValueItems.begin() + index + count, ValueItems.begin() + ItemCount, ValueItems.begin() + index);
    std::fill(ValueItems.begin() + (ItemCount - count), ValueItems.begin() + ItemCount, nullptr);
    SetSize(ItemCount - count);
}

void TQRDSortedPageArray::MergeSorted(const int32_t* keys, TQRDPage* const* values, int32_t count,
                                      std::vector<TQRDPage*>& Replaced) {
    if (count <= 0) return;
    // How many keys are new; the search for each starts where the previous one ended.
    const int32_t oldCount = ItemCount;
    int32_t added = 0;
    auto from = KeyItems.begin();
    const auto end = KeyItems.begin() + oldCount;
    for (int32_t j = 0; j < count; ++j) {
        from = std::lower_bound(from, end, keys[j]);
        if (from == end || *from != keys[j]) ++added;
    }
    // Room first, so that nothing below can fail half way.
    Replaced.reserve(Replaced.size() + static_cast<size_t>(count - added));
    SetSize(oldCount + added);
    // From the end down: every held entry moves up by the number of new keys below it,
    // a run between two merged keys at a time, so the entries below the smallest new key
    // stay where they are and a run that does not move is not touched.
    int32_t i = oldCount - 1;  // the highest held entry not yet placed
    int32_t k = ItemCount - 1;  // the highest slot not yet filled
    const auto keysAt = KeyItems.begin();
    const auto valuesAt = ValueItems.begin();
    for (int32_t j = count - 1; j >= 0; --j) {
        const int32_t key = keys[j];
        const auto above = static_cast<int32_t>(std::upper_bound(keysAt, keysAt + (i + 1), key) - keysAt);
        const int32_t run = i + 1 - above;
        if (run > 0 && k != i) {
            std::move_backward(keysAt + above, keysAt + (i + 1), keysAt + (k + 1));
            std::move_backward(valuesAt + above, valuesAt + (i + 1), valuesAt + (k + 1));
        }
        i -= run;
        k -= run;
        if (i >= 0 && KeyItems[static_cast<size_t>(i)] == key) {
            TQRDPage* former = ValueItems[static_cast<size_t>(i)];
            if (former != values[j]) Replaced.push_back(former);
            --i;
        }
        KeyItems[static_cast<size_t>(k)] = key;
        ValueItems[static_cast<size_t>(k)] = values[j];
        --k;
    }
}

TQRDPage* TQRDSortedPageArray::ValueAt(int32_t index) const {
    if (index < 0 || index >= ItemCount) return nullptr;
    return ValueItems[static_cast<size_t>(index)];
}

int32_t TQRDSortedPageArray::KeyAt(int32_t index) const {
    if (index < 0 || index >= ItemCount) return -1;
    return KeyItems[static_cast<size_t>(index)];
}

void TQRDSortedPageArray::SetValueAt(int32_t index, TQRDPage* page) {
    if (index < 0 || index >= ItemCount) return;
    ValueItems[static_cast<size_t>(index)] = page;
}

// ---- TQRDSharedPageSet ----

void TQRDSharedPageSet::Insert(int32_t key, TQRDPage* value) {
    if (PageOf(key) != nullptr) RaiseQRDError(ErrSortedInsertMany, MsgPageExists, {key, key});
    Replace(key, value);
}

TQRDPage* TQRDSharedPageSet::Replace(int32_t key, TQRDPage* value) {
    if (!IsDirect(key)) {
        const auto it = FOutside.find(key);
        TQRDPage* former = it == FOutside.end() ? nullptr : it->second;
        if (value == nullptr) {
            if (former != nullptr) {
                FOutside.erase(it);
                --FCount;
            }
        } else if (former != nullptr) {
            it->second = value;
        } else {
            FOutside.emplace(key, value);
            ++FCount;
        }
        return former;
    }
    const auto at = static_cast<size_t>(key >> LeafBits);
    if (at >= FLeaves.size()) {
        if (value == nullptr) return nullptr;
        FLeaves.resize(at + 1);
    }
    std::unique_ptr<TLeaf>& leaf = FLeaves[at];
    if (!leaf) {
        if (value == nullptr) return nullptr;
        leaf = std::make_unique<TLeaf>();
    }
    TQRDPage*& slot = leaf->Pages[static_cast<size_t>(key & (LeafSlots - 1))];
    TQRDPage* former = slot;
    slot = value;
    const int32_t change = (value != nullptr ? 1 : 0) - (former != nullptr ? 1 : 0);
    leaf->Count += change;
    FCount += change;
    if (leaf->Count == 0) leaf.reset();
    return former;
}

bool TQRDSharedPageSet::RemoveIfHeld(int32_t key, const TQRDPage* value) {
    if (value == nullptr || PageOf(key) != value) return false;
    Remove(key);
    return true;
}

void TQRDSharedPageSet::PutMany(const int32_t* keys, TQRDPage* const* values, int32_t count,
                                std::vector<TQRDPage*>& Replaced) {
    // Room first, so that nothing below fails half way but a leaf's allocation.
    Replaced.reserve(Replaced.size() + static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) {
        TQRDPage* former = Replace(keys[i], values[i]);
        if (former != nullptr && former != values[i]) Replaced.push_back(former);
    }
}

void TQRDSharedPageSet::Clear() {
    FLeaves.clear();
    FOutside.clear();
    FCount = 0;
}

std::pair<int32_t, TQRDPage*> TQRDSharedPageSet::EntryAt(int32_t index) const {
    if (index < 0 || index >= FCount) return {-1, nullptr};
    std::pair<int32_t, TQRDPage*> found{-1, nullptr};
    int32_t position = 0;
    // Whole leaves before the position are passed by their counts.
    auto below = FOutside.begin();
    for (; below != FOutside.end() && below->first < 0; ++below, ++position)
        if (position == index) return *below;
    for (size_t l = 0; l < FLeaves.size(); ++l) {
        const TLeaf* leaf = FLeaves[l].get();
        if (leaf == nullptr) continue;
        if (position + leaf->Count <= index) {
            position += leaf->Count;
            continue;
        }
        for (int32_t s = 0; s < LeafSlots; ++s) {
            TQRDPage* page = leaf->Pages[static_cast<size_t>(s)];
            if (page == nullptr) continue;
            if (position++ == index) return {static_cast<int32_t>(l << LeafBits) + s, page};
        }
    }
    for (; below != FOutside.end(); ++below, ++position)
        if (position == index) return *below;
    return found;
}

int32_t TQRDSharedPageSet::KeyAt(int32_t index) const { return EntryAt(index).first; }

TQRDPage* TQRDSharedPageSet::ValueAt(int32_t index) const { return EntryAt(index).second; }

}  // namespace qrd
