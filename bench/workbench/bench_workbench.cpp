// Figures for the workbench in the real main window (run it with QT_QPA_PLATFORM=offscreen):
// for dumps of 64 KB, 1 MB and 8 MB sent over the Loopback, the time from the last byte the
// input driver received to the dump fully shown in the incoming pane, the longest stretch the
// event loop was kept from running meanwhile, and the load time of an 8 MB .syx file.
#include "FormWorkbench.h"
#include "HexText.h"
#include "IncomingPane.h"
#include "IncomingPaneText.h"
#include "SysExFile.h"
#include "Unit1.h"

#include "../common/LoopbackPorts.h"

#include "Loopback.h"
#include "MidiIn.h"
#include "MidiOut.h"
#include "MidiService.h"
#include "MsClock.h"
#include "Notice.h"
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
#include <malloc.h>
#include <random>
#include <vector>

namespace {

// A bulk dump: SysEx messages of 100 to 500 bytes of random data.
QByteArray Dump(qsizetype size)
{
    std::mt19937 random(77);
    QByteArray bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        bytes.append(char(0xF0));
        const std::size_t length = 100 + random() % 400;
        for (std::size_t i = 0; i < length && bytes.size() + 1 < size; ++i)
            bytes.append(static_cast<char>(random() & 0x7F));
        bytes.append(char(0xF7));
    }
    return bytes;
}

// Dump bytes the pane shows: every line is byte texts of three characters, and the document
// counts one separator per line.
qsizetype ShownBytes(const TIncomingPane& pane)
{
    return static_cast<qsizetype>(pane.Bytes().ByteCount());
}

long RssMB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong() / 1024;
    return -1;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    // Each row as soon as it is measured, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    QTemporaryDir dir;
    TForm1 form;
    form.show();
    QApplication::processEvents();

    TMidiInput input;
    TMidiOutput output;
    if (!bench::OpenLoopback(input, output)) {
        std::fprintf(stderr, "bench_workbench: the Loopback does not open\n");
        return 1;
    }
    const std::uint32_t startMs = midisvc::MsNow();
    input.Start();
    form.Workbench->InputPort = [&input] { return &input; };
    form.Workbench->OutputPort = [&output] { return &output; };
    form.Workbench->AttachInput();
    if (const char* slice = std::getenv("SLICE_MS"))
        form.Workbench->Receiver().SliceMs = static_cast<std::uint32_t>(std::atoi(slice));
    std::uint32_t lastEventMs = 0;
    form.Workbench->OnEventTaken = [&](const TMyMidiEvent& event) {
        lastEventMs = startMs + event.Timestamp;
    };

    std::printf("%-8s %10s %12s %14s %12s %9s %8s\n", "dump", "load ms", "send ms", "last byte->",
                "send->shown", "longest", "RSS MB");
    std::printf("%-8s %10s %12s %14s %12s %9s %8s\n", "", "", "", "shown ms", "ms", "stall ms", "");
    // A big capture last, 64 MB unless BENCH_BIG gives its MB; BENCH_BIG=0 leaves it out.
    std::vector<qsizetype> sizes{qsizetype(64) * 1024, qsizetype(1) << 20, qsizetype(8) << 20};
    const char* big = std::getenv("BENCH_BIG");
    if (const int bigMB = big ? std::atoi(big) : 64; bigMB > 0)
        sizes.push_back(qsizetype(bigMB) << 20);
    for (const qsizetype size : sizes) {
        form.SXMemo->clear();
        form.SXInput->clear();
        const QByteArray dump = Dump(size);
        const QString name = dir.filePath(QStringLiteral("dump-%1.syx").arg(size));
        if (!WriteFile(name, dump))
            return 1;

        QElapsedTimer clock;
        clock.start();
        form.Workbench->Load(name);
        const qint64 loadMs = clock.elapsed();

        clock.restart();
        if (size > MaxLoadBytes) {
            // Larger than Open loads: the outgoing pane is filled the way a paste would.
            const std::vector<std::uint8_t> bytes(dump.begin(), dump.end());
            std::string lines;
            BytesToHexText(bytes, lines);
            lines.pop_back();
            form.SXMemo->setPlainText(QString::fromLatin1(lines.data(), qsizetype(lines.size())));
        }
        form.BSendClick();
        const qint64 sendMs = clock.elapsed();
        if (size > MaxLoadBytes) {
            // Only the incoming pane's memory is the figure.
            form.SXMemo->clear();
            malloc_trim(0);
        }
        if (form.StatusLine() != QStringLiteral("Sys Ex was sent succesfully.")) {
            std::fprintf(stderr, "send failed: %s\n", qPrintable(form.StatusLine()));
            return 1;
        }

        // The event loop runs as in the program; a 1 ms timer notes how long it was kept away.
        qint64 longestStall = 0;
        QElapsedTimer tick;
        tick.start();
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(1);
        std::uint32_t shownMs = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            longestStall = std::max(longestStall, tick.restart());
            if (ShownBytes(*form.SXInput) >= size) {
                shownMs = midisvc::MsNow();
                loop.quit();
            }
        });
        // A capture that never completes is reported below as not whole.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        poll.start();
        loop.exec();
        poll.stop();
        const qint64 sendToShown = clock.elapsed();

        const long rss = RssMB();
        const bool whole = PaneBytes(*form.SXInput) == dump;
        // The pane's text as a user copies it: three characters a byte and a line feed a line.
        const double textMB = double(form.SXInput->CharacterCount()) / (1 << 20);
        std::printf("%-8s %10lld %12lld %14u %12lld %9lld %8ld%s\n",
                    size >= (1 << 20) ? qPrintable(QStringLiteral("%1 MB").arg(size >> 20))
                                      : qPrintable(QStringLiteral("%1 KB").arg(size >> 10)),
                    static_cast<long long>(loadMs), static_cast<long long>(sendMs),
                    midisvc::MsElapsed(lastEventMs, shownMs), static_cast<long long>(sendToShown),
                    static_cast<long long>(longestStall), rss, whole ? "" : "  BYTES DIFFER");
        std::printf("%-8s text %.0f MB, RSS %.2f x the text\n", "", textMB, double(rss) / textMB);
    }
    // Long messages whose done report never came would stay with the output port.
    QApplication::processEvents();
    std::printf("long messages not yet reported done: %zu; notices refused: %llu\n",
                output.PendingLongCount(),
                static_cast<unsigned long long>(notice::RefusedNotices()));
    form.SXMemo->clear();
    form.SXInput->clear();
    input.Stop();
    input.Close();
    output.Close();
    return 0;
}
