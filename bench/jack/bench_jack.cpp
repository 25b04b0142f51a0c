// JACK MIDI throughput, in figures: a SysEx from our JACK output into our JACK input through
// the whole driver and both ports, and the same amount sent by mido (RtMidi's JACK API) into
// our input, at periods of 256 and 64 frames (48 kHz) on a JACK dummy server of its own.
//
//   bench_jack [SIZE_MB...]     default: 1 8
#include "JackTestPorts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const QString Python = "/usr/bin/python3";
const QString Dir = TREVLO_JACK_TEST_DIR;

struct Figures
{
    double seconds = 0;
    std::size_t arrived = 0;
    std::size_t lost = 0;   // bytes sent that did not arrive
    bool corrupted = false; // what arrived is not the sent bytes with whole messages left out
    int waiting = -1;       // events left queued at the input port when arrivals stopped
};

// True when got is expected with some whole SysEx messages (F0 ... F7) left out.
bool WholeMessagesOf(const Bytes& got, const Bytes& expected)
{
    std::size_t g = 0;
    std::size_t e = 0;
    while (g < got.size()) {
        if (e >= expected.size())
            return false;
        const auto end = std::find(expected.begin() + static_cast<std::ptrdiff_t>(e),
                                   expected.end(), std::uint8_t{0xF7});
        const std::size_t size = static_cast<std::size_t>(end - expected.begin()) - e + 1;
        if (g + size <= got.size() &&
            std::equal(got.begin() + static_cast<std::ptrdiff_t>(g),
                       got.begin() + static_cast<std::ptrdiff_t>(g + size),
                       expected.begin() + static_cast<std::ptrdiff_t>(e)))
            g += size;
        e += size;
    }
    return true;
}

// Waits until expected bytes have arrived or nothing more came for 5 s; the time is that of
// the last arrival, counted from start.
Figures Measure(JackTestPorts& ports, const Bytes& expected, const QElapsedTimer& start)
{
    qint64 lastChange = start.elapsed();
    bool stalled = false;
    std::size_t last = ports.LongByteCount();
    while (ports.LongByteCount() < expected.size()) {
        QTest::qWait(1);
        const std::size_t now = ports.LongByteCount();
        if (now != last) {
            last = now;
            lastChange = start.elapsed();
        } else if (start.elapsed() - lastChange > 5000) {
            stalled = true;
            break;
        }
    }
    QTest::qWait(100);
    Figures f;
    if (stalled)
        f.waiting = ports.input.PendingCount();
    f.seconds = static_cast<double>(lastChange) / 1000.0;
    const Bytes got = ports.LongBytes();
    f.arrived = got.size();
    f.lost = expected.size() - std::min(expected.size(), got.size());
    f.corrupted = got != expected && !WholeMessagesOf(got, expected);
    return f;
}

// The server's complaints since the last call: periods in which a client was late. JACK
// passes on nothing that a late client wrote or should have read in such a period.
int Xruns(QProcess& server)
{
    return static_cast<int>(server.readAll().count("was not finished"));
}

void Print(int period, const char* what, std::size_t bytes, const Figures& f, int xruns)
{
    std::printf("period %3d  %-46s %5.1f MB  %7.2f MB/s  %9zu bytes lost%s  (%d late clients)\n",
                period, what, static_cast<double>(bytes) / 1e6,
                f.seconds > 0 ? static_cast<double>(f.arrived) / 1e6 / f.seconds : 0.0, f.lost,
                f.corrupted ? ", CORRUPTED" : "", xruns);
    if (f.waiting >= 0)
        std::printf("            arrivals stopped with %d events queued at the input port\n",
                    f.waiting);
    std::fflush(stdout);
}

