#pragma once
// The values of one group of an aggregate, for both engines: entries of bytes with a
// byte key each, kept in key order (descending on request), equal keys in their arrival
// order, and on request each key once.
//
// An entry is placed by its key, computed once by the engine: the store only appends it,
// finds an equal key of a distinct store through a hash, and establishes the order when
// the entries are read. While the keys arrive in ascending order (a scan in key order)
// the entries are in order as they come and an equal key can only be the last one, so
// the hash is built only when a key first arrives out of order. An engine that cannot key a value switches the store to placing
// entries by a comparison of its own (PlaceByComparison): the entries are then ordered at
// once and each new one is inserted at its place.
//
// All memory comes from the engine's blocks (TBlockSource), whose allocation may raise:
// the entries in a few growing blocks, the lists in blocks of their own. A failed Add
// leaves the store as it was.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace common {

// The memory of an engine: Get raises the engine's error when it cannot give the block.
struct TBlockSource {
    void* (*Get)(int64_t Bytes);
    void (*Free)(void* Block);
};

// One stored value: its bytes, then its key.
struct TGroupEntry {
    int32_t DataSize;
    int32_t KeySize;
    int32_t Extra;  // the engine's own (a text length limit)
    uint8_t Type;   // the engine's own (a storage type)
    bool Null;
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
    const uint8_t* Key() const { return reinterpret_cast<const uint8_t*>(this + 1) + DataSize; }
};

// What a new entry holds: Size bytes, the first Copied from Bytes, the rest zero.
struct TGroupEntryValue {
    const void* Bytes;
    int32_t Size;
    int32_t Copied;
    int32_t Extra;
    uint8_t Type;
    bool Null;
};

// A growing array of Ts (trivially copyable) in blocks of an engine.
template <class T>
class TBlockArray {
public:
    explicit TBlockArray(TBlockSource Memory) : FMemory(Memory) {}
    ~TBlockArray() { Free(); }
    TBlockArray(const TBlockArray&) = delete;
    TBlockArray& operator=(const TBlockArray&) = delete;

    int64_t Size() const { return FSize; }
    T* begin() { return FItems; }
    T* end() { return FItems + FSize; }
    T& operator[](int64_t i) { return FItems[i]; }
    const T& operator[](int64_t i) const { return FItems[i]; }
    // Room for Count items, growing by doubling; may raise, then nothing changed.
    void Reserve(int64_t Count) {
        if (Count <= FCapacity) return;
        const int64_t capacity = std::max<int64_t>({Count, 2 * FCapacity, 16});
        auto* items = static_cast<T*>(FMemory.Get(capacity * static_cast<int64_t>(sizeof(T))));
        if (FSize > 0) std::memcpy(items, FItems, static_cast<size_t>(FSize) * sizeof(T));
        if (FItems != nullptr) FMemory.Free(FItems);
        FItems = items;
        FCapacity = capacity;
    }
    // Exactly Count items of Value; may raise, then nothing changed.
    void Assign(int64_t Count, T Value) {
        TBlockArray fresh(FMemory);
        fresh.Reserve(Count);
        std::fill(fresh.FItems, fresh.FItems + Count, Value);
        fresh.FSize = Count;
        Swap(fresh);
    }
    // Needs room reserved.
    void Append(T Value) { FItems[FSize++] = Value; }
    // No items; the room stays.
    void Empty() { FSize = 0; }
    void Insert(int64_t At, T Value) {
        std::memmove(FItems + At + 1, FItems + At, static_cast<size_t>(FSize - At) * sizeof(T));
        FItems[At] = Value;
        ++FSize;
    }
    void Swap(TBlockArray& Other) {
        std::swap(FItems, Other.FItems);
        std::swap(FSize, Other.FSize);
        std::swap(FCapacity, Other.FCapacity);
    }
    void Free() {
        if (FItems != nullptr) FMemory.Free(FItems);
        FItems = nullptr;
        FSize = FCapacity = 0;
    }

private:
    TBlockSource FMemory;
    T* FItems = nullptr;
    int64_t FSize = 0;
    int64_t FCapacity = 0;
};

class TGroupStore {
public:
    TGroupStore(TBlockSource Memory, bool Descending, bool Distinct);
    ~TGroupStore();
    TGroupStore(const TGroupStore&) = delete;
    TGroupStore& operator=(const TGroupStore&) = delete;

    bool Descending() const { return FDescending; }
    bool Distinct() const { return FDistinct; }
    bool PlacedByComparison() const { return FByComparison; }
    int64_t Count() const { return FItems.Size(); }

