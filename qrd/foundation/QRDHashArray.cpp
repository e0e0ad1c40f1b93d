/*
 * Answers whether a 32-bit hash has been met before, and keeps optional fixed-size data with each
 * new one. Append turns the hash into a key word, takes the bucket number from its top FKeySize
 * bits, scans that bucket's block for the same hash and, if it is absent, adds an element at the
 * end. The key word's low bits hold the element count less one, so only a null Block tells an
 * empty bucket from one with a single element. The masks, shift and sizes set by the constructor
 * are what the other methods compute with.
 */
#include "qrd/foundation/QRDHashArray.h"

#include <cstring>

#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"
#include "qrd/foundation/QRDValueBytes.h"

namespace qrd {

namespace {

constexpr int32_t MsgInvalidCount = 64896;     // "Invalid count = %d, max count = %d"
constexpr int32_t MsgInvalidDataSize = 64897;  // "Invalid data size = %d"
constexpr int32_t MsgInvalidKeySize = 65045;   // "Error setting Key, invalid KeySize = %d. ..."

// Bytes the counters charge per bucket: a key word and a 4-byte block reference.
constexpr int32_t KeyElementSize = 8;
constexpr int32_t HashValueSize = 4;

}  // namespace

// Derives the whole layout from its arguments. With DataSize 12, AllocBy 10 and KeySize 8, an
// element takes 16 bytes and a page 160, and there are 256 buckets that can each count up to 2^24
// elements.
TQRDHashArray::TQRDHashArray(int32_t DataSize, int32_t AllocBy, int32_t KeyStartBitNo, int32_t KeySize)
    : FDataSize(DataSize), FAllocBy(AllocBy), FKeyStartBitNo(KeyStartBitNo), FKeySize(KeySize) {
    if (KeySize < 1 || KeySize > 31)
        RaiseQRDError(11662, MsgInvalidKeySize, {KeySize, 32});
    // A negative data size would make elements shorter than their own hash value.
    if (DataSize < 0)
        RaiseQRDError(11665, MsgInvalidDataSize, {DataSize});
    FKeyElementSize = KeyElementSize;
    FValueElementSize = HashValueSize + DataSize;
    FPageSize = static_cast<int64_t>(AllocBy) * FValueElementSize;
    FMaxKeyCount = static_cast<uint32_t>((uint64_t{1} << KeySize) - 1);
    FMaxElementCount = int64_t{1} << (32 - KeySize);
    // The mask picks the hash bits that choose the bucket. With KeySize 8 and start bit 4 it is
    // 0xFF0, and FKeyShift becomes 32 - 8 - 4 = 20, which moves those bits up to 0xFF000000.
    if (KeyStartBitNo == 0)
        FKeyMask = FMaxKeyCount;
    else if (KeyStartBitNo == 31)
        FKeyMask = FMaxKeyCount << (32 - KeySize);
    else if (KeyStartBitNo > 0 && KeyStartBitNo < 31)
        FKeyMask = static_cast<uint32_t>(static_cast<uint64_t>(FMaxKeyCount) << KeyStartBitNo);
    else
        FKeyMask = 0;
    // Key bits that already reach the top of the word (start bit 31 means the top
    // KeySize bits) stay where they are.
    const int32_t shift = 32 - KeySize - (KeyStartBitNo == 31 ? 32 - KeySize : KeyStartBitNo);
    FKeyShift = shift > 0 ? shift : 0;

    const int64_t bucketCount = int64_t{1} << KeySize;
    void* table = MemoryManager().AllocMem(bucketCount * static_cast<int64_t>(sizeof(TQRDHashBucket)));
    FKeyData = static_cast<TQRDHashBucket*>(table);
    // Block is not written here: the null that marks a bucket as empty has to come from AllocMem
    // as zeroed memory.
    for (int64_t i = 0; i < bucketCount; ++i)
        FKeyData[i].KeyWord = static_cast<uint32_t>(static_cast<uint64_t>(i) << (32 - KeySize));
    FKeyMemAllocated = bucketCount * FKeyElementSize;
    FTotalMemAllocated = FKeyMemAllocated;
}

TQRDHashArray::~TQRDHashArray() {
    TQRDMemoryManager* manager = GetMemoryManager();
    if (manager == nullptr || FKeyData == nullptr)
        return;
    const int64_t bucketCount = int64_t{FMaxKeyCount} + 1;
    for (int64_t i = 0; i < bucketCount; ++i) {
        if (FKeyData[i].Block == nullptr)
            continue;
        // Each release has its own try, so one refused block does not keep the later blocks or the
        // bucket table from being released.
        try {
            manager->FreeAndNilMem(FKeyData[i].Block);
        } catch (...) {
            // The block is released or refused; a destructor reports nothing.
        }
    }
    try {
        manager->FreeAndNilMem(FKeyData);
    } catch (...) {
    }
}

uint32_t TQRDHashArray::GetHashKey(uint32_t HashValue, int64_t Count) const {
    if (Count < 0 || Count >= FMaxElementCount)
        RaiseQRDError(11663, MsgInvalidCount, {Count, FMaxElementCount});
    // With KeySize 8 and start bit 0, hash 0x12345678 and Count 3 give 0x78000003. The range check
    // keeps Count from spilling into the key bits.
    return ((HashValue & FKeyMask) << FKeyShift) | static_cast<uint32_t>(Count);
}

int64_t TQRDHashArray::GetCountFromHashKey(uint32_t KeyWord) const {
    // FMaxElementCount is a power of two, so one less is the mask of the count bits, 0xFFFFFF for
    // KeySize 8.
    return static_cast<int64_t>(KeyWord & static_cast<uint32_t>(FMaxElementCount - 1));
}

uint32_t TQRDHashArray::SetCountToHashKey(uint32_t KeyWord, int64_t Count) const {
    if (Count < 0 || Count >= FMaxElementCount)
        RaiseQRDError(11664, MsgInvalidCount, {Count, FMaxElementCount});
    const auto countMask = static_cast<uint32_t>(FMaxElementCount - 1);
    return (KeyWord & ~countMask) | static_cast<uint32_t>(Count);
}

// A replacement callback must still put the bucket number in the top KeySize bits, because Append
// shifts it down from there, and the three callbacks must agree on where the count lies.
uint32_t TQRDHashArray::KeyWordOf(uint32_t HashValue) const {
    return GetHashKeyFromHashFunction ? GetHashKeyFromHashFunction(HashValue, 0) : GetHashKey(HashValue, 0);
}

int64_t TQRDHashArray::CountOf(uint32_t KeyWord) const {
    return GetCountFromHashKeyPtr ? GetCountFromHashKeyPtr(KeyWord) : GetCountFromHashKey(KeyWord);
}

uint32_t TQRDHashArray::WithCount(uint32_t KeyWord, int64_t Count) const {
    return SetCountToHashKeyPtr ? SetCountToHashKeyPtr(KeyWord, Count) : SetCountToHashKey(KeyWord, Count);
}

uint8_t* TQRDHashArray::ElementAt(uint8_t* Block, int64_t ElementNo) const {
    return Block + ElementNo * FValueElementSize;
}

void TQRDHashArray::WriteElement(uint8_t* Block, int64_t ElementNo, uint32_t HashValue, const void* Data) const {
    uint8_t* element = ElementAt(Block, ElementNo);
    WriteUInt32LE(element, HashValue);
    if (Data != nullptr)
        std::memcpy(element + HashValueSize, Data, static_cast<size_t>(FDataSize));
}

// Elements are told apart by the full 32-bit hash alone. Data is not compared, so the data stored
// first for a hash stays.
bool TQRDHashArray::Append(uint32_t HashValue, const void* Data) {
    if (Data != nullptr && FDataSize < 1)
        RaiseQRDError(11665, MsgInvalidDataSize, {FDataSize});
    TQRDMemoryManager& manager = MemoryManager();
    const uint32_t keyWord = KeyWordOf(HashValue);
    TQRDHashBucket& bucket = FKeyData[keyWord >> (32 - FKeySize)];

    if (bucket.Block == nullptr) {
        // Allocated before any field changes, so a failed allocation leaves the bucket empty and
        // the counters as they were.
        auto* block = static_cast<uint8_t*>(manager.GetMem(FPageSize));
        FKeyElementCount++;
        bucket.KeyWord = keyWord;
        bucket.Block = block;
        FDataMemAllocated += FPageSize;
        FTotalMemAllocated += FPageSize;
        WriteElement(block, 0, HashValue, Data);
        FValueElementCount++;
        return true;
    }

    const int64_t n = CountOf(bucket.KeyWord) + 1;
    for (int64_t i = 0; i < n; ++i)
        if (ReadUInt32LE(ElementAt(bucket.Block, i)) == HashValue)
            return false;
    // The new key word first: a count that does not fit changes nothing.
    const uint32_t newKeyWord = WithCount(bucket.KeyWord, n);
    const int64_t blockSize = manager.GetMemoryBufferSize(bucket.Block);
    // Grows by one page when element n does not fit. With 16-byte elements and a 160-byte block,
    // the eleventh (n = 10) needs 176 bytes, so 320 are requested.
    if (blockSize < (n + 1) * FValueElementSize) {
        manager.ReallocMem(bucket.Block, blockSize + FPageSize);
        FReallocMemCount++;
        FDataMemAllocated += FPageSize;
        FTotalMemAllocated += FPageSize;
    }
    WriteElement(bucket.Block, n, HashValue, Data);
    // Set only after the block has grown and the element is written, so the count never covers an
    // element that is not there.
    bucket.KeyWord = newKeyWord;
    FValueElementCount++;
    return true;
}

int64_t TQRDHashArray::BucketElementCount(uint32_t BucketNo) const {
    const TQRDHashBucket& bucket = FKeyData[BucketNo];
    return bucket.Block == nullptr ? 0 : CountOf(bucket.KeyWord) + 1;
}

uint32_t TQRDHashArray::BucketHashValue(uint32_t BucketNo, int64_t ElementNo) const {
    return ReadUInt32LE(ElementAt(FKeyData[BucketNo].Block, ElementNo));
}

// The pointer leads into the bucket's block, so a later Append that reallocates the block can
// invalidate it. ElementNo must be below BucketElementCount.
const uint8_t* TQRDHashArray::BucketData(uint32_t BucketNo, int64_t ElementNo) const {
    return ElementAt(FKeyData[BucketNo].Block, ElementNo) + HashValueSize;
}

}  // namespace qrd
