#pragma once
// Duplicate detection for DISTINCT and the set operations: a record hash over the hashes
// of the record's values as the first filter, and on an equal hash a comparison of the
// values themselves, so that two rows are duplicates only when every value is equal.
// Values are compared as the result column holds them: converted to the column's type,
// NULL equal to NULL, text byte for byte (case-sensitive).

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

class TQR4RecordComparison {
public:
    // NumFields value slots.
    explicit TQR4RecordComparison(int32_t NumFields);

    // Slot FieldNo (0 .. NumFields - 1, else 11661) takes the value's hash and its
    // comparison form in the column type Type (bftUnknown: the value's own type).
    void AddFieldHash(const TQR4Variant& FieldValue, int32_t FieldNo, TQR4BaseFieldType Type = bftUnknown);
    // The hash of the current record: CRC-32 over the slots' hashes from $F37ADE3B.
    void CalculateRecordHash();
    // True when no equal record was appended before; the record is then kept.
    bool AppendRecordHash();
    // Whether an equal record was appended, without keeping this one.
    bool ContainsRecord();
    uint32_t CurrentHashValue() const { return FCurrentHashValue; }
    int32_t NumFields() const { return FNumFields; }
    int64_t Count() const { return FCount; }

    // Test hook: replaces the record hash (an empty function restores it).
    static void SetRecordHashHook(std::function<uint32_t(uint32_t)> Hook);

private:
    std::string RecordKey() const;

    int32_t FNumFields;
    uint32_t FCurrentHashValue = 0;
    std::vector<uint32_t> FFieldHashValues;
    std::vector<std::string> FFieldKeys;
    std::unordered_map<uint32_t, std::vector<std::string>> FRecords;
    int64_t FCount = 0;
};

}  // namespace qr4
