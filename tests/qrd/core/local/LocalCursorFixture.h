#pragma once
// Local sessions on a real database (a disk file in a fresh folder, or an in-memory
// database), tables made through the storage, and local cursors of those sessions
// with record buffers the test owns, as a dataset owns them.

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "qrd/core/base/QRDDatabaseData.h"
#include "qrd/core/local/QRDLocalEngine.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/base/TableDataFixture.h"
#include "tests/qrd/storage/tables/DiskTableTestSupport.h"

namespace qrd::local_test {

// Starts the local engine and the database registry for one test.
class LocalEngineScope {
public:
    LocalEngineScope() {
        TQRDDatabaseDataRegistry::Create();
        StartUpLocalEngine();
    }
    ~LocalEngineScope() {
        ShutDownLocalEngine();
        TQRDDatabaseDataRegistry::Free();
    }
    LocalEngineScope(const LocalEngineScope&) = delete;
    LocalEngineScope& operator=(const LocalEngineScope&) = delete;
};

// A local session of a disk database at Path (created when Create is set), or of
// the in-memory database "M" when Path is empty; connected.
inline std::unique_ptr<TQRDLocalSession> NewSession(const std::string& Path, bool Create = false) {
    auto session = std::make_unique<TQRDLocalSession>();
    session->SetDatabaseName(Path.empty() ? "M" : Path);
    session->SetDatabaseFileName(Path.empty() ? "M" : Path);
    session->SetInMemory(Path.empty());
    session->SetExclusive(false);
    session->Options() = TQRDOptions{100, 4096, 8, 5};
    session->LockParams() = TQRDLockParams{100, 1};
    if (Create && !Path.empty()) session->CreateDatabase();
    session->SetConnected(true);
    return session;
}

// Creates the table Name of the session's database through the storage.
inline void CreateTable(TQRDLocalSession& Session, const std::u16string& Name, core_test::TTableDefs& Defs) {
    core_test::TCursorDouble cursor;
    cursor.SetSession(&Session);
    cursor.SetTableName(Name);
    cursor.SetInMemory(Session.InMemory());
    TQRDTableData* table = Session.DatabaseData()->FindOrCreateTableData(&cursor);
    table->ReleaseUse();  // one thread: the look-up's hold is not needed
    try {
        table->CreateTable(&cursor, Defs.Fields.get(), Defs.Indexes.get(), Defs.Constraints.get());
    } catch (...) {
        if (!Session.InMemory()) table->FreeIfNoSessionsConnected();
        throw;
    }
    if (!Session.InMemory()) table->FreeIfNoSessionsConnected();
}

// A local cursor of a session and its current and edit buffers, which it frees
// before the cursor.
class Cursor {
public:
    Cursor(TQRDBaseSession& Session, const std::u16string& TableName)
        : C(static_cast<TQRDLocalCursor*>(Session.CreateCursor(TableName, false))) {
        C->SetInMemory(Session.InMemory());
        C->SetTemporary(Session.Temporary());
    }
    // A cursor of a session that is no local session.
    explicit Cursor(std::unique_ptr<TQRDLocalCursor> Made) : C(std::move(Made)) {}
    ~Cursor() { FreeBuffers(); }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    // Opens the table and gives the cursor zeroed buffers.
    void Open(TQRDFieldDefs* FieldDefs = nullptr, TQRDIndexDefs* IndexDefs = nullptr,
              TQRDConstraintDefs* ConstraintDefs = nullptr) {
        C->OpenTableByFieldDefs(FieldDefs, IndexDefs, ConstraintDefs);
        GiveBuffers();
    }
    void GiveBuffers() {
        FreeBuffers();
        FCurrent = C->AllocateRecordBuffer();
        FEdit = C->AllocateRecordBuffer();
        std::memset(FCurrent, 0, static_cast<size_t>(C->RecordBufferSize()));
        std::memset(FEdit, 0, static_cast<size_t>(C->RecordBufferSize()));
        C->SetCurrentRecordBuffer(FCurrent);
        C->SetEditRecordBuffer(FEdit);
    }
    // A new record in the current buffer: every field NULL, then the defaults.
    uint8_t* NewRecord() {
        std::memset(FCurrent, 0, static_cast<size_t>(C->RecordBufferSize()));
        C->InternalInitRecord(FCurrent, true);
        return FCurrent;
    }
    void SetInt(int32_t FieldNo, int64_t Value) {
        core_test::TRecord::SetIntAt(*C->FieldDefs(), FCurrent, FieldNo, Value);
    }
    int64_t Int(int32_t FieldNo) const { return core_test::TRecord::IntAt(*C->FieldDefs(), FCurrent, FieldNo); }
    void SetText(int32_t FieldNo, const std::string& Value) {
        const TQRDFieldDef* def = C->FieldDefs()->FieldDef(FieldNo);
        std::memset(FCurrent + def->MemoryOffset, 0, static_cast<size_t>(def->MemoryDataSize));
        std::memcpy(FCurrent + def->MemoryOffset, Value.data(), Value.size());
        core_test::TRecord::SetNullAt(FCurrent, FieldNo, false);
    }
    std::string Text(int32_t FieldNo) const {
        const TQRDFieldDef* def = C->FieldDefs()->FieldDef(FieldNo);
        return std::string(reinterpret_cast<const char*>(FCurrent + def->MemoryOffset));
    }
    // The records' count and the values of one integer field, in the cursor's order.
    int64_t Count() { return C->GetRecordCount(); }

    TQRDLocalCursor* operator->() const { return C.get(); }
    TQRDLocalCursor& operator*() const { return *C; }
    uint8_t* Current() const { return FCurrent; }

    std::unique_ptr<TQRDLocalCursor> C;

private:
    void FreeBuffers() {
        if (FCurrent != nullptr) C->FreeRecordBuffer(FCurrent);
        if (FEdit != nullptr) C->FreeRecordBuffer(FEdit);
        if (C != nullptr) {
            C->SetCurrentRecordBuffer(nullptr);
            C->SetEditRecordBuffer(nullptr);
        }
    }

    uint8_t* FCurrent = nullptr;
    uint8_t* FEdit = nullptr;
};

}  // namespace qrd::local_test
