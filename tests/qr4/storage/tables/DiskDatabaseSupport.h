#pragma once
// A fixture for the disk-database tests: a fresh folder, the registry, sessions with
// the test's defaults, and connect and disconnect as the local session does them.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "qr4/storage/tables/QR4DiskEngine.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/qr4/core/base/SessionDoubles.h"

namespace qr4_tables_test {

using qr4::core_test::TSessionDouble;
using Bytes = std::vector<uint8_t>;

inline Bytes FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class DiskDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        qr4::DatabaseDataRegistry::Create();
        ASSERT_TRUE(FFolder.Valid());
    }
    void TearDown() override {
        try {
            qr4::DatabaseDataRegistry::Free();
        } catch (...) {
        }
    }

    std::string Path(const std::string& name) const { return FFolder / name; }

    // A session on the file with 4096-byte pages, extents of 8, one session, no cipher,
    // and lock retries of 1 ms.
    static std::unique_ptr<TSessionDouble> Session(const std::string& path, int32_t maxSessions = 1) {
        auto session = std::make_unique<TSessionDouble>();
        session->SetDatabaseFileName(path);
        session->Options() = {maxSessions, 4096, 8, 7};
        session->LockParams() = {5, 1};
        return session;
    }

    // Creates the file through a disk database object that is then freed.
    static void Create(TSessionDouble& session) {
        auto* data = new qr4::TQR4DiskDatabaseData;
        try {
            data->CreateDatabase(&session);
        } catch (...) {
            data->Free();
            throw;
        }
        data->Free();
    }

    void CreatePlain(const std::string& path, int32_t maxSessions = 1) { Create(*Session(path, maxSessions)); }

    // Finds the file's object in the registry or makes and registers one, and connects.
    static qr4::TQR4DiskDatabaseData* Connect(TSessionDouble& session) {
        qr4::DatabaseDataRegistry::Lock();
        auto* data = static_cast<qr4::TQR4DiskDatabaseData*>(
            qr4::FindDatabaseData(false, false, session.DatabaseFileName(), session.DatabaseFileNameUnicode()));
        const bool made = data == nullptr;
        if (made) {
            data = new qr4::TQR4DiskDatabaseData;
            qr4::DatabaseDataRegistry::Add(data);
        }
        try {
            data->ConnectSession(&session);
        } catch (...) {
            if (made) data->FreeIfNoSessionsConnected();
            qr4::DatabaseDataRegistry::Unlock();
            throw;
        }
        qr4::DatabaseDataRegistry::Unlock();
        return data;
    }

    static void Disconnect(TSessionDouble& session, qr4::TQR4DiskDatabaseData* data) {
        data->DisconnectSession(&session);
        data->FreeIfNoSessionsConnected();
    }

    platform_test::TempFolder FFolder;
};

}  // namespace qr4_tables_test
