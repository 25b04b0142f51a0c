#pragma once

#include <QObject>

class QSocketNotifier;

// Ctrl-C (SIGINT) and SIGTERM as a Qt signal on the thread that owns this object.
// The signal handler only writes one byte into a pipe; everything else happens when the event
// loop reads it, so a capture can be written out in an orderly way. A second signal restores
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

    // True once a signal has been seen by the event loop.
    [[nodiscard]] bool WasInterrupted() const noexcept { return Interrupted_; }
    // The last signal seen (SIGINT or SIGTERM), 0 before any.
    [[nodiscard]] int SignalNumber() const noexcept { return Signal_; }

signals:
    void Interrupted();

private:
    void ReadPipe();

    QSocketNotifier* Notifier_ = nullptr;
    bool Interrupted_ = false;
    int Signal_ = 0;
};
