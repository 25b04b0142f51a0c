#include "SendMonitor.h"

#include "MidiOut.h"
#include "MidiStatus.h"
#include "PortLinks.h"
#include "SendFigures.h"

#include <QLabel>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>

#include <algorithm>

namespace {

// The outcome is told within this of the last byte leaving; the progress is redrawn at most
// every ShowMs, often enough to look alive, seldom enough to cost nothing.
constexpr int PollMs = 10;
constexpr qint64 ShowMs = 100;
// The measured rate needs this much of the send before it predicts the rest.
constexpr qint64 EstimateAfterMs = 500;

const QString SentText = QStringLiteral("Sys Ex was sent succesfully.");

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
        // What goes on the cable for it: the status byte's own length.
        Add(status >= 0x80 ? 1 + static_cast<std::uint64_t>(midisvc::DataBytesAfter(status)) : 3,
            false);
    }
    void SendLong(const std::uint8_t* bytes, std::uint16_t count) override
    {
        port_.SendLong(bytes, count);
        Add(count, true);
    }

private:
    void Add(std::uint64_t bytes, bool isLong)
    {
        auto& ends = monitor_.ends_;
        ends.push_back((ends.empty() ? 0 : ends.back()) + bytes);
        if (isLong)
            monitor_.longAt_.push_back(ends.size() - 1);
    }

    TSendMonitor& monitor_;
    TMidiOutputSendPort port_;
};

TSendMonitor::TSendMonitor(QStatusBar& bar, TStatusLine& status, QObject* parent)
    : QObject(parent), bar_(bar), status_(status), progress_(new QProgressBar), text_(new QLabel),
      timer_(new QTimer(this))
{
    progress_->setObjectName(QStringLiteral("SendProgress"));
    progress_->setRange(0, 100);
    progress_->setTextVisible(false);
    progress_->setMaximumWidth(120);
    text_->setObjectName(QStringLiteral("SendProgressText"));
    bar_.addPermanentWidget(text_);
    bar_.addPermanentWidget(progress_);
    progress_->hide();
    text_->hide();
    timer_->setInterval(PollMs);
    connect(timer_, &QTimer::timeout, this, [this] { Poll(); });
}

TSendMonitor::~TSendMonitor() = default;

TSendPort& TSendMonitor::Port(TMidiOutput* output)
{
    if (running_ && output != output_) {
        // Another device now: what went to the old one was ended with it.
        End();
    }
    if (!running_) {
        ends_.clear();
        longAt_.clear();
        pendingBefore_ = output ? output->PendingLongCount() : 0;
        started_.start();
    }
    output_ = output;
    port_ = std::make_unique<TCountingPort>(*this, output);
    outcome_.reset();
    return *port_;
}

void TSendMonitor::Follow()
{
    const QString said = status_.Text();
    if (!running_ && (ends_.empty() || said != SentText))
        return; // nothing under way, or SendLines has said what happened
    if (said == SentText) {
        // Not yet: the bytes are on their way.
        outcome_ = said;
        status_.SetText(QString());
    }
    if (!running_) {
        running_ = true;
        text_->show();
        progress_->show();
        timer_->start();
        shown_.invalidate();
        emit RunningChanged(true);
    }
    Poll();
}

TSendMonitor::TFigures TSendMonitor::Figures() const
{
    TFigures f;
    if (!output_ || ends_.empty())
        return f;
    const std::size_t pending = output_->PendingLongCount();
    const std::size_t ours = pending > pendingBefore_ ? pending - pendingBefore_ : 0;
    const std::size_t doneLongs = longAt_.size() > ours ? longAt_.size() - ours : 0;
    // Messages up to the last long one reported done have left; the short ones after it are
    // counted when they have gone too (the end of the send).
    const std::size_t doneMessages = doneLongs == 0 ? 0 : longAt_[doneLongs - 1] + 1;
    f.sent = doneMessages == 0 ? 0 : ends_[doneMessages - 1];
    f.message = std::min<std::uint64_t>(doneMessages + 1, ends_.size());
    return f;
}

int TSendMonitor::Percent() const
{
    if (ends_.empty() || ends_.back() == 0)
        return 100;
    return static_cast<int>(Figures().sent * 100 / ends_.back());
}

QString TSendMonitor::ProgressText() const
{
    if (!running_)
        return QString();
    const TFigures f = Figures();
    const std::uint64_t total = ends_.back();
    std::optional<std::uint64_t> secondsLeft;
    const qint64 elapsed = started_.elapsed();
    if (f.sent > 0 && elapsed >= EstimateAfterMs) {
        const double rate = static_cast<double>(f.sent) * 1000.0 / static_cast<double>(elapsed);
        secondsLeft = static_cast<std::uint64_t>(static_cast<double>(total - f.sent) / rate + 0.5);
    }
    return QString::fromStdString(
        SendProgressText(f.sent, total, f.message, ends_.size(), secondsLeft));
}

void TSendMonitor::Poll()
{
    if (!running_)
        return;
    const bool longsDone = output_ && output_->PendingLongCount() <= pendingBefore_;
    if (!output_ || output_->IsClosed() ||
        (longsDone && !output_->StillSending().value_or(false))) {
        // A text written meanwhile (a reply received, a loss told) is newer news than the
        // outcome, which it would have replaced anyway had the bytes left at once.
        const bool untouched = status_.Text() == QString();
        const std::optional<QString> outcome =
            output_ && !output_->IsClosed() && untouched ? outcome_ : std::nullopt;
        End();
        if (outcome)
            status_.SetText(*outcome);
        return;
    }
    if (shown_.isValid() && shown_.elapsed() < ShowMs)
        return;
    shown_.start();
    progress_->setValue(Percent());
    text_->setText(ProgressText());
}

void TSendMonitor::Stop()
{
    if (!running_)
        return;
    const TFigures f = Figures();
    const std::uint64_t total = ends_.back();
    TMidiOutput* output = output_;
    End();
    if (output && !output->IsClosed()) {
        try {
            output->StopSending();
        } catch (const std::exception& e) {
            status_.SetText(QString::fromStdString(e.what()));
            return;
        }
    }
    status_.SetText(QString::fromStdString(SendStoppedText(f.sent, total)));
}

void TSendMonitor::WhenDone(std::function<void()> then)
{
    if (!running_) {
        then();
        return;
    }
    whenDone_.push_back(std::move(then));
}

void TSendMonitor::End()
{
    running_ = false;
    timer_->stop();
    progress_->hide();
    text_->hide();
    outcome_.reset();
    emit RunningChanged(false);
    std::vector<std::function<void()>> then;
    then.swap(whenDone_);
    for (auto& f : then)
        f();
}
