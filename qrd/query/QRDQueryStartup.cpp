#include "qrd/query/QRDQueryStartup.h"

#include <cstdint>
#include <mutex>

#include "qrd/components/QRDSessions.h"
#include "qrd/core/base/QRDCreators.h"
#include "qrd/query/QRDSQLProcessor.h"

namespace qrd {

namespace {

std::mutex StartupLock;
int32_t StartupCount = 0;

}  // namespace

void StartUpQuery() {
    std::lock_guard<std::mutex> guard(StartupLock);
    if (StartupCount++ > 0) return;
    (void)QRDMain::DataSetCount();  // the components start on first use
    TQRDCreators::SetLocalSQLProcessor([](platform::TDataSet* Query, bool CaseIns) -> TQRDSQLProcessor* {
        return new TQRDLocalSQLProcessor(Query, CaseIns);
    });
}

void ShutDownQuery() {
    std::lock_guard<std::mutex> guard(StartupLock);
    if (StartupCount == 0 || --StartupCount > 0) return;
    TQRDCreators::SetLocalSQLProcessor(TQRDLocalSQLProcessorCreator{});
}

}  // namespace qrd
