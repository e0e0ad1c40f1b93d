#include "qrd/query/QRDQueryStartup.h"

#include <cstdint>
#include <mutex>

#include "qrd/components/QRDSessions.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/query/QRDExprNodeSubQuery.h"
#include "qrd/query/QRDSQLProcessor.h"
#include "qrd/query/QRDStoredFunctions.h"

namespace qrd {

namespace {

std::mutex StartupLock;
int32_t StartupCount = 0;
// The parser's sub-query creator before the start-up, restored at the shut-down.
TQRDSubQueryCreator PreviousSubQueryCreator;
// The stored functions' hooks and node creators while query processing is started.
std::unique_ptr<TQRDStoredFunctionLinks> StoredFunctionLinks;

}  // namespace

void StartUpQuery() {
    std::lock_guard<std::mutex> guard(StartupLock);
    if (StartupCount++ > 0) return;
    (void)QRDMain::DataSetCount();  // the components start on first use
    TQRDCreators::SetLocalSQLProcessor([](platform::TDataSet* Query, bool CaseIns) -> TQRDSQLProcessor* {
        return new TQRDLocalSQLProcessor(Query, CaseIns);
    });
    PreviousSubQueryCreator = RegisterSubQueryCreator();
    StoredFunctionLinks = std::make_unique<TQRDStoredFunctionLinks>();
}

void ShutDownQuery() {
    std::lock_guard<std::mutex> guard(StartupLock);
    if (StartupCount == 0 || --StartupCount > 0) return;
    TQRDCreators::SetLocalSQLProcessor(TQRDLocalSQLProcessorCreator{});
    ExprLinks().SubQueryCreator = std::move(PreviousSubQueryCreator);
    PreviousSubQueryCreator = nullptr;
    StoredFunctionLinks.reset();
}

}  // namespace qrd
