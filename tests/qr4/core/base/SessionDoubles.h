#pragma once
// Doubles of the session and the SQL-processor bases. Header-only, so the tests of
// the layers above can reuse them.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qr4/core/base/QR4Base.h"

namespace qr4::core_test {

// A session whose own operations do nothing and answer defaults; the test sets its
// fields. It records its SetConnected calls; FailDisconnect makes a disconnect raise.
class TSessionDouble : public TQR4BaseSession {
public:
    ~TSessionDouble() override {
        // A session class disconnects in its destructor and drops any error.
        try {
            SetConnected(false);
        } catch (...) {
        }
    }

    bool GetConnected() override { return IsConnected; }
    TQR4DatabaseData* GetDatabaseData() override { return Database; }
    void SetConnected(bool Value) override {
        ConnectCalls.push_back(Value);
        if (OnSetConnected) OnSetConnected(Value);
        if (!Value && FailDisconnect) {
            FailDisconnect = false;
            throw std::runtime_error("disconnect failed");
        }
        IsConnected = Value;
    }
    void FlushFileBuffers() override {}
    double GetFormatVersion() override { return 0; }
    int32_t GetTotalPageCount() override { return 0; }
    int32_t GetFreePageCount() override { return 0; }
    bool IsDatabaseEncrypted() override { return false; }
    bool IsDatabaseEncryptedByPassword() override { return false; }
    bool IsCryptoParamsValid() override { return true; }
    bool GetDatabaseExists() override { return true; }
    void GetTablesList(std::vector<std::string>&) override {}
    bool TableExists(const std::string&) override { return false; }
    void LoadDatabaseFromStream(platform::TStream&) override {}
    void SaveDatabaseToStream(platform::TStream&, TQR4CompressionAlgorithm, uint8_t, int32_t) override {}
    void MakeExeDatabase(const std::string&, const std::string&) override {}
    void RemoveDatabaseFromExe() override {}
    bool IsQuorandelDatabaseFile() override { return true; }
    bool GetInTransaction() override { return false; }
    void StartTransaction() override {}
    void Commit(bool) override {}
    void Rollback() override {}

    // The protected wipe, for tests that watch it.
    void CallWipeSecrets() { WipeSecrets(); }

    bool IsConnected = false;
    bool FailDisconnect = false;
    // The database object a local cursor of this session works in; nil unless set.
    TQR4DatabaseData* Database = nullptr;
    std::vector<bool> ConnectCalls;
    std::function<void(bool)> OnSetConnected;
};

// A processor that counts its UpdateParams calls and, like a real one, leaves the
// never-opened state after its first run.
class TSQLProcessorDouble : public TQR4SQLProcessor {
public:
    TSQLProcessorDouble() : TQR4SQLProcessor(nullptr) {}
    TQR4Cursor* OpenQuery() override {
        TQR4Cursor* cursor = TQR4SQLProcessor::OpenQuery();
        FNeverOpened = false;
        FRowsAffected = RowsToReport;
        return cursor;
    }
    void UpdateParams() override {
        TQR4SQLProcessor::UpdateParams();
        ++UpdateCalls;
    }

    int UpdateCalls = 0;
    int64_t RowsToReport = 0;
};

}  // namespace qr4::core_test
