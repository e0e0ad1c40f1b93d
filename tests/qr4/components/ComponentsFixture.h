#pragma once
// The fixture of the component tests: a fresh folder for each test, the components
// started for the test and stopped after it, and helpers that make real format-4
// databases and tables through the local engine, so that a component has a file to
// open:
//   - MakeDatabase: an empty database file (4096-byte pages, room for 100 sessions),
//     optionally enciphered;
//   - MakeAllTypesTable: the table ALLTYPES of every public type (the local engine's
//     generator, tests/qr4/core/local/AllTypesRecord.h) holding records 1 .. Count;
//   - MakeIdNameTable: a small table of ID (Integer) and NAME (String(20)) holding the
//     given ids, NAME "N<id>", with a primary index on ID unless told otherwise;
//   - NewDatabase / NewTable: a database component on a file and a table component of it;
//   - DefineAllTypes: the public definitions of ALLTYPES on a table component, which
//     CreateTable then makes.
// The corrupt-input helpers (NastyLengths, ExpectCleanOutcome) and guards of the storage
// layer's fault hooks (WriteFault, RecordReadHook) come with the header.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4DefConverters.h"
#include "qr4/components/QR4Session.h"
#include "qr4/components/QR4Table.h"
#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/storage/pages/QR4DatabaseFile.h"
#include "qr4/storage/tables/QR4DiskRecordManager.h"
#include "tests/platform/os/CorruptInputSupport.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/core/local/AllTypesRecord.h"
#include "tests/qr4/core/local/LocalCursorFixture.h"

