#pragma once
// The table ALLTYPES with one field of every public type, and the generator of its
// records: for record i and a seed, each field's bytes or NULL and each BLOB's bytes.
// Header-only: the tests write a database with it, and qr4_core_local_peer reads the
// database back and compares every byte.
//
// The bytes of a field are those a dataset hands to SetFieldData: the memory form of a
// number or date, the characters of a text without its terminator (ANSI bytes 01..FF,
// or UTF-16 units), the bytes of a byte field. Every record i has ID = i; records
// whose number is divisible by 10 are deleted after the inserts, and the others
// divisible by 7 get a new S, a new ME and I32 = -i.

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/Exception.h"
#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/foundation/QR4Types.h"

namespace qr4::local_test::alltypes {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* TableName = "ALLTYPES";
inline constexpr int32_t RecordCount = 10000;

struct FieldSpec {
    const char* Name;
    TQR4AdvancedFieldType Type;
    int32_t Size = 0;
    TQR4CompressionAlgorithm Compression = qcaNone;
    uint8_t Mode = 0;
    int32_t BlockSize = 102400;
};

// The 35 fields, in table order.
inline const std::vector<FieldSpec>& Fields() {
    static const std::vector<FieldSpec> fields = {
        {"ID", aftAutoInc},         {"C", aftChar, 10},          {"S", aftString, 50, qcaZLIB, 6},
        {"WC", aftWideChar, 10},    {"WS", aftWideString, 50},   {"I8", aftShortint},
        {"I16", aftSmallint},       {"I32", aftInteger},         {"I64", aftLargeint},
        {"U8", aftByte},            {"U16", aftWord},            {"U32", aftCardinal},
        {"A8", aftAutoIncShortint}, {"A16", aftAutoIncSmallint}, {"A32", aftAutoIncInteger},
        {"A64", aftAutoIncLargeint}, {"AU8", aftAutoIncByte},    {"AU16", aftAutoIncWord},
        {"AU32", aftAutoIncCardinal}, {"F32", aftSingle},        {"F64", aftDouble},
        {"F80", aftExtended},       {"BO", aftBoolean},          {"CU", aftCurrency},
        {"DA", aftDate},            {"TI", aftTime},             {"DT", aftDateTime},
        {"TS", aftTimeStamp},       {"BY", aftBytes, 16},        {"VB", aftVarBytes, 16},
        {"BL", aftBlob},            {"GR", aftGraphic, 0, qcaZLIB, 9},
        {"ME", aftMemo, 0, qcaBZIP, 9}, {"FM", aftFormattedMemo, 0, qcaPPM, 4},
        {"WM", aftWideMemo, 0, qcaZLIB, 1, 4096},
    };
    return fields;
}

inline int32_t FieldNo(const std::string& Name) {
    for (size_t i = 0; i < Fields().size(); ++i)
        if (Name == Fields()[i].Name) return static_cast<int32_t>(i);
    return -1;
}

inline bool IsAutoinc(TQR4AdvancedFieldType T) { return T >= aftAutoInc && T <= aftAutoIncCardinal; }
inline bool IsBLOB(TQR4AdvancedFieldType T) { return T >= aftBlob && T <= aftWideMemo; }
inline bool IsAnsi(TQR4AdvancedFieldType T) { return T == aftChar || T == aftString; }
inline bool IsWide(TQR4AdvancedFieldType T) { return T == aftWideChar || T == aftWideString; }

struct Definitions {
    std::unique_ptr<TQR4FieldDefs> FieldDefs = std::make_unique<TQR4FieldDefs>();
    std::unique_ptr<TQR4IndexDefs> IndexDefs = std::make_unique<TQR4IndexDefs>();
    std::unique_ptr<TQR4ConstraintDefs> ConstraintDefs = std::make_unique<TQR4ConstraintDefs>();
};

// The definitions of ALLTYPES: the fields, a primary index on ID, IX_I32 on I32
// descending, IX_S on S case-insensitive, and NOT NULL on C.
inline Definitions MakeDefinitions() {
    Definitions d;
    for (const FieldSpec& column : Fields()) {
        TQR4FieldDef* field = d.FieldDefs->AddCreated();
        field->SetName(column.Name);
        field->SetFieldDefDataType(column.Type, column.Size);
        field->BLOBCompressionAlgorithm = column.Compression;
        field->BLOBCompressionMode = column.Mode;
        field->BLOBBlockSize = column.BlockSize;
        if (column.Type == aftAutoIncShortint || column.Type == aftAutoIncByte) {
            field->AutoincMinValue = 1;
            field->AutoincMaxValue = column.Type == aftAutoIncShortint ? 127 : 255;
            field->AutoincCycled = true;
        }
    }
    const auto addIndex = [&](const char* Name, const char* Field, bool Primary, bool Descending, bool NoCase) {
        TQR4IndexDef* index = d.IndexDefs->AddCreated();
        index->SetName(Name);
        index->SetColumnCount(1);
        index->GetColumn(0).FieldName = Field;
        index->GetColumn(0).Descending = Descending;
        index->GetColumn(0).CaseInsensitive = NoCase;
        index->Primary = Primary;
        index->Unique = Primary;
    };
    addIndex("PK_ID", "ID", true, false, false);
    addIndex("IX_I32", "I32", false, true, false);
    addIndex("IX_S", "S", false, false, true);
    TQR4ConstraintDefNotNull* notNull = d.ConstraintDefs->AddNotNull();
    notNull->SetName("NN_C");
    notNull->ColumnName = "C";
    return d;
}

// ---- Values ---------------------------------------------------------------------------

inline uint64_t Mix(uint64_t X) {
    X += 0x9E3779B97F4A7C15ULL;
    X = (X ^ (X >> 30)) * 0xBF58476D1CE4E5B9ULL;
    X = (X ^ (X >> 27)) * 0x94D049BB133111EBULL;
    return X ^ (X >> 31);
}

// A stream of pseudo-random bytes for one record, field and salt.
class Random {
public:
    Random(uint64_t Seed, int32_t Record, int32_t Field, int32_t Salt)
        : FState(Mix(Seed ^ Mix(static_cast<uint64_t>(Record) * 131 + static_cast<uint64_t>(Field) * 7 +
                                static_cast<uint64_t>(Salt) * 1000003))) {}
    uint64_t Next() { return FState = Mix(FState); }
    uint32_t Below(uint32_t N) { return static_cast<uint32_t>(Next() % N); }

private:
    uint64_t FState;
};

// The memory size of a field's value (text: characters without the terminator).
inline int32_t ValueSize(const FieldSpec& Spec) {
    switch (Spec.Type) {
        case aftShortint: case aftByte: return 1;
        case aftSmallint: case aftWord: case aftBoolean: return 2;
        case aftInteger: case aftCardinal: case aftSingle: case aftDate: case aftTime: return 4;
        case aftLargeint: case aftDouble: case aftDateTime: case aftTimeStamp: case aftCurrency: return 8;
        case aftExtended: return 10;
        case aftBytes: case aftVarBytes: return Spec.Size;
        default: return 0;
    }
}

// The bytes of a plain field of record i (neither autoincrement nor BLOB), or nothing
// for NULL. Salt 1 gives the value of an update.
inline std::optional<Bytes> Plain(uint64_t Seed, int32_t Record, int32_t Field, int32_t Salt = 0) {
    const FieldSpec& column = Fields()[static_cast<size_t>(Field)];
    Random random(Seed, Record, Field, Salt);
    if (column.Type != aftChar && random.Below(16) == 0) return std::nullopt;
    if (column.Type == aftInteger && Salt == 1) {
        const int32_t value = -Record;
        Bytes bytes(4);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
    }
    if (IsAnsi(column.Type) || IsWide(column.Type)) {
        // Full length now and then; at least one character.
        const uint32_t length = Record % 13 == 0 ? static_cast<uint32_t>(column.Size) : 1 + random.Below(column.Size);
        Bytes bytes;
        for (uint32_t i = 0; i < length; ++i) {
            if (IsAnsi(column.Type)) {
                bytes.push_back(static_cast<uint8_t>(1 + random.Below(255)));
            } else {
                const auto unit = static_cast<uint16_t>(1 + random.Below(0xD7FF));
                bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
                bytes.push_back(static_cast<uint8_t>(unit >> 8));
            }
        }
        return bytes;
    }
    const int32_t size = ValueSize(column);
    Bytes bytes(static_cast<size_t>(size));
    switch (Record % 11) {
        case 3:  // the smallest value of a signed type, -0.0 of a float, the no-date value
            bytes.back() = 0x80;
            break;
        case 4:  // the largest value of a signed type, the largest finite magnitudes
            std::memset(bytes.data(), 0xFF, bytes.size());
            bytes.back() = 0x7F;
            if (column.Type == aftSingle) bytes = {0xFF, 0xFF, 0x7F, 0x7F};
            if (column.Type == aftDouble) bytes = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F};
            break;
        case 5:  // the largest value of an unsigned type; a NaN bit pattern of a float
            std::memset(bytes.data(), 0xFF, bytes.size());
            break;
        case 6:
            break;  // zero
        default:
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(random.Next());
            break;
    }
    if (column.Type == aftBoolean) bytes = {static_cast<uint8_t>(Record & 1), 0};
    return bytes;
}

