#pragma once
// Containers of page numbers: an unsorted growable list (TQRDPageArray), a map from
// page number to page object kept in ascending key order (TQRDSortedPageArray), and the
// map of a cache's shared pages (TQRDSharedPageSet), whose changes move no entries.
//
// Both grow and shrink by the same rule: when the storage must grow, the growth step
// doubles up to MaxAllocBy and the storage becomes AllocItemCount + AllocBy (or the
// requested size when that is larger); a shrink below the count that frees more than
// deAllocBy entries cuts the storage to the new size and doubles deAllocBy. The storage
// always holds exactly AllocItemCount entries.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace qrd {

class TQRDPage;

// What a page's Parent names: the set of a cache that holds the page.
class TQRDPageSet {
protected:
    TQRDPageSet() = default;
    ~TQRDPageSet() = default;
};

// The allocator of the sorted map's storage: an entry the storage gains is left as
// it comes, since no entry past the count is ever read. A cache's session set
// empties at every commit and takes its first page again with a storage step of up
// to a thousand entries, which would otherwise be written each time.
template <class T>
struct TQRDUnfilledAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = TQRDUnfilledAllocator<U>;
    };
    TQRDUnfilledAllocator() noexcept = default;
    template <class U>
    TQRDUnfilledAllocator(const TQRDUnfilledAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* Place) noexcept {
        ::new (static_cast<void*>(Place)) U;
    }
    template <class U, class... Args>
    void construct(U* Place, Args&&... Values) {
        ::new (static_cast<void*>(Place)) U(std::forward<Args>(Values)...);
    }
};

class TQRDPageArray {
public:
    TQRDPageArray(int32_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy);
    virtual ~TQRDPageArray() = default;
    TQRDPageArray(const TQRDPageArray&) = delete;
    TQRDPageArray& operator=(const TQRDPageArray&) = delete;

    void SetSize(int32_t newSize);
    // Position of the first entry equal to value; -1 when none.
    int32_t Find(int32_t value) const;
    // Appends value and answers its position. A value already present answers -1 with
    // InsertIfNotExist, else raises 11812.
    int32_t Insert(int32_t value, bool InsertIfNotExist);
    // Removes the first entry equal to value (nothing when absent).
    void Delete(int32_t value);
    // Removes one entry; the later ones move down.
    void DeleteByPosition(int32_t pos);
    void Assign(const TQRDPageArray& v);
    // Appends a copy of the last NumPagesToAdd entries of v (all of them when 0 or not
    // below v.Count), in their order; answers how many.
    uint32_t AppendFrom(const TQRDPageArray& v, uint32_t NumPagesToAdd);
    // AppendFrom, then those entries leave v.
    uint32_t MoveFrom(TQRDPageArray& v, uint32_t NumPagesToAdd);
    // Outside 0 .. Count - 1 the read answers -1 and the write does nothing.
    int32_t PageNoAt(int32_t index) const;
    void SetPageNoAt(int32_t index, int32_t value);

    int32_t Count() const { return FItemCount; }

    std::vector<int32_t> FItems;
    int32_t FItemCount = 0;
    int32_t AllocBy;
    int32_t deAllocBy;
    int32_t MaxAllocBy;
    int32_t AllocItemCount = 0;

private:
    // Number of trailing entries of v that AppendFrom/MoveFrom take.
    static int32_t TailCount(const TQRDPageArray& v, uint32_t NumPagesToAdd);
};

class TQRDSortedPageArray : public TQRDPageSet {
public:
    TQRDSortedPageArray(int32_t size, int32_t DefaultAllocBy, int32_t MaximumAllocBy);
    virtual ~TQRDSortedPageArray() = default;
    TQRDSortedPageArray(const TQRDSortedPageArray&) = delete;
    TQRDSortedPageArray& operator=(const TQRDSortedPageArray&) = delete;

