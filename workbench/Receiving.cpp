#include "Receiving.h"

#include "ErrorText.h"
#include "HexText.h"
#include "MsClock.h"
#include "ReceivedBytes.h"
#include "midshare.h"

#include <optional>

namespace {

QString CutText(std::uint16_t count)
{
    if (count == 0)
        return QStringLiteral("A Sys Ex message was cut short: what came of it was lost.");
    return QStringLiteral("Received %1 %2 of a Sys Ex message that was cut short: the rest was "
                          "lost.")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"));
}

// The text of the error being handled; empty when even that cannot be made.
QString CaughtText() noexcept
{
    try {
        return CurrentErrorText();
    } catch (...) {
        return {};
    }
}

} // namespace

TReceiver::TReceiver(TPaneLines& pane, TStatusLine& status, TReceivePort& port, TReceiveHost& host)
    : pane_(pane), status_(status), port_(port), host_(host)
{}

bool TReceiver::DrainInput()
{
    const std::uint32_t start = host_.MsNow();
    // One bracket for the whole slice: the pane shows everything taken in it in one edit,
    // which is what keeps a dump of thousands of events from costing a layout pass each.
    std::optional<TPaneUpdate> slice(std::in_place, pane_);
    sliceLines_ = 0;
    while (port_.PendingCount() > 0) {
        const std::unique_ptr<TMyMidiEvent> event = port_.TakeEvent();
        if (!event)
            break;
        if (event->LongLength > 0) {
            QString error;
            const bool shown = Bytes ? TryKeepDump(*event, error)
                                     : TryShowDump(event->LongData, event->LongLength, error);
            if (!shown) {
                // The lines appended before the failure are shown before the wait begins.
                slice.reset();
                Recover(error);
                slice.emplace(pane_);
            }
            if (event->Incomplete)
                status_.SetText(CutText(event->LongLength));
        } else if (event->Status == 0xF0) {
            // A long buffer that came back empty holds no byte: nothing to show, and when its
            // message was cut short, that is said.
            if (event->Incomplete)
                status_.SetText(CutText(0));
        } else {
            StartEvent();
            if (!Bytes)
                AddLine(ShortMessageLine(event->Status, event->FirstData, event->SecondData));
            else if (pane_.LineCount() >= LineLimit)
                notShown_ += 3;
            else {
                Bytes->AppendShort(event->Status, event->FirstData, event->SecondData);
                ++sliceLines_;
            }
            if (notShown_ > 0)
                ReportFull();
        }
        if ((sliceLines_ >= SliceLines || midisvc::MsElapsed(start, host_.MsNow()) >= SliceMs) &&
            port_.PendingCount() > 0)
            return true;
    }
    return false;
}

void TReceiver::ShowReceivedDump(const std::uint8_t* data, std::uint16_t count) noexcept
{
    QString error;
    if (!TryShowDump(data, count, error))
        Recover(error);
}

bool TReceiver::TryShowDump(const std::uint8_t* data, std::uint16_t count, QString& error) noexcept
{
    try {
        StartEvent();
        {
            TPaneUpdate update(pane_);
            // Whole dumps as one text while the pane has room for every line they can make.
            const int mostLines = static_cast<int>(count);
            if (pane_.LineCount() <= LineLimit - mostLines) {
                text_.clear();
                sliceLines_ += static_cast<int>(BytesToHexText({data, count}, text_));
                pane_.AppendText(text_);
            } else {
                BytesToHexLines(data, count, [this](const std::string& line) { AddLine(line); });
            }
        }
        ReportShown(count);
        return true;
    } catch (...) {
        error = CaughtText();
        return false;
    }
}

bool TReceiver::TryKeepDump(TMyMidiEvent& event, QString& error) noexcept
{
    try {
        StartEvent();
        const std::uint16_t count = event.LongLength;
        // Lines are never more than bytes; a pane that has room for that many takes the
        // block whole, one near its end goes byte text by byte text up to its limit.
        if (pane_.LineCount() > LineLimit - static_cast<int>(count))
            return TryShowDump(event.LongData, count, error);
        std::uint8_t* block = event.LongData;
        event.LongData = nullptr;
        sliceLines_ += Bytes->AdoptDump(block, count);
        ReportShown(count);
        return true;
    } catch (...) {
        error = CaughtText();
        return false;
    }
}

void TReceiver::ReportShown(std::uint16_t count)
{
    if (notShown_ > 0)
        ReportFull();
    else
        status_.SetText(QStringLiteral("Received %1 bytes succesfully.").arg(count));
}

void TReceiver::StartEvent()
{
    // Clear In (or anything else that empties the pane) ends a full spell.
    if (pane_.LineCount() < LineLimit)
        notShown_ = 0;
}

void TReceiver::AddLine(const std::string& line)
{
    if (pane_.LineCount() >= LineLimit) {
        // Every byte text is two digits and one separator.
        notShown_ += (line.size() + 1) / 3;
        return;
    }
    pane_.AppendLine(line);
    ++sliceLines_;
}

void TReceiver::ReportFull()
{
    status_.SetText(
        QStringLiteral("The incoming pane is full (%1 lines): %2 received %3 not "
                       "shown. Clear In makes room.")
            .arg(LineLimit)
            .arg(notShown_)
            .arg(notShown_ == 1 ? QStringLiteral("byte was") : QStringLiteral("bytes were")));
}

void TReceiver::Recover(const QString& errorText) noexcept
{
    QString failure;
    bool failed = false;
    try {
        host_.SetHourGlass(true);
        host_.Detach();
        status_.SetText(QStringLiteral("Waiting for Sys-Ex bulk dump to stop..."));
        status_.RepaintNow();
        // Quiet means QuietMs without an event; the clock's differences wrap with it.
        std::uint32_t lastEvent = host_.MsNow();
        while (midisvc::MsElapsed(lastEvent, host_.MsNow()) < QuietMs) {
            while (port_.PendingCount() > 0) {
                if (!port_.TakeEvent())
                    break;
                lastEvent = host_.MsNow();
            }
            host_.ProcessMessages();
        }
        status_.SetText(errorText);
    } catch (...) {
        failed = true;
        try {
            failure = CurrentErrorText();
        } catch (...) {
        }
    }
    // Listening resumes on every path, whatever handler the port had before.
    try {
        host_.SetHourGlass(false);
    } catch (...) {
    }
    try {
        host_.Attach();
    } catch (...) {
    }
    if (failed) {
        try {
            status_.SetText(failure);
        } catch (...) {
        }
    }
}