Bytes MidoDump(std::size_t total, std::size_t piece)
{
    Bytes all;
    all.reserve(total);
    std::size_t k = 0;
    for (std::size_t at = 0; at < total; at += piece, ++k) {
        const std::size_t size = std::min(piece, total - at);
        all.push_back(0xF0);
        for (std::size_t i = 0; i + 2 < size; ++i)
            all.push_back(static_cast<std::uint8_t>((k + i) & 0x7F));
        all.push_back(0xF7);
    }
    return all;
}

void RunPeriod(int period, const std::vector<std::size_t>& sizes)
{
    const QString name = QString("trevlo-bench-%1").arg(getpid());
    qputenv("JACK_DEFAULT_SERVER", name.toLatin1());
    QProcess server;
    server.setProcessChannelMode(QProcess::MergedChannels);
    // The server dies with us, also when we crash: no server is left behind.
    server.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    // Realtime, as JACK is meant to run; without the right to it, as the tests run it.
    bool started = false;
    for (const char* mode : {"-R", "-r"}) {
        server.start("jackd", {"-n", name, mode, "-p", "64", "-d", "dummy", "-r", "48000", "-p",
                               QString::number(period)});
        started =
            server.waitForStarted(10000) && QTest::qWaitFor([] { return JackPatch().Ok(); }, 20000);
        if (started) {
            std::printf("period %d frames at 48 kHz, server %s\n", period,
                        mode[1] == 'R' ? "realtime" : "not realtime");
            break;
        }
        server.kill();
        server.waitForFinished(5000);
    }
    if (!started) {
        std::printf("period %d: jackd did not start\n", period);
        return;
    }
    (void)Xruns(server);
    for (const std::size_t size : sizes) {
        {
            JackTestPorts ports("TrevloBench");
            if (!ports.OpenOwnLoop()) {
                std::printf("period %d: our ports could not be opened\n", period);
                break;
            }
            QTest::qWait(100);
            const Bytes sysex = SysexOf(size);
            QElapsedTimer start;
            start.start();
            ports.SendLongInPieces(sysex);
            const Figures f = Measure(ports, sysex, start);
            Print(period, "Trevlo out -> Trevlo in, one SysEx", size, f, Xruns(server));
            ports.input.Stop();
            ports.input.Close();
            ports.output.Close();
        }
        for (const int gap : {4, 1, 0}) {
            JackTestPorts ports("TrevloBench");
            if (!ports.OpenInputNamed(ports.OwnInput()))
                break;
            constexpr std::size_t piece = 4096;
            const Bytes expected = MidoDump(size, piece);
            QProcess mido;
            mido.start(Python,
                       {Dir + "/mido_dump.py",
                        QString::fromStdString(ports.PortName(ports.OwnInput())),
                        QString::number(size), QString::number(piece), QString::number(gap)});
            QByteArray output;
            if (!QTest::qWaitFor(
                    [&] {
                        output += mido.readAllStandardOutput();
                        return output.contains("start");
                    },
                    30000)) {
                std::printf("period %d: mido did not start\n", period);
                break;
            }
            QElapsedTimer start;
            start.start();
            const Figures f = Measure(ports, expected, start);
            const std::string what =
                "mido -> Trevlo in, 4,096-byte SysEx, " +
                (gap ? std::to_string(gap) + " ms apart" : std::string("unpaced"));
            Print(period, what.c_str(), size, f, Xruns(server));
            mido.waitForFinished(60000);
            ports.input.Stop();
            ports.input.Close();
        }
    }
    server.terminate();
    if (!server.waitForFinished(10000))
        server.kill();
    server.waitForFinished(5000);
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("JACK_NO_START_SERVER", "1");
    jack_set_error_function([](const char*) {});
    QCoreApplication app(argc, argv);
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(static_cast<std::size_t>(std::atof(argv[i]) * 1024 * 1024));
    if (sizes.empty())
        sizes = {1u << 20, 8u << 20};
    std::printf("JACK MIDI throughput (MB = 10^6 bytes; sizes are MiB)\n");
    for (const int period : {256, 64})
        RunPeriod(period, sizes);
    return 0;
}
