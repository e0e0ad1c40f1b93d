#pragma once
// Doubles of the session and the SQL processor bases. Header-only, so the tests
// of the layers above can reuse them.

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "qrd/core/base/QRDBase.h"

namespace qrd::core_test {

// A session whose own operations do nothing and answer defaults. It records its
// SetConnected calls; FailDisconnect makes a disconnect raise. TBase is the session
// class under test (the base session, or a class derived from it).
template <class TBase = TQRDBaseSession>
class TSessionDoubleOf : public TBase {
public:
    ~TSessionDoubleOf() override {
        // A session class disconnects in its destructor and drops any error.
        try {
            SetConnected(false);
        } catch (...) {
        }
    }

    bool GetConnected() override { return IsConnected; }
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
    void GetTablesList(TQRDWideStringList*) override {}
    TQRDTableInfoArray GetTablesInfo(bool) override { return {}; }
    TQRDTableState GetTableState(const std::u16string&) override { return {}; }
    bool TableExists(const std::u16string&) override { return false; }
    std::u16string ExportDatabaseToSQL(bool, bool, bool, bool, bool, bool, bool, bool, bool, bool) override {
        return {};
    }
    void LoadDatabaseFromStream(platform::TStream&) override {}
    void SaveDatabaseToStream(platform::TStream&, TQRDCompressionAlgorithm, uint8_t, int32_t) override {}
    void MakeExeDatabase(const std::u16string&, const std::u16string&) override {}
    void RemoveDatabaseFromExe() override {}
    bool IsQuorandelDatabaseFile() override { return true; }
    bool GetInTransaction() override { return false; }
    void StartTransaction() override {}
    void Commit(bool) override {}
    void Rollback() override {}
    void CreateStoredFunction(const std::u16string&) override {}
    void CreateStoredFunction(TQRDStoredFunction*, const std::u16string&) override {}
    void ParseStoredFunction(TQRDLexer*, TToken&, TQRDStoredFunction*&, std::u16string&) override {}
    void DropStoredFunction(const std::u16string&) override {}
    void AlterStoredFunction(const std::u16string&, const std::u16string&) override {}
    void AlterStoredFunctionRename(const std::u16string&, const std::u16string&) override {}
    bool ExecuteStoredFunction(const std::u16string&, TQRDVariant*, TQRDSQLParams*) override { return false; }
    std::u16string FindStoredFunction(const std::u16string&) override { return {}; }
    TQRDStoredFunction* GetStoredFunctionByName(const std::u16string&) override { return nullptr; }
    TQRDStoredFunction* ParseStoredFunctionParams(TQRDLexer*, TQRDStoredFunction*, TToken&,
                                                  TQRDExpressions*&) override {
        return nullptr;
    }
    void GetStoredFunctions(std::vector<std::u16string>&, std::vector<std::u16string>&, bool) override {}
    void GetStoredFunctions(TQRDWideStringList*, TQRDWideStringList*, bool) override {}
    void ExportStoredFunctionsToSQL(std::u16string&) override {}
    void CreateView(const std::u16string&, const std::u16string&, TQRDWideStringList*, bool,
                    const std::u16string&) override {}
    void DropView(const std::u16string&, bool) override {}
    TQRDViewDef* FindView(const std::u16string&) override { return nullptr; }
    void CloseLocalSessionWithoutDatabase() override {}
    TQRDCursor* CreateCursor(const std::u16string&, bool) override { return nullptr; }
    TQRDDatabaseData* GetDatabaseData() override { return Database; }

    // The wipe, for tests that watch it.
    void Wipe() { this->WipeSecrets(); }

    bool IsConnected = false;
    // The database data the local cursors of this session work on; not owned.
    TQRDDatabaseData* Database = nullptr;
    bool FailDisconnect = false;
    std::vector<bool> ConnectCalls;
    std::function<void(bool)> OnSetConnected;
};

using TSessionDouble = TSessionDoubleOf<>;

// A processor whose open is the base part only, recording the UpdateParams calls,
// and clearing FNeverOpened after the first open as the descendants do.
class TSQLProcessorDouble : public TQRDSQLProcessor {
public:
    using TQRDSQLProcessor::TQRDSQLProcessor;

    TQRDCursor* OpenQuery(TQRDWideStringList* TableNames) override {
        ++OpenCalls;
        TQRDCursor* cursor = TQRDSQLProcessor::OpenQuery(TableNames);
        FNeverOpened = false;
        RowsAfterBasePart = FRowsAffected;
        FRowsAffected = RowsAfterOpen;
        return cursor;
    }
    void UpdateParams() override {
        ++UpdateParamsCalls;
        TQRDSQLProcessor::UpdateParams();
    }

    bool ParamsChanged() const { return FParamsChanged; }

    int OpenCalls = 0;
    int UpdateParamsCalls = 0;
    int64_t RowsAfterOpen = 0;      // what the statement "changed"
    int64_t RowsAfterBasePart = -1;  // RowsAffected as the base part left it
};

}  // namespace qrd::core_test
