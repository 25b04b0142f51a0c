#include "EventPump.h"

#include "ConsoleInterrupt.h"
#include "DeviceLossNotice.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

TEventPump::TEventPump(const TConsoleInterrupt* interrupt)
    : Interrupt_(interrupt), LossNotice_(std::make_unique<TDeviceLossNotice>(
                                 [this](const QString& text) {
                                     if (Lost_.empty())
                                         Lost_ = text.toStdString();
                                 },
                                 TDeviceLossNotice::TChanged{},
                                 // Skipped periods end nothing: the command tells them once, at its
                                 // end, with the figures of the whole transfer.
                                 [](const QString&) {}))
{}

TEventPump::~TEventPump() = default;

bool TEventPump::Interrupted() const noexcept
{
    return Interrupt_ && Interrupt_->WasInterrupted();
}

int TEventPump::InterruptSignal() const noexcept
{
    return Interrupt_ ? Interrupt_->SignalNumber() : 0;
}

bool TEventPump::Until(const std::function<bool()>& done, int timeoutMs, int pollMs)
{
    const QDeadlineTimer deadline =
        timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(timeoutMs);
    // A timer that fires at the deadline wakes the wait below; without it the loop could
    // sleep past the deadline while no other event comes. A timer may fire a little before
    // the deadline, so it is started again for what is left.
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    QTimer poll;
    if (pollMs > 0)
        poll.start(pollMs);
    while (!done() && !Stopped() && !deadline.hasExpired()) {
        if (timeoutMs >= 0 && !wake.isActive())
            wake.start(static_cast<int>(deadline.remainingTime()) + 1);
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return done();
}

void TEventPump::Pause(int ms)
{
    Until([] { return false; }, ms);
}

void TEventPump::Poll()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
