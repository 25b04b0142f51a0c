#include "CliCommands.h"

#include "CliCapture.h"
#include "CliFiles.h"
#include "CliInspect.h"
#include "CliPane.h"
#include "CliSender.h"
#include "EventPump.h"
#include "Exception.h"
#include "HexText.h"
#include "Outgoing.h"
#include "PortLookup.h"
#include "SendFigures.h"
#include "SysExFile.h"

#include <QElapsedTimer>
#include <QString>

#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// The wait for a reply to a query when --timeout is not given: a device that does not answer
// must not keep a script waiting for ever.
constexpr double DefaultQueryTimeoutS = 10;
// How often the waits look at the clock for --idle.
constexpr int IdlePollMs = 10;

// The exit status of a send that Ctrl-C stopped, as a shell reports a program that SIGINT ended.
constexpr int ExitStopped = 130;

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

// What a send or query puts on the wire: files cut into their SysEx messages, or hex text
// sent line by line with the main window's Send rules.
class TPrepared
{
public:
    explicit TPrepared(const TCliOptions& options)
    {
        if (options.HexText)
            Lines_ = TTextLines::FromUtf8(*options.HexText);
        else
            Files_ = TOutgoing::FromFiles(options.Files);
    }

    [[nodiscard]] std::uint64_t TotalBytes() const
    {
        return Files_ ? Files_->TotalBytes() : Lines_.SendBytes();
    }

    bool SendTo(TCliSender& sender) const
    {
        return Files_ ? Files_->SendTo(sender) : SendTextLines(Lines_, sender);
    }

private:
    std::optional<TOutgoing> Files_;
    TTextLines Lines_;
};

int RunSend(const TCliOptions& options, TEventPump& pump)
{
    const TDeviceEntry device = FindOutputDevice(options.OutPort);
    const TPrepared outgoing(options);
    TCliSender sender(pump, options.DelayMs, options.RateBytesPerS);
    sender.Open(device);
    sender.ShowProgress(outgoing.TotalBytes());
    const bool complete = outgoing.SendTo(sender);
    sender.Flush();
    if (complete)
        sender.FinishProgress();
    const std::uint64_t sent = sender.BytesSent();
    sender.Close();
    if (!complete || pump.Interrupted()) {
        // Closing reset the output: a SysEx that was cut is ended, nothing is left open.
        ReportCliError(SendStoppedText(sent, outgoing.TotalBytes()));
        return ExitStopped;
    }
    return 0;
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

int FinishCapture(TCliCapture& capture, const char* nothingText)
{
    const bool anything = capture.AnythingArrived();
    capture.Finish();
    if (capture.QueueOverflowed())
        throw Exception("MIDI events were lost: they came faster than they could be taken.");
    if (!anything) {
        ReportCliError(nothingText);
        return 1;
    }
    return 0;
}

int RunReceive(const TCliOptions& options, TEventPump& pump)
{
    const TDeviceEntry device = FindInputDevice(options.InPort);
    TCliCapture capture(options.OutputFile, options.Count);
    capture.Open(device);
    AwaitCapture(capture, pump, options.IdleMs, options.TimeoutS ? ToMs(*options.TimeoutS) : -1);
    return FinishCapture(capture, "Nothing was received.");
}

int RunQuery(const TCliOptions& options, TEventPump& pump)
{
    const TDeviceEntry inDevice = FindInputDevice(options.InPort);
    const TDeviceEntry outDevice = FindOutputDevice(options.OutPort);
    const TPrepared outgoing(options);
    TCliCapture capture(options.OutputFile, options.Count);
    // The input listens before the first byte goes out, so a quick reply is not missed.
    capture.Open(inDevice);
    {
        TCliSender sender(pump, options.DelayMs, options.RateBytesPerS);
        sender.Open(outDevice);
        sender.ShowProgress(outgoing.TotalBytes());
        if (outgoing.SendTo(sender)) {
            sender.Flush();
            sender.FinishProgress();
        }
        sender.Close();
    }
    if (!pump.Interrupted())
        AwaitCapture(capture, pump, options.IdleMs,
                     ToMs(options.TimeoutS.value_or(DefaultQueryTimeoutS)));
    return FinishCapture(capture, "No reply was received.");
}

int RunHex(const TCliOptions& options)
{
    const std::string& name = options.Files.front();
    const std::vector<std::uint8_t> bytes = ReadWholeFile(name);
    TOutputFile out("-");
    BytesToHexLines(bytes.data(), bytes.size(), [&](const std::string& line) {
        out.Write(line);
        out.Write("\n", 1);
    });
    out.Commit();
    return 0;
}

int RunUnhex(const TCliOptions& options)
{
    TLineReader in(options.Files.front());
    TTextLines lines;
    std::string line;
    while (in.Next(line))
        lines.Add(line);
    if (options.OutputFile != "-") {
        // The main window's Save As: the same parse, the same file handling.
        TKeptStatus status;
        SaveSysExFile(QString::fromLocal8Bit(options.OutputFile.c_str()), lines, status);
        if (!status.Succeeded())
            throw Exception(status.Text().toStdString());
        return 0;
    }
    TOutputFile out("-");
    std::vector<std::uint8_t> buffer;
    for (int i = 0; i < lines.LineCount(); ++i) {
        const QString text = lines.Line(i);
        if (text.isEmpty())
            continue;
        out.Write(buffer.data(), HexLineToBytes(QStringView(text), buffer));
    }
    out.Commit();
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
        case TCliCommand::Inspect:
            return RunInspect(options);
        case TCliCommand::FixChecksums:
            return RunFixChecksums(options);
        case TCliCommand::Help:
        case TCliCommand::Version:
            break;
        }
    } catch (const Exception& error) {
        ReportCliError(error.Message());
        return 1;
    } catch (const std::bad_alloc&) {
        ReportCliError("Out of memory.");
        return 1;
    }
    return 0;
}
