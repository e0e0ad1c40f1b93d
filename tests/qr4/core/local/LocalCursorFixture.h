#pragma once
// Local sessions on a real database (a plain disk file with 4096-byte pages and room
// for 100 sessions in a fresh folder, or an in-memory database), tables made through
// the storage, and local cursors of those sessions with record buffers the test owns,
// as a dataset owns them. Every test gets the registry with "MEMORY" and "TEMP".

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/foundation/QR4Memory.h"
#include "qr4/storage/tables/QR4TablesStartUp.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/core/base/CoreTestSupport.h"
#include "tests/qr4/core/base/TableDoubles.h"

namespace qr4::local_test {

using core_test::ErrorOf;
using core_test::FieldSpec;
using core_test::RaisedError;
using core_test::WithCode;
using Fields = std::vector<FieldSpec>;

// A local session of a disk database at Path (created first when Create is set), or of
// the in-memory database Name when InMemory is set; connected unless told otherwise.
inline std::unique_ptr<TQR4LocalSession> NewSession(const std::string& Path, bool Create = false, bool Connect = true,
                                                    bool InMemory = false) {
    auto session = std::make_unique<TQR4LocalSession>();
    session->SetDatabaseName(Path);
    session->SetDatabaseFileName(Path);
    session->SetInMemory(InMemory);
    session->Options() = TQR4Options{100, 4096, 8, 7};
    session->LockParams() = TQR4LockParams{100, 1};
    if (Create) session->CreateDatabase();
    if (Connect) session->SetConnected(true);
    return session;
}

inline std::unique_ptr<TQR4LocalSession> MemorySession(const std::string& Name = "MEMORY") {
    return NewSession(Name, false, true, true);
}

// A session of the temporary database "TEMP", connected.
inline std::unique_ptr<TQR4LocalSession> TemporarySession() {
    auto session = std::make_unique<TQR4LocalSession>();
    session->SetDatabaseName("TEMP");
    session->SetTemporary(true);
    session->SetConnected(true);
    return session;
}

// Index definitions with one index on a field.
inline std::unique_ptr<TQR4IndexDefs> IndexOn(const std::string& Field, const std::string& Name, bool Primary = false,
                                              bool Unique = false) {
    auto indexes = std::make_unique<TQR4IndexDefs>();
    TQR4IndexDef* index = indexes->AddCreated();
    index->SetName(Name);
    index->SetColumnCount(1);
    index->GetColumn(0).FieldName = Field;
    index->Primary = Primary;
    index->Unique = Unique || Primary;
    return indexes;
}

// Creates the table Name of the session's database through the storage; the table
// data stays with its database.
inline TQR4TableData* CreateTable(TQR4LocalSession& Session, const std::string& Name, const Fields& Specs,
                                  TQR4IndexDefs* Indexes = nullptr, TQR4ConstraintDefs* Constraints = nullptr) {
    TQR4LocalCursor probe;
    probe.FSession = &Session;
    probe.SetTableName(Name);
    probe.FInMemory = Session.InMemory();
    probe.FTemporary = Session.Temporary();
    TQR4DatabaseData* database = Session.DatabaseData();
    const bool made = database->FindTableData(&probe) == nullptr;
    TQR4TableData* table = database->FindOrCreateTableData(&probe);
    auto fields = core_test::MakeFieldDefs(Specs);
    TQR4IndexDefs noIndexes;
    TQR4ConstraintDefs noConstraints;
    try {
        table->CreateTable(&probe, fields.get(), Indexes != nullptr ? Indexes : &noIndexes,
                           Constraints != nullptr ? Constraints : &noConstraints);
    } catch (...) {
        if (made && Session.InMemory()) delete table;
        throw;
    }
    return table;
}

// A local cursor of a session and its current and edit buffers, which it frees before
// the cursor.
class Cursor {
public:
    Cursor(TQR4LocalSession& Session, const std::string& TableName, bool Exclusive = false)
        : C(std::make_unique<TQR4LocalCursor>()) {
        C->FSession = &Session;
        C->SetTableName(TableName);
        C->FInMemory = Session.InMemory();
        C->FTemporary = Session.Temporary();
        C->FExclusive = Exclusive;
    }
    ~Cursor() { FreeBuffers(); }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Opens the table and gives the cursor zeroed buffers.
    void Open(TQR4FieldDefs* FieldDefs = nullptr, TQR4IndexDefs* IndexDefs = nullptr,
              TQR4ConstraintDefs* ConstraintDefs = nullptr) {
        C->OpenTableByFieldDefs(FieldDefs, IndexDefs, ConstraintDefs);
        GiveBuffers();
    }
    void GiveBuffers() {
        FreeBuffers();
        FCurrent = C->AllocateRecordBuffer();
        FEdit = C->AllocateRecordBuffer();
        std::memset(FCurrent, 0, static_cast<size_t>(C->FRecordBufferSize));
        std::memset(FEdit, 0, static_cast<size_t>(C->FRecordBufferSize));
        C->FCurrentRecordBuffer = FCurrent;
        C->FEditRecordBuffer = FEdit;
    }
    // A new record in the current buffer: every field NULL, then the defaults.
    uint8_t* NewRecord() {
        std::memset(FCurrent, 0, static_cast<size_t>(C->FRecordBufferSize));
        C->InternalInitRecord(FCurrent, true);
        return FCurrent;
    }
    void SetInt(int32_t FieldNo, int32_t Value) { C->SetFieldData(FieldNo, &Value, FCurrent); }
    int32_t Int(int32_t FieldNo) const {
        int32_t value = 0;
        return C->GetFieldData(FieldNo, &value, FCurrent) ? value : INT32_MIN;
    }
    bool IsNull(int32_t FieldNo) const {
        std::vector<uint8_t> scratch(4096);
        return !C->GetFieldData(FieldNo, scratch.data(), FCurrent);
    }
    void SetText(int32_t FieldNo, const std::string& Value) {
        std::string padded = Value;
        padded.resize(4096, '\0');
        C->SetFieldData(FieldNo, padded.data(), FCurrent);
    }
    std::string Text(int32_t FieldNo) const {
        std::vector<char> value(4096, '\0');
        return C->GetFieldData(FieldNo, value.data(), FCurrent) ? std::string(value.data()) : std::string("<NULL>");
    }
    // Inserts one record with integer field 0 = N (and text field 1 = Name when given);
    // answers ErrorCode.
    int32_t InsertInt(int32_t N, const std::string& Name = "") {
        NewRecord();
        SetInt(0, N);
        if (!Name.empty()) SetText(1, Name);
        C->InternalInsert();
        C->InternalPost(true);
        return C->FErrorCode;
    }
    // Reads the next or prior record into the current buffer and, as the dataset does,
    // writes the record id into its bookmark.
    TQR4GetRecordResult Read(TQR4GetRecordMode Mode = grmNext) {
        const TQR4GetRecordResult result = C->GetRecordBuffer(Mode);
        if (result == grrOK) C->CurrentRecordID.WriteTo(FCurrent + C->FBookmarkOffset);
        return result;
    }
    // The values of integer field 0, in the cursor's order.
    std::vector<int32_t> Ints() {
        std::vector<int32_t> result;
        C->InternalFirst();
        while (Read() == grrOK) result.push_back(Int(0));
        return result;
    }
    // Positions on the record whose integer field 0 is N; false when there is none.
    bool Find(int32_t N) {
        C->InternalFirst();
        while (Read() == grrOK)
            if (Int(0) == N) return true;
        return false;
    }
    int64_t Count() { return C->GetRecordCount(); }

    TQR4LocalCursor* operator->() const { return C.get(); }
    TQR4LocalCursor& operator*() const { return *C; }
    uint8_t* Current() const { return FCurrent; }

    std::unique_ptr<TQR4LocalCursor> C;

private:
    void FreeBuffers() {
        if (C == nullptr) return;
        if (FCurrent != nullptr) C->FreeRecordBuffer(FCurrent);
        if (FEdit != nullptr) C->FreeRecordBuffer(FEdit);
        C->FCurrentRecordBuffer = nullptr;
        C->FEditRecordBuffer = nullptr;
    }

    uint8_t* FCurrent = nullptr;
    uint8_t* FEdit = nullptr;
};

// A fresh folder and the registry with "MEMORY" and "TEMP" for each test.
class LocalTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.Valid());
        StartUpStorageTables();
    }
    void TearDown() override {
        try {
            ShutDownStorageTables();
        } catch (...) {
        }
    }

    std::string Path(const std::string& Name) const { return Folder / Name; }
    static int64_t MemoryTotal() { return MemoryManager->TotalMemAllocated(); }
    static size_t RegistryCount() { return static_cast<size_t>(DatabaseDataRegistry::Count()); }

    platform_test::TempFolder Folder;
};

}  // namespace qr4::local_test
