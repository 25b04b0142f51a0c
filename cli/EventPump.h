#pragma once

#include <functional>

class TConsoleInterrupt;

// Waits on the Qt event loop, so that the ports' notices keep being handled while a command
// waits for something: the done notices of sent messages, arriving input, a pause.
class TEventPump
{
public:
    // interrupt may be null; when given, a Ctrl-C ends every wait early.
    explicit TEventPump(const TConsoleInterrupt* interrupt) : Interrupt_(interrupt) {}

    // Handles events until done() answers true, timeoutMs have passed (negative: no limit) or
    // Ctrl-C was pressed. Answers done() at the end. pollMs > 0 also asks done() that often,
    // for a condition that becomes true by time alone.
    bool Until(const std::function<bool()>& done, int timeoutMs, int pollMs = 0);
    // Handles events for ms milliseconds (less after Ctrl-C).
    void Pause(int ms);
    // Handles what is pending now, without waiting.
    void Poll();

    [[nodiscard]] bool Interrupted() const noexcept;

private:
    const TConsoleInterrupt* Interrupt_;
};
