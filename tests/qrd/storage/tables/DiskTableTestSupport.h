#pragma once
// Test support for disk tables made through the table list: a database on disk with
// a database object and connected sessions, a cursor that opens a disk table by name,
// and records written and read through the table's record manager. Header-only, so the
// tests of the layers above can reuse it.

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDSession.h"
#include "qrd/storage/tables/QRDDiskDatabaseData.h"
#include "qrd/storage/tables/QRDDiskRecordManager.h"
#include "qrd/storage/tables/QRDDiskTableData.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qrd/core/base/CursorDoubles.h"
#include "tests/qrd/core/base/LockableTableFixture.h"
#include "tests/qrd/core/base/SessionDoubles.h"
#include "tests/qrd/storage/tables/TableStorageTestSupport.h"

namespace tables_test {

// A cursor on a disk table of a database object, found or created by name.
class DiskCursor : public qrd::core_test::TCursorDouble {
public:
    DiskCursor(qrd::TQRDDatabaseData* Database, qrd::TQRDBaseSession* Session, const std::u16string& TableName,
               bool Exclusive = false)
        : FDatabase(Database) {
        SetSession(Session);
        SetTableName(TableName);
        SetExclusive(Exclusive);
    }
    ~DiskCursor() override {
        try {
            Close();
        } catch (...) {
        }
        if (FCurrent != nullptr) FreeRecordBuffer(FCurrent);
        if (FEdit != nullptr) FreeRecordBuffer(FEdit);
    }

    // The table object of the cursor's table (made when the database has none). The
    // look-up's hold is given back at once: these tests use it from one thread.
    qrd::TQRDDiskTableData* Table() {
        qrd::TQRDTableData* table = FDatabase->FindOrCreateTableData(this);
        table->ReleaseUse();
        return static_cast<qrd::TQRDDiskTableData*>(table);
    }
    void Create(qrd::TQRDFieldDefs* Fields, qrd::TQRDIndexDefs* Indexes = nullptr,
                qrd::TQRDConstraintDefs* Constraints = nullptr) {
        Table()->CreateTable(this, Fields, Indexes, Constraints);
    }
    // Opens the table for the cursor, then lays the cursor's record out from the
    // table's fields, with current and edit buffers of its own.
    void Open() {
        FOpenTable = Table();
        FOpenTable->OpenTable(this);
        FOpened = true;
        Layout();
    }
    // Closes the cursor on its table, which then frees itself when nothing uses it.
    void Close() {
        if (!FOpened) return;
        FOpened = false;
        qrd::TQRDDiskTableData* table = FOpenTable;
        table->CloseTable(this);
        table->FreeIfNoSessionsConnected();
    }
    // A session's disconnect closes the cursors it still has open.
    void CloseTable() override { Close(); }
    // Forgets the table it has open (its table object was destroyed).
    void Forget() { FOpened = false; }
    bool Opened() const { return FOpened; }
    qrd::TQRDDiskTableData* OpenTable() const { return FOpenTable; }
    qrd::TQRDDiskRecordManager* Records() const { return FOpenTable->DiskRecordManager(); }
    int32_t SessionID() const { return Session()->SessionID(); }

    uint8_t* Current() const { return FCurrent; }

private:
    void Layout() {
        auto fields = std::make_unique<qrd::TQRDFieldDefs>();
        fields->Assign(*FOpenTable->FieldManager()->FieldDefs());
        FFieldDefs = std::move(fields);
        auto visible = std::make_unique<qrd::TQRDFieldDefs>();
        visible->Assign(*FFieldDefs);
        for (int32_t i = 0; i < visible->Count(); ++i) visible->FieldDef(i)->FieldNoReference = i;
        FVisibleFieldDefs = std::move(visible);
        SetRecordLayout();
        FOpenTable->InitCursorRecordLayout(this);
        if (FCurrent == nullptr) FCurrent = AllocateRecordBuffer();
        if (FEdit == nullptr) FEdit = AllocateRecordBuffer();
        std::memset(FCurrent, 0, static_cast<size_t>(RecordBufferSize()));
        std::memset(FEdit, 0, static_cast<size_t>(RecordBufferSize()));
        SetCurrentRecordBuffer(FCurrent);
        SetEditRecordBuffer(FEdit);
        if (GetIndexDefs() == nullptr) SetIndexDefs(std::make_unique<qrd::TQRDIndexDefs>());
        GetIndexDefs()->Assign(*FOpenTable->IndexManager()->IndexDefs());
        InternalFirst();
    }