    void SetSize(int32_t newSize);
    // Position of key and its page; -1 and no page when absent. The positions last
    // found are tried first (a few, by key): readers go back to the same pages again
    // and again. Readers may share the array; only its changes need it alone.
    int32_t Find(int32_t key, TQRDPage*& value) const;
    // Inserts at the key's place; a key already present raises 11802 (one entry held)
    // or 11803.
    void Insert(int32_t key, TQRDPage* value);
    // Removes the entry of key. With IgnoreErrors an empty array or an absent key does
    // nothing; otherwise they raise 11799 and 11800.
    void Delete(int32_t key, bool IgnoreErrors);
    // Position of key, or where it would be inserted (0 .. Count).
    int32_t FindPosition(int32_t key) const;
    // Position of key or -1.
    int32_t IndexOf(int32_t key) const;
    void InsertAt(int32_t index, int32_t key, TQRDPage* value);
    void DeleteAt(int32_t index);
    // Removes count entries from index on (clipped to the entries held) with one resize.
    void DeleteRange(int32_t index, int32_t count);
    // Puts count entries, whose keys must be strictly ascending, into the array in one
    // pass. A key already present takes the new page; its former page, when it is
    // another object, is appended to Replaced.
    void MergeSorted(const int32_t* keys, TQRDPage* const* values, int32_t count, std::vector<TQRDPage*>& Replaced);
    // Keeps the entries for which Keep(key, page) answers true, in their order, and
    // removes the others in one pass with one resize. Keep must not raise.
    template <class TKeep>
    void KeepOnly(TKeep&& Keep);
    // The page of an entry; none outside the range.
    TQRDPage* ValueAt(int32_t index) const;
    // The key of an entry; -1 outside the range.
    int32_t KeyAt(int32_t index) const;
    // Replaces the page of an entry; nothing outside the range.
    void SetValueAt(int32_t index, TQRDPage* page);

    int32_t Count() const { return ItemCount; }

    std::vector<int32_t, TQRDUnfilledAllocator<int32_t>> KeyItems;
    std::vector<TQRDPage*, TQRDUnfilledAllocator<TQRDPage*>> ValueItems;
    int32_t ItemCount = 0;
    int32_t AllocBy;
    int32_t deAllocBy;
    int32_t MaxAllocBy;
    int32_t AllocItemCount = 0;

private:
    // Positions found lately, by key modulo their count; each is checked against the
    // key it is tried for, so one made stale by a change is never believed.
    mutable std::array<std::atomic<int32_t>, 32> FRecentPositions{};
};

template <class TKeep>
void TQRDSortedPageArray::KeepOnly(TKeep&& Keep) {
    int32_t kept = 0;
    for (int32_t i = 0; i < ItemCount; ++i) {
        const auto from = static_cast<size_t>(i);
        if (!Keep(KeyItems[from], ValueItems[from])) continue;
        const auto to = static_cast<size_t>(kept++);
        KeyItems[to] = KeyItems[from];
        ValueItems[to] = ValueItems[from];
    }
    if (kept == ItemCount) return;
    std::fill(ValueItems.begin() + kept, ValueItems.begin() + ItemCount, nullptr);
    SetSize(kept);
}

// A cache's shared pages by page number. The numbers of one file are dense and a cache
// holds a changing few thousand of them read in any order, so the map is a table of
// leaves of LeafSlots entries, indexed by the number's high bits: a look-up is two
// loads, and an insert or a removal writes one entry and moves none (a sorted array
// shifted half of itself at each page read). A leaf goes when its last entry goes.
// Numbers outside 0 .. DirectLimit - 1, which no file of the engine reaches, are kept
// in an ordered tree beside it. Walks go in ascending page number. Readers may share
// the set; only its changes need it alone.
class TQRDSharedPageSet : public TQRDPageSet {
public:
    static constexpr int32_t LeafBits = 7;
    static constexpr int32_t LeafSlots = 1 << LeafBits;
    static constexpr int32_t DirectLimit = 1 << 27;

    TQRDSharedPageSet() = default;
    TQRDSharedPageSet(const TQRDSharedPageSet&) = delete;
    TQRDSharedPageSet& operator=(const TQRDSharedPageSet&) = delete;