// The bytes of a BLOB field of record i (empty: NULL). Salt 1 gives an update's value.
inline Bytes BLOB(uint64_t Seed, int32_t Record, int32_t Field, int32_t Salt = 0) {
    const FieldSpec& column = Fields()[static_cast<size_t>(Field)];
    Random random(Seed, Record, Field, Salt);
    const bool large = column.Type == aftBlob || column.Type == aftWideMemo;
    size_t size = random.Below(601);
    if (random.Below(16) == 0) size = 0;
    if (large && Record % 500 == 1) size = 100000;
    if (large && Record == 9999) size = 2000000;
    if (column.Type == aftWideMemo) size &= ~size_t{1};
    Bytes bytes(size);
    // Runs of one byte (compressible) between random stretches.
    for (size_t i = 0; i < size;) {
        const size_t run = std::min<size_t>(size - i, 1 + random.Below(64));
        const bool repeat = random.Below(2) == 0;
        const auto fill = static_cast<uint8_t>(random.Next());
        for (size_t k = 0; k < run; ++k, ++i) bytes[i] = repeat ? fill : static_cast<uint8_t>(random.Next());
    }
    return bytes;
}

inline bool Deleted(int32_t Record) { return Record % 10 == 0; }
inline bool Updated(int32_t Record) { return Record % 7 == 0 && !Deleted(Record); }
inline bool UpdatedField(int32_t Field) { return Field == FieldNo("S") || Field == FieldNo("ME") || Field == FieldNo("I32"); }