    qrd::TQRDDatabaseData* FDatabase;
    qrd::TQRDDiskTableData* FOpenTable = nullptr;
    bool FOpened = false;
    uint8_t* FCurrent = nullptr;
    uint8_t* FEdit = nullptr;
};

// One field of a test table.
struct DiskField {
    std::u16string Name;
    qrd::TQRDBaseFieldType Type;
    int32_t Size;
};

inline std::unique_ptr<qrd::TQRDFieldDefs> MakeFields(const std::vector<DiskField>& Fields) {
    auto defs = std::make_unique<qrd::TQRDFieldDefs>();
    for (const DiskField& wanted : Fields) {
        qrd::TQRDFieldDef* def = defs->AddCreated();
        def->SetName(wanted.Name);
        def->SetFieldDefDataType(wanted.Type, wanted.Size);
        if (wanted.Type == qrd::bftBlob) def->BLOBBlockSize = 1024;
    }
    return defs;
}

// A memory record of an open table, built field by field.
class TestRecord {
public:
    explicit TestRecord(qrd::TQRDTableData* Table)
        : FDefs(Table->FieldManager()->FieldDefs()),
          FBytes(static_cast<size_t>(FDefs->GetMemoryRecordBufferSize()), 0) {
        for (int32_t f = 0; f < FDefs->Count(); ++f) SetNull(f, true);
    }
    void SetNull(int32_t Field, bool Null) {
        const auto bit = static_cast<uint8_t>(1 << (Field % 8));
        FBytes[static_cast<size_t>(Field / 8)] =
            static_cast<uint8_t>(Null ? FBytes[static_cast<size_t>(Field / 8)] | bit
                                      : FBytes[static_cast<size_t>(Field / 8)] & ~bit);
    }
    bool IsNull(int32_t Field) const { return (FBytes[static_cast<size_t>(Field / 8)] >> (Field % 8) & 1) != 0; }
    void SetInt(int32_t Field, int32_t Value) {
        SetNull(Field, false);
        std::memcpy(At(Field), &Value, 4);
    }
    int32_t Int(int32_t Field) const {
        int32_t value = 0;
        std::memcpy(&value, At(Field), 4);
        return value;
    }
    void SetText(int32_t Field, const std::string& Text) {
        SetNull(Field, false);
        std::memcpy(At(Field), Text.c_str(), Text.size() + 1);
    }
    std::string Text(int32_t Field) const { return std::string(reinterpret_cast<const char*>(At(Field))); }
    uint8_t* Data() { return FBytes.data(); }

private:
    uint8_t* At(int32_t Field) const {
        return const_cast<uint8_t*>(FBytes.data()) + FDefs->FieldDef(Field)->MemoryOffset;
    }
    qrd::TQRDFieldDefs* FDefs;
    std::vector<uint8_t> FBytes;
};

// Every record of the table in physical order.
inline std::vector<TestRecord> ReadAll(qrd::TQRDDiskTableData* Table, int32_t SessionID) {
    std::vector<TestRecord> result;
    TestRecord buffer(Table);
    qrd::TQRDNavigationInfo info;
    info.SessionID = SessionID;
    info.GetRecordMode = qrd::grmNext;
    info.FirstPosition = true;
    info.RecordBuffer = buffer.Data();
    for (;;) {
        Table->DiskRecordManager()->GetRecordBuffer(info);
        if (info.GetRecordResult != qrd::grrOK) break;
        result.push_back(buffer);
        info.FirstPosition = false;
    }
    return result;
}

// A disk database file in a fresh folder, a database object over it, and sessions
// connected to that object.
class DiskTableDatabase {
public:
    // With a password the database is enciphered (Rijndael, CBC) and every session
    // gives it.
    explicit DiskTableDatabase(bool Exclusive = true, uint32_t MaxSessions = 100, std::string Password = "")
        : FExclusive(Exclusive), FPassword(std::move(Password)) {
        qrd::StartUpStorageTables();
        auto maker = NewSession();
        maker->Options().MaxSessionCount = MaxSessions;
        qrd::TQRDDiskDatabaseData creator;
        creator.CreateDatabase(maker.get());
        Database = new qrd::TQRDDiskDatabaseData();
    }
    ~DiskTableDatabase() {
        for (auto& session : Sessions) {
            try {
                Database->DisconnectSession(session.get());
            } catch (...) {
            }
        }
        Sessions.clear();
        try {
            Database->Free();
        } catch (...) {
        }
        qrd::ShutDownStorageTables();
    }
    DiskTableDatabase(const DiskTableDatabase&) = delete;
    DiskTableDatabase& operator=(const DiskTableDatabase&) = delete;

    std::unique_ptr<qrd::core_test::TTransactionSessionDouble> NewSession(qrd::TQRDDatabaseData* Owner = nullptr) {
        auto s = std::make_unique<qrd::core_test::TTransactionSessionDouble>(0, Owner);
        s->SetDatabaseFileName(Path);
        s->SetExclusive(FExclusive);
        s->Options() = qrd::TQRDOptions{100, 4096, 8, 5};
        s->LockParams() = qrd::TQRDLockParams{200, 1};
        if (!FPassword.empty()) {
            s->CryptoParams().CryptoAlgorithm = qrd::craRijndael_256;
            s->CryptoParams().CryptoMode = qrd::qcmCBC;
            s->CryptoParams().SetPassword(FPassword);
        }
        return s;
    }
    // A new session connected to the database object.
    qrd::core_test::TTransactionSessionDouble* Connect() {
        auto s = NewSession(Database);
        Database->ConnectSession(s.get());
        Sessions.push_back(std::move(s));
        return Sessions.back().get();
    }
    qrd::TQRDDiskPageManager* Manager() const { return Database->DiskPageManager(); }
    int32_t PagesInUse() const { return Manager()->GetTotalPageCount() - Manager()->GetFreePageCount(); }

    platform_test::TempFolder Folder;
    std::string Path = Folder / "tables.qrd";
    qrd::TQRDDiskDatabaseData* Database = nullptr;
    std::vector<std::unique_ptr<qrd::core_test::TTransactionSessionDouble>> Sessions;

    // Disconnects every session; with the last the database object closes its file.
    void DisconnectAll() {
        for (auto& session : Sessions) Database->DisconnectSession(session.get());
        Sessions.clear();
    }

private:
    bool FExclusive;
    std::string FPassword;
};

}  // namespace tables_test
