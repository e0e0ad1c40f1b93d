#include "qr4/query/QR4QueryStartup.h"

#include <memory>
#include <mutex>

#include "qr4/components/QR4Session.h"

namespace qr4 {

namespace {

std::mutex StartupLock;
int32_t StartupCount = 0;

}  // namespace

void QR4QueryStartup() {
    std::lock_guard<std::mutex> guard(StartupLock);
    if (StartupCount++ > 0) return;
    try {
        QR4ComponentsStartup();
        SetSQLProcessorFactory(
            [](TQR4Query& Query) -> std::unique_ptr<TQR4QuerySQLProcessor> {
                return std::make_unique<TQR4LocalSQLProcessor>(&Query);
            });
    } catch (...) {
        StartupCount = 0;
        throw;
    }
}

void QR4QueryShutdown() {
    std::lock_guard<std::mutex> guard(StartupLock);
    if (StartupCount == 0 || --StartupCount > 0) return;
    SetSQLProcessorFactory({});
    QR4ComponentsShutdown();
}

}  // namespace qr4
