#include "common/GroupStore.h"

#include <bit>
#include <limits>
#include <stdexcept>

namespace common {

namespace {

constexpr int64_t FirstBlockSize = 4096;
constexpr int64_t LargestBlockSize = 1 << 20;
constexpr int FirstSlotBits = 6;
// A slot keeps 32 bits of the hash, which place it among at most 2^32 slots.
constexpr int MostSlotBits = 32;

// Every bit of a word spread over all bits of the result.
uint64_t Mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The top half of a 64-bit hash of the key.
uint32_t HashOf(std::string_view Key) {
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
    return static_cast<uint32_t>(hash >> 32);
}

// An entry's place in a sort: its key's first bytes and its arrival number.
struct TSortItem {
    uint64_t Prefix;
    int64_t Arrival;
};

// From this many entries on, a sort goes by the bytes of the prefixes first.
constexpr int64_t RadixSortFrom = 256;
// An entry's place in such a sort is one word: the first bits of its key's prefix
// above its arrival number. A store whose arrival numbers need more bits than this is
// sorted by comparisons.
constexpr int MostPlaceBits = 40;

// A stable sort of the words by their bytes from FromByte up, one byte at a time from
// the lowest; a byte that every word shares is passed over.
void RadixSortWords(TBlockArray<uint64_t>& Words, int FromByte, TBlockSource Memory) {
    const int64_t n = Words.Size();
    TBlockArray<int64_t> counts(Memory);
    counts.Assign(8 * 256, 0);
    for (const uint64_t word : Words)
        for (int b = FromByte; b < 8; ++b) ++counts[b * 256 + static_cast<int64_t>((word >> (8 * b)) & 0xFF)];
    TBlockArray<uint64_t> other(Memory);
    other.Reserve(n);
    uint64_t* from = Words.begin();
    uint64_t* to = other.begin();
    for (int b = FromByte; b < 8; ++b) {
        int64_t* count = &counts[b * 256];
        if (count[(from[0] >> (8 * b)) & 0xFF] == n) continue;
        int64_t start = 0;
        for (int v = 0; v < 256; ++v) {
            const int64_t c = count[v];
            count[v] = start;
            start += c;
        }
        for (int64_t i = 0; i < n; ++i) to[count[(from[i] >> (8 * b)) & 0xFF]++] = from[i];
        std::swap(from, to);
    }
    if (from != Words.begin()) std::memcpy(Words.begin(), from, static_cast<size_t>(n) * sizeof(uint64_t));
}

std::string_view KeyOf(const TGroupEntry* Entry) {
    return {reinterpret_cast<const char*>(Entry->Key()), static_cast<size_t>(Entry->KeySize)};
}

// The first eight bytes of a key as a number, zeros after a shorter key: when two
// such numbers differ, the keys are in their order.
uint64_t PrefixOf(const TGroupEntry* Entry) {
    uint8_t bytes[8] = {};
    std::memcpy(bytes, Entry->Key(), static_cast<size_t>(std::min(Entry->KeySize, 8)));
    uint64_t prefix;
    std::memcpy(&prefix, bytes, 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(prefix) : prefix;
}

int CompareKeys(std::string_view A, std::string_view B) {
    const int c = std::memcmp(A.data(), B.data(), std::min(A.size(), B.size()));
    if (c != 0) return c;
    return A.size() < B.size() ? -1 : (A.size() > B.size() ? 1 : 0);
}

bool SameKey(const TGroupEntry* Entry, std::string_view Key) {
    return Entry->KeySize == static_cast<int32_t>(Key.size()) && std::memcmp(Entry->Key(), Key.data(), Key.size()) == 0;
}

void AppendBigEndian(std::string& Key, uint64_t Value, int Bytes) {
    char bytes[8];
    for (int i = 0; i < Bytes; ++i) bytes[i] = static_cast<char>((Value >> (8 * (Bytes - 1 - i))) & 0xFF);
    Key.append(bytes, static_cast<size_t>(Bytes));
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

TGroupEntry* TGroupStore::Find(std::string_view Key, uint32_t Hash) {
    if (FSlots.Size() == 0) return nullptr;
    const uint64_t mask = static_cast<uint64_t>(FSlots.Size()) - 1;
    for (uint64_t i = HomeOf(Hash);; i = (i + 1) & mask) {
        const TSlot& slot = FSlots[static_cast<int64_t>(i)];
        if (slot.Arrival == 0) return nullptr;
        if (slot.Hash == Hash && SameKey(FItems[slot.Arrival - 1], Key)) return FItems[slot.Arrival - 1];
    }
}

uint64_t TGroupStore::HomeOf(uint32_t Hash) const { return FSlotBits == 0 ? 0 : Hash >> (32 - FSlotBits); }

void TGroupStore::PutSlot(TSlot Slot) {
    const uint64_t mask = static_cast<uint64_t>(FSlots.Size()) - 1;
    uint64_t i = HomeOf(Slot.Hash);
    while (FSlots[static_cast<int64_t>(i)].Arrival != 0) i = (i + 1) & mask;
    FSlots[static_cast<int64_t>(i)] = Slot;
}

void TGroupStore::GrowSlots() {
    // At most half full.
    if ((FItems.Size() + 1) * 2 <= FSlots.Size()) return;
    if (FSlotBits >= MostSlotBits) throw std::length_error("too many group values");
    TBlockArray<TSlot> slots(FMemory);
    slots.Assign(int64_t{1} << std::max(FSlotBits + 1, FirstSlotBits), TSlot{0, 0});
    slots.Swap(FSlots);
    FSlotBits = std::max(FSlotBits + 1, FirstSlotBits);
    // A slot's place in the doubled hash is about twice its place now: read in order,
    // they are written nearly in order.
    for (const TSlot& slot : slots)
        if (slot.Arrival != 0) PutSlot(slot);
}

void TGroupStore::HashEntries() {
    int bits = FirstSlotBits;
    while ((int64_t{1} << bits) < (FItems.Size() + 1) * 2) ++bits;
    if (bits > MostSlotBits) throw std::length_error("too many group values");
    TBlockArray<TSlot> slots(FMemory);
    slots.Assign(int64_t{1} << bits, TSlot{0, 0});
    slots.Swap(FSlots);
    FSlotBits = bits;
    for (int64_t i = 0; i < FItems.Size(); ++i) PutSlot({HashOf(KeyOf(FItems[i])), static_cast<uint32_t>(i + 1)});
}

bool TGroupStore::AddKeyed(const TGroupEntryValue& Value, std::string_view Key) {
    if (FInOrder && FItems.Size() > 0) {
        const int c = CompareKeys(KeyOf(FItems[FItems.Size() - 1]), Key);
        if (c == 0 && FDistinct) return false;
        if (c > 0) {
            // The first key out of order: from now on a distinct store looks keys up.
            if (FDistinct) HashEntries();
            FInOrder = false;
        }
    }
    const bool hashed = FDistinct && !FInOrder;
    const uint32_t hash = hashed ? HashOf(Key) : 0;
    if (hashed) {
        if (Find(Key, hash) != nullptr) return false;
        GrowSlots();
    }
    FItems.Reserve(FItems.Size() + 1);
    TGroupEntry* e = NewEntry(Value, Key);
    if (hashed) PutSlot({hash, static_cast<uint32_t>(FItems.Size() + 1)});
    FItems.Append(e);
    FSorted = false;
    return true;
}

void TGroupStore::SortByKey() {
    if (FSorted || FByComparison) return;
    if (FInOrder && !FDescending) {
        FOrder.Empty();
        FOrder.Reserve(FItems.Size());
        for (TGroupEntry* e : FItems) FOrder.Append(e);
        FSorted = true;
        return;
    }
    // Sorted by the keys' first bytes, held beside the entries (turned for a descending
    // order), so that only entries whose first bytes are equal are read; equal keys keep
    // their arrival order in both directions.
    const int64_t n = FItems.Size();
    const uint64_t turn = FDescending ? ~uint64_t{0} : 0;
    const int placeBits = std::bit_width(static_cast<uint64_t>(n));
    FOrder.Empty();
    FOrder.Reserve(n);
    if (n < RadixSortFrom || placeBits > MostPlaceBits) {
        TBlockArray<TSortItem> items(FMemory);
        items.Reserve(n);
        for (int64_t i = 0; i < n; ++i) items.Append({PrefixOf(FItems[i]) ^ turn, i});
        std::sort(items.begin(), items.end(), [this](const TSortItem& a, const TSortItem& b) {
            if (a.Prefix != b.Prefix) return a.Prefix < b.Prefix;
            return KeyBefore(a.Arrival, b.Arrival);
        });
        for (const TSortItem& item : items) FOrder.Append(FItems[item.Arrival]);
    } else {
        // Each entry as one word: its prefix's first bits above its arrival number. The
        // words sorted by the bytes that hold prefix bits put the entries in the order of
        // those bits; each run of equal bits is then sorted by the whole keys.
        const uint64_t place = (uint64_t{1} << placeBits) - 1;
        TBlockArray<uint64_t> words(FMemory);
        words.Reserve(n);
        for (int64_t i = 0; i < n; ++i) words.Append(((PrefixOf(FItems[i]) ^ turn) & ~place) | static_cast<uint64_t>(i));
        RadixSortWords(words, placeBits / 8, FMemory);
        for (uint64_t* run = words.begin(); run != words.end();) {
            uint64_t* end = run + 1;
            while (end != words.end() && ((*end ^ *run) & ~place) == 0) ++end;
            if (end - run > 1) {
                std::sort(run, end, [&](uint64_t a, uint64_t b) {
                    return KeyBefore(static_cast<int64_t>(a & place), static_cast<int64_t>(b & place));
                });
            }
            run = end;
        }
        // In order the entries' places lie anywhere in FItems: each is asked for some
        // words ahead of its reading.
        constexpr int64_t ahead = 16;
        TGroupEntry* const* const items = FItems.begin();
        for (int64_t i = 0; i < n; ++i) {
            if (i + ahead < n) __builtin_prefetch(items + (words[i + ahead] & place));
            FOrder.Append(items[words[i] & place]);
        }
    }
    FSorted = true;
}

bool TGroupStore::KeyBefore(int64_t ArrivalA, int64_t ArrivalB) const {
    const int c = CompareKeys(KeyOf(FItems[ArrivalA]), KeyOf(FItems[ArrivalB]));
    if (c != 0) return FDescending ? c > 0 : c < 0;
    return ArrivalA < ArrivalB;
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
    FSlotBits = 0;
}

void TGroupStore::Swap(TGroupStore& Other) {
    std::swap(FDescending, Other.FDescending);
    std::swap(FDistinct, Other.FDistinct);
    std::swap(FByComparison, Other.FByComparison);
    std::swap(FSorted, Other.FSorted);
    std::swap(FInOrder, Other.FInOrder);
    FItems.Swap(Other.FItems);
    FOrder.Swap(Other.FOrder);
    FSlots.Swap(Other.FSlots);
    std::swap(FSlotBits, Other.FSlotBits);
    FBlocks.Swap(Other.FBlocks);
    std::swap(FNext, Other.FNext);
    std::swap(FLeft, Other.FLeft);
    std::swap(FNextBlockSize, Other.FNextBlockSize);
}

void TGroupStore::Clear() {
    FItems.Free();
    FOrder.Free();
    FSlots.Free();
    FreeBlocks();
    FSlotBits = 0;
    FByComparison = false;
    FSorted = true;
    FInOrder = true;
}

namespace group_key {

void AppendInt64(std::string& Key, int64_t Value) {
    // n: the bytes that hold the magnitude (of -Value - 1 for a negative value), 0 to 8.
    // A longer magnitude lies further from zero, so the first byte, 0x80 + n for the
    // values from 0 up and 0x7F - n below, orders values of different lengths; values
    // of one length are in the order of their last n bytes.
    const uint64_t magnitude = Value >= 0 ? static_cast<uint64_t>(Value) : ~static_cast<uint64_t>(Value);
    const int n = magnitude == 0 ? 0 : (64 - std::countl_zero(magnitude) + 7) / 8;
    Key.push_back(static_cast<char>(Value >= 0 ? 0x80 + n : 0x7F - n));
    if (n > 0) AppendBigEndian(Key, static_cast<uint64_t>(Value), n);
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
