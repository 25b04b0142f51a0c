#include "CliCommands.h"

#include "ByteSource.h"
#include "CliCapture.h"
#include "CliDumpScan.h"
#include "CliFiles.h"
#include "CliIdentify.h"
#include "CliPane.h"
#include "CliSender.h"
#include "CliSplit.h"
#include "DeviceNews.h"
#include "EventPump.h"
#include "Exception.h"
#include "HexText.h"
#include "Outgoing.h"
#include "PortLookup.h"
#include "Sending.h"
#include "SysExFile.h"
#include "SysExSource.h"

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// The wait for a reply to a query when --timeout is not given: a device that does not answer
// must not keep a script waiting for ever.
constexpr double DefaultQueryTimeoutS = 10;
// How often the waits look at the clock for --idle.
constexpr int IdlePollMs = 10;

int ToMs(double seconds)
{
    return static_cast<int>(std::ceil(seconds * 1000));
}

void PrintList(const char* kind, const std::vector<TDeviceEntry>& devices)
{
    for (const TDeviceEntry& device : devices)
        std::printf("%s %d  %s\n", kind, device.Number, device.Name.c_str());
}

int RunList()
{
    PrintList("in ", ListInputDevices());
    PrintList("out", ListOutputDevices());
    if (std::fflush(stdout) != 0)
        throw Exception("Error while writing to standard output");
    return 0;
}

TOutgoing MakeOutgoing(const TCliOptions& options)
{
    return options.HexText ? TOutgoing::FromHexText(*options.HexText)
                           : TOutgoing::FromFiles(options.Files);
}

void ReportWarnings(const TOutgoing& outgoing)
{
    for (const std::string& line : OutgoingWarnings(outgoing.Check()))
        ReportCliError(line);
    for (const std::string& line : outgoing.LeftOutWarnings())
        ReportCliError(line);
}

// "3 of 6 bytes were sent." or, while the total is not known, "3 bytes were sent."
std::string SentText(std::uint64_t sent, std::uint64_t total)
{
    if (total == 0)
        return std::to_string(sent) + (sent == 1 ? " byte was sent." : " bytes were sent.");
    return std::to_string(sent) + " of " + std::to_string(total) +
           (total == 1 ? " byte was sent." : " bytes were sent.");
}

std::string ReceivedText(std::uint64_t received)
{
    return std::to_string(received) +
           (received == 1 ? " byte was received." : " bytes were received.");
}

// What the server skipped of ours (data may be lost: status 1), as one or two sentences;
// empty when it skipped nothing.
std::string OwnMissText(midisvc::MissedPeriods missed)
{
    std::string text;
    if (missed.receiving > 0) {
        text = midisvc::MissedPeriodsText(missed, false);
        missed.realtime = true; // why it happens is said once
    }
    if (missed.sending > 0) {
        if (!text.empty())
            text += ' ';
        text += midisvc::MissedPeriodsText(missed, true);
    }
    return text;
}

// " " + text, or nothing for no text: for sentences added to a line.
std::string Then(const std::string& text)
{
    std::string then;
    if (!text.empty()) {
        then.reserve(text.size() + 1);
        then += ' ';
        then += text;
    }
    return then;
}

// "<device> is gone: <why>", as the window says it.
std::string GoneText(const std::string& device, const std::string& why)
{
    return device + " is gone: " + why;
}

// The end of a command that went through: skipped periods of ours are a loss that is told
// (status 1); a server that ran late for another program is a warning (status 0).
int TellMissed(const midisvc::MissedPeriods& missed, bool sending, const std::string& figures)
{
    if (const std::string own = OwnMissText(missed); !own.empty()) {
        ReportCliError(own + " " + figures);
        return 1;
    }
    if (missed.late > 0)
        ReportCliError(midisvc::LatePeriodsText(missed, sending));
    return 0;
}

bool SendMessage(const TOutgoingMessage& message, TCliSender& sender)
{
    const std::uint8_t* bytes = message.Bytes.data();
    std::size_t count = message.Bytes.size();
    if (!message.Long) {
        // Missing data bytes go out as 0, as Send does with a short line; the core sends
        // as many bytes as the status byte says.
        const std::uint8_t first = count > 1 ? bytes[1] : 0;
        const std::uint8_t second = count > 2 ? bytes[2] : 0;
        return sender.SendShort(bytes[0], first, second, count);
    }
    // A message longer than one long message goes out in pieces, which the driver sends as
    // one continuous stream.
    while (count > 0) {
        const std::size_t piece = std::min(count, MaxLongMessageBytes);
        if (!sender.SendLong(bytes, static_cast<std::uint16_t>(piece)))
            return false;
        bytes += piece;
        count -= piece;
    }
    return true;
}

