#pragma once
// The base of the SQL processors: the statement text, the parameter list and the
// result cursor of one query component, and the test for parameter values that
// changed between two executions.

#include <cstdint>
#include <string>

#include "qr4/foundation/QR4SQLParams.h"

namespace platform {
class TDataSet;
}

namespace qr4 {

class TQR4Cursor;

class TQR4SQLProcessor {
public:
    // Query is the dataset that owns the processor (not owned; may be nil).
    explicit TQR4SQLProcessor(platform::TDataSet* Query);
    virtual ~TQR4SQLProcessor() = default;
    TQR4SQLProcessor(const TQR4SQLProcessor&) = delete;
    TQR4SQLProcessor& operator=(const TQR4SQLProcessor&) = delete;

    // The base step, which a descendant runs first: clears ParamsChanged; when there
    // are parameters and this is not the first execution, calls UpdateParams when
    // their values differ from those of the last run; resets RowsAffected. Nil.
    virtual TQR4Cursor* OpenQuery();
    // Sets ParamsChanged; a descendant binds the new values.
    virtual void UpdateParams();

    // Runs OpenQuery and drops the cursor it returns.
    void ExecuteQuery();
    void PrepareStatement(const char* SQLText);

    platform::TDataSet* QR4Query() const { return FQR4Query; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value) { FReadOnly = Value; }
    bool RequestLive() const { return FRequestLive; }
    void SetRequestLive(bool Value) { FRequestLive = Value; }
    bool InMemory() const { return FInMemory; }
    void SetInMemory(bool Value) { FInMemory = Value; }
    int64_t RowsAffected() const { return FRowsAffected; }
    const std::string& SQLText() const { return FSqlText; }
    TQR4SQLParams& SQLParams() { return FSQLParams; }
    TQR4Cursor* Cursor() const { return FCursor; }
    bool NeverOpened() const { return FNeverOpened; }
    uint32_t ParamsHash() const { return FParamsHash; }
    bool ParamsChanged() const { return FParamsChanged; }

protected:
    platform::TDataSet* FQR4Query;
    bool FReadOnly = false;
    bool FRequestLive = false;
    bool FInMemory = false;
    int64_t FRowsAffected = 0;
    std::string FSqlText;
    TQR4SQLParams FSQLParams;
    TQR4Cursor* FCursor = nullptr;
    bool FNeverOpened = true;
    uint32_t FParamsHash = 0;
    bool FParamsChanged = false;

private:
    // True when the parameters differ from those of the last run in count, a name,
    // a type, a NULL flag or a data byte.
    bool ParamsDifferFromLastRun() const;

    // A copy of the values of the last run, which a hash alone cannot stand for.
    TQR4SQLParams FLastRunParams;
};

}  // namespace qr4
