#pragma once
// TQR4NumberedList: a list of pointers kept in the order they were appended, with a
// look-up by the number each item answers (T::PageNo()), so that finding an item by
// number or testing membership does not walk the list. Items of the same number may
// be listed more than once; Find answers the first of them in list order.
//
// The list does not own its items. An item's number must not change while it is
// listed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qr4 {

template <class T>
class TQR4NumberedList {
public:
    using const_iterator = typename std::vector<T*>::const_iterator;

    const_iterator begin() const { return FItems.begin(); }
    const_iterator end() const { return FItems.end(); }
    size_t size() const { return FItems.size(); }
    bool empty() const { return FItems.empty(); }
    T* front() const { return FItems.front(); }
    T* operator[](size_t Index) const { return FItems[Index]; }

    void reserve(size_t Count) {
        FItems.reserve(Count);
        FIndex.reserve(Count);
    }
    void swap(TQR4NumberedList& Other) noexcept {
        FItems.swap(Other.FItems);
        FIndex.swap(Other.FIndex);
    }
    void clear() {
        FItems.clear();
        FIndex.clear();
    }

    void PushBack(T* Item) {
        FItems.push_back(Item);
        auto [it, added] = FIndex.try_emplace(Item->PageNo(), Entry{Item, {}});
        if (!added) it->second.More.push_back(Item);
    }

    // The first item numbered Number in list order; nil when none is listed.
    T* Find(int32_t Number) const {
        const auto it = FIndex.find(Number);
        return it == FIndex.end() ? nullptr : it->second.First;
    }

    bool Contains(const T* Item) const {
        const auto it = FIndex.find(Item->PageNo());
        if (it == FIndex.end()) return false;
        const Entry& entry = it->second;
        return entry.First == Item || std::find(entry.More.begin(), entry.More.end(), Item) != entry.More.end();
    }

    // Takes Item out, keeping the order of the rest; false when it is not listed.
    bool Erase(T* Item) {
        if (!Unindex(Item)) return false;
        // Pages most often leave near the end of a list: search from there.
        const auto it = std::find(FItems.rbegin(), FItems.rend(), Item);
        FItems.erase(std::next(it).base());
        return true;
    }

    // Takes out every item for which Pred answers true, in one pass in list order
    // (Pred sees each item once, first to last); keeps the order of the rest.
    template <class Pred>
    size_t EraseIf(Pred&& Predicate) {
        size_t kept = 0;
        for (size_t i = 0; i < FItems.size(); ++i) {
            T* item = FItems[i];
            if (Predicate(item)) {
                Unindex(item);
                continue;
            }
            FItems[kept++] = item;
        }
        const size_t erased = FItems.size() - kept;
        FItems.resize(kept);
        return erased;
    }

    // Takes out the first Limit items, in list order, for which Pred answers true (fewer
    // when no more are listed); Pred sees the items first to last until the Limit-th is
    // found, and no later item. Keeps the order of the rest; answers how many left.
    template <class Pred>
    size_t EraseFirstIf(size_t Limit, Pred&& Predicate) {
        size_t kept = 0;
        size_t i = 0;
        for (; i < FItems.size() && i - kept < Limit; ++i) {
            T* item = FItems[i];
            if (Predicate(item)) {
                Unindex(item);
                continue;
            }
            FItems[kept++] = item;
        }
        const size_t erased = i - kept;
        if (erased == 0) return 0;
        FItems.erase(std::move(FItems.begin() + static_cast<std::ptrdiff_t>(i), FItems.end(),
                               FItems.begin() + static_cast<std::ptrdiff_t>(kept)),
                     FItems.end());
        return erased;
    }

private:
    struct Entry {
        T* First;
        std::vector<T*> More;  // later items of the same number, in list order
    };

    bool Unindex(T* Item) {
        const auto it = FIndex.find(Item->PageNo());
        if (it == FIndex.end()) return false;
        Entry& entry = it->second;
        if (entry.First == Item) {
            if (entry.More.empty()) {
                FIndex.erase(it);
            } else {
                entry.First = entry.More.front();
                entry.More.erase(entry.More.begin());
            }
            return true;
        }
        const auto at = std::find(entry.More.begin(), entry.More.end(), Item);
        if (at == entry.More.end()) return false;
        entry.More.erase(at);
        return true;
    }

    std::vector<T*> FItems;
    std::unordered_map<int32_t, Entry> FIndex;
};

}  // namespace qr4
