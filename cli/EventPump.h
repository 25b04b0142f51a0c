#pragma once

#include <functional>
#include <memory>
#include <string>

class TConsoleInterrupt;
class TDeviceLossNotice;

// Waits on the Qt event loop, so that the ports' notices keep being handled while a command
// waits for something: the done notices of sent messages, arriving input, a pause.
class TEventPump
{
public:
    // interrupt may be null; when given, a Ctrl-C ends every wait early. So does the news
    // that an open device went away (a JACK server that stopped, an ALSA or JACK peer that
    // quit), but not that a server skipped periods: the commands count those at their end.
    explicit TEventPump(const TConsoleInterrupt* interrupt);
    ~TEventPump();
    TEventPump(const TEventPump&) = delete;
    TEventPump& operator=(const TEventPump&) = delete;

    // Handles events until done() answers true, timeoutMs have passed (negative: no limit) or
    // Ctrl-C was pressed. Answers done() at the end. pollMs > 0 also asks done() that often,
    // for a condition that becomes true by time alone.
    bool Until(const std::function<bool()>& done, int timeoutMs, int pollMs = 0);
    // Handles events for ms milliseconds (less after Ctrl-C).
    void Pause(int ms);
    // Handles what is pending now, without waiting.
    void Poll();

    [[nodiscard]] bool Interrupted() const noexcept;
    // The signal that interrupted (SIGINT, SIGTERM), 0 when none did.
    [[nodiscard]] int InterruptSignal() const noexcept;
    // The driver's text for a device that went away, empty while none did.
    [[nodiscard]] const std::string& DeviceLost() const noexcept { return Lost_; }
    // Interrupted, or a device went away: nothing more is to be sent or waited for.
    [[nodiscard]] bool Stopped() const noexcept { return Interrupted() || !Lost_.empty(); }

private:
    const TConsoleInterrupt* Interrupt_;
    std::unique_ptr<TDeviceLossNotice> LossNotice_;
    std::string Lost_;
};
