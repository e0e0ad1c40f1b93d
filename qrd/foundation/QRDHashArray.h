#pragma once
// A table of fixed-size items keyed by a few bits of a 32-bit hash: 2^KeySize buckets,
// each with a growable block of elements (the 32-bit hash value followed by DataSize
// bytes of data). Used to recognise rows already seen. Every buffer is engine memory
// of the shared manager, which must be held while the table lives.

#include <cstdint>
#include <functional>

namespace qrd {

// One bucket in memory: its key word (the key bits on top, the element count - 1 in
// the low 32 - KeySize bits) and the bucket's block (nil while the bucket is empty).
// The counters charge 8 bytes per bucket, a key word and a 4-byte block reference.
struct TQRDHashBucket {
    uint32_t KeyWord = 0;
    uint8_t* Block = nullptr;
};

class TQRDHashArray {
public:
    using TGetHashKeyFromHashFunction = std::function<uint32_t(uint32_t HashValue, int64_t Count)>;
    using TGetCountFromHashKey = std::function<int64_t(uint32_t KeyWord)>;
    using TSetCountToHashKey = std::function<uint32_t(uint32_t KeyWord, int64_t Count)>;
    using TIsHashKeysEqual = std::function<bool(uint32_t HashValue, uint32_t KeyWord)>;

    // KeySize must be 1 to 31 (11662); DataSize below 0 raises 11665.
    TQRDHashArray(int32_t DataSize, int32_t AllocBy, int32_t KeyStartBitNo, int32_t KeySize);
    // Frees every bucket's block and the bucket table.
    ~TQRDHashArray();
    TQRDHashArray(const TQRDHashArray&) = delete;
    TQRDHashArray& operator=(const TQRDHashArray&) = delete;

    // Stores HashValue and, when Data is given, DataSize bytes of it. False, and nothing
    // stored, when the chosen bucket already holds the same hash value.
    // Data given while DataSize < 1: 11665.
    bool Append(uint32_t HashValue, const void* Data = nullptr);

    // The table's own key and count operations (the callbacks below replace them).
    // Key word of HashValue with Count in the count bits; 11663 when Count does not fit.
    uint32_t GetHashKey(uint32_t HashValue, int64_t Count) const;
    int64_t GetCountFromHashKey(uint32_t KeyWord) const;
    // KeyWord with its count bits replaced; 11664 when Count does not fit.
    uint32_t SetCountToHashKey(uint32_t KeyWord, int64_t Count) const;

    // Optional replacements, empty by default. IsHashKeysEqualPtr is kept for the
    // caller; the table does not call it.
    TGetHashKeyFromHashFunction GetHashKeyFromHashFunction;
    TGetCountFromHashKey GetCountFromHashKeyPtr;
    TSetCountToHashKey SetCountToHashKeyPtr;
    TIsHashKeysEqual IsHashKeysEqualPtr;

    int64_t KeyMemAllocated() const { return FKeyMemAllocated; }
    int64_t DataMemAllocated() const { return FDataMemAllocated; }
    int64_t TotalMemAllocated() const { return FTotalMemAllocated; }
    int64_t KeyElementCount() const { return FKeyElementCount; }
    int64_t ValueElementCount() const { return FValueElementCount; }
    uint32_t MaxKeyCount() const { return FMaxKeyCount; }
    int64_t MaxElementCount() const { return FMaxElementCount; }
    uint32_t KeyMask() const { return FKeyMask; }
    int32_t ReallocMemCount() const { return FReallocMemCount; }
    int64_t PageSize() const { return FPageSize; }

    // Inspection of a bucket (BucketNo 0 .. MaxKeyCount): its key word, its element
    // count (0 while empty), and an element's hash value and data.
    uint32_t BucketKeyWord(uint32_t BucketNo) const { return FKeyData[BucketNo].KeyWord; }
    int64_t BucketElementCount(uint32_t BucketNo) const;
    uint32_t BucketHashValue(uint32_t BucketNo, int64_t ElementNo) const;
    const uint8_t* BucketData(uint32_t BucketNo, int64_t ElementNo) const;

private:
    uint32_t KeyWordOf(uint32_t HashValue) const;
    int64_t CountOf(uint32_t KeyWord) const;
    uint32_t WithCount(uint32_t KeyWord, int64_t Count) const;
    uint8_t* ElementAt(uint8_t* Block, int64_t ElementNo) const;
    void WriteElement(uint8_t* Block, int64_t ElementNo, uint32_t HashValue, const void* Data) const;

    int32_t FDataSize;
    int64_t FPageSize;
    int32_t FAllocBy;
    int32_t FKeyStartBitNo;
    int32_t FKeySize;
    TQRDHashBucket* FKeyData = nullptr;
    int32_t FKeyElementSize = 8;
    int32_t FValueElementSize;
    int64_t FKeyMemAllocated = 0;
    int64_t FDataMemAllocated = 0;
    int64_t FTotalMemAllocated = 0;
    int64_t FKeyElementCount = 0;
    int64_t FValueElementCount = 0;
    uint32_t FMaxKeyCount;
    int64_t FMaxElementCount;
    uint32_t FKeyMask;
    int32_t FKeyShift;  // how far the masked key bits move up to the top of a key word
    int32_t FReallocMemCount = 0;
};

}  // namespace qrd