// The expected bytes of a plain or BLOB field after the updates.
inline std::optional<Bytes> ExpectedPlain(uint64_t Seed, int32_t Record, int32_t Field) {
    return Plain(Seed, Record, Field, Updated(Record) && UpdatedField(Field) ? 1 : 0);
}
inline Bytes ExpectedBLOB(uint64_t Seed, int32_t Record, int32_t Field) {
    return BLOB(Seed, Record, Field, Updated(Record) && UpdatedField(Field) ? 1 : 0);
}

// The expected value of an autoincrement field of record i.
inline int64_t ExpectedAutoinc(int32_t Record, TQR4AdvancedFieldType Type) {
    if (Type == aftAutoIncShortint) return (Record - 1) % 127 + 1;
    if (Type == aftAutoIncByte) return (Record - 1) % 255 + 1;
    return Record;
}

// ---- Writing and reading through a local cursor ---------------------------------------

// Sets a plain field of the cursor's current record (SetFieldData; nothing for NULL).
inline void SetPlain(TQR4Cursor& Cursor, int32_t Field, const std::optional<Bytes>& Value) {
    uint8_t* record = Cursor.FCurrentRecordBuffer;
    if (!Value.has_value()) {
        Cursor.SetFieldData(Field, nullptr, record);
        return;
    }
    Bytes buffer = *Value;
    const TQR4AdvancedFieldType type = Fields()[static_cast<size_t>(Field)].Type;
    if (IsAnsi(type)) buffer.push_back(0);
    if (IsWide(type)) buffer.insert(buffer.end(), {0, 0});
    Cursor.SetFieldData(Field, buffer.data(), record);
}

