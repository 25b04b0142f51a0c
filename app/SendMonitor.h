#pragma once

#include "Sending.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QStatusBar;
class QTimer;
class TMidiOutput;

// A running Send, followed from the window: Send hands its lines to the output port at once,
// and a long dump then takes seconds (minutes at DIN speed) to leave. The monitor shows its
// progress in the status bar, tells the outcome only when the last byte has left, and stops it
// on request with nothing left open on the wire.
class TSendMonitor final : public QObject
{
    Q_OBJECT

public:
    TSendMonitor(QStatusBar& bar, TStatusLine& status, QObject* parent);
    ~TSendMonitor() override;

    // The port Send is to use: it counts what is handed over.
    [[nodiscard]] TSendPort& Port(TMidiOutput* output);
    // After SendLines: follows what was handed over, or, when nothing is on its way, shows
    // what SendLines said at once.
    void Follow();

    [[nodiscard]] bool Running() const noexcept { return running_; }
    // Of the bytes handed over, the share that has left, 0 to 100.
    [[nodiscard]] int Percent() const;
    // Ends the running send where it stands; the status line says how far it got.
    void Stop();
    // Runs once the running send has ended (at once when none runs).
    void WhenDone(std::function<void()> then);

    // "Sending 12,288 of 65,536 bytes, message 3 of 12, 0:14 left" while it runs.
    [[nodiscard]] QString ProgressText() const;

signals:
    void RunningChanged(bool running);

private:
    class TCountingPort;
    struct TFigures
    {
        std::uint64_t sent = 0;
        std::uint64_t message = 0; // the one on its way, from 1
    };

    [[nodiscard]] TFigures Figures() const;
    void Poll();
    void End();

    QStatusBar& bar_;
    TStatusLine& status_;
    QProgressBar* progress_;
    QLabel* text_;
    QTimer* timer_;
    std::unique_ptr<TCountingPort> port_;
    TMidiOutput* output_ = nullptr;
    bool running_ = false;
    QElapsedTimer started_;
    QElapsedTimer shown_; // since the progress was last drawn
    // Per message handed over, in order: bytes up to and including it, and whether it is long
    // (has a done report of its own).
    std::vector<std::uint64_t> ends_;
    std::vector<std::size_t> longAt_; // index into ends_ of every long message
    std::size_t pendingBefore_ = 0;   // long messages of the port not ours
    // The outcome SendLines gave, shown when the last byte has left.
    std::optional<QString> outcome_;
    std::vector<std::function<void()>> whenDone_;
};
