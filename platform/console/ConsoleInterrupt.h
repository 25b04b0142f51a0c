#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl-C (SIGINT) and SIGTERM as a Qt signal on the thread that owns this object, as a flag
// that any loop can look at, and as a cancel for every read of a TByteSource. The signal
// handler only sets the flag and writes one byte into a pipe; the orderly stop (a capture
// written out) happens in the program's own code, in whatever phase it is. A second signal restores
// the default action and ends the process at once: a program whose orderly stop hangs can
// still be stopped.
// One instance at a time; the previous handlers come back when it is destroyed.
class TConsoleInterrupt : public QObject
{
    Q_OBJECT
public:
    explicit TConsoleInterrupt(QObject* parent = nullptr);
    ~TConsoleInterrupt() override;
    TConsoleInterrupt(const TConsoleInterrupt&) = delete;
    TConsoleInterrupt& operator=(const TConsoleInterrupt&) = delete;

    // True from the moment a signal arrived.
    [[nodiscard]] bool WasInterrupted() const noexcept;
    // The first signal (SIGINT or SIGTERM), 0 before any.
    [[nodiscard]] int SignalNumber() const noexcept;

signals:
    void Interrupted();

private:
    void ReadPipe();

    QSocketNotifier* notifier_ = nullptr;
};
