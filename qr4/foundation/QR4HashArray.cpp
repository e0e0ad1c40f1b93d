/*
 * Keeps a set of 32-bit hashes, each with a fixed-size data record, in blocks reached through a
 * table of slots. Append picks the slot from some bits of the hash, scans that slot's block for
 * the same hash and adds a new item at its end, growing the block when it is full; SlotItems finds
 * the same block for reading. Both choose the slot through GetHashKey, so a hook that changes this
 * arithmetic has to be in place before the first Append and stay the same afterwards.
 */
#include "qr4/foundation/QR4HashArray.h"

#include <cassert>
#include <cstring>

#include "qr4/foundation/QR4Except.h"
#include "qr4/foundation/QR4Memory.h"

namespace qr4 {

namespace {

constexpr int32_t ErrInvalidKeySize = 11662;
constexpr int32_t ErrInvalidCountGet = 11663;
constexpr int32_t ErrInvalidCountSet = 11664;
constexpr int32_t ErrInvalidDataSize = 11665;
// "Error setting Key, invalid KeySize = %d. KeySize should be >= 0 and < %d"
constexpr int32_t MsgInvalidKeySize = 64488;
constexpr int32_t MsgInvalidCount = 64345;     // "Invalid count = %d, max count = %d"
constexpr int32_t MsgInvalidDataSize = 64346;  // "Invalid data size = %d"

// Assembled byte by byte, lowest first, so the layout depends on neither the host's byte order nor
// alignment; with an odd DataSize, items start at odd offsets.
uint32_t ReadWord(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

void WriteWord(uint8_t* at, uint32_t value) {
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

constexpr int32_t HandleOffset = 4;

}  // namespace

TQR4HashArray::TQR4HashArray(int32_t DataSize, int32_t AllocBy, int32_t KeyStartBitNo, int32_t KeySize)
    : FDataSize(DataSize), FAllocBy(AllocBy), FKeyStartBitNo(KeyStartBitNo), FKeySize(KeySize) {
    if (KeySize < 1 || KeySize > 31) RaiseQR4Error(ErrInvalidKeySize, MsgInvalidKeySize, {KeySize, 32});
    assert(KeyStartBitNo >= 0 && KeyStartBitNo <= 31);
    FValueElementSize = 4 + DataSize;
    FPageSize = AllocBy * FValueElementSize;
    FMaxKeyCount = (uint32_t{1} << KeySize) - 1;
    FMaxElementCount = uint64_t{1} << (32 - KeySize);
    if (KeyStartBitNo == 0) {
        FKeyMask = FMaxKeyCount;
        FKeyShift = 32 - KeySize;
    } else if (KeyStartBitNo == 31) {
        FKeyMask = FMaxKeyCount << (32 - KeySize);
        FKeyShift = 0;
    } else {
        // With KeyStartBitNo 8 and KeySize 4 the mask is 0xF00 and the shift 20, so hash 0xABC
        // gives 0xA00, then 0xA0000000, which is slot 10. Mask bits pushed past bit 31 drop off in
        // the cast.
        FKeyMask = static_cast<uint32_t>(uint64_t{FMaxKeyCount} << (KeyStartBitNo & 31));
        FKeyShift = 32 - KeySize - KeyStartBitNo;
    }
    const int64_t keyTableSize = (int64_t{FMaxKeyCount} + 1) * FKeyElementSize;
    FKeyData = static_cast<uint8_t*>(MemoryManager->AllocMem(keyTableSize));
    FKeyMemAllocated = keyTableSize;
    FTotalMemAllocated = keyTableSize;
    // Only the slot words are written; the handles must already read 0, the mark of an empty slot.
    for (uint32_t slot = 0; slot <= FMaxKeyCount; ++slot)
        WriteWord(SlotEntry(slot), slot << (32 - KeySize));
}

TQR4HashArray::~TQR4HashArray() {
    // Each block has its own try, so a failure on one does not keep the rest from being released.
    for (uint8_t*& block : FBlocks) {
        try {
            MemoryManager->FreeAndNilMem(block);
        } catch (...) {
            // A destructor never throws; an overrun found here has released the block.
        }
    }
    try {
        MemoryManager->FreeAndNilMem(FKeyData);
    } catch (...) {
    }
}

uint32_t TQR4HashArray::GetHashKey(uint32_t HashValue, uint32_t Count) const {
    if (GetHashKeyPtr) return GetHashKeyPtr(HashValue, Count);
    // The count field holds at most FMaxElementCount - 1: more would run into the slot bits.
    if (Count >= FMaxElementCount) RaiseQR4Error(ErrInvalidCountGet, MsgInvalidCount, {int64_t{Count}, int64_t{FMaxKeyCount}});
    const uint32_t bits = HashValue & FKeyMask;
    const uint32_t key = FKeyShift >= 0 ? bits << FKeyShift : bits >> -FKeyShift;
    return Count | key;
}

uint32_t TQR4HashArray::GetCountFromHashKey(uint32_t SlotWord) const {
    if (GetCountFromHashKeyPtr) return GetCountFromHashKeyPtr(SlotWord);
    return SlotWord & static_cast<uint32_t>(FMaxElementCount - 1);
}

uint32_t TQR4HashArray::SetCountToHashKey(uint32_t SlotWord, uint32_t Count) const {
    if (SetCountToHashKeyPtr) return SetCountToHashKeyPtr(SlotWord, Count);
    if (Count >= FMaxElementCount) RaiseQR4Error(ErrInvalidCountSet, MsgInvalidCount, {int64_t{Count}, int64_t{FMaxKeyCount}});
    return (SlotWord & ~static_cast<uint32_t>(FMaxElementCount - 1)) | Count;
}

// Count 0 leaves just the slot bits, which the shift brings down to 0..2^KeySize - 1; a hook has
// to keep them at the top as well.
uint32_t TQR4HashArray::SlotOf(uint32_t HashValue) const { return GetHashKey(HashValue, 0) >> (32 - FKeySize); }

uint8_t* TQR4HashArray::SlotEntry(uint32_t Slot) const { return FKeyData + int64_t{Slot} * FKeyElementSize; }

void TQR4HashArray::StoreItem(uint8_t* Item, uint32_t HashValue, const uint8_t* Data) const {
    WriteWord(Item, HashValue);
    if (Data != nullptr) std::memcpy(Item + 4, Data, static_cast<size_t>(FDataSize));
}

bool TQR4HashArray::Append(uint32_t HashValue, const uint8_t* Data) {
    if (Data != nullptr && FDataSize < 1) RaiseQR4Error(ErrInvalidDataSize, MsgInvalidDataSize, {FDataSize});
    uint8_t* entry = SlotEntry(SlotOf(HashValue));
    const uint32_t handle = ReadWord(entry + HandleOffset);
    if (handle == 0) {
        const uint32_t word = GetHashKey(HashValue, 0);
        auto* block = static_cast<uint8_t*>(MemoryManager->GetMem(FPageSize));
        FBlocks.push_back(block);
        WriteWord(entry, word);
        WriteWord(entry + HandleOffset, static_cast<uint32_t>(FBlocks.size()));
        ++FKeyElementCount;
        FDataMemAllocated += FPageSize;
        FTotalMemAllocated += FPageSize;
        StoreItem(block, HashValue, Data);
        ++FValueElementCount;
        return true;
    }
    // A reference, so that a block moved by ReallocMem is updated in FBlocks itself.
    uint8_t*& block = FBlocks[handle - 1];
    const uint32_t word = ReadWord(entry);
    const uint32_t n = GetCountFromHashKey(word) + 1;  // items in the block
    // Compares whole hashes, since items of one slot need agree only in the key bits; a hash
    // already present keeps its first data.
    for (uint32_t i = 0; i < n; ++i)
        if (ReadWord(block + int64_t{i} * FValueElementSize) == HashValue) return false;
    // Comes before the block grows or the item is stored, so a full slot raises with the table
    // unchanged. With KeySize 31 a slot takes two items and the third raises.
    const uint32_t newWord = SetCountToHashKey(word, n);
    const int64_t blockSize = MemoryManager->GetMemoryBufferSize(block);
    // With DataSize 4 and AllocBy 10 a page is 80 bytes; the eleventh item needs 88, so the block
    // grows to 160.
    if (blockSize < (int64_t{n} + 1) * FValueElementSize) {
        MemoryManager->ReallocMem(block, blockSize + FPageSize, false);
        ++FReallocMemCount;
        FDataMemAllocated += FPageSize;
        FTotalMemAllocated += FPageSize;
    }
    StoreItem(block + int64_t{n} * FValueElementSize, HashValue, Data);
    WriteWord(entry, newWord);
    ++FValueElementCount;
    return true;
}

// The pointer holds until an Append to the same slot, which may move the block.
const uint8_t* TQR4HashArray::SlotItems(uint32_t HashValue, int32_t& ItemCount) const {
    const uint8_t* entry = SlotEntry(SlotOf(HashValue));
    const uint32_t handle = ReadWord(entry + HandleOffset);
    if (handle == 0) {
        ItemCount = 0;
        return nullptr;
    }
    ItemCount = static_cast<int32_t>(GetCountFromHashKey(ReadWord(entry)) + 1);
    return FBlocks[handle - 1];
}

}  // namespace qr4
