#pragma once
// A fixture for the memory-table tests: a memory database of its own with two sessions
// connected, tables made through the database object, test cursors that forward their
// record slots to the table, and BLOB values put straight into a cursor's record buffer
// as value blocks. The memory manager's total is taken before the database is made, so
// a test can see that everything it made went back.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/base/QR4BlobBlocks.h"
#include "qr4/core/base/QR4IndexManager.h"
#include "qr4/core/base/QR4RecordBuffer.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/tables/QR4MemoryTableData.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/SessionDoubles.h"
#include "tests/qr4/core/base/TableDoubles.h"

namespace qr4_tables_test {

using qr4::core_test::ErrorOf;
using qr4::core_test::TSessionDouble;
using qr4::core_test::TTableCursor;
using qr4::core_test::WithCode;
using MemoryFields = std::vector<qr4::core_test::FieldSpec>;

class MemoryTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        TotalBefore = qr4::MemoryManager->TotalMemAllocated();
        BlocksBefore = qr4::TQR4BlobBlocks::Count();
        Data = std::make_unique<qr4::TQR4MemoryDatabaseData>();
        Data->SetDatabaseName("MEMORY");
        Session1 = std::make_unique<TSessionDouble>();
        Session2 = std::make_unique<TSessionDouble>();
        Data->ConnectSession(Session1.get());
        Data->ConnectSession(Session2.get());
        Session1->Database = Data.get();
        Session2->Database = Data.get();
    }
    void TearDown() override {
        for (size_t i = Cursors.size(); i-- > 0;) CloseQuietly(Cursors[i].get());
        Cursors.clear();
        Data.reset();
        Target.reset();
    }

    // The memory table of that name, made through the database object when needed.
    qr4::TQR4MemoryTableData* Table(const std::string& Name, int32_t AllocBy = 1000) {
        qr4::core_test::TCursorDouble probe({}, Name);
        probe.FMemoryTableAllocBy = AllocBy;
        return static_cast<qr4::TQR4MemoryTableData*>(Data->FindOrCreateTableData(&probe));
    }

    // Creates a table through a cursor of session 1; the table is left closed.
    qr4::TQR4MemoryTableData* Create(const std::string& Name, const MemoryFields& Fields,
                                     qr4::TQR4IndexDefs* Indexes = nullptr,
                                     qr4::TQR4ConstraintDefs* Constraints = nullptr, int32_t AllocBy = 1000) {
        qr4::TQR4MemoryTableData* table = Table(Name, AllocBy);
        TTableCursor cursor(*table, Fields, Session1.get());
        auto defs = qr4::core_test::MakeFieldDefs(Fields);
        table->CreateTable(&cursor, defs.get(), Indexes, Constraints);
        return table;
    }

    // An open cursor of a session on the table, kept until the test ends.
    TTableCursor* Open(qr4::TQR4MemoryTableData* Table, const MemoryFields& Fields, TSessionDouble* Session = nullptr) {
        Cursors.push_back(std::make_unique<TTableCursor>(*Table, Fields, Session != nullptr ? Session : Session1.get()));
        Tables.push_back(Table);
        Table->OpenTable(Cursors.back().get());
        return Cursors.back().get();
    }
    void Close(TTableCursor* Cursor) {
        for (size_t i = 0; i < Cursors.size(); ++i) {
            if (Cursors[i].get() != Cursor) continue;
            Tables[i]->CloseTable(Cursor);
            Cursors.erase(Cursors.begin() + static_cast<std::ptrdiff_t>(i));
            Tables.erase(Tables.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
    void CloseQuietly(TTableCursor* Cursor) {
        try {
            Close(Cursor);
        } catch (...) {
        }
    }

    // Puts a value block holding Bytes into a BLOB field of the cursor's record buffer,
    // as a written BLOB stream leaves it (marked modified).
    static void PutBlob(TTableCursor* Cursor, qr4::TQR4TableData* Table, const std::string& Field,
                        const std::vector<uint8_t>& Bytes) {
        const qr4::TQR4FieldDefs& fields = Table->FieldManager()->FieldDefs();
        const int32_t fieldNo = fields.GetDefNumberByName(Field);
        const qr4::TQR4FieldDef* def = fields.GetItem(fieldNo);
        auto* block = static_cast<uint8_t*>(
            qr4::MemoryManager->GetMem(qr4::QR4BlobBlockHeaderSize + static_cast<int64_t>(Bytes.size())));
        const int32_t numBlocks = 1;
        const int64_t uncompressed = static_cast<int64_t>(Bytes.size());
        std::memcpy(block, &numBlocks, 4);
        std::memcpy(block + 4, &uncompressed, 8);
        if (!Bytes.empty()) std::memcpy(block + qr4::QR4BlobBlockHeaderSize, Bytes.data(), Bytes.size());
        uint8_t* record = Cursor->FCurrentRecordBuffer;
        qr4::WriteBlobSlotHandle(record + def->MemoryOffset, qr4::TQR4BlobBlocks::Add(block));
        qr4::SetBufferBit(false, fieldNo, record);
        Table->SetBLOBModified(true, record, def);
    }
    // The bytes of a BLOB field of a record buffer; empty for NULL.
    static std::vector<uint8_t> BlobOf(const uint8_t* Record, qr4::TQR4TableData* Table, const std::string& Field) {
        const qr4::TQR4FieldDefs& fields = Table->FieldManager()->FieldDefs();
        const int32_t fieldNo = fields.GetDefNumberByName(Field);
        if (qr4::GetBufferBit(fieldNo, Record)) return {};
        const uint8_t* block = qr4::TQR4BlobBlocks::Find(qr4::ReadBlobSlotHandle(Record + fields.GetItem(fieldNo)->MemoryOffset));
        if (block == nullptr) return {0xDE, 0xAD};
        const int64_t size = qr4::MemoryManager->GetMemoryBufferSize(block) - qr4::QR4BlobBlockHeaderSize;
        return std::vector<uint8_t>(block + qr4::QR4BlobBlockHeaderSize, block + qr4::QR4BlobBlockHeaderSize + size);
    }

    // N and a BLOB field B.
    static MemoryFields BlobFields() { return {{"N", qr4::aftInteger}, {"B", qr4::aftBlob}}; }
    // Table T: N 0 .. 9, each with a BLOB of N + 1 bytes; slots 2, 5 and 9 deleted.
    qr4::TQR4MemoryTableData* MakeBlobTable(const std::string& Name = "T") {
        qr4::TQR4MemoryTableData* table = Create(Name, BlobFields());
        TTableCursor* c = Open(table, BlobFields());
        for (int32_t n = 0; n < 10; ++n) {
            c->InternalInitRecord(c->FCurrentRecordBuffer, true);
            c->SetInt("N", n);
            PutBlob(c, table, "B", std::vector<uint8_t>(static_cast<size_t>(n) + 1, static_cast<uint8_t>(0xA0 + n)));
            EXPECT_TRUE(table->InsertRecord(c));
        }
        for (int32_t slot : {2, 5, 9}) {
            c->CurrentRecordID = {slot, 0};
            EXPECT_EQ(c->GetRecordBuffer(qr4::grmCurrent), qr4::grrOK);
            EXPECT_TRUE(table->DeleteRecord(c));
        }
        Close(c);
        return table;
    }

    // Index definitions with one index IX on a field.
    static std::unique_ptr<qr4::TQR4IndexDefs> IndexOn(const std::string& Field, const std::string& Name = "IX") {
        auto indexes = std::make_unique<qr4::TQR4IndexDefs>();
        qr4::TQR4IndexDef* index = indexes->AddCreated();
        index->SetName(Name);
        index->SetColumnCount(1);
        index->GetColumn(0).FieldName = Field;
        return indexes;
    }
    // The record ids whose integer field 0 equals Value, by a key search of the table's
    // first index.
    static std::vector<qr4::TQR4RecordID> FindByKey(qr4::TQR4TableData* Table, int32_t Value, int32_t SessionID = 0) {
        const int32_t indexID = Table->IndexManager()->IndexDefs().GetItem(0)->ObjectID;
        qr4::TQR4Index* index = Table->IndexManager()->OpenIndex(indexID);
        const qr4::TQR4FieldDefs& fields = Table->FieldManager()->FieldDefs();
        std::vector<uint8_t> key(static_cast<size_t>(Table->GetRecordSize()), 0);
        std::vector<uint8_t> scratch(key.size(), 0);
        qr4::SetRecordBufferFieldData(0, fields, &Value, key.data());
        qr4::TQR4ScanSearchCondition condition;
        condition.Condition = qr4::scEqual;
        condition.KeyFieldCount = 1;
        condition.KeyRecordBuffer = key.data();
        condition.IndexID = indexID;
        std::vector<qr4::TQR4RecordID> found;
        qr4::TQR4IndexSearchInfo* info = index->CreateSearchInfo();
        qr4::TQR4RecordID id;
        try {
            for (bool restart = true;
                 index->FindRecord(SessionID, restart, true, &condition, nullptr, scratch.data(), id, info);
                 restart = false)
                found.push_back(id);
        } catch (...) {
            index->FreeSearchInfo(info);
            throw;
        }
        index->FreeSearchInfo(info);
        return found;
    }

    // The values of N in physical order.
    static std::vector<int32_t> ReadInts(TTableCursor* Cursor) {
        std::vector<int32_t> values;
        Cursor->FirstPosition = true;
        Cursor->LastPosition = false;
        while (Cursor->GetRecordBuffer(qr4::grmNext) == qr4::grrOK) values.push_back(Cursor->GetInt("N"));
        return values;
    }
    static void InsertInts(TTableCursor* Cursor, int32_t First, int32_t Count) {
        for (int32_t i = 0; i < Count; ++i) Cursor->InsertInts({{"N", First + i}});
    }

    // The table's stream, written at Position of a new stream (the bytes before it zero).
    static std::vector<uint8_t> Save(qr4::TQR4MemoryTableData* Table,
                                     qr4::TQR4CompressionAlgorithm Algorithm = qr4::qcaNone, uint8_t Mode = 0,
                                     int32_t BlockSize = 102400, int64_t Position = 0) {
        platform::TMemoryStream stream;
        stream.SetSize(Position);
        stream.SetPosition(Position);
        Table->SaveTableToStream(stream, Algorithm, Mode, BlockSize, true);
        return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.Size());
    }

    // Loads the table stream at Position of Bytes into the target database as the local
    // cursor does: a new table object, freed again when the load fails.
    qr4::TQR4MemoryTableData* Load(const std::vector<uint8_t>& Bytes, int64_t Position = 0) {
        if (Target == nullptr) Target = std::make_unique<qr4::TQR4MemoryDatabaseData>();
        platform::TMemoryStream stream;
        if (!Bytes.empty()) stream.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
        stream.SetPosition(Position);
        qr4::core_test::TCursorDouble probe({}, "LOADING");
        probe.FMemoryTableAllocBy = 1000;
        auto* table = static_cast<qr4::TQR4MemoryTableData*>(Target->CreateTableData(&probe));
        TTableCursor cursor(*table, {}, Session1.get());
        cursor.SetTableName("LOADING");
        try {
            table->LoadTableFromStream(&cursor, stream);
        } catch (...) {
            delete table;
            throw;
        }
        LoadedEnd = stream.Position();
        return table;
    }

    int64_t LoadedEnd = 0;
    std::unique_ptr<qr4::TQR4MemoryDatabaseData> Target;
    int64_t TotalBefore = 0;
    int64_t BlocksBefore = 0;
    std::unique_ptr<qr4::TQR4MemoryDatabaseData> Data;
    std::unique_ptr<TSessionDouble> Session1;
    std::unique_ptr<TSessionDouble> Session2;
    std::vector<std::unique_ptr<TTableCursor>> Cursors;
    std::vector<qr4::TQR4MemoryTableData*> Tables;
};

}  // namespace qr4_tables_test
