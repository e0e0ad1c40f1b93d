#pragma once
// The base of the SQL processors: the statement text, its parameters, the result
// cursor, and the rule that parameters are applied again when their values
// changed since the last open.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/core/base/QRDSession.h"
#include "qrd/crypto/streams/QRDWideStringList.h"
#include "qrd/foundation/QRDSQLParams.h"

namespace platform {
class TDataSet;
}

namespace qrd {

class TQRDCursor;

class TQRDSQLProcessor {
public:
    TQRDSQLProcessor();
    // Query is the query component the processor works for (not owned).
    explicit TQRDSQLProcessor(platform::TDataSet* Query);
    TQRDSQLProcessor(const TQRDSQLProcessor&) = delete;
    TQRDSQLProcessor& operator=(const TQRDSQLProcessor&) = delete;
    virtual ~TQRDSQLProcessor();

    // The base part every descendant calls first: applies the parameters again
    // (UpdateParams) when any of them differs from the last open, never at the
    // first open, and sets RowsAffected to 0. Returns nil.
    virtual TQRDCursor* OpenQuery(TQRDWideStringList* TableNames);
    // Marks the parameters to be applied at this open.
    virtual void UpdateParams();

    // After it, freeing the processor leaves the result cursor of its last open
    // alive for the caller. Nothing in the base, which keeps no statements.
    virtual void ResetRootAOCursorInResultDataset();

    // OpenQuery with no table names.
    void ExecuteQuery();
    void PrepareStatement(const char16_t* SQLText);

    platform::TDataSet* QRDQuery() const { return FQRDQuery; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool Value) { FRequestLive = Value; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value) { FInMemory = Value; }
    int64_t RowsAffected() const { return FRowsAffected; }
    const std::u16string& SQLText() const { return FSqlText; }
    TQRDSQLParams* SQLParams() const { return FSQLParams.get(); }
    bool CaseInsensitive() const { return FCaseInsensitive; }
    void SetCaseInsensitive(bool Value) { FCaseInsensitive = Value; }
    // The database parameters every statement of the processor starts from.
    const TQRDSQLDatabaseParams& DefaultDatabaseParams() const { return FDefaultDatabaseParams; }
    void SetDefaultDatabaseParams(const TQRDSQLDatabaseParams& Value) { FDefaultDatabaseParams = Value; }

protected:
    // One parameter as it stood at the last open.
    struct ParamSnapshot {
        std::u16string Name;
        int32_t DataType = 0;
        bool IsNull = true;
        std::vector<uint8_t> Data;
        bool operator==(const ParamSnapshot&) const = default;
    };
    std::vector<ParamSnapshot> TakeParamSnapshot() const;

    platform::TDataSet* FQRDQuery = nullptr;
    bool FReadOnly = false;
    bool FRequestLive = false;
    bool FInMemory = false;
    int64_t FRowsAffected = 0;
    std::u16string FSqlText;
    std::unique_ptr<TQRDSQLParams> FSQLParams;
    TQRDCursor* FCursor = nullptr;
    bool FNeverOpened = true;
    uint32_t FParamsHash = 0;
    bool FParamsChanged = false;
    bool FCaseInsensitive = false;
    TQRDSQLDatabaseParams FDefaultDatabaseParams;
    // The parameter values of the last open; a differing hash alone may miss a change.
    std::vector<ParamSnapshot> FLastParams;
};

}  // namespace qrd
