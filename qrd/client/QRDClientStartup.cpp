/*
 * Starts and stops the client for the whole process and installs the creators that give database
 * components their sessions, editors and SQL processors. Start-ups are counted: the first acquires
 * the memory manager, starts the network and swaps the creators in, and the last shut-down undoes
 * that. A registered creator calls the current session maker and then applies the cache sizes of
 * the component's editor. StartupLock guards the count, the manager and the saved creators;
 * MakerLock guards the maker alone.
 */
#include "qrd/client/QRDClientStartup.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/text/Errors.h"
#include "qrd/client/QRDClientEditors.h"
#include "qrd/client/QRDClientErrors.h"
#include "qrd/client/QRDClientSQLProcessor.h"
#include "qrd/client/QRDClientSession.h"
#include "qrd/client/QRDCommunication.h"
#include "qrd/client/QRDNetwork.h"
#include "qrd/components/QRDDatabase.h"
#include "qrd/components/QRDQuery.h"
#include "qrd/foundation/QRDExcept.h"
#include "qrd/foundation/QRDMemory.h"

namespace qrd {

namespace {

std::mutex StartupLock;
int32_t StartupCount = 0;
std::unique_ptr<TQRDClientConnectionManager> Manager;

// The creators found at the first start-up, put back at the last shut-down.
TQRDClientSessionCreator SavedSessionCreator;
TQRDConnectionEditorCreator SavedEditorCreator;
TQRDClientSQLProcessorCreator SavedSQLProcessorCreator;

std::mutex MakerLock;
TQRDClientSessionCreator SessionMaker;

TQRDBaseSession* CreateClientSessionFor(TQRDDatabase* Owner) {
    TQRDClientSessionCreator maker;
    {
        // The maker is copied under the lock and called after it is released, so making a session
        // does not block SetClientSessionMaker.
        std::lock_guard guard(MakerLock);
        maker = SessionMaker;
    }
    if (!maker) throw platform::EAbstractError("TQRDClientSession", "Create");
    std::unique_ptr<TQRDBaseSession> session(maker(Owner));
    // Cache sizes are copied only if both casts succeed; another kind of session or editor keeps
    // its own settings.
    auto* network = dynamic_cast<TQRDNetworkSession*>(session.get());
    if (network != nullptr && Owner != nullptr)
        if (const auto* editor = dynamic_cast<const TQRDClientConnectParamsEditor*>(Owner->ConnectionParams())) {
            network->SetMinCacheSize(editor->MinCacheSize());
            network->SetMaxCacheSize(editor->MaxCacheSize());
        }
    return session.release();
}

// The client session of a database component, its events bound to the component.
TQRDBaseSession* MakeClientSession(TQRDDatabase* Owner) {
    auto session = std::make_unique<TQRDClientSession>();
    // The handlers capture Owner as a raw pointer and use it unchecked, so without an owner the
    // events stay unbound.
    if (Owner != nullptr) {
        TQRDClientOwnerHandlers handlers = ClientOwnerHandlers(Owner);
        session->OnReceiveMessage = std::move(handlers.ReceiveMessage);
        session->OnDisconnectRemoteDatasets = std::move(handlers.DisconnectRemoteDatasets);
        session->OnError = std::move(handlers.Error);
    }
    return session.release();
}

void RegisterCreators() {
    {
        std::lock_guard guard(MakerLock);
        // A maker set before start-up is kept; the default only fills an empty slot.
        if (!SessionMaker) SessionMaker = MakeClientSession;
    }
    // The current creators must be read before they are replaced, or RestoreCreators would put
    // back the client's own.
    SavedSessionCreator = TQRDCreators::ClientSessionCreator();
    SavedEditorCreator = TQRDCreators::ConnectionEditorCreator();
    TQRDCreators::SetClientSession(CreateClientSessionFor);
    TQRDCreators::SetConnectionEditor([]() -> TQRDConnectionParamsEditor* { return new TQRDClientConnectParamsEditor; });
    SavedSQLProcessorCreator = TQRDCreators::ClientSQLProcessorCreator();
    SetClientSQLProcessorFactory(CreateClientSQLProcessor);
}

void RestoreCreators() {
    TQRDCreators::SetClientSession(std::move(SavedSessionCreator));
    TQRDCreators::SetConnectionEditor(std::move(SavedEditorCreator));
    SetClientSQLProcessorFactory(std::move(SavedSQLProcessorCreator));
    // A moved-from std::function has an unspecified value, so the saved slots are emptied
    // explicitly.
    SavedSessionCreator = nullptr;
    SavedEditorCreator = nullptr;
    SavedSQLProcessorCreator = nullptr;
}

}  // namespace

void SetClientSessionMaker(TQRDClientSessionCreator Maker) {
    std::lock_guard guard(MakerLock);
    SessionMaker = std::move(Maker);
}

TQRDClientOwnerHandlers ClientOwnerHandlers(TQRDDatabase* Owner) {
    TQRDClientOwnerHandlers handlers;
    handlers.ReceiveMessage = [Owner](std::unique_ptr<uint8_t[]> Buffer, int32_t Size) {
        Owner->DoReceiveMessage(std::move(Buffer), Size);
    };
    handlers.DisconnectRemoteDatasets = [Owner](bool ServerShutdown) { Owner->DoDisconnectRemoteDatasets(ServerShutdown); };
    handlers.Error = [Owner](int32_t ErrorCode, int32_t NativeError, const std::string& ErrorMessage) {
        Owner->DoError(ErrorCode, NativeError, ErrorMessage);
    };
    return handlers;
}

void SetClientEventDispatcher(std::function<void(std::function<void()>)> Dispatcher) {
    SetDatabaseEventDispatcher(std::move(Dispatcher));
}

void StartUpClient() {
    std::lock_guard guard(StartupLock);
    // Only the call that raises the count from 0 to 1 goes on; later ones are just counted.
    if (StartupCount++ > 0) return;
    AcquireMemoryManager();
    try {
        StartUpNetwork();
    } catch (...) {
        // A failed network start is undone completely, so the next StartUpClient begins again from
        // zero.
        ReleaseMemoryManager();
        StartupCount = 0;
        throw;
    }
    RegisterCreators();
}

void ShutDownClient() {
    std::unique_ptr<TQRDClientConnectionManager> manager;
    {
        std::lock_guard guard(StartupLock);
        // After two start-ups the first shut-down takes the count from 2 to 1 and returns; the
        // second reaches 0 and continues. A surplus call at 0 does nothing.
        if (StartupCount == 0 || --StartupCount > 0) return;
        manager = std::move(Manager);
        RestoreCreators();
    }
    // Freed outside the lock: the manager's threads may call sessions whose handlers ask
    // for the manager while it shuts down.
    manager.reset();
    // Undone in the reverse order of StartUpClient, after the manager is gone.
    ShutDownNetwork();
    ReleaseMemoryManager();
}

// The returned reference is valid until the last shut-down frees the manager, so it should not be
// kept beyond that.
TQRDClientConnectionManager& ClientConnectionManager() {
    std::lock_guard guard(StartupLock);
    if (StartupCount == 0) RaiseQRDErrorText(ErrNetworkStartUp, u"The client is not started.");
    if (!Manager) Manager = std::make_unique<TQRDClientConnectionManager>();
    return *Manager;
}

}  // namespace qrd