namespace qr4::components_test {

namespace alltypes = local_test::alltypes;
using local_test::ErrorOf;
using local_test::RaisedError;
using local_test::WithCode;
using core_test::Error;

// The message of the engine or platform error that Action raises, "" when it raises none.
inline std::string Failure(const std::function<void()>& Action) {
    try {
        Action();
    } catch (const platform::Exception& e) {
        return platform::WideToUtf8(e.Message());
    }
    return "";
}

inline constexpr uint64_t kAllTypesSeed = 20261213;

// Starts the components (and the engine's units below them) as a program does, once
// per test; StopComponents undoes it.
inline void StartComponents() { QR4ComponentsStartup(); }
inline void StopComponents() { QR4ComponentsShutdown(); }

// The cipher settings of a database the fixture makes.
struct Cipher {
    uint8_t Algorithm = craNone;
    uint8_t Mode = 0;
    std::string Password;
};

// The N-th write of any database file from now on fails with Error (errno), until the
// guard goes.
class WriteFault {
public:
    explicit WriteFault(int32_t N, int Error = 5) { TQR4DatabaseFile::FailWrite(N, Error); }
    ~WriteFault() { TQR4DatabaseFile::FailWrite(0, 0); }
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;
};

// Hook runs after every record the disk record manager reads, until the guard goes.
class RecordReadHook {
public:
    explicit RecordReadHook(TQR4DiskRecordManager::TReadHook Hook) { TQR4DiskRecordManager::SetReadHook(std::move(Hook)); }
    ~RecordReadHook() { TQR4DiskRecordManager::SetReadHook({}); }
    RecordReadHook(const RecordReadHook&) = delete;
    RecordReadHook& operator=(const RecordReadHook&) = delete;
};

// A local session of the file at Path (made first when Create is set), connected, with
// lock waits of up to 2,000 tries 1 ms apart.
inline std::unique_ptr<TQR4LocalSession> FileSession(const std::string& Path, bool Create,
                                                     const Cipher& Crypto = {}) {
    auto session = local_test::NewSession(Path, false, false);
    session->LockParams() = TQR4LockParams{2000, 1};
    session->CryptoParams().CryptoAlgorithm = Crypto.Algorithm;
    session->CryptoParams().CryptoMode = Crypto.Mode;
    session->CryptoParams().Password = Crypto.Password;
    if (Create) session->CreateDatabase();
    session->SetConnected(true);
    return session;
}

// Makes the empty database file Path.
inline void MakeDatabase(const std::string& Path, const Cipher& Crypto = {}) {
    FileSession(Path, true, Crypto)->SetConnected(false);
}

// Inserts the generator's records From .. To with Seed into the existing ALLTYPES of the
// database at Path, in one transaction, through the local engine.
inline void InsertAllTypes(const std::string& Path, int32_t From, int32_t To, uint64_t Seed = kAllTypesSeed,
                           const Cipher& Crypto = {}) {
    auto session = FileSession(Path, false, Crypto);
    {
        local_test::Cursor cursor(*session, alltypes::TableName, true);
        cursor.Open();
        session->StartTransaction();
        for (int32_t i = From; i <= To; ++i)
            if (alltypes::InsertRecord(*cursor, Seed, i) != 0)
                throw std::runtime_error("ALLTYPES insert " + std::to_string(i) + ": " + cursor->FErrorMessage);
        session->Commit(true);
        cursor->CloseTable();
    }
    session->SetConnected(false);
}

// Makes ALLTYPES in the database at Path (made first when it does not exist) and
// inserts the generator's records 1 .. Count with Seed, in one transaction.
inline void MakeAllTypesTable(const std::string& Path, int32_t Count, uint64_t Seed = kAllTypesSeed,
                              const Cipher& Crypto = {}) {
    const bool create = !std::filesystem::exists(Path);
    {
        auto session = FileSession(Path, create, Crypto);
        alltypes::Definitions defs = alltypes::MakeDefinitions();
        TQR4LocalCursor probe;
        probe.FSession = session.get();
        probe.SetTableName(alltypes::TableName);
        session->DatabaseData()->FindOrCreateTableData(&probe)->CreateTable(
            &probe, defs.FieldDefs.get(), defs.IndexDefs.get(), defs.ConstraintDefs.get());
        session->SetConnected(false);
    }
    if (Count > 0) InsertAllTypes(Path, 1, Count, Seed, Crypto);
}

// Makes the table Name (ID Integer, NAME String(20)) in the database at Path (made
// first when it does not exist) holding Ids with NAME "N<id>"; with Primary a primary
// index "PK_<Name>" on ID.
inline void MakeIdNameTable(const std::string& Path, const std::string& Name, const std::vector<int32_t>& Ids,
                            bool Primary = true) {
    const bool create = !std::filesystem::exists(Path);
    auto session = FileSession(Path, create);
    std::unique_ptr<TQR4IndexDefs> indexes;
    if (Primary) indexes = local_test::IndexOn("ID", "PK_" + Name, true);
    local_test::CreateTable(*session, Name, {{"ID", aftInteger}, {"NAME", aftString, 20}}, indexes.get());
    {
        local_test::Cursor cursor(*session, Name, true);
        cursor.Open();
        for (const int32_t id : Ids)
            if (cursor.InsertInt(id, "N" + std::to_string(id)) != 0)
                throw std::runtime_error(Name + " insert " + std::to_string(id) + ": " + cursor->FErrorMessage);
        cursor->CloseTable();
    }
    session->SetConnected(false);
}

// The ids of the table Name in record order, read through the local engine.
inline std::vector<int32_t> IdsOf(const std::string& Path, const std::string& Name) {
    auto session = FileSession(Path, false);
    std::vector<int32_t> ids;
    {
        local_test::Cursor cursor(*session, Name);
        cursor.Open();
        ids = cursor.Ints();
        cursor->CloseTable();
    }
    session->SetConnected(false);
    return ids;
}

// A database component named Name on the file at Path, in the default session, with
// lock waits of up to 2,000 tries 1 ms apart; closed.
inline std::unique_ptr<TQR4Database> NewDatabase(const std::string& Name, const std::string& Path) {
    auto database = std::make_unique<TQR4Database>(nullptr);
    database->SetDatabaseName(Name);
    database->SetDatabaseFileNameAnsi(Path);
    database->LockParams().SetRetryCount(2000);
    database->LockParams().SetDelay(1);
    return database;
}

// A closed table component of the database component DatabaseName.
inline std::unique_ptr<TQR4Table> NewTable(const std::string& DatabaseName, const std::string& TableName) {
    auto table = std::make_unique<TQR4Table>(nullptr);
    table->SetDatabaseName(DatabaseName);
    table->SetTableName(TableName);
    return table;
}

// The public definitions of ALLTYPES: every field of the generator with its size, BLOB
// compression and autoincrement bounds, C required; PK_ID primary on ID, IX_I32
// descending on I32, IX_S case-insensitive on S.
inline void DefineAllTypes(TQR4Table& Table) {
    Table.AdvFieldDefs().Clear();
    for (const alltypes::FieldSpec& column : alltypes::Fields()) {
        TQR4AdvFieldDef* field = Table.AdvFieldDefs().Add(column.Name, column.Type, column.Size);
        field->BlobCompressionAlgorithm = FromEngineCompressionAlgorithm(column.Compression);
        field->BlobCompressionMode = column.Mode;
        field->BlobBlockSize = column.BlockSize;
        if (column.Type == aftAutoIncShortint || column.Type == aftAutoIncByte) {
            field->AutoincMinValue = 1;
            field->AutoincMaxValue = column.Type == aftAutoIncShortint ? 127 : 255;
            field->AutoincCycled = true;
        }
        field->Required = std::string(column.Name) == "C";
    }
    Table.IndexDefs().Clear();
    Table.IndexDefs().Add(u"PK_ID", u"ID", {platform::ixPrimary, platform::ixUnique});
    Table.IndexDefs().Add(u"IX_I32", u"I32", {platform::ixDescending});
    Table.IndexDefs().Add(u"IX_S", u"S", {platform::ixCaseInsensitive});
}

// A fresh folder and started components for each test.
class ComponentsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.Valid());
        StartComponents();
    }
    void TearDown() override {
        try {
            StopComponents();
        } catch (...) {
        }
    }

    std::string Path(const std::string& Name) const { return Folder / Name; }

    platform_test::TempFolder Folder;
};

}  // namespace qr4::components_test