    // Keyed placement: stores the value with Key, unless the store is distinct and
    // holds an equal key. True when stored.
    bool AddKeyed(const TGroupEntryValue& Value, std::string_view Key);
    // From now on entries are placed by the engine's comparison (AddInOrder); the
    // entries so far are put in key order first.
    void PlaceByComparison();
    // Keyed placement: gives every entry the key that NewKey(entry, key) makes. The new
    // keys must order and equal the entries as the old ones did. May raise; then nothing
    // changed.
    template <class MakeKey>
    void Rekey(MakeKey&& NewKey) {
        TGroupStore fresh(FMemory, FDescending, FDistinct);
        std::string key;
        for (TGroupEntry* e : FItems) {
            NewKey(e, key);
            fresh.AddKeyed({e->Data(), e->DataSize, e->DataSize, e->Extra, e->Type, e->Null}, key);
        }
        Swap(fresh);
    }
    // Placement by comparison. ValueBefore(e): the new value goes before entry e;
    // EntryBefore(e): e goes before the new value. Stored after its equals, unless the
    // store is distinct and holds an equal one. True when stored.
    template <class ValueBeforeEntry, class EntryBeforeValue>
    bool AddInOrder(const TGroupEntryValue& Value, ValueBeforeEntry&& ValueBefore, EntryBeforeValue&& EntryBefore) {
        TGroupEntry** place = std::upper_bound(FItems.begin(), FItems.end(), 0,
                                               [&](int, TGroupEntry* e) { return ValueBefore(e); });
        if (FDistinct && place != FItems.begin() && !EntryBefore(*(place - 1))) return false;
        const int64_t at = place - FItems.begin();
        FItems.Reserve(FItems.Size() + 1);
        FItems.Insert(at, NewEntry(Value, {}));
        return true;
    }
    // The entries in order (ordered now in keyed placement); valid until the next change.
    TGroupEntry** begin() { return Ordered().begin(); }
    TGroupEntry** end() { return Ordered().end(); }
    // The entries in no particular order, without ordering them: in the order they
    // were stored in keyed placement, which keeps them near in memory.
    TGroupEntry** UnorderedBegin() { return FItems.begin(); }
    TGroupEntry** UnorderedEnd() { return FItems.end(); }
    // Forgets every entry and gives back the memory.
    void Clear();

private:
    // A place of the hash: the top half of the key's hash beside the entry's arrival
    // number (plus one; 0: empty), so that a look-up reads an entry only when they
    // match. A key's place is found from the top bits of its hash, so a doubled hash
    // is filled from the slots alone, in their order.
    struct TSlot {
        uint32_t Hash;
        uint32_t Arrival;
    };

    TBlockArray<TGroupEntry*>& Ordered();
    void Swap(TGroupStore& Other);
    TGroupEntry* NewEntry(const TGroupEntryValue& Value, std::string_view Key);
    TGroupEntry* Find(std::string_view Key, uint32_t Hash);
    void GrowSlots();
    void HashEntries();
    uint64_t HomeOf(uint32_t Hash) const;
    void PutSlot(TSlot Slot);
    void* Take(int64_t Bytes);
    void FreeBlocks();
    void SortByKey();
    // The entry that arrived ArrivalA goes before the one that arrived ArrivalB: by their
    // keys in the store's direction, then by arrival.
    bool KeyBefore(int64_t ArrivalA, int64_t ArrivalB) const;

    TBlockSource FMemory;
    bool FDescending;
    bool FDistinct;
    bool FByComparison = false;
    bool FSorted = true;
    // Keyed placement: every key so far arrived after the one before in key order (and
    // differs from it in a distinct store); a distinct store has no hash until then.
    bool FInOrder = true;
    // Keyed placement: the entries in arrival order, and in key order once read.
    // Placement by comparison: the entries in order.
    TBlockArray<TGroupEntry*> FItems;
    TBlockArray<TGroupEntry*> FOrder;
    TBlockArray<TSlot> FSlots;  // open addressing over the keys of a distinct store
    int FSlotBits = 0;          // FSlots holds 2^FSlotBits places
    TBlockArray<void*> FBlocks;        // the blocks the entries live in
    uint8_t* FNext = nullptr;
    int64_t FLeft = 0;
    int64_t FNextBlockSize;
};

// The values of one group of an engine, placed by key while they are of one kind, and
// by the engine's comparison once they are not. Rules gives the engine's side:
//   Value                                  its value type (default-constructible);
//   static TBlockSource Memory()           its memory;
//   int Kind(const Value&)                 values of one kind (>= 0) have keys that order
//                                          them as the comparison does; NoKind: none (asked
//                                          of each new value before its key is made);
//   static int Common(int KindA, int KindB)  a kind whose keys order values of both kinds
//                                          as the comparison does; NoKind: none;
//   TGroupEntryValue Entry(const Value&)   the bytes a copy would hold (asked after Kind);
//   static const Value& View(Value&, TGroupEntry*)       the stored value seen in place;
//   static bool Less(const Value&, const Value&, bool Descending)   the comparison;
//   void MakeKey(const Value&, int Kind, std::string& Key)   the key of a value as one of
//                                          Kind (its own kind, or a common one of it).
template <class Rules>
class TGroupValues {
public:
    using Value = typename Rules::Value;
    static constexpr int NoKind = -1;

