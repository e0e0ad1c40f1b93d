#include "common/GroupStore.h"

#include <bit>
#include <limits>
#include <stdexcept>

namespace common {

namespace {

constexpr int64_t FirstBlockSize = 4096;
constexpr int64_t LargestBlockSize = 1 << 20;
constexpr int64_t FirstSlotCount = 64;

// Every bit of a word spread over all bits of the result.
uint64_t Mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

uint64_t HashOf(std::string_view Key) {
    uint64_t hash = Mix(0x9E3779B97F4A7C15ull + Key.size());
    size_t i = 0;
    for (; i + 8 <= Key.size(); i += 8) {
        uint64_t chunk;
        std::memcpy(&chunk, Key.data() + i, 8);
        hash = Mix(hash ^ chunk);
    }
    if (i < Key.size()) {
        uint64_t tail = 0;
        std::memcpy(&tail, Key.data() + i, Key.size() - i);
        hash = Mix(hash ^ tail);
    }
    return hash;
}

// The first eight bytes of a key as a number, zeros after a shorter key: when two
// such numbers differ, the keys are in their order.
uint64_t PrefixOf(const TGroupEntry* Entry) {
    uint64_t prefix = 0;
    const int32_t n = std::min(Entry->KeySize, 8);
    for (int32_t i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < n ? Entry->Key()[i] : 0);
    return prefix;
}

int CompareKeys(const TGroupEntry* A, const TGroupEntry* B) {
    const int c = std::memcmp(A->Key(), B->Key(), static_cast<size_t>(std::min(A->KeySize, B->KeySize)));
    if (c != 0) return c;
    return A->KeySize < B->KeySize ? -1 : (A->KeySize > B->KeySize ? 1 : 0);
}

bool SameKey(const TGroupEntry* Entry, std::string_view Key) {
    return Entry->KeySize == static_cast<int32_t>(Key.size()) && std::memcmp(Entry->Key(), Key.data(), Key.size()) == 0;
}

void AppendBigEndian(std::string& Key, uint64_t Value, int Bytes) {
    for (int i = Bytes - 1; i >= 0; --i) Key.push_back(static_cast<char>((Value >> (8 * i)) & 0xFF));
}

}  // namespace

TGroupStore::TGroupStore(TBlockSource Memory, bool Descending, bool Distinct)
    : FMemory(Memory),
      FDescending(Descending),
      FDistinct(Distinct),
      FItems(Memory),
      FOrder(Memory),
      FSlots(Memory),
      FBlocks(Memory),
      FNextBlockSize(FirstBlockSize) {}

TGroupStore::~TGroupStore() { FreeBlocks(); }

void* TGroupStore::Take(int64_t Bytes) {
    Bytes = (Bytes + 7) & ~int64_t{7};
    if (Bytes > FLeft) {
        const int64_t size = std::max(FNextBlockSize, Bytes);
        FBlocks.Reserve(FBlocks.Size() + 1);
        void* block = FMemory.Get(size);
        FBlocks.Append(block);
        FNext = static_cast<uint8_t*>(block);
        FLeft = size;
        FNextBlockSize = std::min(FNextBlockSize * 2, LargestBlockSize);
    }
    void* piece = FNext;
    FNext += Bytes;
    FLeft -= Bytes;
    return piece;
}

void TGroupStore::FreeBlocks() {
    for (void* block : FBlocks) FMemory.Free(block);
    FBlocks.Free();
    FNext = nullptr;
    FLeft = 0;
    FNextBlockSize = FirstBlockSize;
}

TGroupEntry* TGroupStore::NewEntry(const TGroupEntryValue& Value, std::string_view Key) {
    auto* e = static_cast<TGroupEntry*>(
        Take(static_cast<int64_t>(sizeof(TGroupEntry)) + Value.Size + static_cast<int64_t>(Key.size())));
    e->DataSize = Value.Size;
    e->KeySize = static_cast<int32_t>(Key.size());
    e->Extra = Value.Extra;
    e->Type = Value.Type;
    e->Null = Value.Null;
    if (Value.Copied > 0) std::memcpy(e->Data(), Value.Bytes, static_cast<size_t>(Value.Copied));
    if (Value.Size > Value.Copied)
        std::memset(e->Data() + Value.Copied, 0, static_cast<size_t>(Value.Size - Value.Copied));
    if (!Key.empty()) std::memcpy(e->Data() + Value.Size, Key.data(), Key.size());
    return e;
}

TGroupEntry* TGroupStore::Find(std::string_view Key, uint64_t Hash) {
    if (FSlots.Size() == 0) return nullptr;
    const uint64_t mask = static_cast<uint64_t>(FSlots.Size()) - 1;
    const auto part = static_cast<uint32_t>(Hash >> 32);
    for (uint64_t i = Hash & mask;; i = (i + 1) & mask) {
        const TSlot& slot = FSlots[static_cast<int64_t>(i)];
        if (slot.Arrival == 0) return nullptr;
        if (slot.Hash == part && SameKey(FItems[slot.Arrival - 1], Key)) return FItems[slot.Arrival - 1];
    }
}

void TGroupStore::PutSlot(uint64_t Hash, uint32_t Arrival) {
    const uint64_t mask = static_cast<uint64_t>(FSlots.Size()) - 1;
    uint64_t i = Hash & mask;
    while (FSlots[static_cast<int64_t>(i)].Arrival != 0) i = (i + 1) & mask;
    FSlots[static_cast<int64_t>(i)] = {static_cast<uint32_t>(Hash >> 32), Arrival + 1};
}

void TGroupStore::GrowSlots() {
    // At most half full.
    if ((FItems.Size() + 1) * 2 <= FSlots.Size()) return;
    if (FItems.Size() >= std::numeric_limits<uint32_t>::max() - 1) throw std::length_error("too many group values");
    FSlots.Assign(std::max(FirstSlotCount, FSlots.Size() * 2), TSlot{0, 0});
    for (int64_t i = 0; i < FItems.Size(); ++i) {
        const TGroupEntry* e = FItems[i];
        PutSlot(HashOf({reinterpret_cast<const char*>(e->Key()), static_cast<size_t>(e->KeySize)}),
                static_cast<uint32_t>(i));
    }
}

bool TGroupStore::AddKeyed(const TGroupEntryValue& Value, std::string_view Key) {
    const uint64_t hash = FDistinct ? HashOf(Key) : 0;
    if (FDistinct) {
        if (Find(Key, hash) != nullptr) return false;
        GrowSlots();
    }
    FItems.Reserve(FItems.Size() + 1);
    TGroupEntry* e = NewEntry(Value, Key);
    if (FDistinct) PutSlot(hash, static_cast<uint32_t>(FItems.Size()));
    FItems.Append(e);
    FSorted = false;
    return true;
}

void TGroupStore::SortByKey() {
    if (FSorted || FByComparison) return;
    // Sorted by the keys' first bytes, held beside the entries, so that only entries
    // whose first bytes are equal are read; equal keys keep their arrival order in both
    // directions.
    struct TSortItem {
        uint64_t Prefix;
        int64_t Arrival;
    };
    TBlockArray<TSortItem> items(FMemory);
    items.Reserve(FItems.Size());
    FOrder.Empty();
    FOrder.Reserve(FItems.Size());
    for (int64_t i = 0; i < FItems.Size(); ++i) items.Append({PrefixOf(FItems[i]), i});
    std::sort(items.begin(), items.end(), [this](const TSortItem& a, const TSortItem& b) {
        int c = a.Prefix < b.Prefix ? -1 : (a.Prefix > b.Prefix ? 1 : 0);
        if (c == 0) c = CompareKeys(FItems[a.Arrival], FItems[b.Arrival]);
        if (c != 0) return FDescending ? c > 0 : c < 0;
        return a.Arrival < b.Arrival;
    });
    for (const TSortItem& item : items) FOrder.Append(FItems[item.Arrival]);
    FSorted = true;
}

TBlockArray<TGroupEntry*>& TGroupStore::Ordered() {
    if (FByComparison) return FItems;
    SortByKey();
    return FOrder;
}

void TGroupStore::PlaceByComparison() {
    SortByKey();
    if (!FByComparison) {
        FItems.Swap(FOrder);
        FOrder.Free();
    }
    FByComparison = true;
    FSlots.Free();
}

void TGroupStore::Clear() {
    FItems.Free();
    FOrder.Free();
    FSlots.Free();
    FreeBlocks();
    FByComparison = false;
    FSorted = true;
}

namespace group_key {

void AppendInt64(std::string& Key, int64_t Value) {
    AppendBigEndian(Key, static_cast<uint64_t>(Value) ^ (uint64_t{1} << 63), 8);
}

void AppendInt32(std::string& Key, int32_t Value) {
    AppendBigEndian(Key, static_cast<uint32_t>(Value) ^ 0x80000000u, 4);
}

void AppendFloating(std::string& Key, long double Value) {
    static_assert(std::numeric_limits<long double>::digits == 64 && std::endian::native == std::endian::little,
                  "the x87 extended layout");
    if (Value == 0) Value = 0;
    uint8_t bytes[sizeof(long double)] = {};
    std::memcpy(bytes, &Value, 10);
    uint64_t mantissa;
    std::memcpy(&mantissa, bytes, 8);
    uint16_t signAndExponent;
    std::memcpy(&signAndExponent, bytes + 8, 2);
    // Negative values: every bit turned, so that a larger magnitude sorts lower.
    if ((signAndExponent & 0x8000) != 0) {
        signAndExponent = static_cast<uint16_t>(~signAndExponent);
        mantissa = ~mantissa;
    } else {
        signAndExponent |= 0x8000;
    }
    AppendBigEndian(Key, signAndExponent, 2);
    AppendBigEndian(Key, mantissa, 8);
}

}  // namespace group_key

}  // namespace common
