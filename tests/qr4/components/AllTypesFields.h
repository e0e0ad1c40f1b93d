#pragma once
// The ALLTYPES generator's records read through the platform's fields of an open table
// component (tests/qr4/core/local/AllTypesRecord.h). Each field is read through its
// TField: in its native form where that is the record form (texts, wide texts, the
// integers, Double, Boolean, Bytes; Single widened to Double), as a whole number for
// the autoincrement fields, and through a read stream of the dataset for the BLOB
// fields. The date, time, Extended, Currency and byte-array-with-length types carry
// the generator's arbitrary bit patterns, which their field forms do not promise to
// keep; the field-data tests cover them with chosen values.

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/CodePage.h"
#include "qr4/components/QR4Table.h"
#include "tests/qr4/core/local/AllTypesRecord.h"

namespace qr4::components_test {

namespace at = local_test::alltypes;

// Whether a field of this type is compared through its native form.
inline bool ComparedNatively(TQR4AdvancedFieldType Type) {
    switch (Type) {
        case aftChar: case aftString: case aftWideChar: case aftWideString: case aftShortint: case aftSmallint:
        case aftInteger: case aftLargeint: case aftByte: case aftWord: case aftCardinal: case aftSingle:
        case aftDouble: case aftBoolean: case aftBytes:
            return true;
        default:
            return false;
    }
}

// The native bytes a field of the generator's record must read, or nothing for NULL.
inline std::optional<at::Bytes> ExpectedNative(const at::FieldSpec& Column, const std::optional<at::Bytes>& Value) {
    if (!Value.has_value()) return std::nullopt;
    at::Bytes bytes = *Value;
    if (at::IsAnsi(Column.Type)) bytes.resize(static_cast<size_t>(Column.Size) + 1, 0);
    if (at::IsWide(Column.Type)) bytes.resize(2 * (static_cast<size_t>(Column.Size) + 1), 0);
    if (Column.Type == aftSingle) {
        float f;
        std::memcpy(&f, bytes.data(), sizeof f);
        const double d = f;
        bytes.resize(sizeof d);
        std::memcpy(bytes.data(), &d, sizeof d);
    }
    return bytes;
}

// The current record against the generator's record Record (neither deleted nor
// updated): "" when equal, else "record <i> field <name> expected <hex> read <hex>".
inline std::string CompareFields(TQR4Table& Table, uint64_t Seed, int32_t Record) {
    for (size_t f = 0; f < at::Fields().size(); ++f) {
        const at::FieldSpec& column = at::Fields()[f];
        const auto fieldNo = static_cast<int32_t>(f);
        platform::TField* field = Table.FieldByName(platform::AnsiToWide(column.Name));
        std::optional<at::Bytes> expected;
        std::optional<at::Bytes> read;
        if (at::IsAutoinc(column.Type)) {
            const int64_t wanted = at::ExpectedAutoinc(Record, column.Type);
            if (field->IsNull() || field->AsLargeInt() != wanted)
                return "record " + std::to_string(Record) + " field " + column.Name + " expected " +
                       std::to_string(wanted) + " read " + (field->IsNull() ? "NULL" : std::to_string(field->AsLargeInt()));
            continue;
        }
        if (at::IsBLOB(column.Type)) {
            expected = at::BLOB(Seed, Record, fieldNo);
            std::unique_ptr<platform::TStream> stream = Table.CreateBlobStream(field, platform::bmRead);
            at::Bytes bytes(static_cast<size_t>(stream->Size()));
            if (!bytes.empty()) stream->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
            read = bytes;
        } else if (ComparedNatively(column.Type)) {
            expected = ExpectedNative(column, at::Plain(Seed, Record, fieldNo));
            if (!field->IsNull()) {
                at::Bytes bytes(static_cast<size_t>(field->DataSize()));
                field->GetData(bytes.data(), true);
                read = bytes;
            }
        } else {
            continue;
        }
        if (expected != read)
            return "record " + std::to_string(Record) + " field " + column.Name + " expected " + at::Hex(expected) +
                   " read " + at::Hex(read);
    }
    return "";
}

// Reads the whole open ALLTYPES table in its current order: "ok <count>" or the first
// mismatch.
inline std::string VerifyFields(TQR4Table& Table, uint64_t Seed) {
    int64_t count = 0;
    for (Table.First(); !Table.Eof(); Table.Next()) {
        const auto record = static_cast<int32_t>(Table.FieldByName(u"ID")->AsLargeInt());
        const std::string mismatch = CompareFields(Table, Seed, record);
        if (!mismatch.empty()) return mismatch;
        ++count;
    }
    return "ok " + std::to_string(count);
}

}  // namespace qr4::components_test
