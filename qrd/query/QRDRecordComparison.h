#pragma once
// The duplicate test of DISTINCT and the set operations: a 32-bit hash per record
// over the hashes of its values, and the set of records seen so far. Two records
// are duplicates only when their values are equal (NULL equal to NULL, texts
// compared character for character); the hash only sorts records into buckets.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qrd/foundation/QRDVariant.h"

namespace qrd {

class TQRDRecordComparison {
public:
    // NumFields slots, all zero; ApproximateRecordCount sizes the set.
    TQRDRecordComparison(int32_t NumFields, int32_t ApproximateRecordCount);
    TQRDRecordComparison(const TQRDRecordComparison&) = delete;
    TQRDRecordComparison& operator=(const TQRDRecordComparison&) = delete;

    // Slot FieldNo takes the value's hash and its comparable form (11661 outside the
    // record).
    void AddFieldHash(const TQRDVariant& FieldValue, int32_t FieldNo);
    // Combines the slots into CurrentHashValue.
    void CalculateRecordHash();
    // Adds the current record to the set; false when an equal record was there.
    bool AppendRecordHash();
    // The current record is in the set (nothing is added).
    bool ContainsRecord() const;
    uint32_t CurrentHashValue() const { return FCurrentHashValue; }
    int64_t Count() const { return static_cast<int64_t>(FRecords.size()); }

    // Replaces the record hash (tests: a hash that maps records to few values).
    static void SetRecordHashHook(std::function<uint32_t(uint32_t)> Hook);

private:
    std::string CurrentKey() const;

    int32_t FNumFields;
    std::vector<uint32_t> FFieldHashValues;
    std::vector<std::string> FFieldKeys;
    uint32_t FCurrentHashValue = 0;
    std::unordered_multimap<uint32_t, std::string> FRecords;
};

// The comparable form of a value: a NULL marker, or the value's type and bytes.
std::string ValueKey(const TQRDVariant& Value);

}  // namespace qrd
