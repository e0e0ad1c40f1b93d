#pragma once
// Duplicate detection for DISTINCT and the set operations: a record hash over the hashes
// of the record's values as the first filter, and on an equal hash a comparison of the
// values themselves, so that two rows are duplicates only when every value is equal.
// Values are compared as the result column holds them: converted to the column's type,
// NULL equal to NULL, text byte for byte (case-sensitive).
//
// Per kept record only its hash and the id under which it can be read back (a record id
// of the table that holds it) are held, in the engine's memory, whose limit applies; the
// values stay in that table, which may go to disk, and are read back on an equal hash.
// A record of one value whose comparison form has at most 7 bytes (a number, a date, a
// short text, NULL) is kept as that form in place of its id and never read back.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/RowIdHashSet.h"
#include "qr4/foundation/QR4FieldTypes.h"
#include "qr4/foundation/QR4Variant.h"

namespace qr4 {

class TQR4DataSet;

using TQR4KeptValues = std::vector<std::unique_ptr<TQR4Variant>>;

class TQR4RecordComparison {
public:
    // Reads the values of the kept record Id (one per slot, in slot order) into Values.
    using TKeptRecordReader = std::function<void(uint64_t Id, TQR4KeptValues& Values)>;

    // NumFields value slots.
    TQR4RecordComparison(int32_t NumFields, TKeptRecordReader Reader);

    // Slot FieldNo (0 .. NumFields - 1, else 11661) takes the value's hash and its
    // comparison form in the column type Type (bftUnknown: the value's own type).
    void AddFieldHash(const TQR4Variant& FieldValue, int32_t FieldNo, TQR4BaseFieldType Type = bftUnknown);
    // The hash of the current record: CRC-32 over the slots' hashes from $F37ADE3B.
    void CalculateRecordHash();
    // Whether a kept record equals the current one.
    bool ContainsRecord();
    // Keeps the current record, stored by the caller under Id.
    void AppendRecord(uint64_t Id);
    uint32_t CurrentHashValue() const { return FCurrentHashValue; }
    int32_t NumFields() const { return FNumFields; }
    int64_t Count() const { return FKept.Count(); }
    // The engine memory the kept records' hashes and ids hold.
    int64_t BytesHeld() const { return FKept.BytesHeld(); }

    // Test hook: replaces the record hash (an empty function restores it).
    static void SetRecordHashHook(std::function<uint32_t(uint32_t)> Hook);

private:
    int32_t FNumFields;
    TKeptRecordReader FReader;
    uint32_t FCurrentHashValue = 0;
    std::vector<uint32_t> FFieldHashValues;
    std::vector<std::string> FFieldKeys;
    std::vector<TQR4BaseFieldType> FFieldTypes;
    TQR4KeptValues FKeptValues;
    std::vector<uint8_t> FHashBytes;
    // The current record's inline form (a single value of up to 7 comparison bytes), else 0.
    uint64_t FCurrentInline = 0;
    common::TRowIdHashSet FKept;
};

// The record id of the dataset's current record as a kept-record id, and the reading
// back of fields Fields of a kept record (one value each), which leaves the dataset where
// it was.
uint64_t CurrentKeptRecordID(TQR4DataSet& Dataset);
void ReadKeptRecord(TQR4DataSet& Dataset, uint64_t Id, const std::vector<int32_t>& Fields, TQR4KeptValues& Values);

}  // namespace qr4
