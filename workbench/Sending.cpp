#include "Sending.h"

#include "ErrorText.h"
#include "Exception.h"
#include "HexText.h"
#include "MidiStatus.h"

#include <QLocale>

#include <algorithm>
#include <string>
#include <vector>

namespace {

enum class TLineForm
{
    Short,     // one whole message with a status byte: its length is the status byte's
    Long,      // exactly its bytes as one long message
    NoMessage, // nothing a receiver could read
};

// The stream state the lines before have left, as a receiver would track it.
struct TStream
{
    bool SysexOpen = false;
    std::uint8_t RunningStatus = 0;

    void Pass(const std::uint8_t* bytes, std::size_t count) noexcept
    {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t b = bytes[i];
            if (b == 0xF0) {
                SysexOpen = true;
                RunningStatus = 0;
            } else if (b == 0xF7) {
                SysexOpen = false;
            } else if (b >= 0x80 && b < 0xF8) {
                SysexOpen = false;
                RunningStatus = b < 0xF0 ? b : 0;
            }
        }
    }
};

TLineForm FormOf(const std::uint8_t* bytes, std::size_t count, const TStream& stream) noexcept
{
    const std::uint8_t first = bytes[0];
    if (first == 0xF0 || (stream.SysexOpen && (first < 0x80 || first == 0xF7)))
        return TLineForm::Long;
    if (first == 0xF7)
        return TLineForm::NoMessage; // ends no SysEx
    if (first < 0x80) {
        // Data bytes go with the running status of the lines before, whole messages only.
        if (stream.RunningStatus == 0)
            return TLineForm::NoMessage;
        const auto need = static_cast<std::size_t>(midisvc::DataBytesAfter(stream.RunningStatus));
        return count % need == 0 ? TLineForm::Long : TLineForm::NoMessage;
    }
    const std::size_t length = 1 + static_cast<std::size_t>(midisvc::DataBytesAfter(first));
    if (count == length && count <= 3)
        return TLineForm::Short;
    if (count < length)
        return TLineForm::NoMessage; // a receiver would wait for the missing data bytes
    return TLineForm::Long;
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
                 TStream& stream, TQueuedLines& queued)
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
    switch (FormOf(buffer.data(), count, stream)) {
    case TLineForm::NoMessage:
        queued.WithoutMessage.push_back(index + 1);
        return;
    case TLineForm::Short:
        port.SendShort(buffer[0], buffer[1], buffer[2]);
        break;
    case TLineForm::Long:
        port.SendLong(buffer.data(), static_cast<std::uint16_t>(count));
        break;
    }
    stream.Pass(buffer.data(), count);
    queued.SentAny = true;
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
        TStream stream;
        for (int i = 0; i < pane.LineCount(); ++i) {
            const QString line = pane.Line(i);
            if (line.isEmpty())
                continue;
            SendOneLine(i, line, buffer, port, stream, queued);
        }
    } catch (...) {
        status.SetText(CurrentErrorText());
        return queued;
    }
    queued.Queued = true;
    return queued;
}

QString SentText(const TQueuedLines& queued)
{
    if (queued.WithoutMessage.empty())
        return QStringLiteral("Sys Ex was sent succesfully.");
    const bool one = queued.WithoutMessage.size() == 1;
    if (!queued.SentAny)
        return QStringLiteral("Nothing was sent: %1 %2 no MIDI message.")
            .arg(LineList(queued.WithoutMessage),
                 one ? QStringLiteral("holds") : QStringLiteral("hold"));
    return QStringLiteral("Nothing was sent for %1: %2 no MIDI message. The other lines were "
                          "sent succesfully.")
        .arg(LineList(queued.WithoutMessage),
             one ? QStringLiteral("it holds") : QStringLiteral("they hold"));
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
        return;
    }
    active_ = true;
    leftWhole_ = false;
    lostOpenPolls_ = 0;
    mark_ = mark;
    queued_ = queued;
}

bool TSendWatch::Poll(const TSendPort& port, TStatusLine& status)
{
    if (!active_)
        return true;
    const TSendState state = port.State(mark_);
    // About two seconds at the window's pace, should nobody close the device.
    constexpr int MostLostOpenPolls = 200;
    if (state.Kind == TSendState::TKind::Lost && state.StillOpen &&
        ++lostOpenPolls_ < MostLostOpenPolls)
        return false;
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
