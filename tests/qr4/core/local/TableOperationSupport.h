#pragma once
// What the tests of the local cursor's table operations, repair and SQL export share:
// definitions built field by field, a fresh in-memory database per test, and BLOB
// values written and read through a cursor's streams.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/qr4/core/local/LocalCursorFixture.h"

namespace qr4::local_test {

// Field, index and constraint definitions for a cursor's CreateTable.
struct TableDefs {
    TQR4FieldDefs Fields;
    TQR4IndexDefs Indexes;
    TQR4ConstraintDefs Constraints;

    TQR4FieldDef& Field(const std::string& Name, TQR4AdvancedFieldType Type, int32_t Size = 0) {
        TQR4FieldDef* field = Fields.AddCreated();
        field->SetName(Name);
        field->SetFieldDefDataType(Type, Size);
        return *field;
    }
    TQR4IndexDef& Index(const std::string& Name, const std::vector<std::string>& Columns) {
        TQR4IndexDef* index = Indexes.AddCreated();
        index->SetName(Name);
        index->SetColumnCount(static_cast<int32_t>(Columns.size()));
        for (size_t i = 0; i < Columns.size(); ++i) index->GetColumn(static_cast<int32_t>(i)).FieldName = Columns[i];
        return *index;
    }
    TQR4IndexDef& PrimaryIndex(const std::string& Name, const std::vector<std::string>& Columns) {
        TQR4IndexDef& index = Index(Name, Columns);
        index.Primary = true;
        index.Unique = true;
        return index;
    }
    // A foreign key on Column referencing the primary key of Table.
    TQR4ConstraintDefForeignKey& ForeignKey(const std::string& Name, const std::string& Column,
                                            const std::string& Table) {
        TQR4ConstraintDefForeignKey* fk = Constraints.AddFK();
        fk->SetName(Name);
        fk->Columns.push_back({Column, 0});
        fk->ReferencedTableName = Table;
        return *fk;
    }
};

// A connected session of a new in-memory database named after the running test.
inline std::unique_ptr<TQR4LocalSession> FreshMemorySession(const std::string& Prefix) {
    const std::string name = Prefix + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    auto session = NewSession(name, false, false, true);
    session->CreateDatabase();
    session->SetConnected(true);
    return session;
}

// Writes Value into the current record's BLOB field (a visible field number) and
// closes the stream, which stores it in the record buffer.
inline void WriteBLOB(Cursor& C, int32_t FieldNo, const std::string& Value) {
    TQR4Stream* writer = C->InternalCreateBlobStream(true, FieldNo, bomWrite);
    if (!Value.empty()) writer->WriteBuffer(Value.data(), static_cast<int64_t>(Value.size()));
    C->InternalCloseBLOB(FieldNo);
}

// The current record's BLOB field read whole; the stream is freed.
inline std::string ReadBLOB(Cursor& C, int32_t FieldNo) {
    TQR4Stream* reader = C->InternalCreateBlobStream(false, FieldNo, bomRead);
    std::string bytes(static_cast<size_t>(reader->Size()), '\0');
    reader->SetPosition(0);
    if (!bytes.empty()) reader->ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    C->FreeBLOBStream(FieldNo, reader);
    return bytes;
}

// Inserts the record in the cursor's current buffer; the post must succeed.
inline void Post(Cursor& C) {
    C->InternalInsert();
    C->InternalPost(true);
    ASSERT_EQ(C->FErrorCode, 0) << C->FErrorMessage;
}

}  // namespace qr4::local_test
