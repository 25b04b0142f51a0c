// What TConsoleInterrupt does alike on every platform; ConsoleInterrupt.cpp (POSIX signals)
// and ConsoleInterruptWin.cpp (console control events) hold only how the ask arrives.
#include "ConsoleSignals.h"
#include "ConsoleInterrupt.h"

#include <atomic>

namespace {

// Signals (or console events) since the interrupt was set up.
std::atomic<int> Pending{0};
// The first signal, for code that runs outside the event loop (a read, a send loop).
std::atomic<int> FirstSignal{0};

} // namespace

namespace consolesignals {

bool Note(int sig) noexcept
{
    if (Pending.fetch_add(1) > 0)
        return false;
    int none = 0;
    FirstSignal.compare_exchange_strong(none, sig);
    return true;
}

void Reset() noexcept
{
    Pending = 0;
    FirstSignal = 0;
}

} // namespace consolesignals

bool TConsoleInterrupt::WasInterrupted() const noexcept
{
    return FirstSignal.load() != 0;
}

int TConsoleInterrupt::SignalNumber() const noexcept
{
    return FirstSignal.load();
}