// Writes a BLOB field of the current record through a write stream closed before the
// post; an empty value leaves it NULL.
inline void SetBLOB(TQR4Cursor& Cursor, int32_t Field, const Bytes& Value, bool ToInsert) {
    TQR4Stream* stream = Cursor.InternalCreateBlobStream(ToInsert, Field, bomWrite);
    if (!Value.empty()) stream->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
    else stream->SetSize(0);
    Cursor.InternalCloseBLOB(Field);
}

// Fills the current buffer with record i (InternalInitRecord gives the autoincrement
// values) and posts it; answers ErrorCode.
inline int32_t InsertRecord(TQR4Cursor& Cursor, uint64_t Seed, int32_t Record) {
    Cursor.InternalInitRecord(Cursor.FCurrentRecordBuffer, true);
    for (size_t f = 0; f < Fields().size(); ++f) {
        const auto field = static_cast<int32_t>(f);
        const TQR4AdvancedFieldType type = Fields()[f].Type;
        if (IsAutoinc(type)) continue;
        if (IsBLOB(type)) {
            const Bytes value = BLOB(Seed, Record, field);
            if (!value.empty()) SetBLOB(Cursor, field, value, true);
            continue;
        }
        SetPlain(Cursor, field, Plain(Seed, Record, field));
    }
    Cursor.InternalInsert();
    Cursor.InternalPost(true);
    return Cursor.FErrorCode;
}

// The bytes of a field of the current record as read, or nothing for NULL.
inline std::optional<Bytes> ReadPlain(TQR4Cursor& Cursor, int32_t Field) {
    const TQR4AdvancedFieldType type = Fields()[static_cast<size_t>(Field)].Type;
    const uint8_t* record = Cursor.FCurrentRecordBuffer;
    const TQR4FieldDef& def = *Cursor.FieldDefs()->GetItem(Field);
    if (GetBufferBit(Field, record)) return std::nullopt;
    const uint8_t* place = record + def.MemoryOffset;
    if (IsAnsi(type)) return Bytes(place, place + ::strnlen(reinterpret_cast<const char*>(place), static_cast<size_t>(def.MemoryDataSize)));
    if (IsWide(type)) {
        size_t units = 0;
        while (2 * units + 1 < static_cast<size_t>(def.MemoryDataSize) && (place[2 * units] | place[2 * units + 1]) != 0) ++units;
        return Bytes(place, place + 2 * units);
    }
    if (IsAutoinc(type)) {
        int64_t value = 0;
        Cursor.GetFieldData(Field, &value, record);
        const int32_t size = def.MemoryDataSize;
        if (type == aftAutoIncShortint) value = static_cast<int8_t>(value);
        if (type == aftAutoIncSmallint) value = static_cast<int16_t>(value);
        if (type == aftAutoIncInteger || type == aftAutoInc) value = static_cast<int32_t>(value);
        if (type == aftAutoIncByte) value = static_cast<uint8_t>(value);
        if (type == aftAutoIncWord) value = static_cast<uint16_t>(value);
        if (type == aftAutoIncCardinal) value = static_cast<uint32_t>(value);
        (void)size;
        Bytes bytes(8);
        std::memcpy(bytes.data(), &value, 8);
        return bytes;
    }
    return Bytes(place, place + ValueSize(Fields()[static_cast<size_t>(Field)]));
}

// A BLOB field of the current record read whole through a read stream.
inline Bytes ReadBLOB(TQR4Cursor& Cursor, int32_t Field) {
    if (GetBufferBit(Field, Cursor.FCurrentRecordBuffer)) return {};
    TQR4Stream* stream = Cursor.InternalCreateBlobStream(false, Field, bomRead);
    Bytes bytes(static_cast<size_t>(stream->GetSize()));
    stream->SetPosition(0);
    if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    Cursor.FreeBLOBStream(Field, stream);
    return bytes;
}

