#include "SendMonitor.h"

#include "MidiOut.h"
#include "MidiStatus.h"
#include "PortLinks.h"
#include "SendFigures.h"

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

// A running Send is followed at the driver's done notice of each long message. No notice tells
// when short messages have left (they have no done report), nor how far a long message paced
// over seconds has got, nor of a device gone while its port stays open: for those alone the
// monitor looks again every FallbackMs. The progress is redrawn at most every DrawMs, often
// enough to look alive, seldom enough to cost nothing.
constexpr int FallbackMs = 250;
constexpr qint64 DrawMs = 100;
constexpr int TailLookMs = 10;
// A few lines leave within a period or two: they get their outcome before Send returns, in
// its place before anything that arrives in answer.
constexpr auto QuickOutcome = std::chrono::milliseconds(100);
// The measured rate needs this much of the send before it predicts the rest.
constexpr qint64 EstimateAfterMs = 500;
// After a stop, the bytes already with the transport (and the F7 that ends a cut message)
// are given this long to leave before they are counted.
constexpr auto StopSettle = std::chrono::milliseconds(200);

} // namespace

// Send's port over the output, recording every message as it is handed over.
class TSendMonitor::TCountingPort final : public TSendPort
{
public:
    TCountingPort(TSendMonitor& monitor, TMidiOutput* output) : monitor_(monitor), port_(output) {}

    [[nodiscard]] bool IsClosed() const override { return port_.IsClosed(); }
    void SendShort(std::uint8_t status, std::uint8_t firstData, std::uint8_t secondData) override
    {
        port_.SendShort(status, firstData, secondData);
        // A status byte ends a SysEx left open; a real-time one goes between its bytes.
        if (status < 0xF8)
            monitor_.sysexOpen_ = false;
        Add(status >= 0x80 ? 1 + static_cast<std::uint64_t>(midisvc::DataBytesAfter(status)) : 3,
            false, false);
    }
    void SendLong(const std::uint8_t* bytes, std::uint16_t count) override
    {
        port_.SendLong(bytes, count);
        auto& open = monitor_.sysexOpen_;
        const bool continues = open && count > 0 && (bytes[0] < 0x80 || bytes[0] == 0xF7);
        for (std::uint16_t i = 0; i < count; ++i)
            if (bytes[i] >= 0x80 && bytes[i] < 0xF8)
                open = bytes[i] == 0xF0;
        Add(count, true, continues);
    }
    [[nodiscard]] TSendMark Mark() const override { return port_.Mark(); }
    [[nodiscard]] TSendState State(const TSendMark& since) const override
    {
        return port_.State(since);
    }

private:
    void Add(std::uint64_t bytes, bool isLong, bool continues)
    {
        auto& ends = monitor_.ends_;
        ends.push_back((ends.empty() ? 0 : ends.back()) + bytes);
        if (isLong)
            monitor_.longAt_.push_back(ends.size() - 1);
        auto& messageOf = monitor_.messageOf_;
        const std::uint64_t last = messageOf.empty() ? 0 : messageOf.back();
        messageOf.push_back(continues && last > 0 ? last : last + 1);
    }

    TSendMonitor& monitor_;
    TMidiOutputSendPort port_;
};

TSendMonitor::TSendMonitor(QStatusBar& bar, TStatusLine& status, QObject* parent)
    : QObject(parent), status_(status), progress_(new QProgressBar), text_(new QLabel),
      timer_(new QTimer(this))
{
    progress_->setObjectName(QStringLiteral("SendProgress"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(120);
    text_->setObjectName(QStringLiteral("SendProgressText"));
    bar.addPermanentWidget(text_);
    bar.addPermanentWidget(progress_);
    progress_->hide();
    text_->hide();
    timer_->setInterval(FallbackMs);
    connect(timer_, &QTimer::timeout, this, [this] { Follow(); });
}

TSendMonitor::~TSendMonitor() = default;

void TSendMonitor::Send(const TPaneLines& pane)
{
    TMidiOutput* output = OutputPort();
    if (!watch_.Active()) {
        ends_.clear();
        longAt_.clear();
        messageOf_.clear();
        sysexOpen_ = false;
        pendingBefore_ = output ? output->PendingLongCount() : 0;
        started_.start();
    }
    TCountingPort port(*this, output);
    const TSendMark mark = port.Mark();
    const TQueuedLines queued = QueueLines(pane, port, status_);
    if (!queued.Queued) {
        // The failure's text stays; a Send before it reports nothing over it.
        watch_ = TSendWatch();
        Ended();
        return;
    }
    watch_.Begin(mark, queued);
    const auto until = std::chrono::steady_clock::now() + QuickOutcome;
    while (!watch_.Poll(port, status_)) {
        if (std::chrono::steady_clock::now() >= until) {
            status_.SetText(QStringLiteral("Sending ..."));
            if (!shown_) {
                shown_ = true;
                drawn_.invalidate();
                text_->show();
                progress_->show();
                timer_->start();
                emit RunningChanged(true);
            }
            ShowProgress();
            return;
        }
        QThread::msleep(1);
    }
    Ended();
}

void TSendMonitor::LongDone()
{
    // The port reports done messages also from inside SendLong and Close, where a Send is
    // half handed over or the device half closed: the look waits for the event loop. One
    // look takes in every message done until then.
    if (followPosted_)
        return;
    followPosted_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            followPosted_ = false;
            Follow();
        },
        Qt::QueuedConnection);
}

