#pragma once
// TQR4NumberedList: a list of pointers kept in the order they were appended, with a
// look-up by the number each item answers (T::PageNo()), so that finding an item by
// number or testing membership does not walk the list. Items of the same number may
// be listed more than once; Find answers the first of them in list order.
//
// The list does not own its items. An item's number must not change while it is
// listed.
//
// The look-up is a flat table with linear probing (one slot of 16 bytes per number,
// at most half the slots in use, erasure by shifting the following slots back, so no
// slot is ever marked deleted); the later items of a number listed more than once,
// which is rare, sit in a side map.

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
        size_t capacity = FSlots.empty() ? MinCapacity : FSlots.size();
        while (capacity < Count * 2) capacity *= 2;
        if (capacity > FSlots.size()) Rehash(capacity);
    }
    void swap(TQR4NumberedList& Other) noexcept {
        FItems.swap(Other.FItems);
        FSlots.swap(Other.FSlots);
        FMore.swap(Other.FMore);
        std::swap(FUsed, Other.FUsed);
        std::swap(FShift, Other.FShift);
    }
    void clear() {
        FItems.clear();
        if (FUsed != 0) std::fill(FSlots.begin(), FSlots.end(), TSlot{});
        FMore.clear();
        FUsed = 0;
    }

    void PushBack(T* Item) {
        FItems.push_back(Item);
        const int32_t number = Item->PageNo();
        if (TSlot* slot = FindSlot(number)) {
            FMore[number].push_back(Item);
            slot->HasMore = true;
            return;
        }
        if ((FUsed + 1) * 2 > FSlots.size()) Rehash(FSlots.empty() ? MinCapacity : FSlots.size() * 2);
        Place(TSlot{Item, number, false});
        ++FUsed;
    }

    // The first item numbered Number in list order; nil when none is listed.
    T* Find(int32_t Number) const {
        const TSlot* slot = FindSlot(Number);
        return slot == nullptr ? nullptr : slot->First;
    }

    bool Contains(const T* Item) const {
        const TSlot* slot = FindSlot(Item->PageNo());
        if (slot == nullptr) return false;
        if (slot->First == Item) return true;
        if (!slot->HasMore) return false;
        const std::vector<T*>& more = FMore.find(slot->Number)->second;
        return std::find(more.begin(), more.end(), Item) != more.end();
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
    struct TSlot {
        T* First = nullptr;  // nil: a free slot
        int32_t Number = 0;
        bool HasMore = false;  // later items of the number are in FMore
    };
    static constexpr size_t MinCapacity = 16;

    size_t Home(int32_t Number) const {
        return static_cast<size_t>((static_cast<uint32_t>(Number) * 2654435769u) >> FShift);
    }

    TSlot* FindSlot(int32_t Number) {
        return const_cast<TSlot*>(static_cast<const TQR4NumberedList*>(this)->FindSlot(Number));
    }
    const TSlot* FindSlot(int32_t Number) const {
        if (FUsed == 0) return nullptr;
        const size_t mask = FSlots.size() - 1;
        for (size_t i = Home(Number);; i = (i + 1) & mask) {
            const TSlot& slot = FSlots[i];
            if (slot.First == nullptr) return nullptr;
            if (slot.Number == Number) return &slot;
        }
    }

    // Puts Slot into the first free slot from its home on; the table has room.
    void Place(const TSlot& Slot) {
        const size_t mask = FSlots.size() - 1;
        size_t i = Home(Slot.Number);
        while (FSlots[i].First != nullptr) i = (i + 1) & mask;
        FSlots[i] = Slot;
    }

    // Capacity is a power of two of at least MinCapacity.
    void Rehash(size_t Capacity) {
        std::vector<TSlot> old(Capacity);
        old.swap(FSlots);
        FShift = 32;
        for (size_t c = Capacity; c > 1; c /= 2) --FShift;
        for (const TSlot& slot : old)
            if (slot.First != nullptr) Place(slot);
    }

    // Frees the slot at Index and moves back each following slot of the run that its
    // home allows, so that every number stays reachable from its home.
    void FreeSlot(size_t Index) {
        const size_t mask = FSlots.size() - 1;
        size_t hole = Index;
        for (size_t i = (hole + 1) & mask; FSlots[i].First != nullptr; i = (i + 1) & mask) {
            const size_t home = Home(FSlots[i].Number);
            // The slot may fill the hole when its home is not within (hole, i].
            const bool between = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (between) continue;
            FSlots[hole] = FSlots[i];
            hole = i;
        }
        FSlots[hole] = TSlot{};
        --FUsed;
    }

    bool Unindex(T* Item) {
        TSlot* slot = FindSlot(Item->PageNo());
        if (slot == nullptr) return false;
        if (slot->First == Item) {
            if (!slot->HasMore) {
                FreeSlot(static_cast<size_t>(slot - FSlots.data()));
                return true;
            }
            const auto it = FMore.find(slot->Number);
            slot->First = it->second.front();
            it->second.erase(it->second.begin());
            if (it->second.empty()) {
                FMore.erase(it);
                slot->HasMore = false;
            }
            return true;
        }
        if (!slot->HasMore) return false;
        const auto it = FMore.find(slot->Number);
        const auto at = std::find(it->second.begin(), it->second.end(), Item);
        if (at == it->second.end()) return false;
        it->second.erase(at);
        if (it->second.empty()) {
            FMore.erase(it);
            slot->HasMore = false;
        }
        return true;
    }

    std::vector<T*> FItems;
    std::vector<TSlot> FSlots;  // empty, or a power of two of slots
    std::unordered_map<int32_t, std::vector<T*>> FMore;  // later items of a number, in list order
    size_t FUsed = 0;            // slots in use
    int32_t FShift = 32;         // 32 - log2 of the slot count
};

}  // namespace qr4