    TGroupValues(bool Descending, bool Distinct) : FStore(Rules::Memory(), Descending, Distinct) {}
    TGroupValues(const TGroupValues&) = delete;
    TGroupValues& operator=(const TGroupValues&) = delete;

    // Stores a copy of V; a distinct store does not when an equal value is already
    // there. True when stored.
    bool Add(const Value& V) {
        const int kind = FRules.Kind(V);
        if (FKind == Unset) FKind = kind;
        if (!FStore.PlacedByComparison() && (kind == NoKind || kind != FKind)) Widen(kind);
        const TGroupEntryValue entry = FRules.Entry(V);
        if (FStore.PlacedByComparison()) {
            const bool descending = FStore.Descending();
            return FStore.AddInOrder(
                entry, [&](TGroupEntry* e) { return Rules::Less(V, Rules::View(FView, e), descending); },
                [&](TGroupEntry* e) { return Rules::Less(Rules::View(FView, e), V, descending); });
        }
        FRules.MakeKey(V, FKind, FKey);
        return FStore.AddKeyed(entry, FKey);
    }
    // Forgets every value and gives back the memory.
    void Clear() {
        FStore.Clear();
        FKind = Unset;
    }
    int64_t Count() const { return FStore.Count(); }
    // Calls Visit(const Value&) for each stored value in order; the value lives until
    // Visit returns.
    template <class F>
    void ForEach(F&& Visit) {
        VisitInOrder([&](TGroupEntry* e) { Visit(static_cast<const Value&>(Rules::View(FView, e))); });
    }
    // The same in no particular order, for a pass that needs none.
    template <class F>
    void ForEachUnordered(F&& Visit) {
        for (auto e = FStore.UnorderedBegin(); e != FStore.UnorderedEnd(); ++e)
            Visit(static_cast<const Value&>(Rules::View(FView, *e)));
    }
    // Calls Visit(const TGroupEntry&) for each stored entry in order: the bytes that
    // Rules::Entry gave, for an engine that reads them itself.
    template <class F>
    void ForEachEntry(F&& Visit) {
        VisitInOrder([&](TGroupEntry* e) { Visit(static_cast<const TGroupEntry&>(*e)); });
    }
    // The same in no particular order.
    template <class F>
    void ForEachEntryUnordered(F&& Visit) {
        for (auto e = FStore.UnorderedBegin(); e != FStore.UnorderedEnd(); ++e) Visit(static_cast<const TGroupEntry&>(**e));
    }
    // The first value in order; the store must hold one.
    const Value& First() { return Rules::View(FView, *FStore.begin()); }

private:
    static constexpr int Unset = -2;

    template <class F>
    void VisitInOrder(F&& Visit) {
        // In order the entries lie anywhere in the store's blocks: each is asked for
        // some entries ahead of its reading.
        constexpr int64_t ahead = 8;
        TGroupEntry** const end = FStore.end();
        for (TGroupEntry** e = FStore.begin(); e != end; ++e) {
            if (end - e > ahead) {
                __builtin_prefetch(e[ahead]);
                __builtin_prefetch(reinterpret_cast<const char*>(e[ahead]) + 64);
            }
            Visit(*e);
        }
    }

    // A value of another kind came: the store's kind becomes one common to both, the
    // stored values keyed again when it changes; without one, values are placed by
    // the comparison from now on.
    void Widen(int Kind) {
        const int common = Kind == NoKind || FKind == NoKind ? NoKind : Rules::Common(FKind, Kind);
        if (common == NoKind) {
            FStore.PlaceByComparison();
        } else if (common != FKind) {
            FStore.Rekey([&](TGroupEntry* e, std::string& Key) { FRules.MakeKey(Rules::View(FView, e), common, Key); });
            FKind = common;
        }
    }

    TGroupStore FStore;
    int FKind = Unset;
    std::string FKey;
    Rules FRules;
    Value FView;
};

// Keys whose byte order is the order of the values they stand for.
namespace group_key {
// A signed integer in 1 to 9 bytes: a byte for its sign and length, then its fewest
// big-endian bytes (small values, the usual ones, make short keys).
void AppendInt64(std::string& Key, int64_t Value);
// A signed 32-bit integer (a date, a time), 4 bytes.
void AppendInt32(std::string& Key, int32_t Value);
// An 80-bit floating value (every narrower one is exact in it), 10 bytes; both zeros
// give one key. Needs the x87 extended layout of long double.
void AppendFloating(std::string& Key, long double Value);
}  // namespace group_key

}  // namespace common
