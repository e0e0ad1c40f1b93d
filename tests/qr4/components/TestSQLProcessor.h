#pragma once
// A scripted SQL processor for the query component's tests, registered through the
// query's factory by TestProcessorGuard. It records every prepared text and, per run,
// the parameters it was handed ("name=value", NULL as "<null>"); a run answers a cursor
// over the script's table (an engine cursor of the query's database, made afresh for
// each open and owned by the processor) or, without a table, no cursor; RowsAffected is
// the script's count. PrepareFails makes the next prepare raise.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/VariantConvert.h"
#include "platform/text/Unicode.h"
#include "qr4/components/QR4Database.h"
#include "qr4/components/QR4Query.h"
#include "qr4/core/local/QR4LocalCursor.h"
#include "qr4/foundation/QR4Except.h"

namespace qr4::components_test {

class TTestSQLProcessor;

struct TestProcessorScript {
    std::string CursorTable;
    int64_t RowsAffected = 0;
    bool ReadOnly = false;
    bool PrepareFails = false;
    // What happened.
    std::vector<std::string> Prepared;
    std::vector<std::vector<std::string>> Runs;
    int Made = 0;
    int Freed = 0;
    std::vector<const TTestSQLProcessor*> Processors;
};

class TTestSQLProcessor : public TQR4QuerySQLProcessor {
public:
    TTestSQLProcessor(TQR4Query& Query, TestProcessorScript& Script) : FQuery(Query), FScript(Script) {
        ++FScript.Made;
        FScript.Processors.push_back(this);
    }
    ~TTestSQLProcessor() override {
        DropCursor();
        ++FScript.Freed;
    }

    void PrepareStatement(const std::string& SQLText) override {
        FScript.Prepared.push_back(SQLText);
        if (FScript.PrepareFails) RaiseQR4ErrorText(12345, "Test prepare failure");
    }
    TQR4Cursor* OpenQuery() override {
        Record();
        DropCursor();
        if (FScript.CursorTable.empty()) return nullptr;
        auto cursor = std::make_unique<TQR4LocalCursor>();
        cursor->FSession = FQuery.Database()->Handle();
        cursor->SetTableName(FScript.CursorTable);
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        FCursor = std::move(cursor);
        return FCursor.get();
    }
    void ExecuteQuery() override { Record(); }
    void SetRequestLive(bool Value) override { RequestLive = Value; }
    void SetInMemory(bool Value) override { InMemory = Value; }
    bool ReadOnly() const override { return FScript.ReadOnly; }
    int64_t RowsAffected() const override { return FRowsAffected; }
    TQR4SQLParams& SQLParams() override { return FParams; }

    bool RequestLive = false;
    bool InMemory = false;

private:
    void Record() {
        std::vector<std::string> run;
        for (int32_t i = 0; i < FParams.Count(); ++i) {
            const TQR4SQLParam* p = FParams.Items(i);
            run.push_back(p->Name() + "=" +
                          (p->IsNull() ? std::string("<null>")
                                       : platform::WideToUtf8(platform::VarToWideString(p->AsVariant()))));
        }
        FScript.Runs.push_back(run);
        FRowsAffected = FScript.RowsAffected;
    }
    void DropCursor() {
        if (FCursor == nullptr) return;
        try {
            FCursor->CloseTable();
        } catch (...) {
        }
        FCursor.reset();
    }

    TQR4Query& FQuery;
    TestProcessorScript& FScript;
    TQR4SQLParams FParams;
    std::unique_ptr<TQR4LocalCursor> FCursor;
    int64_t FRowsAffected = 0;
};

// Registers the test processor with Script for its lifetime.
class TestProcessorGuard {
public:
    explicit TestProcessorGuard(TestProcessorScript& Script) {
        SetSQLProcessorFactory([&Script](TQR4Query& Query) -> std::unique_ptr<TQR4QuerySQLProcessor> {
            return std::make_unique<TTestSQLProcessor>(Query, Script);
        });
    }
    ~TestProcessorGuard() { SetSQLProcessorFactory({}); }
    TestProcessorGuard(const TestProcessorGuard&) = delete;
    TestProcessorGuard& operator=(const TestProcessorGuard&) = delete;
};

}  // namespace qr4::components_test