    int32_t Count() const { return FCount; }
    // The page of key; nil when absent.
    TQRDPage* PageOf(int32_t key) const;
    // Whether key is held, and its page (nil when absent).
    bool Find(int32_t key, TQRDPage*& value) const {
        value = PageOf(key);
        return value != nullptr;
    }
    // Adds key; a key already present raises 11803. A nil page is not held.
    void Insert(int32_t key, TQRDPage* value);
    // Key takes value (nil removes it); answers the page it held before, nil when none.
    TQRDPage* Replace(int32_t key, TQRDPage* value);
    // Removes key; answers its page, nil when absent.
    TQRDPage* Remove(int32_t key) { return Replace(key, nullptr); }
    // Removes key when it holds exactly value.
    bool RemoveIfHeld(int32_t key, const TQRDPage* value);
    // Every key takes its page; the pages they held before, when other objects, are
    // appended to Replaced.
    void PutMany(const int32_t* keys, TQRDPage* const* values, int32_t count, std::vector<TQRDPage*>& Replaced);
    // Every entry in ascending key order: Visit(key, page).
    template <class TVisit>
    void ForEach(TVisit&& Visit) const;
    // Keeps the entries for which Keep(key, page) answers true, asked in ascending key
    // order, and removes the others. Keep must not raise.
    template <class TKeep>
    void KeepOnly(TKeep&& Keep);
    void Clear();
    // The entry at position index in ascending key order (for diagnostics and tests: a
    // walk over the leaves): its key, -1 outside the range; its page, nil outside.
    int32_t KeyAt(int32_t index) const;
    TQRDPage* ValueAt(int32_t index) const;

private:
    struct TLeaf {
        int32_t Count = 0;
        std::array<TQRDPage*, LeafSlots> Pages{};
    };
    static bool IsDirect(int32_t key) { return key >= 0 && key < DirectLimit; }
    // The position's entry, -1 and nil when none.
    std::pair<int32_t, TQRDPage*> EntryAt(int32_t index) const;

    std::vector<std::unique_ptr<TLeaf>> FLeaves;
    std::map<int32_t, TQRDPage*> FOutside;
    int32_t FCount = 0;
};

inline TQRDPage* TQRDSharedPageSet::PageOf(int32_t key) const {
    if (!IsDirect(key)) {
        if (FOutside.empty()) return nullptr;
        const auto it = FOutside.find(key);
        return it == FOutside.end() ? nullptr : it->second;
    }
    const auto leaf = static_cast<size_t>(key >> LeafBits);
    if (leaf >= FLeaves.size() || !FLeaves[leaf]) return nullptr;
    return FLeaves[leaf]->Pages[static_cast<size_t>(key & (LeafSlots - 1))];
}

template <class TVisit>
void TQRDSharedPageSet::ForEach(TVisit&& Visit) const {
    auto below = FOutside.begin();
    for (; below != FOutside.end() && below->first < 0; ++below) Visit(below->first, below->second);
    for (size_t l = 0; l < FLeaves.size(); ++l) {
        const TLeaf* leaf = FLeaves[l].get();
        if (leaf == nullptr) continue;
        const auto first = static_cast<int32_t>(l << LeafBits);
        for (int32_t s = 0; s < LeafSlots; ++s)
            if (TQRDPage* page = leaf->Pages[static_cast<size_t>(s)]; page != nullptr) Visit(first + s, page);
    }
    for (; below != FOutside.end(); ++below) Visit(below->first, below->second);
}

template <class TKeep>
void TQRDSharedPageSet::KeepOnly(TKeep&& Keep) {
    auto below = FOutside.begin();
    const auto keepOutside = [&] {
        if (Keep(below->first, below->second)) {
            ++below;
        } else {
            below = FOutside.erase(below);
            --FCount;
        }
    };
    while (below != FOutside.end() && below->first < 0) keepOutside();
    for (size_t l = 0; l < FLeaves.size(); ++l) {
        TLeaf* leaf = FLeaves[l].get();
        if (leaf == nullptr) continue;
        const auto first = static_cast<int32_t>(l << LeafBits);
        for (int32_t s = 0; s < LeafSlots; ++s) {
            TQRDPage*& page = leaf->Pages[static_cast<size_t>(s)];
            if (page == nullptr || Keep(first + s, page)) continue;
            page = nullptr;
            --leaf->Count;
            --FCount;
        }
        if (leaf->Count == 0) FLeaves[l].reset();
    }
    while (below != FOutside.end()) keepOutside();
}

}  // namespace qrd
