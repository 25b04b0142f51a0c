#pragma once

// The state that TConsoleInterrupt's handler (a signal handler on Linux, the console's control
// handler on Windows) shares with the rest of the program. Lock-free atomics only: the
// handler may run in a signal context.
namespace consolesignals {

// Called by the handler: records sig as the first signal unless one came before; false when
// it is the second ask, which the handler answers by ending the process.
bool Note(int sig) noexcept;

// A fresh start for a new TConsoleInterrupt.
void Reset() noexcept;

} // namespace consolesignals
