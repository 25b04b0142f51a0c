// Sends dumps from the real window over the Loopback at DIN speed and counts the monitor's
// looks at the running Send: those the output's done notices asked for (queued calls to the
// monitor) and those of its fallback timer, per second of sending.
//
//   QT_QPA_PLATFORM=offscreen bench_send_looks
#include "FormWorkbench.h"
#include "General.h"
#include "Loopback.h"
#include "MidiOut.h"
#include "Midimenu.h"
#include "PacingStore.h"
#include "ProgramKey.h"
#include "SendMonitor.h"
#include "Unit1.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

// Counts the events that reach the monitor (queued looks) and its timer (fallback looks).
class TLookCounter final : public QObject
{
public:
    TLookCounter(QObject* monitor, QObject* timer) : monitor_(monitor), timer_(timer) {}
    int ByNotice = 0;
    int ByTimer = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == monitor_ && event->type() == QEvent::MetaCall)
            ++ByNotice;
        else if (watched == timer_ && event->type() == QEvent::Timer)
            ++ByTimer;
        return false;
    }

private:
    QObject* monitor_;
    QObject* timer_;
};

// The window, telling when its deferred reopening of the stored devices has run: a device
// picked before it would be closed again.
class TBenchForm final : public TForm1
{
public:
    bool Restored = false;

protected:
    void RestoreDeviceSelections() override
    {
        TForm1::RestoreDeviceSelections();
        Restored = true;
    }
};

void Pick(QMenu* menu)
{
    emit menu->aboutToShow();
    for (QAction* entry : menu->actions())
        if (TMidiMenuBase::Caption(entry) == midisvc::LoopbackName)
            entry->trigger();
}

QString Lines(int count, int size)
{
    QStringList lines;
    for (int m = 0; m < count; ++m) {
        QStringList pairs{QStringLiteral("F0")};
        for (int i = 0; i < size - 2; ++i)
            pairs << QStringLiteral("%1").arg((i + m) & 0x7F, 2, 16, QLatin1Char('0')).toUpper();
        pairs << QStringLiteral("F7");
        lines << pairs.join(' ');
    }
    return lines.join('\n');
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    QApplication app(argc, argv);
    GeneralInitialization();
    Unit1Initialization();
    TBenchForm form;
    form.show();
    while (!form.Restored)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    Pick(form.MidiOut1);
    WriteStoredPacing(ProgramSettingsKey(), midisvc::LoopbackName, {0, 3125});
    auto* monitor = form.Workbench->Sends;
    TLookCounter counter(monitor, monitor->findChild<QTimer*>());
    app.installEventFilter(&counter);

    std::printf("%-22s %8s %10s %10s %10s\n", "dump", "seconds", "by notice", "by timer",
                "looks/s");
    const struct
    {
        int count;
        int size;
    } dumps[] = {{16, 256}, {64, 64}, {8, 1001}};
    for (const auto& dump : dumps) {
        form.SXMemo->setPlainText(Lines(dump.count, dump.size));
        counter.ByNotice = counter.ByTimer = 0;
        QElapsedTimer clock;
        clock.start();
        form.BSend->click();
        while (monitor->Running())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        const double seconds = static_cast<double>(clock.elapsed()) / 1000.0;
        std::printf("%3d x %4d bytes        %8.2f %10d %10d %10.1f   %s\n", dump.count, dump.size,
                    seconds, counter.ByNotice, counter.ByTimer,
                    (counter.ByNotice + counter.ByTimer) / seconds, qPrintable(form.StatusLine()));
    }
    std::printf("(a look every 10 ms, as before the notices, is 100 looks/s)\n");
    return 0;
}