void TSendMonitor::Follow()
{
    if (!watch_.Active())
        return;
    const TMidiOutputSendPort port(OutputPort());
    if (watch_.Poll(port, status_)) {
        Ended();
        return;
    }
    ShowProgress();
    // The core reports the last message done just before it stops saying it is sending: once
    // every byte is known to have left, the outcome is a moment away, not a fallback look away.
    const TFigures f = Figures();
    if (!tailPosted_ && f.total > 0 && f.sent >= f.total) {
        tailPosted_ = true;
        QTimer::singleShot(TailLookMs, this, [this] {
            tailPosted_ = false;
            Follow();
        });
    }
}

TSendMonitor::TFigures TSendMonitor::Figures() const
{
    TFigures f;
    const TMidiOutput* output = OutputPort();
    const TSendMark& mark = watch_.Since();
    const auto counts = output && output->OpenSerial() == mark.Session
                            ? output->ByteCounts()
                            : std::optional<TMidiOutput::TByteCounts>();
    if (counts) {
        f.total = counts->Queued - std::min(counts->Queued, mark.Queued);
        f.sent = std::min(f.total, counts->Left - std::min(counts->Left, mark.Left));
    } else if (!ends_.empty()) {
        // Only the long messages' done reports tell: up to the last one done, all has left.
        f.total = ends_.back();
        const std::size_t pending = output ? output->PendingLongCount() : 0;
        const std::size_t ours = pending > pendingBefore_ ? pending - pendingBefore_ : 0;
        const std::size_t done = longAt_.size() > ours ? longAt_.size() - ours : 0;
        f.sent = done == 0 ? 0 : ends_[longAt_[done - 1]];
    }
    const auto on = std::upper_bound(ends_.begin(), ends_.end(), f.sent);
    if (!messageOf_.empty())
        f.message = messageOf_[std::min(static_cast<std::size_t>(on - ends_.begin()),
                                        messageOf_.size() - 1)];
    return f;
}

int TSendMonitor::Percent() const
{
    const TFigures f = Figures();
    if (f.total == 0)
        return watch_.Active() ? 0 : 100;
    return static_cast<int>(f.sent * 100 / f.total);
}

QString TSendMonitor::ProgressText() const
{
    if (!watch_.Active())
        return QString();
    const TFigures f = Figures();
    std::optional<std::uint64_t> secondsLeft;
    const qint64 elapsed = started_.elapsed();
    if (f.sent > 0 && elapsed >= EstimateAfterMs) {
        const double rate = static_cast<double>(f.sent) * 1000.0 / static_cast<double>(elapsed);
        secondsLeft =
            static_cast<std::uint64_t>(std::llround(static_cast<double>(f.total - f.sent) / rate));
    }
    return QString::fromStdString(SendProgressText(
        f.sent, f.total, f.message, messageOf_.empty() ? 0 : messageOf_.back(), secondsLeft));
}

void TSendMonitor::ShowProgress()
{
    if (!shown_ || (drawn_.isValid() && drawn_.elapsed() < DrawMs))
        return;
    drawn_.start();
    progress_->setValue(Percent());
    text_->setText(ProgressText());
}

void TSendMonitor::Stop()
{
    if (!watch_.Active())
        return;
    const TSendMark mark = watch_.Since();
    TFigures f = Figures();
    TMidiOutput* output = OutputPort();
    watch_ = TSendWatch();
    const bool same = output && !output->IsClosed() && output->OpenSerial() == mark.Session;
    QString error;
    if (same) {
        try {
            output->StopSending();
        } catch (const std::exception& e) {
            error = QString::fromStdString(e.what());
        }
        // What the transport already had leaves still; it counts once it has.
        const auto until = std::chrono::steady_clock::now() + StopSettle;
        while (output->StillSending().value_or(false) && std::chrono::steady_clock::now() < until)
            QThread::msleep(1);
        if (const auto counts = output->ByteCounts())
            f.sent = std::min(f.total, counts->Left - std::min(counts->Left, mark.Left));
    }
    status_.SetText(error.isEmpty() ? QString::fromStdString(SendStoppedText(f.sent, f.total))
                                    : error);
    Ended();
}

void TSendMonitor::WhenDone(std::function<void()> then)
{
    if (!watch_.Active()) {
        then();
        return;
    }
    whenDone_.push_back(std::move(then));
}

void TSendMonitor::Ended()
{
    timer_->stop();
    if (shown_) {
        shown_ = false;
        progress_->hide();
        text_->hide();
        emit RunningChanged(false);
    }
    std::vector<std::function<void()>> then;
    then.swap(whenDone_);
    for (auto& f : then)
        f();
}
