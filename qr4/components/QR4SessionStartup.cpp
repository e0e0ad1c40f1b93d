// The components' start-up and shut-down, the dataset list and the version text.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "qr4/components/QR4Session.h"
#include "qr4/core/base/QR4DatabaseData.h"
#include "qr4/core/local/QR4LocalEngine.h"
#include "qr4/crypto/streams/QR4StartUp.h"
#include "qr4/expressions/QR4Expression.h"
#include "qr4/foundation/QR4Except.h"
#include "qr4/storage/tables/QR4TablesStartUp.h"

namespace qr4 {

namespace components_detail {
// Declared here and not defined: start-up fills both and shut-down clears them. Default does not
// own its session; the list does, so the pointer has to be cleared whenever the list is freed.
extern std::unique_ptr<TQR4SessionList> SessionList;
extern TQR4Session* Default;
}  // namespace components_detail

namespace {

std::mutex StartupLock;
int32_t StartupCount = 0;
// Remembers whether this start-up was the one that started the lower units, so that units already
// running before it stay up after shut-down.
bool LowerUnitsStartedHere = false;

std::mutex DataSetListLock;
std::vector<TQR4DataSet*> DataSetList;

}  // namespace

void QR4ComponentsStartup() {
    std::lock_guard guard(StartupLock);
    // The count is raised before the test: the first call sees 0 and goes on, a second sees 1 and
    // returns, leaving 2, so two shut-downs are then needed.
    if (StartupCount++ > 0) return;
    try {
        // Has to be asked before StartUp, which would make the answer true in either case.
        LowerUnitsStartedHere = !IsStartedUp();
        StartUp();
        StartUpStorageTables();  // the registry with "MEMORY" and "TEMP"
        StartUpLocalEngine();
        QR4ExpressionsStartUp();
        {
            std::lock_guard listGuard(DataSetListLock);
            DataSetList.clear();
        }
        // The list has to exist before the session is made, because the session's constructor
        // registers in it.
        components_detail::SessionList = std::make_unique<TQR4SessionList>();
        auto* defaultSession = new TQR4Session(nullptr);  // listed; freed with the list
        components_detail::Default = defaultSession;
        defaultSession->SetSessionName("Default");
    } catch (...) {
        // Back to 0, so that a later start-up runs the whole sequence again and does not return
        // early as if the components were up.
        StartupCount = 0;
        components_detail::SessionList.reset();
        components_detail::Default = nullptr;
        QR4ExpressionsShutDown();
        ShutDownLocalEngine();
        try {
            ShutDownStorageTables();
        } catch (...) {
        }
        if (LowerUnitsStartedHere) ShutDown();
        throw;
    }
}

void QR4ComponentsShutdown() {
    std::lock_guard guard(StartupLock);
    if (StartupCount == 0 || --StartupCount > 0) return;
    std::exception_ptr error;
    // Every session, last first; the default session stops the engine.
    RunStep(error, [] { components_detail::SessionList.reset(); });
    components_detail::Default = nullptr;
    StopEngine();
    // The database objects left in the registry, then the registry.
    RunStep(error, [] { ShutDownStorageTables(); });
    QR4ExpressionsShutDown();
    ShutDownLocalEngine();
    {
        std::lock_guard listGuard(DataSetListLock);
        DataSetList.clear();
    }
    if (LowerUnitsStartedHere) ShutDown();
    LowerUnitsStartedHere = false;
    // Rethrown only at the end, so that a failing step does not keep the later ones from running.
    if (error) std::rethrow_exception(error);
}

bool QR4ComponentsStarted() {
    std::lock_guard guard(StartupLock);
    return StartupCount > 0;
}

std::string CurrentVersionText() {
    // Formatted by hand: nothing process-wide (locale, separators) is read or changed.
    char text[16];
    std::snprintf(text, sizeof text, "%d.%02d ", 4, 97);
    return text;
}

void RegisterDataSet(TQR4DataSet* DataSet) {
    std::lock_guard guard(DataSetListLock);
    DataSetList.push_back(DataSet);
}

void UnregisterDataSet(TQR4DataSet* DataSet) {
    std::lock_guard guard(DataSetListLock);
    auto it = std::find(DataSetList.begin(), DataSetList.end(), DataSet);
    // A dataset that outlives the shut-down is no longer in the cleared list; it is not found here
    // and the call does nothing.
    if (it != DataSetList.end()) DataSetList.erase(it);
}

int32_t DataSetListCount() {
    std::lock_guard guard(DataSetListLock);
    return static_cast<int32_t>(DataSetList.size());
}

}  // namespace qr4