inline std::string Hex(const std::optional<Bytes>& Value, size_t Limit = 24) {
    if (!Value.has_value()) return "NULL";
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < Value->size() && i < Limit; ++i) {
        text += digits[(*Value)[i] >> 4];
        text += digits[(*Value)[i] & 15];
    }
    if (Value->size() > Limit) text += "..(" + std::to_string(Value->size()) + ")";
    return text.empty() ? "''" : text;
}

// Compares the current record with record Record of the generator: "" when equal,
// else "record <i> field <name> expected <hex> read <hex>".
inline std::string CompareRecord(TQR4Cursor& Cursor, uint64_t Seed, int32_t Record) {
    for (size_t f = 0; f < Fields().size(); ++f) {
        const auto field = static_cast<int32_t>(f);
        const TQR4AdvancedFieldType type = Fields()[f].Type;
        std::optional<Bytes> expected;
        std::optional<Bytes> read;
        if (IsAutoinc(type)) {
            const int64_t value = ExpectedAutoinc(Record, type);
            expected = Bytes(8);
            std::memcpy(expected->data(), &value, 8);
            read = ReadPlain(Cursor, field);
        } else if (IsBLOB(type)) {
            expected = ExpectedBLOB(Seed, Record, field);
            read = ReadBLOB(Cursor, field);
        } else {
            expected = ExpectedPlain(Seed, Record, field);
            read = ReadPlain(Cursor, field);
        }
        if (expected != read)
            return "record " + std::to_string(Record) + " field " + Fields()[f].Name + " expected " + Hex(expected) +
                   " read " + Hex(read);
    }
    return "";
}

// The record number of the current record (its ID).
inline int32_t RecordOf(TQR4Cursor& Cursor) {
    int32_t id = 0;
    Cursor.GetFieldData(0, &id, Cursor.FCurrentRecordBuffer);
    return id;
}

// The records the generator leaves after the deletes.
inline int32_t ExpectedCount() {
    int32_t count = 0;
    for (int32_t i = 1; i <= RecordCount; ++i) count += Deleted(i) ? 0 : 1;
    return count;
}

// The definitions an open cursor reads back against the generator's: "" when equal.
inline std::string CompareDefinitions(TQR4Cursor& Cursor) {
    const Definitions wanted = MakeDefinitions();
    const TQR4FieldDefs& fields = *Cursor.FieldDefs();
    if (fields.Count() != wanted.FieldDefs->Count()) return "field count " + std::to_string(fields.Count());
    for (int32_t i = 0; i < fields.Count(); ++i) {
        const TQR4FieldDef& a = *fields.GetItem(i);
        const TQR4FieldDef& b = *wanted.FieldDefs->GetItem(i);
        if (a.Name() != b.Name() || a.AdvancedFieldType != b.AdvancedFieldType || a.FieldSize != b.FieldSize ||
            (IsBLOB(a.AdvancedFieldType) &&
             (a.BLOBCompressionAlgorithm != b.BLOBCompressionAlgorithm ||
              a.BLOBCompressionMode != b.BLOBCompressionMode || a.BLOBBlockSize != b.BLOBBlockSize)) ||
            (IsAutoinc(a.AdvancedFieldType) &&
             (a.AutoincMinValue != b.AutoincMinValue || a.AutoincMaxValue != b.AutoincMaxValue ||
              a.AutoincCycled != b.AutoincCycled || a.AutoincIncrement != b.AutoincIncrement)))
            return "field definition " + a.Name();
    }
    TQR4IndexDefs* indexes = Cursor.GetIndexDefs();
    if (indexes->Count() != wanted.IndexDefs->Count()) return "index count " + std::to_string(indexes->Count());
    for (int32_t i = 0; i < wanted.IndexDefs->Count(); ++i) {
        const TQR4IndexDef& b = *wanted.IndexDefs->GetIndexDef(i);
        const TQR4IndexDef* a = indexes->GetIndexDefByName(b.Name());
        if (a == nullptr || a->Primary != b.Primary || a->ColumnCount() != 1 ||
            a->GetColumn(0).FieldName != b.GetColumn(0).FieldName ||
            a->GetColumn(0).Descending != b.GetColumn(0).Descending ||
            a->GetColumn(0).CaseInsensitive != b.GetColumn(0).CaseInsensitive)
            return "index definition " + b.Name();
    }
    const TQR4ConstraintDefs& constraints = *Cursor.ConstraintDefs();
    bool notNull = false;
    for (int32_t i = 0; i < constraints.Count(); ++i)
        if (constraints.GetItem(i)->Name() == "NN_C" && constraints.GetItem(i)->ConstraintType == ctNotNull) notNull = true;
    if (!notNull) return "constraint NN_C";
    return "";
}

