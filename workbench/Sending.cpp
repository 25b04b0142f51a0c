#include "Sending.h"

#include "ErrorText.h"
#include "Exception.h"
#include "HexText.h"
#include "MidiStatus.h"
#include "WireCheck.h"

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

// Where the lines of one Send stand on the wire: the lines sent so far, read by the framer
// that puts them there, and the line whose bytes the message still waiting began in.
struct TLinesOnWire
{
    TWireCheck Check{false};
    int WaitingSince = 0;
};

// A line that is exactly one short message: its status byte, then the data bytes it takes.
bool IsOneShortMessage(const std::uint8_t* bytes, std::size_t count) noexcept
{
    const std::uint8_t first = bytes[0];
    if (first < 0x80 || first == 0xF0 || first == 0xF7 ||
        count != 1 + static_cast<std::size_t>(midisvc::DataBytesAfter(first)))
        return false;
    return std::all_of(bytes + 1, bytes + count, [](std::uint8_t b) { return b < 0x80; });
}

void NoteLoss(std::vector<int>& lines, int line)
{
    if (std::find(lines.begin(), lines.end(), line) == lines.end())
        lines.insert(std::upper_bound(lines.begin(), lines.end(), line), line);
}

// Appends "line 3" or "lines 3, 5 and 9" (the first few of many) to text.
QString LineList(const std::vector<int>& lines)
{
    constexpr std::size_t Shown = 5;
    QString text = lines.size() == 1 ? QStringLiteral("line ") : QStringLiteral("lines ");
    const std::size_t shown = std::min(lines.size(), Shown);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += (i + 1 == shown && lines.size() <= Shown) ? QStringLiteral(" and ")
                                                              : QStringLiteral(", ");
        text += QString::number(lines[i]);
    }
    if (lines.size() > Shown)
        text += QStringLiteral(" and %1 more").arg(lines.size() - Shown);
    return text;
}

void SendOneLine(int index, const QString& text, std::vector<std::uint8_t>& buffer, TSendPort& port,
                 TLinesOnWire& wire, TQueuedLines& queued)
{
    // A fresh start for every line, so a short line never carries bytes of the line before.
    std::fill_n(buffer.begin(), 4, std::uint8_t{0});
    const std::size_t count = HexLineToBytes(QStringView(text), buffer);
    if (count == 0)
        return;
    if (count > MaxLongMessageBytes)
        throw Exception("Line " + std::to_string(index + 1) + " holds " + std::to_string(count) +
                        " bytes; one message can carry at most " +
                        std::to_string(MaxLongMessageBytes) + ".");
    TWireCheck after = wire.Check;
    after.Feed(buffer.data(), count);
    // Nothing of it would reach a receiver, nor end a SysEx there.
    if (after.Events() == wire.Check.Events() && after.Cuts() == wire.Check.Cuts()) {
        queued.WithoutMessage.push_back(index + 1);
        return;
    }
    if (IsOneShortMessage(buffer.data(), count) && after.ShortEvents() > wire.Check.ShortEvents())
        port.SendShort(buffer[0], buffer[1], buffer[2]);
    else
        port.SendLong(buffer.data(), static_cast<std::uint16_t>(count));
    queued.SentAny = true;
    const TLeftOut lost = after.LeftOut() - wire.Check.LeftOut();
    if (lost.Total() > 0) {
        queued.LeftOut += lost;
        // A message that waited since an earlier line and is cut short here is that line's.
        NoteLoss(queued.WithLoss,
                 lost.Unfinished > 0 && wire.Check.Waiting() && lost.Total() == lost.Unfinished
                     ? wire.WaitingSince
                     : index + 1);
    }
    if (after.Waits() > wire.Check.Waits())
        wire.WaitingSince = index + 1;
    wire.Check = after;
}

// A message still waiting for its data bytes when the lines end never reaches a receiver.
void EndLines(TLinesOnWire& wire, TQueuedLines& queued)
{
    const TLeftOut before = wire.Check.LeftOut();
    wire.Check.End();
    const TLeftOut lost = wire.Check.LeftOut() - before;
    if (lost.Total() == 0)
        return;
    queued.LeftOut += lost;
    NoteLoss(queued.WithLoss, wire.WaitingSince);
}

QString CountText(std::uint64_t n)
{
    // Grouped, whatever the user's locale: the status line's texts are English.
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(qulonglong(n));
}

} // namespace

QString FirstGridFault(const TPaneLines& pane)
{
    for (int i = 0; i < pane.LineCount(); ++i) {
        const QString line = pane.Line(i);
        if (const auto fault = FindGridFault(QStringView(line)))
            return QString::fromStdString(GridFaultText(static_cast<std::uint64_t>(i) + 1, *fault));
    }
    return {};
}

