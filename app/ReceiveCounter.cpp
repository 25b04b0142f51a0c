#include "ReceiveCounter.h"

#include "MidiStatus.h"
#include "SendFigures.h"
#include "midshare.h"

#include <QLabel>
#include <QStatusBar>
#include <QTimer>

namespace {

// Redrawn at most this often: a flood of short messages must not cost a repaint each.
constexpr qint64 DrawMs = 100;
constexpr int QuietMs = 1000;

} // namespace

TReceiveCounter::TReceiveCounter(QStatusBar& bar, QObject* parent)
    : QObject(parent), text_(new QLabel), quiet_(new QTimer(this))
{
    text_->setObjectName(QStringLiteral("ReceiveCounter"));
    bar.addPermanentWidget(text_);
    text_->hide();
    quiet_->setSingleShot(true);
    quiet_->setInterval(QuietMs);
    connect(quiet_, &QTimer::timeout, this, [this] { End(); });
}

void TReceiveCounter::Count(const TMyMidiEvent& event)
{
    if (event.LongLength > 0) {
        bytes_ += event.LongLength;
        // A message longer than the driver's block comes in pieces; its last one ends it.
        if (event.LongData && event.LongData[event.LongLength - 1] == 0xF7)
            ++messages_;
    } else {
        bytes_ += event.Status >= 0x80
                      ? 1 + static_cast<std::uint64_t>(midisvc::DataBytesAfter(event.Status))
                      : 1;
        ++messages_;
    }
    quiet_->start();
    if (!text_->isVisible()) {
        text_->show();
        drawn_.invalidate();
    }
    if (!drawn_.isValid() || drawn_.elapsed() >= DrawMs)
        Draw();
}

void TReceiveCounter::Draw()
{
    drawn_.start();
    text_->setText(QString::fromStdString("Receiving: " + GroupedNumber(bytes_) + " bytes, " +
                                          GroupedNumber(messages_) +
                                          (messages_ == 1 ? " message" : " messages")));
}

void TReceiveCounter::End()
{
    text_->hide();
    bytes_ = 0;
    messages_ = 0;
}
