#pragma once
// A two-level hash table of fixed-size items keyed by KeySize bits of a 32-bit hash:
// a key table of 2^KeySize slots, each pointing at a block of the items whose hashes
// share those bits. Items are the 32-bit hash followed by DataSize data bytes; all
// memory comes from the engine's memory manager.
//
// A slot is 8 bytes: the slot word (the slot number in its top KeySize bits, the number
// of items in the block minus one in the low 32 - KeySize bits), then a 32-bit handle of
// the slot's block (0 while the slot is empty; the blocks themselves are listed aside).

#include <cstdint>
#include <functional>
#include <vector>

namespace qr4 {

class TQR4HashArray {
public:
    // Hooks that replace the slot-word arithmetic; unset by default.
    using TGetHashKey = std::function<uint32_t(uint32_t HashValue, uint32_t Count)>;
    using TGetCountFromHashKey = std::function<uint32_t(uint32_t SlotWord)>;
    using TSetCountToHashKey = std::function<uint32_t(uint32_t SlotWord, uint32_t Count)>;
    using TIsHashKeysEqual = std::function<bool(uint32_t HashValue, uint32_t SlotWord)>;

    // KeySize outside 1..31 raises 11662. KeyStartBitNo 0 keys by the low KeySize bits,
    // 31 by the top KeySize bits, any other value by the KeySize bits from that bit up.
    TQR4HashArray(int32_t DataSize, int32_t AllocBy, int32_t KeyStartBitNo, int32_t KeySize);
    // Releases every block and the key table (release errors are dropped).
    ~TQR4HashArray();
    TQR4HashArray(const TQR4HashArray&) = delete;
    TQR4HashArray& operator=(const TQR4HashArray&) = delete;

    // Adds HashValue (and DataSize bytes of Data when Data is not nil) unless an item
    // with that hash is present; true when it was added. Data with DataSize < 1 raises
    // 11665; a slot that cannot count more items raises 11663/11664.
    bool Append(uint32_t HashValue, const uint8_t* Data);

    // The slot word of a hash value with the given count (the hook when set).
    uint32_t GetHashKey(uint32_t HashValue, uint32_t Count) const;
    // The count kept in a slot word (the hook when set).
    uint32_t GetCountFromHashKey(uint32_t SlotWord) const;
    // A slot word with its count replaced (the hook when set).
    uint32_t SetCountToHashKey(uint32_t SlotWord, uint32_t Count) const;

    // The items of the slot that HashValue selects (nil when empty) and their number.
    const uint8_t* SlotItems(uint32_t HashValue, int32_t& ItemCount) const;

    TGetHashKey GetHashKeyPtr;
    TGetCountFromHashKey GetCountFromHashKeyPtr;
    TSetCountToHashKey SetCountToHashKeyPtr;
    TIsHashKeysEqual IsHashKeysEqualPtr;  // kept for callers, never consulted

    int32_t DataSize() const { return FDataSize; }
    int32_t AllocBy() const { return FAllocBy; }
    int32_t KeyStartBitNo() const { return FKeyStartBitNo; }
    int32_t KeySize() const { return FKeySize; }
    int32_t PageSize() const { return FPageSize; }
    int32_t ValueElementSize() const { return FValueElementSize; }
    int64_t KeyMemAllocated() const { return FKeyMemAllocated; }
    int64_t DataMemAllocated() const { return FDataMemAllocated; }
    int64_t TotalMemAllocated() const { return FTotalMemAllocated; }
    int64_t KeyElementCount() const { return FKeyElementCount; }
    int64_t ValueElementCount() const { return FValueElementCount; }
    uint32_t MaxKeyCount() const { return FMaxKeyCount; }
    int64_t ReallocMemCount() const { return FReallocMemCount; }

private:
    uint32_t SlotOf(uint32_t HashValue) const;
    uint8_t* SlotEntry(uint32_t Slot) const;
    void StoreItem(uint8_t* Item, uint32_t HashValue, const uint8_t* Data) const;

    int32_t FDataSize;
    int32_t FPageSize;
    int32_t FAllocBy;
    int32_t FKeyStartBitNo;
    int32_t FKeySize;
    uint8_t* FKeyData = nullptr;
    int32_t FKeyElementSize = 8;
    int32_t FValueElementSize;
    int64_t FKeyMemAllocated = 0;
    int64_t FDataMemAllocated = 0;
    int64_t FTotalMemAllocated = 0;
    int64_t FKeyElementCount = 0;
    int64_t FValueElementCount = 0;
    uint32_t FMaxKeyCount;
    uint64_t FMaxElementCount;
    uint32_t FKeyMask;
    int64_t FReallocMemCount = 0;
    // Where the masked bits move to reach the top KeySize bits (negative: to the right).
    int32_t FKeyShift;
    // The blocks by handle - 1.
    std::vector<uint8_t*> FBlocks;
};

}  // namespace qr4
