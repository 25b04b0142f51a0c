// The receive path in figures: the real main window takes dumps of 4,000-byte SysEx messages
// from the Loopback, and this prints per dump
//   UI ns/byte   CPU time of the UI thread from the first message sent to the last byte shown,
//                per byte; sending from the Loopback's output (64 messages on their way, the
//                next queued at each done report) is on the UI thread too, and in it
//   wake-ups     how often the input port called the window's handler
//   last->shown  ms from the last byte's arrival at the port to the pane holding it all
//   stall        the longest the event loop was kept from a 1 ms timer
//   RSS          (peak - idle) of the process over the dump's bytes
//
//   bench_receive [SIZE_MB...]     default: 8 32
#include "FormWorkbench.h"
#include "General.h"
#include "Unit1.h"

#include "../common/LoopbackPorts.h"

#include "Loopback.h"
#include "MidiIn.h"
#include "MidiOut.h"
#include "MidiService.h"
#include "MsClock.h"
#include "midshare.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

// The bytes the incoming pane holds, whichever kind of pane the window has.
template <typename Pane> qint64 ShownBytes(const Pane& pane)
{
    if constexpr (requires { pane.Bytes().ByteCount(); }) {
        return static_cast<qint64>(pane.Bytes().ByteCount());
    } else {
        const QTextDocument* document = pane.document();
        return (document->characterCount() - document->blockCount()) / 3;
    }
}

double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// VmRSS or VmHWM of this process, in KiB.
long StatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::string(field).size());
    return -1;
}

void ResetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::vector<std::uint8_t> Message(int size, int seed)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>((i * 7 + seed) & 0x7F);
    bytes.front() = 0xF0;
    bytes.back() = 0xF7;
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    GeneralInitialization();
    Unit1Initialization();
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.filePath("config").toUtf8());
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {8, 32};

    TForm1 form;
    form.show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QApplication::processEvents();

    TMidiInput input;
    TMidiOutput output;
    if (!bench::OpenLoopback(input, output)) {
        std::fprintf(stderr, "bench_receive: the Loopback does not open\n");
        return 1;
    }
    const std::uint32_t startMs = midisvc::MsNow();
    input.Start();
    form.Workbench->InputPort = [&input] { return &input; };
    form.Workbench->OutputPort = [&output] { return &output; };
    form.Workbench->AttachInput();
    std::uint64_t wakeups = 0;
    const TMidiInputEvent drain = input.OnEventsArrived;
    input.OnEventsArrived = [&](TMidiInput* port) {
        ++wakeups;
        drain(port);
    };
    std::uint32_t lastEventMs = 0;
    form.Workbench->OnEventTaken = [&](const TMyMidiEvent& event) {
        lastEventMs = startMs + event.Timestamp;
    };

    std::printf("%-6s %11s %9s %12s %9s %12s %10s\n", "dump", "UI ns/byte", "wake-ups",
                "last->shown", "stall ms", "RSS over", "shown");
    std::printf("%-6s %11s %9s %12s %9s %12s %10s\n", "", "", "", "ms", "", "idle / byte", "");
    for (const int mb : sizes) {
        form.SXInput->clear();
        malloc_trim(0);
        const qint64 size = qint64(mb) << 20;
        constexpr int MessageBytes = 4000;
        const long idleKb = StatusKb("VmRSS:");
        const std::size_t idleHeap = mallinfo2().uordblks;
        ResetPeak();
        wakeups = 0;
        // At most 64 messages on their way, as a device's bulk dump comes: the output's own
        // copies stay small beside the capture.
        qint64 queued = 0;
        int inFlight = 0;
        int next = 0;
        const auto refill = [&] {
            while (inFlight < 64 && queued < size) {
                const auto message = Message(MessageBytes, next++);
                output.SendLong(message.data(), static_cast<std::uint16_t>(message.size()));
                queued += MessageBytes;
                ++inFlight;
            }
        };
        output.OnLongDone = [&](TMidiOutput*) {
            --inFlight;
            refill();
        };
        const double cpuStart = ThreadCpuMs();
        refill();
        qint64 longestStall = 0;
        QElapsedTimer tick;
        tick.start();
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(1);
        std::uint32_t shownMs = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, tick.restart());
            if (queued >= size && ShownBytes(*form.SXInput) >= queued) {
                shownMs = midisvc::MsNow();
                loop.quit();
            }
        });
        QTimer::singleShot(600000, &loop, &QEventLoop::quit);
        poll.start();
        loop.exec();
        poll.stop();
        const double cpuMs = ThreadCpuMs() - cpuStart;
        const long peakKb = StatusKb("VmHWM:");
        const qint64 shown = ShownBytes(*form.SXInput);
        if constexpr (requires { form.SXInput->Bytes().HeldBytes(); })
            std::printf("       the pane's store holds %.2f bytes a byte\n",
                        double(form.SXInput->Bytes().HeldBytes()) / double(queued));
        std::printf("       the heap in use grew by %.2f bytes a byte\n",
                    (double(mallinfo2().uordblks) - double(idleHeap)) / double(queued));
        std::printf("%-6s %11.1f %9llu %12u %9lld %12.2f %10s\n",
                    qPrintable(QStringLiteral("%1 MB").arg(mb)), cpuMs * 1e6 / double(queued),
                    static_cast<unsigned long long>(wakeups),
                    midisvc::MsElapsed(lastEventMs, shownMs), static_cast<long long>(longestStall),
                    double(peakKb - idleKb) * 1024.0 / double(queued),
                    shown == queued ? "whole" : qPrintable(QStringLiteral("%1 B").arg(shown)));
        std::fflush(stdout);
    }
    form.SXInput->clear();
    QApplication::processEvents();
    return 0;
}