// How a send ended, from what the parts reported.
struct TSendEnd
{
    bool Complete = false;
    std::string Failure; // an error's text; empty when there was none
};

// Sends first and then everything else the input holds. Errors after the device opened end
// the send here, so the caller can say how much went out.
TSendEnd SendAll(TOutgoing& outgoing, TOutgoingMessage& first, TCliSender& sender, TEventPump& pump)
{
    TSendEnd end;
    try {
        bool more = true;
        while (more && SendMessage(first, sender))
            more = outgoing.Next(first);
        sender.Flush();
        end.Complete = !more && !pump.Stopped();
    } catch (const EReadCancelled&) {
    } catch (const Exception& error) {
        // A device that went away shows up first as a refused send; its own news is the one
        // to tell.
        pump.Poll();
        end.Failure = error.Message();
    }
    return end;
}

// The status for a command that a signal ended: 128 + its number, as a shell reports it.
int InterruptedStatus(const TEventPump& pump)
{
    const int signal = pump.InterruptSignal();
    return signal > 0 ? 128 + signal : 130;
}

// The first message is read before any device opens: an input without one sends nothing.
// False when there is none (its line on standard error) or a signal ended the read.
bool ReadFirstMessage(TOutgoing& outgoing, TOutgoingMessage& message)
{
    try {
        if (outgoing.Next(message))
            return true;
        ReportWarnings(outgoing);
        ReportCliError("nothing to send");
    } catch (const EReadCancelled&) {
        ReportWarnings(outgoing);
        ReportCliError("Interrupted: nothing was sent.");
    }
    return false;
}

int RunSend(const TCliOptions& options, TEventPump& pump)
{
    const TDeviceEntry device = FindOutputDevice(options.OutPort);
    TOutgoing outgoing = MakeOutgoing(options);
    TOutgoingMessage message;
    if (!ReadFirstMessage(outgoing, message))
        return pump.Interrupted() ? InterruptedStatus(pump) : 1;
    TCliSender sender(pump, options.DelayMs, options.RateBytesPerS);
    sender.Open(device);
    sender.ShowProgress(outgoing.KnownTotal());
    const TSendEnd end = SendAll(outgoing, message, sender, pump);
    if (end.Complete)
        sender.FinishProgress();
    // The device may be found gone only now, with the last bytes still to go.
    const std::string lost =
        pump.DeviceLost().empty() ? sender.DeviceLostText() : pump.DeviceLost();
    // Counted after the close: bytes the transport had already taken when Ctrl-C came still
    // reach the receiver.
    if (end.Failure.empty() && lost.empty())
        sender.Close();
    const std::uint64_t sent = sender.BytesSent();
    ReportWarnings(outgoing);
    const std::string sentText = SentText(sent, outgoing.KnownTotal());
    const midisvc::MissedPeriods missed = sender.Missed();
    if (!lost.empty()) {
        ReportCliError(GoneText(device.Name, lost) + " " + sentText + Then(OwnMissText(missed)));
        return 1;
    }
    if (!end.Failure.empty()) {
        ReportCliError(end.Failure + " " + sentText + Then(OwnMissText(missed)));
        return 1;
    }
    if (pump.Interrupted() || !end.Complete) {
        ReportCliError("Interrupted: " + sentText + Then(OwnMissText(missed)));
        return InterruptedStatus(pump);
    }
    return TellMissed(missed, true, sentText);
}

// Waits until the capture has what it was asked for: the --count messages, or --idle ms of
// quiet once something arrived; the timeout (negative: none) or Ctrl-C end it early.
void AwaitCapture(TCliCapture& capture, TEventPump& pump, int idleMs, int timeoutMs)
{
    QElapsedTimer started;
    started.start();
    // The idle time also counts from the start of the wait: a query's reply that began
    // during a long send still gets its quiet period after the send.
    pump.Until(
        [&] {
            if (capture.Failed() || capture.LimitReached())
                return true;
            return capture.AnythingArrived() && capture.MsSinceLastEvent() >= idleMs &&
                   started.elapsed() >= idleMs;
        },
        timeoutMs, IdlePollMs);
}

