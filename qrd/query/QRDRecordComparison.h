#pragma once
// The duplicate test of DISTINCT and the set operations: a 32-bit hash per record
// over the hashes of its values, and the records kept so far. Per kept record only its
// hash and the id under which it can be read back (a record id of the table that holds
// it) are held, in the engine's memory, whose limit applies; the values stay in that
// table, which may go to disk. Two records are duplicates only when their values are
// equal (NULL equal to NULL, texts compared character for character): on an equal hash
// the kept record is read back and compared.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/RowIdHashSet.h"
#include "qrd/foundation/QRDVariant.h"

namespace qrd {

class TQRDDataSet;

class TQRDRecordComparison {
public:
    // Reads the values of the kept record Id (one per slot, in slot order) into Values.
    using TKeptRecordReader = std::function<void(uint64_t Id, std::vector<TQRDVariant>& Values)>;

    // NumFields slots, all zero.
    TQRDRecordComparison(int32_t NumFields, TKeptRecordReader Reader);
    TQRDRecordComparison(const TQRDRecordComparison&) = delete;
    TQRDRecordComparison& operator=(const TQRDRecordComparison&) = delete;

    // Slot FieldNo takes the value's hash and the value itself, which the caller keeps
    // unchanged until the record was looked up or appended (11661 outside the record).
    void AddFieldHash(const TQRDVariant& FieldValue, int32_t FieldNo);
    // Combines the slots into CurrentHashValue.
    void CalculateRecordHash();
    // A kept record equals the current one.
    bool ContainsRecord();
    // Keeps the current record, stored by the caller under Id.
    void AppendRecord(uint64_t Id);
    uint32_t CurrentHashValue() const { return FCurrentHashValue; }
    int64_t Count() const { return FKept.Count(); }
    // The engine memory the kept records' hashes and ids hold.
    int64_t BytesHeld() const { return FKept.BytesHeld(); }

    // Replaces the record hash (tests: a hash that maps records to few values).
    static void SetRecordHashHook(std::function<uint32_t(uint32_t)> Hook);

private:
    int32_t FNumFields;
    TKeptRecordReader FReader;
    std::vector<uint32_t> FFieldHashValues;
    std::vector<const TQRDVariant*> FFieldValues;
    std::vector<TQRDVariant> FKeptValues;
    uint32_t FCurrentHashValue = 0;
    common::TRowIdHashSet FKept;
};

// The comparable form of a value: a NULL marker, or the value's type and bytes (an
// empty BLOB is NULL, as a table gives it back).
std::string ValueKey(const TQRDVariant& Value);

// The record id of the dataset's current record as a kept-record id, and the reading
// back of a kept record's first Values.size() fields, which leaves the dataset where it
// was.
uint64_t CurrentKeptRecordID(TQRDDataSet& Dataset);
void ReadKeptRecord(TQRDDataSet& Dataset, uint64_t Id, std::vector<TQRDVariant>& Values);

// ReadKeptRecord through one record buffer (engine memory) held from the first read to
// the reader's end, for a duplicate test that reads many kept records back.
class TQRDKeptRecordReader {
public:
    TQRDKeptRecordReader() = default;
    ~TQRDKeptRecordReader();
    TQRDKeptRecordReader(const TQRDKeptRecordReader&) = delete;
    TQRDKeptRecordReader& operator=(const TQRDKeptRecordReader&) = delete;

    void Read(TQRDDataSet& Dataset, uint64_t Id, std::vector<TQRDVariant>& Values);

private:
    uint8_t* FBuffer = nullptr;
    int32_t FSize = 0;
};

}  // namespace qrd
