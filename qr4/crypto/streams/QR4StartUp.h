#pragma once
// Start-up and shut-down of the older engine's units. Nothing relies on the order of
// static initialisation: every unit that holds state is started here, in a fixed order,
// and shut down in reverse.

namespace qr4 {

// Starts every unit once; a second call while started does nothing.
void StartUp();
// Shuts the units down in reverse order; does nothing when not started.
void ShutDown();
// True between StartUp and ShutDown.
bool IsStartedUp();

}  // namespace qr4
