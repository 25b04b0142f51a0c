#include "CliSplit.h"

#include "CliCapture.h"
#include "CliCommands.h"
#include "CliOptions.h"
#include "DumpFolder.h"
#include "EventPump.h"
#include "Exception.h"
#include "PortLookup.h"

#include <QElapsedTimer>

#include <cmath>
#include <cstdio>

namespace {

// How often the wait looks whether a dump has ended: well below any gap worth asking for.
constexpr int SplitPollMs = 10;

void PrintWritten(const QString& path)
{
    std::printf("%s\n", path.toLocal8Bit().constData());
    // A script reading the lines gets each file as soon as it is there.
    if (std::fflush(stdout) != 0)
        throw Exception("Error while writing to standard output");
}

} // namespace

int RunSplit(const TCliOptions& options, TEventPump& pump)
{
    const TDeviceEntry device = FindInputDevice(options.InPort);
    TDumpFolder folder(QString::fromLocal8Bit(options.SplitDir.c_str()), options.GapMs);
    QElapsedTimer clock;
    clock.start();
    // Nothing goes to the capture's own output: every byte goes to the folder.
    TCliCapture capture("-", options.Count);
    capture.SetRawSink([&](const std::uint8_t* bytes, std::size_t count, std::uint32_t) {
        folder.Take(bytes, count, clock.elapsed());
    });
    capture.Open(device);
    std::string failure;
    const auto poll = [&] {
        try {
            if (const QString path = folder.Poll(clock.elapsed()); !path.isEmpty())
                PrintWritten(path);
        } catch (const Exception& error) {
            failure = error.Message();
        }
    };
    // A librarian waits for the next dump: only --idle, given, ends the wait on quiet.
    const int timeoutMs =
        options.TimeoutS ? static_cast<int>(std::ceil(*options.TimeoutS * 1000)) : -1;
    pump.Until(
        [&] {
            poll();
            if (!failure.empty() || capture.Failed() || capture.LimitReached())
                return true;
            return options.IdleGiven && capture.AnythingArrived() &&
                   capture.MsSinceLastEvent() >= options.IdleMs;
        },
        timeoutMs, SplitPollMs);
    std::string captureError;
    try {
        capture.Finish(); // takes what is still queued
    } catch (const Exception& error) {
        // Skipped periods come both as news and from Finish: told once.
        if (error.Message() != pump.DeviceLost())
            captureError = error.Message();
    }
    if (failure.empty()) {
        try {
            if (const QString path = folder.Flush(); !path.isEmpty())
                PrintWritten(path);
        } catch (const Exception& error) {
            failure = error.Message();
        }
    }
    std::string text = !pump.DeviceLost().empty() ? pump.DeviceLost() : failure;
    const auto add = [&text](const std::string& more) {
        if (more.empty())
            return;
        if (!text.empty())
            text += ' ';
        text += more;
    };
    add(captureError);
    if (folder.CutShort())
        add("A dump ended inside a Sys Ex message: its rest never came.");
    if (folder.FilesWritten() == 0 && text.empty() && !pump.Interrupted())
        text = "Nothing was received.";
    if (!text.empty()) {
        if (const std::size_t files = folder.FilesWritten(); files > 0)
            add(std::to_string(files) +
                (files == 1 ? " file was written." : " files were written."));
        ReportCliError(text);
        return 1;
    }
    if (pump.Interrupted()) {
        const int signal = pump.InterruptSignal();
        return signal > 0 ? 128 + signal : 130;
    }
    return 0;
}