// Reads the whole table in record order (every field compared), through the primary
// index (the same IDs in ascending order) and through IX_S (each ID once); answers
// "ok <count>" or the first mismatch.
inline std::string Verify(TQR4Cursor& Cursor, uint64_t Seed) {
    if (std::string defs = CompareDefinitions(Cursor); !defs.empty()) return "definitions differ: " + defs;
    const int32_t expected = ExpectedCount();
    if (Cursor.GetRecordCount() != expected) return "count " + std::to_string(Cursor.GetRecordCount());
    std::vector<bool> seen(static_cast<size_t>(RecordCount) + 1, false);
    Cursor.SetIndexName("");
    Cursor.InternalFirst();
    int32_t count = 0;
    while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
        const int32_t record = RecordOf(Cursor);
        if (record < 1 || record > RecordCount || Deleted(record) || seen[static_cast<size_t>(record)])
            return "unexpected record " + std::to_string(record);
        seen[static_cast<size_t>(record)] = true;
        if (std::string diff = CompareRecord(Cursor, Seed, record); !diff.empty()) return diff;
        ++count;
    }
    if (count != expected) return "record order read " + std::to_string(count);
    Cursor.SetIndexName("PK_ID");
    Cursor.InternalFirst();
    int32_t last = 0;
    count = 0;
    while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
        const int32_t record = RecordOf(Cursor);
        if (record <= last || Deleted(record)) return "primary index order at " + std::to_string(record);
        last = record;
        ++count;
    }
    if (count != expected) return "primary index read " + std::to_string(count);
    Cursor.SetIndexName("IX_S");
    Cursor.InternalFirst();
    std::vector<bool> visited(static_cast<size_t>(RecordCount) + 1, false);
    count = 0;
    while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
        const int32_t record = RecordOf(Cursor);
        if (record < 1 || record > RecordCount || visited[static_cast<size_t>(record)] || Deleted(record))
            return "IX_S visits " + std::to_string(record);
        visited[static_cast<size_t>(record)] = true;
        ++count;
    }
    Cursor.SetIndexName("");
    if (count != expected) return "IX_S read " + std::to_string(count);
    return "ok " + std::to_string(expected);
}

// Reads records 1 .. Count (none deleted or updated) in record order and compares every
// field, catching each field's read error: "ok <records> <plain mismatches> <BLOB
// mismatches> <read errors>", or the failure that stopped the scan.
inline std::string Scan(TQR4Cursor& Cursor, uint64_t Seed, int32_t Count) {
    int32_t records = 0, plain = 0, blobs = 0, errors = 0;
    Cursor.SetIndexName("");
    Cursor.InternalFirst();
    while (Cursor.GetRecordBuffer(grmNext) == grrOK) {
        ++records;
        const int32_t record = RecordOf(Cursor);
        if (record < 1 || record > Count) return "unexpected record " + std::to_string(record);
        for (size_t f = 0; f < Fields().size(); ++f) {
            const auto field = static_cast<int32_t>(f);
            const TQR4AdvancedFieldType type = Fields()[f].Type;
            try {
                if (IsBLOB(type)) {
                    if (ReadBLOB(Cursor, field) != BLOB(Seed, record, field)) ++blobs;
                } else if (!IsAutoinc(type) && ReadPlain(Cursor, field) != Plain(Seed, record, field)) {
                    ++plain;
                }
            } catch (const platform::Exception&) {
                ++errors;
                Cursor.ClearBLOBStreams(false);
            }
        }
    }
    return "ok " + std::to_string(records) + " " + std::to_string(plain) + " " + std::to_string(blobs) + " " +
           std::to_string(errors);
}

}  // namespace qr4::local_test::alltypes
