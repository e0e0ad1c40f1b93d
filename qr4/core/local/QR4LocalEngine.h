#pragma once
// The older engine's in-process session and cursor, and the start-up that registers
// the private-cursor creator over the storage tables' start-up.

#include "qr4/core/local/QR4LocalCursor.h"
#include "qr4/core/local/QR4LocalSession.h"

namespace qr4 {

// Starts the storage tables and registers the creator of private local cursors; each
// start-up is undone by one shut-down.
void StartUpLocalEngine();
void ShutDownLocalEngine();

}  // namespace qr4