// Writes out the capture and answers the status: what was captured is kept on every path.
// device: the one whose loss is told. sentText: for a query, how much of its request went
// out, told beside a loss.
int FinishCapture(TCliCapture& capture, TEventPump& pump, const std::string& device,
                  const char* nothingText, const std::string& sentText = {})
{
    const bool anything = capture.AnythingArrived();
    // Read after Finish, which takes the events still waiting.
    const auto lossText = [&capture] {
        std::string text;
        if (capture.QueueOverflowed())
            text = "MIDI events were lost: they came faster than they could be taken.";
        if (capture.SysExCutShort()) {
            text += text.empty() ? "" : " ";
            text += "A Sys Ex message arrived cut short: the rest of it was lost.";
        }
        return text;
    };
    if (!pump.DeviceLost().empty()) {
        // The loss is the line to say, with how much went through; what else went wrong on
        // the way (skipped periods, a full queue) follows it on the same line.
        std::string more;
        try {
            capture.Finish();
        } catch (const Exception& error) {
            more = " " + error.Message();
        }
        if (const std::string lost = lossText(); !lost.empty())
            more += " " + lost;
        more += Then(OwnMissText(capture.Missed()));
        ReportCliError(GoneText(device, pump.DeviceLost()) + " " +
                       (sentText.empty() ? "" : sentText + " ") +
                       ReceivedText(capture.BytesReceived()) + more);
        return 1;
    }
    capture.Finish();
    const midisvc::MissedPeriods missed = capture.Missed();
    const std::string receivedText = ReceivedText(capture.BytesReceived());
    if (const std::string lost = lossText(); !lost.empty())
        throw Exception(lost + Then(OwnMissText(missed)));
    if (pump.Interrupted()) {
        if (const std::string own = OwnMissText(missed); !own.empty())
            ReportCliError(own + " " + receivedText);
        return InterruptedStatus(pump);
    }
    if (!anything) {
        ReportCliError(nothingText + Then(OwnMissText(missed)));
        return 1;
    }
    return TellMissed(missed, !sentText.empty() && missed.receiving == 0,
                      (sentText.empty() ? "" : sentText + " ") + receivedText);
}

int RunReceive(const TCliOptions& options, TEventPump& pump)
{
    if (!options.SplitDir.empty())
        return RunSplit(options, pump);
    const TDeviceEntry device = FindInputDevice(options.InPort);
    TCliCapture capture(options.OutputFile, options.Count);
    capture.Open(device);
    AwaitCapture(capture, pump, options.IdleMs, options.TimeoutS ? ToMs(*options.TimeoutS) : -1);
    return FinishCapture(capture, pump, device.Name, "Nothing was received.");
}

int RunQuery(const TCliOptions& options, TEventPump& pump)
{
    const TDeviceEntry inDevice = FindInputDevice(options.InPort);
    const TDeviceEntry outDevice = FindOutputDevice(options.OutPort);
    TOutgoing outgoing = MakeOutgoing(options);
    TOutgoingMessage message;
    if (!ReadFirstMessage(outgoing, message))
        return pump.Interrupted() ? InterruptedStatus(pump) : 1;
    TCliCapture capture(options.OutputFile, options.Count);
    // The input listens before the first byte goes out, so a quick reply is not missed.
    capture.Open(inDevice);
    TSendEnd end;
    std::uint64_t sent = 0;
    std::string outLost;
    {
        TCliSender sender(pump, options.DelayMs, options.RateBytesPerS);
        sender.Open(outDevice);
        sender.ShowProgress(outgoing.KnownTotal());
        end = SendAll(outgoing, message, sender, pump);
        if (end.Complete)
            sender.FinishProgress();
        outLost = sender.DeviceLostText();
        if (end.Failure.empty() && pump.DeviceLost().empty() && outLost.empty())
            sender.Close();
        sent = sender.BytesSent();
    }
    ReportWarnings(outgoing);
    const std::string sentText = SentText(sent, outgoing.KnownTotal());
    // A device that went away is told by the capture's end, with what arrived before it.
    if (!end.Failure.empty() && pump.DeviceLost().empty()) {
        capture.Finish();
        // The news of a loss may still be on its way: the line says both figures anyway.
        ReportCliError(end.Failure + " " + sentText + " " + ReceivedText(capture.BytesReceived()) +
                       Then(OwnMissText(capture.Missed())));
        return 1;
    }
    if (!pump.Stopped() && outLost.empty())
        AwaitCapture(capture, pump, options.IdleMs,
                     ToMs(options.TimeoutS.value_or(DefaultQueryTimeoutS)));
    if (pump.DeviceLost().empty() && !outLost.empty()) {
        capture.Finish();
        ReportCliError(GoneText(outDevice.Name, outLost) + " " + sentText + " " +
                       ReceivedText(capture.BytesReceived()) + Then(OwnMissText(capture.Missed())));
        return 1;
    }
    return FinishCapture(capture, pump, outLost.empty() ? inDevice.Name : outDevice.Name,
                         "No reply was received.", sentText);
}

