#include "qrd/client/QRDClientStartup.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include "qrd/client/QRDClientErrors.h"
#include "qrd/client/QRDNetwork.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

namespace {

std::mutex StartupLock;
int32_t StartupCount = 0;
std::unique_ptr<TQRDClientConnectionManager> Manager;

}  // namespace

void StartUpClient() {
    std::lock_guard guard(StartupLock);
    if (StartupCount++ > 0) return;
    AcquireMemoryManager();
    try {
        StartUpNetwork();
    } catch (...) {
        ReleaseMemoryManager();
        StartupCount = 0;
        throw;
    }
}

void ShutDownClient() {
    std::unique_ptr<TQRDClientConnectionManager> manager;
    {
        std::lock_guard guard(StartupLock);
        if (StartupCount == 0 || --StartupCount > 0) return;
        manager = std::move(Manager);
    }
    // Freed outside the lock: the manager's threads may call sessions whose handlers ask
    // for the manager while it shuts down.
    manager.reset();
    ShutDownNetwork();
    ReleaseMemoryManager();
}

TQRDClientConnectionManager& ClientConnectionManager() {
    std::lock_guard guard(StartupLock);
    if (StartupCount == 0) RaiseQRDErrorText(ErrNetworkStartUp, u"The client is not started.");
    if (!Manager) Manager = std::make_unique<TQRDClientConnectionManager>();
    return *Manager;
}

}  // namespace qrd
