#pragma once
// The older engine's in-process session and cursor, and the start-up that registers
// the private-cursor creator. The database registry with "MEMORY" and "TEMP" is the
// storage tables' start-up.

#include "qr4/core/local/QR4LocalCursor.h"
#include "qr4/core/local/QR4LocalSession.h"

namespace qr4 {

// Registers the creator of private local cursors (made for a session and a table name,
// attached to a given table data when one is given); each start-up is undone by one
// shut-down, the last of which removes the creator.
void StartUpLocalEngine();
void ShutDownLocalEngine();

}  // namespace qr4
