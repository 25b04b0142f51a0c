#pragma once

#include "Sending.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QLabel;
class QProgressBar;
class QStatusBar;
class QTimer;
class TMidiOutput;

// Send and what follows it in the window. Send hands its lines to the output port at once;
// a long dump then takes seconds (minutes at DIN speed) to leave. The monitor shows its
// progress in the status bar from the driver's count of bytes that have left, tells the
// outcome only when the last one has, and stops it on request with nothing left open on the
// wire.
class TSendMonitor final : public QObject
{
    Q_OBJECT

public:
    TSendMonitor(QStatusBar& bar, TStatusLine& status, QObject* parent);
    ~TSendMonitor() override;

    // The window's output port, asked anew at every look.
    std::function<TMidiOutput*()> OutputPort = [] { return nullptr; };

    // Hands the pane's lines to the output port and follows them.
    void Send(const TPaneLines& pane);
    // Reports the outcome once the bytes have left or the device went, and redraws the
    // progress; called when a device went away, and now and then for what no notice tells.
    void Follow();
    // The output port's done report of a long message (its OnLongDone): the Send is followed
    // from the event loop, once for all the reports that came before it runs.
    void LongDone();

    [[nodiscard]] bool Running() const noexcept { return watch_.Active(); }
    // The last Send ended with every byte gone out (not stopped, not lost).
    [[nodiscard]] bool LeftWhole() const noexcept { return watch_.LeftWhole(); }
    // Of the bytes handed over, the share known to have left, 0 to 100.
    [[nodiscard]] int Percent() const;
    // Ends the running Send where it stands; the status line says how far it got.
    void Stop();
    // Runs once the running Send has ended, however it ended (at once when none runs).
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
        std::uint64_t total = 0;
        std::uint64_t message = 0; // the one on its way, from 1
    };

    [[nodiscard]] TFigures Figures() const;
    void ShowProgress();
    void Ended();

    TStatusLine& status_;
    QProgressBar* progress_;
    QLabel* text_;
    QTimer* timer_;
    TSendWatch watch_;
    bool shown_ = false;
    bool followPosted_ = false;
    bool tailPosted_ = false;
    QElapsedTimer started_;
    QElapsedTimer drawn_; // since the progress was last drawn
    // Per message handed over, in order: bytes up to and including it; and the index of
    // every long one (they alone have done reports, for a driver that cannot count bytes).
    std::vector<std::uint64_t> ends_;
    std::vector<std::size_t> longAt_;
    // Per message handed over, the message of the dump it belongs to (from 1): a SysEx that
    // goes on over several lines is one message, however many pieces it leaves in.
    std::vector<std::uint64_t> messageOf_;
    bool sysexOpen_ = false;        // the pieces so far leave a SysEx open
    std::size_t pendingBefore_ = 0; // long messages of the port not ours
    std::vector<std::function<void()>> whenDone_;
};
