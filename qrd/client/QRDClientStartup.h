#pragma once
// Start-up and shut-down of the client. Nothing registers itself by static initialisation:
// a program that opens client databases calls StartUpClient once before its first connect
// (each start-up is undone by one shut-down).
//
// Threads: a client session's OnDisconnectRemoteDatasets, OnReceiveMessage,
// OnReceiveCommandMessage and OnError fire on the connection manager's threads. A database
// component only records a lost connection there; its BeforeConnectionLost /
// AfterConnectionLost (BeforeServerShutdown / AfterServerShutdown) events and the closing
// of its datasets run on the program's thread: through the dispatcher the program
// registers with SetClientEventDispatcher, else at the component's next Open, Close or
// operation that needs it open. Its user-message events and OnError run on the manager's
// threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "qrd/client/QRDClientManager.h"
#include "qrd/core/base/QRDCreators.h"

namespace qrd {

class TQRDDatabase;

// Takes the memory manager and starts the network unit; the first start-up registers the
// client's creators (the client session of a database component, the client connection
// editor and the client SQL processor of a query), keeping the ones that were registered
// before.
void StartUpClient();
// Once the last start-up is undone: disconnects every session, joins every thread of the
// process's connection manager and frees it, then lets the memory manager go, and puts
// back the creators that were registered before the first start-up.
void ShutDownClient();

// The maker of the client session of a database component, set by the client session's
// unit: it makes the session and binds its events to Owner (ClientOwnerHandlers); the
// registered creator then sets the session's cache sizes from Owner's connection editor.
// While none is set, opening a client database fails as when the client is not started
// ("Database open error" with "Error - operation is not supported"). Empty removes it.
void SetClientSessionMaker(TQRDClientSessionCreator Maker);

// What a client session calls on its owning component, from the manager's threads. The
// handlers reach the component only while it lives: its session is freed before it.
struct TQRDClientOwnerHandlers {
    // A server message; the buffer is taken over (dropped when the component is closed).
    std::function<void(std::unique_ptr<uint8_t[]> Buffer, int32_t Size)> ReceiveMessage;
    // The connection is gone: recorded for the program's thread.
    std::function<void(bool ServerShutdown)> DisconnectRemoteDatasets;
    std::function<void(int32_t ErrorCode, int32_t NativeError, const std::string& ErrorMessage)> Error;
};
TQRDClientOwnerHandlers ClientOwnerHandlers(TQRDDatabase* Owner);

// Where the database components post their disconnect events so that they run on the
// thread that owns the components: Dispatcher is called on a manager thread with a task
// and must run the task later on that thread (a GUI program posts it to its event loop).
// A task whose component was freed meanwhile does nothing. Empty: the events wait for
// the component's next operation.
void SetClientEventDispatcher(std::function<void(std::function<void()>)> Dispatcher);
// The process's connection manager, made on first use. Raises 40034 while the client is
// not started.
TQRDClientConnectionManager& ClientConnectionManager();

// Holds a start-up for its lifetime.
class TQRDClientStartupGuard {
public:
    TQRDClientStartupGuard() { StartUpClient(); }
    ~TQRDClientStartupGuard() { ShutDownClient(); }
    TQRDClientStartupGuard(const TQRDClientStartupGuard&) = delete;
    TQRDClientStartupGuard& operator=(const TQRDClientStartupGuard&) = delete;
};

}  // namespace qrd
