#pragma once
// Start-up and shut-down of the client. Nothing registers itself by static initialisation:
// a program that opens client databases calls StartUpClient once before its first connect
// (each start-up is undone by one shut-down).

#include "qrd/client/QRDClientManager.h"

namespace qrd {

// Takes the memory manager and starts the network unit.
void StartUpClient();
// Once the last start-up is undone: disconnects every session, joins every thread of the
// process's connection manager and frees it, then lets the memory manager go.
void ShutDownClient();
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
