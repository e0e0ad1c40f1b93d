#pragma once
// A stand-in SQL processor for the query component's tests: a statement that
// starts with "select" opens a cursor over a chosen in-memory table, any other
// reports a chosen number of rows affected. Every processor writes what happened
// to it into a shared log.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qrd/components/QRDQuery.h"
#include "qrd/core/base/QRDSQLProcessor.h"
#include "qrd/core/base/QRDSession.h"

namespace qrd::components_test {

struct TFakeSQLLog {
    // One parameter as a processor received it at an open.
    struct Param {
        std::u16string Name;
        TQRDBaseFieldType DataType;
        bool IsNull;
        platform::Variant Value;
    };
    int Created = 0;
    int Destroyed = 0;
    int Opens = 0;
    // The parameters of each open, in order.
    std::vector<std::vector<Param>> ParamsAtOpen;
    // The processors made, in order (freed ones included; compare, never use).
    std::vector<const TQRDSQLProcessor*> Processors;
};

class TFakeSQLProcessor : public TQRDSQLProcessor {
public:
    TFakeSQLProcessor(platform::TDataSet* Query, TFakeSQLLog& Log, std::u16string ResultTable, int64_t Rows)
        : TQRDSQLProcessor(Query), FLog(Log), FResultTable(std::move(ResultTable)), FRows(Rows) {
        ++FLog.Created;
        FLog.Processors.push_back(this);
    }
    ~TFakeSQLProcessor() override { ++FLog.Destroyed; }

    TQRDCursor* OpenQuery(TQRDWideStringList* TableNames) override {
        TQRDSQLProcessor::OpenQuery(TableNames);
        ++FLog.Opens;
        std::vector<TFakeSQLLog::Param> params;
        for (int32_t i = 0; i < SQLParams()->Count(); ++i) {
            const TQRDSQLParam& p = *SQLParams()->Items(i);
            params.push_back({p.Name(), p.DataType(), p.IsNull(), p.IsNull() ? platform::Variant::Null() : p.AsVariant()});
        }
        FLog.ParamsAtOpen.push_back(std::move(params));
        const std::u16string head = SQLText().substr(0, 6);
        if (head != u"select" && head != u"SELECT") {
            FRowsAffected = FRows;
            return nullptr;
        }
        auto* query = dynamic_cast<TQRDDataSet*>(QRDQuery());
        std::unique_ptr<TQRDCursor> cursor(query->GetBaseSession()->CreateCursor(FResultTable, false));
        cursor->SetInMemory(true);
        cursor->OpenTableByFieldDefs(nullptr, nullptr, nullptr);
        FResult = std::move(cursor);
        return FResult.get();
    }
    void ResetRootAOCursorInResultDataset() override { (void)FResult.release(); }

private:
    TFakeSQLLog& FLog;
    std::u16string FResultTable;
    int64_t FRows;
    std::unique_ptr<TQRDCursor> FResult;
};

// Registers fake processors (for local and client queries alike) for its lifetime.
class TFakeSQLProcessors {
public:
    explicit TFakeSQLProcessors(std::u16string ResultTable, int64_t Rows = 3) {
        SetSQLProcessorFactory([this, ResultTable, Rows](platform::TDataSet* Query, bool) -> TQRDSQLProcessor* {
            return new TFakeSQLProcessor(Query, Log, ResultTable, Rows);
        });
    }
    ~TFakeSQLProcessors() { SetSQLProcessorFactory(TQRDLocalSQLProcessorCreator{}); }
    TFakeSQLProcessors(const TFakeSQLProcessors&) = delete;
    TFakeSQLProcessors& operator=(const TFakeSQLProcessors&) = delete;

    TFakeSQLLog Log;
};

}  // namespace qrd::components_test