TQueuedLines QueueLines(const TPaneLines& pane, TSendPort& port, TStatusLine& status)
{
    TQueuedLines queued;
    if (port.IsClosed()) {
        status.SetText(QStringLiteral("You have not selected a midi-out port."));
        return queued;
    }
    try {
        // A line that its grid would read as other bytes than it shows sends nothing at all:
        // half a dump in a synthesizer's memory is worse than none.
        if (const QString fault = FirstGridFault(pane); !fault.isEmpty()) {
            status.SetText(QStringLiteral("Nothing was sent: ") + fault + QLatin1Char('.'));
            return queued;
        }
        // Grows past MaxLineBytes for a longer line, so no pair of a line is ever dropped.
        std::vector<std::uint8_t> buffer(MaxLineBytes);
        TLinesOnWire wire;
        for (int i = 0; i < pane.LineCount(); ++i) {
            const QString line = pane.Line(i);
            if (line.isEmpty())
                continue;
            SendOneLine(i, line, buffer, port, wire, queued);
        }
        EndLines(wire, queued);
    } catch (...) {
        status.SetText(CurrentErrorText());
        return queued;
    }
    queued.Queued = true;
    return queued;
}

QString SentText(const TQueuedLines& queued)
{
    if (queued.WithoutMessage.empty() && queued.WithLoss.empty())
        return QStringLiteral("Sys Ex was sent succesfully.");
    const bool one = queued.WithoutMessage.size() == 1;
    if (!queued.SentAny)
        return QStringLiteral("Nothing was sent: %1 %2 no MIDI message.")
            .arg(LineList(queued.WithoutMessage),
                 one ? QStringLiteral("holds") : QStringLiteral("hold"));
    QString text;
    if (!queued.WithoutMessage.empty()) {
        text = QStringLiteral("Nothing was sent for %1: %2 no MIDI message.")
                   .arg(LineList(queued.WithoutMessage),
                        one ? QStringLiteral("it holds") : QStringLiteral("they hold"));
        if (queued.WithLoss.empty())
            return text + QStringLiteral(" The other lines were sent succesfully.");
        text += QLatin1Char(' ');
    }
    const std::uint64_t lost = queued.LeftOut.Total();
    return text + QStringLiteral("Left out of %1: %2 %3 (%4). The rest was sent succesfully.")
                      .arg(LineList(queued.WithLoss), CountText(lost),
                           lost == 1 ? QStringLiteral("byte") : QStringLiteral("bytes"),
                           QString::fromStdString(LeftOutKinds(queued.LeftOut)));
}

void SendLines(const TPaneLines& pane, TSendPort& port, TStatusLine& status)
{
    const TQueuedLines queued = QueueLines(pane, port, status);
    if (queued.Queued)
        status.SetText(SentText(queued));
}

void TSendWatch::Begin(const TSendMark& mark, const TQueuedLines& queued)
{
    // A Send while the one before is still leaving: both are followed as one.
    if (active_) {
        queued_.WithoutMessage.insert(queued_.WithoutMessage.end(), queued.WithoutMessage.begin(),
                                      queued.WithoutMessage.end());
        queued_.WithLoss.insert(queued_.WithLoss.end(), queued.WithLoss.begin(),
                                queued.WithLoss.end());
        queued_.LeftOut += queued.LeftOut;
        return;
    }
    active_ = true;
    leftWhole_ = false;
    lostOpenSince_.reset();
    mark_ = mark;
    queued_ = queued;
}

bool TSendWatch::Poll(const TSendPort& port, TStatusLine& status)
{
    if (!active_)
        return true;
    const TSendState state = port.State(mark_);
    // A lost device is closed by whoever owns it; should nobody do so, the outcome waits no
    // longer than this, however seldom the port is asked.
    constexpr auto MostLostOpenWait = std::chrono::seconds(2);
    if (state.Kind == TSendState::TKind::Lost && state.StillOpen) {
        const auto now = std::chrono::steady_clock::now();
        if (!lostOpenSince_)
            lostOpenSince_ = now;
        if (now - *lostOpenSince_ < MostLostOpenWait)
            return false;
    }
    switch (state.Kind) {
    case TSendState::TKind::Sending:
        return false;
    case TSendState::TKind::Done:
        // Told once, at the end: the news of the skipped periods may have come on the way.
        status.SetText(state.Note.empty() ? SentText(queued_)
                                          : QStringLiteral("Sys Ex was sent, but ") +
                                                QString::fromStdString(state.Note));
        // A dump that may have lost periods on the way keeps the window open to say so.
        leftWhole_ = state.Note.empty();
        break;
    case TSendState::TKind::Lost: {
        QString text = QString::fromStdString(state.Reason);
        if (text.isEmpty())
            text = QStringLiteral("The MIDI output went away while sending.");
        text += QStringLiteral(" Sending stopped: %1 of %2 bytes are known to have left.")
                    .arg(CountText(state.Left), CountText(state.Total));
        status.SetText(text);
        break;
    }
    }
    active_ = false;
    return true;
}