// Blocks of input the hex commands read and write at a time: large enough that a system call
// is rare, small enough that a file of any size runs in a few MiB.
constexpr std::size_t StreamBlock = 1 << 20;

int RunHex(const TCliOptions& options)
{
    TSysExSource in(options.Files.front());
    TOutputFile out("-");
    std::vector<std::uint8_t> bytes(StreamBlock);
    std::vector<char> text(THexLineFormatter::Capacity(StreamBlock) + 1);
    // Lines go on across blocks, so the file prints the lines it would print whole.
    THexLineFormatter formatter;
    while (const std::size_t got = in.Read(bytes.data(), bytes.size()))
        out.Write(text.data(), formatter.Format({bytes.data(), got}, text.data()));
    out.Write(text.data(), formatter.Finish(text.data()));
    out.Commit();
    if (const std::string note = in.LeftOutWarning(); !note.empty())
        ReportCliError("warning: " + note);
    return 0;
}

int RunUnhex(const TCliOptions& options)
{
    TByteSource in(options.Files.front());
    // -o FILE is the main window's Save As: the same parse, the same file handling.
    std::optional<TSysExFileWriter> file;
    std::optional<TOutputFile> out;
    if (options.OutputFile != "-")
        file.emplace(QString::fromLocal8Bit(options.OutputFile.c_str()));
    else
        out.emplace("-");
    const auto write = [&](const std::vector<std::uint8_t>& bytes) {
        if (file)
            file->Write(bytes.data(), bytes.size());
        else
            out->Write(bytes.data(), bytes.size());
    };
    std::vector<char> text(StreamBlock);
    std::vector<std::uint8_t> bytes;
    THexTextParser parser;
    THexGridWatch grid;
    while (const std::size_t got = in.Read(text.data(), text.size())) {
        bytes.clear();
        parser.Parse({text.data(), got}, bytes);
        grid.Take({text.data(), got});
        write(bytes);
    }
    bytes.clear();
    parser.Finish(bytes);
    grid.Finish();
    write(bytes);
    if (file)
        file->Commit();
    else
        out->Commit();
    if (const std::uint64_t lines = grid.OffGridLines())
        ReportCliError(UnhexGridWarning(grid.FirstLine(), grid.FirstFault(), lines));
    return 0;
}

} // namespace

void ReportCliError(const std::string& text)
{
    // One line, whatever the text holds (a driver text may end in a line break).
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    std::fprintf(stderr, "trevlo-cli: %s\n", line.c_str());
    std::fflush(stderr);
}

int RunCliCommand(const TCliOptions& options, const TConsoleInterrupt* interrupt)
{
    TEventPump pump(interrupt);
    try {
        switch (options.Command) {
        case TCliCommand::List:
            return RunList();
        case TCliCommand::Send:
            return RunSend(options, pump);
        case TCliCommand::Receive:
            return RunReceive(options, pump);
        case TCliCommand::Query:
            return RunQuery(options, pump);
        case TCliCommand::Hex:
            return RunHex(options);
        case TCliCommand::Unhex:
            return RunUnhex(options);
        case TCliCommand::DumpScan:
            return RunDumpScan(options);
        case TCliCommand::FixChecksums:
            return RunFixChecksums(options);
        case TCliCommand::Identify:
            return RunIdentify(options, pump);
        case TCliCommand::Help:
        case TCliCommand::Version:
            break;
        }
    } catch (const EReadCancelled&) {
        // Stopped while reading, before anything was sent or captured.
        return InterruptedStatus(pump);
    } catch (const Exception& error) {
        ReportCliError(error.Message());
        return pump.Interrupted() ? InterruptedStatus(pump) : 1;
    } catch (const std::bad_alloc&) {
        ReportCliError("Out of memory.");
        return 1;
    }
    return 0;
}
